/*
 * Builds test requests and reads their replies. Request drives the product's BTagWriter over its
 * own word buffer, and bytes() finishes the service into one frame. read_reply takes group and
 * service from the frame header, then walks the tag body depth first into a flat list of data
 * tags, each with the id of its container. FileClient sends each Request through a caller-supplied
 * Call. It chains group 8 begin, data and end services, carrying the handle from the begin reply
 * into every later request.
 */
#pragma once
// Layer-7 frames for the simulator's tests: requests built with the product's binary-tag
// writer, replies read back with its reader into a flat list of data tags.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

namespace frames {

// One data tag of a reply: its immediate container (0xFFFFFFFF at the top) and content.
struct Tag {
  RTS_UI32 parent, id;
  Bytes content;
};

struct Reply {
  RTS_UI16 group = 0, service = 0;
  std::vector<Tag> tags;
  // Returns the first tag with this id, so a later duplicate is never seen.
  const Tag* find(RTS_UI32 id) const {
    for (const Tag& t : tags)
      if (t.id == id) return &t;
    return nullptr;
  }
  // Reads little-endian, so content 05 00 gives 5. A missing or short tag gives 0xFFFFFFFF, which
  // no 16-bit value equals, so callers comparing with 0 treat it as failure.
  RTS_UI32 u16(RTS_UI32 id) const {
    const Tag* t = find(id);
    return t && t->content.size() >= 2 ? RTS_UI32(t->content[0] | t->content[1] << 8) : 0xFFFFFFFFu;
  }
  // Reads four little-endian bytes starting at byte offset at, so at = 4 reads bytes 4 to 7.
  RTS_UI32 u32(RTS_UI32 id, std::size_t at = 0) const {
    const Tag* t = find(id);
    if (!t || t->content.size() < at + 4) return 0xFFFFFFFFu;
    return RTS_UI32(t->content[at]) | RTS_UI32(t->content[at + 1]) << 8 | RTS_UI32(t->content[at + 2]) << 16 |
           RTS_UI32(t->content[at + 3]) << 24;
  }
};

// Every data tag, depth first, with the product's reader.
inline void walk(BTagReader& r, RTS_UI32 parent, Reply& out, int depth) {
  // Stops after 100000 tags at one level; at depth 8 nothing is read, so deeper containers are
  // left out.
  for (int i = 0; i < 100000 && depth < 8; ++i) {
    RTS_I32 state = 0;
    // An error or nonzero state ends this level and returns to the parent's loop.
    if (BTagReaderMoveNext(&r, &state) != ERR_OK || state != 0) return;
    RTS_UI32 id = 0;
    RTS_I32 data = 0;
    BTagReaderGetTagId(&r, &id);
    BTagReaderIsDataTag(&r, &data);
    // A container: its children are recorded with its id as their parent.
    if (!data) {
      walk(r, id, out, depth + 1);
      continue;
    }
    RTS_UI8* p = nullptr;
    RTS_UI32 n = 0;
    BTagReaderGetContent(&r, &p, &n);
    out.tags.push_back({parent, id, Bytes(p, p + n)});
    BTagReaderSkipContent(&r);
    BTagReaderMoveNext(&r, &state);
  }
}

inline Reply read_reply(Bytes frame) {
  Reply r;
  // Anything shorter than the 20-byte header gives no tags and group and service 0.
  if (frame.size() < 20) return r;
  r.group = RTS_UI16(frame[4] | frame[5] << 8);
  r.service = RTS_UI16(frame[6] | frame[7] << 8);
  BTagReader reader{};
  BTagReaderInit(&reader, frame.data() + 20, RTS_UI32(frame.size() - 20));
  walk(reader, 0xFFFFFFFFu, r, 0);
  return r;
}

// A request built with the product's writer.
class Request {
 public:
  Request(RTS_UI32 session, RTS_UI16 group, RTS_UI16 service) : buffer_(0x10000) {
    // The buffer holds 0x10000 words, so the writer is given its size in bytes, 262144.
    BTagWriterInit2(&w_, reinterpret_cast<RTS_UI8*>(buffer_.data()), RTS_UI32(buffer_.size() * 4), 0);
    BTagWriterStartService(&w_, session, 0xCD55, group, service);
  }
  Request& blob(RTS_UI32 id, const Bytes& b, RTS_UI32 alignment = 4) {
    BTagWriterStartTag(&w_, id, alignment, 0);
    BTagWriterAppendBlob(&w_, b.data(), RTS_UI32(b.size()));
    BTagWriterAppendFillBytes(&w_, 0, 4);
    BTagWriterEndTag(&w_, id);
    return *this;
  }
  // The terminating NUL is sent too, so "a.txt" becomes 6 bytes.
  Request& text(RTS_UI32 id, const std::string& s) { return blob(id, Bytes(s.c_str(), s.c_str() + s.size() + 1), 0x20004); }
  // Each value goes little-endian: {0, 300} gives 00 00 00 00 2C 01 00 00.
  Request& u32s(RTS_UI32 id, std::initializer_list<RTS_UI32> values) {
    Bytes b;
    for (RTS_UI32 v : values)
      for (int i = 0; i < 4; ++i) b.push_back(RTS_UI8(v >> (8 * i)));
    return blob(id, b);
  }
  Request& open(RTS_UI32 id) {
    BTagWriterStartTag(&w_, id, 4, 0);
    return *this;
  }
  Request& close(RTS_UI32 id) {
    BTagWriterEndTag(&w_, id);
    return *this;
  }
  Bytes bytes() {
    RTS_UI8* header = nullptr;
    RTS_UI32 total = 0;
    EXPECT_EQ(BTagWriterFinishService(&w_, &header, &total), ERR_OK);
    return Bytes(header, header + total);
  }

