// The double's symbol services (group 9): root nodes, browsing in pages, type descriptions
// with continuations, mapped addresses; with switches for controllers that never finish.
#include <algorithm>
#include <cstring>

#include "ControllerDouble.h"

namespace plcdouble {
namespace {
// Reads the 4-byte word at `at`; a missing tag or content too short for all 4 bytes gives 0.
std::uint32_t word(const Tag* t, std::size_t at, bool big) {
  if (t == nullptr || t->data.size() < at + 4) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(t->data[at + i]) << (big ? 8 * (3 - i) : 8 * i);
  return v;
}
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// u16 length with the zero, the text, its zero, zeros to a multiple of 4.
Bytes node_name(const ReplyBuilder& b, const std::string& name) {
  // The length counts the trailing zero. Example: "ab" gives length 3 and 2+2+1 = 5 bytes, padded
  // to 8.
  Bytes out = b.put16(static_cast<std::uint16_t>(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  while (out.size() % 4) out.push_back(0);
  return out;
}

Bytes variable(const ReplyBuilder& b, const SymbolVar& v) {
  // `brokenLength` sends 0xFFF0 beside the real name, so the length claims more than the tag
  // holds. The padding counts the 14 header bytes too: "ab" makes 2+12+2+1 = 17 bytes, padded to
  // 20. The interface and node words follow the padding.
  Bytes out = b.put16(v.brokenLength ? 0xFFF0 : static_cast<std::uint16_t>(v.name.size() + 1));
  for (std::uint32_t w : {v.typeClass, v.access, v.size}) append(out, b.put32(w));
  out.insert(out.end(), v.name.begin(), v.name.end());
  out.push_back(0);
  while (out.size() % 4) out.push_back(0);
  if (v.typeTags) {
    append(out, b.put32(v.iface));
    append(out, b.put32(v.node));
  }
  return out;
}

std::string node_of(const Tag* t, bool big) {
  if (t == nullptr || t->data.size() < 2) return {};
  // The text is bounded by both the length prefix and the content, and it stops at the first zero.
  std::size_t n = big ? (t->data[0] << 8 | t->data[1]) : (t->data[0] | t->data[1] << 8);
  const char* c = reinterpret_cast<const char*>(t->data.data() + 2);
  return std::string(c, strnlen(c, std::min(n, t->data.size() - 2)));
}
}  // namespace

Bytes ControllerDouble::RootNodes() const {
  ReplyBuilder b(model.bigEndian);
  // The result tag is sent only when `rootResult` is not 0.
  if (symbols.rootResult) b.u16(20, symbols.rootResult);
  for (const auto& [name, iface] : symbols.roots) {
    b.raw(48, node_name(b, name));
    Bytes info = b.put32(iface);
    // After the interface word come 16 bytes counting up from the interface's low byte, wrapping
    // at 256. The variable-list definition checks exactly this pattern before it accepts
    // definitions by address under that interface.
    for (int i = 0; i < 16; ++i) info.push_back(static_cast<std::uint8_t>(iface + i));
    b.raw(56, info);
  }
  if (symbols.nodeListValue) b.u32(58, symbols.nodeListValue);
  return b.bytes();
}

Bytes ControllerDouble::SymbolService(const Request& r) {
  const bool big = model.bigEndian;
  SymbolModel& s = symbols;
  ReplyBuilder b(big);
  if (r.service == 8) {
    std::string name = node_of(r.find(48), big);
    std::uint32_t start = word(r.find(50), 0, big);
    // `endlessMore` answers "more" (27) with no children, whatever was asked; an unknown node
    // answers 1.
    if (s.endlessMore) return b.u16(20, 27).bytes();
    auto it = s.nodes.find(name);
    if (it == s.nodes.end()) return b.u16(20, 1).bytes();
    const auto& [children, vars] = it->second;
    std::size_t total = children.size() + vars.size();
    // Children and then variables share one index. Example: 2 children, 3 variables and
    // `browsePage` 2: start 0 gives both children, start 2 gives variables 0 and 1, and start 4
    // gives variable 2 with result 0. A start at or past the end gives nothing and result 0.
    std::size_t end = s.browsePage ? std::min(total, start + s.browsePage) : total;
    for (std::size_t i = start; i < end; ++i) {
      if (i < children.size()) {
        b.raw(48, node_name(b, children[i]));
        continue;
      }
      const SymbolVar& v = vars[i - children.size()];
      b.raw(49, variable(b, v));
      // The address base (tag 31) and flags (tag 68) follow their variable only when they are not
      // 0.
      if (v.addressBase) b.u32(31, v.addressBase);
      if (v.flags) b.u32(68, v.flags);
    }
    b.u16(20, end < total ? 27 : 0);
    return b.bytes();
  }
  if (r.service == 9) {
    ++s.typeRequests;
    std::uint32_t continuation = word(r.find(50), 0, big);
    const Tag* key = r.find(51);
    auto it = s.types.find({word(key, 0, big), word(key, 4, big)});
    // `typeResult` always comes first. An unknown interface and node pair ends the reply there,
    // without container 180.
    b.u16(55, static_cast<std::uint16_t>(s.typeResult));
    if (it == s.types.end()) return b.bytes();
    const SymbolType& t = it->second;
    ReplyBuilder c(big);
    // The class (tag 53) and description (tag 54) go only in the reply to a first request. Arrays
    // (class 26) add the element node, the dimension count and all six bounds. Structures (class
    // 28) add the element count, which `announced` overrides when it is 0 or more.
    if (continuation == 0) {
      c.u32(53, t.typeClass);
      Bytes data = b.put32(t.size);
      append(data, b.put32(t.size2));
      if (t.typeClass == 26) {
        append(data, b.put32(t.elementNode));
        append(data, b.put16(t.dims));
        for (std::int32_t v : t.bounds) append(data, b.put32(static_cast<std::uint32_t>(v)));
      } else if (t.typeClass == 28) {
        append(data, b.put32(t.announced >= 0 ? static_cast<std::uint32_t>(t.announced)
                                              : static_cast<std::uint32_t>(t.elements.size())));
      }
      c.raw(54, data);
    }
    // A continuation is the next element index plus 1, so 0 can mean "from the start". Example: 5
    // elements and `typePage` 2: the first reply has elements 0 and 1 with tag 61 = 3;
    // continuation 3 gives elements 2 and 3 with 61 = 5; continuation 5 gives element 4 and no tag
    // 61.
    std::size_t start = continuation ? continuation - 1 : 0;
    std::size_t end = s.typePage ? std::min(t.elements.size(), start + s.typePage) : t.elements.size();
    // `endlessTypeContinuation` sends no elements and always returns a continuation of start + 1,
    // so the client never reaches the end.
    if (s.endlessTypeContinuation) end = start;
    for (std::size_t i = start; i < end; ++i) {
      c.raw(49, variable(b, t.elements[i]));
      if (t.elements[i].offset) c.u32(66, t.elements[i].offset);
    }
    if (end < t.elements.size() || s.endlessTypeContinuation) c.u32(61, static_cast<std::uint32_t>(end + 1));
    b.container(180, c);
    return b.bytes();
  }
  if (r.service == 10) {
    const Tag* t = r.find(33);
    std::string name = t ? std::string(reinterpret_cast<const char*>(t->data.data()),
                                       strnlen(reinterpret_cast<const char*>(t->data.data()), t->data.size()))
                         : std::string();
    auto it = s.addresses.find(name);
    // An unknown name gets an empty reply. A known one gets its mapped text after a 2-byte length,
    // with no zero and no padding.
    if (it == s.addresses.end()) return b.bytes();
    Bytes text = b.put16(static_cast<std::uint16_t>(it->second.size()));
    text.insert(text.end(), it->second.begin(), it->second.end());
    return b.raw(59, text).bytes();
  }
  return b.u16(65407, 770).bytes();
}

}  // namespace plcdouble
