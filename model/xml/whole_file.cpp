#include "model/xml/whole_file.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

int (*whole_file_fault)(const std::string& path, whole_file_step step) = nullptr;

namespace {

const std::string scratch_suffix = ".saving";
constexpr char hex_digits[] = "0123456789abcdef";
// Links followed before a chain counts as a loop, as the system counts.
constexpr int max_links = 40;

// The injected failure of a step, or 0.
int fault(const std::string& path, whole_file_step step)
{
    return whole_file_fault ? whole_file_fault(path, step) : 0;
}

// The file a write replaces: path itself, or where its chain of symbolic links
// ends (a link to a file not there yet creates that file). 0 or an errno.
int followed(const std::string& path, std::filesystem::path& file)
{
    file = path;
    for (int links = 0; links < max_links; ++links) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return 0;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error)
            return error.value();
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return ELOOP;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Whether this process may replace any user's file in a folder with the
// sticky bit (root, or a program given that right).
bool may_act_as_any_owner()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// The errno the system will answer a rename over name in folder with, 0 when
// it will allow it, as far as its rules can be read beforehand; reason says
// more where strerror alone would not tell the user why.
int replace_refusal(int folder, const std::string& name, std::string& reason)
{
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    // A file never takes a folder's place, and a file the user made read-only
    // stays as it is, as it did when it was opened for writing.
    if (S_ISDIR(old.st_mode))
        return EISDIR;
    if (!S_ISREG(old.st_mode))
        return EINVAL;
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    struct stat here {};
    if (::fstat(folder, &here) != 0)
        return errno;
    const uid_t me = ::geteuid();
    if ((here.st_mode & S_ISVTX) && old.st_uid != me && here.st_uid != me && !may_act_as_any_owner()) {
        reason = "the folder has the sticky bit, so only the file's owner may replace it";
        return EPERM;
    }
    return 0;
}

std::string user_name(uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    struct group entry {};
    struct group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

// "user:group", and the mode when it is part of what changed.
std::string owner_text(const struct stat& status, bool with_mode)
{
    std::string text = user_name(status.st_uid) + ":" + group_name(status.st_gid);
    if (with_mode) {
        char mode[16];
        std::snprintf(mode, sizeof mode, " with mode %04o", unsigned(status.st_mode & 07777));
        text += mode;
    }
    return text;
}

} // namespace

std::string random_name_token()
{
    std::random_device entropy;
    const std::uint64_t draw = (std::uint64_t(entropy()) << 32) ^ entropy();
    std::string token(name_token_digits, '0');
    for (std::size_t i = 0; i < name_token_digits; ++i)
        token[i] = hex_digits[(draw >> (4 * i)) & 0xf];
    return token;
}

bool is_name_token(const std::string& text)
{
    return text.size() == name_token_digits && text.find_first_not_of(hex_digits) == std::string::npos;
}

std::string whole_file_scratch_name(const std::string& name, const std::string& token)
{
    const std::size_t room = NAME_MAX - (1 + 1 + token.size() + scratch_suffix.size());
    std::size_t cut = std::min(name.size(), room);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return "." + name.substr(0, cut) + "." + token + scratch_suffix;
}

bool whole_file_batch::fail(const std::string& path, int error, const std::string& reason)
{
    failed_ = true;
    errno_ = error;
    error_ = path + ": " + std::strerror(error) + (reason.empty() ? "" : " (" + reason + ")");
    return false;
}

bool whole_file_batch::stage(const std::string& path, std::string_view bytes)
{
    return stage_from(path, [bytes](int fd) { return write_all(fd, bytes); });
}

bool whole_file_batch::stage_from(const std::string& path, const std::function<bool(int fd)>& fill)
{
    std::filesystem::path file;
    if (const int error = followed(path, file))
        return fail(path, error);
    staged_file staged{path, -1, file.filename().string(), {}, {}};
    if (staged.name.empty() || staged.name == "." || staged.name == "..")
        return fail(path, EISDIR);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    staged.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (staged.folder < 0)
        return fail(path, errno);
    std::string reason;
    auto give_up = [&](int error) {
        if (!staged.scratch.empty())
            ::unlinkat(staged.folder, staged.scratch.c_str(), 0);
        ::close(staged.folder);
        return fail(path, error, reason);
    };

    struct stat old {};
    const bool replaces = ::fstatat(staged.folder, staged.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replaces && errno != ENOENT)
        return give_up(errno);
    if (const int refused = replace_refusal(staged.folder, staged.name, reason))
        return give_up(refused);

    // A name that is taken (by anyone) is never opened: another token is drawn.
    int fd = -1;
    int error = fault(path, whole_file_step::create);
    for (int tries = 0; fd < 0 && !error && tries < 16; ++tries) {
        const std::string scratch = whole_file_scratch_name(staged.name, random_name_token());
        fd = ::openat(staged.folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      replaces ? 0600 : 0666);
        if (fd >= 0)
            staged.scratch = scratch;
        else if (errno != EEXIST)
            error = errno;
    }
    if (fd < 0)
        return give_up(error ? error : EEXIST);
    auto run = [&](whole_file_step at, auto&& action) {
        if (!error)
            error = fault(path, at);
        errno = 0;
        if (!error && !action())
            error = errno ? errno : EIO;
    };
    run(whole_file_step::write, [&] {
        // The replaced file's owner, group and permission bits go over to the
        // new one: the owner where the system lets us, else the group alone
        // where the user is one of it. What stays different is said.
        if (replaces) {
            struct stat made {};
            if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
                ::fchown(fd, old.st_uid, old.st_gid) != 0)
                (void)::fchown(fd, uid_t(-1), old.st_gid);
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                return false;
            if (::fstat(fd, &made) == 0 &&
                (made.st_uid != old.st_uid || made.st_gid != old.st_gid ||
                 (made.st_mode & 07777) != (old.st_mode & 07777))) {
                const bool mode = (made.st_mode & 07777) != (old.st_mode & 07777);
                staged.ownership_change = path + " now belongs to " + owner_text(made, mode) + "; it belonged to " +
                                          owner_text(old, mode) + ", which the save could not keep";
            }
        }
        return fill(fd);
    });
    run(whole_file_step::flush, [&] { return ::fsync(fd) == 0; });
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        return give_up(error);
    staged_.push_back(std::move(staged));
    return true;
}

