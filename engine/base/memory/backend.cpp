// The general back ends of the engine's allocator, one class per allocator kind.
#include "engine/base/memory/backend.h"

#include <chrono>
#include <cstring>
#include <new>

#include "engine/base/memory/backend_crt.h"
#include "engine/base/memory/backend_kinds.h"
#include "engine/base/memory/binheap.h"
#include "keel/memory/arena.h"
#include "keel/memory/dlheap.h"
#include "keel/memory/ref32.h"

namespace mem {

// Because this operator is noexcept, a null return makes the new expression yield null without
// running the constructor, so callers can test the pointer.
void* BackEndAllocator::operator new(std::size_t size) noexcept { return crt::Malloc(static_cast<u32>(size)); }

void BackEndAllocator::operator delete(void* object) noexcept { crt::Free(object); }

namespace {

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

}  // namespace

// ----- kinds 0 and 3: the plain heap with byte accounting -----

void CrtBackEnd::Account(void* block, bool add) {
  // Counts the size the heap reports for the block, not the size requested, so the same amount
  // comes off later. A block must therefore be measured while it is still allocated.
  const u32 size = GetSize(block);
  if (add) {
    m_Current += size;
    if (m_Current > m_Peak) m_Peak = m_Current;
  } else {
    m_Current -= size;
  }
}

void CrtBackEnd::AccountAligned(void* block, bool add) {
  // Aligned blocks have their own size query; a block added through this method must also be
  // removed through it.
  const u32 size = GetAlignedSize(block);
  if (add) {
    m_Current += size;
    if (m_Current > m_Peak) m_Peak = m_Current;
  } else {
    m_Current -= size;
  }
}

void* CrtBackEnd::Allocate(u32 size) {
  void* p = crt::Malloc(size);
  Account(p, true);
  return p;
}

void* CrtBackEnd::Reallocate(void* block, u32 size) {
  // Read before the call, because the old block may no longer exist afterwards.
  const u32 old = GetSize(block);
  void* p = crt::Realloc(block, size);
  // A failed reallocation leaves the old block, and its count, as they were.
  if (p || size == 0) {
    // The old size comes off before the new one goes on, so the peak does not count both: with
    // 1000 bytes in use, growing 100 to 300 goes through 900 to 1200. A null result for size 0
    // counts as a release.
    m_Current -= old;
    Account(p, true);
  }
  return p;
}

void CrtBackEnd::Free(void* block) {
  Account(block, false);
  crt::Free(block);
}

u32 CrtBackEnd::GetSize(void* block) { return crt::Msize(block); }

void* CrtBackEnd::AllocateAligned(u32 size, u32 alignment) {
  void* p = crt::AlignedMalloc(size, alignment);
  AccountAligned(p, true);
  return p;
}

void* CrtBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment) {
  const u32 old = GetAlignedSize(block);
  void* p = crt::AlignedRealloc(block, size, alignment);
  if (p || size == 0) {
    m_Current -= old;
    AccountAligned(p, true);
  }
  return p;
}

void CrtBackEnd::FreeAligned(void* block) {
  AccountAligned(block, false);
  crt::AlignedFree(block);
}

u32 CrtBackEnd::GetAlignedSize(void* block) { return crt::AlignedMsize(block); }

// ----- kind 4: every block aligned to 16 -----

void* Align16BackEnd::Allocate(u32 size) { return CrtBackEnd::AllocateAligned(size, 16); }
// The plain entries of this kind hand out aligned blocks, so resizing, freeing and measuring must
// take the aligned route too.
void* Align16BackEnd::Reallocate(void* block, u32 size) { return CrtBackEnd::ReallocateAligned(block, size, 16); }
void Align16BackEnd::Free(void* block) { CrtBackEnd::FreeAligned(block); }
u32 Align16BackEnd::GetSize(void* block) { return CrtBackEnd::GetAlignedSize(block); }

// ----- kind 5: aligned to 4, never to 8 -----

u32* MisalignBackEnd::UnderlyingWord(void* block) { return static_cast<u32*>(block) - 1; }

