// Other processes share the channels: their bits change only through atomic test-and-set,
// the broadcast area only under its inter-process semaphore. Inside the process the driver
// semaphore guards the send channels. Lock order: router, driver semaphore, broadcast
// semaphore (the router's send call may take both; the driver never calls the router under
// either).
#include "plc/net/CmpBlkDrvShm/CmpBlkDrvShm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysSemProcess/SysSemProcess.h"
#include "plc/runtime/SysShm/SysShm.h"
#include "plc/net/NetComponents/NetLog.h"
#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* shm_section = "CmpBlkDrvShm";
// Addresses run from 0 to 99: send_unicast rejects higher ones, and start-up tries them in this
// order.
constexpr RTS_I32 ADDRESSES = 100;
// Each channel and the broadcast area hold five blocks of 516 bytes: four bytes of header and up
// to 512 of packet.
constexpr RTS_I32 BLOCKS = 5;
constexpr RTS_SIZE BLOCK_SIZE = 516;
// Channel layout: offset 0 holds the TAKEN and READY bits, 4 the block count, 8 one claimed bit
// per block that senders set, 12 one filled bit per block, and the blocks start at 16.
constexpr RTS_SIZE CHANNEL_SIZE = 16 + BLOCKS * BLOCK_SIZE;  // 2596
// Broadcast layout: offset 0 holds the newest sequence number, 4 to 20 the sequence of each block,
// 24 to 40 the time each block was written, and the blocks start at 60.
constexpr RTS_SIZE BROADCAST_SIZE = 60 + BLOCKS * BLOCK_SIZE;  // 2640
// Bit numbers in a channel's first word: TAKEN marks an owner, READY that the owner has reset the
// header; a sender needs both.
constexpr RTS_I32 TAKEN = 0, READY = 1;
static_assert(CHANNEL_SIZE == 2596 && BROADCAST_SIZE == 2640);

// A mapped shared memory and whether this node created it (then it deletes it on release).
struct Mapping {
  RTS_HANDLE shm = RTS_INVALID_HANDLE;
  RTS_UI8* base = nullptr;
  // Set only when the create call returned ERR_OK; unmap then deletes the memory instead of just
  // closing it.
  bool created = false;
};

struct SendChannel {
  Mapping m;
  RTS_HANDLE event = RTS_INVALID_HANDLE;
  // Time in ms of the last send to this address; release_idle_channels drops a channel that has
  // been idle for more than 10000 ms.
  RTS_UI32 lastUse = 0;
};

struct ShmState {
  // Taken from the BaseName setting; name_of builds every shared object name from it.
  char base[80] = "BlkDrvShm";
  // The ForcedAddress setting: at 0 or above, start-up tries only that address.
  RTS_I32 forced = -1;
  // The address taken, or -1 while none is taken; it is also written as the sender byte of every
  // block.
  RTS_I32 own = -1;
  Mapping rx;
  RTS_HANDLE rxEvent = RTS_INVALID_HANDLE;
  RTS_HANDLE alive = RTS_INVALID_HANDLE;  // held while this node owns its address
  Mapping bc;
  RTS_HANDLE bcSem = RTS_INVALID_HANDLE;
  // Highest broadcast sequence already handed on; blocks at or below it are skipped.
  RTS_UI32 bcRead = 0;
  // One send channel per destination address, mapped on first use and guarded by sem.
  SendChannel tx[ADDRESSES];
  RTS_UI32 itf = RTS_INVALID_ITF;
  // Counts communication cycles: read_broadcasts runs on every 7th and release_idle_channels on
  // every 577th.
  RTS_UI32 cycles = 0;
  // sending gates shm_send_block and is read and written with atomics; multitasking false means
  // send channels get no event and the broadcast semaphore is skipped.
  bool started = false, failed = false, multitasking = true, sending = false;
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
} shm_st;

