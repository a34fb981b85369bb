// The edges of a configuration download on the real handler and the
// controller simulator (ports 1740-1743: a network namespace of its own): a
// device without gateway.conf, a linked local folder, a download that ended
// while its files moved in, a second download into the same folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "Simulator.h"
#include "connection/connection_files.h"
#include "connection/download_staging.h"
#include "connection/plc_handler_route.h"
#include "connection_fixture.h"
#include "journey_configuration.h"
#include "download_step_child.h"
#include "runtime_folder.h"

namespace fs = std::filesystem;

namespace {

using journey::file_map;

void fill(const fs::path& folder, const file_map& files)
{
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files)
        write_file(folder / name, bytes);
}

bool has_line(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

bool has_text(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

const file_map device_configs = {
    {"gateway.conf", "[corlex]\nlog_level = debug\n"},
    {"m1.xml", "<module name=\"m1\"/>\r\n"},
    {"m2.xml", "<module name=\"m2\"/>\r\n" + std::string(9000, 'x')},
};
// The user's folder: one file the device replaces, one it adds, one it leaves.
const file_map user_files = {
    {"gateway.conf", "[corlex]\nlog_level = info\n# mine\n"},
    {"m1.xml", "<module name=\"mine\"/>\r\n"},
    {"only_mine.xml", "<kept/>"},
};

plcsim::Faults pieces_refused()
{
    plcsim::Faults faults;
    faults.group = 8;
    faults.service = 7; // the pieces of a file to the PC
    faults.result = 1;
    return faults;
}

} // namespace

class download_edges_test : public connection_fixture {
protected:
    download_edges_test() : folder(root / "run"), device_dir(root / "plc" / "fenlow" / "configs")
    {
        fill(device_dir, device_configs);
        node.reset();
        node = std::make_unique<root_connection_c>(plc_handler_routes());
        plcsim::Simulator::Options o;
        o.root = root / "plc";
        o.port = 1741;
        o.user = "admin";
        o.password = "secret";
        o.nodeName = u"sim";
        o.maxMessage = 4096;
        sim = std::make_unique<plcsim::Simulator>(o);
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim->start()) << "the simulator cannot bind 127.0.0.1:1741";
        credentials();
        node->fill_properties();
    }
    ~download_edges_test() override
    {
        node.reset();
        sim.reset();
    }
    void download()
    {
        shell.errors.clear();
        shell.status.clear();
        shell.opened_paths.clear();
        node->on_download_configs();
    }
    bool finished() const
    {
        return std::find(shell.status.begin(), shell.status.end(), "Download finished") != shell.status.end();
    }

    runtime_folder folder;
    fs::path device_dir;
    std::unique_ptr<plcsim::Simulator> sim;
};

// The device's missing gateway.conf replaces nothing: the local one stays byte
// for byte, a default appears only where there was none, and Errors says so.
TEST_F(download_edges_test, ADeviceWithoutGatewayConfKeepsTheLocalOne)
{
    fs::remove(device_dir / "gateway.conf");
    struct kase {
        const char* what;
        file_map local;
        std::string conf; // the local gateway.conf afterwards
        const char* line;
    };
    const kase cases[] = {
        {"a local gateway.conf", user_files, user_files.at("gateway.conf"),
         "The device holds no gateway.conf; the local gateway.conf was kept"},
        {"an empty local gateway.conf", {{"gateway.conf", ""}}, "",
         "The device holds no gateway.conf; the local gateway.conf was kept"},
        {"none", {}, default_local_gateway_conf,
         "The device holds no gateway.conf; a default gateway.conf was written"},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(local_dir());
        fill(local_dir(), c.local);
        download();
        EXPECT_TRUE(finished());
        EXPECT_EQ(read_file(local_dir() / "gateway.conf"), c.conf);
        EXPECT_EQ(read_file(local_dir() / "m2.xml"), device_configs.at("m2.xml"));
        EXPECT_TRUE(has_line(shell.errors, c.line));
        EXPECT_EQ(shell.opened_paths, std::vector<std::string>{(local_dir() / "gateway.conf").string()});
    }
}

