#pragma once
// Named shared memories that several processes map; memories given by a physical address
// would need the runtime's kernel driver.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_RESULT ERR_SHM_NOT_LOCKED = 37;  // usable, but its pages are not locked in memory

RTS_HANDLE SysSharedMemoryCreate(const char* name, RTS_UINTPTR physicalAddress, RTS_SIZE* size, RTS_RESULT* result);
RTS_HANDLE SysSharedMemoryOpen(const char* name, RTS_UINTPTR physicalAddress, RTS_SIZE* size, RTS_RESULT* result);
RTS_RESULT SysSharedMemoryClose(RTS_HANDLE shm);
RTS_RESULT SysSharedMemoryDelete(RTS_HANDLE shm);
void* SysSharedMemoryGetPointer(RTS_HANDLE shm, RTS_RESULT* result);
RTS_SIZE SysSharedMemoryRead(RTS_HANDLE shm, RTS_SIZE offset, RTS_UI8* destination, RTS_SIZE length, RTS_RESULT* result);
RTS_SIZE SysSharedMemoryWrite(RTS_HANDLE shm, RTS_SIZE offset, const RTS_UI8* source, RTS_SIZE length, RTS_RESULT* result);
RTS_SIZE SysSharedMemoryReadByte(RTS_HANDLE shm, RTS_SIZE offset, RTS_UI8* destination, RTS_SIZE length, RTS_RESULT* result);
RTS_SIZE SysSharedMemoryWriteByte(RTS_HANDLE shm, RTS_SIZE offset, const RTS_UI8* source, RTS_SIZE length, RTS_RESULT* result);

RTS_RESULT SysShm__Entry(CMInitStruct* init);
