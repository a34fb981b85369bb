// Every keyword that sets one member, driven from the same keyword tables as the setters:
// each line is written the way device files write it (any case, indented or not) and must
// land in its own member.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "gsd_test_files.h"

namespace {

// Pairs a member's name with a pointer to that member, so one loop can write a keyword line for
// every member and then read the result back through device.*field without naming each member.
template <class Record, class T>
struct member {
  // The member's identifier as the row macro stringizes it; spelling() turns it into the keyword a
  // file uses.
  std::string name;
  T Record::*field;
};

using device_u32 = member<gsd_device, std::uint32_t>;
using device_u8 = member<gsd_device, std::uint8_t>;
using device_bool = member<gsd_device, bool>;
using device_string = member<gsd_device, std::string>;
using module_u32 = member<gsd_module, std::uint32_t>;
using module_bool = member<gsd_module, bool>;

// Each list macro calls its row macro once per member, giving a {"name", &record::name}, entry;
// the trailing comma lets those entries follow one another inside a braced vector.
#define GSD_ROW(m) {#m, &gsd_device::m},
#define GSD_MODULE_ROW(m) {#m, &gsd_module::m},
// Row order follows the list macro, and the tests below use a row's index both to pick its value
// and to vary how its line is written.
const std::vector<device_u32> device_numbers{GSD_DEVICE_UNSIGNED(GSD_ROW)};
const std::vector<device_u8> device_octets{GSD_DEVICE_OCTET(GSD_ROW)};
const std::vector<device_bool> device_flags{GSD_DEVICE_BOOL(GSD_ROW)};
const std::vector<device_string> device_texts{GSD_DEVICE_STRING(GSD_ROW)};
const std::vector<module_u32> module_numbers{GSD_MODULE_UNSIGNED(GSD_MODULE_ROW)};
const std::vector<module_bool> module_flags{GSD_MODULE_BOOL(GSD_MODULE_ROW)};
#undef GSD_ROW
#undef GSD_MODULE_ROW

// The keyword as files spell it, from the member it fills.
std::string spelling(const std::string& member) {
  // Works on an upper-case copy, e.g. "_187_5_supp" becomes "_187_5_SUPP", then "187_5_SUPP", then
  // "187.5_SUPP".
  std::string s;
  for (char c : member) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A leading underscore is dropped before the digit check, e.g. "_9_6_SUPP" becomes "9_6_SUPP".
  if (s[0] == '_') s.erase(0, 1);
  // Only an underscore with a digit on both sides becomes a full stop: "MAXTSDR_9_6" gives
  // "MAXTSDR_9.6", but "MAXTSDR_500" keeps its underscore because the R before it is not a digit.
  // The bounds keep s[i - 1] and s[i + 1] inside the string.
  for (std::size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] == '_' && std::isdigit(static_cast<unsigned char>(s[i - 1])) && std::isdigit(static_cast<unsigned char>(s[i + 1])))
      s[i] = '.';
  // Only these four whole names get a hyphen, which replaces their first underscore: "TDP_MIN"
  // becomes "TDP-MIN".
  for (const char* hyphened : {"TDP_MIN", "TDP_MAX", "TI_MIN", "TO_MIN"})
    if (s == hyphened) s[s.find('_')] = '-';
  return s;
}

// Varies case and indentation from line to line.
std::string written(const std::string& keyword, std::size_t index) {
  std::string s = keyword;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // index % 3 picks the case: 0 makes it all lower, 1 leaves it upper, and 2 lowers odd
    // positions, so index 2 turns "VENDOR_NAME" into "VeNdOr_nAmE".
    if (index % 3 == 0 || (index % 3 == 2 && i % 2 == 1)) s[i] = static_cast<char>(std::tolower(c));
  }
  // Odd indexes add a leading space, tab and space. Over any six rows in a row, every mix of case
  // and indentation occurs.
  return (index % 2 ? " \t " : "") + s;
}

// rfind with position 0 can only match at the start, so this is a prefix test. These rows go
// inside the physical interface block in the test below.
bool is_delay(const std::string& name) { return name.rfind("transmission_delay", 0) == 0 || name.rfind("reaction_delay", 0) == 0; }

// Upper-case hex with a 0x prefix, e.g. 1001 gives "0x3E9". Sixteen bytes hold any 32-bit value:
// "0x", eight digits and the terminator.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

TEST(GsdKeywordLines, EveryDeviceNumberLandsInItsMember) {
  std::string body, delays;
  for (std::size_t i = 0; i < device_numbers.size(); ++i) {
    // Distinct values 1000 + i expose a line that lands in the wrong member. Odd rows are written
    // in hex, so both number forms are parsed.
    const auto value = static_cast<std::uint32_t>(1000 + i);
    std::string line = written(spelling(device_numbers[i].name), i) + " = " + (i % 2 ? hex(value) : std::to_string(value)) + "\n";
    (is_delay(device_numbers[i].name) ? delays : body) += line;
  }
  // Delay lines sit between Physical_Interface and End_Physical_Interface, after all other lines.
  // The block's own number is checked at the end.
  const gsd_device device = load_text(gsd_file(body + "Physical_Interface = 1\n" + delays + "End_Physical_Interface\n"));
  EXPECT_TRUE(device.errors.empty()) << device.errors.front();
  for (std::size_t i = 0; i < device_numbers.size(); ++i)
    EXPECT_EQ(device.*device_numbers[i].field, 1000 + i) << device_numbers[i].name;
  EXPECT_EQ(device.physical_interface, 1u);
}

