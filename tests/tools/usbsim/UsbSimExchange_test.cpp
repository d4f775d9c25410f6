// The stand-in's libusb semantics as one table of scripted exchanges with tiny in-test devices.
#include "ExchangePlayer.h"

#include <cstdlib>
#include <filesystem>

namespace UsbSimTest
{
namespace
{
// ---- Step builders -------------------------------------------------------------------------------

IStep Plug(int d) { return {.m_Kind = EStep::EPlug, .m_Device = d}; }
// Pulls device d while transfers may be in flight. Bytes written earlier still arrive: in
// WritesBeforeUnplugReachTransfersInFlight the 10-byte write completes transfer 0, the 64 bytes
// after it fill one packet without ending transfer 1, which gets NO_DEVICE with those 64, and
// transfer 2 gets NO_DEVICE with nothing.
IStep Unplug(int d) { return {.m_Kind = EStep::EUnplug, .m_Device = d}; }
// The table expects a killed device to be missing from the next listing, and a later Plug of the
// same number to work again.
IStep Kill(int d) { return {.m_Kind = EStep::EKill, .m_Device = d}; }
// The context defaults to number 0, which s_Ready uses. Rows for libusb's default context must
// pass s_DefaultContext explicitly, here and in the later steps.
IStep Init(int c = 0) { return {.m_Kind = EStep::EInit, .m_Context = c}; }
// Ends one context. SeveralContextsShareTheBus exits context 0 while context 1 still holds an
// open, claimed handle.
IStep Exit(int c = 0) { return {.m_Kind = EStep::EExit, .m_Context = c}; }
// The list states the whole expected result, so {} means that no device may be listed. Addresses
// stay unset here; ListAt is for rows where they matter.
IStep List(int c, std::vector<int> devices) { return {.m_Kind = EStep::EList, .m_Context = c, .m_Devices = std::move(devices)}; }
// Expected addresses run parallel to the devices. A device that is plugged in again gets a new
// address: devices 0, 1 and 2 start at 2, 3 and 4, and after Kill(1) and Plug(1) device 1 is
// expected at 5, not at 3.
IStep ListAt(int c, std::vector<int> devices, std::vector<int> addresses)
{
  return {.m_Kind = EStep::EList, .m_Context = c, .m_Devices = std::move(devices), .m_Addresses = std::move(addresses)};
}
// Expects the listing itself to fail with this code, so no devices are given.
IStep ListFails(int c, int code) { return {.m_Kind = EStep::EList, .m_Context = c, .m_Expect = code}; }
IStep Capability(int expect) { return {.m_Kind = EStep::ECapability, .m_Expect = expect}; }
// The value 0 switches hot-plug off, and -1 puts the normal setting back, which is why TearDown
// passes -1 too.
IStep SetHotplug(int value) { return {.m_Kind = EStep::ESetHotplug, .m_Value = value}; }
// The number k names the callback for later Hotplug and Deregister steps. The vendor filter
// travels in m_Value; with expect set to an error code the row states that registration is
// refused.
IStep Register(int c, int k, int vendor = LIBUSB_HOTPLUG_MATCH_ANY, std::uint8_t flags = 0, int expect = 0)
{
  // Designated initialisers must follow the order in which IStep declares its members, so a new
  // field goes at its declared place in each builder that sets it. Fields left out take their
  // defaults.
  return {.m_Kind = EStep::ERegister, .m_Context = c, .m_Callback = k, .m_Value = vendor, .m_Expect = expect, .m_Flags = flags};
}
IStep Deregister(int k) { return {.m_Kind = EStep::EDeregister, .m_Callback = k}; }
// Each event pairs a device number with true for arrival or false for departure. An empty list is
// a check of its own: it states that callback k heard nothing, as after Deregister or when the
// vendor filter does not match.
IStep Hotplug(int k, std::vector<IHotplugEvent> events)
{
  return {.m_Kind = EStep::EHotplug, .m_Callback = k, .m_Events = std::move(events)};
}
// The number h names the new handle for later steps. When expect is an error no handle comes into
// being, so a row can use the same number again, or another one.
IStep Open(int c, int d, int h, int expect = 0)
{
  return {.m_Kind = EStep::EOpen, .m_Context = c, .m_Device = d, .m_Handle = h, .m_Expect = expect};
}
// One interface claim is held across the whole bus: a second handle gets BUSY, whether it belongs
// to the same context or to another, until the first handle releases or closes.
IStep Claim(int h, int expect = 0) { return {.m_Kind = EStep::EClaim, .m_Handle = h, .m_Expect = expect}; }
// Releasing also discards device data not yet read: after 130 bytes with 64 read, the other 66 and
// a later 7 are gone for the next claim. After an unplug the first release reports NO_DEVICE yet
// still gives up the claim, so a second one reports NOT_FOUND.
IStep Release(int h, int expect = 0) { return {.m_Kind = EStep::ERelease, .m_Handle = h, .m_Expect = expect}; }
// Closing a handle gives up its claim without a Release step; SeveralContextsShareTheBus relies on
// this when handle 1 claims right after Close(0).
IStep Close(int h) { return {.m_Kind = EStep::EClose, .m_Handle = h}; }
// Data moves in packets of 64 bytes, and a shorter packet or a full buffer ends the transfer. With
// 200 bytes waiting, a length of 128 completes full and leaves 72 for the next one. With 130
// waiting and a length of 100, the first packet fits, the second would pass the end, so the result
// is OVERFLOW with 64 bytes; that second packet is lost and the next transfer gets the last 2.
IStep SubmitIn(int h, int t, int length, unsigned timeout = 0, std::uint8_t flags = 0, int expect = 0, unsigned options = 0)
{
  // A timeout of 0 means no time-out, as in libusb, so such a transfer stays pending until data, a
  // cancel, an unplug or a fault ends it.
  return {.m_Kind = EStep::ESubmitIn, .m_Handle = h, .m_Transfer = t, .m_Value = length, .m_Expect = expect,
          .m_Timeout = timeout, .m_Flags = flags, .m_Options = options};
}
// One submission reaches the device as one frame, plus an empty frame when ADD_ZERO_PACKET is set
// and the length is a multiple of 64. The largest payload is 1048574 bytes; one byte more is
// refused with INVALID_PARAM at submission, so such a row has no Complete step.
IStep SubmitOut(int h, int t, TBytes bytes, std::uint8_t flags = 0, int expect = 0)
{
  return {.m_Kind = EStep::ESubmitOut, .m_Handle = h, .m_Transfer = t, .m_Expect = expect, .m_Flags = flags, .m_Bytes = std::move(bytes)};
}
// Overwrites the buffer of a transfer already submitted. The OUT row submits 1, 2, 3, pokes 7, 8,
// 9 and expects the device to receive 7, 8, 9, which proves that the bytes are read at completion
// and not at submission.
IStep Poke(int t, TBytes bytes) { return {.m_Kind = EStep::EPoke, .m_Transfer = t, .m_Bytes = std::move(bytes)}; }
// A cancel succeeds once per submission. A second one gives NOT_FOUND even before the CANCELLED
// completion has been handled, and so does one after it.
IStep Cancel(int t, int expect = 0) { return {.m_Kind = EStep::ECancel, .m_Transfer = t, .m_Expect = expect}; }
// The status is carried in m_Value. The bytes are the data the transfer must end with, including
// partial data on a time-out or error; for an OUT transfer they are the bytes sent.
IStep Complete(int t, libusb_transfer_status status, TBytes bytes = {})
{
  return {.m_Kind = EStep::EComplete, .m_Transfer = t, .m_Value = status, .m_Bytes = std::move(bytes)};
}
// Takes the payload alone, and an empty one is a zero-length packet. Such a packet matters after a
// full one: 128 bytes would leave a 4096-byte transfer open, and the empty write ends it.
IStep DevIn(int d, TBytes bytes) { return {.m_Kind = EStep::EDeviceIn, .m_Device = d, .m_Bytes = std::move(bytes)}; }
// Takes a frame with its header, so a row can also send a broken one. The leading four bytes are a
// little-endian length that counts the two bytes after it and the payload: 05 00 00 00 21 81 01 06
// 00 carries three payload bytes, 2 + 3 = 5.
IStep DevRaw(int d, TBytes bytes) { return {.m_Kind = EStep::EDeviceRaw, .m_Device = d, .m_Bytes = std::move(bytes)}; }
// Each frame pairs an endpoint number with its payload; an empty payload stands for a zero-length
// packet and must be listed like any other frame.
IStep DevOut(int d, std::vector<IOutFrame> frames) { return {.m_Kind = EStep::EDeviceOut, .m_Device = d, .m_Frames = std::move(frames)}; }
// Compares what the host has sent since the connection began, not since the last check: in
// DocumentedExampleBytes each longer list starts with the bytes of the one before.
IStep DevBytes(int d, TBytes bytes) { return {.m_Kind = EStep::EDeviceBytes, .m_Device = d, .m_Bytes = std::move(bytes)}; }
// The meaning of value depends on the point: a transfer status, an error code, or for a partial
// transfer a byte count. PARTIAL with 64 against 200 written bytes times out with 64 and leaves
// 136 for the next transfer. With after set to 1 the first open succeeds and the second fails. A
// fault for endpoint 0x81 lets OUT traffic pass and waits for an IN transfer.
IStep Fault(usbsim_fault_point point, int value, std::uint8_t endpoint = 0, unsigned after = 0)
{
  // The fault value travels in m_Expect because m_Value already holds the point, so here m_Expect
  // is an input and not an expected result.
  return {.m_Kind = EStep::EFault, .m_Value = point, .m_Expect = value, .m_After = after, .m_Endpoint = endpoint};
}
// Wraps another step as the action that has to wake the event handling of context c. The inner
// step sits behind a shared pointer because a struct cannot hold a member of its own type.
IStep Wake(int c, IStep action) { return {.m_Kind = EStep::EWake, .m_Context = c, .m_pAction = std::make_shared<IStep>(std::move(action))}; }
IStep Interrupt(int c) { return {.m_Kind = EStep::EInterrupt, .m_Context = c}; }

// Bytes i_From, i_From + 1, ... (mod 256), i_Count of them.
TBytes Pattern(std::size_t i_Count, std::size_t i_From = 0)
{
  TBytes bytes(i_Count);
  // The offset lets a row cut a pattern into expected parts: Pattern(72, 128) equals the last 72
  // bytes of Pattern(200), and Pattern(64) followed by Pattern(10, 64) equals Pattern(74).
  for (std::size_t i = 0; i < i_Count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i_From + i);
  return bytes;
}

// The prefix is taken by value, so rows that start from s_Ready extend a copy and leave the shared
// one as it is.
std::vector<IStep> Steps(std::vector<IStep> i_Prefix, const std::vector<IStep>& i_rRest)
{
  i_Prefix.insert(i_Prefix.end(), i_rRest.begin(), i_rRest.end());
  return i_Prefix;
}

// Keeps the default vendor, which the filter 0x3156 in the hot-plug row matches. Port numbers must
// differ between devices of one row, as a second device at the same location is not listed while
// the first is present.
IDeviceConfig Sensor(const char* i_pName, std::uint8_t i_Port)
{
  return IDeviceConfig{.m_Name = i_pName, .m_Ports = {i_Port}};
}
// A device that a filter on 0x3156 must pass over, while unfiltered callbacks and listings still
// report it.
IDeviceConfig OtherVendor(const char* i_pName, std::uint8_t i_Port)
{
  return IDeviceConfig{.m_Name = i_pName, .m_VendorId = 0x1234, .m_ProductId = 0x5678, .m_BcdDevice = 0x0100, .m_Ports = {i_Port}};
}

// Device 0 plugged in, context 0 made, handle 0 open with interface 0 claimed.
const std::vector<IStep> s_Ready{Plug(0), Init(0), Open(0, 0, 0), Claim(0)};
// The table copies s_Ready and s_OneSensor while it is built. Objects of one source file are
// initialised in order of definition, so both must stay above the table, or its rows would copy
// vectors not yet constructed.
const std::vector<IDeviceConfig> s_OneSensor{Sensor("a.sock", 1)};

// With auto the constant keeps the type libusb_transfer_status, which Complete requires; an int
// would not convert to it.
constexpr auto COMPLETED = LIBUSB_TRANSFER_COMPLETED;
constexpr auto TIMED_OUT = LIBUSB_TRANSFER_TIMED_OUT;

// One row of the table: the devices that exist for it and the script played against them.
struct IExchange
{
  // Also becomes part of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* m_pName;
  // Device numbers in the steps are positions in this list, counted from 0. Listing a device here
  // does not plug it in; a Plug step does.
  std::vector<IDeviceConfig> m_Devices;
  // Played in order, and later steps build on the handles, claims and unread data that earlier
  // ones left behind.
  std::vector<IStep> m_Steps;
};

// Names the row in test output (GoogleTest would print the object's bytes).
void PrintTo(const IExchange& i_rExchange, std::ostream* o_pStream)
{
  *o_pStream << i_rExchange.m_pName;
}

// ---- The table -----------------------------------------------------------------------------------

const IExchange s_Exchanges[] = {
    // IN: the 64-byte packet rules.
    {"ShortWriteEndsTransfer", s_OneSensor, Steps(s_Ready, {DevIn(0, Pattern(10)), SubmitIn(0, 0, 4096), Complete(0, COMPLETED, Pattern(10))})},
    {"WritesJoinAfterFullPacket", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(64)), DevIn(0, Pattern(10, 64)), SubmitIn(0, 0, 4096), Complete(0, COMPLETED, Pattern(74))})},
    {"ZeroLengthPacketEndsTransfer", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(128)), DevIn(0, {}), SubmitIn(0, 0, 4096), Complete(0, COMPLETED, Pattern(128)),
                     DevIn(0, {}), SubmitIn(0, 1, 4096), Complete(1, COMPLETED, {})})},
    {"WriteBoundariesKept", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(10)), DevIn(0, Pattern(20, 100)), SubmitIn(0, 0, 4096), SubmitIn(0, 1, 4096),
                     Complete(0, COMPLETED, Pattern(10)), Complete(1, COMPLETED, Pattern(20, 100))})},
    {"FullBufferEndsTransferRestWaits", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(200)), SubmitIn(0, 0, 128), Complete(0, COMPLETED, Pattern(128)), SubmitIn(0, 1, 4096),
                     Complete(1, COMPLETED, Pattern(72, 128))})},
    {"OverflowOfBufferNotMultipleOf64", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(130)), SubmitIn(0, 0, 100), Complete(0, LIBUSB_TRANSFER_OVERFLOW, Pattern(64)),
                     SubmitIn(0, 1, 4096), Complete(1, COMPLETED, Pattern(2, 128))})},
    {"ShortNotOkMakesShortWriteAnError", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(10)), SubmitIn(0, 0, 4096, 0, LIBUSB_TRANSFER_SHORT_NOT_OK),
                     Complete(0, LIBUSB_TRANSFER_ERROR, Pattern(10))})},
    // Time-outs and cancel.
    {"TimeOutWithoutData", s_OneSensor, Steps(s_Ready, {SubmitIn(0, 0, 4096, 1), Complete(0, TIMED_OUT, {})})},
    {"TimeOutKeepsPartialData", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(64)), SubmitIn(0, 0, 4096, 1), Complete(0, TIMED_OUT, Pattern(64)), DevIn(0, Pattern(3)),
                     SubmitIn(0, 1, 4096), Complete(1, COMPLETED, Pattern(3))})},
    {"CancelCompletesOnceAsCancelled", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), Cancel(0), Cancel(0, LIBUSB_ERROR_NOT_FOUND), Complete(0, LIBUSB_TRANSFER_CANCELLED, {}),
                     Cancel(0, LIBUSB_ERROR_NOT_FOUND)})},
    // OUT.
    {"OutFramesIncludingZeroLength", s_OneSensor,
     Steps(s_Ready, {SubmitOut(0, 0, {1, 2, 3, 4}), Complete(0, COMPLETED, {1, 2, 3, 4}), SubmitOut(0, 1, {}), Complete(1, COMPLETED, {}),
                     SubmitOut(0, 2, Pattern(64), LIBUSB_TRANSFER_ADD_ZERO_PACKET), Complete(2, COMPLETED, Pattern(64)),
                     SubmitOut(0, 3, Pattern(64)), Complete(3, COMPLETED, Pattern(64)),
                     DevOut(0, {{1, {1, 2, 3, 4}}, {1, {}}, {1, Pattern(64)}, {1, {}}, {1, Pattern(64)}})})},
    {"OutBufferReadWhenCompleting", s_OneSensor,
     Steps(s_Ready, {SubmitOut(0, 0, {1, 2, 3}), Poke(0, {7, 8, 9}), Complete(0, COMPLETED, {7, 8, 9}), DevOut(0, {{1, {7, 8, 9}}})})},
    // Transfer flags and refused submissions.
    {"TransferFreedInCallbackOrByFlags", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(3)), SubmitIn(0, 0, 4096, 0, 0, 0, EFreeInCallback), Complete(0, COMPLETED, Pattern(3)),
                     DevIn(0, Pattern(5)), SubmitIn(0, 1, 4096, 0, LIBUSB_TRANSFER_FREE_BUFFER | LIBUSB_TRANSFER_FREE_TRANSFER),
                     Complete(1, COMPLETED, Pattern(5))})},
    {"RefusedSubmissions", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), SubmitIn(0, 0, 4096, 0, 0, LIBUSB_ERROR_BUSY),
                     SubmitIn(0, 1, 64, 0, LIBUSB_TRANSFER_ADD_ZERO_PACKET, LIBUSB_ERROR_NOT_SUPPORTED), Cancel(0),
                     Complete(0, LIBUSB_TRANSFER_CANCELLED, {}), SubmitOut(0, 2, Pattern(1048575), 0, LIBUSB_ERROR_INVALID_PARAM)})},
    {"LargestOutTransferIsOneFrame", s_OneSensor,
     Steps(s_Ready, {SubmitOut(0, 0, Pattern(1048574)), Complete(0, COMPLETED, Pattern(1048574)), DevOut(0, {{1, Pattern(1048574)}})})},
    // Unplugging and broken devices.
    {"UnplugGivesNoDevice", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), Unplug(0), Complete(0, LIBUSB_TRANSFER_NO_DEVICE, {}),
                     SubmitIn(0, 1, 4096, 0, 0, LIBUSB_ERROR_NO_DEVICE), SubmitOut(0, 2, {1}, 0, LIBUSB_ERROR_NO_DEVICE),
                     Open(0, 0, 1, LIBUSB_ERROR_NO_DEVICE), Claim(0, LIBUSB_ERROR_NO_DEVICE), Release(0, LIBUSB_ERROR_NO_DEVICE),
                     Release(0, LIBUSB_ERROR_NOT_FOUND), List(0, {})})},
    {"WritesBeforeUnplugReachTransfersInFlight", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), SubmitIn(0, 1, 4096), SubmitIn(0, 2, 4096), DevIn(0, Pattern(10)), DevIn(0, Pattern(64, 10)),
                     Unplug(0), Complete(0, COMPLETED, Pattern(10)), Complete(1, LIBUSB_TRANSFER_NO_DEVICE, Pattern(64, 10)),
                     Complete(2, LIBUSB_TRANSFER_NO_DEVICE, {})})},
    {"MalformedFrameIsUsbError", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), DevRaw(0, {0, 0, 0, 0}), Complete(0, LIBUSB_TRANSFER_ERROR, {}),
                     SubmitIn(0, 1, 4096, 0, 0, LIBUSB_ERROR_NO_DEVICE), List(0, {})})},
    {"InFrameOnOutEndpointIsUsbError", s_OneSensor,
     Steps(s_Ready, {SubmitIn(0, 0, 4096), DevRaw(0, {3, 0, 0, 0, 0x21, 0x01, 9}), Complete(0, LIBUSB_TRANSFER_ERROR, {})})},
    // Injected faults.
    {"InjectedStatusesAndPartialTimeOut", s_OneSensor,
     Steps(s_Ready, {Fault(USBSIM_FAULT_STATUS, LIBUSB_TRANSFER_STALL, 0x81), SubmitIn(0, 0, 4096), Complete(0, LIBUSB_TRANSFER_STALL, {}),
                     Fault(USBSIM_FAULT_STATUS, LIBUSB_TRANSFER_OVERFLOW), SubmitOut(0, 1, {1}), Complete(1, LIBUSB_TRANSFER_OVERFLOW, {}),
                     Fault(USBSIM_FAULT_SUBMIT, LIBUSB_ERROR_IO, 0x81), SubmitOut(0, 2, {2}), Complete(2, COMPLETED, {2}),
                     SubmitIn(0, 3, 4096, 0, 0, LIBUSB_ERROR_IO), Fault(USBSIM_FAULT_PARTIAL, 64), DevIn(0, Pattern(200)),
                     SubmitIn(0, 4, 4096), Complete(4, TIMED_OUT, Pattern(64)), SubmitIn(0, 5, 4096), Complete(5, COMPLETED, Pattern(136, 64)),
                     DevOut(0, {{1, {2}}})})},
    // A stall holds the written data back past a transfer's own time-out; it ends when the host writes to the device,
    // or after its time.
    {"InjectedStallHoldsDataBack", s_OneSensor,
     Steps(s_Ready, {Fault(USBSIM_FAULT_STALL, 60000, 0x81), DevIn(0, Pattern(10)), SubmitIn(0, 0, 4096, 20),
                     Complete(0, TIMED_OUT, {}), Fault(USBSIM_FAULT_STALL, 60000, 0x81), SubmitIn(0, 1, 4096),
                     SubmitOut(0, 2, {1}), Complete(2, COMPLETED, {1}), Complete(1, COMPLETED, Pattern(10)),
                     Fault(USBSIM_FAULT_STALL, 30, 0x81), DevIn(0, Pattern(5)), SubmitIn(0, 3, 4096),
                     Complete(3, COMPLETED, Pattern(5))})},
    {"InjectedListOpenClaimFailures", s_OneSensor,
     {Plug(0), Init(0), Fault(USBSIM_FAULT_LIST, LIBUSB_ERROR_NO_MEM), ListFails(0, LIBUSB_ERROR_NO_MEM), List(0, {0}),
      Fault(USBSIM_FAULT_OPEN, LIBUSB_ERROR_ACCESS, 0, 1), Open(0, 0, 0), Open(0, 0, 1, LIBUSB_ERROR_ACCESS), Close(0),
      Fault(USBSIM_FAULT_CLAIM, LIBUSB_ERROR_BUSY), Open(0, 0, 0), Claim(0, LIBUSB_ERROR_BUSY), Claim(0)}},
    // Listing.
    {"ListingSeveralDevicesAndAnotherVendors",
     {Sensor("a.sock", 1), IDeviceConfig{.m_Name = "b.sock", .m_BcdDevice = 0x0203, .m_Bus = 2, .m_Ports = {1, 4, 7}}, OtherVendor("c.sock", 3)},
     {Plug(0), Plug(1), Plug(2), Init(0), ListAt(0, {0, 1, 2}, {2, 3, 4}), Kill(1), List(0, {0, 2}), Unplug(2), List(0, {0}), Plug(1),
      ListAt(0, {0, 1}, {2, 5})}},
    {"StaleSocketSkipped", {Sensor("a.sock", 1), Sensor("b.sock", 2)}, {Plug(0), Kill(0), Plug(1), Init(0), List(0, {1})}},
    {"SecondDeviceAtOneLocationRefused",
     {Sensor("a.sock", 1), IDeviceConfig{.m_Name = "b.sock", .m_ProductId = 0x0002, .m_Ports = {1}}},
     {Plug(0), Plug(1), Init(0), List(0, {0}), Unplug(0), List(0, {1})}},
    // Hot-plug.
    {"HotplugBothWaysWithVendorFilter", {Sensor("a.sock", 1), OtherVendor("b.sock", 2)},
     {Init(0), Capability(1), Register(0, 0), Register(0, 1, 0x3156), Plug(1), Plug(0), Hotplug(0, {{0, true}, {1, true}}),
      Hotplug(1, {{0, true}}), Unplug(0), Hotplug(0, {{0, false}}), Hotplug(1, {{0, false}}), Unplug(1), Hotplug(0, {{1, false}}),
      Hotplug(1, {})}},
    {"HotplugEnumerateReportsPresentDevices", {Sensor("a.sock", 1), Sensor("b.sock", 2)},
     {Plug(0), Init(0), Register(0, 0), Register(0, 1, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_ENUMERATE), Hotplug(1, {{0, true}}),
      Plug(1), Hotplug(0, {{1, true}}), Hotplug(1, {{1, true}})}},
    {"DeregisteredCallbackHearsNothing", s_OneSensor,
     {Init(0), Register(0, 0), Register(0, 1), Deregister(0), Plug(0), Hotplug(1, {{0, true}}), Hotplug(0, {})}},
    {"HotplugSwitchedOff", s_OneSensor,
     {SetHotplug(0), Capability(0), Init(0), Register(0, 0, LIBUSB_HOTPLUG_MATCH_ANY, 0, LIBUSB_ERROR_NOT_SUPPORTED), Plug(0),
      List(0, {0}), SetHotplug(-1), Capability(1)}},
    // Claims.
    {"SecondClaimInOneContextIsBusy", s_OneSensor,
     {Plug(0), Init(0), Open(0, 0, 0), Open(0, 0, 1), Claim(0), Claim(1, LIBUSB_ERROR_BUSY), Release(0), Claim(1), Release(1),
      Release(1, LIBUSB_ERROR_NOT_FOUND)}},
    {"ReleaseDropsTheClaimsInData", s_OneSensor,
     Steps(s_Ready, {DevIn(0, Pattern(130)), SubmitIn(0, 0, 64), Complete(0, COMPLETED, Pattern(64)), DevIn(0, Pattern(7)), Release(0),
                     Claim(0), SubmitIn(0, 1, 4096, 50), Complete(1, TIMED_OUT, {}), DevIn(0, Pattern(3, 9)), SubmitIn(0, 2, 4096),
                     Complete(2, COMPLETED, Pattern(3, 9))})},
    {"SeveralContextsShareTheBus", s_OneSensor,
     {Plug(0), Init(0), Init(1), List(0, {0}), List(1, {0}), Open(0, 0, 0), Open(1, 0, 1), Claim(0), Claim(1, LIBUSB_ERROR_BUSY),
      DevIn(0, Pattern(5)), SubmitIn(0, 0, 4096), Complete(0, COMPLETED, Pattern(5)), Close(0), Claim(1), DevIn(0, Pattern(6)),
      SubmitIn(1, 1, 4096), Complete(1, COMPLETED, Pattern(6)), Exit(0)}},
    {"DefaultContext", s_OneSensor,
     {Plug(0), Init(s_DefaultContext), List(s_DefaultContext, {0}), Open(s_DefaultContext, 0, 0), Claim(0), DevIn(0, Pattern(7)),
      SubmitIn(0, 0, 4096), Complete(0, COMPLETED, Pattern(7)), Wake(s_DefaultContext, Interrupt(s_DefaultContext))}},
    // Wake-ups of handle_events from another thread.
    {"HandleEventsWakesUp", s_OneSensor,
     Steps(s_Ready, {Wake(0, SubmitIn(0, 0, 4096)), Wake(0, Cancel(0)), Complete(0, LIBUSB_TRANSFER_CANCELLED, {}),
                     Wake(0, Open(0, 0, 1)), Wake(0, Close(1)), Register(0, 0), Wake(0, Deregister(0)), Wake(0, Interrupt(0))})},
    // The example of docs/usb-simulation.md, byte for byte.
    {"DocumentedExampleBytes",
     {IDeviceConfig{.m_Name = "a.sock",
                    .m_Ports = {2, 3},
                    .m_RawHello = {0x0c, 0x00, 0x00, 0x00, 0x01, 0x01, 0x56, 0x31, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x02, 0x03}}},
     {Plug(0), Init(0), List(0, {0}), Open(0, 0, 0), Claim(0), DevBytes(0, {0x02, 0x00, 0x00, 0x00, 0x10, 0x00}),
      SubmitOut(0, 0, {0x00, 0x05, 0x00, 0x00}), Complete(0, COMPLETED, {0x00, 0x05, 0x00, 0x00}), SubmitOut(0, 1, {}),
      Complete(1, COMPLETED, {}),
      DevBytes(0, {0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x06, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x00,
                   0x00, 0x20, 0x01}),
      DevRaw(0, {0x05, 0x00, 0x00, 0x00, 0x21, 0x81, 0x01, 0x06, 0x00}), SubmitIn(0, 2, 4096), Complete(2, COMPLETED, {0x01, 0x06, 0x00}),
      DevRaw(0, {0x02, 0x00, 0x00, 0x00, 0x21, 0x81}), SubmitIn(0, 3, 4096), Complete(3, COMPLETED, {}), Release(0),
      DevBytes(0, {0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x06, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x00,
                   0x00, 0x20, 0x01, 0x02, 0x00, 0x00, 0x00, 0x12, 0x00})}},
};

