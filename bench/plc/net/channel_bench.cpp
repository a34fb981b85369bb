// A 1 MB service echoed through a channel over UDP loopback to the simulated controller:
// 1 MB each way in blocks of 488 bytes. What limits it: the block size (a router packet is
// at most 512 bytes), the send window (2 blocks at first, growing by one per three windows
// to at most 15, so about 7 kB in flight) and the turn-taking of acknowledgements (one per
// two blocks, a lone last block waiting for the 200 ms rule on the 10 ms communication
// cycle). Anchor: the same bytes as 500-byte datagrams through a bare loopback socket pair
// and back, without any protocol.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "SimChannelServer.h"
#include "plc/net/loopback_echo.h"

namespace {
constexpr std::size_t MB = 1 << 20;

void BM_ChannelEcho1MB(benchmark::State& state) {
  plcsim::Controller::Options co;
  plcsim::Controller controller{co};
  if (!controller.start()) {
    state.SkipWithError("port 1741 is taken");
    return;
  }
  plcsim::ChannelServer::Options so;
  so.maxMessage = 2 * MB;
  plcsim::ChannelServer server(controller, so);
  LoopbackEcho client;
  NodeAddress node{};
  RTS_UI32 granted = 0;
  if (!client.started() || !client.resolve(u"sim", &node) || client.open(node, 2 * MB, &granted) != ERR_OK) {
    state.SkipWithError("no channel to the simulated controller");
    return;
  }
  LoopbackEcho::Bytes request(MB), reply;
  for (std::size_t i = 0; i < MB; ++i) request[i] = RTS_UI8(i * 7 + (i >> 11));
  for (auto _ : state) {
    if (client.call(request, &reply, 60000) != ERR_OK || reply.size() != MB) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * MB);
  client.close();
  controller.stop();
}
BENCHMARK(BM_ChannelEcho1MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Anchor: 1 MB there and back as 500-byte datagrams between two loopback sockets.
void BM_BareUdpLoopback1MB(benchmark::State& state) {
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  sockaddr_in aa = addr, ba = addr;
  bind(a, reinterpret_cast<sockaddr*>(&aa), sizeof aa);
  bind(b, reinterpret_cast<sockaddr*>(&ba), sizeof ba);
  getsockname(a, reinterpret_cast<sockaddr*>(&aa), &len);
  getsockname(b, reinterpret_cast<sockaddr*>(&ba), &len);
  RTS_UI8 buffer[500] = {};
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < MB; sent += sizeof buffer) {
      sendto(a, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&ba), sizeof ba);
      recv(b, buffer, sizeof buffer, 0);
      sendto(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&aa), sizeof aa);
      recv(a, buffer, sizeof buffer, 0);
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * MB);
  close(a);
  close(b);
}
BENCHMARK(BM_BareUdpLoopback1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
