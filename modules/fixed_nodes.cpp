/*
 * Builds the fixed node set and tears it down, resetting the unique pointers one by one in the
 * reverse of the order create_fixed_nodes makes them.
 */
#include "modules/fixed_nodes.h"

#include "modules/module_hooks.h"

fixed_nodes::~fixed_nodes()
{
    empty.reset();
    total.reset();
    version.reset();
    fake.reset();
    consumers.reset();
    producers.reset();
    gateway.reset();
}

std::unique_ptr<fixed_nodes> create_fixed_nodes(const std::function<void()>& create_connection)
{
    // Hooks are installed before any node is built, and the caller's connection node comes before
    // the gateway.
    install_module_type_hooks();
    if (create_connection)
        create_connection();
    auto nodes = std::make_unique<fixed_nodes>();
    nodes->gateway = std::make_unique<corlex_m>();
    nodes->producers = std::make_unique<root_producer_c>();
    nodes->consumers = std::make_unique<root_consumer_c>();
    nodes->fake = std::make_unique<fake_producer_c>();
    nodes->version = std::make_unique<ver_m>();
    nodes->total = std::make_unique<total_m>();
    nodes->empty = std::make_unique<empty_consumer_c>();
    return nodes;
}
