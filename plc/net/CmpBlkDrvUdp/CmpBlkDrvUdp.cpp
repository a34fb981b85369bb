// The driver's table of interface entries follows the adapters; each entry owns its sockets
// and its router registration. Lock order: the driver's semaphore, then the router's (the
// router calls the send function under its own lock, and the send takes no driver lock).
#include "plc/net/CmpBlkDrvUdp/CmpBlkDrvUdp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plc/net/CmpBlkDrvUdp/UdpAddressing.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysSocket/SysSocketAdapters.h"
#include "plc/net/NetComponents/NetBlkDrv.h"
#include "plc/net/NetComponents/NetLog.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* udp_tag = "CmpBlkDrvUdp";
constexpr const char* udp_section = "CmpBlkDrvUdp";
// Marks a slot with no configured mask; enter and entry_for then fall back to the adapter's mask.
constexpr RTS_UI32 NO_MASK = 0x5A5A5A5Au;
constexpr RTS_I32 DATAGRAM_MAX = 600;

struct Adapter {
  RTS_UI32 ip;
  RTS_UI32 mask;
  RTS_UI32 id;
  bool ppp;
};

// One table slot: the addressing the send and receive paths use, its sockets and router interface,
// and the configuration read for it at startup, which survives when the slot is emptied.
struct Entry {
  UdpAddressing a;  // ip 0: free
  // Width of this entry's addresses; udp_send_block rejects any non-broadcast destination of
  // another length.
  RTS_UI16 addressBytes;
  RTS_UI16 hostBits;
  // Router interface handle, RTS_INVALID_ITF while unregistered.
  RTS_UI32 itf;
  RTS_HANDLE sock;
  // Opened only with BindOption 2, bound to the subnet's directed broadcast address.
  RTS_HANDLE bcastSock;
  // Set only for slots filled from a real adapter; compare_adapters checks only those against the
  // adapter list.
  bool hasAdapter;
  Adapter adapter;
  RTS_UI32 configuredIp;
  RTS_UI32 configuredMask;
  RTS_UI32 configuredPpp;
  // Fixed port index 0..3, or -1 to try all four starting at the default index.
  RTS_I32 configuredPort;
  char configuredName[NETWORKINTERFACE_NAME_SIZE];
};

struct UdpSettings {
  RTS_I32 maxInterfaces = 8;
  RTS_I32 cycleSeconds = 5;
  RTS_I32 sortAtStartup = 0;
  RTS_I32 sendGlobal = 0;
  RTS_I32 defaultPort = 2;
  RTS_I32 bindOption = 0;
  RTS_I32 sortOption = 2;
};

// Slots 0..configured-1 hold settings in the order their keys were found; the remaining slots take
// any adapter.
struct UdpState {
  UdpSettings set;
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  Entry* table = nullptr;
  RTS_I32 count = 0;
  RTS_I32 configured = 0;
  bool placeholderConfigured = false;
  // Time of the last compare_adapters in ms, read by compare_due.
  RTS_UI32 lastCompare = 0;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  bool singleTasking = false;
  // Counts select failures so that only the first ten are logged.
  int selectFailures = 0;
} udp_st;

// Taken before the router's lock when (un)registering interfaces; never by the send function,
// which the router calls under its lock.
struct UdpLock {
  UdpLock() { SysSemEnter(udp_st.sem); }
  ~UdpLock() { SysSemLeave(udp_st.sem); }
};




// present tells whether the settings component answered ERR_OK.
RTS_I32 udp_int_setting(const char* key, RTS_I32 fallback, bool* present = nullptr) {
  RTS_I32 v = fallback;
  RTS_RESULT r = SettgGetIntValue(udp_section, key, &v, fallback, 0);
  if (present) *present = r == ERR_OK;
  return v;
}

// Termination is forced on the last byte; true only for a successful read of a non-empty value, so
// an empty setting counts as absent.
bool string_setting(const char* key, char* buffer, RTS_I32 size) {
  RTS_I32 n = size;
  buffer[0] = 0;
  RTS_RESULT r = SettgGetStringValue(udp_section, key, buffer, &n, "", 0);
  buffer[size - 1] = 0;
  return r == ERR_OK && buffer[0] != 0;
}

