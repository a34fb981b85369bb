// A second runtime for the shared-memory tests, in a process of its own: it starts the
// shared-memory driver with the base name and forced address given, tells on stdout the
// address it took ("address N") or "failed" followed by its log, answers every packet of
// protocol 10 with the same payload, broadcasts a name-service request for every "b" read
// on stdin, and ends when its stdin closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net_fixture.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
RTS_RESULT echo(RTS_HANDLE, RTS_UI8, RTS_UI32, RTS_I32, RTS_UI32 senderLength, RTS_UI8* sender, RTS_UI32, RTS_I32,
                RTS_UI32, RTS_UI8*, RTS_UI8* payload, RTS_I32 length, RTS_UI8, RTS_I32) {
  return RouterSend2(nullptr, 0, 0, senderLength, sender, 10, 0, 1, payload, length, 0);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string ini = std::string("[CmpBlkDrvShm]\nBaseName=") + argv[1] + "\nForcedAddress=" + argv[2] + "\n";
  NetRuntime rt(ini, true);
  RouterRegisterProtocolHandler(10, &echo);
  rt.finish();
  rt.load("CmpBlkDrvShm");
  const std::string mark = "Local address (BlkDrvShm) set to <address>";
  bool failed = logged("Allocating the receive channel failed");
  std::string out = "failed\n";
  for (const std::string& t : log_texts()) {
    if (!failed && t.rfind(mark, 0) == 0) out = "address " + std::to_string(std::atoi(t.c_str() + mark.size())) + "\n";
    if (failed) out += t + "\n";
  }
  out += "end\n";
  if (write(1, out.data(), out.size()) != ssize_t(out.size())) return 1;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char c;
      if (read(0, &c, 1) <= 0) break;
      const RTS_UI8 request[] = {0xC2, 0x02, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44};
      if (c == 'b') RouterSend2(nullptr, 0, 0, 0, nullptr, ROUTER_PROT_NS_REQUEST, 0, 1, request, sizeof request, 1);
    }
    rt.cycle();
  }
  return 0;
}
