#pragma once
// Layer 3 of the controller network: router instances with their interface slots, router
// packets (first byte 0xC5), routing, address-less broadcasts with loop detection, send
// queues, protocol handlers, and the node-address management of the interfaces.
#include "plc/net/net_types.h"

// Protocol ids.
enum : RTS_UI8 {
  ROUTER_PROT_ADDR_REQUEST = 1, ROUTER_PROT_ADDR_NOTIFY = 2, ROUTER_PROT_NS_REQUEST = 3, ROUTER_PROT_NS_REPLY = 4,
  ROUTER_PROT_CHANNEL = 0x40,
};

// A registered protocol handler: (router, protocol id, sender as four values, receiver as
// four values, payload, length, protocol byte, signal value).
using PF_ROUTER_PROTOCOL_HANDLER = RTS_RESULT (*)(RTS_HANDLE router, RTS_UI8 protocolId, RTS_UI32 senderRelative,
                                                  RTS_I32 senderOffset, RTS_UI32 senderLength, RTS_UI8* senderWords,
                                                  RTS_UI32 receiverRelative, RTS_I32 receiverOffset,
                                                  RTS_UI32 receiverLength, RTS_UI8* receiverWords, RTS_UI8* payload,
                                                  RTS_I32 length, RTS_UI8 protocolByte, RTS_I32 signal);
// The channel layer's entry: the same as the name service's without the signal value.
using PF_CHANNEL_HANDLE_DATA = RTS_RESULT (*)(RTS_HANDLE router, RTS_UI32 interfaceHandle, RTS_UI8 protocolId,
                                              RTS_UI8 protocolByte, RTS_UI32 senderRelative, RTS_I32 senderOffset,
                                              RTS_UI32 senderLength, RTS_UI8* senderWords, RTS_UI32 receiverRelative,
                                              RTS_I32 receiverOffset, RTS_UI32 receiverLength,
                                              RTS_UI8* receiverWords, RTS_UI8* payload, RTS_I32 length);

// Sending and receiving.
RTS_RESULT RouterSend2(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                       RTS_UI8 protocolId, RTS_UI8 protocolByte, RTS_UI8 priority, const RTS_UI8* payload,
                       RTS_I32 payloadLength, RTS_I32 queue);
RTS_RESULT RouterSend(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length, const RTS_UI8* words,
                      RTS_UI8 protocolId, RTS_UI8 protocolByte, RTS_UI8 priority, const RTS_UI8* payload,
                      RTS_I32 payloadLength);
RTS_RESULT RouterHandleData(RTS_UI32 interfaceHandle, BlkDrvAddress sender, RTS_UI8* packet, RTS_I32 length);
RTS_RESULT RouterGetBlkAddresses(RTS_UI8* packet, RTS_I32 length, RouterAddressRef* receiver,
                                 RouterAddressRef* sender, RTS_I32* payloadOffset);
RTS_I32 RouterCompareAddresses(const RouterAddressRef* a, const RouterAddressRef* b);
RTS_RESULT RouterRegisterProtocolHandler(RTS_UI8 protocolId, PF_ROUTER_PROTOCOL_HANDLER handler);

// Size limits.
RTS_RESULT RouterGetMaxMessageSize(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                                   const RTS_UI8* words, RTS_UI16* size);
RTS_RESULT RouterGetMaxMessageSizeByAddressLength(RTS_HANDLE router, RTS_UI32 length, RTS_UI16* size);
RTS_RESULT RouterGetMaxAddressSize(RTS_HANDLE router, RTS_UI32 relative, RTS_I32 offset, RTS_UI32 length,
                                   const RTS_UI8* words, RTS_UI8* size);
RTS_RESULT RouterGetBlkDrvType(RTS_UI32 interfaceHandle, RTS_UI8* type);

// Interfaces, addresses and instances.
RTS_RESULT RouterRegisterNetworkInterface2(const NetworkInterfaceInfo* info, RTS_UI32* handle);
RTS_RESULT RouterRegisterNetworkInterface(const NetworkInterfaceInfoV1* info, RTS_UI32* handle);
RTS_RESULT RouterRegisterOnDemandNWInterface(const NetworkInterfaceInfoV1* info, RTS_UINTPTR unused,
                                             RTS_UI32* handle);
RTS_RESULT RouterUnregisterNetworkInterface(RTS_UI32 handle);
RTS_RESULT RouterGetInstanceByName(const char* name, RTS_HANDLE* router);
RTS_RESULT RouterGetName(RTS_HANDLE router, char* buffer, RTS_I32 size);
RTS_RESULT RouterGetHostAddress(RTS_HANDLE router, NodeAddress* address);
RTS_RESULT RouterGetParentAddress(RTS_HANDLE router, NodeAddress* address);
RTS_RESULT RouterCalculateNodeAddr(RTS_UI16 driverType, RTS_UI8 addressBits, const BlkDrvAddress* address,
                                   NodeAddress* node);

RTS_RESULT CmpRouter__Entry(CMInitStruct* init);
