// The router's control half: which slot an interface takes, the own and parent addresses of
// every instance, the address request/notification cycle, and node addresses calculated
// from block-driver addresses.
#include <cstdio>
#include <cstring>

#include "plc/net/CmpRouter/RouterState.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace router {
namespace {
constexpr const char* ether_any = "ether x";

// True only when the configured name is exactly the wildcard and the interface name shares its
// first six characters. For example, configured "ether x" and name "ether 2" match, while
// configured "ether 1" never matches through this test.
bool ether_match(const char* configured, const char* name) {
  return std::strcmp(configured, ether_any) == 0 && std::strncmp(name, ether_any, 6) == 0;
}

// Compares at most NETWORKINTERFACE_NAME_SIZE characters, so two names that differ only beyond
// that length count as the same.
bool same_name(const char* a, const char* b) { return std::strncmp(a, b, NETWORKINTERFACE_NAME_SIZE) == 0; }

// The instance and slot chosen for an interface name; both stay null when no slot fits.
struct Choice {
  RouterInstance* owner = nullptr;
  RouterInterface* slot = nullptr;
};

// Tries three passes in order of preference. First, a slot that has held this name before, even if
// it is unregistered now, so a returning interface gets its old place. Second, the configured
// names. Third, any unconfigured or wildcard main net that is not registered. The caller holds the
// lock.
Choice choose_slot(const char* name) {
  State& s = state();
  for (RTS_I32 i = 0; i < s.count; ++i) {
    RouterInstance& r = s.instances[i];
    if (r.mainNet.held && same_name(r.mainNet.info.name, name)) return {&r, &r.mainNet};
    for (RTS_I32 j = 0; j < r.subnetCount; ++j)
      if (r.subnets[j].held && same_name(r.subnets[j].info.name, name)) return {&r, &r.subnets[j]};
  }
  // Only the configured main nets are checked here; index i addresses both instances and
  // mainNetNames.
  for (RTS_I32 i = 0; i < s.configuredMainNets; ++i) {
    RouterInstance& r = s.instances[i];
    const char* configured = s.mainNetNames[i];
    // A wildcard main net is given out only while it has never been held, so a second "ether ..."
    // interface moves on to the next wildcard instance.
    if (ether_match(configured, name) && !r.mainNet.held) return {&r, &r.mainNet};
    // An exact configured main-net name takes the slot even when that slot is already held.
    if (std::strcmp(configured, ether_any) != 0 && configured[0] != 0 && same_name(configured, name))
      return {&r, &r.mainNet};
    for (RTS_I32 j = 0; j < r.subnetCount; ++j)
      if (r.subnets[j].configuredName[0] != 0 && same_name(r.subnets[j].configuredName, name))
        return {&r, &r.subnets[j]};
  }
  // Among held free main nets, the one whose registration changed longest ago is picked. The
  // signed difference copes with the millisecond counter wrapping: 0xFFFFFFF0 minus 0x10 gives
  // -32, so the value taken just before the wrap counts as older.
  RouterInstance* oldest = nullptr;
  for (RTS_I32 i = 0; i < s.count; ++i) {
    RouterInstance& r = s.instances[i];
    const char* configured = s.mainNetNames[i];
    // Skips registered main nets and those configured for some other, non-wildcard name.
    if (r.mainNet.registered || !(configured[0] == 0 || ether_match(configured, name))) continue;
    if (!r.mainNet.held) return {&r, &r.mainNet};
    // Another instance is preferred to instance 0 when both have held an interface.
    if (oldest == nullptr || (oldest->index == 0) ||
        RTS_I32(r.mainNet.lastRegistrationChange - oldest->mainNet.lastRegistrationChange) < 0)
      oldest = &r;
  }
  // Reuses the least recently changed slot even though another name held it; the caller then
  // overwrites its info.
  if (oldest) return {oldest, &oldest->mainNet};
  // With no slot found, RouterRegisterNetworkInterface2 logs a warning and returns ERR_NO_OBJECT.
  return {};
}

// Accepts at most 30 bytes, which also must fit in the bytes array. A bit count of 0 is refused,
// and 1 is accepted without further checks. Otherwise the address is refused when
// low_bits_all_ones reports true for its low bits.
bool valid_address(const BlkDrvAddress& a, RTS_I32 bits) {
  if (a.length > 30 || a.length > sizeof a.bytes) return false;
  if (bits == 0) return false;
  if (bits == 1) return true;
  return !low_bits_all_ones(a.bytes, a.length, bits);
}

// The interface address as words: one zero byte in front of an odd length.
bool address_words(const BlkDrvAddress& a, NodeAddress* out) {
  if (a.length > 30 || a.length > sizeof a.bytes) return false;
  NodeAddress n{};
  // Rounds the byte count up to whole words. For example, 3 bytes a b c become 2 words stored as
  // 00 a b c.
  n.length = (a.length + 1) / 2;
  std::memcpy(bytes_of(n) + (a.length % 2), a.bytes, a.length);
  *out = n;
  return true;
}

// Builds a router packet for ROUTER_PROT_ADDR_REQUEST carrying this instance's own address words.
// The word count goes in the high nibble of byte 5. The words follow the six header bytes, and
// header_padding is added to the total. With a two-word address, n is 10 before padding. A null
// send function yields ERR_NO_ROUTE without sending.
RTS_RESULT send_address_request(PF_BLKDRV_SEND send, RTS_UINTPTR driver, const NodeAddress& own) {
  RTS_UI8 packet[40] = {0xC5, 0x0B, 1 << 6, ROUTER_PROT_ADDR_REQUEST, 0, RTS_UI8(own.length << 4)};
  RTS_I32 n = 6;
  std::memcpy(packet + n, bytes_of(own), 2 * own.length);
  n += RTS_I32(2 * own.length);
  n += header_padding(n);
  return send ? send(driver, BlkDrvAddress{}, packet, n) : ERR_NO_ROUTE;
}

// Holds everything needed to send an address notification, so it can be built under the lock and
// sent after the lock is released.
struct Notification {
  RTS_HANDLE router;
  RTS_UI32 receiverWords;
  RTS_UI8 receiver[30];
  RTS_UI8 payload[42];
};

// The receiver is the subnet's address part, capped at 15 words. Its first prefix bytes (at most
// 4) come from the slot prefix and every other byte is 0xFF. The payload holds the instance
// address length at byte 3 and its words from byte 4, the subnet prefix at 34..37, and the free
// bit count at 39. These are the offsets take_notification reads back.
void build_notification(const RouterInstance& r, const RouterInterface& sub, Notification* n) {
  *n = {};
  n->router = const_cast<RouterInstance*>(&r);
  n->receiverWords = RTS_UI32(sub.partWords > 15 ? 15 : sub.partWords);
  RTS_I32 bytes = RTS_I32(2 * n->receiverWords);
  for (RTS_I32 i = 0; i < bytes; ++i) n->receiver[i] = i < sub.prefixBytes && i < 4 ? sub.prefix[i] : 0xFF;
  // With a shared nibble, only the prefix's high nibble is kept and the low nibble is filled with
  // ones. For example, prefix 0x30 gives a first receiver byte of 0x3F.
  if (sub.prefixMask == 0xF0 && bytes > 0) n->receiver[0] = RTS_UI8((sub.prefix[0] & 0xF0) | 0x0F);
  RTS_UI8* p = n->payload;
  p[0] = 1;
  p[1] = 1;
  p[2] = 4;
  p[3] = RTS_UI8(r.ownAddress.length);
  std::memcpy(p + 4, bytes_of(r.ownAddress), 2 * r.ownAddress.length);
  std::memcpy(p + 34, sub.prefix, 4);
  p[38] = 4;
  // With a known parent, its free bit count is passed on. Otherwise the count is the spare bits in
  // the own address. For example, one word with 8 main-net address bits gives 16 - 8 = 8.
  p[39] = r.parentBlk.length > 0 ? RTS_UI8(r.parentFreeBits)
                                 : RTS_UI8(16 * RTS_I32(r.ownAddress.length) - r.mainNet.info.addressBits);
}

RTS_RESULT send_notification(const Notification& n) {
  return RouterSend2(n.router, 1, 0, n.receiverWords, n.receiver, ROUTER_PROT_ADDR_NOTIFY, 0, 1, n.payload,
                     sizeof n.payload, 0);
}

// Backdates the last message by interval + 1, so the unsigned elapsed time exceeds updateInterval
// and address_cycle treats the slot as due at once.
void make_due(RouterInterface& slot, RTS_UI32 now) { slot.lastAddressMessage = now - slot.updateInterval - 1; }

// A notification from the parent through the main net: the new own and parent addresses.
void take_notification(RouterInstance& r, const BlkDrvAddress& sender, const RTS_UI8* payload, RTS_I32 length) {
  // Needs the full 42-byte layout that build_notification writes, and its first byte must be 1.
  if (length < 42 || payload[0] != 1) return;
  // A parent at the network's broadcast address would send every routed packet nowhere.
  if (is_broadcast(r.mainNet, sender)) return;
  // b is the prefix bit count from byte 38 and a is the main net's address bit count. w is the
  // number of words needed to hold both. For example, b=4 and a=8 give w=(4+15+8)/16=1, with one
  // prefix byte and one block-driver byte.
  RTS_I32 b = payload[38], a = r.mainNet.info.addressBits;
  RTS_I32 w = (b + 15 + a) / 16;
  RTS_I32 bdBytes = (a + 7) / 8, prefBytes = (b + 7) / 8;
  RTS_I32 p = payload[3];
  // Refuses an own address longer than NODEADDR_MAX_WORDS, a prefix wider than the four payload
  // bytes, or an interface address too short for its bits.
  if (p + w > RTS_I32(NODEADDR_MAX_WORDS) || w <= 0 || prefBytes > 4 || bdBytes > RTS_I32(r.mainNet.info.address.length))
    return;
  RTS_UI8 part[30] = {};
  RTS_I32 partBytes = 2 * w;
  // bd points at the last bdBytes of the interface address, which carry its address bits.
  const RTS_UI8* bd = r.mainNet.info.address.bytes + (r.mainNet.info.address.length - RTS_UI32(bdBytes));
  std::memcpy(part, payload + 34, RTS_SIZE(prefBytes > partBytes ? partBytes : prefBytes));
  // With b=4 and a=12, w=1 gives partBytes 2, while prefix plus driver bytes need 3. So the prefix
  // byte is ORed with the first driver byte, and the second driver byte follows it.
  if (partBytes < prefBytes + bdBytes) {
    // The prefix shares its last byte with the first block-driver byte.
    if (prefBytes + bdBytes - 1 > partBytes || prefBytes == 0) return;
    part[prefBytes - 1] |= bd[0];
    std::memcpy(part + prefBytes, bd + 1, RTS_SIZE(bdBytes - 1));
  } else {
    // Otherwise the driver bytes are right-aligned within the part, leaving zeros between them and
    // the prefix.
    std::memcpy(part + partBytes - bdBytes, bd, RTS_SIZE(bdBytes));
  }
  // The parent address is the first p words of the payload. The own address is those same words
  // followed by the computed part.
  NodeAddress parent{}, own{};
  parent.length = RTS_UI32(p);
  std::memcpy(bytes_of(parent), payload + 4, RTS_SIZE(2 * p));
  own.length = RTS_UI32(p + w);
  std::memcpy(bytes_of(own), payload + 4, RTS_SIZE(2 * p));
  std::memcpy(bytes_of(own) + 2 * p, part, RTS_SIZE(partBytes));
  // The comparison only decides whether to log; all three fields are stored either way.
  bool changed = own.length != r.ownAddress.length ||
                 std::memcmp(own.words, r.ownAddress.words, 2 * own.length) != 0 ||
                 parent.length != r.parentAddress.length ||
                 std::memcmp(parent.words, r.parentAddress.words, 2 * parent.length) != 0 ||
                 sender.length != r.parentBlk.length || std::memcmp(sender.bytes, r.parentBlk.bytes, sender.length) != 0;
  r.ownAddress = own;
  r.parentAddress = parent;
  r.parentBlk = sender;
  // The free bit count is kept only when payload byte 1 is nonzero. Otherwise it is 0, and
  // build_notification then passes 0 on to this instance's subnets.
  r.parentFreeBits = payload[1] != 0 ? payload[39] : 0;
  if (changed) log_address(r);
}
}  // namespace

