/*
 * Puts a PLC handler behind one dedicated worker thread and reports each call's outcome on the
 * calling thread. route_thread hands one task at a time to its serve loop through a shared slot
 * (task_, done_, failure_) guarded by one mutex and condition variable. blocking_route wraps each
 * handler call as such a task through attempt, and finish logs a failure and returns a fallback
 * result. Quick calls block the caller directly, slow ones wait inside blocking, and transfers and
 * connects run on a helper thread while the caller polls for Cancel in 100 ms slices. The handler
 * is also created and destroyed on the worker thread.
 */
#include "connection/blocking_route.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "model/log.h"
#include "model/shell_services.h"

route_thread::~route_thread()
{
    // Closing first lets the running and queued tasks finish and refuses new ones, so setting
    // ending_ below cannot strand a caller waiting in take_turn.
    close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so serve, which tests it in its wait predicate, cannot miss the
        // change between its test and its sleep.
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool route_thread::run(const std::function<void()>& task)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A refused task is never queued or executed; run returns false.
    if (closing_)
        return false;
    return take_turn(lock, task);
}

void route_thread::close(const std::function<void()>& last)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_)
        return;
    closing_ = true;
    // closing_ is already set, so no new caller can join, and this wait ends once the queued
    // callers and the running task are through.
    changed_.wait(lock, [this] { return waiting_ == 0 && !task_; });
    // last goes through the same slot as any task, so it is the final task the worker runs, and
    // what it throws is rethrown to close's caller.
    if (last)
        take_turn(lock, last);
}

std::size_t route_thread::queued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

bool route_thread::closing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closing_;
}

bool route_thread::take_turn(std::unique_lock<std::mutex>& lock, const std::function<void()>& task)
{
    // waiting_ counts callers blocked here for the slot; queued() reports it and close waits for
    // it to reach zero. Which waiter gets the slot next is up to the condition variable.
    ++waiting_;
    changed_.wait(lock, [this] { return !task_; });
    --waiting_;
    // The slot holds only a pointer, which stays valid because this call does not return until the
    // worker has finished with the task.
    task_ = &task;
    done_ = false;
    changed_.notify_all();
    // Completion is marked by done_, not by an empty slot, because this caller clears task_ itself
    // afterwards.
    changed_.wait(lock, [this] { return done_; });
    // The failure is taken before the slot is freed; serve writes failure_ only for a task in the
    // slot, so no later task can overwrite it first.
    const std::exception_ptr failure = std::exchange(failure_, nullptr);
    task_ = nullptr;
    changed_.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

void route_thread::serve()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The !done_ test keeps the worker from rerunning a finished task whose caller has not yet
        // cleared the slot.
        changed_.wait(lock, [this] { return ending_ || (task_ && !done_); });
        if (task_ && !done_) {
            const std::function<void()>* task = task_;
            // The lock is released while the task runs, so other callers can queue, and queued()
            // and closing() can answer, in the meantime.
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*task)();
            } catch (...) {
                // The exception is carried back to the waiting caller, who rethrows it; the worker
                // itself never ends on a task's throw.
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            done_ = true;
            changed_.notify_all();
        } else if (ending_) {
            return;
        }
    }
}

namespace {

// Recovers a message from a captured exception by rethrowing it; exceptions not derived from
// std::exception get a fixed text.
std::string what_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A call's answer, or why there is none.
template <class R>
struct outcome {
    std::optional<R> answer;
    std::string failure;
};

// The calls that wait for the controller go through shell().run_blocking, so
// the window stays live meanwhile; the quick ones (state, time-out, the last
// error) are waited for in place. A failed call is reported on the calling
// thread, never from the worker.
class blocking_route : public plc_route_i {
public:
    // The handler is made inside attempt, so it is constructed on the worker thread that serves
    // all its later calls. A throwing factory leaves inner_ empty and logs an Errors line; a
    // factory that returns null leaves it empty without one.
    explicit blocking_route(const plc_route_factory& routes)
    {
        outcome<bool> made = attempt([&] {
            inner_ = routes();
            return true;
        });
        if (!made.answer)
            log_error("PLC handler: %s", made.failure.c_str());
    }
    ~blocking_route() override
    {
        // Calls already queued end first; later ones are refused.
        try {
            // The handler is reset as the last task, on the thread that made it; route_thread's
            // destructor then finds close already done.
            thread_.close([this] { inner_.reset(); });
        } catch (...) {
            // An exception leaving a destructor would terminate the program, so whatever close
            // rethrows is logged here.
            log_error("PLC handler: %s", what_of(std::current_exception()).c_str());
        }
    }
    bool empty() const { return !inner_; }

    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override
    {
        return quick(failed, [&] { return inner_->SetConfig(config, device); });
    }
    std::uint32_t GetTimeout() override
    {
        return quick(std::uint32_t(0), [&] { return inner_->GetTimeout(); });
    }
    std::int32_t SetTimeout(std::uint32_t timeout) override
    {
        return quick(failed, [&] { return inner_->SetTimeout(timeout); });
    }
    std::int32_t Connect(std::uint32_t seconds) override
    {
        return sliced([&] { return inner_->Connect(seconds); }, &plc_route_i::StopConnect);
    }
    std::int32_t GetLastConnectError() override
    {
        return quick(failed, [&] { return inner_->GetLastConnectError(); });
    }
    std::int32_t GetState() override
    {
        return quick(failed, [&] { return inner_->GetState(); });
    }
    std::int32_t Disconnect() override
    {
        return slow(failed, [&] { return inner_->Disconnect(); });
    }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        return slow(failed, [&] { return inner_->ReadDirectory(list, folder); });
    }
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        return sliced([&] { return inner_->UploadFile(plc_file, host_file); }, &plc_route_i::StopTransfer);
    }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        return sliced([&] { return inner_->DownloadFile(host_file, plc_file); }, &plc_route_i::StopTransfer);
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        return slow(failed, [&] { return inner_->RenameFile(old_file, new_file); });
    }
    std::int32_t DeleteFile(const char* plc_file) override
    {
        return slow(failed, [&] { return inner_->DeleteFile(plc_file); });
    }
    int TakeLocalWriteError() override
    {
        return quick(0, [&] { return inner_->TakeLocalWriteError(); });
    }
    int TakenLocalPort() override
    {
        return quick(0, [&] { return inner_->TakenLocalPort(); });
    }
    std::int32_t ScanNetwork(scan_sink_i* sink) override
    {
        return quick(failed, [&] { return inner_->ScanNetwork(sink); });
    }

