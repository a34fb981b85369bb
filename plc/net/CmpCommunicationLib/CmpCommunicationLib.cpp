/*
 * Compares and copies node addresses held as arrays of 16-bit words, and exports these three calls
 * as the component's C functions. Every length counts words, so each byte count is twice the
 * length.
 */
#include "plc/net/CmpCommunicationLib/CmpCommunicationLib.h"

#include <cstring>

#include "plc/runtime/component.h"

// Answers 1 only when the address has exactly `length` words equal to `words`. A length above
// NODEADDR_MAX_WORDS never matches, and two empty addresses match even when `words` is null.
RTS_I32 AddrEqualsBuffer(NodeAddress a, const RTS_UI16* words, RTS_UI32 length) {
  if (a.length != length || length > NODEADDR_MAX_WORDS) return 0;
  if (length == 0) return 1;
  if (words == nullptr) return 0;
  return std::memcmp(a.words, words, 2 * length) == 0 ? 1 : 0;
}

RTS_I32 AddrEquals(NodeAddress a, NodeAddress b) { return AddrEqualsBuffer(a, b.words, b.length); }

// `capacity` gives the room in words on entry and holds the copied word count on return. memmove
// allows the two buffers to overlap. Example: capacity 8 and length 3 copy 6 bytes and set
// capacity to 3.
RTS_RESULT CopyAddrToBuffer(RTS_UI16* destination, RTS_UI32* capacity, const RTS_UI16* source, RTS_UI32 length) {
  if (capacity == nullptr || *capacity < length) return ERR_PARAMETER;
  if (length > 0 && (destination == nullptr || source == nullptr)) return ERR_PARAMETER;
  if (length > 0) std::memmove(destination, source, 2 * length);
  *capacity = length;
  return ERR_OK;
}

namespace {
const CMP_EXT_FUNCTION_REF clib_c_exports[] = {
    RTS_C_EXPORT(CopyAddrToBuffer), RTS_C_EXPORT(AddrEqualsBuffer), RTS_C_EXPORT(AddrEquals), RTS_END_EXPORTS};
ComponentDescription clib_description{"CmpCommunicationLib", CMPID_CmpCommunicationLib, RTS_VERSION, nullptr, clib_c_exports};
}  // namespace

RTS_RESULT CmpCommunicationLib__Entry(CMInitStruct* init) { return RtsComponent<clib_description>::Entry(init); }
