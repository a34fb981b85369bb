// A device that stops answering (its sshd processes stopped) in the middle of
// an SFTP call: the window thread keeps serving events while the call waits.
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <thread>

#include <wx/progdlg.h>
#include <wx/timer.h>

#include "app/files_pane.h"
#include "app/window_fixture.h"
#include "connection/sftp_parts.h"
#include "connection/sftp_password_change.h"
#include "model/shell_services.h"
#include "sftp_test_support.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

class stalled_device_window_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        if (IsSkipped())
            return;
        server_ = use_shared_sshd(config_);
        if (!server_)
            GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        login_ = {test_sshd::address, server_->add_user("Stall-Pass-5"), "Stall-Pass-5"};
        // A stalled call on the old road held the window this long, then failed.
        ssh_settings().session_timeout_ms = 4000;
        password_change_settings().pause_ms = 20;
        ASSERT_TRUE(start({}));
        // Once the device is stalled, the first tick notes itself and lets it go on.
        tick_ = std::make_unique<wxTimer>(); // once the toolkit runs
        tick_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (stalled_.exchange(false)) {
                order_.push_back("tick");
                if (on_tick_)
                    on_tick_();
                go_on_();
            }
        });
        tick_->Start(20);
    }
    void TearDown() override
    {
        if (tick_)
            tick_->Stop();
        tick_.reset();
        if (stalled_.exchange(false) && go_on_)
            go_on_();
        stop();
        ssh_settings() = {};
        password_change_settings() = {};
        window_test::TearDown();
    }

    void stall_sessions()
    {
        go_on_ = [this] { signal_sessions(login_.user, SIGCONT); };
        signal_sessions(login_.user, SIGSTOP);
        stalled_ = true;
    }
    std::string device(const std::string& path) const { return server_->home(login_.user) + "/" + path; }

    test_sshd* server_ = nullptr;
    temp_folder config_;
    sftp_login login_;
    std::unique_ptr<wxTimer> tick_;
    std::atomic<bool> stalled_{false};
    std::function<void()> go_on_;
    std::function<void()> on_tick_; // what the test looks at while the call waits
    std::vector<std::string> order_; // window thread only
};

// Each call stalls as it starts; the timer must fire before it returns.
TEST_F(stalled_device_window_test, a_timer_fires_while_an_sftp_call_waits_for_the_device)
{
    std::ofstream(device("gone.txt")) << "x";
    server_->give(login_.user);
    sftp_session_c session(login_);
    ASSERT_TRUE(session.connect());
    struct call {
        const char* name;
        std::function<bool()> act;
    };
    const call calls[] = {
        {"unlink", [&] { return session.sftp_remove_file("gone.txt"); }},
        {"mkdir", [&] { return session.sftp_make_dir("made"); }},
        {"rmdir", [&] { return session.sftp_remove_dir("made"); }},
        {"close and shutdown",
         [&] {
             session.disconnect();
             return !session.is_connected();
         }},
    };
    for (const call& c : calls) {
        SCOPED_TRACE(c.name);
        order_.clear();
        bool done = false;
        {
            progress_scope progress(c.name);
            stall_sessions();
            done = c.act();
            order_.push_back("returned");
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(order_, (std::vector<std::string>{"tick", "returned"}));
    }
    EXPECT_FALSE(fs::exists(device("gone.txt")));
    EXPECT_FALSE(fs::exists(device("made")));
}

// The connect's cleanup of a temporary a broken put left: the device stalls
// as the cleanup starts (the record's lock is held until then).
TEST_F(stalled_device_window_test, a_timer_fires_while_the_connects_cleanup_waits_for_the_device)
{
    std::ofstream(device(".left.txt.part")) << "half";
    server_->give(login_.user);
    note_sftp_part(login_.address + " " + login_.user, "./.left.txt.part", true);
    const std::string lock_path = sftp_parts_path() + ".lock";
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        flock(fd, LOCK_EX);
        locked = true;
        wait_until([&] { return someone_waits_for(lock_path); });
        // The session is logged in by now: stall it, then let the cleanup go on.
        stall_sessions();
        flock(fd, LOCK_UN);
        ::close(fd);
    });
    ASSERT_TRUE(wait_until([&] { return locked.load(); }));
    // The tick comes during the cleanup: its line is still in the record.
    bool noted_at_tick = false;
    const auto noted = [] {
        std::ifstream record(sftp_parts_path());
        const std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
        return text.find(".left.txt.part") != std::string::npos;
    };
    on_tick_ = [&] { noted_at_tick = noted(); };
    sftp_session_c session(login_);
    bool connected = false;
    {
        progress_scope progress("Connect");
        connected = session.connect();
        order_.push_back("returned");
    }
    holder.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(order_, (std::vector<std::string>{"tick", "returned"}));
    EXPECT_TRUE(noted_at_tick);
    // Removed from the device and then from the record: no call timed out.
    EXPECT_FALSE(noted());
    EXPECT_FALSE(fs::exists(device(".left.txt.part")));
    session.disconnect();
}

