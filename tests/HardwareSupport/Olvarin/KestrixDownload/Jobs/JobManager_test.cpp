// The job manager on emulated sensors: discovery and the firmware window, one job at a time per sensor with its
// Bluetooth off meanwhile, every job reported once, cancels at every stage, sensors leaving during a job,
// Shutdown, and progress reports collapsed per job.
#include "JobManagerTestSupport.h"

namespace KestrixJobTest
{
namespace
{
using ILogLevel = ZEL::ILogCategorised;

// The level is part of the match, so this finds Info lines of the KestrixDownload category,
// whereas CountLines below ignores the level.
bool HasLine(KestrixUsbTest::VLogCapture const& i_rLog, std::string const& i_rText)
{
    return i_rLog.Has(ILogLevel::Info, i_rText, "KestrixDownload");
}
// Compares the whole text of a line, not a part of it, so the tests can demand that a message was
// logged exactly once. Lines of other categories with the same text are not counted.
std::size_t CountLines(KestrixUsbTest::VLogCapture const& i_rLog, std::string const& i_rText)
{
    std::size_t count = 0;
    // The conditional takes the whole && expression as its condition, so a line adds 1 when both
    // category and text match and 0 otherwise.
    for (auto const& rLine : i_rLog.Lines())
        count += rLine.m_Category == "KestrixDownload" && rLine.m_Text == i_rText ? 1 : 0;
    return count;
}

// Counts the Bluetooth state changes a sensor's device object reports (called under the device's lock: it must
// not call the device).
class VBluetoothChanges
{
public:
    // The callback gets its own copy of the shared pointer instead of this. Nothing here
    // unsubscribes it, so the device may go on calling it after this object is gone, and the
    // counter must still exist then.
    explicit VBluetoothChanges(KestrixUsb::VKestrixUsbDevice& io_rDevice)
    {
        io_rDevice.BluetoothInfoChangedCallback().AddDirect([pCount = m_pCount] { ++*pCount; });
    }
    int Count() const { return *m_pCount; }

private:
    // Shared with the callback, and atomic because the device may report on a thread other than
    // the one that reads Count. The initialiser runs before the constructor body, so the capture
    // there never copies a null pointer.
    std::shared_ptr<std::atomic<int>> const m_pCount = std::make_shared<std::atomic<int>>(0);
};

TEST_F(JobManagerTest, FindsSensorsPluggedBeforeAndAfterItAndFollowsTheirConnections)
{
    // Already known to the USB side when the job manager is made: its added-device notification has gone.
    Emulator(999999);
    MakeDeviceManager();
    ASSERT_TRUE(WaitUntil([&] { return Device(999999) && Device(999999)->Connected(nullptr, nullptr); }));
    MakeJobManager();
    ASSERT_TRUE(WaitUsable(999999));
    // The expected fields derive from the serial number: 999999 gives board number 100000000 +
    // 999999, assembly number 300000000 + 999999, and the hex value 0F423F as the last three bytes
    // of the Bluetooth address. For 1000000 further down those bytes are 0F:42:40.
    EXPECT_TRUE(HasLine(*m_pLog, "Added device: BoardSerialNumber=100999999, BluetoothAddress=F0:00:00:0F:42:3F, "
                                 "AssemblySerialNumber=300999999, Id=SN999999, FirmwareVersion=10.2.3-sim"));
    EXPECT_TRUE(HasLine(*m_pLog, "Device SN999999 connected."));
    EXPECT_TRUE(WaitUntil([&] { return m_ConnectedChanges >= 1; }));

    // Taken before the event that is to change it. Read after the emulator had started, it could
    // already include the new connection, and the later wait for a greater value would then run
    // out.
    int Changes = m_ConnectedChanges;
    // The reference is kept to stop this sensor later, and its state path is passed again when the
    // same serial number returns.
    VEmulator& rLate = Emulator(1000000, {"--state", m_Bus.Directory() + "/late"});
    ASSERT_TRUE(WaitUsable(1000000));
    EXPECT_TRUE(HasLine(*m_pLog, "Added device: BoardSerialNumber=101000000, BluetoothAddress=F0:00:00:0F:42:40, "
                                 "AssemblySerialNumber=301000000, Id=SN1000000, FirmwareVersion=10.2.3-sim"));
    EXPECT_TRUE(WaitUntil([&] { return m_ConnectedChanges > Changes; }));
    // Byte-wise order of the texts, not of the numbers.
    EXPECT_EQ(ConnectedIds(), (std::vector<std::string>{"SN1000000", "SN999999"}));

    Changes = m_ConnectedChanges;
    EXPECT_EQ(rLate.Stop(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ConnectedIds() == std::vector<std::string>{"SN999999"}; }));
    EXPECT_TRUE(WaitUntil([&] { return m_ConnectedChanges > Changes && HasLine(*m_pLog, "Device SN1000000 disconnected."); }));

