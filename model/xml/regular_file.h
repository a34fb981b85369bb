#pragma once
// Opening a file the program reads (module files, the formulas file,
// gateway.conf): only a regular file is opened, and the open itself never
// waits, so a named pipe, a socket or a device in its place is refused at
// once, as a folder is, instead of holding the program.
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>

// A descriptor for reading path (links followed), blocking again for the
// reads; -1 with errno set when it is not a regular file (EISDIR for a
// folder, EINVAL for anything else that is no regular file) or the open failed.
int open_regular_file(const std::string& path);
// The same as a stream opened "rb"; null with errno set.
std::FILE* open_regular_stream(const std::string& path);
// The rest of what fd reads into bytes; false (errno set) when it could not be
// read whole; EFBIG when it holds more than limit bytes, which for a file is
// seen from its size before anything is read. fd stays open.
bool read_to_end(int fd, std::string& bytes, std::size_t limit = std::numeric_limits<std::size_t>::max());
// open_regular_file and read_to_end in one.
bool read_regular_file(const std::string& path, std::string& bytes,
                       std::size_t limit = std::numeric_limits<std::size_t>::max());
