// Saving the document: every file whole or none of them (a file system that
// fills, a failure at any step of any file), the user's own files beside the
// configuration, links and the longest names; two modules on one file; and
// "no" over files changed on disk, which never cuts a link.
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>

#include "app/tag_edit.h"
#include "doc_fixture.h"
#include "model/module.h"
#include "model/path_helpers.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/whole_file_faults.h"
#include "modules/gateway/corlex_m.h"
#include "modules/roots/root_producer.h"

namespace {

namespace fs = std::filesystem;

// A node of the producer tree by its name.
tree_entry_c* producer_node(const std::string& name)
{
    for (const auto& [item, node] : producer_tree().items)
        if (node && node->name() && *node->name() == name)
            return node;
    return nullptr;
}

class doc_save_test : public doc_test {
protected:
    // Ours in every file: a setting in gateway.conf, and feeder1_breaker's
    // address 101 → 201 in substation.xml, which scada.xml follows.
    void edit_every_file()
    {
        gateway_node()->set_int_setting("log_max_files", 5);
        tree_entry_c* host1 = producer_node("host1");
        ASSERT_NE(host1, nullptr);
        host1->sort_tags(2, true);
        ASSERT_TRUE(end_tag_edit(*host1, 2, 0, "201"));
        doc_->set_modified(true);
    }
    // Whether the files on disk hold those edits.
    bool edits_on_disk(const std::string& conf = {}, const std::string& substation = "substation.xml") const
    {
        return read_file_bytes(conf.empty() ? conf_path() : conf).find("log_max_files = 5\n") != std::string::npos &&
               read_file_bytes(folder_.file(substation)).find("name=\"feeder1_breaker\" addr=\"201\"") !=
                   std::string::npos &&
               read_file_bytes(folder_.file("scada.xml")).find("name=\"feeder1_breaker\" addr=\"201\"") !=
                   std::string::npos;
    }
    bool has_error(const std::string& text) const
    {
        return std::any_of(shell_.errors.begin(), shell_.errors.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Runs body in a forked child; each check it fails is a line of report. The
    // child's exit status, or -1 where it did not exit.
    using check_fn = std::function<void(bool, const std::string&)>;
    static int in_child(const std::string& report, const std::function<void(const check_fn&)>& body)
    {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            {
                std::ofstream out(report);
                body([&out](bool ok, const std::string& what) {
                    if (!ok)
                        out << what << "\n";
                });
            }
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    void reset_files()
    {
        for (const std::string& name : example_file_names())
            folder_.write(name, example_file(name));
    }
};

// A failure at any step of writing any file (injected, so it runs anywhere)
// changes no file; the Errors list names the file and the document stays
// modified. A rename that fails after others went through says which were
// saved. The next save writes them all.
TEST_F(doc_save_test, a_failure_at_any_step_of_any_file_changes_no_file)
{
    const whole_file_step steps[] = {whole_file_step::create, whole_file_step::write, whole_file_step::flush,
                                     whole_file_step::rename};
    // Files are replaced producers first, then consumers, gateway.conf last.
    const std::vector<std::string> order{"substation.xml", "scada.xml", "gateway.conf"};
    for (std::size_t failing = 0; failing < order.size(); ++failing)
        for (whole_file_step step : steps) {
            const std::string& name = order[failing];
            SCOPED_TRACE(name + " step " + std::to_string(int(step)));
            reset_files();
            ASSERT_TRUE(doc_->open_document(conf_path()));
            edit_every_file();
            const auto before = folder_bytes();
            shell_.errors.clear();
            {
                whole_file_fault_scope full(name, step, ENOSPC);
                EXPECT_FALSE(doc_->save_document());
            }
            EXPECT_TRUE(doc_->modified());
            ASSERT_EQ(shell_.errors.size(), 1u);
            const std::string failure = "can't save " + folder_.file(name) + ": " + std::strerror(ENOSPC);
            if (step != whole_file_step::rename) {
                EXPECT_EQ(shell_.errors[0], failure + "; no file of the configuration was changed");
                EXPECT_EQ(folder_bytes(), before);
            } else {
                std::string saved, not_saved;
                auto expected = before;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    std::string& list = i < failing ? saved : not_saved;
                    list += (list.empty() ? "" : ", ") + folder_.file(order[i]);
                    if (i < failing)
                        expected[order[i]] = read_file_bytes(folder_.file(order[i]));
                }
                EXPECT_EQ(shell_.errors[0], failure + "; saved: " + (saved.empty() ? "none" : saved) +
                                                "; not saved: " + not_saved);
                EXPECT_EQ(folder_bytes(), expected);
            }
            EXPECT_EQ(folder_bytes().size(), before.size()) << "a scratch file was left";
            // Each step leaves the same state behind, or the one of a part-way rename.
            if (step != whole_file_step::create && step != whole_file_step::rename)
                continue;
            EXPECT_TRUE(doc_->save_document());
            EXPECT_FALSE(doc_->modified());
            EXPECT_TRUE(edits_on_disk());
        }
}

// The same on a real file system that fills during the save: a small tmpfs in
// a mount namespace of its own (root only; skipped where it cannot be made).
TEST_F(doc_save_test, a_save_on_a_file_system_that_fills_changes_no_file)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const std::string small = folder_.file("small");
    fs::create_directory(small);
    const std::string report = folder_.file("report");
    const int status = in_child(report, [&](const check_fn& check) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        for (const std::string& name : example_file_names())
            std::ofstream(small + "/" + name, std::ios::binary) << example_file(name);
        doc_->set_check_threads(0);
        doc_->open_document(small + "/gateway.conf");
        check(doc_->is_open(), "the configuration did not open");
        // Ours: 300 more tags, far more than the room left by a file of the user's.
        tree_entry_c* host1 = producer_node("host1");
        check(host1 != nullptr, "no host1");
        if (host1)
            for (int i = 0; i < 300; ++i)
                host1->add_new_tag(-1);
        doc_->set_modified(true);
        struct statvfs room {};
        ::statvfs(small.c_str(), &room);
        const std::string filler = small + "/filler";
        std::ofstream(filler, std::ios::binary) << std::string(room.f_bavail * room.f_frsize - 8192, 'f');
        std::map<std::string, std::string> before;
        for (const std::string& name : example_file_names())
            before[name] = read_file_bytes(small + "/" + name);
        const std::size_t entries = std::distance(fs::directory_iterator(small), fs::directory_iterator());

        check(!doc_->save_document(), "the save on a full file system succeeded");
        for (const std::string& name : example_file_names())
            check(read_file_bytes(small + "/" + name) == before[name], name + " changed");
        check(std::distance(fs::directory_iterator(small), fs::directory_iterator()) == std::ptrdiff_t(entries),
              "a scratch file was left");
        check(!shell_.errors.empty() && shell_.errors.back().find(std::strerror(ENOSPC)) != std::string::npos &&
                  shell_.errors.back().find("; no file of the configuration was changed") != std::string::npos,
              "Errors says: " + (shell_.errors.empty() ? std::string() : shell_.errors.back()));
        check(doc_->modified(), "the document is not modified");

        fs::remove(filler);
        check(doc_->save_document(), "the save with room failed");
        const std::string saved = read_file_bytes(small + "/substation.xml");
        check(std::count(saved.begin(), saved.end(), '\n') > 300, "the new tags are not in substation.xml");
        check(!doc_->modified(), "the document is still modified");
    });
    if (status == 77)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file_bytes(report), "");
}

