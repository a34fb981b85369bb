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

#include "connection/connection_files.h"
#include "connection/root_connection.h"
#include "connection/sftp_parts.h"
#include "connection/sftp_session.h"
#include "connection/upload_journal.h"
#include "journey_configuration.h"
#include "model/prop_row.h"
#include "password_change_fixture.h"
#include "support/source_tree.h"
#include "step_child.h"

namespace fs = std::filesystem;

namespace {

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

const std::vector<std::string> downloaded = {"gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"};

// A node on method 2 whose page names this device.
void aim_at(root_connection_c& node, const sftp_login& login)
{
    node.connection_method = by_sftp;
    node.typed_id = login.address;
    node.user_name = login.user;
    node.password = login.password;
}

// Three PCs around one device: this one (its own machine id while this lives),
// another PC whose upload ended part-way, and a third.
struct three_pcs {
    const journey::file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    const journey::file_map theirs = {{"gateway.conf", "their new conf"}, {"m1.xml", "<their m1/>"}};
    const journey::file_map third = {{"gateway.conf", "third conf"}, {"m1.xml", "<third m1/>"}};
    struct pc {
        temp_folder state, data, work;
        other_pc who;
    };
    pc plant, other;
    // What the other PC's ended upload left on the device, with each file's time
    // (a file's time tells it apart over SFTP).
    journey::file_map left;
    std::map<std::string, fs::file_time_type> times;

