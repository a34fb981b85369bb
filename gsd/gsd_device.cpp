/*
 * Fills a gsd_device from a GSD file. load serialises on a process-wide mutex, resets the record,
 * starts the scanner on the opened file and runs the parser, which calls the setters below as it
 * recognises keyword lines. Scalar setters convert the scanned text and store it at once. List and
 * block values gather in working members (pending_octets, pending_values, current_module,
 * current_slot and the like) until a closing call moves them into their collection and empties the
 * working member. Value lines must therefore arrive before the call that closes their block.
 */
#include "gsd/gsd_device.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "gsd/gsd_convert.h"
#include "gsd/gsd_parser.hpp"
#include "gsd/gsd_scanner.h"

namespace {

// The scanner and the parser keep their state in process-wide variables.
std::mutex load_mutex;

// Turns a quoted scanned text into its plain value, so the scanned text "On" in quotes becomes On.
std::string text_of(std::string text) {
  std::string out;
  gsd_parse_string(std::move(text), out);
  return out;
}

// Keeps only the low 8 bits of the parsed number, so "0x1FF" gives 0xFF and "300" gives 44.
std::uint8_t octet_of(std::string text) { return static_cast<std::uint8_t>(gsd_parse_unsigned(std::move(text))); }

// Keyed entries: the key text is a number, a later entry under the same key wins.
void put_text(gsd_text_map& map, std::string key, std::string text) {
  // The text loses its enclosing quotes; a key that does not scan becomes 0 and lands on the same
  // entry as a real key 0.
  map[gsd_parse_unsigned(std::move(key))] = text_of(std::move(text));
}
void put_number(gsd_number_map& map, std::string key, std::string value) {
  // Key and value are both parsed as unsigned, so either side may be hexadecimal.
  map[gsd_parse_unsigned(std::move(key))] = gsd_parse_unsigned(std::move(value));
}

// Moves a finished block out of its working member, leaving the member empty.
template <class T>
T take(T& working) {
  // Clearing after the move matters: a moved-from container or record is only valid, not
  // guaranteed empty, and the next block of the same kind is built in this same member.
  T block = std::move(working);
  working.clear();
  return block;
}

void put_octets(gsd_octet_map& map, std::string key, gsd_octets& pending) {
  // The octets gathered since the last take go under the parsed offset, and pending_octets is
  // empty afterwards for the next octet string.
  map[gsd_parse_unsigned(std::move(key))] = take(pending);
}

}  // namespace

bool gsd_device::load(const char* path) {
  // The lock is declared first and so released last, which keeps scanner teardown and fclose under
  // it too.
  std::lock_guard<std::mutex> lock(load_mutex);
  std::FILE* in = std::fopen(path, "r");
  // An unopenable file returns before init, so the previous contents of the record survive.
  if (in == nullptr) return false;
  // Whatever way the parse ends, the scanner lets go of its buffers and the file is closed.
  struct scan_session {
    std::FILE* in;
    // Beginning the scan in the constructor pairs each gsd_scan_begin with one gsd_scan_end, also
    // when an exception other than the two caught below leaves load.
    explicit scan_session(std::FILE* file) : in(file) { gsd_scan_begin(in); }
    ~scan_session() {
      gsd_scan_end();
      std::fclose(in);
    }
  };
  // The reset comes only after the file opened, so errors and working state from an earlier load
  // never mix with this one.
  init();
  scan_session session(in);
  try {
    // The parser is handed this record and drives every setter of this file.
    yygsd_parse(this);
  } catch (const gsd_scanner_failure& failure) {
    // A scanner failure or exhausted memory ends the parse early but still counts as a finished
    // load: the message carries the scanner's current line, and whatever was read so far stays in
    // the record.
    report_error(yygsd_lineno, failure.what());
  } catch (const std::bad_alloc&) {
    report_error(yygsd_lineno, "memory exhausted");
  }
  // True means only that the file was opened; parse problems show up in errors.
  return true;
}

void gsd_device::add_error(const char* message) { errors.emplace_back(message); }

void gsd_device::report_error(std::int32_t line, const char* text) {
  char message[1000];
  std::snprintf(message, sizeof message, "ERROR in line %d : %s", line, text);
  add_error(message);
}

// Each definer turns a member name m into set_m, or set_module_m for a member of current_module,
// converting with the matching parser; the keyword lists below apply them to every name they
// carry, matching the declarations generated the same way in the header.
#define GSD_DEFINE_UNSIGNED(m) \
  void gsd_device::set_##m(std::string text) { m = gsd_parse_unsigned(std::move(text)); }
// Octet members go through octet_of and keep only the low byte.
#define GSD_DEFINE_OCTET(m) \
  void gsd_device::set_##m(std::string text) { m = octet_of(std::move(text)); }
