/*
 * Gives the runtime its processor-level operations: atomic add and bit test-and-set on 8-, 16- and
 * 32-bit values, and 64-bit and 1- to 8-byte transfers done as one access through std::atomic_ref
 * after an alignment check. It also calls an IEC function on a copied parameter block and flushes
 * the instruction cache. The register-context and stack-walk calls zero their outputs, return
 * fixed codes and log the unavailability once through one shared flag. Everything is exported to
 * IEC code and to C through the two tables the component description hands to RtsComponent.
 */
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "plc/runtime/component.h"

// Returns the new value: with *value 5 and summand 3, fetch_add yields 5 and the result is 8. A
// null address gives 0 and ERR_PARAMETER.
RTS_I32 SysCpuAtomicAdd(RTS_I32* value, RTS_I32 summand, RTS_RESULT* result) {
  if (value == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  rts_set_result(result, ERR_OK);
  return std::atomic_ref<RTS_I32>(*value).fetch_add(summand) + summand;
}

namespace {
template <typename T>
RTS_RESULT test_and_set(void* address, RTS_I32 bit, RTS_I32 set) {
  std::atomic_ref<T> ref(*static_cast<T*>(address));
  // The shift is done in int after promotion and then cut to T; the caller has already
  // range-checked bit.
  T mask = static_cast<T>(T{1} << bit);
  T old = set ? ref.fetch_or(mask) : ref.fetch_and(static_cast<T>(~mask));
  bool was_set = (old & mask) != 0;
  return (set ? was_set : !was_set) ? ERR_FAILED : ERR_OK;
}
}  // namespace

// Width 1 selects 8-bit access and width 2 selects 16-bit; any other width, 4 included, works on
// 32 bits. A bit beyond the width is refused, such as bit 8 with width 1.
RTS_RESULT SysCpuTestAndSetBit(void* address, RTS_UI32 width, RTS_I32 bit, RTS_I32 set) {
  if (address == nullptr || bit < 0) return ERR_PARAMETER;
  switch (width) {
    case 1: return bit > 7 ? ERR_PARAMETER : test_and_set<RTS_UI8>(address, bit, set);
    case 2: return bit > 15 ? ERR_PARAMETER : test_and_set<RTS_UI16>(address, bit, set);
    default: return bit > 31 ? ERR_PARAMETER : test_and_set<RTS_UI32>(address, bit, set);
  }
}

RTS_RESULT SysCpuTestAndSet(RTS_UI32* address, RTS_I32 bit) { return SysCpuTestAndSetBit(address, 4, bit, 1); }
RTS_RESULT SysCpuTestAndReset(RTS_UI32* address, RTS_I32 bit) { return SysCpuTestAndSetBit(address, 4, bit, 0); }

namespace {
// 64-bit accesses need 8-byte alignment, so an address ending in 4 returns ERR_ALIGNMENT.
RTS_RESULT check64(const void* address) {
  if (address == nullptr) return ERR_PARAMETER;
  if (reinterpret_cast<RTS_UINTPTR>(address) % 8 != 0) return ERR_ALIGNMENT;
  return ERR_OK;
}
template <typename T>
T read64(const T* address, RTS_RESULT* result) {
  RTS_RESULT r = check64(address);
  rts_set_result(result, r);
  // On failure the value read is zero (0 or 0.0), with the code in *result.
  if (r != ERR_OK) return T{};
  return std::atomic_ref<T>(*const_cast<T*>(address)).load();
}
template <typename T>
RTS_RESULT write64(T* address, T value) {
  RTS_RESULT r = check64(address);
  // Nothing is stored when the check fails.
  if (r == ERR_OK) std::atomic_ref<T>(*address).store(value);
  return r;
}
// Copies one value of 1, 2, 4 or 8 bytes; `aligned` is the side whose alignment counts.
RTS_RESULT copy_atomic(const void* source, void* destination, RTS_UI32 size, const void* aligned) {
  if (source == nullptr || destination == nullptr) return ERR_PARAMETER;
  auto address = reinterpret_cast<RTS_UINTPTR>(aligned);
  // Size 1 needs no alignment check and is copied directly. Sizes 2, 4 and 8 need the aligned side
  // on a multiple of the size. Any other size is ERR_PARAMETER.
  switch (size) {
    case 1: *static_cast<RTS_UI8*>(destination) = *static_cast<const RTS_UI8*>(source); return ERR_OK;
    case 2:
      if (address % 2) return ERR_ALIGNMENT;
      break;
    case 4:
      if (address % 4) return ERR_ALIGNMENT;
      break;
    case 8:
      if (address % 8) return ERR_ALIGNMENT;
      break;
    default: return ERR_PARAMETER;
  }
  // The aligned side is accessed as one machine word; the other side may be unaligned.
  if (aligned == source) {
    if (size == 2) { RTS_UI16 v = std::atomic_ref<RTS_UI16>(*static_cast<RTS_UI16*>(const_cast<void*>(source))).load(); std::memcpy(destination, &v, 2); }
    if (size == 4) { RTS_UI32 v = std::atomic_ref<RTS_UI32>(*static_cast<RTS_UI32*>(const_cast<void*>(source))).load(); std::memcpy(destination, &v, 4); }
    if (size == 8) { RTS_UI64 v = std::atomic_ref<RTS_UI64>(*static_cast<RTS_UI64*>(const_cast<void*>(source))).load(); std::memcpy(destination, &v, 8); }
  } else {
    if (size == 2) { RTS_UI16 v; std::memcpy(&v, source, 2); std::atomic_ref<RTS_UI16>(*static_cast<RTS_UI16*>(destination)).store(v); }
    if (size == 4) { RTS_UI32 v; std::memcpy(&v, source, 4); std::atomic_ref<RTS_UI32>(*static_cast<RTS_UI32*>(destination)).store(v); }
    if (size == 8) { RTS_UI64 v; std::memcpy(&v, source, 8); std::atomic_ref<RTS_UI64>(*static_cast<RTS_UI64*>(destination)).store(v); }
  }
  return ERR_OK;
}
std::atomic<bool> cpu_context_reported{false};
}  // namespace

RTS_I64 SysCpuReadInt64(const RTS_I64* address, RTS_RESULT* result) { return read64(address, result); }
double SysCpuReadReal64(const double* address, RTS_RESULT* result) { return read64(address, result); }
RTS_RESULT SysCpuWriteInt64(RTS_I64* address, RTS_I64 value) { return write64(address, value); }
RTS_RESULT SysCpuWriteReal64(double* address, double value) { return write64(address, value); }
RTS_RESULT SysCpuReadValueAtomic(const void* source, void* destination, RTS_UI32 size) {
  // When reading, the source must be aligned and is loaded in one access; the destination may be
  // unaligned.
  return copy_atomic(source, destination, size, source);
}
RTS_RESULT SysCpuWriteValueAtomic(void* destination, const void* source, RTS_UI32 size) {
  // When writing, the destination must be aligned and is stored in one access; the source may be
  // unaligned.
  return copy_atomic(source, destination, size, destination);
}

RTS_RESULT SysCpuCallIecFuncWithParams(PF_IEC_FUNCTION function, void* parameters, RTS_UI32 size) {
  if (function == nullptr || (parameters == nullptr && size != 0)) return ERR_PARAMETER;
  // The callee works on a copy rounded up to whole words; outputs are copied back.
  std::vector<RTS_UI32> block((size + 3) / 4 + 1);
  if (size) std::memcpy(block.data(), parameters, size);
  function(block.data());
  if (size) std::memcpy(parameters, block.data(), size);
  return ERR_OK;
}

// Register contexts and frame walks of other code do not exist in this 64-bit process.
RTS_RESULT SysCpuGetContext(RegContext* context) {
  if (context == nullptr) return ERR_PARAMETER;
  *context = RegContext{};
  rts_log_unavailable_once(cpu_context_reported, CMPID_SysCpuHandling, "Register context");
  return ERR_NOTIMPLEMENTED;
}
RTS_RESULT SysCpuGetCallstackEntry(RTS_UINTPTR* framePointer, RTS_UINTPTR* returnAddress) {
  // A null or zero frame pointer returns ERR_PARAMETER. Otherwise both outputs are zeroed and
  // ERR_NOMEMORY is returned, so a walk stops after one step.
  if (framePointer == nullptr || *framePointer == 0 || returnAddress == nullptr) {
    if (returnAddress) *returnAddress = 0;
    return ERR_PARAMETER;
  }
  *framePointer = 0;
  *returnAddress = 0;
  rts_log_unavailable_once(cpu_context_reported, CMPID_SysCpuHandling, "Register context");
  return ERR_NOMEMORY;
}
RTS_RESULT SysCpuGetCallstackEntry2(void*, RTS_UINTPTR* framePointer, RTS_UINTPTR* returnAddress) {
  return SysCpuGetCallstackEntry(framePointer, returnAddress);
}
RTS_RESULT SysCpuGetCallstackEntry3(RTS_I32 flag, RegContext* context, RTS_UINTPTR* returnAddress) {
  if (context == nullptr) return ERR_PARAMETER;
  // The frame pointer is copied, so the caller's context keeps its BP. With flag 0 the result is
  // ERR_NOMEMORY even when the inner call gave ERR_PARAMETER.
  RTS_UINTPTR bp = context->BP;
  RTS_RESULT r = SysCpuGetCallstackEntry(&bp, returnAddress);
  return flag ? r : ERR_NOMEMORY;
}
RTS_RESULT SysCpuGetInstancePointer(RTS_UINTPTR* framePointer, void** instance) {
  // Always returns ERR_PARAMETER, with the instance cleared when one is given.
  if (instance) *instance = nullptr;
  (void)framePointer;
  return ERR_PARAMETER;
}
RTS_RESULT SysCpuSetRegisterValue(RTS_UINTPTR* registers, RTS_I32 index, RTS_UINTPTR value) {
  if (registers == nullptr || index < 0) return ERR_PARAMETER;
  // index has no upper bound here, so the caller's array must reach it.
  registers[index] = value;
  return ERR_OK;
}
RTS_RESULT SysCpuGetBreakpointCode(void*, void*, RTS_UI8* code, RTS_UI32* size) {
  // A size of 0 tells the caller there are no breakpoint bytes.
  if (size) *size = 0;
  (void)code;
  rts_log_unavailable_once(cpu_context_reported, CMPID_SysCpuHandling, "Register context");
  return ERR_NOTIMPLEMENTED;
}
RTS_RESULT SysCpuFlushInstructionCache(void* address, RTS_UINTPTR size) {
  // A null address gives ERR_FAILED; otherwise the range from address to address + size is
  // flushed.
  if (address == nullptr) return ERR_FAILED;
  auto* begin = static_cast<char*>(address);
  __builtin___clear_cache(begin, begin + size);
  return ERR_OK;
}
RTS_UINTPTR SysCpuGetMonitoringBase() { return 0; }
void* SysCpuSearchOnStack_(void*, RTS_UI32, RTS_RESULT* result) {
  rts_set_result(result, ERR_FAILED);
  return nullptr;
}

namespace {
RTS_RESULT debug_handler_stub() { return ERR_NOTIMPLEMENTED; }
// The IEC debug handler does nothing.
void syscpudebughandler(void*) { debug_handler_stub(); }
// The record reaches the function through one more pointer; a null there sets result to
// ERR_PARAMETER without a call.
void syscpucalliecfuncwithparams(void* record) {
  struct Record {
    PF_IEC_FUNCTION* function;
    void* parameters;
    RTS_UI32 size;
    RTS_RESULT result;
  };
  auto* r = static_cast<Record*>(record);
  r->result = r->function ? SysCpuCallIecFuncWithParams(*r->function, r->parameters, r->size) : ERR_PARAMETER;
}
const CMP_EXT_FUNCTION_REF cpu_iec_exports[] = {
    RTS_IEC_RAW("syscpudebughandler", syscpudebughandler, 0, 0),
    RTS_IEC_EXPORT("syscputestandsetbit", SysCpuTestAndSetBit, 0x6A76133F, 0x03050500),
    RTS_IEC_EXPORT("syscputestandset", SysCpuTestAndSet, 0, 0x03050500),
    RTS_IEC_EXPORT("syscputestandreset", SysCpuTestAndReset, 0, 0x03050500),
    RTS_IEC_RAW("syscpucalliecfuncwithparams", syscpucalliecfuncwithparams, 0, 0x03050500),
    RTS_IEC_EXPORT("syscpuatomicadd", SysCpuAtomicAdd, 0x414E4706, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF cpu_c_exports[] = {
    RTS_C_EXPORT(SysCpuAtomicAdd),          RTS_C_EXPORT(SysCpuTestAndSetBit),
    RTS_C_EXPORT(SysCpuTestAndSet),         RTS_C_EXPORT(SysCpuTestAndReset),
    RTS_C_EXPORT(SysCpuReadInt64),          RTS_C_EXPORT(SysCpuReadReal64),
    RTS_C_EXPORT(SysCpuWriteInt64),         RTS_C_EXPORT(SysCpuWriteReal64),
    RTS_C_EXPORT(SysCpuReadValueAtomic),    RTS_C_EXPORT(SysCpuWriteValueAtomic),
    RTS_C_EXPORT(SysCpuCallIecFuncWithParams), RTS_C_EXPORT(SysCpuGetContext),
    RTS_C_EXPORT(SysCpuGetCallstackEntry),  RTS_C_EXPORT(SysCpuGetCallstackEntry2),
    RTS_C_EXPORT(SysCpuGetCallstackEntry3), RTS_C_EXPORT(SysCpuGetInstancePointer),
    RTS_C_EXPORT(SysCpuSetRegisterValue),   RTS_C_EXPORT(SysCpuGetBreakpointCode),
    RTS_C_EXPORT(SysCpuFlushInstructionCache), RTS_C_EXPORT(SysCpuGetMonitoringBase),
    RTS_C_EXPORT(SysCpuSearchOnStack_),     RTS_END_EXPORTS,
};
ComponentDescription cpu_description{"SysCpuHandling", CMPID_SysCpuHandling, RTS_VERSION, cpu_iec_exports, cpu_c_exports};
}  // namespace

RTS_RESULT SysCpuHandling__Entry(CMInitStruct* init) { return RtsComponent<cpu_description>::Entry(init); }
