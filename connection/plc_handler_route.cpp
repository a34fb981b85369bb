/*
 * Implements plc_route_i by forwarding each call to one CZEVIzuduzu handler, which gets a shared
 * state callback on every connect and a scan_relay on every scan. The relay copies each found-node
 * record into a scan_answer, converting its UTF-16 texts with utf16_to_utf8, and passes it to the
 * sink that ScanNetwork stored. UploadFile clears any pending local write error before the
 * transfer and takes it again only after a failure, so TakeLocalWriteError reports that upload's
 * error alone. plc_handler_routes returns a factory that registers the network components and then
 * builds a new route on each call.
 */
#include "connection/plc_handler_route.h"

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcNodeInfo.h"
#include "plc/net/CmpBlkDrvUdp/CmpBlkDrvUdp.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysFile/SysFile.h"

#include <cstring>
#include <utility>

namespace {

// The state callback every connect passes; it only answers.
class my_callback_c : public CZEVIzuduzuCallback {
public:
    // It ignores type and data: any non-null handler gets 0, a null one gets -1.
    RTS_I32 Notify(CZEVIzuduzu* handler, RTS_UI32, RTS_UINTPTR) override { return handler ? 0 : -1; }
};

my_callback_c& state_callback()
{
    // A function-local static, built on first use and shared by every route's connects.
    static my_callback_c callback;
    return callback;
}

// Copies a scan answer out of the handler's record before the call returns.
class scan_relay : public CZEVIzuduzuCallback {
public:
    RTS_I32 Notify(CZEVIzuduzu* handler, RTS_UI32 type, RTS_UINTPTR data) override
    {
        // The record is only read once the checks below pass: a type other than NOTIFY_PLC_FOUND,
        // a null record or no sink returns 0 and delivers nothing.
        auto* node = reinterpret_cast<const PlcNodeInfo*>(data);
        if (!handler || type != NOTIFY_PLC_FOUND || !node || !sink)
            return 0;
        scan_answer a;
        a.result = node->lResult;
        a.complete = node->bComplete != 0;
        // Only a node (result 0) has its fields copied; a finished (13) or failed (-1) answer
        // reaches the sink with just result and complete set.
        if (node->lResult == 0) {
            a.node_name = utf16_to_utf8(node->wszNodeName);
            a.device_name = utf16_to_utf8(node->wszDeviceName);
            a.vendor_name = utf16_to_utf8(node->wszVendorName);
            // A null C string becomes an empty string, so no answer field holds a null pointer.
            a.address = node->pszAddr ? node->pszAddr : "";
            a.parent_address = node->pszParentAddr ? node->pszParentAddr : "";
            a.serial_number = node->pszSerialNumber ? node->pszSerialNumber : "";
            a.target_type = node->ulTargetType;
            a.target_id = node->ulTargetId;
            a.target_version = node->ulTargetVersion;
            a.max_channels = node->usMaxChannels;
            // A null OEM pointer forces the length to 0, so the first byte is read only when data
            // exists.
            a.oem_length = node->pbyOemData ? node->ulOemDataLength : 0;
            a.oem_first_byte = a.oem_length ? node->pbyOemData[0] : 0;
            a.flags = node->ulFlags;
            a.intel_byte_order = node->byIntelByteOrder;
            a.block_driver_plc = node->usBlkDrvTypePlc;
            a.block_driver_gw = node->usBlkDrvTypeGw;
            a.name_service_version = node->usNameServiceVersion;
            a.protocol_version = node->lProtocolVersion;
        }
        sink->on_answer(a);
        return 0;
    }
    scan_sink_i* sink = nullptr;
};

class plc_handler_route : public plc_route_i {
public:
    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override
    {
        return handler_.SetConfig(config, device);
    }
    std::uint32_t GetTimeout() override { return handler_.GetTimeout(); }
    std::int32_t SetTimeout(std::uint32_t timeout) override { return handler_.SetTimeout(timeout); }
    std::int32_t Connect(std::uint32_t seconds) override { return handler_.Connect(seconds, &state_callback(), 0); }
    std::int32_t GetLastConnectError() override { return handler_.GetLastConnectError(); }
    std::int32_t GetState() override { return handler_.GetState(); }
    std::int32_t Disconnect() override { return handler_.Disconnect(); }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        return handler_.ReadDirectory(list, folder);
    }
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        // Taking the error first discards one left by an earlier write; after success the stored
        // error is 0.
        SysFileTakeWriteError();
        const std::int32_t result = handler_.UploadFile(plc_file, host_file);
        local_write_error_ = result == 0 ? 0 : SysFileTakeWriteError();
        return result;
    }
    // std::exchange hands back the stored error and resets it, so a second take gives 0.
    int TakeLocalWriteError() override { return std::exchange(local_write_error_, 0); }
    int TakenLocalPort() override { return BlkDrvUdpTakenPort(); }
    void StopTransfer(bool stop) override { PlcComStopTransfers(stop); }
    void StopConnect(bool stop) override { PlcComStopConnects(stop); }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        return handler_.DownloadFile(host_file, plc_file);
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        return handler_.RenameFile(old_file, new_file);
    }
    std::int32_t DeleteFile(const char* plc_file) override { return handler_.DeleteFile(plc_file); }
    std::int32_t ScanNetwork(scan_sink_i* sink) override
    {
        // The sink is stored before the scan starts so the relay has it for the first answer; a
        // null sink starts the scan with no callback at all.
        relay_.sink = sink;
        return handler_.ScanNetwork(nullptr, sink ? &relay_ : nullptr);
    }

private:
    // Declared first, destroyed last: the handler's destructor waits for a
    // running scan, whose answers still reach the relay.
    scan_relay relay_;
    CZEVIzuduzu handler_{RTS_INVALID_HANDLE};
    // Holds the write error of the last failed upload until TakeLocalWriteError takes it.
    int local_write_error_ = 0;
};

} // namespace

// Null text or a zero limit gives an empty string; otherwise the buffer is limit*3+1 bytes, e.g.
// 12289 for the default 4096 units.
std::string utf16_to_utf8(const char16_t* text, std::size_t limit)
{
    if (!text || limit == 0)
        return {};
    // At most three bytes a code unit (a pair's four bytes stand for two units).
    std::string out(limit * 3 + 1, '\0');
    // A text with unpaired surrogates still converts (they become U+FFFD).
    CMUtlWToUtf8(text, limit, out.data(), out.size());
    // The buffer starts all NUL, so strlen finds where the written UTF-8 ends and the rest is cut
    // off.
    out.resize(std::strlen(out.c_str()));
    return out;
}

plc_route_factory plc_handler_routes()
{
    return [] {
        // The network stack joins the runtime's component tables before the
        // handler starts the runtime; repeating it is harmless.
        NetAddComponents();
        // Each call of the factory makes a separate route with its own handler.
        return std::make_unique<plc_handler_route>();
    };
}