#define GSD_DEFINE_BOOL(m) \
  void gsd_device::set_##m(std::string text) { gsd_parse_bool(std::move(text), m); }
#define GSD_DEFINE_STRING(m) \
  void gsd_device::set_##m(std::string text) { gsd_parse_string(std::move(text), m); }
#define GSD_DEFINE_MODULE_UNSIGNED(m) \
  void gsd_device::set_module_##m(std::string text) { current_module.m = gsd_parse_unsigned(std::move(text)); }
#define GSD_DEFINE_MODULE_BOOL(m) \
  void gsd_device::set_module_##m(std::string text) { gsd_parse_bool(std::move(text), current_module.m); }
GSD_DEVICE_UNSIGNED(GSD_DEFINE_UNSIGNED)
GSD_DEVICE_OCTET(GSD_DEFINE_OCTET)
GSD_DEVICE_BOOL(GSD_DEFINE_BOOL)
GSD_DEVICE_STRING(GSD_DEFINE_STRING)
GSD_MODULE_UNSIGNED(GSD_DEFINE_MODULE_UNSIGNED)
GSD_MODULE_BOOL(GSD_DEFINE_MODULE_BOOL)

void gsd_device::set_jokerblock_type(std::string text) { jokerblock.jokerblock_type = gsd_parse_unsigned(std::move(text)); }
void gsd_device::set_reserved_unsigned(std::string text) { reserved_unsigned = gsd_parse_unsigned(std::move(text)); }
// The signed path accepts a minus sign in decimal, and a hexadecimal text above 0x7FFFFFFF comes
// back negative, 0xFFFFFFFF as -1.
void gsd_device::set_reserved_signed(std::string text) { reserved_signed = gsd_parse_signed(std::move(text)); }

// All data-area fields write into current_module.current_data_area, the area still being read.
void gsd_device::set_area_name(std::string text) { gsd_parse_string(std::move(text), current_module.current_data_area.area_name); }
void gsd_device::set_related_cfg_identifier(std::string text) {
  current_module.current_data_area.related_cfg_identifier = gsd_parse_unsigned(std::move(text));
}
// A truth value: any non-zero decimal text sets it.
void gsd_device::set_io_direction(std::string text) { gsd_parse_bool(std::move(text), current_module.current_data_area.io_direction); }
void gsd_device::set_length(std::string text) { current_module.current_data_area.length = gsd_parse_unsigned(std::move(text)); }
void gsd_device::set_consistency(std::string text) { current_module.current_data_area.consistency = gsd_parse_unsigned(std::move(text)); }
void gsd_device::set_publisher_allowed(std::string text) {
  gsd_parse_bool(std::move(text), current_module.current_data_area.publisher_allowed);
}
void gsd_device::set_dp_master_allowed(std::string text) {
  gsd_parse_bool(std::move(text), current_module.current_data_area.dp_master_allowed);
}
// Data-type numbers are appended, so their order follows the file.
void gsd_device::add_data_type(std::string n) { current_module.current_data_area.data_type.push_back(gsd_parse_unsigned(std::move(n))); }
// Moves the finished area into the open module's list; it must run before close_module, or the
// area ends up in the stored module's current_data_area instead of its data_areas.
void gsd_device::close_data_area() { current_module.data_areas.push_back(take(current_module.current_data_area)); }

// Octets gather one at a time, each cut to its low byte, until the setter of the owning line takes
// them all.
void gsd_device::push_octet(std::string n) { pending_octets.push_back(octet_of(std::move(n))); }
// Takes every octet gathered since the last take and leaves pending_octets empty.
void gsd_device::set_user_prm_data() { user_prm_data = take(pending_octets); }
void gsd_device::set_ext_user_prm_data_const(std::string offset) {
  put_octets(ext_user_prm_data_const, std::move(offset), pending_octets);
}
void gsd_device::set_x_ext_user_prm_data_const(std::string offset) {
  put_octets(x_ext_user_prm_data_const, std::move(offset), pending_octets);
}
void gsd_device::set_ext_user_prm_data_ref(std::string offset, std::string ref) {
  put_number(ext_user_prm_data_ref, std::move(offset), std::move(ref));
}
void gsd_device::set_x_ext_user_prm_data_ref(std::string offset, std::string ref) {
  put_number(x_ext_user_prm_data_ref, std::move(offset), std::move(ref));
}

void gsd_device::set_value(std::string n, std::string t) { put_text(pending_values, std::move(n), std::move(t)); }
// The x setters share the plain pending maps, so a plain and an x value line with the same number
// overwrite each other.
void gsd_device::set_x_value(std::string n, std::string t) { set_value(std::move(n), std::move(t)); }
void gsd_device::set_value_help(std::string n, std::string t) {
  put_text(pending_value_helps, std::move(n), std::move(t));
}
void gsd_device::set_x_value_help(std::string n, std::string t) { set_value_help(std::move(n), std::move(t)); }

