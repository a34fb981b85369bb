// Start-up, hooks, resolution and shutdown of the component manager, through the host's
// InitComponents/ExitComponents and through CMInit2/CMExit with a probe component.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "runtime_fixture.h"

namespace {
std::vector<RTS_UI32> without_late_hooks(std::vector<RTS_UI32> hooks) {
  std::erase_if(hooks, [](RTS_UI32 h) { return h == CH_EXIT_LATE || h == CH_LOADED_LATE || h == CH_INIT_DONE_LATE; });
  return hooks;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProbeLog& log = probe_log();
    log.clear();
    log.answer_to_hook10 = 0;
    log.failing_hook = 0;
    log.ask_extra_cycle = false;
    log.extra_cycles = 0;
  }
  void start(const char* settings = "ZEVIzuduzu.ini") {
    ASSERT_EQ(CMInit2(settings, table_with_probe(), 1), ERR_OK);
  }
  RuntimeFolder folder;
};

TEST_F(ManagerTest, HostStartsRuntimeDeliversCommunicationCycleAndStops) {
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  folder.write("ZEVIzuduzu.ini", "[ComponentManager]\r\nComponent.1=./RtsModuleProbe.so\r\n");
  for (int round = 0; round < 3; ++round) {  // start and stop repeated in one process
    ASSERT_EQ(InitComponents(), 0);
    EXPECT_EQ(ZEVIzuduzuGetStartupState(), 0);
    RTS_VOID_FCTPTR fn = nullptr;
    ASSERT_EQ(CMGetAPI("ModuleProbeCycles", &fn, 0), ERR_OK);
    auto cycles = reinterpret_cast<RTS_I32 (*)()>(fn);
    // Hook 20 keeps coming from the idle task.
    for (int i = 0; i < 2000 && cycles() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(cycles(), 5);
    EXPECT_EQ(CMGetCurrentHook(), CH_COMM_CYCLE);
    EXPECT_TRUE(logged("RURAZOV Control ready"));
    EXPECT_TRUE(logged("Dynamic: <cmp>./RtsModuleProbe.so</cmp>, <id>0x00007100</id> <ver>3.5.12.0</ver>"));
    EXPECT_EQ(InitComponents(), 0);  // a second reference starts nothing
    EXPECT_EQ(ExitComponents(), 0);
    EXPECT_NE(CMGetNumOfComponents(), 0);
    EXPECT_EQ(ExitComponents(), 0);
    EXPECT_EQ(CMGetNumOfComponents(), 0);
  }
  EXPECT_EQ(ExitComponents(), 0);  // nothing started: nothing happens
}

TEST_F(ManagerTest, StartAndExitHooksArriveInTheirOrder) {
  start();
  EXPECT_EQ(without_late_hooks(probe_log().seen()),
            (std::vector<RTS_UI32>{1, 8, 2, 3, 7, 4, 500, 5, 6, 1000}));
  probe_log().clear();
  EXPECT_EQ(CMInitEnd(), ERR_DUPLICATE);  // a second end of the start sends nothing
  EXPECT_TRUE(probe_log().seen().empty());
  EXPECT_EQ(CMExit(), ERR_OK);
  EXPECT_EQ(without_late_hooks(probe_log().seen()), (std::vector<RTS_UI32>{10, 11, 2200, 12, 13, 14, 17, 15}));
}

TEST_F(ManagerTest, MissingSettingsFileIsToleratedAndOptionsKeepDefaults) {
  start("NoSuchFile.ini");
  char name[64] = "";
  EXPECT_EQ(SettgGetDatabaseName(name, sizeof name), ERR_NOTINITIALIZED);
  EXPECT_EQ(CMIsOperationDisabled(1, 2, nullptr), ERR_FAILED);  // nobody answered; operations allowed
  CMExit();
}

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
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 2);
  // IEC names match regardless of case only for IEC requests.
  EXPECT_EQ(CMGetAPI2("PROBEANSWER", &fn, CM_IMPORT_IEC, 0, 0), ERR_OK);
  EXPECT_EQ(reinterpret_cast<RTS_I32 (*)()>(fn)(), 1);
  EXPECT_EQ(CMGetAPI2("PROBEANSWER", &fn, 0, 0, 0), ERR_FAILED);
  EXPECT_EQ(fn, nullptr);
  EXPECT_TRUE(logged("Failed to resolve <name>PROBEANSWER</name>"));

  // "probeanswer" has one exporter, so a mismatch is final.
  RTS_UI32 signature = 0x99, version = 0;
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_SIGNATURE_MISMATCH);
  EXPECT_EQ(signature, 0x1234u);
  signature = 0;
  version = 0x04000000;
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_VERSION_MISMATCH);
  EXPECT_EQ(version, 0x03050000u);
  version = 0x03FFFFFF;  // only the lower three bytes differ
  EXPECT_EQ(CMGetAPI3("probeanswer", &fn, CM_IMPORT_IEC, &signature, &version), ERR_OK);
  // With two exporters the first mismatch hands back its signature, and the later row matches it.
  signature = 0x99;
  EXPECT_EQ(CMGetAPI3("ProbeAnswer", &fn, 0, &signature, &version), ERR_OK);
  EXPECT_EQ(signature, 0x77u);

  EXPECT_EQ(CMGetAPI("NoSuchFunction", &fn, 0), ERR_FAILED);
  EXPECT_EQ(CMGetAPI2("NoSuchFunction", &fn, CM_IMPORT_OPTIONAL, 0, 0), ERR_OK);
  EXPECT_EQ(fn, nullptr);
  std::string long_name(64, 'x');
  size_t before = log_texts().size();
  EXPECT_EQ(CMGetAPI(long_name.c_str(), &fn, 0), ERR_BUFFERSIZE);
  EXPECT_EQ(log_texts().size(), before);
  EXPECT_EQ(CMGetAPI(nullptr, &fn, 0), ERR_PARAMETER);
  CMExit();
}

