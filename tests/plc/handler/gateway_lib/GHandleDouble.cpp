// Our double of the gateway handler library: every entry point the V2 gateway channel calls,
// answering from the shared state the test scripts. Requests complete on the channel's event
// or by a message to the channel's window, through hooks the test installs. Which entry points
// a build exports is chosen by its version script.
#include <cstring>
#include <string>
#include <type_traits>

#include "GHandleDouble.h"

// Declares each entry point from the list with C linkage and default visibility. The definitions
// below then export under their plain names, and a C-linkage definition whose parameters differ
// from the list fails to compile.
#define GW_DECLARE(name, result, params) extern "C" __attribute__((visibility("default"))) result name params;
GHND_ENTRY_POINTS(GW_DECLARE)
#undef GW_DECLARE

namespace {
// A function-local static, so there is one state per loaded copy of the library, built on first
// use. GwDouble hands the test a pointer to this same object.
GwDoubleState& S() {
  static GwDoubleState state;
  return state;
}

// An object the library hands out by handle: a device description, table, parameter
// description or parameter.
struct Obj {
  // name is the device or parameter name the object was made for; instance and project are only
  // filled by the description setters.
  std::string name, instance, project;
  std::map<std::string, std::map<std::string, RTS_UI32>> devices;  // a table's devices
  std::map<std::string, RTS_UI32> params;                          // a device's parameters
};

// Fixed, distinct non-null handles returned by default. They point to nothing, so they are only
// ever compared, as GHndSymDeleteOfflineSymbolList does with offline_handle.
RTS_HANDLE const channel_handle = reinterpret_cast<RTS_HANDLE>(0x100);
RTS_HANDLE const gateway_handle = reinterpret_cast<RTS_HANDLE>(0x200);
RTS_HANDLE const offline_handle = reinterpret_cast<RTS_HANDLE>(0x300);
RTS_HANDLE const list_handle = reinterpret_cast<RTS_HANDLE>(0x400);

// Renders the scalar arguments for the call log, joined by commas. String literals are copied as
// they are, null C strings become "(null)" and numbers go through std::to_string, so args(7,
// "abc") gives "7,abc". Because the join tests for an empty tail, a trailing argument that renders
// empty adds no comma: args(5, "") gives "5".
std::string args() { return {}; }
template <typename T, typename... More>
std::string args(const T& first, const More&... more) {
  std::string head;
  if constexpr (std::is_array_v<T>) head = first;
  else if constexpr (std::is_convertible_v<T, const char*>) head = first ? first : "(null)";
  else head = std::to_string(first);
  std::string tail = args(more...);
  return tail.empty() ? head : head + "," + tail;
}

// Records the call; the scripted answer or the default.
template <typename... A>
RTS_I64 call(GwDoubleState& s, const char* name, RTS_I64 value, const A&... a) {
  // The call is logged before the answer is looked up, so a call that a scripted answer refuses
  // still appears in calls. Answers are not consumed: an entry in answers holds for every later
  // call of that name.
  s.calls.push_back(std::string(name) + "(" + args(a...) + ")");
  auto it = s.answers.find(name);
  return it == s.answers.end() ? value : it->second;
}
// Handles travel through the same answers map as numbers. A scripted answer of 0 therefore makes
// an entry point return a null handle.
RTS_HANDLE handle(RTS_I64 v) { return reinterpret_cast<RTS_HANDLE>(static_cast<RTS_INTPTR>(v)); }
RTS_I64 value(RTS_HANDLE h) { return static_cast<RTS_I64>(reinterpret_cast<RTS_INTPTR>(h)); }

// Delivers one completion with value v, all under the caller's lock. With a window, it posts a
// single message (wParam windowCompletion, lParam v) and neither script nor pending is used.
// Otherwise it queues the scripted notifications, or one default notification, then signals the
// event. Queuing comes first so the woken waiter finds them. The script is cleared, so it shapes
// only this completion. Without the test's hooks, notifications queue but nobody is woken.
void complete(GwDoubleState& s, RTS_UI32 v) {
  if (s.hold) return;
  if (s.wnd) {
    if (s.post) s.post(s.wnd, s.msg, s.windowCompletion, static_cast<RTS_INTPTR>(v));
    return;
  }
  // An empty script yields one notification of kind 2 carrying v; for example, GHndClientWrite
  // with a 10-byte reply queues {2, 10}.
  if (s.script.empty()) s.pending.push_back({2, v});
  for (const GwNotification& n : s.script) s.pending.push_back(n);
  s.script.clear();
  if (s.setEvent && s.event) s.setEvent(s.event);
}

// A request: accepted (and completed) unless scripted to be refused.
RTS_I32 request(GwDoubleState& s, const char* name, RTS_UI32 completion = 0) {
  RTS_I32 r = static_cast<RTS_I32>(call(s, name, 1));
  if (r > 0) complete(s, completion);
  return r;
}

// Rotates a byte by shift bits. A left rotation undone by a right one with the same shift restores
// the byte: 0x81 left by 1 gives 0x03, and 0x03 right by 1 gives 0x81 again.
RTS_UI8 rotate(RTS_UI8 b, unsigned shift, bool left) {
  return static_cast<RTS_UI8>(left ? (b << shift) | (b >> (8 - shift)) : (b >> shift) | (b << (8 - shift)));
}
// Rotates byte i by (i % 7) + 1 bits, so the shifts cycle 1..7 and the length never changes. Since
// each position uses the same shift both ways, scramble(scramble(x, true), false) == x.
std::string scramble(const std::string& text, bool left) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(rotate(static_cast<RTS_UI8>(out[i]), static_cast<unsigned>(i % 7) + 1, left));
  return out;
}

