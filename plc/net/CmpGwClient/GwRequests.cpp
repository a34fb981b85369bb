/*
 * Builds the outgoing gateway messages and the bodies of the resolve and channel requests. Each
 * constructor checks its arguments, throwing cParameterException on bad input, and lays out its
 * fields little-endian with GwWriter. GwOutMessage::make then puts a 16-byte header in front.
 * Gateways of major version 2 and later get longer bodies that carry an option or the additional
 * value.
 */
#include "plc/net/CmpGwClient/GwRequests.h"

#include <cstring>

#include "plc/runtime/SysEvent/SysEvent.h"

GwEvent::~GwEvent() {
  if (!rts_invalid(handle)) SysEventDelete(handle);
}

std::unique_ptr<GwOutMessage> GwOutMessage::make(RTS_UI16 service, RTS_UI16 command, RTS_UI32 id,
                                                 const RTS_UI8* body, RTS_UI32 length, bool copy) {
  auto m = std::make_unique<GwOutMessage>();
  // Magic, service, command, request id and body length take 4+2+2+4+4 = 16 bytes, exactly the
  // size of header.
  std::vector<RTS_UI8> h = GwWriter().u32(GW_MAGIC).u16(service).u16(command).u32(id).u32(length).bytes;
  std::memcpy(m->header, h.data(), sizeof m->header);
  // With copy the message owns its body, so the caller's buffer may go away. Without it, body
  // points into the caller's storage (a request's body vector), which must outlive the sending. An
  // empty body is never copied.
  if (copy && length) {
    m->owned.assign(body, body + length);
    body = m->owned.data();
  }
  m->body = body;
  m->bodyLength = length;
  return m;
}

// Major 2 and later get 8 bytes: two zero bytes, a zero 16-bit field and the additional value.
// Older gateways get a single zero byte.
cNSResolveAllReq::cNSResolveAllReq(RTS_UI16 major, RTS_UI32 additional)
    : cResolveReq(GW_REQ_RESOLVE_ALL, 1,
                  major >= 2 ? GwWriter().u8(0).u8(0).u16(0).u32(additional).bytes : GwWriter().u8(0).bytes) {}

namespace {
std::vector<RTS_UI8> name_body(RTS_UI16 major, const RTS_WCHAR* name, RTS_UI8 option, RTS_UI32 additional) {
  // Names of up to 255 characters pass; the 256th non-zero character throws. wide() adds the
  // terminator.
  if (name == nullptr) throw cParameterException();
  RTS_SIZE chars = 0;
  while (name[chars] != 0)
    if (++chars > 255) throw cParameterException();
  GwWriter w;
  // For major 1 the name follows a 16-bit zero field; from major 2 on it follows 8 bytes carrying
  // option and additional.
  if (major >= 2) w.u8(0).u8(option).u16(0).u32(additional);
  else w.u16(0);
  return w.wide(name, chars).bytes;
}
std::vector<RTS_UI8> blkdrv_body(RTS_UI16 major, RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits,
                                 const RTS_UI8* address, RTS_UI32 additional) {
  // At most 64 address bits, that is 8 bytes. address may be null only when bits is 0.
  if (bits > 64 || (bits > 0 && address == nullptr)) throw cParameterException();
  GwWriter w;
  w.u8(type).u8(instance).u8(0).u8(bits);
  // Copies (bits+7)/8 bytes and zero-fills the rest of the 8: for bits 12, two bytes come from
  // address and six are zero. The body is 12 bytes, or 16 with the additional value.
  for (RTS_UI32 i = 0; i < 8; ++i) w.u8(i < (bits + 7) / 8 ? address[i] : 0);
  if (major >= 2) w.u32(additional);
  return w.bytes;
}
std::vector<RTS_UI8> address_body(RTS_UI16 major, RTS_UI32 words, const RTS_UI16* address, RTS_UI32 additional) {
  if (words > 15 || (words > 0 && address == nullptr)) throw cParameterException();
  GwWriter w;
  w.u32(words);
  // Always 15 words, the unused ones zero, giving 34 bytes. From major 2 on a 16-bit pad and the
  // additional value make it 40.
  for (RTS_UI32 i = 0; i < 15; ++i) w.u16(i < words ? address[i] : 0);
  if (major >= 2) w.u16(0).u32(additional);
  return w.bytes;
}
}  // namespace

cNSResolveNameReq::cNSResolveNameReq(RTS_UI16 major, const RTS_WCHAR* name, RTS_UI8 option, RTS_UI32 additional)
    : cResolveReq(GW_REQ_RESOLVE_NAME, 2, name_body(major, name, option, additional)) {}
cNSResolveBlkDrvAddrReq::cNSResolveBlkDrvAddrReq(RTS_UI16 major, RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits,
                                                 const RTS_UI8* address, RTS_UI32 additional)
    : cResolveReq(GW_REQ_RESOLVE_BLKDRV, 5, blkdrv_body(major, type, instance, bits, address, additional)) {}
cNSResolveAddrReq::cNSResolveAddrReq(RTS_UI16 major, RTS_UI32 words, const RTS_UI16* address, RTS_UI32 additional)
    : cResolveReq(GW_REQ_RESOLVE_ADDRESS, 3, address_body(major, words, address, additional)) {}

cOpenChannelReq::cOpenChannelReq(RTS_UI16 v1, RTS_UI16 v2, RTS_UI32 words, const RTS_UI16* address,
                                 const GWChannelOpenOptions& options)
    : cRequest(GW_REQ_OPEN_CHANNEL) {
  if (words > 15 || (words > 0 && address == nullptr)) throw cParameterException();
  GwWriter w;
  // v1, v2, the word count, 15 address words and the buffer size take 40 bytes. The name,
  // including its terminator, takes at most 42 more, and the padding fills the body to 82 bytes.
  w.u16(v1).u16(v2).u16(words);
  for (RTS_UI32 i = 0; i < 15; ++i) w.u16(i < words ? address[i] : 0);
  w.u32(options.commBufferSize);
  // The client name: at most 20 characters, always terminated.
  RTS_SIZE chars = 0;
  while (chars < 20 && options.clientName[chars] != 0) ++chars;
  w.wide(options.clientName, chars);
  while (w.bytes.size() < 82) w.u8(0);
  body = std::move(w.bytes);
}

std::unique_ptr<GwOutMessage> cSendReq::CreateMessage() {
  GwWriter w;
  // Channel, data length, then the data; copied into the message because w is local.
  w.u32(channel).u32(RTS_UI32(data.size()));
  w.bytes.insert(w.bytes.end(), data.begin(), data.end());
  return GwOutMessage::make(GW_SVC_CHANNEL, 3, info.requestId, w.bytes.data(), RTS_UI32(w.bytes.size()), true);
}
