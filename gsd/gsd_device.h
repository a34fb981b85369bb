/*
 * Lays gsd_device out as the file's scalar values, keyed maps and lists of sub-records, plus
 * working members (pending_* and current_*) in which the block being read grows. The parser calls
 * set_, add_ and close_ operations: setters store converted values, add_ operations append to a
 * list, and each close_ moves a working block into its collection and resets it through that
 * block's clear(). Every member has a zero or empty default, so init() and each clear() reset by
 * assigning a freshly built object.
 */
#pragma once
// The record one PROFIBUS DP device-description (GSD) file is read into, and the operations
// the grammar calls while it reads one. Plain data: every member is held by value, and the
// empty state (all zero, false, empty) is the only default.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gsd/gsd_keywords.h"

using gsd_octets = std::vector<std::uint8_t>;
using gsd_number_list = std::vector<std::uint32_t>;
using gsd_text_map = std::map<std::uint32_t, std::string>;
using gsd_octet_map = std::map<std::uint32_t, gsd_octets>;
using gsd_number_map = std::map<std::uint32_t, std::uint32_t>;

// Member-declaring helpers for the list macros; the default initialiser starts each generated
// member at 0 or false, and both are undefined at the end of this header.
#define GSD_U32_MEMBER(m) std::uint32_t m = 0;
#define GSD_BOOL_MEMBER(m) bool m = false;

// One data area of a module, built in gsd_module::current_data_area and appended to data_areas by
// close_data_area.
struct gsd_data_area {
  std::string area_name;
  std::uint32_t related_cfg_identifier = 0;
  bool io_direction = false;
  std::uint32_t length = 0;
  std::uint32_t consistency = 0;
  bool publisher_allowed = false;
  bool dp_master_allowed = false;
  // Data-type numbers in file order.
  gsd_number_list data_type;

  // Assigning a default-built area resets every field, the list included, in one step; take in
  // gsd_device.cpp relies on this to leave the working area empty.
  void clear() { *this = gsd_data_area{}; }
};

// One module entry, built in gsd_device::current_module and moved into modules by close_module.
struct gsd_module {
  std::string name;
  std::string info_text;  // as scanned, quotes kept
  // Octets taken from pending_octets by set_module_config.
  gsd_octets config;
  std::uint32_t module_reference = 0;
  // Keyed by the error type current when the line was read.
  gsd_text_map channel_diag;
  // Constant parameter octets keyed by offset; a repeated offset replaces the earlier octets.
  gsd_octet_map ext_user_prm_data_const;
  gsd_octet_map x_ext_user_prm_data_const;
  // Offset mapped to a parameter-text reference number.
  gsd_number_map ext_user_prm_data_ref;
  gsd_number_map x_ext_user_prm_data_ref;
  gsd_number_map f_ext_user_prm_data_ref;
  bool diagnostic_alarm_required = false;
  bool diagnostic_alarm_supp = false;
  bool process_alarm_supp = false;
  bool process_alarm_required = false;
  bool pull_plug_alarm_supp = false;
  bool status_alarm_supp = false;
  bool pull_plug_alarm_required = false;
  bool status_alarm_required = false;
  bool update_alarm_required = false;
  bool manufacturer_specific_alarm_required = false;
  std::uint32_t ext_module_prm_data_len = 0;
  std::uint32_t x_ext_module_prm_data_len = 0;
  std::uint32_t f_paramdesccrc = 0;
  std::uint32_t f_io_structuredescversion = 0;
  std::uint32_t f_io_structuredesccrc = 0;
  gsd_octet_map f_ext_user_prm_data_const;
  std::uint32_t f_ext_module_prm_data_len = 0;
  std::vector<gsd_data_area> data_areas;
  // Working area still being read; only close_data_area moves it into data_areas.
  gsd_data_area current_data_area;
  bool ident_maintenance_supp = false;
  bool c1_read_write_supp = false;
  bool c1_read_write_required = false;
  gsd_number_map subsys_module_dir_index;
  bool update_alarm_supp = false;
  bool manufacturer_specific_alarm_supp = false;

  void clear() { *this = gsd_module{}; }
};

// One slot, built in current_slot: range and module references come first, number, name and
// default module with the closing line.
struct gsd_slot {
  std::uint32_t number = 0;
  std::string name;
  std::uint32_t default_module = 0;
  std::uint32_t range_first = 0;
  std::uint32_t range_last = 0;
  // Module reference numbers in file order.
  gsd_number_list module_refs;

