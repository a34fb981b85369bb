#pragma once
// A real server whose test users log in to a program that runs the system's
// own passwd dialogue (or, by the user's mode file, a plain shell), and the
// checks that no password ever shows.
#include "connection/sftp_password_change.h"
#include "sftp_test_support.h"

namespace password_change_support {

// The test user's login program: its mode file picks what the device does.
inline const char* const login_program = R"(#!/bin/sh
mode=$(cat "$HOME/.mode" 2>/dev/null)
case "$mode" in
banner)
  printf 'This gateway is managed by the plant. Every session is recorded. The password of this login expires now and must be changed before anything else.\r\n'
  exec passwd ;;
slow)
  # A small device: each answer is taken at once, the next line comes a while later.
  stty -echo
  printf 'Current password: '; read -r a; printf '\r\n'; sleep 1.5
  printf 'New password: '; read -r b; printf '\r\n'; sleep 1.5
  printf 'Retype new password: '; read -r c; printf '\r\n'; sleep 1.5
  printf 'passwd: password updated successfully\r\n' ;;
shell)
  printf '$ '
  while read -r line; do printf '%s\n' "$line" >> "$HOME/typed"; printf '$ '; done ;;
*)
  exec passwd ;;
esac
)";

} // namespace password_change_support

class password_change_test : public sftp_server_test {
protected:
    void SetUp() override
    {
        sftp_server_test::SetUp();
        if (IsSkipped())
            return;
        password_change_settings().pause_ms = 500;
        program_ = server_->file("login_program");
        std::ofstream(program_) << password_change_support::login_program;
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
