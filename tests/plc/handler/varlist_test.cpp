// Variable lists of the V3 channel against the controller double: definitions in one or
// several pieces, reads with continuations, split and changed values, writes in chunks,
// extension and removal, and controllers whose sizes, counts or continuations would make a
// careless client overflow, allocate without end or loop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ControllerDouble.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;

// Encodes v as four little-endian bytes, so 0x11223344 gives {0x44, 0x33, 0x22, 0x11}. Every tag
// and value comparison below relies on this byte order.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Byte i is (i * 7 + seed) cut to 8 bits. With seed 3 the bytes run 3, 10, 17, … and byte 37 wraps
// from 262 to 6, so a piece that is dropped, repeated or misplaced in a split value changes the
// comparison.
Bytes pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}
// Copies size bytes of a value entry, skipping the PLC_VALUE_HEADER bytes in front of the data.
// The caller must not ask for more bytes than the entry holds.
Bytes value_of(RTS_UI8* v, std::size_t size) { return Bytes(v + PLC_VALUE_HEADER, v + PLC_VALUE_HEADER + size); }
// An entry counts as valid only when its byValid byte is exactly 1; any other value fails the
// check.
bool valid(RTS_UI8* v) { return reinterpret_cast<PlcVarValue*>(v)->byValid == 1; }

// Each test starts with a fresh traced config, a controller double holding five variables, and a
// channel opened on that double.
class VarLists : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_config(config, "plc");
    // 4096 is the buffer size given to the channel. Tests that need requests split into pieces
    // reopen the channel with a smaller size.
    open(4096);
    auto& v = controller.varlists.vars;
    // The first field is the type class, as the infos[2] checks of the first test show for
    // App.text (16). The value's length sets the size: 4 here, 11 for App.text and 1000 for
    // App.big.
    v["App.a"] = {8, le32(0x11223344), 0, -1};
    v["App.b"] = {8, le32(0x55667788), 0, -1};
    v["App.c"] = {8, le32(7), 0, -1};
    v["App.text"] = {16, Bytes(11, 0), 0, -1};
    v["App.big"] = {28, pattern(1000, 3), 0, -1};
  }
  void open(RTS_UI32 buffer) {
    // Assigning channel destroys the previous channel, so after a reopen a test works only with
    // lists defined on the new one.
    channel = std::make_unique<TestChannel>(&config, nullptr, rt.logger, &controller, buffer);
    channel->Open();
  }
  // The names live in names_ and their pointers in ptrs_, so the char* array given to
  // DefineVarList stays valid for the call. Each call replaces both, which makes pointers from an
  // earlier call invalid.
  PlcVarList3* define(std::vector<std::string> names, RTS_I32 dataChange = 0, RTS_I32* result = nullptr) {
    names_ = std::move(names);
    ptrs_.clear();
    for (auto& n : names_) ptrs_.push_back(n.data());
    // r starts at a non-zero value, so a call that never writes its result is not copied out as
    // success.
    RTS_I32 r = 9;
    auto* list = static_cast<PlcVarList3*>(channel->DefineVarList(ptrs_.data(), static_cast<RTS_UI32>(ptrs_.size()),
                                                                   dataChange, 0, &r));
    if (result) *result = r;
    return list;
  }
  // Keeps only the recorded requests of group 9 with the given service. The tests use 1 after
  // definitions, 3 after reads and 4 after writes.
  std::vector<plcdouble::Request> sent(std::uint16_t service) const {
    std::vector<plcdouble::Request> out;
    for (const auto& r : controller.requests)
      if (r.group == 9 && r.service == service) out.push_back(r);
    return out;
  }
  TraceRuntime rt;
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<TestChannel> channel;
  std::vector<std::string> names_;
  std::vector<char*> ptrs_;
};

