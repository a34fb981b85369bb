// Download, upload, start, stop and the gateway state through the node on the
// real PLC handler, against the controller simulator's file services on
// loopback (ports 1740-1743: run in a network namespace of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Simulator.h"
#include "connection/plc_handler_route.h"
#include "connection/sftp_parts.h"
#include "connection_fixture.h"
#include "journey_configuration.h"
#include "model/tree_entry.h"
#include "runtime_folder.h"
#include "support/source_tree.h"

namespace fs = std::filesystem;

namespace {

using journey::file_map;


std::vector<std::string> names(const file_map& files)
{
    std::vector<std::string> out;
    for (const auto& entry : files)
        out.push_back(entry.first);
    return out;
}

// The device's files without the hidden ones a staged upload travels under.
file_map visible(const file_map& files)
{
    file_map out;
    for (const auto& [name, bytes] : files)
        if (name[0] != '.')
            out[name] = bytes;
    return out;
}

// Names first, so that a mismatch prints names and not a large file.
void expect_same_files(const file_map& actual, const file_map& expected)
{
    EXPECT_EQ(names(actual), names(expected));
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(actual.count(name) && actual.at(name) == bytes) << name << " differs";
}

const file_map device_configs = {
    {"gateway.conf", "[corlex]\nlog_level = debug\n"},
    {"m1.xml", "<?xml version=\"1.0\"?>\r\n<module name=\"m1\">\r\n</module>\r\n"},
    {"m2.xml", std::string("<module name=\"m\xC3\xBC\"/>\r\n") + std::string(70000, 'x')},
};

} // namespace

class plc_transfer_test : public connection_fixture {
protected:
    plc_transfer_test() : folder(root / "run"), device_dir(root / "plc" / "fenlow" / "configs")
    {
        fs::create_directories(device_dir / "sub");
        for (const auto& [name, bytes] : device_configs)
            write_file(device_dir / name, bytes);
        write_file(device_dir / "started", "started");
        write_file(device_dir / "notes.txt", "not configuration");
        write_file(device_dir / "sub" / "inner.xml", "<inner/>");
        node.reset();
        node = std::make_unique<root_connection_c>(plc_handler_routes());
        plcsim::Simulator::Options o;
        o.root = root / "plc";
        o.port = 1741;
        o.user = "admin";
        o.password = "secret";
        o.nodeName = u"sim";
        o.maxMessage = 4096; // many pieces per file
        sim = std::make_unique<plcsim::Simulator>(o);
    }
    // A simulator that cannot take its port ends the test here: the steps
    // after it would read answers that never came.
    void SetUp() override
    {
        ASSERT_TRUE(sim->start()) << "the simulator cannot bind 127.0.0.1:1741";
        credentials();
        node->fill_properties();
    }
    ~plc_transfer_test() override
    {
        node.reset();
        sim.reset();
    }

    // A fresh controller with these faults, and a fresh node to reach it.
    bool restart(const plcsim::Faults& faults)
    {
        node.reset();
        const plcsim::Simulator::Options options = sim->options();
        sim.reset();
        sim = std::make_unique<plcsim::Simulator>(options);
        if (!sim->start())
            return false;
        sim->set_faults(faults);
        node = std::make_unique<root_connection_c>(plc_handler_routes());
        credentials();
        node->fill_properties();
        return true;
    }

    runtime_folder folder;
    fs::path device_dir;
    std::unique_ptr<plcsim::Simulator> sim;
};