TEST_F(ManagerTest, WithoutOverloadingTheFirstExporterWins) {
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
  EXPECT_EQ(CMGetCmpName(0, name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "CM");
  EXPECT_EQ(CMGetCmpName(0x1000, name, sizeof name), ERR_FAILED);
  EXPECT_STREQ(name, "IEC");
  EXPECT_EQ(CMGetCmpName(0x1234, name, sizeof name), ERR_FAILED);
  EXPECT_STREQ(name, "IEC=0x00001234");
  EXPECT_EQ(CMGetCmpName(CMPID_CmpLog, name, sizeof name), ERR_OK);
  EXPECT_STREQ(name, "CmpLog");

  RTS_RESULT r = ERR_OK;
  RTS_I32 count = CMGetNumOfComponents();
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
  probe_log().failing_hook = CH_INIT_SYSTEM;
  start();
  EXPECT_TRUE(logged("*** Error: Component <cmp>Probe</cmp> init (7) failed"));
  EXPECT_TRUE(logged("Resolving components failed. Switch to safe mode!"));
  auto hooks = probe_log().seen();
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), CH_SAFEMODE), 1);
  CMExit();
}

TEST_F(ManagerTest, ComponentBusyWithHook10DelaysExitAtMostTenSeconds) {
  ManualClock clock;
  start();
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
  EXPECT_EQ(log.extra_cycle_result, ERR_OK);
  EXPECT_EQ(log.extra_cycles, 0);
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
  static int busy_answers = 0;
  busy_answers = 3;
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE busy_event = EventOpen(0x10007, CMPID_CM, &r);
  ASSERT_EQ(r, ERR_OK);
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
  EXPECT_EQ(probe_log().cycles - cycles_before, 3);
  EXPECT_GE(clock.slept_ms(), 30u);
}

TEST_F(ManagerTest, HostLoaderChecksItsArguments) {
  RTS_HANDLE module = RTS_INVALID_HANDLE;
  PF_COMPONENT_ENTRY entry = nullptr;
  EXPECT_EQ(LoadComponentModule(nullptr, nullptr, &module, &entry), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("X", nullptr, nullptr, &entry), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("X", nullptr, &module, nullptr), ERR_PARAMETER);
  EXPECT_EQ(LoadComponentModule("NoSuchComponent", nullptr, &module, &entry), ERR_FAILED);
  std::filesystem::copy_file(RTS_MODULE_PROBE, folder.path() / "RtsModuleProbe.so");
  ASSERT_EQ(LoadComponentModule("./RtsModuleProbe.so", nullptr, &module, &entry), ERR_OK);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(UnloadComponentModule("./RtsModuleProbe.so", module), ERR_OK);
  EXPECT_EQ(SetComponentsSettingsFile(""), ERR_PARAMETER);
  EXPECT_EQ(SetComponentsSettingsFile(std::string(256, 'a').c_str()), ERR_PARAMETER);
  EXPECT_EQ(SetComponentsSettingsFile(std::string(255, 'a').c_str()), ERR_OK);
  EXPECT_EQ(SetComponentsSettingsFile("ZEVIzuduzu.ini"), ERR_OK);
}

TEST_F(ManagerTest, LateLoadedModuleComponentStartsAndUnloads) {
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
  EXPECT_TRUE(rts_invalid(CMGetComponentByName("./RtsModuleProbe.so", &r)));
  EXPECT_TRUE(rts_invalid(CMLoadComponent("NoSuchComponent", &r)));
  EXPECT_NE(r, ERR_OK);
  CMExit();
}
}  // namespace
