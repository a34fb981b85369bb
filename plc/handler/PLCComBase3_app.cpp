// The controller and application services of the V3 channel: application list and session,
// states, resets, boot application, retain data, project and application information, echo
// and the renaming of the controller's node.
#include <cstring>
#include <string>
#include <vector>

#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcReplyWalk.h"

namespace {
// Carries out controller and application requests over the V3 channel. Each method builds a tagged
// request with BeginService and the tag helpers, sends it through Exchange, and walks the reply
// with plcreply::Walk to map result tags to PLCCOM codes. Per-application services log into the
// named application, run one session service, then log out, so a login always comes first and a
// logout follows. Controller-wide calls fetch the application list, copy its names, and repeat the
// per-application call for each name. The application table and the project and application info
// records are members that the next such call frees and refills, so pointers handed out stay valid
// only until then.
constexpr RTS_UI32 error_tag = 65407;
// Result value that the retain, echo and rename replies map to PLCCOM_NOT_SUPPORTED, or to the
// settings fallback in RenamePlc.
constexpr RTS_UI16 not_supported_code = 770;
// Longest node name in characters; the buffers sized max_node_name + 1 leave room for the
// terminating zero.
constexpr RTS_UI32 max_node_name = 49;

// True only when the text from the last dot on is exactly ".__Symbols". "App.__Symbols" matches,
// while "App.__Symbols.x" and "App" do not. GetPlcStatus and SetPlcStatus skip such entries.
bool symbols_only(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && std::strcmp(dot, ".__Symbols") == 0;
}

// Null and "" both count as empty. SetApplicationStatus and ResetApplication then act on the whole
// controller, and RetainOne sends no file tag.
bool empty(const char* text) { return text == nullptr || *text == 0; }

// A copy of the channel's application table: a service run for one application may ask for
// the list again, which replaces the table under the caller's loop.
std::vector<std::string> names_of(char** names, RTS_UI32 count) {
  // Null entries become "", so the loops below see them as nameless applications.
  std::vector<std::string> out;
  for (RTS_UI32 i = 0; i < count; ++i) out.emplace_back(names[i] != nullptr ? names[i] : "");
  return out;
}
}  // namespace

// Writes value through Swap16 as a 2-byte tag; offset2 selects start flags 0x20004 instead of 4
// (the reset command uses it). Any writer error is folded into -1, and success returns 0.
RTS_I32 CPLCComBase3::PutTagU16(BTagWriter& w, RTS_UI32 id, RTS_UI16 value, bool offset2) {
  RTS_UI16 wire = Swap16(value);
  RTS_RESULT r = BTagWriterStartTag(&w, id, offset2 ? 0x20004 : 4, 0);
  if (r == ERR_OK) r = BTagWriterAppendBlob(&w, &wire, 2);
  if (r == ERR_OK) r = BTagWriterEndTag(&w, id);
  return r == ERR_OK ? 0 : -1;
}

