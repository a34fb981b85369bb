/*
 * Hosts the embedded runtime and is also its component CmpZEVIzuduzu. InitComponents takes a bit
 * lock and keeps a reference count. It registers LoadComponentModule and UnloadComponentModule as
 * the manager's loaders, starts the manager with the ordered start list and launches the idle
 * task. The idle task's CH_COMM_CYCLE calls reach zev_hook, which moves startup_state from 3 to 0,
 * and InitComponents waits for that change. ExitComponents undoes the start on the last matching
 * call. Each ZEVIzuduzuAddComponents call empties the cached start list, so extensions only take
 * effect if added before the list is next requested.
 */
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr RTS_UI32 zev_cmp_id = CMPID_CmpZEVIzuduzu;
// 3 means waiting for the first communication cycle, 0 means started, and any other value is the
// error of a failed start. The idle task's hook writes it while the starting caller polls it,
// hence atomic.
std::atomic<RTS_I32> startup_state{3};
// Counts successful starts not yet stopped; changed only while start_lock is held.
RTS_I32 reference_count = 0;
// Emptied after every stop or failed start, so a name set by SetComponentsSettingsFile lasts for
// one start and the default applies after it.
char settings_file[256] = "";
RTS_UI32 start_lock = 0;
PF_ZEVIZUDUZU_HOOK start_hooks[2] = {nullptr, nullptr};
RTS_I32 start_hook_count = 0;
// Lets only the first CH_COMM_CYCLE after CH_INIT2 or CH_EXIT_COMM set startup_state to 0, so
// later cycles do not overwrite a state set through ZEVIzuduzuSetStartupState.
RTS_I32 cycle_counter = 0;

// The idle task "ZEVIzuduzuIdle": a task of the task component that sends hook 20 every 10 ms.
RTS_HANDLE idle = RTS_INVALID_HANDLE;

// Either table pointer may be null; every scan skips a null table.
struct Extension {
  const StaticComponent* staticRows;
  const BuiltInComponent* builtInRows;
};
std::mutex extension_mutex;
Extension extensions[8] = {};
int extension_count = 0;
std::vector<StaticComponent> start_list;

