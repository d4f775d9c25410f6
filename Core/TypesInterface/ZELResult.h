// ZEL::IResult, the 32-bit result code every operation returns, and the named constants of ZEL::Result.
// A plain value: any thread; Description() is safe from any thread.
#pragma once

#include "Core/TypesInterface/ZELEnum.h"
#include "Core/TypesInterface/ZELTypes.h"

namespace ZEL
{
namespace Result
{
// Success when bit 31 is clear, failure when it is set.
enum class Code : TUInt32
{
    // The neutral value: IResultCombiner starts from it and lets any other success replace it.
    Ok = 0x00000000,
    OkButNoEffect = 0x00000001,
    OkButPartial = 0x00000002,
    OkButFinished = 0x00000003,
    OkButModified = 0x00000004,
    // The first code with bit 31 set; read as a signed number it is -2147483648, so it tests
    // false.
    Failed = 0x80000000,
    FailedWithException = 0x80000001,
    // A failure despite its name: an operation that ended well and wants to test true returns
    // OkButFinished, 0x00000003.
    Finished = 0x80000002,
    Stopping = 0x80000003,
    NotImplemented = 0x80000004,
    NotSupported = 0x80000005,
    NotPermitted = 0x80000006,
    NotAvailable = 0x80000007,
    NotConnected = 0x80000008,
    NotSet = 0x80000009,
    NotFound = 0x8000000A,
    // This code and the Already codes below have bit 31 set too, so callers that accept such an
    // outcome must compare for it explicitly.
    NotRequired = 0x8000000B,
    AlreadyPresent = 0x8000000C,
    AlreadyInProgress = 0x8000000D,
    AlreadySet = 0x8000000E,
    InvalidArgument = 0x8000000F,
    InvalidIndex = 0x80000010,
    InvalidName = 0x80000011,
    InvalidId = 0x80000012,
    InvalidHandle = 0x80000013,
    InvalidToken = 0x80000014,
    InvalidPointer = 0x80000015,
    InvalidFormat = 0x80000016,
    InvalidType = 0x80000017,
    InvalidVersion = 0x80000018,
    InvalidSession = 0x80000019,
    InvalidInfo = 0x8000001A,
    InvalidValue = 0x8000001B,
    InvalidSettings = 0x8000001C,
    ProtocolFailure = 0x8000001D,
    NetworkFailure = 0x8000001E,
    AllocationFailure = 0x8000001F,
    SerialisationFailure = 0x80000020,
    FileIOFailure = 0x80000021,
    TimedOut = 0x80000022,
    WouldBlock = 0x80000023,
    EndOfData = 0x80000024,
    Conflict = 0x80000025,
    FileNotOpen = 0x80000026,
    ShuttingDown = 0x80000027,
    DiskFull = 0x80000028,
    Canceled = 0x80000029,
    FileNotFound = 0x8000002A,
    // The remote call codes count from zero again under the upper half 0x8001, so the low 16 bits
    // alone do not identify a code: RPCFailed and FailedWithException both end in 0001.
    RPCUnknown = 0x80010000,
    RPCFailed = 0x80010001,
    RPCInvalid = 0x80010002,
    RPCNotConnected = 0x80010003,
    // Bit 31 is clear in this group, so the progress codes and IpAddressChanged test true; code
    // that waits for completion must compare for them.
    UploadInProgress = 0x00040000,
    DownloadInProgress = 0x00040001,
    BundleInstalling = 0x00040002,
    IpAddressChanged = 0x00040003,
    // Same low numbers as the group above, but with bit 31 set: 0x00040000 is a success and
    // 0x80040000 a failure.
    BadBundleFilename = 0x80040000,
    BundleInUse = 0x80040001,
    BundleBeingModified = 0x80040002,
    BundleExtractionFailed = 0x80040003,
    CaptureInfoNotFound = 0x80040004,
    GetCaptureError = 0x80040005,
    GetCaptureWriteError = 0x80040006,
    BundleAlreadyInstalled = 0x80040007,
};
} // namespace Result

namespace Detail
{
// Result::Code carries only its size; its codes and texts are the tables behind IResult::Description().
template <>
struct IEnum<Result::Code>
{
    // Counted by hand; a static_assert beside the tables stops the build when it differs from
    // their length.
    static constexpr TUInt64 Size() { return 64; }
};
} // namespace Detail

// Wraps one code so that it can be tested, compared and described. There is no default
// constructor, so a result has to be given a code when it is created.
class IResult
{
public:
    // Implicit, so a function returning IResult can return a bare Result::Code, and a result can
    // be compared with one directly.
    constexpr IResult(Result::Code i_Code) : m_Code(i_Code) {}

    // True for a success: the code read as a signed 32-bit integer is zero or more.
    constexpr explicit operator bool() const { return (static_cast<TUInt32>(m_Code) & 0x80000000u) == 0; }
    // Compares the exact code, not success: OkButNoEffect == Ok is false although both test true.
    // Use the bool conversion to ask whether something succeeded.
    constexpr bool operator==(IResult const& i_rOther) const { return m_Code == i_rOther.m_Code; }
    constexpr bool operator!=(IResult const& i_rOther) const { return m_Code != i_rOther.m_Code; }

