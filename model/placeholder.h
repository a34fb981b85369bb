#pragma once
// The two modules every run has without a file: "FAKE" produces a row for each
// address that consumers use but no producer keeps; "EMPTY_CONSUMER" lists the
// registered tags nobody consumes.
#include <memory>
#include <string>

#include "model/module.h"
#include "model/tag_prop.h"

class fake_producer_c : public producer_c {
public:
    fake_producer_c();
    ~fake_producer_c() override;

    int context_menu_id() override { return 0; }
    void fill_properties() override {}
    std::string type_name() override { return "error"; }
    void clear_children() override;
    void reload_config() override {}
    void release_tags() override {}

    std::shared_ptr<tag_c> create_tag(int address, const std::string& name);
    void remove_tag(tag_prop_c& placeholder_row);
};

class empty_consumer_c : public consumer_c {
public:
    empty_consumer_c();
    ~empty_consumer_c() override;

    int on_select() override;
    int context_menu_id() override { return 0; }
    void fill_properties() override {}
    std::shared_ptr<tag_prop_c> add_named_tag(int, int, const std::string&) override { return nullptr; }
    std::string type_name() override { return "empty_consumer"; }
    void clear_children() override {}
    void reload_config() override {}
};

class tag_prop_fake_m : public tag_prop_producer_c {
public:
    tag_prop_fake_m(fake_producer_c* producer, tag_c* tag, int address, std::string name);
    int property_count() override { return 4; }
    std::string value_text(int column) override;
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_fake() override { return true; }
    std::string describe() override;

private:
    int address_;
    std::string name_text_;
};

class tag_prop_empty_s : public tag_prop_c {
public:
    tag_prop_empty_s(tree_entry_c* module, std::shared_ptr<tag_c> tag, std::string name, int address);
    int property_count() override { return 3; }
    std::string value_text(int column) override;
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_producer_tag() override { return false; }
    std::string describe() override { return {}; }

private:
    // The row is no subscriber the tag knows of: it keeps the tag alive itself,
    // so a tag that leaves the map meanwhile never leaves it dangling.
    std::shared_ptr<tag_c> keep_;
    std::string name_text_;
    int address_;
};

fake_producer_c* fake_producer();
empty_consumer_c* empty_consumer();

// On the singleton; null or nothing while it does not exist.
std::shared_ptr<tag_c> create_fake_tag(int address, const std::string& name);
void remove_fake_tag(tag_prop_c& placeholder_row);
// A placeholder holds the tag: no producer keeps its address.
bool kept_by_placeholder(const tag_c& tag);
void clear_fake_producer();
// A released producer's tag with consumers gets a placeholder row.
void hand_over_to_fake_producer(tag_c& tag, const std::string& name);
