#pragma once
// The application shell as the model sees it. The shell (app/) registers its
// implementation at start-up; with none registered every call does nothing,
// as while the panes do not exist yet. Tests register a recording one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class module_c;
class tree_entry_c;
class tag_prop_c;
class producer_c;
class consumer_c;
class prop_group;
class prop_row;

// The two configuration trees of the "Modules" pane.
enum class tree_side { producer, consumer };
// A tree item handle; 0 is no item.
using tree_item = std::uintptr_t;

// A module line of the open configuration and the file it names; module is
// null for a line kept without a module.
struct module_file_use {
    const module_c* module = nullptr;
    std::string name;
    std::string path;
};

class shell_services_i {
public:
    virtual ~shell_services_i() = default;

    // "Output" and "Errors" lists of the Auxiliary pane.
    virtual void add_output_line(const std::string& line) = 0;
    virtual void add_error_line(const std::string& line) = 0;

    // A message box with Yes and No; true for Yes.
    virtual bool ask_yes_no(const std::string& question) = 0;

    // Everything below answers "nothing there" until the shell overrides it.

    // A message box with an OK button.
    virtual void message_box(const std::string& /*text*/) {}
    // The first pane of the status bar; the text also becomes an "Output" line.
    virtual void show_status_message(const std::string& text) { add_output_line(text); }
    // Any thread: runs deliver on the window thread, then rebuilds the selected
    // node's page when its refresh_after_scan asks for it. Never blocks.
    virtual void post_scan_finished(std::function<void()> /*deliver*/) {}

    // Device actions run on the window thread; while one runs the shell shows
    // what it moves and keeps the window painted. step answers false once the
    // user asked to cancel (and keeps answering so until the end): the action
    // then ends at that file boundary. An empty text keeps the one shown.
    virtual void begin_progress(const std::string& /*title*/) {}
    virtual bool progress_step(const std::string& /*text*/) { return true; }
    virtual void end_progress() {}
    // Runs call, one blocking device call, while an action's progress dialog
    // is up: the window stays painted and Cancel stays live meanwhile. The call
    // may run on another thread, so it must not reach the shell. Without a
    // dialog (or a shell) it runs in place.
    virtual void run_blocking(const std::function<void()>& call) { call(); }

    // Document and folders.
    virtual bool is_configuration_open() { return false; }
    // Opens path as the configuration document (read again when already open).
    virtual bool open_configuration(const std::string& /*path*/) { return false; }
    // Saves the open document; false when refused or failed (and reported).
    virtual bool save_current_document() { return false; }
    // "Save changes?" while the open document holds unsaved edits: true when
    // they were saved, there were none, or the user let them go; false for
    // Cancel or a failed save. saved (when given) tells whether it saved.
    virtual bool query_save_changes(bool* saved = nullptr)
    {
        if (saved)
            *saved = false;
        return true;
    }
    virtual std::string current_config_dir() { return {}; }
    virtual std::string current_document_path() { return {}; }
    // The program directory joined with name; the default is the executable's folder.
    virtual std::string program_dir_path(const std::string& name);
    // The open document's module lists; nothing happens while none is open.
    virtual void add_producer_to_current_document(std::shared_ptr<producer_c> /*module*/) {}
    virtual void add_consumer_to_current_document(std::shared_ptr<consumer_c> /*module*/) {}
    virtual void remove_producer_from_document(producer_c& /*module*/) {}
    virtual void remove_consumer_from_document(consumer_c& /*module*/) {}
    // Every module line of the open document with the file it names.
    virtual std::vector<module_file_use> configuration_module_files() { return {}; }

    // The two trees of the "Modules" pane.
    virtual bool tree_pane_exists() { return false; }
    // Inserts text as the last child of parent (0: top level); answers the new item.
    virtual tree_item insert_tree_item(tree_side /*side*/, tree_item /*parent*/, const std::string& /*text*/)
    {
        return 0;
    }
    virtual void delete_tree_item(tree_side /*side*/, tree_item /*item*/) {}
    virtual void set_tree_item_text(tree_side /*side*/, tree_item /*item*/, const std::string& /*text*/) {}
    virtual void select_tree_item(tree_side /*side*/, tree_item /*item*/) {}

