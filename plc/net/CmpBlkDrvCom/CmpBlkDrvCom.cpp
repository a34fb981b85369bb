// One semaphore guards every instance; the passes leave it before calling the router, and the
// router's send function (called under the router lock) only fills a send buffer under it:
// lock order router, then driver.
#include "plc/net/CmpBlkDrvCom/CmpBlkDrvCom.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plc/net/CmpBlkDrvCom/ComFraming.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysCom/SysCom.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/net/NetComponents/NetLog.h"
#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// Settings section read by com_int_setting and fill_instance, and written back by
// write_back_address.
constexpr const char* com_section = "CmpBlkDrvCom";
constexpr RTS_I32 MAX_PORTS = 16;
// Results from read_frame and SysComWrite that mean no complete frame or no progress yet. They are
// not treated as port failures.
constexpr RTS_RESULT NO_FRAME = ERR_PENDING;

enum Variant : RTS_I32 { BASIC = 0, AUTO_ADDRESSING = 1, HALF_DUPLEX = 2 };
enum Role : RTS_UI8 { NO_ROLE = 0, REQUESTER = 1, RESPONDER = 2 };
enum HdType : RTS_UI8 { HD_REQUEST = 1, HD_ACCEPT = 129, HD_TOKEN = 2, HD_CONFIRM = 130, HD_TURN_1 = 3, HD_TURN_2 = 131 };
constexpr RTS_I32 IDENTITY_SIZE = 30;

// Per-port state. The task body and the router's send callback both reach it, so each field is
// touched only while the semaphore is held, except inside register_itf and unregister_itf, which
// take the lock themselves.
struct ComPortInstance {
  RTS_HANDLE port;
  RTS_I32 portNumber;
  RTS_UI32 baud;
  // Drives step(). Values 0–11 are set and tested only by the code in this file, and any other
  // value falls to state 2 in step().
  RTS_I32 state;
  RTS_UI32 itf;
  RTS_I32 sendCount;
  // Bytes of send[] already written. send_pass resumes from here when SysComWrite accepts less
  // than the whole frame.
  RTS_I32 sendWritten;
  RTS_UI8 send[COM_FRAME_MAX];
  ComReceiver rx;
  RTS_UI32 lastActivity;
  RTS_UI32 timeout;
  bool singleKeys;
  bool replyPending;
  // Set when half-duplex was reached from the basic protocol. negotiated_state then sends the port
  // through state 3, so it is registered again with 8 address bits instead of 1.
  bool fromBasic;
  RTS_UI32 portTimeout;
  RTS_I32 variant;
  RTS_I32 autoAddressing;
  RTS_I32 halfDuplex;
  RTS_I32 rtsToggle;
  RTS_UI16 token;
  RTS_UI8 role;
  RTS_UI8 peer;
  RTS_UI8 local;
  RTS_UI8 parity;
  RTS_UI8 stopBits;
  RTS_UI8 retries;
  char name[NETWORKINTERFACE_NAME_SIZE];
  RTS_UI8 identity[IDENTITY_SIZE];
  // Lets write_back_address store a changed address under the same Com.n key it was read from,
  // even when configured indices have gaps.
  RTS_I32 keyIndex;   // n of the Com.n keys
  RTS_UI16 random;
};

struct ComState {
  ComPortInstance inst[MAX_PORTS];
  RTS_I32 count = 0;
  RTS_HANDLE sem = RTS_INVALID_HANDLE;
  RTS_HANDLE task = RTS_INVALID_HANDLE;
  bool taskRequested = false;
  bool polling = false;
} com_st;

// Every access to com_st.inst goes through this guard. Router calls are made only after it is
// released.
struct ComLock {
  ComLock() { SysSemEnter(com_st.sem); }
  ~ComLock() { SysSemLeave(com_st.sem); }
};


// Unsigned subtraction keeps the elapsed time right across clock wrap. Example: t = 0xFFFFFF00 and
// now = 0x100 gives 0x200, so 512 ms.
RTS_UI32 since(RTS_UI32 t) { return SysTimeGetMs() - t; }

