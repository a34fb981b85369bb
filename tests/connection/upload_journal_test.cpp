// The upload record and its planner, from tables: the names it makes, what it
// reads and refuses, and the changes that undo or finish an upload from every
// state a cut can leave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "connection/sftp_parts.h"
#include "connection/upload_journal.h"

namespace {

// The sixteen-character lowercase token every fixture and scratch name below is built from; the
// record-name table shows that an uppercase or fifteen-character form of it is not taken as a
// token.
const std::string token = "0123456789abcdef";
// The upload record's name for this token; the undo table adds it to every folder listing and
// expects its removal as each plan's last change.
const std::string record_file = ".brimlet.0123456789abcdef.upload";

// A record of the older version, which kept no identities, or one of this version.
upload_record two_files(bool placing, bool identities = false)
{
    upload_record record;
    record.token = token;
    record.owner = "host 12 34";
    record.stamp = 1700000000;
    record.placing = placing;
    // gateway.conf has both a temporary and an aside, so it replaces a file already there; new.xml
    // has an empty aside, so the upload adds it. The identity strings are the same ones the undo
    // table's ours map reads back.
    record.files = {{"gateway.conf", ".gateway.conf." + token + ".part", ".gateway.conf." + token + ".old",
                     identities ? "40 1700000000" : ""},
                    {"new.xml", ".new.xml." + token + ".part", "", identities ? "9 1700000001" : ""}};
    return record;
}

} // namespace

TEST(upload_journal, scratch_names_fit_the_name_limit_and_cut_at_a_character)
{
    struct row {
        const char* what;
        std::string name;
    };
    // The rows sit around 232 bytes, the longest name kept whole: with ".part", 1 dot + 232 + 1
    // dot + 16 token bytes + 5 = 255. The last row is an 'x' then 127 two-byte characters, 255
    // bytes in all, so each character starts at an odd offset and a byte count can land inside
    // one.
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
        // Each name is tried with both suffixes, and the 232-byte bound for a whole name is
        // checked with the shorter ".old" too.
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
            // The part before the stem's last '~' is taken as the kept prefix of the name; with no
            // '~', rfind gives npos and min keeps the whole stem.
            const std::size_t kept = std::min(stem.rfind('~'), stem.size());
            EXPECT_EQ(r.name.compare(0, kept, stem, 0, kept), 0);
            if (kept < r.name.size()) {
                // The byte right after the kept prefix must not be a UTF-8 continuation byte
                // (10xxxxxx), so the prefix ends where a character ends.
                EXPECT_NE(static_cast<unsigned char>(r.name[kept]) & 0xC0, 0x80);
            }
        }
    }
    // Two long names sharing their beginning get two scratch names.
    EXPECT_NE(upload_scratch_name(std::string(250, 'a') + "1", token, 0, ".part"),
              upload_scratch_name(std::string(250, 'a') + "2", token, 1, ".part"));
    // For a 250-byte name, what temporary_target gives for the unique temporary name must be
    // exactly 23 bytes shorter than that name.
    EXPECT_EQ(temporary_target(unique_temporary_name(std::string(250, 'z'))).size() + 23,
              unique_temporary_name(std::string(250, 'z')).size());
}

TEST(upload_journal, record_names_are_ours_only_with_a_token)
{
    struct row {
        std::string file;
        bool ours, committed;
    };
    // Only a leading dot, "brimlet", a 16-character lowercase token and ".upload" or ".done"
    // count; ".done" is the committed form. A missing token, a wrong-length or uppercase token, an
    // extra suffix or a missing dot are all refused.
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
        // found and committed are checked only for names that are accepted; nothing is expected of
        // them after a refusal.
        EXPECT_EQ(is_upload_record_name(r.file, found, committed), r.ours) << r.file;
        if (r.ours) {
            EXPECT_EQ(found, token);
            EXPECT_EQ(committed, r.committed) << r.file;
        }
    }
}

