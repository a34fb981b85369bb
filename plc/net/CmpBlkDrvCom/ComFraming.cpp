/*
 * Serial frames are built and parsed here with byte stuffing. Each frame is '#' plus a start
 * delimiter, the stuffed body, then '#' plus an end delimiter, and the delimiter pair names the
 * frame kind. Inside the body '#' begins a two-byte code, so 0x11, 0x13 and '#' are never sent
 * raw, and 0x11/0x13 are the Xon/Xoff characters the driver configures. Data and half-duplex
 * bodies end with a CRC, high byte first. ComReceiver decodes one byte per call, using an escape
 * flag and a position that is -1 while outside a frame.
 */
#include "plc/net/CmpBlkDrvCom/ComFraming.h"

#include <cstring>

#include "plc/runtime/CmpChecksum/CmpChecksum.h"

namespace {
struct Delimiters {
  RTS_UI8 start, end;
};
constexpr Delimiters delimiters[] = {{'<', '>'}, {'H', 'h'}, {'T', 't'}};

// Appends `byte` stuffed; false when `out` is full.
bool cfr_put(RTS_UI8 byte, RTS_UI8* out, RTS_I32* n) {
  // Escaped bytes take two output bytes, so the space check allows for that before writing.
  RTS_UI8 code = byte == 0x11 ? '1' : byte == 0x13 ? '2' : byte == '#' ? '_' : 0;
  if (*n + (code ? 2 : 1) > COM_FRAME_MAX) return false;
  if (code) {
    out[(*n)++] = '#';
    out[(*n)++] = code;
  } else {
    out[(*n)++] = byte;
  }
  return true;
}

bool put_all(const RTS_UI8* data, RTS_I32 length, RTS_UI8* out, RTS_I32* n) {
  for (RTS_I32 i = 0; i < length; ++i)
    if (!cfr_put(data[i], out, n)) return false;
  return true;
}
}  // namespace

RTS_UI16 ComCrc(const RTS_UI8* data, RTS_I32 length) {
  return CRC16Finish(CRC16Update(CRC16Init(), data, RTS_SIZE(length)));
}

bool ComCrcOk(const RTS_UI8* body, RTS_I32 length) { return ComCrc(body, length) == 0; }

RTS_I32 ComBuildFrame(ComFrameKind kind, const RTS_UI8* body, RTS_I32 length, RTS_UI8* out) {
  // Returns 0 on any failure, which queue treats as nothing to send. The body is stuffed before
  // its size is checked against COM_FRAME_MAX.
  if (length < 0 || length > COM_BODY_MAX || kind > COM_HALF_DUPLEX) return 0;
  RTS_I32 n = 0;
  out[n++] = '#';
  out[n++] = delimiters[kind].start;
  if (!put_all(body, length, out, &n) || n + 2 > COM_FRAME_MAX) return 0;
  out[n++] = '#';
  out[n++] = delimiters[kind].end;
  return n;
}

RTS_I32 ComBuildDataFrame(const RTS_UI8* packet, RTS_I32 length, RTS_UI8* out) {
  if (length < 1 || length > ROUTER_MAX_PACKET) return 0;
  RTS_UI8 body[COM_BODY_MAX];
  std::memcpy(body, packet, RTS_SIZE(length));
  RTS_UI16 crc = ComCrc(packet, length);
  body[length] = RTS_UI8(crc >> 8);
  body[length + 1] = RTS_UI8(crc);
  return ComBuildFrame(COM_DATA, body, length + 2, out);
}

RTS_I32 ComBuildHalfDuplexFrame(RTS_UI8 type, const RTS_UI8* payload, RTS_I32 length, RTS_UI8* out) {
  if (length < 0 || length > 510) return 0;
  RTS_UI8 body[COM_BODY_MAX];
  body[0] = 1;
  body[1] = type;
  if (length) std::memcpy(body + 2, payload, RTS_SIZE(length));
  // The CRC covers the marker byte 1 and the type as well as the payload.
  RTS_UI16 crc = ComCrc(body, length + 2);
  body[length + 2] = RTS_UI8(crc >> 8);
  body[length + 3] = RTS_UI8(crc);
  return ComBuildFrame(COM_HALF_DUPLEX, body, length + 4, out);
}

ComRxEvent ComReceiver::feed(RTS_UI8 byte) {
  // position passes COM_BODY_MAX only after overlong data. The frame is dropped and decoding goes
  // on from this byte.
  if (position > COM_BODY_MAX) {
    // The byte itself still counts: it may begin the next frame.
    position = -1;
    take(byte);
    return ComRxEvent::TooLong;
  }
  return take(byte);
}

ComRxEvent ComReceiver::take(RTS_UI8 byte) {
  if (byte == '#') {
    if (escape) {
      position = -1;  // the flag stays: the next byte is read as a code
      return ComRxEvent::TwoHashes;
    }
    escape = true;
    return ComRxEvent::None;
  }
  // Plain bytes outside a frame are discarded.
  if (!escape) {
    if (position < 0) return ComRxEvent::None;
    body[position++] = byte;
    return ComRxEvent::None;
  }
  escape = false;
  RTS_I32 stored = byte == '1' ? 0x11 : byte == '2' ? 0x13 : byte == '_' ? '#' : -1;
  if (stored >= 0) {
    if (position >= 0) body[position++] = RTS_UI8(stored);
    return ComRxEvent::None;
  }
  // A start delimiter inside a frame restarts it at position 0. An end delimiter reports Frame
  // without resetting, and the caller must call reset before the next frame.
  for (RTS_UI32 k = 0; k < 3; ++k) {
    if (byte == delimiters[k].start) {
      position = 0;
      kind = ComFrameKind(k);
      return ComRxEvent::None;
    }
    if (byte == delimiters[k].end) {
      if (position < 0) return ComRxEvent::EndWithoutStart;
      return ComRxEvent::Frame;
    }
  }
  // An unknown code drops the current frame until the next start delimiter.
  position = -1;
  return ComRxEvent::BadCode;
}
