/*
 * A schema is written field by field in a fixed order, and the same field writer serves all four
 * modes. WriteJSON adds the brackets, names and commas, WriteField turns one numbered field into
 * text, and WriteList decides whether elements or just their number appear. Sub-schemas go back
 * through WriteJSON in the caller's mode, so a tree is written depth first. Everything is appended
 * to the one string passed along, and text already in it is kept.
 */
#include "Core/Schema/SchemaJSON.h"

#include "Core/Schema/JSONString.h"

#include <cstring>

namespace ZEL
{
namespace IO
{
namespace
{
// A name's position is the field number WriteField switches on, with the last one falling to its
// default case. The array forms identify a field by position alone, so the count, this table and
// the switch must change together.
constexpr int FIELD_COUNT = 9;
char const* const s_FieldNames[FIELD_COUNT] = {"Type",       "Role",       "Detail", "Count",  "TypeName",
                                               "EnumValues", "SubSchemas", "Docs",   "History"};

template <class E>
void WriteEnumName(std::string& io_rText, E i_Value)
{
    std::string const Name = Enum::ValueToName(i_Value, "Unspecified");
    Detail::AppendJSONString(io_rText, Name.data(), Name.size(), false);
}

void WriteString(std::string& io_rText, std::string const& i_rString)
{
    Detail::AppendJSONString(io_rText, i_rString.data(), i_rString.size(), false);
}

// "[" elements each followed by "," with the last "," made "]"; "[count]" in EJSONCounts.
template <class TList, class TWriteElement>
void WriteList(std::string& io_rText, TList const& i_rList, EJSONMode i_Mode, TWriteElement i_WriteElement)
{
    io_rText.push_back('[');
    // The element writer is not called in this mode, so nothing nested is written: a schema with
    // two sub-schemas gives [2] for that field.
    if (i_Mode == EJSONCounts)
    {
        io_rText.append(std::to_string(i_rList.size()));
    }
    else
    {
        for (auto const& rElement : i_rList)
        {
            i_WriteElement(rElement);
            io_rText.push_back(',');
        }
        // Without this test an empty list would lose its opening bracket.
        if (!i_rList.empty())
        {
            io_rText.pop_back();
        }
    }
    io_rText.push_back(']');
}

void WriteField(std::string& io_rText, ISchema const& i_rSchema, int i_Field, EJSONMode i_Mode)
{
    switch (i_Field)
    {
    case 0: WriteEnumName(io_rText, i_rSchema.m_Type); break;
    case 1: WriteEnumName(io_rText, i_rSchema.m_Role); break;
    case 2: io_rText.append(std::to_string(i_rSchema.m_Detail)); break;
    case 3: io_rText.append(std::to_string(i_rSchema.m_Count)); break;
    case 4: WriteString(io_rText, i_rSchema.m_TypeName); break;
    case 5:
        WriteList(io_rText, i_rSchema.m_EnumValues, i_Mode, [&io_rText](ISchema::TEnumValue const& i_rValue) {
            io_rText.push_back('[');
            WriteString(io_rText, i_rValue.first);
            io_rText.push_back(',');
            io_rText.append(std::to_string(i_rValue.second));
            io_rText.push_back(']');
        });
        break;
    case 6:
        WriteList(io_rText, i_rSchema.m_SubSchemas, i_Mode, [&io_rText, i_Mode](ISchema::TSubSchema const& i_rSub) {
            io_rText.push_back('[');
            WriteString(io_rText, i_rSub.first);
            io_rText.push_back(',');
            // In EJSONNamedNonDefault a default sub-schema still keeps its place and name in the
            // list, as ["x",{}].
            WriteJSON(io_rText, i_rSub.second, i_Mode);
            io_rText.push_back(']');
        });
        break;
    case 7:
        WriteList(io_rText, i_rSchema.m_Docs, i_Mode,
                  [&io_rText](std::string const& i_rDoc) { WriteString(io_rText, i_rDoc); });
        break;
    default:
        WriteList(io_rText, i_rSchema.m_History, i_Mode, [&io_rText](ISchema::THistoryEntry const& i_rEntry) {
            io_rText.push_back('[');
            WriteString(io_rText, i_rEntry.first);
            io_rText.push_back(',');
            WriteString(io_rText, i_rEntry.second);
            io_rText.push_back(']');
        });
        break;
    }
}

// Whether the field's value text equals that of a default schema (compared in EJSONValues).
bool IsDefaultField(ISchema const& i_rSchema, int i_Field)
{
    // Built once, on first use, and only read afterwards. The comparison renders in EJSONValues,
    // which never asks for defaults, so it cannot call itself; the price is that a nested schema
    // is rendered again for each level above it.
    static ISchema const s_Default;
    std::string Own;
    std::string Default;
    WriteField(Own, i_rSchema, i_Field, EJSONValues);
    WriteField(Default, s_Default, i_Field, EJSONValues);
    return Own == Default;
}
} // namespace

std::string ToString(ISchema const& i_rSchema)
{
    std::string Text;
    WriteJSON(Text, i_rSchema, EJSONNamedNonDefault);
    return Text;
}

bool WriteJSON(std::string& io_rText, ISchema const& i_rSchema, EJSONMode i_Mode)
{
    bool const bNamed = i_Mode == EJSONNamed || i_Mode == EJSONNamedNonDefault;
    io_rText.push_back(bNamed ? '{' : '[');
    bool bFirst = true;
    for (int Field = 0; Field < FIELD_COUNT; ++Field)
    {
        if (i_Mode == EJSONNamedNonDefault && IsDefaultField(i_rSchema, Field))
        {
            continue;
        }
        // Leading fields may have been left out, so the comma depends on what was written and not
        // on the field number. A schema that differs from a default one only by a count of 3 gives
        // {"Count":3}.
        if (!bFirst)
        {
            io_rText.push_back(',');
        }
        bFirst = false;
        if (bNamed)
        {
            WriteJSONString(io_rText, s_FieldNames[Field], i_Mode);
            io_rText.push_back(':');
        }
        WriteField(io_rText, i_rSchema, Field, i_Mode);
    }
    io_rText.push_back(bNamed ? '}' : ']');
    return true;
}

bool WriteJSON(std::string& io_rText, std::string const& i_rString, EJSONMode /*i_Mode*/)
{
    WriteString(io_rText, i_rString);
    return true;
}

bool WriteJSONString(std::string& io_rText, char const* i_pString, EJSONMode /*i_Mode*/)
{
    // The text must be non-null and zero-terminated; the std::string overload passes the stored
    // size instead, so a zero inside its text does not end it.
    Detail::AppendJSONString(io_rText, i_pString, std::strlen(i_pString), false);
    return true;
}
} // namespace IO
} // namespace ZEL
