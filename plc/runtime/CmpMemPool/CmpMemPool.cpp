/*
 * Hands out fixed-size blocks from pools whose header sits at the start of the pool memory, which
 * comes either from the caller or from the heap. It also runs hash-keyed pools and a separate
 * index-based fixed-block allocator. Each block has a small header just before the user pointer,
 * holding a back pointer to its pool and one link that serves both the free list and the used
 * list. Getting a block pops the free list and putting it back pushes it; callers track live
 * blocks by adding them to the used list. Pools grow by chunks chained from the header, and list
 * changes run under the pool's semaphore once the component hook has set the shared synchronised
 * flag.
 */
#include "plc/runtime/CmpMemPool/CmpMemPool.h"

#include <atomic>
#include <cstring>

#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* mp_tag = "CmpMemPool";
// Set by the component hook between CH_INIT and CH_EXIT_SYSTEM; while it is false no pool gets a
// semaphore, lock calls return ERR_NOTINITIALIZED, and pool operations run without locking.
std::atomic<bool> synchronised{false};
// Pool whose blocks hold CMUtlHashTable objects; it is created over hash_table_memory at CH_INIT2
// and deleted at CH_EXIT.
RTS_HANDLE hash_table_pool = RTS_INVALID_HANDLE;

// Null and the invalid handle both map to nullptr, which each public function turns into its own
// error code.
MemPoolHeader* header(RTS_HANDLE pool) { return rts_null_or_invalid(pool) ? nullptr : static_cast<MemPoolHeader*>(pool); }
// The top bit of blockSize only flags a heap-allocated header, so it is masked off to get the
// usable bytes per block.
RTS_UI32 user_size(const MemPoolHeader* p) { return p->blockSize & ~MEMPOOL_DYNAMIC; }
// Example on a 64-bit target: user size 12 rounds to 16, and adding the 24-byte block header gives
// a stride of 40.
RTS_SIZE stride(const MemPoolHeader* p) { return MemPoolBlockStride(user_size(p)); }
// Inverse of user_of: the block header sits immediately before the pointer handed to callers; null
// stays null.
MemPoolBlock* block_of(void* user) {
  return user ? reinterpret_cast<MemPoolBlock*>(static_cast<RTS_UI8*>(user) - sizeof(MemPoolBlock)) : nullptr;
}
void* user_of(MemPoolBlock* b) { return b ? reinterpret_cast<RTS_UI8*>(b) + sizeof(MemPoolBlock) : nullptr; }
// Rounds v up to a multiple of a, e.g. align_up(13, 8) = 16; a must not be zero.
RTS_UINTPTR align_up(RTS_UINTPTR v, RTS_UINTPTR a) { return (v + a - 1) / a * a; }
// Addresses in log texts: the whole pointer in hex, after the text's own "0x".
unsigned long address_of(const void* p) { return static_cast<unsigned long>(reinterpret_cast<RTS_UINTPTR>(p)); }

// Scope guard for the pool's semaphore; when the pool has none, both calls return
// ERR_NOTINITIALIZED, which is ignored, so the guarded code simply runs unlocked.
struct MpPoolLock {
  explicit MpPoolLock(MemPoolHeader* p) : pool(p) { MemPoolLock(pool); }
  ~MpPoolLock() { MemPoolUnlock(pool); }
  MemPoolHeader* pool;
};

// Links `count` blocks that start at `first` into the free list.
void link_blocks(MemPoolHeader* p, RTS_UI8* first, RTS_SIZE count) {
  // Walks from the last block back to the first and pushes each onto the front, so afterwards the
  // free list starts with the lowest address and continues with whatever was free before.
  for (RTS_SIZE i = count; i-- > 0;) {
    auto* b = reinterpret_cast<MemPoolBlock*>(first + i * stride(p));
    // The back pointer lets block-based calls such as MemPoolPutBlock find the pool without a
    // handle.
    b->pool = p;
    b->next = p->freeList;
    p->freeList = b;
  }
}

// New chunks are filled with 0xEE, become the most recent chunk and put their blocks in
// front of the free list.
void add_chunk(MemPoolHeader* p, MemPoolChunk* c, RTS_SIZE size, bool onHeap, RTS_SIZE count) {
  // The fill covers the chunk header too, so the header fields are written only after it.
  std::memset(c, 0xEE, size);
  c->onHeap = onHeap ? 1 : 0;
  c->size = size;
  // Only the list changes need the lock; the fill and the header fields touch memory that no other
  // caller can reach yet.
  MpPoolLock lock(p);
  // The newest chunk sits at the head, and both extend functions look only at that chunk's onHeap
  // to decide which kind of extension is still allowed.
  c->next = p->chunks;
  p->chunks = c;
  link_blocks(p, reinterpret_cast<RTS_UI8*>(c) + MEMPOOL_CHUNK_OVERHEAD, count);
}

