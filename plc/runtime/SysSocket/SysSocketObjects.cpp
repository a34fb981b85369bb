// Socket objects for IEC programs: instances of class 0x135 whose socket interface (0x130)
// carries the socket operations, and the syssock2 functions that call them.
#include "plc/runtime/SysSocket/SysSocketObjects.h"

#include <cstring>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* sobj_tag = "SysSocket";

// base comes first, so a pointer to it is a pointer to the instance, which sobj_query relies on
// when it casts back. The memory comes raw from SysMemAllocData, and sys_socket_create_instance
// assigns each field.
struct SocketInstance {
  IBase base;
  ISysSocket itf;
  ICmpLogBackend logItf;
  RTS_HANDLE socket;
};

SocketInstance* sobj_instance_of(void* self) { return static_cast<SocketInstance*>(self); }
RTS_HANDLE socket_of(void* self) { return sobj_instance_of(self)->socket; }

RTS_UI32 sobj_add_ref(IBase* b) { return ++b->refCount; }
// Release stops at zero and never frees the instance; deletion goes through CMDeleteInstance2.
RTS_UI32 sobj_release(IBase* b) { return b->refCount > 0 ? --b->refCount : 0; }
// Interface id 0 returns the base itself; any id not listed gives ERR_NOT_SUPPORTED and null.
void* sobj_query(IBase* b, RTS_UI32 itf, RTS_RESULT* result) {
  auto* inst = reinterpret_cast<SocketInstance*>(b);
  if (itf == ITFID_ISysSocket) {
    rts_set_result(result, ERR_OK);
    return &inst->itf;
  }
  if (itf == 0) {
    rts_set_result(result, ERR_OK);
    return b;
  }
  if (itf == ITFID_ICmpLogBackend) {
    rts_set_result(result, ERR_OK);
    return &inst->logItf;
  }
  rts_set_result(result, ERR_NOT_SUPPORTED);
  return nullptr;
}

