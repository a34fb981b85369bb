// Static, dynamic, hashed and fixed-block pools.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "runtime_fixture.h"

namespace {
// Returns exactly the bytes a static pool needs for count blocks: the pool header plus count
// strides of the rounded block size. The tests below pass this size so that the pool is full after
// the last block fits.
RTS_SIZE static_pool_bytes(RTS_UI32 block, int count) {
  return MEMPOOL_HEADER_SIZE + RTS_SIZE(count) * MemPoolBlockStride(block);
}

TEST(MemPool, StaticPoolHoldsWhatFitsAndGrowsOnRequest) {
  alignas(8) RTS_UI8 memory[512];
  RTS_RESULT r = ERR_FAILED;
  // The 512-byte buffer is larger than needed, but the pool is told only the size for five 12-byte
  // blocks, so the sixth request has no room left in the caller's memory.
  RTS_HANDLE pool = MemPoolCreateStatic(12, static_pool_bytes(12, 5), memory, &r);
  ASSERT_EQ(r, ERR_OK);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) {
    blocks.push_back(MemPoolGetBlock(pool, &r));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // MemPoolGetBlock never grows the pool. When the free list is empty it returns null and sets
  // ERR_INVALID_POOL.
  EXPECT_EQ(MemPoolGetBlock(pool, &r), nullptr);
  EXPECT_EQ(r, ERR_INVALID_POOL);
  // MemPoolGetBlock2 with 1 may add a chunk, so the same request that failed above now returns a
  // block.
  void* extra = MemPoolGetBlock2(pool, 1, "Test", &r);
  EXPECT_NE(extra, nullptr);
  EXPECT_EQ(MemPoolExtendStatic(pool, 64, memory + 400), ERR_INVALID_POOL);  // newest chunk is on the heap
  // Every block, including the one from the added chunk, goes back before the delete, so no leak
  // is reported.
  for (void* b : blocks) MemPoolPutBlock(b);
  MemPoolPutBlock(extra);
  EXPECT_EQ(MemPoolDelete(pool, "Test"), ERR_OK);
}

TEST(MemPool, BlockSizeIsRoundedAndMemoryIsFilled) {
  RTS_RESULT r = ERR_FAILED;
  // This pool is dynamic with two blocks of 50 bytes. 50 is stored as 52, which matches rounding
  // up to a multiple of four, and the MEMPOOL_DYNAMIC flag is OR'd into the same blockSize field.
  RTS_HANDLE pool = MemPoolCreateDynamic("Test", 2, 50, &r);
  ASSERT_EQ(r, ERR_OK);
  EXPECT_EQ(static_cast<MemPoolHeader*>(pool)->blockSize, 52u | MEMPOOL_DYNAMIC);
  auto* b = static_cast<RTS_UI8*>(MemPoolGetBlock(pool, &r));
  ASSERT_NE(b, nullptr);
  // The block is filled with 0x55 so the check after the put can tell that MemPoolPutBlock
  // overwrote every byte with 0xAA.
  std::memset(b, 0x55, 52);
  ASSERT_EQ(MemPoolPutBlock(b), ERR_OK);
  for (int i = 0; i < 52; ++i) ASSERT_EQ(b[i], 0xAA);
  // The free list is last in, first out: the same block comes back cleared.
  auto* again = static_cast<RTS_UI8*>(MemPoolGetBlock(pool, &r));
  ASSERT_EQ(again, b);
  // Getting the block again clears all 52 bytes to zero, so the 0xAA pattern only marks memory
  // that is free.
  for (int i = 0; i < 52; ++i) ASSERT_EQ(again[i], 0);
  MemPoolPutBlock(again);
  EXPECT_EQ(MemPoolExtendStatic(pool, 200, b), ERR_INVALID_POOL);  // dynamic pools take no caller memory
  EXPECT_EQ(MemPoolDelete(pool, "Test"), ERR_OK);
}

TEST(MemPool, UsedListKeepsOrderAndLeaksAreReported) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE pool = MemPoolCreateDynamic("Test", 4, 8, &r);
  // The creation result is not asserted here. The three blocks come from a four-block pool, so
  // none of the gets needs to grow it.
  void* a = MemPoolGetBlock(pool, &r);
  void* b = MemPoolGetBlock(pool, &r);
  void* c = MemPoolGetBlock(pool, &r);
  // Appending a and then c, and then inserting b after a, gives the order a, b, c. The next-block
  // walk checks that order and ends with null.
  MemPoolAppendUsedBlock(a);
  MemPoolAppendUsedBlock(c);
  MemPoolInsertUsedBlock(a, b);
  EXPECT_EQ(MemPoolGetFirstBlock(pool, &r), a);
  EXPECT_EQ(MemPoolGetNextBlock(pool, a, &r), b);
  EXPECT_EQ(MemPoolGetNextBlock(pool, b, &r), c);
  EXPECT_EQ(MemPoolGetNextBlock(pool, c, &r), nullptr);
  // A block counts as valid only while it is linked in the pool's used list, as the check on c
  // after its removal shows.
  EXPECT_EQ(MemPoolIsValidBlock(pool, b), ERR_OK);
  *static_cast<RTS_UI32*>(c) = 0xBEEF;
  RTS_UI32 key = 0xBEEF;
  // FindBlock compares 4 bytes at offset 0 of each used block with the key. Only c was given
  // 0xBEEF, so c is returned.
  EXPECT_EQ(MemPoolFindBlock(pool, 0, 4, &key, &r), c);
  EXPECT_EQ(MemPoolRemoveUsedBlock(c), ERR_OK);
  // A second remove of the same block fails with ERR_PARAMETER because c is no longer in the list.
  EXPECT_EQ(MemPoolRemoveUsedBlock(c), ERR_PARAMETER);
  EXPECT_EQ(MemPoolIsValidBlock(pool, c), ERR_FAILED);
  MemPoolPutBlock(c);
  // Two blocks stay in the used list: two leak lines go to the log.
  EXPECT_EQ(MemPoolDelete(pool, "Test"), ERR_OK);
  // Invalid handles and null blocks are refused with ERR_INVALID_POOL or ERR_PARAMETER instead of
  // being dereferenced.
  EXPECT_EQ(MemPoolDelete(RTS_INVALID_HANDLE, "Test"), ERR_INVALID_POOL);
  EXPECT_EQ(MemPoolGetBlock(RTS_INVALID_HANDLE, &r), nullptr);
  EXPECT_EQ(MemPoolPutBlock(nullptr), ERR_PARAMETER);
  EXPECT_EQ(MemPoolAddUsedBlock(nullptr), ERR_PARAMETER);
}

