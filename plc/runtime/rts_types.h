/*
 * Fixes the integer widths, result codes, component ids, hook and log codes, and the C records
 * passed between components and the manager. CMInitStruct is the record that crosses the entry
 * call. CMP_EXT_FUNCTION_REF rows make up the export tables. IBase is the head of every instance
 * object. All of them are plain structs of integers and function pointers, so their layout stays
 * that of C.
 */
#pragma once
// Base types, result codes and the component conventions shared by every runtime component.
// Fields that hold pointers or sizes are pointer-sized; only wire formats have fixed widths.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

using RTS_I8 = std::int8_t;
using RTS_I16 = std::int16_t;
using RTS_I32 = std::int32_t;
using RTS_I64 = std::int64_t;
using RTS_INTPTR = std::intptr_t;
using RTS_UI8 = std::uint8_t;
using RTS_UI16 = std::uint16_t;
using RTS_UI32 = std::uint32_t;
using RTS_UI64 = std::uint64_t;
using RTS_WCHAR = char16_t;
using RTS_UINTPTR = std::uintptr_t;
using RTS_SIZE = std::size_t;
using RTS_RESULT = std::int32_t;
using RTS_HANDLE = void*;
using RTS_VOID_FCTPTR = void (*)();

// The all-bits-set address is distinct from nullptr. rts_invalid matches only this value, while
// rts_null_or_invalid rejects both.
inline RTS_HANDLE const RTS_INVALID_HANDLE = reinterpret_cast<RTS_HANDLE>(~std::uintptr_t{0});
inline bool rts_invalid(RTS_HANDLE h) { return h == RTS_INVALID_HANDLE; }
inline bool rts_null_or_invalid(RTS_HANDLE h) { return h == nullptr || h == RTS_INVALID_HANDLE; }
// Lets every result out-parameter be null; the result is then dropped.
inline void rts_set_result(RTS_RESULT* out, RTS_RESULT r) { if (out) *out = r; }

// Only ERR_OK means success, and the numbers have gaps (there is no 4). IecWrapper's null-handle
// check stores ERR_PARAMETER (2) as its result.
inline constexpr RTS_RESULT ERR_OK = 0;
inline constexpr RTS_RESULT ERR_FAILED = 1;
inline constexpr RTS_RESULT ERR_PARAMETER = 2;
inline constexpr RTS_RESULT ERR_NOTINITIALIZED = 3;
inline constexpr RTS_RESULT ERR_TIMEOUT = 5;
inline constexpr RTS_RESULT ERR_PENDING = 10;
inline constexpr RTS_RESULT ERR_NOTIMPLEMENTED = 12;
inline constexpr RTS_RESULT ERR_BUFFERSIZE = 15;
inline constexpr RTS_RESULT ERR_NO_OBJECT = 16;
inline constexpr RTS_RESULT ERR_NOMEMORY = 17;
inline constexpr RTS_RESULT ERR_DUPLICATE = 18;
inline constexpr RTS_RESULT ERR_INVALID_POOL = 20;
inline constexpr RTS_RESULT ERR_NO_MORE_ENTRIES = 21;
inline constexpr RTS_RESULT ERR_SETTINGS_UNCHANGED = 22;
inline constexpr RTS_RESULT ERR_NOT_SUPPORTED = 24;
inline constexpr RTS_RESULT ERR_NO_ACCESS = 25;
inline constexpr RTS_RESULT ERR_SIZE_TOO_BIG = 26;
inline constexpr RTS_RESULT ERR_EXCEPTION = 29;
inline constexpr RTS_RESULT ERR_SIGNATURE_MISMATCH = 30;
inline constexpr RTS_RESULT ERR_VERSION_MISMATCH = 31;
inline constexpr RTS_RESULT ERR_EXCEPTION_HANDLED = 36;
inline constexpr RTS_RESULT ERR_NO_ACCESS_RIGHTS = 39;
inline constexpr RTS_RESULT ERR_DISK_FULL = 41;
inline constexpr RTS_RESULT ERR_CONVERSION_INCOMPLETE = 60;
inline constexpr RTS_RESULT ERR_ALIGNMENT = 62;