// CRC-16 over the time in ms and in us, then the port number: two ports of one runtime read
// the same clock and would otherwise draw the same back-off and collide on every request.
RTS_UI16 new_random(RTS_I32 port) {
  RTS_UI32 ms = SysTimeGetMs();
  RTS_UI64 us = 0;
  SysTimeGetUs(&us);
  RTS_UI8 bytes[16];
  for (int i = 0; i < 4; ++i) bytes[i] = RTS_UI8(ms >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = RTS_UI8(us >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[12 + i] = RTS_UI8(RTS_UI32(port) >> (8 * i));
  return ComCrc(bytes, sizeof bytes);
}

// Maps the 16-bit random value onto 500–1508 ms. Example: random 13000 gives 13000/65 + 500 = 700
// ms.
RTS_UI32 backoff(const ComPortInstance& c) { return RTS_UI32(c.random) / 65u + 500u; }

// Never returns 255. Example: 10 gives 11, and 254 wraps to 0. This matches fill_instance, which
// replaces a configured 255 with 0.
RTS_UI8 next_address(RTS_UI8 a) { return a >= 254 ? 0 : RTS_UI8(a + 1); }

RTS_RESULT com_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress destination, RTS_UI8* data, RTS_I32 length);

// Queues a frame when the send buffer is empty.
bool queue(ComPortInstance& c, const RTS_UI8* frame, RTS_I32 n) {
  // There is one frame slot per port, so a second frame is refused until send_pass has written the
  // whole first one. n <= 0 also catches the frame builders' failure result of 0.
  if (c.sendCount != 0 || n <= 0) return false;
  std::memcpy(c.send, frame, RTS_SIZE(n));
  c.sendCount = n;
  c.sendWritten = 0;
  return true;
}

bool queue_frame(ComPortInstance& c, ComFrameKind kind, const RTS_UI8* body, RTS_I32 length) {
  RTS_UI8 frame[COM_FRAME_MAX];
  return queue(c, frame, ComBuildFrame(kind, body, length, frame));
}

bool queue_hd(ComPortInstance& c, RTS_UI8 type, const RTS_UI8* payload, RTS_I32 length) {
  RTS_UI8 frame[COM_FRAME_MAX];
  return queue(c, frame, ComBuildHalfDuplexFrame(type, payload, length, frame));
}

bool queue_token(ComPortInstance& c, RTS_UI8 type, bool withAddress) {
  // The token goes out low byte first, followed by the local address. withAddress false sends only
  // the token, which gives the 6-byte bodies expected for the turn frames.
  RTS_UI8 p[3] = {RTS_UI8(c.token), RTS_UI8(c.token >> 8), c.local};
  return queue_hd(c, type, p, withAddress ? 3 : 2);
}

bool send_request(ComPortInstance& c) {
  if (rts_invalid(c.port) || c.sendCount != 0) return false;
  // Bytes 0–19 stay zero. Bytes 20–27 take the current ms and low us time, so the identity changes
  // per request. It is kept in c.identity so evaluate_half_duplex can spot our own request echoed
  // back and match the peer's HD_ACCEPT.
  std::memset(c.identity, 0, sizeof c.identity);
  RTS_UI32 ms = SysTimeGetMs();
  RTS_UI64 us = 0;
  SysTimeGetUs(&us);
  for (int i = 0; i < 4; ++i) {
    c.identity[20 + i] = RTS_UI8(ms >> (8 * i));
    c.identity[24 + i] = RTS_UI8(us >> (8 * i));
  }
  c.identity[28] = c.identity[29] = 0xFF;
  return queue_hd(c, HD_REQUEST, c.identity, IDENTITY_SIZE);
}

// What a state step asks of the router; done after the driver's semaphore is left.
struct ItfAction {
  bool unregister = false;
  bool reg = false;
  RTS_I32 bits = 0;
  RTS_UI8 address = 0;
};

// The driver handle is the instance's index, which com_send_block checks against count. The router
// call is made without the driver lock, and only storing the result takes it. If registration
// fails, itf stays invalid and receive_pass drops incoming data packets.
void register_itf(ComPortInstance& c, RTS_I32 bits, RTS_UI8 address) {
  NetworkInterfaceInfo info{};
  info.send = &com_send_block;
  info.driverHandle = RTS_UINTPTR(&c - com_st.inst);
  info.maxBlockSize = ROUTER_MAX_PACKET;
  info.addressBits = bits;
  info.address.length = 1;
  info.address.bytes[0] = address;
  CMUtlSafeStrCpy(info.name, sizeof info.name, c.name);
  info.driverType = BDT_SERIAL;
  RTS_UI32 itf = RTS_INVALID_ITF;
  if (RouterRegisterNetworkInterface2(&info, &itf) != ERR_OK) itf = RTS_INVALID_ITF;
  ComLock lock;
  c.itf = itf;
}

void unregister_itf(ComPortInstance& c) {
  // The handle is taken out under the lock, so a concurrent com_send_block or receive_pass sees it
  // invalid before the router is told.
  RTS_UI32 itf = RTS_INVALID_ITF;
  {
    ComLock lock;
    itf = c.itf;
    c.itf = RTS_INVALID_ITF;
  }
  if (itf != RTS_INVALID_ITF) RouterUnregisterNetworkInterface(itf);
}

void apply(ComPortInstance& c, const ItfAction& a) {
  if (a.unregister) unregister_itf(c);
  if (a.reg) register_itf(c, a.bits, a.address);
}

void close_port(ComPortInstance& c) {
  if (!rts_invalid(c.port)) SysComClose(c.port);
  c.port = RTS_INVALID_HANDLE;
}

void clear_buffers(ComPortInstance& c) {
  c.sendCount = c.sendWritten = 0;
  c.rx.reset();
}

void switch_to_half_duplex(ComPortInstance& c) {
  // Only the first switch changes anything. From auto addressing it keeps the 8-bit registration,
  // while from basic it marks fromBasic for a later re-registration.
  if (c.variant == HALF_DUPLEX) return;
  if (c.variant == AUTO_ADDRESSING) {
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "EvaluateHalfDuplexHeader: Switching from AutoAddressing to HalfDuplex");
  } else {
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "EvaluateHalfDuplexHeader: Switching from None to HalfDuplex");
    c.fromBasic = true;
  }
  c.timeout = 0;
  c.variant = HALF_DUPLEX;
}

