// Cancel on a device that stopped answering mid-action (its sshd sessions
// stopped with SIGSTOP): every SFTP action ends within seconds, says it was
// cancelled, asks nothing more of the device, and the device keeps its
// previous files; the next connect removes the temporary a cancelled put left.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

#include "connection/root_connection.h"
#include "connection/sftp_parts.h"
#include "sftp_test_support.h"

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

std::string random_bytes(std::size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    std::mt19937 random(11);
    while (bytes.size() < size)
        bytes.push_back(char(random()));
    return bytes;
}

// The largest regular file under folder (0 when none).
std::uintmax_t largest_file(const fs::path& folder)
{
    std::uintmax_t largest = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            largest = std::max(largest, it->file_size(error));
    return largest;
}

bool any_line_holds(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Random bytes of a few pieces, under the file size limit of the shared
// server (for what it writes). What the device sends is larger than the
// socket buffers that fill on while it stops.
constexpr std::size_t big_size = 3 << 20;
constexpr std::size_t device_big_size = 32 << 20;

} // namespace

class sftp_cancel_test : public sftp_server_test {
protected:
    void SetUp() override
    {
        sftp_server_test::SetUp();
        if (IsSkipped())
            return;
        login_ = new_login();
        // Only Cancel can end the waits here: the time-outs lie far beyond the bound.
        ssh_settings().session_timeout_ms = 60000;
        shell_.run_blocking_calls_on_threads();
    }
    void TearDown() override
    {
        if (stopped_)
            signal_sessions(login_.user, SIGCONT);
        sftp_server_test::TearDown();
    }

    // Cancel as a user presses it on a stalled device: once stall_now() holds,
    // the device's sessions stop; half a second later Cancel is pressed.
    void press_cancel_on_a_stall(std::function<bool()> stall_now)
    {
        stopped_ = false;
        pressed_.reset();
        shell_.cancel_now = [this, stall_now = std::move(stall_now)] {
            if (!stopped_ && stall_now()) {
                signal_sessions(login_.user, SIGSTOP);
                stopped_ = true;
                stopped_at_ = steady_clock::now();
            }
            if (stopped_ && !pressed_ && steady_clock::now() - stopped_at_ > std::chrono::milliseconds(500))
                pressed_ = steady_clock::now();
            return pressed_.has_value();
        };
    }
    // The time from Cancel to the action's end, printed; a generous bound.
    void expect_ended_soon_after_cancel(const char* what)
    {
        const auto ended = steady_clock::now();
        shell_.cancel_now = nullptr;
        ASSERT_TRUE(stopped_) << what << ": the device was never stopped";
        ASSERT_TRUE(pressed_.has_value()) << what << ": Cancel was never looked at";
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *pressed_);
        std::printf("[ measured ] %s: ended %lld ms after Cancel\n", what, static_cast<long long>(took.count()));
        EXPECT_LT(took, std::chrono::seconds(5)) << what;
        signal_sessions(login_.user, SIGCONT);
        stopped_ = false;
    }
    std::size_t logins() const { return count_of(server_->log_text(), "Accepted password for " + login_.user + " "); }

    sftp_login login_;
    bool stopped_ = false;
    steady_clock::time_point stopped_at_;
    std::optional<steady_clock::time_point> pressed_;
};

