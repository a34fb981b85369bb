#pragma once
// A gateway module: a tree node that owns its XML file (document, schema
// check) and its gateway.conf line. Producers and consumers split the sides.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "model/tree_entry.h"
#include "model/xml/file_checks.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/whole_file.h"
#include "model/xml/xml_preproc.h"

// A check of the module's file already started elsewhere (the document's open
// checks all files up front): the module takes its answer instead of
// checking the file itself.
struct pending_check {
    std::shared_ptr<file_checks> checks;
    std::size_t index = 0;
};

// One module line of gateway.conf: key=shared-object;config-file.
struct module_conf_entry {
    module_conf_entry(std::string key, std::string value);

    std::string key;
    std::string value;
    bool valid = false;
    std::string so_name;
    std::string config_file;
    pending_check check;
};

// A module family's schema file and its repeated-element paths (dotted paths
// separated by single blanks); empty xsd: the files are not validated.
struct module_schema {
    const char* xsd = "";
    const char* repeated_paths = "";
};

// A serial port element's six settings, linked by bind_serial_port_attributes.
struct port_settings {
    TiXmlAttribute* name = nullptr;
    TiXmlAttribute* baud_rate = nullptr;
    TiXmlAttribute* flow_control = nullptr;
    TiXmlAttribute* parity = nullptr;
    TiXmlAttribute* character_size = nullptr;
    TiXmlAttribute* stop_bits = nullptr;
};

// The Errors lines of a schema check of the file at path: its messages, or,
// for a check that could not run on a file that holds something, a line that
// the file was not validated against schema.
std::vector<std::string> file_check_lines(const std::string& path, const std::string& schema, bool ran,
                                          std::vector<std::string> messages);

class module_c : public tree_entry_c {
public:
    // A new module: config-file entry "configs/", no schema.
    module_c();
    // A module named in gateway.conf.
    module_c(const std::string& name, const std::string& so_name, const std::string& file, const std::string& xsd,
             const std::string& repeated_paths);
    // A module named in gateway.conf, of a family with this schema.
    module_c(const module_conf_entry& entry, const module_schema& schema);
    ~module_c() override = default;

    tree_item insert_into_producer_tree(tree_item parent) override;
    tree_item insert_into_consumer_tree(tree_item parent) override;
    std::string type_text() override { return type_name(); }
    const std::string* name() override { return &key_; }
    void remove_xml_node(TiXmlNode* node) override { remove_node_from_document(node); }
    void on_text_property_changed(const std::string* text) override;
    std::string text_property_refusal(const std::string* text, const std::string& value) override;
    std::shared_ptr<tag_prop_c> add_new_tag(int /*row*/) override { return nullptr; }
    module_c* owning_module() override { return this; }
    bool is_module() override { return true; }

    virtual std::string type_name() { return "module"; }
    virtual void clear_children() {}
    virtual bool check_config_file_name();
    virtual void load_from_text(const std::string& text);
    virtual void load_config_file(const std::string& key, const std::string& so_name, const std::string& file);
    virtual void add_log_properties();
    // Saves the module's file, replacing it whole.
    bool save_config();
    // The document's save of every file: the file is written into batch and
    // replaced when the batch commits. false when the module has nothing to
    // save (said on Errors) or the write failed (batch.error() says why).
    virtual bool stage_config(whole_file_batch& batch);
    virtual void reload_config() = 0;
    virtual bool has_port(const std::string& /*port_name*/) { return false; }

    bool load_and_validate_file(const std::string& entry);
    bool validate_file(const std::string& path);
    // The check in two halves, so that the parse can run between them.
    std::future<bool> start_validation(const std::string& path);
    bool finish_validation(const std::string& path, std::future<bool> ran);
    void bind_log_attributes();
    void add_common_properties();
    void bind_serial_port_attributes(const std::string& path, port_settings& settings);
    std::string first_free_port_name();
    void remove_node_from_document(TiXmlNode* node);
    void load_consumer_tags();
    std::string make_conf_line() const;
    // The module's file on this computer: the configuration folder and the entry's file part.
    std::string config_file_path() const;

    const std::string& key() const { return key_; }
    void set_key(const std::string& key) { key_ = key; }
    const std::string& so_name() const { return so_name_; }
    void set_so_name(const std::string& so_name) { so_name_ = so_name; }
    const std::string& config_file() const { return config_file_; }
    void set_config_file(const std::string& file) { config_file_ = file; }
    bool file_fixed() const { return file_fixed_; }
    bool loaded() const { return loaded_; }
    simp_xpath_c& document() { return document_; }
    const std::vector<std::string>& messages() const { return messages_; }
    const std::string& last_error() const { return last_error_; }
    TiXmlAttribute* log_attribute(int index) const { return log_[index]; }
    // The file's schema check: its schema and repeated paths rule every value an entry takes.
    const xml_preproc_c& validator() const { return validator_; }

    // The log element's attributes, in member order.
    enum log_index { log_level, log_auto_flush, log_flush_interval, log_max_files, log_rotation_size, log_count };

protected:
    bool file_fixed_ = false;
    bool loaded_ = false;
    bool last_load_ok_ = false; // the latest load_config_file read its file
    TiXmlAttribute* log_[log_count] = {};
    std::string key_;
    std::string so_name_;
    std::string config_file_ = "configs/";
    simp_xpath_c document_;
    std::vector<std::string> messages_;
    std::string last_error_;
    xml_preproc_c validator_;
    // Taken by the first check of the file; later checks run their own.
    pending_check pending_;
};

class producer_c : public module_c {
public:
    using module_c::module_c;
    void fill_properties() override;
    bool is_producer() override { return true; }
    virtual void release_tags() = 0;
};

class consumer_c : public module_c {
public:
    using module_c::module_c;
    // Its rows leave the tags they are subscribed to, so none outlives the module.
    ~consumer_c() override { unsubscribe_tags(); }
    void fill_properties() override;
    bool is_producer() override { return false; }
    void load_from_text(const std::string& text) override;
    void load_config_file(const std::string& key, const std::string& so_name, const std::string& file) override;
    virtual void add_parameter_properties();
    virtual void add_standard_properties();

    void bind_queue_attribute();
    TiXmlAttribute* max_queue_size() const { return max_queue_size_; }

protected:
    TiXmlAttribute* max_queue_size_ = nullptr;
};
