// The simulated controller's layer-7 services through the real client stack (UDP driver,
// router, channel): login, listing, file transfers both ways over its folder, and the fault
// switches. Requests are built and replies read with the product's binary-tag code; the
// simulator answers with its own encoder, whose tag layout is pinned first.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "Simulator.h"
#include "loopback_echo.h"
#include "net_fixture.h"
#include "service_frames.h"
#include "plc/handler/PLCComBase3.h"

namespace {
namespace fs = std::filesystem;
using namespace frames;

// Each case builds tags with the simulator's writer and compares their hex dump with a fixed
// string, so a change in its layout shows up here before any service test. The framed form is then
// checked on its first 20 bytes only.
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
  // `c.what` names the case whose bytes differ.
  for (const Case& c : cases) EXPECT_EQ(hex(c.w.bytes()), c.bytes) << c.what;
  // A frame with group 0x88 and service 12 is the same pair that a listing reply carries in the
  // tests below.
  Bytes frame = plcsim::TagWriter().u16(8, 0).frame(0x88, 12, 0x5A5A0001);
  EXPECT_EQ(hex(Bytes(frame.begin(), frame.begin() + 20)), "55 CD 10 00 88 00 0C 00 01 00 5A 5A 08 00 00 00 00 00 00 00");
}

// Each test calls start() itself so it can choose the simulator's largest message. TearDown runs
// whether or not start() got far: an empty root_ skips the folder removal, and a null pointer's
// reset() does nothing.
class SimServices : public ::testing::Test {
 protected:
  // The ASSERTs only leave start(); each test wraps it in ASSERT_NO_FATAL_FAILURE so that a failed
  // start also ends the test.
  void start(std::uint32_t maxMessage = 0x20000) {
    // mkdtemp rewrites the XXXXXX part in place, so the template has to be a writable array, not a
    // literal.
    char templ[] = "/tmp/brimlet-sim-root-XXXXXX";
    root_ = mkdtemp(templ);
    // create_directories makes all three levels at once. This gives every test the same start: one
    // file and one subfolder under fenlow/configs.
    fs::create_directories(root_ / "fenlow" / "configs" / "sub");
    std::ofstream(root_ / "fenlow" / "configs" / "gateway.conf") << "a=1\n";
    plcsim::Simulator::Options o;
    o.root = root_;
    o.maxMessage = maxMessage;
    sim_ = std::make_unique<plcsim::Simulator>(o);
    // The simulator must be listening before the client resolves "sim" and opens its channel.
    ASSERT_TRUE(sim_->start());
    client_ = std::make_unique<LoopbackEcho>();
    ASSERT_TRUE(client_->started());
    NodeAddress node{};
    ASSERT_TRUE(client_->resolve(u"sim", &node));
    // 0x40000 is the size asked for; granted_ receives what the channel grants, and the piece
    // sizes in the file tests are derived from it.
    ASSERT_EQ(client_->open(node, 0x40000, &granted_), ERR_OK);
  }
  void TearDown() override {
    // The client goes before the simulator it talks to; the temp folder goes last.
    client_.reset();
    sim_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  // One exchange; an empty reply when none came within `ms`.
  Reply call(Request& r, int ms = 20000) {
    Bytes frame;
    // Any failure status, not only a time-out, yields a default Reply, so a test sees missing tags
    // rather than an error code.
    if (client_->call(r.bytes(), &frame, ms) != ERR_OK) return Reply{};
    return read_reply(frame);
  }
  // The password is scrambled with the values 1 and 0x1234. The same two values go into tags 34
  // and 35, so the simulator can scramble its own password the same way and compare.
  Reply login(const std::string& password) {
    RTS_UI8 scrambled[PLC_TEXT_SIZE];
    RTS_UI32 n = 0;
    EXPECT_EQ(PlcScramblePassword(password.c_str(), 1, 0x1234, scrambled, sizeof scrambled, &n), ERR_OK);
    // Session 0: no session exists yet. Group 1, service 2.
    Request r(0, 1, 2);
    // The user name (tag 16) and the scrambled bytes (tag 17) sit inside container 129.
    r.u32s(34, {1}).u32s(35, {0x1234}).open(129).text(16, "admin").blob(17, Bytes(scrambled, scrambled + n)).close(129);
    return call(r);
  }
  RTS_UI32 download(const std::string& name, const Bytes& data) { return files().download(name, data); }
  bool upload(const std::string& name, Bytes* data, int* pieces = nullptr) { return files().upload(name, data, pieces); }
  std::vector<std::pair<std::string, RTS_UI32>> listing(const std::string& dir, Reply* last = nullptr) {
    return files().listing(dir, last);
  }
  // A FileClient is built afresh on every use, with the simulator's current session and the
  // granted size. Its requests go through call(), so they take the same channel and the same 20 s
  // wait.
  FileClient files() {
    return FileClient([this](Request& r) { return call(r); }, sim_->services().session(), granted_);
  }

  fs::path root_;
  std::unique_ptr<plcsim::Simulator> sim_;
  std::unique_ptr<LoopbackEcho> client_;
  // Stays 0 until start() has opened the channel.
  RTS_UI32 granted_ = 0;
};

TEST_F(SimServices, LoginOpensTheSessionOnlyWithThePassword) {
  ASSERT_NO_FATAL_FAILURE(start());
  // For this group-1 request a refusal arrives with group 0x81 and code 1 in tag 32.
  Reply wrong = login("wrong");
  EXPECT_EQ(wrong.group, 0x81);
  EXPECT_EQ(wrong.u16(32), 1u);
  Reply right = login("secret");
  EXPECT_EQ(right.u16(32), 0u);
  // On success tag 32 is nested in container 130, and tag 33 carries the simulator's session
  // number.
  EXPECT_EQ(right.find(32)->parent, 130u);
  EXPECT_EQ(right.u32(33), sim_->services().session());
  // Both attempts count as logins, the refused one too.
  EXPECT_EQ(sim_->services().logins, 2);
}

TEST_F(SimServices, ListingOfTheConfigurationFolderAndOfTheRoot) {
  ASSERT_NO_FATAL_FAILURE(start());
  using Entries = std::vector<std::pair<std::string, RTS_UI32>>;
  // The second member is 0 for the file and 2 for the folder. Entries come back sorted by name.
  EXPECT_EQ(listing("./fenlow/configs"), (Entries{{"gateway.conf", 0}, {"sub", 2}}));
  // An empty path lists the root, which holds only the fenlow folder.
  EXPECT_EQ(listing(""), (Entries{{"fenlow", 2}}));
  Reply last;
  // A path that climbs out of the root lists nothing. The last reply carries a nonzero result in
  // tag 8.
  EXPECT_TRUE(listing("./../etc", &last).empty());
  EXPECT_NE(last.u16(8), 0u);
}

TEST_F(SimServices, ManyEntriesComeInPiecesWithContinuations) {
  // A largest message of 1024 bytes cannot hold 62 names in one reply, so the listing has to be
  // continued.
  ASSERT_NO_FATAL_FAILURE(start(1024));
  // Each temporary ofstream creates an empty file.
  for (int i = 0; i < 60; ++i) std::ofstream(root_ / "fenlow" / "configs" / ("file-" + std::to_string(100 + i)));
  auto entries = listing("./fenlow/configs");
  // 60 new files, plus gateway.conf and sub. "file-100" sorts first and "sub" last, because "f" <
  // "g" < "s".
  ASSERT_EQ(entries.size(), 62u);
  EXPECT_EQ(entries[0].first, "file-100");
  EXPECT_EQ(entries[61].first, "sub");
  // More than two requests means at least one continuation followed the first listing request.
  EXPECT_GT(sim_->services().requests, 2);
}

// Both ways byte for byte: empty, one piece exactly, one piece and a byte, many pieces.
TEST_F(SimServices, FilesGoBothWaysByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start(2048));
  // The cases are sized against this piece: exactly one piece, and one byte over.
  const std::size_t piece = granted_ - 64;
  for (std::size_t size : {std::size_t(0), piece, piece + 1, 40 * piece + 17}) {
    SCOPED_TRACE(size);
    Bytes data = pattern(size);
    // 0 is the success result of the whole download.
    ASSERT_EQ(download("./fenlow/configs/x.bin", data), 0u);
    std::ifstream in(root_ / "fenlow" / "configs" / "x.bin", std::ios::binary);
    // The file is read from disk directly, so the check does not depend on the simulator's upload
    // path.
    Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == data);
    Bytes back;
    int pieces = 0;
    ASSERT_TRUE(upload("./fenlow/configs/x.bin", &back, &pieces));
    EXPECT_TRUE(back == data);
    // Only a lower bound: for size 0 it is 0, and floor division lets a partial last piece go
    // uncounted.
    EXPECT_GE(pieces, int(size / (granted_ - 20)));
  }
}

