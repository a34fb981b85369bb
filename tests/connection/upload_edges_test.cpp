// An upload's edges on the PLC route, through the node on the real handler and
// the controller simulator (ports 1740-1743: a network namespace of its own):
// the user's files under every scratch name, the process ending before each
// change the upload makes, an upload running elsewhere, the longest names.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "Simulator.h"
#include "connection/plc_handler_route.h"
#include "connection/upload_journal.h"
#include "connection_fixture.h"
#include "journey_configuration.h"
#include "runtime_folder.h"
#include "support/source_tree.h"
#include "step_child.h"

namespace fs = std::filesystem;
using journey::file_map;

namespace {

// The user's own files, each under a name shape the uploads' scratch names take.
const file_map users_scratch_like = {
    {".gateway.conf.old", "the user's, beside gateway.conf"},
    {".readme.old", "the user's, with no readme"},
    {".gateway.conf.part", "the user's part"},
    {".gateway.conf.0123456789abcdef.part", "a foreign upload's, with no record"},
    {".gateway.conf.0123456789abcdef.old", "the same token, stepped aside"},
    {".brimlet.0123456789abcdef.upload", "brimlet upload 1\nnot a record of ours\n"},
    {".brimlet.fedcba9876543210.done", ""},
};

bool mentions_any(const std::vector<std::string>& lines, const file_map& names)
{
    for (const std::string& line : lines)
        for (const auto& [name, bytes] : names)
            if (line.find(name) != std::string::npos)
                return true;
    return false;
}

} // namespace

class upload_edges_test : public connection_fixture {
protected:
    upload_edges_test() : folder(root / "run"), device_dir(root / "plc" / "fenlow" / "configs"), work(root / "work")
    {
        fs::create_directories(device_dir);
        fs::create_directories(work);
        options.root = root / "plc";
        options.port = 1741;
        options.user = "admin";
        options.password = "secret";
        options.nodeName = u"sim";
        node.reset();
    }
    ~upload_edges_test() override
    {
        node.reset();
        sim.reset();
    }
    // A controller and a fresh node to reach it, as a program just started.
    void start()
    {
        node.reset();
        sim.reset();
        sim = std::make_unique<plcsim::Simulator>(options);
        ASSERT_TRUE(sim->start()) << "the simulator cannot bind 127.0.0.1:1741";
        node = std::make_unique<root_connection_c>(plc_handler_routes());
        credentials();
        node->fill_properties();
        shell.config_dir = work.string();
    }
    void stop()
    {
        node.reset();
        sim.reset();
    }
    void put(const fs::path& dir, const file_map& files)
    {
        for (const auto& [name, bytes] : files)
            write_file(dir / name, bytes);
    }

    runtime_folder folder;
    fs::path device_dir, work;
    plcsim::Simulator::Options options;
    std::unique_ptr<plcsim::Simulator> sim;
};

// A user's files named like every scratch name of ours stay byte for byte
// across a connect, an upload and a download; no line names them, and the
// upload of the files they sit beside goes through.
TEST_F(upload_edges_test, TheUsersFilesUnderOurScratchNamesStayAsTheyAre)
{
    put(device_dir, users_scratch_like);
    write_file(device_dir / "gateway.conf", "[corlex]\n");
    const file_map sent = {{"gateway.conf", "[corlex]\nlog_level = debug\n"}, {"m1.xml", "<m1/>"}};
    put(work, sent);
    start();
    node->refresh_gateway_state();
    node->on_upload_configs();
    EXPECT_EQ(shell.status.back(), "Upload completed");
    node->on_download_configs();
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    EXPECT_FALSE(mentions_any(shell.output, users_scratch_like));
    file_map expected = users_scratch_like;
    for (const auto& [name, bytes] : sent)
        expected[name] = bytes;
    EXPECT_EQ(journey::folder_files(device_dir), expected);
    EXPECT_EQ(read_file(local_dir() / "gateway.conf"), sent.at("gateway.conf"));
}

