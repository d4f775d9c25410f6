// Owns one concrete input stream by value and exposes it as an IInputStreamSeekable.
// Same threading as the owned stream: one user at a time.
#pragma once

#include "Core/IOInterface/ZELInputStreamSeekable.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ZEL
{
// TStream provides Read, EndOfData, Size, GetPosition and SetPosition with the
// signatures of the interfaces; ReadBuffers and ReadShared keep the interface defaults.
template <typename TStream>
class IInputStreamSeekableOwningAdapter : public IInputStreamSeekable
{
public:
    // Takes over the stream moved in.
    explicit IInputStreamSeekableOwningAdapter(TStream&& i_rStream) : m_Stream(std::move(i_rStream)) {}

    bool Read(void* o_pBuffer, std::size_t i_Count) override { return m_Stream.Read(o_pBuffer, i_Count); }
    bool EndOfData() const override { return m_Stream.EndOfData(); }
    bool Size(std::uint64_t& o_rSize) const override { return m_Stream.Size(o_rSize); }
    bool GetPosition(std::uint64_t& o_rPosition) const override { return m_Stream.GetPosition(o_rPosition); }
    bool SetPosition(std::uint64_t i_Position) override { return m_Stream.SetPosition(i_Position); }

protected:
    TStream m_Stream;
};
} // namespace ZEL