// Gives each row its own socket directory and puts the simulator's process-wide settings back
// afterwards, so that rows can run in any order.
class UsbSimExchange : public testing::TestWithParam<IExchange>
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/usbsim-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(directory));
    m_Directory = directory;
    ::setenv("USBSIM_DIR", m_Directory.c_str(), 1);
  }
  // Runs after a failed row too. The settings below take no context, so a fault that a stopped row
  // never used up would otherwise hit the next row.
  void TearDown() override
  {
    usbsim_clear_faults();
    usbsim_set_hotplug(-1);
    usbsim_set_event_wait_ms(60000);
    // The player is local to the test body and is already destroyed here, so the directory goes
    // last.
    std::filesystem::remove_all(m_Directory);
  }

  std::string m_Directory;
};

TEST_P(UsbSimExchange, Plays)
{
  const IExchange& rExchange = GetParam();
  // Built anew for each row, after SetUp has made the directory and set USBSIM_DIR, so no handle
  // or transfer number carries over.
  VExchangePlayer player(m_Directory, rExchange.m_Devices);
  for (std::size_t i = 0; i < rExchange.m_Steps.size(); ++i)
  {
    // The index counts the prefix as well: in a row built on s_Ready steps 0 to 3 are the shared
    // ones, and the row's own first step is step 4.
    SCOPED_TRACE("step " + std::to_string(i));
    player.Run(rExchange.m_Steps[i]);
    // A fatal assertion inside Run leaves only Run. Without this check the later steps would go on
    // with handles or transfers that were not made.
    if (HasFatalFailure())
      return;
  }
}

// The row name ends the test name, as in Table/UsbSimExchange.Plays/ShortWriteEndsTransfer, so a
// filter can pick out a single row.
INSTANTIATE_TEST_SUITE_P(Table, UsbSimExchange, testing::ValuesIn(s_Exchanges),
                         [](const testing::TestParamInfo<IExchange>& i_rInfo) { return std::string(i_rInfo.param.m_pName); });
} // namespace
} // namespace UsbSimTest