void sleep_real(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// SysCpuTestAndSetBit returns ERR_FAILED while bit 0 is already set, so this retries every 100 ms
// until the holder clears it.
void lock() {
  while (SysCpuTestAndSetBit(&start_lock, 4, 0, 1) != ERR_OK) sleep_real(100);
}
void unlock() { SysCpuTestAndSetBit(&start_lock, 4, 0, 0); }

// Runs on the idle task: it calls the components' CH_COMM_CYCLE hook about every 10 ms until exit
// is requested, then ends its own task.
void idle_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  auto id = static_cast<RTS_UI32>(SysTaskGetOSHandle(p->hTask));
  LogAdd(nullptr, zev_cmp_id, LOG_DEBUG, ERR_OK, 0, "ZEVIzuduzu: IdleTask (Id = 0x%X) started", id);
  while (!SysTaskExitRequested(p)) {
    CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
    SysTaskWaitSleep(p->hTask, 10);
  }
  LogAdd(nullptr, zev_cmp_id, LOG_DEBUG, ERR_OK, 0, "ZEVIzuduzu: IdleTask (Id = 0x%X) terminates", id);
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

// Requests the idle task's exit and waits up to 2000 ms for it.
void stop_idle(const char* caller) {
  if (rts_invalid(idle)) return;
  auto id = static_cast<RTS_UI32>(SysTaskGetOSHandle(idle));
  SysTaskSetExit(idle);
  // If the task has not ended within the time, both lines are logged and the handle is dropped
  // anyway.
  if (SysTaskExit(idle, 2000) != ERR_OK) {
    LogAdd(nullptr, zev_cmp_id, LOG_ERROR, ERR_OK, 0,
           "ZEVIzuduzu: %s(): Exit IdleTask failed, please check the timeout settings", caller);
    LogAdd(nullptr, zev_cmp_id, LOG_DEBUG, ERR_OK, 0, "ZEVIzuduzu: %s(): IdleTask (Id = 0x%X) killed", caller, id);
  }
  idle = RTS_INVALID_HANDLE;
}

// CH_INIT2 and CH_EXIT_COMM re-arm start detection. CH_INIT3 and CH_EXIT2 go to the registered
// hooks in registration order, and their results are ignored. Every hook call gets ERR_OK back.
RTS_RESULT zev_hook(RTS_UI32 h, RTS_UINTPTR p1, RTS_UINTPTR p2) {
  switch (h) {
    case CH_INIT2:
    case CH_EXIT_COMM:
      cycle_counter = 0;
      startup_state = 3;
      break;
    case CH_INIT3:
    case CH_EXIT2:
      for (RTS_I32 i = 0; i < start_hook_count; ++i) start_hooks[i](h, p1, p2);
      break;
    case CH_COMM_CYCLE:
      if (cycle_counter <= 0) {
        ++cycle_counter;
        startup_state = 0;
      }
      break;
    default: break;
  }
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF no_exports[] = {RTS_END_EXPORTS};
const RTS_UI32 zev_classes[] = {0x4B, 0};
ComponentDescription zev_description{"CmpZEVIzuduzu", zev_cmp_id, RTS_VERSION_CM, no_exports, no_exports, &zev_hook,
                                 nullptr, nullptr, nullptr, zev_classes};
}  // namespace

RTS_RESULT CmpZEVIzuduzu__Entry(CMInitStruct* init) { return RtsComponent<zev_description>::Entry(init); }

RTS_RESULT ZEVIzuduzuRegisterHook(PF_ZEVIZUDUZU_HOOK h) {
  // A third hook or a null hook is refused with ERR_FAILED.
  if (start_hook_count >= 2 || h == nullptr) return ERR_FAILED;
  start_hooks[start_hook_count++] = h;
  return ERR_OK;
}
RTS_I32 ZEVIzuduzuGetStartupState() { return startup_state; }
void ZEVIzuduzuSetStartupState(RTS_I32 state) { startup_state = state; }

RTS_RESULT SetComponentsSettingsFile(const char* name) {
  // The name and its terminator must fit the 256-byte buffer: a 255-character name passes, a
  // 256-character one returns ERR_PARAMETER.
  if (name == nullptr || name[0] == 0 || std::strlen(name) >= sizeof settings_file) return ERR_PARAMETER;
  CMUtlSafeStrCpy(settings_file, sizeof settings_file, name);
  return ERR_OK;
}

// The same pair given again returns ERR_OK without change, and a ninth distinct pair returns
// ERR_FAILED.
RTS_RESULT ZEVIzuduzuAddComponents(const StaticComponent* staticRows, const BuiltInComponent* builtInRows) {
  std::lock_guard guard(extension_mutex);
  for (int i = 0; i < extension_count; ++i)
    if (extensions[i].staticRows == staticRows && extensions[i].builtInRows == builtInRows) return ERR_OK;
  if (extension_count >= 8) return ERR_FAILED;
  extensions[extension_count++] = {staticRows, builtInRows};
  start_list.clear();
  return ERR_OK;
}

const StaticComponent* ZEVIzuduzuStaticComponents() {
  std::lock_guard guard(extension_mutex);
  if (start_list.empty()) {
    std::vector<StaticComponent> given;
    for (const StaticComponent* row = static_components; row->pszName; ++row) given.push_back(*row);
    for (int i = 0; i < extension_count; ++i)
      for (const StaticComponent* row = extensions[i].staticRows; row && row->pszName; ++row) given.push_back(*row);
    // The hooks run in list order, so the list follows the start order whichever layer gave a
    // row; rows it does not name keep their place behind.
    auto named = [](const StaticComponent& row) {
      for (const char* const* n = component_start_order; *n; ++n)
        if (std::strcmp(*n, row.pszName) == 0) return true;
      return false;
    };
    // Example: given SysMem, CmpX, SysFile, with CmpX not named in the order, the list becomes
    // SysFile, SysMem, CmpX. A name takes only its first row in given, and names with no row are
    // skipped.
    for (const char* const* n = component_start_order; *n; ++n)
      for (const StaticComponent& row : given)
        if (std::strcmp(*n, row.pszName) == 0) {
          start_list.push_back(row);
          break;
        }
    for (const StaticComponent& row : given)
      if (!named(row)) start_list.push_back(row);
    start_list.push_back({nullptr, nullptr, 0});
  }
  return start_list.data();
}

namespace {
// The runtime's own table is searched first, so its entry wins over an extension row of the same
// name. Returns null when no table names the component.
PF_COMPONENT_ENTRY built_in_entry(const char* name) {
  for (const BuiltInComponent* b = built_in_components; b->name; ++b)
    if (std::strcmp(b->name, name) == 0) return b->entry;
  std::lock_guard guard(extension_mutex);
  for (int i = 0; i < extension_count; ++i)
    for (const BuiltInComponent* b = extensions[i].builtInRows; b && b->name; ++b)
      if (std::strcmp(b->name, name) == 0) return b->entry;
  return nullptr;
}
}  // namespace

RTS_RESULT LoadComponentModule(const char* name, const char* path, RTS_HANDLE* module, PF_COMPONENT_ENTRY* entry) {
  if (name == nullptr || module == nullptr || entry == nullptr) return ERR_PARAMETER;
  // A built-in entry is returned without loading a module, and *module is left untouched.
  if (PF_COMPONENT_ENTRY e = built_in_entry(name)) {
    *entry = e;
    return ERR_OK;
  }
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE m = RTS_INVALID_HANDLE;
  if (path) m = SysModuleLoad2(name, path, &r);
  // Falls back to loading by name alone when no path is given or the path-based loader reports
  // ERR_NOTIMPLEMENTED.
  if (path == nullptr || r == ERR_NOTIMPLEMENTED) m = SysModuleLoad(name, &r);
  if (rts_invalid(m)) return ERR_FAILED;
  RTS_VOID_FCTPTR fn = nullptr;
  // A module without a ComponentEntry function is unloaded again before the call fails.
  if (SysModuleGetFunctionPointer(m, "ComponentEntry", &fn) != ERR_OK || fn == nullptr) {
    SysModuleUnload(m);
    return ERR_FAILED;
  }
  *module = m;
  *entry = reinterpret_cast<PF_COMPONENT_ENTRY>(fn);
  return ERR_OK;
}

RTS_RESULT UnloadComponentModule(const char*, RTS_HANDLE module) { return SysModuleUnload(module); }

RTS_RESULT InitComponents() {
  lock();
  // A nested start only counts and returns the current startup_state, which is 0 after a
  // successful first start.
  if (reference_count != 0) {
    ++reference_count;
    unlock();
    return startup_state;
  }
  if (settings_file[0] == 0) CMUtlSafeStrCpy(settings_file, sizeof settings_file, "ZEVIzuduzu.ini");
  // Set before CMInit2, so components loaded during the start go through LoadComponentModule.
  CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule);
  RTS_RESULT error = CMInit2(settings_file, ZEVIzuduzuStaticComponents(), 1);
  if (error == ERR_OK) idle = SysTaskCreate("ZEVIzuduzuIdle", &idle_body, nullptr, 128, 0, 0, nullptr, &error);
  if (error == ERR_OK) {
    SysTaskResume(idle);
    // The first communication cycle ends the start; polled every 4 ms for at most 20000 ms of
    // the runtime's clock.
    SysTimeTimedWait(20000, [](RTS_UI32 slice) {
      // Returning true ends the wait early; each slice sleeps at most 4 ms before checking again.
      if (startup_state != 3) return true;
      sleep_real(int(std::min<RTS_UI32>(slice, 4)));
      return startup_state != 3;
    });
    // Any state other than 0 fails the start: still 3 after the 20000 ms, or a value set elsewhere
    // in the meantime.
    if (startup_state == 0) {
      reference_count = 1;
      unlock();
      return ERR_OK;
    }
    stop_idle("InitComponents");
    error = ERR_FAILED;
  }
  // On failure the error is both stored and returned, the manager is shut down, and the count
  // stays 0, so the next call tries a full start again.
  startup_state = error;
  CMExit();
  std::memset(settings_file, 0, sizeof settings_file);
  LogAdd(nullptr, zev_cmp_id, LOG_ERROR, error, 0, "ERROR ZEVIzuduzu: CMInit or SysTaskCreate failed!");
  unlock();
  return startup_state;
}

RTS_RESULT ExitComponents() {
  lock();
  // A count of 0 or 1 makes this the last stop. Teardown happens only if the start succeeded;
  // after a failed start this just releases the lock. Example: after two starts, the first stop
  // takes the count from 2 to 1 and returns ERR_OK, and the second tears down.
  bool last = reference_count <= 1;
  if (reference_count > 0) --reference_count;
  RTS_RESULT result = ERR_OK;
  if (last && startup_state == 0) {
    stop_idle("ExitComponents");
    result = CMExit();
    std::memset(settings_file, 0, sizeof settings_file);
  }
  unlock();
  return result;
}
