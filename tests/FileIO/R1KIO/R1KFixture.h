// The reference R1K file of the tests: two source sets, three frames, written out byte by byte from the
// layout tables (docs/FileIO/RnK-R1K.md), with every length and position worked out by hand.
#pragma once

#include "FileIO/R1KIO/R1KSourceInfo.h"
#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/FileIO/R1KIO/R1KTestSupplier.h"

#include <vector>

namespace R1KTest
{
    using FileIOTest::VBytes;

    inline constexpr long long MASTER_PERIOD = 1350000; // 10 ms at 135 MHz

    inline std::vector< R1KIO::VSourceInfo > FixtureSources()
    {
        R1KIO::VSourceInfo Hip;
        Hip.m_Id = 1;
        Hip.m_Name = "Hip";
        Hip.m_Family = "IMU";
        Hip.m_ChannelIDs = {0, 1};
        Hip.m_Offset = ZEL::ITick135MHz(0);
        Hip.m_FramePeriod = ZEL::ITick135MHz(1350000);
        Hip.m_SamplePeriod = ZEL::ITick135MHz(1350000);
        R1KIO::VSourceInfo Bare;
        Bare.m_Id = 2;
        Bare.m_Family = "K";
        Bare.m_Offset = ZEL::ITick135MHz(135);
        Bare.m_FramePeriod = ZEL::ITick135MHz(2700000);
        Bare.m_SamplePeriod = ZEL::ITick135MHz(675000);
        return {Hip, Bare};
    }

    struct VFixtureFrame
    {
        int m_Number;
        std::vector< TBlocks > m_Sources;
    };

    // Frame 0: set 0 gives a 3-byte and an empty block, set 1's count fails. Frame 1: one block each.
    // Frame 5: no blocks.
    inline std::vector< VFixtureFrame > FixtureFrames()
    {
        return {
            {0, {std::vector< TBytes >{{0x01, 0x02, 0x03}, {}}, std::nullopt}},
            {1, {std::vector< TBytes >{{0xAA, 0xBB}}, std::vector< TBytes >{{0x10, 0x20, 0x30, 0x40}}}},
            {5, {std::vector< TBytes >{}, std::vector< TBytes >{}}},
        };
    }

    // Byte offsets of the reference file.
    inline constexpr std::size_t SOURCE_INFO_AT = 104;
    inline constexpr std::size_t FRAME0_AT = 415; // 104 + S, S = 24 + 150 + 137 = 311
    inline constexpr std::size_t FRAME1_AT = 484; // + 69
    inline constexpr std::size_t FRAME5_AT = 556; // + 72
    inline constexpr std::size_t TABLE_AT = 606;  // + 50
    inline constexpr std::size_t FILE_BYTES = 646; // + 4 + 3 x 12

    inline void AppendSourceSetFormat(VBytes& io_rBytes)
    {
        io_rBytes.U16(0xAFAB).U32(7)
            .U16(0xAA00).U32(4).U32(0)
            .U16(0xAA02).U32(0xFFFFFFFF).U32(0)
            .U16(0xAA01).U32(0xFFFFFFFF).U32(0)
            .U16(0xAA50).U32(8).U32(0)
            .U16(0xAA51).U32(8).U32(0)
            .U16(0xAA52).U32(8).U32(0)
            .U16(0xAA03).U32(0xFFFFFFFF).U32(0);
    }

    inline void AppendSourceFormat(VBytes& io_rBytes)
    {
        io_rBytes.U16(0xAFAA).U32(1).U16(0xAA05).U32(4).U32(0);
    }

    inline TBytes FixtureBytes()
    {
        VBytes B;
        B.I32(2);                                   //   0 version
        B.U16(170).U32(4).U32(2);                   //   4 number of source sets
        B.U16(252).U32(4).U32(3);                   //  14 number of frames
        B.U16(255).U32(8).I64(MASTER_PERIOD);       //  24 frame period
        B.U16(3580).U32(4).U32(1);                  //  38 number of data formats
        B.U16(223).U32(16);                         //  48 data format field
        B.U16(0xDFAA).U32(1).U16(0xAA00).U32(0xFFFFFFFF).U32(0); // 54 source frame format
        B.U16(16).U32(8).U64(TABLE_AT);             //  70 index table position
        B.U16(208).U32(8).U64(FRAME0_AT);           //  84 data position (u64 at 90)
        B.U16(0).U32(311);                          //  98 source-info header, S = 311
        // 104: source-info header content
        B.U16(0xAFAC).U32(1).U16(0x0A0A).U32(0xFFFFFFFF).U32(0); // source sets format
        B.U32(295);                                 // 120 sets entry length: 4 + 4 + 150 + 137
        B.U32(2);                                   // 124 number of sets
        // 128: set 0 (150 bytes)
        AppendSourceSetFormat(B);
        B.U32(1);                                   // id
        B.U32(7).Text("Hip");                       // name
        B.U32(7).Text("IMU");                       // family
        B.I64(0).I64(1350000).I64(1350000);         // offset, frame period, sample period
        B.U32(32);                                  // source data length: 4 + 16 + 4 + 2 x 4
        AppendSourceFormat(B);
        B.U32(2).U32(0).U32(1);                     // channels 0, 1
        // 278: set 1 (137 bytes)
        AppendSourceSetFormat(B);
        B.U32(2);
        B.U32(4);                                   // empty name
        B.U32(5).Text("K");
        B.I64(135).I64(2700000).I64(675000);
        B.U32(24);                                  // 4 + 16 + 4, no channels
        AppendSourceFormat(B);
        B.U32(0);
        // 415: frame 0
        B.U16(0xFFFF).I32(59).U32(0);
        B.U16(0xAAAA).I32(29).U32(0);               // set 0
        B.U16(0xDFAA).I32(19).U32(2);
        B.U32(11).U32(3).U8(1).U8(2).U8(3);
        B.U32(8).U32(0);
        B.U16(0xAAAA).I32(10).U32(1);               // set 1: its count failed, no blocks
        B.U16(0xDFAA).I32(0).U32(0);
        // 484: frame 1
        B.U16(0xFFFF).I32(62).U32(1);
        B.U16(0xAAAA).I32(20).U32(0);
        B.U16(0xDFAA).I32(10).U32(1);
        B.U32(10).U32(2).U8(0xAA).U8(0xBB);
        B.U16(0xAAAA).I32(22).U32(1);
        B.U16(0xDFAA).I32(12).U32(1);
        B.U32(12).U32(4).U8(0x10).U8(0x20).U8(0x30).U8(0x40);
        // 556: frame 5
        B.U16(0xFFFF).I32(40).U32(5);
        B.U16(0xAAAA).I32(10).U32(0);
        B.U16(0xDFAA).I32(0).U32(0);
        B.U16(0xAAAA).I32(10).U32(1);
        B.U16(0xDFAA).I32(0).U32(0);
        // 606: index table
        B.U32(3).U32(0).U64(FRAME0_AT).U32(1).U64(FRAME1_AT).U32(5).U64(FRAME5_AT);
        return B.Bytes();
    }
}
