#pragma once
// Where a configuration download stages its files and how it moves them into
// the local folder: beside the folder a link points to (so every rename stays
// on one file system), under a journal written before the first file moves,
// so that a download that ended part-way is undone by the next one.
#include <string>

// The folder the files land in: the local folder, or the folder its link points
// to. Empty when the link leads nowhere.
std::string download_target(const std::string& folder);

// Settles what an ended download left beside target: an unfinished move is
// undone (the user's files go back), a finished move's backup and a staging
// folder are removed, each with a line naming it. False, with an Errors line,
// when something could not be put back; then the backup stays.
bool settle_ended_download(const std::string& target);

// What opening the configuration in folder does first: settles what an ended
// download left beside it, unless a download into it is running right now.
void settle_ended_download_before_open(const std::string& folder);

// Moves every file of fresh into target, replacing files of the same name and
// keeping the others. All or nothing, also across the process ending at any
// step: the move is recorded in target + ".moving" before it starts.
bool move_in_files(const std::string& fresh, const std::string& target);

// Holds the target folder for one download: a second instance's download into
// it is refused while this one runs. Released when destroyed.
class download_lock {
public:
    explicit download_lock(const std::string& target);
    ~download_lock();
    download_lock(const download_lock&) = delete;
    download_lock& operator=(const download_lock&) = delete;
    bool held() const { return fd_ >= 0; }
    // Why it is not held: EWOULDBLOCK while another download holds it, else the folder's open error.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Test hook: called before each change a move makes to the file system, with
// its number counted from 1. Tests end the process there.
extern void (*download_move_step)(int step);
