// Connections live in the used list of a memory pool whose lock guards them all. The router
// calls the send function under its own lock, so the order is: router lock, then pool lock;
// the driver never calls the router while holding the pool lock.
#include "plc/net/CmpBlkDrvTcp/CmpBlkDrvTcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plc/net/CmpBlkDrvTcp/TcpFraming.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/net/NetComponents/NetBlkDrv.h"
#include "plc/net/NetComponents/NetLog.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* tcp_tag = "CmpBlkDrvTcp";
constexpr const char* tcp_section = "CmpBlkDrvTcp";
// tcp_send_block rejects every driverHandle other than this value.
constexpr RTS_UINTPTR DRIVER_HANDLE = 0x7C9;
constexpr RTS_UI32 LOCALHOST = 0x7F000001u;
// Callers that may wait for their accept: a burst of connects beyond the backlog has its
// surplus SYNs dropped, and each of those callers waits a second or more for a retry.
constexpr RTS_I32 LISTEN_BACKLOG = 256;

// CONNECTING and FAILED are passing states: poll_connecting turns CONNECTING into CONNECTED or
// FAILED, and check_timeouts closes FAILED connections.
enum ConnState : RTS_I32 { CLOSED = 0, ACCEPTED = 1, CONNECTED = 2, CONNECTING = 3, FAILED = 4 };

struct TcpConnection {
  RTS_HANDLE sock;
  // Together with lastSent, in ms: check_timeouts closes a running connection when either is older
  // than the inactivity limit.
  RTS_UI32 lastReceived;
  RTS_UI32 lastSent;
  RTS_I32 state;
  // Bytes of the current block in rx so far, header included; set back to 0 once a complete block
  // is taken.
  RTS_I32 received;
  // Offset of the next unsent byte in tx, or -1 when nothing waits.
  RTS_I32 sendPos;
  RTS_UI8 rx[TCP_BLOCK_MAX];
  RTS_UI8 tx[TCP_BLOCK_MAX];
  RTS_I32 txLength;
  // The 6-byte address that TcpAddress builds from IP and port; tcp_send_block finds connections
  // by comparing it.
  BlkDrvAddress peer;
};

struct TcpSettings {
  RTS_I32 enableClient = 1;
  RTS_I32 enableServer = 1;
  RTS_I32 listenPort = 11745;
  RTS_I32 inactivitySeconds = 60;
  RTS_UI32 localIp = 0;  // 0: any
  // 0 allows every peer, for incoming and outgoing connections alike.
  RTS_UI32 peerIp = 0;   // 0: every peer
  // Announced to the router together with listenPort.
  RTS_UI32 ownIp = 0;
  char name[NETWORKINTERFACE_NAME_SIZE] = "BlkDrvTcp";
};

struct TcpState {
  TcpSettings set;
  RTS_HANDLE pool = RTS_INVALID_HANDLE;
  RTS_HANDLE listener = RTS_INVALID_HANDLE;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  RTS_UI32 itf = RTS_INVALID_ITF;
  BlkDrvAddress own{};
  // CH_COMM_CYCLE runs a round only while this is set.
  bool polling = false;
  bool acceptFailed = false;  // the last accept failed: the listener sits this round's wait out
  // Counts failed polls so that only the first ten are logged.
  int selectFailures = 0;
} tcp_st;

// Taken under the router's lock (the send function); released before handing a packet on.
struct PoolLock {
  PoolLock() { MemPoolLock(tcp_st.pool); }
  ~PoolLock() { MemPoolUnlock(tcp_st.pool); }
};



struct TcpPeer {
  std::string ip;
  RTS_UI16 port;
};
TcpPeer tcp_peer_of(const BlkDrvAddress& a) {
  RTS_UI32 ip = 0;
  RTS_UI16 port = 0;
  TcpAddressParts(a, &ip, &port);
  return {SysSockDottedIp(ip), port};
}


// An address setting: absent gives false; an invalid text is logged with `invalid` and ignored.
bool ip_setting(const char* key, const char* invalid, RTS_UI32* ip) {
  char text[64] = {};
  RTS_I32 n = sizeof text;
  // An absent or empty setting counts as not configured.
  if (SettgGetStringValue(tcp_section, key, text, &n, "", 0) != ERR_OK || text[0] == 0) return false;
  text[sizeof text - 1] = 0;
  // Only a parsed address other than 0 is taken.
  if (NetParseIp(text, ip) && *ip != 0) return true;
  NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, invalid, text);
  return false;
}

