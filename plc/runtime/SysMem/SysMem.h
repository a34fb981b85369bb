/*
 * Declares the runtime's memory services and the component entry: data blocks, the marker area,
 * executable code blocks, pointer checks and byte swapping. Each kind of block goes back through
 * its own free function.
 */
#pragma once
// Heap, executable memory and byte-order helpers of the runtime.
#include "plc/runtime/rts_types.h"

void* SysMemAllocData(const char* component, RTS_SIZE size, RTS_RESULT* result);
void* SysMemReallocData(const char* component, void* block, RTS_SIZE size, RTS_RESULT* result);
RTS_RESULT SysMemFreeData(const char* component, void* block);
void* SysMemAllocArea(const char* component, RTS_UI16 type, RTS_SIZE size, RTS_RESULT* result);
RTS_RESULT SysMemFreeArea(const char* component, void* area);
void* SysMemAllocCode(const char* component, RTS_SIZE size, RTS_RESULT* result);
RTS_RESULT SysMemFreeCode(const char* component, void* code);
RTS_RESULT SysMemIsValidPointer(const void* pointer, RTS_SIZE size, RTS_I32 write);
RTS_RESULT SysMemSwap(void* buffer, RTS_I32 elementSize, RTS_I32 count);
RTS_I32 SysMemForceSwap(void* buffer, RTS_I32 elementSize, RTS_I32 count);
RTS_SIZE SysMemGetCurrentHeapSize(RTS_RESULT* result);

RTS_RESULT SysMem__Entry(CMInitStruct* init);