// The usable adapters of the socket component's list: present, operational, with an address.
std::vector<Adapter> usable_adapters() {
  std::vector<Adapter> out;
  RTS_RESULT r = ERR_OK;
  for (SOCK_ADAPTER_INFORMATION* i = SysSockGetFirstAdapterInfo(&r); i; i = SysSockGetNextAdapterInfo(i, &r)) {
    // Converted to host order so it can be compared with UDP_LOCALHOST and masked directly.
    RTS_UI32 ip = SysSockNtohl(i->ulIpAddr);
    if (!(i->ulFlags & ADAPTER_FLAG_PRESENT) || (i->ulFlags & ADAPTER_FLAG_NOT_OPERATIONAL)) continue;
    if (ip == 0 || ip == 0xFFFFFFFFu || ip == UDP_LOCALHOST) continue;
    out.push_back({ip, SysSockNtohl(i->ulNetMask), i->ulId, i->usType == ADAPTER_TYPE_PPP});
  }
  return out;
}

// Handles are reset to invalid, so a second call closes nothing.
void close_sockets(Entry& e) {
  if (!rts_invalid(e.sock)) SysSockClose(e.sock);
  if (!rts_invalid(e.bcastSock)) SysSockClose(e.bcastSock);
  e.sock = e.bcastSock = RTS_INVALID_HANDLE;
}

// Unregisters before closing the sockets, then empties the addressing and adapter but keeps the
// configured fields for the next enter.
void clear_entry(Entry& e) {
  if (e.itf != RTS_INVALID_ITF) RouterUnregisterNetworkInterface(e.itf);
  close_sockets(e);
  e.itf = RTS_INVALID_ITF;
  e.a = {};
  e.hasAdapter = false;
  e.adapter = {};
}

// A datagram socket with a 64 KiB receive buffer, broadcasting allowed, reads that never block.
RTS_HANDLE udp_socket(bool reuse) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_DGRAM, SOCKET_IPPROTO_UDP, &r);
  if (rts_invalid(s)) return s;
  RTS_I32 size = 65536, on = 1;
  SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_RCVBUF, reinterpret_cast<char*>(&size), sizeof size);
  SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on);
  if (reuse) SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
  SysSockIoctl(s, SOCKET_FIONBIO, &on);
  return s;
}


// The first receive port another program held since the driver started; 0: none.
std::atomic<int> takenPort{0};

// Only the first port found in use is kept: the compare-exchange succeeds only while takenPort is
// still 0.
bool bind_to(RTS_HANDLE s, RTS_UI32 ip, RTS_UI16 port) {
  SOCKADDRESS a = NetSockAddress(ip, port);
  RTS_RESULT r = SysSockBind(s, &a, sizeof a);
  if (r == ERR_SOCK_ADDRINUSE) {
    int none = 0;
    takenPort.compare_exchange_strong(none, port);
  }
  return r == ERR_OK;
}

// Without a fixed index, four ports are tried in turn starting at DefaultPortIndex: with index 2
// that is UDP_BASE_PORT+2, +3, +0, +1. BindOption 1 binds to any address instead of the entry's
// ip.
RTS_RESULT create_sockets(Entry& e) {
  bool fixed = e.configuredPort >= 0;
  RTS_I32 attempts = fixed ? 1 : 4;
  RTS_I32 index = fixed ? e.configuredPort : udp_st.set.defaultPort;
  for (RTS_I32 n = 0; n < attempts; ++n, index = (index + 1) % 4) {
    RTS_UI16 port = RTS_UI16(UDP_BASE_PORT + index);
    RTS_HANDLE s = udp_socket(false);
    if (rts_invalid(s)) {
      NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "Failed to create a receive socket");
      return ERR_FAILED;
    }
    RTS_UI32 bindIp = udp_st.set.bindOption == 1 ? 0 : e.a.ip;
    bool ok = bind_to(s, bindIp, port);
    if (ok && udp_st.set.bindOption == 2) {
      // The first bind only tests the port; the sockets that stay share it.
      SysSockClose(s);
      s = udp_socket(true);
      ok = !rts_invalid(s) && bind_to(s, bindIp, port);
      if (ok && !e.a.placeholder && e.a.pppRemote == 0) {
        e.bcastSock = udp_socket(true);
        ok = !rts_invalid(e.bcastSock) && bind_to(e.bcastSock, e.a.ip | e.a.hostMask, port);
      }
    }
    // Stored even on failure so that close_sockets below releases it.
    e.sock = s;
    if (ok) {
      e.a.portIndex = RTS_UI32(index);
      return ERR_OK;
    }
    // Closes this attempt's sockets before the next port is tried.
    close_sockets(e);
  }
  NetLog(CMPID_CmpBlkDrvUdp, LOG_WARNING, "No free receive-port found for network interface: <ipaddress>%s</ipaddress>!",
      SysSockDottedIp(e.a.ip).c_str());
  return ERR_FAILED;
}