 private:
  std::vector<RTS_UI32> buffer_;
  BTagWriter w_{};
};

// Puts a handle in front of a tail, little-endian: 1 gives 01 00 00 00 followed by the tail.
inline Bytes le32s(RTS_UI32 a, const Bytes& tail) {
  Bytes b{RTS_UI8(a), RTS_UI8(a >> 8), RTS_UI8(a >> 16), RTS_UI8(a >> 24)};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Gives the same bytes on every call, e.g. 07, 8A for n = 2.
inline Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = RTS_UI8((i * 131u + 7u) ^ (i >> 8));
  return b;
}

// The file services as a client uses them, over any exchange.
class FileClient {
 public:
  using Call = std::function<Reply(Request&)>;
  FileClient(Call call, RTS_UI32 session, RTS_UI32 granted) : call_(std::move(call)), session_(session), granted_(granted) {}

  // PC to controller: begin, pieces as large as the buffer allows, end.
  RTS_UI32 download(const std::string& name, const Bytes& data) {
    Request begin(session_, 8, 2);
    begin.text(1, name).u32s(2, {0, RTS_UI32(data.size())});
    Reply b = call_(begin);
    // The begin reply carries the handle in tag 3 and the result in tag 8. A nonzero or missing
    // result is returned as it stands.
    RTS_UI32 handle = b.u32(3);
    if (b.u16(8) != 0) return b.u16(8);
    // The space left for the header is taken off. With granted 1024, a 2000-byte file goes as 960,
    // 960 and 80 bytes; granted must exceed 64.
    std::size_t piece = granted_ - 64;
    for (std::size_t sent = 0; sent < data.size(); sent += piece) {
      std::size_t n = std::min(piece, data.size() - sent);
      Request d(session_, 8, 4);
      // Tag 6 holds the piece length, and tag 5 holds the handle followed by the piece.
      d.u32s(6, {RTS_UI32(n)}).blob(5, le32s(handle, Bytes(data.begin() + long(sent), data.begin() + long(sent + n))));
      if (call_(d).u16(5) != 0) return 0xFFFF;
    }
    Request end(session_, 8, 8);
    end.blob(7, le32s(handle, Bytes(name.c_str(), name.c_str() + name.size() + 1)));
    return call_(end).u16(7);
  }
  // Controller to PC; the pieces taken are counted.
  bool upload(const std::string& name, Bytes* data, int* pieces = nullptr) {
    Request begin(session_, 8, 5);
    begin.text(1, name).u32s(2, {0, 0});
    Reply b = call_(begin);
    if (b.u16(8) != 0) return false;
    // The file size is the second word of tag 2.
    RTS_UI32 size = b.u32(2, 4), handle = b.u32(3);
    data->clear();
    // An empty file skips the read loop and goes straight to the end service.
    bool last = size == 0;
    for (int i = 0; i < 100000 && !last; ++i) {
      Request d(session_, 8, 7);
      d.u32s(5, {handle, 0});
      Reply r = call_(d);
      // The last piece comes in tag 7, the others in tag 5, so tag 7 also ends the loop.
      const Tag* t = r.find(7) ? r.find(7) : r.find(5);
      if (!t || r.u16(8) != 0) return false;
      RTS_UI32 n = r.u32(6);
      // Tag 6 gives the useful length, and content beyond it is dropped.
      if (n > t->content.size()) return false;
      data->insert(data->end(), t->content.begin(), t->content.begin() + n);
      last = r.find(7) != nullptr;
      if (pieces) ++*pieces;
    }
    Request end(session_, 8, 8);
    end.blob(7, le32s(handle, Bytes(name.c_str(), name.c_str() + name.size() + 1)));
    // Success needs a zero end result and exactly the size the begin reply announced.
    return call_(end).u16(7) == 0 && data->size() == size;
  }
  std::vector<std::pair<std::string, RTS_UI32>> listing(const std::string& dir, Reply* last = nullptr) {
    Request r(session_, 8, 12);
    if (!dir.empty()) r.text(11, dir);
    std::vector<std::pair<std::string, RTS_UI32>> entries;
    Reply reply = call_(r);
    // Result 27 with a nonzero tag 31 means more entries; that value is sent back in tag 12, for
    // at most 100 rounds.
    for (int round = 0; round < 100; ++round) {
      std::string name;
      for (const Tag& t : reply.tags) {
        // Tag 14 names the entries that follow it. Bit 1 of byte 16 of each entry is kept as 0 or
        // 2.
        if (t.id == 14) name = reinterpret_cast<const char*>(t.content.data());
        if (t.id == 15 && t.content.size() >= 20) entries.push_back({name, t.content[16] & 2});
      }
      if (reply.u16(8) != 27 || reply.u32(31) == 0) break;
      Request more(session_, 8, 12);
      more.u32s(12, {reply.u32(31)});
      reply = call_(more);
    }
    if (last) *last = reply;
    return entries;
  }

 private:
  Call call_;
  RTS_UI32 session_, granted_;
};

}  // namespace frames