// Writes the own address as colon-separated four-digit hex words, for example (0a01:0203). The
// appending stops once the 256-byte text is full, and the closing tag is added only if room
// remains.
void log_address(const RouterInstance& r) {
  char text[256];
  const RTS_UI8* w = bytes_of(r.ownAddress);
  char first[8] = "";
  if (r.ownAddress.length > 0) std::snprintf(first, sizeof first, "%02x%02x", w[0], w[1]);
  int n = std::snprintf(text, sizeof text, "Setting router <instance>%d</instance> address to <address>(%s", r.index,
                        first);
  for (RTS_UI32 i = 1; i < r.ownAddress.length && n > 0 && n < int(sizeof text); ++i)
    n += std::snprintf(text + n, sizeof text - RTS_SIZE(n), ":%02x%02x", w[2 * i], w[2 * i + 1]);
  if (n > 0 && n < int(sizeof text)) std::snprintf(text + n, sizeof text - RTS_SIZE(n), ")</address>");
  LogAdd(nullptr, CMPID_CmpRouter, LOG_INFO, ERR_OK, 0, "%s", text);
}

// Logs every configured main net that has no registered interface, then the address of each
// registered instance. Setting addressesAnnounced makes later main-net registrations log their
// address right away.
void announce_addresses() {
  State& s = state();
  Lock lock;
  for (RTS_I32 i = 0; i < s.configuredMainNets; ++i)
    if (!s.instances[i].mainNet.registered)
      LogAdd(nullptr, CMPID_CmpRouter, LOG_INFO, ERR_OK, 0,
             "Network interface for mainnet=<mainnet>%s</mainnet> not found", s.mainNetNames[i]);
  for (RTS_I32 i = 0; i < s.count; ++i)
    if (s.instances[i].mainNet.registered) log_address(s.instances[i]);
  s.addressesAnnounced = true;
}

