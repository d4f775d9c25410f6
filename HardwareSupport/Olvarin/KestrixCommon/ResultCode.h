// The sensor's result codes, carried as the u32 payload of an error response,
// with their names, descriptions and translation into ZEL::IResult.
// Constant data and pure functions; any thread.
#pragma once

#include "Core/TypesInterface/ZELEnum.h"
#include "Core/TypesInterface/ZELResult.h"

#include <cstdint>

namespace KestrixCommon
{
// Values 0 to 17 follow the error set of the sensor's radio stack.
enum class EResultCode : std::uint32_t
{
    // These numbers are the ones carried in the error response, so they must not be renumbered or
    // reordered by value. Zero is the only code translated to Ok.
    Success = 0,
    // This code and the next two become the plain Failed result, the same as an unknown number, so
    // only the code or its name tells them apart.
    ErrorSVCHandlerMissing = 1,
    ErrorSoftDeviceNotEnabled = 2,
    ErrorInternal = 3,
    ErrorNoMemory = 4,
    ErrorNotFound = 5,
    ErrorNotSupported = 6,
    ErrorInvalidParameter = 7,
    ErrorInvalidState = 8,
    // Length, flags, data and data size errors, 9 to 12, all become InvalidValue, whereas
    // ErrorInvalidParameter becomes InvalidArgument.
    ErrorInvalidLength = 9,
    ErrorInvalidFlags = 10,
    ErrorInvalidData = 11,
    ErrorDataSize = 12,
    ErrorTimeout = 13,
    ErrorNull = 14,
    ErrorForbidden = 15,
    ErrorInvalidAddress = 16,
    ErrorBusy = 17,
    // The numbering jumps from 17 to 100. Values 18 to 99 have no enumerator and no table entry,
    // and translate to Failed.
    ErrorHardwareFault = 100,
    ErrorRetry = 101,
    // Becomes SerialisationFailure, which keeps damaged data distinct from the InvalidValue given
    // for ErrorInvalidData.
    ErrorIntegrityFail = 102,
    ErrorPowerBad = 103,
    ErrorInvalidTransport = 104,
    // Becomes InvalidSettings and not NotPermitted, so code that tests for a refused operation
    // will not catch a wrong password.
    ErrorInvalidPassword = 105,
    ErrorAlreadyExists = 106,
};

// The result a sensor code stands for; Failed for any code outside the table.
ZEL::IResult ResultCodeToResult(EResultCode i_Code);
} // namespace KestrixCommon

namespace ZEL::Detail
{
// The names (what logs print) and descriptions of the sensor's result codes.
template <>
struct IEnum<KestrixCommon::EResultCode> : IEnumFromTable<KestrixCommon::EResultCode>
{
    using EResultCode = KestrixCommon::EResultCode;
    // The three lists are matched by position: values, then names, then descriptions. Position is
    // not the code itself, because of the gap in the numbering: ErrorHardwareFault has value 100
    // but stands at index 18, as do its name and the text "Hardware fault." in their lists. A new
    // code needs an entry at the same place in all three, and both the 25 in the type and the 25
    // at the end must grow with them. An entry put in one list at the wrong place would give every
    // code after it the wrong text.
    static constexpr IEnumTable<EResultCode, 25> s_Table{
        "EResultCode",
        "Result code of an error response from the sensor",
        {{
            EResultCode::Success,
            EResultCode::ErrorSVCHandlerMissing,
            EResultCode::ErrorSoftDeviceNotEnabled,
            EResultCode::ErrorInternal,
            EResultCode::ErrorNoMemory,
            EResultCode::ErrorNotFound,
            EResultCode::ErrorNotSupported,
            EResultCode::ErrorInvalidParameter,
            EResultCode::ErrorInvalidState,
            EResultCode::ErrorInvalidLength,
            EResultCode::ErrorInvalidFlags,
            EResultCode::ErrorInvalidData,
            EResultCode::ErrorDataSize,
            EResultCode::ErrorTimeout,
            EResultCode::ErrorNull,
            EResultCode::ErrorForbidden,
            EResultCode::ErrorInvalidAddress,
            EResultCode::ErrorBusy,
            EResultCode::ErrorHardwareFault,
            EResultCode::ErrorRetry,
            EResultCode::ErrorIntegrityFail,
            EResultCode::ErrorPowerBad,
            EResultCode::ErrorInvalidTransport,
            EResultCode::ErrorInvalidPassword,
            EResultCode::ErrorAlreadyExists,
        }},
        {{
            "Success",
            "ErrorSVCHandlerMissing",
            "ErrorSoftDeviceNotEnabled",
            "ErrorInternal",
            "ErrorNoMemory",
            "ErrorNotFound",
            "ErrorNotSupported",
            "ErrorInvalidParameter",
            "ErrorInvalidState",
            "ErrorInvalidLength",
            "ErrorInvalidFlags",
            "ErrorInvalidData",
            "ErrorDataSize",
            "ErrorTimeout",
            "ErrorNull",
            "ErrorForbidden",
            "ErrorInvalidAddress",
            "ErrorBusy",
            "ErrorHardwareFault",
            "ErrorRetry",
            "ErrorIntegrityFail",
            "ErrorPowerBad",
            "ErrorInvalidTransport",
            "ErrorInvalidPassword",
            "ErrorAlreadyExists",
        }},
        {{
            "Successful command",
            "SVC handler is missing",
            "SoftDevice has not been enabled",
            "Internal Error",
            "No Memory for operation",
            "Not found",
            "Not supported",
            "Invalid Parameter",
            "Invalid state, operation disallowed in this state",
            "Invalid Length",
            "Invalid Flags",
            "Invalid Data",
            "Data size exceeds limit",
            "Operation timed out",
            "Null Pointer",
            "Forbidden Operation",
            "Bad Memory Address",
            "Busy",
            "Hardware fault.",
            "Attempt(s) failed.",
            "Integrity check failed.",
            "Power bad.",
            "Invalid transport.",
            "Invalid password.",
            "Already exists.",
        }},
        25,
    };
};
} // namespace ZEL::Detail
