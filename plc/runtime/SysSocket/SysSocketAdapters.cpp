/*
 * Keeps a process-wide list of the host's IPv4 addresses as adapter entries and hands out pointers
 * to them for first/next iteration, by plain pointer and by a copied record for IEC programs. Each
 * refresh combines getifaddrs, the interfaces' packet addresses for the MAC, and /proc/net/route
 * for default gateways. The list is built at init and refreshed by every first-adapter call until
 * the communication phase starts; after that only the comm-cycle hook refreshes it, at most every
 * 5000 ms, and the exit hook clears it. Setting an address checks an allow list in the settings
 * and posts a before event and an after event around the attempt. The file also pings a host with
 * ICMP echo requests.
 */
#include "plc/runtime/SysSocket/SysSocketAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr RTS_UI32 adapt_cmp_id = CMPID_SysSocket;
constexpr RTS_SIZE name_size = 256;

// Each entry owns the text that info's name and description pointers point at, so it lives on the
// heap behind a unique_ptr. Growing the vector moves only the owning pointers, never the entries.
// stale marks an entry that the refresh in progress has not yet seen.
struct AdapterEntry {
  SOCK_ADAPTER_INFORMATION info{};
  RTS_WCHAR name[name_size]{};
  RTS_WCHAR description[name_size]{};
  bool stale = false;
};

// Entries keep their address until hook 13: the pointers handed out stay valid.
std::mutex list_mutex;
std::vector<std::unique_ptr<AdapterEntry>> entries;
// Stays false until the first successful refresh. Until then the first and next calls answer
// ERR_NOTINITIALIZED.
bool list_exists = false;
std::atomic<bool> cycling{false};  // from hook 5 on only hook 20 refreshes
// Time in ms of the last successful refresh. The cycle hook compares it by unsigned subtraction,
// so a wrap of the ms counter still gives the elapsed time.
std::atomic<RTS_UI32> last_refresh{0};
RTS_HANDLE adapt_events[2] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE};

// An empty text is converted as one space and then cut back to empty, so the conversion is never
// called with a length of zero.
void to_wide(const std::string& text, RTS_WCHAR* out) {
  CMUtlUtf8ToW(text.empty() ? " " : text.c_str(), text.empty() ? 1 : text.size(), out, name_size);
  if (text.empty()) out[0] = 0;
}
// Reads at most name_size wide units, with room for three UTF-8 bytes per unit.
std::string to_utf8(const RTS_WCHAR* text) {
  char out[name_size * 3];
  CMUtlWToUtf8(text, name_size, out, sizeof out);
  return out;
}

// The first default gateway of each interface, from the kernel's routing table.
std::map<std::string, RTS_UI32> default_gateways() {
  std::map<std::string, RTS_UI32> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  // The first line holds the column headers and is dropped.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    // Only default routes, with an all-zero destination, count. count() keeps the first one listed
    // for each interface. A line with fewer than three fields fails the extraction and is skipped.
    if (fields >> name >> destination >> gateway && destination == "00000000" && !gateways.count(name))
      gateways[name] = RTS_UI32(std::stoul(gateway, nullptr, 16));  // already in network order
  }
  return gateways;
}

// Tries the keys Adapter.0.Name, Adapter.1.Name and so on in order, and returns false at the first
// key that cannot be read. Only the first index whose name matches decides: setting is allowed
// only when its EnableSetIpAndMask reads exactly 1, and an unreadable value leaves the default 0.
bool allowed_to_set(const std::string& name) {
  for (int n = 0;; ++n) {
    char key[64], value[name_size];
    CMUtlsnprintf(key, sizeof key, "%s.%d.%s", "Adapter", n, "Name");
    RTS_I32 size = sizeof value;
    if (SettgGetStringValue("SysSocket", key, value, &size, "", 0) != ERR_OK) return false;
    if (name == value) {
      RTS_I32 enable = 0;
      CMUtlsnprintf(key, sizeof key, "%s.%d.%s", "Adapter", n, "EnableSetIpAndMask");
      SettgGetIntValue("SysSocket", key, &enable, 0, 0);
      return enable == 1;
    }
  }
}

template <typename T>
void set_if_changed(T& field, T value) {
  if (field != value) field = value;
}

