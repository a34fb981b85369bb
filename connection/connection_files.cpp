/*
 * Implements the local file rules of the configuration transfer: name tests, a limit check, lookup
 * of per-user folders, and small helpers that write a default gateway.conf or a marker file,
 * fingerprint a file and list a folder. Each function stands alone and reports failure with a
 * false result.
 */
#include "connection/connection_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "connection/sftp_files.h"
#include "connection/upload_journal.h"
#include "model/conf_keys.h"
#include "model/log.h"
#include "model/xml/whole_file.h"

namespace fs = std::filesystem;

namespace {

// The variable counts only when it is set to an absolute path; otherwise HOME is used, or "." when
// HOME is unset or empty. With XDG_DATA_HOME=rel and HOME=/home/u, user_data_dir gives
// /home/u/.local/share/brimlet.
std::string xdg_dir(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::string(value) + "/brimlet";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/" + fallback + "/brimlet";
}

} // namespace

bool is_marker_name(const std::string& name)
{
    return name == "start" || name == "started" || name == "stop" || name == "stopped";
}

bool has_config_extension(const std::string& name)
{
    // Only the last dot counts, and the match is case-sensitive: "a.tar.conf" and ".ini" pass,
    // while "a.CONF" and "conf" do not.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = name.substr(dot + 1);
    return extension == "conf" || extension == "xml" || extension == "ini";
}

std::vector<std::string> files_named_by_gateway_conf(const std::string& text)
{
    // A line the reader would refuse hides none of the module lines around it.
    std::vector<std::string> names;
    for_each_conf_key(text, [&](const std::string& key, const std::string& value, const std::string&) {
        // rfind(prefix, 0) == 0 is a starts-with test; a key equal to a prefix without its final
        // dot does not match.
        if (key.rfind("corlex.producer_level.", 0) != 0 && key.rfind("corlex.consumer_level.", 0) != 0)
            return;
        // The file is named by what follows the first ';' of the value; a value without one names
        // no file.
        const std::size_t semicolon = value.find(';');
        if (semicolon == std::string::npos)
            return;
        const std::string name = file_name_part(value.substr(semicolon + 1));
        if (!name.empty())
            names.push_back(name);
    });
    return names;
}

bool fits_local_limits(const std::string& folder, const std::string& name)
{
    // The longest scratch name a fetch writes: 16 hex digits and the handler's suffix.
    const std::size_t scratch = fetch_scratch_name(name, std::string(16, '0'), fetch_suffix_room).size() +
                                fetch_suffix_room;
    // PATH_MAX counts the terminating null, which is why the limit is one below it. Where PATH_MAX
    // is 4096, a 4000-byte folder leaves 94 bytes for the longer of the name and its scratch name.
    return name.size() <= local_name_limit && folder.size() + 1 + std::max(name.size(), scratch) <= local_path_limit;
}

std::string user_data_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::string user_log_dir()
{
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

bool fill_empty_gateway_conf(const std::string& path)
{
    std::error_code error;
    const bool exists = fs::exists(path, error);
    // With an error code, file_size reports failure as a size of all ones, so the error check
    // stops a failed query from counting as content, and that case falls through to writing the
    // default.
    if (exists && fs::file_size(path, error) > 0 && !error)
        return true;
    if (!write_whole_file(path, default_local_gateway_conf)) {
        log_error("Can't write %s", path.c_str());
        return false;
    }
    return true;
}

bool write_local_marker_file(const std::string& folder, const std::string& name)
{
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out << name;
    out.close();
    // The stream is checked after close, so a failed flush counts as a failure; an empty name is
    // also treated as one.
    if (!out || name.empty()) {
        log_error("Create \"%s\" file failed", name.c_str());
        return false;
    }
    return true;
}

bool file_identity(const std::string& path, std::string& identity)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    fingerprint digest;
    std::uint64_t size = 0;
    std::vector<char> piece(64 * 1024);
    // The last short read sets fail, but gcount still holds its bytes, so the loop takes them, and
    // the following empty read ends the loop. A 100000-byte file is read as 65536 and then 34464
    // bytes.
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
        digest.add(piece.data(), std::size_t(in.gcount()));
        size += std::uint64_t(in.gcount());
    }
    // Only bad() marks a read error; the eof and fail bits that the last read sets are expected.
    if (in.bad())
        return false;
    identity = std::to_string(size) + " " + digest.hex();
    return true;
}

bool list_folder(const std::string& folder, std::vector<local_entry>& entries)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    // The entries are cleared only after the folder has opened, so a folder that cannot be read
    // leaves them unchanged.
    entries.clear();
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        // is_regular_file follows links, so a link to a plain file counts as a file.
        entries.push_back({it->path().filename().string(), it->is_regular_file(error)});
    }
    return !error;
}