    three_pcs()
    {
        machine_id_source = [] { return std::string("11111111111111111111111111111111"); };
        plant.who = {{}, "22222222222222222222222222222222", plant.state.path().string()};
        other.who = {{}, "33333333333333333333333333333333", other.state.path().string()};
        for (const auto& [name, bytes] : theirs)
            plant.work.write(name, bytes);
        for (const auto& [name, bytes] : third)
            other.work.write(name, bytes);
    }
    ~three_pcs()
    {
        upload_clock = previous_clock;
        machine_id_source = previous_source;
    }
    three_pcs(const three_pcs&) = delete;
    three_pcs& operator=(const three_pcs&) = delete;

private:
    std::string (*previous_source)() = machine_id_source;
    decltype(upload_clock) previous_clock = upload_clock;
};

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
    // The previous configuration on the device, then the other PC's upload ends
    // before its change 8 (gateway.conf placed, its previous copy set aside, m1.xml not yet placed).
    bool end_their_upload(three_pcs& pcs, const sftp_login& login, const std::string& folder, const fs::path& sent)
    {
        fs::remove_all(sent);
        fs::create_directories(sent);
        for (const auto& [name, bytes] : pcs.previous)
            put_on_device(login, folder + name, bytes);
        if (!other_pc_upload_ended_at(pcs.plant.who, 8, [&] {
                setenv("XDG_DATA_HOME", pcs.plant.data.path().c_str(), 1);
                shell_.config_dir = pcs.plant.work.path().string();
                root_connection_c node;
                aim_at(node, login);
                node.on_upload_configs();
            }))
            return false;
        pcs.left = journey::folder_files(sent);
        for (const auto& [name, bytes] : pcs.left)
            pcs.times[name] = fs::last_write_time(sent / name);
        return true;
    }
    // The device as that ended upload left it.
    void put_back(three_pcs& pcs, const sftp_login& login, const std::string& folder, const fs::path& sent)
    {
        fs::remove_all(sent);
        fs::create_directories(sent);
        for (const auto& [name, bytes] : pcs.left) {
            put_on_device(login, folder + name, bytes);
            fs::last_write_time(sent / name, pcs.times[name]);
        }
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
    EXPECT_TRUE(contains(shell_.status_messages, "Download cancelled")) << shell_.all_lines();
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
        {"unreadable file of the configuration",
         [this](const sftp_login& login) {
             put_on_device(login, "configs/gateway.conf",
                           "[corlex]\n[corlex.producer_level]\nm=modbus_tcp_s.so;configs/modbus_tcp_s.xml\n");
             server_->give(login.user);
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

// A gateway.conf with a line its reader refuses still names every module
// file: one of them unreadable on the device fails the download whole, the
// local folder byte for byte as it was; once it reads, every named file comes.
TEST_F(node_sftp_test, a_line_gateway_conf_cannot_read_hides_no_named_file)
{
    const sftp_login login = new_login();
    const std::string conf = "[corlex]\nlog_level = info\n[corlex.producer_level]\n"
                             "plc=iec_104_m.so;configs/plc.xml\nsubstation=iec_104_m.so;configs/substation.xml\n"
                             "garbage line without equals\n[corlex.consumer_level]\n"
                             "hmi=iec_104_s.so;configs/hmi.xml\nscada=iec_104_s.so;configs/scada.xml\n";
    journey::file_map device = {{"gateway.conf", conf}};
    for (const char* name : {"plc.xml", "substation.xml", "hmi.xml", "scada.xml"})
        device[name] = std::string("<device ") + name + "/>\r\n";
    for (const auto& [name, bytes] : device)
        put_on_device(login, "configs/" + name, bytes);
    fs::create_directories(device_file(login, "configs/start_stop"));
    server_->give(login.user);
    fs::permissions(device_file(login, "configs/plc.xml"), fs::perms::none);
    use_login(login);
    fs::create_directories(local_dir());
    for (const auto& [name, bytes] : device)
        std::ofstream(local_dir() / name, std::ios::binary) << "local " << name;
    const journey::file_map before = journey::folder_files(local_dir());

    node_->fill_properties();
    node_->on_download_configs();
    EXPECT_EQ(journey::folder_files(local_dir()), before);
    EXPECT_EQ(shell_.status_messages.back(), "Download failed") << shell_.all_lines();
    EXPECT_TRUE(contains(shell_.errors, "ERROR can't open sftp ./configs/plc.xml for reading")) << shell_.all_lines();
    EXPECT_TRUE(shell_.opened_paths.empty());
    EXPECT_EQ(names_in(data_.path() / "brimlet"), std::vector<std::string>{test_sshd::address});

    fs::permissions(device_file(login, "configs/plc.xml"), fs::perms::owner_read | fs::perms::owner_write);
    shell_.errors.clear();
    node_->on_download_configs();
    EXPECT_EQ(shell_.status_messages.back(), "Download finished") << shell_.all_lines();
    EXPECT_EQ(journey::folder_files(local_dir()), device);
    fs::remove_all(local_dir());
}

// A record of ours that the device never answers for (a named pipe under the
// record's name stalls the server's read until the session's time-out): the
// download fails with a line naming the device folder, writes and opens no
// default, and the upload after it sends nothing. Once the pipe is gone the
// device's own configuration comes down.
TEST_F(node_sftp_test, a_record_read_cut_by_a_stall_opens_and_sends_no_default)
{
    const sftp_login login = device_with_configs();
    const fs::path record = device_file(login, "configs/start_stop/.brimlet.0123456789abcdef.upload");
    ASSERT_EQ(mkfifo(record.c_str(), 0644), 0);
    server_->give(login.user);
    const int timeout = ssh_settings().session_timeout_ms;
    ssh_settings().session_timeout_ms = 1500;
    node_->fill_properties();
    node_->on_download_configs();
    EXPECT_FALSE(contains(shell_.status_messages, "Download finished")) << shell_.all_lines();
    EXPECT_TRUE(shell_.opened_paths.empty());
    EXPECT_FALSE(fs::exists(local_dir() / "gateway.conf"));
    EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(), [](const std::string& line) {
        return line.rfind("Download failed: the device folder ./configs/start_stop could not be read whole", 0) == 0;
    })) << shell_.all_lines();
    EXPECT_FALSE(std::any_of(shell_.errors.begin(), shell_.errors.end(), [](const std::string& line) {
        return line.find("no gateway.conf") != std::string::npos;
    })) << shell_.all_lines();

    // What the window holds now goes up only beside a record that was read.
    fs::create_directories(local_dir());
    shell_.config_dir = local_dir().string();
    shell_.on_save = [&] { std::ofstream(local_dir() / "gateway.conf") << default_local_gateway_conf; };
    node_->on_upload_configs();
    EXPECT_NE(shell_.status_messages.back(), "Upload completed");
    EXPECT_FALSE(fs::exists(device_file(login, "configs/start_stop/gateway.conf")));
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/gateway.conf")), device_configs.at("gateway.conf"));
    ssh_settings().session_timeout_ms = timeout;
    drop_sessions(login.user); // the server's read still waits on the pipe

    fs::remove(record);
    fs::remove_all(local_dir());
    shell_.errors.clear();
    shell_.opened_paths.clear();
    node_->on_download_configs();
    EXPECT_TRUE(contains(shell_.status_messages, "Download finished")) << shell_.all_lines();
    EXPECT_EQ(names_in(local_dir()), downloaded);
}

// What the device holds that no local file should take: a file gateway.conf
// does not name and the device will not give (a link that leads nowhere or
// round in a loop, a file its user may not read) is left out with a line and
// the download is incomplete; an empty gateway.conf is said in Errors.
TEST_F(node_sftp_test, device_files_the_configuration_does_not_need_are_left_out_with_a_line)
{
    struct kase {
        const char* what;
        std::function<void(const fs::path& configs)> make;
        std::vector<std::string> errors;
        const char* status;
    };
    const auto left_out = [](const char* name) {
        return std::string(name) + " is not part of the configuration and the device would not give it; not fetched";
    };
    const kase cases[] = {
        {"a link that leads nowhere",
         [](const fs::path& configs) { fs::create_symlink("nowhere.xml", configs / "dangling.xml"); },
         {left_out("dangling.xml")}, "Download incomplete"},
        {"a link round in a loop", [](const fs::path& configs) { fs::create_symlink("loop.xml", configs / "loop.xml"); },
         {left_out("loop.xml")}, "Download incomplete"},
        {"a file its user may not read",
         [](const fs::path& configs) {
             std::ofstream(configs / "locked.ini") << "locked";
             fs::permissions(configs / "locked.ini", fs::perms::none);
         },
         {left_out("locked.ini")}, "Download incomplete"},
        {"an empty gateway.conf", [](const fs::path& configs) { std::ofstream(configs / "gateway.conf", std::ios::trunc); },
         {"The device's gateway.conf is empty; a default gateway.conf was written"}, "Download finished"},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        const sftp_login login = device_with_configs();
        const fs::path configs = device_file(login, "configs");
        fs::remove(configs / "bad\x01name.xml");
        c.make(configs);
        server_->give(login.user);
        fs::remove_all(local_dir());
        shell_.errors.clear();
        shell_.status_messages.clear();
        shell_.opened_paths.clear();
        node_->on_download_configs();
        std::vector<std::string> errors = c.errors;
        if (std::string(c.status) == "Download incomplete")
            errors.insert(errors.begin(), "ERROR can't open sftp ./configs/" +
                                              c.errors[0].substr(0, c.errors[0].find(' ')) + " for reading");
        if (std::string(c.status) == "Download incomplete")
            errors.push_back("Download incomplete, not fetched: " + c.errors[0].substr(0, c.errors[0].find(' ')) +
                             "; the local folder " + local_dir().string() + " got every other file");
        EXPECT_EQ(shell_.errors, errors);
        EXPECT_TRUE(contains(shell_.status_messages, c.status)) << shell_.all_lines();
        EXPECT_EQ(names_in(local_dir()), downloaded);
        EXPECT_EQ(read_file_bytes((local_dir() / "iec_104_m.xml").string()), device_configs.at("iec_104_m.xml"));
        EXPECT_EQ(shell_.opened_paths, std::vector<std::string>{(local_dir() / "gateway.conf").string()});
    }
}

// "Save changes?" Yes before a download into the folder the document lies in:
// the save is made, the download replaces it, and the files it replaced stay
// as one backup that Output names.
TEST_F(node_sftp_test, a_save_made_before_the_download_is_kept_as_a_named_backup)
{
    device_with_configs();
    fs::create_directories(local_dir());
    std::ofstream(local_dir() / "gateway.conf") << device_configs.at("gateway.conf");
    std::ofstream(local_dir() / "iec_104_m.xml") << "<before the edit/>";
    shell_.config_dir = local_dir().string();
    shell_.document_modified = true;
    shell_.save_changes_answer = true;
    shell_.on_save = [&] { std::ofstream(local_dir() / "iec_104_m.xml", std::ios::trunc) << "<the saved edit/>"; };
    node_->on_download_configs();
    EXPECT_EQ(shell_.questions, std::vector<std::string>{"Save changes?"});
    EXPECT_EQ(shell_.saves, 1);
    EXPECT_TRUE(contains(shell_.status_messages, "Download finished")) << shell_.all_lines();
    EXPECT_EQ(read_file_bytes((local_dir() / "iec_104_m.xml").string()), device_configs.at("iec_104_m.xml"));
    const std::string mark = "The download replaced local files that differ from the device's: iec_104_m.xml; the "
                             "local files it replaced are kept in ";
    std::string backup;
    for (const std::string& line : shell_.output)
        if (line.rfind(mark, 0) == 0)
            backup = line.substr(mark.size());
    ASSERT_FALSE(backup.empty()) << shell_.all_lines();
    EXPECT_EQ(fs::path(backup).parent_path(), local_dir().parent_path());
    EXPECT_EQ(read_file_bytes(backup + "/iec_104_m.xml"), "<the saved edit/>");
    EXPECT_EQ(read_file_bytes(backup + "/gateway.conf"), device_configs.at("gateway.conf"));
    EXPECT_EQ(names_in(backup), (std::vector<std::string>{"gateway.conf", "iec_104_m.xml"}));
}

// A record of ours that was never written whole (a write cut by a full disk
// or a stall) holds nothing: once older than the age, the next connect's
// settle removes it with a line. A fresh one, and a user's file under a
// record's name, stay.
TEST_F(node_sftp_test, a_record_never_written_whole_goes_once_it_is_older_than_the_age)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    struct kase {
        const char* what;
        std::string name, bytes;
        bool old, removed;
    };
    const std::string cut = "brimlet upload 2\ntoken 1111111111111111\nowner plant-pc 42";
    const kase cases[] = {
        {"empty, old", ".brimlet.0000000000000000.upload", "", true, true},
        {"empty, fresh", ".brimlet.0000000000000001.upload", "", false, false},
        {"cut, old", ".brimlet.1111111111111111.upload", cut, true, true},
        {"the user's, old", ".brimlet.2222222222222222.upload", "brimlet upload 2\nmy notes\n", true, false},
        {"committed and empty, old", ".brimlet.3333333333333333.done", "", true, false},
    };
    for (const kase& c : cases) {
        put_on_device(login, folder + c.name, c.bytes);
        if (c.old)
            fs::last_write_time(device_file(login, folder + c.name),
                                fs::file_time_type::clock::now() - std::chrono::seconds(upload_record_age + 60));
    }
    server_->give(login.user);
    ASSERT_TRUE(node_->connect_device("./configs"));
    node_->disconnect_device();
    for (const kase& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(device_file(login, folder + c.name))), !c.removed) << c.what;
    EXPECT_EQ(std::count(shell_.output.begin(), shell_.output.end(),
                         "An upload record that was never written whole was removed from the device folder "
                         "./configs/start_stop"),
              2)
        << shell_.all_lines();
    EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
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
        // What a lost link keeps (the upload's record, its temporaries) goes at the next connect.
        if (f.drop) {
            ASSERT_TRUE(node_->connect_device("./configs"));
            node_->disconnect_device();
        }
        EXPECT_EQ(names_in(sent), (std::vector<std::string>{"big.xml", "gateway.conf"}));
        EXPECT_EQ(read_file_bytes((sent / "big.xml").string()), device_before.at("big.xml"));
        EXPECT_EQ(read_file_bytes((sent / "gateway.conf").string()), device_before.at("gateway.conf"));
        EXPECT_FALSE(node_->is_connected());
    }
}

