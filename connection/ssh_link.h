#pragma once
// One SSH connection to the device: address check, socket with a connect
// time-out, session and handshake with a time-out (each noticing Cancel of
// the progress dialog within a fraction of a second), host-key check against the
// user's known-hosts file, password login. The SFTP session and the password
// change each open their own link and use their own message texts.
#include <cstddef>
#include <functional>
#include <string>

#include <libssh2.h>

// Where and as whom to log in.
struct sftp_login {
    std::string address; // dotted IPv4
    std::string user;
    std::string password;
};

// The device listens on port 22; tests point the links elsewhere here and
// shorten the waits.
struct ssh_link_settings {
    int port = 22;
    int connect_timeout_ms = 10000;
    // Every blocking wait of the SSH library (handshake, login, each transfer step).
    int session_timeout_ms = 30000;
};
ssh_link_settings& ssh_settings();

// A dotted IPv4 address other than 0.0.0.0.
bool is_device_address(const std::string& text);
// $XDG_CONFIG_HOME/brimlet/known_hosts (default ~/.config/brimlet/known_hosts).
std::string known_hosts_path();

// The "Errors" texts of the steps, as each caller words them.
struct ssh_link_texts {
    const char* wrong_address;    // %s: the address
    const char* no_socket;
    const char* connect_failed;
    const char* no_session;
    const char* handshake_failed; // may hold one %d: the library's result
};

class ssh_link_c {
public:
    ssh_link_c() = default;
    ~ssh_link_c() { close("Normal Shutdown"); }
    ssh_link_c(const ssh_link_c&) = delete;
    ssh_link_c& operator=(const ssh_link_c&) = delete;

    // Up to a checked host key; false with its "Errors" line. What was opened
    // stays for close().
    bool open(const std::string& address, const ssh_link_texts& texts);
    bool login(const std::string& user, const std::string& password);
    // Runs call, a step of the SSH library on this session that answers 0, a
    // failure or LIBSSH2_ERROR_EAGAIN, with the session non-blocking until it
    // ends, off the window thread in slices; Cancel ends the wait within a
    // slice (see cancelled()), the session's time-out ends it with
    // LIBSSH2_ERROR_TIMEOUT. Answers the call's last answer, 0 when done.
    int step(const std::function<int()>& call);
    // As step(), for a request on the open link: a Cancel writes no line of
    // its own (the caller words it). With moved, the time-out counts from the
    // last slice in which *moved grew (a slow transfer is no stalled one).
    // Once the link was dropped, call runs once without waiting.
    int work(const std::function<int()>& call, const std::size_t* moved = nullptr);
    // The user cancelled a step; for a connect or login its one "Errors" line is written.
    bool cancelled() const { return cancelled_; }
    // Given up on without waiting: no later call waits for the device, and
    // close() says no goodbye. A Cancel or a time-out mid-step drops the link.
    void drop();
    bool dropped() const { return silent_; }
    // Disconnects by application with the description, frees the session, closes the socket.
    void close(const char* description);

    LIBSSH2_SESSION* session() const { return session_; }
    int socket() const { return socket_; }
    bool is_open() const { return session_ != nullptr; }

private:
    int wait(const std::function<int()>& call, const std::size_t* moved, bool connecting);
    bool check_host_key(const std::string& address);
    void given_up();

    std::string address_;
    bool cancelled_ = false;
    // The device stopped answering mid-step: close() says no goodbye.
    bool silent_ = false;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
};

// Initialises the SSH library once per process; false with the Errors line when it fails.
bool ssh_library_ready();
