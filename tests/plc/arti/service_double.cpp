/*
 * Stands in for the controller's services. handle takes one request payload, dispatches on its
 * first byte, and returns a reply that starts with a 16-bit status word in the configured byte
 * order. The double keeps a file map, zero-filled memory areas, and state that links consecutive
 * requests: 49 then 50 reads a file in chunks, and 47 then 48 writes one. The mutex covers the
 * areas, the list of asked names and the symbol request count.
 */
#include "service_double.h"

#include <algorithm>

namespace arti_double {
namespace {
// Each area is resized to this many bytes whenever it is touched, so new areas read as zero.
constexpr std::size_t AREA_SIZE = 0x10000;
}

void ServiceDouble::put16(Bytes& b, std::uint32_t v) const {
  std::uint8_t lo = std::uint8_t(v), hi = std::uint8_t(v >> 8);
  b.push_back(motorola_ ? hi : lo);
  b.push_back(motorola_ ? lo : hi);
}
void ServiceDouble::put32(Bytes& b, std::uint32_t v) const {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * (motorola_ ? 3 - i : i))));
}
std::uint32_t ServiceDouble::get16(const Bytes& b, std::size_t at) const {
  // Reading past the end gives all ones, so a missing length field fails the caller's size check
  // instead of being taken as a small value.
  if (at + 2 > b.size()) return 0xFFFF;
  return motorola_ ? std::uint32_t(b[at] << 8 | b[at + 1]) : std::uint32_t(b[at + 1] << 8 | b[at]);
}
std::uint32_t ServiceDouble::get32(const Bytes& b, std::size_t at) const {
  if (at + 4 > b.size()) return 0xFFFFFFFF;
  std::uint32_t v = 0;
  // Motorola takes the bytes in order, Intel from the last one back: 04 03 02 01 gives 0x01020304
  // in Intel.
  for (int i = 0; i < 4; ++i) v = v << 8 | b[at + std::size_t(motorola_ ? i : 3 - i)];
  return v;
}
Bytes ServiceDouble::word(std::uint16_t w) const {
  Bytes b;
  put16(b, w);
  return b;
}

Bytes ServiceDouble::memory(std::uint16_t area, std::uint32_t offset, std::size_t n) {
  std::lock_guard lock(mutex_);
  Bytes& a = areas_[area];
  a.resize(AREA_SIZE);
  // An empty result means the range runs past the area's end.
  if (offset + n > a.size()) return {};
  return Bytes(a.begin() + offset, a.begin() + std::ptrdiff_t(offset + n));
}
void ServiceDouble::poke(std::uint16_t area, std::uint32_t offset, const Bytes& b) {
  std::lock_guard lock(mutex_);
  Bytes& a = areas_[area];
  a.resize(AREA_SIZE);
  std::copy(b.begin(), b.end(), a.begin() + offset);
}
std::vector<std::string> ServiceDouble::names_asked() {
  std::lock_guard lock(mutex_);
  return asked_;
}

// The new form has its length at offset 2 and the name at 4. The old form has them at 1 and 3 and
// has the "ide0:\" prefix stripped, so both forms look up the same key. ok is false when the
// request is shorter than the stated length.
std::string ServiceDouble::file_name(const Bytes& r, bool* ok) const {
  std::size_t at = oldFileNames ? 3 : 4;
  std::uint32_t length = get16(r, oldFileNames ? 1 : 2);
  *ok = r.size() >= at + length;
  if (!*ok) return {};
  std::string name(reinterpret_cast<const char*>(r.data() + at), length);
  // The name is cut at its first NUL, since the stated length includes the terminator.
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  if (oldFileNames && name.rfind("ide0:\\", 0) == 0) name = name.substr(6);
  return name;
}

// n is the smaller of fileChunk and the bytes left, and the more flag is 1 while bytes remain
// after this chunk. A 500-byte file with 200-byte chunks gives 200 (more), 200 (more), then 100
// (last).
Bytes ServiceDouble::read_chunk() {
  const Bytes& f = files[reading_];
  std::size_t n = std::min(fileChunk, f.size() - std::min(readOffset_, f.size()));
  Bytes b;
  put16(b, 0);
  put16(b, readOffset_ + n < f.size() ? 1 : 0);
  put16(b, std::uint32_t(n));
  b.insert(b.end(), f.begin() + std::ptrdiff_t(readOffset_), f.begin() + std::ptrdiff_t(readOffset_ + n));
  readOffset_ += n;
  return b;
}

