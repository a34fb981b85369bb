#pragma once
// A runtime logger that keeps every trace line of a test, started with the runtime.
#include <cstring>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

class TraceRuntime {
 public:
  TraceRuntime() {
    EXPECT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
    LogOptions o{};
    std::strcpy(o.szName, "PlcTrace");
    o.bEnable = 1;
    o.uiFilter = 0xFFFFFFFF;
    o.iMaxEntries = 4000;
    RTS_RESULT r = ERR_OK;
    logger = LogCreate(&o, &r);
    EXPECT_FALSE(rts_invalid(logger));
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
