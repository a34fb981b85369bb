// The "Files" tab's local side in the real window: where it opens, and a
// delete that asks first.
#include <cstdlib>
#include <fstream>

#include <wx/aui/auibook.h>

#include "app/files_pane.h"
#include "window_fixture.h"

class files_pane_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        const char* home = std::getenv("HOME");
        saved_home_ = home ? home : "";
        std::filesystem::create_directories(folder_.file("home"));
        setenv("HOME", folder_.file("home").c_str(), 1);
    }
    void TearDown() override
    {
        window_test::TearDown();
        setenv("HOME", saved_home_.c_str(), 1);
    }

    locals_pane_c& locals() { return frame().auxiliary().files().locals(); }
    // Brings the Files tab forward, as its tab does.
    void show_files_tab()
    {
        wxWindow* files = &frame().auxiliary().files();
        auto* tabs = static_cast<wxAuiNotebook*>(files->GetParent());
        tabs->SetSelection(size_t(tabs->GetPageIndex(files)));
        gui_session::pump();
    }
    void select_local(const std::string& name)
    {
        wxListCtrl& list = locals().list();
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, list.GetItemText(row).utf8_string() == name ? wxLIST_STATE_SELECTED : 0,
                              wxLIST_STATE_SELECTED);
    }

    std::string saved_home_;
};

TEST_F(files_pane_test, the_local_side_opens_in_the_configuration_folder_or_the_home_folder)
{
    struct row {
        bool open_configuration;
        const char* folder; // below the test's folder
    };
    for (const row& r : {row{true, ""}, row{false, "home"}}) {
        SCOPED_TRACE(r.folder);
        ASSERT_TRUE(r.open_configuration ? start_on_example() : start({}));
        show_files_tab();
        const std::string expected = std::string(r.folder).empty() ? folder_.path().string() : folder_.file(r.folder);
        EXPECT_TRUE(std::filesystem::equivalent(locals().folder(), expected)) << locals().folder();
        stop();
    }
}

TEST_F(files_pane_test, the_local_delete_asks_first_naming_the_files)
{
    ASSERT_TRUE(start_on_example());
    show_files_tab();
    std::ofstream(folder_.file("my_notes.txt")) << "notes";
    locals().refresh();
    select_local("my_notes.txt");

    yes_no_answers_ = {false};
    locals().delete_selected();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_NE(questions_[0].find("my_notes.txt"), std::string::npos) << questions_[0];
    EXPECT_TRUE(std::filesystem::exists(folder_.file("my_notes.txt")));

    yes_no_answers_ = {true};
    select_local("my_notes.txt");
    locals().delete_selected();
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("my_notes.txt")));
    stop();
}
