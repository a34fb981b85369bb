// The binary-tag reader: walking, refusals that keep the position, strings, the first/next
// helpers, and a round trip of random tag trees through the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

// Owns the bytes and sets the reader over that storage. A copied Walk keeps a reader that still
// points at the original's vector.
struct Walk {
  BTagReader r{};
  Bytes bytes;
  explicit Walk(Bytes b) : bytes(std::move(b)) { BTagReaderInit(&r, bytes.data(), static_cast<RTS_UI32>(bytes.size())); }
  // The state comes back as 0 on entering a tag, 1 on leaving a tag or container, and 2 at the end
  // of the buffer.
  RTS_RESULT next(RTS_I32* state) { return BTagReaderMoveNext(&r, state); }
};

TEST(BTagReader, RefusedHeadersLeaveThePositionAlone) {
  struct Case {
    const char* what;
    Bytes bytes;
    // Numbers are 7 bits per byte with 0x80 marking that more bytes follow: 0x81 0x01 is 1 + 1 *
    // 128 = 129. Ids with bit 0x80 set are containers.
    int enter;  // successful steps before the refused one
    RTS_RESULT expect;
  } cases[] = {
      {"top-level length past the buffer", {0x01, 0x08, 'a', 'b'}, 0, ERR_BTAG_BUFFER},
      {"id cut by the buffer end", {0x81}, 0, ERR_BTAG_BUFFER},
      {"child longer than its container", {0x81, 0x01, 0x03, 0x01, 0x05, 'a', 'b', 'c', 'd', 'e'}, 1,
       ERR_BTAG_END_OF_CONTAINER},
      {"child header cut by the container", {0x81, 0x01, 0x01, 0x01, 0x80, 0x00}, 1, ERR_BTAG_END_OF_CONTAINER},
      {"length above 32 bits", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, ERR_BTAG_VALUE_TOO_BIG},
      {"id above 32 bits", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00}, 0, ERR_BTAG_VALUE_TOO_BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk(c.bytes);
    // -2 is a sentinel that no real state takes.
    RTS_I32 state = -2;
    for (int i = 0; i < c.enter; ++i) ASSERT_EQ(walk.next(&state), ERR_OK);
    // Position and depth are captured before the failing step, so a refusal must leave the reader
    // exactly where it was.
    RTS_UI32 pos = walk.r.ulPos;
    RTS_I32 depth = walk.r.iIndex;
    EXPECT_EQ(walk.next(&state), c.expect);
    EXPECT_EQ(walk.r.ulPos, pos);
    EXPECT_EQ(walk.r.iIndex, depth);
  }
}

