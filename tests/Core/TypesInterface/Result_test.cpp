/*
 * Checks that result codes agree in all their forms: enumerator, named constant, number,
 * description and success or failure. One test walks a table of expected rows; the others probe
 * what a table of known codes cannot show, such as numbers outside it, the rule for the top bit
 * and the comparison operators. The tests share nothing but that constant table, so they can run
 * in any order. A new code needs a row in the table and a change to both expected counts.
 */
#include "Core/TypesInterface/ZELResult.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
using ZEL::IResult;
using ZEL::Result::Code;

// One code in four separately written forms, so that a mistake in one of them disagrees with the
// others. Rows are filled by position, so reordering these fields means reordering the entries of
// the table too.
struct VResultRow
{
    // The enumerator from which the test builds a fresh IResult for the description, the truth
    // value and the comparison with m_Constant.
    Code m_Code;
    // The ready-made constant of the same name. Keeping it beside m_Code exposes a constant bound
    // to the wrong code, for example NotSet holding 0x80000008 instead of 0x80000009.
    IResult m_Constant;
    // Written out as a literal rather than derived from m_Code, so renumbering an enumerator fails
    // the test. The top bit also supplies the expected outcome: 0x80000009 is a failure,
    // 0x00040001 a success.
    TUInt32 m_Value;
    // The whole description, which must match character for character. Codes from 0x00040000 and
    // from 0x80040000 have a plain phrase, while the rest start with their name and a colon. The
    // text also labels the row in failure messages.
    char const* m_pText;
};

