// The custom header of an R1K file that lists its source sets (header field id 0). Writes and reads
// the header's content; one thread at a time.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/R1KIO/R1KDataFormats.h"
#include "FileIO/R1KIO/R1KLayout.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"
#include "FileIO/RnKIO/RnKBackPatch.h"
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"
#include "FileIO/RnKIO/RnKSkipEntry.h"
#include "FileIO/RnKIO/RnKString.h"

#include <limits>
#include <new>
#include <vector>

namespace R1KIO
{
    // Holds the list of source sets and converts it to and from the header's content. Three levels
    // are nested, each introduced by a format record: the sets, one set, and the channels of a
    // set. Writing follows one fixed order that has to agree with those records, while reading
    // goes by the records found in the file, so items may come in another order or be unknown.
    class VSourceInfoHeader
    {
    public:
        VSourceInfoHeader() = default;
        explicit VSourceInfoHeader(std::vector< VSourceInfo > i_Sources) : m_Sources(std::move(i_Sources)) {}

        // The header field id of this header.
        static constexpr ZEL::TUInt16 Type() { return SOURCE_INFO_HEADER; }
        static constexpr bool HeaderValid() { return true; }

        // Refers to the list inside this object, which ReadFromStream clears and refills; a caller
        // that needs the sets for longer has to copy them.
        std::vector< VSourceInfo > const& GetSourceInfo() const { return m_Sources; }

        // The format records that writing puts ahead of the data at each of the three levels. A
        // change to what is written needs the matching change in them, since readers go by the
        // records.
        static RnKIO::VDataFormatInfo const& AnalogueSourceSetsFormatInfo() { return SourceSetsFormat(); }
        static RnKIO::VDataFormatInfo const& AnalogueSourceSetFormatInfo() { return SourceSetFormat(); }
        static RnKIO::VDataFormatInfo const& AnalogueSourceFormatInfo() { return SourceFormat(); }

        // Writes the header's content: the source sets format, the self-counting length of the sets entry,
        // the u32 set count and each set. Stops at the first failed write and returns false; also false,
        // writing nothing more, when a count or length does not fit its u32.
        template < typename TStream >
        bool WriteToStream(TStream& io_rStream) const;

        // Clears the list and reads a header's content back, skipping items it does not know. False at the
        // first failed read, a set or source format of the wrong type, or more than 8192 channels; the sets
        // read whole before that stay in the list.
        template < typename TStream >
        bool ReadFromStream(TStream& io_rStream);

    private:
        // Writes one set with its own format record in front; false when a write fails or the
        // channel count does not fit u32.
        template < typename TStream >
        static bool WriteSourceSet(TStream& io_rStream, VSourceInfo const& i_rSourceInfo);
        // Reads one set, driven by the format record stored in front of it. Items missing from
        // that record leave their members untouched.
        template < typename TStream >
        static bool ReadSourceSet(TStream& io_rStream, VSourceInfo& o_rSourceInfo);
        // Reads the channel list of a set: a length, a format record, the channel count, then the
        // items of each channel.
        template < typename TStream >
        static bool ReadSourceData(TStream& io_rStream, VSourceInfo& o_rSourceInfo);
        // Reads a tick value stored as i64; o_rTick is unchanged when the read fails.
        template < typename TStream >
        static bool ReadTick(TStream& io_rStream, ZEL::ITick135MHz& o_rTick);

        // The sets in file order. After a failed read it holds those completed before the failure.
        std::vector< VSourceInfo > m_Sources;
    };