// The new object's own address is its handle. Registering it in live is what lets obj and destroy
// accept it.
Obj* make(GwDoubleState& s, Obj o = {}) {
  Obj* p = new Obj(std::move(o));
  s.live.insert(p);
  return p;
}
// Unknown or already destroyed handles give nullptr; the cast happens only after the membership
// check.
Obj* obj(GwDoubleState& s, RTS_HANDLE h) { return s.live.count(h) ? static_cast<Obj*>(h) : nullptr; }
// Returns 0 for a handle that is not live, including a second destroy of the same handle. It
// returns 1 after erasing and deleting.
RTS_I32 destroy(GwDoubleState& s, RTS_HANDLE h) {
  Obj* o = obj(s, h);
  if (o == nullptr) return 0;
  s.live.erase(h);
  delete o;
  return 1;
}

// A null text is stored as an empty string but logged as "(null)". The result is the scripted
// answer whether or not the handle was live.
RTS_I32 set_text(GwDoubleState& s, RTS_HANDLE h, std::string Obj::*field, const char* call_name, const char* text) {
  if (Obj* o = obj(s, h)) o->*field = text ? text : "";
  return static_cast<RTS_I32>(call(s, call_name, 1, text));
}
// Copies the whole object, name and maps included, only when both handles are live. The answer
// does not depend on it.
RTS_I32 assign(GwDoubleState& s, RTS_HANDLE target, RTS_HANDLE source, const char* call_name) {
  Obj *t = obj(s, target), *o = obj(s, source);
  if (t && o) *t = *o;
  return static_cast<RTS_I32>(call(s, call_name, 1));
}

// Opens every entry point: the state mutex is held for the whole call, including the setEvent and
// post hooks that complete calls.
#define GW_LOCK                        \
  GwDoubleState& s = S();              \
  std::lock_guard lock(s.mutex);
}  // namespace

// Has the type PF_GW_DOUBLE from the header and returns the same object as S().
extern "C" __attribute__((visibility("default"))) GwDoubleState* GwDouble() { return &S(); }