RTS_I32 tcp_int_setting(const char* key, RTS_I32 fallback) {
  RTS_I32 v = fallback;
  // The fallback serves as the default and as the value kept when the call fails.
  SettgGetIntValue(tcp_section, key, &v, fallback, 0);
  return v;
}

// The first host address that is neither loopback nor 144.x, else the first not 127.0.0.1.
RTS_UI32 host_address() {
  char name[256] = {};
  SOCK_HOSTENT host{};
  if (SysSockGetHostName(name, sizeof name) != ERR_OK || SysSockGetHostByName(name, &host) != ERR_OK ||
      host.h_addr_list == nullptr || host.h_length != 4)
    return LOCALHOST;
  RTS_UI32 fallback = LOCALHOST;
  bool haveFallback = false;
  for (char** p = host.h_addr_list; *p; ++p) {
    const auto* b = reinterpret_cast<const RTS_UI8*>(*p);
    // The bytes come in network order: 192, 168, 0, 2 give 0xC0A80002.
    RTS_UI32 ip = RTS_UI32(b[0]) << 24 | RTS_UI32(b[1]) << 16 | RTS_UI32(b[2]) << 8 | b[3];
    if (b[0] != 127 && b[0] != 144) return ip;
    if (!haveFallback && ip != LOCALHOST) {
      fallback = ip;
      haveFallback = true;
    }
  }
  return fallback;
}

void tcp_read_settings() {
  TcpSettings& s = tcp_st.set;
  // Starts from the defaults so a second read keeps nothing from the first.
  s = TcpSettings{};
  s.enableClient = tcp_int_setting("EnableClient", 1);
  if (s.enableClient == 0) NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Client is disabled");
  s.enableServer = tcp_int_setting("EnableServer", 1);
  if (s.enableServer == 0) NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Server is disabled");
  s.listenPort = tcp_int_setting("ListenPort", 11745);
  s.inactivitySeconds = tcp_int_setting("InactivityTimeout", 60);
  // LocalAccessOnly 1 overrides LocalAddress and PeerAddress: the driver binds to loopback and
  // talks only with loopback peers.
  if (tcp_int_setting("LocalAccessOnly", 0) == 1) {
    s.localIp = s.peerIp = LOCALHOST;
    NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Local ip address of the only used network adapter: <ipaddress>127.0.0.1</ipaddress>");
    NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Only allowed peer ip address: <ipaddress>127.0.0.1</ipaddress>");
  } else {
    if (ip_setting("LocalAddress", "Invalid local ip address <ipaddress>%s</ipaddress> configured", &s.localIp))
      NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Local ip address of the only used network adapter: <ipaddress>%s</ipaddress>",
          SysSockDottedIp(s.localIp).c_str());
    if (ip_setting("PeerAddress", "Invalid peer ip address <ipaddress>%s</ipaddress> configured", &s.peerIp))
      NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Only allowed peer ip address: <ipaddress>%s</ipaddress>", SysSockDottedIp(s.peerIp).c_str());
  }
  // The ipaddress setting, else the local address, else the host's own address.
  if (!ip_setting("ipaddress", "Invalid ip address <ipaddress>%s</ipaddress> configured", &s.ownIp))
    s.ownIp = s.localIp != 0 ? s.localIp : host_address();
  NetLog(CMPID_CmpBlkDrvTcp, LOG_INFO, "Local network address: <ipaddress>%s</ipaddress>", SysSockDottedIp(s.ownIp).c_str());
  char name[NETWORKINTERFACE_NAME_SIZE + 40] = {};
  RTS_I32 n = sizeof name;
  SettgGetStringValue(tcp_section, "Name", name, &n, "BlkDrvTcp", 0);
  name[sizeof name - 1] = 0;
  // An empty Name falls back to the default.
  CMUtlSafeStrCpy(s.name, sizeof s.name, name[0] ? name : "BlkDrvTcp");
}


void set_int_option(RTS_HANDLE s, RTS_I32 level, RTS_I32 option, const char* warning) {
  RTS_I32 on = 1;
  if (SysSockSetOption(s, level, option, reinterpret_cast<char*>(&on), sizeof on) != ERR_OK)
    NetLog(CMPID_CmpBlkDrvTcp, LOG_WARNING, "%s", warning);
}