// Two modes. With pppszApplications, the member table is freed and refilled from tag 3 entries of
// container 129, and the caller gets the table. Without it, the names are only counted.
RTS_I32 CPLCComBase3::GetApplicationList(char*** pppszApplications, RTS_UI32* pulNumOfApplications) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetApplicationList(): pppszApplications=%p, pulNumOfApplications=%p",
      static_cast<void*>(pppszApplications), static_cast<void*>(pulNumOfApplications));
  // A null count pointer is the only input rejected before any request is sent.
  if (pulNumOfApplications == nullptr) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetApplicationList() failed, lResult=%ld",
        static_cast<long>(PLCCOM_INVALID_PARAMETER));
    return PLCCOM_INVALID_PARAMETER;
  }
  if (pppszApplications) {
    // The table is emptied before the request, so a failed exchange hands the caller an empty
    // table, not stale names.
    for (RTS_UI32 i = 0; i < m_ulNumApplications && i < PLC_MAX_APPLICATIONS; ++i) PlcStrFree(m_ppszApplications[i]);
    m_ulNumApplications = 0;
  }
  // Stays -1 when there is no reply or no result tag, so names without a tag 1 still end as a
  // failure.
  RTS_I32 result = -1;
  RTS_UI32 counted = 0;
  BTagWriter w;
  BTagReader reply;
  // Asks for entries 0 up to PLC_MAX_APPLICATIONS as two 32-bit words. Zero needs no byte swap.
  RTS_UI32 range[2] = {0, Swap32(PLC_MAX_APPLICATIONS)};
  if (BeginService(w, 2, 24, m_ulSessionId) == 0 && PutTagBlob(w, 1, range, sizeof range) == 0 &&
      Exchange(w, 2, 24, reply) == EXCHANGE_REPLY) {
    bool decided = false;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      // Only children of container 129 count; tags under any other parent are ignored.
      if (parent != 129) return;
      // Only the first result tag decides. Result 0 gives success and 0x303 gives
      // PLCCOM_APPLICATION_LIST; any other code leaves -1.
      if (id == 1 && n >= 2 && !decided) {
        decided = true;
        RTS_UI16 r = ReadU16(p);
        if (r == 0) result = 0;
        else if (r == 0x303) result = PLCCOM_APPLICATION_LIST;
      }
      if (id == 3) {
        ++counted;
        // Counting mode has no upper limit, so the reported count may exceed PLC_MAX_APPLICATIONS.
        if (pppszApplications == nullptr) return;
        // A name beyond the table's capacity is dropped and marks the call PLCCOM_NO_MEMORY.
        if (m_ulNumApplications >= PLC_MAX_APPLICATIONS) {
          result = PLCCOM_NO_MEMORY;
          return;
        }
        // CopyText gives the table its own string, which the next call with a table pointer frees.
        m_ppszApplications[m_ulNumApplications++] = CopyText(plcreply::Text(p, n).c_str());
      }
    });
  }
  // The caller receives the member table itself, not a copy, along with the number of names
  // actually stored.
  if (pppszApplications) {
    *pppszApplications = m_ppszApplications;
    *pulNumOfApplications = m_ulNumApplications;
  } else {
    *pulNumOfApplications = counted;
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetApplicationList() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetApplicationList() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Sends the name as tag 1 of service 1. A success under container 129 tag 16 carries a u16 result
// and then the u32 session at offset 2, so it needs 6 bytes. The tags are walked in order, so a
// later error tag or a nonzero tag 32 can turn an earlier success into a failure after the session
// has been written.
RTS_I32 CPLCComBase3::ApplicationLogin(const char* pszApplication, RTS_UI32* pulAppSession) {
  if (pszApplication == nullptr || pulAppSession == nullptr) return PLCCOM_INVALID_PARAMETER;
  BTagWriter w;
  BTagReader reply;
  if (BeginService(w, 2, 1, m_ulSessionId) != 0 || PutTagText(w, 1, pszApplication, true) != 0 ||
      Exchange(w, 2, 1, reply) != EXCHANGE_REPLY)
    return PLCCOM_FAILED;
  RTS_I32 result = -1;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
    if (parent == 129 && id == 16 && n >= 2) {
      RTS_UI16 r = ReadU16(p);
      // A zero result shorter than 6 bytes carries no session and ends as PLCCOM_FAILED.
      if (r == 0 && n >= 6) {
        result = 0;
        *pulAppSession = ReadU32(p + 2);
      } else {
        // 0x500 and 0x501 become PLCCOM_NO_PROGRAM; any other nonzero code becomes PLCCOM_FAILED.
        result = r == 0x500 || r == 0x501 ? PLCCOM_NO_PROGRAM : PLCCOM_FAILED;
      }
    } else if (id == error_tag && n >= 2 && ReadU16(p) != 0) {
      result = PLCCOM_FAILED;
    } else if (parent == 130 && id == 32 && n >= 2) {
      RTS_UI16 r = ReadU16(p);
      // Code 25 becomes PLCCOM_APPLICATION_CODE_25; RetainOne passes it on to its caller as the
      // verdict.
      if (r == 25) result = PLCCOM_APPLICATION_CODE_25;
      else if (r != 0) result = PLCCOM_FAILED;
    }
  });
  return result;
}

// Returns 0 unless some tag 1 carries a nonzero result. Every caller in this file ignores the
// return value.
RTS_I32 CPLCComBase3::ApplicationLogout(RTS_UI32 ulAppSession) {
  BTagWriter w;
  BTagReader reply;
  if (BeginService(w, 2, 2, m_ulSessionId) != 0 || PutTagU32(w, 0, ulAppSession) != 0 ||
      Exchange(w, 2, 2, reply) != EXCHANGE_REPLY)
    return PLCCOM_FAILED;
  RTS_I32 result = 0;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
    if (id == 1 && n >= 2 && ReadU16(p) != 0) result = PLCCOM_FAILED;
  });
  return result;
}

// One service of group 2 whose request is container 129 with the app session (and for the
// reset the command first); -1 unless the expected reply came and its result tags are all 0.
RTS_I32 CPLCComBase3::SessionService(RTS_UI16 service, RTS_UI32 appSession, const RTS_UI16* resetCommand,
                                     std::initializer_list<RTS_UI32> resultTags) {
  BTagWriter w;
  BTagReader reply;
  // Inside container 129, the optional reset command (tag 16, written with the offset2 flags) must
  // come before the session tag 17.
  bool built = BeginService(w, 2, service, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK &&
               (resetCommand == nullptr || PutTagU16(w, 16, *resetCommand, true) == 0) &&
               PutTagU32(w, 17, appSession) == 0 && BTagWriterEndTag(&w, 129) == ERR_OK;
  if (!built || Exchange(w, 2, service, reply) != EXCHANGE_REPLY) return PLCCOM_FAILED;
  RTS_I32 result = 0;
  bool seen = false;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
    // Tag ids match at any depth, since the parent is ignored. SetApplicationStatus checks {0,
    // 117} and ResetApplication checks {0, 1}. With no listed tag present, a non-reset service
    // counts as success.
    for (RTS_UI32 t : resultTags)
      if (id == t && n >= 2) {
        seen = true;
        if (ReadU16(p) != 0) result = PLCCOM_FAILED;
      }
  });
  // A reset succeeds only on a result the controller sent.
  if (resetCommand != nullptr && !seen) result = PLCCOM_FAILED;
  return result;
}

