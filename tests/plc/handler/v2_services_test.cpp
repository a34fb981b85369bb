// The older controller services of the channel base against a scripted V2 exchange: the request
// bytes as the controller reads them in both byte orders, the verdicts of every answer, files in
// pieces with their checksum both ways, the listing, the project information, the retain texts,
// direct addresses, and replies that end before what is read or never stop announcing more.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcSymbolDesc.h"
#include "trace_logger.h"
#include "v2_stub_channel.h"

namespace {
using Bytes = std::vector<RTS_UI8>;

// a is taken by value and b is appended to it, so neither argument changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Adds a terminating zero: z("ab") is {'a', 'b', 0}, while text("ab") has no zero.
Bytes z(const std::string& s) { return text(s) + Bytes{0}; }

// A V2 channel whose exchange replays scripted answers and keeps every request as it went.
class ScriptedChannel : public V2StubChannel {
 public:
  // No device description and no logger.
  explicit ScriptedChannel(PlcConfig* c = nullptr) : V2StubChannel(c, nullptr, RTS_INVALID_HANDLE) {}

  // result is what SendService returns. With no reply, *reply and *size are left untouched.
  struct Answer {
    RTS_I32 result;
    std::optional<Bytes> reply;
  };
  // Answers in order; once they run out every exchange fails, so no loop outlives its script.
  std::deque<Answer> script;
  std::function<Answer()> endless;  // when set, answers every exchange after the script
  std::vector<Bytes> requests;

  // Each request is recorded first, so failed exchanges count too. After 100000 requests every
  // exchange fails regardless of the script. Each reply is copied into a new[] array one byte
  // longer than the reply and handed to the caller.
  RTS_I32 SendService(RTS_UI8* req, RTS_UI32 n, RTS_UI8** reply, RTS_UI32* size) override {
    requests.emplace_back(req, req + n);
    if (requests.size() > 100000) return -1;
    Answer a{-1, std::nullopt};
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    } else if (endless) {
      a = endless();
    }
    if (a.reply) {
      *reply = new RTS_UI8[a.reply->size() + 1];
      std::copy(a.reply->begin(), a.reply->end(), *reply);
      *size = static_cast<RTS_UI32>(a.reply->size());
    }
    return a.result;
  }
  // Queues a successful answer.
  void reply(const Bytes& b) { script.push_back({0, b}); }
  // The table is kept inside the channel so m_pSymbols points at storage that lives with it.
  // Resizing table afterwards would leave that pointer dangling.
  void symbols(std::vector<PlcSymbolDesc> s) {
    table = std::move(s);
    m_pSymbols = table.data();
    m_ulNumOfSymbols = static_cast<RTS_UI32>(table.size());
  }
  std::vector<PlcSymbolDesc> table;
};

// A u16 and a u32 in the controller's order.
Bytes w16(RTS_UI16 v, bool motorola = false) {
  // Motorola order puts the high byte first: w16(0x0102) gives {2, 1}, and w16(0x0102, true) gives
  // {1, 2}.
  return motorola ? Bytes{RTS_UI8(v >> 8), RTS_UI8(v)} : Bytes{RTS_UI8(v), RTS_UI8(v >> 8)};
}
Bytes w32(RTS_UI32 v, bool motorola = false) {
  // Built from two halves: w32(0x11223344) gives {0x44, 0x33, 0x22, 0x11}, and the big-endian form
  // gives {0x11, 0x22, 0x33, 0x44}.
  Bytes b = w16(RTS_UI16(v), motorola), hi = w16(RTS_UI16(v >> 16), motorola);
  return motorola ? hi + b : b + hi;
}
// A two-byte zero status.
const Bytes ok = {0, 0};

// rt is declared first, so the runtime starts before the channel is built and outlives it on
// teardown.
class V2Services : public ::testing::Test {
 protected:
  TraceRuntime rt;
  ScriptedChannel ch;
};