    template < typename TStream >
    bool VSourceInfoHeader::WriteToStream(TStream& io_rStream) const
    {
        // The count is stored as u32, so a larger list is refused before anything is written.
        if (m_Sources.size() > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }
        // The length of the sets entry is not known until the last set is out. Mark is therefore
        // called where the length belongs and Complete after the sets.
        RnKIO::VOffsetHelper< ZEL::TUInt32 > SourceSetsLength;
        // The && chain fixes the order in the file: format, length, count. ReadFromStream takes
        // the length and the count in this same order.
        bool bWritten = ZEL::IO::Write(io_rStream, SourceSetsFormat()) && SourceSetsLength.Mark(io_rStream, 0) &&
                        ZEL::IO::Write(io_rStream, static_cast< ZEL::TUInt32 >(m_Sources.size()));
        for (auto Source = m_Sources.begin(); bWritten && Source != m_Sources.end(); ++Source)
        {
            bWritten = WriteSourceSet(io_rStream, *Source);
        }
        // Complete is not reached after a failed write, so the length is then not finished and the
        // header must not be used.
        return bWritten && SourceSetsLength.Complete(io_rStream);
    }

    // The order of writes is the order of items that SourceSetFormat has to describe: id, name,
    // family, three tick values, then the channel data with its own length.
    template < typename TStream >
    bool VSourceInfoHeader::WriteSourceSet(TStream& io_rStream, VSourceInfo const& i_rSourceInfo)
    {
        std::vector< ZEL::TUInt32 > const& rChannels = i_rSourceInfo.m_ChannelIDs;
        // Tested before the first write, so a refused set leaves no bytes of its own in the
        // stream.
        if (rChannels.size() > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }
        RnKIO::VOffsetHelper< ZEL::TUInt32 > SourceDataLength;
        // Tick values go out as i64, the width ReadTick reads back. The channel data follows its
        // length: the source format, the u32 count and the ids, so 3 channels end in 12 bytes of
        // ids. WriteArray is passed over for an empty list, where there is no data to point at.
        return ZEL::IO::Write(io_rStream, SourceSetFormat()) && ZEL::IO::Write(io_rStream, i_rSourceInfo.m_Id) &&
               RnKIO::WriteRnkString(io_rStream, i_rSourceInfo.m_Name) &&
               RnKIO::WriteRnkString(io_rStream, i_rSourceInfo.m_Family) &&
               ZEL::IO::Write(io_rStream, static_cast< ZEL::TInt64 >(i_rSourceInfo.m_Offset.Tick())) &&
               ZEL::IO::Write(io_rStream, static_cast< ZEL::TInt64 >(i_rSourceInfo.m_FramePeriod.Tick())) &&
               ZEL::IO::Write(io_rStream, static_cast< ZEL::TInt64 >(i_rSourceInfo.m_SamplePeriod.Tick())) &&
               SourceDataLength.Mark(io_rStream, 0) && ZEL::IO::Write(io_rStream, SourceFormat()) &&
               ZEL::IO::Write(io_rStream, static_cast< ZEL::TUInt32 >(rChannels.size())) &&
               (rChannels.empty() || ZEL::IO::WriteArray(io_rStream, rChannels.data(), rChannels.size())) &&
               SourceDataLength.Complete(io_rStream);
    }

    template < typename TStream >
    bool VSourceInfoHeader::ReadFromStream(TStream& io_rStream)
    {
        // Cleared before the first read, so a failure cannot leave sets of an earlier header in
        // the list.
        m_Sources.clear();
        RnKIO::VDataFormatInfo FormatInfo;
        if (!ZEL::IO::Read(io_rStream, FormatInfo))
        {
            return false;
        }
        // The file's own format record decides what is read and in which order.
        for (RnKIO::VDataItemFormat const& rItemFormat : FormatInfo.m_ItemFormats)
        {
            if (rItemFormat.m_Tag != ANALOGUE_SOURCE_SETS)
            {
                // Unknown items still occupy bytes; stepping over them keeps the stream in line
                // with the next item.
                if (!RnKIO::SkipEntry(io_rStream, rItemFormat))
                {
                    return false;
                }
                continue;
            }
            ASSERT_WARN(RnKIO::DYNAMIC_SIZE == rItemFormat.m_EntrySize);
            ZEL::TUInt32 Length = 0;
            ZEL::TUInt32 SetCount = 0;
            // Length is read to get past it and is not used afterwards; SetCount alone controls
            // the loop.
            if (!ZEL::IO::Read(io_rStream, Length) || !ZEL::IO::Read(io_rStream, SetCount))
            {
                return false;
            }
            // SetCount is not used to reserve space. Each set must be read before it is added, so
            // an excessive count ends at the first failed read.
            for (ZEL::TUInt32 SetIndex = 0; SetIndex < SetCount; ++SetIndex)
            {
                // A new object for each set, so that items absent from one set's format keep their
                // defaults and do not inherit the previous set's values.
                VSourceInfo SourceInfo;
                if (!ReadSourceSet(io_rStream, SourceInfo))
                {
                    return false;
                }
                // Running out of memory while the list grows is reported as a failed read, with
                // the sets added earlier kept.
                try
                {
                    m_Sources.push_back(std::move(SourceInfo));
                }
                catch (std::bad_alloc const&)
                {
                    return false;
                }
            }
        }
        return true;
    }

