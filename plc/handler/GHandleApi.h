/*
 * Lists each GHandle export once in the X-macro GHND_ENTRY_POINTS as a name, a result type and a
 * parenthesised parameter list. The list is expanded here into GHandleApi, a record of
 * null-initialised function pointers in the list's order. Any other expansion of the same list
 * with a different X, such as one that looks each name up, stays in step with the members, because
 * both come from one list. GHndGatewayParams, GHndDialogBlock and GHndSymbol cross the boundary by
 * pointer, so their layout has to match the library's; this is why GHndSymbol is packed. The
 * constants below are option ids, parameter kinds, block sizes, an error value and a completion
 * message with its two outcomes, all used with those calls.
 */
#pragma once
// The entry points of the gateway handler library "GHandle" as the V2 gateway channel calls
// them, in the order they are fetched, and the records both sides share. The library lies
// outside this program: a missing export stays null and the channel checks before each call.
#include "plc/runtime/rts_types.h"

// The gateway parameter block: the library's own contents, kept by the channel. Its first
// 32-bit word is non-zero once parameters are set.
struct GHndGatewayParams {
  // This is the only word whose meaning is given here. The rest of the record is opaque to this
  // program, and only its size and alignment matter.
  RTS_UI32 ulFirst;
  RTS_UI32 ulReserved;
  // Six pointer-sized slots. The record is 4 + 4 + 6 × 8 = 56 bytes on a 64-bit build and 4 + 4 +
  // 6 × 4 = 32 bytes on a 32-bit build.
  void* pData[6];
};

// What the library's parameter dialog edits: the parameters and the device description and
// table it shows.
struct GHndDialogBlock {
  // Embedded by value as the first member, so a pointer to the block also points at its
  // parameters.
  GHndGatewayParams gp;
  RTS_HANDLE hDevDesc;
  RTS_HANDLE hDevTab;
};

// One symbol of the library's lists, packed (20 bytes with 32-bit pointers; native pointers here).
#pragma pack(push, 1)
struct GHndSymbol {
  // With 1-byte packing, the 32-bit layout is 4 + 4 + 2 + 4 + 4 + 2 = 20 bytes. Native 64-bit
  // pointers make it 8 + 8 + 2 + 4 + 4 + 2 = 28 bytes, and neither layout has padding.
  const char* pszName;
  const char* pszType;
  RTS_UI16 usArea;
  RTS_UI32 ulOffset;
  RTS_UI32 ulSize;
  // A fixed two-character field, not a terminated string of any length.
  char szAccess[2];
};
#pragma pack(pop)

// Byte offsets two apart, so the first field named here can span at most two bytes before the
// second begins.
inline constexpr RTS_UI32 GHND_NOTIFY_KIND_OFFSET = 0, GHND_NOTIFY_VALUE_OFFSET = 2;
// Parameter kinds; GHndClientSetGP is the list entry that takes a kind, a length and a block.
inline constexpr RTS_I32 GHND_GP_TCPIP = 1, GHND_GP_LOCAL = 4;
// The TCP/IP block is the 260-byte address field plus 4 more bytes, 264 in all.
inline constexpr RTS_UI32 GHND_TCPIP_BLOCK_SIZE = 264, GHND_TCPIP_ADDRESS_SIZE = 260;
// Option ids; GHndClientSetDWord is the only list entry that takes an option together with a
// 32-bit value.
inline constexpr RTS_I32 GHND_OPTION_TRIES = 1, GHND_OPTION_TIMEOUT = 2, GHND_OPTION_12 = 12;
// Of type RTS_I32, like the results of GHndClientGetLastError and most other entries.
inline constexpr RTS_I32 GHND_ERROR_SYMBOLS_CHANGED = 19;
// GHndSymOpenChannel is the only entry that takes a window handle and a message number. The two
// outcomes are pointer-sized, like a message parameter.
inline constexpr RTS_UI32 GHND_WM_COMPLETION = 14131;
inline constexpr RTS_UINTPTR GHND_WM_FAILED = 1, GHND_WM_DONE = 2;

