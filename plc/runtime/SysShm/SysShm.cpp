/*
 * Keeps this process's list of shared memories as records in a dynamic memory pool, each wrapping
 * a SharedObject mapping with a reference count. Open and create first look for a record with the
 * same name and physical address and only add a reference to it. Otherwise they make a record that
 * opens or creates the object, locks its pages in RAM and joins the pool's used list. Close drops
 * a reference and frees the record and mapping at zero. Reads and writes copy within bounds. The
 * component hook makes the pool at init and frees every record at system exit.
 */
#include "plc/runtime/SysShm/SysShm.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <new>

#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysShm/SharedObject.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* shm_tag = "SysShm";
constexpr RTS_UI32 shm_cmp_id = CMPID_SysShm;

// The name is a copy owned by the record. mapped points at the data after the control page, size
// is that data's length, and references counts the handles returned to this process.
struct ShmRecord {
  char* name;
  RTS_UINTPTR physical;
  void* mapped;
  RTS_SIZE size;
  RTS_UI32 references;
  SharedObject* mapping;
};

RTS_HANDLE shm_pool = RTS_INVALID_HANDLE;
// Makes the notice about physical addresses appear once per process.
std::atomic<bool> shm_driver_reported{false};

// Lock order: the record pool's lock, then a shared object's control mutex (taken while the
// object is opened or closed under the pool lock).
struct ShmPoolLock {
  // Holding the pool lock across a whole open, create or close makes the find-then-make step
  // atomic among this process's threads.
  ShmPoolLock() { MemPoolLock(shm_pool); }
  ~ShmPoolLock() { MemPoolUnlock(shm_pool); }
};

ShmRecord* shm_record_of(RTS_HANDLE h) {
  // A handle is accepted only when the pool recognises it as one of its blocks; anything else
  // answers null.
  if (rts_null_or_invalid(h) || rts_invalid(shm_pool) || MemPoolIsValidBlock(shm_pool, h) != ERR_OK) return nullptr;
  return static_cast<ShmRecord*>(h);
}

