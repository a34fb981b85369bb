/*
 * Exposes the symbol layer as C functions over ARTI channels. Each open channel has a record in
 * the symbol manager holding its symbols, types, browse position and variable lists; offline
 * records come from symbol files without a channel. Failures store a code per channel with
 * SymSetError and return 0 or null, and SymARTIGetLastError reads it back. Reads and writes of a
 * list run as a send, then repeated updates while the list is the record's active read or write,
 * then fetching the values or the write result.
 */
#include "plc/arti/SymARTI.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "plc/arti/ARTIDrvBase.h"
#include "plc/arti/ARTIInterface.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/rts_types.h"

namespace {
// Bit 0 is handed to AddChannel, so a change affects only channels opened afterwards.
std::atomic<RTS_UI32> special_mode{0};

// Returns 0 so callers can report a failure in one expression.
RTS_UI8 failed(RTS_I32 channel, RTS_I32 code) {
  SymSetError(channel, code);
  return 0;
}
// A negative ARTI result becomes false with that code as the channel's error.
RTS_UI8 arti(RTS_I32 channel, RTS_I32 result) { return result < 0 ? failed(channel, result) : 1; }

SymChannelRecord* record_of(RTS_I32 channel) {
  SymbolTableMan* m = SymManager();
  // Null when the manager or the channel's record is missing; no error is stored here.
  return m ? m->GetSymbolList(channel) : nullptr;
}
SymChannelRecord* record_or_fail(RTS_I32 channel) {
  SymChannelRecord* r = record_of(channel);
  if (r == nullptr) SymSetError(channel, SYMARTI_NO_SYMBOLS);
  return r;
}
// The list, when it belongs to the channel's record.
SymVarList* list_of(RTS_I32 channel, SYMARTI_HANDLE handle) {
  SymChannelRecord* r = record_of(channel);
  auto* l = static_cast<SymVarList*>(handle);
  // The membership check rejects a handle of another channel, or one already deleted, before the
  // list is used.
  if (r == nullptr || l == nullptr || std::find(r->lists.begin(), r->lists.end(), l) == r->lists.end()) {
    SymSetError(channel, SYMARTI_ERR_ARGUMENT);
    return nullptr;
  }
  return l;
}
void hand_out(SymChannelRecord* r, SymARTISymbolDesc** symbols, RTS_UI32* count) {
  // These are pointers into the record's own symbol vector; null for an empty table.
  if (symbols) *symbols = r->symbols.symbols.empty() ? nullptr : r->symbols.symbols.data();
  if (count) *count = RTS_UI32(r->symbols.symbols.size());
}
// Trace lines of an open, before the channel's record exists.
void open_log(SymbolTableMan* m, RTS_UI8 logFlag, RTS_UI32 cls, const char* format, ...) {
  if (m == nullptr || !logFlag || rts_invalid(m->logger())) return;
  va_list args;
  va_start(args, format);
  LogAddArg(m->logger(), CMPID_CmpZEVIzuduzu, cls, 0, 0, format, args);
  va_end(args);
}

SymChannelRecord* offline_of(SYMARTI_HANDLE h) {
  SymbolTableMan* m = SymManager();
  auto* r = static_cast<SymChannelRecord*>(h);
  // Only records the manager knows as offline are accepted.
  return (m && r && m->IsOffline(r)) ? r : nullptr;
}
}  // namespace

