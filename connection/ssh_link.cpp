#include "connection/ssh_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "model/log.h"
#include "model/shell_services.h"

namespace {

// The offered key's fingerprint as OpenSSH prints it: "SHA256:" and the
// base64 of the hash without its padding.
std::string host_key_fingerprint(LIBSSH2_SESSION* session)
{
    const auto* hash =
        reinterpret_cast<const unsigned char*>(libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256));
    if (!hash)
        return "SHA256:?";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "SHA256:";
    constexpr int size = 32;
    for (int i = 0; i < size; i += 3) {
        const unsigned chunk = unsigned(hash[i]) << 16 | (i + 1 < size ? unsigned(hash[i + 1]) << 8 : 0u) |
                               (i + 2 < size ? unsigned(hash[i + 2]) : 0u);
        const int digits = i + 2 < size ? 4 : i + 1 < size ? 3 : 2;
        for (int d = 0; d < digits; ++d)
            text += alphabet[(chunk >> (18 - 6 * d)) & 63];
    }
    return text;
}

int known_host_key_type(int session_key_type)
{
    switch (session_key_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

struct known_hosts_deleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

// How a wait for the device ended.
enum class link_wait_end { done, failed, timed_out, cancelled };

// How often a wait for the device looks at Cancel.
constexpr int cancel_look_ms = 100;

// One slice of a wait for the device: done, failed, or not yet.
enum class slice_end { more, done, failed };

// Runs step (one slice, waiting at most the milliseconds it is given) off the
// window thread until it ends or timeout_ms have passed; between slices the
// window thread looks at Cancel, so a stalled device never holds the user
// longer than a slice.
// With moved, the time-out counts from the last slice in which *moved grew:
// a slow link that still moves bytes is no stalled one.
template <class Step>
link_wait_end wait_in_slices(int timeout_ms, Step step, const std::size_t* moved = nullptr)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t seen = moved ? *moved : 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        const int slice = int(std::clamp<long long>(left.count(), 0, cancel_look_ms));
        switch (blocking([&] { return step(slice); })) {
        case slice_end::done: return link_wait_end::done;
        case slice_end::failed: return link_wait_end::failed;
        case slice_end::more: break;
        }
        if (moved && *moved != seen) {
            seen = *moved;
            deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        }
        if (clock::now() >= deadline)
            return link_wait_end::timed_out;
        if (!shell().progress_step({}))
            return link_wait_end::cancelled;
    }
}

// A non-blocking connect bounded by the settings' time-out, then blocking again.
link_wait_end connect_with_timeout(int fd, const sockaddr_in& address)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return link_wait_end::failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return link_wait_end::failed;
        const link_wait_end end = wait_in_slices(ssh_settings().connect_timeout_ms, [fd](int slice) {
            pollfd wait{fd, POLLOUT, 0};
            const int ready = poll(&wait, 1, slice);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                return slice_end::more;
            int error = 0;
            socklen_t length = sizeof error;
            if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return slice_end::failed;
            return slice_end::done;
        });
        if (end != link_wait_end::done)
            return end;
    }
    return fcntl(fd, F_SETFL, flags) == 0 ? link_wait_end::done : link_wait_end::failed;
}

// Calls call, a step of the SSH library, with the session non-blocking until
// it answers other than "again", waiting on the socket between its attempts
// (as many as a slice holds); result holds its last answer. The session
// blocks again afterwards.
link_wait_end session_wait(LIBSSH2_SESSION* session, int fd, const std::function<int()>& call, int& result,
                           const std::size_t* moved)
{
    libssh2_session_set_blocking(session, 0);
    const link_wait_end end = wait_in_slices(
        ssh_settings().session_timeout_ms,
        [&](int slice) {
            using clock = std::chrono::steady_clock;
            const auto slice_end_at = clock::now() + std::chrono::milliseconds(slice);
            for (;;) {
                result = call();
                if (result != LIBSSH2_ERROR_EAGAIN)
                    return result == 0 ? slice_end::done : slice_end::failed;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(slice_end_at - clock::now()).count();
                if (left <= 0)
                    return slice_end::more;
                const int directions = libssh2_session_block_directions(session);
                short events = 0;
                if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
                    events |= POLLIN;
                if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                    events |= POLLOUT;
                pollfd wait{fd, events ? events : short(POLLIN), 0};
                if (poll(&wait, 1, int(left)) == 0)
                    return slice_end::more;
            }
        },
        moved);
    libssh2_session_set_blocking(session, 1);
    if (end == link_wait_end::timed_out)
        result = LIBSSH2_ERROR_TIMEOUT;
    return end;
}

} // namespace

ssh_link_settings& ssh_settings()
{
    static ssh_link_settings settings;
    return settings;
}

bool is_device_address(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && address.s_addr != 0;
}

std::string known_hosts_path()
{
    std::filesystem::path folder;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        folder = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::filesystem::path(home) / ".config";
    else
        folder = ".config";
    return (folder / "brimlet" / "known_hosts").string();
}

bool ssh_library_ready()
{
    static int result = libssh2_init(0);
    if (result != 0)
        log_error("libssh2 initialization failed (%d)\n", result);
    return result == 0;
}