// The program ends before each change an upload makes to the device; another
// program (its own state folder) connects: the device holds the previous
// configuration or the new one as a whole, and one line names each file that
// had changed. A user's files under scratch-like names stay as they are.
TEST_F(node_sftp_test, an_upload_ended_at_any_step_is_finished_or_undone_by_the_next_connect)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    const fs::path sent = device_file(login, folder);
    journey::file_map fresh, previous;
    for (const char* name : {"dnp3_s.xml", "gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"}) {
        fresh[name] = name + std::string(3000, 'N');
        local_.write(name, fresh[name]);
        if (std::string(name) != "dnp3_s.xml")
            previous[name] = "previous " + std::string(name);
    }
    for (const auto& [name, bytes] : std::map<std::string, std::string>{
             {".gateway.conf.old", "the user's"}, {".dnp3_s.xml.old", "the user's, with no dnp3_s.xml"},
             {".gateway.conf.0123456789abcdef.part", "a foreign upload's"},
             {".brimlet.0123456789abcdef.upload", "not a record of ours"}})
        previous[name] = bytes;
    journey::file_map after = previous;
    for (const auto& [name, bytes] : fresh)
        after[name] = bytes;
    shell_.config_dir = local_.path().string();
    const int files = int(fresh.size()), placing = 2 * files + 1, commit = placing + files - 1 + files + 1;
    std::vector<int> steps = {1, 2};
    for (int step = placing; step <= commit + 1; ++step)
        steps.push_back(step);
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string own_state = state ? state : "";
    for (const int step : steps) {
        SCOPED_TRACE("ended before change " + std::to_string(step));
        setenv("XDG_STATE_HOME", own_state.c_str(), 1);
        fs::remove_all(sent);
        fs::create_directories(sent);
        for (const auto& [name, bytes] : previous)
            put_on_device(login, folder + name, bytes);
        server_->give(login.user);
        const bool ended = upload_ended_at(step, [&] { node_->on_upload_configs(); });
        EXPECT_TRUE(ended);
        const journey::file_map left = journey::folder_files(sent);
        std::set<std::string> changed;
        for (const auto& [name, bytes] : fresh) {
            const bool was = previous.count(name) != 0, is = left.count(name) != 0;
            if (was != is || (was && left.at(name) != previous.at(name)))
                changed.insert(name);
        }

        temp_folder other_pc;
        setenv("XDG_STATE_HOME", other_pc.path().c_str(), 1);
        shell_.output.clear();
        root_connection_c fresh_node;
        aim_at(fresh_node, login);
        ASSERT_TRUE(fresh_node.connect_device("./configs"));
        fresh_node.disconnect_device();
        const journey::file_map now = journey::folder_files(sent);
        EXPECT_TRUE(now == previous || now == after) << "a mix of " << now.size() << " files";
        std::vector<std::string> lines;
        for (const std::string& line : shell_.output)
            if (line.rfind("An interrupted upload", 0) == 0)
                lines.push_back(line);
        if (step > commit) {
            EXPECT_EQ(now, after);
            ASSERT_EQ(lines.size(), 1u);
            for (const auto& [name, bytes] : fresh)
                EXPECT_NE(lines[0].find(name), std::string::npos) << name << " in " << lines[0];
        } else {
            EXPECT_EQ(now, previous);
            if (!changed.empty()) {
                ASSERT_EQ(lines.size(), 1u);
                for (const std::string& name : changed)
                    EXPECT_NE(lines[0].find(name), std::string::npos) << name << " in " << lines[0];
            }
        }
    }
    if (state)
        setenv("XDG_STATE_HOME", own_state.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// Two PCs of one host name (two machine ids) on one device: before each
// change of this PC's upload, the other PC's whole upload or download runs.
// While this upload's record is open the other's upload changes nothing and
// its download leaves its local folder byte for byte, each saying who holds
// the device; otherwise it goes through. Right after both, and after a later
// connect, the device holds one whole configuration.
TEST_F(node_sftp_test, another_pcs_upload_or_download_before_each_step_of_an_upload)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    const fs::path sent = device_file(login, folder);
    const journey::file_map ours = {{"gateway.conf", "our conf"}, {"m1.xml", "<our m1/>"}};
    const journey::file_map theirs = {{"gateway.conf", "their conf"}, {"m1.xml", "<their m1/>"}};
    const journey::file_map their_local = {{"gateway.conf", "their local conf"}, {"notes.txt", "their notes"}};
    for (const auto& [name, bytes] : ours)
        local_.write(name, bytes);
    shell_.config_dir = local_.path().string();
    const auto previous_source = machine_id_source;
    machine_id_source = [] { return std::string("11111111111111111111111111111111"); };
    part_owner here;
    ASSERT_TRUE(read_part_owner(sftp_part_owner(::getpid()), here));

    // What the other PC answers: 10 its upload completed, 11 it was refused
    // naming this PC; 20 its download finished, 21 it was refused naming this
    // PC and left its local folder as it was; 1 anything else.
    struct other {
        temp_folder state, data, work;
        other_pc pc;
        sftp_login login;
        std::string held_by;
        journey::file_map local;
        fs::path local_dir;
        sftp_shell* shell;
    };
    static other* them;
    other other_side;
    them = &other_side;
    other_side.pc = {{}, "22222222222222222222222222222222", other_side.state.path().string()};
    other_side.login = login;
    other_side.held_by =
        "an upload from " + here.host + " holds the device; if it does not go on, it counts as ended from ";
    other_side.local = their_local;
    other_side.local_dir = other_side.data.path() / "brimlet" / test_sshd::address;
    other_side.shell = &shell_;
    for (const auto& [name, bytes] : theirs)
        other_side.work.write(name, bytes);
    const auto acts = [](bool upload) {
        return answer_of_other_pc(them->pc, [upload] {
            setenv("XDG_DATA_HOME", them->data.path().c_str(), 1);
            sftp_shell& shell = *them->shell;
            shell.errors.clear();
            shell.status_messages.clear();
            shell.config_dir = them->work.path().string();
            root_connection_c node;
            aim_at(node, them->login);
            const auto refused = [&](const std::string& action) {
                return std::any_of(shell.errors.begin(), shell.errors.end(), [&](const std::string& line) {
                    return line.rfind(action + " refused: " + them->held_by, 0) == 0;
                });
            };
            if (upload) {
                node.on_upload_configs();
                return shell.status_messages.back() == "Upload completed" ? 10 : refused("Upload") ? 11 : 1;
            }
            fs::remove_all(them->local_dir);
            fs::create_directories(them->local_dir);
            for (const auto& [name, bytes] : them->local)
                std::ofstream(them->local_dir / name, std::ios::binary) << bytes;
            node.on_download_configs();
            if (contains(shell.status_messages, "Download finished"))
                return 20;
            return refused("Download") && journey::folder_files(them->local_dir) == them->local ? 21 : 1;
        });
    };
    // Our changes: the record, two sends with the record's time stamp between,
    // the record again, two moves in, the commit, the removal of the record.
    // Theirs run before each: a download before the odd ones, an upload
    // before the even ones and the last.
    static constexpr int changes = 9, commit = 8;
    static std::vector<int> answers;
    static int (*act)(bool);
    answers.clear();
    act = +acts;
    upload_device_step = [](int step) { answers.push_back(act(step % 2 == 0 || step == changes)); };
    node_->on_upload_configs();
    upload_device_step = nullptr;
    std::vector<int> expected;
    for (int step = 1; step <= changes; ++step) {
        const bool upload = step % 2 == 0 || step == changes, held = step > 1 && step <= commit;
        expected.push_back(upload ? (held ? 11 : 10) : (held ? 21 : 20));
    }
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(shell_.status_messages.back(), "Upload completed") << shell_.all_lines();
    // Theirs went through after our commit: the device holds their configuration whole.
    EXPECT_EQ(journey::folder_files(sent), theirs);

    // A later connect, with every record past its age, changes nothing.
    const auto previous_clock = upload_clock;
    upload_clock = [] { return std::int64_t(std::time(nullptr)) + upload_record_age + 1; };
    ASSERT_TRUE(node_->connect_device("./configs"));
    node_->disconnect_device();
    upload_clock = previous_clock;
    EXPECT_EQ(journey::folder_files(sent), theirs);
    machine_id_source = previous_source;
}