struct ShmLock {
  ShmLock() { SysSemEnter(shm_st.sem); }
  ~ShmLock() { SysSemLeave(shm_st.sem); }
};


// Prefix "SHM", base "BlkDrvShm" and address 3 give "SHMBlkDrvShm_3_0"; a negative address leaves
// the number out, as in "BCSHMBlkDrvShm__0".
std::string name_of(const char* prefix, RTS_I32 address) {
  return std::string(prefix) + shm_st.base + "_" + (address >= 0 ? std::to_string(address) : "") + "_0";
}

RTS_UI32* word(RTS_UI8* base, RTS_SIZE offset) { return reinterpret_cast<RTS_UI32*>(base + offset); }
RTS_UI32 load(RTS_UI8* base, RTS_SIZE offset) { return __atomic_load_n(word(base, offset), __ATOMIC_ACQUIRE); }
void store(RTS_UI8* base, RTS_SIZE offset, RTS_UI32 v) { __atomic_store_n(word(base, offset), v, __ATOMIC_RELEASE); }
// True when SysCpuTestAndSet reports ERR_OK; send_unicast counts that as a claimed block, and
// take_address counts false as a bit already set by an earlier owner.
bool set_bit(RTS_UI8* base, RTS_SIZE offset, RTS_I32 bit) { return SysCpuTestAndSet(word(base, offset), bit) == ERR_OK; }
void clear_bit(RTS_UI8* base, RTS_SIZE offset, RTS_I32 bit) { SysCpuTestAndReset(word(base, offset), bit); }
bool bit(RTS_UI8* base, RTS_SIZE offset, RTS_I32 b) { return (load(base, offset) >> b) & 1u; }

// Opens the memory, or creates it when nobody has.
bool map(const std::string& name, RTS_SIZE size, Mapping* m) {
  RTS_RESULT r = ERR_OK;
  RTS_SIZE s = size;
  m->created = false;
  // Opening comes first so that a second node attaches to memory that already exists; only when
  // the open fails is the memory created, with s reset because the open call may have changed it.
  m->shm = SysSharedMemoryOpen(name.c_str(), 0, &s, &r);
  if (rts_invalid(m->shm)) {
    s = size;
    m->shm = SysSharedMemoryCreate(name.c_str(), 0, &s, &r);
    m->created = r == ERR_OK;
  }
  if (rts_invalid(m->shm)) return false;
  m->base = static_cast<RTS_UI8*>(SysSharedMemoryGetPointer(m->shm, &r));
  // Without a pointer the handle is closed, even a freshly created one, and the mapping is left
  // empty.
  if (m->base == nullptr) {
    SysSharedMemoryClose(m->shm);
    m->shm = RTS_INVALID_HANDLE;
    return false;
  }
  return true;
}

void unmap(Mapping* m) {
  if (rts_invalid(m->shm)) return;
  // Only the creator deletes; the reset afterwards makes the base == nullptr checks see the
  // mapping as released.
  if (m->created) SysSharedMemoryDelete(m->shm);
  else SysSharedMemoryClose(m->shm);
  *m = Mapping{};
}

// Block i of an area: {length (16-bit little-endian), sender, 0, packet}.
RTS_UI8* block(RTS_UI8* base, RTS_SIZE first, RTS_I32 i) { return base + first + RTS_SIZE(i) * BLOCK_SIZE; }
void write_block(RTS_UI8* b, const RTS_UI8* data, RTS_I32 length) {
  // The length is stored little-endian: 300 gives bytes 44 and 1.
  b[0] = RTS_UI8(length);
  b[1] = RTS_UI8(length >> 8);
  // The sender byte lets each reader drop its own broadcasts in hand_on.
  b[2] = RTS_UI8(shm_st.own);
  b[3] = 0;
  std::memcpy(b + 4, data, RTS_SIZE(length));
}

