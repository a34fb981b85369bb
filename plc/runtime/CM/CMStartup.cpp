// Start-up, shutdown and late loading of components.
#include <cstring>
#include <string>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMState.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysOut/SysOut.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Name shown in the banner and in the ready and shutdown log lines.
constexpr const char* product = "RURAZOV Control";
constexpr const char* cms_section = "ComponentManager";
// Registered first, in this order. "CM" gets CM__Entry, and the others get a matching table row or
// the host loader.
const char* const system_list[] = {"CM", "CmpMemPool", "CmpLog", "CmpSettings", "SysFile"};
// Order of the hooks after CH_INIT2. CMInitEnd broadcasts them; CMInitComponent sends them to one
// component only.
constexpr RTS_UI32 init_end_hooks[] = {CH_INIT3, CH_INIT_SYSTEM, CH_INIT_TASKS, CH_INIT_IO,
                                       CH_INIT_COMM, CH_INIT_FINISHED, CH_INIT_END};
// Sent, in this order, to a single component by CMExitComponent.
constexpr RTS_UI32 exit_component_hooks[] = {CH_EXIT_COMM, CH_EXIT_TASKS, CH_EXIT_IO, CH_EXIT3, CH_EXIT2, CH_EXIT};
// Component ids that survive CMExit's third unload pass. They are removed only after pool cleanup
// and CH_EXIT_FINISHED.
constexpr RTS_UI32 final_ids[] = {0x1, 0x13, 0x1E, 0x1F, 0x101, 0x108, 0x10B};

// The manager's pools live in its own memory; they grow one record at a time when full.
alignas(8) RTS_UI8 registry_memory[MEMPOOL_HEADER_SIZE + 40 * MemPoolBlockStride(sizeof(CMComponent))];
alignas(8) RTS_UI8 class_memory[MEMPOOL_HEADER_SIZE + 5 * MemPoolBlockStride(sizeof(CMClass))];
alignas(8) RTS_UI8 instance_memory[MEMPOOL_HEADER_SIZE + 5 * MemPoolBlockStride(sizeof(CMInstance))];

// Keeps the first failure and ignores later ones, while still returning r for a direct test.
// Example: kept ERR_OK, r ERR_FAILED gives kept ERR_FAILED; a later ERR_PARAMETER leaves it
// ERR_FAILED.
RTS_RESULT keep_first(RTS_RESULT& kept, RTS_RESULT r) {
  if (kept == ERR_OK) kept = r;
  return r;
}

// Null when the name is unknown or the handle is invalid. The lookup's own result is dropped.
CMComponent* registered(const char* name) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE h = CMGetComponentByName(name, &r);
  return rts_null_or_invalid(h) ? nullptr : static_cast<CMComponent*>(h);
}

// Linear scan of the registry. It keeps one entry function from being registered twice under two
// names. Example: once "SysFile" took the entry of a "SysFileFlash" row, that row is skipped
// later.
bool entry_in_use(PF_COMPONENT_ENTRY entry) {
  for (CMComponent* c = cm_first(); c; c = cm_next(c))
    if (c->pfEntry == entry) return true;
  return false;
}

// An empty prefix matches every string.
bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The add result is dropped, so callers see only the handle.
RTS_HANDLE add(const char* name, PF_COMPONENT_ENTRY entry, RTS_HANDLE module, RTS_UI16 flags, bool copy_name) {
  CMComponent record{};
  record.pszName = name;
  record.hModule = module;
  record.pfEntry = entry;
  record.state = CM_STATE_REGISTERED;
  record.flags = flags;
  record.nameNotOwned = copy_name ? 0 : 1;
  return CMAddComponent(&record, nullptr);
}

// Asks the host's loader; false when it cannot give an entry function.
bool cms_load(const char* name, const char* path, RTS_HANDLE* module, PF_COMPONENT_ENTRY* entry, RTS_RESULT* result) {
  *module = RTS_INVALID_HANDLE;
  *entry = nullptr;
  // With no host loader, the load fails as ERR_FAILED.
  RTS_RESULT r = cm.load ? cm.load(name, path, module, entry) : ERR_FAILED;
  if (result) *result = r;
  // A loader that reports ERR_OK but gives no entry still counts as a failure, while *result stays
  // ERR_OK.
  return r == ERR_OK && *entry != nullptr;
}

// Only REGISTERED records are handled, so each pass reaches only the records added since the last
// one. Records with no entry are unloaded. A failing entry leaves its record DISABLED; the pass
// still visits the rest and reports ERR_FAILED.
RTS_RESULT entry_pass() {
  RTS_RESULT result = ERR_OK;
  for (CMComponent* c = cm_first(); c;) {
    // Taken before the call because CMUnloadComponent removes c from the list.
    CMComponent* next = cm_next(c);
    if (c->state == CM_STATE_REGISTERED) {
      if (c->pfEntry == nullptr)
        CMUnloadComponent(c);
      else if (cm_call_entry(c) != ERR_OK)
        result = ERR_FAILED;
    }
    c = next;
  }
  return result;
}

