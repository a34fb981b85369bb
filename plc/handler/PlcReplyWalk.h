#pragma once
// Walks every tag of a reply, containers included, and hands each data tag with the id of the
// container it lies in (0 at the top) to a callback. Nesting deeper than a reply of ours ever
// has is skipped, so a hostile stream cannot drive the recursion.
#include <cstring>
#include <string>

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"
#include "plc/runtime/rts_types.h"

namespace plcreply {

inline constexpr int max_depth = 8;

// False when the stream is malformed; the tags before the fault have been handed out.
template <class OnData>
bool Walk(BTagReader& r, OnData&& onData, RTS_UI32 parent = 0, int depth = 0) {
  RTS_I32 state = 0;
  while (BTagReaderMoveNext(&r, &state) == ERR_OK && state == 0) {
    RTS_UI32 id = 0;
    RTS_I32 data = 0;
    BTagReaderGetTagId(&r, &id);
    BTagReaderIsDataTag(&r, &data);
    if (data) {
      RTS_UI8* p = nullptr;
      RTS_UI32 n = 0;
      BTagReaderGetContent(&r, &p, &n);
      onData(id, static_cast<const RTS_UI8*>(p), n, parent);
    } else if (depth + 1 < max_depth) {
      if (!Walk(r, onData, id, depth + 1)) return false;
      continue;  // the inner walk has left the container
    } else {
      BTagReaderSkipContent(&r);
    }
    if (BTagReaderMoveNext(&r, &state) != ERR_OK || state != 1) return false;
  }
  return state == 1 || state == 2;
}

// A text inside a tag: up to its zero, never past the tag.
inline std::string Text(const RTS_UI8* p, RTS_UI32 n) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}

}  // namespace plcreply