TEST_F(VarLists, DefineReadAndDeleteOneList) {
  PlcVarList3* list = define({"App.a", "App.b", "App.text"});
  ASSERT_NE(list, nullptr);
  // Three short names fit into a single definition request.
  auto defs = sent(1);
  ASSERT_EQ(defs.size(), 1u);
  std::vector<std::uint32_t> order;
  for (const auto& t : defs[0].tags) order.push_back(t.id);
  // The expected order is two leading tags, then tag 24 holding the count (3, checked below), then
  // one tag 25 per name.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{19, 58, 24, 25, 25, 25}));
  EXPECT_EQ(defs[0].find(19)->data, le32(0x10048));
  EXPECT_EQ(defs[0].find(24)->data, le32(3));
  // Every name tag starts two bytes past a 4-byte boundary. With the ten data bytes checked below,
  // an entry that starts at 4k+2 ends at 4k+12, which is on a boundary.
  for (const auto& t : defs[0].tags) {
    if (t.id == 25) {
      EXPECT_EQ(t.offset % 4, 2u);
    }
  }
  // The name entry begins with the 16-bit little-endian value 6, which is the length of "App.a"
  // with its terminator, followed by the name, the terminator and two zero bytes of padding.
  EXPECT_EQ(defs[0].tags[3].data, (Bytes{6, 0, 'A', 'p', 'p', '.', 'a', 0, 0, 0}));
  EXPECT_EQ(list->ulTotal, 3u);
  EXPECT_EQ(list->infos[2].ulTypeClass, 16u);
  EXPECT_EQ(list->infos[2].ulSize, 11u);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  // The read fills count entries in values, one per defined variable, in definition order.
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(value_of(values[0], 4), le32(0x11223344));
  EXPECT_EQ(value_of(values[1], 4), le32(0x55667788));
  EXPECT_TRUE(valid(values[0]) && valid(values[1]) && valid(values[2]));
  auto reads = sent(3);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].find(19), nullptr) << "flags are sent only when they differ from the list's";
  RTS_UI32 sizes[3] = {};
  // GetValueSizes reports each variable's size from the definition, so App.text gives 11.
  EXPECT_EQ(channel->GetValueSizes(list, sizes, 3, 0), 0);
  EXPECT_EQ(sizes[2], 11u);
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
  // Deleting the only list must empty the controller's table, which shows the list was removed on
  // the controller too.
  EXPECT_TRUE(controller.varlists.lists.empty());
}