TEST_F(plc_transfer_test, DownloadFetchesExactlyTheConfigurationFilesAndOpensThem)
{
    node->on_download_configs();
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    expect_same_files(journey::folder_files(local_dir()), device_configs);
    EXPECT_EQ(node->gateway_state_text, "started");
    EXPECT_EQ(node->state_row->value, "started");
    EXPECT_NE(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
    EXPECT_EQ(shell.opened_paths, std::vector<std::string>{(local_dir() / "gateway.conf").string()});
}

// The window runs each call that waits for the controller on a thread of its
// own while it keeps painting: the handler is then driven from a new thread at
// every call, and the transfers must come out the same.
TEST_F(plc_transfer_test, CallsRunOnThreadsOfTheirOwnMoveTheSameFiles)
{
    shell.run_blocking_calls_on_threads();
    node->on_download_configs();
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    expect_same_files(journey::folder_files(local_dir()), device_configs);
    EXPECT_EQ(node->gateway_state_text, "started");

    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    shell.config_dir = local_dir().string();
    node->on_upload_configs();
    ASSERT_FALSE(shell.status.empty());
    EXPECT_EQ(shell.status.back(), "Upload completed");
    expect_same_files(visible(journey::folder_files(device_dir)), device_configs);
    EXPECT_GT(shell.blocking_calls, 6);
    EXPECT_EQ(shell.lines_off_thread, 0);
}

// A device name that cannot be a local file name never becomes one (the
// handler already leaves it out of its listing); the rest arrives.
TEST_F(plc_transfer_test, DeviceNamesThatCannotBeLocalNamesAreRefused)
{
    for (const char* name : {"bad\x01name.xml", "up\\..\\..\\x.xml", "tab\tname.conf"})
        write_file(device_dir / name, "<x/>");
    node->on_download_configs();
    expect_same_files(journey::folder_files(local_dir()), device_configs);
    EXPECT_NE(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
    for (const auto& entry : fs::directory_iterator(data_dir()))
        EXPECT_EQ(entry.path(), local_dir()) << "landed: " << entry.path();
}

TEST_F(plc_transfer_test, UploadSendsExactlyTheSavedFiles)
{
    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    const fs::path local = local_dir();
    fs::create_directories(local / "sub");
    write_file(local / "gateway.conf", device_configs.at("gateway.conf"));
    write_file(local / "m1.xml", "old");
    write_file(local / "started", "started");
    write_file(local / "stop", "stop");
    shell.config_dir = local.string();
    shell.on_save = [&] { write_file(local / "m1.xml", device_configs.at("m1.xml")); };
    node->on_upload_configs();
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    EXPECT_EQ(shell.saves, 1);
    ASSERT_FALSE(shell.status.empty());
    EXPECT_EQ(shell.status.back(), "Upload completed");
    EXPECT_EQ(journey::folder_files(device_dir),
              (file_map{{"gateway.conf", device_configs.at("gateway.conf")}, {"m1.xml", device_configs.at("m1.xml")}}));
}

TEST_F(plc_transfer_test, StartAndStopWriteTheirMarkersAndGetStateShowsThem)
{
    fs::remove(device_dir / "started");
    struct step {
        void (root_connection_c::*command)();
        const char* marker;
        const char* state;
    };
    const step steps[] = {
        {&root_connection_c::start_gateway, "start", "starting"},
        {&root_connection_c::stop_gateway, "stop", "stopping"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.marker);
        (node.get()->*s.command)();
        EXPECT_EQ(read_file(device_dir / s.marker), s.marker);
        node->refresh_gateway_state();
        EXPECT_EQ(node->gateway_state_text, s.state);
        EXPECT_EQ(node->state_row->value, s.state);
        // The pane is told the row changed, not only repainted.
        ASSERT_FALSE(shell.refreshed_rows.empty());
        EXPECT_EQ(shell.refreshed_rows.back(), node->state_row);
        // The next marker alone decides the next state.
        fs::remove(device_dir / s.marker);
    }
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
}

// Whatever stops a download, the local folder stays as the user had it and
// the action ends on an Errors line, never on "Download finished".
TEST_F(plc_transfer_test, AFailedDownloadLeavesTheLocalFolderAsItWas)
{
    struct failure {
        const char* what;
        plcsim::Faults faults;
        std::string password;
        const char* line; // the start of the last Errors line
        bool simulator = true;
    };
    plcsim::Faults piece_refused;
    piece_refused.group = 8;
    piece_refused.service = 7; // the pieces of a file to the PC
    piece_refused.result = 1;
    plcsim::Faults login_refused;
    login_refused.loginResult = 1;
    const failure failures[] = {
        {"a file's pieces refused", piece_refused, "secret", "Download failed, the local folder "},
        {"wrong password", {}, "wrong", "PLCHander: login failed"},
        {"login refused", login_refused, "secret", "PLCHander: login failed"},
        {"unreachable controller", {}, "secret", "PLCHander: PLC is not connected", false},
    };
    const file_map before = {{"gateway.conf", "mine"}, {"m1.xml", "<module/>"}};
    fs::create_directories(local_dir());
    for (const auto& [name, bytes] : before)
        write_file(local_dir() / name, bytes);
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        shell.errors.clear();
        shell.status.clear();
        sim->set_faults(f.faults);
        if (!f.simulator)
            sim->stop();
        node->password = f.password;
        node->on_download_configs();
        ASSERT_FALSE(shell.errors.empty());
        EXPECT_EQ(shell.errors.back().rfind(f.line, 0), 0u) << shell.errors.back();
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
        EXPECT_EQ(journey::folder_files(local_dir()), before);
        EXPECT_TRUE(shell.opened_paths.empty());
        for (const auto& entry : fs::directory_iterator(data_dir()))
            EXPECT_EQ(entry.path(), local_dir()) << "left behind: " << entry.path();
    }
}

// A gateway.conf with a line its reader refuses still names every module
// file: one the controller will not give (a link that leads nowhere) fails
// the download whole, the local folder byte for byte as it was; once it is
// there, every named file comes.
TEST_F(plc_transfer_test, ALineGatewayConfCannotReadHidesNoNamedFile)
{
    const std::string conf = "[corlex]\nlog_level = info\n[corlex.producer_level]\n"
                             "plc=iec_104_m.so;configs/plc.xml\nsubstation=iec_104_m.so;configs/substation.xml\n"
                             "garbage line without equals\n[corlex.consumer_level]\n"
                             "hmi=iec_104_s.so;configs/hmi.xml\nscada=iec_104_s.so;configs/scada.xml\n";
    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    file_map device = {{"gateway.conf", conf}};
    for (const char* name : {"substation.xml", "hmi.xml", "scada.xml"})
        device[name] = std::string("<device ") + name + "/>\r\n";
    for (const auto& [name, bytes] : device)
        write_file(device_dir / name, bytes);
    fs::create_symlink("nowhere", device_dir / "plc.xml");
    fs::create_directories(local_dir());
    for (const char* name : {"gateway.conf", "plc.xml", "substation.xml", "hmi.xml", "scada.xml"})
        write_file(local_dir() / name, std::string("local ") + name);
    const file_map before = journey::folder_files(local_dir());

    node->on_download_configs();
    EXPECT_EQ(journey::folder_files(local_dir()), before);
    ASSERT_FALSE(shell.status.empty());
    EXPECT_EQ(shell.status.back(), "Download failed");
    EXPECT_TRUE(std::any_of(shell.errors.begin(), shell.errors.end(), [](const std::string& line) {
        return line.rfind("Load file plc.xml", 0) == 0;
    })) << ::testing::PrintToString(shell.errors);
    EXPECT_TRUE(shell.opened_paths.empty());

    fs::remove(device_dir / "plc.xml");
    device["plc.xml"] = "<device plc.xml/>\r\n";
    write_file(device_dir / "plc.xml", device["plc.xml"]);
    shell.errors.clear();
    node->on_download_configs();
    EXPECT_EQ(shell.status.back(), "Download finished") << ::testing::PrintToString(shell.errors);
    EXPECT_EQ(journey::folder_files(local_dir()), device);
}

// What the user saved reaches the controller and comes back into a fresh
// folder byte for byte, and opens into the same document.
TEST_F(plc_transfer_test, AHostileConfigurationGoesUpAndComesBackWhole)
{
    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    journey::document_shell user; // the document's own open and save
    const journey::saved_configuration saved = journey::save_hostile_configuration(user, root / "work");
    ASSERT_TRUE(user.doc->is_open());

    node->on_upload_configs();
    EXPECT_TRUE(user.errors.empty()) << user.errors[0];
    ASSERT_FALSE(user.status.empty());
    EXPECT_EQ(user.status.back(), "Upload completed");
    journey::expect_same_files(journey::folder_files(device_dir), saved.sent);

    ASSERT_FALSE(fs::exists(local_dir()));
    node->on_download_configs();
    journey::expect_downloaded(user, saved, local_dir());
}

namespace {

// Runs action once the controller has answered `pieces` pieces of transfers.
class after_pieces {
public:
    after_pieces(plcsim::Simulator& sim, int pieces, std::function<void()> action)
        : thread_([&sim, pieces, action = std::move(action), this] {
              const int start = sim.services().pieces;
              while (!done_ && sim.services().pieces < start + pieces)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (!done_)
                  action();
          })
    {
    }
    ~after_pieces()
    {
        done_ = true;
        thread_.join();
    }
    after_pieces(const after_pieces&) = delete;
    after_pieces& operator=(const after_pieces&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace

// Whatever stops a transfer part-way, the side it was writing to stays as it
// was, and the action ends on an Errors line, never on its success line.
TEST_F(plc_transfer_test, ATransferStoppedPartWayLeavesTheTargetAsItWas)
{
    const std::string large(300000, 'L');
    plcsim::Faults slow_pieces; // so that the drop comes while pieces flow
    slow_pieces.group = 8;
    slow_pieces.lateMs = 5;
    plcsim::Faults end_refused; // the controller refuses to keep what it got
    end_refused.group = 8;
    end_refused.service = 8;
    end_refused.result = 1;
    struct failure {
        const char* what;
        bool upload;
        plcsim::Faults faults;
        std::function<std::shared_ptr<void>()> during; // held while the action runs
    };
    const failure failures[] = {
        {"the controller goes away mid-download", false, slow_pieces,
         [this] { return std::make_shared<after_pieces>(*sim, 5, [this] { sim->stop(); }); }},
        {"the local disk is full", false, {}, [] { return std::make_shared<journey::full_disk>(100000); }},
        {"the controller goes away mid-upload", true, slow_pieces,
         [this] { return std::make_shared<after_pieces>(*sim, 5, [this] { sim->stop(); }); }},
        {"the controller refuses the file it received", true, end_refused, [] { return nullptr; }},
    };
    const file_map local_before = {{"gateway.conf", "mine"}, {"big.xml", "my own"}};
    const file_map device_before = {{"gateway.conf", "[corlex]\n"}, {"big.xml", large}};
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        for (const auto& [name, bytes] : device_before)
            write_file(device_dir / name, bytes);
        fs::remove_all(local_dir());
        fs::create_directories(local_dir());
        for (const auto& [name, bytes] : local_before)
            write_file(local_dir() / name, bytes);
        // What the upload sends: the document folder, holding a large file.
        const fs::path work = root / "work";
        fs::create_directories(work);
        write_file(work / "gateway.conf", "[corlex]\nlog_level = debug\n");
        write_file(work / "big.xml", std::string(300000, 'N'));
        shell.config_dir = work.string();
        shell.errors.clear();
        shell.status.clear();
        // A fresh controller and node for every row.
        ASSERT_TRUE(restart(f.faults));
        {
            const std::shared_ptr<void> held = f.during();
            if (f.upload)
                node->on_upload_configs();
            else
                node->on_download_configs();
        }
        ASSERT_FALSE(shell.errors.empty());
        // Lines name the user's files, never a record of ours.
        for (const std::string& line : shell.errors)
            EXPECT_EQ(line.find(".brimlet."), std::string::npos) << line;
        const char* success = f.upload ? "Upload completed" : "Download finished";
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), success), shell.status.end());
        EXPECT_EQ(journey::folder_files(local_dir()), local_before);
        // A lost controller keeps the upload's record and temporaries until the next connect.
        EXPECT_EQ(visible(journey::folder_files(device_dir)), device_before);
        ASSERT_TRUE(restart({}));
        node->refresh_gateway_state();
        EXPECT_EQ(journey::folder_files(device_dir), device_before);
        for (const auto& entry : fs::directory_iterator(data_dir()))
            EXPECT_EQ(entry.path(), local_dir()) << "left behind: " << entry.path();
    }
}

