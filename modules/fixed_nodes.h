#pragma once
// The nodes every run has, created once by the "Modules" pane in this order:
// CONNECTION (by the caller), GATEWAY, PRODUCERS, CONSUMERS, the placeholder
// producer, the version status producer, the all-tags view, the placeholder
// consumer.
#include <functional>
#include <memory>

#include "model/placeholder.h"
#include "modules/gateway/corlex_m.h"
#include "modules/roots/root_producer.h"
#include "modules/total/total_m.h"
#include "modules/version/ver_m.h"

struct fixed_nodes {
    std::unique_ptr<corlex_m> gateway;
    std::unique_ptr<root_producer_c> producers;
    std::unique_ptr<root_consumer_c> consumers;
    std::unique_ptr<fake_producer_c> fake;
    std::unique_ptr<ver_m> version;
    std::unique_ptr<total_m> total;
    std::unique_ptr<empty_consumer_c> empty;

    // Torn down in the reverse order of creation.
    ~fixed_nodes();
};

// Registers the module types' hooks, runs create_connection (may be empty)
// and builds the rest.
std::unique_ptr<fixed_nodes> create_fixed_nodes(const std::function<void()>& create_connection);