// Hands one block to the router (the caller holds no lock).
void hand_on(const RTS_UI8* b) {
  RTS_I32 length = b[0] | b[1] << 8;
  RTS_UI8 sender = b[2];
  if (length > ROUTER_MAX_PACKET) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Invalid receive block size detected (<size>%d</size>); dropped", length);
    return;
  }
  // Empty blocks, this node's own blocks (its broadcasts come back through the shared area) and
  // blocks that arrive while no interface is registered are dropped without a log.
  if (length == 0 || sender == RTS_UI8(shm_st.own) || shm_st.itf == RTS_INVALID_ITF) return;
  RTS_UI8 packet[ROUTER_MAX_PACKET];
  std::memcpy(packet, b + 4, RTS_SIZE(length));
  // The sender is given to the router as a one-byte address.
  BlkDrvAddress from{};
  from.length = 1;
  from.bytes[0] = sender;
  RouterHandleData(shm_st.itf, from, packet, length);
}

void read_own_channel() {
  if (shm_st.rx.base == nullptr) return;
  for (RTS_I32 i = 0; i < BLOCKS; ++i) {
    if (!bit(shm_st.rx.base, 12, i)) continue;
    RTS_UI8 copy[BLOCK_SIZE];
    // The block is copied before its bits are cleared, because clearing the claimed bit lets a
    // sender overwrite the block at once.
    std::memcpy(copy, block(shm_st.rx.base, 16, i), BLOCK_SIZE);
    // Filled is cleared before claimed, so a sender that claims the block again never finds a
    // stale filled bit left by the old message.
    clear_bit(shm_st.rx.base, 12, i);
    clear_bit(shm_st.rx.base, 8, i);
    // hand_on runs after the bits are cleared, so a reply the router sends at once may already
    // reuse this block.
    hand_on(copy);
  }
}

void read_broadcasts() {
  // The head word is read without the semaphore as a quick test: when it is not above bcRead,
  // nothing new has come in.
  if (shm_st.bc.base == nullptr || load(shm_st.bc.base, 0) <= shm_st.bcRead) return;
  // When the semaphore cannot be had within 5, bcRead stays as it is and the same blocks are tried
  // on a later cycle, unless they have been overwritten by then.
  if (shm_st.multitasking && SysSemProcessEnter(shm_st.bcSem, 5) != ERR_OK) return;
  RTS_UI8 copies[BLOCKS][BLOCK_SIZE];
  bool take[BLOCKS] = {};
  RTS_UI32 highest = shm_st.bcRead;
  for (RTS_I32 i = 0; i < BLOCKS; ++i) {
    // Only five slots exist, so if more than five broadcasts are sent between two reads, the older
    // ones are overwritten and never seen.
    RTS_UI32 seq = load(shm_st.bc.base, 4 + 4 * RTS_SIZE(i));
    if (seq <= shm_st.bcRead) continue;
    std::memcpy(copies[i], block(shm_st.bc.base, 60, i), BLOCK_SIZE);
    take[i] = true;
    if (seq > highest) highest = seq;
  }
  if (shm_st.multitasking) SysSemProcessLeave(shm_st.bcSem);
  // bcRead 7 with slot sequences 8, 9 and 4: blocks 8 and 9 are copied, and bcRead becomes 9.
  shm_st.bcRead = highest;
  // Blocks are handed to the router only after the semaphore is left, because the router's send
  // call may take it again.
  for (RTS_I32 i = 0; i < BLOCKS; ++i)
    if (take[i]) hand_on(copies[i]);
}

void release_send_channel(SendChannel& c) {
  if (!rts_invalid(c.event)) SysEventDelete(c.event);
  c.event = RTS_INVALID_HANDLE;
  unmap(&c.m);
}

