// IAssertHandler: the interface of a check handler. HandleAssert may run on several threads at once.
#pragma once

class IAssertHandler
{
public:
    // Reports one failed check: its condition text and source place.
    virtual void HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line) = 0;
    virtual ~IAssertHandler() = default;
};