RTS_HANDLE finish_create(MemPoolHeader* p, const char* component, RTS_RESULT* result) {
  // ERR_NOTINITIALIZED means the hook has not enabled synchronisation yet; the pool is then kept
  // and works without a semaphore.
  RTS_RESULT r = MemPoolCreateSyncObject(p);
  if (r != ERR_OK && r != ERR_NOTINITIALIZED) {
    // Any other failure undoes the whole creation, which frees a heap header, and the caller sees
    // ERR_NOMEMORY whatever the semaphore error was.
    MemPoolDelete(p, component);
    LogAdd(nullptr, CMPID_CmpMemPool, LOG_ERROR, ERR_FAILED, 0,
           "Could not create mempool sync object: Cmp=%s, hPool=0x%lx", component, address_of(p));
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_OK);
  return p;
}
}  // namespace

// memorySize counts bytes from memory before alignment; the header goes at the first suitably
// aligned address and the rest is cut into blocks.
RTS_HANDLE MemPoolCreateStatic(RTS_UI32 blockSize, RTS_SIZE memorySize, void* memory, RTS_RESULT* result) {
  if (memory == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // Block sizes round up to a multiple of 4, e.g. 10 becomes 12.
  blockSize = (blockSize + 3) / 4 * 4;
  auto start = reinterpret_cast<RTS_UINTPTR>(memory);
  auto aligned = align_up(start, alignof(MemPoolHeader));
  // If aligning skips more bytes than the area has, the size becomes 0 and the check below fails.
  if (aligned - start > memorySize) memorySize = 0;
  else memorySize -= aligned - start;
  // A zero block size only needs room for the header and yields a pool with no blocks, which can
  // be filled later by extending it.
  bool big_enough = blockSize ? memorySize >= blockSize + MEMPOOL_HEADER_SIZE + MEMPOOL_BLOCK_OVERHEAD
                              : memorySize >= MEMPOOL_HEADER_SIZE;
  if (!big_enough) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  // Zeroing the area leaves chunks, freeList and usedList empty; the pool is not flagged dynamic,
  // so MemPoolDelete leaves the header in caller memory.
  std::memset(reinterpret_cast<void*>(aligned), 0, memorySize);
  auto* p = reinterpret_cast<MemPoolHeader*>(aligned);
  p->blockSize = blockSize;
  p->sync = RTS_INVALID_HANDLE;
  auto first = align_up(aligned + MEMPOOL_HEADER_SIZE, 8);
  RTS_UINTPTR end = aligned + memorySize;
  // Example on a 64-bit target: 200 aligned bytes, a 40-byte header and block size 12 (stride 40)
  // give (200 - 40) / 40 = 4 blocks; bytes left at the end stay unused.
  if (blockSize && first < end) link_blocks(p, reinterpret_cast<RTS_UI8*>(first), (end - first) / stride(p));
  return finish_create(p, mp_tag, result);
}

RTS_HANDLE MemPoolCreateDynamic(const char* component, RTS_UI32 count, RTS_UI32 blockSize, RTS_RESULT* result) {
  blockSize = (blockSize + 3) / 4 * 4;
  // One heap allocation holds the header followed by count blocks; these initial blocks belong to
  // no chunk.
  RTS_SIZE size = MEMPOOL_HEADER_SIZE + RTS_SIZE(count) * MemPoolBlockStride(blockSize);
  auto* p = static_cast<MemPoolHeader*>(SysMemAllocData(component, size, nullptr));
  if (p == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  // The flag makes MemPoolDelete free this allocation and makes MemPoolExtendStatic refuse the
  // pool.
  p->blockSize = blockSize | MEMPOOL_DYNAMIC;
  p->sync = RTS_INVALID_HANDLE;
  link_blocks(p, reinterpret_cast<RTS_UI8*>(p) + MEMPOOL_HEADER_SIZE, count);
  return finish_create(p, component, result);
}

RTS_RESULT MemPoolCreateSyncObject(RTS_HANDLE pool) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_PARAMETER;
  // Before CH_INIT no semaphore is made; the pool stays usable without locking and can get one
  // later by calling this again.
  if (!synchronised) return ERR_NOTINITIALIZED;
  // A second call keeps the existing semaphore and reports success.
  if (!rts_invalid(p->sync)) return ERR_OK;
  RTS_RESULT r = ERR_OK;
  p->sync = SysSemCreate(&r);
  return r;
}

RTS_RESULT MemPoolDeleteSyncObject(RTS_HANDLE pool) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_PARAMETER;
  if (!rts_invalid(p->sync)) SysSemDelete(p->sync);
  // Resetting the handle makes later lock calls return ERR_NOTINITIALIZED and makes a repeated
  // delete do nothing.
  p->sync = RTS_INVALID_HANDLE;
  return ERR_OK;
}

RTS_RESULT MemPoolLock(RTS_HANDLE pool) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_PARAMETER;
  // Without synchronisation or a semaphore the call reports ERR_NOTINITIALIZED instead of
  // blocking, and the callers in this file go on without the lock.
  if (!synchronised || rts_invalid(p->sync)) return ERR_NOTINITIALIZED;
  return SysSemEnter(p->sync);
}

RTS_RESULT MemPoolUnlock(RTS_HANDLE pool) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_PARAMETER;
  if (!synchronised || rts_invalid(p->sync)) return ERR_NOTINITIALIZED;
  return SysSemLeave(p->sync);
}

