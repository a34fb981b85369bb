// The gateway double's shared-memory side, as a process of its own:
//   gw_shm_double NAME MODE
// creates the service memory NAME and serves its slots until its standard input closes.
// MODE: accept (answers like the TCP double), refuse, ignore, badmagic, raw (see GwShmDouble.h).
#include <poll.h>
#include <unistd.h>

#include <string>

#include "GwShmDouble.h"

namespace {
bool stdin_closed() {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  return read(0, &c, 1) <= 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return gwdouble::serve_shm(argv[1], argv[2], stdin_closed, gwdouble::answer_like_tcp);
}
