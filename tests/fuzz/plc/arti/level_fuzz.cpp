// A controller's answers as arbitrary line bytes, fed to each framing level's request handling:
// no read outside the line, no allocation driven past the bound by an announced length, and
// every request ends in a reply, a failure or a stop.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plc/arti/ARTIDrvLevels.h"

namespace {
template <class Level>
class FuzzLine : public Level {
 public:
  template <typename... A>
  explicit FuzzLine(const std::uint8_t* data, std::size_t size, A... a) : Level(a...), data_(data), size_(size) {}
  RTS_I32 Match(RTS_I32, const void*) override { return -1; }
  RTS_I32 Open(const void*) override { return -1; }
  RTS_I32 Close() override { return 0; }
  RTS_I32 SetLineTimeout(RTS_UI32) override { return 0; }
  RTS_I32 Receive(RTS_UI8* buffer, RTS_I32 n) override {
    RTS_SIZE k = std::min<RTS_SIZE>(RTS_SIZE(n), size_ - pos_);
    if (k == 0) return -1;
    std::memcpy(buffer, data_ + pos_, k);
    pos_ += k;
    return RTS_I32(k);
  }
  RTS_I32 Send(const RTS_UI8*, RTS_I32 n) override { return n; }
  void Purge() override {}
  RTS_I32 run(RTS_UI32 flags, RTS_SIZE requestSize) {
    this->SetBufferSizes(64, 256);
    if (!this->PrepareFrameBuffer()) return 0;
    ArtiRequest r;
    r.channel = 1;
    r.flags = flags;
    r.data.assign(requestSize, 0x5A);
    r.id = 1;
    return this->ProcessRequest(r);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  RTS_UI32 flags = (data[0] & 1) ? 0x10000u : 0u;  // synchronous bit clear: no waiter
  RTS_SIZE request = data[1];
  const std::uint8_t* line = data + 2;
  std::size_t n = size - 2;
  RTS_I32 r = 0;
  switch (data[0] >> 1 & 3) {
    case 0: r = FuzzLine<ARTIDrvL2>(line, n, 0).run(flags, request); break;
    case 1: r = FuzzLine<ARTIDrvL2Route>(line, n, 1).run(flags, request); break;
    default: r = FuzzLine<ARTIDrvL4>(line, n, 2).run(flags, request); break;
  }
  if (r != 0 && r != 1 && r != -301 && r != -302) abort();
  return 0;
}