TEST_F(SimServices, TenMegabytesInPiecesOfTheGrantedSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  // 10 << 20 is 10,485,760 bytes.
  Bytes data = pattern(10 << 20);
  ASSERT_EQ(download("./fenlow/configs/big.bin", data), 0u);
  Bytes back;
  int pieces = 0;
  ASSERT_TRUE(upload("./fenlow/configs/big.bin", &back, &pieces));
  EXPECT_TRUE(back == data);
  // Ceiling division by granted_ - 68. With a divisor of 1000, 2500 bytes give (2500 + 999) / 1000
  // = 3 pieces, and 3000 bytes give exactly 3.
  EXPECT_EQ(pieces, int((data.size() + granted_ - 69) / (granted_ - 68)));
}

// The cases run in order and build on one another. "new" is made and then renamed to "newer",
// which is then removed; gateway.conf is renamed to "g2", which is then deleted. The last two
// cases fail with result 1: a missing name, and a folder that would lie outside the root.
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
    // Services 14 and 15 take their names in tag 1; the others take them in tag 11. Two names are
    // sent in order as source, then target.
    for (const std::string& n : c.names) r.text(c.service == 14 || c.service == 15 ? 1 : 11, n);
    Reply reply = call(r);
    // Failures also come back in group 0x88 with the request's service; only tag 8 differs.
    EXPECT_EQ(reply.group, 0x88);
    EXPECT_EQ(reply.service, c.service);
    EXPECT_EQ(reply.u16(8), c.result);
    EXPECT_TRUE(c.holds());
  }
}

