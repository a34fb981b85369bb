// A PLC runtime's symbol interface for the direct channel's tests: variables with buffers of
// their own, lists over them, a controller state and a project identity, all scripted by the
// test through the DirectDouble* functions. Each call of an interface entry is recorded,
// marked with whether it ran inside the access bracket.
//
// Built in variants: DIRECT_DOUBLE_SPARSE leaves out the access bracket, the controller state,
// SymGetIdentity and the read and write entries; DIRECT_DOUBLE_BARE exports SymGetAllSymbols alone.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plc/handler/PLCComDirect.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Variable {
  std::string name, type;
  RTS_UI16 area = 0;
  RTS_UI32 offset = 0;
  char access = 'r';
  std::vector<RTS_UI8> data;
};

struct List {
  std::vector<std::size_t> vars;
  std::vector<RTS_UI8> valueList;  // header word and entries, rebuilt on every request
};

struct State {
  std::mutex mutex;
  std::recursive_mutex access;
  int depth = 0;  // bracket depth; only the thread that holds `access` changes it
  std::deque<Variable> vars;
  std::vector<DirectSymbolRecord> records;
  RTS_I32 allAnswer = 1;
  RTS_I32 countOverride = -1;
  RTS_UI32 identity = 0;
  RTS_I32 status = 0;
  RTS_I32 readAnswer = 1, writeAnswer = 1;
  bool valueListFails = false, defineFails = false;
  std::map<List*, bool> lists;
  std::string trace;
} state;

void record(const char* entry) {
  // Called with `mutex` held; the bracket depth is only read by its holder.
  if (!state.trace.empty()) state.trace += ' ';
  state.trace += entry;
  if (state.depth > 0) state.trace += '*';
}

void rebuild_records() {
  state.records.clear();
  for (const Variable& v : state.vars) {
    DirectSymbolRecord r{};
    r.pszName = v.name.c_str();
    r.pszType = v.type.c_str();
    r.usArea = v.area;
    r.ulOffset = v.offset;
    r.ulSize = static_cast<RTS_UI32>(v.data.size());
    r.szAccess[0] = v.access;
    r.ulReserved1 = 0xDEADBEEF;
    r.abyReserved3[0] = r.abyReserved3[1] = 0xEE;
    state.records.push_back(r);
  }
}

Variable* find(const char* name) {
  for (Variable& v : state.vars)
    if (name && v.name == name) return &v;
  return nullptr;
}

}  // namespace

// ---- the interface of the runtime -----------------------------------------------------------

DOUBLE_EXPORT RTS_I32 SymGetAllSymbols(DirectSymbolRecord** ppSymbols, RTS_UI32* pulNumOfSymbols) {
  std::lock_guard lock(state.mutex);
  record("SymGetAllSymbols");
  *ppSymbols = state.records.empty() ? nullptr : state.records.data();
  *pulNumOfSymbols = state.countOverride >= 0 ? static_cast<RTS_UI32>(state.countOverride)
                                              : static_cast<RTS_UI32>(state.records.size());
  return state.allAnswer;
}

#ifndef DIRECT_DOUBLE_BARE
namespace {
List* known(RTS_HANDLE h) {
  auto* l = static_cast<List*>(h);
  return state.lists.count(l) ? l : nullptr;
}
}  // namespace

DOUBLE_EXPORT RTS_UI32 CtrlGetIdentity() {
  std::lock_guard lock(state.mutex);
  record("CtrlGetIdentity");
  return state.identity;
}

DOUBLE_EXPORT RTS_HANDLE SymDefineVarList(char** ppszSymbols, RTS_UI32 ulNumOfSymbols) {
  std::lock_guard lock(state.mutex);
  record("SymDefineVarList");
  if (state.defineFails || ppszSymbols == nullptr) return nullptr;
  auto* l = new List;
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i) {
    Variable* v = find(ppszSymbols[i]);
    if (v == nullptr) {
      delete l;
      return nullptr;
    }
    l->vars.push_back(static_cast<std::size_t>(v - &state.vars[0]));
  }
  state.lists[l] = true;
  return l;
}

DOUBLE_EXPORT void SymDeleteVarList(RTS_HANDLE hList) {
  std::lock_guard lock(state.mutex);
  record("SymDeleteVarList");
  if (List* l = known(hList)) {
    state.lists.erase(l);
    delete l;
  }
}

DOUBLE_EXPORT void* SymGetValueList(RTS_HANDLE hList) {
  std::lock_guard lock(state.mutex);
  record("SymGetValueList");
  List* l = known(hList);
  if (l == nullptr || state.valueListFails) return nullptr;
  l->valueList.assign(direct_value_entries_offset + l->vars.size() * sizeof(DirectValueEntry), 0xEE);
  DirectValueEntry* entries = DirectValueEntries(l->valueList.data());
  for (std::size_t i = 0; i < l->vars.size(); ++i) {
    Variable& v = state.vars[l->vars[i]];
    entries[i] = {static_cast<RTS_UI32>(v.data.size()), v.data.data(), 0xDEADBEEF};
  }
  return l->valueList.data();
}
#endif

