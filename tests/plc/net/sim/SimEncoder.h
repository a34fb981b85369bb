#pragma once
// The controller simulator's own encoder and reader of the controller network's messages,
// written apart from the client stack so that each can be checked against the other: router
// packets (address words most significant byte first) and name-service answers (little-endian).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plcsim {

using Bytes = std::vector<std::uint8_t>;

class Writer {
 public:
  Writer& u8(std::uint8_t v);
  Writer& le16(std::uint16_t v);
  Writer& le32(std::uint32_t v);
  Writer& raw(const Bytes& b);
  Writer& wide(const std::u16string& s);   // UTF-16LE with its terminating 0
  Writer& narrow(const std::string& s);    // 8-bit with its terminating 0
  Writer& zeros(std::size_t n);
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// Binary tags as a controller writes them, little-endian: every tag header is padded (length
// bytes with the continuation bit) so that its content starts on a multiple of 4, and data
// tags are zero-filled to a multiple of 4.
class TagWriter {
 public:
  TagWriter& data(std::uint32_t id, const Bytes& content);
  TagWriter& u16(std::uint32_t id, std::uint16_t v);
  TagWriter& u32(std::uint32_t id, std::uint32_t v);
  TagWriter& text(std::uint32_t id, const std::string& s);  // 8-bit with its terminating 0
  TagWriter& container(std::uint32_t id, const TagWriter& inner);
  TagWriter& append(const TagWriter& more);  // its tags after these (every tag ends aligned)
  const Bytes& bytes() const { return b_; }
  // The service frame: protocol 0xCD55, header size 16, the tags as content.
  Bytes frame(std::uint16_t group, std::uint16_t service, std::uint32_t session) const;

 private:
  TagWriter& put(std::uint32_t id, const Bytes& content, bool fill);
  Bytes b_;
};

struct RouterPacket {
  std::uint8_t headerWords = 3;
  std::uint8_t hops = 15;         // absolute addressing
  std::int8_t offset = 0;         // relative addressing
  bool relative = false;
  std::uint8_t priority = 1;
  std::uint8_t protocol = 0;
  std::uint8_t protocolByte = 0;
  std::uint16_t messageId = 0;    // with a 4-word header
  Bytes receiver;                 // address words as bytes (two per word)
  Bytes sender;
  Bytes payload;
};

// Builds the wire form: header, receiver, sender, zero padding to a multiple of 4, payload.
Bytes encode(const RouterPacket& p);
// Reads a packet; nothing when the header cannot be read.
std::optional<RouterPacket> decode(const Bytes& wire);

// What a simulated controller tells about itself in its name-service answers.
struct NodeInfo {
  std::uint16_t answerType = 0x400;  // 0x101, 0x102, 0x103 or 0x400
  std::uint16_t maxChannels = 4;
  std::uint8_t byteOrder = 1;        // Intel
  std::uint8_t addressDifference = 0;
  Bytes parent;                      // parent address words as bytes
  std::u16string nodeName = u"sim";
  std::u16string deviceName = u"Simulated controller";
  std::u16string vendorName = u"Brimlet";
  std::uint32_t targetType = 0x1006, targetId = 0x10000001, targetVersion = 0x03050C00;
  std::uint32_t flags = 0;
  std::string serial = "SIM-0001";
  Bytes oem;
  std::uint8_t blkDrvType = 5;
};

Bytes ns_answer(std::uint32_t requestId, const NodeInfo& node);

// A name-service request as a controller reads it.
struct NsRequest {
  bool byName = false;
  std::uint32_t requestId = 0;
  std::u16string name;
};
std::optional<NsRequest> ns_request(const Bytes& payload);

}  // namespace plcsim
