#include "connection/upload_journal.h"

#include <unistd.h>

#include <climits>
#include <sstream>

#include "connection/sftp_files.h"
#include "connection/sftp_parts.h"
#include "model/xml/whole_file.h"

void (*upload_device_step)(int step) = nullptr;

namespace {

constexpr std::size_t token_digits = 16;
const char* const header = "brimlet upload 1";
const std::string record_prefix = ".brimlet.";
const std::string open_suffix = ".upload", done_suffix = ".done";
const std::string part_suffix = ".part", old_suffix = ".old";

bool is_token(const std::string& text)
{
    return text.size() == token_digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Tab, line ends and "%" written as "%XX", so that any name fits on its line.
std::string escaped(const std::string& name)
{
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
    return name.size() <= NAME_MAX && is_safe_local_name(name);
}

// A scratch name of this token: ".", a stem, ".", the token, the suffix.
bool is_scratch_of(const std::string& name, const std::string& token, const std::string& suffix)
{
    const std::string end = "." + token + suffix;
    return is_plain_name(name) && name.size() > end.size() + 1 && name.front() == '.' && name.ends_with(end);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + shown_name(name);
    return text;
}

} // namespace

std::string new_upload_token()
{
    return random_name_token();
}

std::string upload_scratch_name(const std::string& name, const std::string& token, std::size_t index,
                                const std::string& suffix)
{
    const std::size_t room = NAME_MAX - (1 + 1 + token.size() + suffix.size());
    if (name.size() <= room)
        return "." + name + "." + token + suffix;
    // Two long names of one upload may share their beginning: the index keeps them apart.
    const std::string mark = "~" + std::to_string(index);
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
        if (file.size() == record_prefix.size() + token_digits + suffix.size() && file.starts_with(record_prefix) &&
            file.ends_with(suffix) && is_token(file.substr(record_prefix.size(), token_digits))) {
            token = file.substr(record_prefix.size(), token_digits);
            committed = done;
            return true;
        }
    }
    return false;
}

std::string print_upload_record(const upload_record& record)
{
    std::string text = std::string(header) + "\n";
    text += "token " + record.token + "\n";
    text += "owner " + escaped(record.owner) + "\n";
    text += "stamp " + std::to_string(record.stamp) + "\n";
    text += std::string("phase ") + (record.placing ? "placing" : "sending") + "\n";
    for (const upload_entry& file : record.files)
        text += "file " + escaped(file.name) + "\t" + escaped(file.temporary) + "\t" +
                (file.aside.empty() ? "-" : escaped(file.aside)) + "\n";
    return text + "end\n";
}

std::optional<upload_record> parse_upload_record(const std::string& text, const std::string& token)
{
    if (text.size() > upload_record_limit || !is_token(token))
        return std::nullopt;
    upload_record record;
    std::istringstream in(text);
    std::string line;
    const auto next = [&](const std::string& key) -> std::optional<std::string> {
        if (!std::getline(in, line) || !line.starts_with(key + " "))
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    if (!std::getline(in, line) || line != header)
        return std::nullopt;
    const auto read_token = next("token");
    if (!read_token || *read_token != token)
        return std::nullopt;
    record.token = token;
    const auto owner = next("owner");
    const auto owner_text = owner ? unescaped(*owner) : std::nullopt;
    if (!owner_text)
        return std::nullopt;
    record.owner = *owner_text;
    const auto stamp = next("stamp");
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
        const std::string fields = line.substr(5);
        const std::size_t first = fields.find('\t');
        const std::size_t second = first == std::string::npos ? first : fields.find('\t', first + 1);
        if (second == std::string::npos || fields.find('\t', second + 1) != std::string::npos)
            return std::nullopt;
        const auto name = unescaped(fields.substr(0, first));
        const auto temporary = unescaped(fields.substr(first + 1, second - first - 1));
        const std::string aside_field = fields.substr(second + 1);
        const auto aside = aside_field == "-" ? std::optional<std::string>("") : unescaped(aside_field);
        if (!name || !temporary || !aside || !is_plain_name(*name) || !is_scratch_of(*temporary, token, part_suffix) ||
            (!aside->empty() && !is_scratch_of(*aside, token, old_suffix)))
            return std::nullopt;
        // One entry per name and per scratch name: no step may act twice on a file.
        for (const std::string* each : {&*name, &*temporary, &*aside})
            if (!each->empty() && !names.insert(*each).second)
                return std::nullopt;
        record.files.push_back({*name, *temporary, *aside});
    }
    return std::nullopt;
}

upload_plan plan_undo(const upload_record& record, const std::set<std::string>& present,
                      const std::string& record_file)
{
    upload_plan plan;
    const auto has = [&](const std::string& name) { return !name.empty() && present.count(name) != 0; };
    for (const upload_entry& file : record.files) {
        const bool temporary = has(file.temporary), aside = has(file.aside);
        if (!record.placing) {
            // Nothing has taken a place yet: only the temporaries go.
            if (temporary)
                plan.changes.push_back({file.temporary, {}});
            continue;
        }
        // Each order leaves a state that the same rules settle when cut.
        if (temporary && aside) {
            plan.changes.push_back({file.aside, file.name});
            plan.changes.push_back({file.temporary, {}});
            plan.put_back.push_back(file.name);
        } else if (temporary) {
            plan.changes.push_back({file.temporary, {}});
        } else if (aside) {
            if (has(file.name))
                plan.changes.push_back({file.name, {}});
            plan.changes.push_back({file.aside, file.name});
            plan.put_back.push_back(file.name);
        } else if (file.aside.empty() && has(file.name)) {
            plan.changes.push_back({file.name, {}});
            plan.removed.push_back(file.name);
        }
    }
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
    const std::string& owner = record.owner;
    const std::size_t last = owner.rfind(' ');
    const std::size_t middle = last == std::string::npos || last == 0 ? std::string::npos : owner.rfind(' ', last - 1);
    const std::string own = sftp_part_owner(getpid());
    const std::size_t own_middle = own.rfind(' ', own.rfind(' ') - 1);
    if (middle != std::string::npos && owner.compare(0, middle, own, 0, own_middle) == 0 && middle == own_middle) {
        const std::string digits = owner.substr(middle + 1, last - middle - 1);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const pid_t pid = pid_t(std::stol(digits));
        // This process connects anew: its own earlier upload is over.
        return pid != getpid() && sftp_part_owner(pid) == owner;
    }
    return now - record.stamp <= upload_record_age;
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
    if (!plan.removed.empty())
        line += (line.empty() ? "An interrupted upload was undone" : "") +
                std::string("; removed, as the device had none before: ") + joined(plan.removed);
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
    return "An interrupted upload was completed; now in place: " + (names.empty() ? "none" : joined(names));
}