TEST(MemPool, CleanupDropsBlocksOfFreedChunks) {
  RTS_RESULT r = ERR_OK;
  alignas(8) RTS_UI8 memory[256];
  // There is room for one 16-byte block in the caller's memory, so the grow call below has to add
  // a second chunk.
  RTS_HANDLE pool = MemPoolCreateStatic(16, static_pool_bytes(16, 1), memory, &r);
  void* first = MemPoolGetBlock(pool, &r);
  void* grown = MemPoolGetBlock2(pool, 1, "Test", &r);
  ASSERT_NE(grown, nullptr);
  // Both blocks are returned before the cleanup, so every block of the added chunk is free when
  // MemPoolCleanup runs.
  MemPoolPutBlock(grown);
  MemPoolPutBlock(first);
  EXPECT_EQ(MemPoolCleanup(pool, "Test", 1), ERR_OK);
  // Only the block in the caller's memory is left.
  EXPECT_EQ(MemPoolGetBlock(pool, &r), first);
  // The grown chunk's block left the free list together with its chunk, so nothing else can be
  // handed out.
  EXPECT_EQ(MemPoolGetBlock(pool, &r), nullptr);
  MemPoolDelete(pool, "Test");
}

TEST(MemPool, FixedBlocks) {
  FixedBlocksPool pool;
  // There is no caller memory descriptor, and each chunk holds two blocks of 24 bytes.
  ASSERT_EQ(FixedBlocksPoolInit(&pool, nullptr, 24, 2), ERR_OK);
  RTS_RESULT r = ERR_OK;
  // A request larger than the block size fails with ERR_SIZE_TOO_BIG. Smaller requests still take
  // a whole block.
  EXPECT_EQ(FixedBlocksPoolAlloc(&pool, 25, &r), nullptr);
  EXPECT_EQ(r, ERR_SIZE_TOO_BIG);
  void* a = FixedBlocksPoolAlloc(&pool, 24, &r);
  // a and b use up both blocks of the first chunk, although b asks for only 8 bytes.
  void* b = FixedBlocksPoolAlloc(&pool, 8, &r);
  void* c = FixedBlocksPoolAlloc(&pool, 8, &r);  // a second chunk
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(FixedBlocksPoolFree(&pool, c), ERR_OK);
  EXPECT_EQ(FixedBlocksPoolAlloc(&pool, 8, &r), c);  // the newest chunk is searched first
  // A pointer one byte into a block is refused, so Free accepts only block starts.
  EXPECT_EQ(FixedBlocksPoolFree(&pool, static_cast<RTS_UI8*>(a) + 1), ERR_FAILED);
  RTS_UI64 outside = 0;
  // A pointer outside every chunk is also refused.
  EXPECT_EQ(FixedBlocksPoolFree(&pool, &outside), ERR_FAILED);
  // Reclaim brings usedBytes back to zero even though a, b and c were never freed.
  EXPECT_EQ(FixedBlocksPoolReclaim(&pool), ERR_OK);
  EXPECT_EQ(pool.usedBytes, 0u);
  EXPECT_EQ(FixedBlocksPoolDestroy(&pool), ERR_OK);
  // After Destroy the pool refuses allocations with ERR_NOTINITIALIZED. A null pool gets
  // ERR_PARAMETER.
  EXPECT_EQ(FixedBlocksPoolAlloc(&pool, 8, &r), nullptr);
  EXPECT_EQ(r, ERR_NOTINITIALIZED);
  EXPECT_EQ(FixedBlocksPoolAlloc(nullptr, 8, &r), nullptr);
  EXPECT_EQ(r, ERR_PARAMETER);
}

