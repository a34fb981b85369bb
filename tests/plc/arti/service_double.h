#pragma once
// The services of the V2 controller double: login, logout, state, identity, runtime files
// (information, read in chunks, write, listing) and the symbolic read and write blocks over its memory
// areas. Plug `handle` into a ControllerDouble's service function.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace arti_double {
using Bytes = std::vector<std::uint8_t>;

class ServiceDouble {
 public:
  explicit ServiceDouble(bool motorola) : motorola_(motorola) {}
  Bytes handle(const Bytes& request);

  // Settings and fault switches (set before the exchange).
  std::uint32_t projectId = 0x1234;
  std::string projectName = "Sample";
  std::uint8_t state = 1;
  bool extendedLogin = false;
  std::uint32_t loginBufferSize = 0;
  std::uint16_t loginWord = 1000;
  bool oldFileNames = false;        // names prefixed "ide0:\" in the short form
  bool knowsFileInfo = true;        // else file information answers 50
  std::size_t fileChunk = 200;      // bytes per read answer
  Bytes identityReply;              // when set, the identity answer as it stands
  int invalidRequest = 0;           // the symbolic request of this number answers every entry invalid
  std::map<std::string, Bytes> files;

  Bytes memory(std::uint16_t area, std::uint32_t offset, std::size_t n);
  void poke(std::uint16_t area, std::uint32_t offset, const Bytes& b);
  std::vector<std::string> names_asked();
  int symbol_requests() const { return symbolRequests_; }

 private:
  Bytes word(std::uint16_t w) const;
  void put16(Bytes& b, std::uint32_t v) const;
  void put32(Bytes& b, std::uint32_t v) const;
  std::uint32_t get16(const Bytes& b, std::size_t at) const;
  std::uint32_t get32(const Bytes& b, std::size_t at) const;
  std::string file_name(const Bytes& r, bool* ok) const;
  Bytes read_chunk();

  bool motorola_;
  std::mutex mutex_;
  std::map<std::uint16_t, Bytes> areas_;
  std::vector<std::string> asked_;
  std::string reading_, writing_;
  std::size_t readOffset_ = 0;
  int symbolRequests_ = 0;
};
}  // namespace arti_double
