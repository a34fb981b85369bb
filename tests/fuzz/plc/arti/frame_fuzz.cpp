// Arbitrary bytes read as every line header in both byte orders: whatever decodes builds back
// into the same bytes, and a level-4 length past the bound is never accepted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plc/arti/ARTIFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool motorola : {false, true}) {
    if (size >= ARTI_L2_HEADER) {
      ArtiL2Header h = ArtiL2ReadHeader(data, motorola);
      RTS_SIZE body = size - ARTI_L2_HEADER;
      if (h.magic == ARTI_L2_MAGIC && h.length <= body && h.checksum == ArtiL2Checksum(data, ARTI_L2_HEADER + h.length)) {
        RTS_UI8 out[ARTI_L2_HEADER + 0x10000];
        RTS_SIZE n = ArtiL2BuildBlock(out, data + ARTI_L2_HEADER, h.length, h.block, h.last != 0, motorola);
        if (h.last <= 1 && std::memcmp(out, data, n) != 0) abort();
      }
    }
    if (size >= ARTI_L2_ACK) {
      ArtiAck a = ArtiL2ReadAck(data, motorola);
      RTS_UI8 out[ARTI_L2_ACK];
      ArtiL2BuildAck(out, a.code, a.block, motorola);
      if (a.magic == ARTI_L2_ACK_MAGIC && std::memcmp(out, data, ARTI_L2_ACK) != 0) abort();
    }
    if (size >= ARTI_L2R_HEADER) {
      ArtiL2RHeader h = ArtiL2RReadHeader(data, motorola);
      RTS_UI8 out[ARTI_L2R_HEADER];
      ArtiL2RBuildHeader(out, h, motorola);
      if (std::memcmp(out, data, ARTI_L2R_HEADER) != 0) abort();
    }
    if (size >= ARTI_L4_HEADER) {
      RTS_UI32 length = 0;
      if (ArtiL4ReadHeader(data, motorola, &length) && length > ARTI_MAX_MESSAGE) abort();
    }
  }
  return 0;
}
