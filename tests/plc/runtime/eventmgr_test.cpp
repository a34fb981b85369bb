// Events posted synchronously to their callbacks, wildcards included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "runtime_fixture.h"

namespace {
// Each callback appends its mark here in call order; SetUp clears it so tests compare whole
// sequences.
std::vector<std::string> calls;
// Held globally because callback_self receives only EventParam and needs the handle to unregister.
RTS_HANDLE self_removing = RTS_INVALID_HANDLE;

// Appending the user parameter tells apart two registrations of this function, such as "A0" and
// "A9".
void callback_a(EventParam* p) { calls.push_back("A" + std::to_string(p->ulUserParameter)); }
void callback_b(EventParam*) { calls.push_back("B"); }
void callback_self(EventParam*) {
  calls.push_back("self");
  // Unregisters during the very post that is calling it.
  EventUnregisterCallbackFunction(self_removing, &callback_self);
}
// Id and provider in decimal: event 0x00020007 from provider 0x20 gives "131079/32".
void callback_id(EventParam* p) { calls.push_back(std::to_string(p->EventId) + "/" + std::to_string(p->CmpIdProvider)); }

class EventMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    // The runtime is started fresh for each test and stopped in TearDown.
    ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  }
  void TearDown() override { CMExit(); }
  RuntimeFolder folder;
};

TEST_F(EventMgrTest, NewestCallbackFirstAndDuplicatesRefused) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE e = EventCreate(0x00020007, 0x20, &r);
  ASSERT_EQ(r, ERR_OK);
  // A second create with the same id and provider yields an invalid handle and ERR_DUPLICATE.
  EXPECT_TRUE(rts_invalid(EventCreate(0x00020007, 0x20, &r)));
  EXPECT_EQ(r, ERR_DUPLICATE);
  EXPECT_EQ(EventRegisterCallbackFunction(e, &callback_a, 0), ERR_OK);
  EXPECT_EQ(EventRegisterCallbackFunction(e, &callback_b, 0), ERR_OK);
  // Same function and same user parameter 0 is a duplicate; the same function with user parameter
  // 9 is accepted below.
  EXPECT_EQ(EventRegisterCallbackFunction(e, &callback_a, 0), ERR_DUPLICATE);
  EventCallbackRegistration other{e, reinterpret_cast<void*>(&callback_a), 0, 9};
  EXPECT_EQ(EventRegisterCallbackFunction2(&other), ERR_OK);
  EXPECT_EQ(EventRegisteredCallbacks(e, &r), 3u);
  EXPECT_EQ(EventPost2(e, 1, 1, nullptr), ERR_OK);
  // Newest first: A9, registered last, runs first, then B, then A0.
  EXPECT_EQ(calls, (std::vector<std::string>{"A9", "B", "A0"}));
  // Removal matches both function and user parameter, so A0 stays registered.
  EXPECT_EQ(EventUnregisterCallbackFunction2(e, &callback_a, 9), ERR_OK);
  EXPECT_EQ(EventUnregisterCallbackFunction(e, &callback_b), ERR_OK);
  EXPECT_EQ(EventUnregisterCallbackFunction(e, &callback_b), ERR_NO_OBJECT);
  EXPECT_EQ(EventDelete(e), ERR_OK);
  // A deleted handle is refused.
  EXPECT_EQ(EventDelete(e), ERR_PARAMETER);
  EXPECT_EQ(EventRegisteredCallbacks(RTS_INVALID_HANDLE, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(EventPost(RTS_INVALID_HANDLE, nullptr), ERR_PARAMETER);
}

TEST_F(EventMgrTest, MaximumOfCallbacks) {
  RTS_RESULT r = ERR_FAILED;
  // The fourth argument 1 limits the event to one callback.
  RTS_HANDLE e = EventCreate2(0x00020008, 0x20, 1, &r);
  EXPECT_EQ(EventRegisterCallbackFunction(e, &callback_a, 0), ERR_OK);
  EXPECT_EQ(EventRegisterCallbackFunction(e, &callback_b, 0), ERR_SIZE_TOO_BIG);
  EventDelete(e);
}

TEST_F(EventMgrTest, CallbackRemovingItselfIsCalledNoMore) {
  RTS_RESULT r = ERR_FAILED;
  self_removing = EventCreate(0x00020009, 0x20, &r);
  EventRegisterCallbackFunction(self_removing, &callback_b, 0);
  // Registered after B, so it runs first; the first post gives "self","B", the second only "B".
  EventRegisterCallbackFunction(self_removing, &callback_self, 0);
  EventPost2(self_removing, 1, 1, nullptr);
  EventPost2(self_removing, 1, 1, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "B", "B"}));
  EXPECT_EQ(EventRegisteredCallbacks(self_removing, &r), 1u);
  EventDelete(self_removing);
}