// The Files tab's calls, one table: the copies both ways stall within the
// file, a listing and a delete stall on their request. Each ends soon after
// Cancel, leaves the target as it was, and the next connect finds the device
// as it was before the action.
TEST_F(sftp_cancel_test, files_tab_calls_end_soon_after_cancel_on_a_stopped_device)
{
    const std::string big = random_bytes(big_size);
    put_on_device(login_, "down/big.bin", random_bytes(device_big_size));
    put_on_device(login_, "up/big.bin", "the device's previous file");
    put_on_device(login_, "keep/file", "kept");
    const std::string local_big = local_.write("big.bin", big);
    fs::create_directories(local_.file("in"));
    std::ofstream(local_.file("in/big.bin")) << "the PC's previous file";
    const std::string peer = login_.address + " " + login_.user;

    struct call_case {
        const char* what;
        // Connected first; the device stops before the call.
        bool connect_first;
        std::function<bool(sftp_session_c&)> call;
        std::function<bool()> stall_now;
        const char* line; // a part of the Errors line it ends with
        // The request may have reached the stopped device: it may act on it when it goes on.
        bool may_act = false;
    };
    const fs::path up = device_file(login_, "up");
    const call_case cases[] = {
        {"copy to the device", false,
         [&](sftp_session_c& s) { return s.copy_to_device({{local_big, "", "", false}}, "./up/", true); },
         [&] { return names_in(up).size() > 1 && largest_file(up) > 100; },
         "ERROR: sending ./up/big.bin was cancelled; the device keeps its previous file"},
        {"copy to the PC", false,
         [&](sftp_session_c& s) { return s.copy_to_local({{"./down/big.bin", "", "", false}}, local_.file("in"), true); },
         [&] { return names_in(local_.file("in")).size() > 1 && largest_file(local_.file("in")) > 100; },
         "ERROR: loading ./down/big.bin was cancelled; "},
        {"listing", true,
         [&](sftp_session_c& s) {
             std::vector<std::string> dirs;
             std::vector<remote_file_entry> files;
             return s.list_dir("./keep", dirs, files, false);
         },
         [] { return true; }, nullptr},
        {"delete", true, [&](sftp_session_c& s) { return s.sftp_remove_file("./keep/file"); }, [] { return true; },
         nullptr, true},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.what);
        shell_.errors.clear();
        const std::size_t logins_before = logins();
        {
            sftp_session_c session(login_);
            if (c.connect_first) {
                ASSERT_TRUE(session.connect());
            }
            shell_.begin_progress(c.what);
            press_cancel_on_a_stall(c.stall_now);
            if (c.connect_first) {
                signal_sessions(login_.user, SIGSTOP);
                stopped_ = true;
                stopped_at_ = steady_clock::now();
            }
            EXPECT_FALSE(c.call(session));
            if (c.connect_first)
                session.disconnect();
            expect_ended_soon_after_cancel(c.what);
            shell_.end_progress();
        }
        if (c.line) {
            EXPECT_TRUE(any_line_holds(shell_.errors, c.line)) << shell_.all_lines();
        }
        EXPECT_FALSE(any_line_holds(shell_.errors, "failed")) << shell_.all_lines();
        // Nothing connected anew after the Cancel.
        EXPECT_EQ(logins(), logins_before + 1);

        // The device answering again, as it was; the next connect removes a cancelled put's temporary.
        sftp_session_c next(login_);
        ASSERT_TRUE(next.connect());
        next.disconnect();
        EXPECT_EQ(names_in(up), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(read_file_bytes(device_file(login_, "up/big.bin")), "the device's previous file");
        if (!c.may_act) {
            EXPECT_EQ(read_file_bytes(device_file(login_, "keep/file")), "kept");
        }
        EXPECT_EQ(names_in(local_.file("in")), std::vector<std::string>{"big.bin"});
        EXPECT_TRUE(read_file_bytes(local_.file("in/big.bin")) == "the PC's previous file");
        EXPECT_TRUE(stale_sftp_parts(peer).empty());
    }
}

