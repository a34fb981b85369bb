// Cyclic variable lists of the handler over a connected V3 channel and the controller
// double: the update task reads on its rate, notifies every read and every change, the caller
// reads under the list's access, and deleting a list or disconnecting ends its task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "double_handler.h"
#include "plc/handler/CycVarList.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
using plcdouble::Bytes;
using Clock = std::chrono::steady_clock;

// The list behind a handle, to look at its members.
CycVarList& list_of(TestHandler& h, RTS_HANDLE handle) {
  // The handle's pointer value is the key into cycHandles, and semRefCount is held only for the
  // lookup. The reference outlives the semaphore, so a caller may use it only while the list
  // cannot be deleted, as the tests do by holding the list's access or by not deleting it
  // meanwhile.
  CZEVIzuduzu::Impl& impl = h.impl();
  SysSemEnter(impl.semRefCount);
  CycVarList* l = impl.cycHandles.at(reinterpret_cast<RTS_UINTPTR>(handle));
  SysSemLeave(impl.semRefCount);
  return *l;
}

// Little-endian bytes of v, lowest first: 42 (0x2A) gives {0x2A, 0, 0, 0}. This is the form the
// controller double holds and the handler hands back after PLC_VALUE_HEADER.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Polls p every 2 ms for at most 20 seconds and only reports whether it ever held. A failure stops
// nothing by itself, so each call sits inside an ASSERT or EXPECT.
template <class Pred>
bool eventually(Pred p) {
  for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    if (p()) return true;
  return false;
}

// Runs f on a thread of its own. A call that does not end within the bound holds a lock for
// good, and nothing after it could run: the process ends with the reason.
void ends_within(const char* what, const std::function<void()>& f) {
  // The promise is set only after f returns. An ASSERT inside f only returns from f, so a failed
  // assertion still counts as ended.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread t([&] {
    f();
    done.set_value();
  });
  // On timeout the thread cannot be joined (the join would block as well) and must not be
  // destroyed while joinable (std::terminate), so std::_Exit ends the process without unwinding.
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not end: a lock is held for good\n", what);
    std::_Exit(1);
  }
  // Joined on success, because the std::thread may not be destroyed while joinable, and f and done
  // are captured by reference.
  t.join();
}

// Counts notifications; a change notification also keeps the indexes that changed.
class Counting : public CZEVIzuduzuCallback {
 public:
  // Called on the list's task. For a change notification it asks for the changed list with the
  // same handle from inside the callback and keeps its indexes. Every notification of any type
  // raises count, even when that call fails.
  RTS_I32 Notify(CZEVIzuduzu* h, RTS_UI32 type, RTS_UINTPTR list) override {
    // Only change notifications carry indexes; the ready notification just counts.
    if (type == NOTIFY_VARLIST_CHANGED) {
      RTS_UI8** values = nullptr;
      RTS_UI32* indexes = nullptr;
      RTS_UI32 n = 0;
      if (h->CycGetChangedList(reinterpret_cast<RTS_HANDLE>(list), &values, &indexes, &n) == RESULT_OK) {
        // The mutex pairs this write with changed(), which the test thread calls while the task
        // may notify again.
        std::lock_guard lock(mutex);
        last.assign(indexes, indexes + n);
      }
    }
    ++count;
    return 1;
  }
  // Returns a copy, so the caller compares it without holding the mutex.
  std::vector<RTS_UI32> changed() {
    std::lock_guard lock(mutex);
    return last;
  }
  // Atomic because the list's task increments it while the test thread polls it.
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<RTS_UI32> last;
};

class CycLists : public DoubleHandler {
 protected:
  // Every test starts with three 32-bit values in the double: App.a 41, App.b 42, App.c 43. Later
  // expectations such as {41, 42} are these numbers.
  void SetUp() override {
    DoubleHandler::SetUp();
    controller.varlists.vars["App.a"] = {8, le32(41), 0, -1};
    controller.varlists.vars["App.b"] = {8, le32(42), 0, -1};
    controller.varlists.vars["App.c"] = {8, le32(43), 0, -1};
  }
  // Changes a value the way the update task never sees half done: inside the online access.
  void set_value(const char* name, std::uint32_t v) {
    // The infinite timeout makes the write wait until a read that holds the online access has left
    // it.
    h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
    controller.varlists.vars[name].value = le32(v);
    h->LeaveOnlineAccess();
  }
  // Writable arrays, because the handler's calls take char** without const. names_ with a count of
  // 1 means App.a alone.
  char a_[6] = "App.a", b_[6] = "App.b";
  char* names_[2] = {a_, b_};
};

// Connected, with a list of App.a and App.b that reads every 10 ms.
class RunningList : public CycLists {
 protected:
  // Defines the list only after a successful Connect; RefusedArguments shows that a define before
  // it is refused as not running.
  void SetUp() override {
    CycLists::SetUp();
    ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    // Preset to -7 so the assertion below shows that the call wrote the result.
    RTS_I32 result = -7;
    // ready and change are members, so they outlive the list's task, which ends in TearDown before
    // the fixture is destroyed.
    list = h->CycDefineVarList(names_, 2, 10, &ready, &change, RTS_INVALID_HANDLE, 0, &result);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(result, RESULT_OK);
  }
  // The list's task calls back into the handler: it ends before the handler is destroyed, as
  // an owner ends its lists first (a callback running during the destructor would call into an
  // object already being torn down).
  void TearDown() override {
    // h may already be gone: DisconnectInsideAListsAccessIsRefused resets it. DropVarAccess comes
    // before Disconnect, which that same test shows is refused to a thread inside a list's access.
    if (h) {
      h->impl().DropVarAccess();
      h->Disconnect();
    }
    CycLists::TearDown();
  }
  // The list's names, through the getter; the count is the list's own.
  std::vector<std::string> symbols() {
    // The getter gives only the name array. The count is read from the list itself, inside the
    // list's access, so names and count come from the same state of the list.
    std::vector<std::string> out;
    char** names = nullptr;
    h->CycEnterVarAccess(list);
    // The result stays empty when the getter refuses.
    if (h->CycGetSymbolList(list, &names) == RESULT_OK)
      out.assign(names, names + list_of(*h, list).count);
    h->CycLeaveVarAccess(list);
    return out;
  }
  // The values as numbers, empty while none arrived.
  std::vector<std::uint32_t> values() {
    // Empty while CycReadVars refuses, which ValuesAreRefusedUntilTheFirstReadArrived shows
    // happens before the first read, so eventually(values() == ...) also waits for that read.
    std::vector<std::uint32_t> out;
    h->CycEnterVarAccess(list);
    RTS_UI8** v = nullptr;
    RTS_UI32 n = 0;
    if (h->CycReadVars(list, &v, &n) == RESULT_OK)
      for (RTS_UI32 i = 0; i < n; ++i) {
        std::uint32_t x = 0;
        // Each value's bytes start after PLC_VALUE_HEADER. Copying four bytes back into a uint32
        // on a little-endian host gives the number le32 wrote.
        std::memcpy(&x, v[i] + PLC_VALUE_HEADER, 4);
        out.push_back(x);
      }
    h->CycLeaveVarAccess(list);
    return out;
  }
  Counting ready, change;
  RTS_HANDLE list = nullptr;
};

