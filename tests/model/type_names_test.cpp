/*
 * Checks that, once init_type_name_tables has filled the tables, to_ua_type_name and
 * to_iec_type_id convert each listed name to both vocabularies; the last two rows show that the
 * empty name and an unknown one fall to Float and M_ME_TF_1.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/type_names.h"

namespace {

struct conversion_case {
    const char* name;
    const char* ua;
    const char* iec;
};

// Each row: a name from one of the vocabularies (or none) and both conversions.
const conversion_case conversion_cases[] = {
    {"int8", "SByte", "M_IT_TB_1"},
    {"bool", "Boolean", "M_SP_TB_1"},
    {"double", "Double", "M_ME_TF_1"},
    {"string", "String", "M_ME_TF_1"},
    {"String", "String", "M_ME_TF_1"},
    {"Double", "Double", "M_ME_TF_1"},
    {"UInt64", "UInt64", "M_IT_TB_1"},
    {"Boolean", "Boolean", "M_SP_TB_1"},
    {"M_DP_TB_1", "Byte", "M_DP_TB_1"},
    {"M_BO_NA_1", "UInt32", "M_BO_NA_1"},
    {"M_ME_ND_1", "Float", "M_ME_ND_1"},
    {"C_SC_NA_1", "Float", "C_SC_NA_1"},
    {"", "Float", "M_ME_TF_1"},
    {"Bool", "Float", "M_ME_TF_1"}, // names compare with case
};

TEST(TypeNames, ConvertBetweenVocabularies)
{
    // The tables are filled before the first conversion.
    init_type_name_tables();
    for (const conversion_case& c : conversion_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_ua_type_name(c.name), c.ua);
        EXPECT_EQ(to_iec_type_id(c.name), c.iec);
    }
}

} // namespace
