#pragma once
// One configuration upload as a transaction on the device, the same on both
// routes. The upload draws a token and writes a record named by it into the
// device folder before its first temporary; every scratch name it makes
// carries the token. Stepped-aside files stay until every file is in place;
// one rename of the record commits. The next connect, from any PC, finishes a
// committed record and undoes an uncommitted one whose owner is gone. Nothing
// that no record of ours names, or that lacks our token, is ever touched.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One file of an upload: its name, its temporary, the name its previous
// file steps aside to (empty when the device had no file of that name), and
// what the route read of the sent file (upload_device_i::identity; empty
// until the files are sent, and in records of older versions).
struct upload_entry {
    std::string name, temporary, aside, identity;
    bool operator==(const upload_entry&) const = default;
};

struct upload_record {
    std::string token; // 16 lowercase hex digits
    std::string owner; // sftp_part_owner of the writing process
    std::int64_t stamp = 0; // unix seconds by the writer's clock, refreshed while it sends
    bool placing = false;   // files may be stepping aside and taking their places
    std::vector<upload_entry> files;
    bool operator==(const upload_record&) const = default;
};

// Records longer than this are not ours.
inline constexpr std::size_t upload_record_limit = 1 << 20;
// Past this age (by the reader's clock) a record from another PC counts as ended;
// its writer refreshes it far more often while it runs.
inline constexpr std::int64_t upload_record_age = 600;

// Test hook: the clock of stamps and ages, in unix seconds.
extern std::int64_t (*upload_clock)();

// FNV-1a, 64 bits: tells bytes apart, keeps no secret.
class fingerprint {
public:
    void add(const char* bytes, std::size_t size);
    void add(const std::string& bytes) { add(bytes.data(), bytes.size()); }
    // 16 lowercase hex digits.
    std::string hex() const;

private:
    std::uint64_t value_ = 14695981039346656037ull;
};

// 16 hex digits, drawn from the system's entropy.
std::string new_upload_token();
// "." stem "." token suffix, where stem is name, or name shortened at a UTF-8
// boundary and marked with index so that the whole fits the name limit.
std::string upload_scratch_name(const std::string& name, const std::string& token, std::size_t index,
                                const std::string& suffix);
// ".brimlet.<token>.upload", or ".done" once committed.
std::string upload_record_name(const std::string& token, bool committed);
// Whether file is such a record name; then its token and whether it is committed.
bool is_upload_record_name(const std::string& file, std::string& token, bool& committed);

std::string print_upload_record(const upload_record& record);
// Untrusted text: a record of token only when whole (its end line present),
// within the limit, and every scratch name carries the token and every name is
// a plain name of the folder. Records of the older version (no identities) read too.
std::optional<upload_record> parse_upload_record(const std::string& text, const std::string& token);

// One change to the device folder: a rename when to is set, else a removal.
struct upload_change {
    std::string from, to;
    bool operator==(const upload_change&) const = default;
};
struct upload_plan {
    std::vector<upload_change> changes; // in order; the record's removal last
    std::vector<std::string> put_back;  // previous files that go back in place
    std::vector<std::string> removed;   // new files the device had none of before
    std::vector<std::string> kept;      // names that hold another file than the upload placed: left alone
    bool operator==(const upload_plan&) const = default;
};
// The names whose identity plan_undo asks for: those the record's upload may
// have placed its file at, where the record knows that file's identity.
std::vector<std::string> identity_names(const upload_record& record, const std::set<std::string>& present);
// What brings the folder (present: its names) back to before the record's
// upload; record_file is the record's own name; identities: what the route
// reads now of each of identity_names. A name that holds another file than
// the upload placed is left as it is, with the upload's own scratch files of it.
upload_plan plan_undo(const upload_record& record, const std::set<std::string>& present,
                      const std::string& record_file, const std::map<std::string, std::string>& identities = {});
// What ends a committed upload: its stepped-aside files and leftovers go.
upload_plan plan_finish(const upload_record& record, const std::set<std::string>& present,
                        const std::string& record_file);

// Whether the record's writer may still be running: on this PC its process
// (other than this one) with the same start time; elsewhere, a time stamp no
// older than the age by now.
bool upload_owner_running(const upload_record& record, std::int64_t now);
// Who holds the device while the record's writer may run, and from when it
// counts as ended, for the Errors lines of the actions it holds off.
std::string holder_text(const upload_record& record, std::int64_t now);
// What an ended record that is still on the device tells the actions it stops.
std::string not_settled_text(const upload_record& record);
// The Errors line of a settle that left ended records alone while holder holds the device.
std::string settle_yield_line(const std::vector<upload_record>& records, const std::string& holder);

// The Output lines of a settle.
std::string undone_line(const upload_plan& plan);
std::string finished_line(const upload_record& record);
// The Errors line of a settle that stopped after the first done of the plan's changes;
// left: the folder's names read after the stop, null when unread; why: empty, or
// a clause that tells why it stopped (", as ...").
std::string unsettled_line(const upload_record& record, const upload_plan& plan, std::size_t done,
                           const std::set<std::string>* left = nullptr, const std::string& why = {});

// Test hook: called before each change an upload or a settle makes to the
// device, with its number counted from 1 per action. Tests end the process there.
extern void (*upload_device_step)(int step);