// A define before Connect is refused as not running. After Connect, null names, each write flag
// and an unknown name are refused. No refused call leaves a list behind: the count is 0 at the
// end.
TEST_F(CycLists, RefusedArguments) {
  RTS_I32 result = 0;
  EXPECT_EQ(h->CycDefineVarList(names_, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_NOT_RUNNING);
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_EQ(h->CycDefineVarList(nullptr, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  // Each of the two write flags alone makes a define fail with RESULT_INVALID_PARAMETER.
  for (RTS_UI32 flags : {VARLIST_FLAG_WRITE_ACCESS, VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE}) {
    EXPECT_EQ(h->CycDefineVarList(names_, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, flags, &result), nullptr);
    EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  }
  // A name the controller does not know fails the whole define with RESULT_FAILED, not as a bad
  // parameter.
  char missing[] = "App.none";
  char* unknown[] = {missing};
  EXPECT_EQ(h->CycDefineVarList(unknown, 1, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);
  // A null handle to delete is refused as RESULT_INVALID_VARLIST.
  EXPECT_EQ(h->CycDeleteVarList(nullptr, 0), RESULT_INVALID_VARLIST);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
}

// Rate 0 here; RatesSymbolsAndTheTable shows that this reads every 200 ms, so the waits below last
// a few hundred ms.
TEST_F(CycLists, UpdatesNotifyAndTellChanges) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Counting ready, change;
  RTS_I32 result = -7;
  // The same fixture holds both callbacks: ready counts reads and change keeps the changed
  // indexes.
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 0, &ready, &change, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  EXPECT_EQ(h->CycIsValidVarList(list), 1);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 1u);
  // Two completed reads mean the first read's change notification has already run.
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 2; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{0, 1})) << "the first read is a change of every value";
  // values[] points into the list's buffers, which the task rewrites. They are read only between
  // the enter and the leave.
  ASSERT_EQ(h->CycEnterVarAccess(list), 1);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->CycReadVars(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Bytes(values[1] + PLC_VALUE_HEADER, values[1] + PLC_VALUE_HEADER + 4), le32(42));
  h->CycLeaveVarAccess(list);

  // Snapshot of both counters. Three more reads with unchanged values must leave the change count
  // as it was.
  int changes = change.count.load(), reads = ready.count.load();
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= reads + 3; }));
  EXPECT_EQ(change.count.load(), changes) << "reads that bring the same values are no change";
  // App.b is index 1 of the list, so the next change lists {1} alone and not App.a.
  set_value("App.b", 77);
  ASSERT_TRUE(eventually([&] { return change.count.load() > changes; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{1}));

  // Deactivating and activating answer OK. The delete, with keep-alive 1, empties the handler's
  // table and the double's lists alike.
  EXPECT_EQ(h->CycDeactivateVarList(list), RESULT_OK);
  EXPECT_EQ(h->CycActivateVarList(list), RESULT_OK);
  EXPECT_EQ(h->CycDeleteVarList(list, 1), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  EXPECT_TRUE(controller.varlists.lists.empty());
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Three lists share one ready counter, so six means six reads in all across the tasks. After the
// disconnect, 20 ms (twice the rate) without a read shows that no task is left.
TEST_F(CycLists, DisconnectEndsEveryListAndItsTask) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Counting ready;
  RTS_I32 result = 0;
  // The data-change callback is null here; a define accepts that.
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(h->CycDefineVarList(names_, 2, 10, &ready, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 3u);
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 6; }));
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  int after = ready.count.load();
  // Two periods of 10 ms: any task still alive would have raised the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ready.count.load(), after) << "no task reads after the disconnect";
}

using Names = std::vector<std::string>;
using Numbers = std::vector<std::uint32_t>;

