// The edges of a configuration download on the real handler and the
// controller simulator (ports 1740-1743: a network namespace of its own): a
// device without gateway.conf, a linked local folder, a download that ended
// while its files moved in, a second download into the same folder, the
// user's own files under the staging's names, the longest folder names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "Simulator.h"
#include "connection/connection_files.h"
#include "connection/download_staging.h"
#include "connection/plc_handler_route.h"
#include "connection/upload_journal.h"
#include "connection_fixture.h"
#include "journey_configuration.h"
#include "step_child.h"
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

// Every name beside a folder that a download's staging used or uses, and
// look-alikes of its tokened names with no record of ours.
const char* const scratch_like_suffixes[] = {
    ".download", ".download.markers", ".previous", ".previous-1", ".moving", ".moving.partial",
    ".0123456789abcdef.download", ".0123456789abcdef.download.markers", ".0123456789abcdef.previous",
    ".0123456789abcdef.moving", ".0123456789abcdef.moving.partial",
};

enum class user_kind { file, empty_file, folder, empty_folder };

void make_users(const fs::path& path, user_kind kind)
{
    switch (kind) {
    case user_kind::file: write_file(path, "the user's own " + path.filename().string() + "\n"); break;
    case user_kind::empty_file: write_file(path, ""); break;
    case user_kind::folder:
        fs::create_directory(path);
        write_file(path / "gateway.conf", "[corlex]\n# the user's\n");
        fs::create_directory(path / "inner");
        write_file(path / "inner" / "notes.txt", "mine");
        break;
    case user_kind::empty_folder: fs::create_directory(path); break;
    }
}

// Everything beside target (not in it): each path with its kind and bytes.
std::map<std::string, std::string> beside(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    const std::string own = target.filename().string();
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string key = fs::relative(it->path(), folder).string();
        if (key == own || key.rfind(own + "/", 0) == 0)
            continue;
        if (it->is_symlink())
            found[key] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            found[key] = "folder";
        else
            found[key] = "file " + read_file(it->path());
    }
    return found;
}

// A whole download's staging and move of device_configs into target, in this
// process: what a child runs to end at one of its steps.
void stage_and_move(const fs::path& target)
{
    download_staging staging(target.string());
    if (!staging.begin())
        return;
    fill(staging.folder(), device_configs);
    staging.move_in();
}

// The folder a line says a finished move's replaced files are kept in; empty if none.
std::string kept_backup(const std::vector<std::string>& lines)
{
    const std::string mark = "the local files it replaced are kept in ";
    for (const std::string& line : lines)
        if (line.find("had moved its files in") != std::string::npos && line.find(mark) != std::string::npos)
            return line.substr(line.find(mark) + mark.size());
    return {};
}

const std::map<std::string, std::string> nothing_beside;

} // namespace