// Reading from the basic protocol, a finished negotiation first re-registers (state 3).
RTS_I32 negotiated_state(ComPortInstance& c) {
  if (!c.fromBasic) return 9;
  c.fromBasic = false;
  return 3;
}

RTS_UI16 token_of(const RTS_UI8* payload) { return RTS_UI16(payload[0] | payload[1] << 8); }

void evaluate_half_duplex(ComPortInstance& c, const RTS_UI8* body, RTS_I32 length) {
  // A body holds marker 1, type, payload and a 2-byte CRC, so 6 is the smallest frame, which is a
  // turn frame with its 2-byte token.
  if (length < 6) return;
  // The CRC check runs over the whole body, including its trailing two CRC bytes.
  if (!ComCrcOk(body, length)) {
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "CRC error");
    return;
  }
  if (body[0] != 1) return;
  RTS_UI8 type = body[1];
  const RTS_UI8* payload = body + 2;
  struct Size {
    RTS_UI8 type;
    RTS_I32 length;
  };
  // Expected body lengths are 2 header bytes, the payload and 2 CRC bytes. Example: a request is 2
  // + 30 identity bytes + 2 = 34, and a token frame is 2 + 2 token bytes + address + 2 = 7.
  static constexpr Size sizes[] = {{HD_REQUEST, 34}, {HD_ACCEPT, 34}, {HD_TOKEN, 7},
                                   {HD_CONFIRM, 7},  {HD_TURN_1, 6},  {HD_TURN_2, 6}};
  bool known = false;
  for (const Size& s : sizes)
    if (s.type == type) known = s.length == length;
  // Any CRC-valid frame counts as line activity, even of unknown type or wrong length. This delays
  // back-offs and pacing in step() and send_pass.
  c.lastActivity = SysTimeGetMs();
  if (!known) return;
  switch (type) {
    case HD_REQUEST:
      if (std::memcmp(payload, c.identity, IDENTITY_SIZE) == 0) return;  // our own request heard back
      // A foreign request wins over anything queued. The pending frame is dropped, the identity is
      // echoed back in an accept, and the port waits in state 6 for the requester's token.
      c.sendCount = c.sendWritten = 0;
      c.role = NO_ROLE;
      queue_hd(c, HD_ACCEPT, payload, IDENTITY_SIZE);
      c.state = 6;
      switch_to_half_duplex(c);
      return;
    case HD_ACCEPT:
      // An accept counts only while this port is asking (state 4 or 5) and it echoes our own
      // identity. Anything else sends the port back to state 5 to retry after a back-off.
      if ((c.state != 4 && c.state != 5) || std::memcmp(payload, c.identity, IDENTITY_SIZE) != 0) {
        c.state = 5;
        return;
      }
      c.sendCount = c.sendWritten = 0;
      c.random = new_random(c.portNumber);
      c.token = c.random;
      queue_token(c, HD_TOKEN, true);
      c.state = 7;
      switch_to_half_duplex(c);
      return;
    case HD_TOKEN:
      if (c.state != 6) {
        c.state = 5;
        return;
      }
      c.token = token_of(payload);
      c.peer = payload[2];
      // On an address clash the responder moves to the next address and goes through state 3,
      // which registers it again and stores it in the settings.
      if (c.local == c.peer) {
        c.local = next_address(c.local);
        c.state = 3;
      } else {
        c.state = negotiated_state(c);
      }
      // The confirm returns the token together with the responder's possibly new local address,
      // which the requester keeps as its peer.
      queue_token(c, HD_CONFIRM, true);
      c.role = RESPONDER;
      return;
    case HD_CONFIRM:
      if (c.state != 7 || token_of(payload) != c.token) {
        c.state = 5;
        return;
      }
      c.peer = payload[2];
      c.state = negotiated_state(c);
      c.role = REQUESTER;
      return;
    case HD_TURN_1:
    case HD_TURN_2: {
      // The requester sends HD_TURN_1 and the responder sends HD_TURN_2, so each side accepts only
      // the other's type. It must be waiting in state 10 with the agreed token, and otherwise the
      // link falls back to state 5.
      RTS_UI8 role = type == HD_TURN_1 ? RESPONDER : REQUESTER;
      c.state = c.state == 10 && c.role == role && token_of(payload) == c.token ? 9 : 5;
      return;
    }
    default: return;
  }
}