// A linked local folder is followed and never removed, on this file system and
// on another (/dev/shm), whether the download succeeds or fails.
TEST_F(download_edges_test, ALinkedLocalFolderIsFollowedAndKept)
{
    const fs::path shm = fs::path("/dev/shm") / ("brimlet-link-" + std::to_string(::getpid()));
    struct kase {
        const char* what;
        fs::path real;
        bool fail;
    };
    const kase cases[] = {
        {"same file system, download fails", root / "elsewhere", true},
        {"same file system", root / "elsewhere", false},
        {"another file system, download fails", shm, true},
        {"another file system", shm, false},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(c.real);
        fs::remove(local_dir());
        fill(c.real, user_files);
        fs::create_directories(data_dir());
        fs::create_directory_symlink(c.real, local_dir());
        sim->set_faults(c.fail ? pieces_refused() : plcsim::Faults{});
        download();
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(local_dir())));
        EXPECT_EQ(fs::read_symlink(local_dir()), c.real);
        if (c.fail) {
            EXPECT_FALSE(finished());
            EXPECT_EQ(journey::folder_files(c.real), user_files);
            EXPECT_TRUE(has_line(shell.errors, "Download failed, the local folder " + local_dir().string() +
                                                   " (a link to " + c.real.string() + ") was left as it was"))
                << (shell.errors.empty() ? "" : shell.errors.back());
        } else {
            EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
            file_map expected = device_configs;
            expected["only_mine.xml"] = user_files.at("only_mine.xml");
            EXPECT_EQ(journey::folder_files(c.real), expected);
        }
        // Nothing staged is left beside the link or its folder.
        for (const auto& entry : fs::directory_iterator(data_dir()))
            EXPECT_EQ(entry.path(), local_dir());
        for (const auto& entry : fs::directory_iterator(c.real.parent_path()))
            EXPECT_EQ(entry.path().string().rfind(c.real.string() + ".", 0), std::string::npos) << entry.path();
    }
    fs::remove_all(shm);
}

// A second download into the folder while one runs is refused and changes nothing.
TEST_F(download_edges_test, ASecondDownloadIntoTheSameFolderIsRefused)
{
    fill(local_dir(), user_files);
    {
        download_lock other(local_dir().string());
        ASSERT_TRUE(other.held());
        download();
        EXPECT_FALSE(finished());
        EXPECT_TRUE(has_line(shell.errors, "Download failed, another download into " + local_dir().string()));
        EXPECT_EQ(journey::folder_files(local_dir()), user_files);
    }
    download();
    EXPECT_TRUE(finished());
}

// A download whose process ends at any step of moving the files in: the next
// download (here in another process than the one that ended) puts the user's
// files back or keeps a finished move, says which, and never drops the backup
// without a line naming it.
TEST_F(download_edges_test, AMoveEndedAtAnyStepIsSettledByTheNextDownload)
{
    const fs::path target = local_dir(), fresh = target.string() + ".download";
    bool ended_early = true;
    for (int step = 1; ended_early; ++step) {
        SCOPED_TRACE("ended at step " + std::to_string(step));
        fs::remove_all(target);
        fs::remove_all(fresh);
        fill(target, user_files);
        fill(fresh, device_configs);
        ended_early = ended_at(step, [&] { move_in_files(fresh.string(), target.string()); });
        // The device refuses the files now: what the folder holds is what the settling left.
        sim->set_faults(pieces_refused());
        download();
        EXPECT_FALSE(finished());
        const bool undone = has_text(shell.errors, "ended while its files moved in; it was undone");
        const bool kept = has_text(shell.errors, "held the local files an earlier download replaced; they are kept in");
        file_map moved = device_configs;
        moved["only_mine.xml"] = user_files.at("only_mine.xml");
        const file_map now = journey::folder_files(target);
        EXPECT_TRUE(now == user_files || now == moved) << "a mix is left";
        if (now == moved) {
            // The backup, if the ended move left one, is named and kept.
            EXPECT_FALSE(undone);
            if (kept) {
                const fs::path backup = target.string() + ".previous-1";
                EXPECT_EQ(read_file(backup / "gateway.conf"), user_files.at("gateway.conf"));
                fs::remove_all(backup);
            }
        } else if (ended_early) {
            // Undone with a line once anything had changed.
            EXPECT_FALSE(kept);
        }
        EXPECT_FALSE(fs::exists(target.string() + ".previous"));
        EXPECT_FALSE(fs::exists(target.string() + ".moving"));
        EXPECT_FALSE(fs::exists(fresh));
        sim->set_faults({});
        download();
        EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
        EXPECT_TRUE(journey::folder_files(target) == moved);
        ASSERT_LT(step, 40) << "the move never finished";
    }
}