void* MisalignBackEnd::Allocate(u32 size) {
  const u32 a = kAlignment;
  // Keeps size + 2 * a from wrapping round in 32 bits.
  if (size > Keel::DlHeap::kMaxRequest - 2 * a) return nullptr;
  char* raw = static_cast<char*>(crt::AlignedMalloc(size + 2 * a, a));
  if (!raw) return nullptr;
  char* p = raw + a;
  // One of raw + a and raw + 2 * a is not a multiple of 2 * a. With a = 4, raw 0x1000 gives
  // 0x1004, while raw 0x1004 skips 0x1008 and gives 0x100C. Either way there is room below the
  // block for the word holding raw, and size bytes remain after it.
  if (reinterpret_cast<Keel::uptr>(p) % (2 * a) == 0) p = raw + 2 * a;
  *UnderlyingWord(p) = Keel::ToRef32(raw);
  // Counts the whole underlying block, padding included, which is the same figure Free subtracts.
  m_Current += crt::AlignedMsize(raw);
  return p;
}

void MisalignBackEnd::Free(void* block) {
  if (!block) return;
  void* raw = Keel::FromRef32(*UnderlyingWord(block));
  m_Current -= crt::AlignedMsize(raw);
  crt::AlignedFree(raw);
}

u32 MisalignBackEnd::GetSize(void* block) {
  if (!block) return 0;
  char* raw = static_cast<char*>(Keel::FromRef32(*UnderlyingWord(block)));
  // Usable bytes from the block itself to the underlying block's end.
  return crt::AlignedMsize(raw) - static_cast<u32>(static_cast<char*>(block) - raw);
}

void* MisalignBackEnd::Reallocate(void* block, u32 size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // Moves the data to a fresh block, since the offset from the underlying block can differ. If the
  // allocation fails, the old block stays valid and unchanged.
  void* p = Allocate(size);
  if (!p) return nullptr;
  std::memcpy(p, block, Min(GetSize(block), size));
  Free(block);
  return p;
}

// ----- kind 2: the dlmalloc heap -----

namespace {

struct GlobalDlHeap {
  GlobalDlHeap() {
    Keel::DlHeapParams params;
    params.pageSize = Keel::Arena::kPageSize;
    params.granularity = Keel::Arena::kGranularity;
    params.mmapThreshold = 0x40000;
    params.trimThreshold = 0x200000;
    params.releaseCheckRate = 4095;
    params.checks = false;
    params.reportFile = "engine\\base\\memory\\dlmalloc";
    const auto ticks = static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000000);
    // Bit 3 is forced on and the low three bits off, so the value cannot be zero whatever the
    // clock reads: ticks of 0 give 0x55555558.
    params.magic = ((ticks ^ 0x55555555u) | 8u) & ~7u;
    // The heap is given the address of a sibling member, so this object must stay where it was
    // built.
    heap.Init(params, &system);
  }
  Keel::DlArenaSystem system;
  Keel::DlHeap heap;
};

// The one heap state of every dlmalloc back end, set up on first use.
Keel::DlHeap& DlGlobal() {
  // Building in static storage means no destructor runs at exit, so blocks can still be freed by
  // other objects' late destructors.
  alignas(GlobalDlHeap) static unsigned char storage[sizeof(GlobalDlHeap)];
  static GlobalDlHeap* heap = new (storage) GlobalDlHeap();
  return heap->heap;
}

}  // namespace

// Instances share this heap, so a block from one can be freed through another, and the byte totals
// cover them all.
Keel::DlHeap& DlMallocBackEnd::Heap() { return DlGlobal(); }

void* DlMallocBackEnd::Allocate(u32 size) { return Heap().Malloc(size); }
void* DlMallocBackEnd::Reallocate(void* block, u32 size) { return Heap().Realloc(block, size); }
void DlMallocBackEnd::Free(void* block) { Heap().Free(block); }
u32 DlMallocBackEnd::GetSize(void* block) { return Heap().UsableSize(block); }