Bytes ServiceDouble::handle(const Bytes& r) {
  if (r.empty()) return word(50);
  switch (r[0]) {
    case 1: {
      Bytes b = word(loginWord);
      if (extendedLogin) {
        // The extended reply is padded to 206 bytes, with the 32-bit buffer size at offset 14.
        b.resize(206, 0);
        Bytes size;
        put32(size, loginBufferSize);
        std::copy(size.begin(), size.end(), b.begin() + 14);
      }
      return b;
    }
    case 2: return word(0);
    // A zero status word, then one state byte.
    case 16: return {0, 0, state};
    case 17: {
      // A reply set by the test is sent unchanged, whatever its length or content.
      if (!identityReply.empty()) return identityReply;
      Bytes b = {0, 0};
      put32(b, projectId);
      b.resize(10, 0);
      b.insert(b.end(), projectName.begin(), projectName.end());
      b.push_back(0);
      // Short names are still padded to 14 bytes.
      b.resize(std::max<std::size_t>(b.size(), 14), 0);
      return b;
    }
    case 52: {
      if (!knowsFileInfo) return word(50);
      bool ok;
      std::string name = file_name(r, &ok);
      {
        std::lock_guard lock(mutex_);
        // Every name is recorded, even unknown ones, for names_asked.
        asked_.push_back(name);
      }
      auto f = files.find(name);
      if (!ok || f == files.end()) return word(80);
      Bytes b = word(0);
      put32(b, std::uint32_t(f->second.size()));
      return b;
    }
    case 49: {
      bool ok;
      reading_ = file_name(r, &ok);
      // Service 49 restarts reading at offset 0. Service 50 continues the same file.
      readOffset_ = 0;
      if (!ok || !files.count(reading_)) return word(80);
      return read_chunk();
    }
    case 50: return files.count(reading_) ? read_chunk() : word(80);
    case 47:
    case 48: {
      // Service 47 starts a file: data size at 2, name length at 4, name at 6, then data. Service
      // 48 appends data found at 4 to the file last started. For the name "x", l is 2 and the data
      // starts at 8.
      std::uint32_t size = get16(r, 2);
      std::size_t at = 4;
      if (r[0] == 47) {
        std::uint32_t l = get16(r, 4);
        std::string name(reinterpret_cast<const char*>(r.data() + 6), std::min<std::size_t>(l, r.size() - 6));
        writing_ = name.substr(0, name.find('\0'));
        files[writing_].clear();
        at = 6 + l;
      }
      // A stated data size larger than the request gives status 80, and nothing is written.
      if (at + size > r.size()) return word(80);
      Bytes& f = files[writing_];
      f.insert(f.end(), r.begin() + std::ptrdiff_t(at), r.begin() + std::ptrdiff_t(at + size));
      return word(0);
    }
    case 67: return word(0);  // the end of a written file, with its checksum
    case 72: {
      // The listing: every file, attribute 0.
      Bytes b = word(0);
      put16(b, 0);
      put16(b, std::uint32_t(files.size()));
      for (const auto& f : files) {
        b.push_back(0);
        b.insert(b.end(), f.first.begin(), f.first.end());
        b.push_back(0);
      }
      return b;
    }
    case 46:
    case 60: {
      // Symbolic blocks: u16 service, u32 count, entries, u32 project id at the end.
      std::lock_guard lock(mutex_);
      ++symbolRequests_;
      // The count sits at offset 2 and the project id in the last four bytes. A different id gives
      // status 72.
      std::uint32_t count = get32(r, 2), project = get32(r, r.size() - 4);
      if (project != projectId) return word(72);
      bool write = r[0] == 60;
      Bytes out = word(0);
      if (!write) put32(out, 0xA5A5);
      std::size_t at = 6;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Each entry is 10 bytes: 16-bit area, 32-bit offset and 32-bit size. A size of 0 moves
        // one byte.
        std::uint32_t area = get16(r, at), offset = get32(r, at + 2), size = get32(r, at + 6);
        at += 10;
        std::size_t n = size == 0 ? 1 : size;
        Bytes& a = areas_[std::uint16_t(area)];
        a.resize(AREA_SIZE);
        // An entry running past the area gives status 99, and the reply built so far is dropped.
        if (offset + n > a.size()) return word(99);
        if (write) {
          if (at + n > r.size()) return word(99);
          std::copy_n(r.begin() + std::ptrdiff_t(at), n, a.begin() + offset);
          at += n;
        } else {
          // Each read entry gets a flag byte before its data. The flag is 0 only in the request
          // whose running count equals invalidRequest.
          out.push_back(symbolRequests_ == invalidRequest ? 0 : 1);
          out.insert(out.end(), a.begin() + offset, a.begin() + std::ptrdiff_t(offset + n));
        }
      }
      return out;
    }
    default: return word(50);
  }
}
}  // namespace arti_double
