// The manager as a component: its entry, hook and export tables.
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMState.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/component.h"

namespace {
// Version given to every entry of the IEC export table.
constexpr RTS_UI32 CMX_V = RTS_VERSION;

// Parameter block filled by IEC code. result points to where CMAddComponent writes its result, and
// handle receives the new handle.
struct AddComponentRecord {
  const char* name;
  RTS_UI32 cmpId;
  RTS_UI32 version;
  RTS_RESULT* result;
  RTS_HANDLE handle;
};
// Registers a record with no module and no entry function, as IEC|DYNAMIC in the REGISTERED state.
// It is logged only when the handle is valid.
void cmaddcomponent(AddComponentRecord* p) {
  CMComponent record{};
  record.pszName = p->name;
  record.cmpId = p->cmpId;
  record.version = p->version;
  record.hModule = RTS_INVALID_HANDLE;
  record.state = CM_STATE_REGISTERED;
  record.flags = CMPFLAG_IEC | CMPFLAG_DYNAMIC;
  p->handle = CMAddComponent(&record, p->result);
  if (!rts_invalid(p->handle)) cm_log_component_line(static_cast<CMComponent*>(p->handle), LOG_DEBUG);
}

struct RemoveComponentRecord {
  RTS_HANDLE handle;
  RTS_RESULT result;
};
// The result is both stored in the block for the IEC caller and returned. A null handle yields
// ERR_PARAMETER without touching the registry.
RTS_RESULT cmremovecomponent(RemoveComponentRecord* p) {
  if (p->handle == nullptr) return p->result = ERR_PARAMETER;
  // Only a record of the registry is marked; any other handle is left to CMRemoveComponent's answer.
  if (CMComponent* c = cm_registered(p->handle)) {
    cm_set_state(c, CM_STATE_UNLOADED);
    cm_log_component_line(c, LOG_DEBUG);
  }
  return p->result = CMRemoveComponent(p->handle);
}

struct ShutdownRecord {
  RTS_RESULT result;
};
// Only requests shutdown. Teardown happens when the host calls CMExit.
RTS_RESULT cmshutdown(ShutdownRecord* p) { return p->result = CMSetExit(); }

RTS_HANDLE load_component(const char* name, RTS_RESULT* result) { return CMLoadComponent(name, result); }
RTS_HANDLE by_name(const char* name, RTS_RESULT* result) { return CMGetComponentByName(name, result); }
}  // namespace

// Each entry is exported at version CMX_V. The RAW entries take a pointer to one of the parameter
// blocks above. RTS_END_EXPORTS terminates the table.
const CMP_EXT_FUNCTION_REF cm_iec_exports[] = {
    RTS_IEC_RAW("cmaddcomponent", cmaddcomponent, 0, CMX_V),
    RTS_IEC_RAW("cmremovecomponent", cmremovecomponent, 0, CMX_V),
    RTS_IEC_EXPORT("cmloadcomponent", load_component, 0, CMX_V),
    RTS_IEC_EXPORT_CMP("cmunloadcomponent", CMUnloadComponent, 0, CMX_V),
    RTS_IEC_EXPORT_CMP("cminitcomponent", CMInitComponent, 0, CMX_V),
    RTS_IEC_EXPORT_CMP("cmexitcomponent", CMExitComponent, 0, CMX_V),
    RTS_IEC_EXPORT("cmgetcomponentbyname", by_name, 0, CMX_V),
    RTS_IEC_RAW("cmshutdown", cmshutdown, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlsafestrcpy", CMUtlSafeStrCpy, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlstricmp", CMUtlStrICmp, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlwstrcpy", CMUtlwstrcpy, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlcwstrcpy", CMUtlcwstrcpy, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlutf8tow", CMUtlUtf8ToW, 0, CMX_V),
    RTS_IEC_EXPORT("cmutlwtoutf8", CMUtlWToUtf8, 0, CMX_V),
    RTS_END_EXPORTS,
};

// C-callable exports of the manager, terminated by RTS_END_EXPORTS.
const CMP_EXT_FUNCTION_REF cm_c_exports[] = {
    RTS_C_EXPORT(CMProfiling), RTS_C_EXPORT(CMIsOperationDisabled), RTS_C_EXPORT(CMGetCurrentHook),
    RTS_C_EXPORT(CMCallExtraCommCycleHook), RTS_C_EXPORT(CMInitEnd), RTS_C_EXPORT(CMCallHook2),
    RTS_C_EXPORT(CMCallHook), RTS_C_EXPORT(CMGetInstanceList), RTS_C_EXPORT(CMUnregisterInstance),
    RTS_C_EXPORT(CMRegisterInstance), RTS_C_EXPORT(CMGetInstance), RTS_C_EXPORT(CMDeleteInstance2),
    RTS_C_EXPORT(CMDeleteInstance), RTS_C_EXPORT(CMCreateInstance), RTS_C_EXPORT(CMGetNextComponent),
    RTS_C_EXPORT(CMGetFirstComponent), RTS_C_EXPORT(CMGetComponentByIndex), RTS_C_EXPORT(CMGetNumOfComponents),
    RTS_C_EXPORT(CMGetComponent), RTS_C_EXPORT(CMGetCmpName), RTS_C_EXPORT(CMGetCmpId),
    RTS_C_EXPORT(CMGetComponentByName), RTS_C_EXPORT(CMRemoveComponent), RTS_C_EXPORT(CMAddComponent),
    RTS_C_EXPORT(CMUnloadComponent), RTS_C_EXPORT(CMExitComponent), RTS_C_EXPORT(CMImportFunctions),
    RTS_C_EXPORT(CMInitComponent), RTS_C_EXPORT(CMLoadComponent3), RTS_C_EXPORT(CMLoadComponent2),
    RTS_C_EXPORT(CMLoadComponent), RTS_C_EXPORT(CMReleaseAPI), RTS_C_EXPORT(CMGetAPIToResolve),
    RTS_C_EXPORT(CMGetAPI3), RTS_C_EXPORT(CMGetAPI2), RTS_C_EXPORT(CMGetAPI), RTS_C_EXPORT(CMRegisterAPI2),
    RTS_C_EXPORT(CMRegisterAPI), RTS_C_EXPORT(CMDebugOutArg), RTS_C_EXPORT(CMDebugOut), RTS_C_EXPORT(CMGetExit),
    RTS_C_EXPORT(CMSetExit), RTS_C_EXPORT(CMExit), RTS_C_EXPORT(CMInit3), RTS_C_EXPORT(CMInit2),
    RTS_C_EXPORT(CMInit), RTS_C_EXPORT(CMBasicChecks), RTS_C_EXPORT(CMLockLeave), RTS_C_EXPORT(CMLockEnter),
    RTS_C_EXPORT(CMLockDelete), RTS_C_EXPORT(CMLockCreate), RTS_END_EXPORTS,
};

namespace {
// Binds the manager's name, id and version to both export tables, its hook function cm_hook and
// cm_utility_exports.
ComponentDescription cmx_description{"CM", CMPID_CM, RTS_VERSION_CM, cm_iec_exports, cm_c_exports, &cm_hook,
                                 nullptr, nullptr, nullptr, nullptr, cm_utility_exports};
}

// register_system_list registers this function under "CM" before any table row, so the manager is
// itself the first component to get an entry call.
RTS_RESULT CM__Entry(CMInitStruct* init) { return RtsComponent<cmx_description>::Entry(init); }
