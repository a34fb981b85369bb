// Start-up, hooks, resolution and shutdown of the component manager, through the host's
// InitComponents/ExitComponents and through CMInit2/CMExit with a probe component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "runtime_fixture.h"

namespace {
// Components that the test's own loader hands out by name.
namespace late {
// Filled by owner_entry from the init struct and used by owner_exports, so the exports only
// register once the entry call has run in the same load.
PF_CM_REGISTER_API register_api = nullptr;
// Set per case by the tests; when true, owner_imports asks for a function nobody exports. That
// makes the component's import pass fail, as the failure tests and the start-up safe-mode test
// expect.
bool import_fails = false;
// Every hook owner_hook receives except the communication cycle, in arrival order, so whole start
// and exit sequences can be compared exactly.
std::vector<RTS_UI32> hooks;
// The request that owner_exports saw through CMGetAPIToResolve. It keeps the last one seen, so the
// tests check its flags, signature and version after a resolution.
CMApiRequest request{};
// A copy of the requested name, made while the request is still running. The test reads it after
// CMGetAPI2 has returned.
std::string requested_name;
// The one object owner_create hands out and the only address owner_delete accepts. The test later
// gives it a QueryInterface and resets it to nullptr at the end.
IBase instance{};
// The component id set in owner_entry and the class registered for it. The log lines print the id
// as 0x00007f00.
constexpr RTS_UI32 owner_id = 0x7F00, owner_class = 0x7F01;

// The exported C function; a lookup of OwnerAnswer proves it resolved to this row when the call
// returns 7.
RTS_I32 owner_answer() { return 7; }
// An IEC table holding only its end marker. It is registered anyway, so the order of the IEC and C
// registrations is exercised.
const CMP_EXT_FUNCTION_REF owner_iec[] = {RTS_END_EXPORTS};
// One C export row named OwnerAnswer, followed by the end marker.
const CMP_EXT_FUNCTION_REF owner_c[] = {
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&owner_answer), "OwnerAnswer", 0, 0}, RTS_END_EXPORTS};
// Registers the IEC table first and the C table second. Before that, it notes the request only
// when CMGetAPIToResolve answers ERR_OK, that is while a resolution is running.
RTS_RESULT owner_exports() {
  // Exporters may look at the running request.
  if (CMGetAPIToResolve(&request) == ERR_OK) requested_name = request.pszName;
  RTS_RESULT r = register_api(owner_iec, 0, 1, owner_id);
  // Any nonzero result from the IEC registration is returned as it stands, and the C table is then
  // never registered.
  return r ? r : register_api(owner_c, 0, 0, owner_id);
}
// CMUtlStrLen is exported by the manager, so the normal path succeeds. NoSuchFunction makes
// CMGetAPI return ERR_FAILED, and the import pass fails with it.
RTS_RESULT owner_imports() {
  RTS_VOID_FCTPTR fn = nullptr;
  return import_fails ? CMGetAPI("NoSuchFunction", &fn, 0) : CMGetAPI("CMUtlStrLen", &fn, 0);
}
// Reported in the list lines as 3.5.12.0.
RTS_UI32 owner_version() { return 0x03050C00; }
// Ignores the class id and always succeeds with the same object. CMCreateInstance on the owner
// class therefore returns &late::instance.
void* owner_create(RTS_UI32, RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  return &instance;
}
// Any pointer other than late::instance is refused. This is why CMDeleteInstance(&object) later
// returns ERR_PARAMETER.
RTS_RESULT owner_delete(void* i) { return i == &instance ? ERR_OK : ERR_PARAMETER; }
// Communication cycles are left out because the idle task and explicit CMCallHook calls would
// otherwise make the recorded sequences depend on timing.
RTS_RESULT owner_hook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  if (hook != CH_COMM_CYCLE) hooks.push_back(hook);
  return ERR_OK;
}
// Fills every callback and keeps the manager's register function. It also registers the class
// during the entry call itself, so the class exists even when the load is refused later.
RTS_RESULT owner_entry(CMInitStruct* init) {
  init->CmpId = owner_id;
  init->pfExportFunctions = &owner_exports;
  init->pfImportFunctions = &owner_imports;
  init->pfGetVersion = &owner_version;
  init->pfCreateInstance = &owner_create;
  init->pfDeleteInstance = &owner_delete;
  init->pfHookFunction = &owner_hook;
  register_api = init->pfCMRegisterAPI;
  init->pfCMRegisterClass(owner_id, owner_class);
  return ERR_OK;
}
// An entry that fails. When loaded late, it yields "Init function failed of <cmp>BadEntry</cmp>".
// At start it is listed as [DISABLED] with id 0 and version 0.0.0.0.
RTS_RESULT failing_entry(CMInitStruct*) { return ERR_FAILED; }
// Sets only an id and no callbacks. It serves the "Sys" row that the loader refuses once.
RTS_RESULT plain_entry(CMInitStruct* init) {
  init->CmpId = 0x7F10;
  return ERR_OK;
}

// One name the test loader knows, with the entry it hands back.
struct Loadable {
  const char* name;
  PF_COMPONENT_ENTRY entry;
  int refusals;  // the loader fails this many times before it gives the entry
};
// Reset in SetUp on every test, because load counts refusals down in place.
std::vector<Loadable> loadables;
// Matches the requested name exactly. It refuses while refusals is above zero, decrementing it
// each time, then hands out the entry with no module handle.
RTS_RESULT load(const char* name, const char*, RTS_HANDLE* module, PF_COMPONENT_ENTRY* entry) {
  for (Loadable& l : loadables) {
    if (std::strcmp(l.name, name) != 0) continue;
    if (l.refusals > 0) {
      --l.refusals;
      return ERR_FAILED;
    }
    *module = RTS_INVALID_HANDLE;  // built in
    *entry = l.entry;
    return ERR_OK;
  }
  // Names not in the table, such as "NotLoadable" or "NotThere1", fail here. The manager then logs
  // them as not loaded.
  return ERR_FAILED;
}
// Nothing was opened by load, so every unload succeeds.
RTS_RESULT unload(const char*, RTS_HANDLE) { return ERR_OK; }
}  // namespace late

// Takes the list by value and removes the three late hooks, so the start and exit orders can be
// compared whether or not the late hooks also reach the probe.
std::vector<RTS_UI32> without_late_hooks(std::vector<RTS_UI32> hooks) {
  std::erase_if(hooks, [](RTS_UI32 h) { return h == CH_EXIT_LATE || h == CH_LOADED_LATE || h == CH_INIT_DONE_LATE; });
  return hooks;
}