// The packet addresses and the gateways are gathered before the lock is taken. A failing
// getifaddrs returns ERR_FAILED and leaves the list untouched.
RTS_RESULT refresh() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return ERR_FAILED;
  std::map<std::string, const sockaddr_ll*> hardware;
  for (ifaddrs* a = all; a; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET) hardware[a->ifa_name] = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
  auto gateways = default_gateways();
  std::lock_guard lock(list_mutex);
  for (auto& e : entries) e->stale = true;
  std::map<std::string, int> index_of_adapter;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    // Counts the addresses seen per interface. The first address of eth0 is named "eth0", the
    // second "eth0:1", the third "eth0:2"; index 1 and above also get ADAPTER_FLAG_FURTHER_ADDRESS
    // below.
    int index = index_of_adapter[a->ifa_name]++;
    std::string name = a->ifa_name + (index > 0 ? ":" + std::to_string(index) : std::string());
    AdapterEntry* e = nullptr;
    // New entries are added only when no name matches, so at most one entry carries a given name.
    for (auto& candidate : entries)
      if (to_utf8(candidate->name) == name) e = candidate.get();
    if (e == nullptr) {
      entries.push_back(std::make_unique<AdapterEntry>());
      e = entries.back().get();
      to_wide(name, e->name);
      to_wide(a->ifa_name, e->description);
      // The id is the entry's position in the vector. Entries are removed only at exit, so an id
      // stays the same across refreshes.
      e->info.ulId = RTS_UI32(entries.size() - 1);
      e->info.pwszName = e->name;
      e->info.pwszDescription = e->description;
      // The allowed flag is read from the settings once, when the entry is created. The flags
      // below keep it while all other flags are recomputed on each refresh.
      if (allowed_to_set(name)) e->info.ulFlags |= ADAPTER_FLAG_SET_ALLOWED;
    }
    // Callers read the entries through the pointers handed out, without the list lock:
    // a refresh writes only what changed, so an unchanged adapter is never written under them.
    SOCK_ADAPTER_INFORMATION& info = e->info;
    set_if_changed(info.ulStructSize, RTS_UI32(sizeof info));
    set_if_changed(info.iStructVersion, decltype(info.iStructVersion)(1));
    // The MAC is copied only from a packet address of at least 6 bytes; otherwise the earlier
    // value stays, which is zero for a new entry.
    if (auto hw = hardware.find(a->ifa_name); hw != hardware.end() && hw->second->sll_halen >= 6 &&
        std::memcmp(info.byMac, hw->second->sll_addr, 6) != 0)
      std::memcpy(info.byMac, hw->second->sll_addr, 6);
    std::string wireless = std::string("/sys/class/net/") + a->ifa_name + "/wireless";
    // The checks run in order: loopback, then point-to-point, then wireless when
    // /sys/class/net/<name>/wireless exists, and Ethernet otherwise.
    set_if_changed(info.usType, decltype(info.usType)((a->ifa_flags & IFF_LOOPBACK)      ? ADAPTER_TYPE_LOOPBACK
                                                      : (a->ifa_flags & IFF_POINTOPOINT) ? ADAPTER_TYPE_PPP
                                                      : access(wireless.c_str(), F_OK) == 0 ? ADAPTER_TYPE_WIRELESS
                                                                                            : ADAPTER_TYPE_ETHERNET));
    set_if_changed(info.ulIpAddr, RTS_UI32(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    set_if_changed(info.ulNetMask,
                   RTS_UI32(a->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr : 0));
    auto gw = gateways.find(a->ifa_name);
    set_if_changed(info.ulGateway, RTS_UI32(gw == gateways.end() ? 0 : gw->second));
    RTS_UI32 flags = info.ulFlags & ADAPTER_FLAG_SET_ALLOWED;
    // An adapter counts as operational only when both UP and RUNNING are set.
    if ((a->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) flags |= ADAPTER_FLAG_NOT_OPERATIONAL;
    if (index > 0) flags |= ADAPTER_FLAG_FURTHER_ADDRESS;
    if (gw != gateways.end()) flags |= ADAPTER_FLAG_GATEWAY;
    set_if_changed(info.ulFlags, flags | ADAPTER_FLAG_PRESENT);
    e->stale = false;
  }
  // An entry not seen in this refresh loses PRESENT but stays in the vector, so pointers already
  // handed out keep pointing at it.
  for (auto& e : entries)
    if (e->stale && (e->info.ulFlags & ADAPTER_FLAG_PRESENT)) e->info.ulFlags &= ~ADAPTER_FLAG_PRESENT;
  freeifaddrs(all);
  list_exists = true;
  last_refresh = SysTimeGetMs();
  return ERR_OK;
}

// Returns the first present entry at index i or later. Callers hold list_mutex.
SOCK_ADAPTER_INFORMATION* present_from(std::size_t i) {
  for (; i < entries.size(); ++i)
    if (entries[i]->info.ulFlags & ADAPTER_FLAG_PRESENT) return &entries[i]->info;
  return nullptr;
}

std::atomic<bool> adapt_set_reported{false};
}  // namespace

