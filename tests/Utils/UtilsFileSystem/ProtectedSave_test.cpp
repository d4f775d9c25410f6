#include "Utils/UtilsFileSystem/ProtectedSave.h"
#include "Utils/UtilsFileSystem/ProtectedSaveSteps.h"

#include "Core/TypesInterface/ZELResultCombiner.h"

#include "TempDirectory.h"
#include "TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::WriteText;
using UtilsFileSystemTest::ReadText;
namespace fs = boost::filesystem;

namespace
{
// A save that writes its text, or writes half of it and fails.
TFileFunction Saver(std::string i_Text, bool i_bFail = false)
{
    return [i_Text, i_bFail](fs::path const& i_rPath)
    {
        WriteText(i_rPath, i_bFail ? i_Text.substr(0, i_Text.size() / 2) : i_Text);
        return i_bFail ? ZEL::IResult(ZEL::Result::Failed) : ZEL::IResult(ZEL::Result::Ok);
    };
}

// Installed for its lifetime: records each step of saves and loads as "<step> <file names>" ("directory" for
// the directory), and can make one step fail or kill the process before a step.
class VTestSteps : public VProtectedSaveSteps
{
public:
    VTestSteps() : m_pPrevious(SetProtectedSaveSteps(this)) {}
    ~VTestSteps() override { SetProtectedSaveSteps(m_pPrevious); }
    VTestSteps(VTestSteps const&) = delete;
    VTestSteps& operator=(VTestSteps const&) = delete;

    int Sync(fs::path const& i_rPath, bool i_bDirectory) override
    {
        if (Step("sync " + (i_bDirectory ? std::string("directory") : i_rPath.filename().string())))
            return EIO;
        return VProtectedSaveSteps::Sync(i_rPath, i_bDirectory);
    }
    void Rename(fs::path const& i_rFrom, fs::path const& i_rTo, boost::system::error_code& o_rError) override
    {
        if (Step("rename " + i_rFrom.filename().string() + " " + i_rTo.filename().string()))
            o_rError = boost::system::error_code(EIO, boost::system::system_category());
        else
            VProtectedSaveSteps::Rename(i_rFrom, i_rTo, o_rError);
    }
    void Remove(fs::path const& i_rPath, boost::system::error_code& o_rError) override
    {
        if (Step("remove " + i_rPath.filename().string()))
            o_rError = boost::system::error_code(EIO, boost::system::system_category());
        else
            VProtectedSaveSteps::Remove(i_rPath, o_rError);
    }

    std::vector<std::string> m_Calls;
    std::string m_Fail;     // the step that fails
    int m_KillBefore = -1;  // the index of the step before which the process is killed

private:
    // Whether the step fails.
    bool Step(std::string const& i_rCall)
    {
        if (static_cast<int>(m_Calls.size()) == m_KillBefore)
            std::raise(SIGKILL);
        m_Calls.push_back(i_rCall);
        return i_rCall == m_Fail;
    }

    VProtectedSaveSteps* const m_pPrevious;
};

bool HasLine(std::vector<std::string> const& i_rLines, std::string const& i_rStart)
{
    return std::any_of(i_rLines.begin(), i_rLines.end(),
                       [&](std::string const& rLine) { return rLine.rfind(i_rStart, 0) == 0; });
}

class ProtectedSaveTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Temp.IsValid()); }

    // "main", "new", "old", "tmp": the files present now.
    std::vector<std::string> Present() const
    {
        std::vector<std::string> Names;
        for (auto const& [pName, Path] : {std::pair{"main", m_Path}, std::pair{"new", m_New}, std::pair{"old", m_Old},
                                          std::pair{"tmp", m_Temporary}})
        {
            if (fs::exists(Path))
                Names.emplace_back(pName);
        }
        return Names;
    }
    // Loads through ProtectedLoad: the text, or "<missing>" when the load found no main file.
    std::string Load()
    {
        std::string Text;
        ZEL::IResult const Result = ProtectedLoad(
            [&Text](fs::path const& i_rPath)
            {
                if (!fs::exists(i_rPath))
                    return ZEL::IResult(ZEL::Result::FileNotFound);
                Text = ReadText(i_rPath);
                return ZEL::IResult(ZEL::Result::Ok);
            },
            m_Path);
        return Result ? Text : "<missing>";
    }

    VTempDirectory m_Temp;
    fs::path const m_Path = m_Temp / "data.dat";
    fs::path const m_New = m_Temp / "data.dat.new";
    fs::path const m_Old = m_Temp / "data.dat.old";
    fs::path const m_Temporary = m_Temp / "data.dat.new.tmp";
};
} // namespace