// Logs in, sends service 20 with the session, and reads container 130 tag 19: a u16 result, then a
// u32 state. States 1 to 3 map to 0 to 2, so state 2 gives 1 and state 7 gives 255.
RTS_I32 CPLCComBase3::ApplicationState(const char* name, RTS_I32* pAppStatus) {
  RTS_UI32 session = 0;
  RTS_I32 result = ApplicationLogin(name, &session);
  if (result != 0) return result;
  BTagWriter w;
  BTagReader reply;
  bool built = BeginService(w, 2, 20, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK &&
               PutTagU32(w, 17, session) == 0 && BTagWriterEndTag(&w, 129) == ERR_OK;
  result = PLCCOM_FAILED;
  if (built && Exchange(w, 2, 20, reply) == EXCHANGE_REPLY) {
    bool bad = false, haveState = false;
    RTS_I32 status = 255;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
      // A nonzero tag 117 marks failure, but a state that came in the same reply is still
      // reported.
      if (id == 117 && n >= 2 && ReadU16(p) != 0) bad = true;
      if (parent == 130 && id == 19 && n >= 6) {
        if (ReadU16(p) != 0) bad = true;
        RTS_UI32 state = ReadU32(p + 2);
        status = state >= 1 && state <= 3 ? static_cast<RTS_I32>(state - 1) : 255;
        haveState = true;
      }
    });
    // A reply without a state is no state: the caller's status is not left unwritten as a success.
    if (!bad && haveState) result = 0;
    // The status is written even when bad is set, so the caller can get a state together with
    // PLCCOM_FAILED.
    if (haveState) *pAppStatus = status;
  }
  // The logout runs after every successful login, whether or not the state request got through;
  // its result is discarded.
  ApplicationLogout(session);
  return result;
}

// Logs the skipped entry and returns PLCCOM_FAILED, which the controller-wide loops keep as their
// result.
RTS_I32 CPLCComBase3::SkipNameless(const char* op) {
  Log(PLCLOG_ERROR, 1, "CPLCComBase3: %s() skips an application without a name", op);
  return PLCCOM_FAILED;
}