RTS_RESULT send_broadcast(const RTS_UI8* data, RTS_I32 length) {
  if (shm_st.bc.base == nullptr) return ERR_FAILED;
  if (shm_st.multitasking) {
    // Waits at most 100 for the semaphore; a timeout becomes ERR_BUSY so the router can try again.
    RTS_RESULT r = SysSemProcessEnter(shm_st.bcSem, 100);
    if (r == ERR_TIMEOUT) return ERR_BUSY;
    if (r != ERR_OK) return r;
  }
  RTS_UI32 s = load(shm_st.bc.base, 0) + 1;
  // Head 12 gives sequence 13 and slot 3, so the sequences run through the five slots in turn.
  RTS_I32 i = RTS_I32(s % BLOCKS);
  RTS_UI32 now = SysTimeGetMs(), old = load(shm_st.bc.base, 24 + 4 * RTS_SIZE(i));
  // Warns when the slot was already written (its sequence is not 0) less than 50 ms ago, so an
  // earlier broadcast may still be unread.
  bool overwritten = load(shm_st.bc.base, 4 + 4 * RTS_SIZE(i)) != 0 && now - old < 50;
  write_block(block(shm_st.bc.base, 60, i), data, length);
  store(shm_st.bc.base, 24 + 4 * RTS_SIZE(i), now);
  // The block, its time and its slot sequence are stored before the head, so a reader that sees
  // the new head finds the slot complete.
  store(shm_st.bc.base, 4 + 4 * RTS_SIZE(i), s);
  store(shm_st.bc.base, 0, s);
  if (shm_st.multitasking) SysSemProcessLeave(shm_st.bcSem);
  if (overwritten)
    NetLog(CMPID_CmpBlkDrvShm, LOG_WARNING,
        "Overwriting broadcast block after less than <timediff>%d<timediff> ms, <oldTime>%u</oldTime>, <newTime>%u</newTime>",
        50, old, now);
  return ERR_OK;
}

RTS_RESULT send_unicast(RTS_UI8 d, const RTS_UI8* data, RTS_I32 length) {
  if (d >= ADDRESSES) return ERR_INVALID_OFFSET;
  // The driver semaphore orders the senders within this process; senders in other processes are
  // kept apart only by the test-and-set bits.
  ShmLock lock;
  SendChannel& c = shm_st.tx[d];
  if (c.m.base == nullptr) {
    // The destination's channel is mapped on first use; if map had to create the memory, the unmap
    // below deletes it again.
    if (!map(name_of("SHM", d), CHANNEL_SIZE, &c.m)) return ERR_NOTINITIALIZED;
    // TAKEN without READY is a channel whose new owner has not yet reset the header (take_address
    // clears READY on a stale one).
    if (!bit(c.m.base, 0, TAKEN) || !bit(c.m.base, 0, READY)) {
      unmap(&c.m);
      return ERR_NOTINITIALIZED;
    }
    if (shm_st.multitasking) {
      RTS_RESULT r = ERR_OK;
      // The name matches the receiver's event from shm_start, so setting it wakes the receiving
      // task.
      c.event = SysEventCreate(name_of("EVT", d).c_str(), &r);
      if (rts_invalid(c.event)) {
        unmap(&c.m);
        return ERR_NO_OBJECT;
      }
    }
    NetLog(CMPID_CmpBlkDrvShm, LOG_DEBUG, "Shared memory channel for sending to <address>%d</address> created", d);
  }
  RTS_I32 i = 0;
  while (i < BLOCKS && !set_bit(c.m.base, 8, i)) ++i;
  if (i == BLOCKS) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_DEBUG, "All shared memory blocks are full, let the router try again later");
    // ERR_BUSY leaves the packet with the router.
    return ERR_BUSY;
  }
  write_block(block(c.m.base, 16, i), data, length);
  // Filled is set only after the block is written, because the reader copies any block whose
  // filled bit it sees.
  set_bit(c.m.base, 12, i);
  c.lastUse = SysTimeGetMs();
  // Without an event the receiver still finds the block in its communication cycle.
  if (!rts_invalid(c.event)) SysEventSet(c.event);
  return ERR_OK;
}

