/*
 * Stands in for plc_route_i over a scripted_device that any number of routes share: each method
 * records itself in calls, returns the result the test scripted, and works on the device's
 * in-memory files, keyed by the path without its "./fenlow/configs/" prefix. ScanNetwork hands
 * copies of the scripted answers to a thread that feeds them to the sink one by one after the set
 * delay; the destructor joins that thread, so destroying a route waits for its scan. routes_made
 * and routes_alive count constructions and destructions, and scripted_routes returns a factory
 * whose routes all share one device.
 */
#pragma once
// A handler stand-in for the node's tests: a device folder held in memory,
// results scripted per operation, and scans delivered from a thread of its
// own, as the runtime does. Every route made by one factory shares the device.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/plc_route.h"
#include "connection/sftp_parts.h"

// Tests set these fields and routes read them; a scan thread gets copies of scan_answers and
// scan_delay taken when its scan starts, so later changes affect only the next scan.
struct scripted_device {
    // "./fenlow/configs/" + name → content; folders are listed with a flag.
    std::map<std::string, std::string> files;
    // Listed after the files, each with flag 1.
    std::vector<std::string> folders;
    // Listing order when set; else the map's order.
    std::vector<std::string> listing_order;
    std::int32_t set_config_result = 0;
    std::int32_t connect_result = 0;
    std::int32_t last_connect_error = 0;
    std::int32_t read_directory_result = 0;
    std::int32_t disconnect_result = 0;
    std::int32_t scan_result = 0;
    // Per device name, a result other than 0 for a fetch or a put.
    std::map<std::string, std::int32_t> fetch_results;
    std::map<std::string, std::int32_t> put_results;
    // Staged files are refused these device names.
    std::set<std::string> rename_refused;
    std::vector<scan_answer> scan_answers;
    // A scan thread waits this long before each answer.
    std::chrono::milliseconds scan_delay{0};

    std::vector<std::string> calls;
    int routes_made = 0;
    // Dropped in the destructor only after the scan thread is joined, so 0 means every route and
    // its scan thread have ended.
    int routes_alive = 0;
    std::string last_address, last_user, last_password;
};

