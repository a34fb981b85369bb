/*
 * Implements the exported C functions as thin front ends: each resolves its channel to a driver,
 * or to the channel record through the table, checks its arguments and forwards the call. A
 * missing table, a negative channel or an unknown driver becomes ARTI_ERR_CHANNEL. Replies are
 * read from the driver's queue, where the kind of the front entry must match before anything is
 * read or released. The buffer helpers wrap calloc and free, and ARTISwap reverses bytes only when
 * the requested order differs from host_byte_order.
 */
#include "plc/arti/ARTIInterface.h"

#include <cstdlib>
#include <cstring>

#include "plc/arti/ARTIChannelTable.h"

namespace {
// The host is little-endian; an open sets it again, nothing else writes it.
RTS_I8 host_byte_order = 0;

// Returns null for a negative channel or an absent table, so callers need only one null check.
ARTIDrvBase* driver_of(RTS_I32 channel) {
  ARTIChannelTable* t = ARTITable();
  return (t && channel >= 0) ? t->DriverOf(channel) : nullptr;
}

// The channel's first queued entry, when it is of `kind`.
RTS_I32 take_pair(RTS_I32 channel, RTS_I32 kind, RTS_I32* pair, RTS_UI8 release) {
  // The pair is zeroed first, so after any failure except a null pair the caller sees 0, 0.
  if (pair) pair[0] = pair[1] = 0;
  ARTIDrvBase* d = driver_of(channel);
  if (d == nullptr) return ARTI_ERR_CHANNEL;
  if (pair == nullptr) return -1;
  if (d->GetReplyKind(channel) != kind) return ARTI_ERR_KIND;
  // A zeroed local array of two values limits GetReply to 8 bytes and leaves 0 in any value that a
  // shorter entry does not fill; GetReply's own result is not passed on.
  RTS_I32 buffer[2] = {};
  d->GetReply(channel, buffer, sizeof buffer, release);
  pair[0] = buffer[0];
  pair[1] = buffer[1];
  return 0;
}
}  // namespace

