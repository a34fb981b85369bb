/*
 * Implements the module node: it reads its config file into an XML document, checks the file
 * against its family's schema, binds attribute pointers for the property rows and saves the file
 * whole. A load runs start_validation, then the parse, then finish_validation, so the schema
 * messages reach Errors before the outcome of the load. The check either takes an answer prepared
 * elsewhere (pending_), runs on its own thread, or runs deferred when no thread can start. The
 * pointers in log_ and max_queue_size_ point into the document and are cleared before each reload.
 */
#include "model/module.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "model/log.h"
#include "model/module_type_hooks.h"
#include "model/path_helpers.h"
#include "model/prop_row.h"
#include "model/tag_prop.h"

module_conf_entry::module_conf_entry(std::string key_text, std::string value_text)
    : key(std::move(key_text)), value(std::move(value_text))
{
    // The value is split at its first semicolon, so "a.so;b.xml" gives so_name "a.so" and
    // config_file "b.xml", and any later semicolons stay in the file part. A value without one
    // leaves valid false and both parts empty.
    std::size_t semicolon = value.find(';');
    if (semicolon == std::string::npos)
        return;
    valid = true;
    so_name = value.substr(0, semicolon);
    config_file = value.substr(semicolon + 1);
}

std::vector<std::string> file_check_lines(const std::string& path, const std::string& schema, bool ran,
                                          std::vector<std::string> messages)
{
    // A check that could not run is said so, never passed off as a valid file;
    // a missing or empty file is left to the loader's own message.
    std::error_code error;
    // The line is added only when the check did not run, gave no messages, and the path is a
    // regular file of known, nonzero size. The error_code keeps the filesystem calls from
    // throwing, and any error skips the line.
    if (!ran && messages.empty() && std::filesystem::is_regular_file(path, error) &&
        std::filesystem::file_size(path, error) > 0 && !error)
        messages.push_back(path + " was not validated against " + schema + "\n");
    return messages;
}

module_c::module_c() = default;

module_c::module_c(const std::string& name, const std::string& so_name, const std::string& file,
                   const std::string& xsd, const std::string& repeated_paths)
    : file_fixed_(true), key_(name), so_name_(so_name), config_file_(file), validator_(xsd, file, repeated_paths)
{
}

module_c::module_c(const module_conf_entry& entry, const module_schema& schema)
    : module_c(entry.key, entry.so_name, entry.config_file, schema.xsd, schema.repeated_paths)
{
    // Set after the delegated constructor, so the first start_validation can take the answer
    // prepared for this entry.
    pending_ = entry.check;
}

tree_item module_c::insert_into_producer_tree(tree_item parent)
{
    return insert_into_tree(producer_tree(), parent, &key_);
}

tree_item module_c::insert_into_consumer_tree(tree_item parent)
{
    return insert_into_tree(consumer_tree(), parent, &key_);
}

std::string module_c::config_file_path() const
{
    return join_path(shell().current_config_dir(), file_name_of(config_file_));
}

bool module_c::check_config_file_name()
{
    // A fixed file always passes; otherwise an entry with no file part fails and last_error_ names
    // the module.
    if (file_fixed_ || !file_name_of(config_file_).empty())
        return true;
    last_error_ = key_ + " : config file name is empty";
    return false;
}

void module_c::load_from_text(const std::string& text)
{
    // A failed parse leaves loaded_ and the existing bindings as they were.
    if (!document_.parse_text(text))
        return;
    loaded_ = true;
    bind_log_attributes();
}

void module_c::load_config_file(const std::string& /*key*/, const std::string& /*so_name*/, const std::string& file)
{
    // A failed load replaces the tree: the old bindings would point into freed nodes.
    std::fill(std::begin(log_), std::end(log_), nullptr);
    // What the previous file declared goes with it, whatever the new one holds.
    module_type_hooks().release_module_diagnostic_tags(this);
    last_load_ok_ = load_and_validate_file(file);
    if (last_load_ok_)
        bind_log_attributes();
}

bool module_c::load_and_validate_file(const std::string& entry)
{
    const std::string path = join_path(shell().current_config_dir(), file_name_of(entry));
    log_output("open file %s", path.c_str());
    // The check reads the file on its own: it runs beside the parse, and its
    // messages are still listed before the outcome of the load.
    std::future<bool> checked = start_validation(path);
    const bool loaded = document_.load_file(path);
    finish_validation(path, std::move(checked));
    if (loaded) {
        log_output("file %s is OK", path.c_str());
        loaded_ = true;
        return true;
    }
    // Only part of the file (or none) is in the tree now: the module must not
    // pass for loaded, or a save would write that part over the whole file.
    loaded_ = false;
    if (document_.file_opened())
        log_error("can't parse xml %s", path.c_str());
    else
        log_error("can't open %s", path.c_str());
    return false;
}

bool module_c::validate_file(const std::string& path)
{
    return finish_validation(path, start_validation(path));
}

