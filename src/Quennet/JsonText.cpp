#include "src/Quennet/JsonText.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace IMU
{
    namespace
    {
        using boost::property_tree::json_parser::json_parser_error;

        // Throws a parser error when objects and arrays nest deeper than the
        // limit; brackets inside strings do not count. Malformed texts are
        // left to the parser.
        void CheckNestingDepth(std::string const& i_rText)
        {
            std::size_t Depth = 0;
            unsigned long Line = 1;
            bool bInString = false;
            bool bEscaped = false;
            for (char const Char : i_rText)
            {
                if (Char == '\n')
                {
                    ++Line;
                }
                if (bInString)
                {
                    if (bEscaped)
                        bEscaped = false;
                    else if (Char == '\\')
                        bEscaped = true;
                    else if (Char == '"')
                        bInString = false;
                    continue;
                }
                if (Char == '"')
                {
                    bInString = true;
                }
                else if (Char == '{' || Char == '[')
                {
                    if (++Depth > s_MaxJsonDepth)
                    {
                        throw json_parser_error("nesting deeper than " + std::to_string(s_MaxJsonDepth) + " levels",
                                                std::string(), Line);
                    }
                }
                else if ((Char == '}' || Char == ']') && Depth > 0)
                {
                    --Depth;
                }
            }
        }
    }

    bool ParseJsonText(std::string const& i_rText, boost::property_tree::ptree& o_rTree, JsonParseError& o_rError)
    {
        try
        {
            CheckNestingDepth(i_rText);
            std::istringstream Stream(i_rText);
            boost::property_tree::ptree Tree;
            boost::property_tree::read_json(Stream, Tree);
            o_rTree.swap(Tree);
            return true;
        }
        catch (json_parser_error const& Error)
        {
            o_rError = {Error.message(), Error.what()};
        }
        catch (boost::property_tree::ptree_error const& Error)
        {
            o_rError = {Error.what(), Error.what()};
        }
        return false;
    }

    bool WriteJsonText(boost::property_tree::ptree const& i_rTree, std::string& o_rText, std::string& o_rError)
    {
        try
        {
            std::ostringstream Stream;
            boost::property_tree::write_json(Stream, i_rTree, false);
            o_rText = Stream.str();
        }
        catch (json_parser_error const& Error)
        {
            o_rError = Error.message();
            return false;
        }
        // Some versions of the writer end the compact text with a newline and
        // some do not: the protocol has exactly one.
        while (!o_rText.empty() && o_rText.back() == '\n')
        {
            o_rText.pop_back();
        }
        o_rText += '\n';
        return true;
    }
}