TEST_F(EventMgrTest, OpenFindsCreatedEventsAndWildcardsSeeTheirClass) {
  RTS_RESULT r = ERR_FAILED;
  EXPECT_TRUE(rts_invalid(EventOpen(0x00020007, 0x20, &r)));
  EXPECT_EQ(r, ERR_NO_OBJECT);
  // A wildcard open succeeds even though no matching event was created.
  RTS_HANDLE wildcard = EventOpen(0x0002FFFF, 0xFFFFFFFF, &r);
  ASSERT_EQ(r, ERR_OK);
  EventRegisterCallbackFunction(wildcard, &callback_id, 0);
  RTS_HANDLE e = EventCreate(0x00020007, 0x20, &r);
  // Opening a created event gives back its own handle.
  EXPECT_EQ(EventOpen(0x00020007, 0x20, &r), e);
  RTS_HANDLE other_class = EventCreate(0x00030001, 0x20, &r);
  EventPost2(e, 1, 1, nullptr);
  // 0x00030001 lies outside the 0x0002FFFF pattern, so only the first post reaches callback_id.
  EventPost2(other_class, 1, 1, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{std::to_string(0x00020007) + "/32"}));
  EXPECT_EQ(EventClose(e), ERR_OK);
  EventParam p{0x00020007, 0x20, 1, 1, nullptr, 0};
  // The event still exists after EventClose, so posting by id reaches the wildcard again and calls
  // grows to 2.
  EXPECT_EQ(EventPostByEvent(0x00020007, 0x20, &p), ERR_OK);
  // An unknown id is refused and calls nobody.
  EXPECT_EQ(EventPostByEvent(0x00020099, 0x20, &p), ERR_NO_OBJECT);
  EXPECT_EQ(calls.size(), 2u);
  EventDelete(e);
  EventDelete(other_class);
  EventDelete(wildcard);
}

TEST_F(EventMgrTest, WildcardsOfEveryProviderSeeAllProvidersAndOthersTheirOwn) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE any = EventOpen(0x0002FFFF, 0xFFFFFFFF, &r);
  // Any event id, but only from provider 0x30.
  RTS_HANDLE only_0x30 = EventOpen(0xFFFFFFFF, 0x30, &r);
  ASSERT_EQ(r, ERR_OK);
  EventRegisterCallbackFunction(any, &callback_id, 0);
  EventCallbackRegistration tagged{only_0x30, reinterpret_cast<void*>(&callback_a), 0, 30};
  EventRegisterCallbackFunction2(&tagged);
  RTS_HANDLE from_0x20 = EventCreate(0x00020001, 0x20, &r);
  // Same id is accepted because the provider differs.
  RTS_HANDLE from_0x30 = EventCreate(0x00020001, 0x30, &r);  // the same event of a second provider
  EXPECT_EQ(r, ERR_OK);
  EventPost2(from_0x20, 1, 1, nullptr);
  EventPost2(from_0x30, 1, 1, nullptr);
  // The newest wildcard record is asked first.
  EXPECT_EQ(calls, (std::vector<std::string>{std::to_string(0x00020001) + "/32", "A30", std::to_string(0x00020001) + "/48"}));
  // Nothing registered anywhere: the post returns at once.
  calls.clear();
  RTS_HANDLE quiet = EventCreate(0x00050001, 0x20, &r);
  EventDelete(any);
  EventDelete(only_0x30);
  EXPECT_EQ(EventPost2(quiet, 1, 1, nullptr), ERR_OK);
  EXPECT_TRUE(calls.empty());
  EventDelete(quiet);
  EventDelete(from_0x20);
  EventDelete(from_0x30);
}

