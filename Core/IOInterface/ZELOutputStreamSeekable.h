// An output stream that can be positioned. A stream belongs to one user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELOutputStream.h"
#include "Core/IOInterface/ZELSeekable.h"

namespace ZEL
{
class IOutputStreamSeekable : public IOutputStream, public virtual ISeekable
{
};
} // namespace ZEL