TEST_F(V2Services, RequestsAreLaidOutByteForByte) {
  char retain[32] = "r.ret";
  PlcDirList* list = nullptr;
  PlcPrjInfo* info = nullptr;
  RTS_I32 state = 0, verdict = 0;
  struct Case {
    const char* what;
    std::function<void(CPLCComBase&)> call;
    Bytes little, big;  // the request towards each byte order
  } cases[] = {
      {"state", [&](CPLCComBase& c) { c.GetPlcStatus(&state); }, {16}, {16}},
      {"stop", [](CPLCComBase& c) { c.SetPlcStatus(0); }, {3}, {3}},
      {"start", [](CPLCComBase& c) { c.SetPlcStatus(1); }, {4}, {4}},
      {"reset", [](CPLCComBase& c) { c.ResetPlc(2); }, {19, 2}, {19, 2}},
      {"reload", [&](CPLCComBase& c) { c.ReloadBootproject(&verdict); }, Bytes{146, 0, 0, 0, 0} + z("reload"),
       Bytes{146, 0, 0, 0, 0} + z("reload")},
      {"save retains without a file", [&](CPLCComBase& c) { c.RetainSave(nullptr, 0, nullptr, &verdict); },
       Bytes{146, 0, 0, 0, 0} + z("saveretain"), Bytes{146, 0, 0, 0, 0} + z("saveretain")},
      {"save retains", [&](CPLCComBase& c) { c.RetainSave(retain, sizeof retain, nullptr, &verdict); },
       Bytes{146, 0, 0, 0, 0} + z("saveretain r.ret"), Bytes{146, 0, 0, 0, 0} + z("saveretain r.ret")},
      {"restore retains with an empty file", [&](CPLCComBase& c) { c.RetainRestore("", 0, nullptr, &verdict); },
       Bytes{146, 0, 0, 0, 0} + z("restoreretain"), Bytes{146, 0, 0, 0, 0} + z("restoreretain")},
      {"read a file: the name padded to even", [&](CPLCComBase& c) { c.UploadFile("ab", "up.bin", &verdict); },
       Bytes{49, 0, 4, 0} + z("ab") + Bytes{0}, Bytes{49, 0, 0, 4} + z("ab") + Bytes{0}},
      {"read a file: an even name stays", [&](CPLCComBase& c) { c.UploadFile("abc", "up.bin", &verdict); },
       Bytes{49, 0, 4, 0} + z("abc"), Bytes{49, 0, 0, 4} + z("abc")},
      {"rename", [&](CPLCComBase& c) { c.FileRename("a", "bc", &verdict); },
       Bytes{53, 0, 2, 0} + z("a") + Bytes{3, 0} + z("bc"), Bytes{53, 0, 0, 2} + z("a") + Bytes{0, 3} + z("bc")},
      {"delete", [&](CPLCComBase& c) { c.FileDelete("abc", &verdict); }, Bytes{54, 0, 4, 0} + z("abc"),
       Bytes{54, 0, 0, 4} + z("abc")},
      {"list a folder", [&](CPLCComBase& c) { c.ReadDirectory(&list, "cfg", &verdict); },
       Bytes{72, 0, 4, 0} + z("cfg"), Bytes{72, 0, 0, 4} + z("cfg")},
      {"list without a folder", [&](CPLCComBase& c) { c.ReadDirectory(&list, nullptr, &verdict); },
       Bytes{72, 0, 0, 0, 0}, Bytes{72, 0, 0, 0, 0}},
      {"project information", [&](CPLCComBase& c) { c.GetPrjInfo(&info); }, {17}, {17}},
  };
  // Each case runs on a new channel with an empty script, so every exchange answers -1 and only
  // the first request is compared. Length fields swap with the byte order: 4 is {4, 0} or {0, 4}.
  // "ab" with its zero is three bytes, padded to four. Rename gives "a" a length of 2 and "bc" a
  // length of 3, with no padding.
  for (bool motorola : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (motorola ? " (big-endian)" : ""));
      ScriptedChannel one;
      one.SetMotorola(motorola);
      c.call(one);
      ASSERT_FALSE(one.requests.empty());
      EXPECT_EQ(one.requests.front(), motorola ? c.big : c.little);
      // ReadDirectory may leave a list, so it is freed and cleared before the next case.
      if (list) delete list;
      list = nullptr;
    }
  }
}

