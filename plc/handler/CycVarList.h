#pragma once
// A cyclic variable list of the handler: the channel's list read again and again by a task of
// its own, with copies of the last values for change detection and the callers' callbacks.
// Lock order: the handler's online access, then its list table (m_hsemCycListAccess), then
// the list's own semaphore, then the handle table (m_hsemRefCount), under which nothing is
// taken. Notifications run holding the online access and the list; a
// callback that calls list operations takes the table after the list, which is safe only
// because every path that takes the table holds the online access first. A caller inside
// CycEnterVarAccess holds a list without the online access: Connect and Disconnect, which
// take the online access, are refused to it.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/runtime/rts_types.h"

class CZEVIzuduzuCallback;

struct CycVarList {
  RTS_UINTPTR handle = 0;          // what the callers hold; see Impl::cycHandles
  std::atomic<RTS_I32> refs{0};    // drops under the handler's semRefCount
  // The callers' CycEnterVarAccess not yet left, per thread: only the thread that entered
  // leaves. Guarded by the handler's semRefCount.
  std::map<std::thread::id, RTS_I32> holders;
  std::atomic<RTS_UI32> flags{3};  // bit 0 valid, bit 1 active
  // Out of the list table: its handle names nothing new, though a reference may still hold it.
  std::atomic<bool> removed{false};
  void* impl = nullptr;            // the owning handler's members
  std::atomic<RTS_UI32> updateRate{200};
  RTS_HANDLE task = RTS_INVALID_HANDLE;  // changed under the list table
  std::atomic<bool> taskRunning{false};
  // The channel's list and the arrays below change only in the online access and under sem.
  RTS_HANDLE hVarList = nullptr;
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  std::vector<std::string> names;
  std::vector<char*> namePointers;  // into names, as callers take the symbol list
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  std::atomic<RTS_I32> operatingRate{0};
  // Signalled when a read arrives and when the task is asked to stop; lives as long as the
  // list, so a stop request never meets a deleted event.
  RTS_HANDLE updateEvent = RTS_INVALID_HANDLE;
  CZEVIzuduzuCallback* updateReady = nullptr;
  CZEVIzuduzuCallback* dataChange = nullptr;
  std::atomic<RTS_HANDLE> callerEvent{RTS_INVALID_HANDLE};  // paces the task instead of the rate
  // Guarded by sem.
  std::vector<std::vector<RTS_UI8>> oldValues;
  std::vector<RTS_UI8*> changedValues;
  std::vector<RTS_UI32> changedIndexes;
  RTS_UI32 changedCount = 0;
  bool haveValues = false;
  std::vector<RTS_UI32> sizes;
  std::vector<RTS_UI32> written;  // per symbol, bit 0: a synchronous write put a value into the cache

  bool valid() const { return (flags.load() & 1) != 0; }
  bool active() const { return (flags.load() & 2) != 0; }
};

// The table of one handler holds at most this many lists.
inline constexpr RTS_UI32 CYC_MAX_VARLISTS = 1000;

// Copies values written by name into every cyclic list symbol of that name (without regard to
// case), marks them written and reports the changes; called under the online access.
void CycWriteThrough(CZEVIzuduzu::Impl& h, const char* const* names, RTS_UI32 count, RTS_UI8* const* values,
                     const RTS_UI32* sizes);
