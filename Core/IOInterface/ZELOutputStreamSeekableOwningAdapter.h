// Owns one concrete output stream by value and exposes it as an IOutputStreamSeekable.
// Same threading as the owned stream: one user at a time.
#pragma once

#include "Core/IOInterface/ZELOutputStreamSeekable.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ZEL
{
// TStream provides Write, Size, GetPosition and SetPosition with the signatures of the
// interfaces; WriteBuffers and WriteShared keep the interface defaults (which call Write).
template <typename TStream>
class IOutputStreamSeekableOwningAdapter : public IOutputStreamSeekable
{
public:
    // Takes over the stream moved in.
    explicit IOutputStreamSeekableOwningAdapter(TStream&& i_rStream) : m_Stream(std::move(i_rStream)) {}

    bool Write(void const* i_pBuffer, std::size_t i_Count) override { return m_Stream.Write(i_pBuffer, i_Count); }
    bool Size(std::uint64_t& o_rSize) const override { return m_Stream.Size(o_rSize); }
    bool GetPosition(std::uint64_t& o_rPosition) const override { return m_Stream.GetPosition(o_rPosition); }
    bool SetPosition(std::uint64_t i_Position) override { return m_Stream.SetPosition(i_Position); }

protected:
    TStream m_Stream;
};
} // namespace ZEL
