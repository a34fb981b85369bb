/*
 * Declares the component entry and the calls that load shared libraries, look up their symbols and
 * unload them.
 */
#pragma once
// Loading shared libraries and looking up their exports.
#include "plc/runtime/rts_types.h"

RTS_HANDLE SysModuleLoad(const char* name, RTS_RESULT* result);
RTS_HANDLE SysModuleLoad2(const char* unused, const char* fileName, RTS_RESULT* result);
RTS_RESULT SysModuleGetFunctionPointer(RTS_HANDLE module, const char* symbol, RTS_VOID_FCTPTR* function);
RTS_RESULT SysModuleUnload(RTS_HANDLE module);

RTS_RESULT SysModule__Entry(CMInitStruct* init);
