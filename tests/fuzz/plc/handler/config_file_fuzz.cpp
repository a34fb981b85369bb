// Configuration texts of any shape through the handler's reader, as a buffer held in memory:
// no read outside the text, counts of entries cannot make the reading endless, and the wide
// values stay inside their buffer.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_folder.h"
#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/PlcIni.h"

namespace {
CZEVIzuduzu& handler() {
  static CZEVIzuduzu* h = [] {
    (void)!chdir(fuzz_scratch_folder("config-fuzz").c_str());
    return new CZEVIzuduzu(RTS_INVALID_HANDLE);
  }();
  return *h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  handler().ReadConfigFromBuffer(text, static_cast<RTS_UI32>(size));
  IniSource source = IniSource::Memory(text, size);
  RTS_WCHAR wide[4];
  IniGetWString("S", "k", u"d", wide, 4, source);
  IniGetFloat("S", "k", 0.5, source);
  char small[8];
  IniGetString("S", "k", "default-longer-than-buffer", small, sizeof small, source);
  return 0;
}
