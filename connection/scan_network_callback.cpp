/*
 * Collects the answers of a network scan. on_answer runs on the runtime thread and turns each node
 * answer into either a result or a refused address, writing its dump lines as it goes. On the
 * closing answer it writes the outcome line, closes the dump and posts the rows to the window
 * thread. start, abandon, on_answer, results and the destructor all hold mutex_ while they touch
 * the results or the dump, while deliver_ runs later inside the posted task, outside the lock. The
 * free functions turn answer fields into the dump's texts.
 */
#include "connection/scan_network_callback.h"

#include <cstdarg>
#include <filesystem>
#include <system_error>
#include <utility>

#include "connection/connection_files.h"
#include "model/shell_services.h"

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf is called twice, first with a null buffer to measure and then to fill. The va_copy is
// needed because the first call consumes args. A negative size (format error) or empty output
// gives an empty string. Passing size + 1 lets vsnprintf write its terminator into the slot
// std::string keeps past size().
std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// A name that would break the row or, as an ID, leave the data folder.
bool row_safe(const std::string& text)
{
    // Only control bytes and DEL are refused; bytes from 0x80 up, such as UTF-8 text, pass.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

std::string scan_row_text(const scan_result_c& result)
{
    // Joined by single blanks, e.g. node "A", address "1.2" and device "X" give "A 1.2 X".
    return result.node_name + " " + result.address + " " + result.device_name;
}

const char* block_driver_text(std::uint32_t type)
{
    static const char* const texts[] = {"None", "TCP",        "COM",        "USB",        "SHM",
                                        "UDP",  "CAN Client", "CAN Server", "Direct call"};
    // Values 0 to 8 have names. Any larger value gives "Unknown"; being unsigned, the type cannot
    // be negative.
    return type < std::size(texts) ? texts[type] : "Unknown";
}

const char* encryption_flags_text(std::uint32_t flags)
{
    // Bit 1 is read only when bit 0 is set, so flags 2 gives "Not supported" and flags 3 gives
    // "Required".
    if (!(flags & 1))
        return "Encrypted Communication: Not supported";
    return (flags & 2) ? "Encrypted Communication: Required" : "Encrypted Communication: Supported";
}

const char* byte_order_text(std::uint32_t order)
{
    // Only 0 and 1 are named; any other value gives "Unknown".
    return order == 0 ? "Motorola" : order == 1 ? "Intel" : "Unknown";
}

std::vector<std::string> scan_dump_lines(const scan_answer& a)
{
    std::vector<std::string> lines{
        "ScanNetwork:\n",
        format("    NodeName: %s\n", a.node_name.c_str()),
        format("    Addr: %s, ParentAddr : %s\n", a.address.c_str(), a.parent_address.c_str()),
        format("    DeviceName: %s, VendorName: %s\n", a.device_name.c_str(), a.vendor_name.c_str()),
        format("    Channels: %d, Type: %08X, TargetID: %08X, Version: %08X\n", int(a.max_channels), a.target_type,
               a.target_id, a.target_version),
        format("    SerialNumber: %s\n", a.serial_number.c_str()),
        a.oem_length ? format("    OEM data: Length: %d, first data byte: 0x%02X\n", int(a.oem_length),
                              unsigned(a.oem_first_byte))
                     : std::string("    OEM data: - \n"),
        format("    Flags: %s\n", encryption_flags_text(a.flags)),
        format("    ByteOrder: %s\n", byte_order_text(a.intel_byte_order)),
        format("    Blockdrivers: GW/ZEVIzuduzu: %s, PLC: %s\n", block_driver_text(a.block_driver_gw),
               block_driver_text(a.block_driver_plc)),
        format("    Name service version GW/ZEVIzuduzu <-> PLC: V%04X\n", unsigned(a.name_service_version)),
    };
    // A protocol version of -1 leaves this line out of the dump.
    if (a.protocol_version != -1)
        lines.push_back(format("    Protocol version ZEVIzuduzu(GwClient) <-> GW: V%08X\n", unsigned(a.protocol_version)));
    lines.push_back("\n");
    return lines;
}

CScanNetworkCallback::CScanNetworkCallback(delivery deliver) : deliver_(std::move(deliver)) {}

CScanNetworkCallback::~CScanNetworkCallback()
{
    std::lock_guard<std::mutex> lock(mutex_);
    close_dump();
}

std::string CScanNetworkCallback::dump_path() const
{
    return user_log_dir() + "/deb.txt";
}

void CScanNetworkCallback::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    results_.clear();
    refused_.clear();
    close_dump();
    std::error_code error;
    std::filesystem::create_directories(user_log_dir(), error);
    // A dump that cannot be opened is not reported; the scan runs all the same.
    dump_ = std::fopen(dump_path().c_str(), dump_started_ ? "ab" : "wb");
    if (dump_)
        dump_started_ = true;
}

void CScanNetworkCallback::abandon()
{
    std::lock_guard<std::mutex> lock(mutex_);
    close_dump();
}

void CScanNetworkCallback::close_dump()
{
    if (dump_)
        std::fclose(dump_);
    // Nulling dump_ lets on_answer's close and the destructor's close both run without closing the
    // file twice.
    dump_ = nullptr;
}

void CScanNetworkCallback::print(const std::string& text)
{
    if (dump_)
        std::fwrite(text.data(), 1, text.size(), dump_);
}

void CScanNetworkCallback::on_answer(const scan_answer& answer)
{
    scan_outcome outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Result 0 marks one node's answer; any other value ends the scan. The closing line
        // reports 13 as success and every other value as an error.
        if (answer.result == 0) {
            // The address must also pass is_safe_local_name: no slash, backslash, "." or "..". A
            // refused answer is still dumped.
            if (!row_safe(answer.node_name) || !row_safe(answer.device_name) || !is_safe_local_name(answer.address))
                refused_.push_back(answer.address);
            else
                results_.push_back(std::make_shared<scan_result_c>(
                    scan_result_c{answer.node_name, answer.address, answer.device_name, answer.target_type}));
            for (const std::string& line : scan_dump_lines(answer))
                print(line);
            // A node answer returns here, so only the closing answer reaches the post.
            return;
        }
        {
            print(format("ScanNetworkCallback: bComplete = %d ...", int(answer.complete)));
            print(answer.result == 13 ? " succeeded!\n" : " error during scan occured!\n");
        }
        // Once closed, later answers find dump_ null and print nothing until start reopens the
        // dump.
        close_dump();
        for (const auto& result : results_)
            outcome.rows.push_back(scan_row_text(*result));
        // Copied under the lock so the posted task owns its data. results_ itself stays, for
        // results().
        outcome.refused = refused_;
    }
    // Posted, never sent: the window thread may be busy in a connect.
    shell().post_scan_finished([deliver = deliver_, outcome = std::move(outcome)] {
        // deliver_ and outcome were captured by value, so the task reads nothing of this object.
        // An empty delivery is skipped.
        if (deliver)
            deliver(outcome);
    });
}

std::vector<std::shared_ptr<scan_result_c>> CScanNetworkCallback::results() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The vector is copied, but its shared_ptrs point to the same result objects.
    return results_;
}
