// ZEL::IResultCombiner folds several results into one: the first failure wins; without failures, the first
// success other than Ok. A plain value: no synchronisation of its own.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTypes.h"

namespace ZEL
{
class IResultCombiner
{
public:
    IResultCombiner& operator+=(IResult i_Result)
    {
        if (i_Result)
        {
            ++m_SuccessCount;
            if (m_Result == Result::Ok)
            {
                m_Result = i_Result;
            }
        }
        else
        {
            ++m_FailureCount;
            if (m_Result)
            {
                m_Result = i_Result;
            }
        }
        return *this;
    }

    IResult Result() const { return m_Result; }
    TUInt64 SuccessCount() const { return m_SuccessCount; }
    TUInt64 FailureCount() const { return m_FailureCount; }

private:
    IResult m_Result = Result::Ok;
    TUInt64 m_SuccessCount = 0;
    TUInt64 m_FailureCount = 0;
};
} // namespace ZEL
