// The reply walker: data tags with their container, the containers a filter enters, nesting
// past the bound skipped whatever the filter says, and a malformed stream reported after the
// tags before the fault. Streams are built with the controller double's own encoder.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ControllerDouble.h"
#include "plc/handler/PlcReplyWalk.h"

namespace {
using plcdouble::Bytes;
using plcdouble::ReplyBuilder;

struct Seen {
  RTS_UI32 id, parent;
  bool operator==(const Seen&) const = default;
};

// Nests `levels` containers of `id`, each holding data tag 10 + its level, then the next.
ReplyBuilder nest(RTS_UI32 id, int levels, int level = 1) {
  ReplyBuilder b(false);
  b.u32(10 + level, static_cast<std::uint32_t>(level));
  if (level < levels) b.container(id, nest(id, levels, level + 1));
  return b;
}

Bytes stream(const std::function<void(ReplyBuilder&)>& build) {
  ReplyBuilder b(false);
  build(b);
  return b.bytes();
}

TEST(ReplyWalk, DeliversDataTagsOfTheContainersTheFilterEnters) {
  const Bytes twoContainers = stream([](ReplyBuilder& b) {
    ReplyBuilder inner(false), nested(false), outer(false);
    inner.u32(3, 1);
    nested.u32(5, 1);
    outer.container(0x81, nested).u16(6, 2);
    b.u32(1, 7).container(0x81, inner).container(0x82, outer).u16(4, 3);
  });
  ReplyBuilder deep(false);
  deep.container(0x81, nest(0x81, 12)).u32(2, 1);
  std::vector<Seen> bounded = {{2, 0}};
  for (int level = 1; level < plcreply::max_depth; ++level) bounded.insert(bounded.end() - 1, {10u + level, 0x81});
  Bytes truncated = stream([](ReplyBuilder& b) { b.u32(1, 7); });
  truncated.insert(truncated.end(), {9, 100, 1, 2});  // tag 9 claims 100 bytes and holds 2

  struct Case {
    const char* what;
    Bytes bytes;
    std::function<bool(RTS_UI32)> enter;
    std::vector<Seen> seen;
    bool ok;
  } cases[] = {
      {"every container", twoContainers, plcreply::EnterAll{}, {{1, 0}, {3, 0x81}, {5, 0x81}, {6, 0x82}, {4, 0}}, true},
      {"no container", twoContainers, plcreply::EnterNone{}, {{1, 0}, {4, 0}}, true},
      {"one kind of container, not the one nested in it", twoContainers, plcreply::EnterOnly{0x82},
       {{1, 0}, {6, 0x82}, {4, 0}}, true},
      {"a filter that enters a nesting deeper than the bound", deep.bytes(), plcreply::EnterOnly{0x81}, bounded, true},
      {"a tag that runs past the stream", truncated, plcreply::EnterAll{}, {{1, 0}}, false},
      {"an empty stream", Bytes{}, plcreply::EnterAll{}, {}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    BTagReader r;
    BTagReaderInit(&r, c.bytes.data(), static_cast<RTS_UI32>(c.bytes.size()));
    std::vector<Seen> seen;
    bool ok = plcreply::Walk(
        r, [&](RTS_UI32 id, const RTS_UI8*, RTS_UI32, RTS_UI32 parent) { seen.push_back({id, parent}); }, c.enter);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(ReplyWalk, HandsTheContentToACallbackWithoutTheContainer) {
  Bytes bytes = stream([](ReplyBuilder& b) {
    ReplyBuilder inner(false);
    inner.u32(3, 0x01020304);
    b.container(0x81, inner);
  });
  BTagReader r;
  BTagReaderInit(&r, bytes.data(), static_cast<RTS_UI32>(bytes.size()));
  Bytes content;
  EXPECT_TRUE(plcreply::Walk(r, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n) {
    if (id == 3) content.assign(p, p + n);
  }));
  EXPECT_EQ(content, (Bytes{4, 3, 2, 1}));
}
}  // namespace
