#pragma once
// Files written whole or not at all. Each file is written under a scratch name
// of its own beside it (a random token, created exclusively, short enough for
// any name), flushed to the disk, and renamed over the old file. A batch
// renames only once every one of its files is written, so a full disk or any
// other failure while writing leaves every old file as it was; before the
// first rename every file is checked against the folder's rules (a folder with
// the sticky bit lets only a file's owner replace it), so a rename they refuse
// never follows the others. A symbolic link is followed: its target is
// replaced, the link stays. A replaced file keeps its mode, its group where
// the user may set it and its owner where the program may.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The steps of one file's write, in order.
enum class whole_file_step { create, write, flush, rename };

// For tests: called before every step with the path as the caller gave it;
// an errno answered fails the step as the system would (0 runs it).
extern int (*whole_file_fault)(const std::string& path, whole_file_step step);

// Random lowercase hexadecimal digits that scratch names carry: a token no
// user makes by chance.
inline constexpr std::size_t name_token_digits = 16;
std::string random_name_token();
// Whether text has the shape of such a token.
bool is_name_token(const std::string& text);

// The scratch name a write of name uses with this token: hidden, and cut (at a
// character boundary) so that it fits the name limit whatever name's length.
std::string whole_file_scratch_name(const std::string& name, const std::string& token);

class whole_file_batch {
public:
    whole_file_batch() = default;
    // What was staged and not committed goes: no old file is touched.
    ~whole_file_batch() { drop(); }
    whole_file_batch(const whole_file_batch&) = delete;
    whole_file_batch& operator=(const whole_file_batch&) = delete;

    // Writes bytes whole to a scratch file beside path; false when a step
    // failed (error() says which file and why; path is untouched).
    bool stage(const std::string& path, std::string_view bytes);
    // The same with the bytes that fill writes to the scratch file's
    // descriptor; fill answers false (errno set) when they did not go whole.
    bool stage_from(const std::string& path, const std::function<bool(int fd)>& fill);
    // Renames the staged files over their old files, in the order staged,
    // once every rename is seen to be allowed (else none is made). A rename
    // that fails all the same ends it: that file and the rest keep their old
    // content and lose their scratch files; saved() and not_saved() tell.
    bool commit();
    // Removes every scratch file staged; no old file is touched.
    void drop();

    // Whether a stage or the commit failed, and the last failure as
    // "path: reason" (with its errno).
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    int error_number() const { return errno_; }
    // After commit: for each saved file whose owner, group or mode could not
    // be kept, a line saying whom it belongs to now.
    const std::vector<std::string>& ownership_changes() const { return ownership_changes_; }
    // After commit: the paths replaced, and the paths left as they were.
    const std::vector<std::string>& saved() const { return saved_; }
    const std::vector<std::string>& not_saved() const { return not_saved_; }

private:
    struct staged_file {
        std::string path;    // as the caller gave it
        int folder = -1;     // the target's folder, open
        std::string name;    // the target's name in it
        std::string scratch; // the scratch file's name in it
        std::string ownership_change; // what of the old file's owner could not be kept
    };
    bool fail(const std::string& path, int error, const std::string& reason = {});

    std::vector<staged_file> staged_;
    std::vector<std::string> saved_;
    std::vector<std::string> not_saved_;
    std::vector<std::string> ownership_changes_;
    std::string error_;
    int errno_ = 0;
    bool failed_ = false;
};

// One file whole: stage and commit. false with "path: reason" in *error;
// the lines of ownership_changes() go to *changes.
bool write_whole_file(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                      std::vector<std::string>* changes = nullptr);
