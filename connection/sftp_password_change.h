#pragma once
// The change of the device login's password: the previous and the new
// password from the dialog "Change SFTP password", an SSH login with the
// previous one, and the device's password dialogue answered in a shell on a
// pseudo-terminal.
#include <string>

#include <libssh2.h>

struct password_change_timing {
    // The pause around each exchange; the device's prompts arrive within it.
    int pause_ms = 1000;
};
password_change_timing& password_change_settings();

// Runs the whole change against address with user; on success the caller's
// password becomes the new one. Ends with "New password successfully set" or
// "New password not set" once a login was tried.
bool change_device_password(const std::string& address, const std::string& user, std::string& password);

// The device's dialogue: current, new, retype. Nothing is typed unless the
// device shows a password prompt; success needs " successfully" in the last reply.
bool run_passwd_dialogue(LIBSSH2_SESSION* session, int socket, LIBSSH2_CHANNEL* channel, const std::string& first,
                         const std::string& second);
// True when the last line of the screen asks for a password.
bool at_password_prompt(const std::string& screen);