class ManagerTest : public ::testing::Test {
 protected:
  // The probe log and the late namespace are globals shared by all tests, so every field a test
  // may change is put back before each one.
  void SetUp() override {
    ProbeLog& log = probe_log();
    log.clear();
    log.answer_to_hook10 = 0;
    log.failing_hook = 0;
    log.defer_start = false;
    log.ask_extra_cycle = false;
    log.extra_cycles = 0;
    late::import_fails = false;
    late::hooks.clear();
    late::requested_name.clear();
    // SysLate refuses once. A start that asks for it twice still gets it, on the second try.
    late::loadables = {{"ClassOwner", &late::owner_entry, 0}, {"BadEntry", &late::failing_entry, 0},
                       {"SysLate", &late::plain_entry, 1}};
    // From here on, component names are resolved by late::load instead of files on disk.
    CMSetComponentHost(&late::load, &late::unload);
  }
  // Puts the real module loader back, so later tests that load files find it in place.
  void TearDown() override { CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule); }
  // Flag 1 lets a missing settings file pass with ERR_OK, as SettingsFileThatCannotBeOpened shows.
  void start(const char* settings = "ZEVIzuduzu.ini") {
    ASSERT_EQ(CMInit2(settings, table_with_probe(), 1), ERR_OK);
  }
  RuntimeFolder folder;
};

// Runs the host entry points three times in one process. Each round checks the cycles, the list
// line of the dynamic module and the reference count of the start.
TEST_F(ManagerTest, HostStartsRuntimeDeliversCommunicationCycleAndStops) {
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\r\nComponent.1=./RtsModuleProbe.so\r\n");
  for (int round = 0; round < 3; ++round) {  // start and stop repeated in one process
    ASSERT_EQ(InitComponents(), 0);
    EXPECT_EQ(ZEVIzuduzuGetStartupState(), 0);
    RTS_VOID_FCTPTR fn = nullptr;
    // The probe module exports a counter of the communication cycles it has received.
    ASSERT_EQ(CMGetAPI("ModuleProbeCycles", &fn, 0), ERR_OK);
    auto cycles = reinterpret_cast<RTS_I32 (*)()>(fn);
    // Hook 20 keeps coming from the idle task.
    for (int i = 0; i < 2000 && cycles() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Up to about two seconds of 1 ms polls must produce at least five cycles.
    EXPECT_GE(cycles(), 5);
    // The most recent hook the manager ran is the communication cycle.
    EXPECT_EQ(CMGetCurrentHook(), CH_COMM_CYCLE);
    EXPECT_TRUE(logged("RURAZOV Control ready"));
    EXPECT_TRUE(logged("Dynamic: <cmp>./RtsModuleProbe.so</cmp>, <id>0x00007100</id> <ver>3.5.12.0</ver>"));
    EXPECT_EQ(InitComponents(), 0);  // a second reference starts nothing
    EXPECT_EQ(ExitComponents(), 0);
    // One ExitComponents only drops the second reference; the components stay registered until the
    // count reaches zero.
    EXPECT_NE(CMGetNumOfComponents(), 0);
    EXPECT_EQ(ExitComponents(), 0);
    EXPECT_EQ(CMGetNumOfComponents(), 0);
  }
  EXPECT_EQ(ExitComponents(), 0);  // nothing started: nothing happens
}

// A complete start with flag 1 sends the probe the start hooks in this order. CMExit sends the
// exit hooks.
TEST_F(ManagerTest, StartAndExitHooksArriveInTheirOrder) {
  start();
  EXPECT_EQ(without_late_hooks(probe_log().seen()),
            (std::vector<RTS_UI32>{1, 8, 2, 3, 7, 4, 500, 5, 6, 1000}));
  probe_log().clear();
  EXPECT_EQ(CMInitEnd(), ERR_DUPLICATE);  // a second end of the start sends nothing
  EXPECT_TRUE(probe_log().seen().empty());
  EXPECT_EQ(CMExit(), ERR_OK);
  // The exit order ends with 17 and then 15.
  EXPECT_EQ(without_late_hooks(probe_log().seen()), (std::vector<RTS_UI32>{10, 11, 2200, 12, 13, 14, 17, 15}));
}

// Two ways to stop the start after hook 2: a component writes the defer word while flags is 1, or
// the caller sets flags 3. In both, CMInitEnd finishes the rest.
TEST_F(ManagerTest, TheEndOfTheStartCanBeLeftToTheCaller) {
  struct Case {
    bool defer;        // a component writes the defer word of hook 2
    RTS_UI32 flags;    // bit 1: the caller ends the start itself
  };
  for (const Case& c : {Case{true, 1}, Case{false, 3}}) {
    probe_log().clear();
    probe_log().defer_start = c.defer;
    ASSERT_EQ(CMInit3("ZEVIzuduzu.ini", table_with_probe(), c.flags), ERR_OK);
    // Only hooks 1, 8 and 2 have run. The probe stays INITIALIZED and no "ready" line is written.
    EXPECT_EQ(without_late_hooks(probe_log().seen()), (std::vector<RTS_UI32>{1, 8, 2}));
    RTS_RESULT r = ERR_FAILED;
    auto* probe = static_cast<CMComponent*>(CMGetComponentByName("Probe", &r));
    ASSERT_EQ(r, ERR_OK);
    EXPECT_EQ(probe->state, CM_STATE_INITIALIZED);
    EXPECT_FALSE(logged("RURAZOV Control ready"));
    // Sends the remaining start hooks and then logs the ready line, bringing the probe to RUNNING.
    EXPECT_EQ(CMInitEnd(), ERR_OK);
    EXPECT_EQ(without_late_hooks(probe_log().seen()), (std::vector<RTS_UI32>{1, 8, 2, 3, 7, 4, 500, 5, 6, 1000}));
    EXPECT_EQ(probe->state, CM_STATE_RUNNING);
    EXPECT_TRUE(logged("RURAZOV Control ready"));
    EXPECT_EQ(CMInitEnd(), ERR_DUPLICATE);
    CMExit();
  }
}

// Without a settings file, no database name exists. CMIsOperationDisabled then answers ERR_FAILED,
// meaning no component has disabled the operation.
TEST_F(ManagerTest, MissingSettingsFileIsToleratedAndOptionsKeepDefaults) {
  start("NoSuchFile.ini");
  char name[64] = "";
  EXPECT_EQ(SettgGetDatabaseName(name, sizeof name), ERR_NOTINITIALIZED);
  EXPECT_EQ(CMIsOperationDisabled(1, 2, nullptr), ERR_FAILED);  // nobody answered; operations allowed
  CMExit();
}

// Index 0 is missing and the list begins at 1. Index 2 is missing, so index 3 is never read.
// DisablingOperations=0 makes CMIsOperationDisabled answer ERR_NOT_SUPPORTED.
TEST_F(ManagerTest, ComponentListOfSettingsAllowsMissingFirstIndexAndEndsAtGap) {
  folder.write("ZEVIzuduzu.ini",
               "[ComponentManager]\nComponent.1=NotThere1\nComponent.3=NotThere3\nDisablingOperations=0\n");
  start();
  EXPECT_TRUE(logged("*** Error: Component <cmp>NotThere1</cmp> NOT loaded"));
  EXPECT_FALSE(logged("*** Error: Component <cmp>NotThere3</cmp> NOT loaded"));
  EXPECT_EQ(CMIsOperationDisabled(1, 2, nullptr), ERR_NOT_SUPPORTED);
  CMExit();
}

TEST_F(ManagerTest, FunctionsResolveByNameSignatureAndVersion) {
  start();
  RTS_VOID_FCTPTR fn = nullptr;
  // Two exporters: the later one wins while overloading is on.
  ASSERT_EQ(CMGetAPI("ProbeAnswer", &fn, 0), ERR_OK);
  // The probe table exports ProbeAnswer twice. The later row returns 2.
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 2);
  // IEC names match regardless of case only for IEC requests.
  EXPECT_EQ(CMGetAPI2("PROBEANSWER", &fn, CM_IMPORT_IEC, 0, 0), ERR_OK);
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 1);
  // A non-IEC request matches case exactly, so it fails, logs the name and clears fn.
  EXPECT_EQ(CMGetAPI2("PROBEANSWER", &fn, 0, 0, 0), ERR_FAILED);
  EXPECT_EQ(fn, nullptr);
  EXPECT_TRUE(logged("Failed to resolve <name>PROBEANSWER</name>"));

  // "probeanswer" has one exporter, so a mismatch is final.
  RTS_UI32 signature = 0x99, version = 0;
  // The exporter's signature 0x1234 differs from the requested 0x99. The call fails and writes the
  // exporter's signature back into the caller's variable.
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_SIGNATURE_MISMATCH);
  EXPECT_EQ(signature, 0x1234u);
  signature = 0;
  version = 0x04000000;
  // Requested 0x04000000 against an exporter of 0x03050000. The top byte differs, so the version
  // is refused and the exporter's version is written back.
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_VERSION_MISMATCH);
  EXPECT_EQ(version, 0x03050000u);
  version = 0x03FFFFFF;  // only the lower three bytes differ
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_OK);
  // With two exporters the first mismatch hands back its signature, and the later row matches it.
  signature = 0x99;
  // The first row's signature is handed back, and the later row matches it. The variable ends at
  // 0x77.
  EXPECT_EQ(CMGetAPI3("ProbeAnswer", &fn, 0, &signature, &version), ERR_OK);
  EXPECT_EQ(signature, 0x77u);

  EXPECT_EQ(CMGetAPI("NoSuchFunction", &fn, 0), ERR_FAILED);
  // Marked optional, a missing function is not an error, but fn stays nullptr.
  EXPECT_EQ(CMGetAPI2("NoSuchFunction", &fn, CM_IMPORT_OPTIONAL, 0, 0), ERR_OK);
  EXPECT_EQ(fn, nullptr);
  std::string long_name(64, 'x');
  size_t before = log_texts().size();
  // A 64-character name is refused as too long before any lookup, so no log line is added.
  EXPECT_EQ(CMGetAPI(long_name.c_str(), &fn, 0), ERR_BUFFERSIZE);
  EXPECT_EQ(log_texts().size(), before);
  EXPECT_EQ(CMGetAPI(nullptr, &fn, 0), ERR_PARAMETER);
  CMExit();
}

