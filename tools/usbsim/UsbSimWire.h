// Constants of the wire format between the libusb stand-in and a simulated device
// (docs/usb-simulation.md, "Wire format"). Plain constants: usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UsbSimWire
{
// Frame: u32 body length (little-endian), then the body: u8 frame type and its fields.
inline constexpr std::size_t s_LengthFieldSize = 4;
inline constexpr std::uint32_t s_MaxBodyLength = 1048576;

// The most data one OUT or IN frame carries: the body less its type and endpoint bytes.
inline constexpr std::size_t s_MaxTransferData = s_MaxBodyLength - 2;

// Frame types.
inline constexpr std::uint8_t s_Hello = 0x01;       // device to host: the descriptor exchange
inline constexpr std::uint8_t s_Claim = 0x10;       // host to device: u8 interface
inline constexpr std::uint8_t s_ClaimReply = 0x11;  // device to host: u8 interface, u8 result
inline constexpr std::uint8_t s_Release = 0x12;     // host to device: u8 interface
inline constexpr std::uint8_t s_Out = 0x20;         // host to device: u8 endpoint, data
inline constexpr std::uint8_t s_In = 0x21;          // device to host: u8 endpoint, data

// HELLO: u8 version, u16 idVendor, u16 idProduct, u16 bcdDevice, u8 bus, u8 port count P, P ports.
inline constexpr std::uint8_t s_Version = 1;
inline constexpr std::size_t s_HelloFixedBodyLength = 10;  // body length without the ports
inline constexpr std::size_t s_MaxPorts = 7;

// CLAIM_REPLY results.
inline constexpr std::uint8_t s_ClaimGranted = 0;
inline constexpr std::uint8_t s_ClaimBusy = 1;

// Bulk endpoints carry packets of at most this many bytes.
inline constexpr std::size_t s_MaxPacketSize = 64;

// Time a host waits for a HELLO after connecting, and for a CLAIM_REPLY.
inline constexpr int s_ReplyTimeoutMs = 1000;
} // namespace UsbSimWire
