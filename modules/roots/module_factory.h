#pragma once
// The module classes by shared-object name (reading gateway.conf) and by
// type (the Add commands of the roots).
#include <memory>
#include <string>

#include "model/module.h"

// Null for an invalid entry, an unknown shared object (compared whole and
// case-sensitively) or a module whose file did not load.
std::shared_ptr<producer_c> create_producer_module(const module_conf_entry& entry);
std::shared_ptr<consumer_c> create_consumer_module(const module_conf_entry& entry);

// A new module of the type from its built-in template; null when the type
// is not built or its factory refused.
std::shared_ptr<producer_c> create_new_producer(const std::string& type);
std::shared_ptr<consumer_c> create_new_consumer(const std::string& type);