    template < typename TStream >
    bool VSourceInfoHeader::ReadSourceSet(TStream& io_rStream, VSourceInfo& o_rSourceInfo)
    {
        VSourceInfo& SourceInfo = o_rSourceInfo;
        RnKIO::VDataFormatInfo ReadAnalogueSourcesFormatInfo;
        if (!ZEL::IO::Read(io_rStream, ReadAnalogueSourcesFormatInfo))
        {
            return false;
        }
        // The tags below have their meaning within a source set's format, so a record of another
        // type cannot be interpreted. The check inside the branch repeats the failed condition to
        // raise the warning before returning.
        if (ANALOGUEHEADER_SOURCE_SET_FORMAT != ReadAnalogueSourcesFormatInfo.m_Type)
        {
            ASSERT_WARN(ANALOGUEHEADER_SOURCE_SET_FORMAT == ReadAnalogueSourcesFormatInfo.m_Type);
            return false;
        }
        // Each listed item consumes its bytes exactly in the listed order. The entry sizes of
        // known items are compared as warnings; the reads themselves use the members' own types,
        // so a differing size does not change how much is read.
        for (RnKIO::VDataItemFormat const& rItemFormat : ReadAnalogueSourcesFormatInfo.m_ItemFormats)
        {
            bool bRead = false;
            switch (rItemFormat.m_Tag)
            {
            case ANALOGUE_SOURCE_SET_ID:
            {
                ASSERT_WARN(sizeof( SourceInfo.m_Id ) == rItemFormat.m_EntrySize);
                bRead = ZEL::IO::Read(io_rStream, SourceInfo.m_Id);
                break;
            }
            case ANALOGUE_SOURCE_SET_NAME:
            {
                ASSERT_WARN(RnKIO::DYNAMIC_SIZE == rItemFormat.m_EntrySize);
                bRead = RnKIO::ReadRnkString(io_rStream, SourceInfo.m_Name);
                break;
            }
            case ANALOGUE_SOURCE_SET_FAMILY:
            {
                ASSERT_WARN(RnKIO::DYNAMIC_SIZE == rItemFormat.m_EntrySize);
                bRead = RnKIO::ReadRnkString(io_rStream, SourceInfo.m_Family);
                break;
            }
            case ANALOGUE_SOURCE_SET_FRAME_OFFSET:
            {
                ASSERT_WARN(sizeof( SourceInfo.m_Offset ) == rItemFormat.m_EntrySize);
                // The three tick items share ReadTick, which takes 8 bytes for each.
                bRead = ReadTick(io_rStream, SourceInfo.m_Offset);
                break;
            }
            case ANALOGUE_SOURCE_SET_FRAME_PERIOD:
            {
                ASSERT_WARN(sizeof( SourceInfo.m_FramePeriod ) == rItemFormat.m_EntrySize);
                bRead = ReadTick(io_rStream, SourceInfo.m_FramePeriod);
                break;
            }
            case ANALOGUE_SOURCE_SET_SAMPLE_PERIOD:
            {
                ASSERT_WARN(sizeof( SourceInfo.m_SamplePeriod ) == rItemFormat.m_EntrySize);
                bRead = ReadTick(io_rStream, SourceInfo.m_SamplePeriod);
                break;
            }
            case ANALOGUE_SOURCE_DATA:
            {
                ASSERT_WARN(RnKIO::DYNAMIC_SIZE == rItemFormat.m_EntrySize);
                // The channel list is nested data with a format record of its own, so it is
                // handled apart from the plain items.
                bRead = ReadSourceData(io_rStream, SourceInfo);
                break;
            }
            default:
            {
                // A tag not known here is skipped by its declared format, which lets a set with
                // additional items be read.
                bRead = RnKIO::SkipEntry(io_rStream, rItemFormat);
                break;
            }
            }
            // One exit for all cases: the breaks above leave the switch, not the loop, so a failed
            // item has to be caught here before the next one is read from a wrong position.
            if (!bRead)
            {
                return false;
            }
        }
        return true;
    }

