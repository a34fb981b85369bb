/*
 * Implements the CONNECTION node: the most recently built node registers itself as the global one,
 * builds its PLC route from a factory wrapped by blocking_calls_through_shell, and shows its
 * settings and three buttons on the properties page. Before a connect, the chosen method turns the
 * typed ID or the selected scanned row into controller_id, and that ID names a folder under the
 * user's data folder. Scans report through a CScanNetworkCallback that reaches finish_scan only
 * while alive_ still points at the node. The destructor nulls alive_, clears the pane if it shows
 * this node's rows, disconnects a connected or running handler, and drops the handler before the
 * scan callback.
 */
#include "connection/root_connection.h"

#include <filesystem>
#include <system_error>

#include "connection/blocking_route.h"
#include "connection/connection_files.h"
#include "model/log.h"
#include "model/prop_row.h"
#include "model/shell_services.h"

namespace {
// Set by each constructor; only the node it names clears it.
root_connection_c* g_node = nullptr;
}

root_connection_c* connection_node()
{
    return g_node;
}

plc_connect_params::~plc_connect_params()
{
    ClearDeviceDesc(&device);
}

root_connection_c::root_connection_c(plc_route_factory routes)
    : routes_(blocking_calls_through_shell(std::move(routes))),
      // Read at every connect, so the page's edits count at once.
      sftp_session_([this] { return sftp_login{typed_id, user_name, password}; }),
      alive_(std::make_shared<root_connection_c*>(this))
{
    g_node = this;
    init_plc_connect_params();
    // An empty factory leaves plc_handler null, which on_scan reports and the destructor skips.
    if (routes_)
        plc_handler = routes_();
    insert_into_producer_tree(0);
}

// With a null row, true when any shown row belongs to this node; otherwise only when that exact
// row is shown and belongs to it.
bool root_connection_c::row_shown(const prop_row* row) const
{
    for (const auto& group : properties_page())
        for (const auto& shown : group->rows)
            if (shown->device == this && (!row || shown.get() == row))
                return true;
    return false;
}

root_connection_c::~root_connection_c()
{
    *alive_ = nullptr;
    // Rows bound to this node's members must not outlive it in the pane.
    if (row_shown(nullptr))
        clear_properties_pane();
    // Only the connected (1) and running (4) states are disconnected; any other state is left as
    // it is.
    if (plc_handler) {
        const std::int32_t state = plc_handler->GetState();
        if (state == plc_state_connected || state == plc_state_running)
            plc_handler->Disconnect();
    }
    // The handler goes first: it waits for a running scan to deliver its last
    // answer, so the callback is never called after it is gone.
    plc_handler.reset();
    scan_callback.reset();
    // A newer node may have replaced g_node since; it is left in place.
    if (g_node == this)
        g_node = nullptr;
}

void root_connection_c::clear_properties()
{
    // The cached row pointers are nulled before the base class clears the rows, so none of them
    // dangles.
    state_row = start_row = stop_row = nullptr;
    tree_entry_c::clear_properties();
}

void root_connection_c::on_connect()
{
    shell().message_box("connect");
}

void root_connection_c::fill_properties()
{
    auto group = std::make_unique<prop_group>("Connection");
    add_connection_method_row(*group, connection_method);
    add_text_member_row(*group, "Controller's ID ", "Hex IDof controller", typed_id, true);
    add_text_member_row(*group, "User", "User name", user_name, true);
    add_password_row(*group, "Password", "Password! PRESS ENTER AT THE END! Click button to change", password);
    add_list_row(*group, "Scanned Nodes", "Scanned nodes", selected_scanned_row, scanned_rows);
    struct button {
        const char* label;
        const char* description;
        std::string root_connection_c::*member;
        connection_button_mode mode;
        prop_row* root_connection_c::*slot;
    };
    // Each entry binds a text member and a slot through member pointers, so the one static table
    // serves every node; the slot receives the row add_button_row returns.
    static const button buttons[] = {
        {"Get state (click to refresh)", "Current gateway state", &root_connection_c::gateway_state_text,
         mode_refresh_state, &root_connection_c::state_row},
        {"Starting (click button)", "Enter and click button to start", &root_connection_c::start_text, mode_start,
         &root_connection_c::start_row},
        {"Stopping (click button)", "Enter and click button to stop", &root_connection_c::stop_text, mode_stop,
         &root_connection_c::stop_row},
    };
    for (const button& b : buttons)
        this->*b.slot = add_button_row(*group, b.label, b.description, this->*b.member, b.mode, this);
    add_group_to_properties(std::move(group));
}

