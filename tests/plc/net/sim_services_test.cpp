// The simulated controller's layer-7 services through the real client stack (UDP driver,
// router, channel): login, listing, file transfers both ways over its folder, and the fault
// switches. Requests are built and replies read with the product's binary-tag code; the
// simulator answers with its own encoder, whose tag layout is pinned first.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "Simulator.h"
#include "loopback_echo.h"
#include "net_fixture.h"
#include "plc/handler/PLCComBase3.h"
#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

namespace {
namespace fs = std::filesystem;

TEST(SimTagWriter, HeadersArePaddedToAlignedContent) {
  struct Case {
    const char* what;
    plcsim::TagWriter w;
    const char* bytes;
  } cases[] = {
      {"empty data tag 1", plcsim::TagWriter().data(1, {}), "01 80 80 00"},
      {"empty container 129", plcsim::TagWriter().container(129, plcsim::TagWriter()), "81 01 80 00"},
      {"u16 zero-filled", plcsim::TagWriter().u16(8, 27), "08 84 80 00 1B 00 00 00"},
      {"text with its zero", plcsim::TagWriter().text(14, "abc"), "0E 84 80 00 61 62 63 00"},
      {"container around a u32", plcsim::TagWriter().container(132, plcsim::TagWriter().u32(3, 0x01020304)),
       "84 01 88 00 03 84 80 00 04 03 02 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.w.bytes()), c.bytes) << c.what;
  Bytes frame = plcsim::TagWriter().u16(8, 0).frame(0x88, 12, 0x5A5A0001);
  EXPECT_EQ(hex(Bytes(frame.begin(), frame.begin() + 20)), "55 CD 10 00 88 00 0C 00 01 00 5A 5A 08 00 00 00 00 00 00 00");
}

// One data tag of a reply: its immediate container (0xFFFFFFFF at the top) and content.
struct Tag {
  RTS_UI32 parent, id;
  Bytes content;
};

struct Reply {
  RTS_UI16 group = 0, service = 0;
  std::vector<Tag> tags;
  const Tag* find(RTS_UI32 id) const {
    for (const Tag& t : tags)
      if (t.id == id) return &t;
    return nullptr;
  }
  RTS_UI32 u16(RTS_UI32 id) const {
    const Tag* t = find(id);
    return t && t->content.size() >= 2 ? RTS_UI32(t->content[0] | t->content[1] << 8) : 0xFFFFFFFFu;
  }
  RTS_UI32 u32(RTS_UI32 id, std::size_t at = 0) const {
    const Tag* t = find(id);
    if (!t || t->content.size() < at + 4) return 0xFFFFFFFFu;
    return RTS_UI32(t->content[at]) | RTS_UI32(t->content[at + 1]) << 8 | RTS_UI32(t->content[at + 2]) << 16 |
           RTS_UI32(t->content[at + 3]) << 24;
  }
};

// Every data tag, depth first, with the product's reader.
void walk(BTagReader& r, RTS_UI32 parent, Reply& out, int depth) {
  for (int i = 0; i < 100000 && depth < 8; ++i) {
    RTS_I32 state = 0;
    if (BTagReaderMoveNext(&r, &state) != ERR_OK || state != 0) return;
    RTS_UI32 id = 0;
    RTS_I32 data = 0;
    BTagReaderGetTagId(&r, &id);
    BTagReaderIsDataTag(&r, &data);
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

Reply read_reply(Bytes frame) {
  Reply r;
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
  Request& text(RTS_UI32 id, const std::string& s) { return blob(id, Bytes(s.c_str(), s.c_str() + s.size() + 1), 0x20004); }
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

Bytes le32s(RTS_UI32 a, const Bytes& tail) {
  Bytes b{RTS_UI8(a), RTS_UI8(a >> 8), RTS_UI8(a >> 16), RTS_UI8(a >> 24)};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = RTS_UI8((i * 131u + 7u) ^ (i >> 8));
  return b;
}

class SimServices : public ::testing::Test {
 protected:
  void start(std::uint32_t maxMessage = 0x20000) {
    char templ[] = "/tmp/brimlet-sim-root-XXXXXX";
    root_ = mkdtemp(templ);
    fs::create_directories(root_ / "fenlow" / "configs" / "sub");
    std::ofstream(root_ / "fenlow" / "configs" / "gateway.conf") << "a=1\n";
    plcsim::Simulator::Options o;
    o.root = root_;
    o.maxMessage = maxMessage;
    sim_ = std::make_unique<plcsim::Simulator>(o);
    ASSERT_TRUE(sim_->start());
    client_ = std::make_unique<LoopbackEcho>();
    ASSERT_TRUE(client_->started());
    NodeAddress node{};
    ASSERT_TRUE(client_->resolve(u"sim", &node));
    ASSERT_EQ(client_->open(node, 0x40000, &granted_), ERR_OK);
  }
  void TearDown() override {
    client_.reset();
    sim_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  // One exchange; an empty reply when none came within `ms`.
  Reply call(Request& r, int ms = 20000) {
    Bytes frame;
    if (client_->call(r.bytes(), &frame, ms) != ERR_OK) return Reply{};
    return read_reply(frame);
  }
  Reply login(const std::string& password) {
    RTS_UI8 scrambled[PLC_TEXT_SIZE];
    RTS_UI32 n = 0;
    EXPECT_EQ(PlcScramblePassword(password.c_str(), 1, 0x1234, scrambled, sizeof scrambled, &n), ERR_OK);
    Request r(0, 1, 2);
    r.u32s(34, {1}).u32s(35, {0x1234}).open(129).text(16, "admin").blob(17, Bytes(scrambled, scrambled + n)).close(129);
    return call(r);
  }
  // PC to controller: begin, pieces as large as the buffer allows, end.
  RTS_UI32 download(const std::string& name, const Bytes& data) {
    RTS_UI32 session = sim_->services().session();
    Request begin(session, 8, 2);
    begin.text(1, name).u32s(2, {0, RTS_UI32(data.size())});
    Reply b = call(begin);
    RTS_UI32 handle = b.u32(3);
    if (b.u16(8) != 0) return b.u16(8);
    std::size_t piece = granted_ - 64;
    for (std::size_t sent = 0; sent < data.size(); sent += piece) {
      std::size_t n = std::min(piece, data.size() - sent);
      Request d(session, 8, 4);
      d.u32s(6, {RTS_UI32(n)}).blob(5, le32s(handle, Bytes(data.begin() + long(sent), data.begin() + long(sent + n))));
      if (call(d).u16(5) != 0) return 0xFFFF;
    }
    Request end(session, 8, 8);
    end.blob(7, le32s(handle, Bytes(name.c_str(), name.c_str() + name.size() + 1)));
    return call(end).u16(7);
  }
  // Controller to PC; the pieces taken are counted.
  bool upload(const std::string& name, Bytes* data, int* pieces = nullptr) {
    RTS_UI32 session = sim_->services().session();
    Request begin(session, 8, 5);
    begin.text(1, name).u32s(2, {0, 0});
    Reply b = call(begin);
    if (b.u16(8) != 0) return false;
    RTS_UI32 size = b.u32(2, 4), handle = b.u32(3);
    data->clear();
    bool last = size == 0;
    for (int i = 0; i < 100000 && !last; ++i) {
      Request d(session, 8, 7);
      d.u32s(5, {handle, 0});
      Reply r = call(d);
      const Tag* t = r.find(7) ? r.find(7) : r.find(5);
      if (!t || r.u16(8) != 0) return false;
      RTS_UI32 n = r.u32(6);
      data->insert(data->end(), t->content.begin(), t->content.begin() + n);
      last = r.find(7) != nullptr;
      if (pieces) ++*pieces;
    }
    Request end(session, 8, 8);
    end.blob(7, le32s(handle, Bytes(name.c_str(), name.c_str() + name.size() + 1)));
    return call(end).u16(7) == 0 && data->size() == size;
  }
  std::vector<std::pair<std::string, RTS_UI32>> listing(const std::string& dir, Reply* last = nullptr) {
    Request r(sim_->services().session(), 8, 12);
    if (!dir.empty()) r.text(11, dir);
    std::vector<std::pair<std::string, RTS_UI32>> entries;
    Reply reply = call(r);
    for (int round = 0; round < 100; ++round) {
      std::string name;
      for (const Tag& t : reply.tags) {
        if (t.id == 14) name = reinterpret_cast<const char*>(t.content.data());
        if (t.id == 15 && t.content.size() >= 20) entries.push_back({name, t.content[16] & 2});
      }
      if (reply.u16(8) != 27 || reply.u32(31) == 0) break;
      Request more(sim_->services().session(), 8, 12);
      more.u32s(12, {reply.u32(31)});
      reply = call(more);
    }
    if (last) *last = reply;
    return entries;
  }

  fs::path root_;
  std::unique_ptr<plcsim::Simulator> sim_;
  std::unique_ptr<LoopbackEcho> client_;
  RTS_UI32 granted_ = 0;
};

TEST_F(SimServices, LoginOpensTheSessionOnlyWithThePassword) {
  ASSERT_NO_FATAL_FAILURE(start());
  Reply wrong = login("wrong");
  EXPECT_EQ(wrong.group, 0x81);
  EXPECT_EQ(wrong.u16(32), 1u);
  Reply right = login("secret");
  EXPECT_EQ(right.u16(32), 0u);
  EXPECT_EQ(right.find(32)->parent, 130u);
  EXPECT_EQ(right.u32(33), sim_->services().session());
  EXPECT_EQ(sim_->services().logins, 2);
}

TEST_F(SimServices, ListingOfTheConfigurationFolderAndOfTheRoot) {
  ASSERT_NO_FATAL_FAILURE(start());
  using Entries = std::vector<std::pair<std::string, RTS_UI32>>;
  EXPECT_EQ(listing("./fenlow/configs"), (Entries{{"gateway.conf", 0}, {"sub", 2}}));
  EXPECT_EQ(listing(""), (Entries{{"fenlow", 2}}));
  Reply last;
  EXPECT_TRUE(listing("./../etc", &last).empty());
  EXPECT_NE(last.u16(8), 0u);
}

TEST_F(SimServices, ManyEntriesComeInPiecesWithContinuations) {
  ASSERT_NO_FATAL_FAILURE(start(1024));
  for (int i = 0; i < 60; ++i) std::ofstream(root_ / "fenlow" / "configs" / ("file-" + std::to_string(100 + i)));
  auto entries = listing("./fenlow/configs");
  ASSERT_EQ(entries.size(), 62u);
  EXPECT_EQ(entries[0].first, "file-100");
  EXPECT_EQ(entries[61].first, "sub");
  EXPECT_GT(sim_->services().requests, 2);
}

// Both ways byte for byte: empty, one piece exactly, one piece and a byte, many pieces.
TEST_F(SimServices, FilesGoBothWaysByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start(2048));
  const std::size_t piece = granted_ - 64;
  for (std::size_t size : {std::size_t(0), piece, piece + 1, 40 * piece + 17}) {
    SCOPED_TRACE(size);
    Bytes data = pattern(size);
    ASSERT_EQ(download("./fenlow/configs/x.bin", data), 0u);
    std::ifstream in(root_ / "fenlow" / "configs" / "x.bin", std::ios::binary);
    Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == data);
    Bytes back;
    int pieces = 0;
    ASSERT_TRUE(upload("./fenlow/configs/x.bin", &back, &pieces));
    EXPECT_TRUE(back == data);
    EXPECT_GE(pieces, int(size / (granted_ - 20)));
  }
}

TEST_F(SimServices, SingleServicesChangeTheFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  RTS_UI32 session = sim_->services().session();
  fs::path configs = root_ / "fenlow" / "configs";
  struct Case {
    RTS_UI16 service;
    std::vector<std::string> names;
    RTS_UI32 result;
    std::function<bool()> holds;
  } cases[] = {
      {16, {"./fenlow/configs/new"}, 0, [&] { return fs::is_directory(configs / "new"); }},
      {18, {"./fenlow/configs/new", "./fenlow/configs/newer"}, 0, [&] { return fs::is_directory(configs / "newer"); }},
      {17, {"./fenlow/configs/newer"}, 0, [&] { return !fs::exists(configs / "newer"); }},
      {15, {"./fenlow/configs/gateway.conf", "./fenlow/configs/g2"}, 0, [&] { return fs::exists(configs / "g2"); }},
      {14, {"./fenlow/configs/g2"}, 0, [&] { return !fs::exists(configs / "g2"); }},
      {14, {"./fenlow/configs/missing"}, 1, [] { return true; }},
      {16, {"../outside"}, 1, [&] { return !fs::exists(root_.parent_path() / "outside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Request r(session, 8, c.service);
    for (const std::string& n : c.names) r.text(c.service == 14 || c.service == 15 ? 1 : 11, n);
    Reply reply = call(r);
    EXPECT_EQ(reply.group, 0x88);
    EXPECT_EQ(reply.service, c.service);
    EXPECT_EQ(reply.u16(8), c.result);
    EXPECT_TRUE(c.holds());
  }
}

TEST_F(SimServices, FaultSwitches) {
  ASSERT_NO_FATAL_FAILURE(start(1024));
  RTS_UI32 session = sim_->services().session();
  auto list_request = [&] {
    Request r(session, 8, 12);
    r.text(11, "./fenlow/configs");
    return r;
  };
  auto set = [&](auto change) {
    plcsim::Faults f;
    change(f);
    sim_->set_faults(f);
  };

  set([](plcsim::Faults& f) { f.wrongGroup = true; });
  Request g = list_request();
  EXPECT_EQ(call(g).group, 0x89);
  set([](plcsim::Faults& f) { f.wrongService = true; });
  Request s = list_request();
  EXPECT_EQ(call(s).service, 13);

  set([](plcsim::Faults& f) { f.result = 0x21; });
  Request bad = list_request();
  EXPECT_EQ(call(bad).u16(8), 0x21u);

  // Only the matching service is touched.
  set([](plcsim::Faults& f) {
    f.group = 8;
    f.service = 14;
    f.result = 0x21;
  });
  Request other = list_request();
  EXPECT_EQ(call(other).u16(8), 0u);

  set([](plcsim::Faults& f) { f.endlessContinuation = true; });
  Request endless = list_request();
  Reply first = call(endless);
  EXPECT_EQ(first.u16(8), 27u);
  Request more(session, 8, 12);
  more.u32s(12, {first.u32(31)});
  EXPECT_EQ(call(more).u16(8), 27u);

  set([](plcsim::Faults& f) { f.endlessPieces = true; });
  std::ofstream(root_ / "fenlow" / "configs" / "big.bin") << std::string(5000, 'z');
  Request begin(session, 8, 5);
  begin.text(1, "./fenlow/configs/big.bin").u32s(2, {0, 0});
  RTS_UI32 handle = call(begin).u32(3);
  for (int i = 0; i < 3; ++i) {
    Request d(session, 8, 7);
    d.u32s(5, {handle, 0});
    Reply r = call(d);
    EXPECT_EQ(r.u32(6), 0u);
    EXPECT_EQ(r.find(7), nullptr);
    EXPECT_NE(r.find(5), nullptr);
  }

  // A late reply comes, but not before its time.
  set([](plcsim::Faults& f) { f.lateMs = 800; });
  Request late = list_request();
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(call(late).u16(8), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(800));

  set([](plcsim::Faults& f) { f.loginResult = 2; });
  EXPECT_EQ(login("secret").u16(32), 2u);

  // Last: the channel keeps waiting for the answer that never comes.
  set([](plcsim::Faults& f) { f.noReply = true; });
  Request silent = list_request();
  Bytes frame;
  EXPECT_EQ(client_->call(silent.bytes(), &frame, 1500), ERR_TIMEOUT);
}
}  // namespace
