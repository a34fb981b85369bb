// SymARTI end to end against the controller double: open, login, load the symbols in chunks
// (and a local copy that stays inside its folder), read and write variables through lists,
// close; and the engine's address and list rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "arti_fixture.h"
#include "controller_double.h"
#include "plc/arti/SymARTI.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "sdb_writer.h"
#include "service_double.h"

namespace {
using arti_double::Bytes;
using arti_double::ControllerDouble;
using arti_double::Framing;
using arti_double::ServiceDouble;

// The sample project with a 600-byte buffer and the memory the double answers from.
sdbw::File project() {
  // The sample project has 5 types and 5 variables. Appending a BYTE scalar and a 600-byte array
  // of it gives the 7 types and 6 symbols the load tests expect. The BYTE takes type index 5,
  // which the array names as its element, and the array takes index 6, which `PLC_PRG.big` uses.
  // The variable sits in area 0 at offset 1000, where the tests poke its bytes.
  auto f = sdbw::sample();
  f.types.push_back(sdbw::scalar(2, 1, "BYTE"));
  f.types.push_back(sdbw::array(600, "ARRAY [0..599] OF BYTE", 5, {{0, 599}}));
  f.vars.push_back(sdbw::var("PLC_PRG.big", 6, 'b', 0, 1000));
  return f;
}

// Each test runs twice: `false` is the Intel byte order and `true` is the Motorola byte order, as
// named by the instantiation below.
class SymArtiTest : public ::testing::TestWithParam<bool> {
 protected:
  // The built image is served as the runtime file `DOWNLOAD.SDB`, read 300 bytes per answer, so
  // loading it takes several read requests. The controller double speaks L2 framing on a TCP port
  // it picks itself, and the channel descriptor points at that port on loopback.
  void SetUp() override {
    ASSERT_TRUE(rt.started());
    motorola = GetParam();
    svc = std::make_unique<ServiceDouble>(motorola);
    Bytes image = project().build();
    svc->files["DOWNLOAD.SDB"] = image;
    svc->fileChunk = 300;
    dbl = std::make_unique<ControllerDouble>(Framing::L2, motorola);
    // `dbl` is declared after `svc`, so it is destroyed first, and the `svc` this service function
    // reaches stays alive as long as the double can call it.
    dbl->service = [this](const Bytes& b) { return svc->handle(b); };
    desc.lType = ARTI_DRV_TCP_L2;
    std::strcpy(desc.tcp.szAddress, "127.0.0.1");
    desc.tcp.usPort = dbl->listen_tcp();
    folder = rt.folder().path() / "symbols";
    std::filesystem::create_directories(folder);
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. A failed open still returns its negative channel, and the test goes on with it.
  RTS_I32 open_and_login() {
    RTS_I32 ch = SymARTIOpenChannel(&desc, -1, 0);
    EXPECT_GE(ch, 0);
    EXPECT_TRUE(SymARTILogin(ch, flags(), 5000));
    EXPECT_TRUE(SymARTILoginResult(ch));
    return ch;
  }
  // The Motorola runs add 0x10000 to the login and logout flags.
  RTS_UI32 flags() const { return motorola ? 0x10001u : 1u; }
  // Reverses a byte literal written low byte first for the Motorola runs, so `{0x34, 0x12}`
  // becomes `{0x12, 0x34}`. The test then states controller memory in one form for both orders.
  Bytes order(Bytes b) const { return motorola ? Bytes(b.rbegin(), b.rend()) : b; }

  ArtiRuntime rt;
  bool motorola = false;
  std::unique_ptr<ServiceDouble> svc;
  std::unique_ptr<ControllerDouble> dbl;
  ARTIDriverDesc desc{};
  std::filesystem::path folder;
};

TEST_P(SymArtiTest, LoadReadWriteClose) {
  RTS_I32 ch = open_and_login();
  SymARTISetSymbolFilePath(folder.c_str());
  SymARTISymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  // The first load has no local copy, so it reads `DOWNLOAD.SDB` from the controller in 300-byte
  // chunks and stores the copy in `folder`.
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, &symbols, &count)) << SymARTIGetLastError(ch);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(SymARTIGetSDBProjectID(ch), 0x1234u);
  EXPECT_EQ(SymARTIGetNumOfTypes(ch), 7u);
  // The local copy is named after the controller's project, inside the folder.
  EXPECT_TRUE(std::filesystem::exists(folder / "Sample.sdb"));
  // `names_asked` records the runtime file names the double was asked for. An unchanged count
  // after the second load shows the symbols came from the local copy.
  auto asked = svc->names_asked().size();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, &symbols, &count));
  EXPECT_EQ(svc->names_asked().size(), asked);  // the right local copy: no runtime file read

  // A 600-byte variable over a 512-byte buffer comes in two blocks.
  Bytes big(600);
  // The pattern `i * 3` wraps at 256, so byte 200 holds 88. This keeps the bytes on both sides of
  // a block boundary distinct.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 3);
  svc->poke(0, 1000, big);
  // `PLC_PRG.counter` is the sample's INT at offset 100 of area 0.
  svc->poke(0, 100, order({0x34, 0x12}));
  // A return of 0 means the size was taken. With 512 bytes, the 600-byte variable no longer fits
  // one request.
  ASSERT_EQ(SymARTISetCommBufferSize(ch, 512), 0);
  // `plc_prg.BIG` differs in case from the declared `PLC_PRG.big`, so this also checks that names
  // are looked up regardless of case.
  const char* names[] = {"plc_prg.BIG", "PLC_PRG.counter"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, names, 2);
  ASSERT_NE(list, nullptr) << SymARTIGetLastError(ch);
  int before = svc->symbol_requests();
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_TRUE(SymARTIUpdateVarList(ch, 5000, list, &values, &n)) << SymARTIGetLastError(ch);
  // Two symbolic requests for a single list: one per block of the split variable, with the counter
  // riding along in one of them.
  EXPECT_EQ(svc->symbol_requests() - before, 2);
  ASSERT_EQ(n, 2u);
  // In each value entry, byte 4 is 1 when the value is valid, and the value itself starts at byte
  // 5.
  EXPECT_EQ(values[0][4], 1);
  EXPECT_EQ(Bytes(values[0] + 5, values[0] + 605), big);
  EXPECT_EQ(values[1][4], 1);
  RTS_UI16 counter;
  // The value is copied into a host integer and must equal 0x1234 in both runs, so the channel has
  // already brought it into host order.
  std::memcpy(&counter, values[1] + 5, 2);
  EXPECT_EQ(counter, 0x1234);

  // Write the counter; the controller keeps its own byte order.
  RTS_UI16 next = 0x5678;
  void* value[] = {&next};
  const char* one[] = {"PLC_PRG.counter"};
  ASSERT_TRUE(SymARTIWriteVars(ch, 0, 5000, one, 1, value)) << SymARTIGetLastError(ch);
  // The same host value lands as `{0x78, 0x56}` for Intel and `{0x56, 0x78}` for Motorola.
  EXPECT_EQ(svc->memory(0, 100, 2), order({0x78, 0x56}));
  EXPECT_TRUE(SymARTIDeleteVarList(ch, list));
  // A list handle works only once: the second delete finds nothing and reports an argument error.
  EXPECT_FALSE(SymARTIDeleteVarList(ch, list));
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_ERR_ARGUMENT);
  EXPECT_TRUE(SymARTILogout(ch, flags(), 5000));
  EXPECT_TRUE(SymARTILogoutResult(ch));
  EXPECT_TRUE(SymARTICloseChannel(ch));
}