void evaluate_address(ComPortInstance& c, const RTS_UI8* b, RTS_I32 length) {
  // A 2-byte body is a station announcing its address together with its complement. The reply is
  // built later in auto_addressing_step.
  if (length == 2 && b[1] == RTS_UI8(~b[0])) {
    c.replyPending = true;
    c.peer = b[0];
  } else if (length == 4 && b[2] == RTS_UI8(~b[0]) && b[3] == RTS_UI8(~b[1])) {
    if (b[0] != c.local) c.state = 3;
    c.local = b[0];
    c.peer = b[1];
  } else {
    return;
  }
  // Any valid address frame moves a basic or half-duplex port to auto addressing. An already
  // auto-addressing port only takes the new addresses.
  if (c.variant == AUTO_ADDRESSING) return;
  if (c.variant == HALF_DUPLEX) {
    if (c.state != 3) c.state = 4;
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "EvaluateAddrRequestHeader: Switching from HalfDuplex to AutoAddressing");
  } else {
    c.state = 3;
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "EvaluateAddrRequestHeader: Switching from None to AutoAddressing");
  }
  c.timeout = 5000;
  c.variant = AUTO_ADDRESSING;
}

// Reads bytes until a frame is complete (0), nothing waits (10) or the port fails.
RTS_RESULT read_frame(ComPortInstance& c) {
  for (;;) {
    RTS_UI8 byte = 0;
    RTS_RESULT r = ERR_OK;
    // Reads one byte at a time with a zero timeout. Bytes of an unfinished frame stay in rx across
    // passes.
    RTS_SIZE n = SysComRead(c.port, &byte, 1, 0, &r);
    if (r != ERR_OK && r != ERR_TIMEOUT) {
      NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "ReadToReceiveBuffer: SysComRead failed with result <result>%d</result>", r);
      return r;
    }
    // Protocol errors from feed are only logged. The loop keeps reading, so the receiver can pick
    // up at the next start delimiter.
    if (n == 0) return NO_FRAME;
    switch (c.rx.feed(byte)) {
      case ComRxEvent::Frame: return ERR_OK;
      case ComRxEvent::TooLong: NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "ReadToReceiveBuffer: Received block exceeded max. block size"); break;
      case ComRxEvent::TwoHashes: NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "ReadToReceiveBuffer: Two consecutive #s received"); break;
      case ComRxEvent::EndWithoutStart:
        NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "ReadToReceiveBuffer: End delimiter without start delimiter received");
        break;
      default: break;
    }
  }
}

// Ports in states 0–3 and 11 are not read. Those states are closed, reopening or about to
// re-register.
bool receiving(const ComPortInstance& c) {
  return !rts_invalid(c.port) && (c.state == 4 || c.state == 5 || c.state == 6 || c.state == 7 || c.state == 9 ||
                                  c.state == 10);
}

// One frame per instance and pass; data packets go to the router after the lock is left.
void receive_pass() {
  // Each pass handles at most one complete frame per port, so one busy port cannot starve the
  // others within a pass.
  for (RTS_I32 i = 0; i < com_st.count; ++i) {
    RTS_UI8 packet[ROUTER_MAX_PACKET];
    RTS_I32 length = 0;
    RTS_UI32 itf = RTS_INVALID_ITF;
    {
      ComLock lock;
      ComPortInstance& c = com_st.inst[i];
      if (!receiving(c)) continue;
      RTS_RESULT r = read_frame(c);
      // rx is not reset here, so a partly received frame is finished on a later pass.
      if (r == NO_FRAME) continue;
      if (r != ERR_OK && r != ERR_TIMEOUT) {
        // A read failure leads to state 2, which closes the port and unregisters it on the next
        // state-machine pass.
        c.state = 2;
        continue;
      }
      const RTS_UI8* body = c.rx.body;
      RTS_I32 n = c.rx.position;
      if (c.rx.kind == COM_ADDRESS) {
        if (c.autoAddressing != 0) evaluate_address(c, body, n);
      } else if (c.rx.kind == COM_HALF_DUPLEX) {
        if (c.halfDuplex != 0) evaluate_half_duplex(c, body, n);
      } else if (n < 3 || n - 2 > ROUTER_MAX_PACKET || !ComCrcOk(body, n)) {
        NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "CRC error");
      } else {
        // Data from the peer during state 10 counts as its turn, and the port may answer at once,
        // with timeout 0.
        if (c.variant == HALF_DUPLEX && c.state == 10) {
          c.state = 9;
          c.timeout = 0;
        }
        // In state 4, lastActivity times announcements and back-offs, so data does not reset it.
        if (c.state != 4) c.lastActivity = SysTimeGetMs();
        length = n - 2;
        std::memcpy(packet, body, RTS_SIZE(length));
        itf = c.itf;
      }
      // Reset after every complete frame, whatever its kind or validity, so the next frame starts
      // from an empty body.
      c.rx.reset();
    }
    if (length > 0 && itf != RTS_INVALID_ITF) {
      // The sender address is always 1, whatever the link's negotiated addresses.
      BlkDrvAddress sender{};
      sender.length = 1;
      sender.bytes[0] = 1;
      RouterHandleData(itf, sender, packet, length);
    }
  }
}

