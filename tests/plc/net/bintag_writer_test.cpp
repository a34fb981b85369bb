// The binary-tag writer: byte-exact headers, growing length fields, refusals, overflow, streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"
#include "plc/runtime/SysFile/SysFile.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

struct Buffer {
  // Aligned to 4 because the writer refuses an unaligned buffer. The 0xEE fill shows any byte the
  // writer never touched.
  alignas(4) RTS_UI8 data[4096];
  Buffer() { std::memset(data, 0xEE, sizeof data); }
};

class Writer : public ::testing::Test {
 protected:
  void SetUp() override { start(sizeof buf.data); }
  // Reinitialises over the first `size` bytes and opens a service, so each case starts empty.
  void start(RTS_UI32 size) {
    ASSERT_EQ(BTagWriterInit2(&w, buf.data, size, 0), ERR_OK);
    ASSERT_EQ(BTagWriterStartService(&w, 0, 0xCD55, 1, 1), ERR_OK);
  }
  // pBase is the content start, 20 bytes into the buffer after the space kept for the service
  // header.
  Bytes content(RTS_UI32 from = 0) const { return Bytes(w.pBase + from, w.pBase + w.ulPos); }
  Buffer buf;
  BTagWriter w{};
};

TEST_F(Writer, TagHeadersArePaddedToTheRequestedPlacement) {
  struct Case {
    RTS_UI32 id, alignment;
    Bytes header;
  } cases[] = {
      {1, 4, {0x01, 0x80, 0x80, 0x00}},
      {1, 0x20004, {0x01, 0x00}},
      {129, 4, {0x81, 0x01, 0x80, 0x00}},
      {300, 4, {0xAC, 0x02, 0x80, 0x00}},
      {300, 0x20004, {0xAC, 0x02, 0x80, 0x80, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    start(sizeof buf.data);
    ASSERT_EQ(BTagWriterStartTag(&w, c.id, c.alignment, 0), ERR_OK);
    EXPECT_EQ(content(), c.header);
  }
}

TEST(BTagWriterOrder, ServiceCallsOutOfOrderAreRefusedInsideTheBuffer) {
  // The writer sits 20 bytes into a guarded area; nothing outside its 64 bytes may change.
  struct Case {
    const char* what;
    bool start;        // StartService first
    bool content;      // a tag before the (second) start
    RTS_RESULT second; // the out-of-order call
    bool finish;       // the out-of-order call is FinishService
  } cases[] = {
      {"finish without start", false, false, ERR_PARAMETER, true},
      {"second start", true, false, ERR_PARAMETER, false},
      {"start after content", false, true, ERR_PARAMETER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer area;
    BTagWriter order{};
    // The writer buffer starts 20 bytes in; the 0xEE bytes before it and after its 64 bytes act as
    // guards.
    RTS_UI8* buffer = area.data + 20;
    const RTS_UI32 size = 64;
    ASSERT_EQ(BTagWriterInit2(&order, buffer, size, 0), ERR_OK);
    if (c.start) {
      ASSERT_EQ(BTagWriterStartService(&order, 1, 0xCD55, 1, 1), ERR_OK);
    }
    if (c.content) {
      ASSERT_EQ(BTagWriteSingleTag(&order, 1, 4, 1, "abc", 3), ERR_OK);
    }
    RTS_UI8* header = nullptr;
    RTS_UI32 total = 0;
    RTS_RESULT r = c.finish ? BTagWriterFinishService(&order, &header, &total)
                            : BTagWriterStartService(&order, 2, 0xCD55, 1, 1);
    EXPECT_EQ(r, c.second);
    // Fill what the writer says is free; it must stay inside the 64 bytes.
    BTagWriterStartTag(&order, 2, 4, 0);
    std::vector<RTS_UI8> fill(BTagWriterGetAvailableBuffer(&order), 0x11);
    BTagWriterAppendBlob(&order, fill.data(), static_cast<RTS_UI32>(fill.size()));
    for (RTS_UI32 i = 0; i < sizeof area.data; ++i) {
      if (i < 20 || i >= 20 + size) {
        ASSERT_EQ(area.data[i], 0xEE) << "byte " << i;
      }
    }
  }
}

TEST_F(Writer, LengthFieldIsRewrittenAsContentArrives) {
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 4, 0), ERR_OK);
  const RTS_UI8 twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(BTagWriterAppendBlob(&w, twelve, 12), ERR_OK);
  // 12 bytes give 0x8C (12 with the continuation bit), and the field keeps its 3-byte padded
  // width.
  EXPECT_EQ(Bytes(w.pBase, w.pBase + 4), (Bytes{0x01, 0x8C, 0x80, 0x00}));
  EXPECT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
}

TEST_F(Writer, ServiceHeaderCarriesGroupServiceSessionAndContentSize) {
  start(sizeof buf.data);
  BTagWriter other{};
  Buffer b2;
  for (RTS_I32 swap : {0, 1}) {
    SCOPED_TRACE(swap);
    ASSERT_EQ(BTagWriterInit2(&other, b2.data, sizeof b2.data, swap), ERR_OK);
    // Under swap 1 every header field flips its byte order: 0x11223344 is written 44 33 22 11
    // without swapping and 11 22 33 44 with it.
    ASSERT_EQ(BTagWriterStartService(&other, 0x11223344, 0xCD55, 0x00050002, 7), ERR_OK);
    ASSERT_EQ(BTagWriteSingleTag(&other, 1, 4, 1, "ab", 2), ERR_OK);
    RTS_UI8* header = nullptr;
    RTS_UI32 total = 0;
    ASSERT_EQ(BTagWriterFinishService(&other, &header, &total), ERR_OK);
    EXPECT_EQ(header, b2.data);
    // 28 = 20 header bytes + 4 tag header bytes + "ab" + 2 fill bytes.
    EXPECT_EQ(total, 28u);
    Bytes expect = swap ? Bytes{0xCD, 0x55, 0x00, 0x10, 0x00, 0x02, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44,
                                0x00, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x00}
                        : Bytes{0x55, 0xCD, 0x10, 0x00, 0x02, 0x00, 0x07, 0x00, 0x44, 0x33, 0x22, 0x11,
                                0x08, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(header, header + 20), expect);
    EXPECT_EQ(Bytes(header + 20, header + 28), (Bytes{0x01, 0x84, 0x80, 0x00, 'a', 'b', 0, 0}));
    RTS_UI8* out = nullptr;
    RTS_UI32 len = 0;
    EXPECT_EQ(BTagWriterFinish(&other, &out, &len), ERR_OK);
    // After the service is finished, the writer's own finish reports only the 8 content bytes.
    EXPECT_EQ(len, 8u);
  }
}

TEST_F(Writer, ContentPastTheFieldWidensItAndEveryParentCountsTheExtraBytes) {
  ASSERT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_OK);
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 0x20004, 0), ERR_OK);
  Bytes data(130);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<RTS_UI8>(i);
  // 100 bytes fit the 1-byte field of the offset-2 data tag.
  ASSERT_EQ(BTagWriterAppendBlob(&w, data.data(), 100), ERR_OK);
  EXPECT_EQ(w.stack[1].bySize, 1);
  ASSERT_EQ(BTagWriterAppendBlob(&w, data.data() + 100, 30), ERR_OK);
  // 130 bytes exceed the 127 that one byte holds. The field grows to 5 bytes, the id plus 5 giving
  // 6 and keeping the offset at 2 modulo 4.
  EXPECT_EQ(w.stack[1].bySize, 5);
  // container {81 01, 2-byte length}; data {01, 5-byte length 130, content}
  Bytes got = content();
  ASSERT_EQ(got.size(), 4u + 1 + 5 + 130);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), (Bytes{0x81, 0x01, 0x88, 0x01, 0x01, 0x82, 0x81, 0x80, 0x80, 0x00}));
  EXPECT_EQ(Bytes(got.begin() + 10, got.end()), data);  // moved whole, nothing lost
  // The container's length 88 01 = 8 + 128 = 136 counts 1 + 5 + 130, so the parent also counts the
  // 4 extra header bytes.
  EXPECT_EQ(w.stack[0].ulLength, 1u + 5 + 130);
  ASSERT_EQ(BTagWriterAppendFillBytes(&w, 0, 4), ERR_OK);
  EXPECT_EQ(w.ulPos % 4, 0u);
  EXPECT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
  EXPECT_EQ(BTagWriterEndTag(&w, 129), ERR_OK);
}

