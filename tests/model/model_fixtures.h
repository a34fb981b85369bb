#pragma once
// Small module families written for the tests: a producer and a consumer
// whose tag elements carry addr, name and type, and hooks that record what
// the model asks of the module types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/module_type_hooks.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "support/recording_shell.h"

class tag_prop_test : public tag_prop_c {
public:
    tag_prop_test(bool producer, tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr,
                  TiXmlAttribute* name, TiXmlElement* element)
        : tag_prop_c(module, owner, tag, addr, name, element), producer_(producer)
    {
    }
    std::string value_text(int column) override
    {
        switch (column) {
        case 0: return module_ && module_->name() ? *module_->name() : "";
        case 1: return name_ ? name_->value_text() : "";
        case 2: return tag_ ? std::to_string(tag_->address()) : "";
        case 3: return find_attribute("type") ? find_attribute("type")->value_text() : "";
        default: return {};
        }
    }
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_producer_tag() override { return producer_; }

private:
    bool producer_;
};

// Producer rows clear the tag map entry of an unconsumed tag when they die.
class tag_prop_test_producer : public tag_prop_producer_c {
public:
    using tag_prop_producer_c::tag_prop_producer_c;
    std::string value_text(int column) override
    {
        switch (column) {
        case 0: return module_ && module_->name() ? *module_->name() : "";
        case 1: return name_ ? name_->value_text() : "";
        case 2: return tag_ ? std::to_string(tag_->address()) : "";
        default: return {};
        }
    }
    bool validate(int, const std::string&, std::string&) override { return true; }
};

class test_bunch : public tag_prop_bunch_c {
public:
    explicit test_bunch(bool producer)
        : tag_prop_bunch_c({{"Module", column_read_only}, {"Name", column_text}, {"Addr", column_integer}}),
          producer_(producer)
    {
    }
    bool is_producer_bunch() const override { return producer_; }

private:
    bool producer_;
};

// A module of the given type whose tags live at "<type>.data".
template <typename Base>
class test_module : public Base {
public:
    test_module(const std::string& key, const std::string& type) : type_(type)
    {
        this->key_ = key;
        this->tag_list_path_ = type + ".data";
        this->set_bunch(std::make_unique<test_bunch>(this->is_producer()));
    }
    test_module(const std::string& key, const std::string& type, const std::string& file, const std::string& xsd,
                const std::string& repeated = "")
        : Base(key, type + ".so", file, xsd, repeated), type_(type)
    {
        this->tag_list_path_ = type + ".data";
        this->set_bunch(std::make_unique<test_bunch>(this->is_producer()));
    }
    ~test_module() override { drop_tags(); }

    int context_menu_id() override { return 399; }
    std::string type_name() override { return type_; }
    void reload_config() override
    {
        ++reloads;
        drop_tags();
        this->load_config_file(this->key_, this->so_name_, this->config_file_);
    }
    void fill_properties() override { this->add_common_properties(); }
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int) override
    {
        if (refuse_tags)
            return nullptr;
        if (this->is_producer())
            return std::make_shared<tag_prop_test_producer>(this, this, tag, addr, name, element);
        return std::make_shared<tag_prop_test>(false, this, this, tag, addr, name, element);
    }

    // Loads every tag element of the module's data element.
    void load_tags()
    {
        if (!this->is_producer()) {
            this->load_consumer_tags();
            return;
        }
        std::vector<TiXmlElement*> elements;
        this->document().child_elements(this->tag_list_path_, elements);
        for (TiXmlElement* element : elements)
            this->load_tag(element);
    }
    void drop_tags()
    {
        if (this->is_producer())
            this->release_producer_tags();
        else
            this->unsubscribe_tags();
    }
    void release_tags() { this->release_producer_tags(); }

    bool refuse_tags = false;
    int reloads = 0;

private:
    std::string type_;
};

class test_producer_base : public producer_c {
public:
    using producer_c::producer_c;
    void release_tags() override { release_producer_tags(); }
};

using test_producer = test_module<test_producer_base>;
using test_consumer = test_module<consumer_c>;

// The text of a module file of the type with the tags given as (addr, name).
inline std::string module_text(const std::string& type, const std::vector<std::pair<int, std::string>>& tags)
{
    std::string text = "<" + type + "><log level=\"debug\" max_files=\"10\"/><data>";
    for (const auto& [addr, name] : tags)
        text += "<tag addr=\"" + std::to_string(addr) + "\" name=\"" + name + "\" type=\"uint16\"/>";
    return text + "</data></" + type + ">";
}

struct recording_hooks : module_type_hooks_i {
    recording_hooks() { previous = set_module_type_hooks(this); }
    ~recording_hooks() override { set_module_type_hooks(previous); }

    void create_diagnostic_tag(module_c* module, int address, const std::string& text) override
    {
        created.push_back({module, address, text});
    }
    void change_diagnostic_tag_addr(tag_c& tag, int address) override { moved.emplace_back(tag.address(), address); }
    void delete_diagnostic_tag(tag_c* tag) override { deleted.push_back(tag ? tag->address() : 0); }
    bool is_diagnostic_tag_unused(int address, std::string& reason) override
    {
        if (address == busy_address) {
            reason = "tag " + std::to_string(address) + " is in use";
            return false;
        }
        return true;
    }
    void set_state_tag_ip(int address, const std::string& text) override { renamed.emplace_back(address, text); }
    // "ip=addr" pairs separated by ";".
    state_tag_list parse_state_tags(const std::string& text) override
    {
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
    int reregistered = 0;
    module_type_hooks_i* previous = nullptr;
};

// Every test starts with an empty tag map, the placeholders and a recording shell.
class model_test : public testing::Test {
protected:
    void SetUp() override
    {
        clear_properties_pane();
        clear_tag_map();
        fake = std::make_unique<fake_producer_c>();
        empty = std::make_unique<empty_consumer_c>();
    }
    void TearDown() override
    {
        clear_properties_pane();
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
        module->load_from_text(module_text(type, tags));
        module->set_element(module->document().find_element(type));
        module->load_tags();
        return module;
    }

    recording_shell shell_;
    recording_hooks hooks_;
    std::unique_ptr<fake_producer_c> fake;
    std::unique_ptr<empty_consumer_c> empty;
};