// Gives every slot the same registration time, so choose_slot's age comparison starts from equal
// values. lastCycle is backdated past CYCLE_MS.
void reset_registration_times() {
  State& s = state();
  RTS_UI32 now = SysTimeGetMs();
  for (RTS_I32 i = 0; i < s.count; ++i) {
    s.instances[i].mainNet.lastRegistrationChange = now;
    for (RTS_I32 j = 0; j < s.instances[i].subnetCount; ++j) s.instances[i].subnets[j].lastRegistrationChange = now;
  }
  s.lastCycle = now - CYCLE_MS - 1;
}

// Always returns ERR_OK. Any protocol id other than ROUTER_PROT_ADDR_REQUEST is handled as a
// notification.
RTS_RESULT handle_address_protocol(RouterInstance& r, RouterInterface& slot, RTS_UI8 protocolId,
                                   const BlkDrvAddress& sender, const RTS_UI8* payload, RTS_I32 length) {
  bool viaMain = &slot == &r.mainNet;
  if (protocolId == ROUTER_PROT_ADDR_REQUEST) {
    // Requests arriving on the main net come from siblings and are ignored; only requests on a
    // subnet are answered.
    if (viaMain) return ERR_OK;
    Notification n;
    build_notification(r, slot, &n);
    // When the send is busy, both the cycle and this slot are made due, so address_cycle retries
    // the notification.
    if (send_notification(n) == ERR_BUSY) {
      RTS_UI32 now = SysTimeGetMs();
      state().lastCycle = now - CYCLE_MS - 1;
      make_due(slot, now);
    }
    return ERR_OK;
  }
  // Notifications are accepted only from the main net, where the parent sits. One arriving on a
  // subnet means another parent is present there.
  if (!viaMain) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_OK, 0,
           "Received an addressnotification from subnet <name>%s</name>. => Multiple parent nodes in this subnet!",
           slot.info.name);
    return ERR_OK;
  }
  take_notification(r, sender, payload, length);
  return ERR_OK;
}