TEST_P(SymArtiTest, ADownloadedFileNeverLeavesItsFolder) {
  // Project names that climb out with `..`, nest with either slash, or carry a newline. Each one
  // must still load the six symbols, and only the name of the local copy may change.
  for (const char* hostile : {"../escape", "..", "a/../../b", "sub\\..\\..\\c", "bad\nname"}) {
    SCOPED_TRACE(hostile);
    svc->projectName = hostile;
    RTS_I32 ch = open_and_login();
    SymARTISetSymbolFilePath(folder.c_str());
    RTS_UI32 count = 0;
    EXPECT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, &count));
    EXPECT_EQ(count, 6u);
    SymARTICloseChannel(ch);
  }
  // Nothing beside or above the folder, nothing but plain files in it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(rt.folder().path())) {
    auto rel = std::filesystem::relative(e.path(), folder);
    if (e.is_regular_file() && e.path().extension() == ".sdb") {
      EXPECT_EQ(rel.begin()->string(), rel.filename().string()) << e.path();
    }
  }
  // This is where `../escape` would have put its copy if the name were joined to the folder
  // unchecked.
  EXPECT_FALSE(std::filesystem::exists(rt.folder().path() / "escape.sdb"));
}

TEST_P(SymArtiTest, ListRulesAndErrors) {
  RTS_I32 ch = open_and_login();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  ASSERT_EQ(SymARTISetCommBufferSize(ch, 512), 0);
  const char* big[] = {"PLC_PRG.big"};
  // Read consistency refuses a list of two blocks at definition.
  EXPECT_EQ(SymARTIDefineVarListMP(ch, 5000, big, 1, 1, CF_READ_CONSISTENCE), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_READ_SPLIT);
  // A write list of two blocks under write consistency.
  EXPECT_EQ(SymARTIDefineVarListMP(ch, 5000, big, 1, 2, CF_WRITE_CONSISTENCE), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_WRITE_TOO_BIG);
  const char* missing[] = {"nothing.here"};
  EXPECT_EQ(SymARTIDefineVarList(ch, 5000, missing, 1), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_NOT_FOUND);
  // A reduced size that is not a multiple of the element size.
  const char* values[] = {"PLC_PRG.values"};
  // `PLC_PRG.values` is an array of INT with a swap size of 2. A reduced size of 3 leaves 3 % 2 =
  // 1 byte of a partial element.
  SymARTISizePair three{nullptr, 3};
  EXPECT_EQ(SymARTIDefineVarListExt(ch, 5000, values, 1, &three), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_SWAP_SIZE);
  // A second read send while one is active.
  SYMARTI_HANDLE a = SymARTIDefineVarList(ch, 5000, big, 1), b = SymARTIDefineVarList(ch, 5000, values, 1);
  ASSERT_TRUE(a && b);
  // While `a` is sent and its answer not yet taken, sending `b` fails with SYMARTI_ACTIVE.
  // Collecting `a` through UpdateVarListBlocks ends the pending read.
  ASSERT_TRUE(SymARTISendVarList(ch, 1, 5000, a));
  EXPECT_FALSE(SymARTISendVarList(ch, 1, 5000, b));
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_ACTIVE);
  EXPECT_TRUE(SymARTIUpdateVarListBlocks(ch, 5000, a));
  // A project changed on the controller.
  svc->projectId = 0x9999;
  EXPECT_FALSE(SymARTISendVarList(ch, 1, 5000, b));
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_CHANGED);
  // A rebuilt image carrying the new id lets UpdateSDD load symbols that match the controller,
  // which then reports that the description changed.
  svc->files["DOWNLOAD.SDB"] = [] {
    auto f = project();
    f.projectId = 0x9999;
    return f.build();
  }();
  SymARTIDeleteVarList(ch, a);
  SymARTIDeleteVarList(ch, b);
  EXPECT_EQ(SymARTIUpdateSDD(ch, 5000), SYMARTI_SDD_CHANGED);
  EXPECT_EQ(SymARTIGetSDBProjectID(ch), 0x9999u);
  // With project id 0 the controller reports no project: UpdateSDD returns 0 and leaves
  // SYMARTI_NO_PROJECT as the last error.
  svc->projectId = 0;
  EXPECT_EQ(SymARTIUpdateSDD(ch, 5000), 0);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_NO_PROJECT);
  // Browsing past the end.
  RTS_UI32 n = SymARTIGetNumOfSymbols(ch);
  // Valid indexes run from 0 to n - 1, so n is one past the end.
  EXPECT_EQ(SymARTIGetSymbolDescByIndex(ch, n), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_EOT);
  SymARTISymbolDesc* all = nullptr;
  SymARTIGetSymbols(ch, &all, &n);
  // Setting the browse entry to the last name returns its index, n - 1. The next symbol then does
  // not exist, and the current one is still the last entry, so a failed step does not move the
  // cursor.
  ASSERT_EQ(SymARTISetBrowseEntry(ch, all[n - 1].pszName), RTS_I32(n - 1));
  EXPECT_EQ(SymARTIGetNextSymbol(ch), nullptr);
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_EOT);
  EXPECT_EQ(SymARTIGetSymbolDesc(ch), &all[n - 1]);
  EXPECT_TRUE(SymARTICloseChannel(ch));
}