void tune_connection(RTS_HANDLE s) {
  set_int_option(s, SOCKET_SOL, SOCKET_SO_KEEPALIVE, "Could not set socket option KEEPALIVE");
  set_int_option(s, SOCKET_IPPROTO_TCP, SOCKET_TCP_NODELAY, "Could not disable the nagle algorithm");
}

void open_listener() {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
  if (rts_invalid(s)) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to create a listening socket");
    return;
  }
  RTS_I32 on = 1;
  // REUSEADDR lets the port be bound again while closed connections still linger.
  SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
  // localIp 0 binds to every adapter.
  SOCKADDRESS a = NetSockAddress(tcp_st.set.localIp, RTS_UI16(tcp_st.set.listenPort));
  // On failure the listener stays invalid and the driver can only connect out.
  if (SysSockBind(s, &a, sizeof a) != ERR_OK || SysSockListen(s, LISTEN_BACKLOG) != ERR_OK) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to configure the listening socket on port <port>%d</port>", tcp_st.set.listenPort);
    SysSockClose(s);
    return;
  }
  // Non-blocking, so the loop in accept_pending ends on would-block instead of hanging.
  SysSockIoctl(s, SOCKET_FIONBIO, &on);
  tcp_st.listener = s;
}

TcpConnection* first() { return static_cast<TcpConnection*>(MemPoolGetFirstBlock(tcp_st.pool, nullptr)); }
TcpConnection* next(TcpConnection* c) { return static_cast<TcpConnection*>(MemPoolGetNextBlock(tcp_st.pool, c, nullptr)); }

void close_connection(TcpConnection* c) {
  // Removed from the used list first; loops that close while iterating take their next block
  // beforehand.
  MemPoolRemoveUsedBlockFromPool(c, tcp_st.pool);
  if (!rts_invalid(c->sock)) SysSockClose(c->sock);
  c->sock = RTS_INVALID_HANDLE;
  c->state = CLOSED;
  MemPoolPutBlock(c);
}

TcpConnection* new_connection(RTS_HANDLE sock, const BlkDrvAddress& peer) {
  RTS_RESULT r = ERR_OK;
  auto* c = static_cast<TcpConnection*>(MemPoolGetBlock2(tcp_st.pool, 1, tcp_tag, &r));
  if (c == nullptr) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Could not allocate memory");
    return nullptr;
  }
  // Zeroing leaves the state CLOSED and nothing received; callers set the state and append the
  // block to the pool.
  std::memset(c, 0, sizeof *c);
  c->sock = sock;
  c->sendPos = -1;
  c->peer = peer;
  // The inactivity timer starts at creation.
  c->lastReceived = c->lastSent = SysTimeGetMs();
  return c;
}

// D: writes on from the send position.
RTS_RESULT send_rest(TcpConnection* c) {
  if (c->sendPos < 0) return ERR_OK;
  RTS_RESULT r = ERR_OK;
  // One send call per invocation: with txLength 108 and 60 bytes sent, sendPos becomes 60, and the
  // 48 left go on a later call.
  RTS_SIZE n = SysSockSend(c->sock, reinterpret_cast<const char*>(c->tx + c->sendPos), RTS_SIZE(c->txLength - c->sendPos),
                           0, &r);
  // sendPos is kept, so the same bytes are tried again later.
  if (r == ERR_SOCK_WOULDBLOCK || r == ERR_SOCK_NOBUFS) return ERR_BUSY;
  if (r != ERR_OK) {
    TcpPeer p = tcp_peer_of(c->peer);
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to send data to <ipaddress>%s</ipaddress>, port <port>%d</port>", p.ip.c_str(), p.port);
    c->state = FAILED;
    return ERR_FAILED;
  }
  c->sendPos += RTS_I32(n);
  if (c->sendPos >= c->txLength) c->sendPos = -1;
  return ERR_OK;
}

void fill_send_buffer(TcpConnection* c, const RTS_UI8* data, RTS_I32 length) {
  // Overwrites tx, so it is called only when no send is pending.
  TcpWriteHeader(c->tx, length);
  std::memcpy(c->tx + TCP_HEADER_SIZE, data, RTS_SIZE(length));
  c->txLength = length + TCP_HEADER_SIZE;
  c->sendPos = 0;
}

