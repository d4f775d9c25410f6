/*
 * Gives ISchema member-wise copying and moving, and an equality test that covers the whole tree of
 * nested schemas.
 */
#include "Core/Schema/ZELSchema.h"

namespace ZEL
{
ISchema::ISchema() = default;
ISchema::ISchema(ISchema const& i_rOther) = default;
ISchema::ISchema(ISchema&& io_rOther) noexcept = default;
ISchema& ISchema::operator=(ISchema const& i_rOther) = default;
ISchema& ISchema::operator=(ISchema&& io_rOther) noexcept = default;
ISchema::~ISchema() = default;

bool ISchema::operator==(ISchema const& i_rOther) const
{
    // Comparing m_SubSchemas re-enters this operator for nested schemas whose member names match;
    // order counts, and a difference in docs or history alone makes two schemas unequal.
    return m_Type == i_rOther.m_Type && m_Role == i_rOther.m_Role && m_Count == i_rOther.m_Count &&
           m_TypeName == i_rOther.m_TypeName && m_EnumValues == i_rOther.m_EnumValues &&
           m_SubSchemas == i_rOther.m_SubSchemas && m_Docs == i_rOther.m_Docs && m_History == i_rOther.m_History;
}
} // namespace ZEL