// Three PCs around one device. Another PC's upload ended before its change 8
// (gateway.conf placed, its previous copy set aside, m1.xml not yet placed)
// and its record has aged. Before each change of this PC's settle at its
// connect, a third PC (a machine id of its own) connects and settles, or
// uploads. Whatever the order, the device ends with one whole configuration
// with gateway.conf, an upload told "Upload completed" stays on the device
// through a later connect, and a third PC that found this PC's settle
// holding the device changed nothing.
TEST_F(node_sftp_test, a_third_pc_beside_this_pcs_settle_leaves_one_whole_configuration)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    const fs::path sent = device_file(login, folder);
    three_pcs pcs;
    // In a child that is the given PC: a node of its own on this device.
    static const sftp_login* device;
    static sftp_shell* shared_shell;
    device = &login;
    shared_shell = &shell_;
    // What the third PC answers: 10 its upload completed, 11 it changed
    // nothing, naming the holder; 0 it connected; 1 anything else.
    static three_pcs::pc* them;
    static bool uploads;
    them = &pcs.other;
    const auto third_acts = [] {
        return answer_of_other_pc(them->who, [] {
            setenv("XDG_DATA_HOME", them->data.path().c_str(), 1);
            sftp_shell& shell = *shared_shell;
            shell.errors.clear();
            shell.status_messages.clear();
            shell.config_dir = them->work.path().string();
            root_connection_c node;
            aim_at(node, *device);
            if (!uploads)
                return node.connect_device("./configs") ? 0 : 1;
            node.on_upload_configs();
            const bool held = std::any_of(shell.errors.begin(), shell.errors.end(), [](const std::string& line) {
                return line.rfind("Upload refused: ", 0) == 0 && line.find("holds the device") != std::string::npos;
            });
            return shell.status_messages.back() == "Upload completed" ? 10 : held ? 11 : 1;
        });
    };
    static int (*third_acts_now)();
    third_acts_now = +third_acts;
    // Their upload ends once; each row starts from what it left.
    ASSERT_TRUE(end_their_upload(pcs, login, folder, sent));
    // Their record has aged, by this PC's clock and the third's.
    upload_clock = [] { return std::int64_t(std::time(nullptr)) + upload_record_age + 1; };
    // This PC's settle: its hold (1), the removal of their gateway.conf (2) and
    // the return of the previous one, the removal of their m1.xml's temporary
    // and of their record, and the end of its hold. Before its first change
    // the third PC settles or uploads; once this PC holds the device, it settles
    // before one change and uploads before a later one.
    struct row {
        int settle_at, upload_at; // 0: not
        std::vector<int> answers;
    };
    const row rows[] = {{1, 0, {0}}, {0, 1, {10}}, {2, 4, {0, 11}}};
    static const row* now;
    static std::vector<int> answers;
    for (const row& r : rows) {
        SCOPED_TRACE("the third PC settles before change " + std::to_string(r.settle_at) + ", uploads before " +
                     std::to_string(r.upload_at));
        put_back(pcs, login, folder, sent);
        now = &r;
        answers.clear();
        upload_device_step = [](int change) {
            if (change == now->settle_at || change == now->upload_at) {
                uploads = change == now->upload_at;
                answers.push_back(third_acts_now());
            }
        };
        shell_.errors.clear();
        ASSERT_TRUE(node_->connect_device("./configs"));
        node_->disconnect_device();
        upload_device_step = nullptr;
        EXPECT_EQ(answers, r.answers);
        EXPECT_TRUE(shell_.errors.empty()) << shell_.errors[0];
        const bool completed = std::count(answers.begin(), answers.end(), 10) != 0;
        const journey::file_map whole = completed ? pcs.third : pcs.previous;
        EXPECT_EQ(journey::folder_files(sent), whole);
        if (!completed)
            continue;
        // A later connect leaves the completed upload in place.
        ASSERT_TRUE(node_->connect_device("./configs"));
        node_->disconnect_device();
        EXPECT_EQ(journey::folder_files(sent), whole);
    }
}

