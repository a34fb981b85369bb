/*
 * Connects the gateway client to a local gateway through shared memory. The service memory is
 * accepted only while it carries two magic words. From offset 16 it holds one 28-byte record per
 * slot, with a flag, length and offset for each direction and a slot state, and each connected
 * slot gets two data memories of one block each. A connect claims a free slot (state 1). Every
 * 47th communication cycle, handshake_pass creates the data memories and completes or fails the
 * connect on the gateway's answer, and release_pass frees slots the gateway has ended. A task
 * polls the flags every millisecond and reports readiness; gshm_st is guarded by one semaphore,
 * and records are signalled outside it.
 */
#include "plc/net/CmpGwClientCommDrvShm/GwCommDrvShm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysShm/SysShm.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* SERVICE_NAME = "GWDrvSharedMemShm";
constexpr RTS_UI8 GSHM_DRIVER_ID[16] = {0x3B, 0xA2, 0x5E, 0x71, 0x08, 0xC4, 0x4F, 0x96,
                                   0xB1, 0x27, 0xE0, 0x5D, 0x12, 0x8A, 0x63, 0xF9};
constexpr RTS_RESULT GSHM_ERR_NOBUFFER_ = 11;
constexpr RTS_UI32 CONNECT_TIMEOUT_MS = 5000;
// Byte offsets within a slot's 28-byte record. A direction's flag is 1 while a block waits for the
// other side.
enum SlotField : RTS_UI32 { TO_GW_FLAG = 0, TO_GW_LENGTH = 4, TO_GW_OFFSET = 8, TO_CLIENT_FLAG = 12,
                            TO_CLIENT_LENGTH = 16, TO_CLIENT_OFFSET = 20, SLOT_STATE = 24 };

// The driver's own view of a slot next to its shared state word: the pending connect's result and
// record, the data memory handles, and whether readiness has already been reported.
struct LocalSlot {
  RTS_RESULT result = ERR_FAILED;
  RTS_UINTPTR handle = 0;
  RTS_HANDLE toGateway = RTS_INVALID_HANDLE, toClient = RTS_INVALID_HANDLE;
  bool readReported = false, writeReported = false;
  RTS_UI32 start = 0;
  GWClientAsyncInfo record{0, nullptr, RTS_INVALID_HANDLE, 0};
  int state = 0;  // 0 free, 1 connecting, 2 connected
  // Set by BeginConnect and left set afterwards, so that a leftover event can be deleted when the
  // slot is reused.
  bool claimed = false;
};

struct GshmState {
  RTS_HANDLE service = RTS_INVALID_HANDLE;
  void* servicePointer = nullptr;
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  RTS_UI32 driverIndex = 0;
  RTS_UI32 cycles = 0;
  LocalSlot slots[GW_SHM_SLOTS];
  std::string serviceName = SERVICE_NAME;
} gshm_st;

// Holds the driver semaphore for one scope and releases it on every return path.
struct GshmLock {
  GshmLock() { SysSemEnter(gshm_st.sem); }
  ~GshmLock() { SysSemLeave(gshm_st.sem); }
};

void gshm_log(RTS_UI32 cls, RTS_RESULT r, const char* text) {
  LogAdd(nullptr, CMPID_CmpGwClientCommDrvShm, cls, r, 0, "%s", text);
}

// The service memory's 32-bit fields, host order, field by field.
RTS_UI32 gshm_get(RTS_SIZE offset) {
  RTS_UI8 b[4] = {};
  RTS_RESULT r;
  SysSharedMemoryRead(gshm_st.service, offset, b, 4, &r);
  RTS_UI32 v;
  std::memcpy(&v, b, 4);
  return v;
}
void gshm_put(RTS_SIZE offset, RTS_UI32 v) {
  RTS_UI8 b[4];
  std::memcpy(b, &v, 4);
  RTS_RESULT r;
  SysSharedMemoryWrite(gshm_st.service, offset, b, 4, &r);
}
// 16 header bytes come first, then 28 bytes per slot. Slot 3's TO_CLIENT_FLAG is at 16 + 84 + 12 =
// 112, and the last slot ends at 16 + 280 = 296, the service memory's size.
RTS_SIZE field(int slot, SlotField f) { return 16 + RTS_SIZE(GW_SHM_SLOT_SIZE) * RTS_SIZE(slot) + f; }
RTS_UI32 slot_get(int slot, SlotField f) { return gshm_get(field(slot, f)); }
void slot_put(int slot, SlotField f, RTS_UI32 v) { gshm_put(field(slot, f), v); }

