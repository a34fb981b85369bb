#include "connection/download_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "connection/connection_files.h"
#include "model/log.h"
#include "model/xml/regular_file.h"
#include "model/xml/whole_file.h"

namespace fs = std::filesystem;

void (*download_move_step)(int step) = nullptr;

namespace {

// The record's first line; an older program wrote its record, with its own
// first line, under the fixed name target + ".moving".
const char* const record_head = "brimlet download 2";
const char* const old_record_head = "brimlet download move 1";

constexpr std::size_t token_size = name_token_digits;
const std::string staging_suffix = ".download";
const std::string markers_suffix = ".markers"; // after the staging folder's name
const std::string backup_suffix = ".previous";
const std::string record_suffix = ".moving";
const std::string partial_suffix = ".partial"; // after the record's name
// The longest scratch name is the markers folder's.
const std::size_t longest_suffix = 1 + token_size + staging_suffix.size() + markers_suffix.size();
constexpr std::size_t record_limit = std::size_t(16) << 20;

enum class move_state { fetching, moving, done };
const char* const state_names[] = {"fetching", "moving", "done"};

// One file of a move: whether the local folder had a file of that name.
struct journal_entry {
    std::string name;
    bool replaced = false;
};

struct move_record {
    move_state state = move_state::fetching;
    std::vector<journal_entry> entries;
};

class steps {
public:
    explicit steps(int& count) : count_(count) {}
    void next()
    {
        if (download_move_step)
            download_move_step(++count_);
    }

private:
    int& count_;
};

// Whether anything (a link too) has that name; an unreadable place counts as taken.
bool present(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

bool is_real_folder(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// The folder target lies in and its name, whatever slashes end it.
struct place {
    std::string parent; // "." for a bare name
    std::string name;
};

place place_of(const std::string& target)
{
    std::string path = target;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The target's name, cut on a character boundary where the scratch names
// would pass the name limit; the token and the record still tell them apart.
std::string stem_of(const std::string& name)
{
    const std::size_t room = NAME_MAX - longest_suffix;
    if (name.size() <= room)
        return name;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

struct scratch_names {
    std::string staging, markers, backup, record, partial;
};

scratch_names names_for(const place& where, const std::string& token)
{
    const std::string base = (fs::path(where.parent) / (stem_of(where.name) + "." + token)).string();
    return {base + staging_suffix, base + staging_suffix + markers_suffix, base + backup_suffix,
            base + record_suffix, base + record_suffix + partial_suffix};
}

// What a record of this target and token starts with: the target's name is
// given with its length, so any name reads back exactly.
std::string record_start(const place& where, const std::string& token)
{
    return std::string(record_head) + "\n" + token + "\n" + std::to_string(where.name.size()) + " " + where.name +
           "\n";
}

bool sync_path(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A plain file's bytes, never through a link and never waiting on a pipe; false
// for anything else or anything larger than a record can be.
bool read_plain_file(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bytes.clear();
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read_to_end(fd, bytes, record_limit);
    ::close(fd);
    return ok;
}

// The "R name" / "N name" lines of a record, each ended by a line feed.
bool read_entries(const std::string& text, std::size_t at, std::vector<journal_entry>& entries)
{
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 3 || (line[0] != 'R' && line[0] != 'N') || line[1] != ' ')
            return false;
        journal_entry entry{line.substr(2), line[0] == 'R'};
        if (!is_safe_local_name(entry.name))
            return false;
        entries.push_back(entry);
    }
    return true;
}

// Ours only when it starts with this target's and token's head and reads whole.
bool read_record(const std::string& path, const std::string& start, move_record& record)
{
    std::string text;
    if (!read_plain_file(path, text) || text.rfind(start, 0) != 0)
        return false;
    const std::size_t end = text.find('\n', start.size());
    if (end == std::string::npos)
        return false;
    const std::string state = text.substr(start.size(), end - start.size());
    bool known = false;
    for (int i = 0; i < 3; ++i)
        if (state == state_names[i]) {
            record.state = move_state(i);
            known = true;
        }
    record.entries.clear();
    return known && read_entries(text, end + 1, record.entries);
}

// Written whole under the partial name and renamed: a record is complete or absent.
bool write_record(const scratch_names& names, const std::string& start, const move_record& record, steps& step)
{
    std::string text = start + state_names[int(record.state)] + "\n";
    for (const journal_entry& entry : record.entries)
        text += (entry.replaced ? "R " : "N ") + entry.name + "\n";
    ::unlink(names.partial.c_str()); // ours: it carries this download's token
    step.next();
    const int fd = ::open(names.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        if (written)
            at += std::size_t(put);
    }
    written = written && ::fsync(fd) == 0;
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        log_error("Can't write %s: %s", names.partial.c_str(), std::strerror(saved));
        ::unlink(names.partial.c_str());
        return false;
    }
    step.next();
    if (std::rename(names.partial.c_str(), names.record.c_str()) != 0) {
        log_error("Can't write %s: %s", names.record.c_str(), std::strerror(errno));
        ::unlink(names.partial.c_str());
        return false;
    }
    sync_path(fs::path(names.record).parent_path().string(), O_RDONLY | O_DIRECTORY);
    return true;
}

// Puts the folder back as the record found it: replaced files return from the
// backup, added ones go (only those the move brought: a file still staged never
// moved in). Safe to repeat after ending at any of its own steps.
bool undo_move(const std::string& target, const std::string& backup, const std::string& staging,
               const std::vector<journal_entry>& entries, steps& step, std::vector<std::string>& restored,
               std::vector<std::string>& removed)
{
    const fs::path folder(target), previous(backup), fresh(staging);
    bool all = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path here = folder / it->name, saved = previous / it->name;
        std::error_code error;
        if (!it->replaced) {
            if (present(here) && !present(fresh / it->name)) {
                step.next();
                if (fs::remove(here, error))
                    removed.push_back(it->name);
            }
            if (error) {
                log_error("Can't remove %s: %s", here.c_str(), error.message().c_str());
                all = false;
            }
            continue;
        }
        if (!present(saved))
            continue; // never moved aside: the user's file was not touched
        step.next();
        // Two names of one file: the user's file is still in place.
        if (fs::equivalent(saved, here, error) && !error)
            fs::remove(saved, error);
        else {
            error.clear();
            fs::rename(saved, here, error);
            if (!error)
                restored.push_back(it->name);
        }
        if (error) {
            log_error("Can't put %s back from %s: %s", here.c_str(), saved.c_str(), error.message().c_str());
            all = false;
        }
    }
    return all;
}

// An empty backup goes; true when one that holds files stays.
bool keep_or_drop_backup(const std::string& backup, steps& step)
{
    std::error_code error;
    if (!present(backup))
        return false;
    if (fs::is_empty(backup, error) && !error) {
        step.next();
        if (fs::remove(backup, error) && !error)
            return false;
    }
    return true;
}

void remove_scratch(const std::string& path, steps& step)
{
    if (!present(path))
        return;
    step.next();
    std::error_code error;
    fs::remove_all(path, error);
}

// The tokens of every record-like name beside target; what each is, its record decides.
std::set<std::string> candidate_tokens(const place& where)
{
    std::set<std::string> tokens;
    const std::string prefix = stem_of(where.name) + ".";
    std::error_code error;
    for (fs::directory_iterator it(where.parent, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + token_size || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string token = name.substr(prefix.size(), token_size);
        const std::string rest = name.substr(prefix.size() + token_size);
        if (is_name_token(token) && (rest == record_suffix || rest == record_suffix + partial_suffix))
            tokens.insert(token);
    }
    return tokens;
}

bool settle_record(const std::string& target, const scratch_names& names, const move_record& record, steps& step)
{
    std::vector<std::string> restored, removed;
    if (record.state == move_state::moving &&
        !undo_move(target, names.backup, names.staging, record.entries, step, restored, removed)) {
        log_error("An earlier download into %s ended while its files moved in and could not be undone; the "
                  "local files it replaced are kept in %s",
                  target.c_str(), names.backup.c_str());
        return false;
    }
    remove_scratch(names.partial, step);
    remove_scratch(names.markers, step);
    remove_scratch(names.staging, step);
    // Files left in the backup are the user's to judge: it stays, named.
    const bool kept = keep_or_drop_backup(names.backup, step);
    // The record goes last: until then the next settling finds the rest.
    step.next();
    std::error_code error;
    fs::remove(names.record, error);
    switch (record.state) {
    case move_state::fetching:
        log_error("An earlier download into %s ended before its files moved in; the local folder was not "
                  "changed; its staging folder %s was removed",
                  target.c_str(), names.staging.c_str());
        break;
    case move_state::moving:
        log_error("An earlier download into %s ended while its files moved in; it was undone: put back %s; "
                  "removed the device's %s",
                  target.c_str(), shown_names(restored).c_str(), shown_names(removed).c_str());
        break;
    case move_state::done:
        if (kept)
            log_error("An earlier download into %s had moved its files in when it ended; the local files it "
                      "replaced are kept in %s",
                      target.c_str(), names.backup.c_str());
        return true;
    }
    if (kept)
        log_error("The local files a download replaced are kept in %s", names.backup.c_str());
    return true;
}

// A record of the older program, under its fixed name: honoured only when it
// reads whole in that program's format, and then undone as that program
// would have; its fixed-name staging and backup are otherwise left alone.
bool settle_old_record(const std::string& target, steps& step)
{
    const std::string journal = target + ".moving", backup = target + ".previous";
    std::string text;
    std::vector<journal_entry> entries;
    const std::string head = std::string(old_record_head) + "\n";
    if (!read_plain_file(journal, text) || text.rfind(head, 0) != 0 || !read_entries(text, head.size(), entries) ||
        (present(backup) && !is_real_folder(backup)))
        return true; // not ours
    std::vector<std::string> restored, removed;
    if (!undo_move(target, backup, target + ".download", entries, step, restored, removed)) {
        log_error("An earlier download into %s ended while its files moved in and could not be undone; the "
                  "local files it replaced are kept in %s",
                  target.c_str(), backup.c_str());
        return false;
    }
    const bool kept = keep_or_drop_backup(backup, step);
    step.next();
    std::error_code error;
    fs::remove(journal, error);
    log_error("An earlier download into %s ended while its files moved in; it was undone: put back %s; "
              "removed the device's %s",
              target.c_str(), shown_names(restored).c_str(), shown_names(removed).c_str());
    if (kept)
        log_error("The local files a download replaced are kept in %s", backup.c_str());
    return true;
}

// A file whose mode lets this user not write it, whoever owns it: a download
// never replaces it (the system would let its owner, or anyone in a folder
// they may write, replace it all the same).
bool read_only_file(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (info.st_uid == ::geteuid())
        return !(info.st_mode & S_IWUSR);
    bool in_group = info.st_gid == ::getegid();
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count && !in_group; ++i)
        in_group = groups[i] == info.st_gid;
    return !(info.st_mode & (in_group ? S_IWGRP : S_IWOTH));
}

// Whether two plain files hold the same bytes; unreadable counts as different.
bool same_bytes(const fs::path& one, const fs::path& other)
{
    std::string first, second;
    const int a = ::open(one.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int b = ::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat ia {}, ib {};
    bool same = a >= 0 && b >= 0 && ::fstat(a, &ia) == 0 && ::fstat(b, &ib) == 0 && S_ISREG(ia.st_mode) &&
                S_ISREG(ib.st_mode) && ia.st_size == ib.st_size;
    char left[8192], right[8192];
    while (same) {
        const ssize_t got = ::read(a, left, sizeof left);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            same = got == 0;
            break;
        }
        for (ssize_t done = 0; same && done < got;) {
            const ssize_t more = ::read(b, right + done, std::size_t(got - done));
            if (more < 0 && errno == EINTR)
                continue;
            same = more > 0;
            if (same)
                done += more;
        }
        same = same && std::memcmp(left, right, std::size_t(got)) == 0;
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

bool has_old_record(const std::string& target)
{
    std::error_code error;
    return fs::symlink_status(target + ".moving", error).type() == fs::file_type::regular;
}

} // namespace

std::string download_target(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(folder, error)))
        return folder;
    const fs::path real = fs::canonical(folder, error);
    return error ? std::string() : real.string();
}

std::string markers_folder(const std::string& staging)
{
    return staging + markers_suffix;
}

bool settle_ended_download(const std::string& target)
{
    int count = 0;
    steps step(count);
    const place where = place_of(target);
    bool all = true;
    for (const std::string& token : candidate_tokens(where)) {
        const scratch_names names = names_for(where, token);
        const std::string start = record_start(where, token);
        move_record record;
        if (present(names.record)) {
            // A look-alike of the user's stays; ours is settled.
            if (read_record(names.record, start, record))
                all = settle_record(target, names, record, step) && all;
        } else if (read_record(names.partial, start, record) && record.state == move_state::fetching) {
            // The first record never took its name: nothing else was made.
            remove_scratch(names.partial, step);
        }
    }
    return settle_old_record(target, step) && all;
}

void settle_ended_download_before_open(const std::string& folder)
{
    const std::string target = download_target(folder);
    if (target.empty() || (candidate_tokens(place_of(target)).empty() && !has_old_record(target)))
        return;
    const download_lock lock(target);
    if (lock.held())
        settle_ended_download(target);
}

download_staging::download_staging(const std::string& target) : target_(target) {}

bool download_staging::begin()
{
    const place where = place_of(target_);
    scratch_names names;
    std::string token;
    // A name already taken (a user's look-alike) is never ours to use.
    for (int tries = 0; tries < 16 && token.empty(); ++tries) {
        token = random_name_token();
        names = names_for(where, token);
        for (const std::string* name : {&names.staging, &names.markers, &names.backup, &names.record, &names.partial})
            if (present(*name))
                token.clear();
    }
    if (token.empty()) {
        log_error("Can't find a free name for a download's staging folder beside %s", target_.c_str());
        return false;
    }
    steps step(steps_);
    // The record comes first: from then on every name with its token is ours.
    if (!write_record(names, record_start(where, token), move_record{}, step))
        return false;
    step.next();
    std::error_code error;
    if (!fs::create_directory(names.staging, error) || error) {
        log_error("Can't create %s: %s", names.staging.c_str(), error.message().c_str());
        fs::remove(names.record, error);
        return false;
    }
    token_ = token;
    staging_ = names.staging;
    begun_ = true;
    return true;
}

void download_staging::abandon()
{
    if (!begun_)
        return;
    begun_ = false;
    steps step(steps_);
    const scratch_names names = names_for(place_of(target_), token_);
    remove_scratch(names.markers, step);
    remove_scratch(names.staging, step);
    remove_scratch(names.partial, step);
    // The record goes last: until then the next settling finds the rest.
    step.next();
    std::error_code error;
    fs::remove(names.record, error);
}

bool download_staging::move_in(bool keep_replaced)
{
    if (!begun_)
        return false;
    steps step(steps_);
    const place where = place_of(target_);
    const scratch_names names = names_for(where, token_);
    const std::string start = record_start(where, token_);
    std::vector<local_entry> fetched;
    if (!list_folder(staging_, fetched)) {
        log_error("Can't read %s", staging_.c_str());
        abandon();
        return false;
    }
    move_record record;
    record.state = move_state::moving;
    for (const local_entry& entry : fetched)
        record.entries.push_back({entry.name, present(fs::path(target_) / entry.name)});
    // Refused before anything moves: the folder stays whole.
    for (const journal_entry& entry : record.entries)
        if (entry.replaced && read_only_file(fs::path(target_) / entry.name)) {
            log_error("The local file %s is read-only; the download does not replace it",
                      (fs::path(target_) / entry.name).c_str());
            abandon();
            return false;
        }
    step.next();
    std::error_code error;
    if (!fs::create_directory(names.backup, error) || error) {
        log_error("Can't create %s: %s", names.backup.c_str(), error.message().c_str());
        abandon();
        return false;
    }
    if (!write_record(names, start, record, step)) {
        fs::remove(names.backup, error);
        abandon();
        return false;
    }
    bool all = true;
    for (const journal_entry& entry : record.entries) {
        const fs::path here = fs::path(target_) / entry.name;
        std::error_code move_error;
        if (entry.replaced) {
            step.next();
            fs::create_hard_link(here, fs::path(names.backup) / entry.name, move_error);
        }
        if (!move_error) {
            step.next();
            fs::rename(fs::path(staging_) / entry.name, here, move_error);
        }
        if (move_error) {
            log_error("Can't move %s into %s: %s", shown_name(entry.name).c_str(), target_.c_str(),
                      move_error.message().c_str());
            all = false;
            break;
        }
    }
    // The commit: once the record says done, the move is never undone.
    if (all) {
        record.state = move_state::done;
        all = write_record(names, start, record, step);
    }
    begun_ = false;
    if (!all) {
        std::vector<std::string> restored, removed;
        if (!undo_move(target_, names.backup, staging_, record.entries, step, restored, removed)) {
            log_error("The local files this download replaced are kept in %s", names.backup.c_str());
            return false; // the record stays: the next download or open tries again
        }
        remove_scratch(names.partial, step);
        remove_scratch(names.markers, step);
        remove_scratch(names.staging, step);
        const bool kept = keep_or_drop_backup(names.backup, step);
        step.next();
        fs::remove(names.record, error);
        if (kept)
            log_error("The local files a download replaced are kept in %s", names.backup.c_str());
        return false;
    }
    // What the user was just asked to save and the download replaced by
    // other bytes stays, with every file it replaced, as one backup.
    std::vector<std::string> changed;
    if (keep_replaced)
        for (const journal_entry& entry : record.entries)
            if (entry.replaced && !same_bytes(fs::path(names.backup) / entry.name, fs::path(target_) / entry.name))
                changed.push_back(entry.name);
    if (changed.empty())
        remove_scratch(names.backup, step);
    remove_scratch(names.markers, step);
    remove_scratch(names.staging, step);
    step.next();
    fs::remove(names.record, error);
    sync_path(where.parent, O_RDONLY | O_DIRECTORY);
    if (!changed.empty())
        log_output("The download replaced local files that differ from the device's: %s; the local files it "
                   "replaced are kept in %s",
                   shown_names(changed).c_str(), names.backup.c_str());
    return true;
}

download_lock::download_lock(const std::string& target)
{
    fd_ = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        error_ = errno;
    else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
}

download_lock::~download_lock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