// The second list has one name (App.a) and rate 0, which is reported as 200. The first list keeps
// its own rate of 10 throughout.
TEST_F(RunningList, RatesSymbolsAndTheTable) {
  RTS_I32 result = -7;
  RTS_HANDLE second = h->CycDefineVarList(names_, 1, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(h->CycGetUpdateRate(second), 200) << "rate 0 reads every 200 ms";
  EXPECT_EQ(h->CycGetUpdateRate(list), 10);
  struct Case {
    RTS_HANDLE list;
    RTS_UI32 rate;
    ZEVIzuduzuResult result;
  } cases[] = {{nullptr, 50, RESULT_INVALID_VARLIST}, {list, 0, RESULT_INVALID_PARAMETER}, {second, 50, RESULT_OK}};
  for (const Case& c : cases) EXPECT_EQ(h->CycSetUpdateRate(c.list, c.rate), c.result) << c.rate;
  EXPECT_EQ(h->CycGetUpdateRate(second), 50);
  EXPECT_EQ(h->CycGetUpdateRate(list), 10);
  // other is a local's address and never came from the handler, so it looks up as no list, just as
  // nullptr does: rates answer -1 and validity 0.
  RTS_UI32 other = 0;  // no list
  for (RTS_HANDLE none : {static_cast<RTS_HANDLE>(nullptr), static_cast<RTS_HANDLE>(&other)}) {
    EXPECT_EQ(h->CycGetUpdateRate(none), -1);
    EXPECT_EQ(h->CycGetOperatingRate(none), -1);
    EXPECT_EQ(h->CycIsValidVarList(none), 0);
  }
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 2; }));
  // Checked only after two reads, and only as not negative: the value depends on timing.
  EXPECT_GE(h->CycGetOperatingRate(list), 0);

  EXPECT_EQ(symbols(), (Names{"App.a", "App.b"}));
  char** names = nullptr;
  EXPECT_EQ(h->CycGetSymbolList(list, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->CycGetSymbolList(nullptr, &names), RESULT_INVALID_VARLIST);

  // The table keeps the order of definition. Deleting index 0 moves second down to 0, and index 2
  // is past the end and gives nullptr.
  EXPECT_EQ(h->CycGetVarList(0), list);
  EXPECT_EQ(h->CycGetVarList(1), second);
  EXPECT_EQ(h->CycGetVarList(2), nullptr);
  EXPECT_EQ(h->CycGetVarListIndex(second), 1);
  EXPECT_EQ(h->CycGetVarListIndex(nullptr), -1);
  // Deletes the fixture's list; the handler's Disconnect at the end ends second.
  ASSERT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
  EXPECT_EQ(h->CycGetVarListIndex(second), 0);
  EXPECT_EQ(h->CycGetVarList(0), second);
  list = nullptr;
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// The online access is held across the define, so the new task cannot read yet. Both readers
// therefore answer RESULT_NOT_READY, and they do so even without CycEnterVarAccess.
TEST_F(CycLists, ValuesAreRefusedUntilTheFirstReadArrived) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Counting change;
  // Holding the online access keeps the new list's task from reading.
  ASSERT_EQ(h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE), RESULT_OK);
  RTS_I32 result = -7;
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 10, nullptr, &change, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(list, nullptr);
  RTS_UI8** values = nullptr;
  RTS_UI32* indexes = nullptr;
  RTS_UI32 n = 0;
  // Not ready means no read has filled the values yet; the same holds for the changed list.
  EXPECT_EQ(h->CycReadVars(list, &values, &n), RESULT_NOT_READY);
  EXPECT_EQ(h->CycGetChangedList(list, &values, &indexes, &n), RESULT_NOT_READY);
  h->LeaveOnlineAccess();
  // Once the access is left, the first read arrives and the list reports both values.
  EXPECT_TRUE(eventually([&] { return h->CycReadVars(list, &values, &n) == RESULT_OK; }));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Waits for the first two values so that every later comparison starts from a list that has read.
TEST_F(RunningList, SymbolsAddedWhileTheListRuns) {
  // Refused cases: null names, count 0, a null list and an unknown name. After each one the names
  // are checked unchanged.
  ASSERT_TRUE(eventually([&] { return values() == Numbers{41, 42}; }));
  char c[] = "App.c", none[] = "App.none";
  char* more[] = {c};
  char* unknown[] = {none};
  struct Case {
    RTS_HANDLE list;
    char** names;
    RTS_UI32 count;
    ZEVIzuduzuResult result;
  } refused[] = {{list, nullptr, 1, RESULT_INVALID_PARAMETER},
                 {list, more, 0, RESULT_INVALID_PARAMETER},
                 {nullptr, more, 1, RESULT_INVALID_VARLIST},
                 {list, unknown, 1, RESULT_FAILED}};
  for (const Case& k : refused) {
    EXPECT_EQ(h->CycAddSymbolsToVarList(k.list, k.names, k.count), k.result);
    EXPECT_EQ(symbols(), (Names{"App.a", "App.b"})) << "a refused addition leaves the list as it was";
  }
  // After App.c is added, the next change notification lists only index 2. App.c has no earlier
  // value, while App.a and App.b keep theirs.
  int changes = change.count.load();
  ASSERT_EQ(h->CycAddSymbolsToVarList(list, more, 1), RESULT_OK);
  EXPECT_EQ(symbols(), (Names{"App.a", "App.b", "App.c"}));
  ASSERT_TRUE(eventually([&] { return values() == Numbers{41, 42, 43}; }));
  ASSERT_TRUE(eventually([&] { return change.count.load() > changes; }));
  // Index 2 because the new symbol is appended after App.a and App.b.
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{2})) << "only the new symbol is a change";
  // Changing App.c to 9 again lists only index 2; the earlier values stay 41 and 42.
  set_value("App.c", 9);
  ASSERT_TRUE(eventually([&] { return values() == Numbers{41, 42, 9}; }));
  EXPECT_TRUE(eventually([&] { return change.changed() == std::vector<RTS_UI32>{2}; }));
}