RTS_RESULT MemPoolLockBlock(void* block) {
  MemPoolBlock* b = block_of(block);
  // The pool is found through the block's back pointer, so block must be a user pointer handed out
  // by these pools.
  return (b && b->pool) ? MemPoolLock(b->pool) : ERR_PARAMETER;
}
RTS_RESULT MemPoolUnlockBlock(void* block) {
  MemPoolBlock* b = block_of(block);
  return (b && b->pool) ? MemPoolUnlock(b->pool) : ERR_PARAMETER;
}

RTS_RESULT MemPoolDelete(RTS_HANDLE pool, const char* component) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_INVALID_POOL;
  // Blocks still on the used list are logged at debug level as leaks; blocks taken with
  // MemPoolGetBlock and never added to the list are not seen.
  for (MemPoolBlock* b = p->usedList; b; b = b->next)
    LogAdd(nullptr, CMPID_CmpMemPool, LOG_DEBUG, ERR_FAILED, 0, "**** Pool leak: Cmp=%s, hPool=0x%lx, pBlock=0x%lx, Size=%ld",
           component ? component : "", address_of(p), address_of(user_of(b)), long(user_size(p)));
  // Only heap chunks are freed, and chunks in caller memory are left to their owner; next is read
  // first because freeing c invalidates it.
  for (MemPoolChunk* c = p->chunks; c;) {
    MemPoolChunk* next = c->next;
    if (c->onHeap) SysMemFreeData(component, c);
    c = next;
  }
  p->chunks = nullptr;
  MemPoolDeleteSyncObject(p);
  // The header is freed last because the chunk list and the semaphore handle live in it.
  if (p->blockSize & MEMPOOL_DYNAMIC) SysMemFreeData(component, p);
  return ERR_OK;
}

RTS_RESULT MemPoolExtendDynamic(RTS_HANDLE pool, const char* component, RTS_UI32 count) {
  MemPoolHeader* p = header(pool);
  // A pool whose newest chunk is caller memory is refused; a pool with no chunks yet, whether its
  // header is static or dynamic, may take heap chunks.
  if (p == nullptr || (p->chunks && !p->chunks->onHeap)) return ERR_INVALID_POOL;
  // Example on a 64-bit target: count 3 with stride 40 allocates 24 + 3 * 40 = 144 bytes.
  RTS_SIZE size = MEMPOOL_CHUNK_OVERHEAD + RTS_SIZE(count) * stride(p);
  auto* c = static_cast<MemPoolChunk*>(SysMemAllocData(component, size, nullptr));
  if (c == nullptr) return ERR_NOMEMORY;
  add_chunk(p, c, size, true, count);
  return ERR_OK;
}

RTS_RESULT MemPoolExtendStatic(RTS_HANDLE pool, RTS_SIZE memorySize, void* memory) {
  MemPoolHeader* p = header(pool);
  // The reverse rule: a dynamic pool, or one whose newest chunk is on the heap, cannot take caller
  // memory.
  if (p == nullptr || (p->blockSize & MEMPOOL_DYNAMIC) || (p->chunks && p->chunks->onHeap)) return ERR_INVALID_POOL;
  if (memory == nullptr) return ERR_PARAMETER;
  auto start = reinterpret_cast<RTS_UINTPTR>(memory);
  auto aligned = align_up(start, 8);
  // After alignment there must be room for the chunk header and at least one block with its
  // header.
  if (aligned - start > memorySize || memorySize - (aligned - start) < user_size(p) + MEMPOOL_CHUNK_OVERHEAD + MEMPOOL_BLOCK_OVERHEAD)
    return ERR_NOMEMORY;
  memorySize -= aligned - start;
  // Example on a 64-bit target: 100 aligned bytes, a 24-byte chunk header and stride 40 give (100
  // - 24) / 40 = 1 block.
  RTS_SIZE count = (memorySize - MEMPOOL_CHUNK_OVERHEAD) / stride(p);
  add_chunk(p, reinterpret_cast<MemPoolChunk*>(aligned), memorySize, false, count);
  return ERR_OK;
}

RTS_RESULT MemPoolCleanup(RTS_HANDLE pool, const char* component, RTS_I32 deleteLock) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) return ERR_INVALID_POOL;
  {
    // The braces end the guard before the semaphore may be deleted, so the unlock still reaches a
    // live semaphore.
    MpPoolLock lock(p);
    for (MemPoolChunk* c = p->chunks; c;) {
      MemPoolChunk* next = c->next;
      if (c->onHeap) {
        // Blocks of a freed chunk leave both lists, so no list points into freed memory.
        auto* lo = reinterpret_cast<RTS_UI8*>(c);
        // l always points at the link being checked; when a block is unlinked, l does not advance,
        // so a run of blocks from the same chunk all leave the list.
        for (MemPoolBlock** l : {&p->freeList, &p->usedList}) {
          while (*l) {
            auto* a = reinterpret_cast<RTS_UI8*>(*l);
            // A block belongs to the chunk when its header lies inside the chunk's recorded size.
            if (a >= lo && a < lo + c->size)
              *l = (*l)->next;
            else
              l = &(*l)->next;
          }
        }
        SysMemFreeData(component, c);
      }
      c = next;
    }
    // Chunks in caller memory are only forgotten here, not touched; their blocks stay on the free
    // and used lists.
    p->chunks = nullptr;
  }
  // Runs after the guard's scope has ended; a nonzero deleteLock leaves the pool without a
  // semaphore until MemPoolCreateSyncObject runs again.
  if (deleteLock) MemPoolDeleteSyncObject(p);
  return ERR_OK;
}