// Component identities.
inline constexpr RTS_UI32 CMPID_CM = 0x1, CMPID_CmpChecksum = 0xB, CMPID_CmpLog = 0x13, CMPID_CmpSettings = 0x1A,
                          CMPID_CmpMemPool = 0x1E, CMPID_CmpZEVIzuduzu = 0x2A, CMPID_CmpXMLParser = 0x58,
                          CMPID_CmpEventMgr = 0x5B, CMPID_SysCpuHandling = 0x101, CMPID_SysEvent = 0x102,
                          CMPID_SysExcept = 0x103, CMPID_SysFile = 0x104, CMPID_SysMem = 0x108,
                          CMPID_SysModule = 0x109, CMPID_SysOut = 0x10B, CMPID_SysSem = 0x10F,
                          CMPID_SysTime = 0x115, CMPID_SysCom = 0x100, CMPID_SysInt = 0x106,
                          CMPID_SysProcess = 0x10E, CMPID_SysShm = 0x110, CMPID_SysSocket = 0x111,
                          CMPID_SysTask = 0x114, CMPID_SysSemProcess = 0x119, CMPID_SysDir = 0x11B,
                          CMPID_SysTimeRtc = 0x127;
inline constexpr RTS_UI32 RTS_VERSION = 0x03050C00;
inline constexpr RTS_UI32 RTS_VERSION_CM = 0x03050C14;

// Hooks.
enum : RTS_UI32 {
  // These values are identifiers passed as the hook argument of PF_HOOK_FUNCTION and
  // PF_CM_CALL_HOOK. The numbering is not contiguous, for example 9, 18, 19 and 21 are unused.
  CH_INIT = 1, CH_INIT2 = 2, CH_INIT3 = 3, CH_INIT_TASKS = 4, CH_INIT_COMM = 5, CH_INIT_FINISHED = 6,
  CH_INIT_SYSTEM = 7, CH_INIT_SETTINGS = 8, CH_EXIT_COMM = 10, CH_EXIT_TASKS = 11, CH_EXIT3 = 12,
  CH_EXIT2 = 13, CH_EXIT = 14, CH_EXIT_SYSTEM = 15, CH_EXIT_FINISHED = 16, CH_PRE_EXIT = 17,
  CH_COMM_CYCLE = 20, CH_INIT_DONE_LATE = 23, CH_EXIT_LATE = 24, CH_LOADED_LATE = 25,
  CH_REGISTER_INSTANCE = 27, CH_UNREGISTER_INSTANCE = 28, CH_INIT_IO = 500, CH_INIT_END = 1000,
  CH_EXIT_IO = 2200, CH_SAFEMODE = 4000,
};

// Log classes.
enum : RTS_UI32 {
  // Each class is a distinct bit, so classes can be combined into one mask.
  LOG_INFO = 0x1, LOG_WARNING = 0x2, LOG_ERROR = 0x4, LOG_EXCEPTION = 0x8, LOG_DEBUG = 0x10, LOG_PRINT = 0x20,
  LOG_TIMEREL = 0x80, LOG_USER_NOTIFY = 0x10000,
};

// Export record; tables end with a null function.
struct CMP_EXT_FUNCTION_REF {
  // A table ends at the row whose pfExtCall is null; RTS_END_EXPORTS zeroes every field of that
  // row. The pointer is stored type-erased and must be cast back to its real type. For IEC rows it
  // points to IecWrapper::call, which takes a single parameter record.
  RTS_VOID_FCTPTR pfExtCall;
  const char* pszExtCallName;
  // RTS_C_EXPORT sets signature and version to 0; the IEC macros pass theirs through.
  RTS_UI32 signature;
  RTS_UI32 version;
};

using PF_EXPORT_FUNCTIONS = RTS_RESULT (*)();
using PF_IMPORT_FUNCTIONS = RTS_RESULT (*)();
using PF_GET_VERSION = RTS_UI32 (*)();
using PF_CREATE_INSTANCE = void* (*)(RTS_UI32 classId, RTS_RESULT* result);
using PF_DELETE_INSTANCE = RTS_RESULT (*)(void* instance);
using PF_HOOK_FUNCTION = RTS_RESULT (*)(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);
using PF_CM_REGISTER_API = RTS_RESULT (*)(const CMP_EXT_FUNCTION_REF* table, RTS_UINTPTR function, int iec,
                                          RTS_UI32 cmpId);
