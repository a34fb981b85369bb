#pragma once
// The shell services the model calls, answered by the panes of the main
// window. Lines from other threads are queued to the window thread.
#include "app/document_services.h"
#include "model/shell_services.h"

class wx_shell_c : public document_services<shell_services_i> {
public:
    void add_output_line(const std::string& line) override;
    void add_error_line(const std::string& line) override;
    bool ask_yes_no(const std::string& question) override;
    void message_box(const std::string& text) override;
    std::string program_dir_path(const std::string& name) override;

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

    bool choose_xml_file(std::string& path) override;
    bool ask_xml_file_path(std::string& path) override;
};
