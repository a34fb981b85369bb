// The CONNECTION node's own download, upload, start/stop and password change
// over SFTP (connection method 2), against the test run's sshd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "connection/root_connection.h"
#include "connection/sftp_parts.h"
#include "connection/sftp_session.h"
#include "journey_configuration.h"
#include "model/prop_row.h"
#include "password_change_fixture.h"
#include "support/source_tree.h"

namespace fs = std::filesystem;

namespace {

// The names in a folder (dot files too), sorted; empty when it is missing.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the device's configuration folder holds: configuration, a marker, a
// file of another extension, a sub-folder and a name no local file may have.
const std::map<std::string, std::string> device_configs = {
    {"gateway.conf", "[corlex]\nlog_level = debug\n"},
    {"iec_104_m.xml", std::string("<iec_104_m>\r\n\x1A\0\n</iec_104_m>\r\n", 30)},
    {"modbus_tcp_s.xml", "<modbus_tcp_s/>"},
    {"started", "started"},
    {"notes.txt", "not configuration"},
    {"sub/inner.xml", "<inner/>"},
    {"bad\x01name.xml", "<x/>"},
};
// The marker tells the state; like the device's other files it stays out of the configuration folder.

// Ends the server's side of every session of the user: the device goes away.
void drop_sessions(const std::string& user)
{
    signal_sessions(user, SIGKILL);
}

// Polls until done() holds; false after ten seconds.
bool wait_until(const std::function<bool()>& done)
{
    for (int i = 0; i < 50000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}


// The names in "A, B" ("none": no name).
std::set<std::string> names_listed(const std::string& text)
{
    std::set<std::string> names;
    if (text == "none")
        return names;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(", ", start);
        names.insert(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return names;
        start = comma + 2;
    }
}

const std::vector<std::string> downloaded = {"gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"};

} // namespace

// A node on method 2 whose page names the device of a fresh test user.
class node_sftp_test : public password_change_test {
protected:
    void SetUp() override
    {
        password_change_test::SetUp();
        if (IsSkipped())
            return;
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        node_ = std::make_unique<root_connection_c>();
        node_->connection_method = by_sftp;
    }
    void TearDown() override
    {
        node_.reset();
        password_change_test::TearDown();
    }

    void use_login(const sftp_login& login)
    {
        node_->typed_id = login.address;
        node_->user_name = login.user;
        node_->password = login.password;
    }
    sftp_login device_with_configs()
    {
        const sftp_login login = new_login();
        for (const auto& [name, bytes] : device_configs)
            put_on_device(login, "configs/" + name, bytes);
        fs::create_directories(device_file(login, "configs/start_stop"));
        server_->give(login.user);
        use_login(login);
        return login;
    }
    fs::path local_dir() const { return data_.path() / "brimlet" / test_sshd::address; }

    temp_folder data_;
    std::unique_ptr<root_connection_c> node_;
};

TEST_F(node_sftp_test, download_lands_the_configuration_byte_for_byte_and_opens_it)
{
    const sftp_login login = device_with_configs();
    node_->fill_properties();
    node_->on_download_configs();
    EXPECT_EQ(names_in(local_dir()), downloaded);
    for (const std::string& name : downloaded)
        EXPECT_EQ(read_file_bytes((local_dir() / name).string()), device_configs.at(name)) << name;
    EXPECT_EQ(node_->gateway_state_text, "started");
    EXPECT_EQ(node_->state_row->value, "started");
    EXPECT_EQ(shell_.opened_paths, std::vector<std::string>{(local_dir() / "gateway.conf").string()});
    EXPECT_TRUE(contains(shell_.status_messages, "Download finished"));
    // Device names reach Output and Errors escaped: no line is split or holds a raw control character.
    for (std::string line : shell_.output) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20; })) << line;
    }
    EXPECT_TRUE(contains(shell_.output, "bad\\x01name.xml\n")) << shell_.all_lines();
    // The one refusal: the name that cannot become a local file.
    EXPECT_EQ(shell_.errors,
              std::vector<std::string>{"Device file name bad\\x01name.xml refused: it would leave the local folder"});
    EXPECT_FALSE(fs::exists(local_dir().string() + ".download"));
    EXPECT_FALSE(node_->is_connected());
    expect_no_password_shown();
    EXPECT_EQ(shell_.all_lines().find(login.password), std::string::npos);
}

