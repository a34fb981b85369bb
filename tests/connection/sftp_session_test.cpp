// The SFTP route against a real OpenSSH server: connect, host keys, listings,
// copies both ways byte for byte, the refusals and the nothing-lost rules.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>

#include "connection/sftp_files.h"
#include "connection/sftp_parts.h"
#include "sftp_test_support.h"

namespace fs = std::filesystem;

namespace {

// The first seven bytes put SUB, CR, LF and NUL side by side, so any text-mode translation or
// C-string cut shows up; the rest comes from an mt19937 seeded with 7, so every run writes the
// same bytes. Sizes below 7 still return those 7 bytes.
std::string binary_bytes(std::size_t size)
{
    std::string bytes = std::string("\x1A\r\n\0\n\r\x1A", 7);
    std::mt19937 random(7);
    while (bytes.size() < size)
        bytes.push_back(char(random()));
    return bytes;
}

// Matches a whole line exactly, not a substring of one.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A loopback relay to the test's server that passes the SSH handshake and
// then holds every later byte of the client: the server never hears the
// login, so the client waits for an answer that never comes.
class login_holding_relay {
public:
    // Binding to port 0 lets the kernel choose, and getsockname reads the chosen port back; port_
    // stays 0 if any step fails. The thread starts last, once every field it reads is set.
    explicit login_holding_relay(int server_port) : server_port_(server_port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, test_sshd::address, &where.sin_addr);
        socklen_t length = sizeof where;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(listener_, 1) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length) == 0)
            port_ = ntohs(where.sin_port);
        relay_ = std::thread([this] { serve(); });
    }
    // ending_ is set first; serve polls with a 50 ms time-out and checks it on every round, so the
    // join returns soon after. The sockets are closed only once the thread has stopped using them.
    ~login_holding_relay()
    {
        ending_ = true;
        relay_.join();
        for (int fd : {listener_, client_, server_})
            if (fd >= 0)
                close(fd);
    }
    login_holding_relay(const login_holding_relay&) = delete;
    login_holding_relay& operator=(const login_holding_relay&) = delete;
    int port() const { return port_; }
    // The handshake went through and the client's next bytes are held.
    bool holding() const { return holding_; }

private:
    // Accepts one client, opens the real server, then copies bytes both ways until the client's
    // key exchange ends; from then on the client's bytes are read and dropped.
    void serve()
    {
        // The short poll keeps the accept wait from blocking past the destructor's ending_.
        while (!ending_ && client_ < 0) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 50) == 1)
                client_ = accept(listener_, nullptr, nullptr);
        }
        if (ending_ || client_ < 0)
            return;
        server_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(server_port_));
        inet_pton(AF_INET, test_sshd::address, &where.sin_addr);
        if (::connect(server_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            return;
        // Client bytes that did not yet form a whole banner line or packet wait here until more
        // arrive.
        std::string from_client; // not yet passed on
        bool banner_passed = false;
        std::vector<char> buffer(1 << 16);
        while (!ending_) {
            pollfd waits[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (poll(waits, 2, 50) <= 0)
                continue;
            // The server's bytes always pass straight through, so the client completes its
            // handshake.
            if (waits[1].revents) {
                const ssize_t got = read(server_, buffer.data(), buffer.size());
                if (got <= 0 || write(client_, buffer.data(), std::size_t(got)) != got)
                    return;
            }
            if (waits[0].revents) {
                const ssize_t got = read(client_, buffer.data(), buffer.size());
                if (got <= 0)
                    return;
                // Held bytes are still read, so the client's writes never block, but they are
                // never passed on.
                if (holding_)
                    continue;
                from_client.append(buffer.data(), std::size_t(got));
                // The banner line, then plain packets up to the client's NEWKEYS (21).
                for (;;) {
                    std::size_t passed = 0;
                    if (!banner_passed) {
                        const std::size_t end = from_client.find('\n');
                        if (end == std::string::npos)
                            break;
                        passed = end + 1;
                        banner_passed = true;
                    } else {
                        // Four length bytes, the padding byte and the type byte are needed before
                        // anything can be decided.
                        if (from_client.size() < 6)
                            break;
                        const auto* bytes = reinterpret_cast<const unsigned char*>(from_client.data());
                        // For example, bytes 00 00 00 0c give a length of 12, so the packet takes
                        // 4 + 12 = 16 bytes of the buffer.
                        const std::size_t length =
                            std::size_t(bytes[0]) << 24 | std::size_t(bytes[1]) << 16 | bytes[2] << 8 | bytes[3];
                        if (from_client.size() < 4 + length)
                            break;
                        passed = 4 + length;
                        // After NEWKEYS every packet is encrypted and its length can no longer be
                        // read, and the next one carries the login, so holding starts here.
                        if (bytes[5] == 21)
                            holding_ = true;
                    }
                    // The NEWKEYS packet itself is forwarded, so the server finishes the key
                    // exchange and then waits for a login that never comes.
                    if (write(server_, from_client.data(), passed) != ssize_t(passed))
                        return;
                    from_client.erase(0, passed);
                    // Whatever follows NEWKEYS stays in from_client and is never sent.
                    if (holding_)
                        break;
                }
            }
        }
    }

    int server_port_;
    int port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    int server_ = -1;
    // Both flags are atomic because the test thread reads holding_ and the destructor writes
    // ending_ while serve runs.
    std::atomic<bool> ending_{false};
    std::atomic<bool> holding_{false};
    std::thread relay_;
};

} // namespace

// Size is the fifth blank-separated field and the date the three fields after it; a line with no
// name after the date fails, and a failed parse must leave both outputs alone.
TEST(sftp_long_entry, fields_from_real_server_lines)
{
    struct row {
        const char* line;
        bool ok;
        const char* size;
        const char* modified;
    };
    const row rows[] = {
        {"-rw-r--r--    1 dev      dev          1234 Jan  5 12:00 gateway.conf", true, "1234", "Jan  5 12:00"},
        {"drwxr-xr-x    2 dev      dev          4096 Dec 12  2025 configs", true, "4096", "Dec 12  2025"},
        {"-rw-------    1 0        0               0 Mar 31 23:59 empty", true, "0", "Mar 31 23:59"},
        {"lrwxrwxrwx    1 root     root            7 Feb  1 09:30 link -> target", true, "7", "Feb  1 09:30"},
        {"-rw-r--r--    1 dev dev 104857600 Jul 14 08:05 name with blanks", true, "104857600", "Jul 14 08:05"},
        // The blank run after the size stays, less its last blank.
        {"-rw-r--r-- 1 a b 12  Jan 1 2024 x", true, "12 ", "Jan 1 2024"},
        {"-rw-r--r-- 1 a b 12 Jan 1 2024", false, "", ""},
        {"", false, "", ""},
        {"        ", false, "", ""},
    };
    for (const row& r : rows) {
        // The "untouched" values show whether a failed parse wrote anything.
        std::string size = "untouched", modified = "untouched";
        EXPECT_EQ(parse_long_entry(r.line, size, modified), r.ok) << r.line;
        EXPECT_EQ(size, r.ok ? r.size : "untouched") << r.line;
        EXPECT_EQ(modified, r.ok ? r.modified : "untouched") << r.line;
    }
}

