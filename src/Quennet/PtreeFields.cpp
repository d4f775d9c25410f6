#include "src/Quennet/PtreeFields.h"

#include "Core/DebugServices/Log.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <boost/optional.hpp>

#include <charconv>
#include <cmath>
#include <string_view>
#include <typeinfo>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "Quennet";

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
            if (!Text.empty() && Text.front() == '+')
                Text.remove_prefix(1);
            if (Text.empty() || Text.front() == '+' || (Text.front() == '-' && !std::is_signed_v<T>))
                return false;
            T Value{};
            std::from_chars_result const Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
            if (Result.ec != std::errc() || Result.ptr != Text.data() + Text.size())
                return false;
            if constexpr (std::is_floating_point_v<T>)
            {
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
        void LogNotTranslated(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey)
        {
            LOG_FORMAT(s_LogCategory, Error,
                       "Value for key '%1%' could not be translated to type '%2%' in JSON string '%3%'", i_rKey,
                       typeid(T).name(), ZmqMessageHandler::PtreeToJson(i_rTree));
        }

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
            if (!i_Convert(Node->data(), o_rValue))
            {
                LogNotTranslated<T>(i_rTree, i_rKey);
                return false;
            }
            return true;
        }
    }

    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::string& o_rValue)
    {
        boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
        if (!Node)
            return false;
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
            LOG_FORMAT(s_LogCategory, Error, "Could not locate key '%1%' in JSON string '%2%'", i_rKey,
                       ZmqMessageHandler::PtreeToJson(i_rTree));
            return false;
        }
        for (auto const& rChild : *Node)
        {
            double Value = 0.0;
            if (!ConvertNumber(rChild.second.data(), Value))
            {
                LogNotTranslated<double>(i_rTree, i_rKey);
                return false;
            }
            o_rValues.push_back(Value);
        }
        return true;
    }

    bool GetSubPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey,
                     boost::property_tree::ptree& o_rSubTree)
    {
        boost::optional<boost::property_tree::ptree const&> const Node = Child(i_rTree, i_rKey);
        if (!Node)
        {
            LOG_FORMAT(s_LogCategory, Error, "Could not locate sub-tree '%1%' in JSON string '%2%'", i_rKey,
                       ZmqMessageHandler::PtreeToJson(i_rTree));
            return false;
        }
        o_rSubTree = *Node;
        return true;
    }
}
