// Feeds arbitrary gateway replies to the gateway client: the first byte picks either the node
// records of one layout, or a reply stream read through an in-memory driver by a connection
// with a scan, a channel open, a send and a close queued. Request ids in the input count from
// the connect request, so inputs stay meaningful from run to run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plc/net/CmpGwClient/GwClient.h"
#include "plc/net/CmpGwClient/GwNodeRecords.h"

namespace {
std::vector<RTS_UI8> stream;
size_t at = 0;

RTS_RESULT begin_connect(GWConnectionParameters*, RTS_HANDLE* connection, GWClientAsyncInfo*) {
  *connection = reinterpret_cast<RTS_HANDLE>(0x77);
  return ERR_OK;
}
RTS_RESULT end_connect(GWClientAsyncInfo*, RTS_HANDLE*) { return ERR_OK; }
RTS_RESULT send(RTS_HANDLE, const RTS_UI8*, RTS_UI32 count, RTS_UI32* written) {
  *written = count;
  return ERR_OK;
}
// Hands out at most 7 bytes a call, so that every partial-read path is walked.
RTS_RESULT receive(RTS_HANDLE, GWReceiveBuffer* b, RTS_UI32 wanted) {
  size_t n = std::min<size_t>({size_t(wanted), stream.size() - at, size_t(7)});
  if (n) std::memcpy(b->buffer, stream.data() + at, n);
  at += n;
  b->received = RTS_UI32(n);
  return n ? ERR_OK : ERR_PENDING;
}
RTS_RESULT close(RTS_HANDLE) { return ERR_OK; }

void node(RTS_UINTPTR, const RTS_UI16* n, RTS_I32 nl, const RTS_UI16* p, RTS_I32 pl, const GWNodeInfo*,
          const RTS_WCHAR* name, const RTS_WCHAR* device, const RTS_WCHAR* vendor, const char* serial,
          const RTS_UI8* data, RTS_UI32 length) {
  // Touch everything the callback was given.
  volatile RTS_UI32 sum = 0;
  for (RTS_I32 i = 0; i < nl; ++i) sum = sum + n[i];
  for (RTS_I32 i = 0; i < pl; ++i) sum = sum + p[i];
  for (const RTS_WCHAR* s : {name, device, vendor})
    while (*s) sum = sum + *s++;
  while (*serial) sum = sum + RTS_UI8(*serial++);
  for (RTS_UI32 i = 0; i < length; ++i) sum = sum + data[i];
}

RTS_UI32 get32(const RTS_UI8* p) { return p[0] | p[1] << 8 | p[2] << 16 | RTS_UI32(p[3]) << 24; }

void run_stream(const RTS_UI8* data, size_t size) {
  static RTS_UI32 driver = [] {
    static const GWCommDrvItf itf{&begin_connect, &end_connect, &send, &receive, &close};
    GWCommDrvInfo info{0, 0, {}, u"fuzz", 0, nullptr, 0};
    RTS_UI32 index = 0;
    GWClientRegisterCommDrv(&itf, &info, &index);
    return index;
  }();
  RTS_HANDLE h = nullptr;
  GWClientAsyncInfo connect{}, scan{}, open{}, sent{}, closed{};
  if (BeginConnectToGateway2(driver, 0, nullptr, 0, &h, &connect) != ERR_PENDING) return;
  RTS_UI16 address[2] = {1, 2};
  GWChannelOpenOptions options{1000, u"fuzz"};
  RTS_UI32 channel, bufferSize;
  RTS_I32 big;
  RTS_UI8 payload[4] = {1, 2, 3, 4};
  BeginIncrementalResolveAllNodes3(h, 0, 0, &node, &scan);
  BeginOpenChannel2(h, 0, 0, 2, address, options, &channel, &bufferSize, &big, &open);
  BeginSendRequest(h, 1, payload, 4, nullptr, &sent);
  BeginCloseChannel(h, 1, &closed);
  // Rebase each message's request id on the connect request's.
  stream.assign(data, data + size);
  at = 0;
  for (size_t m = 0; m + 16 <= stream.size();) {
    RTS_UI32 id = get32(&stream[m + 4]) + connect.requestId;
    for (int i = 0; i < 4; ++i) stream[m + 4 + i] = RTS_UI8(id >> (8 * i));
    RTS_UI32 length = get32(&stream[m + 12]);
    if (length > stream.size() - m - 16) break;
    m += 16 + length;
  }
  for (int i = 0; i < 4096 && at < stream.size(); ++i) GWClientConnectionReady(driver, reinterpret_cast<RTS_HANDLE>(0x77), 1);
  DisconnectFromGateway(h);
  EndConnectToGateway(&connect, &h);
  EndIncrementalResolveAllNodes(&scan);
  EndOpenChannel(&open, &channel, &bufferSize, &big);
  RTS_UI8 reply[64];
  GWReplyBuffer buffer{reply, sizeof reply};
  if (EndSendRequest(&sent, &buffer) == ERR_BUFFERSIZE) {
    std::vector<RTS_UI8> larger(buffer.size);
    buffer = {larger.data(), RTS_UI32(larger.size())};
    EndSendRequest(&sent, &buffer);
  }
  EndCloseChannel(&closed);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] < 0xC0) {
    GWNodeCallbacks cb{0, nullptr, nullptr, &node};
    GWDeliverNodeRecords(data + 1, size - 1, 1 + data[0] % 3, 0x00020000, cb);
  } else {
    run_stream(data + 1, size - 1);
  }
  return 0;
}