TEST_F(EventMgrTest, ObjectCallbacksGetTheirInstanceData) {
  // Statics let the capture-free lambda convert to a plain function pointer and still report back.
  static int data = 5;
  static int* seen = nullptr;
  EventCallbackBase base{{nullptr, nullptr}, &data};
  ICmpEventCallback object{&base, [](void* instance, EventParam*) { seen = static_cast<int*>(instance); }};
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE e = EventCreate(0x0002000A, 0x20, &r);
  EXPECT_EQ(EventRegisterCallback(e, &object), ERR_OK);
  // Registering the same object twice is refused.
  EXPECT_EQ(EventRegisterCallback(e, &object), ERR_DUPLICATE);
  EventPost2(e, 1, 1, nullptr);
  // The callback receives the base's instance pointer, not the interface.
  EXPECT_EQ(seen, &data);
  EXPECT_EQ(EventUnregisterCallback(e, &object), ERR_OK);
  EventDelete(e);
}

TEST_F(EventMgrTest, IecFunctionsReceiveTheirParameterBlock) {
  static EventParam* seen = nullptr;
  // The block's first field holds the EventParam pointer; unary + turns the lambda into a function
  // pointer for the cast.
  auto iec = [](void* block) { seen = *static_cast<EventParam**>(block); };
  RTS_RESULT r = ERR_FAILED;
  EventOptions closed{-1, 1};
  RTS_HANDLE e = EventCreate3(0x0002000B, 0x20, &closed, &r);
  // The third argument 1 marks an IEC callback; an event made with these options refuses it.
  EXPECT_EQ(EventRegisterCallbackFunction(e, reinterpret_cast<PF_EVENT_CALLBACK>(+iec), 1), ERR_NOT_SUPPORTED);
  EventDelete(e);
  e = EventCreate(0x0002000B, 0x20, &r);
  EXPECT_EQ(EventRegisterCallbackFunction(e, reinterpret_cast<PF_EVENT_CALLBACK>(+iec), 1), ERR_OK);
  EventParam p{0x0002000B, 0x20, 1, 1, nullptr, 0};
  EXPECT_EQ(EventPost(e, &p), ERR_OK);
  // The posted parameter itself arrives, not a copy.
  EXPECT_EQ(seen, &p);
  EventDelete(e);
}

// An IEC function block as the runtime's IEC code lays it out: its method table first.
struct IecListener {
  // Kept first so the adapter finds the event method through the instance's first word.
  const PF_IEC_FUNCTION* methods;
  int calls = 0;
  EventParam seen{};
  RTS_UI32 payload = 0;
};
void iec_on_event(void* parameters) {
  auto* block = static_cast<IecEventCallbackParams*>(parameters);
  auto* fb = static_cast<IecListener*>(block->instance);
  ++fb->calls;
  fb->seen = *block->param;
  // Every post to a listener must therefore carry an RTS_UI32 in pParameter.
  fb->payload = *static_cast<RTS_UI32*>(block->param->pParameter);
  block->result = ERR_OK;
}
// Slot 0 holds the event method; no_methods has a null slot to test refusal.
const PF_IEC_FUNCTION listener_methods[] = {&iec_on_event};
const PF_IEC_FUNCTION no_methods[] = {nullptr};

