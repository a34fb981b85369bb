#pragma once
// The module classes by shared-object name (reading gateway.conf) and by
// type (the Add commands of the roots).
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"

// Null for an invalid entry, an unknown shared object (compared whole and
// case-sensitively) or a module whose file did not load.
std::shared_ptr<producer_c> create_producer_module(const module_conf_entry& entry);
std::shared_ptr<consumer_c> create_consumer_module(const module_conf_entry& entry);

// True when the entry names a module type built on that side (a valid line
// whose shared object is known), whether or not its file loads.
bool is_known_producer_entry(const module_conf_entry& entry);
bool is_known_consumer_entry(const module_conf_entry& entry);

// A new module of the type from its built-in template; null when the type
// is not built or its factory refused.
std::shared_ptr<producer_c> create_new_producer(const std::string& type);
std::shared_ptr<consumer_c> create_new_consumer(const std::string& type);

// The schema and repeated paths of a module type (empty for an unknown type
// or one whose files are not validated).
module_schema family_schema(const std::string& type);

// The schema check an open makes of the file of the entry's module, made of
// the file at path; false when an open checks none (unknown type, no schema).
bool open_file_check(const module_conf_entry& entry, const std::string& path, xml_preproc_c& check);

// Starts, on at most max_threads threads, the schema check of every file the
// entries' modules will load, and gives each entry its pending check; the
// modules created from the entries take those answers in their own order.
void start_module_checks(std::vector<module_conf_entry>& producers, std::vector<module_conf_entry>& consumers,
                         unsigned max_threads);
