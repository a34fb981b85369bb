#pragma once
// Serial frames: delimiters '#' plus a kind character, byte stuffing so that the line never
// carries 0x11, 0x13 or a bare '#', and the CRC-16 of the data and half-duplex frames. The
// receiver takes one byte at a time and never writes past its body buffer.
#include "plc/net/net_types.h"

inline constexpr RTS_I32 COM_BODY_MAX = 514;
inline constexpr RTS_I32 COM_FRAME_MAX = 1040;  // a stuffed frame of the largest body fits

enum ComFrameKind : RTS_UI32 { COM_DATA = 0, COM_ADDRESS = 1, COM_HALF_DUPLEX = 2 };

// Builds a stuffed frame of `kind` around `body` into `out` (COM_FRAME_MAX bytes);
// the number of bytes, 0 when it does not fit.
RTS_I32 ComBuildFrame(ComFrameKind kind, const RTS_UI8* body, RTS_I32 length, RTS_UI8* out);
// A data frame: the packet and its CRC-16, high byte first.
RTS_I32 ComBuildDataFrame(const RTS_UI8* packet, RTS_I32 length, RTS_UI8* out);
// A half-duplex frame: 1, the type, the payload and the CRC-16 over all three.
RTS_I32 ComBuildHalfDuplexFrame(RTS_UI8 type, const RTS_UI8* payload, RTS_I32 length, RTS_UI8* out);
// CRC-16 over `data` finished; appended high byte first, the CRC over both is 0.
RTS_UI16 ComCrc(const RTS_UI8* data, RTS_I32 length);
// True when the body with its trailing CRC checks.
bool ComCrcOk(const RTS_UI8* body, RTS_I32 length);

// What one received byte did.
enum class ComRxEvent {
  None,             // stored, or ignored outside a frame
  Frame,            // a frame is complete in `body`, `position` bytes
  TooLong,          // the frame was abandoned: more than COM_BODY_MAX bytes
  TwoHashes,        // two '#' in a row abandoned the frame
  EndWithoutStart,  // an end delimiter outside a frame
  BadCode,          // an unknown code after '#' abandoned the frame
};

struct ComReceiver {
  RTS_I32 position = -1;  // -1: outside a frame
  bool escape = false;
  ComFrameKind kind = COM_DATA;
  RTS_UI8 body[COM_BODY_MAX + 1];
  void reset() {
    position = -1;
    escape = false;
    kind = COM_DATA;
  }
  ComRxEvent feed(RTS_UI8 byte);

 private:
  ComRxEvent take(RTS_UI8 byte);
};
