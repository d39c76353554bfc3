// The back-end classes behind CreateBackEndAllocator (one per allocator kind).
#pragma once

#include "engine/base/memory/backend.h"

namespace Keel {
// Declared here so the header can name DlHeap in a reference return without including its
// definition.
class DlHeap;
}

namespace mem {

// Kinds 0 and 3: the plain heap with byte accounting.
class CrtBackEnd : public BackEndAllocator {
 public:
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  // Declaring these overloads hides the base class's functions of the same names. The using lines
  // above bring the file and line forms back, and those reach these overrides through virtual
  // calls.
  void* Allocate(u32 size) override;
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override;
  u32 GetAlignedSize(void* block) override;
  u64 GetCurrentBytes() override { return m_Current; }
  u64 GetPeakBytes() override { return m_Peak; }

 protected:
  void Account(void* block, bool add);
  void AccountAligned(void* block, bool add);
  // Shared with the derived kinds 4 and 5, which inherit the two getters and so report through
  // these same fields.
  u32 m_Current = 0;
  u32 m_Peak = 0;
};

// Kind 4: the plain slots use the aligned ones with alignment 16.
class Align16BackEnd : public CrtBackEnd {
 public:
  using CrtBackEnd::Allocate;
  using CrtBackEnd::Reallocate;
  // The aligned calls and the byte getters come unchanged from CrtBackEnd; only the plain calls
  // differ.
  void* Allocate(u32 size) override;
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;
};

// Kind 5: blocks aligned to 4 and never to 8.
class MisalignBackEnd : public CrtBackEnd {
 public:
  static constexpr u32 kAlignment = 4;
  using CrtBackEnd::Allocate;
  using CrtBackEnd::Reallocate;
  // These four are replaced as a set: Free and GetSize have to understand the layout that Allocate
  // and Reallocate produce.
  void* Allocate(u32 size) override;
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;

 private:
  static u32* UnderlyingWord(void* block);
};

// Kind 2: the dlmalloc heap, one heap state shared by every object of the kind.
class DlMallocBackEnd : public BackEndAllocator {
 public:
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  void* Allocate(u32 size) override;
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override;
  u32 GetAlignedSize(void* block) override;
  u64 GetCurrentBytes() override;
  u64 GetPeakBytes() override;
  // Static, so the shared heap can be reached without an object of this class, and a reference, so
  // callers work on the heap itself rather than a copy.
  static Keel::DlHeap& Heap();
};

// Kind 6: every block ends at a page boundary followed by an inaccessible page.
class GuardBackEnd : public BackEndAllocator {
 public:
  static constexpr u32 kPage = 4096;
  static constexpr u32 kMaxAlignment = 4095;
  explicit GuardBackEnd(u32 ringSlots);
  ~GuardBackEnd() override;
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  // Alignment 1 leaves the start unconstrained, so the block can end exactly at the page boundary:
  // 10 bytes can start at page offset 4086.
  void* Allocate(u32 size) override { return Place(size, 1); }
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  // Aligned blocks go through the same release and size query as plain ones, so Free and GetSize
  // must cope with a block from either Allocate or AllocateAligned.
  void FreeAligned(void* block) override { Free(block); }
  u32 GetAlignedSize(void* block) override { return GetSize(block); }
  u64 GetCurrentBytes() override { return m_Current; }
  u64 GetPeakBytes() override { return m_Peak; }
  // Not part of the BackEndAllocator interface, so it is reached only through the GuardBackEnd
  // type.
  u64 GetPagesBytes() const { return m_PagesBytes; }

 private:
  void* Place(u32 size, u32 alignment);
  char* TakeRingPage();
  bool InRing(const void* block) const;

  u64 m_Current = 0;
  u64 m_Peak = 0;
  u64 m_PagesBytes = 0;
  u64 m_PeakPages = 0;
  char* m_RingStart = nullptr;
  char* m_RingEnd = nullptr;
  u32 m_SlotCount = 0;
  u32* m_Slots = nullptr;  // page references
  u32 m_Take = 0;
  u32 m_Put = 0;
  bool m_UnderRun = false;
};

// Kind 7: freed blocks shrink in place and stay held, so no address comes back.
class QuarantineBackEnd : public BackEndAllocator {
 public:
  QuarantineBackEnd(bool tracking, u32 reserve);
  ~QuarantineBackEnd() override;
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;

  // Blocks handed out here are m_Inner's own, with no wrapper or header added, which is why size
  // queries can be forwarded with the pointer unchanged.
  void* Allocate(u32 size) override { return m_Inner.Allocate(size); }
  void* Reallocate(void* block, u32 size, const char* file, s32 line) override {
    return m_Inner.Reallocate(block, size, file, line);
  }
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override { return m_Inner.GetSize(block); }
  void* AllocateAligned(u32 size, u32 alignment) override { return m_Inner.AllocateAligned(size, alignment); }
  void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line) override {
    return m_Inner.ReallocateAligned(block, size, alignment, file, line);
  }
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override;
  u32 GetAlignedSize(void* block) override { return m_Inner.GetAlignedSize(block); }
  u64 GetCurrentBytes() override { return m_Inner.GetCurrentBytes(); }
  u64 GetPeakBytes() override { return m_Inner.GetPeakBytes(); }

 private:
  // Has no destructor, so dropping a list does not free items; that takes an explicit Release.
  // Copying one would leave two lists with the same array.
  struct PointerList {
    void** items = nullptr;
    u32 count = 0;
    u32 capacity = 0;
    void Reserve(u32 n);
    void Append(void* p);
    void Release();
  };
  PointerList m_RetiredPlain;
  PointerList m_RetiredAligned;
  bool m_Tracking;
  // Held by value and destroyed only after the destructor body has run, so ~QuarantineBackEnd may
  // still call it.
  CrtBackEnd m_Inner;
  PointerList m_Quarantine;
};

}  // namespace mem
