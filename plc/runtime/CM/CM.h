/*
 * Declares the component manager's interface: a registry of component records whose handle is the
 * record's address, start-up and shutdown, late loading of single components, export lookup,
 * classes and instances, hook dispatch and locks. Start-up runs in CMInit3, which CMInit and
 * CMInit2 forward to; it ends with CMInitEnd unless that is deferred. A component loaded late
 * comes in through CMLoadComponent3 in the REGISTERED state and must then be passed to
 * CMInitComponent. To leave, it goes through CMExitComponent, then CMUnloadComponent. CMExit takes
 * all components down in a fixed order.
 */
#pragma once
// The component manager: registry of components, name resolution of exported functions,
// classes and instances, hook dispatch, locks, start-up and shutdown.
#include "plc/runtime/rts_types.h"

// Lifecycle values in rising order. An entry call moves REGISTERED to INITIALIZED, or to DISABLED
// when it fails. CMInitEnd and CMInitComponent move INITIALIZED to RUNNING, and UNLOADED is set
// just before removal. CMExitComponent and CMExit test the numeric range DISABLED..RUNNING, so the
// values must keep this order.
enum : RTS_UI16 {
  CM_STATE_REGISTERED = 2, CM_STATE_DISABLED = 3, CM_STATE_INITIALIZED = 4, CM_STATE_RUNNING = 5,
  CM_STATE_UNLOADED = 6,
};
// STATIC, DYNAMIC and SYSTEM decide the group a component is listed in and its pass in CMExit's
// unload order. CMUnloadComponent releases a module only for DYNAMIC records. IMPORT|REREGISTERED
// is the mask that start-up passes to its import passes.
enum : RTS_UI16 {
  CMPFLAG_STATIC = 0x1, CMPFLAG_DYNAMIC = 0x2, CMPFLAG_SYSTEM = 0x4, CMPFLAG_IEC = 0x8, CMPFLAG_MODULE = 0x10,
  CMPFLAG_IMPORT = 0x100, CMPFLAG_REREGISTERED = 0x200,
};

// Registry record; a component handle is its address.
struct CMComponent {
  RTS_UI32 cmpId;
  const char* pszName;
  // RTS_INVALID_HANDLE for a component with no module of its own. CMUnloadComponent calls the
  // unloader only when this is valid.
  RTS_HANDLE hModule;
  RTS_UI32 version;
  // Called once with a CMInitStruct. cmpId, version and the function pointers below are all filled
  // from what the entry writes back.
  PF_COMPONENT_ENTRY pfEntry;
  PF_EXPORT_FUNCTIONS pfExportFunctions;
  PF_IMPORT_FUNCTIONS pfImportFunctions;
  PF_GET_VERSION pfGetVersion;
  PF_HOOK_FUNCTION pfHookFunction;
  PF_CREATE_INSTANCE pfCreateInstance;
  PF_DELETE_INSTANCE pfDeleteInstance;
  // One of the CM_STATE_* values.
  RTS_UI16 state;
  RTS_UI16 flags;
  // Set to 0 where the caller's name lives in a temporary buffer, such as a settings value read
  // into a local array. Set to 1 for names from static tables or literals.
  RTS_UI8 nameNotOwned;
};

struct CMApiRequest {
  const char* pszName;
  RTS_I32 flags;
  RTS_UI32 signature;
  RTS_UI32 version;
};

// The runtime host's loader: gives the entry function of a component by name.
using PF_LOAD_COMPONENT_MODULE = RTS_RESULT (*)(const char* name, const char* path, RTS_HANDLE* module,
                                                PF_COMPONENT_ENTRY* entry);
using PF_UNLOAD_COMPONENT_MODULE = RTS_RESULT (*)(const char* name, RTS_HANDLE module);
void CMSetComponentHost(PF_LOAD_COMPONENT_MODULE load, PF_UNLOAD_COMPONENT_MODULE unload);

