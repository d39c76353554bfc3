/*
 * Hands out blocks of one fixed size, cut from large page runs. A request first takes the head of
 * the free list, then the next piece of the current run, and asks the page marker for a new run
 * when neither will do. Freed blocks go on the list and hold its links themselves, so there is no
 * header per block. Pages return to the system in the destructor and not before. m_Lock guards the
 * list, the cursor and the bytes left.
 */
#include "keel/memory/memallocfixed.h"

#include "keel/core/assert.h"
#include "keel/memory/memhook.h"
#include "keel/memory/mempagemarker.h"
#include "keel/memory/ref32.h"

namespace Keel {

namespace {
constexpr const char* kFile = "src\\memory\\memallocfixed\\memallocfixed";
}

MemAllocFixed::MemAllocFixed(u32 BlockSize, u32 alignment, MemPageInterface* pageAllocator)
    : MemInterface(pageAllocator) {
  KEEL_ASSERT_TEXT(BlockSize >= sizeof(u32), "BlockSize >= sizeof(Address)", "", kFile);
  const u32 pageSize = pageAllocator ? pageAllocator->GetPageSize() : KEEL_HW_MEM_PAGE_SIZE;
  u32 pages = 8;
  // Scales the refill for blocks larger than a page. With 65536-byte pages a 100000-byte block
  // gives 8 * (1 + 1) = 16 pages, room for ten blocks.
  if (BlockSize > pageSize) pages = 8 * (BlockSize / pageSize + 1);
  Setup(BlockSize, alignment, pages);
}

MemAllocFixed::MemAllocFixed(u32 BlockSize, u32 alignment, u32 PageIncrement, MemPageInterface* pageAllocator)
    : MemInterface(pageAllocator) {
  KEEL_ASSERT_TEXT(PageIncrement >= 1, "PageIncrement >= 1", "", kFile);
  KEEL_ASSERT_TEXT(BlockSize >= 4, "BlockSize >= 4", "", kFile);
  if (PageIncrement == 0) PageIncrement = 1;
  const u32 pageSize = pageAllocator ? pageAllocator->GetPageSize() : KEEL_HW_MEM_PAGE_SIZE;
  u32 pages = PageIncrement;
  if (BlockSize > pageSize) pages = PageIncrement * (BlockSize / pageSize + 1);
  Setup(BlockSize, alignment, pages);
}

void MemAllocFixed::Setup(u32 blockSize, u32 alignment, u32 pagesPerRefill) {
  if (alignment == 0) alignment = 1;
  // A free block holds the 32-bit reference of the next one.
  if (blockSize < sizeof(u32)) blockSize = sizeof(u32);
  m_Alignment = alignment;
  // Rounds up to a multiple of the alignment, so that consecutive blocks stay aligned: 10 bytes at
  // alignment 8 give 17 & ~7 = 16. The mask works for powers of two.
  m_BlockSize = (blockSize + alignment - 1) & ~(alignment - 1);
  m_RefillSize = pagesPerRefill * (GetPageAllocator() ? GetPageAllocator()->GetPageSize() : KEEL_HW_MEM_PAGE_SIZE);
  m_Cursor = nullptr;
  m_BytesLeft = 0;
  // No pages are fetched here; the empty cursor makes the first Allocate do it.
  m_FreeList = nullptr;
  // Without a page marker (before start-up) the use is reported and every request fails.
  MemPageMarker* marker = KEEL_GOBJ(MemPageMarker);
  if (KEEL_IS_LIVE(MemPageMarker)) marker->RegisterAllocator(*this);
}

// Pages are released by owner id, so this has to come before UnregisterAllocator, which clears the
// id and asserts that the memory count is 0. Outstanding blocks become invalid with the pages.
MemAllocFixed::~MemAllocFixed() {
  m_Cursor = nullptr;
  m_BytesLeft = 0;
  m_FreeList = nullptr;
  MemAnnounceReadyToDestroy(*this);
  if (KEEL_IS_LIVE(MemPageMarker) && GetId() != VOID_ALLOC_ID && GetPageAllocator()) {
    m_Lock.Lock();
    MemPageMarker::s_Instance->ReleaseAllocatorPages(*this, *GetPageAllocator());
    m_Lock.Unlock();
    MemPageMarker::s_Instance->UnregisterAllocator(*this);
  }
}

void* MemAllocFixed::Allocate(u32 Size) {
  KEEL_ASSERT_TEXT(Size <= m_BlockSize, "Size <= m_BlockSize", "", kFile);
  if (Size == 0) return nullptr;
  ScopedLock<SpinLock> guard(m_Lock);
  // Last freed, first reused. The block's first four bytes hold the reference of the next free
  // block, so the head has to be advanced before the caller may write to it.
  if (m_FreeList) {
    void* block = m_FreeList;
    m_FreeList = FromRef32(*static_cast<u32*>(block));
    return block;
  }
  // A tail shorter than one block is given up when the new run replaces the cursor. Eight
  // 65536-byte pages hold 21845 blocks of 24 bytes and leave 8 bytes over.
  if (m_BytesLeft < m_BlockSize) {
    if (!KEEL_IS_LIVE(MemPageMarker) || GetId() == VOID_ALLOC_ID || !GetPageAllocator()) return nullptr;
    MemPageMarker* marker = MemPageMarker::s_Instance;
    // PAGE_RESERVE is not needed here: the marker adds it for a null address, and with it come the
    // ownership marks and the memory count.
    const u32 flags = MemPageInterface::PAGE_COMMIT | MemPageInterface::PAGE_TOPDOWN;
    void* run = marker->AllocatePages(nullptr, m_RefillSize, flags, this, *GetPageAllocator());
    if (!run) {
      // From now on refill one page at a time.
      m_RefillSize = GetPageAllocator()->GetPageSize();
      run = marker->AllocatePages(nullptr, m_RefillSize, flags, this, *GetPageAllocator());
    }
    m_Cursor = static_cast<char*>(run);
    // After two refusals the cursor is null and no bytes are left, so this call returns null and
    // the next one tries again.
    m_BytesLeft = run ? m_RefillSize : 0;
  }
  void* block = m_Cursor;
  if (block) {
    m_Cursor += m_BlockSize;
    m_BytesLeft -= m_BlockSize;
  }
  return block;
}

void* MemAllocFixed::AllocateAligned(u32 Size, u32 Alignment) {
  // Blocks are aligned to m_Alignment and no further, so a stricter request is refused and not
  // searched for.
  if (Size == 0 || Alignment > m_Alignment) return nullptr;
  void* pReturn = Allocate(Size);
  KEEL_ASSERT_TEXT(!pReturn || (KEEL_PTR_TO_ADDR(pReturn) % Alignment) == 0, "KEEL_PTR_ALIGNED(pReturn, Alignment)",
                   "", kFile);
  return pReturn;
}

void* MemAllocFixed::Reallocate(void* pointer, u32 Size) {
  // Resizing never moves a block: each one has the full m_BlockSize bytes, so a size within that
  // already fits. Null and zero size turn into Allocate and Free.
  if (!pointer) return Allocate(Size);
  if (Size == 0) {
    Free(pointer);
    return nullptr;
  }
  KEEL_ASSERT_TEXT(Size <= m_BlockSize, "Size <= m_BlockSize", "", kFile);
  return pointer;
}

void* MemAllocFixed::ReallocateAligned(void* pointer, u32 Size, u32 Alignment) {
  if (!pointer) return AllocateAligned(Size, Alignment);
  if (Size == 0) {
    Free(pointer);
    return nullptr;
  }
  KEEL_ASSERT_TEXT(Size <= m_BlockSize, "Size <= m_BlockSize", "", kFile);
  return pointer;
}

// Pushes the block on the free list by writing the old head into its first four bytes, which
// overwrites the caller's data there. For an empty list that is 0, which FromRef32 has to turn
// back into null.
void MemAllocFixed::Free(void* pointer) {
  if (!pointer) return;
  ScopedLock<SpinLock> guard(m_Lock);
  // The head is one of this allocator's blocks, in the arena: its low 32 bits are its reference.
  *static_cast<u32*>(pointer) = static_cast<u32>(KEEL_PTR_TO_ADDR(m_FreeList));
  m_FreeList = pointer;
}

// The pointer plays no part, as one size holds for the whole allocator. It is the rounded size,
// which can exceed the one given at construction.
u32 MemAllocFixed::GetSize(void*, u32* overhead) {
  if (overhead) *overhead = 0;
  return m_BlockSize;
}

}  // namespace Keel