// F: a connection for the first block to a new peer (under the pool lock).
RTS_RESULT open_connection(const BlkDrvAddress& destination, const RTS_UI8* data, RTS_I32 length) {
  RTS_UI32 ip = 0;
  RTS_UI16 port = 0;
  TcpAddressParts(destination, &ip, &port);
  if (tcp_st.set.peerIp != 0 && ip != tcp_st.set.peerIp) return ERR_FAILED;
  std::string text = SysSockDottedIp(ip);
  NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Try to connect to address <ipaddress>%s</ipaddress>, port <port>%d</port>...", text.c_str(), port);
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
  if (rts_invalid(s)) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to create a client socket");
    return ERR_FAILED;
  }
  RTS_I32 on = 1;
  SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
  // Port 0 lets the system choose the local port.
  SOCKADDRESS local = NetSockAddress(tcp_st.set.localIp, 0);
  if (SysSockBind(s, &local, sizeof local) != ERR_OK || SysSockIoctl(s, SOCKET_FIONBIO, &on) != ERR_OK) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to config the client socket");
    SysSockClose(s);
    return ERR_FAILED;
  }
  tune_connection(s);
  SOCKADDRESS to = NetSockAddress(ip, port);
  r = SysSockConnect(s, &to, sizeof to);
  if (r != ERR_OK && r != ERR_SOCK_WOULDBLOCK) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connect call to address <ipaddress>%s</ipaddress>, port <port>%d</port> failed", text.c_str(), port);
    SysSockClose(s);
    return ERR_FAILED;
  }
  TcpConnection* c = new_connection(s, destination);
  if (c == nullptr) {
    SysSockClose(s);
    return ERR_FAILED;
  }
  fill_send_buffer(c, data, length);
  MemPoolAppendUsedBlockToPool(c, tcp_st.pool);
  // The block waits in tx until poll_connecting sees the connect finish and sends it.
  if (r == ERR_SOCK_WOULDBLOCK) {
    c->state = CONNECTING;
    return ERR_OK;
  }
  c->state = CONNECTED;
  NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connected to address <ipaddress>%s</ipaddress>, port <port>%d</port>", text.c_str(), port);
  RTS_RESULT sent = send_rest(c);
  // A would-block on the first send still gives ERR_OK; check_timeouts sends the rest.
  return sent == ERR_FAILED ? ERR_FAILED : ERR_OK;
}

// C: the router's send function.
RTS_RESULT tcp_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length) {
  if (driverHandle != DRIVER_HANDLE || (destination.length != 0 && destination.length != 6)) return ERR_PARAMETER;
  // Broadcasts are reported as sent although nothing is sent.
  if (TcpIsBroadcast(destination)) return ERR_OK;
  if (data == nullptr || length <= 0 || length > ROUTER_MAX_PACKET || rts_invalid(tcp_st.pool)) return ERR_PARAMETER;
  PoolLock lock;
  for (TcpConnection* c = first(); c; c = next(c)) {
    if (std::memcmp(c->peer.bytes, destination.bytes, 6) != 0) continue;
    if (c->state == CONNECTING) return ERR_BUSY;
    // CLOSED or FAILED connections to this peer are skipped, so a new connection may be opened
    // beside them.
    if (c->state != ACCEPTED && c->state != CONNECTED) continue;
    // An earlier block that is still partly unsent is pushed first; if it still does not finish,
    // ERR_BUSY leaves the new block to the router.
    if (c->sendPos >= 0) {
      RTS_RESULT r = send_rest(c);
      if (r == ERR_FAILED) return ERR_FAILED;
      if (c->sendPos >= 0) return ERR_BUSY;
    }
    fill_send_buffer(c, data, length);
    c->lastSent = SysTimeGetMs();
    RTS_RESULT r = send_rest(c);
    return r == ERR_FAILED ? ERR_FAILED : ERR_OK;
  }
  if (tcp_st.set.enableClient == 0) return ERR_FAILED;
  // Reached only when no running or connecting connection to the peer exists and the client is
  // enabled.
  RTS_RESULT r = open_connection(destination, data, length);
  return r == ERR_OK || r == ERR_BUSY || r == ERR_SOCK_WOULDBLOCK ? ERR_OK : ERR_FAILED;
}

bool running(const TcpConnection* c) { return c->state == ACCEPTED || c->state == CONNECTED; }

