// Download, upload, start, stop and the gateway state of the CONNECTION node.
// A download fills a folder beside the local one and takes its place only
// when every file arrived, so a failed download never costs the user a file.
#include <filesystem>
#include <system_error>

#include "connection/connection_files.h"
#include "connection/root_connection.h"
#include "model/log.h"
#include "model/prop_row.h"
#include "model/shell_services.h"

namespace fs = std::filesystem;

namespace {

const char* const sftp_start_dir = "./configs";

struct marker_rule {
    const char* name;
    bool always; // else only while the state is neither starting nor stopping
    gateway_run_state state;
    const char* text;
};
const marker_rule marker_rules[] = {
    {"start", true, state_starting, "starting"},
    {"started", false, state_started, "started"},
    {"stop", true, state_stopping, "stopping"},
    {"stopped", false, state_stopped, "stopped"},
};

// The progress dialog's step; a cancel is reported once, where it stops the action.
bool go_on(const std::string& text, const char* action)
{
    if (shell().progress_step(text))
        return true;
    log_error("%s cancelled", action);
    return false;
}

// Replaces folder by fresh; the old contents go only after the new are in place.
bool swap_in_folder(const std::string& fresh, const std::string& folder)
{
    std::error_code error;
    const std::string old = folder + ".old";
    fs::remove_all(old, error);
    error.clear();
    const bool had_folder = fs::exists(folder, error);
    if (had_folder) {
        fs::rename(folder, old, error);
        if (error)
            return false;
    }
    fs::rename(fresh, folder, error);
    if (error) {
        if (had_folder) {
            std::error_code back;
            fs::rename(old, folder, back);
        }
        return false;
    }
    fs::remove_all(old, error);
    return true;
}

} // namespace

bool root_connection_c::list_device_folder()
{
    switch (connection_method) {
    case by_typed_id:
    case by_scanned_node: return list_device_folder_plc();
    case by_sftp: return list_device_folder_sftp();
    default: return false;
    }
}

bool root_connection_c::fetch_device_file(const std::string& name, const std::string& folder)
{
    if (connection_method == by_sftp)
        return fetch_file_sftp(std::string(sftp_start_dir) + "/" + name, folder);
    return fetch_file_plc(name, folder);
}

bool root_connection_c::put_device_file(const std::string& name)
{
    if (connection_method == by_sftp)
        return put_file_sftp(shell().current_config_dir() + "/" + name, std::string(sftp_start_dir) + "/start_stop/");
    return put_file_plc(name, shell().current_config_dir());
}

bool root_connection_c::write_marker(const std::string& marker)
{
    return connection_method == by_sftp ? write_marker_sftp(marker) : write_marker_plc(marker);
}

void root_connection_c::apply_marker(const std::string& name)
{
    for (const marker_rule& rule : marker_rules) {
        if (name != rule.name)
            continue;
        if (rule.always || (gateway_state != state_starting && gateway_state != state_stopping)) {
            gateway_state = rule.state;
            gateway_state_text = rule.text;
        }
        return;
    }
}

void root_connection_c::show_gateway_state()
{
    gateway_state = state_unknown;
    for (const std::string& name : remote_names)
        if (is_marker_name(name))
            apply_marker(name);
    if (state_row && row_shown(state_row)) {
        state_row->value = gateway_state_text;
        // A repaint alone would keep showing the grid's old copy of the value.
        shell().refresh_property_row(*state_row);
    }
    shell().invalidate_properties_pane();
}

bool root_connection_c::fetch_markers(const std::string& folder)
{
    bool all = true;
    for (const std::string& name : remote_names)
        if (is_marker_name(name)) {
            if (!go_on("Load file: " + name, "Download")) {
                all = false;
                break;
            }
            all = fetch_device_file(name, folder) && all;
        }
    show_gateway_state();
    return all;
}

bool root_connection_c::fetch_config_files(const std::string& folder)
{
    bool all = true;
    for (const std::string& name : remote_names)
        if (has_config_extension(name)) {
            if (!go_on("Load file: " + name, "Download"))
                return false;
            all = fetch_device_file(name, folder) && all;
        }
    return all;
}

bool root_connection_c::fetch_all(const std::string& folder)
{
    // The state is read from the markers' names; their files are the device's
    // and stay out of the configuration folder.
    const std::string scratch = folder + ".markers";
    std::error_code error;
    fs::remove_all(scratch, error);
    error.clear();
    bool markers = fs::create_directories(scratch, error) && !error;
    if (!markers)
        log_error("Can't create %s", scratch.c_str());
    else
        markers = fetch_markers(scratch);
    fs::remove_all(scratch, error);
    if (!shell().progress_step({}))
        return false; // cancelled among the markers, reported there
    const bool configs = fetch_config_files(folder);
    return markers && configs;
}

