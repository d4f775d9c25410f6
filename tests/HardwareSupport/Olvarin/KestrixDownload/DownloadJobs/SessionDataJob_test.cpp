// The base of the download jobs on an emulated sensor: the progress of a transfer that holds no record, and a job
// whose start or whose work on the finished transfer throws (no memory, no thread to be had), which must still end
// once, with that failure, so that its sensor's queue moves on.
#include "DownloadJobTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/SessionDataJob.h"

#include <functional>
#include <new>
#include <system_error>

namespace
{
using namespace KestrixDownloadJobTest;

// A session-data job of the tests: transfers the records [first, end) of the session into caches in the directory,
// then ends with what its work on the finished transfer returns (or throws).
class VProbeJob : public KestrixDownload::VSessionDataJob
{
public:
    using TWork = std::function<ZEL::IResult(ZEL::IResult)>;

    VProbeJob(std::shared_ptr<KestrixDownload::IKestrixJobServices> i_pServices, ZEL::IKestrixUuid const& i_rSession,
              TInt32 i_First, boost::filesystem::path i_Directory, TWork i_Work)
        : VSessionDataJob(std::move(i_pServices), ZEL::TKestrixJobId(1), i_rSession), m_First(i_First),
          m_Directory(std::move(i_Directory)), m_Work(std::move(i_Work))
    {
    }

    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override
    {
        StartDataTransfer(i_pSensor, m_First, std::numeric_limits<TInt32>::max(), m_Directory, "probe");
    }

protected:
    ZEL::IResult ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                 ZEL::IResult i_TransferResult) override
    {
        i_rTransfer.RemoveOutputCache();
        return m_Work(i_TransferResult);
    }

private:
    TInt32 const m_First;
    boost::filesystem::path const m_Directory;
    TWork const m_Work;
};

class SessionDataJob : public VEmulatedSensor
{
protected:
    // Runs a probe job from the record to its end; its result, with its summary in m_Summary.
    ZEL::IResult Run(TInt32 i_First, VProbeJob::TWork i_Work)
    {
        m_pServices = std::make_shared<VRecordingServices>();
        auto const pJob = ZEL::MakeShared<VProbeJob>(m_pServices, m_Session.m_SessionId, i_First, m_Output.Path(),
                                                     std::move(i_Work));
        pJob->Start(m_pDevice);
        std::optional<ZEL::IResult> const Result = m_pServices->WaitForEnd();
        EXPECT_TRUE(Result.has_value()) << "the job did not end";
        m_Summary = pJob->Summary();
        return Result.value_or(ZEL::Result::NotSet);
    }

    std::shared_ptr<VRecordingServices> m_pServices;
    std::string m_Summary;
};

TEST_F(SessionDataJob, ATransferOfNoRecordReportsItsProgressWhole)
{
    Plug({"--seconds", "2"});
    ASSERT_GT(m_Session.m_RecordCount, 0);
    // From the record after the last: the sensor answers that none will come.
    EXPECT_EQ(Run(m_Session.m_RecordCount, [](ZEL::IResult i_Result) { return i_Result; }), ZEL::Result::Ok);
    std::vector<float> const Progress = m_pServices->Progress();
    ASSERT_FALSE(Progress.empty());
    for (float const Fraction : Progress)
        EXPECT_EQ(Fraction, 1.0f);
    EXPECT_TRUE(m_Output.FileNames().empty());
}

TEST_F(SessionDataJob, AnExceptionInTheWorkOnTheTransferEndsTheJobOnceWithThatFailure)
{
    Plug({"--seconds", "2"});
    struct ICase
    {
        char const* m_pName;
        std::function<void()> m_Throw;
        ZEL::IResult m_Expected;
    } const Cases[] = {
        {"no memory", [] { throw std::bad_alloc(); }, ZEL::Result::AllocationFailure},
        {"no thread to be had",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         ZEL::Result::FailedWithException},
        {"not a standard exception", [] { throw 42; }, ZEL::Result::FailedWithException},
    };
    for (ICase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pName);
        ZEL::IResult const Result = Run(0, [&rCase](ZEL::IResult i_Result) {
            EXPECT_EQ(i_Result, ZEL::Result::Ok);
            rCase.m_Throw();
            return i_Result;
        });
        EXPECT_EQ(Result, rCase.m_Expected);
        EXPECT_EQ(m_pServices->EndCount(), 1u);
        EXPECT_EQ(m_Summary, "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                                 "\" failed: " + rCase.m_Expected.Description());
        EXPECT_TRUE(m_Output.FileNames().empty());
    }
}

// A job whose start throws.
class VThrowingStart : public KestrixDownload::VKestrixJob
{
public:
    using VKestrixJob::VKestrixJob;
    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice>) override { throw std::bad_alloc(); }
    void Cancel() override {}
};

TEST(KestrixJob, AnExceptionFromItsStartEndsTheJob)
{
    auto const pServices = std::make_shared<VRecordingServices>();
    auto const pJob = ZEL::MakeShared<VThrowingStart>(pServices, ZEL::TKestrixJobId(7));
    pJob->Start(nullptr);
    EXPECT_EQ(pServices->WaitForEnd(), std::optional<ZEL::IResult>(ZEL::Result::AllocationFailure));
    EXPECT_EQ(pServices->EndCount(), 1u);
}
} // namespace
