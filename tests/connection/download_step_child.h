#pragma once
// Ends a download's move of files part-way, as a program that dies there would.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "connection/download_staging.h"

// Runs body in a child process that ends at the given step of a move or a
// settling; answers whether the child ended there (else body ran through).
inline bool ended_at(int step, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        static int stop_at;
        stop_at = step;
        download_move_step = [](int at) {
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
