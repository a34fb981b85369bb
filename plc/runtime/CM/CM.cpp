/*
 * Runs the component manager. Component records live as blocks of a registry pool, guarded by that
 * pool's own lock, and appending makes registration order the order of iteration and hooks. A
 * function import is resolved by publishing the request in one shared `resolution` record and
 * calling each component's export function, which feeds its rows back through CMRegisterAPI2;
 * CMGetAPI3 then checks each exporter's signature and version. Classes are tied to components by
 * cmpId and instances to classes, and removing a component unbinds its classes. Hooks go out over
 * a snapshot of the registry, with each record read again under the lock just before its call.
 */
#include "plc/runtime/CM/CM.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "plc/runtime/CM/CMState.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

// The manager's state (pools, counters, hook bookkeeping and switches), read and written by every
// function below.
CMManager cm;

namespace {
constexpr const char* cm_tag = "CM";

// The pool lock is taken nested on one thread: the import pass holds it while importers call
// CMGetAPI3, and cm_set_state takes it again. The code therefore relies on it being re-entrant.
struct RegistryLock {
  RegistryLock() { MemPoolLock(cm.registryPool); }
  ~RegistryLock() { MemPoolUnlock(cm.registryPool); }
};

// Every registry function checks this first: without the registry pool, lookups find nothing and
// changes fail.
bool registry_exists() { return !rts_invalid(cm.registryPool); }
// Null and invalid handles both become nullptr; any other handle is taken as a record pointer
// without further checks.
CMComponent* component(RTS_HANDLE h) { return rts_null_or_invalid(h) ? nullptr : static_cast<CMComponent*>(h); }

// One resolution at a time: the request and the first matching row of the current exporter.
struct Resolution {
  // Serialises whole resolutions; it is recursive, so a thread that already holds it can enter
  // again.
  std::recursive_mutex mutex;
  // Read without the mutex by CMRegisterAPI2 and CMGetAPIToResolve, which are called from export
  // functions during a resolution.
  std::atomic<bool> running{false};
  std::thread::id resolver;  // exports registered on other threads meanwhile do not count
  // CMGetAPI3 refuses names of 64 characters or more, so the copy always fits with its terminator.
  char name[64] = {};
  CMApiRequest request{};
  // Reset for each exporter; once set, later rows of the same exporter are ignored, so the first
  // matching row wins.
  bool matched = false;
  RTS_VOID_FCTPTR function = nullptr;
  RTS_UI32 signature = 0;
  RTS_UI32 version = 0;
} resolution;

// Results of these hooks count as start results: a failure is logged and counted toward safe mode.
bool is_start_hook(RTS_UI32 hook) { return (hook >= 1 && hook <= 8) || hook == CH_INIT_IO; }
}  // namespace

// cm_next assumes the pool exists; only cm_first checks it, and it starts every walk.
CMComponent* cm_first() { return registry_exists() ? static_cast<CMComponent*>(MemPoolGetFirstBlock(cm.registryPool, nullptr)) : nullptr; }
CMComponent* cm_next(CMComponent* c) { return static_cast<CMComponent*>(MemPoolGetNextBlock(cm.registryPool, c, nullptr)); }

// The pair IMPORT|REREGISTERED selects records with either flag. Any other mask needs all its
// bits: with mask IMPORT, a record that has only REREGISTERED is skipped.
bool cm_selected(const CMComponent* c, RTS_UI32 mask) {
  if (mask == (CMPFLAG_IMPORT | CMPFLAG_REREGISTERED)) return (c->flags & mask) != 0;
  return (c->flags & mask) == mask;
}

void cm_set_state(CMComponent* c, RTS_UI32 state) {
  RegistryLock lock;  // the hook dispatch of another thread reads it
  c->state = state;
}

// Accepts a handle only while it is a live block of the registry pool, which guards against
// records already removed.
CMComponent* cm_registered(RTS_HANDLE h) {
  CMComponent* c = component(h);
  if (c == nullptr || !registry_exists() || MemPoolIsValidBlock(cm.registryPool, c) != ERR_OK) return nullptr;
  return c;
}