TEST(GsdKeywordLines, OctetMembersKeepTheLowBits) {
  const gsd_device device = load_text(gsd_file("C1_Max_Data_Len = 240\nc2_max_data_len = 300\n"));
  EXPECT_TRUE(device.errors.empty());
  EXPECT_EQ(device.c1_max_data_len, 240);
  // 300 does not fit in eight bits and keeps only its low byte: 300 - 256 = 44.
  EXPECT_EQ(device.c2_max_data_len, 44);
}

TEST(GsdKeywordLines, EveryDeviceFlagSetsOnlyItsMember) {
  // Each file sets just one flag, so any other flag that turns true shows which keyword reached
  // the wrong member.
  for (std::size_t i = 0; i < device_flags.size(); ++i) {
    const gsd_device device = load_text(gsd_file(written(spelling(device_flags[i].name), i) + " = 1\n"));
    EXPECT_TRUE(device.errors.empty()) << device_flags[i].name;
    for (std::size_t j = 0; j < device_flags.size(); ++j)
      EXPECT_EQ(device.*device_flags[j].field, i == j) << device_flags[i].name << " set " << device_flags[j].name;
  }
}

TEST(GsdKeywordLines, EveryDeviceTextLosesItsQuotes) {
  std::string body;
  for (std::size_t i = 0; i < device_texts.size(); ++i)
    body += written(spelling(device_texts[i].name), i) + " = \"text " + std::to_string(i) + "\"\n";
  const gsd_device device = load_text(gsd_file(body));
  EXPECT_TRUE(device.errors.empty());
  for (std::size_t i = 0; i < device_texts.size(); ++i)
    EXPECT_EQ(device.*device_texts[i].field, "text " + std::to_string(i)) << device_texts[i].name;
}

TEST(GsdKeywordLines, ModuleKeywordsFillTheModuleNotTheDevice) {
  // A module header with a quoted name and a hex number opens the block that the lines below fill
  // until EndModule.
  std::string body = "Module = \"M\" 0x10\n";
  for (std::size_t i = 0; i < module_numbers.size(); ++i)
    body += written(spelling(module_numbers[i].name), i) + " = " + std::to_string(70 + i) + "\n";
  for (std::size_t i = 0; i < module_flags.size(); ++i) body += written(spelling(module_flags[i].name), i) + " = 1\n";
  const gsd_device device = load_text(gsd_file(body + "EndModule\n"));
  EXPECT_TRUE(device.errors.empty()) << device.errors.front();
  ASSERT_EQ(device.modules.size(), 1u);
  for (std::size_t i = 0; i < module_numbers.size(); ++i)
    EXPECT_EQ(device.modules[0].*module_numbers[i].field, 70 + i) << module_numbers[i].name;
  for (const auto& flag : module_flags) EXPECT_TRUE(device.modules[0].*flag.field) << flag.name;
  // No device flag is set by the module lines, even though each module flag line says 1.
  for (const auto& flag : device_flags) EXPECT_FALSE(device.*flag.field) << flag.name;
}

TEST(GsdKeywordLines, ModuleFlagsSetOnlyTheirMember) {
  for (std::size_t i = 0; i < module_flags.size(); ++i) {
    const gsd_device device =
        load_text(gsd_file("Module = \"M\" 1\n" + spelling(module_flags[i].name) + " = 2\nEndModule\n"));
    ASSERT_EQ(device.modules.size(), 1u) << module_flags[i].name;
    for (std::size_t j = 0; j < module_flags.size(); ++j)
      EXPECT_EQ(device.modules[0].*module_flags[j].field, i == j) << module_flags[i].name << " set " << module_flags[j].name;
  }
}

TEST(GsdKeywordLines, LaterLineOverwritesEarlierOne) {
  // Both keywords appear twice. The second value wins, and the hex 0x2 is read as 2.
  const gsd_device device = load_text(gsd_file("Vendor_Name = \"first\"\nVendor_Name = \"second\"\nGSD_Revision = 1\nGSD_Revision = 0x2\n"));
  EXPECT_EQ(device.vendor_name, "second");
  EXPECT_EQ(device.gsd_revision, 2u);
}

TEST(GsdKeywordLines, TruthValuesAreDecimal) {
  // A flag value of 2 is true, but the hex 0x01 leaves FMS_supp false, so only decimal values set
  // flags.
  const gsd_device device = load_text(gsd_file("Redundancy = 2\nFMS_supp = 0x01\nC1_Read_Write_Required = 1\n"));
  EXPECT_TRUE(device.redundancy);
  EXPECT_FALSE(device.fms_supp);
  EXPECT_TRUE(device.c1_read_write_required);
}

TEST(GsdKeywordLines, ReservedMembersStayZero) {
  gsd_device device;
  // The values in the file are ignored, and the members keep their zero defaults.
  load_text_into(device, gsd_file("Reserved_Unsigned = 5\nReserved_Signed = 6\n"));
  EXPECT_EQ(device.reserved_unsigned, 0u);
  EXPECT_EQ(device.reserved_signed, 0);
  // Their setters work when called directly.
  device.set_reserved_unsigned("0x10");
  // The setters parse hex, so "0x10" gives 16, and they accept a negative decimal.
  device.set_reserved_signed("-3");
  EXPECT_EQ(device.reserved_unsigned, 16u);
  EXPECT_EQ(device.reserved_signed, -3);
}

}  // namespace