RTS_RESULT udp_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length);

// Enters an adapter (or the placeholder, adapter null) into entry `e`.
void enter(Entry& e, const Adapter* adapter) {
  // The slot index doubles as the driver handle the router passes back to udp_send_block.
  RTS_I32 index = RTS_I32(&e - udp_st.table);
  // A placeholder taken over by an adapter is unregistered and closed first.
  if (e.a.placeholder) clear_entry(e);
  e.a.ip = adapter ? adapter->ip : UDP_LOCALHOST;
  e.a.placeholder = adapter == nullptr;
  e.a.adapterMask = adapter ? adapter->mask : 0xFFFFFFFFu;
  e.a.pppRemote = e.configuredPpp;
  e.hasAdapter = adapter != nullptr;
  if (adapter) e.adapter = *adapter;
  // Host mask precedence: none for the placeholder, then a configured mask, then the adapter's
  // nonzero mask, then the address class.
  if (adapter == nullptr) e.a.hostMask = 0;
  else if (e.configuredMask != NO_MASK) e.a.hostMask = ~e.configuredMask;
  else if (adapter && adapter->mask != 0) e.a.hostMask = ~adapter->mask;
  else e.a.hostMask = UdpClassHostMask(e.a.ip);
  char name[NETWORKINTERFACE_NAME_SIZE];
  if (e.configuredName[0]) CMUtlSafeStrCpy(name, sizeof name, e.configuredName);
  else if (adapter) std::snprintf(name, sizeof name, "ether %d", RTS_I32(adapter->id));
  else CMUtlSafeStrCpy(name, sizeof name, "ether local");
  // On failure the slot is emptied (ip 0 makes it free) but its configuration is restored, so a
  // later compare can fill it again.
  auto fail = [&e] {
    close_sockets(e);
    RTS_UI32 keepIp = e.configuredIp, keepMask = e.configuredMask, keepPpp = e.configuredPpp;
    RTS_I32 keepPort = e.configuredPort;
    char keepName[NETWORKINTERFACE_NAME_SIZE];
    std::memcpy(keepName, e.configuredName, sizeof keepName);
    e = {};
    e.itf = RTS_INVALID_ITF;
    e.sock = e.bcastSock = RTS_INVALID_HANDLE;
    e.configuredIp = keepIp;
    e.configuredMask = keepMask;
    e.configuredPpp = keepPpp;
    e.configuredPort = keepPort;
    std::memcpy(e.configuredName, keepName, sizeof keepName);
  };
  if (!UdpHostMaskValid(e.a.hostMask)) {
    NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "Invalid network mask for interface <name>%s</name>", name);
    return fail();
  }
  // A point-to-point adapter is used only with a configured remote address.
  if (adapter && adapter->ppp && e.configuredPpp == 0) return fail();
  if (e.configuredPpp != 0 && (e.configuredPpp & ~e.a.hostMask) != (e.a.ip & ~e.a.hostMask)) {
    NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "PPPRemoteAddress does not match with IP address and network mask");
    return fail();
  }
  e.hostBits = UdpHostBits(e.a.hostMask);
  e.addressBytes = UdpAddressBytes(e.a.hostMask);
  if (create_sockets(e) != ERR_OK) return fail();
  NetLog(CMPID_CmpBlkDrvUdp, LOG_INFO, "Network interface: <ipaddress>%s</ipaddress>, subnetmask <subnetmask>%s</subnetmask>",
      SysSockDottedIp(e.a.ip).c_str(), SysSockDottedIp(~e.a.hostMask).c_str());
  NetworkInterfaceInfo info{};
  info.send = &udp_send_block;
  info.driverHandle = RTS_UINTPTR(index);
  info.maxBlockSize = ROUTER_MAX_PACKET;
  info.addressBits = e.hostBits + 2;
  info.address = UdpOwnAddress(e.a);
  CMUtlSafeStrCpy(info.name, sizeof info.name, name);
  info.driverType = BDT_UDP;
  // On failed registration the slot stays occupied but unregistered and without sockets;
  // compare_adapters clears such slots after any unregistration.
  if (RouterRegisterNetworkInterface2(&info, &e.itf) != ERR_OK) {
    e.itf = RTS_INVALID_ITF;
    close_sockets(e);
  }
}