bool ssh_link_c::open(const std::string& address, const ssh_link_texts& texts)
{
    cancelled_ = false;
    // Checked before any socket exists.
    if (!is_device_address(address)) {
        log_error(texts.wrong_address, address.c_str());
        return false;
    }
    if (!ssh_library_ready())
        return false;
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        log_error("%s", texts.no_socket);
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(ssh_settings().port));
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    address_ = address;
    if (const link_wait_end end = connect_with_timeout(socket_, peer); end != link_wait_end::done) {
        if (end == link_wait_end::cancelled)
            given_up();
        else
            log_error("%s", texts.connect_failed);
        return false;
    }
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) {
        log_error("%s", texts.no_session);
        return false;
    }
    libssh2_session_set_timeout(session_, ssh_settings().session_timeout_ms);
    if (const int rc = step([&] { return libssh2_session_handshake(session_, socket_); }); rc != 0) {
        if (!cancelled_)
            log_error(texts.handshake_failed, rc);
        return false;
    }
    return check_host_key(address);
}

// First use records the key; a different key refuses the link before any password goes out.
bool ssh_link_c::check_host_key(const std::string& address)
{
    std::size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &length, &type);
    if (!key) {
        log_error("ERROR: %s offered no host key", address.c_str());
        return false;
    }
    const std::string offered = host_key_fingerprint(session_);
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, known_hosts_deleter> hosts(libssh2_knownhost_init(session_));
    if (!hosts)
        return false;
    const std::string path = known_hosts_path();
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored) &&
        libssh2_knownhost_readfile(hosts.get(), path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        // Rewriting an unreadable file would lose the keys it holds.
        log_error("ERROR: can't read the known hosts file %s", path.c_str());
        return false;
    }
    const int port = ssh_settings().port;
    const int key_mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_type(type);
    libssh2_knownhost* known = nullptr;
    switch (libssh2_knownhost_checkp(hosts.get(), address.c_str(), port, key, length, key_mask, &known)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH: return true;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        log_error("ERROR: host key of %s has changed: the device offered %s, which is not the key recorded for it "
                  "in %s. Not connecting: the device may be an impostor. Remove its line from that file only if "
                  "the device's key really changed",
                  address.c_str(), offered.c_str(), path.c_str());
        // A list line is cut at the pane's width: the whole refusal goes to a box as well.
        shell().message_box("The host key of " + address + " has changed.\n\nOffered key:\n    " + offered +
                            "\n\nIt is not the key recorded for it in\n    " + path +
                            "\n\nNot connecting: the device may be an impostor.\nRemove its line from that file "
                            "only if the device's key really changed.");
        return false;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: break;
    default: log_error("ERROR: can't check the host key of %s", address.c_str()); return false;
    }
    const std::string host = port == 22 ? address : "[" + address + "]:" + std::to_string(port);
    const std::string temporary = path + ".tmp";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (libssh2_knownhost_addc(hosts.get(), host.c_str(), nullptr, key, length, nullptr, 0, key_mask, nullptr) != 0 ||
        libssh2_knownhost_writefile(hosts.get(), temporary.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0 ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        log_error("ERROR: can't record the host key of %s in %s", address.c_str(), path.c_str());
        return true; // the key is new, not changed: the link may go on
    }
    log_output("Host key of %s recorded: %s", address.c_str(), offered.c_str());
    return true;
}

bool ssh_link_c::login(const std::string& user, const std::string& password)
{
    if (!session_)
        return false;
    return step([&] {
               return libssh2_userauth_password_ex(session_, user.data(), static_cast<unsigned>(user.size()),
                                                   password.data(), static_cast<unsigned>(password.size()), nullptr);
           }) == 0;
}

int ssh_link_c::step(const std::function<int()>& call)
{
    return wait(call, nullptr, true);
}

int ssh_link_c::work(const std::function<int()>& call, const std::size_t* moved)
{
    return wait(call, moved, false);
}

int ssh_link_c::wait(const std::function<int()>& call, const std::size_t* moved, bool connecting)
{
    if (!session_)
        return LIBSSH2_ERROR_BAD_USE;
    if (silent_) {
        // Dropped: the call may only fail, at once (and free what it holds).
        libssh2_session_set_blocking(session_, 0);
        const int rc = call();
        libssh2_session_set_blocking(session_, 1);
        return rc == 0 ? 0 : rc == LIBSSH2_ERROR_EAGAIN ? LIBSSH2_ERROR_SOCKET_DISCONNECT : rc;
    }
    int rc = 0;
    const link_wait_end end = session_wait(session_, socket_, call, rc, moved);
    if (end == link_wait_end::timed_out || end == link_wait_end::cancelled)
        drop();
    if (end == link_wait_end::cancelled) {
        cancelled_ = true;
        if (connecting)
            log_error("ERROR: connecting to %s was cancelled", address_.c_str());
        rc = LIBSSH2_ERROR_TIMEOUT;
    }
    return rc;
}

void ssh_link_c::drop()
{
    // Every later call on this session (closing handles, freeing it) fails at
    // once instead of waiting again, and close() says no goodbye.
    silent_ = true;
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void ssh_link_c::given_up()
{
    cancelled_ = true;
    silent_ = true;
    log_error("ERROR: connecting to %s was cancelled", address_.c_str());
}

void ssh_link_c::close(const char* description)
{
    if (session_) {
        // Both wait for a device that may have stopped answering; one given
        // up on, or left mid-step, is not told goodbye.
        blocking([&] {
            if (!silent_)
                libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION, description, "");
            libssh2_session_free(session_);
        });
        session_ = nullptr;
    }
    silent_ = false;
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}