// Entry points that only answer: result, name, parameters, default answer.
#define GW_ANSWERS(X) \
  X(RTS_I32, GHndClientGDisconnectGateway, (RTS_HANDLE), 1) \
  X(RTS_I32, GHndClientConnectGatewayEx, (GHndGatewayParams*), 1) \
  X(RTS_I32, GHndClientDisconnectGateway, (), 1) \
  X(RTS_I32, GHndSymCloseChannel, (RTS_HANDLE), 1) \
  X(RTS_I32, GHndClientGetLastError, (RTS_HANDLE), s.lastError) \
  X(RTS_I32, GHndSymLoginResult, (RTS_HANDLE), 1) \
  X(RTS_I32, GHndSymLogoutResult, (RTS_HANDLE), 1) \
  X(RTS_UI32, GHndSymGetProjectId, (RTS_HANDLE), s.projectId) \
  X(RTS_I32, GHndSymGetProjectInfo, (RTS_HANDLE), 0) \
  X(RTS_UI32, GHndSymPLCProjectIdResult, (RTS_HANDLE), s.plcProjectId) \
  X(RTS_I32, GHndSymDeleteSymbols, (RTS_HANDLE), 1) \
  X(RTS_I32, GHndSymDeleteVarList, (RTS_HANDLE, RTS_HANDLE), 1) \
  X(RTS_I32, GHndSymWriteResult, (RTS_HANDLE), 1) \
  X(RTS_I32, GHndSymWriteResultEx, (RTS_HANDLE, RTS_HANDLE), 1) \
  X(RTS_UI32, GHndClientGetSizeOfGP, (const GHndGatewayParams*), 300)
// The parameters stay unnamed, so these entries log "Name()" only. Defaults such as s.lastError or
// s.projectId are read at call time, under the lock.
#define GW_ANSWER(result, name, params, answer) \
  result name params {                            \
    GW_LOCK                                       \
    return static_cast<result>(call(s, #name, answer)); \
  }
GW_ANSWERS(GW_ANSWER)
#undef GW_ANSWER

// Requests the library accepts and completes: name, parameters.
#define GW_REQUESTS(X) \
  X(GHndSymLogin, (RTS_HANDLE)) \
  X(GHndSymLogout, (RTS_HANDLE)) \
  X(GHndSymPLCProjectId, (RTS_HANDLE)) \
  X(GHndSymPLCState, (RTS_HANDLE)) \
  X(GHndSymSendVarListEx, (RTS_HANDLE, RTS_HANDLE, RTS_I32)) \
  X(GHndSymWriteVarListEx, (RTS_HANDLE, RTS_HANDLE, RTS_UI8**, RTS_I32))
#define GW_REQUEST(name, params) \
  RTS_I32 name params {          \
    GW_LOCK                      \
    return request(s, #name);    \
  }
GW_REQUESTS(GW_REQUEST)
#undef GW_REQUEST

// ---- gateway and channel ----

RTS_HANDLE GHndClientGConnectGatewayEx(GHndGatewayParams*) {
  // Default is gateway_handle; an answer of 0 fails the connect with a null handle.
  GW_LOCK
  return handle(call(s, "GHndClientGConnectGatewayEx", value(gateway_handle)));
}
// Each event-based open records the event and drops any window, so later completions signal the
// event; size and mode go into the log.
RTS_HANDLE GHndSymGOpenChannelEx3(RTS_HANDLE, RTS_HANDLE, RTS_I32, RTS_HANDLE hEvent, RTS_UI32 size, RTS_I32 mode) {
  GW_LOCK
  s.event = hEvent;
  // Needed because complete checks wnd first: a window left from an earlier GHndSymOpenChannel
  // would otherwise take every completion.
  s.wnd = nullptr;
  return handle(call(s, "GHndSymGOpenChannelEx3", value(channel_handle), size, mode));
}
RTS_HANDLE GHndSymOpenChannelEx3(RTS_HANDLE, RTS_I32, RTS_HANDLE hEvent, RTS_UI32 size, RTS_I32 mode) {
  GW_LOCK
  s.event = hEvent;
  s.wnd = nullptr;
  return handle(call(s, "GHndSymOpenChannelEx3", value(channel_handle), size, mode));
}
RTS_HANDLE GHndSymOpenChannelEx2(RTS_HANDLE, RTS_I32, RTS_HANDLE hEvent, RTS_UI32 size) {
  GW_LOCK
  s.event = hEvent;
  s.wnd = nullptr;
  return handle(call(s, "GHndSymOpenChannelEx2", value(channel_handle), size));
}
// The window-based open: the event is dropped and each completion becomes one message msg posted
// to hWnd.
RTS_HANDLE GHndSymOpenChannel(RTS_HANDLE, RTS_I32, RTS_HANDLE hWnd, RTS_UI32 msg) {
  GW_LOCK
  s.event = nullptr;
  s.wnd = hWnd;
  s.msg = msg;
  return handle(call(s, "GHndSymOpenChannel", value(channel_handle), msg));
}
RTS_I32 GHndSymSetMotorola(RTS_HANDLE, RTS_I32 bMotorola) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndSymSetMotorola", 1, bMotorola));
}
RTS_I32 GHndSymSetSDBName(RTS_HANDLE, const char* name) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndSymSetSDBName", 1, name));
}
RTS_I32 GHndSymSetTargetBufferSize(RTS_HANDLE, RTS_UI32 size) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndSymSetTargetBufferSize", 1, size));
}
// Logs both the option and its value, so a test can check which options the channel set, in order.
RTS_I32 GHndClientSetDWord(RTS_HANDLE, RTS_I32 option, RTS_UI32 v) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndClientSetDWord", 1, option, v));
}