TEST_P(SymArtiTest, WriteResultIsReportedOnce) {
  RTS_I32 ch = open_and_login();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  const char* names[] = {"PLC_PRG.counter"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, names, 1);
  RTS_UI16 v = 7;
  void* values[] = {&v};
  ASSERT_TRUE(SymARTIWriteVarList(ch, 0, 5000, list, values));
  // The result of a write list can be fetched only once. The second call finds no pending result
  // and reports an argument error.
  EXPECT_TRUE(SymARTIWriteResult(ch));
  EXPECT_FALSE(SymARTIWriteResult(ch));
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_ERR_ARGUMENT);
  SymARTIDeleteVarList(ch, list);
  SymARTICloseChannel(ch);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SymArtiTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Motorola" : "Intel"; });

TEST_P(SymArtiTest, ALoggedOpenWritesItsTraceToItsOwnLogger) {
  // The last argument, 1, opens the channel with logging. Its trace goes to a logger named
  // `SymARTI`, which LogOpen finds by that name.
  RTS_I32 ch = SymARTIOpenChannelLogged(&desc, -1, 0, 0, 0, RTS_INVALID_HANDLE, 1);
  ASSERT_GE(ch, 0);
  RTS_HANDLE logger = LogOpen("SymARTI", nullptr);
  ASSERT_FALSE(rts_invalid(logger));
  auto texts = log_texts(logger);
  // `has` captures `texts` by reference, so each later reassignment of `texts` from the logger is
  // what the next checks search.
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("SymARTI: V 2.5.3.1"));
  EXPECT_TRUE(has("ARTISymbol: <-SymARTIOpenChannelLogged(lChannel=" + std::to_string(ch) + ")"));
  ASSERT_TRUE(SymARTILogin(ch, flags(), 5000) && SymARTILoginResult(ch));
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  const char* missing[] = {"nothing.here"};
  EXPECT_EQ(SymARTIDefineVarList(ch, 5000, missing, 1), nullptr);
  texts = log_texts(logger);
  EXPECT_TRUE(has("   SymARTIDefineVarListExtMP(): -> symbol nothing.here not found"));
  EXPECT_TRUE(SymARTICloseChannel(ch));
  texts = log_texts(logger);
  EXPECT_TRUE(has("ARTISymbol: <-SymARTICloseChannel(bResult=1)"));
}