TEST_F(VarLists, RefusedVariablesStayInvalidAndOtherRefusalsFailTheDefinition) {
  // With refuse 15 only App.b is marked refused and the list is still defined. With refuse 3,
  // further down, the whole definition fails.
  controller.varlists.vars["App.b"].refuse = 15;
  PlcVarList3* list = define({"App.a", "App.b", "App.c"});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->infos[1].ulTypeClass, PLC_CLASS_REFUSED);
  // A refused entry gets all-ones in both its size and its handle.
  EXPECT_EQ(list->infos[1].ulSize, 0xFFFFFFFFu);
  EXPECT_EQ(list->infos[1].ulHandle, 0xFFFFFFFFu);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  // Reading twice shows the refused entry stays invalid on later reads as well, while its
  // neighbour keeps reading 7.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
    EXPECT_FALSE(valid(values[1]));
    EXPECT_TRUE(valid(values[2]));
    EXPECT_EQ(value_of(values[2], 4), le32(7));
  }
  channel->DeleteVarList(list, 0);
  controller.varlists.vars["App.b"].refuse = 3;
  RTS_I32 result = 0;
  EXPECT_EQ(define({"App.a", "App.b"}, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
  EXPECT_TRUE(controller.varlists.lists.empty()) << "a failed definition leaves no list on the controller";
}

// Each case must end in fewer than ten requests. It ends either with a list in which App.b is
// refused, or, when the controller asks to continue for ever, with no list at all.
TEST_F(VarLists, HostileDefinitionsEndWithAnErrorOrARefusedVariable) {
  struct Case {
    const char* what;
    std::int64_t size;  // announced for App.b
    bool extra, endless;
    bool defined;
  } cases[] = {{"size 0xFFFFFFFF", 0xFFFFFFFF, false, false, true},
               {"size that wraps with the value header", 0xFFFFFFFB, false, false, true},
               {"size past any controller", 0x40000000, false, false, true},
               {"more answers than variables", -1, true, false, true},
               {"more for ever", -1, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three settings are written on every pass, so no case inherits the previous one's fault.
    // An announcedSize of -1 leaves App.b with its real size, which is why the refused check below
    // skips those cases.
    controller.varlists.vars["App.b"].announcedSize = c.size;
    controller.varlists.extraAnswers = c.extra;
    controller.varlists.endlessMore = c.endless;
    // Requests are counted from here, so the bound of ten catches a client that keeps sending
    // after endless continuation answers.
    std::size_t before = controller.requests.size();
    PlcVarList3* list = define({"App.a", "App.b"});
    EXPECT_LT(controller.requests.size() - before, 10u);
    ASSERT_EQ(list != nullptr, c.defined);
    // No list exists here, so there is nothing to delete.
    if (!list) continue;
    EXPECT_EQ(list->ulTotal, 2u);
    if (c.size >= 0) {
      EXPECT_EQ(list->infos[1].ulTypeClass, PLC_CLASS_REFUSED);
    }
    channel->DeleteVarList(list, 1);
  }
}

// Forty names of 31 or 32 characters each are far more than the 512-byte buffer opened below
// holds, so the definition needs several requests.
TEST_F(VarLists, ListsLongerThanARequestGoInPiecesOrInOneExtensibleList) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string n = "App.variable_with_a_long_name_" + std::to_string(i);
    controller.varlists.vars[n] = {8, le32(static_cast<std::uint32_t>(i)), 0, -1};
    names.push_back(n);
  }
  for (bool extensible : {false, true}) {
    SCOPED_TRACE(extensible ? "extensible" : "pieces");
    controller.varlists.extensible = extensible;
    // Clearing the table and the delete count on each pass lets the checks below count only this
    // pass's lists.
    controller.varlists.lists.clear();
    controller.varlists.deletes = 0;
    open(512);
    PlcVarList3* list = define(names);
    ASSERT_NE(list, nullptr);
    int pieces = 0;
    for (PlcVarList3* p = list; p; p = p->pNext) ++pieces;
    // Without extension, the client's chain of pieces matches the controller's lists one to one.
    // With extension there is a single piece.
    EXPECT_EQ(pieces, extensible ? 1 : static_cast<int>(controller.varlists.lists.size()));
    EXPECT_GT(sent(1).size(), 1u);
    if (!extensible) {
      EXPECT_GT(pieces, 1);
      // The second piece starts where the first one ends: its ulFirst equals the first piece's
      // ulCount.
      EXPECT_EQ(list->pNext->ulFirst, list->ulCount);
    } else {
      EXPECT_EQ(controller.varlists.lists.size(), 1u);
      // The last definition request carries tag 16 only in the extensible case, per the message.
      EXPECT_NE(sent(1).back().find(16), nullptr) << "the same controller list takes the rest";
    }
    RTS_UI8** values = nullptr;
    RTS_UI32 count = 0;
    ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
    ASSERT_EQ(count, 40u);
    for (RTS_UI32 i = 0; i < count; ++i) EXPECT_EQ(value_of(values[i], 4), le32(i));
    EXPECT_EQ(channel->DeleteVarList(list, 0), 0);
    // One delete reaches the controller for each piece in the chain.
    EXPECT_EQ(controller.varlists.deletes, pieces);
    EXPECT_TRUE(controller.varlists.lists.empty());
  }
}

TEST_F(VarLists, ReadsContinueAfterMoreAndJoinSplitValues) {
  // App.big's 1000 bytes are above the 100 limit, so they arrive in parts. The third read asks for
  // the part starting at byte 300, and the client must join the parts in order.
  controller.varlists.readPage = 1;
  controller.varlists.splitAbove = 100;
  controller.varlists.splitPiece = 300;
  PlcVarList3* list = define({"App.a", "App.big", "App.c"});
  ASSERT_NE(list, nullptr);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  EXPECT_EQ(value_of(values[1], 1000), pattern(1000, 3));
  EXPECT_EQ(value_of(values[2], 4), le32(7));
  auto reads = sent(3);
  ASSERT_GE(reads.size(), 5u);
  // The first read has no tag 37. The continuation puts App.big's handle in tag 37, and the next
  // read puts the offset 300 in tag 69.
  EXPECT_EQ(reads[0].find(37), nullptr);
  EXPECT_EQ(reads[1].find(37)->data, le32(list->infos[1].ulHandle));
  ASSERT_NE(reads[2].find(69), nullptr);
  EXPECT_EQ(reads[2].find(69)->data, le32(300));
  channel->DeleteVarList(list, 0);
}

