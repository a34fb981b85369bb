// Sockets on loopback only: result codes, select, TCP and UDP round trips.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysSocket/SysSocketObjects.h"
#include "runtime_fixture.h"

namespace {
SOCKADDRESS loopback(RTS_UI16 port) {
  return SOCKADDRESS{RTS_UI16(SOCKET_AF_INET), htons(port), htonl(INADDR_LOOPBACK), {}};
}

TEST(SysSocket, SystemErrorsMapToSocketResults) {
  // Several system errors share one runtime result. Both errors not in the table and 0 fall back
  // to result 1.
  const std::pair<int, RTS_RESULT> table[] = {
      {ENOTSOCK, 514},     {EBADF, 514},        {EAFNOSUPPORT, 515}, {EPROTONOSUPPORT, 516}, {ENOBUFS, 517},
      {EWOULDBLOCK, 518},  {EINPROGRESS, 518},  {EACCES, 519},       {EADDRINUSE, 519},      {EADDRNOTAVAIL, 520},
      {ECONNREFUSED, 521}, {ETIMEDOUT, 522},    {EHOSTUNREACH, 524}, {EISCONN, 525},         {ENOTCONN, 526},
      {ESHUTDOWN, 527},    {EMSGSIZE, 528},     {ENETDOWN, 529},     {ECONNABORTED, 529},    {ECONNRESET, 529},
      {EINVAL, 1},         {0, 1},
  };
  // strerror is streamed into the message, so a failing row names the error it came from.
  for (auto [error, result] : table) EXPECT_EQ(SysSockResultOfErrno(error), result) << std::strerror(error);
}

// A listening TCP socket on a free loopback port, a client connected to it and the accepted peer.
struct TcpPair {
  TcpPair() {
    RTS_RESULT r = ERR_FAILED;
    listener = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
    EXPECT_EQ(r, ERR_OK);
    SOCKADDRESS a = loopback(0);
    // Port 0: the system picks a free port.
    EXPECT_EQ(SysSockBind(listener, &a, sizeof a), ERR_OK);
    RTS_I32 length = sizeof a;
    // Reads the chosen port back into a, which the client's connect below then uses.
    EXPECT_EQ(SysSockGetSockName(listener, &a, &length), ERR_OK);
    // The backlog lets the blocking connect complete before accept is called, which matters
    // because the test does both on one thread.
    EXPECT_EQ(SysSockListen(listener, 4), ERR_OK);
    client = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, SOCKET_IPPROTO_TCP, &r);
    EXPECT_EQ(SysSockConnect(client, &a, sizeof a), ERR_OK);
    SOCKADDRESS peer{};
    // A length of 0 is passed in, yet accept fills the whole 16-byte address and reports 16, so
    // the value passed in does not limit it here.
    RTS_I32 peer_length = 0;
    server = SysSockAccept(listener, &peer, &peer_length, &r);
    EXPECT_EQ(r, ERR_OK);
    EXPECT_EQ(peer_length, 16);
    EXPECT_EQ(peer.sin_addr, htonl(INADDR_LOOPBACK));
  }
  ~TcpPair() {
    // Handles that a test already closed and set to invalid are skipped, so nothing is closed
    // twice.
    for (RTS_HANDLE s : {client, server, listener})
      if (!rts_invalid(s)) SysSockClose(s);
  }
  RTS_HANDLE listener = RTS_INVALID_HANDLE, client = RTS_INVALID_HANDLE, server = RTS_INVALID_HANDLE;
};