// Three PCs around one device. Another PC's upload ended before its change 8
// (gateway.conf placed, its previous copy set aside) and its record has aged;
// this PC settles it at its connect. Before each change of that settle, the
// settle stalls past the age (or only the third PC's clock runs that far
// ahead of this one's), and the third PC uploads: it counts the settle's hold
// as ended, settles and completes. The settle, coming back, changes none of
// the third PC's files: the completed upload stays whole through a later connect.
TEST_F(node_sftp_test, a_settle_stalled_past_the_age_never_undoes_a_third_pcs_upload)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    const fs::path sent = device_file(login, folder);
    three_pcs pcs;
    static const sftp_login* device;
    static sftp_shell* shared_shell;
    static three_pcs::pc* them;
    device = &login;
    shared_shell = &shell_;
    them = &pcs.other;
    ASSERT_TRUE(end_their_upload(pcs, login, folder, sent));
    // Far enough ahead that this PC's hold, stamped by the aged clock below, counts as ended.
    static const auto far_clock = [] { return std::int64_t(std::time(nullptr)) + 3 * upload_record_age; };
    static int at;
    static bool stalled;
    static std::vector<int> answers;
    // The settle's changes: its hold, the removal of their gateway.conf, the
    // return of the previous one, the removal of m1.xml's temporary and of
    // their record, each after the first with its hold written again before
    // it, and the end of its hold. The third PC answers 10 when its upload completed.
    // Before each kind of change: a removal, a refresh, a rename, the hold's end.
    const std::pair<bool, int> rows[] = {{true, 2}, {true, 3}, {true, 4}, {true, 9}, {false, 2}, {false, 5}};
    for (const auto& [stall, change] : rows) {
        SCOPED_TRACE(std::string(stall ? "this PC stalls" : "the third PC's clock is ahead") +
                     ", the third PC uploads before change " + std::to_string(change));
        stalled = stall;
        at = change;
        put_back(pcs, login, folder, sent);
        answers.clear();
        upload_clock = [] { return std::int64_t(std::time(nullptr)) + upload_record_age + 1; };
        upload_device_step = [](int change) {
            if (change != at)
                return;
            if (stalled)
                upload_clock = far_clock;
            answers.push_back(answer_of_other_pc(them->who, [] {
                upload_clock = far_clock;
                setenv("XDG_DATA_HOME", them->data.path().c_str(), 1);
                sftp_shell& shell = *shared_shell;
                shell.status_messages.clear();
                shell.config_dir = them->work.path().string();
                root_connection_c node;
                aim_at(node, *device);
                node.on_upload_configs();
                return shell.status_messages.back() == "Upload completed" ? 10 : 1;
            }));
        };
        shell_.errors.clear();
        ASSERT_TRUE(node_->connect_device("./configs"));
        node_->disconnect_device();
        upload_device_step = nullptr;
        EXPECT_EQ(answers, std::vector<int>{10});
        EXPECT_EQ(journey::folder_files(sent), pcs.third);
        for (const std::string& line : shell_.errors)
            EXPECT_NE(line.find("could not be settled yet"), std::string::npos) << line;
        if (at > 1 && at < 9) {
            EXPECT_TRUE(std::any_of(shell_.errors.begin(), shell_.errors.end(), [](const std::string& line) {
                return line.find("could not be settled yet, as this PC's hold on the device had lapsed") !=
                       std::string::npos;
            })) << shell_.all_lines();
        }
        // A later connect leaves the completed upload in place.
        ASSERT_TRUE(node_->connect_device("./configs"));
        node_->disconnect_device();
        EXPECT_EQ(journey::folder_files(sent), pcs.third);
    }
}