TEST_F(ManagerTest, WithoutOverloadingTheFirstExporterWins) {
  // OverloadableFunctions=0 disables overloading, so the earlier ProbeAnswer row, returning 1, is
  // kept.
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\nOverloadableFunctions=0\n");
  start();
  RTS_VOID_FCTPTR fn = nullptr;
  ASSERT_EQ(CMGetAPI("ProbeAnswer", &fn, 0), ERR_OK);
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 1);
  CMExit();
}

TEST_F(ManagerTest, RegistryNamesAndCounts) {
  start();
  char name[32];
  // Id 0 names the manager itself.
  EXPECT_EQ(CMGetCmpName(0, name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "CM");
  // Ids of the IEC kind fail but still write a name. 0x1000 becomes "IEC", and an unknown id
  // becomes "IEC=" followed by its hex value.
  EXPECT_EQ(CMGetCmpName(0x1000, name, sizeof name), ERR_FAILED);
  EXPECT_STREQ(name, "IEC");
  EXPECT_EQ(CMGetCmpName(0x1234, name, sizeof name), ERR_FAILED);
  EXPECT_STREQ(name, "IEC=0x00001234");
  EXPECT_EQ(CMGetCmpName(CMPID_CmpLog, name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "CmpLog");

  RTS_RESULT r = ERR_OK;
  RTS_I32 count = CMGetNumOfComponents();
  // A record on the stack with an invalid module handle. Adding it again with the same name is
  // refused as a duplicate.
  CMComponent record{};
  record.pszName = "Extra";
  record.state = CM_STATE_REGISTERED;
  record.hModule = RTS_INVALID_HANDLE;
  RTS_HANDLE h = CMAddComponent(&record, &r);
  ASSERT_EQ(r, ERR_OK);
  EXPECT_EQ(CMGetNumOfComponents(), count + 1);
  EXPECT_TRUE(rts_invalid(CMAddComponent(&record, &r)));
  EXPECT_EQ(r, ERR_DUPLICATE);
  EXPECT_EQ(CMRemoveComponent(h), ERR_OK);
  EXPECT_EQ(CMGetNumOfComponents(), count);
  EXPECT_TRUE(rts_invalid(CMGetComponentByName("Extra", &r)));
  EXPECT_EQ(r, ERR_FAILED);
  // Each of these entry points refuses the invalid handle with ERR_PARAMETER.
  EXPECT_EQ(CMRemoveComponent(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(CMInitComponent(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(CMExitComponent(RTS_INVALID_HANDLE), ERR_PARAMETER);
  EXPECT_EQ(CMUnloadComponent(RTS_INVALID_HANDLE), ERR_PARAMETER);
  RTS_UI32 id = 0;
  EXPECT_EQ(CMGetCmpId("CmpSettings", &id), ERR_OK);
  EXPECT_EQ(id, CMPID_CmpSettings);
  EXPECT_EQ(CMBasicChecks(), 1);  // native sizes on this 64-bit build
  CMExit();
}

TEST_F(ManagerTest, FailingStartHookIsLoggedAndSwitchesToSafeModeOnce) {
  // The probe fails CH_INIT_SYSTEM. The error line shows the hook number 7, and the manager enters
  // safe mode.
  probe_log().failing_hook = CH_INIT_SYSTEM;
  start();
  EXPECT_TRUE(logged("*** Error: Component <cmp>Probe</cmp> init (7) failed"));
  EXPECT_TRUE(logged("Resolving components failed. Switch to safe mode!"));
  auto hooks = probe_log().seen();
  // Safe mode is announced to components exactly once, even though further start hooks follow the
  // failure.
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), CH_SAFEMODE), 1);
  CMExit();
}

TEST_F(ManagerTest, ComponentBusyWithHook10DelaysExitAtMostTenSeconds) {
  // With a manual clock, sleeps are counted, not waited, so a ten-second delay costs no real time.
  ManualClock clock;
  start();
  // The probe keeps answering hook 10 with ERR_PENDING. CMExit waits at least 10,000 ms of
  // simulated time and stops before 10,100 ms.
  probe_log().answer_to_hook10 = ERR_PENDING;
  RTS_UI64 before = clock.slept_ms();
  EXPECT_EQ(CMExit(), ERR_OK);
  EXPECT_GE(clock.slept_ms() - before, 10000u);
  EXPECT_LT(clock.slept_ms() - before, 10100u);
}

TEST_F(ManagerTest, ExtraCommunicationCycleOnlyInsideTheCycleAndNotTooSoon) {
  ManualClock clock;
  start();
  EXPECT_EQ(CMCallExtraCommCycleHook(0, 0), ERR_FAILED);  // outside a cycle
  ProbeLog& log = probe_log();
  log.ask_extra_cycle = true;
  log.clock = &clock;
  log.cycle_lasts_ms = 100;  // asked 100 ms after the cycle began: too soon with the default 250 ms
  CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
  // The request inside the cycle is accepted, but no extra cycle runs because the cycle is too
  // young.
  EXPECT_EQ(log.extra_cycle_result, ERR_OK);
  EXPECT_EQ(log.extra_cycles, 0);
  // At 300 ms, more than the 250 ms the previous case mentions, the next cycle's request runs
  // exactly one extra cycle.
  log.cycle_lasts_ms = 300;
  CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
  EXPECT_EQ(log.extra_cycles, 1);
  log.ask_extra_cycle = false;
  log.clock = nullptr;
  CMExit();
}

TEST_F(ManagerTest, ShutdownWaitsForBusyComponentsWithCommunicationCycles) {
  ManualClock clock;
  start();
  // Static so that the lambda below captures nothing and converts to the plain callback pointer.
  static int busy_answers = 0;
  busy_answers = 3;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE busy_event = EventOpen(0x10007, CMPID_CM, &r);
  ASSERT_EQ(r, ERR_OK);
  // For records whose first word is 0, the callback sets the second word to 1, for the first three
  // events. The other records are left as they are.
  PF_EVENT_CALLBACK still_busy = [](EventParam* p) {
    auto* record = static_cast<RTS_UI32*>(p->pParameter);
    if (record[0] == 0 && busy_answers > 0) {
      --busy_answers;
      record[1] = 1;
    }
  };
  EventRegisterCallbackFunction(busy_event, still_busy, 0);
  int cycles_before = probe_log().cycles;
  EXPECT_EQ(CMExit(), ERR_OK);
  // Three busy answers cost three communication cycles during shutdown. The manual clock records
  // at least 30 ms of sleep for them.
  EXPECT_EQ(probe_log().cycles - cycles_before, 3);
  EXPECT_GE(clock.slept_ms(), 30u);
}

TEST_F(ManagerTest, HostLoaderChecksItsArguments) {
  RTS_HANDLE module = RTS_INVALID_HANDLE;
  PF_COMPONENT_ENTRY entry = nullptr;
  // Each of the three arguments is checked for null before any file is touched.
  EXPECT_EQ(LoadComponentModule(nullptr, nullptr, &module, &entry), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("X", nullptr, nullptr, &entry), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("X", nullptr, &module, nullptr), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("NoSuchComponent", nullptr, &module, &entry), ERR_FAILED);
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  ASSERT_EQ(LoadComponentModule("./RtsModuleProbe.so", nullptr, &module, &entry), ERR_OK);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(UnloadComponentModule("./RtsModuleProbe.so", module), ERR_OK);
  // An empty name and one of 256 characters are refused; 255 is accepted.
  EXPECT_EQ(SetComponentsSettingsFile(""), ERR_PARAMETER);
  EXPECT_EQ(SetComponentsSettingsFile(std::string(256, 'a').c_str()), ERR_PARAMETER);
  EXPECT_EQ(SetComponentsSettingsFile(std::string(255, 'a').c_str()), ERR_OK);
  // Sets the default name back for the tests that follow.
  EXPECT_EQ(SetComponentsSettingsFile("ZEVIzuduzu.ini"), ERR_OK);
}

// The number of the function and the hook each call received, in call order.
std::vector<std::pair<int, RTS_UI32>> start_hook_calls;  // (which function, hook)
// Each N gives a distinct function, so the three registrations are three different callbacks.
template <int N>
RTS_RESULT start_hook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  start_hook_calls.emplace_back(N, hook);
  return ERR_OK;
}

TEST_F(ManagerTest, TwoStartHookFunctionsRunOnHooks3And13AndAThirdIsRefused) {
  EXPECT_EQ(ZEVIzuduzuRegisterHook(&start_hook<1>), ERR_OK);
  EXPECT_EQ(ZEVIzuduzuRegisterHook(&start_hook<2>), ERR_OK);
  // A third function is refused.
  EXPECT_EQ(ZEVIzuduzuRegisterHook(&start_hook<3>), ERR_FAILED);
  start_hook_calls.clear();
  start();
  CMExit();
  // Both functions run on hook 3 and again on hook 13, in the order of registration.
  EXPECT_EQ(start_hook_calls, (std::vector<std::pair<int, RTS_UI32>>{{1, 3}, {2, 3}, {1, 13}, {2, 13}}));
}

TEST_F(ManagerTest, LateLoadedModuleComponentStartsAndUnloads) {
  // Overrides SetUp's loader for this test, so a real shared object is loaded.
  CMSetComponentHost(&LoadComponentModule, &UnloadComponentModule);
  start();
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE h = CMLoadComponent("./RtsModuleProbe.so", &r);
  ASSERT_FALSE(rts_invalid(h));
  EXPECT_EQ(CMInitComponent(h), ERR_OK);
  EXPECT_EQ(static_cast<CMComponent*>(h)->state, CM_STATE_RUNNING);
  EXPECT_EQ(CMLoadComponent("./RtsModuleProbe.so", &r), h);  // known: the same handle
  EXPECT_EQ(CMExitComponent(h), ERR_OK);
  EXPECT_EQ(CMUnloadComponent(h), ERR_OK);
  // After unloading, the name no longer leads to a component.
  EXPECT_TRUE(rts_invalid(CMGetComponentByName("./RtsModuleProbe.so", &r)));
  EXPECT_TRUE(rts_invalid(CMLoadComponent("NoSuchComponent", &r)));
  EXPECT_NE(r, ERR_OK);
  CMExit();
}

TEST_F(ManagerTest, LateComponentRunsItsHooksAndItsClassEndsWithIt) {
  start();
  LogSetFilter(nullptr, 0xFFFFFFFF);  // the late loading's list lines are debug lines
  probe_log().clear();
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE h = CMLoadComponent("ClassOwner", &r);
  ASSERT_FALSE(rts_invalid(h));
  EXPECT_EQ(r, ERR_OK);
  EXPECT_TRUE(logged("Dynamic: <cmp>ClassOwner</cmp> init, <id>0x00007f00</id> <version>3.5.12.0</version>"));
  EXPECT_TRUE(logged("Dynamic: <cmp>ClassOwner</cmp>, <id>0x00007f00</id> <ver>3.5.12.0</ver>"));
  // Loading alone sends the probe only CH_LOADED_LATE; the component's own start hooks wait for
  // CMInitComponent.
  EXPECT_EQ(probe_log().seen(), (std::vector<RTS_UI32>{CH_LOADED_LATE}));

  EXPECT_EQ(CMInitComponent(h), ERR_OK);
  EXPECT_TRUE(logged("Call <cmp>ClassOwner</cmp> init hooks"));
  // The late component gets the start hooks from 2 on, ending with CH_INIT_DONE_LATE.
  EXPECT_EQ(late::hooks, (std::vector<RTS_UI32>{2, 3, 7, 4, 500, 5, 6, 1000, CH_INIT_DONE_LATE}));
  EXPECT_EQ(CMInitComponent(h), ERR_FAILED);  // running, not registered

  // Its exports resolve, and the exporter sees the running request.
  RTS_VOID_FCTPTR fn = nullptr;
  // The exporter runs during this resolution and records the request. Its flags, signature and
  // version match the arguments exactly.
  EXPECT_EQ(CMGetAPI2("OwnerAnswer", &fn, CM_IMPORT_OPTIONAL, 0x55, 0x03000000), ERR_OK);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 7);
  EXPECT_EQ(late::requested_name, "OwnerAnswer");
  EXPECT_EQ(late::request.flags, CM_IMPORT_OPTIONAL);
  EXPECT_EQ(late::request.signature, 0x55u);
  EXPECT_EQ(late::request.version, 0x03000000u);
  CMApiRequest idle{};
  // Outside a running resolution, there is no request to report.
  EXPECT_EQ(CMGetAPIToResolve(&idle), ERR_NOTINITIALIZED);

  // Its class and the instances registered for it.
  EXPECT_EQ(CMCreateInstance(late::owner_class, &r), &late::instance);
  EXPECT_EQ(CMDeleteInstance2(late::owner_class, &late::instance), ERR_OK);
  IBase object{};  // instances begin with the common head; this one offers no interface
  probe_log().clear();
  EXPECT_EQ(CMRegisterInstance(late::owner_class, 9, &object), ERR_OK);
  // A registered instance is found again by class and number.
  EXPECT_EQ(CMGetInstance(late::owner_class, 9, &r), &object);
  EXPECT_EQ(CMDeleteInstance(&object), ERR_PARAMETER);  // its DeleteInstance refuses a stranger
  EXPECT_EQ(CMUnregisterInstance(&object), ERR_OK);
  // A second unregister finds nothing, so it sends no hook; the probe sees one register and one
  // unregister.
  EXPECT_EQ(CMUnregisterInstance(&object), ERR_FAILED);
  EXPECT_EQ(CMGetInstance(late::owner_class, 9, &r), nullptr);
  EXPECT_EQ(r, ERR_FAILED);
  EXPECT_EQ(probe_log().seen(), (std::vector<RTS_UI32>{CH_REGISTER_INSTANCE, CH_UNREGISTER_INSTANCE}));
  // The instances offering an interface, collected into blocks of the caller's pool.
  late::instance.QueryInterface = [](IBase* b, RTS_UI32 id, RTS_RESULT*) -> void* { return id == 77 ? b : nullptr; };
  ASSERT_EQ(CMRegisterInstance(late::owner_class, 1, &late::instance), ERR_OK);
  RTS_HANDLE pool = MemPoolCreateDynamic("Test", 1, sizeof(void*), &r);
  // No instance offers 78, so the pool stays empty while the call still succeeds.
  EXPECT_EQ(CMGetInstanceList(78, pool), ERR_OK);
  EXPECT_EQ(MemPoolGetFirstBlock(pool, &r), nullptr);
  EXPECT_EQ(CMGetInstanceList(77, pool), ERR_OK);
  auto** found = static_cast<void**>(MemPoolGetFirstBlock(pool, &r));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, &late::instance);
  EXPECT_EQ(MemPoolGetNextBlock(pool, found, &r), nullptr);
  // Without a pool, nothing can be collected; the call reports ERR_NOMEMORY.
  EXPECT_EQ(CMGetInstanceList(77, RTS_INVALID_HANDLE), ERR_NOMEMORY);
  MemPoolDelete(pool, "Test");
  EXPECT_EQ(CMUnregisterInstance(&late::instance), ERR_OK);
  // Restores the global instance for the tests that follow.
  late::instance.QueryInterface = nullptr;

  late::hooks.clear();
  probe_log().clear();
  EXPECT_EQ(CMExitComponent(h), ERR_OK);
  EXPECT_TRUE(logged("Call <cmp>ClassOwner</cmp> exit hooks"));
  // The exit hooks start with CH_EXIT_LATE, then 10 through 14, with 2200 after 11.
  EXPECT_EQ(late::hooks, (std::vector<RTS_UI32>{CH_EXIT_LATE, 10, 11, 2200, 12, 13, 14}));
  CMCallHook(CH_COMM_CYCLE, 0, 0, 0);  // unloading after a cycle lists the component again
  EXPECT_EQ(CMUnloadComponent(h), ERR_OK);
  EXPECT_TRUE(logged("[UNLOADED] Dynamic: <cmp>ClassOwner</cmp>, <id>0x00007f00</id> <ver>3.5.12.0</ver>"));
  // Between the clear before CMExitComponent and this point, the probe has seen CH_EXIT_LATE twice
  // and nothing else.
  EXPECT_EQ(probe_log().seen(), (std::vector<RTS_UI32>{CH_EXIT_LATE, CH_EXIT_LATE}));
  // The class outlives its component but no longer leads to it.
  EXPECT_EQ(CMCreateInstance(late::owner_class, &r), nullptr);
  EXPECT_EQ(r, ERR_FAILED);
  EXPECT_EQ(CMDeleteInstance2(late::owner_class, &late::instance), ERR_FAILED);
  CMExit();
}