// Another user saves (a child that switched to nobody; root only). In a
// folder with the sticky bit, where scada.xml is someone else's, the system
// would refuse its rename after substation.xml's: the save is refused whole
// and says which file stopped it. In a plain folder, scada.xml of another
// user and a group nobody is in (0660) keeps that group, so the group still
// reads it, and Errors says whom it belongs to now.
TEST_F(doc_save_test, another_users_file_stops_a_sticky_folders_save_whole_and_keeps_its_group)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to other users";
    const struct passwd* account = ::getpwnam("nobody");
    const uid_t nobody = account ? account->pw_uid : 65534;
    const gid_t nobody_group = account ? account->pw_gid : 65534;
    const std::string nobody_name = account ? account->pw_name : "65534";
    constexpr uid_t other_user = 4321;
    constexpr gid_t shared_group = 4322;
    const std::string scada = folder_.file("scada.xml");
    const struct {
        const char* name;
        mode_t folder_mode, scada_mode;
        bool saved;
        std::string line;
    } cases[] = {
        {"sticky folder", 01777, 0666, false,
         "can't save " + scada + ": " + std::strerror(EPERM) +
             " (the folder has the sticky bit, so only the file's owner may replace it); no file of the "
             "configuration was changed"},
        {"shared group", 0777, 0660, true,
         scada + " now belongs to " + nobody_name + ":4322; it belonged to 4321:4322, which the save could not keep"},
    };
    temp_folder reports;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_files();
        ASSERT_EQ(::chmod(folder_.path().c_str(), c.folder_mode), 0);
        for (const std::string& name : example_file_names())
            ASSERT_EQ(::chown(folder_.file(name).c_str(), nobody, nobody_group), 0);
        ASSERT_EQ(::chown(scada.c_str(), other_user, shared_group), 0);
        ASSERT_EQ(::chmod(scada.c_str(), c.scada_mode), 0);
        const auto before = folder_bytes();
        const std::string report = reports.file(c.name);
        const int status = in_child(report, [&](const check_fn& check) {
            doc_->set_check_threads(0);
            doc_->open_document(conf_path());
            check(doc_->is_open(), "the configuration did not open");
            edit_every_file();
            shell_.errors.clear();
            const gid_t groups[] = {shared_group};
            if (::setgroups(1, groups) != 0 || ::setgid(nobody_group) != 0 || ::setuid(nobody) != 0)
                ::_exit(3);
            check(doc_->save_document() == c.saved, "the save answered " + std::to_string(!c.saved));
            check(doc_->modified() != c.saved, "modified is " + std::to_string(doc_->modified()));
            check(has_error(c.line), "Errors says: " + ::testing::PrintToString(shell_.errors));
            if (c.saved)
                check(edits_on_disk(), "the edits are not on disk");
            else
                check(folder_bytes() == before, "a file changed or a scratch file was left");
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file_bytes(report), "");
        struct stat kept {};
        ASSERT_EQ(::stat(scada.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_gid, shared_group);
        EXPECT_EQ(kept.st_mode & 07777, c.scada_mode);
        EXPECT_EQ(kept.st_uid, c.saved ? nobody : other_user);
    }
}