TEST(upload_journal, a_record_reads_back_as_written_and_anything_else_is_refused)
{
    // The tab and '%' in a name, an identity and the owner are the separator and escape characters
    // of the line format, so reading back equal shows they are escaped when written and restored
    // when read.
    upload_record odd = two_files(true, true);
    odd.files.push_back({"50% name.xml", ".50% name.xml." + token + ".part", "", "a\tb %"});
    odd.owner = "host\twith a tab 1 2";
    for (const upload_record& record : {two_files(false), two_files(true), two_files(true, true), odd}) {
        // The token to expect is passed in, and the result tests false when the text is refused.
        const auto read = parse_upload_record(print_upload_record(record), token);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, record);
    }
    // The older version's record: three fields a file, no identities.
    const std::string older = "brimlet upload 1\ntoken " + token + "\nowner host 12 34\nstamp 1700000000\n"
                              "phase placing\nfile gateway.conf\t.gateway.conf." + token + ".part\t.gateway.conf." +
                              token + ".old\nfile new.xml\t.new.xml." + token + ".part\t-\nend\n";
    // The hand-written version 1 text has tab-separated name, temporary and aside per file line,
    // with "-" for no aside. It must read as two_files(true), whose identities are empty.
    EXPECT_EQ(parse_upload_record(older, token), two_files(true));
    const std::string good = print_upload_record(two_files(true, true));
    // Swaps the first occurrence of from in a valid version 2 record, so each row below differs
    // from an accepted text in one place only.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct row {
        const char* what;
        std::string text;
    };
    // The first row cuts "end\n" from the end. The limit row appends upload_record_limit newlines,
    // so the text passes the limit whatever it held. The last three rows show that a version 2
    // file line needs exactly four fields and a version 1 line must not have the fourth.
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
        {"an identity in an older record", replaced("brimlet upload 2", "brimlet upload 1")},
        {"no identity in a record of this version", replaced("\t9 1700000001\n", "\n")},
        {"a field too many", replaced("\t9 1700000001\n", "\t9 1700000001\tx\n")},
    };
    for (const row& r : rows)
        EXPECT_FALSE(parse_upload_record(r.text, token)) << r.what;
}

// Every state a cut can leave, with what the next connect does about it; a
// name that holds another file than the upload placed (another upload's since)
// is left as it is, and only the upload's own scratch files of it go.
TEST(upload_journal, undo_and_finish_from_each_state_a_cut_leaves)
{
    // Scratch names the record lists; present sets mix them with the real names to stand for each
    // point a cut can stop at.
    const std::string conf_part = ".gateway.conf." + token + ".part", conf_old = ".gateway.conf." + token + ".old";
    const std::string new_part = ".new.xml." + token + ".part";
    const std::map<std::string, std::string> ours = {{"gateway.conf", "40 1700000000"}, {"new.xml", "9 1700000001"}};
    // Identities that differ from the recorded ones in one field each, standing for files placed
    // at those names by another upload since.
    const std::map<std::string, std::string> others = {{"gateway.conf", "40 1700000700"}, {"new.xml", "12 1700000001"}};
    struct row {
        const char* what;
        bool placing;
        std::set<std::string> present;
        std::vector<upload_change> changes; // before the record's removal
        std::vector<std::string> put_back, removed, kept;
        std::vector<std::string> identities = {}; // the names whose identity the plan asks for
        const std::map<std::string, std::string>* read = nullptr; // what the route reads of them (null: no identities)
    };
    // Where an aside is present, it is renamed back, after any file at its name is removed. When
    // new.xml is placed, it has no aside and is removed. Temporaries are always removed. With
    // identities, a name reading as another's is kept and only its aside goes. A target whose
    // temporary is still present is kept even when it reads as ours.
    const row rows[] = {
        {"cut while sending", false, {"gateway.conf", conf_part}, {{conf_part, {}}}, {}, {}, {}},
        {"sending, a name the record knows but never wrote", false, {"gateway.conf", "new.xml"}, {}, {}, {}, {}},
        {"placing, nothing moved yet", true, {"gateway.conf", conf_part, new_part}, {{conf_part, {}}, {new_part, {}}},
         {}, {}, {}},
        {"the previous file stepped aside", true, {conf_old, conf_part, new_part},
         {{conf_old, "gateway.conf"}, {conf_part, {}}, {new_part, {}}}, {"gateway.conf"}, {}, {}},
        {"the new file took its place", true, {conf_old, "gateway.conf", new_part},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {new_part, {}}}, {"gateway.conf"}, {}, {}},
        {"cut while undoing, the new file removed", true, {conf_old, new_part},
         {{conf_old, "gateway.conf"}, {new_part, {}}}, {"gateway.conf"}, {}, {}},
        {"every file in place", true, {conf_old, "gateway.conf", "new.xml"},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {"new.xml", {}}}, {"gateway.conf"}, {"new.xml"}, {}},
        {"already undone", true, {"gateway.conf"}, {}, {}, {}, {}},
        {"every file in place, read as placed", true, {conf_old, "gateway.conf", "new.xml"},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {"new.xml", {}}}, {"gateway.conf"}, {"new.xml"}, {},
         {"gateway.conf", "new.xml"}, &ours},
        {"every file in place, both replaced since", true, {conf_old, "gateway.conf", "new.xml"}, {{conf_old, {}}},
         {}, {}, {"gateway.conf", "new.xml"}, {"gateway.conf", "new.xml"}, &others},
        {"stepped aside, another file took the free name", true, {conf_old, conf_part, "gateway.conf", new_part},
         {{conf_old, {}}, {conf_part, {}}, {new_part, {}}}, {}, {}, {"gateway.conf"}, {}, &ours},
        {"cut while keeping another's file, the aside gone", true, {"gateway.conf", "new.xml"}, {{"new.xml", {}}}, {},
         {"new.xml"}, {}, {"new.xml"}, &ours},
        {"a name not sent yet holds another's file", true, {conf_old, "gateway.conf", new_part, "new.xml"},
         {{"gateway.conf", {}}, {conf_old, "gateway.conf"}, {new_part, {}}}, {"gateway.conf"}, {}, {},
         {"gateway.conf"}, &ours},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::set<std::string> present = r.present;
        present.insert(record_file);
        const upload_record record = two_files(r.placing, r.read != nullptr);
        // identity_names lists, in record order, only the names whose identity the plan depends
        // on; rows of records without identities expect none.
        EXPECT_EQ(identity_names(record, present), r.identities);
        std::map<std::string, std::string> read;
        // Identities are filled only for the requested names, so r.read is dereferenced only in
        // rows that ask for some and may stay null elsewhere.
        for (const std::string& name : r.identities)
            read[name] = r.read->at(name);
        const upload_plan plan = plan_undo(record, present, record_file, read);
        std::vector<upload_change> expected = r.changes;
        // Every plan ends with the record's own removal, after all file changes.
        expected.push_back({record_file, {}});
        EXPECT_EQ(plan.changes, expected);
        EXPECT_EQ(plan.put_back, r.put_back);
        EXPECT_EQ(plan.removed, r.removed);
        EXPECT_EQ(plan.kept, r.kept);
    }
    const std::string done = ".brimlet." + token + ".done";
    // Finishing from a done marker removes the aside if it is still there, then the marker; placed
    // files and new.xml are not touched.
    EXPECT_EQ(plan_finish(two_files(true), {conf_old, "gateway.conf", "new.xml", done}, done).changes,
              (std::vector<upload_change>{{conf_old, {}}, {done, {}}}));
    EXPECT_EQ(plan_finish(two_files(true), {"gateway.conf", "new.xml", done}, done).changes,
              (std::vector<upload_change>{{done, {}}}));
}