bool whole_file_batch::commit()
{
    std::set<int> folders;
    bool renaming = true;
    // Every rename is looked at before the first: a rule that refuses one
    // refuses the save, not the files after the ones already renamed.
    for (const staged_file& file : staged_) {
        std::string reason;
        if (const int refused = replace_refusal(file.folder, file.name, reason)) {
            fail(file.path, refused, reason);
            renaming = false;
            break;
        }
    }
    for (staged_file& file : staged_) {
        if (renaming) {
            int error = fault(file.path, whole_file_step::rename);
            if (!error && ::renameat(file.folder, file.scratch.c_str(), file.folder, file.name.c_str()) != 0)
                error = errno;
            if (error) {
                fail(file.path, error);
                renaming = false;
            } else {
                saved_.push_back(file.path);
                if (!file.ownership_change.empty())
                    ownership_changes_.push_back(file.ownership_change);
                folders.insert(file.folder);
                continue;
            }
        }
        ::unlinkat(file.folder, file.scratch.c_str(), 0);
        not_saved_.push_back(file.path);
    }
    // The renames themselves reach the disk (where the file system can say so).
    for (int folder : folders)
        ::fsync(folder);
    for (staged_file& file : staged_)
        ::close(file.folder);
    staged_.clear();
    return renaming;
}

void whole_file_batch::drop()
{
    for (staged_file& file : staged_) {
        ::unlinkat(file.folder, file.scratch.c_str(), 0);
        ::close(file.folder);
    }
    staged_.clear();
}

bool write_whole_file(const std::string& path, std::string_view bytes, std::string* error,
                      std::vector<std::string>* changes)
{
    whole_file_batch batch;
    const bool written = batch.stage(path, bytes) && batch.commit();
    if (!written && error)
        *error = batch.error();
    if (changes)
        *changes = batch.ownership_changes();
    return written;
}
