/*
 * Builds and tears down the chain behind the library's memory calls: a locking allocator over the
 * host's allocator, or over a default one on the C heap. InitializeAllocators must succeed before
 * the library allocator is used, and ShutdownAllocators ends that use. g_HostAllocator is
 * start-up's input and is null again once either function returns, so a host allocator has to be
 * set anew before each start.
 */
#include "motion/runtime/allocator.h"

#include <cstdlib>
#include <cstring>

#include "keel/thread/criticalsection.h"

namespace Motion {

Allocator* g_HostAllocator = nullptr;
LockingAllocator* g_LibraryAllocator = nullptr;
bool g_DefaultAllocatorInUse = false;

namespace {

// Where the default allocator lives while start-up has built it: constructed and
// destroyed in place, never freed.
alignas(DefaultAllocator) unsigned char s_DefaultAllocatorStorage[sizeof(DefaultAllocator)];

// The header in the 16 bytes before a default-allocator block.
struct DefaultBlockHeader {
  u32 size;
  u32 offset;  // from the allocation's start to the block
  u32 unused[2];
};
static_assert(sizeof(DefaultBlockHeader) == 16, "the default allocator's header is 16 bytes");

DefaultBlockHeader* HeaderOf(void* block) { return static_cast<DefaultBlockHeader*>(block) - 1; }

}  // namespace

void* DefaultAllocator::Alloc(u32 size, u32 alignment) {
  // One prefix serves both header and alignment: at alignment 128, memory at 0x1000 gives the
  // block 0x1080 and its header at 0x1070. The minimum of 16 leaves room for the header.
  const u32 offset = alignment > 16 ? alignment : 16;
  void* memory = nullptr;
  if (posix_memalign(&memory, offset, static_cast<std::size_t>(size) + offset) != 0) return nullptr;
  void* block = static_cast<unsigned char*>(memory) + offset;
  DefaultBlockHeader* header = HeaderOf(block);
  header->size = size;
  header->offset = offset;
  return block;
}

// Moves the block even when it shrinks. The old one is freed only after the copy, so a failed
// allocation leaves it intact.
void* DefaultAllocator::Realloc(void* block, u32 size, u32 alignment) {
  if (!block) return Alloc(size, alignment);
  void* moved = Alloc(size, alignment);
  if (!moved) return nullptr;
  const u32 old = HeaderOf(block)->size;
  std::memcpy(moved, block, old < size ? old : size);
  Free(block);
  return moved;
}

void DefaultAllocator::Free(void* block) {
  if (!block) return;
  // The block itself is not what posix_memalign returned; the stored offset leads back to that
  // pointer.
  std::free(static_cast<unsigned char*>(block) - HeaderOf(block)->offset);
}

LockingAllocator::LockingAllocator(Allocator* wrapped) : m_Wrapped(wrapped) {
  // Comes straight from the wrapped allocator, since the library allocator is still being built.
  void* storage = wrapped->Alloc(sizeof(Keel::CriticalSection), 16);
  if (!storage) return;
  m_Lock = new (storage) Keel::CriticalSection();
  m_Lock->Init();
}

LockingAllocator::~LockingAllocator() {
  if (!m_Lock) return;
  m_Lock->Destroy();
  m_Lock->~CriticalSection();
  m_Wrapped->Free(m_Lock);
  m_Lock = nullptr;
}

// Needs IsReady(): m_Lock is used without a null check.
void* LockingAllocator::Alloc(u32 size, u32 alignment) {
  m_Lock->Enter();
  void* block = m_Wrapped->Alloc(size, alignment);
  m_Lock->Leave();
  return block;
}

void* LockingAllocator::Realloc(void* block, u32 size, u32 alignment) {
  m_Lock->Enter();
  void* moved = m_Wrapped->Realloc(block, size, alignment);
  m_Lock->Leave();
  return moved;
}

void LockingAllocator::Free(void* block) {
  m_Lock->Enter();
  m_Wrapped->Free(block);
  m_Lock->Leave();
}

bool InitializeAllocators() {
  if (!g_HostAllocator) {
    g_HostAllocator = new (s_DefaultAllocatorStorage) DefaultAllocator();
    g_DefaultAllocatorInUse = true;
  } else {
    g_DefaultAllocatorInUse = false;
  }
  Allocator* wrapped = g_HostAllocator;
  void* storage = wrapped->Alloc(sizeof(LockingAllocator), 16);
  if (storage) {
    auto* locking = new (storage) LockingAllocator(wrapped);
    g_HostAllocator = nullptr;
    if (locking->IsReady()) {
      g_LibraryAllocator = locking;
      return true;
    }
    // Placed in wrapped's storage, so it is destroyed in place and the storage handed back, rather
    // than deleted.
    locking->~LockingAllocator();
    wrapped->Free(storage);
    g_HostAllocator = wrapped;
  }
  ShutdownAllocators();
  return false;
}

void ShutdownAllocators() {
  if (LockingAllocator* locking = g_LibraryAllocator) {
    // Read before the destructor runs, because the storage must still be freed through it
    // afterwards.
    Allocator* wrapped = locking->Wrapped();
    locking->~LockingAllocator();
    g_HostAllocator = wrapped;
    wrapped->Free(locking);
    g_HostAllocator = nullptr;
  }
  g_LibraryAllocator = nullptr;
  if (g_DefaultAllocatorInUse) {
    std::launder(reinterpret_cast<DefaultAllocator*>(s_DefaultAllocatorStorage))->~DefaultAllocator();
    // Cleared so that a repeated shutdown does not destroy the default allocator twice.
    g_DefaultAllocatorInUse = false;
  }
  g_HostAllocator = nullptr;
}

}  // namespace Motion