// Only a null name takes the controller-wide path through GetPlcStatus. That path calls back here
// once for each listed name.
RTS_I32 CPLCComBase3::GetApplicationStatus(RTS_I32* pAppStatus, const char* pszApplication) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetApplicationStatus(): pAppStatus=%p, pszApplication=%p",
      static_cast<void*>(pAppStatus), static_cast<const void*>(pszApplication));
  RTS_I32 result = PLCCOM_INVALID_PARAMETER;
  if (pAppStatus != nullptr)
    result = pszApplication == nullptr ? GetPlcStatus(pAppStatus) : ApplicationState(pszApplication, pAppStatus);
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetApplicationStatus() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetApplicationStatus() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Only 0 and 1 are accepted; 0 sends service 16 and 1 sends service 17. Any other value gives
// PLCCOM_INVALID_PARAMETER. An empty name goes to SetPlcStatus, which never passes an empty name
// back here.
RTS_I32 CPLCComBase3::SetApplicationStatus(RTS_I32 AppStatus, const char* pszApplication) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->SetApplicationStatus(): AppStatus=%d, pszApplication=%p",
      static_cast<int>(AppStatus), static_cast<const void*>(pszApplication));
  RTS_I32 result = PLCCOM_INVALID_PARAMETER;
  if (AppStatus == 0 || AppStatus == 1) {
    if (empty(pszApplication)) {
      result = SetPlcStatus(AppStatus);
    } else {
      RTS_UI32 session = 0;
      result = ApplicationLogin(pszApplication, &session);
      if (result == 0) {
        result = SessionService(AppStatus == 0 ? 16 : 17, session, nullptr, {0, 117});
        ApplicationLogout(session);
      }
    }
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-SetApplicationStatus() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SetApplicationStatus() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// The command is not range-checked here; it is cast to 16 bits for the request, and an empty name
// passes it unchanged to ResetPlc.
RTS_I32 CPLCComBase3::ResetApplication(RTS_I32 ResetCommand, const char* pszApplication) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->ResetApplication(): ResetCommand=%d, pszApplication=%p",
      static_cast<int>(ResetCommand), static_cast<const void*>(pszApplication));
  RTS_I32 result;
  if (empty(pszApplication)) {
    result = ResetPlc(ResetCommand);
  } else {
    RTS_UI32 session = 0;
    result = ApplicationLogin(pszApplication, &session);
    if (result == 0) {
      auto command = static_cast<RTS_UI16>(ResetCommand);
      result = SessionService(18, session, &command, {0, 1});
      ApplicationLogout(session);
    }
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-ResetApplication() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-ResetApplication() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Combines the states of the listed applications, skipping symbol entries. The common state is
// returned when all agree, otherwise 255: states 1 and 1 give 1, while 1 and 0 give 255. An empty
// list gives 255 with result 0.
RTS_I32 CPLCComBase3::GetPlcStatus(RTS_I32* pPlcStatus) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetPlcStatus(): pPlcStatus=%p", static_cast<void*>(pPlcStatus));
  if (pPlcStatus == nullptr) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetPlcStatus() failed, lResult=%ld",
        static_cast<long>(PLCCOM_INVALID_PARAMETER));
    return PLCCOM_INVALID_PARAMETER;
  }
  char** names = nullptr;
  RTS_UI32 count = 0;
  RTS_I32 result = GetApplicationList(&names, &count);
  RTS_I32 status = 255;
  if (result == 0) {
    bool first = true;
    for (const std::string& name : names_of(names, count)) {
      if (symbols_only(name.c_str())) continue;
      RTS_I32 state = 255;
      RTS_I32 r = name.empty() ? SkipNameless("GetPlcStatus") : GetApplicationStatus(&state, name.c_str());
      if (r != 0) {
        // The first failing application's code is kept as the result; later failures do not
        // replace it.
        if (result == 0) result = r;
        status = 255;
      } else if (first) {
        first = false;
        status = state;
      } else if (state != status) {
        status = 255;
      }
    }
  }
  *pPlcStatus = status;
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetPlcStatus() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetPlcStatus() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Stops at the first failing application. A nameless entry does not stop the loop but turns a
// successful end into PLCCOM_FAILED. With no applications listed, the call returns 0 and PlcStatus
// is never checked.
RTS_I32 CPLCComBase3::SetPlcStatus(RTS_I32 PlcStatus) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->SetPlcStatus(): PlcStatus=%d", static_cast<int>(PlcStatus));
  char** names = nullptr;
  RTS_UI32 count = 0;
  RTS_I32 result = GetApplicationList(&names, &count);
  if (result == 0) {
    RTS_I32 skipped = 0;
    for (const std::string& name : names_of(names, count)) {
      if (symbols_only(name.c_str())) continue;
      // A nameless application would mean "all of them" to the call below: it is left out.
      if (name.empty()) {
        skipped = SkipNameless("SetPlcStatus");
        continue;
      }
      result = SetApplicationStatus(PlcStatus, name.c_str());
      if (result != 0) break;
    }
    if (result == 0) result = skipped;
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-SetPlcStatus() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SetPlcStatus() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Command 2 removes the applications one by one, fetching the list again after each removal. Other
// commands reset each listed name once, symbol entries included, and keep the first failure.
RTS_I32 CPLCComBase3::ResetPlc(RTS_I32 ResetCommand) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->ResetPlc(): ResetCommand=%d", static_cast<int>(ResetCommand));
  char** names = nullptr;
  RTS_UI32 count = 0;
  RTS_I32 result = GetApplicationList(&names, &count);
  if (result == 0 && ResetCommand == 2) {
    // Removing applications one by one; a controller that keeps the one just removed would
    // keep us here for ever, so the same first name twice ends the removal as a failure.
    // Nameless applications cannot be removed by name: they are skipped, and the removal
    // ends as a failure when only they are left.
    std::string previous;
    bool started = false, nameless = false;
    // The loop ends when the list is empty, when fetching it fails, or when only nameless entries
    // remain.
    while (result == 0 && count > 0) {
      std::string first;
      for (const std::string& name : names_of(names, count))
        if (name.empty()) nameless = true;
        else if (first.empty()) first = name;
      if (first.empty()) break;
      if (started && first == previous) {
        Log(PLCLOG_ERROR, 1, "CPLCComBase3: ResetPlc() application %s is not removed", first.c_str());
        result = PLCCOM_FAILED;
        break;
      }
      started = true;
      previous = first;
      // The reset's own result is ignored; progress is judged only by the refetched list. With [A,
      // B], removing A leaves [B], removing B leaves [], and the call returns 0. If A is still
      // first after its removal, the call fails.
      ResetApplication(2, first.c_str());
      result = GetApplicationList(&names, &count);
    }
    if (nameless && result == 0) result = SkipNameless("ResetPlc");
  } else if (result == 0) {
    for (const std::string& name : names_of(names, count)) {
      // Every name is tried, even after an earlier one failed.
      RTS_I32 r = name.empty() ? SkipNameless("ResetPlc") : ResetApplication(ResetCommand, name.c_str());
      if (result == 0) result = r;
    }
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-ResetPlc() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-ResetPlc() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// The return value and the verdict are separate. ret is -1 only when the request could not be
// built or sent. The verdict is 0 only when the last tag 1 of a reply is 0.
RTS_I32 CPLCComBase3::BootAppService(const char* op, RTS_UI16 service, const char* pszApplication,
                                     RTS_I32* plResult) {
  RTS_I32 ret = -1, verdict = -1;
  BTagWriter w;
  BTagReader reply;
  // An outcome that is neither a reply nor a failure leaves ret at 0 and the verdict at -1.
  ExchangeOutcome outcome =
      BeginNamedService(w, service, pszApplication) ? Exchange(w, 2, service, reply) : EXCHANGE_FAILED;
  if (outcome != EXCHANGE_FAILED) ret = 0;
  if (outcome == EXCHANGE_REPLY)
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      if (id == 1 && n >= 2) verdict = ReadU16(p) == 0 ? 0 : -1;
    });
  if (plResult) *plResult = verdict;
  if (ret == 0 && verdict == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-%s() successful", op);
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-%s() failed, return value: %ld, lResult=%ld", op, static_cast<long>(ret),
           static_cast<long>(verdict));
  return ret;
}

// A null name is reported only through *plResult; the return value stays 0 as for any request that
// was sent. Otherwise service 39 is sent.
RTS_I32 CPLCComBase3::BootAppRegister(const char* pszApplication, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->BootAppRegister(): pszApplication=%p", static_cast<const void*>(pszApplication));
  if (pszApplication == nullptr) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-BootAppRegister() failed, return value: %ld, lResult=%ld", 0L,
        static_cast<long>(PLCCOM_INVALID_PARAMETER));
    return 0;
  }
  return BootAppService("BootAppRegister", 39, pszApplication, plResult);
}

// Sends service 38. A null name is allowed and omits the name tag; ReloadBootproject relies on
// this.
RTS_I32 CPLCComBase3::BootAppReload(const char* pszApplication, RTS_I32* plResult) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->BootAppReload(): pszApplication=%p", static_cast<const void*>(pszApplication));
  return BootAppService("BootAppReload", 38, pszApplication, plResult);
}

