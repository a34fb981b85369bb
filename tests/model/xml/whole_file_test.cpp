// Files written whole or not at all: a failure at any step of any file, or the
// process ending there, leaves the old files; names and links of the user's
// own are never taken or replaced.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Another user's and another group's numbers, known to no account here.
constexpr uid_t other_user = 4321;
constexpr gid_t shared_group = 4322, other_group = 4323;

// The unprivileged account the tests switch to (tests run as root).
uid_t nobody_uid()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}
gid_t nobody_gid()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

// Runs body in a child that switched to nobody (with groups as its extra
// groups): what body answers is the list of what went wrong. While body
// waits in pause(), the parent (root) runs between. The child's answer, or
// why it could not run.
std::string as_nobody(const std::vector<gid_t>& groups,
                      const std::function<std::string(const std::function<void()>& pause)>& body,
                      const std::function<void()>& between = [] {})
{
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        std::string report;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(nobody_gid()) != 0 ||
            ::setuid(nobody_uid()) != 0)
            report = "could not switch to nobody";
        else
            report = body([&] {
                char byte = 'p';
                if (::write(up[1], &byte, 1) != 1 || ::read(down[0], &byte, 1) != 1)
                    ::_exit(2);
            });
        report.insert(0, "r");
        if (::write(up[1], report.data(), report.size()) != ssize_t(report.size()))
            ::_exit(2);
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    std::string report;
    char byte = 0;
    while (::read(up[0], &byte, 1) == 1 && byte == 'p') {
        between();
        if (::write(down[1], &byte, 1) != 1)
            break;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(up[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(got));
    ::close(up[0]);
    ::close(down[1]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended badly: " + report;
    return report;
}

struct owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const owner&) const = default;
};
owner owner_of(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}
void PrintTo(const owner& o, std::ostream* out)
{
    *out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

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

// In a folder with the sticky bit only a file's owner replaces it: a batch
// with another user's file among its files is refused before the first
// rename, whether the file was another user's when it was staged or became
// one before the commit. Every file keeps its old bytes, no scratch file is
// left, and the error names the file. The folder's owner, and root, may.
TEST_F(whole_file_test, a_folder_with_the_sticky_bit_refuses_the_whole_batch_or_none)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to other users";
    ASSERT_EQ(::chmod(folder_.path().c_str(), 01777), 0);
    const std::vector<std::string> names{"a.xml", "b.xml", "gateway.conf"};
    const std::string refused = folder_.file("b.xml") + ": " + std::strerror(EPERM) +
                                " (the folder has the sticky bit, so only the file's owner may replace it)";
    const struct {
        const char* name;
        bool others_at_stage; // b.xml is another user's when staged, else from before the commit
        uid_t folder_owner;
        bool saved;
    } cases[] = {
        {"another user's file when staged", true, 0, false},
        {"another user's file at the commit", false, 0, false},
        {"in nobody's own folder", true, nobody_uid(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(folder_.path().c_str(), c.folder_owner, 0), 0);
        for (const std::string& name : names) {
            const std::string path = folder_.write(name, "old " + name);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            ASSERT_EQ(::chown(path.c_str(), nobody_uid(), nobody_gid()), 0);
        }
        const std::string b = folder_.file("b.xml");
        if (c.others_at_stage) {
            ASSERT_EQ(::chown(b.c_str(), other_user, other_group), 0);
        }
        const auto before = entries();
        const std::string report = as_nobody(
            {},
            [&](const std::function<void()>& pause) -> std::string {
                whole_file_batch batch;
                for (const std::string& name : names)
                    if (!batch.stage(folder_.file(name), "new " + name))
                        return c.saved ? "stage: " + batch.error() : batch.error();
                pause();
                if (batch.commit())
                    return c.saved ? "" : "saved";
                return batch.error() + (batch.saved().empty() ? "" : "; saved some");
            },
            [&] {
                if (!c.others_at_stage)
                    ::chown(b.c_str(), other_user, other_group);
            });
        if (c.saved) {
            EXPECT_EQ(report, "");
            for (const std::string& name : names)
                EXPECT_EQ(read_file_bytes(folder_.file(name)), "new " + name);
        } else {
            EXPECT_EQ(report, refused);
            EXPECT_EQ(entries(), before);
        }
        EXPECT_EQ(entries().size(), names.size()) << "a scratch file was left";
    }
    // Root may replace anyone's file there, and keeps its owner.
    ASSERT_EQ(::chown(folder_.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder_.file("b.xml").c_str(), other_user, other_group), 0);
    std::string error;
    EXPECT_TRUE(write_whole_file(folder_.file("b.xml"), "root's", &error)) << error;
    EXPECT_EQ(owner_of(folder_.file("b.xml")), (owner{other_user, other_group, 0666}));
}

// A replaced file keeps its owner and group where the system lets the saver
// set them: root keeps both (and the set-group bit); a member of the file's
// group keeps the group, so the group still reads it, and is told the owner
// is now its own; a file of a group the saver is not in goes to the saver's
// group, and that is said too.
TEST_F(whole_file_test, the_owner_and_group_are_kept_where_the_system_lets_them)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to other users";
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    const std::string panel = folder_.write("panel.xml", "old");
    ASSERT_EQ(::chown(panel.c_str(), other_user, shared_group), 0);
    ASSERT_EQ(::chmod(panel.c_str(), 0660), 0);
    const std::string open = folder_.write("open.xml", "old");
    ASSERT_EQ(::chown(open.c_str(), other_user, other_group), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    std::vector<std::string> changes;
    const std::string report = as_nobody({shared_group}, [&](const std::function<void()>&) -> std::string {
        whole_file_batch batch;
        if (!batch.stage(panel, "new panel") || !batch.stage(open, "new open") || !batch.commit())
            return batch.error();
        std::string lines;
        for (const std::string& line : batch.ownership_changes())
            lines += line + "\n";
        return lines;
    });
    const std::string nobody = ::getpwuid(nobody_uid())->pw_name;
    const struct group* own_group = ::getgrgid(nobody_gid());
    const std::string nobody_group = own_group ? own_group->gr_name : std::to_string(nobody_gid());
    EXPECT_EQ(report, panel + " now belongs to " + nobody + ":4322; it belonged to 4321:4322, which the save could not keep\n" +
                          open + " now belongs to " + nobody + ":" + nobody_group +
                          "; it belonged to 4321:4323, which the save could not keep\n");
    EXPECT_EQ(read_file_bytes(panel), "new panel");
    EXPECT_EQ(owner_of(panel), (owner{nobody_uid(), shared_group, 0660}));
    EXPECT_EQ(owner_of(open), (owner{nobody_uid(), nobody_gid(), 0666}));

    // Root keeps them all.
    ASSERT_EQ(::chown(panel.c_str(), other_user, shared_group), 0);
    ASSERT_EQ(::chmod(panel.c_str(), 02640), 0);
    whole_file_batch batch;
    ASSERT_TRUE(batch.stage(panel, "root's") && batch.commit()) << batch.error();
    EXPECT_TRUE(batch.ownership_changes().empty());
    EXPECT_EQ(owner_of(panel), (owner{other_user, shared_group, 02640}));
}

} // namespace
