/*
 * Free helpers for the SFTP transfer with no state of their own. They parse the long listing line
 * a server returns, list and create local folders, check names and show them in messages, form and
 * recognise scratch names, rename without replacing, and word the error lines for a copy that
 * would overwrite. They use std::filesystem and POSIX calls, so names are byte strings with '/'
 * separators. shown_name is the path by which a name reaches any message here.
 */
#include "connection/sftp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "model/xml/whole_file.h"

namespace fs = std::filesystem;

// Needs at least nine blank-separated fields. Every field before the ninth must be followed by a
// blank. Field 5 gives the size and fields 6 to 8 the time text, with the blanks between them
// kept. For example, "-rw-r--r-- 1 u g 512 M D T name" gives size "512" and modified "M D T".
bool parse_long_entry(const std::string& long_entry, std::string& size, std::string& modified)
{
    // Start of each of the first nine blank-separated fields.
    std::size_t start[9];
    std::size_t found = 0;
    std::size_t i = 0;
    while (found < 9) {
        i = long_entry.find_first_not_of(' ', i);
        if (i == std::string::npos)
            return false;
        start[found++] = i;
        i = long_entry.find(' ', i);
        if (i == std::string::npos && found < 9)
            return false;
    }
    // A field start always follows a blank, except the first.
    size = long_entry.substr(start[4], start[5] - 1 - start[4]);
    modified = long_entry.substr(start[5], start[8] - 1 - start[5]);
    return true;
}

bool is_special_long_entry(const std::string& long_entry)
{
    // The first character of a long entry is the file type. p, s, c and b (pipe, socket, character
    // and block device in ls notation) count as special; directories and links do not.
    return !long_entry.empty() && std::string_view("pscb").find(long_entry.front()) != std::string_view::npos;
}

bool list_local_dir(const std::string& folder, std::vector<remote_file_entry>& entries)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    // The loop stops at the first error with false, and the entries already pushed stay in the
    // vector. Each name is the full path from the iterator, not the bare name.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        remote_file_entry entry;
        entry.name = it->path().string();
        std::error_code ignored;
        // is_directory follows links, and an error counts as not a folder.
        entry.is_dir = fs::is_directory(it->path(), ignored);
        entries.push_back(std::move(entry));
    }
    return !error;
}

bool local_path_exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status makes a link that leads nowhere count as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

bool make_local_dir(const std::string& path)
{
    std::error_code error;
    // Returns false both when the folder already exists and on error.
    return fs::create_directory(path, error);
}

std::string file_name_part(const std::string& path)
{
    // A backslash is looked for only when the path has no slash, so "a\b/c" gives "c" and "a\b"
    // gives "b".
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_safe_local_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

std::string shown_name(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            // A tab shows as "\x09" and a backslash is doubled, so a real backslash cannot be
            // mistaken for the start of an escape.
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string fetch_scratch_name(const std::string& name, const std::string& tail, std::size_t room)
{
    // fixed counts the two dots, the tail and room, and the stem gets what NAME_MAX leaves. With a
    // NAME_MAX of 255, a 4-byte tail and room 0, the stem is at most 249 bytes and the name at
    // most 255. The loop backs the cut off UTF-8 continuation bytes (10xxxxxx) so no character is
    // split.
    const std::size_t fixed = 2 + tail.size() + room;
    std::size_t cut = std::min(name.size(), fixed < std::size_t(NAME_MAX) ? std::size_t(NAME_MAX) - fixed : 0);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return "." + name.substr(0, cut) + "." + tail;
}

std::string shown_names(const std::vector<std::string>& names, const std::string& none)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + shown_name(name);
    // An empty list returns none.
    return text.empty() ? none : text;
}

bool rename_without_replacing(const std::string& from, const std::string& to)
{
    // With RENAME_NOREPLACE a taken name fails with EEXIST. Only the errno values saying the flag
    // is not supported fall through to the next way.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without the flag: a hard link is refused on a taken name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // Reached only when the file system refuses hard links.
    if (errno != EPERM && errno != ENOTSUP)
        return false;
    // Neither: the name is looked at just before the move.
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0) {
        // lstat makes even a dangling link count as taken. EEXIST is set so callers see the same
        // error the first two ways give.
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

std::string where(const std::string& target, bool on_device)
{
    return shown_name(target) + (on_device ? " on the PLC" : "");
}

} // namespace

std::string folder_in_the_way_line(const std::string& target, bool on_device)
{
    return "ERROR: " + where(target, on_device) + " is a folder; the file is not copied over it";
}

std::string file_in_the_way_line(const std::string& target, bool on_device)
{
    return "ERROR: " + where(target, on_device) + " is a file; the folder is not copied over it";
}

std::string not_replaced_line(const std::string& target, bool on_device)
{
    return "ERROR: " + where(target, on_device) + " already exists; it is not replaced";
}

std::string not_regular_line(const std::string& source, bool on_device)
{
    return "ERROR: " + where(source, on_device) + " is not a regular file; it is not copied";
}

std::string scratch_name_maker(const std::string& name)
{
    const char* const upload = "an upload's temporary file";
    const char* const download = "a download's scratch file";
    // [.]stem.<token>suffix, as each writer of ours forms its names.
    struct shape {
        const char* suffix;
        bool hidden;
        const char* maker;
    };
    static const shape shapes[] = {
        {".part", true, upload},
        {".old", true, upload},
        {".upload", true, "an upload's record"},
        {".done", true, "an upload's record"},
        {".saving", true, "a save's scratch file"},
        {"", true, download},
        {".partial", true, download},
        {".read", true, download},
        {".read.partial", true, download},
        {".moving", false, download},
        {".moving.partial", false, download},
    };
    for (const shape& each : shapes) {
        const std::string suffix = each.suffix;
        if (!name.ends_with(suffix) || (each.hidden && !name.starts_with(".")))
            continue;
        const std::size_t end = name.size() - suffix.size(), stem = each.hidden ? 1 : 0;
        // The name must leave room for the hidden dot, at least one stem byte, the separating dot
        // and the token, so an empty stem never matches.
        if (end < stem + 1 + 1 + name_token_digits)
            continue;
        const std::size_t dot = end - name_token_digits - 1;
        // For ".cfg.T.part", stripping the suffix leaves ".cfg.T". The byte before T must be a
        // dot, and T must pass is_name_token.
        if (name[dot] == '.' && is_name_token(name.substr(dot + 1, name_token_digits)))
            return each.maker;
    }
    // An empty result means no shape in the table matches the name.
    return {};
}
