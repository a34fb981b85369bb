// Semaphores, events, the clocks and the atomic operations.
#include <gtest/gtest.h>

#include <thread>

#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "runtime_fixture.h"

namespace {
TEST(SysSem, RecursiveForTheOwnerBusyForOthers) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE sem = SysSemCreate(&r);
  ASSERT_EQ(r, ERR_OK);
  ASSERT_EQ(SysSemEnter(sem), ERR_OK);
  EXPECT_EQ(SysSemTry(sem), ERR_OK);  // recursion
  RTS_RESULT other = ERR_OK;
  std::thread([&] { other = SysSemTry(sem); }).join();
  EXPECT_EQ(other, ERR_FAILED);
  SysSemLeave(sem);
  SysSemLeave(sem);
  std::thread([&] {
    other = SysSemTry(sem);
    if (other == ERR_OK) SysSemLeave(sem);
  }).join();
  EXPECT_EQ(other, ERR_OK);
  EXPECT_EQ(SysSemDelete(sem), ERR_OK);
  EXPECT_EQ(SysSemEnter(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(SysSemDelete(nullptr), ERR_PARAMETER);
}

TEST(SysEvent, AutoResetAndSharedByName) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE e = SysEventCreate(nullptr, &r);
  EXPECT_EQ(SysEventWait(e, 0), ERR_TIMEOUT);
  SysEventSet(e);
  EXPECT_EQ(SysEventWait(e, 0), ERR_OK);
  EXPECT_EQ(SysEventWait(e, 0), ERR_TIMEOUT);  // the signal was taken
  SysEventDelete(e);

  RTS_HANDLE a = SysEventCreate("Shared", &r);
  RTS_HANDLE b = SysEventCreate("Shared", &r);
  RTS_RESULT waited = ERR_FAILED;
  std::thread waiter([&] { waited = SysEventWait(b, 0xFFFFFFFF); });
  SysEventSet(a);
  waiter.join();
  EXPECT_EQ(waited, ERR_OK);
  SysEventDelete(a);
  SysEventDelete(b);
  EXPECT_EQ(SysEventSet(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(SysEventWait(RTS_INVALID_HANDLE, 0), ERR_PARAMETER);
}

TEST(SysTime, ReplacedClockDrivesEveryReading) {
  ManualClock clock;
  clock.set_ms(1000);
  EXPECT_EQ(SysTimeGetMs(), 1000u);
  clock.set_ms(999);  // a step back repeats the last value
  EXPECT_EQ(SysTimeGetMs(), 1000u);
  clock.set_ms(0xFFFF8000ull);
  EXPECT_EQ(SysTimeGetMs(), 0xFFFF8000u);
  clock.set_ms(0x1000000010ull);  // the 32-bit counter wrapped to 0x10
  EXPECT_EQ(SysTimeGetMs(), 0x10u);
  RTS_UI64 us = 0;
  clock.set_ms(5);
  EXPECT_EQ(SysTimeGetUs(&us), ERR_OK);
  EXPECT_EQ(us, 5000u);
  EXPECT_EQ(SysTimeGetNs(nullptr), ERR_PARAMETER);
  SysTimeSleep(250);
  EXPECT_EQ(clock.slept_ms(), 250u);
}

TEST(SysCpu, TestAndSetBitByWidth) {
  RTS_UI8 byte = 0;
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 8, 1), ERR_PARAMETER);
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 1), ERR_OK);
  EXPECT_EQ(byte, 8);
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 1), ERR_FAILED);  // already set
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 0), ERR_OK);
  EXPECT_EQ(SysCpuTestAndSetBit(&byte, 1, 3, 0), ERR_FAILED);  // already clear
  RTS_UI16 half = 0;
  EXPECT_EQ(SysCpuTestAndSetBit(&half, 2, 16, 1), ERR_PARAMETER);
  EXPECT_EQ(SysCpuTestAndSetBit(&half, 2, 15, 1), ERR_OK);
  RTS_UI32 word = 0;
  EXPECT_EQ(SysCpuTestAndSet(&word, 31), ERR_OK);
  EXPECT_EQ(word, 0x80000000u);
  EXPECT_EQ(SysCpuTestAndReset(&word, 31), ERR_OK);
  EXPECT_EQ(SysCpuTestAndSetBit(nullptr, 4, 1, 1), ERR_PARAMETER);
  RTS_I32 counter = 5;
  RTS_RESULT r = ERR_FAILED;
  EXPECT_EQ(SysCpuAtomicAdd(&counter, 3, &r), 8);
  EXPECT_EQ(r, ERR_OK);
}