RTS_I32 CPLCComBase3::ReloadBootproject(RTS_I32* plResult) { return BootAppReload(nullptr, plResult); }

// plResult must not be null, because every path writes it. Login results CODE_25 and NO_PROGRAM
// become the verdict with return 0. Other login failures are returned directly with verdict 0.
// Restore sends service 55 and save sends 54.
RTS_I32 CPLCComBase3::RetainOne(bool restore, char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                                RTS_I32* plResult) {
  RTS_I32 ret = -1, verdict = 0;
  RTS_UI32 session = 0;
  RTS_I32 login = ApplicationLogin(pszApplication, &session);
  if (login == PLCCOM_APPLICATION_CODE_25 || login == PLCCOM_NO_PROGRAM) {
    *plResult = login;
    return 0;
  }
  if (login != 0) {
    *plResult = 0;
    return login;
  }
  RTS_UI16 service = restore ? 55 : 54;
  BTagWriter w;
  BTagReader reply;
  bool built = BeginService(w, 2, service, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK &&
               PutTagU32(w, 17, session) == 0 &&
               (empty(pszRetainFile) || PutTagText(w, 19, pszRetainFile, true) == 0) &&
               BTagWriterEndTag(&w, 129) == ERR_OK;
  ExchangeOutcome outcome = built ? Exchange(w, 2, service, reply) : EXCHANGE_FAILED;
  if (outcome != EXCHANGE_FAILED) ret = 0;
  if (outcome == EXCHANGE_REPLY)
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      // Only the first nonzero tag 1 sets the verdict. 50 means PLCCOM_FILE_OPEN for both
      // directions; 25 and 0x50A map to their codes only when restoring.
      if (id == 1 && n >= 2 && verdict == 0) {
        RTS_UI16 r = ReadU16(p);
        if (r == 50) verdict = PLCCOM_FILE_OPEN;
        else if (restore && r == 25) verdict = PLCCOM_APPLICATION_CODE_25;
        else if (restore && r == 0x50A) verdict = PLCCOM_RETAIN_MISMATCH;
        else if (r != 0) verdict = PLCCOM_FAILED;
      }
      // The returned name is copied only if its length plus one is below lBufferLen. A 9-character
      // name needs lBufferLen of at least 11; with 10 the verdict becomes PLCCOM_BUFFER_SIZE.
      if (id == 19 && pszRetainFile != nullptr && lBufferLen > 0) {
        std::string used = plcreply::Text(p, n);
        if (used.size() + 1 < static_cast<std::size_t>(lBufferLen)) std::memcpy(pszRetainFile, used.c_str(), used.size() + 1);
        else verdict = PLCCOM_BUFFER_SIZE;
      }
      // An error tag overwrites any verdict set earlier in the walk.
      if (id == error_tag && n >= 2) {
        RTS_UI16 r = ReadU16(p);
        if (r == not_supported_code) verdict = PLCCOM_NOT_SUPPORTED;
        else if (r != 0) verdict = PLCCOM_FAILED;
      }
    });
  // The logout follows every successful login, even when the request could not be built.
  ApplicationLogout(session);
  *plResult = verdict;
  return ret;
}

// There are three cases. A named application goes to RetainOne with the caller's buffer. A file
// with no application is rejected. With neither, every listed application is handled in turn,
// without a file.
RTS_I32 CPLCComBase3::Retain(bool restore, const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                             RTS_I32* plResult) {
  const char* op = restore ? "RetainRestore" : "RetainSave";
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->%s(): pszRetainFile=%p, lBufferLen=%d, pszApplication=%p", op,
      static_cast<const void*>(pszRetainFile), static_cast<int>(lBufferLen), static_cast<const void*>(pszApplication));
  RTS_I32 ret = -1, verdict = 0;
  // The controller's file name comes back into the caller's buffer of lBufferLen bytes.
  char* file = const_cast<char*>(pszRetainFile);
  if (pszApplication != nullptr) {
    ret = RetainOne(restore, file, lBufferLen, pszApplication, &verdict);
  } else if (!empty(pszRetainFile)) {
    verdict = PLCCOM_INVALID_PARAMETER;  // one file cannot take every application
    ret = 0;
  } else {
    char** names = nullptr;
    RTS_UI32 count = 0;
    RTS_I32 list = GetApplicationList(&names, &count);
    // A list failure becomes the verdict and leaves ret at -1.
    if (list != 0) {
      verdict = list;
    } else if (count == 0) {
      // An empty list gives PLCCOM_NO_PROGRAM with return 0.
      verdict = PLCCOM_NO_PROGRAM;
      ret = 0;
    } else {
      // The names are copied: the services below may not touch the table, but the list is ours.
      std::vector<std::string> apps = names_of(names, count);
      ret = 0;
      for (const std::string& app : apps) {
        if (app.empty()) {
          if (verdict == 0) verdict = SkipNameless(op);
          continue;
        }
        RTS_I32 one = 0;
        // Each application gets no buffer, so no file tag is sent and no name is copied back.
        RTS_I32 r = RetainOne(restore, nullptr, 0, app.c_str(), &one);
        if (r != 0) {
          ret = r;
          break;
        }
        // The first nonzero verdict is kept, but the remaining applications are still handled.
        if (verdict == 0) verdict = one;
      }
    }
  }
  if (plResult) *plResult = verdict;
  if (ret == 0 && verdict == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-%s() successful", op);
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-%s() failed, return value: %ld, lResult=%ld", op, static_cast<long>(ret),
           static_cast<long>(verdict));
  return ret;
}