std::future<bool> module_c::start_validation(const std::string& path)
{
    messages_.clear();
    if (!validator_.has_schema()) {
        std::promise<bool> none;
        none.set_value(true);
        return none.get_future();
    }
    validator_.set_file_name(path);
    // std::exchange empties pending_ whether or not it matches, so only the first check can use
    // the prepared answer; a mismatch falls through to a check of its own.
    if (pending_check pending = std::exchange(pending_, {});
        pending.checks && pending.checks->matches(pending.index, validator_))
        return std::async(std::launch::deferred, [this, pending] {
            file_check answer = pending.checks->take(pending.index);
            messages_ = std::move(answer.messages);
            return answer.ran;
        });
    // Until finish_validation, only the check touches the validator and messages_.
    auto check = [this, schemas = shell().program_dir_path("xml_schemas")] {
        return validator_.validate(messages_, schemas);
    };
    try {
        return std::async(std::launch::async, check);
    } catch (const std::system_error&) {
        // std::async throws system_error when it cannot start a thread; the same check then runs
        // on the caller at get().
        return std::async(std::launch::deferred, check);
    }
}

bool module_c::finish_validation(const std::string& path, std::future<bool> ran_future)
{
    // get() waits for the worker, or runs a deferred check here, before messages_ is read.
    const bool ran = ran_future.get();
    // Without a schema the file counts as valid, but a "no schema available" line is still logged.
    if (!validator_.has_schema()) {
        messages_.push_back(file_name_of(path) + " no schema available\n");
        log_error_text(messages_.back());
        return true;
    }
    messages_ = file_check_lines(path, validator_.schema_name(), ran, std::move(messages_));
    for (const std::string& message : messages_)
        log_error_text(message);
    // The file is valid only when no message remains.
    return messages_.empty();
}

void module_c::bind_log_attributes()
{
    struct log_default {
        log_index index;
        const char* name;
        const char* value;
    };
    static const log_default defaults[] = {
        {log_auto_flush, "auto_flush", "0"},   {log_max_files, "max_files", "30"},
        {log_flush_interval, "flush_interval", "60"}, {log_level, "level", "info"},
        {log_rotation_size, "rotation_size", "1000000"},
    };
    // Defaults are written only into attributes created here; values already in the file are kept.
    // For type "module" the level is at "module.log.level", default "info".
    for (const log_default& d : defaults) {
        const std::string path = type_name() + ".log." + d.name;
        bool created = false;
        TiXmlAttribute* attribute = document_.get_or_create_attribute(path, &log_[d.index], &created);
        if (!attribute)
            log_error("can't create attribute %s", path.c_str());
        else if (created)
            attribute->set_value_text(d.value);
    }
}

bool module_c::save_config()
{
    whole_file_batch batch;
    // commit runs only after staging succeeds; batch.failed() tells a write error apart from a
    // refusal that stage_config has already logged.
    if (stage_config(batch) && batch.commit())
        return true;
    if (batch.failed())
        log_error("can't save %s", batch.error().c_str());
    return false;
}

bool module_c::stage_config(whole_file_batch& batch)
{
    // An unloaded document holds part of the file or none of it, so saving it would overwrite the
    // whole file.
    if (!loaded_) {
        log_error("can't save %s: the file did not load", file_fixed_ ? document_.file_name().c_str()
                                                                      : config_file_path().c_str());
        return false;
    }
    // From the first save on, the document's file name comes from the entry and file_fixed_ is
    // set, so later edits of the file row neither reload nor retarget it.
    if (!file_fixed_)
        document_.set_file_name(config_file_path());
    file_fixed_ = true;
    return batch.stage(document_.file_name(), document_.document().file_text());
}

void module_c::on_text_property_changed(const std::string* text)
{
    // Only a file replaces the content: an entry without a file part, or one
    // naming a folder, would reload from nothing and drop the module's tags.
    std::error_code error;
    // Only an edit of config_file_ on a module whose file is not fixed reloads, and only when the
    // entry names an existing file that is not a folder.
    if (text != &config_file_ || file_fixed_ || file_name_of(config_file_).empty() ||
        !file_exists(config_file_path()) || std::filesystem::is_directory(config_file_path(), error))
        return;
    // The redraw is held back while the rows are rebuilt and then flushed once.
    shell().cancel_deferred_grid_redraw();
    reload_config();
    // The rows shown were bound into the replaced document: show the new one.
    clear_properties();
    fill_properties();
    shell().flush_deferred_grid_redraw();
}

std::string module_c::text_property_refusal(const std::string* text, const std::string& value)
{
    // Two modules on one file would each write it over the other's edits.
    if (text != &config_file_ || file_fixed_ || file_name_of(value).empty())
        return {};
    // Both sides are resolved before comparing, so two spellings of one file are still caught.
    const std::string path = join_path(shell().current_config_dir(), file_name_of(value));
    const std::string resolved = resolved_path(path);
    for (const module_file_use& use : shell().configuration_module_files())
        if (use.module != this && !file_name_of(use.path).empty() && resolved_path(use.path) == resolved)
            return "Can't use " + path + " as the file of " + key_ + ": " + use.name + " uses it";
    return {};
}

