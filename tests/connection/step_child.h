#pragma once
// Ends a download's move of files or an upload part-way, as a program that
// dies there would.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "connection/download_staging.h"
#include "connection/upload_journal.h"

// Runs body in a child process that ends before the given step that hook
// counts; answers whether the child ended there (else body ran through). The
// caller runs no thread when it forks.
inline bool ended_at_step(void (*&hook)(int), int step, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        static int stop_at;
        stop_at = step;
        hook = [](int at) {
            if (at == stop_at)
                ::_exit(3);
        };
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

// A download's move or a settling of one.
inline bool ended_at(int step, const std::function<void()>& body)
{
    return ended_at_step(download_move_step, step, body);
}

// Before the given change an upload makes to the device.
inline bool upload_ended_at(int step, const std::function<void()>& body)
{
    return ended_at_step(upload_device_step, step, body);
}