ShmRecord* shm_find(const char* name, RTS_UINTPTR physical) {
  for (void* b = MemPoolGetFirstBlock(shm_pool, nullptr); b; b = MemPoolGetNextBlock(shm_pool, b, nullptr)) {
    auto* r = static_cast<ShmRecord*>(b);
    // A record matches only when both the physical address and the name are equal.
    if (r->physical == physical && std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

void free_record(ShmRecord* r) {
  if (r->mapping) {
    // Undoes the mlock taken in make_record before the mapping is closed.
    if (r->size != 0) munlock(r->mapped, r->size);
    shared_object_close(r->mapping);
    r->mapping->~SharedObject();
    SysMemFreeData(shm_tag, r->mapping);
  }
  SysMemFreeData(shm_tag, r->name);
  MemPoolPutBlock(r);
}

// Makes a record for a memory of this process's list, opening or creating the object.
RTS_HANDLE make_record(const char* name, RTS_UINTPTR physical, RTS_SIZE* size, bool create, RTS_RESULT* result) {
  if (physical != 0) {
    // A non-zero physical address is not supported: it is logged once and fails.
    rts_log_unavailable_once(shm_driver_reported, shm_cmp_id, "Mapping physical memory (runtime kernel driver)");
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  RTS_SIZE length = std::strlen(name);
  // The name plus 15 must fit in 260. For example, a 246-character name is refused, since 246 + 15
  // = 261.
  if (length + 15 > 260) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // Each allocation is made only when the one before succeeded. On failure, whatever was obtained
  // is released.
  auto* r = static_cast<ShmRecord*>(MemPoolGetBlock2(shm_pool, 1, shm_tag, nullptr));
  void* memory = r ? SysMemAllocData(shm_tag, sizeof(SharedObject), nullptr) : nullptr;
  char* copy = memory ? static_cast<char*>(SysMemAllocData(shm_tag, length + 1, nullptr)) : nullptr;
  if (copy == nullptr) {
    if (memory) SysMemFreeData(shm_tag, memory);
    if (r) MemPoolPutBlock(r);
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  std::memcpy(copy, name, length + 1);
  *r = {copy, physical, nullptr, *size, 1, new (memory) SharedObject};
  // A creator names the object exactly; an opener also tries the global namespace first.
  RTS_RESULT opened = ERR_NO_OBJECT;
  if (create) {
    opened = shared_object_open(name, true, size, r->mapping);
  } else {
    // "Global\" plus the name is tried before the plain name. The loop stops at the first answer
    // other than ERR_NO_OBJECT, so a size mismatch under the global name answers ERR_BUFFERSIZE
    // without trying the plain one.
    for (const std::string& candidate : {std::string("Global\\") + name, std::string(name)}) {
      opened = shared_object_open(candidate, false, size, r->mapping);
      if (opened != ERR_NO_OBJECT) break;
    }
  }
  // The mapping is destroyed and nulled before free_record, so free_record does not close an
  // object that never opened. ERR_FAILED is reported as ERR_NO_OBJECT.
  if (opened != ERR_OK) {
    r->mapping->~SharedObject();
    SysMemFreeData(shm_tag, r->mapping);
    r->mapping = nullptr;
    free_record(r);
    rts_set_result(result, opened == ERR_FAILED ? ERR_NO_OBJECT : opened);
    return RTS_INVALID_HANDLE;
  }
  r->size = *size;
  r->mapped = r->mapping->data;
  MemPoolAddUsedBlock(r);
  // A failed mlock still returns a valid handle, with the result ERR_SHM_NOT_LOCKED.
  RTS_RESULT locked = r->size != 0 && mlock(r->mapped, r->size) != 0 ? ERR_SHM_NOT_LOCKED : ERR_OK;
  rts_set_result(result, locked);
  return r;
}

// This process's record first; answers null when there is none.
RTS_HANDLE reuse(const char* name, RTS_UINTPTR physical, RTS_SIZE* size, RTS_RESULT* result, bool* held) {
  ShmRecord* r = shm_find(name, physical);
  *held = r != nullptr;
  if (r == nullptr) return nullptr;
  // A size of 0 takes the record's size. Any other mismatch answers ERR_BUFFERSIZE with the size
  // found, and held stays true so no new record is made.
  if (*size != 0 && *size != r->size) {
    *size = r->size;
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  ++r->references;
  *size = r->size;
  rts_set_result(result, ERR_OK);
  return r;
}

bool bad_request(const char* name, RTS_SIZE* size, RTS_RESULT* result) {
  // A null name or size is reported before an uninitialised pool.
  RTS_RESULT r = name == nullptr || size == nullptr ? ERR_PARAMETER : rts_invalid(shm_pool) ? ERR_NOTINITIALIZED : ERR_OK;
  if (r != ERR_OK) rts_set_result(result, r);
  return r != ERR_OK;
}
}  // namespace

RTS_HANDLE SysSharedMemoryOpen(const char* name, RTS_UINTPTR physicalAddress, RTS_SIZE* size, RTS_RESULT* result) {
  if (bad_request(name, size, result)) return RTS_INVALID_HANDLE;
  ShmPoolLock lock;
  bool held = false;
  RTS_HANDLE h = reuse(name, physicalAddress, size, result, &held);
  return held ? h : make_record(name, physicalAddress, size, false, result);
}

RTS_HANDLE SysSharedMemoryCreate(const char* name, RTS_UINTPTR physicalAddress, RTS_SIZE* size, RTS_RESULT* result) {
  if (bad_request(name, size, result)) return RTS_INVALID_HANDLE;
  ShmPoolLock lock;
  // First opened as an open would; only what exists nowhere is created.
  bool held = false;
  RTS_RESULT r = ERR_OK;
  // Results go to a local value, so the caller sees only the final one.
  RTS_HANDLE h = reuse(name, physicalAddress, size, &r, &held);
  if (!held) {
    // The caller's size is kept so that each later attempt starts from it.
    RTS_SIZE asked = *size;
    h = make_record(name, physicalAddress, size, false, &r);
    if (rts_invalid(h) && r == ERR_NO_OBJECT) {
      *size = asked;
      h = make_record(name, physicalAddress, size, true, &r);
      if (!rts_invalid(h) || r != ERR_DUPLICATE) {
        rts_set_result(result, r);
        return h;
      }
      // Another process created it between the two looks: open what it made.
      *size = asked;
      h = make_record(name, physicalAddress, size, false, &r);
    }
  }
  // A handle that was obtained by opening something existing answers ERR_DUPLICATE. Only a fresh
  // creation returns its result from the branch above.
  if (!rts_invalid(h)) r = ERR_DUPLICATE;
  rts_set_result(result, r);
  return h;
}

RTS_RESULT SysSharedMemoryClose(RTS_HANDLE shm) {
  if (rts_invalid(shm_pool)) return ERR_NOTINITIALIZED;
  ShmPoolLock lock;
  ShmRecord* r = shm_record_of(shm);
  if (r == nullptr) return ERR_PARAMETER;
  // A record whose count is already zero answers ERR_FAILED.
  if (r->references == 0) return ERR_FAILED;
  if (--r->references == 0) {
    MemPoolRemoveUsedBlock(r);
    free_record(r);
  }
  return ERR_OK;
}

// Deleting only closes this process's handle. The object's name goes when the last opener in any
// process closes it.
RTS_RESULT SysSharedMemoryDelete(RTS_HANDLE shm) { return SysSharedMemoryClose(shm); }

void* SysSharedMemoryGetPointer(RTS_HANDLE shm, RTS_RESULT* result) {
  ShmRecord* r = shm_record_of(shm);
  rts_set_result(result, r ? ERR_OK : ERR_PARAMETER);
  return r ? r->mapped : nullptr;
}

namespace {
// Offset and length must stay inside the memory: a copy past its end would touch what
// follows the mapping.
template <bool Bytewise, bool Write>
RTS_SIZE copy(RTS_HANDLE shm, RTS_SIZE offset, RTS_UI8* other, RTS_SIZE length, RTS_RESULT* result) {
  ShmRecord* r = shm_record_of(shm);
  // The check is written as length > size - offset so the sum cannot overflow. For example, with
  // size 100, offset 90 and length 20 is refused, since 20 > 10.
  if (r == nullptr || other == nullptr || offset > r->size || length > r->size - offset) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  // The volatile pointer makes the bytewise forms do one access per byte, in order.
  auto* memory = static_cast<volatile RTS_UI8*>(r->mapped) + offset;
  if constexpr (Bytewise) {
    for (RTS_SIZE i = 0; i < length; ++i) {
      if constexpr (Write) memory[i] = other[i];
      else other[i] = memory[i];
    }
  } else if constexpr (Write) {
    std::memcpy(const_cast<RTS_UI8*>(memory), other, length);
  } else {
    std::memcpy(other, const_cast<RTS_UI8*>(memory), length);
  }
  rts_set_result(result, ERR_OK);
  return length;
}
}  // namespace

RTS_SIZE SysSharedMemoryRead(RTS_HANDLE shm, RTS_SIZE offset, RTS_UI8* destination, RTS_SIZE length, RTS_RESULT* result) {
  return copy<false, false>(shm, offset, destination, length, result);
}
RTS_SIZE SysSharedMemoryWrite(RTS_HANDLE shm, RTS_SIZE offset, const RTS_UI8* source, RTS_SIZE length, RTS_RESULT* result) {
  return copy<false, true>(shm, offset, const_cast<RTS_UI8*>(source), length, result);
}
RTS_SIZE SysSharedMemoryReadByte(RTS_HANDLE shm, RTS_SIZE offset, RTS_UI8* destination, RTS_SIZE length, RTS_RESULT* result) {
  return copy<true, false>(shm, offset, destination, length, result);
}
RTS_SIZE SysSharedMemoryWriteByte(RTS_HANDLE shm, RTS_SIZE offset, const RTS_UI8* source, RTS_SIZE length, RTS_RESULT* result) {
  return copy<true, true>(shm, offset, const_cast<RTS_UI8*>(source), length, result);
}

namespace {
// The IEC open creates the memory when it does not exist yet; the second form only opens.
RTS_HANDLE open_or_create_iec(const char* name, RTS_UINTPTR physical, RTS_SIZE* size, RTS_RESULT* result) {
  RTS_HANDLE h = SysSharedMemoryOpen(name, physical, size, result);
  // Create is tried whenever open returns an invalid handle, whatever the result, including a size
  // mismatch.
  return rts_invalid(h) ? SysSharedMemoryCreate(name, physical, size, result) : h;
}

constexpr RTS_UI32 SHM_V = 0x03050500;
const CMP_EXT_FUNCTION_REF shm_iec_exports[] = {
    RTS_IEC_EXPORT("syssharedmemoryclose", SysSharedMemoryClose, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemorycreate", SysSharedMemoryCreate, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemorydelete", SysSharedMemoryDelete, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemorygetpointer", SysSharedMemoryGetPointer, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemoryopen", open_or_create_iec, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemoryopen2", SysSharedMemoryOpen, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemoryread", SysSharedMemoryRead, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemoryreadbyte", SysSharedMemoryReadByte, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemorywrite", SysSharedMemoryWrite, 0, SHM_V),
    RTS_IEC_EXPORT("syssharedmemorywritebyte", SysSharedMemoryWriteByte, 0, SHM_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF shm_c_exports[] = {
    RTS_C_EXPORT(SysSharedMemoryCreate), RTS_C_EXPORT(SysSharedMemoryOpen), RTS_C_EXPORT(SysSharedMemoryClose),
    RTS_C_EXPORT(SysSharedMemoryDelete), RTS_C_EXPORT(SysSharedMemoryGetPointer), RTS_C_EXPORT(SysSharedMemoryRead),
    RTS_C_EXPORT(SysSharedMemoryWrite), RTS_C_EXPORT(SysSharedMemoryReadByte), RTS_C_EXPORT(SysSharedMemoryWriteByte),
    RTS_END_EXPORTS,
};

RTS_RESULT shm_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  if (h == CH_INIT && rts_invalid(shm_pool)) {
    // Records are pooled blocks. The pool's sync object is what ShmPoolLock takes.
    shm_pool = MemPoolCreateDynamic(shm_tag, 5, sizeof(ShmRecord), nullptr);
    if (!rts_invalid(shm_pool)) MemPoolCreateSyncObject(shm_pool);
  } else if (h == CH_EXIT_SYSTEM && !rts_invalid(shm_pool)) {
    // At system exit every remaining record is freed whatever its reference count, which closes
    // its mapping.
    while (void* b = MemPoolGetFirstBlock(shm_pool, nullptr)) {
      MemPoolRemoveUsedBlock(b);
      free_record(static_cast<ShmRecord*>(b));
    }
    MemPoolDelete(shm_pool, shm_tag);
    shm_pool = RTS_INVALID_HANDLE;
  }
  return ERR_OK;
}
ComponentDescription shm_description{"SysShm", shm_cmp_id, RTS_VERSION, shm_iec_exports, shm_c_exports, &shm_hook};
}  // namespace

RTS_RESULT SysShm__Entry(CMInitStruct* init) { return RtsComponent<shm_description>::Entry(init); }