// B.1: waiting sends go on; every timed-out or failed connection is closed in this round, so
// that a crowd of idle callers goes at once, as it came.
void check_timeouts() {
  PoolLock lock;
  RTS_UI32 now = SysTimeGetMs();
  RTS_UI32 limit = RTS_UI32(tcp_st.set.inactivitySeconds) * 1000u;
  for (TcpConnection* c = first(); c;) {
    TcpConnection* following = next(c);  // taken before a close returns c to the pool
    // A send failure here sets FAILED, and the else branch below closes the connection in this
    // same pass.
    if (running(c) && c->sendPos >= 0) send_rest(c);
    // InactivitySeconds 60 gives a limit of 60000 ms; CONNECTING connections are not timed here.
    if (running(c) && (now - c->lastSent > limit || now - c->lastReceived > limit)) {
      TcpPeer p = tcp_peer_of(c->peer);
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connection to <ipaddress>%s</ipaddress>, port <port>%d</port> closed by timeout", p.ip.c_str(),
          p.port);
      close_connection(c);
    } else if (c->state == FAILED) {
      TcpPeer p = tcp_peer_of(c->peer);
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connection to <ipaddress>%s</ipaddress>, port <port>%d</port> closed", p.ip.c_str(), p.port);
      close_connection(c);
    }
    c = following;
  }
}

// B.2: connections under way.
void poll_connecting() {
  PoolLock lock;
  for (TcpConnection* c = first(); c; c = next(c)) {
    if (c->state != CONNECTING) continue;
    SOCKET_FD_SET w, e;
    SysSockFdZero(&w);
    SysSockFdZero(&e);
    SysSockFdInit(c->sock, &w);
    SysSockFdInit(c->sock, &e);
    SOCKET_TIMEVAL zero{0, 0};
    RTS_I32 ready = 0;
    // A zero timeout only looks and never waits.
    RTS_RESULT r = SysSockSelect(1, nullptr, &w, &e, &zero, &ready);
    RTS_I32 error = 0, size = sizeof error;
    bool failed = r != ERR_OK && r != ERR_SOCK_TIMEDOUT;
    // Writable or in error means the connect has ended; SO_ERROR tells whether it worked.
    if (!failed && (SysSockFdIsset(c->sock, &e) || SysSockFdIsset(c->sock, &w)))
      failed = SysSockGetOption(c->sock, SOCKET_SOL, SOCKET_SO_ERROR, reinterpret_cast<char*>(&error), &size) != ERR_OK ||
               error != 0;
    TcpPeer p = tcp_peer_of(c->peer);
    if (failed) {
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connect to address <ipaddress>%s</ipaddress>, port <port>%d</port> failed", p.ip.c_str(), p.port);
      c->state = FAILED;
      // The first failure ends the pass; other connecting sockets are checked in the next round.
      return;
    }
    // In neither set, the connection stays CONNECTING.
    if (r == ERR_OK && SysSockFdIsset(c->sock, &w)) {
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Connected to address <ipaddress>%s</ipaddress>, port <port>%d</port>", p.ip.c_str(), p.port);
      c->state = CONNECTED;
      // The timestamps restart so the time spent connecting does not count as inactivity.
      c->lastSent = c->lastReceived = SysTimeGetMs();
      // Sends the block that open_connection stored.
      send_rest(c);
    }
  }
}

// B.3: every waiting caller. The listener is non-blocking: the loop ends when none is left.
// Any other failure (out of descriptors, a caller gone before its accept) ends it too, and the
// listener is then left out of this round's wait, so a lasting failure cannot spin the task.
void accept_pending() {
  // Reset on each call, so after a failed round the listener is watched again.
  tcp_st.acceptFailed = false;
  if (rts_invalid(tcp_st.listener)) return;
  for (;;) {
    SOCKADDRESS from{};
    RTS_I32 size = sizeof from;
    RTS_RESULT r = ERR_OK;
    RTS_HANDLE s = SysSockAccept(tcp_st.listener, &from, &size, &r);
    if (rts_invalid(s)) {
      // Would-block means the queue is empty, the normal end; every other failure keeps the
      // listener out of this round's wait.
      tcp_st.acceptFailed = r != ERR_SOCK_WOULDBLOCK;
      return;
    }
    RTS_UI32 ip = SysSockNtohl(from.sin_addr);
    RTS_UI16 port = SysSockNtohs(from.sin_port);
    if (tcp_st.set.peerIp != 0 && ip != tcp_st.set.peerIp) {
      SysSockClose(s);
      continue;
    }
    tune_connection(s);
    RTS_I32 on = 1;
    if (SysSockIoctl(s, SOCKET_FIONBIO, &on) != ERR_OK) NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Could not set socket to non blocking IO");
    // The lock covers one accepted socket and is released before the next accept.
    PoolLock lock;
    TcpConnection* c = new_connection(s, TcpAddress(ip, port));
    if (c == nullptr) {
      SysSockClose(s);
      continue;
    }
    NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Accept connection from address <ipaddress>%s</ipaddress>, port <port>%d</port>", SysSockDottedIp(ip).c_str(),
        port);
    c->state = ACCEPTED;
    MemPoolAppendUsedBlockToPool(c, tcp_st.pool);
  }
}