// The lines of a settle: what it did, and where it stopped, each change made so far.
TEST(upload_journal, settle_lines_name_each_change)
{
    const std::string conf_old = ".gateway.conf." + token + ".old";
    const upload_record record = two_files(true, true);
    // new.xml reads "1 1", not its recorded "9 1700000001", so the plan keeps it. gateway.conf
    // matches, so its aside is put back.
    const std::map<std::string, std::string> read = {{"gateway.conf", "40 1700000000"}, {"new.xml", "1 1"}};
    const upload_plan plan = plan_undo(record, {conf_old, "gateway.conf", "new.xml", record_file}, record_file, read);
    // The put-back names come first, then the kept ones, joined by "; ".
    EXPECT_EQ(undone_line(plan), "An interrupted upload had stepped these files aside; put back in place: "
                                 "gateway.conf; left as they are, as they hold another file now: new.xml");
    // What the folder held after the stop: the previous file set aside, or
    // not (another program put it back meanwhile), or unread.
    const std::set<std::string> aside = {conf_old, "new.xml", record_file}, gone = {"new.xml", record_file};
    // done is how many of plan.changes were made before the stop: here the removal of
    // gateway.conf, then the rename of its aside to gateway.conf.
    struct row {
        std::size_t done;
        const std::set<std::string>* left;
        const char* line;
    };
    // After only the removal, the wording depends on whether the aside was still listed in left; a
    // null left, the folder unread, is worded as if it were gone. The host is the owner's first
    // field, "host".
    const row rows[] = {
        {0, &aside,
         "An interrupted upload from host could not be settled yet; the next connect tries again; nothing was "
         "changed yet"},
        {1, &aside,
         "An interrupted upload from host could not be settled yet; the next connect tries again. Done so far: "
         "removed, with the previous file still set aside: gateway.conf"},
        {1, &gone,
         "An interrupted upload from host could not be settled yet; the next connect tries again. Done so far: "
         "removed, and the previous file was not put back: gateway.conf"},
        {1, nullptr,
         "An interrupted upload from host could not be settled yet; the next connect tries again. Done so far: "
         "removed, and the previous file was not put back: gateway.conf"},
        {2, &gone,
         "An interrupted upload from host could not be settled yet; the next connect tries again. Done so far: "
         "put back in place: gateway.conf"},
    };
    for (const row& r : rows)
        EXPECT_EQ(unsettled_line(record, plan, r.done, r.left), r.line) << r.done;
}

