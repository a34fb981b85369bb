/*
 * Test support for reading back a logger, plus two probe components the component manager can load
 * from a table. The probe hook records hooks into one process-wide ProbeLog and answers them
 * according to flags a test sets there before starting the runtime. It can defer the start, fail a
 * chosen hook, keep the communication shutdown going, and request an extra communication cycle
 * while moving a ManualClock forward. table_with_probe hands CMInit2 the host's static table with
 * both probes appended.
 */
#include "runtime_fixture.h"

#include <algorithm>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

// The walk starts at LogGetFirstEntry and moves on with LogGetNextEntry until the position goes
// negative, so an empty log gives an empty vector. Each entry's info text is copied out in the
// order the logger returns entries.
std::vector<std::string> log_texts(RTS_HANDLE logger) {
  std::vector<std::string> texts;
  LogEntry e{};
  RTS_RESULT r = ERR_OK;
  for (RTS_I32 pos = LogGetFirstEntry(logger, &e, &r); pos >= 0; pos = LogGetNextEntry(logger, pos, &e, &r))
    texts.push_back(e.szInfo);
  return texts;
}

// This needs an exact match of a whole entry text; a text that is only part of an entry is not
// found.
bool logged(const std::string& text, RTS_HANDLE logger) {
  auto texts = log_texts(logger);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One ProbeLog lives for the whole test process and is created on first use. Its clear() resets
// only the recorded hooks and the cycle count, so flags set by one test stay until another test
// changes them.
ProbeLog& probe_log() {
  static ProbeLog log;
  return log;
}

namespace {
RTS_RESULT probe_hook(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR) {
  ProbeLog& log = probe_log();
  // With defer_start set, the probe writes 1 through the first parameter of CH_INIT2, the place
  // where the component manager takes a request to end the start later.
  if (hook == CH_INIT2 && log.defer_start) *reinterpret_cast<RTS_UI32*>(param1) = 1;
  if (hook == CH_COMM_CYCLE) {
    if (param1 == 1) {
      ++log.extra_cycles;
    } else {
      ++log.cycles;
      if (log.ask_extra_cycle) {
        if (log.clock) log.clock->advance_ms(log.cycle_lasts_ms);
        // The extra cycle is requested with 1 as its first parameter, so that call lands in the
        // branch above and only counts itself instead of requesting another cycle recursively.
        log.extra_cycle_result = CMCallExtraCommCycleHook(1, 0);
      }
    }
    return ERR_OK;
  }
  // Communication cycles are counted above but kept out of the hook list; every other hook is
  // recorded in arrival order before its answer is chosen.
  log.note(hook);
  if (hook == CH_PRE_EXIT) log.log_at_hook17 = log_texts();
  // CH_EXIT_COMM is answered before failing_hook is checked, so setting failing_hook to that hook
  // has no effect; a failing_hook of 0 fails nothing.
  if (hook == CH_EXIT_COMM) return log.answer_to_hook10;
  if (log.failing_hook != 0 && hook == log.failing_hook) return ERR_FAILED;
  return ERR_OK;
}

// The IEC table uses a lowercase name, as IEC lookups do elsewhere in these tests; the C table and
// the second probe's C table export the same name with different functions (returning 1 and 2),
// letting tests see which export a lookup finds.
const CMP_EXT_FUNCTION_REF probe_iec[] = {
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&probe_answer), "probeanswer", 0x1234, 0x03050000},
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF probe_c[] = {
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&probe_answer), "ProbeAnswer", 0x77, 0x03050000},
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF probe2_c[] = {
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&probe2_answer), "ProbeAnswer", 0x77, 0x03050000},
    RTS_END_EXPORTS,
};
// The import list ends with a null pointer.
const char* const probe_imports[] = {"CMUtlSafeStrCpy", "LogAdd", nullptr};
// Only the first probe has IEC exports, a hook and imports; the second has just its C export
// table.
ComponentDescription probe{"Probe", 0x7001, 0x03050C00, probe_iec, probe_c, &probe_hook, nullptr, nullptr, probe_imports};
ComponentDescription probe2{"Probe2", 0x7002, 0x03050C00, nullptr, probe2_c};
}  // namespace

// Each entry function instantiates the component template on its own description, so the two
// probes register separately.
RTS_RESULT Probe__Entry(CMInitStruct* init) { return RtsComponent<probe>::Entry(init); }
RTS_RESULT Probe2__Entry(CMInitStruct* init) { return RtsComponent<probe2>::Entry(init); }
RTS_I32 probe_answer() { return 1; }
RTS_I32 probe2_answer() { return 2; }

const StaticComponent* table_with_probe() {
  // The table is built once, on the first call: it copies the host rows up to the first row with
  // no name, then appends both probes and a null-name terminator. The vector is never changed
  // afterwards, so the returned pointer stays valid for the rest of the process.
  static std::vector<StaticComponent> table = [] {
    std::vector<StaticComponent> t;
    for (const StaticComponent* row = static_components; row->pszName; ++row) t.push_back(*row);
    t.push_back({"Probe", &Probe__Entry, 0});
    t.push_back({"Probe2", &Probe2__Entry, 0});
    t.push_back({nullptr, nullptr, 0});
    return t;
  }();
  return table.data();
}