// Accepts only kind 1, and only on an instance whose class id is one of the two listed. An adopted
// socket ignores family, type and protocol. When creation fails, the result that SysSockCreate set
// is kept and the invalid handle is returned.
RTS_HANDLE op_create(void* self, const SysSock2CreateRecord* record, RTS_RESULT* result) {
  SocketInstance* inst = sobj_instance_of(self);
  if (record == nullptr || record->kind != 1 || (inst->base.classId != CMPID_SysSocket && inst->base.classId != CLASSID_SysSocket)) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // A record that carries an accepted socket stores it; otherwise a new socket is made.
  inst->socket = !rts_invalid(record->acceptedSocket) && record->acceptedSocket != nullptr
                     ? record->acceptedSocket
                     : SysSockCreate(record->family, record->type, record->protocol, result);
  if (!rts_invalid(inst->socket)) rts_set_result(result, ERR_OK);
  return inst->socket;
}
RTS_RESULT op_close(void* self) { return SysSockClose(socket_of(self)); }
RTS_RESULT op_set_option(void* self, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length) {
  return SysSockSetOption(socket_of(self), level, option, value, length);
}
RTS_RESULT op_get_option(void* self, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length) {
  return SysSockGetOption(socket_of(self), level, option, value, length);
}
RTS_RESULT op_bind(void* self, SOCKADDRESS* a, RTS_I32 n) { return SysSockBind(socket_of(self), a, n); }
RTS_RESULT op_listen(void* self, RTS_I32 backlog) { return SysSockListen(socket_of(self), backlog); }
RTS_HANDLE op_accept(void* self, SOCKADDRESS* a, RTS_I32* n, RTS_RESULT* r) { return SysSockAccept(socket_of(self), a, n, r); }
RTS_RESULT op_connect(void* self, SOCKADDRESS* a, RTS_I32 n) { return SysSockConnect(socket_of(self), a, n); }
// self is unused: select works only on the sets it is given.
RTS_RESULT op_select(void*, RTS_I32 count, SOCKET_FD_SET* read, SOCKET_FD_SET* write, SOCKET_FD_SET* error,
                     SOCKET_TIMEVAL* timeout, RTS_I32* ready) {
  return SysSockSelect(count, read, write, error, timeout, ready);
}
RTS_RESULT op_shutdown(void* self, RTS_I32 how) { return SysSockShutdown(socket_of(self), how); }
RTS_RESULT op_ioctl(void* self, RTS_I32 request, RTS_I32* argument) { return SysSockIoctl(socket_of(self), request, argument); }
RTS_I32 op_fd_isset(void* self, SOCKET_FD_SET* set) { return SysSockFdIsset(socket_of(self), set); }
RTS_RESULT op_fd_init(void* self, SOCKET_FD_SET* set) { return SysSockFdInit(socket_of(self), set); }
RTS_SIZE op_recv(void* self, char* b, RTS_SIZE n, RTS_I32 flags, RTS_RESULT* r) { return SysSockRecv(socket_of(self), b, n, flags, r); }
RTS_SIZE op_send(void* self, const char* b, RTS_SIZE n, RTS_I32 flags, RTS_RESULT* r) {
  return SysSockSend(socket_of(self), b, n, flags, r);
}
// The log back end of a socket object writes nothing: a write only opens and closes the
// logger it names, and answers that writing is not supported.
RTS_HANDLE log_open(void*, RTS_UI32, RTS_HANDLE) { return reinterpret_cast<RTS_HANDLE>(RTS_UINTPTR{1}); }
RTS_RESULT log_close(RTS_HANDLE) { return ERR_OK; }
// Hands back the back-end handle it was given, together with ERR_NOT_SUPPORTED.
RTS_HANDLE log_write(RTS_HANDLE backend, RTS_HANDLE logger, const LogEntry*, RTS_RESULT* result) {
  LogOptions* options = nullptr;
  if (LogGetOptions(logger, &options) == ERR_OK && options != nullptr) {
    RTS_HANDLE opened = LogOpen(options->szName, nullptr);
    if (!rts_null_or_invalid(opened)) LogClose(opened);
  }
  rts_set_result(result, ERR_NOT_SUPPORTED);
  return backend;
}

// An object without a valid socket reports class 0 with ERR_PARAMETER.
RTS_UI32 op_class(void* self, RTS_RESULT* result) {
  bool valid = !rts_invalid(socket_of(self));
  rts_set_result(result, valid ? ERR_OK : ERR_PARAMETER);
  return valid ? CLASSID_SysSocket : 0;
}

// The instance behind an IEC handle (its socket interface), or null for null and -1.
SocketInstance* from_itf(ISysSocket* itf) {
  // An IEC handle is the address of an instance's socket interface, and its instance field leads
  // back to the object.
  if (itf == nullptr || rts_invalid(itf)) return nullptr;
  return static_cast<SocketInstance*>(itf->instance);
}

// Creates an instance through the component manager, asks it for the socket interface, then runs
// create. Any failure deletes the instance and reports r, or ERR_FAILED when r was still ERR_OK.
// Failure returns the invalid handle, not null.
ISysSocket* new_object(RTS_UI32 classId, const SysSock2CreateRecord* record, RTS_RESULT* result) {
  RTS_RESULT r = ERR_OK;
  auto* base = static_cast<IBase*>(CMCreateInstance(classId, &r));
  auto* itf = base ? static_cast<ISysSocket*>(base->QueryInterface(base, ITFID_ISysSocket, &r)) : nullptr;
  if (itf == nullptr || rts_invalid(itf->create(itf->instance, record, &r))) {
    if (base) CMDeleteInstance2(classId, base);
    rts_set_result(result, r == ERR_OK ? ERR_FAILED : r);
    return static_cast<ISysSocket*>(RTS_INVALID_HANDLE);
  }
  rts_set_result(result, ERR_OK);
  return itf;
}
}  // namespace