// Every code with its value and text, as the result code table gives them.
VResultRow const s_Rows[] = {
    {Code::Ok, ZEL::Result::Ok, 0x00000000u, "Ok: The function succeeded"},
    {Code::OkButNoEffect, ZEL::Result::OkButNoEffect, 0x00000001u, "OkButNoEffect: The function succeeded but had no effect"},
    {Code::OkButPartial, ZEL::Result::OkButPartial, 0x00000002u, "OkButPartial: The function succeeded but was only partially applicable"},
    {Code::OkButFinished, ZEL::Result::OkButFinished, 0x00000003u, "OkButFinished: Successfully finished - no further operation possible"},
    {Code::OkButModified, ZEL::Result::OkButModified, 0x00000004u, "OkButModified: The function succeeded but one or more values or parameters were modified"},
    {Code::Failed, ZEL::Result::Failed, 0x80000000u, "Failed: The function failed"},
    {Code::FailedWithException, ZEL::Result::FailedWithException, 0x80000001u, "FailedWithException: The function generated an exception"},
    {Code::Finished, ZEL::Result::Finished, 0x80000002u, "Finished: The service requested has finished"},
    {Code::Stopping, ZEL::Result::Stopping, 0x80000003u, "Stopping: The service requested is stopping"},
    {Code::NotImplemented, ZEL::Result::NotImplemented, 0x80000004u, "NotImplemented: The function is not implemented in this version"},
    {Code::NotSupported, ZEL::Result::NotSupported, 0x80000005u, "NotSupported: The function is not supported"},
    {Code::NotPermitted, ZEL::Result::NotPermitted, 0x80000006u, "NotPermitted: The function is not permitted at this time"},
    {Code::NotAvailable, ZEL::Result::NotAvailable, 0x80000007u, "NotAvailable: The information requested was not available"},
    {Code::NotConnected, ZEL::Result::NotConnected, 0x80000008u, "NotConnected: The required connection is not present"},
    {Code::NotSet, ZEL::Result::NotSet, 0x80000009u, "NotSet: The requested information has not been set"},
    {Code::NotFound, ZEL::Result::NotFound, 0x8000000Au, "NotFound: The requested information, instance or type was not found"},
    {Code::NotRequired, ZEL::Result::NotRequired, 0x8000000Bu, "NotRequired: The action requested is not necessary"},
    {Code::AlreadyPresent, ZEL::Result::AlreadyPresent, 0x8000000Cu, "AlreadyPresent: The data or item being set was already present"},
    {Code::AlreadyInProgress, ZEL::Result::AlreadyInProgress, 0x8000000Du, "AlreadyInProgress: The operation requested is already in progress"},
    {Code::AlreadySet, ZEL::Result::AlreadySet, 0x8000000Eu, "AlreadySet: The data or item being set is already set"},
    {Code::InvalidArgument, ZEL::Result::InvalidArgument, 0x8000000Fu, "InvalidArgument: A supplied argument was invalid"},
    {Code::InvalidIndex, ZEL::Result::InvalidIndex, 0x80000010u, "InvalidIndex: A supplied index was invalid or out of range"},
    {Code::InvalidName, ZEL::Result::InvalidName, 0x80000011u, "InvalidName: A supplied name was invalid or unrecognized"},
    {Code::InvalidId, ZEL::Result::InvalidId, 0x80000012u, "InvalidId: A supplied id was invalid or unrecognized"},
    {Code::InvalidHandle, ZEL::Result::InvalidHandle, 0x80000013u, "InvalidHandle: A supplied handle was invalid"},
    {Code::InvalidToken, ZEL::Result::InvalidToken, 0x80000014u, "InvalidToken: A supplied token was invalid"},
    {Code::InvalidPointer, ZEL::Result::InvalidPointer, 0x80000015u, "InvalidPointer: A supplied pointer was invalid"},
    {Code::InvalidFormat, ZEL::Result::InvalidFormat, 0x80000016u, "InvalidFormat: The data provided or requested was not in the expected format"},
    {Code::InvalidType, ZEL::Result::InvalidType, 0x80000017u, "InvalidType: An incorrect type was provided"},
    {Code::InvalidVersion, ZEL::Result::InvalidVersion, 0x80000018u, "InvalidVersion: An object or file was the wrong version"},
    {Code::InvalidSession, ZEL::Result::InvalidSession, 0x80000019u, "InvalidSession: The session specified was not valid"},
    {Code::InvalidInfo, ZEL::Result::InvalidInfo, 0x8000001Au, "InvalidInfo: The information supplied was not valid"},
    {Code::InvalidValue, ZEL::Result::InvalidValue, 0x8000001Bu, "InvalidValue: A value supplied was not valid"},
    {Code::InvalidSettings, ZEL::Result::InvalidSettings, 0x8000001Cu, "InvalidSettings: The settings supplied were not valid"},
    {Code::ProtocolFailure, ZEL::Result::ProtocolFailure, 0x8000001Du, "ProtocolFailure: A protocol error was detected"},
    {Code::NetworkFailure, ZEL::Result::NetworkFailure, 0x8000001Eu, "NetworkFailure: A network error occurred"},
    {Code::AllocationFailure, ZEL::Result::AllocationFailure, 0x8000001Fu, "AllocationFailure: Failed to allocate memory or item"},
    {Code::SerialisationFailure, ZEL::Result::SerialisationFailure, 0x80000020u, "SerialisationFailure: Failed during serialization/deserialization of data"},
    {Code::FileIOFailure, ZEL::Result::FileIOFailure, 0x80000021u, "FileIOFailure: An operation to read or write a file failed"},
    {Code::TimedOut, ZEL::Result::TimedOut, 0x80000022u, "TimedOut: The operation timed out"},
    {Code::WouldBlock, ZEL::Result::WouldBlock, 0x80000023u, "WouldBlock: The operation failed as it would have had to block"},
    {Code::EndOfData, ZEL::Result::EndOfData, 0x80000024u, "EndOfData: The operation failed as the end of a data stream has been reached"},
    {Code::Conflict, ZEL::Result::Conflict, 0x80000025u, "Conflict: The operation detected a conflict"},
    {Code::FileNotOpen, ZEL::Result::FileNotOpen, 0x80000026u, "FileNotOpen: The file is not open or could not be opened"},
    {Code::ShuttingDown, ZEL::Result::ShuttingDown, 0x80000027u, "ShuttingDown: The operation failed because the component is shutting down"},
    {Code::DiskFull, ZEL::Result::DiskFull, 0x80000028u, "DiskFull: No space left on device"},
    {Code::Canceled, ZEL::Result::Canceled, 0x80000029u, "Canceled: The operation has been canceled"},
    {Code::FileNotFound, ZEL::Result::FileNotFound, 0x8000002Au, "FileNotFound: The file does not exist or is unreadable"},
    {Code::RPCUnknown, ZEL::Result::RPCUnknown, 0x80010000u, "RPCUnknown: The specified remote function or callback is not known"},
    {Code::RPCFailed, ZEL::Result::RPCFailed, 0x80010001u, "RPCFailed: The remote function or callback invocation could not be invoked"},
    {Code::RPCInvalid, ZEL::Result::RPCInvalid, 0x80010002u, "RPCInvalid: The remote function or callback invocation was badly formed or otherwise invalid"},
    {Code::RPCNotConnected, ZEL::Result::RPCNotConnected, 0x80010003u, "RPCNotConnected: The connection to the remote function or callback is not open"},
    {Code::UploadInProgress, ZEL::Result::UploadInProgress, 0x00040000u, "Upload in progress"},
    {Code::DownloadInProgress, ZEL::Result::DownloadInProgress, 0x00040001u, "Download in progress"},
    {Code::BundleInstalling, ZEL::Result::BundleInstalling, 0x00040002u, "Bundle installing"},
    {Code::IpAddressChanged, ZEL::Result::IpAddressChanged, 0x00040003u, "IP address has changed"},
    {Code::BadBundleFilename, ZEL::Result::BadBundleFilename, 0x80040000u, "Bad bundle filename"},
    {Code::BundleInUse, ZEL::Result::BundleInUse, 0x80040001u, "Bundle in use"},
    {Code::BundleBeingModified, ZEL::Result::BundleBeingModified, 0x80040002u, "Bundle being modified"},
    {Code::BundleExtractionFailed, ZEL::Result::BundleExtractionFailed, 0x80040003u, "Bundle extraction failed"},
    {Code::CaptureInfoNotFound, ZEL::Result::CaptureInfoNotFound, 0x80040004u, "Failed to find capture information"},
    {Code::GetCaptureError, ZEL::Result::GetCaptureError, 0x80040005u, "Get capture error"},
    {Code::GetCaptureWriteError, ZEL::Result::GetCaptureWriteError, 0x80040006u, "Get capture write error"},
    {Code::BundleAlreadyInstalled, ZEL::Result::BundleAlreadyInstalled, 0x80040007u, "Bundle already installed"},
};

