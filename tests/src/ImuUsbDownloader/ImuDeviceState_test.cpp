// The device state's change test and percentages, and session times in microseconds.
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"
#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"
#include "src/ImuUsbDownloader/ImuDeviceState.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace IMU
{
    namespace
    {
        // Fields not set here keep what IKestrixDeviceStatus starts with. The session state is
        // taken as a raw byte, so a test can also pass values without regard to the enum's names;
        // the default 0 counts as not logging.
        ZEL::IKestrixDeviceStatus Status(float i_Battery, float i_Storage, std::uint8_t i_SessionState = 0)
        {
            ZEL::IKestrixDeviceStatus Status;
            Status.m_BatteryRemaining = i_Battery;
            Status.m_StorageUsed = i_Storage;
            Status.m_Session.m_State = static_cast<ZEL::EKestrixSessionState>(i_SessionState);
            return Status;
        }

        // A state that holds no status reports the next one as a change whatever its values are.
        // Clear brings that condition back, so the same 0.5 and 0.1 count as a change again,
        // though a direct repeat did not.
        TEST(ImuDeviceStateTest, FirstStatusAndStatusAfterClearAreChanges)
        {
            ImuDeviceState State;
            EXPECT_FALSE(State.IsValid());
            EXPECT_TRUE(State.UpdateCurrentState(Status(0.5f, 0.1f)));
            EXPECT_FALSE(State.UpdateCurrentState(Status(0.5f, 0.1f)));
            State.SetMaximumSessionCount(64);
            State.Clear();
            EXPECT_FALSE(State.IsValid());
            EXPECT_EQ(State.MaximumSessionCount(), 64); // survives Clear
            EXPECT_TRUE(State.UpdateCurrentState(Status(0.5f, 0.1f)));
        }

        // Battery, storage and logging are varied one at a time, so each case shows which of them
        // caused the answer.
        TEST(ImuDeviceStateTest, ChangeNeedsMoreThanTheThresholdOrALoggingFlip)
        {
            struct Case
            {
                ZEL::IKestrixDeviceStatus m_Before;
                ZEL::IKestrixDeviceStatus m_After;
                bool m_bChanged;
            };
            // The cases bracket the threshold: a step of 0.00005 is no change, one of 0.0002 is,
            // for the battery in both directions. For the session the active or inactive side
            // counts, not the raw value: 2 to 128 differs but stays active, while 128 to 3 leaves
            // the active side.
            Case const Cases[] = {
                {Status(0.5f, 0.1f), Status(0.50005f, 0.1f), false},
                {Status(0.5f, 0.1f), Status(0.5002f, 0.1f), true},
                {Status(0.5f, 0.1f), Status(0.4998f, 0.1f), true},
                {Status(0.5f, 0.1f), Status(0.5f, 0.10005f), false},
                {Status(0.5f, 0.1f), Status(0.5f, 0.1002f), true},
                {Status(0.5f, 0.1f, 0), Status(0.5f, 0.1f, 1), true},   // logging starts
                {Status(0.5f, 0.1f, 2), Status(0.5f, 0.1f, 128), false}, // both active
                {Status(0.5f, 0.1f, 128), Status(0.5f, 0.1f, 3), true},  // logging stops
            };
            for (Case const& rCase : Cases)
            {
                ImuDeviceState State;
                // The result is ignored because a first status is a change in any case; this call
                // only sets the baseline for the comparison.
                State.UpdateCurrentState(rCase.m_Before);
                EXPECT_EQ(State.UpdateCurrentState(rCase.m_After), rCase.m_bChanged)
                    << rCase.m_After.m_BatteryRemaining << " " << rCase.m_After.m_StorageUsed;
            }
        }

        TEST(ImuDeviceStateTest, PercentagesAreRoundedAndClampedToTheValidRange)
        {
            float const NaN = std::numeric_limits<float>::quiet_NaN();
            float const Inf = std::numeric_limits<float>::infinity();
            struct Case
            {
                float m_Fraction;
                std::uint16_t m_Percent;
            };
            // 0.994 becomes 99.4 and rounds down to 99, 0.996 becomes 99.6 and rounds up to 100.
            // 700.0 would be 70000, more than a uint16_t holds, and C++ leaves converting such a
            // float undefined, so the clamp has to come before the conversion. NaN compares false
            // with both bounds and needs its own way to 0.
            Case const Cases[] = {{0.994f, 99}, {0.996f, 100}, {1.0f, 100}, {0.5f, 50}, {0.0f, 0}, {1.7f, 100},
                                  {-0.2f, 0},   {NaN, 0},    {Inf, 100}, {-Inf, 0},   {700.0f, 100}};
            for (Case const& rCase : Cases)
            {
                ImuDeviceState State;
                State.UpdateCurrentState(Status(rCase.m_Fraction, rCase.m_Fraction));
                EXPECT_EQ(State.BatteryLevel(), rCase.m_Percent) << rCase.m_Fraction;
                EXPECT_EQ(State.StorageUsed(), rCase.m_Percent) << rCase.m_Fraction;
            }
        }

        // Every percentage byte the sensor can send reads back as itself through the status payload reader
        // (59 % once showed as 58).
        TEST(ImuDeviceStateTest, EveryPercentageByteOfTheWireReadsBackUnchanged)
        {
            for (unsigned Byte = 0; Byte <= 100; ++Byte)
            {
                std::vector<std::byte> Payload(31, std::byte{0});
                Payload[1] = static_cast<std::byte>(Byte);       // battery remaining
                // The complement keeps the two bytes different except at 50, so a reader that
                // swapped them would fail.
                Payload[2] = static_cast<std::byte>(100 - Byte); // storage used
                ZEL::IKestrixDeviceStatus Status;
                ASSERT_EQ(KestrixCommon::MarshalDeviceStatusPayload(
                              KestrixCommon::TPayloadSpan(Payload.data(), Payload.size()), Status),
                          ZEL::Result::Ok);
                ImuDeviceState State;
                State.UpdateCurrentState(Status);
                // The nearest float to 0.59 lies slightly below it, so times 100 it gives about
                // 58.999996: truncating shows 58, rounding gives back 59.
                EXPECT_EQ(State.BatteryLevel(), Byte);
                EXPECT_EQ(State.StorageUsed(), 100 - Byte);
            }
        }

        TEST(ImuDeviceStateTest, WriteStateFollowsTheActiveSessionStates)
        {
            for (std::uint8_t const Active : {1, 2, 128})
            {
                ImuDeviceState State;
                State.UpdateCurrentState(Status(0.5f, 0.5f, Active));
                EXPECT_TRUE(State.WriteState()) << int(Active);
            }
            // 3 and 127 lie between active values and 255 has the top bit set like 128, so neither
            // a range check nor a bit test would pass.
            for (std::uint8_t const Inactive : {0, 3, 127, 255})
            {
                ImuDeviceState State;
                State.UpdateCurrentState(Status(0.5f, 0.5f, Inactive));
                EXPECT_FALSE(State.WriteState()) << int(Inactive);
            }
        }

        // The tick clock runs at 16 MHz, so 16 ticks make one microsecond. Truncation shows below
        // zero: -17 ticks give -1, where rounding down would give -2.
        TEST(ImuDeviceSessionItemTest, MicrosecondsAreExactAndTruncatedTowardZero)
        {
            struct Case
            {
                long long m_Tick;
                // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; the
                // 15 extra ticks must drop out again. The largest tick count fails if the
                // conversion multiplies before it divides, since that overflows.
                std::int64_t m_Microseconds;
            };
            // Large tick counts lose nothing (a double would round them).
            Case const Cases[] = {{0, 0},    {15, 0},   {16, 1},          {-15, 0},
                                  {-17, -1}, {32000000, 2000000}, {9007199254740993LL * 16 + 15, 9007199254740993LL},
                                  {std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max() / 16}};
            for (Case const& rCase : Cases)
            {
                ImuDeviceSessionItem Item;
                Item.m_SessionInfo.m_StartTick = ZEL::ITick<16000000>(rCase.m_Tick);
                Item.m_SessionInfo.m_EndTick = ZEL::ITick<16000000>(rCase.m_Tick);
                EXPECT_EQ(Item.StartMicrosecs(), rCase.m_Microseconds) << rCase.m_Tick;
                EXPECT_EQ(Item.EndMicrosecs(), rCase.m_Microseconds) << rCase.m_Tick;
            }
        }
    }
}
