#pragma once
// Local files of the transfer fuzz targets: one private folder per process, a file of a given
// text, and whether a file still holds exactly that text.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/scratch_folder.h"

inline const std::string& fuzz_folder() {
  return fuzz_scratch_folder("file-fuzz");
}
inline void fuzz_put(const std::string& path, const char* text) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}
inline bool fuzz_holds(const std::string& path, const char* text) {
  char buffer[64] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  size_t n = f ? std::fread(buffer, 1, sizeof buffer, f) : 0;
  if (f) std::fclose(f);
  return n == std::strlen(text) && std::memcmp(buffer, text, n) == 0;
}
