// Typed reading of request fields: a key's text converted as a whole
// (surrounding white space aside), with the front end's Error log lines for
// a value that does not convert. Pure functions apart from logging; any thread.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace IMU
{
    // The field log lines of one request, on the thread that handles it: a
    // key's problem is logged the first time only, so a request of many
    // elements cannot multiply its lines; the end of the scope notes how
    // many were left out. Without a scope every problem is logged. Scopes on
    // one thread nest; a scope must end on the thread it began on.
    class FieldLogScope
    {
    public:
        FieldLogScope();
        ~FieldLogScope();
        FieldLogScope(FieldLogScope const&) = delete;
        FieldLogScope& operator=(FieldLogScope const&) = delete;

        // False when the key's problem was logged in the innermost scope of
        // this thread already (counted as left out); true otherwise.
        static bool FirstFor(std::string const& i_rKey);

    private:
        FieldLogScope* const m_pOuter;
        std::set<std::string> m_LoggedKeys;
        std::size_t m_LeftOut = 0;
    };

    // Each reader fills o_rValue and returns true when the key is present and
    // its value converts; otherwise it returns false and leaves o_rValue as it was.
    // Missing keys are not logged; values that do not convert are, at Error,
    // with the key and the value made fit for the log, never the request.
    // A number converts only when the whole text is one value in the type's
    // range: an unsigned reader refuses a minus sign ("-1" is not read as the
    // type's largest value, the wrap-around a stream conversion would give).
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::string& o_rValue);
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::uint32_t& o_rValue);
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::int32_t& o_rValue);
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, std::uint64_t& o_rValue);
    // A finite number.
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, float& o_rValue);
    // "true", "false", "1" or "0".
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey, bool& o_rValue);
    // Every element of the key's list (IsList), converted to a finite
    // double, appended in order; a missing key is logged by its name, a
    // value that is not such a list as one that does not convert. The
    // values before a bad element stay.
    bool GetFromPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey,
                      std::vector<double>& o_rValues);
    // True when the tree is a JSON list: elements without names and no text
    // of its own. An empty tree ("[]", "{}" or "") is the empty list.
    bool IsList(boost::property_tree::ptree const& i_rTree);
    // The child tree of the key; a missing key is logged by its name.
    bool GetSubPtree(boost::property_tree::ptree const& i_rTree, std::string const& i_rKey,
                     boost::property_tree::ptree& o_rSubTree);
    // Logs a missing child tree's key as GetSubPtree does, for a reader that
    // looks the key up itself.
    void LogMissingSubPtree(std::string const& i_rKey);
}