class scripted_route : public plc_route_i {
public:
    explicit scripted_route(std::shared_ptr<scripted_device> device) : d(std::move(device))
    {
        ++d->routes_made;
        ++d->routes_alive;
    }
    ~scripted_route() override
    {
        if (scan_.joinable())
            scan_.join();
        --d->routes_alive;
    }

    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override
    {
        d->calls.push_back("SetConfig");
        if (config)
            interface_type = config->it;
        char buffer[256];
        // A negative return counts as not found and leaves the earlier last_ value in place.
        if (GetDeviceParamString("Address", "", buffer, sizeof buffer, device) >= 0)
            d->last_address = buffer;
        if (GetDeviceParamString("User", "", buffer, sizeof buffer, device) >= 0)
            d->last_user = buffer;
        if (GetDeviceParamString("Password", "", buffer, sizeof buffer, device) >= 0)
            d->last_password = buffer;
        return d->set_config_result;
    }
    std::uint32_t GetTimeout() override { return 0; }
    std::int32_t SetTimeout(std::uint32_t) override { return -1; }
    std::int32_t Connect(std::uint32_t) override
    {
        d->calls.push_back("Connect");
        // State 4 is set only on a successful connect; Disconnect resets it to 0 whatever its
        // scripted result.
        if (d->connect_result == 0)
            state_ = 4;
        return d->connect_result;
    }
    std::int32_t GetLastConnectError() override { return d->last_connect_error; }
    std::int32_t GetState() override { return state_; }
    std::int32_t Disconnect() override
    {
        d->calls.push_back("Disconnect");
        state_ = 0;
        return d->disconnect_result;
    }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        d->calls.push_back(std::string("ReadDirectory ") + folder);
        if (d->read_directory_result != 0)
            return d->read_directory_result;
        auto* result = new PlcDirList;
        // When listing_order is set it replaces the file names entirely, so files it omits are not
        // listed; folders always follow.
        std::vector<std::string> names = d->listing_order;
        if (names.empty())
            for (const auto& [name, content] : d->files)
                names.push_back(name);
        for (const std::string& name : names)
            result->Add(name.c_str(), 0);
        for (const std::string& name : d->folders)
            result->Add(name.c_str(), 1);
        *list = result;
        return 0;
    }
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        d->calls.push_back(std::string("UploadFile ") + plc_file);
        const std::string name = device_name(plc_file);
        // A scripted result wins even when the file exists; a missing file gives 24.
        if (auto it = d->fetch_results.find(name); it != d->fetch_results.end())
            return it->second;
        auto file = d->files.find(name);
        if (file == d->files.end())
            return 24;
        std::ofstream(host_file, std::ios::binary) << file->second;
        return 0;
    }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        d->calls.push_back(std::string("DownloadFile ") + plc_file);
        const std::string name = device_name(plc_file);
        // The scripted result is checked before the host file is opened; an unreadable host file
        // gives -1, and otherwise the bytes are stored under the staged name itself.
        if (auto it = d->put_results.find(staged_for(name)); it != d->put_results.end())
            return it->second;
        std::ifstream in(host_file, std::ios::binary);
        if (!in)
            return -1;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        d->files[name] = bytes.str();
        return 0;
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        d->calls.push_back(std::string("RenameFile ") + old_file + " " + new_file);
        auto from = d->files.find(device_name(old_file));
        // staged is true when staged_for maps the old name to a different one.
        const bool staged = staged_for(device_name(old_file)) != device_name(old_file);
        // The rename fails with 24 if a staged file's target is refused, the old file is missing,
        // or the new name already exists, so nothing is overwritten.
        if ((staged && d->rename_refused.count(device_name(new_file))) || from == d->files.end() ||
            d->files.count(device_name(new_file)))
            return 24;
        d->files[device_name(new_file)] = from->second;
        d->files.erase(device_name(old_file));
        return 0;
    }
    std::int32_t DeleteFile(const char* plc_file) override
    {
        d->calls.push_back(std::string("DeleteFile ") + plc_file);
        return d->files.erase(device_name(plc_file)) ? 0 : 24;
    }
    std::int32_t ScanNetwork(scan_sink_i* sink) override
    {
        d->calls.push_back("ScanNetwork");
        // A nonzero scan_result is returned and no thread is started.
        if (d->scan_result != 0 || !sink)
            return d->scan_result;
        // A new scan first waits for the previous scan thread to deliver all its answers.
        if (scan_.joinable())
            scan_.join();
        scan_ = std::thread([answers = d->scan_answers, delay = d->scan_delay, sink] {
            for (const scan_answer& answer : answers) {
                // The wait comes before every answer, the end included, so 20 answers at 1 ms take
                // at least 20 ms.
                std::this_thread::sleep_for(delay);
                sink->on_answer(answer);
            }
        });
        return 0;
    }

    // The name a staged upload's hidden temporary stands for.
    static std::string staged_for(const std::string& name)
    {
        // An empty target means the name is not a staged temporary, so the name stands for itself.
        const std::string target = temporary_target(name, true);
        return target.empty() ? name : target;
    }
    static std::string device_name(const std::string& path)
    {
        const std::string prefix = "./fenlow/configs/";
        // "./fenlow/configs/a.xml" becomes "a.xml"; any path without that prefix is kept as it is.
        return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
    }

    std::shared_ptr<scripted_device> d;
    std::int32_t interface_type = 0;

private:
    std::int32_t state_ = 0;
    std::thread scan_;
};

inline plc_route_factory scripted_routes(const std::shared_ptr<scripted_device>& device)
{
    // Each call makes a new route that shares this one device.
    return [device] { return std::make_unique<scripted_route>(device); };
}