RTS_RESULT shm_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length) {
  // Refuses sends before CH_INIT_FINISHED and after stop().
  if (!__atomic_load_n(&shm_st.sending, __ATOMIC_ACQUIRE)) return ERR_NOTINITIALIZED;
  if (driverHandle != 0 || (destination.length != 0 && destination.length != 1)) return ERR_PARAMETER;
  if (data == nullptr || length <= 0 || length > ROUTER_MAX_PACKET) return ERR_PARAMETER;
  // An empty address or address 255 means broadcast.
  if (destination.length == 0 || destination.bytes[0] == 255) return send_broadcast(data, length);
  return send_unicast(destination.bytes[0], data, length);
}

void release_idle_channels() {
  ShmLock lock;
  for (RTS_I32 d = 0; d < ADDRESSES; ++d) {
    SendChannel& c = shm_st.tx[d];
    if (c.m.base == nullptr) continue;
    // The unsigned difference stays right when the millisecond clock wraps.
    RTS_UI32 idle = SysTimeGetMs() - c.lastUse;
    if (idle <= 10000) continue;
    NetLog(CMPID_CmpBlkDrvShm, LOG_DEBUG, "Shared memory channel for <address>%d</address> has not been used for <timediff>%d</timediff> ms; will be released",
        d, RTS_I32(idle));
    // The next send to this address maps the channel again.
    release_send_channel(c);
  }
}

void release_receive_channel() {
  if (shm_st.rx.base) {
    // READY goes first so senders stop using the channel before it loses its owner.
    clear_bit(shm_st.rx.base, 0, READY);
    clear_bit(shm_st.rx.base, 0, TAKEN);
  }
  if (!rts_invalid(shm_st.rxEvent)) SysEventDelete(shm_st.rxEvent);
  shm_st.rxEvent = RTS_INVALID_HANDLE;
  unmap(&shm_st.rx);
  if (!rts_invalid(shm_st.alive)) {
    // Leaving and deleting the alive semaphore frees the address for the next node.
    SysSemProcessLeave(shm_st.alive);
    SysSemProcessDelete(shm_st.alive);
  }
  shm_st.alive = RTS_INVALID_HANDLE;
  shm_st.own = -1;
}

// Takes address `a` when it is free, or when its owner died without giving it back: the
// owner holds a process semaphore that its death releases.
bool take_address(RTS_I32 a) {
  if (!map(name_of("SHM", a), CHANNEL_SIZE, &shm_st.rx)) return false;
  RTS_RESULT r = ERR_OK;
  shm_st.alive = SysSemProcessCreate(name_of("OWN", a).c_str(), &r);
  // A timeout of 0 succeeds only when no living node holds the semaphore.
  bool owned = !rts_invalid(shm_st.alive) && SysSemProcessEnter(shm_st.alive, 0) == ERR_OK;
  if (owned) {
    // TAKEN already set while the semaphore was free means the previous owner died; READY stays
    // clear until shm_start resets the header.
    if (!set_bit(shm_st.rx.base, 0, TAKEN)) clear_bit(shm_st.rx.base, 0, READY);  // a stale owner's channel
    return true;
  }
  if (!rts_invalid(shm_st.alive)) SysSemProcessDelete(shm_st.alive);
  shm_st.alive = RTS_INVALID_HANDLE;
  unmap(&shm_st.rx);
  return false;
}