// The user's own files beside the configuration, under the name a save once
// wrote first or under names shaped like a save's scratch files (a folder
// too), are never touched, and never stop a save.
TEST_F(doc_save_test, a_save_leaves_the_users_files_under_scratch_names_alone)
{
    folder_.write("gateway.conf.new", "mine");
    folder_.write("scada.xml.new", "mine too");
    folder_.write(".gateway.conf.0123456789abcdef.saving", "looks like a scratch file");
    folder_.write(".substation.xml.0123456789abcdef.saving", "so does this");
    fs::create_directory(folder_.path() / "substation.xml.new");
    folder_.write("substation.xml.new/inside", "in a folder");
    ASSERT_TRUE(doc_->open_document(conf_path()));
    edit_every_file();
    auto expected = folder_bytes();
    ASSERT_TRUE(doc_->save_document());
    EXPECT_TRUE(edits_on_disk());
    for (const char* name : {"gateway.conf", "substation.xml", "scada.xml"})
        expected[name] = read_file_bytes(folder_.file(name));
    EXPECT_EQ(folder_bytes(), expected);
    EXPECT_EQ(read_file_bytes(folder_.file("substation.xml.new/inside")), "in a folder");
}

// gateway.conf and a module file that are links stay links: the files they
// lead to take the edits. Names of the longest length are saved as they are.
TEST_F(doc_save_test, links_are_followed_and_the_longest_names_are_saved)
{
    fs::create_directory(folder_.path() / "real");
    for (const char* name : {"gateway.conf", "substation.xml"}) {
        fs::rename(folder_.path() / name, folder_.path() / "real" / name);
        fs::create_symlink(std::string("real/") + name, folder_.path() / name);
    }
    ASSERT_TRUE(doc_->open_document(conf_path()));
    edit_every_file();
    ASSERT_TRUE(doc_->save_document());
    for (const char* name : {"gateway.conf", "substation.xml"})
        EXPECT_TRUE(fs::is_symlink(folder_.path() / name)) << name;
    EXPECT_TRUE(edits_on_disk(folder_.file("real/gateway.conf"), "real/substation.xml"));

    doc_->close_configuration();
    reset_files();
    const std::string conf_name = std::string(NAME_MAX - 5, 'g') + ".conf";
    const std::string module_name = std::string(NAME_MAX - 4, 's') + ".xml";
    fs::rename(folder_.path() / "substation.xml", folder_.path() / module_name);
    std::string conf = example_file("gateway.conf");
    conf.replace(conf.find("configs/substation.xml"), 22, "configs/" + module_name);
    const std::string conf_path = folder_.write(conf_name, conf);
    fs::remove(folder_.path() / "gateway.conf");
    ASSERT_TRUE(doc_->open_document(conf_path));
    ASSERT_TRUE(doc_->is_open());
    edit_every_file();
    const auto before = folder_bytes();
    ASSERT_TRUE(doc_->save_document()) << ::testing::PrintToString(shell_.errors);
    EXPECT_TRUE(edits_on_disk(conf_path, module_name));
    auto after = folder_bytes();
    for (auto& [name, bytes] : after)
        EXPECT_TRUE(before.count(name)) << "new file " << name;
}