// Every name the file system holds (255 bytes) goes through each service; a longer one is
// refused with the failure verdict, and the simulator answers on.
TEST_F(SimServices, NamesUpToTheFileSystemLimitAndOneOver) {
  ASSERT_NO_FATAL_FAILURE(start(2048));
  RTS_UI32 session = sim_->services().session();
  fs::path configs = root_ / "fenlow" / "configs";
  const std::string dir = "./fenlow/configs/";
  // `other` is a second 255-byte name to rename to; `over` is one byte past the limit.
  const std::string longest(255, 'n'), other(255, 'o'), over(256, 'v');
  // Three times granted_ - 64 plus 5 bytes, so the write takes several pieces.
  const Bytes data = pattern(3 * (granted_ - 64) + 5);
  // A file of the user's under the simulator's first scratch name is never written over.
  std::ofstream(configs / ".sim-part-0") << "user";
  // Sends one service to the configs folder and returns the result in tag 8 of its reply.
  auto single = [&](RTS_UI16 service, std::vector<std::string> names) {
    Request r(session, 8, service);
    for (const std::string& n : names) r.text(service == 14 || service == 15 ? 1 : 11, dir + n);
    return call(r).u16(8);
  };
  // Runs a full listing each time, so `listed` sees what is on disk now.
  auto listed = [&](const std::string& name) {
    for (const auto& e : listing("./fenlow/configs"))
      if (e.first == name) return true;
    return false;
  };
  // The steps run in order. `done` performs an action and checks its verdict; `holds` checks the
  // folder afterwards. Later steps use the name that "rename 255 to 255" left behind.
  struct Step {
    const char* what;
    std::function<bool()> done;
    std::function<bool()> holds;
  } steps[] = {
      {"write 255", [&] { return download(dir + longest, data) == 0; },
       [&] {
         std::ifstream in(configs / longest, std::ios::binary);
         // The stored bytes must equal the data exactly, across the piece boundaries.
         return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == data;
       }},
      {"list 255", [&] { return listed(longest); }, [&] { return !listed(over); }},
      {"rename 255 to 255", [&] { return single(15, {longest, other}) == 0; },
       [&] { return !fs::exists(configs / longest) && fs::exists(configs / other); }},
      {"read 255", [&] {
         Bytes back;
         // Reads back under the renamed name.
         return upload(dir + other, &back) && back == data;
       },
       [] { return true; }},
      {"write 256", [&] { return download(dir + over, data) != 0; }, [&] { return !listed(over); }},
      {"read 256", [&] {
         Bytes back;
         // An upload of a name that cannot exist must report failure rather than empty data.
         return !upload(dir + over, &back);
       },
       [] { return true; }},
      {"rename 255 to 256", [&] { return single(15, {other, over}) == 1; }, [&] { return fs::exists(configs / other); }},
      {"rename 256 to 255", [&] { return single(18, {over, longest}) == 1; }, [&] { return !fs::exists(configs / longest); }},
      {"delete 256", [&] { return single(14, {over}) == 1; }, [] { return true; }},
      {"make folder 256", [&] { return single(16, {over}) == 1; }, [] { return true; }},
      {"remove folder 256", [&] { return single(17, {over}) == 1; }, [] { return true; }},
      {"list folder 256", [&] {
         Reply last;
         // A folder name that is too long yields an empty list and a nonzero result, the same as a
         // path outside the root.
         return listing(dir + over, &last).empty() && last.u16(8) != 0;
       },
       [] { return true; }},
      {"delete 255", [&] { return single(14, {other}) == 0; }, [&] { return !fs::exists(configs / other); }},
  };
  // EXPECT rather than ASSERT: a failed step does not hide the ones after it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(s.done());
    EXPECT_TRUE(s.holds());
  }
  // Nothing of the staging stays behind.
  std::vector<std::string> left;
  // Every entry still present after the steps, including hidden ones.
  for (const auto& e : fs::directory_iterator(configs)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The list is sorted first because directory_iterator gives no order. Only the user's file and
  // the two entries from start() may remain.
  EXPECT_EQ(left, (std::vector<std::string>{".sim-part-0", "gateway.conf", "sub"}));
  std::ifstream user(configs / ".sim-part-0");
  // The user's file under the scratch name still holds exactly its four bytes.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(user)), std::istreambuf_iterator<char>()), "user");
}

