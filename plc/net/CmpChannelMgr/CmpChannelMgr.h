#pragma once
// Layer 4 of the controller network: messages carried reliably and in order over a channel
// as numbered blocks in router packets of protocol 0x40, with a sliding window,
// retransmission, round-trip estimation, reassembly and the channel time-out.
#include "plc/net/CmpChannelMgr/ChannelBuffer.h"

inline constexpr RTS_UI32 CMPID_CmpChannelMgr = 9;

enum : RTS_RESULT {
  ERR_CHANNEL_NOT_SENDMODE = 421,  // not this side's turn, or a message still under way
  ERR_CHANNEL_MSG_TOO_BIG = 425,
  ERR_CHANNEL_TIMEOUT = 418,
  ERR_CHANNEL_CHECKSUM = 420,
};
// Status values of NetworkGetStatus.
enum : RTS_UI16 { CHS_IDLE = 1, CHS_SENDING = 16, CHS_RECEIVING = 17, CHS_WAITING = 4096 };

struct ChannelBufferInit {
  void* buffer;
  RTS_HANDLE router;
  RTS_UI32 bufferSize;
  RTS_UI16 channelId;
  RTS_UI32 relative;
  RTS_I32 offset;
  RTS_UI32 length;
  const RTS_UI8* words;
  RTS_UI16 flags;
  RTS_UI32 requestedSize;
  RTS_UI16 maxBlockSize;  // 0: the router's limit for the peer
};

RTS_UI32 NetworkGetChBufferSize(RTS_UI32 messageSize, RTS_UI16 maxBlockSize, RTS_UI16* ringSize);
RTS_UI32 NetworkInitChannelBuffer2(const ChannelBufferInit* init);
RTS_UI32 NetworkInitChannelBuffer(const ChannelBufferInit* init);
RTS_RESULT NetworkSendMessage(ChannelBuffer* channel, const RTS_UI8* message, RTS_UI32 length);
RTS_RESULT NetworkSendMetaPkg(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                              const RTS_UI8* words, RTS_UI8* package, RTS_I32 packageLength);
RTS_RESULT NetworkGetStatus(ChannelBuffer* channel, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done,
                            RTS_UI32* total);
RTS_RESULT NetworkGetChannelInfo(ChannelBuffer* channel, void* out, RTS_UI32* size);
RTS_RESULT ChannelMgrHandleData(RTS_HANDLE router, RTS_UI32 interfaceHandle, RTS_UI8 protocolId,
                                RTS_UI8 protocolByte, RTS_UI32 senderRelative, RTS_I32 senderOffset,
                                RTS_UI32 senderLength, RTS_UI8* senderWords, RTS_UI32 receiverRelative,
                                RTS_I32 receiverOffset, RTS_UI32 receiverLength, RTS_UI8* receiverWords,
                                RTS_UI8* payload, RTS_I32 length);
// CRC-32 of a meta package with its checksum field taken as 0.
RTS_UI32 ChannelMetaCrc(const RTS_UI8* package, RTS_I32 length);

RTS_RESULT CmpChannelMgr__Entry(CMInitStruct* init);
