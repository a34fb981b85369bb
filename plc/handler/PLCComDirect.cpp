/*
 * Reaches a PLC runtime on this machine by loading its library and resolving each named export
 * into m_entries, indexed by the Entry enum. Every operation looks up its entry point first and
 * fails when it is missing. Library calls that touch symbols or lists run inside an Access scope,
 * which holds the library's own enter/leave lock. CheckProjectIds records the runtime's project
 * identity, and GetSymbols and DefineVarList refuse to work until it reports no change. Variable
 * lists are DirectVarList handles that wrap the library's list and keep one locally owned value
 * record per variable, filled on each read.
 */
#include "plc/handler/PLCComDirect.h"

#include <cstring>
#include <string>
#include <vector>

#include "plc/handler/PlcSymbols.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

// The handle given to callers: the library's list, and one value record per variable
// ({time stamp, valid flag, value}) made on the first read.
struct DirectVarList {
  // Null only while DefineVarList is building the list; a list the library refused is freed there,
  // and SendVarList and the value calls reject a null one.
  RTS_HANDLE hLibList = nullptr;
  // The number of variables requested; it sizes both vectors and bounds every loop over the
  // library's value entries.
  RTS_UI32 ulCount = 0;
  // Null until the first GetVarListValues. Each record has a time stamp at offset 0, a valid byte
  // at PLC_VALUE_VALID_OFFSET and the value from PLC_VALUE_BYTES_OFFSET. Callers get these
  // pointers through values.data(), so they hold until a larger value replaces a record or the
  // list is deleted.
  std::vector<RTS_UI8*> values;
  std::vector<RTS_UI32> capacity;  // value bytes each record holds
};

// The order must match the Entry enum: entry_names[e] is the export whose address is stored in
// m_entries[e].
const char* const CPLCComDirect::entry_names[ENTRY_COUNT] = {
    "SymGetAllSymbols", "SymDefineVarList",     "SymDeleteVarList", "SymGetValueList",
    "SymReadVarList",   "SymWriteVarList",      "CtrlControllerStatus", "CtrlGetIdentity",
    "SymGetIdentity",   "SymEnterAccess",       "SymLeaveAccess",
};

// The library's own access lock, held for one scope; either half may be missing.
class CPLCComDirect::Access {
 public:
  // Only the leave half is kept; enter, if present, runs once at construction.
  Access(PF_SYM_ACCESS enter, PF_SYM_ACCESS leave) : leave_(leave) {
    if (enter) enter();
  }
  ~Access() {
    // Runs even when enter was missing, because each half is checked on its own.
    if (leave_) leave_();
  }
  // Copying would run leave twice. Bracket can still return by value because C++17 guarantees copy
  // elision for a returned temporary.
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  PF_SYM_ACCESS leave_;
};

CPLCComDirect::Access CPLCComDirect::Bracket() const {
  // Both halves are looked up on each call, so a library without one of them still gets the other.
  return Access(Fn<PF_SYM_ACCESS>(SYM_ENTER_ACCESS), Fn<PF_SYM_ACCESS>(SYM_LEAVE_ACCESS));
}

CPLCComDirect::CPLCComDirect(PlcConfig* c, PlcDeviceDesc* d, RTS_HANDLE hLogger) : CPLCComBase(c, d, hLogger) {
  RTS_RESULT r = ERR_OK;
  // The bare library name is tried first; r receives the load error that is logged on failure.
  m_hModule = SysModuleLoad(direct_library_name, &r);
  if (rts_null_or_invalid(m_hModule) && m_pszDllDirectory && *m_pszDllDirectory) {
    // The folder is taken as it stands: a folder without a trailing separator names a prefix.
    std::string joined = std::string(m_pszDllDirectory) + direct_library_name;
    m_hModule = SysModuleLoad(joined.c_str(), &r);
  }
  // On failure m_entries stays all null, so every HasEntry is false and each operation returns a
  // failure code.
  if (rts_null_or_invalid(m_hModule)) {
    m_hModule = RTS_INVALID_HANDLE;
    Log(PLCLOG_TRACE, 1, "CPLCComDirect: Can not load RTS <%s>, LastError=%ld", direct_library_name,
        static_cast<long>(r));
    m_InitStatus = PLCCOMSTATUS_NO_DLL_FOUND;
  } else {
    for (int e = 0; e < ENTRY_COUNT; ++e)
      if (SysModuleGetFunctionPointer(m_hModule, entry_names[e], &m_entries[e]) != ERR_OK) m_entries[e] = nullptr;
    Log(PLCLOG_TRACE, 0, "CPLCComDirect: RTS Symbol-Interface loaded successfully!");
    m_InitStatus = PLCCOMSTATUS_READY;
  }
  // Seeds m_ulProjectId so that a later Open sees no change; the result is not used here.
  CheckProjectIds();
  Log(PLCLOG_TRACE, 0, "CPLCComDirect: ->::CPLCComDirect(pConfig=0x%p, hLogger=0x%x)", static_cast<void*>(c),
      static_cast<unsigned>(reinterpret_cast<RTS_UINTPTR>(hLogger)));
  Log(PLCLOG_TRACE, 0, "CPLCComDirect: <-::CPLCComDirect()");
}