// An upload ends after gateway.conf stepped aside, and the device's disk is
// full (a small file system of its own as the upload folder). The next
// connect makes room from that upload's own temporaries, takes the device and
// puts the previous configuration back; an upload in its place does the same
// before it sends, and no line says the device keeps a configuration it lacks.
// A second PC that connects before a step of that settle leaves, with the
// connect after it, the previous configuration whole too.
TEST_F(node_sftp_test, a_full_device_disk_never_blocks_the_way_back)
{
    const sftp_login login = device_with_configs();
    const std::string folder = "configs/start_stop/";
    const fs::path sent = device_file(login, folder);
    const journey::small_disk disk(sent, "96k");
    if (!disk.made())
        GTEST_SKIP() << "a small file system for the device folder cannot be mounted here (" << disk.why()
                     << "): the full-disk case takes root and a mount";
    const journey::file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    const journey::file_map fresh = {{"gateway.conf", "new conf"}, {"m1.xml", "<new m1/>"}};
    for (const auto& [name, bytes] : fresh)
        local_.write(name, bytes);
    shell_.config_dir = local_.path().string();
    temp_folder second_state;
    static other_pc second;
    static const sftp_login* device;
    static int second_at;
    static std::vector<int> answers;
    second = {{}, "33333333333333333333333333333333", second_state.path().string()};
    device = &login;
    struct row {
        bool upload;
        int second_at; // 0: no second PC
    };
    // This connect's changes: its hold, refused; the two temporaries (2, 3);
    // its hold again (4).
    const row rows[] = {{false, 0}, {true, 0}, {false, 2}, {false, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.upload ? "an upload comes next" : "a connect comes next") +
                     (r.second_at ? ", a second PC connects before change " + std::to_string(r.second_at) : ""));
        std::vector<fs::path> all;
        for (const auto& entry : fs::directory_iterator(sent))
            all.push_back(entry.path());
        for (const fs::path& path : all)
            fs::remove(path);
        for (const auto& [name, bytes] : previous)
            put_on_device(login, folder + name, bytes);
        // The upload's changes: the record, two sends with the time stamp
        // between, the record again, gateway.conf stepping aside (6) and moving in (7).
        ASSERT_TRUE(upload_ended_at(7, [&] { node_->on_upload_configs(); }));
        ASSERT_FALSE(fs::exists(sent / "gateway.conf"));
        disk.fill("filler.bin");
        server_->give(login.user);
        shell_.errors.clear();
        shell_.status_messages.clear();
        second_at = r.second_at;
        answers.clear();
        upload_device_step = [](int change) {
            if (change == second_at)
                answers.push_back(answer_of_other_pc(second, [] {
                    root_connection_c node;
                    aim_at(node, *device);
                    return node.connect_device("./configs") ? 0 : 1;
                }));
        };
        if (r.upload) {
            node_->on_upload_configs();
        } else {
            ASSERT_TRUE(node_->connect_device("./configs"));
            node_->disconnect_device();
        }
        upload_device_step = nullptr;
        if (r.second_at) {
            EXPECT_EQ(answers, std::vector<int>{0});
            // What both left for a later connect.
            ASSERT_TRUE(node_->connect_device("./configs"));
            node_->disconnect_device();
        }
        journey::file_map now = journey::folder_files(sent);
        EXPECT_TRUE(now.count("filler.bin"));
        now.erase("filler.bin");
        const bool completed = !shell_.status_messages.empty() && shell_.status_messages.back() == "Upload completed";
        EXPECT_EQ(now, completed ? fresh : previous) << shell_.all_lines();
        if (!r.upload && !r.second_at) {
            EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
        }
    }
}