TEST_F(Writer, RefusalsLeaveTheWriterUsable) {
  struct Case {
    const char* what;
    RTS_RESULT expect;
    RTS_RESULT (*step)(BTagWriter*);
  } cases[] = {
      {"end after 3 bytes", ERR_BTAG_ALIGNMENT,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         BTagWriterAppendBlob(w, "abc", 3);
         return BTagWriterEndTag(w, 1);
       }},
      {"end after fill", ERR_OK,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         BTagWriterAppendBlob(w, "abc", 3);
         BTagWriterAppendFillBytes(w, 0, 4);
         return BTagWriterEndTag(w, 1);
       }},
      {"tag inside a data tag", ERR_BTAG_IN_DATA,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         return BTagWriterStartTag(w, 2, 4, 0);
       }},
      {"append into a container", ERR_BTAG_NOT_DATA,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 129, 4, 0);
         return BTagWriterAppendBlob(w, "a", 1);
       }},
      {"append without a tag", ERR_BTAG_NOT_DATA, [](BTagWriter* w) { return BTagWriterAppendString(w, "a"); }},
      {"fill without a tag", ERR_BTAG_NO_TAG, [](BTagWriter* w) { return BTagWriterAppendFillBytes(w, 0, 4); }},
      {"fill modulus 0", ERR_PARAMETER,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         return BTagWriterAppendFillBytes(w, 0, 0);
       }},
      {"fill remainder never reached", ERR_PARAMETER,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         // The remainder 4 cannot occur modulo 4, so this fill is refused.
         return BTagWriterAppendFillBytes(w, 0, 0x40004);
       }},
      {"end another id", ERR_PARAMETER,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 1, 4, 0);
         return BTagWriterEndTag(w, 2);
       }},
      {"end without a tag", ERR_BTAG_NO_TAG, [](BTagWriter* w) { return BTagWriterEndTag(w, 1); }},
      {"alignment other than 4", ERR_BTAG_ALIGNMENT, [](BTagWriter* w) { return BTagWriterStartTag(w, 1, 8, 0); }},
      {"container at offset 2", ERR_BTAG_ALIGNMENT,
       [](BTagWriter* w) { return BTagWriterStartTag(w, 129, 0x20004, 0); }},
      {"finish with open tags", ERR_BTAG_OPEN_TAGS,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 129, 4, 0);
         RTS_UI32 len = 99;
         RTS_RESULT r = BTagWriterFinish(w, nullptr, &len);
         // Finishing with an open tag also sets the returned length to 0.
         return len == 0 ? r : ERR_FAILED;
       }},
      {"raw into a container", ERR_BTAG_NOT_DATA,
       [](BTagWriter* w) {
         BTagWriterStartTag(w, 129, 4, 0);
         RTS_UI8* p = reinterpret_cast<RTS_UI8*>(w);
         RTS_RESULT r = BTagWriterAppendRaw(w, &p, 4);
         // A refused raw append sets the returned pointer to null.
         return p == nullptr ? r : ERR_FAILED;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case restarts the service, so one refusal cannot carry over into the next.
    start(sizeof buf.data);
    EXPECT_EQ(c.step(&w), c.expect);
  }
}