// The user's road: the example configuration goes up, comes down into the
// controller's folder and goes up again, and every device file, the
// calculator's formulas among them, is the same byte for byte.
TEST_F(plc_transfer_test, UploadDownloadUploadOfTheExampleLeavesEveryDeviceFileAsItWas)
{
    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    const fs::path work = root / "work";
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(fs::path(source_tree()) / "examples" / "full"))
        fs::copy_file(entry.path(), work / entry.path().filename());
    journey::document_shell user;
    ASSERT_TRUE(user.doc->open_document((work / "gateway.conf").string()));
    ASSERT_TRUE(user.doc->is_open());

    node->on_upload_configs();
    ASSERT_FALSE(user.status.empty());
    EXPECT_EQ(user.status.back(), "Upload completed");
    const file_map first = journey::folder_files(device_dir);
    EXPECT_EQ(first.size(), 14u);
    ASSERT_TRUE(first.count("formulas.txt"));
    EXPECT_EQ(first.at("formulas.txt"), read_file(fs::path(source_tree()) / "examples/full/formulas.txt"));

    // Beside the controller's configuration, files of the user's own.
    fs::create_directories(local_dir());
    write_file(local_dir() / "my_notes.txt", "mine");
    write_file(local_dir() / "old_module.xml", "<mine/>");
    user.errors.clear();
    node->on_download_configs();
    EXPECT_NE(std::find(user.status.begin(), user.status.end(), "Download finished"), user.status.end());
    EXPECT_EQ(read_file(local_dir() / "formulas.txt"), first.at("formulas.txt"));
    EXPECT_EQ(read_file(local_dir() / "my_notes.txt"), "mine");
    EXPECT_EQ(read_file(local_dir() / "old_module.xml"), "<mine/>");
    ASSERT_EQ(user.opened_paths.back(), (local_dir() / "gateway.conf").string());

    fs::remove(local_dir() / "my_notes.txt");
    fs::remove(local_dir() / "old_module.xml");
    node->on_upload_configs();
    EXPECT_EQ(user.status.back(), "Upload completed");
    expect_same_files(journey::folder_files(device_dir), first);
}

