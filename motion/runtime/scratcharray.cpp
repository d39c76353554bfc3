#include "motion/runtime/scratcharray.h"

#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"

namespace Motion {

namespace {

// The largest block the scratch storage hands out (2 GiB); a larger request is refused.
constexpr u64 kLargestScratchBlock = 0x80000000u;

u64 ScratchBytes(u32 count, u32 elementSize) { return static_cast<u64>(count) * elementSize; }

// Whether a request of bytes lives in the scratch array (else in a pool block).
bool InScratchArray(u64 bytes, ScratchElements::Rule rule) {
  return rule == ScratchElements::Rule::kArray || bytes < TempBuffer::kStackPayload;
}

void* TakePoolBlock(u64 bytes) {
  return g_ScratchPool && bytes <= kLargestScratchBlock ? g_ScratchPool->Alloc(static_cast<u32>(bytes)) : nullptr;
}

// What the scratch array itself asks for: nothing (the stack form, unused) when the
// elements go elsewhere.
u32 ArrayRequest(u64 bytes, ScratchElements::Rule rule) {
  return InScratchArray(bytes, rule) && bytes <= kLargestScratchBlock ? static_cast<u32>(bytes) : 0;
}

}  // namespace

ScratchElements::ScratchElements(u32 count, u32 elementSize, Rule rule)
    : m_Array(ArrayRequest(ScratchBytes(count, elementSize), rule)) {
  const u64 bytes = ScratchBytes(count, elementSize);
  if (!InScratchArray(bytes, rule)) {
    m_InArray = false;
    m_PoolBlock = TakePoolBlock(bytes);
  } else if (bytes > kLargestScratchBlock) {
    m_Array.Release();  // no storage: Data() answers null
  }
}

void* ScratchElements::MoveToPool(u64 bytes) {
  void* block = TakePoolBlock(bytes);
  if (!block) return nullptr;
  Release();
  m_PoolBlock = block;
  m_InArray = false;
  return block;
}

void ScratchElements::Release() {
  m_Array.Release();
  if (m_PoolBlock) g_ScratchPool->Free(m_PoolBlock);
  m_PoolBlock = nullptr;
}

CandidateList::CandidateList(u32 total, u32 elementSize)
    : m_Storage(total < kFirstPassCap ? total : kFirstPassCap, elementSize), m_Total(total), m_ElementSize(elementSize) {}

void* CandidateList::SecondPassBlock() { return m_Storage.MoveToPool(ScratchBytes(m_Total, m_ElementSize)); }

}  // namespace Motion