    // Jobs for a sensor that left and for one never seen are reported with NotFound.
    TJobId const Gone = NextId();
    // Two ways to have no usable sensor: Gone names one the manager has known and lost, Never
    // names one it has not met. Both calls return Ok because the request is accepted, and the
    // failure arrives later as the job's completion.
    TJobId const Never = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(Gone, "SN1000000"); }), ZEL::Result::Ok);
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(Never, "SN000077"); }), ZEL::Result::Ok);
    for (TJobId const Id : {Gone, Never})
    {
        std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Id);
        ASSERT_TRUE(Completion);
        EXPECT_EQ(Completion->m_Result, ZEL::Result::NotFound);
        EXPECT_EQ(Completion->m_Summary, "");
    }

    Changes = m_ConnectedChanges;
    // The same serial number comes back. The manager must recognise it and log "re-connected",
    // which is why the plain "connected" line is still expected once at the end.
    Emulator(1000000, {"--state", m_Bus.Directory() + "/late"});
    ASSERT_TRUE(WaitUsable(1000000));
    EXPECT_TRUE(WaitUntil([&] { return m_ConnectedChanges > Changes && HasLine(*m_pLog, "Device SN1000000 re-connected."); }));
    EXPECT_EQ(CountLines(*m_pLog, "Device SN1000000 connected."), 1u);
}

// A device object whose serial text is empty (as one listed before its identity is set looks) is skipped by a
// discovery pass: no queue is keyed under the empty text, so it is neither listed nor given jobs.
TEST_F(JobManagerTest, ASensorWithoutSerialTextIsSkipped)
{
    // The equals sign passes the empty value inside the one argument. Sensor 8 is the ordinary one
    // that shows discovery went on past the skipped one.
    Emulator(7, {"--serial-text="});
    Emulator(8);
    MakeDeviceManager();
    ASSERT_TRUE(WaitUntil([&] {
        // The size is checked as well because all_of is true for an empty range: without it the
        // wait would end before either sensor had been listed.
        auto const Devices = m_pDevices->Devices();
        return Devices.size() == 2 && std::all_of(Devices.begin(), Devices.end(), [](auto const& rpDevice) {
                   return rpDevice->Connected(nullptr, nullptr);
               });
    }));
    // Both are known before the job manager is made: its first pass sees them together.
    MakeJobManager();
    ASSERT_TRUE(WaitUsable(8));
    EXPECT_EQ(ConnectedIds(), (std::vector<std::string>{"SN000008"}));
    // The skipped sensor has no serial text to search for, so its absence is proved by its board
    // number, 100000000 + 7.
    for (auto const& rLine : m_pLog->Lines())
        EXPECT_EQ(rLine.m_Text.find("BoardSerialNumber=100000007"), std::string::npos) << rLine.m_Text;
    TJobId const Id = NextId();
    // An empty serial text is accepted like an unknown one and ends with NotFound. Had a queue
    // been made under the empty key, this job would have reached sensor 7.
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(Id, ""); }), ZEL::Result::Ok);
    std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Id);
    ASSERT_TRUE(Completion);
    EXPECT_EQ(Completion->m_Result, ZEL::Result::NotFound);
}