void* DlMallocBackEnd::AllocateAligned(u32 size, u32 alignment) {
  // The heap's ordinary blocks are already aligned to 8, so small alignments need no special path.
  if (alignment <= 8) return Heap().Malloc(size);
  // Rounds the size up to a multiple of the alignment, in 64 bits so that sizes near 4 GB do not
  // wrap before the limit test: 100 at alignment 64 becomes 128.
  const u64 rounded = (u64(size) + alignment - 1) & ~u64(alignment - 1);
  if (rounded >= Keel::DlHeap::kMaxRequest) return nullptr;
  return Heap().Memalign(alignment, static_cast<u32>(rounded));
}

void* DlMallocBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment) {
  if (alignment <= 8) return Heap().Realloc(block, size);
  if (size == 0) {
    Heap().Free(block);
    return nullptr;
  }
  // An ordinary reallocation could move the block to an address without the wanted alignment, so a
  // new one is taken and the data copied. On failure the old block is left alone.
  void* p = Heap().Memalign(alignment, size);
  if (!p) return nullptr;
  if (block) {
    std::memcpy(p, block, Min(size, Heap().UsableSize(block)));
    Heap().Free(block);
  }
  return p;
}

void DlMallocBackEnd::FreeAligned(void* block) { Heap().Free(block); }
u32 DlMallocBackEnd::GetAlignedSize(void* block) { return Heap().UsableSize(block); }
u64 DlMallocBackEnd::GetCurrentBytes() { return Heap().Info().uordblks; }
// This peak is memory obtained from the system, while the current figure is bytes in use by
// blocks, so the two are not directly comparable.
u64 DlMallocBackEnd::GetPeakBytes() { return Heap().MaxFootprint(); }

// ----- kind 6: a guard page after every block -----

GuardBackEnd::GuardBackEnd(u32 ringSlots) : m_SlotCount(ringSlots) {
  // With no slots the ring is off: TakeRingPage answers null, InRing answers false, and each block
  // gets its own reservation.
  if (!ringSlots) return;
  m_Slots = static_cast<u32*>(crt::Malloc(ringSlots * 4));
  m_RingStart = static_cast<char*>(Keel::Arena::Reserve(nullptr, u64(ringSlots) * kPage, false));
  // The ring needs both the slot array and the address range; if either fails, the other is given
  // back and the back end runs without a ring.
  if (!m_Slots || !m_RingStart) {
    crt::Free(m_Slots);
    if (m_RingStart) Keel::Arena::Release(m_RingStart);
    m_Slots = nullptr;
    m_RingStart = nullptr;
    m_SlotCount = 0;
    return;
  }
  m_RingEnd = m_RingStart + u64(ringSlots) * kPage;
  std::memset(m_Slots, 0, ringSlots * 4);  // empty: freed ring pages fill it
}

GuardBackEnd::~GuardBackEnd() {
  if (m_RingStart) Keel::Arena::Release(m_RingStart);
  crt::Free(m_Slots);
}

char* GuardBackEnd::TakeRingPage() {
  if (!m_SlotCount) return nullptr;
  u32 next = m_Take + 1;
  if (next == m_SlotCount) next = 0;
  // The ring counts as empty one slot early, so m_Take does not catch up with m_Put.
  if (next == m_Put) return nullptr;  // empty
  char* page = static_cast<char*>(Keel::FromRef32(m_Slots[m_Take]));
  if (!page) return nullptr;
  // Commits before touching the slot, so a failure leaves the page in the ring.
  if (!Keel::Arena::Commit(page, kPage)) return nullptr;
  m_Slots[m_Take] = 0;
  m_Take = next;
  return page;
}

bool GuardBackEnd::InRing(const void* block) const {
  return m_RingStart && static_cast<const char*>(block) >= m_RingStart && static_cast<const char*>(block) < m_RingEnd;
}

