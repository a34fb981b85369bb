// Synchronous variable lists of the handler over a connected V3 channel and the controller
// double: defined, read, written and deleted on request, refused without a connection or
// without write access, and deleted locally once the connection is gone; writes by name, and
// written values going through into the cyclic lists and read back from the controller.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "double_handler.h"
#include "plc/handler/PlcVarList3.h"

namespace {
using plcdouble::Bytes;

// Builds the four bytes of v with the low byte first, as the double stores values; le32(42) gives
// {42, 0, 0, 0}.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Each test starts with the controller double holding two variables, App.a at 41 and App.b at 42,
// and the handler h still unconnected.
class SyncLists : public DoubleHandler {
 protected:
  // The base setup runs first. Each variable is then added to the double's table under its name,
  // with its value as four little-endian bytes and the other fields as given.
  void SetUp() override {
    DoubleHandler::SetUp();
    controller.varlists.vars["App.a"] = {8, le32(41), 0, -1};
    controller.varlists.vars["App.b"] = {8, le32(42), 0, -1};
  }
  // The names are writable char arrays because the handler's calls take char*, not const char*.
  // Each array holds five characters plus the terminator, and names_ is the char** handed to every
  // call.
  char a_[6] = "App.a", b_[6] = "App.b";
  char* names_[2] = {a_, b_};
};

// The arguments are checked before the connection. A null name array or a zero count gives
// RESULT_INVALID_PARAMETER even while unconnected, and only valid arguments reach
// RESULT_NOT_RUNNING. On every refusal the code lands in result and the handle is null.
TEST_F(SyncLists, RefusedWithoutArgumentsOrConnection) {
  RTS_I32 result = 0;
  EXPECT_EQ(h->SyncDefineVarlist(nullptr, 2, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->SyncDefineVarlist(names_, 0, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->SyncDefineVarlist(names_, 2, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_NOT_RUNNING);
  EXPECT_EQ(h->SyncDeleteVarlist(nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(SyncLists, ReadWriteAndDelete) {
  // Every Sync call below needs a live connection.
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // Seeded with -7, so the test proves that a successful definition overwrites result with
  // RESULT_OK.
  RTS_I32 result = -7;
  RTS_HANDLE list = h->SyncDefineVarlist(names_, 2, 0, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  // Gives one pointer per name in the order they were defined. Each value starts with
  // PLC_VALUE_HEADER bytes, so App.b's four value bytes begin at values[1] + PLC_VALUE_HEADER.
  ASSERT_EQ(h->SyncReadVarlistFromPlc(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Bytes(values[1] + PLC_VALUE_HEADER, values[1] + PLC_VALUE_HEADER + 4), le32(42));
  Bytes one = le32(1), two = le32(2);
  RTS_UI8* writes[2] = {one.data(), two.data()};
  EXPECT_EQ(h->SyncWriteVarListToPlc(list, 2, writes, nullptr), 33) << "defined without write access";
  // Deleting also removes the list on the controller, since the double's list table is empty
  // afterwards.
  EXPECT_EQ(h->SyncDeleteVarlist(list), RESULT_OK);
  EXPECT_TRUE(controller.varlists.lists.empty());

  // The same two names are defined again with the write flag. The same writes array then lands
  // byte for byte in the double's table.
  RTS_HANDLE writable = h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(writable, nullptr);
  ASSERT_EQ(h->SyncWriteVarListToPlc(writable, 2, writes, nullptr), RESULT_OK);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, one);
  EXPECT_EQ(controller.varlists.vars["App.b"].value, two);

  // Reads once by name but still returns a handle, which must be given back to SyncDeleteVarlist
  // like a defined list. values[0] now shows the 1 written just before.
  RTS_HANDLE once = h->SyncReadVarsFromPlc(names_, 2, &values, &count);
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(Bytes(values[0] + PLC_VALUE_HEADER, values[0] + PLC_VALUE_HEADER + 4), one);
  EXPECT_EQ(h->SyncDeleteVarlist(once), RESULT_OK);

  char missing[] = "App.none";
  char* unknown[] = {missing};
  // A single unknown name makes the whole definition fail. The handle is null and result is
  // RESULT_FAILED.
  EXPECT_EQ(h->SyncDefineVarlist(unknown, 1, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);

  // After the connection is gone only the local list goes, without a leak warning.
  ASSERT_EQ(h->Disconnect(), RESULT_OK);
  // The count is taken after Disconnect, so traffic from the disconnect itself is not compared.
  std::size_t before = controller.requests.size();
  EXPECT_EQ(h->SyncDeleteVarlist(writable), RESULT_OK);
  EXPECT_EQ(controller.requests.size(), before);
  EXPECT_FALSE(rt.contains("memory may leak"));
}

// A deleted list's handle names nothing, also once a new list was defined: the handle is
// refused and the new list stays as it was.
TEST_F(SyncLists, ADeletedListsHandleIsRefused) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // A null result pointer is accepted.
  RTS_HANDLE stale = h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, nullptr);
  ASSERT_NE(stale, nullptr);
  ASSERT_EQ(h->SyncDeleteVarlist(stale), RESULT_OK);
  RTS_HANDLE fresh = h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, nullptr);
  ASSERT_NE(fresh, nullptr);
  // The new handle differs from the old one, so each refusal below can only concern the stale
  // handle.
  EXPECT_NE(fresh, stale);

  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  Bytes one = le32(1), two = le32(2);
  RTS_UI8* writes[2] = {one.data(), two.data()};
  // Read, write and a second delete on the stale handle all give RESULT_INVALID_PARAMETER. App.a
  // keeps its 41 from SetUp.
  EXPECT_EQ(h->SyncReadVarlistFromPlc(stale, &values, &count), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->SyncWriteVarListToPlc(stale, 2, writes, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->SyncDeleteVarlist(stale), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, le32(41)) << "nothing was written";

  // The refusals leave the new list whole: it still reads both values and deletes normally.
  ASSERT_EQ(h->SyncReadVarlistFromPlc(fresh, &values, &count), RESULT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(h->SyncDeleteVarlist(fresh), RESULT_OK);
  EXPECT_TRUE(controller.varlists.lists.empty());
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Lists the caller never deleted go with the handler (the leak check of the sanitizer build
// sees it): over a Disconnect, and with the handler still connected.
TEST_F(SyncLists, ListsNeverDeletedGoWithTheHandler) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // This list survives the Disconnect and the reconnect. A second list, with one name and no write
  // flag, is then added.
  ASSERT_NE(h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, nullptr), nullptr);
  ASSERT_EQ(h->Disconnect(), RESULT_OK);
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  ASSERT_NE(h->SyncDefineVarlist(names_, 1, 0, nullptr), nullptr);
  // Destroying the handler while it is connected must free both lists on its own.
  h.reset();
  EXPECT_FALSE(rt.contains("memory may leak"));
}
}  // namespace

namespace {
// Records every notification of a cyclic list with the indexes that changed.
class Recorder : public CZEVIzuduzuCallback {
 public:
  // For a change notification the changed indexes are fetched inside the callback with
  // CycGetChangedList. Any other type, or a failed fetch, is recorded with an empty index vector.
  RTS_I32 Notify(CZEVIzuduzu* h, RTS_UI32 type, RTS_UINTPTR list) override {
    std::vector<RTS_UI32> changed;
    RTS_UI8** values = nullptr;
    RTS_UI32* indexes = nullptr;
    RTS_UI32 n = 0;
    if (type == NOTIFY_VARLIST_CHANGED &&
        h->CycGetChangedList(reinterpret_cast<RTS_HANDLE>(list), &values, &indexes, &n) == RESULT_OK)
      changed.assign(indexes, indexes + n);
    // The lock guards seen_ because the test polls seen() while notifications keep arriving, as
    // the eventually() waits show.
    std::lock_guard lock(mutex_);
    seen_.emplace_back(type, changed);
    return 1;
  }
  // Returns a copy made under the lock, so callers can iterate without holding it.
  std::vector<std::pair<RTS_UI32, std::vector<RTS_UI32>>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<RTS_UI32, std::vector<RTS_UI32>>> seen_;
};

// Tries p up to 10000 times and sleeps 2 ms after each failed try, since the sleep sits in the
// loop's increment. It gives up after about 20 s and returns true at the first success.
template <class Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 10000; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    if (p()) return true;
  return false;
}

// Reads the four little-endian value bytes after the header; {5, 0, 0, 0} gives 5. The top byte is
// widened to uint32 before the shift by 24, so a byte of 0x80 or more does not shift into an int's
// sign bit.
std::uint32_t value_at(RTS_UI8* v) {
  return v[PLC_VALUE_HEADER] | v[PLC_VALUE_HEADER + 1] << 8 | v[PLC_VALUE_HEADER + 2] << 16 |
         static_cast<std::uint32_t>(v[PLC_VALUE_HEADER + 3]) << 24;
}

TEST_F(SyncLists, WritesByName) {
  Bytes one = le32(1), two = le32(2);
  RTS_UI8* values[2] = {one.data(), two.data()};
  // The connection is checked before the arguments, the reverse of SyncDefineVarlist's order.
  EXPECT_EQ(h->SyncWriteVarsToPlc(names_, 2, values, nullptr), RESULT_NOT_RUNNING);
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_EQ(h->SyncWriteVarsToPlc(nullptr, 2, values, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->SyncWriteVarsToPlc(names_, 0, values, nullptr), RESULT_INVALID_PARAMETER);
  // Null names, a zero count and null values are each refused once connected.
  EXPECT_EQ(h->SyncWriteVarsToPlc(names_, 2, nullptr, nullptr), RESULT_INVALID_PARAMETER);
  RTS_UI32 sizes[2] = {4, 4};
  ASSERT_EQ(h->SyncWriteVarsToPlc(names_, 2, values, sizes), RESULT_OK);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, one);
  EXPECT_EQ(controller.varlists.vars["App.b"].value, two);
  // The trace line shows the first value as a number: 1, from le32(1).
  EXPECT_TRUE(rt.contains("CZEVIzuduzu: SyncWriteVarsToPlc(2 symbols): value[0]: 1, duration: "));
  RTS_UI32 wrong[2] = {4, 2};
  EXPECT_EQ(h->SyncWriteVarsToPlc(names_, 2, values, wrong), 32) << "a size the controller does not take";
}

TEST_F(SyncLists, WritesGoThroughIntoTheCyclicListsOfTheSameNames) {
  // The first setting is replaced by 0 before the connection.
  h->impl().writeThroughReadCache = 1;
  // App.c exists on the controller but belongs to no cyclic list.
  controller.varlists.vars["App.c"] = {8, le32(43), 0, -1};
  RTS_I32 result = 0;
  // Defined with write access before the cache was on: it has no names to write through.
  RTS_HANDLE nameless = nullptr;
  h->impl().writeThroughReadCache = 0;
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // Defined while writeThroughReadCache is 0.
  nameless = h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(nameless, nullptr);
  h->impl().writeThroughReadCache = 1;

  Recorder change;
  // A cyclic list over App.a and App.b reports to change. The first notification, for the initial
  // values, is awaited so the count taken later starts after it.
  RTS_HANDLE cyc = h->CycDefineVarList(names_, 2, 0, nullptr, &change, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(cyc, nullptr);
  ASSERT_TRUE(eventually([&] { return !change.seen().empty(); }));
  // From here on only the cache can change the list's values.
  ASSERT_EQ(h->CycDeactivateVarList(cyc), RESULT_OK);
  h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  h->LeaveOnlineAccess();
  std::size_t before = change.seen().size();

  Bytes five = le32(5);
  // "APP.A" reaches App.a's place in the cyclic list, as the notification for index 0 shows, so
  // names match here without regard to case.
  char upper[] = "APP.A";
  char* byName[] = {upper};
  RTS_UI8* one[] = {five.data()};
  RTS_UI32 four[] = {4};
  ASSERT_EQ(h->SyncWriteVarsToPlc(byName, 1, one, four), RESULT_OK);
  auto seen = change.seen();
  ASSERT_EQ(seen.size(), before + 1) << "the write is reported before it returns";
  EXPECT_EQ(seen.back(), (std::pair<RTS_UI32, std::vector<RTS_UI32>>{NOTIFY_VARLIST_CHANGED, {0}}));
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  // Access must be granted (1) before CycReadVars. App.a reads 5, the written value, while App.b
  // keeps 42.
  ASSERT_EQ(h->CycEnterVarAccess(cyc), 1);
  ASSERT_EQ(h->CycReadVars(cyc, &values, &count), RESULT_OK);
  EXPECT_EQ(value_at(values[0]), 5u);
  EXPECT_EQ(value_at(values[1]), 42u);
  h->CycLeaveVarAccess(cyc);

  char c[] = "App.c";
  char* other[] = {c};
  ASSERT_EQ(h->SyncWriteVarsToPlc(other, 1, one, four), RESULT_OK);
  EXPECT_EQ(change.seen().size(), before + 1) << "a name in no cyclic list touches none";

  // A sync list of App.b alone. Its write is reported under index 1, App.b's place in the cyclic
  // list, not its index 0 in this list.
  RTS_HANDLE sync = h->SyncDefineVarlist(&names_[1], 1, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(sync, nullptr);
  Bytes nine = le32(9);
  RTS_UI8* list[] = {nine.data()};
  ASSERT_EQ(h->SyncWriteVarListToPlc(sync, 1, list, nullptr), RESULT_OK);
  EXPECT_EQ(change.seen().back(), (std::pair<RTS_UI32, std::vector<RTS_UI32>>{NOTIFY_VARLIST_CHANGED, {1}}));
  // values from the earlier CycReadVars is read again with no new call, so it points at storage
  // the write changed in place.
  ASSERT_EQ(h->CycEnterVarAccess(cyc), 1);
  EXPECT_EQ(value_at(values[1]), 9u);
  h->CycLeaveVarAccess(cyc);

  RTS_UI8* both[] = {five.data(), nine.data()};
  // The list has write access, yet it fails because it was defined while the cache was off and so
  // stored no names.
  EXPECT_EQ(h->SyncWriteVarListToPlc(nameless, 2, both, nullptr), RESULT_FAILED);
  EXPECT_TRUE(rt.contains("No symbol names stored in internal SyncVarList"));
  EXPECT_EQ(h->SyncDeleteVarlist(sync), RESULT_OK);
  EXPECT_EQ(h->SyncDeleteVarlist(nameless), RESULT_OK);
  EXPECT_EQ(h->CycDeleteVarList(cyc, 0), RESULT_OK);
}

TEST_F(SyncLists, ChangesCheckedOnTheControllerAndWrittenValuesReadBack) {
  h->impl().checkDataChangeOnPlc = 1;
  h->impl().writeThroughReadCache = 1;
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Recorder change;
  RTS_I32 result = 0;
  RTS_HANDLE cyc = h->CycDefineVarList(names_, 2, 0, nullptr, &change, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(cyc, nullptr);
  // Collects the double's requests with group 9 and service 3. The copy is made while online
  // access is held, the same guard used below when the test changes a controller value.
  auto reads = [&] {
    h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
    std::vector<plcdouble::Request> out;
    for (const auto& r : controller.requests)
      if (r.group == 9 && r.service == 3) out.push_back(r);
    h->LeaveOnlineAccess();
    return out;
  };
  // At least three such reads, so first[0] and first[1] both exist.
  ASSERT_TRUE(eventually([&] { return reads().size() >= 3; }));
  auto first = reads();
  ASSERT_NE(first[0].find(19), nullptr) << "the first read asks for every value";
  EXPECT_EQ(first[0].find(19)->data, le32(0x10058)) << "an extensible list's flags without changed values";
  EXPECT_EQ(first[1].find(19), nullptr) << "later reads ask for the changed values with the list's flags";
  // The first notification lists both indexes, 0 and 1.
  ASSERT_EQ(change.seen().size(), 1u);
  EXPECT_EQ(change.seen()[0].second, (std::vector<RTS_UI32>{0, 1}));

  h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // Only App.b changes, so the next notification lists index 1 alone.
  controller.varlists.vars["App.b"].value = le32(77);
  h->LeaveOnlineAccess();
  ASSERT_TRUE(eventually([&] { return change.seen().size() >= 2; }));
  EXPECT_EQ(change.seen()[1].second, (std::vector<RTS_UI32>{1}));

  // A written value is read back by its handle, since the controller reports no change for it.
  Bytes six = le32(6);
  RTS_UI8* one[] = {six.data()};
  RTS_UI32 four[] = {4};
  // A count of 1 writes only names_[0], App.a, with 6.
  ASSERT_EQ(h->SyncWriteVarsToPlc(names_, 1, one, four), RESULT_OK);
  // Waits for a cyclic read whose find(31) succeeds, then checks the first such read.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : reads())
      if (r.find(31)) return true;
    return false;
  }));
  for (const auto& r : reads()) {
    if (!r.find(31)) continue;
    EXPECT_EQ(r.find(19)->data, le32(0x10078)) << "selected variables instead of changed values";
    break;
  }
  // Three notifications in all: the initial {0, 1}, App.b's {1} and the write's {0}.
  EXPECT_EQ(h->CycDeleteVarList(cyc, 0), RESULT_OK);
  auto seen = change.seen();
  ASSERT_EQ(seen.size(), 3u) << "the write changed one value; reading it back is no change";
  EXPECT_EQ(seen[2].second, (std::vector<RTS_UI32>{0}));
}
}  // namespace
