// Feeds arbitrary name-service answers to the answer check and the record writers; every
// accepted answer prints back (little-endian, field by field) to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plc/net/CmpNameServiceClient/NSAnswer.h"

namespace {
// Little-endian byte builder: u16 writes the low byte first and u32 the low half first, so
// u32(0x12345678) appends 78 56 34 12.
struct Out {
  std::vector<RTS_UI8> b;
  void u8(RTS_UI8 v) { b.push_back(v); }
  void u16(RTS_UI16 v) {
    u8(RTS_UI8(v));
    u8(RTS_UI8(v >> 8));
  }
  void u32(RTS_UI32 v) {
    u16(RTS_UI16(v));
    u16(RTS_UI16(v >> 16));
  }
  // Null pointers add nothing, so an absent string leaves its bytes out of the print.
  void raw(const RTS_UI8* p, size_t n) {
    if (p) b.insert(b.end(), p, p + n);
  }
};

// Rebuilds an answer from its parsed fields in wire order. The second word is the wire type read
// from the input, not a.type, so it prints as it arrived.
std::vector<RTS_UI8> print(const NSAnswer& a, RTS_UI16 wireType) {
  Out o;
  o.u16(NS_ANSWER_TAG);
  o.u16(wireType);
  o.u32(a.requestId);
  // The short answer leads with the target id; the others carry it after the lengths.
  if (a.type == 0x101) o.u32(a.targetId);
  o.u16(a.maxChannels);
  o.u8(a.byteOrder);
  o.u8(a.addressDifference);
  o.u16(a.parentLength);
  o.u16(a.nodeNameLength);
  o.u16(a.deviceNameLength);
  if (a.type != 0x101) {
    o.u16(a.vendorNameLength);
    o.u32(a.targetType);
    o.u32(a.targetId);
    o.u32(a.targetVersion);
    if (a.type == 0x400) {
      o.u32(a.flags);
      o.u8(a.serialLength);
      o.u8(a.oemLength);
      o.u8(a.blkDrvType);
      // These nine reserved bytes always print as zero, so an input only compares equal below if
      // its reserved bytes are zero too.
      for (int i = 0; i < 9; ++i) o.u8(0);
    }
  }
  o.raw(a.parent, 2u * a.parentLength);
  // Names are two bytes per unit and carry their terminator: nodeNameLength 3 gives 8 bytes. The
  // parent path has no terminator.
  o.raw(a.nodeName, 2u * (a.nodeNameLength + 1u));
  o.raw(a.deviceName, 2u * (a.deviceNameLength + 1u));
  if (a.type != 0x101) o.raw(a.vendorName, 2u * (a.vendorNameLength + 1u));
  if (a.type == 0x400) {
    // The serial is one byte per character plus its terminator; the OEM bytes have none.
    o.raw(a.serial, a.serialLength + 1u);
    o.raw(a.oem, a.oemLength);
  }
  return o.b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  NSAnswer a{};
  if (NSParseAnswer(data, RTS_I32(size), &a) != ERR_OK) return 0;
  RTS_UI16 wireType = RTS_UI16(data[2] | (data[3] << 8));
  std::vector<RTS_UI8> printed = print(a, wireType);
  // Sizes must match as well as bytes, so any input bytes that no field accounts for make the
  // check fail.
  if (printed.size() != size || std::memcmp(printed.data(), data, size) != 0) std::abort();
  NSAnswer again{};
  if (NSParseAnswer(printed.data(), RTS_I32(printed.size()), &again) != ERR_OK || again.type != a.type) std::abort();
  // One static buffer, aligned for a node record, is shared by all three record writers.
  alignas(NSNodeRecord) static RTS_UI8 record[NS_RECORD_CAPACITY];
  NSWriteRecord1(a, record);
  NSWriteRecord2(a, record);
  NSWriteRecord3(a, record);
  RTS_UI8 node[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Corrects the parent with a 0 to 15 byte prefix of the node bytes, then writes record 3 again
  // from the corrected answer.
  NSCorrectParent(&a, node, data[0] % 16);
  NSWriteRecord3(a, record);
  return 0;
}