TEST_P(SymArtiTest, AnInvalidPieceLeavesItsBytesAndTheLastPieceSetsTheFlag) {
  RTS_I32 ch = open_and_login();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  ASSERT_EQ(SymARTISetCommBufferSize(ch, 512), 0);
  const char* big[] = {"PLC_PRG.big"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, big, 1);
  ASSERT_NE(list, nullptr);
  // The first update reads the 0xAA bytes. Then the memory becomes 0xBB, so the bytes in the
  // output show which blocks the second update actually copied.
  Bytes a(600, 0xAA), b(600, 0xBB);
  svc->poke(0, 1000, a);
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_TRUE(SymARTIUpdateVarList(ch, 5000, list, &values, &n));
  svc->poke(0, 1000, b);
  // The next symbolic request is the first block of the coming update.
  svc->invalidRequest = svc->symbol_requests() + 1;  // the first of the two blocks
  ASSERT_TRUE(SymARTIUpdateVarList(ch, 5000, list, &values, &n));
  Bytes got(values[0] + 5, values[0] + 605);
  // Of the 600 bytes, the first block carries 501 and the second 99. With the first block answered
  // invalid, its 501 bytes keep the old 0xAA, and the 99 bytes from the second block are new.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 501), Bytes(501, 0xAA));
  EXPECT_EQ(Bytes(got.begin() + 501, got.end()), Bytes(99, 0xBB));
  // The flag still reads 1, because the last piece of the variable came in a valid block.
  EXPECT_EQ(values[0][4], 1);
  // Plus 2 skips the first block of the coming update and marks the second, which holds the
  // variable's last piece, so the valid flag drops to 0.
  svc->invalidRequest = svc->symbol_requests() + 2;  // now the block with the last piece
  ASSERT_TRUE(SymARTIUpdateVarList(ch, 5000, list, &values, &n));
  EXPECT_EQ(values[0][4], 0);
  SymARTIDeleteVarList(ch, list);
  SymARTICloseChannel(ch);
}