CPLCComDirect::~CPLCComDirect() {
  Log(PLCLOG_TRACE, 0, "CPLCComDirect: ->::~CPLCComDirect");
  FreeSymbols();
  Log(PLCLOG_TRACE, 0, "CPLCComDirect: <-::~CPLCComDirect");
}

RTS_I32 CPLCComDirect::Open() {
  RTS_I32 r = CheckProjectIds();
  // A project change counts as success here, since the check has just stored the new identity.
  // Other codes pass through.
  return r == PLCCOM_PROJECT_CHANGED ? 0 : r;
}

// Example: stored 5 and runtime reports 7 gives 7 stored and PLCCOM_PROJECT_CHANGED, and the next
// call returns 0. A report of 0 stores 0 and gives PLCCOM_NO_PROGRAM.
RTS_I32 CPLCComDirect::CheckProjectIds() {
  auto all = Fn<PF_SYM_GET_ALL_SYMBOLS>(SYM_GET_ALL_SYMBOLS);
  if (all == nullptr) return PLCCOM_FAILED;
  DirectSymbolRecord* records = nullptr;
  RTS_UI32 count = 0;
  // Only the low 16 bits of the library's answer are tested. A zero answer, zero count or null
  // records all mean no program is loaded.
  if (static_cast<RTS_UI16>(all(&records, &count)) == 0 || count == 0 || records == nullptr) return PLCCOM_NO_PROGRAM;
  // The symbol interface's identity is preferred; the controller's is the fallback.
  auto identity = Fn<PF_GET_IDENTITY>(HasEntry(SYM_GET_IDENTITY) ? SYM_GET_IDENTITY : CTRL_GET_IDENTITY);
  if (identity == nullptr) return PLCCOM_FAILED;
  RTS_UI32 id = identity();
  if (id == m_ulProjectId) return 0;
  m_ulProjectId = id;
  return id != 0 ? PLCCOM_PROJECT_CHANGED : PLCCOM_NO_PROGRAM;
}

RTS_I32 CPLCComDirect::GetPlcStatus(RTS_I32* pPlcStatus) {
  auto status = Fn<PF_CTRL_CONTROLLER_STATUS>(CTRL_CONTROLLER_STATUS);
  if (pPlcStatus == nullptr || status == nullptr) return PLCCOM_FAILED;
  *pPlcStatus = static_cast<RTS_UI8>(status());
  return 0;
}

// Releases the copy GetSymbols built and zeroes the count, so the next GetSymbols makes a fresh
// copy.
void CPLCComDirect::FreeSymbols() {
  for (RTS_UI32 i = 0; m_pSymbols && i < m_ulNumOfSymbols; ++i) {
    delete[] m_pSymbols[i].pszName;
    delete[] m_pSymbols[i].pszType;
  }
  delete[] m_pSymbols;
  m_pSymbols = nullptr;
  m_ulNumOfSymbols = 0;
}

RTS_I32 CPLCComDirect::DeleteSymbols() {
  FreeSymbols();
  return 0;
}

RTS_I32 CPLCComDirect::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  // The project must be unchanged. The first call after a change fails but stores the new
  // identity, so a second call can succeed.
  if (pulNumOfSymbols == nullptr || CheckProjectIds() != 0 || !HasEntry(SYM_GET_ALL_SYMBOLS)) return PLCCOM_FAILED;
  // The lock is held through the copy, because records points into the library's memory.
  Access access = Bracket();
  DirectSymbolRecord* records = nullptr;
  RTS_UI32 count = 0;
  // Here the answer must be exactly 1, not just non-zero in its low 16 bits as in CheckProjectIds.
  if (Fn<PF_SYM_GET_ALL_SYMBOLS>(SYM_GET_ALL_SYMBOLS)(&records, &count) != 1 || records == nullptr)
    return PLCCOM_NO_SYMBOLS;
  if (count > max_symbols) {
    Log(PLCLOG_ERROR, 1, "CPLCComDirect: GetSymbols: %lu symbols are more than %lu", static_cast<unsigned long>(count),
        static_cast<unsigned long>(max_symbols));
    return PLCCOM_NO_SYMBOLS;
  }
  // A copy once made stays until DeleteSymbols, with its own count: the library's count may
  // have changed since.
  if (count != 0 && m_pSymbols == nullptr) {
    m_pSymbols = new PlcSymbolDesc[count];
    for (RTS_UI32 i = 0; i < count; ++i) {
      const DirectSymbolRecord& r = records[i];
      PlcSymbolDesc& s = m_pSymbols[i];
      // Null texts are copied as empty strings, so every descriptor has non-null name and type.
      s.pszName = CopyText(r.pszName ? r.pszName : "");
      s.ulTypeCode = TypeCodeFromName(r.pszType, r.ulSize);
      s.pszType = CopyText(r.pszType ? r.pszType : "");
      s.usArea = r.usArea;
      s.ulOffset = r.ulOffset;
      s.ulSize = r.ulSize;
      // Only the first access character is kept, and it is terminated.
      s.szAccess[0] = r.szAccess[0];
      s.szAccess[1] = 0;
    }
    m_ulNumOfSymbols = count;
  }
  *pulNumOfSymbols = m_pSymbols ? m_ulNumOfSymbols : 0;
  if (ppSymbolList) *ppSymbolList = m_pSymbols;
  return 0;
}

