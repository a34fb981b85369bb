// Any byte stream through the binary-tag reader: no read outside the buffer; a stream it
// accepts, written again by the writer, reads back as a fixed point (parse, print, parse).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

namespace {
struct Node {
  RTS_UI32 id = 0;
  std::vector<RTS_UI8> data;
  std::vector<Node> children;
  bool operator==(const Node&) const = default;
};

bool read_level(BTagReader* r, std::vector<Node>& out, int depth) {
  RTS_I32 state = 0;
  for (;;) {
    if (BTagReaderMoveNext(r, &state) != ERR_OK) return false;
    if (state != 0) return state == (depth == 0 ? 2 : 1);
    Node n;
    BTagReaderGetTagId(r, &n.id);
    RTS_I32 data = 0;
    BTagReaderIsDataTag(r, &data);
    if (data) {
      RTS_UI8* p = nullptr;
      RTS_UI32 len = 0;
      if (BTagReaderGetContent(r, &p, &len) != ERR_OK) return false;
      n.data.assign(p, p + len);
      if (BTagReaderMoveNext(r, &state) != ERR_OK || state != 1) return false;
    } else if (!read_level(r, n.children, depth + 1)) {
      return false;
    }
    out.push_back(std::move(n));
  }
}

bool write_level(BTagWriter* w, const std::vector<Node>& level) {
  for (const Node& n : level) {
    if (BTagWriterStartTag(w, n.id, 4, 0) != ERR_OK) return false;
    if ((n.id & 0x80) == 0) {
      if (BTagWriterAppendBlob(w, n.data.data(), static_cast<RTS_UI32>(n.data.size())) != ERR_OK) return false;
      if (BTagWriterAppendFillBytes(w, 0, 4) != ERR_OK) return false;
    } else if (!write_level(w, n.children)) {
      return false;
    }
    if (BTagWriterEndTag(w, n.id) != ERR_OK) return false;
  }
  return true;
}

bool print(const std::vector<Node>& tree, std::vector<RTS_UI8>& out, size_t room) {
  out.assign(room, 0);
  BTagWriter w{};
  if (BTagWriterInit2(&w, out.data(), static_cast<RTS_UI32>(out.size()), 0) != ERR_OK) return false;
  BTagWriterStartService(&w, 0, 0xCD55, 1, 1);
  bool ok = write_level(&w, tree);
  RTS_UI32 total = 0;
  BTagWriterFinishService(&w, nullptr, &total);
  if (!ok) return false;
  out.erase(out.begin(), out.begin() + 20);
  out.resize(total - 20);
  return true;
}

std::vector<Node> parse(std::vector<RTS_UI8>& bytes, bool* ok) {
  BTagReader r{};
  BTagReaderInit(&r, bytes.data(), static_cast<RTS_UI32>(bytes.size()));
  std::vector<Node> tree;
  *ok = read_level(&r, tree, 0);
  return tree;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const RTS_UI8* data, size_t size) {
  // An exact-size copy, so the sanitizer sees any read past the end.
  std::vector<RTS_UI8> input(data, data + size);
  bool ok = false;
  std::vector<Node> first = parse(input, &ok);

  // The first/next helpers and strings over the same input.
  std::vector<RTS_UI8> again(data, data + size);
  BTagReader r{};
  BTagReaderInit(&r, again.data(), static_cast<RTS_UI32>(again.size()));
  RTS_UI32 parent = 0, id = 0, len = 0;
  RTS_RESULT res = 0;
  RTS_UI8* p = BTagReaderGetFirstTag(&r, &parent, &id, &len, &res);
  // Every step consumes input (an empty container on its second step), so the walk must end.
  size_t steps = 0;
  while (res != ERR_NO_OBJECT) {
    if (++steps > 2 * size + 4) abort();
    if (p && len) {
      volatile RTS_UI8 sink = p[0] ^ p[len - 1];
      (void)sink;
    }
    p = BTagReaderGetNextTag(&r, &parent, &id, &len, &res);
  }

  if (!ok) return 0;
  std::vector<RTS_UI8> printed, reprinted;
  const size_t room = 1024 + 16 * size;  // every tag grows by at most 16 bytes when printed
  if (!print(first, printed, room)) return 0;  // deeper or larger than a writer takes
  bool ok2 = false, ok3 = false;
  std::vector<Node> second = parse(printed, &ok2);
  if (!ok2 || !print(second, reprinted, room)) abort();
  std::vector<Node> third = parse(reprinted, &ok3);
  if (!ok3 || !(second == third) || printed != reprinted) abort();
  return 0;
}