// Once cycling is on, this returns the list as the cycle hook last left it. It answers ERR_FAILED
// when no adapter is present. The returned pointer stays valid until the exit hook.
SOCK_ADAPTER_INFORMATION* SysSockGetFirstAdapterInfo(RTS_RESULT* result) {
  if (!cycling) refresh();
  std::lock_guard lock(list_mutex);
  if (!list_exists) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return nullptr;
  }
  SOCK_ADAPTER_INFORMATION* first = present_from(0);
  rts_set_result(result, first ? ERR_OK : ERR_FAILED);
  return first;
}

// Does not refresh. It finds previous by address, so only a pointer from this list is accepted,
// and the walk skips entries that are no longer present.
SOCK_ADAPTER_INFORMATION* SysSockGetNextAdapterInfo(SOCK_ADAPTER_INFORMATION* previous, RTS_RESULT* result) {
  if (previous == nullptr || rts_invalid(previous)) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(list_mutex);
  if (!list_exists) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return nullptr;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (&entries[i]->info != previous) continue;
    SOCK_ADAPTER_INFORMATION* next = present_from(i + 1);
    rts_set_result(result, next ? ERR_OK : ERR_NO_MORE_ENTRIES);
    return next;
  }
  rts_set_result(result, ERR_PARAMETER);  // not one of ours
  return nullptr;
}

RTS_RESULT SysSockSetIpAddressAndNetMask(const RTS_WCHAR* adapterName, const RTS_UI32* ipAddress,
                                         const RTS_UI32* netMask) {
  if (adapterName == nullptr || ipAddress == nullptr || netMask == nullptr) return ERR_PARAMETER;
  std::string name = to_utf8(adapterName);
  // The result starts as ERR_OK or ERR_NO_ACCESS_RIGHTS. The before event receives p, and its
  // handlers may rewrite p.result.
  EVTPARAM_SysSockIpAddressAndNetMask p{adapterName, ipAddress, netMask, allowed_to_set(name) ? ERR_OK : ERR_NO_ACCESS_RIGHTS};
  if (!rts_invalid(adapt_events[0])) EventPost2(adapt_events[0], 1, 1, &p);
  // After the before event: ERR_OK goes on to the check, 56 is reported as ERR_OK without the
  // check, and any other value is passed on unchanged.
  if (p.result == ERR_OK) {
    std::lock_guard lock(list_mutex);
    AdapterEntry* e = nullptr;
    for (auto& candidate : entries)
      if ((candidate->info.ulFlags & ADAPTER_FLAG_PRESENT) && to_utf8(candidate->name) == name) e = candidate.get();
    // ERR_NO_OBJECT when no present entry has that name. Values equal to the current ones give
    // ERR_OK with nothing changed; different values are logged and fail.
    if (e == nullptr) {
      p.result = ERR_NO_OBJECT;
    } else if (e->info.ulIpAddr != *ipAddress || e->info.ulNetMask != *netMask) {
      // The program does not change the host's addresses on Linux.
      rts_log_unavailable_once(adapt_set_reported, adapt_cmp_id, "Setting an adapter's IP address");
      LogAdd(nullptr, adapt_cmp_id, LOG_ERROR, ERR_FAILED, 4,
             "Failed to delete IP address. Please check if runtime is executed with administrator privileges.");
      p.result = ERR_FAILED;
    }
  } else if (p.result == 56) {
    p.result = ERR_OK;
  }
  // The after event sees the final result.
  if (!rts_invalid(adapt_events[1])) EventPost2(adapt_events[1], 1, 1, &p);
  return p.result;
}

