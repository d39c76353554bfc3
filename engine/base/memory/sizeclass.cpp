/*
 * Lays a pool out over one region and answers resizes and byte counts from the header at its
 * start. The elements are not chained up front: the free list begins empty, and Take moves the
 * untouched pointer forward when no freed element is left. A resize never moves a live block.
 */
#include "engine/base/memory/sizeclass.h"

namespace mem {

u32 SizeClassRegionSize(u32 classSize) {
  constexpr u32 MB = 1024 * 1024;
  switch (classSize) {
    case 16: return 2 * MB;
    case 32: return 8 * MB;
    case 48: case 64: case 80: case 144: return 4 * MB;
    case 96: case 112: case 128: case 160: case 176: case 208: case 224: return 2 * MB;
    case 192: case 240: case 256: return 1 * MB;
    default: return 512 * 1024;
  }
}

namespace {
// Works for powers of two only: 0x1028 aligned to 16 gives 0x1030.
Keel::uptr AlignUp(Keel::uptr value, Keel::uptr alignment) { return (value + alignment - 1) & ~(alignment - 1); }
}  // namespace

SizeClassAllocator::SizeClassAllocator(void* region, u32 regionSize, u32 classSize, u32 alignment) {
  if (alignment < 4) alignment = 4;
  m_Header = static_cast<Header*>(region);
  Header& h = *m_Header;
  const Keel::uptr start = KEEL_PTR_TO_ADDR(region);
  h.stride = static_cast<u32>(AlignUp(classSize, alignment));
  h.first = reinterpret_cast<u8*>(AlignUp(start + sizeof(Header), alignment));
  const Keel::uptr regionEnd = start + regionSize;
  // The test keeps the unsigned subtraction from wrapping when the region cannot even hold the
  // header.
  h.count = regionEnd > KEEL_PTR_TO_ADDR(h.first) ? static_cast<u32>((regionEnd - KEEL_PTR_TO_ADDR(h.first)) / h.stride) : 0;
  h.end = h.first + static_cast<Keel::uptr>(h.stride) * h.count;
  h.freeHead = nullptr;
  h.untouched = h.first;
  h.freeCount = h.count;
  h.lowestFreeCount = h.count;
  h.alignment = alignment;
  // Gives 2^64 / stride rounded up without needing 2^64 itself. For stride 16 it is 2^60: offset
  // 32 wraps to 0 and passes IsElement, offset 8 gives 2^63 and fails.
  m_StrideMultiple = ~u64(0) / h.stride + 1;
}

void* SizeClassAllocator::Reallocate(void* block, u32 size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // Null here leaves the block allocated and still the caller's.
  return size <= m_Header->stride ? block : nullptr;
}

void* SizeClassAllocator::AllocateAligned(u32 size, u32 alignment) {
  return alignment <= m_Header->alignment ? Allocate(size) : nullptr;
}

void* SizeClassAllocator::ReallocateAligned(void* block, u32 size, u32 alignment) {
  if (!block) return AllocateAligned(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // The block stays only where it already meets the alignment asked for.
  const bool aligned = alignment == 0 || KEEL_PTR_TO_ADDR(block) % alignment == 0;
  return size <= m_Header->stride && aligned ? block : nullptr;
}

u64 SizeClassAllocator::GetCurrentBytes() {
  return static_cast<u64>(m_Header->count - m_Header->freeCount) * m_Header->stride;
}

// The low mark never rises again, so the peak outlives later frees. Whole strides count, not the
// sizes requested.
u64 SizeClassAllocator::GetPeakBytes() {
  return static_cast<u64>(m_Header->count - m_Header->lowestFreeCount) * m_Header->stride;
}

}  // namespace mem