namespace {
// A folder of 3,820 characters: the configuration's short names fit a path
// below it, staged and moved in, and a name of 250 does not.
std::string deep_folder(const fs::path& top)
{
    std::string data = top.string();
    while (data.size() + 2 <= 3820)
        data += "/" + std::string(std::min<std::size_t>(200, 3820 - data.size() - 1), 'd');
    fs::create_directories(data);
    return data;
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

// A download whose process ends at any step of its staging or of moving the
// files in: the next download (here in another process than the one that
// ended) puts the user's files back or keeps a finished move, says which,
// leaves nothing of the ended download beside the folder, and never drops the
// backup without a line naming it.
TEST_F(download_edges_test, AMoveEndedAtAnyStepIsSettledByTheNextDownload)
{
    const fs::path target = local_dir();
    file_map moved = device_configs;
    moved["only_mine.xml"] = user_files.at("only_mine.xml");
    bool ended_early = true;
    for (int step = 1; ended_early; ++step) {
        SCOPED_TRACE("ended at step " + std::to_string(step));
        fs::remove_all(data_dir());
        fill(target, user_files);
        ended_early = ended_at(step, [&] { stage_and_move(target); });
        const file_map at_end = journey::folder_files(target);
        // The device refuses the files now: what the folder holds is what the settling left.
        sim->set_faults(pieces_refused());
        download();
        EXPECT_FALSE(finished());
        const bool undone = has_text(shell.errors, "ended while its files moved in; it was undone");
        const std::string kept = kept_backup(shell.errors);
        const file_map now = journey::folder_files(target);
        EXPECT_TRUE(now == user_files || now == moved) << "a mix is left";
        if (at_end != user_files && at_end != moved) {
            EXPECT_TRUE(undone) << "a mix was undone without a line";
        }
        if (now == moved) {
            // The backup, if the ended move left one, is named and kept.
            EXPECT_FALSE(undone);
            if (!kept.empty()) {
                EXPECT_EQ(read_file(fs::path(kept) / "gateway.conf"), user_files.at("gateway.conf"));
                fs::remove_all(kept);
            }
        } else {
            EXPECT_TRUE(kept.empty());
        }
        EXPECT_EQ(beside(target), nothing_beside);
        sim->set_faults({});
        download();
        EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
        EXPECT_TRUE(journey::folder_files(target) == moved);
        EXPECT_EQ(beside(target), nothing_beside);
        ASSERT_LT(step, 60) << "the move never finished";
    }
}

// The worst step, from the user's side: a mix of device and local files is
// never left without a word, and the user's replaced files come back.
TEST_F(download_edges_test, AMoveEndedMidWayIsUndoneWithALine)
{
    const fs::path target = local_dir();
    fill(target, user_files);
    // Record written, backup folder made, first file moved in: end at the next step.
    ASSERT_TRUE(ended_at(9, [&] { stage_and_move(target); }));
    ASSERT_NE(journey::folder_files(target), user_files) << "the child ended before anything moved";
    ASSERT_NE(beside(target), nothing_beside);
    sim->set_faults(pieces_refused());
    download();
    EXPECT_TRUE(journey::folder_files(target) == user_files);
    EXPECT_TRUE(has_line(shell.errors, "An earlier download into " + target.string() +
                                           " ended while its files moved in; it was undone: put back"))
        << (shell.errors.empty() ? "" : shell.errors.front());
    EXPECT_EQ(beside(target), nothing_beside);
}

// A record the older program wrote under its fixed name is undone as that
// program would have, when it reads whole in that program's format; anything
// else under that name is the user's and stays.
TEST_F(download_edges_test, AnOlderProgramsRecordIsHonouredOnlyWhenItReadsWhole)
{
    const fs::path target = local_dir();
    const std::string journal = target.string() + ".moving", backup = target.string() + ".previous",
                      staging = target.string() + ".download";
    struct kase {
        const char* what;
        std::string record;
        bool ours;
    };
    const kase cases[] = {
        {"whole", "brimlet download move 1\nR gateway.conf\nR m1.xml\nN m2.xml\n", true},
        {"a line of another kind", "brimlet download move 1\nR gateway.conf\nX m1.xml\n", false},
        {"another first line", "brimlet download move 2\nR gateway.conf\n", false},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_dir());
        fill(target, user_files);
        // gateway.conf moved in, m1.xml only linked aside, m2.xml still staged.
        fill(backup, {});
        fs::create_hard_link(target / "gateway.conf", fs::path(backup) / "gateway.conf");
        fs::create_hard_link(target / "m1.xml", fs::path(backup) / "m1.xml");
        fill(staging, {{"m2.xml", device_configs.at("m2.xml")}});
        write_file(fs::path(staging) / "gateway.conf", device_configs.at("gateway.conf"));
        fs::rename(fs::path(staging) / "gateway.conf", target / "gateway.conf");
        write_file(journal, c.record);
        const auto before = beside(target);
        const file_map mixed = journey::folder_files(target);
        shell.errors.clear();
        settle_ended_download_before_open(target.string());
        if (c.ours) {
            EXPECT_TRUE(journey::folder_files(target) == user_files);
            EXPECT_TRUE(has_line(shell.errors, "An earlier download into " + target.string() +
                                                   " ended while its files moved in; it was undone: put back "
                                                   "gateway.conf; removed the device's none"))
                << (shell.errors.empty() ? "" : shell.errors.front());
            EXPECT_FALSE(fs::exists(journal));
            EXPECT_FALSE(fs::exists(backup));
            // Its staging folder has no token of ours: it stays.
            EXPECT_EQ(read_file(fs::path(staging) / "m2.xml"), device_configs.at("m2.xml"));
        } else {
            EXPECT_EQ(shell.errors, std::vector<std::string>{});
            EXPECT_TRUE(journey::folder_files(target) == mixed);
            EXPECT_EQ(beside(target), before);
        }
    }
}

// A device file with a config extension whose name no local file can take:
// the configuration comes in, the file is named, and the download is not
// "finished" but incomplete.
TEST_F(download_edges_test, ANameTooLongForALocalFileLeavesTheDownloadIncomplete)
{
    // A name the file system holds, in a data folder so deep that a path with it would not fit.
    const std::string data = deep_folder(root / "long");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path local_dir = fs::path(data) / "brimlet" / "0001";
    fill(local_dir, user_files);
    const std::string long_name = std::string(251, 'n') + ".xml";
    write_file(device_dir / long_name, "<long/>");
    download();
    EXPECT_FALSE(finished());
    ASSERT_FALSE(shell.status.empty());
    EXPECT_EQ(shell.status.back(), "Download incomplete");
    EXPECT_TRUE(has_line(shell.errors, long_name + " is not part of the configuration and its name is too long"));
    // The folder's 3,820 characters need not fit one line.
    EXPECT_TRUE(has_text(shell.errors, "Download incomplete, not fetched: " + long_name + "; the local folder " +
                                           local_dir.string().substr(0, 200)));
    file_map moved = device_configs;
    moved["only_mine.xml"] = user_files.at("only_mine.xml");
    EXPECT_TRUE(journey::folder_files(local_dir) == moved);
    EXPECT_EQ(shell.opened_paths, std::vector<std::string>{(local_dir / "gateway.conf").string()});
    EXPECT_EQ(beside(local_dir), nothing_beside);
}

// A data folder so deep that a device name of 250 does not fit a path below
// it: every file comes down under its whole name or is skipped with a line
// naming it (and then the download is not "finished"); no file anywhere lies
// under a cut name.
TEST_F(download_edges_test, LongPathsComeDownWholeOrNotAtAll)
{
    const std::string data = deep_folder(root / "long");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string long_name = std::string(246, 'n') + ".xml";
    write_file(device_dir / long_name, "<long/>");
    download();
    EXPECT_FALSE(finished());
    EXPECT_EQ(shell.status.back(), "Download incomplete");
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
// user's files back, whole, and leaves nothing beside the folder.
TEST_F(download_edges_test, ASettlingEndedAtAnyStepIsFinishedByTheNext)
{
    const fs::path target = local_dir();
    const std::string folder = target.string();
    bool ended = true;
    for (int step = 1; ended; ++step) {
        SCOPED_TRACE("settling ended at step " + std::to_string(step));
        fs::remove_all(data_dir());
        fill(target, user_files);
        ASSERT_TRUE(ended_at(9, [&] { stage_and_move(target); }));
        ended = ended_at(step, [&] { settle_ended_download(folder); });
        EXPECT_TRUE(settle_ended_download(folder));
        EXPECT_TRUE(journey::folder_files(target) == user_files);
        EXPECT_EQ(beside(target), nothing_beside);
        ASSERT_LT(step, 20) << "the settling never finished";
    }
}

// The longest folder names (255 bytes, one of them in two-byte characters, two
// of them alike but for the last byte): the scratch names fit, a download
// comes in whole, and an ended one is settled by its own folder only.
TEST_F(download_edges_test, TheLongestFolderNamesDownloadAndSettle)
{
    std::string accented;
    while (accented.size() + 2 <= 254)
        accented += "\xc3\xa9";
    accented += std::string(255 - accented.size(), 'x');
    const std::string names[] = {std::string(255, 'L'), accented};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 2));
        const fs::path elsewhere = root / "elsewhere", real = elsewhere / name;
        const fs::path twin = elsewhere / (name.substr(0, 254) + "M");
        fs::remove_all(data_dir());
        fs::remove_all(elsewhere);
        fill(real, user_files);
        fill(twin, user_files);
        fs::create_directories(data_dir());
        fs::create_directory_symlink(real, local_dir());
        download();
        EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
        file_map moved = device_configs;
        moved["only_mine.xml"] = user_files.at("only_mine.xml");
        EXPECT_TRUE(journey::folder_files(real) == moved);
        const auto names_beside = [&] {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(elsewhere))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            return left;
        };
        const std::vector<std::string> the_two = {std::min(name, twin.filename().string()),
                                                  std::max(name, twin.filename().string())};
        EXPECT_EQ(names_beside(), the_two);

        fs::remove_all(real);
        fill(real, user_files);
        ASSERT_TRUE(ended_at(9, [&] { stage_and_move(real); }));
        ASSERT_NE(journey::folder_files(real), user_files);
        for (const auto& entry : fs::directory_iterator(elsewhere))
            EXPECT_LE(entry.path().filename().string().size(), 255u);
        // The twin's shortened scratch names are the same: its settling leaves the other's alone.
        shell.errors.clear();
        settle_ended_download_before_open(twin.string());
        EXPECT_EQ(shell.errors, std::vector<std::string>{});
        EXPECT_NE(journey::folder_files(real), user_files);
        settle_ended_download_before_open(local_dir().string());
        EXPECT_TRUE(journey::folder_files(real) == user_files);
        EXPECT_TRUE(has_text(shell.errors, "ended while its files moved in; it was undone"));
        EXPECT_TRUE(journey::folder_files(twin) == user_files);
        EXPECT_EQ(names_beside(), the_two);
    }
}

