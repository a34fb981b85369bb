// Feeds arbitrary line bytes to the serial receiver: it never stores past its body, and every
// data frame whose CRC checks builds back into a frame that reads to the same packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plc/net/CmpBlkDrvCom/ComFraming.h"

namespace {
void check_round_trip(const RTS_UI8* packet, RTS_I32 length) {
  RTS_UI8 frame[COM_FRAME_MAX];
  RTS_I32 n = ComBuildDataFrame(packet, length, frame);
  if (n == 0) abort();
  ComReceiver again;
  bool found = false;
  for (RTS_I32 i = 0; i < n; ++i) {
    if (frame[i] == 0x11 || frame[i] == 0x13) abort();
    if (again.feed(frame[i]) != ComRxEvent::Frame) continue;
    if (again.kind != COM_DATA || again.position != length + 2 || std::memcmp(again.body, packet, RTS_SIZE(length)) != 0)
      abort();
    found = true;
  }
  if (!found) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ComReceiver rx;
  for (std::size_t i = 0; i < size; ++i) {
    ComRxEvent e = rx.feed(data[i]);
    if (rx.position > COM_BODY_MAX + 1) abort();
    if (e != ComRxEvent::Frame) continue;
    if (rx.position < 0) abort();
    RTS_I32 n = rx.position;
    if (rx.kind == COM_DATA && n >= 3 && n - 2 <= ROUTER_MAX_PACKET && ComCrcOk(rx.body, n)) check_round_trip(rx.body, n - 2);
    rx.reset();
  }
  return 0;
}