TEST_F(VarLists, HostileReadsEndWithAnError) {
  struct Case {
    const char* what;
    std::function<void(plcdouble::VarLists&)> fault;
    RTS_I32 result;
  } cases[] = {
      {"more for ever", [](plcdouble::VarLists& s) { s.endlessMore = true; }, PLCCOM_FAILED},
      {"bad quality", [](plcdouble::VarLists& s) { s.quality = 1; }, PLCCOM_FAILED},
      {"variables gone", [](plcdouble::VarLists& s) { s.readResult = 16; }, PLCCOM_VARS_INVALID},
      {"consistency time-out", [](plcdouble::VarLists& s) { s.readResult = 34; }, PLCCOM_CONSISTENCY_TIMEOUT},
      {"not allowed", [](plcdouble::VarLists& s) { s.readResult = 2307; }, PLCCOM_SYNC_NOT_ALLOWED},
      {"value shorter than the variable", [](plcdouble::VarLists& s) { s.vars["App.a"].value.resize(2); },
       PLCCOM_FAILED},
      {"split piece past the value", [](plcdouble::VarLists& s) {
         // The variable is defined as 4 bytes, but the double now holds 6 and sends them in parts
         // of 3, so the second part reaches byte 6, past the variable's end.
         s.splitAbove = 1;
         s.splitPiece = 3;
         s.vars["App.a"].value.resize(6);
       }, PLCCOM_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The double is reset for each case, the list is defined on a healthy controller, and the
    // fault is applied only just before the read.
    controller.varlists = plcdouble::VarLists{};
    controller.varlists.vars["App.a"] = {8, le32(1), 0, -1};
    controller.varlists.vars["App.c"] = {8, le32(2), 0, -1};
    PlcVarList3* list = define({"App.a", "App.c"});
    ASSERT_NE(list, nullptr);
    c.fault(controller.varlists);
    std::size_t before = controller.requests.size();
    RTS_UI8** values = nullptr;
    RTS_UI32 count = 0;
    EXPECT_EQ(channel->ReadVarList(list, &values, &count), c.result);
    EXPECT_LT(controller.requests.size() - before, 10u);
    // This check only matters in the time-out case, where the first value must not be left valid.
    EXPECT_FALSE(valid(list->values[0]) && c.result == PLCCOM_CONSISTENCY_TIMEOUT);
    channel->DeleteVarList(list, 1);
  }
}

TEST_F(VarLists, ChangedValuesListOnlyWhatChanged) {
  // The final argument 1 defines the list with changed-value reporting, which the reads below use.
  PlcVarList3* list = define({"App.a", "App.b", "App.c"}, 1);
  ASSERT_NE(list, nullptr);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0, changedCount = 0;
  RTS_UI32* changed = nullptr;
  // The first read after the definition reads everything even when changed values are asked.
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, nullptr), 0);
  ASSERT_EQ(channel->GetChangedValues(list, nullptr, &values, &count, &changed, &changedCount), 0);
  EXPECT_EQ(changedCount, 3u);
  // Changing only App.b makes the next read report exactly index 1.
  controller.varlists.vars["App.b"].value = le32(99);
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, nullptr), 0);
  ASSERT_EQ(channel->GetChangedValues(list, nullptr, &values, &count, &changed, &changedCount), 0);
  ASSERT_EQ(changedCount, 1u);
  EXPECT_EQ(changed[0], 1u);
  EXPECT_EQ(value_of(values[1], 4), le32(99));
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, nullptr), 0);
  // A third read with nothing changed reports zero changes.
  channel->GetChangedValues(list, nullptr, &values, &count, &changed, &changedCount);
  EXPECT_EQ(changedCount, 0u);
  PlcVarList3* plain = define({"App.a"});
  EXPECT_EQ(channel->SendVarList(plain, nullptr, nullptr, nullptr, 0, nullptr), 0);
  // Asking for changed values on a list defined without them returns PLCCOM_NO_MEMORY, even though
  // a plain read of the same list succeeds.
  EXPECT_EQ(channel->SendVarList(plain, nullptr, nullptr, nullptr, 1, nullptr), PLCCOM_NO_MEMORY);
  channel->DeleteVarList(plain, 0);
  channel->DeleteVarList(list, 0);
}