bool is_free(const Entry& e) { return e.a.ip == 0; }
// Free slots, and placeholders not configured for localhost, can receive an adapter.
bool takeable(const Entry& e) { return is_free(e) || (e.a.placeholder && e.configuredIp != UDP_LOCALHOST); }

Entry* entry_for(const Adapter& ad) {
  for (RTS_I32 i = 0; i < udp_st.configured && i < udp_st.count; ++i) {
    Entry& e = udp_st.table[i];
    if (!takeable(e)) continue;
    RTS_UI32 mask = e.configuredMask != NO_MASK ? e.configuredMask : ad.mask;
    if (e.configuredIp == ad.ip || e.configuredIp == (ad.ip & mask)) return &e;
  }
  for (RTS_I32 i = udp_st.configured; i < udp_st.count; ++i)
    if (takeable(udp_st.table[i])) return &udp_st.table[i];
  return nullptr;
}

// Matches by ip and adapter id, so an adapter whose address changed counts as new.
bool adapter_listed(const Adapter& ad) {
  for (RTS_I32 i = 0; i < udp_st.count; ++i)
    if (udp_st.table[i].hasAdapter && udp_st.table[i].adapter.ip == ad.ip && udp_st.table[i].adapter.id == ad.id) return true;
  return false;
}

// Brings the table in line with the adapter list (under the driver's semaphore).
void compare_adapters() {
  std::vector<Adapter> now = usable_adapters();
  bool unregistered = false;
  // First drops slots whose adapter vanished, changed address or, when the mask came from the
  // adapter, changed mask; then enters new adapters; then adds or removes the placeholder.
  for (RTS_I32 i = 0; i < udp_st.count; ++i) {
    Entry& e = udp_st.table[i];
    if (!e.hasAdapter) continue;
    auto it = std::find_if(now.begin(), now.end(), [&](const Adapter& a) { return a.id == e.adapter.id; });
    bool gone = it == now.end() || it->ip != e.a.ip ||
                (e.configuredMask == NO_MASK && e.adapter.mask != 0 && ~it->mask != e.a.hostMask);
    if (!gone) continue;
    unregistered |= e.itf != RTS_INVALID_ITF;
    clear_entry(e);
  }
  // A new adapter with no slot left is skipped until a later compare.
  for (const Adapter& ad : now)
    if (!adapter_listed(ad))
      if (Entry* e = entry_for(ad)) enter(*e, &ad);
  // Point-to-point entries are ignored here. The placeholder is entered when no other entry exists
  // or a localhost-configured slot is free, and dropped once a real adapter is in and localhost
  // was not configured.
  bool placeholder = false, real = false;
  Entry* freeLocal = nullptr;
  for (RTS_I32 i = 0; i < udp_st.count; ++i) {
    Entry& e = udp_st.table[i];
    if (e.a.pppRemote != 0) continue;
    if (e.a.placeholder) placeholder = true;
    else if (!is_free(e)) real = true;
    if (is_free(e) && e.configuredIp == UDP_LOCALHOST && !freeLocal) freeLocal = &e;
  }
  if ((!placeholder && !real) || freeLocal) {
    Entry* target = freeLocal;
    for (RTS_I32 i = 0; !target && i < udp_st.count; ++i)
      if (is_free(udp_st.table[i])) target = &udp_st.table[i];
    if (target) enter(*target, nullptr);
  } else if (placeholder && real && !udp_st.placeholderConfigured) {
    for (RTS_I32 i = 0; i < udp_st.count; ++i)
      if (udp_st.table[i].a.placeholder) {
        unregistered |= udp_st.table[i].itf != RTS_INVALID_ITF;
        clear_entry(udp_st.table[i]);
      }
  }
  // Slots whose registration failed are cleared, so adapter_listed no longer finds their adapters
  // and the next compare enters them again.
  if (unregistered)
    for (RTS_I32 i = 0; i < udp_st.count; ++i)
      if (udp_st.table[i].hasAdapter && udp_st.table[i].itf == RTS_INVALID_ITF) clear_entry(udp_st.table[i]);
  udp_st.lastCompare = SysTimeGetMs();
}

bool compare_due() {
  // Unsigned subtraction stays right when the ms counter wraps; a cycle of 0 or less turns
  // periodic compares off.
  return udp_st.set.cycleSeconds > 0 && SysTimeGetMs() - udp_st.lastCompare >= RTS_UI32(udp_st.set.cycleSeconds) * 1000u;
}