private:
    static constexpr std::int32_t failed = -1; // the handler's own failure result

    // Runs call on the handler's thread; never throws.
    template <class F>
    auto attempt(F&& call) -> outcome<decltype(call())>
    {
        outcome<decltype(call())> out;
        try {
            // The lambda writes into out by reference, which works because run waits for it;
            // answer stays empty when run refuses or the call throws.
            if (!thread_.run([&] { out.answer.emplace(call()); }))
                out.failure = "the call came after the route was closed";
        } catch (...) {
            out.failure = what_of(std::current_exception());
        }
        return out;
    }
    template <class R>
    static R finish(outcome<R>&& out, R failure)
    {
        // A failure from any path is logged here, on the calling thread.
        if (out.answer)
            return *out.answer;
        log_error("PLC handler: %s", out.failure.c_str());
        return failure;
    }
    template <class R, class F>
    R quick(R failure, F&& call)
    {
        // Blocks the calling thread itself for the worker's turn and the call, so it also waits
        // behind any slow or sliced call already running there.
        return finish(attempt(call), failure);
    }
    template <class R, class F>
    R slow(R failure, F&& call)
    {
        outcome<R> out;
        try {
            // attempt never throws, so anything caught here came from blocking itself.
            out = blocking([&] { return attempt(call); });
        } catch (...) { // the shell could not run it
            out.failure = what_of(std::current_exception());
        }
        return finish(std::move(out), failure);
    }

    // A file transfer or a connect, waited for in slices so that Cancel is
    // looked at meanwhile: a cancel asks the handler (through stop) to end a
    // transfer after the piece under way, or a connect's wait for the
    // controller. The slice only paces the look at Cancel; the call's own
    // time-outs stay the handler's. The outcome is reported here, on the
    // calling thread.
    template <class F>
    std::int32_t sliced(F&& call, void (plc_route_i::*stop)(bool))
    {
        struct ending {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            outcome<std::int32_t> out;
        };
        // Shared, so the helper thread and this frame both keep the result slot alive.
        const auto end = std::make_shared<ending>();
        ((*inner_).*stop)(false);
        std::thread caller;
        try {
            // The helper thread only waits, because attempt queues the call on the worker. call is
            // captured by reference; this frame outlives the helper because the helper is joined
            // below.
            caller = std::thread([this, end, &call] {
                outcome<std::int32_t> out = attempt(call);
                {
                    std::lock_guard<std::mutex> lock(end->mutex);
                    end->out = std::move(out);
                    end->done = true;
                }
                end->done_changed.notify_all();
            });
        } catch (...) { // no thread for the wait: the call waits as the others do
            // std::thread throws when it cannot start a thread; the call then runs without Cancel
            // polling.
            return slow(failed, call);
        }
        const auto wait_slice = [&] {
            std::unique_lock<std::mutex> lock(end->mutex);
            // Each slice waits at most 100 ms. A call that ends after 350 ms gives three slices
            // that time out and a fourth that sees done, so progress_step is consulted three
            // times.
            return end->done_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return end->done; });
        };
        bool stopped = false;
        for (;;) {
            bool done = false;
            try {
                done = blocking(wait_slice);
            } catch (...) { // the shell could not run the wait: wait in place
                done = wait_slice();
            }
            if (done)
                break;
            // A false answer from progress_step is taken as Cancel. stop(true) is sent at most
            // once, from this thread while the call still runs on the worker, and the loop keeps
            // waiting for the call to return.
            if (!stopped && !shell().progress_step({})) {
                ((*inner_).*stop)(true);
                stopped = true;
            }
        }
        // The helper sets done just before it ends, so this join returns promptly.
        caller.join();
        ((*inner_).*stop)(false);
        return finish(std::move(end->out), failed);
    }

    route_thread thread_;
    std::unique_ptr<plc_route_i> inner_;
};

} // namespace

plc_route_factory blocking_calls_through_shell(plc_route_factory routes)
{
    // An empty factory stays empty, so callers can still test it for no route.
    if (!routes)
        return routes;
    return [routes = std::move(routes)]() -> std::unique_ptr<plc_route_i> {
        std::unique_ptr<blocking_route> route;
        try {
            route = std::make_unique<blocking_route>(routes);
        } catch (const std::system_error& e) { // its thread did not start
            log_error("PLC handler: %s", e.what());
            return nullptr;
        }
        // The handler was not made: the factory threw or returned null.
        if (route->empty())
            return nullptr;
        return route;
    };
}