// Takes each row through all its forms. The counts are checked first with ASSERT, which ends the
// test at once, while the checks in the loop use EXPECT, so one bad row does not hide the others.
TEST(ResultTest, EveryCodeHasItsValueTextConstantAndSign)
{
    ASSERT_EQ(std::size(s_Rows), 64u);
    // Compares the enum's own size with the same number as the table, so a code added to the enum
    // without a row here is noticed. Both numbers have to change together.
    ASSERT_EQ(ZEL::Enum::Size<Code>(), 64u);
    // Collects the numbers seen so far, to find two rows that share one.
    std::set<TUInt32> values;
    for (VResultRow const& rRow : s_Rows)
    {
        // Adds the row's text to any failure reported in this pass. Without it the messages would
        // point to the same lines for every row and not say which code was wrong.
        SCOPED_TRACE(rRow.m_pText);
        EXPECT_EQ(static_cast<TUInt32>(rRow.m_Code), rRow.m_Value);
        // Checks the stored number first and the comparison operator next, so a failure shows
        // whether the constant or the operator is at fault.
        EXPECT_EQ(rRow.m_Constant.Value(), rRow.m_Value);
        EXPECT_TRUE(rRow.m_Constant == IResult(rRow.m_Code));
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses instead.
        EXPECT_STREQ(IResult(rRow.m_Code).Description(), rRow.m_pText);
        // The expected outcome comes from the number alone. For TimedOut, 0x80000022 & 0x80000000
        // is not zero, so the result must convert to false; for OkButModified, 0x00000004 gives
        // zero, so it must be true.
        EXPECT_EQ(static_cast<bool>(IResult(rRow.m_Code)), (rRow.m_Value & 0x80000000u) == 0);
        // insert reports false in second when the number is already in the set. Equal counts alone
        // would not reveal a row entered twice in place of a missing one.
        EXPECT_TRUE(values.insert(rRow.m_Value).second) << "duplicate value";
    }
}

// Pins the conversion to bool to a single bit, for codes in the table as well as for numbers that
// have no name.
TEST(ResultTest, SuccessAndFailureFollowTheTopBitOnly)
{
    EXPECT_TRUE(ZEL::Result::Ok);
    // A success need not be zero: this is 4, and the next one is 0x00040000. A conversion that
    // tested for equality with Ok would fail on both.
    EXPECT_TRUE(ZEL::Result::OkButModified);
    EXPECT_TRUE(ZEL::Result::UploadInProgress);
    // Failed is 0x80000000, the top bit and nothing else, so the lower bits cannot be what marks a
    // failure.
    EXPECT_FALSE(ZEL::Result::Failed);
    // Finished and Stopping sound like neutral states, but their numbers are 0x80000002 and
    // 0x80000003, so they count as failures. OkButFinished is the successful counterpart of the
    // former.
    EXPECT_FALSE(ZEL::Result::Finished);
    EXPECT_FALSE(ZEL::Result::Stopping);
    // This number and the next differ only in the top bit, and neither is in the table, so the
    // outcome cannot come from a lookup of known codes.
    EXPECT_TRUE(IResult(static_cast<Code>(0x00012345u)));
    EXPECT_FALSE(IResult(static_cast<Code>(0x80012345u)));
    // All bits but the top one are set, which makes this the largest number that still means
    // success.
    EXPECT_TRUE(IResult(static_cast<Code>(0x7FFFFFFFu)));
}

// An unlisted number must still yield a usable text, whichever way its top bit points.
TEST(ResultTest, CodesOutsideTheTableAreUnknown)
{
    // Five of these lie directly behind the last code of a block: 0x00000005, 0x8000002B,
    // 0x80010004, 0x00040004 and 0x80040008. They catch a lookup that runs one entry too far.
    // Giving one of these numbers to a new code makes this test fail, and the probe then has to
    // move up.
    for (TUInt32 value : {0x00000005u, 0x00012345u, 0x80012345u, 0x8000002Bu, 0x80010004u, 0x00040004u, 0x80040008u,
                          0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_STREQ(IResult(static_cast<Code>(value)).Description(), "Unknown result code") << std::hex << value;
}

// Equality depends on the code, not on which object holds it: a constant and a freshly built
// IResult are equal when their codes are.
TEST(ResultTest, ComparesByCode)
{
    EXPECT_TRUE(ZEL::Result::NotFound == IResult(Code::NotFound));
    EXPECT_TRUE(ZEL::Result::NotFound != ZEL::Result::NotSet);
    // The line above would also pass if != were always true; this one requires it to be false for
    // equal codes.
    EXPECT_FALSE(ZEL::Result::NotFound != IResult(Code::NotFound));
    // Checked when compiling: the object is exactly as large as its 32-bit number. Another data
    // member or a virtual function would enlarge it and stop the build.
    static_assert(sizeof(IResult) == 4);
}
} // namespace
