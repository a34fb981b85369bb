#pragma once
// The router's state, shared by its sending/routing half and its interface/address half.
// One recursive semaphore guards all of it.
#include <atomic>

#include "plc/net/CmpRouter/CmpRouter.h"

namespace router {

inline constexpr RTS_I32 MAX_INSTANCES = 15;
inline constexpr RTS_I32 MAX_SUBNETS = 14;
inline constexpr RTS_I32 QUEUE_LIMIT = 3;
inline constexpr RTS_I32 POOL_BLOCKS = 5;
inline constexpr RTS_I32 LOOP_ENTRIES = 20;
inline constexpr RTS_UI32 LOOP_LIFETIME_MS = 10000;
inline constexpr RTS_UI32 QUEUE_LIFETIME_MS = 3000;
inline constexpr RTS_UI32 CYCLE_MS = 1000;
inline constexpr const char* tag = "CmpRouter";

struct QueuedPacket {
  BlkDrvAddress destination;
  RTS_UI32 queuedAt;
  RTS_I32 length;
  RTS_UI8 bytes[ROUTER_MAX_PACKET];
};

struct RouterInterface {
  NetworkInterfaceInfo info;
  RTS_I32 partWords;
  RTS_I32 prefixBytes;
  RTS_UI8 prefixMask;
  RTS_UI8 prefix[4];
  RTS_UI32 lastAddressMessage;
  RTS_UI32 updateInterval;
  RTS_I32 queued;
  QueuedPacket* queue[QUEUE_LIMIT];  // blocks of the router's pool, oldest first
  RTS_I32 registered;
  RTS_UI32 handle;
  char configuredName[NETWORKINTERFACE_NAME_SIZE];
  RTS_UI32 lastRegistrationChange;
  bool held;  // has held an interface once; its name and address stay for the next registration
};

struct RouterInstance {
  RouterInterface mainNet;
  RTS_I32 subnetCount;
  RouterInterface* subnets;
  RTS_UI32 parentFreeBits;
  char name[NETWORKINTERFACE_NAME_SIZE];
  BlkDrvAddress parentBlk;
  NodeAddress parentAddress;
  NodeAddress ownAddress;
  RTS_I32 index;
};

struct LoopEntry {
  RTS_UI16 id;
  RTS_UI32 time;
};

struct State {
  std::atomic<bool> initialised{false};  // read before the lock by every function
  bool registrationClosed = false;
  bool addressesAnnounced = false;
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_I32 count = 0;            // router instances
  RTS_I32 configuredMainNets = 0;
  RTS_I32 parallelOffset = 8;
  RTS_I32 loopDetection = 1;
  RTS_I32 parallelRouting = 2;
  RouterInstance* instances = nullptr;
  char mainNetNames[MAX_INSTANCES][NETWORKINTERFACE_NAME_SIZE] = {};
  PF_ROUTER_PROTOCOL_HANDLER handlers[66] = {};
  LoopEntry loop[LOOP_ENTRIES] = {};
  RTS_HANDLE pool = RTS_INVALID_HANDLE;
  RTS_UI32 lastCycle = 0;
  PF_CHANNEL_HANDLE_DATA channelHandler = nullptr;
};
State& state();

// The router's lock (recursive). Lock order where it meets other components:
// - router, then a block driver's lock: the router calls a driver's send function under it;
//   drivers hand received packets to the router (RouterHandleData) holding no lock of their own.
// - The UDP driver alone (un)registers its interfaces under its own lock (driver, then router),
//   so its send function takes no lock of its own.
// - The name-service client and the channel layer get their packets with the router's lock
//   released, and call the router holding none of theirs: their callbacks may send at once.
struct Lock {
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// The common start of the functions that take the default instance and fill an out value:
// not initialised 3, no out value or no such instance 2, else `f(instance)` under the lock.
template <typename Out, typename F>
RTS_RESULT on_instance(RTS_HANDLE router, Out* out, F f);

// Byte access to address words.
inline RTS_UI8* bytes_of(NodeAddress& a) { return reinterpret_cast<RTS_UI8*>(a.words); }
inline const RTS_UI8* bytes_of(const NodeAddress& a) { return reinterpret_cast<const RTS_UI8*>(a.words); }
// True when the low `bits` bits of the big-endian byte string are all ones (bits <= 0: true).
bool low_bits_all_ones(const RTS_UI8* bytes, RTS_UI32 length, RTS_I32 bits);
bool is_broadcast(const RouterInterface& slot, const BlkDrvAddress& a);
RouterInstance* instance_of(RTS_HANDLE router, bool takeDefault);
RouterInterface* slot_of(RTS_UI32 handle, RouterInstance** owner);
RouterInterface* subnet(RouterInstance& r, RTS_I32 j);
bool has_free_top_nibble(const RouterInstance& x);
// Leading-word bits of a main net: ((address bits - 1) mod 16) + 1, 16 for 0 or less.
RTS_I32 leading_word_bits(RTS_I32 addressBits);
RTS_I32 header_padding(RTS_I32 end);

// Sends through a slot, queueing on a busy driver when allowed (called under the lock).
RTS_RESULT send_through(RouterInterface& slot, const BlkDrvAddress& destination, RTS_UI8* packet, RTS_I32 length,
                        RTS_I32 queue);
void drop_queue(RouterInterface& slot);
// The address protocol (ids 1 and 2) of a packet received through `slot`.
RTS_RESULT handle_address_protocol(RouterInstance& r, RouterInterface& slot, RTS_UI8 protocolId,
                                   const BlkDrvAddress& sender, const RTS_UI8* payload, RTS_I32 length);
void address_cycle();
void log_address(const RouterInstance& r);
void announce_addresses();
void reset_registration_times();

template <typename Out, typename F>
RTS_RESULT on_instance(RTS_HANDLE router, Out* out, F f) {
  if (!state().initialised) return ERR_NOTINITIALIZED;
  if (out == nullptr) return ERR_PARAMETER;
  Lock lock;
  RouterInstance* r = instance_of(router, true);
  return r ? f(*r) : ERR_PARAMETER;
}

}  // namespace router
