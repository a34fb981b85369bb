// Controller replies of any shape through the file services and the handler's raw service
// pass-through: listings with continuations, transfers in pieces both ways. Nothing may be
// read outside the reply that arrived, no loop may follow the controller for ever, and a
// failed fetch leaves the file on the PC as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_channel.h"

namespace {
const std::string& folder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/brimlet-file-fuzz-XXXXXX";
    const char* d = mkdtemp(pattern);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}
void put(const std::string& path, const char* text) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && data[0] == 0xFF;
  PlcDeviceDesc desc{};
  FuzzChannel channel(&config, &desc, data, size);
  RTS_I32 verdict = 0;
  PlcDirList* list = nullptr;
  if (channel.ReadDirectory(&list, "./fenlow/configs", &verdict) == 0 && verdict == 0 && list) {
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
      char* name = nullptr;
      RTS_UI32 flags = 0;
      list->GetEntry(&name, &flags, i);
      // listed names are safe to join to a local folder
      if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..")) abort();
    }
    delete list;
  }
  const std::string local = folder() + "/local.bin", kept = folder() + "/kept.bin";
  put(local, "a few bytes to send down");
  channel.DownloadFile(local.c_str(), "./fenlow/configs/x", &verdict);
  put(kept, "kept");
  channel.UploadFile("./fenlow/configs/x", kept.c_str(), &verdict);
  if (verdict != 0) {
    char buffer[8] = {};
    FILE* f = std::fopen(kept.c_str(), "rb");
    size_t n = f ? std::fread(buffer, 1, sizeof buffer, f) : 0;
    if (f) std::fclose(f);
    if (n != 4 || std::memcmp(buffer, "kept", 4) != 0) abort();
  }
  channel.FileRename("a", "b", &verdict);
  channel.DeleteDirectory("d", &verdict);
  return 0;
}
