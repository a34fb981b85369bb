/*
 * Hands the variadic arguments on to LogAddArg as one va_list, so the runtime log formats the
 * line.
 */
#include "plc/net/NetComponents/NetLog.h"

#include <cstdarg>

#include "plc/runtime/CmpLog/CmpLog.h"

void NetLog(RTS_UI32 cmpId, RTS_UI32 cls, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogAddArg(nullptr, cmpId, cls, ERR_OK, 0, fmt, args);
  va_end(args);
}
