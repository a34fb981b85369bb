// The upload record and its planner, from tables: the names it makes, what it
// reads and refuses, and the changes that undo or finish an upload from every
// state a cut can leave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "connection/sftp_parts.h"
#include "connection/upload_journal.h"

namespace {

const std::string token = "0123456789abcdef";
const std::string record_file = ".brimlet.0123456789abcdef.upload";

upload_record two_files(bool placing)
{
    upload_record record;
    record.token = token;
    record.owner = "host 12 34";
    record.stamp = 1700000000;
    record.placing = placing;
    record.files = {{"gateway.conf", ".gateway.conf." + token + ".part", ".gateway.conf." + token + ".old"},
                    {"new.xml", ".new.xml." + token + ".part", ""}};
    return record;
}

} // namespace

TEST(upload_journal, scratch_names_fit_the_name_limit_and_cut_at_a_character)
{
    struct row {
        const char* what;
        std::string name;
    };
    const row rows[] = {
        {"short", "gateway.conf"},
        {"232 bytes, the longest kept whole", std::string(232, 'a')},
        {"233 bytes", std::string(233, 'a')},
        {"255 bytes", std::string(255, 'b')},
        {"two-byte characters across the cut", std::string(1, 'x') + [] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xBC";
             return s;
         }()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* suffix : {".part", ".old"}) {
            const std::string scratch = upload_scratch_name(r.name, token, 7, suffix);
            EXPECT_LE(scratch.size(), std::size_t(NAME_MAX));
            EXPECT_EQ(scratch.front(), '.');
            EXPECT_TRUE(scratch.ends_with("." + token + suffix));
            if (r.name.size() <= 232) {
                EXPECT_EQ(scratch, "." + r.name + "." + token + suffix);
            }
            // No character is cut in two: the kept part ends where a character of the name ends.
            const std::string stem = scratch.substr(1, scratch.size() - token.size() - std::strlen(suffix) - 2);
            const std::size_t kept = std::min(stem.rfind('~'), stem.size());
            EXPECT_EQ(r.name.compare(0, kept, stem, 0, kept), 0);
            if (kept < r.name.size()) {
                EXPECT_NE(static_cast<unsigned char>(r.name[kept]) & 0xC0, 0x80);
            }
        }
    }
    // Two long names sharing their beginning get two scratch names.
    EXPECT_NE(upload_scratch_name(std::string(250, 'a') + "1", token, 0, ".part"),
              upload_scratch_name(std::string(250, 'a') + "2", token, 1, ".part"));
    EXPECT_EQ(temporary_target(unique_temporary_name(std::string(250, 'z'))).size() + 23,
              unique_temporary_name(std::string(250, 'z')).size());
}

TEST(upload_journal, record_names_are_ours_only_with_a_token)
{
    struct row {
        std::string file;
        bool ours, committed;
    };
    const row rows[] = {
        {".brimlet.0123456789abcdef.upload", true, false},
        {".brimlet.0123456789abcdef.done", true, true},
        {".brimlet.0123456789ABCDEF.upload", false, false},
        {".brimlet.0123456789abcde.upload", false, false},
        {".brimlet.upload", false, false},
        {".brimlet.0123456789abcdef.upload.old", false, false},
        {"brimlet.0123456789abcdef.done", false, false},
    };
    for (const row& r : rows) {
        std::string found;
        bool committed = false;
        EXPECT_EQ(is_upload_record_name(r.file, found, committed), r.ours) << r.file;
        if (r.ours) {
            EXPECT_EQ(found, token);
            EXPECT_EQ(committed, r.committed) << r.file;
        }
    }
}

TEST(upload_journal, a_record_reads_back_as_written_and_anything_else_is_refused)
{
    upload_record odd = two_files(true);
    odd.files.push_back({"50% name.xml", ".50% name.xml." + token + ".part", ""});
    odd.owner = "host\twith a tab 1 2";
    for (const upload_record& record : {two_files(false), two_files(true), odd}) {
        const auto read = parse_upload_record(print_upload_record(record), token);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, record);
    }
    const std::string good = print_upload_record(two_files(true));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct row {
        const char* what;
        std::string text;
    };
    const row rows[] = {
        {"cut before its end line", good.substr(0, good.size() - 4)},
        {"another token", replaced("token 0123456789abcdef", "token fedcba9876543210")},
        {"a temporary without the token", replaced(".new.xml." + token + ".part", ".new.xml.part")},
        {"an aside without the token", replaced(".gateway.conf." + token + ".old", ".gateway.conf.old")},
        {"a name with a folder", replaced("file new.xml", "file ../new.xml")},
        {"a name that is a folder's", replaced("file new.xml", "file ..")},
        {"a control character", replaced("file new.xml", "file n%0Aew.xml")},
        {"a bad escape", replaced("file new.xml", "file new%G1.xml")},
        {"a name twice", replaced("file new.xml", "file gateway.conf")},
        {"a phase of no kind", replaced("phase placing", "phase done")},
        {"a stamp that is no number", replaced("stamp 1700000000", "stamp 17x")},
        {"more after the end", good + "file x\ty\tz\n"},
        {"past the limit", good + std::string(upload_record_limit, '\n')},
        {"no header", good.substr(good.find('\n') + 1)},
    };
    for (const row& r : rows)
        EXPECT_FALSE(parse_upload_record(r.text, token)) << r.what;
}