// Works in two phases. Under the lock, it collects due main nets (to send address requests) and
// due subnets (to send notifications), copying what each send needs. It then sends without holding
// the lock. Finally it relocks and records the send time only for sends that succeeded on slots
// still registered.
void address_cycle() {
  State& s = state();
  struct Request {
    RouterInterface* slot;
    PF_BLKDRV_SEND send;
    RTS_UINTPTR driver;
    NodeAddress own;
  };
  struct Notice {
    RouterInterface* slot;
    Notification n;
  };
  Request requests[MAX_INSTANCES];
  Notice notices[MAX_INSTANCES];
  RTS_I32 nr = 0, nn = 0;
  {
    Lock lock;
    if (!s.initialised) return;
    RTS_UI32 now = SysTimeGetMs();
    // A zero updateInterval disables address messages for the slot. The elapsed time uses unsigned
    // subtraction, so counter wrap does not matter.
    auto due = [now](const RouterInterface& slot) {
      return slot.registered && slot.updateInterval != 0 && now - slot.lastAddressMessage > slot.updateInterval;
    };
    // Each list holds MAX_INSTANCES entries. Collection stops when either list is full, and the
    // remaining due slots wait for a later cycle.
    for (RTS_I32 i = 0; i < s.count && nr < MAX_INSTANCES && nn < MAX_INSTANCES; ++i) {
      RouterInstance& r = s.instances[i];
      if (due(r.mainNet)) requests[nr++] = {&r.mainNet, r.mainNet.info.send, r.mainNet.info.driverHandle, r.ownAddress};
      for (RTS_I32 j = 0; j < r.subnetCount && nr < MAX_INSTANCES && nn < MAX_INSTANCES; ++j) {
        if (!due(r.subnets[j])) continue;
        notices[nn].slot = &r.subnets[j];
        build_notification(r, r.subnets[j], &notices[nn].n);
        ++nn;
      }
    }
  }
  // Request results fill indexes 0..nr-1 and notification results follow from nr.
  RTS_RESULT results[2 * MAX_INSTANCES];
  bool busy = false;
  for (RTS_I32 i = 0; i < nr; ++i) busy |= (results[i] = send_address_request(requests[i].send, requests[i].driver,
                                                                               requests[i].own)) == ERR_BUSY;
  for (RTS_I32 i = 0; i < nn; ++i) busy |= (results[nr + i] = send_notification(notices[i].n)) == ERR_BUSY;
  Lock lock;
  // The module may have shut down while the lock was released.
  if (!s.initialised) return;
  RTS_UI32 now = SysTimeGetMs();
  for (RTS_I32 i = 0; i < nr; ++i)
    if (results[i] == ERR_OK && requests[i].slot->registered) requests[i].slot->lastAddressMessage = now;
  for (RTS_I32 i = 0; i < nn; ++i)
    if (results[nr + i] == ERR_OK && notices[i].slot->registered) notices[i].slot->lastAddressMessage = now;
  // lastCycle advances only when no send was busy, so a busy driver makes the next cycle run
  // again.
  if (!busy) s.lastCycle = now;
}

}  // namespace router