TEST(sftp_names, file_name_part_and_local_names)
{
    // The rows show a backslash splitting a name only when the path holds no '/': "dir/a\\b" keeps
    // "a\\b" whole.
    EXPECT_EQ(file_name_part("./configs/gateway.conf"), "gateway.conf");
    EXPECT_EQ(file_name_part("C:\\data\\a.xml"), "a.xml");
    EXPECT_EQ(file_name_part("dir/a\\b"), "a\\b");
    EXPECT_EQ(file_name_part("plain"), "plain");
    // Refused: empty, "." and "..", any separator and control characters including DEL. A name
    // merely beginning with ".." and UTF-8 names pass.
    for (const char* bad : {"", ".", "..", "a\\b", "a\nb", "a\x7f", "a/b"})
        EXPECT_FALSE(is_safe_local_name(bad)) << bad;
    for (const char* good : {"gateway.conf", "..x", "start", "\xc3\xa9t\xc3\xa9.xml"})
        EXPECT_TRUE(is_safe_local_name(good)) << good;
}

TEST(sftp_address, bad_addresses_refused_before_any_socket)
{
    recording_shell shell;
    // Each address, even one with a trailing blank or the all-zero one, must fail with exactly one
    // error line, before any socket is opened.
    for (const char* address : {"", "abc", "0.0.0.0", "1.2.3", "256.1.1.1", "127.0.0.1 "}) {
        shell.errors.clear();
        sftp_session_c session(sftp_login{address, "u", "p"});
        EXPECT_FALSE(session.connect());
        EXPECT_FALSE(session.is_connected());
        ASSERT_EQ(shell.errors.size(), 1u) << address;
        EXPECT_EQ(shell.errors[0], std::string("ERROR: wrong address ") + address);
    }
}

TEST_F(sftp_server_test, wrong_password_refused_with_its_message)
{
    sftp_login login = new_login();
    login.password = "not-the-password";
    sftp_session_c session(login);
    EXPECT_FALSE(session.connect());
    EXPECT_FALSE(session.is_connected());
    EXPECT_TRUE(contains(shell_.errors, "ERROR: Authentication by password failed!"));
    // The refused password must appear in no Output or Errors line.
    EXPECT_EQ(shell_.all_lines().find("not-the-password"), std::string::npos);
}

TEST_F(sftp_server_test, host_key_recorded_then_a_changed_key_refused_before_the_password)
{
    const sftp_login login = new_login();
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    session.disconnect();
    EXPECT_FALSE(session.is_connected());
    const std::string known = read_file_bytes(known_hosts_path());
    // A host on a port other than 22 is recorded as "[address]:port".
    const std::string host = "[" + std::string(test_sshd::address) + "]:" + std::to_string(server_->port());
    // rfind at position 0 returning 0 means the record begins with this host and key type.
    ASSERT_EQ(known.rfind(host + " ssh-ed25519 ", 0), 0u) << known;

    // The same key again: accepted without a new record.
    ASSERT_TRUE(session.connect());
    session.disconnect();
    EXPECT_EQ(read_file_bytes(known_hosts_path()), known);

    // The device now answers with another key.
    std::string other_key = read_file_bytes(server_->file("other_key.pub"));
    // Keeps the key type and key of the .pub line, dropping its trailing comment.
    other_key = other_key.substr(0, other_key.find(' ', other_key.find(' ') + 1));
    std::ofstream(known_hosts_path()) << host << " " << other_key << "\n";
    // Counts the server log's mentions of a password attempt for this user; an unchanged count
    // after the refusal proves no password was sent.
    const auto password_lines = [&] {
        const std::string log = server_->log_text();
        std::size_t count = 0;
        for (std::size_t at = log.find("password for " + login.user); at != std::string::npos;
             at = log.find("password for " + login.user, at + 1))
            ++count;
        return count;
    };
    const std::size_t before = password_lines();
    shell_.errors.clear();
    EXPECT_FALSE(session.connect());
    ASSERT_EQ(shell_.errors.size(), 1u);
    const std::string& refusal = shell_.errors[0];
    EXPECT_NE(refusal.find("host key of 127.0.0.31 has changed"), std::string::npos) << refusal;
    // The offered key's fingerprint as OpenSSH's own tool prints it.
    std::string printed;
    {
        // ssh-keygen -l -E sha256 prints the fingerprint; the token from "SHA256:" up to the next
        // blank must appear in the refusal as the key offered.
        const std::string command = "ssh-keygen -l -E sha256 -f " + server_->file("host_key.pub");
        std::FILE* tool = popen(command.c_str(), "r");
        ASSERT_NE(tool, nullptr);
        char line[512] = {};
        if (std::fgets(line, sizeof line, tool))
            printed = line;
        pclose(tool);
    }
    const std::size_t start = printed.find("SHA256:");
    ASSERT_NE(start, std::string::npos) << printed;
    const std::string expected = printed.substr(start, printed.find(' ', start) - start);
    EXPECT_NE(refusal.find("offered " + expected + ","), std::string::npos) << refusal << " / " << expected;
    EXPECT_NE(refusal.find(known_hosts_path()), std::string::npos) << refusal;
    // A late log line would still be counted; without the wait, a password sent just before the
    // check could be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server's log line, if any, lands
    EXPECT_EQ(password_lines(), before);
    // The refusal rewrites nothing: the known-hosts file still holds only the key written above.
    EXPECT_EQ(read_file_bytes(known_hosts_path()), host + " " + other_key + "\n");
}

