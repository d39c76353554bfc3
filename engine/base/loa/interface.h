// The loading service: resources requested by 32-bit key, shared between their users by use count.
// Each thread queues its requests in a ring of its own and carries them out when it flushes; a loader
// may request further keys, which the same flush carries out. Engine-base code reaches the published
// service through loa::GetInterface(); the application shell creates and publishes it at start-up.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

namespace loa {

// The notification callback kept by the service (0 and 1 bracket sections of loading work).
using NotifyCallback = void (*)(s32);

struct RequestSlot;
// Loads the resource of the slot's key on the flushing thread; the object, or null on failure.
// It may request further keys.
using Loader = void* (*)(RequestSlot* slot);

// One queued request. The output word receives the loaded object's 32-bit arena reference.
struct RequestSlot {
  u32 key;
  u32 userValue;
  u32* output;  // may be null
  Loader loader;
};

class Interface : public com::Interface {
 public:
  // Replaces the key-remapping table with the pairs of that file. Not while other threads request keys.
  virtual void LoadSwapRef(u32 fileKey) = 0;
  // Queues a request on the calling thread's ring (which must exist). The null key writes 0 through
  // the output at once and queues nothing. 1 when the write index wrapped to 0, else 0.
  virtual s32 Request(u32 key, u32* output, Loader loader, u32 userValue, u32 flag) = 0;
  // Counts one use of the object down; true when that was the last use (the caller then destroys it)
  // or when the object is not in the tables.
  virtual bool Release(void* object) = 0;
  // Records the object under the key with use count 1, and the key under the object. An object
  // registered this way is of no kind: it answers only requests made without a loader.
  virtual void Register(u32 key, void* object) = 0;
  // Register for an object of the kind that loader makes. A request is answered only by an object of
  // the kind it asks for (the loader it names); one of another kind is refused like a missing key.
  virtual void RegisterAs(u32 key, void* object, Loader kind) = 0;
  // Adds one use to the object; nothing for null or an object not in the tables.
  virtual void AddRef(void* object) = 0;
  virtual void SetUseCount(void* object, s32 count) = 0;
  // The object's key; the null key for null or an object not in the tables.
  virtual u32 KeyOf(void* object) = 0;
  // The object registered under the key, or null.
  virtual void* ObjectOf(u32 key) = 0;
  // The kind (the loader that made it) of the object registered under the key; null for an
  // object registered without a kind and for a key that holds nothing.
  virtual Loader KindOf(u32 key) = 0;
  virtual s32 UseCountOfKey(u32 key) = 0;
  virtual s32 UseCountOfObject(void* object) = 0;
  // Writes the object's address as upper-case hexadecimal, at least 8 digits, truncated to size.
  virtual void FormatObjectName(char* buffer, u32 size, void* object) = 0;
  // Carries out the calling thread's ring in request order, including what loaders request meanwhile.
  // A loader that answers null has its own requests still waiting withdrawn (see Withdraw).
  virtual void Flush() = 0;
  // How many requests the calling thread has queued so far: a mark for Withdraw.
  virtual u32 RequestMark() = 0;
  // Drops the calling thread's requests queued after the mark that still wait: their loaders do not
  // run and their outputs are never written. A reader that refuses an object after requesting
  // resources into it withdraws them before the object is freed.
  virtual void Withdraw(u32 mark) = 0;
  // The notification callback, or null when none is set.
  virtual NotifyCallback GetNotifyCallback() = 0;
  virtual void SetNotifyCallback(NotifyCallback callback) = 0;
  // Empties the live maps and copies the backup maps into them.
  virtual void RestoreTables() = 0;
  // Copies the live maps into the backup maps, then empties the live maps.
  virtual void SaveTables() = 0;
  // Stops every later flush at once; one-way.
  virtual void Abort() = 0;
  virtual bool IsAborted() = 0;
  // Hands over the data that a file-preloading service read ahead for the key (the caller frees it
  // through the engine allocator) and forgets it; null and size 0 when there is none. The plain
  // preloader reads nothing ahead. The file systems ask it before they read a file from a pack.
  virtual void* TakePreloaded(u32 key, u32* size) = 0;
};

// The published service, or null before start-up and after shutdown.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace loa