using PF_CM_GET_API = RTS_RESULT (*)(const char* name, RTS_VOID_FCTPTR* function, RTS_UI32 signature);
using PF_CM_CALL_HOOK = RTS_RESULT (*)(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2, int reverse);
using PF_CM_REGISTER_CLASS = RTS_HANDLE (*)(RTS_UI32 cmpId, RTS_UI32 classId);
using PF_CM_CREATE_INSTANCE = void* (*)(RTS_UI32 classId, RTS_RESULT* result);
using PF_CM_REGISTER_API2 = RTS_RESULT (*)(const char* name, RTS_VOID_FCTPTR function, int iec, RTS_UI32 signature,
                                           RTS_UI32 version);
using PF_CM_GET_API2 = RTS_RESULT (*)(const char* name, RTS_VOID_FCTPTR* function, int flags, RTS_UI32 signature,
                                      RTS_UI32 version);
using PF_CM_DELETE_INSTANCE2 = RTS_RESULT (*)(RTS_UI32 classId, void* instance);

// The record exchanged with an entry function: the component's half first, then the manager's.
struct CMInitStruct {
  // Pointer-sized, although rts_component_entry fills it from the 32-bit d.cmpId.
  RTS_UINTPTR CmpId;
  // rts_component_entry fills CmpId and the six slots from here to pfHookFunction, and none of the
  // six is left null.
  PF_EXPORT_FUNCTIONS pfExportFunctions;
  PF_IMPORT_FUNCTIONS pfImportFunctions;
  PF_GET_VERSION pfGetVersion;
  PF_CREATE_INSTANCE pfCreateInstance;
  PF_DELETE_INSTANCE pfDeleteInstance;
  PF_HOOK_FUNCTION pfHookFunction;
  // rts_component_export calls this once with iec 1 for the IEC table and once with iec 0 for the
  // C table. It calls it a third time, also with iec 0, when cTable2 is set. The function argument
  // is always passed as 0.
  PF_CM_REGISTER_API pfCMRegisterAPI;
  // rts_component_import resolves each name with signature 0 and treats a null result as missing.
  PF_CM_GET_API pfCMGetAPI;
  PF_CM_CALL_HOOK pfCMCallHook;
  // Called once per class id, only when both the class list and this slot are non-null.
  PF_CM_REGISTER_CLASS pfCMRegisterClass;
  PF_CM_CREATE_INSTANCE pfCMCreateInstance;
  PF_CM_REGISTER_API2 pfCMRegisterAPI2;
  PF_CM_GET_API2 pfCMGetAPI2;
  PF_CM_DELETE_INSTANCE2 pfCMDeleteInstance2;
};
using PF_COMPONENT_ENTRY = RTS_RESULT (*)(CMInitStruct* init);

// One row of the static component table; the table ends with a null or empty name.
struct StaticComponent {
  const char* pszName;
  // SysTimeRtc__Entry has this signature, as does RtsComponent<D>::Entry, which forwards to
  // rts_component_entry.
  PF_COMPONENT_ENTRY pfEntry;
  RTS_UI32 systemFlag;
};

// Common head of instance objects that CreateInstance returns.
struct IBase;
struct IBase {
  IBase* pBase;
  RTS_UI32 refCount;
  void* userSlot;
  // The method slots are plain function pointers that receive the instance explicitly, in place of
  // a C++ virtual table.
  RTS_UI32 (*AddRef)(IBase* instance);
  RTS_UI32 (*Release)(IBase* instance);
  void* (*QueryInterface)(IBase* instance, RTS_UI32 interfaceId, RTS_RESULT* result);
  RTS_UI32 classId;
};
// ITFID_ISysFile (260, 0x104) equals CMPID_SysFile, and ITFID_ISysOut equals CMPID_SysOut (0x10B).
// ITFID_ICmpLog and ITFID_ICmpLogBackend match no component id.
inline constexpr RTS_UI32 ITFID_ICmpLog = 10, ITFID_ICmpLogBackend = 22, ITFID_ISysFile = 260,
                          ITFID_ISysOut = 0x10B;
