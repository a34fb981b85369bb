/*
 * Keeps named loggers, each a ring of log entries held in a memory pool, and writes their entries
 * out through up to three backend instances per logger, which the component manager creates by
 * class id. Entries added through the null handle before the pool exists go to a static startup
 * ring, which the default logger adopts when CH_INIT_SETTINGS creates it; the "CmpLog" settings
 * then name further loggers by index, set their options and list their backend classes. One list
 * lock guards the rings, read positions, slots and logger list, while a per-logger busy flag lets
 * one holder at a time dump or delete a logger, so backends can be made and closed outside the
 * lock. Entries reach backends through dumps: on every add, a few per communication cycle, on
 * request, or when a logger is deleted, depending on its type flags. While the log event exists,
 * each stored entry is also posted to it, and the functions are exported to C callers, to IEC code
 * and through an interface table.
 */
#include "plc/runtime/CmpLog/CmpLog.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* log_tag = "CmpLog";
// Length of the startup ring; the default logger adopts that ring with exactly this many entries,
// whatever its options ask for.
constexpr int startup_size = 500;
// Backend slots per logger: LogRegisterBackend answers ERR_NOMEMORY once all three hold a class.
constexpr int slot_count = 3;

// A slot with a class id but a null interface is registered and waits for attach; `detached` marks
// one whose attach failed or that was detached, and it keeps its class id, so a later attach of
// the logger tries it again and registering that class again gives ERR_DUPLICATE.
struct BackendSlot {
  RTS_UI32 classId;  // 0: free
  ICmpLogBackend* itf;  // null or invalid: not attached
  // Ring position this backend reads next; -1 until its first dump, which then starts at the
  // logger's oldest entry.
  RTS_I32 readPosition;
};
// One logger: a ring of options.iMaxEntries entries plus its backend slots, a block of the logger
// pool.
struct Logger {
  LogOptions options;
  // Seconds from std::time at creation.
  RTS_UI32 created;
  // Index the next entry is written to. Because the oldest entry advances when this index reaches
  // it, a ring of size N holds at most N-1 readable entries; a ring of one entry holds none.
  RTS_I32 nextWrite;
  // Index of the oldest readable entry, or -1 while nothing was ever written; the readable entries
  // run from here up to, not including, nextWrite.
  RTS_I32 oldest;
  // Raised for each class registered, lowered when a slot is detached; CH_INIT_SETTINGS checks it
  // for zero.
  RTS_I32 backendCount;
  // Bit 0 is the busy flag of claim and release.
  RTS_UI32 dumpBusy;
  // Either heap memory of this logger or startup_ring, which is never freed.
  LogEntry* ring;
  BackendSlot slots[slot_count];
};

// Slot marker for "not attached and not pending"; compared by address only, never called through.
ICmpLogBackend* const detached = reinterpret_cast<ICmpLogBackend*>(RTS_INVALID_HANDLE);

// Static memory for the pool's header and room for one logger block.
alignas(8) RTS_UI8 pool_memory[MEMPOOL_HEADER_SIZE + MemPoolBlockStride(sizeof(Logger))];
// Invalid until CH_INIT_SETTINGS and again after CH_EXIT_SYSTEM; LogAddArg uses it to choose
// between the startup ring and a real logger.
RTS_HANDLE logger_pool = RTS_INVALID_HANDLE;
// Logger behind the null handle; cleared when it is deleted or at system exit.
Logger* default_logger = nullptr;
// Guards the rings, the read positions and the list of loggers (the logger pool has no lock of
// its own). Lock order: the list lock comes before a backend's own locks (a logger that dumps
// always writes under it) and before the memory and pool functions; it is never held while a
// backend is created, opened, closed or deleted, which take the component manager's lock.
RTS_HANDLE list_lock = RTS_INVALID_HANDLE;
// While valid, LogAddArg posts each stored entry to it; created at CH_INIT3, deleted at CH_EXIT2.
RTS_HANDLE log_event = RTS_INVALID_HANDLE;
// False until CH_INIT3: before then LogRegisterBackend only records the class, and attach_all
// makes the instances later.
bool backends_may_attach = false;
// Entries added through the null handle before the pool exists, without timestamp or filter.
LogEntry startup_ring[startup_size];
// Next slot of the startup ring; startup_wrapped turns true once it has gone round, so every slot
// then holds an entry.
RTS_I32 startup_position = 0;
bool startup_wrapped = false;
// The last entry of class LOG_USER_NOTIFY, pointing into a ring or at spare_notification; cleared
// when its slot is overwritten or its logger deleted, moved by resize_ring, handed out once by
// LogGetUserNotify.
LogEntry* pending_notification = nullptr;
// Holds a notification whose class the logger's filter rejected, so it is still reported though
// not stored.
LogEntry spare_notification;

// Scoped hold of the list lock. The same thread enters it again while holding it (LogCreate calls
// LogOpen, LogDelete calls log_resolve), so the code relies on the lock being re-entrant.
struct LogListLock {
  LogListLock() { CMLockEnter(list_lock); }
  ~LogListLock() { CMLockLeave(list_lock); }
};

bool pool_exists() { return !rts_invalid(logger_pool); }
// Both walk the pool's list of loggers: call them under the list lock once other threads run.
Logger* first_logger() { return pool_exists() ? static_cast<Logger*>(MemPoolGetFirstBlock(logger_pool, nullptr)) : nullptr; }
// Null after the last logger.
Logger* next_logger(Logger* l) { return static_cast<Logger*>(MemPoolGetNextBlock(logger_pool, l, nullptr)); }

// Null means the default logger; -1 and unknown addresses are refused.
Logger* log_resolve(RTS_HANDLE h) {
  // The null handle skips the lock and the validity check entirely.
  if (h == nullptr) return default_logger;
  if (rts_invalid(h) || !pool_exists()) return nullptr;
  LogListLock lock;  // the check walks the list that LogCreate and LogDelete change
  return MemPoolIsValidBlock(logger_pool, h) == ERR_OK ? static_cast<Logger*>(h) : nullptr;
}

// The dump-busy flag: its holder is the only one that dumps the logger, and LogDelete takes it
// before it frees the logger.
bool claim(Logger* l) { return SysCpuTestAndSet(&l->dumpBusy, 0) != ERR_FAILED; }
// Clears bit 0 of the busy flag, letting the next claim succeed.
void release(Logger* l) { SysCpuTestAndReset(&l->dumpBusy, 0); }

// Takes the first set flag in the order RTC, RTC high resolution, milliseconds, microseconds,
// nanoseconds, and yields 0 when none is set or the clock call fails. High resolution gives
// milliseconds since the epoch: tv_sec 10 and tv_usec 2500 give 10002.
RTS_UI64 timestamp(RTS_UI32 type) {
  RTS_UI64 v = 0;
  if (type & LT_TIMESTAMP_RTC) return static_cast<RTS_UI64>(std::time(nullptr));
  if (type & LT_TIMESTAMP_RTC_HIGHRES) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return RTS_UI64(tv.tv_sec) * 1000u + RTS_UI64(tv.tv_usec / 1000);
  }
  if (type & LT_TIMESTAMP_MS) return SysTimeGetMs();
  if (type & LT_TIMESTAMP_US) return SysTimeGetUs(&v) == ERR_OK ? v : 0;
  if (type & LT_TIMESTAMP_NS) return SysTimeGetNs(&v) == ERR_OK ? v : 0;
  return 0;
}
// Tests the same five bits in the same order as timestamp and returns the first one set, or 0;
// log_options names it and LogConvertTimestamp compares it with the RTC flags.
RTS_UI32 timestamp_kind(RTS_UI32 type) {
  for (RTS_UI32 k : {0x10u, 0x2000u, 0x20u, 0x40u, 0x80u})
    if (type & k) return k;
  return 0;
}