// Reads at most `want` bytes of what waits; false when the connection failed.
bool read_some(TcpConnection* c, RTS_I32 want, bool header, bool* wouldBlock) {
  RTS_I32 waiting = 0;
  if (SysSockIoctl(c->sock, SOCKET_FIONREAD, &waiting) != ERR_OK) {
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, header ? "Get number of received header bytes failed" : "Get number of received bytes failed");
    c->state = FAILED;
    return false;
  }
  // want 20 with 8 waiting takes 8; when nothing is reported waiting, it asks for all 20 and
  // leaves the outcome to recv.
  RTS_I32 take = waiting > 0 && waiting < want ? waiting : want;
  RTS_RESULT r = ERR_OK;
  RTS_SIZE n = SysSockRecv(c->sock, reinterpret_cast<char*>(c->rx + c->received), RTS_SIZE(take), 0, &r);
  // received is left as it was.
  if (r == ERR_SOCK_WOULDBLOCK) {
    *wouldBlock = true;
    return true;
  }
  if (r != ERR_OK || n == 0) {
    // A zero-byte read with ERR_SOCK_CLOSED is the peer closing, and it is not logged.
    if (!(n == 0 && r == ERR_SOCK_CLOSED))
      NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR,
          header ? "Receive of header failed, <expected length>%d</expected length>, <length>%d</length>, <result>%d</result>"
                 : "Receive failed, <expected length>%d</expected length>, <length>%d</length>, <result>%d</result>",
          take, RTS_I32(n), r);
    c->state = FAILED;
    return false;
  }
  c->received += RTS_I32(n);
  return true;
}

// Reads one connection on; true with a complete block in its receive buffer.
bool read_connection(TcpConnection* c) {
  bool wouldBlock = false;
  // The block length is known only once the whole header is in.
  if (c->received < TCP_HEADER_SIZE) {
    if (!read_some(c, TCP_HEADER_SIZE - c->received, true, &wouldBlock) || wouldBlock) return false;
    if (c->received < TCP_HEADER_SIZE) return false;
  }
  RTS_UI32 tagValue = 0, total = 0;
  switch (TcpCheckHeader(c->rx, &tagValue, &total)) {
    case TcpHeaderCheck::BadTag:
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Check of MagicTag failed, received tag: <tag>0x%08lX</tag>, synchronisation lost",
          static_cast<unsigned long>(tagValue));
      c->state = FAILED;
      return false;
    case TcpHeaderCheck::BadLength:
      NetLog(CMPID_CmpBlkDrvTcp, LOG_DEBUG, "Invalid receive message length: <length>%ld</length>", static_cast<long>(total));
      c->state = FAILED;
      return false;
    case TcpHeaderCheck::Ok: break;
  }
  // total includes the header, so the packet is received minus TCP_HEADER_SIZE bytes long.
  if (c->received < RTS_I32(total)) {
    // Asks for no more than the rest of this block, so the next block's bytes stay in the socket.
    if (!read_some(c, RTS_I32(total) - c->received, false, &wouldBlock) || wouldBlock) return false;
  }
  return c->received == RTS_I32(total);
}

// Points the packet's addresses at this connection: our own address as receiver, the peer as sender.
void adjust_addresses(TcpConnection* c, RTS_I32 length) {
  RouterAddressRef rcv{}, snd{};
  if (RouterGetBlkAddresses(c->rx + TCP_HEADER_SIZE, length, &rcv, &snd, nullptr) != ERR_OK) return;
  // Writes only when the own address has at most 8 bytes, the receiver field holds at least 3
  // words (6 bytes) and the sender field holds the peer's bytes.
  if (tcp_st.own.length > 8 || rcv.length < 3 || 2 * snd.length < c->peer.length) return;
  std::memcpy(rcv.words, tcp_st.own.bytes, 6);
  std::memcpy(snd.words, c->peer.bytes, c->peer.length);
}