extern "C" {
RTS_UI32 SymARTIGetVersion() { return 0x02050301; }
const char* SymARTIGetVersionString() { return "2.5.3.1"; }
RTS_I32 SymARTIGetLastError(RTS_I32 channel) { return SymGetError(channel); }
void SymARTISetLastError(RTS_I32 channel, RTS_I32 code) { SymSetError(channel, code); }

RTS_I32 SymARTIOpenChannelLogged(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize, RTS_UI16 hwType,
                                 RTS_UI16 hwVersion, RTS_HANDLE logger, RTS_UI8 logFlag) {
  SymbolTableMan* m = SymManager();
  // A given logger replaces the manager's. Otherwise a logger named SymARTI is created, but only
  // if the manager has none. Nothing changes without logFlag.
  if (m && logFlag) {
    if (!rts_invalid(logger)) {
      m->SetLogger(logger, false);
    } else if (rts_invalid(m->logger())) {
      LogOptions o{};
      std::strncpy(o.szName, "SymARTI", sizeof o.szName - 1);
      o.bEnable = 1;
      o.uiType = 0x6404;
      o.uiFilter = 0xFFFFFFFFu;
      o.iMaxEntries = 100;
      o.iMaxFileSize = 1000000;
      o.iMaxFiles = 5;
      RTS_HANDLE own = LogCreate(&o, nullptr);
      if (!rts_invalid(own)) m->SetLogger(own, true);
    }
  }
  open_log(m, logFlag, LOG_INFO, "SymARTI: V %s", SymARTIGetVersionString());
  open_log(m, logFlag, LOG_DEBUG, "ARTISymbol: ->SymARTIOpenChannelLogged(...)");
  if (desc == nullptr || m == nullptr) {
    // Failures before a record exists are stored under channel -1.
    SymSetError(-1, SYMARTI_ERR_ARGUMENT);
    open_log(m, logFlag, LOG_ERROR, "ARTISymbol: <-SymARTIOpenChannelLogged(bResult=SYMARTI_BAD_COMM)");
    return -1;
  }
  RTS_I32 channel = ARTIOpenChannelLogged(desc->lType, &desc->route, requested, bufferSize, m->logger());
  if (channel < 0) {
    // The ARTI error code itself becomes the stored error.
    SymSetError(-1, channel);
    open_log(m, logFlag, LOG_ERROR, "ARTISymbol: <-SymARTIOpenChannelLogged(lChannel=SYMARTI_BAD_COMM)");
    return -1;
  }
  SymChannelRecord* r = m->AddChannel(channel, desc, special_mode.load() & 1);
  if (r == nullptr) {
    // Without a record, the ARTI channel is closed again, so no channel stays open without one.
    ARTICloseChannel(channel);
    SymSetError(-1, SYMARTI_ERR_NO_RECORD);
    open_log(m, logFlag, LOG_ERROR, "ARTISymbol: <-SymARTIOpenChannelLogged(bChannel=SYMARTI_BAD_COMM)");
    return -1;
  }
  r->logging = logFlag;
  if (hwType) ARTISetHWDesc(channel, hwType, hwVersion);
  m->Log(r, LOG_DEBUG, "ARTISymbol: <-SymARTIOpenChannelLogged(lChannel=%ld)", long(channel));
  return channel;
}
RTS_I32 SymARTIOpenChannel(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize) {
  return SymARTIOpenChannelLogged(desc, requested, bufferSize, 0, 0, RTS_INVALID_HANDLE, 0);
}
RTS_I32 SymARTIOpenChannelExt(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize, RTS_UI16 hwType,
                              RTS_UI16 hwVersion) {
  return SymARTIOpenChannelLogged(desc, requested, bufferSize, hwType, hwVersion, RTS_INVALID_HANDLE, 0);
}
RTS_UI8 SymARTICloseChannel(RTS_I32 channel) {
  SymbolTableMan* m = SymManager();
  // The record is fetched before closing, so both trace lines go to its log.
  SymChannelRecord* record = record_of(channel);
  if (m) m->Log(record, LOG_DEBUG, "ARTISymbol: ->SymARTICloseChannel(ulChannel=%ld)", long(channel));
  RTS_I32 r = ARTICloseChannel(channel);
  if (m) m->Log(record, LOG_DEBUG, "ARTISymbol: <-SymARTICloseChannel(bResult=%d)", r >= 0 ? 1 : 0);
  // The record is removed even when the ARTI close failed; the ARTI result still decides the
  // return value.
  if (m) m->RemoveChannel(channel);
  return arti(channel, r);
}

RTS_UI8 SymARTILogin(RTS_I32 ch, RTS_UI32 flags, RTS_UI32 timeout) { return arti(ch, ARTILogin(ch, flags, timeout)); }
RTS_UI8 SymARTILoginResult(RTS_I32 ch) { return arti(ch, ARTIResultLogin(ch)); }
RTS_UI8 SymARTILoginResultEx(RTS_I32 ch, RTS_UI32* size) { return arti(ch, ARTIResultLoginEx(ch, size)); }
RTS_UI8 SymARTILogout(RTS_I32 ch, RTS_UI32 flags, RTS_UI32 timeout) { return arti(ch, ARTILogout(ch, flags, timeout)); }
RTS_UI8 SymARTILogoutResult(RTS_I32 ch) { return arti(ch, ARTIResultLogout(ch)); }
RTS_UI8 SymARTIGetPLCState(RTS_I32 ch, RTS_UI32 flags, RTS_UI32 timeout) {
  return arti(ch, ARTIGetRTState(ch, flags, timeout));
}
RTS_UI8 SymARTIGetPLCStateResult(RTS_I32 ch, RTS_UI8* state) { return arti(ch, ARTIResultGetRTState(ch, state)); }
// These pass the ARTI result through and store no error.
RTS_I32 SymARTIGetCommBufferSize(RTS_I32 ch) { return ARTIGetCommBufferSize(ch); }
RTS_I32 SymARTISetCommBufferSize(RTS_I32 ch, RTS_I32 size) { return ARTISetCommBufferSize(ch, size); }
RTS_UI8 SymARTISetIdentityCheck(RTS_I32 ch, RTS_UI8 check) {
  SymChannelRecord* r = record_of(ch);
  // The flag is only stored in the record here.
  if (r == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  r->identityCheck = check;
  return 1;
}
void SymARTISetSymbolFilePath(const char* folder) {
  if (SymbolTableMan* m = SymManager()) m->SetSymbolFilePath(folder);
}
void SymARTISetSpecialMode(RTS_UI32 mode) { special_mode = mode; }

RTS_UI8 SymARTILoadSymbolsEx(RTS_I32 ch, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32, SymARTISymbolDesc** symbols,
                             RTS_UI32* count, const char* controllerFile, const char* localFile, const char* localName) {
  // The unnamed fourth parameter is ignored; symbols and count may be null, as SymARTILoadSDD
  // passes them.
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return 0;
  if (!SymManager()->FillSymbolList(ch, motorola, timeout, r, controllerFile, localFile, localName)) return 0;
  hand_out(r, symbols, count);
  return 1;
}
RTS_UI8 SymARTILoadSymbols(RTS_I32 ch, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32 unused,
                           SymARTISymbolDesc** symbols, RTS_UI32* count) {
  return SymARTILoadSymbolsEx(ch, motorola, timeout, unused, symbols, count, nullptr, nullptr, nullptr);
}
RTS_UI8 SymARTILoadSymbolsFromFile(RTS_I32 ch, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32 unused,
                                   SymARTISymbolDesc** symbols, RTS_UI32* count, const char* controllerFile) {
  return SymARTILoadSymbolsEx(ch, motorola, timeout, unused, symbols, count, controllerFile, nullptr, nullptr);
}
RTS_UI8 SymARTILoadSDD(RTS_I32 ch, RTS_UI8 motorola, RTS_UI32 timeout) {
  return SymARTILoadSymbolsEx(ch, motorola, timeout, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}
RTS_UI8 SymARTILoadSymbolsOfflineFromFile(RTS_I32 ch, RTS_UI8 motorola, RTS_UI32, RTS_UI32,
                                          SymARTISymbolDesc** symbols, RTS_UI32* count, const char* fileName) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr || !SymManager()->LoadSymbolFile(ch, motorola, r, fileName, nullptr)) return 0;
  hand_out(r, symbols, count);
  return 1;
}
RTS_UI8 SymARTILoadSymbolsOfflineEx(RTS_UI32, RTS_UI32, SymARTISymbolDesc** symbols, RTS_UI32* count,
                                    const char* fileName, SYMARTI_HANDLE* offline, const char* localName) {
  SymbolTableMan* m = SymManager();
  // Without a manager, the call fails under channel -1.
  if (m == nullptr) return failed(-1, SYMARTI_NO_SYMBOLS);
  SymChannelRecord* r = m->NewOffline();
  // A record that fails to load is deleted again, so no offline handle is left behind.
  if (!m->LoadSymbolFile(-1, 0, r, fileName, localName)) {
    m->DeleteOffline(r);
    return 0;
  }
  hand_out(r, symbols, count);
  // The record itself serves as the offline handle.
  if (offline) *offline = r;
  return 1;
}
RTS_UI8 SymARTILoadSymbolsOffline(RTS_UI32 a, RTS_UI32 b, SymARTISymbolDesc** symbols, RTS_UI32* count,
                                  const char* fileName, SYMARTI_HANDLE* offline) {
  return SymARTILoadSymbolsOfflineEx(a, b, symbols, count, fileName, offline, nullptr);
}
RTS_UI8 SymARTIGetSymbols(RTS_I32 ch, SymARTISymbolDesc** symbols, RTS_UI32* count) {
  // Unlike the load functions, both outputs are required here.
  if (symbols == nullptr || count == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return 0;
  hand_out(r, symbols, count);
  return 1;
}
RTS_UI8 SymARTIGetSymbolsOffline(SYMARTI_HANDLE offline, SymARTISymbolDesc** symbols, RTS_UI32* count) {
  SymChannelRecord* r = offline_of(offline);
  if (r == nullptr || symbols == nullptr || count == nullptr) return failed(-1, SYMARTI_ERR_ARGUMENT);
  hand_out(r, symbols, count);
  return 1;
}
RTS_UI8 SymARTIDeleteSymbols(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  return r && SymManager()->ClearSymbols(r) ? 1 : 0;
}
RTS_UI8 SymARTIDeleteSymbolsOffline(SYMARTI_HANDLE offline) {
  SymChannelRecord* r = offline_of(offline);
  if (r == nullptr) return failed(-1, SYMARTI_ERR_ARGUMENT);
  // The handle names a deleted record after this.
  SymManager()->DeleteOffline(r);
  return 1;
}
RTS_UI32 SymARTIGetSDBProjectID(RTS_I32 ch) {
  SymChannelRecord* r = record_of(ch);
  // Gives 0 without a record and stores no error.
  return r ? r->projectId() : 0;
}
RTS_UI32 SymARTIGetNumOfSymbols(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  return r ? RTS_UI32(r->symbols.symbols.size()) : 0;
}
RTS_I32 SymARTISetBrowseEntry(RTS_I32 ch, const char* name) {
  if (name == nullptr) return SymSetError(ch, SYMARTI_ERR_ARGUMENT), -1;
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return -1;
  RTS_SIZE i = FindSymbol(r->symbols, name);
  // FindSymbol reports a miss with an index at or past the table size.
  if (i >= r->symbols.symbols.size()) return SymSetError(ch, SYMARTI_NOT_FOUND), -1;
  // SymARTIGetNextSymbol continues after this index.
  r->browseIndex = RTS_UI32(i);
  return RTS_I32(i);
}
const char* SymARTIGetNextSymbol(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return nullptr;
  // With three symbols at browse index 2, 3 >= 3 gives SYMARTI_EOT; at index 1 it moves to 2 and
  // returns that name.
  if (RTS_SIZE(r->browseIndex) + 1 >= r->symbols.symbols.size()) return SymSetError(ch, SYMARTI_EOT), nullptr;
  return r->symbols.symbols[++r->browseIndex].pszName;
}
SymARTISymbolDesc* SymARTIGetSymbolDesc(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  // A record without symbols has nothing at any browse index.
  if (r == nullptr || r->browseIndex >= r->symbols.symbols.size()) return nullptr;
  return &r->symbols.symbols[r->browseIndex];
}
SymARTISymbolDesc* SymARTIGetSymbolDescByIndex(RTS_I32 ch, RTS_UI32 index) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return nullptr;
  if (index >= r->symbols.symbols.size()) {
    // An index at or past the table size is logged with the size and reported as SYMARTI_EOT.
    SymManager()->Log(r, LOG_ERROR, "ARTISymbol: SymARTIGetSymbolDescByIndex(), index not below %ld",
                      long(r->symbols.symbols.size()));
    return SymSetError(ch, SYMARTI_EOT), nullptr;
  }
  return &r->symbols.symbols[index];
}
RTS_UI32 SymARTIGetNumOfTypes(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return 0;
  // A record without a type list reports SYMARTI_NO_TYPES rather than a count of 0.
  if (r->symbols.type_list() == nullptr) return SymSetError(ch, SYMARTI_NO_TYPES), 0;
  return r->symbols.typeList.ulCount;
}
SymARTITypeEntry* SymARTIGetTypeInfo(RTS_I32 ch, RTS_UI32 typeId) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return nullptr;
  // typeId indexes the types vector directly and must be below its size.
  if (r->symbols.type_list() == nullptr || typeId >= r->symbols.types.size())
    return SymSetError(ch, SYMARTI_NO_TYPES), nullptr;
  return &r->symbols.types[typeId];
}
RTS_I32 SymARTIGetState(RTS_I32 ch, RTS_UI32 timeout) {
  SymChannelRecord* r = record_or_fail(ch);
  return r ? SymManager()->ProjectState(ch, timeout, r) : 0;
}
RTS_I32 SymARTIUpdateSDD(RTS_I32 ch, RTS_UI32 timeout) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return 0;
  SymbolTableMan* m = SymManager();
  m->Log(r, LOG_DEBUG, "ARTISymbol: ->SymARTIUpdateSDD(ulChannel=%ld, ulTimeout=%ud)", long(ch), unsigned(timeout));
  // Only SYMARTI_SDD_CHANGED triggers a reload, with the byte order the record keeps; any other
  // state except no project is returned as it is.
  RTS_I32 state = m->ProjectState(ch, timeout, r);
  if (state == SYMARTI_SDD_NOPROJECT) {
    SymSetError(ch, SYMARTI_NO_PROJECT);
    m->Log(r, LOG_DEBUG, "ARTISymbol: <-SymARTIUpdateSDD(bState=SYMARTI_SDD_NOPROJECT)");
    return 0;
  }
  if (state != SYMARTI_SDD_CHANGED) {
    m->Log(r, LOG_DEBUG, "ARTISymbol: <-SymARTIUpdateSDD(bState=%d)", int(state));
    return state;
  }
  // A failed reload returns 0, and the error is the one the load stored.
  if (SymARTILoadSymbols(ch, r->motorola, timeout, 0, nullptr, nullptr)) {
    m->Log(r, LOG_DEBUG, "ARTISymbol: <-SymARTIUpdateSDD(bState=SYMARTI_SDD_CHANGED)");
    return SYMARTI_SDD_CHANGED;
  }
  m->Log(r, LOG_DEBUG, "ARTISymbol: <-SymARTIUpdateSDD(bResult=%d)", 0);
  return 0;
}