// A sensor's serial text is the sensor's own: what it holds reaches the log escaped, never as a line break or a
// terminal's escape introducer of its own.
TEST_F(JobManagerTest, ASensorsSerialTextIsLoggedEscaped)
{
    // If written raw, the line break would make "Info:" look like the start of a separate log
    // line, and the rest is a terminal sequence that clears the screen.
    std::string const Text = "SN\nInfo:\x1b[2J";
    Emulator(9, {"--serial-text", Text});
    MakeManagers();
    ASSERT_TRUE(WaitUntil([&] {
        // ConnectedIds must return the text unchanged, since callers pass it back to name the
        // sensor. Escaping belongs to the log alone.
        auto const ids = ConnectedIds();
        return std::find(ids.begin(), ids.end(), Text) != ids.end();
    }, std::chrono::seconds(20)));
    std::size_t Named = 0;
    for (auto const& rLine : m_pLog->Lines())
    {
        // Checked on lines of any category, so the USB side's messages about this sensor are held
        // to the same rule.
        EXPECT_EQ(rLine.m_Text.find_first_of("\n\x1b"), std::string::npos) << rLine.m_Text;
        // "Info:" consists of plain characters that survive the escaping, so it marks the lines
        // that name this sensor. Counting them keeps the check above from passing merely because
        // the sensor was never logged.
        Named += rLine.m_Category == "KestrixDownload" && rLine.m_Text.find("Info:") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(Named, 2u); // the added device and its connection
}

TEST_F(JobManagerTest, OnlyFirmwareNineToTenIsUsable)
{
    struct ICase
    {
        std::uint32_t m_Serial;
        char const* m_pFirmware;
        bool m_bUsable;
    };
    // The cases sit on both edges of the window: 9.0.0 and 10.255.255 are the accepted ends,
    // 8.255.255 lies just below and 11.0.0 just above. The major number decides.
    std::vector<ICase> const Cases{
        {11, "9.0.0-sim", true}, {12, "10.255.255-sim", true}, {13, "8.255.255-sim", false}, {14, "11.0.0-sim", false}};
    for (ICase const& rCase : Cases)
        Emulator(rCase.m_Serial, {"--firmware", rCase.m_pFirmware, "--sessions", "1", "--seconds", "1"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(11));
    ASSERT_TRUE(WaitUsable(12));
    // The two refused sensors must have connected before the list is compared. Otherwise their
    // absence from ConnectedIds could just mean that they had not arrived yet.
    ASSERT_TRUE(WaitUntil([&] {
        return HasLine(*m_pLog, "Device SN000013 with incompatible firmware 8.255.255 connected.") &&
               HasLine(*m_pLog, "Device SN000014 with incompatible firmware 11.0.0 connected.");
    }));
    EXPECT_EQ(ConnectedIds(), (std::vector<std::string>{"SN000011", "SN000012"}));

    std::vector<TJobId> ids;
    for (ICase const& rCase : Cases)
    {
        // Ids are stored in the order of Cases, so index i pairs a completion with its case below.
        // The lambda reads ids.back() by reference, which works because Queue returns the lambda's
        // result and so has run it before the next push_back.
        ids.push_back(NextId());
        EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(ids.back(), SerialText(rCase.m_Serial)); }),
                  ZEL::Result::Ok);
    }
    for (std::size_t i = 0; i < Cases.size(); ++i)
    {
        std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(ids[i]);
        ASSERT_TRUE(Completion) << Cases[i].m_pFirmware;
        // A sensor with refused firmware is known to the manager, so its job ends with
        // InvalidVersion and not with the NotFound of an unknown sensor.
        EXPECT_EQ(Completion->m_Result, Cases[i].m_bUsable ? ZEL::Result::Ok : ZEL::Result::InvalidVersion)
            << Cases[i].m_pFirmware;
        // rfind with position 0 can match only at the start, so this is a prefix test. A usable
        // sensor must give a summary starting with "uuid: ", and a refused one must not.
        EXPECT_EQ(Completion->m_Summary.rfind("uuid: ", 0) == 0, Cases[i].m_bUsable) << Completion->m_Summary;
    }
}

TEST_F(JobManagerTest, JobsOnOneSensorRunInTurnWithBluetoothOffOnceBetween)
{
    Emulator(12345, {"--sessions", "2", "--seconds", "2"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    auto const pDevice = Device(12345);
    // Counting has to begin with Bluetooth on. If the subscription came while it was still being
    // switched on, that change would be counted too and the expected 2 would become 3.
    ASSERT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    VBluetoothChanges const Changes(*pDevice);

    TJobId const List = NextId();
    TJobId const Tag = NextId();
    // Both jobs are queued in one go so that the list cannot end before the tag is waiting behind
    // it. Queued separately, the sensor could fall idle between them, and Bluetooth would go off
    // and on twice, giving 4 changes.
    EXPECT_EQ(Queue([&] {
                  EXPECT_EQ(m_pJobs->ListSessions(List, SerialText(12345)), ZEL::Result::Ok);
                  return m_pJobs->SessionTag(Tag, SerialText(12345), Sessions[0].m_SessionId);
              }),
              ZEL::Result::Ok);
    ASSERT_TRUE(m_Recorder.WaitCompletion(Tag));
    ASSERT_TRUE(m_Recorder.WaitCompletion(List));
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }));
    // Lets work that is already posted run before counting, so that a surplus change or a second
    // report would show up in the checks that follow.
    Drain();
    // From on to on: off once, on once.
    EXPECT_EQ(Changes.Count(), 2);
    EXPECT_EQ(CountLines(*m_pLog, "Disabling Bluetooth for device SN012345."), 1u);

    // Reported in the order they ran.
    std::vector<ICompletion> const Completions = m_Recorder.Completions();
    ASSERT_EQ(Completions.size(), 2u);
    EXPECT_EQ(Completions[0].m_JobId, List);
    EXPECT_EQ(Completions[1].m_JobId, Tag);
    EXPECT_EQ(Completions[1].m_Summary, "Session 1");
}