void module_c::add_common_properties()
{
    auto name_group = std::make_unique<prop_group>("Name & Type");
    add_label_member_row(*name_group, "Name", "Name of a node", key_, true);
    auto& type_row = name_group->add(std::make_unique<prop_row>(prop_row_kind::text, "Type", "Type of a node",
                                                                type_name()));
    type_row.editable = false;
    add_group_to_properties(std::move(name_group));

    auto file_group = std::make_unique<prop_group>("Config file");
    // The file row is editable only while the file is not fixed.
    add_label_member_row(*file_group, "File name", "Config file name", config_file_, !file_fixed_);
    add_group_to_properties(std::move(file_group));
}

void module_c::add_log_properties()
{
    auto group = std::make_unique<prop_group>("Log");
    add_choice_attribute_row(*group, "Log level", "Log level", log_[log_level],
                             {"trace", "debug", "info", "warning", "error", "fatal"});
    add_choice_attribute_row(*group, "auto flush", "flush immediately log lines to file", log_[log_auto_flush],
                             {"0", "1"});
    add_int_attribute_row(*group, "flush interval", "flush interval (makes sense if auto_flush = 0)",
                          log_[log_flush_interval], false);
    add_int_attribute_row(*group, "max files", "max log file number", log_[log_max_files], false);
    add_int_attribute_row(*group, "rotation size", "rotation file size", log_[log_rotation_size], false);
    add_group_to_properties(std::move(group));
}

void module_c::bind_serial_port_attributes(const std::string& path, port_settings& settings)
{
    TiXmlElement* port = document_.find_element(path);
    if (!port)
        return;
    bind_element_attribute(port, &settings.name, "name", false);
    bind_element_attribute(port, &settings.baud_rate, "baud_rate", false);
    bind_element_attribute(port, &settings.flow_control, "flow_control", false);
    bind_element_attribute(port, &settings.parity, "parity", false);
    bind_element_attribute(port, &settings.stop_bits, "stop_bits", false);
    bind_element_attribute(port, &settings.character_size, "character_size", false);
}

std::string module_c::first_free_port_name()
{
    for (const char* name : {"port1", "port2", "port3", "port4"})
        if (!has_port(name))
            return name;
    // When port1 to port4 are all taken, port4 is still returned.
    return "port4";
}

void module_c::remove_node_from_document(TiXmlNode* node)
{
    document_.remove_node(node);
}

void module_c::load_consumer_tags()
{
    std::vector<TiXmlElement*> elements;
    if (!document_.child_elements(tag_list_path_, elements))
        return;
    // Tags are appended only when bunch_ exists; an element for which load_consumer_tag gives null
    // is skipped.
    if (bunch_)
        bunch_->reserve(elements.size());
    for (TiXmlElement* element : elements)
        if (std::shared_ptr<tag_prop_c> prop = load_consumer_tag(element); prop && bunch_)
            bunch_->append(prop);
}

std::string module_c::make_conf_line() const
{
    // Key "m", so_name "x.so" and file "configs/m.xml" give "m=x.so;configs/m.xml\n", the form
    // module_conf_entry splits back.
    return key_ + "=" + so_name_ + ";" + config_file_ + "\n";
}

// ---- the two sides

void producer_c::fill_properties()
{
    shell().message_box("Producer's update properties not implemented");
}

void consumer_c::fill_properties()
{
    shell().message_box("Consumer's update properties not implemented");
}

void consumer_c::load_from_text(const std::string& text)
{
    module_c::load_from_text(text);
    bind_queue_attribute();
}

void consumer_c::load_config_file(const std::string& key, const std::string& so_name, const std::string& file)
{
    // Cleared before the base load replaces the document, so a failed load leaves no pointer into
    // freed nodes.
    max_queue_size_ = nullptr;
    module_c::load_config_file(key, so_name, file);
    if (last_load_ok_)
        bind_queue_attribute();
}

void consumer_c::bind_queue_attribute()
{
    bool created = false;
    // The queue size defaults to 10000 only when the attribute is created here; an existing value
    // is kept.
    document_.get_or_create_attribute(type_name() + ".parameters.max_queue_size", &max_queue_size_, &created);
    if (max_queue_size_ && created)
        max_queue_size_->set_int_value(10000);
}

void consumer_c::add_parameter_properties()
{
    auto group = std::make_unique<prop_group>("Parameters");
    add_int_attribute_row(*group, "max queue size", "max queue size", max_queue_size_, false);
    add_group_to_properties(std::move(group));
}

void consumer_c::add_standard_properties()
{
    add_common_properties();
    add_parameter_properties();
}
