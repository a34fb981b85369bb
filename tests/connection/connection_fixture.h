/*
 * Gives each test a fresh temporary root, points XDG_DATA_HOME and XDG_STATE_HOME into it, and
 * builds a connection node over scripted routes to a scripted device that the test shares through
 * the device pointer. The destructor drops the node before it removes the root. The free helpers
 * read and write whole files as raw bytes.
 */
#pragma once
// A CONNECTION node on a recording shell and a scripted device, with the
// user's data and log folders pointed at a fresh temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "connection/root_connection.h"
#include "model/prop_row.h"
#include "scripted_route.h"
#include "support/recording_shell.h"

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class connection_fixture : public ::testing::Test {
protected:
    connection_fixture()
    {
        // The process ID keeps concurrent test processes apart, and the counter keeps successive
        // fixtures in one process apart.
        root = std::filesystem::temp_directory_path() /
               ("brimlet-connection-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        // Clears anything an earlier run left under the same name.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        shell.program_dir = (root / "program").string();
        device = std::make_shared<scripted_device>();
        node = std::make_unique<root_connection_c>(scripted_routes(device));
    }
    ~connection_fixture() override
    {
        node.reset();
        std::error_code error;
        // This overload reports failure through the error code instead of throwing out of a
        // destructor.
        std::filesystem::remove_all(root, error);
    }

    // A node ready to reach controller 0001 by its typed ID.
    void credentials(const std::string& id = "0001")
    {
        node->typed_id = id;
        node->user_name = "admin";
        node->password = "secret";
    }
    std::filesystem::path data_dir() const { return root / "data" / "brimlet"; }
    std::filesystem::path local_dir(const std::string& id = "0001") const { return data_dir() / id; }

    static int& counter()
    {
        // A function-local static, so one count is shared by every fixture in the process.
        static int value = 0;
        return value;
    }

    std::filesystem::path root;
    recording_shell shell;
    std::shared_ptr<scripted_device> device;
    std::unique_ptr<root_connection_c> node;
};
