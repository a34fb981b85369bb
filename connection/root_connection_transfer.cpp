// Download, upload, start, stop and the gateway state of the CONNECTION node.
// A download fills a folder beside the local one and moves the files in only
// when every one arrived, keeping the local files it did not bring; an upload
// stages every file under a temporary name and renames them into place only
// when all arrived, as one transaction on the device (upload_transaction.h).
// So a failed transfer never leaves a mix on either side.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "connection/connection_files.h"
#include "connection/download_staging.h"
#include "connection/root_connection.h"
#include "connection/sftp_parts.h"
#include "model/log.h"
#include "model/prop_row.h"
#include "model/shell_services.h"
#include "model/xml/regular_file.h"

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

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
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
    if (connection_method != by_sftp)
        return fetch_file_plc(name, folder);
    if (fetch_file_sftp(std::string(sftp_start_dir) + "/" + name, folder))
        return true;
    device_refused_file = sftp_session_.open_refused();
    // A Cancel dropped the link: its line is written, and nothing more is asked of the device.
    if (sftp_session_.cancelled()) {
        transfer_stopped = true;
        return false;
    }
    // Without the device no other file can come: one line, not one per file.
    if (sftp_session_.link_lost()) {
        log_error("Load file %s: the connection to the device was lost", shown_name(name).c_str());
        transfer_stopped = true;
    }
    return false;
}

bool root_connection_c::put_device_file(const std::string& name)
{
    if (connection_method == by_sftp)
        return put_file_sftp(shell().current_config_dir() + "/" + name, std::string(sftp_start_dir) + "/start_stop/");
    return put_file_plc(name, shell().current_config_dir());
}

std::unique_ptr<upload_device_i> root_connection_c::upload_device()
{
    return connection_method == by_sftp ? sftp_upload_device() : plc_upload_device();
}