SYMARTI_HANDLE SymARTIDefineVarListExtMP(RTS_I32 ch, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                         const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency) {
  SymbolTableMan* m = SymManager();
  SymChannelRecord* r = record_of(ch);
  if (r == nullptr) {
    SymSetError(ch, SYMARTI_NO_SYMBOLS);
    return nullptr;
  }
  SymVarList* l = nullptr;
  // Definition runs between the manager's Enter and Leave, and every exit below passes Leave.
  m->Enter();
  RTS_I32 code = SymDefineByNames(*m, r, timeout, names, count, sizes, kinds, consistency, &l);
  if (code != 0) {
    const char* const prefix = "   SymARTIDefineVarListExtMP(): -> %s";
    // Each known code gets its own log line; the argument and split codes are logged under the
    // index-based name.
    switch (code) {
      case SYMARTI_NO_PROJECT: m->Log(r, LOG_ERROR, prefix, "no project"); break;
      case SYMARTI_CHANGED: m->Log(r, LOG_ERROR, prefix, "symbols changed"); break;
      case ARTI_ERR_MEMORY: m->Log(r, LOG_ERROR, prefix, "memory for index array failed"); break;
      case SYMARTI_NOT_FOUND:
        // Names starting with % are skipped, and only the first name missing from the table is
        // logged.
        for (RTS_UI32 i = 0; names && i < count; ++i)
          if (names[i] && names[i][0] != '%' && FindSymbol(r->symbols, names[i]) == r->symbols.symbols.size()) {
            m->Log(r, LOG_ERROR, "   SymARTIDefineVarListExtMP(): -> symbol %s not found", names[i]);
            break;
          }
        break;
      case SYMARTI_ERR_ARGUMENT:
      case SYMARTI_READ_SPLIT:
      case SYMARTI_WRITE_TOO_BIG:
      case SYMARTI_WRITE_SPLIT:
      case SYMARTI_SWAP_SIZE:
        m->Log(r, LOG_ERROR, "      SymARTIDefineVarListByIndexExtMP(): --> failed, returns NULL");
        m->Log(r, LOG_ERROR, prefix, "SymARTIDefineVarListByIndexExtMP() failed");
        break;
      default: m->Log(r, LOG_ERROR, prefix, "failed"); break;
    }
  }
  m->Leave();
  return l;
}
SYMARTI_HANDLE SymARTIDefineVarListMP(RTS_I32 ch, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                      RTS_UI32 kinds, RTS_UI32 consistency) {
  return SymARTIDefineVarListExtMP(ch, timeout, names, count, nullptr, kinds, consistency);
}
SYMARTI_HANDLE SymARTIDefineVarListExt(RTS_I32 ch, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                       const SymARTISizePair* sizes) {
  if (sizes == nullptr) return SymSetError(ch, SYMARTI_ERR_ARGUMENT), nullptr;
  // The Ext variants demand sizes and define with kinds 3 and consistency 0, as the plain variants
  // do.
  return SymARTIDefineVarListExtMP(ch, timeout, names, count, sizes, 3, 0);
}
SYMARTI_HANDLE SymARTIDefineVarList(RTS_I32 ch, RTS_UI32 timeout, const char* const* names, RTS_UI32 count) {
  return SymARTIDefineVarListExtMP(ch, timeout, names, count, nullptr, 3, 0);
}
SYMARTI_HANDLE SymARTIDefineVarListByIndexExtMP(RTS_I32 ch, const RTS_UI32* indexes, RTS_UI32 count,
                                                const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency) {
  if (indexes == nullptr) return SymSetError(ch, SYMARTI_ERR_ARGUMENT), nullptr;
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return nullptr;
  SymVarList* l = nullptr;
  SymManager()->Enter();
  // The handle returned is whatever SymDefineByIndexes left in l.
  SymDefineByIndexes(r, indexes, count, sizes, kinds, consistency, &l);
  SymManager()->Leave();
  return l;
}
SYMARTI_HANDLE SymARTIDefineVarListByIndexMP(RTS_I32 ch, const RTS_UI32* indexes, RTS_UI32 count, RTS_UI32 kinds,
                                             RTS_UI32 consistency) {
  return SymARTIDefineVarListByIndexExtMP(ch, indexes, count, nullptr, kinds, consistency);
}
SYMARTI_HANDLE SymARTIDefineVarListByIndexExt(RTS_I32 ch, const RTS_UI32* indexes, RTS_UI32 count,
                                              const SymARTISizePair* sizes) {
  if (sizes == nullptr) return SymSetError(ch, SYMARTI_ERR_ARGUMENT), nullptr;
  return SymARTIDefineVarListByIndexExtMP(ch, indexes, count, sizes, 3, 0);
}
SYMARTI_HANDLE SymARTIDefineVarListByIndex(RTS_I32 ch, const RTS_UI32* indexes, RTS_UI32 count) {
  return SymARTIDefineVarListByIndexExtMP(ch, indexes, count, nullptr, 3, 0);
}
RTS_UI8 SymARTIDeleteVarList(RTS_I32 ch, SYMARTI_HANDLE handle) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr) return 0;
  SymChannelRecord* r = l->record;
  // Record pointers to the list are cleared first, so active checks and SymARTIWriteResult never
  // see a deleted list.
  for (SymVarList** ref : {&r->activeRead, &r->activeWrite, &r->lastWrite})
    if (*ref == l) *ref = nullptr;
  r->lists.erase(std::find(r->lists.begin(), r->lists.end(), l));
  delete l;
  return 1;
}
void SymARTIEnterVarListAccess(RTS_I32, SYMARTI_HANDLE list) {
  // The handle is not matched against the channel; a null handle does nothing.
  if (list) SysSemEnter(static_cast<SymVarList*>(list)->sem);
}
void SymARTILeaveVarListAccess(RTS_I32, SYMARTI_HANDLE list) {
  if (list) SysSemLeave(static_cast<SymVarList*>(list)->sem);
}
RTS_UI32 SymARTIGetNumOfVars(RTS_I32 ch, SYMARTI_HANDLE handle) {
  SymVarList* l = list_of(ch, handle);
  return l ? RTS_UI32(l->indexes.size()) : 0;
}