TEST_F(Writer, NestingStopsAtNinetyNineOpenTags) {
  for (int i = 0; i < 99; ++i) ASSERT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_OK) << i;
  // After 99 open tags, both containers and data tags are refused; the reader, by contrast,
  // accepts 100 levels.
  EXPECT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_BTAG_NESTING);
  EXPECT_EQ(BTagWriterStartTag(&w, 1, 4, 0), ERR_BTAG_NESTING);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(BTagWriterEndTag(&w, 129), ERR_OK);
}

TEST_F(Writer, BadBuffersAreRefused) {
  BTagWriter x{};
  EXPECT_EQ(BTagWriterInit2(&x, nullptr, 100, 0), ERR_PARAMETER);
  EXPECT_EQ(BTagWriterInit2(&x, buf.data, 0, 0), ERR_PARAMETER);
  // 19 bytes cannot hold the 20-byte service header.
  EXPECT_EQ(BTagWriterInit2(&x, buf.data, 19, 0), ERR_PARAMETER);
  EXPECT_EQ(BTagWriterInit2(&x, buf.data + 1, 100, 0), ERR_BTAG_ALIGNMENT);
  EXPECT_EQ(BTagWriterFileInit(&x, RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(BTagWriterFileInit2(&x, nullptr), ERR_PARAMETER);
  EXPECT_EQ(BTagWriterFileStreamInit(&x, RTS_INVALID_HANDLE), ERR_PARAMETER);
}

TEST_F(Writer, OverflowSticksUntilAnEarlierSavepointIsRestored) {
  // 36 = 20 header bytes + 16; after the 4-byte tag header, 12 bytes are free.
  start(20 + 16);
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 4, 0), ERR_OK);
  BTagWriterSavepoint sp{};
  ASSERT_EQ(BTagWriterCreateSavepoint(&w, &sp), ERR_OK);
  EXPECT_EQ(BTagWriterGetAvailableBuffer(&w), 12u);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "12345678", 8), ERR_OK);
  // 8 more bytes exceed the 4 still free. From then on, the overflow blocks every write, even one
  // byte, ending the tag and starting a new one.
  EXPECT_EQ(BTagWriterAppendBlob(&w, "12345678", 8), ERR_BTAG_BUFFER);
  EXPECT_EQ(BTagWriterAppendBlob(&w, "1", 1), ERR_BTAG_BUFFER);
  EXPECT_EQ(BTagWriterEndTag(&w, 1), ERR_BTAG_BUFFER);
  EXPECT_EQ(BTagWriterGetAvailableBuffer(&w), 0u);
  EXPECT_EQ(BTagWriterStartTag(&w, 2, 4, 0), ERR_BTAG_BUFFER);
  // Restoring the savepoint taken before the overflow clears it and returns to position 4.
  ASSERT_EQ(BTagWriterRestoreSavepoint(&w, &sp), ERR_OK);
  EXPECT_EQ(w.ulPos, 4u);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "abcd", 4), ERR_OK);
  EXPECT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
  EXPECT_EQ(content(), (Bytes{0x01, 0x84, 0x80, 0x00, 'a', 'b', 'c', 'd'}));
}