// The worst step, from the user's side: a mix of device and local files is
// never left without a word, and the user's replaced files come back.
TEST_F(download_edges_test, AMoveEndedMidWayIsUndoneWithALine)
{
    const fs::path target = local_dir(), fresh = target.string() + ".download";
    fill(target, user_files);
    fill(fresh, device_configs);
    // Journal written, backup folder made, first file replaced: end at the next step.
    ASSERT_TRUE(ended_at(6, [&] { move_in_files(fresh.string(), target.string()); }));
    ASSERT_NE(journey::folder_files(target), user_files) << "the child ended before anything moved";
    ASSERT_TRUE(fs::exists(target.string() + ".previous"));
    sim->set_faults(pieces_refused());
    download();
    EXPECT_TRUE(journey::folder_files(target) == user_files);
    EXPECT_TRUE(has_line(shell.errors, "An earlier download into " + target.string() +
                                           " ended while its files moved in; it was undone: put back"))
        << (shell.errors.empty() ? "" : shell.errors.front());
    EXPECT_FALSE(fs::exists(target.string() + ".previous"));
}

// A backup without its record (a move that finished, or an older program's) is
// kept under a name of its own, with a line naming both.
TEST_F(download_edges_test, ABackupWithoutRecordIsKeptAndNamed)
{
    fill(local_dir(), user_files);
    const fs::path previous = local_dir().string() + ".previous";
    fill(previous, {{"gateway.conf", "older"}});
    download();
    EXPECT_TRUE(finished());
    EXPECT_TRUE(has_line(shell.errors, previous.string() + " held the local files an earlier download replaced; they "
                                                           "are kept in " + previous.string() + "-1"));
    EXPECT_EQ(read_file(previous.string() + "-1/gateway.conf"), "older");
}

// A data folder 3,000 characters long and a device name of 250: every file
// comes down under its whole name or is skipped with a line naming it; no file
// anywhere lies under a cut name.
TEST_F(download_edges_test, LongPathsComeDownWholeOrNotAtAll)
{
    std::string data = (root / "long").string();
    while (data.size() + 2 <= 3000)
        data += "/" + std::string(std::min<std::size_t>(200, 3000 - data.size() - 1), 'd');
    fs::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string long_name = std::string(246, 'n') + ".xml";
    write_file(device_dir / long_name, "<long/>");
    download();
    EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
    const fs::path local = fs::path(data) / "brimlet" / "0001";
    EXPECT_TRUE(journey::folder_files(local) == device_configs);
    EXPECT_TRUE(has_text(shell.errors, long_name)) << "the skipped file is not named";
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : device_configs)
        expected.push_back((local / name).string());
    for (const auto& entry : fs::directory_iterator(device_dir))
        expected.push_back(entry.path().string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The runtime's folder and the program's own state (the uploads' temporaries record) hold no device file.
        if (!it->is_regular_file() || it->path().string().rfind((root / "run").string(), 0) == 0 ||
            it->path().string().rfind((root / "state").string(), 0) == 0)
            continue;
        EXPECT_NE(std::find(expected.begin(), expected.end(), it->path().string()), expected.end())
            << "a file under a name it was not given: " << it->path().filename().string().substr(0, 40);
    }
}


// The settling itself can end at any of its steps: the next one still puts the
// user's files back, whole.
TEST_F(download_edges_test, ASettlingEndedAtAnyStepIsFinishedByTheNext)
{
    const fs::path target = local_dir(), fresh = target.string() + ".download";
    const std::string folder = target.string();
    bool ended = true;
    for (int step = 1; ended; ++step) {
        SCOPED_TRACE("settling ended at step " + std::to_string(step));
        fs::remove_all(target);
        fs::remove_all(fresh);
        fill(target, user_files);
        fill(fresh, device_configs);
        ASSERT_TRUE(ended_at(7, [&] { move_in_files(fresh.string(), folder); }));
        ended = ended_at(step, [&] { settle_ended_download(folder); });
        EXPECT_TRUE(settle_ended_download(folder));
        EXPECT_TRUE(journey::folder_files(target) == user_files);
        EXPECT_FALSE(fs::exists(folder + ".previous"));
        EXPECT_FALSE(fs::exists(folder + ".moving"));
        ASSERT_LT(step, 20) << "the settling never finished";
    }
}
