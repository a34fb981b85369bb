// Files written whole or not at all: a failure at any step of any file, or the
// process ending there, leaves the old files; names and links of the user's
// own are never taken or replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

#include "model/xml/temp_folder.h"
#include "model/xml/whole_file.h"
#include "model/xml/whole_file_faults.h"

namespace {

namespace fs = std::filesystem;

const whole_file_step steps[] = {whole_file_step::create, whole_file_step::write, whole_file_step::flush,
                                 whole_file_step::rename};

class whole_file_test : public testing::Test {
protected:
    // Every entry of the folder (links as links) with its bytes.
    std::map<std::string, std::string> entries() const
    {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            found[entry.path().filename().string()] =
                entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                : entry.is_directory() ? "<folder>"
                                       : read_file_bytes(entry.path());
        return found;
    }
    // Stages each file with new bytes and commits.
    bool write(const std::vector<std::string>& names, whole_file_batch& batch) const
    {
        for (const std::string& name : names)
            if (!batch.stage(folder_.file(name), "new " + name))
                return false;
        return batch.commit();
    }

    temp_folder folder_;
};

// A failure at each step of each of three files: before the renames nothing
// changes; a rename that fails keeps that file and the later ones, and the
// batch tells which went through. No scratch file is left either way.
TEST_F(whole_file_test, a_failure_at_any_step_of_any_file_leaves_the_old_files)
{
    const std::vector<std::string> names{"a.xml", "b.xml", "gateway.conf"};
    for (std::size_t failing = 0; failing < names.size(); ++failing)
        for (whole_file_step step : steps) {
            SCOPED_TRACE(names[failing] + " step " + std::to_string(int(step)));
            for (const std::string& name : names)
                folder_.write(name, "old " + name);
            const auto before = entries();
            whole_file_batch batch;
            {
                whole_file_fault_scope full(names[failing], step, ENOSPC);
                EXPECT_FALSE(write(names, batch));
            }
            EXPECT_TRUE(batch.failed());
            EXPECT_EQ(batch.error(), folder_.file(names[failing]) + ": " + std::strerror(ENOSPC));
            batch.drop();
            auto expected = before;
            if (step == whole_file_step::rename)
                for (std::size_t i = 0; i < failing; ++i)
                    expected[names[i]] = "new " + names[i];
            EXPECT_EQ(entries(), expected);
            if (step == whole_file_step::rename) {
                EXPECT_EQ(batch.saved().size(), failing);
                EXPECT_EQ(batch.not_saved().size(), names.size() - failing);
                EXPECT_EQ(batch.not_saved().front(), folder_.file(names[failing]));
            }
        }
}

// The process ending before any step of a write: the file holds the old bytes
// or the new ones, whole.
TEST_F(whole_file_test, a_process_ending_at_any_step_leaves_the_old_or_the_new_file_whole)
{
    const std::string path = folder_.file("plc.xml");
    const std::string old_bytes(100000, 'o');
    const std::string new_bytes(200000, 'n');
    for (whole_file_step step : steps) {
        SCOPED_TRACE(int(step));
        folder_.write("plc.xml", old_bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static whole_file_step end_at;
            end_at = step;
            whole_file_fault = [](const std::string&, whole_file_step at) {
                if (at == end_at)
                    ::_exit(3);
                return 0;
            };
            write_whole_file(path, new_bytes);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        EXPECT_EQ(read_file_bytes(path), old_bytes);
    }
    EXPECT_TRUE(write_whole_file(path, new_bytes));
    EXPECT_EQ(read_file_bytes(path), new_bytes);
}

// Files of the user's beside the target, under the names a save used to
// write or under names shaped like the scratch files, are never touched.
TEST_F(whole_file_test, the_users_files_under_scratch_names_are_left_alone)
{
    folder_.write("gateway.conf", "old");
    for (const char* name : {"gateway.conf.new", ".gateway.conf.new", ".gateway.conf.0123456789abcdef.saving",
                             ".gateway.conf.saving", "gateway.conf.saving", "gateway.conf.tmp"})
        folder_.write(name, std::string("mine: ") + name);
    auto expected = entries();
    expected["gateway.conf"] = "new gateway.conf";
    whole_file_batch batch;
    ASSERT_TRUE(write({"gateway.conf"}, batch));
    EXPECT_EQ(entries(), expected);
    // A failed write leaves them too.
    whole_file_fault_scope fault("gateway.conf", whole_file_step::flush, EIO);
    EXPECT_FALSE(write_whole_file(folder_.file("gateway.conf"), "other"));
    EXPECT_EQ(entries(), expected);
}

// A name of the longest length (cut within a character) still gets a scratch
// name that fits, and the scratch name keeps whole characters.
TEST_F(whole_file_test, the_longest_name_is_written)
{
    // The cut falls on the second byte of a character.
    std::string longest = "x";
    while (longest.size() + 2 <= NAME_MAX)
        longest += "\xc3\xa4";
    ASSERT_EQ(longest.size(), std::size_t(NAME_MAX));
    const std::string scratch = whole_file_scratch_name(longest, "0123456789abcdef");
    EXPECT_LE(scratch.size(), std::size_t(NAME_MAX));
    EXPECT_EQ(scratch.find("\xc3\xa4."), scratch.size() - std::strlen("\xc3\xa4.0123456789abcdef.saving"));
    folder_.write(longest, "old");
    std::string error;
    ASSERT_TRUE(write_whole_file(folder_.file(longest), "new", &error)) << error;
    EXPECT_EQ(entries(), (std::map<std::string, std::string>{{longest, "new"}}));
    // One byte over the limit is refused, never cut to fit.
    EXPECT_FALSE(write_whole_file(folder_.file(longest + "y"), "new", &error));
    EXPECT_EQ(error, folder_.file(longest + "y") + ": " + std::strerror(ENAMETOOLONG));
}

// A link is followed to the file it ends at, which is replaced; the link stays.
TEST_F(whole_file_test, a_symbolic_link_is_followed_and_kept)
{
    fs::create_directory(folder_.path() / "shared");
    folder_.write("shared/plc.xml", "old");
    fs::create_symlink("shared/plc.xml", folder_.path() / "plc.xml");
    fs::create_symlink("plc.xml", folder_.path() / "again.xml");
    fs::create_symlink("shared/none.xml", folder_.path() / "dangling.xml");
    fs::create_symlink("loop.xml", folder_.path() / "loop.xml");
    ASSERT_TRUE(write_whole_file(folder_.file("again.xml"), "through two links"));
    ASSERT_TRUE(write_whole_file(folder_.file("dangling.xml"), "created"));
    std::string error;
    EXPECT_FALSE(write_whole_file(folder_.file("loop.xml"), "x", &error));
    EXPECT_EQ(error, folder_.file("loop.xml") + ": " + std::strerror(ELOOP));
    EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"plc.xml", "-> shared/plc.xml"},
                                                             {"again.xml", "-> plc.xml"},
                                                             {"dangling.xml", "-> shared/none.xml"},
                                                             {"loop.xml", "-> loop.xml"},
                                                             {"shared", "<folder>"}}));
    EXPECT_EQ(read_file_bytes(folder_.file("shared/plc.xml")), "through two links");
    EXPECT_EQ(read_file_bytes(folder_.file("shared/none.xml")), "created");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "shared"), fs::directory_iterator()), 2);
}

// A replaced file keeps its permission bits; a new one gets the usual ones; a
// folder in the file's place is never replaced.
TEST_F(whole_file_test, modes_are_kept_and_a_folder_is_never_replaced)
{
    const std::string kept = folder_.write("kept.xml", "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(write_whole_file(kept, "new"));
    struct stat status {};
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_whole_file(folder_.file("fresh.xml"), "new"));
    ::umask(mask);
    ASSERT_EQ(::stat(folder_.file("fresh.xml").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    fs::create_directory(folder_.path() / "folder.xml");
    folder_.write("folder.xml/inside", "mine");
    std::string error;
    EXPECT_FALSE(write_whole_file(folder_.file("folder.xml"), "new", &error));
    EXPECT_EQ(error, folder_.file("folder.xml") + ": " + std::strerror(EISDIR));
    EXPECT_EQ(read_file_bytes(folder_.file("folder.xml/inside")), "mine");
    EXPECT_EQ(entries().size(), 3u);
}

} // namespace
