/*
 * Two tables, one for producers and one for consumers, tie each module type to its schema, its
 * loader and its template factory. gateway.conf entries find their row by shared-object name
 * ("<type>.so"), and the roots' Add commands find theirs by type name. At startup,
 * start_module_checks gathers one schema validator per entry whose module has a schema and hands
 * them all to one shared file_checks. Each entry receives that object and its own index, and the
 * modules loaded later read their answers from it. open_file_check builds the same kind of check
 * for a single file at open time.
 */
#include "modules/roots/module_factory.h"

#include "model/path_helpers.h"
#include "model/shell_services.h"

#include "modules/calc/calc_m.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_rtu_s.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/modbus/modbus_tcp_s.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"
#include "modules/ua/ua_s.h"

namespace {

// type is both the name the Add commands use and the stem of the shared-object name. The schema's
// second text lists the repeated element paths, separated by spaces. A null load keeps a type out
// of loading, file checks and the is_known tests, though create may still build it.
template <typename Side>
struct family_row {
    const char* type;
    module_schema schema;
    std::shared_ptr<Side> (*load)(const module_conf_entry& entry); // null: not built here
    std::shared_ptr<Side> (*create)();
};

// Builds the concrete class from the entry and returns it as its side's base class.
template <typename Module, typename Side>
std::shared_ptr<Side> load_module(const module_conf_entry& entry)
{
    return std::make_shared<Module>(entry);
}

// In the order the shared-object names are compared.
const family_row<producer_c> producer_families[] = {
    {"iec_101_m", {"iec_101_m.xsd", "iec_101_m.ports.port iec_101_m.ports.port.links.link"},
     load_module<iec_101_m, producer_c>, create_iec_101_m},
    {"iec_104_m", {"iec_104_m.xsd", "iec_104_m.hosts.host"}, load_module<iec_104_m, producer_c>, create_iec_104_m},
    {"modbus_rtu_m", {"modbus_rtu_m.xsd", "modbus_rtu_m.ports.port modbus_rtu_m.ports.port.devices.device"},
     load_module<modbus_rtu_m, producer_c>, create_modbus_rtu_m},
    {"modbus_tcp_m", {"modbus_tcp_m.xsd", "modbus_tcp_m.hosts.host"}, load_module<modbus_tcp_m, producer_c>,
     create_modbus_tcp_m},
    {"split_m", {"split_m.xsd", "split_m.hosts.host"}, load_module<split_m, producer_c>, create_split_m},
    {"ua_m", {"ua_m.xsd", "ua_m.servers.server"}, load_module<ua_m, producer_c>, create_ua_m},
    {"calc_m", {}, load_module<calc_m, producer_c>, create_calc_m},
    {"profibus_m", {"profibus_m.xsd", "profibus_m.ports.port profibus_m.ports.port.devices.device"},
     load_module<profibus_m, producer_c>, create_profibus_m},
};

// Rows with an empty repeated-path text still have a schema file, so their files are checked.
const family_row<consumer_c> consumer_families[] = {
    {"iec_101_s", {"iec_101_s.xsd", "iec_101_s.ports.port"}, load_module<iec_101_s, consumer_c>, create_iec_101_s},
    {"iec_104_s", {"iec_104_s.xsd", ""}, load_module<iec_104_s, consumer_c>, create_iec_104_s},
    {"modbus_rtu_s", {"modbus_rtu_s.xsd", "modbus_rtu_s.ports.port"}, load_module<modbus_rtu_s, consumer_c>,
     create_modbus_rtu_s},
    {"modbus_tcp_s", {"modbus_tcp_s.xsd", ""}, load_module<modbus_tcp_s, consumer_c>, create_modbus_tcp_s},
    {"ua_s", {"ua_s.xsd", ""}, load_module<ua_s, consumer_c>, create_ua_s},
};

// The family a gateway.conf entry names: its shared object compared whole and case-sensitively.
template <typename Side, std::size_t N>
const family_row<Side>* family_of(const family_row<Side> (&families)[N], const module_conf_entry& entry)
{
    // An invalid entry matches no family, whatever its shared-object name.
    if (!entry.valid)
        return nullptr;
    for (const family_row<Side>& family : families)
        if (entry.so_name == std::string(family.type) + ".so")
            return &family;
    return nullptr;
}

template <typename Side, std::size_t N>
std::shared_ptr<Side> load(const family_row<Side> (&families)[N], const module_conf_entry& entry)
{
    const family_row<Side>* family = family_of(families, entry);
    if (!family || !family->load)
        return nullptr;
    // A module that was built but reports it did not load is dropped, so callers see null just as
    // for an unknown type.
    std::shared_ptr<Side> module = family->load(entry);
    return module && module->loaded() ? module : nullptr;
}

// The schema a loaded module of the entry checks its file against; null when it checks none.
template <typename Side, std::size_t N>
const module_schema* checked_schema(const family_row<Side> (&families)[N], const module_conf_entry& entry)
{
    const family_row<Side>* family = family_of(families, entry);
    // Needs a row with a loader and an xsd whose text is not empty.
    return family && family->load && *family->schema.xsd ? &family->schema : nullptr;
}

// The check a loaded module of the entry would make of its file; false when it makes none.
template <typename Side, std::size_t N>
bool file_check_of(const family_row<Side> (&families)[N], const module_conf_entry& entry,
                   std::vector<xml_preproc_c>& validators)
{
    const module_schema* schema = checked_schema(families, entry);
    if (!schema)
        return false;
    // The path the module's own load reads.
    const std::string path = join_path(shell().current_config_dir(), file_name_of(entry.config_file));
    validators.emplace_back(schema->xsd, path, schema->repeated_paths);
    return true;
}

// The family of a type name (the Add commands' and the module classes' own).
template <typename Side, std::size_t N>
const family_row<Side>* family_named(const family_row<Side> (&families)[N], const std::string& type)
{
    // Exact compare; the first row with the name wins.
    for (const family_row<Side>& family : families)
        if (type == family.type)
            return &family;
    return nullptr;
}

template <typename Side, std::size_t N>
std::shared_ptr<Side> create(const family_row<Side> (&families)[N], const std::string& type)
{
    const family_row<Side>* family = family_named(families, type);
    // Null for an unknown type, a row without create, or a create that returns null.
    return family && family->create ? family->create() : nullptr;
}

} // namespace