// An upload that stops anywhere before every file arrived leaves the
// controller's configuration as it was, not a mix of new and old files;
// one that stops while the files take their places says which are which.
TEST_F(plc_transfer_test, AnInterruptedUploadLeavesTheConfigurationAsItWasOrNamesTheMix)
{
    plcsim::Faults slow_pieces;
    slow_pieces.group = 8;
    slow_pieces.lateMs = 2;
    plcsim::Faults no_renames;
    no_renames.group = 8;
    no_renames.service = 15;
    no_renames.result = 1;
    struct stop_case {
        const char* what;
        plcsim::Faults faults;
        int drop_after; // pieces; 0: the controller stays
        const char* line; // the start of the last Errors line
    };
    const stop_case cases[] = {
        {"the controller goes away late in the sending", slow_pieces, 45, "Upload failed: "},
        {"the controller refuses every rename", no_renames, 0, "Upload failed: "},
    };
    file_map device_before, work_files;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "m" + std::to_string(i) + ".xml";
        device_before[name] = "old " + name;
        work_files[name] = std::string(20000, char('a' + i)); // five pieces each
    }
    device_before["gateway.conf"] = "[corlex]\n";
    work_files["gateway.conf"] = "[corlex]\nlog_level = debug\n";
    const fs::path work = root / "work";
    fs::create_directories(work);
    for (const auto& [name, bytes] : work_files)
        write_file(work / name, bytes);
    shell.config_dir = work.string();
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        for (const auto& [name, bytes] : device_before)
            write_file(device_dir / name, bytes);
        ASSERT_TRUE(restart(c.faults));
        shell.errors.clear();
        shell.status.clear();
        {
            std::unique_ptr<after_pieces> drop;
            if (c.drop_after)
                drop = std::make_unique<after_pieces>(*sim, c.drop_after, [this] { sim->stop(); });
            node->on_upload_configs();
        }
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Upload completed"), shell.status.end());
        ASSERT_FALSE(shell.errors.empty());
        EXPECT_EQ(shell.errors.back().rfind(c.line, 0), 0u) << shell.errors.back();
        EXPECT_EQ(visible(journey::folder_files(device_dir)), device_before);
        // While the link allows, nothing of the upload stays behind.
        if (!c.drop_after) {
            EXPECT_EQ(journey::folder_files(device_dir), device_before);
        }
    }
}