TEST_F(sftp_server_test, connect_and_handshake_end_on_a_silent_peer)
{
    // A listener that never answers: the handshake waits for a banner.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, test_sshd::address, &where.sin_addr);
    socklen_t length = sizeof where;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    // A backlog of 0 with nobody calling accept leaves the kernel to finish the connection, but
    // the server never sends its banner.
    ASSERT_EQ(listen(silent, 0), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&where), &length);
    ssh_settings().port = ntohs(where.sin_port);
    // Time-outs of 500 ms, well below the test's 5 s bound, show that both waits end by
    // themselves.
    ssh_settings().session_timeout_ms = 500;
    ssh_settings().connect_timeout_ms = 500;
    sftp_session_c session(sftp_login{test_sshd::address, "u", "p"});

    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.connect());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(shell_.errors.empty());
    EXPECT_EQ(shell_.errors.back().rfind("Failure establishing SSH session: ", 0), 0u) << shell_.errors.back();

    // With the queue full, SYNs go unanswered and the connect itself must give up.
    std::vector<int> queued;
    // Three non-blocking connects fill the small queue, so the session's own SYN goes unanswered
    // and its connect must time out.
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell_.errors.clear();
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.connect());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(shell_.errors.empty());
    // Either failure line is accepted, since the kernel may still take the connection and leave
    // the wait to the handshake.
    EXPECT_TRUE(shell_.errors.back() == "failed to connect!\n" ||
                shell_.errors.back().rfind("Failure establishing SSH session: ", 0) == 0)
        << shell_.errors.back();
    for (int fd : queued)
        close(fd);
    close(silent);
}

// Cancel ends a connect that waits for a device, at each step it can wait
// at: the connect itself, the handshake and the login. The call fails with
// one line long before the waits' time-outs, and the next connect works.
TEST_F(sftp_server_test, cancel_ends_a_stalled_connect_handshake_or_login)
{
    const sftp_login login = new_login();
    const int server_port = server_->port();
    // A listener that accepts and says nothing: the handshake waits for a banner.
    const auto listener = [](int backlog) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, test_sshd::address, &where.sin_addr);
        socklen_t length = sizeof where;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        return std::make_pair(fd, where);
    };
    struct stall_case {
        const char* what;
        // Sets the device up; answers its port and when to press Cancel.
        std::function<int(std::function<bool()>&)> stall;
    };
    std::vector<int> sockets;
    std::unique_ptr<login_holding_relay> relay;
    int looks = 0;
    // Returns false at the first look and true from the second, so Cancel is pressed only once the
    // connect is already waiting.
    const auto after_a_look = [&looks] { return ++looks > 1; };
    const stall_case cases[] = {
        {"connect: the listener's queue is full, its SYNs go unanswered",
         [&](std::function<bool()>& press) {
             // Backlog 0 plus three queued connects fill the queue, as in the silent-peer test
             // above.
             auto [fd, where] = listener(0);
             sockets.push_back(fd);
             for (int i = 0; i < 3; ++i) {
                 const int queued = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                 ::connect(queued, reinterpret_cast<sockaddr*>(&where), sizeof where);
                 sockets.push_back(queued);
             }
             press = after_a_look;
             return int(ntohs(where.sin_port));
         }},
        {"handshake: a peer that never speaks",
         [&](std::function<bool()>& press) {
             auto [fd, where] = listener(1);
             sockets.push_back(fd);
             press = after_a_look;
             return int(ntohs(where.sin_port));
         }},
        {"login: the server never hears it",
         [&](std::function<bool()>& press) {
             relay = std::make_unique<login_holding_relay>(server_port);
             // Cancel waits until the relay holds the client's bytes, so the press lands while the
             // login waits, not during the handshake.
             press = [&] { return relay->holding() && after_a_look(); };
             return relay->port();
         }},
    };
    // Blocking calls now run on threads, so the shell can poll cancel_now while the session waits.
    shell_.run_blocking_calls_on_threads();
    for (const stall_case& c : cases) {
        SCOPED_TRACE(c.what);
        looks = 0;
        std::function<bool()> press;
        ssh_settings().port = c.stall(press);
        // Twenty-second time-outs lie far beyond the 8 s and 10 s bounds below, so only Cancel can
        // end the call within them.
        ssh_settings().connect_timeout_ms = 20000;
        ssh_settings().session_timeout_ms = 20000;
        std::optional<std::chrono::steady_clock::time_point> pressed;
        // Records the moment press() first says yes; every later look keeps answering true.
        shell_.cancel_now = [&] {
            if (!pressed && press())
                pressed = std::chrono::steady_clock::now();
            return pressed.has_value();
        };
        shell_.errors.clear();
        sftp_session_c session(login);
        shell_.begin_progress("connect");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.connect());
        const auto ended = std::chrono::steady_clock::now();
        shell_.end_progress();
        shell_.cancel_now = nullptr;
        EXPECT_FALSE(session.is_connected());
        // Well before the time-outs: Cancel ended it, not a time-out.
        if (pressed)
            EXPECT_LT(ended - *pressed, std::chrono::seconds(8));
        else
            ADD_FAILURE() << "Cancel was never looked at";
        EXPECT_LT(ended - started, std::chrono::seconds(10));
        EXPECT_EQ(shell_.errors, std::vector<std::string>{std::string("ERROR: connecting to ") + test_sshd::address +
                                                          " was cancelled"});
        // Every line was written from the shell's own thread, none from the threads that ran the
        // blocking calls.
        EXPECT_EQ(shell_.lines_off_thread, 0);

        // The next connect, to the device answering again, works.
        ssh_settings().port = server_port;
        shell_.errors.clear();
        sftp_session_c next(login);
        EXPECT_TRUE(next.connect());
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors[0];
        next.disconnect();
        // The relay must go before its sockets are closed, since its thread still uses them.
        relay.reset();
        for (int fd : sockets)
            close(fd);
        sockets.clear();
    }
}

TEST_F(sftp_server_test, device_folder_listing_keeps_plain_files_only)
{
    const sftp_login login = new_login();
    put_on_device(login, "configs/gateway.conf", "[corlex]\n");
    put_on_device(login, "configs/started", "started");
    put_on_device(login, "configs/start_stop/keep", "");
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect_sftp("./configs"));
    EXPECT_TRUE(contains(shell_.output, "Authentication by password OK"));
    // The stale entry shows that the listing replaces the vector's contents rather than appending.
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(session.list_device_folder_sftp(names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"gateway.conf", "started"}));
    // Folders appear only in Output, marked "DIR", and never in the returned names.
    EXPECT_TRUE(contains(shell_.output, "DIR start_stop\n"));
    EXPECT_TRUE(contains(shell_.output, "gateway.conf\n"));
    session.close_sftp();
    EXPECT_FALSE(session.is_connected());
    // Once disconnected the listing fails, and names is left empty.
    EXPECT_FALSE(session.list_device_folder_sftp(names));
    EXPECT_TRUE(names.empty());
}