TEST_F(JobManagerTest, JobsOnTwoSensorsOverlap)
{
    // The long session and the throttle stretch the transfers so that the two previews have time
    // to overlap. With short ones the first could finish before the second was even queued.
    for (std::uint32_t const Serial : {21u, 22u})
        Emulator(Serial, {"--sessions", "1", "--seconds", "60", "--throttle", "3000"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(21));
    ASSERT_TRUE(WaitUsable(22));
    std::vector<ZEL::IKestrixSessionInfo> const First = StoredSessions(21);
    std::vector<ZEL::IKestrixSessionInfo> const Second = StoredSessions(22);

    TJobId const A = NextId();
    TJobId const B = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugPreviewSession(A, SerialText(21), First[0].m_SessionId); }),
              ZEL::Result::Ok);
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugPreviewSession(B, SerialText(22), Second[0].m_SessionId); }),
              ZEL::Result::Ok);
    std::optional<ICompletion> const EndA = m_Recorder.WaitCompletion(A);
    std::optional<ICompletion> const EndB = m_Recorder.WaitCompletion(B);
    ASSERT_TRUE(EndA && EndB);
    EXPECT_EQ(EndA->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(EndB->m_Result, ZEL::Result::Ok);
    // Each job made progress before the other ended.
    std::vector<std::pair<char, TJobId>> const Events = m_Recorder.Events();
    // Events holds progress ('p') and completion ('c') records in order of arrival. The loop
    // searches only the part before the first completion: "pA pB cA cB" passes, while "pA cA pB
    // cB" fails for B, as jobs run one after another would.
    auto const FirstEnd = std::find_if(Events.begin(), Events.end(), [](auto const& rEvent) { return rEvent.first == 'c'; });
    for (TJobId const Id : {A, B})
        EXPECT_NE(std::find(Events.begin(), FirstEnd, std::pair<char, TJobId>('p', Id)), FirstEnd) << Id.Get();
}

TEST_F(JobManagerTest, CancelledJobsAreReportedOnceAtEveryStage)
{
    Emulator(12345, {"--sessions", "1", "--seconds", "600", "--throttle", "3000"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    auto const pDevice = Device(12345);
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    ZEL::IKestrixUuid const Session = Sessions[0].m_SessionId;

    // A running preview, a pending tag cancelled while waiting, and a pending tag that runs once the preview,
    // cancelled, has ended through its transfer.
    TJobId const Preview = NextId();
    TJobId const Dropped = NextId();
    TJobId const Kept = NextId();
    EXPECT_EQ(Queue([&] {
                  EXPECT_EQ(m_pJobs->DebugPreviewSession(Preview, SerialText(12345), Session), ZEL::Result::Ok);
                  EXPECT_EQ(m_pJobs->SessionTag(Dropped, SerialText(12345), Session), ZEL::Result::Ok);
                  return m_pJobs->SessionTag(Kept, SerialText(12345), Session);
              }),
              ZEL::Result::Ok);
    // Progress shows that the preview is really running, so the other two jobs are certain to be
    // waiting when the cancel comes.
    ASSERT_TRUE(WaitUntil([&] { return !m_Recorder.EveryProgress(Preview).empty(); }));
    EXPECT_EQ(Queue([&] { return m_pJobs->CancelJob(Dropped); }), ZEL::Result::Ok);
    std::optional<ICompletion> const DroppedEnd = m_Recorder.WaitCompletion(Dropped);
    ASSERT_TRUE(DroppedEnd);
    EXPECT_EQ(DroppedEnd->m_Result, ZEL::Result::Canceled);
    EXPECT_EQ(DroppedEnd->m_Summary, "");
    // Once reported, an id is no longer live. A second cancel finds nothing and cannot cause a
    // second report.
    EXPECT_EQ(m_pJobs->CancelJob(Dropped), ZEL::Result::NotFound);

    // Cancelling the running job must not take the queue with it: Kept was waiting behind the
    // preview and now has to run to a normal end.
    EXPECT_EQ(Queue([&] { return m_pJobs->CancelJob(Preview); }), ZEL::Result::Ok);
    std::optional<ICompletion> const PreviewEnd = m_Recorder.WaitCompletion(Preview);
    std::optional<ICompletion> const KeptEnd = m_Recorder.WaitCompletion(Kept);
    ASSERT_TRUE(PreviewEnd && KeptEnd);
    EXPECT_EQ(PreviewEnd->m_Result, ZEL::Result::Canceled);
    EXPECT_EQ(KeptEnd->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(KeptEnd->m_Summary, "Session 1");
    EXPECT_TRUE(m_Recorder.EveryProgress(Dropped).empty());
    EXPECT_EQ(m_pJobs->CancelJob(TJobId(9999)), ZEL::Result::NotFound);

    // A pending job cancelled while the running one ends before the posted end runs: reported once, with
    // Canceled, and the queue stays idle with Bluetooth back on.
    TJobId const Running = NextId();
    TJobId const Waiting = NextId();
    EXPECT_EQ(Queue([&] {
                  EXPECT_EQ(m_pJobs->DebugPreviewSession(Running, SerialText(12345), Session), ZEL::Result::Ok);
                  return m_pJobs->ListSessions(Waiting, SerialText(12345));
              }),
              ZEL::Result::Ok);
    ASSERT_TRUE(WaitUntil([&] { return !m_Recorder.EveryProgress(Running).empty(); }));
    // The wait for Bluetooth inside the block proves that the running job has ended only if it was
    // seen off first. Without this line that wait could succeed on the state from before the job.
    ASSERT_TRUE(WaitUntil([&] { return !pDevice->BluetoothInfo().m_Enabled; }));
    {
        // Occupies the manager's postal service for this block. The transfer can still end on the
        // link's thread, but the step it posts stays queued, which opens the gap this case is
        // about.
        VPostalHold Hold(*m_pJobPostal);
        // The waiting job goes first, so the running one ends with nothing behind it. When the
        // posted end finally runs, it must neither start Waiting nor report it again.
        EXPECT_EQ(m_pJobs->CancelJob(Waiting), ZEL::Result::Ok);
        EXPECT_EQ(m_pJobs->CancelJob(Running), ZEL::Result::Ok);
        // The running job's end switches Bluetooth on again, on the link's thread.
        EXPECT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }));
    }
    std::optional<ICompletion> const WaitingEnd = m_Recorder.WaitCompletion(Waiting);
    ASSERT_TRUE(WaitingEnd);
    EXPECT_EQ(WaitingEnd->m_Result, ZEL::Result::Canceled);
    EXPECT_EQ(WaitingEnd->m_Summary, "");
    ASSERT_TRUE(m_Recorder.WaitCompletion(Running));
    // After the posted end has run, Bluetooth must still be on: a start of the cancelled job would
    // have switched it off again.
    Drain();
    EXPECT_TRUE(pDevice->BluetoothInfo().m_Enabled);
    EXPECT_TRUE(m_Recorder.EveryProgress(Waiting).empty());
}