TEST_F(VarLists, WrittenVariablesAreReadByTheirHandlesBeforeTheChangedOnes) {
  PlcVarList3* list = define({"App.a", "App.b", "App.c"}, 1);
  ASSERT_NE(list, nullptr);
  // A 1 in flags[i] marks variable i as written; here only App.b is marked.
  RTS_UI32 flags[3] = {0, 1, 0};
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0, changedCount = 0;
  RTS_UI32* changed = nullptr;
  // Right after the definition everything is read, without a pass of its own for the flags.
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags), 0);
  ASSERT_EQ(sent(3).size(), 1u);
  ASSERT_EQ(channel->GetChangedValues(list, flags, &values, &count, &changed, &changedCount), 0);
  EXPECT_EQ(changedCount, 3u);

  // App.b is both written and changed, while App.c is only changed, so each pass has something to
  // report.
  controller.varlists.vars["App.b"].value = le32(0xB0B0);
  controller.varlists.vars["App.c"].value = le32(0xC0C0);
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags), 0);
  auto reads = sent(3);
  // Three reads so far: the one from the first pass, then a pass selecting written handles, then
  // the list pass.
  ASSERT_EQ(reads.size(), 3u);
  std::vector<std::uint32_t> order;
  for (const auto& t : reads[1].tags) order.push_back(t.id);
  // The handle pass sends tags 19 and 16, then one tag 31 per written variable.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{19, 16, 31}));
  // The flags in this pass are the list's flags with bit 0x4 cleared and 0x20 set. For example,
  // list flags of 0x5 become 0x21.
  EXPECT_EQ(reads[1].find(19)->data, le32((list->ulFlags & ~0x4u) | 0x20));
  EXPECT_EQ(reads[1].find(31)->data, le32(list->infos[1].ulHandle));
  EXPECT_EQ(reads[2].find(19), nullptr) << "the list pass reads with the list's own flags";
  ASSERT_EQ(channel->GetChangedValues(list, flags, &values, &count, &changed, &changedCount), 0);
  ASSERT_EQ(changedCount, 2u);
  // Changed indexes come back in index order: App.b, found through its handle, then App.c, found
  // by the change pass.
  EXPECT_EQ(changed[0], 1u);
  EXPECT_EQ(changed[1], 2u);
  EXPECT_EQ(value_of(values[1], 4), le32(0xB0B0));
  EXPECT_EQ(flags[1], 0u) << "the written flag is spent";
  // Nothing written: no pass for the flags.
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags), 0);
  // With nothing written, only one new read request is sent.
  EXPECT_EQ(sent(3).size(), 4u);
  // A written variable the controller no longer knows ends the first pass; the list pass still
  // runs and its result counts, and the variable is not reported as read.
  auto& onController = controller.varlists.lists.begin()->second;
  onController.vars.erase(onController.vars.begin() + 1);
  onController.lastRead.erase(onController.lastRead.begin() + 1);
  flags[1] = 1;
  EXPECT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags), 0);
  // The flag stays set because App.b was not read in this round.
  EXPECT_EQ(flags[1], 1u);
  ASSERT_EQ(channel->GetChangedValues(list, flags, &values, &count, &changed, &changedCount), 0);
  EXPECT_EQ(changedCount, 0u);
  channel->DeleteVarList(list, 0);
}

TEST_F(VarLists, WrittenHandlesThatDoNotFitOneRequestGoInTheNext) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    names.push_back("App.v" + std::to_string(i));
    controller.varlists.vars[names.back()] = {8, le32(static_cast<std::uint32_t>(i)), 0, -1};
  }
  // A 96-byte buffer leaves too little room for thirty handles in one request.
  open(96);
  PlcVarList3* list = define(names, 1);
  ASSERT_NE(list, nullptr);
  // The first read after the definition reads everything, so no flags are needed yet.
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, nullptr), 0);
  std::vector<RTS_UI32> flags(30, 1);
  // Every value changes and every flag is set, so all thirty variables must come back through
  // their handles.
  for (int i = 0; i < 30; ++i) controller.varlists.vars[names[i]].value = le32(1000u + i);
  std::size_t before = sent(3).size();
  ASSERT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags.data()), 0);
  std::size_t selectedRequests = 0;
  auto reads = sent(3);
  for (std::size_t i = before; i < reads.size(); ++i)
    if (reads[i].find(31)) ++selectedRequests;
  EXPECT_GT(selectedRequests, 1u);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0, changedCount = 0;
  RTS_UI32* changed = nullptr;
  ASSERT_EQ(channel->GetChangedValues(list, flags.data(), &values, &count, &changed, &changedCount), 0);
  ASSERT_EQ(changedCount, 30u);
  // Indexes 0 to 29 come back in order with their new values, so handles spread over several
  // requests are neither lost nor repeated.
  for (RTS_UI32 i = 0; i < 30; ++i) {
    EXPECT_EQ(changed[i], i);
    EXPECT_EQ(value_of(values[i], 4), le32(1000u + i));
  }
  // A controller that says "more" and sends nothing ends the read with an error.
  controller.varlists.endlessMore = true;
  flags.assign(30, 1);
  before = controller.requests.size();
  EXPECT_EQ(channel->SendVarList(list, nullptr, nullptr, nullptr, 1, flags.data()), PLCCOM_FAILED);
  EXPECT_LT(controller.requests.size() - before, 10u);
  channel->DeleteVarList(list, 1);
}

