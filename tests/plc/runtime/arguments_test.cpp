// Every exported function meets bad arguments (null pointers, the invalid handle -1,
// impossible sizes) with its failure result instead of a crash.
#include <gtest/gtest.h>

#include <functional>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysExcept/SysExcept.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "runtime_fixture.h"

namespace {
// One table row: a label for the failure message, a call wrapped so that every export returns an
// RTS_RESULT, and the result it must give.
struct Call {
  const char* what;
  std::function<RTS_RESULT()> call;
  RTS_RESULT expected;
};

RTS_HANDLE const bad = RTS_INVALID_HANDLE;
// Looks like a registered component but is no record of the registry.
CMComponent* stray_component() {
  // Static so the pointer outlives each call; the state is set again on every call so the record
  // always looks registered while never being one the registry holds.
  static CMComponent c{};
  c.state = CM_STATE_REGISTERED;
  return &c;
}

// Functions that hand back an object report their result through the last argument.
template <typename F>
RTS_RESULT result_of(F f) {
  // Starts at -1 rather than ERR_OK, so a call that never writes its result does not pass as
  // success.
  RTS_RESULT r = -1;
  f(&r);
  return r;
}

const std::vector<Call>& calls() {
  // Built once on first use; every row runs in the one runtime the suite initializes, so the
  // duplicate-event row depends on an event with that id already existing for CMPID_CM there.
  static const std::vector<Call> table = {
      {"CMAddComponent(null)", [] { return result_of([](RTS_RESULT* r) { CMAddComponent(nullptr, r); }); }, ERR_PARAMETER},
      {"CMRemoveComponent(-1)", [] { return CMRemoveComponent(bad); }, ERR_PARAMETER},
      {"CMGetComponentByName(null)", [] { return result_of([](RTS_RESULT* r) { CMGetComponentByName(nullptr, r); }); }, ERR_PARAMETER},
      {"CMGetCmpId(null out)", [] { return CMGetCmpId("CM", nullptr); }, ERR_PARAMETER},
      {"CMGetCmpName(null)", [] { return CMGetCmpName(1, nullptr, 4); }, ERR_PARAMETER},
      {"CMInitComponent(-1)", [] { return CMInitComponent(bad); }, ERR_PARAMETER},
      {"CMExitComponent(-1)", [] { return CMExitComponent(bad); }, ERR_PARAMETER},
      {"CMUnloadComponent(-1)", [] { return CMUnloadComponent(bad); }, ERR_PARAMETER},
      {"CMInitComponent(stray)", [] { return CMInitComponent(stray_component()); }, ERR_PARAMETER},
      {"CMExitComponent(stray)", [] { return CMExitComponent(stray_component()); }, ERR_PARAMETER},
      {"CMUnloadComponent(stray)", [] { return CMUnloadComponent(stray_component()); }, ERR_PARAMETER},
      {"CMRemoveComponent(stray)", [] { return CMRemoveComponent(stray_component()); }, ERR_PARAMETER},
      {"CMGetNextComponent(stray)", [] { return result_of([](RTS_RESULT* r) { CMGetNextComponent(stray_component(), r); }); }, ERR_PARAMETER},
      {"CMLoadComponent(null)", [] { return result_of([](RTS_RESULT* r) { CMLoadComponent(nullptr, r); }); }, ERR_PARAMETER},
      {"CMGetAPI(null)", [] { RTS_VOID_FCTPTR f; return CMGetAPI(nullptr, &f, 0); }, ERR_PARAMETER},
      {"CMGetAPI(null out)", [] { return CMGetAPI("CMExit", nullptr, 0); }, ERR_PARAMETER},
      {"CMGetAPIToResolve(null)", [] { return CMGetAPIToResolve(nullptr); }, ERR_PARAMETER},
      {"CMRegisterAPI(null table)", [] { return CMRegisterAPI(nullptr, 0, 0, 1); }, ERR_NOTINITIALIZED},
      {"CMDeleteInstance2(unknown class)", [] { return CMDeleteInstance2(0x9999, nullptr); }, ERR_PARAMETER},
      {"CMLockEnter(-1)", [] { return CMLockEnter(bad); }, ERR_NOT_SUPPORTED},
      {"CMUtlSafeStrCpy(null)", [] { return CMUtlSafeStrCpy(nullptr, 1, "x"); }, ERR_PARAMETER},
      {"CMUtlWToUtf8(null)", [] { char d[4]; return CMUtlWToUtf8(nullptr, 1, d, 4); }, ERR_PARAMETER},
      {"CMUtlHashCreate(null)", [] { return CMUtlHashCreate(nullptr, 3, "T"); }, ERR_PARAMETER},
      {"CMUtlHashSearch(null)", [] { return result_of([](RTS_RESULT* r) { CMUtlHashSearch(nullptr, "k", 1, r); }); }, ERR_PARAMETER},
      {"CMStringCreate(null)", [] { return CMStringCreate(nullptr, "T", "x"); }, ERR_PARAMETER},
      {"MemPoolCreateStatic(null)", [] { return result_of([](RTS_RESULT* r) { MemPoolCreateStatic(8, 100, nullptr, r); }); }, ERR_PARAMETER},
      {"MemPoolLock(-1)", [] { return MemPoolLock(bad); }, ERR_PARAMETER},
      {"MemPoolDelete(-1)", [] { return MemPoolDelete(bad, "T"); }, ERR_INVALID_POOL},
      {"MemPoolExtendStatic(null memory)", [] {
         // A real pool over a static aligned buffer, so only the null memory argument is at fault;
         // the pool is deleted before the result is returned.
         alignas(8) static RTS_UI8 memory[256];
         RTS_HANDLE pool = MemPoolCreateStatic(8, sizeof memory, memory, nullptr);
         RTS_RESULT r = MemPoolExtendStatic(pool, 64, nullptr);
         MemPoolDelete(pool, "T");
         return r;
       }, ERR_PARAMETER},
      {"MemPoolExtendDynamic(-1)", [] { return MemPoolExtendDynamic(bad, "T", 1); }, ERR_INVALID_POOL},
      {"MemPoolIsValidBlock(-1)", [] { return MemPoolIsValidBlock(bad, nullptr); }, ERR_PARAMETER},
      {"MemPoolGetBlockHashed(-1)", [] { return result_of([](RTS_RESULT* r) { MemPoolGetBlockHashed(bad, 1, r); }); }, ERR_PARAMETER},
      {"MemPoolDeleteHashTable(-1)", [] { return MemPoolDeleteHashTable(bad); }, ERR_PARAMETER},
      {"FixedBlocksPoolFree(null)", [] { return FixedBlocksPoolFree(nullptr, nullptr); }, ERR_PARAMETER},
      {"SysSemLeave(-1)", [] { return SysSemLeave(bad); }, ERR_PARAMETER},
      {"SysEventDelete(-1)", [] { return SysEventDelete(bad); }, ERR_PARAMETER},
      {"SysModuleGetFunctionPointer(-1)", [] { RTS_VOID_FCTPTR f; return SysModuleGetFunctionPointer(bad, "x", &f); }, ERR_PARAMETER},
      {"SysModuleUnload(-1)", [] { return SysModuleUnload(bad); }, ERR_PARAMETER},
      {"SysModuleLoad(long name)", [] { return result_of([](RTS_RESULT* r) { SysModuleLoad(std::string(95, 'a').c_str(), r); }); }, ERR_BUFFERSIZE},
      {"SysExceptConvertToString(null)", [] { return SysExceptConvertToString(0x51, nullptr, 4); }, ERR_PARAMETER},
      {"SysExceptTry(null)", [] { return SysExceptTry(nullptr); }, ERR_PARAMETER},
      {"SysFileOpen(null)", [] { return result_of([](RTS_RESULT* r) { SysFileOpen(nullptr, AM_READ, r); }); }, ERR_PARAMETER},
      {"SysFileClose(-1)", [] { return SysFileClose(bad); }, ERR_PARAMETER},
      {"SysFileClose(stray)", [] { static char stray[512]; return SysFileClose(stray); }, ERR_PARAMETER},
      {"SysFileWrite(-1)", [] { return result_of([](RTS_RESULT* r) { SysFileWrite(bad, "x", 1, r); }); }, ERR_PARAMETER},
      {"SysFileSetPos(-1)", [] { return SysFileSetPos(bad, 0); }, ERR_PARAMETER},
      {"SysFileGetPos(-1)", [] { RTS_SIZE p; return SysFileGetPos(bad, &p); }, ERR_PARAMETER},
      {"SysFileEOF(-1)", [] { return SysFileEOF(bad); }, ERR_PARAMETER},
      {"SysFileFlush(-1)", [] { return SysFileFlush(bad); }, ERR_PARAMETER},
      {"SysFileTruncate(-1)", [] { return SysFileTruncate(bad, 0); }, ERR_PARAMETER},
      {"SysFileGetName(-1)", [] { return result_of([](RTS_RESULT* r) { SysFileGetName(bad, r); }); }, ERR_PARAMETER},
      {"SysFileDelete(null)", [] { return SysFileDelete(nullptr); }, ERR_PARAMETER},
      {"SysFileDeleteByHandle(-1)", [] { return SysFileDeleteByHandle(bad); }, ERR_PARAMETER},
      {"SysFileGetTime(null)", [] { return SysFileGetTime("x", nullptr); }, ERR_PARAMETER},
      {"SysFileGenerateCRC(null)", [] { RTS_UI32 c; return SysFileGenerateCRC(nullptr, 0, &c); }, ERR_PARAMETER},
      {"SettgGetIntValue(null)", [] { RTS_I32 v; return SettgGetIntValue(nullptr, "k", &v, 0, 0); }, ERR_PARAMETER},
      {"SettgSetStringValue(null)", [] { return SettgSetStringValue("s", "k", nullptr, 1); }, ERR_PARAMETER},
      {"SettgGetWStringValue(null size)", [] { RTS_WCHAR b[2]; return SettgGetWStringValue("s", "k", b, nullptr, nullptr, 0); }, ERR_PARAMETER},
      {"SettgRemoveKey(null)", [] { return SettgRemoveKey(nullptr, "k"); }, ERR_PARAMETER},
      {"SettgClearComponent(null)", [] { return SettgClearComponent(nullptr); }, ERR_PARAMETER},
      {"LogAdd(-1)", [] { return LogAdd(bad, 1, LOG_INFO, 0, 0, "x"); }, ERR_PARAMETER},
      {"LogCreate(null)", [] { return result_of([](RTS_RESULT* r) { LogCreate(nullptr, r); }); }, ERR_PARAMETER},
      {"LogOpen(null)", [] { return result_of([](RTS_RESULT* r) { LogOpen(nullptr, r); }); }, ERR_PARAMETER},
      {"LogClose(-1)", [] { return LogClose(bad); }, ERR_PARAMETER},
      {"LogDelete(null)", [] { return LogDelete(nullptr); }, ERR_PARAMETER},
      {"LogGetOptions(null out)", [] { return LogGetOptions(nullptr, nullptr); }, ERR_PARAMETER},
      {"LogEnable(-1)", [] { return LogEnable(bad); }, ERR_PARAMETER},
      {"LogSetFilter(-1)", [] { return LogSetFilter(bad, 1); }, ERR_PARAMETER},
      {"LogGetEntry(bad position)", [] { LogEntry e; return LogGetEntry(nullptr, 100000, &e); }, ERR_PARAMETER},
      {"LogGetFirstEntry(null out)", [] { return result_of([](RTS_RESULT* r) { LogGetFirstEntry(nullptr, nullptr, r); }); }, ERR_PARAMETER},
      {"LogGetName(null)", [] { return LogGetName(nullptr, nullptr, 4); }, ERR_PARAMETER},
      {"LogGetUserNotify(null)", [] { return LogGetUserNotify(nullptr); }, ERR_PARAMETER},
      {"LogDumpEntries(null)", [] { return LogDumpEntries(nullptr); }, ERR_PARAMETER},
      {"LogRegisterBackend(-1 all, class 0)", [] { return LogRegisterBackend(bad, 0); }, ERR_PARAMETER},
      {"EventCreate3 duplicate id", [] { return result_of([](RTS_RESULT* r) { EventCreate(0x10001, CMPID_CM, r); }); }, ERR_DUPLICATE},
      {"EventClose(-1)", [] { return EventClose(bad); }, ERR_PARAMETER},
      {"EventDelete(-1)", [] { return EventDelete(bad); }, ERR_PARAMETER},
      {"EventRegisterCallbackFunction(-1)", [] { return EventRegisterCallbackFunction(bad, [](EventParam*) {}, 0); }, ERR_PARAMETER},
      {"EventUnregisterCallback(-1)", [] { return EventUnregisterCallback(bad, nullptr); }, ERR_PARAMETER},
      {"EventRegisterCallback3(null)", [] { return EventRegisterCallback3(nullptr); }, ERR_PARAMETER},
      {"EventPost2(-1)", [] { return EventPost2(bad, 1, 1, nullptr); }, ERR_PARAMETER},
      {"FreeXMLParser(-1)", [] { return FreeXMLParser(bad); }, ERR_PARAMETER},
      {"SetXMLElementHandler(-1)", [] { return SetXMLElementHandler(bad, nullptr, nullptr); }, ERR_PARAMETER},
      {"SetXMLCharacterDataHandler(-1)", [] { return SetXMLCharacterDataHandler(bad, nullptr); }, ERR_PARAMETER},
      {"ParseXML2(-1)", [] { return ParseXML2(bad, 1); }, ERR_PARAMETER},
      {"CreateXMLParser2(null)", [] { return result_of([](RTS_RESULT* r) { CreateXMLParser2(nullptr, nullptr, r); }); }, ERR_PARAMETER},
      {"MemPoolFindBlock(null data)", [] {
         // A real dynamic pool again, so only the null data pointer is wrong; it is deleted before
         // returning.
         RTS_HANDLE pool = MemPoolCreateDynamic("T", 1, 8, nullptr);
         RTS_RESULT r = result_of([pool](RTS_RESULT* out) { MemPoolFindBlock(pool, 0, 4, nullptr, out); });
         MemPoolDelete(pool, "T");
         return r;
       }, ERR_PARAMETER},
      {"SysCpuAtomicAdd(null)", [] { return result_of([](RTS_RESULT* r) { SysCpuAtomicAdd(nullptr, 1, r); }); }, ERR_PARAMETER},
      {"SysCpuReadValueAtomic(null)", [] { RTS_UI32 v; return SysCpuReadValueAtomic(nullptr, &v, 4); }, ERR_PARAMETER},
      {"SysCpuSetRegisterValue(null)", [] { return SysCpuSetRegisterValue(nullptr, 0, 1); }, ERR_PARAMETER},
      {"SysCpuReadInt64(null)", [] { return result_of([](RTS_RESULT* r) { SysCpuReadInt64(nullptr, r); }); }, ERR_PARAMETER},
      {"SysFileGetStatus(-1)", [] { return result_of([](RTS_RESULT* r) { SysFileGetStatus(bad, r); }); }, ERR_PARAMETER},
      {"SysFileGetSizeByHandle(-1)", [] { return result_of([](RTS_RESULT* r) { SysFileGetSizeByHandle(bad, r); }); }, ERR_PARAMETER},
      {"SysFileRead(null buffer)", [] { return result_of([](RTS_RESULT* r) { SysFileRead(bad, nullptr, 4, r); }); }, ERR_PARAMETER},
      {"SysFileCopy(null)", [] { return SysFileCopy(nullptr, "x", nullptr); }, ERR_PARAMETER},
      {"SysFileRename(null)", [] { return SysFileRename(nullptr, "x"); }, ERR_PARAMETER},
      {"SysFileOpen_(null)", [] { return result_of([](RTS_RESULT* r) { SysFileOpen_(nullptr, AM_READ, r); }); }, ERR_PARAMETER},
      {"SysFileGenerateCRC3(null out)", [] { return SysFileGenerateCRC3("x", 0, nullptr, 1); }, ERR_PARAMETER},
      {"SettgGetDatabaseName(null)", [] { return SettgGetDatabaseName(nullptr, 4); }, ERR_PARAMETER},
      {"SettgSetIntValue(null)", [] { return SettgSetIntValue(nullptr, "k", 1, 10); }, ERR_PARAMETER},
      {"LogConvertTimestamp(null date)", [] { return result_of([](RTS_RESULT* r) { LogConvertTimestamp(nullptr, 1, nullptr, r); }); }, ERR_PARAMETER},
      {"LogGetNextEntry(null out)", [] { return result_of([](RTS_RESULT* r) { LogGetNextEntry(nullptr, 0, nullptr, r); }); }, ERR_PARAMETER},
      {"LogUnregisterInterface(null)", [] { return LogUnregisterInterface(nullptr, nullptr); }, ERR_PARAMETER},
      {"ParseXML(null buffer)", [] {
         // A real parser, so only the null buffer is wrong; it is freed after the call.
         RTS_HANDLE p = CreateXMLParser(nullptr);
         RTS_RESULT r = ParseXML(p, nullptr, 5, 1);
         FreeXMLParser(p);
         return r;
       }, ERR_PARAMETER},
      {"LoadComponentModule(null)", [] { return LoadComponentModule(nullptr, nullptr, nullptr, nullptr); }, ERR_PARAMETER},
  };
  return table;
}

class Arguments : public ::testing::TestWithParam<Call> {
 protected:
  // The runtime is initialized once for the whole suite; the folder is created before CMInit2 and
  // deleted only after CMExit.
  static void SetUpTestSuite() { folder = new RuntimeFolder; ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK); }
  static void TearDownTestSuite() {
    CMExit();
    delete folder;
  }
  static RuntimeFolder* folder;
};
RuntimeFolder* Arguments::folder = nullptr;