  void clear() { *this = gsd_slot{}; }
};

// A parameter text list: text maps each value to its unquoted text, and reference_number repeats
// the key it is stored under in prm_texts.
struct gsd_prm_text {
  std::uint32_t reference_number = 0;
  gsd_text_map text;

  void clear() { *this = gsd_prm_text{}; }
};

// The bit range first_bit to last_bit of the unit diagnostics, with texts and help texts keyed by
// value number.
struct gsd_unit_diag_area {
  std::uint32_t first_bit = 0;
  std::uint32_t last_bit = 0;
  gsd_text_map value;
  gsd_text_map value_help;

  void clear() { *this = gsd_unit_diag_area{}; }
};

// One unit-diagnostic type with its own bit texts and areas, built in current_unit_diag_type and
// stored by close_unit_diag_type.
struct gsd_unit_diag_type {
  std::uint32_t type_number = 0;
  gsd_text_map x_unit_diag_bit;
  gsd_text_map x_unit_diag_not_bit;
  gsd_text_map x_unit_diag_bit_help;
  gsd_text_map x_unit_diag_not_bit_help;
  std::vector<gsd_unit_diag_area> x_unit_diag_areas;

  void clear() { *this = gsd_unit_diag_type{}; }
};

// Joker block settings; the slot and location lists hold one byte per entry, in file order.
struct gsd_jokerblock {
  std::uint32_t jokerblock_type = 0;
  gsd_octets jokerblock_slot;
  gsd_octets jokerblock_location;

  void clear() { *this = gsd_jokerblock{}; }
};

// Holds the whole device description together with the working state the parser fills; all members
// are public.
class gsd_device {
 public:
  // Working state of the block being read.
  gsd_text_map pending_values;
  // Value and help texts of the unit-diagnostic area being read, keyed by value number;
  // close_unit_diag_area or close_x_unit_diag_area takes both maps.
  gsd_text_map pending_value_helps;
  // Octets of the octet string being read; the setter that ends the line takes them.
  gsd_octets pending_octets;

  std::vector<std::string> errors;

