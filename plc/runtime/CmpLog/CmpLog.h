/*
 * Declares the log's C-style API. Each logger is an opaque RTS_HANDLE returned by LogCreate or
 * LogOpen and passed to the per-logger calls. Calls that return a handle, position or converted
 * value report their status through a trailing RTS_RESULT pointer. LogOptions configures a logger,
 * LogEntry is the fixed-size record that is stored and read back, and ICmpLogBackend is the
 * function table a backend supplies.
 */
#pragma once
// The runtime's log: loggers with an entry ring each, filtered by class bits, handed on to
// up to three backends (debug output, log files).
#include "plc/runtime/rts_types.h"

inline constexpr int LOG_NAME_SIZE = 32;
inline constexpr int LOG_INFO_SIZE = 256;

// Each flag is its own bit, so flags can be combined with OR; for example, LT_NORMAL |
// LT_TIMESTAMP_RTC gives 0x14.
enum : RTS_UI32 {
  LT_HIGHSPEED = 0x1, LT_SAFE = 0x2, LT_NORMAL = 0x4, LT_TIMESTAMP_LOCAL = 0x8, LT_TIMESTAMP_RTC = 0x10,
  LT_TIMESTAMP_MS = 0x20, LT_TIMESTAMP_US = 0x40, LT_TIMESTAMP_NS = 0x80, LT_NO_DISABLE = 0x100,
  LT_DUMP_ASYNC = 0x200, LT_DUMP_ALWAYS = 0x400, LT_DUMP_ON_CLOSE = 0x800, LT_DUMP_ON_REQUEST = 0x1000,
  LT_TIMESTAMP_RTC_HIGHRES = 0x2000, LT_STRUCTURED_FORMAT_OFF = 0x4000,
};

struct LogOptions {
  char szName[LOG_NAME_SIZE];
  RTS_I32 bEnable;
  RTS_UI32 uiType;
  RTS_UI32 uiFilter;
  RTS_I32 iMaxEntries;
  RTS_I32 iMaxFileSize;
  RTS_I32 iMaxFiles;
  char* pszPath;
};

// The message text is held inline in szInfo rather than behind a pointer, so a whole entry can be
// copied by value into a caller's LogEntry.
struct LogEntry {
  RTS_UI64 tTimestamp;
  RTS_UI32 CmpId;
  RTS_UI32 iClassId;
  RTS_I32 iErrorId;
  RTS_UI32 iInfoId;
  char szInfo[LOG_INFO_SIZE];
};

// Function record of a log backend (interface 22).
struct ICmpLogBackend {
  void* instance;
  // close and write take the same kind of RTS_HANDLE that open returns, and write reports its
  // status through its result pointer.
  RTS_HANDLE (*open)(void* instance, RTS_UI32 classId, RTS_HANDLE logger);
  RTS_RESULT (*close)(RTS_HANDLE backend);
  RTS_HANDLE (*write)(RTS_HANDLE backend, RTS_HANDLE logger, const LogEntry* entry, RTS_RESULT* result);
};

// Broken-down date (the calendar clock's record): nine 16-bit fields.
struct SYSTIMEDATE {
  RTS_UI16 wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilliseconds, wDayOfWeek, wYday;
};

RTS_HANDLE LogCreate(const LogOptions* options, RTS_RESULT* result);
RTS_HANDLE LogOpen(const char* name, RTS_RESULT* result);
RTS_RESULT LogClose(RTS_HANDLE logger);
RTS_RESULT LogDelete(RTS_HANDLE logger);
// Writes a pointer into *options instead of filling a struct the caller owns.
RTS_RESULT LogGetOptions(RTS_HANDLE logger, LogOptions** options);
RTS_RESULT LogEnable(RTS_HANDLE logger);
RTS_RESULT LogDisable(RTS_HANDLE logger);
RTS_RESULT LogSetFilter(RTS_HANDLE logger, RTS_UI32 filter);
RTS_UI32 LogGetFilter(RTS_HANDLE logger);
// The format attribute makes the compiler check the printf-style format in parameter 6 against the
// variadic arguments from 7 on; LogAddArg takes its arguments as a va_list instead, and its 0
// turns that argument check off.
RTS_RESULT LogAdd(RTS_HANDLE logger, RTS_UI32 cmpId, RTS_UI32 classId, RTS_RESULT errorId, RTS_UI32 infoId,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
RTS_RESULT LogAddArg(RTS_HANDLE logger, RTS_UI32 cmpId, RTS_UI32 classId, RTS_RESULT errorId, RTS_UI32 infoId,
                     const char* format, va_list args) __attribute__((format(printf, 6, 0)));
// Entries are copied into a caller-supplied LogEntry; LogGetFirstEntry returns an RTS_I32 of the
// kind LogGetNextEntry takes as its position, so a walk starts with the first call and feeds each
// returned value into the next.
RTS_I32 LogGetFirstEntry(RTS_HANDLE logger, LogEntry* entry, RTS_RESULT* result);
RTS_I32 LogGetNextEntry(RTS_HANDLE logger, RTS_I32 position, LogEntry* entry, RTS_RESULT* result);
RTS_RESULT LogGetEntry(RTS_HANDLE logger, RTS_I32 position, LogEntry* entry);
RTS_I32 LogGetEntryByIndex(RTS_HANDLE logger, RTS_I32 index, LogEntry* entry, RTS_RESULT* result);
RTS_I32 LogGetEntryByQueueIndex(RTS_HANDLE logger, RTS_I32 position, LogEntry* entry, RTS_RESULT* result);
RTS_HANDLE LogGetFirstLogger(RTS_RESULT* result);
RTS_HANDLE LogGetNextLogger(RTS_HANDLE logger, RTS_RESULT* result);
RTS_RESULT LogGetName(RTS_HANDLE logger, char* buffer, RTS_I32 size);
RTS_RESULT LogGetUserNotify(LogEntry** entry);
RTS_UI32 LogConvertTimestamp(RTS_HANDLE logger, RTS_UI64 timestamp, SYSTIMEDATE* date, RTS_RESULT* result);
RTS_RESULT LogDumpEntries(RTS_HANDLE logger);
RTS_RESULT LogDumpAll(RTS_UI32 flagMask);
RTS_RESULT LogRegisterBackend(RTS_HANDLE logger, RTS_UI32 classId);
RTS_RESULT LogRegisterInterface(RTS_HANDLE logger, RTS_UI32 classId, void* unused);
RTS_RESULT LogUnregisterBackend(RTS_HANDLE logger, RTS_UI32 classId);
RTS_RESULT LogUnregisterInterface(RTS_HANDLE logger, void* itf);

// Component entry point, given the runtime's init structure.
RTS_RESULT CmpLog__Entry(CMInitStruct* init);
