// The group-8 file services against the controller double: requests as the controller reads
// them, files in pieces both ways byte for byte, the listing with continuations, and every
// way a controller can fail a transfer without the file on the PC suffering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ControllerDouble.h"
#include "file_bytes.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;

// The four bytes are read little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is cast
// before shifting, because a byte of 0x80 or more shifted 24 as an int would reach the sign bit.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class Files : public ::testing::Test {
 protected:
  // The channel talks straight to the controller double and has no device description. Its file
  // names are relative paths.
  void SetUp() override {
    traced_config(config, "plc");
    channel = std::make_unique<TestChannel>(&config, nullptr, rt.logger, &controller);
    channel->Open();
  }
  // Requests of one service in the order they went.
  std::vector<plcdouble::Request> sent(std::uint16_t service) const {
    std::vector<plcdouble::Request> out;
    for (const auto& r : controller.requests)
      if (r.group == 8 && r.service == service) out.push_back(r);
    return out;
  }
  // The data bytes one download piece can carry: what the first piece of a big file took.
  std::uint32_t piece_size() {
    // The probe file is 20000 bytes, so its first piece shows the full capacity. The data count is
    // the first word of tag 6 in the first piece request. The double is then reset so that the
    // probe's requests never count in a test.
    write_file("probe", pattern(20000));
    RTS_I32 verdict = -1;
    channel->DownloadFile("probe", "probe", &verdict);
    std::uint32_t n = u32(sent(4).at(0).find(6)->data, 0);
    controller = plcdouble::ControllerDouble{};
    return n;
  }
  TraceRuntime rt;
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<TestChannel> channel;
};

TEST_F(Files, DownloadSendsTheFileInPiecesAsLargeAsTheBufferAllows) {
  const std::uint32_t piece = piece_size();
  ASSERT_GT(piece, 3000u);
  struct Case {
    const char* what;
    std::size_t size, pieces;
  } cases[] = {{"empty", 0, 0}, {"one piece", piece, 1}, {"one piece and a byte", piece + 1u, 2},
               {"large", 40u * piece + 17u, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh double for each case keeps the request lists and counters per case.
    controller = plcdouble::ControllerDouble{};
    Bytes data = pattern(c.size);
    write_file("local.bin", data);
    RTS_I32 verdict = -1;
    EXPECT_EQ(channel->DownloadFile("local.bin", "/cfg/remote.bin", &verdict), 0);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(controller.store.files["/cfg/remote.bin"], data);
    EXPECT_EQ(sent(4).size(), c.pieces);
    // begin: name, CRC and size; end: handle then the name
    auto begin = sent(2).at(0);
    // Tag 1 of the begin request (service 2) carries the remote name as a C string. Tag 2 carries
    // the CRC in bytes 0 to 3 and the size in bytes 4 to 7, and the CRC is compared with one
    // computed from the local file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(begin.find(1)->data.data())), "/cfg/remote.bin");
    RTS_UI32 crc = 0;
    SysFileGenerateCRC2("local.bin", 0, &crc);
    EXPECT_EQ(u32(begin.find(2)->data, 0), crc);
    EXPECT_EQ(u32(begin.find(2)->data, 4), c.size);
    auto end = sent(8).at(0);
    // The end request (service 8) carries tag 7: the handle word 0x100, then the name, padded to a
    // multiple of 4 bytes.
    EXPECT_EQ(u32(end.find(7)->data, 0), 0x100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(end.find(7)->data.data() + 4)), "/cfg/remote.bin");
    EXPECT_EQ(end.find(7)->data.size() % 4, 0u);
    // Every piece carries tag 6 before tag 5, and tag 5 starts with the same handle 0x100.
    for (const auto& r : sent(4)) {
      EXPECT_EQ(r.tags.at(0).id, 6u);
      EXPECT_EQ(r.tags.at(1).id, 5u);
      EXPECT_EQ(u32(r.find(5)->data, 0), 0x100u);
    }
  }
}

