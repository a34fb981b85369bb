// The password change against a real server whose login program runs the
// system's own passwd dialogue (or, for the refusal, a plain shell).
#include "connection/sftp_password_change.h"
#include "sftp_test_support.h"

namespace {

// The test user's login program: its mode file picks what the device does.
const char* const login_program = R"(#!/bin/sh
mode=$(cat "$HOME/.mode" 2>/dev/null)
case "$mode" in
banner)
  printf 'This gateway is managed by the plant. Every session is recorded. The password of this login expires now and must be changed before anything else.\r\n'
  exec passwd ;;
shell)
  printf '$ '
  while read -r line; do printf '%s\n' "$line" >> "$HOME/typed"; printf '$ '; done ;;
*)
  exec passwd ;;
esac
)";

} // namespace

class password_change_test : public sftp_server_test {
protected:
    void SetUp() override
    {
        sftp_server_test::SetUp();
        if (IsSkipped())
            return;
        password_change_settings().pause_ms = 500;
        program_ = server_->file("login_program");
        std::ofstream(program_) << login_program;
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
    }
    void TearDown() override
    {
        password_change_settings() = {};
        sftp_server_test::TearDown();
    }

    sftp_login passwd_login(const std::string& mode)
    {
        sftp_login login{test_sshd::address, server_->add_user(old_password, program_), old_password};
        put_on_device(login, ".mode", mode);
        return login;
    }
    bool sftp_login_works(const sftp_login& login)
    {
        sftp_session_c session(login);
        const bool connected = session.connect();
        session.disconnect();
        return connected;
    }
    void expect_no_password_shown()
    {
        for (const std::string& secret : {old_password, new_password})
            EXPECT_EQ(shell_.all_lines().find(secret), std::string::npos) << shell_.all_lines();
    }

    const std::string old_password = "Old-Gate-4417";
    const std::string new_password = "Fresh-Valve-9052";
    std::string program_;
};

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

TEST_F(password_change_test, new_password_works_for_the_next_login)
{
    for (const char* mode : {"passwd", "banner"}) {
        SCOPED_TRACE(mode);
        const sftp_login login = passwd_login(mode);
        std::string password = old_password;
        shell_.password_answers = {std::pair{old_password, new_password}};
        shell_.message_boxes.clear();
        EXPECT_TRUE(change_device_password(login.address, login.user, password));
        EXPECT_EQ(shell_.message_boxes, (std::vector<std::string>{"New password successfully set"}));
        EXPECT_EQ(password, new_password);
        EXPECT_FALSE(sftp_login_works(login));
        EXPECT_TRUE(sftp_login_works({login.address, login.user, new_password}));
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
