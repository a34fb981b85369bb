// The PLC route of the CONNECTION node: the handler's record, connect and
// disconnect, and the file primitives the transfers use.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "connection/connection_files.h"
#include "connection/root_connection.h"
#include "connection/sftp_parts.h"
#include "connection/upload_transaction.h"
#include "model/log.h"
#include "model/shell_services.h"

namespace {

// Every PLC route file operation addresses this one controller folder. Device paths are built as
// this folder, a slash and the file name, and are checked against local_path_limit.
const char* const device_folder = "./fenlow/configs";

// Pairs a file-service result code with the text logged for it.
struct result_text {
    std::int32_t result;
    const char* text;
};
// Results of a file service; a put prefixes "upload file %s, ".
const result_text file_results[] = {
    {1, "ZEVIzuduzu is not in state STATE_RUNNING."},
    {9, "Invalid function parameter"},
    {24, "PLC was not able to execute this service and returns an error"},
    {-1, "Common error in the underlying interfaces."},
};

// Linear lookup in file_results that returns null for a code without a row, so callers fall back
// to a line with the bare number. For example, 9 gives "Invalid function parameter" and 5 gives
// null.
const char* file_result_text(std::int32_t result)
{
    for (const result_text& row : file_results)
        if (row.result == result)
            return row.text;
    return nullptr;
}

// Both the connected and the running handler state count as a usable link; every other state
// counts as not connected.
bool connected(plc_route_i& handler)
{
    const std::int32_t state = handler.GetState();
    return state == plc_state_connected || state == plc_state_running;
}

} // namespace

// Resets the handler's connection record and device description to fixed values. It must run
// before connect_plc, because fill_device_params expects the three string parameters added below.
void root_connection_c::init_plc_connect_params()
{
    PlcConfig& c = plc_params.config;
    ClearPlcConfig(&c);
    c.ulId = 1;
    c.pszName = nullptr;
    c.it = IT_ARTI3;
    c.bActive = 1;
    c.bMotorola = 0;
    c.bLogin = 1;
    c.bLogToFile = 0;
    c.bPreCheckIdentity = 1;
    c.ulTimeout = 10000;
    c.ulNumTries = 1;
    c.ulWaitTime = 1000;
    c.ulReconnectTime = RTS_UI32(-1);
    c.pszHwType = PlcStrDup("Standard");
    c.ulHwVersion = 0;
    c.ulBufferSize = 0;
    c.ulLogFilter = 0;
    ClearDeviceDesc(&plc_params.device);
    // The order of these names is the order in which fill_device_params fills them from
    // controller_id, user_name and password.
    for (const char* name : {"Address", "User", "Password"}) {
        PlcParamValue value{};
        value.ulType = PLC_PARAM_STRING;
        value.v.pszValue = nullptr;
        AddDeviceParam(&plc_params.device, name, &value);
    }
    // The values stay null until a connect fills them.
    for (std::uint32_t i = 0; i < plc_params.device.ulNumParams; ++i)
        if (PlcParamValue* value = plc_params.device.pParams[i].pValue)
            PlcStrFree(value->v.pszValue);
}

// Copies controller_id, user_name and password into the first three device parameters. Each old
// string is freed before the new one is duplicated, so repeated connects carry the current values.
// A parameter without a value slot is skipped, and any parameter past the third is left alone.
void root_connection_c::fill_device_params()
{
    const std::string* values[] = {&controller_id, &user_name, &password};
    for (std::uint32_t i = 0; i < plc_params.device.ulNumParams && i < 3; ++i) {
        PlcParamValue* value = plc_params.device.pParams[i].pValue;
        if (!value)
            continue;
        PlcStrFree(value->v.pszValue);
        value->ulType = PLC_PARAM_STRING;
        value->v.pszValue = PlcStrDup(values[i]->c_str());
    }
}

// Connects through the PLC handler with the values current at the call. On success it settles what
// ended uploads left in the device folder, then returns true. On failure it logs one cause, tried
// in order: the user's cancel, a local port held by another program, then the connect result. It
// then replaces the handler with a fresh one from the route factory.
bool root_connection_c::connect_plc()
{
    fill_device_params();
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    const std::int32_t configured = plc_handler->SetConfig(&plc_params.config, &plc_params.device);
    plc_handler->GetTimeout();
    plc_handler->SetTimeout(10000);
    if (configured != 0) {
        log_error("ZEVIzuduzu: failed to setup config");
        return false;
    }
    const std::int32_t result = plc_handler->Connect(10);
    if (result == 0) {
        shell().show_status_message("connected");
        settle_plc_leftovers();
        return true;
    }
    // The user stopped the wait: whatever the handler answered, that is what happened.
    if (!shell().progress_step({})) {
        log_error("PLCHander: connecting to controller %s was cancelled", shown_name(controller_id).c_str());
    } else if (const int port = plc_handler->TakenLocalPort()) {
        // Not the controller's fault: the PC could not open its end of the network.
        log_error("PLCHander: the local port %d of the controller network is in use by another program", port);
    } else {
        switch (result) {
        case -1: log_error("PLCHander: failed to connect err = %d", int(plc_handler->GetLastConnectError())); break;
        case 1: log_error("PLCHander: PLC is not connected"); break;
        case 2: log_error("PLCHander: login failed"); break;
        default: log_error("PLCHander: failed to connect, result = %d", int(result)); break;
        }
    }
    // A fresh handler for the next attempt; the old one stops its runtime first.
    plc_handler.reset();
    // Without a factory plc_handler stays null, and later calls log that it is not initialized.
    if (routes_)
        plc_handler = routes_();
    return false;
}