// The password change opens its link under a dialog of its own: a device whose
// server does not answer yet leaves the window live.
TEST_F(stalled_device_window_test, a_timer_fires_while_the_password_change_waits_for_the_device)
{
    std::ifstream pid_file(server_->file("sshd.pid"));
    pid_t listener = 0;
    ASSERT_TRUE(pid_file >> listener);
    test_prompts().texts = [](const std::string&, std::vector<std::string>& values) {
        values = {"Stall-Pass-5", "Stall-Pass-6"};
        return true;
    };
    go_on_ = [listener] { kill(listener, SIGCONT); };
    kill(listener, SIGSTOP);
    stalled_ = true;
    std::string password = login_.password;
    change_device_password(login_.address, login_.user, password);
    order_.push_back("returned");
    EXPECT_EQ(order_, (std::vector<std::string>{"tick", "returned"}));
}

// Cancel in the progress dialog, pressed while the device's server does not
// answer the handshake, ends the connect long before its time-out: it fails
// with one line, and the next connect works once the server answers again.
TEST_F(stalled_device_window_test, cancel_in_the_dialog_ends_a_connect_the_device_does_not_answer)
{
    std::ifstream pid_file(server_->file("sshd.pid"));
    pid_t listener = 0;
    ASSERT_TRUE(pid_file >> listener);
    ssh_settings().session_timeout_ms = 20000;
    std::optional<std::chrono::steady_clock::time_point> pressed;
    on_tick_ = [&] {
        if (press_cancel_in_the_progress_dialog())
            pressed = std::chrono::steady_clock::now();
    };
    go_on_ = [] {}; // the server stays stopped until the connect ended
    kill(listener, SIGSTOP);
    stalled_ = true;
    const std::size_t errors_before = frame().auxiliary().errors().lines().size();
    sftp_session_c session(login_);
    bool connected = true;
    {
        progress_scope progress("Connect");
        connected = session.connect();
        order_.push_back("returned");
    }
    const auto ended = std::chrono::steady_clock::now();
    kill(listener, SIGCONT);
    EXPECT_FALSE(connected);
    EXPECT_EQ(order_, (std::vector<std::string>{"tick", "returned"}));
    ASSERT_TRUE(pressed.has_value());
    EXPECT_LT(ended - *pressed, std::chrono::seconds(8)); // well before the time-out
    std::vector<std::string> lines = frame().auxiliary().errors().lines();
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(errors_before, lines.size())));
    EXPECT_EQ(lines, std::vector<std::string>{std::string("ERROR: connecting to ") + test_sshd::address +
                                              " was cancelled"});

    progress_scope progress("Connect");
    EXPECT_TRUE(session.connect());
    session.disconnect();
}

// Cancel in the dialog while a Files tab copy to the device waits on a
// device that stopped mid-file: the copy ends within seconds with its
// cancelled line, the device keeps its previous file, and the tab reads no
// folder from that device afterwards.
TEST_F(stalled_device_window_test, cancel_ends_a_files_tab_copy_on_a_stopped_device_and_reads_no_folder)
{
    ssh_settings().session_timeout_ms = 60000;
    fs::create_directories(device("up"));
    std::ofstream(device("up/big.bin")) << "the device's previous file";
    server_->give(login_.user);
    temp_folder local;
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919u) >> 5);
    const std::string local_big = local.write("big.bin", big);
    sftp_session_c session(login_);
    remotes_pane_c& remote = frame().auxiliary().files().remotes();
    remote.SetTransferInterface(&session);
    remote.OpenRemoteItem("up");
    ASSERT_EQ(remote.folder(), "./up/");
    const auto logins = [&] {
        const std::string log = server_->log_text(), part = "Accepted password for " + login_.user + " ";
        std::size_t count = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++count;
        return count;
    };
    const std::size_t logins_before = logins();

    // The device stops once the temporary grows; the next tick presses Cancel.
    go_on_ = [] {}; // the device stays stopped until the copy ended
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(device("up"), error))
                if (entry.path().filename() != "big.bin" && entry.file_size(error) > 100 && !error) {
                    signal_sessions(login_.user, SIGSTOP);
                    stalled_ = true;
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::optional<std::chrono::steady_clock::time_point> pressed;
    on_tick_ = [&] {
        if (press_cancel_in_the_progress_dialog())
            pressed = std::chrono::steady_clock::now();
    };
    const std::size_t errors_before = frame().auxiliary().errors().lines().size();
    replace_answers_ = {{replace_answer::replace, false}};
    remote.UploadEntries({{local_big, "", "", false}});
    const auto ended = std::chrono::steady_clock::now();
    watching = false;
    watcher.join();
    signal_sessions(login_.user, SIGCONT);
    remote.SetTransferInterface(nullptr);
    ASSERT_TRUE(pressed.has_value());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *pressed);
    std::printf("[ measured ] Files tab copy: ended %lld ms after Cancel\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(5));
    std::vector<std::string> lines = frame().auxiliary().errors().lines();
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(errors_before, lines.size())));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: sending ./up/big.bin was cancelled; the device keeps its previous file"),
              lines.end());
    // The copy's own connect, and no other.
    EXPECT_EQ(logins(), logins_before + 1);
    EXPECT_EQ(read_file_bytes(device("up/big.bin")), "the device's previous file");
}
