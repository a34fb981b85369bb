/*
 * Declares the interface type that exception handlers implement, the try-frame record and the
 * calls of the exception component. Try frames are entered and left with SysExceptTry, tested with
 * SysExceptCatch or SysExceptCatchException, and chained per thread.
 */
#pragma once
// The runtime's exception model: interfaces told about every exception, exception names,
// the mapping of system exception codes, and try frames.
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/rts_types.h"

using PF_EXCEPTION_INTERFACE = RTS_RESULT (*)(RTS_HANDLE osHandle, RTS_UI32 exception, RegContext context);

inline constexpr RTS_UI32 TRY_FRAME_MAGIC = 0xA5A5ACDC;
// Owned by the caller; SysExceptTry sets previous, magic, caught and entered. caught becomes 1
// after the first successful catch.
struct SysExceptTryFrame {
  SysExceptTryFrame* previous;
  RTS_UI32 magic;
  RTS_UI32 exceptionCode;
  RegContext context;
  RTS_UI32 caught;
  RTS_UI32 entered;
};

RTS_RESULT SysExceptRegisterInterface(PF_EXCEPTION_INTERFACE itf);
RTS_RESULT SysExceptUnregisterInterface(PF_EXCEPTION_INTERFACE itf);
RTS_RESULT SysExceptGenerateException(RTS_HANDLE osHandle, RTS_UI32 exception, RTS_I32 map, RegContext context);
RTS_RESULT SysExceptGenerateException2(RTS_HANDLE osHandle, RTS_UI32 exception, RTS_I32 map, RegContext context,
                                       RTS_I32 force);
RTS_UI32 SysExceptMapException(RTS_UI32 osCode);
RTS_RESULT SysExceptConvertToString(RTS_UI32 exception, char* buffer, RTS_SIZE size);
RTS_RESULT SysExceptTry(SysExceptTryFrame* frame);
RTS_RESULT SysExceptCatch(SysExceptTryFrame* frame);
RTS_RESULT SysExceptCatchException(SysExceptTryFrame* frame, RTS_UI32 exception);

RTS_RESULT SysExcept__Entry(CMInitStruct* init);