// Does nothing when there is no handler or it is not connected. Results -1 and 7 are logged as
// errors; other results pass silently.
void root_connection_c::on_disconnect()
{
    if (!plc_handler || !connected(*plc_handler))
        return;
    const std::int32_t result = plc_handler->Disconnect();
    if (result == -1 || result == 7)
        log_error("Error while disconnect");
}

// Fills remote_names with the plain files of the device folder. Entries with non-zero flags are
// dropped, and names that is_safe_local_name refuses are dropped with a log line. An empty listing
// is a failure, but a listing whose entries are all dropped returns true with remote_names empty.
bool root_connection_c::list_device_folder_plc()
{
    remote_names.clear();
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    if (!connected(*plc_handler)) {
        log_error("ZEVIzuduzu: is not connected");
        return false;
    }
    PlcDirList* list = nullptr;
    const std::int32_t result = plc_handler->ReadDirectory(&list, device_folder);
    // Owns the list the handler allocated, so it is released on every return path.
    std::unique_ptr<PlcDirList> owned(list);
    if (result != 0 || !list) {
        log_error("ReadDirectory failed");
        return false;
    }
    if (list->GetCount() == 0) {
        log_error("ReadDirectory 0 entries");
        return false;
    }
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
        char* name = nullptr;
        RTS_UI32 flags = 0;
        if (!list->GetEntry(&name, &flags, i) || !name || flags != 0)
            continue;
        // A device name becomes a local path: nothing that leaves the folder.
        if (!is_safe_local_name(name)) {
            log_error("Device file name %s refused: it would leave the local folder", shown_name(name).c_str());
            continue;
        }
        remote_names.push_back(name);
    }
    return true;
}

// Fetches one device file into folder under the same name. device_refused_file is cleared first so
// that it describes only this call. Failures after which no later file can succeed (the local
// disk, a cancel, a lost link) set transfer_stopped. A device error with the link still up sets
// device_refused_file, so the caller can go on to the next file.
bool root_connection_c::fetch_file_plc(const std::string& name, const std::string& folder)
{
    device_refused_file = false;
    const std::string device_path = std::string(device_folder) + "/" + name;
    shell().show_status_message("Load file: " + shown_name(device_path));
    const std::string local_path = folder + "/" + name;
    // Both paths must fit. A name that fits the device limit but not the local folder's limits
    // fails here, before any transfer.
    if (device_path.size() > local_path_limit || !fits_local_limits(folder, name)) {
        log_error("Load file %s, the path is too long", shown_name(name).c_str());
        return false;
    }
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    // The handler writes a scratch file of ours beside the local file first (its
    // name fits whatever the name's length); a folder that refuses it is the
    // PC's fault and is named as such, not blamed on the controller.
    const std::string scratch = folder + "/" + fetch_scratch_name(name, new_upload_token(), fetch_suffix_room);
    const std::string partial = scratch + ".partial";
    // "wbx" opens only a file that does not exist yet, so the probe overwrites nothing. It proves
    // the folder takes a new file and is removed at once.
    if (std::FILE* probe = std::fopen(partial.c_str(), "wbx")) {
        std::fclose(probe);
        std::remove(partial.c_str());
    } else {
        log_error("Load file %s: the local file %s could not be written: %s", shown_name(name).c_str(),
                  local_path.c_str(), std::strerror(errno));
        transfer_stopped = true;
        return false;
    }
    const bool was_connected = connected(*plc_handler);
    // The handler's UploadFile moves a file from the controller to the PC; the other direction is
    // DownloadFile in put_file_plc.
    const std::int32_t result = plc_handler->UploadFile(device_path.c_str(), scratch.c_str());
    if (result == 0) {
        // The local file is replaced only by a scratch file that arrived whole, so a failed or
        // cancelled fetch leaves an existing local file as it was.
        if (std::rename(scratch.c_str(), local_path.c_str()) == 0)
            return true;
        log_error("Load file %s: the local file %s could not be written: %s", shown_name(name).c_str(),
                  local_path.c_str(), std::strerror(errno));
        std::remove(scratch.c_str());
        transfer_stopped = true;
        return false;
    }
    // Causes are tried in order: the user's cancel, a local write error the handler reports, a
    // link that was up before the call and is gone now, then the result code.
    if (!shell().progress_step({})) {
        log_error("Load file %s: cancelled; the local file is unchanged", shown_name(name).c_str());
        transfer_stopped = true;
    } else if (const int error = plc_handler->TakeLocalWriteError()) {
        log_error("Load file %s: the local file %s could not be written: %s", shown_name(name).c_str(),
                  local_path.c_str(), std::strerror(error));
        transfer_stopped = true;
    } else if (was_connected && !connected(*plc_handler)) {
        log_error("Load file %s: the connection to the controller was lost", shown_name(name).c_str());
        transfer_stopped = true;
    } else if (const char* text = file_result_text(result)) {
        log_error("Load file %s: %s", shown_name(name).c_str(), text);
        // The failure counts as the device refusing this file only while the link still stands.
        device_refused_file = connected(*plc_handler);
    } else {
        log_error("Load file %s failed, result = %d", shown_name(name).c_str(), int(result));
        device_refused_file = connected(*plc_handler);
    }
    return false;
}

