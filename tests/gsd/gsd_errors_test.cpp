// Syntax errors and lines with unknown keywords: the exact messages, and what the record keeps.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gsd_test_files.h"

namespace {

// One parameterized case. name becomes the test's name suffix, text is the whole file, and errors
// holds the exact expected messages in order. check runs extra expectations on the loaded record
// and does nothing by default.
struct error_case {
  const char* name;
  std::string text;
  std::vector<std::string> errors;
  std::function<void(const gsd_device&)> check = [](const gsd_device&) {};
};

// Each case supplies its whole file text, so every run exercises the parser from the first byte.
class GsdErrors : public testing::TestWithParam<error_case> {};

// Comparing whole vectors means the wording, line number and count of messages must all match.
TEST_P(GsdErrors, Messages) {
  const gsd_device device = load_text(GetParam().text);
  EXPECT_EQ(device.errors, GetParam().errors);
  // check runs even after a mismatch in errors, so the record's state is reported on its own.
  GetParam().check(device);
}

// Most cases start with this header. The EmptyFile and MissingHeader cases leave it out on
// purpose.
const std::string header = "#PROFIBUS_DP\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, GsdErrors,
    testing::Values(
        error_case{"HeaderOnly", header, {"ERROR in line 1 : syntax error, unexpected $end"}},
        error_case{"EmptyFile", "", {"ERROR in line 0 : syntax error, unexpected $end, expecting PROFIBUS_DP"}},
        error_case{"MissingHeader", "Vendor_Name = \"x\"\n",
                   {"ERROR in line 0 : syntax error, unexpected VENDOR_NAME, expecting PROFIBUS_DP"},
                   [](const gsd_device& d) { EXPECT_EQ(d.vendor_name, ""); }},
        error_case{"SecondHeader", header + "Vendor_Name = \"x\"\n#PROFIBUS_DP\nModel_Name = \"m\"\n",
                   {"ERROR in line 2 : syntax error, unexpected PROFIBUS_DP, expecting $end"},
                   [](const gsd_device& d) {
                     // Lines before the syntax error were applied.
                     EXPECT_EQ(d.vendor_name, "x");
                     // The line after the error never ran.
                     EXPECT_EQ(d.model_name, "");
                   }},
        error_case{"UnknownLinesAreReportedAndSkipped",
                   header + "Foo = 5\n\nBar = \"a b\"\nVendor_Name = \"V\"\n",
                   {"ERROR in line 1 : 5", "ERROR in line 3 : \"a b\""},
                   [](const gsd_device& d) { EXPECT_EQ(d.vendor_name, "V"); }},
        error_case{"UnknownLineOnLineSeven", header + "\n\n\n\n\n\nOrder_Number = \"6ES7\"\n",
                   {"ERROR in line 7 : \"6ES7\""}},
        error_case{"UnknownLineWithHexadecimalValue", header + "Foo = 0x1F\n", {"ERROR in line 1 : 0x1F"}},
        error_case{"UnknownLineWithOctets", header + "Foo = 5,6\n",
                   {"ERROR in line 1 : 5", "ERROR in line 1 : syntax error, unexpected ',', expecting $end"}},
        error_case{"UnknownLineWithNumberAndString", header + "Foo = 1 \"x\"\n",
                   {"ERROR in line 1 : 1", "ERROR in line 1 : syntax error, unexpected STR, expecting $end"}},
        error_case{"UnknownKeywordWithDigits", header + "Prm1 = 5\n",
                   {"ERROR in line 1 : syntax error, unexpected DECIMAL"}},
        error_case{"PrmTextRefHasNoRule", header + "Prm_Text_Ref = 1\n",
                   {"ERROR in line 1 : syntax error, unexpected PRM_TEXT_REF"}},
        error_case{"CarriageReturnLineEnds", "#PROFIBUS_DP\rVendor_Name = \"x\"\rModel_Name = \"y\"\r",
                   {"ERROR in line 0 : \"x\"\rModel_Name = \"y\""},
                   [](const gsd_device& d) { EXPECT_EQ(d.vendor_name, ""); }},
        error_case{"ModuleWithoutItems", header + "Module = \"M\" 1\nEndModule\n",
                   {"ERROR in line 2 : syntax error, unexpected ENDMODULE"},
                   [](const gsd_device& d) {
                     // An empty module is a syntax error, and the module is not appended to
                     // modules.
                     EXPECT_TRUE(d.modules.empty());
                     // The header line had already stored the name in current_module.
                     EXPECT_EQ(d.current_module.name, "M");
                   }},
        error_case{"FileEndsInsideModule", header + "Module = \"M\" 0x10,0x20 3\nInfo_Text = \"i\"\n",
                   {"ERROR in line 3 : syntax error, unexpected $end"},
                   [](const gsd_device& d) {
                     // Everything before the end ran, in order; the module was never closed.
                     EXPECT_TRUE(d.modules.empty());
                     EXPECT_EQ(d.current_module.name, "M");
                     // The octets collected while reading the header were moved into config when
                     // the header line finished.
                     EXPECT_EQ(d.current_module.config, (gsd_octets{0x10, 0x20}));
                     EXPECT_EQ(d.current_module.module_reference, 3u);
                     // The info text inside a module is stored with its quotes.
                     EXPECT_EQ(d.current_module.info_text, "\"i\"");
                     // The staging list was already drained into config, even though the module
                     // never closed.
                     EXPECT_TRUE(d.pending_octets.empty());
                   }},
        error_case{"DeviceKeywordInsideModule", header + "Module = \"M\" 1\nVendor_Name = \"v\"\nEndModule\n",
                   {"ERROR in line 2 : syntax error, unexpected VENDOR_NAME"}},
        error_case{"ModuleReferenceWrongParenthesis", header + "Module = \"M\" 1\nF_Ext_User_Prm_Data_Ref(3( = 1\nEndModule\n",
                   {"ERROR in line 2 : syntax error, unexpected '(', expecting ')'"}},
        error_case{"DataAreaLinesOutOfOrder",
                   header + "Module=\"M\" 1\nData_Area_Beg\nArea_Name=\"A\"\nLength=1\nIO_Direction=1\nData_Type=1\nData_Area_End\nEndModule\n",
                   {"ERROR in line 5 : syntax error, unexpected IO_DIRECTION, expecting DATA_TYPE"},
                   [](const gsd_device& d) {
                     // Area_Name and Length were stored before the line that failed.
                     EXPECT_EQ(d.current_module.current_data_area.area_name, "A");
                     EXPECT_EQ(d.current_module.current_data_area.length, 1u);
                   }},
        error_case{"DataAreaWithoutDataType",
                   header + "Module=\"M\" 1\nData_Area_Beg\nArea_Name=\"A\"\nData_Area_End\nEndModule\n",
                   {"ERROR in line 4 : syntax error, unexpected DATA_AREA_END, expecting DATA_TYPE"}},
        error_case{"SlotRangeFollowedByComma",
                   header + "SlotDefinition\nSlot(1) = \"S\" 1 2-4,5\nEndSlotDefinition\n",
                   {"ERROR in line 2 : syntax error, unexpected ',', expecting ENDSLOTDEFINITION or SLOT"},
                   [](const gsd_device& d) {
                     // The range completes the slot line; the comma is one token too many.
                     ASSERT_EQ(d.slots.size(), 1u);
                     EXPECT_EQ(d.slots[0].range_first, 2u);
                     EXPECT_EQ(d.slots[0].range_last, 4u);
                   }},
        error_case{"SlotListCutShort",
                   header + "SlotDefinition\nSlot(7) = \"S\" 1 2,3,\nEndSlotDefinition\n",
                   {"ERROR in line 3 : syntax error, unexpected ENDSLOTDEFINITION, expecting DECIMAL or HEXADECIMAL"},
                   [](const gsd_device& d) {
                     // The slot is never appended because its line fails.
                     EXPECT_TRUE(d.slots.empty());
                     // Reference items are appended as they are read, so 2 and 3 are already in
                     // place when the error hits.
                     EXPECT_EQ(d.current_slot.module_refs, (gsd_number_list{2, 3}));
                     // The number is still 0 although the line said Slot(7), so it is stored later
                     // than the list items.
                     EXPECT_EQ(d.current_slot.number, 0u);
                   }},
        error_case{"PrmTextRefInsidePrmText",
                   header + "PrmText = 1\nText(0) = \"a\"\nPrm_Text_Ref = 1\nEndPrmText\n",
                   {"ERROR in line 3 : syntax error, unexpected PRM_TEXT_REF, expecting ENDPRMTEXT or TEXT"},
                   [](const gsd_device& d) {
                     // The block never reached EndPrmText, so nothing moved into prm_texts.
                     EXPECT_TRUE(d.prm_texts.empty());
                     // Text lines fill current_prm_text as they are read.
                     EXPECT_EQ(d.current_prm_text.text, (gsd_text_map{{0, "a"}}));
                     // The header said PrmText = 1, yet reference_number is still 0; it is stored
                     // later than the Text lines.
                     EXPECT_EQ(d.current_prm_text.reference_number, 0u);
                   }},
        error_case{"MinusBeforeHexadecimal", header + "PrmText = 1\nText(-0x1) = \"a\"\nEndPrmText\n",
                   {"ERROR in line 2 : syntax error, unexpected HEXADECIMAL, expecting DECIMAL"}},
        error_case{"MinusInValueIndex", header + "Unit_Diag_Area = 1-2\nValue(-1) = \"a\"\nUnit_Diag_Area_End\n",
                   {"ERROR in line 2 : syntax error, unexpected '-', expecting DECIMAL or HEXADECIMAL"}},
        error_case{"UnitDiagAreaCutShort", header + "Unit_Diag_Area = 16-17\nValue(0) = \"a\"\nValue_Help(1) = \"b\"\n",
                   {"ERROR in line 4 : syntax error, unexpected $end, expecting UNIT_DIAG_AREA_END or VALUE or VALUE_HELP"},
                   [](const gsd_device& d) {
                     // Without Unit_Diag_Area_End the area is not appended.
                     EXPECT_TRUE(d.unit_diag_areas.empty());
                     // Value and Value_Help lines are collected into their pending maps as each
                     // line is read.
                     EXPECT_EQ(d.pending_values, (gsd_text_map{{0, "a"}}));
                     EXPECT_EQ(d.pending_value_helps, (gsd_text_map{{1, "b"}}));
                   }},
        error_case{"FourthSubFamily", header + "Slave_Family = 1@a@b@c@d\n",
                   {"ERROR in line 1 : syntax error, unexpected '@', expecting $end"},
                   [](const gsd_device& d) { EXPECT_EQ(d.slave_sub_family, (std::vector<std::string>{"a", "b", "c"})); }},
        error_case{"PlainUnitDiagLineInsideUnitDiagType",
                   header + "UnitDiagType = 1\nUnit_Diag_Bit(1) = \"a\"\nEndUnitDiagType\n",
                   {"ERROR in line 2 : syntax error, unexpected UNIT_DIAG_BIT"}},
        error_case{"EmptyPhysicalInterface", header + "Physical_Interface = 1\nEnd_Physical_Interface\n",
                   {"ERROR in line 2 : syntax error, unexpected END_PHYSICAL_INTERFACE"}},
        error_case{"EmptyUnitDiagType", header + "UnitDiagType = 1\nEndUnitDiagType\n",
                   {"ERROR in line 2 : syntax error, unexpected ENDUNITDIAGTYPE"}},
        error_case{"EmptyJokerblock", header + "Jokerblock_Type = 1\nEnd_Jokerblock_Type\n",
                   {"ERROR in line 2 : syntax error, unexpected END_JOKERBLOCK_TYPE, expecting JOKERBLOCK_SLOT or "
                    "JOKERBLOCK_LOCATION"},
                   [](const gsd_device& d) { EXPECT_EQ(d.jokerblock.jokerblock_type, 1u); }},
        error_case{"StringWhereNumberBelongs", header + "GSD_Revision = \"5\"\n",
                   {"ERROR in line 1 : syntax error, unexpected STR, expecting DECIMAL or HEXADECIMAL"}},
        error_case{"ConstructsOutsideTheGrammarKeepWhatCameBefore",
                   header + "Vendor_Name = \"V\"\nOrder_Number = \"6ES7 123\"\nMax_User_Prm_Data_Len = 5\n"
                            "ExtUserPrmData = 1 \"Diagnosis\"\nBit(2) 0 0-1\nEndExtUserPrmData\nModel_Name = \"after\"\n",
                   {"ERROR in line 2 : \"6ES7 123\"", "ERROR in line 4 : 1",
                    "ERROR in line 4 : syntax error, unexpected STR, expecting $end"},
                   [](const gsd_device& d) {
                     // The line before the unknown one is applied.
                     EXPECT_EQ(d.vendor_name, "V");
                     // A known line after an unknown one is still applied, because an unknown line
                     // alone does not stop parsing.
                     EXPECT_EQ(d.max_user_prm_data_len, 5u);
                     // The ExtUserPrmData line reports its value 1 and then fails on the string,
                     // so everything after it is skipped.
                     EXPECT_EQ(d.model_name, "");
                   }},
        error_case{"DefinitionListOutsideTheGrammar", header + "Ext_User_Prm_Data_Def_List(0) = 1\n",
                   {"ERROR in line 1 : syntax error, unexpected '('"}},
        error_case{"OnlyTheFirstSyntaxErrorIsReported", header + "Foo = 1,2\nBar = 3,4\n",
                   {"ERROR in line 1 : 1", "ERROR in line 1 : syntax error, unexpected ',', expecting $end"}}),
    [](const testing::TestParamInfo<error_case>& info) { return info.param.name; });

TEST(GsdErrorText, LongTextsAreCut) {
  gsd_device device;
  // report_error is called directly, with no file, so only the formatting is under test.
  device.report_error(12, std::string(5000, 'x').c_str());
  ASSERT_EQ(device.errors.size(), 1u);
  // The whole message, prefix included, is cut to 999 characters.
  EXPECT_EQ(device.errors[0].size(), 999u);
  EXPECT_EQ(device.errors[0].substr(0, 21), "ERROR in line 12 : xx");
}

TEST(GsdErrorText, LongUnknownStringValue) {
  const std::string value = "\"" + std::string(3000, 'v') + "\"";
  // Only one line is involved, so there is exactly one message.
  const gsd_device device = load_text(gsd_file("Foo = " + value + "\n"));
  ASSERT_EQ(device.errors.size(), 1u);
  // The unknown line's value keeps its quotes, and the same 999-character cut applies.
  EXPECT_EQ(device.errors[0], ("ERROR in line 1 : " + value).substr(0, 999));
}

}  // namespace