TEST_F(Writer, FailedFillTakesBackItsBytes) {
  // 28 = 20 + 8. The tag header and "ab" take 6 bytes, so 3 dummy bytes would need 9.
  start(20 + 8);
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 4, 0), ERR_OK);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "ab", 2), ERR_OK);
  EXPECT_EQ(BTagWriterAppendDummyBytes(&w, 7, 3), ERR_BTAG_BUFFER);
  EXPECT_EQ(w.ulPos, 6u);
  // Unlike a failed blob, this refusal leaves no overflow set, so filling 2 bytes up to 8 still
  // succeeds.
  EXPECT_EQ(w.bOverflow, 0);
  EXPECT_EQ(BTagWriterAppendFillBytes(&w, 0, 4), ERR_OK);
  EXPECT_EQ(w.ulPos, 8u);
}

TEST_F(Writer, RestoringNarrowsAFieldWidenedAfterTheSavepoint) {
  ASSERT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_OK);
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 0x20004, 0), ERR_OK);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "xy", 2), ERR_OK);
  Bytes before = content();
  BTagWriterSavepoint sp{};
  ASSERT_EQ(BTagWriterCreateSavepoint(&w, &sp), ERR_OK);
  Bytes big(200, 'z');
  ASSERT_EQ(BTagWriterAppendBlob(&w, big.data(), 200), ERR_OK);
  // 200 bytes widened the field to 5 bytes; restoring must narrow it again and give back the
  // earlier bytes exactly.
  ASSERT_EQ(w.stack[1].bySize, 5);
  ASSERT_EQ(BTagWriterRestoreSavepoint(&w, &sp), ERR_OK);
  EXPECT_EQ(content(), before);
  EXPECT_EQ(BTagWriterRestoreSavepoint(&w, &sp), ERR_OK);  // the same position again
  BTagWriterSavepoint later{};
  ASSERT_EQ(BTagWriterAppendBlob(&w, "ab", 2), ERR_OK);
  ASSERT_EQ(BTagWriterCreateSavepoint(&w, &later), ERR_OK);
  ASSERT_EQ(BTagWriterRestoreSavepoint(&w, &sp), ERR_OK);
  EXPECT_EQ(BTagWriterRestoreSavepoint(&w, &later), ERR_PARAMETER);  // ahead of the position
}