TEST_F(V2Services, StateResetReloadRenameAndDeleteVerdicts) {
  // Only 0 and 1 are accepted, and both refusals happen before any request.
  EXPECT_EQ(ch.SetPlcStatus(2), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(ch.SetPlcStatus(-1), PLCCOM_INVALID_PARAMETER);
  EXPECT_TRUE(ch.requests.empty());

  // Each operation gives its return value and its out value (the state, or the verdict); the
  // out value starts at 77.
  using Op = std::function<std::pair<RTS_I32, RTS_I32>(CPLCComBase&)>;
  const Op state = [](CPLCComBase& c) {
    RTS_I32 s = 77;
    RTS_I32 r = c.GetPlcStatus(&s);
    return std::make_pair(r, s);
  };
  // Reset has no out value, so a fixed 77 stands in the pair.
  const Op reset = [](CPLCComBase& c) { return std::make_pair(c.ResetPlc(1), 77); };
  // Wraps a call that writes a verdict into an Op that presets the verdict to 77.
  auto verdict_of = [](std::function<RTS_I32(CPLCComBase&, RTS_I32*)> f) {
    return Op([f](CPLCComBase& c) {
      RTS_I32 v = 77;
      RTS_I32 r = f(c, &v);
      return std::make_pair(r, v);
    });
  };
  const Op reload = verdict_of([](CPLCComBase& c, RTS_I32* v) { return c.ReloadBootproject(v); });
  const Op rename = verdict_of([](CPLCComBase& c, RTS_I32* v) { return c.FileRename("a", "b", v); });
  const Op remove = verdict_of([](CPLCComBase& c, RTS_I32* v) { return c.FileDelete("a", v); });
  // 146 followed by six zero bytes.
  const Bytes head = {146, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Op op;
    RTS_I32 result;
    std::optional<Bytes> reply;
    RTS_I32 returned, out;
  } cases[] = {
      {"state: running", state, 0, Bytes{0, 0, 1}, 0, 1},
      {"state: stopped", state, 0, Bytes{0, 0, 2, 9}, 0, 2},
      {"state: refused", state, 0, Bytes{5, 0, 1}, 0, 77},
      {"state: status only", state, 0, Bytes{0, 0}, PLCCOM_FAILED, 77},
      {"state: one byte", state, 0, Bytes{0}, PLCCOM_FAILED, 77},
      {"state: exchange failed", state, -301, std::nullopt, -301, 77},
      {"reset: done", reset, 0, ok, 0, 77},
      {"reset: refused", reset, 0, Bytes{1, 0}, PLCCOM_NOT_SUPPORTED, 77},
      {"reset: too short", reset, 0, Bytes{0}, PLCCOM_FAILED, 77},
      {"reset: exchange failed", reset, -5, std::nullopt, -5, 77},
      {"reload: reloaded", reload, 0, head + z("reload done"), 0, 0},
      {"reload: error byte", reload, 0, Bytes{146, 3, 0, 0, 0, 0, 0} + z("reload"), 0, PLCCOM_FAILED},
      {"reload: other text", reload, 0, head + z("nothing"), 0, PLCCOM_FAILED},
      {"reload: no text", reload, 0, head, 0, PLCCOM_FAILED},
      {"reload: one byte", reload, 0, Bytes{146}, 0, PLCCOM_FAILED},
      {"reload: no reply", reload, 0, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
      {"reload: exchange failed", reload, -7, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
      {"rename: done", rename, 0, ok, 0, 0},
      {"rename: refused", rename, 0, Bytes{3, 0}, 0, PLCCOM_FAILED},
      {"rename: empty reply", rename, 0, Bytes{}, 0, PLCCOM_FAILED},
      {"rename: no reply", rename, 0, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
      {"rename: exchange failed", rename, -301, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
      {"delete: done", remove, 0, ok, 0, 0},
      {"delete: refused", remove, 0, Bytes{3, 0}, 0, PLCCOM_FAILED},
      {"delete: no reply", remove, 0, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
      {"delete: exchange failed", remove, -301, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED},
  };
  // A state reply is a two-byte status followed by a state byte; any extra byte is ignored. A
  // nonzero status returns 0 but leaves the state at 77, and fewer than three bytes fail. Failed
  // exchanges pass through unchanged for state and reset. For reload, rename and delete a failure
  // becomes PLCCOM_FAILED in both the return and the verdict.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChannel one;
    one.script.push_back({c.result, c.reply});
    EXPECT_EQ(c.op(one), std::make_pair(c.returned, c.out));
    // Exactly one exchange per operation, so nothing is retried.
    EXPECT_EQ(one.requests.size(), 1u);
  }
}

TEST_F(V2Services, RetainAnswersAndTheNameHandedBack) {
  const Bytes head = {146, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    bool restore;
    std::optional<Bytes> reply;
    RTS_I32 size;  // of the caller's buffer (0: none)
    RTS_I32 verdict;
    const char* buffer;  // what the buffer holds afterwards
  } cases[] = {
      {"saved", false, head + z("retains stored in file ret/a.ret"), 32, 0, "ret/a.ret"},
      {"saved, name one short of the buffer", false, head + z("retains stored in file abcd"), 6, 0, "abcd"},
      {"saved, name fills the buffer", false, head + z("retains stored in file abcde"), 6, PLCCOM_BUFFER_SIZE, "x.ret"},
      {"saved without a buffer", false, head + z("retains stored in file a.ret"), 0, 0, "x.ret"},
      {"restored", true, head + z("retains restored out of file b.ret"), 32, 0, "b.ret"},
      {"save answered as a restore", false, head + z("retains restored out of file b.ret"), 32, PLCCOM_FAILED,
       "x.ret"},
      {"no program", false, head + z("ERROR: no program loaded"), 32, PLCCOM_NO_PROGRAM, ""},
      {"file not opened", false, head + z("ERROR: file <c.ret> could not be opened!"), 32, PLCCOM_FILE_OPEN, "c.ret"},
      {"file not opened, cut", false, head + z("ERROR: file <c.ret> could"), 32, PLCCOM_FAILED, "x.ret"},
      {"mismatch on restore", true, head + z("ERROR: retain size didn't match to file <d.ret>!"), 32,
       PLCCOM_RETAIN_MISMATCH, "d.ret"},
      {"mismatch without its end", true, head + z("ERROR: retain size didn't match to file <d.ret"), 32,
       PLCCOM_FAILED, "x.ret"},
      {"mismatch on save", false, head + z("ERROR: retain size didn't match to file <d.ret>!"), 32, PLCCOM_FAILED,
       "x.ret"},
      {"another service answers", false, Bytes{147, 0, 0, 0, 0, 0, 0} + z("retains stored in file a"), 32,
       PLCCOM_FAILED, "x.ret"},
      {"error byte", false, Bytes{146, 1, 0, 0, 0, 0, 0} + z("retains stored in file a"), 32, PLCCOM_FAILED, "x.ret"},
      {"seven bytes", false, head, 32, PLCCOM_FAILED, "x.ret"},
      {"text without its zero", false, head + text("retains stored in file e.ret"), 32, 0, "e.ret"},
      {"no reply", false, std::nullopt, 32, PLCCOM_FAILED, "x.ret"},
  };
  // The call itself returns 0 in every case, and the result is carried only by the verdict and the
  // buffer. A name is copied back only when it is at most two shorter than the buffer: with a size
  // of 6, "abcd" is copied and "abcde" is refused. A size of 0 copies nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChannel one;
    one.script.push_back({0, c.reply});
    char buffer[32] = "x.ret";
    RTS_I32 verdict = 99;
    // Picks which member function the case calls through a pointer to member.
    auto op = c.restore ? &CPLCComBase::RetainRestore : &CPLCComBase::RetainSave;
    EXPECT_EQ((one.*op)(buffer, c.size, nullptr, &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_STREQ(buffer, c.buffer);
  }
  // A failed exchange is returned as it came.
  ch.script.push_back({-9, std::nullopt});
  RTS_I32 verdict = 0;
  EXPECT_EQ(ch.RetainSave(nullptr, 0, nullptr, &verdict), -9);
  // The verdict still becomes PLCCOM_FAILED.
  EXPECT_EQ(verdict, PLCCOM_FAILED);
}

// 2500 bytes go as pieces of 1000, 1000 and 500. The first request carries the more flag (1), the
// piece length, the name length (8, for "plc.bin" plus its zero), the name and the data. Each
// continuation uses 48, and the last piece has the more flag 0. The closing request with 67
// carries the plain byte sum in 32 bits.
TEST_F(V2Services, DownloadGoesInPiecesWithTheSumOfAllBytes) {
  FileBytes data = pattern(2500);
  write_file("big.bin", data);
  RTS_UI32 sum = 0;
  for (RTS_UI8 b : data) sum += b;
  for (bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "big-endian" : "little-endian");
    ScriptedChannel one;
    one.SetMotorola(motorola);
    one.reply(w16(1000, motorola));  // the first piece may also be answered with 1000
    one.reply(ok);
    one.reply(ok);
    one.reply(ok);
    RTS_I32 verdict = 99;
    EXPECT_EQ(one.DownloadFile("big.bin", "plc.bin", &verdict), 0);
    EXPECT_EQ(verdict, 0);
    ASSERT_EQ(one.requests.size(), 4u);
    auto piece = [&](std::size_t from, std::size_t n) { return Bytes(data.begin() + from, data.begin() + from + n); };
    EXPECT_EQ(one.requests[0], (Bytes{47, 1} + w16(1000, motorola) + w16(8, motorola) + z("plc.bin") + piece(0, 1000)));
    EXPECT_EQ(one.requests[1], (Bytes{48, 1} + w16(1000, motorola) + piece(1000, 1000)));
    EXPECT_EQ(one.requests[2], (Bytes{48, 0} + w16(500, motorola) + piece(2000, 500)));
    EXPECT_EQ(one.requests[3], (Bytes{67} + z("plc.bin") + w32(4, motorola) + w32(sum, motorola)));
  }
  // The controller's name defaults to the PC's; one piece carries a small file.
  write_file("small.bin", pattern(1000));
  ScriptedChannel small;
  small.reply(ok);
  small.reply(ok);
  RTS_I32 verdict = 99;
  EXPECT_EQ(small.DownloadFile("small.bin", nullptr, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  ASSERT_EQ(small.requests.size(), 2u);
  // A file of exactly 1000 bytes fits one piece: the more flag is 0, and the next request is
  // already the checksum.
  EXPECT_EQ(small.requests[0][1], 0);
  EXPECT_EQ(small.requests[1][0], 67);
}

TEST_F(V2Services, DownloadFailures) {
  write_file("big.bin", pattern(2500));
  write_file("empty.bin", {});
  struct Case {
    const char* what;
    const char* file;
    std::vector<ScriptedChannel::Answer> answers;
    RTS_I32 returned, verdict;
    std::size_t requests;
  } cases[] = {
      {"no such file", "missing.bin", {}, 0, PLCCOM_FILE_OPEN, 0},
      {"empty file", "empty.bin", {}, 0, PLCCOM_FAILED, 0},
      {"first piece refused", "big.bin", {{0, Bytes{7, 0}}}, 0, PLCCOM_FAILED, 1},
      {"first exchange failed", "big.bin", {{-301, std::nullopt}}, -301, -301, 1},
      {"no reply", "big.bin", {{0, std::nullopt}}, 0, PLCCOM_FAILED, 1},
      {"second piece answered 1000", "big.bin", {{0, ok}, {0, w16(1000)}}, 0, PLCCOM_FAILED, 2},
      {"third exchange failed", "big.bin", {{0, ok}, {0, ok}, {-4, std::nullopt}}, -4, -4, 3},
      {"checksum refused", "big.bin", {{0, ok}, {0, ok}, {0, ok}, {0, Bytes{1, 0}}}, 0, PLCCOM_FAILED, 4},
      {"reply without a status", "big.bin", {{0, Bytes{0}}}, 0, PLCCOM_FAILED, 1},
  };
  // A missing or empty file fails before any request. A failed exchange returns its code as both
  // the return and the verdict. An answer of 1000 is accepted only for the first piece.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChannel one;
    for (const auto& a : c.answers) one.script.push_back(a);
    RTS_I32 verdict = 99;
    EXPECT_EQ(one.DownloadFile(c.file, "plc.bin", &verdict), c.returned);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(one.requests.size(), c.requests);
  }
}

// A read answer: status, more-flag, length, data.
Bytes piece(const FileBytes& data, bool more, RTS_UI16 status = 0) {
  return w16(status) + w16(more) + w16(static_cast<RTS_UI16>(data.size())) + Bytes(data.begin(), data.end());
}

// Pieces of 1000, 1000 and 300. Each request after the first is exactly {50, 0}.
TEST_F(V2Services, UploadWritesEveryPieceAndReplacesTheFileOnlyWhenWhole) {
  FileBytes data = pattern(2300);
  FileBytes a(data.begin(), data.begin() + 1000), b(data.begin() + 1000, data.begin() + 2000),
      c(data.begin() + 2000, data.end());
  ch.reply(piece(a, true));
  ch.reply(piece(b, true));
  ch.reply(piece(c, false));
  RTS_I32 verdict = 99;
  EXPECT_EQ(ch.UploadFile("plc.bin", "up.bin", &verdict), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(read_file("up.bin"), data);
  ASSERT_EQ(ch.requests.size(), 3u);
  EXPECT_EQ(ch.requests[1], (Bytes{50, 0}));
  EXPECT_EQ(ch.requests[2], (Bytes{50, 0}));
  // Without a PC name the controller's name is used; a six-byte answer is an empty file.
  ScriptedChannel empty;
  // Status, more flag and length are all zero: a six-byte answer that creates an empty file.
  empty.reply(w16(0) + w16(0) + w16(0));
  EXPECT_EQ(empty.UploadFile("same.bin", nullptr, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_TRUE(std::filesystem::exists("same.bin"));
  EXPECT_EQ(read_file("same.bin").size(), 0u);

  // keep.bin is rewritten with 77 bytes before each case. Every failure must leave it unchanged
  // and leave no ".partial" file behind.
  FileBytes old = pattern(77);
  struct Case {
    const char* what;
    std::vector<ScriptedChannel::Answer> answers;
  } failures[] = {
      {"refused", {{0, piece(a, false, 80)}}},
      {"exchange failed", {{-301, std::nullopt}}},
      {"no reply", {{0, std::nullopt}}},
      {"length past the reply", {{0, piece(a, false) + Bytes{}}}},
      {"continuation refused", {{0, piece(a, true)}, {0, piece(b, false, 1)}}},
      {"continuation lost", {{0, piece(a, true)}, {-2, std::nullopt}}},
      {"one byte", {{0, Bytes{0}}}},
  };
  // "length past the reply": the announced length is one more than what came.
  failures[3].answers[0].reply->at(4) = static_cast<RTS_UI8>(a.size() + 1);
  // Bytes 4 and 5 hold the little-endian length. 1000 + 1 = 1001 is written as {0xE9, 0x03}.
  failures[3].answers[0].reply->at(5) = static_cast<RTS_UI8>((a.size() + 1) >> 8);
  for (const Case& f : failures) {
    SCOPED_TRACE(f.what);
    write_file("keep.bin", old);
    ScriptedChannel one;
    for (const auto& x : f.answers) one.script.push_back(x);
    RTS_I32 v = 99;
    EXPECT_EQ(one.UploadFile("plc.bin", "keep.bin", &v), 0);
    EXPECT_EQ(v, PLCCOM_FAILED);
    EXPECT_EQ(read_file("keep.bin"), old);
    EXPECT_FALSE(std::filesystem::exists("keep.bin.partial"));
  }
}

TEST_F(V2Services, UploadStopsAControllerThatNeverEnds) {
  // Empty pieces that always announce more.
  ch.endless = [] { return ScriptedChannel::Answer{0, piece({}, true)}; };
  // The upload stops well before 1000 requests, far below the script's stop at 100000, and creates
  // no file.
  RTS_I32 verdict = 99;
  EXPECT_EQ(ch.UploadFile("plc.bin", "up.bin", &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_FAILED);
  EXPECT_LT(ch.requests.size(), 1000u);
  EXPECT_FALSE(std::filesystem::exists("up.bin"));
}

TEST_F(V2Services, UploadToAPathThatCannotBeCreatedAsksNothing) {
  RTS_I32 verdict = 99;
  // The target is opened before the controller is asked, so a path that cannot be created fails
  // with no request sent.
  EXPECT_EQ(ch.UploadFile("plc.bin", "no/such/folder/up.bin", &verdict), 0);
  EXPECT_EQ(verdict, PLCCOM_FILE_OPEN);
  EXPECT_TRUE(ch.requests.empty());
}

TEST_F(V2Services, DirectoryEntriesAreReadOnlyAsFarAsTheReplyHoldsThem) {
  using Entries = std::vector<std::pair<std::string, RTS_UI32>>;
  // A status word and a second zero word. The entry count follows, then one flag byte and one
  // zero-terminated name per entry.
  const Bytes head = w16(0) + w16(0);
  struct Case {
    const char* what;
    RTS_I32 result;
    std::optional<Bytes> reply;
    RTS_I32 returned, verdict;
    bool list;
    Entries entries;
  } cases[] = {
      {"files and a folder", 0, head + w16(3) + Bytes{0} + z("a.txt") + Bytes{1} + z("sub") + Bytes{0x21} + z("x"),
       0, 0, true, {{"a.txt", 0}, {"sub", 1}, {"x", 1}}},
      {"empty", 0, head + w16(0), 0, 0, true, {}},
      {"fewer entries than counted", 0, head + w16(5) + Bytes{0} + z("one"), 0, 0, true, {{"one", 0}}},
      {"last name without its zero", 0, head + w16(2) + Bytes{0} + z("one") + Bytes{0} + text("two"), 0, 0, true,
       {{"one", 0}}},
      {"an empty name", 0, head + w16(1) + Bytes{2, 0}, 0, 0, true, {{"", 0}}},
      {"no count", 0, head, 0, PLCCOM_FAILED, false, {}},
      {"refused", 0, w16(4) + w16(0) + w16(0), 0, PLCCOM_FAILED, false, {}},
      {"no reply", 0, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED, false, {}},
      {"exchange failed", -301, std::nullopt, PLCCOM_FAILED, PLCCOM_FAILED, false, {}},
  };
  // As the cases show, flag bytes 1 and 0x21 read as 1 while 0 and 2 read as 0. Entries stop where
  // the reply ends, even below the count, and a name without its zero is dropped. A refusal
  // returns 0 with verdict FAILED, while no reply or a failed exchange also returns FAILED. No
  // list is made in any failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChannel one;
    one.script.push_back({c.result, c.reply});
    PlcDirList* list = nullptr;
    RTS_I32 verdict = 99;
    EXPECT_EQ(one.ReadDirectory(&list, "d", &verdict), c.returned);
    EXPECT_EQ(verdict, c.verdict);
    ASSERT_EQ(list != nullptr, c.list);
    if (!list) continue;
    Entries got;
    // Each entry is copied into got before the list is freed.
    for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
      char* name = nullptr;
      RTS_UI32 flags = 0;
      list->GetEntry(&name, &flags, i);
      got.emplace_back(name, flags);
    }
    EXPECT_EQ(got, c.entries);
    delete list;
  }
}

TEST_F(V2Services, ProjectInformation) {
  // A null out pointer is refused.
  EXPECT_EQ(ch.GetPrjInfo(nullptr), PLCCOM_INVALID_PARAMETER);
  using Texts = std::vector<std::string>;
  const Bytes numbers = w16(0) + w32(0x11223344) + w32(0x55667788);
  struct Case {
    const char* what;
    RTS_I32 result;
    std::optional<Bytes> reply;
    RTS_I32 returned;
    bool record;
    RTS_UI32 info1, info2;
    Texts texts;
  } cases[] = {
      {"six bytes fill only the first number", 0, w16(0) + w32(0x11223344), 0, true, 0x11223344, 0, {}},
      {"ten bytes", 0, numbers, 0, true, 0x11223344, 0x55667788, {}},
      {"texts after the numbers", 0, numbers + z("Prj 1") + z("two") + z("three") + z("four") + z("five") + z("six"),
       0, true, 0x11223344, 0x55667788, {"Prj 1", "two", "three", "four", "five"}},
      {"texts after a block", 0, numbers + Bytes(16, 0xFF) + z("Prj_2") + z("b"), 0, true, 0x11223344, 0x55667788,
       {"Prj_2", "b"}},
      {"no plain text anywhere", 0, numbers + z("a/b") + Bytes(30, 1), 0, true, 0x11223344, 0x55667788, {}},
      {"a text cut by the end", 0, numbers + z("Prj") + text("cut"), 0, true, 0x11223344, 0x55667788, {"Prj"}},
      {"five bytes", 0, Bytes{0, 0, 1, 2, 3}, 0, false, 0, 0, {}},
      {"refused", 0, w16(1) + w32(1) + w32(2), 0, false, 0, 0, {}},
      {"no reply", 0, std::nullopt, PLCCOM_FAILED, false, 0, 0, {}},
      {"exchange failed", -3, std::nullopt, PLCCOM_FAILED, false, 0, 0, {}},
  };
  // ch is reused, and one answer is queued per case. Six bytes fill only the first number and
  // leave the second 0. At most five texts are taken, so a sixth is ignored; a block of 0xFF is
  // skipped, and a text cut by the end is dropped. Under six bytes, or a nonzero status, gives a
  // null record and a return of 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ch.script.push_back({c.result, c.reply});
    // info first points at a local record, so the test sees the call reset it to null rather than
    // leave it.
    PlcPrjInfo stale{};
    PlcPrjInfo* info = &stale;
    EXPECT_EQ(ch.GetPrjInfo(&info), c.returned);
    ASSERT_EQ(info != nullptr, c.record);
    if (!info) continue;
    EXPECT_EQ(info->ulInfo1, c.info1);
    EXPECT_EQ(info->ulInfo2, c.info2);
    const char* got[] = {info->pszPrjName, info->pszInfo2, info->pszInfo3, info->pszInfo4, info->pszInfo5};
    for (std::size_t i = 0; i < 5; ++i) {
      if (i < c.texts.size()) {
        ASSERT_NE(got[i], nullptr) << i;
        EXPECT_EQ(got[i], c.texts[i]);
      } else {
        EXPECT_EQ(got[i], nullptr) << i;
      }
    }
  }
}

TEST_F(V2Services, DirectAddressesOfSymbols) {
  auto sym = [](RTS_UI16 area, RTS_UI32 offset, RTS_UI32 size) {
    PlcSymbolDesc d{};
    d.usArea = area;
    d.ulOffset = offset;
    d.ulSize = size;
    return d;
  };
  // Arguments are area, offset and size. As the cases read: areas 1, 0 and 2 give I, M and Q, and
  // area 3 gives nothing. Sizes 0, 1, 2 and 4 give X, B, W and D, and size 3 gives nothing.
  ch.symbols({sym(1, 35, 0), sym(0, 8, 2), sym(2, 12, 4), sym(0, 3, 1), sym(0, 8, 3), sym(3, 0, 1), sym(2, 16, 0)});
  struct Case {
    RTS_UI32 index;
    RTS_I32 length;
    const char* text;
  } cases[] = {
      {0, 16, "%IX2.3"}, {1, 16, "%MW4"}, {2, 16, "%QD3"}, {3, 16, "%MB3"}, {4, 16, ""},
      {5, 16, ""},       {6, 16, "%QX1.0"}, {0, 4, "%IX"}, {0, 1, ""},
  };
  // The offset is divided by the size: 8 / 2 = 4 gives %MW4 and 12 / 4 = 3 gives %QD3. Bits split
  // by 16: 35 = 2·16 + 3 gives %IX2.3, and 16 gives %QX1.0. A buffer length of 4 holds "%IX" plus
  // the zero, and a length of 1 holds only the zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ch.GetSymbolAddress(c.index, buffer, c.length), 0);
    EXPECT_STREQ(buffer, c.text);
  }
  char buffer[16];
  // Index 7 is past the seven symbols. A null buffer or a zero length is also refused, and no
  // request is sent, since addresses are computed locally.
  EXPECT_EQ(ch.GetSymbolAddress(7, buffer, 16), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(ch.GetSymbolAddress(0, nullptr, 16), PLCCOM_INVALID_PARAMETER);
  EXPECT_EQ(ch.GetSymbolAddress(0, buffer, 0), PLCCOM_INVALID_PARAMETER);
  EXPECT_TRUE(ch.requests.empty());
}
}  // namespace