RTS_HANDLE CPLCComDirect::DefineVarList(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32, RTS_UI32 ulFlags,
                                        RTS_I32* plResult) {
  RTS_I32 result = 0;
  DirectVarList* list = nullptr;
  // Flag bits 1 to 3 are refused: flags 1 passes, 2 gives PLCCOM_NOT_SUPPORTED. The data-change
  // argument is ignored.
  if (ulFlags & 0xEu) {
    result = PLCCOM_NOT_SUPPORTED;
  } else if (CheckProjectIds() != 0 || !HasEntry(SYM_DEFINE_VAR_LIST)) {
    result = PLCCOM_FAILED;
  } else {
    // Made before the call and freed again if the library returns no list.
    list = new DirectVarList;
    Access access = Bracket();
    list->hLibList = Fn<PF_SYM_DEFINE_VAR_LIST>(SYM_DEFINE_VAR_LIST)(ppszSymbols, ulNumOfSymbols);
    if (list->hLibList == nullptr) {
      delete list;
      list = nullptr;
      result = PLCCOM_FAILED;
    } else {
      list->ulCount = ulNumOfSymbols;
      // Records start null with zero capacity, so the first read allocates each one.
      list->values.assign(ulNumOfSymbols, nullptr);
      list->capacity.assign(ulNumOfSymbols, 0);
    }
  }
  // The handle is null on any failure, and plResult tells the reason.
  if (plResult) *plResult = result;
  return list;
}

void CPLCComDirect::FreeList(DirectVarList* list) {
  // Frees the value records and the wrapper only; the library's list is left to DeleteVarList.
  for (RTS_UI8* v : list->values) delete[] v;
  delete list;
}

RTS_I32 CPLCComDirect::DeleteVarList(RTS_HANDLE hVarList, RTS_I32) {
  auto* list = static_cast<DirectVarList*>(hVarList);
  if (list == nullptr) return PLCCOM_FAILED;
  // The library's list is released only when the delete entry exists, but the local wrapper is
  // always freed. The handle and any value pointers taken from it are invalid afterwards.
  if (auto del = Fn<PF_SYM_DELETE_VAR_LIST>(SYM_DELETE_VAR_LIST)) {
    Access access = Bracket();
    del(list->hLibList);
  }
  FreeList(list);
  return 0;
}

RTS_I32 CPLCComDirect::SendVarList(RTS_HANDLE hVarList, RTS_HANDLE, RTS_HANDLE hSem, RTS_I32* pbDone, RTS_I32,
                                   RTS_UI32*) {
  auto* list = static_cast<DirectVarList*>(hVarList);
  if (list == nullptr || list->hLibList == nullptr) return PLCCOM_INVALID_PARAMETER;
  // Set at once, even when the read then fails, because the read is synchronous. The event
  // argument is ignored.
  if (pbDone) *pbDone = 1;
  auto read = Fn<PF_SYM_READ_VAR_LIST>(SYM_READ_VAR_LIST);
  if (read == nullptr) return PLCCOM_FAILED;
  bool sem = !rts_null_or_invalid(hSem);
  // The caller's semaphore is taken before the library lock and released after it.
  if (sem) SysSemEnter(hSem);
  RTS_I32 answer = 0;
  {
    Access access = Bracket();
    answer = read(list->hLibList);
  }
  if (sem) SysSemLeave(hSem);
  // Success when the low 16 bits of the answer are non-zero.
  return static_cast<RTS_UI16>(answer) != 0 ? 0 : PLCCOM_FAILED;
}

RTS_I32 CPLCComDirect::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_I32 r = SendVarList(hVarList, nullptr, RTS_INVALID_HANDLE, nullptr, 0, nullptr);
  if (r != 0) return r;
  // The values are fetched only after the library read succeeded.
  return GetVarListValues(hVarList, pppValues, pulNumOfValues);
}