// The connection handle is the slot index itself; values from GW_SHM_SLOTS on are rejected.
int slot_of(RTS_HANDLE h) {
  RTS_UINTPTR i = reinterpret_cast<RTS_UINTPTR>(h);
  return i < GW_SHM_SLOTS ? int(i) : -1;
}

void delete_memories(LocalSlot& s) {
  if (!rts_invalid(s.toGateway)) SysSharedMemoryDelete(s.toGateway);
  if (!rts_invalid(s.toClient)) SysSharedMemoryDelete(s.toClient);
  s.toGateway = s.toClient = RTS_INVALID_HANDLE;
}

// Takes a copy of the record so the slot may change meanwhile; the event is set before the
// callback runs.
void gshm_signal_record(GWClientAsyncInfo record) {
  SysEventSet(record.event);
  if (record.callback) record.callback(&record);
}

// Opens the service memory lazily and keeps it only while both magic words are in place.
bool service_available() {
  if (rts_invalid(gshm_st.service)) {
    RTS_SIZE size = GW_SHM_SERVICE_SIZE;
    RTS_RESULT r = ERR_OK;
    gshm_st.service = SysSharedMemoryOpen(gshm_st.serviceName.c_str(), 0, &size, &r);
    if (rts_invalid(gshm_st.service)) {
      LogAdd(nullptr, CMPID_CmpGwClientCommDrvShm, LOG_ERROR, r, 0, "Could not open sharedmemory (name=<name>%s</name>).",
             gshm_st.serviceName.c_str());
    } else if ((gshm_st.servicePointer = SysSharedMemoryGetPointer(gshm_st.service, &r)) == nullptr) {
      gshm_log(LOG_ERROR, r, "Could not get pointer to sharedmemory");
      SysSharedMemoryClose(gshm_st.service);
      gshm_st.service = RTS_INVALID_HANDLE;
    }
  }
  if (!rts_invalid(gshm_st.service) && gshm_get(0) == GW_SHM_MAGIC1 && gshm_get(4) == GW_SHM_MAGIC2) return true;
  // Closed again so that a gateway started later is found by the next connect.
  if (!rts_invalid(gshm_st.service)) SysSharedMemoryClose(gshm_st.service);
  gshm_st.service = RTS_INVALID_HANDLE;
  gshm_st.servicePointer = nullptr;
  gshm_log(LOG_ERROR, ERR_FAILED, "Service shared memory not available");
  return false;
}

// Asynchronous calls only. A slot is free only when both its shared state and its local state are
// 0. The slot index becomes the request id that EndConnect uses to find the slot again.
RTS_RESULT gshm_drv_begin_connect(GWConnectionParameters*, RTS_HANDLE*, GWClientAsyncInfo* record) {
  if (record == nullptr) {
    gshm_log(LOG_ERROR, ERR_FAILED, "Synchronous calls to BeginConnect not yet supported");
    return ERR_FAILED;
  }
  GshmLock lock;
  if (!service_available()) return ERR_FAILED;
  for (int i = 0; i < GW_SHM_SLOTS; ++i) {
    if (slot_get(i, SLOT_STATE) != 0 || gshm_st.slots[i].state != 0) continue;
    LocalSlot& s = gshm_st.slots[i];
    // An earlier connect whose event EndConnect never deleted leaves that event behind; it is
    // deleted before the slot is reset.
    if (s.claimed && !rts_invalid(s.record.event)) SysEventDelete(s.record.event);
    s = LocalSlot{};
    record->requestId = RTS_UI32(i);
    record->event = SysEventCreate(nullptr, nullptr);
    s.record = *record;
    s.handle = RTS_UINTPTR(i);
    s.claimed = true;
    // State 1 asks for a connection; the next handshake pass answers it.
    slot_put(i, SLOT_STATE, 1);
    return ERR_PENDING;
  }
  // Every slot is busy.
  return GSHM_ERR_NOBUFFER_;
}

RTS_RESULT gshm_drv_end_connect(GWClientAsyncInfo* record, RTS_HANDLE* handle) {
  if (record == nullptr || record->requestId >= GW_SHM_SLOTS) return ERR_PARAMETER;
  RTS_HANDLE event;
  {
    GshmLock lock;
    LocalSlot& s = gshm_st.slots[record->requestId];
    if (!s.claimed || rts_invalid(s.record.event)) return ERR_PARAMETER;
    event = s.record.event;
  }
  // Waits without the semaphore and without limit. The handshake pass sets the event on success,
  // on failure and on time-out.
  SysEventWait(event, 0xFFFFFFFFu);
  GshmLock lock;
  LocalSlot& s = gshm_st.slots[record->requestId];
  SysEventDelete(s.record.event);
  s.record.event = RTS_INVALID_HANDLE;
  RTS_RESULT r = s.result;
  // A failed connect gives the shared slot back. A successful one hands out the slot index as the
  // handle.
  if (r != ERR_OK) {
    if (!rts_invalid(gshm_st.service)) slot_put(int(record->requestId), SLOT_STATE, 0);
  } else if (handle) {
    *handle = reinterpret_cast<RTS_HANDLE>(s.handle);
  }
  return r;
}

