/*
 * Stores named strings and numbers under sub-keys in one text file, where a "[sub-key]" line opens
 * a section and each "name=value" line below it holds a value tagged "s:" for text or "d:" for a
 * number. Every read and write takes store_mutex and loads the whole file into a Store, so nothing
 * is cached between calls. A write changes that copy in memory and then saves all of it again.
 */
#include "plc/handler/PlcRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex store_mutex;
// cut keeps at most this many bytes of a sub-key or value name, so longer names that share these
// bytes address the same value.
constexpr std::size_t name_limit = 255;           // names are cut to 256-byte buffers
constexpr std::uintmax_t file_limit = 16u << 20;  // a larger file is not the store's own

using Section = std::vector<std::pair<std::string, std::string>>;  // name → "s:" or "d:" + value
using Store = std::vector<std::pair<std::string, Section>>;

// Everything but letters, digits, '_', '.', ' ' and '-' becomes '%' and two uppercase hex digits,
// so '=', '[', ']', '%' and line breaks never appear raw in the file; for example "a=b" becomes
// "a%3Db".
std::string escape(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == ' ' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses escape and returns false for a '%' without two uppercase hex digits after it, so "%3d"
// or a trailing "%4" makes load drop the whole line.
bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return false;
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  return true;
}

std::string cut(const char* name) { return std::string(name, strnlen(name, name_limit)); }

// Lines the store did not write are left out.
Store load() {
  Store store;
  std::error_code ec;
  const std::string path = PlcRegistryFile();
  // A missing or unreadable file sets ec, and a file above 16 MiB is refused; either way the store
  // starts empty.
  if (std::filesystem::file_size(path, ec) > file_limit || ec) return store;
  std::ifstream in(path, std::ios::binary);
  std::string line, a, b;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      if (unescape(line.substr(1, line.size() - 2), a)) store.emplace_back(a, Section{});
      continue;
    }
    std::size_t eq = line.find('=');
    // Value lines before any section, without '=', with a bad escape or without an "s:" or "d:"
    // tag are ignored, so every kept value has at least two characters for read to index.
    if (store.empty() || eq == std::string::npos || !unescape(line.substr(0, eq), a) ||
        !unescape(line.substr(eq + 1), b) || b.size() < 2 || (b[0] != 's' && b[0] != 'd') || b[1] != ':')
      continue;
    store.back().second.emplace_back(a, b);
  }
  return store;
}

// Written beside the store and renamed over it: a failed write leaves the old store whole.
bool save(const Store& store) {
  const std::filesystem::path path = PlcRegistryFile();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& [key, section] : store) {
      out << '[' << escape(key) << "]\n";
      for (const auto& [name, value] : section) out << escape(name) << '=' << escape(value) << '\n';
    }
    out.flush();
    if (!out) return false;
  }
  // The rename replaces the old file in one step; when it fails, the ".new" file stays beside the
  // old one.
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// The first section named key and the first entry named name win, which are also the ones write
// updates.
const std::string* find(const Store& store, const std::string& key, const std::string& name) {
  for (const auto& [k, section] : store)
    if (k == key)
      for (const auto& [n, v] : section)
        if (n == name) return &v;
  return nullptr;
}

RTS_I32 write(const char* subKey, const char* valueName, const std::string& value) {
  if (subKey == nullptr || valueName == nullptr) return 0;
  std::lock_guard lock(store_mutex);
  Store store = load();
  const std::string key = cut(subKey), name = cut(valueName);
  auto section = store.begin();
  while (section != store.end() && section->first != key) ++section;
  // A new sub-key goes to the end of the store; an existing value keeps its place and only its
  // text changes.
  if (section == store.end()) section = store.insert(store.end(), {key, Section{}});
  auto entry = section->second.begin();
  while (entry != section->second.end() && entry->first != name) ++entry;
  if (entry == section->second.end()) section->second.emplace_back(name, value);
  else entry->second = value;
  return save(store) ? 1 : 0;
}

std::string read(const char* subKey, const char* valueName, char type, bool& found) {
  found = false;
  if (subKey == nullptr || valueName == nullptr) return {};
  std::lock_guard lock(store_mutex);
  Store store = load();
  const std::string* v = find(store, cut(subKey), cut(valueName));
  // A value of the other type counts as missing, so a number is not read back as a string or the
  // reverse.
  if (v == nullptr || (*v)[0] != type) return {};
  found = true;
  return v->substr(2);
}

}  // namespace

std::string PlcRegistryFile() {
  std::string base;
  // An empty XDG_CONFIG_HOME counts as unset; without HOME the folder is ".config" under the
  // current directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
  else base = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  return base + "/brimlet/plc-registry.ini";
}

RTS_I32 RegWriteString(const char* subKey, const char* valueName, const char* text, RTS_UI32 byteCount) {
  std::string value = "s:";
  // Null text stores an empty string; otherwise at most byteCount bytes are stored, ending early
  // at a zero.
  if (text) value.append(text, strnlen(text, byteCount));
  return write(subKey, valueName, value);
}

RTS_I32 RegReadString(const char* subKey, const char* valueName, char* out, RTS_UI32 size) {
  if (out == nullptr || size == 0) return 0;
  bool found = false;
  std::string v = read(subKey, valueName, 's', found);
  if (!found) return 0;
  std::size_t n = std::min<std::size_t>(v.size(), size - 1);
  std::memcpy(out, v.data(), n);
  out[n] = 0;
  return 1;
}

RTS_I32 RegWriteDword(const char* subKey, const char* valueName, RTS_UI32 value) {
  return write(subKey, valueName, "d:" + std::to_string(value));
}

RTS_UI32 RegReadDword(const char* subKey, const char* valueName, RTS_UI32 def) {
  bool found = false;
  std::string v = read(subKey, valueName, 'd', found);
  // RegWriteDword stores numbers in decimal, so base 10 reads them back exactly.
  return found ? static_cast<RTS_UI32>(std::strtoul(v.c_str(), nullptr, 10)) : def;
}