TEST(MemPool, FixedBlocksFromAGrownChunkAreCleared) {
  FixedBlocksPool pool;
  // Each chunk holds one 8-byte block, so the second allocation needs a new chunk.
  ASSERT_EQ(FixedBlocksPoolInit(&pool, nullptr, 8, 1), ERR_OK);
  RTS_RESULT r = ERR_OK;
  auto* first = static_cast<RTS_UI8*>(FixedBlocksPoolAlloc(&pool, 8, &r));
  auto* grown = static_cast<RTS_UI8*>(FixedBlocksPoolAlloc(&pool, 8, &r));
  ASSERT_TRUE(first && grown);
  EXPECT_EQ(first[4], 0xAA);  // the first chunk is formatted
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], 0) << i;
  // Two chunks of one 8-byte block each give a capacity of 16.
  EXPECT_EQ(pool.capacity, 16u);
  FixedBlocksPoolDestroy(&pool);
}

TEST(MemPool, FixedBlocksInCallerMemory) {
  alignas(8) RTS_UI8 memory[256];
  FixedBlocksMemory descriptor{memory, sizeof memory};
  FixedBlocksPool pool;
  // The pool is laid out inside the 256-byte stack buffer with four blocks of 16 bytes.
  ASSERT_EQ(FixedBlocksPoolInit(&pool, &descriptor, 16, 4), ERR_OK);
  RTS_RESULT r = ERR_OK;
  auto* a = static_cast<RTS_UI8*>(FixedBlocksPoolAlloc(&pool, 16, &r));
  EXPECT_GE(a, memory);
  EXPECT_LT(a, memory + sizeof memory);
  FixedBlocksMemory tiny{memory, 4};
  FixedBlocksPool other;
  // Four bytes cannot hold the pool's blocks, so Init refuses the descriptor with ERR_PARAMETER.
  EXPECT_EQ(FixedBlocksPoolInit(&other, &tiny, 16, 4), ERR_PARAMETER);
  EXPECT_EQ(FixedBlocksPoolDestroy(&pool), ERR_OK);
}

