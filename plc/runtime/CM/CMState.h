#pragma once
// State shared by the manager's registry and its start-up; internal to the manager.
#include <atomic>

#include "plc/runtime/CM/CM.h"

struct CMClass {
  CMComponent* component;
  RTS_UI32 classId;
  RTS_UI32 cmpId;
};
struct CMInstance {
  CMClass* cls;
  RTS_UI32 instanceId;
  void* instance;
};

struct CMManager {
  RTS_HANDLE registryPool = RTS_INVALID_HANDLE;
  RTS_HANDLE classPool = RTS_INVALID_HANDLE;
  RTS_HANDLE instancePool = RTS_INVALID_HANDLE;
  RTS_I32 componentCount = 0;
  RTS_I32 classCount = 0;
  std::atomic<RTS_UI32> currentHook{0};
  std::atomic<RTS_UI32> lastHook{0};
  std::atomic<RTS_UI32> lastCycleMs{0};
  RTS_UI32 deferWord = 0;
  RTS_I32 startFailures = 0;
  bool safeMode = false;
  std::atomic<RTS_I32> exitFlag{0};
  std::atomic<bool> locksEnabled{false};
  RTS_I32 disablingOperations = 1;
  RTS_I32 overloadableFunctions = 1;
  RTS_I32 minimalCommCycleInterval = 250;
  std::atomic<bool> extraCycleRunning{false};
  RTS_HANDLE events[8] = {};
  PF_LOAD_COMPONENT_MODULE load = nullptr;
  PF_UNLOAD_COMPONENT_MODULE unload = nullptr;
};
extern CMManager cm;

// Component list walks in registry order.
CMComponent* cm_first();
CMComponent* cm_next(CMComponent* c);
// Import pass over the components selected by the mask (0x300: every component added so far).
RTS_RESULT cm_import_pass(RTS_UI32 mask);
bool cm_selected(const CMComponent* c, RTS_UI32 mask);
// Logs the component's list line ("[DISABLED] System: <cmp>...</cmp>, ...").
void cm_log_component_line(const CMComponent* c, RTS_UI32 logClass);
void cm_bind_classes(CMComponent* c);
void cm_unbind_classes(const CMComponent* c);
// The record behind a handle when it is one of the registry's, else null.
CMComponent* cm_registered(RTS_HANDLE h);
// Changes a component's state under the registry lock (the hook dispatch reads it).
void cm_set_state(CMComponent* c, RTS_UI32 state);
// Calls the entry function with a fresh init structure; fills the record from it.
RTS_RESULT cm_call_entry(CMComponent* c);
// The manager's own callbacks.
RTS_RESULT cm_hook(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);
extern const CMP_EXT_FUNCTION_REF cm_c_exports[];
extern const CMP_EXT_FUNCTION_REF cm_iec_exports[];