TEST_F(ManagerTest, LateLoadingFailuresRegisterNothing) {
  struct Case {
    const char* name;
    bool import_fails;
    RTS_RESULT result;
    const char* text;
  };
  const Case cases[] = {
      {"NotLoadable", false, ERR_FAILED, nullptr},  // the loader's own answer
      {"BadEntry", false, ERR_FAILED, "Init function failed of <cmp>BadEntry</cmp>"},
      {"ClassOwner", true, ERR_OK, "Failed to resolve <name>NoSuchFunction</name>"},
  };
  start();
  for (const Case& c : cases) {
    late::import_fails = c.import_fails;
    RTS_I32 count = CMGetNumOfComponents();
    // Starting at -1 shows that every case writes a result.
    RTS_RESULT r = -1;
    EXPECT_TRUE(rts_invalid(CMLoadComponent(c.name, &r))) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
    if (c.text) {
      EXPECT_TRUE(logged(c.text)) << c.name;
    }
    // A failed load leaves the component count unchanged.
    EXPECT_EQ(CMGetNumOfComponents(), count) << c.name;
    EXPECT_TRUE(rts_invalid(CMGetComponentByName(c.name, &r))) << c.name;
  }
  // The refused component's class was bound by its entry call; it must not lead anywhere.
  RTS_RESULT r = ERR_OK;
  EXPECT_EQ(CMCreateInstance(late::owner_class, &r), nullptr);
  EXPECT_EQ(r, ERR_FAILED);
  CMExit();
}

