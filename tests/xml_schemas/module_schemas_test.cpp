/*
 * Validates saved module files against each module type's schema. Every case reads a file from
 * accepted/, optionally substitutes text in it, and passes it to one shared validator. Numbered
 * child paths are renamed first unless the case turns renaming off. Accepted cases must validate
 * with no messages. Rejected cases must produce a message containing an expected fragment. Further
 * tests check each schema on its own, that a wrong root element stops the check with one message,
 * and that each schema problem is reported as a location line followed by the library's text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "xml_schemas/schema_check.h"

namespace {

using schema_check::read_file;
using schema_check::repeated_paths_of;
using schema_check::schema_path_of;

// One module file checked against one schema. The file is one of the saved forms under
// accepted/, optionally with every occurrence of `find` replaced.
struct schema_case {
    // Used as the failure text and, through case_name, as the gtest test name.
    const char* label;
    // Passed to both schema_path_of and repeated_paths_of.
    const char* schema;  // module type
    const char* file;    // under accepted/
    // An empty find leaves the file unchanged.
    const char* find = "";
    const char* replace = "";
    // When false, check passes an empty path list, so children such as host1 reach the validator
    // under their own names; one rejected case expects "no declaration found for element 'host1'"
    // from exactly this.
    bool rename = true;  // rename numbered children as the program does before validating
};

// Reads the fixture and replaces every occurrence of find. A find that is missing from the file
// counts as a test failure, but the unchanged text is still returned so the check runs anyway.
std::string case_text(const schema_case& c)
{
    std::string text = read_file(schema_check::source_dir() + "/tests/xml_schemas/accepted/" + c.file);
    // Tests only the first character: an empty find means no substitution.
    if (*c.find == '\0')
        return text;
    const std::string find = c.find, replace = c.replace;
    if (text.find(find) == std::string::npos)
        ADD_FAILURE() << c.label << ": \"" << find << "\" not in " << c.file;
    // The search resumes after the inserted text, so a replacement that contains find is not
    // matched again. Trace: "<host3" becomes "<!-- spare -->\r\n        <host3", and the next
    // search starts beyond that new "<host3", so the loop ends. An empty replacement advances by
    // zero, so an occurrence that follows right after is still found.
    for (auto at = text.find(find); at != std::string::npos; at = text.find(find, at + replace.size()))
        text.replace(at, find.size(), replace);
    return text;
}

const schema_check::validator& xml()
{
    // A function-local static: built once, on first use, and shared by every test in the binary.
    static const schema_check::validator validator;
    return validator;
}

schema_check::result check(const schema_case& c)
{
    // c.file also goes to the validator as the name used in its messages; MessagesComeInPairs
    // expects it in the location line.
    return xml().check_text(schema_path_of(c.schema), case_text(c), c.rename ? repeated_paths_of(c.schema) : "",
                                c.file);
}

std::string joined(const std::vector<std::string>& messages)
{
    // Every message gets a trailing newline, so an empty list joins to "", which is what
    // HoldUnderFullConstraintChecking compares against.
    std::string all;
    for (const auto& m : messages)
        all += m + "\n";
    return all;
}

// Everything the program writes: built-in templates as parsed, new modules as saved (with the
// attributes that binding adds), files after the Add commands, tags added, imported and bound,
// sparse files before and after their defaults were filled in.
const schema_case accepted_cases[] = {
    {"104 master template", "iec_104_m", "iec_104_m.template.xml"},
    {"104 master new module saved", "iec_104_m", "iec_104_m.new_module.xml"},
    {"104 master after Add host three times", "iec_104_m", "iec_104_m.add_hosts.xml"},
    {"104 master tags new, imported, diagnostic state tag", "iec_104_m", "iec_104_m.tags.xml"},
    {"104 master sparse file", "iec_104_m", "iec_104_m.sparse.xml"},
    {"104 master sparse file after defaults, log appended last", "iec_104_m", "iec_104_m.sparse_loaded.xml"},
    {"104 master after every host was deleted", "iec_104_m", "iec_104_m.all_hosts_deleted.xml"},
    {"104 master comment among hosts", "iec_104_m", "iec_104_m.add_hosts.xml", "<host3", "<!-- spare -->\r\n        <host3"},
    {"104 master host renamed through host id", "iec_104_m", "iec_104_m.new_module.xml", "host1", "substation"},
    {"101 master template", "iec_101_m", "iec_101_m.template.xml"},
    {"101 master new module saved", "iec_101_m", "iec_101_m.new_module.xml"},
    {"101 master after Add port and Add link", "iec_101_m", "iec_101_m.add_ports_links.xml"},
    {"101 master tags and diagnostic counters", "iec_101_m", "iec_101_m.tags.xml"},
    {"101 master sparse file", "iec_101_m", "iec_101_m.sparse.xml"},
    {"101 master sparse file after defaults, serial settings empty", "iec_101_m", "iec_101_m.sparse_loaded.xml"},
    {"104 slave template", "iec_104_s", "iec_104_s.template.xml"},
    {"104 slave new module saved, parameters appended", "iec_104_s", "iec_104_s.new_module.xml"},
    {"104 slave tags added, imported, state tag list", "iec_104_s", "iec_104_s.tags.xml"},
    {"104 slave sparse file", "iec_104_s", "iec_104_s.sparse.xml"},
    {"104 slave sparse file after defaults, options created last", "iec_104_s", "iec_104_s.sparse_loaded.xml"},
    {"101 slave template", "iec_101_s", "iec_101_s.template.xml"},
    {"101 slave new module saved", "iec_101_s", "iec_101_s.new_module.xml"},
    {"101 slave after Add port three times", "iec_101_s", "iec_101_s.add_ports.xml"},
    {"101 slave tags and diagnostic port addresses", "iec_101_s", "iec_101_s.tags.xml"},
    {"101 slave sparse file", "iec_101_s", "iec_101_s.sparse.xml"},
    {"101 slave sparse file after defaults", "iec_101_s", "iec_101_s.sparse_loaded.xml"},
    {"Modbus TCP master template", "modbus_tcp_m", "modbus_tcp_m.template.xml"},
    {"Modbus TCP master new module saved", "modbus_tcp_m", "modbus_tcp_m.new_module.xml"},
    {"Modbus TCP master hosts added with empty settings, tags added", "modbus_tcp_m", "modbus_tcp_m.edits.xml"},
    {"Modbus TCP master sparse file", "modbus_tcp_m", "modbus_tcp_m.sparse.xml"},
    {"Modbus TCP master sparse file after defaults, host all empty", "modbus_tcp_m", "modbus_tcp_m.sparse_loaded.xml"},
    {"Modbus TCP master host renamed through Host id", "modbus_tcp_m", "modbus_tcp_m.new_module.xml", "host1", "plc"},
    {"Modbus TCP master diagnostic state tag", "modbus_tcp_m", "modbus_tcp_m.new_module.xml", "state_tag=\"0\"", "state_tag=\"150\""},
    {"Modbus TCP master every data type", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "type=\"int16\" write=\"0\" />\r\n            </data>\r\n        </host2>",
     "type=\"string\" write=\"1\" />\r\n<tag addr=\"900\" modbus_location=\"1\" func=\"discrete_inputs\" type=\"uint64\" />\r\n            </data>\r\n        </host2>"},
    {"Modbus RTU master template", "modbus_rtu_m", "modbus_rtu_m.template.xml"},
    {"Modbus RTU master new module saved", "modbus_rtu_m", "modbus_rtu_m.new_module.xml"},
    {"Modbus RTU master port and device added, tags added", "modbus_rtu_m", "modbus_rtu_m.edits.xml"},
    {"Modbus RTU master sparse file", "modbus_rtu_m", "modbus_rtu_m.sparse.xml"},
    {"Modbus RTU master sparse file after defaults, serial settings empty", "modbus_rtu_m", "modbus_rtu_m.sparse_loaded.xml"},
    {"Modbus RTU master RTU over TCP", "modbus_rtu_m", "modbus_rtu_m.new_module.xml", "type=\"serial\" idle_timeout=\"1000\" ip_address=\"\"", "type=\"tcp\" idle_timeout=\"1000\" ip_address=\"10.0.0.7\""},
    {"Modbus TCP slave template", "modbus_tcp_s", "modbus_tcp_s.template.xml"},
    {"Modbus TCP slave new module saved", "modbus_tcp_s", "modbus_tcp_s.new_module.xml"},
    {"Modbus TCP slave tags added", "modbus_tcp_s", "modbus_tcp_s.edits.xml"},
    {"Modbus TCP slave sparse file", "modbus_tcp_s", "modbus_tcp_s.sparse.xml"},
    {"Modbus TCP slave sparse file after defaults, options created last", "modbus_tcp_s", "modbus_tcp_s.sparse_loaded.xml"},
    {"Modbus TCP slave after reload, parameters appended", "modbus_tcp_s", "modbus_tcp_s.new_module.xml", "    <data />", "    <data />\r\n    <parameters max_queue_size=\"10000\" />"},
    {"Modbus TCP slave state tag list", "modbus_tcp_s", "modbus_tcp_s.new_module.xml", "state_tag=\"\"", "state_tag=\"192.0.2.1=201, 192.0.2.2:502 = 202\""},
    {"Modbus RTU slave template", "modbus_rtu_s", "modbus_rtu_s.template.xml"},
    {"Modbus RTU slave new module saved", "modbus_rtu_s", "modbus_rtu_s.new_module.xml"},
    {"Modbus RTU slave port added, tags added", "modbus_rtu_s", "modbus_rtu_s.edits.xml"},
    {"Modbus RTU slave sparse file", "modbus_rtu_s", "modbus_rtu_s.sparse.xml"},
    {"Modbus RTU slave sparse file after defaults", "modbus_rtu_s", "modbus_rtu_s.sparse_loaded.xml"},
    {"Modbus RTU slave after reload, parameters appended", "modbus_rtu_s", "modbus_rtu_s.new_module.xml", "    <data />", "    <data />\r\n    <parameters max_queue_size=\"10000\" />"},
    {"PROFIBUS master template", "profibus_m", "profibus_m.template.xml"},
    {"PROFIBUS master new module saved, source address added", "profibus_m", "profibus_m.new_module.xml"},
    {"PROFIBUS master port and device added, tags added", "profibus_m", "profibus_m.edits.xml"},
    {"PROFIBUS master sparse file", "profibus_m", "profibus_m.sparse.xml"},
    {"PROFIBUS master sparse file after defaults, serial settings empty", "profibus_m", "profibus_m.sparse_loaded.xml"},
    {"PROFIBUS master device renamed through Device id", "profibus_m", "profibus_m.new_module.xml", "dev1", "meter"},
    {"PROFIBUS master offsets as the grid accepts them", "profibus_m", "profibus_m.edits.xml", "input_offset=\"8\" input_bit_index=\"\"", "input_offset=\" 12 bytes\" input_bit_index=\"7\""},
    {"PROFIBUS master date and time types", "profibus_m", "profibus_m.edits.xml", "input_type=\"float\" output_offset=\"0\"", "input_type=\"date\" output_offset=\"any text\""},
    {"Split producer template", "split_m", "split_m.template.xml"},
    {"Split producer new module saved", "split_m", "split_m.new_module.xml"},
    {"Split producer hosts and tags added, markup in a name", "split_m", "split_m.edits.xml"},
    {"Split producer sparse file", "split_m", "split_m.sparse.xml"},
    {"Split producer sparse file after defaults", "split_m", "split_m.sparse_loaded.xml"},
    {"Split producer without checksums", "split_m", "split_m.new_module.xml", "checksum=\"1\"", "checksum=\"0\""},
    {"OPC UA client template", "ua_m", "ua_m.template.xml"},
    {"OPC UA client new module saved", "ua_m", "ua_m.new_module.xml"},
    {"OPC UA client server and tags added", "ua_m", "ua_m.edits.xml"},
    {"OPC UA client sparse file", "ua_m", "ua_m.sparse.xml"},
    {"OPC UA client sparse file after defaults, root settings empty", "ua_m", "ua_m.sparse_loaded.xml"},
    {"OPC UA client signed and encrypted", "ua_m", "ua_m.new_module.xml", "SecurityPolicy=\"None\" SecurityMode=\"None\"", "SecurityPolicy=\"Basic256Sha256\" SecurityMode=\"SignAndEncrypt\""},
    {"OPC UA server template", "ua_s", "ua_s.template.xml"},
    {"OPC UA server new module saved, rotation size added", "ua_s", "ua_s.new_module.xml"},
    {"OPC UA server tags added and imported", "ua_s", "ua_s.edits.xml"},
    {"OPC UA server sparse file", "ua_s", "ua_s.sparse.xml"},
    {"OPC UA server sparse file after defaults, options created last", "ua_s", "ua_s.sparse_loaded.xml"},
    {"OPC UA server after reload, parameters appended", "ua_s", "ua_s.new_module.xml", "    <data />", "    <data />\r\n    <parameters max_queue_size=\"10000\" />"},
};

// Each schema still refuses what is really wrong; `expect` is part of the library's text.
struct rejected_case {
    // Also the source of the gtest test name, through case_name.
    const char* label;
    const char* schema;
    const char* file;
    const char* find;
    const char* replace;
    // Searched for as a substring of all messages joined together, not as a whole message.
    const char* expect;
    // Defaults to renaming. Only the wrong-root rows turn it off, so their files reach the
    // validator unrenamed.
    bool rename = true;
    // Lets check and case_text take a rejected case. The fields are passed in schema_case's
    // declared order, so rename lands in the last member.
    operator schema_case() const { return {label, schema, file, find, replace, rename}; }
};

// A row whose find is an attribute with its leading space and whose replace is empty deletes that
// attribute. For example, " addr=\"101\"" removed gives "missing required attribute 'addr'". Rows
// with an empty find use the named file unchanged.
const rejected_case rejected_cases[] = {
    {"104 master: root of another type", "iec_104_m", "iec_104_s.template.xml", "", "", "no declaration found for element 'iec_104_s'", false},
    {"104 master: numbered hosts without renaming", "iec_104_m", "iec_104_m.template.xml", "", "", "no declaration found for element 'host1'", false},
    {"104 master: unknown element in a host", "iec_104_m", "iec_104_m.template.xml", "<data />", "<data /><extra />", "'extra'"},
    {"104 master: unknown element under the root", "iec_104_m", "iec_104_m.template.xml", "</iec_104_m>", "<bogus /></iec_104_m>", "'bogus'"},
    {"104 master: second log element", "iec_104_m", "iec_104_m.template.xml", "<hosts>", "<log /><hosts>", "element 'log' is not allowed"},
    {"104 master: unknown host attribute", "iec_104_m", "iec_104_m.template.xml", "T0=", "T9=\"1\" T0=", "attribute 'T9'"},
    {"104 master: port not a number", "iec_104_m", "iec_104_m.template.xml", "port=\"2404\"", "port=\"24o4\"", "'24o4'"},
    {"104 master: T1 empty", "iec_104_m", "iec_104_m.template.xml", "T1=\"2\"", "T1=\"\"", "value ''"},
    {"104 master: IP address out of range", "iec_104_m", "iec_104_m.template.xml", "192.168.1.100", "192.168.1.300", "'192.168.1.300'"},
    {"104 master: cot_length 3", "iec_104_m", "iec_104_m.template.xml", "cot_length=\"2\"", "cot_length=\"3\"", "value '3'"},
    {"104 master: state tag among the status addresses", "iec_104_m", "iec_104_m.tags.xml", "state_tag=\"150\"", "state_tag=\"50\"", "value '50'"},
    {"104 master: log level unknown", "iec_104_m", "iec_104_m.template.xml", "level=\"info\"", "level=\"verbose\"", "'verbose'"},
    {"104 master: input_addr not a number", "iec_104_m", "iec_104_m.tags.xml", "input_addr=\"1\"", "input_addr=\"1x\"", "'1x'"},
    {"104 master: input_addr a fraction", "iec_104_m", "iec_104_m.tags.xml", "input_addr=\"1\"", "input_addr=\"1.5\"", "'1.5'"},
    {"104 master: tag without input_comn_addr", "iec_104_m", "iec_104_m.tags.xml", " input_comn_addr=\"1\"", "", "missing required attribute 'input_comn_addr'"},
    {"104 master: tag address 0", "iec_104_m", "iec_104_m.tags.xml", "addr=\"101\"", "addr=\"0\"", "value '0'"},
    {"104 master: tag without address", "iec_104_m", "iec_104_m.tags.xml", " addr=\"101\"", "", "missing required attribute 'addr'"},
    {"104 master: text inside data", "iec_104_m", "iec_104_m.template.xml", "<data />", "<data>x</data>", "no character data"},
    {"101 master: root of another type", "iec_101_m", "iec_101_s.template.xml", "", "", "element 'iec_101_s'", false},
    {"101 master: unknown element in a port", "iec_101_m", "iec_101_m.template.xml", "<links>", "<devices /><links>", "'devices'"},
    {"101 master: link_address not a number", "iec_101_m", "iec_101_m.template.xml", "link_address=\"1\"", "link_address=\"one\"", "'one'"},
    {"101 master: baud rate not a number", "iec_101_m", "iec_101_m.template.xml", "baud_rate=\"115200\"", "baud_rate=\"fast\"", "'fast'"},
    {"101 master: parity unknown", "iec_101_m", "iec_101_m.template.xml", "parity=\"even\"", "parity=\"mark\"", "'mark'"},
    {"101 master: io_address_length 4", "iec_101_m", "iec_101_m.template.xml", "io_address_length=\"2\"", "io_address_length=\"4\"", "value '4'"},
    {"101 master: byte counter among the status addresses", "iec_101_m", "iec_101_m.tags.xml", "bytes_sent_tag_addr=\"120\"", "bytes_sent_tag_addr=\"50\"", "value '50'"},
    {"101 master: tag input_addr empty", "iec_101_m", "iec_101_m.tags.xml", "input_addr=\"33\"", "input_addr=\"\"", "value ''"},
    {"104 slave: root of another type", "iec_104_s", "iec_104_m.template.xml", "", "", "element 'iec_104_m'", false},
    {"104 slave: unknown element under the root", "iec_104_s", "iec_104_s.template.xml", "<data />", "<data /><hosts />", "'hosts'"},
    {"104 slave: second options element", "iec_104_s", "iec_104_s.template.xml", "<data />", "<data /><options />", "element 'options' is not allowed"},
    {"104 slave: port empty", "iec_104_s", "iec_104_s.template.xml", "port=\"2404\"", "port=\"\"", "value ''"},
    {"104 slave: K negative", "iec_104_s", "iec_104_s.template.xml", "K=\"8\"", "K=\"-1\"", "value '-1'"},
    {"104 slave: time_sync unknown", "iec_104_s", "iec_104_s.template.xml", "time_sync=\"\"", "time_sync=\"sometimes\"", "'sometimes'"},
    {"104 slave: command_cot unknown", "iec_104_s", "iec_104_s.template.xml", "command_cot=\"TERM\"", "command_cot=\"ACK\"", "'ACK'"},
    {"104 slave: max_queue_size of parameters not a number", "iec_104_s", "iec_104_s.new_module.xml", "max_queue_size=\"10000\"", "max_queue_size=\"lots\"", "'lots'"},
    {"104 slave: out_addr not a number", "iec_104_s", "iec_104_s.tags.xml", "out_addr=\"8\"", "out_addr=\"x\"", "'x'"},
    {"104 slave: type unknown", "iec_104_s", "iec_104_s.tags.xml", "type=\"M_SP_NA_1\"", "type=\"M_XX_NA_1\"", "'M_XX_NA_1'"},
    {"104 slave: tag without type", "iec_104_s", "iec_104_s.tags.xml", " type=\"M_SP_NA_1\"", "", "missing required attribute 'type'"},
    {"104 slave: master tag attribute on a slave tag", "iec_104_s", "iec_104_s.tags.xml", "out_addr=\"8\"", "out_addr=\"8\" input_addr=\"8\"", "attribute 'input_addr'"},
    {"101 slave: root of another type", "iec_101_s", "iec_101_m.template.xml", "", "", "element 'iec_101_m'", false},
    {"101 slave: element inside a port", "iec_101_s", "iec_101_s.template.xml", "address_check=\"1\" />", "address_check=\"1\"><links /></port1>", "'links'"},
    {"101 slave: e5 2", "iec_101_s", "iec_101_s.template.xml", "e5=\"0\"", "e5=\"2\"", "value '2'"},
    {"101 slave: time_sync empty", "iec_101_s", "iec_101_s.new_module.xml", "time_sync=\"pass\"", "time_sync=\"\"", "value ''"},
    {"101 slave: read_timeout with a unit", "iec_101_s", "iec_101_s.template.xml", "read_timeout=\"5000\"", "read_timeout=\"5 s\"", "'5 s'"},
    {"101 slave: stop bits unknown", "iec_101_s", "iec_101_s.template.xml", "stop_bits=\"one\"", "stop_bits=\"1\"", "value '1'"},
    {"101 slave: out_addr a fraction", "iec_101_s", "iec_101_s.tags.xml", "out_addr=\"8\"", "out_addr=\"1.5\"", "'1.5'"},
    {"Modbus TCP master: root of another type", "modbus_tcp_m", "modbus_tcp_s.template.xml", "", "", "element 'modbus_tcp_s'", false},
    {"Modbus TCP master: unknown element in a host", "modbus_tcp_m", "modbus_tcp_m.template.xml", "<data />", "<data /><devices />", "'devices'"},
    {"Modbus TCP master: unknown host attribute", "modbus_tcp_m", "modbus_tcp_m.template.xml", "unit_id=", "unit=\"1\" unit_id=", "attribute 'unit'"},
    {"Modbus TCP master: port not a number", "modbus_tcp_m", "modbus_tcp_m.template.xml", "port=\"502\"", "port=\"5o2\"", "'5o2'"},
    {"Modbus TCP master: IP address out of range", "modbus_tcp_m", "modbus_tcp_m.template.xml", "192.168.1.100", "192.168.1.300", "'192.168.1.300'"},
    {"Modbus TCP master: serialize mode unknown", "modbus_tcp_m", "modbus_tcp_m.template.xml", "serialize_mode=\"common\"", "serialize_mode=\"middle\"", "'middle'"},
    {"Modbus TCP master: state tag among the status addresses", "modbus_tcp_m", "modbus_tcp_m.template.xml", "state_tag=\"0\"", "state_tag=\"50\"", "'50'"},
    {"Modbus TCP master: location with two colons", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "modbus_location=\"12:\"", "modbus_location=\"1:2:3\"", "'1:2:3'"},
    {"Modbus TCP master: location with a letter", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "modbus_location=\"1\"", "modbus_location=\"12a\"", "'12a'"},
    {"Modbus TCP master: func unknown", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "func=\"holding_registers\"", "func=\"registers\"", "'registers'"},
    {"Modbus TCP master: type unknown", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "type=\"int16\"", "type=\"int128\"", "'int128'"},
    {"Modbus TCP master: write 2", "modbus_tcp_m", "modbus_tcp_m.edits.xml", "write=\"0\"", "write=\"2\"", "'2'"},
    {"Modbus TCP master: tag without func", "modbus_tcp_m", "modbus_tcp_m.edits.xml", " func=\"holding_registers\"", "", "missing required attribute 'func'"},
    {"Modbus TCP master: tag without modbus_location", "modbus_tcp_m", "modbus_tcp_m.edits.xml", " modbus_location=\"1\"", "", "missing required attribute 'modbus_location'"},
    {"Modbus RTU master: root of another type", "modbus_rtu_m", "modbus_rtu_s.template.xml", "", "", "element 'modbus_rtu_s'", false},
    {"Modbus RTU master: links in a port", "modbus_rtu_m", "modbus_rtu_m.template.xml", "<devices>", "<links /><devices>", "'links'"},
    {"Modbus RTU master: device address not a number", "modbus_rtu_m", "modbus_rtu_m.template.xml", "address=\"1\"", "address=\"x1\"", "'x1'"},
    {"Modbus RTU master: device address empty", "modbus_rtu_m", "modbus_rtu_m.new_module.xml", "address=\"1\"", "address=\"\"", "value ''"},
    {"Modbus RTU master: func8 2", "modbus_rtu_m", "modbus_rtu_m.template.xml", "func8=\"1\"", "func8=\"2\"", "'2'"},
    {"Modbus RTU master: port type unknown", "modbus_rtu_m", "modbus_rtu_m.new_module.xml", "type=\"serial\"", "type=\"usb\"", "'usb'"},
    {"Modbus RTU master: baud rate not a number", "modbus_rtu_m", "modbus_rtu_m.template.xml", "baud_rate=\"115200\"", "baud_rate=\"fast\"", "'fast'"},
    {"Modbus RTU master: tag address 0", "modbus_rtu_m", "modbus_rtu_m.edits.xml", "addr=\"101\"", "addr=\"0\"", "value '0'"},
    {"Modbus TCP slave: root of another type", "modbus_tcp_s", "modbus_tcp_m.template.xml", "", "", "element 'modbus_tcp_m'", false},
    {"Modbus TCP slave: second options element", "modbus_tcp_s", "modbus_tcp_s.template.xml", "<data />", "<data /><options />", "element 'options' is not allowed"},
    {"Modbus TCP slave: port empty", "modbus_tcp_s", "modbus_tcp_s.template.xml", "port=\"502\"", "port=\"\"", "value ''"},
    {"Modbus TCP slave: tag without type", "modbus_tcp_s", "modbus_tcp_s.edits.xml", " type=\"float\"", "", "missing required attribute 'type'"},
    {"Modbus TCP slave: IEC tag attribute", "modbus_tcp_s", "modbus_tcp_s.edits.xml", "modbus_location=\"0\"", "modbus_location=\"0\" out_addr=\"1\"", "attribute 'out_addr'"},
    {"Modbus RTU slave: root of another type", "modbus_rtu_s", "modbus_rtu_m.template.xml", "", "", "element 'modbus_rtu_m'", false},
    {"Modbus RTU slave: element inside a port", "modbus_rtu_s", "modbus_rtu_s.template.xml", "serialize_mode=\"common\" />", "serialize_mode=\"common\"><devices /></port1>", "'devices'"},
    {"Modbus RTU slave: clear_mode 2", "modbus_rtu_s", "modbus_rtu_s.template.xml", "clear_mode=\"1\"", "clear_mode=\"2\"", "'2'"},
    {"Modbus RTU slave: tcp_port not a number", "modbus_rtu_s", "modbus_rtu_s.template.xml", "tcp_port=\"502\"", "tcp_port=\"port\"", "'port'"},
    {"Modbus RTU slave: location malformed", "modbus_rtu_s", "modbus_rtu_s.edits.xml", "modbus_location=\"2\"", "modbus_location=\"2-3\"", "'2-3'"},
    {"PROFIBUS master: root of another type", "profibus_m", "modbus_rtu_m.template.xml", "", "", "element 'modbus_rtu_m'", false},
    {"PROFIBUS master: unknown element in a device", "profibus_m", "profibus_m.template.xml", "<data />", "<data /><links />", "'links'"},
    {"PROFIBUS master: unknown device attribute", "profibus_m", "profibus_m.template.xml", "min_tsdr=", "max_tsdr=\"1\" min_tsdr=", "attribute 'max_tsdr'"},
    {"PROFIBUS master: device address not a number", "profibus_m", "profibus_m.template.xml", "address=\"8\"", "address=\"8a\"", "'8a'"},
    {"PROFIBUS master: tsl not a number", "profibus_m", "profibus_m.template.xml", "tsl=\"600\"", "tsl=\"6OO\"", "'6OO'"},
    {"PROFIBUS master: config not hexadecimal", "profibus_m", "profibus_m.template.xml", "config=\"0x\"", "config=\"0xZZ\"", "'0xZZ'"},
    {"PROFIBUS master: ident number malformed", "profibus_m", "profibus_m.template.xml", "ident_number=\"1\"", "ident_number=\"x1\"", "'x1'"},
    {"PROFIBUS master: input offset without a number", "profibus_m", "profibus_m.edits.xml", "input_offset=\"4\"", "input_offset=\"four\"", "'four'"},
    {"PROFIBUS master: bit index 8", "profibus_m", "profibus_m.sparse.xml", "input_bit_index=\"3\"", "input_bit_index=\"8\"", "'8'"},
    {"PROFIBUS master: data type unknown", "profibus_m", "profibus_m.edits.xml", "input_type=\"float\"", "input_type=\"double\"", "'double'"},
    {"PROFIBUS master: tag without address", "profibus_m", "profibus_m.edits.xml", "addr=\"101\" ", "", "missing required attribute 'addr'"},
    {"Split producer: root of another type", "split_m", "iec_104_m.template.xml", "", "", "element 'iec_104_m'", false},
    {"Split producer: unknown element in a host", "split_m", "split_m.template.xml", "<data />", "<data /><devices />", "'devices'"},
    {"Split producer: port not a number", "split_m", "split_m.template.xml", "port=\"1777\"", "port=\"17x7\"", "'17x7'"},
    {"Split producer: port out of range", "split_m", "split_m.template.xml", "port=\"1777\"", "port=\"70000\"", "'70000'"},
    {"Split producer: checksum 2", "split_m", "split_m.template.xml", "checksum=\"1\"", "checksum=\"2\"", "'2'"},
    {"Split producer: IP address out of range", "split_m", "split_m.template.xml", "192.168.1.110", "192.168.1.310", "'192.168.1.310'"},
    {"Split producer: Modbus tag attribute", "split_m", "split_m.edits.xml", "addr=\"101\"", "addr=\"101\" func=\"coils\"", "attribute 'func'"},
    {"OPC UA client: root of another type", "ua_m", "ua_s.template.xml", "", "", "element 'ua_s'", false},
    {"OPC UA client: log element", "ua_m", "ua_m.template.xml", "<servers>", "<log level=\"info\" /><servers>", "'log'"},
    {"OPC UA client: trace level unknown", "ua_m", "ua_m.template.xml", "trace_level=\"INFO\"", "trace_level=\"VERBOSE\"", "'VERBOSE'"},
    {"OPC UA client: trace size not a number", "ua_m", "ua_m.template.xml", "trace_max_size=\"10000\"", "trace_max_size=\"10k\"", "'10k'"},
    {"OPC UA client: security mode unknown", "ua_m", "ua_m.template.xml", "SecurityMode=\"None\"", "SecurityMode=\"Encrypt\"", "'Encrypt'"},
    {"OPC UA client: check flag 2", "ua_m", "ua_m.template.xml", "disableNonceLengthCheck=\"0\"", "disableNonceLengthCheck=\"2\"", "'2'"},
    {"OPC UA client: write flag yes", "ua_m", "ua_m.edits.xml", "write=\"1\"", "write=\"yes\"", "'yes'"},
    {"OPC UA server: root of another type", "ua_s", "ua_m.template.xml", "", "", "element 'ua_m'", false},
    {"OPC UA server: second options element", "ua_s", "ua_s.template.xml", "<data />", "<data /><options />", "element 'options' is not allowed"},
    {"OPC UA server: no_sampling 2", "ua_s", "ua_s.template.xml", "no_sampling=\"1\"", "no_sampling=\"2\"", "'2'"},
    {"OPC UA server: type unknown", "ua_s", "ua_s.edits.xml", "ua_type=\"Int16\"", "ua_type=\"int16\"", "'int16'"},
    {"OPC UA server: tag without path", "ua_s", "ua_s.edits.xml", " path=\"pump\"", "", "missing required attribute 'path'"},
    {"OPC UA server: tag without ua_type", "ua_s", "ua_s.edits.xml", " ua_type=\"Double\"", "", "missing required attribute 'ua_type'"},
    {"OPC UA server: tag address malformed", "ua_s", "ua_s.edits.xml", "addr=\"102\"", "addr=\"1o2\"", "'1o2'"},
};

// Each fixture only names the parameter type; the cases come from INSTANTIATE_TEST_SUITE_P below.
class accepted_file : public testing::TestWithParam<schema_case> {};
class rejected_file : public testing::TestWithParam<rejected_case> {};

TEST_P(accepted_file, ValidatesWithoutMessages)
{
    // checked must be true, so that an empty message list means validation actually ran and found
    // nothing.
    const auto r = check(GetParam());
    EXPECT_TRUE(r.checked) << GetParam().label;
    EXPECT_TRUE(r.messages.empty()) << GetParam().label << "\n" << joined(r.messages);
}

TEST_P(rejected_file, GivesMessages)
{
    // checked must be true here as well. With renaming off, even the wrong-root rows get the
    // validator's own message and not the early stop that WrongRootBeforeRenamingGivesOneMessage
    // expects.
    const auto r = check(GetParam());
    EXPECT_TRUE(r.checked) << GetParam().label;
    // Substring match, so expect only needs to be a fragment of the library's wording.
    EXPECT_NE(joined(r.messages).find(GetParam().expect), std::string::npos)
        << GetParam().label << "\n" << joined(r.messages);
}

// Turns a label into a gtest name by mapping every character that is not alphanumeric to '_'. For
// example, "104 master: T1 empty" becomes "104_master__T1_empty". Labels must therefore stay
// distinct after this mapping within each array.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (const char* p = info.param.label; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Both suites share the prefix "schemas" and differ by fixture name.
INSTANTIATE_TEST_SUITE_P(schemas, accepted_file, testing::ValuesIn(accepted_cases), case_name<schema_case>);
INSTANTIATE_TEST_SUITE_P(schemas, rejected_file, testing::ValuesIn(rejected_cases), case_name<rejected_case>);

TEST(ModuleSchemas, HoldUnderFullConstraintChecking)
{
    // These are the same twelve module types used in accepted_cases. Each schema's problem list
    // must join to the empty string.
    for (const char* type : {"iec_104_m", "iec_101_m", "iec_104_s", "iec_101_s", "modbus_tcp_m", "modbus_rtu_m",
                             "modbus_tcp_s", "modbus_rtu_s", "profibus_m", "split_m", "ua_m", "ua_s"})
        EXPECT_EQ(joined(xml().schema_problems(schema_path_of(type))), "") << type;
}

// The root is checked before anything is renamed, so a misplaced file of a type with repeated
// children gives exactly this one message.
TEST(ModuleFileCheck, WrongRootBeforeRenamingGivesOneMessage)
{
    // Renaming is on by default here, unlike in the rejected wrong-root rows. A 101 master file
    // checked against the 104 master schema stops before validation: checked is false and there is
    // a single message.
    const auto r = check({"101 master file as 104 master", "iec_104_m", "iec_101_m.template.xml"});
    EXPECT_FALSE(r.checked);
    ASSERT_EQ(r.messages.size(), 1u) << joined(r.messages);
    // This message starts with "Error:" and ends with its own newline, unlike the location lines
    // in the next test, which start with "Error ".
    EXPECT_EQ(r.messages[0], "Error: root element has wrong name\n");
}

// A schema problem is reported as a location line followed by the library's text.
TEST(ModuleFileCheck, MessagesComeInPairs)
{
    // A single bad value, a port of "x", must produce exactly two messages: a location line and
    // the library's text.
    const auto r = check({"bad port", "iec_104_m", "iec_104_m.template.xml", "port=\"2404\"", "port=\"x\""});
    ASSERT_EQ(r.messages.size(), 2u) << joined(r.messages);
    // rfind with start 0 acts as a starts-with test.
    EXPECT_EQ(r.messages[0].rfind("Error ", 0), 0u) << r.messages[0];
    // The location line names the file given as c.file, followed by "line ".
    EXPECT_NE(r.messages[0].find("iec_104_m.template.xml line "), std::string::npos) << r.messages[0];
    EXPECT_NE(r.messages[1].find("'x'"), std::string::npos) << r.messages[1];
}

} // namespace
