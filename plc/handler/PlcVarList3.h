#pragma once
// The variable lists of the V3 channel: the value buffer of one variable, what the controller
// said about it, and the list handle, the master of a chain of pieces (one per controller list).
#include <vector>

#include "plc/runtime/rts_types.h"

// u32 time stamp, valid flag, then the value bytes.
#pragma pack(push, 1)
struct PlcVarValue {
  RTS_UI32 ulTimeStamp;
  RTS_UI8 byValid;
  RTS_UI8 byData[1];
};
#pragma pack(pop)
inline constexpr RTS_UI32 PLC_VALUE_HEADER = 5;

struct PlcVarInfo3 {
  RTS_UI32 ulTypeClass;  // 39: refused by the controller
  RTS_UI32 ulSize;
  RTS_UI32 ulHandle;
};
inline constexpr RTS_UI32 PLC_CLASS_REFUSED = 39;

// Options of DefineVarList.
inline constexpr RTS_UI32 VARLIST_FLAG_WRITE_ACCESS = 1, VARLIST_FLAG_CONSISTENT_READ = 2,
                          VARLIST_FLAG_CONSISTENT_READ_FIRST = 4, VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE = 8;

inline constexpr RTS_I32 PLCCOM_VARS_INVALID = -513, PLCCOM_CONSISTENCY_TIMEOUT = -528, PLCCOM_SYNC_NOT_ALLOWED = -529;

struct PlcVarList3 {
  RTS_UI32 ulListId = 0xFFFFFFFF;
  RTS_UI32 ulFirst = 0;
  RTS_UI32 ulCount = 0;
  RTS_UI32 ulTotal = 0;
  PlcVarList3* pMaster = nullptr;
  PlcVarList3* pNext = nullptr;
  RTS_UI32 ulFlags = 0;
  // Held by the master only.
  std::vector<RTS_UI8*> values;
  std::vector<PlcVarInfo3> infos;
  std::vector<RTS_UI32> changed;
  bool hasChanged = false;
  RTS_I32 lChangedCount = 0;  // -1: every variable
  RTS_UI32 bFullReadPending = 0;
};

// Frees a list and its pieces without a word to the controller: for lists that outlive the
// channel that defined them.
void PlcFreeVarList3(PlcVarList3* list);
