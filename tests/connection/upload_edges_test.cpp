// An upload's edges on the PLC route, through the node on the real handler and
// the controller simulator (ports 1740-1743: a network namespace of its own):
// the user's files under every scratch name, the process ending before each
// change the upload makes, an upload running elsewhere, the longest names.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "Simulator.h"
#include "connection/connection_files.h"
#include "connection/plc_handler_route.h"
#include "connection/sftp_parts.h"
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

// The configuration a folder holds: its files without the hidden names of
// upload records and scratch files.
file_map shown_files(file_map files)
{
    std::erase_if(files, [](const auto& file) { return file.first.front() == '.'; });
    return files;
}

// The names of the upload records among files; committed ones with all.
std::set<std::string> upload_records(const file_map& files, bool with_committed)
{
    std::set<std::string> records;
    for (const auto& [name, bytes] : files) {
        std::string token;
        bool committed = false;
        if (is_upload_record_name(name, token, committed) && (with_committed || !committed))
            records.insert(name);
    }
    return records;
}

bool any_starts_with(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

std::size_t count_starting_with(const std::vector<std::string>& lines, const std::string& start)
{
    return std::size_t(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// This PC's clock once another PC's record, written now, counts as ended.
std::int64_t aged_clock()
{
    return std::int64_t(std::time(nullptr)) + upload_record_age + 1;
}

// The device folder before each change of an action, as the test hook sees it.
struct change_watch {
    static inline std::filesystem::path folder;
    static inline std::vector<file_map> seen;
    static void note(int) { seen.push_back(journey::folder_files(folder)); }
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

// What a connect does with the records of other PCs' uploads: one whose
// writer may still run (a fresh time stamp, also from a PC of this host name
// with another machine id) is left alone; one past its age is undone, but a
// name that holds another file than its upload placed stays as it is, with
// only that upload's scratch files of it removed; a record that cannot be
// settled has its Errors line and the next is settled all the same.
TEST_F(upload_edges_test, AnUploadRunningElsewhereIsLeftAlone)
{
    const std::int64_t now = std::time(nullptr), fresh = now - 5, old = now - upload_record_age - 60;
    part_owner here;
    ASSERT_TRUE(read_part_owner(sftp_part_owner(::getpid()), here));
    const std::string elsewhere = "another-pc 4242 1", this_host_elsewhere = here.host + " fedcba9876543210 4242 1";
    const auto part = [](const std::string& token, const std::string& name) {
        return upload_scratch_name(name, token, 0, ".part");
    };
    const auto aside = [](const std::string& token, const std::string& name) {
        return upload_scratch_name(name, token, 0, ".old");
    };
    // The record of an upload of name, placing: the identity is that of the bytes it sent.
    const auto record = [&](const std::string& token, const std::string& owner, std::int64_t stamp,
                            const std::string& name, bool replaced, const std::string& sent) {
        upload_record r;
        r.token = token;
        r.owner = owner;
        r.stamp = stamp;
        r.placing = true;
        write_file(root / "sent", sent);
        std::string identity;
        EXPECT_TRUE(file_identity((root / "sent").string(), identity));
        r.files = {{name, part(token, name), replaced ? aside(token, name) : "", identity}};
        return std::pair{upload_record_name(token, false), print_upload_record(r)};
    };
    const std::string t1 = "1111111111111111", t2 = "2222222222222222", t3 = "3333333333333333",
                      t4 = "4444444444444444";
    // The older version's record: no identities, undone as that version did.
    const std::string older =
        "brimlet upload 1\ntoken " + t4 + "\nowner another-pc 77 1\nstamp " + std::to_string(old) +
        "\nphase sending\nfile m3.xml\t" + part(t4, "m3.xml") + "\t-\nend\n";
    const file_map running = {
        record(t1, elsewhere, fresh, "gateway.conf", true, "new conf"),
        {aside(t1, "gateway.conf"), "previous conf"},
        {"gateway.conf", "new conf"},
        record(t2, this_host_elsewhere, fresh, "m1.xml", false, "<new m1/>"),
        {"m1.xml", "<new m1/>"},
    };
    struct row {
        const char* what;
        file_map device, after;
        std::vector<const char*> output, errors; // what a line of each list holds
    };
    const row rows[] = {
        {"fresh records, of another host and of this host name on another machine", running, running, {}, {}},
        {"old records, each of a file that stands, a file replaced since, a free name another file took, and the "
         "older version's record",
         {
             record(t1, elsewhere, old, "gateway.conf", true, "new conf"),
             {aside(t1, "gateway.conf"), "previous conf"},
             {"gateway.conf", "new conf"},
             record(t2, elsewhere, old, "m1.xml", false, "<new m1/>"),
             {"m1.xml", "<someone's m1/>"},
             record(t3, elsewhere, old, "m2.xml", true, "<new m2/>"),
             {part(t3, "m2.xml"), "<new m2/>"},
             {aside(t3, "m2.xml"), "<previous m2/>"},
             {"m2.xml", "<someone's m2/>"},
             {upload_record_name(t4, false), older},
             {part(t4, "m3.xml"), "<new m3/>"},
             {"m3.xml", "<m3/>"},
         },
         {{"gateway.conf", "previous conf"}, {"m1.xml", "<someone's m1/>"}, {"m2.xml", "<someone's m2/>"},
          {"m3.xml", "<m3/>"}},
         {"put back in place: gateway.conf", "left as they are, as they hold another file now: m1.xml",
          "left as they are, as they hold another file now: m2.xml", "before any file took its place"},
         {}},
        {"a record that cannot be settled, as a folder took its name, and one after it",
         {
             record(t1, elsewhere, old, "gateway.conf", true, "new conf"),
             {aside(t1, "gateway.conf"), "previous conf"},
             {"gateway.conf/", ""},
             record(t2, elsewhere, old, "m2.xml", false, "new m2"),
             {"m2.xml", "new m2"},
         },
         {
             record(t1, elsewhere, old, "gateway.conf", true, "new conf"),
             {aside(t1, "gateway.conf"), "previous conf"},
             {"gateway.conf/", ""},
         },
         {"removed, as the device had none before: m2.xml"},
         {"An interrupted upload from another-pc could not be settled yet; the next connect tries again; nothing "
          "was changed yet"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        for (const auto& [name, bytes] : r.device)
            if (name.ends_with("/"))
                fs::create_directories(device_dir / name);
            else
                write_file(device_dir / name, bytes);
        start();
        node->refresh_gateway_state();
        stop();
        EXPECT_EQ(journey::folder_files(device_dir), r.after);
        const auto has = [](const std::vector<std::string>& lines, const char* text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        for (const char* text : r.output)
            EXPECT_TRUE(has(shell.output, text)) << text;
        for (const char* text : r.errors)
            EXPECT_TRUE(has(shell.errors, text)) << text;
        EXPECT_EQ(shell.errors.size(), r.errors.size()) << (shell.errors.empty() ? "" : shell.errors[0]);
        shell.output.clear();
        shell.errors.clear();
    }
    // While the record that cannot be settled is on the device, an upload
    // places no file beside it and a download takes nothing in.
    const file_map left = journey::folder_files(device_dir);
    put(work, {{"gateway.conf", "our conf"}});
    start();
    node->on_upload_configs();
    EXPECT_TRUE(any_starts_with(shell.errors, "Upload stopped before any file took its place: an interrupted upload "
                                              "from another-pc is not settled yet"))
        << shell.status.back();
    // The device holds no gateway.conf now: no line says it keeps a configuration.
    for (const std::string& line : shell.errors)
        EXPECT_EQ(line.find("keeps its previous configuration"), std::string::npos) << line;
    node->on_download_configs();
    EXPECT_TRUE(any_starts_with(shell.errors, "Download refused: an interrupted upload from another-pc is not settled "
                                              "yet"))
        << shell.status.back();
    stop();
    EXPECT_EQ(journey::folder_files(device_dir), left);
    EXPECT_FALSE(fs::exists(local_dir() / "gateway.conf"));
}

// Two uploads that begin together: another PC writes its record after this
// upload looked at the device; this upload then yields before any file takes
// its place, even where the other's clock makes the record look old, and says so.
TEST_F(upload_edges_test, AnUploadThatBeganMeanwhileMakesThisOneYield)
{
    const file_map previous = {{"gateway.conf", "previous conf"}};
    put(work, {{"gateway.conf", "our conf"}, {"m1.xml", "<our m1/>"}});
    put(device_dir, previous);
    static file_map theirs;
    static fs::path device;
    theirs = begun_upload("another-pc 4242 1", "gateway.conf", upload_record_age + 60);
    device = device_dir;
    start();
    // Before this upload's first change, theirs begins.
    upload_device_step = [](int step) {
        if (step == 1)
            for (const auto& [name, bytes] : theirs)
                write_file(device / name, bytes);
    };
    node->on_upload_configs();
    upload_device_step = nullptr;
    file_map expected = previous;
    expected.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(journey::folder_files(device_dir), expected);
    EXPECT_EQ(shell.status.back(), "Upload failed");
    EXPECT_TRUE(any_starts_with(shell.errors, "Upload stopped before any file took its place: an upload from "
                                              "another-pc holds the device"))
        << shell.status.back();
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

// Another PC (its own state folder; every other row a host name of its own,
// the others this host name on a machine of another id) ends before each
// change its upload makes. While its record holds the device, this PC's
// download leaves the local folder byte for byte and its upload changes
// nothing, each with an Errors line naming that PC; otherwise each goes
// through whole. Once the record is past its age, this PC's next connect
// settles it, leaving one whole configuration, and its upload completes.
TEST_F(upload_edges_test, AnotherPCsEndedUploadHoldsTheDeviceUntilItsRecordAges)
{
    if (!can_take_another_host_name())
        GTEST_SKIP() << "another host name takes a UTS namespace of its own, which this process may not make";
    const file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    // Theirs replaces gateway.conf; ours replaces every name and adds m2.xml.
    const file_map theirs = {{"gateway.conf", "their conf"}};
    const file_map ours = {{"gateway.conf", "our conf"}, {"m1.xml", "<our m1/>"}, {"m2.xml", "<our m2/>"}};
    const file_map own_local = {{"gateway.conf", "my local conf"}, {"notes.txt", "my notes"}};
    file_map theirs_after = previous;
    for (const auto& [name, bytes] : theirs)
        theirs_after[name] = bytes;
    const fs::path their_work = root / "their-work";
    fs::create_directories(their_work);
    put(their_work, theirs);
    put(work, ours);
    const auto previous_source = machine_id_source;
    machine_id_source = [] { return std::string("11111111111111111111111111111111"); };
    part_owner here;
    ASSERT_TRUE(read_part_owner(sftp_part_owner(::getpid()), here));
    // Their changes: the record, the send, the record again, the step aside,
    // the move in, the commit, and the clean-up of the aside and of the record.
    const int changes = 8, commit = 6;
    for (int step = 1; step <= changes + 1; ++step) {
        const other_pc plant{step % 2 ? "plant-pc-2" : "", step % 2 ? "" : "22222222222222222222222222222222",
                             (root / "plant-state").string()};
        SCOPED_TRACE("their upload, on " + (step % 2 ? plant.host : "a PC of this host name") +
                     ", ended before change " + std::to_string(step));
        const std::string held_by = "an upload from " + (step % 2 ? plant.host : here.host) +
                                    " holds the device; if it does not go on, it counts as ended from ";
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        put(device_dir, previous);
        fs::remove_all(local_dir());
        fs::create_directories(local_dir());
        put(local_dir(), own_local);
        stop();
        const bool ended = other_pc_upload_ended_at(plant, step, [&] {
            start();
            shell.config_dir = their_work.string();
            node->on_upload_configs();
            stop();
        });
        EXPECT_EQ(ended, step <= changes);
        const file_map left = journey::folder_files(device_dir);
        const bool held = !upload_records(left, false).empty();
        EXPECT_EQ(held, step > 1 && step <= commit);

        start();
        shell.errors.clear();
        node->on_download_configs();
        if (held) {
            EXPECT_EQ(journey::folder_files(local_dir()), own_local);
            EXPECT_TRUE(any_starts_with(shell.errors, "Download refused: " + held_by)) << shell.status.back();
        } else {
            EXPECT_EQ(shell.status.back(), "Download finished");
            EXPECT_TRUE(shown_files(left) == previous || shown_files(left) == theirs_after);
            file_map local = own_local;
            for (const auto& [name, bytes] : shown_files(left))
                local[name] = bytes;
            EXPECT_EQ(journey::folder_files(local_dir()), local);
        }
        node->on_upload_configs();
        if (held) {
            EXPECT_EQ(journey::folder_files(device_dir), left);
            EXPECT_TRUE(any_starts_with(shell.errors, "Upload refused: " + held_by)) << shell.status.back();
        } else {
            EXPECT_EQ(shell.status.back(), "Upload completed");
            EXPECT_EQ(shown_files(journey::folder_files(device_dir)), ours);
        }

        // Their record ages: this PC's next upload settles it at its connect, then goes through.
        const std::set<std::string> records = upload_records(left, true);
        if (records.empty())
            continue;
        change_watch::folder = device_dir;
        change_watch::seen.clear();
        upload_device_step = change_watch::note;
        const auto previous_clock = upload_clock;
        upload_clock = aged_clock;
        shell.output.clear();
        shell.errors.clear();
        node->on_upload_configs();
        upload_clock = previous_clock;
        upload_device_step = nullptr;
        EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
        EXPECT_EQ(shell.status.back(), "Upload completed");
        EXPECT_EQ(journey::folder_files(device_dir), ours);
        EXPECT_EQ(count_starting_with(shell.output, "An interrupted upload"), 1u);
        // Right after the settle, before this upload's first change: one whole configuration.
        const auto settled =
            std::find_if(change_watch::seen.begin(), change_watch::seen.end(), [&](const file_map& seen) {
                return std::none_of(records.begin(), records.end(),
                                    [&](const std::string& name) { return seen.count(name) != 0; });
            });
        ASSERT_NE(settled, change_watch::seen.end());
        EXPECT_EQ(shown_files(*settled), held ? previous : ours);
    }
    machine_id_source = previous_source;
}

// Another PC's upload (a host name of its own) ended with gateway.conf placed
// and its previous copy set aside. While its record is fresh this PC uploads
// the same gateway.conf with its own m1.xml; the record ages while the save
// before the upload waits on its question. The upload settles that record
// before it places a file, or refuses; the next download brings home the
// whole configuration the device holds, never the previous gateway.conf
// beside this PC's m1.xml.
TEST_F(upload_edges_test, ARecordThatAgesWhileTheSaveWaitsIsSettledBeforeAFileIsPlaced)
{
    if (!can_take_another_host_name())
        GTEST_SKIP() << "another host name takes a UTS namespace of its own, which this process may not make";
    const file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    const file_map theirs = {{"gateway.conf", "shared conf"}, {"m1.xml", "<their m1/>"}};
    const file_map ours = {{"gateway.conf", "shared conf"}, {"m1.xml", "<our m1/>"}};
    const fs::path their_work = root / "their-work";
    fs::create_directories(their_work);
    put(their_work, theirs);
    put(work, ours);
    put(device_dir, previous);
    // Their changes: the record, two sends with the time stamp between, the
    // record again, gateway.conf stepping aside and moving in; m1.xml's step aside is the eighth.
    const other_pc plant{"plant-pc-3", "", (root / "plant-state").string()};
    ASSERT_TRUE(other_pc_upload_ended_at(plant, 8, [&] {
        start();
        shell.config_dir = their_work.string();
        node->on_upload_configs();
        stop();
    }));
    start();
    const auto previous_clock = upload_clock;
    shell.on_save = [] { upload_clock = aged_clock; };
    node->on_upload_configs();
    shell.on_save = nullptr;
    const bool completed = shell.status.back() == "Upload completed";
    EXPECT_TRUE(completed || any_starts_with(shell.errors, "Upload stopped before any file took its place: "))
        << shell.status.back();
    if (completed) {
        EXPECT_EQ(journey::folder_files(device_dir), ours);
        EXPECT_EQ(count_starting_with(shell.output, "An interrupted upload"), 1u);
    }
    node->on_download_configs();
    upload_clock = previous_clock;
    EXPECT_EQ(shell.status.back(), "Download finished") << (shell.errors.empty() ? "" : shell.errors.back());
    const file_map now = journey::folder_files(device_dir);
    EXPECT_EQ(now, completed ? ours : previous);
    EXPECT_EQ(journey::folder_files(local_dir()), now);
}

namespace {

// What a third PC's completed upload leaves: its files, and none of ours.
struct third_pc {
    static inline fs::path folder;
    static inline file_map files;
    static inline int at = 0;        // the settle's change before which it uploads
    static inline bool stalled = false; // this PC's clock moves on too, past the age
    static void upload_before(int step)
    {
        if (step != at)
            return;
        std::vector<fs::path> ours;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().front() == '.')
                ours.push_back(entry.path());
        for (const fs::path& path : ours)
            fs::remove(path);
        for (const auto& [name, bytes] : files)
            write_file(folder / name, bytes);
        if (stalled)
            upload_clock = [] { return aged_clock() + upload_record_age + 10; };
    }
};

} // namespace

// Another PC's upload ended with gateway.conf placed and its previous copy
// set aside; this PC settles it once it aged. Before each change of that
// settle, the settle stalls past the age (or only a third PC's clock is ahead
// of this one) and the third PC settles and completes an upload of its own.
// The settle, coming back, changes none of its files: it stops with a line,
// and the device keeps the completed upload whole through a later connect.
// A file a user places while the hold stands stops the settle too.
TEST_F(upload_edges_test, ASettleStalledPastTheAgeNeverUndoesAThirdPCsUpload)
{
    const file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    const file_map theirs = {{"gateway.conf", "their conf"}, {"m1.xml", "<their m1/>"}};
    const file_map third = {{"gateway.conf", "third conf"}, {"m1.xml", "<third m1/>"}};
    const fs::path their_work = root / "their-work";
    fs::create_directories(their_work);
    put(their_work, theirs);
    put(device_dir, previous);
    // Their changes: the record, two sends with the time stamp between, the
    // record again, gateway.conf stepping aside and moving in; m1.xml's step aside is the eighth.
    const other_pc plant{"", "22222222222222222222222222222222", (root / "plant-state").string()};
    ASSERT_TRUE(other_pc_upload_ended_at(plant, 8, [&] {
        start();
        shell.config_dir = their_work.string();
        node->on_upload_configs();
        stop();
    }));
    const file_map left = journey::folder_files(device_dir);
    part_owner here;
    ASSERT_TRUE(read_part_owner(sftp_part_owner(::getpid()), here));
    third_pc::folder = device_dir;
    third_pc::files = third;
    const auto previous_clock = upload_clock;
    // The settle's changes: its hold, the removal of their gateway.conf, the
    // return of the previous one, the removal of m1.xml's temporary and of
    // their record, each after the first with its hold written again before
    // it, and the end of its hold.
    // Before each kind of change: the hold, a removal, a refresh, a rename,
    // the record's removal, the hold's end.
    const std::pair<bool, int> rows[] = {{true, 1}, {true, 2}, {true, 3}, {true, 4},
                                         {true, 8}, {true, 9}, {false, 2}, {false, 5}};
    for (const auto& [stalled, at] : rows) {
        SCOPED_TRACE(std::string(stalled ? "this PC stalls" : "the third PC's clock is ahead") +
                     ", the third PC uploads before change " + std::to_string(at));
        fs::remove_all(device_dir);
        fs::create_directories(device_dir);
        put(device_dir, left);
        third_pc::at = at;
        third_pc::stalled = stalled;
        upload_clock = aged_clock;
        upload_device_step = third_pc::upload_before;
        start();
        shell.errors.clear();
        node->refresh_gateway_state();
        stop();
        upload_device_step = nullptr;
        EXPECT_EQ(journey::folder_files(device_dir), third);
        for (const std::string& line : shell.errors)
            EXPECT_NE(line.find("could not be settled yet"), std::string::npos) << line;
        if (at > 1 && at < 9) { // it stopped part-way, and says so
            EXPECT_TRUE(any_starts_with(shell.errors, "An interrupted upload from " + shown_name(here.host) +
                                                          " could not be settled yet, as this PC's hold on the "
                                                          "device had lapsed"))
                << (shell.errors.empty() ? "" : shell.errors[0]);
        }
        upload_clock = aged_clock;
        start();
        node->refresh_gateway_state();
        stop();
        EXPECT_EQ(journey::folder_files(device_dir), third);
    }
    // While the hold stands, a user replaces gateway.conf before the settle
    // removes it: the settle stops there and leaves the user's file.
    fs::remove_all(device_dir);
    fs::create_directories(device_dir);
    put(device_dir, left);
    upload_clock = aged_clock;
    upload_device_step = [](int step) {
        if (step == 2)
            write_file(third_pc::folder / "gateway.conf", "the user's conf");
    };
    start();
    shell.errors.clear();
    node->refresh_gateway_state();
    stop();
    upload_device_step = nullptr;
    EXPECT_EQ(read_file(device_dir / "gateway.conf"), "the user's conf");
    EXPECT_TRUE(any_starts_with(shell.errors, "An interrupted upload from " + shown_name(here.host) +
                                                  " could not be settled yet, as the device changed while it was "
                                                  "settled; the next connect tries again; nothing was changed yet"))
        << (shell.errors.empty() ? "" : shell.errors[0]);
    upload_clock = previous_clock;
}


// An upload ends after gateway.conf stepped aside, and the device's disk is
// full. The next connect makes room from that upload's own temporaries,
// takes the device and puts the previous configuration back; ended before
// each change of that settle, the connect after it does.
TEST_F(upload_edges_test, AFullDeviceDiskNeverBlocksTheWayBack)
{
    const journey::small_disk disk(device_dir, "96k");
    if (!disk.made())
        GTEST_SKIP() << "a small file system for the device folder cannot be mounted here (" << disk.why()
                     << "): the full-disk case takes root and a mount";
    const file_map previous = {{"gateway.conf", "previous conf"}, {"m1.xml", "<previous m1/>"}};
    put(work, {{"gateway.conf", "new conf"}, {"m1.xml", "<new m1/>"}});
    put(device_dir, previous);
    // The upload's changes: the record, two sends with the time stamp between,
    // the record again, gateway.conf stepping aside (6) and moving in (7).
    ASSERT_TRUE(upload_ended_at(7, [&] {
        start();
        node->on_upload_configs();
        stop();
    }));
    const file_map left = journey::folder_files(device_dir);
    ASSERT_FALSE(left.count("gateway.conf"));
    for (int step = 0;; ++step) {
        SCOPED_TRACE("the first connect ended before change " + std::to_string(step));
        std::vector<fs::path> all;
        for (const auto& entry : fs::directory_iterator(device_dir))
            all.push_back(entry.path());
        for (const fs::path& path : all)
            fs::remove(path);
        put(device_dir, left);
        disk.fill("filler.bin");
        const std::string filler = read_file(device_dir / "filler.bin");
        bool ended = false;
        if (step > 0)
            ended = upload_ended_at(step, [&] {
                start();
                node->refresh_gateway_state();
                stop();
            });
        start();
        shell.errors.clear();
        shell.output.clear();
        node->refresh_gateway_state();
        stop();
        file_map now = journey::folder_files(device_dir);
        EXPECT_TRUE(now.count("filler.bin") && now.at("filler.bin") == filler);
        now.erase("filler.bin");
        EXPECT_EQ(now, previous);
        EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
        if (step > 0 && !ended)
            break;
    }
}