TEST(SysSocket, TcpConnectAcceptTransferAndPeerClose) {
  TcpPair tcp;
  RTS_RESULT r = ERR_FAILED;
  // Send answers the number of bytes moved, here all 5.
  EXPECT_EQ(SysSockSend(tcp.client, "hello", 5, 0, &r), 5u);
  EXPECT_EQ(r, ERR_OK);
  char buffer[16] = {};
  EXPECT_EQ(SysSockRecv(tcp.server, buffer, sizeof buffer, 0, &r), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Nothing waiting on a non-blocking socket: 0 bytes with "would block".
  RTS_I32 on = 1;
  // A nonzero value switches the socket to non-blocking mode.
  EXPECT_EQ(SysSockIoctl(tcp.server, SOCKET_FIONBIO, &on), ERR_OK);
  EXPECT_EQ(SysSockRecv(tcp.server, buffer, sizeof buffer, 0, &r), 0u);
  EXPECT_EQ(r, ERR_SOCK_WOULDBLOCK);
  RTS_I32 off = 0;
  // Switched back to blocking, so the next receive waits for the peer's close instead of answering
  // at once.
  SysSockIoctl(tcp.server, SOCKET_FIONBIO, &off);
  // The peer closes: a receive moves 0 bytes and answers "closed"; a send does not end the process.
  EXPECT_EQ(SysSockClose(tcp.client), ERR_OK);
  // Marked invalid so that the destructor does not close it a second time.
  tcp.client = RTS_INVALID_HANDLE;
  // An orderly close by the peer is reported as 0 bytes with ERR_SOCK_CLOSED rather than 0 bytes
  // with ERR_OK.
  EXPECT_EQ(SysSockRecv(tcp.server, buffer, sizeof buffer, 0, &r), 0u);
  EXPECT_EQ(r, ERR_SOCK_CLOSED);
  // The first send may still be taken; the peer's reset then fails the next.
  r = ERR_OK;
  // At most 10 tries, and the loop stops at the first send whose result is not ERR_OK.
  for (int i = 0; i < 10 && r == ERR_OK; ++i) SysSockSend(tcp.server, "x", 1, 0, &r);
  EXPECT_EQ(r, ERR_SOCK_CLOSED);
  SOCKADDRESS peer{};
  // 8 is shorter than the 16 bytes of an address, so the call is refused.
  RTS_I32 length = 8;
  EXPECT_EQ(SysSockGetPeerName(tcp.server, &peer, &length), ERR_PARAMETER);  // too short for an address
}

TEST(SysSocket, NonBlockingConnectIsInProgressAndRefusedConnectIsMapped) {
  // A port with nobody listening: take one and close it again.
  RTS_RESULT r = ERR_FAILED;
  // Protocol 0 takes the default protocol for a stream socket.
  RTS_HANDLE probe = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, 0, &r);
  SOCKADDRESS a = loopback(0);
  SysSockBind(probe, &a, sizeof a);
  RTS_I32 length = sizeof a;
  SysSockGetSockName(probe, &a, &length);
  // Once the probe is closed, nobody listens on its port, so a connect to it is refused.
  SysSockClose(probe);
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, 0, &r);
  // The system's refusal comes back as ERR_SOCK_CONNREFUSED.
  EXPECT_EQ(SysSockConnect(s, &a, sizeof a), ERR_SOCK_CONNREFUSED);
  SysSockClose(s);

  TcpPair tcp;  // a live listener to connect to without blocking
  SOCKADDRESS target{};
  length = sizeof target;
  SysSockGetSockName(tcp.listener, &target, &length);
  s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, 0, &r);
  RTS_I32 on = 1;
  SysSockIoctl(s, SOCKET_FIONBIO, &on);
  // On loopback a non-blocking connect may finish at once. Otherwise the system's "in progress" is
  // answered as ERR_SOCK_WOULDBLOCK, the same result the error table gives to EWOULDBLOCK.
  RTS_RESULT connected = SysSockConnect(s, &target, sizeof target);
  EXPECT_TRUE(connected == ERR_OK || connected == ERR_SOCK_WOULDBLOCK) << connected;
  SOCKET_FD_SET writable{};
  SysSockFdInit(s, &writable);
  SOCKET_TIMEVAL wait{5, 0};
  RTS_I32 ready = 0;
  // The first argument is 0, and select still watches the set. Becoming writable means the connect
  // has completed.
  EXPECT_EQ(SysSockSelect(0, nullptr, &writable, nullptr, &wait, &ready), ERR_OK);
  EXPECT_EQ(ready, 1);
  SysSockClose(s);
}

