#include "connection/ssh_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <boost/uuid/detail/sha1.hpp>

#include "model/log.h"
#include "model/shell_services.h"

namespace {

// Standard base64 of a stored key; stops at the first character outside the alphabet.
std::string from_base64(const char* text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (; text && *text; ++text) {
        const char c = *text;
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else
            break;
        value = (value << 6) | unsigned(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((value >> bits) & 0xFF));
        }
    }
    return out;
}

// "SHA1:" and the hash of the key blob as colon-separated hex bytes.
std::string fingerprint(const char* key, std::size_t length)
{
    boost::uuids::detail::sha1 hash;
    hash.process_bytes(key, length);
    boost::uuids::detail::sha1::digest_type digest;
    hash.get_digest(digest);
    std::string text = "SHA1";
    char byte[4];
    for (unsigned word : digest)
        for (int shift = 24; shift >= 0; shift -= 8) {
            std::snprintf(byte, sizeof byte, ":%02x", (word >> shift) & 0xFF);
            text += byte;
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

// A non-blocking connect bounded by the settings' time-out, then blocking again.
bool connect_with_timeout(int fd, const sockaddr_in& address)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd wait{fd, POLLOUT, 0};
        if (poll(&wait, 1, ssh_settings().connect_timeout_ms) != 1)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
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
    if (!connect_with_timeout(socket_, peer)) {
        log_error("%s", texts.connect_failed);
        return false;
    }
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) {
        log_error("%s", texts.no_session);
        return false;
    }
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, ssh_settings().session_timeout_ms);
    if (const int rc = libssh2_session_handshake(session_, socket_); rc != 0) {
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
    const std::string offered = fingerprint(key, length);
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
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: {
        const std::string stored = known ? from_base64(known->key) : std::string();
        const std::string known_print = fingerprint(stored.data(), stored.size());
        log_error("ERROR: host key of %s has changed: known %s, offered %s. Not connecting; remove its line "
                  "from %s only if the device's key really changed",
                  address.c_str(), known_print.c_str(), offered.c_str(), path.c_str());
        // A list line is cut at the pane's width: the whole refusal goes to a box as well.
        shell().message_box("The host key of " + address + " has changed.\n\nKnown key:\n    " + known_print +
                            "\nOffered key:\n    " + offered + "\n\nNot connecting. Remove its line from\n    " + path +
                            "\nonly if the device's key really changed.");
        return false;
    }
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
    return session_ && libssh2_userauth_password_ex(session_, user.data(), static_cast<unsigned>(user.size()),
                                                    password.data(), static_cast<unsigned>(password.size()),
                                                    nullptr) == 0;
}

void ssh_link_c::close(const char* description)
{
    if (session_) {
        libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION, description, "");
        libssh2_session_free(session_);
        session_ = nullptr;
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}
