/*
 * Compression works bottom up: inner named types enter the table first, so a definition refers to
 * them by name and holds no nested copy of them. Expansion works top down, copying definitions
 * over references while a stack holds the names open on the current path. Both change the schema
 * in place and find definitions by a linear search in which the first match counts.
 */
#include "Core/Schema/SchemaCompression.h"

#include <algorithm>
#include <string>

namespace ZEL
{
namespace IO
{
namespace
{
ISchema const* FindDefinition(std::vector<ISchema> const& i_rDefinitions, std::string const& i_rTypeName)
{
    auto const Found = std::find_if(i_rDefinitions.begin(), i_rDefinitions.end(),
                                    [&i_rTypeName](ISchema const& i_rDef) { return i_rDef.m_TypeName == i_rTypeName; });
    return Found == i_rDefinitions.end() ? nullptr : &*Found;
}

// Role, detail, count and history stay along with the type name: they belong to this one use, and
// expansion does not bring them back from the definition.
void MakeReference(ISchema& io_rSchema)
{
    io_rSchema.m_Type = ISchema::ERef;
    io_rSchema.m_EnumValues.clear();
    io_rSchema.m_SubSchemas.clear();
    io_rSchema.m_Docs.clear();
}

// i_rExpanding: the type names of the references being expanded on the way down to io_rSchema.
bool Expand(ISchema& io_rSchema, std::vector<ISchema> const& i_rDefinitions, std::vector<std::string>& io_rExpanding)
{
    bool bPushed = false;
    if (io_rSchema.m_Type == ISchema::ERef)
    {
        ISchema const* pDefinition = FindDefinition(i_rDefinitions, io_rSchema.m_TypeName);
        if (pDefinition == nullptr ||
            std::find(io_rExpanding.begin(), io_rExpanding.end(), io_rSchema.m_TypeName) != io_rExpanding.end())
        {
            return false;
        }
        io_rSchema.m_Type = pDefinition->m_Type;
        io_rSchema.m_EnumValues = pDefinition->m_EnumValues;
        io_rSchema.m_SubSchemas = pDefinition->m_SubSchemas;
        io_rSchema.m_Docs = pDefinition->m_Docs;
        // Only names open on the current path are held, so a tuple with two members of type B
        // expands both, while B inside B is refused.
        io_rExpanding.push_back(io_rSchema.m_TypeName);
        bPushed = true;
    }
    bool bExpanded = true;
    for (ISchema::TSubSchema& rSub : io_rSchema.m_SubSchemas)
    {
        if (!Expand(rSub.second, i_rDefinitions, io_rExpanding))
        {
            bExpanded = false;
            break;
        }
    }
    if (bPushed)
    {
        io_rExpanding.pop_back();
    }
    return bExpanded;
}
} // namespace

unsigned CompressSchema(ISchema& io_rSchema, std::vector<ISchema>& io_rDefinitions, bool& o_rbAdded)
{
    o_rbAdded = false;
    if (!io_rSchema.m_TypeName.empty() && FindDefinition(io_rDefinitions, io_rSchema.m_TypeName) != nullptr)
    {
        MakeReference(io_rSchema);
        return 0;
    }
    unsigned Added = 0;
    for (ISchema::TSubSchema& rSub : io_rSchema.m_SubSchemas)
    {
        bool bSubAdded = false;
        Added += CompressSchema(rSub.second, io_rDefinitions, bSubAdded);
    }
    if (io_rSchema.m_TypeName.empty() || io_rSchema.m_Type == ISchema::ERef)
    {
        return Added;
    }
    // Copied after the sub-schemas were compressed, so it holds references instead of whole trees.
    // The count and a role from EInput up are reset in the shared definition; the reference left
    // in the tree keeps its own.
    ISchema Definition = io_rSchema;
    Definition.m_Count = 0;
    if (Definition.m_Role >= ISchema::EInput)
    {
        Definition.m_Role = ISchema::EValue;
    }
    io_rDefinitions.push_back(std::move(Definition));
    o_rbAdded = true;
    MakeReference(io_rSchema);
    return Added + 1;
}

bool ExpandSchema(ISchema& io_rSchema, std::vector<ISchema> const& i_rDefinitions)
{
    std::vector<std::string> Expanding;
    return Expand(io_rSchema, i_rDefinitions, Expanding);
}
} // namespace IO
} // namespace ZEL
