// One source set of an R1K file as the header describes it. Plain value: any thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <string>
#include <vector>

namespace R1KIO
{
    class VSourceInfo
    {
    public:
        ZEL::TUInt32 m_Id = 0;
        std::string m_Name;
        std::string m_Family;
        std::vector< ZEL::TUInt32 > m_ChannelIDs;
        ZEL::ITick135MHz m_Offset{0};
        ZEL::ITick135MHz m_FramePeriod{0};
        ZEL::ITick135MHz m_SamplePeriod{0};

        bool operator==(VSourceInfo const&) const = default;
    };
}