TEST_F(ManagerTest, StartListsDisabledComponentsAndFailedImportsSwitchToSafeMode) {
  // BadEntry fails its entry. ClassOwner loads, but import_fails makes its imports fail.
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\nComponent.0=BadEntry\nComponent.1=ClassOwner\n");
  late::import_fails = true;
  EXPECT_EQ(CMInit2("ZEVIzuduzu.ini", table_with_probe(), 1), ERR_FAILED);  // the final import pass decides
  // The disabled component is listed with id 0 and version 0.0.0.0.
  EXPECT_TRUE(logged("[DISABLED] Dynamic: <cmp>BadEntry</cmp>, <id>0x00000000</id> <ver>0.0.0.0</ver>"));
  EXPECT_TRUE(logged("Dynamic: <cmp>ClassOwner</cmp>, <id>0x00007f00</id> <ver>3.5.12.0</ver>"));
  EXPECT_TRUE(logged("Import function(s) failed of <name>ClassOwner</name>"));
  auto texts = log_texts();
  // Safe mode is logged once although two components went wrong.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Resolving components failed. Switch to safe mode!"), 1);
  // Disabled by its imports, it keeps its hook function, so every later start hook reports it once.
  for (RTS_UI32 hook : {2, 3, 7, 4, 500, 5, 6}) {
    std::string text = "*** Error: Component <cmp>ClassOwner</cmp> init (" + std::to_string(hook) + ") failed";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << hook;
  }
  EXPECT_EQ(late::hooks, (std::vector<RTS_UI32>{CH_INIT, CH_INIT_SETTINGS}));  // before its imports failed
  auto hooks = probe_log().seen();
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), CH_SAFEMODE), 1);
  CMExit();
}

