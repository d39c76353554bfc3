// The physics library's memory: the allocator interface a host may hand in, the
// default one over the C library's heap, and the locking allocator that wraps
// whichever is in use. Every allocation of the library goes through the one
// locking allocator (the library allocator), from any thread; the wrapped
// allocator therefore needs no lock of its own.
#pragma once

#include <cstddef>
#include <new>

#include "keel/core/types.h"

namespace Keel {
class CriticalSection;
}

namespace Motion {

// The host's allocator interface. Alignments are powers of two; the library asks
// for 16 for objects and arrays, 128 for scratch chunks and less for a few small
// records. The library never destroys an allocator the host handed in.
class Allocator {
 public:
  virtual ~Allocator() = default;
  // A block of size bytes at the alignment, or null.
  virtual void* Alloc(u32 size, u32 alignment) = 0;
  // The block moved or resized; contents kept up to the smaller size. Null when it fails
  // (the old block stays).
  virtual void* Realloc(void* block, u32 size, u32 alignment) = 0;
  virtual void Free(void* block) = 0;
};

// The C library's aligned heap. A 16-byte header before each block keeps its size
// so that Realloc can copy what the old block held.
class DefaultAllocator final : public Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override;
  void* Realloc(void* block, u32 size, u32 alignment) override;
  void Free(void* block) override;
};

// Serialises every call of the allocator it wraps with one critical section whose
// storage comes from that allocator.
class LockingAllocator final : public Allocator {
 public:
  // Takes the lock's storage from the wrapped allocator; IsReady() is false when
  // that failed.
  explicit LockingAllocator(Allocator* wrapped);
  ~LockingAllocator() override;
  bool IsReady() const { return m_Lock != nullptr; }
  Allocator* Wrapped() const { return m_Wrapped; }

  void* Alloc(u32 size, u32 alignment) override;
  void* Realloc(void* block, u32 size, u32 alignment) override;
  void Free(void* block) override;

 private:
  Keel::CriticalSection* m_Lock = nullptr;
  Allocator* m_Wrapped;
};

// The allocator handed to SetAllocator (null when none), the library allocator
// (null outside the running state), and whether start-up built the default allocator.
extern Allocator* g_HostAllocator;
extern LockingAllocator* g_LibraryAllocator;
extern bool g_DefaultAllocatorInUse;

// Builds the library allocator over the host's allocator, or over the default one
// when the host gave none. False, with nothing left built, when an allocation failed.
bool InitializeAllocators();
// Destroys the library allocator and the default allocator; the host's allocator
// is left alone. Does nothing for what does not exist.
void ShutdownAllocators();

// Library allocator calls; the running state only.
inline void* LibraryAlloc(u32 size, u32 alignment = 16) { return g_LibraryAllocator->Alloc(size, alignment); }
inline void* LibraryRealloc(void* block, u32 size, u32 alignment = 16) {
  return g_LibraryAllocator->Realloc(block, size, alignment);
}
inline void LibraryFree(void* block) {
  if (block) g_LibraryAllocator->Free(block);
}

// Gives a class new and delete through the library allocator at alignment 16: a
// failed allocation makes new answer null, and delete is the deleting destructor's
// free.
class LibraryObject {
 public:
  static void* operator new(std::size_t size) noexcept { return LibraryAlloc(static_cast<u32>(size)); }
  static void* operator new(std::size_t size, std::align_val_t) noexcept {
    return LibraryAlloc(static_cast<u32>(size));
  }
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* block) noexcept { LibraryFree(block); }
  static void operator delete(void* block, std::align_val_t) noexcept { LibraryFree(block); }
};

}  // namespace Motion
