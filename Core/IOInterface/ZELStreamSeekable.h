// A stream that can be read, written and positioned, with one shared ISeekable.
// A stream belongs to one user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELInputStreamSeekable.h"
#include "Core/IOInterface/ZELOutputStreamSeekable.h"

namespace ZEL
{
class IStreamSeekable : public IInputStreamSeekable, public IOutputStreamSeekable
{
};
} // namespace ZEL