TEST(SysSocket, SelectWithZeroTimeOutAnswersTimedOutAndSetsKeepOnlyReadySockets) {
  TcpPair tcp;
  SOCKET_FD_SET read{};
  SysSockFdZero(&read);
  EXPECT_EQ(SysSockFdInit(tcp.server, &read), ERR_OK);
  EXPECT_EQ(SysSockFdInit(tcp.client, &read), ERR_OK);
  SOCKET_TIMEVAL zero{0, 0};
  RTS_I32 ready = -1;
  // With nothing to read and a zero time-out, select answers ERR_SOCK_TIMEDOUT and a ready count
  // of 0, and it empties the set. A set therefore has to be filled again before each select.
  EXPECT_EQ(SysSockSelect(0, &read, nullptr, nullptr, &zero, &ready), ERR_SOCK_TIMEDOUT);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(read.fd_count, 0u);
  RTS_RESULT r = ERR_FAILED;
  SysSockSend(tcp.client, "x", 1, 0, &r);
  // The set is filled again, client first, so the server's entry is not at the same place as
  // before.
  read.fd_count = 0;
  SysSockFdInit(tcp.client, &read);
  SysSockFdInit(tcp.server, &read);
  SOCKET_TIMEVAL bound{5, 0};  // only a bound: the data is there already
  EXPECT_EQ(SysSockSelect(0, &read, nullptr, nullptr, &bound, &ready), ERR_OK);
  EXPECT_EQ(ready, 1);
  // Only the server received the byte, so the client has been taken out of the set.
  EXPECT_EQ(SysSockFdIsset(tcp.server, &read), 1);
  EXPECT_EQ(SysSockFdIsset(tcp.client, &read), 0);
  // A null pointer for the ready count is refused with ERR_PARAMETER, even with a zero time-out.
  EXPECT_EQ(SysSockSelect(0, &read, nullptr, nullptr, &zero, nullptr), ERR_PARAMETER);
}

