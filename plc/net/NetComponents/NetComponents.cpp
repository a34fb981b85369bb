#include "plc/net/NetComponents/NetComponents.h"

#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"
#include "plc/net/CmpBlkDrvCom/CmpBlkDrvCom.h"
#include "plc/net/CmpBlkDrvShm/CmpBlkDrvShm.h"
#include "plc/net/CmpBlkDrvTcp/CmpBlkDrvTcp.h"
#include "plc/net/CmpBlkDrvUdp/CmpBlkDrvUdp.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpChannelMgr/CmpChannelMgr.h"
#include "plc/net/CmpCommunicationLib/CmpCommunicationLib.h"
#include "plc/net/CmpGwClient/GwClient.h"
#include "plc/net/CmpGwClientCommDrvShm/GwCommDrvShm.h"
#include "plc/net/CmpGwClientCommDrvTcp/GwCommDrvTcp.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpRouter/CmpRouter.h"

const StaticComponent net_static_components[] = {
    {"CmpCommunicationLib", &CmpCommunicationLib__Entry, 0},
    {"CmpRouter", &CmpRouter__Entry, 0},
    {"CmpNameServiceClient", &CmpNameServiceClient__Entry, 0},
    {"CmpBinTagUtil", &CmpBinTagUtil__Entry, 0},
    {"CmpChannelMgr", &CmpChannelMgr__Entry, 0},
    {"CmpChannelClient", &CmpChannelClient__Entry, 0},
    {"CmpGwClient", &CmpGwClient__Entry, 0},
    {nullptr, nullptr, 0},
};

const BuiltInComponent net_built_in_components[] = {
    {"CmpBlkDrvUdp", &CmpBlkDrvUdp__Entry},
    {"CmpGwClientCommDrvTcp", &CmpGwClientCommDrvTcp__Entry},
    {"CmpGwClientCommDrvShm", &CmpGwClientCommDrvShm__Entry},
    {"CmpBlkDrvTcp", &CmpBlkDrvTcp__Entry},
    {"CmpBlkDrvCom", &CmpBlkDrvCom__Entry},
    {"CmpBlkDrvShm", &CmpBlkDrvShm__Entry},
    {nullptr, nullptr},
};

RTS_RESULT NetAddComponents() { return ZEVIzuduzuAddComponents(net_static_components, net_built_in_components); }

// A program that links the network stack starts it with the runtime: the rows join the host's
// start list before main (the host's tables are constant-initialised, so the order of static
// initialisers does not matter). The router keeps this object linked.
extern const RTS_RESULT net_components_added = NetAddComponents();
