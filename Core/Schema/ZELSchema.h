// ZEL::ISchema: a self-describing description of a value type (scalar, string, array, list, tuple,
// named tuple, enumeration or reference to a named definition) with the rename history of its members
// and enum values. A plain value: any thread. The binary form of a value of each type is that of the
// record serialisation (ZEL::IO): little-endian, packed; see the table at EType.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELEnum.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace ZEL
{
class ISchema
{
public:
    // The value type. Binary form: Void nothing; Bool 1 byte 0/1; IntN/UIntN N/8 bytes; Float32/64 IEEE;
    // String u32 byte count + bytes; Array m_Count elements of its one sub-schema; List u32 count +
    // elements; Tuple/NamedTuple the members in order; Enum8/16/32 the value in 1/2/4 bytes (Enum8 and
    // Enum16 unsigned, Enum32 signed); Ref that of the definition named by m_TypeName.
    enum EType : TUInt8
    {
        EVoid = 0,
        EBool = 1,
        EInt8 = 2,
        EInt16 = 3,
        EInt32 = 4,
        EInt64 = 5,
        EUInt8 = 6,
        EUInt16 = 7,
        EUInt32 = 8,
        EUInt64 = 9,
        EFloat32 = 10,
        EFloat64 = 11,
        EString = 12,
        EArray = 13,
        EList = 14,
        ETuple = 15,
        ENamedTuple = 16,
        EEnum8 = 17,
        EEnum16 = 18,
        EEnum32 = 19,
        ERef = 20,
    };

    enum ERole : TUInt8
    {
        EValue = 0,
        EFunction = 1,
        ECallback = 2,
        EInput = 3,
        EInputOutput = 4,
        EOutput = 5,
        EReturn = 6,
        EResult = 7,
    };

    using TEnumValue = std::pair<std::string, TInt32>;
    using TSubSchema = std::pair<std::string, ISchema>;
    using THistoryEntry = std::pair<std::string, std::string>;

    // Declared here, defined where ISchema is complete (m_SubSchemas holds ISchema values).
    ISchema();
    ISchema(ISchema const& i_rOther);
    ISchema(ISchema&& io_rOther) noexcept;
    ISchema& operator=(ISchema const& i_rOther);
    ISchema& operator=(ISchema&& io_rOther) noexcept;
    ~ISchema();

    EType m_Type = EVoid;
    ERole m_Role = EValue;
    TUInt16 m_Detail = 0;
    TUInt32 m_Count = 0;
    std::string m_TypeName;
    std::vector<TEnumValue> m_EnumValues;
    std::vector<TSubSchema> m_SubSchemas;
    std::vector<std::string> m_Docs;
    // (old, new) names in order: an empty old name is an addition, an empty new name a removal.
    std::vector<THistoryEntry> m_History;

    // Every field but m_Detail.
    bool operator==(ISchema const& i_rOther) const;
};

namespace Detail
{
template <>
struct IEnum<ISchema::EType> : IEnumFromTable<ISchema::EType>
{
    static constexpr IEnumTable<ISchema::EType, 21> s_Table{
        "Schema.EType",
        "Supported types.",
        {{ISchema::EVoid, ISchema::EBool, ISchema::EInt8, ISchema::EInt16, ISchema::EInt32, ISchema::EInt64,
          ISchema::EUInt8, ISchema::EUInt16, ISchema::EUInt32, ISchema::EUInt64, ISchema::EFloat32,
          ISchema::EFloat64, ISchema::EString, ISchema::EArray, ISchema::EList, ISchema::ETuple,
          ISchema::ENamedTuple, ISchema::EEnum8, ISchema::EEnum16, ISchema::EEnum32, ISchema::ERef}},
        {{"Void", "Bool", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64", "Float32",
          "Float64", "String", "Array", "List", "Tuple", "NamedTuple", "Enum8", "Enum16", "Enum32", "Ref"}},
        {},
        21,
    };
};

template <>
struct IEnum<ISchema::ERole> : IEnumFromTable<ISchema::ERole>
{
    static constexpr IEnumTable<ISchema::ERole, 8> s_Table{
        "Schema.ERole",
        "The role of the type represented by the schema.",
        {{ISchema::EValue, ISchema::EFunction, ISchema::ECallback, ISchema::EInput, ISchema::EInputOutput,
          ISchema::EOutput, ISchema::EReturn, ISchema::EResult}},
        {{"Value", "Function", "Callback", "Input", "InputOutput", "Output", "Return", "Result"}},
        {{"An object or value", "A function signature", "A callback signature",
          "An input parameter within a function", "An input and output parameter within a function",
          "An output parameter within a function", "A return value from function",
          "A return value from a function that is a result code (may be used by API generation)"}},
        8,
    };
};
} // namespace Detail

template <>
struct Introspection<ISchema>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("Schema", "");
        io_rAdapter.AddMember("Type", &ISchema::m_Type, "Type represented by this ISchema");
        io_rAdapter.AddMember("Role", &ISchema::m_Role, "Role of the type represented by this schema");
        io_rAdapter.AddMember("Detail", &ISchema::m_Detail,
                              "For future use. May store extra info useful for code generation or interpretation. "
                              "Not used in equality tests.");
        io_rAdapter.AddMember("Count", &ISchema::m_Count, "Repetition of sub schema if type is a fixed size array");
        io_rAdapter.AddMember("TypeName", &ISchema::m_TypeName,
                              "Qualified name of the Class, Enum or Function (if applicable) - not used in schema "
                              "equivalence test for values.");
        io_rAdapter.AddMember("EnumValues", &ISchema::m_EnumValues, "legal enum values if type is an enum.");
        io_rAdapter.AddMember("SubSchemas", &ISchema::m_SubSchemas,
                              "Schemas for any sub types. (e.g. type in list, types in tuple etc.)");
        io_rAdapter.AddMember("Docs", &ISchema::m_Docs,
                              "Documentation strings associated with the schema. First entry is the type "
                              "documentation. Remaining entries are the enum value or named tuple member docs in "
                              "the order they appear in m_EnumValues or m_SubSchemas.");
        io_rAdapter.AddMember("History", &ISchema::m_History,
                              "Ordered list of (old, new) names for enums or members. If the old name is empty, "
                              "then it was added. If the new name is empty, then it was removed. Otherwise, it was "
                              "a rename.");
    }
};
} // namespace ZEL