// Does not clear the entry or set its timestamp; callers zero it first. The text goes after the
// prefix: a 20-character prefix makes the formatted text start at szInfo + 20 with the remaining
// room as its limit.
void fill_entry(LogEntry& e, RTS_UI32 cmpId, RTS_UI32 cls, RTS_RESULT err, RTS_UI32 info, const char* prefix,
                const char* format, va_list args) {
  e.CmpId = cmpId;
  e.iClassId = cls;
  e.iErrorId = err;
  e.iInfoId = info;
  RTS_SIZE used = 0;
  if (prefix) {
    CMUtlSafeStrCpy(e.szInfo, sizeof e.szInfo, prefix);
    used = std::strlen(e.szInfo);
  }
  // A null format leaves only the prefix.
  if (format) CMUtlvsnprintf(e.szInfo + used, sizeof e.szInfo - used, format, args);
}

// --- backends ----------------------------------------------------------------------------

IBase* log_instance_of(ICmpLogBackend* itf) { return static_cast<IBase*>(itf->instance); }
bool attached(const BackendSlot& s) { return s.itf != nullptr && s.itf != detached; }

// Returns false when a slot could not be attached, which ends the walk over further loggers.
// The slots change under the list lock (a dump reads them); the backend is made outside it.
bool attach(Logger* l) {
  bool ok = true;
  for (BackendSlot& s : l->slots) {
    RTS_UI32 classId = 0;
    {
      LogListLock lock;
      if (s.classId == 0 || attached(s)) continue;
      classId = s.classId;
    }
    RTS_RESULT r = ERR_OK;
    // Made outside the list lock: creating an instance takes the component manager's lock, which
    // must not nest inside ours.
    auto* inst = static_cast<IBase*>(CMCreateInstance(classId, &r));
    ICmpLogBackend* itf = nullptr;
    if (inst != nullptr) {
      // Recorded so LogUnregisterInterface can find the slot's class from the interface alone.
      inst->classId = classId;
      itf = static_cast<ICmpLogBackend*>(inst->QueryInterface(inst, ITFID_ICmpLogBackend, &r));
      // open is given the logger; the handle it returns is kept in the instance's userSlot and
      // passed to every write and close.
      RTS_HANDLE handle = itf ? itf->open(inst, classId, l) : RTS_INVALID_HANDLE;
      inst->userSlot = handle;
      // An instance that would not open is deleted again, and the slot becomes detached.
      if (rts_invalid(handle)) {
        CMDeleteInstance2(classId, inst);
        itf = nullptr;
      }
    }
    LogListLock lock;
    // The slot is set without checking that it still holds the class read above.
    s.itf = itf ? itf : detached;
    ok = ok && itf != nullptr;
  }
  return ok;
}

// Takes a logger that may have been deleted since it was seen: false when it is gone. Taken, it
// stays in the list (LogDelete waits for it), so the caller may work on it outside the list lock.
bool take_if_listed(Logger* l) {
  // Polls once per millisecond until the holder releases the logger or the logger leaves the pool.
  for (;;) {
    {
      LogListLock lock;
      // An invalid block means LogDelete has removed the logger since the caller saw it.
      if (!pool_exists() || MemPoolIsValidBlock(logger_pool, l) != ERR_OK) return false;
      if (claim(l)) return true;
    }
    // Sleeps without the list lock, so the holder can finish work that needs it.
    SysTaskWaitSleep(RTS_INVALID_HANDLE, 1);  // a dump or a delete holds it
  }
}

// Runs apply on each logger that exists when the walk starts, until apply returns false. The
// list is copied under the lock: apply makes or drops backends, which must not hold it.
template <typename Apply>
void walk_loggers(Apply apply) {
  // Copied, since apply runs without the list lock and the list may change meanwhile;
  // take_if_listed then skips loggers deleted since.
  std::vector<Logger*> loggers;
  {
    LogListLock lock;
    for (Logger* l = first_logger(); l; l = next_logger(l)) loggers.push_back(l);
  }
  for (Logger* l : loggers) {
    if (!take_if_listed(l)) continue;
    const bool go_on = apply(l);
    // apply runs with the logger claimed, so a dump of it in the meantime returns without writing.
    release(l);
    if (!go_on) break;
  }
}

// The walk stops at the first logger that has a slot that failed to attach; loggers after it stay
// unattached until a later attach.
void attach_all() { walk_loggers([](Logger* l) { return attach(l); }); }

// The slot is marked detached and counted off under the lock, then closed outside it. The instance
// is deleted only when close succeeds; the read position and class stay.
void detach(Logger* l, BackendSlot& s) {
  ICmpLogBackend* itf = nullptr;
  {
    LogListLock lock;
    if (!attached(s)) return;
    itf = s.itf;
    s.itf = detached;
    --l->backendCount;
  }
  IBase* inst = log_instance_of(itf);
  if (itf->close(inst->userSlot) == ERR_OK) CMDeleteInstance2(s.classId, inst);
}

// A closing logger writes everything it holds: its ring goes with it, so the cyclic share of
// 4 entries would lose the rest.
void dump_claimed(Logger* l, bool closing = false) {
  // With "dump always" the list lock stays held across each write, so no add can change the ring
  // during the dump.
  bool always = l->options.uiType & LT_DUMP_ALWAYS;
  // Asynchronous dumps, from CH_COMM_CYCLE through LogDumpAll, write at most 4 entries per backend
  // each call.
  bool cyclic = !closing && (l->options.uiType & LT_DUMP_ASYNC);
  for (BackendSlot& s : l->slots) {
    CMLockEnter(list_lock);
    // A backend that has not read yet starts at the oldest entry.
    RTS_I32 pos = s.readPosition < 0 ? l->oldest : s.readPosition;
    // Skips a free slot, an empty ring, or a backend that has caught up with the writer.
    if (s.classId == 0 || pos < 0 || pos == l->nextWrite) {
      CMLockLeave(list_lock);
      continue;
    }
    // Without "dump always" the backend writes a copy taken under the lock, so a writer on
    // another thread may go on filling the ring meanwhile.
    for (int written = 0; pos != l->nextWrite && !(cyclic && written >= 4);) {
      LogEntry e = l->ring[pos];
      // Entries with component id 0 are stepped over without a write, but the read position still
      // moves past them.
      if (e.CmpId != 0) {
        // A backend that is not attached yet keeps its entries for a later dump.
        if (!attached(s)) break;
        ICmpLogBackend* itf = s.itf;
        if (!always) CMLockLeave(list_lock);
        IBase* inst = log_instance_of(itf);
        RTS_RESULT r = ERR_OK;
        // write returns the handle to keep for the next call.
        inst->userSlot = itf->write(inst->userSlot, l, &e, &r);
        if (!always) CMLockEnter(list_lock);
        // On failure the read position stays at this entry, so the next dump tries it again.
        if (r != ERR_OK) break;
        ++written;
      }
      // Wraps at the ring's end: in a ring of 500, position 499 is followed by 0.
      pos = (pos + 1) % l->options.iMaxEntries;
      s.readPosition = pos;
    }
    CMLockLeave(list_lock);
  }
}