void* MemPoolGetBlock(RTS_HANDLE pool, RTS_RESULT* result) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) {
    rts_set_result(result, ERR_INVALID_POOL);
    return nullptr;
  }
  MpPoolLock lock(p);
  MemPoolBlock* b = p->freeList;
  // An empty free list reports ERR_INVALID_POOL, the same code as a bad handle; MemPoolGetBlock2
  // is the variant that grows the pool.
  if (b == nullptr) {
    rts_set_result(result, ERR_INVALID_POOL);
    return nullptr;
  }
  p->freeList = b->next;
  // The block is handed out on no list; a caller that wants it tracked adds it with one of the
  // used-block functions.
  b->next = nullptr;
  b->pool = p;
  // Each block comes back zeroed, which overwrites the 0xAA or 0xEE fill.
  std::memset(user_of(b), 0, user_size(p));
  rts_set_result(result, ERR_OK);
  return user_of(b);
}

void* MemPoolGetBlock2(RTS_HANDLE pool, RTS_I32 extend, const char* component, RTS_RESULT* result) {
  void* b = MemPoolGetBlock(pool, result);
  // The header check keeps an invalid handle from reaching the extension; with extend set, the
  // pool grows by one heap chunk holding a single block.
  if (b || !extend || header(pool) == nullptr) return b;
  if (MemPoolExtendDynamic(pool, component, 1) != ERR_OK) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  b = MemPoolGetBlock(pool, result);
  // Even after a successful extension, an empty result is reported as ERR_NOMEMORY.
  if (b == nullptr) rts_set_result(result, ERR_NOMEMORY);
  return b;
}

RTS_RESULT MemPoolPutBlock(void* block) {
  MemPoolBlock* b = block_of(block);
  // next serves both the free list and the used list, so a block must leave the used list before
  // it comes back here, or the used list would run into the free list.
  if (b == nullptr || b->pool == nullptr) return ERR_PARAMETER;
  MemPoolHeader* p = b->pool;
  MpPoolLock lock(p);
  // The 0xAA fill marks returned blocks; the block header lies outside the fill, so the pool
  // pointer stays for later calls.
  std::memset(block, 0xAA, user_size(p));
  b->next = p->freeList;
  p->freeList = b;
  return ERR_OK;
}

namespace {
// The used-list operations share one shape: find the link to change under the pool's lock.
RTS_RESULT insert_used(MemPoolHeader* p, MemPoolBlock* b, MemPoolBlock* after, bool at_end) {
  // The block must be on no list because its next is overwritten; b->pool is set to p, so the
  // ToPool variants bind the block to the given pool.
  if (p == nullptr || b == nullptr) return ERR_PARAMETER;
  MpPoolLock lock(p);
  b->pool = p;
  MemPoolBlock** link = &p->usedList;
  // at_end walks the whole list; a non-null after inserts behind that block; otherwise the block
  // goes to the head.
  if (at_end) {
    while (*link) link = &(*link)->next;
  } else if (after) {
    link = &after->next;
  }
  b->next = *link;
  *link = b;
  return ERR_OK;
}
RTS_RESULT remove_used(MemPoolHeader* p, MemPoolBlock* b, RTS_RESULT not_found) {
  if (p == nullptr || b == nullptr) return ERR_PARAMETER;
  MpPoolLock lock(p);
  // Linear search, so the cost grows with the number of tracked blocks.
  for (MemPoolBlock** link = &p->usedList; *link; link = &(*link)->next) {
    if (*link == b) {
      *link = b->next;
      b->next = nullptr;
      return ERR_OK;
    }
  }
  // The caller picks the not-found result: ERR_PARAMETER for MemPoolRemoveUsedBlock, ERR_OK for
  // MemPoolRemoveUsedBlockFromPool.
  return not_found;
}
MemPoolHeader* pool_of(void* block) {
  MemPoolBlock* b = block_of(block);
  return b ? b->pool : nullptr;
}
}  // namespace

RTS_RESULT MemPoolAddUsedBlock(void* block) { return insert_used(pool_of(block), block_of(block), nullptr, false); }
RTS_RESULT MemPoolAppendUsedBlock(void* block) { return insert_used(pool_of(block), block_of(block), nullptr, true); }
RTS_RESULT MemPoolInsertUsedBlock(void* after, void* block) {
  // after must belong to the same pool as block, judged by their back pointers.
  if (after && pool_of(after) != pool_of(block)) return ERR_PARAMETER;
  return insert_used(pool_of(block), block_of(block), block_of(after), false);
}
RTS_RESULT MemPoolRemoveUsedBlock(void* block) { return remove_used(pool_of(block), block_of(block), ERR_PARAMETER); }
// Unlike MemPoolAddUsedBlock, the pool comes from the handle and replaces the block's back
// pointer.
RTS_RESULT MemPoolAddUsedBlockToPool(void* block, RTS_HANDLE pool) {
  return insert_used(header(pool), block_of(block), nullptr, false);
}
RTS_RESULT MemPoolAppendUsedBlockToPool(void* block, RTS_HANDLE pool) {
  return insert_used(header(pool), block_of(block), nullptr, true);
}
RTS_RESULT MemPoolRemoveUsedBlockFromPool(void* block, RTS_HANDLE pool) {
  return remove_used(header(pool), block_of(block), ERR_OK);
}