bool root_connection_c::open_local_gateway_conf()
{
    const std::string path = local_dir + "/gateway.conf";
    if (!fill_empty_gateway_conf(path))
        return false;
    return shell().open_configuration(path);
}

void root_connection_c::on_download_configs()
{
    if (!check_credentials())
        return;
    // The fetched configuration replaces the open document, wherever it lies.
    if (!shell().query_save_changes())
        return;
    progress_scope progress("Download from PLC");
    const auto failed = [this] {
        on_disconnect();
        disconnect_device();
        shell().show_status_message("Download failed");
    };
    if (!go_on("Connect to " + controller_id, "Download"))
        return failed();
    if (!connect_device(sftp_start_dir))
        return failed();
    // Made only once the device answered: a failed connect leaves no empty folder.
    if (!create_local_dir()) {
        log_error("Can't create the local folder for controller %s", controller_id.c_str());
        return failed();
    }
    if (!list_device_folder()) {
        std::error_code error;
        fs::remove(local_dir, error); // only when empty
        return failed();
    }
    const std::string fresh = local_dir + ".download";
    std::error_code error;
    fs::remove_all(fresh, error);
    error.clear();
    bool all = fs::create_directories(fresh, error) && !error;
    if (!all)
        log_error("Can't create %s", fresh.c_str());
    else
        all = fetch_all(fresh);
    on_disconnect();
    if (all && !fs::exists(fresh + "/gateway.conf", error))
        all = fill_empty_gateway_conf(fresh + "/gateway.conf");
    if (all && swap_in_folder(fresh, local_dir)) {
        shell().show_status_message("Download finished");
        open_local_gateway_conf();
    } else {
        fs::remove_all(fresh, error);
        // A folder this download made stays only if it holds something.
        fs::remove(local_dir, error);
        log_error("Download failed, the local folder %s was left as it was", local_dir.c_str());
        shell().show_status_message("Download failed");
    }
    disconnect_device();
}

bool root_connection_c::list_local_folder()
{
    std::vector<local_entry> entries;
    if (!list_folder(shell().current_config_dir(), entries))
        return false;
    local_names.clear();
    // Markers are the device's own answers and folders are not configuration.
    for (const local_entry& entry : entries)
        if (entry.is_file && !is_marker_name(entry.name))
            local_names.push_back(entry.name);
    return true;
}

bool root_connection_c::upload_local_files()
{
    if (!list_local_folder()) {
        log_error("Can't read the folder %s", shell().current_config_dir().c_str());
        return false;
    }
    std::size_t failed = 0;
    for (std::size_t i = 0; i < local_names.size(); ++i) {
        const std::string& name = local_names[i];
        if (!go_on("Upload file: " + name, "Upload")) {
            failed += local_names.size() - i;
            break;
        }
        shell().show_status_message("Upload file: " + name);
        if (!put_device_file(name))
            ++failed;
    }
    if (failed)
        log_error("Upload incomplete: %zu of %zu files were not sent", failed, local_names.size());
    return failed == 0;
}

void root_connection_c::on_upload_configs()
{
    if (!shell().is_configuration_open()) {
        log_error("Can't upload, no config is open");
        return;
    }
    if (!check_credentials())
        return;
    progress_scope progress("Upload to PLC");
    if (!go_on("Connect to " + controller_id, "Upload") || !connect_device(sftp_start_dir)) {
        disconnect_device();
        shell().show_status_message("Upload failed");
        return;
    }
    bool all = shell().save_current_document();
    if (!all)
        log_error("Upload stopped: the configuration was not saved");
    else
        all = upload_local_files();
    on_disconnect();
    disconnect_device();
    // The status bar ends with the outcome, not with the last file tried.
    shell().show_status_message(all ? "Upload completed" : "Upload failed");
}

void root_connection_c::run_gateway_command(const std::string& marker)
{
    if (!check_credentials())
        return;
    progress_scope progress(marker == "start" ? "Start gateway" : "Stop gateway");
    bool written = false;
    if (go_on("Connect to " + controller_id, marker == "start" ? "Start" : "Stop") &&
        connect_device(sftp_start_dir)) {
        written = write_marker(marker);
        // The state row shows at once what the device folder now holds.
        if (list_device_folder())
            show_gateway_state();
        on_disconnect();
    }
    disconnect_device();
    shell().show_status_message(written ? "Marker \"" + marker + "\" written"
                                        : "Marker \"" + marker + "\" not written");
}

void root_connection_c::refresh_gateway_state()
{
    if (!check_credentials())
        return;
    progress_scope progress("Get state");
    if (go_on("Connect to " + controller_id, "Get state") && connect_device(sftp_start_dir)) {
        if (list_device_folder())
            show_gateway_state();
        on_disconnect();
    }
    disconnect_device();
}