// With the runtime running pools have locks and leaks reach the log.
class RunningMemPool : public ::testing::Test {
 protected:
  // Each test starts the runtime with the statically linked components, so pools are created with
  // a lock and leaks are written to the log.
  void SetUp() override { ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(RunningMemPool, DeletingAPoolLogsOneLineForEachLeakedBlock) {
  LogSetFilter(nullptr, 0xFFFFFFFF);  // leaks are debug entries
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE pool = MemPoolCreateDynamic("Leaky", 3, 12, &r);
  void* a = MemPoolGetBlock(pool, &r);
  void* b = MemPoolGetBlock(pool, &r);
  MemPoolAddUsedBlock(a);
  MemPoolAddUsedBlock(b);
  EXPECT_EQ(MemPoolDelete(pool, "Leaky"), ERR_OK);
  char line[160];
  // Both leaked blocks must show up, each with the pool handle, the block address and the rounded
  // size 12.
  for (void* block : {b, a}) {
    std::snprintf(line, sizeof line, "**** Pool leak: Cmp=Leaky, hPool=0x%lx, pBlock=0x%lx, Size=12",
                  static_cast<unsigned long>(reinterpret_cast<RTS_UINTPTR>(pool)),
                  static_cast<unsigned long>(reinterpret_cast<RTS_UINTPTR>(block)));
    EXPECT_TRUE(logged(line)) << line;
  }
}

TEST_F(RunningMemPool, ValidityCheckLeavesThePoolUnlocked) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE pool = MemPoolCreateDynamic("Test", 2, 8, &r);
  // With the runtime running the pool header holds a semaphore. This test watches that semaphore
  // directly.
  RTS_HANDLE sync = static_cast<MemPoolHeader*>(pool)->sync;
  ASSERT_FALSE(rts_invalid(sync));
  void* used = MemPoolGetBlock(pool, &r);
  MemPoolAddUsedBlock(used);
  void* unused = MemPoolGetBlock(pool, &r);
  // Tries the pool lock from another thread and releases it at once if the try succeeds. ERR_OK
  // therefore means the lock was free at that moment.
  auto free_for_others = [sync] {
    return std::async(std::launch::async, [sync] {
      RTS_RESULT got = SysSemTry(sync);
      if (got == ERR_OK) SysSemLeave(sync);
      return got;
    }).get();
  };
  // Both the passing and the failing validity check must release the lock before they return.
  EXPECT_EQ(MemPoolIsValidBlock(pool, used), ERR_OK);
  EXPECT_EQ(free_for_others(), ERR_OK);
  EXPECT_EQ(MemPoolIsValidBlock(pool, unused), ERR_FAILED);
  EXPECT_EQ(free_for_others(), ERR_OK);
  MemPoolRemoveUsedBlock(used);
  MemPoolPutBlock(used);
  MemPoolPutBlock(unused);
  MemPoolDelete(pool, "Test");
}

TEST_F(RunningMemPool, HashedBlocksFindTheirEntriesInsideTheBlock) {
  RTS_RESULT r = ERR_FAILED;
  // Each block is sized to hold a CMUtlHashEntry plus 8 bytes.
  RTS_HANDLE pool = MemPoolCreateDynamic("Test", 1, sizeof(CMUtlHashEntry) + 8, &r);
  RTS_HANDLE table = MemPoolCreateHashTable(pool, 7, "Test", &r);
  ASSERT_EQ(r, ERR_OK);
  // The returned handle is only a key into the table. MemPoolGetBlockByHash turns it back into the
  // block.
  RTS_HANDLE h = MemPoolGetBlockHashed2(table, 1, 8, &r);  // the entry after 8 bytes of the block
  ASSERT_EQ(r, ERR_OK);
  void* block = MemPoolGetBlockByHash(table, h, &r);
  EXPECT_NE(block, nullptr);
  // An entry that would not fit inside the block is refused.
  EXPECT_TRUE(rts_invalid(MemPoolGetBlockHashed2(table, 1, 16, &r)));
  // At offset 16 the entry would end 8 bytes past the requested block size, so the call fails with
  // ERR_PARAMETER.
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(MemPoolRemoveBlockHashed(table, h), ERR_OK);
  // Once the entry is removed, its handle finds nothing and reports ERR_NO_OBJECT.
  EXPECT_EQ(MemPoolGetBlockByHash(table, h, &r), nullptr);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  // Removing the hash entry does not free the block, so the block is returned to the pool
  // separately.
  MemPoolPutBlock(block);
  MemPoolDeleteHashTable(table);
  MemPoolDelete(pool, "Test");
}
}  // namespace