TEST_F(ManagerTest, StaticRowsNamedWithFlashOrEmbeddedServeTheSystemList) {
  std::vector<StaticComponent> table;
  // Copies the probe table, renaming the SysFile and CmpLog rows.
  for (const StaticComponent* row = table_with_probe(); row->pszName; ++row) {
    std::string name = row->pszName;
    if (name == "SysFile")
      table.push_back({"SysFileFlash", row->pfEntry, 0});
    else if (name == "CmpLog")
      table.push_back({"CmpLogEmbedded", row->pfEntry, 0});
    else
      table.push_back(*row);
  }
  table.push_back({"SysLate", nullptr, 0});  // the loader refuses it once, in the system pass
  // The table ends at a row without a name.
  table.push_back({nullptr, nullptr, 0});
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", table.data(), 1), ERR_OK);
  RTS_UI32 id = 0;
  // The renamed rows register under the names without the suffix, and the suffixed names are not
  // found.
  EXPECT_EQ(CMGetCmpId("SysFile", &id), ERR_OK);
  EXPECT_EQ(id, CMPID_SysFile);
  EXPECT_EQ(CMGetCmpId("CmpLog", &id), ERR_OK);
  EXPECT_EQ(id, CMPID_CmpLog);
  RTS_RESULT r = ERR_OK;
  EXPECT_TRUE(rts_invalid(CMGetComponentByName("SysFileFlash", &r)));
  EXPECT_TRUE(rts_invalid(CMGetComponentByName("CmpLogEmbedded", &r)));
  EXPECT_TRUE(logged("System: <cmp>SysFile</cmp>, <id>0x00000104</id> <ver>3.5.12.0</ver>"));
  // A "Sys" row that the loader gives only in the last pass is still a system component.
  EXPECT_TRUE(logged("System: <cmp>SysLate</cmp>, <id>0x00007f10</id> <ver>0.0.0.0</ver>"));
  CMExit();
}

// Flag 1 tolerates a missing file. GWClient.cfg is accepted even with flag 0. A missing file with
// flag 0 fails the start and is reported.
TEST_F(ManagerTest, SettingsFileThatCannotBeOpened) {
  struct Case {
    const char* file;
    RTS_I32 flag;
    RTS_RESULT result;
    bool reported;
  };
  const Case cases[] = {
      {"Missing.ini", 1, ERR_OK, false},
      {"GWClient.cfg", 0, ERR_OK, false},
      {"Missing.ini", 0, ERR_FAILED, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMInit2(c.file, table_with_probe(), c.flag), c.result) << c.file << c.flag;
    std::string text = std::string("Cannot find configuration <file>") + c.file + "</file>";
    EXPECT_EQ(logged(text), c.reported) << c.file << c.flag;
    CMExit();
  }
}

// A name too long for its field is reported whole and never loaded under its shortened form,
// which would be another module.
TEST_F(ManagerTest, ComponentNameTooLongForItsKeyIsReportedAndTheListGoesOn) {
  // Forty characters, longer than the 31 characters the next check cuts at.
  std::string long_name(40, 'L');
  folder.write("ZEVIzuduzu.ini",
               "[ComponentManager]\nComponent.2=" + long_name + "\nComponent.3=NotThere3\n");
  start();
  EXPECT_TRUE(logged("*** Error: Component <cmp>" + long_name + "</cmp> NOT loaded"));
  // The 31-character cut is never reported, so the name was never tried in that form.
  EXPECT_FALSE(logged("*** Error: Component <cmp>" + long_name.substr(0, 31) + "</cmp> NOT loaded"));
  // After the too-long name, the list still reaches Component.3.
  EXPECT_TRUE(logged("*** Error: Component <cmp>NotThere3</cmp> NOT loaded"));
  CMExit();
}