bool root_connection_c::resolve_controller_id()
{
    // Three rules: by_sftp takes the typed ID unchecked, by_typed_id needs at least 4 characters
    // and a safe local name, and by_scanned_node reads the ID out of the selected row.
    switch (connection_method) {
    case by_sftp:
        controller_id = typed_id;
        return true;
    case by_typed_id:
        if (typed_id.size() < 4 || !is_safe_local_name(typed_id))
            return false;
        controller_id = typed_id;
        return true;
    case by_scanned_node: {
        const std::string& row = selected_scanned_row;
        const std::size_t blank = row.find(' ');
        if (row.size() < 10 || blank == std::string::npos)
            return false;
        controller_id.clear();
        for (std::size_t i = blank + 1; i < row.size() && row[i] != ' ' && controller_id.size() < 4; ++i)
            controller_id += row[i];
        return controller_id.size() == 4 && is_safe_local_name(controller_id);
    }
    default:
        return false;
    }
}

bool root_connection_c::check_credentials()
{
    // Checks run in order and only the first failure is logged.
    if (!resolve_controller_id()) {
        log_error("Can't get controller's id");
        return false;
    }
    if (user_name.empty()) {
        log_error("Can't get user name");
        return false;
    }
    if (password.empty()) {
        log_error("Can't get password");
        return false;
    }
    return true;
}

bool root_connection_c::connect_device(const std::string& start_dir)
{
    switch (connection_method) {
    case by_typed_id:
    case by_scanned_node: return connect_plc();
    case by_sftp: return connect_sftp(start_dir);
    default:
        log_error("Unknown connection method %d", int(connection_method));
        return false;
    }
}

void root_connection_c::disconnect_device()
{
    if (connection_method == by_sftp)
        close_sftp();
    // Only parameters whose value is a PLC string have their text freed; other parameter types are
    // left alone.
    for (std::uint32_t i = 0; i < plc_params.device.ulNumParams; ++i) {
        PlcParamValue* value = plc_params.device.pParams[i].pValue;
        if (value && value->ulType == PLC_PARAM_STRING)
            PlcStrFree(value->v.pszValue);
    }
}

bool root_connection_c::create_local_dir()
{
    // The ID names a folder of the user's data folder: nothing that leaves it.
    if (!is_safe_local_name(controller_id))
        return false;
    // For controller_id "A1B2" the folder is user_data_dir() followed by "/A1B2".
    local_dir = user_data_dir() + "/" + controller_id;
    std::error_code error;
    // The error_code overloads report failures without throwing; a folder that already exists
    // counts as success.
    if (std::filesystem::is_directory(local_dir, error))
        return true;
    return std::filesystem::create_directories(local_dir, error) && !error;
}

void root_connection_c::on_scan()
{
    if (!plc_handler) {
        shell().message_box("PLC Hander is not initialized");
        return;
    }
    if (scan_in_progress) {
        shell().message_box("Can't start scan, scan already in progress");
        return;
    }
    // Created once and reused; it holds only a weak pointer, so an outcome arriving after the node
    // is gone does nothing.
    if (!scan_callback) {
        std::weak_ptr<root_connection_c*> alive = alive_;
        scan_callback = std::make_unique<CScanNetworkCallback>([alive](const scan_outcome& outcome) {
            if (auto node = alive.lock(); node && *node)
                (*node)->finish_scan(outcome);
        });
    }
    scanned_rows.clear();
    scan_callback->start();
    shell().show_status_message("Scan in progress");
    // Only a start result of 0 marks the scan as running; otherwise the callback is abandoned and
    // the flag stays false, so a new scan can begin.
    if (plc_handler->ScanNetwork(scan_callback.get()) == 0)
        scan_in_progress = true;
    else
        scan_callback->abandon();
}

void root_connection_c::finish_scan(const scan_outcome& outcome)
{
    // The refused texts themselves are not echoed: they may hold control characters.
    for (std::size_t i = 0; i < outcome.refused.size(); ++i)
        log_error("Scanned node refused: its name or address is not allowed");
    // The rows replace the list, which on_scan emptied when the scan started.
    scanned_rows = outcome.rows;
    scan_in_progress = false;
    shell().show_status_message("Scan completed");
}