TEST_P(SymArtiTest, AnAsynchronousReadIsTakenByGetValues) {
  RTS_I32 ch = open_and_login();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  svc->poke(0, 100, order({0x00, 0x07}));
  const char* names[] = {"PLC_PRG.counter"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, names, 1);
  // A send with 0 starts the read without waiting for its answer. GetValues is polled until the
  // list's one entry has arrived.
  ASSERT_TRUE(SymARTISendVarList(ch, 0, 5000, list));
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_TRUE(eventually([&] { return SymARTIGetValues(ch, list, &values, &n) && n == 1; }));
  // The value bytes are read only between Enter and Leave of the list access.
  SymARTIEnterVarListAccess(0, list);
  EXPECT_EQ(values[0][4], 1);
  // The bytes are put together low byte first, and the result must be 0x0700 in both runs, so the
  // delivered value has the same layout whatever order the controller uses.
  EXPECT_EQ(values[0][5] | values[0][6] << 8, 0x0700);
  SymARTILeaveVarListAccess(0, list);
  SymARTIDeleteVarList(ch, list);
  SymARTICloseChannel(ch);
}

TEST_P(SymArtiTest, WriteListsOfTwoBlocks) {
  RTS_I32 ch = open_and_login();
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  ASSERT_EQ(SymARTISetCommBufferSize(ch, 512), 0);
  const char* big[] = {"PLC_PRG.big"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, big, 1);
  ASSERT_NE(list, nullptr);
  Bytes value(600);
  // `255 - i` wraps below zero, so byte 256 holds 255 again.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = std::uint8_t(255 - i);
  void* values[] = {value.data()};
  // A plain write list refuses a value that needs two blocks. The MP variant below splits it into
  // two symbolic requests instead.
  EXPECT_FALSE(SymARTIWriteVarList(ch, 0, 5000, list, values));
  EXPECT_EQ(SymARTIGetLastError(ch), SYMARTI_WRITE_SPLIT);
  int before = svc->symbol_requests();
  ASSERT_TRUE(SymARTIWriteVarListMP(ch, 0, 5000, list, values, 0)) << SymARTIGetLastError(ch);
  EXPECT_EQ(svc->symbol_requests() - before, 2);
  EXPECT_EQ(svc->memory(0, 1000, 600), value);
  SymARTIDeleteVarList(ch, list);
  SymARTICloseChannel(ch);
}

