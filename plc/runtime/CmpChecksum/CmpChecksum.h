#pragma once
// CRC-16 (polynomial 0x1021, message shifted through the register) and CRC-32 (reflected
// 0xEDB88320), both incremental.
#include "plc/runtime/rts_types.h"

RTS_UI16 CRC16Init();
RTS_UI16 CRC16Update(RTS_UI16 state, const void* data, RTS_SIZE length);
RTS_UI16 CRC16Finish(RTS_UI16 state);
RTS_UI32 CRC32Init();
RTS_UI32 CRC32Update2(RTS_UI32 state, const void* data, RTS_SIZE length);
RTS_UI32 CRC32Finish2(RTS_UI32 state);
RTS_UI32 CRC32Update(RTS_UI32 state, const void* data, RTS_SIZE length);
RTS_UI32 CRC32Finish(RTS_UI32 state);

RTS_RESULT CmpChecksum__Entry(CMInitStruct* init);