// A user's file or folder (empty or not) under every name the staging used or
// uses stays byte for byte across a download into a plain and into a linked
// folder and across opening it; no line names it, and the download finishes.
TEST_F(download_edges_test, TheUsersFilesUnderScratchNamesAreNeverTouched)
{
    const user_kind kinds[] = {user_kind::file, user_kind::empty_file, user_kind::folder, user_kind::empty_folder};
    for (const bool linked : {false, true}) {
        const fs::path real = linked ? root / "elsewhere" / "linked" : local_dir();
        for (const user_kind kind : kinds) {
            SCOPED_TRACE(std::string(linked ? "linked" : "plain") + " folder, kind " + std::to_string(int(kind)));
            fs::remove_all(data_dir());
            fs::remove_all(real.parent_path());
            fill(real, user_files);
            if (linked) {
                fs::create_directories(data_dir());
                fs::create_directory_symlink(real, local_dir());
            }
            for (const char* suffix : scratch_like_suffixes)
                make_users(real.string() + suffix, kind);
            const auto before = beside(real);
            download();
            EXPECT_TRUE(finished());
            EXPECT_EQ(shell.errors, std::vector<std::string>{});
            file_map moved = device_configs;
            moved["only_mine.xml"] = user_files.at("only_mine.xml");
            EXPECT_TRUE(journey::folder_files(real) == moved);
            EXPECT_EQ(beside(real), before);

            shell.errors.clear();
            settle_ended_download_before_open(local_dir().string());
            EXPECT_EQ(shell.errors, std::vector<std::string>{});
            EXPECT_TRUE(journey::folder_files(real) == moved);
            EXPECT_EQ(beside(real), before);
        }
    }
}