// The window runs each call that waits for the device on a thread of its own;
// the same bytes go down and up, and those calls never reach the shell.
TEST_F(node_sftp_test, calls_on_threads_of_their_own_move_the_same_bytes)
{
    shell_.run_blocking_calls_on_threads();
    const sftp_login login = device_with_configs();
    node_->fill_properties();
    node_->on_download_configs();
    EXPECT_TRUE(contains(shell_.status_messages, "Download finished")) << shell_.all_lines();

    shell_.config_dir = local_dir().string();
    node_->on_upload_configs();
    EXPECT_EQ(shell_.status_messages.back(), "Upload completed") << shell_.all_lines();
    const fs::path sent = device_file(login, "configs/start_stop");
    for (const std::string& name : downloaded)
        EXPECT_EQ(read_file_bytes((sent / name).string()), device_configs.at(name)) << name;
    EXPECT_GT(shell_.blocking_calls, 10);
    EXPECT_EQ(shell_.lines_off_thread, 0);
}

// Cancel while a device keeps the handshake waiting: the download fails as
// any failed connect does, with one line and no local folder made, long
// before the time-outs; the next download, the device answering, works.
TEST_F(node_sftp_test, cancel_during_the_connect_fails_the_download_with_one_line)
{
    device_with_configs();
    node_->fill_properties();
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, test_sshd::address, &where.sin_addr);
    socklen_t length = sizeof where;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(silent, 1), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&where), &length);
    const int server_port = ssh_settings().port;
    ssh_settings().port = ntohs(where.sin_port);
    ssh_settings().connect_timeout_ms = 20000;
    ssh_settings().session_timeout_ms = 20000;
    shell_.run_blocking_calls_on_threads();
    // The user presses Cancel once the link reached the device.
    std::optional<std::chrono::steady_clock::time_point> pressed;
    shell_.cancel_now = [&] {
        pollfd waiting{silent, POLLIN, 0};
        if (!pressed && poll(&waiting, 1, 0) == 1)
            pressed = std::chrono::steady_clock::now();
        return pressed.has_value();
    };
    node_->on_download_configs();
    const auto ended = std::chrono::steady_clock::now();
    shell_.cancel_now = nullptr;
    close(silent);
    if (pressed)
        EXPECT_LT(ended - *pressed, std::chrono::seconds(8)); // well before the time-outs
    else
        ADD_FAILURE() << "Cancel was never looked at";
    EXPECT_EQ(shell_.errors, std::vector<std::string>{std::string("ERROR: connecting to ") + test_sshd::address +
                                                      " was cancelled"});
    EXPECT_TRUE(contains(shell_.status_messages, "Download failed")) << shell_.all_lines();
    EXPECT_FALSE(fs::exists(local_dir()));
    EXPECT_FALSE(node_->is_connected());
    EXPECT_EQ(shell_.lines_off_thread, 0);

    ssh_settings().port = server_port;
    shell_.errors.clear();
    node_->on_download_configs();
    EXPECT_TRUE(contains(shell_.status_messages, "Download finished")) << shell_.all_lines();
    EXPECT_EQ(shell_.errors, // the device's one name that cannot become a local file
              std::vector<std::string>{"Device file name bad\\x01name.xml refused: it would leave the local folder"});
}