TEST_F(VarLists, WriteVarsSendsNamesAndValuesAndSizesByTheirWidth) {
  Bytes a = le32(0xA1A2A3A4), b = le32(0xB1B2B3B4);
  RTS_UI8* two[] = {a.data(), b.data()};
  char na[] = "App.a", nb[] = "App.b";
  char* names[] = {na, nb};
  // A count of zero sends no write request and still returns 0.
  EXPECT_EQ(channel->WriteVars(names, 0, two, nullptr), 0);
  EXPECT_TRUE(sent(4).empty());
  RTS_UI32 sizes[] = {4, 4};
  ASSERT_EQ(channel->WriteVars(names, 2, two, sizes), 0);
  auto writes = sent(4);
  ASSERT_EQ(writes.size(), 1u);
  const auto& w = writes[0];
  std::vector<std::uint32_t> order;
  for (const auto& t : w.tags) order.push_back(t.id);
  // The request holds one tag 19 (zero, checked next), then a tag 33 name and a tag 30 value for
  // each variable.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{19, 33, 30, 33, 30}));
  EXPECT_EQ(w.tags[0].data, le32(0));
  // The name is padded with zeros to 8 bytes, since "App.a" with its terminator is 6.
  EXPECT_EQ(w.tags[1].data, (Bytes{'A', 'p', 'p', '.', 'a', 0, 0, 0}));
  // The value tag holds the 4-byte size first, then the value's bytes as given.
  EXPECT_EQ(w.tags[2].data, (Bytes{4, 0, 0, 0, 0xA4, 0xA3, 0xA2, 0xA1}));
  EXPECT_EQ(controller.varlists.vars["App.a"].value, a);
  EXPECT_EQ(controller.varlists.vars["App.b"].value, b);

  // Without sizes: the width letter of a direct address, else the symbol's size (none here).
  struct Case {
    const char* name;
    std::uint32_t size;
  } widths[] = {{"%MB1", 1}, {"%qx0.1", 1}, {"%MW4", 2}, {"%iw2", 2}, {"%MD8", 4}, {"%md9", 4},
                {"%ML3", 8}, {"%Ml5", 8}, {"%MQ1", 0}, {"%MW", 0}, {"App.unloaded", 0}};
  // B and X give 1 byte, W 2, D 4 and L 8, in either case. Q, a letter with no address, and a
  // plain symbol with no symbols loaded all give 0.
  for (const Case& c : widths) {
    SCOPED_TRACE(c.name);
    // The double holds a value of the expected width for each name, so the write matches what it
    // stores.
    controller.varlists.vars[c.name] = {8, pattern(c.size, 1), 0, -1};
    Bytes value = pattern(8, 5);
    RTS_UI8* one[] = {value.data()};
    char* name[] = {const_cast<char*>(c.name)};
    ASSERT_EQ(channel->WriteVars(name, 1, one, nullptr), 0);
    // The expected tag is the size as four bytes, then that many bytes of the 8-byte source,
    // padded with zeros to a multiple of 4. %MB1 gives 1,0,0,0, one byte and three zeros; a width
    // of 0 gives only the four size bytes.
    EXPECT_EQ(sent(4).back().find(30)->data, [&] {
      Bytes expect = le32(c.size);
      expect.insert(expect.end(), value.begin(), value.begin() + c.size);
      while (expect.size() % 4) expect.push_back(0);
      return expect;
    }());
  }
}