TEST_P(SymArtiTest, AChangedProjectIsAdoptedInSpecialMode) {
  // Special mode is switched on only around the open. The list defined after it is cleared still
  // adopts the controller's new project id, so the channel keeps the mode it was opened with.
  SymARTISetSpecialMode(1);
  RTS_I32 ch = open_and_login();
  SymARTISetSpecialMode(0);
  ASSERT_TRUE(SymARTILoadSymbols(ch, motorola, 5000, 0, nullptr, nullptr));
  svc->projectId = 0x4321;
  const char* names[] = {"PLC_PRG.counter"};
  SYMARTI_HANDLE list = SymARTIDefineVarList(ch, 5000, names, 1);
  ASSERT_NE(list, nullptr) << SymARTIGetLastError(ch);
  EXPECT_EQ(SymARTIGetSDBProjectID(ch), 0x4321u);
  SymARTIDeleteVarList(ch, list);
  SymARTICloseChannel(ch);
}

TEST_P(SymArtiTest, OfflineLoadsFromALocalFile) {
  Bytes image = project().build();
  auto path = folder / "plant.sdb";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  SYMARTI_HANDLE offline = nullptr;
  SymARTISymbolDesc* symbols = nullptr;
  RTS_UI32 count = 0;
  // Offline loads use no channel and return a handle of their own. GetSymbolsOffline hands back
  // the same symbol array, not a new one.
  ASSERT_TRUE(SymARTILoadSymbolsOffline(0, 0, &symbols, &count, path.c_str(), &offline));
  EXPECT_EQ(count, 6u);
  SymARTISymbolDesc* again = nullptr;
  RTS_UI32 n = 0;
  EXPECT_TRUE(SymARTIGetSymbolsOffline(offline, &again, &n));
  EXPECT_EQ(again, symbols);
  EXPECT_TRUE(SymARTIDeleteSymbolsOffline(offline));
  EXPECT_FALSE(SymARTIDeleteSymbolsOffline(offline));
  // Errors without a channel are read through channel -1.
  EXPECT_EQ(SymARTIGetLastError(-1), SYMARTI_ERR_ARGUMENT);
  // A file that does not parse.
  std::ofstream(folder / "broken.sdb", std::ios::binary) << "not a symbol file";
  EXPECT_FALSE(SymARTILoadSymbolsOffline(0, 0, &symbols, &count, (folder / "broken.sdb").c_str(), &offline));
  EXPECT_EQ(SymARTIGetLastError(-1), SYMARTI_PARSE_ERROR);
}

TEST(SymArti, DirectAddresses) {
  struct Row {
    const char* name;
    bool ok;
    RTS_UI16 area;
    RTS_UI32 offset, size;
  } rows[] = {
      {"%MW3", true, 0, 6, 2},    {"%IX2.5", true, 1, 37, 0}, {"%QD1", true, 2, 4, 4}, {"%I2.5", true, 1, 37, 0},
      {"%MB3.1", false, 0, 0, 0}, {"%IX2.16", false, 0, 0, 0}, {"%M", false, 0, 0, 0}, {"%ZW1", false, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SymVarAddress a;
    ASSERT_EQ(SymParseDirectAddress(r.name, &a), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(a.area, r.area);
    EXPECT_EQ(a.offset, r.offset);
    EXPECT_EQ(a.size, r.size);
  }
}

TEST(SymArti, VersionAndAnOpenWithoutDescription) {
  ArtiRuntime rt;
  EXPECT_EQ(SymARTIGetVersion(), 0x02050301u);
  EXPECT_STREQ(SymARTIGetVersionString(), "2.5.3.1");
  EXPECT_EQ(SymARTIOpenChannel(nullptr, -1, 0), -1);
  EXPECT_EQ(SymARTIGetLastError(-1), SYMARTI_ERR_ARGUMENT);
}
}  // namespace