RTS_RESULT shm_start() {
  shm_st.multitasking = true;
  RTS_RESULT r = ERR_OK;
  shm_st.sem = SysSemCreate(&r);
  if (rts_invalid(shm_st.sem)) {
    shm_st.failed = true;
    return r;
  }
  char name[128] = {};
  RTS_I32 n = sizeof name;
  SettgGetStringValue(shm_section, "BaseName", name, &n, "BlkDrvShm", 0);
  name[sizeof name - 1] = 0;
  // A base name of 70 characters or more fails the start.
  if (std::strlen(name) >= 70) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Basename for BlkDrvShm too long: <name>%s</name>", name);
    shm_st.failed = true;
    return ERR_FAILED;
  }
  CMUtlSafeStrCpy(shm_st.base, sizeof shm_st.base, name);
  SettgGetIntValue(shm_section, "ForcedAddress", &shm_st.forced, -1, 0);
  // ForcedAddress 5 tries only 5; with it unset, 0, 1 and on are tried, and the first that
  // take_address gets is kept.
  for (RTS_I32 a = shm_st.forced >= 0 ? shm_st.forced : 0; a < ADDRESSES; ++a) {
    if (take_address(a)) {
      shm_st.own = a;
      break;
    }
    if (shm_st.forced >= 0) break;
  }
  if (shm_st.own < 0) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Allocating the receive channel failed");
    if (shm_st.forced >= 0) NetLog(CMPID_CmpBlkDrvShm, LOG_INFO, "Local address was forced to <address>%d</address>", shm_st.forced);
    shm_st.failed = true;
    return ERR_FAILED;
  }
  shm_st.rxEvent = SysEventCreate(name_of("EVT", shm_st.own).c_str(), &r);
  if (rts_invalid(shm_st.rxEvent)) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Creating the event for receiving data failed");
    release_receive_channel();
    shm_st.failed = true;
    return ERR_NO_OBJECT;
  }
  // The header is reset (block count, claimed and filled words) before READY, so senders only ever
  // find a cleared channel.
  store(shm_st.rx.base, 4, BLOCKS);
  store(shm_st.rx.base, 8, 0);
  store(shm_st.rx.base, 12, 0);
  set_bit(shm_st.rx.base, 0, READY);
  // With -1 the names carry no address, so every node shares one broadcast semaphore and area.
  shm_st.bcSem = SysSemProcessCreate(name_of("BCSEM", -1).c_str(), &r);
  if (!map(name_of("BCSHM", -1), BROADCAST_SIZE, &shm_st.bc) || rts_invalid(shm_st.bcSem)) {
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Allocating the broadcast channel failed");
    unmap(&shm_st.bc);
    if (!rts_invalid(shm_st.bcSem)) SysSemProcessDelete(shm_st.bcSem);
    shm_st.bcSem = RTS_INVALID_HANDLE;
    release_receive_channel();
    shm_st.failed = true;
    return ERR_NOMEMORY;
  }
  // Reading starts at the current head, so broadcasts sent before this node started are not
  // delivered.
  shm_st.bcRead = load(shm_st.bc.base, 0);
  NetworkInterfaceInfo info{};
  info.send = &shm_send_block;
  info.driverHandle = 0;
  info.maxBlockSize = ROUTER_MAX_PACKET;
  info.addressBits = 8;
  info.address.length = 1;
  info.address.bytes[0] = RTS_UI8(shm_st.own);
  CMUtlSafeStrCpy(info.name, sizeof info.name, shm_st.base);
  info.driverType = BDT_SHM;
  // Copied first because release_receive_channel sets shm_st.own to -1 when the registration
  // fails.
  RTS_I32 own = shm_st.own;
  if (RouterRegisterNetworkInterface2(&info, &shm_st.itf) != ERR_OK) {
    shm_st.itf = RTS_INVALID_ITF;
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Registering interface in the router failed");
    shm_st.failed = true;
    unmap(&shm_st.bc);
    release_receive_channel();
  }
  NetLog(CMPID_CmpBlkDrvShm, LOG_INFO, "Local address (BlkDrvShm) set to <address>%d</address>", own);
  // A failed registration still returns ERR_OK; started stays false, so no task starts and the
  // communication cycle does nothing.
  shm_st.started = !shm_st.failed;
  return ERR_OK;
}

void shm_task_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    NetTaskCheckFault("BlkDrvShm");
    // The 500 ms limit bounds how late an exit request is noticed.
    if (SysEventWait(shm_st.rxEvent, 500) == ERR_OK) read_own_channel();
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

