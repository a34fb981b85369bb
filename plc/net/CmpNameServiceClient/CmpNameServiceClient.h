#pragma once
// The name-service client: resolves controllers on the controller network (all of them, by
// name, by node address or by block-driver address) and hands every answer's node record to
// the requester's callback; requests end by answer, by time-out or at the runtime's exit.
#include "plc/net/CmpNameServiceClient/NSAnswer.h"
#include "plc/net/net_types.h"

using PF_NS_CALLBACK3 = void (*)(RTS_RESULT result, NodeAddress node, const NSNodeRecord* record, RTS_UI16 type,
                                 RTS_UI8 blkDrvType, void* user, RTS_I32 last);
// The older callbacks receive their byte records (the answer types 0x102 and 0x101, from byte 8).
using PF_NS_CALLBACK2 = void (*)(RTS_RESULT result, NodeAddress node, const RTS_UI8* record, RTS_UI16 type,
                                 void* user, RTS_I32 last);
using PF_NS_CALLBACK1 = PF_NS_CALLBACK2;

RTS_RESULT NSResolveAll3(RTS_UI32 timeoutMs, void* user, PF_NS_CALLBACK3 callback);
RTS_RESULT NSResolveName3(const RTS_WCHAR* name, RTS_UI32 timeoutMs, RTS_I32 firstAnswerEnds, void* user,
                          PF_NS_CALLBACK3 callback);
RTS_RESULT NSResolveAddress3(NodeAddress node, RTS_UI32 timeoutMs, void* user, PF_NS_CALLBACK3 callback);
RTS_RESULT NSResolveBlkDrvAddress3(RTS_UI8 driverType, RTS_UI8 flags, RTS_UI8 addressBits,
                                   const BlkDrvAddress* address, RTS_UI32 timeoutMs, void* user,
                                   PF_NS_CALLBACK3 callback);
RTS_RESULT NSAdjustResolveTimeout(RTS_UI32 timeoutMs, RTS_UI32 requestId);

RTS_RESULT NSResolveAll2(void* user, PF_NS_CALLBACK2 callback);
RTS_RESULT NSResolveAll(void* user, PF_NS_CALLBACK1 callback);
RTS_RESULT NSResolveAddress2(NodeAddress node, void* user, PF_NS_CALLBACK2 callback);
RTS_RESULT NSResolveAddress(NodeAddress node, void* user, PF_NS_CALLBACK1 callback);
RTS_RESULT NSResolveBlkDrvAddress2(RTS_UI8 driverType, RTS_UI8 flags, RTS_UI8 addressBits,
                                   const BlkDrvAddress* address, void* user, PF_NS_CALLBACK2 callback);
RTS_RESULT NSResolveName(const RTS_WCHAR* name, void* user, PF_NS_CALLBACK1 callback);

// The router's handler of protocol id 4.
RTS_RESULT NSClientHandleData(RTS_HANDLE router, RTS_UI32 interfaceHandle, RTS_UI8 protocolId, RTS_UI8 protocolByte,
                              RTS_UI32 senderRelative, RTS_I32 senderOffset, RTS_UI32 senderLength,
                              RTS_UI8* senderWords, RTS_UI32 receiverRelative, RTS_I32 receiverOffset,
                              RTS_UI32 receiverLength, RTS_UI8* receiverWords, RTS_UI8* payload, RTS_I32 length,
                              RTS_I32 signal);

RTS_RESULT CmpNameServiceClient__Entry(CMInitStruct* init);
