#pragma once
// Where a configuration download stages its files and how it moves them into
// the local folder: beside the folder a link points to (so every rename stays
// on one file system), under names that carry a random token of the download's
// own, and under a record, written before anything else is made, that names
// the download's state and files. Only what such a record proves ours is ever
// settled: a user's file or folder that merely looks like ours stays as it is.
#include <string>

// The folder the files land in: the local folder, or the folder its link points
// to. Empty when the link leads nowhere.
std::string download_target(const std::string& folder);

// Settles what ended downloads into target left beside it, by their records:
// an unfinished move is undone (the user's files go back), the staging folders
// go, a finished move's backup stays where it is; each with a line naming it.
// False, with an Errors line, when something could not be put back; then the
// record and the backup stay for the next try.
bool settle_ended_download(const std::string& target);

// What opening the configuration in folder does first: settles what an ended
// download left beside it, unless a download into it is running right now.
void settle_ended_download_before_open(const std::string& folder);

// The scratch folder a download fetches the device's markers into, beside the
// staging folder and named after it.
std::string markers_folder(const std::string& staging);

// One download into target: its staging folder, its backup of the replaced
// files and its record, all beside target under one random token, with the
// target's name shortened where needed so every name fits the name limit.
class download_staging {
public:
    explicit download_staging(const std::string& target);
    download_staging(const download_staging&) = delete;
    download_staging& operator=(const download_staging&) = delete;

    // Writes the record, then makes the staging folder. False with an Errors line.
    bool begin();
    // Where the fetched files go.
    const std::string& folder() const { return staging_; }
    // Moves every file of folder() into target, replacing files of the same
    // name and keeping the others, then removes the scratch names. All or
    // nothing, also across the process ending at any step; a read-only local
    // file refuses the whole move. With keep_replaced, the replaced files stay
    // as one backup (named in Output) when any of them held other bytes.
    bool move_in(bool keep_replaced = false);
    // The download failed before its move: removes what begin made.
    void abandon();

private:
    std::string target_;
    std::string token_;
    std::string staging_;
    bool begun_ = false;
    int steps_ = 0;
};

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

// Test hook: called before each change a download's staging, move or settling
// makes to the file system, with its number counted from 1 for each object or
// settling. Tests end the process there.
extern void (*download_move_step)(int step);