RTS_I32 CPLCComBase3::RetainSave(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                                 RTS_I32* plResult) {
  return Retain(false, pszRetainFile, lBufferLen, pszApplication, plResult);
}
RTS_I32 CPLCComBase3::RetainRestore(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                                    RTS_I32* plResult) {
  return Retain(true, pszRetainFile, lBufferLen, pszApplication, plResult);
}

namespace {
// Where each text tag of an information reply goes.
template <class Record>
struct TextSlot {
  RTS_UI32 tag;
  char* Record::*field;
};
// Tag 7 fills pszInfo2 and tag 2 fills pszInfo3. Tags 3 and 6 are not listed and are ignored.
constexpr TextSlot<PlcPrjInfo> prj_slots[] = {{1, &PlcPrjInfo::pszPrjName}, {7, &PlcPrjInfo::pszInfo2},
                                              {2, &PlcPrjInfo::pszInfo3},   {4, &PlcPrjInfo::pszInfo4},
                                              {5, &PlcPrjInfo::pszInfo5}};
// Tag 3 is absent because GetAppInfo reads it as the number ulInfo through its extra callback.
constexpr TextSlot<PlcAppInfo> app_slots[] = {{1, &PlcAppInfo::pszInfo1}, {2, &PlcAppInfo::pszInfo2},
                                              {4, &PlcAppInfo::pszInfo3}, {5, &PlcAppInfo::pszInfo4},
                                              {6, &PlcAppInfo::pszInfo5}};

// Returns true when a slot was filled, extra consumed a tag, or a nonzero error tag was seen. The
// error tag is checked first, for any parent, and passes the record to freeRecord.
template <class Record, std::size_t N, class Extra>
bool read_info(BTagReader& reply, RTS_UI32 container, Record*& record, const TextSlot<Record> (&slots)[N],
               void (*freeRecord)(Record*&), Extra extra) {
  bool any = false;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32 parent) {
    if (id == error_tag && n >= 2 && (p[0] | p[1]) != 0) {
      any = true;
      freeRecord(record);
      return;
    }
    // A repeated tag frees the earlier copy and stores the new text in its place.
    if (parent != container || record == nullptr) return;
    for (const auto& slot : slots)
      if (slot.tag == id) {
        PlcStrFree(record->*slot.field);
        record->*slot.field = PlcStrDup(plcreply::Text(p, n).c_str());
        any = true;
      }
    // extra sees every tag of the container, including slot tags, and returns true when it took
    // one.
    if (extra(*record, id, p, n)) any = true;
  });
  return any;
}
}  // namespace

// A null name omits tag 16, leaving container 129 empty; the boot services and the info services
// share this request shape.
bool CPLCComBase3::BeginNamedService(BTagWriter& w, RTS_UI16 service, const char* name) {
  return BeginService(w, 2, service, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK &&
         (name == nullptr || PutTagText(w, 16, name, true) == 0) && BTagWriterEndTag(&w, 129) == ERR_OK;
}

// The previous record is freed before the request, so a pointer from an earlier call is invalid
// from here on. The request is service 49 and the reply is read from container 136. On failure
// *ppPrjInfo becomes null, while the new record stays in m_pPrjInfo for the next call to free.
RTS_I32 CPLCComBase3::GetPrjInfo3(const char* pszApplication, PlcPrjInfo** ppPrjInfo) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetPrjInfo3(): ppPrjInfo=%p", static_cast<void*>(ppPrjInfo));
  RTS_I32 result = PLCCOM_INVALID_PARAMETER;
  if (ppPrjInfo != nullptr) {
    FreePrjInfo(m_pPrjInfo);
    m_pPrjInfo = new PlcPrjInfo{};
    BTagWriter w;
    BTagReader reply;
    bool any = BeginNamedService(w, 49, pszApplication) && Exchange(w, 2, 49, reply) == EXCHANGE_REPLY &&
               read_info(reply, 136, m_pPrjInfo, prj_slots, &FreePrjInfo,
                         [](PlcPrjInfo&, RTS_UI32, const RTS_UI8*, RTS_UI32) { return false; });
    *ppPrjInfo = any ? m_pPrjInfo : nullptr;
    result = any ? 0 : PLCCOM_FAILED;
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetPrjInfo3() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetPrjInfo3() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// A null name sends service 49 without a name tag.
RTS_I32 CPLCComBase3::GetPrjInfo(PlcPrjInfo** ppPrjInfo) { return GetPrjInfo3(nullptr, ppPrjInfo); }

// Needs a name and at least one output. If project info is requested and fails, application info
// is not fetched and *ppAppInfo becomes null. Application info uses service 41 with container 135.
RTS_I32 CPLCComBase3::GetAppInfo(const char* pszApplication, PlcPrjInfo** ppPrjInfo, PlcAppInfo** ppAppInfo) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->GetAppInfo(): pszApplication=%p, ppPrjInfo=%p, ppAppInfo=%p",
      static_cast<const void*>(pszApplication), static_cast<void*>(ppPrjInfo), static_cast<void*>(ppAppInfo));
  RTS_I32 result = PLCCOM_INVALID_PARAMETER;
  if (pszApplication != nullptr && (ppPrjInfo != nullptr || ppAppInfo != nullptr)) {
    result = ppPrjInfo ? GetPrjInfo3(pszApplication, ppPrjInfo) : 0;
    if (result != 0 && ppAppInfo) *ppAppInfo = nullptr;
    if (result == 0 && ppAppInfo) {
      FreeAppInfo(m_pAppInfo);
      m_pAppInfo = new PlcAppInfo{};
      BTagWriter w;
      BTagReader reply;
      auto info = [this](PlcAppInfo& r, RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n) {
        // Tag 3 needs at least 4 bytes to be taken as ulInfo.
        if (id != 3 || n < 4) return false;
        r.ulInfo = ReadU32(p);
        return true;
      };
      bool any = BeginNamedService(w, 41, pszApplication) && Exchange(w, 2, 41, reply) == EXCHANGE_REPLY &&
                 read_info(reply, 135, m_pAppInfo, app_slots, &FreeAppInfo, info);
      *ppAppInfo = any ? m_pAppInfo : nullptr;
      result = any ? 0 : PLCCOM_FAILED;
    }
  }
  if (result == 0) Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-GetAppInfo() successful");
  else Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-GetAppInfo() failed, lResult=%ld", static_cast<long>(result));
  return result;
}