TEST(ResultCombiner, FirstFailureWinsElseFirstSuccessOtherThanOk)
{
    using namespace ZEL::Result;
    struct VCase
    {
        std::vector<ZEL::IResult> m_Results;
        ZEL::IResult m_Expected;
    };
    VCase const Cases[] = {
        {{}, Ok},
        {{Ok, OkButPartial, Failed}, Failed},
        {{Failed, Ok, OkButPartial}, Failed},
        {{OkButPartial, Failed, Ok}, Failed},
        {{Ok, OkButNoEffect}, OkButNoEffect},
        {{OkButNoEffect, OkButPartial}, OkButNoEffect},
        {{NotFound, Failed}, NotFound},
    };
    for (VCase const& rCase : Cases)
    {
        ZEL::IResultCombiner Combiner;
        for (ZEL::IResult Result : rCase.m_Results)
            Combiner += Result;
        EXPECT_EQ(Combiner.Result(), rCase.m_Expected) << rCase.m_Expected.Description();
        auto const Failures = std::count_if(rCase.m_Results.begin(), rCase.m_Results.end(),
                                            [](ZEL::IResult r) { return !r; });
        EXPECT_EQ(Combiner.FailureCount(), static_cast<TUInt64>(Failures));
        EXPECT_EQ(Combiner.SuccessCount(), rCase.m_Results.size() - Combiner.FailureCount());
    }
}

TEST_F(ProtectedSaveTest, DerivedPathsAppendToTheLastComponent)
{
    EXPECT_EQ(MakeIntermediatePath("/a/b.dat"), fs::path("/a/b.dat.new"));
    EXPECT_EQ(MakeBackupPath("b"), fs::path("b.old"));
}

TEST_F(ProtectedSaveTest, AFirstSaveLeavesOnlyTheNewFileAndRemovesStaleLeftovers)
{
    WriteText(m_New, "stale new");
    WriteText(m_Old, "stale old");
    std::vector<fs::path> Seen;
    EXPECT_EQ(ProtectedSave(
                  [&Seen](fs::path const& i_rPath)
                  {
                      Seen.push_back(i_rPath);
                      return Saver("first")(i_rPath);
                  },
                  m_Path),
              ZEL::Result::Ok);
    EXPECT_EQ(Seen, std::vector<fs::path>{m_Temporary}); // never written in place
    EXPECT_EQ(Present(), std::vector<std::string>{"main"});
    EXPECT_EQ(ReadText(m_Path), "first");
}

TEST_F(ProtectedSaveTest, ASaveOverAnExistingFileLeavesOnlyTheNewFile)
{
    WriteText(m_Path, "old contents");
    EXPECT_EQ(ProtectedSave(Saver("new contents"), m_Path), ZEL::Result::Ok);
    EXPECT_EQ(Present(), std::vector<std::string>{"main"});
    EXPECT_EQ(ReadText(m_Path), "new contents");
}

TEST_F(ProtectedSaveTest, AFailedSaveRemovesItsPartialOutputAndKeepsTheMainFile)
{
    // Over an existing file and as a first save: the partial output never reaches the main path.
    EXPECT_EQ(ProtectedSave(Saver("never complete", true), m_Path), ZEL::Result::Failed);
    EXPECT_TRUE(Present().empty());
    EXPECT_EQ(Load(), "<missing>");

    WriteText(m_Path, "kept");
    EXPECT_EQ(ProtectedSave([](fs::path const&) { return ZEL::IResult(ZEL::Result::DiskFull); }, m_Path),
              ZEL::Result::DiskFull);
    EXPECT_EQ(Present(), std::vector<std::string>{"main"});
    EXPECT_EQ(ReadText(m_Path), "kept");
}

