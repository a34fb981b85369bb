/*
 * Converts a tag's data-type name into an OPC UA built-in type name or an IEC 60870-5 type
 * identification. Constant arrays hold the two target vocabularies and four one-way maps.
 * type_tables turns them into sets and std::maps once, and both public conversions go through
 * convert with their own tables and fall-back. init_type_name_tables only makes that build happen
 * early.
 */
#include "model/type_names.h"

#include <map>
#include <set>

namespace {

struct name_pair {
    const char* from;
    const char* to;
};

const char* const ua_types[] = {"Boolean", "SByte",  "Byte",   "Int16", "UInt16", "Int32",
                                "UInt32",  "Int64",  "UInt64", "Float", "Double", "String"};

const char* const iec_types[] = {
    "M_SP_NA_1", "M_SP_TA_1", "M_DP_NA_1", "M_DP_TA_1", "M_ST_NA_1", "M_ST_TA_1", "M_BO_NA_1", "M_BO_TA_1",
    "M_ME_NA_1", "M_ME_TA_1", "M_ME_NB_1", "M_ME_TB_1", "M_ME_NC_1", "M_ME_TC_1", "M_IT_NA_1", "M_IT_TA_1",
    "M_ME_ND_1", "M_SP_TB_1", "M_DP_TB_1", "M_ST_TB_1", "M_BO_TB_1", "M_ME_TD_1", "M_ME_TE_1", "M_ME_TF_1",
    "M_IT_TB_1", "C_SC_NA_1", "C_DC_NA_1", "C_RC_NA_1", "C_SE_NA_1", "C_SE_NB_1", "C_SE_NC_1", "C_BO_NA_1",
    "C_SC_TA_1", "C_DC_TA_1", "C_RC_TA_1", "C_SE_TA_1", "C_SE_TB_1", "C_SE_TC_1", "C_BO_TA_1"};

// Every gateway name has an entry here, so none of them reaches the "Float" fall-back.
const name_pair gateway_to_ua[] = {
    {"bool", "Boolean"}, {"int8", "SByte"},   {"uint8", "Byte"},     {"int16", "Int16"},
    {"uint16", "UInt16"}, {"int32", "Int32"}, {"uint32", "UInt32"},  {"float", "Float"},
    {"double", "Double"}, {"uint64", "UInt64"}, {"int64", "Int64"}, {"string", "String"}};

// Each M_ type in iec_types has an entry, but the C_ types have none, so
// to_ua_type_name("C_SC_NA_1") returns "Float".
const name_pair iec_to_ua[] = {
    {"M_SP_NA_1", "Boolean"}, {"M_SP_TA_1", "Boolean"}, {"M_SP_TB_1", "Boolean"}, {"M_DP_NA_1", "Byte"},
    {"M_DP_TA_1", "Byte"},    {"M_DP_TB_1", "Byte"},    {"M_ST_NA_1", "Byte"},    {"M_ST_TA_1", "Byte"},
    {"M_ST_TB_1", "Byte"},    {"M_BO_NA_1", "UInt32"},  {"M_BO_TA_1", "UInt32"},  {"M_BO_TB_1", "UInt32"},
    {"M_IT_NA_1", "UInt32"},  {"M_IT_TA_1", "UInt32"},  {"M_IT_TB_1", "UInt32"},  {"M_ME_NA_1", "Float"},
    {"M_ME_TA_1", "Float"},   {"M_ME_NB_1", "Float"},   {"M_ME_TB_1", "Float"},   {"M_ME_NC_1", "Float"},
    {"M_ME_TC_1", "Float"},   {"M_ME_ND_1", "Float"},   {"M_ME_TD_1", "Float"},   {"M_ME_TE_1", "Float"},
    {"M_ME_TF_1", "Float"}};

// Every integer width maps to one identification, so a round trip loses the width: "int8" gives
// "M_IT_TB_1", which converts back to "UInt32". "string" has no entry and ends at "M_ME_TF_1".
const name_pair gateway_to_iec[] = {
    {"bool", "M_SP_TB_1"},  {"int8", "M_IT_TB_1"},   {"uint8", "M_IT_TB_1"}, {"int16", "M_IT_TB_1"},
    {"uint16", "M_IT_TB_1"}, {"int32", "M_IT_TB_1"}, {"uint32", "M_IT_TB_1"}, {"uint64", "M_IT_TB_1"},
    {"int64", "M_IT_TB_1"}, {"float", "M_ME_TF_1"},  {"double", "M_ME_TF_1"}};

// "String" has no entry, so to_iec_type_id("String") falls back to "M_ME_TF_1".
const name_pair ua_to_iec[] = {
    {"Boolean", "M_SP_TB_1"}, {"SByte", "M_IT_TB_1"},  {"Byte", "M_IT_TB_1"},   {"Int16", "M_IT_TB_1"},
    {"UInt16", "M_IT_TB_1"},  {"Int32", "M_IT_TB_1"},  {"UInt32", "M_IT_TB_1"}, {"Int64", "M_IT_TB_1"},
    {"UInt64", "M_IT_TB_1"},  {"Float", "M_ME_TF_1"},  {"Double", "M_ME_TF_1"}};

using name_map = std::map<std::string, std::string>;

// The sets answer whether a name is already in the target vocabulary; the maps are only consulted
// when it is not.
struct tables {
    std::set<std::string> ua;
    std::set<std::string> iec;
    name_map gateway_ua, iec_ua, gateway_iec, ua_iec;
};

template <std::size_t N>
name_map make_map(const name_pair (&pairs)[N])
{
    // emplace keeps the first pair when a key repeats.
    name_map map;
    for (const name_pair& pair : pairs)
        map.emplace(pair.from, pair.to);
    return map;
}

// Built on first use, so a conversion never sees empty tables.
const tables& type_tables()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const tables t{
        std::set<std::string>(std::begin(ua_types), std::end(ua_types)),
        std::set<std::string>(std::begin(iec_types), std::end(iec_types)),
        make_map(gateway_to_ua),
        make_map(iec_to_ua),
        make_map(gateway_to_iec),
        make_map(ua_to_iec),
    };
    return t;
}

// The name itself when it is in the target vocabulary, else the first map
// that has it, else the fall-back.
std::string convert(const std::string& name, const std::set<std::string>& target, const name_map& first,
                    const name_map& second, const char* fallback)
{
    // Lookups are case sensitive: "Float" passes through unchanged, while "float" is found in the
    // gateway map.
    if (target.count(name))
        return name;
    for (const name_map* map : {&first, &second}) {
        auto it = map->find(name);
        if (it != map->end())
            return it->second;
    }
    return fallback;
}

} // namespace

void init_type_name_tables()
{
    type_tables();
}

std::string to_ua_type_name(const std::string& name)
{
    const tables& t = type_tables();
    // For example, "M_DP_TA_1" is not a UA name and not a gateway name, so iec_ua gives "Byte".
    return convert(name, t.ua, t.gateway_ua, t.iec_ua, "Float");
}

std::string to_iec_type_id(const std::string& name)
{
    const tables& t = type_tables();
    return convert(name, t.iec, t.gateway_iec, t.ua_iec, "M_ME_TF_1");
}
