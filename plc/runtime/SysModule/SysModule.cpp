/*
 * Maps module loading onto the dynamic loader. A handle is the dlopen handle itself, which
 * SysModuleGetFunctionPointer passes to dlsym and SysModuleUnload passes to dlclose. Only C
 * exports are registered, so IEC code gets no functions from this component.
 */
#include "plc/runtime/SysModule/SysModule.h"

#include <dlfcn.h>

#include <string>

#include "plc/runtime/component.h"

RTS_HANDLE SysModuleLoad(const char* name, RTS_RESULT* result) {
  if (name == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  std::string file(name);
  // Names of 95 characters or more are refused before any suffix is added. Example: "libio" is
  // loaded as "libio.so", while "libio.so.2" already contains ".so" and is kept as given.
  if (file.size() >= 95) {
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  // Shared objects take the place of dynamic-link libraries; a bare name gets their suffix.
  if (file.find(".so") == std::string::npos) file += ".so";
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
  // rather than at a later call. RTLD_LOCAL keeps its symbols out of lookups for libraries loaded
  // later.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  rts_set_result(result, module ? ERR_OK : ERR_NO_OBJECT);
  return module ? module : RTS_INVALID_HANDLE;
}

RTS_HANDLE SysModuleLoad2(const char*, const char* fileName, RTS_RESULT* result) {
  // The first argument is not read. A path over 259 characters is reported as ERR_NO_OBJECT, the
  // same as a failed load, and no suffix is added.
  if (fileName == nullptr || std::string(fileName).size() > 259) {
    rts_set_result(result, ERR_NO_OBJECT);
    return RTS_INVALID_HANDLE;
  }
  void* module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  rts_set_result(result, module ? ERR_OK : ERR_NO_OBJECT);
  return module ? module : RTS_INVALID_HANDLE;
}

RTS_RESULT SysModuleGetFunctionPointer(RTS_HANDLE module, const char* symbol, RTS_VOID_FCTPTR* function) {
  if (rts_null_or_invalid(module) || symbol == nullptr || function == nullptr) return ERR_PARAMETER;
  // The output is written even on failure, so a missing symbol leaves the caller holding null.
  void* address = dlsym(module, symbol);
  *function = reinterpret_cast<RTS_VOID_FCTPTR>(address);
  return address ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysModuleUnload(RTS_HANDLE module) {
  if (rts_null_or_invalid(module)) return ERR_PARAMETER;
  dlclose(module);
  return ERR_OK;
}

namespace {
const CMP_EXT_FUNCTION_REF module_c_exports[] = {
    RTS_C_EXPORT(SysModuleLoad), RTS_C_EXPORT(SysModuleLoad2), RTS_C_EXPORT(SysModuleGetFunctionPointer),
    RTS_C_EXPORT(SysModuleUnload), RTS_END_EXPORTS,
};
ComponentDescription module_description{"SysModule", CMPID_SysModule, RTS_VERSION, nullptr, module_c_exports};
}  // namespace

RTS_RESULT SysModule__Entry(CMInitStruct* init) { return RtsComponent<module_description>::Entry(init); }