    template < typename TStream >
    bool VSourceInfoHeader::ReadSourceData(TStream& io_rStream, VSourceInfo& o_rSourceInfo)
    {
        // Read to get past it; the channel count below decides how much is read.
        ZEL::TUInt32 Length = 0;
        RnKIO::VDataFormatInfo ReadAnalogueSourceFormatInfo;
        if (!ZEL::IO::Read(io_rStream, Length) || !ZEL::IO::Read(io_rStream, ReadAnalogueSourceFormatInfo))
        {
            return false;
        }
        if (ANALOGUEHEADER_SOURCE_FORMAT != ReadAnalogueSourceFormatInfo.m_Type)
        {
            ASSERT_WARN(ANALOGUEHEADER_SOURCE_FORMAT == ReadAnalogueSourceFormatInfo.m_Type);
            return false;
        }
        ZEL::TUInt32 ChannelCount = 0;
        // Tested before the list is sized, so a damaged count cannot request more than 8192 ids,
        // or 32,768 bytes. 8192 is accepted and 8193 refused.
        if (!ZEL::IO::Read(io_rStream, ChannelCount) || ChannelCount > MAX_CHANNELS_PER_SOURCE)
        {
            return false;
        }
        // Replaces any earlier list and sets the ids to 0, the value they keep if the format has
        // no id item. A count of 0 gives an empty list and succeeds.
        o_rSourceInfo.m_ChannelIDs.assign(ChannelCount, 0);
        // The items are stored channel by channel: with an id and one unknown item in the format,
        // two channels are laid out as id, unknown, id, unknown. The inner loop therefore runs
        // through the whole format for each channel.
        for (ZEL::TUInt32 ChannelIndex = 0; ChannelIndex < ChannelCount; ++ChannelIndex)
        {
            for (RnKIO::VDataItemFormat const& rItemFormat : ReadAnalogueSourceFormatInfo.m_ItemFormats)
            {
                bool bRead = false;
                if (rItemFormat.m_Tag == ANALOGUE_SOURCE_ID)
                {
                    ASSERT_WARN(sizeof( o_rSourceInfo.m_ChannelIDs[ ChannelIndex ] ) == rItemFormat.m_EntrySize);
                    bRead = ZEL::IO::Read(io_rStream, o_rSourceInfo.m_ChannelIDs[ChannelIndex]);
                }
                else
                {
                    // An unknown item is skipped once per channel, so that the next id is read
                    // from its right place.
                    bRead = RnKIO::SkipEntry(io_rStream, rItemFormat);
                }
                if (!bRead)
                {
                    return false;
                }
            }
        }
        return true;
    }

    template < typename TStream >
    bool VSourceInfoHeader::ReadTick(TStream& io_rStream, ZEL::ITick135MHz& o_rTick)
    {
        // Read into a plain integer first, so o_rTick is assigned from a complete value.
        ZEL::TInt64 Ticks = 0;
        if (!ZEL::IO::Read(io_rStream, Ticks))
        {
            return false;
        }
        o_rTick = ZEL::ITick135MHz(Ticks);
        return true;
    }
}
