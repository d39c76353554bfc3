/*
 * Holds the behaviour shared by the bounding volumes and the paged pool that gives them their
 * blocks. A volume starts with one hold, and the release that drops the last one goes through the
 * virtual Destroy, which a kind can override to hand its block back to its pool. The pool walks
 * its pages for a free slot, threads the free slots through their own first words, and returns a
 * page to the global allocator once its last slot comes back. The pool takes no lock itself, so
 * its callers must, as FreeBoundingVolumePools does.
 */
#include "engine/base/math/bounding/boundingvolume.h"

#include <cstdint>

#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/streamreader.h"

// --- BoundingVolume ---

bool BoundingVolume::UpdateIsotropicFlag() {
  const bool isotropic = IsIsotropic();
  // Only bit 0 is replaced; any other stored flag, such as 0x4, survives.
  m_Flags = (m_Flags & ~kIsotropic) | (isotropic ? kIsotropic : 0);
  return isotropic;
}

bool BoundingVolume::IsInsideCullVolume(const mth::Matrix44&, const CullVolume&, f32, const mth::Plane&) const {
  return true;
}

void BoundingVolume::Read(StreamReader& reader, u32 word) { ReadBase(reader, word); }

void BoundingVolume::Destroy(u32 flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~BoundingVolume();
  }
}

void BoundingVolume::ReadBase(StreamReader& reader, u32) {
  // The first word has to be consumed although nothing keeps it, or the flags would be read from
  // the wrong place.
  reader.ReadU32(nullptr);
  reader.ReadU32(&m_Flags);
}

void BoundingVolume::Release() {
  // This tests the count from before the decrement, so 1 means the last hold went. The volume must
  // not be touched after Destroy.
  const s32 count = m_RefCount--;
  if (count == 1) Destroy(1);
}

// --- SlotPool ---

void* SlotPool::Allocate() {
  for (u32 i = 0; i < m_Pages.Count(); ++i) {
    auto* page = static_cast<Page*>(m_Pages[i]);
    if (page->firstFree < 0) continue;
    u8* slot = page->firstSlot + static_cast<std::uintptr_t>(page->firstFree) * m_SlotSize;
    page->firstFree = *reinterpret_cast<s32*>(slot);
    ++page->used;
    return slot;
  }
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  // The sum is made in 64 bits so that it cannot wrap before the check that it fits the
  // allocator's 32-bit size.
  const u64 bytes = kHeaderSize + static_cast<u64>(m_SlotsPerPage) * m_SlotSize;
  if (!allocator || m_SlotsPerPage == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  // Room in the page list is made first, so a failure here leaves no page block to give back.
  if (!m_Pages.Grow()) return nullptr;
  auto* page = static_cast<Page*>(allocator->AllocateAlignedPlain(static_cast<u32>(bytes), 16));
  if (!page) return nullptr;
  page->firstFree = 0;
  page->slotCount = m_SlotsPerPage;
  page->used = 0;
  page->firstSlot = reinterpret_cast<u8*>(page) + kHeaderSize;
  // Four slots get the links 1, 2, 3 and -1.
  for (u32 i = 0; i < m_SlotsPerPage; ++i) {
    *reinterpret_cast<s32*>(page->firstSlot + static_cast<std::uintptr_t>(i) * m_SlotSize) =
        i + 1 < m_SlotsPerPage ? static_cast<s32>(i + 1) : -1;
  }
  m_Pages.Append(page);
  u8* slot = page->firstSlot;
  page->firstFree = *reinterpret_cast<s32*>(slot);
  ++page->used;
  return slot;
}

void SlotPool::Free(void* block) {
  for (u32 p = 0; p < m_Pages.Count(); ++p) {
    auto* page = static_cast<Page*>(m_Pages[p]);
    // A block below the first slot wraps to a huge index and is not this page's.
    const std::uintptr_t index = (reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(page->firstSlot)) / m_SlotSize;
    if (index >= page->slotCount) continue;
    const s32 slotIndex = static_cast<s32>(index);
    // The link is written at block itself, so block must be the slot's start, as Allocate returned
    // it.
    s32* link = reinterpret_cast<s32*>(block);
    if (page->firstFree < 0 || slotIndex < page->firstFree) {
      *link = page->firstFree;
      page->firstFree = slotIndex;
    } else {
      // After the last free index below it, keeping the list ascending.
      s32 previous = page->firstFree;
      for (;;) {
        s32* previousLink = reinterpret_cast<s32*>(page->firstSlot + static_cast<std::uintptr_t>(previous) * m_SlotSize);
        // With 1 and 3 free, freeing 2 stops at 1, whose link 3 is greater: 2 then links to 3, and
        // 1 to 2.
        if (*previousLink < 0 || *previousLink > slotIndex) {
          *link = *previousLink;
          *previousLink = slotIndex;
          break;
        }
        previous = *previousLink;
      }
    }
    if (--page->used == 0) {
      if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(page);
      m_Pages.RemoveSwap(p);
    }
    return;
  }
}

void SlotPool::FreeAll() {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  for (u32 p = 0; p < m_Pages.Count(); ++p) {
    if (allocator) allocator->FreeAligned(m_Pages[p]);
  }
  m_Pages.Free();
}

void SlotPool::ReleaseAll(ReleaseSlot release, void* context) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  while (m_Pages.Count() != 0) {
    auto* page = static_cast<Page*>(m_Pages[0]);
    if (page->used != 0) {
      // The free list is ascending: every slot below the next free index is live.
      s32 nextFree = page->firstFree;
      for (u32 i = 0; i < page->slotCount; ++i) {
        u8* slot = page->firstSlot + static_cast<std::uintptr_t>(i) * m_SlotSize;
        if (nextFree < 0 || static_cast<s32>(i) < nextFree) {
          if (release) release(slot, context);
        } else if (static_cast<s32>(i) == nextFree) {
          nextFree = *reinterpret_cast<s32*>(slot);
        }
      }
    }
    page->firstFree = 0;
    page->used = 0;
    if (allocator) allocator->FreeAligned(page);
    m_Pages.RemoveSwap(0);
  }
}

// --- the kind pools ---

void CreateBoundingVolumePools() {
  Sphere::Pool();
  OOBox::Pool();
  AABox::Pool();
  Infinite::Pool();
  Spot::Pool();
}

// No volume's destructor runs here, so pointers to volumes still held dangle afterwards. The locks
// are taken one at a time, never nested.
void FreeBoundingVolumePools() {
  for (BoundingVolumePool* p : {&Sphere::Pool(), &OOBox::Pool(), &AABox::Pool(), &Infinite::Pool(), &Spot::Pool()}) {
    p->lock.Enter();
    p->pool.FreeAll();
    p->lock.Leave();
  }
}
