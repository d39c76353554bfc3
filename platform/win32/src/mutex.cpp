/*
 * Implements recursive mutexes behind Win32-style handles, together with the per-thread last
 * error. A handle points to a counted MutexCore, and the registry of live handles is consulted
 * before a core is touched. Threads of this process wait on the core's condition variable, while a
 * name is claimed against other processes by an flock on a file in the runtime folder. Closing the
 * last handle gives up that file lock and frees the core.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/winbase.h"
#include "runtimefiles.h"

namespace pwin32 {

// Replacing the separators keeps the result a single path component: "Local\Game" with ".lock"
// gives "Local_Game.lock".
std::string RuntimeFileName(const char* name, const char* suffix) {
  std::string file;
  for (const char* c = name; *c; ++c) {
    const char ch = *c;
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                      ch == '-' || ch == '_' || ch == '{' || ch == '}';
    file += keep ? ch : '_';
  }
  return file + suffix;
}

namespace {

// One value per thread, so a failure on another thread cannot replace the code that this one is
// about to read.
thread_local DWORD t_LastError = ERROR_SUCCESS;

// The core's own lock guards owner and count, and a count of 0 means free. The number of handles
// is guarded by the registry's lock instead.
struct MutexCore {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  DWORD count = 0;
  std::string name;  // empty for an unnamed mutex
  int lockFile = -1;  // the name's locked file, while this process holds it
  DWORD handles = 0;
};

// Opening a name again in this process makes another of these for the same core, so closing one
// handle leaves the others valid.
struct MutexHandle {
  MutexCore* core;
};

// Every live handle and every named mutex of the process. Never destroyed, so handles
// closed by static destructors at exit still find it.
struct Registry {
  std::mutex lock;
  std::set<MutexHandle*> handles;
  std::map<std::string, MutexCore*> named;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::string LockFileName(const char* name) { return RuntimeFileName(name, ".lock"); }

bool Take(MutexCore& core, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(core.lock);
  const std::thread::id self = std::this_thread::get_id();
  // The owning thread only raises the count; waiting here would block it on itself.
  if (core.count && core.owner == self) {
    ++core.count;
    return true;
  }
  auto free = [&] { return core.count == 0; };
  // INFINITE needs its own branch, since wait_for would take it as a finite number of
  // milliseconds. A timeout of 0 tests the mutex and returns at once.
  if (milliseconds == INFINITE) {
    core.released.wait(guard, free);
  } else if (!core.released.wait_for(guard, std::chrono::milliseconds(milliseconds), free)) {
    return false;
  }
  core.owner = self;
  core.count = 1;
  return true;
}

// The caller must hold the registry's lock, which covers both the handle set and the core's handle
// count.
HANDLE NewHandle(Registry& registry, MutexCore* core) {
  MutexHandle* handle = new (std::nothrow) MutexHandle{core};
  if (!handle) return nullptr;
  registry.handles.insert(handle);
  ++core->handles;
  return handle;
}

// The lookup compares pointers without reading through them, so an unknown or already closed
// handle gives null.
MutexCore* CoreOf(HANDLE handle) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.handles.find(static_cast<MutexHandle*>(handle));
  return it == registry.handles.end() ? nullptr : (*it)->core;
}

}  // namespace

DWORD GetLastError() { return t_LastError; }
void SetLastError(DWORD error) { t_LastError = error; }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, const char* name) {
  Registry& registry = GetRegistry();
  std::unique_lock<std::mutex> guard(registry.lock);
  if (name && name[0]) {
    auto it = registry.named.find(name);
    if (it != registry.named.end()) {
      // The name is already open in this process: the caller gets a handle but not ownership,
      // whatever initialOwner says, and has to wait for the mutex.
      HANDLE handle = NewHandle(registry, it->second);
      SetLastError(handle ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY);
      return handle;
    }
  }
  MutexCore* core = new (std::nothrow) MutexCore;
  if (!core) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  if (name && name[0]) {
    core->name = name;
    char folder[256];
    if (!GetUserRuntimeFolder(folder, sizeof(folder))) {
      delete core;
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    const std::string path = std::string(folder) + "/" + LockFileName(name);
    if (path.size() >= 4096) {
      delete core;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    // O_NOFOLLOW refuses a link in place of the lock file. O_CLOEXEC matters because an flock
    // lasts as long as any copy of the descriptor, so a program started from here could otherwise
    // keep the name locked.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      delete core;
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      core->lockFile = fd;
    } else {
      // Another process holds the name: this one gets a mutex of its own that leaves
      // the other's lock alone.
      ::close(fd);
      if (errno != EWOULDBLOCK) {
        delete core;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      error = ERROR_ALREADY_EXISTS;
    }
  }
  HANDLE handle = NewHandle(registry, core);
  if (!handle) {
    if (core->lockFile >= 0) ::close(core->lockFile);
    delete core;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A core without the file lock stays out of the map, so a later create tries the file again and
  // can win the name once the other process has let go.
  if (!core->name.empty() && error == ERROR_SUCCESS) registry.named[core->name] = core;
  guard.unlock();
  // Done after the registry is unlocked: another thread may already have opened and taken the
  // named core, and it needs the registry to look up its handle and release it.
  if (initialOwner && error == ERROR_SUCCESS) Take(*core, INFINITE);
  SetLastError(error);
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  MutexCore* core = CoreOf(mutex);
  if (!core) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::unique_lock<std::mutex> guard(core->lock);
  if (core->count == 0 || core->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Each release undoes one take: a thread that created the mutex as owner and then waited on it
  // once has a count of 2 and must release twice.
  if (--core->count == 0) {
    core->owner = std::thread::id();
    guard.unlock();
    core->released.notify_one();
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  MutexCore* core = CoreOf(handle);
  if (!core) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return Take(*core, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
  Registry& registry = GetRegistry();
  std::unique_lock<std::mutex> guard(registry.lock);
  auto it = registry.handles.find(static_cast<MutexHandle*>(handle));
  if (it == registry.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MutexHandle* h = *it;
  registry.handles.erase(it);
  MutexCore* core = h->core;
  delete h;
  if (--core->handles == 0) {
    auto named = registry.named.find(core->name);
    // The pointer is compared because a core that did not get the file lock can carry the same
    // name as the one in the map, whose entry must stay.
    if (named != registry.named.end() && named->second == core) registry.named.erase(named);
    // The file stays: removing it could let two processes lock different files of one name.
    if (core->lockFile >= 0) ::close(core->lockFile);
    delete core;
  }
  return TRUE;
}

}  // namespace pwin32