// Start-up and shutdown.
RTS_RESULT CMInit(const char* settingsFile, const StaticComponent* table);
// Any nonzero flag becomes bit 0 of CMInit3's flags: a missing configuration is then not an error.
RTS_RESULT CMInit2(const char* settingsFile, const StaticComponent* table, RTS_I32 flag);
// Bit 0 tolerates a missing configuration. Bit 1 leaves CMInitEnd to the caller.
RTS_RESULT CMInit3(const char* settingsFile, const StaticComponent* table, RTS_UI32 flags);
// Answers ERR_DUPLICATE once a hook later than CH_INIT2 has been sent, so the end of start-up runs
// only once.
RTS_RESULT CMInitEnd();
RTS_RESULT CMExit();
// Only raises the exit flag. The shutdown itself is CMExit.
RTS_RESULT CMSetExit();
RTS_I32 CMGetExit();
RTS_HANDLE CMLoadComponent(const char* name, RTS_RESULT* result);
RTS_HANDLE CMLoadComponent2(const char* name, RTS_UI16 flags, RTS_RESULT* result);
RTS_HANDLE CMLoadComponent3(const char* name, const char* path, RTS_UI16 flags, RTS_RESULT* result);
// Accepts only a record in the REGISTERED state, as CMLoadComponent3 leaves it.
RTS_RESULT CMInitComponent(RTS_HANDLE component);
RTS_RESULT CMExitComponent(RTS_HANDLE component);
// Accepts only a REGISTERED record, so a running component must go through CMExitComponent first.
RTS_RESULT CMUnloadComponent(RTS_HANDLE component);
RTS_RESULT CMImportFunctions();
// Returns 1 when all sizes match and 0 otherwise, not ERR_OK.
RTS_RESULT CMBasicChecks();
RTS_RESULT CMCallExtraCommCycleHook(RTS_UINTPTR param1, RTS_UINTPTR param2);
RTS_RESULT CMDebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
RTS_RESULT CMDebugOutArg(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
RTS_RESULT CMProfiling();

// Registry.
RTS_HANDLE CMAddComponent(const CMComponent* record, RTS_RESULT* result);
RTS_RESULT CMRemoveComponent(RTS_HANDLE component);
RTS_HANDLE CMGetComponentByName(const char* name, RTS_RESULT* result);
RTS_RESULT CMGetCmpId(const char* name, RTS_UI32* cmpId);
RTS_RESULT CMGetCmpName(RTS_UI32 cmpId, char* buffer, RTS_SIZE size);
RTS_HANDLE CMGetComponent(RTS_UI32 cmpId);
RTS_I32 CMGetNumOfComponents();
RTS_HANDLE CMGetComponentByIndex(RTS_I32 index);
RTS_HANDLE CMGetFirstComponent(RTS_RESULT* result);
RTS_HANDLE CMGetNextComponent(RTS_HANDLE component, RTS_RESULT* result);

// Exports and their resolution.
RTS_RESULT CMRegisterAPI(const CMP_EXT_FUNCTION_REF* table, RTS_UINTPTR function, int iec, RTS_UI32 cmpId);
RTS_RESULT CMRegisterAPI2(const char* name, RTS_VOID_FCTPTR function, int iec, RTS_UI32 signature, RTS_UI32 version);
RTS_RESULT CMGetAPI(const char* name, RTS_VOID_FCTPTR* function, RTS_UI32 signature);
RTS_RESULT CMGetAPI2(const char* name, RTS_VOID_FCTPTR* function, int flags, RTS_UI32 signature, RTS_UI32 version);
RTS_RESULT CMGetAPI3(const char* name, RTS_VOID_FCTPTR* function, int flags, RTS_UI32* signature, RTS_UI32* version);
RTS_RESULT CMGetAPIToResolve(CMApiRequest* request);
RTS_RESULT CMReleaseAPI();
inline constexpr int CM_IMPORT_IEC = 0x1, CM_IMPORT_OPTIONAL = 0x2;

// Classes and instances.
RTS_HANDLE CMRegisterClass(RTS_UI32 cmpId, RTS_UI32 classId);
void* CMCreateInstance(RTS_UI32 classId, RTS_RESULT* result);
RTS_RESULT CMDeleteInstance2(RTS_UI32 classId, void* instance);
RTS_RESULT CMRegisterInstance(RTS_UI32 classId, RTS_UI32 instanceId, void* instance);
RTS_RESULT CMUnregisterInstance(void* instance);
void* CMGetInstance(RTS_UI32 classId, RTS_UI32 instanceId, RTS_RESULT* result);
RTS_RESULT CMDeleteInstance(void* instance);
RTS_RESULT CMGetInstanceList(RTS_UI32 interfaceId, RTS_HANDLE pool);

// Hooks.
RTS_RESULT CMCallHook(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2, int reverse);
RTS_RESULT CMCallHook2(RTS_UI32 mask, RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);
RTS_UI32 CMGetCurrentHook();

// Locks and operation control.
RTS_HANDLE CMLockCreate(RTS_RESULT* result);
RTS_RESULT CMLockDelete(RTS_HANDLE lock);
RTS_RESULT CMLockEnter(RTS_HANDLE lock);
RTS_RESULT CMLockLeave(RTS_HANDLE lock);
RTS_RESULT CMIsOperationDisabled(RTS_UI32 operation, RTS_UI32 parameter, RTS_UI32* value);

RTS_RESULT CM__Entry(CMInitStruct* init);
