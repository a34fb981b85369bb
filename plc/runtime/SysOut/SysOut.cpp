/*
 * Formats runtime text into fixed rings of buffers and hands each finished line to the sink set by
 * SysOutSetSink; with no sink the text is dropped. The mutex guards only the ring indexes and the
 * sink pointer, so formatting and the sink call both run outside it. One static instance serves as
 * both the SysOut interface and the logger backend. The backend turns log entries into lines
 * through SysOutPrintf.
 */
#include "plc/runtime/SysOut/SysOut.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/component.h"

namespace {
// Each ring has ten slots, so the text handed to a sink stays intact only until later prints cycle
// back to its slot.
constexpr int ring_size = 10;
constexpr int text_size = 512;
std::mutex out_mutex;
char text_ring[ring_size][text_size];
// Output slots are 32 bytes longer than text slots to leave room for the time stamp prefix.
char out_ring[ring_size][text_size + 32];
int text_index = 0;
int out_index = 0;
SysOutSink sink = nullptr;
void* sink_context = nullptr;

// The sink and its context are copied under the lock and called after it is released. A sink may
// therefore print again or call SysOutSetSink without blocking on the non-recursive mutex.
void emit(const char* text) {
  SysOutSink s;
  void* c;
  {
    std::lock_guard lock(out_mutex);
    s = sink;
    c = sink_context;
  }
  if (s) s(c, text);
}

RTS_RESULT print(const char* format, va_list args, bool stamped) {
  if (format == nullptr) return ERR_PARAMETER;
  int t, o;
  {
    std::lock_guard lock(out_mutex);
    // Slots are claimed under the lock and filled outside it, and a stamped line claims two output
    // slots. Example: with out_index 3, a stamped print moves it to 5, puts the plain copy in slot
    // 4 and the stamped line in slot 5.
    t = text_index = (text_index + 1) % ring_size;
    out_index = (out_index + (stamped ? 2 : 1)) % ring_size;
    o = out_index;
  }
  CMUtlvsnprintf(text_ring[t], text_size, format, args);
  if (!stamped) {
    CMUtlSafeStrCpy(out_ring[o], sizeof out_ring[o], text_ring[t]);
    emit(out_ring[o]);
    return ERR_OK;
  }
  // The slot before o holds the copy without a stamp; only slot o goes to the sink.
  int first = (o + ring_size - 1) % ring_size;
  CMUtlSafeStrCpy(out_ring[first], sizeof out_ring[first], text_ring[t]);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  // The prefix is local wall-clock time to the millisecond, with milliseconds taken from the
  // microsecond field divided by 1000.
  CMUtlsnprintf(out_ring[o], sizeof out_ring[o], "(%02u:%02u:%02u.%03u) %s", unsigned(local.tm_hour),
                unsigned(local.tm_min), unsigned(local.tm_sec), unsigned(tv.tv_usec / 1000), text_ring[t]);
  emit(out_ring[o]);
  return ERR_OK;
}
}  // namespace

void SysOutSetSink(SysOutSink s, void* context) {
  std::lock_guard lock(out_mutex);
  sink = s;
  sink_context = context;
}

RTS_RESULT SysOutVPrintf(const char* format, va_list args) { return print(format, args, false); }
RTS_RESULT SysOutDebugArg(const char* format, va_list args) { return print(format, args, true); }
RTS_RESULT SysOutPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RTS_RESULT r = print(format, args, false);
  va_end(args);
  return r;
}
RTS_RESULT SysOutDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RTS_RESULT r = print(format, args, false);
  va_end(args);
  return r;
}