// Validates the arguments, then picks a slot under the lock. A slot that is already registered
// returns ERR_DUPLICATE together with the existing handle.
RTS_RESULT RouterRegisterNetworkInterface2(const NetworkInterfaceInfo* info, RTS_UI32* handle) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (info == nullptr || handle == nullptr || rts_invalid(const_cast<NetworkInterfaceInfo*>(info)) ||
      rts_invalid(handle))
    return ERR_PARAMETER;
  *handle = RTS_INVALID_ITF;
  if (info->send == nullptr) return ERR_PARAMETER;
  char name[NETWORKINTERFACE_NAME_SIZE];
  CMUtlSafeStrCpy(name, sizeof name, info->name);
  if (!valid_address(info->address, info->addressBits)) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_ERROR, ERR_PARAMETER, 0,
           "Tried to register network interface <interface>%s</interface> with invalid address", name);
    return ERR_PARAMETER;
  }
  Lock lock;
  Choice c = choose_slot(name);
  if (c.slot == nullptr) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_NO_OBJECT, 0,
           "No router instance found to assign network interface <interface>%s</interface>", name);
    return ERR_NO_OBJECT;
  }
  RouterInstance& r = *c.owner;
  RouterInterface& slot = *c.slot;
  bool isMain = &slot == &r.mainNet;
  // TCP interfaces may only be main nets.
  if (!isMain && info->driverType == BDT_TCP) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_NOT_ALLOWED, 0,
           "Network interface <interface>%s</interface> is not allowed as subnet", name);
    return ERR_NOT_ALLOWED;
  }
  if (slot.registered) {
    *handle = slot.handle;
    return ERR_DUPLICATE;
  }
  RTS_UI32 now = SysTimeGetMs();
  slot.info = *info;
  CMUtlSafeStrCpy(slot.info.name, sizeof slot.info.name, name);
  // Rounds the block size down to a multiple of 32. For example, 1500 becomes 1472.
  slot.info.maxBlockSize = slot.info.maxBlockSize / 32 * 32;
  std::memset(slot.prefix, 0, sizeof slot.prefix);
  // Makes the cycle and this slot due, so the first address message goes out soon.
  s.lastCycle = now - CYCLE_MS - 1;
  make_due(slot, now);
  RTS_I32 bits = info->addressBits, len = RTS_I32(info->address.length);
  if (!isMain) {
    // The low 16 bits of the slot handle become the high nibble of the subnet's first prefix byte.
    RTS_I32 j = RTS_I32(slot.handle & 0xFFFF);
    // Adds four bits for that nibble. For example, 8 bits with a one-byte address give 1 word, 1
    // prefix byte and no mask. 12 bits with a two-byte address give 1 word and 0 prefix bytes, so
    // the nibble shares the first byte (mask 0xF0), matching take_notification.
    slot.partWords = (bits + 19) / 16;
    slot.prefixBytes = 2 * slot.partWords - len;
    slot.prefixMask = slot.prefixBytes <= 0 ? 0xF0 : 0;
    slot.prefix[0] = RTS_UI8(j << 4);
    LogAdd(nullptr, CMPID_CmpRouter, LOG_INFO, ERR_OK, 0,
           "Network interface <interface>%s</interface> at router <instance>%d.%d</instance> registered", name, r.index,
           j);
  } else {
    slot.partWords = (bits + 15) / 16;
    slot.prefixBytes = 2 * slot.partWords - len;
    slot.prefixMask = 0;
    // A new main net means the parent is unknown until the next notification. Until then the own
    // address is the interface address in words.
    r.parentBlk = {};
    r.parentAddress = {};
    r.parentFreeBits = 0;
    NodeAddress own{};
    if (!address_words(info->address, &own)) {
      // On failure the slot stays unregistered and not held, and its send function is cleared.
      slot.info.send = nullptr;
      slot.info.driverHandle = ~RTS_UINTPTR{0};
      return ERR_FAILED;
    }
    r.ownAddress = own;
    // Makes every subnet due, so the children learn the new address.
    for (RTS_I32 j = 0; j < r.subnetCount; ++j) make_due(r.subnets[j], now);
    LogAdd(nullptr, CMPID_CmpRouter, LOG_INFO, ERR_OK, 0,
           "Network interface <interface>%s</interface> at router <instance>%d</instance> registered", name, r.index);
    if (s.addressesAnnounced) log_address(r);
  }
  slot.registered = 1;
  // held stays set after unregistering, so choose_slot's first pass brings this name back to this
  // slot.
  slot.held = true;
  *handle = slot.handle;
  return ERR_OK;
}