// The double is made non-extensible before Connect. Both adding and removing then answer
// RESULT_NOT_SUPPORTED, and the list stays valid and running.
TEST_F(CycLists, AControllerWithoutExtensibleListsRefusesAdditions) {
  controller.varlists.extensible = false;
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // A null result pointer is accepted by the define.
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
  ASSERT_NE(list, nullptr);
  char c[] = "App.c";
  char* more[] = {c};
  EXPECT_EQ(h->CycAddSymbolsToVarList(list, more, 1), RESULT_NOT_SUPPORTED);
  RTS_UI32 first[] = {0};
  EXPECT_EQ(h->CycRemoveSymbolsFromVarList(list, first, 1), RESULT_NOT_SUPPORTED);
  EXPECT_EQ(h->CycIsValidVarList(list), 1);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Against the fixture's two-name list: indexes must rise strictly and stay below the count, and
// names must match exactly, case included, each once. Every refusal leaves the names unchanged.
TEST_F(RunningList, RemovalsThatAreRefusedLeaveTheList) {
  char x[] = "App.x", a[] = "App.a", lower[] = "app.a";
  char* unknown[] = {x};
  char* twice[] = {a, a};
  char* otherCase[] = {lower};
  // three asks for three removals from a list of two symbols; past names index 2, equal to the
  // count.
  RTS_UI32 unsorted[] = {1, 0}, same[] = {0, 0}, past[] = {2}, both[] = {0, 1}, three[] = {0, 1, 2};
  struct Case {
    const char* what;
    RTS_UI32* indexes;
    char** names;
    RTS_UI32 count;
    ZEVIzuduzuResult result;
  } cases[] = {
      {"indexes not increasing", unsorted, nullptr, 2, RESULT_INVALID_PARAMETER},
      {"an index twice", same, nullptr, 2, RESULT_INVALID_PARAMETER},
      {"an index equal to the count", past, nullptr, 1, RESULT_INVALID_PARAMETER},
      {"no indexes", nullptr, nullptr, 1, RESULT_INVALID_PARAMETER},
      {"more indexes than symbols", three, nullptr, 3, RESULT_INVALID_PARAMETER},
      {"a name the list does not hold", nullptr, unknown, 1, RESULT_INVALID_PARAMETER},
      {"a name asked for twice", nullptr, twice, 2, RESULT_INVALID_PARAMETER},
      {"a name in other case", nullptr, otherCase, 1, RESULT_INVALID_PARAMETER},
  };
  // The overload is chosen by which pointer the case sets. The case with neither set passes
  // nullptr indexes with count 1.
  for (const Case& c : cases) {
    ZEVIzuduzuResult r = c.names ? h->CycRemoveSymbolsFromVarList(list, c.names, c.count)
                                 : h->CycRemoveSymbolsFromVarList(list, c.indexes, c.count);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(symbols(), (Names{"App.a", "App.b"})) << c.what;
  }
  // A handle the handler never gave is an invalid list. A null handle is refused here as a bad
  // parameter, unlike most other calls, which report a null list as invalid.
  RTS_UI32 other = 0;  // no list
  EXPECT_EQ(h->CycRemoveSymbolsFromVarList(&other, both, 1), RESULT_INVALID_VARLIST);
  EXPECT_EQ(h->CycRemoveSymbolsFromVarList(&other, twice, 1), RESULT_INVALID_VARLIST);
  EXPECT_EQ(h->CycRemoveSymbolsFromVarList(nullptr, both, 1), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->CycRemoveSymbolsFromVarList(nullptr, twice, 1), RESULT_INVALID_PARAMETER);
  // The double's only list still holds two variables, so no refused removal reached the
  // controller.
  EXPECT_EQ(controller.varlists.lists.begin()->second.vars.size(), 2u);
}

// Each case defines a fresh three-name list, waits for its first change, removes, and then checks
// the names and sizes together under the list's access.
TEST_F(CycLists, RemovalsByIndexAndByNameShortenTheRunningList) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  char c[] = "App.c";
  char* three[] = {a_, b_, c};
  struct Case {
    const char* what;
    std::vector<RTS_UI32> indexes;
    std::vector<char*> names;
    Names left;
    Numbers values;
  } cases[] = {
      {"by index", {0, 2}, {}, {"App.b"}, {42}},
      {"by names in any order", {}, {c, a_}, {"App.b"}, {42}},
      {"by one index", {1}, {}, {"App.a", "App.c"}, {41, 43}},
  };
  // A new Counting per case, so no indexes carry over from the previous list.
  for (Case& k : cases) {
    Counting change;
    RTS_HANDLE list = h->CycDefineVarList(three, 3, 10, nullptr, &change, RTS_INVALID_HANDLE, 0, nullptr);
    ASSERT_NE(list, nullptr);
    // The first change comes from the first read, so the list is running before the removal.
    ASSERT_TRUE(eventually([&] { return change.count.load() >= 1; }));
    ZEVIzuduzuResult r = k.names.empty()
                             ? h->CycRemoveSymbolsFromVarList(list, k.indexes.data(), RTS_UI32(k.indexes.size()))
                             : h->CycRemoveSymbolsFromVarList(list, k.names.data(), RTS_UI32(k.names.size()));
    ASSERT_EQ(r, RESULT_OK) << k.what;
    CycVarList* l = &list_of(*h, list);
    h->CycEnterVarAccess(list);
    EXPECT_EQ(l->names, k.left) << k.what;
    EXPECT_EQ(l->sizes.size(), k.left.size()) << k.what;
    h->CycLeaveVarAccess(list);
    // Reads only the first byte after the header. That is enough because every value used here
    // (41, 42, 43, 7) fits one byte of the little-endian value.
    auto numbers = [&] {
      Numbers out;
      h->CycEnterVarAccess(list);
      RTS_UI8** v = nullptr;
      RTS_UI32 n = 0;
      if (h->CycReadVars(list, &v, &n) == RESULT_OK)
        for (RTS_UI32 i = 0; i < n; ++i) out.push_back(v[i][PLC_VALUE_HEADER]);
      h->CycLeaveVarAccess(list);
      return out;
    };
    EXPECT_TRUE(eventually([&] { return numbers() == k.values; })) << k.what;
    // Setting the last remaining name to 7 must yield a change at its new index. For "by one
    // index", App.a and App.c remain, App.c becomes 7 and the change lists {1}.
    int changes = change.count.load();
    set_value(k.left.back().c_str(), 7);
    EXPECT_TRUE(eventually([&] { return change.count.load() > changes; })) << k.what;
    EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{RTS_UI32(k.left.size() - 1)})) << k.what;
    EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
    // Restored after the delete, so the next case starts from 41, 42, 43 again.
    set_value(k.left.back().c_str(), k.values.back());
  }
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// Invalid updates (a null list, a write flag) give nullptr and leave the names. A valid one keeps
// the handle, takes the new names in the given order and rate 0 (reported as 200), and leaves one
// list in both the handler and the double.
TEST_F(RunningList, UpdateRedefinesTheListInPlace) {
  ASSERT_TRUE(eventually([&] { return values() == Numbers{41, 42}; }));
  char c[] = "App.c", none[] = "App.none";
  char* other[] = {c, a_};
  char* unknown[] = {none};
  RTS_I32 result = -7;
  // Same checks as a define, plus the handle must name a list.
  EXPECT_EQ(h->CycUpdateVarList(nullptr, other, 2, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_INVALID_VARLIST);
  EXPECT_EQ(h->CycUpdateVarList(list, other, 2, 10, nullptr, nullptr, RTS_INVALID_HANDLE, VARLIST_FLAG_WRITE_ACCESS,
                                &result),
            nullptr);
  EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  EXPECT_EQ(symbols(), (Names{"App.a", "App.b"}));

  Counting ready2;
  // The update returns the same handle, with a new ready callback and no data-change callback.
  EXPECT_EQ(h->CycUpdateVarList(list, other, 2, 0, &ready2, nullptr, RTS_INVALID_HANDLE, 0, &result), list);
  EXPECT_EQ(result, RESULT_OK);
  EXPECT_EQ(symbols(), (Names{"App.c", "App.a"}));
  EXPECT_EQ(h->CycGetUpdateRate(list), 200);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 1u);
  // The handler's table and the double's list count both stay at one.
  EXPECT_EQ(controller.varlists.lists.size(), 1u) << "the old channel list is gone";
  ASSERT_TRUE(eventually([&] { return values() == Numbers{43, 41}; })) << "the same task reads the new list";
  EXPECT_TRUE(eventually([&] { return ready2.count.load() >= 1; }));
  RTS_UI8** v = nullptr;
  RTS_UI32* idx = nullptr;
  RTS_UI32 n = 0;
  // The updated list has no data-change callback, and its changed list then answers not ready.
  EXPECT_EQ(h->CycGetChangedList(list, &v, &idx, &n), RESULT_NOT_READY) << "no data-change callback any more";

  // A failed update with an unknown name returns nullptr and leaves the handle invalid, yet it
  // still deletes and empties both tables.
  EXPECT_EQ(h->CycUpdateVarList(list, unknown, 1, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(h->CycIsValidVarList(list), 0) << "a list without a channel list is not read";
  EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  EXPECT_TRUE(controller.varlists.lists.empty());
}

// Rate 100000 keeps the timer from waking the task during the test, so after the start-up read
// only the event brings reads.
TEST_F(CycLists, TheCallersEventPacesTheTask) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  RTS_HANDLE event = SysEventCreate(nullptr, nullptr);
  Counting ready;
  // Without the event the rate would read every 10 ms; with it the task waits for the event.
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 100000, &ready, nullptr, event, 0, nullptr);
  // The first read comes without any event.
  ASSERT_NE(list, nullptr);
  // After the first read, 30 ms pass with no second read. Each SysEventSet then brings at least
  // one more.
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int reads = ready.count.load();
  EXPECT_EQ(reads, 1);
  for (int i = 1; i <= 3; ++i) {
    SysEventSet(event);
    EXPECT_TRUE(eventually([&] { return ready.count.load() >= reads + i; }));
  }
  EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  SysEventDelete(event);
}

