// Controller replies of any shape through the older services of the channel base: state,
// listing, project information, retain answers, files in pieces both ways. Nothing may be read
// outside the reply that arrived, no loop may follow the controller for ever, a name handed back
// stays inside the caller's buffer, and a failed fetch leaves the file on the PC as it was.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "plc/handler/v2_stub_channel.h"

namespace {
// The reply to each exchange is the next piece of the input: a length byte, then that many
// bytes; the length 0xFF fails the exchange and 0xFE answers without a reply.
class V2FuzzChannel : public V2StubChannel {
 public:
  V2FuzzChannel(PlcConfig* c, const uint8_t* data, size_t size)
      : V2StubChannel(c, nullptr, RTS_INVALID_HANDLE), data_(data), size_(size) {}
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8** reply, RTS_UI32* size) override {
    if (pos_ >= size_) return -1;
    size_t want = data_[pos_++];
    if (want == 0xFF) return -1;
    if (want == 0xFE) return 0;
    size_t n = std::min(want, size_ - pos_);
    // Exactly the reply's bytes: a read past them is the sanitizer's to find.
    *reply = new RTS_UI8[n ? n : 1];
    std::memcpy(*reply, data_ + pos_, n);
    *size = static_cast<RTS_UI32>(n);
    pos_ += n;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && (data[0] & 0x80);
  V2FuzzChannel channel(&config, data, size);
  RTS_I32 state = 0, verdict = 0;
  channel.GetPlcStatus(&state);
  channel.ResetPlc(1);
  channel.ReloadBootproject(&verdict);
  PlcDirList* list = nullptr;
  if (channel.ReadDirectory(&list, "cfg", &verdict) == 0 && verdict == 0) {
    if (list == nullptr) abort();
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
      char* name = nullptr;
      if (!list->GetEntry(&name, nullptr, i) || name == nullptr) abort();
    }
    delete list;
  }
  PlcPrjInfo* info = nullptr;
  if (channel.GetPrjInfo(&info) == 0 && info) {
    for (const char* t : {info->pszPrjName, info->pszInfo2, info->pszInfo3, info->pszInfo4, info->pszInfo5})
      if (t) (void)std::strlen(t);
  }
  // A name handed back never passes the buffer's end and is always terminated.
  char retain[12];
  std::memset(retain, 'r', sizeof retain);
  std::memcpy(retain, "a.ret", 6);
  channel.RetainRestore(retain, 8, nullptr, &verdict);
  if (std::memchr(retain, 0, 8) == nullptr || std::memcmp(retain + 8, "rrrr", 4) != 0) abort();
  const std::string local = fuzz_folder() + "/local.bin", kept = fuzz_folder() + "/kept.bin";
  fuzz_put(local, "a few bytes to send down");
  channel.DownloadFile(local.c_str(), "x", &verdict);
  fuzz_put(kept, "kept");
  channel.UploadFile("x", kept.c_str(), &verdict);
  if (verdict != 0 && !fuzz_holds(kept, "kept")) abort();
  channel.FileRename("a", "b", &verdict);
  channel.FileDelete("a", &verdict);
  return 0;
}
