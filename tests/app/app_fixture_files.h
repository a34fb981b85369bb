#pragma once
// What the document and window tests share: the source tree's example
// configuration and a CONNECTION node as far as the document asks it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_link.h"
#include "model/xml/temp_folder.h"
#include "support/source_tree.h"

inline std::string source_dir()
{
    return source_tree();
}

// The tests' own copy of an IEC master feeding an IEC slave, so that the
// bundled example can grow without moving the nodes these tests click.
inline std::string example_file(const std::string& name)
{
    return read_file_bytes(source_dir() + "/tests/app/example/" + name);
}

// The names of every file of that configuration.
inline std::vector<std::string> example_file_names()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/tests/app/example"))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    return names;
}

// Registered for its lifetime; its local folder is the program folder given
// and the controller ID.
class test_connection : public connection_link_i {
public:
    explicit test_connection(std::string program_dir) : program_dir_(std::move(program_dir))
    {
        previous_ = set_connection_link(this);
    }
    ~test_connection() override { set_connection_link(previous_); }
    test_connection(const test_connection&) = delete;
    test_connection& operator=(const test_connection&) = delete;

    tree_entry_c* node() override { return nullptr; }
    std::string typed_controller_id() override { return typed_id; }
    void set_current_controller_id(const std::string& id) override { current_id = id; }
    bool create_local_dir() override
    {
        local = program_dir_ + "/" + current_id;
        std::error_code error;
        std::filesystem::create_directories(local, error);
        return std::filesystem::is_directory(local, error);
    }
    std::string local_dir() override { return local; }
    void set_local_dir(const std::string& folder) override { local = folder; }
    void run_download() override {}
    void run_upload() override {}
    void run_scan() override {}

    std::string typed_id, current_id, local;

private:
    std::string program_dir_;
    connection_link_i* previous_ = nullptr;
};