TEST_F(CycLists, TheThousandAndFirstListIsRefused) {
  // On the real clock a thousand tasks sleep through their long period; the fast one would
  // wake them all the time.
  SysTimeSetClock(nullptr);
  // Defines CYC_MAX_VARLISTS lists; the next define fails with RESULT_FAILED and the count stays
  // at the maximum. Deleting one in the middle frees a place that a new define takes. The
  // disconnect ends them all.
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  std::vector<RTS_HANDLE> lists;
  RTS_I32 result = -7;
  for (RTS_UI32 i = 0; i < CYC_MAX_VARLISTS; ++i) {
    lists.push_back(h->CycDefineVarList(names_, 1, 100000, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result));
    ASSERT_NE(lists.back(), nullptr) << i;
  }
  EXPECT_EQ(h->CycDefineVarList(names_, 1, 100000, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(h->CycGetNumOfVarLists(), CYC_MAX_VARLISTS);
  // Index 500 of the vector; any freed place would do.
  EXPECT_EQ(h->CycDeleteVarList(lists[500], 0), RESULT_OK);
  EXPECT_NE(h->CycDefineVarList(names_, 1, 100000, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr)
      << "a free place takes a list again";
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
}

// Each case gives the number of lists, the keep-alive flag passed to the delete, and the expected
// keepAlive afterwards. Only deleting the last list with flag 1 sets it to 1.
TEST_F(CycLists, DeletingTheLastListWithKeepaliveSwitchesTheCheckOn) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  struct Case {
    int lists;
    RTS_I32 keepalive;
    RTS_I32 after;
  } cases[] = {{1, 1, 1}, {1, 0, 0}, {2, 1, 0}};
  for (const Case& c : cases) {
    std::vector<RTS_HANDLE> lists;
    for (int i = 0; i < c.lists; ++i)
      lists.push_back(h->CycDefineVarList(names_, 2, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, nullptr));
    // The next case's check also shows that defining a list sets keepAlive back to 0 after the
    // first case left it at 1.
    EXPECT_EQ(h->impl().keepAlive.load(), 0) << "the cyclic reads keep the connection alive";
    EXPECT_EQ(h->CycDeleteVarList(lists[0], c.keepalive), RESULT_OK);
    EXPECT_EQ(h->impl().keepAlive.load(), c.after) << c.lists << " lists, keep-alive " << c.keepalive;
    // Leftover lists are deleted with flag 0, and their results are not checked.
    for (std::size_t i = 1; i < lists.size(); ++i) h->CycDeleteVarList(lists[i], 0);
  }
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

// The record of stopped update tasks: reaping without waiting takes only those past their
// deadline, in order; a task that outlives its deadline is reported killed and still awaited.
class Reaping : public CycLists {
 protected:
  // go is polled by the task body. An ended task had go set before it was created, so it returns
  // at once.
  struct Task {
    std::atomic<bool> go{false};
    RTS_HANDLE handle = RTS_INVALID_HANDLE;
  };
  // Spins in 1 ms steps until go is set.
  static void body(SYS_TASK_PARAM* p) {
    auto* t = static_cast<Task*>(p->pParam);
    while (!t->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Creates and resumes a task; for ended, it also joins it, so the record holds a task that has
  // already finished.
  void start(Task& t, bool ended) {
    t.go = ended;
    t.handle = SysTaskCreate("Reaped", body, &t, 128, 0, 0, nullptr, nullptr);
    ASSERT_FALSE(rts_invalid(t.handle));
    SysTaskResume(t.handle);
    if (ended) {
      ASSERT_EQ(SysTaskJoin(t.handle, RTS_TIMEOUT_INFINITE), ERR_OK);
    }
  }
};

// Each entry looks as if it was stopped age ms ago with deadline ms allowed: age 50 and deadline
// 20 is 30 ms past due. Running tasks are released by threads after releaseAfterMs, and a result
// of 1 means some task was reported killed.
TEST_F(Reaping, DeadlinesDecideWhichTasksAreTakenAndWhichAreKilled) {
  struct Entry {
    bool ended;
    RTS_I32 age, deadline;  // ms since the stop request; ms it may take
    int releaseAfterMs;     // a running task ends this long after the reaping began
  };
  struct Case {
    const char* what;
    bool wait;
    std::vector<Entry> entries;
    RTS_I32 result;
    std::size_t left;
  } cases[] = {
      {"past the deadline and ended", false, {{true, 50, 20, 0}, {true, 30, 20, 0}}, 0, 0},
      {"a task not yet at its deadline stops the scan", false,
       {{true, 50, 20, 0}, {false, 10, 100000, 0}, {true, 50, 20, 0}}, 0, 2},
      {"past the deadline and still running", false, {{false, 50, 20, 30}}, 1, 0},
      {"waited for within the deadline", true, {{false, 0, 100000, 30}, {true, 0, 100000, 0}}, 0, 0},
      {"waited for past the deadline", true, {{false, 0, 20, 200}}, 1, 0},
  };
  // The test fills impl.exitingTasks directly and calls ExitAllUpdateThreads on it.
  CZEVIzuduzu::Impl& impl = h->impl();
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Task>> tasks;
    RTS_UI32 now = SysTimeGetMs();
    for (const Entry& e : c.entries) {
      tasks.push_back(std::make_unique<Task>());
      start(*tasks.back(), e.ended);
      // The stop time is now minus age in unsigned milliseconds.
      impl.exitingTasks.push_back({tasks.back()->handle, now - RTS_UI32(e.age), RTS_UI32(e.deadline)});
    }
    std::vector<std::thread> releasers;
    for (std::size_t i = 0; i < c.entries.size(); ++i)
      if (!c.entries[i].ended && c.entries[i].releaseAfterMs > 0)
        releasers.emplace_back([&, i] {
          std::this_thread::sleep_for(std::chrono::milliseconds(c.entries[i].releaseAfterMs));
          tasks[i]->go = true;
        });
    // Reaping without waiting scans in order and stops at the first entry not yet at its deadline.
    // In the second case this leaves that entry and the ended one after it: two.
    EXPECT_EQ(impl.ExitAllUpdateThreads(c.wait), c.result) << c.what;
    EXPECT_EQ(impl.exitingTasks.size(), c.left) << c.what;
    EXPECT_EQ(rt.contains("Exit UpdateThread failed, please check the timeout settings"), c.result == 1) << c.what;
    // Every task is released and every releaser joined before the waiting reap, so the record
    // always drains to empty.
    for (auto& t : tasks) t->go = true;
    for (std::thread& t : releasers) t.join();
    impl.ExitAllUpdateThreads(true);
    EXPECT_TRUE(impl.exitingTasks.empty());
    if (c.result == 1) {
      EXPECT_TRUE(rt.contains(std::string("CZEVIzuduzu::ExitAllUpdateThreads(") + (c.wait ? "1" : "0") +
                              "): Exit UpdateThread failed, please check the timeout settings"));
      EXPECT_TRUE(rt.contains(") killed"));
      return;  // the trace keeps the lines: the killing cases come last
    }
  }
}

// The controller tells which values changed: the list asks for changed values after its
// first read and checks only those.
class ChangesOnTheController : public CycLists {
 protected:
  // The parameter is added before the base SetUp; the test checks after Connect that the handler
  // took it.
  void SetUp() override {
    add_text_params(desc, {{"CheckDataChangeOnPlc", "1"}});
    CycLists::SetUp();
  }
};

TEST_F(ChangesOnTheController, OnlyTheReportedChangesAreChecked) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // Changes are then found from the controller's answers, but the first read still reports both
  // indexes.
  ASSERT_EQ(h->impl().checkDataChangeOnPlc, 1);
  Counting ready, change;
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 10, &ready, &change, RTS_INVALID_HANDLE, 0, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(eventually([&] { return change.count.load() >= 1; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{0, 1}));
  // Reads with no change on the controller bring no change notification.
  int changes = change.count.load(), reads = ready.count.load();
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= reads + 3; }));
  EXPECT_EQ(change.count.load(), changes);
  // App.a is index 0, so only {0} is reported and the read value is 5.
  set_value("App.a", 5);
  ASSERT_TRUE(eventually([&] { return change.count.load() > changes; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{0}));
  RTS_UI8** values = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(h->CycEnterVarAccess(list), 1);
  ASSERT_EQ(h->CycReadVars(list, &values, &n), RESULT_OK);
  EXPECT_EQ(Bytes(values[0] + PLC_VALUE_HEADER, values[0] + PLC_VALUE_HEADER + 4), le32(5));
  h->CycLeaveVarAccess(list);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  bool changedOnly = false;
  // The last request with group 9 and service 1 that carries tag 19 decides, by bit 0x4 of that
  // tag's first byte.
  for (const plcdouble::Request& r : controller.requests)
    if (const plcdouble::Tag* flags = r.group == 9 && r.service == 1 ? r.find(19) : nullptr)
      changedOnly = (flags->data.at(0) & 0x4) != 0;
  EXPECT_TRUE(changedOnly) << "the controller's list answers changed values only";
}

// A caller may end a list from its own notification, on the list's task, and start another.
TEST_F(CycLists, ANotificationDeletesItsOwnListAndDefinesAnother) {
#ifdef BRIMLET_TSAN_BUILD
  // The notification holds the list while it takes the table, the reverse of the usual order;
  // the online access that both hold first keeps them apart, which the sanitizer cannot see.
  GTEST_SKIP() << "lock order gated by the online access";
#endif
  // The callback runs on the list's task and deletes that very list. It then defines a replacement
  // from the same task, and the table holds only the replacement.
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  class Replacing : public CZEVIzuduzuCallback {
   public:
    explicit Replacing(char** names) : names_(names) {}
    RTS_I32 Notify(CZEVIzuduzu* h, RTS_UI32, RTS_UINTPTR list) override {
      // exchange lets only the first notification act, even if the list notifies again before its
      // deletion takes effect.
      if (done.exchange(true)) return 1;
      deleted = h->CycDeleteVarList(reinterpret_cast<RTS_HANDLE>(list), 0);
      replacement = h->CycDefineVarList(names_, 1, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
      // Set last. The atomic store orders the plain writes of deleted and replacement before the
      // test reads them after seeing finished.
      finished = true;
      return 1;
    }
    std::atomic<bool> done{false}, finished{false};
    ZEVIzuduzuResult deleted = -7;
    RTS_HANDLE replacement = nullptr;

   private:
    char** names_;
  } replacing(names_);
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 10, &replacing, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(eventually([&] { return replacing.finished.load(); }));
  EXPECT_EQ(replacing.deleted, RESULT_OK);
  ASSERT_NE(replacing.replacement, nullptr);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 1u);
  EXPECT_EQ(h->CycGetVarList(0), replacing.replacement);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
}

// A controller that refuses the read: the task gives up (the connection is checked again by
// the reconnect, here denied by the configuration) and the list waits to be deleted.
TEST_F(RunningList, ARefusedReadEndsTheTask) {
  // Two reads first, so the task is running when the double starts refusing.
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 2; }));
  h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);  // the task reads the switch inside it
  // With readResult 1 the double refuses the read; the trace line that the task terminates shows
  // the task gave up.
  controller.varlists.readResult = 1;
  h->LeaveOnlineAccess();
  auto ended = [&] {
    for (const std::string& l : rt.lines())
      if (l.find("CZEVIzuduzu: UpdateThread (Id = ") != std::string::npos && l.find(") terminates") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(eventually(ended));
  // 30 ms, three periods, without a read confirm the task is gone, while the list stays in the
  // table until it is deleted.
  int reads = ready.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ready.count.load(), reads) << "no read after the task ended";
  EXPECT_TRUE(rt.contains("CZEVIzuduzu: Start ReconnectThread denied by configuration"));
  EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}
