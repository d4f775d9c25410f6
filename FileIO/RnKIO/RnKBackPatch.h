// Back-patch helpers: write a placeholder now, fill in the value once the content after it is out.
// Each helper works on any seekable stream with GetPosition, SetPosition and Write (the file stream,
// the in-memory stream). A helper belongs to the thread that uses its stream.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"

#include <limits>

namespace RnKIO
{
    namespace Detail
    {
        // The mark shared by every helper: the stream position of the placeholder, or UNSET_POSITION
        // while unmarked (after construction and after Complete).
        class VMark
        {
        public:
            VMark() = default;
            VMark(VMark const&) = delete;
            VMark& operator=(VMark const&) = delete;

            bool IsMarked() const { return m_Mark != UNSET_POSITION; }

            // Forgets the mark without patching (its placeholder belongs to a file that was given up).
            void Unmark() { m_Mark = UNSET_POSITION; }

        protected:
            ~VMark() { ASSERT_WARN(m_Mark == std::numeric_limits< ZEL::TUInt64 >::max()); }

            // Records the current position as the mark; false (nothing recorded) when it cannot be read.
            template < typename TStream >
            bool SetMark(TStream& io_rStream)
            {
                ASSERT_WARN(m_Mark == std::numeric_limits< ZEL::TUInt64 >::max());
                ZEL::TUInt64 Position = 0;
                if (!io_rStream.GetPosition(Position))
                {
                    return false;
                }
                m_Mark = Position;
                return true;
            }

            // Reads the end position; false (and unmarked) when the helper is not marked or the position
            // cannot be read.
            template < typename TStream >
            bool BeginComplete(TStream& io_rStream, ZEL::TUInt64& o_rEnd)
            {
                if (!IsMarked())
                {
                    ASSERT_WARN(m_Mark != std::numeric_limits< ZEL::TUInt64 >::max());
                    return false;
                }
                if (!io_rStream.GetPosition(o_rEnd))
                {
                    m_Mark = UNSET_POSITION;
                    return false;
                }
                return true;
            }

            // The length from the mark plus i_HeaderBytes to o_rEnd, when it fits TValue; otherwise false
            // and unmarked. Refuses an end before that point (the stream was moved back) as well.
            template < typename TValue >
            bool LengthFits(ZEL::TUInt64 i_End, ZEL::TUInt64 i_HeaderBytes, TValue& o_rLength)
            {
                bool const bAfterHeader = i_End >= m_Mark && (i_End - m_Mark) >= i_HeaderBytes;
                ZEL::TUInt64 const Length = bAfterHeader ? (i_End - m_Mark - i_HeaderBytes) : 0;
                bool const bFits = bAfterHeader &&
                                   Length <= static_cast< ZEL::TUInt64 >(std::numeric_limits< TValue >::max());
                if (!bFits)
                {
                    ASSERT_WARN(bAfterHeader && (Length <= static_cast< ZEL::TUInt64 >(std::numeric_limits< TValue >::max())));
                    m_Mark = UNSET_POSITION;
                    return false;
                }
                o_rLength = static_cast< TValue >(Length);
                return true;
            }

            // Writes i_Value at the mark plus i_PatchOffset, moves back to i_End and unmarks; true only
            // when both moves and the write succeeded.
            template < typename TStream, typename TValue >
            bool Patch(TStream& io_rStream, ZEL::TUInt64 i_PatchOffset, TValue const& i_Value, ZEL::TUInt64 i_End)
            {
                ZEL::TUInt64 const PatchAt = m_Mark + i_PatchOffset;
                m_Mark = UNSET_POSITION;
                if (!io_rStream.SetPosition(PatchAt) || !ZEL::IO::Write(io_rStream, i_Value))
                {
                    return false;
                }
                return io_rStream.SetPosition(i_End);
            }

            ZEL::TUInt64 m_Mark = UNSET_POSITION;
        };
    }

    // A header field whose content size is filled in by Complete.
    class VHeaderFieldHelper : public Detail::VMark
    {
    public:
        // Writes the 6-byte field (i_ID, size 0) at the current position. False when the position cannot
        // be read (nothing written) or the write fails.
        template < typename TStream >
        bool Mark(TStream& io_rStream, ZEL::TUInt16 i_ID)
        {
            if (!SetMark(io_rStream))
            {
                return false;
            }
            m_HeaderField = VHeaderField(i_ID, 0);
            return ZEL::IO::Write(io_rStream, m_HeaderField);
        }

        // Patches the content size (end - mark - 6) and returns to the end. False, writing nothing, when
        // unmarked or when the size does not fit its u32; false when a move or the write fails.
        template < typename TStream >
        bool Complete(TStream& io_rStream)
        {
            ZEL::TUInt64 End = 0;
            if (!BeginComplete(io_rStream, End) || !LengthFits(End, HEADER_FIELD_BYTES, m_HeaderField.m_Size))
            {
                return false;
            }
            return Patch(io_rStream, VHeaderField::SIZE_OFFSET, m_HeaderField.m_Size, End);
        }