TEST_F(sftp_server_test, folder_tree_round_trip_is_byte_identical)
{
    const sftp_login login = new_login();
    const std::string binary = binary_bytes(2'500'000); // more than one transfer buffer
    put_on_device(login, "tree/empty", "");
    put_on_device(login, "tree/binary.bin", binary);
    put_on_device(login, "tree/text.conf", "a\nb\r\nc\n");
    put_on_device(login, "tree/one/two/three/deep.xml", "<x/>\n");
    fs::create_directories(device_file(login, "tree/one/empty_dir"));
    server_->give(login.user);
    sftp_session_c session(login);

    // The Files tab's listing of the home folder.
    ASSERT_TRUE(session.connect());
    std::vector<std::string> dirs;
    std::vector<remote_file_entry> files;
    ASSERT_TRUE(session.list_dir("./tree", dirs, files, false));
    session.disconnect();
    std::sort(dirs.begin(), dirs.end());
    // list_dir reports "." and ".." among the folders; sorting makes the order fixed.
    EXPECT_EQ(dirs, (std::vector<std::string>{".", "..", "one"}));
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "binary.bin");
    // Sizes come back as decimal strings.
    EXPECT_EQ(files[0].size, "2500000");
    EXPECT_FALSE(files[0].modified.empty());

    // Device -> PC.
    ASSERT_TRUE(session.copy_to_local({{"./tree", "", "", true}}, local_.path().string(), true));
    EXPECT_FALSE(session.is_connected());
    EXPECT_EQ(tree_of(local_.file("tree")), tree_of(device_file(login, "tree")));
    EXPECT_EQ(read_file_bytes(local_.file("tree/binary.bin")), binary);

    // PC -> device, into another folder.
    fs::create_directories(device_file(login, "back"));
    server_->give(login.user);
    ASSERT_TRUE(session.copy_to_device({{local_.file("tree"), "", "", true}}, "./back/", true));
    EXPECT_EQ(tree_of(device_file(login, "back/tree")), tree_of(device_file(login, "tree")));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
    // No temporary names are left behind on either side.
    for (const auto& [name, bytes] : tree_of(device_file(login, "back")))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(sftp_server_test, refusals_existing_folders_and_non_empty_delete)
{
    const sftp_login login = new_login();
    put_on_device(login, "full/file", "x");
    put_on_device(login, "full/sub/more", "y");
    fs::create_directories(device_file(login, "hollow"));
    server_->give(login.user);
    fs::create_directories(local_.file("full"));
    sftp_session_c session(login);

    // A folder onto a folder of its name copies nothing: the copy failed.
    EXPECT_FALSE(session.copy_to_local({{"./full", "", "", true}}, local_.path().string(), true));
    EXPECT_TRUE(contains(shell_.errors, "ERROR cant copy to " + local_.file("full") + " directory already exist"));
    EXPECT_TRUE(fs::is_empty(local_.file("full")));

    EXPECT_FALSE(session.copy_to_device({{local_.file("full"), "", "", true}}, "./", true));
    EXPECT_TRUE(contains(shell_.errors, "ERROR: directory ./full already exist"));

    // A refused non-empty folder only adds an error line: the call still returns true and the
    // empty folder is removed.
    EXPECT_TRUE(session.remove({{"./full", "", "", true}, {"./hollow", "", "", true}}));
    EXPECT_TRUE(contains(shell_.errors, "ERROR directory ./full is not empty, can't delete"));
    EXPECT_TRUE(fs::exists(device_file(login, "full/file")));
    EXPECT_FALSE(fs::exists(device_file(login, "hollow")));
    EXPECT_TRUE(session.remove({{"./full/file", "", "", false}}));
    EXPECT_FALSE(fs::exists(device_file(login, "full/file")));
    // Removing a file that does not exist makes the call fail.
    EXPECT_FALSE(session.remove({{"./full/missing", "", "", false}}));
    EXPECT_FALSE(session.is_connected());
}

// What stands at a copy's target when the copy gets there decides, whatever
// the user was asked before: a folder never steps aside for a file nor a file
// for a folder, and a file goes over another only when its entry allows it.
// Each refusal has its line; nothing of the copy's own is left behind.
TEST_F(sftp_server_test, a_copy_puts_nothing_where_it_was_not_allowed)
{
    const sftp_login login = new_login();
    // "<dir>" marks a folder in a tree_bytes map; every name is laid out so that it clashes with
    // the PC's entry of the same name.
    const tree_bytes device{{"folder", "<dir>"}, {"folder/a", "A"}, {"file", "device file"},
                            {"taken", "device taken"}, {"local_folder", "device file"},
                            {"local_file", "<dir>"}, {"local_file/b", "B"}, {"local_taken", "device taken"}};
    const tree_bytes pc{{"folder", "pc file"}, {"file", "<dir>"}, {"file/x", "pc x"}, {"taken", "pc taken"},
                        {"local_folder", "<dir>"}, {"local_folder/c", "C"}, {"local_file", "pc file"},
                        {"local_taken", "pc taken"}};
    lay_out(device_file(login, "t"), device);
    server_->give(login.user);
    lay_out(local_.file("t"), pc);
    const auto local = [&](const std::string& name) { return local_.file("t/" + name); };
    struct copy_case {
        const char* name;
        bool folder;
        bool replace;
        bool upload;
        std::string line;
    };
    // Fields are name, folder, replace and upload. Each case meets a folder against a file, a file
    // against a folder, or a file against a file with replace off, and each gets its one line.
    const copy_case cases[] = {
        {"folder", false, true, true, "ERROR: ./t/folder on the PLC is a folder; the file is not copied over it"},
        {"file", true, false, true, "ERROR: ./t/file on the PLC is a file; the folder is not copied over it"},
        {"taken", false, false, true, "ERROR: ./t/taken on the PLC already exists; it is not replaced"},
        {"local_folder", false, true, false,
         "ERROR: " + local("local_folder") + " is a folder; the file is not copied over it"},
        {"local_file", true, false, false, "ERROR: " + local("local_file") + " is a file; the folder is not copied over it"},
        {"local_taken", false, false, false, "ERROR: " + local("local_taken") + " already exists; it is not replaced"},
    };
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        shell_.errors.clear();
        // The entry's fields are path, two empty strings, the folder flag and the replace flag.
        remote_file_entry entry{c.upload ? local(c.name) : std::string("./t/") + c.name, {}, {}, c.folder, c.replace};
        EXPECT_FALSE(c.upload ? session.copy_to_device({entry}, "./t/", false)
                              : session.copy_to_local({entry}, local_.file("t"), false));
        EXPECT_EQ(shell_.errors, std::vector<std::string>{c.line});
    }
    session.disconnect();
    // Both trees equal their starting maps, so no refusal wrote or removed anything.
    EXPECT_EQ(tree_of(device_file(login, "t")), device);
    EXPECT_EQ(tree_of(local_.file("t")), pc);
}