// Argument records handed by address to the IEC entry points; itf and result are filled in on
// return.
struct IecRegistration {
  RTS_HANDLE event;
  void* instance;
  ICmpEventCallback* itf;
  RTS_RESULT result;
};
struct IecRegistration2 {
  RTS_HANDLE event;
  void* instance;
  RTS_UINTPTR user;
  ICmpEventCallback* itf;
  RTS_RESULT result;
};
template <typename Record>
RTS_RESULT call_iec(const char* name, Record& record) {
  RTS_VOID_FCTPTR fn = nullptr;
  // The IEC import is looked up by name; if none is found, call_iec returns ERR_FAILED without
  // calling.
  EXPECT_EQ(CMGetAPI2(name, &fn, CM_IMPORT_IEC, 0, 0), ERR_OK) << name;
  return fn ? reinterpret_cast<RTS_RESULT (*)(void*)>(fn)(&record) : ERR_FAILED;
}
IBase* base_of(ICmpEventCallback* itf) { return reinterpret_cast<IBase*>(itf->pBase); }

TEST_F(EventMgrTest, IecFunctionBlocksAreCalledThroughTheirAdapters) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE e = EventCreate(0x0002000E, 0x20, &r);
  IecListener first{listener_methods}, second{listener_methods};
  IecRegistration plain{e, &first, nullptr, ERR_FAILED};
  // The plain entry stores no user parameter, so first later sees 0.
  ASSERT_EQ(call_iec("eventregistercallback", plain), ERR_OK);
  EXPECT_EQ(plain.result, ERR_OK);
  ASSERT_NE(plain.itf, nullptr);
  IecRegistration2 tagged{e, &second, 42, nullptr, ERR_FAILED};
  ASSERT_EQ(call_iec("eventregistercallback2", tagged), ERR_OK);
  ASSERT_NE(tagged.itf, nullptr);
  EXPECT_EQ(EventRegisteredCallbacks(e, &r), 2u);
  // Each adapter is an instance of its class, held once: by its registration.
  EXPECT_EQ(base_of(plain.itf)->classId, CLASSID_CIecEventAdapter);
  // Only the registration holds the adapter.
  EXPECT_EQ(base_of(plain.itf)->refCount, 1u);

  RTS_UI32 payload = 0xC0FFEE;
  // Parameter id 7 and the payload pointer must pass through both adapters unchanged.
  EXPECT_EQ(EventPost2(e, 7, 1, &payload), ERR_OK);
  const std::pair<IecListener*, RTS_UINTPTR> expected[] = {{&first, 0}, {&second, 42}};
  for (auto [fb, user] : expected) {
    EXPECT_EQ(fb->calls, 1) << user;
    EXPECT_EQ(fb->seen.EventId, 0x0002000Eu) << user;
    EXPECT_EQ(fb->seen.CmpIdProvider, 0x20u) << user;
    EXPECT_EQ(fb->seen.usParamId, 7) << user;
    EXPECT_EQ(fb->seen.pParameter, &payload) << user;
    EXPECT_EQ(fb->payload, 0xC0FFEEu) << user;
    EXPECT_EQ(fb->seen.ulUserParameter, user);
  }

  // Unregistering gives the registration's reference back; a reference of our own keeps the
  // adapter until we release it too.
  IBase* kept = base_of(plain.itf);
  // An extra reference keeps the adapter alive after unregistering, so its count can still be
  // read.
  kept->AddRef(kept);
  struct {
    RTS_HANDLE event;
    ICmpEventCallback* itf;
    RTS_RESULT result;
  } unregister{e, plain.itf, ERR_FAILED};
  ASSERT_EQ(call_iec("eventunregistercallback", unregister), ERR_OK);
  EXPECT_EQ(EventRegisteredCallbacks(e, &r), 1u);
  EXPECT_EQ(kept->refCount, 1u);
  // Dropping the last reference frees it; the next post reaches only second.
  EXPECT_EQ(kept->Release(kept), 0u);
  EventPost2(e, 7, 1, &payload);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 2);
  // Deleting the event releases the adapters still registered on it.
  IBase* last = base_of(tagged.itf);
  // Same extra reference, so the count can be checked after the event deletes its registration.
  last->AddRef(last);
  EXPECT_EQ(EventDelete(e), ERR_OK);
  EXPECT_EQ(last->refCount, 1u);
  last->Release(last);
}