MemPoolHeader* MemPoolGetPCB(RTS_HANDLE pool, RTS_RESULT* result) {
  rts_set_result(result, header(pool) ? ERR_OK : ERR_PARAMETER);
  return header(pool);
}

void* MemPoolGetFirstBlock(RTS_HANDLE pool, RTS_RESULT* result) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  // An empty used list returns nullptr with ERR_NO_OBJECT; neither this function nor
  // MemPoolGetNextBlock takes the pool's lock.
  rts_set_result(result, p->usedList ? ERR_OK : ERR_NO_OBJECT);
  return user_of(p->usedList);
}

void* MemPoolGetNextBlock(RTS_HANDLE pool, void* block, RTS_RESULT* result) {
  MemPoolBlock* b = block_of(block);
  if (header(pool) == nullptr || b == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  rts_set_result(result, ERR_OK);
  // At the end of the list it returns nullptr with ERR_OK; block is not checked for membership in
  // the given pool.
  return user_of(b->next);
}

void* MemPoolFindBlock(RTS_HANDLE pool, RTS_SIZE offset, RTS_SIZE length, const void* data, RTS_RESULT* result) {
  MemPoolHeader* p = header(pool);
  // The compared range must lie inside the user area, e.g. offset 8 and length 8 need a block size
  // of at least 16.
  if (p == nullptr || data == nullptr || offset + length > user_size(p)) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  MpPoolLock lock(p);
  for (MemPoolBlock* b = p->usedList; b; b = b->next) {
    // Returns the first match in used-list order; a miss reports ERR_PARAMETER.
    if (std::memcmp(static_cast<RTS_UI8*>(user_of(b)) + offset, data, length) == 0) {
      rts_set_result(result, ERR_OK);
      return user_of(b);
    }
  }
  rts_set_result(result, ERR_PARAMETER);
  return nullptr;
}

RTS_RESULT MemPoolIsValidBlock(RTS_HANDLE pool, void* block) {
  MemPoolHeader* p = header(pool);
  if (p == nullptr || block == nullptr) return ERR_PARAMETER;
  MpPoolLock lock(p);
  // Only the used list counts, so a free block, or one taken but never added, gives ERR_FAILED.
  for (MemPoolBlock* b = p->usedList; b; b = b->next)
    if (user_of(b) == block) return ERR_OK;
  return ERR_FAILED;
}

// --- hashed pools ------------------------------------------------------------------------

RTS_HANDLE MemPoolCreateHashTable2(RTS_HANDLE pool, RTS_UI32 bucketCount, CMUtlHashEntry** buckets,
                                   const char* component, RTS_RESULT* result) {
  // pool is only checked here and stored in the table; the table object itself comes from the
  // internal hash table pool.
  if (header(pool) == nullptr || component == nullptr || bucketCount == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // extend is set, so once the internal pool's two static blocks are in use it grows by heap
  // chunks, one table at a time.
  auto* table = static_cast<CMUtlHashTable*>(MemPoolGetBlock2(hash_table_pool, 1, mp_tag, nullptr));
  if (table == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  RTS_RESULT r = CMUtlHashCreate2(table, bucketCount, buckets, component);
  if (r != ERR_OK) {
    MemPoolPutBlock(table);
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  // Tracking the table on the internal pool's used list lets MemPoolDeleteHashTable recognise a
  // live table and lets CH_EXIT log undeleted tables as leaks.
  MemPoolAddUsedBlock(table);
  // Later hashed calls take their blocks from this pool.
  table->pool = pool;
  rts_set_result(result, ERR_OK);
  return table;
}

RTS_HANDLE MemPoolCreateHashTable(RTS_HANDLE pool, RTS_UI32 bucketCount, const char* component, RTS_RESULT* result) {
  return MemPoolCreateHashTable2(pool, bucketCount, nullptr, component, result);
}

RTS_RESULT MemPoolDeleteHashTable(RTS_HANDLE table) {
  if (rts_null_or_invalid(table)) return ERR_PARAMETER;
  auto* t = static_cast<CMUtlHashTable*>(table);
  RTS_RESULT r = CMUtlHashDelete(t);
  // The block goes back only if it was still tracked, so deleting the same table twice does not
  // push it onto the free list twice; the result of the hash deletion is what gets returned.
  if (MemPoolRemoveUsedBlock(t) == ERR_OK) MemPoolPutBlock(t);
  return r;
}

RTS_HANDLE MemPoolGetBlockHashed2(RTS_HANDLE table, RTS_I32 extendCount, RTS_I32 entryOffset, RTS_RESULT* result) {
  auto* t = static_cast<CMUtlHashTable*>(table);
  // An entry placed inside the block must fit in it.
  if (rts_null_or_invalid(table) || header(t->pool) == nullptr ||
      (entryOffset >= 0 && RTS_SIZE(entryOffset) + sizeof(CMUtlHashEntry) > user_size(header(t->pool)))) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // The key is 32 bits taken from the table's counter by an atomic add, so callers that hold no
  // lock still get different keys.
  auto handle = static_cast<RTS_UI32>(SysCpuAtomicAdd(&t->counter, 1, nullptr));
  void* block = MemPoolGetBlock(t->pool, result);
  // The extension uses the table's tag as the allocating component and adds extendCount blocks at
  // once.
  if (block == nullptr && extendCount > 0 && MemPoolExtendDynamic(t->pool, t->tag, RTS_UI32(extendCount)) == ERR_OK)
    block = MemPoolGetBlock(t->pool, result);
  if (block == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  // With entryOffset -1, as passed by MemPoolGetBlockHashed, a null entry is given to
  // CMUtlHashInsert2.
  CMUtlHashEntry* entry = entryOffset < 0 ? nullptr
                                          : reinterpret_cast<CMUtlHashEntry*>(static_cast<RTS_UI8*>(block) + entryOffset);
  // The block is the value stored under the key.
  RTS_RESULT r = CMUtlHashInsert2(t, entry, &handle, sizeof handle, 0, block);
  if (r != ERR_OK) {
    MemPoolPutBlock(block);
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  MemPoolAddUsedBlock(block);
  rts_set_result(result, ERR_OK);
  // The 32-bit key is returned widened to a handle; MemPoolGetBlockByHash truncates it back to the
  // same key.
  return reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR{handle});
}

RTS_HANDLE MemPoolGetBlockHashed(RTS_HANDLE table, RTS_I32 extendCount, RTS_RESULT* result) {
  return MemPoolGetBlockHashed2(table, extendCount, -1, result);
}

void* MemPoolGetBlockByHash(RTS_HANDLE table, RTS_HANDLE handle, RTS_RESULT* result) {
  if (rts_null_or_invalid(table) || rts_invalid(handle)) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  auto key = static_cast<RTS_UI32>(reinterpret_cast<RTS_UINTPTR>(handle));
  // A miss returns nullptr with the result set by CMUtlHashSearch.
  CMUtlHashEntry* e = CMUtlHashSearch(static_cast<CMUtlHashTable*>(table), &key, sizeof key, result);
  return e ? e->value : nullptr;
}

RTS_RESULT MemPoolRemoveBlockHashed(RTS_HANDLE table, RTS_HANDLE handle) {
  RTS_RESULT r = ERR_OK;
  void* block = MemPoolGetBlockByHash(table, handle, &r);
  if (block == nullptr) return r;
  auto key = static_cast<RTS_UI32>(reinterpret_cast<RTS_UINTPTR>(handle));
  // The block leaves the hash and the used list but is not returned to the free list here.
  r = CMUtlHashRemove2(static_cast<CMUtlHashTable*>(table), &key, sizeof key);
  MemPoolRemoveUsedBlock(block);
  return r;
}

// --- fixed-block pools -------------------------------------------------------------------

namespace {
// Blocks hold pointer-sized fields, so they are rounded to the pointer size.
RTS_UI32 fixed_block_size(RTS_UI32 size) { return (size + 7) / 8 * 8; }
// Bytes of block storage per chunk, excluding the chunk header and the alignment slack.
RTS_SIZE chunk_bytes(const FixedBlocksPool* p) { return RTS_SIZE(p->blockSize) * p->blocksPerChunk; }
RTS_UI8* block_at(const FixedBlocksChunk* c, const FixedBlocksPool* p, RTS_UI32 i) {
  return c->firstBlock + RTS_SIZE(i) * p->blockSize;
}
// Resetting nextFree and highWater makes every block free without touching the blocks: those at or
// above highWater have never been handed out and need no link.
void format_chunk(FixedBlocksChunk* c, FixedBlocksPool* p, bool fill = true) {
  // firstBlock falls within the 8 spare bytes reserved after the chunk header.
  c->firstBlock = reinterpret_cast<RTS_UI8*>(align_up(reinterpret_cast<RTS_UINTPTR>(c) + sizeof *c, 8));
  if (fill) std::memset(c->firstBlock, 0xAA, chunk_bytes(p));
  c->nextFree = 0;
  c->highWater = 0;
}
// The first chunk is formatted like a reclaimed one; chunks that allocations add stay cleared.
FixedBlocksChunk* new_chunk(FixedBlocksPool* p, bool fill) {
  // The extra 8 bytes cover the alignment of firstBlock after the chunk header.
  auto* c = static_cast<FixedBlocksChunk*>(SysMemAllocData(mp_tag, chunk_bytes(p) + sizeof(FixedBlocksChunk) + 8, nullptr));
  if (c == nullptr) return nullptr;
  format_chunk(c, p, fill);
  c->next = p->chunks;
  p->chunks = c;
  // capacity counts the block bytes of all chunks and never shrinks; usedBytes counts what is
  // handed out.
  p->capacity += chunk_bytes(p);
  return c;
}
}  // namespace

RTS_RESULT FixedBlocksPoolInit(FixedBlocksPool* p, const FixedBlocksMemory* memory, RTS_UI32 blockSize,
                               RTS_UI32 blocksPerChunk) {
  if (p == nullptr) return ERR_PARAMETER;
  std::memset(p, 0, sizeof *p);
  // A pool with zero blocks per chunk is marked initialised but gets no chunk, so allocations
  // report ERR_NOTINITIALIZED.
  if (blocksPerChunk == 0) {
    p->flags = 1;
    return ERR_OK;
  }
  // A zero block size is treated as 1, so the smallest block is 8 bytes; blockSize 13 becomes 16.
  p->blockSize = fixed_block_size(blockSize ? blockSize : 1);
  p->blocksPerChunk = blocksPerChunk;
  if (memory && memory->address) {
    // The first check rejects areas too small for one chunk; the second, after aligning the start,
    // confirms the whole chunk ends inside the caller's area.
    if (memory->size < sizeof(FixedBlocksChunk) + 8 + chunk_bytes(p)) return ERR_PARAMETER;
    auto* c = reinterpret_cast<FixedBlocksChunk*>(align_up(reinterpret_cast<RTS_UINTPTR>(memory->address), 8));
    if (reinterpret_cast<RTS_UI8*>(c) + sizeof *c + 8 + chunk_bytes(p) >
        static_cast<RTS_UI8*>(memory->address) + memory->size)
      return ERR_PARAMETER;
    // Remembered so that FixedBlocksPoolDestroy never frees the caller's chunk.
    p->callerMemory = c;
    format_chunk(c, p);
    c->next = nullptr;
    p->chunks = c;
    p->capacity = chunk_bytes(p);
  } else if (new_chunk(p, true) == nullptr) {
    return ERR_NOMEMORY;
  }
  p->flags = 1;
  return ERR_OK;
}

void* FixedBlocksPoolAlloc(FixedBlocksPool* p, RTS_UI32 size, RTS_RESULT* result) {
  if (p == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  if (p->chunks == nullptr) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return nullptr;
  }
  if (size > p->blockSize) {
    rts_set_result(result, ERR_SIZE_TOO_BIG);
    return nullptr;
  }
  FixedBlocksChunk* c = p->chunks;
  while (c && c->nextFree >= p->blocksPerChunk) c = c->next;
  // When every chunk is full a heap chunk is added, even for a pool that started in caller memory.
  if (c == nullptr && (c = new_chunk(p, false)) == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  RTS_UI8* block = block_at(c, p, c->nextFree);
  // A block at highWater has never been used and carries no link, so both counters step on; a
  // freed block instead holds the next free index in its first 4 bytes. Example with 2 blocks per
  // chunk: two allocations leave nextFree 2 and highWater 2 (full); freeing block 0 stores 2 in it
  // and sets nextFree to 0; the next allocation reads the 2 back, and the chunk is full again.
  if (c->nextFree == c->highWater) {
    ++c->nextFree;
    ++c->highWater;
  } else {
    std::memcpy(&c->nextFree, block, sizeof c->nextFree);
  }
  p->usedBytes += p->blockSize;
  rts_set_result(result, ERR_OK);
  return block;
}

RTS_RESULT FixedBlocksPoolFree(FixedBlocksPool* p, void* block) {
  if (p == nullptr || block == nullptr) return ERR_PARAMETER;
  if (p->chunks == nullptr) return ERR_NOTINITIALIZED;
  auto* b = static_cast<RTS_UI8*>(block);
  // Blocks are 8-aligned, so an address that is not a multiple of 4 cannot be one.
  if (reinterpret_cast<RTS_UINTPTR>(b) % 4 != 0) return ERR_FAILED;
  for (FixedBlocksChunk* c = p->chunks; c; c = c->next) {
    // Only the chunk whose block range holds the address handles the free; an address in no chunk
    // gives ERR_FAILED.
    if (b < c->firstBlock || b >= c->firstBlock + chunk_bytes(p)) continue;
    // An address inside a block rather than at its start is refused.
    if ((b - c->firstBlock) % p->blockSize != 0) return ERR_FAILED;
    std::memset(b, 0xAA, p->blockSize);
    // The fill comes first; then the previous free index is stored over the block's first 4 bytes,
    // linking it in front of the chunk's free chain.
    std::memcpy(b, &c->nextFree, sizeof c->nextFree);
    c->nextFree = static_cast<RTS_UI32>((b - c->firstBlock) / p->blockSize);
    p->usedBytes -= p->blockSize;
    return ERR_OK;
  }
  return ERR_FAILED;
}

RTS_RESULT FixedBlocksPoolReclaim(FixedBlocksPool* p) {
  if (p == nullptr || p->chunks == nullptr) return ERR_PARAMETER;
  // Each chunk, heap chunks included, is kept and reformatted, so every block handed out earlier
  // counts as free again.
  for (FixedBlocksChunk* c = p->chunks; c; c = c->next) format_chunk(c, p);
  p->usedBytes = 0;
  return ERR_OK;
}

RTS_RESULT FixedBlocksPoolDestroy(FixedBlocksPool* p) {
  if (p == nullptr) return ERR_PARAMETER;
  for (FixedBlocksChunk* c = p->chunks; c;) {
    FixedBlocksChunk* next = c->next;
    // The caller's chunk is skipped; a failed free stops the loop and returns its error without
    // clearing the pool.
    if (c != p->callerMemory) {
      RTS_RESULT r = SysMemFreeData(mp_tag, c);
      if (r != ERR_OK) return r;
    }
    c = next;
  }
  // Clearing leaves chunks null, so afterwards Alloc and Free report ERR_NOTINITIALIZED and
  // Reclaim reports ERR_PARAMETER until Init runs again.
  std::memset(p, 0, sizeof *p);
  return ERR_OK;
}

// --- component ---------------------------------------------------------------------------

namespace {
// Storage for the internal hash table pool: a header plus exactly two table blocks, 8-aligned so
// that MemPoolCreateStatic loses no bytes to alignment.
alignas(8) RTS_UI8 hash_table_memory[MEMPOOL_HEADER_SIZE + 2 * MemPoolBlockStride(sizeof(CMUtlHashTable))];

RTS_RESULT mp_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    // From here on, new pools get semaphores; pools made earlier keep running unlocked.
    case CH_INIT: synchronised = true; break;
    case CH_INIT2:
      // The check keeps a repeated CH_INIT2 from creating a second pool over the same memory.
      if (hash_table_pool == RTS_INVALID_HANDLE)
        hash_table_pool = MemPoolCreateStatic(sizeof(CMUtlHashTable), sizeof hash_table_memory, hash_table_memory, nullptr);
      break;
    case CH_EXIT:
      // Hash tables not yet deleted are still on this pool's used list and get logged as leaks;
      // heap chunks added for them are freed.
      if (hash_table_pool != RTS_INVALID_HANDLE) MemPoolDelete(hash_table_pool, mp_tag);
      hash_table_pool = RTS_INVALID_HANDLE;
      break;
    // After this, lock calls return ERR_NOTINITIALIZED, so any pool still in use runs unlocked.
    case CH_EXIT_SYSTEM: synchronised = false; break;
    default: break;
  }
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF mp_c_exports[] = {
    RTS_C_EXPORT(MemPoolCreateStatic), RTS_C_EXPORT(MemPoolCreateDynamic), RTS_C_EXPORT(MemPoolCreateSyncObject),
    RTS_C_EXPORT(MemPoolDeleteSyncObject), RTS_C_EXPORT(MemPoolLock), RTS_C_EXPORT(MemPoolUnlock),
    RTS_C_EXPORT(MemPoolLockBlock), RTS_C_EXPORT(MemPoolUnlockBlock), RTS_C_EXPORT(MemPoolDelete),
    RTS_C_EXPORT(MemPoolExtendDynamic), RTS_C_EXPORT(MemPoolExtendStatic), RTS_C_EXPORT(MemPoolCleanup),
    RTS_C_EXPORT(MemPoolGetBlock), RTS_C_EXPORT(MemPoolGetBlock2), RTS_C_EXPORT(MemPoolPutBlock),
    RTS_C_EXPORT(MemPoolAddUsedBlock), RTS_C_EXPORT(MemPoolAppendUsedBlock), RTS_C_EXPORT(MemPoolInsertUsedBlock),
    RTS_C_EXPORT(MemPoolRemoveUsedBlock), RTS_C_EXPORT(MemPoolAddUsedBlockToPool),
    RTS_C_EXPORT(MemPoolAppendUsedBlockToPool), RTS_C_EXPORT(MemPoolRemoveUsedBlockFromPool),
    RTS_C_EXPORT(MemPoolGetPCB), RTS_C_EXPORT(MemPoolGetFirstBlock), RTS_C_EXPORT(MemPoolGetNextBlock),
    RTS_C_EXPORT(MemPoolFindBlock), RTS_C_EXPORT(MemPoolIsValidBlock), RTS_C_EXPORT(MemPoolCreateHashTable2),
    RTS_C_EXPORT(MemPoolCreateHashTable), RTS_C_EXPORT(MemPoolDeleteHashTable), RTS_C_EXPORT(MemPoolGetBlockHashed2),
    RTS_C_EXPORT(MemPoolGetBlockHashed), RTS_C_EXPORT(MemPoolGetBlockByHash), RTS_C_EXPORT(MemPoolRemoveBlockHashed),
    RTS_C_EXPORT(FixedBlocksPoolInit), RTS_C_EXPORT(FixedBlocksPoolAlloc), RTS_C_EXPORT(FixedBlocksPoolFree),
    RTS_C_EXPORT(FixedBlocksPoolReclaim), RTS_C_EXPORT(FixedBlocksPoolDestroy), RTS_END_EXPORTS,
};
// Only C exports are given; the IEC export slot is nullptr.
ComponentDescription mp_description{"CmpMemPool", CMPID_CmpMemPool, RTS_VERSION, nullptr, mp_c_exports, &mp_hook};
}  // namespace

RTS_RESULT CmpMemPool__Entry(CMInitStruct* init) { return RtsComponent<mp_description>::Entry(init); }
