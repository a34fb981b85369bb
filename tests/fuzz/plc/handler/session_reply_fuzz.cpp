// Controller replies of any shape through the V3 session: login (identification and login
// replies), project check, logout. Nothing may be read outside the reply that arrived.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && data[0] == 0xFF;
  PlcDeviceDesc desc{};
  FuzzChannel channel(&config, &desc, data, size);
  channel.Login();
  PlcDeviceInfo* info = nullptr;
  channel.GetDeviceInfo(&info);
  volatile size_t sink = 0;
  for (const RTS_WCHAR* w : {info->pwszNodeName, info->pwszDeviceName, info->pwszVendorName})
    for (; w && *w; ++w) sink = sink + *w;
  if (info->pszSerialNumber) sink = sink + std::strlen(info->pszSerialNumber);
  channel.CheckProjectIds();
  channel.CheckConnection();
  channel.Logout();
  (void)sink;
  return 0;
}
