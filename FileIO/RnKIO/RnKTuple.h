// Visiting the elements of a tuple in element order (a writer's custom headers and data holders). Any thread.
#pragma once

#include <tuple>
#include <utility>

namespace RnKIO
{
    // Calls i_rFunction on each element of io_rTuple, first element first.
    template < typename TTuple, typename TFunction >
    void ForEachInTuple(TTuple& io_rTuple, TFunction&& i_rFunction)
    {
        std::apply([&i_rFunction](auto&... io_rElements) { (i_rFunction(io_rElements), ...); }, io_rTuple);
    }
}
