// The counted base of the objects the host holds (materials and triangle meshes):
// every hold counts in refCount, the host's holds also in userCount; the last
// Release destroys the object. The counts change only by interlocked operations, from
// any thread.
#pragma once

#include <atomic>

#include "motion/runtime/allocator.h"

namespace Motion {

class ChunkReader;

class SharedObject : public LibraryObject {
 public:
  SharedObject() = default;
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  // Frees the storage through the library allocator.
  virtual ~SharedObject() = default;
  // Drops one hold; the one that drops the last runs the deleting destructor.
  virtual void Release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Reads the object from a chunk stream: registers it in the reader's object table,
  // reads the shared header chunks (ReadSharedHeader) and then its own chunks. True
  // when the reader's failed flag is still clear.
  virtual bool Read(ChunkReader& reader) = 0;

  // The shared header chunks, read right after registration: 0x0301 (among the next
  // three chunks, optional) gives userData, 0 without it; 0x0501 (the next chunk only,
  // optional) gives the host's hold count, which userCount (and refCount with it)
  // follows one step at a time. A negative count fails the reader; lowering stops
  // before the last hold, which would destroy the object while it is read.
  void ReadSharedHeader(ChunkReader& reader);

  std::atomic<s32> refCount{0};
  s32 registryIndex = -1;  // position in the root's registry of its kind, -1 while unregistered
  u32 userData = 0;        // the host's value
  std::atomic<s32> userCount{0};
};

}  // namespace Motion
