#pragma once
// Pieces the socket block drivers share: IPv4 addresses as host-order numbers, and the
// driver's communication task, restarted after a failure and replaced by polling from the
// communication cycle when it cannot be created.
#include "plc/net/NetComponents/NetLog.h"
#include "plc/net/NetComponents/NetTaskException.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysSocket/SysSocket.h"

// A dotted IPv4 text as a host-order number; false for a text that is none.
inline bool NetParseIp(const char* text, RTS_UI32* ip) {
  RTS_UI32 network = 0;
  if (SysSockInetAddr(text, &network) != ERR_OK) return false;
  *ip = SysSockNtohl(network);
  return true;
}

// The socket address of a host-order IPv4 address and port.
inline SOCKADDRESS NetSockAddress(RTS_UI32 ip, RTS_UI16 port) {
  SOCKADDRESS a{};
  a.sin_family = SOCKET_AF_INET;
  a.sin_port = SysSockHtons(port);
  a.sin_addr = SysSockHtonl(ip);
  return a;
}

// One driver's task: its body, the slot that holds it, the flag that switches the driver to
// polling, the warning that says so, and how long a stop waits for the body to leave.
struct NetDriverTask {
  RTS_UI32 cmpId;
  const char* name;
  PFSYS_TASK_ENTRY body;
  RTS_HANDLE* slot;
  bool* polling;
  const char* noTaskWarning;
  RTS_UI32 stopWaitMs;
};

// Start, exception handler (which starts the task anew) and stop of the task T describes;
// a class per driver, since the exception handler is a plain function.
template <const NetDriverTask& T>
struct NetDriverTaskOf {
  static void Start() {
    if (NetTaskStart(T.slot, T.name, T.body, &Exception) != ERR_OK) {
      *T.polling = true;
      NetLog(T.cmpId, LOG_WARNING, "%s", T.noTaskWarning);
    }
  }
  static RTS_RESULT Exception(RTS_HANDLE task, RTS_UI32 exception, RegContext context) {
    return NetTaskException({T.cmpId, false, &Start}, task, exception, context);
  }
  static void Stop() { NetTaskStop(T.slot, T.stopWaitMs); }
};
