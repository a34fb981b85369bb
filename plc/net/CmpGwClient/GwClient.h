/*
 * Declares the gateway client's result codes and framing constants, the records that callers and
 * communication drivers exchange with it, the three generations of node callback and two driver
 * enumeration callbacks, and its exported C functions. A caller passes a GWClientAsyncInfo to a
 * Begin function and later hands the same record to the matching End, Adjust or GetRequestStatus
 * function. Communication drivers plug in through a GWCommDrvItf function table registered with
 * GWClientRegisterCommDrv. Versioned variants of a Begin function differ only in extra arguments
 * and in which callback generation they accept.
 */
#pragma once
// The gateway client: reaches the controller network through a separate gateway process over
// a pluggable communication driver. Every operation is a Begin/End pair around a request that
// the gateway answers by its request id.
#include "plc/net/net_types.h"

inline constexpr RTS_UI32 CMPID_CmpGwClient = 0x21;
inline constexpr RTS_RESULT ERR_NOT_VERSION = 4, ERR_GW_MALFORMED_REPLY = 449, ERR_GW_NO_REQUEST = 454, ERR_GW_NO_CONNECTION = 456,
                            ERR_GW_FUNCTION_TOO_NEW = 458, ERR_GW_ADJUST_TOO_NEW = 459, ERR_GW_INACTIVITY = 460;
inline constexpr RTS_UI32 GW_MAGIC = 0xB6776A6B;
inline constexpr RTS_UI32 GW_HEADER_SIZE = 16;
inline constexpr int GW_MAX_DRIVERS = 5;

struct GWClientAsyncInfo;
using PFGWCLIENTASYNCCALLBACK = void (*)(GWClientAsyncInfo* info);
// The completion record: the caller's user value and callback; the request's event and id.
struct GWClientAsyncInfo {
  RTS_UINTPTR user;
  PFGWCLIENTASYNCCALLBACK callback;
  RTS_HANDLE event;
  RTS_UI32 requestId;
};

// A connection parameter carries its value untyped behind `value`; `id` and `type` identify which
// of a driver's parameter descriptions it fills.
struct GWConnectionParameter {
  RTS_UI32 id;
  RTS_UI32 type;
  void* value;
};
// Bundles `count` connection parameters into the form the driver's beginConnect receives.
struct GWConnectionParameters {
  RTS_UI32 count;
  GWConnectionParameter* parameters;
};
struct GWParameterDescription {
  // The name is a fixed array of 20 wide characters inside the description itself.
  RTS_WCHAR name[20];
  RTS_UI32 id;
  RTS_UI32 type;
  void* defaultValue;
};
// Codes for the `type` fields of parameter descriptions and connection parameters.
inline constexpr RTS_UI32 GW_PARAM_TEXT = 29, GW_PARAM_UI16 = 20;

// What a driver supplies on registration; its id, name, parameter descriptions and value reappear
// as the arguments of the driver enumeration callbacks.
struct GWCommDrvInfo {
  RTS_UI32 unused;
  RTS_UI32 driverIndex;  // replaced by the index on registration
  RTS_UI8 id[16];
  const RTS_WCHAR* name;
  RTS_UI32 parameterCount;
  const GWParameterDescription* parameters;
  RTS_UI32 value;
};
// The driver's receive fills `buffer` and reports the byte count in `received`.
struct GWReceiveBuffer {
  RTS_UI8* buffer;
  RTS_UI32 received;
};
// A driver's function table; its beginConnect and endConnect follow the same Begin/End pattern as
// the client, using the same async record type, and send reports the bytes actually taken through
// `written`.
struct GWCommDrvItf {
  RTS_RESULT (*beginConnect)(GWConnectionParameters* params, RTS_HANDLE* connection, GWClientAsyncInfo* record);
  RTS_RESULT (*endConnect)(GWClientAsyncInfo* record, RTS_HANDLE* connection);
  RTS_RESULT (*send)(RTS_HANDLE connection, const RTS_UI8* data, RTS_UI32 count, RTS_UI32* written);
  RTS_RESULT (*receive)(RTS_HANDLE connection, GWReceiveBuffer* buffer, RTS_UI32 wanted);
  RTS_RESULT (*close)(RTS_HANDLE connection);
};

// Passed by value to both BeginOpenChannel variants.
struct GWChannelOpenOptions {
  RTS_UI32 commBufferSize;
  RTS_WCHAR clientName[20];
};
struct GWReplyBuffer {
  RTS_UI8* buffer;
  RTS_UI32 size;  // capacity on input, reply length on output
};

