// RnK strings: a u32 length that counts its own 4 bytes, then the characters without a terminator.
// Templates over any stream; one thread per stream.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/RnKIO/RnKLayout.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace RnKIO
{
    // Writes i_rText as an RnK string (the empty string is the 4 bytes 04 00 00 00). False, writing
    // nothing, when the length does not fit its u32; false when a write fails.
    template < typename TStream >
    bool WriteRnkString(TStream& io_rStream, std::string const& i_rText)
    {
        if (i_rText.size() > std::numeric_limits< ZEL::TUInt32 >::max() - DYNAMIC_LENGTH_BYTES)
        {
            return false;
        }
        ZEL::TUInt32 const Length = static_cast< ZEL::TUInt32 >(i_rText.size() + DYNAMIC_LENGTH_BYTES);
        if (!ZEL::IO::Write(io_rStream, Length))
        {
            return false;
        }
        return i_rText.empty() || io_rStream.Write(i_rText.data(), i_rText.size());
    }

    // Reads an RnK string into o_rText. A length of 4 gives the empty string; a length below 4 is
    // malformed. The text grows in bounded steps as its bytes arrive, so a damaged length fails at the
    // end of the data instead of reserving memory for it. False on a failed read, a malformed length or
    // an allocation failure (o_rText then holds an unspecified prefix).
    template < typename TStream >
    bool ReadRnkString(TStream& io_rStream, std::string& o_rText)
    {
        constexpr std::size_t STEP_BYTES = 0x10000;
        ZEL::TUInt32 Length = 0;
        if (!ZEL::IO::Read(io_rStream, Length) || Length < DYNAMIC_LENGTH_BYTES)
        {
            return false;
        }
        std::size_t const Count = Length - DYNAMIC_LENGTH_BYTES;
        try
        {
            o_rText.clear();
            while (o_rText.size() < Count)
            {
                std::size_t const Done = o_rText.size();
                std::size_t const Step = std::min(STEP_BYTES, Count - Done);
                o_rText.resize(Done + Step);
                if (!io_rStream.Read(o_rText.data() + Done, Step))
                {
                    return false;
                }
            }
        }
        catch (std::bad_alloc const&)
        {
            return false;
        }
        catch (std::length_error const&)
        {
            return false;
        }
        return true;
    }
}