TEST_F(ManagerTest, BannerAndShutdownTextsAndTheOrderOfShutdownEvents) {
  start();
  // The banner begins with a line of 71 equals signs.
  EXPECT_TRUE(logged(std::string(71, '=')));
  EXPECT_TRUE(logged("RURAZOV Control V3"));
  EXPECT_TRUE(logged("<version>3.5.12.20</version> <builddate>Mar 13 2018</builddate>"));
  EXPECT_TRUE(logged("System: <cmp>CM</cmp>, <id>0x00000001</id> <ver>3.5.12.20</ver>"));
  EXPECT_TRUE(logged("<cmp>CmpZEVIzuduzu</cmp>, <id>0x0000002a</id> <ver>3.5.12.20</ver>"));
  // The manager's events are posted between the stop hooks; each one notes its id.
  for (RTS_UI32 id = 0x10001; id <= 0x10005; ++id) {
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE e = EventOpen(id, CMPID_CM, &r);
    ASSERT_EQ(r, ERR_OK);
    // The callback captures nothing and puts each event id into the probe log, which also holds
    // the hooks.
    EventRegisterCallbackFunction(e, [](EventParam* p) { probe_log().note(p->EventId); }, 0);
  }
  probe_log().clear();
  EXPECT_EQ(CMExit(), ERR_OK);
  EXPECT_EQ(without_late_hooks(probe_log().seen()),
            (std::vector<RTS_UI32>{0x10001, 0x10002, 10, 0x10003, 11, 2200, 0x10004, 12, 0x10005, 13, 14, 17, 15}));
  // The log lines the probe saw while handling hook 17 include both shutdown texts.
  const auto& texts = probe_log().log_at_hook17;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "RURAZOV Control shutdown..."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "RURAZOV Control shutdown done"), texts.end());
}

TEST_F(ManagerTest, ResolvingWhileAnotherThreadRunsTheImportPass) {
  start();  // the registry is locked from the end of the start on
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread resolver([&] {
    for (int i = 0; i < 3000; ++i) {
      RTS_VOID_FCTPTR fn = nullptr;
      // A failed call or a different pointer both count as wrong.
      if (CMGetAPI("CMUtlStrLen", &fn, 0) != ERR_OK || fn != reinterpret_cast<RTS_VOID_FCTPTR>(&CMUtlStrLen)) ++wrong;
    }
    done = true;
  });
  int passes = 0, failed_passes = 0;
  // Stops after 3000 passes or as soon as the resolver thread has finished.
  for (; passes < 3000 && !done; ++passes)
    if (CMImportFunctions() != ERR_OK) ++failed_passes;  // resolves under the registry lock
  resolver.join();
  // Neither side sees the other's request: every lookup finds the function, every pass succeeds.
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed_passes, 0);
  // At least one pass must overlap the resolver for the check to mean anything.
  EXPECT_GT(passes, 0);
  CMExit();
}