TEST_F(node_sftp_test, failed_download_leaves_the_local_folder_as_it_was)
{
    struct failure {
        const char* what;
        std::function<void(const sftp_login&)> spoil;
        const char* first_error;
        rlim_t local_room = 0; // > 0: local writes fail past this size, as on a full disk
        const char* drop_at = nullptr; // the device goes away as this status line shows
    };
    const failure failures[] = {
        {"unreadable file",
         [this](const sftp_login& login) {
             fs::permissions(device_file(login, "configs/modbus_tcp_s.xml"), fs::perms::none);
         },
         "ERROR can't open sftp ./configs/modbus_tcp_s.xml for reading"},
        {"no configuration folder",
         [this](const sftp_login& login) { fs::remove_all(device_file(login, "configs")); },
         "ERROR: Unable to open dir with SFTP"},
        {"wrong password", [this](const sftp_login&) { node_->password = "Not-The-Pass-1"; },
         "ERROR: Authentication by password failed!"},
        {"the local disk fills part-way",
         [this](const sftp_login& login) { put_on_device(login, "configs/big.xml", std::string(1 << 20, 'B')); },
         "ERROR: ./configs/big.xml did not arrive whole; ", 100000},
        {"the device goes away during the download", [](const sftp_login&) {},
         "ERROR can't open sftp ./configs/iec_104_m.xml for reading", 0, "Load file: iec_104_m.xml"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        const sftp_login login = device_with_configs();
        fs::create_directories(local_dir());
        std::ofstream(local_dir() / "gateway.conf") << "mine";
        std::ofstream(local_dir() / "extra.xml") << "mine too";
        f.spoil(login);
        shell_.errors.clear();
        shell_.status_messages.clear();
        shell_.opened_paths.clear();

        shell_.on_status = [&](const std::string& line) {
            if (f.drop_at && line == f.drop_at)
                drop_sessions(login.user);
        };
        {
            std::optional<journey::full_disk> full;
            if (f.local_room)
                full.emplace(f.local_room);
            node_->on_download_configs();
        }
        shell_.on_status = nullptr;
        EXPECT_EQ(names_in(local_dir()), (std::vector<std::string>{"extra.xml", "gateway.conf"}));
        EXPECT_EQ(read_file_bytes((local_dir() / "gateway.conf").string()), "mine");
        EXPECT_FALSE(contains(shell_.status_messages, "Download finished"));
        EXPECT_TRUE(shell_.opened_paths.empty());
        EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(),
                                [&](const std::string& line) { return line.rfind(f.first_error, 0) == 0; }))
            << shell_.all_lines();
        EXPECT_FALSE(fs::exists(local_dir().string() + ".download"));
        EXPECT_FALSE(node_->is_connected());
        if (f.local_room) { // the local side is named with its reason
            const std::string reason = std::string("the local file could not be written: ") + std::strerror(EFBIG);
            EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(), [&](const std::string& line) {
                return line.find(reason) != std::string::npos;
            })) << shell_.all_lines();
        }
        if (f.drop_at) { // one line says so; no line per file after it (the first names the refused name)
            EXPECT_EQ(shell_.errors.size(), 4u) << shell_.all_lines();
            EXPECT_TRUE(contains(shell_.errors, "Load file iec_104_m.xml: the connection to the device was lost"))
                << shell_.all_lines();
        }
        fs::remove_all(local_dir());
    }
}

TEST_F(node_sftp_test, upload_sends_exactly_the_saved_files)
{
    const sftp_login login = device_with_configs();
    const std::map<std::string, std::string> saved = {
        {"gateway.conf", "[corlex]\nlog_level = info\n"},
        {"iec_104_m.xml", std::string("<iec_104_m>\r\n\x1A\0</iec_104_m>\r\n", 28)},
        {"modbus_tcp_s.xml", "<modbus_tcp_s>&amp;</modbus_tcp_s>"},
    };
    fs::create_directories(local_.path() / "folder");
    local_.write("folder/inside.xml", "<inside/>");
    local_.write("started", "started");
    local_.write("start", "start");
    shell_.config_dir = local_.path().string();
    shell_.on_save = [&] {
        for (const auto& [name, bytes] : saved)
            local_.write(name, bytes);
    };

    node_->on_upload_configs();
    EXPECT_EQ(shell_.saves, 1);
    const fs::path sent = device_file(login, "configs/start_stop");
    EXPECT_EQ(names_in(sent), (std::vector<std::string>{"gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"}));
    for (const auto& [name, bytes] : saved)
        EXPECT_EQ(read_file_bytes((sent / name).string()), bytes) << name;
    EXPECT_EQ(shell_.status_messages.back(), "Upload completed");
    EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
    // The device's own files stay as they were.
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/gateway.conf")), device_configs.at("gateway.conf"));
    EXPECT_FALSE(node_->is_connected());
    expect_no_password_shown();
}

// What the user saved reaches the device and, once the device has taken it
// into its configuration folder, comes back into a fresh folder byte for byte
// and opens into the same document.
TEST_F(node_sftp_test, a_hostile_configuration_goes_up_and_comes_back_whole)
{
    const sftp_login login = new_login();
    fs::create_directories(device_file(login, "configs/start_stop"));
    server_->give(login.user);
    use_login(login);
    journey::document_shell user; // the document's own open and save
    const journey::saved_configuration saved = journey::save_hostile_configuration(user, local_.path() / "work");
    ASSERT_TRUE(user.doc->is_open());

    node_->on_upload_configs();
    EXPECT_TRUE(user.errors.empty()) << user.errors[0];
    ASSERT_FALSE(user.status.empty());
    EXPECT_EQ(user.status.back(), "Upload completed");
    const fs::path sent = device_file(login, "configs/start_stop");
    journey::expect_same_files(journey::folder_files(sent), saved.sent);

    // The device's part: what arrives in start_stop becomes its configuration.
    for (const auto& [name, bytes] : saved.sent)
        fs::rename(sent / name, device_file(login, "configs/" + name));
    ASSERT_FALSE(fs::exists(local_dir()));
    node_->on_download_configs();
    journey::expect_downloaded(user, saved, local_dir());
    EXPECT_FALSE(node_->is_connected());
}

