/*
 * Reads INI values from text held in memory or from a file. LineSplitter cuts the bytes into lines
 * and hands each one to a callback, lookup finds the section header and then the key, and the
 * getters turn the found text, or the default, into a string, integer, double or wide string. The
 * file is read in chunks, and reading stops as soon as the key is found or the section ends.
 * Values are cut to fit the caller's buffer, unlike the device-parameter getters.
 */
#include "plc/handler/PlcIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plc/handler/PlcConfig.h"
#include "plc/runtime/SysFile/SysFile.h"

namespace {

// Splits bytes into lines ended by CR, LF or CR LF. A line longer than ini_max_line is
// dropped whole: cutting it could make its tail look like a key of its own.
class LineSplitter {
 public:
  template <typename OnLine>
  bool Feed(const char* bytes, std::size_t n, OnLine& onLine) {
    for (std::size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      // afterCr_ survives between Feed calls, so a CR at the end of one chunk and an LF at the
      // start of the next still end only one line.
      if (afterCr_ && c == '\n') {
        afterCr_ = false;
        continue;
      }
      afterCr_ = false;
      if (c == '\r' || c == '\n') {
        afterCr_ = c == '\r';
        // A false answer from the callback stops the whole split; Feed passes it on so the caller
        // reads no further.
        if (!End(onLine)) return false;
        continue;
      }
      if (len_ < ini_max_line) line_[len_++] = c;
      else tooLong_ = true;
    }
    return true;
  }
  template <typename OnLine>
  bool Finish(OnLine& onLine) {
    // A last line without a line end is still delivered; an empty remainder is not.
    return (len_ == 0 && !tooLong_) || End(onLine);
  }

 private:
  template <typename OnLine>
  bool End(OnLine& onLine) {
    // An over-long line is skipped without calling back, and reading goes on.
    bool go = tooLong_ || onLine(std::string_view(line_, len_));
    len_ = 0;
    tooLong_ = false;
    return go;
  }
  char line_[ini_max_line];
  std::size_t len_ = 0;
  bool tooLong_ = false, afterCr_ = false;
};

// The value of key in section, or false. Stops reading at the key or at the section's end.
bool lookup(const IniSource& source, const char* section, const char* key, std::string& value) {
  std::string header = std::string("[") + section + "]";
  std::size_t keyLen = std::strlen(key);
  bool inSection = false, found = false;
  auto onLine = [&](std::string_view line) {
    if (!inSection) {
      // The header may appear anywhere in the line, not only at its start; every line before it is
      // ignored.
      inSection = line.find(header) != std::string_view::npos;
      return true;
    }
    // Any later line holding both brackets is taken as the next section and ends the search.
    if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos) return false;
    if (!line.empty() && line[0] == ';') return true;
    // The key must start the line and be followed at once by '='; matching is case-sensitive and
    // blanks are not trimmed, so "key = 1" does not match "key". The value is the rest of the line
    // unchanged, and the first match wins.
    if (line.size() > keyLen && line.compare(0, keyLen, key) == 0 && line[keyLen] == '=') {
      value.assign(line.substr(keyLen + 1));
      found = true;
      return false;
    }
    return true;
  };
  LineSplitter lines;
  if (source.data) {
    if (lines.Feed(source.data, source.size, onLine)) lines.Finish(onLine);
    return found;
  }
  if (source.file == nullptr) return false;
  RTS_RESULT result = 0;
  RTS_HANDLE file = SysFileOpen(source.file, AM_READ, &result);
  if (rts_invalid(file) || file == nullptr) return false;
  char chunk[4096];
  bool go = true;
  while (go) {
    RTS_SIZE n = SysFileRead(file, chunk, sizeof chunk, &result);
    // A read that returns nothing, whether at the end or on an error, ends the file.
    if (n == 0) {
      lines.Finish(onLine);
      break;
    }
    go = lines.Feed(chunk, n, onLine);
  }
  SysFileClose(file);
  return found;
}

void copy_text(char* buffer, RTS_UI32 size, std::string_view text) {
  // size must be at least 1; a longer text is cut to size-1 characters.
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_prefix(const std::string& text) {
  return text.starts_with("16#") || text.starts_with("8#") || text.starts_with("2#");
}

}  // namespace

