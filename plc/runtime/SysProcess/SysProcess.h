#pragma once
// Commands under the settings' command policy, and processes started, watched and ended.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 SYSPROCESS_CREATEFLAG_HIDDEN = 0x1, SYSPROCESS_CREATEFLAG_INTERACTIVE = 0x2,
                          SYSPROCESS_CREATEFLAG_SUSPENDED = 0x4;
inline constexpr RTS_I32 PROCESS_STATE_RUNNING = 1, PROCESS_STATE_TERMINATED = 2;

// Whether the policy of the settings lets this command run (25 when not).
RTS_RESULT SysProcessCheckCommand(const char* command);

RTS_SIZE SysProcessExecuteCommand2(const char* command, char* output, RTS_SIZE size, RTS_RESULT* result);
RTS_I32 SysProcessExecuteCommand(const char* command, RTS_RESULT* result);
RTS_HANDLE SysProcessCreate(const char* program, const char* arguments, RTS_UI32 flags, RTS_RESULT* result);
RTS_RESULT SysProcessResume(RTS_HANDLE process);
RTS_RESULT SysProcessTerminate(RTS_HANDLE process);
RTS_HANDLE SysProcessGetCurrentHandle(RTS_RESULT* result);
RTS_RESULT SysProcessFreeHandle(RTS_HANDLE process);
RTS_RESULT SysProcessGetState(RTS_HANDLE process, RTS_I32* state);
RTS_RESULT SysProcessSetPriority(RTS_HANDLE process, RTS_UI32 priority);
RTS_RESULT SysProcessGetPriority(RTS_HANDLE process, RTS_UI32* priority);
RTS_UI32 SysProcessGetOSId(RTS_HANDLE process, RTS_RESULT* result);

RTS_RESULT SysProcess__Entry(CMInitStruct* init);
