#include "plc/runtime/SysEvent/SysEvent.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "plc/runtime/component.h"

namespace {
struct SharedEvent {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
  std::string name;  // "Global\" + the given name, empty for an unnamed event
  int openers = 0;
};

// Named events live in this process only; sharing them between processes belongs to the
// shared-memory component.
std::mutex names_mutex;
std::map<std::string, SharedEvent*> named_events;

struct EventHandle {
  SharedEvent* event;
};
}  // namespace

RTS_HANDLE SysEventCreate(const char* name, RTS_RESULT* result) {
  auto* h = new (std::nothrow) EventHandle{nullptr};
  if (h == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  if (name == nullptr) {
    h->event = new SharedEvent;
    h->event->openers = 1;
  } else {
    std::string object = std::string("Global\\") + name;
    std::lock_guard lock(names_mutex);
    auto& slot = named_events[object];
    if (slot == nullptr) {
      slot = new SharedEvent;
      slot->name = object;
    }
    ++slot->openers;
    h->event = slot;
  }
  rts_set_result(result, ERR_OK);
  return h;
}

RTS_RESULT SysEventDelete(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  auto* h = static_cast<EventHandle*>(event);
  SharedEvent* e = h->event;
  delete h;
  std::lock_guard lock(names_mutex);
  if (--e->openers == 0) {
    if (!e->name.empty()) named_events.erase(e->name);
    delete e;
  }
  return ERR_OK;
}

RTS_RESULT SysEventSet(RTS_HANDLE event) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  SharedEvent* e = static_cast<EventHandle*>(event)->event;
  {
    std::lock_guard lock(e->mutex);
    e->signalled = true;
  }
  e->cv.notify_one();
  return ERR_OK;
}

RTS_RESULT SysEventWait(RTS_HANDLE event, RTS_UI32 timeoutMs) {
  if (rts_null_or_invalid(event)) return ERR_PARAMETER;
  SharedEvent* e = static_cast<EventHandle*>(event)->event;
  std::unique_lock lock(e->mutex);
  auto ready = [e] { return e->signalled; };
  if (timeoutMs == 0xFFFFFFFFu) {
    e->cv.wait(lock, ready);
  } else if (!e->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return ERR_TIMEOUT;
  }
  e->signalled = false;  // auto-reset: one waiter takes the signal
  return ERR_OK;
}

namespace {
const CMP_EXT_FUNCTION_REF iec_exports[] = {
    RTS_IEC_EXPORT("syseventcreate", SysEventCreate, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventdelete", SysEventDelete, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventset", SysEventSet, 0, 0x03050500),
    RTS_IEC_EXPORT("syseventwait", SysEventWait, 0, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF c_exports[] = {
    RTS_C_EXPORT(SysEventCreate), RTS_C_EXPORT(SysEventDelete), RTS_C_EXPORT(SysEventSet),
    RTS_C_EXPORT(SysEventWait),   RTS_END_EXPORTS,
};
ComponentDescription description{"SysEvent", CMPID_SysEvent, RTS_VERSION, iec_exports, c_exports};
}  // namespace

RTS_RESULT SysEvent__Entry(CMInitStruct* init) { return RtsComponent<description>::Entry(init); }
