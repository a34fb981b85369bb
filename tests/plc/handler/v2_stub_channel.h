#pragma once
// A V2 channel whose own operations answer at once: the base's older services run over the
// SendService that the test or fuzz target supplies.
#include "plc/handler/PLCComBase.h"

class V2StubChannel : public CPLCComBase {
 public:
  using CPLCComBase::CPLCComBase;
  RTS_I32 Open() override { return 0; }
  RTS_I32 Close() override { return 0; }
  RTS_I32 Login() override { return 0; }
  RTS_I32 Logout() override { return 0; }
  RTS_I32 CheckProjectIds() override { return 0; }
  RTS_I32 GetProjectName(char*, RTS_I32) override { return -1; }
  RTS_I32 LoadSymbols() override { return 0; }
  RTS_I32 DeleteSymbols() override { return 0; }
  RTS_I32 GetSymbols(PlcSymbolDesc**, RTS_UI32*) override { return 0; }
};
