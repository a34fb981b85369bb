// Device descriptions laid out the way makers' files are: comment banners, CR LF line ends,
// tabs, trailing blanks, continued octet lists, long module lists, lower-case keywords, and
// lines the reader does not know.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gsd_test_files.h"

namespace {

using octets = gsd_octets;
using texts = gsd_text_map;
using numbers = gsd_number_list;

// Opens the fixture in binary mode, so carriage returns, tabs and every other byte reach the
// loader exactly as stored.
std::string gsd_real_layout_test_read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a load leaves in the record, as one comparable text.
std::string summary(const gsd_device& d) {
  std::ostringstream out;
  // Fields are separated by '|' in a fixed order. Adding 0 promotes c1_max_data_len to int, so it
  // prints as a number even if its type is a character type. The two tbase sizes print with
  // nothing between them, so 1 and 1 show as "11".
  out << d.vendor_name << '|' << d.model_name << '|' << d.info_text << '|' << d.ident_number << '|' << d.gsd_revision
      << '|' << d.maxtsdr_12m << '|' << d._12m_supp << '|' << d.c1_max_data_len + 0 << '|' << d.c2_response_timeout
      << '|' << d.slave_family << '|' << d.user_prm_data.size() << '|' << d.tbase_dp.size() << d.tbase_io.size()
      << '|' << d.subsys_type << ':' << d.subsys_dir_index << '|' << d.jokerblock.jokerblock_slot.size() << '|'
      << d.reaction_delay_12m << '|' << d.x_ext_user_prm_data_const.size() << '|' << d.unit_diag_bit.size() << '\n';
  // Each list entry gets its own line, so a changed count, order or value of any entry changes the
  // text.
  for (const auto& f : d.slave_sub_family) out << "family " << f << '\n';
  for (const auto& [n, t] : d.prm_texts) {
    out << "prmtext " << n;
    // The values of one parameter text stay on that text's line in the order the container yields
    // them.
    for (const auto& [v, s] : t.text) out << ' ' << v << '=' << s;
    out << '\n';
  }
  for (const auto& t : d.unit_diag_types) out << "type " << t.type_number << ' ' << t.x_unit_diag_areas.size() << '\n';
  for (const auto& a : d.unit_diag_areas) out << "area " << a.first_bit << '-' << a.last_bit << ' ' << a.value.size() << '\n';
  // Each slot prints its range and the number of module references, not the references themselves.
  for (const auto& s : d.slots)
    out << "slot " << s.number << ' ' << s.name << ' ' << s.default_module << ' ' << s.range_first << '-' << s.range_last
        << ' ' << s.module_refs.size() << '\n';
  for (const auto& m : d.modules) {
    // The two extended-constant counts are also printed with nothing between them.
    out << "module " << m.name << ' ' << m.info_text << ' ' << m.module_reference << ' ' << m.config.size() << ' '
        << m.data_areas.size() << ' ' << m.ext_user_prm_data_const.size() << m.x_ext_user_prm_data_const.size() << '\n';
    // Data areas are indented under their module, so an area moved to another module changes the
    // summary.
    for (const auto& a : m.data_areas) out << "  " << a.area_name << ' ' << a.length << ' ' << a.data_type.size() << '\n';
  }
  // Errors come last, so a layout that adds or changes an error message also fails the comparison.
  for (const auto& e : d.errors) out << e << '\n';
  return out.str();
}

TEST(GsdRealLayout, ModularStationWithCarriageReturnLineFeeds) {
  const gsd_device d = load_text(gsd_real_layout_test_read_fixture("modular_crlf.gsd"));
  // CR LF line ends must leave no errors behind.
  EXPECT_EQ(d.errors, std::vector<std::string>{});
  EXPECT_EQ(d.vendor_name, "Tavrico GmbH");
  EXPECT_EQ(d.model_name, "RIO-40 Head");
  EXPECT_EQ(d.revision, "2.1");
  EXPECT_EQ(d.software_release, "V2.10");
  EXPECT_EQ(d.gsd_revision, 3u);
  EXPECT_EQ(d.ident_number, 0x0B40u);
  // All ten of these baud-rate flags are set; only the 31.25 flag checked next stays false.
  EXPECT_TRUE(d._9_6_supp && d._19_2_supp && d._45_45_supp && d._93_75_supp && d._187_5_supp && d._500_supp &&
              d._1_5m_supp && d._3m_supp && d._6m_supp && d._12m_supp);
  EXPECT_FALSE(d._31_25_supp);
  EXPECT_EQ(d.maxtsdr_45_45, 250u);
  EXPECT_EQ(d.maxtsdr_6m, 450u);
  EXPECT_EQ(d.repeater_ctrl_sig, 2u);
  EXPECT_EQ(d.implementation_type, "ASIC-3");
  EXPECT_EQ(d.bitmap_sf, "TAVR40_S");
  EXPECT_TRUE(d.freeze_mode_supp && d.sync_mode_supp && d.auto_baud_supp && d.modular_station);
  EXPECT_FALSE(d.set_slave_add_supp);
  EXPECT_EQ(d.max_module, 16u);
  EXPECT_EQ(d.max_data_len, 488u);
  EXPECT_EQ(d.slave_family, 3u);
  EXPECT_EQ(d.slave_sub_family, (std::vector<std::string>{"RIO", "Head"}));
  EXPECT_EQ(d.user_prm_data, (octets{0, 0, 0, 8, 0}));
  EXPECT_EQ(d.unit_diag_bit, (texts{{0, "Supply voltage missing"}, {1, "Module removed"}}));
  EXPECT_EQ(d.unit_diag_not_bit, (texts{{7, "Bus module faulty"}}));
  ASSERT_EQ(d.unit_diag_areas.size(), 1u);
  EXPECT_EQ(d.unit_diag_areas[0].value, (texts{{0, "No fault"}, {1, "Short circuit"}, {2, "Wire break"}}));

  ASSERT_EQ(d.slots.size(), 4u);
  EXPECT_EQ(d.slots[0].name, "Head station");
  EXPECT_EQ(d.slots[0].module_refs, (numbers{1}));
  // Slot 2 allows references 2 through 40 as a range.
  EXPECT_EQ(d.slots[2].range_first, 2u);
  EXPECT_EQ(d.slots[2].range_last, 40u);
  EXPECT_EQ(d.slots[3].default_module, 3u);
  // Slot 3's default module (3) is one of its five listed references.
  EXPECT_EQ(d.slots[3].module_refs, (numbers{2, 3, 4, 5, 6}));
  ASSERT_EQ(d.prm_texts.size(), 1u);
  EXPECT_EQ(d.prm_texts.at(1).text, (texts{{0, "disabled"}, {1, "enabled"}}));

  // The reference of every module stands on the line after its octets.
  ASSERT_EQ(d.modules.size(), 40u);
  EXPECT_EQ(d.modules[0].name, "Head station");
  // The module info text keeps its quotes, unlike the device info text in the DP-V1 test.
  EXPECT_EQ(d.modules[0].info_text, "\"Station head, no I/O\"");
  EXPECT_EQ(d.modules[0].config, (octets{0}));
  EXPECT_EQ(d.modules[0].module_reference, 1u);
  // Modules 1 to 39 follow one pattern. The reference is index plus one, and the first constant
  // octet is index minus one, which matches the names: modules[8] is "Counter V7". Every fifth
  // module, starting at modules[1], has one channel diagnostic text: indices 1, 6, 11, ... 36.
  for (std::size_t i = 1; i < d.modules.size(); ++i) {
    const gsd_module& m = d.modules[i];
    // Streaming m.name into the assertion adds the module's name to any failure message inside the
    // loop.
    EXPECT_EQ(m.module_reference, i + 1) << m.name;
    EXPECT_EQ(m.ext_module_prm_data_len, 2u) << m.name;
    // The cast is needed because i is a size_t, and a brace list does not allow a narrowing
    // conversion to an 8-bit octet.
    EXPECT_EQ(m.ext_user_prm_data_const, (gsd_octet_map{{0, {static_cast<std::uint8_t>(i - 1), 0}}})) << m.name;
    EXPECT_EQ(m.ext_user_prm_data_ref, (gsd_number_map{{1, 1}})) << m.name;
    EXPECT_EQ(m.channel_diag.size(), (i - 1) % 5 == 0 ? 1u : 0u) << m.name;
  }
  EXPECT_EQ(d.modules[1].name, "8 DI V0");
  EXPECT_EQ(d.modules[1].config, (octets{0x10}));
  EXPECT_EQ(d.modules[8].name, "Counter V7");
  EXPECT_EQ(d.modules[8].config, (octets{0xC0, 0x41, 0x43}));
  EXPECT_EQ(d.modules[39].name, "8 DI/8 DO V38");
  // modules[36] is one of the modules with a channel diagnostic text, since (36 - 1) % 5 == 0.
  EXPECT_EQ(d.modules[36].channel_diag, (texts{{16, "Short circuit, channel 35"}}));
}

TEST(GsdRealLayout, DpV1DeviceWithTabsAndLowerCase) {
  const gsd_device d = load_text(gsd_real_layout_test_read_fixture("dpv1_tabs.gsd"));
  EXPECT_EQ(d.errors, std::vector<std::string>{});
  // Backslashes before the inner quotes are kept in the value; the loader does not unescape them.
  EXPECT_EQ(d.model_name, "DRV-7 \\\"Compact\\\"");
  // The ';' inside the device info text does not start a comment.
  EXPECT_EQ(d.info_text, "Drive; 3 phases");
  EXPECT_EQ(d.ident_number, 0x0C07u);
  EXPECT_TRUE(d.dpv1_slave && d.c1_read_write_supp && d.c2_read_write_supp && d.wd_base_1ms_supp && d.check_cfg_mode);
  EXPECT_EQ(d.c1_max_data_len, 240);
  EXPECT_EQ(d.c2_max_data_len, 240);
  EXPECT_EQ(d.c2_response_timeout, 400u);
  EXPECT_EQ(d.max_initiate_pdu_length, 52u);
  // Device-level alarm lines reach the device; the module's reach only the module.
  EXPECT_TRUE(d.diagnostic_alarm_supp && d.process_alarm_supp && d.alarm_sequence_mode_count && d.ident_maintenance_supp);
  EXPECT_FALSE(d.diagnostic_alarm_required || d.c1_read_write_required);
  EXPECT_TRUE(d.isochron_mode_supp);
  EXPECT_FALSE(d.isochron_mode_required);
  EXPECT_EQ(d.tbase_dp, (numbers{375}));
  EXPECT_EQ(d.tbase_io, (numbers{375}));
  // Adds the five timing values and compares the sum, 8 + 256 + 12 + 1 + 1 = 278.
  EXPECT_EQ(d.tdp_min + d.tdp_max + d.t_pll_w_max + d.ti_min + d.to_min, 8u + 256 + 12 + 1 + 1);
  EXPECT_EQ(d.subsys_type, 3u);
  EXPECT_EQ(d.subsys_dir_index, 16u);
  EXPECT_TRUE(d.prm_block_structure_supp && d.x_prm_sap_supp);
  EXPECT_EQ(d.x_max_user_prm_data_len, 200u);
  EXPECT_EQ(d.x_ext_user_prm_data_const, (gsd_octet_map{{0, {1, 2}}}));
  EXPECT_EQ(d.max_iparameter_size, 64u);
  ASSERT_EQ(d.prm_texts.size(), 1u);
  // The value labelled "minus one" is stored as 0xFFFFFFFF, the unsigned 32-bit form of -1.
  EXPECT_EQ(d.prm_texts.at(7).text, (texts{{0, "zero"}, {0x7F, "max"}, {0xFFFFFFFFu, "minus one"}}));
  ASSERT_EQ(d.unit_diag_types.size(), 1u);
  EXPECT_EQ(d.unit_diag_types[0].type_number, 130u);
  EXPECT_EQ(d.unit_diag_types[0].x_unit_diag_bit, (texts{{0, "Overtemperature"}}));
  ASSERT_EQ(d.unit_diag_types[0].x_unit_diag_areas.size(), 1u);
  // The extended diagnostic area is held inside its type entry, not in the device's
  // unit_diag_areas.
  EXPECT_EQ(d.unit_diag_types[0].x_unit_diag_areas[0].first_bit, 8u);
  EXPECT_EQ(d.unit_diag_types[0].x_unit_diag_areas[0].value_help, (texts{{0, "ok"}}));
  EXPECT_EQ(d.jokerblock.jokerblock_type, 2u);
  EXPECT_EQ(d.jokerblock.jokerblock_location, (octets{4}));
  EXPECT_EQ(d.physical_interface, 0u);
  EXPECT_EQ(d.reaction_delay_12m, 5u);

  ASSERT_EQ(d.modules.size(), 2u);
  const gsd_module& frame = d.modules[0];
  EXPECT_EQ(frame.config, (octets{0xF3, 0xF1}));
  // The first module has no reference, so its reference stays 0; the second module has reference
  // 2.
  EXPECT_EQ(frame.module_reference, 0u);
  EXPECT_TRUE(frame.diagnostic_alarm_supp && frame.diagnostic_alarm_required && frame.c1_read_write_supp);
  ASSERT_EQ(frame.data_areas.size(), 2u);
  EXPECT_EQ(frame.data_areas[0].area_name, "Parameters");
  // The parameter area has io_direction set; the process data area has it cleared.
  EXPECT_TRUE(frame.data_areas[0].io_direction);
  EXPECT_EQ(frame.data_areas[0].length, 8u);
  EXPECT_EQ(frame.data_areas[0].data_type, (numbers{6}));
  EXPECT_EQ(frame.data_areas[1].area_name, "Process data");
  EXPECT_FALSE(frame.data_areas[1].io_direction);
  // A data area can hold more than one data type number: this one holds two.
  EXPECT_EQ(frame.data_areas[1].data_type, (numbers{6, 6}));
  EXPECT_EQ(d.modules[1].module_reference, 2u);
  EXPECT_EQ(d.modules[1].x_ext_module_prm_data_len, 1u);
  EXPECT_EQ(d.modules[1].x_ext_user_prm_data_const, (gsd_octet_map{{0, {0}}}));
}

TEST(GsdRealLayout, UnknownLinesAreReportedAndAnUnknownBlockEndsTheRead) {
  const gsd_device d = load_text(gsd_real_layout_test_read_fixture("outside_grammar.gsd"));
  EXPECT_EQ(d.errors, (std::vector<std::string>{"ERROR in line 8 : \"TV-8 0815\"", "ERROR in line 10 : 8",
                                                "ERROR in line 20 : 1",
                                                "ERROR in line 20 : syntax error, unexpected STR, expecting $end"}));
  // Everything before the unknown block is kept; nothing after it is read.
  EXPECT_EQ(d.model_name, "TV-8");
  EXPECT_EQ(d.ident_number, 0x0815u);
  EXPECT_EQ(d.max_user_prm_data_len, 3u);
  EXPECT_EQ(d.ext_user_prm_data_const, (gsd_octet_map{{0, {0, 0, 0}}}));
  EXPECT_EQ(d.ext_user_prm_data_ref, (gsd_number_map{{1, 1}}));
  ASSERT_EQ(d.prm_texts.size(), 1u);
  EXPECT_EQ(d.prm_texts.at(1).text, (texts{{0, "Off"}, {1, "On"}}));
  // The read stopped before any module, so the module list is empty and no module was ever begun.
  EXPECT_TRUE(d.modules.empty());
  EXPECT_TRUE(d.current_module.name.empty());
}

TEST(GsdRealLayout, CompactStationWhoseModuleHasNoItems) {
  // Upper-case keywords, texts in an 8-bit code page, and the single module closed straight
  // after its octets: the module is a syntax error, everything before it is kept.
  const gsd_device d = load_text(gsd_real_layout_test_read_fixture("compact_upper.gsd"));
  // A module with no items between its octets and EndModule does not fit the grammar, so the read
  // stops there.
  EXPECT_EQ(d.errors, std::vector<std::string>{"ERROR in line 40 : syntax error, unexpected ENDMODULE"});
  // The code-page byte in the vendor name is kept as it is in the file, with no conversion.
  EXPECT_EQ(d.vendor_name, "Tavrico Ger\xE4tebau");
  EXPECT_EQ(d.ident_number, 0x0A16u);
  EXPECT_TRUE(d._9_6_supp && d._19_2_supp && d._93_75_supp && d._187_5_supp && d._500_supp && d._1_5m_supp);
  EXPECT_FALSE(d._12m_supp || d.modular_station);
  EXPECT_EQ(d.maxtsdr_93_75, 60u);
  EXPECT_EQ(d.maxtsdr_1_5m, 150u);
  EXPECT_EQ(d.min_slave_intervall, 1u);
  EXPECT_EQ(d.max_diag_data_len, 6u);
  EXPECT_EQ(d.slave_family, 3u);
  EXPECT_TRUE(d.modules.empty());
  // The module that failed stays half-built in current_module, with its name and octets, and never
  // reaches modules.
  EXPECT_EQ(d.current_module.name, "16 DI");
  EXPECT_EQ(d.current_module.config, (octets{0x11}));
}

// The same file in the layouts editors leave behind reads into the same record.
struct layout {
  // Used as the suffix of the test's name.
  const char* name;
  // Turns the fixture's text into the variant that is loaded.
  std::function<std::string(const std::string&)> rewrite;
};

// Calls line on each line without its '\n' and ends every result with '\n'; a '\r' before the '\n'
// stays part of the line. "a\nb" becomes line("a") + "\n" + line("b") + "\n", a text ending in
// "\n" gets no extra empty line, and an empty text gives an empty result.
std::string each_line(const std::string& text, const std::function<std::string(const std::string&)>& line) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out += line(l) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that contains from is not
  // replaced again: "\n" to "\r\n" turns "a\nb" into "a\r\nb" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class GsdLayouts : public testing::TestWithParam<layout> {};

TEST_P(GsdLayouts, ReadLikeTheOriginal) {
  const std::string original = gsd_real_layout_test_read_fixture("dpv1_tabs.gsd");
  // The reference is the summary of the fixture as stored, so every layout is compared against the
  // same load.
  const std::string expected = summary(load_text(original));
  // Guards against an empty reference: if the fixture failed to load, two empty reads would
  // compare equal.
  ASSERT_NE(expected.find("module Frame 3"), std::string::npos);
  EXPECT_EQ(summary(load_text(GetParam().rewrite(original))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GsdLayouts,
    testing::Values(
        layout{"CarriageReturnLineFeeds", [](const std::string& t) { return replace_all(t, "\n", "\r\n"); }},
        layout{"DoubledCarriageReturns", [](const std::string& t) { return replace_all(t, "\n", "\r\r\n"); }},
        layout{"TrailingBlanksAndTabs", [](const std::string& t) { return each_line(t, [](const std::string& l) { return l + " \t  "; }); }},
        layout{"TrailingComments", [](const std::string& t) {
                 return each_line(t, [](const std::string& l) {
                   // Lines with a quote or '@' are left alone, because a string runs to the last
                   // quote on its line and a sub-family text takes the rest of its line, comment
                   // included.
                   return l.find('"') == std::string::npos && l.find('@') == std::string::npos ? l + " ; note" : l;
                 });
               }},
        layout{"TabsForBlanks", [](const std::string& t) { return replace_all(t, " = ", "\t=\t"); }},
        layout{"NoBlanksAroundEquals", [](const std::string& t) { return replace_all(t, " = ", "="); }},
        layout{"BlankAndCommentLinesBetween", [](const std::string& t) {
                 // After every line come an empty line, a blank-only line, a comment line and a
                 // line holding only a tab, since each_line adds its own line end after the tab.
                 return each_line(t, [](const std::string& l) { return l + "\n\n   \n;--------\n\t"; });
               }},
        layout{"UpperCase", [](const std::string& t) {
                 // Keywords only: the texts between quotes keep their case.
                 return each_line(t, [](const std::string& l) {
                   std::string u = l;
                   // Without a quote, find returns npos and the whole line is upper-cased,
                   // hexadecimal prefixes included ("0x" becomes "0X").
                   const std::size_t quote = u.find('"');
                   for (std::size_t i = 0; i < u.size() && i < quote; ++i)
                     u[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(u[i])));
                   return u;
                 });
               }},
        layout{"NoFinalLineEnd", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        layout{"EndOfFileMark", [](const std::string& t) { return t + "\x1A"; }},
        layout{"OctetListsContinued", [](const std::string& t) { return replace_all(t, ", ", ", \\\r\n\t\t"); }},
        layout{"OctetListsBrokenAfterComma", [](const std::string& t) { return replace_all(t, "0xF3,", "0xF3,\n\t"); }}),
    [](const testing::TestParamInfo<layout>& info) { return info.param.name; });

// How makers begin their files.
struct header_case {
  const char* name;
  std::string text;
  std::vector<std::string> errors;
  // The GSD revision the load should end with: 1 when the header is accepted and the appended line
  // is read, 0 when the read stops at the header.
  std::uint32_t revision = 1;
};

class GsdHeaders : public testing::TestWithParam<header_case> {};

TEST_P(GsdHeaders, Errors) {
  // Every header is followed by the same "GSD_Revision = 1" line, so the revision shows whether
  // the header was accepted.
  const gsd_device d = load_text(GetParam().text + "GSD_Revision = 1\n");
  EXPECT_EQ(d.errors, GetParam().errors);
  EXPECT_EQ(d.gsd_revision, GetParam().revision);
}

// After a byte order mark or with no header, the revision line comes first and the grammar rejects
// it. In "#Profibus_DPV1" the trailing 1 is a number. In "OnTheValueLine" the keyword follows
// another word and is dropped, so only its value 2 is reported, and the revision still comes from
// the appended line.
INSTANTIATE_TEST_SUITE_P(
    Cases, GsdHeaders,
    testing::Values(header_case{"Plain", "#Profibus_DP\n", {}},
                    header_case{"UpperCase", "#PROFIBUS_DP\n", {}},
                    header_case{"LowerCaseIndented", " \t#profibus_dp\n", {}},
                    header_case{"WithComment", "#Profibus_DP   ; DP slave\r\n", {}},
                    header_case{"AfterBanner", ";====\n; Device\n;====\n\n\r\n#Profibus_DP\n", {}},
                    header_case{"OnTheValueLine", "#Profibus_DP GSD_Revision = 2\n", {"ERROR in line 0 : 2"}},
                    header_case{"AfterByteOrderMark", "\xEF\xBB\xBF#Profibus_DP\n",
                                {"ERROR in line 1 : syntax error, unexpected GSD_REVISION, expecting PROFIBUS_DP"}, 0},
                    header_case{"Missing", "; no header\n",
                                {"ERROR in line 1 : syntax error, unexpected GSD_REVISION, expecting PROFIBUS_DP"}, 0},
                    header_case{"WithVersion", "#Profibus_DPV1\n", {"ERROR in line 0 : syntax error, unexpected DECIMAL"}, 0},
                    // The next line does not start: its keyword is lost and its value is unknown.
                    header_case{"CarriageReturnOnly", "#Profibus_DP\r", {"ERROR in line 0 : 1"}, 0}),
    [](const testing::TestParamInfo<header_case>& info) { return info.param.name; });

}  // namespace