#if !defined(DIRECT_DOUBLE_BARE) && !defined(DIRECT_DOUBLE_SPARSE)
DOUBLE_EXPORT RTS_UI32 SymGetIdentity() {
  std::lock_guard lock(state.mutex);
  record("SymGetIdentity");
  return state.identity;
}

DOUBLE_EXPORT RTS_I32 CtrlControllerStatus() {
  std::lock_guard lock(state.mutex);
  record("CtrlControllerStatus");
  return state.status;
}

DOUBLE_EXPORT RTS_I32 SymReadVarList(RTS_HANDLE hList) {
  std::lock_guard lock(state.mutex);
  record("SymReadVarList");
  return known(hList) ? state.readAnswer : 0;
}

DOUBLE_EXPORT RTS_I32 SymWriteVarList(RTS_HANDLE hList) {
  std::lock_guard lock(state.mutex);
  record("SymWriteVarList");
  return known(hList) ? state.writeAnswer : 0;
}

DOUBLE_EXPORT void SymEnterAccess() {
  state.access.lock();
  std::lock_guard lock(state.mutex);
  ++state.depth;
  record("SymEnterAccess");
}

DOUBLE_EXPORT void SymLeaveAccess() {
  {
    std::lock_guard lock(state.mutex);
    --state.depth;
    record("SymLeaveAccess");
  }
  state.access.unlock();
}
#endif

// ---- the test's script ----------------------------------------------------------------------

DOUBLE_EXPORT void DirectDoubleReset() {
  std::lock_guard lock(state.mutex);
  for (auto& [l, alive] : state.lists) delete l;
  state.lists.clear();
  state.vars.clear();
  state.records.clear();
  state.allAnswer = 1;
  state.countOverride = -1;
  state.identity = 0;
  state.status = 0;
  state.readAnswer = state.writeAnswer = 1;
  state.valueListFails = state.defineFails = false;
  state.trace.clear();
}

DOUBLE_EXPORT void DirectDoubleAddVariable(const char* name, const char* type, RTS_UI16 area, RTS_UI32 offset,
                                           RTS_UI32 size, char access) {
  std::lock_guard lock(state.mutex);
  state.vars.push_back({name, type ? type : "", area, offset, access, std::vector<RTS_UI8>(size)});
  rebuild_records();
}

// Gives a variable a new size, as a runtime whose project was changed in place would.
DOUBLE_EXPORT void DirectDoubleResize(const char* name, RTS_UI32 size) {
  std::lock_guard lock(state.mutex);
  if (Variable* v = find(name)) v->data.resize(size, 0xAB);
  rebuild_records();
}

DOUBLE_EXPORT void DirectDoubleSetValue(const char* name, const void* data, RTS_UI32 size) {
  std::lock_guard lock(state.mutex);
  if (Variable* v = find(name)) std::memcpy(v->data.data(), data, size < v->data.size() ? size : v->data.size());
}

DOUBLE_EXPORT RTS_UI32 DirectDoubleGetValue(const char* name, void* data, RTS_UI32 size) {
  std::lock_guard lock(state.mutex);
  Variable* v = find(name);
  if (v == nullptr) return 0;
  RTS_UI32 n = size < v->data.size() ? size : static_cast<RTS_UI32>(v->data.size());
  std::memcpy(data, v->data.data(), n);
  return n;
}

// Scripted answers, by name: "all" (SymGetAllSymbols), "count" (-1: the true count),
// "identity", "status", "read", "write", "values" (non-zero: no value list), "define".
DOUBLE_EXPORT void DirectDoubleSet(const char* what, RTS_I32 value) {
  std::lock_guard lock(state.mutex);
  std::string w = what;
  if (w == "all") state.allAnswer = value;
  else if (w == "count") state.countOverride = value;
  else if (w == "identity") state.identity = static_cast<RTS_UI32>(value);
  else if (w == "status") state.status = value;
  else if (w == "read") state.readAnswer = value;
  else if (w == "write") state.writeAnswer = value;
  else if (w == "values") state.valueListFails = value != 0;
  else if (w == "define") state.defineFails = value != 0;
}

// The calls since the last take, blank-separated; a '*' marks a call inside the bracket.
// Also gives the number of live lists and the bracket depth.
DOUBLE_EXPORT RTS_UI32 DirectDoubleTakeTrace(char* buffer, RTS_UI32 size, RTS_I32* pLists, RTS_I32* pDepth) {
  std::lock_guard lock(state.mutex);
  RTS_UI32 n = static_cast<RTS_UI32>(state.trace.size());
  if (buffer && size) {
    RTS_UI32 copied = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, state.trace.data(), copied);
    buffer[copied] = 0;
  }
  if (pLists) *pLists = static_cast<RTS_I32>(state.lists.size());
  if (pDepth) *pDepth = state.depth;
  state.trace.clear();
  return n;
}
