/*
 * Keeps events as records in static memory pools and calls their callbacks when an event is
 * posted; each event holds a singly linked list of callback records. A post walks the list without
 * holding the event's lock while a callback runs, and counts itself in posting. Unregistering or
 * deleting during a post only marks records; the last post to leave purges them and frees a
 * deleted event. Events opened with a wildcard id live in a separate pool and also receive
 * matching posts made to other events. IEC function blocks register through pooled adapter
 * objects, and the manager posts to five events of its own on create, delete, open, close and each
 * communication cycle.
 */
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* evt_tag = "CmpEventMgr";
// CB_RUNNING marks a record whose callback is running, so a post from inside that callback skips
// it instead of entering it again. CB_REMOVE marks a record waiting to be unlinked once no post is
// walking the list.
constexpr RTS_UI32 CB_IEC = 0x1, CB_RUNNING = 0x2, CB_REMOVE = 0x4;

// register_callback sets exactly one of object and function. New records go in at the head of the
// list.
struct CallbackRecord {
  ICmpEventCallback* object;
  PF_EVENT_CALLBACK function;
  RTS_UINTPTR userParameter;
  RTS_UI32 flags;
  CallbackRecord* next;
};
struct EventRecord {
  RTS_UI32 eventId;
  CallbackRecord* callbacks;
  RTS_HANDLE listLock;  // recursive; guards the list and the flags, never held while a callback runs
  RTS_UI32 providerId;
  // A negative maxCallbacks means no limit.
  RTS_I32 maxCallbacks;
  // count includes records marked CB_REMOVE until purge frees them.
  RTS_UI32 count;
  // Bit 0 of options refuses IEC registrations and IEC opens.
  RTS_UI32 options;
  RTS_UI32 posting;  // posts walking the list: records are unlinked only when none is
  bool deleted;      // deleted during a post; the last post out frees it
};

// The static buffers hold blocks for 50 created events, 1 wildcard event and 10 callback records,
// each behind a pool header.
alignas(8) RTS_UI8 created_memory[MEMPOOL_HEADER_SIZE + 50 * MemPoolBlockStride(sizeof(EventRecord))];
alignas(8) RTS_UI8 wildcard_memory[MEMPOOL_HEADER_SIZE + 1 * MemPoolBlockStride(sizeof(EventRecord))];
alignas(8) RTS_UI8 callback_memory[MEMPOOL_HEADER_SIZE + 10 * MemPoolBlockStride(sizeof(CallbackRecord))];

// An IEC function block as a callback object. The base's third word is the callback's instance
// data: the adapter itself. Its count of references starts at one with the creation; the last
// release returns it to its pool.
struct IecAdapter {
  IBase base;
  ICmpEventCallback callback;
  // instance is the function block, and method is the first entry of its method table.
  void* instance;
  PF_IEC_FUNCTION method;
};
// This lets callback.pBase point at base: run() reads instanceData where the adapter stored itself
// as userSlot.
static_assert(offsetof(IBase, userSlot) == offsetof(EventCallbackBase, instanceData));
alignas(8) RTS_UI8 adapter_memory[MEMPOOL_HEADER_SIZE + 5 * MemPoolBlockStride(sizeof(IecAdapter))];

std::recursive_mutex pools_mutex;  // guards creating and deleting the pools themselves
// Only created_pool is tested to tell whether the pools exist.
RTS_HANDLE created_pool = RTS_INVALID_HANDLE;
RTS_HANDLE wildcard_pool = RTS_INVALID_HANDLE;
RTS_HANDLE callback_pool = RTS_INVALID_HANDLE;
RTS_HANDLE adapter_pool = RTS_INVALID_HANDLE;
// Slots 0 to 4 are posted on create, delete, open, close and each communication cycle. They are
// made at CH_INIT2 with ids 0x00010001 to 0x00010005.
RTS_HANDLE own_events[5] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE,
                            RTS_INVALID_HANDLE};

// The result is read from the handles rather than r, because each create call overwrites r.
RTS_RESULT ensure_pools() {
  std::lock_guard guard(pools_mutex);
  if (!rts_invalid(created_pool)) return ERR_OK;
  RTS_RESULT r = ERR_OK;
  created_pool = MemPoolCreateStatic(sizeof(EventRecord), sizeof created_memory, created_memory, &r);
  wildcard_pool = MemPoolCreateStatic(sizeof(EventRecord), sizeof wildcard_memory, wildcard_memory, &r);
  callback_pool = MemPoolCreateStatic(sizeof(CallbackRecord), sizeof callback_memory, callback_memory, &r);
  adapter_pool = MemPoolCreateStatic(sizeof(IecAdapter), sizeof adapter_memory, adapter_memory, &r);
  return rts_invalid(created_pool) || rts_invalid(wildcard_pool) || rts_invalid(callback_pool) ||
                 rts_invalid(adapter_pool)
             ? ERR_NOMEMORY
             : ERR_OK;
}

