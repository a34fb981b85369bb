#include "connection/sftp_password_change.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "connection/ssh_link.h"
#include "model/log.h"
#include "model/shell_services.h"

namespace {

constexpr std::size_t reply_buffer_size = 2000;
constexpr unsigned channel_window = 2097152;
constexpr unsigned channel_packet = 32768;

const ssh_link_texts change_texts{
    "ERROR: wrong address %s",           "ERROR: failed to connect!\n",     "ERROR: failed to connect!\n",
    "Failure establishing SSH session\n", "Failure establishing SSH session\n",
};

// Waits for the device: off the window thread while the action's dialog is up.
void pause_one_second()
{
    blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(password_change_settings().pause_ms)); });
}

// Hides the passwords in a reply before it reaches "Output" (a device that
// echoes what is typed would show them).
std::string without_secrets(std::string text, const std::string& first, const std::string& second)
{
    for (const std::string* secret : {&first, &second}) {
        if (secret->empty())
            continue;
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 6))
            text.replace(at, secret->size(), "******");
    }
    return text;
}

struct shell_channel {
    LIBSSH2_SESSION* session;
    int socket;
    LIBSSH2_CHANNEL* channel;
    const std::string& first;
    const std::string& second;

    // Up to 2000 bytes: waits at most wait_ms for the first ones, then takes what
    // has arrived. Appends to screen and writes the reply to "Output"; false when
    // nothing came or the channel failed.
    bool shell_read(std::string& screen, int wait_ms)
    {
        char buffer[reply_buffer_size];
        std::size_t got = 0;
        bool failed = false;
        blocking([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
            libssh2_session_set_blocking(session, 0);
            while (got < sizeof buffer) {
                const ssize_t n = libssh2_channel_read(channel, buffer + got, sizeof buffer - got);
                if (n > 0) {
                    got += std::size_t(n);
                    continue;
                }
                if (n != LIBSSH2_ERROR_EAGAIN) {
                    failed = n < 0;
                    break;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (got > 0 || left.count() <= 0)
                    break;
                pollfd wait{socket, POLLIN, 0};
                poll(&wait, 1, int(std::min<long long>(left.count(), 100)));
            }
            libssh2_session_set_blocking(session, 1);
        });
        if (failed || got == 0)
            return false;
        const std::string reply(buffer, got);
        screen += reply;
        log_output("%s", without_secrets(reply, first, second).c_str());
        return true;
    }

    // A slow device may still be working (checking or hashing a password takes
    // a while on a small or busy one): reads until the screen shows what is
    // awaited, the device closes the channel or stays quiet for five pauses, or
    // the session's time-out has passed.
    template <typename Awaited>
    void settle(std::string& screen, Awaited awaited)
    {
        const int quiet_ms = 5 * password_change_settings().pause_ms;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ssh_settings().session_timeout_ms);
        while (!awaited(screen) && std::chrono::steady_clock::now() < deadline)
            if (!shell_read(screen, quiet_ms))
                return;
    }

    // Types a line only at a password prompt; the screen starts anew after it.
    bool shell_write_line(std::string& screen, const std::string& text)
    {
        settle(screen, at_password_prompt);
        if (!at_password_prompt(screen)) {
            log_error("ERROR: the device shows no password prompt, nothing typed");
            return false;
        }
        screen.clear();
        const bool written = blocking([&] {
            if (libssh2_channel_write(channel, text.data(), text.size()) != ssize_t(text.size()))
                return false;
            libssh2_channel_write(channel, "\n", 1);
            return true;
        });
        if (!written)
            log_error("ERROR write over ssh2 FAILURE\n");
        return true;
    }
};

} // namespace

password_change_timing& password_change_settings()
{
    static password_change_timing timing;
    return timing;
}

bool at_password_prompt(const std::string& screen)
{
    std::size_t end = screen.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || screen[end] != ':')
        return false;
    const std::size_t line = screen.find_last_of("\r\n", end);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    std::string last = screen.substr(start, end + 1 - start);
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return last.find("password") != std::string::npos;
}

bool run_passwd_dialogue(LIBSSH2_SESSION* session, int socket, LIBSSH2_CHANNEL* channel, const std::string& first,
                         const std::string& second)
{
    shell_channel shell{session, socket, channel, first, second};
    const int wait = ssh_settings().session_timeout_ms;
    std::string screen;
    pause_one_second();
    if (!shell.shell_read(screen, wait))
        return false;
    pause_one_second();
    // A short first reply may be followed by the prompt; a device that sent all
    // at once has nothing more, which is no failure.
    if (screen.size() < 100) {
        shell.shell_read(screen, password_change_settings().pause_ms);
        pause_one_second();
    }
    const std::string* answers[] = {&first, &second, &second};
    for (int i = 0; i < 3; ++i) {
        if (!shell.shell_write_line(screen, *answers[i]))
            return false;
        pause_one_second();
        if (!shell.shell_read(screen, wait))
            return false;
        if (i < 2)
            pause_one_second();
    }
    const auto succeeded = [](const std::string& text) { return text.find(" successfully") != std::string::npos; };
    shell.settle(screen, succeeded);
    return succeeded(screen);
}

bool change_device_password(const std::string& address, const std::string& user, std::string& password)
{
    std::string previous, next;
    if (!shell().change_password_dialog(previous, next))
        return false;
    if (next.size() < 6) {
        shell().message_box("New password must have at least 6 symbols");
        return false;
    }
    bool changed = false;
    {
        // Every wait for the device runs under this dialog, off the window thread.
        progress_scope progress("Change SFTP password");
        ssh_link_c link;
        if (!link.open(address, change_texts))
            return false;
        if (!link.login(user, previous)) {
            if (!link.cancelled())
                log_error("\tAuthentication by password failed!\n");
        } else if (LIBSSH2_CHANNEL* channel = blocking([&] {
                       return libssh2_channel_open_ex(link.session(), "session", 7, channel_window, channel_packet,
                                                      nullptr, 0);
                   });
                   !channel) {
            log_error("Error: Unable to open a session\n");
        } else {
            const auto pty = [&] {
                return libssh2_channel_request_pty_ex(channel, "vanilla", 7, nullptr, 0, 80, 24, 0, 0);
            };
            if (blocking(pty) != 0)
                log_error("Failed requesting pty\n");
            else if (blocking([&] { return libssh2_channel_process_startup(channel, "shell", 5, nullptr, 0); }) != 0)
                log_error("Unable to request shell on allocated pty\n");
            else
                changed = run_passwd_dialogue(link.session(), link.socket(), channel, previous, next);
            blocking([&] { return libssh2_channel_free(channel); });
        }
        link.close("Normal Shutdown, Thank you for playing");
    }
    shell().message_box(changed ? "New password successfully set" : "New password not set");
    if (changed)
        password = next;
    return changed;
}