  std::uint32_t max_iparameter_size = 0;
  std::uint32_t reserved_unsigned = 0;
  // Signed, unlike its neighbour, so a negative value keeps its sign.
  std::int32_t reserved_signed = 0;
  std::uint32_t gsd_revision = 0;
  std::string vendor_name;
  std::string model_name;
  std::string revision;
  std::uint32_t revision_number = 0;
  std::uint32_t ident_number = 0;
  std::uint32_t protocol_ident = 0;
  std::uint32_t station_type = 0;
  bool fms_supp = false;
  std::string hardware_release;
  std::string software_release;
  std::string info_text;
  // Expands through GSD_BOOL_MEMBER, so each member it declares is a bool starting at false; the
  // GSD_BAUD_RATES lines further down use GSD_U32_MEMBER for uint32 members starting at 0.
  GSD_BAUD_RATES(GSD_BOOL_MEMBER, , _supp)
  GSD_BAUD_RATES(GSD_U32_MEMBER, maxtsdr, )
  bool redundancy = false;
  std::uint32_t repeater_ctrl_sig = 0;
  std::uint32_t _24v_pins = 0;
  std::string implementation_type;
  std::string bitmap_device;
  std::string bitmap_diag;
  std::string bitmap_sf;
  bool master_freeze_mode_supp = false;
  bool master_sync_mode_supp = false;
  bool master_fail_safe_supp = false;
  bool download_supp = false;
  bool upload_supp = false;
  bool act_para_brct_supp = false;
  bool act_param_supp = false;
  std::uint32_t max_mps_length = 0;
  std::uint32_t max_lsdu_mm = 0;
  std::uint32_t max_lsdu_ms = 0;
  std::uint32_t min_poll_timeout = 0;
  GSD_BAUD_RATES(GSD_U32_MEMBER, trdy, )
  GSD_BAUD_RATES(GSD_U32_MEMBER, tqui, )
  GSD_BAUD_RATES(GSD_U32_MEMBER, tset, )
  GSD_BAUD_RATES(GSD_U32_MEMBER, tsdi, )
  std::uint32_t las_len = 0;
  std::uint32_t max_slaves_supp = 0;
  std::uint32_t max_master_input_len = 0;
  std::uint32_t max_master_output_len = 0;
  std::uint32_t max_master_data_len = 0;
  bool dpv1_master = false;
  std::uint32_t dpv1_conformance_class = 0;
  bool c1_master_read_write_supp = false;
  bool master_dpv1_alarm_supp = false;
  bool master_diagnostic_alarm_supp = false;
  bool master_process_alarm_supp = false;
  bool master_pull_plug_alarm_supp = false;
  bool master_status_alarm_supp = false;
  bool master_update_alarm_supp = false;
  bool master_manufacturer_specific_alarm_supp = false;
  bool master_extra_alarm_sap_supp = false;
  std::uint32_t master_alarm_sequence_mode = 0;
  bool master_alarm_type_mode_supp = false;
  bool x_master_prm_sap_supp = false;
  bool dxb_master_supp = false;
  std::uint32_t isochron_mode_synchronised = 0;
  bool freeze_mode_supp = false;
  bool sync_mode_supp = false;
  bool auto_baud_supp = false;
  bool set_slave_add_supp = false;
  std::uint32_t user_prm_data_len = 0;
  // Filled from pending_octets by set_user_prm_data; user_prm_data_len is a separate scalar.
  gsd_octets user_prm_data;
  std::uint32_t min_slave_intervall = 0;
  bool modular_station = false;
  std::uint32_t max_module = 0;
  std::uint32_t max_input_len = 0;
  std::uint32_t max_output_len = 0;
  std::uint32_t max_data_len = 0;
  bool fail_safe = false;
  bool fail_safe_required = false;
  std::uint32_t diag_update_delay = 0;
  std::uint32_t max_diag_data_len = 0;
  std::uint32_t modul_offset = 0;
  std::uint32_t max_user_prm_data_len = 0;
  std::uint32_t slave_family = 0;
  // Sub-family texts with their quotes, appended by set_slave_family_2 to _4; only init empties
  // the list.
  std::vector<std::string> slave_sub_family;
  bool prm_block_structure_supp = false;
  bool prm_block_structure_req = false;
  bool jokerblock_supp = false;
  // Filled by set_jokerblock_type, add_jokerblock_slot and add_jokerblock_location.
  gsd_jokerblock jokerblock;
  bool prmcmd_supp = false;
  std::uint32_t slave_max_switch_over_time = 0;
  std::uint32_t slave_redundancy_supp = 0;
  bool ident_maintenance_supp = false;
  bool time_sync_supp = false;
  bool dpv1_slave = false;
  bool c1_read_write_supp = false;
  bool c2_read_write_supp = false;
  // One byte wide: any value assigned here keeps only its low 8 bits.
  std::uint8_t c1_max_data_len = 0;
  std::uint8_t c2_max_data_len = 0;
  std::uint32_t c1_response_timeout = 0;
  std::uint32_t c2_response_timeout = 0;
  bool c1_read_write_required = false;
  bool c2_read_write_required = false;
  std::uint32_t c2_max_count_channels = 0;
  std::uint32_t max_initiate_pdu_length = 0;
  bool manufacturer_specific_alarm_supp = false;
  bool update_alarm_supp = false;
  bool status_alarm_supp = false;
  bool pull_plug_alarm_supp = false;
  bool process_alarm_supp = false;
  bool diagnostic_alarm_supp = false;
  bool extra_alarm_sap_supp = false;
  bool alarm_sequence_mode_count = false;
  bool alarm_type_mode_supp = false;
  bool diagnostic_alarm_required = false;
  bool process_alarm_required = false;
  bool pull_plug_alarm_required = false;
  bool status_alarm_required = false;
  bool update_alarm_required = false;
  bool manufacturer_specific_alarm_required = false;
  bool dpv1_data_types = false;
  bool wd_base_1ms_supp = false;
  bool check_cfg_mode = false;
  // Device-wide bit texts keyed by bit number; the x variants go into current_unit_diag_type
  // instead.
  gsd_text_map unit_diag_bit;
  gsd_text_map unit_diag_not_bit;
  gsd_text_map unit_diag_bit_help;
  gsd_text_map unit_diag_not_bit_help;
  // Second working area, filled only by set_unit_diag_area_value and stored by
  // close_current_unit_diag_area.
  gsd_unit_diag_area current_unit_diag_area;
  // Receives areas from both close_unit_diag_area and close_current_unit_diag_area, in closing
  // order.
  std::vector<gsd_unit_diag_area> unit_diag_areas;
  // Keyed by current_error_type at the time each line was read.
  gsd_text_map channel_diag;
  bool x_prm_sap_supp = false;
  // Keyed by offset; the octets are those gathered in pending_octets before the line ended.
  gsd_octet_map ext_user_prm_data_const;
  gsd_number_map ext_user_prm_data_ref;
  std::uint32_t x_max_user_prm_data_len = 0;
  gsd_number_map x_ext_user_prm_data_ref;
  gsd_octet_map x_ext_user_prm_data_const;
  bool x_prm_block_structure_supp = false;
  // Slot being read; close_slot moves it into slots.
  gsd_slot current_slot;
  std::vector<gsd_slot> slots;
  std::uint32_t physical_interface = 0;
  GSD_BAUD_RATES(GSD_U32_MEMBER, transmission_delay, )
  GSD_BAUD_RATES(GSD_U32_MEMBER, reaction_delay, )
  std::uint32_t subsys_type = 0;
  // Set together with subsys_type by set_subsys_dir_index.
  std::uint32_t subsys_dir_index = 0;
  bool isochron_mode_required = false;
  bool isochron_mode_supp = false;
  std::uint32_t t_pll_w_max = 0;
  // Time-base lists appended in file order by add_tbase_io and add_tbase_dp.
  gsd_number_list tbase_io;
  std::uint32_t ti_min = 0;
  std::uint32_t to_min = 0;
  gsd_number_list tbase_dp;
  std::uint32_t tdp_min = 0;
  std::uint32_t tdp_max = 0;
  std::uint32_t dxb_subscribertable_block_location = 0;
  std::uint32_t dxb_max_data_length = 0;
  std::uint32_t dxb_max_link_count = 0;
  bool subscriber_supp = false;
  bool publisher_supp = false;
  // Unit-diag type being read, its x areas included; close_unit_diag_type moves it into
  // unit_diag_types.
  gsd_unit_diag_type current_unit_diag_type;
  std::vector<gsd_unit_diag_type> unit_diag_types;
  gsd_prm_text current_prm_text;
  // Keyed by reference number; a repeated number replaces the earlier list.
  std::map<std::uint32_t, gsd_prm_text> prm_texts;
  // Set by set_error_type and read by every channel-diagnostic setter; close_module leaves it
  // alone, so it carries over from one module to the next.
  std::uint32_t current_error_type = 0;
  std::vector<gsd_module> modules;
  // Module being read, with its own working data area; close_module moves it into modules.
  gsd_module current_module;

