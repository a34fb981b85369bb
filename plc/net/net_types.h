#pragma once
// Types every layer of the controller network shares: node and block-driver addresses, the
// address references into router packets, the record a block driver registers an interface
// with, and the network layers' result codes. Address words keep their wire byte order in
// memory (most significant byte first), so they are handled as bytes, never as host integers.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 NODEADDR_MAX_WORDS = 15;

struct NodeAddress {
  RTS_UI32 length;     // valid words, 0 to 15
  RTS_UI16 words[16];  // each word as its two wire bytes
};

struct BlkDrvAddress {
  RTS_UI32 length;    // valid bytes, 0 (every node of the network) to 8
  RTS_UI8 bytes[8];   // most significant first
};

// One address inside a router packet; `words` points at the wire bytes inside the packet.
struct RouterAddressRef {
  RTS_UI32 relative;
  RTS_I32 offset;
  RTS_UI32 length;
  RTS_UI8* words;
};

using PF_BLKDRV_SEND = RTS_RESULT (*)(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data,
                                      RTS_I32 length);

inline constexpr RTS_I32 NETWORKINTERFACE_NAME_SIZE = 20;

// What a block driver registers per network interface; the older record stops after `name`.
struct NetworkInterfaceInfoV1 {
  PF_BLKDRV_SEND send;
  RTS_UINTPTR driverHandle;
  RTS_I32 maxBlockSize;
  RTS_I32 addressBits;
  RTS_UI32 reserved;
  BlkDrvAddress address;
  char name[NETWORKINTERFACE_NAME_SIZE];
};
struct NetworkInterfaceInfo : NetworkInterfaceInfoV1 {
  RTS_UI32 driverType;
  RTS_UI32 reserved2;
};

// Block-driver types of the node-information vocabulary.
enum : RTS_UI16 { BDT_TCP = 1, BDT_SERIAL = 2, BDT_USB = 3, BDT_SHM = 4, BDT_UDP = 5 };

inline constexpr RTS_UI32 RTS_INVALID_ITF = 0xFFFFFFFFu;
inline constexpr RTS_I32 ROUTER_MAX_PACKET = 512;

// Result codes of the network layers.
inline constexpr RTS_RESULT ERR_BUSY = 6;
inline constexpr RTS_RESULT ERR_NOBUFFER = 11;
inline constexpr RTS_RESULT ERR_INVALIDHANDLE = 16;
inline constexpr RTS_RESULT ERR_NOT_ALLOWED = 32;
inline constexpr RTS_RESULT ERR_PACKET_TOO_BIG = 258;
inline constexpr RTS_RESULT ERR_NO_ROUTE = 259;
inline constexpr RTS_RESULT ERR_INVALID_OFFSET = 262;
inline constexpr RTS_RESULT ERR_ROUTER_MALFORMED = 288;
inline constexpr RTS_RESULT ERR_ROUTER_NO_HANDLER = 289;
inline constexpr RTS_RESULT ERR_ROUTER_OTHER_TYPE = 290;

inline constexpr RTS_UI32 CMPID_CmpBlkDrvUdp = 0x7, CMPID_CmpCommunicationLib = 0xC,
                          CMPID_CmpNameServiceClient = 0x15, CMPID_CmpRouter = 0x18;
