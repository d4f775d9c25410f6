/*
 * Looks a field up by its dotted key, trims the text, converts all of it and hands the value over
 * once every check has passed. The scalar readers share one path, ReadValue, which takes the
 * converter as a parameter; the list reader runs the same number converter over each element.
 * Problems go through FieldLogScope::FirstFor, which consults the innermost scope of the calling
 * thread, so the messages of a request are thinned out without passing a scope to the readers.
 * That thread-local pointer is the one piece of shared state.
 */
#include "src/Quennet/PtreeFields.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"

#include <boost/optional.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <typeinfo>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "Quennet";

        // The innermost field log scope of this thread.
        thread_local FieldLogScope* t_pFieldLogScope = nullptr;

        // The result points into i_rText, so it must not outlive that string. The six characters
        // are compared directly, which keeps the result independent of the locale.
        std::string_view Trimmed(std::string const& i_rText)
        {
            std::string_view Text(i_rText);
            auto const IsSpace = [](char i_Char) {
                return i_Char == ' ' || i_Char == '\t' || i_Char == '\n' || i_Char == '\r' || i_Char == '\f' ||
                       i_Char == '\v';
            };
            while (!Text.empty() && IsSpace(Text.front()))
                Text.remove_prefix(1);
            while (!Text.empty() && IsSpace(Text.back()))
                Text.remove_suffix(1);
            return Text;
        }

        // The whole text as a number of type T; a leading '+' is accepted, a
        // '-' only for signed types.
        template <class T>
        bool ConvertNumber(std::string const& i_rText, T& o_rValue)
        {
            std::string_view Text = Trimmed(i_rText);
            // std::from_chars takes no leading plus, so one is removed here; a second one, as in
            // "++5", is refused by the next test.
            if (!Text.empty() && Text.front() == '+')
                Text.remove_prefix(1);
            if (Text.empty() || Text.front() == '+' || (Text.front() == '-' && !std::is_signed_v<T>))
                return false;
            T Value{};
            std::from_chars_result const Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
            // Both tests are needed: "4294967296" as a 32-bit unsigned value fails by the error
            // code, while "12ab" converts to 12 without an error but stops at 'a', short of the
            // end.
            if (Result.ec != std::errc() || Result.ptr != Text.data() + Text.size())
                return false;
            if constexpr (std::is_floating_point_v<T>)
            {
                // std::from_chars reads "inf" and "nan" as valid floating-point texts, so they
                // have to be refused separately.
                if (!std::isfinite(Value))
                    return false;
            }
            o_rValue = Value;
            return true;
        }

        bool ConvertBool(std::string const& i_rText, bool& o_rValue)
        {
            std::string_view const Text = Trimmed(i_rText);
            if (Text == "true" || Text == "1")
            {
                o_rValue = true;
                return true;
            }
            if (Text == "false" || Text == "0")
            {
                o_rValue = false;
                return true;
            }
            return false;
        }

        template <class T>
        void LogNotTranslated(std::string const& i_rKey, std::string const& i_rValue)
        {
            // FirstFor records the key as it answers, so it is called once per problem; a second
            // call for the same problem would count it as left out.
            if (FieldLogScope::FirstFor(i_rKey))
            {
                LOG_FORMAT(s_LogCategory, Error, "Value for key '%1%' could not be translated to type '%2%': '%3%'",
                           i_rKey, typeid(T).name(), DebugServices::TextForLog(i_rValue));
            }
        }

        void LogMissing(char const* i_pWhat, std::string const& i_rKey)
        {
            if (FieldLogScope::FirstFor(i_rKey))
            {
                LOG_FORMAT(s_LogCategory, Error, "Could not locate %1% '%2%'", i_pWhat, i_rKey);
            }
        }

        // A key is a path with '.' between its steps: "a.b" finds child b of child a. The result
        // refers into i_rTree and is valid as long as that node is.
        boost::optional<boost::property_tree::ptree const&> Child(boost::property_tree::ptree const& i_rTree,
                                                                  std::string const& i_rKey)
        {
            return i_rTree.get_child_optional(boost::property_tree::ptree::path_type(i_rKey, '.'));
        }

        template <class T, class Convert>
        bool ReadValue(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, T& o_rValue,
                       Convert i_Convert)
        {
            boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
            if (!Node)
                return false;
            // The converters write their output on success alone, which is how o_rValue keeps the
            // caller's default after a failure.
            if (!i_Convert(Node->data(), o_rValue))
            {
                LogNotTranslated<T>(i_rKey, Node->data());
                return false;
            }
            return true;
        }
    }

    FieldLogScope::FieldLogScope() : m_pOuter(t_pFieldLogScope)
    {
        t_pFieldLogScope = this;
    }

    FieldLogScope::~FieldLogScope()
    {
        // Unlinked before the summary is logged, so the enclosing scope is current again from here
        // on. Scopes must therefore end in the reverse order of their beginning, as local
        // variables do.
        t_pFieldLogScope = m_pOuter;
        if (m_LeftOut != 0)
        {
            LOG_FORMAT(s_LogCategory, Error, "%1% more field messages of this request not logged", m_LeftOut);
        }
    }

    bool FieldLogScope::FirstFor(std::string const& i_rKey)
    {
        FieldLogScope* const pScope = t_pFieldLogScope;
        // The insertion is also the test: its second member is false when the key is already in
        // the set. With one key failing in 500 elements, one line is logged and m_LeftOut ends at
        // 499.
        if (pScope == nullptr || pScope->m_LoggedKeys.insert(i_rKey).second)
        {
            return true;
        }
        ++pScope->m_LeftOut;
        return false;
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::string& o_rValue)
    {
        boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
        if (!Node)
            return false;
        // The text is taken as it stands, surrounding white space included. For a parsed object or
        // array it is empty, and the key still counts as present.
        o_rValue = Node->data();
        return true;
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::uint32_t& o_rValue)
    {
        return ReadValue(i_rTree, i_rKey, o_rValue, ConvertNumber<std::uint32_t>);
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::int32_t& o_rValue)
    {
        return ReadValue(i_rTree, i_rKey, o_rValue, ConvertNumber<std::int32_t>);
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::uint64_t& o_rValue)
    {
        return ReadValue(i_rTree, i_rKey, o_rValue, ConvertNumber<std::uint64_t>);
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, float& o_rValue)
    {
        return ReadValue(i_rTree, i_rKey, o_rValue, ConvertNumber<float>);
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, bool& o_rValue)
    {
        return ReadValue(i_rTree, i_rKey, o_rValue, ConvertBool);
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey,
                      std::vector<double>& o_rValues)
    {
        boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
        if (!Node)
        {
            LogMissing("key", i_rKey);
            return false;
        }
        // Checked before any element is read, so an object with named members is refused as a
        // whole and adds nothing to o_rValues.
        if (!IsList(*Node))
        {
            LogNotTranslated<double>(i_rKey, Node->data());
            return false;
        }
        for (auto const& rChild : *Node)
        {
            double Value = 0.0;
            if (!ConvertNumber(rChild.second.data(), Value))
            {
                LogNotTranslated<double>(i_rKey, rChild.second.data());
                return false;
            }
            // Values are added behind what the vector already holds; a caller that wants this list
            // alone passes an empty vector. An empty list adds nothing and returns true.
            o_rValues.push_back(Value);
        }
        return true;
    }

    bool IsList(boost::property_tree::ptree const& i_rTree)
    {
        return i_rTree.data().empty() && std::all_of(i_rTree.begin(), i_rTree.end(), [](auto const& i_rElement) {
                   return i_rElement.first.empty();
               });
    }

    bool GetSubPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey,
                     boost::property_tree::ptree& o_rSubTree)
    {
        boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
        if (!Node)
        {
            LogMissingSubPtree(i_rKey);
            return false;
        }
        // A deep copy: the result stays usable after the request's tree is gone, at the cost of
        // copying each node below the key.
        o_rSubTree = *Node;
        return true;
    }

    void LogMissingSubPtree(std::string const& i_rKey)
    {
        LogMissing("sub-tree", i_rKey);
    }
}