TEST_F(node_sftp_test, upload_without_the_device_folder_is_not_completed)
{
    const sftp_login login = device_with_configs();
    fs::remove_all(device_file(login, "configs/start_stop"));
    shell_.config_dir = local_.path().string();
    shell_.on_save = [&] { local_.write("gateway.conf", "[corlex]\n"); };
    node_->on_upload_configs();
    EXPECT_FALSE(contains(shell_.status_messages, "Upload completed"));
    EXPECT_FALSE(shell_.errors.empty());
    EXPECT_FALSE(fs::exists(device_file(login, "configs/start_stop")));
}

// An upload stopped part-way leaves every file the device had as it was (no
// file takes its place before all arrived), removes what it sent while the
// link allows, and ends on an Errors line, never on "Upload completed".
TEST_F(node_sftp_test, upload_stopped_part_way_leaves_the_device_files_as_they_were)
{
    struct failure {
        const char* what;
        std::string big; // the local file that the device cannot take whole
        bool drop;       // the device goes away as the first file starts
    };
    const failure failures[] = {
        {"the device's disk fills part-way", std::string(5 << 20, 'N'), false},
        {"the device goes away", std::string(100000, 'N'), true},
    };
    const std::map<std::string, std::string> device_before = {{"big.xml", "old big"}, {"gateway.conf", "old"}};
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        const sftp_login login = device_with_configs();
        for (const auto& [name, bytes] : device_before)
            put_on_device(login, "configs/start_stop/" + name, bytes);
        shell_.config_dir = local_.path().string();
        shell_.on_save = [&] {
            local_.write("gateway.conf", "[corlex]\n");
            local_.write("big.xml", f.big);
        };
        shell_.on_status = [&](const std::string& line) {
            if (f.drop && line.rfind("Upload file: ", 0) == 0)
                drop_sessions(login.user);
        };
        shell_.errors.clear();
        shell_.status_messages.clear();

        node_->on_upload_configs();
        shell_.on_status = nullptr;
        EXPECT_FALSE(contains(shell_.status_messages, "Upload completed"));
        EXPECT_FALSE(shell_.errors.empty());
        const fs::path sent = device_file(login, "configs/start_stop");
        EXPECT_EQ(names_in(sent), (std::vector<std::string>{"big.xml", "gateway.conf"}));
        EXPECT_EQ(read_file_bytes((sent / "big.xml").string()), device_before.at("big.xml"));
        EXPECT_EQ(read_file_bytes((sent / "gateway.conf").string()), device_before.at("gateway.conf"));
        EXPECT_FALSE(node_->is_connected());
    }
}