RTS_RESULT shm_task_exception(RTS_HANDLE task, RTS_UI32 exception, RegContext context);
void shm_start_task() {
  if (NetTaskStart(&shm_st.task, "BlkDrvShm", &shm_task_body, &shm_task_exception) != ERR_OK) {
    // From then on, reading happens only in CH_COMM_CYCLE.
    shm_st.multitasking = false;
    NetLog(CMPID_CmpBlkDrvShm, LOG_ERROR, "Could not create the communication thread. Running in singletasking mode");
  }
}
// Only a multitasking driver has a task to fail.
RTS_RESULT shm_task_exception(RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
  return NetTaskException({CMPID_CmpBlkDrvShm, false, &shm_start_task}, task, exception, context);
}

void stop() {
  // sending is cleared first so the router's calls are refused before the task stops; the lambda
  // sets the receive event to end the task's wait.
  __atomic_store_n(&shm_st.sending, false, __ATOMIC_RELEASE);
  NetTaskStop(&shm_st.task, 5000, [] { SysEventSet(shm_st.rxEvent); });
}

void shm_shut_down() {
  // Unregistering first stops the router's calls into shm_send_block before its channels go away.
  if (shm_st.itf != RTS_INVALID_ITF) RouterUnregisterNetworkInterface(shm_st.itf);
  shm_st.itf = RTS_INVALID_ITF;
  unmap(&shm_st.bc);
  if (!rts_invalid(shm_st.bcSem)) SysSemProcessDelete(shm_st.bcSem);
  shm_st.bcSem = RTS_INVALID_HANDLE;
  release_receive_channel();
  // ShmLock needs the driver semaphore, so send channels are released only when it exists.
  if (!rts_invalid(shm_st.sem)) {
    {
      ShmLock lock;
      for (SendChannel& c : shm_st.tx) release_send_channel(c);
    }
    SysSemDelete(shm_st.sem);
  }
  shm_st.sem = RTS_INVALID_HANDLE;
  shm_st.started = false;
}

RTS_RESULT shm_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2:
      shm_st.own = shm_st.forced = -1;
      shm_st.started = shm_st.failed = shm_st.sending = false;
      shm_st.multitasking = true;
      shm_st.itf = RTS_INVALID_ITF;
      shm_st.sem = shm_st.task = RTS_INVALID_HANDLE;
      shm_st.cycles = 0;
      break;
    case CH_INIT_TASKS: return shm_start();
    case CH_INIT_FINISHED: {
      if (!shm_st.started) break;
      shm_start_task();
      // Sending is turned on only after the task was tried, so multitasking has its final value
      // before the first send.
      __atomic_store_n(&shm_st.sending, true, __ATOMIC_RELEASE);
      break;
    }
    case CH_EXIT_COMM: stop(); break;
    case CH_EXIT3: shm_shut_down(); break;
    case CH_COMM_CYCLE:
      if (!shm_st.started) break;
      ++shm_st.cycles;
      // Runs on every cycle, task or not; without a task this is the only reader.
      read_own_channel();
      if (shm_st.cycles % 7 == 0) read_broadcasts();
      if (shm_st.cycles % 577 == 0) release_idle_channels();
      break;
    default: break;
  }
  return ERR_OK;
}

const char* const shm_imports[] = {"RouterRegisterNetworkInterface2", "RouterUnregisterNetworkInterface",
                               "RouterHandleData", "SysSharedMemoryCreate", "SysSemProcessCreate", nullptr};
ComponentDescription shm_description{"CmpBlkDrvShm", CMPID_CmpBlkDrvShm, RTS_VERSION, nullptr, nullptr, &shm_hook,
                                 &rts_no_instances, nullptr, shm_imports};
}  // namespace

RTS_RESULT CmpBlkDrvShm__Entry(CMInitStruct* init) { return RtsComponent<shm_description>::Entry(init); }
