#pragma once
// What every component has in common: its description (identity, export tables, callbacks),
// one entry routine that fills the init structure from it, and IEC wrappers generated from
// the wrapped function's prototype instead of being written out one by one.
#include <array>
#include <atomic>
#include <cstring>
#include <tuple>
#include <utility>

#include "plc/runtime/rts_types.h"

struct ComponentDescription {
  const char* name;
  RTS_UI32 cmpId;
  RTS_UI32 version;
  const CMP_EXT_FUNCTION_REF* iecTable;
  const CMP_EXT_FUNCTION_REF* cTable;
  PF_HOOK_FUNCTION hook = nullptr;
  PF_CREATE_INSTANCE createInstance = nullptr;
  PF_DELETE_INSTANCE deleteInstance = nullptr;
  const char* const* imports = nullptr;  // null-terminated names this component needs from others
  const RTS_UI32* classes = nullptr;     // zero-terminated class ids offered by this component
  const CMP_EXT_FUNCTION_REF* cTable2 = nullptr;  // a second C table (the manager's utilities)
  CMInitStruct cm{};                     // the manager's half, kept from the entry call
};

// Instance creation of a component that offers no instances: creating one yields none, with
// success (the components that leave createInstance unset answer "not implemented" instead).
void* rts_no_instances(RTS_UI32 classId, RTS_RESULT* result);

RTS_RESULT rts_component_entry(CMInitStruct* init, ComponentDescription& d, PF_EXPORT_FUNCTIONS exp,
                               PF_IMPORT_FUNCTIONS imp, PF_GET_VERSION ver);
RTS_RESULT rts_component_export(const ComponentDescription& d);
RTS_RESULT rts_component_import(const ComponentDescription& d);

// The per-component callbacks the init structure needs are plain functions without a context
// argument; a template per description gives each component its own.
template <ComponentDescription& D>
struct RtsComponent {
  static RTS_RESULT Export() { return rts_component_export(D); }
  static RTS_RESULT Import() { return rts_component_import(D); }
  static RTS_UI32 Version() { return D.version; }
  static RTS_RESULT Entry(CMInitStruct* init) { return rts_component_entry(init, D, &Export, &Import, &Version); }
};

namespace rts_detail {
template <typename... T>
constexpr std::array<std::size_t, sizeof...(T)> c_layout() {
  std::array<std::size_t, sizeof...(T)> offsets{};
  std::size_t pos = 0, i = 0;
  ((pos = (pos + alignof(T) - 1) / alignof(T) * alignof(T), offsets[i++] = pos, pos += sizeof(T)), ...);
  return offsets;
}
template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace rts_detail

// An IEC wrapper takes one parameter record: the inputs in order (laid out as a C struct),
// then the result. It calls the wrapped function, stores the result and returns it.
// NullHandleCheck: the first input is a component handle; null answers 2 without a call.
template <auto F, bool NullHandleCheck = false>
struct IecWrapper;
template <typename R, typename... A, R (*F)(A...), bool NullHandleCheck>
struct IecWrapper<F, NullHandleCheck> {
  static R call(void* record) {
    constexpr auto off = rts_detail::c_layout<A..., R>();
    auto* bytes = static_cast<unsigned char*>(record);
    R r;
    if constexpr (NullHandleCheck && sizeof...(A) > 0) {
      using First = std::tuple_element_t<0, std::tuple<A...>>;
      if (rts_detail::load<First>(bytes + off[0]) == First{}) {
        r = static_cast<R>(ERR_PARAMETER);
        std::memcpy(bytes + off[sizeof...(A)], &r, sizeof r);
        return r;
      }
    }
    r = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return F(rts_detail::load<A>(bytes + off[I])...);
    }(std::index_sequence_for<A...>{});
    std::memcpy(bytes + off[sizeof...(A)], &r, sizeof r);
    return r;
  }
};

#define RTS_C_EXPORT(fn) CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&fn), #fn, 0, 0}
#define RTS_IEC_EXPORT(name, fn, sig, ver) \
  CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&IecWrapper<&fn>::call), name, sig, ver}
#define RTS_IEC_EXPORT_CMP(name, fn, sig, ver) \
  CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&IecWrapper<&fn, true>::call), name, sig, ver}
#define RTS_IEC_RAW(name, fn, sig, ver) CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&fn), name, sig, ver}
#define RTS_END_EXPORTS CMP_EXT_FUNCTION_REF{nullptr, nullptr, 0, 0}

// What Linux cannot do is answered with the failure result and reported once per process.
void rts_log_unavailable_once(std::atomic<bool>& reported, RTS_UI32 cmpId, const char* what);