RTS_UI8 SymARTISendVarListMP(RTS_I32 ch, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE handle,
                             RTS_UI32 consistency) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr) return 0;
  // Any list already reading on the record blocks a new read.
  if (l->record->activeRead) return failed(ch, SYMARTI_ACTIVE);
  // Read consistency requires the list to fit one read block.
  if ((consistency & CF_READ_CONSISTENCE) && l->readBlocks.size() > 1) return failed(ch, SYMARTI_READ_CONSISTENCY);
  // Block and completed counters restart, so values from an earlier pass are not counted.
  l->readBlock = 0;
  l->completed = 0;
  // SymSendRead returns 0 on success, which becomes 1 here.
  return SymSendRead(*SymManager(), l, sendMode, timeout) == 0;
}
RTS_UI8 SymARTISendVarList(RTS_I32 ch, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list) {
  return SymARTISendVarListMP(ch, sendMode, timeout, list, 2);
}
RTS_UI8 SymARTIUpdateVarListBlocks(RTS_I32 ch, RTS_UI32 timeout, SYMARTI_HANDLE handle) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr) return 0;
  // Alternates taking a reply and sending the next block in mode 1 until the list is no longer the
  // active read; a list that is not active returns 1 at once.
  while (l->record->activeRead == l) {
    if (SymUpdateRead(l) != 0) return 0;
    if (l->record->activeRead == l && SymSendRead(*SymManager(), l, 1, timeout) != 0) return 0;
  }
  return 1;
}
RTS_UI8 SymARTIGetValues(RTS_I32 ch, SYMARTI_HANDLE handle, RTS_UI8*** values, RTS_UI32* count) {
  // Outputs are cleared first, so every failure leaves null and 0.
  if (values) *values = nullptr;
  if (count) *count = 0;
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr || values == nullptr || count == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  // A pending read reply is taken only when the channel state is 2 or more; completed counts the
  // values read so far.
  if (l->record->activeRead == l && ARTIGetState(ch) >= 2 && SymUpdateRead(l) != 0) return 0;
  *values = l->values.data();
  *count = l->completed;
  return 1;
}
RTS_UI8 SymARTIUpdateVarListMP(RTS_I32 ch, RTS_UI32 timeout, SYMARTI_HANDLE list, RTS_UI8*** values, RTS_UI32* count,
                               RTS_UI32 consistency) {
  // Each step runs only when the one before it succeeded.
  return SymARTISendVarListMP(ch, 1, timeout, list, consistency) && SymARTIUpdateVarListBlocks(ch, timeout, list) &&
         SymARTIGetValues(ch, list, values, count);
}
RTS_UI8 SymARTIUpdateVarList(RTS_I32 ch, RTS_UI32 timeout, SYMARTI_HANDLE list, RTS_UI8*** values, RTS_UI32* count) {
  return SymARTIUpdateVarListMP(ch, timeout, list, values, count, 0);
}
RTS_UI8 SymARTIUpdateVarListExt(RTS_I32 ch, RTS_UI32 timeout, SYMARTI_HANDLE handle, SymARTIValuePair** pairs,
                                RTS_UI32* count) {
  RTS_UI8** values = nullptr;
  if (!SymARTIUpdateVarList(ch, timeout, handle, &values, count)) return 0;
  // SymARTIUpdateVarList has already checked the handle, so it is used directly.
  auto* l = static_cast<SymVarList*>(handle);
  l->pairs.clear();
  for (RTS_SIZE i = 0; i < l->indexes.size(); ++i)
    l->pairs.push_back({&l->record->symbols.symbols[l->indexes[i]], l->values[i]});
  if (pairs) *pairs = l->pairs.data();
  return 1;
}

