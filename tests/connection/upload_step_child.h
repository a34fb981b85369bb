#pragma once
// Ends an upload part-way, as a program that dies there would.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "connection/upload_journal.h"

// Runs body in a child process that ends before the given change an upload
// makes to the device; answers whether the child ended there (else body ran
// through). The caller runs no thread when it forks.
inline bool upload_ended_at(int step, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        static int stop_at;
        stop_at = step;
        upload_device_step = [](int at) {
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