void send_pass() {
  ComLock lock;
  for (RTS_I32 i = 0; i < com_st.count; ++i) {
    ComPortInstance& c = com_st.inst[i];
    if (c.sendCount == 0 || rts_invalid(c.port)) continue;
    // In the negotiation and link states a frame is written only after 4 ms with no activity. In
    // state 4 it is written at once.
    bool paced = c.state == 5 || c.state == 6 || c.state == 7 || c.state == 9;
    if (!(c.state == 4 || (paced && since(c.lastActivity) >= 4))) continue;
    RTS_RESULT r = ERR_OK;
    RTS_SIZE n = SysComWrite(c.port, c.send + c.sendWritten, RTS_SIZE(c.sendCount - c.sendWritten), 0, &r);
    // NO_FRAME from SysComWrite is taken like a timeout: whatever n reports is counted and the
    // rest is retried next pass.
    if (r != ERR_OK && r != ERR_TIMEOUT && r != NO_FRAME) {
      NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "Send: SysComWrite failed with result <result>%d</result>", r);
      c.state = 2;
      continue;
    }
    c.sendWritten += RTS_I32(n);
    if (c.sendWritten < c.sendCount) continue;
    c.sendCount = c.sendWritten = 0;
    // In half-duplex, finishing a send in state 9 hands the line over. State 10 then waits for the
    // peer's turn or data, and timeout 50 is the requester's wait before it sends its next turn
    // once back in state 9.
    if (c.variant == HALF_DUPLEX && c.state == 9) {
      c.state = 10;
      c.timeout = 50;
    }
    if (c.state != 4) c.lastActivity = SysTimeGetMs();
  }
}

bool open_port(ComPortInstance& c) {
  COM_Settings s{};
  s.sPort = RTS_UI16(c.portNumber);
  s.byStopBits = c.stopBits;
  s.byParity = c.parity;
  s.ulBaudrate = c.baud;
  s.ulTimeout = c.portTimeout;
  s.ulBufferSize = 1024;
  COM_SettingsEx x{};
  x.byByteSize = 8;
  x.bBinary = 1;
  x.byDtrControl = 1;
  x.byRtsControl = 3;  // raised while sending
  x.byXonChar = 0x11;
  x.byXoffChar = 0x13;
  x.wXonLim = 2048;
  x.wXoffLim = 512;
  RTS_RESULT r = ERR_OK;
  // The extended settings are passed only when RTS toggle handshake is configured. Otherwise
  // SysComOpen2 gets nullptr for them.
  c.port = SysComOpen2(&s, c.rtsToggle ? &x : nullptr, &r);
  // A handle returned together with an error result is closed, so the port stays invalid and state
  // 0 retries later.
  if (rts_invalid(c.port) || r != ERR_OK) {
    if (!rts_invalid(c.port)) SysComClose(c.port);
    c.port = RTS_INVALID_HANDLE;
    return false;
  }
  NetLog(CMPID_CmpBlkDrvCom, LOG_INFO, "Successfully opened COM interface (<com>%d</com>)", c.portNumber);
  return true;
}

// Opens the port, picks the link variant and registers the interface.
void start_instance(ComPortInstance& c, ItfAction& act) {
  if (!open_port(c)) {
    // The failed attempt time starts the 1500 ms wait of state 0 before state 1 tries again.
    c.lastActivity = SysTimeGetMs();
    c.state = 0;
    return;
  }
  RTS_I32 bits = 8;
  RTS_UI8 address = c.local;
  // A setting of 1 forces that extension, and com_read_settings clears the other one in that case.
  // With 2, the port starts on the basic protocol with 1 address bit. It may switch when the other
  // side's address or half-duplex frames arrive. The address-announce timer is set up when
  // autoAddressing is 2, and the half-duplex back-off otherwise.
  if (c.halfDuplex == 1) {
    c.variant = HALF_DUPLEX;
    c.timeout = 0;
  } else if (c.autoAddressing == 1) {
    c.variant = AUTO_ADDRESSING;
    c.timeout = 5000;
  } else {
    c.variant = BASIC;
    bits = 1;
    address = 1;
    if (c.autoAddressing == 2) {
      address = 0;
      c.timeout = 5000;
    } else if (c.halfDuplex == 2) {
      address = 0;
      c.lastActivity = SysTimeGetMs();
      c.random = new_random(c.portNumber);
      c.retries = 0;
      c.timeout = 0;
    }
  }
  clear_buffers(c);
  c.state = 4;
  // Registration is only recorded here. state_machine_pass performs it after leaving the lock.
  act = {false, true, bits, address};
  if (c.variant == HALF_DUPLEX)
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "Instance <com>%d</com> using half duplex extension, local address: 0x%02d", c.portNumber, address);
  else if (c.variant == AUTO_ADDRESSING)
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "Instance <com>%d</com> using auto addressing extension, local address: 0x%02d", c.portNumber,
        address);
  else
    NetLog(CMPID_CmpBlkDrvCom, LOG_DEBUG, "Instance <com>%d</com> using basic protocol, local address: 0x%1d", c.portNumber, address);
}