// The information record of the version-3 node callback.
struct GWNodeInfo {
  // Node-record parsing fills a and c for the oldest record layout, adds b and d from layout 2,
  // and fills e, flags, f, g and h only from layout 3; flags is 0xFF wherever the layout carries
  // none.
  RTS_UI32 a, b, c, d, e;
  RTS_UI8 flags;
  RTS_UI8 reserved;
  RTS_UI16 f, g, h;
  RTS_UI32 protocolVersion;  // major in the high 16 bits
};
using PFGWNODECALLBACK1 = void (*)(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength,
                                   const RTS_UI16* parent, RTS_I32 parentLength, RTS_UI32 a, RTS_UI32 c,
                                   const RTS_WCHAR* nodeName, const RTS_WCHAR* deviceName);
using PFGWNODECALLBACK2 = void (*)(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength,
                                   const RTS_UI16* parent, RTS_I32 parentLength, RTS_UI32 a, RTS_UI32 b, RTS_UI32 c,
                                   RTS_UI32 d, const RTS_WCHAR* nodeName, const RTS_WCHAR* deviceName,
                                   const RTS_WCHAR* vendorName);
using PFGWNODECALLBACK3 = void (*)(RTS_UINTPTR user, const RTS_UI16* node, RTS_I32 nodeLength,
                                   const RTS_UI16* parent, RTS_I32 parentLength, const GWNodeInfo* info,
                                   const RTS_WCHAR* nodeName, const RTS_WCHAR* deviceName,
                                   const RTS_WCHAR* vendorName, const char* serial, const RTS_UI8* vendorData,
                                   RTS_UI32 vendorDataLength);
// The form in which a driver's parameter descriptions reach the enumeration callbacks.
struct GWDriverParameters {
  RTS_UI32 count;
  const GWParameterDescription* descriptions;
};
using PFGWENUMCALLBACK = void (*)(RTS_UI32 index, const RTS_UI8* id, const RTS_WCHAR* name,
                                  const GWDriverParameters* parameters, RTS_I32 last, RTS_UI32 value);
using PFGWENUMCALLBACK2 = void (*)(RTS_UINTPTR user, RTS_UI32 index, const RTS_UI8* id, const RTS_WCHAR* name,
                                   const GWDriverParameters* parameters, RTS_I32 last, RTS_UI32 value);

// The exported interface, under the same names in the executable's dynamic symbol table.
extern "C" {
// The driver argument selects a registered communication driver; the parameters are handed over as
// `count` entries.
RTS_RESULT BeginConnectToGateway(RTS_UI32 driver, RTS_UI32 count, GWConnectionParameter* params,
                                 RTS_HANDLE* connection, GWClientAsyncInfo* info);
// Same as BeginConnectToGateway with an added inactivity time in milliseconds.
RTS_RESULT BeginConnectToGateway2(RTS_UI32 driver, RTS_UI32 count, GWConnectionParameter* params,
                                  RTS_UI32 inactivityMs, RTS_HANDLE* connection, GWClientAsyncInfo* info);
RTS_RESULT EndConnectToGateway(GWClientAsyncInfo* info, RTS_HANDLE* connection);
RTS_RESULT DisconnectFromGateway(RTS_HANDLE connection);
// The numeric suffix of each resolve variant names the callback generation it accepts; the third
// also takes an `additional` value.
RTS_RESULT BeginIncrementalResolveAllNodes(RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK1 cb,
                                           GWClientAsyncInfo* info);
RTS_RESULT BeginIncrementalResolveAllNodes2(RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK2 cb,
                                            GWClientAsyncInfo* info);
RTS_RESULT BeginIncrementalResolveAllNodes3(RTS_HANDLE connection, RTS_UI32 additional, RTS_UINTPTR user,
                                            PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info);
RTS_RESULT EndIncrementalResolveAllNodes(GWClientAsyncInfo* info);
// Changes the timeout of a resolve that is already running, identified by its async record.
RTS_RESULT AdjustIncrementalResolveAllNodesTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info);
RTS_RESULT BeginIncrementalResolveName(const RTS_WCHAR* name, RTS_HANDLE connection, RTS_UINTPTR user,
                                       PFGWNODECALLBACK1 cb, GWClientAsyncInfo* info);
RTS_RESULT BeginIncrementalResolveName3(const RTS_WCHAR* name, RTS_HANDLE connection, RTS_UI32 additional,
                                        RTS_UI8 option, RTS_UINTPTR user, PFGWNODECALLBACK3 cb,
                                        GWClientAsyncInfo* info);