// A file the user lets replace its device file is written as a save writes
// it: through a chain of links to the target (the links stay), keeping the
// target's mode; a file the device will not let its login write, a link to a
// folder, a loop of links and a named pipe stay as they were, each with a line.
TEST_F(sftp_server_test, a_replacing_upload_writes_through_links_keeping_the_mode_or_refuses)
{
    const sftp_login login = new_login();
    const std::string t = device_file(login, "t");
    lay_out(t, {{"real/target", "device target"}, {"plain", "device plain"}, {"ro", "device ro"}, {"dir", "<dir>"}});
    // rel is a relative link to real/target and abs an absolute link to rel, forming a chain of
    // two. dangling points at a file that does not exist yet, and loop_a and loop_b point at each
    // other.
    fs::create_symlink("real/target", t + "/rel");
    fs::create_symlink(t + "/rel", t + "/abs");
    fs::create_symlink("real/new", t + "/dangling");
    fs::create_symlink("dir", t + "/dirlink");
    fs::create_symlink("loop_b", t + "/loop_a");
    fs::create_symlink("loop_a", t + "/loop_b");
    ASSERT_EQ(::mkfifo((t + "/pipe").c_str(), 0644), 0);
    server_->give(login.user);
    // Each file gets a different mode, so keeping the mode is checked independently of the
    // content; 0444 makes ro unwritable for the login.
    const std::pair<const char*, mode_t> modes[] = {{"real/target", 0640}, {"plain", 0604}, {"ro", 0444}};
    for (const auto& [name, mode] : modes)
        ASSERT_EQ(::chmod((t + "/" + name).c_str(), mode), 0);
    fs::create_directories(local_.file("pc"));
    const auto refused = [&](const std::string& name, const std::string& reason) {
        return "ERROR: " + local_.file("pc/" + name) + " was not sent; ./t/" + name + " on the PLC is unchanged: " +
               reason;
    };
    const struct {
        const char* name;
        std::string line; // empty: sent
    } cases[] = {
        {"rel", ""},
        {"abs", ""},
        {"plain", ""},
        {"dangling", ""},
        {"ro", refused("ro", "the device file could not be written: permission denied")},
        {"dirlink", "ERROR: ./t/dirlink on the PLC is a folder; the file is not copied over it"},
        {"loop_a", refused("loop_a", "its links lead around in a loop")},
        {"pipe", refused("pipe", "it is not a regular file")},
    };
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_.errors.clear();
        const remote_file_entry entry{local_.write(std::string("pc/") + c.name, std::string("pc ") + c.name), {}, {},
                                      false, true};
        EXPECT_EQ(session.copy_to_device({entry}, "./t/", false), c.line.empty());
        EXPECT_EQ(shell_.errors, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    session.disconnect();

    // rel wrote "pc rel" through its link, then abs went through abs -> rel -> real/target and
    // overwrote it, so the target ends as "pc abs".
    EXPECT_EQ(read_file_bytes(t + "/real/target"), "pc abs");
    EXPECT_EQ(read_file_bytes(t + "/plain"), "pc plain");
    // A dangling link's missing target is created as a new file.
    EXPECT_EQ(read_file_bytes(t + "/real/new"), "pc dangling");
    EXPECT_EQ(read_file_bytes(t + "/ro"), "device ro");
    // The written files keep their modes, and the refused ro file keeps both mode and content.
    for (const auto& [name, mode] : modes) {
        struct stat status {};
        ASSERT_EQ(::stat((t + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << name;
    }
    // Every link is still a link and still points where it did.
    for (const auto& [link, target] : std::map<std::string, std::string>{{"rel", "real/target"},
                                                                       {"abs", t + "/rel"},
                                                                       {"dangling", "real/new"},
                                                                       {"dirlink", "dir"},
                                                                       {"loop_a", "loop_b"}}) {
        ASSERT_TRUE(fs::is_symlink(t + "/" + link)) << link;
        EXPECT_EQ(fs::read_symlink(t + "/" + link), target);
    }
    EXPECT_TRUE(fs::is_fifo(t + "/pipe"));
    // No temporary of the puts is left anywhere.
    EXPECT_EQ(names_in(t), (std::vector<std::string>{"abs", "dangling", "dir", "dirlink", "loop_a", "loop_b", "pipe",
                                                     "plain", "real", "rel", "ro"}));
    EXPECT_EQ(names_in(t + "/real"), (std::vector<std::string>{"new", "target"}));
    EXPECT_TRUE(fs::is_empty(t + "/dir"));
}

// A folder upload sends none of the scratch names of ours it holds (a save's,
// an upload's, a download's), each with a line, as an upload of the
// configuration sends none; a user's names of a like shape go.
TEST_F(sftp_server_test, a_folder_upload_sends_no_scratch_name_of_ours)
{
    const sftp_login login = new_login();
    put_on_device(login, "t/keep", "k");
    // The names refused are those shaped like this program's scratch files: a leading dot, a name,
    // a token of lowercase hex digits, then ".saving", ".part" or nothing. The user's
    // ".mine.saving" and the uppercase-token name are sent.
    const tree_bytes pc{{"up/a.txt", "a"},
                        {"up/.scada.xml.0123456789abcdef.saving", "save"},
                        {"up/.gateway.conf.0123456789abcdef.part", "part"},
                        {"up/.gateway.conf.0123456789abcdef", "fetch"},
                        {"up/inner/.x.xml.fedcba9876543210.saving", "inner save"},
                        {"up/inner/b", "b"},
                        {"up/.mine.saving", "user's"},
                        {"up/.x.0123456789ABCDEF.saving", "user's too"}};
    lay_out(local_.file("pc"), pc);
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    EXPECT_TRUE(session.copy_to_device({{local_.file("pc/up"), {}, {}, true}}, "./t/", false));
    session.disconnect();
    const tree_bytes expected{{"keep", "k"},
                              {"up", "<dir>"},
                              {"up/a.txt", "a"},
                              {"up/inner", "<dir>"},
                              {"up/inner/b", "b"},
                              {"up/.mine.saving", "user's"},
                              {"up/.x.0123456789ABCDEF.saving", "user's too"}};
    EXPECT_EQ(tree_of(device_file(login, "t")), expected);
    std::vector<std::string> errors = shell_.errors;
    // The order of the walk is not fixed, so the lines are sorted before the comparison.
    std::sort(errors.begin(), errors.end());
    const std::string up = local_.file("pc/up/");
    EXPECT_EQ(errors, (std::vector<std::string>{
                          up + ".gateway.conf.0123456789abcdef was not sent: its name is that of a download's scratch file",
                          up + ".gateway.conf.0123456789abcdef.part was not sent: its name is that of an upload's "
                               "temporary file",
                          up + ".scada.xml.0123456789abcdef.saving was not sent: its name is that of a save's scratch file",
                          up + "inner/.x.xml.fedcba9876543210.saving was not sent: its name is that of a save's scratch "
                               "file"}));
}

TEST_F(sftp_server_test, failed_remote_write_leaves_the_device_file_as_it_was)
{
    const sftp_login login = new_login();
    put_on_device(login, "configs/big.bin", "previous content");
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());

    // Larger than the server may write (its disk is "full").
    const std::string big = local_.write("big.bin", binary_bytes(6 << 20));
    EXPECT_FALSE(session.put_file_sftp(big, "./configs/"));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/big.bin")), "previous content");
    // The failed put leaves neither the target changed nor its temporary behind.
    EXPECT_FALSE(fs::exists(device_file(login, "configs/.big.bin.part")));
    ASSERT_FALSE(shell_.errors.empty());
    EXPECT_NE(shell_.errors.back().find("big.bin"), std::string::npos);

    // A good write replaces the existing file whole.
    fs::create_directories(local_.file("small"));
    const std::string small = local_.write("small/big.bin", "new content");
    EXPECT_TRUE(session.put_file_sftp(small, "./configs/"));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/big.bin")), "new content");
    // The replaced copy, stepped aside as ".old", is gone after a good put.
    EXPECT_FALSE(fs::exists(device_file(login, "configs/.big.bin.old")));
    session.disconnect();
}

// A put broken among its renames: the next connect puts back the file it had
// stepped aside when nothing took its place, else removes the stepped-aside
// copy, and touches no such name without a noted temporary: the stepped-aside
// copy carries the temporary's token, so a user's ".gateway.conf.old" stays.
TEST_F(sftp_server_test, a_connect_settles_what_a_put_broken_among_its_renames_left)
{
    // Both names carry the same token; only that token ties a stepped-aside copy to a noted
    // temporary, so the token-less ".gateway.conf.old" is the user's.
    const std::string part = ".gateway.conf.00000000000000e1.part", aside = ".gateway.conf.00000000000000e1.old";
    struct left {
        const char* what;
        std::map<std::string, std::string> before; // device files of configs/
        bool noted;
        std::map<std::string, std::string> after;
    };
    // Cases: the file placed with the old copy still aside; the file stepped aside with the
    // temporary not yet placed; a send cut short; and names that were never noted.
    const left cases[] = {
        {"placed, the previous copy not removed yet",
         {{"gateway.conf", "new"}, {aside, "previous"}, {".gateway.conf.old", "the user's"}},
         true,
         {{"gateway.conf", "new"}, {".gateway.conf.old", "the user's"}}},
        {"stepped aside, nothing placed yet",
         {{aside, "previous"}, {part, "new"}, {".gateway.conf.old", "the user's"}},
         true,
         {{"gateway.conf", "previous"}, {".gateway.conf.old", "the user's"}}},
        {"broken while sending", {{"gateway.conf", "previous"}, {part, "ne"}}, true,
         {{"gateway.conf", "previous"}}},
        {"not noted: the user's own names",
         {{".gateway.conf.old", "mine"}, {".gateway.conf.part", "mine too"}},
         false,
         {{".gateway.conf.old", "mine"}, {".gateway.conf.part", "mine too"}}},
    };
    for (const left& c : cases) {
        SCOPED_TRACE(c.what);
        const sftp_login login = new_login();
        fs::create_directories(device_file(login, "configs"));
        for (const auto& [name, bytes] : c.before)
            put_on_device(login, "configs/" + name, bytes);
        if (c.noted)
            note_sftp_part(login.address + " " + login.user, "./configs/" + part, true);

        sftp_session_c session(login);
        ASSERT_TRUE(session.connect());
        session.disconnect();
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(device_file(login, "configs")))
            after[entry.path().filename().string()] = read_file_bytes(entry.path().string());
        EXPECT_EQ(after, c.after);
        // Whatever the case, the connect forgets every noted line of this login.
        EXPECT_TRUE(stale_sftp_parts(login.address + " " + login.user).empty());
        // What went back in place is said, once; nothing else is.
        const bool put_back = c.before.count(aside) && !c.before.count("gateway.conf") && c.noted;
        EXPECT_EQ(contains(shell_.output,
                           "An interrupted upload had stepped these files aside; put back in place: ./configs/gateway.conf"),
                  put_back);
        shell_.output.clear();
    }
}

// Another Brimlet of the user may be writing a noted temporary right now: a
// connect leaves it, and removes it once that Brimlet has ended.
TEST_F(sftp_server_test, a_connect_leaves_the_temporary_another_running_brimlet_writes)
{
    const sftp_login login = new_login();
    put_on_device(login, "configs/.gateway.conf.part", "being written");
    int noted[2], finish[2];
    ASSERT_EQ(pipe(noted), 0);
    ASSERT_EQ(pipe(finish), 0);
    // The child notes the temporary as its own and stays alive until told to end, so the record
    // holds a line of a running process.
    const pid_t other = fork();
    if (other == 0) {
        // The child closes its copy of the write end, so the parent's close alone brings the
        // child's read to end of file.
        close(finish[1]);
        note_sftp_part(login.address + " " + login.user, "./configs/.gateway.conf.part", true);
        char done = 0;
        (void)!write(noted[1], &done, 1);
        (void)!read(finish[0], &done, 1);
        _exit(0);
    }
    char done = 0;
    // The connect must come only after the child's line is on disk.
    ASSERT_EQ(read(noted[0], &done, 1), 1);

    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    session.disconnect();
    // The running owner's temporary is left as it was.
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/.gateway.conf.part")), "being written");

    // Closing the write end ends the child's read; once it is reaped its line counts as ended, and
    // the next connect removes the file.
    close(finish[1]);
    waitpid(other, nullptr, 0);
    for (int fd : {noted[0], noted[1], finish[0]})
        close(fd);
    ASSERT_TRUE(session.connect());
    session.disconnect();
    EXPECT_FALSE(fs::exists(device_file(login, "configs/.gateway.conf.part")));
}

TEST_F(sftp_server_test, failed_remote_read_never_touches_the_local_file)
{
    const sftp_login login = new_login();
    put_on_device(login, "configs/sub/x", "x");
    put_on_device(login, "configs/good.xml", "<good/>");
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    local_.write("sub", "local content");
    local_.write("missing.xml", "local content");

    // A folder opens but cannot be read; a missing file does not open.
    EXPECT_FALSE(session.fetch_file_sftp("./configs/sub", local_.path().string()));
    EXPECT_FALSE(session.fetch_file_sftp("./configs/missing.xml", local_.path().string()));
    EXPECT_TRUE(contains(shell_.errors, "ERROR can't open sftp ./configs/missing.xml for reading"));
    EXPECT_EQ(read_file_bytes(local_.file("sub")), "local content");
    EXPECT_EQ(read_file_bytes(local_.file("missing.xml")), "local content");

    EXPECT_TRUE(session.fetch_file_sftp("./configs/good.xml", local_.path().string()));
    EXPECT_EQ(read_file_bytes(local_.file("good.xml")), "<good/>");
    EXPECT_TRUE(contains(shell_.status_messages, "Load file: good.xml"));
    // Only the files asked for: no temporaries left.
    EXPECT_EQ(std::distance(fs::directory_iterator(local_.path()), fs::directory_iterator()), 3);
    session.disconnect();
}

TEST_F(sftp_server_test, unsafe_device_names_never_become_local_paths)
{
    const sftp_login login = new_login();
    for (const char* name : {"a\\b", "line\nbreak", "tab\tname"})
        put_on_device(login, std::string("configs/") + name, "bad");
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    // ".." needs no device file; it is refused by name like the others, each with exactly one
    // line.
    for (const char* name : {"a\\b", "line\nbreak", "tab\tname", ".."}) {
        shell_.errors.clear();
        EXPECT_FALSE(session.fetch_file_sftp(std::string("./configs/") + name, local_.path().string())) << name;
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_NE(shell_.errors[0].find("can't be a local file name"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(local_.path()));
    session.disconnect();
}

TEST_F(sftp_server_test, local_link_loops_end)
{
    const sftp_login login = new_login();
    fs::create_directories(local_.file("loop/inner"));
    local_.write("loop/inner/file", "once");
    // inner/up leads to its parent and self to its own folder, so a naive walk would never end.
    fs::create_directory_symlink("..", local_.file("loop/inner/up"));
    fs::create_directory_symlink(".", local_.file("loop/self"));
    sftp_session_c session(login);

    EXPECT_TRUE(session.copy_to_device({{local_.file("loop"), "", "", true}}, "./", true));
    EXPECT_EQ(read_file_bytes(device_file(login, "loop/inner/file")), "once");
    EXPECT_FALSE(fs::exists(device_file(login, "loop/self")));
    EXPECT_FALSE(fs::exists(device_file(login, "loop/inner/up")));
    // Each of the two loop links is skipped with its own "leads back" line, while the real file is
    // still copied.
    EXPECT_EQ(std::count_if(shell_.errors.begin(), shell_.errors.end(),
                            [](const std::string& line) { return line.find("leads back") != std::string::npos; }),
              2);
}

TEST_F(sftp_server_test, markers_go_to_the_login_folder_with_their_name_as_content)
{
    const sftp_login login = new_login();
    put_on_device(login, "start", "stale text that is longer");
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect_sftp("./"));
    EXPECT_TRUE(session.write_marker_sftp("start"));
    EXPECT_TRUE(session.write_marker_sftp("stop"));
    session.close_sftp();
    // A marker's content is exactly its name, so the longer stale text is replaced, not partly
    // overwritten.
    EXPECT_EQ(read_file_bytes(device_file(login, "start")), "start");
    EXPECT_EQ(read_file_bytes(device_file(login, "stop")), "stop");
    // After close_sftp the marker write fails.
    EXPECT_FALSE(session.write_marker_sftp("start")); // not connected
}

TEST_F(sftp_server_test, configuration_files_go_up_and_come_back_byte_for_byte)
{
    const sftp_login login = new_login();
    fs::create_directories(device_file(login, "configs/start_stop"));
    server_->give(login.user);
    // CRLF text, an empty file, a UTF-8 name and raw control bytes with a NUL must all come back
    // byte for byte.
    const std::map<std::string, std::string> configuration{
        {"gateway.conf", "[corlex]\nlog_level = info\n"},
        {"substation.xml", "<iec_104_m>\r\n    <tag name=\"&lt;a&gt;\" addr=\"101\" />\r\n</iec_104_m>\r\n"},
        {"empty.ini", ""},
        {"\xc3\xa9t\xc3\xa9.xml", std::string("\x1A\0\r\n", 4)},
    };
    for (const auto& [name, bytes] : configuration)
        local_.write(name, bytes);
    sftp_session_c session(login);

    // Upload: every file into the start_stop folder.
    ASSERT_TRUE(session.connect_sftp("./configs"));
    for (const auto& [name, bytes] : configuration)
        EXPECT_TRUE(session.put_file_sftp(local_.file(name), "./configs/start_stop/")) << name;
    // A missing target folder fails with its own line.
    EXPECT_FALSE(session.put_file_sftp(local_.file("gateway.conf"), "./no_such_folder/"));
    EXPECT_TRUE(contains(shell_.errors, "Unable to open file ./no_such_folder/gateway.conf with SFTP"));
    session.close_sftp();
    for (const auto& [name, bytes] : configuration)
        EXPECT_EQ(read_file_bytes(device_file(login, "configs/start_stop/" + name)), bytes) << name;

    // Download: list the folder, fetch every file into another local folder.
    for (const auto& [name, bytes] : configuration)
        fs::copy_file(device_file(login, "configs/start_stop/" + name), device_file(login, "configs/" + name));
    server_->give(login.user);
    temp_folder downloaded;
    ASSERT_TRUE(session.connect_sftp("./configs"));
    std::vector<std::string> names;
    ASSERT_TRUE(session.list_device_folder_sftp(names));
    for (const std::string& name : names)
        EXPECT_TRUE(session.fetch_file_sftp("./configs/" + name, downloaded.path().string())) << name;
    session.close_sftp();
    // Downloaded files match the originals both in names and in bytes.
    EXPECT_EQ(tree_of(downloaded.path()), tree_of(local_.path()));

    // A start folder that is missing refuses the connection.
    shell_.errors.clear();
    // A start folder that cannot be opened fails connect_sftp with exactly one line.
    EXPECT_FALSE(session.connect_sftp("./missing"));
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"ERROR: Unable to open dir with SFTP"}));
    session.close_sftp();
}

