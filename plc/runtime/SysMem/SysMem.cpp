/*
 * Supplies the runtime's memory services on Linux: zero-filled heap blocks, executable mappings
 * that carry their own length, a readability check against the process's memory map, and byte
 * reversal for 2-, 4- and 8-byte elements. Code blocks must go back through SysMemFreeCode, which
 * reads the length stored just before the pointer that SysMemAllocCode handed out. The marker area
 * is refused. The IEC table adds null-tolerant wrappers around memcpy, memmove, memset and memcmp.
 */
#include "plc/runtime/SysMem/SysMem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plc/runtime/component.h"

void* SysMemAllocData(const char*, RTS_SIZE size, RTS_RESULT* result) {
  // A zero size returns null at once and leaves the result unwritten.
  if (size == 0) return nullptr;
  void* p = std::calloc(1, size);
  rts_set_result(result, p ? ERR_OK : ERR_NOMEMORY);
  return p;
}

void* SysMemReallocData(const char*, void* block, RTS_SIZE size, RTS_RESULT* result) {
  if (block == nullptr) return nullptr;
  // A size of zero is raised to one byte so that a block still comes back. A null block is turned
  // away before realloc, so this path never makes a fresh allocation.
  void* p = std::realloc(block, size ? size : 1);
  rts_set_result(result, p ? ERR_OK : ERR_NOMEMORY);
  return p;
}

RTS_RESULT SysMemFreeData(const char*, void* block) {
  if (block == nullptr) return ERR_PARAMETER;
  std::free(block);
  return ERR_OK;
}

namespace {
std::atomic<bool> area_reported{false};
}

// The marker area is physical memory of a controller; this PC has none.
void* SysMemAllocArea(const char*, RTS_UI16, RTS_SIZE, RTS_RESULT* result) {
  rts_log_unavailable_once(area_reported, CMPID_SysMem, "Marker memory area");
  rts_set_result(result, ERR_NOMEMORY);
  return nullptr;
}
RTS_RESULT SysMemFreeArea(const char*, void*) { return ERR_FAILED; }

namespace {
// Executable blocks remember their mapping size in front of the code.
constexpr RTS_SIZE code_header = 16;
}