// A row counts as system by its own flag or by a name starting with "Sys".
bool is_system_row(const StaticComponent* row) { return row->systemFlag != 0 || starts_with(row->pszName, "Sys"); }
// CmpMemGC is flagged as a system component as well.
bool is_mem_gc(const StaticComponent* row) { return std::strcmp(row->pszName, "CmpMemGC") == 0; }

// Registers the static-table rows that `pick` selects and that are not registered yet: a row
// with an entry function gets `entry_flags`; the loader's rows are static or dynamic by their
// module handle and system by their row.
template <typename Pick>
void register_rows(const StaticComponent* table, Pick pick, RTS_UI16 entry_flags) {
  // The table ends at a null or empty name. A null table registers nothing.
  for (const StaticComponent* row = table; row && row->pszName && row->pszName[0]; ++row) {
    // Skips rows not picked, names already registered, and rows whose entry already serves another
    // name.
    if (!pick(row) || registered(row->pszName) || (row->pfEntry && entry_in_use(row->pfEntry))) continue;
    if (row->pfEntry) {
      add(row->pszName, row->pfEntry, RTS_INVALID_HANDLE, entry_flags, false);
      continue;
    }
    RTS_HANDLE module;
    PF_COMPONENT_ENTRY entry;
    if (!cms_load(row->pszName, nullptr, &module, &entry, nullptr)) continue;
    // A load with no valid module handle counts as static.
    RTS_UI16 flags = rts_invalid(module) ? CMPFLAG_STATIC : CMPFLAG_DYNAMIC;
    if (is_system_row(row) || is_mem_gc(row)) flags |= CMPFLAG_SYSTEM;
    add(row->pszName, entry, module, flags, false);
  }
}

// A name already present as REGISTERED or INITIALIZED is kept; for a name in any other state
// another record is added. The entry is looked for in the table first: a row named exactly as the
// name, or as the name plus "Embedded" or "Flash". Example: "SysFile" matches "SysFileFlash" but
// not "SysFileX".
void register_system_list(const StaticComponent* table) {
  for (const char* name : system_list) {
    CMComponent* existing = registered(name);
    if (existing && (existing->state == CM_STATE_REGISTERED || existing->state == CM_STATE_INITIALIZED)) continue;
    PF_COMPONENT_ENTRY entry = nullptr;
    RTS_HANDLE module = RTS_INVALID_HANDLE;
    RTS_UI16 flags = CMPFLAG_STATIC | CMPFLAG_SYSTEM;
    if (std::strcmp(name, "CM") == 0) entry = &CM__Entry;
    for (const StaticComponent* row = table; entry == nullptr && row && row->pszName && row->pszName[0]; ++row) {
      if (row->pfEntry == nullptr || !starts_with(row->pszName, name)) continue;
      const char* rest = row->pszName + std::strlen(name);
      if (*rest == 0 || std::strcmp(rest, "Embedded") == 0 || std::strcmp(rest, "Flash") == 0) entry = row->pfEntry;
    }
    // With no table row the host loader is asked. When that fails too, the name is left out
    // without a log line.
    if (entry == nullptr) {
      if (!cms_load(name, nullptr, &module, &entry, nullptr)) continue;
      // Only a valid module handle makes the component dynamic. Otherwise it stays STATIC|SYSTEM.
      if (!rts_invalid(module)) flags = CMPFLAG_DYNAMIC | CMPFLAG_SYSTEM;
    }
    add(name, entry, module, flags, false);
  }
}

// Bit 0 of flags tolerates failure. Fallback database names are tried in order, stopping at the
// first that opens, and only when not tolerant. With no file, r starts as ERR_FAILED and the error
// names the first fallback.
RTS_RESULT open_settings(const char* file, RTS_UI32 flags) {
  bool tolerate = flags & 1;
  const char* shown = file;
  RTS_RESULT r;
  if (file) {
    r = SettgSetDatabaseName(file);
    if (r != ERR_OK && !tolerate) {
      for (const char* fallback : {"RURAZOVControl", "RuRaZovControl"})
        if ((r = SettgSetDatabaseName(fallback)) == ERR_OK) break;
    }
  } else {
    r = ERR_FAILED;
    shown = "RURAZOVControl";
    if (!tolerate) {
      for (const char* fallback : {"RURAZOVControl", "RuRaZovSP", "RuRaZovControl"})
        if ((r = SettgSetDatabaseName(fallback)) == ERR_OK) break;
    }
  }
  // In tolerant mode the result is ERR_OK even when no database opened.
  if (r == ERR_OK || tolerate) return ERR_OK;
  // A file path containing "GWClient.cfg" is also accepted silently when nothing opened.
  if (file && std::strstr(file, "GWClient.cfg")) return ERR_OK;
  LogAdd(nullptr, CMPID_CM, LOG_ERROR, r, 3, "Cannot find configuration <file>%s</file>", shown);
  return ERR_FAILED;
}