// ---- requests and their results ----

RTS_I32 GHndSymLoginResultEx(RTS_HANDLE, RTS_UI32* pulSize) {
  // The size is written even when the answer refuses the call.
  GW_LOCK
  if (pulSize) *pulSize = s.loginSize;
  return static_cast<RTS_I32>(call(s, "GHndSymLoginResultEx", 1));
}
// Takes one pending notification per call and writes its 2-byte kind and 4-byte value at the
// header's offsets into the shared notifyParam buffer. Each call overwrites that buffer. It
// returns null when nothing is pending. With nullNotification set it also returns null but leaves
// the queue intact.
const RTS_UI8* GHndSymGetNotifyParam(RTS_HANDLE) {
  GW_LOCK
  call(s, "GHndSymGetNotifyParam", 0);
  if (s.nullNotification || s.pending.empty()) return nullptr;
  GwNotification n = s.pending.front();
  s.pending.pop_front();
  std::memcpy(s.notifyParam + GHND_NOTIFY_KIND_OFFSET, &n.kind, 2);
  std::memcpy(s.notifyParam + GHND_NOTIFY_VALUE_OFFSET, &n.value, 4);
  // Notifications left over belong to the same request: they arrive as further completions.
  if (!s.pending.empty() && s.setEvent && s.event) s.setEvent(s.event);
  return s.notifyParam;
}
RTS_I32 GHndSymPLCStateResult(RTS_HANDLE, RTS_UI8* pState) {
  // The state is written before the answer is looked up, so a refused call still fills pState.
  GW_LOCK
  if (pState) *pState = s.plcState;
  return static_cast<RTS_I32>(call(s, "GHndSymPLCStateResult", 1));
}
RTS_I32 GHndClientWrite(RTS_HANDLE, const RTS_UI8* data, RTS_UI32 length) {
  // The request bytes are kept even if the answer refuses. An accepted write completes with the
  // reply's size as its value.
  GW_LOCK
  s.request.assign(data, data + length);
  return request(s, "GHndClientWrite", static_cast<RTS_UI32>(s.reply.size()));
}
RTS_UI32 GHndClientRead(RTS_HANDLE, RTS_UI8* buffer, RTS_UI32 length) {
  GW_LOCK
  call(s, "GHndClientRead", 0, length);
  // Every read starts at the beginning of reply; nothing is consumed. shortRead trims bytes off
  // the end: a 10-byte reply with shortRead 3 and length 20 copies 7. A shortRead larger than the
  // reply clamps to 0 bytes.
  RTS_UI32 available = static_cast<RTS_UI32>(s.reply.size()) - std::min<RTS_UI32>(s.shortRead, s.reply.size());
  RTS_UI32 n = std::min(length, available);
  if (n) std::memcpy(buffer, s.reply.data(), n);
  return n;
}
RTS_I32 GHndClientGetProjectName(RTS_HANDLE, char* buffer, RTS_I32 length) {
  GW_LOCK
  RTS_I32 r = static_cast<RTS_I32>(call(s, "GHndClientGetProjectName", 1, length));
  // Truncates to length - 1 characters plus a terminator: "Plant" into length 4 gives "Pla". An
  // answer of 0 or a length of 0 or less leaves the buffer untouched.
  if (r && length > 0) {
    std::size_t n = std::min<std::size_t>(s.projectName.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, s.projectName.data(), n);
    buffer[n] = 0;
  }
  return r;
}
RTS_I32 GHndClientLinkToProject(RTS_HANDLE, const char* project) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndClientLinkToProject", 1, project));
}
RTS_I32 GHndClientLinkToProjectEx(RTS_HANDLE, const char* project) {
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndClientLinkToProjectEx", 1, project));
}