void* SysMemAllocCode(const char*, RTS_SIZE size, RTS_RESULT* result) {
  if (size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  // Example: 100 bytes of code map 116 bytes. The first 16 hold the total, and the caller gets the
  // address 16 bytes in.
  RTS_SIZE total = size + code_header;
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  mlock(p, total);  // a refused lock is ignored
  std::memcpy(p, &total, sizeof total);
  rts_set_result(result, ERR_OK);
  return static_cast<char*>(p) + code_header;
}

RTS_RESULT SysMemFreeCode(const char*, void* code) {
  if (code == nullptr) return ERR_PARAMETER;
  // Steps back over the header to the start of the mapping and reads the stored total, so only
  // pointers from SysMemAllocCode may be passed here.
  char* base = static_cast<char*>(code) - code_header;
  RTS_SIZE total;
  std::memcpy(&total, base, sizeof total);
  munlock(base, total);
  munmap(base, total);
  return ERR_OK;
}

// The process's own map of its memory tells which ranges can be read or written.
RTS_RESULT SysMemIsValidPointer(const void* pointer, RTS_SIZE size, RTS_I32 write) {
  if (pointer == nullptr) return ERR_FAILED;
  auto covered = reinterpret_cast<RTS_UINTPTR>(pointer);
  // A zero size still checks one byte. An end that wraps past the top of the address space fails.
  RTS_UINTPTR end = covered + (size ? size : 1);
  if (end < covered) return ERR_FAILED;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return ERR_FAILED;
  char line[512];
  // The map lists ranges in rising order. Ranges ending at or below the covered mark are skipped.
  // A readable range (and writable, when asked) that starts at or before the mark moves the mark
  // to its end. A gap or a missing permission stops the scan. Example: address 0x1000 with size
  // 0x2000, read-only check, is covered by 0x1000-0x2000 r-xp and 0x2000-0x4000 rw-p. With write
  // set, it fails on the first range.
  while (covered < end && std::fgets(line, sizeof line, maps)) {
    unsigned long low = 0, high = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%lx-%lx %4s", &low, &high, perms) != 3 || high <= covered) continue;
    if (low > covered || perms[0] != 'r' || (write && perms[1] != 'w')) break;
    covered = high;
  }
  std::fclose(maps);
  return covered >= end ? ERR_OK : ERR_FAILED;
}

// Reports success and leaves the buffer as it is; SysMemForceSwap is the call that reverses bytes.
RTS_RESULT SysMemSwap(void*, RTS_I32, RTS_I32) { return ERR_OK; }

RTS_I32 SysMemForceSwap(void* buffer, RTS_I32 elementSize, RTS_I32 count) {
  // A null buffer, or an element size other than 2, 4 or 8, gives -1. A size of 6 passes this test
  // and is refused inside the loop at the first element.
  if (buffer == nullptr || elementSize < 1 || elementSize > 8 || elementSize % 2 != 0) return -1;
  auto* p = static_cast<unsigned char*>(buffer);
  for (RTS_I32 i = 0; i < count; ++i, p += elementSize) {
    if (elementSize != 2 && elementSize != 4 && elementSize != 8) return -1;
    for (RTS_I32 a = 0, b = elementSize - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
  }
  // Returns the number of bytes handled: three 4-byte elements give 12, each reversed in place.
  return elementSize * count;
}

RTS_SIZE SysMemGetCurrentHeapSize(RTS_RESULT* result) {
  rts_set_result(result, ERR_NOT_SUPPORTED);
  return 0;
}

namespace {
// A null source or destination copies nothing and returns the destination unchanged.
void* sysmemcpy(void* d, const void* s, RTS_SIZE n) { return (d && s) ? std::memcpy(d, s, n) : d; }
void* sysmemmove(void* d, const void* s, RTS_SIZE n) { return (d && s) ? std::memmove(d, s, n) : d; }
void* sysmemset(void* d, RTS_I32 v, RTS_SIZE n) { return d ? std::memset(d, v, n) : d; }
RTS_I32 sysmemcmp(const void* a, const void* b, RTS_SIZE n) {
  // Null pointers are compared without reading memory: two nulls are equal, and a null a sorts
  // first. The memcmp result is cut down to -1, 0 or 1.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a ? 1 : -1);
  int c = std::memcmp(a, b, n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
constexpr RTS_UI32 MEM_V = RTS_VERSION;
const CMP_EXT_FUNCTION_REF mem_iec_exports[] = {
    RTS_IEC_EXPORT("sysmemswap", SysMemSwap, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemset", sysmemset, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemreallocdata", SysMemReallocData, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemmove", sysmemmove, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemisvalidpointer", SysMemIsValidPointer, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemgetcurrentheapsize", SysMemGetCurrentHeapSize, 0xFA1C1A89, MEM_V),
    RTS_IEC_EXPORT("sysmemfreedata", SysMemFreeData, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemfreecode", SysMemFreeCode, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemfreearea", SysMemFreeArea, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemforceswap", SysMemForceSwap, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemcpy", sysmemcpy, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemcmp", sysmemcmp, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemallocdata", SysMemAllocData, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemalloccode", SysMemAllocCode, 0, MEM_V),
    RTS_IEC_EXPORT("sysmemallocarea", SysMemAllocArea, 0, MEM_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF mem_c_exports[] = {
    RTS_C_EXPORT(SysMemAllocData),   RTS_C_EXPORT(SysMemReallocData),     RTS_C_EXPORT(SysMemFreeData),
    RTS_C_EXPORT(SysMemAllocArea),   RTS_C_EXPORT(SysMemFreeArea),        RTS_C_EXPORT(SysMemAllocCode),
    RTS_C_EXPORT(SysMemFreeCode),    RTS_C_EXPORT(SysMemIsValidPointer),  RTS_C_EXPORT(SysMemSwap),
    RTS_C_EXPORT(SysMemForceSwap),   RTS_C_EXPORT(SysMemGetCurrentHeapSize), RTS_END_EXPORTS,
};
ComponentDescription mem_description{"SysMem", CMPID_SysMem, RTS_VERSION, mem_iec_exports, mem_c_exports};
}  // namespace

RTS_RESULT SysMem__Entry(CMInitStruct* init) { return RtsComponent<mem_description>::Entry(init); }