// Defaults apply when a key is absent: 1, 1 and 250. The interval later limits
// CMCallExtraCommCycleHook. The SplitDatabases value goes to the settings component as its
// options.
RTS_RESULT cms_read_options() {
  SettgGetIntValue(cms_section, "DisablingOperations", &cm.disablingOperations, 1, 0);
  SettgGetIntValue(cms_section, "OverloadableFunctions", &cm.overloadableFunctions, 1, 0);
  SettgGetIntValue(cms_section, "MinimalCommCycleHookInterval", &cm.minimalCommCycleInterval, 250, 0);
  RTS_I32 unused = 0, split = 0;
  SettgGetIntValue(cms_section, "CmpSettings.SplitDatabases", &unused, 0, 0);
  SettgGetIntValue("CmpSettings", "SplitDatabases", &split, 0, 0);
  SettgSetOptions(static_cast<RTS_UI32>(split));
  return ERR_OK;
}

// Reads Component.0, Component.1 and so on. A missing key at index 0 or 1 is skipped; the first
// missing key from index 2 on ends the scan. Example: 0 missing, 1 = "CmpX", 2 missing loads CmpX
// and stops.
void load_configured_components() {
  for (int n = 0;; ++n) {
    char key[32], name[32];
    CMUtlsnprintf(key, sizeof key, "%s.%d", "Component", n);
    RTS_I32 size = sizeof name;
    name[0] = 0;
    // Only an absent or empty key is missing. A name too long for its field is reported whole
    // and not loaded: its shortened form would load another module.
    RTS_RESULT got = SettgGetStringValue(cms_section, key, name, &size, "", 0);
    // The size is queried with a null buffer, then the whole value is read so the log names the
    // full component.
    if (got == ERR_BUFFERSIZE) {
      RTS_I32 whole_size = 0;
      SettgGetStringValue(cms_section, key, nullptr, &whole_size, "", 0);
      // At least one byte, so data() is writable even when the reported size is zero.
      std::string whole(RTS_SIZE(whole_size > 0 ? whole_size : 1), '\0');
      SettgGetStringValue(cms_section, key, whole.data(), &whole_size, "", 0);
      LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_BUFFERSIZE, 12, "*** Error: Component <cmp>%s</cmp> NOT loaded",
             whole.c_str());
      continue;
    }
    if (got != ERR_OK || name[0] == 0) {
      if (n >= 2) break;
      continue;
    }
    // An already registered name is skipped without a log line.
    if (registered(name)) continue;
    RTS_HANDLE module;
    PF_COMPONENT_ENTRY entry;
    RTS_RESULT r = ERR_OK;
    if (!cms_load(name, nullptr, &module, &entry, &r)) {
      LogAdd(nullptr, CMPID_CM, LOG_ERROR, r, 12, "*** Error: Component <cmp>%s</cmp> NOT loaded", name);
      continue;
    }
    // 0x6 is DYNAMIC|SYSTEM for "Sys" names, 0x2 is DYNAMIC otherwise. The name is copied because
    // it lives in this loop's buffer.
    add(name, entry, module, static_cast<RTS_UI16>(starts_with(name, "Sys") ? 0x6 : 0x2), true);
  }
}

// Frames the start-up lines between two rules of 71 '=' characters.
void banner() {
  char line[72];
  std::memset(line, '=', 71);
  line[71] = 0;
  LogAdd(nullptr, CMPID_CM, LOG_PRINT, ERR_OK, 0, "%s", line);
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 4, "%s V3", product);
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 5, "Embedded communication runtime");
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 6, "<version>%s</version> <builddate>%s</builddate>", "3.5.12.20",
         "Mar 13 2018");
  LogAdd(nullptr, CMPID_CM, LOG_PRINT, ERR_OK, 0, "%s", line);
}

void component_list() {
  struct Group {
    RTS_UI16 mask, value;
  };
  // In order: static system, dynamic system, static non-system, dynamic non-system. A record with
  // none of STATIC or DYNAMIC is not listed, and one with both is listed twice.
  static constexpr Group groups[] = {{0x5, 0x5}, {0x6, 0x6}, {0x5, 0x1}, {0x6, 0x2}};
  for (const Group& g : groups)
    for (CMComponent* c = cm_first(); c; c = cm_next(c))
      if ((c->flags & g.mask) == g.value) cm_log_component_line(c, LOG_INFO);
}

// Posts nothing while the slot holds no event, as before CMInit3 creates the events.
void post_manager_event(int index, RTS_UI16 parameterId, void* record) {
  if (!rts_null_or_invalid(cm.events[index])) EventPost2(cm.events[index], parameterId, 1, record);
}

