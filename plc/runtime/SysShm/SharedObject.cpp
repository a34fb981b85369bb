/*
 * Maps named POSIX shared-memory objects laid out as a 4096-byte control page followed by the
 * caller's data. A creator uses O_EXCL, so only one process initialises the object. It sizes the
 * object, runs the optional init on the data, sets up the control mutex and opener count, and then
 * publishes ready. Openers wait for the size and the ready flag, check the size, and count
 * themselves in under the control mutex. On close each opener counts itself out, and the last one
 * unlinks the name.
 */
#include "plc/runtime/SysShm/SharedObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

namespace {
constexpr RTS_SIZE control_page = 4096;
}

// For example, "Global\a/b" becomes "/Global\a\b": the added slash is the only one left.
std::string shared_object_name(const std::string& name) {
  std::string object = "/" + name;
  for (std::size_t i = 1; i < object.size(); ++i)
    if (object[i] == '/') object[i] = '\\';
  return object;
}

void shared_object_init_mutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  // A robust mutex hands EOWNERDEAD to the next locker when its holder died, instead of blocking
  // that locker forever.
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (recursive) pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &ma);
  pthread_mutexattr_destroy(&ma);
}

bool shared_object_lock(pthread_mutex_t* mutex) {
  int rc = pthread_mutex_lock(mutex);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(mutex);
  return rc == 0;
}

namespace {
RTS_RESULT open_object(const std::string& name, bool create, RTS_SIZE* size, SharedObject* out, void (*init)(void*));
}

RTS_RESULT shared_object_open(const std::string& name, bool create, RTS_SIZE* size, SharedObject* out) {
  return open_object(name, create, size, out, nullptr);
}

RTS_RESULT shared_object_create_global(const char* name, RTS_SIZE size, void (*init)(void* data), SharedObject* out) {
  std::string global = std::string("Global\\") + name;
  RTS_SIZE asked = size;
  RTS_RESULT r = open_object(global, true, &asked, out, init);
  // The open passes the caller's size, so an existing object of another size answers ERR_FAILED
  // here rather than ERR_BUFFERSIZE.
  if (r != ERR_DUPLICATE) return r;
  asked = size;
  RTS_RESULT opened = open_object(global, false, &asked, out, nullptr);
  return opened == ERR_OK ? ERR_DUPLICATE : ERR_FAILED;
}

namespace {
RTS_RESULT open_object(const std::string& name, bool create, RTS_SIZE* size, SharedObject* out, void (*init)(void*)) {
  if (size == nullptr || out == nullptr || name.empty()) return ERR_PARAMETER;
  std::string object = shared_object_name(name);
  // Used whole or refused: a cut name would meet another memory.
  if (object.size() - 1 > NAME_MAX) return ERR_BUFFERSIZE;
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0666);
  if (fd < 0) return create && errno == EEXIST ? ERR_DUPLICATE : errno == ENOENT ? ERR_NO_OBJECT : ERR_FAILED;
  RTS_SIZE total = 0;
  if (create) {
    // The size is capped at 2^40 bytes. When sizing fails the name is unlinked, so no unsized
    // object stays behind for later openers.
    if (*size > RTS_SIZE(1) << 40 || ftruncate(fd, off_t(control_page + *size)) != 0) {
      close(fd);
      shm_unlink(object.c_str());
      return ERR_NOMEMORY;
    }
    total = control_page + *size;
  } else {
    // An opener may come before the creator has sized the object; it waits a moment for it.
    struct stat st {};
    // Waits at most 10000 yields while the object is still shorter than the control page.
    for (int i = 0; i < 10000 && fstat(fd, &st) == 0 && RTS_SIZE(st.st_size) < control_page; ++i) std::this_thread::yield();
    if (RTS_SIZE(st.st_size) < control_page) {
      close(fd);
      return ERR_NO_OBJECT;
    }
    total = RTS_SIZE(st.st_size);
  }
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) {
    if (create) shm_unlink(object.c_str());
    return ERR_NO_OBJECT;
  }
  auto* control = static_cast<SharedObjectControl*>(base);
  if (create) {
    if (init) init(static_cast<char*>(base) + control_page);
    shared_object_init_mutex(&control->mutex, false);
    control->openers = 1;
    control->size = *size;
    // The release store comes last, so an opener that sees ready also sees the init data, the
    // mutex, the openers count and the size.
    __atomic_store_n(&control->ready, 1u, __ATOMIC_RELEASE);
  } else {
    auto ready = [control] { return __atomic_load_n(&control->ready, __ATOMIC_ACQUIRE) != 0; };
    for (int i = 0; i < 100000 && !ready(); ++i) std::this_thread::yield();
    // The recorded size must equal the mapped length minus the control page. Otherwise the mapping
    // is refused.
    if (!ready() || control->size != total - control_page) {
      munmap(base, total);
      return ERR_NO_OBJECT;
    }
    if (*size != 0 && *size != control->size) {
      *size = RTS_SIZE(control->size);
      munmap(base, total);
      return ERR_BUFFERSIZE;
    }
    *size = RTS_SIZE(control->size);
    if (!shared_object_lock(&control->mutex)) {
      munmap(base, total);
      return ERR_FAILED;
    }
    ++control->openers;
    pthread_mutex_unlock(&control->mutex);
  }
  *out = {object, base, total, control, static_cast<char*>(base) + control_page};
  return ERR_OK;
}
}  // namespace

void shared_object_close(SharedObject* object) {
  if (object == nullptr || object->base == nullptr) return;
  bool last = false;
  if (shared_object_lock(&object->control->mutex)) {
    last = --object->control->openers == 0;
    pthread_mutex_unlock(&object->control->mutex);
  }
  munmap(object->base, object->mapped);
  // The name is unlinked only when this closer took the count to zero. If the lock fails, last
  // stays false and the name remains.
  if (last) shm_unlink(object->objectName.c_str());
  *object = {};
}