// ---- symbols and lists ----

RTS_I32 GHndSymLoadSymbolsEx(RTS_HANDLE, RTS_I32, GHndSymbol** ppList, RTS_UI32* pulCount, RTS_I32 bMotorola) {
  // Any nonzero answer, negative included, hands out a pointer into s.symbols and completes with
  // 0. The list stays valid until the test changes symbols. An empty vector gives a null list with
  // count 0.
  GW_LOCK
  RTS_I32 r = static_cast<RTS_I32>(call(s, "GHndSymLoadSymbolsEx", 1, bMotorola));
  if (r) {
    *ppList = s.symbols.empty() ? nullptr : s.symbols.data();
    *pulCount = static_cast<RTS_UI32>(s.symbols.size());
    complete(s, 0);
  }
  return r;
}
RTS_I32 GHndSymGetAllSymbols(RTS_HANDLE, GHndSymbol** ppList, RTS_UI32* pulCount) {
  // Same list as GHndSymLoadSymbolsEx, but nothing completes.
  GW_LOCK
  RTS_I32 r = static_cast<RTS_I32>(call(s, "GHndSymGetAllSymbols", 1));
  if (r) {
    *ppList = s.symbols.empty() ? nullptr : s.symbols.data();
    *pulCount = static_cast<RTS_UI32>(s.symbols.size());
  }
  return r;
}
RTS_HANDLE GHndSymLoadSymbolsOfflineEx(GHndGatewayParams*, RTS_HANDLE, RTS_I32, GHndSymbol*** pppList,
                                       RTS_UI32* pulCount, RTS_I32 bMotorola, const char* project) {
  // The list is filled before and regardless of the answer. offline is rebuilt on each call as
  // pointers into symbols.
  GW_LOCK
  s.offline.clear();
  for (GHndSymbol& sym : s.symbols) s.offline.push_back(&sym);
  *pppList = s.offline.empty() ? nullptr : s.offline.data();
  *pulCount = static_cast<RTS_UI32>(s.offline.size());
  return handle(call(s, "GHndSymLoadSymbolsOfflineEx", value(offline_handle), bMotorola, project));
}
RTS_I32 GHndSymDeleteOfflineSymbolList(RTS_HANDLE h) {
  // Logs "list" only for offline_handle, so a test sees whether the handle from
  // GHndSymLoadSymbolsOfflineEx came back.
  GW_LOCK
  return static_cast<RTS_I32>(call(s, "GHndSymDeleteOfflineSymbolList", 1, h == offline_handle ? "list" : "none"));
}
RTS_HANDLE GHndSymDefineVarListEx(RTS_HANDLE, char**, RTS_UI32 count, RTS_I32 mode, RTS_I32) {
  GW_LOCK
  return handle(call(s, "GHndSymDefineVarListEx", value(list_handle), count, mode));
}
RTS_I32 GHndSymGetValues(RTS_HANDLE, RTS_HANDLE, RTS_UI8*** pppValues, RTS_UI32* pulCount) {
  // Never hands out values: the list is null and the count 0 whatever the answer.
  GW_LOCK
  if (pppValues) *pppValues = nullptr;
  if (pulCount) *pulCount = 0;
  return static_cast<RTS_I32>(call(s, "GHndSymGetValues", 1));
}
RTS_I32 GHndSymWriteVarsEx(RTS_HANDLE, char**, RTS_UI32 count, RTS_UI8**, RTS_I32) {
  GW_LOCK
  RTS_I32 r = static_cast<RTS_I32>(call(s, "GHndSymWriteVarsEx", 1, count));
  // Unlike GHndSymLoadSymbolsEx, only a positive answer completes.
  if (r > 0) complete(s, 0);
  return r;
}

