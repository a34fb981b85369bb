#include "plc/runtime/SysCom/SysCom.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/component.h"

namespace {
// The port record. termios holds less than a Windows device control block (no one and a
// half stop bits, no DSR flow, no XON limits; a pseudo-terminal keeps no parity or byte
// size at all), so the record keeps what was set, as the block would.
struct PortRecord {
  int fd;
  RTS_UI16 port;
  RTS_UI8* readBuffer;
  RTS_UI32 timeout;  // the port's own time-out for a read or write without one
  RTS_UI8 stopBits;
  RTS_UI8 parity;
  RTS_UI32 baud;
  COM_SettingsEx extended;
};

PortRecord* port_of(RTS_HANDLE h) { return rts_null_or_invalid(h) ? nullptr : static_cast<PortRecord*>(h); }

struct Speed {
  RTS_UI32 baud;
  speed_t speed;
};
const Speed speeds[] = {{300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
                        {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                        {230400, B230400}, {460800, B460800}, {921600, B921600}};

const COM_SettingsEx default_extended{8, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0x11, 0x13, 0x80, 0x80};

// Waits up to `ms` on the runtime clock for the descriptor to be ready.
bool ready(int fd, short events, RTS_UI32 ms) {
  return SysTimeTimedWait(ms, [fd, events](RTS_UI32 slice) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, slice == RTS_TIMEOUT_INFINITE ? -1 : int(slice));
    return n > 0;
  });
}

// Moves bytes until all are through, the time-out since the call began has passed or the
// transfer fails. Without a time-out one transfer runs under the port's own time-out.
template <typename Move>
RTS_SIZE transfer(PortRecord* p, RTS_SIZE size, RTS_UI32 timeoutMs, short events, Move move, RTS_RESULT* result) {
  RTS_SIZE done = 0;
  RTS_RESULT r = ERR_TIMEOUT;
  auto once = [&](RTS_UI32 wait) {
    if (!ready(p->fd, events, wait)) return false;
    ssize_t n = move(done, size - done);
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      // A write that moves nothing failed; a read that finds nothing after readiness too.
      r = ERR_FAILED;
      return true;
    }
    done += RTS_SIZE(n);
    return done == size;
  };
  if (timeoutMs != 0) {
    RTS_UI32 start = SysTimeGetMs();
    for (RTS_UI32 spent = 0; done < size && r != ERR_FAILED && spent < timeoutMs; spent = SysTimeGetMs() - start)
      once(timeoutMs - spent);
  } else {
    once(p->timeout == 0 ? 1 : p->timeout);
  }
  if (done == size) r = ERR_OK;
  rts_set_result(result, r);
  return done;
}
}  // namespace

RTS_RESULT SysComDevicePath(RTS_I32 port, char* path, RTS_SIZE size) {
  if (port <= 0 || path == nullptr || size == 0) return ERR_PARAMETER;
  char key[32];
  CMUtlsnprintf(key, sizeof key, "Linux.Port.%d", int(port));
  // A configured device is used whole or refused: a cut name, or the pattern's device in its
  // place, would open another port.
  auto length = RTS_I32(size);
  RTS_RESULT r = SettgGetStringValue("SysCom", key, path, &length, "", 0);
  if (r == ERR_BUFFERSIZE) {
    path[0] = 0;
    return ERR_BUFFERSIZE;
  }
  if (r == ERR_OK && path[0] != 0) return ERR_OK;
  char pattern[PATH_MAX];
  RTS_I32 pattern_size = sizeof pattern;
  r = SettgGetStringValue("SysCom", "Linux.DevicePattern", pattern, &pattern_size, "/dev/ttyS%d", 0);
  if (r == ERR_BUFFERSIZE) {
    path[0] = 0;
    return ERR_BUFFERSIZE;
  }
  // One "%d" and nothing else may stand in the pattern: it is a format.
  const char* mark = std::strstr(pattern, "%d");
  if (mark == nullptr || std::strchr(mark + 2, '%') || std::strchr(pattern, '%') != mark) return ERR_PARAMETER;
  if (CMUtlsnprintf(path, size, pattern, int(port) - 1) != ERR_OK) {
    path[0] = 0;
    return ERR_BUFFERSIZE;
  }
  return ERR_OK;
}

