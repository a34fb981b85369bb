#pragma once
// Name-service answers: the validation of a received answer and the node records that the
// requesters' callbacks receive (version 3: `NSNodeRecord` followed by its strings; versions
// 1 and 2: the older byte layouts). All message fields are little-endian.
#include "plc/net/net_types.h"

// Fixed part of a version-3 node record; the variable part follows it in memory: parent
// address (p words), node, device and vendor names (UTF-16, each with its 0), serial number
// (8-bit, with its 0), OEM data.
struct NSNodeRecord {
  RTS_UI16 maxChannels;
  RTS_UI8 byteOrder;
  RTS_UI8 addressDifference;
  RTS_UI16 parentLength;
  RTS_UI16 nodeNameLength;
  RTS_UI16 deviceNameLength;
  RTS_UI16 vendorNameLength;
  RTS_UI32 targetType;
  RTS_UI32 targetId;
  RTS_UI32 targetVersion;
  RTS_UI32 flags;
  RTS_UI8 serialLength;
  RTS_UI8 oemLength;
  RTS_UI8 blkDrvType;
  RTS_UI8 reserved;
  RTS_UI8 reserved2[8];
};
static_assert(sizeof(NSNodeRecord) == 40);

inline constexpr RTS_UI16 NS_ANSWER_TAG = 0xC280;

// A validated answer; the pointers lead into the answer's bytes (null: an empty string).
struct NSAnswer {
  RTS_UI16 type;  // 0x101, 0x102, 0x103 or 0x400 (0x201 and 0x301 mapped)
  RTS_UI32 requestId;
  RTS_UI16 maxChannels;
  RTS_UI8 byteOrder;
  RTS_UI8 addressDifference;
  RTS_UI16 parentLength, nodeNameLength, deviceNameLength, vendorNameLength;
  RTS_UI32 targetType, targetId, targetVersion, flags;
  RTS_UI8 serialLength, oemLength, blkDrvType;
  const RTS_UI8* parent;
  const RTS_UI8* nodeName;
  const RTS_UI8* deviceName;
  const RTS_UI8* vendorName;
  const RTS_UI8* serial;
  const RTS_UI8* oem;
};

// 0 valid; 288 malformed; 289 not a name-service answer; 290 another answer type.
RTS_RESULT NSParseAnswer(const RTS_UI8* data, RTS_I32 length, NSAnswer* answer);
// The parent-address correction of types 0x103 and 0x400 against the answering node's address;
// the address difference is 0 afterwards in every case.
void NSCorrectParent(NSAnswer* answer, const RTS_UI8* nodeWords, RTS_UI32 nodeLength);

inline constexpr RTS_I32 NS_RECORD_CAPACITY = 40 + 1024;
// Writes the version-3 record into `out` (aligned for NSNodeRecord); returns its size.
RTS_I32 NSWriteRecord3(const NSAnswer& a, RTS_UI8* out);
// The version-2 (0x102 layout from byte 8) and version-1 (0x101 layout from byte 8) records.
RTS_I32 NSWriteRecord2(const NSAnswer& a, RTS_UI8* out);
RTS_I32 NSWriteRecord1(const NSAnswer& a, RTS_UI8* out);