extern "C" {
RTS_UI32 ARTIGetVersion() { return 0x02050301; }
const char* ARTIGetVersionString() { return "2.5.3.1"; }

RTS_I32 ARTIOpenChannelLogged(RTS_I32 type, void* params, RTS_I32, RTS_I32 bufferSize, RTS_HANDLE logger) {
  // Every open resets the host order that ARTISwap compares against.
  host_byte_order = 0;
  ARTIChannelTable* t = ARTITable();
  if (t == nullptr) return -1;
  return t->OpenChannel(type, params, bufferSize, logger);
}

RTS_I32 ARTIOpenChannel(RTS_I32 type, void* params, RTS_I32 requestedChannel, RTS_I32 bufferSize) {
  return ARTIOpenChannelLogged(type, params, requestedChannel, bufferSize, nullptr);
}

RTS_I32 ARTICloseChannel(RTS_I32 channel) {
  ARTIChannelTable* t = ARTITable();
  if (channel < 0 || t == nullptr) return ARTI_ERR_CHANNEL;
  return t->CloseChannel(channel);
}

RTS_I32 ARTIGetCommBufferSize(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  return d ? d->GetBufferSize() : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTISetCommBufferSize(RTS_I32 channel, RTS_I32 size) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  // Block size 0 is passed along with the new buffer size, and a found channel answers 0 whatever
  // SetBufferSizes returns.
  d->SetBufferSizes(0, size);
  return 0;
}
RTS_I32 ARTISetCommTimeout(RTS_I32 channel, RTS_UI32 ms) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  d->SetCommTimeout(ms);
  return 0;
}
RTS_I32 ARTIGetCommTimeout(RTS_I32 channel, RTS_UI32* ms) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  if (ms) *ms = d->GetCommTimeout();
  return 0;
}
RTS_I32 ARTISetCommThreadPrio(RTS_I32 channel, RTS_UI32 priority) {
  ARTIDrvBase* d = driver_of(channel);
  return d ? d->SetCommThreadPrio(priority) : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTIEnterDriverAccess(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  d->EnterDriverAccess();
  return 0;
}
RTS_I32 ARTILeaveDriverAccess(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  d->LeaveDriverAccess();
  return 0;
}

RTS_I32 ARTISetLastError(RTS_I32 channel, RTS_I32 value) {
  ARTIChannelTable* t = ARTITable();
  return t ? t->WithChannel(channel, [value](ARTIChannel& c) {
    c.lastError = value;
    return 0;
  })
           : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTIGetLastError(RTS_I32 channel, RTS_I32* value) {
  ARTIChannelTable* t = ARTITable();
  return t ? t->WithChannel(channel, [value](ARTIChannel& c) {
    if (value) *value = c.lastError;
    return 0;
  })
           : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTISetHWDesc(RTS_I32 channel, RTS_UI16 type, RTS_UI16 version) {
  ARTIChannelTable* t = ARTITable();
  return t ? t->WithChannel(channel, [=](ARTIChannel& c) {
    // The type goes in the low 16 bits and the version in the high 16: type 3, version 2 gives
    // 0x00020003.
    c.hwDesc = RTS_UI32(type) | RTS_UI32(version) << 16;
    return 0;
  })
           : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTIGetHWDesc(RTS_I32 channel, RTS_UI16* type, RTS_UI16* version) {
  ARTIChannelTable* t = ARTITable();
  if (channel < 0 || t == nullptr) return ARTI_ERR_CHANNEL;
  // With both outputs null there is nothing to return, so -1 comes before the table is consulted.
  if (type == nullptr && version == nullptr) return -1;
  return t->WithChannel(channel, [=](ARTIChannel& c) {
    if (type) *type = RTS_UI16(c.hwDesc);
    if (version) *version = RTS_UI16(c.hwDesc >> 16);
    return 0;
  });
}

RTS_I32 ARTISendData(RTS_I32 channel, const void* data, RTS_I32 size, RTS_UI32 flags, RTS_UI32 timeout) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  if (data == nullptr) return -1;
  return d->SendData(channel, data, size, flags, timeout);
}
RTS_I32 ARTIGetState(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  return d ? d->GetState(channel) : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTIGetReplySize(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  return d ? d->GetReplySize(channel) : ARTI_ERR_CHANNEL;
}
RTS_I32 ARTIGetMessage(RTS_I32 channel, void* buffer, RTS_I32 size, RTS_UI8 release) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  if (buffer == nullptr) return -1;
  // The kind check keeps an error or notification pair from being copied out as a reply.
  if (d->GetReplyKind(channel) != ARTI_KIND_REPLY) return ARTI_ERR_KIND;
  return d->GetReply(channel, buffer, size, release);
}
RTS_I32 ARTIReleaseMessage(RTS_I32 channel) {
  ARTIDrvBase* d = driver_of(channel);
  if (!d) return ARTI_ERR_CHANNEL;
  if (d->GetReplyKind(channel) != ARTI_KIND_REPLY) return ARTI_ERR_KIND;
  d->ReleaseReply(channel);
  return 0;
}
RTS_I32 ARTIGetError(RTS_I32 channel, RTS_I32* pair, RTS_UI8 release) {
  return take_pair(channel, ARTI_KIND_ERROR, pair, release);
}
RTS_I32 ARTIGetNotification(RTS_I32 channel, RTS_I32* pair, RTS_UI8 release) {
  return take_pair(channel, ARTI_KIND_NOTIFICATION, pair, release);
}

RTS_I32 ARTIGetBuffer(void** buffer, RTS_I32 size) {
  if (buffer == nullptr) return -1;
  *buffer = size > 0 ? std::calloc(RTS_SIZE(size), 1) : nullptr;
  return *buffer ? 0 : ARTI_ERR_MEMORY;
}
RTS_I32 ARTIDeleteBuffer(void** buffer) {
  if (buffer && *buffer) {
    // The pointer is cleared after freeing, so a second call on the same variable does nothing.
    std::free(*buffer);
    *buffer = nullptr;
  }
  return 0;
}
void ARTISwap(RTS_I32 motorola, void* data, RTS_I32 size) {
  // Only the low byte of motorola is compared, so 0x100 counts as host order; a null buffer is
  // left alone.
  if (RTS_I8(motorola & 0xFF) == host_byte_order || data == nullptr) return;
  auto* p = static_cast<RTS_UI8*>(data);
  // The whole buffer is reversed, not each field, so {1,2,3,4} becomes {4,3,2,1}. An odd middle
  // byte stays in place, and a size below 2 changes nothing.
  for (RTS_I32 i = 0; i < size / 2; ++i) std::swap(p[i], p[size - 1 - i]);
}
}