// Full-buffer and would-block errors map to ERR_BUSY; a short send counts as failure.
RTS_RESULT send_to(RTS_HANDLE s, const UdpTarget& t, const RTS_UI8* data, RTS_I32 length) {
  SOCKADDRESS a = NetSockAddress(t.ip, t.port);
  RTS_RESULT r = ERR_OK;
  RTS_SIZE n = SysSockSendTo(s, reinterpret_cast<const char*>(data), RTS_SIZE(length), 0, &a, sizeof a, &r);
  if (r == ERR_SOCK_NOBUFS || r == ERR_SOCK_WOULDBLOCK) return ERR_BUSY;
  return r == ERR_OK && n == RTS_SIZE(length) ? ERR_OK : ERR_FAILED;
}

RTS_RESULT udp_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length) {
  // driverHandle is the table index given at registration. Called under the router's lock, so it
  // takes no driver lock.
  if (udp_st.table == nullptr || driverHandle >= RTS_UINTPTR(udp_st.count) || data == nullptr || length <= 0)
    return ERR_PARAMETER;
  Entry* e = &udp_st.table[driverHandle];
  // A zero-length destination is broadcast; any other length must equal the entry's address width.
  if (is_free(*e) || rts_invalid(e->sock) || (destination.length != 0 && destination.length != e->addressBytes))
    return ERR_PARAMETER;
  if (UdpIsBroadcast(e->a, destination)) {
    UdpTarget targets[8];
    RTS_I32 n = UdpBroadcastTargets(e->a, udp_st.set.sendGlobal == 1, targets);
    // ERR_BUSY from any target wins over ERR_FAILED, which is kept only while nothing was busy.
    RTS_RESULT result = ERR_OK;
    for (RTS_I32 i = 0; i < n; ++i) {
      RTS_RESULT r = send_to(e->sock, targets[i], data, length);
      if (r == ERR_BUSY) result = ERR_BUSY;
      else if (r != ERR_OK && result == ERR_OK) result = ERR_FAILED;
    }
    return result;
  }
  UdpTarget t = UdpUnicastTarget(e->a, destination);
  if ((udp_st.set.sortOption & 2) && e->a.hostMask == 0xFFFFFFFFu && e->a.adapterMask != 0 &&
      (t.ip & e->a.adapterMask) != (e->a.ip & e->a.adapterMask)) {
    // A unicast into another network leaves through that network's own entry.
    for (RTS_I32 i = 0; i < udp_st.count; ++i) {
      Entry& o = udp_st.table[i];
      if (&o == e || is_free(o) || rts_invalid(o.sock) || o.a.hostMask != 0xFFFFFFFFu) continue;
      if ((t.ip & o.a.adapterMask) != (o.a.ip & o.a.adapterMask)) continue;
      // The packet's sender address is replaced by the other entry's own address, zero-padded on
      // the left; snd.length counts 16-bit words, e.g. 5 address bytes need 3 words. The search
      // stops at the first entry of that network even if the rewrite is skipped.
      RouterAddressRef rcv{}, snd{};
      if (RouterGetBlkAddresses(data, length, &rcv, &snd, nullptr) == ERR_OK &&
          snd.length == RTS_UI32(o.addressBytes + 1) / 2) {
        BlkDrvAddress own = UdpOwnAddress(o.a);
        std::memset(snd.words, 0, 2 * snd.length);
        std::memcpy(snd.words + 2 * snd.length - own.length, own.bytes, own.length);
        e = &o;
      }
      break;
    }
  }
  return send_to(e->sock, t, data, length);
}