RTS_RESULT gshm_drv_send(RTS_HANDLE h, const RTS_UI8* data, RTS_UI32 count, RTS_UI32* written) {
  if (written == nullptr || (data == nullptr && count > 0)) return ERR_PARAMETER;
  *written = 0;
  int i = slot_of(h);
  if (i < 0) return ERR_PARAMETER;
  GshmLock lock;
  LocalSlot& s = gshm_st.slots[i];
  // Stays ERR_PENDING, writing nothing, until the gateway has taken the previous block and its
  // flag is back at 0.
  if (rts_invalid(s.toGateway) || rts_invalid(gshm_st.service) || slot_get(i, TO_GW_FLAG) == 1) return ERR_PENDING;
  // At most one block of 10000 bytes per call. A longer buffer needs several calls, and written
  // tells how much went.
  RTS_UI32 n = std::min(count, GW_SHM_BLOCK);
  RTS_RESULT r = ERR_OK;
  SysSharedMemoryWrite(s.toGateway, 0, data, n, &r);
  if (r != ERR_OK) return r;
  // Cleared so the readiness task reports again once the gateway empties this block.
  s.writeReported = false;
  slot_put(i, TO_GW_LENGTH, n);
  slot_put(i, TO_GW_OFFSET, 0);
  slot_put(i, TO_GW_FLAG, 1);  // last: hands the block over
  *written = n;
  return ERR_OK;
}

RTS_RESULT gshm_drv_receive(RTS_HANDLE h, GWReceiveBuffer* b, RTS_UI32 wanted) {
  if (b == nullptr || (b->buffer == nullptr && wanted > 0)) return ERR_PARAMETER;
  b->received = 0;
  int i = slot_of(h);
  if (i < 0) return ERR_PARAMETER;
  GshmLock lock;
  LocalSlot& s = gshm_st.slots[i];
  if (rts_invalid(s.toClient) || rts_invalid(gshm_st.service) || slot_get(i, TO_CLIENT_FLAG) != 1) return ERR_PENDING;
  // The gateway's length and offset are not trusted beyond the block's memory.
  RTS_UI32 length = std::min(slot_get(i, TO_CLIENT_LENGTH), GW_SHM_BLOCK);
  RTS_UI32 offset = slot_get(i, TO_CLIENT_OFFSET);
  // An offset at or past the block's end drops the block instead of reading outside it.
  if (offset >= length) {
    slot_put(i, TO_CLIENT_FLAG, 0);
    return ERR_PENDING;
  }
  // A block may be read in parts. With length 10000 and wanted 4096, three calls read 4096, 4096
  // and 1808 bytes. Offsets 4096 and 8192 are stored between them, and the last call clears the
  // flag.
  RTS_UI32 n = std::min(length - offset, wanted);
  RTS_RESULT r = ERR_OK;
  SysSharedMemoryRead(s.toClient, offset, b->buffer, n, &r);
  if (r != ERR_OK) return r;
  s.readReported = false;
  b->received = n;
  if (offset + n >= length) slot_put(i, TO_CLIENT_FLAG, 0);
  else slot_put(i, TO_CLIENT_OFFSET, offset + n);
  return ERR_OK;
}

// State 4 tells the gateway the client has closed the slot; the local slot is free at once.
RTS_RESULT gshm_drv_close(RTS_HANDLE h) {
  int i = slot_of(h);
  if (i < 0) return ERR_PARAMETER;
  GshmLock lock;
  delete_memories(gshm_st.slots[i]);
  gshm_st.slots[i] = LocalSlot{};
  if (!rts_invalid(gshm_st.service)) slot_put(i, SLOT_STATE, 4);
  return ERR_OK;
}

// Whole, however long the service name: the memory refuses a name too long for it.
std::string data_name(int slot, const char* direction) {
  // Slot 3 of the default service gives GWDrvSharedMemShm_3_ToGateway and
  // GWDrvSharedMemShm_3_ToGwClient.
  return gshm_st.serviceName + "_" + std::to_string(slot) + "_" + direction;
}

