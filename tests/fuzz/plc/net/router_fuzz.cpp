// Feeds arbitrary blocks to a started router as if a block driver had received them: the
// first byte picks the receiving interface, the rest is the packet. Every readable header
// must print back to the same bytes and parse to the same addresses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fuzz/scratch_folder.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/net/NetComponents/NetComponents.h"
#include "plc/runtime/CM/CM.h"

namespace {
// Send hook for every interface: it drops outgoing blocks and reports success, so routed packets
// leave no trace.
RTS_RESULT sink(RTS_UINTPTR, BlkDrvAddress, RTS_UI8*, RTS_I32) { return ERR_OK; }

// The zeroed struct plus copying at most size minus one characters keeps the name terminated.
NetworkInterfaceInfo interface_info(const char* name, RTS_I32 bits, std::initializer_list<RTS_UI8> address,
                                    RTS_UI32 type) {
  NetworkInterfaceInfo i{};
  i.send = &sink;
  i.maxBlockSize = 512;
  i.addressBits = bits;
  i.address.length = RTS_UI32(address.size());
  std::memcpy(i.address.bytes, address.begin(), address.size());
  std::strncpy(i.name, name, sizeof i.name - 1);
  i.driverType = type;
  return i;
}

// The first input byte modulo 6 picks one of these as the handle of the receiving interface.
const RTS_UI32 handles[] = {0x0000FFFF, 0x00000000, 0x00000001, 0x0001FFFF, 0x00010000, 0x12345678};

// Runs once per process. The settings file sets up two routers with parallel routing, and the
// interface names below must match its entries. Registration results are ignored.
bool start() {
  if (chdir(fuzz_scratch_folder("router-fuzz").c_str()) != 0) return false;
  std::ofstream("ZEVIzuduzu.ini") << "[CmpRouter]\nEnableParallelRouting=1\n0.MainNet=main\n0.NumSubnets=2\n"
                                     "0.Subnet.0.Interface=sub0\n0.Subnet.1.Interface=ser1\n1.MainNet=par\n"
                                     "1.NumSubnets=1\n1.Subnet.0.Interface=psub\n";
  NetAddComponents();
  if (CMInit2("ZEVIzuduzu.ini", ZEVIzuduzuStaticComponents(), 1) != ERR_OK) return false;
  NetworkInterfaceInfo infos[] = {
      interface_info("main", 16, {0x12, 0x34}, 5), interface_info("sub0", 8, {0x05}, 5),
      interface_info("ser1", 8, {0x06}, 2),        interface_info("par", 10, {0x02, 0x07}, 5),
      interface_info("psub", 18, {0x01, 0x02, 0x03}, 4),
  };
  for (auto& i : infos) {
    RTS_UI32 h = 0;
    RouterRegisterNetworkInterface2(&i, &h);
  }
  return true;
}

// Prints a parsed header back: header words as they were, addresses, padding.
void check_reprint(RTS_UI8* packet, RTS_I32 length) {
  RouterAddressRef r{}, s{};
  RTS_I32 payload = 0;
  if (RouterGetBlkAddresses(packet, length, &r, &s, &payload) != ERR_OK) return;
  RTS_UI8 printed[1024] = {};
  // Header length in bytes is twice the low three bits of byte 1: 0x03 gives 6 bytes.
  RTS_I32 header = 2 * (packet[1] & 7);
  std::memcpy(printed, packet, RTS_SIZE(header));
  // Byte 5 holds the address lengths in words, receiver in the low nibble and sender in the high
  // one: lengths 2 and 3 give 0x32.
  printed[5] = RTS_UI8(r.length | (s.length << 4));
  std::memcpy(printed + header, r.words, 2 * r.length);
  std::memcpy(printed + header + 2 * r.length, s.words, 2 * s.length);
  RTS_I32 end = header + RTS_I32(2 * (r.length + s.length));
  // The end is always even, so a remainder of 2 pads to 4-byte alignment: a 6-byte header plus 8
  // address bytes ends at 14 and pads to 16.
  if (end % 4 == 2) end += 2;
  if (end != payload) std::abort();
  if (payload > length) return;  // padding missing: the payload is empty
  std::memcpy(printed + payload, packet + payload, RTS_SIZE(length - payload));
  RouterAddressRef r2{}, s2{};
  RTS_I32 payload2 = 0;
  if (RouterGetBlkAddresses(printed, length, &r2, &s2, &payload2) != ERR_OK) std::abort();
  if (payload2 != payload || !RouterCompareAddresses(&r, &r2) || !RouterCompareAddresses(&s, &s2) ||
      r.relative != r2.relative)
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = start();
  if (!ready) std::abort();
  // Caps the packet at 600 bytes so it fits the 601-byte buffer.
  if (size < 1 || size > 601) return 0;
  RTS_UI8 packet[601] = {};
  RTS_I32 length = RTS_I32(size - 1);
  std::memcpy(packet, data + 1, size - 1);
  check_reprint(packet, length);
  BlkDrvAddress from{};
  // Sender address length 0 to 3 comes from the low two bits, and its bytes are all filled with
  // the first byte.
  from.length = data[0] & 3;
  std::memset(from.bytes, data[0], sizeof from.bytes);
  RouterHandleData(handles[data[0] % 6], from, packet, length);
  // A communication cycle follows each packet, so any work the packet queued is processed.
  CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
  return 0;
}