TEST(BTagReader, PaddedNumbersAreAccepted) {
  // 85 80 00 decodes to 5 and 82 80 80 00 decodes to 2: continuation bytes that carry zero bits
  // are accepted as padding.
  Walk walk({0x85, 0x80, 0x00, 0x82, 0x80, 0x80, 0x00, 'h', 'i'});
  RTS_I32 state = -2;
  ASSERT_EQ(walk.next(&state), ERR_OK);
  RTS_UI32 id = 0, len = 0;
  BTagReaderGetTagId(&walk.r, &id);
  BTagReaderGetTagLen(&walk.r, &len);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(len, 2u);
  ASSERT_EQ(walk.next(&state), ERR_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(walk.next(&state), ERR_OK);
  EXPECT_EQ(state, 2);
}

TEST(BTagReader, NestingStopsAtOneHundredLevels) {
  Bytes nested;
  // Each level is 7 bytes: 81 01 plus a 5-byte length. Level i therefore holds the 100 - i headers
  // below it, so the innermost level has length 0 and the one above it 7.
  for (int i = 0; i < 101; ++i) {  // id 129, then the length in a 5-byte field
    RTS_UI32 length = 7 * (100 - i);
    nested.insert(nested.end(), {0x81, 0x01});
    // The first four bytes carry the continuation bit and the fifth ends the number, so every
    // length takes exactly five bytes.
    for (int k = 0; k < 5; ++k, length >>= 7) nested.push_back(static_cast<RTS_UI8>((length & 0x7F) | (k < 4 ? 0x80 : 0)));
  }
  Walk walk(nested);
  RTS_I32 state = -2;
  // One hundred levels enter; the 101st is refused for nesting.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(walk.next(&state), ERR_OK) << i;
  EXPECT_EQ(walk.next(&state), ERR_BTAG_NESTING);
}

TEST(BTagReader, StringsAreCutAtTheirZeroOrTerminatedInPlace) {
  struct Case {
    Bytes content;
    RTS_I32 terminate;
    std::string text;
    RTS_UI32 length;
  } cases[] = {
      {{'a', 'b'}, 1, "a", 2},
      {{'a', 'b', 0, 'x'}, 1, "ab", 3},
      {{}, 1, "", 1},
      {{}, 0, "", 0},
      {{'a', 'b'}, 0, "ab", 2},
  };
  for (const Case& c : cases) {
    Bytes bytes{0x01, static_cast<RTS_UI8>(c.content.size())};
    bytes.insert(bytes.end(), c.content.begin(), c.content.end());
    bytes.push_back(0);  // the byte after the tag stays outside any text
    Walk walk(bytes);
    // The size is shrunk by one so the trailing zero lies outside the reader's range but still
    // sits in memory after the content.
    walk.r.ulSize = static_cast<RTS_UI32>(bytes.size() - 1);
    RTS_I32 state = 0;
    ASSERT_EQ(walk.next(&state), ERR_OK);
    char* text = nullptr;
    RTS_UI32 length = 99;
    ASSERT_EQ(BTagReaderGetString(&walk.r, &text, &length, c.terminate), ERR_OK);
    EXPECT_EQ(length, c.length);
    // Terminated or empty text is measured with strlen; otherwise the returned length is used,
    // because the text carries no terminator.
    EXPECT_EQ(std::string(text, c.terminate || c.content.empty() ? std::strlen(text) : length), c.text);
  }
}

TEST(BTagReader, ContainersRefuseContentAndMissingTagsAreReported) {
  Walk walk({0x81, 0x01, 0x00});
  RTS_UI32 id = 0;
  RTS_UI8* p = nullptr;
  RTS_UI32 len = 0;
  // Before the first step there is no current tag, so both the id getter and the skip report no
  // tag.
  EXPECT_EQ(BTagReaderGetTagId(&walk.r, &id), ERR_BTAG_NO_TAG);
  EXPECT_EQ(BTagReaderSkipContent(&walk.r), ERR_BTAG_NO_TAG);
  RTS_I32 state = -2;
  ASSERT_EQ(walk.next(&state), ERR_OK);
  // A container refuses plain content but gives its complex content, and it reports itself as not
  // data.
  EXPECT_EQ(BTagReaderGetContent(&walk.r, &p, &len), ERR_BTAG_NOT_DATA);
  EXPECT_EQ(BTagReaderGetComplexContent(&walk.r, &p, &len), ERR_OK);
  RTS_I32 data = 1;
  BTagReaderIsDataTag(&walk.r, &data);
  EXPECT_EQ(data, 0);
}

TEST(BTagReader, FirstAndNextTagWalkDataTagsAcrossContainers) {
  // container 129 {2 "bc", container 130 {3}}; data 5 "a"; empty container 131
  Bytes bytes{0x81, 0x01, 0x09, 0x02, 0x02, 'b', 'c', 0x82, 0x01, 0x02, 0x03, 0x00,
              0x05, 0x01, 'a', 0x83, 0x01, 0x00};
  Walk walk(bytes);
  RTS_UI32 parent = 0, id = 0, len = 0;
  RTS_RESULT res = -1;
  // The first-tag call descends into container 129 and returns data tag 2 together with its parent
  // id.
  RTS_UI8* p = BTagReaderGetFirstTag(&walk.r, &parent, &id, &len, &res);
  EXPECT_EQ(res, ERR_OK);
  EXPECT_EQ(parent, 129u);
  EXPECT_EQ(id, 2u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), len), "bc");
  p = BTagReaderGetNextTag(&walk.r, &parent, &id, &len, &res);  // a container on this level: passed over
  EXPECT_EQ(res, ERR_OK);
  EXPECT_EQ(parent, 129u);
  // Container 130 is reported with a null pointer and is not entered: its data tag 3 never appears
  // in the walk.
  EXPECT_EQ(id, 130u);
  EXPECT_EQ(p, nullptr);
  p = BTagReaderGetNextTag(&walk.r, &parent, &id, &len, &res);  // 129 ends: the outer level goes on
  EXPECT_EQ(res, ERR_OK);
  // At the top level the parent reads 0xFFFFFFFF.
  EXPECT_EQ(parent, 0xFFFFFFFFu);
  EXPECT_EQ(id, 5u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 'a');
  p = BTagReaderGetNextTag(&walk.r, &parent, &id, &len, &res);
  EXPECT_EQ(res, ERR_OK);
  EXPECT_EQ(id, 131u);
  EXPECT_EQ(p, nullptr);
  p = BTagReaderGetNextTag(&walk.r, &parent, &id, &len, &res);
  EXPECT_EQ(res, ERR_NO_OBJECT);
  // A null parent output is refused.
  EXPECT_EQ(BTagReaderGetFirstTag(&walk.r, nullptr, &id, &len, &res), nullptr);
  EXPECT_EQ(res, ERR_PARAMETER);

  Walk empty({0x83, 0x01, 0x00});
  // A stream holding only an empty container has no first data tag, so the call fails with a null
  // pointer, whereas the next-tag call above reported the empty container 131 as ERR_OK.
  EXPECT_EQ(BTagReaderGetFirstTag(&empty.r, &parent, &id, &len, &res), nullptr);
  EXPECT_EQ(res, ERR_FAILED);
}

