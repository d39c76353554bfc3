#include "engine/base/memory/temppool.h"

namespace mem {

namespace {
constexpr u32 kFreedBit = 1;
u32& Word(u8* at) { return *reinterpret_cast<u32*>(at); }
}  // namespace

TempPool::TempPool(void* memory, u32 size) : m_Block(static_cast<u8*>(memory)) {
  Keel::uptr first = (KEEL_PTR_TO_ADDR(memory) + 7) & ~Keel::uptr(7);
  if (first % 16 == 0) first += 8;
  Keel::uptr end = (KEEL_PTR_TO_ADDR(memory) + size) & ~Keel::uptr(7);
  if (end % 16 == 0) end -= 8;
  m_First = reinterpret_cast<u8*>(first);
  m_End = reinterpret_cast<u8*>(end < first ? first : end);
  m_Top = m_First;
}

void* TempPool::Allocate(u32 size) {
  if (size == 0) return nullptr;
  // Rounded in 64 bits so that a size near the 32-bit limit cannot wrap to a small one.
  const u64 rounded = (static_cast<u64>(size) + 15) & ~u64(15);
  const u64 room = m_End - m_Top >= 16 ? static_cast<u64>(m_End - m_Top) - 16 : 0;
  if (rounded > room) return nullptr;
  const u32 word = static_cast<u32>(rounded);
  Word(m_Top) = word;
  Word(m_Top + 8 + word) = word;
  void* block = m_Top + 8;
  m_Top += word + 16;
  return block;
}

bool TempPool::Free(void* block) {
  if (!Contains(block)) return false;
  u8* data = static_cast<u8*>(block);
  u8* header = data - 8;
  const u32 size = Word(header) & ~kFreedBit;
  Word(header) |= kFreedBit;
  Word(data + size) |= kFreedBit;
  if (data + size + 8 == m_Top) {
    m_Top = header;
    // Blocks freed earlier out of order are reclaimed once everything above them is free.
    while (m_Top > m_First && (Word(m_Top - 8) & kFreedBit)) {
      const u32 below = Word(m_Top - 8) & ~kFreedBit;
      m_Top -= below + 16;
    }
  }
  return true;
}

}  // namespace mem
