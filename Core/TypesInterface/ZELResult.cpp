/*
 * Turns a 32-bit result code into readable text. A lookup goes from IResult::Description() to a
 * hash map keyed by the code's number, which is filled from two constant tables on the first call
 * and shared by later ones. The tables are matched by position alone, so a code and its text must
 * sit at the same index. The map holds bare pointers into string literals, so a caller gets text
 * it neither owns nor frees.
 */
#include "Core/TypesInterface/ZELResult.h"

#include <array>
#include <string_view>
#include <unordered_map>

namespace ZEL
{
namespace
{
using Result::Code;

// Two parallel tables in one order: the codes and their fixed texts.
constexpr std::array<Code, 64> s_Codes = {
    Code::Ok, Code::OkButNoEffect, Code::OkButPartial, Code::OkButFinished, Code::OkButModified,
    Code::Failed, Code::FailedWithException, Code::Finished, Code::Stopping, Code::NotImplemented,
    Code::NotSupported, Code::NotPermitted, Code::NotAvailable, Code::NotConnected, Code::NotSet,
    Code::NotFound, Code::NotRequired, Code::AlreadyPresent, Code::AlreadyInProgress, Code::AlreadySet,
    Code::InvalidArgument, Code::InvalidIndex, Code::InvalidName, Code::InvalidId, Code::InvalidHandle,
    Code::InvalidToken, Code::InvalidPointer, Code::InvalidFormat, Code::InvalidType, Code::InvalidVersion,
    Code::InvalidSession, Code::InvalidInfo, Code::InvalidValue, Code::InvalidSettings, Code::ProtocolFailure,
    Code::NetworkFailure, Code::AllocationFailure, Code::SerialisationFailure, Code::FileIOFailure,
    Code::TimedOut, Code::WouldBlock, Code::EndOfData, Code::Conflict, Code::FileNotOpen, Code::ShuttingDown,
    Code::DiskFull, Code::Canceled, Code::FileNotFound, Code::RPCUnknown, Code::RPCFailed, Code::RPCInvalid,
    Code::RPCNotConnected, Code::UploadInProgress, Code::DownloadInProgress, Code::BundleInstalling,
    Code::IpAddressChanged, Code::BadBundleFilename, Code::BundleInUse, Code::BundleBeingModified,
    Code::BundleExtractionFailed, Code::CaptureInfoNotFound, Code::GetCaptureError, Code::GetCaptureWriteError,
    Code::BundleAlreadyInstalled,
};

// The text at index i belongs to the code at index i: InvalidIndex and its text are both at index
// 21. Insert or remove at the same place in both tables, or the codes after it get a neighbour's
// text. More than the declared 64 entries do not compile, but fewer do: the views left over at the
// end have a null data(), which Description() would hand out. Keep the entries string literals,
// since only data() is stored and callers rely on the terminating zero.
constexpr std::array<std::string_view, 64> s_Texts = {
    "Ok: The function succeeded",
    "OkButNoEffect: The function succeeded but had no effect",
    "OkButPartial: The function succeeded but was only partially applicable",
    "OkButFinished: Successfully finished - no further operation possible",
    "OkButModified: The function succeeded but one or more values or parameters were modified",
    "Failed: The function failed",
    "FailedWithException: The function generated an exception",
    "Finished: The service requested has finished",
    "Stopping: The service requested is stopping",
    "NotImplemented: The function is not implemented in this version",
    "NotSupported: The function is not supported",
    "NotPermitted: The function is not permitted at this time",
    "NotAvailable: The information requested was not available",
    "NotConnected: The required connection is not present",
    "NotSet: The requested information has not been set",
    "NotFound: The requested information, instance or type was not found",
    "NotRequired: The action requested is not necessary",
    "AlreadyPresent: The data or item being set was already present",
    "AlreadyInProgress: The operation requested is already in progress",
    "AlreadySet: The data or item being set is already set",
    "InvalidArgument: A supplied argument was invalid",
    "InvalidIndex: A supplied index was invalid or out of range",
    "InvalidName: A supplied name was invalid or unrecognized",
    "InvalidId: A supplied id was invalid or unrecognized",
    "InvalidHandle: A supplied handle was invalid",
    "InvalidToken: A supplied token was invalid",
    "InvalidPointer: A supplied pointer was invalid",
    "InvalidFormat: The data provided or requested was not in the expected format",
    "InvalidType: An incorrect type was provided",
    "InvalidVersion: An object or file was the wrong version",
    "InvalidSession: The session specified was not valid",
    "InvalidInfo: The information supplied was not valid",
    "InvalidValue: A value supplied was not valid",
    "InvalidSettings: The settings supplied were not valid",
    "ProtocolFailure: A protocol error was detected",
    "NetworkFailure: A network error occurred",
    "AllocationFailure: Failed to allocate memory or item",
    "SerialisationFailure: Failed during serialization/deserialization of data",
    "FileIOFailure: An operation to read or write a file failed",
    "TimedOut: The operation timed out",
    "WouldBlock: The operation failed as it would have had to block",
    "EndOfData: The operation failed as the end of a data stream has been reached",
    "Conflict: The operation detected a conflict",
    "FileNotOpen: The file is not open or could not be opened",
    "ShuttingDown: The operation failed because the component is shutting down",
    "DiskFull: No space left on device",
    "Canceled: The operation has been canceled",
    "FileNotFound: The file does not exist or is unreadable",
    "RPCUnknown: The specified remote function or callback is not known",
    "RPCFailed: The remote function or callback invocation could not be invoked",
    "RPCInvalid: The remote function or callback invocation was badly formed or otherwise invalid",
    "RPCNotConnected: The connection to the remote function or callback is not open",
    "Upload in progress",
    "Download in progress",
    "Bundle installing",
    "IP address has changed",
    "Bad bundle filename",
    "Bundle in use",
    "Bundle being modified",
    "Bundle extraction failed",
    "Failed to find capture information",
    "Get capture error",
    "Get capture write error",
    "Bundle already installed",
};
// Ties the declared table length to the count given in the header, so a new code means raising the
// 64 in Size() and in both arrays together. Only the lengths are compared; the order of the
// entries is not.
static_assert(Enum::Size<Code>() == s_Codes.size());

using TDescriptionMap = std::unordered_map<TUInt32, char const*>;

// Built once, on first use; only read afterwards. Never destroyed, so it serves callers during exit too.
TDescriptionMap const& DescriptionMap()
{
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait until the map is complete. The static itself is a plain pointer, so no
    // destructor is registered for exit.
    static TDescriptionMap const* const s_pMap = [] {
        auto* pMap = new TDescriptionMap();
        for (TSize i = 0; i < s_Codes.size(); ++i)
            pMap->emplace(static_cast<TUInt32>(s_Codes[i]), s_Texts[i].data()); // keeps the first of duplicates
        // From here on the map is reachable only through a pointer to const, and lookups in a map
        // that no longer changes need no lock.
        return pMap;
    }();
    return *s_pMap;
}
} // namespace

char const* IResult::Description() const
{
    // The first call pays for building the map. If an allocation throws there, the exception
    // reaches the caller and the next call builds again.
    TDescriptionMap const& rMap = DescriptionMap();
    // The key is cast exactly as when the map was filled: NotFound is looked up as 0x8000000A.
    auto const it = rMap.find(static_cast<TUInt32>(m_Code));
    // A result can hold a number without a name, such as 5, because the enum accepts any 32-bit
    // value; such a code gets the fallback text, not a null pointer.
    return it != rMap.end() ? it->second : "Unknown result code";
}
} // namespace ZEL