// ---- gateway parameters ----

RTS_I32 GHndClientSetGP(GHndGatewayParams* gp, RTS_I32 kind, RTS_UI32 length, const void* block,
                        const char* password) {
  // The stored kind, block and password do not depend on the answer. The block is copied only when
  // non-null. gpPasswordGiven tells a null password from an empty one, since both store "".
  GW_LOCK
  gp->ulFirst = static_cast<RTS_UI32>(kind);
  s.gpKind = kind;
  s.gpBlock.assign(static_cast<const RTS_UI8*>(block), static_cast<const RTS_UI8*>(block) + (block ? length : 0));
  s.gpPasswordGiven = password != nullptr;
  s.gpPassword = password ? password : "";
  return static_cast<RTS_I32>(call(s, "GHndClientSetGP", 1, kind, length));
}
RTS_I32 GHndClientInitGP(GHndGatewayParams* gp) {
  // Init and clear both reset the block to its value-initialised state.
  GW_LOCK
  *gp = GHndGatewayParams{};
  return static_cast<RTS_I32>(call(s, "GHndClientInitGP", 1));
}
RTS_I32 GHndClientCopyGP(GHndGatewayParams* target, const GHndGatewayParams* source) {
  GW_LOCK
  *target = *source;
  return static_cast<RTS_I32>(call(s, "GHndClientCopyGP", 1));
}
RTS_I32 GHndClientClearGP(GHndGatewayParams* gp) {
  GW_LOCK
  *gp = GHndGatewayParams{};
  return static_cast<RTS_I32>(call(s, "GHndClientClearGP", 1));
}
// The saved image: u32 size, u32 kind, u32 address present, then port and address text, then
// the password text.
RTS_I32 GHndClientSaveGP(const GHndGatewayParams* gp, void* buffer) {
  // The image is cut to size, the scripted GHndClientGetSizeOfGP answer or 300. For kind other
  // than TCP/IP with an empty password it is 12 header bytes plus one zero.
  GW_LOCK
  RTS_UI32 size = static_cast<RTS_UI32>(s.answers.count("GHndClientGetSizeOfGP") ? s.answers["GHndClientGetSizeOfGP"]
                                                                                   : 300);
  std::vector<RTS_UI8> image(16, 0);
  auto put = [&image](std::size_t at, RTS_UI32 v) { std::memcpy(image.data() + at, &v, 4); };
  put(0, size);
  put(4, gp->ulFirst);
  // A block shorter than 4 bytes has no room for port and address, so it is saved as if none were
  // set.
  if (gp->ulFirst == static_cast<RTS_UI32>(GHND_GP_TCPIP) && s.gpBlock.size() >= 4) {
    RTS_UI16 port = 0;
    std::memcpy(&port, s.gpBlock.data(), 2);
    put(8, 1);
    put(12, port);
    const char* address = reinterpret_cast<const char*>(s.gpBlock.data() + 4);
    // strnlen stops at the end of the block, so an address without a terminator ends there.
    image.insert(image.end(), address, address + strnlen(address, s.gpBlock.size() - 4));
    image.push_back(0);
  } else {
    // Dropping the 4 port bytes puts the password right after the "address present" field, which
    // stays 0.
    image.resize(12);
  }
  // SetGP stores the password as given, so it is saved rotated right. The dialog stores it rotated
  // left, so after a dialog the saved image carries the password as typed.
  std::string password = scramble(s.gpPassword, false);
  image.insert(image.end(), password.begin(), password.end());
  image.push_back(0);
  std::memcpy(buffer, image.data(), std::min<std::size_t>(image.size(), size));
  return static_cast<RTS_I32>(call(s, "GHndClientSaveGP", 1));
}
RTS_I32 GHndClientParameterDialog(RTS_HANDLE, GHndDialogBlock* block) {
  GW_LOCK
  RTS_I32 r = static_cast<RTS_I32>(call(s, "GHndClientParameterDialog", s.dialogAnswer));
  if (r == 1) {
    block->gp.ulFirst = static_cast<RTS_UI32>(s.dialogKind);
    s.gpBlock.assign(GHND_TCPIP_BLOCK_SIZE, 0);
    auto port = static_cast<RTS_UI16>(s.dialogPort);
    std::memcpy(s.gpBlock.data(), &port, 2);
    std::memcpy(s.gpBlock.data() + 4, s.dialogAddress.data(),
                std::min<std::size_t>(s.dialogAddress.size(), GHND_TCPIP_ADDRESS_SIZE - 1));
    s.gpPassword = scramble(s.dialogPassword, true);
  }
  return r;
}

