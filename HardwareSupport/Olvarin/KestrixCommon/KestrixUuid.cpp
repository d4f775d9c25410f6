/*
 * Converts session identifiers to and from text through Boost's UUID type, copying the 16 bytes in
 * order without swapping. The throwing parser does the work and the optional-returning one wraps
 * it.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <exception>

namespace ZEL
{
std::string KestrixUuidToString(IKestrixUuid const& i_rUuid)
{
    boost::uuids::uuid Uuid;
    std::copy(i_rUuid.begin(), i_rUuid.end(), Uuid.begin());
    return boost::uuids::to_string(Uuid);
}

IKestrixUuid KestrixUuidFromString(std::string const& i_rText)
{
    boost::uuids::uuid const Uuid = boost::uuids::string_generator()(i_rText);
    IKestrixUuid Result;
    std::copy(Uuid.begin(), Uuid.end(), Result.begin());
    return Result;
}

std::optional<IKestrixUuid> TryKestrixUuidFromString(std::string const& i_rText)
{
    // Boost's generator reports malformed text by throwing, so the refusal is turned into an empty
    // optional here.
    try
    {
        return KestrixUuidFromString(i_rText);
    }
    catch (std::exception const&)
    {
        return std::nullopt;
    }
}
} // namespace ZEL
