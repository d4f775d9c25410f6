// Fuzz target of the request path: the input is cut into the frames of one
// message, gathered as the receive loop gathers them and parsed; the
// pre-scan must count exactly the values of whatever parses (its bounds stand
// for the tree's), and whatever parses must come back through the writer (as
// valid UTF-8) and the parser, unchanged when its texts were valid UTF-8.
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

    boost::property_tree::ptree Tree;
    IMU::JsonParseError Error;
    IMU::JsonTextShape const Shape = IMU::ScanJsonText(Assembler.Text());
    if (!IMU::ParseJsonText(Assembler.Text(), Tree, Error))
    {
        return 0;
    }
    if (Shape.TooManyValues() || Shape.TooDeep() || CountNodes(Tree) != Shape.m_Values)
    {
        std::abort(); // a text past a bound was parsed, or the count the bound relies on is wrong
    }
    std::string const Written = IMU::ZmqMessageHandler::PtreeToJson(Tree);
    if (Written.empty())
    {
        return 0; // a top-level value: parsed, but no response can hold it
    }
    // What is written is valid UTF-8 and parses again; a tree of valid UTF-8 comes back unchanged (others with
    // each invalid byte replaced).
    boost::property_tree::ptree Again;
    if (!IsUtf8(Written) || !IMU::ParseJsonText(Written, Again, Error) || (AllUtf8(Tree) && Again != Tree) ||
        Written.back() != '\n' || Written.find('\n') != Written.size() - 1)
    {
        std::abort();
    }
    return 0;
}