void* sys_socket_create_instance(RTS_UI32 classId, RTS_RESULT* result) {
  if (classId != CLASSID_SysSocket) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  auto* inst = static_cast<SocketInstance*>(SysMemAllocData(sobj_tag, sizeof(SocketInstance), result));
  if (inst == nullptr) return nullptr;
  // base's first field points back at base, and the reference count starts at 1.
  inst->base = IBase{&inst->base, 1, nullptr, &sobj_add_ref, &sobj_release, &sobj_query, classId};
  inst->itf = ISysSocket{inst,        &op_create,  &op_close,  &op_set_option, &op_get_option, &op_bind,
                         &op_listen,  &op_accept,  &op_connect, &op_select,    &op_shutdown,   &op_ioctl,
                         &op_fd_isset, &op_fd_init, &op_recv,   &op_send,      {},             &op_class};
  inst->logItf = ICmpLogBackend{inst, &log_open, &log_close, &log_write};
  inst->socket = RTS_INVALID_HANDLE;
  rts_set_result(result, ERR_OK);
  return inst;
}

// Frees the memory only; the socket is not closed here, which is why syssock2close closes it
// first.
RTS_RESULT sys_socket_delete_instance(void* instance) {
  if (instance == nullptr) return ERR_PARAMETER;
  SysMemFreeData(sobj_tag, instance);
  return ERR_OK;
}

// Any record kind other than 1 gives ERR_FAILED.
ISysSocket* syssock2create(const SysSock2CreateRecord* record, RTS_RESULT* result) {
  // Kind 2 names a class of a component this system does not contain.
  if (record == nullptr || record->kind != 1) {
    rts_set_result(result, ERR_FAILED);
    return static_cast<ISysSocket*>(RTS_INVALID_HANDLE);
  }
  return new_object(CLASSID_SysSocket, record, result);
}

// Closes the socket, then deletes the instance, so the handle is invalid afterwards in either
// case. A failed close gives ERR_FAILED even when the deletion succeeded.
RTS_RESULT syssock2close(ISysSocket* itf) {
  SocketInstance* inst = from_itf(itf);
  if (inst == nullptr) return ERR_PARAMETER;
  RTS_RESULT closed = itf->close(inst);
  RTS_RESULT deleted = CMDeleteInstance2(inst->base.classId, &inst->base);
  return closed != ERR_OK ? ERR_FAILED : deleted;
}

// The accepted socket is wrapped in a new object of the listener's class through a kind-1 record
// that carries it. When the wrapping fails, the socket is closed so that it does not stay open
// without an owner.
ISysSocket* syssock2accept(ISysSocket* itf, SOCKADDRESS* address, RTS_I32* length, RTS_RESULT* result) {
  SocketInstance* inst = from_itf(itf);
  if (inst == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return static_cast<ISysSocket*>(RTS_INVALID_HANDLE);
  }
  RTS_HANDLE accepted = itf->accept(inst, address, length, result);
  if (rts_invalid(accepted)) return static_cast<ISysSocket*>(RTS_INVALID_HANDLE);
  SysSock2CreateRecord record{1, 0, 0, 0, accepted};
  ISysSocket* peer = new_object(inst->base.classId, &record, result);
  if (rts_invalid(peer)) SysSockClose(accepted);
  return peer;
}

// Checks the handle through from_itf, then calls the interface operation with the instance first.
// __VA_OPT__ drops the comma when there are no further arguments.
#define SOCKET2_CALL(failure, op, ...)                          \
  SocketInstance* inst = from_itf(itf);                         \
  if (inst == nullptr) return failure;                          \
  return itf->op(inst __VA_OPT__(, ) __VA_ARGS__)