RTS_RESULT EndIncrementalResolveName(GWClientAsyncInfo* info);
RTS_RESULT AdjustIncrementalResolveNameTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info);
RTS_RESULT BeginResolveBlockDriverAddress(RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits, const RTS_UI8* address,
                                          RTS_HANDLE connection, RTS_UINTPTR user, PFGWNODECALLBACK2 cb,
                                          GWClientAsyncInfo* info);
RTS_RESULT BeginResolveBlockDriverAddress3(RTS_UI8 type, RTS_UI8 instance, RTS_UI32 bits, const RTS_UI8* address,
                                           RTS_HANDLE connection, RTS_UI32 additional, RTS_UINTPTR user,
                                           PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info);
RTS_RESULT EndResolveBlockDriverAddress(GWClientAsyncInfo* info);
RTS_RESULT AdjustResolveBlockDriverAddressTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info);
RTS_RESULT BeginResolveAddress(RTS_UI32 words, const RTS_UI16* address, RTS_HANDLE connection, RTS_UINTPTR user,
                               PFGWNODECALLBACK2 cb, GWClientAsyncInfo* info);
RTS_RESULT BeginResolveAddress3(RTS_UI32 words, const RTS_UI16* address, RTS_HANDLE connection,
                                RTS_UI32 additional, RTS_UINTPTR user, PFGWNODECALLBACK3 cb, GWClientAsyncInfo* info);
RTS_RESULT EndResolveAddress(GWClientAsyncInfo* info);
RTS_RESULT AdjustResolveAddressTimeout(RTS_UI32 timeoutMs, GWClientAsyncInfo* info);
// The channel number, buffer size and byte order are written through the pointers given here or
// returned again by EndOpenChannel.
RTS_RESULT BeginOpenChannel(RTS_HANDLE connection, const RTS_UI16* address, RTS_UI32 words,
                            GWChannelOpenOptions options, RTS_UI32* channel, RTS_UI32* bufferSize,
                            RTS_I32* bigEndian, GWClientAsyncInfo* info);
// Differs from BeginOpenChannel in two extra 16-bit values and in the order of the address and its
// word count.
RTS_RESULT BeginOpenChannel2(RTS_HANDLE connection, RTS_UI16 value1, RTS_UI16 value2, RTS_UI32 words,
                             const RTS_UI16* address, GWChannelOpenOptions options, RTS_UI32* channel,
                             RTS_UI32* bufferSize, RTS_I32* bigEndian, GWClientAsyncInfo* info);
RTS_RESULT EndOpenChannel(GWClientAsyncInfo* info, RTS_UI32* channel, RTS_UI32* bufferSize, RTS_I32* bigEndian);
RTS_RESULT BeginCloseChannel(RTS_HANDLE connection, RTS_UI32 channel, GWClientAsyncInfo* info);
RTS_RESULT EndCloseChannel(GWClientAsyncInfo* info);
// The reply buffer's size is its capacity going in and the reply's length coming out.
RTS_RESULT BeginSendRequest(RTS_HANDLE connection, RTS_UI32 channel, const RTS_UI8* data, RTS_UI32 length,
                            GWReplyBuffer* reply, GWClientAsyncInfo* info);
RTS_RESULT EndSendRequest(GWClientAsyncInfo* info, GWReplyBuffer* reply);
// Reports progress of a pending request as a status with a scale and a done/total pair.
RTS_RESULT GetRequestStatus(GWClientAsyncInfo* info, RTS_UI16* status, RTS_UI8* scale, RTS_UI32* done,
                            RTS_UI32* total);
RTS_RESULT GetInterfaceVersion(RTS_UI16* major, RTS_UI16* minor);
// Each registered driver is reported through one call of the callback.
void EnumCommDrivers(PFGWENUMCALLBACK callback);
void EnumCommDrivers2(PFGWENUMCALLBACK2 callback, RTS_UINTPTR user);
}

// Used by the communication drivers only.
RTS_RESULT GWClientRegisterCommDrv(const GWCommDrvItf* itf, GWCommDrvInfo* info, RTS_UI32* index);
// Called by a driver to signal an event on one of its connections.
RTS_RESULT GWClientConnectionReady(RTS_UI32 driver, RTS_HANDLE connection, RTS_I32 event);

// Component entry point taking the runtime's init structure.
RTS_RESULT CmpGwClient__Entry(CMInitStruct* init);
