#pragma once
// What the SFTP tests share: one server per test run, a fresh user and a fresh
// known-hosts folder per test, and a shell that records status messages and
// answers the password dialog from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "connection/sftp_session.h"
#include "sshd_fixture.h"
#include "support/recording_shell.h"

class sftp_shell : public recording_shell {
public:
    void show_status_message(const std::string& text) override
    {
        status_messages.push_back(text);
        output.push_back(text);
        if (on_status)
            on_status(text);
    }
    bool change_password_dialog(std::string& previous, std::string& next) override
    {
        ++password_dialogs;
        if (password_answers.empty() || !password_answers.front()) {
            if (!password_answers.empty())
                password_answers.pop_front();
            return false;
        }
        std::tie(previous, next) = *password_answers.front();
        password_answers.pop_front();
        return true;
    }
    // Every line of both lists, for checks that a text never shows.
    std::string all_lines() const
    {
        std::string text;
        for (const auto* list : {&output, &errors})
            for (const std::string& line : *list)
                text += line + "\n";
        return text;
    }

    std::vector<std::string> status_messages;
    std::function<void(const std::string&)> on_status; // what the device does as a line shows
    std::deque<std::optional<std::pair<std::string, std::string>>> password_answers;
    int password_dialogs = 0;
};

// The names in a folder (dot files too), sorted; empty when it is missing.
inline std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file under a folder with its bytes, and every folder ("<dir>"), by
// relative path, dot files too.
using tree_bytes = std::map<std::string, std::string>;
inline tree_bytes tree_of(const std::filesystem::path& root)
{
    tree_bytes tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        tree[relative] = entry.is_directory() ? "<dir>" : read_file_bytes(entry.path().string());
    }
    return tree;
}
// Makes such a tree under root (which may be missing).
inline void lay_out(const std::filesystem::path& root, const tree_bytes& tree)
{
    std::filesystem::create_directories(root);
    for (const auto& [path, bytes] : tree) {
        std::filesystem::create_directories((root / path).parent_path());
        if (bytes == "<dir>")
            std::filesystem::create_directories(root / path);
        else
            std::ofstream(root / path, std::ios::binary) << bytes;
    }
}

// The server of this test run, started at the first use.
inline test_sshd* shared_sshd(long limit_file_bytes = 4 << 20)
{
    static test_sshd server;
    static const bool running = server.start(limit_file_bytes);
    return running ? &server : nullptr;
}

// The shared server with the links pointed at it and a fresh known-hosts
// folder; null when it cannot run here.
inline test_sshd* use_shared_sshd(const temp_folder& config)
{
    test_sshd* server = shared_sshd();
    if (server) {
        ssh_settings() = {};
        ssh_settings().port = server->port();
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        setenv("XDG_STATE_HOME", config.path().c_str(), 1);
    }
    return server;
}

class sftp_server_test : public testing::Test {
protected:
    void SetUp() override
    {
        server_ = use_shared_sshd(config_);
        if (!server_)
            GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    }
    void TearDown() override { ssh_settings() = {}; }

    // A new device login.
    sftp_login new_login(const std::string& password = "Dev1ce-Pass")
    {
        return {test_sshd::address, server_->add_user(password), password};
    }
    std::string device_file(const sftp_login& login, const std::string& path) const
    {
        return server_->home(login.user) + "/" + path;
    }
    // Writes a file (and its folders) into the user's home as the user would own it.
    void put_on_device(const sftp_login& login, const std::string& path, const std::string& bytes)
    {
        const std::filesystem::path target = device_file(login, path);
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << bytes;
        server_->give(login.user);
    }

    test_sshd* server_ = nullptr;
    temp_folder config_;
    temp_folder local_;
    sftp_shell shell_;
};
