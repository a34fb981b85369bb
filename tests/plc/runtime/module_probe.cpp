// A component in a module file: its entry is exported as "ComponentEntry"; it counts the
// communication cycles it receives.
#include <atomic>

#include "plc/runtime/rts_types.h"

namespace {
// Set by ComponentEntry. Until then export_functions cannot register anything and returns 3.
PF_CM_REGISTER_API register_api = nullptr;
std::atomic<RTS_I32> cycles{0};
RTS_I32 module_probe_cycles() { return cycles; }
const CMP_EXT_FUNCTION_REF exports[] = {
    {reinterpret_cast<RTS_VOID_FCTPTR>(&module_probe_cycles), "ModuleProbeCycles", 0, 0},
    {nullptr, nullptr, 0, 0},
};
const CMP_EXT_FUNCTION_REF none[] = {{nullptr, nullptr, 0, 0}};
// Registers the empty table with a third argument of 1, then the real table with 0. A nonzero
// result from the first call is returned without making the second call.
RTS_RESULT export_functions() {
  if (register_api == nullptr) return 3;
  RTS_RESULT r = register_api(none, 0, 1, 0x7100);
  return r ? r : register_api(exports, 0, 0, 0x7100);
}
RTS_RESULT import_functions() { return 0; }
RTS_UI32 version() { return 0x03050C00; }
void* no_instance(RTS_UI32, RTS_RESULT*) { return nullptr; }
RTS_RESULT no_delete(void*) { return 12; }
// Hook code 20 increments the counter, code 1 resets it, and every other code is ignored. The hook
// always returns 0.
RTS_RESULT hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  if (h == 20) ++cycles;
  if (h == 1) cycles = 0;
  return 0;
}
}  // namespace

// Fills the init structure with this module's id and callbacks and keeps the loader's registration
// function for export_functions.
extern "C" __attribute__((visibility("default"))) RTS_RESULT ComponentEntry(CMInitStruct* init) {
  init->CmpId = 0x7100;
  init->pfExportFunctions = &export_functions;
  init->pfImportFunctions = &import_functions;
  init->pfGetVersion = &version;
  init->pfCreateInstance = &no_instance;
  init->pfDeleteInstance = &no_delete;
  init->pfHookFunction = &hook;
  register_api = init->pfCMRegisterAPI;
  return 0;
}