    // The Properties pane. The model owns the groups until the pane is cleared.
    virtual void clear_properties_pane() {}
    virtual void add_property_group(prop_group& /*group*/) {}
    virtual void invalidate_properties_pane() {}
    // "Properties " followed by the name, or "Properties" for null.
    virtual void set_properties_caption(const std::string* /*name*/) {}
    // A refused edit: the row shows its stored value again.
    virtual void refresh_property_row(prop_row& /*row*/) {}

    // The producer and consumer tag grids.
    virtual void clear_grid(tree_side /*side*/) {}
    virtual void show_node_in_grid(tree_side /*side*/, tree_entry_c& /*node*/) {}
    virtual void clear_grid_description(tree_side /*side*/) {}
    // The consumer node whose tags the consumer grid shows, or null.
    virtual tree_entry_c* consumer_grid_node() { return nullptr; }
    // The address of the producer grid's current tag and its column-1 text; -1 when none.
    virtual int selected_producer_tag(std::string& /*name*/) { return -1; }
    virtual void update_producer_grid_row(tag_prop_c& /*prop*/, int /*row*/) {}
    virtual void update_grid_cell(tree_side /*side*/, tag_prop_c& /*prop*/, int /*row*/, bool /*redraw_now*/,
                                  int /*column*/)
    {
    }
    virtual void cancel_deferred_grid_redraw() {}
    virtual void flush_deferred_grid_redraw() {}

    // Dialogs; each answers false for Cancel.
    // An open dialog for ".xml" files.
    virtual bool choose_xml_file(std::string& /*path*/) { return false; }
    // A save dialog with the default extension ".xml", starting at path.
    virtual bool ask_xml_file_path(std::string& /*path*/) { return false; }
    // "Attribute import" with the From and To attribute names.
    virtual bool import_attribute_dialog(std::string& /*from*/, std::string& /*to*/) { return false; }
    // "Assign value to attribute." with an attribute name and a value.
    virtual bool assign_value_dialog(std::string& /*name*/, std::string& /*value*/) { return false; }
    // "Change SFTP password" with the previous and the new password.
    virtual bool change_password_dialog(std::string& /*previous*/, std::string& /*next*/) { return false; }
};

// The registered shell, or null.
shell_services_i* shell_services();
// Registers (or, with null, removes) the shell; answers the one it replaces.
shell_services_i* set_shell_services(shell_services_i* shell);
// The registered shell, or one that does nothing.
shell_services_i& shell();

// What call answers, computed where run runs it: run takes a
// std::function<void()> and calls it once before it returns.
template <class Run, class F>
auto answered_by(Run&& run, F&& call) -> decltype(call())
{
    using result = decltype(call());
    if constexpr (std::is_void_v<result>) {
        run(std::function<void()>([&] { call(); }));
    } else {
        std::optional<result> answer;
        run(std::function<void()>([&] { answer.emplace(call()); }));
        return std::move(*answer);
    }
}

// What call answers, computed through shell().run_blocking.
template <class F>
auto blocking(F&& call) -> decltype(call())
{
    return answered_by([](const std::function<void()>& task) { shell().run_blocking(task); },
                       std::forward<F>(call));
}

// A device action's progress for as long as it lives; nested scopes share
// the outer one's dialog. Once cancelled, every later step answers false.
class progress_scope {
public:
    explicit progress_scope(const std::string& title) { shell().begin_progress(title); }
    ~progress_scope() { shell().end_progress(); }
    progress_scope(const progress_scope&) = delete;
    progress_scope& operator=(const progress_scope&) = delete;
    bool step(const std::string& text)
    {
        if (!cancelled_ && !shell().progress_step(text))
            cancelled_ = true;
        return !cancelled_;
    }
    bool cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};