TEST(BTagReader, FirstAndNextTagEndABrokenContainerWithItsDecodeError) {
  // Each walk must end: a broken child gives the decode error once, the walk leaves its container
  // and the outer level goes on.
  struct Step {
    RTS_RESULT result;
    RTS_UI32 id;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Step> steps;  // first, then next …, the last one 16
  } cases[] = {
      {"second child longer than its container",
       {0x81, 0x01, 0x06, 0x01, 0x00, 0x02, 0x05, 0x00, 0x00},
       {{ERR_OK, 1}, {ERR_BTAG_END_OF_CONTAINER, 0}, {ERR_NO_OBJECT, 0}}},
      {"first child longer than its container, a data tag after it",
       {0x81, 0x01, 0x02, 0x02, 0x05, 0x05, 0x01, 'a'},
       {{ERR_BTAG_END_OF_CONTAINER, 0}, {ERR_OK, 5}, {ERR_NO_OBJECT, 0}}},
      {"top-level tag past the buffer after a good one",
       {0x05, 0x01, 'a', 0x06, 0x09, 'b'},
       {{ERR_OK, 5}, {ERR_BTAG_BUFFER, 0}, {ERR_NO_OBJECT, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk(c.bytes);
    RTS_UI32 parent = 0, id = 0, len = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      RTS_RESULT res = -1;
      // The id is reset before every step, so a stale id cannot pass; ids are checked only on
      // ERR_OK.
      id = 0;
      if (i == 0) BTagReaderGetFirstTag(&walk.r, &parent, &id, &len, &res);
      else BTagReaderGetNextTag(&walk.r, &parent, &id, &len, &res);
      EXPECT_EQ(res, c.steps[i].result);
      if (res == ERR_OK) {
        EXPECT_EQ(id, c.steps[i].id);
      }
    }
  }
}

TEST(BTagReader, RestoringASavepointAheadOfThePositionIsRefused) {
  // Two empty data tags, so two steps move the position past the start.
  Walk walk({0x01, 0x00, 0x02, 0x00});
  BTagReaderSavepoint start{}, later{};
  RTS_I32 state = 0;
  BTagReaderCreateSavepoint(&walk.r, &start);
  walk.next(&state);
  walk.next(&state);
  BTagReaderCreateSavepoint(&walk.r, &later);
  // Going back to an earlier savepoint is allowed, and the position returns to 0.
  EXPECT_EQ(BTagReaderRestoreSavepoint(&walk.r, &start), ERR_OK);
  EXPECT_EQ(walk.r.ulPos, 0u);
  // A savepoint taken later than the current position is refused.
  EXPECT_EQ(BTagReaderRestoreSavepoint(&walk.r, &later), ERR_PARAMETER);
}

// A random tag tree written with the writer comes back identical through the reader.
struct Node {
  // Containers keep `children` and data tags keep `data`; `offset2` asks the writer to start the
  // content at offset 2 modulo 4.
  RTS_UI32 id;
  bool offset2 = false;
  Bytes data;
  std::vector<Node> children;
};

Node random_node(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, 99);
  Node n;
  // Containers appear only above depth 6, with a 35% chance each.
  bool container = depth < 6 && pick(rng) < 35;
  // The base is 0, 256, 512 or 768, or in 3% of cases 0x10000000. The low byte then picks 128..255
  // for a container or 1..127 for data, so bit 0x80 alone marks containers: 512 + 130 = 642 is a
  // container.
  RTS_UI32 base = std::uniform_int_distribution<RTS_UI32>(0, 3)(rng) * 256;
  if (pick(rng) < 3) base = 0x10000000;  // a long id
  n.id = base + (container ? 128 + pick(rng) % 128 : 1 + pick(rng) % 127);
  if (container) {
    int count = pick(rng) % 5;
    for (int i = 0; i < count; ++i) n.children.push_back(random_node(rng, depth + 1));
  } else {
    // Only data tags get offset 2, because the writer refuses containers at offset 2.
    n.offset2 = pick(rng) % 2;
    // About one in ten data tags is large, from 100 up to 100 + 99 * 200 = 19900 bytes; the rest
    // take 0..139 bytes.
    int size = pick(rng) < 10 ? 100 + pick(rng) * 200 : pick(rng) % 140;
    for (int i = 0; i < size; ++i) n.data.push_back(static_cast<RTS_UI8>(rng()));
  }
  return n;
}

void write_node(BTagWriter* w, const Node& n) {
  // 4 asks for content aligned to 4, and 0x20004 for content at offset 2 modulo 4.
  ASSERT_EQ(BTagWriterStartTag(w, n.id, n.offset2 ? 0x20004 : 4, 0), ERR_OK);
  if (n.children.empty() && (n.id & 0x80) == 0) {
    ASSERT_EQ(BTagWriterAppendBlob(w, n.data.data(), static_cast<RTS_UI32>(n.data.size())), ERR_OK);
    // The fill pads the content to a multiple of 4, because the writer refuses to end a data tag
    // left unaligned.
    ASSERT_EQ(BTagWriterAppendFillBytes(w, 0, 4), ERR_OK);
  }
  for (const Node& c : n.children) write_node(w, c);
  ASSERT_EQ(BTagWriterEndTag(w, n.id), ERR_OK);
}

// Expects the reader to have just entered a tag with state 0, and leaves it past that tag's end.
Node read_node(BTagReader* r) {
  Node n;
  BTagReaderGetTagId(r, &n.id);
  RTS_I32 data = 0, state = 0;
  BTagReaderIsDataTag(r, &data);
  if (data) {
    RTS_UI8* p = nullptr;
    RTS_UI32 len = 0;
    EXPECT_EQ(BTagReaderGetContent(r, &p, &len), ERR_OK);
    n.data.assign(p, p + len);
  } else {
    while (BTagReaderMoveNext(r, &state) == ERR_OK && state == 0) n.children.push_back(read_node(r));
    return n;  // the container's state 1 was taken by the loop
  }
  // A data tag needs one more step to leave it, and that step must report state 1.
  EXPECT_EQ(BTagReaderMoveNext(r, &state), ERR_OK);
  EXPECT_EQ(state, 1);
  return n;
}

void expect_same(const Node& written, const Node& read) {
  ASSERT_EQ(read.id, written.id);
  ASSERT_EQ(read.children.size(), written.children.size());
  if ((written.id & 0x80) == 0) {
    // the reader sees the fill bytes as content; they are zero and follow the data
    ASSERT_GE(read.data.size(), written.data.size());
    EXPECT_EQ(Bytes(read.data.begin(), read.data.begin() + written.data.size()), written.data);
    EXPECT_LT(read.data.size() - written.data.size(), 4u);
  }
  for (size_t i = 0; i < written.children.size(); ++i) expect_same(written.children[i], read.children[i]);
}

TEST(BTagRoundTrip, RandomTreesComeBackAsWritten) {
  // 1 MiB holds the largest trees: 4 top nodes with big data tags stay well below it.
  std::vector<RTS_UI8> storage(1 << 20);
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<Node> top;
    int count = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) top.push_back(random_node(rng, 0));
    BTagWriter w{};
    ASSERT_EQ(BTagWriterInit2(&w, storage.data(), static_cast<RTS_UI32>(storage.size()), 0), ERR_OK);
    ASSERT_EQ(BTagWriterStartService(&w, 0, 0xCD55, 1, 1), ERR_OK);
    for (const Node& n : top) write_node(&w, n);
    RTS_UI8* header = nullptr;
    RTS_UI32 total = 0;
    ASSERT_EQ(BTagWriterFinishService(&w, &header, &total), ERR_OK);
    BTagServiceHeader h{};
    BTagHeaderFromBytes(header, &h);
    // The service header is 20 bytes and the returned total counts it as well as the content.
    ASSERT_EQ(h.ulContentSize + 20, total);
    BTagReader r{};
    // usHeaderSize plus 4 equals those 20 bytes, so the content starts right after the header.
    ASSERT_EQ(BTagReaderInit(&r, header + h.usHeaderSize + 4, h.ulContentSize), ERR_OK);
    RTS_I32 state = 0;
    std::vector<Node> back;
    while (BTagReaderMoveNext(&r, &state) == ERR_OK && state == 0) back.push_back(read_node(&r));
    EXPECT_EQ(state, 2);
    ASSERT_EQ(back.size(), top.size());
    for (size_t i = 0; i < top.size(); ++i) expect_same(top[i], back[i]);
  }
}