RTS_I32 CPLCComDirect::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  auto* list = static_cast<DirectVarList*>(hVarList);
  if (list == nullptr || list->hLibList == nullptr || pppValues == nullptr || pulNumOfValues == nullptr)
    return PLCCOM_INVALID_PARAMETER;
  *pulNumOfValues = 0;
  auto get = Fn<PF_SYM_GET_VALUE_LIST>(SYM_GET_VALUE_LIST);
  if (get == nullptr) return PLCCOM_FAILED;
  Access access = Bracket();
  void* values = get(list->hLibList);
  if (values == nullptr) return PLCCOM_FAILED;
  // One time stamp is shared by every record of this read.
  RTS_UI32 now = SysTimeRtcGet(nullptr);
  const DirectValueEntry* entries = DirectValueEntries(values);
  // All sizes are checked before any record changes, so an oversized value leaves every record as
  // it was.
  for (RTS_UI32 i = 0; i < list->ulCount; ++i)
    if (entries[i].ulSize > max_value_size) return PLCCOM_FAILED;
  for (RTS_UI32 i = 0; i < list->ulCount; ++i) {
    const DirectValueEntry& e = entries[i];
    // A record holds the size it was made for; a variable that grew gets a new one rather
    // than a write past the old.
    if (list->values[i] == nullptr || list->capacity[i] < e.ulSize) {
      delete[] list->values[i];
      // Zero-filled, with room for the header and value: ulSize 4 gives 4 + PLC_VALUE_BYTES_OFFSET
      // bytes. A value that shrinks keeps its record, and bytes past the new size stay from
      // earlier reads.
      list->values[i] = new RTS_UI8[std::size_t{e.ulSize} + PLC_VALUE_BYTES_OFFSET]();
      list->capacity[i] = e.ulSize;
    }
    RTS_UI8* record = list->values[i];
    // The time stamp takes the first sizeof(RTS_UI32) bytes of the record.
    std::memcpy(record, &now, sizeof now);
    record[PLC_VALUE_VALID_OFFSET] = 1;
    if (e.ulSize != 0 && e.pData != nullptr) std::memcpy(record + PLC_VALUE_BYTES_OFFSET, e.pData, e.ulSize);
  }
  *pppValues = list->values.data();
  *pulNumOfValues = list->ulCount;
  return 0;
}

RTS_I32 CPLCComDirect::WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                    RTS_UI32* pulValueSizes) {
  auto* list = static_cast<DirectVarList*>(hVarList);
  if (list == nullptr || list->hLibList == nullptr || ppValues == nullptr) return PLCCOM_INVALID_PARAMETER;
  auto get = Fn<PF_SYM_GET_VALUE_LIST>(SYM_GET_VALUE_LIST);
  auto write = Fn<PF_SYM_WRITE_VAR_LIST>(SYM_WRITE_VAR_LIST);
  if (get == nullptr || write == nullptr) return PLCCOM_FAILED;
  // The lock is held from fetching the library's buffers until the write has run.
  Access access = Bracket();
  void* values = get(list->hLibList);
  if (values == nullptr) return PLCCOM_FAILED;
  DirectValueEntry* entries = DirectValueEntries(values);
  // The library's sizes decide what is copied; a caller's array shorter than the list, a
  // missing value or a given size below the variable's would be read past, so it is refused
  // before anything is written.
  if (ulNumOfSymbols < list->ulCount) return PLCCOM_INVALID_PARAMETER;
  for (RTS_UI32 i = 0; i < list->ulCount; ++i)
    if (ppValues[i] == nullptr || (pulValueSizes && pulValueSizes[i] < entries[i].ulSize))
      return PLCCOM_INVALID_PARAMETER;
  for (RTS_UI32 i = 0; i < list->ulCount; ++i)
    if (entries[i].ulSize != 0 && entries[i].pData != nullptr)
      std::memcpy(entries[i].pData, ppValues[i], entries[i].ulSize);
  // Any non-zero answer counts here, not just the low 16 bits as in SendVarList.
  return write(list->hLibList) != 0 ? 0 : PLCCOM_FAILED;
}

RTS_I32 CPLCComDirect::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                 RTS_UI32* pulValueSizes) {
  // A temporary list without flags. A refused definition loses its reason, and the list is deleted
  // whatever the write returned.
  RTS_HANDLE list = DefineVarList(ppszSymbols, ulNumOfSymbols, 0, 0, nullptr);
  if (list == nullptr) return PLCCOM_FAILED;
  RTS_I32 r = WriteVarList(list, ulNumOfSymbols, ppValues, pulValueSizes);
  DeleteVarList(list, 0);
  return r;
}
