#pragma once
// The file rules of the configuration transfer: which names are markers and
// configuration files, which names may become local paths, the user folders
// the node writes into, and the default gateway.conf.
#include <climits>
#include <string>
#include <vector>

#include "connection/sftp_files.h"

// "start", "started", "stop", "stopped", exactly.
bool is_marker_name(const std::string& name);
// The text after the last "." is exactly "conf", "xml" or "ini".
bool has_config_extension(const std::string& name);
// is_safe_local_name: device names and controller IDs pass it before they
// become local paths (shared with the SFTP route).

// The file names (without folder) that the module lines of a gateway.conf
// text name, in their order; a line that does not read is passed over, the
// others still count.
std::vector<std::string> files_named_by_gateway_conf(const std::string& text);

// Whether folder/name fits the platform's limits (NAME_MAX bytes a name,
// PATH_MAX a path with its end), and so does the scratch file a fetch writes first.
bool fits_local_limits(const std::string& folder, const std::string& name);
inline constexpr std::size_t local_name_limit = NAME_MAX;
inline constexpr std::size_t local_path_limit = PATH_MAX - 1;
// What the PLC handler adds to the file it writes before renaming it.
inline constexpr std::size_t fetch_suffix_room = 8; // ".partial"

// $XDG_DATA_HOME/brimlet (else ~/.local/share/brimlet): one folder per controller.
std::string user_data_dir();
// $XDG_STATE_HOME/brimlet (else ~/.local/state/brimlet): logs and dumps.
std::string user_log_dir();

inline constexpr const char* default_local_gateway_conf =
    "[corlex]\nlog_level = info\nlog_max_files = 10\nlog = fenlow_%3N.log\n[corlex.producer_level]\n"
    "[corlex.consumer_level]\n";

// Creates the file with the default text when it is missing or empty; a file
// with content is left as it is. False when it cannot be created or written.
bool fill_empty_gateway_conf(const std::string& path);

// Creates or replaces folder/name holding the name's characters, without a line end.
// False (with the line "Create \"name\" file failed") when that fails.
bool write_local_marker_file(const std::string& folder, const std::string& name);

// The size and a fingerprint of the bytes of the file at path, as one text;
// false when it cannot be read whole.
bool file_identity(const std::string& path, std::string& identity);

// The entries of folder in enumeration order (without "." and ".."), and
// whether each is a plain file; false when the folder cannot be read.
struct local_entry {
    std::string name;
    bool is_file = false;
};
bool list_folder(const std::string& folder, std::vector<local_entry>& entries);
