// The per-thread streams in which LOG_STREAM composes records. Each object belongs to one thread.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <istream>
#include <sstream>

namespace DebugServices
{
// A string buffer whose flush (sync) turns the text composed so far into one record of the global log.
template <class Char>
class VLogStringBuf : public std::basic_stringbuf<Char>
{
public:
    VLogStringBuf() : std::basic_stringbuf<Char>(std::ios_base::in | std::ios_base::out) {}

    void Configure(ZEL::ILogCategorised::ICategory const* i_pCategory, ZEL::ILogCategorised::ELogLevel i_Level,
                   char const* i_pFile, unsigned int i_Line)
    {
        m_pCategory = i_pCategory;
        m_Level = i_Level;
        m_pFile = i_pFile;
        m_Line = i_Line;
    }
    ZEL::ILogCategorised::ICategory const* CategoryHeld() const { return m_pCategory; }

protected:
    // Emits the buffered text (if any) as one record and empties the buffer; always succeeds.
    int sync() override;

private:
    ZEL::ILogCategorised::ICategory const* m_pCategory = nullptr;
    ZEL::ILogCategorised::ELogLevel m_Level = ZEL::ILogCategorised::Default;
    char const* m_pFile = "";
    TUInt32 m_Line = 0;
};

// Each record starts from a clean stream: the formatting (std::hex, precision, fill...) and the error state
// a previous record left behind never carry over to the next one.
template <class Char>
class VLogStream : public std::basic_iostream<Char>
{
public:
    VLogStream() : std::basic_iostream<Char>(&m_Buffer) {}
    ~VLogStream() override { m_Buffer.pubsync(); }

    // Emits text pending under another category first, then holds the record's fields and resets the
    // stream's formatting and state to those of a new stream.
    VLogStream& Configure(ZEL::ILogCategorised::ICategory const* i_pCategory, ZEL::ILogCategorised::ELogLevel i_Level,
                          char const* i_pFile, unsigned int i_Line)
    {
        if (i_pCategory != m_Buffer.CategoryHeld())
            m_Buffer.pubsync();
        m_Buffer.Configure(i_pCategory, i_Level, i_pFile, i_Line);
        this->copyfmt(m_Pristine);
        this->clear();
        return *this;
    }

private:
    VLogStringBuf<Char> m_Buffer;
    // Never written to: holds the formatting of a newly made stream.
    std::basic_ios<Char> const m_Pristine{nullptr};
};

extern template class VLogStringBuf<char>;
extern template class VLogStream<char>;
} // namespace DebugServices