// Records to signal are collected under the semaphore and signalled after its release, so
// callbacks run without it held.
void handshake_pass() {
  std::vector<GWClientAsyncInfo> toSignal;
  {
    GshmLock lock;
    if (rts_invalid(gshm_st.service)) return;
    for (int i = 0; i < GW_SHM_SLOTS; ++i) {
      LocalSlot& s = gshm_st.slots[i];
      if (!s.claimed) continue;
      RTS_UI32 state = slot_get(i, SLOT_STATE);
      // The slot is claimed and requested (state 1) but has no memories yet. Both are created,
      // ToGateway first.
      if (state == 1 && s.state == 0) {
        RTS_SIZE size = GW_SHM_BLOCK;
        RTS_RESULT r1 = ERR_OK, r2 = ERR_OK;
        RTS_HANDLE a = SysSharedMemoryCreate(data_name(i, "ToGateway").c_str(), 0, &size, &r1);
        RTS_HANDLE b = RTS_INVALID_HANDLE;
        if (!rts_invalid(a)) {
          size = GW_SHM_BLOCK;
          b = SysSharedMemoryCreate(data_name(i, "ToGwClient").c_str(), 0, &size, &r2);
        }
        // If either memory cannot be created, the one that was made is deleted and the connect is
        // failed.
        if (rts_invalid(a) || rts_invalid(b)) {
          LogAdd(nullptr, CMPID_CmpGwClientCommDrvShm, LOG_ERROR, rts_invalid(a) ? r1 : r2, 0,
                 "Could not create sharedmem %d", int(rts_invalid(a) ? r1 : r2));
          if (!rts_invalid(a)) SysSharedMemoryDelete(a);
          s.result = ERR_FAILED;
          toSignal.push_back(s.record);
          continue;
        }
        s.toGateway = a;
        s.toClient = b;
        s.handle = RTS_UINTPTR(i);
        s.state = 1;
        s.start = SysTimeGetMs();
        // State 2 tells the gateway the memories are ready; the time-out counts from here.
        slot_put(i, SLOT_STATE, 2);
      } else if (s.state == 1) {
        if (state == 3) {
          s.result = ERR_OK;
          s.state = 2;
          toSignal.push_back(s.record);
        } else if (state == 5 || SysTimeGetMs() - s.start > CONNECT_TIMEOUT_MS) {
          s.result = ERR_FAILED;
          delete_memories(s);
          slot_put(i, SLOT_STATE, 0);
          s.state = 0;
          toSignal.push_back(s.record);
        }
      }
    }
  }
  for (const GWClientAsyncInfo& r : toSignal) gshm_signal_record(r);
}

// Frees slots the gateway set to state 5, except slots still connecting.
void release_pass() {
  GshmLock lock;
  if (rts_invalid(gshm_st.service)) return;
  for (int i = 0; i < GW_SHM_SLOTS; ++i) {
    // A gateway may refuse a connect between the two passes: that slot stays for
    // the next handshake pass, which fails the connect at once instead of leaving
    // it to its time-out.
    if (slot_get(i, SLOT_STATE) != 5 || gshm_st.slots[i].state == 1) continue;
    delete_memories(gshm_st.slots[i]);
    // A connected slot is also reset locally; any other keeps its local record, such as an event
    // EndConnect has yet to delete.
    if (gshm_st.slots[i].state == 2) gshm_st.slots[i] = LocalSlot{};
    slot_put(i, SLOT_STATE, 0);
  }
}

// Reports each direction once, until send or receive clears the reported flag. Event 0 means the
// gateway has emptied the outgoing block; event 1 means a block for the client is waiting. Only
// connected slots whose shared state is 3 take part.
void readiness_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    NetTaskCheckFault("GwClientCommDrvShm");
    struct Report {
      int slot;
      RTS_I32 event;
    };
    std::vector<Report> reports;
    RTS_UI32 driver;
    {
      GshmLock lock;
      driver = gshm_st.driverIndex;
      for (int i = 0; i < GW_SHM_SLOTS && !rts_invalid(gshm_st.service); ++i) {
        LocalSlot& s = gshm_st.slots[i];
        if (s.state != 2 || slot_get(i, SLOT_STATE) != 3) continue;
        if (slot_get(i, TO_GW_FLAG) == 0 && !s.writeReported) {
          s.writeReported = true;
          reports.push_back({i, 0});
        }
        if (slot_get(i, TO_CLIENT_FLAG) == 1 && !s.readReported) {
          s.readReported = true;
          reports.push_back({i, 1});
        }
      }
    }
    // Reported outside the semaphore, using the driver index read under it.
    for (const Report& r : reports)
      GWClientConnectionReady(driver, reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR(r.slot)), r.event);
    SysTaskWaitSleep(p->hTask, 1);
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

