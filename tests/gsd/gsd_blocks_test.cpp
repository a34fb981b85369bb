// The block constructs, read from a complete device description and from small files that
// pin one rule each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsd_test_files.h"

namespace {

using octets = gsd_octets;
using texts = gsd_text_map;
using numbers = gsd_number_list;

// Loads full_device.gsd once for the whole suite into one heap object that every test reads. Tests
// only reach it through the const accessor, so their order does not matter.
class GsdFullDevice : public testing::Test {
 protected:
  // Runs once before the first GsdFullDevice test. ASSERT_TRUE only checks what load returns; the
  // messages collected during parsing are checked separately by ReadsWithoutErrors.
  static void SetUpTestSuite() {
    device_ = new gsd_device;
    ASSERT_TRUE(device_->load(fixture_path("full_device.gsd").c_str()));
  }
  // Frees the shared record after the last test and resets the pointer so that no stale address is
  // left behind.
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  // Dereferences without a null check, so it relies on SetUpTestSuite having already created the
  // record.
  const gsd_device& device() const { return *device_; }

 private:
  // Owned by the fixture: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static gsd_device* device_;
};

gsd_device* GsdFullDevice::device_ = nullptr;

// Comparing against an empty vector, rather than calling empty(), makes a failure print every
// collected message.
TEST_F(GsdFullDevice, ReadsWithoutErrors) { EXPECT_EQ(device().errors, std::vector<std::string>{}); }

TEST_F(GsdFullDevice, IdentityAndTiming) {
  const gsd_device& d = device();
  EXPECT_EQ(d.gsd_revision, 5u);
  EXPECT_EQ(d.vendor_name, "Tavrico");
  EXPECT_EQ(d.model_name, "Brimlet IO 8");
  EXPECT_EQ(d.ident_number, 0x0B1Eu);
  // The expected value keeps the semicolon inside the quoted text, so a ';' within a string is not
  // cut off as the start of a comment.
  EXPECT_EQ(d.info_text, "Eight channels ; not a comment");
  // Flags are checked in groups: three baud-rate flags must be set and two must stay clear.
  EXPECT_TRUE(d._9_6_supp && d._1_5m_supp && d._12m_supp);
  EXPECT_FALSE(d._19_2_supp || d._500_supp);
  EXPECT_EQ(d.maxtsdr_1_5m, 150u);
  EXPECT_EQ(d.maxtsdr_12m, 800u);
  EXPECT_EQ(d.bitmap_device, "DEV_N");
}

TEST_F(GsdFullDevice, SlaveLines) {
  const gsd_device& d = device();
  EXPECT_EQ(d.slave_family, 3u);
  // The number before the first '@' becomes slave_family, and each text after an '@' is appended
  // here in file order.
  EXPECT_EQ(d.slave_sub_family, (std::vector<std::string>{"TdF", "Sub 1"}));
  EXPECT_EQ(d.user_prm_data_len, 3u);
  // One octet list can mix hexadecimal and decimal items.
  EXPECT_EQ(d.user_prm_data, (octets{0x00, 0x0A, 20}));
  EXPECT_EQ(d.c1_max_data_len, 240);
  EXPECT_TRUE(d.modular_station && d.fail_safe && d.dpv1_slave);
}

TEST_F(GsdFullDevice, UserParameterData) {
  const gsd_device& d = device();
  // Each *_const map is keyed by the number in the line's parentheses and holds that line's
  // octets. Each *_ref map ties the same kind of key to a single number. The plain and X_ variants
  // fill separate maps.
  EXPECT_EQ(d.ext_user_prm_data_const, (gsd_octet_map{{0, {1, 2}}}));
  EXPECT_EQ(d.ext_user_prm_data_ref, (gsd_number_map{{1, 7}}));
  EXPECT_EQ(d.x_ext_user_prm_data_const, (gsd_octet_map{{2, {5, 6, 7}}}));
  EXPECT_EQ(d.x_ext_user_prm_data_ref, (gsd_number_map{{3, 8}}));
  EXPECT_TRUE(d.x_prm_sap_supp && d.x_prm_block_structure_supp);
  EXPECT_EQ(d.x_max_user_prm_data_len, 32u);
  EXPECT_EQ(d.max_iparameter_size, 64u);
}

TEST_F(GsdFullDevice, UnitDiagnostics) {
  const gsd_device& d = device();
  EXPECT_EQ(d.unit_diag_bit, (texts{{16, "Short circuit"}}));
  EXPECT_EQ(d.unit_diag_not_bit, (texts{{17, "Power ok"}}));
  EXPECT_EQ(d.unit_diag_bit_help, (texts{{16, "Check wiring"}}));
  EXPECT_EQ(d.unit_diag_not_bit_help, (texts{{17, "Supply missing"}}));
  ASSERT_EQ(d.unit_diag_areas.size(), 1u);
  EXPECT_EQ(d.unit_diag_areas[0].first_bit, 24u);
  EXPECT_EQ(d.unit_diag_areas[0].last_bit, 31u);
  // Inside an area block, Value lines and Value_Help lines go into two separate maps. The header
  // "a-b" supplies first_bit and last_bit.
  EXPECT_EQ(d.unit_diag_areas[0].value, (texts{{0, "No error"}, {1, "Overload"}}));
  EXPECT_EQ(d.unit_diag_areas[0].value_help, (texts{{0, "All fine"}}));

  ASSERT_EQ(d.unit_diag_types.size(), 1u);
  // A UnitDiagType block collects the X_-prefixed versions of the unit diagnosis lines into one
  // gsd_unit_diag_type, numbered by its header line.
  const gsd_unit_diag_type& type = d.unit_diag_types[0];
  EXPECT_EQ(type.type_number, 129u);
  EXPECT_EQ(type.x_unit_diag_bit, (texts{{8, "Wire break"}}));
  EXPECT_EQ(type.x_unit_diag_not_bit, (texts{{9, "Wire ok"}}));
  EXPECT_EQ(type.x_unit_diag_bit_help, (texts{{8, "Check cable"}}));
  EXPECT_EQ(type.x_unit_diag_not_bit_help, (texts{{9, "Cable ok"}}));
  ASSERT_EQ(type.x_unit_diag_areas.size(), 1u);
  EXPECT_EQ(type.x_unit_diag_areas[0].first_bit, 8u);
  EXPECT_EQ(type.x_unit_diag_areas[0].last_bit, 9u);
  EXPECT_EQ(type.x_unit_diag_areas[0].value, (texts{{2, "Upper limit"}}));
  EXPECT_EQ(type.x_unit_diag_areas[0].value_help, (texts{{2, "Reduce load"}}));

  // The help text sits under its own index, 17. A help line with index 16 would have replaced
  // "Short", because the device-level diag and help lines share one map (see
  // DeviceChannelDiagLaterLineWins).
  EXPECT_EQ(d.channel_diag, (texts{{16, "Short"}, {17, "Short help"}}));
}

TEST_F(GsdFullDevice, JokerblockAndPhysicalInterface) {
  const gsd_device& d = device();
  EXPECT_EQ(d.jokerblock.jokerblock_type, 1u);
  // The slot line's octets are kept in the order they were written.
  EXPECT_EQ(d.jokerblock.jokerblock_slot, (octets{2, 0}));
  EXPECT_EQ(d.jokerblock.jokerblock_location, (octets{3}));
  EXPECT_EQ(d.physical_interface, 1u);
  EXPECT_EQ(d.transmission_delay_9_6, 10u);
  EXPECT_EQ(d.reaction_delay_12m, 20u);
}

TEST_F(GsdFullDevice, IsochronousModeAndDxb) {
  const gsd_device& d = device();
  EXPECT_EQ(d.subsys_type, 2u);
  EXPECT_EQ(d.subsys_dir_index, 9u);
  EXPECT_TRUE(d.isochron_mode_supp);
  // Each TBASE-DP line appends one value, so two lines yield two entries.
  EXPECT_EQ(d.tbase_dp, (numbers{375, 750}));
  EXPECT_EQ(d.tbase_io, (numbers{375}));
  EXPECT_EQ(d.tdp_min, 2u);
  EXPECT_TRUE(d.publisher_supp);
  EXPECT_EQ(d.dxb_max_link_count, 4u);
}

TEST_F(GsdFullDevice, ParameterTexts) {
  const gsd_device& d = device();
  ASSERT_EQ(d.prm_texts.size(), 2u);
  // prm_texts is keyed by the PrmText header number, and the same number is also stored in
  // reference_number.
  EXPECT_EQ(d.prm_texts.at(1).reference_number, 1u);
  // 4294967295 is 2^32 - 1, which is what an index of -1 becomes when read as unsigned (compare
  // the "-5" case in gsd_convert_test). A negative index therefore lands at the top of the key
  // range.
  EXPECT_EQ(d.prm_texts.at(1).text, (texts{{0, "Off"}, {1, "On"}, {4294967295u, "Minus one"}}));
  EXPECT_EQ(d.prm_texts.at(2).text, (texts{{16, "Sixteen"}}));
}

TEST_F(GsdFullDevice, Slots) {
  const gsd_device& d = device();
  ASSERT_EQ(d.slots.size(), 3u);
  EXPECT_EQ(d.slots[0].number, 1u);
  EXPECT_EQ(d.slots[0].name, "Head");
  EXPECT_EQ(d.slots[0].default_module, 1u);
  // The sum checks that both ends are zero: the first slot gave neither a range nor a list of
  // references.
  EXPECT_EQ(d.slots[0].range_first + d.slots[0].range_last, 0u);
  EXPECT_TRUE(d.slots[0].module_refs.empty());
  // A slot written with an "a-b" range fills range_first and range_last and leaves module_refs
  // empty. The third slot lists its references instead.
  EXPECT_EQ(d.slots[1].range_first, 2u);
  EXPECT_EQ(d.slots[1].range_last, 4u);
  EXPECT_TRUE(d.slots[1].module_refs.empty());
  EXPECT_EQ(d.slots[2].name, "Outputs");
  EXPECT_EQ(d.slots[2].default_module, 3u);
  EXPECT_EQ(d.slots[2].module_refs, (numbers{3, 4, 5}));
}

TEST_F(GsdFullDevice, Modules) {
  const gsd_device& d = device();
  ASSERT_EQ(d.modules.size(), 2u);
  const gsd_module& m = d.modules[0];
  EXPECT_EQ(m.name, "8 DI");
  // The module's info text keeps the quotes from the file, while the device-level info_text above
  // is stored without them.
  EXPECT_EQ(m.info_text, "\"Eight inputs\"");
  EXPECT_EQ(m.config, (octets{0x10, 0x20}));
  EXPECT_EQ(m.module_reference, 3u);
  EXPECT_EQ(m.channel_diag, (texts{{16, "Check the channel"}}));
  EXPECT_EQ(m.ext_module_prm_data_len, 2u);
  EXPECT_EQ(m.ext_user_prm_data_const, (gsd_octet_map{{0, {1, 2}}}));
  EXPECT_EQ(m.ext_user_prm_data_ref, (gsd_number_map{{1, 1}}));
  EXPECT_EQ(m.x_ext_user_prm_data_const, (gsd_octet_map{{0, {3}}}));
  EXPECT_EQ(m.x_ext_user_prm_data_ref, (gsd_number_map{{1, 2}}));
  // Each prefix (none, X_, F_) fills its own pair of const and ref maps. Nothing is shared between
  // them.
  EXPECT_EQ(m.f_ext_user_prm_data_const, (gsd_octet_map{{0, {4, 5}}}));
  EXPECT_EQ(m.f_ext_user_prm_data_ref, (gsd_number_map{{2, 3}}));
  EXPECT_EQ(m.x_ext_module_prm_data_len, 3u);
  EXPECT_EQ(m.f_ext_module_prm_data_len, 4u);
  EXPECT_EQ(m.f_paramdesccrc, 0xBEEFu);
  EXPECT_EQ(m.f_io_structuredescversion, 2u);
  EXPECT_EQ(m.f_io_structuredesccrc, 0x1234u);
  EXPECT_TRUE(m.diagnostic_alarm_supp && m.diagnostic_alarm_required && m.ident_maintenance_supp);
  EXPECT_EQ(m.subsys_module_dir_index, (gsd_number_map{{1, 5}}));
  // Module lines never reach the device's same-named members.
  EXPECT_FALSE(d.diagnostic_alarm_supp || d.diagnostic_alarm_required || d.ident_maintenance_supp);
  // Index 16 at device level still holds "Short", so the module's channel diag line went only into
  // the module.
  EXPECT_EQ(d.channel_diag.count(16), 1u);
  EXPECT_EQ(d.channel_diag.at(16), "Short");

  // Each Data_Area_Beg ... Data_Area_End block appends one gsd_data_area, in file order.
  ASSERT_EQ(m.data_areas.size(), 2u);
  const gsd_data_area& inputs = m.data_areas[0];
  EXPECT_EQ(inputs.area_name, "Inputs");
  EXPECT_EQ(inputs.related_cfg_identifier, 1u);
  EXPECT_TRUE(inputs.io_direction && inputs.publisher_allowed && inputs.dp_master_allowed);
  EXPECT_EQ(inputs.length, 2u);
  EXPECT_EQ(inputs.consistency, 1u);
  EXPECT_EQ(inputs.data_type, (numbers{5, 6}));
  EXPECT_EQ(m.data_areas[1].area_name, "Status");
  EXPECT_EQ(m.data_areas[1].length, 0u);
  EXPECT_EQ(m.data_areas[1].data_type, (numbers{7}));
}

TEST_F(GsdFullDevice, SecondModuleStartsEmpty) {
  const gsd_module& m = device().modules[1];
  EXPECT_EQ(m.name, "Spare");
  EXPECT_EQ(m.config, (octets{0}));
  EXPECT_EQ(m.module_reference, 0u);
  EXPECT_EQ(m.info_text, "\"No reference\"");
  // Every member checked here is at its default. This shows that the record built for "8 DI" was
  // cleared after that module closed, so none of its lists carry over.
  EXPECT_TRUE(m.channel_diag.empty() && m.ext_user_prm_data_const.empty() && m.f_ext_user_prm_data_ref.empty() &&
              m.subsys_module_dir_index.empty() && m.data_areas.empty());
  EXPECT_FALSE(m.diagnostic_alarm_supp || m.diagnostic_alarm_required || m.ident_maintenance_supp);
  // The sum checks two numbers for zero in a single expectation.
  EXPECT_EQ(m.f_paramdesccrc + m.ext_module_prm_data_len, 0u);
}

TEST_F(GsdFullDevice, WorkingMembersAreEmptyBetweenBlocks) {
  const gsd_device& d = device();
  // After a complete file, every staging member is empty or zero. Each block end hands its data to
  // the finished lists and clears what it used. The error tests show these members still filled
  // when a file stops inside a block.
  EXPECT_TRUE(d.pending_values.empty() && d.pending_value_helps.empty() && d.pending_octets.empty());
  EXPECT_TRUE(d.current_module.name.empty() && d.current_module.config.empty() && d.current_module.data_areas.empty());
  EXPECT_TRUE(d.current_module.current_data_area.area_name.empty() && d.current_module.current_data_area.data_type.empty());
  EXPECT_TRUE(d.current_slot.name.empty() && d.current_slot.module_refs.empty() && d.current_slot.number == 0);
  EXPECT_TRUE(d.current_prm_text.text.empty() && d.current_prm_text.reference_number == 0);
  EXPECT_TRUE(d.current_unit_diag_type.x_unit_diag_bit.empty() && d.current_unit_diag_type.x_unit_diag_areas.empty());
}

// Small files, one rule each.

TEST(GsdBlocks, LaterPrmTextWithSameNumberReplacesTheEarlier) {
  // The second PrmText=4 block replaces the first as a whole, so texts 0 and 1 are gone rather
  // than merged with text 2.
  const gsd_device d =
      load_text(gsd_file("PrmText=4\nText(0)=\"a\"\nText(1)=\"b\"\nEndPrmText\nPrmText=4\nText(2)=\"c\"\nEndPrmText\n"));
  ASSERT_EQ(d.prm_texts.size(), 1u);
  EXPECT_EQ(d.prm_texts.at(4).text, (texts{{2, "c"}}));
}

TEST(GsdBlocks, DeviceChannelDiagLaterLineWins) {
  // Channel_Diag and Channel_Diag_Help with the same index write the same key of one map, so
  // whichever line comes later wins.
  EXPECT_EQ(load_text(gsd_file("Channel_Diag(5)=\"d\"\nChannel_Diag_Help(5)=\"h\"\n")).channel_diag, (texts{{5, "h"}}));
  EXPECT_EQ(load_text(gsd_file("Channel_Diag_Help(5)=\"h\"\nChannel_Diag(5)=\"d\"\n")).channel_diag, (texts{{5, "d"}}));
}

TEST(GsdBlocks, RepeatedListLines) {
  const gsd_device d = load_text(gsd_file("User_Prm_Data=1,2,3\nUser_Prm_Data=4\n"
                                          "Slave_Family=1@A@B\nSlave_Family=2@C\nSlave_Family=9\n"
                                          "TBASE-DP=1\nTBASE-IO=5\nTBASE-DP=2\nTBASE-DP=3\n"));
  EXPECT_TRUE(d.errors.empty());
  // User_Prm_Data replaces: the later line leaves only {4}.
  EXPECT_EQ(d.user_prm_data, (octets{4}));
  // The family number is overwritten on each line, so the last value, 9, stays. The sub-families
  // are appended across lines (A, B, then C), and a line with no '@' adds none.
  EXPECT_EQ(d.slave_family, 9u);
  EXPECT_EQ(d.slave_sub_family, (std::vector<std::string>{"A", "B", "C"}));
  // TBASE-DP keeps appending even with a TBASE-IO line between its lines.
  EXPECT_EQ(d.tbase_dp, (numbers{1, 2, 3}));
  EXPECT_EQ(d.tbase_io, (numbers{5}));
}

TEST(GsdBlocks, SlaveFamilyWithThreeSubFamilies) {
  // Spaces around '=' and a hexadecimal family number are accepted.
  const gsd_device d = load_text(gsd_file("Slave_Family = 0x3@TdF@Sub 1@x;y  \n"));
  EXPECT_TRUE(d.errors.empty());
  EXPECT_EQ(d.slave_family, 3u);
  // The last sub-family runs to the end of the line, keeping ';' and trailing spaces. A fourth '@'
  // is a syntax error (see FourthSubFamily in gsd_errors_test).
  EXPECT_EQ(d.slave_sub_family, (std::vector<std::string>{"TdF", "Sub 1", "x;y  "}));
}

TEST(GsdBlocks, OctetsKeepTheirLowBits) {
  const gsd_device d = load_text(gsd_file("User_Prm_Data = 300,0x1FF,255\n"));
  // Each octet keeps the value modulo 256: 300 - 256 = 44, and 0x1FF = 511 gives 511 - 256 = 255.
  EXPECT_EQ(d.user_prm_data, (octets{44, 255, 255}));
}

TEST(GsdBlocks, ModuleWithChannelDiagAndHelpKeepsTheHelp) {
  const gsd_device d = load_text(gsd_file("Module=\"M\" 1\nChannel_Diag(16)=\"d\"\nChannel_Diag_Help(16)=\"h\"\nEndModule\n"));
  ASSERT_EQ(d.modules.size(), 1u);
  EXPECT_EQ(d.modules[0].channel_diag, (texts{{16, "h"}}));
  EXPECT_TRUE(d.channel_diag.empty());
  // current_error_type still holds 16, the index of the last diag line, after the module has
  // closed.
  EXPECT_EQ(d.current_error_type, 16u);
}

TEST(GsdBlocks, ModuleLinesWithUserParameterDataFillTheModule) {
  const gsd_device d = load_text(gsd_file("Module=\"M\" 1,2,3\nExt_User_Prm_Data_Const(0)=9\nEndModule\n"));
  ASSERT_EQ(d.modules.size(), 1u);
  // With no number after the list, the whole list "1,2,3" becomes config and module_reference
  // stays 0.
  EXPECT_EQ(d.modules[0].config, (octets{1, 2, 3}));
  EXPECT_EQ(d.modules[0].module_reference, 0u);
  EXPECT_EQ(d.modules[0].ext_user_prm_data_const, (gsd_octet_map{{0, {9}}}));
  // The parameter line inside the module fills only the module's map, not the device map.
  EXPECT_TRUE(d.ext_user_prm_data_const.empty());
}

TEST(GsdBlocks, DataAreaWithOnlyNameAndType) {
  const gsd_device d =
      load_text(gsd_file("Module=\"M\" 1\nData_Area_Beg\nArea_Name=\"A\"\nLength=4\nData_Type=1\nData_Area_End\nEndModule\n"));
  ASSERT_EQ(d.modules.size(), 1u);
  ASSERT_EQ(d.modules[0].data_areas.size(), 1u);
  EXPECT_EQ(d.modules[0].data_areas[0].length, 4u);
  // No IO_Direction line was given, so io_direction keeps its default of false.
  EXPECT_FALSE(d.modules[0].data_areas[0].io_direction);
}

}  // namespace