TEST_F(JobManagerTest, ARunningListIsCancelledThroughItsTransfer)
{
    // 64 session entries streamed at 300 bytes per second take many seconds: the cancel comes before the last.
    Emulator(12345, {"--sessions", "64", "--seconds", "1", "--throttle", "300"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    TJobId const List = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(List, SerialText(12345)); }), ZEL::Result::Ok);
    ASSERT_TRUE(WaitUntil([&] { return !m_Recorder.EveryProgress(List).empty(); }));
    EXPECT_EQ(Queue([&] { return m_pJobs->CancelJob(List); }), ZEL::Result::Ok);
    std::optional<ICompletion> const End = m_Recorder.WaitCompletion(List);
    ASSERT_TRUE(End);
    EXPECT_EQ(End->m_Result, ZEL::Result::Canceled);
    // A job cancelled while running ends through its transfer, so the summary carries the
    // transfer's failure text. A job cancelled while still waiting in the queue has an empty
    // summary.
    EXPECT_EQ(End->m_Summary, std::string("Transfer failed: ") + ZEL::Result::Canceled.Description());
    // The last report stays under 1.0, which shows that the cancel cut the transfer short. The
    // wait for progress above guarantees that there is a last element.
    EXPECT_LT(m_Recorder.EveryProgress(List).back(), 1.0f);
    EXPECT_EQ(m_pJobs->CancelJob(List), ZEL::Result::NotFound);
}

