/*
 * Hands out memory by raising the used count of the newest block in a linked chain. Allocation
 * opens another block when the newest lacks room, and release walks the chain back to the marked
 * block, so a mark holds only while its block is still in the chain.
 */
#include "wisp/runtime/scratcharena.h"

#include "wisp/runtime/memory.h"

namespace Wisp {

struct ScratchArena::Block {
  Block* previous;
  u32 size;  // bytes after the header
  u32 used;
};

namespace {

constexpr u32 kHeader = (sizeof(ScratchArena::Block) + 7) & ~7u;

u8* Payload(ScratchArena::Block* block) { return reinterpret_cast<u8*>(block) + kHeader; }

}  // namespace

ScratchArena::ScratchArena(HeapOwner* owner, u32 step) : m_Owner(owner), m_Step(step < 64 ? 64 : step) {}

ScratchArena::Mark ScratchArena::GetMark() const { return {m_Top, m_Top ? m_Top->used : 0}; }

ScratchArena::~ScratchArena() { Release({}); }

void* ScratchArena::Allocate(u32 size) {
  // The cap keeps the rounded size plus the header within 32 bits.
  if (!size || size > 0x7FFFFFF0u - kHeader) return nullptr;
  size = (size + 7) & ~7u;
  if (!m_Top || m_Top->size - m_Top->used < size) {
    // A request above the step gets a block of its own size; the tail left in the previous block
    // stays unused.
    const u32 payload = size > m_Step ? size : m_Step;
    auto* block = static_cast<Block*>(MemAlloc(&m_Owner, nullptr, payload + kHeader, 0, 0));
    if (!block) return nullptr;
    block->previous = m_Top;
    block->size = payload;
    block->used = 0;
    m_Top = block;
  }
  void* memory = Payload(m_Top) + m_Top->used;
  m_Top->used += size;
  return memory;
}

void* ScratchArena::AllocateZeroed(u32 size) {
  void* memory = Allocate(size);
  if (memory) MemSet(memory, 0, size);
  return memory;
}

void ScratchArena::Release(const Mark& mark) {
  // An empty mark matches no block, so the whole chain is freed, which the destructor relies on.
  while (m_Top && m_Top != mark.block) {
    Block* previous = m_Top->previous;
    MemFree(m_Top);
    m_Top = previous;
  }
  if (m_Top) m_Top->used = mark.used;
}

u32 ScratchArena::BlockCount() const {
  u32 count = 0;
  for (const Block* b = m_Top; b; b = b->previous) ++count;
  return count;
}

}  // namespace Wisp