// A failure names the file and the side that failed, once.
TEST_F(plc_transfer_test, AFailedDownloadNamesTheFileAndTheSideThatFailed)
{
    plcsim::Faults slow_pieces;
    slow_pieces.group = 8;
    slow_pieces.lateMs = 2;
    struct failure {
        const char* what;
        bool lose_controller;
        rlim_t local_room; // > 0: local writes fail past this size
        std::string line;
    };
    const failure failures[] = {
        {"the controller goes away", true, 0, "Load file big.xml: the connection to the controller was lost"},
        {"the local disk is full", false, 100000,
         "Load file big.xml: the local file " + (local_dir().string() + ".TOKEN.download/big.xml") +
             " could not be written: " + std::strerror(EFBIG)},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        write_file(device_dir / "gateway.conf", "[corlex]\n");
        write_file(device_dir / "big.xml", std::string(300000, 'B'));
        write_file(device_dir / "small.xml", "<small/>");
        ASSERT_TRUE(restart(slow_pieces));
        shell.errors.clear();
        {
            std::unique_ptr<after_pieces> drop;
            if (f.lose_controller)
                drop = std::make_unique<after_pieces>(*sim, 8, [this] { sim->stop(); });
            std::optional<journey::full_disk> full;
            if (f.local_room)
                full.emplace(f.local_room);
            node->on_download_configs();
        }
        ASSERT_EQ(shell.errors.size(), 2u) << shell.errors[0];
        // The staging folder's name carries a random token of its own.
        std::string line = shell.errors[0];
        const std::size_t token = line.find(local_dir().string() + ".");
        if (token != std::string::npos)
            line.replace(token + local_dir().string().size() + 1, 16, "TOKEN");
        EXPECT_EQ(line, f.line);
        EXPECT_EQ(shell.errors[1].rfind("Download failed, the local folder ", 0), 0u);
    }
}

