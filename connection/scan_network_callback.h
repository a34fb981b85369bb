#pragma once
// The network scan's receiver: it collects the answering nodes on a runtime
// thread, dumps every answer to "deb.txt" in the user's log folder and, when
// the scan ends, hands the rows to the window thread. Nothing here blocks the
// runtime thread on the window.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/plc_route.h"

struct scan_result_c {
    std::string node_name;
    std::string address;
    std::string device_name;
    std::uint32_t target_type = 0;
};

// What a finished scan hands to the window thread.
struct scan_outcome {
    std::vector<std::string> rows;    // node name, blank, address, blank, device name
    std::vector<std::string> refused; // answers whose names may not become rows
};

// The row text of one result.
std::string scan_row_text(const scan_result_c& result);
// The dump of one node answer, one text per line as written.
std::vector<std::string> scan_dump_lines(const scan_answer& answer);
const char* block_driver_text(std::uint32_t type);
const char* encryption_flags_text(std::uint32_t flags);
const char* byte_order_text(std::uint32_t order);

class CScanNetworkCallback : public scan_sink_i {
public:
    // deliver runs on the window thread (through the shell's post) once per scan.
    using delivery = std::function<void(const scan_outcome&)>;
    explicit CScanNetworkCallback(delivery deliver);
    ~CScanNetworkCallback() override;
    CScanNetworkCallback(const CScanNetworkCallback&) = delete;
    CScanNetworkCallback& operator=(const CScanNetworkCallback&) = delete;

    // Window thread, before the scan starts: empties the results and opens the
    // dump (truncated at the first scan of the process, appended afterwards).
    void start();
    // Window thread, when the handler refused to start: closes the dump.
    void abandon();
    // Runtime thread.
    void on_answer(const scan_answer& answer) override;

    // A copy of the results so far.
    std::vector<std::shared_ptr<scan_result_c>> results() const;
    std::string dump_path() const;

private:
    void print(const std::string& text);
    void close_dump();

    delivery deliver_;
    // Guards everything below; taken by the window thread and the runtime thread, never with another lock.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<scan_result_c>> results_;
    std::vector<std::string> refused_;
    std::FILE* dump_ = nullptr;
    bool dump_started_ = false;
};