// The CONNECTION node's upload and download on a device that stops mid-file:
// each ends soon after Cancel with the cancelled line, reads no folder and
// connects no more; the device's and the PC's files stay as they were.
TEST_F(sftp_cancel_test, upload_and_download_end_soon_after_cancel_on_a_stopped_device)
{
    temp_folder data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    root_connection_c node;
    node.connection_method = by_sftp;
    node.typed_id = login_.address;
    node.user_name = login_.user;
    node.password = login_.password;
    const fs::path device_folder = device_file(login_, "configs/start_stop");
    put_on_device(login_, "configs/start_stop/big.xml", "the device's previous big.xml");
    const std::string big = random_bytes(big_size);
    const std::string device_big = random_bytes(device_big_size);
    put_on_device(login_, "configs/gateway.conf", device_big);
    const std::string peer = login_.address + " " + login_.user;

    // Upload: the configuration's one file is on its way when the device stops.
    shell_.config_dir = local_.path().string();
    local_.write("big.xml", big);
    std::size_t logins_before = logins();
    // Stopped within the file's own bytes, past the upload's small record.
    press_cancel_on_a_stall([&] { return largest_file(device_folder) > 100 * 1024; });
    node.on_upload_configs();
    expect_ended_soon_after_cancel("upload");
    EXPECT_TRUE(any_line_holds(shell_.errors, "ERROR: sending ./configs/start_stop/big.xml was cancelled; the device "
                                              "keeps its previous file"))
        << shell_.all_lines();
    EXPECT_FALSE(any_line_holds(shell_.errors, "writing ")) << shell_.all_lines();
    EXPECT_EQ(shell_.status_messages.back(), "Upload cancelled");
    EXPECT_EQ(logins(), logins_before + 1);
    EXPECT_EQ(read_file_bytes((device_folder / "big.xml").string()), "the device's previous big.xml");
    // The upload's record and temporary stay on the device: the next connect removes them.
    EXPECT_EQ(names_in(device_folder).size(), 3u);
    ASSERT_TRUE(node.connect());
    node.disconnect();
    EXPECT_EQ(names_in(device_folder), std::vector<std::string>{"big.xml"});
    EXPECT_EQ(read_file_bytes((device_folder / "big.xml").string()), "the device's previous big.xml");
    EXPECT_TRUE(stale_sftp_parts(peer).empty());

    // Download: gateway.conf is coming when the device stops; the local one stays.
    shell_.errors.clear();
    shell_.status_messages.clear();
    const fs::path local_dir = data.path() / "brimlet" / test_sshd::address;
    fs::create_directories(local_dir);
    std::ofstream(local_dir / "gateway.conf") << "the PC's gateway.conf";
    logins_before = logins();
    press_cancel_on_a_stall([&] { return largest_file(data.path()) > 100; });
    node.on_download_configs();
    expect_ended_soon_after_cancel("download");
    EXPECT_TRUE(any_line_holds(shell_.errors, "ERROR: loading ./configs/gateway.conf was cancelled; "))
        << shell_.all_lines();
    EXPECT_FALSE(any_line_holds(shell_.errors, "the connection to the device was lost")) << shell_.all_lines();
    EXPECT_EQ(shell_.status_messages.back(), "Download cancelled");
    EXPECT_EQ(logins(), logins_before + 1);
    EXPECT_TRUE(read_file_bytes((local_dir / "gateway.conf").string()) == "the PC's gateway.conf");
    EXPECT_TRUE(read_file_bytes(device_file(login_, "configs/gateway.conf")) == device_big);
}

// No Cancel comes: a piece stalled on a stopped device ends by the session's
// time-out (counted from the last bytes that moved), fails with its line and
// drops the link; the device keeps its previous file.
TEST_F(sftp_cancel_test, a_stalled_piece_ends_by_the_time_out_without_cancel)
{
    ssh_settings().session_timeout_ms = 1500;
    put_on_device(login_, "up/big.bin", "the device's previous file");
    const std::string local_big = local_.write("big.bin", random_bytes(big_size));
    const fs::path up = device_file(login_, "up");
    std::optional<steady_clock::time_point> stopped_at;
    shell_.cancel_now = [&] {
        if (!stopped_at && names_in(up).size() > 1 && largest_file(up) > 100) {
            signal_sessions(login_.user, SIGSTOP);
            stopped_ = true;
            stopped_at = steady_clock::now();
        }
        return false;
    };
    sftp_session_c session(login_);
    shell_.begin_progress("copy");
    EXPECT_FALSE(session.copy_to_device({{local_big, "", "", false}}, "./up/", true));
    const auto ended = steady_clock::now();
    shell_.end_progress();
    shell_.cancel_now = nullptr;
    signal_sessions(login_.user, SIGCONT);
    stopped_ = false;
    ASSERT_TRUE(stopped_at.has_value());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *stopped_at);
    std::printf("[ measured ] stalled piece without Cancel: ended %lld ms after the stop\n",
                static_cast<long long>(took.count()));
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_TRUE(any_line_holds(shell_.errors, "ERROR: writing ./up/big.bin with SFTP failed; the device keeps its "
                                              "previous file"))
        << shell_.all_lines();
    sftp_session_c next(login_);
    ASSERT_TRUE(next.connect());
    next.disconnect();
    EXPECT_EQ(names_in(up), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(read_file_bytes(device_file(login_, "up/big.bin")), "the device's previous file");
}