void dump(Logger* l) {
  // Claim failing means another caller already holds the logger.
  if (!claim(l)) return;  // another caller dumps
  dump_claimed(l);
  release(l);
}

// --- creation and configuration -----------------------------------------------------------

Logger* create(const LogOptions& o, bool use_startup_ring, RTS_RESULT* result) {
  // The block joins the logger list only at MemPoolAppendUsedBlock below, so walks never see a
  // half-built logger.
  auto* l = static_cast<Logger*>(MemPoolGetBlock2(logger_pool, 1, log_tag, nullptr));
  if (l == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  l->options = o;
  // Ensures the name is terminated within its field.
  l->options.szName[LOG_NAME_SIZE - 1] = 0;
  l->options.pszPath = nullptr;
  // The path is copied into memory of its own; if that allocation fails the logger has no path and
  // is still made.
  if (o.pszPath) {
    RTS_SIZE n = std::strlen(o.pszPath) + 1;
    l->options.pszPath = static_cast<char*>(SysMemAllocData(log_tag, n, nullptr));
    if (l->options.pszPath) std::memcpy(l->options.pszPath, o.pszPath, n);
  }
  // A ring needs at least one entry, else the modulo steps divide by zero.
  if (l->options.iMaxEntries <= 0) l->options.iMaxEntries = 1;
  l->created = static_cast<RTS_UI32>(std::time(nullptr));
  for (BackendSlot& s : l->slots) s = {0, nullptr, -1};
  if (use_startup_ring) {
    l->options.iMaxEntries = startup_size;
    l->ring = startup_ring;
    l->nextWrite = startup_position;
    // Wrapped at position 10 gives oldest 11 and nextWrite 10, 499 entries; unwrapped at 7 gives
    // oldest 0 and 7 entries; unwrapped at 0 means empty (-1).
    l->oldest = startup_wrapped ? (startup_position + 1) % startup_size : (startup_position > 0 ? 0 : -1);
    RTS_UI64 now = timestamp(l->options.uiType);
    // Startup entries were stored without time, so they all get the moment of adoption in this
    // logger's timestamp kind.
    for (LogEntry& e : startup_ring) e.tTimestamp = now;
  } else {
    l->ring = static_cast<LogEntry*>(SysMemAllocData(log_tag, sizeof(LogEntry) * RTS_SIZE(l->options.iMaxEntries), nullptr));
    // On failure the path and the pool block are given back before the error.
    if (l->ring == nullptr) {
      SysMemFreeData(log_tag, l->options.pszPath);
      MemPoolPutBlock(l);
      rts_set_result(result, ERR_NOMEMORY);
      return nullptr;
    }
    l->nextWrite = 0;
    l->oldest = -1;
  }
  MemPoolAppendUsedBlock(l);
  rts_set_result(result, ERR_OK);
  return l;
}

// Options for loggers the settings name but that do not exist yet; the default logger overrides
// the type and filter afterwards.
LogOptions default_options(const char* name) {
  LogOptions o{};
  CMUtlSafeStrCpy(o.szName, sizeof o.szName, name);
  o.bEnable = 1;
  o.uiType = 0x2504;
  o.uiFilter = 0xF;
  o.iMaxEntries = 500;
  o.iMaxFileSize = 100000;
  o.iMaxFiles = 3;
  return o;
}

// Builds a settings key such as "Logger.2.Name".
void log_key_of(char* key, RTS_SIZE size, int n, const char* field) {
  CMUtlsnprintf(key, size, "%s.%d.%s", "Logger", n, field);
}

bool read_name(int n, char* name) {
  char key[64];
  log_key_of(key, sizeof key, n, "Name");
  RTS_I32 size = LOG_NAME_SIZE;
  // Only a missing name ends the list. A name longer than the field keeps its place but names
  // no logger (empty): it also names the log file, and a cut one would write into another's.
  RTS_RESULT r = SettgGetStringValue("CmpLog", key, name, &size, nullptr, 0);
  if (r == ERR_BUFFERSIZE) name[0] = 0;
  return r == ERR_OK || r == ERR_BUFFERSIZE;
}

// Reads one logger's options from its settings index; false when nothing changed.
bool log_read_options(int n, LogOptions& o) {
  struct Field {
    const char* name;
    RTS_I32* value;
  };
  // Type and filter are read through signed temporaries because the field table holds RTS_I32
  // pointers.
  RTS_I32 type = static_cast<RTS_I32>(o.uiType), filter = static_cast<RTS_I32>(o.uiFilter);
  const Field fields[] = {{"Enable", &o.bEnable}, {"Filter", &filter}, {"Type", &type},
                          {"MaxEntries", &o.iMaxEntries}, {"MaxFileSize", &o.iMaxFileSize},
                          {"MaxFiles", &o.iMaxFiles}};
  bool changed = false;
  for (const Field& f : fields) {
    char key[64];
    log_key_of(key, sizeof key, n, f.name);
    RTS_I32 before = *f.value;
    SettgGetIntValue("CmpLog", key, f.value, before, 0);
    changed |= *f.value != before;
  }
  o.uiType = static_cast<RTS_UI32>(type);
  o.uiFilter = static_cast<RTS_UI32>(filter);
  return changed;
}

// Reads "Logger.<n>.Backend.<m>.ClassId" for m from 0 until the first missing key. With only_class
// 0 every listed class is registered, otherwise just the matching one; duplicates are refused by
// LogRegisterBackend and ignored here.
void register_configured_backends(int n, Logger* l, RTS_UI32 only_class) {
  for (int m = 0;; ++m) {
    char key[80];
    CMUtlsnprintf(key, sizeof key, "%s.%d.%s.%d.%s", "Logger", n, "Backend", m, "ClassId");
    RTS_I32 classId = 0;
    if (SettgGetIntValue("CmpLog", key, &classId, 0, 0) != ERR_OK) break;
    if (only_class == 0 || RTS_UI32(classId) == only_class) LogRegisterBackend(l, RTS_UI32(classId));
  }
}

// First settings index whose name equals this one, or -1. A name blanked for being too long never
// matches a real logger name.
int settings_index(const char* name) {
  char found[LOG_NAME_SIZE];
  for (int n = 0; read_name(n, found); ++n)
    if (std::strcmp(found, name) == 0) return n;
  return -1;
}

// Writes the options as a block of tagged info lines into the logger itself. Each line passes
// through LogAdd, so a disabled logger or a filter without LOG_INFO records none of them.
void log_options(Logger* l) {
  const RTS_UI32 t = l->options.uiType;
  auto text = [l](const char* line) { LogAdd(l, CMPID_CmpLog, LOG_INFO, ERR_OK, 0, "%s", line); };
  auto number = [l](const char* format, RTS_I32 value) {
    char line[64];
    CMUtlsnprintf(line, sizeof line, format, value);
    LogAdd(l, CMPID_CmpLog, LOG_INFO, ERR_OK, 0, "%s", line);
  };
  text("<logoptions>");
  number("<bEnable>%d</bEnable>", l->options.bEnable);
  // Each group names the first of its flags that is set; without one the line is left out.
  struct Choice {
    RTS_UI32 flag;
    const char* line;
  };
  auto first_of = [&text, t](std::initializer_list<Choice> choices) {
    for (const Choice& c : choices)
      if (t & c.flag) return text(c.line);
  };
  first_of({{LT_NORMAL, "<type>normal</type>"}, {LT_HIGHSPEED, "<type>highspeed</type>"}, {LT_SAFE, "<type>safe</type>"}});
  switch (timestamp_kind(t)) {
    case 0x10: text("<timestamp>rtc</timestamp>"); break;
    case 0x2000: text("<timestamp>rtc high resolution</timestamp>"); break;
    case 0x20: text("<timestamp>milliseconds</timestamp>"); break;
    case 0x40: text("<timestamp>microseconds</timestamp>"); break;
    case 0x80: text("<timestamp>nanoseconds</timestamp>"); break;
    default: break;
  }
  text((t & LT_NO_DISABLE) ? "<disableable>0</disableable>" : "<disableable>1</disableable>");
  first_of({{LT_DUMP_ALWAYS, "<dump>always</dump>"}, {LT_DUMP_ON_CLOSE, "<dump>on close</dump>"},
            {LT_DUMP_ON_REQUEST, "<dump>on request</dump>"}});
  // Cast to signed only to fit the number helper's parameter; the format prints it as hex.
  number("<Filter>0x%08x<Filter>", static_cast<RTS_I32>(l->options.uiFilter));
  number("<MaxEntries>%d</MaxEntries>", l->options.iMaxEntries);
  number("<MaxFiles>%d</MaxFiles>", l->options.iMaxFiles);
  number("<MaxFileSize>%d</MaxFileSize>", l->options.iMaxFileSize);
  text("</logoptions>");
}

// Moves the entries into a new ring of `size` entries, oldest first, keeping the newest that
// fit; read positions and a pending notification move with their entries.
bool resize_ring(Logger* l, RTS_I32 size) {
  auto* ring = static_cast<LogEntry*>(SysMemAllocData(log_tag, sizeof(LogEntry) * RTS_SIZE(size), nullptr));
  if (ring == nullptr) return false;
  const RTS_I32 old_size = l->options.iMaxEntries;
  const RTS_I32 count = l->oldest < 0 ? 0 : (l->nextWrite - l->oldest + old_size) % old_size;
  const RTS_I32 dropped = count > size - 1 ? count - (size - 1) : 0;
  auto moved = [&](RTS_I32 position) {
    RTS_I32 index = (position - l->oldest + old_size) % old_size;
    // A position outside the readable span is treated as caught up with the writer.
    if (index > count) index = count;
    return index < dropped ? 0 : index - dropped;
  };
  for (RTS_I32 i = dropped; i < count; ++i) ring[i - dropped] = l->ring[(l->oldest + i) % old_size];
  for (BackendSlot& s : l->slots)
    if (s.readPosition >= 0) s.readPosition = l->oldest < 0 ? -1 : moved(s.readPosition);
  // A notification pointing into the old ring follows its entry, or is cleared if that entry was
  // dropped.
  if (pending_notification >= l->ring && pending_notification < l->ring + old_size) {
    RTS_I32 position = static_cast<RTS_I32>(pending_notification - l->ring);
    RTS_I32 index = (position - l->oldest + old_size) % old_size;
    pending_notification = (l->oldest >= 0 && index >= dropped && index < count) ? &ring[index - dropped] : nullptr;
  }
  if (l->ring != startup_ring) SysMemFreeData(log_tag, l->ring);
  l->ring = ring;
  l->nextWrite = count - dropped;
  l->oldest = count > dropped ? 0 : -1;
  return true;
}

// Gives ERR_NO_OBJECT when no settings index names the logger. Configured backends are registered
// even when no option changed, in which case the answer is ERR_SETTINGS_UNCHANGED.
RTS_RESULT configure(Logger* l) {
  int n = settings_index(l->options.szName);
  if (n < 0) return ERR_NO_OBJECT;
  LogOptions o = l->options;
  bool changed = log_read_options(n, o);
  register_configured_backends(n, l, 0);
  if (!changed) return ERR_SETTINGS_UNCHANGED;
  if (o.iMaxEntries < 1) o.iMaxEntries = l->options.iMaxEntries;  // a ring needs room for its positions
  // A failed resize keeps the old size and records the failure in the logger itself.
  if (o.iMaxEntries != l->options.iMaxEntries && !resize_ring(l, o.iMaxEntries)) {
    o.iMaxEntries = l->options.iMaxEntries;
    LogAdd(l, CMPID_CmpLog, LOG_ERROR, ERR_NOMEMORY, 0, "Could not allocate new log buffer, the old settings are used!");
  }
  // The logger keeps its own copy of the path; settings do not set it.
  o.pszPath = l->options.pszPath;
  l->options = o;
  log_options(l);
  return ERR_OK;
}

// Walks every settings index, opening or creating the logger each names and configuring it.
void configure_all() {
  char name[LOG_NAME_SIZE];
  for (int n = 0; read_name(n, name); ++n) {
    // A name too long for the field: its length is asked for with a null buffer, then the whole
    // value is read so the error entry in the default logger can show it.
    if (name[0] == 0) {
      char key[64];
      log_key_of(key, sizeof key, n, "Name");
      RTS_I32 size = 0;
      SettgGetStringValue("CmpLog", key, nullptr, &size, nullptr, 0);
      // At least one byte, so the buffer always exists even if the size query failed.
      std::string whole(RTS_SIZE(size > 0 ? size : 1), '\0');
      SettgGetStringValue("CmpLog", key, whole.data(), &size, nullptr, 0);
      LogAdd(nullptr, CMPID_CmpLog, LOG_ERROR, ERR_BUFFERSIZE, 0, "%s is longer than %d characters, no logger made: %s",
             key, LOG_NAME_SIZE - 1, whole.c_str());
      continue;
    }
    // The first settings entry describes the default logger: it takes that name, so the open below
    // finds it instead of creating another.
    if (n == 0 && default_logger && std::strcmp(default_logger->options.szName, name) != 0)
      CMUtlSafeStrCpy(default_logger->options.szName, LOG_NAME_SIZE, name);
    RTS_RESULT r = ERR_OK;
    Logger* l = log_resolve(LogOpen(name, &r));
    if (l == nullptr) {
      LogOptions o = default_options(name);
      l = log_resolve(LogCreate(&o, &r));
    }
    if (l) configure(l);
  }
}

// Each LogDelete removes the first logger from the list, so the loop ends when the pool is empty.
void delete_all() {
  while (Logger* l = first_logger()) LogDelete(l);
}
}  // namespace