RTS_RESULT RouterRegisterNetworkInterface(const NetworkInterfaceInfoV1* info, RTS_UI32* handle) {
  using namespace router;
  if (!state().initialised) return ERR_NOTINITIALIZED;
  if (info == nullptr || rts_invalid(const_cast<NetworkInterfaceInfoV1*>(info))) return ERR_PARAMETER;
  NetworkInterfaceInfo full{};
  // Copies the V1 fields into a zeroed full record, so fields beyond V1 stay zero. The handle is
  // checked by RouterRegisterNetworkInterface2.
  static_cast<NetworkInterfaceInfoV1&>(full) = *info;
  return RouterRegisterNetworkInterface2(&full, handle);
}

RTS_RESULT RouterRegisterOnDemandNWInterface(const NetworkInterfaceInfoV1* info, RTS_UINTPTR, RTS_UI32* handle) {
  return RouterRegisterNetworkInterface(info, handle);
}

// Stamps the change time used by choose_slot's age comparison, stops sending and drops the queue.
// held and the stored info stay, so the name can still be logged and the slot reclaimed.
RTS_RESULT RouterUnregisterNetworkInterface(RTS_UI32 handle) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (handle == RTS_INVALID_ITF) return ERR_PARAMETER;
  Lock lock;
  RouterInterface* slot = slot_of(handle, nullptr);
  if (slot == nullptr) {
    LogAdd(nullptr, CMPID_CmpRouter, LOG_WARNING, ERR_NO_OBJECT, 0,
           "Tried to unregister an invalid network interface <interface>0x%x</interface>", handle);
    return ERR_NO_OBJECT;
  }
  slot->lastRegistrationChange = SysTimeGetMs();
  slot->registered = 0;
  slot->info.send = nullptr;
  slot->info.driverHandle = ~RTS_UINTPTR{0};
  drop_queue(*slot);
  LogAdd(nullptr, CMPID_CmpRouter, LOG_INFO, ERR_OK, 0, "Network interface <interface>%s</interface> unregistered",
         slot->info.name);
  return ERR_OK;
}