namespace {
// The backend instance is static and reference-counted.
RTS_HANDLE out_backend_open(void*, RTS_UI32, RTS_HANDLE) { return reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR{1}); }
RTS_RESULT out_backend_close(RTS_HANDLE) { return ERR_OK; }
// Entries flagged LOG_PRINT go out as their bare text. All others get a component name, a time
// stamp, the class, error and info ids, and a severity marker. The backend handle is returned
// unchanged in every case, including a null entry.
RTS_HANDLE out_backend_write(RTS_HANDLE backend, RTS_HANDLE logger, const LogEntry* entry, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  if (entry == nullptr) return backend;
  if (entry->iClassId & LOG_PRINT) {
    SysOutPrintf("%s\n", entry->szInfo);
    return backend;
  }
  char name[30];
  // A component whose name cannot be found is printed as ***.
  if (CMGetCmpName(entry->CmpId, name, sizeof name) != ERR_OK) CMUtlSafeStrCpy(name, sizeof name, "***");
  char time_text[32];
  LogOptions* options = nullptr;
  // With the logger's high-resolution option the full 64-bit stamp is printed in 14 digits;
  // otherwise the low 32 bits are printed in 8 digits.
  if (LogGetOptions(logger, &options) == ERR_OK && options && (options->uiType & LT_TIMESTAMP_RTC_HIGHRES))
    CMUtlsnprintf(time_text, sizeof time_text, "%014llu:", static_cast<unsigned long long>(entry->tTimestamp));
  else
    CMUtlsnprintf(time_text, sizeof time_text, "%08u:", static_cast<RTS_UI32>(entry->tTimestamp));
  // When several class bits are set, error wins over exception and exception wins over warning.
  const char* marker = (entry->iClassId & LOG_ERROR)       ? "**** "
                       : (entry->iClassId & LOG_EXCEPTION) ? "#### "
                       : (entry->iClassId & LOG_WARNING)   ? "!!!! "
                                                           : " ";
  SysOutPrintf("%s Cmp=%s, Class=%ld, Error=%ld, Info=%ld, pszInfo=%s%s\n", time_text, name,
               long(entry->iClassId), long(entry->iErrorId), long(entry->iInfoId),
               marker, entry->szInfo);
  return backend;
}

struct SysOutInterface {
  void* instance;
  RTS_RESULT (*printf)(const char*, ...);
  RTS_RESULT (*vprintf)(const char*, va_list);
  RTS_RESULT (*debug)(const char*, ...);
  RTS_RESULT (*debugArg)(const char*, va_list);
};

// Both count on the one static instance, and release stops at zero rather than wrapping.
RTS_UI32 out_add_ref(IBase* b) { return ++b->refCount; }
RTS_UI32 out_release(IBase* b) { return b->refCount ? --b->refCount : 0; }
void* out_query(IBase* b, RTS_UI32 id, RTS_RESULT* result);

IBase instance{nullptr, 0, nullptr, &out_add_ref, &out_release, &out_query, CMPID_SysOut};
ICmpLogBackend backend_itf{&instance, &out_backend_open, &out_backend_close, &out_backend_write};
SysOutInterface out_itf{&instance, &SysOutPrintf, &SysOutVPrintf, &SysOutDebug, &SysOutDebugArg};

void* out_query(IBase* b, RTS_UI32 id, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  switch (id) {
    // Id 0 returns the base itself. Any unknown id gives null with ERR_NO_OBJECT.
    case 0: return b;
    case ITFID_ISysOut: return &out_itf;
    case ITFID_ICmpLogBackend: return &backend_itf;
    default: rts_set_result(result, ERR_NO_OBJECT); return nullptr;
  }
}

// Every successful call returns the same static instance, points its pBase at itself and adds a
// reference.
void* out_create_instance(RTS_UI32 classId, RTS_RESULT* result) {
  if (classId != CMPID_SysOut) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  instance.pBase = &instance;
  out_add_ref(&instance);
  rts_set_result(result, ERR_OK);
  return &instance;
}
RTS_RESULT out_delete_instance(void* p) {
  // Only that static instance is accepted. Deleting drops one reference and frees nothing.
  if (p != &instance) return ERR_PARAMETER;
  out_release(&instance);
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF out_c_exports[] = {
    RTS_C_EXPORT(SysOutPrintf), RTS_C_EXPORT(SysOutVPrintf), RTS_C_EXPORT(SysOutDebug),
    RTS_C_EXPORT(SysOutDebugArg), RTS_END_EXPORTS,
};
const RTS_UI32 out_classes[] = {CMPID_SysOut, 0};
ComponentDescription out_description{"SysOut", CMPID_SysOut, RTS_VERSION, nullptr, out_c_exports, nullptr,
                                 &out_create_instance, &out_delete_instance, nullptr, out_classes};
}  // namespace

RTS_RESULT SysOut__Entry(CMInitStruct* init) { return RtsComponent<out_description>::Entry(init); }