TEST_F(VarLists, WriteVarsSplitsLargeValuesAndEndsOnEveryFault) {
  open(256);
  Bytes big = pattern(1000, 11), a = le32(5);
  RTS_UI8* values[] = {big.data(), a.data()};
  char nbig[] = "App.big", na[] = "App.a";
  char* names[] = {nbig, na};
  RTS_UI32 sizes[] = {1000, 4};
  // These settings make the double take less than it is offered, twice. The "chunks never taken"
  // case below, which sets both very high, shows this must end in failure rather than a loop.
  controller.varlists.takeLess = 8;
  controller.varlists.takeLessTimes = 2;
  ASSERT_EQ(channel->WriteVars(names, 2, values, sizes), 0);
  EXPECT_EQ(controller.varlists.vars["App.big"].value, big);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, a);
  std::size_t chunks = 0;
  for (const auto& r : sent(4))
    if (r.find(69)) ++chunks;
  // Writing 1000 bytes through a 256-byte buffer needs more than three requests carrying tag 69.
  EXPECT_GT(chunks, 3u);

  struct Case {
    const char* what;
    std::function<void(plcdouble::ControllerDouble&)> fault;
    RTS_UI32 sizeOfA;
    RTS_I32 result;
  } cases[] = {
      {"a size the controller does not take", [](plcdouble::ControllerDouble&) {}, 2, PLCCOM_ECHO_LENGTH},
      {"an unknown name", [](plcdouble::ControllerDouble& c) { c.varlists.vars.erase("App.a"); }, 4, PLCCOM_FAILED},
      {"a failed request", [](plcdouble::ControllerDouble& c) { c.varlists.writeResult = 5; }, 4, PLCCOM_FAILED},
      {"names never answered", [](plcdouble::ControllerDouble& c) { c.varlists.withholdAnswers = true; }, 4,
       PLCCOM_FAILED},
      {"chunks never taken", [](plcdouble::ControllerDouble& c) {
         c.varlists.takeLess = 100000;
         c.varlists.takeLessTimes = 1000;
       }, 4, PLCCOM_FAILED},
      {"no reply", [](plcdouble::ControllerDouble& c) { c.faults.noReply = true; }, 4, PLCCOM_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the variables and the transport faults are reset for each case, so only this case's
    // fault is active.
    controller.varlists = plcdouble::VarLists{};
    controller.faults = plcdouble::Faults{};
    controller.varlists.vars["App.big"] = {28, Bytes(1000, 0), 0, -1};
    controller.varlists.vars["App.a"] = {8, le32(0), 0, -1};
    c.fault(controller);
    // The sizes array is reused across cases; only App.a's entry changes.
    sizes[1] = c.sizeOfA;
    std::size_t before = controller.requests.size();
    EXPECT_EQ(channel->WriteVars(names, 2, values, sizes), c.result);
    // A bound of 20 requests lets the 1000-byte value go in chunks but still catches a writer that
    // never stops.
    EXPECT_LT(controller.requests.size() - before, 20u);
  }
}

TEST_F(VarLists, WritesGoWholeOrInChunksAndCheckTheirSizes) {
  open(256);
  PlcVarList3* list = define({"App.a", "App.big", "App.text"});
  ASSERT_NE(list, nullptr);
  Bytes a = le32(0xCAFE), big = pattern(1000, 9);
  char text[32] = "a text longer than the variable";
  RTS_UI8* values[3] = {a.data(), big.data(), reinterpret_cast<RTS_UI8*>(text)};
  // A count of 2 for a 3-variable list is refused before anything is sent.
  EXPECT_EQ(channel->WriteVarList(list, 2, values, nullptr), PLCCOM_ECHO_LENGTH);
  EXPECT_TRUE(sent(4).empty());
  // 999 does not match App.big's 1000 bytes, so the call fails.
  RTS_UI32 wrong[3] = {4, 999, 11};
  EXPECT_EQ(channel->WriteVarList(list, 3, values, wrong), PLCCOM_ECHO_LENGTH);
  controller.varlists.takeLess = 8;
  controller.varlists.takeLessTimes = 2;
  ASSERT_EQ(channel->WriteVarList(list, 3, values, nullptr), 0);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, a);
  EXPECT_EQ(controller.varlists.vars["App.big"].value, big);
  // Without sizes, the text is cut to App.text's 11 bytes: the first ten characters, "a text lon",
  // then a zero.
  EXPECT_EQ(controller.varlists.vars["App.text"].value, (Bytes{'a', ' ', 't', 'e', 'x', 't', ' ', 'l', 'o', 'n', 0}));
  bool chunked = false;
  for (const auto& r : sent(4)) chunked = chunked || r.find(69) != nullptr;
  EXPECT_TRUE(chunked);
  controller.varlists.writeResult = 34;
  // A write result of 34 maps to the consistency time-out, the same as a read result of 34.
  EXPECT_EQ(channel->WriteVarList(list, 3, values, nullptr), PLCCOM_CONSISTENCY_TIMEOUT);
  controller.varlists.writeResult = 0;
  controller.varlists.takeLess = 100000;
  controller.varlists.takeLessTimes = 1000;
  std::size_t before = controller.requests.size();
  EXPECT_EQ(channel->WriteVarList(list, 3, values, nullptr), PLCCOM_FAILED) << "nothing taken, again and again";
  EXPECT_LT(controller.requests.size() - before, 10u);
  channel->DeleteVarList(list, 0);
}