namespace {

// Shared by both area closers: it stamps the bit range and takes the pending value and help texts,
// leaving both pending maps empty for the next area.
gsd_unit_diag_area close_area(gsd_device& device, std::string first, std::string last) {
  gsd_unit_diag_area area;
  area.first_bit = gsd_parse_unsigned(std::move(first));
  area.last_bit = gsd_parse_unsigned(std::move(last));
  area.value = take(device.pending_values);
  area.value_help = take(device.pending_value_helps);
  return area;
}

}  // namespace

void gsd_device::close_unit_diag_area(std::string first, std::string last) {
  unit_diag_areas.push_back(close_area(*this, std::move(first), std::move(last)));
}
// An x area joins the unit-diag type still open, so it must close before close_unit_diag_type.
void gsd_device::close_x_unit_diag_area(std::string first, std::string last) {
  current_unit_diag_type.x_unit_diag_areas.push_back(close_area(*this, std::move(first), std::move(last)));
}

void gsd_device::set_unit_diag_bit(std::string b, std::string t) { put_text(unit_diag_bit, std::move(b), std::move(t)); }
void gsd_device::set_unit_diag_not_bit(std::string b, std::string t) {
  put_text(unit_diag_not_bit, std::move(b), std::move(t));
}
void gsd_device::set_unit_diag_bit_help(std::string b, std::string t) {
  put_text(unit_diag_bit_help, std::move(b), std::move(t));
}
void gsd_device::set_unit_diag_not_bit_help(std::string b, std::string t) {
  put_text(unit_diag_not_bit_help, std::move(b), std::move(t));
}
// x bit texts go into the type still being read, not into the device-wide maps above.
void gsd_device::set_x_unit_diag_bit(std::string b, std::string t) {
  put_text(current_unit_diag_type.x_unit_diag_bit, std::move(b), std::move(t));
}
void gsd_device::set_x_unit_diag_not_bit(std::string b, std::string t) {
  put_text(current_unit_diag_type.x_unit_diag_not_bit, std::move(b), std::move(t));
}
void gsd_device::set_x_unit_diag_bit_help(std::string b, std::string t) {
  put_text(current_unit_diag_type.x_unit_diag_bit_help, std::move(b), std::move(t));
}
void gsd_device::set_x_unit_diag_not_bit_help(std::string b, std::string t) {
  put_text(current_unit_diag_type.x_unit_diag_not_bit_help, std::move(b), std::move(t));
}
// The type number comes from the closing line; the filled type is then moved out so the next type
// starts empty.
void gsd_device::close_unit_diag_type(std::string n) {
  current_unit_diag_type.type_number = gsd_parse_unsigned(std::move(n));
  unit_diag_types.push_back(take(current_unit_diag_type));
}
void gsd_device::set_unit_diag_area_value(std::string n, std::string t) {
  put_text(current_unit_diag_area.value, std::move(n), std::move(t));
}
// This second area path uses current_unit_diag_area, filled by set_unit_diag_area_value, in place
// of the pending maps; it carries no help texts and appends to the same unit_diag_areas list.
void gsd_device::close_current_unit_diag_area(std::string first, std::string last) {
  current_unit_diag_area.first_bit = gsd_parse_unsigned(std::move(first));
  current_unit_diag_area.last_bit = gsd_parse_unsigned(std::move(last));
  unit_diag_areas.push_back(take(current_unit_diag_area));
}

void gsd_device::set_text(std::string v, std::string t) { put_text(current_prm_text.text, std::move(v), std::move(t)); }
// The number is stored both inside the text list and as its key; a second block with the same
// number replaces the first.
void gsd_device::close_prm_text(std::string n) {
  std::uint32_t number = gsd_parse_unsigned(std::move(n));
  current_prm_text.reference_number = number;
  prm_texts[number] = take(current_prm_text);
}
// The error type stays in force for every later channel-diagnostic line, device or module, until
// the next set_error_type or init.
void gsd_device::set_error_type(std::string n) { current_error_type = gsd_parse_unsigned(std::move(n)); }
// Stored unquoted under the error type last given to set_error_type.
void gsd_device::set_channel_diag(std::string, std::string t) { channel_diag[current_error_type] = text_of(std::move(t)); }
void gsd_device::set_channel_diag_help(std::string, std::string t) { channel_diag[current_error_type] = text_of(std::move(t)); }

