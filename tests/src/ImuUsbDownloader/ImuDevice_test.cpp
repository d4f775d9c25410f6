// The device object around a sensor-link device that never had a connection: state notifications, weak
// completions, stored sessions and recording descriptions.
#include "src/ImuUsbDownloader/ImuDevice.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace IMU
{
    namespace
    {
        // The battery goes in as a fraction of one, while the device state gives it as a whole
        // percentage: 0.5f reads back as 50 and 0.7f as 70.
        ZEL::IKestrixDeviceStatus Status(float i_Battery)
        {
            ZEL::IKestrixDeviceStatus Status;
            Status.m_BatteryRemaining = i_Battery;
            Status.m_StorageUsed = 0.25f;
            return Status;
        }

        // Makes a stored session whose values can be worked out from the arguments. Each uuid byte
        // is i_Id, so 3 prints as 03030303-0303-0303-0303-030303030303. Ticks run at 16 per
        // microsecond, so the fixed length of 160 ticks is 10 microseconds.
        ImuDeviceSessionItem Item(unsigned char i_Id, long long i_StartTick, std::int32_t i_Records)
        {
            ImuDeviceSessionItem Item;
            Item.m_SessionInfo.m_SessionId.fill(i_Id);
            Item.m_SessionInfo.m_StartTick = ZEL::ITick<16000000>(i_StartTick);
            Item.m_SessionInfo.m_EndTick = ZEL::ITick<16000000>(i_StartTick + 160);
            Item.m_SessionInfo.m_RecordCount = i_Records;
            Item.m_SessionInfo.m_TrailingValue = -5;
            Item.m_SessionInfo.m_TimeFormat = 2;
            Item.m_Tag = "tag" + std::to_string(i_Id);
            return Item;
        }

        class ImuDeviceTest : public ::testing::Test
        {
        protected:
            // Runs every job posted so far on the callback service.
            void Drain()
            {
                // Posts a last job and waits for it, which relies on the service running its jobs
                // in the order they were posted. The wait is bounded, so a stuck service fails the
                // test instead of hanging it.
                std::promise<void> Done;
                m_pService->Post([&Done] { Done.set_value(); }, nullptr);
                ASSERT_EQ(Done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
            }

            // Declaration order matters here: the link device is built from the service and the
            // device object from the link device, and destruction runs the other way round.
            std::shared_ptr<NotificationSystem::VAsioPostalService> m_pService =
                std::make_shared<NotificationSystem::VAsioPostalService>("ImuDeviceTest");
            std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pUsbDevice =
                ZEL::MakeShared<KestrixUsb::VKestrixUsbDevice>(m_pService);
            std::shared_ptr<ImuDevice> m_pDevice = ImuDevice::Create(m_pUsbDevice);
        };

        TEST_F(ImuDeviceTest, AStateIsReportedWhenItChangedOrAfterAForcedRetrieval)
        {
            std::vector<std::uint16_t> Reported;
            m_pDevice->DeviceStateChangedCallback().Add(
                [&Reported](ImuDeviceState i_State) { Reported.push_back(i_State.BatteryLevel()); });
            // The first valid status differs from the initial empty state, so it is reported. Of
            // the four calls here only this one and the last add an entry, giving 50 and 70.
            m_pDevice->StatusAvailable(ZEL::Result::Ok, Status(0.5f));
            m_pDevice->StatusAvailable(ZEL::Result::Ok, Status(0.5f));     // unchanged
            m_pDevice->StatusAvailable(ZEL::Result::Failed, Status(0.9f)); // a failure changes nothing
            m_pDevice->StatusAvailable(ZEL::Result::Ok, Status(0.7f));
            EXPECT_EQ(Reported, (std::vector<std::uint16_t>{50, 70}));
            EXPECT_EQ(m_pDevice->DeviceState().BatteryLevel(), 70);

            m_pDevice->RetrieveDeviceState(true); // forgets the state; this device answers NotConnected
            // The answer to the retrieval comes through the callback service. Draining first makes
            // sure that the NotConnected completion has run and has not brought a state back.
            Drain();
            EXPECT_FALSE(m_pDevice->DeviceState().IsValid());
            // The same 70 as last reported. It is reported again because the forced retrieval
            // dropped the state it would have been compared with.
            m_pDevice->StatusAvailable(ZEL::Result::Ok, Status(0.7f));
            EXPECT_EQ(Reported, (std::vector<std::uint16_t>{50, 70, 70}));
        }

        TEST_F(ImuDeviceTest, WithoutAConnectionTheIdentityIsEmpty)
        {
            EXPECT_FALSE(m_pDevice->IsConnected());
            EXPECT_EQ(m_pDevice->SerialNumber(), 0u);
            EXPECT_EQ(m_pDevice->FirmwareRevisionString(), "");
            EXPECT_EQ(m_pDevice->DeviceAddress(), 0u);
            // The status is kept by the device object itself, so it can be set and read back
            // without a link.
            EXPECT_EQ(m_pDevice->GetStatus(), ImuStatus::Idle);
            m_pDevice->SetStatus(ImuStatus::Failure);
            EXPECT_EQ(m_pDevice->GetStatus(), ImuStatus::Failure);
        }

        TEST_F(ImuDeviceTest, ACompletionArrivingAfterTheDeviceObjectIsGoneDoesNothing)
        {
            // A weak pointer watches the object without owning it, so the reset below drops the
            // last owner unless the pending completion holds one too.
            std::weak_ptr<ImuDevice> const pWeak = m_pDevice;
            m_pDevice->RetrieveDeviceState(false);
            m_pDevice.reset();
            EXPECT_TRUE(pWeak.expired()); // the pending completion does not keep it alive
            // Now the completion runs with its target gone. There is no value left to check: the
            // test passes if the job finishes without touching the destroyed object.
            Drain();
        }

        TEST_F(ImuDeviceTest, TheConnectionSubscriptionIsMadeOncePerLinkDevice)
        {
            // Create has already subscribed, so the count starts at one. Setting the same link
            // device again must not add a second subscription, or each connection change would be
            // handled twice.
            EXPECT_EQ(m_pUsbDevice->ConnectionCallback().Count(), 1u);
            m_pDevice->SetUsbDevice(m_pUsbDevice);
            EXPECT_EQ(m_pUsbDevice->ConnectionCallback().Count(), 1u);
            std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const pOther =
                ZEL::MakeShared<KestrixUsb::VKestrixUsbDevice>(m_pService);
            m_pDevice->SetUsbDevice(pOther);
            // Moving to another link device also takes the subscription off the old one.
            EXPECT_EQ(m_pUsbDevice->ConnectionCallback().Count(), 0u);
            EXPECT_EQ(pOther->ConnectionCallback().Count(), 1u);
            // The destructor unsubscribes, so a link device that lives longer keeps no callback
            // into a dead object.
            m_pDevice.reset();
            EXPECT_EQ(pOther->ConnectionCallback().Count(), 0u);
        }

        TEST_F(ImuDeviceTest, RecordingSpecsDescribeTheStoredSessionByPosition)
        {
            // The recording index is the position in this list, counted from zero: the session
            // with id 3 is at index 2. It starts at tick 48, which is 3 microseconds, and ends at
            // tick 208, which is 13.
            m_pDevice->SetDeviceItems({Item(1, 16, 10), Item(2, 32, 20), Item(3, 48, 30)});
            ZEL::IKestrixUuid Third;
            Third.fill(3);
            RecordingSpec const Spec = m_pDevice->CreateRecordingSpec(Third, 77);
            EXPECT_EQ(Spec.m_RecordingIndex, 2);
            // The number is the one passed in, whereas the text below is asked of the link device.
            EXPECT_EQ(Spec.m_SerialNumber, 77u);
            EXPECT_EQ(Spec.m_SerialNumberString, ""); // the link device's text: none yet
            EXPECT_EQ(Spec.m_Uuid, "03030303-0303-0303-0303-030303030303");
            EXPECT_EQ(Spec.m_StartMicrosecs, 3);
            EXPECT_EQ(Spec.m_EndMicrosecs, 13);
            EXPECT_EQ(Spec.m_RecordCount, 30);
            EXPECT_EQ(Spec.m_SessionValue, -5);
            EXPECT_EQ(Spec.m_Tag, "tag3");
            EXPECT_EQ(Spec.m_TimeFormat, 2);
            EXPECT_EQ(m_pDevice->CreateRecordingSpec("03030303-0303-0303-0303-030303030303", 77).m_RecordingIndex, 2);

            // An unknown uuid and a text that is no uuid both give a default description. Index 0
            // is also the position of a real session, so the zero serial number and the empty uuid
            // are what tell the two apart.
            for (RecordingSpec const& rDefault :
                 {m_pDevice->CreateRecordingSpec("04040404-0404-0404-0404-040404040404", 77),
                  m_pDevice->CreateRecordingSpec("not a uuid", 77)})
            {
                EXPECT_EQ(rDefault.m_RecordingIndex, 0);
                EXPECT_EQ(rDefault.m_SerialNumber, 0u);
                EXPECT_EQ(rDefault.m_Uuid, "");
            }
        }

        TEST_F(ImuDeviceTest, WithoutAConnectionTagsRebootsAndDeletionAnswerNotConnected)
        {
            m_pDevice->SetDeviceItems({Item(1, 16, 10), Item(2, 32, 20)});
            std::vector<std::string> Tags;
            m_pDevice->SessionTagReadCallback().Add(
                [&Tags](ZEL::IResult i_Result, ZEL::IKestrixUuid i_Uuid, std::uint32_t) {
                    Tags.push_back(std::to_string(i_Result.Value()) + " " + ZEL::KestrixUuidToString(i_Uuid));
                });
            m_pDevice->ReadSessionTags();
            // Two sessions are stored but one result arrives: the first NotConnected ends the
            // reading of tags. It is there without a Drain, so the callback ran inside the call.
            EXPECT_EQ(Tags, (std::vector<std::string>{std::to_string(ZEL::Result::NotConnected.Value()) +
                                                      " 01010101-0101-0101-0101-010101010101"}));

            std::vector<ZEL::IResult> Results;
            m_pDevice->Reboot([&Results](ZEL::IResult i_Result) { Results.push_back(i_Result); });
            m_pDevice->EnterBootloader([&Results](ZEL::IResult i_Result) { Results.push_back(i_Result); });
            EXPECT_EQ(Results, (std::vector<ZEL::IResult>{ZEL::Result::NotConnected, ZEL::Result::NotConnected}));

            // The deletion's answer is waited for through a promise, so the check holds whichever
            // thread delivers it.
            std::promise<ZEL::IResult> Deleted;
            m_pDevice->DeleteAll([&Deleted](ZEL::IResult i_Result) { Deleted.set_value(i_Result); });
            EXPECT_EQ(Deleted.get_future().get(), ZEL::Result::NotConnected);
            EXPECT_EQ(m_pDevice->GetDeviceItems().size(), 2u); // a failed deletion keeps the list
        }
    }
}