TEST_F(Files, DownloadFailuresAbortWithTheHandle) {
  struct Case {
    const char* what;
    std::function<void(plcdouble::ControllerDouble&)> setup;
    RTS_I32 verdict;
    int aborts, commits;
  } cases[] = {
      {"begin refused", [](auto& c) { c.store.beginResult = 3; }, -1, 1, 0},
      {"piece refused", [](auto& c) { c.store.pieceResult = 1; }, -1, 1, 0},
      {"end refused", [](auto& c) { c.store.endResult = 1; }, -1, 0, 1},
      {"no handle: taken without data", [](auto& c) { c.store.noHandle = true; }, 0, 0, 0},
      {"no reply", [](auto& c) { c.faults.noReply = true; }, -1, 0, 0},
  };
  write_file("local.bin", pattern(5000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    c.setup(controller);
    // The verdict is preset to 7, so a verdict the call never sets shows as a mismatch.
    RTS_I32 verdict = 7;
    EXPECT_EQ(channel->DownloadFile("local.bin", nullptr, &verdict), 0);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(controller.aborts, c.aborts);
    EXPECT_EQ(controller.commits, c.commits);
  }
  RTS_I32 verdict = 0;
  // A local file that does not exist and a null local name both return 0. They differ only in the
  // verdict: -1 and -517.
  EXPECT_EQ(channel->DownloadFile("missing.bin", nullptr, &verdict), 0);
  EXPECT_EQ(verdict, -1);
  EXPECT_EQ(channel->DownloadFile(nullptr, "x", &verdict), 0);
  EXPECT_EQ(verdict, -517);
}

TEST_F(Files, UploadBringsTheFileByteForByte) {
  struct Case {
    const char* what;
    std::size_t size, piece;
  } cases[] = {{"empty", 0, 1000}, {"one piece", 1000, 1000}, {"one piece and a byte", 1001, 1000},
               {"large", 300000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    controller.store.uploadPiece = c.piece;
    controller.store.files["/cfg/a.bin"] = pattern(c.size);
    RTS_I32 verdict = -1;
    EXPECT_EQ(channel->UploadFile("/cfg/a.bin", "a.bin", &verdict), 0);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(read_file("a.bin"), pattern(c.size));
    // The upload must not leave a ".partial" file beside the target once it has finished.
    EXPECT_FALSE(std::filesystem::exists("a.bin.partial"));
    EXPECT_EQ(sent(7).size(), (c.size + c.piece - 1) / c.piece);
    EXPECT_EQ(controller.commits, 1);
  }
}

// Whatever goes wrong, the file already on the PC stays as it was and nothing is left beside it.
TEST_F(Files, AFailedUploadNeverTouchesTheFileOnThePc) {
  struct Case {
    const char* what;
    std::function<void(plcdouble::ControllerDouble&)> setup;
    RTS_I32 returned;
    int aborts;
  } cases[] = {
      {"refused", [](auto& c) { c.store.beginResult = 5; }, 0, 0},
      {"not on the controller", [](auto& c) { c.store.files.clear(); }, 0, 0},
      {"piece with an error", [](auto& c) { c.store.pieceResult = 2; }, 0, 1},
      {"last piece too early", [](auto& c) { c.store.lastPieceEarly = true; }, 0, 1},
      {"more than announced", [](auto& c) { c.store.oversizePiece = true; }, 0, 1},
      {"endless empty pieces", [](auto& c) { c.store.endlessEmptyPieces = true; }, 0, 1},
      {"no reply", [](auto& c) { c.faults.noReply = true; }, -1, 0},
      {"reply of another service", [](auto& c) { c.faults.wrongService = true; }, -1, 0},
  };
  Bytes old = pattern(777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    // 5000 bytes in pieces of 100 is 50 fetches. With begin and end, a whole transfer stays well
    // under the 100-request bound, so only a loop the channel fails to stop would reach it.
    controller.store.uploadPiece = 100;
    controller.store.files["/cfg/a.bin"] = pattern(5000);
    c.setup(controller);
    write_file("keep.bin", old);
    RTS_I32 verdict = 0;
    EXPECT_EQ(channel->UploadFile("/cfg/a.bin", "keep.bin", &verdict), c.returned);
    EXPECT_EQ(verdict, -1);
    EXPECT_EQ(read_file("keep.bin"), old);
    EXPECT_FALSE(std::filesystem::exists("keep.bin.partial"));
    EXPECT_EQ(controller.aborts, c.aborts);
    EXPECT_LT(controller.requests.size(), 100u) << "a controller's loop is bounded";
  }
  RTS_I32 verdict = 0;
  EXPECT_EQ(channel->UploadFile(nullptr, "x", &verdict), 0);
  EXPECT_EQ(verdict, -517);
}

TEST_F(Files, ListingWithContinuationsFlagsAndRefusedNames) {
  // Names with "..", "/", "\\" or a control character are dropped, and so is the ".." folder. "a
  // b.xml" with its space is kept. The folder flag for "modules" comes out as 2.
  controller.store.folders["./fenlow/configs"] = {{"gateway.conf", false}, {"modules", true},  {"a b.xml", false},
                                                  {"../escape", false},    {"sub/x", false},   {"back\\x", false},
                                                  {"bell\a", false},       {"..", true},       {"last.xml", false}};
  // Nine entries in pages of 2 take 5 listing requests. Only the first carries the folder in tag
  // 11; each continuation carries tag 12 alone.
  controller.store.listingPage = 2;
  PlcDirList* list = nullptr;
  RTS_I32 verdict = -1;
  ASSERT_EQ(channel->ReadDirectory(&list, "./fenlow/configs", &verdict), 0);
  ASSERT_EQ(verdict, 0);
  ASSERT_NE(list, nullptr);
  std::vector<std::pair<std::string, RTS_UI32>> got;
  for (RTS_I32 i = 0; i < list->GetCount(); ++i) {
    char* name = nullptr;
    RTS_UI32 flags = 0;
    list->GetEntry(&name, &flags, i);
    got.emplace_back(name, flags);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, RTS_UI32>>{
                     {"gateway.conf", 0}, {"modules", 2}, {"a b.xml", 0}, {"last.xml", 0}}));
  delete list;
  auto listings = sent(12);
  ASSERT_EQ(listings.size(), 5u);
  EXPECT_NE(listings[0].find(11), nullptr);
  for (std::size_t i = 1; i < listings.size(); ++i) {
    ASSERT_EQ(listings[i].tags.size(), 1u);
    EXPECT_EQ(listings[i].tags[0].id, 12u);
  }
  // without a folder: no tag at all
  controller = plcdouble::ControllerDouble{};
  // A null folder sends the listing request with no tag at all.
  ASSERT_EQ(channel->ReadDirectory(&list, nullptr, &verdict), 0);
  delete list;
  EXPECT_TRUE(sent(12).at(0).tags.empty());
}

TEST_F(Files, ListingsThatNeverEndOrFailAreGivenUpWhole) {
  struct Case {
    const char* what;
    std::function<void(plcdouble::ControllerDouble&)> setup;
    // Every failure leaves `list` null. A missing reply returns -1, and the failures the
    // controller answers with return 0.
    RTS_I32 returned, verdict;
  } cases[] = {
      {"endless continuation", [](auto& c) { c.store.endlessContinuation = true; }, 0, -1},
      {"error result", [](auto& c) { c.store.singleResult = 4; }, 0, -1},
      {"no reply", [](auto& c) { c.faults.noReply = true; }, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller = plcdouble::ControllerDouble{};
    controller.store.folders["d"] = {{"one", false}};
    c.setup(controller);
    PlcDirList* list = nullptr;
    RTS_I32 verdict = 0;
    EXPECT_EQ(channel->ReadDirectory(&list, "d", &verdict), c.returned);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(list, nullptr) << "a partial list is never handed out";
    EXPECT_LT(controller.requests.size(), 100u);
  }
}

TEST_F(Files, SingleServices) {
  using Op = std::function<RTS_I32(TestChannel&, RTS_I32*)>;
  struct Case {
    const char* what;
    Op op;
    std::uint16_t service;
    std::uint32_t tag;
    std::vector<std::string> names;
  } cases[] = {
      {"rename file", [](auto& c, auto* v) { return c.FileRename("a", "b", v); }, 15, 1, {"a", "b"}},
      {"delete file", [](auto& c, auto* v) { return c.FileDelete("a", v); }, 14, 1, {"a"}},
      {"create folder", [](auto& c, auto* v) { return c.CreateDirectory("d", v); }, 16, 11, {"d"}},
      {"rename folder", [](auto& c, auto* v) { return c.RenameDirectory("d", "e", v); }, 18, 11, {"d", "e"}},
      {"delete folder", [](auto& c, auto* v) { return c.DeleteDirectory("d", v); }, 17, 11, {"d"}},
  };
  for (const Case& c : cases) {
    for (std::uint16_t result : {0, 9}) {
      SCOPED_TRACE(std::string(c.what) + " answered " + std::to_string(result));
      controller = plcdouble::ControllerDouble{};
      controller.store.singleResult = result;
      RTS_I32 verdict = 5;
      EXPECT_EQ(c.op(*channel, &verdict), 0);
      EXPECT_EQ(verdict, result == 0 ? 0 : -1);
      auto r = sent(c.service).at(0);
      ASSERT_EQ(r.tags.size(), c.names.size());
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(r.tags[i].id, c.tag);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.tags[i].data.data())), c.names[i]);
      }
    }
  }
  controller = plcdouble::ControllerDouble{};
  RTS_I32 verdict = 0;
  // A rename with a null new name is refused with verdict -517 before any request is sent.
  EXPECT_EQ(channel->FileRename("a", nullptr, &verdict), 0);
  EXPECT_EQ(verdict, -517);
  EXPECT_TRUE(controller.requests.empty()) << "nothing is sent for a missing name";
  // A missing reply makes both the return and the verdict -1.
  controller.faults.noReply = true;
  EXPECT_EQ(channel->FileDelete("a", &verdict), -1);
  EXPECT_EQ(verdict, -1);
}

}  // namespace