TEST_F(VarLists, ExtendingAndShorteningNeedAnExtensibleList) {
  controller.varlists.extensible = false;
  PlcVarList3* fixed = define({"App.a", "App.b"});
  ASSERT_NE(fixed, nullptr);
  char* more[] = {const_cast<char*>("App.c")};
  RTS_UI8** values = nullptr;
  std::size_t before = controller.requests.size();
  // A list that cannot be extended refuses both changes without sending any request, as the
  // unchanged request count shows.
  EXPECT_EQ(channel->AddVarsToVarList(fixed, more, 1, &values), PLCCOM_NOT_SUPPORTED);
  RTS_UI32 index[] = {0};
  EXPECT_EQ(channel->RemoveVarsFromVarList(fixed, index, 1, &values), PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(controller.requests.size(), before);
  channel->DeleteVarList(fixed, 0);

  controller.varlists.extensible = true;
  PlcVarList3* list = define({"App.a", "App.b"});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(channel->AddVarsToVarList(list, more, 1, &values), 0);
  EXPECT_EQ(list->ulTotal, 3u);
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  EXPECT_EQ(value_of(values[2], 4), le32(7));
  RTS_UI32 unsorted[] = {1, 0};
  // The indexes to remove must be ascending; {1, 0} fails.
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, unsorted, 2, &values), PLCCOM_FAILED);
  RTS_UI32 outside[] = {3};
  // Index 3 is not below ulTotal 3, so the call fails.
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, outside, 1, &values), PLCCOM_FAILED);
  RTS_UI32 first[] = {0, 2};
  // Removing 0 and 2 leaves only App.b, which the next read confirms.
  ASSERT_EQ(channel->RemoveVarsFromVarList(list, first, 2, &values), 0);
  EXPECT_EQ(list->ulTotal, 1u);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(value_of(values[0], 4), le32(0x55667788));
  // A remove result of 770 maps to PLCCOM_NOT_SUPPORTED and leaves the list as it was.
  controller.varlists.removeResult = 770;
  RTS_UI32 last[] = {0};
  EXPECT_EQ(channel->RemoveVarsFromVarList(list, last, 1, &values), PLCCOM_NOT_SUPPORTED);
  EXPECT_EQ(list->ulTotal, 1u);
  // An extension the controller refuses gives back the old list.
  char* unknown[] = {const_cast<char*>("App.none")};
  // The double refuses App.none, so the extension fails and the list keeps its single variable.
  controller.varlists.vars["App.none"].refuse = 4;
  EXPECT_EQ(channel->AddVarsToVarList(list, unknown, 1, &values), PLCCOM_FAILED);
  EXPECT_EQ(list->ulTotal, 1u);
  channel->DeleteVarList(list, 0);
}

TEST_F(VarLists, SendServiceCopiesTheReplyIntoTheCallersBuffer) {
  PlcVarList3* list = define({"App.a"});
  // Resends the last frame the double recorded, which is the definition request just made.
  Bytes request = controller.frames.back();
  RTS_UI8* reply = nullptr;
  RTS_UI32 size = 0;
  // Calls the V3 base's SendService directly. Given a null reply pointer, it returns a new buffer,
  // which the test releases with delete[].
  ASSERT_EQ(channel->CPLCComBase3::SendService(request.data(), static_cast<RTS_UI32>(request.size()), &reply, &size), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_GT(size, 20u);
  EXPECT_EQ(reply[4], 0x89);
  delete[] reply;
  RTS_UI8 own[8];
  RTS_UI8* ownPtr = own;
  // A caller-supplied buffer without a size pointer is rejected with PLCCOM_INVALID_PARAMETER.
  EXPECT_EQ(channel->CPLCComBase3::SendService(request.data(), static_cast<RTS_UI32>(request.size()), &ownPtr, nullptr),
            PLCCOM_INVALID_PARAMETER);
  channel->DeleteVarList(list, 0);
}
}  // namespace
