// The runtime's component tables. A component built later joins them with one row.
#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysCom/SysCom.h"
#include "plc/runtime/SysCpuHandling/SysCpuHandling.h"
#include "plc/runtime/SysDir/SysDir.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysExcept/SysExcept.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysInt/SysInt.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/SysModule/SysModule.h"
#include "plc/runtime/SysOut/SysOut.h"
#include "plc/runtime/SysProcess/SysProcess.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysSemProcess/SysSemProcess.h"
#include "plc/runtime/SysShm/SysShm.h"
#include "plc/runtime/SysSocket/SysSocket.h"
#include "plc/runtime/SysTask/SysTask.h"
#include "plc/runtime/SysTime/SysTime.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

// Sets the order of the start list, and so the order in which each hook reaches the components.
// CmpZEVIzuduzu comes after SysTime, CmpLog and CmpMemPool. A name with no row in any table, such
// as CmpGwClient here, is skipped. A row whose name is missing here goes behind all named rows, in
// the order its table gave it. The null entry ends every scan.
const char* const component_start_order[] = {
    "SysFile",          "SysMem",           "SysModule",           "SysOut",       "SysSem",
    "SysTime",          "CmpLog",           "CmpChecksum",         "CmpGwClient",  "CmpMemPool",
    "CmpZEVIzuduzu",    "CmpSettings",      "SysCom",              "SysCpuHandling", "SysDir",
    "SysEvent",         "SysExcept",        "SysInt",              "SysProcess",   "SysSemProcess",
    "SysShm",           "SysSocket",        "SysTask",             "SysTimeRtc",   "CmpBinTagUtil",
    "CmpChannelClient", "CmpChannelMgr",    "CmpCommunicationLib", "CmpEventMgr",  "CmpNameServiceClient",
    "CmpRouter",        "CmpXMLParser",     nullptr,
};

// Rows here need not follow component_start_order, since the start list reorders them. A row takes
// its place only when its name equals a start-order entry exactly. When two rows share a named
// entry, only the first found is started. The row with a null name ends the table.
const StaticComponent static_components[] = {
    {"SysFile", &SysFile__Entry, 0},
    {"SysMem", &SysMem__Entry, 0},
    {"SysModule", &SysModule__Entry, 0},
    {"SysOut", &SysOut__Entry, 0},
    {"SysSem", &SysSem__Entry, 0},
    {"SysTime", &SysTime__Entry, 0},
    {"CmpLog", &CmpLog__Entry, 0},
    {"CmpChecksum", &CmpChecksum__Entry, 0},
    {"CmpMemPool", &CmpMemPool__Entry, 0},
    {"CmpZEVIzuduzu", &CmpZEVIzuduzu__Entry, 0},
    {"CmpSettings", &CmpSettings__Entry, 0},
    {"SysCom", &SysCom__Entry, 0},
    {"SysCpuHandling", &SysCpuHandling__Entry, 0},
    {"SysDir", &SysDir__Entry, 0},
    {"SysEvent", &SysEvent__Entry, 0},
    {"SysExcept", &SysExcept__Entry, 0},
    {"SysInt", &SysInt__Entry, 0},
    {"SysProcess", &SysProcess__Entry, 0},
    {"SysSemProcess", &SysSemProcess__Entry, 0},
    {"SysShm", &SysShm__Entry, 0},
    {"SysSocket", &SysSocket__Entry, 0},
    {"SysTask", &SysTask__Entry, 0},
    {"SysTimeRtc", &SysTimeRtc__Entry, 0},
    {"CmpEventMgr", &CmpEventMgr__Entry, 0},
    {"CmpXMLParser", &CmpXMLParser__Entry, 0},
    {nullptr, nullptr, 0},
};

// The block drivers and gateway drivers join here once they exist.
const BuiltInComponent built_in_components[] = {
    {nullptr, nullptr},
};