RTS_RESULT syssock2bind(ISysSocket* itf, SOCKADDRESS* a, RTS_I32 n) { SOCKET2_CALL(ERR_PARAMETER, bind, a, n); }
RTS_RESULT syssock2connect(ISysSocket* itf, SOCKADDRESS* a, RTS_I32 n) { SOCKET2_CALL(ERR_PARAMETER, connect, a, n); }
RTS_RESULT syssock2listen(ISysSocket* itf, RTS_I32 backlog) { SOCKET2_CALL(ERR_PARAMETER, listen, backlog); }
RTS_RESULT syssock2shutdown(ISysSocket* itf, RTS_I32 how) { SOCKET2_CALL(ERR_PARAMETER, shutdown, how); }
RTS_RESULT syssock2ioctl(ISysSocket* itf, RTS_I32 request, RTS_I32* argument) {
  SOCKET2_CALL(ERR_PARAMETER, ioctl, request, argument);
}
RTS_RESULT syssock2setoption(ISysSocket* itf, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length) {
  SOCKET2_CALL(ERR_PARAMETER, setOption, level, option, value, length);
}
RTS_RESULT syssock2getoption(ISysSocket* itf, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length) {
  SOCKET2_CALL(ERR_PARAMETER, getOption, level, option, value, length);
}
RTS_RESULT syssock2fdinit(ISysSocket* itf, SOCKET_FD_SET* set) { SOCKET2_CALL(ERR_PARAMETER, fdInit, set); }
// On a bad handle 0 is returned, the same value as "not in the set".
RTS_I32 syssock2fdisset(ISysSocket* itf, SOCKET_FD_SET* set) { SOCKET2_CALL(0, fdIsset, set); }
RTS_SIZE syssock2recv(ISysSocket* itf, char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result) {
  // The result is preset so that a bad handle reports ERR_PARAMETER alongside the 0 the macro
  // returns; a valid handle lets recv overwrite it.
  rts_set_result(result, ERR_PARAMETER);
  SOCKET2_CALL(0, recv, buffer, size, flags, result);
}
RTS_SIZE syssock2send(ISysSocket* itf, const char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result) {
  rts_set_result(result, ERR_PARAMETER);
  SOCKET2_CALL(0, send, buffer, size, flags, result);
}
RTS_RESULT syssock2select(ISysSocket* itf, RTS_I32 count, SOCKET_FD_SET* read, SOCKET_FD_SET* write, SOCKET_FD_SET* error,
                          SOCKET_TIMEVAL* timeout, RTS_I32* ready) {
  SOCKET2_CALL(ERR_PARAMETER, select, count, read, write, error, timeout, ready);
}
// These calls use the stored socket directly, not the interface table.
RTS_RESULT syssock2getpeername(ISysSocket* itf, SOCKADDRESS* a, RTS_I32* n) {
  SocketInstance* inst = from_itf(itf);
  return inst ? SysSockGetPeerName(inst->socket, a, n) : ERR_PARAMETER;
}
RTS_RESULT syssock2getsockname(ISysSocket* itf, SOCKADDRESS* a, RTS_I32* n) {
  SocketInstance* inst = from_itf(itf);
  return inst ? SysSockGetSockName(inst->socket, a, n) : ERR_PARAMETER;
}
RTS_SIZE syssock2recvfrom(ISysSocket* itf, char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* from, RTS_I32 n,
                          RTS_RESULT* result) {
  // A bad handle reports ERR_PARAMETER and 0 bytes, as the sendto wrapper below does.
  SocketInstance* inst = from_itf(itf);
  if (inst == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  return SysSockRecvFrom(inst->socket, buffer, size, flags, from, n, result);
}
RTS_SIZE syssock2sendto(ISysSocket* itf, const char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* to, RTS_I32 n,
                        RTS_RESULT* result) {
  SocketInstance* inst = from_itf(itf);
  if (inst == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  return SysSockSendTo(inst->socket, buffer, size, flags, to, n, result);
}

#undef SOCKET2_CALL  // file-local: no later file of a unity batch sees it