// Resetting the handles lets a later ensure_pools build the pools again.
void delete_pools() {
  std::lock_guard guard(pools_mutex);
  for (RTS_HANDLE* p : {&created_pool, &wildcard_pool, &callback_pool, &adapter_pool}) {
    if (!rts_invalid(*p)) MemPoolDelete(*p, evt_tag);
    *p = RTS_INVALID_HANDLE;
  }
}

// Taken before an event's list lock wherever both are needed. While it is held, an event found by
// valid_event or evt_find can't be deleted under the caller.
struct EvtPoolLock {
  explicit EvtPoolLock(RTS_HANDLE p) : pool(p) { MemPoolLock(pool); }
  ~EvtPoolLock() { MemPoolUnlock(pool); }
  RTS_HANDLE pool;
};
struct EvtListLock {
  explicit EvtListLock(EventRecord* e) : lock(e->listLock) { SysSemEnter(lock); }
  ~EvtListLock() { SysSemLeave(lock); }
  RTS_HANDLE lock;
};

// Accepts a handle only if it is a block of one of the two event pools. Before the pools exist
// every handle is refused.
EventRecord* valid_event(RTS_HANDLE h) {
  if (rts_null_or_invalid(h) || rts_invalid(created_pool)) return nullptr;
  if (MemPoolIsValidBlock(created_pool, h) == ERR_OK || MemPoolIsValidBlock(wildcard_pool, h) == ERR_OK)
    return static_cast<EventRecord*>(h);
  return nullptr;
}

// A linear walk that returns the first record matching both ids. Callers hold the pool lock.
EventRecord* evt_find(RTS_HANDLE pool, RTS_UI32 eventId, RTS_UI32 providerId) {
  for (auto* e = static_cast<EventRecord*>(MemPoolGetFirstBlock(pool, nullptr)); e;
       e = static_cast<EventRecord*>(MemPoolGetNextBlock(pool, e, nullptr)))
    if (e->eventId == eventId && e->providerId == providerId) return e;
  return nullptr;
}