// Reads up to five datagrams of one entry; true when anything was read.
bool read_entry(RTS_I32 index, bool bcastMarked) {
  // The lock is held per datagram only; itf and addressing are copied out so the router is called
  // without the driver lock.
  bool any = false;
  for (int n = 0; n < 5; ++n) {
    RTS_UI8 buffer[DATAGRAM_MAX];
    SOCKADDRESS from{};
    RTS_SIZE got = 0;
    RTS_RESULT r = ERR_FAILED;
    RTS_UI32 itf;
    UdpAddressing a;
    {
      UdpLock lock;
      Entry& e = udp_st.table[index];
      if (is_free(e) || rts_invalid(e.sock)) return any;
      RTS_I32 waiting = 0;
      RTS_HANDLE s = e.sock;
      // The broadcast socket is read when select marked it (first pass only) or when it holds
      // data.
      if (!rts_invalid(e.bcastSock) &&
          ((n == 0 && bcastMarked) || (SysSockIoctl(e.bcastSock, SOCKET_FIONREAD, &waiting) == ERR_OK && waiting > 0)))
        s = e.bcastSock;
      got = SysSockRecvFrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0, &from, sizeof from, &r);
      itf = e.itf;
      a = e.a;
    }
    // An empty datagram (answered as "closed" on a datagram socket) was taken off the queue all
    // the same: the ones behind it are read in this round, not after a pause, or a stream of
    // empty datagrams would stall every channel.
    if (r == ERR_SOCK_CLOSED && got == 0) {
      any = true;
      continue;
    }
    if (r != ERR_OK) return any;
    any = true;
    RTS_UI32 ip = SysSockNtohl(from.sin_addr);
    RTS_UI16 port = SysSockNtohs(from.sin_port);
    // A rejected sender still counts as something read.
    if (!UdpAcceptSender(a, ip, port)) continue;
    // SortOption bit 1: a datagram from outside this entry's network goes to the first entry whose
    // network holds the sender, and is dropped if none does.
    if ((udp_st.set.sortOption & 1) && !a.placeholder && (ip & ~a.hostMask) != (a.ip & ~a.hostMask)) {
      UdpLock lock;
      RTS_I32 k = 0;
      while (k < udp_st.count &&
             (is_free(udp_st.table[k]) || (ip & ~udp_st.table[k].a.hostMask) != (udp_st.table[k].a.ip & ~udp_st.table[k].a.hostMask)))
        ++k;
      if (k == udp_st.count) continue;
      itf = udp_st.table[k].itf;
      a = udp_st.table[k].a;
    }
    // Datagrams for an unregistered entry are dropped.
    if (itf == RTS_INVALID_ITF) continue;
    RouterHandleData(itf, UdpSenderAddress(a, ip, port), buffer, RTS_I32(got));
  }
  return any;
}

void pause_ms(RTS_UI32 ms) {
  // Without a task there is no pause, so single-tasking polls never sleep.
  if (rts_invalid(udp_st.task)) return;
  SysTaskWaitSleep(udp_st.task, ms);
}

enum class Round { read, timedOut, idle };

// One receive round: wait up to `waitMs` for any socket, then read every entry.
Round receive_round(RTS_I32 waitMs) {
  // The adapter compare and the fd set are built under the lock; the select runs without it.
  SOCKET_FD_SET set;
  SysSockFdZero(&set);
  {
    UdpLock lock;
    if (compare_due()) compare_adapters();
    for (RTS_I32 i = 0; i < udp_st.count; ++i) {
      Entry& e = udp_st.table[i];
      if (is_free(e)) continue;
      if (!rts_invalid(e.sock)) SysSockFdInit(e.sock, &set);
      if (!rts_invalid(e.bcastSock)) SysSockFdInit(e.bcastSock, &set);
    }
  }
  // With nothing to wait on, the task pauses 100 ms instead of spinning; the polling call (waitMs
  // 0) returns at once.
  if (set.fd_count == 0) {
    if (waitMs > 0) pause_ms(100);
    return Round::timedOut;
  }
  // waitMs goes in as microseconds: 97 becomes 97000.
  SOCKET_TIMEVAL timeout{0, waitMs * 1000};
  RTS_I32 ready = 0;
  RTS_RESULT r = SysSockSelect(RTS_I32(set.fd_count), &set, nullptr, nullptr, &timeout, &ready);
  if (r == ERR_SOCK_TIMEDOUT) return Round::timedOut;
  if (r != ERR_OK) {
    if (udp_st.selectFailures++ < 10)
      NetLog(CMPID_CmpBlkDrvUdp, LOG_WARNING, "CAL_SysSockSelect failed, this may decrease the communication performance");
    if (waitMs > 0) pause_ms(20);
    return Round::timedOut;
  }
  bool any = false;
  for (RTS_I32 i = 0; i < udp_st.count; ++i) {
    bool bcastMarked = false;
    {
      UdpLock lock;
      // Only the select mark is read here; read_entry takes the lock again per datagram.
      bcastMarked = !rts_invalid(udp_st.table[i].bcastSock) && SysSockFdIsset(udp_st.table[i].bcastSock, &set);
    }
    any |= read_entry(i, bcastMarked);
  }
  return any ? Round::read : Round::idle;
}

void udp_task_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    NetTaskCheckFault("BlkDrvUdp");
    // The select already waited on a time-out; a pause is only for a ready socket that gave nothing.
    if (receive_round(97) == Round::idle) SysTaskWaitSleep(p->hTask, 5);
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