RTS_RESULT gshm_exception_handler(RTS_HANDLE task, RTS_UI32, RegContext context);
// Called from CH_INIT_FINISHED, and handed to the exception handler in its descriptor.
void gshm_start_task() { NetTaskStart(&gshm_st.task, "GwClientCommDrvShm", &readiness_body, &gshm_exception_handler); }
RTS_RESULT gshm_exception_handler(RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
  return NetTaskException({CMPID_CmpGwClientCommDrvShm, false, &gshm_start_task}, task, exception, context);
}

const GWCommDrvItf gshm_itf{&gshm_drv_begin_connect, &gshm_drv_end_connect, &gshm_drv_send, &gshm_drv_receive, &gshm_drv_close};

RTS_RESULT gshm_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2:
      gshm_st.service = RTS_INVALID_HANDLE;
      gshm_st.servicePointer = nullptr;
      gshm_st.sem = RTS_INVALID_HANDLE;
      gshm_st.task = RTS_INVALID_HANDLE;
      gshm_st.cycles = 0;
      for (LocalSlot& s : gshm_st.slots) s = LocalSlot{};
      break;
    case CH_INIT_TASKS: {
      RTS_RESULT r = ERR_OK;
      gshm_st.sem = SysSemCreate(&r);
      // A failure that brings no code of its own is reported as ERR_FAILED.
      if (rts_invalid(gshm_st.sem)) return r == ERR_OK ? ERR_FAILED : r;
      // Registered as "SharedMemory" with no connection parameters.
      GWCommDrvInfo info{0, 0, {}, u"SharedMemory", 0, nullptr, 5};
      std::memcpy(info.id, GSHM_DRIVER_ID, 16);
      r = GWClientRegisterCommDrv(&gshm_itf, &info, &gshm_st.driverIndex);
      if (r != ERR_OK) {
        gshm_log(LOG_ERROR, r, "Failed to register with the gwclient");
        return r;
      }
      break;
    }
    case CH_INIT_FINISHED: gshm_start_task(); break;
    case CH_EXIT_COMM:
      // Stops the readiness task before CH_EXIT3 tears the slots down.
      NetTaskStop(&gshm_st.task, 100);
      break;
    case CH_EXIT3:
      // Deletes events still held, marks claimed slots with a live shared state as closed (4) for
      // the gateway, and closes the service memory.
      if (!rts_invalid(gshm_st.sem)) {
        GshmLock lock;
        for (int i = 0; i < GW_SHM_SLOTS; ++i) {
          LocalSlot& s = gshm_st.slots[i];
          if (!rts_invalid(s.record.event)) SysEventDelete(s.record.event);
          if (s.claimed && !rts_invalid(gshm_st.service) && slot_get(i, SLOT_STATE) != 0) {
            delete_memories(s);
            slot_put(i, SLOT_STATE, 4);
          }
          s = LocalSlot{};
        }
        if (!rts_invalid(gshm_st.service)) SysSharedMemoryClose(gshm_st.service);
        gshm_st.service = RTS_INVALID_HANDLE;
      }
      break;
    case CH_EXIT2:
      if (!rts_invalid(gshm_st.sem)) SysSemDelete(gshm_st.sem);
      gshm_st.sem = RTS_INVALID_HANDLE;
      break;
    case CH_COMM_CYCLE:
      // Both passes run on every 47th communication cycle, handshake first.
      if (!rts_invalid(gshm_st.sem) && ++gshm_st.cycles % 47 == 0) {
        handshake_pass();
        release_pass();
      }
      break;
    default: break;
  }
  return ERR_OK;
}

const CMP_EXT_FUNCTION_REF gshm_no_exports[] = {RTS_END_EXPORTS};
ComponentDescription gshm_description{"CmpGwClientCommDrvShm", CMPID_CmpGwClientCommDrvShm, RTS_VERSION, gshm_no_exports,
                                 gshm_no_exports, &gshm_hook, &rts_no_instances, nullptr, nullptr};
}  // namespace

const GWCommDrvItf* GwCommDrvShmOperations() { return &gshm_itf; }
void GwCommDrvShmSetServiceName(const char* name) { gshm_st.serviceName = name ? name : SERVICE_NAME; }

RTS_RESULT CmpGwClientCommDrvShm__Entry(CMInitStruct* init) { return RtsComponent<gshm_description>::Entry(init); }