// Two modules on one file (by one name, or by a link): the open names both;
// a save refuses that file, and the file whose moved address it follows,
// saves the rest and keeps the document modified. Without the second module
// everything is saved.
TEST_F(doc_save_test, two_modules_on_one_file_never_write_it)
{
    for (const char* twin_file : {"scada.xml", "alias.xml"}) {
        SCOPED_TRACE(twin_file);
        reset_files();
        fs::remove(folder_.path() / "alias.xml");
        fs::create_symlink("scada.xml", folder_.path() / "alias.xml");
        std::string conf = example_file("gateway.conf");
        conf += std::string("twin=iec_104_s.so;configs/") + twin_file + "\n";
        ASSERT_TRUE(open_text(conf));
        ASSERT_EQ(doc_->consumers().size(), 2u);
        const std::string scada = folder_.file("scada.xml");
        EXPECT_TRUE(has_error("scada and twin use one file " + resolved_path(scada) +
                              "; no save writes it while they do"))
            << ::testing::PrintToString(shell_.errors);

        edit_every_file();
        const auto before = folder_bytes();
        shell_.errors.clear();
        EXPECT_FALSE(doc_->save_document());
        EXPECT_TRUE(doc_->modified());
        EXPECT_TRUE(has_error("can't save " + scada + ": scada and twin use it as their file"))
            << ::testing::PrintToString(shell_.errors);
        EXPECT_TRUE(has_error("can't save " + folder_.file("substation.xml") + ":"))
            << ::testing::PrintToString(shell_.errors);
        EXPECT_EQ(read_file_bytes(scada), before.at("scada.xml"));
        EXPECT_EQ(read_file_bytes(folder_.file("substation.xml")), before.at("substation.xml"));
        EXPECT_NE(read_file_bytes(conf_path()).find("log_max_files = 5\n"), std::string::npos);

        remove_consumer_from_document(*doc_->consumers().back());
        shell_.errors.clear();
        EXPECT_TRUE(doc_->save_document()) << ::testing::PrintToString(shell_.errors);
        EXPECT_TRUE(edits_on_disk());
        EXPECT_TRUE(fs::is_symlink(folder_.path() / "alias.xml"));
    }
}

