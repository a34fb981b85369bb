/*
 * Holds the open gateway configuration: the path of gateway.conf, the loaded producer and consumer
 * modules, and the lines of modules that did not load, which are kept verbatim. Opening reads the
 * file, closes the previous configuration, parses it, attaches the modules to the tree, and
 * records disk stamps and tag addresses as a baseline. Saving checks names, compares the stamps
 * with the disk, asks about changed files, and writes every file through one batch with
 * gateway.conf last; it reads the configuration again when files were kept. The last document
 * constructed is the one the process-wide functions at the end act on.
 */
#include "app/doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/connection_link.h"
#include "connection/download_staging.h"
#include "model/log.h"
#include "model/module.h"
#include "model/path_helpers.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/xml/file_checks.h"
#include "model/xml/regular_file.h"
#include "model/xml/whole_file.h"
#include "modules/gateway/corlex_m.h"
#include "modules/module_release.h"
#include "modules/roots/module_factory.h"
#include "modules/roots/root_producer.h"

namespace {

// Set by each constructor; the destructor clears it only while it still points to that document,
// and every process-wide function does nothing while it is null.
doc_c* g_document = nullptr;

// The folder of a path: before its last "/", else its last "\", else the path.
std::string folder_of(const std::string& path)
{
    // A '/' anywhere wins over backslashes: "a\b/c\d" gives "a\b", "C:\x\gw.conf" gives "C:\x",
    // and "gw.conf" is returned unchanged.
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(0, cut);
}

enum class read_result { ok, missing, too_large };

read_result read_whole_file(const std::string& path, std::string& bytes)
{
    // Only a regular file is opened (a named pipe never holds the program),
    // and its size is checked before anything is read: a huge file is refused, not loaded.
    if (read_regular_file(path, bytes, gateway_conf_max_size))
        return read_result::ok;
    // A failure that leaves errno at EFBIG is reported as too_large; every other failure counts as
    // missing.
    return errno == EFBIG ? read_result::too_large : read_result::missing;
}

// With no gateway node, default-constructed settings are returned. Each integer setting is copied
// through its pointer-to-member, so a new entry in gateway_int_settings() reaches both this
// function and apply_settings.
gateway_settings settings_of(corlex_m* gateway)
{
    gateway_settings settings;
    if (!gateway)
        return settings;
    settings.log_level = gateway->text_setting("log_level");
    for (const gateway_int_setting& setting : gateway_int_settings())
        settings.*setting.field = gateway->int_setting(setting.key);
    return settings;
}

// Mirror of settings_of; with no gateway node, the settings read from the file are dropped.
void apply_settings(corlex_m* gateway, const gateway_settings& settings)
{
    if (!gateway)
        return;
    gateway->set_text_setting("log_level", settings.log_level);
    for (const gateway_int_setting& setting : gateway_int_settings())
        gateway->set_int_setting(setting.key, settings.*setting.field);
}

template <typename Module>
bool check_side(std::vector<std::shared_ptr<Module>>& list, const std::vector<gateway_module_line>& kept,
                const char* duplicate_text)
{
    // A kept line's name is taken as much as a loaded module's.
    std::set<std::string> seen;
    for (const auto& [key, value] : kept)
        seen.insert(key);
    for (const auto& module : list) {
        // Stops at the first problem, in list order, so at most one message box is shown per call.
        if (!seen.insert(module->key()).second) {
            shell().message_box(duplicate_text);
            return false;
        }
        if (!module->check_config_file_name()) {
            shell().message_box(module->last_error());
            return false;
        }
        const std::string line = module->make_conf_line();
        // Strips "key=" and the final character. For key "io" and line "io=a;b.xml\n" (11 chars)
        // this is substr(3, 7), giving "a;b.xml".
        const std::string value = line.substr(module->key().size() + 1, line.size() - module->key().size() - 2);
        // Refuses a name or file name that would not read back the same from gateway.conf before
        // any file is written.
        if (!module_line_reads_back(module->key(), value)) {
            shell().message_box(module->key() + " : name or config file name can't be written to gateway.conf");
            return false;
        }
    }
    return true;
}

// The module lines of one side: the modules' own, with the kept lines merged
// in by name, so that an unchanged configuration writes its lines in the
// order they were read.
template <typename Module>
std::vector<std::string> side_lines(const std::vector<std::shared_ptr<Module>>& modules,
                                    const std::vector<gateway_module_line>& kept,
                                    const std::map<std::string, std::string>& texts)
{
    std::vector<std::string> lines;
    std::size_t next = 0;
    // A kept line goes back as the file held it, blanks and comment included.
    auto kept_line = [&] {
        // texts maps a name to its original line. A name that is absent there is rebuilt as
        // name=value.
        const auto text = texts.find(kept[next].first);
        lines.push_back((text != texts.end() ? text->second : kept[next].first + "=" + kept[next].second) + "\n");
        ++next;
    };
    for (const auto& module : modules) {
        // A merge: kept lines whose names sort before the module's key go out first. When both
        // lists are in name order, the result is too; for example, kept {a, c} and modules {b}
        // give a, b, c.
        while (next < kept.size() && kept[next].first < module->key())
            kept_line();
        lines.push_back(module->make_conf_line());
    }
    while (next < kept.size())
        kept_line();
    return lines;
}

// The Errors line for a module line that is kept without a module.
void report_kept_line(const module_conf_entry& entry, bool known_type)
{
    // The cases are tried in order: no ";" in the value, then an unknown type, then a known type
    // whose module failed to load.
    if (!entry.valid)
        log_error("%s=%s: not a module line (no \";\"); kept unchanged in gateway.conf", entry.key.c_str(),
                  entry.value.c_str());
    else if (!known_type)
        log_error("%s: unknown module type %s; its line is kept unchanged in gateway.conf", entry.key.c_str(),
                  entry.so_name.c_str());
    else
        log_error("%s: %s did not load; its line and file are kept unchanged", entry.key.c_str(),
                  entry.config_file.c_str());
}

std::string changed_files_question(const std::vector<std::string>& files, const std::vector<std::string>& tied)
{
    std::string question = "These files changed on disk since brimlet read them:\n";
    for (const std::string& file : files)
        question += file + "\n";
    // The second section lists files pulled in by files_tied_to and appears only when there are
    // any.
    if (!tied.empty()) {
        question += "These files hold tags whose addresses moved with them in brimlet:\n";
        for (const std::string& file : tied)
            question += file + "\n";
    }
    return question + "Overwrite them with the configuration shown in brimlet (\"yes\")? If \"no\", these files are "
                      "kept as they are on disk and the edits made in them in brimlet are dropped; the other files "
                      "are saved and the configuration is read again. \"Cancel\" saves nothing";
}

// "a", "a and b", "a, b and c".
std::string names_text(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// EMPTY_CONSUMER lists the tags as they stood when it was selected, with
// their producers: a list that outlives those is dropped (its next selection
// lists them afresh).
void forget_empty_consumer_rows()
{
    if (empty_consumer_c* empty = empty_consumer(); empty && empty->bunch())
        empty->bunch()->clear();
}

std::string paths_text(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + path;
    // An empty list reads "none" in the save error message.
    return text.empty() ? "none" : text;
}

} // namespace

std::string absolute_path(const std::string& path)
{
    // An empty path stays empty. If std::filesystem::absolute fails, the input comes back
    // unchanged; otherwise "." and ".." are removed lexically, without resolving links.
    if (path.empty())
        return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// Registers itself as the current document. A check_threads_ value of zero turns off the
// background checks that parse_config starts.
doc_c::doc_c() : check_threads_(file_checks::default_threads())
{
    g_document = this;
}

doc_c::~doc_c()
{
    // The configuration is released before the global pointer is cleared, so code called during
    // the close still finds this document.
    close_configuration();
    if (g_document == this)
        g_document = nullptr;
}

doc_c* current_document()
{
    return g_document;
}

bool doc_c::open_document(const std::string& path)
{
    // A download into this folder that ended while its files moved in is undone
    // first, so the configuration read is never half the device's.
    settle_ended_download_before_open(folder_of(absolute_path(path)));
    std::string bytes;
    // The framework opens the file before it clears anything: a file that
    // cannot be read leaves the open configuration as it was.
    const read_result read = read_whole_file(path, bytes);
    // Only a missing file leaves the open configuration untouched. A too_large file still closes
    // it and reaches parse_config, which logs the size and fails.
    if (read == read_result::missing) {
        shell().message_box("Cannot open file " + path);
        return false;
    }
    close_configuration();
    // The title and the recent-file list name the file the same from any folder.
    path_ = absolute_path(path);
    modified_ = false;
    // An empty readable file opens as an empty document: path_ is set, but nothing is parsed and
    // open_ stays false.
    if (read == read_result::ok && bytes.empty())
        return true;
    working_dir_ = folder_of(path_);
    set_connection_local_dir(working_dir_);
    // The order matters: modules join the tree first, then their files are stamped, then
    // note_tag_addresses(nullptr) records every tag's address as the baseline that files_tied_to
    // compares against.
    if (parse_config(path_)) {
        open_ = true;
        attach_modules_to_tree();
        note_files_on_disk();
        note_tag_addresses(nullptr);
        for (const auto& [file, users] : shared_files())
            log_error("%s use one file %s; no save writes it while they do", names_text(users).c_str(),
                      file.c_str());
    } else {
        // Nothing is open: the title names no file.
        path_.clear();
    }
    // Returns true even when parsing failed; that failure shows only through is_open() and the
    // cleared path.
    return true;
}

bool doc_c::parse_config(const std::string& path)
{
    try {
        std::string bytes;
        gateway_conf conf;
        std::string error;
        switch (read_whole_file(path, bytes)) {
        case read_result::missing: error = "can not read " + path; break;
        case read_result::too_large:
            error = "the file is larger than " + std::to_string(gateway_conf_max_size) + " bytes";
            break;
        case read_result::ok:
            // A parser that fails without a message still produces an error text, so such a
            // failure is logged.
            if (!read_gateway_conf(bytes, conf, error) && error.empty())
                error = "unreadable file";
            break;
        }
        if (!error.empty()) {
            log_error("Exception in parse_config: %s", error.c_str());
            return false;
        }
        // Settings are applied before any module is created. The original texts are kept for
        // side_lines.
        apply_settings(gateway_node(), conf.settings);
        producer_texts_ = std::move(conf.producer_texts);
        consumer_texts_ = std::move(conf.consumer_texts);
        // An empty side is only logged; opening goes on.
        if (conf.producers.empty())
            log_error("No producer drivers");
        if (conf.consumers.empty())
            log_error("No consumer drivers");
        std::vector<module_conf_entry> producer_entries;
        std::vector<module_conf_entry> consumer_entries;
        for (const auto& [key, value] : conf.producers)
            producer_entries.emplace_back(key, value);
        for (const auto& [key, value] : conf.consumers)
            consumer_entries.emplace_back(key, value);
        // The files are checked on threads of their own meanwhile; each module
        // still lists its check's messages where a sequential open would.
        if (check_threads_ > 0)
            start_module_checks(producer_entries, consumer_entries, check_threads_);
        for (module_conf_entry& entry : producer_entries) {
            // A module that cannot be created keeps its key and value in kept_producers_, so the
            // next save writes its line back unchanged.
            if (std::shared_ptr<producer_c> module = create_producer_module(entry)) {
                producers_.push_back(std::move(module));
            } else {
                report_kept_line(entry, is_known_producer_entry(entry));
                kept_producers_.emplace_back(entry.key, entry.value);
            }
        }
        for (module_conf_entry& entry : consumer_entries) {
            if (std::shared_ptr<consumer_c> module = create_consumer_module(entry)) {
                consumers_.push_back(std::move(module));
            } else {
                report_kept_line(entry, is_known_consumer_entry(entry));
                kept_consumers_.emplace_back(entry.key, entry.value);
            }
        }
        return true;
    } catch (const std::exception& e) {
        log_error("Exception in parse_config: %s", e.what());
    } catch (...) {
        log_error("Unknown exception in parse_config");
    }
    // Nothing half open: what was created before the failure goes again.
    close_configuration();
    return false;
}

void doc_c::attach_modules_to_tree()
{
    // With no root item, 0 is passed as the parent item.
    tree_item producers_item = root_producer() ? root_producer()->item() : 0;
    tree_item consumers_item = root_consumer() ? root_consumer()->item() : 0;
    for (const auto& module : producers_)
        module->insert_into_producer_tree(producers_item);
    for (const auto& module : consumers_)
        module->insert_into_consumer_tree(consumers_item);
}

bool doc_c::check_unique_names()
{
    // Producers are checked first; consumers are checked only when the producers pass.
    return check_side(producers_, kept_producers_, "Producers names are not unique") &&
           check_side(consumers_, kept_consumers_, "Consumers names are not unique");
}

std::string doc_c::gateway_conf_text()
{
    // Settings come from the gateway node as it is now, and each side's lines are merged with its
    // kept lines.
    return write_gateway_conf(settings_of(gateway_node()), side_lines(producers_, kept_producers_, producer_texts_),
                              side_lines(consumers_, kept_consumers_, consumer_texts_));
}

doc_c::disk_stamp doc_c::stamp_of(const std::string& path)
{
    disk_stamp stamp;
    std::error_code error;
    // A missing or non-regular file gives exists false and leaves the other fields at their
    // defaults. Errors from the time and size queries go into error and are not checked. Device
    // and inode tell apart a file that was replaced by another with the same time and size.
    stamp.exists = std::filesystem::is_regular_file(path, error);
    if (stamp.exists) {
        stamp.time = std::filesystem::last_write_time(path, error);
        stamp.size = std::filesystem::file_size(path, error);
        if (struct stat info {}; ::stat(path.c_str(), &info) == 0) {
            stamp.device = info.st_dev;
            stamp.inode = info.st_ino;
        }
    }
    return stamp;
}

void doc_c::note_files_on_disk()
{
    // Stamps are keyed by path, so two modules on one file share one entry. Files of kept lines
    // are not stamped.
    stamps_.clear();
    if (!open_)
        return;
    stamps_[path_] = stamp_of(path_);
    for (const auto& module : producers_)
        stamps_[module->config_file_path()] = stamp_of(module->config_file_path());
    for (const auto& module : consumers_)
        stamps_[module->config_file_path()] = stamp_of(module->config_file_path());
}

std::vector<std::string> doc_c::files_changed_on_disk() const
{
    std::vector<std::string> changed;
    if (!open_)
        return changed;
    // Only files a save writes count: gateway.conf and the loaded modules' files.
    std::vector<std::string> written{path_};
    for (const auto& module : producers_)
        written.push_back(module->config_file_path());
    for (const auto& module : consumers_)
        written.push_back(module->config_file_path());
    for (const std::string& path : written) {
        const auto stamp = stamps_.find(path);
        // A path with no stamp never counts as changed. A path listed by several modules is
        // reported once.
        if (stamp != stamps_.end() && !(stamp->second == stamp_of(path)) &&
            std::find(changed.begin(), changed.end(), path) == changed.end())
            changed.push_back(path);
    }
    return changed;
}

std::vector<module_file_use> doc_c::module_files() const
{
    std::vector<module_file_use> files;
    for (const auto& module : producers_)
        files.push_back({module.get(), module->key(), module->config_file_path()});
    for (const auto& module : consumers_)
        files.push_back({module.get(), module->key(), module->config_file_path()});
    // Kept lines whose value parses get a null module and a path made from working_dir_ and only
    // the file-name part of their config file.
    for (const auto* kept : {&kept_producers_, &kept_consumers_})
        for (const auto& [key, value] : *kept)
            if (const module_conf_entry entry(key, value); entry.valid)
                files.push_back({nullptr, key, join_path(working_dir_, file_name_of(entry.config_file))});
    return files;
}

std::map<std::string, std::vector<std::string>> doc_c::shared_files() const
{
    std::map<std::string, std::vector<std::string>> users;
    for (const module_file_use& use : module_files())
        if (use.module && !file_name_of(use.path).empty())
            users[resolved_path(use.path)].push_back(use.name);
    std::erase_if(users, [](const auto& file) { return file.second.size() < 2; });
    return users;
}

namespace {

// The file of the module that owns a tag row, when the module is one of the
// document's.
const std::string* file_of_row(const tag_prop_c* row, const std::map<const module_c*, std::string>& files)
{
    // A null row, or a module that is not the document's, gives null; files never holds a null
    // key.
    tree_entry_c* entry = row ? row->module() : nullptr;
    module_c* module = entry ? entry->owning_module() : nullptr;
    const auto file = files.find(module);
    return file == files.end() ? nullptr : &file->second;
}

} // namespace

std::map<const module_c*, std::string> doc_c::files_by_module() const
{
    std::map<const module_c*, std::string> files;
    for (const module_file_use& use : module_files())
        if (use.module)
            files[use.module] = use.path;
    return files;
}

void doc_c::note_tag_addresses(const std::set<std::string>* saved)
{
    // With saved null, the baseline is rebuilt from scratch. With a set, only tags whose producer
    // and every consumer are in a saved file, or in no module file of the document, get their
    // address updated; the other tags keep their earlier record.
    if (!saved)
        disk_addresses_.clear();
    const auto files = files_by_module();
    auto on_disk = [&](const tag_prop_c* row) {
        const std::string* file = file_of_row(row, files);
        return !saved || !file || saved->count(*file);
    };
    for (const auto& [address, tag] : tag_map()) {
        // A tag with no producer or with a fake producer is never recorded.
        if (!tag->producer() || tag->producer()->is_fake() || !on_disk(tag->producer()))
            continue;
        if (std::all_of(tag->consumers().begin(), tag->consumers().end(),
                        [&](const auto& consumer) { return on_disk(consumer.get()); }))
            disk_addresses_[tag] = address;
    }
}

std::vector<std::string> doc_c::files_tied_to(const std::vector<std::string>& kept) const
{
    const auto files = files_by_module();
    // Every moved tag with the files of its producer and consumers.
    std::vector<std::set<std::string>> bound;
    for (const auto& [address, tag] : tag_map()) {
        const std::string* producer = tag->producer() && !tag->producer()->is_fake()
                                          ? file_of_row(tag->producer(), files)
                                          : nullptr;
        const auto read = disk_addresses_.find(tag);
        // A tag counts as moved when it has no record or its address differs from the recorded
        // one. Tags without a real producer in a module file of the document, or without
        // consumers, are skipped.
        if (!producer || tag->consumers().empty() || (read != disk_addresses_.end() && read->second == address))
            continue;
        std::set<std::string> together{*producer};
        for (const auto& consumer : tag->consumers())
            if (const std::string* file = file_of_row(consumer.get(), files))
                together.insert(*file);
        // A tag whose files are all one file links nothing.
        if (together.size() > 1)
            bound.push_back(std::move(together));
    }
    std::set<std::string> keep(kept.begin(), kept.end());
    std::vector<std::string> tied;
    // Closes transitively over the links, starting from kept, and returns only files that were
    // added. For example, kept {A}, tag1 on {A, B} and tag2 on {B, C} give B, then C.
    for (bool grew = true; grew;) {
        grew = false;
        for (const std::set<std::string>& together : bound) {
            if (std::none_of(together.begin(), together.end(), [&](const auto& file) { return keep.count(file); }))
                continue;
            for (const std::string& file : together)
                if (keep.insert(file).second) {
                    tied.push_back(file);
                    grew = true;
                }
        }
    }
    return tied;
}

bool doc_c::save_document()
{
    // With no path, or with duplicate names, nothing is written.
    if (path_.empty() || !check_unique_names())
        return false;
    std::vector<std::string> keep;
    if (std::vector<std::string> changed = files_changed_on_disk(); !changed.empty()) {
        std::vector<std::string> tied = files_tied_to(changed);
        const save_changes_answer answer = ask_about_changed_files
                                               ? ask_about_changed_files(changed_files_question(changed, tied))
                                               : save_changes_answer::cancel;
        if (answer == save_changes_answer::cancel)
            return false;
        // With "yes", keep stays empty and every file is overwritten.
        if (answer == save_changes_answer::no) {
            keep = std::move(changed);
            keep.insert(keep.end(), tied.begin(), tied.end());
        }
    }
    std::vector<written_module_file> written;
    const bool all_saved = write_files(keep, written);
    if (keep.empty() || !all_saved) {
        // What the next open would report is said now, while the edits are at hand.
        report_saved_file_checks(written);
        // A file that failed keeps the edits unsaved (its line is on "Errors"),
        // and nothing is read again over them.
        modified_ = !all_saved;
        return all_saved;
    }
    // The files kept on disk win: the configuration is read again, the other
    // files with the edits just written.
    open_document(std::string(path_));
    return open_;
}

void doc_c::report_saved_file_checks(const std::vector<written_module_file>& written) const
{
    // This does nothing unless check_saved_files_ is set. Only files whose check could be opened
    // are checked.
    if (!check_saved_files_)
        return;
    std::vector<xml_preproc_c> validators;
    for (const written_module_file& file : written) {
        xml_preproc_c check;
        if (open_file_check(file.entry, file.path, check))
            validators.push_back(std::move(check));
    }
    if (validators.empty())
        return;
    std::vector<std::pair<std::string, std::string>> checked; // path, schema
    // Built before the validators are moved away, so the i-th answer taken matches the i-th
    // checked entry.
    for (const xml_preproc_c& check : validators)
        checked.emplace_back(check.file_name(), check.schema_name());
    file_checks checks(std::move(validators), shell().program_dir_path("xml_schemas"), check_threads_);
    for (std::size_t i = 0; i < checked.size(); ++i) {
        file_check answer = checks.take(i);
        const std::vector<std::string> lines =
            file_check_lines(checked[i].first, checked[i].second, answer.ran, std::move(answer.messages));
        if (lines.empty())
            continue;
        log_error("%s is saved; its check, as the next open makes it, reports:", checked[i].first.c_str());
        for (const std::string& line : lines)
            log_error_text(line);
    }
}

bool doc_c::write_files(const std::vector<std::string>& keep, std::vector<written_module_file>& written)
{
    auto kept = [&keep](const std::string& path) { return std::find(keep.begin(), keep.end(), path) != keep.end(); };
    // Neither of two modules on one file writes it over the other's edits, and
    // a file that follows addresses moved with such a file waits with it.
    const auto shared = shared_files();
    std::vector<std::string> refused;
    std::set<std::string> said;
    // Every loaded module on a shared file is refused. said makes each shared file's message
    // appear once, though each user's path is refused.
    for (const module_file_use& use : module_files())
        if (const auto users = shared.find(resolved_path(use.path)); use.module && users != shared.end()) {
            if (said.insert(users->first).second)
                log_error("can't save %s: %s use it as their file", use.path.c_str(),
                          names_text(users->second).c_str());
            refused.push_back(use.path);
        }
    // Files tied to a refused or kept file are refused too, so moved tag addresses never reach
    // only one side of a link.
    std::vector<std::string> held = refused;
    held.insert(held.end(), keep.begin(), keep.end());
    for (const std::string& path : files_tied_to(held)) {
        log_error("can't save %s: tags whose addresses moved in brimlet link it to a file that is not saved",
                  path.c_str());
        refused.push_back(path);
    }
    // Any refusal already means the save is not complete, even though the other files are written.
    bool all_saved = refused.empty();
    whole_file_batch batch;
    std::vector<written_module_file> staged;
    auto stage = [&](module_c& module) {
        const std::string path = module.config_file_path();
        // After the first failure in the batch, nothing more is staged; kept and refused files are
        // skipped.
        if (batch.failed() || kept(path) || std::find(refused.begin(), refused.end(), path) != refused.end())
            return;
        // A module that fails to stage marks the save incomplete.
        if (!module.stage_config(batch))
            all_saved = false;
        else
            staged.push_back({module.document().file_name(),
                              module_conf_entry(module.key(), module.so_name() + ";" + module.config_file())});
    };
    for (const auto& module : producers_)
        stage(*module);
    for (const auto& module : consumers_)
        stage(*module);
    // gateway.conf goes last, so that it never names a new module's file
    // before that file is on disk.
    if (!batch.failed() && !kept(path_))
        batch.stage(path_, gateway_conf_text());
    // A failure while staging ends the save before commit, and the staged contents are dropped.
    if (batch.failed()) {
        batch.drop();
        log_error("can't save %s; no file of the configuration was changed", batch.error().c_str());
        return false;
    }
    const bool committed = batch.commit();
    std::set<std::string> saved;
    // Only files the commit saved are stamped and counted for the tag baseline.
    for (const std::string& path : batch.saved()) {
        // What was written is what the program read: only those files are
        // noted, a kept file still counts as changed on disk.
        stamps_[path] = stamp_of(path);
        saved.insert(path);
    }
    note_tag_addresses(&saved);
    for (const std::string& change : batch.ownership_changes())
        log_error_text(change);
    if (!committed)
        log_error("can't save %s; saved: %s; not saved: %s", batch.error().c_str(),
                  paths_text(batch.saved()).c_str(), paths_text(batch.not_saved()).c_str());
    // Only files that were both staged and saved are handed to report_saved_file_checks.
    for (written_module_file& file : staged)
        if (saved.count(file.path))
            written.push_back(std::move(file));
    // True only when the commit succeeded and nothing was refused or failed to stage.
    return committed && all_saved;
}

void doc_c::new_document(bool application_initialised, std::string& path_to_open)
{
    path_to_open.clear();
    close_configuration();
    path_.clear();
    modified_ = false;
    // Before the application is initialised, only an empty document is set up.
    if (application_initialised)
        new_configuration(path_to_open);
}

void doc_c::new_configuration(std::string& path_to_open)
{
    path_to_open.clear();
    close_configuration();
    connection_link_i* connection = connection_link();
    if (!connection) {
        log_error("CONNECTION object is not initialized");
        return;
    }
    const std::string id = connection->typed_controller_id();
    if (id.empty()) {
        log_error("CONNECTION.ID is empty, specify it!");
        return;
    }
    // The controller ID is set before the directory is created, since the local directory is built
    // from it.
    connection->set_current_controller_id(id);
    if (!connection->create_local_dir()) {
        log_error("can't created directory %s", connection->local_dir().c_str());
        return;
    }
    const std::string folder = connection->local_dir();
    const std::string path = folder + "/gateway.conf";
    // If the file exists, "yes" overwrites it with the default text and "no" opens it as it is. A
    // failed write ends here with path_to_open empty.
    if (file_exists(path)) {
        if (ask_yes_no(format_log_line("gateway.conf already exist in %s, do you want to clear it(\"yes\")? If "
                                       "\"no\", then existing config will be opened",
                                       folder.c_str())) &&
            !write_default_gateway_conf(path))
            return;
    } else if (!write_default_gateway_conf(path)) {
        return;
    }
    // The node's own open: an empty file gets the default text first.
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0 && !error && !write_default_gateway_conf(path))
        return;
    // Set only on success; the file is opened by whoever receives it.
    path_to_open = path;
}

void doc_c::close_configuration()
{
    // A null argument means the whole configuration is going.
    if (before_release)
        before_release(nullptr);
    // EMPTY_CONSUMER's rows name the producers of the tags they list.
    forget_empty_consumer_rows();
    // The diagnostics list outlives the configuration: the rows its modules
    // declared go with them, or they would name freed modules.
    for (const auto& module : consumers_)
        release_module_diagnostic_tags(module.get());
    for (const auto& module : producers_)
        release_module_diagnostic_tags(module.get());
    // Modules are dropped only after their diagnostic rows are released, and the tag map is
    // cleared after the modules.
    consumers_.clear();
    producers_.clear();
    kept_producers_.clear();
    kept_consumers_.clear();
    producer_texts_.clear();
    consumer_texts_.clear();
    stamps_.clear();
    disk_addresses_.clear();
    clear_fake_producer();
    clear_tag_map();
    refresh_diagnostics_view();
    open_ = false;
}

void doc_c::release_modules()
{
    // Unlike close_configuration, this leaves the kept lines, texts, stamps, tag map and open_ as
    // they are. Each module's children are cleared before its list lets go of it.
    clear_properties_pane();
    for (const auto& module : producers_)
        module->clear_children();
    producers_.clear();
    clear_fake_producer();
    refresh_diagnostics_view();
    for (const auto& module : consumers_)
        module->clear_children();
    consumers_.clear();
}

// ---- process-wide operations

bool is_configuration_open()
{
    return g_document && g_document->is_open();
}

std::string current_config_dir()
{
    return g_document ? g_document->working_dir() : std::string();
}

std::string current_document_path()
{
    return g_document ? g_document->path() : std::string();
}

std::string make_main_window_title()
{
    // A document with an empty path gives "Brimlet " with a trailing space.
    return g_document ? "Brimlet " + g_document->path() : std::string("Brimlet");
}

void add_producer_to_current_document(std::shared_ptr<producer_c> module)
{
    // A null module is ignored. Adding marks the document modified but does not attach the module
    // to the tree.
    if (g_document && module) {
        g_document->producers().push_back(std::move(module));
        g_document->set_modified(true);
    }
}

void add_consumer_to_current_document(std::shared_ptr<consumer_c> module)
{
    if (g_document && module) {
        g_document->consumers().push_back(std::move(module));
        g_document->set_modified(true);
    }
}

namespace {

template <typename Module>
void remove_from(std::vector<std::shared_ptr<Module>>& list, Module& module)
{
    // Only the first match is erased, and a module that is not in the list is left alone.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == &module) {
            std::shared_ptr<Module> keep = *it; // dies after the list let go
            list.erase(it);
            return;
        }
    }
}

} // namespace

void remove_producer_from_document(producer_c& module)
{
    if (!g_document)
        return;
    // The module leaves the list last, so it is still alive for the notification, the row cleanup
    // and the release before it.
    if (g_document->before_release)
        g_document->before_release(&module);
    forget_empty_consumer_rows();
    release_removed_producer(module);
    g_document->set_modified(true);
    remove_from(g_document->producers(), module);
}

void remove_consumer_from_document(consumer_c& module)
{
    if (!g_document)
        return;
    if (g_document->before_release)
        g_document->before_release(&module);
    forget_empty_consumer_rows();
    release_removed_consumer(module);
    g_document->set_modified(true);
    remove_from(g_document->consumers(), module);
}

void close_configuration()
{
    if (g_document)
        g_document->close_configuration();
}

void release_document_modules()
{
    if (g_document)
        g_document->release_modules();
}

bool write_default_gateway_conf(const std::string& path)
{
    // A failed write is logged with the path and reported as false.
    if (write_whole_file(path, default_gateway_conf_text))
        return true;
    log_error("Create \"%s\" file failed", path.c_str());
    return false;
}
