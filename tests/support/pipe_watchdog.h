#pragma once
// Bounds a call that must not wait on a named pipe. Once the call has run for
// a few seconds, the watchdog opens each pipe for writing and closes it again,
// over and over: an open that waits for a writer then ends (and reads an empty
// file), so the call returns and the test fails instead of hanging.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class pipe_watchdog {
public:
    explicit pipe_watchdog(std::vector<std::string> pipes)
        : pipes_(std::move(pipes)), thread_([this] { watch(); })
    {
    }
    ~pipe_watchdog() { stop(); }
    pipe_watchdog(const pipe_watchdog&) = delete;
    pipe_watchdog& operator=(const pipe_watchdog&) = delete;

    // Ends the watch; answers whether the call had to be freed from a wait.
    bool stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        woken_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        if (woken_.wait_for(lock, std::chrono::seconds(5), [this] { return stopped_; }))
            return;
        fired_ = true;
        while (!stopped_) {
            for (const std::string& pipe : pipes_)
                if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                    ::close(fd);
            woken_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; });
        }
    }

    std::vector<std::string> pipes_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};