RTS_HANDLE SysComOpen(RTS_I32 port, RTS_RESULT* result) {
  char path[PATH_MAX];
  RTS_RESULT r = SysComDevicePath(port, path, sizeof path);
  if (r != ERR_OK) {
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  auto* p = static_cast<PortRecord*>(std::calloc(1, sizeof(PortRecord)));
  if (p == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  p->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Without sharing: a second opener of the same device is refused.
  if (p->fd < 0 || flock(p->fd, LOCK_EX | LOCK_NB) != 0) {
    if (p->fd >= 0) close(p->fd);
    std::free(p);
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  p->port = RTS_UI16(port);
  p->readBuffer = static_cast<RTS_UI8*>(std::calloc(SYS_COM_READ_BUFFER, 1));
  p->stopBits = SYS_ONESTOPBIT;
  p->extended = default_extended;
  rts_set_result(result, ERR_OK);
  return p;
}

RTS_HANDLE SysComOpen2(COM_Settings* settings, COM_SettingsEx* extended, RTS_RESULT* result) {
  if (settings == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE h = SysComOpen(settings->sPort, &r);
  if (rts_invalid(h)) {
    rts_set_result(result, ERR_FAILED);
    return h;
  }
  SysComSetSettings(h, settings, extended);
  rts_set_result(result, ERR_OK);
  return h;
}

RTS_RESULT SysComSetSettings(RTS_HANDLE port, COM_Settings* settings, COM_SettingsEx* extended) {
  PortRecord* p = port_of(port);
  if (p == nullptr || settings == nullptr) return ERR_PARAMETER;
  tcflush(p->fd, TCIOFLUSH);
  termios t{};
  tcgetattr(p->fd, &t);
  cfmakeraw(&t);
  for (const Speed& s : speeds)
    if (s.baud == settings->ulBaudrate) cfsetspeed(&t, s.speed);
  p->baud = settings->ulBaudrate;
  if (settings->byParity <= SYS_EVENPARITY) {
    p->parity = settings->byParity;
    t.c_cflag &= ~tcflag_t(PARENB | PARODD);
    if (settings->byParity == SYS_ODDPARITY) t.c_cflag |= PARENB | PARODD;
    if (settings->byParity == SYS_EVENPARITY) t.c_cflag |= PARENB;
  }
  if (settings->byStopBits >= SYS_ONESTOPBIT && settings->byStopBits <= SYS_TWOSTOPBITS) {
    p->stopBits = settings->byStopBits;
    // One and a half stop bits do not exist here; two come closest.
    if (p->stopBits == SYS_ONESTOPBIT) t.c_cflag &= ~tcflag_t(CSTOPB);
    else t.c_cflag |= CSTOPB;
  }
  p->extended = extended ? *extended : default_extended;
  const COM_SettingsEx& x = p->extended;
  t.c_cflag &= ~tcflag_t(CSIZE);
  t.c_cflag |= x.byByteSize == 5 ? CS5 : x.byByteSize == 6 ? CS6 : x.byByteSize == 7 ? CS7 : CS8;
  t.c_cflag |= CREAD | CLOCAL;
  if (x.bOutxCtsFlow) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~tcflag_t(CRTSCTS);
  t.c_iflag = (x.bOutX ? IXON : 0) | (x.bInX ? IXOFF : 0) | INPCK;
  t.c_cc[VSTART] = cc_t(x.byXonChar);
  t.c_cc[VSTOP] = cc_t(x.byXoffChar);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(p->fd, TCSANOW, &t);
  int lines = TIOCM_DTR;
  ioctl(p->fd, x.byDtrControl != 0 ? TIOCMBIS : TIOCMBIC, &lines);  // a pseudo-terminal has no lines
  lines = TIOCM_RTS;
  ioctl(p->fd, x.byRtsControl != 0 ? TIOCMBIS : TIOCMBIC, &lines);
  p->timeout = settings->ulTimeout;
  return ERR_OK;
}

RTS_RESULT SysComGetSettings(RTS_HANDLE port, COM_Settings* settings, COM_SettingsEx* extended) {
  PortRecord* p = port_of(port);
  if (p == nullptr) return ERR_PARAMETER;
  if (settings) *settings = {p->port, p->stopBits, p->parity, p->baud, 0, 0};
  if (extended) *extended = p->extended;
  return ERR_OK;
}

RTS_SIZE SysComRead(RTS_HANDLE port, RTS_UI8* buffer, RTS_SIZE size, RTS_UI32 timeoutMs, RTS_RESULT* result) {
  PortRecord* p = port_of(port);
  if (p == nullptr || buffer == nullptr || RTS_I64(size) < 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  if (size == 0) {
    rts_set_result(result, ERR_OK);
    return 0;
  }
  RTS_UI8* target = p->readBuffer && size <= SYS_COM_READ_BUFFER ? p->readBuffer : buffer;
  RTS_SIZE got = transfer(p, size, timeoutMs, POLLIN, [&](RTS_SIZE at, RTS_SIZE n) { return read(p->fd, target + at, n); }, result);
  if (target != buffer) std::memcpy(buffer, target, got);
  return got;
}

RTS_SIZE SysComWrite(RTS_HANDLE port, const RTS_UI8* data, RTS_SIZE size, RTS_UI32 timeoutMs, RTS_RESULT* result) {
  PortRecord* p = port_of(port);
  if (p == nullptr || data == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  if (size == 0) {
    rts_set_result(result, ERR_FAILED);  // a write that moves nothing
    return 0;
  }
  return transfer(p, size, timeoutMs, POLLOUT, [&](RTS_SIZE at, RTS_SIZE n) { return write(p->fd, data + at, n); }, result);
}

RTS_RESULT SysComPurge(RTS_HANDLE port) {
  PortRecord* p = port_of(port);
  if (p == nullptr) return ERR_PARAMETER;
  tcflush(p->fd, TCIOFLUSH);
  return ERR_OK;
}

RTS_RESULT SysComSetTimeout(RTS_HANDLE port, RTS_UI32 timeoutMs) {
  PortRecord* p = port_of(port);
  if (p == nullptr) return ERR_PARAMETER;
  p->timeout = timeoutMs;
  return ERR_OK;
}

RTS_RESULT SysComClose(RTS_HANDLE port) {
  PortRecord* p = port_of(port);
  if (p == nullptr) return ERR_PARAMETER;
  close(p->fd);
  std::free(p->readBuffer);
  std::free(p);
  return ERR_OK;
}

namespace {
constexpr RTS_UI32 COM_V = 0x03050500;
const CMP_EXT_FUNCTION_REF com_iec_exports[] = {
    RTS_IEC_EXPORT("syscomclose", SysComClose, 0, COM_V),
    RTS_IEC_EXPORT("syscomgetsettings", SysComGetSettings, 0, COM_V),
    RTS_IEC_EXPORT("syscomopen", SysComOpen, 0, COM_V),
    RTS_IEC_EXPORT("syscomopen2", SysComOpen2, 0, COM_V),
    RTS_IEC_EXPORT("syscompurge", SysComPurge, 0, COM_V),
    RTS_IEC_EXPORT("syscomread", SysComRead, 0, COM_V),
    RTS_IEC_EXPORT("syscomsetsettings", SysComSetSettings, 0, COM_V),
    RTS_IEC_EXPORT("syscomsettimeout", SysComSetTimeout, 0, COM_V),
    RTS_IEC_EXPORT("syscomwrite", SysComWrite, 0, COM_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF com_c_exports[] = {
    RTS_C_EXPORT(SysComOpen), RTS_C_EXPORT(SysComOpen2), RTS_C_EXPORT(SysComSetSettings),
    RTS_C_EXPORT(SysComGetSettings), RTS_C_EXPORT(SysComRead), RTS_C_EXPORT(SysComWrite),
    RTS_C_EXPORT(SysComPurge), RTS_C_EXPORT(SysComSetTimeout), RTS_C_EXPORT(SysComClose),
    RTS_END_EXPORTS,
};
ComponentDescription com_description{"SysCom", CMPID_SysCom, RTS_VERSION, com_iec_exports, com_c_exports};
}  // namespace

RTS_RESULT SysCom__Entry(CMInitStruct* init) { return RtsComponent<com_description>::Entry(init); }