// The program ends before each change the upload of the example makes to the
// controller; another program (its own state folder) connects: the device
// holds the previous configuration or the new one as a whole, and one line
// names each file that had changed.
TEST_F(upload_edges_test, AnUploadEndedAtAnyStepIsFinishedOrUndoneByTheNextConnect)
{
    const fs::path example = fs::path(source_tree()) / "examples" / "full";
    file_map fresh;
    for (const auto& entry : fs::directory_iterator(example))
        fresh[entry.path().filename().string()] = read_file(entry.path());
    put(work, fresh);
    // The device's previous configuration: older files, one file it lacks, one of its own.
    file_map previous;
    for (const auto& [name, bytes] : fresh)
        if (name != "formulas.txt")
            previous[name] = "previous " + name;
    previous["retired.xml"] = "<retired/>";
    file_map after = fresh;
    after["retired.xml"] = "<retired/>";

    // The changes: the record, then per file a send (after the first, the
    // record's time stamp first), the record again, the renames (a step aside
    // for each previous file, a move in for each file), the commit, the clean-up.
    // Each run starts two programs: the record, the sending's first file, and
    // every change from the record's last writing to the commit's clean-up.
    const int files = int(fresh.size()), previous_files = files - 1;
    const int placing = 2 * files + 1, commit = placing + previous_files + files + 1;
    std::vector<int> steps = {1, 2};
    for (int step = placing; step <= commit + 1; ++step)
        steps.push_back(step);
    for (const int step : steps) {
        SCOPED_TRACE("ended before change " + std::to_string(step));
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        put(device_dir, previous);
        stop();
        const bool ended = upload_ended_at(step, [&] {
            start();
            node->on_upload_configs();
            stop();
        });
        const file_map left = journey::folder_files(device_dir);
        bool committed = false;
        for (const auto& [name, bytes] : left)
            committed = committed || name.ends_with(".done");
        // The files whose name shows other bytes than before, or none.
        std::set<std::string> changed;
        for (const auto& [name, bytes] : after) {
            const bool was = previous.count(name) != 0, is = left.count(name) != 0;
            if (was != is || (was && left.at(name) != previous.at(name)))
                changed.insert(name);
        }

        setenv("XDG_STATE_HOME", (root / ("other-pc-" + std::to_string(step))).c_str(), 1);
        start();
        shell.output.clear();
        shell.errors.clear();
        node->refresh_gateway_state();
        stop();
        EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
        const file_map now = journey::folder_files(device_dir);
        EXPECT_TRUE(now == previous || now == after) << "a mix of " << now.size() << " files";
        std::vector<std::string> lines;
        for (const std::string& line : shell.output)
            if (line.rfind("An interrupted upload", 0) == 0)
                lines.push_back(line);
        if (now == after && committed) {
            ASSERT_EQ(lines.size(), 1u);
            for (const auto& [name, bytes] : fresh)
                EXPECT_NE(lines[0].find(name), std::string::npos) << name << " in " << lines[0];
        } else if (now == previous && !changed.empty()) {
            ASSERT_EQ(lines.size(), 1u);
            for (const std::string& name : changed)
                EXPECT_NE(lines[0].find(name), std::string::npos) << name << " in " << lines[0];
        }
        EXPECT_TRUE(ended);
        if (step == placing + 1) { // the first rename: nothing is in place yet
            EXPECT_EQ(now, previous);
        }
        if (step == commit + 1) { // the commit was made
            EXPECT_EQ(now, after);
        }
    }
}

// A record another PC's running upload keeps fresh is left alone; one whose
// time stamp is past the age is undone.
TEST_F(upload_edges_test, AnUploadRunningElsewhereIsLeftAlone)
{
    const std::string token = "00112233445566aa";
    upload_record record;
    record.token = token;
    record.owner = "another-pc 4242 1";
    record.placing = true;
    record.files = {{"gateway.conf", upload_scratch_name("gateway.conf", token, 0, ".part"),
                     upload_scratch_name("gateway.conf", token, 0, ".old"), {}}};
    struct row {
        const char* what;
        std::int64_t age;
        bool undone;
    };
    const row rows[] = {{"a fresh time stamp", 5, false}, {"an old time stamp", upload_record_age + 60, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        record.stamp = std::int64_t(std::time(nullptr)) - r.age;
        const file_map mid = {{upload_record_name(token, false), print_upload_record(record)},
                              {record.files[0].aside, "previous conf"},
                              {"gateway.conf", "new conf"},
                              {"m1.xml", "<m1/>"}};
        put(device_dir, mid);
        start();
        node->refresh_gateway_state();
        stop();
        const file_map undone = {{"gateway.conf", "previous conf"}, {"m1.xml", "<m1/>"}};
        EXPECT_EQ(journey::folder_files(device_dir), r.undone ? undone : mid);
    }
}

// The longest names the local file system holds go up whole: the scratch names
// are shortened to fit, and the rest of the device stays.
TEST_F(upload_edges_test, TheLongestNamesUploadWhole)
{
    const file_map sent = {{"gateway.conf", "[corlex]\n"},
                           {std::string(250, 'n') + ".xml", "<two hundred fifty-four/>"},
                           {std::string(251, 'm') + ".xml", "<the longest/>"}};
    put(work, sent);
    write_file(device_dir / (std::string(251, 'm') + ".xml"), "<previous/>");
    start();
    node->on_upload_configs();
    EXPECT_EQ(shell.status.back(), "Upload completed") << (shell.errors.empty() ? "" : shell.errors[0]);
    EXPECT_EQ(journey::folder_files(device_dir), sent);
    // And they come back whole: the fetch's own scratch names fit too.
    node->on_download_configs();
    EXPECT_EQ(shell.status.back(), "Download finished") << (shell.errors.empty() ? "" : shell.errors[0]);
    EXPECT_EQ(journey::folder_files(local_dir()), sent);
}
