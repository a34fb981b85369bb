#pragma once
// The handler operations the CONNECTION node uses on its PLC route, in the
// handler's own terms and result codes. The real handler answers them
// (plc_handler_route); tests script them. Kept thin on purpose: every
// decision about the results stays in the node.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plc/handler/PlcConfig.h"
#include "plc/handler/PlcDirList.h"

// One answer of a network scan with its texts already converted to UTF-8,
// copied out of the handler's record (whose memory lives only during the call).
struct scan_answer {
    std::int32_t result = 0; // 0 a node, 13 the scan finished, -1 it failed
    bool complete = false;
    std::string node_name;
    std::string address;
    std::string parent_address;
    std::string device_name;
    std::string vendor_name;
    std::string serial_number;
    std::uint32_t target_type = 0;
    std::uint32_t target_id = 0;
    std::uint32_t target_version = 0;
    std::uint16_t max_channels = 0;
    std::uint32_t oem_length = 0;
    std::uint8_t oem_first_byte = 0;
    std::uint32_t flags = 0;
    std::uint8_t intel_byte_order = 0;
    std::uint16_t block_driver_plc = 0;
    std::uint16_t block_driver_gw = 0;
    std::uint16_t name_service_version = 0;
    std::int32_t protocol_version = -1;
};

// Receives scan answers on a runtime thread.
class scan_sink_i {
public:
    virtual ~scan_sink_i() = default;
    virtual void on_answer(const scan_answer& answer) = 0;
};

class plc_route_i {
public:
    // Destroying a route waits for a running scan to deliver its last answer.
    virtual ~plc_route_i() = default;
    virtual std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) = 0;
    virtual std::uint32_t GetTimeout() = 0;
    virtual std::int32_t SetTimeout(std::uint32_t timeout) = 0;
    // Connects with login and without symbols, waiting at most seconds.
    virtual std::int32_t Connect(std::uint32_t seconds) = 0;
    virtual std::int32_t GetLastConnectError() = 0;
    virtual std::int32_t GetState() = 0;
    virtual std::int32_t Disconnect() = 0;
    // A new listing in *list that the caller frees.
    virtual std::int32_t ReadDirectory(PlcDirList** list, const char* folder) = 0;
    // Controller file to the PC.
    virtual std::int32_t UploadFile(const char* plc_file, const char* host_file) = 0;
    // PC file to the controller.
    virtual std::int32_t DownloadFile(const char* host_file, const char* plc_file) = 0;
    // The controller refuses a new name that exists already.
    virtual std::int32_t RenameFile(const char* old_file, const char* new_file) = 0;
    virtual std::int32_t DeleteFile(const char* plc_file) = 0;
    // The system error of the PC file's write when the last UploadFile failed on it, else 0.
    virtual int TakeLocalWriteError() { return 0; }
    // After a failed Connect: the PC's local port of the controller network
    // that another program holds, else 0.
    virtual int TakenLocalPort() { return 0; }
    // Asks a running UploadFile or DownloadFile to end after the piece under
    // way (it then fails as a broken transfer does); any thread may call it.
    virtual void StopTransfer(bool /*stop*/) {}
    // Asks a running Connect to stop waiting for the controller (it then
    // fails as an unanswered connect does); any thread may call it.
    virtual void StopConnect(bool /*stop*/) {}
    // Starts a scan without a gateway connection; 0 when it started.
    virtual std::int32_t ScanNetwork(scan_sink_i* sink) = 0;
};

// Makes the route the node starts with and the one that replaces it after a
// failed connect; null (or an empty factory) means no handler.
using plc_route_factory = std::function<std::unique_ptr<plc_route_i>()>;

// Handler states and results the node reacts to.
inline constexpr std::int32_t plc_state_connected = 1;
inline constexpr std::int32_t plc_state_running = 4;