TEST_F(Writer, RawBytesStayPutWhileLaterAppendsGrowTheFields) {
  ASSERT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_OK);
  // Content at offset 2 gets a 1-byte length field.
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 0x20004, 0), ERR_OK);  // a 1-byte length field
  RTS_UI8* raw = nullptr;
  ASSERT_EQ(BTagWriterAppendRaw(&w, &raw, 4), ERR_OK);
  std::memcpy(raw, "RAW!", 4);
  Bytes more(300, 'm');
  // 304 bytes overflow the 1-byte field, as 130 did above. The bytes under `raw` still read "RAW!"
  // afterwards, and the reader finds them at the content start.
  ASSERT_EQ(BTagWriterAppendBlob(&w, more.data(), 300), ERR_OK);
  EXPECT_EQ(std::memcmp(raw, "RAW!", 4), 0);
  ASSERT_EQ(BTagWriterAppendFillBytes(&w, 0, 4), ERR_OK);
  ASSERT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
  ASSERT_EQ(BTagWriterEndTag(&w, 129), ERR_OK);
  BTagReader r{};
  ASSERT_EQ(BTagReaderInit(&r, w.pBase, w.ulPos), ERR_OK);
  RTS_UI32 parent = 0, id = 0, len = 0;
  RTS_RESULT res = -1;
  RTS_UI8* p = BTagReaderGetFirstTag(&r, &parent, &id, &len, &res);
  ASSERT_EQ(res, ERR_OK);
  EXPECT_EQ(parent, 129u);
  // 306 = 4 raw + 300 + 2 fill bytes, since content that starts at offset 2 needs 2 more bytes to
  // end aligned to 4.
  ASSERT_EQ(len, 306u);
  EXPECT_EQ(std::memcmp(p, "RAW!", 4), 0);
  RTS_UI8* none = raw;
  BTagWriter fw{};
  // A zeroed writer with only the file mode set is enough to show that file mode refuses raw
  // appends and clears the pointer.
  fw.iMode = BTAG_MODE_FILE;
  EXPECT_EQ(BTagWriterAppendRaw(&fw, &none, 4), ERR_NOTIMPLEMENTED);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Writer, SwitchingBufferKeepsTheContent) {
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 4, 0), ERR_OK);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "abcd", 4), ERR_OK);
  Bytes before = content();
  Buffer other;
  RTS_UI8* old = nullptr;
  // 24 bytes leave 4 for content, but 8 bytes are already written, so the switch is refused.
  EXPECT_EQ(BTagWriterSwitchBuffer(&w, other.data, 20 + 4, &old), ERR_BTAG_BUFFER);
  ASSERT_EQ(BTagWriterSwitchBuffer(&w, other.data, 64, &old), ERR_OK);
  EXPECT_EQ(old, buf.data);
  EXPECT_EQ(content(), before);
  ASSERT_EQ(BTagWriterAppendBlob(&w, "efgh", 4), ERR_OK);
  EXPECT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
  EXPECT_EQ(other.data[20 + 1], 0x88);  // the length, now 8, in the new buffer
}

TEST(BTagSwap, TwiceRestoresAndTheLastWordsFollowTheHeaderSize) {
  BTagServiceHeader h{0xCD55, 16, 0x81, 2, 0x12345678, 0x9ABCDEF0, 0x0102, 0x0304};
  BTagServiceHeader copy = h;
  ASSERT_EQ(BTagSwapHeader(&h, 1), ERR_OK);
  EXPECT_EQ(h.usProtocolId, 0x55CD);
  EXPECT_EQ(h.usHeaderSize, 0x1000);
  EXPECT_EQ(h.ulSessionId, 0x78563412u);
  EXPECT_EQ(h.usAdditionalData, 0x0201);
  ASSERT_EQ(BTagSwapHeader(&h, 1), ERR_OK);
  EXPECT_EQ(std::memcmp(&h, &copy, sizeof h), 0);
  BTagServiceHeader shortHeader{0xCD55, 12, 1, 1, 0, 0, 0x0102, 0x0304};
  BTagSwapHeader(&shortHeader, 1);
  EXPECT_EQ(shortHeader.usAdditionalData, 0x0102);
  EXPECT_EQ(shortHeader.usReserved, 0x0304);
  BTagServiceHeader unchanged = copy;
  BTagSwapHeader(&unchanged, 0);
  EXPECT_EQ(std::memcmp(&unchanged, &copy, sizeof h), 0);
}