  // Empties every member, working state and errors included.
  void init() { *this = gsd_device{}; }

  // Reads the file at path into the record; false (record untouched) when it cannot be opened.
  // Loads are serialised: the scanner and parser underneath are one per process.
  bool load(const char* path);

  // Appends the message text as given.
  void add_error(const char* message);
  // Formats line and text into one message and adds it through add_error.
  void report_error(std::int32_t line, const char* text);

  // One setter per keyword line, taking the value text as scanned.
#define GSD_DECLARE_SETTER(m) void set_##m(std::string text);
// Each keyword list expands one setter per name it carries; gsd_device.cpp generates the bodies
// from the same lists.
#define GSD_DECLARE_MODULE_SETTER(m) void set_module_##m(std::string text);
  GSD_DEVICE_UNSIGNED(GSD_DECLARE_SETTER)
  GSD_DEVICE_OCTET(GSD_DECLARE_SETTER)
  GSD_DEVICE_BOOL(GSD_DECLARE_SETTER)
  GSD_DEVICE_STRING(GSD_DECLARE_SETTER)
  GSD_MODULE_UNSIGNED(GSD_DECLARE_MODULE_SETTER)
  GSD_MODULE_BOOL(GSD_DECLARE_MODULE_SETTER)
#undef GSD_DECLARE_SETTER
#undef GSD_DECLARE_MODULE_SETTER

  void set_jokerblock_type(std::string text);
  void set_reserved_unsigned(std::string text);
  void set_reserved_signed(std::string text);