RTS_RESULT RouterGetInstanceByName(const char* name, RTS_HANDLE* router) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (router == nullptr) return ERR_PARAMETER;
  *router = RTS_INVALID_HANDLE;
  Lock lock;
  if (s.count <= 0) return ERR_FAILED;
  // A null name selects instance 0; any other name needs an exact match.
  if (name == nullptr) {
    *router = &s.instances[0];
    return ERR_OK;
  }
  for (RTS_I32 i = 0; i < s.count; ++i) {
    if (std::strcmp(s.instances[i].name, name) == 0) {
      *router = &s.instances[i];
      return ERR_OK;
    }
  }
  return ERR_FAILED;
}

RTS_RESULT RouterGetName(RTS_HANDLE handle, char* buffer, RTS_I32 size) {
  using namespace router;
  if (!state().initialised) return ERR_NOTINITIALIZED;
  if (rts_null_or_invalid(handle) || buffer == nullptr || size <= 0) return ERR_PARAMETER;
  Lock lock;
  RouterInstance* r = instance_of(handle, false);
  if (r == nullptr) return ERR_PARAMETER;
  // The whole buffer is zeroed before the name is copied into it.
  std::memset(buffer, 0, RTS_SIZE(size));
  CMUtlSafeStrCpy(buffer, RTS_SIZE(size), r->name);
  return ERR_OK;
}

namespace {
// Copies one address of the instance (the default instance for a null handle).
RTS_RESULT copy_address(RTS_HANDLE handle, NodeAddress* address, NodeAddress router::RouterInstance::*which) {
  using namespace router;
  return on_instance(handle, address, [&](const RouterInstance& r) {
    *address = r.*which;
    return ERR_OK;
  });
}
}  // namespace

RTS_RESULT RouterGetHostAddress(RTS_HANDLE handle, NodeAddress* address) {
  using namespace router;
  return copy_address(handle, address, &RouterInstance::ownAddress);
}

RTS_RESULT RouterGetParentAddress(RTS_HANDLE handle, NodeAddress* address) {
  using namespace router;
  return copy_address(handle, address, &RouterInstance::parentAddress);
}

