// Feeds arbitrary names to the runtime's name parsers: the path mapping (with forced paths on
// and off), the command policy and the rtc-set argument. Nothing may read or write out of
// bounds, and a mapped name maps to itself again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/scratch_folder.h"
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/SysProcess/SysProcess.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    if (chdir(fuzz_scratch_folder("path-fuzz").c_str()) != 0) std::abort();
    std::ofstream("ZEVIzuduzu.ini") << "[SysFile]\nFilePath.1=/srv/rt\nFilePath.2=/srv/data, *.log, *.txt\n"
                                       "PlaceholderFilePath=/srv/ph, $ph$\nPlaceholderFilePath.1=$ph$/in, $loop$\n"
                                       "[SysProcess]\nCommand.0=echo\n";
    return CMInit2("ZEVIzuduzu.ini", static_components, 1) == 0;
  }();
  if (!ready) return 0;
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0'));
  char path[SYSFILE_PATH_SIZE], again[SYSFILE_PATH_SIZE], small[7];
  if (SysFileGetFullPath2(name.c_str(), 0, path, sizeof path) == 0 && path[0] == '/' &&
      std::strchr(path, '%') == nullptr && std::strchr(path, '$') == nullptr) {
    // An absolute result is final: mapping it again changes nothing.
    if (SysFileGetFullPath2(path, 0, again, sizeof again) != 0 || std::strcmp(path, again) != 0) std::abort();
  }
  SysFileGetPath2(name.c_str(), 0, small, sizeof small);
  SysFileGetIecPath2(name.c_str(), 0, path, sizeof path);
  SysProcessCheckCommand(name.c_str());
  char reply[64];
  SysTimeRtcCommandHandler("rtc-set", name.c_str(), reply, sizeof reply);
  return 0;
}
