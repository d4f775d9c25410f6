// Helpers of the cache file tests: a fresh directory per test, files as byte vectors, hex byte fixtures, record
// headers and handlers' end results. Test thread only.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace KestrixUsbCacheTest
{
using TBytes = std::vector<std::uint8_t>;

// A fresh directory under /tmp, removed with its contents when the test ends.
class VCacheDirectory
{
public:
    VCacheDirectory()
    {
        std::string Template = "/tmp/quennet-cache-XXXXXX";
        char const* pMade = ::mkdtemp(Template.data());
        m_Path = pMade != nullptr ? boost::filesystem::path(pMade) : boost::filesystem::path();
    }
    ~VCacheDirectory()
    {
        boost::system::error_code Ignored;
        boost::filesystem::remove_all(m_Path, Ignored);
    }
    VCacheDirectory(VCacheDirectory const&) = delete;
    VCacheDirectory& operator=(VCacheDirectory const&) = delete;

    boost::filesystem::path const& Path() const { return m_Path; }
    boost::filesystem::path operator/(std::string const& i_rName) const { return m_Path / i_rName; }

    // The names of the files in the directory.
    std::set<std::string> FileNames() const
    {
        std::set<std::string> Names;
        boost::system::error_code Error;
        for (boost::filesystem::directory_iterator It(m_Path, Error), End; !Error && It != End; It.increment(Error))
        {
            Names.insert(It->path().filename().string());
        }
        return Names;
    }

private:
    boost::filesystem::path m_Path;
};

// Bytes from hexadecimal text; spaces are ignored ("00 e8 03").
inline TBytes Hex(std::string const& i_rText)
{
    TBytes Bytes;
    std::string Digits;
    for (char const Character : i_rText)
    {
        if (Character != ' ' && Character != '\n')
        {
            Digits += Character;
        }
    }
    for (std::size_t Index = 0; Index + 1 < Digits.size(); Index += 2)
    {
        Bytes.push_back(static_cast<std::uint8_t>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
    }
    return Bytes;
}

inline std::vector<std::byte> AsStdBytes(TBytes const& i_rBytes)
{
    std::vector<std::byte> Bytes;
    for (std::uint8_t const Byte : i_rBytes)
    {
        Bytes.push_back(static_cast<std::byte>(Byte));
    }
    return Bytes;
}

// The file's bytes; empty when it cannot be read.
inline TBytes FileBytes(boost::filesystem::path const& i_rPath)
{
    std::ifstream Stream(i_rPath.native(), std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

inline void WriteFile(boost::filesystem::path const& i_rPath, TBytes const& i_rBytes)
{
    std::ofstream(i_rPath.native(), std::ios::binary)
        .write(reinterpret_cast<char const*>(i_rBytes.data()), static_cast<std::streamsize>(i_rBytes.size()));
}

// Appends the little-endian bytes of a value.
template <typename TValue>
void Append(TBytes& io_rBytes, TValue i_Value)
{
    auto const* pBytes = reinterpret_cast<std::uint8_t const*>(&i_Value);
    io_rBytes.insert(io_rBytes.end(), pBytes, pBytes + sizeof(TValue));
}

// The end result of a handler whose end has been handled (a failed expectation when it has not).
template <typename THandler>
ZEL::IResult EndResult(THandler const& i_rHandler)
{
    ZEL::IResult Result = ZEL::Result::NotSet;
    EXPECT_TRUE(i_rHandler.Complete(Result, 0));
    return Result;
}

// A record header of the given type, enabled outputs, sample count and ticks.
inline ZEL::IKestrixRecordHeader RecordHeader(ZEL::EKestrixRecordType i_Type, unsigned i_EnabledOutputs,
                                              std::uint16_t i_SampleCount, long long i_StartTick, long long i_EndTick)
{
    ZEL::IKestrixRecordHeader Header;
    Header.m_RecordType = i_Type;
    Header.m_AcquisitionMode.m_EnabledOutputs =
        ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>::CreateFromUnderlyingType(
            static_cast<std::uint8_t>(i_EnabledOutputs));
    Header.m_RecordSampleCount = i_SampleCount;
    Header.m_StartTick = ZEL::ITick<16000000>(i_StartTick);
    Header.m_EndTick = ZEL::ITick<16000000>(i_EndTick);
    return Header;
}
} // namespace KestrixUsbCacheTest