// Driver type 0 returns instance 0's own address. Otherwise the first registered slot with that
// driver type is searched for, and the search goes beyond instance 0 only when parallelRouting is
// set. The slot's address bits must equal addressBits.
RTS_RESULT RouterCalculateNodeAddr(RTS_UI16 driverType, RTS_UI8 addressBits, const BlkDrvAddress* a,
                                   NodeAddress* node) {
  using namespace router;
  State& s = state();
  if (!s.initialised) return ERR_NOTINITIALIZED;
  if (node == nullptr) return ERR_PARAMETER;
  if (driverType != 0 && (addressBits == 0 || a == nullptr || a->length == 0)) return ERR_PARAMETER;
  if (a && a->length > sizeof a->bytes) return ERR_PARAMETER;
  Lock lock;
  if (s.count <= 0) return ERR_FAILED;
  const RouterInstance& r0 = s.instances[0];
  if (driverType == 0) {
    *node = r0.ownAddress;
    return ERR_OK;
  }
  RouterInstance* owner = nullptr;
  RouterInterface* itf = nullptr;
  for (RTS_I32 i = 0; i < s.count && itf == nullptr; ++i) {
    RouterInstance& r = s.instances[i];
    if (r.mainNet.registered && r.mainNet.info.driverType == driverType) {
      itf = &r.mainNet;
    } else {
      for (RTS_I32 j = 0; j < r.subnetCount && itf == nullptr; ++j)
        if (r.subnets[j].registered && r.subnets[j].info.driverType == driverType) itf = &r.subnets[j];
    }
    if (itf) owner = &r;
    if (itf == nullptr && s.parallelRouting == 0) break;
  }
  if (itf == nullptr || itf->info.addressBits != addressBits) return ERR_FAILED;
  *node = {};
  RTS_UI8 out[64] = {};
  RTS_I32 n = 0;
  // On instance 0's main net, the node address is the driver address itself, padded in front to
  // whole words.
  if (itf == &s.instances[0].mainNet) {
    n = RTS_I32(a->length % 2);
    std::memcpy(out + n, a->bytes, a->length);
    n += RTS_I32(a->length);
  } else {
    std::memcpy(out, bytes_of(r0.ownAddress), 2 * r0.ownAddress.length);
    n = RTS_I32(2 * r0.ownAddress.length);
    // For another instance, index + parallelOffset (which must stay below 15) goes in the high
    // nibble, either in a word of its own or ORed into the first address byte.
    if (owner->index != 0) {
      RTS_I32 v = owner->index + s.parallelOffset;
      if (v >= 15) return ERR_FAILED;
      if (leading_word_bits(owner->mainNet.info.addressBits) > 12) {
        out[n++] = RTS_UI8(v << 4);
        out[n++] = 0;
        std::memcpy(out + n, a->bytes, a->length);
        n += RTS_I32(a->length);
      } else {
        RTS_I32 start = n;
        std::memcpy(out + n, a->bytes, a->length);
        n += RTS_I32(a->length);
        out[start] |= RTS_UI8(v << 4);
      }
    } else {
      // For a subnet of instance 0, the slot number goes in the nibble. Take own words AB CD, j=2
      // and the one-byte address 05 in the OR branch: the result is AB CD 20 05, two words long.
      RTS_I32 j = RTS_I32(itf->handle & 0xFFFF);
      if (leading_word_bits(addressBits) > 12) {
        out[n++] = RTS_UI8(j << 4);
        out[n++] = 0;
        n += RTS_I32(a->length % 2);
        std::memcpy(out + n, a->bytes, a->length);
        n += RTS_I32(a->length);
      } else {
        RTS_I32 start = n;
        n += RTS_I32(a->length % 2);
        std::memcpy(out + n, a->bytes, a->length);
        n += RTS_I32(a->length);
        out[start] |= RTS_UI8(j << 4);
      }
    }
  }
  // Fails above 30 bytes, the 15-word limit.
  if (n > 30) return ERR_FAILED;
  node->length = RTS_UI32(n + 1) / 2;
  std::memcpy(bytes_of(*node), out, RTS_SIZE(n));
  return ERR_OK;
}

// IEC wrappers: one record each, the result written into it as well.
namespace router {
namespace {
struct GetInstanceByNameRecord {
  const char* name;
  RTS_RESULT* result;
  RTS_HANDLE router;
};
struct GetNameRecord {
  RTS_HANDLE router;
  char* buffer;
  RTS_I32 size;
  RTS_RESULT result;
};
struct AddressRecord {
  RTS_HANDLE router;
  NodeAddress* address;
  RTS_RESULT result;
};
// The result pointer may be null; the instance handle is always written into the record.
void iec_get_instance_by_name(GetInstanceByNameRecord* p) {
  RTS_RESULT r = RouterGetInstanceByName(p->name, &p->router);
  if (p->result) *p->result = r;
}
void iec_get_name(GetNameRecord* p) { p->result = RouterGetName(p->router, p->buffer, p->size); }
// Zeroes the caller's address first, so it reads as empty on any failure, and copies the address
// in only on ERR_OK.
template <RTS_RESULT (*F)(RTS_HANDLE, NodeAddress*)>
void iec_address(AddressRecord* p) {
  if (p->address == nullptr) {
    p->result = ERR_PARAMETER;
    return;
  }
  std::memset(p->address, 0, sizeof *p->address);
  NodeAddress a{};
  p->result = F(p->router, &a);
  if (p->result == ERR_OK) *p->address = a;
}
}  // namespace
// Names the IEC entry points, ending with RTS_END_EXPORTS.
extern const CMP_EXT_FUNCTION_REF iec_exports[] = {
    RTS_IEC_RAW("routergetinstancebyname", iec_get_instance_by_name, 0, RTS_VERSION),
    RTS_IEC_RAW("routergetname", iec_get_name, 0, RTS_VERSION),
    RTS_IEC_RAW("routergethostaddress", iec_address<RouterGetHostAddress>, 0, RTS_VERSION),
    RTS_IEC_RAW("routergetparentaddress", iec_address<RouterGetParentAddress>, 0, RTS_VERSION),
    RTS_END_EXPORTS,
};
}  // namespace router