  // The data area being read in the current module.
  void set_area_name(std::string text);
  void set_related_cfg_identifier(std::string text);
  void set_io_direction(std::string text);
  void set_length(std::string text);
  void set_consistency(std::string text);
  void set_publisher_allowed(std::string text);
  void set_dp_master_allowed(std::string text);
  void add_data_type(std::string n);
  // Must come before close_module, since it appends to the module still open.
  void close_data_area();

  // Octet strings collect in pending_octets until the line that owns them ends.
  void push_octet(std::string n);
  // Takes the whole of pending_octets as the device's user parameter data.
  void set_user_prm_data();
  void set_ext_user_prm_data_const(std::string offset);
  void set_x_ext_user_prm_data_const(std::string offset);
  void set_ext_user_prm_data_ref(std::string offset, std::string ref);
  void set_x_ext_user_prm_data_ref(std::string offset, std::string ref);

  // Unit diagnostics.
  void set_value(std::string n, std::string t);
  // x lines share the plain pending maps and just forward to the plain setters.
  void set_x_value(std::string n, std::string t);
  void set_value_help(std::string n, std::string t);
  void set_x_value_help(std::string n, std::string t);
  // Both take the pending value maps and stamp the bit range; the plain one adds to
  // unit_diag_areas, the x one to the open unit-diag type.
  void close_unit_diag_area(std::string first, std::string last);
  void close_x_unit_diag_area(std::string first, std::string last);
  void set_unit_diag_bit(std::string b, std::string t);
  void set_unit_diag_not_bit(std::string b, std::string t);
  void set_unit_diag_bit_help(std::string b, std::string t);
  void set_unit_diag_not_bit_help(std::string b, std::string t);
  void set_x_unit_diag_bit(std::string b, std::string t);
  void set_x_unit_diag_not_bit(std::string b, std::string t);
  void set_x_unit_diag_bit_help(std::string b, std::string t);
  void set_x_unit_diag_not_bit_help(std::string b, std::string t);
  // Stamps the type number and moves the type out, its x areas and bit texts included.
  void close_unit_diag_type(std::string n);
  void set_unit_diag_area_value(std::string n, std::string t);
  void close_current_unit_diag_area(std::string first, std::string last);

  // Parameter texts and channel diagnostics.
  void set_text(std::string v, std::string t);
  // Stamps the reference number and stores the text list in prm_texts.
  void close_prm_text(std::string n);
  void set_error_type(std::string n);
  void set_channel_diag(std::string n, std::string t);
  void set_channel_diag_help(std::string n, std::string t);

  void set_slave_family(std::string f);
  void set_slave_family_2(std::string f, std::string s1);
  void set_slave_family_3(std::string f, std::string s1, std::string s2);
  // Each higher overload sets the family number and appends one more sub-family text than the one
  // below it.
  void set_slave_family_4(std::string f, std::string s1, std::string s2, std::string s3);

  void add_jokerblock_slot(std::string n);
  void add_jokerblock_location(std::string n);
  void close_jokerblock();

  void set_slot_range(std::string first, std::string last);
  void add_slot_module_ref(std::string m);
  // Stores the slot together with the range and module references gathered before it.
  void close_slot(std::string n, std::string name, std::string default_module);

  void set_physical_interface(std::string n);
  void set_subsys_dir_index(std::string type, std::string index);
  void add_tbase_dp(std::string n);
  void add_tbase_io(std::string n);

  // The module being read.
  void set_module_name(std::string name);
  // Takes pending_octets as the module configuration.
  void set_module_config();
  void set_module_reference(std::string n);
  void set_module_info_text(std::string t);
  void set_module_channel_diag(std::string n, std::string t);
  void set_module_channel_diag_help(std::string n, std::string t);
  void set_module_ext_user_prm_data_const(std::string offset);
  void set_module_x_ext_user_prm_data_const(std::string offset);
  void set_module_f_ext_user_prm_data_const(std::string offset);
  void set_module_ext_user_prm_data_ref(std::string offset, std::string ref);
  void set_module_x_ext_user_prm_data_ref(std::string offset, std::string ref);
  void set_module_f_ext_user_prm_data_ref(std::string offset, std::string ref);
  void set_module_subsys_module_dir_index(std::string type, std::string index);
  // Stores current_module and empties it for the next one.
  void close_module();
};

#undef GSD_U32_MEMBER
#undef GSD_BOOL_MEMBER