    constexpr Result::Code Code() const { return m_Code; }
    // The number is unsigned, so failures are large positive values (NotFound gives 2147483658)
    // and a test for less than zero never holds.
    constexpr TUInt32 Value() const { return static_cast<TUInt32>(m_Code); }

    // The code's fixed text, or "Unknown result code"; the text lives as long as the process.
    char const* Description() const;

private:
    // Not const, so results can be assigned, as IResultCombiner does with the one it keeps.
    Result::Code m_Code;
};
// Holds the class to the bare code: a virtual function or a second data member would stop the
// build here.
static_assert(sizeof(IResult) == 4);

namespace Result
{
// Expands Ok to an IResult named Ok built from Code::Ok; both names can exist because the enum is
// scoped. The namespace is reopened down here because the constants need the complete class, and
// inline gives the whole program one object per constant.
#define ZEL_RESULT_CONSTANT(name) inline constexpr IResult name{Code::name};
// One line per enumerator. Nothing checks this list against the enum: a code left out still works
// as Code::name but has no Result::name constant.
ZEL_RESULT_CONSTANT(Ok)
ZEL_RESULT_CONSTANT(OkButNoEffect)
ZEL_RESULT_CONSTANT(OkButPartial)
ZEL_RESULT_CONSTANT(OkButFinished)
ZEL_RESULT_CONSTANT(OkButModified)
ZEL_RESULT_CONSTANT(Failed)
ZEL_RESULT_CONSTANT(FailedWithException)
ZEL_RESULT_CONSTANT(Finished)
ZEL_RESULT_CONSTANT(Stopping)
ZEL_RESULT_CONSTANT(NotImplemented)
ZEL_RESULT_CONSTANT(NotSupported)
ZEL_RESULT_CONSTANT(NotPermitted)
ZEL_RESULT_CONSTANT(NotAvailable)
ZEL_RESULT_CONSTANT(NotConnected)
ZEL_RESULT_CONSTANT(NotSet)
ZEL_RESULT_CONSTANT(NotFound)
ZEL_RESULT_CONSTANT(NotRequired)
ZEL_RESULT_CONSTANT(AlreadyPresent)
ZEL_RESULT_CONSTANT(AlreadyInProgress)
ZEL_RESULT_CONSTANT(AlreadySet)
ZEL_RESULT_CONSTANT(InvalidArgument)
ZEL_RESULT_CONSTANT(InvalidIndex)
ZEL_RESULT_CONSTANT(InvalidName)
ZEL_RESULT_CONSTANT(InvalidId)
ZEL_RESULT_CONSTANT(InvalidHandle)
ZEL_RESULT_CONSTANT(InvalidToken)
ZEL_RESULT_CONSTANT(InvalidPointer)
ZEL_RESULT_CONSTANT(InvalidFormat)
ZEL_RESULT_CONSTANT(InvalidType)
ZEL_RESULT_CONSTANT(InvalidVersion)
ZEL_RESULT_CONSTANT(InvalidSession)
ZEL_RESULT_CONSTANT(InvalidInfo)
ZEL_RESULT_CONSTANT(InvalidValue)
ZEL_RESULT_CONSTANT(InvalidSettings)
ZEL_RESULT_CONSTANT(ProtocolFailure)
ZEL_RESULT_CONSTANT(NetworkFailure)
ZEL_RESULT_CONSTANT(AllocationFailure)
ZEL_RESULT_CONSTANT(SerialisationFailure)
ZEL_RESULT_CONSTANT(FileIOFailure)
ZEL_RESULT_CONSTANT(TimedOut)
ZEL_RESULT_CONSTANT(WouldBlock)
ZEL_RESULT_CONSTANT(EndOfData)
ZEL_RESULT_CONSTANT(Conflict)
ZEL_RESULT_CONSTANT(FileNotOpen)
ZEL_RESULT_CONSTANT(ShuttingDown)
ZEL_RESULT_CONSTANT(DiskFull)
ZEL_RESULT_CONSTANT(Canceled)
ZEL_RESULT_CONSTANT(FileNotFound)
ZEL_RESULT_CONSTANT(RPCUnknown)
ZEL_RESULT_CONSTANT(RPCFailed)
ZEL_RESULT_CONSTANT(RPCInvalid)
ZEL_RESULT_CONSTANT(RPCNotConnected)
ZEL_RESULT_CONSTANT(UploadInProgress)
ZEL_RESULT_CONSTANT(DownloadInProgress)
ZEL_RESULT_CONSTANT(BundleInstalling)
ZEL_RESULT_CONSTANT(IpAddressChanged)
ZEL_RESULT_CONSTANT(BadBundleFilename)
ZEL_RESULT_CONSTANT(BundleInUse)
ZEL_RESULT_CONSTANT(BundleBeingModified)
ZEL_RESULT_CONSTANT(BundleExtractionFailed)
ZEL_RESULT_CONSTANT(CaptureInfoNotFound)
ZEL_RESULT_CONSTANT(GetCaptureError)
ZEL_RESULT_CONSTANT(GetCaptureWriteError)
ZEL_RESULT_CONSTANT(BundleAlreadyInstalled)
#undef ZEL_RESULT_CONSTANT
} // namespace Result
} // namespace ZEL
