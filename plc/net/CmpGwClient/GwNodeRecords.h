#pragma once
// The node records of the gateway's resolve replies: three layouts by gateway version, each
// record checked against the received body before it reaches the caller's callback.
#include "plc/net/CmpGwClient/GwClient.h"

struct GWNodeCallbacks {
  RTS_UINTPTR user;
  PFGWNODECALLBACK1 cb1;
  PFGWNODECALLBACK2 cb2;
  PFGWNODECALLBACK3 cb3;
};

// The record layout (1, 2 or 3) for a resolve request type (1 all, 2 name, 6 block driver,
// 7 address) and the gateway's version.
int GWRecordLayout(RTS_UI32 requestType, RTS_UI16 major);

// Delivers the records of a reply body {count, records} until the count is reached or a record
// fails its check; answers the number delivered. `version` is handed to the version-3 callback.
RTS_UI32 GWDeliverNodeRecords(const RTS_UI8* body, RTS_SIZE length, int layout, RTS_UI32 version,
                              const GWNodeCallbacks& callbacks);