// Sends folder/name to the device folder under device_name, or under name when device_name is
// empty. It returns true only for handler result 0. In quiet mode nothing is logged, but a cancel
// or a link lost during the call still sets transfer_stopped, so loops end.
bool root_connection_c::put_file_plc(const std::string& name, const std::string& folder,
                                     const std::string& device_name, bool quiet)
{
    const std::string local_path = folder + "/" + name;
    const std::string device_path =
        std::string(device_folder) + "/" + (device_name.empty() ? name : device_name);
    // local_path_limit bounds the local path and the device path alike.
    if (local_path.size() > local_path_limit || device_path.size() > local_path_limit) {
        log_error("upload file %s, the path is too long", shown_name(name).c_str());
        return false;
    }
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    const bool was_connected = connected(*plc_handler);
    const std::int32_t result = plc_handler->DownloadFile(local_path.c_str(), device_path.c_str());
    if (result == 0)
        return true;
    if (quiet) {
        if (!shell().progress_step({}) || (was_connected && !connected(*plc_handler)))
            transfer_stopped = true;
        return false;
    }
    if (!shell().progress_step({})) {
        log_error("upload file %s, cancelled; the device keeps its previous file", shown_name(name).c_str());
        transfer_stopped = true;
    } else if (was_connected && !connected(*plc_handler)) {
        log_error("upload file %s, the connection to the controller was lost", shown_name(name).c_str());
        transfer_stopped = true;
    } else if (const char* text = file_result_text(result)) {
        log_error("upload file %s, %s", shown_name(name).c_str(), text);
    } else {
        log_error("upload file %s failed, result = %d", shown_name(name).c_str(), int(result));
    }
    return false;
}

// The key under which the local record lists this route's leftovers. For example, controller_id
// "A1" gives "plc A1".
std::string root_connection_c::plc_peer() const
{
    return "plc " + controller_id;
}

namespace {

// The controller's upload folder for the upload transaction. Records go and
// come through a local file of their own in the state folder.
class plc_upload_folder : public upload_device_i {
public:
    // Holds a reference to the node, so it must not outlive the node. Each call checks the
    // handler's link anew.
    explicit plc_upload_folder(root_connection_c& node) : node_(node) {}