RTS_I32 IniGetString(const char* section, const char* key, const char* def, char* buffer, RTS_UI32 size,
                     const IniSource& source) {
  // Without a default nothing is written; the return is 1 only when the key was found.
  if (section == nullptr || key == nullptr || def == nullptr || buffer == nullptr || size == 0) return 0;
  std::string value;
  if (lookup(source, section, key, value)) {
    copy_text(buffer, size, value);
    return 1;
  }
  copy_text(buffer, size, def);
  return 0;
}

RTS_I32 IniGetInt(const char* section, const char* key, RTS_I32 def, const IniSource& source) {
  char text[260];
  char defText[16];
  // The default travels as text through the same parser, so a missing key gives def back: -5
  // becomes "-5" and parses to -5.
  std::snprintf(defText, sizeof defText, "%ld", static_cast<long>(def));
  IniGetString(section, key, defText, text, sizeof text, source);
  return PlcParseNumber(text);
}

double IniGetFloat(const char* section, const char* key, double def, const IniSource& source) {
  char text[260];
  char defText[360];
  std::snprintf(defText, sizeof defText, "%f", def);
  IniGetString(section, key, defText, text, sizeof text, source);
  std::string value(text);
  // Prefixed values are integers read as unsigned, so "16#FFFFFFFF" gives 4294967295.0 rather than
  // -1.
  if (has_prefix(value)) return static_cast<double>(static_cast<RTS_UI32>(PlcParseNumber(text)));
  return std::strtod(text, nullptr);
}

RTS_I32 IniGetWString(const char* section, const char* key, const RTS_WCHAR* def, RTS_WCHAR* buffer,
                      RTS_UI32 size, const IniSource& source) {
  if (section == nullptr || key == nullptr || buffer == nullptr || size == 0) return 0;
  std::string value;
  if (!lookup(source, section, key, value)) {
    RTS_UI32 i = 0;
    // Without the key the default is copied, cut to size-1 characters; a null default gives an
    // empty buffer.
    for (; def && def[i] && i + 1 < size; ++i) buffer[i] = def[i];
    buffer[i] = 0;
    return 0;
  }
  // Whole characters only, so the terminating zero always fits the caller's buffer.
  const std::size_t maxBytes = 2 * static_cast<std::size_t>(size - 1);
  std::string bytes;
  // Each step adds at most one byte, so the loop stops exactly at maxBytes: with size 3, at most 4
  // bytes, which make two characters plus the terminator.
  for (std::size_t i = 0; i < value.size() && bytes.size() < maxBytes; ++i) {
    char c = value[i];
    if (c == '"') continue;
    // Double quotes are dropped and a backslash with two hex digits becomes one byte; any other
    // character is one byte as it stands.
    if (c == '\\' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 2;
      continue;
    }
    bytes.push_back(c);
  }
  // Bytes pair up low byte first, and an odd last byte is dropped; for example the bytes 41 00
  // make the single character 0x0041.
  std::size_t chars = bytes.size() / 2;
  for (std::size_t i = 0; i < chars; ++i)
    buffer[i] = static_cast<RTS_WCHAR>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  buffer[chars] = 0;
  return 1;
}

RTS_I32 IniGetString(const char* section, const char* key, const char* def, char* buffer, RTS_UI32 size,
                     const char* file) {
  // A null file returns 0 before the buffer is touched.
  if (file == nullptr) return 0;
  return IniGetString(section, key, def, buffer, size, IniSource::File(file));
}
RTS_I32 IniGetInt(const char* section, const char* key, RTS_I32 def, const char* file) {
  return IniGetInt(section, key, def, IniSource::File(file));
}
double IniGetFloat(const char* section, const char* key, double def, const char* file) {
  return IniGetFloat(section, key, def, IniSource::File(file));
}
RTS_I32 IniGetWString(const char* section, const char* key, const RTS_WCHAR* def, RTS_WCHAR* buffer,
                      RTS_UI32 size, const char* file) {
  if (file == nullptr) return 0;
  return IniGetWString(section, key, def, buffer, size, IniSource::File(file));
}
