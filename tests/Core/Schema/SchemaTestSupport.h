// Building schemas in a line for the schema tests.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/AssertHandler.h"
#include "Core/Schema/ZELSchema.h"

#include <string>
#include <utility>
#include <vector>

namespace SchemaTest
{
using ZEL::ISchema;

// Records the failed warning checks while it lives.
class VWarnings : public IAssertHandler
{
public:
    // Installing the handler returns the one it replaces, which is kept for the destructor.
    // Several of these objects must therefore end in the reverse order of their creation.
    VWarnings() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
    ~VWarnings() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
    // A copy would put the previous handler back a second time, when it is destroyed.
    VWarnings(VWarnings const&) = delete;
    VWarnings& operator=(VWarnings const&) = delete;
    // Keeps its own copy of the text, so the messages can be compared after the check has
    // returned.
    void HandleAssert(char const* i_pMessage, char const*, int) override { m_Messages.emplace_back(i_pMessage); }
    std::vector<std::string> const& Messages() const { return m_Messages; }

private:
    IAssertHandler* m_pPrevious;
    std::vector<std::string> m_Messages;
};

// Sets the type alone. Given EList or EArray it yields a schema without an element, which the
// tests use as a malformed one.
inline ISchema Scalar(ISchema::EType i_Type)
{
    ISchema Schema;
    Schema.m_Type = i_Type;
    return Schema;
}

inline ISchema Composite(ISchema::EType i_Type, std::vector<ISchema::TSubSchema> i_Subs, std::string i_TypeName = "")
{
    ISchema Schema;
    Schema.m_Type = i_Type;
    Schema.m_SubSchemas = std::move(i_Subs);
    Schema.m_TypeName = std::move(i_TypeName);
    return Schema;
}

// Each history entry is an old name and a new one; an empty old name marks an addition, an empty
// new name a removal.
inline ISchema Named(std::vector<ISchema::TSubSchema> i_Members, std::vector<ISchema::THistoryEntry> i_History = {},
                     std::string i_TypeName = "")
{
    ISchema Schema = Composite(ISchema::ENamedTuple, std::move(i_Members), std::move(i_TypeName));
    Schema.m_History = std::move(i_History);
    return Schema;
}

// The element is the only sub-schema and has no name; the length is kept apart from it, in
// m_Count.
inline ISchema ArrayOf(ISchema i_Element, unsigned i_Count)
{
    ISchema Schema = Composite(ISchema::EArray, {{"", std::move(i_Element)}});
    Schema.m_Count = i_Count;
    return Schema;
}

inline ISchema ListOf(ISchema i_Element)
{
    return Composite(ISchema::EList, {{"", std::move(i_Element)}});
}

inline ISchema EnumOf(ISchema::EType i_Type, std::vector<ISchema::TEnumValue> i_Values,
                      std::vector<ISchema::THistoryEntry> i_History = {})
{
    ISchema Schema = Scalar(i_Type);
    Schema.m_EnumValues = std::move(i_Values);
    Schema.m_History = std::move(i_History);
    return Schema;
}
} // namespace SchemaTest