TEST(BTagComponent, RegistersItsFunctionsUnderItsIdentity) {
  // The register callback is a capture-less lambda so it converts to a function pointer; that is
  // why its results go into statics.
  static std::vector<std::string> names;
  static int tables = 0;
  CMInitStruct init{};
  init.pfCMRegisterAPI = [](const CMP_EXT_FUNCTION_REF* t, RTS_UINTPTR, int, RTS_UI32 id) -> RTS_RESULT {
    EXPECT_EQ(id, 4u);
    ++tables;
    // Each table ends at the entry whose call pointer is null.
    for (; t->pfExtCall; ++t) names.push_back(t->pszExtCallName);
    return ERR_OK;
  };
  ASSERT_EQ(CmpBinTagUtil__Entry(&init), ERR_OK);
  EXPECT_EQ(init.CmpId, 4u);
  EXPECT_EQ(init.pfGetVersion(), 0x03050C00u);
  RTS_RESULT r = 0;
  // The component creates no instances and does not implement deleting one.
  EXPECT_EQ(init.pfCreateInstance(1, &r), nullptr);
  EXPECT_EQ(init.pfDeleteInstance(nullptr), ERR_NOTIMPLEMENTED);
  ASSERT_EQ(init.pfExportFunctions(), ERR_OK);
  EXPECT_EQ(tables, 2);
  for (const char* name : {"BTagWriterInit2", "BTagWriterStartService", "BTagWriterAppendRaw", "BTagSwapHeader",
                           "BTagReaderGetNextTag", "BTagReaderFileInit", "BTagWriteSingleTag2"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Two tables together register 39 functions.
  EXPECT_EQ(names.size(), 39u);
}
}  // namespace
