// The one checked open of the files the program reads: a regular file only,
// and never an open that waits on a named pipe or touches a device.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "model/xml/regular_file.h"
#include "model/xml/temp_folder.h"
#include "support/pipe_watchdog.h"

namespace {

namespace fs = std::filesystem;

TEST(regular_file, only_a_regular_file_opens_and_nothing_waits)
{
    temp_folder folder;
    const std::string file = folder.write("file", "bytes\r\n");
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string socket_path = folder.file("socket");
    // The bound listener leaves a socket file at socket_path and stays open until the end of the
    // test.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must fit in sun_path before strcpy copies them.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(folder.file("folder"));
    // These symlinks are relative, so they resolve inside the folder; loop_a and loop_b point at
    // each other.
    fs::create_symlink("file", folder.file("to_file"));
    fs::create_symlink("pipe", folder.file("to_pipe"));
    fs::create_symlink("/dev/zero", folder.file("to_device"));
    fs::create_symlink("loop_b", folder.file("loop_a"));
    fs::create_symlink("loop_a", folder.file("loop_b"));

    const struct {
        const char* name;
        int error; // 0: opens
    } cases[] = {
        {"file", 0},          {"to_file", 0},         {"folder", EISDIR}, {"pipe", EINVAL},     {"to_pipe", EINVAL},
        {"socket", EINVAL},   {"to_device", EINVAL},  {"loop_a", ELOOP},  {"missing", ENOENT},
    };
    // Watches the fifo across every open below; stop() answering true fails the test, because an
    // open waited for a writer.
    pipe_watchdog watchdog({pipe});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        // errno is cleared, so a value left over from an earlier call cannot satisfy the check.
        errno = 0;
        const int fd = open_regular_file(path);
        if (c.error) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // reads wait as reads of a file do
            ::close(fd);
        }
        std::FILE* stream = open_regular_stream(path);
        EXPECT_EQ(stream != nullptr, c.error == 0);
        if (stream)
            std::fclose(stream);
        // The buffer starts non-empty, so a successful read has to replace it rather than append
        // to it.
        std::string bytes = "old";
        EXPECT_EQ(read_regular_file(path, bytes), c.error == 0);
        if (!c.error) {
            EXPECT_EQ(bytes, "bytes\r\n");
        }
    }
    EXPECT_FALSE(watchdog.stop()) << "an open waited for a writer";
    ::close(listener);
}

// A file over the limit is refused from its size, before a byte is read.
TEST(regular_file, a_file_over_the_limit_is_refused_as_too_large)
{
    temp_folder folder;
    const std::string file = folder.write("file", "0123456789");
    std::string bytes;
    // The limit is inclusive: a 10-byte file reads with limit 10, fails with EFBIG at limit 9, and
    // an empty file reads with limit 0.
    EXPECT_TRUE(read_regular_file(file, bytes, 10));
    EXPECT_EQ(bytes, "0123456789");
    errno = 0;
    EXPECT_FALSE(read_regular_file(file, bytes, 9));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(read_regular_file(folder.write("empty", ""), bytes, 0));
    EXPECT_EQ(bytes, "");
}

} // namespace