// Two Brimlets put one name at once: each writes a temporary of its own, so
// the device holds one whole file and each side's answer is true.
TEST_F(sftp_server_test, two_uploads_of_one_name_never_mix)
{
    const sftp_login login = new_login();
    fs::create_directories(device_file(login, "configs"));
    put_on_device(login, "configs/same.bin", "previous");
    server_->give(login.user);
    fs::create_directories(local_.file("first"));
    fs::create_directories(local_.file("second"));
    const std::string first = local_.write("first/same.bin", binary_bytes(2 << 20));
    const std::string second = local_.write("second/same.bin", std::string(1 << 20, 'S'));
    sftp_session_c one(login), other(login);
    ASSERT_TRUE(one.connect());
    ASSERT_TRUE(other.connect());
    bool aside = false;
    // Each session stages its own temporary, so the two sends never write one file.
    ASSERT_TRUE(one.stage_file_sftp(first, "./configs/"));
    ASSERT_TRUE(other.stage_file_sftp(second, "./configs/"));
    // The last place wins; each place swaps in a whole file, and the device never holds a mix of
    // the two.
    EXPECT_TRUE(one.place_staged_sftp("./configs/same.bin", aside));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/same.bin")), read_file_bytes(first));
    EXPECT_TRUE(other.place_staged_sftp("./configs/same.bin", aside));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/same.bin")), read_file_bytes(second));
    one.disconnect();
    other.disconnect();
    // Only the target remains, with neither temporary nor any stepped-aside copy left behind.
    EXPECT_EQ(tree_of(device_file(login, "configs")),
              (std::map<std::string, std::string>{{"same.bin", read_file_bytes(second)}}));
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors[0];
}

