/*
 * Translates sensor result codes into the general result type with one switch. Several codes share
 * a result, so the translation cannot be reversed: a caller that needs the exact cause must keep
 * the original code.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"

namespace KestrixCommon
{
ZEL::IResult ResultCodeToResult(EResultCode i_Code)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new code without a case.
    switch (i_Code)
    {
    case EResultCode::Success:
        return ZEL::Result::Ok;
    case EResultCode::ErrorSVCHandlerMissing:
        return ZEL::Result::Failed;
    case EResultCode::ErrorSoftDeviceNotEnabled:
        return ZEL::Result::Failed;
    case EResultCode::ErrorInternal:
        return ZEL::Result::Failed;
    case EResultCode::ErrorNoMemory:
        return ZEL::Result::AllocationFailure;
    case EResultCode::ErrorNotFound:
        return ZEL::Result::NotFound;
    case EResultCode::ErrorNotSupported:
        return ZEL::Result::NotSupported;
    case EResultCode::ErrorInvalidParameter:
        return ZEL::Result::InvalidArgument;
    case EResultCode::ErrorInvalidState:
        // A wrong state is reported as a refused operation, the same result as ErrorForbidden.
        return ZEL::Result::NotPermitted;
    case EResultCode::ErrorInvalidLength:
        return ZEL::Result::InvalidValue;
    case EResultCode::ErrorInvalidFlags:
        return ZEL::Result::InvalidValue;
    case EResultCode::ErrorInvalidData:
        return ZEL::Result::InvalidValue;
    case EResultCode::ErrorDataSize:
        return ZEL::Result::InvalidValue;
    case EResultCode::ErrorTimeout:
        return ZEL::Result::TimedOut;
    case EResultCode::ErrorNull:
        return ZEL::Result::InvalidPointer;
    case EResultCode::ErrorForbidden:
        return ZEL::Result::NotPermitted;
    case EResultCode::ErrorInvalidAddress:
        // Shares its result with ErrorNull, so a bad address and a null one look alike afterwards.
        return ZEL::Result::InvalidPointer;
    case EResultCode::ErrorBusy:
        return ZEL::Result::WouldBlock;
    case EResultCode::ErrorHardwareFault:
        return ZEL::Result::Failed;
    case EResultCode::ErrorRetry:
        // Reported like a timeout, not as WouldBlock, which is kept for ErrorBusy.
        return ZEL::Result::TimedOut;
    case EResultCode::ErrorIntegrityFail:
        return ZEL::Result::SerialisationFailure;
    case EResultCode::ErrorPowerBad:
        return ZEL::Result::Failed;
    case EResultCode::ErrorInvalidTransport:
        return ZEL::Result::ProtocolFailure;
    case EResultCode::ErrorInvalidPassword:
        return ZEL::Result::InvalidSettings;
    case EResultCode::ErrorAlreadyExists:
        return ZEL::Result::AlreadyPresent;
    }
    // Reached by numbers without an enumerator, such as 50, which a u32 from the sensor can hold.
    return ZEL::Result::Failed;
}
} // namespace KestrixCommon