// Both lengths or neither must be given. With lengths, the request sends n bytes of 0, 1, 2 and so
// on, wrapping at 256. It asks for *pulReceiveDataLen bytes back, and both lengths are updated to
// the values used. The return is -1 only when nothing was sent.
RTS_I32 CPLCComBase3::SendPlcEcho(RTS_UI32* pulSendDataLen, RTS_UI32* pulReceiveDataLen, RTS_I32* plResult) {
  if ((pulSendDataLen == nullptr) != (pulReceiveDataLen == nullptr)) {
    if (plResult) *plResult = PLCCOM_INVALID_PARAMETER;
    return 0;
  }
  BTagWriter w;
  BTagReader reply;
  bool built = BeginService(w, 1, 5, m_ulSessionId) == 0;
  if (built && pulSendDataLen) {
    RTS_UI8* lengthField = nullptr;
    RTS_UI8* data = nullptr;
    // Four bytes are reserved for the send length and filled in only once n is known, because n
    // may be cut to fit the buffer.
    built = BTagWriterStartTag(&w, 81, 4, 0) == ERR_OK && BTagWriterAppendRaw(&w, &lengthField, 4) == ERR_OK &&
            BTagWriterEndTag(&w, 81) == ERR_OK && PutTagU32(w, 82, *pulReceiveDataLen) == 0 &&
            BTagWriterStartTag(&w, 83, 4, 0) == ERR_OK;
    if (built) {
      RTS_UI32 n = *pulSendDataLen;
      RTS_UI32 room = BTagWriterGetAvailableBuffer(&w);
      // With 1003 bytes of room the limit is 1000, so a request for 2000 sends 1000, and
      // *pulSendDataLen reports 1000.
      if (n > (room & ~3u)) n = room & ~3u;  // the tag ends on a multiple of 4
      built = BTagWriterAppendRaw(&w, &data, n) == ERR_OK && BTagWriterAppendFillBytes(&w, 0, 4) == ERR_OK &&
              BTagWriterEndTag(&w, 83) == ERR_OK;
      if (built) {
        for (RTS_UI32 i = 0; i < n; ++i) data[i] = static_cast<RTS_UI8>(i);
        RTS_UI32 wire = Swap32(n);
        std::memcpy(lengthField, &wire, 4);
        *pulSendDataLen = n;
      }
    }
  }
  ExchangeOutcome outcome = built ? Exchange(w, 1, 5, reply) : EXCHANGE_FAILED;
  // The verdict starts at 0 only when a reply came.
  RTS_I32 verdict = outcome == EXCHANGE_REPLY ? 0 : PLCCOM_FAILED;
  if (outcome == EXCHANGE_REPLY)
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      if (id == 1 && n >= 2) {
        RTS_UI16 r = ReadU16(p);
        if (r == 54) verdict = PLCCOM_ECHO_LENGTH;
        else if (r != 0) verdict = PLCCOM_FAILED;
      } else if (id == 82 && n >= 4) {
        if (pulReceiveDataLen) *pulReceiveDataLen = ReadU32(p);
        else if (verdict == 0) verdict = PLCCOM_APPLICATION_LIST;
      } else if (id == 83 && verdict == 0) {
        if (pulReceiveDataLen == nullptr) verdict = PLCCOM_APPLICATION_LIST;
        else if (static_cast<RTS_UI64>(n) != ((static_cast<RTS_UI64>(*pulReceiveDataLen) + 3) & ~RTS_UI64{3}))
          verdict = PLCCOM_ECHO_LENGTH;
      } else if (id == error_tag && n >= 2) {
        RTS_UI16 r = ReadU16(p);
        if (r == not_supported_code) verdict = PLCCOM_NOT_SUPPORTED;
        else if (r != 0) verdict = PLCCOM_FAILED;
      }
    });
  if (plResult) *plResult = verdict;
  return outcome == EXCHANGE_FAILED ? -1 : 0;
}