void auto_addressing_step(ComPortInstance& c) {
  // Answers a received announcement. A peer on our own address is pushed to the next one, and the
  // 7000 ms timeout delays our own next announcement.
  if (c.replyPending && c.sendCount == 0) {
    c.replyPending = false;
    if (c.peer == c.local) c.peer = next_address(c.peer);
    else c.lastActivity = SysTimeGetMs();
    RTS_UI8 body[4] = {c.peer, c.local, RTS_UI8(~c.peer), RTS_UI8(~c.local)};
    queue_frame(c, COM_ADDRESS, body, 4);
    c.timeout = 7000;
  }
  // Announces our address every 5000 ms without other traffic. The 2-byte body is the address and
  // its complement.
  if (since(c.lastActivity) >= c.timeout && c.sendCount == 0) {
    RTS_UI8 body[2] = {c.local, RTS_UI8(~c.local)};
    queue_frame(c, COM_ADDRESS, body, 2);
    c.lastActivity = SysTimeGetMs();
    c.timeout = 5000;
  }
}

void write_back_address(ComPortInstance& c) {
  // The single-port layout uses plain keys, and the Com.n layout uses the index it was read from.
  if (c.singleKeys) {
    SettgSetIntValue(com_section, "LocalAddress", c.local, 10);
  } else {
    char key[48];
    std::snprintf(key, sizeof key, "%s.%d.%s", "Com", c.keyIndex, "LocalAddress");
    SettgSetIntValue(com_section, key, c.local, 10);
  }
}

void step(ComPortInstance& c, ItfAction& act) {
  switch (c.state) {
    case 0:
      // After a failed open, waits 1500 ms before state 1 tries again.
      if (since(c.lastActivity) >= 1500) c.state = 1;
      break;
    case 1:
      // An open port is closed and unregistered first. The next pass, still in state 1, reopens
      // it, so a restart is two passes.
      if (!rts_invalid(c.port)) {
        close_port(c);
        act.unregister = true;
      } else {
        start_instance(c, act);
      }
      break;
    case 2:
      c.state = 1;
      NetLog(CMPID_CmpBlkDrvCom, LOG_INFO, "Close port <com>%d</com>", c.portNumber);
      close_port(c);
      act.unregister = true;
      break;
    case 3:
      // A half-duplex link returns straight to state 9, and other variants to state 4.
      // Unregistering and registering again happen in apply, outside the lock.
      c.state = c.variant == HALF_DUPLEX ? 9 : 4;
      write_back_address(c);
      NetLog(CMPID_CmpBlkDrvCom, LOG_INFO, "Reregister port <com>%d</com>, local address: 0x%02d", c.portNumber, c.local);
      act = {true, true, 8, c.local};
      break;
    case 4:
      if (c.variant == HALF_DUPLEX) {
        // Entering negotiation starts a fresh back-off from now and clears retries, so the first
        // request waits at least 500 ms.
        c.state = 5;
        c.lastActivity = SysTimeGetMs();
        c.random = new_random(c.portNumber);
        c.retries = 0;
      } else if (c.autoAddressing != 0) {
        auto_addressing_step(c);
      } else if (c.halfDuplex == 2 && since(c.lastActivity) >= backoff(c)) {
        c.role = NO_ROLE;
        if (send_request(c)) {
          c.lastActivity = SysTimeGetMs();
          c.random = new_random(c.portNumber);
        }
      }
      break;
    case 5:
      // Requests repeat every back-off until an accept arrives. send_pass updates lastActivity
      // once the request is written, so the next back-off counts from then.
      if (since(c.lastActivity) >= backoff(c)) {
        c.sendCount = c.sendWritten = 0;
        c.role = NO_ROLE;
        if (send_request(c)) c.random = new_random(c.portNumber);
      }
      break;
    case 6:
    case 7:
      // Waits up to 500 ms for the peer's token or confirm. After that state 4 restarts
      // negotiation with a new request and back-off.
      if (since(c.lastActivity) >= 500) c.state = 4;
      break;
    case 9:
      // The responder answers the peer's turn at once. The requester sends the next turn only
      // after c.timeout, which is 0 after negotiation or received data and 50 after its own send.
      if (c.sendCount == 0 && (c.role == RESPONDER || (c.role == REQUESTER && since(c.lastActivity) >= c.timeout)))
        queue_token(c, c.role == REQUESTER ? HD_TURN_1 : HD_TURN_2, false);
      break;
    case 10:
      if (c.role == REQUESTER) {
        if (since(c.lastActivity) < 2000) break;
        // retries is cleared only when negotiation starts, so a link gets one repeated turn per
        // negotiation. A second silence of 2000 ms renegotiates.
        if (c.retries == 0) {
          c.retries = 1;
          c.state = 9;
        } else {
          c.state = 4;
        }
      } else if (since(c.lastActivity) >= 3000) {
        c.state = 4;
      }
      break;
    // Idle: reset_instance leaves an unconfigured instance here, so no pass touches it.
    case 11: break;
    default: c.state = 2; break;
  }
}

