// Item access of the handler: the controller's symbol list, one item by name, the address of
// a mapped item and the expansion of structured items, each through the channel inside the
// online access.
#include <cstring>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/handler/PlcSymbols.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Trace levels used by this file: errors, entries and exits, and refusals of the item access.
constexpr RTS_UI32 czevizuduzu_items_TR_ERROR = 4, czevizuduzu_items_TR_CALL = 16, czevizuduzu_items_TR_ACCESS = 256;
constexpr ZEVIzuduzuResult RESULT_NO_SUCH_ITEM = 25;  // the channel knows no symbol of that name

// Both states that hold a loaded symbol table: running, and not connected with the symbols still
// loaded; item access is allowed in either.
bool holds_symbols(ZEVIzuduzuState s) { return s == STATE_RUNNING || s == STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED; }
}  // namespace

// On RESULT_OK the caller holds the online access and must leave it. The state is tested before
// waiting, so a call in the wrong state returns at once, and again once the access is held,
// because the state or the channel may have changed during the wait; the second refusal gives the
// access back first.
RTS_I32 CZEVIzuduzu::Impl::EnterItemAccessChecked(const char* op) {
  if (!holds_symbols(state.load())) {
    Trace(czevizuduzu_items_TR_ACCESS, 0, "CZEVIzuduzu: <-%s() not in state STATE_RUNNING or STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED (PreCheck)",
          op);
    return RESULT_NOT_RUNNING;
  }
  if (EnterOnlineAccess(RTS_TIMEOUT_INFINITE) != RESULT_OK) {
    Trace(czevizuduzu_items_TR_ACCESS, 0, "CZEVIzuduzu: <-%s() returns with result RESULT_FAILED", op);
    return RESULT_FAILED;
  }
  if (!holds_symbols(state.load()) || plccom == nullptr) {
    LeaveOnlineAccess();
    Trace(czevizuduzu_items_TR_ACCESS, 0,
          "CZEVIzuduzu: <-%s() not in state STATE_RUNNING or STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED (ValidationCheck)", op);
    return RESULT_NOT_RUNNING;
  }
  return RESULT_OK;
}