TEST_P(Arguments, AnswerTheirFailureResult) { EXPECT_EQ(GetParam().call(), GetParam().expected) << GetParam().what; }
// Test names use the row index, since the labels contain spaces and parentheses that test names
// cannot hold.
INSTANTIATE_TEST_SUITE_P(Exports, Arguments, ::testing::ValuesIn(calls()),
                         [](const ::testing::TestParamInfo<Call>& info) { return "Call" + std::to_string(info.index); });

// Fetches the IEC entry points of three component functions and calls each with a parameter record
// whose handle is null.
TEST(ComponentHandleWrappers, AnswerInvalidParameterForANullHandle) {
  RuntimeFolder folder;
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  for (const char* name : {"cmunloadcomponent", "cminitcomponent", "cmexitcomponent"}) {
    RTS_VOID_FCTPTR fn = nullptr;
    ASSERT_EQ(CMGetAPI2(name, &fn, CM_IMPORT_IEC, 0, 0), ERR_OK) << name;
    // Laid out as the record the IEC wrapper reads: the handle first, then the slot where it
    // writes its result.
    struct {
      RTS_HANDLE handle;
      RTS_RESULT result;
    } record{nullptr, -1};
    // The wrapper must both return ERR_PARAMETER and store it in the record, replacing the -1
    // preset.
    EXPECT_EQ(reinterpret_cast<RTS_RESULT (*)(void*)>(fn)(&record), ERR_PARAMETER) << name;
    EXPECT_EQ(record.result, ERR_PARAMETER) << name;
  }
  // Pairs with the CMInit2 above, since this test runs outside the suite's shared runtime.
  CMExit();
}
}  // namespace