// The link drops after every file arrived, right after the first one took
// its place: each file on the device is its previous or its new one whole,
// the Errors line says which, and the next connect removes the temporaries
// the broken upload left.
TEST_F(node_sftp_test, upload_interrupted_among_the_renames_says_what_the_device_holds)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    std::map<std::string, std::string> fresh, previous;
    for (const char* name : {"dnp3_s.xml", "gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"}) {
        fresh[name] = name + std::string(300000, 'N') + name;
        previous[name] = name + std::string(200000 + 10000 * previous.size(), 'p');
        put_on_device(login, folder + name, previous[name]);
    }
    shell_.config_dir = local_.path().string();
    shell_.on_save = [&] {
        for (const auto& [name, bytes] : fresh)
            local_.write(name, bytes);
        // The files go up in the folder's order: the first replaces a file the
        // device had (so the renames step it aside), the last is new to it.
        std::string last;
        for (const auto& entry : fs::directory_iterator(local_.path()))
            if (fresh.count(entry.path().filename().string()))
                last = entry.path().filename().string();
        fs::remove(device_file(login, folder + last));
        previous.erase(last);
    };
    const auto holds_new = [&](const std::string& name) {
        return read_file_bytes(device_file(login, folder + name)) == fresh.at(name);
    };
    const std::string peer = login.address + " " + login.user;
    const std::string lock = sftp_parts_path() + ".lock";

    // No line marks the renames; the temporaries record does: each placed
    // file's line goes under the record's lock. The device stands still as the
    // last file starts until the test holds that lock; the renames then stop
    // at the first placed file's line, and the device goes away there.
    std::thread breaker;
    bool dropped = false;
    std::size_t announced = 0;
    shell_.on_status = [&](const std::string& line) {
        if (line.rfind("Upload file: ", 0) != 0 || ++announced != fresh.size())
            return;
        signal_sessions(login.user, SIGSTOP);
        breaker = std::thread([&] {
            const bool all_noted = wait_until([&] { return stale_sftp_parts(peer).size() == fresh.size(); });
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ::flock(fd, LOCK_EX);
            signal_sessions(login.user, SIGCONT);
            dropped = all_noted && wait_until([&] { return someone_waits_for(lock); });
            drop_sessions(login.user);
            ::close(fd);
        });
    };

    node_->on_upload_configs();
    shell_.on_status = nullptr;
    ASSERT_TRUE(breaker.joinable());
    breaker.join();
    ASSERT_TRUE(dropped) << shell_.all_lines();
    EXPECT_FALSE(contains(shell_.status_messages, "Upload completed"));
    EXPECT_EQ(shell_.status_messages.back(), "Upload failed");

    // Each file whole, previous or new; the first placed one is new.
    std::set<std::string> is_new, is_previous, is_absent;
    for (const auto& [name, bytes] : fresh) {
        const std::string path = device_file(login, folder + name);
        if (!fs::exists(path))
            is_absent.insert(name);
        else if (holds_new(name))
            is_new.insert(name);
        else if (previous.count(name) && read_file_bytes(path) == previous.at(name))
            is_previous.insert(name);
        else
            ADD_FAILURE() << name << " is neither its previous nor its new file: "
                          << read_file_bytes(path).size() << " bytes";
    }
    EXPECT_EQ(is_new.size(), 1u);
    EXPECT_EQ(is_new.size() + is_previous.size() + is_absent.size(), fresh.size());

    // One Errors line names them as the device holds them.
    const std::string head = "Upload interrupted while the sent files took their places: the device now holds new ";
    std::vector<std::string> interrupted;
    std::copy_if(shell_.errors.begin(), shell_.errors.end(), std::back_inserter(interrupted),
                 [&](const std::string& line) { return line.rfind(head, 0) == 0; });
    ASSERT_EQ(interrupted.size(), 1u) << shell_.all_lines();
    const std::string& line = interrupted[0];
    const std::size_t previous_at = line.find("; previous "), absent_at = line.find("; not there: ");
    ASSERT_NE(previous_at, std::string::npos) << line;
    ASSERT_NE(absent_at, std::string::npos) << line;
    // The file whose renames the drop cut is named as unknown, in none of the lists.
    const std::string unknown_head = "; unknown, the connection was lost as it took its place: ";
    const std::size_t unknown_at = line.find(unknown_head);
    ASSERT_NE(unknown_at, std::string::npos) << line;
    const std::string unknown = line.substr(unknown_at + unknown_head.size());
    EXPECT_TRUE(fresh.count(unknown)) << line;
    std::set<std::string> listed_new = is_new, listed_previous = is_previous, listed_absent = is_absent;
    for (std::set<std::string>* listed : {&listed_new, &listed_previous, &listed_absent})
        listed->erase(unknown);
    EXPECT_EQ(names_listed(line.substr(head.size(), previous_at - head.size())), listed_new) << line;
    EXPECT_EQ(names_listed(line.substr(previous_at + 11, absent_at - previous_at - 11)), listed_previous) << line;
    EXPECT_EQ(names_listed(line.substr(absent_at + 13, unknown_at - absent_at - 13)), listed_absent) << line;

    // The next connect removes what the broken upload left, and its lines.
    ASSERT_TRUE(node_->connect());
    node_->disconnect();
    std::vector<std::string> expected(is_new.begin(), is_new.end());
    expected.insert(expected.end(), is_previous.begin(), is_previous.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(device_file(login, folder)), expected);
    for (const std::string& name : is_new)
        EXPECT_TRUE(holds_new(name)) << name;
    EXPECT_TRUE(stale_sftp_parts(peer).empty());
}