// Every state a cut can leave, with what the next connect does about it.
TEST(upload_journal, undo_and_finish_from_each_state_a_cut_leaves)
{
    const std::string conf_part = ".gateway.conf." + token + ".part", conf_old = ".gateway.conf." + token + ".old";
    const std::string new_part = ".new.xml." + token + ".part";
    struct row {
        const char* what;
        bool placing;
        std::set<std::string> present;
        std::vector<upload_change> changes; // before the record's removal
        std::vector<std::string> put_back, removed;
    };
    const row rows[] = {
        {"cut while sending", false, {"gateway.conf", conf_part}, {{conf_part, {}}}, {}, {}},
        {"sending, a name the record knows but never wrote", false, {"gateway.conf", "new.xml"}, {}, {}, {}},
        {"placing, nothing moved yet", true, {"gateway.conf", conf_part, new_part}, {{conf_part, {}}, {new_part, {}}},
         {}, {}},
        {"the previous file stepped aside", true, {conf_old, conf_part, new_part},
         {{conf_old, "gateway.conf"}, {conf_part, {}}, {new_part, {}}}, {"gateway.conf"}, {}},
        {"the new file took its place", true, {conf_old, "gateway.conf", new_part},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {new_part, {}}}, {"gateway.conf"}, {}},
        {"cut while undoing, the new file removed", true, {conf_old, new_part},
         {{conf_old, "gateway.conf"}, {new_part, {}}}, {"gateway.conf"}, {}},
        {"every file in place", true, {conf_old, "gateway.conf", "new.xml"},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {"new.xml", {}}}, {"gateway.conf"}, {"new.xml"}},
        {"already undone", true, {"gateway.conf"}, {}, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::set<std::string> present = r.present;
        present.insert(record_file);
        const upload_plan plan = plan_undo(two_files(r.placing), present, record_file);
        std::vector<upload_change> expected = r.changes;
        expected.push_back({record_file, {}});
        EXPECT_EQ(plan.changes, expected);
        EXPECT_EQ(plan.put_back, r.put_back);
        EXPECT_EQ(plan.removed, r.removed);
    }
    const std::string done = ".brimlet." + token + ".done";
    EXPECT_EQ(plan_finish(two_files(true), {conf_old, "gateway.conf", "new.xml", done}, done).changes,
              (std::vector<upload_change>{{conf_old, {}}, {done, {}}}));
    EXPECT_EQ(plan_finish(two_files(true), {"gateway.conf", "new.xml", done}, done).changes,
              (std::vector<upload_change>{{done, {}}}));
}

TEST(upload_journal, an_owner_runs_while_its_process_lives_or_its_stamp_is_fresh)
{
    const std::int64_t now = std::time(nullptr);
    const std::string own = sftp_part_owner(getpid());
    const std::string parent = sftp_part_owner(getppid());
    const std::string host = own.substr(0, own.rfind(' ', own.rfind(' ') - 1));
    struct row {
        const char* what;
        std::string owner;
        std::int64_t stamp;
        bool running;
    };
    const row rows[] = {
        {"this process, connecting anew", own, now, false},
        {"another running process here, an old stamp", parent, now - 100000, true},
        {"an ended process here, a fresh stamp", host + " 999999999 1", now, false},
        {"another host, a fresh stamp", "elsewhere 1 1", now - 60, true},
        {"another host, a stamp from the future", "elsewhere 1 1", now + 3600, true},
        {"another host, an old stamp", "elsewhere 1 1", now - upload_record_age - 1, false},
        {"a garbled owner", "garbled", now - upload_record_age - 1, false},
    };
    for (const row& r : rows) {
        upload_record record = two_files(false);
        record.owner = r.owner;
        record.stamp = r.stamp;
        EXPECT_EQ(upload_owner_running(record, now), r.running) << r.what;
    }
}