void udp_read_settings() {
  UdpSettings& s = udp_st.set;
  bool present = false;
  // Clamped to 0..15 only when the key exists; the default is 8.
  s.maxInterfaces = udp_int_setting("MaxInterfaces", 8, &present);
  if (present) {
    s.maxInterfaces = std::clamp(s.maxInterfaces, 0, 15);
    NetLog(CMPID_CmpBlkDrvUdp, LOG_INFO, "Number of interfaces is set to <numitfs>%d</numitfs>", s.maxInterfaces);
  }
  s.cycleSeconds = udp_int_setting("UdpSysSocketUpdateCycleTime", 5);
  s.sortAtStartup = udp_int_setting("SortAdaptersAtStartup", 0);
  s.sendGlobal = udp_int_setting("SendGlobalBroadcast", 0);
  RTS_I32 port = udp_int_setting("DefaultPortIndex", 2);
  // Values below 0 become 0 and above 2 become 3, so only 0 to 3 result.
  s.defaultPort = port < 0 ? 0 : port > 2 ? 3 : port;
  s.bindOption = udp_int_setting("BindOption", 0);
  s.sortOption = udp_int_setting("SortOption", 2);
}

// Runs under the driver's semaphore at CH_INIT3: allocates maxInterfaces slots, fills the first
// from itf.<n>.* keys, enters a configured localhost placeholder, optionally sorted adapters, and
// finally runs a full compare.
void build_table() {
  RTS_RESULT r = ERR_OK;
  udp_st.count = 0;
  udp_st.configured = 0;
  udp_st.placeholderConfigured = false;
  if (udp_st.set.maxInterfaces <= 0) return;
  udp_st.table = static_cast<Entry*>(SysMemAllocData(udp_tag, sizeof(Entry) * RTS_SIZE(udp_st.set.maxInterfaces), &r));
  if (udp_st.table == nullptr) return;
  udp_st.count = udp_st.set.maxInterfaces;
  for (RTS_I32 i = 0; i < udp_st.count; ++i) {
    udp_st.table[i] = {};
    udp_st.table[i].itf = RTS_INVALID_ITF;
    udp_st.table[i].sock = udp_st.table[i].bcastSock = RTS_INVALID_HANDLE;
    udp_st.table[i].configuredMask = NO_MASK;
    udp_st.table[i].configuredPort = -1;
  }
  bool anyZeroNet = false;
  for (RTS_I32 n = 0; n < udp_st.count; ++n) {
    char key[48], text[64];
    std::snprintf(key, sizeof key, "%s.%d.%s", "itf", n, "ipaddress");
    if (!string_setting(key, text, sizeof text)) continue;
    // Configured slots are packed: with itf.0 absent and itf.1 present, itf.1 fills slot 0.
    Entry& e = udp_st.table[udp_st.configured];
    if (!NetParseIp(text, &e.configuredIp))
      NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "Invalid ip address <ipaddress>%s</ipaddress> in configuration of interface <interface>%d</interface>",
          text, n);
    std::snprintf(key, sizeof key, "%s.%d.%s", "itf", n, "name");
    string_setting(key, e.configuredName, sizeof e.configuredName);
    std::snprintf(key, sizeof key, "%s.%d.%s", "itf", n, "networkmask");
    if (string_setting(key, text, sizeof text) && !NetParseIp(text, &e.configuredMask)) {
      NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "Invalid network mask <subnetmask>%s</subnetmask> in configuration of interface <interface>%d</interface>",
          text, n);
      e.configuredMask = NO_MASK;
    }
    std::snprintf(key, sizeof key, "%s.%d.%s", "itf", n, "portindex");
    // -1 (absent) leaves the port automatic; values outside 0..3 are logged and also become -1.
    RTS_I32 port = udp_int_setting(key, -1);
    if (port != -1 && (port < 0 || port > 3)) {
      NetLog(CMPID_CmpBlkDrvUdp, LOG_ERROR, "Invalid port index <index>%d</index> in configuration file", port);
      port = -1;
    }
    e.configuredPort = port;
    std::snprintf(key, sizeof key, "%s.%d.%s", "itf", n, "PPPRemoteAddress");
    if (string_setting(key, text, sizeof text) && NetParseIp(text, &e.configuredPpp))
      NetLog(CMPID_CmpBlkDrvUdp, LOG_INFO, "PPP remote address set to: <ipaddress>%s</ipaddress>", text);
    // An entry with ip 0, mask 0 and no name makes the unconfigured slots use mask 0 too, so enter
    // gives them host mask 0xFFFFFFFF: the whole ip becomes the host part.
    if (e.configuredIp == 0 && e.configuredMask == 0 && e.configuredName[0] == 0) anyZeroNet = true;
    if (e.configuredIp == UDP_LOCALHOST) udp_st.placeholderConfigured = true;
    ++udp_st.configured;
  }
  if (anyZeroNet)
    for (RTS_I32 i = udp_st.configured; i < udp_st.count; ++i) udp_st.table[i].configuredMask = 0;
  if (udp_st.placeholderConfigured) {
    for (RTS_I32 i = 0; i < udp_st.count; ++i)
      if (udp_st.table[i].configuredIp == UDP_LOCALHOST) {
        enter(udp_st.table[i], nullptr);
        break;
      }
  }
  if (udp_st.set.sortAtStartup == 1) {
    std::vector<Adapter> list = usable_adapters();
    // Sorted by ascending ip and capped at 30, so slots are assigned in address order rather than
    // adapter-list order.
    std::sort(list.begin(), list.end(), [](const Adapter& a, const Adapter& b) { return a.ip < b.ip; });
    if (list.size() > 30) list.resize(30);
    for (const Adapter& ad : list)
      if (Entry* e = entry_for(ad)) enter(*e, &ad);
  }
  compare_adapters();
}

