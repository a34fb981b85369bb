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
#include "fuzz_files.h"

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
  const std::string local = fuzz_folder() + "/local.bin", kept = fuzz_folder() + "/kept.bin";
  fuzz_put(local, "a few bytes to send down");
  channel.DownloadFile(local.c_str(), "./fenlow/configs/x", &verdict);
  fuzz_put(kept, "kept");
  channel.UploadFile("./fenlow/configs/x", kept.c_str(), &verdict);
  if (verdict != 0 && !fuzz_holds(kept, "kept")) abort();
  channel.FileRename("a", "b", &verdict);
  channel.DeleteDirectory("d", &verdict);
  return 0;
}