// A Brimlet dies after sending, before its rename; the put of a running one
// goes through meanwhile, and the next connect removes only the dead one's
// temporary.
TEST_F(sftp_server_test, a_dead_uploads_temporary_goes_at_the_next_connect_and_no_other)
{
    const sftp_login login = new_login();
    fs::create_directories(device_file(login, "configs"));
    put_on_device(login, "configs/.same.bin.part", "a user's own");
    server_->give(login.user);
    const std::string mine = local_.write("same.bin", std::string(100000, 'M'));
    int staged[2];
    ASSERT_EQ(pipe(staged), 0);
    const pid_t dying = fork();
    if (dying == 0) {
        sftp_session_c session(login);
        // The child stages without placing; done is 1 only when the staging succeeded.
        const bool sent = session.connect() && session.stage_file_sftp(mine, "./configs/");
        char done = sent ? 1 : 0;
        (void)!write(staged[1], &done, 1);
        // pause holds the child until SIGKILL, so it neither places nor removes its temporary.
        pause();
        _exit(1);
    }
    close(staged[1]);
    char done = 0;
    ASSERT_EQ(read(staged[0], &done, 1), 1);
    close(staged[0]);
    kill(dying, SIGKILL);
    waitpid(dying, nullptr, 0);
    ASSERT_EQ(done, 1);
    std::string dead;
    // temporary_target maps a temporary's name back to its target; the user's ".same.bin.part"
    // carries no token, so it does not map to same.bin and is not picked.
    for (const auto& entry : fs::directory_iterator(device_file(login, "configs")))
        if (temporary_target(entry.path().filename().string()) == "same.bin")
            dead = entry.path().string();
    ASSERT_FALSE(dead.empty());

    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    // The connect itself removes the dead process's temporary, before any put.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(session.put_file_sftp(mine, "./configs/"));
    session.disconnect();
    // The user's own ".same.bin.part" survives, since it was never noted.
    EXPECT_EQ(tree_of(device_file(login, "configs")),
              (std::map<std::string, std::string>{{".same.bin.part", "a user's own"}, {"same.bin", read_file_bytes(mine)}}));
}

