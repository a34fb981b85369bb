// The password change against a real server whose login program runs the
// system's own passwd dialogue (or, for the refusal, a plain shell).
#include "password_change_fixture.h"

TEST_F(password_change_test, short_new_password_refused_without_network)
{
    ssh_settings().port = 1; // anything reaching the network would fail loudly
    std::string password = old_password;
    shell_.password_answers = {std::pair{old_password, std::string("12345")}, std::nullopt};
    EXPECT_FALSE(change_device_password(test_sshd::address, "nobody", password));
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"New password must have at least 6 symbols"}));
    EXPECT_TRUE(shell_.errors.empty());
    EXPECT_TRUE(shell_.output.empty());
    // Cancel does nothing at all.
    EXPECT_FALSE(change_device_password(test_sshd::address, "nobody", password));
    EXPECT_EQ(shell_.message_boxes.size(), 1u);
    EXPECT_EQ(password, old_password);
}

TEST_F(password_change_test, wrong_previous_password_sets_nothing)
{
    const sftp_login login = passwd_login("passwd");
    std::string password = old_password;
    shell_.password_answers = {std::pair{std::string("Wrong-Old-1111"), new_password}};
    EXPECT_FALSE(change_device_password(login.address, login.user, password));
    EXPECT_EQ(shell_.errors, (std::vector<std::string>{"\tAuthentication by password failed!\n"}));
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"New password not set"}));
    EXPECT_EQ(password, old_password);
    EXPECT_TRUE(sftp_login_works(login));
    expect_no_password_shown();
}

// Also a device whose next line comes well after the answer was taken
// (checking and hashing a password is slow on a small or busy device): it is
// waited for, not failed. That device only plays the dialogue.
TEST_F(password_change_test, new_password_works_for_the_next_login)
{
    struct device {
        const char* mode;
        bool real_passwd;
    };
    for (const device& d : {device{"passwd", true}, device{"banner", true}, device{"slow", false}}) {
        SCOPED_TRACE(d.mode);
        const sftp_login login = passwd_login(d.mode);
        std::string password = old_password;
        shell_.password_answers = {std::pair{old_password, new_password}};
        shell_.message_boxes.clear();
        EXPECT_TRUE(change_device_password(login.address, login.user, password));
        EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"New password successfully set"}));
        EXPECT_EQ(password, new_password);
        if (d.real_passwd) {
            EXPECT_FALSE(sftp_login_works(login));
            EXPECT_TRUE(sftp_login_works({login.address, login.user, new_password}));
        }
        expect_no_password_shown();
    }
}

TEST_F(password_change_test, nothing_typed_into_a_shell_without_a_password_prompt)
{
    const sftp_login login = passwd_login("shell");
    std::string password = old_password;
    shell_.password_answers = {std::pair{old_password, new_password}};
    EXPECT_FALSE(change_device_password(login.address, login.user, password));
    EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"New password not set"}));
    EXPECT_EQ(password, old_password);
    EXPECT_FALSE(std::filesystem::exists(device_file(login, "typed")));
    expect_no_password_shown();
}

TEST(password_prompt, recognised_only_at_the_end_of_the_screen)
{
    struct row {
        const char* screen;
        bool prompt;
    };
    const row rows[] = {
        {"Changing password for dev.\r\nCurrent password: ", true},
        {"New password: ", true},
        {"Retype new password:", true},
        {"Password:\r\n", true},
        {"$ ", false},
        {"Current password: \r\nwrong\r\n$ ", false},
        {"Enter the new value:", false},
        {"", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(at_password_prompt(r.screen), r.prompt) << r.screen;
}