TEST_F(EventMgrTest, IecRegistrationRefusalsLeaveNoAdapter) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE open = EventCreate(0x0002000F, 0x20, &r);
  EventOptions closed_options{-1, 1};
  RTS_HANDLE closed = EventCreate3(0x00020010, 0x20, &closed_options, &r);
  EventOptions one{1, 0};
  RTS_HANDLE full = EventCreate3(0x00020011, 0x20, &one, &r);
  // full now holds its single allowed callback.
  EventRegisterCallbackFunction(full, &callback_b, 0);
  IecListener fb{listener_methods}, without_method{no_methods}, without_table{nullptr};
  struct Case {
    const char* name;
    RTS_HANDLE event;
    void* instance;
    RTS_RESULT result;
  } cases[] = {
      {"no instance", open, nullptr, ERR_PARAMETER},
      {"no method table", open, &without_table, ERR_PARAMETER},
      {"no event-callback method", open, &without_method, ERR_PARAMETER},
      {"invalid event", RTS_INVALID_HANDLE, &fb, ERR_PARAMETER},
      {"event closed to IEC callers", closed, &fb, ERR_NOT_SUPPORTED},
      {"maximum of callbacks reached", full, &fb, ERR_SIZE_TOO_BIG},
  };
  for (const Case& c : cases) {
    // itf starts non-null and result starts ERR_OK, so the checks below prove a refusal overwrote
    // both.
    IecRegistration2 reg{c.event, c.instance, 1, reinterpret_cast<ICmpEventCallback*>(&fb), ERR_OK};
    EXPECT_EQ(call_iec("eventregistercallback2", reg), c.result) << c.name;
    EXPECT_EQ(reg.result, c.result) << c.name;
    EXPECT_EQ(reg.itf, nullptr) << c.name;
  }
  // The adapter made for a refused registration went back: the next one made is that block.
  auto* probe = static_cast<IBase*>(CMCreateInstance(CLASSID_CIecEventAdapter, &r));
  ASSERT_NE(probe, nullptr);
  IecRegistration2 accepted{open, &fb, 1, nullptr, ERR_FAILED};
  // Released before registering, so its block is free to be reused by the next adapter.
  probe->Release(probe);
  ASSERT_EQ(call_iec("eventregistercallback2", accepted), ERR_OK);
  EXPECT_EQ(base_of(accepted.itf), probe);
  // The class answers its two interfaces and nothing else.
  EXPECT_EQ(probe->QueryInterface(probe, ITFID_IBase, &r), probe);
  EXPECT_EQ(probe->QueryInterface(probe, 0x26, &r), nullptr);
  EXPECT_EQ(r, ERR_NO_OBJECT);
  probe->Release(probe);
  // An unknown class id creates nothing.
  EXPECT_EQ(CMCreateInstance(0x2F, &r), nullptr);
  for (RTS_HANDLE e : {open, closed, full}) EventDelete(e);
}

