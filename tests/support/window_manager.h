#pragma once
// Child programs of the window tests: the window manager, the display's tools.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program found on PATH, its output dropped and its errors written to
// err_file (or dropped); its process, or 0.
inline pid_t spawn_child(std::vector<std::string> args, const std::string& err_file = {})
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Starts a window manager on $DISPLAY and waits (a minute at most) until it names
// itself on the root window. On a loaded machine it may give up while it starts:
// it is then started again. Its process, or 0.
inline pid_t start_window_manager(const std::string& err_file = {})
{
    auto named = [] {
        return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t manager = spawn_child({"openbox", "--sm-disable"}, err_file);
        if (manager <= 0)
            return 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (waitpid(manager, nullptr, WNOHANG) != manager) {
            if (named())
                return manager;
            if (std::chrono::steady_clock::now() > until) {
                kill(manager, SIGTERM);
                waitpid(manager, nullptr, 0);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return 0;
}
