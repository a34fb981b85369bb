/*
 * Moves the test process into a network namespace of its own and brings its loopback interface up.
 * As root it first tries unshare(CLONE_NEWNET) alone. Otherwise, or if that is refused, it creates
 * a user namespace together with the network namespace and maps the current uid and gid to root
 * inside it. Success is recorded in a file-level flag, so repeated calls return at once and
 * in_own_network reports it.
 */
#include "support/own_network.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimlet::test {
namespace {

// Set only after the namespace exists and loopback is up, so a failed attempt leaves it false.
bool entered = false;

bool write_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool loopback_up(std::string& why) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::string("no socket to raise the loopback interface: ") + std::strerror(errno);
    return false;
  }
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    // The current flags were read first, so setting UP and RUNNING keeps the others.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  }
  if (!ok) why = std::string("cannot raise the loopback interface: ") + std::strerror(errno);
  ::close(s);
  return ok;
}

}  // namespace

bool enter_own_network(std::string& why) {
  if (entered) return true;
  bool made = false;
  if (::geteuid() == 0) {
    made = ::unshare(CLONE_NEWNET) == 0;
    // Root without the right to make one (a container): a user namespace may still do.
    if (!made) why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) + "; ";
  }
  if (!made) {
    // A user namespace maps us to root inside it, which a network namespace needs.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // The kernel refuses a new user namespace in a multithreaded process, so this must run before
    // threads start.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      why += std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET) failed: ") + std::strerror(errno);
      return false;
    }
    // Writing "deny" to setgroups has to precede gid_map for an unprivileged writer.
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why += std::string("cannot map the user into its namespace: ") + std::strerror(errno);
      return false;
    }
  }
  // Clears the root attempt's message once a namespace exists, so only a loopback failure is
  // reported.
  why.clear();
  if (!loopback_up(why)) return false;
  entered = true;
  return true;
}

bool in_own_network() { return entered; }

}  // namespace brimlet::test
