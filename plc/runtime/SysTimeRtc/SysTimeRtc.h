#pragma once
// The calendar clock: UTC seconds and milliseconds since 1970, the time zone, and
// conversions between UTC, local time and broken-down dates.
#include "plc/runtime/rts_types.h"

struct RTS_SYSTIMEDATE {
  RTS_UI16 wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilliseconds, wDayOfWeek, wYday;
};

struct RTS_SYSTIMEZONE {
  RTS_UI32 ulStandardDate;
  RTS_UI32 ulDaylightDate;
  char szStandardName[33];
  char szDaylightName[33];
  RTS_I16 iBias;
  RTS_I16 iStandardBias;
  RTS_I16 iDaylightBias;
};

RTS_UI32 SysTimeRtcGet(RTS_RESULT* result);
RTS_RESULT SysTimeRtcSet(RTS_UI32 time);
RTS_RESULT SysTimeRtcHighResGet(RTS_UI64* time);
RTS_RESULT SysTimeRtcHighResSet(RTS_UI64* time);
RTS_RESULT SysTimeRtcGetTimezone(RTS_SYSTIMEZONE* zone);
RTS_RESULT SysTimeRtcSetTimezone(RTS_SYSTIMEZONE* zone);
RTS_RESULT SysTimeRtcConvertUtcToLocal(RTS_UI32 utc, RTS_UI32* local);
RTS_RESULT SysTimeRtcConvertLocalToUtc(RTS_UI32 local, RTS_UI32* utc);
RTS_RESULT SysTimeRtcConvertUtcToDate(RTS_UI32 utc, RTS_SYSTIMEDATE* date);
RTS_RESULT SysTimeRtcConvertDateToUtc(RTS_SYSTIMEDATE* date, RTS_UI32* utc);
RTS_RESULT SysTimeRtcConvertHighResToDate(RTS_UI64* time, RTS_SYSTIMEDATE* date);
RTS_RESULT SysTimeRtcConvertDateToHighRes(RTS_SYSTIMEDATE* date, RTS_UI64* time);
RTS_RESULT SysTimeRtcConvertHighResToLocal(RTS_UI64* time, RTS_SYSTIMEDATE* date);
RTS_RESULT SysTimeRtcConvertLocalToHighRes(RTS_SYSTIMEDATE* date, RTS_UI64* time);
RTS_RESULT SysTimeRtcControl(RTS_I32 code, RTS_UI32* out);

// The "rtc-set" command: sets the clock from "YYYY-MM-DDThh:mm:ss[,sss]" and writes its reply
// (empty when the command did nothing) into `reply`.
void SysTimeRtcCommandHandler(const char* command, const char* argument, char* reply, RTS_SIZE size);
extern const char* const SysTimeRtcCommandHelp;

RTS_RESULT SysTimeRtc__Entry(CMInitStruct* init);