// A new module's file name row refuses a file another module of the
// configuration uses, loaded or kept without a module, by any name of it.
TEST_F(doc_save_test, a_new_modules_file_name_row_refuses_a_file_another_module_uses)
{
    fs::create_symlink("scada.xml", folder_.path() / "alias.xml");
    folder_.write("broken.xml", "<iec_104_s><data>");
    std::string conf = example_file("gateway.conf");
    conf += "broken=iec_104_s.so;configs/broken.xml\n";
    ASSERT_TRUE(open_text(conf));
    nodes_->consumers->on_add_iec_104_s();
    ASSERT_EQ(doc_->consumers().size(), 2u);
    module_c& added = *doc_->consumers().back();
    selected_entry = &added;
    added.fill_properties();
    prop_row* file_row = nullptr;
    for (const auto& group : properties_page())
        for (const auto& row : group->rows)
            if (row->label == "File name")
                file_row = row.get();
    ASSERT_NE(file_row, nullptr);
    const std::string shown = file_row->value;
    const struct {
        const char* typed;
        const char* file;
        const char* user;
    } refused[] = {
        {"configs/scada.xml", "scada.xml", "scada"},
        {"scada.xml", "scada.xml", "scada"},
        {"other/alias.xml", "alias.xml", "scada"},
        {"configs/substation.xml", "substation.xml", "substation"},
        {"configs/broken.xml", "broken.xml", "broken"},
    };
    const auto before = folder_bytes();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        shell_.errors.clear();
        file_row->value = c.typed;
        on_prop_changed(*file_row);
        EXPECT_EQ(shell_.errors, std::vector<std::string>{"Can't use " + folder_.file(c.file) + " as the file of " +
                                                          added.key() + ": " + c.user + " uses it"});
        EXPECT_EQ(file_row->value, shown);
        EXPECT_EQ(added.config_file(), shown);
        EXPECT_EQ(added.bunch() ? added.bunch()->tag_count() : 0, 0) << "the file was read";
    }
    shell_.errors.clear();
    file_row->value = "configs/fresh.xml";
    on_prop_changed(*file_row);
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors[0];
    EXPECT_EQ(added.config_file(), "configs/fresh.xml");
    ASSERT_TRUE(doc_->save_document());
    EXPECT_TRUE(fs::exists(folder_.path() / "fresh.xml"));
    auto after = folder_bytes();
    after.erase("fresh.xml");
    after.erase("gateway.conf");
    auto expected = before;
    expected.erase("gateway.conf");
    EXPECT_EQ(after, expected);
}

// "No" to the changed-on-disk question keeps the changed file and every file
// bound to it by an address moved in the program (a consumer's tag that
// follows a producer's address, or the producer a changed consumer follows):
// the files on disk agree, the links hold after the re-read, and the other
// edits are saved.
TEST_F(doc_save_test, no_over_a_changed_file_keeps_the_files_its_links_need)
{
    const struct {
        const char* changed;
        const char* tied;
    } cases[] = {{"substation.xml", "scada.xml"}, {"scada.xml", "substation.xml"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changed);
        reset_files();
        ASSERT_TRUE(doc_->open_document(conf_path()));
        edit_every_file();
        const std::string outside = example_file(c.changed) + "<!-- edited elsewhere -->\n";
        folder_.write(c.changed, outside);
        std::vector<std::string> questions;
        doc_->ask_about_changed_files = [&](const std::string& question) {
            questions.push_back(question);
            return save_changes_answer::no;
        };
        shell_.errors.clear();
        EXPECT_TRUE(doc_->save_document());
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find("These files changed on disk since brimlet read them:\n" +
                                    folder_.file(c.changed) + "\nThese files hold tags whose addresses moved with "
                                                              "them in brimlet:\n" +
                                    folder_.file(c.tied) + "\nOverwrite them"),
                  std::string::npos)
            << questions[0];
        EXPECT_EQ(read_file_bytes(folder_.file(c.changed)), outside);
        EXPECT_EQ(read_file_bytes(folder_.file(c.tied)), example_file(c.tied));
        EXPECT_NE(read_file_bytes(conf_path()).find("log_max_files = 5\n"), std::string::npos);
        // Read again: feeder1_breaker is 101 on both sides, linked, and no tag is a placeholder's.
        EXPECT_FALSE(has_error("fake tag")) << ::testing::PrintToString(shell_.errors);
        std::shared_ptr<tag_c> breaker = find_tag(101);
        ASSERT_TRUE(breaker);
        ASSERT_TRUE(breaker->producer());
        EXPECT_FALSE(breaker->producer()->is_fake());
        EXPECT_EQ(breaker->consumers().size(), 1u);
        EXPECT_FALSE(tag_exists(201));
        EXPECT_FALSE(doc_->modified());
    }
}

} // namespace
