// The PLC route of the CONNECTION node: the handler's record, connect and
// disconnect, and the file primitives the transfers use.
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "connection/connection_files.h"
#include "connection/root_connection.h"
#include "model/log.h"
#include "model/shell_services.h"

namespace {

const char* const device_folder = "./fenlow/configs";
// The handler's path limits: a fetched device path, any other path.
constexpr std::size_t fetch_path_limit = 199;
constexpr std::size_t path_limit = 999;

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

const char* file_result_text(std::int32_t result)
{
    for (const result_text& row : file_results)
        if (row.result == result)
            return row.text;
    return nullptr;
}

bool connected(plc_route_i& handler)
{
    const std::int32_t state = handler.GetState();
    return state == plc_state_connected || state == plc_state_running;
}

} // namespace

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
        return true;
    }
    switch (result) {
    case -1: log_error("PLCHander: failed to connect err = %d", int(plc_handler->GetLastConnectError())); break;
    case 1: log_error("PLCHander: PLC is not connected"); break;
    case 2: log_error("PLCHander: login failed"); break;
    default: log_error("PLCHander: failed to connect, result = %d", int(result)); break;
    }
    // A fresh handler for the next attempt; the old one stops its runtime first.
    plc_handler.reset();
    if (routes_)
        plc_handler = routes_();
    return false;
}

void root_connection_c::on_disconnect()
{
    if (!plc_handler || !connected(*plc_handler))
        return;
    const std::int32_t result = plc_handler->Disconnect();
    if (result == -1 || result == 7)
        log_error("Error while disconnect");
}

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
            log_error("Device file name refused: it would leave the local folder");
            continue;
        }
        remote_names.push_back(name);
    }
    return true;
}

bool root_connection_c::fetch_file_plc(const std::string& name, const std::string& folder)
{
    const std::string device_path = std::string(device_folder) + "/" + name;
    shell().show_status_message("Load file: " + device_path);
    const std::string local_path = folder + "/" + name;
    if (device_path.size() > fetch_path_limit || local_path.size() > path_limit) {
        log_error("Load file %s, the path is too long", name.c_str());
        return false;
    }
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    const std::int32_t result = plc_handler->UploadFile(device_path.c_str(), local_path.c_str());
    if (result == 0)
        return true;
    if (const char* text = file_result_text(result))
        log_error("%s", text);
    else
        log_error("Load file %s failed, result = %d", name.c_str(), int(result));
    return false;
}

bool root_connection_c::put_file_plc(const std::string& name, const std::string& folder)
{
    const std::string local_path = folder + "/" + name;
    const std::string device_path = std::string(device_folder) + "/" + name;
    if (local_path.size() > path_limit || device_path.size() > path_limit) {
        log_error("upload file %s, the path is too long", name.c_str());
        return false;
    }
    if (!plc_handler) {
        log_error("ZEVIzuduzu: is not initialized");
        return false;
    }
    const std::int32_t result = plc_handler->DownloadFile(local_path.c_str(), device_path.c_str());
    if (result == 0)
        return true;
    if (const char* text = file_result_text(result))
        log_error("upload file %s, %s", name.c_str(), text);
    else
        log_error("upload file %s failed, result = %d", name.c_str(), int(result));
    return false;
}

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