TEST_F(node_sftp_test, start_and_stop_write_their_markers_into_the_login_folder)
{
    const sftp_login login = device_with_configs();
    fs::remove(device_file(login, "configs/bad\x01name.xml"));
    struct command {
        void (root_connection_c::*run)();
        const char* marker;
    };
    const command commands[] = {{&root_connection_c::start_gateway, "start"},
                                {&root_connection_c::stop_gateway, "stop"}};
    for (const command& c : commands) {
        SCOPED_TRACE(c.marker);
        (node_.get()->*c.run)();
        EXPECT_EQ(read_file_bytes(device_file(login, c.marker)), c.marker);
        // The state is read from the configuration folder, which the marker does not touch.
        node_->refresh_gateway_state();
        EXPECT_EQ(node_->gateway_state, state_started);
        EXPECT_FALSE(node_->is_connected());
    }
    EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
}

TEST_F(node_sftp_test, password_change_keeps_the_new_password_for_the_next_login)
{
    struct change {
        const char* previous_typed;
        bool changed;
        const char* box;
    };
    const change changes[] = {
        {"Wrong-Old-1111", false, "New password not set"},
        {"Old-Gate-4417", true, "New password successfully set"},
    };
    const sftp_login login = passwd_login("passwd");
    use_login(login);
    for (const change& c : changes) {
        SCOPED_TRACE(c.previous_typed);
        shell_.password_answers = {std::pair{std::string(c.previous_typed), new_password}};
        shell_.message_boxes.clear();
        node_->change_device_password();
        EXPECT_EQ(shell_.message_boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(node_->password, c.changed ? new_password : old_password);
        // The node's next login uses what it now holds.
        EXPECT_TRUE(node_->connect());
        node_->disconnect();
    }
    EXPECT_FALSE(sftp_login_works(login));
    expect_no_password_shown();
}

// A put that the device's end breaks cannot remove its hidden temporary; the
// next connect with the same login does, and nobody else's hidden files.
TEST_F(node_sftp_test, a_temporary_left_by_a_broken_put_goes_at_the_next_connect)
{
    const sftp_login login = device_with_configs();
    put_on_device(login, "configs/.notes.txt.part", "the user's own");
    const fs::path configs = device_file(login, "configs");
    // The put's own temporary, once it is there.
    const auto temporary = [&] {
        for (const std::string& name : names_in(configs))
            if (temporary_target(name) == "big.bin")
                return (configs / name).string();
        return std::string();
    };
    const std::string big = local_.write("big.bin", std::string(3 << 20, 'B'));
    sftp_session_c session(login);
    ASSERT_TRUE(session.connect());
    std::atomic<bool> done{false};
    std::string left;
    std::thread breaker([&] {
        while (!done && (left = temporary()).empty())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!done)
            drop_sessions(login.user);
    });
    const bool sent = session.put_file_sftp(big, "./configs/");
    done = true;
    breaker.join();
    session.disconnect();
    ASSERT_FALSE(sent);
    ASSERT_TRUE(fs::exists(left));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/gateway.conf")), device_configs.at("gateway.conf"));

    ASSERT_TRUE(session.connect());
    session.disconnect();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/.notes.txt.part")), "the user's own");
}

// The user's road over SFTP: the example goes up, the device takes it into its
// configuration, it comes down and goes up again byte for byte, the
// calculator's formulas among them.
TEST_F(node_sftp_test, the_example_goes_up_comes_down_and_goes_up_again_byte_for_byte)
{
    const sftp_login login = new_login();
    fs::create_directories(device_file(login, "configs/start_stop"));
    server_->give(login.user);
    use_login(login);
    const fs::path work = local_.path() / "work";
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(fs::path(source_tree()) / "examples" / "full"))
        fs::copy_file(entry.path(), work / entry.path().filename());
    journey::document_shell user;
    ASSERT_TRUE(user.doc->open_document((work / "gateway.conf").string()));

    node_->on_upload_configs();
    ASSERT_FALSE(user.status.empty());
    EXPECT_EQ(user.status.back(), "Upload completed");
    const fs::path sent = device_file(login, "configs/start_stop");
    const journey::file_map first = journey::folder_files(sent);
    EXPECT_EQ(first.size(), 14u);
    ASSERT_TRUE(first.count("formulas.txt"));
    EXPECT_FALSE(first.at("formulas.txt").empty());

    for (const auto& [name, bytes] : first)
        fs::rename(sent / name, device_file(login, "configs/" + name));
    node_->on_download_configs();
    EXPECT_EQ(read_file_bytes((local_dir() / "formulas.txt").string()), first.at("formulas.txt"));
    node_->on_upload_configs();
    EXPECT_EQ(user.status.back(), "Upload completed");
    journey::expect_same_files(journey::folder_files(sent), first);
}
