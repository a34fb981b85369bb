#pragma once
// The one configuration document: reads gateway.conf, creates the modules it
// names, writes them back on save and clears them on close. No windows here:
// the frame asks the questions and runs the dialogs around it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/conf/gateway_conf.h"
#include "app/prompts.h"
#include "model/module.h"
#include "model/shell_services.h"

class module_c;
class producer_c;
class consumer_c;
class tag_c;

class doc_c {
public:
    doc_c();
    ~doc_c();
    doc_c(const doc_c&) = delete;
    doc_c& operator=(const doc_c&) = delete;

    // The framework's open of a path: false (nothing changed) when the file
    // cannot be read; an empty file leaves no configuration open.
    bool open_document(const std::string& path);
    // Writes gateway.conf and every module file; false when refused or failed.
    // Files changed on disk since they were read are overwritten only when the
    // user says so (Yes). No keeps them as they are on disk and drops the edits
    // made in them, saves the other files and reads the configuration again;
    // Cancel writes nothing and keeps every edit.
    bool save_document();
    // Runs before anything of the document goes: the whole configuration
    // (null: close, New, Open, a recent file, a reload) or one module. The
    // window drops every editor and every row bound to it there.
    std::function<void(const module_c* going)> before_release;
    // The question about files changed on disk (the window shell sets it);
    // unset, it answers Cancel.
    std::function<save_changes_answer(const std::string& question)> ask_about_changed_files;
    // The files read or written by the program that changed on disk since.
    std::vector<std::string> files_changed_on_disk() const;
    // The files that must stay as they are on disk with these: a tag whose
    // address moved since the files were read binds its producer's file and
    // its consumers' files, which are kept or written together, so that every
    // link that held on disk still holds. These come in addition to kept.
    std::vector<std::string> files_tied_to(const std::vector<std::string>& kept) const;
    // Every module line with the file it names: the loaded modules and the
    // lines kept without one.
    std::vector<module_file_use> module_files() const;
    // The framework's new document: clears the contents and, once the program
    // has started, runs the new-configuration action. path_to_open receives the
    // gateway.conf the CONNECTION node opens next (empty for none).
    void new_document(bool application_initialised, std::string& path_to_open);

    void new_configuration(std::string& path_to_open);
    bool parse_config(const std::string& path);
    bool check_unique_names();
    std::string gateway_conf_text();
    void close_configuration();
    void release_modules();

    bool is_open() const { return open_; }
    const std::string& working_dir() const { return working_dir_; }
    const std::string& path() const { return path_; }
    void set_path(const std::string& path) { path_ = path; }
    bool modified() const { return modified_; }
    void set_modified(bool modified) { modified_ = modified; }
    // Threads the open checks the module files on (0: each module checks its
    // own file as it loads).
    unsigned check_threads() const { return check_threads_; }
    void set_check_threads(unsigned threads) { check_threads_ = threads; }
    // Whether a save checks the module files it wrote as the next open will
    // (on by default; a benchmark weighs the save without it).
    void set_check_saved_files(bool check) { check_saved_files_ = check; }

    // Module lines whose module did not load (an unknown module type, a line
    // without ";", a file that failed): kept as read, listed on "Errors" at
    // open, and written back unchanged in their place on every save, so
    // opening and saving loses nothing. In the order read (byte order of names).
    const std::vector<gateway_module_line>& kept_producer_lines() const { return kept_producers_; }
    const std::vector<gateway_module_line>& kept_consumer_lines() const { return kept_consumers_; }

    std::vector<std::shared_ptr<producer_c>>& producers() { return producers_; }
    std::vector<std::shared_ptr<consumer_c>>& consumers() { return consumers_; }

private:
    void attach_modules_to_tree();
    // Remembers how the configuration's files stand on disk now.
    void note_files_on_disk();
    // A module file a save wrote, with the module line that names it.
    struct written_module_file {
        std::string path;
        module_conf_entry entry;
    };
    // Writes every file but those in keep; false when one failed (reported).
    // written receives the module files it saved.
    bool write_files(const std::vector<std::string>& keep, std::vector<written_module_file>& written);
    // Checks the module files written as the next open checks them (on the
    // check threads) and lists on Errors what each check found; the files
    // stay written.
    void report_saved_file_checks(const std::vector<written_module_file>& written) const;
    // Each loaded module's file.
    std::map<const module_c*, std::string> files_by_module() const;
    // The files that two or more loaded modules use, with their users' names.
    std::map<std::string, std::vector<std::string>> shared_files() const;
    // Remembers the tags' addresses as the files on disk hold them, for the
    // tags whose producer and consumers all have their file in saved (all
    // tags when saved is null).
    void note_tag_addresses(const std::set<std::string>* saved);

    // What a file on disk looked like when the program last read or wrote it.
    struct disk_stamp {
        bool exists = false;
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        // A file renamed over it (a download) is another file, whatever its time and size.
        std::uintmax_t device = 0, inode = 0;
        bool operator==(const disk_stamp&) const = default;
    };
    static disk_stamp stamp_of(const std::string& path);

    bool open_ = false;
    bool modified_ = false;
    std::string working_dir_;
    std::string path_;
    unsigned check_threads_;
    bool check_saved_files_ = true;
    std::vector<std::shared_ptr<producer_c>> producers_;
    std::vector<std::shared_ptr<consumer_c>> consumers_;
    std::vector<gateway_module_line> kept_producers_;
    std::vector<gateway_module_line> kept_consumers_;
    // The module lines as the file held them, by name (see gateway_conf).
    std::map<std::string, std::string> producer_texts_;
    std::map<std::string, std::string> consumer_texts_;
    std::map<std::string, disk_stamp> stamps_;
    // The tags' addresses as the files on disk hold them.
    std::map<std::weak_ptr<tag_c>, int, std::owner_less<std::weak_ptr<tag_c>>> disk_addresses_;
};

// The path made absolute, so that it means the same file from any folder.
std::string absolute_path(const std::string& path);

// The one document, or null.
doc_c* current_document();

bool is_configuration_open();
std::string current_config_dir();
std::string current_document_path();
std::string make_main_window_title();
void add_producer_to_current_document(std::shared_ptr<producer_c> module);
void add_consumer_to_current_document(std::shared_ptr<consumer_c> module);
void remove_producer_from_document(producer_c& module);
void remove_consumer_from_document(consumer_c& module);
void close_configuration();
void release_document_modules();
// Writes the file whole with the default text; false (and a line on "Errors")
// when that fails, the old file then staying as it was.
bool write_default_gateway_conf(const std::string& path);