TEST_F(JobManagerTest, ACancelBeforeTheSensorOperationStartsNothing)
{
    for (std::uint32_t const Serial : {31u, 32u, 33u})
        Emulator(Serial, {"--sessions", "2", "--seconds", "2"});
    MakeManagers();
    for (std::uint32_t const Serial : {31u, 32u, 33u})
        ASSERT_TRUE(WaitUsable(Serial));
    // A made-up id is enough here, because the preview is to be cancelled before the sensor is
    // asked for any session. The braces set the remaining bytes to zero.
    ZEL::IKestrixUuid Session{};
    Session[0] = 0x42;

    TJobId const List = NextId();
    TJobId const Preview = NextId();
    TJobId const Delete = NextId();
    {
        // Each job is current on its sensor, its start still waiting behind the test's job.
        VPostalHold Hold(*m_pJobPostal);
        // One kind of job per sensor, so that all three are current at once. On a single sensor
        // the later two would merely be waiting, and the cancel would take the path for pending
        // jobs instead.
        EXPECT_EQ(m_pJobs->ListSessions(List, SerialText(31)), ZEL::Result::Ok);
        EXPECT_EQ(m_pJobs->DebugPreviewSession(Preview, SerialText(32), Session), ZEL::Result::Ok);
        EXPECT_EQ(m_pJobs->DeleteAllSessions(Delete, SerialText(33)), ZEL::Result::Ok);
        for (TJobId const Id : {List, Preview, Delete})
            EXPECT_EQ(m_pJobs->CancelJob(Id), ZEL::Result::Ok);
    }
    for (TJobId const Id : {List, Preview, Delete})
    {
        std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Id);
        ASSERT_TRUE(Completion);
        EXPECT_EQ(Completion->m_Result, ZEL::Result::Canceled) << Id.Get();
    }
    EXPECT_EQ(m_Recorder.WaitCompletion(List)->m_Summary,
              std::string("Transfer failed: ") + ZEL::Result::Canceled.Description());
    // No transfer was started on the first sensor (the next is its first), and nothing was deleted.
    auto const pList = KestrixUsb::VTransferSessionListHandler::StartTransfer(*Device(31), nullptr, nullptr);
    // Transfer ids count up from 1 on a sensor, so getting 1 now proves that the cancelled list
    // never began a transfer. An aborted one would have used up that number.
    EXPECT_EQ(pList->TransferId(), KestrixUsb::TTransferId(1));
    ZEL::IResult result = ZEL::Result::NotSet;
    // Waits for the probe transfer to end before the test goes on. The outcome stored in result is
    // not examined.
    EXPECT_TRUE(pList->Complete(result, 30000));
    // Sensor 33 was started with two sessions, so finding two shows that the cancelled delete
    // never reached it.
    EXPECT_EQ(StoredSessions(33).size(), 2u);
}

TEST_F(JobManagerTest, LiveAndInvalidIdsAreRefused)
{
    Emulator(12345, {"--sessions", "1", "--seconds", "2", "--tag", "first"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    TJobId const Id = NextId();
    {
        // Keeps the first job from starting, so its id is certain to be live during the calls that
        // follow. Without the hold it might finish early and the id would be accepted again.
        VPostalHold Hold(*m_pJobPostal);
        EXPECT_EQ(m_pJobs->SessionTag(Id, SerialText(12345), Sessions[0].m_SessionId), ZEL::Result::Ok);
        EXPECT_EQ(m_pJobs->ListSessions(Id, SerialText(12345)), ZEL::Result::AlreadyPresent);
        // The id is checked before the sensor is looked up: even for an unknown sensor the answer
        // is a refusal by return value, not an accepted job that ends with NotFound.
        EXPECT_EQ(m_pJobs->ListSessions(Id, "SN000077"), ZEL::Result::AlreadyPresent);
        EXPECT_EQ(m_pJobs->ListSessions(TJobId(0), SerialText(12345)), ZEL::Result::InvalidId);
        EXPECT_EQ(m_pJobs->ListSessions(TJobId(0), "SN000077"), ZEL::Result::InvalidId);
    }
    std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Id);
    ASSERT_TRUE(Completion);
    EXPECT_EQ(Completion->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(Completion->m_Summary, "first");
    Drain();
    // Five calls, one completion: the four refused ones must not be reported at all, and a report
    // under the shared id would be mistaken for the end of the first job.
    EXPECT_EQ(m_Recorder.Completions().size(), 1u);
    // The queue is free again.
    TJobId const Next = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(Next, SerialText(12345)); }), ZEL::Result::Ok);
    EXPECT_EQ(m_Recorder.WaitCompletion(Next)->m_Result, ZEL::Result::Ok);
}

