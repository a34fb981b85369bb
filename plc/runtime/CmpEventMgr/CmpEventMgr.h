#pragma once
// Events that providers post synchronously to every registered callback, newest first;
// wildcard records listen to whole classes of events or to every provider.
#include "plc/runtime/rts_types.h"

struct EventParam {
  RTS_UI32 EventId;
  RTS_UI32 CmpIdProvider;
  RTS_UI16 usParamId;
  RTS_UI16 usVersion;
  void* pParameter;
  RTS_UINTPTR ulUserParameter;
};
using PF_EVENT_CALLBACK = void (*)(EventParam* param);

// A callback object: its base's third word is the instance data handed to the operation.
struct EventCallbackBase {
  void* reserved[2];
  void* instanceData;
};
struct ICmpEventCallback {
  EventCallbackBase* pBase;
  void (*EventCallback)(void* instanceData, EventParam* param);
};

// The IEC adapter: an instance of this component that carries an IEC function block as a
// callback object, with the base interface and the event-callback interface.
inline constexpr RTS_UI32 CLASSID_CIecEventAdapter = 0x2E, ITFID_IBase = 0, ITFID_ICmpEventCallback = 0x25;

// An IEC function block that listens to events starts with the address of its method table;
// the table's first entry is its event-callback method. The adapter calls that method through
// the runtime's IEC call with this block (native pointer sizes: 24 bytes on 64 bits).
struct IecEventCallbackParams {
  void* instance;     // the function block
  EventParam* param;  // the event parameter record
  RTS_RESULT result;  // the method's answer (not used by the post)
};

struct EventOptions {
  RTS_I32 maxCallbacks;
  RTS_UI32 options;  // bit 0: closed to IEC callers
};
struct EventCallbackRegistration {
  RTS_HANDLE hEvent;
  void* callback;  // ICmpEventCallback* or PF_EVENT_CALLBACK
  RTS_I32 iec;
  RTS_UINTPTR userParameter;
};

inline RTS_UI32 EventGetEvent(RTS_UI32 id) { return id & 0xFFFF; }
inline RTS_UI32 EventGetClass(RTS_UI32 id) { return id >> 16; }

RTS_HANDLE EventCreate(RTS_UI32 eventId, RTS_UI32 providerId, RTS_RESULT* result);
RTS_HANDLE EventCreate2(RTS_UI32 eventId, RTS_UI32 providerId, RTS_I32 maxCallbacks, RTS_RESULT* result);
RTS_HANDLE EventCreate3(RTS_UI32 eventId, RTS_UI32 providerId, const EventOptions* options, RTS_RESULT* result);
RTS_HANDLE EventOpen(RTS_UI32 eventId, RTS_UI32 providerId, RTS_RESULT* result);
RTS_RESULT EventClose(RTS_HANDLE event);
RTS_RESULT EventDelete(RTS_HANDLE event);
RTS_RESULT EventDeleteAll();
RTS_RESULT EventRegisterCallback(RTS_HANDLE event, ICmpEventCallback* callback);
RTS_RESULT EventRegisterCallback2(RTS_HANDLE event, ICmpEventCallback* callback, RTS_UINTPTR userParameter);
RTS_RESULT EventRegisterCallback3(const EventCallbackRegistration* registration);
RTS_RESULT EventUnregisterCallback(RTS_HANDLE event, ICmpEventCallback* callback);
RTS_RESULT EventRegisterCallbackFunction(RTS_HANDLE event, PF_EVENT_CALLBACK function, RTS_I32 iec);
RTS_RESULT EventRegisterCallbackFunction2(const EventCallbackRegistration* registration);
RTS_RESULT EventUnregisterCallbackFunction(RTS_HANDLE event, PF_EVENT_CALLBACK function);
RTS_RESULT EventUnregisterCallbackFunction2(RTS_HANDLE event, PF_EVENT_CALLBACK function, RTS_UINTPTR userParameter);
RTS_UI32 EventRegisteredCallbacks(RTS_HANDLE event, RTS_RESULT* result);
RTS_RESULT EventPost(RTS_HANDLE event, EventParam* param);
RTS_RESULT EventPost2(RTS_HANDLE event, RTS_UI16 paramId, RTS_UI16 version, void* parameter);
RTS_RESULT EventPostByEvent(RTS_UI32 eventId, RTS_UI32 providerId, EventParam* param);

// For components that own a row of events: creates them with consecutive ids, or deletes
// those that exist and marks every handle invalid.
void EventCreateRow(RTS_HANDLE* events, RTS_SIZE count, RTS_UI32 firstEventId, RTS_UI32 providerId);
void EventDeleteRow(RTS_HANDLE* events, RTS_SIZE count);

RTS_RESULT CmpEventMgr__Entry(CMInitStruct* init);