// mkdtemp creates a uniquely named directory, and the destructor removes it with everything
// inside.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/brimlet-bintag-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BTagStream, OneStreamWriterAtATimeAndEachServiceIsFlushed) {
  TempFolder dir;
  RTS_HANDLE f = SysFileOpen_(dir.file("s.bin").c_str(), AM_WRITE_PLUS, nullptr);
  ASSERT_FALSE(rts_invalid(f));
  struct Seen {
    int calls = 0;
    RTS_UI32 bytes = 0;
  } seen;
  BTagWriter a{}, b{};
  ASSERT_EQ(BTagWriterFileStreamInit2(&a, f, [](const RTS_UI8*, RTS_UI32 n, void* u) {
    static_cast<Seen*>(u)->calls++;
    static_cast<Seen*>(u)->bytes += n;
  }, &seen), ERR_OK);
  // While one stream writer is active, a second one cannot be set up, even on the same file.
  EXPECT_EQ(BTagWriterFileStreamInit(&b, f), ERR_NOMEMORY);
  Bytes big(150000, 'q');  // outgrows the shared static area
  for (int service = 0; service < 2; ++service) {
    ASSERT_EQ(BTagWriterStartService(&a, 1, 0xCD55, 1, 1), ERR_OK);
    ASSERT_EQ(BTagWriteSingleTag(&a, 1, 4, 1, big.data(), static_cast<RTS_UI32>(big.size())), ERR_OK);
    // Each finished service reaches the callback once: two services, two calls.
    ASSERT_EQ(BTagWriterFinishService(&a, nullptr, nullptr), ERR_OK);
  }
  EXPECT_EQ(seen.calls, 2);
  ASSERT_EQ(BTagWriterFinish(&a, nullptr, nullptr), ERR_OK);
  SysFileClose_(f);
  std::string written = slurp(dir.file("s.bin"));
  // 150000 needs a 3-byte length, so the tag header is 4 bytes; 150000 is a multiple of 4, so no
  // fill follows.
  const RTS_UI32 one = 20 + 4 + 150000;
  EXPECT_EQ(written.size(), 2u * one);
  EXPECT_EQ(seen.bytes, 2u * one);
  BTagReader r{};
  // The reader starts at the second service, past its 20-byte header.
  ASSERT_EQ(BTagReaderInit(&r, reinterpret_cast<RTS_UI8*>(written.data()) + one + 20, 4 + 150000), ERR_OK);
  RTS_I32 state = -2;
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  RTS_UI32 len = 0;
  BTagReaderGetTagLen(&r, &len);
  EXPECT_EQ(len, 150000u);
  RTS_HANDLE g = SysFileOpen_(dir.file("t.bin").c_str(), AM_WRITE_PLUS, nullptr);
  // Once the first writer has finished, a new stream writer can be set up.
  EXPECT_EQ(BTagWriterFileStreamInit(&b, g), ERR_OK);
  EXPECT_EQ(BTagWriterFinish(&b, nullptr, nullptr), ERR_OK);
  SysFileClose_(g);
}