bool is_final(const CMComponent* c) {
  for (RTS_UI32 id : final_ids)
    if (c->cmpId == id) return true;
  return false;
}

// After each successful unload the walk restarts, because removal changed the list. Records whose
// unload fails, i.e. any not REGISTERED, are stepped over, so the loop ends.
template <typename Pick>
void unload_pass(Pick pick) {
  for (CMComponent* c = cm_first(); c;) {
    if (pick(c) && CMUnloadComponent(c) == ERR_OK) {
      c = cm_first();  // the list changed: start over
      continue;
    }
    c = cm_next(c);
  }
}

// Sync objects are created for all three pools when start-up ends and deleted during CMExit.
void set_pool_sync(bool create) {
  for (RTS_HANDLE pool : {cm.registryPool, cm.classPool, cm.instancePool}) {
    if (create)
      MemPoolCreateSyncObject(pool);
    else
      MemPoolDeleteSyncObject(pool);
  }
}
}  // namespace

// The prefix shows the state, then system and dynamic kind; a dynamic non-system record also gets
// C-Module| or IEC|, and a static non-system record gets no kind. The version is printed one byte
// at a time from the top: 0x01020304 shows as 1.2.3.4.
void cm_log_component_line(const CMComponent* c, RTS_UI32 logClass) {
  char prefix[60] = "";
  if (c->state == CM_STATE_DISABLED) CMUtlSafeStrCat(prefix, sizeof prefix, "[DISABLED] ");
  if (c->state == CM_STATE_UNLOADED) CMUtlSafeStrCat(prefix, sizeof prefix, "[UNLOADED] ");
  bool system = c->flags & CMPFLAG_SYSTEM, dynamic = c->flags & CMPFLAG_DYNAMIC;
  if (system && dynamic) {
    CMUtlSafeStrCat(prefix, sizeof prefix, "System|Dynamic: ");
  } else if (system) {
    CMUtlSafeStrCat(prefix, sizeof prefix, "System: ");
  } else if (dynamic) {
    if (c->flags & CMPFLAG_MODULE) CMUtlSafeStrCat(prefix, sizeof prefix, "C-Module|");
    else if (c->flags & CMPFLAG_IEC) CMUtlSafeStrCat(prefix, sizeof prefix, "IEC|");
    CMUtlSafeStrCat(prefix, sizeof prefix, "Dynamic: ");
  }
  RTS_UI32 v = c->version;
  LogAdd(nullptr, CMPID_CM, logClass, ERR_OK, 10, "%s<cmp>%s</cmp>, <id>0x%08x</id> <ver>%d.%d.%d.%d</ver>", prefix,
         c->pszName, c->cmpId, int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

// Hands the component the manager's callbacks. If the entry fails, the record becomes DISABLED and
// keeps its other fields. On success its id and function pointers are taken from the init
// structure, and its version comes from pfGetVersion, or 0 without one. Its classes are bound and
// it becomes INITIALIZED.
RTS_RESULT cm_call_entry(CMComponent* c) {
  CMInitStruct init{};
  init.pfCMRegisterAPI = &CMRegisterAPI;
  init.pfCMGetAPI = &CMGetAPI;
  init.pfCMCallHook = &CMCallHook;
  init.pfCMRegisterClass = &CMRegisterClass;
  init.pfCMCreateInstance = &CMCreateInstance;
  init.pfCMRegisterAPI2 = &CMRegisterAPI2;
  init.pfCMGetAPI2 = &CMGetAPI2;
  init.pfCMDeleteInstance2 = &CMDeleteInstance2;
  if (c->pfEntry(&init) != ERR_OK) {
    cm_set_state(c, CM_STATE_DISABLED);
    return ERR_FAILED;
  }
  c->cmpId = static_cast<RTS_UI32>(init.CmpId);
  c->pfExportFunctions = init.pfExportFunctions;
  c->pfImportFunctions = init.pfImportFunctions;
  c->pfGetVersion = init.pfGetVersion;
  c->pfCreateInstance = init.pfCreateInstance;
  c->pfDeleteInstance = init.pfDeleteInstance;
  c->pfHookFunction = init.pfHookFunction;
  c->version = c->pfGetVersion ? c->pfGetVersion() : 0;
  cm_bind_classes(c);
  cm_set_state(c, CM_STATE_INITIALIZED);
  return ERR_OK;
}

// Compares the size of each base type with its expected size. RTS_RESULT may also be larger than
// expected; any other mismatch is logged and makes the result 0 instead of 1.
RTS_RESULT CMBasicChecks() {
  struct Row {
    const char* type;
    RTS_SIZE real, expected;
    RTS_UI32 infoId;
  };
  // Pointer-sized types are expected at the native size of this 64-bit build.
  static const Row rows[] = {
      {"RTS_I8", sizeof(RTS_I8), 1, 73},          {"RTS_I16", sizeof(RTS_I16), 2, 54},
      {"RTS_I32", sizeof(RTS_I32), 4, 55},        {"RTS_UI8", sizeof(RTS_UI8), 1, 56},
      {"RTS_UI16", sizeof(RTS_UI16), 2, 57},      {"RTS_UI32", sizeof(RTS_UI32), 4, 58},
      {"RTS_WCHAR", sizeof(RTS_WCHAR), 2, 61},    {"RTS_UINTPTR", sizeof(RTS_UINTPTR), sizeof(void*), 67},
      {"RTS_SIZE", sizeof(RTS_SIZE), sizeof(void*), 68}, {"RTS_RESULT", sizeof(RTS_RESULT), 2, 59},
  };
  bool ok = true;
  for (const Row& r : rows) {
    if (r.real == r.expected || (r.infoId == 59 && r.real > r.expected)) continue;
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, r.infoId, "<cmp>%s</cmp>: sizeof(%s) is <size>%lu</size> instead of %lu byte",
           "CMBasicChecks", r.type, static_cast<unsigned long>(r.real), static_cast<unsigned long>(r.expected));
    ok = false;
  }
  return ok ? 1 : 0;
}

RTS_RESULT CMInit(const char* settingsFile, const StaticComponent* table) { return CMInit2(settingsFile, table, 0); }
RTS_RESULT CMInit2(const char* settingsFile, const StaticComponent* table, RTS_I32 flag) {
  return CMInit3(settingsFile, table, flag ? 1 : 0);
}

// Runs start-up in numbered steps. keep_first makes the result the first failure among steps that
// report one, unless the import step 16 failed, whose result takes precedence.
RTS_RESULT CMInit3(const char* settingsFile, const StaticComponent* table, RTS_UI32 flags) {
  RTS_RESULT kept = ERR_OK;
  // 1. Reset.
  cm.currentHook = 0;
  cm.lastHook = 0;
  cm.exitFlag = 0;
  cm.disablingOperations = 1;
  cm.overloadableFunctions = 1;
  cm.minimalCommCycleInterval = 250;
  cm.deferWord = 0;
  cm.startFailures = 0;
  cm.safeMode = false;
  cm.componentCount = 0;
  cm.classCount = 0;
  for (RTS_HANDLE& e : cm.events) e = RTS_INVALID_HANDLE;
  RTS_RESULT r = ERR_OK;
  // The pools are built in the static arrays above, so no allocator is needed before CmpMemPool
  // has run.
  cm.classPool = MemPoolCreateStatic(sizeof(CMClass), sizeof class_memory, class_memory, &r);
  keep_first(kept, r);
  cm.instancePool = MemPoolCreateStatic(sizeof(CMInstance), sizeof instance_memory, instance_memory, &r);
  keep_first(kept, r);
  cm.registryPool = MemPoolCreateStatic(sizeof(CMComponent), sizeof registry_memory, registry_memory, &r);
  keep_first(kept, r);

  // The system list comes first, so the manager, memory pools, logging, settings and file access
  // have run their entries before any other row.
  register_system_list(table);                                        // 2
  keep_first(kept, entry_pass());                                     // 3
  cm_import_pass(CMPFLAG_IMPORT | CMPFLAG_REREGISTERED);              // 4
  register_rows(                                                      // 5
      table, [](const StaticComponent* row) { return is_system_row(row) || is_mem_gc(row); },
      CMPFLAG_STATIC | CMPFLAG_SYSTEM);
  // This pass and step 7's pass add nothing to the kept result.
  entry_pass();
  cm_import_pass(CMPFLAG_IMPORT | CMPFLAG_REREGISTERED);
  // Runs only after the system rows are in, because the failure is reported through LogAdd.
  // Start-up then stops at once, with components left registered.
  if (CMBasicChecks() != 1) {                                         // 6
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, 2, "RtsBasicChecks failed. Cannot start the runtime system");
    return ERR_FAILED;
  }
  // Every remaining row, flagged STATIC unless the host loader gives a module.
  register_rows(table, [](const StaticComponent*) { return true; }, CMPFLAG_STATIC);  // 7
  entry_pass();
  // CH_INIT goes out before the configuration is open, so its handlers cannot read settings yet.
  keep_first(kept, CMCallHook(CH_INIT, 0, 0, 0));                     // 8
  keep_first(kept, open_settings(settingsFile, flags));               // 9
  keep_first(kept, cms_read_options());                                   // 10
  load_configured_components();                                       // 11
  keep_first(kept, entry_pass());                                     // 12
  cm_import_pass(CMPFLAG_SYSTEM);
  // Sent again with the CMPFLAG_DYNAMIC mask. All components loaded from the configuration in step
  // 11 carry that flag.
  keep_first(kept, CMCallHook2(CMPFLAG_DYNAMIC, CH_INIT, 0, 0));      // 13
  keep_first(kept, CMCallHook(CH_INIT_SETTINGS, 0, 0, 0));
  banner();                                                           // 14
  component_list();                                                   // 15
  RTS_RESULT imports = cm_import_pass(CMPFLAG_IMPORT | CMPFLAG_REREGISTERED);  // 16
  // Safe mode is entered only once: CH_SAFEMODE is sent and start-up continues.
  if (imports != ERR_OK && !cm.safeMode) {
    cm.safeMode = true;
    CMCallHook(CH_SAFEMODE, 0, 0, 0);
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, imports, 69, "Resolving components failed. Switch to safe mode!");
  }
  // Baseline for the interval test in CMCallExtraCommCycleHook.
  cm.lastCycleMs = SysTimeGetMs();                                    // 17
  // Handlers get the address of deferWord. Any nonzero value left there keeps CMInitEnd from
  // running in step 19.
  keep_first(kept, CMCallHook(CH_INIT2, reinterpret_cast<RTS_UINTPTR>(&cm.deferWord), 0, 0));
  for (int i = 0; i < 8; ++i) {                                       // 18
    // Eight events with ids 0x10001 to 0x10008. CMExit posts to slots 0 to 4 and 6.
    cm.events[i] = EventCreate(0x10001u + RTS_UI32(i), CMPID_CM, &r);
    keep_first(kept, r);
  }
  // Bit 1 of flags also leaves CMInitEnd to the caller.
  if (cm.deferWord == 0 && !(flags & 2)) keep_first(kept, CMInitEnd());  // 19
  return imports != ERR_OK ? imports : kept;
}

