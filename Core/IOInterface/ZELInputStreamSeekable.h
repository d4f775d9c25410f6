// An input stream that can be positioned. A stream belongs to one user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELInputStream.h"
#include "Core/IOInterface/ZELSeekable.h"

namespace ZEL
{
class IInputStreamSeekable : public IInputStream, public virtual ISeekable
{
};
} // namespace ZEL