TEST(BTagFile, FileWriterWidensInPlaceAndPatchesTheContentSize) {
  TempFolder dir;
  BTagWriter w{};
  std::string path = dir.file("f.bin");
  ASSERT_EQ(BTagWriterFileInit2(&w, path.c_str()), ERR_OK);
  RTS_HANDLE file = w.hFile;
  ASSERT_EQ(BTagWriterStartService(&w, 9, 0xCD55, 2, 3), ERR_OK);
  ASSERT_EQ(BTagWriterStartTag(&w, 129, 4, 0), ERR_OK);
  ASSERT_EQ(BTagWriterStartTag(&w, 1, 0x20004, 0), ERR_OK);
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<RTS_UI8>(i * 7);
  // 200 bytes grow the length field in place in the file, as they would in a buffer.
  ASSERT_EQ(BTagWriterAppendBlob(&w, data.data(), 200), ERR_OK);
  ASSERT_EQ(BTagWriterAppendFillBytes(&w, 0, 4), ERR_OK);
  ASSERT_EQ(BTagWriterEndTag(&w, 1), ERR_OK);
  ASSERT_EQ(BTagWriterEndTag(&w, 129), ERR_OK);
  RTS_UI8* header = reinterpret_cast<RTS_UI8*>(&w);
  ASSERT_EQ(BTagWriterFinishService(&w, &header, nullptr), ERR_OK);
  // In file mode the header pointer comes back null, and the writer's position gives the content
  // size.
  EXPECT_EQ(header, nullptr);
  RTS_UI32 content = w.ulPos;
  ASSERT_EQ(BTagWriterFinish(&w, nullptr, nullptr), ERR_OK);
  SysFileClose(file);
  std::string bytes = slurp(path);
  // The file is the 20-byte header followed by the content, and the header's content size is
  // patched to match.
  ASSERT_EQ(bytes.size(), 20u + content);
  BTagServiceHeader h{};
  BTagHeaderFromBytes(reinterpret_cast<const RTS_UI8*>(bytes.data()), &h);
  EXPECT_EQ(h.ulContentSize, content);
  EXPECT_EQ(h.usServiceGroup, 2);
  BTagReader r{};
  ASSERT_EQ(BTagReaderInit(&r, reinterpret_cast<RTS_UI8*>(bytes.data()) + 20, content), ERR_OK);
  RTS_UI32 parent = 0, id = 0, len = 0;
  RTS_RESULT res = -1;
  RTS_UI8* p = BTagReaderGetFirstTag(&r, &parent, &id, &len, &res);
  ASSERT_EQ(res, ERR_OK);
  // 202 = 200 + 2 fill bytes, ending content that starts at offset 2 aligned to 4.
  ASSERT_EQ(len, 202u);
  EXPECT_EQ(Bytes(p, p + 200), data);
}
}  // namespace

namespace {
TEST(BTagFile, FileReaderFetchesContentIntoItsScratchArea) {
  TempFolder dir;
  std::string path = dir.file("r.bin");
  // container 129 {1 "abc", 2 "de"}, data 3 "xyz"
  const std::string bytes = std::string("\x81\x01\x09\x01\x03" "abc" "\x02\x02" "de", 12) + std::string("\x03\x03" "xyz", 5);
  std::ofstream(path, std::ios::binary) << bytes;
  RTS_HANDLE f = SysFileOpen_(path.c_str(), AM_READ, nullptr);
  ASSERT_FALSE(rts_invalid(f));
  RTS_UI8 scratch[5];
  BTagReader r{};
  // The 5-byte scratch area receives fetched content; "abc" takes 3 bytes and "de" the other 2.
  ASSERT_EQ(BTagReaderFileInit(&r, scratch, sizeof scratch, f), ERR_OK);
  RTS_I32 state = -2;
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);  // into the container: tag 1
  RTS_UI8* p = nullptr;
  RTS_UI32 len = 0;
  ASSERT_EQ(BTagReaderGetContent(&r, &p, &len), ERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), len), "abc");
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  ASSERT_EQ(BTagReaderGetContent(&r, &p, &len), ERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), len), "de");
  // This step leaves tag 2.
  BTagReaderMoveNext(&r, &state);
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);  // leaves the container
  EXPECT_EQ(state, 1);
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  EXPECT_EQ(BTagReaderGetContent(&r, &p, &len), ERR_FAILED);  // only 0 bytes of scratch are left
  // Skipping lets the walk go past content that could not be fetched, so it still reaches the end
  // of the buffer.
  BTagReaderSkipContent(&r);
  BTagReaderMoveNext(&r, &state);
  ASSERT_EQ(BTagReaderMoveNext(&r, &state), ERR_OK);
  EXPECT_EQ(state, 2);
  SysFileClose_(f);
}
}  // namespace