        VHeaderField m_HeaderField;
    };

    // A data delimiter whose skip length is filled in by Complete.
    class VDataDelimiterHelper : public Detail::VMark
    {
    public:
        // Writes the 10-byte delimiter (i_Type, skip length 0, i_Value). False when the position cannot be
        // read (nothing written) or the write fails. The record goes out member by member, as it was just
        // stored: copying it through a packed buffer in wider loads stalls on those stores, which costs
        // more than the extra calls on a frame's in-memory stream.
        template < typename TStream >
        bool Mark(TStream& io_rStream, ZEL::TUInt16 i_Type, ZEL::TUInt32 i_Value)
        {
            if (!SetMark(io_rStream))
            {
                return false;
            }
            m_DataDelimiter = VDataDelimiter(i_Type, 0, i_Value);
            return ZEL::IO::Write(io_rStream, m_DataDelimiter);
        }

        // Patches the skip length (end - mark - 10) and returns to the end. False, writing nothing, when
        // unmarked or when the length exceeds the i32 maximum; false when a move or the write fails.
        template < typename TStream >
        bool Complete(TStream& io_rStream)
        {
            ZEL::TUInt64 End = 0;
            if (!BeginComplete(io_rStream, End) || !LengthFits(End, DATA_DELIMITER_BYTES, m_DataDelimiter.m_SkipLength))
            {
                return false;
            }
            return Patch(io_rStream, VDataDelimiter::SKIP_LENGTH_OFFSET, m_DataDelimiter.m_SkipLength, End);
        }

        VDataDelimiter m_DataDelimiter;
    };

    // A length that counts itself (the length of a dynamic-size entry).
    template < typename TOffset >
    class VOffsetHelper : public Detail::VMark
    {
    public:
        // Writes i_Placeholder at the current position.
        template < typename TStream >
        bool Mark(TStream& io_rStream, TOffset i_Placeholder)
        {
            return SetMark(io_rStream) && ZEL::IO::Write(io_rStream, i_Placeholder);
        }

        // Patches end - mark and returns to the end. False, writing nothing, when unmarked or when the
        // length does not fit TOffset; false when a move or the write fails.
        template < typename TStream >
        bool Complete(TStream& io_rStream)
        {
            ZEL::TUInt64 End = 0;
            TOffset Length = 0;
            if (!BeginComplete(io_rStream, End) || !LengthFits(End, 0, Length))
            {
                return false;
            }
            return Patch(io_rStream, 0, Length, End);
        }
    };

    // An absolute stream position known only later, stored as TPosition (u64 in every layout written).
    template < typename TPosition >
    class VPositionHelper : public Detail::VMark
    {
    public:
        // Writes i_Placeholder at the current position.
        template < typename TStream >
        bool Mark(TStream& io_rStream, TPosition i_Placeholder)
        {
            return SetMark(io_rStream) && ZEL::IO::Write(io_rStream, i_Placeholder);
        }

        // Patches the end position and returns to it. False, writing nothing, when unmarked or when the
        // position does not fit TPosition; false when a move or the write fails.
        template < typename TStream >
        bool Complete(TStream& io_rStream)
        {
            ZEL::TUInt64 End = 0;
            if (!BeginComplete(io_rStream, End))
            {
                return false;
            }
            if (End > static_cast< ZEL::TUInt64 >(std::numeric_limits< TPosition >::max()))
            {
                ASSERT_WARN(End <= static_cast< ZEL::TUInt64 >(std::numeric_limits< TPosition >::max()));
                m_Mark = UNSET_POSITION;
                return false;
            }
            return Patch(io_rStream, 0, static_cast< TPosition >(End), End);
        }

        // Patches i_Position instead of the end position (a position noted earlier) and returns to the end.
        template < typename TStream >
        bool Complete(TStream& io_rStream, TPosition i_Position)
        {
            ZEL::TUInt64 End = 0;
            if (!BeginComplete(io_rStream, End))
            {
                return false;
            }
            return Patch(io_rStream, 0, i_Position, End);
        }
    };

    // A value set by the owner between Mark and Complete (a count known only at the end).
    template < typename TValue >
    class VLateValueHelper : public Detail::VMark
    {
    public:
        // Writes the current m_Value at the current position.
        template < typename TStream >
        bool Mark(TStream& io_rStream)
        {
            return SetMark(io_rStream) && ZEL::IO::Write(io_rStream, m_Value);
        }

        // Patches the current m_Value and returns to the end. False when unmarked or a move or the write fails.
        template < typename TStream >
        bool Complete(TStream& io_rStream)
        {
            ZEL::TUInt64 End = 0;
            if (!BeginComplete(io_rStream, End))
            {
                return false;
            }
            return Patch(io_rStream, 0, m_Value, End);
        }

        TValue m_Value = 0;
    };
}