TEST_F(ProtectedSaveTest, AFailedMoveIsAFailureAndTheNextLoadKeepsTheGoodFile)
{
    WriteText(m_Path, "good");
    fs::create_directories(m_Old / "blocker"); // the main file cannot be moved onto a non-empty directory
    VLogRecorder Log;
    EXPECT_EQ(ProtectedSave(Saver("newer"), m_Path), ZEL::Result::Failed);
    EXPECT_TRUE(HasLine(Log.Lines(), "2:System -> Protected save: existing file [\"" + m_Path.string() +
                                         "\"] could not be moved to [\"" + m_Old.string() + "\"]: "));
    EXPECT_EQ(ReadText(m_Path), "good");
    EXPECT_EQ(Load(), "good");
    EXPECT_TRUE(HasLine(Log.Lines(), "3:System -> Protected save: file [" + m_Old.string() + "] couldn't be removed: "));
}

// Every state an interrupted save can leave, made by hand, and what a load makes of it.
TEST_F(ProtectedSaveTest, LoadRecoversEveryInterruptedState)
{
    struct VCase
    {
        char const* m_pMain;
        char const* m_pNew;
        char const* m_pOld;
        std::string m_Loaded;
        std::vector<std::string> m_Left;
        std::string m_Warning; // the start of the warning logged, or empty
    };
    std::string const Interrupted = "Interrupted save detected for [\"" + m_Path.string() + "\"], ";
    std::string const Ignored = Interrupted + "ignoring the new data [\"" + m_New.string() +
                                "\"] of the save that did not finish";
    VCase const Cases[] = {
        {"M", nullptr, nullptr, "M", {"main"}, ""},
        // Stopped before the main file was moved aside: the new data is not used and is left for the next save
        // to replace.
        {nullptr, "N", nullptr, "<missing>", {"new"}, Ignored},
        {"M", "N", nullptr, "M", {"main", "new"}, Ignored},
        // Stopped between the two moves: the new data is complete.
        {nullptr, "N", "O", "N", {"main"}, Interrupted + "attempting to complete"},
        {"M", nullptr, "O", "M", {"main"}, ""},
        {nullptr, nullptr, "O", "O", {"main"}, "File ["},
        // A stale backup and a save stopped before the main file was moved aside: the main file is the good one.
        {"M", "N", "O", "M", {"main", "new"}, Ignored},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(std::string(rCase.m_pMain ? "main " : "") + (rCase.m_pNew ? "new " : "") +
                     (rCase.m_pOld ? "old" : ""));
        for (fs::path const& rPath : {m_Path, m_New, m_Old})
            fs::remove(rPath);
        for (auto const& [pText, Path] : {std::pair{rCase.m_pMain, m_Path}, std::pair{rCase.m_pNew, m_New},
                                          std::pair{rCase.m_pOld, m_Old}})
        {
            if (pText != nullptr)
                WriteText(Path, pText);
        }
        VLogRecorder Log;
        EXPECT_EQ(Load(), rCase.m_Loaded);
        EXPECT_EQ(Present(), rCase.m_Left);
        std::vector<std::string> const Lines = Log.Lines();
        if (!rCase.m_Warning.empty())
            EXPECT_TRUE(HasLine(Lines, "3:System -> " + rCase.m_Warning)) << ::testing::PrintToString(Lines);
        else
            EXPECT_TRUE(Lines.empty()) << ::testing::PrintToString(Lines);
    }
}

TEST_F(ProtectedSaveTest, ASaveAfterAnInterruptedOneReplacesItsLeftovers)
{
    WriteText(m_Path, "M");
    WriteText(m_New, "cut sh");
    WriteText(m_Old, "stale");
    EXPECT_EQ(ProtectedSave(Saver("complete"), m_Path), ZEL::Result::Ok);
    EXPECT_EQ(Present(), std::vector<std::string>{"main"});
    EXPECT_EQ(Load(), "complete");
}

// The new data is on disk under its temporary name before it gets the intermediate name, and the moves are on
// disk before the backup goes.
TEST_F(ProtectedSaveTest, EachStepComesAfterTheFlushItNeeds)
{
    WriteText(m_Path, "old contents");
    VTestSteps Steps;
    EXPECT_EQ(ProtectedSave(Saver("new contents"), m_Path), ZEL::Result::Ok);
    EXPECT_EQ(Steps.m_Calls, (std::vector<std::string>{"remove data.dat.new.tmp", "sync data.dat.new.tmp",
                                                       "rename data.dat.new.tmp data.dat.new",
                                                       "rename data.dat data.dat.old", "rename data.dat.new data.dat",
                                                       "sync directory", "remove data.dat.old"}));
    EXPECT_EQ(ReadText(m_Path), "new contents");
}