RTS_RESULT CMInitEnd() {
  // Guards against a second run.
  if (cm.lastHook > CH_INIT2) return ERR_DUPLICATE;
  set_pool_sync(true);
  RTS_RESULT kept = ERR_OK;
  for (RTS_UI32 hook : init_end_hooks)
    keep_first(kept, CMCallHook(hook, 0, 0, 0));
  // Only INITIALIZED records become RUNNING, so a DISABLED component stays DISABLED.
  for (CMComponent* c = cm_first(); c; c = cm_next(c))
    if (c->state == CM_STATE_INITIALIZED) cm_set_state(c, CM_STATE_RUNNING);
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 34, "%s ready", product);
  return kept;
}

// Returns at once when the registry pool is invalid, which step 9 ensures for any repeated call.
RTS_RESULT CMExit() {
  if (rts_invalid(cm.registryPool)) return ERR_OK;
  cm.exitFlag = 1;                                                    // 1
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 35, "%s shutdown...", product);
  RTS_UI32 word = 0;
  post_manager_event(0, 1, &word);
  post_manager_event(1, 1, &word);                                    // 2
  struct {
    RTS_UI32 final, busy;
  } busy{0, 0};                                                       // 3
  RTS_UI32 start = SysTimeGetMs();
  // Slot 6 carries {final, busy}. A handler that sets busy gets a communication cycle every 10 ms
  // for up to 32000 ms. After that, final = 1 is posted once.
  post_manager_event(6, 3, &busy);
  while (busy.busy && SysTimeGetMs() - start < 32000) {
    CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
    SysTimeSleep(10);
    busy.busy = 0;
    post_manager_event(6, 3, &busy);
  }
  busy = {1, 0};
  post_manager_event(6, 3, &busy);
  start = SysTimeGetMs();                                             // 4
  while (CMCallHook(CH_EXIT_COMM, 0, 0, 0) == ERR_PENDING && SysTimeGetMs() - start < 10000) SysTimeSleep(1);
  post_manager_event(2, 1, &word);                                    // 5
  CMCallHook(CH_EXIT_TASKS, 0, 0, 0);
  CMCallHook(CH_EXIT_IO, 0, 0, 0);
  post_manager_event(3, 1, &word);
  CMCallHook(CH_EXIT3, 0, 0, 0);
  post_manager_event(4, 1, &word);
  CMCallHook(CH_EXIT2, 0, 0, 0);
  set_pool_sync(false);
  EventDeleteRow(cm.events, 8);                                       // 6
  CMCallHook(CH_EXIT, 0, 0, 0);
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 36, "%s shutdown done", product);
  CMCallHook(CH_PRE_EXIT, 0, 0, 0);
  CMCallHook(CH_EXIT_SYSTEM, 0, 0, 0);
  // Every component in DISABLED..RUNNING is set back to REGISTERED, because CMUnloadComponent
  // accepts no other state.
  for (CMComponent* c = cm_first(); c; c = cm_next(c))                // 7
    if (c->state >= CM_STATE_DISABLED && c->state <= CM_STATE_RUNNING) cm_set_state(c, CM_STATE_REGISTERED);
  // Unload order: dynamic non-system, then static non-system, then system components not in
  // final_ids. Pools are cleaned after that, CH_EXIT_FINISHED is sent, and then everything left is
  // unloaded.
  unload_pass([](CMComponent* c) { return (c->flags & CMPFLAG_DYNAMIC) && !(c->flags & CMPFLAG_SYSTEM); });  // 8
  unload_pass([](CMComponent* c) { return (c->flags & CMPFLAG_STATIC) && !(c->flags & CMPFLAG_SYSTEM); });
  unload_pass([](CMComponent* c) { return (c->flags & CMPFLAG_SYSTEM) && !is_final(c); });
  for (RTS_HANDLE pool : {cm.registryPool, cm.classPool, cm.instancePool}) MemPoolCleanup(pool, "CM", 1);
  CMCallHook(CH_EXIT_FINISHED, 0, 0, 0);
  unload_pass([](CMComponent*) { return true; });
  // With invalid pools, a second CMExit returns at once and CMLoadComponent3 refuses.
  cm.registryPool = cm.classPool = cm.instancePool = RTS_INVALID_HANDLE;  // 9
  cm.componentCount = 0;
  return ERR_OK;
}

