#pragma once
// Hardware interrupts. They need the runtime's kernel driver, which does not exist here: only
// registration is offered at all, and it answers that the driver is missing.
#include "plc/runtime/rts_types.h"

using PF_SYSINT_CALLBACK = void (*)(void* parameter);
struct SysIntRegistration {
  RTS_HANDLE hInterrupt;
  RTS_UI32 kind;
  PF_SYSINT_CALLBACK callback;
  void* parameter;
};

RTS_HANDLE SysIntOpen(RTS_UI32 interrupt, void* busInfo, RTS_RESULT* result);
RTS_HANDLE SysIntOpenByName(const char* name, RTS_RESULT* result);
RTS_RESULT SysIntRegister(SysIntRegistration* registration);
RTS_RESULT SysIntUnregister(SysIntRegistration* registration);
RTS_RESULT SysIntClose(RTS_HANDLE interrupt);
RTS_RESULT SysIntEnable(RTS_HANDLE interrupt);
RTS_RESULT SysIntDisable(RTS_HANDLE interrupt);
RTS_RESULT SysIntEnableAll();
RTS_RESULT SysIntDisableAll();
RTS_RESULT SysIntLevel(RTS_HANDLE interrupt);
// The driver request: callback address (32 bits) and vector = interrupt + 32, little-endian.
void SysIntEncodeRequest(RTS_UI32 callback, RTS_UI32 interrupt, RTS_UI8 out[8]);

RTS_RESULT SysInt__Entry(CMInitStruct* init);
