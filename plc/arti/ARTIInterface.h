/*
 * Declares the C-linkage entry points that ARTIInterface.cpp defines; each takes the channel
 * number an open returned and reaches that channel's driver or record through the channel table.
 * Replies to sent data come back through a per-channel queue. GetMessage, ReleaseMessage, GetError
 * and GetNotification each act only when the front entry is of their own kind.
 */
#pragma once
// The ARTI functions the executable exports by name: channels, raw requests and replies,
// buffers and byte order, and the services built on them. Every function returns 0 or a
// positive count on success and a negative ARTI code on failure.
#include "plc/runtime/rts_types.h"

extern "C" {
// The number holds the same four parts as the version string, one per byte, with the first part in
// the top byte.
RTS_UI32 ARTIGetVersion();
const char* ARTIGetVersionString();

RTS_I32 ARTIOpenChannelLogged(RTS_I32 type, void* params, RTS_I32 requestedChannel, RTS_I32 bufferSize,
                              RTS_HANDLE logger);
RTS_I32 ARTIOpenChannel(RTS_I32 type, void* params, RTS_I32 requestedChannel, RTS_I32 bufferSize);
RTS_I32 ARTICloseChannel(RTS_I32 channel);

RTS_I32 ARTIGetCommBufferSize(RTS_I32 channel);
RTS_I32 ARTISetCommBufferSize(RTS_I32 channel, RTS_I32 size);
RTS_I32 ARTISetCommTimeout(RTS_I32 channel, RTS_UI32 ms);
RTS_I32 ARTIGetCommTimeout(RTS_I32 channel, RTS_UI32* ms);
RTS_I32 ARTISetCommThreadPrio(RTS_I32 channel, RTS_UI32 priority);
RTS_I32 ARTIEnterDriverAccess(RTS_I32 channel);
RTS_I32 ARTILeaveDriverAccess(RTS_I32 channel);

RTS_I32 ARTISetLastError(RTS_I32 channel, RTS_I32 value);
RTS_I32 ARTIGetLastError(RTS_I32 channel, RTS_I32* value);
RTS_I32 ARTISetHWDesc(RTS_I32 channel, RTS_UI16 type, RTS_UI16 version);
// Type and version share one 32-bit per-channel value, with type in the low half; either output
// may be null, but not both.
RTS_I32 ARTIGetHWDesc(RTS_I32 channel, RTS_UI16* type, RTS_UI16* version);

RTS_I32 ARTISendData(RTS_I32 channel, const void* data, RTS_I32 size, RTS_UI32 flags, RTS_UI32 timeout);
RTS_I32 ARTIGetState(RTS_I32 channel);
RTS_I32 ARTIGetReplySize(RTS_I32 channel);
// Copies the front entry only when it is a reply; release is passed to the driver unchanged.
RTS_I32 ARTIGetMessage(RTS_I32 channel, void* buffer, RTS_I32 size, RTS_UI8 release);
RTS_I32 ARTIReleaseMessage(RTS_I32 channel);
// pair receives two 32-bit values and is zeroed first whenever it is non-null, so a failure leaves
// 0, 0.
RTS_I32 ARTIGetError(RTS_I32 channel, RTS_I32* pair, RTS_UI8 release);
RTS_I32 ARTIGetNotification(RTS_I32 channel, RTS_I32* pair, RTS_UI8 release);

// Returns zero-filled memory from calloc, to be handed back through ARTIDeleteBuffer, which also
// nulls the pointer.
RTS_I32 ARTIGetBuffer(void** buffer, RTS_I32 size);
RTS_I32 ARTIDeleteBuffer(void** buffer);
// Reverses all size bytes when the low byte of motorola differs from the host order, which is 0.
void ARTISwap(RTS_I32 motorola, void* data, RTS_I32 size);

// Services.
RTS_I32 ARTILogin(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_I32 ARTILogout(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_I32 ARTIGetRTState(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_I32 ARTIGetIdentity(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout);
RTS_I32 ARTIGetRTFileInfo(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const char* fileName);
RTS_I32 ARTIReadRTFile(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const char* fileName);
RTS_I32 ARTIWriteRTFile(RTS_I32 channel, RTS_UI32 flags, RTS_UI32 timeout, const void* data, RTS_I32 size,
                        const char* fileName);
RTS_I32 ARTIResultLogin(RTS_I32 channel);
RTS_I32 ARTIResultLoginEx(RTS_I32 channel, RTS_UI32* bufferSize);
RTS_I32 ARTIResultLogout(RTS_I32 channel);
RTS_I32 ARTIResultWriteRTFile(RTS_I32 channel);
RTS_I32 ARTIResultGetRTState(RTS_I32 channel, RTS_UI8* state);
RTS_I32 ARTIResultGetIdentityEx(RTS_I32 channel, RTS_UI32* identity, char* name, RTS_I32 nameSize);
RTS_I32 ARTIResultGetIdentity(RTS_I32 channel, RTS_UI32* identity);
RTS_I32 ARTIResultGetRTFileInfo(RTS_I32 channel, RTS_UI32* fileSize);
RTS_I32 ARTIResultReadRTFileExt(RTS_I32 channel, RTS_UI8** buffer, RTS_I32* length, RTS_I32 capacity,
                                RTS_I32 allocate);
RTS_I32 ARTIResultReadRTFile(RTS_I32 channel, RTS_UI8* buffer, RTS_I32* length, RTS_I32 capacity);
RTS_I32 ARTIGetValues(RTS_I32 channel, void* buffer, RTS_I32 capacity);
}
