/*
 * Implements the cable with two raw pseudo-terminal masters and one relay thread. start opens both
 * masters and launches run, which polls them every 20 ms. Each chunk run reads is appended to that
 * direction's log under the mutex and, unless the line is cut, written to the other master. stop
 * raises the flag and joins the thread before it closes the descriptors, so the relay never reads
 * a closed one.
 */
#include "SimSerial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace plcsim {

namespace {
// Opens a pseudo-terminal master in raw mode and stores its slave's path; any failed step gives -1
// and closes the half-opened descriptor.
int open_master(std::string* path) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    close(fd);
    return -1;
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  *path = name;
  return fd;
}
}  // namespace

bool PtyCable::start() {
  masterA_ = open_master(&pathA_);
  masterB_ = open_master(&pathB_);
  if (masterA_ < 0 || masterB_ < 0) {
    // Closes whichever master did open; the thread has not been started yet, so nothing is joined.
    stop();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PtyCable::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (masterA_ >= 0) close(masterA_);
  if (masterB_ >= 0) close(masterB_);
  masterA_ = masterB_ = -1;
}

Bytes PtyCable::a_to_b() {
  std::lock_guard lock(mutex_);
  return ab_;
}
Bytes PtyCable::b_to_a() {
  std::lock_guard lock(mutex_);
  return ba_;
}

void PtyCable::run() {
  while (!stop_) {
    pollfd fds[2] = {{masterA_, POLLIN, 0}, {masterB_, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0) continue;
    // A hang-up makes poll return at once with no input, so the pause keeps the loop from spinning
    // while no slave is open.
    if (!((fds[0].revents | fds[1].revents) & POLLIN)) usleep(5000);
    for (int i = 0; i < 2; ++i) {
      // A slave that nobody holds open reports a hang-up; there is nothing to carry then.
      if (!(fds[i].revents & POLLIN)) continue;
      std::uint8_t buffer[512];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      {
        std::lock_guard lock(mutex_);
        Bytes& log = i == 0 ? ab_ : ba_;
        log.insert(log.end(), buffer, buffer + n);
      }
      // Bytes are logged before the cut is checked, so a test still sees what was sent on a cut
      // line.
      if (cut_) continue;
      int to = i == 0 ? masterB_ : masterA_;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(to, buffer + off, size_t(n - off));
        if (w <= 0) break;
        off += w;
      }
    }
  }
}

}  // namespace plcsim
