// Controller replies of any shape through the controller and application services: the
// application list, states, resets, retains, information records, echo and renaming.
// Nothing may be read outside the reply that arrived, and no reply may keep a service going.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && data[0] == 0xFF;
  PlcDeviceDesc desc{};
  FuzzChannel channel(&config, &desc, data, size);
  volatile size_t sink = 0;
  char** names = nullptr;
  RTS_UI32 count = 0;
  if (channel.GetApplicationList(&names, &count) == 0)
    for (RTS_UI32 i = 0; i < count; ++i) sink = sink + std::strlen(names[i]);
  RTS_I32 status = 0, verdict = 0;
  channel.GetPlcStatus(&status);
  channel.SetPlcStatus(1);
  channel.ResetPlc(2);
  char file[16] = "r.ret";
  channel.RetainRestore(file, sizeof file, "App", &verdict);
  if (std::strlen(file) >= sizeof file) __builtin_trap();
  channel.RetainSave(nullptr, 0, nullptr, &verdict);
  PlcPrjInfo* prj = nullptr;
  PlcAppInfo* app = nullptr;
  if (channel.GetAppInfo("App", &prj, &app) == 0 && prj && prj->pszPrjName) sink = sink + std::strlen(prj->pszPrjName);
  RTS_UI32 sent = 40, wanted = 40;
  channel.SendPlcEcho(&sent, &wanted, &verdict);
  channel.RenamePlc(u"node");
  (void)sink;
  return 0;
}
