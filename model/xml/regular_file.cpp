/*
 * Opens a path only when it is a regular file: it is checked by name before the open, opened
 * without waiting, checked again through the descriptor in case the name now points elsewhere, and
 * then set to blocking reads. The stream and whole-file reads build on that descriptor and keep
 * the first errno across the close.
 */
#include "model/xml/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

namespace {

int not_regular_error(const struct stat& status)
{
    // Zero for a regular file, EISDIR for a folder, EINVAL for anything else.
    return S_ISREG(status.st_mode) ? 0 : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

} // namespace

int open_regular_file(const std::string& path)
{
    // Looked at before the open, so that a device never sees one; the open
    // does not wait in case something else took the name meanwhile, and what
    // it opened is looked at again.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return -1;
    if (const int error = not_regular_error(status)) {
        errno = error;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int error = ::fstat(fd, &status) != 0 ? errno : not_regular_error(status);
    // Flags are read only when the second check passed, so an error keeps the errno it already
    // has.
    const int flags = error ? 0 : ::fcntl(fd, F_GETFL);
    if (!error && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        error = errno;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::FILE* open_regular_stream(const std::string& path)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

bool read_to_end(int fd, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    bool whole = false;
    // Cleared so that an EFBIG left from an earlier call cannot stop the loop before the first
    // read.
    errno = 0;
    try {
        // The size is a first guess only: the loop takes whatever is there.
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_size > 0) {
            // With st_size 10 and limit 5, EFBIG is set, the loop never runs, and false is
            // returned with nothing read.
            if (static_cast<std::uint64_t>(status.st_size) > limit)
                errno = EFBIG;
            else
                bytes.reserve(static_cast<std::size_t>(status.st_size));
        }
        char piece[65536];
        while (errno != EFBIG) {
            const ssize_t got = ::read(fd, piece, sizeof piece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                whole = got == 0;
                break;
            }
            // Compared as the room left, so bytes.size() plus got cannot overflow when limit is
            // the maximum.
            if (static_cast<std::size_t>(got) > limit - bytes.size())
                errno = EFBIG;
            else
                bytes.append(piece, static_cast<std::size_t>(got));
        }
    } catch (const std::exception&) {
        errno = ENOMEM;
    }
    return whole;
}

bool read_regular_file(const std::string& path, std::string& bytes, std::size_t limit)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return false;
    const bool whole = read_to_end(fd, bytes, limit);
    const int error = errno;
    ::close(fd);
    errno = error;
    return whole;
}
