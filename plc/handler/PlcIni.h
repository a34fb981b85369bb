#pragma once
// The handler's own reader of its INI-style configuration file. A section starts at the first
// line that contains "[name]" and ends at the next line holding both brackets; a value line
// begins with the key and has '=' right after it; the first of repeated keys wins. The file is
// opened and read from the start on every call, in pieces, so its size does not matter; a
// text handed over in memory (IniSource with data) is read the same way without any file.
#include <cstddef>

#include "plc/runtime/rts_types.h"

inline constexpr std::size_t ini_max_line = 511;

struct IniSource {
  const char* file = nullptr;  // a runtime file name, or
  const char* data = nullptr;  // a text in memory of `size` bytes
  std::size_t size = 0;
  static IniSource File(const char* name) { return {name, nullptr, 0}; }
  static IniSource Memory(const char* text, std::size_t n) { return {nullptr, text, n}; }
};

// 1 when the key was found (value copied), else 0 (default copied); at most size-1 characters,
// always terminated. Null arguments or size 0: 0 without writing.
RTS_I32 IniGetString(const char* section, const char* key, const char* def, char* buffer, RTS_UI32 size,
                     const IniSource& source);
RTS_I32 IniGetString(const char* section, const char* key, const char* def, char* buffer, RTS_UI32 size,
                     const char* file);
// Values with "16#", "8#" or "2#" are unsigned hexadecimal, octal, binary; others signed decimal.
RTS_I32 IniGetInt(const char* section, const char* key, RTS_I32 def, const IniSource& source);
RTS_I32 IniGetInt(const char* section, const char* key, RTS_I32 def, const char* file);
double IniGetFloat(const char* section, const char* key, double def, const IniSource& source);
double IniGetFloat(const char* section, const char* key, double def, const char* file);
// size counts UTF-16 characters of buffer. The value is the bytes of a little-endian UTF-16
// text: each character one byte, "\hh" the byte hh, '"' ignored. 1 when found, else 0 (the
// default copied).
RTS_I32 IniGetWString(const char* section, const char* key, const RTS_WCHAR* def, RTS_WCHAR* buffer,
                      RTS_UI32 size, const IniSource& source);
RTS_I32 IniGetWString(const char* section, const char* key, const RTS_WCHAR* def, RTS_WCHAR* buffer,
                      RTS_UI32 size, const char* file);