TEST(SysSocket, SelectTimeOutRunsOnTheRuntimeClock) {
  ManualClock clock;
  TcpPair tcp;
  SOCKET_FD_SET read{};
  SysSockFdInit(tcp.server, &read);
  SOCKET_TIMEVAL two_seconds{2, 0};
  RTS_I32 ready = -1;
  auto before = std::chrono::steady_clock::now();
  // The two-second bound is counted on the manual clock. The steady-clock check below shows that
  // no real waiting took place.
  EXPECT_EQ(SysSockSelect(0, &read, nullptr, nullptr, &two_seconds, &ready), ERR_SOCK_TIMEDOUT);
  EXPECT_EQ(clock.waited_ms(), 2000u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  RTS_RESULT r = ERR_FAILED;
  // A 300 ms wait on the TCP socket, with nothing to receive, times out on the same clock.
  // waited_ms adds up across calls: 2000 + 300 = 2300.
  EXPECT_EQ(SysSockGetRecvSizeUdp(tcp.server, 300, &r), 0u);
  EXPECT_EQ(r, ERR_SOCK_TIMEDOUT);
  EXPECT_EQ(clock.waited_ms(), 2300u);
}

// Past the 64 of a select set: the poll list watches every socket, reads and writes apart.
TEST(SysSocket, PollWatchesMoreSocketsThanASelectSetHolds) {
  // SOCKET_FD_SETSIZE + 6 pairs, each holding its own three sockets, so there are more servers
  // than one select set can take.
  std::vector<TcpPair> pairs(SOCKET_FD_SETSIZE + 6);
  std::vector<SOCKET_POLL> list;
  // Each entry holds a handle, the events to watch and a ready field. The ready field starts at
  // -1, so every entry has to be written by the call.
  for (TcpPair& p : pairs) list.push_back({p.server, SOCKET_POLL_READ, -1});
  SOCKET_TIMEVAL zero{0, 0};
  RTS_I32 ready = -1;
  // With nothing readable and a zero time-out, the result is ERR_SOCK_TIMEDOUT with 0 ready.
  EXPECT_EQ(SysSockPoll(list.data(), RTS_UI32(list.size()), &zero, &ready), ERR_SOCK_TIMEDOUT);
  EXPECT_EQ(ready, 0);
  RTS_RESULT r = ERR_FAILED;
  // One byte for the server of the last pair.
  SysSockSend(pairs.back().client, "x", 1, 0, &r);
  // A connected client with room in its send buffer is writable at once. This adds a second kind
  // of readiness in the same list.
  list.push_back({pairs.front().client, SOCKET_POLL_WRITE, -1});
  SOCKET_TIMEVAL bound{5, 0};
  EXPECT_EQ(SysSockPoll(list.data(), RTS_UI32(list.size()), &bound, &ready), ERR_OK);
  EXPECT_EQ(ready, 2);
  // Every other entry, each of which started at -1, is set back to 0 by the call.
  for (std::size_t i = 0; i + 2 < list.size(); ++i) EXPECT_EQ(list[i].ready, 0) << i;
  EXPECT_EQ(list[list.size() - 2].ready, SOCKET_POLL_READ);
  EXPECT_EQ(list.back().ready, SOCKET_POLL_WRITE);
  // As with select, a null pointer for the ready count is refused.
  EXPECT_EQ(SysSockPoll(list.data(), RTS_UI32(list.size()), &zero, nullptr), ERR_PARAMETER);
  SOCKET_POLL closed{RTS_INVALID_HANDLE, SOCKET_POLL_READ, 0};
  // An invalid handle in the list gives ERR_SOCK_NOTSOCKET, not ERR_PARAMETER.
  EXPECT_EQ(SysSockPoll(&closed, 1, &zero, &ready), ERR_SOCK_NOTSOCKET);
}

TEST(SysSocket, FullSetRefusesAnotherSocket) {
  SOCKET_FD_SET set{};
  // Handles 3 and up are plain numbers, never opened, and adding them to the set still succeeds.
  // This fills exactly SOCKET_FD_SETSIZE places.
  for (RTS_UI32 i = 0; i < SOCKET_FD_SETSIZE; ++i) EXPECT_EQ(SysSockFdInit(reinterpret_cast<RTS_HANDLE>(std::uintptr_t(i + 3)), &set), ERR_OK);
  // One more entry fails with ERR_FAILED, and the count stays at the maximum.
  EXPECT_EQ(SysSockFdInit(reinterpret_cast<RTS_HANDLE>(std::uintptr_t(100)), &set), ERR_FAILED);
  EXPECT_EQ(set.fd_count, SOCKET_FD_SETSIZE);
  // An invalid handle gets ERR_PARAMETER even when the set is full, so it is rejected before the
  // set's room is looked at.
  EXPECT_EQ(SysSockFdInit(RTS_INVALID_HANDLE, &set), ERR_PARAMETER);
  EXPECT_EQ(SysSockFdIsset(RTS_INVALID_HANDLE, &set), 0);
  // A null set answers "not set", which is 0.
  EXPECT_EQ(SysSockFdIsset(reinterpret_cast<RTS_HANDLE>(std::uintptr_t(3)), nullptr), 0);
}

TEST(SysSocket, UdpRoundTripOnLoopback) {
  RTS_RESULT r = ERR_FAILED;
  // A UDP socket not yet bound, which is then bound by hand to a free loopback port.
  RTS_HANDLE receiver = SysSockCreateUdp(nullptr, 0, &r);
  ASSERT_EQ(r, ERR_OK);
  SOCKADDRESS bound = loopback(0);
  ASSERT_EQ(SysSockBind(receiver, &bound, sizeof bound), ERR_OK);
  RTS_I32 length = sizeof bound;
  SysSockGetSockName(receiver, &bound, &length);
  RTS_HANDLE sender = SysSockCreateUdp(nullptr, 0, &r);
  const char payload[] = "\x01\x02<datagram>&\xC3\xA9";
  // The port goes in host order, which is why ntohs is used, and the address goes in as text.
  // sizeof payload includes the terminating zero byte.
  EXPECT_EQ(SysSockSendToUdp(sender, ntohs(bound.sin_port), "127.0.0.1", payload, sizeof payload, &r), sizeof payload);
  EXPECT_EQ(r, ERR_OK);
  // Waits up to 5000 ms for a datagram and answers its size.
  EXPECT_EQ(SysSockGetRecvSizeUdp(receiver, 5000, &r), sizeof payload);
  char buffer[64];
  SOCK_UDP_PACKET_INFO peer{};
  // The packet info fills in the sender's address as text and in network order, its port in host
  // order, and the byte count.
  EXPECT_EQ(SysSockRecvFromUdp(receiver, buffer, sizeof buffer, &peer, &r), sizeof payload);
  EXPECT_EQ(std::memcmp(buffer, payload, sizeof payload), 0);
  EXPECT_STREQ(peer.szSenderAddress, "127.0.0.1");
  EXPECT_EQ(peer.ulSenderAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(peer.ulRecvBytes, sizeof payload);
  SOCKADDRESS from{};
  length = sizeof from;
  // The sender was never bound by hand. Sending gave it a port, and that is the port the receiver
  // reported.
  SysSockGetSockName(sender, &from, &length);
  EXPECT_EQ(peer.usSenderPort, ntohs(from.sin_port));
  // Nothing waiting: with time-out 0 the count comes back at once.
  EXPECT_EQ(SysSockGetRecvSizeUdp(receiver, 0, &r), 0u);
  EXPECT_EQ(r, ERR_OK);
  // Text that is not an address is refused with 0 bytes sent and ERR_PARAMETER.
  EXPECT_EQ(SysSockSendToUdp(sender, 1, "not an address", payload, 4, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(SysSockCloseUdp(sender), ERR_OK);
  EXPECT_EQ(SysSockCloseUdp(receiver), ERR_OK);
}

TEST(SysSocket, AddressTextsAndHostNames) {
  struct Case {
    const char* text;
    RTS_UI32 address;
    RTS_RESULT result;
  };
  const Case cases[] = {{"255.255.255.255", 0xFFFFFFFFu, ERR_OK},
                        {"", 0xFFFFFFFFu, ERR_FAILED},
                        {"127.0.0.1", htonl(INADDR_LOOPBACK), ERR_OK},
                        {"300.1.1.1", 0xFFFFFFFFu, ERR_FAILED},
                        {nullptr, 0xFFFFFFFFu, ERR_FAILED}};
  for (const Case& c : cases) {
    RTS_UI32 a = 0;
    // a starts at 0 in every case, so even the failing texts overwrite it.
    EXPECT_EQ(SysSockInetAddr(c.text, &a), c.result) << (c.text ? c.text : "null");
    EXPECT_EQ(a, c.address);
  }
  RTS_UI32 a = htonl(0xC0A80A0Bu);
  char text[8];
  // The address text does not fit into 8 bytes. It is cut to 7 characters plus the terminator, and
  // the call still answers ERR_OK.
  EXPECT_EQ(SysSockInetNtoa(&a, text, sizeof text), ERR_OK);
  EXPECT_STREQ(text, "192.168");  // cut to the buffer
  EXPECT_EQ(SysSockInetNtoa(nullptr, text, sizeof text), ERR_PARAMETER);
  // These wrappers must agree with the system's byte-order functions.
  EXPECT_EQ(SysSockHtons(0x1234), htons(0x1234));
  EXPECT_EQ(SysSockNtohl(SysSockHtonl(0x12345678u)), 0x12345678u);
  SOCK_HOSTENT host{};
  // localhost resolves to 4-byte addresses.
  EXPECT_EQ(SysSockGetHostByName("localhost", &host), ERR_OK);
  ASSERT_NE(host.h_addr_list, nullptr);
  EXPECT_EQ(host.h_length, 4);
  char name[256];
  // Only the result code is checked, since the name differs from machine to machine.
  EXPECT_EQ(SysSockGetHostName(name, sizeof name), ERR_OK);
}

TEST(SysSocket, OptionsThroughTheRuntimeNumbers) {
  RTS_RESULT r = ERR_FAILED;
  RTS_HANDLE s = SysSockCreate(SOCKET_AF_INET, SOCKET_STREAM, 0, &r);
  // length is in and out; it starts as the size of value.
  RTS_I32 on = 1, value = 0, length = sizeof value;
  // SOCKET_SOL and SOCKET_SO_* are the runtime's numbers, which the call turns into the system's
  // own.
  EXPECT_EQ(SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on), ERR_OK);
  EXPECT_EQ(SysSockGetOption(s, SOCKET_SOL, SOCKET_SO_REUSEADDR, reinterpret_cast<char*>(&value), &length), ERR_OK);
  // Only nonzero is checked, since the system may report a set flag as any nonzero value.
  EXPECT_NE(value, 0);
  RTS_I32 ms = 1500;
  // The receive time-out goes in as whole milliseconds and comes back as the same 1500, so it is
  // converted both ways.
  EXPECT_EQ(SysSockSetOption(s, SOCKET_SOL, SOCKET_SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms), ERR_OK);
  EXPECT_EQ(SysSockGetOption(s, SOCKET_SOL, SOCKET_SO_RCVTIMEO, reinterpret_cast<char*>(&value), &length), ERR_OK);
  EXPECT_EQ(value, 1500);
  // Seven 32-bit words make the 28 bytes passed below, given with level 0 rather than SOCKET_SOL.
  RTS_UI32 keepalive[7] = {1, 77, 0, 5000, 99, 1000, 99};
  EXPECT_EQ(SysSockSetOption(s, 0, SOCKET_SO_KEEPALIVE, reinterpret_cast<char*>(keepalive), 28), ERR_OK);
  // The call writes into the buffer it was given: word 2 becomes 24, and words 4 and 6 become 0
  // whatever they held before.
  EXPECT_EQ(keepalive[2], 24u);
  EXPECT_EQ(keepalive[4], 0u);
  EXPECT_EQ(keepalive[6], 0u);
  // A level and option pair the runtime does not know is refused with ERR_FAILED.
  EXPECT_EQ(SysSockSetOption(s, 0x1234, 0x77, reinterpret_cast<char*>(&on), sizeof on), ERR_FAILED);
  // An unknown ioctl command is refused the same way.
  EXPECT_EQ(SysSockIoctl(s, 99, &value), ERR_FAILED);
  SysSockClose(s);
}
}  // namespace

namespace {
// Socket objects of IEC programs: made through the component manager, used through their interface.
TEST(SysSocketObjects, TcpRoundTripThroughSocketObjects) {
  RuntimeFolder folder;
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  RTS_RESULT r = ERR_FAILED;
  // Only the first field differs from the record refused further below.
  SysSock2CreateRecord tcp{1, RTS_UI16(SOCKET_AF_INET), SOCKET_STREAM, SOCKET_IPPROTO_TCP, nullptr};
  ISysSocket* listener = syssock2create(&tcp, &r);
  ASSERT_EQ(r, ERR_OK);
  ASSERT_FALSE(rts_invalid(listener));
  // classId is called through the object's own interface and is given its instance.
  RTS_UI32 cls = listener->classId(listener->instance, &r);
  EXPECT_EQ(cls, CLASSID_SysSocket);
  SOCKADDRESS a = loopback(0);
  EXPECT_EQ(syssock2bind(listener, &a, sizeof a), ERR_OK);
  RTS_I32 length = sizeof a;
  EXPECT_EQ(syssock2getsockname(listener, &a, &length), ERR_OK);
  EXPECT_EQ(syssock2listen(listener, 2), ERR_OK);
  ISysSocket* client = syssock2create(&tcp, &r);
  EXPECT_EQ(syssock2connect(client, &a, sizeof a), ERR_OK);
  SOCKADDRESS peer_address{};
  // accept makes a new object for the connection, distinct from the client's object.
  ISysSocket* peer = syssock2accept(listener, &peer_address, &length, &r);
  ASSERT_FALSE(rts_invalid(peer));
  EXPECT_NE(peer, client);
  EXPECT_EQ(syssock2send(client, "<obj>", 5, 0, &r), 5u);
  char buffer[8] = {};
  EXPECT_EQ(syssock2recv(peer, buffer, sizeof buffer, 0, &r), 5u);
  EXPECT_EQ(std::string(buffer, 5), "<obj>");
  SOCKET_FD_SET set{};
  // fdinit and fdisset take objects and work as the plain socket functions do.
  EXPECT_EQ(syssock2fdinit(peer, &set), ERR_OK);
  EXPECT_EQ(syssock2fdisset(peer, &set), 1);
  for (ISysSocket* s : {peer, client, listener}) EXPECT_EQ(syssock2close(s), ERR_OK);
  // No object: 2, or 0 bytes for the moving and testing operations.
  ISysSocket* none = static_cast<ISysSocket*>(RTS_INVALID_HANDLE);
  EXPECT_EQ(syssock2bind(none, &a, sizeof a), ERR_PARAMETER);
  EXPECT_EQ(syssock2close(nullptr), ERR_PARAMETER);
  // Operations that move data answer 0 bytes and report ERR_PARAMETER through r.
  EXPECT_EQ(syssock2recv(none, buffer, sizeof buffer, 0, &r), 0u);
  EXPECT_EQ(r, ERR_PARAMETER);
  EXPECT_EQ(syssock2fdisset(nullptr, &set), 0);
  SysSock2CreateRecord foreign{2, 0, 0, 0, nullptr};  // a class of a component not in this system
  EXPECT_TRUE(rts_invalid(syssock2create(&foreign, &r)));
  CMExit();
}
}  // namespace

namespace {
// The interfaces a socket object answers to; its log back end writes nothing.
TEST(SysSocketObjects, InterfacesAndTheSilentLogBackend) {
  RuntimeFolder folder;
  ASSERT_EQ(CMInit2("ZEVIzuduzu.ini", static_components, 1), ERR_OK);
  RTS_RESULT r = ERR_FAILED;
  // A fresh socket object reached through its base interface.
  auto* base = static_cast<IBase*>(CMCreateInstance(CLASSID_SysSocket, &r));
  ASSERT_NE(base, nullptr);
  struct Case {
    RTS_UI32 id;
    bool answered;
  };
  // Id 0 and the object's two interfaces are answered. ICmpLog and unknown ids give null with
  // ERR_NOT_SUPPORTED.
  const Case cases[] = {{0, true},  {ITFID_ISysSocket, true}, {ITFID_ICmpLogBackend, true},
                        {ITFID_ICmpLog, false}, {0x131, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    r = ERR_FAILED;
    void* itf = base->QueryInterface(base, c.id, &r);
    EXPECT_EQ(itf != nullptr, c.answered) << c.id;
    EXPECT_EQ(r, c.answered ? ERR_OK : ERR_NOT_SUPPORTED) << c.id;
  }
  auto* backend = static_cast<ICmpLogBackend*>(base->QueryInterface(base, ITFID_ICmpLogBackend, &r));
  ASSERT_NE(backend, nullptr);
  // open answers the handle value 1 for these arguments.
  RTS_HANDLE h = backend->open(backend->instance, 0, nullptr);
  EXPECT_EQ(h, reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR{1}));
  // The logger with the empty name, used as a place where an accidental write would show.
  RTS_HANDLE logger = LogOpen("", &r);
  ASSERT_FALSE(rts_invalid(logger));
  LogAdd(logger, 0, LOG_INFO, 0, 0, "before the back end");
  // The entry count before, compared after the writes.
  std::size_t entries = log_texts(logger).size();
  LogEntry entry{};
  CMUtlSafeStrCpy(entry.szInfo, sizeof entry.szInfo, "<not written>");
  // A real logger, null and an invalid handle are each tried, and every one answers
  // ERR_NOT_SUPPORTED.
  for (RTS_HANDLE named : {logger, static_cast<RTS_HANDLE>(nullptr), RTS_INVALID_HANDLE}) {
    r = ERR_OK;
    backend->write(h, named, &entry, &r);
    EXPECT_EQ(r, ERR_NOT_SUPPORTED);
  }
  // The logger it opened and closed is still there, and nothing was added to it.
  EXPECT_EQ(LogOpen("", &r), logger);
  EXPECT_EQ(log_texts(logger).size(), entries);
  EXPECT_FALSE(logged("<not written>", logger));
  EXPECT_EQ(backend->close(h), ERR_OK);
  EXPECT_EQ(CMDeleteInstance2(CLASSID_SysSocket, base), ERR_OK);
  CMExit();
}
}  // namespace
