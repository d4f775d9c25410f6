// Test helpers shared by the RnK and R1K tests: little-endian byte fixtures, a stream that accepts
// positions far beyond 4 GiB without storing them, a recorder of warning checks, a per-test folder and a
// lowered file size limit.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/AssertHandler.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace FileIOTest
{
    using TBytes = std::vector< unsigned char >;

    // Builds an expected byte image; every multi-byte value is appended little-endian.
    class VBytes
    {
    public:
        VBytes& U8(unsigned i_Value) { return Append(i_Value, 1); }
        VBytes& U16(unsigned i_Value) { return Append(i_Value, 2); }
        VBytes& U32(std::uint64_t i_Value) { return Append(i_Value, 4); }
        VBytes& I32(std::int32_t i_Value) { return Append(static_cast< std::uint32_t >(i_Value), 4); }
        VBytes& U64(std::uint64_t i_Value) { return Append(i_Value, 8); }
        VBytes& I64(std::int64_t i_Value) { return Append(static_cast< std::uint64_t >(i_Value), 8); }
        VBytes& Text(std::string const& i_rText)
        {
            m_Bytes.insert(m_Bytes.end(), i_rText.begin(), i_rText.end());
            return *this;
        }
        VBytes& Raw(TBytes const& i_rBytes)
        {
            m_Bytes.insert(m_Bytes.end(), i_rBytes.begin(), i_rBytes.end());
            return *this;
        }
        std::size_t Size() const { return m_Bytes.size(); }
        TBytes const& Bytes() const { return m_Bytes; }

    private:
        VBytes& Append(std::uint64_t i_Value, int i_Count)
        {
            for (int i = 0; i < i_Count; ++i)
            {
                m_Bytes.push_back(static_cast< unsigned char >(i_Value >> (8 * i)));
            }
            return *this;
        }
        TBytes m_Bytes;
    };

    // A seekable stream over a sparse byte map: any 64-bit position is accepted, bytes never written
    // read as absent. Lets tests move 2^32 bytes past a mark without writing gigabytes.
    class VSparseStream
    {
    public:
        bool GetPosition(ZEL::TUInt64& o_rPosition) const
        {
            if (m_bFailGetPosition)
            {
                return false;
            }
            o_rPosition = m_Position;
            return true;
        }
        bool SetPosition(ZEL::TUInt64 i_Position)
        {
            if (m_bFailSetPosition)
            {
                return false;
            }
            m_Position = i_Position;
            return true;
        }
        bool Write(void const* i_pBuffer, std::size_t i_Count)
        {
            if (m_bFailWrite)
            {
                return false;
            }
            auto const* pBytes = static_cast< unsigned char const* >(i_pBuffer);
            for (std::size_t i = 0; i < i_Count; ++i)
            {
                m_Bytes[m_Position++] = pBytes[i];
            }
            return true;
        }
        // The bytes written at [i_Position, i_Position + i_Count); absent bytes read as 0xEE.
        TBytes At(ZEL::TUInt64 i_Position, std::size_t i_Count) const
        {
            TBytes Out;
            for (std::size_t i = 0; i < i_Count; ++i)
            {
                auto Found = m_Bytes.find(i_Position + i);
                Out.push_back(Found == m_Bytes.end() ? 0xEE : Found->second);
            }
            return Out;
        }
        std::size_t WrittenCount() const { return m_Bytes.size(); }

        // Fault switches: the next calls of that kind fail while set.
        bool m_bFailGetPosition = false;
        bool m_bFailSetPosition = false;
        bool m_bFailWrite = false;

    private:
        std::map< ZEL::TUInt64, unsigned char > m_Bytes;
        ZEL::TUInt64 m_Position = 0;
    };

    // Records every failed warning check while it lives (installed as the warning handler).
    class VWarningRecorder : public IAssertHandler
    {
    public:
        VWarningRecorder() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
        ~VWarningRecorder() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
        VWarningRecorder(VWarningRecorder const&) = delete;
        VWarningRecorder& operator=(VWarningRecorder const&) = delete;

        void HandleAssert(char const* i_pMessage, char const*, int) override { m_Messages.emplace_back(i_pMessage); }

        std::vector< std::string > const& Messages() const { return m_Messages; }
        bool Saw(std::string const& i_rMessage) const
        {
            for (std::string const& rMessage : m_Messages)
            {
                if (rMessage == i_rMessage)
                {
                    return true;
                }
            }
            return false;
        }

    private:
        IAssertHandler* m_pPrevious;
        std::vector< std::string > m_Messages;
    };

    // A fresh folder under /tmp for one test, removed with everything in it afterwards.
    class VTempDir
    {
    public:
        VTempDir()
        {
            ::testing::TestInfo const* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string Name = std::string("r1k-") + (pInfo ? pInfo->name() : "test") + "-" + std::to_string(::getpid());
            for (char& c : Name)
            {
                if (c == '/')
                {
                    c = '_';
                }
            }
            m_Path = std::filesystem::temp_directory_path() / Name;
            std::filesystem::remove_all(m_Path);
            std::filesystem::create_directories(m_Path);
        }
        ~VTempDir()
        {
            std::error_code Ignored;
            std::filesystem::remove_all(m_Path, Ignored);
        }
        VTempDir(VTempDir const&) = delete;
        VTempDir& operator=(VTempDir const&) = delete;

        std::string File(std::string const& i_rName) const { return (m_Path / i_rName).string(); }

    private:
        std::filesystem::path m_Path;
    };

    inline TBytes ReadFile(std::string const& i_rPath)
    {
        std::ifstream In(i_rPath, std::ios::binary);
        return TBytes((std::istreambuf_iterator< char >(In)), std::istreambuf_iterator< char >());
    }

    inline std::uint64_t LittleEndianAt(TBytes const& i_rBytes, std::size_t i_Offset, int i_Count)
    {
        std::uint64_t Value = 0;
        for (int i = i_Count - 1; i >= 0; --i)
        {
            Value = (Value << 8) | i_rBytes.at(i_Offset + static_cast< std::size_t >(i));
        }
        return Value;
    }

    // Lowers the file size limit of this process (SIGXFSZ ignored, so writes past it fail with EFBIG)
    // and restores both on destruction.
    class VFileSizeLimit
    {
    public:
        explicit VFileSizeLimit(rlim_t i_Bytes)
        {
            getrlimit(RLIMIT_FSIZE, &m_Previous);
            rlimit Limited = m_Previous;
            Limited.rlim_cur = i_Bytes;
            m_bSet = setrlimit(RLIMIT_FSIZE, &Limited) == 0;
            m_pPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        }
        ~VFileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &m_Previous);
            std::signal(SIGXFSZ, m_pPreviousHandler);
        }
        VFileSizeLimit(VFileSizeLimit const&) = delete;
        VFileSizeLimit& operator=(VFileSizeLimit const&) = delete;
        bool IsSet() const { return m_bSet; }

    private:
        rlimit m_Previous{};
        void (*m_pPreviousHandler)(int) = nullptr;
        bool m_bSet = false;
    };
}
