#pragma once
// The state of our gateway handler library double, shared with the test that loads it: what
// each entry point answers, the completions it gives, and every call it received.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plc/handler/GHandleApi.h"

struct GwNotification {
  RTS_UI16 kind;
  RTS_UI32 value;
};

struct GwData {
  std::vector<std::string> calls;  // "Name(scalar args)" in call order

  // How requests complete: on the channel's event (with notifications) or by a message to
  // the channel's window. Nothing completes without the test's hooks.
  void (*setEvent)(RTS_HANDLE event) = nullptr;
  RTS_RESULT (*post)(RTS_HANDLE wnd, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam) = nullptr;
  bool hold = false;                        // accept requests, complete none
  std::vector<GwNotification> script;       // the next completion's notifications; empty: {2, value}
  bool nullNotification = false;            // GHndSymGetNotifyParam answers null
  RTS_UINTPTR windowCompletion = GHND_WM_DONE;  // wParam of the next window completions

  // Answers: an entry point named here returns that value instead of its default.
  std::map<std::string, RTS_I64> answers;

  // The controller behind the gateway.
  std::vector<RTS_UI8> request;    // last request written
  std::vector<RTS_UI8> reply;      // answer to every request
  RTS_UI32 shortRead = 0;          // bytes a read leaves out
  RTS_UI32 loginSize = 0;          // target buffer size the login reports
  RTS_UI8 plcState = 0;
  RTS_UI32 projectId = 0x1234, plcProjectId = 0x1234;
  std::string projectName = "Plant";
  std::vector<GHndSymbol> symbols;
  std::vector<GHndSymbol*> offline;
  RTS_I32 lastError = 0;

  // The gateway parameters last set, and the parameter dialog's answer.
  RTS_I32 gpKind = 0;
  std::vector<RTS_UI8> gpBlock;
  std::string gpPassword;
  bool gpPasswordGiven = false;
  RTS_I32 dialogAnswer = 0;
  RTS_UI32 dialogPort = 0;
  std::string dialogAddress, dialogPassword;
  RTS_I32 dialogKind = 0;

  // Device table of the gateway: device names, each with parameter names and ids.
  std::map<std::string, std::map<std::string, RTS_UI32>> devices;
  std::vector<std::string> paramValues;  // "name=value" as the channel set them

  // Objects the library made and not yet destroyed (descriptions, tables, parameters).
  std::set<void*> live;

  // Filled in by the library: what the channel handed over.
  RTS_HANDLE event = nullptr;
  RTS_HANDLE wnd = nullptr;
  RTS_UI32 msg = 0;
  std::deque<GwNotification> pending;
  RTS_UI8 notifyParam[6] = {};
};

struct GwDoubleState : GwData {
  // Held by every entry point, also while it completes: taken before the channel's event and
  // a window's queue, never after them. The test takes it to change the script mid-run.
  std::mutex mutex;
  void Reset() {
    std::lock_guard lock(mutex);
    static_cast<GwData&>(*this) = GwData{};
  }
};

extern "C" GwDoubleState* GwDouble();
using PF_GW_DOUBLE = GwDoubleState* (*)();