void CMSetComponentHost(PF_LOAD_COMPONENT_MODULE load, PF_UNLOAD_COMPONENT_MODULE unload) {
  cm.load = load;
  cm.unload = unload;
}

// --- registry ----------------------------------------------------------------------------

RTS_HANDLE CMAddComponent(const CMComponent* record, RTS_RESULT* result) {
  if (record == nullptr || record->pszName == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  if (!registry_exists()) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  {
    // Only a record still in CM_STATE_REGISTERED blocks the name; a record with the same name in
    // another state does not count as a duplicate.
    RegistryLock lock;
    for (CMComponent* c = cm_first(); c; c = cm_next(c)) {
      if (c->state == CM_STATE_REGISTERED && std::strcmp(c->pszName, record->pszName) == 0) {
        rts_set_result(result, ERR_DUPLICATE);
        return RTS_INVALID_HANDLE;
      }
    }
  }
  auto* c = static_cast<CMComponent*>(MemPoolGetBlock2(cm.registryPool, 1, cm_tag, nullptr));
  if (c == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  *c = *record;
  // Records not marked as reregistered get IMPORT, so the next CMImportFunctions pass resolves
  // their imports.
  if (!(c->flags & CMPFLAG_REREGISTERED)) c->flags |= CMPFLAG_IMPORT;
  // The name is copied unless the record says the caller keeps it alive. If the copy fails, the
  // block goes back to the pool and nothing is registered.
  if (!c->nameNotOwned) {
    RTS_SIZE len = std::strlen(record->pszName) + 1;
    auto* copy = static_cast<char*>(SysMemAllocData(cm_tag, len, nullptr));
    if (copy == nullptr) {
      MemPoolPutBlock(c);
      rts_set_result(result, ERR_NOMEMORY);
      return RTS_INVALID_HANDLE;
    }
    std::memcpy(copy, record->pszName, len);
    c->pszName = copy;
  }
  // Appending puts the new record last, so hook order and CMGetComponentByIndex follow
  // registration order.
  MemPoolAppendUsedBlock(c);
  ++cm.componentCount;
  rts_set_result(result, ERR_OK);
  return c;
}

RTS_RESULT CMRemoveComponent(RTS_HANDLE h) {
  CMComponent* c = component(h);
  if (c == nullptr) return ERR_PARAMETER;
  if (!registry_exists()) return ERR_FAILED;
  // Only live registry blocks are removed; any other pointer gives ERR_PARAMETER without touching
  // the pool.
  if (MemPoolIsValidBlock(cm.registryPool, c) != ERR_OK) return ERR_PARAMETER;
  // The record is unlinked first, then its classes are unbound, and only then are its name and
  // block freed.
  MemPoolRemoveUsedBlock(c);
  cm_unbind_classes(c);  // its classes must not lead into a returned block
  if (!c->nameNotOwned) SysMemFreeData(cm_tag, const_cast<char*>(c->pszName));
  MemPoolPutBlock(c);
  --cm.componentCount;
  return ERR_OK;
}

RTS_HANDLE CMGetComponentByName(const char* name, RTS_RESULT* result) {
  if (name == nullptr || !registry_exists()) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  RegistryLock lock;
  // The first record whose name matches exactly, in any state.
  for (CMComponent* c = cm_first(); c; c = cm_next(c)) {
    if (std::strcmp(c->pszName, name) == 0) {
      rts_set_result(result, ERR_OK);
      return c;
    }
  }
  rts_set_result(result, ERR_FAILED);
  return RTS_INVALID_HANDLE;
}

RTS_RESULT CMGetCmpId(const char* name, RTS_UI32* cmpId) {
  if (cmpId == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = ERR_OK;
  // The lookup's own result is not passed on; any miss becomes ERR_FAILED.
  CMComponent* c = component(CMGetComponentByName(name, &r));
  if (c == nullptr) return ERR_FAILED;
  *cmpId = c->cmpId;
  return ERR_OK;
}

RTS_HANDLE CMGetComponent(RTS_UI32 cmpId) {
  if (!registry_exists()) return nullptr;
  RegistryLock lock;
  for (CMComponent* c = cm_first(); c; c = cm_next(c))
    if (c->cmpId == cmpId) return c;
  return nullptr;
}

// Id 0 gives "CM", and a registered id gives its name with ERR_OK. Otherwise 0x1000 writes "IEC"
// and other ids with bit 0x1000 set write text such as "IEC=0x00001005". Both answer ERR_FAILED,
// and ids without that bit leave the buffer untouched.
RTS_RESULT CMGetCmpName(RTS_UI32 cmpId, char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  if (cmpId == 0) return CMUtlSafeStrCpy(buffer, size, "CM");
  if (CMComponent* c = component(CMGetComponent(cmpId))) return CMUtlSafeStrCpy(buffer, size, c->pszName);
  if (cmpId == 0x1000) {
    CMUtlSafeStrCpy(buffer, size, "IEC");
  } else if (cmpId & 0x1000) {
    char text[20];
    CMUtlsnprintf(text, sizeof text, "IEC=0x%08lx", static_cast<unsigned long>(cmpId));
    CMUtlSafeStrCpy(buffer, size, text);
  }
  return ERR_FAILED;
}

RTS_I32 CMGetNumOfComponents() { return cm.componentCount; }

RTS_HANDLE CMGetComponentByIndex(RTS_I32 index) {
  // Walks the list from the start; an index at or past the count gives nullptr without taking the
  // lock.
  if (index < 0 || index >= cm.componentCount) return nullptr;
  RegistryLock lock;
  CMComponent* c = cm_first();
  for (RTS_I32 i = 0; c && i < index; ++i) c = cm_next(c);
  return c;
}

RTS_HANDLE CMGetFirstComponent(RTS_RESULT* result) {
  CMComponent* c = cm_first();
  rts_set_result(result, c ? ERR_OK : ERR_NO_OBJECT);
  return c;
}

RTS_HANDLE CMGetNextComponent(RTS_HANDLE h, RTS_RESULT* result) {
  // The handle must still be a live record, so a removed one ends the walk with ERR_PARAMETER.
  CMComponent* c = cm_registered(h);
  if (c == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  CMComponent* n = cm_next(c);
  rts_set_result(result, n ? ERR_OK : ERR_NO_OBJECT);
  return n;
}

// --- exports and resolution --------------------------------------------------------------

RTS_RESULT CMRegisterAPI(const CMP_EXT_FUNCTION_REF* table, RTS_UINTPTR function, int iec, RTS_UI32 cmpId) {
  if (function != 0) {
    // With a function the first argument is a single name and the fourth the signature.
    const char* name = reinterpret_cast<const char*>(table);
    // CMRegisterAPI2 answers ERR_OK on every path, so this form does too.
    return CMRegisterAPI2(name, reinterpret_cast<RTS_VOID_FCTPTR>(function), iec, cmpId, 0) ? ERR_FAILED : ERR_OK;
  }
  if (table == nullptr) return ERR_NOTINITIALIZED;
  // The table ends at the first row without a function.
  for (const CMP_EXT_FUNCTION_REF* row = table; row->pfExtCall != nullptr; ++row) {
    if (CMRegisterAPI2(row->pszExtCallName, row->pfExtCall, iec, row->signature, row->version) != ERR_OK) {
      LogAdd(nullptr, cmpId, LOG_ERROR, ERR_FAILED, 0, "Export of [%s] failed\n", row->pszExtCallName);
      return ERR_FAILED;
    }
  }
  return ERR_OK;
}

// Does nothing unless a resolution runs on this same thread and the current exporter has no match
// yet. A name matches exactly, or ignoring case when the exporter marks it IEC and the request has
// CM_IMPORT_IEC.
RTS_RESULT CMRegisterAPI2(const char* name, RTS_VOID_FCTPTR function, int iec, RTS_UI32 signature, RTS_UI32 version) {
  if (!resolution.running || resolution.matched || name == nullptr ||
      resolution.resolver != std::this_thread::get_id())
    return ERR_OK;
  bool equal = std::strcmp(name, resolution.name) == 0 ||
               (iec && (resolution.request.flags & CM_IMPORT_IEC) && CMUtlStrICmp(name, resolution.name) == 0);
  if (equal) {
    resolution.matched = true;
    resolution.function = function;
    resolution.signature = signature;
    resolution.version = version;
  }
  return ERR_OK;
}

RTS_RESULT CMGetAPI(const char* name, RTS_VOID_FCTPTR* function, RTS_UI32 signature) {
  RTS_UI32 version = 0;
  // The signature is passed as the address of this parameter, so a corrected signature written by
  // CMGetAPI3 never reaches the caller.
  return CMGetAPI3(name, function, 0, &signature, &version);
}

RTS_RESULT CMGetAPI2(const char* name, RTS_VOID_FCTPTR* function, int flags, RTS_UI32 signature, RTS_UI32 version) {
  return CMGetAPI3(name, function, flags, &signature, &version);
}

RTS_RESULT CMGetAPI3(const char* name, RTS_VOID_FCTPTR* function, int flags, RTS_UI32* signature, RTS_UI32* version) {
  if (name == nullptr || function == nullptr) return ERR_PARAMETER;
  if (std::strlen(name) >= sizeof resolution.name) return ERR_BUFFERSIZE;
  // The registry lock first: the import pass already holds it when an importer resolves.
  RegistryLock lock;
  std::lock_guard guard(resolution.mutex);
  CMUtlSafeStrCpy(resolution.name, sizeof resolution.name, name);
  // Published so that an export function can read the pending request through CMGetAPIToResolve.
  resolution.request = {resolution.name, flags, signature ? *signature : 0, version ? *version : 0};
  resolution.resolver = std::this_thread::get_id();
  resolution.running = true;
  RTS_RESULT remembered = ERR_FAILED;
  RTS_VOID_FCTPTR found = nullptr;
  // Overloading applies when it is switched on, except to names that begin with "SysTarget" (case
  // ignored).
  bool overloading = cm.overloadableFunctions != 0 && CMUtlStrNICmp(name, "SysTarget", 9) != 0;
  for (CMComponent* c = cm_first(); c; c = cm_next(c)) {
    resolution.matched = false;
    if (c->pfExportFunctions == nullptr) continue;
    // The exporter registers its rows again, and CMRegisterAPI2 records the first one that
    // matches.
    c->pfExportFunctions();
    if (!resolution.matched) continue;
    // Checked only when both signatures are non-zero. On a mismatch the exporter's signature is
    // written back, the error is remembered and the next exporter is tried.
    if (signature && *signature != 0 && resolution.signature != 0 && *signature != resolution.signature) {
      *signature = resolution.signature;
      remembered = ERR_SIGNATURE_MISMATCH;
      continue;
    }
    if (version) {
      // Only the top byte of the version counts: 0x03050000 against 0x03010000 passes, and against
      // 0x04000000 it mismatches. For IEC imports, requested versions below 0x01000000 are never
      // refused.
      bool differ = (*version >> 24) != (resolution.version >> 24);
      bool mismatch = (flags & CM_IMPORT_IEC) ? (resolution.version != 0 && *version >= 0x01000000 && differ)
                                              : (resolution.version != 0 && *version != 0 && differ);
      if (mismatch) {
        *version = resolution.version;
        remembered = ERR_VERSION_MISMATCH;
        continue;
      }
    }
    // A match from a non-module exporter always replaces `found`. A module exporter counts only
    // for IEC imports of names that contain "_CEXT", and only while nothing has been found.
    if (!(c->flags & CMPFLAG_MODULE)) {
      found = resolution.function;
    } else if (found == nullptr && (flags & CM_IMPORT_IEC) && std::strstr(name, "_CEXT")) {
      found = resolution.function;
    }
    // With overloading the scan goes on, so the last accepted match wins, unless it reaches the
    // exporter with cmpId 0x7A.
    if (overloading && c->cmpId != 0x7A) continue;  // a later exporter may override
    if (found) break;
  }
  resolution.running = false;
  *function = found;
  // An optional import answers ERR_OK even with a null function. Otherwise a failure answers
  // ERR_FAILED or the last mismatch that was remembered.
  if (found) return ERR_OK;
  if (flags & CM_IMPORT_OPTIONAL) return ERR_OK;
  LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, 22, "Failed to resolve <name>%s</name>", name);
  return remembered;
}

// Valid only while a resolution runs; outside one it answers ERR_NOTINITIALIZED.
RTS_RESULT CMGetAPIToResolve(CMApiRequest* request) {
  if (request == nullptr) return ERR_PARAMETER;
  if (!resolution.running) return ERR_NOTINITIALIZED;
  *request = resolution.request;
  return ERR_OK;
}

RTS_RESULT CMReleaseAPI() { return ERR_OK; }

// The whole pass holds the registry lock. A component whose import function fails is disabled, and
// the pass goes on with the rest, answering ERR_FAILED if any failed.
RTS_RESULT cm_import_pass(RTS_UI32 mask) {
  RTS_RESULT result = ERR_OK;
  RegistryLock lock;
  for (CMComponent* c = cm_first(); c; c = cm_next(c)) {
    if (c->pfImportFunctions == nullptr || !cm_selected(c, mask)) continue;
    if (c->pfImportFunctions() != ERR_OK) {
      cm_set_state(c, CM_STATE_DISABLED);
      LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, 22, "Import function(s) failed of <name>%s</name>", c->pszName);
      result = ERR_FAILED;
    }
  }
  return result;
}

RTS_RESULT CMImportFunctions() { return cm_import_pass(CMPFLAG_IMPORT | CMPFLAG_REREGISTERED); }

// --- classes and instances ---------------------------------------------------------------

namespace {
CMClass* find_class(RTS_UI32 classId) {
  if (rts_invalid(cm.classPool)) return nullptr;
  for (auto* k = static_cast<CMClass*>(MemPoolGetFirstBlock(cm.classPool, nullptr)); k;
       k = static_cast<CMClass*>(MemPoolGetNextBlock(cm.classPool, k, nullptr)))
    if (k->classId == classId) return k;
  return nullptr;
}
CMInstance* find_instance(void* instance) {
  if (rts_invalid(cm.instancePool)) return nullptr;
  for (auto* i = static_cast<CMInstance*>(MemPoolGetFirstBlock(cm.instancePool, nullptr)); i;
       i = static_cast<CMInstance*>(MemPoolGetNextBlock(cm.instancePool, i, nullptr)))
    if (i->instance == instance) return i;
  return nullptr;
}
}  // namespace

// Points every class with the component's cmpId at this record.
void cm_bind_classes(CMComponent* c) {
  if (rts_invalid(cm.classPool)) return;
  for (auto* k = static_cast<CMClass*>(MemPoolGetFirstBlock(cm.classPool, nullptr)); k;
       k = static_cast<CMClass*>(MemPoolGetNextBlock(cm.classPool, k, nullptr)))
    if (k->cmpId == c->cmpId) k->component = c;
}

// Clears every class pointer to this record, so CMCreateInstance and the delete functions fail
// instead of using a freed block.
void cm_unbind_classes(const CMComponent* c) {
  if (rts_invalid(cm.classPool)) return;
  for (auto* k = static_cast<CMClass*>(MemPoolGetFirstBlock(cm.classPool, nullptr)); k;
       k = static_cast<CMClass*>(MemPoolGetNextBlock(cm.classPool, k, nullptr)))
    if (k->component == c) k->component = nullptr;
}

// A known classId reuses its record, and cmpId and owner are overwritten. The owner is null while
// no component has that cmpId.
RTS_HANDLE CMRegisterClass(RTS_UI32 cmpId, RTS_UI32 classId) {
  if (rts_invalid(cm.classPool)) return RTS_INVALID_HANDLE;
  CMClass* k = find_class(classId);
  if (k == nullptr) {
    k = static_cast<CMClass*>(MemPoolGetBlock2(cm.classPool, 1, cm_tag, nullptr));
    if (k == nullptr) return RTS_INVALID_HANDLE;
    MemPoolAppendUsedBlock(k);
    ++cm.classCount;
  }
  k->classId = classId;
  k->cmpId = cmpId;
  k->component = static_cast<CMComponent*>(CMGetComponent(cmpId));
  return k;
}

void* CMCreateInstance(RTS_UI32 classId, RTS_RESULT* result) {
  CMClass* k = find_class(classId);
  if (k == nullptr || k->component == nullptr || k->component->pfCreateInstance == nullptr) {
    rts_set_result(result, ERR_FAILED);
    return nullptr;
  }
  return k->component->pfCreateInstance(classId, result);
}

RTS_RESULT CMDeleteInstance2(RTS_UI32 classId, void* instance) {
  CMClass* k = find_class(classId);
  if (k == nullptr) return ERR_PARAMETER;
  if (k->component == nullptr || k->component->pfDeleteInstance == nullptr) return ERR_FAILED;
  return k->component->pfDeleteInstance(instance);
}

// The class may be unknown, leaving `cls` null. The same instance can be registered more than
// once, and lookups then find the first entry.
RTS_RESULT CMRegisterInstance(RTS_UI32 classId, RTS_UI32 instanceId, void* instance) {
  if (rts_invalid(cm.instancePool)) return ERR_FAILED;
  auto* i = static_cast<CMInstance*>(MemPoolGetBlock2(cm.instancePool, 1, cm_tag, nullptr));
  if (i == nullptr) return ERR_NOMEMORY;
  *i = {find_class(classId), instanceId, instance};
  MemPoolAddUsedBlock(i);
  CMCallHook(CH_REGISTER_INSTANCE, classId, reinterpret_cast<RTS_UINTPTR>(instance), 0);
  return ERR_OK;
}

RTS_RESULT CMUnregisterInstance(void* instance) {
  CMInstance* i = find_instance(instance);
  if (i == nullptr) return ERR_FAILED;
  // The hook goes out before the entry is removed, so handlers can still find the instance.
  CMCallHook(CH_UNREGISTER_INSTANCE, i->cls ? i->cls->classId : 0, reinterpret_cast<RTS_UINTPTR>(instance), 0);
  MemPoolRemoveUsedBlock(i);
  MemPoolPutBlock(i);
  return ERR_OK;
}

void* CMGetInstance(RTS_UI32 classId, RTS_UI32 instanceId, RTS_RESULT* result) {
  if (!rts_invalid(cm.instancePool)) {
    for (auto* i = static_cast<CMInstance*>(MemPoolGetFirstBlock(cm.instancePool, nullptr)); i;
         i = static_cast<CMInstance*>(MemPoolGetNextBlock(cm.instancePool, i, nullptr))) {
      if (i->cls && i->cls->classId == classId && i->instanceId == instanceId) {
        rts_set_result(result, ERR_OK);
        return i->instance;
      }
    }
  }
  rts_set_result(result, ERR_FAILED);
  return nullptr;
}

RTS_RESULT CMDeleteInstance(void* instance) {
  if (rts_invalid(cm.instancePool)) return ERR_FAILED;
  CMInstance* i = find_instance(instance);
  if (i == nullptr) return ERR_PARAMETER;
  // Finds the class through the instance's registration, and the entry stays registered after the
  // delete.
  if (i->cls == nullptr || i->cls->component == nullptr || i->cls->component->pfDeleteInstance == nullptr)
    return ERR_FAILED;
  return i->cls->component->pfDeleteInstance(instance);
}

RTS_RESULT CMGetInstanceList(RTS_UI32 interfaceId, RTS_HANDLE pool) {
  if (rts_invalid(cm.instancePool)) return ERR_FAILED;
  // Each block taken from the caller's pool holds the address of one matching instance.
  for (auto* i = static_cast<CMInstance*>(MemPoolGetFirstBlock(cm.instancePool, nullptr)); i;
       i = static_cast<CMInstance*>(MemPoolGetNextBlock(cm.instancePool, i, nullptr))) {
    auto* base = static_cast<IBase*>(i->instance);
    // An instance counts when its QueryInterface answers non-null for the interface id.
    if (base == nullptr || base->QueryInterface == nullptr || base->QueryInterface(base, interfaceId, nullptr) == nullptr)
      continue;
    auto** slot = static_cast<void**>(MemPoolGetBlock2(pool, 1, cm_tag, nullptr));
    // On a failed allocation, the blocks already appended stay in the caller's pool.
    if (slot == nullptr) return ERR_NOMEMORY;
    *slot = i->instance;
    MemPoolAppendUsedBlock(slot);
  }
  return ERR_OK;
}

// --- hooks -------------------------------------------------------------------------------

namespace {
// Runs after each start hook. The first time any start failure has been counted, it switches to
// safe mode, sends CH_SAFEMODE and logs it; later calls do nothing.
void start_failure_check(RTS_RESULT result) {
  if (cm.startFailures > 0 && !cm.safeMode) {
    cm.safeMode = true;
    CMCallHook(CH_SAFEMODE, 0, 0, 0);
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, result, 69, "Resolving components failed. Switch to safe mode!");
  }
}

// Another thread may load, exit or unload components while a hook goes round (hook 20 runs
// on the idle task): the list is walked and each record read under the registry lock, and
// the hook function is called outside it.
RTS_RESULT deliver(CMComponent* c, RTS_UI32 hook, RTS_UINTPTR p1, RTS_UINTPTR p2) {
  PF_HOOK_FUNCTION function;
  RTS_UI32 state;
  const char* name;
  {
    RegistryLock lock;
    // The snapshot may be stale, so the record is checked again and only its fields are copied
    // under the lock.
    if (cm_registered(c) == nullptr) return ERR_OK;  // removed meanwhile
    function = c->pfHookFunction;
    state = c->state;
    name = c->pszName;
  }
  if (function == nullptr) return ERR_OK;
  bool deliverable = state == CM_STATE_REGISTERED || state == CM_STATE_INITIALIZED || state == CM_STATE_RUNNING;
  if (hook == CH_COMM_CYCLE && state != CM_STATE_RUNNING) return ERR_OK;
  // A component in any other state gets ERR_FAILED without a call; during a start hook, a disabled
  // component is therefore logged and counted as a start failure.
  RTS_RESULT r = deliverable ? function(hook, p1, p2) : ERR_FAILED;
  // ERR_PENDING is not a failure.
  if (r != ERR_OK && r != ERR_PENDING && is_start_hook(hook)) {
    LogAdd(nullptr, CMPID_CM, LOG_ERROR, ERR_FAILED, 78, "*** Error: Component <cmp>%s</cmp> init (%ld) failed",
           name, long(hook));
    ++cm.startFailures;
  }
  return r;
}

// A snapshot taken under the lock; delivery walks it without the lock, so components can change
// meanwhile.
std::vector<CMComponent*> hook_order(RTS_UI32 mask, bool all) {
  RegistryLock lock;
  std::vector<CMComponent*> order;
  for (CMComponent* c = cm_first(); c; c = cm_next(c))
    if (all || cm_selected(c, mask)) order.push_back(c);
  return order;
}

// The comm cycle also stamps the time. Hooks 23 to 30 leave currentHook as it was.
void note_hook(RTS_UI32 hook) {
  if (hook == CH_COMM_CYCLE) {
    cm.lastCycleMs = SysTimeGetMs();
    cm.currentHook = hook;
  } else if (hook < 23 || hook > 30) {
    cm.currentHook = hook;
  }
}
}  // namespace

// Goes to every component whatever its flags. Failures are swallowed, and the answer only tells
// whether any component returned ERR_PENDING.
RTS_RESULT CMCallHook(RTS_UI32 hook, RTS_UINTPTR p1, RTS_UINTPTR p2, int reverse) {
  if (!registry_exists()) return ERR_FAILED;
  note_hook(hook);
  std::vector<CMComponent*> order = hook_order(0, true);
  if (reverse) std::reverse(order.begin(), order.end());
  RTS_RESULT result = ERR_OK;
  for (CMComponent* c : order)
    if (deliver(c, hook, p1, p2) == ERR_PENDING) result = ERR_PENDING;
  // CH_SAFEMODE, sent from inside a start hook round, does not replace the last hook.
  if (hook != CH_SAFEMODE) cm.lastHook = hook;
  if (is_start_hook(hook)) start_failure_check(ERR_FAILED);
  return result;
}

RTS_RESULT CMCallHook2(RTS_UI32 mask, RTS_UI32 hook, RTS_UINTPTR p1, RTS_UINTPTR p2) {
  if (!registry_exists()) return ERR_FAILED;
  note_hook(hook);
  std::vector<CMComponent*> order = hook_order(mask, false);
  RTS_RESULT result = ERR_OK;
  for (CMComponent* c : order) {
    RTS_RESULT r = deliver(c, hook, p1, p2);
    // The last non-OK result decides: failed then pending gives ERR_PENDING, and pending then
    // failed gives ERR_FAILED.
    if (r != ERR_OK) result = r == ERR_PENDING ? ERR_PENDING : ERR_FAILED;
  }
  if (hook != CH_SAFEMODE) cm.lastHook = hook;
  if (is_start_hook(hook)) start_failure_check(ERR_FAILED);
  return result;
}

RTS_UI32 CMGetCurrentHook() { return cm.currentHook; }

// --- locks and operation control ---------------------------------------------------------

RTS_HANDLE CMLockCreate(RTS_RESULT* result) { return SysSemCreate(result); }
// Null and invalid handles count as already deleted.
RTS_RESULT CMLockDelete(RTS_HANDLE lock) { return rts_null_or_invalid(lock) ? ERR_OK : SysSemDelete(lock); }
RTS_RESULT CMLockEnter(RTS_HANDLE lock) {
  // Locks act only between CH_INIT and CH_EXIT_SYSTEM (see cm_hook); outside that window enter and
  // leave answer ERR_NOTINITIALIZED.
  if (!cm.locksEnabled) return ERR_NOTINITIALIZED;
  return rts_null_or_invalid(lock) ? ERR_NOT_SUPPORTED : SysSemEnter(lock);
}
RTS_RESULT CMLockLeave(RTS_HANDLE lock) {
  if (!cm.locksEnabled) return ERR_NOTINITIALIZED;
  return rts_null_or_invalid(lock) ? ERR_NOT_SUPPORTED : SysSemLeave(lock);
}

RTS_RESULT CMIsOperationDisabled(RTS_UI32 operation, RTS_UI32 parameter, RTS_UI32* value) {
  if (cm.disablingOperations == 0) return ERR_NOT_SUPPORTED;
  struct {
    RTS_UI32 operation, parameter, value, answered;
  } record{operation, parameter, 0, 0};
  // The record lives on this stack and `answered` is read as soon as EventPost2 returns. A handler
  // that fills it during the post decides the answer; otherwise the value is 0 and the result is
  // ERR_FAILED.
  if (!rts_null_or_invalid(cm.events[5])) EventPost2(cm.events[5], 2, 1, &record);
  if (record.answered) {
    if (value) *value = record.value;
    return ERR_OK;
  }
  if (value) *value = 0;
  return ERR_FAILED;
}

// The manager's own hook: it opens the lock functions at CH_INIT and closes them at
// CH_EXIT_SYSTEM.
RTS_RESULT cm_hook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  if (hook == CH_INIT) cm.locksEnabled = true;
  if (hook == CH_EXIT_SYSTEM) cm.locksEnabled = false;
  return ERR_OK;
}
