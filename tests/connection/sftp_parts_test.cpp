// The record of the temporaries our puts may leave, shared by every Brimlet of
// the user: concurrent changes lose no line, and a connect takes only the
// lines that no running Brimlet may still be writing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "connection/sftp_parts.h"
#include "model/xml/temp_folder.h"

namespace {

// The record keys its lines by this peer string (an address and a user joined by a blank, as the
// session tests build it from a login), and stale_sftp_parts for this peer never returns a line
// written under another peer.
const std::string peer = "127.0.0.31 dev";

class sftp_parts_test : public testing::Test {
protected:
    // Each test gets a fresh state folder through XDG_STATE_HOME, so the record the tests read and
    // write starts out absent; TearDown unsets the variable again.
    void SetUp() override { setenv("XDG_STATE_HOME", state_.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

    // Writes the record as another Brimlet (or an older one) left it.
    void write_record(const std::vector<sftp_part>& parts)
    {
        // A fresh state folder may not yet hold the record's parent folder, and the ofstream below
        // would fail to open without it.
        std::filesystem::create_directories(std::filesystem::path(sftp_parts_path()).parent_path());
        std::ofstream out(sftp_parts_path(), std::ios::binary);
        // Each part becomes one tab-separated line: owner and target are appended only when
        // non-empty, so a part with neither gives the two-field line of an older record.
        for (const sftp_part& part : parts)
            out << part.peer << '\t' << part.path << (part.owner.empty() ? "" : "\t" + part.owner)
                << (part.target.empty() ? "" : "\t" + part.target) << '\n';
    }
    // Returns the record raw, one string per line without its newline; a missing record gives an
    // empty vector.
    std::vector<std::string> record_lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(sftp_parts_path(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    temp_folder state_;
};

// Four threads each note 60 temporaries and forget the odd-numbered ones again, so 4 x 30 = 120
// lines must survive, each exactly once.
TEST_F(sftp_parts_test, concurrent_writers_lose_no_line)
{
    // Each call opens the lock file itself: threads exclude each other as
    // two Brimlet processes do.
    constexpr int writers = 4, temporaries = 60;
    // Every writer and index gives a distinct path, so no two notes name the same line.
    const auto path_of = [](int writer, int k) {
        return "./configs/start_stop/.w" + std::to_string(writer) + "_" + std::to_string(k) + ".part";
    };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back([&, writer] {
            for (int k = 0; k < temporaries; ++k) {
                // true adds the line and false removes it; the remove follows its own add within
                // one thread.
                note_sftp_part(peer, path_of(writer, k), true);
                if (k % 2)
                    note_sftp_part(peer, path_of(writer, k), false);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> expected, noted;
    for (int writer = 0; writer < writers; ++writer)
        for (int k = 0; k < temporaries; k += 2)
            expected.insert(path_of(writer, k));
    // The lines belong to this very process, which counts as takeable (see the next test), so
    // every surviving note comes back here.
    for (const sftp_part& part : stale_sftp_parts(peer))
        noted.insert(part.path);
    EXPECT_EQ(noted, expected);
    // Equal counts rule out duplicate lines, which the set above would hide.
    EXPECT_EQ(record_lines().size(), expected.size());
    // No ".new" file beside the record may be left once every writer is done.
    EXPECT_FALSE(std::filesystem::exists(sftp_parts_path() + ".new"));
}

TEST_F(sftp_parts_test, a_connect_takes_only_lines_no_running_brimlet_writes)
{
    // Owner strings embed the machine id, so a fixed source keeps them stable; the previous source
    // is put back at the end of the test.
    const auto previous_source = machine_id_source;
    machine_id_source = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    // The parent process outlives the test, so its owner string stands for a line of another
    // running instance, while getpid gives this process's own.
    const std::string own = sftp_part_owner(getpid());
    const std::string running = sftp_part_owner(getppid());
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(running.empty());
    part_owner fields;
    // read_part_owner splits an owner string into fields; host, pid and start are used below to
    // build older and foreign owner shapes.
    ASSERT_TRUE(read_part_owner(running, fields));
    // " pid start" without the machine id is the older owner shape, used in the host-only lines
    // below.
    const std::string process = " " + std::to_string(fields.pid) + " " + fields.start;
    // The same process id with another start time: the id was reused.
    const std::string reused = running.substr(0, running.rfind(' ') + 1) + "1";
    // The child exits at once; its owner string is taken before waitpid reaps it, so the string
    // names a process that has ended.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    const std::string ended = sftp_part_owner(child);
    waitpid(child, nullptr, 0);
    ASSERT_FALSE(ended.empty());

    struct line {
        const char* what;
        sftp_part part;
        bool taken;
    };
    // Taken: lines without an owner, this process's own, a reused pid, an ended process, an older
    // host-only line whose pid is not running, and a garbled owner. Kept: a running process, any
    // other machine, and another peer.
    const line lines[] = {
        {"an older record's line", {peer, "./configs/.older.part", "", {}}, true},
        {"this process's own", {peer, "./configs/.own.part", own, "./configs/own"}, true},
        {"another running Brimlet's", {peer, "./configs/.running.part", running, {}}, false},
        {"a reused process id", {peer, "./configs/.reused.part", reused, {}}, true},
        {"an ended process", {peer, "./configs/.ended.part", ended, "./configs/ended"}, true},
        {"another machine's", {peer, "./configs/.elsewhere.part", "other-host 1 1", {}}, false},
        {"another machine's of this host name",
         {peer, "./configs/.twin.part", fields.host + " fedcba9876543210" + process, {}}, false},
        {"an older line of this host, its process running",
         {peer, "./configs/.older-running.part", fields.host + process, {}}, false},
        {"an older line of this host, its process ended",
         {peer, "./configs/.older-ended.part", fields.host + " 999999999 1", {}}, true},
        {"a garbled owner", {peer, "./configs/.garbled.part", "garbled", {}}, true},
        {"another device's", {"127.0.0.32 dev", "./configs/.other.part", "", {}}, false},
    };
    std::vector<sftp_part> record, expected;
    for (const line& l : lines) {
        record.push_back(l.part);
        if (l.taken)
            expected.push_back(l.part);
    }
    write_record(record);
    // The taken lines come back in record order, with the targets the record holds.
    EXPECT_EQ(stale_sftp_parts(peer), expected);
    // Taking them changes nothing; only forgetting does.
    EXPECT_EQ(record_lines().size(), record.size());
    forget_sftp_parts(expected);
    std::vector<std::string> kept;
    for (const line& l : lines)
        if (!l.taken)
            kept.push_back(l.part.peer + "\t" + l.part.path + (l.part.owner.empty() ? "" : "\t" + l.part.owner));
    EXPECT_EQ(record_lines(), kept);
    machine_id_source = previous_source;
}

// The device calls run between taking the lines and forgetting them; what
// another Brimlet or this one noted meanwhile stays.
TEST_F(sftp_parts_test, forgetting_keeps_the_lines_noted_meanwhile)
{
    const std::string running = sftp_part_owner(getppid());
    // An owner-less line of an older record, which the connect below takes.
    write_record({{peer, "./configs/.gateway.conf.part", "", {}}});
    const std::vector<sftp_part> taken = stale_sftp_parts(peer);
    ASSERT_EQ(taken.size(), 1u);

    note_sftp_part(peer, "./configs/.iec_104_m.xml.part", true);
    // Another Brimlet starts a put of the same name.
    std::ofstream(sftp_parts_path(), std::ios::app) << peer << "\t./configs/.gateway.conf.part\t" << running << "\n";
    forget_sftp_parts(taken);

    EXPECT_EQ(record_lines(), (std::vector<std::string>{
                                  peer + "\t./configs/.iec_104_m.xml.part\t" + sftp_part_owner(getpid()),
                                  peer + "\t./configs/.gateway.conf.part\t" + running,
                              }));
    // Once the last two lines are removed, the record file itself is removed rather than left
    // empty.
    note_sftp_part(peer, "./configs/.iec_104_m.xml.part", false);
    forget_sftp_parts({{peer, "./configs/.gateway.conf.part", running, {}}});
    EXPECT_FALSE(std::filesystem::exists(sftp_parts_path()));
}

} // namespace