void state_machine_pass() {
  // step runs under the lock and its router action is applied after, so the router is never called
  // with the driver lock held.
  for (RTS_I32 i = 0; i < com_st.count; ++i) {
    ItfAction act;
    {
      ComLock lock;
      step(com_st.inst[i], act);
    }
    apply(com_st.inst[i], act);
  }
}

RTS_RESULT com_send_block(RTS_UINTPTR driverHandle, BlkDrvAddress, RTS_UI8* data, RTS_I32 length) {
  // driverHandle is the instance index set in register_itf.
  if (driverHandle >= RTS_UINTPTR(com_st.count) || driverHandle >= RTS_UINTPTR(MAX_PORTS)) return ERR_PARAMETER;
  if (data == nullptr || length <= 0 || length > ROUTER_MAX_PACKET) return ERR_PARAMETER;
  ComLock lock;
  ComPortInstance& c = com_st.inst[driverHandle];
  if (rts_invalid(c.port)) return ERR_FAILED;
  // A half-duplex port accepts data only while a link is negotiated. With a full frame slot the
  // router gets ERR_BUSY and must offer the packet again.
  if ((c.variant == HALF_DUPLEX && c.state != 9 && c.state != 10) || c.sendCount != 0) return ERR_BUSY;
  RTS_UI8 frame[COM_FRAME_MAX];
  // ComBuildDataFrame adds the CRC and stuffing. A result of 0 makes queue fail, reported as
  // ERR_PARAMETER.
  return queue(c, frame, ComBuildDataFrame(data, length, frame)) ? ERR_OK : ERR_PARAMETER;
}

RTS_I32 com_int_setting(const char* key, RTS_I32 fallback, bool* present = nullptr) {
  RTS_I32 v = fallback;
  RTS_RESULT r = SettgGetIntValue(com_section, key, &v, fallback, 0);
  // present reports whether the key was read successfully, so callers can tell a missing key from
  // one set to the fallback.
  if (present) *present = r == ERR_OK;
  return v;
}

void fill_instance(ComPortInstance& c, RTS_I32 port, const char* nameKey, const char* baudKey, const char* localKey) {
  c.portNumber = port;
  char def[NETWORKINTERFACE_NAME_SIZE];
  // Default interface name, used when the setting is missing or empty.
  std::snprintf(def, sizeof def, "COM<%d>", port);
  char name[64] = {};
  RTS_I32 n = sizeof name;
  // n passes the buffer size in. The last byte is forced to zero afterwards, so a full-length
  // value is still terminated.
  SettgGetStringValue(com_section, nameKey, name, &n, def, 0);
  name[sizeof name - 1] = 0;
  CMUtlSafeStrCpy(c.name, sizeof c.name, name[0] ? name : def);
  c.baud = RTS_UI32(com_int_setting(baudKey, 57600));
  // The local address defaults to the port number. 255 is replaced by 0 and stored back in the
  // settings.
  RTS_I32 local = com_int_setting(localKey, port);
  if ((local & 0xFF) == 255) {
    local = 0;
    SettgSetIntValue(com_section, localKey, 0, 10);
  }
  c.local = RTS_UI8(local);
}

void reset_instance(ComPortInstance& c) {
  // Zero-initialising first leaves every other field 0. The handles and state are then set to
  // their non-zero idle values.
  c = ComPortInstance{};
  c.port = RTS_INVALID_HANDLE;
  c.itf = RTS_INVALID_ITF;
  c.rx.reset();
  c.state = 11;
  c.stopBits = SYS_ONESTOPBIT;
}

void com_read_settings() {
  // Without Com.0.Port the single-port plain keys are used, and otherwise Com.0 to Com.15. Missing
  // indices are skipped, so inst[] stays packed while keyIndex keeps the configured index.
  com_st.count = 0;
  bool present = false;
  com_int_setting("Com.0.Port", 0, &present);
  if (!present) {
    ComPortInstance& c = com_st.inst[com_st.count++];
    reset_instance(c);
    RTS_I32 port = com_int_setting("ComPort", 1, &present);
    if (!present) return;  // counted, but never configured
    fill_instance(c, port, "Name", "Baudrate", "LocalAddress");
    c.autoAddressing = com_int_setting("EnableAutoAddressing", 2);
    c.halfDuplex = com_int_setting("HalfDuplexAutoNegotiate", 2);
    c.singleKeys = true;
    c.state = 1;
  } else {
    for (RTS_I32 n = 0; n < MAX_PORTS; ++n) {
      char key[9][48];
      const char* names[] = {"Port", "Name", "Baudrate", "Parity", "Stopbit", "PortTimeout", "LocalAddress",
                             "EnableAutoAddressing", "HalfDuplexAutoNegotiate"};
      for (int k = 0; k < 9; ++k) std::snprintf(key[k], sizeof key[k], "%s.%d.%s", "Com", n, names[k]);
      RTS_I32 port = com_int_setting(key[0], 0, &present);
      if (!present) continue;
      ComPortInstance& c = com_st.inst[com_st.count++];
      reset_instance(c);
      c.keyIndex = n;
      fill_instance(c, port, key[1], key[2], key[6]);
      c.parity = RTS_UI8(com_int_setting(key[3], 0));
      c.stopBits = RTS_UI8(com_int_setting(key[4], 1));
      c.portTimeout = RTS_UI32(com_int_setting(key[5], 1));
      c.autoAddressing = com_int_setting(key[7], 2);
      c.halfDuplex = com_int_setting(key[8], 2);
      char rts[48];
      std::snprintf(rts, sizeof rts, "%s.%d.%s", "Com", n, "EnableRtsToggleHandshake");
      c.rtsToggle = com_int_setting(rts, 0);
      c.state = 1;
    }
  }
  // Forcing one extension with 1 disables the other, so start_instance's branches cannot both
  // apply.
  for (RTS_I32 i = 0; i < com_st.count; ++i) {
    ComPortInstance& c = com_st.inst[i];
    if (c.halfDuplex == 1) c.autoAddressing = 0;
    if (c.autoAddressing == 1) c.halfDuplex = 0;
  }
}

