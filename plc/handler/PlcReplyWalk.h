#pragma once
// Walks the tags of a reply and hands each data tag, with the id of the container it lies in
// (0 at the top), to a callback. The caller names the containers to enter; the others are
// skipped whole. Nesting deeper than a reply of ours ever has is skipped too, whatever the
// filter says, so a hostile stream cannot drive the recursion.
#include <cstring>
#include <string>
#include <type_traits>

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"
#include "plc/runtime/rts_types.h"

namespace plcreply {

inline constexpr int max_depth = 8;

// Container filters.
struct EnterAll {
  bool operator()(RTS_UI32) const { return true; }
};
struct EnterNone {
  bool operator()(RTS_UI32) const { return false; }
};
struct EnterOnly {
  RTS_UI32 id;
  bool operator()(RTS_UI32 container) const { return container == id; }
};

// The callback takes (id, content, length) or (id, content, length, container).
template <class OnData>
void Deliver(OnData& onData, RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
  if constexpr (std::is_invocable_v<OnData&, RTS_UI32, const RTS_UI8*, RTS_UI32, RTS_UI32>)
    onData(id, p, n, parent);
  else
    onData(id, p, n);
}

// False when the stream is malformed; the tags before the fault have been handed out.
template <class OnData, class Enter>
bool Walk(BTagReader& r, OnData&& onData, Enter&& enter, RTS_UI32 parent = 0, int depth = 0) {
  RTS_I32 state = 0;
  RTS_RESULT moved = ERR_OK;
  while ((moved = BTagReaderMoveNext(&r, &state)) == ERR_OK && state == 0) {
    RTS_UI32 id = 0;
    RTS_I32 data = 0;
    BTagReaderGetTagId(&r, &id);
    BTagReaderIsDataTag(&r, &data);
    if (data) {
      RTS_UI8* p = nullptr;
      RTS_UI32 n = 0;
      BTagReaderGetContent(&r, &p, &n);
      Deliver(onData, id, static_cast<const RTS_UI8*>(p), n, parent);
    } else if (depth + 1 < max_depth && enter(id)) {
      if (!Walk(r, onData, enter, id, depth + 1)) return false;
      continue;  // the inner walk has left the container
    } else {
      BTagReaderSkipContent(&r);
    }
    if (BTagReaderMoveNext(&r, &state) != ERR_OK || state != 1) return false;
  }
  // A header that cannot be read leaves the state of the tag before it: the result tells.
  return moved == ERR_OK && (state == 1 || state == 2);
}

template <class OnData>
bool Walk(BTagReader& r, OnData&& onData) {
  return Walk(r, onData, EnterAll{});
}

// A text inside a tag: up to its zero, never past the tag.
inline std::string Text(const RTS_UI8* p, RTS_UI32 n) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}

}  // namespace plcreply
