// Fuzz target of the request path: the input is cut into the frames of one
// message, gathered as the receive loop gathers them and parsed; the
// pre-scan must count exactly the values of whatever parses (its bounds stand
// for the tree's) and give each node its kind, and whatever parses must come
// back through the writer (as valid UTF-8) and the parser, unchanged when its
// texts were valid UTF-8.
#include "src/Quennet/JsonMessageAssembler.h"
#include "src/Quennet/JsonText.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
    // The values of a tree: its root and every node below it.
    std::size_t CountNodes(boost::property_tree::ptree const& i_rTree)
    {
        std::size_t Count = 1;
        for (auto const& rChild : i_rTree)
        {
            Count += CountNodes(rChild.second);
        }
        return Count;
    }

    // Whether the value's kind, and those of all below it, fit the nodes: only an object or an array has
    // children, an array's have no names, a literal is its word and a number has a text.
    bool KindsFit(IMU::JsonValue const& i_rValue)
    {
        boost::property_tree::ptree const& rTree = i_rValue.Tree();
        switch (i_rValue.Kind())
        {
        case IMU::JsonKind::Object:
            break;
        case IMU::JsonKind::Array:
            for (auto const& rChild : rTree)
            {
                if (!rChild.first.empty())
                {
                    return false;
                }
            }
            break;
        case IMU::JsonKind::Literal:
            if (rTree.data() != "true" && rTree.data() != "false" && rTree.data() != "null")
            {
                return false;
            }
            [[fallthrough]];
        case IMU::JsonKind::Number:
            if (rTree.data().empty())
            {
                return false;
            }
            [[fallthrough]];
        case IMU::JsonKind::String:
            return rTree.empty();
        }
        for (IMU::JsonValue const& rChild : i_rValue.Children())
        {
            if (!KindsFit(rChild))
            {
                return false;
            }
        }
        return true;
    }

    bool IsUtf8(std::string const& i_rText)
    {
        std::string Repaired = i_rText;
        IMU::RepairUtf8(Repaired);
        return Repaired == i_rText;
    }

    // Whether every name and value of the tree is valid UTF-8 (escapes such as a lone surrogate may decode into
    // bytes that are not).
    bool AllUtf8(boost::property_tree::ptree const& i_rTree)
    {
        if (!IsUtf8(i_rTree.data()))
        {
            return false;
        }
        for (auto const& rChild : i_rTree)
        {
            if (!IsUtf8(rChild.first) || !AllUtf8(rChild.second))
            {
                return false;
            }
        }
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* i_pData, std::size_t i_Size)
{
    // The first byte chooses how many frames follow the topic (1 to 4); the
    // rest is split evenly between them.
    std::size_t const Frames = i_Size == 0 ? 1 : (i_pData[0] % 4) + 1;
    std::uint8_t const* pBody = i_Size == 0 ? i_pData : i_pData + 1;
    std::size_t const BodySize = i_Size == 0 ? 0 : i_Size - 1;

    IMU::JsonMessageAssembler Assembler;
    Assembler.Reset();
    Assembler.AddFrame("IMUZARP", 7);
    std::size_t Offset = 0;
    for (std::size_t Frame = 0; Frame < Frames; ++Frame)
    {
        std::size_t const Size = Frame + 1 == Frames ? BodySize - Offset : BodySize / Frames;
        Assembler.AddFrame(pBody + Offset, Size);
        Offset += Size;
    }
    if (Assembler.Oversized())
    {
        return 0;
    }

    IMU::JsonDocument Document;
    IMU::JsonParseError Error;
    IMU::JsonTextShape const Shape = IMU::ScanJsonText(Assembler.Text());
    if (!IMU::ParseJsonText(Assembler.Text(), Document, Error))
    {
        return 0;
    }
    boost::property_tree::ptree const& rTree = Document.m_Tree;
    if (Shape.TooManyValues() || Shape.TooDeep() || CountNodes(rTree) != Shape.m_Values)
    {
        std::abort(); // a text past a bound was parsed, or the count the bound relies on is wrong
    }
    if (Document.m_Kinds.size() != Shape.m_Values || !KindsFit(IMU::JsonValue(Document)))
    {
        std::abort(); // a kind read beside the tree would belong to another node
    }
    std::string const Written = IMU::ZmqMessageHandler::PtreeToJson(rTree);
    if (Written.empty())
    {
        return 0; // a top-level value: parsed, but no response can hold it
    }
    // What is written is valid UTF-8 and parses again; a tree of valid UTF-8 comes back unchanged (others with
    // each invalid byte replaced).
    boost::property_tree::ptree Again;
    if (!IsUtf8(Written) || !IMU::ParseJsonText(Written, Again, Error) || (AllUtf8(rTree) && Again != rTree) ||
        Written.back() != '\n' || Written.find('\n') != Written.size() - 1)
    {
        std::abort();
    }
    return 0;
}
