#pragma once
// The gateway client's shared-memory communication driver: a slot in the gateway's service
// memory and one data memory per direction, each carrying one block at a time.
#include "plc/net/CmpGwClient/GwClient.h"

inline constexpr RTS_UI32 CMPID_CmpGwClientCommDrvShm = 0x6F;
inline constexpr RTS_UI32 GW_SHM_MAGIC1 = 0xAB4621FC, GW_SHM_MAGIC2 = 0xF423121C;
inline constexpr int GW_SHM_SLOTS = 10;
inline constexpr RTS_UI32 GW_SHM_SERVICE_SIZE = 296, GW_SHM_BLOCK = 10000, GW_SHM_SLOT_SIZE = 28;

const GWCommDrvItf* GwCommDrvShmOperations();
// Tests point the driver at a service memory of their own; null restores "GWDrvSharedMemShm".
void GwCommDrvShmSetServiceName(const char* name);

RTS_RESULT CmpGwClientCommDrvShm__Entry(CMInitStruct* init);