// Each fault is shown by the reply field it bends. The order matters: noReply comes last because
// the simulator stops answering after it.
TEST_F(SimServices, FaultSwitches) {
  ASSERT_NO_FATAL_FAILURE(start(1024));
  RTS_UI32 session = sim_->services().session();
  // A listing request (group 8, service 12) for the configs folder; each exchange builds a new
  // one.
  auto list_request = [&] {
    Request r(session, 8, 12);
    r.text(11, "./fenlow/configs");
    return r;
  };
  // Each call hands the simulator a default-constructed Faults with only the lambda's change, so
  // earlier switches do not carry over.
  auto set = [&](auto change) {
    plcsim::Faults f;
    change(f);
    sim_->set_faults(f);
  };

  set([](plcsim::Faults& f) { f.wrongGroup = true; });
  Request g = list_request();
  // 0x89 instead of the 0x88 a group-8 request gets back.
  EXPECT_EQ(call(g).group, 0x89);
  set([](plcsim::Faults& f) { f.wrongService = true; });
  Request s = list_request();
  // 13 instead of the 12 that was asked.
  EXPECT_EQ(call(s).service, 13);

  set([](plcsim::Faults& f) { f.result = 0x21; });
  Request bad = list_request();
  // The result switch replaces the success code with the given value.
  EXPECT_EQ(call(bad).u16(8), 0x21u);

  // Only the matching service is touched.
  set([](plcsim::Faults& f) {
    f.group = 8;
    f.service = 14;
    f.result = 0x21;
  });
  Request other = list_request();
  // The fault is bound to group 8, service 14; a listing (service 12) still succeeds.
  EXPECT_EQ(call(other).u16(8), 0u);

  set([](plcsim::Faults& f) { f.endlessContinuation = true; });
  Request endless = list_request();
  Reply first = call(endless);
  // Code 27 comes with a continuation value in tag 31.
  EXPECT_EQ(first.u16(8), 27u);
  Request more(session, 8, 12);
  // Sending that value back in tag 12 continues the listing, yet it answers 27 again, so a client
  // that follows continuations never finishes.
  more.u32s(12, {first.u32(31)});
  EXPECT_EQ(call(more).u16(8), 27u);

  set([](plcsim::Faults& f) { f.endlessPieces = true; });
  // 5000 bytes, so a transfer cannot finish in a single piece.
  std::ofstream(root_ / "fenlow" / "configs" / "big.bin") << std::string(5000, 'z');
  Request begin(session, 8, 5);
  begin.text(1, "./fenlow/configs/big.bin").u32s(2, {0, 0});
  // Service 5 opens the transfer; tag 3 of its reply is the handle that the service-7 requests
  // name.
  RTS_UI32 handle = call(begin).u32(3);
  for (int i = 0; i < 3; ++i) {
    Request d(session, 8, 7);
    d.u32s(5, {handle, 0});
    Reply r = call(d);
    // Each of the three replies has 0 in tag 6, no tag 7 and a tag 5, so no piece ever ends the
    // transfer.
    EXPECT_EQ(r.u32(6), 0u);
    EXPECT_EQ(r.find(7), nullptr);
    EXPECT_NE(r.find(5), nullptr);
  }

  // A late reply comes, but not before its time.
  set([](plcsim::Faults& f) { f.lateMs = 800; });
  Request late = list_request();
  auto sent = std::chrono::steady_clock::now();
  // The late reply is still a success, and call()'s 20 s wait covers 800 ms.
  EXPECT_EQ(call(late).u16(8), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(800));

  set([](plcsim::Faults& f) { f.loginResult = 2; });
  // With this switch even the right password gets code 2 in tag 32.
  EXPECT_EQ(login("secret").u16(32), 2u);

  // Last: the channel keeps waiting for the answer that never comes.
  set([](plcsim::Faults& f) { f.noReply = true; });
  Request silent = list_request();
  Bytes frame;
  // The client is called directly, because call() would hide ERR_TIMEOUT behind an empty Reply.
  // 1500 ms bounds the wait.
  EXPECT_EQ(client_->call(silent.bytes(), &frame, 1500), ERR_TIMEOUT);
}
}  // namespace