// A caller keeps its handle when the list is gone, whatever took it: the handle answers as an
// invalid list from then on and never names a list that was defined after it.
TEST_F(CycLists, AHandleOutlivesItsList) {
  // Cases lose the list by delete, by disconnect and connect, and by silencing the controller
  // until the state leaves running and then waiting for it to run again. Each time the count drops
  // to 0 and every call on the stale handle answers as invalid.
  h->impl().config->ulReconnectTime = 3000;
  auto silence = [&](bool on) {
    h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);  // the tasks ask the controller inside it
    controller.faults.noReply = on;
    h->LeaveOnlineAccess();
  };
  struct Case {
    const char* what;
    std::function<void(RTS_HANDLE)> lose;
  } cases[] = {
      {"deleted", [&](RTS_HANDLE list) { EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK); }},
      {"disconnected",
       [&](RTS_HANDLE) {
         ASSERT_EQ(h->Disconnect(), RESULT_OK);
         ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
       }},
      {"reconnected",
       [&](RTS_HANDLE) {
         // noReply makes the double stop answering. The tasks ask inside the online access, so the
         // switch is flipped there.
         silence(true);
         ASSERT_TRUE(eventually([&] { return h->GetState() != STATE_RUNNING; }));
         silence(false);
         ASSERT_TRUE(eventually([&] { return h->GetState() == STATE_RUNNING; }));
       }},
  };
  // A single name, App.a, for both the stale list and the fresh one.
  char* one[] = {a_};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    Counting ready;
    RTS_HANDLE stale = h->CycDefineVarList(one, 1, 10, &ready, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
    ASSERT_NE(stale, nullptr);
    ASSERT_TRUE(eventually([&] { return ready.count.load() >= 1; }));
    c.lose(stale);
    EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
    RTS_HANDLE fresh = h->CycDefineVarList(one, 1, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    // The fresh list's handle differs from the stale one, so the calls below on stale cannot reach
    // it.
    EXPECT_NE(fresh, stale);

    EXPECT_EQ(h->CycIsValidVarList(stale), 0);
    EXPECT_EQ(h->CycGetVarListIndex(stale), -1);
    EXPECT_EQ(h->CycEnterVarAccess(stale), 0);
    EXPECT_EQ(h->CycActivateVarList(stale), RESULT_INVALID_VARLIST);
    EXPECT_EQ(h->CycDeactivateVarList(stale), RESULT_INVALID_VARLIST);
    EXPECT_EQ(h->CycSetUpdateRate(stale, 50), RESULT_INVALID_VARLIST);
    EXPECT_EQ(h->CycGetUpdateRate(stale), -1);
    EXPECT_EQ(h->CycGetOperatingRate(stale), -1);
    RTS_UI8** values = nullptr;
    RTS_UI32* indexes = nullptr;
    RTS_UI32 n = 0;
    EXPECT_EQ(h->CycReadVars(stale, &values, &n), RESULT_INVALID_VARLIST);
    EXPECT_EQ(h->CycGetChangedList(stale, &values, &indexes, &n), RESULT_INVALID_VARLIST);
    char** names = nullptr;
    EXPECT_EQ(h->CycGetSymbolList(stale, &names), RESULT_INVALID_VARLIST);
    // names_ + 1 is App.b alone.
    EXPECT_EQ(h->CycAddSymbolsToVarList(stale, names_ + 1, 1), RESULT_INVALID_VARLIST);
    RTS_UI32 first = 0;
    EXPECT_EQ(h->CycRemoveSymbolsFromVarList(stale, &first, 1), RESULT_INVALID_VARLIST);
    RTS_I32 result = 0;
    // On a stale handle the update gives nullptr and writes RESULT_INVALID_VARLIST.
    EXPECT_EQ(h->CycUpdateVarList(stale, names_, 2, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
    EXPECT_EQ(result, RESULT_INVALID_VARLIST);
    EXPECT_EQ(h->CycDeleteVarList(stale, 0), RESULT_INVALID_VARLIST);

    // The list defined meanwhile is untouched by all of that.
    EXPECT_EQ(h->CycIsValidVarList(fresh), 1);
    EXPECT_EQ(h->CycGetVarList(0), fresh);
    EXPECT_EQ(h->CycGetVarListIndex(fresh), 0);
    EXPECT_EQ(h->CycGetUpdateRate(fresh), 10);
    EXPECT_EQ(h->CycDeleteVarList(fresh, 0), RESULT_OK);
    EXPECT_EQ(h->Disconnect(), RESULT_OK);
  }
}

// Callers on other tasks ask the table while the connection comes and goes.
TEST_F(CycLists, TheTableAnswersWhileConnectAndDisconnectRun) {
  // Two readers ask the three table getters with no lock of their own. At most one list exists at
  // any moment, so the count is at most 1 and an index is -1 or 0.
  std::atomic<bool> stop{false};
  std::atomic<long> asked{0};
  auto reader = [&] {
    while (!stop.load()) {
      RTS_UI32 n = h->CycGetNumOfVarLists();
      RTS_HANDLE first = h->CycGetVarList(0);
      // The list may be gone between these two calls; an index of -1 covers that.
      RTS_I32 at = h->CycGetVarListIndex(first);
      EXPECT_LE(n, 1u);
      EXPECT_TRUE(at == -1 || at == 0);
      ++asked;
    }
  };
  std::thread one(reader), two(reader);
  char* a[] = {a_};
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
    // Each round's list is ended by the disconnect, never by a delete.
    EXPECT_NE(h->CycDefineVarList(a, 1, 10, nullptr, nullptr, RTS_INVALID_HANDLE, 0, nullptr), nullptr);
    EXPECT_EQ(h->Disconnect(), RESULT_OK);
  }
  // Confirms the readers ran at least once before they are stopped.
  EXPECT_TRUE(eventually([&] { return asked.load() > 0; }));
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
}

// A caller inside a list's access holds the list that the list's task waits for while it holds
// the online access: Disconnect (and a Connect that would disconnect) needs that access, so
// it is refused to the holder; the handler's end leaves the holder's access first.
TEST_F(RunningList, DisconnectInsideAListsAccessIsRefused) {
  // Disconnect inside the list's access answers RESULT_FAILED and the state stays running.
  // ends_within turns a hang into a failed process with its reason.
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 1; }));
  ends_within("Disconnect inside a list's access", [&] {
    ASSERT_EQ(h->CycEnterVarAccess(list), 1);
    EXPECT_EQ(h->Disconnect(), RESULT_FAILED);
    EXPECT_EQ(h->GetState(), STATE_RUNNING);
    h->CycLeaveVarAccess(list);
  });
  EXPECT_TRUE(rt.contains("CZEVIzuduzu: <-Disconnect(lResult=-1), called inside CycEnterVarAccess"));
  const int reads = ready.count.load();
  // The list still reads after the refused disconnect.
  EXPECT_TRUE(eventually([&] { return ready.count.load() > reads; })) << "the list still runs";

  // The connection lost (the reconnect is denied by the configuration): Connect would
  // disconnect first.
  h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
  // The refused read ends the task, and since the reconnect is denied the state becomes not
  // connected.
  controller.varlists.readResult = 1;
  h->LeaveOnlineAccess();
  // In this state Connect would disconnect first, so it too is refused inside the access.
  ASSERT_TRUE(eventually([&] { return h->GetState() == STATE_PLC_NOT_CONNECTED; }));
  ends_within("Connect inside a list's access", [&] {
    ASSERT_EQ(h->CycEnterVarAccess(list), 1);
    EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_FAILED);
    h->CycLeaveVarAccess(list);
  });
  EXPECT_TRUE(rt.contains("CZEVIzuduzu: <-Connect(lResult=-1), called inside CycEnterVarAccess"));
  // Set back without the online access. The list's task ended on the refused read, so nothing
  // reads the switch meanwhile.
  controller.varlists.readResult = 0;
  EXPECT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  // After the new Connect, the lists from before are gone.
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);

  // The new handle replaces the old one in list. The access is entered twice, and then the handler
  // is destroyed from inside it, which must end within the bound. h is null afterwards, so
  // TearDown skips its calls.
  list = h->CycDefineVarList(names_, 2, 10, &ready, nullptr, RTS_INVALID_HANDLE, 0, nullptr);
  ASSERT_NE(list, nullptr);
  ends_within("the handler's end inside a list's access", [&] {
    ASSERT_EQ(h->CycEnterVarAccess(list), 1);
    ASSERT_EQ(h->CycEnterVarAccess(list), 1);
    h.reset();
  });
}

// The access is the entering thread's: a leave from a thread that holds nothing is refused
// and the holder's own leave frees the list.
TEST_F(RunningList, ALeaveFromAnotherThreadIsRefused) {
  // Entered on the test thread. A leave from a thread that never entered is refused and traced.
  ASSERT_EQ(h->CycEnterVarAccess(list), 1);
  std::thread([&] { h->CycLeaveVarAccess(list); }).join();
  EXPECT_TRUE(rt.contains("CZEVIzuduzu: <-CycLeaveVarAccess() called without an successfull enter before on this task"));
  std::thread([&] {
    // From a third thread the list's semaphore cannot be taken, so the holder still has it. It is
    // released only if the try took it, so the list is not left locked.
    RTS_RESULT taken = SysSemTry(list_of(*h, list).sem);
    EXPECT_NE(taken, ERR_OK) << "the holder still holds the list";
    if (taken == ERR_OK) SysSemLeave(list_of(*h, list).sem);
  }).join();
  // The holder's own leave frees the list, and the delete then ends within the bound.
  h->CycLeaveVarAccess(list);
  ends_within("deleting the list after its access was left",
              [&] { EXPECT_EQ(h->CycDeleteVarList(list, 0), RESULT_OK); });
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}
}  // namespace