// One settings service of group 6 on the controller's "SysTarget" section; the u16 of tag 1
// of the reply, or -1 when there is none.
RTS_I32 CPLCComBase3::SettingService(RTS_UI16 service, const char* key, const char* value) {
  BTagWriter w;
  BTagReader reply;
  // The section is tag 16, the key tag 17, and the optional value tag 19. A null value omits tag
  // 19, which the removal service 5 relies on.
  bool built = BeginService(w, 6, service, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 129, 4, 0) == ERR_OK &&
               PutTagText(w, 16, "SysTarget", false) == 0 && PutTagText(w, 17, key, false) == 0 &&
               (value == nullptr || PutTagText(w, 19, value, false) == 0) && BTagWriterEndTag(&w, 129) == ERR_OK;
  if (!built || Exchange(w, 6, service, reply) != EXCHANGE_REPLY) return -1;
  RTS_I32 result = -1;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
    // The last tag 1 wins. A u16 is never negative, so -1 means only that no reply or no tag came.
    if (id == 1 && n >= 2) result = ReadU16(p);
  });
  return result;
}

// Sends the name as swapped 16-bit characters with a terminating zero in tag 88 of group 1,
// service 9. Result 26 gives PLCCOM_NODE_NAME_REFUSED. A not-supported reply switches to the
// settings: both node name keys are removed, then NodeName is set to an ASCII copy.
RTS_I32 CPLCComBase3::RenamePlc(const RTS_WCHAR* pwszNodeName) {
  if (pwszNodeName == nullptr) return PLCCOM_FAILED;
  RTS_UI32 length = 0;
  while (pwszNodeName[length] != 0 && length <= max_node_name) ++length;
  if (length > max_node_name) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-RenamePlc() failed: pwszNodeName too long, Result=%ld",
        static_cast<long>(PLCCOM_NODE_NAME_REFUSED));
    return PLCCOM_NODE_NAME_REFUSED;
  }
  RTS_WCHAR name[max_node_name + 1] = {};
  for (RTS_UI32 i = 0; i < length; ++i) name[i] = Swap16(pwszNodeName[i]);
  BTagWriter w;
  BTagReader reply;
  // The blob holds length + 1 characters of 2 bytes each, so "PLC1" takes 10 bytes.
  bool built = BeginService(w, 1, 9, m_ulSessionId) == 0 && PutTagBlob(w, 88, name, 2 * (length + 1)) == 0;
  if (!built || Exchange(w, 1, 9, reply) != EXCHANGE_REPLY) return PLCCOM_FAILED;
  RTS_I32 result = PLCCOM_FAILED;
  bool unsupported = false;
  plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
    // Tag 1 and the error tag are handled alike, and the last one walked sets the result. Once
    // seen, not-supported stays set.
    if ((id != 1 && id != error_tag) || n < 2) return;
    RTS_UI16 r = ReadU16(p);
    if (r == 0) {
      result = 0;
    } else if (r == not_supported_code) {
      unsupported = true;
      result = PLCCOM_RENAME_FAILED;
    } else {
      Log(PLCLOG_TRACE, 1, "CPLCComBase3: RenamePlc[TAG_SERVICE_RESULT] failed: Result=%d", static_cast<int>(r));
      result = r == 26 ? PLCCOM_NODE_NAME_REFUSED : PLCCOM_RENAME_FAILED;
    }
  });
  if (!unsupported) return result;

  // The controller has no renaming service: its settings take the name instead.
  char narrow[max_node_name + 1] = {};
  for (RTS_UI32 i = 0; i < length; ++i) {
    // Only printable ASCII, 32 to 126, is accepted. Any other character is refused before any
    // setting changes.
    if (pwszNodeName[i] < 32 || pwszNodeName[i] > 126) {
      Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-RenamePlc() failed: pwszNodeName contains non-ASCII characters, Result=%ld",
          static_cast<long>(PLCCOM_NODE_NAME_CHARS));
      return PLCCOM_NODE_NAME_CHARS;
    }
    narrow[i] = static_cast<char>(pwszNodeName[i]);
  }
  static constexpr struct {
    const char* key;
    const char* line;
  } removals[] = {{"NodeNameUnicode", "CPLCComBase3: RenamePlc: Delete NodeNameUnicode [TAG_REMOVE_KEY_RESPONSE] failed: Result=%d"},
                  {"NodeName", "CPLCComBase3: RenamePlc: Delete NodeName [TAG_REMOVE_KEY_RESPONSE] failed: Result=%d"}};
  // Results 0 and 16 both count as removed. Each removal overwrites the result, so the call
  // reflects the second one.
  for (const auto& removal : removals) {
    RTS_I32 r = SettingService(5, removal.key, nullptr);
    // A negative value means no usable reply, and the rename stops with PLCCOM_FAILED.
    if (r < 0) return PLCCOM_FAILED;
    if (r == 0 || r == 16) {
      result = 0;
    } else {
      Log(PLCLOG_TRACE, 1, removal.line, static_cast<int>(r));
      result = PLCCOM_RENAME_FAILED;
    }
  }
  // An empty name ends here, after the removals, without setting a new NodeName.
  if (length == 0) return result;
  // Service 4 stores the ASCII copy under NodeName; only result 0 counts as success.
  RTS_I32 r = SettingService(4, "NodeName", narrow);
  if (r < 0) return PLCCOM_FAILED;
  if (r == 0) return 0;
  Log(PLCLOG_TRACE, 1, "CPLCComBase3: RenamePlc[TAG_SET_STRING_RESPONSE] failed: Result=%d", static_cast<int>(r));
  return PLCCOM_RENAME_FAILED;
}
