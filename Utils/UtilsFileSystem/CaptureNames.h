// Capture names: checking and repairing one part of a name that becomes part of file names, and filling
// name patterns with a capture's name, date and time and a device's id and user name. Any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>
#include <string>

namespace UtilsFileSystem
{
// True when the part holds none of | * ? \ / : < > $ and the double quote (the empty part is valid).
bool ValidCaptureNamePart(std::string const& i_rPart);

// The part with each of those characters replaced by "_".
std::string FixCaptureNamePart(std::string const& i_rPart);

// The decimal text of the value with "0" in front up to the width (a longer text is not cut).
std::string MakePaddedNumberString(TUInt32 i_Value, std::size_t i_Width);

// o_rOut = the pattern with "%Name%" replaced by the name and "%Y%", "%M%", "%D%", "%h%", "%m%", "%s%" by
// the local year (4 digits), month, day, hour, minute and second (2 digits) of the instant (milliseconds
// since 1970), token after token in that order, each in the whole text as it stands then: a value inserted is
// searched for the tokens after its own (a name holding "%Y%" gets the year there), never for its own (a name
// holding "%Name%" keeps it). False, o_rOut unchanged, when the instant cannot be split into local calendar
// parts.
bool CompleteMainPart(std::string const& i_rName, TUInt64 i_Milliseconds, std::string const& i_rPattern,
                      std::string& o_rOut);

// The device id is the unsigned 32-bit number after the first ":" of the device name (blanks and tabs
// around it ignored; "007" gives "7"). o_rOut = the pattern with "%id%" replaced by the id, "%UserName%" by
// the user name and "%UserNameIdSeparator%" by "." when the user name is not empty, else by nothing, in that
// order as above. False, o_rOut unchanged, without a colon or a number after it.
bool CompleteDevicePart(std::string const& i_rDeviceName, std::string const& i_rUserName,
                        std::string const& i_rPattern, std::string& o_rOut);
} // namespace UtilsFileSystem