void release_table() {
  // Each slot is unregistered and closed before the memory is freed.
  for (RTS_I32 i = 0; udp_st.table && i < udp_st.count; ++i) clear_entry(udp_st.table[i]);
  if (udp_st.table) SysMemFreeData(udp_tag, udp_st.table);
  udp_st.table = nullptr;
  udp_st.count = 0;
}

constexpr NetDriverTask udp_driver_task{CMPID_CmpBlkDrvUdp, "BlkDrvUdp", &udp_task_body, &udp_st.task, &udp_st.singleTasking,
                                    "Blockdriver UDP: Could not create the communication thread. Running in singletasking mode", 5000};
using UdpTask = NetDriverTaskOf<udp_driver_task>;

RTS_RESULT udp_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2:
      takenPort = 0;
      udp_st.set = UdpSettings{};
      udp_st.table = nullptr;
      udp_st.count = 0;
      udp_st.singleTasking = false;
      udp_st.selectFailures = 0;
      break;
    case CH_INIT3: {
      RTS_RESULT r = ERR_OK;
      if (rts_invalid(udp_st.sem)) udp_st.sem = SysSemCreate(&r);
      if (rts_invalid(udp_st.sem)) return r;
      UdpLock lock;
      udp_read_settings();
      build_table();
      break;
    }
    case CH_INIT_FINISHED: {
      {
        UdpLock lock;
        // Backdated by 5001 ms so that, with the default 5 s cycle, the task's first round
        // compares at once.
        udp_st.lastCompare = SysTimeGetMs() - 5001;
      }
      UdpTask::Start();
      break;
    }
    // The task stops here, before CH_EXIT2 frees the table it reads.
    case CH_EXIT_COMM: UdpTask::Stop(); break;
    case CH_EXIT2:
      if (!rts_invalid(udp_st.sem)) {
        {
          UdpLock lock;
          release_table();
        }
        SysSemDelete(udp_st.sem);
        udp_st.sem = RTS_INVALID_HANDLE;
      }
      break;
    case CH_COMM_CYCLE:
      // Without a task, each comm cycle polls once with no wait.
      if (udp_st.singleTasking && !rts_invalid(udp_st.sem)) receive_round(0);
      break;
    default: break;
  }
  return ERR_OK;
}

const char* const udp_imports[] = {"RouterRegisterNetworkInterface2", "RouterUnregisterNetworkInterface",
                               "RouterHandleData", "SysSockCreate", "SysTaskCreate2", nullptr};
ComponentDescription udp_description{"CmpBlkDrvUdp", CMPID_CmpBlkDrvUdp, RTS_VERSION, nullptr, nullptr, &udp_hook,
                                 &rts_no_instances, nullptr, udp_imports};
}  // namespace

RTS_RESULT CmpBlkDrvUdp__Entry(CMInitStruct* init) { return RtsComponent<udp_description>::Entry(init); }

// 0 until some bind found a port in use; reset at CH_INIT2.
int BlkDrvUdpTakenPort() { return takenPort.load(); }
