#pragma once
// Files of known bytes on the PC for the transfer tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using FileBytes = std::vector<std::uint8_t>;

// n bytes that repeat only after a long stretch, so a shifted or lost piece shows.
inline FileBytes pattern(std::size_t n) {
  FileBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131u + 7u) ^ (i >> 9));
  return b;
}
inline void write_file(const std::filesystem::path& p, const FileBytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}
inline FileBytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}