// Another PC's upload that begins while the download fetches: its record
// appears after the download's first look, so the download takes nothing in,
// even where the other's clock makes the record look old, and says who holds
// the device.
TEST_F(download_edges_test, AnUploadThatBeginsDuringTheDownloadLeavesTheLocalFolderAsItWas)
{
    static fs::path device;
    static file_map theirs;
    device = device_dir;
    theirs = begun_upload("plant-pc-2 4242 1", "m1.xml", upload_record_age + 60);
    fill(local_dir(), user_files);
    // As the download makes its staging folder, after its first look at the device.
    download_move_step = [](int step) {
        if (step == 3)
            for (const auto& [name, bytes] : theirs)
                write_file(device / name, bytes);
    };
    download();
    download_move_step = nullptr;
    EXPECT_FALSE(finished());
    EXPECT_EQ(journey::folder_files(local_dir()), user_files);
    EXPECT_EQ(beside(local_dir()), nothing_beside);
    EXPECT_TRUE(has_line(shell.errors, "Download refused: an upload from plant-pc-2 holds the device; if it does not "
                                       "go on, it counts as ended from "))
        << shell.status.back();
}

// A local file the download would replace and this user may not write by its
// mode refuses the whole download with a line naming it, whoever owns it; the
// folder stays as it was, mode and owner too. A file anyone may write is
// replaced as any other.
TEST_F(download_edges_test, AReadOnlyLocalFileRefusesTheDownloadWhoeverOwnsIt)
{
    const uid_t me = ::geteuid();
    const uid_t someone_else = me == 65534 ? 65533 : 65534;
    struct kase {
        const char* what;
        fs::perms perms;
        bool mine;
        bool refused;
    };
    const kase cases[] = {
        {"mine, writable", fs::perms(0644), true, false},
        {"mine, read-only", fs::perms(0444), true, true},
        {"another user's, read-only for others", fs::perms(0644), false, true},
        {"another user's, writable by anyone", fs::perms(0666), false, false},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_dir());
        fill(local_dir(), user_files);
        const fs::path m1 = local_dir() / "m1.xml";
        if (!c.mine && ::chown(m1.c_str(), someone_else, ::getegid()) != 0) {
            std::printf("[ skipped  ] %s: no other owner can be given here\n", c.what);
            continue;
        }
        fs::permissions(m1, c.perms);
        download();
        struct stat after {};
        ASSERT_EQ(::stat(m1.c_str(), &after), 0);
        const bool line = has_line(shell.errors, "The local file " + m1.string() +
                                                     " is read-only; the download does not replace it");
        if (c.refused) {
            EXPECT_FALSE(finished());
            EXPECT_TRUE(line) << (shell.errors.empty() ? "" : shell.errors.front());
            EXPECT_EQ(journey::folder_files(local_dir()), user_files);
            EXPECT_EQ(after.st_mode & 07777, mode_t(c.perms));
            EXPECT_EQ(after.st_uid, c.mine ? me : someone_else);
            EXPECT_TRUE(shell.opened_paths.empty());
        } else {
            EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
            EXPECT_FALSE(line);
            EXPECT_EQ(read_file(m1), device_configs.at("m1.xml"));
        }
        EXPECT_EQ(beside(local_dir()), nothing_beside);
    }
}

