#pragma once
// A hidden message window of our own: a queue of posted messages served by the runtime task
// that runs it. A window is known by a handle that stays harmless after the window is gone:
// a post to it then fails instead of reaching freed memory.
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 PLC_WM_CLOSE = 0x0010, PLC_WM_QUIT = 0x0012;

using PF_PLC_WINDOW_PROC = void (*)(void* user, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam);

// A new window whose messages go to proc(user, ...) on the task that runs it.
RTS_HANDLE PlcWindowCreate(PF_PLC_WINDOW_PROC proc, void* user);
// Queues a message; ERR_PARAMETER when the window does not exist (any more).
RTS_RESULT PlcWindowPost(RTS_HANDLE hWnd, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam);
// Hands the window's messages to its procedure until a close or quit message has been handled
// or the task is asked to end (a post wakes it to look).
RTS_RESULT PlcWindowRun(RTS_HANDLE hWnd, SYS_TASK_PARAM* task);
// Forgets the window; later posts fail.
RTS_RESULT PlcWindowDestroy(RTS_HANDLE hWnd);
