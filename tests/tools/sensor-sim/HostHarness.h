// Plays the host against the emulator's protocol without a bus: builds commands with the product's command builders,
// hands them to a VSensorProtocol, cuts its device writes into packets (checking that each write is one whole packet
// and that a zero-length write follows each packet whose size is a multiple of 64), and completes commands as the
// product's connection does, so that the product's reply readers can read them.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "tools/sensor-sim/Codec/ByteCursor.h"
#include "tools/sensor-sim/Emulator/Options.h"
#include "tools/sensor-sim/Emulator/SensorProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace SensorSimTest
{
using KestrixCommon::EMessageType;
using KestrixCommon::VPacket;

constexpr std::uint32_t TEST_REBOOT_GUARD = 0x600DF00D;
constexpr std::uint32_t TEST_SERIAL = 12345;

inline SensorSim::IEmulatorOptions TestOptions()
{
    SensorSim::IEmulatorOptions options;
    options.m_Identity = SensorSim::MakeSensorIdentity(TEST_SERIAL);
    options.m_Settings.m_Seconds = 2;
    options.m_SessionCount = 2;
    return options;
}

class VHost
{
public:
    explicit VHost(SensorSim::IEmulatorOptions const& i_rOptions = TestOptions())
        : m_State(i_rOptions.m_Identity, i_rOptions.m_Settings, i_rOptions.m_MaximumSessions,
                  SensorSim::DefaultSessions(i_rOptions.m_SessionCount, i_rOptions.m_Tag), i_rOptions.m_Runtime,
                  i_rOptions.m_StatePath),
          m_Protocol(m_State, TEST_REBOOT_GUARD)
    {
    }

    SensorSim::VSensorState& State() { return m_State; }
    SensorSim::VSensorProtocol& Protocol() { return m_Protocol; }

    // Stamps the next message id on the command, sends it, and returns the packets written in answer.
    std::vector<VPacket> Send(VPacket& io_rCommand)
    {
        io_rCommand.SetMessageId(KestrixCommon::TMessageId(m_NextId));
        m_NextId = static_cast<std::uint8_t>(m_NextId % 254 + 1);
        std::vector<std::byte> const& rData = io_rCommand.Data();
        m_Protocol.OnHostData(rData.data(), rData.size());
        return TakePackets();
    }

    // Streams the running transfer to its end (at most i_Maximum notifications) and returns the notifications.
    std::vector<VPacket> Drain(std::size_t i_Maximum = SIZE_MAX)
    {
        std::vector<VPacket> packets;
        for (std::size_t i = 0; i < i_Maximum && m_Protocol.Streaming(); ++i)
        {
            m_Protocol.StreamNext();
            std::vector<VPacket> more = TakePackets();
            packets.insert(packets.end(), more.begin(), more.end());
        }
        return packets;
    }

    // Sends the command and completes it with its first answer packet, as the connection does: an error response
    // completes it with its code's result, any other packet with Ok.
    std::shared_ptr<KestrixCommon::VCommand> Ask(VPacket i_Command)
    {
        std::vector<VPacket> const Answer = Send(i_Command);
        EXPECT_FALSE(Answer.empty()) << "no answer";
        auto pCommand = ZEL::MakeShared<KestrixCommon::VCommandCompletable>(std::move(i_Command), nullptr);
        if (Answer.empty())
        {
            pCommand->Complete(ZEL::Result::TimedOut, nullptr, nullptr);
            return pCommand;
        }
        ZEL::IResult result = ZEL::Result::Ok;
        if (Answer.front().MessageType() == EMessageType::ERROR_RESPONSE)
        {
            std::uint32_t code = 0;
            SensorSim::VByteReader reader(Answer.front().Payload());
            result = reader.Get(code) ? KestrixCommon::ResultCodeToResult(KestrixCommon::EResultCode(code))
                                      : ZEL::Result::Failed;
        }
        pCommand->Complete(result, std::make_shared<VPacket>(Answer.front()), nullptr);
        return pCommand;
    }

    // Every device write so far, in order.
    std::vector<SensorSim::TBytes> const& Writes() const { return m_Writes; }

private:
    std::vector<VPacket> TakePackets()
    {
        std::vector<VPacket> packets;
        std::deque<SensorSim::TBytes>& rWrites = m_Protocol.PendingWrites();
        bool const ZeroLengthPackets = !m_State.Runtime().m_Faults.m_NoZeroLengthPacket;
        for (std::size_t i = 0; i < rWrites.size(); ++i)
        {
            SensorSim::TBytes const& rWrite = rWrites[i];
            m_Writes.push_back(rWrite);
            if (rWrite.empty())
            {
                continue;
            }
            VPacket packet(rWrite);
            if (!packet.IsValid())
            {
                continue; // the malformed burst: the test looks at Writes()
            }
            bool const NeedsZlp = rWrite.size() % 64 == 0 && ZeroLengthPackets;
            EXPECT_EQ(NeedsZlp, i + 1 < rWrites.size() && rWrites[i + 1].empty())
                << "a zero-length write must follow exactly the packets whose size is a multiple of 64";
            packets.push_back(std::move(packet));
        }
        rWrites.clear();
        return packets;
    }

    SensorSim::VSensorState m_State;
    SensorSim::VSensorProtocol m_Protocol;
    std::uint8_t m_NextId = 2;
    std::vector<SensorSim::TBytes> m_Writes;
};
} // namespace SensorSimTest
