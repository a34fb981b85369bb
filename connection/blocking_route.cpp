#include "connection/blocking_route.h"

#include <utility>

#include "model/shell_services.h"

namespace {

// The quick calls (state, time-out, the last error) answer from the handler's
// own record and stay on the calling thread; a scan runs on its own already.
class blocking_route : public plc_route_i {
public:
    explicit blocking_route(std::unique_ptr<plc_route_i> inner) : inner_(std::move(inner)) {}

    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override
    {
        return inner_->SetConfig(config, device);
    }
    std::uint32_t GetTimeout() override { return inner_->GetTimeout(); }
    std::int32_t SetTimeout(std::uint32_t timeout) override { return inner_->SetTimeout(timeout); }
    std::int32_t Connect(std::uint32_t seconds) override
    {
        return blocking([&] { return inner_->Connect(seconds); });
    }
    std::int32_t GetLastConnectError() override { return inner_->GetLastConnectError(); }
    std::int32_t GetState() override { return inner_->GetState(); }
    std::int32_t Disconnect() override
    {
        return blocking([&] { return inner_->Disconnect(); });
    }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        return blocking([&] { return inner_->ReadDirectory(list, folder); });
    }
    // The local write error is kept per thread: it is taken on the thread that wrote.
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        return blocking([&] { return inner_->UploadFile(plc_file, host_file); });
    }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        return blocking([&] { return inner_->DownloadFile(host_file, plc_file); });
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        return blocking([&] { return inner_->RenameFile(old_file, new_file); });
    }
    std::int32_t DeleteFile(const char* plc_file) override
    {
        return blocking([&] { return inner_->DeleteFile(plc_file); });
    }
    int TakeLocalWriteError() override { return inner_->TakeLocalWriteError(); }
    std::int32_t ScanNetwork(scan_sink_i* sink) override { return inner_->ScanNetwork(sink); }

private:
    std::unique_ptr<plc_route_i> inner_;
};

} // namespace

plc_route_factory blocking_calls_through_shell(plc_route_factory routes)
{
    if (!routes)
        return routes;
    return [routes = std::move(routes)]() -> std::unique_ptr<plc_route_i> {
        std::unique_ptr<plc_route_i> inner = routes();
        if (!inner)
            return nullptr;
        return std::make_unique<blocking_route>(std::move(inner));
    };
}