// Does not refresh. It compares the parsed address with each present entry's address, both in
// network order, and writes the matching entry's mask as dotted text. ERR_FAILED when no entry
// matches.
RTS_RESULT SysSockGetSubnetMask(const char* ipAddress, char* buffer, RTS_I32 size) {
  RTS_UI32 ip = 0;
  if (buffer == nullptr || size <= 0 || SysSockInetAddr(ipAddress, &ip) != ERR_OK) return ERR_PARAMETER;
  std::lock_guard lock(list_mutex);
  for (auto& e : entries)
    if ((e->info.ulFlags & ADAPTER_FLAG_PRESENT) && e->info.ulIpAddr == ip)
      return SysSockInetNtoa(&e->info.ulNetMask, buffer, size);
  return ERR_FAILED;
}

namespace {
// One's-complement sum of big-endian 16-bit words; an odd last byte counts as a high byte. Carries
// are folded back in: 0xFFFF + 0x0002 = 0x10001 folds to 0x0002, whose complement is 0xFFFD.
RTS_UI16 icmp_checksum(const RTS_UI8* data, RTS_SIZE length) {
  RTS_UI32 sum = 0;
  for (RTS_SIZE i = 0; i + 1 < length; i += 2) sum += RTS_UI32(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += RTS_UI32(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return RTS_UI16(~sum);
}

bool adapt_resolve(const char* host, in_addr* target) {
  if (std::strcmp(host, "255.255.255.255") == 0) {
    target->s_addr = INADDR_BROADCAST;
    return true;
  }
  if (inet_aton(host, target) != 0 && target->s_addr != 0) return true;
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *target = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}
}  // namespace

// 0 ms gives ERR_TIMEOUT at once, and an unresolvable host gives ERR_NO_OBJECT. Requests go out
// with sequence numbers 1, 2, and so on, each waiting for the time that remains, with 25 ms
// between attempts, until a matching reply arrives or timeoutMs has passed. A failed send also
// ends with ERR_TIMEOUT.
RTS_RESULT SysSockPing(const char* host, RTS_UI32 timeoutMs, RTS_UI32* responseTimeMs) {
  if (host == nullptr) return ERR_PARAMETER;
  if (responseTimeMs) *responseTimeMs = 0;
  if (timeoutMs == 0) return ERR_TIMEOUT;
  in_addr target{};
  if (!adapt_resolve(host, &target)) return ERR_NO_OBJECT;
  // An ICMP datagram socket where the system allows it, else a raw one (needs privileges).
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) return ERR_FAILED;
  int ttl = 64;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  int broadcast = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
  // The identifier is the low 16 bits of the process id.
  const RTS_UI16 id = RTS_UI16(getpid());
  RTS_UI32 start = SysTimeGetMs();
  RTS_RESULT result = ERR_TIMEOUT;
  for (RTS_UI16 sequence = 1; result != ERR_OK; ++sequence) {
    RTS_UI32 spent = SysTimeGetMs() - start;
    if (spent > timeoutMs) break;
    // Echo request: type 8, code 0, checksum, identifier, sequence, 32 data bytes 0x20..0x3F.
    RTS_UI8 request[8 + 32] = {8, 0, 0, 0, RTS_UI8(id >> 8), RTS_UI8(id), RTS_UI8(sequence >> 8), RTS_UI8(sequence)};
    for (int i = 0; i < 32; ++i) request[8 + i] = RTS_UI8(0x20 + i);
    RTS_UI16 sum = icmp_checksum(request, sizeof request);
    request[2] = RTS_UI8(sum >> 8);
    request[3] = RTS_UI8(sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) break;
    // The callback polls for up to the given ms, with infinite mapped to -1, and returns true only
    // when a matching echo reply has arrived.
    SysTimeTimedWait(timeoutMs - spent, [&](RTS_UI32 ms) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, ms == RTS_TIMEOUT_INFINITE ? -1 : int(ms)) <= 0) return false;
      RTS_UI8 reply[8220];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &n);
      RTS_SIZE at = 0;
      // The header length is the low nibble of the first byte times 4: 0x45 gives a 20-byte
      // header, so the ICMP message starts at reply[20].
      if (raw && got >= 20) at = RTS_SIZE(reply[0] & 0x0F) * 4;  // a raw reply starts with its IP header
      if (got < ssize_t(at + 8) || reply[at] != 0) return false;  // not an echo reply
      // A datagram socket's identifier is the kernel's; a raw one must carry ours.
      if (raw && RTS_UI16(reply[at + 4] << 8 | reply[at + 5]) != id) return false;
      // A reply must come from the target, except after a broadcast, where any responder counts.
      if (from.sin_addr.s_addr != target.s_addr && target.s_addr != INADDR_BROADCAST) return false;
      result = ERR_OK;
      return true;
    });
    if (result != ERR_OK) SysTimeSleep(25);
  }
  close(fd);
  // The time is measured from the first request, not the last one, and is at least 1 ms.
  if (result == ERR_OK && responseTimeMs) *responseTimeMs = std::max<RTS_UI32>(SysTimeGetMs() - start, 1);
  return result;
}