namespace {

// The handler's route, unchanged but for one step after which the process
// ends at once, as when the program dies there.
class dying_route : public plc_route_i {
public:
    dying_route(std::unique_ptr<plc_route_i> inner, std::function<bool(const std::string&, const std::string&)> dies_after_rename)
        : inner_(std::move(inner)), dies_(std::move(dies_after_rename))
    {
    }
    std::int32_t SetConfig(PlcConfig* config, PlcDeviceDesc* device) override { return inner_->SetConfig(config, device); }
    std::uint32_t GetTimeout() override { return inner_->GetTimeout(); }
    std::int32_t SetTimeout(std::uint32_t timeout) override { return inner_->SetTimeout(timeout); }
    std::int32_t Connect(std::uint32_t seconds) override { return inner_->Connect(seconds); }
    std::int32_t GetLastConnectError() override { return inner_->GetLastConnectError(); }
    std::int32_t GetState() override { return inner_->GetState(); }
    std::int32_t Disconnect() override { return inner_->Disconnect(); }
    std::int32_t ReadDirectory(PlcDirList** list, const char* folder) override
    {
        return inner_->ReadDirectory(list, folder);
    }
    std::int32_t UploadFile(const char* plc_file, const char* host_file) override
    {
        return inner_->UploadFile(plc_file, host_file);
    }
    std::int32_t DownloadFile(const char* host_file, const char* plc_file) override
    {
        return inner_->DownloadFile(host_file, plc_file);
    }
    std::int32_t RenameFile(const char* old_file, const char* new_file) override
    {
        const std::int32_t result = inner_->RenameFile(old_file, new_file);
        if (result == 0 && dies_(old_file, new_file))
            _exit(0);
        return result;
    }
    std::int32_t DeleteFile(const char* plc_file) override { return inner_->DeleteFile(plc_file); }
    std::int32_t ScanNetwork(scan_sink_i* sink) override { return inner_->ScanNetwork(sink); }

private:
    std::unique_ptr<plc_route_i> inner_;
    std::function<bool(const std::string&, const std::string&)> dies_;
};

// The Output lines that tell what a connect put back.
std::vector<std::string> put_back_lines(const std::vector<std::string>& output)
{
    std::vector<std::string> lines;
    for (const std::string& line : output)
        if (line.rfind("An interrupted upload had stepped these files aside; put back in place: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A child process that notes a temporary in the record as its own and
// either ends at once or runs until the returned pipe end is closed.
pid_t noting_process(const std::string& peer, const std::string& temporary, bool ends, int& finish)
{
    int noted[2], hold[2];
    if (pipe(noted) != 0 || pipe(hold) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(hold[1]);
        note_sftp_part(peer, temporary, true);
        char done = 0;
        (void)!write(noted[1], &done, 1);
        if (!ends)
            (void)!read(hold[0], &done, 1);
        _exit(0);
    }
    char done = 0;
    (void)!read(noted[0], &done, 1);
    for (int fd : {noted[0], noted[1], hold[0]})
        close(fd);
    finish = hold[1];
    if (ends) {
        close(finish);
        finish = -1;
        waitpid(child, nullptr, 0);
    }
    return child;
}

} // namespace

// The next connect removes the temporaries that ended uploads noted in the
// local record, and leaves alone what another running Brimlet and the user
// wrote, also files named as older versions stepped files aside.
TEST_F(plc_transfer_test, TheNextConnectSettlesWhatAnEndedUploadLeft)
{
    const std::string peer = "plc 0001";
    const std::string ended_part = ".m2.xml.00000000000000e1.part", running_part = ".m2.xml.00000000000000a1.part";
    fs::remove(device_dir / "gateway.conf");
    write_file(device_dir / ".gateway.conf.old", "previous conf");
    write_file(device_dir / ".m1.xml.old", "older m1");
    write_file(device_dir / ended_part, "half");
    write_file(device_dir / running_part, "being written");
    write_file(device_dir / ".notes.part", "the user's own");
    int finish = -1;
    noting_process(peer, "./fenlow/configs/" + ended_part, true, finish);
    const pid_t running = noting_process(peer, "./fenlow/configs/" + running_part, false, finish);
    ASSERT_GT(running, 0);

    node->refresh_gateway_state();
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    EXPECT_FALSE(fs::exists(device_dir / "gateway.conf"));
    EXPECT_EQ(read_file(device_dir / ".gateway.conf.old"), "previous conf");
    EXPECT_EQ(read_file(device_dir / ".m1.xml.old"), "older m1");
    EXPECT_FALSE(fs::exists(device_dir / ended_part));
    EXPECT_EQ(read_file(device_dir / running_part), "being written");
    EXPECT_EQ(read_file(device_dir / ".notes.part"), "the user's own");
    EXPECT_TRUE(put_back_lines(shell.output).empty());

    close(finish);
    waitpid(running, nullptr, 0);
}

// The controller takes a step of the upload and then refuses every rename,
// also the ones back: the line names the refused step and says so, and the
// next connect puts the previous configuration back.
TEST_F(plc_transfer_test, ASummarySaysAPreviousFileIsLeftAside)
{
    struct refused_after {
        const char* step;
        std::string of, to; // the rename that arms the refusal
        const char* line;
    };
    const refused_after cases[] = {
        {"the previous file stepped aside", "gateway.conf", "",
         "Upload failed: gateway.conf could not take its place, and the previous configuration could not be put "
         "back yet; the next connect puts it back"},
        {"every file in place, before the commit", "", "gateway.conf",
         "Upload failed: the device folder did not take the upload's commit, and the previous configuration could "
         "not be put back yet; the next connect puts it back"},
    };
    const fs::path work = root / "work";
    fs::create_directories(work);
    write_file(work / "gateway.conf", "[corlex]\nlog_level = info\n");
    shell.config_dir = work.string();
    for (const refused_after& c : cases) {
        SCOPED_TRACE(c.step);
        plcsim::Faults refusing;
        refusing.group = 8;
        refusing.service = 15;
        refusing.result = 1;
        refusing.armedByRenameOf = c.of;
        refusing.armedByRenameTo = c.to;
        ASSERT_TRUE(restart(refusing));
        shell.errors.clear();
        shell.output.clear();
        node->on_upload_configs();
        ASSERT_FALSE(shell.errors.empty());
        EXPECT_EQ(shell.errors.back(), c.line);
        EXPECT_FALSE(fs::exists(device_dir / "gateway.conf"));

        ASSERT_TRUE(restart({}));
        node->refresh_gateway_state();
        EXPECT_EQ(read_file(device_dir / "gateway.conf"), device_configs.at("gateway.conf"));
        EXPECT_EQ(put_back_lines(shell.output),
                  std::vector<std::string>{"An interrupted upload had stepped these files aside; put back in place: "
                                           "gateway.conf"});
        for (const auto& entry : fs::directory_iterator(device_dir))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

// Another Brimlet uploads the same name meanwhile (its temporary is on the
// device), and the configuration folder holds files named like temporaries:
// the upload writes a temporary of its own, sends the user's files as they
// are, and never sends a scratch file of ours (an upload's, one a save or a
// fetch cut by a crash left), each with its line; the other's is left alone.
TEST_F(plc_transfer_test, AnUploadWritesATemporaryOfItsOwnAndSendsNoneOfOurs)
{
    write_file(device_dir / ".same.bin.part", "another upload's bytes");
    const fs::path work = root / "work";
    fs::create_directories(work);
    const file_map sent = {
        {"gateway.conf", "[corlex]\n"},
        {"same.bin", std::string(30000, 'S')},
        {"a.xml", "<a/>"},
        {".a.xml.part", "the user's, named like a temporary"},
        {".b.xml.part", "the user's too"},
        {".a.xml.saving", "the user's, named like a save's scratch file"},
        {".a.xml.0123456789ABCDEF.saving", "the user's: no token of ours has capitals"},
        {".0123456789abcdef.saving", "the user's: no name before the token"},
        {"b.xml", "<b/>"},
    };
    for (const auto& [name, bytes] : sent)
        write_file(work / name, bytes);
    // Ours, with what makes them.
    const std::map<std::string, std::string> ours = {
        {".a.xml.0123456789abcdef.part", "an upload's temporary file"},
        {".brimlet.0123456789abcdef.upload", "an upload's record"},
        {".a.xml.fedcba9876543210.saving", "a save's scratch file"},
        {".gateway.conf.fedcba9876543210.saving", "a save's scratch file"},
        {".b.xml.00112233445566ff", "a download's scratch file"},
        {".b.xml.00112233445566ff.partial", "a download's scratch file"},
        {"0001.00112233445566ff.moving", "a download's scratch file"},
    };
    std::vector<std::string> lines;
    for (const auto& [name, maker] : ours) {
        write_file(work / name, "ours");
        lines.push_back(name + " was not sent: its name is that of " + maker);
    }
    shell.config_dir = work.string();
    node->on_upload_configs();
    std::sort(lines.begin(), lines.end());
    std::sort(shell.errors.begin(), shell.errors.end());
    EXPECT_EQ(shell.errors, lines);
    ASSERT_FALSE(shell.status.empty());
    EXPECT_EQ(shell.status.back(), "Upload completed; some files were not sent, see Errors");
    file_map expected = sent;
    expected[".same.bin.part"] = "another upload's bytes";
    for (const char* kept : {"m1.xml", "m2.xml", "started", "notes.txt"})
        expected[kept] = read_file(fs::path(device_dir) / kept);
    expected["sub/"] = "";
    expect_same_files(journey::folder_files(device_dir), expected);
}

// Cancel acts within a file: the transfer ends a few pieces after the user
// pressed it, fails, and leaves both sides as they were.
TEST_F(plc_transfer_test, CancelStopsATransferWithinTheFile)
{
    plcsim::Faults slow_pieces;
    slow_pieces.group = 8;
    slow_pieces.lateMs = 5;
    const std::string large(1000000, 'L'); // some 250 pieces
    const fs::path work = root / "work";
    fs::create_directories(work);
    write_file(work / "gateway.conf", "[corlex]\nlog_level = info\n");
    write_file(work / "big.xml", std::string(1000000, 'N'));
    shell.config_dir = work.string();
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        write_file(device_dir / "big.xml", large);
        ASSERT_TRUE(restart(slow_pieces));
        fs::remove_all(local_dir());
        fs::create_directories(local_dir());
        write_file(local_dir() / "gateway.conf", "mine");
        const file_map device_before = journey::folder_files(device_dir);
        shell.errors.clear();
        shell.status.clear();
        int pressed_at = -1;
        shell.cancel_now = [&] {
            if (pressed_at < 0 && sim->services().pieces >= 10)
                pressed_at = sim->services().pieces;
            return pressed_at >= 0;
        };
        if (upload)
            node->on_upload_configs();
        else
            node->on_download_configs();
        shell.cancel_now = nullptr;
        ASSERT_GE(pressed_at, 0);
        EXPECT_LT(sim->services().pieces - pressed_at, 60);
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), upload ? "Upload completed" : "Download finished"),
                  shell.status.end());
        ASSERT_FALSE(shell.errors.empty());
        EXPECT_EQ(names(journey::folder_files(local_dir())), std::vector<std::string>{"gateway.conf"});
        EXPECT_EQ(read_file(local_dir() / "gateway.conf"), "mine");
        EXPECT_EQ(names(journey::folder_files(device_dir)), names(device_before));
        EXPECT_TRUE(journey::folder_files(device_dir) == device_before);
    }
}

// Cancel ends a connect to a controller that does not answer well before
// the connect's own time-outs (an open asked three times 3 s apart, a login
// waited for 20 s); the connect fails as any failed connect does, and the
// next one reaches a controller that answers.
TEST_F(plc_transfer_test, CancelEndsAConnectToASilentController)
{
    const plcsim::Simulator::Options options = sim->options();
    struct silence {
        const char* name;
        bool running; // else nothing answers the open
    } cases[] = {{"no controller", false}, {"no service answered", true}};
    for (const silence& c : cases) {
        SCOPED_TRACE(c.name);
        sim.reset();
        if (c.running) {
            sim = std::make_unique<plcsim::Simulator>(options);
            ASSERT_TRUE(sim->start());
            plcsim::Faults unanswered;
            unanswered.noReply = true;
            sim->set_faults(unanswered);
        }
        fs::remove_all(local_dir());
        shell.errors.clear();
        shell.status.clear();
        int steps = 0;
        shell.cancel_now = [&] { return ++steps > 1; }; // pressed once the connect is under way
        const auto start = std::chrono::steady_clock::now();
        node->on_download_configs();
        const auto took = std::chrono::steady_clock::now() - start;
        shell.cancel_now = nullptr;
        EXPECT_LT(took, std::chrono::seconds(5));
        // The line says what happened: the user cancelled.
        EXPECT_EQ(shell.errors, std::vector<std::string>{"PLCHander: connecting to controller 0001 was cancelled"});
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "connected"), shell.status.end());
        EXPECT_FALSE(fs::exists(local_dir()));

        sim.reset();
        sim = std::make_unique<plcsim::Simulator>(options);
        ASSERT_TRUE(sim->start());
        shell.errors.clear();
        shell.status.clear();
        node->on_download_configs();
        EXPECT_TRUE(shell.errors.empty()) << shell.errors.front();
        EXPECT_NE(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
        expect_same_files(journey::folder_files(local_dir()), device_configs);
    }
}
