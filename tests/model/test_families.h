/*
 * Builds concrete module classes for the tests on top of producer_c and consumer_c through one
 * template, test_module. The template sets the tag list path to "<type>.data", installs a
 * test_bunch and picks the row class for each tag by whether the module is a producer. Rows give
 * fixed column texts and accept every edit. load_tags reads producer tag elements one by one and
 * hands consumers to load_consumer_tags. drop_tags runs on every reload and in the destructor, and
 * releases producer tags or unsubscribes consumer ones. module_text builds file text that fits the
 * constructors that read a file.
 */
#pragma once
// Small module families written for the tests, benchmarks and fuzz targets: a
// producer and a consumer whose tag elements carry addr, name and type.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/module.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/xml/xml_node.h"

class tag_prop_test : public tag_prop_c {
public:
    tag_prop_test(bool producer, tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr,
                  TiXmlAttribute* name, TiXmlElement* element)
        : tag_prop_c(module, owner, tag, addr, name, element), producer_(producer)
    {
    }
    std::string value_text(int column) override
    {
        // Column 0 is the module name, 1 the tag's name attribute, 2 the tag address in decimal
        // and 3 the element's type attribute; a missing piece or any other column gives an empty
        // string.
        switch (column) {
        case 0: return module_ && module_->name() ? *module_->name() : "";
        case 1: return name_ ? name_->value_text() : "";
        case 2: return tag_ ? std::to_string(tag_->address()) : "";
        case 3: return find_attribute("type") ? find_attribute("type")->value_text() : "";
        default: return {};
        }
    }
    // Accepts every value and writes no message, so a test can change any column without tripping
    // validation.
    bool validate(int, const std::string&, std::string&) override { return true; }
    bool is_producer_tag() override { return producer_; }

private:
    // Fixed at construction; it is the only thing that decides whether this row counts as a
    // producer tag.
    bool producer_;
};

// Producer rows clear the tag map entry of an unconsumed tag when they die.
class tag_prop_test_producer : public tag_prop_producer_c {
public:
    using tag_prop_producer_c::tag_prop_producer_c;
    std::string value_text(int column) override
    {
        // The same first three columns as tag_prop_test, but column 3 gives an empty string here
        // because there is no type column.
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
    // The column order (Module read-only, Name text, Addr integer) matches the column numbers 0, 1
    // and 2 that the rows' value_text answers.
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
    // Base is default-constructed here, so the key is assigned afterwards rather than passed up.
    test_module(const std::string& key, const std::string& type) : type_(type)
    {
        this->key_ = key;
        this->tag_list_path_ = type + ".data";
        // Inside a constructor a virtual call resolves no further than test_module, which does not
        // override is_producer, so the answer comes from Base.
        this->set_bunch(std::make_unique<test_bunch>(this->is_producer()));
    }
    // Passes the key, type + ".so" as the second argument, the module file, the schema name and
    // the repeated paths straight to Base.
    test_module(const std::string& key, const std::string& type, const std::string& file, const std::string& xsd,
                const std::string& repeated = "")
        : Base(key, type + ".so", file, xsd, repeated), type_(type)
    {
        this->tag_list_path_ = type + ".data";
        this->set_bunch(std::make_unique<test_bunch>(this->is_producer()));
    }
    // A module of gateway.conf, as the factories make it.
    test_module(const module_conf_entry& entry, const std::string& type, const module_schema& schema)
        : Base(entry, schema), type_(type)
    {
        this->tag_list_path_ = type + ".data";
        this->set_bunch(std::make_unique<test_bunch>(this->is_producer()));
    }
    // Runs while the object is still a test_module, before Base's destructor, so the tags go while
    // this class's overrides are live.
    ~test_module() override { drop_tags(); }

    int context_menu_id() override { return 399; }
    std::string type_name() override { return type_; }
    // Counts the call for tests and drops the current rows before the file is reread, then reloads
    // from the stored key, so name and config file.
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
        // Lets a test make every new tag go without a row; the caller receives nullptr. The
        // trailing int argument is never used.
        if (refuse_tags)
            return nullptr;
        if (this->is_producer())
            return std::make_shared<tag_prop_test_producer>(this, this, tag, addr, name, element);
        return std::make_shared<tag_prop_test>(false, this, this, tag, addr, name, element);
    }

    // Loads every tag element of the module's data element.
    void load_tags()
    {
        // Consumers take their own loading path; only producers walk the data elements here.
        if (!this->is_producer()) {
            this->load_consumer_tags();
            return;
        }
        std::vector<TiXmlElement*> elements;
        this->document().child_elements(this->tag_list_path_, elements);
        // Room for every row is reserved before the first load_tag call.
        this->bunch()->reserve(elements.size());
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

    // Public so that tests can set it and read the reload count directly.
    bool refuse_tags = false;
    int reloads = 0;

private:
    std::string type_;
};

class test_producer_base : public producer_c {
public:
    using producer_c::producer_c;
    // Forwards to release_producer_tags, the same call that drop_tags makes for producers.
    void release_tags() override { release_producer_tags(); }
};

using test_producer = test_module<test_producer_base>;
using test_consumer = test_module<consumer_c>;

// The text of a module file of the type with the tags given as (addr, name).
inline std::string module_text(const std::string& type, const std::vector<std::pair<int, std::string>>& tags)
{
    // For example, module_text("m", {{1, "a"}}) gives <m><log level="debug"
    // max_files="10"/><data><tag addr="1" name="a" type="uint16"/></data></m>; every tag gets type
    // uint16.
    std::string text = "<" + type + "><log level=\"debug\" max_files=\"10\"/><data>";
    for (const auto& [addr, name] : tags)
        text += "<tag addr=\"" + std::to_string(addr) + "\" name=\"" + name + "\" type=\"uint16\"/>";
    return text + "</data></" + type + ">";
}

