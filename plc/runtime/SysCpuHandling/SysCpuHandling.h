/*
 * Declares free functions for atomic arithmetic, bit tests, 64-bit and sized reads and writes, for
 * reading a register context and walking call-stack frames, for calling an IEC function with its
 * parameter block, and for breakpoint and instruction-cache support, plus the component entry
 * point. Functions that return a value other than a status report their status through a trailing
 * RTS_RESULT pointer, except SysCpuGetMonitoringBase.
 */
#pragma once
// Atomic memory access and the processor services that exist on this platform.
#include "plc/runtime/rts_types.h"

// Three pointer-sized register values; SysCpuGetContext fills one and SysCpuGetCallstackEntry3
// takes one.
struct RegContext {
  RTS_UINTPTR IP;
  RTS_UINTPTR BP;
  RTS_UINTPTR SP;
};

RTS_I32 SysCpuAtomicAdd(RTS_I32* value, RTS_I32 summand, RTS_RESULT* result);
RTS_RESULT SysCpuTestAndSetBit(void* address, RTS_UI32 width, RTS_I32 bit, RTS_I32 set);
RTS_RESULT SysCpuTestAndSet(RTS_UI32* address, RTS_I32 bit);
RTS_RESULT SysCpuTestAndReset(RTS_UI32* address, RTS_I32 bit);
RTS_I64 SysCpuReadInt64(const RTS_I64* address, RTS_RESULT* result);
double SysCpuReadReal64(const double* address, RTS_RESULT* result);
RTS_RESULT SysCpuWriteInt64(RTS_I64* address, RTS_I64 value);
RTS_RESULT SysCpuWriteReal64(double* address, double value);
// The two sized copies take their pointers in opposite order: the read names the source first, the
// write names the destination first.
RTS_RESULT SysCpuReadValueAtomic(const void* source, void* destination, RTS_UI32 size);
RTS_RESULT SysCpuWriteValueAtomic(void* destination, const void* source, RTS_UI32 size);
// IEC functions of this runtime take their parameter block by pointer.
using PF_IEC_FUNCTION = void (*)(void* parameters);
RTS_RESULT SysCpuCallIecFuncWithParams(PF_IEC_FUNCTION function, void* parameters, RTS_UI32 size);
RTS_RESULT SysCpuGetContext(RegContext* context);
RTS_RESULT SysCpuGetCallstackEntry(RTS_UINTPTR* framePointer, RTS_UINTPTR* returnAddress);
RTS_RESULT SysCpuGetCallstackEntry2(void* unused, RTS_UINTPTR* framePointer, RTS_UINTPTR* returnAddress);
RTS_RESULT SysCpuGetCallstackEntry3(RTS_I32 flag, RegContext* context, RTS_UINTPTR* returnAddress);
RTS_RESULT SysCpuGetInstancePointer(RTS_UINTPTR* framePointer, void** instance);
RTS_RESULT SysCpuSetRegisterValue(RTS_UINTPTR* registers, RTS_I32 index, RTS_UINTPTR value);
RTS_RESULT SysCpuGetBreakpointCode(void* unused, void* codeAddress, RTS_UI8* code, RTS_UI32* size);
RTS_RESULT SysCpuFlushInstructionCache(void* address, RTS_UINTPTR size);
RTS_UINTPTR SysCpuGetMonitoringBase();
void* SysCpuSearchOnStack_(void* start, RTS_UI32 marker, RTS_RESULT* result);

RTS_RESULT SysCpuHandling__Entry(CMInitStruct* init);
