#pragma once
// The text and local-folder helpers of the SFTP route.
#include <string>
#include <vector>

#include "connection/sftp_working_horse.h"

// Size (fifth field up to the blank before the sixth) and modified (sixth up to
// the blank before the ninth) of a long listing line; false, outputs untouched,
// when a field is missing.
bool parse_long_entry(const std::string& long_entry, std::string& size, std::string& modified);
// Whether a long listing line's type letter marks a named pipe, a socket or a
// device ("p", "s", "c", "b").
bool is_special_long_entry(const std::string& long_entry);
// Every entry of a local folder but "." and ".." with its full path; folders
// (also through links) flagged. False when the folder cannot be read.
bool list_local_dir(const std::string& folder, std::vector<remote_file_entry>& entries);
bool local_path_exists(const std::string& path);
bool make_local_dir(const std::string& path);
// The text after the last "/", else after the last "\", else the whole path.
std::string file_name_part(const std::string& path);
// A device's name may become a local file name only without folder parts,
// control characters or a bare "." / "..".
bool is_safe_local_name(const std::string& name);
// A device name as Output and Errors show it: control characters, DEL and
// "\\" escaped, so that a name cannot split a line or hide in a glyph.
std::string shown_name(const std::string& name);
// The names shown so, joined by ", "; none when there are none.
std::string shown_names(const std::vector<std::string>& names, const std::string& none = "none");

// Moves from to the free name to; false (errno set, EEXIST when to is taken)
// when to exists or the move fails. Where the file system cannot refuse a
// taken name itself, to is looked at just before the move.
bool rename_without_replacing(const std::string& from, const std::string& to);

// Who makes files of this name when it is a scratch name of ours (its token
// and suffix), as a line says it: "an upload's temporary file", "an upload's
// record", "a save's scratch file", "a download's scratch file"; empty for any other name.
std::string scratch_name_maker(const std::string& name);

// The Errors lines of a copy refused because a folder stands where a file
// would go, or a file where a folder would, or because a file took the name
// after the user was asked; on_device names the device's side.
std::string folder_in_the_way_line(const std::string& target, bool on_device);
std::string file_in_the_way_line(const std::string& target, bool on_device);
std::string not_replaced_line(const std::string& target, bool on_device);
// The line of a copy refused because its source is no regular file (a named
// pipe, a socket, a device): opening it could wait without end.
std::string not_regular_line(const std::string& source, bool on_device);

// The name a fetch of name writes first, beside it: "." stem "." tail, where
// the stem is name cut at a character boundary so that the whole, with room
// more bytes added later, fits the name limit. tail is a token or a mkstemp pattern.
std::string fetch_scratch_name(const std::string& name, const std::string& tail, std::size_t room);