RTS_RESULT CMSetExit() {
  cm.exitFlag = 1;
  return ERR_OK;
}
RTS_I32 CMGetExit() { return cm.exitFlag; }

// 2 is CMPFLAG_DYNAMIC, which CMLoadComponent3 also adds on its own.
RTS_HANDLE CMLoadComponent(const char* name, RTS_RESULT* result) { return CMLoadComponent3(name, nullptr, 2, result); }
RTS_HANDLE CMLoadComponent2(const char* name, RTS_UI16 flags, RTS_RESULT* result) {
  return CMLoadComponent3(name, nullptr, flags, result);
}

// A name already registered returns its existing handle with ERR_OK, in whatever state it is.
// Otherwise the module is loaded, its entry and then its export and import functions run on a
// local record, and CH_LOADED_LATE is sent. Only after that is the record added; it stays
// REGISTERED until CMInitComponent.
RTS_HANDLE CMLoadComponent3(const char* name, const char* path, RTS_UI16 flags, RTS_RESULT* result) {
  if (name == nullptr || rts_invalid(cm.registryPool)) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  if (CMComponent* c = registered(name)) {
    rts_set_result(result, ERR_OK);
    return c;
  }
  RTS_HANDLE module;
  PF_COMPONENT_ENTRY entry;
  RTS_RESULT r = ERR_OK;
  if (!cms_load(name, path, &module, &entry, &r)) {
    rts_set_result(result, r != ERR_OK ? r : ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  CMComponent record{};
  record.pszName = name;
  record.hModule = module;
  record.pfEntry = entry;
  record.state = CM_STATE_REGISTERED;
  record.flags = static_cast<RTS_UI16>(flags | CMPFLAG_DYNAMIC);
  // A failing entry releases the loaded module before returning.
  if (cm_call_entry(&record) != ERR_OK) {
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, 16, "Init function failed of <cmp>%s</cmp>", name);
    if (cm.unload && !rts_invalid(module)) cm.unload(name, module);
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  record.state = CM_STATE_REGISTERED;  // initialised by CMInitComponent
  RTS_UI32 v = record.version;
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 15, "%s<cmp>%s</cmp> init, <id>0x%08x</id> <version>%d.%d.%d.%d</version>",
         (record.flags & CMPFLAG_DYNAMIC) ? "Dynamic: " : "", name, record.cmpId, int(v >> 24), int((v >> 16) & 0xFF),
         int((v >> 8) & 0xFF), int(v & 0xFF));
  // Exports run before imports, so a failure on either side ends the load. The stored result is
  // ERR_OK while the handle is invalid.
  if ((record.pfExportFunctions && record.pfExportFunctions() != ERR_OK) ||
      (record.pfImportFunctions && record.pfImportFunctions() != ERR_OK)) {
    cm_unbind_classes(&record);  // bound to this temporary record by the entry pass
    if (cm.unload && !rts_invalid(module)) cm.unload(name, module);
    rts_set_result(result, ERR_OK);
    return RTS_INVALID_HANDLE;
  }
  // Sent before the record enters the registry, with the component name as first parameter.
  CMCallHook(CH_LOADED_LATE, reinterpret_cast<RTS_UINTPTR>(name), 0, 0);
  RTS_HANDLE h = CMAddComponent(&record, &r);
  if (rts_invalid(h)) {
    cm_unbind_classes(&record);
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  // The classes are bound to the registry's record h, since the local record goes out of scope on
  // return.
  cm_bind_classes(static_cast<CMComponent*>(h));
  cm_log_component_line(static_cast<CMComponent*>(h), LOG_DEBUG);
  rts_set_result(result, ERR_OK);
  return h;
}

// Sends CH_INIT2, with a local defer word whose value is not read, and then the start-up hooks to
// this component's hook function only. Afterwards CH_INIT_DONE_LATE is broadcast with its name.
// The component ends RUNNING even when a hook failed; the first failure is returned.
RTS_RESULT CMInitComponent(RTS_HANDLE h) {
  CMComponent* c = cm_registered(h);
  if (c == nullptr) return ERR_PARAMETER;
  if (c->state != CM_STATE_REGISTERED) return ERR_FAILED;
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 49, "Call <cmp>%s</cmp> init hooks", c->pszName);
  cm_bind_classes(c);
  RTS_RESULT kept = ERR_OK;
  RTS_UI32 defer = 0;
  if (c->pfHookFunction) {
    keep_first(kept, c->pfHookFunction(CH_INIT2, reinterpret_cast<RTS_UINTPTR>(&defer), 0));
    for (RTS_UI32 hook : init_end_hooks)
      keep_first(kept, c->pfHookFunction(hook, 0, 0));
  }
  cm_set_state(c, CM_STATE_INITIALIZED);
  CMCallHook(CH_INIT_DONE_LATE, reinterpret_cast<RTS_UINTPTR>(c->pszName), 0, 0);
  cm_set_state(c, CM_STATE_RUNNING);
  return kept;
}

// Accepts DISABLED through RUNNING. CH_EXIT_LATE is broadcast first. The record goes back to
// REGISTERED before its own exit hooks run, so CMUnloadComponent accepts it afterwards.
RTS_RESULT CMExitComponent(RTS_HANDLE h) {
  CMComponent* c = cm_registered(h);
  if (c == nullptr) return ERR_PARAMETER;
  if (c->state < CM_STATE_DISABLED || c->state > CM_STATE_RUNNING) return ERR_FAILED;
  LogAdd(nullptr, CMPID_CM, LOG_INFO, ERR_OK, 50, "Call <cmp>%s</cmp> exit hooks", c->pszName);
  CMCallHook(CH_EXIT_LATE, reinterpret_cast<RTS_UINTPTR>(c->pszName), 0, 0);
  cm_set_state(c, CM_STATE_REGISTERED);
  RTS_RESULT kept = ERR_OK;
  if (c->pfHookFunction)
    for (RTS_UI32 hook : exit_component_hooks)
      keep_first(kept, c->pfHookFunction(hook, 0, 0));
  return kept;
}

// Broadcasts CH_EXIT_LATE with the name. The module is released only for a DYNAMIC record with a
// valid handle and a host unloader, and the handle is then cleared so it is not released twice.
RTS_RESULT CMUnloadComponent(RTS_HANDLE h) {
  CMComponent* c = cm_registered(h);
  if (c == nullptr) return ERR_PARAMETER;
  if (c->state != CM_STATE_REGISTERED) return ERR_FAILED;
  CMCallHook(CH_EXIT_LATE, reinterpret_cast<RTS_UINTPTR>(c->pszName), 0, 0);
  if ((c->flags & CMPFLAG_DYNAMIC) && cm.unload && !rts_invalid(c->hModule)) {
    cm.unload(c->pszName, c->hModule);
    c->hModule = RTS_INVALID_HANDLE;
  }
  cm_set_state(c, CM_STATE_UNLOADED);
  // Listed when unloaded while the runtime cycles. Hook 24 above leaves the current hook as it
  // was, but is itself the last hook sent, so the current hook is what tells.
  if (cm.currentHook == CH_COMM_CYCLE) cm_log_component_line(c, LOG_DEBUG);
  return CMRemoveComponent(c);
}

// Runs only inside a communication-cycle hook. The atomic exchange lets one extra cycle run at a
// time and makes others fail. Example: lastCycleMs 1000, interval 250, now 1200 gives 200 < 250,
// so ERR_OK is returned with no hook. Unsigned subtraction keeps the test right across a wrap of
// the millisecond counter.
RTS_RESULT CMCallExtraCommCycleHook(RTS_UINTPTR p1, RTS_UINTPTR p2) {
  if (cm.currentHook != CH_COMM_CYCLE || cm.extraCycleRunning.exchange(true)) return ERR_FAILED;
  RTS_RESULT r = ERR_OK;
  if (SysTimeGetMs() - cm.lastCycleMs >= RTS_UI32(cm.minimalCommCycleInterval)) r = CMCallHook(CH_COMM_CYCLE, p1, p2, 0);
  cm.extraCycleRunning = false;
  return r;
}

// Both forms print through SysOutVPrintf and return its result.
RTS_RESULT CMDebugOutArg(const char* format, va_list args) { return SysOutVPrintf(format, args); }
RTS_RESULT CMDebugOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RTS_RESULT r = SysOutVPrintf(format, args);
  va_end(args);
  return r;
}
// Does nothing and reports ERR_OK.
RTS_RESULT CMProfiling() { return ERR_OK; }