// --- interface ----------------------------------------------------------------------------

RTS_HANDLE LogCreate(const LogOptions* options, RTS_RESULT* result) {
  if (options == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // Before CH_INIT_SETTINGS there is no pool to take a logger from.
  if (!pool_exists()) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  // A name that fills its field without an end is refused, not cut: it names the log file.
  if (std::memchr(options->szName, 0, LOG_NAME_SIZE) == nullptr) {
    LogAdd(nullptr, CMPID_CmpLog, LOG_ERROR, ERR_BUFFERSIZE, 0,
           "Logger name longer than %d characters, no logger made: %.*s", LOG_NAME_SIZE - 1, LOG_NAME_SIZE,
           options->szName);
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  RTS_RESULT r = ERR_OK;
  LogListLock lock;  // the look-up and the new logger's entry into the list are one step
  // A logger of the same name is returned as it stands with ERR_OK; the given options are ignored.
  RTS_HANDLE existing = LogOpen(options->szName, &r);
  if (!rts_invalid(existing)) {
    rts_set_result(result, ERR_OK);
    return existing;
  }
  Logger* l = create(*options, false, result);
  return l ? static_cast<RTS_HANDLE>(l) : RTS_INVALID_HANDLE;
}

RTS_HANDLE LogOpen(const char* name, RTS_RESULT* result) {
  if (name == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  LogListLock lock;
  // An empty name or "PlcLog" gives the first logger of the pool's list, whatever its name.
  if (name[0] == 0 || std::strcmp(name, "PlcLog") == 0) {
    Logger* l = first_logger();
    rts_set_result(result, l ? ERR_OK : ERR_FAILED);
    return l ? static_cast<RTS_HANDLE>(l) : RTS_INVALID_HANDLE;
  }
  for (Logger* l = first_logger(); l; l = next_logger(l)) {
    // Compared within the field's length, so the name stored needs no terminator for this test.
    if (std::strncmp(l->options.szName, name, LOG_NAME_SIZE) == 0) {
      rts_set_result(result, ERR_OK);
      return l;
    }
  }
  rts_set_result(result, ERR_FAILED);
  return RTS_INVALID_HANDLE;
}

// Loggers stay until LogDelete; closing only checks the handle.
RTS_RESULT LogClose(RTS_HANDLE h) { return rts_invalid(h) ? ERR_PARAMETER : ERR_OK; }

RTS_RESULT LogDelete(RTS_HANDLE h) {
  // The null handle is refused here, though log_resolve would map it to the default logger.
  if (h == nullptr) return ERR_PARAMETER;
  Logger* l = nullptr;
  {
    LogListLock lock;
    l = log_resolve(h);
    if (l == nullptr) return ERR_PARAMETER;
    if (l->ring == nullptr) return ERR_NOMEMORY;
  }
  // A dump of it, or a walk that gives it a backend, ends first; a walk that meets it later
  // finds it taken and passes on, while it is still in the list. Disabled only once taken:
  // whoever holds it reads its options.
  while (!claim(l)) SysTaskWaitSleep(RTS_INVALID_HANDLE, 1);
  {
    LogListLock lock;
    l->options.bEnable = 0;
  }
  // Writes every held entry before the ring is freed, ignoring the asynchronous limit.
  if (l->options.uiType & LT_DUMP_ON_CLOSE) dump_claimed(l, true);
  for (BackendSlot& s : l->slots) detach(l, s);
  // Held to the end so the removal, the freeing and the notification check are one step for other
  // threads.
  LogListLock lock;
  MemPoolRemoveUsedBlock(l);
  SysMemFreeData(log_tag, l->options.pszPath);
  if (l->ring != startup_ring) SysMemFreeData(log_tag, l->ring);
  // A notification pointing into the ring about to be freed is dropped.
  if (pending_notification && pending_notification >= l->ring && pending_notification < l->ring + l->options.iMaxEntries)
    pending_notification = nullptr;
  if (default_logger == l) default_logger = nullptr;
  // Zeroing also clears the busy flag before the block goes back to the pool.
  std::memset(l, 0, sizeof *l);
  MemPoolPutBlock(l);
  return ERR_OK;
}

// Hands out the live options, not a copy; later changes show through the pointer.
RTS_RESULT LogGetOptions(RTS_HANDLE h, LogOptions** options) {
  Logger* l = log_resolve(h);
  if (l == nullptr || options == nullptr) return ERR_PARAMETER;
  *options = &l->options;
  return ERR_OK;
}

namespace {
RTS_RESULT set_enable(RTS_HANDLE h, RTS_I32 enable) {
  Logger* l = log_resolve(h);
  if (l == nullptr) return ERR_PARAMETER;
  // A logger with LT_NO_DISABLE refuses both enabling and disabling.
  if (l->options.uiType & LT_NO_DISABLE) return ERR_FAILED;
  l->options.bEnable = enable;
  return ERR_OK;
}
}  // namespace
RTS_RESULT LogEnable(RTS_HANDLE h) { return set_enable(h, 1); }
RTS_RESULT LogDisable(RTS_HANDLE h) { return set_enable(h, 0); }

RTS_RESULT LogSetFilter(RTS_HANDLE h, RTS_UI32 filter) {
  Logger* l = log_resolve(h);
  if (l == nullptr) return ERR_PARAMETER;
  l->options.uiFilter = filter;
  return ERR_OK;
}
RTS_UI32 LogGetFilter(RTS_HANDLE h) {
  Logger* l = log_resolve(h);
  // An unknown handle gives the ERR_PARAMETER code as the filter value.
  return l ? l->options.uiFilter : RTS_UI32(ERR_PARAMETER);
}

RTS_RESULT LogAdd(RTS_HANDLE h, RTS_UI32 cmpId, RTS_UI32 cls, RTS_RESULT err, RTS_UI32 info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RTS_RESULT r = LogAddArg(h, cmpId, cls, err, info, format, args);
  va_end(args);
  return r;
}

RTS_RESULT LogAddArg(RTS_HANDLE h, RTS_UI32 cmpId, RTS_UI32 cls, RTS_RESULT err, RTS_UI32 info, const char* format,
                     va_list args) {
  // Only the handle -1 is refused here; null goes to the default logger or the startup ring.
  if (rts_invalid(h)) return ERR_PARAMETER;
  if (h == nullptr && default_logger == nullptr) {
    // The pool exists but the default logger does not (deleted or never made): nothing is stored.
    if (pool_exists()) return ERR_FAILED;
    LogEntry& e = startup_ring[startup_position];
    std::memset(&e, 0, sizeof e);
    fill_entry(e, cmpId, cls, err, info, nullptr, format, args);
    if (++startup_position == startup_size) {
      startup_position = 0;
      startup_wrapped = true;
    }
    return ERR_OK;
  }
  Logger* l = log_resolve(h);
  if (l == nullptr) return ERR_PARAMETER;
  // A disabled logger stores nothing, notifications included.
  if (!l->options.bEnable) return ERR_FAILED;
  // An entry whose class shares no bit with the filter is not stored; a notification among them
  // still goes to the spare entry.
  if ((cls & l->options.uiFilter) == 0) {
    if (cls & LOG_USER_NOTIFY) {
      std::memset(&spare_notification, 0, sizeof spare_notification);
      fill_entry(spare_notification, cmpId, cls, err, info, nullptr, format, args);
      pending_notification = &spare_notification;
    }
    return ERR_PARAMETER;
  }
  {
    LogListLock lock;
    RTS_I32 pos = l->nextWrite;
    l->nextWrite = (pos + 1) % l->options.iMaxEntries;
    LogEntry& e = l->ring[pos];
    // Position of the entry written just before this one, used for the relative time.
    RTS_I32 previous = l->oldest < 0 ? -1 : (pos + l->options.iMaxEntries - 1) % l->options.iMaxEntries;
    RTS_UI64 previous_time = previous >= 0 ? l->ring[previous].tTimestamp : 0;
    if (l->oldest < 0) l->oldest = pos;
    // The writer reached the oldest entry: that one is overwritten, so the oldest moves on by one.
    if (l->nextWrite == l->oldest) l->oldest = (l->oldest + 1) % l->options.iMaxEntries;
    // The notification being overwritten is cleared; this entry may set it again below.
    if (pending_notification == &e) pending_notification = nullptr;
    std::memset(&e, 0, sizeof e);
    e.tTimestamp = timestamp(l->options.uiType);
    char prefix[48] = "";
    // Difference to the previous entry in this logger's timestamp unit: in milliseconds, 1000 then
    // 1250 gives "<TimeRel>250</TimeRel> ".
    if (cls & LOG_TIMEREL)
      CMUtlsnprintf(prefix, sizeof prefix, "<TimeRel>%ld</TimeRel> ",
                    long(previous >= 0 ? RTS_I64(e.tTimestamp - previous_time) : 0));
    fill_entry(e, cmpId, cls, err, info, prefix, format, args);
    if (cls & LOG_USER_NOTIFY) pending_notification = &e;
  }
  // Dumps after the list lock is released; the dump takes it itself.
  if (l->options.uiType & LT_DUMP_ALWAYS) dump(l);
  if (!rts_invalid(log_event)) {
    // A copy, so receivers may consume the arguments without disturbing the caller's list. The
    // payload lives on this stack frame and is valid only while the synchronous post runs.
    va_list copy;
    va_copy(copy, args);
    struct {
      RTS_HANDLE logger;
      RTS_UI32 cmpId, cls;
      RTS_RESULT err;
      RTS_UI32 info;
      const char* format;
      va_list* args;
    } payload{l, cmpId, cls, err, info, format, &copy};
    EventPost2(log_event, 1, 2, &payload);
    va_end(copy);
  }
  return ERR_OK;
}

namespace {
// Checks shared by the entry readers; a logger without a ring answers ERR_NOMEMORY.
bool entry_arguments(Logger* l, LogEntry* entry, RTS_RESULT* result) {
  if (l == nullptr || entry == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return false;
  }
  if (l->ring == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return false;
  }
  return true;
}
}  // namespace

// Returns the ring position of the oldest entry, to be passed on to LogGetNextEntry.
RTS_I32 LogGetFirstEntry(RTS_HANDLE h, LogEntry* entry, RTS_RESULT* result) {
  Logger* l = log_resolve(h);
  if (!entry_arguments(l, entry, result)) return -1;
  LogListLock lock;  // writers from other threads move the ring meanwhile
  if (l->oldest < 0 || l->oldest == l->nextWrite) {
    rts_set_result(result, ERR_NO_MORE_ENTRIES);
    return -1;
  }
  *entry = l->ring[l->oldest];
  rts_set_result(result, ERR_OK);
  return l->oldest;
}

// Returns the position read, or -1 with ERR_NO_MORE_ENTRIES once the next position is the
// writer's.
RTS_I32 LogGetNextEntry(RTS_HANDLE h, RTS_I32 position, LogEntry* entry, RTS_RESULT* result) {
  Logger* l = log_resolve(h);
  if (!entry_arguments(l, entry, result)) return -1;
  if (position < 0 || position >= l->options.iMaxEntries) {
    rts_set_result(result, ERR_PARAMETER);
    return -1;
  }
  LogListLock lock;
  RTS_I32 next = (position + 1) % l->options.iMaxEntries;
  if (next == l->nextWrite) {
    rts_set_result(result, ERR_NO_MORE_ENTRIES);
    return -1;
  }
  *entry = l->ring[next];
  rts_set_result(result, ERR_OK);
  return next;
}

// Copies the raw slot at any position in range, whether or not it holds a readable entry.
RTS_RESULT LogGetEntry(RTS_HANDLE h, RTS_I32 position, LogEntry* entry) {
  Logger* l = log_resolve(h);
  RTS_RESULT r = ERR_OK;
  if (!entry_arguments(l, entry, &r)) return r;
  if (position < 0 || position >= l->options.iMaxEntries) return ERR_PARAMETER;
  LogListLock lock;
  *entry = l->ring[position];
  return ERR_OK;
}

// Index 0 is the oldest entry; index 2 steps twice from it. -1 once the index runs past the newest
// entry.
RTS_I32 LogGetEntryByIndex(RTS_HANDLE h, RTS_I32 index, LogEntry* entry, RTS_RESULT* result) {
  RTS_I32 pos = LogGetFirstEntry(h, entry, result);
  for (RTS_I32 i = 0; pos >= 0 && i < index; ++i) pos = LogGetNextEntry(h, pos, entry, result);
  return pos;
}

// Unlike LogGetNextEntry this reads the given position and returns the one after it, with
// ERR_NO_MORE_ENTRIES when that next position is the writer's.
RTS_I32 LogGetEntryByQueueIndex(RTS_HANDLE h, RTS_I32 position, LogEntry* entry, RTS_RESULT* result) {
  if (position < 0) return LogGetFirstEntry(h, entry, result);
  Logger* l = log_resolve(h);
  if (!entry_arguments(l, entry, result)) return -1;
  if (position >= l->options.iMaxEntries) {
    rts_set_result(result, ERR_PARAMETER);
    return -1;
  }
  *entry = l->ring[position];
  RTS_I32 next = (position + 1) % l->options.iMaxEntries;
  rts_set_result(result, next == l->nextWrite ? ERR_NO_MORE_ENTRIES : ERR_OK);
  return next;
}

RTS_HANDLE LogGetFirstLogger(RTS_RESULT* result) {
  if (!pool_exists()) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  LogListLock lock;
  Logger* l = first_logger();
  rts_set_result(result, l ? ERR_OK : ERR_PARAMETER);
  return l ? static_cast<RTS_HANDLE>(l) : RTS_INVALID_HANDLE;
}

RTS_HANDLE LogGetNextLogger(RTS_HANDLE h, RTS_RESULT* result) {
  if (!pool_exists()) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  LogListLock lock;
  Logger* l = log_resolve(h);
  Logger* n = l ? next_logger(l) : nullptr;
  // ERR_NO_OBJECT at the end of the list, ERR_PARAMETER for an unknown handle.
  rts_set_result(result, n ? ERR_OK : (l ? ERR_NO_OBJECT : ERR_PARAMETER));
  return n ? static_cast<RTS_HANDLE>(n) : RTS_INVALID_HANDLE;
}

RTS_RESULT LogGetName(RTS_HANDLE h, char* buffer, RTS_I32 size) {
  Logger* l = log_resolve(h);
  if (l == nullptr || buffer == nullptr || size <= 0) return ERR_PARAMETER;
  return CMUtlSafeStrCpy(buffer, RTS_SIZE(size), l->options.szName);
}

// Hands out the pending entry once and clears it. It points into a ring or the spare entry, so
// later adds may overwrite what it shows.
RTS_RESULT LogGetUserNotify(LogEntry** entry) {
  if (entry == nullptr) return ERR_PARAMETER;
  if (pending_notification == nullptr) return ERR_NO_OBJECT;
  *entry = pending_notification;
  pending_notification = nullptr;
  return ERR_OK;
}

RTS_UI32 LogConvertTimestamp(RTS_HANDLE h, RTS_UI64 stamp, SYSTIMEDATE* date, RTS_RESULT* result) {
  Logger* l = log_resolve(h);
  if (l == nullptr || date == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  RTS_UI32 kind = timestamp_kind(l->options.uiType);
  std::memset(date, 0, sizeof *date);
  // Only the two calendar kinds can be broken down; other kinds give ERR_NOT_SUPPORTED, a zeroed
  // date, and the kind itself.
  if (kind != LT_TIMESTAMP_RTC && kind != LT_TIMESTAMP_RTC_HIGHRES) {
    rts_set_result(result, ERR_NOT_SUPPORTED);
    return kind;
  }
  // A high-resolution stamp counts milliseconds: 10002 gives second 10 and millisecond 2. In that
  // form Sunday stays day 0 and the day of the year is 0; the seconds form gives Sunday as 7 and
  // counts days from 1.
  bool highres = kind == LT_TIMESTAMP_RTC_HIGHRES;
  time_t seconds = static_cast<time_t>(highres ? stamp / 1000 : stamp);
  tm t{};
  // Broken down in UTC; a stamp out of range for the calendar gives ERR_PARAMETER.
  if (gmtime_r(&seconds, &t) == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return kind;
  }
  // The two break-downs of the calendar clock differ in day of week and day of year.
  *date = {RTS_UI16(t.tm_year + 1900), RTS_UI16(t.tm_mon + 1), RTS_UI16(t.tm_mday), RTS_UI16(t.tm_hour),
           RTS_UI16(t.tm_min), RTS_UI16(t.tm_sec), RTS_UI16(highres ? stamp % 1000 : 0),
           RTS_UI16(highres ? t.tm_wday : (t.tm_wday == 0 ? 7 : t.tm_wday)), RTS_UI16(highres ? 0 : t.tm_yday + 1)};
  rts_set_result(result, ERR_OK);
  return kind;
}

RTS_RESULT LogDumpEntries(RTS_HANDLE h) {
  // The null handle is refused rather than taken as the default logger.
  if (h == nullptr) return ERR_PARAMETER;
  Logger* l = log_resolve(h);
  if (l == nullptr) return ERR_PARAMETER;
  if (l->ring == nullptr) return ERR_NOMEMORY;
  dump(l);
  return ERR_OK;
}

RTS_RESULT LogDumpAll(RTS_UI32 mask) {
  // The walk holds the list lock except while a logger that it has taken writes to its
  // backends; LogDelete waits for that logger, so the walk goes on from it afterwards.
  CMLockEnter(list_lock);
  for (Logger* l = first_logger(); l;) {
    // Skipped are disabled loggers, loggers whose type shares no bit with the mask, and loggers
    // another caller holds.
    const bool mine = l->options.bEnable && (l->options.uiType & mask) && claim(l);
    if (mine) {
      CMLockLeave(list_lock);
      dump_claimed(l);
      CMLockEnter(list_lock);
    }
    // Taken after the lock is entered again, so the next logger is read from the current list; the
    // held logger cannot have left it, since LogDelete waits for the claim.
    Logger* next = next_logger(l);
    if (mine) release(l);
    l = next;
  }
  CMLockLeave(list_lock);
  return ERR_OK;
}

namespace {
template <typename Apply>
RTS_RESULT for_loggers(RTS_HANDLE h, Apply apply) {
  // The handle -1 applies to every logger; the walk goes on after an error and answers the first
  // one.
  if (rts_invalid(h)) {
    RTS_RESULT r = ERR_OK;
    walk_loggers([&](Logger* l) {
      RTS_RESULT one = apply(l);
      if (r == ERR_OK) r = one;
      return true;
    });
    return r;
  }
  Logger* l = log_resolve(h);
  return l ? apply(l) : ERR_PARAMETER;
}
}  // namespace

RTS_RESULT LogRegisterBackend(RTS_HANDLE h, RTS_UI32 classId) {
  if (classId == 0) return ERR_PARAMETER;
  return for_loggers(h, [classId](Logger* l) {
    {
      LogListLock lock;  // a dump reads the slots meanwhile
      for (BackendSlot& s : l->slots)
        if (s.classId == classId) return ERR_DUPLICATE;
      BackendSlot* free = nullptr;
      for (BackendSlot& s : l->slots)
        if (s.classId == 0 && free == nullptr) free = &s;
      if (free == nullptr) return ERR_NOMEMORY;
      *free = {classId, nullptr, -1};
      ++l->backendCount;
    }
    // Attaches at once after CH_INIT3; its answer is not checked, so a failed attach still returns
    // ERR_OK.
    if (backends_may_attach) attach(l);
    return ERR_OK;
  });
}

// The interface pointer is ignored: only the class is recorded, and the instance is made on
// attach.
RTS_RESULT LogRegisterInterface(RTS_HANDLE h, RTS_UI32 classId, void*) { return LogRegisterBackend(h, classId); }

RTS_RESULT LogUnregisterBackend(RTS_HANDLE h, RTS_UI32 classId) {
  // Matching slots are detached but keep their class.
  return for_loggers(h, [classId](Logger* l) {
    for (BackendSlot& s : l->slots)
      if (s.classId == classId) detach(l, s);
    return ERR_OK;
  });
}

RTS_RESULT LogUnregisterInterface(RTS_HANDLE h, void* itf) {
  if (itf == nullptr) return ERR_PARAMETER;
  auto* backend = static_cast<ICmpLogBackend*>(itf);
  // The class comes from the instance, where attach stored it.
  IBase* inst = log_instance_of(backend);
  return inst ? LogUnregisterBackend(h, inst->classId) : ERR_PARAMETER;
}

// --- component ---------------------------------------------------------------------------

namespace {
RTS_RESULT log_hook(RTS_UI32 h, RTS_UINTPTR p1, RTS_UINTPTR p2) {
  switch (h) {
    // CH_INIT: nothing may attach until CH_INIT3.
    case CH_INIT: backends_may_attach = false; break;
    case CH_INIT3:
      // CH_INIT3: the lock first, then the backends recorded so far get their instances, then the
      // event; after this, registrations attach at once.
      if (rts_invalid(list_lock)) list_lock = CMLockCreate(nullptr);
      attach_all();
      if (rts_invalid(log_event)) log_event = EventCreate(0x10001, CMPID_CmpLog, nullptr);
      backends_may_attach = true;
      break;
    case CH_INIT_SETTINGS: {
      // The pool and the default logger are made once; the default logger takes over the startup
      // ring.
      if (!pool_exists()) logger_pool = MemPoolCreateStatic(sizeof(Logger), sizeof pool_memory, pool_memory, nullptr);
      if (!pool_exists()) return ERR_NOMEMORY;
      LogOptions o = default_options("PlcLog");
      o.uiType = 0x2304;
      o.uiFilter = 0xFFFEFFEF;
      default_logger = create(o, true, nullptr);
      configure_all();
      // A default logger without any configured backend writes to the SysOut class.
      if (default_logger && default_logger->backendCount == 0) LogRegisterBackend(default_logger, CMPID_SysOut);
      break;
    }
    case CH_EXIT3:
      CMLockDelete(list_lock);
      list_lock = RTS_INVALID_HANDLE;
      // After the lock is gone, the default logger dumps on every add instead of by cycle, on
      // close or on request.
      if (default_logger)
        default_logger->options.uiType =
            (default_logger->options.uiType & ~RTS_UI32(LT_DUMP_ASYNC | LT_DUMP_ON_CLOSE | LT_DUMP_ON_REQUEST)) |
            LT_DUMP_ALWAYS;
      break;
    case CH_EXIT2:
      if (!rts_invalid(log_event)) EventDelete(log_event);
      log_event = RTS_INVALID_HANDLE;
      break;
    case CH_EXIT_SYSTEM:
      // A last dump of loggers that dump always or on close, before all are deleted.
      LogDumpAll(LT_DUMP_ALWAYS | LT_DUMP_ON_CLOSE);
      delete_all();
      // The startup ring is emptied so a later start begins with no entries.
      startup_position = 0;
      startup_wrapped = false;
      std::memset(startup_ring, 0, sizeof startup_ring);
      pending_notification = nullptr;
      default_logger = nullptr;
      if (pool_exists()) MemPoolDelete(logger_pool, log_tag);
      logger_pool = RTS_INVALID_HANDLE;
      break;
    // Asynchronous loggers write a few entries per backend on each communication cycle.
    case CH_COMM_CYCLE: LogDumpAll(LT_DUMP_ASYNC); break;
    case CH_REGISTER_INSTANCE: {
      // p2 is the new instance and p1 its class; only instances that answer the backend interface
      // are considered.
      auto* inst = reinterpret_cast<IBase*>(p2);
      if (inst == nullptr || inst->QueryInterface == nullptr) break;
      if (inst->QueryInterface(inst, ITFID_ICmpLogBackend, nullptr) == nullptr) break;
      char name[LOG_NAME_SIZE];
      for (int n = 0; read_name(n, name); ++n) {
        RTS_RESULT r = ERR_OK;
        Logger* l = log_resolve(LogOpen(name, &r));
        // Registers the new class with each configured logger that lists it among its backends.
        if (l) register_configured_backends(n, l, RTS_UI32(p1));
      }
      break;
    }
    // The class in p1 is detached from every logger.
    case CH_UNREGISTER_INSTANCE: LogUnregisterBackend(RTS_INVALID_HANDLE, RTS_UI32(p1)); break;
    default: break;
  }
  return ERR_OK;
}

// Parameter record of the IEC "logadd" call; the component text is not used.
struct LogAddRecord {
  RTS_HANDLE logger;
  char component[84];
  RTS_UI32 cls;
  RTS_RESULT err;
  RTS_UI32 info;
  char text[256];
  RTS_RESULT result;
};
RTS_RESULT logadd(LogAddRecord* p) {
  // Terminated at its last byte, since IEC code may fill the whole field.
  p->text[255] = 0;
  // The answer is also written back into the record for the IEC caller.
  return p->result = LogAdd(p->logger, 0x1000, p->cls, p->err, p->info, "%s", p->text);
}
RTS_RESULT logadd2(RTS_HANDLE logger, RTS_UI32 cmpId, RTS_UI32 cls, RTS_RESULT err, RTS_UI32 info, const char* text) {
  // Passed as an argument to "%s", so the text is never read as a format; a null text logs an
  // empty line.
  return LogAdd(logger, cmpId, cls, err, info, "%s", text ? text : "");
}
// Options as IEC code lays them out, without a path.
struct IecLogOptions {
  char szName[LOG_NAME_SIZE];
  RTS_I32 bEnable;
  RTS_UI32 uiType, uiFilter;
  RTS_I32 iMaxEntries, iMaxFileSize, iMaxFiles;
};
RTS_HANDLE logcreate(const IecLogOptions* o, RTS_RESULT* result) {
  if (o == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  LogOptions full{};
  std::memcpy(full.szName, o->szName, sizeof full.szName);
  // A name that fills the whole field is cut here, so LogCreate's length check never refuses an
  // IEC name.
  full.szName[LOG_NAME_SIZE - 1] = 0;
  full.bEnable = o->bEnable;
  full.uiType = o->uiType;
  full.uiFilter = o->uiFilter;
  full.iMaxEntries = o->iMaxEntries;
  full.iMaxFileSize = o->iMaxFileSize;
  full.iMaxFiles = o->iMaxFiles;
  return LogCreate(&full, result);
}

constexpr RTS_UI32 LOG_V = 0x03050500;
// IEC entry points; "logadd" takes its parameter record directly.
const CMP_EXT_FUNCTION_REF log_iec_exports[] = {
    RTS_IEC_EXPORT("logopen", LogOpen, 0, LOG_V),   RTS_IEC_EXPORT("logdelete", LogDelete, 0, LOG_V),
    RTS_IEC_EXPORT("logcreate", logcreate, 0, LOG_V), RTS_IEC_EXPORT("logclose", LogClose, 0, LOG_V),
    RTS_IEC_EXPORT("logadd2", logadd2, 0, LOG_V),   RTS_IEC_RAW("logadd", logadd, 0, LOG_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF log_c_exports[] = {
    RTS_C_EXPORT(LogCreate), RTS_C_EXPORT(LogOpen), RTS_C_EXPORT(LogClose), RTS_C_EXPORT(LogDelete),
    RTS_C_EXPORT(LogGetOptions), RTS_C_EXPORT(LogEnable), RTS_C_EXPORT(LogDisable), RTS_C_EXPORT(LogSetFilter),
    RTS_C_EXPORT(LogGetFilter), RTS_C_EXPORT(LogAdd), RTS_C_EXPORT(LogAddArg), RTS_C_EXPORT(LogGetFirstEntry),
    RTS_C_EXPORT(LogGetNextEntry), RTS_C_EXPORT(LogGetEntry), RTS_C_EXPORT(LogGetEntryByIndex),
    RTS_C_EXPORT(LogGetEntryByQueueIndex), RTS_C_EXPORT(LogGetFirstLogger), RTS_C_EXPORT(LogGetNextLogger),
    RTS_C_EXPORT(LogGetName), RTS_C_EXPORT(LogGetUserNotify), RTS_C_EXPORT(LogConvertTimestamp),
    RTS_C_EXPORT(LogDumpEntries), RTS_C_EXPORT(LogDumpAll),
    RTS_C_EXPORT(LogRegisterBackend), RTS_C_EXPORT(LogRegisterInterface), RTS_C_EXPORT(LogUnregisterBackend),
    RTS_C_EXPORT(LogUnregisterInterface), RTS_END_EXPORTS,
};

// Instances of class 0x15 answer interface 10 with the logger's functions.
struct ICmpLog {
  // Filled by log_interface in a fixed order; callers find each function by its position.
  RTS_VOID_FCTPTR functions[11];
};
#define FN(f) reinterpret_cast<RTS_VOID_FCTPTR>(&f)
const ICmpLog log_interface{{FN(LogCreate), FN(LogOpen), FN(LogDelete), FN(LogGetOptions), FN(LogEnable), FN(LogDisable),
                             FN(LogSetFilter), FN(LogGetFilter), FN(LogAdd), FN(LogDumpAll), FN(LogDumpEntries)}};
// Counts outstanding creates of the single static instance.
RTS_UI32 log_add_ref(IBase* b) { return ++b->refCount; }
// Stops at zero instead of wrapping.
RTS_UI32 log_release(IBase* b) { return b->refCount ? --b->refCount : 0; }
// Interface 0 is the base itself, ITFID_ICmpLog the function table; anything else gives null with
// ERR_NO_OBJECT.
void* log_query(IBase* b, RTS_UI32 id, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  if (id == 0) return b;
  if (id == ITFID_ICmpLog) return const_cast<ICmpLog*>(&log_interface);
  rts_set_result(result, ERR_NO_OBJECT);
  return nullptr;
}
// One static instance answers every create of the class.
IBase log_instance{&log_instance, 0, nullptr, &log_add_ref, &log_release, &log_query, 0x15};
void* log_create_instance(RTS_UI32 classId, RTS_RESULT* result) {
  // Only class 0x15 is made; every create returns the same instance.
  if (classId != 0x15) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  log_add_ref(&log_instance);
  rts_set_result(result, ERR_OK);
  return &log_instance;
}
RTS_RESULT log_delete_instance(void* p) {
  // Only the static instance is accepted.
  if (p != &log_instance) return ERR_PARAMETER;
  log_release(&log_instance);
  return ERR_OK;
}
// Zero ends the list of classes.
const RTS_UI32 log_classes[] = {0x15, 0};
ComponentDescription log_description{"CmpLog", CMPID_CmpLog, RTS_VERSION, log_iec_exports, log_c_exports, &log_hook,
                                 &log_create_instance, &log_delete_instance, nullptr, log_classes};
}  // namespace

RTS_RESULT CmpLog__Entry(CMInitStruct* init) { return RtsComponent<log_description>::Entry(init); }

#undef FN  // file-local: no later file of a unity batch sees it