void* GuardBackEnd::Place(u32 size, u32 alignment) {
  if (u64(size) + alignment > Keel::DlHeap::kMaxRequest) return nullptr;
  // The block ends at a page boundary, so rounding its size to the alignment also aligns its
  // start. With 4096-byte pages, 100 bytes at alignment 16 become 112 and start at offset 3984,
  // leaving 12 spare bytes before the guard page.
  const u32 rounded = alignment > 1 ? (size + alignment - 1) & ~(alignment - 1) : size;
  const u32 n = (rounded + kPage - 1) & ~(kPage - 1);
  // A request for zero bytes ends here with null.
  if (n == 0) return nullptr;
  char* pages = nullptr;
  if (n <= kPage && !m_UnderRun) pages = TakeRingPage();
  if (!pages) {
    char* reservation = static_cast<char*>(Keel::Arena::Reserve(nullptr, u64(n) + kPage, false));
    if (!reservation) return nullptr;
    // In under-run mode the inaccessible page comes first and the block starts right after it, so
    // running off the front faults instead of running off the end.
    pages = m_UnderRun ? reservation + kPage : reservation;
    // Read-write pages; the page after them (or before them) stays inaccessible.
    if (!Keel::Arena::Commit(pages, n)) {
      Keel::Arena::Release(reservation);
      return nullptr;
    }
  }
  char* block = m_UnderRun ? pages : pages + (n - rounded);
  m_Current += GetSize(block);
  // Includes the guard page; Free works out the same amount again from the block's size.
  m_PagesBytes += u64(n) + kPage;
  if (m_Current > m_Peak) m_Peak = m_Current;
  if (m_PagesBytes > m_PeakPages) m_PeakPages = m_PagesBytes;
  return block;
}

u32 GuardBackEnd::GetSize(void* block) {
  if (!block) return 0;
  Keel::MemRegionInfo info;
  // No size is stored: the block is taken to reach to the end of its committed region, which the
  // inaccessible page cuts off. An address that is not committed measures 0.
  if (!Keel::Arena::Query(block, info) || info.state != Keel::MEM_REGION_COMMITTED) return 0;
  return static_cast<u32>(static_cast<char*>(info.baseAddress) + info.regionSize - static_cast<char*>(block));
}

void GuardBackEnd::Free(void* block) {
  if (!block) return;
  // Must come before the pages are decommitted or released, after which the query would answer 0.
  const u32 size = GetSize(block);
  const u32 n = (size + kPage - 1) & ~(kPage - 1);
  m_Current -= size;
  m_PagesBytes -= u64(n) + kPage;
  if (InRing(block)) {
    // The block usually starts partway into its page, so the address is masked down to the page
    // start.
    char* page = reinterpret_cast<char*>(reinterpret_cast<Keel::uptr>(block) & ~Keel::uptr(kPage - 1));
    // The address range stays reserved while the page waits in the ring, so a stale access faults
    // until the page is taken again.
    Keel::Arena::Decommit(page, kPage);
    m_Slots[m_Put] = Keel::ToRef32(page);
    if (++m_Put == m_SlotCount) m_Put = 0;
    return;
  }
  Keel::MemRegionInfo info;
  // The reservation must be released by its base, which differs from the block's address.
  if (Keel::Arena::Query(block, info)) Keel::Arena::Release(info.allocationBase);
}

void* GuardBackEnd::Reallocate(void* block, u32 size) {
  if (!block) return Allocate(size);
  void* p = Allocate(size);
  if (!p) return nullptr;
  std::memcpy(p, block, Min(GetSize(block), size));
  Free(block);
  return p;
}

void* GuardBackEnd::AllocateAligned(u32 size, u32 alignment) {
  // Accepts powers of two up to the limit: 16 & 15 is 0, while 24 & 23 is 16 and is refused. Zero
  // also passes, and Place treats it as no alignment.
  if (alignment > kMaxAlignment || (alignment & (alignment - 1))) return nullptr;
  return Place(size, alignment);
}

void* GuardBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment) {
  if (alignment > kMaxAlignment || (alignment & (alignment - 1))) return nullptr;
  void* p = Place(size, alignment);
  if (!p) return nullptr;
  if (block) {
    std::memcpy(p, block, Min(GetSize(block), size));
    Free(block);
  }
  return p;
}

// ----- kind 7: freed addresses are never handed out again -----

QuarantineBackEnd::QuarantineBackEnd(bool tracking, u32 reserve) : m_Tracking(tracking) {
  if (tracking) {
    m_RetiredPlain.Reserve(reserve);
    m_RetiredAligned.Reserve(reserve);
  }
}