void com_task_body(SYS_TASK_PARAM* p) {
  SysTaskEnter(p->hTask);
  // Receive, state machine, then send, followed by a 1 ms sleep.
  while (!SysTaskExitRequested(p)) {
    NetTaskCheckFault("BlkDrvCom");
    receive_pass();
    state_machine_pass();
    send_pass();
    SysTaskWaitSleep(p->hTask, 1);
  }
  SysTaskLeave(p->hTask);
  SysTaskEnd(p->hTask, 0);
}

RTS_RESULT com_task_exception(RTS_HANDLE task, RTS_UI32 exception, RegContext context);
RTS_RESULT com_start_task() {
  RTS_RESULT r = NetTaskStart(&com_st.task, "BlkDrvCom", &com_task_body, &com_task_exception);
  // Without a task, CH_COMM_CYCLE runs the same three passes in polling mode.
  if (r != ERR_OK) com_st.polling = true;
  return r;
}
// The exception handler passes this callback to NetTaskException, so it can start the task again.
void restart_task() { com_start_task(); }
RTS_RESULT com_task_exception(RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
  return NetTaskException({CMPID_CmpBlkDrvCom, true, &restart_task}, task, exception, context);
}

RTS_RESULT com_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    case CH_INIT2:
      com_st.task = com_st.sem = RTS_INVALID_HANDLE;
      com_st.count = 0;
      com_st.taskRequested = com_st.polling = false;
      break;
    case CH_INIT3: com_read_settings(); break;
    case CH_INIT_TASKS: {
      RTS_RESULT r = ERR_OK;
      com_st.sem = SysSemCreate(&r);
      // No instance can be opened without the semaphore, so initialisation fails here. A failure
      // that still reports ERR_OK becomes ERR_FAILED.
      if (rts_invalid(com_st.sem)) return r == ERR_OK ? ERR_FAILED : r;
      // One pass here starts each configured instance from state 1, opening its port and
      // registering it before the task exists.
      state_machine_pass();
      break;
    }
    case CH_INIT_FINISHED: {
      if (rts_invalid(com_st.sem)) break;
      com_st.taskRequested = true;
      return com_start_task();
    }
    case CH_EXIT_COMM:
      com_st.taskRequested = false;
      // Waits up to 1000 ms for the task to end before the handle is cleared.
      NetTaskStop(&com_st.task, 1000);
      com_st.task = RTS_INVALID_HANDLE;
      break;
    case CH_EXIT3:
      // When the semaphore was never created, nothing was opened, so there is nothing to release.
      if (rts_invalid(com_st.sem)) break;
      for (RTS_I32 i = 0; i < com_st.count; ++i) {
        if (rts_invalid(com_st.inst[i].port)) continue;
        unregister_itf(com_st.inst[i]);
        close_port(com_st.inst[i]);
      }
      com_st.count = 0;
      SysSemDelete(com_st.sem);
      com_st.sem = RTS_INVALID_HANDLE;
      break;
    case CH_COMM_CYCLE:
      // Runs only when the task was requested but could not be started.
      if (com_st.taskRequested && com_st.polling && !rts_invalid(com_st.sem)) {
        receive_pass();
        send_pass();
        state_machine_pass();
      }
      break;
    default: break;
  }
  return ERR_OK;
}

const char* const com_imports[] = {"RouterRegisterNetworkInterface2", "RouterUnregisterNetworkInterface",
                               "RouterHandleData", "SysComOpen2", "SysTaskCreate2", "CRC16Update", nullptr};
ComponentDescription com_description{"CmpBlkDrvCom", CMPID_CmpBlkDrvCom, RTS_VERSION, nullptr, nullptr, &com_hook,
                                 &rts_no_instances, nullptr, com_imports};
}  // namespace

RTS_RESULT CmpBlkDrvCom__Entry(CMInitStruct* init) { return RtsComponent<com_description>::Entry(init); }
