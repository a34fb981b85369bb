// Cyclic variable lists of the handler over a connected V3 channel and the controller
// double: the update task reads on its rate, notifies every read and every change, the caller
// reads under the list's access, and deleting a list or disconnecting ends its task.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "double_handler.h"
#include "plc/handler/PlcVarList3.h"

namespace {
using plcdouble::Bytes;
using Clock = std::chrono::steady_clock;

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
template <class Pred>
bool eventually(Pred p) {
  for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    if (p()) return true;
  return false;
}

// Counts notifications; a change notification also keeps the indexes that changed.
class Counting : public CZEVIzuduzuCallback {
 public:
  RTS_I32 Notify(CZEVIzuduzu* h, RTS_UI32 type, RTS_UINTPTR list) override {
    if (type == NOTIFY_VARLIST_CHANGED) {
      RTS_UI8** values = nullptr;
      RTS_UI32* indexes = nullptr;
      RTS_UI32 n = 0;
      if (h->CycGetChangedList(reinterpret_cast<RTS_HANDLE>(list), &values, &indexes, &n) == RESULT_OK) {
        std::lock_guard lock(mutex);
        last.assign(indexes, indexes + n);
      }
    }
    ++count;
    return 1;
  }
  std::vector<RTS_UI32> changed() {
    std::lock_guard lock(mutex);
    return last;
  }
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<RTS_UI32> last;
};

class CycLists : public DoubleHandler {
 protected:
  void SetUp() override {
    DoubleHandler::SetUp();
    controller.varlists.vars["App.a"] = {8, le32(41), 0, -1};
    controller.varlists.vars["App.b"] = {8, le32(42), 0, -1};
  }
  // Changes a value the way the update task never sees half done: inside the online access.
  void set_value(const char* name, std::uint32_t v) {
    h->EnterOnlineAccess(RTS_TIMEOUT_INFINITE);
    controller.varlists.vars[name].value = le32(v);
    h->LeaveOnlineAccess();
  }
  char a_[6] = "App.a", b_[6] = "App.b";
  char* names_[2] = {a_, b_};
};

TEST_F(CycLists, RefusedArguments) {
  RTS_I32 result = 0;
  EXPECT_EQ(h->CycDefineVarList(names_, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_NOT_RUNNING);
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  EXPECT_EQ(h->CycDefineVarList(nullptr, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  for (RTS_UI32 flags : {VARLIST_FLAG_WRITE_ACCESS, VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE}) {
    EXPECT_EQ(h->CycDefineVarList(names_, 2, 0, nullptr, nullptr, RTS_INVALID_HANDLE, flags, &result), nullptr);
    EXPECT_EQ(result, RESULT_INVALID_PARAMETER);
  }
  char missing[] = "App.none";
  char* unknown[] = {missing};
  EXPECT_EQ(h->CycDefineVarList(unknown, 1, 0, nullptr, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(h->CycDeleteVarList(nullptr, 0), RESULT_INVALID_VARLIST);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
}

TEST_F(CycLists, UpdatesNotifyAndTellChanges) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Counting ready, change;
  RTS_I32 result = -7;
  RTS_HANDLE list = h->CycDefineVarList(names_, 2, 0, &ready, &change, RTS_INVALID_HANDLE, 0, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  EXPECT_EQ(h->CycIsValidVarList(list), 1);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 1u);
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 2; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{0, 1})) << "the first read is a change of every value";
  ASSERT_EQ(h->CycEnterVarAccess(list), 1);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->CycReadVars(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Bytes(values[1] + PLC_VALUE_HEADER, values[1] + PLC_VALUE_HEADER + 4), le32(42));
  h->CycLeaveVarAccess(list);

  int changes = change.count.load(), reads = ready.count.load();
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= reads + 3; }));
  EXPECT_EQ(change.count.load(), changes) << "reads that bring the same values are no change";
  set_value("App.b", 77);
  ASSERT_TRUE(eventually([&] { return change.count.load() > changes; }));
  EXPECT_EQ(change.changed(), (std::vector<RTS_UI32>{1}));

  EXPECT_EQ(h->CycDeactivateVarList(list), RESULT_OK);
  EXPECT_EQ(h->CycActivateVarList(list), RESULT_OK);
  EXPECT_EQ(h->CycDeleteVarList(list, 1), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  EXPECT_TRUE(controller.varlists.lists.empty());
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

TEST_F(CycLists, DisconnectEndsEveryListAndItsTask) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  Counting ready;
  RTS_I32 result = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(h->CycDefineVarList(names_, 2, 10, &ready, nullptr, RTS_INVALID_HANDLE, 0, &result), nullptr);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 3u);
  ASSERT_TRUE(eventually([&] { return ready.count.load() >= 6; }));
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
  EXPECT_EQ(h->CycGetNumOfVarLists(), 0u);
  int after = ready.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ready.count.load(), after) << "no task reads after the disconnect";
}
}  // namespace