QuarantineBackEnd::~QuarantineBackEnd() {
  // With tracking on, retired blocks finally go back to the inner allocator, each through the call
  // matching how it was allocated. Releasing m_Quarantine below frees the list's own storage, not
  // the blocks it names.
  if (m_Tracking) {
    for (u32 i = 0; i < m_RetiredPlain.count; ++i) m_Inner.Free(m_RetiredPlain.items[i]);
    for (u32 i = 0; i < m_RetiredAligned.count; ++i) m_Inner.FreeAligned(m_RetiredAligned.items[i]);
  }
  m_RetiredPlain.Release();
  m_RetiredAligned.Release();
  m_Quarantine.Release();
}

void QuarantineBackEnd::PointerList::Reserve(u32 n) {
  if (n <= capacity) return;
  void** grown = static_cast<void**>(crt::Realloc(items, n * sizeof(void*)));
  // A failed growth keeps the old array and capacity usable.
  if (!grown) return;
  items = grown;
  capacity = n;
}

void QuarantineBackEnd::PointerList::Append(void* p) {
  // Grows by about half, from 16 to 25 to 38. If growth fails, the pointer is not recorded.
  if (count == capacity) Reserve(capacity ? capacity + capacity / 2 + 1 : 16);
  if (count < capacity) items[count++] = p;
}

void QuarantineBackEnd::PointerList::Release() {
  crt::Free(items);
  items = nullptr;
  count = capacity = 0;
}

void QuarantineBackEnd::Free(void* block) {
  if (!block) return;
  if (m_Tracking) m_RetiredPlain.Append(block);
  // Shrinking keeps the block's address, so nothing can be placed there again.
  m_Quarantine.Append(m_Inner.Reallocate(block, 4));
}

void QuarantineBackEnd::FreeAligned(void* block) {
  if (!block) return;
  if (m_Tracking) m_RetiredAligned.Append(block);
  m_Quarantine.Append(m_Inner.ReallocateAligned(block, 4, 4));
}

void* QuarantineBackEnd::Reallocate(void* block, u32 size) {
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // A new block is taken every time, even for shrinking. The old one is neither freed nor cut down
  // as in Free, so its address stays occupied.
  void* p = m_Inner.Allocate(size);
  if (!p) return nullptr;
  if (block) {
    std::memcpy(p, block, Min(m_Inner.GetSize(block), size));
    if (m_Tracking) m_RetiredPlain.Append(block);
  }
  return p;
}

void* QuarantineBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment) {
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  void* p = m_Inner.AllocateAligned(size, alignment);
  if (!p) return nullptr;
  if (block) {
    std::memcpy(p, block, Min(m_Inner.GetAlignedSize(block), size));
    if (m_Tracking) m_RetiredAligned.Append(block);
  }
  return p;
}

// ----- creation -----

BackEndAllocator* CreateBackEndAllocator(u32 kind, u32 heapSize) {
  switch (kind) {
    case ALLOCATOR_KIND_CRT:
    case ALLOCATOR_KIND_CRT2:
      return new CrtBackEnd();
    case ALLOCATOR_KIND_DLMALLOC:
      return new DlMallocBackEnd();
    case ALLOCATOR_KIND_ALIGN16:
      return new Align16BackEnd();
    case ALLOCATOR_KIND_MISALIGN:
      return new MisalignBackEnd();
    case ALLOCATOR_KIND_GUARD:
      return new GuardBackEnd(0);
    case ALLOCATOR_KIND_QUARANTINE:
      // Without tracking the constructor reserves nothing, so the 1000 has no effect here.
      return new QuarantineBackEnd(false, 1000);
    case ALLOCATOR_KIND_PRIVATE_HEAP: {
      BinHeapBackEnd* backEnd = new BinHeapBackEnd(heapSize);
      // The object may exist without a working heap behind it; it is then deleted, so the caller
      // sees null for either failure.
      if (backEnd && !backEnd->IsReady()) {
        delete backEnd;
        backEnd = nullptr;
      }
      return backEnd;
    }
    default:
      return nullptr;
  }
}

}  // namespace mem