// A successful enter keeps the online access held across calls, counted in itemAccessCount, until
// LeaveItemAccess; a refused one counts nothing.
ZEVIzuduzuResult CZEVIzuduzu::EnterItemAccess() {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->EnterItemAccess()");
  RTS_I32 r = m_p->EnterItemAccessChecked("EnterItemAccess");
  if (r == RESULT_OK) ++m_p->itemAccessCount;
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-EnterItemAccess(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::LeaveItemAccess() {
  // Only an enter that succeeded is left: the count never goes below zero.
  RTS_I32 count = m_p->itemAccessCount.load();
  // compare_exchange_weak reloads count when another thread changed it or it failed spuriously.
  // The loop ends either with the decrement done, count then holding the value before it (2 for a
  // 2 → 1 step), or with count at zero or below.
  while (count > 0 && !m_p->itemAccessCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-LeaveItemAccess() called without an successfull enter before");
    return RESULT_OK;
  }
  m_p->LeaveOnlineAccess();
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-LeaveItemAccess()");
  return RESULT_OK;
}

// Binary search over items sorted ascending under PlcStrICmp; returns the index of the
// case-insensitive match, or count when there is none, null and empty input included. Example:
// names A,B,C,D and "c": middle 1 moves low to 1, middle 2 moves high to 2, the gap is 1, items[2]
// matches and 2 returns.
RTS_UI32 CZEVIzuduzu::FindItem(const char* pszSymbol, const PlcSymbolDesc* items, RTS_UI32 count) {
  if (pszSymbol == nullptr || items == nullptr || count == 0) return count;
  // RTS_I64 lets low start at -1 and high reach count over the whole RTS_UI32 range.
  RTS_I64 low = -1, high = count;
  while (high - low > 1) {
    RTS_I64 middle = (low + high) / 2;
    if (PlcStrICmp(pszSymbol, items[middle].pszName) <= 0) high = middle;
    else low = middle;
  }
  return high < count && PlcStrICmp(items[high].pszName, pszSymbol) == 0 ? static_cast<RTS_UI32>(high) : count;
}

ZEVIzuduzuResult CZEVIzuduzu::GetAllItems(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->GetAllItems()");
  if (pulNumOfSymbols == nullptr) return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterItemAccessChecked("GetAllItems");
  if (r != RESULT_OK) return r;
  // Read before the channel call: only an online list is tested for the count 0xFFFFFFFF, which
  // gives RESULT_NOT_AVAILABLE.
  bool offline = m_p->state.load() == STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED;
  RTS_I32 channel = m_p->plccom->GetSymbols(ppSymbolList, pulNumOfSymbols);
  m_p->LeaveOnlineAccess();
  // A channel failure takes precedence over the count test.
  if (channel != 0) r = RESULT_FAILED;
  else if (!offline && *pulNumOfSymbols == 0xFFFFFFFF) r = RESULT_NOT_AVAILABLE;
  if (offline) Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-GetAllItems Offline (Result=%ld)", static_cast<long>(r));
  else Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-GetAllItems(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::GetItem(const char* pszSymbol, PlcSymbolDesc* pSymbol) {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->GetItem()");
  if (pszSymbol == nullptr || pSymbol == nullptr) return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterItemAccessChecked("GetItem");
  if (r != RESULT_OK) return r;
  // When the channel's own lookup fails, the whole list is searched instead. GetAllItems enters
  // the online access again while this call still holds it, and a result of it other than OK
  // becomes this call's result.
  if (m_p->plccom->GetSymbol(pszSymbol, pSymbol) != 0) {
    PlcSymbolDesc* items = nullptr;
    RTS_UI32 count = 0;
    r = GetAllItems(&items, &count);
    if (r == RESULT_OK) {
      RTS_UI32 index = FindItem(pszSymbol, items, count);
      // The found descriptor is copied into the caller's structure.
      if (index < count) *pSymbol = items[index];
      else r = RESULT_NOT_FOUND;
    }
  }
  m_p->LeaveOnlineAccess();
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-GetItem(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::GetAddressOfMappedItem(const char* pszSymbol, char* pszMappedAddr, RTS_I32 lLen) {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->GetAddressOfMappedItem()");
  // A buffer shorter than 5 is refused before any access.
  if (pszSymbol == nullptr || pszMappedAddr == nullptr || lLen < 5) return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterItemAccessChecked("GetAddressOfMappedItem");
  if (r != RESULT_OK) return r;
  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  r = GetAllItems(&items, &count);
  if (r == RESULT_OK) {
    // The channel's GetSymbolAddress takes the symbol's position in the list from GetAllItems, not
    // its name.
    RTS_UI32 index = FindItem(pszSymbol, items, count);
    if (index >= count) {
      r = RESULT_NOT_FOUND;
    } else {
      RTS_I32 channel = m_p->plccom->GetSymbolAddress(index, pszMappedAddr, lLen);
      if (channel != 0) {
        // A failing address call counts as a connection failure: the result is evaluated and a
        // reconnect started before RESULT_FAILED is returned.
        m_p->EvaluateComResult(channel);
        m_p->StartReconnect(channel);
        r = RESULT_FAILED;
      }
    }
  }
  m_p->LeaveOnlineAccess();
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-GetAddressOfMappedItem(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::ExpandItem(const char* pszSymbol, PlcSymbolDesc** ppSymbolList,
                                         RTS_UI32* pulNumOfSymbols) {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->ExpandItem()");
  if (pszSymbol == nullptr || ppSymbolList == nullptr || pulNumOfSymbols == nullptr) return RESULT_INVALID_PARAMETER;
  RTS_I32 r = m_p->EnterItemAccessChecked("ExpandItem");
  if (r != RESULT_OK) return r;
  RTS_I32 channel = m_p->plccom->ExpandItem(pszSymbol, ppSymbolList, pulNumOfSymbols);
  m_p->LeaveOnlineAccess();
  // On failure the outputs are reset, so the caller holds no list to release.
  if (channel != 0) {
    *ppSymbolList = nullptr;
    *pulNumOfSymbols = 0;
    r = channel == -523 ? RESULT_NO_SUCH_ITEM : RESULT_FAILED;
  }
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: <-ExpandItem(Result=%ld)", static_cast<long>(r));
  return r;
}

ZEVIzuduzuResult CZEVIzuduzu::ReleaseExpandedItems(PlcSymbolDesc* pSymbolList) {
  Trace(czevizuduzu_items_TR_CALL, 0, "CZEVIzuduzu: ->ReleaseExpandedItems()");
  if (pSymbolList == nullptr) return RESULT_INVALID_PARAMETER;
  // No state check here, only the access and the channel: an expanded list can be given back in
  // any state.
  if (m_p->EnterOnlineAccess(RTS_TIMEOUT_INFINITE) != RESULT_OK || m_p->plccom == nullptr) {
    Trace(czevizuduzu_items_TR_ERROR, 0, "CZEVIzuduzu: <-ReleaseExpandedItems() returns with result RESULT_FAILED");
    return RESULT_FAILED;
  }
  RTS_I32 channel = m_p->plccom->ReleaseExpandedItems(pSymbolList);
  m_p->LeaveOnlineAccess();
  return channel == 0 ? RESULT_OK : RESULT_FAILED;
}
