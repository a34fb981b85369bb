// Synchronous variable lists of the handler over a connected V3 channel and the controller
// double: defined, read, written and deleted on request, refused without a connection or
// without write access, and deleted locally once the connection is gone.
#include <gtest/gtest.h>

#include <string>

#include "double_handler.h"
#include "plc/handler/PlcVarList3.h"

namespace {
using plcdouble::Bytes;

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

class SyncLists : public DoubleHandler {
 protected:
  void SetUp() override {
    DoubleHandler::SetUp();
    controller.varlists.vars["App.a"] = {8, le32(41), 0, -1};
    controller.varlists.vars["App.b"] = {8, le32(42), 0, -1};
  }
  char a_[6] = "App.a", b_[6] = "App.b";
  char* names_[2] = {a_, b_};
};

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
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  RTS_I32 result = -7;
  RTS_HANDLE list = h->SyncDefineVarlist(names_, 2, 0, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, RESULT_OK);
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(h->SyncReadVarlistFromPlc(list, &values, &count), RESULT_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Bytes(values[1] + PLC_VALUE_HEADER, values[1] + PLC_VALUE_HEADER + 4), le32(42));
  Bytes one = le32(1), two = le32(2);
  RTS_UI8* writes[2] = {one.data(), two.data()};
  EXPECT_EQ(h->SyncWriteVarListToPlc(list, 2, writes, nullptr), 33) << "defined without write access";
  EXPECT_EQ(h->SyncDeleteVarlist(list), RESULT_OK);
  EXPECT_TRUE(controller.varlists.lists.empty());

  RTS_HANDLE writable = h->SyncDefineVarlist(names_, 2, VARLIST_FLAG_WRITE_ACCESS, &result);
  ASSERT_NE(writable, nullptr);
  ASSERT_EQ(h->SyncWriteVarListToPlc(writable, 2, writes, nullptr), RESULT_OK);
  EXPECT_EQ(controller.varlists.vars["App.a"].value, one);
  EXPECT_EQ(controller.varlists.vars["App.b"].value, two);

  RTS_HANDLE once = h->SyncReadVarsFromPlc(names_, 2, &values, &count);
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(Bytes(values[0] + PLC_VALUE_HEADER, values[0] + PLC_VALUE_HEADER + 4), one);
  EXPECT_EQ(h->SyncDeleteVarlist(once), RESULT_OK);

  char missing[] = "App.none";
  char* unknown[] = {missing};
  EXPECT_EQ(h->SyncDefineVarlist(unknown, 1, 0, &result), nullptr);
  EXPECT_EQ(result, RESULT_FAILED);

  // After the connection is gone only the local list goes, without a leak warning.
  ASSERT_EQ(h->Disconnect(), RESULT_OK);
  std::size_t before = controller.requests.size();
  EXPECT_EQ(h->SyncDeleteVarlist(writable), RESULT_OK);
  EXPECT_EQ(controller.requests.size(), before);
  EXPECT_FALSE(rt.contains("memory may leak"));
}
}  // namespace