std::shared_ptr<producer_c> create_producer_module(const module_conf_entry& entry)
{
    return load(producer_families, entry);
}

std::shared_ptr<consumer_c> create_consumer_module(const module_conf_entry& entry)
{
    return load(consumer_families, entry);
}

module_schema family_schema(const std::string& type)
{
    // Producers are searched first, so a type named on both sides would give the producer row.
    if (const family_row<producer_c>* family = family_named(producer_families, type))
        return family->schema;
    if (const family_row<consumer_c>* family = family_named(consumer_families, type))
        return family->schema;
    return {};
}

void start_module_checks(std::vector<module_conf_entry>& producers, std::vector<module_conf_entry>& consumers,
                         unsigned max_threads)
{
    std::vector<xml_preproc_c> validators;
    // checked and validators grow in step, so checked[i] is the entry of validators[i]; producers
    // come first, then consumers.
    std::vector<module_conf_entry*> checked;
    for (module_conf_entry& entry : producers)
        if (file_check_of(producer_families, entry, validators))
            checked.push_back(&entry);
    for (module_conf_entry& entry : consumers)
        if (file_check_of(consumer_families, entry, validators))
            checked.push_back(&entry);
    // When nothing is checked, no file_checks is made and the entries' check fields are left
    // untouched.
    if (checked.empty())
        return;
    // One object runs every validator, with schemas read from the program's xml_schemas directory;
    // the validators are moved into it, so they must be complete before this call.
    auto checks = std::make_shared<file_checks>(std::move(validators), shell().program_dir_path("xml_schemas"),
                                                max_threads);
    for (std::size_t i = 0; i < checked.size(); ++i)
        checked[i]->check = {checks, i};
}

bool open_file_check(const module_conf_entry& entry, const std::string& path, xml_preproc_c& check)
{
    const module_schema* schema = checked_schema(producer_families, entry);
    if (!schema)
        schema = checked_schema(consumer_families, entry);
    if (!schema)
        return false;
    // Unlike start_module_checks, the check is built on the caller's path rather than on the
    // entry's config-file path.
    check = xml_preproc_c(schema->xsd, path, schema->repeated_paths);
    return true;
}

bool is_known_producer_entry(const module_conf_entry& entry)
{
    const family_row<producer_c>* family = family_of(producer_families, entry);
    return family && family->load;
}

bool is_known_consumer_entry(const module_conf_entry& entry)
{
    const family_row<consumer_c>* family = family_of(consumer_families, entry);
    return family && family->load;
}

// Looked up by type name, not by shared object, so entry validity plays no part.
std::shared_ptr<producer_c> create_new_producer(const std::string& type)
{
    return create(producer_families, type);
}

std::shared_ptr<consumer_c> create_new_consumer(const std::string& type)
{
    return create(consumer_families, type);
}
