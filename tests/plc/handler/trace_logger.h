#pragma once
// A runtime logger that keeps every trace line of a test, started with the runtime.
#include <cstring>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

// A logger of every class that keeps `entries` lines.
inline RTS_HANDLE create_trace_logger(const char* name, RTS_I32 entries) {
  LogOptions o{};
  std::strncpy(o.szName, name, sizeof o.szName - 1);
  o.bEnable = 1;
  o.uiFilter = 0xFFFFFFFF;
  o.iMaxEntries = entries;
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE logger = LogCreate(&o, &r);
  EXPECT_FALSE(rts_invalid(logger));
  return logger;
}

// Settings that make the runtime create a trace logger while it starts: a logger created once
// the idle task runs would race with the task's walk over the loggers.
inline std::string trace_logger_settings(const char* name, RTS_I32 entries) {
  return std::string("[CmpLog]\nLogger.0.Name=PlcLog\nLogger.1.Name=") + name + "\nLogger.1.Filter=-1\nLogger.1.MaxEntries=" +
         std::to_string(entries) + "\n";
}
inline RTS_HANDLE open_trace_logger(const char* name) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE logger = LogOpen(name, &r);
  EXPECT_FALSE(rts_invalid(logger));
  return logger;
}

class TraceRuntime {
 public:
  TraceRuntime() {
    EXPECT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    logger = create_trace_logger("PlcTrace", 4000);
  }
  ~TraceRuntime() {
    LogDelete(logger);
    CMExit();
  }
  std::vector<std::string> lines() const { return log_texts(logger); }
  std::vector<LogEntry> entries() const {
    std::vector<LogEntry> all;
    LogEntry e{};
    RTS_RESULT r = ERR_OK;
    for (RTS_I32 pos = LogGetFirstEntry(logger, &e, &r); pos >= 0; pos = LogGetNextEntry(logger, pos, &e, &r))
      all.push_back(e);
    return all;
  }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  RuntimeFolder folder;
  RTS_HANDLE logger = RTS_INVALID_HANDLE;
};
