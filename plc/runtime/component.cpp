/*
 * Turns a ComponentDescription into the component manager's init record, then registers the
 * component's export tables and checks its imports. rts_component_entry must run first: it copies
 * the filled record into d.cm. rts_component_export and rts_component_import read the manager's
 * callbacks only from that copy, and answer ERR_NOTINITIALIZED while the callback they need is
 * null.
 */
#include "plc/runtime/component.h"

#include "plc/runtime/CmpLog/CmpLog.h"

namespace {
// Fills an unset createInstance slot; unlike rts_no_instances, it reports ERR_NOTIMPLEMENTED.
void* no_instance(RTS_UI32, RTS_RESULT* result) {
  rts_set_result(result, ERR_NOTIMPLEMENTED);
  return nullptr;
}
RTS_RESULT no_delete(void*) { return ERR_NOTIMPLEMENTED; }
// Answers ERR_OK to every hook code.
RTS_RESULT no_hook(RTS_UI32, RTS_UINTPTR, RTS_UINTPTR) { return ERR_OK; }
}  // namespace

RTS_RESULT rts_component_entry(CMInitStruct* init, ComponentDescription& d, PF_EXPORT_FUNCTIONS exp,
                               PF_IMPORT_FUNCTIONS imp, PF_GET_VERSION ver) {
  if (init == nullptr) return ERR_PARAMETER;
  init->CmpId = d.cmpId;
  init->pfExportFunctions = exp;
  init->pfImportFunctions = imp;
  init->pfGetVersion = ver;
  init->pfCreateInstance = d.createInstance ? d.createInstance : &no_instance;
  init->pfDeleteInstance = d.deleteInstance ? d.deleteInstance : &no_delete;
  init->pfHookFunction = d.hook ? d.hook : &no_hook;
  // Copied only after the component's slots are set, so d.cm holds both halves of the record.
  d.cm = *init;
  if (d.classes && init->pfCMRegisterClass) {
    // The class list ends at 0; each registration's returned handle is ignored.
    for (const RTS_UI32* c = d.classes; *c != 0; ++c) init->pfCMRegisterClass(d.cmpId, *c);
  }
  return ERR_OK;
}

RTS_RESULT rts_component_export(const ComponentDescription& d) {
  if (d.cm.pfCMRegisterAPI == nullptr) return ERR_NOTINITIALIZED;
  static const CMP_EXT_FUNCTION_REF empty[] = {RTS_END_EXPORTS};
  // A missing table is registered as an empty one, so both the IEC (iec 1) and the C (iec 0)
  // registration always happen.
  RTS_RESULT r = d.cm.pfCMRegisterAPI(d.iecTable ? d.iecTable : empty, 0, 1, d.cmpId);
  if (r != ERR_OK) return r;
  r = d.cm.pfCMRegisterAPI(d.cTable ? d.cTable : empty, 0, 0, d.cmpId);
  if (r == ERR_OK && d.cTable2) r = d.cm.pfCMRegisterAPI(d.cTable2, 0, 0, d.cmpId);
  return r;
}

RTS_RESULT rts_component_import(const ComponentDescription& d) {
  if (d.imports == nullptr) return ERR_OK;
  if (d.cm.pfCMGetAPI == nullptr) return ERR_NOTINITIALIZED;
  RTS_RESULT result = ERR_OK;
  // Every name is tried even after one fails, so the result is ERR_FAILED if any one is missing.
  for (const char* const* name = d.imports; *name != nullptr; ++name) {
    RTS_VOID_FCTPTR fn = nullptr;
    // Every component lives in this executable and calls its partners directly; resolving
    // the names still proves that each exporter is registered, as a missing one must
    // disable the importer.
    if (d.cm.pfCMGetAPI(*name, &fn, 0) != ERR_OK || fn == nullptr) result = ERR_FAILED;
  }
  return result;
}

void rts_log_unavailable_once(std::atomic<bool>& reported, RTS_UI32 cmpId, const char* what) {
  // exchange returns the previous value, so only the first call on this flag logs, even across
  // threads.
  if (!reported.exchange(true)) LogAdd(nullptr, cmpId, LOG_WARNING, ERR_NOTIMPLEMENTED, 0, "%s is not available on this system", what);
}

void* rts_no_instances(RTS_UI32, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  return nullptr;
}