EventRecord* evt_new_record(RTS_HANDLE pool, RTS_UI32 eventId, RTS_UI32 providerId, RTS_I32 max, RTS_UI32 options,
                        RTS_RESULT* result) {
  // The block joins the pool's used blocks only after its semaphore exists. If the semaphore
  // fails, the block goes back unused and its error is returned.
  auto* e = static_cast<EventRecord*>(MemPoolGetBlock2(pool, 1, evt_tag, nullptr));
  if (e == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  RTS_RESULT r = ERR_OK;
  *e = {eventId, nullptr, SysSemCreate(&r), providerId, max, 0, options, 0, false};
  if (r != ERR_OK) {
    MemPoolPutBlock(e);
    rts_set_result(result, r);
    return nullptr;
  }
  MemPoolAddUsedBlock(e);
  rts_set_result(result, ERR_OK);
  return e;
}

// The payload lives on this stack frame, which is safe because the post runs synchronously. During
// CH_INIT2 the create of slot 0 finds slot 0 still invalid, so nothing is posted for it; each
// later create in the row is posted to slot 0.
void post_own(int index, RTS_UI32 eventId, RTS_UI32 providerId) {
  struct {
    RTS_UI32 eventId, providerId;
  } payload{eventId, providerId};
  if (!rts_invalid(own_events[index])) EventPost2(own_events[index], 1, 1, &payload);
}

// --- the IEC adapter ---------------------------------------------------------------------
// Lock order: an event's list lock, then the adapter pool's lock (a removed callback releases
// its adapter under the list lock); nothing is taken under the adapter pool's lock.

IecAdapter* adapter_of(IBase* b) {
  // Only a live block of the adapter pool counts as an adapter.
  if (b == nullptr || rts_invalid(adapter_pool) || MemPoolIsValidBlock(adapter_pool, b) != ERR_OK) return nullptr;
  return reinterpret_cast<IecAdapter*>(b);
}

RTS_UI32 adapter_add_ref(IBase* b) { return __atomic_add_fetch(&b->refCount, 1u, __ATOMIC_ACQ_REL); }

// Also the class delete function in evt_description, so it is reached both by the last release and
// through the component manager.
RTS_RESULT delete_adapter(void* instance) {
  IecAdapter* a = adapter_of(static_cast<IBase*>(instance));
  if (a == nullptr) return ERR_PARAMETER;
  MemPoolRemoveUsedBlock(a);
  MemPoolPutBlock(a);
  return ERR_OK;
}

RTS_UI32 adapter_release(IBase* b) {
  RTS_UI32 held = __atomic_load_n(&b->refCount, __ATOMIC_ACQUIRE);
  // The compare-and-swap loop never lets the count go below zero. Only the release that moves it
  // from 1 to 0 returns the block.
  do {
    if (held == 0) return 0;  // released once too often: nothing left to give back
  } while (!__atomic_compare_exchange_n(&b->refCount, &held, held - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  if (held == 1) delete_adapter(b);
  return held - 1;
}

void* adapter_query(IBase* b, RTS_UI32 id, RTS_RESULT* result) {
  auto* a = reinterpret_cast<IecAdapter*>(b);
  // Only IBase and ICmpEventCallback are offered, and each successful query adds a reference.
  void* itf = id == ITFID_IBase ? static_cast<void*>(&a->base)
              : id == ITFID_ICmpEventCallback ? static_cast<void*>(&a->callback)
                                              : nullptr;
  rts_set_result(result, itf ? ERR_OK : ERR_NO_OBJECT);
  if (itf) adapter_add_ref(b);
  return itf;
}

// The callback operation: the function block's method with {instance, event parameter, result}.
void adapter_callback(void* instanceData, EventParam* param) {
  auto* a = static_cast<IecAdapter*>(instanceData);
  // Until register_iec_instance sets method, a call through the adapter does nothing.
  if (a == nullptr || a->method == nullptr) return;
  // The IEC method receives one block of instance, event parameter and result, copied in by size.
  IecEventCallbackParams block{a->instance, param, ERR_OK};
  SysCpuCallIecFuncWithParams(a->method, &block, sizeof block);
}

void* create_adapter(RTS_UI32 classId, RTS_RESULT* result) {
  if (classId != CLASSID_CIecEventAdapter) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  RTS_RESULT r = ensure_pools();
  auto* a = r == ERR_OK ? static_cast<IecAdapter*>(MemPoolGetBlock2(adapter_pool, 1, evt_tag, nullptr)) : nullptr;
  if (a == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return nullptr;
  }
  // The count starts at 1 for the creator. The third field, userSlot, holds the adapter itself,
  // which adapter_callback gets back as instanceData.
  a->base = IBase{&a->base, 1, a, &adapter_add_ref, &adapter_release, &adapter_query, classId};
  a->callback = ICmpEventCallback{reinterpret_cast<EventCallbackBase*>(&a->base), &adapter_callback};
  a->instance = nullptr;
  a->method = nullptr;
  MemPoolAddUsedBlock(a);
  rts_set_result(result, ERR_OK);
  return &a->base;
}

// A callback record of an IEC object holds one reference to its adapter.
void release_adapter_of(const CallbackRecord* k) {
  // Only CB_IEC records whose object is exactly an adapter's callback interface hold a reference.
  // IEC function records have a null object and are skipped.
  if (!(k->flags & CB_IEC) || k->object == nullptr) return;
  IecAdapter* a = adapter_of(reinterpret_cast<IBase*>(k->object->pBase));
  if (a && k->object == &a->callback) a->base.Release(&a->base);
}

// The record must already be unlinked from e's list.
void free_callback(EventRecord* e, CallbackRecord* cb) {
  release_adapter_of(cb);
  --e->count;
  MemPoolPutBlock(cb);
}

void purge(EventRecord* e) {
  // Walking a pointer to each link unlinks marked records without tracking a previous node. It
  // runs under the list lock when the last post leaves.
  for (CallbackRecord** link = &e->callbacks; *link;) {
    if ((*link)->flags & CB_REMOVE) {
      CallbackRecord* cb = *link;
      *link = cb->next;
      free_callback(e, cb);
    } else {
      link = &(*link)->next;
    }
  }
}

// Lock order: the pool lock, then an event's list lock. A post takes only the list lock and
// never holds it while a callback runs, so a callback may register, unregister, post or
// delete on any thread without closing a cycle with a registration elsewhere.
bool takes(const EventRecord* w, const CallbackRecord* k, EventParam* r) {
  // A running or removed record is skipped.
  if (k->flags & (CB_REMOVE | CB_RUNNING)) return false;
  if (r) {
    // w's event part, class part or provider match anything when they are 0xFFFF or 0xFFFFFFFF.
    // The filter also applies to a created event: a post whose param names another event id or
    // provider calls none of its callbacks. With a null param every live record is called.
    if (EventGetEvent(w->eventId) != 0xFFFF && EventGetEvent(w->eventId) != EventGetEvent(r->EventId)) return false;
    if (EventGetClass(w->eventId) != 0xFFFF && EventGetClass(w->eventId) != EventGetClass(r->EventId)) return false;
    if (w->providerId != 0xFFFFFFFFu && w->providerId != r->CmpIdProvider) return false;
  }
  return true;
}

// An IEC object is its adapter's event-callback interface: it is called like any object.
void run(const CallbackRecord& k, EventParam* r) {
  // An IEC function gets a block holding the param pointer and a result slot. A plain function is
  // called directly, and an object gets its base's instanceData.
  if (k.function && (k.flags & CB_IEC)) {
    struct {
      EventParam* param;
      RTS_RESULT result;
    } block{r, ERR_OK};
    SysCpuCallIecFuncWithParams(reinterpret_cast<PF_IEC_FUNCTION>(k.function), &block, sizeof block);
  } else if (k.function) {
    k.function(r);
  } else if (k.object && k.object->EventCallback) {
    k.object->EventCallback(k.object->pBase ? k.object->pBase->instanceData : nullptr, r);
  }
}

void destroy(EventRecord* e) {
  // EventDelete and EventPost test this handle and refuse an event whose lock is already invalid.
  SysSemDelete(e->listLock);
  e->listLock = RTS_INVALID_HANDLE;
  MemPoolPutBlock(e);
}

void call_all(EventRecord* e, EventParam* r) {
  CallbackRecord* k;
  {
    EvtListLock lock(e);
    k = e->callbacks;
    if (k == nullptr) return;
    ++e->posting;
  }
  while (k) {
    CallbackRecord copy{};
    bool call;
    {
      EvtListLock lock(e);
      call = takes(e, k, r);
      // The record is marked and copied under the lock, so the call outside it reads only the
      // copy.
      if (call) {
        k->flags |= CB_RUNNING;
        copy = *k;
        // Each callback sees its own user parameter in the caller's param, so the caller's struct
        // is changed.
        if (r) r->ulUserParameter = k->userParameter;
      }
    }
    if (call) run(copy, r);
    // Held to the end of this iteration, so clearing the mark and stepping to next both happen
    // under the lock.
    EvtListLock lock(e);
    if (call) k->flags &= ~CB_RUNNING;
    k = k->next;  // still linked: nothing is unlinked while a post walks the list
  }
  bool last;
  {
    EvtListLock lock(e);
    last = --e->posting == 0;
    // Only the last post out purges. destroy runs after the lock is released because it deletes
    // that very semaphore.
    if (last) purge(e);
  }
  if (last && e->deleted) destroy(e);
}

RTS_RESULT register_callback(const EventCallbackRegistration* reg, bool object) {
  if (reg == nullptr) return ERR_PARAMETER;
  // The pool lock is taken before the list lock, the order every path uses.
  EvtPoolLock pool(created_pool);
  EventRecord* e = valid_event(reg->hEvent);
  if (e == nullptr || reg->callback == nullptr) return ERR_PARAMETER;
  if (reg->iec && (e->options & 1)) return ERR_NOT_SUPPORTED;
  EvtListLock lock(e);
  // A duplicate is the same object or function pointer with the same user parameter; records
  // waiting for removal don't count. Function records have a null object, so the two kinds never
  // collide.
  for (CallbackRecord* k = e->callbacks; k; k = k->next) {
    void* existing = object ? static_cast<void*>(k->object) : reinterpret_cast<void*>(k->function);
    if (!(k->flags & CB_REMOVE) && existing == reg->callback && k->userParameter == reg->userParameter)
      return ERR_DUPLICATE;
  }
  // Worked: with maxCallbacks 1, a record unregistered during a post still counts. A new
  // registration gets ERR_SIZE_TOO_BIG until that post ends and purges.
  if (e->maxCallbacks >= 0 && e->count >= RTS_UI32(e->maxCallbacks)) return ERR_SIZE_TOO_BIG;
  auto* k = static_cast<CallbackRecord*>(MemPoolGetBlock2(callback_pool, 1, evt_tag, nullptr));
  if (k == nullptr) return ERR_NOMEMORY;
  *k = {object ? static_cast<ICmpEventCallback*>(reg->callback) : nullptr,
        object ? nullptr : reinterpret_cast<PF_EVENT_CALLBACK>(reg->callback), reg->userParameter,
        reg->iec ? CB_IEC : 0u, e->callbacks};
  e->callbacks = k;
  ++e->count;
  return ERR_OK;
}

// Removes the first live record that match accepts. While a post is running it only marks that
// record, otherwise it unlinks and frees it at once, releasing any adapter. Returns ERR_NO_OBJECT
// if no record matches.
template <typename Match>
RTS_RESULT unregister(RTS_HANDLE h, Match match) {
  EvtPoolLock pool(created_pool);
  EventRecord* e = valid_event(h);
  if (e == nullptr) return ERR_PARAMETER;
  EvtListLock lock(e);
  for (CallbackRecord** link = &e->callbacks; *link; link = &(*link)->next) {
    CallbackRecord* k = *link;
    if ((k->flags & CB_REMOVE) || !match(k)) continue;
    if (e->posting != 0) {
      k->flags |= CB_REMOVE;  // unlinked when the last post walking the list ends
    } else {
      *link = k->next;
      free_callback(e, k);
    }
    return ERR_OK;
  }
  return ERR_NO_OBJECT;
}
}  // namespace

RTS_HANDLE EventCreate(RTS_UI32 eventId, RTS_UI32 providerId, RTS_RESULT* result) {
  // -1 means no limit on callbacks.
  return EventCreate2(eventId, providerId, -1, result);
}
RTS_HANDLE EventCreate2(RTS_UI32 eventId, RTS_UI32 providerId, RTS_I32 maxCallbacks, RTS_RESULT* result) {
  EventOptions options{maxCallbacks, 0};
  return EventCreate3(eventId, providerId, &options, result);
}

RTS_HANDLE EventCreate3(RTS_UI32 eventId, RTS_UI32 providerId, const EventOptions* options, RTS_RESULT* result) {
  RTS_RESULT r = ensure_pools();
  if (r != ERR_OK) {
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  EventRecord* e;
  {
    EvtPoolLock pool(created_pool);
    // An event is refused if the same pair of event id and provider already exists as a created
    // event.
    if (evt_find(created_pool, eventId, providerId)) {
      rts_set_result(result, ERR_DUPLICATE);
      return RTS_INVALID_HANDLE;
    }
    e = evt_new_record(created_pool, eventId, providerId, options ? options->maxCallbacks : -1,
                   options ? options->options : 0, result);
    if (e == nullptr) return RTS_INVALID_HANDLE;
  }
  // The notification is posted after the pool lock has been released.
  post_own(0, eventId, providerId);
  return e;
}

RTS_HANDLE EventOpen(RTS_UI32 eventId, RTS_UI32 providerId, RTS_RESULT* result) {
  RTS_RESULT r = ensure_pools();
  if (r != ERR_OK) {
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  // The open is posted before the lookup, so it is reported even when the open then fails.
  post_own(2, eventId, providerId);
  EvtPoolLock pool(created_pool);
  EventRecord* e = evt_find(created_pool, eventId, providerId);
  if (e == nullptr) e = evt_find(wildcard_pool, eventId, providerId);
  if (e) {
    rts_set_result(result, ERR_OK);
    return e;
  }
  // A wildcard in any part makes a new record in the wildcard pool. That pool has room for one
  // block, so a second distinct wildcard open fails with the pool's error.
  if (providerId == 0xFFFFFFFFu || EventGetClass(eventId) == 0xFFFF || EventGetEvent(eventId) == 0xFFFF) {
    e = evt_new_record(wildcard_pool, eventId, providerId, -1, 0, result);
    return e ? static_cast<RTS_HANDLE>(e) : RTS_INVALID_HANDLE;
  }
  rts_set_result(result, ERR_NO_OBJECT);
  return RTS_INVALID_HANDLE;
}

// Only posts the close notification; the record stays.
RTS_RESULT EventClose(RTS_HANDLE h) {
  EventRecord* e = valid_event(h);
  if (e == nullptr) return ERR_PARAMETER;
  post_own(3, e->eventId, e->providerId);
  return ERR_OK;
}

RTS_RESULT EventDelete(RTS_HANDLE h) {
  EvtPoolLock pool(created_pool);
  EventRecord* e = valid_event(h);
  if (e == nullptr) {
    LogAdd(nullptr, CMPID_CmpEventMgr, LOG_ERROR, ERR_FAILED, 1,
           "EventDelete() is called with an invalid event handle or invalid event pool");
    return ERR_PARAMETER;
  }
  if (rts_invalid(e->listLock)) return ERR_PARAMETER;
  post_own(1, e->eventId, e->providerId);
  // Taking the record off its pool's used blocks first hides it from evt_find, the wildcard walk
  // in EventPost and EventDeleteAll.
  RTS_HANDLE owner = MemPoolIsValidBlock(created_pool, e) == ERR_OK ? created_pool : wildcard_pool;
  MemPoolRemoveUsedBlockFromPool(e, owner);
  {
    EvtListLock lock(e);
    // Marking everything lets the last post's call_all purge the callbacks and then destroy the
    // record.
    if (e->posting != 0) {
      // A post is walking the list (perhaps this very thread's): it frees the event when it ends.
      for (CallbackRecord* k = e->callbacks; k; k = k->next) k->flags |= CB_REMOVE;
      e->deleted = true;
      return ERR_OK;
    }
    // Each record is unlinked before free_callback, which releases any adapter reference. destroy
    // follows outside the list lock because it deletes that semaphore.
    while (CallbackRecord* k = e->callbacks) {
      e->callbacks = k->next;
      free_callback(e, k);
    }
  }
  destroy(e);
  return ERR_OK;
}

RTS_RESULT EventDeleteAll() {
  if (rts_invalid(created_pool)) return ERR_OK;
  EvtPoolLock pool(created_pool);
  // The wildcard pool is also guarded by created_pool's lock. EventDelete takes each block it
  // deletes off the used list, which moves the loop on to the next first block.
  for (RTS_HANDLE p : {created_pool, wildcard_pool})
    while (void* e = MemPoolGetFirstBlock(p, nullptr)) EventDelete(e);
  return ERR_OK;
}

RTS_RESULT EventRegisterCallback(RTS_HANDLE event, ICmpEventCallback* callback) {
  return EventRegisterCallback2(event, callback, 0);
}
RTS_RESULT EventRegisterCallback2(RTS_HANDLE event, ICmpEventCallback* callback, RTS_UINTPTR user) {
  EventCallbackRegistration reg{event, callback, 0, user};
  return EventRegisterCallback3(&reg);
}
RTS_RESULT EventRegisterCallback3(const EventCallbackRegistration* reg) { return register_callback(reg, true); }
RTS_RESULT EventUnregisterCallback(RTS_HANDLE event, ICmpEventCallback* callback) {
  // Matches on the object pointer alone, whatever its user parameter.
  return unregister(event, [callback](const CallbackRecord* k) { return k->object == callback; });
}
RTS_RESULT EventRegisterCallbackFunction(RTS_HANDLE event, PF_EVENT_CALLBACK function, RTS_I32 iec) {
  EventCallbackRegistration reg{event, reinterpret_cast<void*>(function), iec, 0};
  return EventRegisterCallbackFunction2(&reg);
}
RTS_RESULT EventRegisterCallbackFunction2(const EventCallbackRegistration* reg) { return register_callback(reg, false); }
RTS_RESULT EventUnregisterCallbackFunction(RTS_HANDLE event, PF_EVENT_CALLBACK function) {
  // A user value of 0 matches the first record with that function, whatever its user parameter.
  return EventUnregisterCallbackFunction2(event, function, 0);
}
RTS_RESULT EventUnregisterCallbackFunction2(RTS_HANDLE event, PF_EVENT_CALLBACK function, RTS_UINTPTR user) {
  return unregister(event, [function, user](const CallbackRecord* k) {
    return k->function == function && (user == 0 || k->userParameter == user);
  });
}

RTS_UI32 EventRegisteredCallbacks(RTS_HANDLE h, RTS_RESULT* result) {
  EvtPoolLock pool(created_pool);
  EventRecord* e = valid_event(h);
  rts_set_result(result, e ? ERR_OK : ERR_PARAMETER);
  // The count includes records still waiting for removal.
  return e ? e->count : 0;
}

RTS_RESULT EventPost(RTS_HANDLE h, EventParam* param) {
  // The handle is used directly without a pool lookup; only the list-lock checks guard it.
  if (rts_null_or_invalid(h)) return ERR_PARAMETER;
  auto* e = static_cast<EventRecord*>(h);
  if (rts_invalid(e->listLock) || reinterpret_cast<RTS_UINTPTR>(e->listLock) == RTS_UINTPTR(0xAAAAAAAAAAAAAAAAull))
    return ERR_PARAMETER;
  call_all(e, param);
  // Every wildcard event is called after e, except e itself, so a wildcard posted directly isn't
  // called twice.
  if (!rts_invalid(wildcard_pool)) {
    EvtPoolLock pool(created_pool);
    for (auto* w = static_cast<EventRecord*>(MemPoolGetFirstBlock(wildcard_pool, nullptr)); w;
         w = static_cast<EventRecord*>(MemPoolGetNextBlock(wildcard_pool, w, nullptr)))
      if (w != e) call_all(w, param);
  }
  return ERR_OK;
}

RTS_RESULT EventPost2(RTS_HANDLE h, RTS_UI16 paramId, RTS_UI16 version, void* parameter) {
  if (rts_null_or_invalid(h)) return ERR_PARAMETER;
  auto* e = static_cast<EventRecord*>(h);
  // The param takes the event's own ids, so the filter in takes passes for this event. The user
  // field is filled in for each callback.
  EventParam param{e->eventId, e->providerId, paramId, version, parameter, 0};
  return EventPost(h, &param);
}

RTS_RESULT EventPostByEvent(RTS_UI32 eventId, RTS_UI32 providerId, EventParam* param) {
  if (rts_invalid(created_pool)) return ERR_NO_OBJECT;
  EvtPoolLock pool(created_pool);
  // Only created events are looked up, and the pool lock stays held during the post.
  EventRecord* e = evt_find(created_pool, eventId, providerId);
  return e ? EventPost(e, param) : ERR_NO_OBJECT;
}

void EventCreateRow(RTS_HANDLE* events, RTS_SIZE count, RTS_UI32 firstEventId, RTS_UI32 providerId) {
  // Only empty slots are filled, so a second call creates nothing twice; a failed create leaves
  // its slot invalid. Worked: firstEventId 0x00010001 and count 5 give ids 0x00010001 to
  // 0x00010005.
  for (RTS_SIZE i = 0; i < count; ++i)
    if (rts_null_or_invalid(events[i])) events[i] = EventCreate(firstEventId + RTS_UI32(i), providerId, nullptr);
}

void EventDeleteRow(RTS_HANDLE* events, RTS_SIZE count) {
  for (RTS_SIZE i = 0; i < count; ++i) {
    // Every slot is reset, including those that were already empty.
    if (!rts_null_or_invalid(events[i])) EventDelete(events[i]);
    events[i] = RTS_INVALID_HANDLE;
  }
}

namespace {
RTS_RESULT evt_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    // The pools are made before the own events, because EventCreate needs them.
    case CH_INIT2: {
      RTS_RESULT r = ensure_pools();
      if (r != ERR_OK) return r;
      EventCreateRow(own_events, 5, 0x00010001u, CMPID_CmpEventMgr);
      return ERR_OK;
    }
    case CH_EXIT:
      // The own events go first, then every remaining event, and the pools last, since each record
      // lives in a pool.
      EventDeleteRow(own_events, 5);
      EventDeleteAll();
      delete_pools();
      return ERR_OK;
    // The comm-cycle notification carries ids 0 and 0.
    case CH_COMM_CYCLE: post_own(4, 0, 0); return ERR_OK;
    default: return ERR_OK;
  }
}

// An IEC function block registers through an adapter made for it; the registration holds the
// adapter's only reference, given back when the callback is removed or its event deleted. The
// adapter's callback interface is handed back: the IEC caller unregisters with it.
RTS_RESULT register_iec_instance(RTS_HANDLE event, void* instance, RTS_UINTPTR user, ICmpEventCallback** itf) {
  *itf = nullptr;
  // The instance's first word points to its method table, and method 0 is the callback.
  const PF_IEC_FUNCTION* methods = instance ? *static_cast<const PF_IEC_FUNCTION* const*>(instance) : nullptr;
  if (methods == nullptr || methods[0] == nullptr) return ERR_PARAMETER;
  RTS_RESULT r = ERR_OK;
  // Worked: creation leaves the count at 1, the query raises it to 2 and the release below drops
  // it to 1. If registration then fails, the release at the end brings it to 0 and frees the
  // adapter.
  auto* base = static_cast<IBase*>(CMCreateInstance(CLASSID_CIecEventAdapter, &r));
  if (base == nullptr) return r == ERR_OK ? ERR_FAILED : r;
  auto* callback = static_cast<ICmpEventCallback*>(base->QueryInterface(base, ITFID_ICmpEventCallback, &r));
  base->Release(base);  // the interface's reference is the registration's
  if (callback == nullptr) return r;
  // Valid because base is the adapter's first member.
  auto* a = reinterpret_cast<IecAdapter*>(base);
  a->instance = instance;
  a->method = methods[0];
  EventCallbackRegistration reg{event, callback, 1, user};
  r = EventRegisterCallback3(&reg);
  if (r != ERR_OK) {
    base->Release(base);
    return r;
  }
  *itf = callback;
  return ERR_OK;
}
// The parameter block of the raw IEC export. The result is written into the block and also
// returned.
struct RegisterIecRecord {
  RTS_HANDLE event;
  void* instance;
  ICmpEventCallback* itf;
  RTS_RESULT result;
};
struct RegisterIecRecord2 {
  RTS_HANDLE event;
  void* instance;
  RTS_UINTPTR user;
  ICmpEventCallback* itf;
  RTS_RESULT result;
};
RTS_RESULT eventregistercallback_iec(RegisterIecRecord* p) {
  return p->result = register_iec_instance(p->event, p->instance, 0, &p->itf);
}
RTS_RESULT eventregistercallback2_iec(RegisterIecRecord2* p) {
  return p->result = register_iec_instance(p->event, p->instance, p->user, &p->itf);
}
// IEC function registrations set the iec flag, so run() calls them through
// SysCpuCallIecFuncWithParams.
RTS_RESULT reg_function_iec(RTS_HANDLE e, PF_EVENT_CALLBACK f) { return EventRegisterCallbackFunction(e, f, 1); }
RTS_RESULT reg_function2_iec(RTS_HANDLE e, PF_EVENT_CALLBACK f, RTS_UINTPTR user) {
  EventCallbackRegistration reg{e, reinterpret_cast<void*>(f), 1, user};
  return EventRegisterCallbackFunction2(&reg);
}
// Posting a copy with the user field zeroed keeps call_all from writing user values into the IEC
// caller's struct.
RTS_RESULT post_copy(RTS_HANDLE e, EventParam* p) {
  if (p == nullptr) return EventPost(e, nullptr);
  EventParam copy = *p;
  copy.ulUserParameter = 0;
  return EventPost(e, &copy);
}
RTS_RESULT post_by_event_copy(RTS_UI32 id, RTS_UI32 provider, EventParam* p) {
  if (p == nullptr) return EventPostByEvent(id, provider, nullptr);
  EventParam copy = *p;
  copy.ulUserParameter = 0;
  return EventPostByEvent(id, provider, &copy);
}
RTS_HANDLE evt_open_iec(RTS_UI32 id, RTS_UI32 provider, RTS_RESULT* result) {
  RTS_HANDLE h = EventOpen(id, provider, result);
  // Events with option bit 0 are refused to IEC callers, although the open notification has
  // already been posted.
  if (!rts_invalid(h) && (static_cast<EventRecord*>(h)->options & 1)) {
    rts_set_result(result, ERR_NOT_SUPPORTED);
    return RTS_INVALID_HANDLE;
  }
  return h;
}
// These give EventGetEvent and EventGetClass a function address for the export tables.
RTS_UI32 get_event(RTS_UI32 id) { return EventGetEvent(id); }
RTS_UI32 get_class(RTS_UI32 id) { return EventGetClass(id); }

constexpr RTS_UI32 EVT_V = RTS_VERSION;
// The plain eventpost and eventpostbyevent names go through the copying wrappers. The 2 names
// reach EventPost and EventPostByEvent directly.
const CMP_EXT_FUNCTION_REF evt_iec_exports[] = {
    RTS_IEC_EXPORT("eventunregistercallbackfunction2", EventUnregisterCallbackFunction2, 0x779853A9, EVT_V),
    RTS_IEC_EXPORT("eventunregistercallbackfunction", EventUnregisterCallbackFunction, 0, EVT_V),
    RTS_IEC_EXPORT("eventunregistercallback", EventUnregisterCallback, 0, EVT_V),
    RTS_IEC_EXPORT("eventregisteredcallbacks", EventRegisteredCallbacks, 0, EVT_V),
    RTS_IEC_EXPORT("eventregistercallbackfunction2", reg_function2_iec, 0, EVT_V),
    RTS_IEC_EXPORT("eventregistercallbackfunction", reg_function_iec, 0, EVT_V),
    RTS_IEC_RAW("eventregistercallback2", eventregistercallback2_iec, 0, EVT_V),
    RTS_IEC_RAW("eventregistercallback", eventregistercallback_iec, 0, EVT_V),
    RTS_IEC_EXPORT("eventpostbyevent2", EventPostByEvent, 0x61F1EA28, EVT_V),
    RTS_IEC_EXPORT("eventpostbyevent", post_by_event_copy, 0, EVT_V),
    RTS_IEC_EXPORT("eventpost2", EventPost, 0xCE90F5F0, EVT_V),
    RTS_IEC_EXPORT("eventpost", post_copy, 0, EVT_V),
    RTS_IEC_EXPORT("eventopen", evt_open_iec, 0, EVT_V),
    RTS_IEC_EXPORT("eventgetevent", get_event, 0, EVT_V),
    RTS_IEC_EXPORT("eventgetclass", get_class, 0, EVT_V),
    RTS_IEC_EXPORT("eventdelete", EventDelete, 0, EVT_V),
    RTS_IEC_EXPORT("eventcreate2", EventCreate2, 0, EVT_V),
    RTS_IEC_EXPORT("eventcreate", EventCreate, 0, EVT_V),
    RTS_IEC_EXPORT("eventclose", EventClose, 0, EVT_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF evt_c_exports[] = {
    RTS_C_EXPORT(EventCreate), RTS_C_EXPORT(EventCreate2), RTS_C_EXPORT(EventCreate3), RTS_C_EXPORT(EventOpen),
    RTS_C_EXPORT(EventClose), RTS_C_EXPORT(EventDelete), RTS_C_EXPORT(EventDeleteAll),
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&get_event), "EventGetEvent", 0, 0},
    CMP_EXT_FUNCTION_REF{reinterpret_cast<RTS_VOID_FCTPTR>(&get_class), "EventGetClass", 0, 0},
    RTS_C_EXPORT(EventRegisterCallback), RTS_C_EXPORT(EventRegisterCallback2), RTS_C_EXPORT(EventRegisterCallback3),
    RTS_C_EXPORT(EventUnregisterCallback), RTS_C_EXPORT(EventRegisterCallbackFunction),
    RTS_C_EXPORT(EventRegisterCallbackFunction2), RTS_C_EXPORT(EventUnregisterCallbackFunction),
    RTS_C_EXPORT(EventUnregisterCallbackFunction2), RTS_C_EXPORT(EventRegisteredCallbacks), RTS_C_EXPORT(EventPost),
    RTS_C_EXPORT(EventPost2), RTS_C_EXPORT(EventPostByEvent), RTS_C_EXPORT(EventCreateRow),
    RTS_C_EXPORT(EventDeleteRow), RTS_END_EXPORTS,
};
// A zero-terminated list of the classes the component can create.
const RTS_UI32 evt_classes[] = {CLASSID_CIecEventAdapter, 0};
// Hands the component manager the hook, the export tables, and create_adapter and delete_adapter
// as the class factory.
ComponentDescription evt_description{"CmpEventMgr", CMPID_CmpEventMgr, RTS_VERSION, evt_iec_exports, evt_c_exports, &evt_hook,
                                 &create_adapter, &delete_adapter, nullptr, evt_classes};
}  // namespace

RTS_RESULT CmpEventMgr__Entry(CMInitStruct* init) { return RtsComponent<evt_description>::Entry(init); }
