#pragma once
// Fixed-size blocks from pools in caller memory (static) or on the heap (dynamic), with a
// free list, a used list and an optional lock; hashed pools and fixed-block pools.
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/rts_types.h"

struct MemPoolBlock;
struct MemPoolChunk;
// Pool header at the start of the pool memory; its fields hold pointers, so they are pointer-sized.
struct MemPoolHeader {
  RTS_UI32 blockSize;  // bit 31: the header itself lives on the heap (dynamic pool)
  RTS_HANDLE sync;
  MemPoolChunk* chunks;
  MemPoolBlock* freeList;
  MemPoolBlock* usedList;
};
struct MemPoolBlock {
  RTS_UINTPTR reserved;
  MemPoolBlock* next;
  MemPoolHeader* pool;
};
struct MemPoolChunk {
  RTS_UINTPTR onHeap;
  MemPoolChunk* next;
  RTS_SIZE size;  // bytes of the chunk, so a cleanup can drop its blocks from the lists
};
inline constexpr RTS_UI32 MEMPOOL_DYNAMIC = 0x80000000u;
inline constexpr RTS_SIZE MEMPOOL_HEADER_SIZE = sizeof(MemPoolHeader);
inline constexpr RTS_SIZE MEMPOOL_BLOCK_OVERHEAD = sizeof(MemPoolBlock);
inline constexpr RTS_SIZE MEMPOOL_CHUNK_OVERHEAD = sizeof(MemPoolChunk);
// Distance of two blocks of a pool with this user size (blocks stay pointer-aligned).
constexpr RTS_SIZE MemPoolBlockStride(RTS_SIZE size) { return ((size + 3) / 4 * 4 + 7) / 8 * 8 + sizeof(MemPoolBlock); }

RTS_HANDLE MemPoolCreateStatic(RTS_UI32 blockSize, RTS_SIZE memorySize, void* memory, RTS_RESULT* result);
RTS_HANDLE MemPoolCreateDynamic(const char* component, RTS_UI32 blockCount, RTS_UI32 blockSize, RTS_RESULT* result);
RTS_RESULT MemPoolCreateSyncObject(RTS_HANDLE pool);
RTS_RESULT MemPoolDeleteSyncObject(RTS_HANDLE pool);
RTS_RESULT MemPoolLock(RTS_HANDLE pool);
RTS_RESULT MemPoolUnlock(RTS_HANDLE pool);
RTS_RESULT MemPoolLockBlock(void* block);
RTS_RESULT MemPoolUnlockBlock(void* block);
RTS_RESULT MemPoolDelete(RTS_HANDLE pool, const char* component);
RTS_RESULT MemPoolExtendDynamic(RTS_HANDLE pool, const char* component, RTS_UI32 count);
RTS_RESULT MemPoolExtendStatic(RTS_HANDLE pool, RTS_SIZE memorySize, void* memory);
RTS_RESULT MemPoolCleanup(RTS_HANDLE pool, const char* component, RTS_I32 deleteLock);
void* MemPoolGetBlock(RTS_HANDLE pool, RTS_RESULT* result);
void* MemPoolGetBlock2(RTS_HANDLE pool, RTS_I32 extend, const char* component, RTS_RESULT* result);
RTS_RESULT MemPoolPutBlock(void* block);
RTS_RESULT MemPoolAddUsedBlock(void* block);
RTS_RESULT MemPoolAppendUsedBlock(void* block);
RTS_RESULT MemPoolInsertUsedBlock(void* after, void* block);
RTS_RESULT MemPoolRemoveUsedBlock(void* block);
RTS_RESULT MemPoolAddUsedBlockToPool(void* block, RTS_HANDLE pool);
RTS_RESULT MemPoolAppendUsedBlockToPool(void* block, RTS_HANDLE pool);
RTS_RESULT MemPoolRemoveUsedBlockFromPool(void* block, RTS_HANDLE pool);
MemPoolHeader* MemPoolGetPCB(RTS_HANDLE pool, RTS_RESULT* result);
void* MemPoolGetFirstBlock(RTS_HANDLE pool, RTS_RESULT* result);
void* MemPoolGetNextBlock(RTS_HANDLE pool, void* block, RTS_RESULT* result);
void* MemPoolFindBlock(RTS_HANDLE pool, RTS_SIZE offset, RTS_SIZE length, const void* data, RTS_RESULT* result);
RTS_RESULT MemPoolIsValidBlock(RTS_HANDLE pool, void* block);

RTS_HANDLE MemPoolCreateHashTable2(RTS_HANDLE pool, RTS_UI32 bucketCount, CMUtlHashEntry** buckets,
                                   const char* component, RTS_RESULT* result);
RTS_HANDLE MemPoolCreateHashTable(RTS_HANDLE pool, RTS_UI32 bucketCount, const char* component, RTS_RESULT* result);
RTS_RESULT MemPoolDeleteHashTable(RTS_HANDLE table);
RTS_HANDLE MemPoolGetBlockHashed2(RTS_HANDLE table, RTS_I32 extendCount, RTS_I32 entryOffset, RTS_RESULT* result);
RTS_HANDLE MemPoolGetBlockHashed(RTS_HANDLE table, RTS_I32 extendCount, RTS_RESULT* result);
void* MemPoolGetBlockByHash(RTS_HANDLE table, RTS_HANDLE handle, RTS_RESULT* result);
RTS_RESULT MemPoolRemoveBlockHashed(RTS_HANDLE table, RTS_HANDLE handle);

struct FixedBlocksChunk {
  RTS_UI8* firstBlock;
  FixedBlocksChunk* next;
  RTS_UI32 nextFree;
  RTS_UI32 highWater;
};
struct FixedBlocksPool {
  void* callerMemory;
  FixedBlocksChunk* chunks;
  RTS_UI32 blockSize;
  RTS_UI32 blocksPerChunk;
  RTS_SIZE capacity;
  RTS_SIZE usedBytes;
  RTS_UI32 flags;
};
struct FixedBlocksMemory {
  void* address;
  RTS_SIZE size;
};
RTS_RESULT FixedBlocksPoolInit(FixedBlocksPool* pool, const FixedBlocksMemory* memory, RTS_UI32 blockSize,
                               RTS_UI32 blocksPerChunk);
void* FixedBlocksPoolAlloc(FixedBlocksPool* pool, RTS_UI32 size, RTS_RESULT* result);
RTS_RESULT FixedBlocksPoolFree(FixedBlocksPool* pool, void* block);
RTS_RESULT FixedBlocksPoolReclaim(FixedBlocksPool* pool);
RTS_RESULT FixedBlocksPoolDestroy(FixedBlocksPool* pool);

RTS_RESULT CmpMemPool__Entry(CMInitStruct* init);