TEST(SysCpu, SixtyFourBitAccessNeedsAlignment) {
  alignas(8) RTS_I64 values[2] = {0x1122334455667788, 0};
  RTS_RESULT r = ERR_FAILED;
  EXPECT_EQ(SysCpuReadInt64(&values[0], &r), 0x1122334455667788);
  EXPECT_EQ(r, ERR_OK);
  auto* misaligned = reinterpret_cast<RTS_I64*>(reinterpret_cast<RTS_UI8*>(values) + 4);
  SysCpuReadInt64(misaligned, &r);
  EXPECT_EQ(r, ERR_ALIGNMENT);
  EXPECT_EQ(SysCpuWriteInt64(&values[1], 7), ERR_OK);
  EXPECT_EQ(values[1], 7);
  alignas(4) RTS_UI8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RTS_UI32 out = 0;
  EXPECT_EQ(SysCpuReadValueAtomic(bytes, &out, 4), ERR_OK);
  EXPECT_EQ(out, 0x04030201u);
  EXPECT_EQ(SysCpuReadValueAtomic(bytes + 1, &out, 2), ERR_ALIGNMENT);
  EXPECT_EQ(SysCpuReadValueAtomic(bytes, &out, 3), ERR_PARAMETER);
}

TEST(SysCpu, IecCallGetsAWordRoundedCopyAndWritesBack) {
  static RTS_UI8 seen[8];
  auto function = [](void* block) {
    std::memcpy(seen, block, 8);
    static_cast<RTS_UI8*>(block)[5] = 0x66;
  };
  RTS_UI8 block[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(SysCpuCallIecFuncWithParams(function, block, 6), ERR_OK);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[5], 6);
  EXPECT_EQ(block[5], 0x66);
  EXPECT_EQ(SysCpuCallIecFuncWithParams(nullptr, block, 6), ERR_PARAMETER);
  EXPECT_EQ(SysCpuCallIecFuncWithParams(function, nullptr, 6), ERR_PARAMETER);
  RegContext context;
  EXPECT_EQ(SysCpuGetContext(&context), ERR_NOTIMPLEMENTED);
}

TEST(SysMem, ForceSwapAndAllocation) {
  RTS_UI8 bytes[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(SysMemForceSwap(bytes, 4, 3), 12);
  const RTS_UI8 swapped[12] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8};
  EXPECT_EQ(std::memcmp(bytes, swapped, 12), 0);
  EXPECT_EQ(SysMemForceSwap(bytes, 6, 1), -1);
  EXPECT_EQ(SysMemForceSwap(bytes, 3, 1), -1);
  RTS_RESULT r = 123;
  EXPECT_EQ(SysMemAllocData("Test", 0, &r), nullptr);
  EXPECT_EQ(r, 123);  // size 0 leaves the result alone
  auto* p = static_cast<RTS_UI8*>(SysMemAllocData("Test", 16, &r));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0);
  EXPECT_EQ(SysMemFreeData("Test", p), ERR_OK);
  EXPECT_EQ(SysMemFreeData("Test", nullptr), ERR_PARAMETER);
  EXPECT_EQ(SysMemIsValidPointer(nullptr, 4, 0), ERR_FAILED);
  EXPECT_EQ(SysMemIsValidPointer(bytes, sizeof bytes, 0), ERR_OK);
}
}  // namespace
