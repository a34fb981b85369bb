#pragma once
// The "CONNECTION" node as the shell sees it. The node itself belongs to the
// device connection; it registers itself here, and with none registered the
// shell answers as the configuration does without that node.
#include <memory>
#include <string>

class tree_entry_c;

class connection_link_i {
public:
    virtual ~connection_link_i() = default;
    // The node in the tree (selection checks), or null.
    virtual tree_entry_c* node() = 0;
    // The controller ID as typed into its page; empty refuses a new configuration.
    virtual std::string typed_controller_id() = 0;
    virtual void set_current_controller_id(const std::string& id) = 0;
    // The program directory and the current controller ID; created when missing.
    virtual bool create_local_dir() = 0;
    virtual std::string local_dir() = 0;
    virtual void set_local_dir(const std::string& folder) = 0;
    // The main-menu device actions.
    virtual void run_download() = 0;
    virtual void run_upload() = 0;
    virtual void run_scan() = 0;
};

connection_link_i* connection_link();
// Creates the CONNECTION node on the PLC handler and registers it; the node
// lives, registered, as long as the answer.
std::unique_ptr<connection_link_i> create_connection_node();
// Registers (null removes) the node; answers the previous one.
connection_link_i* set_connection_link(connection_link_i* link);

// The main menu's CONNECTION actions; they do nothing without a node.
void set_connection_local_dir(const std::string& folder);
void run_connection_download();
void run_connection_upload();
void run_connection_scan();
