/*
 * Computes CRC-16 and CRC-32 checksums incrementally, so data can be fed in pieces. Init gives the
 * starting register, Update folds bytes in through a 256-entry table built at compile time, and
 * Finish yields the checksum. The functions are published as IEC and C exports of the CmpChecksum
 * component.
 */
#include "plc/runtime/CmpChecksum/CmpChecksum.h"

#include <array>

#include "plc/runtime/component.h"

namespace {
constexpr std::array<RTS_UI16, 256> crc16_table = [] {
  std::array<RTS_UI16, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    // Worked: for i = 1, r = 0x100 reaches 0x8000 after seven shifts. The eighth shift gives
    // 0x10000 ^ 0x1021, and the cast keeps 0x1021, as the assert below checks.
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
    t[i] = static_cast<RTS_UI16>(r);
  }
  return t;
}();
constexpr std::array<RTS_UI32, 256> crc32_table = [] {
  std::array<RTS_UI32, 256> t{};
  for (RTS_UI32 i = 0; i < 256; ++i) {
    RTS_UI32 r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[i] = r;
  }
  return t;
}();
static_assert(crc16_table[1] == 0x1021 && crc16_table[255] == 0x1EF0);
static_assert(crc32_table[1] == 0x77073096);
}  // namespace

RTS_UI16 CRC16Init() { return 0xFFFF; }
RTS_UI16 CRC16Update(RTS_UI16 state, const void* data, RTS_SIZE length) {
  auto* p = static_cast<const RTS_UI8*>(data);
  // A null data pointer leaves the state unchanged. Each byte is shifted in at the right, while
  // the register's outgoing top byte indexes the table.
  for (RTS_SIZE i = 0; p && i < length; ++i)
    state = static_cast<RTS_UI16>(((state << 8) | p[i]) ^ crc16_table[state >> 8]);
  return state;
}
// Two zero bytes push the last two data bytes through the register. Without them those bytes would
// sit in the state without having been reduced by the table.
RTS_UI16 CRC16Finish(RTS_UI16 state) {
  static const RTS_UI8 zeros[2] = {0, 0};
  return CRC16Update(state, zeros, 2);
}
RTS_UI32 CRC32Init() { return 0xFFFFFFFFu; }
RTS_UI32 CRC32Update2(RTS_UI32 state, const void* data, RTS_SIZE length) {
  auto* p = static_cast<const RTS_UI8*>(data);
  for (RTS_SIZE i = 0; p && i < length; ++i) state = (state >> 8) ^ crc32_table[(state ^ p[i]) & 0xFF];
  return state;
}
RTS_UI32 CRC32Finish2(RTS_UI32 state) { return ~state; }
// CRC32Update complements its result, so one call starting from CRC32Init already gives the
// finished checksum and CRC32Finish returns it unchanged. CRC32Update2 keeps the raw register, and
// CRC32Finish2 complements it only at the end.
RTS_UI32 CRC32Update(RTS_UI32 state, const void* data, RTS_SIZE length) { return ~CRC32Update2(state, data, length); }
RTS_UI32 CRC32Finish(RTS_UI32 state) { return state; }

namespace {
const CMP_EXT_FUNCTION_REF crc_iec_exports[] = {
    RTS_IEC_EXPORT("crc32update2", CRC32Update2, 0, 0x03050500),
    RTS_IEC_EXPORT("crc32update", CRC32Update, 0, 0x03050500),
    RTS_IEC_EXPORT("crc32init", CRC32Init, 0x4847BC72, 0x03050500),
    RTS_IEC_EXPORT("crc32finish", CRC32Finish, 0x4BF5AEF0, 0x03050500),
    RTS_IEC_EXPORT("crc16update", CRC16Update, 0, 0x03050500),
    RTS_IEC_EXPORT("crc16init", CRC16Init, 0xED70411E, 0x03050500),
    RTS_IEC_EXPORT("crc16finish", CRC16Finish, 0x614D590C, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF crc_c_exports[] = {
    RTS_C_EXPORT(CRC16Init),    RTS_C_EXPORT(CRC16Update),  RTS_C_EXPORT(CRC16Finish), RTS_C_EXPORT(CRC32Init),
    RTS_C_EXPORT(CRC32Update2), RTS_C_EXPORT(CRC32Finish2), RTS_C_EXPORT(CRC32Update), RTS_C_EXPORT(CRC32Finish),
    RTS_END_EXPORTS,
};
ComponentDescription crc_description{"CmpChecksum", CMPID_CmpChecksum, RTS_VERSION, crc_iec_exports, crc_c_exports};
}  // namespace

RTS_RESULT CmpChecksum__Entry(CMInitStruct* init) { return RtsComponent<crc_description>::Entry(init); }