namespace {
// Clears as many bytes as the caller's size allows. A size below the record size gives
// ERR_BUFFERSIZE; otherwise size is set to the record size. A null entry returns the invalid
// handle and keeps the result that the look-up set. The handle returned is the entry pointer
// itself, which the caller passes back as previous.
RTS_HANDLE iec_copy(SOCK_ADAPTER_INFORMATION* entry, IecAdapterInfo* record, RTS_UI32* size, RTS_RESULT* result) {
  if (record == nullptr || size == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  std::memset(record, 0, std::min<RTS_SIZE>(*size, sizeof *record));
  if (*size < sizeof *record) {
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  *size = sizeof *record;
  if (entry == nullptr) return RTS_INVALID_HANDLE;
  *record = {RTS_UI32(sizeof *record), entry->iStructVersion, entry->ulId, 0, {}, {}, {}, entry->usType,
             entry->ulFlags, entry->ulIpAddr, entry->ulNetMask, entry->ulGateway};
  // Name and description are copied as full 256-unit blocks from the entry's own arrays, which
  // have the same length.
  std::memcpy(record->wszName, entry->pwszName, sizeof record->wszName);
  std::memcpy(record->wszDescription, entry->pwszDescription, sizeof record->wszDescription);
  std::memcpy(record->byMac, entry->byMac, sizeof record->byMac);
  return entry;
}
}  // namespace

RTS_HANDLE SysSockGetFirstAdapterInfoIec(IecAdapterInfo* record, RTS_UI32* size, RTS_RESULT* result) {
  return iec_copy(SysSockGetFirstAdapterInfo(result), record, size, result);
}
RTS_HANDLE SysSockGetNextAdapterInfoIec(RTS_HANDLE previous, IecAdapterInfo* record, RTS_UI32* size, RTS_RESULT* result) {
  return iec_copy(SysSockGetNextAdapterInfo(static_cast<SOCK_ADAPTER_INFORMATION*>(previous), result), record, size, result);
}

// Init builds the list and creates the two events, before and after, in that order. Init-comm
// switches to refreshing from the cycle hook only. Exit deletes the events and clears every entry,
// which invalidates all pointers handed out.
RTS_RESULT SysSockAdapterHook(RTS_UI32 hook) {
  switch (hook) {
    case CH_INIT3:
      refresh();
      EventCreateRow(adapt_events, 2, EVT_SysSockBeforeSetIp, adapt_cmp_id);
      return ERR_OK;
    case CH_INIT_COMM: cycling = true; return ERR_OK;
    case CH_COMM_CYCLE:
      if (cycling && SysTimeGetMs() - last_refresh >= 5000) refresh();
      return ERR_OK;
    case CH_EXIT2: {
      EventDeleteRow(adapt_events, 2);
      std::lock_guard lock(list_mutex);
      entries.clear();
      list_exists = false;
      cycling = false;
      return ERR_OK;
    }
    default: return ERR_OK;
  }
}