void gsd_device::set_slave_family(std::string f) { slave_family = gsd_parse_unsigned(std::move(f)); }
// The overloads chain: set_slave_family_4 calls _3, which calls _2, so the family number is set
// first and the sub-family texts follow in file order, stored as scanned with their quotes.
void gsd_device::set_slave_family_2(std::string f, std::string s1) {
  set_slave_family(std::move(f));
  slave_sub_family.push_back(std::move(s1));
}
void gsd_device::set_slave_family_3(std::string f, std::string s1, std::string s2) {
  set_slave_family_2(std::move(f), std::move(s1));
  slave_sub_family.push_back(std::move(s2));
}
void gsd_device::set_slave_family_4(std::string f, std::string s1, std::string s2, std::string s3) {
  set_slave_family_3(std::move(f), std::move(s1), std::move(s2));
  slave_sub_family.push_back(std::move(s3));
}

// Slot and location numbers are cut to one byte each and appended in file order.
void gsd_device::add_jokerblock_slot(std::string n) { jokerblock.jokerblock_slot.push_back(octet_of(std::move(n))); }
void gsd_device::add_jokerblock_location(std::string n) { jokerblock.jokerblock_location.push_back(octet_of(std::move(n))); }
void gsd_device::close_jokerblock() {}

// The range stays in current_slot until close_slot stores it with the rest.
void gsd_device::set_slot_range(std::string first, std::string last) {
  current_slot.range_first = gsd_parse_unsigned(std::move(first));
  current_slot.range_last = gsd_parse_unsigned(std::move(last));
}
void gsd_device::add_slot_module_ref(std::string m) { current_slot.module_refs.push_back(gsd_parse_unsigned(std::move(m))); }
// Number, unquoted name and default module come from the closing line; the slot, range and module
// references included, is then moved into slots and current_slot is emptied.
void gsd_device::close_slot(std::string n, std::string name, std::string default_module) {
  current_slot.number = gsd_parse_unsigned(std::move(n));
  gsd_parse_string(std::move(name), current_slot.name);
  current_slot.default_module = gsd_parse_unsigned(std::move(default_module));
  slots.push_back(take(current_slot));
}

void gsd_device::set_physical_interface(std::string n) { physical_interface = gsd_parse_unsigned(std::move(n)); }
// One pair only: a later line replaces both values.
void gsd_device::set_subsys_dir_index(std::string type, std::string index) {
  subsys_type = gsd_parse_unsigned(std::move(type));
  subsys_dir_index = gsd_parse_unsigned(std::move(index));
}
void gsd_device::add_tbase_dp(std::string n) { tbase_dp.push_back(gsd_parse_unsigned(std::move(n))); }
void gsd_device::add_tbase_io(std::string n) { tbase_io.push_back(gsd_parse_unsigned(std::move(n))); }

void gsd_device::set_module_name(std::string name) { gsd_parse_string(std::move(name), current_module.name); }
// The configuration is the octet string gathered just before, taken out of pending_octets.
void gsd_device::set_module_config() { current_module.config = take(pending_octets); }
void gsd_device::set_module_reference(std::string n) { current_module.module_reference = gsd_parse_unsigned(std::move(n)); }
void gsd_device::set_module_info_text(std::string t) { current_module.info_text = std::move(t); }
// Module channel texts are keyed by the device-wide current_error_type.
void gsd_device::set_module_channel_diag(std::string, std::string t) { current_module.channel_diag[current_error_type] = text_of(std::move(t)); }
void gsd_device::set_module_channel_diag_help(std::string, std::string t) {
  current_module.channel_diag[current_error_type] = text_of(std::move(t));
}
void gsd_device::set_module_ext_user_prm_data_const(std::string offset) {
  put_octets(current_module.ext_user_prm_data_const, std::move(offset), pending_octets);
}
void gsd_device::set_module_x_ext_user_prm_data_const(std::string offset) {
  put_octets(current_module.x_ext_user_prm_data_const, std::move(offset), pending_octets);
}
void gsd_device::set_module_f_ext_user_prm_data_const(std::string offset) {
  put_octets(current_module.f_ext_user_prm_data_const, std::move(offset), pending_octets);
}
void gsd_device::set_module_ext_user_prm_data_ref(std::string offset, std::string ref) {
  put_number(current_module.ext_user_prm_data_ref, std::move(offset), std::move(ref));
}
void gsd_device::set_module_x_ext_user_prm_data_ref(std::string offset, std::string ref) {
  put_number(current_module.x_ext_user_prm_data_ref, std::move(offset), std::move(ref));
}
void gsd_device::set_module_f_ext_user_prm_data_ref(std::string offset, std::string ref) {
  put_number(current_module.f_ext_user_prm_data_ref, std::move(offset), std::move(ref));
}
// Maps subsystem type to directory index, so a module holds one index per type; a repeated type
// replaces its index.
void gsd_device::set_module_subsys_module_dir_index(std::string type, std::string index) {
  put_number(current_module.subsys_module_dir_index, std::move(type), std::move(index));
}
// Moves the whole module, data areas included, into modules and resets current_module for the next
// one.
void gsd_device::close_module() { modules.push_back(take(current_module)); }
