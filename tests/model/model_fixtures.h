/*
 * Gives model tests a fixture that starts each test from known global state. recording_hooks takes
 * the place of the installed module-type hooks while it lives, records each request it gets, and
 * answers from fields a test can set. model_test clears the properties pane and the tag map, then
 * creates both placeholders. make_module builds a module from text in the order that tag loading
 * needs.
 */
#pragma once
// The test fixture: hooks that record what the model asks of the module
// types, and a fresh tag map with both placeholders for every test.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/module_type_hooks.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "test_families.h"
#include "support/recording_shell.h"

struct recording_hooks : module_type_hooks_i {
    // Saves the hooks it replaces and puts them back in the destructor, so nested instances
    // restore in turn.
    recording_hooks() { previous = set_module_type_hooks(this); }
    ~recording_hooks() override { set_module_type_hooks(previous); }

    void create_diagnostic_tag(module_c* module, int address, const std::string& text) override
    {
        created.push_back({module, address, text});
    }
    void change_diagnostic_tag_addr(tag_c& tag, int address) override { moved.emplace_back(tag.address(), address); }
    // A null tag is recorded as address 0.
    void delete_diagnostic_tag(tag_c* tag) override { deleted.push_back(tag ? tag->address() : 0); }
    bool is_diagnostic_tag_unused(int address, std::string& reason) override
    {
        // Only busy_address is reported as in use, with a reason; the default of -1 makes every
        // address free.
        if (address == busy_address) {
            reason = "tag " + std::to_string(address) + " is in use";
            return false;
        }
        return true;
    }
    // Every tag counts as a diagnostic tag unless its address is listed in foreign_addresses.
    bool is_diagnostic_tag(const tag_c& tag) override { return foreign_addresses.count(tag.address()) == 0; }
    void set_state_tag_ip(int address, const std::string& text) override { renamed.emplace_back(address, text); }
    // "ip=addr" pairs separated by ";".
    state_tag_list parse_state_tags(const std::string& text) override
    {
        // "a=5;b=7" maps a to 5 and b to 7 both ways and gives the address set {5, 7}. A trailing
        // ';' ends the loop and empty text gives an empty list. An item without '=' sets error and
        // returns the items read so far, and a value that is not a number makes stoi throw.
        state_tag_list list;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(';', start);
            std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::size_t eq = item.find('=');
            if (eq == std::string::npos) {
                list.error = "bad state_tag item " + item;
                return list;
            }
            int address = std::stoi(item.substr(eq + 1));
            list.address_of_ip[item.substr(0, eq)] = address;
            list.ip_of_address[address] = item.substr(0, eq);
            list.addresses.insert(address);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return list;
    }
    void reregister_ver_m_tags() override { ++reregistered; }

    struct creation {
        module_c* module;
        int address;
        std::string text;
    };
    std::vector<creation> created;
    std::vector<std::pair<int, int>> moved;
    std::vector<int> deleted;
    std::vector<std::pair<int, std::string>> renamed;
    int busy_address = -1;
    std::set<int> foreign_addresses; // addresses whose tag is not the diagnostics producer's
    int reregistered = 0;
    module_type_hooks_i* previous = nullptr;
};

// Every test starts with an empty tag map, the placeholders and a recording shell.
class model_test : public testing::Test {
protected:
    void SetUp() override
    {
        // Properties are cleared before the tag map is emptied, and the placeholders are created
        // only once the map is empty.
        clear_properties_pane();
        clear_tag_map();
        fake = std::make_unique<fake_producer_c>();
        empty = std::make_unique<empty_consumer_c>();
    }
    void TearDown() override
    {
        clear_properties_pane();
        // The placeholders are destroyed before the map is cleared; the selection and the refresh
        // flag are then reset so that no test inherits them.
        fake.reset();
        empty.reset();
        clear_tag_map();
        selected_entry = nullptr;
        suppress_node_refresh = false;
    }

    // A module parsed from text, with its tags loaded.
    template <typename Module>
    std::unique_ptr<Module> make_module(const std::string& key, const std::string& type,
                                        const std::vector<std::pair<int, std::string>>& tags)
    {
        auto module = std::make_unique<Module>(key, type);
        // The element must be set from the parsed document before load_tags, which reads the tags
        // beneath it.
        module->load_from_text(module_text(type, tags));
        module->set_element(module->document().find_element(type));
        module->load_tags();
        return module;
    }

    // shell_ and hooks_ are fixture members, so both are in place for the whole test, SetUp and
    // TearDown included.
    recording_shell shell_;
    recording_hooks hooks_;
    std::unique_ptr<fake_producer_c> fake;
    std::unique_ptr<empty_consumer_c> empty;
};
