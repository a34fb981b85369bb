#include "connection/download_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "connection/connection_files.h"
#include "model/log.h"

namespace fs = std::filesystem;

void (*download_move_step)(int step) = nullptr;

namespace {

const char* const journal_head = "brimlet download move 1";

// One file of a move: whether the local folder had a file of that name.
struct journal_entry {
    std::string name;
    bool replaced = false;
};

class steps {
public:
    void next()
    {
        if (download_move_step)
            download_move_step(++count_);
    }

private:
    int count_ = 0;
};

// Whether anything (a link too) has that name; an unreadable place counts as taken.
bool present(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

std::string journal_path(const std::string& target)
{
    return target + ".moving";
}

std::string previous_path(const std::string& target)
{
    return target + ".previous";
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

// Written whole under another name and renamed: a journal is complete or absent.
bool write_journal(const std::string& target, const std::vector<journal_entry>& entries, steps& step)
{
    const std::string path = journal_path(target);
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << journal_head << '\n';
        for (const journal_entry& entry : entries)
            out << (entry.replaced ? "R " : "N ") << entry.name << '\n';
        out.close();
        if (!out) {
            log_error("Can't write %s", partial.c_str());
            std::remove(partial.c_str());
            return false;
        }
    }
    if (!sync_path(partial, O_WRONLY)) {
        log_error("Can't write %s: %s", partial.c_str(), std::strerror(errno));
        std::remove(partial.c_str());
        return false;
    }
    step.next();
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        log_error("Can't write %s: %s", path.c_str(), std::strerror(errno));
        std::remove(partial.c_str());
        return false;
    }
    sync_path(fs::path(target).parent_path().string(), O_RDONLY | O_DIRECTORY);
    return true;
}

bool read_journal(const std::string& path, std::vector<journal_entry>& entries)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != journal_head)
        return false;
    while (std::getline(in, line)) {
        if (line.size() < 3 || (line[0] != 'R' && line[0] != 'N') || line[1] != ' ')
            return false;
        journal_entry entry{line.substr(2), line[0] == 'R'};
        if (!is_safe_local_name(entry.name))
            return false;
        entries.push_back(entry);
    }
    return in.eof();
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + shown_name(name);
    return text.empty() ? std::string("none") : text;
}

// Puts the folder back as the journal found it: replaced files return from the
// backup, added ones go. Safe to repeat after ending at any of its own steps.
bool undo_move(const std::string& target, const std::vector<journal_entry>& entries, steps& step,
               std::vector<std::string>& restored, std::vector<std::string>& removed)
{
    const fs::path folder(target), previous(previous_path(target));
    bool all = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path here = folder / it->name, saved = previous / it->name;
        std::error_code error;
        if (!it->replaced) {
            if (present(here)) {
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

// Removes the backup folder when nothing is left in it; else says where it is.
bool drop_empty_backup(const std::string& target, steps& step)
{
    const std::string previous = previous_path(target);
    std::error_code error;
    if (!present(previous))
        return true;
    step.next();
    if (fs::remove(previous, error) && !error)
        return true;
    log_error("The local files a download replaced are kept in %s", previous.c_str());
    return false;
}

// A free name for a backup that is kept: target.previous-1, -2, ...
std::string kept_name(const std::string& target)
{
    for (int n = 1;; ++n) {
        const std::string name = previous_path(target) + "-" + std::to_string(n);
        if (!present(name))
            return name;
    }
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

bool settle_ended_download(const std::string& target)
{
    steps step;
    std::error_code error;
    const std::string journal = journal_path(target);
    std::remove((journal + ".partial").c_str()); // its move never started
    if (present(journal)) {
        std::vector<journal_entry> entries;
        if (!read_journal(journal, entries)) {
            log_error("An earlier download into %s ended while its files moved in, and its record %s cannot be "
                      "read; the local files it replaced are kept in %s",
                      target.c_str(), journal.c_str(), previous_path(target).c_str());
            return false;
        }
        std::vector<std::string> restored, removed;
        if (!undo_move(target, entries, step, restored, removed)) {
            log_error("An earlier download into %s ended while its files moved in and could not be undone; the "
                      "local files it replaced are kept in %s",
                      target.c_str(), previous_path(target).c_str());
            return false;
        }
        step.next();
        fs::remove(journal, error);
        log_error("An earlier download into %s ended while its files moved in; it was undone: put back %s; "
                  "removed the device's %s",
                  target.c_str(), joined(restored).c_str(), joined(removed).c_str());
        return drop_empty_backup(target, step);
    }
    const std::string previous = previous_path(target);
    if (present(previous)) {
        // An empty one was made by a move that ended before its record was written.
        if (fs::is_empty(previous, error) && !error) {
            step.next();
            fs::remove(previous, error);
            return true;
        }
        error.clear();
        // No record: the move it belongs to had finished, or is not ours to judge.
        const std::string kept = kept_name(target);
        step.next();
        fs::rename(previous, kept, error);
        if (error) {
            log_error("%s holds local files an earlier download replaced and cannot be renamed: %s",
                      previous.c_str(), error.message().c_str());
            return false;
        }
        log_error("%s held the local files an earlier download replaced; they are kept in %s", previous.c_str(),
                  kept.c_str());
    }
    return true;
}

void settle_ended_download_before_open(const std::string& folder)
{
    const std::string target = download_target(folder);
    if (target.empty() || (!present(journal_path(target)) && !present(previous_path(target))))
        return;
    const download_lock lock(target);
    if (lock.held())
        settle_ended_download(target);
}

bool move_in_files(const std::string& fresh, const std::string& target)
{
    steps step;
    const std::string previous = previous_path(target);
    std::error_code error;
    if (present(previous) || present(journal_path(target))) {
        log_error("Can't move the fetched files into %s: an earlier download's %s is still there", target.c_str(),
                  previous.c_str());
        return false;
    }
    std::vector<local_entry> fetched;
    if (!list_folder(fresh, fetched))
        return false;
    std::vector<journal_entry> entries;
    for (const local_entry& entry : fetched) {
        std::error_code step_error;
        entries.push_back({entry.name, present(fs::path(target) / entry.name)});
    }
    step.next();
    if (!fs::create_directory(previous, error) || error) {
        log_error("Can't create %s: %s", previous.c_str(), error.message().c_str());
        return false;
    }
    if (!write_journal(target, entries, step)) {
        fs::remove(previous, error);
        return false;
    }
    bool all = true;
    for (const journal_entry& entry : entries) {
        const fs::path here = fs::path(target) / entry.name;
        std::error_code move_error;
        if (entry.replaced) {
            step.next();
            fs::create_hard_link(here, fs::path(previous) / entry.name, move_error);
        }
        if (!move_error) {
            step.next();
            fs::rename(fs::path(fresh) / entry.name, here, move_error);
        }
        if (move_error) {
            log_error("Can't move %s into %s: %s", shown_name(entry.name).c_str(), target.c_str(),
                      move_error.message().c_str());
            all = false;
            break;
        }
    }
    if (!all) {
        std::vector<std::string> restored, removed;
        if (!undo_move(target, entries, step, restored, removed)) {
            log_error("The local files this download replaced are kept in %s", previous.c_str());
            return false; // the journal stays: the next download tries again
        }
    }
    // The journal's removal ends the move: from here on the backup is stale.
    step.next();
    fs::remove(journal_path(target), error);
    sync_path(fs::path(target).parent_path().string(), O_RDONLY | O_DIRECTORY);
    step.next();
    fs::remove_all(previous, error);
    return all;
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