    bool list(std::set<std::string>& names) override { return node_.plc_folder_files(names); }
    std::string shown_folder() override { return std::string("the device folder ") + device_folder; }
    // Stages bytes in a scratch file of the same name and sends it quietly. The scratch file is
    // removed whether or not the send worked.
    bool write(const std::string& name, const std::string& bytes) override
    {
        const std::string folder = scratch_folder();
        const std::string local = folder + "/" + name;
        bool written = false;
        {
            std::ofstream out(local, std::ios::binary | std::ios::trunc);
            written = bool(out.write(bytes.data(), std::streamsize(bytes.size())).flush());
        }
        // A record's name is ours, not the user's: the caller's line names the step.
        written = written && node_.put_file_plc(name, folder, {}, true);
        std::remove(local.c_str());
        return written;
    }
    // Fetches the device file into a ".read" scratch file, copies at most limit + 1 bytes into
    // bytes, then removes the scratch file. With limit 100, a 500-byte file gives 101 bytes, which
    // shows it is over the limit, and a 40-byte file gives all 40.
    bool read(const std::string& name, std::string& bytes, std::size_t limit) override
    {
        const std::string local = scratch_folder() + "/" + name + ".read";
        std::error_code error;
        bool read = fetch(name, local);
        // The error-code form keeps a missing scratch file after a failed fetch from throwing;
        // read is then false.
        const auto size = std::filesystem::file_size(local, error);
        read = read && !error;
        if (read) {
            // Past the limit, its first limit + 1 bytes stand for it.
            const std::size_t wanted = std::min<std::size_t>(size, limit + 1);
            std::ifstream in(local, std::ios::binary);
            bytes.assign(wanted, '\0');
            read = bool(in.read(bytes.data(), std::streamsize(wanted)));
        }
        std::remove(local.c_str());
        return read;
    }
    // The controller's listing tells no size or time: the bytes themselves tell.
    bool send(const std::string& local_name, const std::string& name, std::string& identity) override
    {
        // The identity is taken from the local file in the current configuration folder before
        // sending. The device copy gets name while the local file keeps local_name.
        const std::string folder = shell().current_config_dir();
        if (!file_identity(folder + "/" + local_name, identity)) {
            log_error("upload file %s, the local file could not be read", shown_name(local_name).c_str());
            return false;
        }
        return node_.put_file_plc(local_name, folder, name);
    }
    bool identity(const std::string& name, std::string& identity) override
    {
        // The device copy's identity comes from a fetched scratch copy under a fresh token, which
        // is removed afterwards.
        const std::string local =
            scratch_folder() + "/" + fetch_scratch_name(name, new_upload_token() + ".read", fetch_suffix_room);
        const bool read = fetch(name, local) && file_identity(local, identity);
        std::remove(local.c_str());
        return read;
    }
    bool rename(const std::string& from, const std::string& to) override
    {
        // Fails without touching the device when the link is down; only result 0 counts.
        return connected_now() && node_.plc_handler->RenameFile(path(from).c_str(), path(to).c_str()) == 0;
    }
    bool remove(const std::string& name) override
    {
        return connected_now() && node_.plc_handler->DeleteFile(path(name).c_str()) == 0;
    }
    // Reports the link state at the moment of the call.
    bool lost() override { return !connected_now(); }

private:
    bool connected_now() { return node_.plc_handler && connected(*node_.plc_handler); }
    bool fetch(const std::string& name, const std::string& local)
    {
        return connected_now() && node_.plc_handler->UploadFile(path(name).c_str(), local.c_str()) == 0;
    }
    static std::string path(const std::string& name) { return std::string(device_folder) + "/" + name; }
    // Creates the user log folder when it is missing. An error there is ignored here and shows up
    // as a failed write or read of the scratch file.
    static std::string scratch_folder()
    {
        const std::string folder = user_log_dir();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return folder;
    }

    root_connection_c& node_;
};

} // namespace

// Lists the plain files of the device folder into names, clearing it first. Unlike
// list_device_folder_plc, it logs nothing, accepts an empty folder and applies no name check.
bool root_connection_c::plc_folder_files(std::set<std::string>& names)
{
    names.clear();
    if (!plc_handler || !connected(*plc_handler))
        return false;
    PlcDirList* list = nullptr;
    const std::int32_t read = plc_handler->ReadDirectory(&list, device_folder);
    std::unique_ptr<PlcDirList> owned(list);
    if (read != 0 || !list)
        return false;
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
        char* name = nullptr;
        RTS_UI32 flags = 0;
        if (list->GetEntry(&name, &flags, i) && name && flags == 0)
            names.insert(name);
    }
    return true;
}

std::unique_ptr<upload_device_i> root_connection_c::plc_upload_device()
{
    // A fresh view over this node on each call.
    return std::make_unique<plc_upload_folder>(*this);
}

// What an ended upload can leave: the temporaries that older versions noted
// in the local record, and uploads that the device's own records name.
void root_connection_c::settle_plc_leftovers()
{
    std::set<std::string> files;
    // Without a listing nothing is settled, and recorded parts stay for a later connect.
    if (!plc_folder_files(files))
        return;
    std::vector<sftp_part> gone;
    // A recorded part is forgotten when its file is absent from the listing or its deletion
    // succeeds. A part whose deletion fails stays recorded.
    for (const sftp_part& part : stale_sftp_parts(plc_peer())) {
        const std::string file = file_name_part(part.path);
        if (!files.count(file) || plc_handler->DeleteFile(part.path.c_str()) == 0)
            gone.push_back(part);
    }
    forget_sftp_parts(gone);
    // Then the upload transaction settles what the device folder's own records name.
    settle_uploads(*plc_upload_device());
}

// Writes the marker file locally, then sends it to the device folder. It returns false if either
// step fails; the staged local file is left in place.
bool root_connection_c::write_marker_plc(const std::string& marker)
{
    // The program folder is not writable: the marker is staged in the data folder.
    const std::string folder = user_data_dir();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!write_local_marker_file(folder, marker))
        return false;
    return put_file_plc(marker, folder);
}