TEST_F(JobManagerTest, SubscribersMayQueueAndCancelFromTheirCallbacks)
{
    Emulator(12345, {"--sessions", "1", "--seconds", "2"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    TJobId const First = NextId();
    TJobId const Second = NextId();
    TJobId const Third = NextId();
    // The callbacks run on other threads, so they leave their return codes here for the test to
    // compare. The value -1 stays until the callback has run.
    std::atomic<int> SecondQueued{-1};
    std::atomic<int> SecondCancelled{-1};
    std::atomic<int> ThirdQueued{-1};
    // On the manager's postal service: queue the tag and cancel it before its start runs.
    m_pJobs->JobCompleteCallback().Add([&](TJobId i_Id, ZEL::IResult, std::string const&) {
        if (i_Id != First)
            return;
        SecondQueued = int(m_pJobs->SessionTag(Second, SerialText(12345), Sessions[0].m_SessionId).Value());
        SecondCancelled = int(m_pJobs->CancelJob(Second).Value());
    });
    // On the thread that ends the job.
    m_pJobs->JobCompleteCallback().AddDirect([&](TJobId i_Id, ZEL::IResult, std::string const&) {
        if (i_Id == Second)
            ThirdQueued = int(m_pJobs->ListSessions(Third, SerialText(12345)).Value());
    });
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(First, SerialText(12345)); }), ZEL::Result::Ok);
    std::optional<ICompletion> const SecondEnd = m_Recorder.WaitCompletion(Second);
    ASSERT_TRUE(SecondEnd);
    EXPECT_EQ(SecondQueued, int(ZEL::Result::Ok.Value()));
    EXPECT_EQ(SecondCancelled, int(ZEL::Result::Ok.Value()));
    EXPECT_EQ(SecondEnd->m_Result, ZEL::Result::Canceled);
    EXPECT_EQ(SecondEnd->m_Summary, "");
    std::optional<ICompletion> const ThirdEnd = m_Recorder.WaitCompletion(Third);
    ASSERT_TRUE(ThirdEnd);
    EXPECT_EQ(ThirdQueued, int(ZEL::Result::Ok.Value()));
    EXPECT_EQ(ThirdEnd->m_Result, ZEL::Result::Ok);
}

TEST_F(JobManagerTest, ASensorLeavingEndsItsJobAndTheQueueGoesOn)
{
    // Two ways of leaving: sensor 41 goes by itself through --vanish-after, while 42 is stopped by
    // the test during its preview. Both have one job running and one waiting at that time.
    Emulator(41, {"--sessions", "1", "--seconds", "600", "--throttle", "3000", "--vanish-after", "3"});
    VEmulator& rStopped = Emulator(42, {"--sessions", "1", "--seconds", "600", "--throttle", "3000"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(41));
    ASSERT_TRUE(WaitUsable(42));
    std::vector<ZEL::IKestrixSessionInfo> const Vanishing = StoredSessions(41);
    std::vector<ZEL::IKestrixSessionInfo> const Stopping = StoredSessions(42);

    TJobId const VanishPreview = NextId();
    TJobId const VanishNext = NextId();
    TJobId const StopPreview = NextId();
    TJobId const StopNext = NextId();
    EXPECT_EQ(Queue([&] {
                  EXPECT_EQ(m_pJobs->DebugPreviewSession(VanishPreview, SerialText(41), Vanishing[0].m_SessionId),
                            ZEL::Result::Ok);
                  EXPECT_EQ(m_pJobs->ListSessions(VanishNext, SerialText(41)), ZEL::Result::Ok);
                  EXPECT_EQ(m_pJobs->DebugPreviewSession(StopPreview, SerialText(42), Stopping[0].m_SessionId),
                            ZEL::Result::Ok);
                  return m_pJobs->ListSessions(StopNext, SerialText(42));
              }),
              ZEL::Result::Ok);
    ASSERT_TRUE(WaitUntil([&] { return !m_Recorder.EveryProgress(StopPreview).empty(); }));
    EXPECT_EQ(rStopped.Stop(), 0);
    for (TJobId const Id : {VanishPreview, VanishNext, StopPreview, StopNext})
    {
        std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Id);
        ASSERT_TRUE(Completion) << Id.Get();
        // A result is false when it is a failure. Which code a job gets depends on how the loss of
        // the sensor was noticed, so only the failure is required.
        EXPECT_FALSE(Completion->m_Result) << Id.Get();
    }
    // VanishNext was waiting when the sensor left. The transfer text in its summary shows that the
    // queue did go on to it and that it failed by trying, instead of being dropped.
    EXPECT_EQ(m_Recorder.WaitCompletion(VanishNext)->m_Summary.rfind("Transfer failed: ", 0), 0u);
}

