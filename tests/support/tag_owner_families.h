/*
 * Lists the parameter cases for value-parameterized tests over producer families. Each entry gives
 * a label, the tree_entry_c member that adds a module of that family, and a function that reaches
 * from the added module to the entry owning its tags. The table is built once, on the first call.
 */
#pragma once
// Every producer family that owns tags below the module: a module added through the
// producer root, and the entry of it whose tag list Insert and the grid edit.
#include <functional>
#include <ostream>
#include <vector>

#include "model/module.h"
#include "model/tree_entry.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_104_m.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"

struct tag_owner_family {
    const char* label;
    void (tree_entry_c::*add_module)();
    std::function<tree_entry_c&(module_c&)> owner;
};

// Lets gtest print a case by its label instead of dumping its bytes.
inline void PrintTo(const tag_owner_family& c, std::ostream* out)
{
    *out << c.label;
}

inline const std::vector<tag_owner_family>& tag_owner_families()
{
    // A function-local static, so it is built once on first use. Each dynamic_cast to a reference
    // throws std::bad_cast if the module belongs to another family.
    static const std::vector<tag_owner_family> families = {
        {"modbus_tcp_m", &tree_entry_c::on_add_modbus_tcp_m,
         [](module_c& m) -> tree_entry_c& { return *dynamic_cast<modbus_tcp_m&>(m).hosts()[0]; }},
        {"modbus_rtu_m", &tree_entry_c::on_add_modbus_rtu_m,
         [](module_c& m) -> tree_entry_c& { return *dynamic_cast<modbus_rtu_m&>(m).ports()[0]->devices()[0]; }},
        {"profibus_m", &tree_entry_c::on_add_profibus_m,
         [](module_c& m) -> tree_entry_c& { return *dynamic_cast<profibus_m&>(m).ports()[0]->devices()[0]; }},
        {"split_m", &tree_entry_c::on_add_split_m,
         [](module_c& m) -> tree_entry_c& {
             // A split module may come with no host, so the first one is added before the tag
             // owner is taken; the ua_m entry below does the same with servers. The other families
             // index [0] directly, so they rely on the added module already holding that child.
             auto& split = dynamic_cast<split_m&>(m);
             if (split.hosts().empty())
                 split.on_add_host_split();
             return *split.hosts()[0];
         }},
        {"ua_m", &tree_entry_c::on_add_ua_m,
         [](module_c& m) -> tree_entry_c& {
             auto& ua = dynamic_cast<ua_m&>(m);
             if (ua.servers().empty())
                 ua.on_add_ua_server();
             return *ua.servers()[0];
         }},
        {"iec_104_m", &tree_entry_c::on_add_iec_104_m,
         [](module_c& m) -> tree_entry_c& { return *dynamic_cast<iec_104_m&>(m).hosts()[0]; }},
        {"iec_101_m", &tree_entry_c::on_add_iec_101_m,
         [](module_c& m) -> tree_entry_c& { return *dynamic_cast<iec_101_m&>(m).ports()[0]->links()[0]; }},
    };
    return families;
}