// PCs are told apart by host name and machine id; an owner of the older
// version, without a machine id, by its host name alone.
TEST(upload_journal, an_owner_runs_while_its_process_lives_or_its_stamp_is_fresh)
{
    // machine_id_source is a global hook; the test sets a fixed id and puts the previous one back
    // at its end.
    const auto previous_source = machine_id_source;
    machine_id_source = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    const std::int64_t now = std::time(nullptr);
    // This process's and its parent's owner strings; the parent stands for another process of this
    // PC that is still running.
    const std::string own = sftp_part_owner(getpid());
    const std::string parent = sftp_part_owner(getppid());
    part_owner fields;
    ASSERT_TRUE(read_part_owner(own, fields));
    ASSERT_FALSE(fields.machine.empty());
    const std::string host = fields.host, machine = fields.machine;
    // Keeps the last two space-separated fields with their leading space, e.g. " 4242 1" from
    // "plant-pc-7 fedcba9876543210 4242 1". These are joined to other host and machine fields to
    // name the same live process.
    const std::string parent_process = parent.substr(parent.rfind(' ', parent.rfind(' ') - 1));
    struct row {
        const char* what;
        std::string owner;
        std::int64_t stamp;
        bool running;
    };
    // On this PC, whether the process lives decides, whatever the stamp. An owner in this very
    // process counts as not running. A different machine id under the same host name falls back to
    // the stamp's age, like another host. A stamp in the future counts as fresh.
    const row rows[] = {
        {"this process, connecting anew", own, now, false},
        {"another running process here, an old stamp", parent, now - 100000, true},
        {"an ended process here, a fresh stamp", host + " " + machine + " 999999999 1", now, false},
        {"an older owner here, its process running", host + parent_process, now - 100000, true},
        {"an older owner here, its process ended", host + " 999999999 1", now, false},
        {"another PC of this host name, a fresh stamp", host + " fedcba9876543210" + parent_process, now - 60, true},
        {"another PC of this host name, an old stamp", host + " fedcba9876543210" + parent_process,
         now - upload_record_age - 1, false},
        {"another host, a fresh stamp", "elsewhere 1 1", now - 60, true},
        {"another host, a stamp from the future", "elsewhere 1 1", now + 3600, true},
        {"another host, an old stamp", "elsewhere 1 1", now - upload_record_age - 1, false},
        {"a garbled owner", "garbled", now - upload_record_age - 1, false},
    };
    for (const row& r : rows) {
        upload_record record = two_files(false);
        record.owner = r.owner;
        record.stamp = r.stamp;
        // now is passed in so that every age is measured from the instant the rows were built
        // with.
        EXPECT_EQ(upload_owner_running(record, now), r.running) << r.what;
    }
    // A PC without a machine id writes the older owner.
    machine_id_source = [] { return std::string(); };
    // With an empty machine id, the owner is the host followed directly by the same last two
    // fields.
    EXPECT_EQ(sftp_part_owner(getpid()), host + own.substr(own.rfind(' ', own.rfind(' ') - 1)));
    machine_id_source = previous_source;
}

// Who holds the device, as the refused actions name it.
TEST(upload_journal, the_holder_is_named_with_its_host_and_the_time_it_counts_as_ended)
{
    upload_record record = two_files(true, true);
    // A machine id other than the hook's, so the holder is another PC and its end is told as a
    // time.
    record.owner = "plant-pc-7 fedcba9876543210 4242 1";
    record.stamp = 1700000000;
    const std::string text = holder_text(record, 1700000010);
    const std::string start =
        "an upload from plant-pc-7 holds the device; if it does not go on, it counts as ended from ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    std::tm parts{};
    // The end is one second past stamp + upload_record_age, formatted in local time just as the
    // text is expected to give it.
    const std::time_t ended = 1700000000 + upload_record_age + 1;
    localtime_r(&ended, &parts);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
    EXPECT_TRUE(text.ends_with(when)) << text;
    // A live process on this PC is named by host and process id and holds the device with no end
    // time.
    record.owner = sftp_part_owner(getppid());
    part_owner here;
    ASSERT_TRUE(read_part_owner(record.owner, here));
    EXPECT_EQ(holder_text(record, 1700000010), "an upload of another program on this PC (" + here.host + ", process " +
                                                   std::to_string(getppid()) + ") holds the device until that program ends");
    // A record without files is a settle's hold.
    record.files.clear();
    // An empty file list makes the record read as a settle's hold, which changes the wording both
    // for this PC and for another one.
    EXPECT_EQ(holder_text(record, 1700000010), "a settle of an interrupted upload by another program on this PC (" +
                                                   here.host + ", process " + std::to_string(getppid()) +
                                                   ") holds the device until that program ends");
    record.owner = "plant-pc-7 fedcba9876543210 4242 1";
    EXPECT_EQ(holder_text(record, 1700000010).rfind("plant-pc-7, settling an interrupted upload, holds the device; if "
                                                    "it does not go on, it counts as ended from ",
                                                    0),
              0u);
}
