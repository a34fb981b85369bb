#include "connection/blocking_route.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "model/shell_services.h"

namespace {

// One thread that makes, calls and deletes the handler: the runtime it starts
// holds thread-owned locks (a shared-memory address claim is a mutex held from
// connect to shutdown), so every call must come from the thread that took them.
class handler_thread {
public:
    handler_thread() : thread_([this] { serve(); }) {}
    ~handler_thread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    handler_thread(const handler_thread&) = delete;
    handler_thread& operator=(const handler_thread&) = delete;

    // Runs task there and waits for it; a second caller waits its turn.
    void run(const std::function<void()>& task)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !task_; });
        task_ = &task;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        task_ = nullptr;
        changed_.notify_all();
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || (task_ && !done_); });
            if (task_ && !done_) {
                const std::function<void()>* task = task_;
                lock.unlock();
                (*task)();
                lock.lock();
                done_ = true;
                changed_.notify_all();
            } else if (ending_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    bool done_ = false;
    bool ending_ = false;
    std::thread thread_; // last: starts once the members above exist
};

// The calls that wait for the controller go through shell().run_blocking, so
// the window stays live meanwhile; the quick ones (state, time-out, the last
// error) are waited for in place.
class blocking_route : public plc_route_i {
public:
    explicit blocking_route(const plc_route_factory& routes)
    {
        quick([&] { inner_ = routes(); });
    }
    ~blocking_route() override
    {
        quick([&] { inner_.reset(); });
    }
    bool empty() const { return !inner_; }

    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override
    {
        return quick([&] { return inner_->SetConfig(config, device); });
    }
    std::uint32_t GetTimeout() override
    {
        return quick([&] { return inner_->GetTimeout(); });
    }
    std::int32_t SetTimeout(std::uint32_t timeout) override
    {
        return quick([&] { return inner_->SetTimeout(timeout); });
    }
    std::int32_t Connect(std::uint32_t seconds) override
    {
        return slow([&] { return inner_->Connect(seconds); });
    }
    std::int32_t GetLastConnectError() override
    {
        return quick([&] { return inner_->GetLastConnectError(); });
    }
    std::int32_t GetState() override
    {
        return quick([&] { return inner_->GetState(); });
    }
    std::int32_t Disconnect() override
    {
        return slow([&] { return inner_->Disconnect(); });
    }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        return slow([&] { return inner_->ReadDirectory(list, folder); });
    }
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        return transfer([&] { return inner_->UploadFile(plc_file, host_file); });
    }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        return transfer([&] { return inner_->DownloadFile(host_file, plc_file); });
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        return slow([&] { return inner_->RenameFile(old_file, new_file); });
    }
    std::int32_t DeleteFile(const char* plc_file) override
    {
        return slow([&] { return inner_->DeleteFile(plc_file); });
    }
    int TakeLocalWriteError() override
    {
        return quick([&] { return inner_->TakeLocalWriteError(); });
    }
    int TakenLocalPort() override
    {
        return quick([&] { return inner_->TakenLocalPort(); });
    }
    std::int32_t ScanNetwork(scan_sink_i* sink) override
    {
        return quick([&] { return inner_->ScanNetwork(sink); });
    }

private:
    template <class F>
    auto quick(F&& call) -> decltype(call())
    {
        return answered_by([this](const std::function<void()>& task) { thread_.run(task); },
                           std::forward<F>(call));
    }
    template <class F>
    auto slow(F&& call) -> decltype(call())
    {
        return blocking([&] { return quick(call); });
    }

    // A file transfer, waited for in slices so that Cancel is looked at while
    // its pieces flow: a cancel asks the handler to end it after the piece
    // under way. The slice only paces the look at Cancel; the call's own
    // time-outs stay the handler's.
    template <class F>
    std::int32_t transfer(F&& call)
    {
        struct ending {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            std::int32_t result = -1;
        };
        const auto end = std::make_shared<ending>();
        inner_->StopTransfer(false);
        std::thread caller([this, end, &call] {
            const std::int32_t result = quick(call);
            {
                std::lock_guard<std::mutex> lock(end->mutex);
                end->result = result;
                end->done = true;
            }
            end->done_changed.notify_all();
        });
        bool stopped = false;
        for (;;) {
            const bool done = blocking([&] {
                std::unique_lock<std::mutex> lock(end->mutex);
                return end->done_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return end->done; });
            });
            if (done)
                break;
            if (!stopped && !shell().progress_step({})) {
                inner_->StopTransfer(true);
                stopped = true;
            }
        }
        caller.join();
        inner_->StopTransfer(false);
        return end->result;
    }

    handler_thread thread_;
    std::unique_ptr<plc_route_i> inner_;
};

} // namespace

plc_route_factory blocking_calls_through_shell(plc_route_factory routes)
{
    if (!routes)
        return routes;
    return [routes = std::move(routes)]() -> std::unique_ptr<plc_route_i> {
        auto route = std::make_unique<blocking_route>(routes);
        if (route->empty())
            return nullptr;
        return route;
    };
}