// "Save changes?" before a download into the folder the open configuration
// lies in: a Yes saves, and the files the download then replaces by other
// bytes stay as one backup beside the folder, named in Output; a No, or a
// save of the device's own bytes, leaves no backup.
TEST_F(download_edges_test, ASaveMadeBeforeTheDownloadStaysAsANamedBackup)
{
    struct kase {
        const char* what;
        bool yes;
        std::string saved; // what the save writes as m1.xml
        bool kept;
    };
    const kase cases[] = {
        {"Yes, an edit", true, "<module name=\"edited\"/>\r\n", true},
        {"No", false, "<module name=\"edited\"/>\r\n", false},
        {"Yes, the device's bytes", true, device_configs.at("m1.xml"), false},
    };
    const std::string mark = "The download replaced local files that differ from the device's: ";
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_dir());
        fill(local_dir(), user_files);
        write_file(local_dir() / "gateway.conf", device_configs.at("gateway.conf"));
        shell.config_dir = local_dir().string();
        shell.document_modified = true;
        shell.save_changes_answer = c.yes;
        shell.on_save = [&] { write_file(local_dir() / "m1.xml", c.saved); };
        shell.output.clear();
        const int saves = shell.saves;
        download();
        EXPECT_EQ(shell.saves, saves + (c.yes ? 1 : 0));
        EXPECT_TRUE(finished()) << (shell.errors.empty() ? "" : shell.errors.back());
        file_map moved = device_configs;
        moved["only_mine.xml"] = user_files.at("only_mine.xml");
        EXPECT_TRUE(journey::folder_files(local_dir()) == moved);
        std::string line;
        for (const std::string& output : shell.output)
            if (output.rfind(mark, 0) == 0)
                line = output;
        if (!c.kept) {
            EXPECT_EQ(line, "");
            EXPECT_EQ(beside(local_dir()), nothing_beside);
            continue;
        }
        const std::string kept_in = "; the local files it replaced are kept in ";
        ASSERT_NE(line.find(kept_in), std::string::npos) << line;
        EXPECT_EQ(line.substr(mark.size(), line.find(kept_in) - mark.size()), "m1.xml");
        const fs::path backup = line.substr(line.find(kept_in) + kept_in.size());
        EXPECT_EQ(backup.parent_path(), data_dir());
        const file_map kept = {{"gateway.conf", device_configs.at("gateway.conf")}, {"m1.xml", c.saved}};
        EXPECT_TRUE(journey::folder_files(backup) == kept);
        // The next download leaves the backup alone: it is the user's now.
        shell.document_modified = false;
        download();
        EXPECT_TRUE(finished());
        EXPECT_TRUE(journey::folder_files(backup) == kept);
    }
    shell.document_modified = false;
}