TEST_F(EventMgrTest, ManagerEventAsksWhetherOperationsAreDisabled) {
  RTS_RESULT r = ERR_FAILED;
  // Opened on the CM provider; CMIsOperationDisabled posts it with a record of RTS_UI32 values.
  RTS_HANDLE e = EventOpen(0x10006, CMPID_CM, &r);
  ASSERT_EQ(r, ERR_OK);
  auto answer = [](EventParam* p) {
    auto* record = static_cast<RTS_UI32*>(p->pParameter);
    // Entries 0 and 1 carry 3 and 4; the sum 7 written to entry 2 comes back through value.
    record[2] = record[0] + record[1];
    record[3] = 1;
  };
  EventRegisterCallbackFunction(e, answer, 0);
  RTS_UI32 value = 0;
  EXPECT_EQ(CMIsOperationDisabled(3, 4, &value), ERR_OK);
  EXPECT_EQ(value, 7u);
  EventUnregisterCallbackFunction(e, answer);
}

// A callback that unregisters itself on one thread while another thread registers and
// unregisters on the same event: the two must never wait for each other.
RTS_HANDLE contended = RTS_INVALID_HANDLE;
void unregister_self(EventParam*) { EventUnregisterCallbackFunction(contended, &unregister_self); }
void quiet_callback(EventParam*) {}

TEST_F(EventMgrTest, SelfUnregisteringPostAndConcurrentRegistrationDoNotDeadlock) {
  RTS_RESULT r = ERR_FAILED;
  contended = EventCreate(0x0002000C, 0x20, &r);
  ASSERT_EQ(r, ERR_OK);
  std::atomic<bool> done{false};
  // A hang would stop the whole test binary; the watchdog turns it into a failure.
  std::thread watchdog([&] {
    // Gives up after 300 waits of 100 ms, about 30 seconds.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "event manager deadlocked\n");
      // _Exit ends the process without unwinding, since hung threads could not be joined.
      std::_Exit(1);
    }
  });
  std::thread poster([] {
    for (int i = 0; i < 3000; ++i) {
      // Each round registers unregister_self, which removes itself inside the post.
      EventRegisterCallbackFunction(contended, &unregister_self, 0);
      EventPost2(contended, 1, 1, nullptr);
    }
  });
  std::thread registrar([] {
    for (RTS_UINTPTR i = 1; i <= 3000; ++i) {
      // Distinct user parameters 1 to 3000, each removed right after it is added.
      EventCallbackRegistration reg{contended, reinterpret_cast<void*>(&quiet_callback), 0, i};
      EventRegisterCallbackFunction2(&reg);
      EventUnregisterCallbackFunction2(contended, &quiet_callback, i);
    }
  });
  poster.join();
  registrar.join();
  done = true;
  watchdog.join();
  // Every registration was matched by a removal, so none remain.
  EXPECT_EQ(EventRegisteredCallbacks(contended, &r), 0u);
  EXPECT_EQ(EventDelete(contended), ERR_OK);
}

// Deleting an event from one of its own callbacks ends the post cleanly; the event is gone after it.
RTS_HANDLE deleted_in_post = RTS_INVALID_HANDLE;
void delete_own_event(EventParam*) {
  calls.push_back("delete");
  // Deletion from inside a post still reports success.
  EXPECT_EQ(EventDelete(deleted_in_post), ERR_OK);
}

TEST_F(EventMgrTest, EventDeletedByItsOwnCallbackIsFreedWhenThePostEnds) {
  RTS_RESULT r = ERR_FAILED;
  deleted_in_post = EventCreate(0x0002000D, 0x20, &r);
  EventRegisterCallbackFunction(deleted_in_post, &callback_b, 0);
  // Registered last, so it runs first and B never runs.
  EventRegisterCallbackFunction(deleted_in_post, &delete_own_event, 0);
  EXPECT_EQ(EventPost2(deleted_in_post, 1, 1, nullptr), ERR_OK);
  EXPECT_EQ(calls, (std::vector<std::string>{"delete"}));  // the rest of the list was removed with it
  // The event can no longer be opened, and a second delete is refused.
  EXPECT_TRUE(rts_invalid(EventOpen(0x0002000D, 0x20, &r)));
  EXPECT_EQ(EventDelete(deleted_in_post), ERR_PARAMETER);
}
}  // namespace