// ---- device tables and descriptions ----

RTS_I32 GHndClientGetDeviceTable(RTS_HANDLE hTab) {
  GW_LOCK
  if (Obj* t = obj(s, hTab)) t->devices = s.devices;
  return static_cast<RTS_I32>(call(s, "GHndClientGetDeviceTable", 1));
}
RTS_I32 GHndClientGGetDeviceTable(RTS_HANDLE, RTS_HANDLE hTab) {
  GW_LOCK
  if (Obj* t = obj(s, hTab)) t->devices = s.devices;
  return static_cast<RTS_I32>(call(s, "GHndClientGGetDeviceTable", 1));
}
RTS_HANDLE GHndDevTabCreate() {
  GW_LOCK
  call(s, "GHndDevTabCreate", 0);
  return make(s);
}
RTS_I32 GHndDevTabDestroy(RTS_HANDLE h) {
  GW_LOCK
  call(s, "GHndDevTabDestroy", 0);
  return destroy(s, h);
}
RTS_HANDLE GHndDevTabGetDeviceByName(RTS_HANDLE hTab, const char* name) {
  GW_LOCK
  call(s, "GHndDevTabGetDeviceByName", 0, name);
  Obj* t = obj(s, hTab);
  // Each lookup makes a new description named after the device and carrying its parameter map. It
  // is live until destroyed and independent of the table.
  if (t == nullptr || name == nullptr || !t->devices.count(name)) return nullptr;
  return make(s, Obj{name, {}, {}, {}, t->devices[name]});
}
RTS_I32 GHndDevDescSetProjectName(RTS_HANDLE h, const char* name) {
  GW_LOCK
  return set_text(s, h, &Obj::project, "GHndDevDescSetProjectName", name);
}
RTS_I32 GHndDevDescSetInstanceName(RTS_HANDLE h, const char* name) {
  GW_LOCK
  return set_text(s, h, &Obj::instance, "GHndDevDescSetInstanceName", name);
}
RTS_HANDLE GHndDevDescDuplicate(RTS_HANDLE h) {
  GW_LOCK
  Obj* o = obj(s, h);
  // Logs the source's name, or "(none)" for a handle that is not live, which returns null.
  call(s, "GHndDevDescDuplicate", 0, o ? o->name.c_str() : "(none)");
  return o ? make(s, *o) : nullptr;
}
RTS_I32 GHndDevDescAssign(RTS_HANDLE target, RTS_HANDLE source) {
  GW_LOCK
  return assign(s, target, source, "GHndDevDescAssign");
}
RTS_I32 GHndDevTabAssign(RTS_HANDLE target, RTS_HANDLE source) {
  GW_LOCK
  return assign(s, target, source, "GHndDevTabAssign");
}
RTS_HANDLE GHndDevTabDuplicate(RTS_HANDLE h) {
  GW_LOCK
  call(s, "GHndDevTabDuplicate", 0);
  Obj* o = obj(s, h);
  return o ? make(s, *o) : nullptr;
}
RTS_HANDLE GHndDevDescCreate(const char*, const char*, const char*) {
  // The three texts are ignored; the description starts empty.
  GW_LOCK
  call(s, "GHndDevDescCreate", 0);
  return make(s);
}
RTS_I32 GHndDevDescClear(RTS_HANDLE h) {
  GW_LOCK
  if (Obj* o = obj(s, h)) *o = Obj{};
  return static_cast<RTS_I32>(call(s, "GHndDevDescClear", 1));
}
RTS_I32 GHndDevDescDestroy(RTS_HANDLE h) {
  GW_LOCK
  call(s, "GHndDevDescDestroy", 0);
  return destroy(s, h);
}
RTS_HANDLE GHndDevDescGetParameterByName(RTS_HANDLE h, const char* name) {
  GW_LOCK
  call(s, "GHndDevDescGetParameterByName", 0, name);
  Obj* o = obj(s, h);
  // The parameter description is named after the parameter and has no parameters of its own.
  if (o == nullptr || name == nullptr || !o->params.count(name)) return nullptr;
  return make(s, Obj{name, {}, {}, {}, {}});
}
RTS_HANDLE GHndDevDescGetParameterById(RTS_HANDLE h, RTS_UI32 id) {
  GW_LOCK
  call(s, "GHndDevDescGetParameterById", 0, id);
  Obj* o = obj(s, h);
  if (o == nullptr) return nullptr;
  // Walks the map in name order, so with duplicate ids the alphabetically first name wins; no
  // match gives null.
  for (auto& [name, number] : o->params)
    if (number == id) return make(s, Obj{name, {}, {}, {}, {}});
  return nullptr;
}
RTS_HANDLE GHndParamDescGetParameter(RTS_HANDLE h) {
  GW_LOCK
  Obj* o = obj(s, h);
  // Not logged; the parameter copies only the description's name.
  return o ? make(s, Obj{o->name, {}, {}, {}, {}}) : nullptr;
}
RTS_I32 GHndParamDestroy(RTS_HANDLE h) {
  // Neither destroy is logged, and either one accepts any live object.
  GW_LOCK
  return destroy(s, h);
}
RTS_I32 GHndParamDescDestroy(RTS_HANDLE h) {
  GW_LOCK
  return destroy(s, h);
}
RTS_I32 GHndParamSetValue(RTS_HANDLE h, const char* v) {
  GW_LOCK
  Obj* o = obj(s, h);
  if (o == nullptr) return 0;
  // Not added to calls. The value lands in paramValues as "name=value", with "(null)" for a null
  // value; an unknown handle records nothing and returns 0.
  s.paramValues.push_back(o->name + "=" + (v ? v : "(null)"));
  return 1;
}
