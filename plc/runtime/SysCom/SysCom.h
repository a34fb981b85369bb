#pragma once
// Serial ports: termios on the device that the settings name for a port number.
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI8 SYS_ONESTOPBIT = 1, SYS_ONE5STOPBITS = 2, SYS_TWOSTOPBITS = 3;
inline constexpr RTS_UI8 SYS_NOPARITY = 0, SYS_ODDPARITY = 1, SYS_EVENPARITY = 2;
inline constexpr RTS_UI32 SYS_COM_READ_BUFFER = 0x20000;

struct COM_Settings {
  RTS_UI16 sPort;
  RTS_UI8 byStopBits;
  RTS_UI8 byParity;
  RTS_UI32 ulBaudrate;
  RTS_UI32 ulTimeout;
  RTS_UI32 ulBufferSize;
};

struct COM_SettingsEx {
  RTS_UI8 byByteSize;
  RTS_UI8 bBinary;
  RTS_UI8 bOutxCtsFlow;
  RTS_UI8 bOutxDsrFlow;
  RTS_UI8 byDtrControl;
  RTS_UI8 bDsrSensitivity;
  RTS_UI8 byRtsControl;
  RTS_UI8 bTXContinueOnXoff;
  RTS_UI8 bOutX;
  RTS_UI8 bInX;
  RTS_UI8 byXonChar;
  RTS_UI8 byXoffChar;
  RTS_UI16 wXonLim;
  RTS_UI16 wXoffLim;
};

// The device of a port: [SysCom] "Linux.Port.<n>" when set, else "Linux.DevicePattern"
// (default "/dev/ttyS%d") with the port number less one (COM1 is /dev/ttyS0).
RTS_RESULT SysComDevicePath(RTS_I32 port, char* path, RTS_SIZE size);

RTS_HANDLE SysComOpen(RTS_I32 port, RTS_RESULT* result);
RTS_HANDLE SysComOpen2(COM_Settings* settings, COM_SettingsEx* extended, RTS_RESULT* result);
RTS_RESULT SysComSetSettings(RTS_HANDLE port, COM_Settings* settings, COM_SettingsEx* extended);
RTS_RESULT SysComGetSettings(RTS_HANDLE port, COM_Settings* settings, COM_SettingsEx* extended);
RTS_SIZE SysComRead(RTS_HANDLE port, RTS_UI8* buffer, RTS_SIZE size, RTS_UI32 timeoutMs, RTS_RESULT* result);
RTS_SIZE SysComWrite(RTS_HANDLE port, const RTS_UI8* data, RTS_SIZE size, RTS_UI32 timeoutMs, RTS_RESULT* result);
RTS_RESULT SysComPurge(RTS_HANDLE port);
RTS_RESULT SysComSetTimeout(RTS_HANDLE port, RTS_UI32 timeoutMs);
RTS_RESULT SysComClose(RTS_HANDLE port);

RTS_RESULT SysCom__Entry(CMInitStruct* init);