// name, result, parameters
#define GHND_ENTRY_POINTS(X)                                                                                    \
  X(GHndClientGConnectGatewayEx, RTS_HANDLE, (GHndGatewayParams * gp))                                        \
  X(GHndClientGDisconnectGateway, RTS_I32, (RTS_HANDLE hGateway))                                             \
  X(GHndClientConnectGatewayEx, RTS_I32, (GHndGatewayParams * gp))                                            \
  X(GHndClientDisconnectGateway, RTS_I32, ())                                                                 \
  X(GHndSymGOpenChannelEx3, RTS_HANDLE,                                                                       \
    (RTS_HANDLE hGateway, RTS_HANDLE hDevDesc, RTS_I32 reserved, RTS_HANDLE hEvent, RTS_UI32 ulBufferSize,    \
     RTS_I32 mode))                                                                                           \
  X(GHndSymOpenChannelEx3, RTS_HANDLE,                                                                        \
    (RTS_HANDLE hDevDesc, RTS_I32 reserved, RTS_HANDLE hEvent, RTS_UI32 ulBufferSize, RTS_I32 mode))          \
  X(GHndSymOpenChannelEx2, RTS_HANDLE,                                                                        \
    (RTS_HANDLE hDevDesc, RTS_I32 reserved, RTS_HANDLE hEvent, RTS_UI32 ulBufferSize))                        \
  X(GHndSymOpenChannel, RTS_HANDLE, (RTS_HANDLE hDevDesc, RTS_I32 reserved, RTS_HANDLE hWnd, RTS_UI32 msg))   \
  X(GHndSymSetMotorola, RTS_I32, (RTS_HANDLE hChannel, RTS_I32 bMotorola))                                    \
  X(GHndSymCloseChannel, RTS_I32, (RTS_HANDLE hChannel))                                                      \
  X(GHndSymSetSDBName, RTS_I32, (RTS_HANDLE hChannel, const char* name))                                      \
  X(GHndSymSetTargetBufferSize, RTS_I32, (RTS_HANDLE hChannel, RTS_UI32 size))                                \
  X(GHndSymLogin, RTS_I32, (RTS_HANDLE hChannel))                                                             \
  X(GHndSymLoginResult, RTS_I32, (RTS_HANDLE hChannel))                                                       \
  X(GHndSymLoginResultEx, RTS_I32, (RTS_HANDLE hChannel, RTS_UI32 * pulSize))                                 \
  X(GHndSymLogout, RTS_I32, (RTS_HANDLE hChannel))                                                            \
  X(GHndSymLogoutResult, RTS_I32, (RTS_HANDLE hChannel))                                                      \
  X(GHndSymGetNotifyParam, const RTS_UI8*, (RTS_HANDLE hChannel))                                             \
  X(GHndSymGetProjectId, RTS_UI32, (RTS_HANDLE hChannel))                                                     \
  X(GHndSymGetProjectInfo, RTS_I32, (RTS_HANDLE hChannel))                                                    \
  X(GHndSymPLCProjectId, RTS_I32, (RTS_HANDLE hChannel))                                                      \
  X(GHndSymPLCProjectIdResult, RTS_UI32, (RTS_HANDLE hChannel))                                               \
  X(GHndSymLoadSymbolsEx, RTS_I32,                                                                            \
    (RTS_HANDLE hChannel, RTS_I32 reserved, GHndSymbol * *ppList, RTS_UI32 * pulCount, RTS_I32 bMotorola))    \
  X(GHndSymDeleteSymbols, RTS_I32, (RTS_HANDLE hChannel))                                                     \
  X(GHndSymGetAllSymbols, RTS_I32, (RTS_HANDLE hChannel, GHndSymbol * *ppList, RTS_UI32 * pulCount))          \
  X(GHndSymPLCState, RTS_I32, (RTS_HANDLE hChannel))                                                          \
  X(GHndSymPLCStateResult, RTS_I32, (RTS_HANDLE hChannel, RTS_UI8 * pState))                                  \
  X(GHndSymDefineVarListEx, RTS_HANDLE,                                                                       \
    (RTS_HANDLE hChannel, char** names, RTS_UI32 count, RTS_I32 mode, RTS_I32 reserved))                      \
  X(GHndSymDeleteVarList, RTS_I32, (RTS_HANDLE hChannel, RTS_HANDLE hList))                                   \
  X(GHndSymSendVarListEx, RTS_I32, (RTS_HANDLE hChannel, RTS_HANDLE hList, RTS_I32 reserved))                 \
  X(GHndSymGetValues, RTS_I32, (RTS_HANDLE hChannel, RTS_HANDLE hList, RTS_UI8*** pppValues, RTS_UI32* pulCount)) \
  X(GHndSymWriteVarListEx, RTS_I32, (RTS_HANDLE hChannel, RTS_HANDLE hList, RTS_UI8** values, RTS_I32 reserved)) \
  X(GHndSymWriteVarsEx, RTS_I32,                                                                              \
    (RTS_HANDLE hChannel, char** names, RTS_UI32 count, RTS_UI8** values, RTS_I32 reserved))                  \
  X(GHndSymWriteResult, RTS_I32, (RTS_HANDLE hChannel))                                                       \
  X(GHndSymWriteResultEx, RTS_I32, (RTS_HANDLE hChannel, RTS_HANDLE hList))                                   \
  X(GHndClientSetGP, RTS_I32,                                                                                 \
    (GHndGatewayParams * gp, RTS_I32 kind, RTS_UI32 length, const void* block, const char* password))         \
  X(GHndClientInitGP, RTS_I32, (GHndGatewayParams * gp))                                                      \
  X(GHndClientCopyGP, RTS_I32, (GHndGatewayParams * target, const GHndGatewayParams* source))                 \
  X(GHndClientClearGP, RTS_I32, (GHndGatewayParams * gp))                                                     \
  X(GHndClientSaveGP, RTS_I32, (const GHndGatewayParams* gp, void* buffer))                                   \
  X(GHndClientGetSizeOfGP, RTS_UI32, (const GHndGatewayParams* gp))                                           \
  X(GHndClientGetDeviceTable, RTS_I32, (RTS_HANDLE hDevTab))                                                  \
  X(GHndClientGGetDeviceTable, RTS_I32, (RTS_HANDLE hGateway, RTS_HANDLE hDevTab))                            \
  X(GHndClientGetProjectName, RTS_I32, (RTS_HANDLE hChannel, char* buffer, RTS_I32 length))                   \
  X(GHndClientWrite, RTS_I32, (RTS_HANDLE hChannel, const RTS_UI8* request, RTS_UI32 length))                 \
  X(GHndClientRead, RTS_UI32, (RTS_HANDLE hChannel, RTS_UI8* buffer, RTS_UI32 length))                        \
  X(GHndClientGetLastError, RTS_I32, (RTS_HANDLE hChannel))                                                   \
  X(GHndClientSetDWord, RTS_I32, (RTS_HANDLE hChannel, RTS_I32 option, RTS_UI32 value))                       \
  X(GHndDevTabCreate, RTS_HANDLE, ())                                                                         \
  X(GHndDevTabDestroy, RTS_I32, (RTS_HANDLE hDevTab))                                                         \
  X(GHndDevTabGetDeviceByName, RTS_HANDLE, (RTS_HANDLE hDevTab, const char* name))                            \
  X(GHndDevDescSetProjectName, RTS_I32, (RTS_HANDLE hDevDesc, const char* name))                              \
  X(GHndDevDescSetInstanceName, RTS_I32, (RTS_HANDLE hDevDesc, const char* name))                             \
  X(GHndDevDescDuplicate, RTS_HANDLE, (RTS_HANDLE hDevDesc))                                                  \
  X(GHndDevDescAssign, RTS_I32, (RTS_HANDLE target, RTS_HANDLE source))                                       \
  X(GHndDevTabAssign, RTS_I32, (RTS_HANDLE target, RTS_HANDLE source))                                        \
  X(GHndDevTabDuplicate, RTS_HANDLE, (RTS_HANDLE hDevTab))                                                    \
  X(GHndDevDescCreate, RTS_HANDLE, (const char* name, const char* instance, const char* project))             \
  X(GHndDevDescClear, RTS_I32, (RTS_HANDLE hDevDesc))                                                         \
  X(GHndDevDescDestroy, RTS_I32, (RTS_HANDLE hDevDesc))                                                       \
  X(GHndDevDescGetParameterByName, RTS_HANDLE, (RTS_HANDLE hDevDesc, const char* name))                       \
  X(GHndDevDescGetParameterById, RTS_HANDLE, (RTS_HANDLE hDevDesc, RTS_UI32 id))                              \
  X(GHndParamDescGetParameter, RTS_HANDLE, (RTS_HANDLE hParamDesc))                                           \
  X(GHndParamDestroy, RTS_I32, (RTS_HANDLE hParam))                                                           \
  X(GHndParamDescDestroy, RTS_I32, (RTS_HANDLE hParamDesc))                                                   \
  X(GHndParamSetValue, RTS_I32, (RTS_HANDLE hParam, const char* value))                                       \
  X(GHndClientParameterDialog, RTS_I32, (RTS_HANDLE hParent, GHndDialogBlock * block))                        \
  X(GHndClientLinkToProject, RTS_I32, (RTS_HANDLE hChannel, const char* project))                             \
  X(GHndClientLinkToProjectEx, RTS_I32, (RTS_HANDLE hChannel, const char* project))                           \
  X(GHndSymLoadSymbolsOfflineEx, RTS_HANDLE,                                                                  \
    (GHndGatewayParams * gp, RTS_HANDLE hDevDesc, RTS_I32 reserved, GHndSymbol*** pppList, RTS_UI32* pulCount, \
     RTS_I32 bMotorola, const char* project))                                                                 \
  X(GHndSymDeleteOfflineSymbolList, RTS_I32, (RTS_HANDLE hList))

// Holds function pointers only, so copying it copies the bindings and loads nothing.
struct GHandleApi {
// For example, GHndSymLogin expands to RTS_I32 (*GHndSymLogin)(RTS_HANDLE hChannel) = nullptr.
// Each member is null until it is assigned.
#define GHND_MEMBER(name, result, params) result(*name) params = nullptr;
  GHND_ENTRY_POINTS(GHND_MEMBER)
#undef GHND_MEMBER
};
