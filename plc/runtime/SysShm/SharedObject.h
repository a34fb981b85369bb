#pragma once
// A named POSIX shared-memory object as the runtime shares it between processes: a control
// page (robust process-shared mutex, number of openers, size) in front of the user's bytes.
// The last opener to close removes the name, as a Windows object ends with its last handle.
#include <pthread.h>

#include <string>

#include "plc/runtime/rts_types.h"

struct SharedObjectControl {
  RTS_UI32 ready;  // set (atomically) once the creator has initialised the rest
  pthread_mutex_t mutex;  // guards the openers; robust, so a dead opener blocks nobody
  RTS_UI32 openers;
  RTS_UI64 size;   // bytes after the control page
};

struct SharedObject {
  std::string objectName;  // the system's name ("/" and the runtime name)
  void* base = nullptr;
  RTS_SIZE mapped = 0;
  SharedObjectControl* control = nullptr;
  void* data = nullptr;  // page aligned, `control->size` bytes
};

// The system name for a runtime name: one leading "/" and no other.
std::string shared_object_name(const std::string& name);
// Creates (create=true, fails with 18 when it exists) or opens the object. `size` 0 on open
// takes the existing size; another size than the existing one answers 15 and the size found.
RTS_RESULT shared_object_open(const std::string& name, bool create, RTS_SIZE* size, SharedObject* out);
void shared_object_close(SharedObject* object);
// Creates the object under "Global\" and the name, or opens it when it exists (18); a new
// object's data is prepared by `init` before anyone else can see it ready.
RTS_RESULT shared_object_create_global(const char* name, RTS_SIZE size, void (*init)(void* data), SharedObject* out);
// Locks the control mutex; a lock left by a dead process is made consistent and counts as taken.
bool shared_object_lock(pthread_mutex_t* mutex);
void shared_object_init_mutex(pthread_mutex_t* mutex, bool recursive);
