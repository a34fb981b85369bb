/*
 * Declares the socket interface IEC programs use: a create record, a slot table whose first field
 * is the instance and whose function slots each take an untyped self first, and the syssock2
 * functions that take that table as their first argument. syssock2create turns a record into an
 * ISysSocket, which is then passed to every other operation until syssock2close. The instance pair
 * below creates and deletes instances by class id.
 */
#pragma once
// Socket objects for IEC programs (class 0x135, socket interface 0x130) and the syssock2
// functions that work on them.
#include "plc/runtime/SysSocket/SysSocket.h"

inline constexpr RTS_UI32 CLASSID_SysSocket = 0x135, ITFID_ISysSocket = 0x130;

// The create record: kind 1 makes a socket of family, type and protocol (or takes an accepted one).
struct SysSock2CreateRecord {
  // Only kind 1 is described; family, type and protocol are read together with it.
  RTS_UI16 kind;
  RTS_UI16 family;
  RTS_I32 type;
  RTS_I32 protocol;
  RTS_HANDLE acceptedSocket;  // set only when an accept hands a socket to a new object
};

// The socket interface: the instance, then the operations in their fixed slot order.
struct ISysSocket {
  // Same untyped pointer type as the self each slot takes.
  void* instance;
  RTS_HANDLE (*create)(void* self, const SysSock2CreateRecord* record, RTS_RESULT* result);
  RTS_RESULT (*close)(void* self);
  RTS_RESULT (*setOption)(void* self, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length);
  RTS_RESULT (*getOption)(void* self, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length);
  RTS_RESULT (*bind)(void* self, SOCKADDRESS* address, RTS_I32 length);
  RTS_RESULT (*listen)(void* self, RTS_I32 backlog);
  // length is in and out, and the returned handle is a separate socket from the one listening.
  RTS_HANDLE (*accept)(void* self, SOCKADDRESS* address, RTS_I32* length, RTS_RESULT* result);
  RTS_RESULT (*connect)(void* self, SOCKADDRESS* address, RTS_I32 length);
  // count, the three sets and timeout go in; ready comes back through its pointer.
  RTS_RESULT (*select)(void* self, RTS_I32 count, SOCKET_FD_SET* read, SOCKET_FD_SET* write, SOCKET_FD_SET* error,
                       SOCKET_TIMEVAL* timeout, RTS_I32* ready);
  RTS_RESULT (*shutdown)(void* self, RTS_I32 how);
  RTS_RESULT (*ioctl)(void* self, RTS_I32 request, RTS_I32* argument);
  RTS_I32 (*fdIsset)(void* self, SOCKET_FD_SET* set);
  RTS_RESULT (*fdInit)(void* self, SOCKET_FD_SET* set);
  // Returns the byte count, with the status reported separately through result.
  RTS_SIZE (*recv)(void* self, char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
  RTS_SIZE (*send)(void* self, const char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
  // Four pointer-sized slots that keep classId at its fixed place after send.
  void* unused[4];
  RTS_UI32 (*classId)(void* self, RTS_RESULT* result);
};

// classId selects what is made, such as CLASSID_SysSocket; a failure is reported through result.
void* sys_socket_create_instance(RTS_UI32 classId, RTS_RESULT* result);
RTS_RESULT sys_socket_delete_instance(void* instance);

ISysSocket* syssock2create(const SysSock2CreateRecord* record, RTS_RESULT* result);
RTS_RESULT syssock2close(ISysSocket* itf);
// Returns a new interface for the accepted connection, while itf keeps listening; length is in and
// out.
ISysSocket* syssock2accept(ISysSocket* itf, SOCKADDRESS* address, RTS_I32* length, RTS_RESULT* result);
RTS_RESULT syssock2bind(ISysSocket* itf, SOCKADDRESS* address, RTS_I32 length);
RTS_RESULT syssock2connect(ISysSocket* itf, SOCKADDRESS* address, RTS_I32 length);
RTS_RESULT syssock2listen(ISysSocket* itf, RTS_I32 backlog);
RTS_RESULT syssock2shutdown(ISysSocket* itf, RTS_I32 how);
RTS_RESULT syssock2ioctl(ISysSocket* itf, RTS_I32 request, RTS_I32* argument);
RTS_RESULT syssock2setoption(ISysSocket* itf, RTS_I32 level, RTS_I32 option, char* value, RTS_I32 length);
RTS_RESULT syssock2getoption(ISysSocket* itf, RTS_I32 level, RTS_I32 option, char* value, RTS_I32* length);
RTS_RESULT syssock2fdinit(ISysSocket* itf, SOCKET_FD_SET* set);
RTS_I32 syssock2fdisset(ISysSocket* itf, SOCKET_FD_SET* set);
RTS_SIZE syssock2recv(ISysSocket* itf, char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
RTS_SIZE syssock2send(ISysSocket* itf, const char* buffer, RTS_SIZE size, RTS_I32 flags, RTS_RESULT* result);
RTS_RESULT syssock2select(ISysSocket* itf, RTS_I32 count, SOCKET_FD_SET* read, SOCKET_FD_SET* write,
                          SOCKET_FD_SET* error, SOCKET_TIMEVAL* timeout, RTS_I32* ready);
// length is in and out, as in syssock2getsockname.
RTS_RESULT syssock2getpeername(ISysSocket* itf, SOCKADDRESS* address, RTS_I32* length);
RTS_RESULT syssock2getsockname(ISysSocket* itf, SOCKADDRESS* address, RTS_I32* length);
RTS_SIZE syssock2recvfrom(ISysSocket* itf, char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* from,
                          RTS_I32 length, RTS_RESULT* result);
RTS_SIZE syssock2sendto(ISysSocket* itf, const char* buffer, RTS_SIZE size, RTS_I32 flags, SOCKADDRESS* to,
                        RTS_I32 length, RTS_RESULT* result);
