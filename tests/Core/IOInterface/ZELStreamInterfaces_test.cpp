/*
 * Checks the stream interfaces by way of adapters that own a concrete stream and present it as a
 * seekable input or output. The concrete stream is a scripted one with positioning added, so a
 * test can fix the input, make writes fail and inspect the output. Calls on buffer lists and
 * shared buffers end up in the stream's plain Read and Write, one buffer after another, and stop
 * at the first failure. The last test needs no adapter and looks only at how the interfaces
 * inherit from each other.
 */
#include "Core/IOInterface/ZELInputStreamSeekableOwningAdapter.h"
#include "Core/IOInterface/ZELOutputStreamSeekableOwningAdapter.h"
#include "Core/IOInterface/ZELStreamSeekable.h"

#include "ScriptedStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using IOInterfaceTest::VScriptedStream;

namespace
{
// A concrete, movable stream with the positioning operations, over the scripted stream.
struct VConcreteStream : VScriptedStream
{
    using VScriptedStream::VScriptedStream;
    bool EndOfData() const { return m_ReadPosition == m_Input.size(); }
    bool Size(std::uint64_t& o_rSize) const
    {
        o_rSize = m_Input.size();
        return true;
    }
    bool GetPosition(std::uint64_t& o_rPosition) const
    {
        o_rPosition = m_ReadPosition;
        return true;
    }
    bool SetPosition(std::uint64_t i_Position)
    {
        m_ReadPosition = i_Position;
        // The end itself counts as a valid position: with five input bytes, 5 is accepted and 6 is
        // reported as a failure.
        return i_Position <= m_Input.size();
    }
};

// Owns its bytes and hands out a pointer into them, which holds only as long as the buffer lives
// and m_Bytes is not resized.
struct VBuffer : ZEL::IBufferConst
{
    std::vector<unsigned char> m_Bytes;
    void const* Data() const override { return m_Bytes.data(); }
    std::size_t Size() const override { return m_Bytes.size(); }
};
} // namespace

TEST(ZELStreamInterfaces, InputAdapterForwardsAndKeepsTheListDefaults)
{
    ZEL::IInputStreamSeekableOwningAdapter<VConcreteStream> Adapter(VConcreteStream({1, 2, 3, 4, 5}));
    ZEL::IInputStreamSeekable& rStream = Adapter;
    std::uint64_t Size = 0;
    ASSERT_TRUE(rStream.Size(Size));
    EXPECT_EQ(Size, 5u);

    unsigned char A[2] = {};
    unsigned char B[2] = {};
    unsigned char C[2] = {};
    EXPECT_TRUE(rStream.ReadBuffers({}));
    // A takes 1 and 2, B takes 3 and 4, and one byte is left for C. The buffers already filled are
    // not rolled back, so the position stays at 4, behind the last complete read.
    EXPECT_FALSE(rStream.ReadBuffers({{A, 2}, {B, 2}, {C, 2}})); // the third read runs short
    EXPECT_EQ(A[1], 2);
    EXPECT_EQ(B[1], 4);
    std::uint64_t Position = 0;
    ASSERT_TRUE(rStream.GetPosition(Position));
    EXPECT_EQ(Position, 4u);

    ASSERT_TRUE(rStream.SetPosition(4));
    EXPECT_TRUE(rStream.ReadBuffers({{A, 1}}));
    EXPECT_TRUE(rStream.EndOfData());
    std::shared_ptr<ZEL::IBufferConst> pShared;
    EXPECT_FALSE(rStream.ReadShared(1, pShared));
}

namespace
{
// Shows the owned stream of an output adapter.
struct VPeekOutput : ZEL::IOutputStreamSeekableOwningAdapter<VConcreteStream>
{
    using IOutputStreamSeekableOwningAdapter::IOutputStreamSeekableOwningAdapter;
    // The adapter holds its own stream, moved in at construction, so the output and the call count
    // must be read from this member and not from the object passed in.
    VConcreteStream& Stream() { return m_Stream; }
};
} // namespace

TEST(ZELStreamInterfaces, OutputAdapterWritesListsAndSharedBuffersThroughWrite)
{
    unsigned char const A[2] = {1, 2};
    unsigned char const B[1] = {3};
    auto pBuffer = std::make_shared<VBuffer>();
    pBuffer->m_Bytes = {4, 5};

    VPeekOutput Good{VConcreteStream{}};
    ZEL::IOutputStreamSeekable& rStream = Good;
    EXPECT_TRUE(rStream.WriteBuffers({}));
    EXPECT_TRUE(rStream.WriteBuffers({{A, 2}, {B, 1}}));
    EXPECT_TRUE(rStream.WriteShared(pBuffer));
    // A null buffer is refused without writing, so the output compared below still ends with the 4
    // and 5 of pBuffer.
    EXPECT_FALSE(rStream.WriteShared(nullptr));
    EXPECT_EQ(Good.Stream().m_Output, (std::vector<unsigned char>{1, 2, 3, 4, 5}));

    VConcreteStream Failing;
    // Lets the very first write fail; a call count of 1 afterwards proves that B was not tried.
    Failing.m_FailingWrites = {0};
    VPeekOutput Stopped{std::move(Failing)};
    EXPECT_FALSE(Stopped.WriteBuffers({{A, 2}, {B, 1}})); // stops at the first failure
    EXPECT_EQ(Stopped.Stream().m_WriteCalls, 1u);
}

TEST(ZELStreamInterfaces, SeekableCombinationsShareOneSeekableBase)
{
    static_assert(std::is_base_of_v<ZEL::IInputStream, ZEL::IStreamSeekable>);
    static_assert(std::is_base_of_v<ZEL::IOutputStream, ZEL::IStreamSeekable>);
    // One override of Size, GetPosition and SetPosition has to serve both the input and the output
    // side.
    struct VBoth : ZEL::IStreamSeekable
    {
        bool Read(void*, std::size_t) override { return true; }
        bool EndOfData() const override { return false; }
        bool Write(void const*, std::size_t) override { return true; }
        bool Size(std::uint64_t&) const override { return true; }
        bool GetPosition(std::uint64_t&) const override { return true; }
        bool SetPosition(std::uint64_t) override { return true; }
    };
    VBoth Both;
    // The two references reach ISeekable by different paths. Equal addresses require virtual
    // inheritance; with plain inheritance the object would hold two ISeekable parts and the
    // addresses would differ.
    ZEL::ISeekable& rFromInput = static_cast<ZEL::IInputStreamSeekable&>(Both);
    ZEL::ISeekable& rFromOutput = static_cast<ZEL::IOutputStreamSeekable&>(Both);
    EXPECT_EQ(&rFromInput, &rFromOutput);
}
