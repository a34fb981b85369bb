#pragma once
// The client side of the controller network's channels: open requests to a controller, the
// channel buffers made from its answers, numbered handles for the application, sending,
// receiving, error reports and closing, with references so that the channel layer, the
// communication cycle and the application can use a channel at once.
#include "plc/net/CmpChannelMgr/ChannelBuffer.h"

inline constexpr RTS_UI32 CMPID_CmpChannelClient = 8;

enum : RTS_RESULT {
  ERR_CHANNEL_REFUSED = 391,         // open response result 1
  ERR_CHANNEL_REFUSED_2 = 400,       // open response result 2
  ERR_CHANNEL_OPEN_TIMEOUT = 418,
  ERR_CHANNEL_SIZE_MISMATCH = 419,   // the controller offered more than was asked for
  ERR_CHANNEL_NO_MEMORY = 426,
  ERR_CHANNEL_NO_HANDLE = 417,
};

// Application callbacks get the pointer-sized value in the third field of the owner record.
using PF_NETCLIENT_MESSAGE_RECEIVED = void (*)(RTS_UINTPTR value, RTS_UI16 handle, RTS_UI8* message,
                                               RTS_UI32 length);
using PF_NETCLIENT_CHANNEL_ERROR = void (*)(RTS_UINTPTR value, RTS_UI16 handle, RTS_RESULT error);
struct NetClientAppInterface {
  const void* owner;
  PF_NETCLIENT_MESSAGE_RECEIVED messageReceived;
  PF_NETCLIENT_CHANNEL_ERROR channelError;
};
using PF_NETCLIENT_FOR_EACH = void (*)(ChannelBuffer* channel, RTS_UINTPTR value);

RTS_RESULT NetClientOpenChannel(RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                                RTS_UI32 messageSize, RTS_UI32* requestId);
RTS_RESULT NetClientOpenChannelResult(RTS_UI32 requestId, RTS_UI16* handle, RTS_UI32* messageSize,
                                      RTS_UI32* flags);
// Gives up a request before its result was taken: the request goes, so a late answer to it
// opens nothing, and a channel its answer already opened is closed.
RTS_RESULT NetClientOpenChannelGiveUp(RTS_UI32 requestId);
RTS_RESULT NetClientSend(RTS_UI16 handle, const RTS_UI8* message, RTS_UI32 length);
RTS_RESULT NetClientGetStatus(RTS_UI16 handle, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done, RTS_UI32* total);
RTS_RESULT NetClientCloseChannel(RTS_UI16 handle);
RTS_RESULT NetClientRegisterAppInterface(RTS_UI16 handle, NetClientAppInterface* app);
RTS_RESULT NetClientUnregisterAppInterface(RTS_UI16 handle, NetClientAppInterface* app);

// Used by the channel layer.
RTS_RESULT NetClientGetChannel(RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                               RTS_UI16 channelId, ChannelBuffer** channel);
RTS_RESULT NetClientReleaseChannel(ChannelBuffer* channel);
RTS_RESULT NetClientForEachChannel(PF_NETCLIENT_FOR_EACH function, RTS_UINTPTR value);
RTS_RESULT NetClientMessageReceived(ChannelBuffer* channel, RTS_UI8* message, RTS_UI32 length);
RTS_RESULT NetClientChannelError(ChannelBuffer* channel, RTS_RESULT error);
RTS_RESULT NetClientHandleMetaResponse(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                                       const RTS_UI8* words, const RTS_UI8* package, RTS_I32 packageLength);

RTS_RESULT CmpChannelClient__Entry(CMInitStruct* init);
