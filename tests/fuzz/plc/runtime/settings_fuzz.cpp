// Feeds arbitrary settings files to the settings store: reads, writes, removals and
// clears on sections and keys named by the input itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"

namespace {
void write_file(const char* name, const uint8_t* data, size_t size) {
  // Binary and truncating, so each input replaces the whole previous file byte for byte.
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Section and key names taken from the input's lines, besides a few fixed ones.
std::vector<std::string> names(const uint8_t* data, size_t size) {
  // The five fixed names come first, so n[2] and n[3] always exist and n.back() is never empty. At
  // most 12 names, each cut to 40 characters.
  std::vector<std::string> out{"ComponentManager", "CmpSettings", "Sample", "Key", "Component.0"};
  std::string line;
  for (size_t i = 0; i < size && out.size() < 12; ++i) {
    char c = static_cast<char>(data[i]);
    // Line ends, brackets and '=' split names and empty pieces are dropped: "[A]\nB=1" yields A, B
    // and 1.
    if (c == '\n' || c == '\r' || c == '[' || c == ']' || c == '=') {
      if (!line.empty()) out.push_back(line.substr(0, 40));
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The database is named once; every later input overwrites the same file and is picked up by
    // the reload below.
    if (chdir(fuzz_scratch_folder("settings-fuzz").c_str()) != 0) std::abort();
    std::ofstream("fuzz.ini") << "[Sample]\r\nKey=1\r\n";
    return SettgSetDatabaseName("fuzz.ini") == 0;
  }();
  if (!ready) std::abort();
  write_file("fuzz.ini", data, size);
  std::vector<std::string> n = names(data, size);
  RTS_I32 value = 0;
  SettgGetIntValue(n[2].c_str(), n[3].c_str(), &value, 0, 1);  // reload the new text
  for (size_t s = 0; s < n.size(); ++s) {
    // Keys are every second name, so at most 12 sections by 6 keys gives 72 lookups.
    for (size_t k = 0; k < n.size(); k += 2) {
      const char* section = n[s].c_str();
      const char* key = n[k].c_str();
      SettgGetIntValue(section, key, &value, 0, 0);
      char text[64];
      // The length goes in as the buffer's room in bytes.
      RTS_I32 length = sizeof text;
      SettgGetStringValue(section, key, text, &length, "d", 0);
      RTS_WCHAR wide[16];
      length = 16;
      SettgGetWStringValue(section, key, wide, &length, u"d", 0);
    }
  }
  SettgSetStringValue(n.back().c_str(), n[3].c_str(), "value", 5);
  SettgSetIntValue(n[2].c_str(), n.back().c_str(), -7, 16);
  const RTS_WCHAR wide[] = {u'x', 0x00E9, 0};
  // Chosen by the middle name, with a wide value holding one non-ASCII character.
  SettgSetWStringValue(n[n.size() / 2].c_str(), "W", wide, 2);
  SettgRemoveKey(n[2].c_str(), n[3].c_str());
  SettgClearComponent(n[n.size() - 1].c_str());
  return 0;
}