// E: up to 50 blocks; 0 when some came in, 1 when none, 10 after 50.
RTS_RESULT receive_blocks() {
  for (int handled = 0; handled < 50; ++handled) {
    RTS_UI8 packet[ROUTER_MAX_PACKET];
    RTS_I32 length = 0;
    BlkDrvAddress peer{};
    {
      PoolLock lock;
      TcpConnection* done = nullptr;
      // Each pass starts at the head of the list and stops at the first connection with a complete
      // block.
      for (TcpConnection* c = first(); c && !done; c = next(c))
        if (running(c) && read_connection(c)) done = c;
      // ERR_FAILED when the very first pass finds no complete block.
      if (done == nullptr) return handled == 0 ? ERR_FAILED : ERR_OK;
      length = done->received - TCP_HEADER_SIZE;
      // Reset so the next block starts from an empty buffer.
      done->received = 0;
      done->lastReceived = SysTimeGetMs();
      adjust_addresses(done, length);
      // The router gets a copy: a send from its handler may reuse the connection meanwhile.
      std::memcpy(packet, done->rx + TCP_HEADER_SIZE, RTS_SIZE(length));
      peer = done->peer;
    }
    // The router is called with the pool lock released, as the lock order requires.
    if (tcp_st.itf != RTS_INVALID_ITF) RouterHandleData(tcp_st.itf, peer, packet, length);
  }
  // After 50 blocks round pauses only 1 ms before going on.
  return ERR_NOBUFFER;
}

// B.4: waits up to `waitMs` for a new caller or for data on a running connection. The
// listener is watched with the connections, so a caller is taken as soon as it knocks rather
// than after the wait; every running connection is watched too (a select set would stop at
// 64, and silent ones there would hide the rest).
struct Woken {
  bool caller = false;
  bool data = false;
};
Woken wait_for_activity(RTS_I32 waitMs) {
  std::vector<SOCKET_POLL> watched;
  // A listener whose accept just failed is left out, or a lasting failure would end every poll at
  // once and spin the task.
  bool listening = !rts_invalid(tcp_st.listener) && !tcp_st.acceptFailed;
  if (listening) watched.push_back({tcp_st.listener, SOCKET_POLL_READ, 0});
  {
    PoolLock lock;
    for (TcpConnection* c = first(); c; c = next(c))
      if (running(c)) watched.push_back({c->sock, SOCKET_POLL_READ, 0});
  }
  if (watched.empty()) {
    // With nothing to watch it sleeps 100 ms, but only when a wait is allowed; round(0) from the
    // communication cycle returns at once.
    if (waitMs > 0 && !rts_invalid(tcp_st.task)) SysTaskWaitSleep(tcp_st.task, 100);
    return {};
  }
  // The wait goes in microseconds: 100 ms gives 100000.
  SOCKET_TIMEVAL timeout{0, waitMs * 1000};
  RTS_I32 ready = 0;
  RTS_RESULT r = SysSockPoll(watched.data(), RTS_UI32(watched.size()), &timeout, &ready);
  if (r == ERR_SOCK_TIMEDOUT) return {};
  if (r != ERR_OK) {
    if (tcp_st.selectFailures++ < 10)
      NetLog(CMPID_CmpBlkDrvTcp, LOG_WARNING, "CAL_SysSockSelect failed, this may decrease the communication performance");
    if (waitMs > 0 && !rts_invalid(tcp_st.task)) SysTaskWaitSleep(tcp_st.task, 20);
    return {};
  }
  Woken w;
  // When listening, the listener is always entry 0.
  w.caller = listening && watched[0].ready != 0;
  // Listener ready plus two connections gives ready 3, so both flags are set; ready 1 with the
  // listener ready leaves data false.
  w.data = ready > (w.caller ? 1 : 0);
  return w;
}

// One round; the pause the task takes after it, in ms.
RTS_UI32 round(RTS_I32 waitMs) {
  check_timeouts();
  poll_connecting();
  // Accepting before the wait keeps callers that are already waiting from sitting through it.
  accept_pending();
  Woken w = wait_for_activity(waitMs);
  if (w.caller) accept_pending();
  if (!w.data) return 0;
  RTS_RESULT r = receive_blocks();
  // The pause is 1 ms after 50 blocks, 0 after fewer, and 5 when the poll reported data but no
  // block was complete.
  return r == ERR_NOBUFFER ? 1 : r == ERR_OK ? 0 : 5;
}