TEST_F(ManagerTest, CommunicationCyclesWhileComponentsComeAndGo) {
  start();
  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  // Runs cycles without pause until the main thread sets done.
  std::thread idle([&] {
    while (!done) {
      CMCallHook(CH_COMM_CYCLE, 0, 0, 0);
      ++cycles;
    }
  });
  // Waits up to five seconds until the idle thread has run at least one cycle.
  for (int i = 0; i < 5000 && cycles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // 200 full load, init, exit and unload rounds, each running while cycles continue on the other
  // thread.
  for (int i = 0; i < 200; ++i) {
    RTS_RESULT r = ERR_FAILED;
    RTS_HANDLE owner = CMLoadComponent("ClassOwner", &r);
    ASSERT_EQ(r, ERR_OK);
    EXPECT_EQ(CMInitComponent(owner), ERR_OK);
    EXPECT_EQ(CMExitComponent(owner), ERR_OK);
    EXPECT_EQ(CMUnloadComponent(owner), ERR_OK);
  }
  done = true;
  idle.join();
  EXPECT_GT(cycles, 0);
  CMExit();
}

TEST_F(ManagerTest, LogLinesCarryTheirComponentClassErrorAndInfoIds) {
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\nComponent.0=NotThere0\n");
  probe_log().failing_hook = CH_INIT_SYSTEM;
  start();
  // Lets the debug line of the late load into the log so it can be checked.
  LogSetFilter(nullptr, 0xFFFFFFFF);
  RTS_VOID_FCTPTR fn = nullptr;
  CMGetAPI("NoSuchFunction", &fn, 0);
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE owner = CMLoadComponent("ClassOwner", &r);
  CMInitComponent(owner);
  CMExitComponent(owner);
  // Adds the entry-failure line to the log.
  CMLoadComponent("BadEntry", &r);
  struct Line {
    std::string text;
    RTS_UI32 cmpId, cls;
    RTS_I32 error;
    RTS_UI32 info;
  };
  // Every row gives a text together with the component id, class, error and info id expected on
  // its log entry.
  const Line lines[] = {
      {std::string(71, '='), CMPID_CM, LOG_PRINT, 0, 0},
      {"RURAZOV Control V3", CMPID_CM, LOG_INFO, 0, 4},
      {"<version>3.5.12.20</version> <builddate>Mar 13 2018</builddate>", CMPID_CM, LOG_INFO, 0, 6},
      {"System: <cmp>CM</cmp>, <id>0x00000001</id> <ver>3.5.12.20</ver>", CMPID_CM, LOG_INFO, 0, 10},
      {"*** Error: Component <cmp>NotThere0</cmp> NOT loaded", CMPID_CM, LOG_ERROR, ERR_FAILED, 12},
      {"*** Error: Component <cmp>Probe</cmp> init (7) failed", CMPID_CM, LOG_ERROR, ERR_FAILED, 78},
      {"Resolving components failed. Switch to safe mode!", CMPID_CM, LOG_ERROR, ERR_FAILED, 69},
      {"RURAZOV Control ready", CMPID_CM, LOG_INFO, 0, 34},
      {"Failed to resolve <name>NoSuchFunction</name>", CMPID_CM, LOG_ERROR, ERR_FAILED, 22},
      {"Dynamic: <cmp>ClassOwner</cmp> init, <id>0x00007f00</id> <version>3.5.12.0</version>", CMPID_CM, LOG_INFO, 0, 15},
      {"Dynamic: <cmp>ClassOwner</cmp>, <id>0x00007f00</id> <ver>3.5.12.0</ver>", CMPID_CM, LOG_DEBUG, 0, 10},
      {"Call <cmp>ClassOwner</cmp> init hooks", CMPID_CM, LOG_INFO, 0, 49},
      {"Call <cmp>ClassOwner</cmp> exit hooks", CMPID_CM, LOG_INFO, 0, 50},
      {"Init function failed of <cmp>BadEntry</cmp>", CMPID_CM, LOG_ERROR, ERR_FAILED, 16},
  };
  std::vector<LogEntry> entries;
  LogEntry e{};
  // Walks the whole log until the position turns negative.
  for (RTS_I32 pos = LogGetFirstEntry(nullptr, &e, &r); pos >= 0; pos = LogGetNextEntry(nullptr, pos, &e, &r))
    entries.push_back(e);
  for (const Line& l : lines) {
    // Finds the first entry with exactly this text.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const LogEntry& x) { return l.text == x.szInfo; });
    ASSERT_NE(it, entries.end()) << l.text;
    EXPECT_EQ(it->CmpId, l.cmpId) << l.text;
    EXPECT_EQ(it->iClassId, l.cls) << l.text;
    EXPECT_EQ(it->iErrorId, l.error) << l.text;
    EXPECT_EQ(it->iInfoId, l.info) << l.text;
  }
  CMExit();
}

TEST_F(ManagerTest, LocksWorkOnlyWhileTheManagerRuns) {
  RTS_RESULT r = ERR_FAILED;
  // A lock can be created before the manager starts, but it can only be entered while the manager
  // runs.
  RTS_HANDLE lock = CMLockCreate(&r);
  ASSERT_EQ(r, ERR_OK);
  EXPECT_EQ(CMLockEnter(lock), ERR_NOTINITIALIZED);
  start();
  EXPECT_EQ(CMLockEnter(lock), ERR_OK);
  EXPECT_EQ(CMLockLeave(lock), ERR_OK);
  CMExit();
  EXPECT_EQ(CMLockEnter(lock), ERR_NOTINITIALIZED);
  EXPECT_EQ(CMLockDelete(lock), ERR_OK);
  // Deleting the invalid handle is accepted.
  EXPECT_EQ(CMLockDelete(RTS_INVALID_HANDLE), ERR_OK);
}

TEST_F(ManagerTest, ComponentsAreWalkedInTheOrderOfAdding) {
  start();
  RTS_RESULT r = ERR_FAILED;
  RTS_I32 count = 0;
  // Follows the chain until a null handle. Each step must match the index-based lookup at the same
  // position.
  for (RTS_HANDLE h = CMGetFirstComponent(&r); h; h = CMGetNextComponent(h, &r), ++count)
    EXPECT_EQ(h, CMGetComponentByIndex(count));
  // The end of the chain is reported as ERR_NO_OBJECT.
  EXPECT_EQ(r, ERR_NO_OBJECT);
  EXPECT_EQ(count, CMGetNumOfComponents());
  EXPECT_EQ(CMGetComponentByIndex(count), nullptr);
  // The manager's own record comes first.
  EXPECT_STREQ(static_cast<CMComponent*>(CMGetComponentByIndex(0))->pszName, "CM");
  CMExit();
  // After CMExit, the walk is empty.
  EXPECT_EQ(CMGetFirstComponent(&r), nullptr);
  EXPECT_EQ(r, ERR_NO_OBJECT);
}

TEST_F(ManagerTest, IecComponentWrappersAddAndRemoveWithTheirListLines) {
  start();
  LogSetFilter(nullptr, 0xFFFFFFFF);
  RTS_VOID_FCTPTR add = nullptr, remove = nullptr;
  // The IEC names are looked up in lower case with CM_IMPORT_IEC.
  ASSERT_EQ(CMGetAPI2("cmremovecomponent", &remove, CM_IMPORT_IEC, 0, 0), ERR_OK);
  ASSERT_EQ(CMGetAPI2("cmaddcomponent", &add, CM_IMPORT_IEC, 0, 0), ERR_OK);
  RTS_RESULT result = -1;
  // The argument block handed to the add wrapper as one pointer. The wrapper fills result through
  // its pointer and the handle in place.
  struct {
    const char* name;
    RTS_UI32 cmpId, version;
    RTS_RESULT* result;
    RTS_HANDLE handle;
  } added{"IecPart", 0x1001, 0x01020304, &result, nullptr};
  reinterpret_cast<void (*)(void*)>(add)(&added);
  ASSERT_EQ(result, ERR_OK);
  // An IEC-added component gets its own list line. It shows 0x01020304 as version 1.2.3.4.
  EXPECT_TRUE(logged("IEC|Dynamic: <cmp>IecPart</cmp>, <id>0x00001001</id> <ver>1.2.3.4</ver>"));
  struct {
    RTS_HANDLE handle;
    RTS_RESULT result;
  } removed{added.handle, -1};
  // The remove wrapper returns its result and also writes it into the block.
  EXPECT_EQ(reinterpret_cast<RTS_RESULT (*)(void*)>(remove)(&removed), ERR_OK);
  EXPECT_EQ(removed.result, ERR_OK);
  EXPECT_TRUE(logged("[UNLOADED] IEC|Dynamic: <cmp>IecPart</cmp>, <id>0x00001001</id> <ver>1.2.3.4</ver>"));
  CMComponent stray{};  // not a record of the registry: left untouched
  stray.state = CM_STATE_REGISTERED;
  removed = {&stray, -1};
  // A handle that is not in the registry is refused with ERR_PARAMETER.
  EXPECT_EQ(reinterpret_cast<RTS_RESULT (*)(void*)>(remove)(&removed), ERR_PARAMETER);
  EXPECT_EQ(stray.state, CM_STATE_REGISTERED);
  CMExit();
}

// One entry per table registration: 1 for IEC, 0 for C.
std::vector<int> registered;  // the IEC flag of each table registration
// What the register function below answers for IEC tables; C tables always get ERR_OK.
RTS_RESULT iec_answer = ERR_OK;
// Used as a template argument, so it must be an object with linkage, here a namespace-scope
// variable.
ComponentDescription d{"Conventions", 0x7F20, 0x03050C00, nullptr, nullptr};
TEST(ComponentConventions, ExportsNeedTheManagerAndTheIecTableComesFirst) {
  EXPECT_EQ(RtsComponent<d>::Export(), ERR_NOTINITIALIZED);  // no CMRegisterAPI yet
  CMInitStruct init{};
  // Captures nothing, so it converts to the register function pointer the init struct holds.
  init.pfCMRegisterAPI = [](const CMP_EXT_FUNCTION_REF*, RTS_UINTPTR, int iec, RTS_UI32) {
    registered.push_back(iec);
    return iec ? iec_answer : ERR_OK;
  };
  ASSERT_EQ(RtsComponent<d>::Entry(&init), ERR_OK);
  EXPECT_EQ(init.CmpId, 0x7F20u);
  EXPECT_EQ(RtsComponent<d>::Export(), ERR_OK);
  // The IEC table is registered before the C table.
  EXPECT_EQ(registered, (std::vector<int>{1, 0}));
  registered.clear();
  iec_answer = ERR_FAILED;  // a refused IEC table keeps the C table back
  EXPECT_EQ(RtsComponent<d>::Export(), ERR_FAILED);
  // Only the IEC table was offered.
  EXPECT_EQ(registered, (std::vector<int>{1}));
}
}  // namespace
