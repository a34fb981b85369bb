// Feeds channel packets to the receiving side of a freshly opened channel, as a controller
// would send them: byte 0 chooses whether a request goes out first (and how long it is),
// then packets follow as [length][bytes]. Time moves 37 ms per packet and the communication
// cycle runs in between, so retransmissions, acknowledgements, keep-alives and the time-out
// are reached. Whatever comes in, a delivered reply must be as long as its channel allows.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpChannelMgr/CmpChannelMgr.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
RTS_UI64 now_ns = 1000000000ull;
RTS_UI32 granted = 0;
RTS_RESULT sink(RTS_UINTPTR, BlkDrvAddress, RTS_UI8*, RTS_I32) { return ERR_OK; }
RTS_UI64 now(void*) { return now_ns; }
void no_sleep(void*, RTS_UI32 ms) { now_ns += RTS_UI64(ms) * 1000000u; }

void received(RTS_UINTPTR, RTS_UI16, RTS_UI8* message, RTS_UI32 length) {
  if (length > granted) std::abort();
  volatile RTS_UI8 sum = 0;
  for (RTS_UI32 i = 0; i < length; ++i) sum = RTS_UI8(sum + message[i]);
}
void failed(RTS_UINTPTR, RTS_UI16, RTS_RESULT) {}

RTS_UINTPTR owner[3] = {};
NetClientAppInterface app{owner, &received, &failed};
const RTS_UI8 peer[2] = {0x00, 0x01};

bool start() {
  if (chdir(fuzz_scratch_folder("channel-fuzz").c_str()) != 0) return false;
  std::ofstream("ZEVIzuduzu.ini") << "[CmpRouter]\n0.MainNet=main\n[CmpChannelMgr]\nPackageLogFilter=0x1FF\n";
  static SysTimeClock clock{&now, &no_sleep, nullptr, nullptr};
  SysTimeSetClock(&clock);
  NetAddComponents();
  if (CMInit2("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), 1) != ERR_OK) return false;
  NetworkInterfaceInfo i{};
  i.send = &sink;
  i.maxBlockSize = 512;
  i.addressBits = 16;
  i.address.length = 2;
  i.address.bytes[1] = 0x02;
  std::strncpy(i.name, "main", sizeof i.name - 1);
  i.driverType = BDT_UDP;
  RTS_UI32 h = 0;
  return RouterRegisterNetworkInterface2(&i, &h) == ERR_OK;
}

bool open(RTS_UI16* handle) {
  RTS_UI32 id = 0;
  if (NetClientOpenChannel(0, 0, 1, peer, 0x4000, &id) != ERR_PENDING) return false;
  RTS_UI8 r[24] = {0x83, 0, 0x01, 0x01};
  for (int i = 0; i < 4; ++i) r[8 + i] = RTS_UI8(id >> (8 * i));
  r[14] = 0x23;
  r[17] = 0x40;  // 0x4000 bytes
  r[21] = 2;
  RTS_UI32 crc = ChannelMetaCrc(r, sizeof r);
  for (int i = 0; i < 4; ++i) r[4 + i] = RTS_UI8(crc >> (8 * i));
  RTS_UI8 from[2] = {0x00, 0x01};
  ChannelMgrHandleData(nullptr, 0xFFFF, 0x40, 0, 0, 0, 1, from, 0, 0, 1, nullptr, r, sizeof r);
  RTS_UI32 flags = 0;
  if (NetClientOpenChannelResult(id, handle, &granted, &flags) != ERR_OK) return false;
  return NetClientRegisterAppInterface(*handle, &app) == ERR_OK;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = start();
  if (!ready) std::abort();
  if (size < 1 || size > 8192) return 0;
  RTS_UI16 handle = 0;
  if (!open(&handle)) std::abort();
  static std::vector<RTS_UI8> request(0x4000, 0x5A);
  if (data[0] & 1) NetClientSend(handle, request.data(), RTS_UI32(data[0]) * 61u);
  std::size_t at = 1;
  RTS_UI8 packet[600];
  while (at < size) {
    std::size_t n = data[at++];
    if (data[0] & 2) n += 256;  // room for full blocks
    if (n > size - at) n = size - at;
    std::memcpy(packet, data + at, n);
    at += n;
    RTS_UI8 from[2] = {0x00, 0x01};
    ChannelMgrHandleData(nullptr, 0xFFFF, 0x40, 0, 0, 0, 1, from, 0, 0, 1, nullptr, packet, RTS_I32(n));
    now_ns += 37000000ull;
    CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
  }
  NetClientCloseChannel(handle);
  return 0;
}