// A failed flush of the new data or a failed move to its intermediate name fails the save and leaves the main
// file as it was; a failed flush of the directory leaves the new file in place, reported as partial.
TEST_F(ProtectedSaveTest, FailedFlushesAndMovesAreReported)
{
    struct VCase
    {
        char const* m_pFailingStep;
        ZEL::IResult m_Result;
        char const* m_pMain;
        char const* m_pLogged; // the start of the line logged
    };
    VCase const Cases[] = {
        {"sync data.dat.new.tmp", ZEL::Result::FileIOFailure, "old", "2:System -> Protected save: new file ["},
        {"rename data.dat.new.tmp data.dat.new", ZEL::Result::Failed, "old", "2:System -> Protected save: new file ["},
        {"sync directory", ZEL::Result::OkButPartial, "new", "3:System -> Protected save: directory ["},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pFailingStep);
        WriteText(m_Path, "old");
        VLogRecorder Log;
        VTestSteps Steps;
        Steps.m_Fail = rCase.m_pFailingStep;
        EXPECT_EQ(ProtectedSave(Saver("new"), m_Path), rCase.m_Result);
        EXPECT_EQ(Present(), std::vector<std::string>{"main"});
        EXPECT_EQ(ReadText(m_Path), rCase.m_pMain);
        EXPECT_TRUE(HasLine(Log.Lines(), rCase.m_pLogged)) << ::testing::PrintToString(Log.Lines());
    }
}

// A save killed at any point (a forked child killed while writing, before each step, or at the end), starting
// from every state a save or an interrupted one leaves, leaves a complete copy for the next load: what a load
// gave before the save, or the new data; never data cut short.
TEST_F(ProtectedSaveTest, AKillAtAnyStepLeavesACompleteCopy)
{
    struct VStart
    {
        char const* m_pMain;
        char const* m_pNew;
        char const* m_pOld;
        std::string m_Loaded; // what a load gives before the save
    };
    VStart const Starts[] = {
        {"M", nullptr, nullptr, "M"},
        {nullptr, "complete new", "O", "complete new"}, // what a failed second move leaves
        {nullptr, nullptr, "O", "O"},
        {nullptr, nullptr, nullptr, "<missing>"},
    };
    constexpr int s_WhileWriting = -1; // before no step: the save's own function kills the process
    constexpr int s_AtTheEnd = 7;      // the steps of the longest save: none is reached
    std::string const NewData = "NEW DATA, COMPLETE";
    VLogRecorder Log; // the loads' warnings
    for (VStart const& rStart : Starts)
    {
        for (int KillBefore = s_WhileWriting; KillBefore <= s_AtTheEnd; ++KillBefore)
        {
            SCOPED_TRACE(rStart.m_Loaded + ", killed before step " + std::to_string(KillBefore));
            for (fs::path const& rPath : {m_Path, m_New, m_Old, m_Temporary})
                fs::remove(rPath);
            for (auto const& [pText, Path] : {std::pair{rStart.m_pMain, m_Path}, std::pair{rStart.m_pNew, m_New},
                                              std::pair{rStart.m_pOld, m_Old}})
            {
                if (pText != nullptr)
                    WriteText(Path, pText);
            }
            EXPECT_EXIT(
                {
                    VTestSteps Steps;
                    Steps.m_KillBefore = KillBefore;
                    ProtectedSave(
                        [&](fs::path const& i_rPath) {
                            WriteText(i_rPath, KillBefore == s_WhileWriting ? NewData.substr(0, 4) : NewData);
                            if (KillBefore == s_WhileWriting)
                                std::raise(SIGKILL);
                            return ZEL::IResult(ZEL::Result::Ok);
                        },
                        m_Path);
                    std::raise(SIGKILL);
                },
                ::testing::KilledBySignal(SIGKILL), "");
            std::string const Loaded = Load();
            if (KillBefore == s_WhileWriting)
                EXPECT_EQ(Loaded, rStart.m_Loaded);
            else if (KillBefore == s_AtTheEnd)
                EXPECT_EQ(Loaded, NewData);
            else
                EXPECT_TRUE(Loaded == rStart.m_Loaded || Loaded == NewData) << Loaded;
            std::vector<std::string> const Left = Present();
            EXPECT_EQ(std::count(Left.begin(), Left.end(), "tmp"), 0) << "the load removes the temporary file";
        }
    }
}
