#pragma once
// A PLC route whose handler lives on a thread of its own, and whose slow
// calls (those that wait for the controller) go through shell().run_blocking,
// so the window stays live while they wait.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "connection/plc_route.h"

// Wraps every route the factory makes; an empty factory stays empty. A route
// whose thread cannot start is no route (null). A call the handler throws from,
// or one that comes after the route began to close, answers the handler's
// failure (-1) with an Errors line.
plc_route_factory blocking_calls_through_shell(plc_route_factory routes);

// One thread that runs the tasks given to it, one at a time, in turn: the
// runtime the handler starts holds thread-owned locks (a shared-memory address
// claim is a mutex held from connect to shutdown), so every call must come
// from the thread that took them.
class route_thread {
public:
    route_thread() : thread_([this] { serve(); }) {}
    // Finishes the running and queued tasks, then ends the thread.
    ~route_thread();
    route_thread(const route_thread&) = delete;
    route_thread& operator=(const route_thread&) = delete;

    // Runs task there and waits for it, after the callers already waiting.
    // False when refused: the thread is closing. What task throws is thrown here.
    bool run(const std::function<void()>& task);
    // Refuses every later task, waits for the running and queued ones, then
    // runs last (when given) as the final task. Later calls do nothing.
    void close(const std::function<void()>& last = {});
    // Callers waiting for their turn; whether close was called.
    std::size_t queued() const;
    bool closing() const;

private:
    bool take_turn(std::unique_lock<std::mutex>& lock, const std::function<void()>& task);
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr failure_;
    std::size_t waiting_ = 0;
    bool done_ = false;
    bool closing_ = false;
    bool ending_ = false;
    std::thread thread_; // last: starts once the members above exist
};