TEST_F(JobManagerTest, ShutdownReportsNothingMoreAndLetsEverythingGo)
{
    // Bluetooth starts off here, which separates switching it on after a job from restoring its
    // earlier state: the manager does the former.
    Emulator(12345, {"--sessions", "1", "--seconds", "600", "--throttle", "3000", "--bluetooth", "0"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    auto const pDevice = Device(12345);
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    ASSERT_FALSE(pDevice->BluetoothInfo().m_Enabled);

    TJobId const Running = NextId();
    TJobId const Pending = NextId();
    EXPECT_EQ(Queue([&] {
                  EXPECT_EQ(m_pJobs->DebugPreviewSession(Running, SerialText(12345), Sessions[0].m_SessionId),
                            ZEL::Result::Ok);
                  return m_pJobs->ListSessions(Pending, SerialText(12345));
              }),
              ZEL::Result::Ok);
    ASSERT_TRUE(WaitUntil([&] { return !m_Recorder.EveryProgress(Running).empty(); }));
    m_pJobs->Shutdown();
    // The second call must be harmless, since a caller may shut down explicitly and again on its
    // way out.
    m_pJobs->Shutdown();
    // After Shutdown new jobs are refused by the return value, and the pending one has been
    // dropped, so cancelling it finds nothing.
    EXPECT_EQ(m_pJobs->ListSessions(NextId(), SerialText(12345)), ZEL::Result::Finished);
    EXPECT_EQ(m_pJobs->CancelJob(Pending), ZEL::Result::NotFound);
    EXPECT_TRUE(ConnectedIds().empty());
    // Bluetooth is on again on the sensor whose queue had a job, even though it was off before.
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }));

    // The running job holds the manager until its transfer has ended; then both are gone.
    std::weak_ptr<KestrixDownload::VKestrixJobManager> const pWeak = m_pJobs;
    // Gives up the test's own reference. What remains is held by the running job, so the weak
    // pointer expires once the transfer lets go. A reference cycle would keep it alive until the
    // wait runs out.
    m_pJobs.reset();
    EXPECT_TRUE(WaitUntil([&] { return pWeak.expired(); }, std::chrono::seconds(30)));
    Drain();
    // Neither the dropped job nor the running one may be reported, even though the latter's
    // transfer ended after Shutdown.
    EXPECT_TRUE(m_Recorder.Completions().empty());
}

TEST_F(JobManagerTest, BluetoothIsSwitchedOnForASensorBackWithItStillOff)
{
    std::string const State = m_Bus.Directory() + "/back";
    VEmulator& rFirst =
        Emulator(12345, {"--state", State, "--sessions", "1", "--seconds", "600", "--throttle", "3000", "--vanish-after", "3"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    auto const pDevice = Device(12345);
    ASSERT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);

    TJobId const Preview = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugPreviewSession(Preview, SerialText(12345), Sessions[0].m_SessionId); }),
              ZEL::Result::Ok);
    std::optional<ICompletion> const Completion = m_Recorder.WaitCompletion(Preview);
    ASSERT_TRUE(Completion);
    EXPECT_FALSE(Completion->m_Result);
    // The first emulator has to be gone before another starts with the same serial number and
    // state path.
    EXPECT_EQ(rFirst.WaitExit(), 0);
    // The sensor left in the middle of the job, so nothing could switch Bluetooth on again, and
    // the device object still shows the last state it knew.
    EXPECT_FALSE(pDevice->BluetoothInfo().m_Enabled);

    // Back with Bluetooth still off, as the job left it: the manager switches it on.
    Emulator(12345, {"--state", State, "--sessions", "1", "--seconds", "30", "--bluetooth", "0"});
    ASSERT_TRUE(WaitUsable(12345));
    // pDevice was obtained before the sensor left and now shows the change, so the returning
    // sensor is served by the same device object.
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BluetoothInfo().m_Enabled; }, std::chrono::seconds(20)));
}

TEST_F(JobManagerTest, PlainProgressSubscribersGetEachJobsLastReportOfABurst)
{
    // No sensor is needed: SetJobProgress passes reports on for ids that belong to no queued job,
    // so the collapsing can be tested on its own.
    MakeManagers();
    {
        // While the postal service is held, the reports pile up. Job 1 goes from 0.25 to 0.75 and
        // job 2 from 0.5 to 1.0, with reports of other jobs in between, so collapsing must go by
        // job id and not by neighbouring reports.
        VPostalHold Hold(*m_pJobPostal);
        m_pJobs->SetJobProgress(TJobId(1), 0.25f);
        m_pJobs->SetJobProgress(TJobId(2), 0.5f);
        m_pJobs->SetJobProgress(TJobId(1), 0.75f);
        m_pJobs->SetJobProgress(TJobId(3), 0.125f);
        m_pJobs->SetJobProgress(TJobId(2), 1.0f);
    }
    Drain();
    EXPECT_EQ(m_Recorder.Progress(TJobId(1)), std::vector<float>{0.75f});
    EXPECT_EQ(m_Recorder.Progress(TJobId(2)), std::vector<float>{1.0f});
    EXPECT_EQ(m_Recorder.Progress(TJobId(3)), std::vector<float>{0.125f});
    // Collapsing applies to plain subscribers, which are served through the postal service. The
    // record of every report still has both values, in order.
    EXPECT_EQ(m_Recorder.EveryProgress(TJobId(1)), (std::vector<float>{0.25f, 0.75f}));
    // A later report is delivered again.
    m_pJobs->SetJobProgress(TJobId(1), 1.0f);
    Drain();
    EXPECT_EQ(m_Recorder.Progress(TJobId(1)), (std::vector<float>{0.75f, 1.0f}));
}
} // namespace
} // namespace KestrixJobTest