void tcp_task_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  while (!SysTaskExitRequested(p)) {
    NetTaskCheckFault("BlkDrvTcp");
    // Each round waits at most 100 ms for activity.
    RTS_UI32 pause = round(100);
    if (pause) SysTaskWaitSleep(p->hTask, pause);
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

RTS_RESULT tcp_start() {
  RTS_RESULT r = ERR_OK;
  tcp_st.pool = MemPoolCreateDynamic(tcp_tag, 5, sizeof(TcpConnection), &r);
  if (rts_invalid(tcp_st.pool)) return r;
  // The sync object is what PoolLock locks.
  MemPoolCreateSyncObject(tcp_st.pool);
  tcp_read_settings();
  if (tcp_st.set.enableServer != 0) open_listener();
  // The own address uses listenPort even when the server is disabled.
  tcp_st.own = TcpAddress(tcp_st.set.ownIp, RTS_UI16(tcp_st.set.listenPort));
  NetworkInterfaceInfo info{};
  info.send = &tcp_send_block;
  info.driverHandle = DRIVER_HANDLE;
  info.maxBlockSize = ROUTER_MAX_PACKET;
  info.addressBits = 48;
  info.address = tcp_st.own;
  CMUtlSafeStrCpy(info.name, sizeof info.name, tcp_st.set.name);
  info.driverType = BDT_TCP;
  // A failed registration closes the listener but returns ERR_OK; the pool stays, so the task
  // still starts and connections can still be made.
  if (RouterRegisterNetworkInterface2(&info, &tcp_st.itf) != ERR_OK) {
    tcp_st.itf = RTS_INVALID_ITF;
    if (!rts_invalid(tcp_st.listener)) SysSockClose(tcp_st.listener);
    tcp_st.listener = RTS_INVALID_HANDLE;
    NetLog(CMPID_CmpBlkDrvTcp, LOG_ERROR, "Failed to register block driver instance");
  }
  return ERR_OK;
}

constexpr NetDriverTask tcp_driver_task{CMPID_CmpBlkDrvTcp, "BlkDrvTcp", &tcp_task_body, &tcp_st.task, &tcp_st.polling,
                                    "Blockdriver TCP: Could not create the communication thread. Running in singletasking mode", 1000};
using TcpTask = NetDriverTaskOf<tcp_driver_task>;

void tcp_shut_down() {
  if (tcp_st.itf != RTS_INVALID_ITF) RouterUnregisterNetworkInterface(tcp_st.itf);
  tcp_st.itf = RTS_INVALID_ITF;
  if (!rts_invalid(tcp_st.listener)) SysSockClose(tcp_st.listener);
  tcp_st.listener = RTS_INVALID_HANDLE;
  if (rts_invalid(tcp_st.pool)) return;
  {
    PoolLock lock;
    while (TcpConnection* c = first()) close_connection(c);
  }
  MemPoolDelete(tcp_st.pool, tcp_tag);
  tcp_st.pool = RTS_INVALID_HANDLE;
}

RTS_RESULT tcp_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2:
      tcp_st.set = TcpSettings{};
      tcp_st.pool = tcp_st.listener = tcp_st.task = RTS_INVALID_HANDLE;
      tcp_st.itf = RTS_INVALID_ITF;
      tcp_st.polling = false;
      tcp_st.acceptFailed = false;
      tcp_st.selectFailures = 0;
      break;
    case CH_INIT_TASKS: return tcp_start();
    case CH_INIT_FINISHED: {
      if (rts_invalid(tcp_st.pool)) break;
      TcpTask::Start();
      break;
    }
    case CH_EXIT_COMM: TcpTask::Stop(); break;
    case CH_EXIT3: tcp_shut_down(); break;
    case CH_COMM_CYCLE:
      // round(0) never waits inside the communication cycle.
      if (tcp_st.polling && !rts_invalid(tcp_st.pool)) round(0);
      break;
    default: break;
  }
  return ERR_OK;
}

const char* const tcp_imports[] = {"RouterRegisterNetworkInterface2", "RouterUnregisterNetworkInterface",
                               "RouterHandleData", "SysSockCreate", "SysTaskCreate2", "MemPoolCreateDynamic", nullptr};
ComponentDescription tcp_description{"CmpBlkDrvTcp", CMPID_CmpBlkDrvTcp, RTS_VERSION, nullptr, nullptr, &tcp_hook,
                                 &rts_no_instances, nullptr, tcp_imports};
}  // namespace

RTS_RESULT CmpBlkDrvTcp__Entry(CMInitStruct* init) { return RtsComponent<tcp_description>::Entry(init); }