bool root_connection_c::device_link_lost()
{
    if (connection_method == by_sftp)
        return sftp_session_.link_lost();
    return !plc_handler || (plc_handler->GetState() != plc_state_connected &&
                            plc_handler->GetState() != plc_state_running);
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
        if (is_marker_name(name) && !transfer_stopped) {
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
    // gateway.conf first: every file its module lines name is configuration,
    // whatever its extension.
    std::set<std::string> needed = {"gateway.conf"};
    bool all = true;
    if (transfer_stopped)
        return false;
    if (contains(remote_names, "gateway.conf")) {
        if (!go_on("Load file: gateway.conf", "Download") || !fetch_device_file("gateway.conf", folder))
            return false;
        // The names it gives decide what counts as configuration: unread, it gives none.
        std::string text;
        if (!read_regular_file(folder + "/gateway.conf", text)) {
            log_error("Load file gateway.conf: the fetched file could not be read back: %s", std::strerror(errno));
            return false;
        }
        for (const std::string& name : files_named_by_gateway_conf(text))
            if (needed.insert(name).second && !contains(remote_names, name))
                log_error("gateway.conf names %s, which the device does not have", shown_name(name).c_str());
    }
    for (const std::string& name : remote_names) {
        if (transfer_stopped)
            return false;
        const bool is_needed = needed.count(name) != 0;
        if (name == "gateway.conf" || (!is_needed && !has_config_extension(name)))
            continue;
        if (!fits_local_limits(folder, name)) {
            if (is_needed) {
                log_error("Load file %s, the path is too long", shown_name(name).c_str());
                all = false;
            } else {
                log_error("%s is not part of the configuration and its name is too long for a local file; not "
                          "fetched",
                          shown_name(name).c_str());
                names_not_fetched.push_back(name);
            }
            continue;
        }
        if (!go_on("Load file: " + shown_name(name), "Download"))
            return false;
        if (fetch_device_file(name, folder))
            continue;
        // A file the configuration does not need, which the device would not
        // give (a link that leads nowhere or round in a loop), is left out.
        if (!is_needed && device_refused_file && !transfer_stopped) {
            log_error("%s is not part of the configuration and the device would not give it; not fetched",
                      shown_name(name).c_str());
            names_not_fetched.push_back(name);
            continue;
        }
        all = false;
    }
    return all;
}

bool root_connection_c::fetch_all(const std::string& folder)
{
    // The state is read from the markers' names; their files are the device's
    // and stay out of the configuration folder.
    const std::string scratch = markers_folder(folder);
    std::error_code error;
    fs::remove_all(scratch, error);
    error.clear();
    bool markers = fs::create_directories(scratch, error) && !error;
    if (!markers)
        log_error("Can't create %s", scratch.c_str());
    else
        markers = fetch_markers(scratch);
    fs::remove_all(scratch, error);
    // A Cancel after the last marker (or on a device without one) ends here;
    // the download's last line says it was cancelled.
    if (!shell().progress_step({}))
        return false;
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
    // What the question saves may lie in the folder the download replaces:
    // then the files it replaces are kept.
    bool saved = false;
    if (!shell().query_save_changes(&saved))
        return;
    progress_scope progress("Download from PLC");
    // A Cancel is said as one wherever it landed, also where the step it cut
    // wrote no line of its own.
    const auto cancelled = [] { return !shell().progress_step({}); };
    const auto failed = [this, &cancelled] {
        const bool by_cancel = cancelled();
        on_disconnect();
        disconnect_device();
        shell().show_status_message(by_cancel ? "Download cancelled" : "Download failed");
    };
    if (!go_on("Connect to " + controller_id, "Download"))
        return failed();
    if (!connect_device(sftp_start_dir))
        return failed();
    // While another upload runs, the device holds some files of each configuration.
    std::set<std::string> upload_folder;
    bool unread = false;
    if (const std::string holder = device_holder(*upload_device(), nullptr, &upload_folder, &unread);
        !holder.empty()) {
        log_error("Download %s: %s; the local folder was left as it was",
                  !unread ? "refused" : cancelled() ? "cancelled" : "failed", holder.c_str());
        return failed();
    }
    // Made only once the device answered: a failed connect leaves no empty folder.
    if (!create_local_dir()) {
        log_error("Can't create the local folder for controller %s", controller_id.c_str());
        return failed();
    }
    // A linked folder is followed: the files are staged beside the folder it
    // points to, and the link itself is never touched.
    const std::string target = download_target(local_dir);
    const std::string shown_folder = target == local_dir ? local_dir : local_dir + " (a link to " + target + ")";
    std::error_code error;
    const auto remove_if_made_empty = [&] {
        if (target == local_dir)
            fs::remove(local_dir, error); // only when empty
    };
    if (target.empty()) {
        log_error("Download failed, the local folder %s is a link that leads nowhere", local_dir.c_str());
        return failed();
    }
    download_lock lock(target);
    if (!lock.held()) {
        if (lock.error() == EWOULDBLOCK)
            log_error("Download failed, another download into %s is running", shown_folder.c_str());
        else
            log_error("Download failed, the local folder %s cannot be opened: %s", shown_folder.c_str(),
                      std::strerror(lock.error()));
        return failed();
    }
    // What an ended download left is settled before anything new comes in.
    if (!settle_ended_download(target)) {
        log_error("Download failed, the local folder %s was left as it was", shown_folder.c_str());
        return failed();
    }
    if (!list_device_folder()) {
        if (cancelled())
            log_error("Download cancelled, the local folder %s was left as it was", shown_folder.c_str());
        remove_if_made_empty();
        return failed();
    }
    // Every scratch name carries the staging's token, under a record of its own.
    download_staging staging(target);
    transfer_stopped = false;
    names_not_fetched.clear();
    bool all = staging.begin();
    const std::string fresh = staging.folder();
    if (all)
        all = fetch_all(fresh);
    // An upload that began meanwhile may have placed files among those fetched.
    std::string holder;
    if (all) {
        holder = device_holder(*upload_device(), &upload_folder, nullptr, &unread);
        all = holder.empty();
    }
    on_disconnect();
    // A device without gateway.conf replaces none: the local one stays, and a
    // default is written only where there is none.
    const bool device_conf = all && fs::exists(fresh + "/gateway.conf", error);
    const bool device_conf_empty = device_conf && fs::file_size(fresh + "/gateway.conf", error) == 0 && !error;
    if (all && staging.move_in(saved)) {
        // The configuration came whole, but not every file went through.
        if (names_not_fetched.empty()) {
            shell().show_status_message("Download finished");
        } else {
            log_error("Download incomplete, not fetched: %s; the local folder %s got every other file",
                      shown_names(names_not_fetched).c_str(), shown_folder.c_str());
            shell().show_status_message("Download incomplete");
        }
        if (device_conf) {
            if (device_conf_empty)
                log_error("The device's gateway.conf is empty; a default gateway.conf was written");
            open_local_gateway_conf();
        } else if (fs::exists(fs::symlink_status(target + "/gateway.conf", error))) {
            log_error("The device holds no gateway.conf; the local gateway.conf was kept");
            shell().open_configuration(local_dir + "/gateway.conf");
        } else {
            log_error("The device holds no gateway.conf; a default gateway.conf was written");
            open_local_gateway_conf();
        }
    } else {
        staging.abandon();
        // A folder this download made stays only if it holds something.
        remove_if_made_empty();
        const bool by_cancel = cancelled();
        if (!holder.empty() && (!unread || !by_cancel))
            log_error("Download %s: %s; the local folder %s was left as it was", unread ? "failed" : "refused",
                      holder.c_str(), shown_folder.c_str());
        else
            log_error("Download %s, the local folder %s was left as it was", by_cancel ? "cancelled" : "failed",
                      shown_folder.c_str());
        shell().show_status_message(by_cancel ? "Download cancelled" : "Download failed");
    }
    disconnect_device();
}

bool root_connection_c::list_local_folder()
{
    std::vector<local_entry> entries;
    if (!list_folder(shell().current_config_dir(), entries))
        return false;
    local_names.clear();
    skipped_names.clear();
    // Markers are the device's own answers and folders are not configuration.
    for (const local_entry& entry : entries) {
        if (!entry.is_file || is_marker_name(entry.name))
            continue;
        // A scratch file of ours (an upload's, a save's, a download's) is no
        // file of the configuration; a name that a line of the device's
        // upload record cannot carry is not sent.
        if (const std::string maker = scratch_name_maker(entry.name); !maker.empty()) {
            log_error("%s was not sent: its name is that of %s", shown_name(entry.name).c_str(), maker.c_str());
            skipped_names.push_back(entry.name);
        } else if (!is_safe_local_name(entry.name)) {
            log_error("%s was not sent: its name holds a control character or a backslash",
                      shown_name(entry.name).c_str());
            skipped_names.push_back(entry.name);
        } else {
            local_names.push_back(entry.name);
        }
    }
    return true;
}

bool root_connection_c::upload_local_files()
{
    if (!list_local_folder()) {
        log_error("Can't read the folder %s", shell().current_config_dir().c_str());
        return false;
    }
    transfer_stopped = false;
    return run_upload(*upload_device(), local_names, [](const std::string& name) {
        if (!go_on("Upload file: " + name, "Upload"))
            return false;
        shell().show_status_message("Upload file: " + name);
        return true;
    });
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
        shell().show_status_message(progress.step({}) ? "Upload failed" : "Upload cancelled");
        return;
    }
    skipped_names.clear();
    bool all = shell().save_current_document();
    if (!all)
        log_error("Upload stopped: the configuration was not saved");
    else
        all = upload_local_files();
    on_disconnect();
    disconnect_device();
    // The status bar ends with the outcome, not with the last file tried.
    shell().show_status_message(!all && !progress.step({}) ? "Upload cancelled"
                                : !all                  ? "Upload failed"
                                : skipped_names.empty() ? "Upload completed"
                                                        : "Upload completed; some files were not sent, see Errors");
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
