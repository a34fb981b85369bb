#pragma once
// The shell services the model calls, answered by the panes of the main
// window. Lines from other threads are queued to the window thread.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <wx/progdlg.h>

#include "app/document_services.h"
#include "model/shell_services.h"

// How run_blocking starts the thread of a blocking call: the default starts a
// std::thread, which throws std::system_error when none can be made (the call
// then runs in place). Tests replace it.
using blocking_worker_start = std::function<std::thread(std::function<void()> body)>;
blocking_worker_start& blocking_worker_starter();

// How begin_progress builds the dialog of a device action. Tests replace it;
// one that throws stands for a dialog that cannot be built.
using progress_dialog_build = std::function<std::unique_ptr<wxProgressDialog>(const std::string& title)>;
progress_dialog_build& progress_dialog_builder();

class wx_shell_c : public document_services<shell_services_i> {
public:
    void add_output_line(const std::string& line) override;
    void add_error_line(const std::string& line) override;
    bool ask_yes_no(const std::string& question) override;
    void message_box(const std::string& text) override;
    std::string program_dir_path(const std::string& name) override;
    void show_status_message(const std::string& text) override;
    void post_scan_finished(std::function<void()> deliver) override;
    void begin_progress(const std::string& title) override;
    bool progress_step(const std::string& text) override;
    void end_progress() override;
    void run_blocking(const std::function<void()>& call) override;
    bool open_configuration(const std::string& path) override;
    bool save_current_document() override;
    bool query_save_changes(bool* saved = nullptr) override;

    bool tree_pane_exists() override;
    tree_item insert_tree_item(tree_side side, tree_item parent, const std::string& text) override;
    void delete_tree_item(tree_side side, tree_item item) override;
    void set_tree_item_text(tree_side side, tree_item item, const std::string& text) override;
    void select_tree_item(tree_side side, tree_item item) override;

    void clear_properties_pane() override;
    void add_property_group(prop_group& group) override;
    void invalidate_properties_pane() override;
    void set_properties_caption(const std::string* name) override;
    void refresh_property_row(prop_row& row) override;

    void clear_grid(tree_side side) override;
    void show_node_in_grid(tree_side side, tree_entry_c& node) override;
    void clear_grid_description(tree_side side) override;
    tree_entry_c* consumer_grid_node() override;
    int selected_producer_tag(std::string& name) override;
    void update_producer_grid_row(tag_prop_c& prop, int row) override;
    void update_grid_cell(tree_side side, tag_prop_c& prop, int row, bool redraw_now, int column) override;
    void cancel_deferred_grid_redraw() override;
    void flush_deferred_grid_redraw() override;

    bool choose_xml_file(std::string& path) override;
    bool ask_xml_file_path(std::string& path) override;
    bool import_attribute_dialog(std::string& from, std::string& to) override;
    bool assign_value_dialog(std::string& name, std::string& value) override;
    bool change_password_dialog(std::string& previous, std::string& next) override;
};