// Names up to the longest the local file system holds go up whole: the
// scratch names are shortened to fit.
TEST_F(node_sftp_test, the_longest_names_upload_whole)
{
    const sftp_login login = device_with_configs();
    const journey::file_map names = {{"gateway.conf", "[corlex]\n"},
                                     {std::string(246, 'n') + ".xml", "<two hundred fifty/>"},
                                     {std::string(251, 'm') + ".xml", "<the longest/>"}};
    for (const auto& [name, bytes] : names)
        local_.write(name, bytes);
    put_on_device(login, "configs/start_stop/" + std::string(251, 'm') + ".xml", "<previous/>");
    shell_.config_dir = local_.path().string();
    node_->on_upload_configs();
    EXPECT_EQ(shell_.status_messages.back(), "Upload completed") << shell_.all_lines();
    EXPECT_EQ(journey::folder_files(device_file(login, "configs/start_stop")), names);
    // And they come back whole: the fetch's own scratch names fit too.
    temp_folder back;
    ASSERT_TRUE(node_->connect());
    for (const auto& [name, bytes] : names)
        EXPECT_TRUE(node_->copy_to_local({{"./configs/start_stop/" + name, {}, {}, false}}, back.path().string(), false))
            << name.size();
    node_->disconnect();
    EXPECT_EQ(journey::folder_files(back.path()), names);
}

// A user's ".X.old" no longer stands in the way of a put of X from the Files
// tab (the user said to replace X).
TEST_F(node_sftp_test, a_users_old_file_never_blocks_a_put)
{
    const sftp_login login = device_with_configs();
    put_on_device(login, "configs/.notes.txt.old", "the user's");
    const std::string notes = local_.write("notes.txt", "new notes");
    ASSERT_TRUE(node_->connect());
    EXPECT_TRUE(node_->copy_to_device({{notes, {}, {}, false, true}}, "./configs/", false));
    node_->disconnect();
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/notes.txt")), "new notes");
    EXPECT_EQ(read_file_bytes(device_file(login, "configs/.notes.txt.old")), "the user's");
    EXPECT_TRUE(shell_.errors.empty()) << shell_.all_lines();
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
