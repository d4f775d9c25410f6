// Reads nested records, strings and counted lists from arbitrary bytes through the in-memory stream:
// nothing may read past the data or reserve memory the data cannot fill, and whatever reads back
// whole must write back as exactly the bytes it consumed.
#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"

#include "TestRecords.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
template <typename TValue>
void ReadAndRewrite(std::vector<unsigned char>& io_rBytes)
{
    auto Input = ZEL::MakeStreamWrapper(io_rBytes, 0);
    TValue Value{};
    if (!ZEL::IO::Read(Input, Value))
    {
        return;
    }
    std::uint64_t Consumed = 0;
    Input.GetPosition(Consumed);
    std::vector<unsigned char> Written;
    auto Output = ZEL::MakeStreamWrapper(Written, 0);
    if (!ZEL::IO::Write(Output, Value) || Written.size() != Consumed || ZEL::IO::Size(Value) != Consumed ||
        !std::equal(Written.begin(), Written.end(), io_rBytes.begin()))
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* i_pData, std::size_t i_Size)
{
    if (i_Size == 0)
    {
        return 0;
    }
    std::vector<unsigned char> Bytes(i_pData + 1, i_pData + i_Size);
    switch (i_pData[0] % 4)
    {
    case 0:
        ReadAndRewrite<IOInterfaceTest::VFormatInfo>(Bytes);
        break;
    case 1:
        ReadAndRewrite<std::vector<std::string>>(Bytes);
        break;
    case 2:
        ReadAndRewrite<std::vector<std::pair<std::uint32_t, std::uint64_t>>>(Bytes);
        break;
    default:
        ReadAndRewrite<IOInterfaceTest::VSyncRecord>(Bytes);
        break;
    }
    return 0;
}
