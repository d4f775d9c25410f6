// Feeds arbitrary input to the text conversion under a few fixed schemas (the first byte picks one): the
// rest parsed as JSON and as plain text, validated as binary and written as JSON and plain text. Nothing
// may read past the input; a parsed value must validate and convert back to text.
#include "Core/Schema/TextConversion.h"

#include "tests/Core/Schema/SchemaTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace SchemaTest;

std::vector<ISchema> const& Schemas()
{
    static std::vector<ISchema> const s_Schemas = [] {
        ISchema const Colour = EnumOf(ISchema::EEnum16, {{"Red", 1}, {"Green", 2}, {"Blue", 60000}});
        ISchema const Point = Named({{"x", Scalar(ISchema::EFloat32)}, {"y", Scalar(ISchema::EFloat64)},
                                     {"name", Scalar(ISchema::EString)}});
        return std::vector<ISchema>{
            Named({{"id", Scalar(ISchema::EUInt32)}, {"ok", Scalar(ISchema::EBool)}, {"colour", Colour},
                   {"points", ListOf(Point)}}),
            ListOf(Scalar(ISchema::EInt16)),
            Composite(ISchema::ETuple, {{"", ArrayOf(Scalar(ISchema::EInt8), 3)},
                                        {"", ListOf(ListOf(Scalar(ISchema::EString)))},
                                        {"", EnumOf(ISchema::EEnum8, {{"A", 0}, {"B", 255}})},
                                        {"", Scalar(ISchema::EUInt64)}}),
            ListOf(Composite(ISchema::ETuple, {})),
        };
    }();
    return s_Schemas;
}

void Check(bool i_bCondition)
{
    if (!i_bCondition)
    {
        __builtin_trap();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    if (i_Size == 0)
    {
        return 0;
    }
    ISchema const& rSchema = Schemas()[i_pData[0] % Schemas().size()];
    // Copies of the input with nothing after them, so any read past the end is caught.
    std::string const Text(reinterpret_cast<char const*>(i_pData + 1), i_Size - 1);
    std::vector<unsigned char> const Bytes(i_pData + 1, i_pData + i_Size);

    for (bool bPlain : {false, true})
    {
        std::vector<unsigned char> Parsed;
        char const* p = Text.data();
        char const* const pEnd = Text.data() + Text.size();
        bool const bParsed = bPlain ? ZEL::IO::PlainTextToBinary(p, pEnd, rSchema, Parsed)
                                    : ZEL::IO::JSONToBinary(p, pEnd, rSchema, Parsed);
        Check(p >= Text.data() && p <= pEnd);
        if (bParsed)
        {
            Check(ZEL::IO::ValidateBinary(Parsed, rSchema));
            std::string Json;
            Check(ZEL::IO::BinaryToJSON(Parsed, rSchema, Json, ZEL::IO::EJSONBinaryNamed));
        }
    }

    ZEL::IO::ValidateBinary(Bytes, rSchema);
    std::string Out;
    for (auto Mode : {ZEL::IO::EJSONBinaryValues, ZEL::IO::EJSONBinaryNamed, ZEL::IO::EJSONBinaryNamedCounts})
    {
        ZEL::IO::BinaryToJSON(Bytes, rSchema, Out, Mode);
    }
    ZEL::IO::BinaryToPlainText(Bytes, rSchema, Out, false);
    ZEL::IO::BinaryToPlainText(Bytes, rSchema, Out, true);
    return 0;
}
