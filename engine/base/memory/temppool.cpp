/*
 * Trims a raw memory block to bounds that suit the pool's block layout.
 */
#include "engine/base/memory/temppool.h"

namespace mem {

TempPool::TempPool(void* memory, u32 size) : m_Block(static_cast<u8*>(memory)) {
  Keel::uptr first = (KEEL_PTR_TO_ADDR(memory) + 7) & ~Keel::uptr(7);
  // Starting 8 past a 16-byte boundary puts data, after its size word, on one.
  if (first % 16 == 0) first += 8;
  Keel::uptr end = (KEEL_PTR_TO_ADDR(memory) + size) & ~Keel::uptr(7);
  if (end % 16 == 0) end -= 8;
  m_First = reinterpret_cast<u8*>(first);
  m_End = reinterpret_cast<u8*>(end < first ? first : end);
  m_Top = m_First;
}

}  // namespace mem
