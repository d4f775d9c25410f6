// The download manager's device tracking against the sensor link, the USB stand-in and the sensor emulator:
// announcements, departures and returns, a second connect, and shutdown with its time limits.
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <fstream>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace IMU
{
    namespace
    {
        using KestrixUsbTest::ThreadsNamed;
        using KestrixUsbTest::VEmulator;
        using KestrixUsbTest::VLogCapture;
        using KestrixUsbTest::VTestBus;
        using KestrixUsbTest::WaitUntil;

        // The link's USB event thread runs from its first user until it is released as a whole.
        int EventThreads()
        {
            // The count goes by thread name alone, so asking for it takes no reference to the link
            // and cannot keep the link alive.
            return ThreadsNamed(KestrixUsb::Detail::VLibUsbCoreServices::s_EventThreadName);
        }

        // What the manager reported to the front end, in order, as text: "connected 101 10.2.3-sim F00000000065",
        // "disconnected 101", "state 101 80 4". Thread-safe.
        class Reports
        {
        public:
            // The manager's callbacks call this while the test thread reads, hence the lock. The
            // text comes by value so that it can be moved into the list.
            void Add(std::string i_Text)
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                m_Texts.push_back(std::move(i_Text));
            }
            // Returns a copy made under the lock: a test can walk or compare it while callbacks go
            // on adding, and later reports do not show in it.
            std::vector<std::string> Texts() const
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                return m_Texts;
            }
            // Counts whole texts, so "state 7 80 4" does not match "state 7 80 40". It works on
            // the copy from Texts() and must not take the mutex itself: std::mutex is not
            // recursive, and locking it here around that call would deadlock.
            std::size_t Count(std::string const& i_rText) const
            {
                std::vector<std::string> const Texts = this->Texts();
                return static_cast<std::size_t>(std::count(Texts.begin(), Texts.end(), i_rText));
            }
            // Counts over the whole history, not from the moment of the call: to wait for a
            // repetition, ask for one more than has already been seen. It is satisfied by at least
            // i_Count, so surplus reports pass here; the tests catch those with Count() or a
            // comparison of Texts().
            bool WaitFor(std::string const& i_rText, std::size_t i_Count = 1) const
            {
                return WaitUntil([&] { return Count(i_rText) >= i_Count; }, std::chrono::seconds(15));
            }

        private:
            // Mutable because the const readers lock it too.
            mutable std::mutex m_Mutex;
            std::vector<std::string> m_Texts;
        };

        // The parameter goes straight to the test bus: true runs a test with hot-plug, false with
        // the periodic scan. The expectations are the same for both, so a test may not depend on
        // how an arrival was noticed.
        class ImuDownloadManagerTest : public ::testing::TestWithParam<bool>
        {
        protected:
            // Both callbacks are registered before a test can call Connect, so the first
            // announcement cannot slip past the record.
            ImuDownloadManagerTest() : m_Bus(GetParam())
            {
                m_pManager->RegisterSensorConnectionCallback(
                    [this](ZEL::IResult i_Result, std::uint32_t i_Serial, std::string i_Firmware,
                           std::uint64_t i_Address, bool i_bConnected) {
                        // Holds for departures as well: an unplugged sensor is reported with a
                        // successful result and i_bConnected false.
                        EXPECT_TRUE(i_Result);
                        m_Reports.Add(i_bConnected ? "connected " + std::to_string(i_Serial) + " " + i_Firmware + " " +
                                                         std::to_string(i_Address)
                                                   : "disconnected " + std::to_string(i_Serial));
                    });
                m_pManager->RegisterStateChangeCallback([this](std::uint32_t i_Serial, ImuDeviceState i_State) {
                    m_Reports.Add("state " + std::to_string(i_Serial) + " " + std::to_string(i_State.BatteryLevel()) +
                                  " " + std::to_string(i_State.StorageUsed()));
                });
            }
            // Runs after the test body, so the test's local device pointers and emulators are
            // already gone. That matters: a device object still held would keep the link alive and
            // turn this Ok into TimedOut. Shutdown comes first, then the services stop, both while
            // the report lists that the callbacks write to still exist. A test that has already
            // shut down gets Ok here again.
            ~ImuDownloadManagerTest() override
            {
                EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok);
                m_pManager->StopPostalServices();
            }

            // The text expected for an announcement. The address follows from the serial and is
            // written in decimal: for 101 it is 0xF00000000000 + 101 = 263882790666341, so a
            // report with another sensor's address does not match.
            static std::string Connected(std::uint32_t i_Serial)
            {
                return "connected " + std::to_string(i_Serial) + " 10.2.3-sim " +
                       std::to_string(0xF00000000000ull + i_Serial);
            }

            // The order of these members matters. They are destroyed in reverse, so the manager
            // goes first, then the report lists its callbacks refer to, and the bus last.
            VTestBus m_Bus;
            Reports m_Reports;
            // What a test's own subscriptions to a device object saw: kept until the shutdown has ended them.
            Reports m_DeviceReports;
            std::shared_ptr<ImuDownloadManager> m_pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1");
        };

        TEST_P(ImuDownloadManagerTest, ASensorIsAnnouncedThenItsStateIsReportedOnce)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "101"});
            Sensor.Start();
            // The sensor is on the bus already, but the manager does not know it until Connect.
            EXPECT_FALSE(m_pManager->FindDevice(101));
            m_pManager->Connect();
            // Waits for the later of the two expected reports; the exact comparison below then
            // shows that the announcement came before it and that nothing came twice.
            ASSERT_TRUE(m_Reports.WaitFor("state 101 80 4"));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(101), "state 101 80 4"}));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(101);
            ASSERT_TRUE(pDevice);
            EXPECT_TRUE(pDevice->IsConnected());
            EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Idle);
            // An unknown serial gives an empty pointer, also while another sensor is connected.
            EXPECT_FALSE(m_pManager->FindDevice(102));
        }

        // The second sensor stays plugged in throughout, to show that one sensor's comings and
        // goings cause no reports about its neighbour.
        TEST_P(ImuDownloadManagerTest, EveryDepartureAndReturnIsReportedExactlyOnce)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "7"});
            VEmulator Other(m_Bus.Directory(), {"--serial", "8"});
            Sensor.Start();
            Other.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 7 80 4"));
            ASSERT_TRUE(m_Reports.WaitFor("state 8 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(7);
            for (std::size_t Cycle = 1; Cycle <= 3; ++Cycle)
            {
                EXPECT_EQ(Sensor.Stop(), 0);
                // Cycle n waits for the nth departure, since the earlier ones stay in the record.
                ASSERT_TRUE(m_Reports.WaitFor("disconnected 7", Cycle));
                // The object outlives the unplugging, and its status changes to Failure until the
                // sensor is back.
                EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Failure);
                Sensor.Start();
                // One more than the cycle because the first announcement, before the loop, counts
                // too: cycle 1 waits for the second one.
                ASSERT_TRUE(m_Reports.WaitFor(Connected(7), Cycle + 1));
                ASSERT_TRUE(m_Reports.WaitFor("state 7 80 4", Cycle + 1)); // forced after each return
                EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Idle);
                // The test has held pDevice since before the loop, so a new object could not have
                // taken the same address: equal pointers do mean the same object.
                EXPECT_EQ(m_pManager->FindDevice(7), pDevice); // one device object for the whole run
            }
            // Nothing late: a scan period later the counts still match the cycles.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            // One first announcement and three returns make 4, against 3 departures. Exact counts
            // are needed here because WaitFor accepts surplus reports.
            EXPECT_EQ(m_Reports.Count(Connected(7)), 4u);
            EXPECT_EQ(m_Reports.Count("disconnected 7"), 3u);
            EXPECT_EQ(m_Reports.Count(Connected(8)), 1u);
            EXPECT_EQ(m_Reports.Count("disconnected 8"), 0u);
        }

        // The sensor does not leave between the two calls, so the expected list has two
        // announcements and no "disconnected" between them.
        TEST_P(ImuDownloadManagerTest, ASecondConnectKeepsTheSensorsAndAnnouncesThemAgain)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "55"});
            Sensor.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 55 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(55);
            m_pManager->Connect();
            // The first state report is still in the record; without the count of 2 this would
            // return before the second Connect had shown any effect.
            ASSERT_TRUE(m_Reports.WaitFor("state 55 80 4", 2));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(55), "state 55 80 4", Connected(55),
                                                                    "state 55 80 4"}));
            // Compares with the object found before the second Connect: the callers' pointers
            // remain the current ones.
            EXPECT_EQ(m_pManager->FindDevice(55), pDevice);
            EXPECT_TRUE(pDevice->IsConnected());
        }

        // The poll (shortened here) reports a connected sensor's state only when it changed, and leaves a
        // sensor that has gone alone.
        // Requests name sensors by the number in their serial text. A second sensor whose text gives the number of
        // an announced one is never announced, and is named at Warn with both texts each time it is plugged in; the
        // number keeps naming the first sensor, also when it returns. Serial texts reach the log escaped.
        TEST_P(ImuDownloadManagerTest, ASecondSensorWithAnAnnouncedNumberIsNamedEachTimeItArrives)
        {
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("DownloadManager");
            // Holds the digits that give 777, between a newline, a tab and a byte that is not
            // valid UTF-8, so the log text has something to escape.
            std::string const FirstText = "SN\n777\t\xFF";
            VEmulator First(m_Bus.Directory(), {"--serial", "777", "--serial-text", FirstText});
            // The number in the text, 777, is what collides, not the --serial value. That value
            // differs from the first sensor's, so if this sensor were announced as 777 by mistake,
            // its address would not fit Connected(777).
            VEmulator Second(m_Bus.Directory(), {"--serial", "5", "--serial-text", "AB777"});
            First.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 777 80 4"));
            // Built with the same escaping function as the log is expected to use, since the line
            // is compared as a whole.
            std::string const Taken = "Serial number 'AB777' has the number 777 of sensor '" +
                                      DebugServices::TextForLog(FirstText) + "': sensor not announced";
            // Takes a fresh copy of the log on each call, so that WaitUntil sees new lines. Level
            // and text must both match, and the same words at another level do not count.
            auto const TakenCount = [&] {
                std::vector<VLogCapture::ILine> const Lines = pLog->Lines();
                return std::count_if(Lines.begin(), Lines.end(), [&](VLogCapture::ILine const& i_rLine) {
                    return i_rLine.m_Level == ZEL::ILogCategorised::Warn && i_rLine.m_Text == Taken;
                });
            };
            // Two arrivals while the first sensor is connected. Equality, not "at least", is asked
            // for: a warning repeated within one plug-in would push the count past PlugIn.
            for (int PlugIn = 1; PlugIn <= 2; ++PlugIn)
            {
                Second.Start();
                ASSERT_TRUE(WaitUntil([&] { return TakenCount() == PlugIn; }, std::chrono::seconds(15)));
                EXPECT_EQ(Second.Stop(), 0);
            }
            EXPECT_EQ(First.Stop(), 0);
            ASSERT_TRUE(m_Reports.WaitFor("disconnected 777"));
            // The second sensor is started before the first returns, so it may well arrive while
            // the number's owner is away. It must still not inherit the number.
            Second.Start();
            First.Start();
            ASSERT_TRUE(m_Reports.WaitFor(Connected(777), 2)); // the first sensor's address again
            ASSERT_TRUE(m_Reports.WaitFor("state 777 80 4", 2));
            // Two warnings from the loop and one for this last arrival.
            EXPECT_TRUE(WaitUntil([&] { return TakenCount() == 3; }, std::chrono::seconds(15)));
            // The whole record: nothing in it stems from the second sensor, which was plugged in
            // three times.
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(777), "state 777 80 4", "disconnected 777",
                                                                   Connected(777), "state 777 80 4"}));
            EXPECT_TRUE(pLog->Has(ZEL::ILogCategorised::Debug, DebugServices::TextForLog(FirstText) + ": OnDeviceAdded",
                                  "DownloadManager"));
            // Looks through the captured lines for raw control characters, which would break a log
            // line in two or shift its columns.
            for (VLogCapture::ILine const& rLine : pLog->Lines())
            {
                EXPECT_EQ(rLine.m_Text.find_first_of("\n\t"), std::string::npos) << rLine.m_Text;
            }
        }

        TEST_P(ImuDownloadManagerTest, ThePollReportsChangesOfConnectedSensorsOnly)
        {
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("DownloadManager");
            // A manager of the test's own, because the poll period is set at construction. The
            // fixture's manager is not connected in this test and so does not compete for the
            // sensors. The shutdown limit is passed with its usual value only to reach the third
            // argument.
            auto const pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1", ImuDownloadManager::s_ShutdownTimeout,
                                                                      std::chrono::milliseconds(50));
            Reports Polled;
            pManager->RegisterSensorConnectionCallback(
                [&Polled](ZEL::IResult, std::uint32_t i_Serial, std::string, std::uint64_t, bool i_bConnected) {
                    Polled.Add((i_bConnected ? "connected " : "disconnected ") + std::to_string(i_Serial));
                });
            pManager->RegisterStateChangeCallback([&Polled](std::uint32_t i_Serial, ImuDeviceState i_State) {
                Polled.Add("state " + std::to_string(i_Serial) + " " + std::to_string(i_State.BatteryLevel()));
            });
            std::string const Control = m_Bus.Directory() + "/ctl61";
            // Creates the file empty before the emulator is given its path; the battery keeps its
            // first value of 80 until the test writes to the file and signals.
            std::ofstream(Control).close();
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "61", "--control", Control});
            VEmulator Gone(m_Bus.Directory(), {"--serial", "62"});
            Sensor.Start();
            Gone.Start();
            pManager->Connect();
            ASSERT_TRUE(Polled.WaitFor("state 61 80"));
            ASSERT_TRUE(Polled.WaitFor("state 62 80"));
            EXPECT_EQ(Gone.Stop(), 0);
            ASSERT_TRUE(Polled.WaitFor("disconnected 62"));
            // Twenty polls of an unchanged sensor and of one that has gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // The temporary stream is closed at the end of this statement, so the text is in the
            // file before the signal asks the emulator to read it.
            std::ofstream(Control) << "battery=55\n";
            Sensor.Signal(SIGUSR1);
            ASSERT_TRUE(Polled.WaitFor("state 61 55"));
            std::vector<std::string> Texts = Polled.Texts();
            // Six: two announcements, two first states, one departure and one changed state.
            ASSERT_EQ(Texts.size(), 6u);
            EXPECT_EQ(Texts.back(), "state 61 55");
            // Sorted because the order between the two sensors' first reports is not fixed. The
            // check that the change came last has to be made before this.
            std::sort(Texts.begin(), Texts.end());
            EXPECT_EQ(Texts, (std::vector<std::string>{"connected 61", "connected 62", "disconnected 62",
                                                        "state 61 55", "state 61 80", "state 62 80"}));
            // The departure and the polls run on one postal service: every poll after it asked 61 alone.
            std::vector<VLogCapture::ILine> const Lines = pLog->Lines();
            auto const Departure = std::find_if(Lines.begin(), Lines.end(), [](VLogCapture::ILine const& i_rLine) {
                return i_rLine.m_Text == "62: Disconnected";
            });
            ASSERT_NE(Departure, Lines.end());
            std::vector<std::string> Polls;
            for (auto Line = Departure; Line != Lines.end(); ++Line)
            {
                // rfind with position 0 can match only at the start of the text, which makes this
                // a prefix test.
                if (Line->m_Text.rfind("Status poll: ", 0) == 0)
                {
                    Polls.push_back(Line->m_Text);
                }
            }
            // Without this the comparison below would compare two empty lists and pass although no
            // poll had run.
            ASSERT_FALSE(Polls.empty());
            // The sensor that has gone still counts among the 2 known, but only the connected one
            // is asked.
            std::string const AskedOne = "Status poll: 1 of 2 sensors asked (those connected)";
            // The expectation is AskedOne repeated as often as there were polls, so their number,
            // which depends on timing, does not matter.
            EXPECT_EQ(Polls, std::vector<std::string>(Polls.size(), AskedOne));
            // Polled is declared after pManager and so is destroyed before it: the callbacks that
            // write to it must have ended by here.
            EXPECT_EQ(pManager->Shutdown(), ZEL::Result::Ok);
            pManager->StopPostalServices();
        }

        TEST_P(ImuDownloadManagerTest, ShutdownClosesTheSensorsForgetsThemAndSilencesTheCallbacks)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "9"});
            Sensor.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 9 80 4"));
            // A weak pointer, since a shared one would keep the device and the link alive and make
            // Shutdown time out.
            std::weak_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(9);
            // Checked before the shutdown as well, so that the 0 further down means a thread that
            // ended and not a name that matched nothing.
            ASSERT_EQ(EventThreads(), 1);
            EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok);
            // It returned once the USB side had let go: the device object, the connection and the link are gone.
            EXPECT_TRUE(pDevice.expired());
            EXPECT_EQ(EventThreads(), 0);
            EXPECT_FALSE(m_pManager->FindDevice(9));
            m_pManager->Connect(); // nothing after shutdown
            // Unplugs and replugs the sensor after the shutdown, the very events that would be
            // reported if anything still listened; the pause gives a stray report time to arrive.
            EXPECT_EQ(Sensor.Stop(), 0);
            Sensor.Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(9), "state 9 80 4"}));
            EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok); // a second call does nothing
        }

        TEST_P(ImuDownloadManagerTest, TheDeviceObjectListsTagsDeletesAndReboots)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "31", "--sessions", "3", "--max-sessions", "40"});
            Sensor.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 31 80 6"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(31);
            ASSERT_TRUE(pDevice);
            // The subscriptions last until the fixture's shutdown, which is after this function's
            // locals are gone, so they write to a member of the fixture. Device is only a short
            // name for it.
            Reports& Device = m_DeviceReports;
            pDevice->SessionListAvailableCallback().Add(
                [&Device](ZEL::IResult i_Result) { Device.Add("list " + std::to_string(i_Result.Value())); });
            pDevice->SessionTagReadCallback().Add([&Device](ZEL::IResult i_Result, ZEL::IKestrixUuid, std::uint32_t i_Serial) {
                Device.Add("tag " + std::to_string(i_Result.Value()) + " " + std::to_string(i_Serial));
            });
            pDevice->DeviceStateChangedCallback().Add([&Device](ImuDeviceState i_State) {
                Device.Add("max " + std::to_string(i_State.MaximumSessionCount()));
            });

            pDevice->ReadSessionList();
            // The state comes after the list, so once it is seen both entries are in the record.
            ASSERT_TRUE(Device.WaitFor("max 40"));
            // List first, then state; the manager then reads the tags itself.
            std::vector<std::string> const Texts = Device.Texts();
            // More entries may follow from the manager's own reading of the tags, so only the
            // first two are compared.
            ASSERT_GE(Texts.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(Texts.begin(), Texts.begin() + 2),
                      (std::vector<std::string>{"list 0", "max 40"}));
            std::vector<ImuDeviceSessionItem> const Items = pDevice->GetDeviceItems();
            ASSERT_EQ(Items.size(), 3u);
            pDevice->ReadSessionTags();
            // One tag for each of the three sessions. The manager reads tags by itself too, so
            // there may be more than three reports, and the test asks only for at least that many.
            ASSERT_TRUE(Device.WaitFor("tag 0 31", 3));
            for (std::size_t Index = 0; Index < Items.size(); ++Index)
            {
                // The recording index counts from 0 and the tag from 1: for the third session,
                // index 2 goes with "Session 3". The serial text pads 31 to six digits,
                // "SN000031".
                RecordingSpec const Spec = pDevice->CreateRecordingSpec(Items[Index].m_SessionInfo.m_SessionId, 31);
                EXPECT_EQ(Spec.m_RecordingIndex, static_cast<std::int32_t>(Index));
                EXPECT_EQ(Spec.m_SerialNumberString, "SN000031");
                EXPECT_EQ(Spec.m_Tag, "Session " + std::to_string(Index + 1));
                EXPECT_GT(Spec.m_RecordCount, 0);
                EXPECT_GT(Spec.m_EndMicrosecs, Spec.m_StartMicrosecs);
            }

            // A promise can be fulfilled once; a second answer to the same request would make
            // set_value throw.
            std::promise<ZEL::IResult> Deleted;
            pDevice->DeleteAll([&Deleted](ZEL::IResult i_Result) { Deleted.set_value(i_Result); });
            EXPECT_EQ(Deleted.get_future().get(), ZEL::Result::Ok);
            // The object's own list is already empty when the answer arrives, without another
            // ReadSessionList.
            EXPECT_TRUE(pDevice->GetDeviceItems().empty());

            std::promise<ZEL::IResult> Rebooted;
            pDevice->Reboot([&Rebooted](ZEL::IResult i_Result) { Rebooted.set_value(i_Result); });
            // The sensor restarts: it leaves the bus, its reply read or not, and comes back.
            std::future<ZEL::IResult> Result = Rebooted.get_future();
            ASSERT_EQ(Result.wait_for(std::chrono::seconds(15)), std::future_status::ready);
            EXPECT_EQ(Result.get(), ZEL::Result::Ok);
            // The departure may come before or after the reply. Both orders pass, because WaitFor
            // also finds reports made before it was called.
            ASSERT_TRUE(m_Reports.WaitFor("disconnected 31"));
            ASSERT_TRUE(m_Reports.WaitFor(Connected(31), 2));
        }

        // Every preview request is answered once, a failure with the session it was asked for and one log line
        // of its reason: an index out of the sensor's list or a sensor not connected at once, and a waiting
        // preview whose session left the sensor's list meanwhile when its turn comes.
        TEST_P(ImuDownloadManagerTest, EveryPreviewIsAnsweredOnceAndEachFailureLoggedWithItsSession)
        {
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("DownloadManager");
            std::string const Control = m_Bus.Directory() + "/ctl41";
            std::ofstream(Control).close();
            // Slow enough that the first preview still runs while the others are asked, however loaded the machine.
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "41", "--sessions", "2", "--seconds", "20", "--throttle",
                                                 "200", "--control", Control});
            Sensor.Start();
            Reports Answers;
            m_pManager->RegisterPreviewCallback([&Answers](ZEL::IResult i_Result, std::uint32_t i_Serial,
                                                           std::string i_Uuid,
                                                           ImuDownloadManager::PreviewSamples i_pSamples) {
                // Puts the result, serial, session and presence of samples in one text, so that
                // the comparison below also shows that no failure carried samples.
                Answers.Add(std::string(i_Result ? "Ok" : i_Result.Description()) + " " + std::to_string(i_Serial) +
                            " " + i_Uuid + (i_pSamples ? " samples" : ""));
            });
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 41 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(41);
            pDevice->ReadSessionList();
            // The list is read asynchronously; the indices used below are valid only once both
            // sessions are there.
            ASSERT_TRUE(WaitUntil([&] { return pDevice->GetDeviceItems().size() == 2; }, std::chrono::seconds(15)));
            std::vector<ImuDeviceSessionItem> const Items = pDevice->GetDeviceItems();
            std::string const First = ZEL::KestrixUuidToString(Items[0].m_SessionInfo.m_SessionId);
            std::string const Second = ZEL::KestrixUuidToString(Items[1].m_SessionInfo.m_SessionId);

            // With two sessions the valid indices are 0 and 1, so 2 is the first beyond the end
            // and -1 lies below the start. The session text need not exist: it has to come back as
            // it was given.
            m_pManager->GetPreview(41, 2, "asked");
            m_pManager->GetPreview(41, -1, "asked");
            m_pManager->GetPreview(77, 0, "elsewhere");
            m_pManager->GetPreview(41, 0, First);  // runs
            m_pManager->GetPreview(41, 1, Second); // waits its turn
            // The waiting request was valid when it was made. Its session has to be looked up
            // again when its turn comes, as index 1 now lies outside a list of one.
            pDevice->SetDeviceItems({Items[0]});   // the second session leaves the sensor's list meanwhile
            std::string const NotFound = ZEL::IResult(ZEL::Result::FileNotFound).Description();
            std::string const NotConnected = ZEL::IResult(ZEL::Result::NotConnected).Description();
            // The answers given at once must be in before the throttle is lifted; otherwise the
            // first preview could finish among them and the order compared below would vary.
            ASSERT_TRUE(Answers.WaitFor(NotConnected + " 77 elsewhere"));
            std::ofstream(Control) << "throttle=0\n";
            Sensor.Signal(SIGUSR1);
            ASSERT_TRUE(Answers.WaitFor(NotFound + " 41 " + Second));
            EXPECT_EQ(Answers.Texts(),
                      (std::vector<std::string>{NotFound + " 41 asked", NotFound + " 41 asked",
                                                NotConnected + " 77 elsewhere", "Ok 41 " + First + " samples",
                                                NotFound + " 41 " + Second}));
            std::vector<std::string> Failures;
            for (VLogCapture::ILine const& rLine : pLog->Lines())
            {
                if (rLine.m_Category == "DownloadManager" &&
                    rLine.m_Text.find("Failed reading preview") != std::string::npos)
                {
                    Failures.push_back(rLine.m_Text);
                }
            }
            // Four lines for five requests: the successful preview leaves none, and the two
            // requests for "asked" are logged separately although their texts are equal.
            EXPECT_EQ(Failures, (std::vector<std::string>{
                                    "41 : Failed reading preview for item asked! " + NotFound,
                                    "41 : Failed reading preview for item asked! " + NotFound,
                                    "77 : Failed reading preview for item elsewhere! " + NotConnected,
                                    "41 : Failed reading preview for item " + Second + "! " + NotFound}));
        }

        // A device object held across Shutdown keeps the link (and with hot-plug its event thread) alive: Shutdown
        // and the final stop each give up at their time limit, say so, and the link ends once it is released.
        TEST(ImuDownloadManagerShutdownTest, AHeldDeviceObjectMakesShutdownTimeOutAndTheStopsStillReturn)
        {
            // Hot-plug is fixed here and the test is not parameterised, because it expects the
            // event thread to outlive the shutdown.
            VTestBus Bus(true);
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("DownloadManager");
            // A short limit, so that running into it twice costs little time; the log texts below
            // quote it.
            auto const pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1", std::chrono::milliseconds(300));
            Reports States;
            pManager->RegisterStateChangeCallback(
                [&States](std::uint32_t i_Serial, ImuDeviceState) { States.Add(std::to_string(i_Serial)); });
            VEmulator Sensor(Bus.Directory(), {"--serial", "12"});
            Sensor.Start();
            pManager->Connect();
            ASSERT_TRUE(States.WaitFor("12"));
            std::shared_ptr<ImuDevice> pHeld = pManager->FindDevice(12);
            ASSERT_TRUE(pHeld);

            EXPECT_EQ(pManager->Shutdown(), ZEL::Result::TimedOut);
            EXPECT_TRUE(pLog->Has(ZEL::ILogCategorised::Error, "Shutdown: the USB side did not close within 300 ms",
                                  "DownloadManager"));
            // Runs on another thread so that the wait below can notice a stop that hangs. The
            // destructor of a future from std::async waits for the thread, so such a stop would
            // still have to end, which the release of the device would bring about.
            auto Stopped = std::async(std::launch::async, [&pManager] { pManager->StopPostalServices(); });
            // Only a guard against a stop without a limit, which would end when the device is released below.
            EXPECT_EQ(Stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            std::string const NotStopped = " did not stop within 300 ms: left to end in the background";
            EXPECT_TRUE(pLog->Has(ZEL::ILogCategorised::Error, "DeviceManagerPostalService" + NotStopped,
                                  "DownloadManager"));
            // Only the device manager's service is held up by the device object; the callback
            // service must stop within the same limit.
            EXPECT_FALSE(pLog->Has(ZEL::ILogCategorised::Error, "CallbackPostalService" + NotStopped,
                                   "DownloadManager"));
            EXPECT_EQ(EventThreads(), 1);

            // The last reference goes here. The event thread has to end from this alone, with no
            // further call to the manager.
            pHeld.reset();
            EXPECT_TRUE(WaitUntil([] { return EventThreads() == 0; }));
        }

        // The second argument gives the instances readable names, ending in /HotPlug and /Scan
        // instead of /0 and /1.
        INSTANTIATE_TEST_SUITE_P(HotPlugAndScan, ImuDownloadManagerTest, ::testing::Values(true, false),
                                 [](::testing::TestParamInfo<bool> const& i_rInfo) {
                                     return i_rInfo.param ? "HotPlug" : "Scan";
                                 });
    }
}
