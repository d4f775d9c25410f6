#include "Utils/UtilsFileSystem/CaptureNames.h"

#include "Utils/UtilsTiming/EpochTimer.h"

#include <gtest/gtest.h>

#include <string>

using namespace UtilsFileSystem;

TEST(CaptureNames, ValidatesAndFixesParts)
{
    struct VCase
    {
        std::string m_Part;
        bool m_bValid;
        std::string m_Fixed;
    };
    VCase const Cases[] = {
        {"Run 1", true, "Run 1"},
        {"", true, ""},
        {"Run:1", false, "Run_1"},
        {"say \"hi\"", false, "say _hi_"},
        {"a/b*c", false, "a_b_c"},
        {"|*?\\/:<>$\"", false, "__________"},
        {"caf\xc3\xa9 (2)", true, "caf\xc3\xa9 (2)"},
    };
    for (VCase const& rCase : Cases)
    {
        EXPECT_EQ(ValidCaptureNamePart(rCase.m_Part), rCase.m_bValid) << rCase.m_Part;
        EXPECT_EQ(FixCaptureNamePart(rCase.m_Part), rCase.m_Fixed);
        EXPECT_TRUE(ValidCaptureNamePart(FixCaptureNamePart(rCase.m_Part)));
    }
}

TEST(CaptureNames, PadsNumbers)
{
    EXPECT_EQ(MakePaddedNumberString(7, 3), "007");
    EXPECT_EQ(MakePaddedNumberString(12345, 3), "12345");
    EXPECT_EQ(MakePaddedNumberString(0, 0), "0");
    EXPECT_EQ(MakePaddedNumberString(4294967295u, 12), "004294967295");
}

TEST(CaptureNames, CompletesTheMainPartTokenAfterToken)
{
    TUInt64 Time = 0;
    ASSERT_TRUE(UtilsTiming::EpochTimer::FromParts(Time, 2021, 3, 2, 9, 5, 7, 0, -1)); // local time
    struct VCase
    {
        char const* m_pName;
        char const* m_pPattern;
        char const* m_pExpected;
    };
    VCase const Cases[] = {
        {"Trial", "%Name%_%Y%-%M%-%D%_%h%%m%%s%", "Trial_2021-03-02_090507"},
        // Tokens are filled in the order %Name%, %Y%, %M%, %D%, %h%, %m%, %s%, each in the whole text then:
        // an inserted value is searched for the tokens after its own, never for its own.
        {"A%Y%", "%Name%-%Y%", "A2021-2021"},
        {"Run %s%", "%Name%", "Run 07"},
        {"%Name%", "%Name%/%Name%", "%Name%/%Name%"},
        // Tokens sharing a "%": the one filled first takes it.
        {"x", "%D%Y%", "%D2021"},
        {"x", "%Y%D%", "2021D%"},
        {"x", "%%Y%% %y% %Name", "%2021% %y% %Name"},
        {"", "", ""},
    };
    for (VCase const& rCase : Cases)
    {
        std::string Out = "unchanged";
        EXPECT_TRUE(CompleteMainPart(rCase.m_pName, Time, rCase.m_pPattern, Out));
        EXPECT_EQ(Out, rCase.m_pExpected) << rCase.m_pPattern;
    }
}

TEST(CaptureNames, CompletesTheDevicePart)
{
    struct VCase
    {
        char const* m_pDevice;
        char const* m_pUser;
        char const* m_pPattern;
        bool m_bDone;
        char const* m_pExpected;
    };
    VCase const Cases[] = {
        {"Sensor:0042", "Ann", "%UserName%%UserNameIdSeparator%%id%", true, "Ann.42"},
        {"Sensor:0042", "", "%UserName%%UserNameIdSeparator%%id%", true, "42"},
        {"Sensor: \t7\t", "Bo", "%id%-%id%", true, "7-7"},
        {"A:B:9", "Bo", "%id%", false, "unchanged"}, // the number follows the first colon
        // Filled in the order %id%, %UserName%, %UserNameIdSeparator%: the user name is searched for the
        // separator, not for the id.
        {"S:1", "%UserNameIdSeparator%", "%UserName%%UserNameIdSeparator%%id%", true, "..1"},
        {"S:1", "%id%", "%UserName%", true, "%id%"},
        {"Sensor", "Ann", "%id%", false, "unchanged"},
        {"Sensor:x", "Ann", "%id%", false, "unchanged"},
        {"Sensor:-1", "Ann", "%id%", false, "unchanged"},
        {"Sensor:4294967296", "Ann", "%id%", false, "unchanged"},
    };
    for (VCase const& rCase : Cases)
    {
        std::string Out = "unchanged";
        EXPECT_EQ(CompleteDevicePart(rCase.m_pDevice, rCase.m_pUser, rCase.m_pPattern, Out), rCase.m_bDone)
            << rCase.m_pDevice;
        EXPECT_EQ(Out, rCase.m_pExpected) << rCase.m_pDevice << " " << rCase.m_pUser;
    }
}