// Folder names reach Output and Errors escaped, as file names do: a newline
// in one never splits a line.
TEST_F(sftp_server_test, folder_names_in_lines_are_escaped)
{
    const sftp_login login = new_login();
    put_on_device(login, "a\nb/file", "x");
    fs::create_directories(device_file(login, "bad\x01"));
    server_->give(login.user);
    fs::create_directories(local_.file("a\nb"));
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    std::vector<std::string> dirs;
    std::vector<remote_file_entry> files;
    EXPECT_FALSE(session.list_dir("./no\nsuch", dirs, files, false));
    session.disconnect();
    // The folder is there already: nothing of it is copied.
    EXPECT_FALSE(session.copy_to_device({{local_.file("a\nb"), "", "", true}}, "./", true));
    EXPECT_TRUE(session.remove({{"./a\nb", "", "", true}}));
    EXPECT_FALSE(session.copy_to_local({{"./bad\x01", "", "", true}}, local_.path().string(), true));
    // A newline appears in lines as "\x0a" and 0x01 as "\x01", so every error stays a single line.
    for (const char* line : {"ERROR: Unable to open dir ./no\\x0asuch with SFTP",
                             "ERROR: directory ./a\\x0ab already exist",
                             "ERROR directory ./a\\x0ab is not empty, can't delete",
                             "ERROR: device file name ./bad\\x01 can't be a local file name"})
        EXPECT_TRUE(contains(shell_.errors, line)) << line;
    for (const std::string& line : shell_.errors)
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// Cancel acts within a file, whichever way it goes: the copy stops within
// the piece under way, fails, and leaves the target as it was.
TEST_F(sftp_server_test, cancel_stops_a_copy_within_the_file)
{
    const sftp_login login = new_login();
    const std::string big = binary_bytes(16 << 20);
    put_on_device(login, "down/big.bin", big);
    fs::create_directories(device_file(login, "up"));
    server_->give(login.user);
    const std::string local_big = local_.write("big.bin", big);
    fs::create_directories(local_.file("in"));
    // target_folder is where the copy's temporary grows; cancel_now watches it to press Cancel.
    struct copy_case {
        const char* what;
        std::function<bool(sftp_session_c&)> copy;
        fs::path target_folder; // where the copy's temporary grows
    };
    const copy_case cases[] = {
        {"to the PC",
         [&](sftp_session_c& s) { return s.copy_to_local({{"./down/big.bin", "", "", false}}, local_.file("in"), true); },
         local_.file("in")},
        {"to the device", [&](sftp_session_c& s) { return s.copy_to_device({{local_big, "", "", false}}, "./up/", true); },
         device_file(login, "up")},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uintmax_t grown = 0;
        // The user presses Cancel once the copy's first bytes arrived.
        shell_.cancel_now = [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(c.target_folder, error))
                grown = std::max(grown, fs::file_size(entry.path(), error));
            return grown > 0;
        };
        shell_.errors.clear();
        sftp_session_c session(login);
        shell_.begin_progress("copy");
        EXPECT_FALSE(c.copy(session));
        shell_.end_progress();
        shell_.cancel_now = nullptr;
        // A size below the full 16 MiB proves the copy stopped within the file rather than after
        // it.
        EXPECT_LT(grown, big.size());
        ASSERT_FALSE(shell_.errors.empty());
        EXPECT_NE(shell_.errors[0].find(" was cancelled; "), std::string::npos) << shell_.errors[0];
        // The link was dropped, not waited on: a temporary on the device is
        // removed by the next connect.
        sftp_session_c next(login);
        // The connect clears the device temporary left by the dropped link; the local temporary is
        // removed by the failed copy itself.
        ASSERT_TRUE(next.connect());
        next.disconnect();
        EXPECT_TRUE(fs::is_empty(c.target_folder));
    }
}
