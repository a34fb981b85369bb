/*
 * Each root registers itself in a file-scope pointer and inserts itself into its tree when built,
 * and unregisters itself when destroyed. Every Add handler passes its type name to add_module,
 * along with the side's factory and the shell member that adds the module to the open document.
 * root_producer() and root_consumer() return the most recently built root of each side, or null.
 */
#include "modules/roots/root_producer.h"

#include "model/module.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"
#include "model/shell_services.h"
#include "modules/roots/module_factory.h"

namespace {

// Null until a root is built, and again after that same root is destroyed.
root_producer_c* g_producers = nullptr;
root_consumer_c* g_consumers = nullptr;

// The Add command of a root: the module joins the document, then the tree.
template <typename Side>
void add_module(const std::string& type, tree_entry_c& root, std::shared_ptr<Side> (*factory)(const std::string&),
                void (shell_services_i::*attach)(std::shared_ptr<Side>), bool producer)
{
    // Without an open configuration, nothing is created and the message is the only effect.
    if (!shell().is_configuration_open()) {
        shell().message_box("config file yet not opened/created");
        return;
    }
    std::shared_ptr<Side> module = factory(type);
    // A type the factory does not know, or a template that fails, leaves the document and tree
    // unchanged.
    if (!module) {
        shell().message_box("failed to create " + type);
        return;
    }
    (shell().*attach)(module);
    // The flag chooses which tree the module joins; it must match the side of the factory and
    // attach member.
    if (producer)
        module->insert_into_producer_tree(root.item());
    else
        module->insert_into_consumer_tree(root.item());
    module->select_tree_item();
}

void add_producer(root_producer_c& root, const char* type)
{
    add_module<producer_c>(type, root, create_new_producer, &shell_services_i::add_producer_to_current_document, true);
}

void add_consumer(root_consumer_c& root, const char* type)
{
    add_module<consumer_c>(type, root, create_new_consumer, &shell_services_i::add_consumer_to_current_document, false);
}

} // namespace

root_producer_c::root_producer_c()
{
    g_producers = this;
    tree_entry_c::insert_into_tree(producer_tree(), 0, nullptr);
}

root_producer_c::~root_producer_c()
{
    // Cleared only if this is still the registered root, so destroying an older root does not hide
    // a newer one.
    if (g_producers == this)
        g_producers = nullptr;
}

// Each type text must equal a type in the factory's producer table, or create_new_producer returns
// null and the user sees "failed to create".
void root_producer_c::on_add_iec_101_m() { add_producer(*this, "iec_101_m"); }
void root_producer_c::on_add_iec_104_m() { add_producer(*this, "iec_104_m"); }
void root_producer_c::on_add_modbus_rtu_m() { add_producer(*this, "modbus_rtu_m"); }
void root_producer_c::on_add_modbus_tcp_m() { add_producer(*this, "modbus_tcp_m"); }
void root_producer_c::on_add_profibus_m() { add_producer(*this, "profibus_m"); }
void root_producer_c::on_add_split_m() { add_producer(*this, "split_m"); }
void root_producer_c::on_add_ua_m() { add_producer(*this, "ua_m"); }
void root_producer_c::on_add_calc_m() { add_producer(*this, "calc_m"); }

root_consumer_c::root_consumer_c()
{
    g_consumers = this;
    tree_entry_c::insert_into_tree(consumer_tree(), 0, nullptr);
}

root_consumer_c::~root_consumer_c()
{
    if (g_consumers == this)
        g_consumers = nullptr;
}

void root_consumer_c::on_add_iec_101_s() { add_consumer(*this, "iec_101_s"); }
void root_consumer_c::on_add_iec_104_s() { add_consumer(*this, "iec_104_s"); }
void root_consumer_c::on_add_modbus_rtu_s() { add_consumer(*this, "modbus_rtu_s"); }
void root_consumer_c::on_add_modbus_tcp_s() { add_consumer(*this, "modbus_tcp_s"); }
void root_consumer_c::on_add_ua_s() { add_consumer(*this, "ua_s"); }

// May be null; callers must check.
root_producer_c* root_producer()
{
    return g_producers;
}

root_consumer_c* root_consumer()
{
    return g_consumers;
}
