#pragma once
// The shared-memory block driver: runtimes on one computer each own a receive channel under
// a one-byte address (0 to 99) in a named shared memory; broadcasts go through one shared
// area that every node reads. No exports.
#include "plc/net/net_types.h"

inline constexpr RTS_UI32 CMPID_CmpBlkDrvShm = 0x68;

RTS_RESULT CmpBlkDrvShm__Entry(CMInitStruct* init);