RTS_UI8 SymARTISendWriteVarListMP(RTS_I32 ch, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE handle,
                                  void* const* values, RTS_UI32 consistency) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr || values == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  SymbolTableMan* m = SymManager();
  bool split = (consistency & CF_WRITE_CONSISTENCE) && l->writeBlocks.size() > 1;
  // An active write on the record or a split under write consistency refuses the send; the split
  // code wins when both apply.
  if (l->record->activeWrite || split) {
    m->Log(l->record, LOG_ERROR, "      SymARTISendWriteVarListMP(): active handle");
    return failed(ch, split ? SYMARTI_WRITE_SPLIT : SYMARTI_ACTIVE);
  }
  // Values are packed into the list before the first block is sent.
  if (SymFillWrite(l, values) != 0) return 0;
  l->writeBlock = 0;
  // SymSendWrite returns 0 on success; any failure is logged below.
  if (SymSendWrite(*m, l, sendMode, timeout) == 0) return 1;
  m->Log(l->record, LOG_ERROR, "      SymARTISendWriteVarListMP(): -> VarSendWriteVarList() failed");
  return 0;
}
RTS_UI8 SymARTISendWriteVarList(RTS_I32 ch, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list,
                                void* const* values) {
  return SymARTISendWriteVarListMP(ch, sendMode, timeout, list, values, 2);
}
RTS_UI8 SymARTIUpdateWriteVarListBlocks(RTS_I32 ch, RTS_UI32 timeout, SYMARTI_HANDLE handle) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr) return 0;
  SymbolTableMan* m = SymManager();
  while (l->record->activeWrite == l) {
    // Mirrors the read loop: take the write reply, then send the next block in mode 1 while the
    // list remains the active write.
    if (SymUpdateWrite(l) != 0) {
      m->Log(l->record, LOG_ERROR, "         SymARTIUpdateWriteVarListBlocks(): -> VarUpdateWriteValues() failed");
      return 0;
    }
    if (l->record->activeWrite == l && SymSendWrite(*m, l, 1, timeout) != 0) {
      m->Log(l->record, LOG_ERROR, "         SymARTIUpdateWriteVarListBlocks(): -> VarSendWriteVarList() failed");
      return 0;
    }
  }
  return 1;
}
RTS_UI8 SymARTIWriteVarListMP(RTS_I32 ch, RTS_UI32, RTS_UI32 timeout, SYMARTI_HANDLE handle, void* const* values,
                              RTS_UI32 consistency) {
  SymVarList* l = list_of(ch, handle);
  SymbolTableMan* m = SymManager();
  if (l == nullptr || values == nullptr) {
    // The log goes to the channel's record when it has one, since the list may be unusable.
    if (m) m->Log(record_of(ch), LOG_ERROR, "   SymARTIWriteVarListMP(): invalid handle");
    return failed(ch, SYMARTI_ERR_ARGUMENT);
  }
  // The list's write mode and its reduced sizes must agree: FULL with reduced sizes, or REDUCED
  // without them, fails as SYMARTI_WRITE_MODE.
  if (l->writeMode == WRITE_MODE_FULL && !l->reduced.empty()) {
    m->Log(l->record, LOG_ERROR, "   SymARTIWriteVarListMP(): ulWriteMode == FULL but reduced write size");
    return failed(ch, SYMARTI_WRITE_MODE);
  }
  if (l->writeMode == WRITE_MODE_REDUCED && l->reduced.empty()) {
    m->Log(l->record, LOG_ERROR, "   SymARTIWriteVarListMP(): ulWriteMode == REDUCED but no reduced sizes");
    return failed(ch, SYMARTI_WRITE_MODE);
  }
  // Always sends in mode 1, ignoring the second parameter, then drives every block.
  if (!SymARTISendWriteVarListMP(ch, 1, timeout, handle, values, consistency)) {
    m->Log(l->record, LOG_ERROR, "   SymARTIWriteVarListMP(): -> SymARTISendWriteVarListMP() failed");
    return 0;
  }
  if (!SymARTIUpdateWriteVarListBlocks(ch, timeout, handle)) {
    m->Log(l->record, LOG_ERROR, "   SymARTIWriteVarListMP(): -> SymARTIUpdateWriteVarListBlocks() failed");
    return 0;
  }
  // writeResult, set during the updates, decides the final outcome.
  return l->writeResult == 0 ? 1 : failed(ch, l->writeResult);
}
RTS_UI8 SymARTIWriteVarList(RTS_I32 ch, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list, void* const* values) {
  return SymARTIWriteVarListMP(ch, unused, timeout, list, values, 2);
}
RTS_UI8 SymARTIWriteVarListExtMP(RTS_I32 ch, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE handle,
                                 const SymARTISizePair* pairs, RTS_UI32 consistency) {
  SymVarList* l = list_of(ch, handle);
  if (l == nullptr || pairs == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  std::vector<void*> values;
  // pairs must hold one entry per list variable; only their pValue fields are passed on.
  for (RTS_SIZE i = 0; i < l->indexes.size(); ++i) values.push_back(pairs[i].pValue);
  l->writeMode = WRITE_MODE_REDUCED;
  RTS_UI8 ok = SymARTIWriteVarListMP(ch, unused, timeout, handle, values.data(), consistency);
  // The mode is REDUCED for this write only and is reset to FULL afterwards, whatever it was
  // before.
  l->writeMode = WRITE_MODE_FULL;
  return ok;
}
RTS_UI8 SymARTIWriteVarListExt(RTS_I32 ch, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list,
                               const SymARTISizePair* pairs) {
  return SymARTIWriteVarListExtMP(ch, unused, timeout, list, pairs, 2);
}

namespace {
// Defines a temporary write list, writes it and deletes it on every path.
RTS_UI8 write_vars(RTS_I32 ch, RTS_UI32 timeout, const char* const* names, RTS_UI32 count, void* const* values,
                   const SymARTISizePair* pairs, RTS_UI32 consistency) {
  SymbolTableMan* m = SymManager();
  SymChannelRecord* r = record_of(ch);
  const bool plain = pairs == nullptr;
  // The list is defined with kinds 2 and without the write-consistency bit; that bit is checked
  // below against the list's block count.
  SYMARTI_HANDLE list = SymARTIDefineVarListExtMP(ch, timeout, names, count, pairs, 2, consistency & ~CF_WRITE_CONSISTENCE);
  if (list == nullptr) {
    if (m && plain) m->Log(r, LOG_ERROR, "SymARTIWriteVarsMP(): -> SymARTIDefineVarListMP() failed, hVarList = NULL");
    return 0;
  }
  RTS_UI8 ok = 0;
  // The block count is read from the defined list before anything is sent.
  RTS_SIZE blocks = static_cast<SymVarList*>(list)->writeBlocks.size();
  if ((consistency & CF_WRITE_CONSISTENCE) && blocks > 1) {
    if (plain)
      m->Log(r, LOG_ERROR, "SymARTIWriteVarsMP(): CF_WRITE_CONSISTENCE is set but ulMsgWriteCount=%ld", long(blocks));
    // The temporary list is still deleted on this path.
    SymSetError(ch, SYMARTI_WRITE_SPLIT);
  } else {
    ok = plain ? SymARTIWriteVarListMP(ch, 0, timeout, list, values, consistency)
               : SymARTIWriteVarListExtMP(ch, 0, timeout, list, pairs, consistency);
    if (!ok && plain) m->Log(r, LOG_ERROR, "SymARTIWriteVarsMP(): SymARTIWriteVarListMP() failed");
  }
  // The error is saved around the delete so it survives SymARTIDeleteVarList.
  RTS_I32 error = SymGetError(ch);
  SymARTIDeleteVarList(ch, list);
  SymSetError(ch, error);
  return ok;
}
}  // namespace

RTS_UI8 SymARTIWriteVarsMP(RTS_I32 ch, RTS_UI32, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                           void* const* values, RTS_UI32 consistency) {
  return write_vars(ch, timeout, names, count, values, nullptr, consistency);
}
RTS_UI8 SymARTIWriteVars(RTS_I32 ch, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                         void* const* values) {
  RTS_UI8 ok = SymARTIWriteVarsMP(ch, unused, timeout, names, count, values, 2);
  if (!ok && SymManager()) SymManager()->Log(record_of(ch), LOG_ERROR, "SymARTIWriteVars(): SymARTIWriteVarsMP() failed");
  return ok;
}
RTS_UI8 SymARTIWriteVarsExtMP(RTS_I32 ch, RTS_UI32, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                              const SymARTISizePair* pairs, RTS_UI32 consistency) {
  // Pairs are required, since a null pointer would select the plain path in write_vars.
  if (pairs == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  return write_vars(ch, timeout, names, count, nullptr, pairs, consistency);
}
RTS_UI8 SymARTIWriteVarsExt(RTS_I32 ch, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                            const SymARTISizePair* pairs) {
  return SymARTIWriteVarsExtMP(ch, unused, timeout, names, count, pairs, 2);
}
RTS_UI8 SymARTIWriteResult(RTS_I32 ch) {
  SymChannelRecord* r = record_or_fail(ch);
  if (r == nullptr) return 0;
  if (r->lastWrite == nullptr) return failed(ch, SYMARTI_ERR_ARGUMENT);
  RTS_I32 result = r->lastWrite->writeResult;
  // lastWrite is cleared on reading, so a second call without a new write fails with
  // SYMARTI_ERR_ARGUMENT.
  r->lastWrite = nullptr;
  return result == 0 ? 1 : failed(ch, result);
}
}
