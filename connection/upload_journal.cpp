/*
 * Implements the upload journal: names for scratch files and records, printing and strict parsing
 * of a record's text, the plans that undo or finish a record's upload, and the lines that report a
 * settle. A record goes out through print_upload_record and comes back through
 * parse_upload_record, which accepts only a whole text whose scratch names carry the record's
 * token. identity_names tells the caller which names to read identities of. Those identities then
 * go into plan_undo, while a committed record gets plan_finish instead, and the plan's changes are
 * made in order. upload_owner_running and holder_text decide and word whether a writer may still
 * hold the device, and unsettled_line words a plan that stopped after a given number of its
 * changes.
 */
#include "connection/upload_journal.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <sstream>

#include "connection/sftp_files.h"
#include "connection/sftp_parts.h"
#include "model/xml/whole_file.h"

void (*upload_device_step)(int step) = nullptr;

namespace {

// The default of upload_clock: wall-clock seconds, widened to the 64 bits of a record's stamp.
std::int64_t system_clock_seconds()
{
    return std::int64_t(std::time(nullptr));
}

// Version 2 gives each file the identity of what the upload sent; version 1
// records, of the older program, are read as that program read them.
const char* const header = "brimlet upload 2";
// Selects three tab-separated fields per file line in the parser instead of four.
const char* const older_header = "brimlet upload 1";
// Records are named ".brimlet.<token>.upload", or ".done" once committed. ".part" marks a
// temporary and ".old" marks a previous file stepped aside.
const std::string record_prefix = ".brimlet.";
const std::string open_suffix = ".upload", done_suffix = ".done";
const std::string part_suffix = ".part", old_suffix = ".old";


// Tab, line ends and "%" written as "%XX", so that any name fits on its line.
std::string escaped(const std::string& name)
{
    // Each byte below 0x20, DEL and '%' becomes '%' and two uppercase hex digits, so a tab (0x09)
    // becomes "%09" and can never split fields. UTF-8 bytes of 0x80 and up pass unchanged.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two characters after it: for "ab%4", size 4 and i 2, 2 + 2 >= 4 rejects it.
        // Only uppercase hex is accepted, as escaped writes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto value = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int high = value(text[i + 1]), low = value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

bool is_plain_name(const std::string& name)
{
    // The name must fit the file system's limit on one name and pass is_safe_local_name.
    return name.size() <= NAME_MAX && is_safe_local_name(name);
}

// A scratch name of this token: ".", a stem, ".", the token, the suffix.
bool is_scratch_of(const std::string& name, const std::string& token, const std::string& suffix)
{
    // The name must be longer than ".<token><suffix>" by at least two: the leading '.' and one
    // stem byte. With a 16-digit token and ".part", end is 22 bytes long, so the name needs at
    // least 24.
    const std::string end = "." + token + suffix;
    return is_plain_name(name) && name.size() > end.size() + 1 && name.front() == '.' && name.ends_with(end);
}

// The owner's host as lines show it.
std::string owner_host(const upload_record& record)
{
    part_owner owner;
    // A record whose owner text does not read as a part owner is shown as from "an unknown PC".
    return read_part_owner(record.owner, owner) ? shown_name(owner.host) : std::string("an unknown PC");
}

std::string local_time_text(std::int64_t seconds)
{
    const std::time_t when = std::time_t(seconds);
    std::tm parts{};
    char text[64] = {};
    // If conversion to local time or formatting fails, the plain count of seconds is shown
    // instead.
    if (!localtime_r(&when, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts))
        return std::to_string(seconds);
    return text;
}

} // namespace

std::int64_t (*upload_clock)() = system_clock_seconds;

void fingerprint::add(const char* bytes, std::size_t size)
{
    // FNV-1a order: each byte is XORed in before the multiply by the 64-bit prime, and unsigned
    // arithmetic wraps modulo 2^64.
    for (std::size_t i = 0; i < size; ++i) {
        value_ ^= static_cast<unsigned char>(bytes[i]);
        value_ *= 1099511628211ull;
    }
}

std::string fingerprint::hex() const
{
    static const char digits[] = "0123456789abcdef";
    // Most significant nibble first: i = 0 takes bits 60 to 63. Leading zeros stay, so the text is
    // always 16 digits.
    std::string text(16, '0');
    for (std::size_t i = 0; i < 16; ++i)
        text[i] = digits[(value_ >> (60 - 4 * i)) & 0xf];
    return text;
}

std::string new_upload_token()
{
    return random_name_token();
}

std::string upload_scratch_name(const std::string& name, const std::string& token, std::size_t index,
                                const std::string& suffix)
{
    // What NAME_MAX leaves for the stem after two dots, the token and the suffix. With NAME_MAX
    // 255, a 16-digit token and ".part", room is 255 - 23 = 232, so a name of up to 232 bytes is
    // kept whole.
    const std::size_t room = NAME_MAX - (1 + 1 + token.size() + suffix.size());
    if (name.size() <= room)
        return "." + name + "." + token + suffix;
    // Two long names of one upload may share their beginning: the index keeps them apart.
    const std::string mark = "~" + std::to_string(index);
    // The name is longer than room here, so name[cut] exists. It is the first byte dropped.
    // Stepping back over continuation bytes (10xxxxxx) keeps the stem from ending inside a UTF-8
    // character. With mark "~3" and room 232, cut starts at 230.
    std::size_t cut = room - mark.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return "." + name.substr(0, cut) + mark + "." + token + suffix;
}

std::string upload_record_name(const std::string& token, bool committed)
{
    return record_prefix + token + (committed ? done_suffix : open_suffix);
}

bool is_upload_record_name(const std::string& file, std::string& token, bool& committed)
{
    for (const bool done : {false, true}) {
        const std::string& suffix = done ? done_suffix : open_suffix;
        // The length must match exactly and the middle must be a valid token. ".upload" is tried
        // before ".done".
        if (file.size() == record_prefix.size() + name_token_digits + suffix.size() && file.starts_with(record_prefix) &&
            file.ends_with(suffix) && is_name_token(file.substr(record_prefix.size(), name_token_digits))) {
            token = file.substr(record_prefix.size(), name_token_digits);
            committed = done;
            return true;
        }
    }
    return false;
}

std::string print_upload_record(const upload_record& record)
{
    // One key line each for token, owner, stamp and phase, one tab-separated "file" line per
    // entry, and a closing "end". An empty aside or identity is written as "-".
    std::string text = std::string(header) + "\n";
    text += "token " + record.token + "\n";
    text += "owner " + escaped(record.owner) + "\n";
    text += "stamp " + std::to_string(record.stamp) + "\n";
    text += std::string("phase ") + (record.placing ? "placing" : "sending") + "\n";
    const auto optional = [](const std::string& field) { return field.empty() ? std::string("-") : escaped(field); };
    for (const upload_entry& file : record.files)
        text += "file " + escaped(file.name) + "\t" + escaped(file.temporary) + "\t" + optional(file.aside) + "\t" +
                optional(file.identity) + "\n";
    return text + "end\n";
}

std::optional<upload_record> parse_upload_record(const std::string& text, const std::string& token)
{
    // Oversized text and a bad token are rejected before any line is read.
    if (text.size() > upload_record_limit || !is_name_token(token))
        return std::nullopt;
    upload_record record;
    std::istringstream in(text);
    std::string line;
    const auto next = [&](const std::string& key) -> std::optional<std::string> {
        if (!std::getline(in, line) || !line.starts_with(key + " "))
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    if (!std::getline(in, line) || (line != header && line != older_header))
        return std::nullopt;
    // The header line decides whether file lines carry an identity.
    const std::size_t fields_of_a_file = line == header ? 4 : 3;
    const auto read_token = next("token");
    // The token inside the text must match the one taken from the record's file name.
    if (!read_token || *read_token != token)
        return std::nullopt;
    record.token = token;
    const auto owner = next("owner");
    const auto owner_text = owner ? unescaped(*owner) : std::nullopt;
    if (!owner_text)
        return std::nullopt;
    record.owner = *owner_text;
    const auto stamp = next("stamp");
    // At most 18 characters, with an optional leading minus, keeps stoll within range. A lone "-"
    // has no digits and is rejected.
    if (!stamp || stamp->empty() || stamp->size() > 18 ||
        stamp->find_first_not_of("0123456789", (*stamp)[0] == '-' ? 1 : 0) != std::string::npos || *stamp == "-")
        return std::nullopt;
    record.stamp = std::stoll(*stamp);
    const auto phase = next("phase");
    if (!phase || (*phase != "sending" && *phase != "placing"))
        return std::nullopt;
    record.placing = *phase == "placing";
    std::set<std::string> names;
    while (std::getline(in, line)) {
        if (line == "end")
            return in.peek() == std::char_traits<char>::eof() ? std::optional(record) : std::nullopt;
        if (!line.starts_with("file "))
            return std::nullopt;
        std::vector<std::string> fields;
        // Splits the rest of the line at every tab. Two tabs in a row give an empty field, which
        // must still pass the name checks.
        for (std::size_t at = 5;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        if (fields.size() != fields_of_a_file)
            return std::nullopt;
        const auto optional = [](const std::string& field) {
            return field == "-" ? std::optional<std::string>("") : unescaped(field);
        };
        const auto name = unescaped(fields[0]);
        const auto temporary = unescaped(fields[1]);
        const auto aside = optional(fields[2]);
        // A version 1 line has no fourth field, so its identity stays empty.
        const auto identity = fields.size() > 3 ? optional(fields[3]) : std::optional<std::string>("");
        if (!name || !temporary || !aside || !identity || !is_plain_name(*name) ||
            !is_scratch_of(*temporary, token, part_suffix) ||
            (!aside->empty() && !is_scratch_of(*aside, token, old_suffix)))
            return std::nullopt;
        // One entry per name and per scratch name: no step may act twice on a file.
        for (const std::string* each : {&*name, &*temporary, &*aside})
            if (!each->empty() && !names.insert(*each).second)
                return std::nullopt;
        record.files.push_back({*name, *temporary, *aside, *identity});
    }
    // Running out of lines without "end" means the record was cut short, and it is rejected.
    return std::nullopt;
}

std::vector<std::string> identity_names(const upload_record& record, const std::set<std::string>& present)
{
    std::vector<std::string> names;
    const auto has = [&](const std::string& name) { return !name.empty() && present.count(name) != 0; };
    // While sending, no file has taken its place, so no identity is needed.
    if (!record.placing)
        return names;
    for (const upload_entry& file : record.files)
        if (!file.identity.empty() && !has(file.temporary) && has(file.name) && (has(file.aside) || file.aside.empty()))
            names.push_back(file.name);
    return names;
}

upload_plan plan_undo(const upload_record& record, const std::set<std::string>& present,
                      const std::string& record_file, const std::map<std::string, std::string>& identities)
{
    upload_plan plan;
    const auto has = [&](const std::string& name) { return !name.empty() && present.count(name) != 0; };
    for (const upload_entry& file : record.files) {
        // Each entry's case is chosen by which of its temporary and aside are still present.
        const bool temporary = has(file.temporary), aside = has(file.aside);
        if (!record.placing) {
            // Nothing has taken a place yet: only the temporaries go.
            if (temporary)
                plan.changes.push_back({file.temporary, {}});
            continue;
        }
        // Whether the name holds the file this upload placed; a record of the
        // older version knows no identity and is undone as that version did.
        const auto placed_here = [&] {
            if (file.identity.empty())
                return true;
            // A name whose identity was not read counts as not holding the upload's file.
            const auto read = identities.find(file.name);
            return read != identities.end() && read->second == file.identity;
        };
        // Each order leaves a state that the same rules settle when cut.
        if (temporary && aside) {
            // The temporary was never renamed in. A present name therefore holds another file: it
            // stays, and the stepped-aside file is removed. Otherwise the aside goes back under
            // the name.
            if (has(file.name)) {
                // The upload's file never took the name: another file did since.
                plan.changes.push_back({file.aside, {}});
                plan.kept.push_back(file.name);
            } else {
                plan.changes.push_back({file.aside, file.name});
                plan.put_back.push_back(file.name);
            }
            plan.changes.push_back({file.temporary, {}});
        } else if (temporary) {
            // Only the temporary is left, and the name was never touched by this upload.
            plan.changes.push_back({file.temporary, {}});
        } else if (aside) {
            if (has(file.name) && !placed_here()) {
                plan.changes.push_back({file.aside, {}});
                plan.kept.push_back(file.name);
                continue;
            }
            // The upload's file is removed first so that the rename back finds the name free.
            if (has(file.name))
                plan.changes.push_back({file.name, {}});
            plan.changes.push_back({file.aside, file.name});
            plan.put_back.push_back(file.name);
        } else if (file.aside.empty() && has(file.name)) {
            // The device had no file of this name, so the upload's own file is simply removed.
            // When the aside was made but is gone, nothing is done for the entry.
            if (placed_here()) {
                plan.changes.push_back({file.name, {}});
                plan.removed.push_back(file.name);
            } else {
                plan.kept.push_back(file.name);
            }
        }
    }
    // Removing the record last means a plan cut short still leaves a record naming what is left,
    // and the next connect settles it. Scratch files that no record names are never touched.
    plan.changes.push_back({record_file, {}});
    return plan;
}

upload_plan plan_finish(const upload_record& record, const std::set<std::string>& present,
                        const std::string& record_file)
{
    upload_plan plan;
    for (const upload_entry& file : record.files)
        for (const std::string* left : {&file.aside, &file.temporary})
            if (!left->empty() && present.count(*left))
                plan.changes.push_back({*left, {}});
    plan.changes.push_back({record_file, {}});
    return plan;
}

bool upload_owner_running(const upload_record& record, std::int64_t now)
{
    part_owner owner;
    // This process connects anew: its own earlier upload is over.
    if (read_part_owner(record.owner, owner) && owner_on_this_pc(owner))
        return owner_process_running(owner);
    // With stamp 1000, a reader at 1600 still counts the writer as running (600 <= 600); at 1601
    // it has ended.
    return now - record.stamp <= upload_record_age;
}

std::string holder_text(const upload_record& record, std::int64_t now)
{
    // A record without files is a settle's hold.
    const bool settle = record.files.empty();
    part_owner owner;
    if (read_part_owner(record.owner, owner) && owner_on_this_pc(owner))
        return std::string(settle ? "a settle of an interrupted upload by" : "an upload of") +
               " another program on this PC (" + shown_name(owner.host) + ", process " + std::to_string(owner.pid) +
               ") holds the device until that program ends";
    // A record written since this PC looked holds off at least until now, whatever its writer's clock says.
    const std::int64_t ended = std::max(record.stamp + upload_record_age + 1, now);
    return (settle ? owner_host(record) + ", settling an interrupted upload," : "an upload from " + owner_host(record)) +
           " holds the device; if it does not go on, it counts as ended from " + local_time_text(ended);
}

std::string not_settled_text(const upload_record& record)
{
    return "an interrupted upload from " + owner_host(record) + " is not settled yet";
}

std::string settle_yield_line(const std::vector<upload_record>& records, const std::string& holder)
{
    std::vector<std::string> hosts;
    // Each host is named once, in the order its records first appear.
    for (const upload_record& record : records)
        if (const std::string host = owner_host(record); std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    std::string names;
    for (const std::string& host : hosts)
        names += (names.empty() ? "" : ", ") + host;
    const bool one = records.size() == 1;
    return std::string(one ? "An interrupted upload" : "Interrupted uploads") + " from " + names +
           (one ? " was" : " were") + " left for a later connect to settle: " + holder;
}

std::string undone_line(const upload_plan& plan)
{
    std::string line;
    if (!plan.put_back.empty()) {
        std::vector<std::string> shown;
        for (const std::string& name : plan.put_back)
            shown.push_back(shown_name(name));
        line = put_back_line(shown);
    }
    const std::pair<const std::vector<std::string>*, const char*> parts[] = {
        {&plan.removed, "; removed, as the device had none before: "},
        {&plan.kept, "; left as they are, as they hold another file now: "},
    };
    for (const auto& [names, text] : parts)
        if (!names->empty())
            line += (line.empty() ? "An interrupted upload was undone" : "") + std::string(text) + shown_names(*names);
    // Nothing was put back, removed or kept.
    if (line.empty())
        line = "An interrupted upload was undone before any file took its place; the device keeps its previous "
               "configuration";
    return line;
}

std::string finished_line(const upload_record& record)
{
    std::vector<std::string> names;
    for (const upload_entry& file : record.files)
        names.push_back(file.name);
    // Another upload may have replaced them since: the line tells what this one did.
    return "An interrupted upload had put its files in place before it ended: " +
           shown_names(names) + "; what it left over was removed";
}

std::string unsettled_line(const upload_record& record, const upload_plan& plan, std::size_t done,
                           const std::set<std::string>* left, const std::string& why)
{
    const auto in = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string> put_back, removed, taken, kept;
    // Removed names whose previous file is seen still set aside; of the others that is not known.
    std::vector<std::string> aside;
    // Replays only the changes already made: the first done, capped at the plan's length. A rename
    // counts as putting the file back.
    for (std::size_t i = 0; i < done && i < plan.changes.size(); ++i) {
        const upload_change& change = plan.changes[i];
        if (!change.to.empty()) {
            if (in(plan.put_back, change.to))
                put_back.push_back(change.to);
            continue;
        }
        for (const upload_entry& file : record.files) {
            if (change.from == file.name && in(plan.removed, file.name))
                removed.push_back(file.name);
            else if (change.from == file.name)
                (left && !file.aside.empty() && left->count(file.aside) ? aside : taken).push_back(file.name);
            else if (change.from == file.aside && in(plan.kept, file.name))
                kept.push_back(file.name);
        }
    }
    // A name put back in the end was removed only on the way.
    std::erase_if(taken, [&](const std::string& name) { return in(put_back, name); });
    // plan_undo may remove a name and then rename its aside into it. When both steps were made,
    // the name counts only as put back.
    std::erase_if(aside, [&](const std::string& name) { return in(put_back, name); });
    std::string line = "An interrupted upload from " + owner_host(record) +
                       " could not be settled yet" + why + "; the next connect tries again";
    const std::pair<const std::vector<std::string>*, const char*> parts[] = {
        {&put_back, "put back in place: "},
        {&removed, "removed, as the device had none before: "},
        {&aside, "removed, with the previous file still set aside: "},
        {&taken, "removed, and the previous file was not put back: "},
        {&kept, "left as they are, as they hold another file now: "},
    };
    std::string made;
    for (const auto& [names, text] : parts)
        if (!names->empty())
            made += (made.empty() ? "" : "; ") + std::string(text) + shown_names(*names);
    // When no made change matched any group, the line says nothing was changed yet.
    return line + (made.empty() ? "; nothing was changed yet" : ". Done so far: " + made);
}
