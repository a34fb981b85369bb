/*
 * Declares the C-linkage entry points of the symbolic access. They cover opening and closing
 * channels, login, logout and PLC-state queries, loading and browsing symbol tables online or from
 * files, and variable lists that are defined once and then read or written. Several requests take
 * a timeout and have a matching Result call that takes only the channel. Variable lists and
 * offline symbol sets are passed around as opaque SYMARTI_HANDLE pointers. Names with Ext add
 * per-variable sizes, and names with MP add kinds and consistency arguments.
 */
#pragma once
// SymARTI: the symbolic access the executable exports by name. Thin, checked entries into the
// symbol-table manager and the variable lists; every failure is kept as the channel's last
// error (or the process-wide one for channel -1).
#include "plc/arti/ARTIParams.h"
#include "plc/arti/SymVarList.h"

using SYMARTI_HANDLE = void*;

extern "C" {
RTS_UI32 SymARTIGetVersion();
const char* SymARTIGetVersionString();
RTS_I32 SymARTIGetLastError(RTS_I32 channel);
// Overwrites the stored code for one channel, or the process-wide code when channel is -1.
void SymARTISetLastError(RTS_I32 channel, RTS_I32 code);

// Has the longest of the three opening parameter lists. SymARTIOpenChannel stops after bufferSize,
// and SymARTIOpenChannelExt stops after the hardware type and version, so it drops the logger and
// its flag.
RTS_I32 SymARTIOpenChannelLogged(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize, RTS_UI16 hwType,
                                 RTS_UI16 hwVersion, RTS_HANDLE logger, RTS_UI8 logFlag);
RTS_I32 SymARTIOpenChannel(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize);
RTS_I32 SymARTIOpenChannelExt(ARTIDriverDesc* desc, RTS_I32 requested, RTS_I32 bufferSize, RTS_UI16 hwType,
                              RTS_UI16 hwVersion);
RTS_UI8 SymARTICloseChannel(RTS_I32 channel);
// Login, logout and the PLC-state query each take flags and a timeout. Each has a Result call
// taking only the channel, and SymARTIGetPLCStateResult hands the state back through its pointer.
RTS_UI8 SymARTILogin(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_UI8 SymARTILoginResult(RTS_I32 channel);
RTS_UI8 SymARTILoginResultEx(RTS_I32 channel, RTS_UI32* bufferSize);
RTS_UI8 SymARTILogout(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_UI8 SymARTILogoutResult(RTS_I32 channel);
RTS_UI8 SymARTIGetPLCState(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_UI8 SymARTIGetPLCStateResult(RTS_I32 channel, RTS_UI8* state);
// SymDefineByIndexes reads this size when a list is defined and can only lower the record's block
// limit to it. Blocks are built at that moment, so a later change does not re-split an existing
// list.
RTS_I32 SymARTIGetCommBufferSize(RTS_I32 channel);
RTS_I32 SymARTISetCommBufferSize(RTS_I32 channel, RTS_I32 size);
// When the record's identityCheck is zero, check_project in SymVarList.cpp returns at once. It
// then skips the project-state query that otherwise comes before name resolution and before every
// read or write send.
RTS_UI8 SymARTISetIdentityCheck(RTS_I32 channel, RTS_UI8 check);
void SymARTISetSymbolFilePath(const char* folder);
void SymARTISetSpecialMode(RTS_UI32 mode);

// SymARTILoadSymbols and SymARTILoadSymbolsFromFile take prefixes of this parameter list. All
// three hand the table back through symbols and count.
RTS_UI8 SymARTILoadSymbolsEx(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32 unused,
                             SymARTISymbolDesc** symbols, RTS_UI32* count, const char* controllerFile,
                             const char* localFile, const char* localName);
RTS_UI8 SymARTILoadSymbols(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32 unused,
                           SymARTISymbolDesc** symbols, RTS_UI32* count);
RTS_UI8 SymARTILoadSymbolsFromFile(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout, RTS_UI32 unused,
                                   SymARTISymbolDesc** symbols, RTS_UI32* count, const char* controllerFile);
RTS_UI8 SymARTILoadSDD(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout);
RTS_UI8 SymARTILoadSymbolsOfflineFromFile(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 unused1, RTS_UI32 unused2,
                                          SymARTISymbolDesc** symbols, RTS_UI32* count, const char* fileName);
// The handle returned through offline is what SymARTIGetSymbolsOffline and
// SymARTIDeleteSymbolsOffline take in place of a channel.
RTS_UI8 SymARTILoadSymbolsOfflineEx(RTS_UI32 unused1, RTS_UI32 unused2, SymARTISymbolDesc** symbols, RTS_UI32* count,
                                    const char* fileName, SYMARTI_HANDLE* offline, const char* localName);
RTS_UI8 SymARTILoadSymbolsOffline(RTS_UI32 unused1, RTS_UI32 unused2, SymARTISymbolDesc** symbols, RTS_UI32* count,
                                  const char* fileName, SYMARTI_HANDLE* offline);
RTS_UI8 SymARTIGetSymbols(RTS_I32 channel, SymARTISymbolDesc** symbols, RTS_UI32* count);
RTS_UI8 SymARTIGetSymbolsOffline(SYMARTI_HANDLE offline, SymARTISymbolDesc** symbols, RTS_UI32* count);
RTS_UI8 SymARTIDeleteSymbols(RTS_I32 channel);
RTS_UI8 SymARTIDeleteSymbolsOffline(SYMARTI_HANDLE offline);
RTS_UI32 SymARTIGetSDBProjectID(RTS_I32 channel);
RTS_UI32 SymARTIGetNumOfSymbols(RTS_I32 channel);
RTS_I32 SymARTISetBrowseEntry(RTS_I32 channel, const char* name);
const char* SymARTIGetNextSymbol(RTS_I32 channel);
SymARTISymbolDesc* SymARTIGetSymbolDesc(RTS_I32 channel);
// SymDefineByIndexes rejects any index at or beyond the size of the record's symbol table, so the
// ByIndex list definitions need indexes in that same range.
SymARTISymbolDesc* SymARTIGetSymbolDescByIndex(RTS_I32 channel, RTS_UI32 index);
RTS_UI32 SymARTIGetNumOfTypes(RTS_I32 channel);
SymARTITypeEntry* SymARTIGetTypeInfo(RTS_I32 channel, RTS_UI32 typeId);
RTS_I32 SymARTIGetState(RTS_I32 channel, RTS_UI32 timeout);
RTS_I32 SymARTIUpdateSDD(RTS_I32 channel, RTS_UI32 timeout);

// Each sizes entry belongs to the name at the same position. In SymDefineByIndexes a zero size
// fails, and a size above the symbol's is clamped to it. A smaller size must be a whole number of
// swap elements. kinds picks read blocks, write blocks or both, and consistency refuses to split a
// value across blocks.
SYMARTI_HANDLE SymARTIDefineVarListExtMP(RTS_I32 channel, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                         const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency);
SYMARTI_HANDLE SymARTIDefineVarListMP(RTS_I32 channel, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                      RTS_UI32 kinds, RTS_UI32 consistency);
SYMARTI_HANDLE SymARTIDefineVarListExt(RTS_I32 channel, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                                       const SymARTISizePair* sizes);
// Names starting with % that are not in the table, such as %MW3, are accepted. SymDefineByNames
// appends a descriptor for each one to the record's symbol table.
SYMARTI_HANDLE SymARTIDefineVarList(RTS_I32 channel, RTS_UI32 timeout, const char* const* names, RTS_UI32 count);
SYMARTI_HANDLE SymARTIDefineVarListByIndexExtMP(RTS_I32 channel, const RTS_UI32* indexes, RTS_UI32 count,
                                                const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency);
SYMARTI_HANDLE SymARTIDefineVarListByIndexMP(RTS_I32 channel, const RTS_UI32* indexes, RTS_UI32 count, RTS_UI32 kinds,
                                             RTS_UI32 consistency);
SYMARTI_HANDLE SymARTIDefineVarListByIndexExt(RTS_I32 channel, const RTS_UI32* indexes, RTS_UI32 count,
                                              const SymARTISizePair* sizes);
SYMARTI_HANDLE SymARTIDefineVarListByIndex(RTS_I32 channel, const RTS_UI32* indexes, RTS_UI32 count);
RTS_UI8 SymARTIDeleteVarList(RTS_I32 channel, SYMARTI_HANDLE list);
void SymARTIEnterVarListAccess(RTS_I32 unused, SYMARTI_HANDLE list);
void SymARTILeaveVarListAccess(RTS_I32 unused, SYMARTI_HANDLE list);
RTS_UI32 SymARTIGetNumOfVars(RTS_I32 channel, SYMARTI_HANDLE list);
RTS_UI8 SymARTISendVarListMP(RTS_I32 channel, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list,
                             RTS_UI32 consistency);
RTS_UI8 SymARTISendVarList(RTS_I32 channel, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list);
RTS_UI8 SymARTIUpdateVarListBlocks(RTS_I32 channel, RTS_UI32 timeout, SYMARTI_HANDLE list);
// In SymVarList.cpp each variable's buffer holds the reply's 4-byte word, then a validity byte,
// then the data from offset 5. SymUpdateRead fills these buffers under the list's semaphore.
RTS_UI8 SymARTIGetValues(RTS_I32 channel, SYMARTI_HANDLE list, RTS_UI8*** values, RTS_UI32* count);
RTS_UI8 SymARTIUpdateVarListMP(RTS_I32 channel, RTS_UI32 timeout, SYMARTI_HANDLE list, RTS_UI8*** values,
                               RTS_UI32* count, RTS_UI32 consistency);
RTS_UI8 SymARTIUpdateVarList(RTS_I32 channel, RTS_UI32 timeout, SYMARTI_HANDLE list, RTS_UI8*** values,
                             RTS_UI32* count);
RTS_UI8 SymARTIUpdateVarListExt(RTS_I32 channel, RTS_UI32 timeout, SYMARTI_HANDLE list, SymARTIValuePair** pairs,
                                RTS_UI32* count);
// values holds one pointer per list variable, in definition order. SymFillWrite fails on a null
// entry and copies each block's pieces from the pointer.
RTS_UI8 SymARTISendWriteVarListMP(RTS_I32 channel, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list,
                                  void* const* values, RTS_UI32 consistency);
RTS_UI8 SymARTISendWriteVarList(RTS_I32 channel, RTS_UI32 sendMode, RTS_UI32 timeout, SYMARTI_HANDLE list,
                                void* const* values);
RTS_UI8 SymARTIUpdateWriteVarListBlocks(RTS_I32 channel, RTS_UI32 timeout, SYMARTI_HANDLE list);
RTS_UI8 SymARTIWriteVarListMP(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list,
                              void* const* values, RTS_UI32 consistency);
RTS_UI8 SymARTIWriteVarList(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list,
                            void* const* values);
RTS_UI8 SymARTIWriteVarListExtMP(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list,
                                 const SymARTISizePair* pairs, RTS_UI32 consistency);
RTS_UI8 SymARTIWriteVarListExt(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, SYMARTI_HANDLE list,
                               const SymARTISizePair* pairs);
RTS_UI8 SymARTIWriteVarsMP(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names,
                           RTS_UI32 count, void* const* values, RTS_UI32 consistency);
RTS_UI8 SymARTIWriteVars(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names, RTS_UI32 count,
                         void* const* values);
RTS_UI8 SymARTIWriteVarsExtMP(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names,
                              RTS_UI32 count, const SymARTISizePair* pairs, RTS_UI32 consistency);
RTS_UI8 SymARTIWriteVarsExt(RTS_I32 channel, RTS_UI32 unused, RTS_UI32 timeout, const char* const* names,
                            RTS_UI32 count, const SymARTISizePair* pairs);
// SymSendWrite records the first list of a write as the record's lastWrite. SymUpdateWrite stores
// a failing block's code in that list's writeResult and resets it to zero when the first block's
// answer is taken.
RTS_UI8 SymARTIWriteResult(RTS_I32 channel);
}
