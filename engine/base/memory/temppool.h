// A stack-like pool for short-lived blocks over one fixed block of memory.
// Each block is [size word, 8 bytes][data, 16-byte aligned][size copy, 8 bytes];
// bit 0 of both words marks the block freed. The pool takes no lock; the
// allocator holds its temporary-pool lock around every call.
#pragma once

#include "engine/base/memory/cheapobject.h"
#include "keel/core/types.h"

namespace mem {

class TempPool : public CHeapObject {
 public:
  TempPool(void* memory, u32 size);

  // Null for size 0 or when the room above the top is too small.
  void* Allocate(u32 size) {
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
  // False when the block lies outside the pool (the caller frees it elsewhere).
  bool Free(void* block) {
    if (!Contains(block)) return false;
    u8* data = static_cast<u8*>(block);
    u8* header = data - 8;
    const u32 size = Word(header) & ~kFreedBit;
    Word(header) |= kFreedBit;
    Word(data + size) |= kFreedBit;
    if (data + size + 8 == m_Top) {
      m_Top = header;
      // Blocks freed earlier out of order are reclaimed once everything above them is free.
      while (m_Top > m_First && (Word(m_Top - 8) & kFreedBit)) m_Top -= (Word(m_Top - 8) & ~kFreedBit) + 16;
    }
    return true;
  }
  bool Contains(const void* block) const {
    const u8* p = static_cast<const u8*>(block);
    return p >= m_First && p < m_End;
  }

  void* GetBlock() const { return m_Block; }
  u8* GetFirst() const { return m_First; }
  u8* GetEnd() const { return m_End; }
  u8* GetTop() const { return m_Top; }

 private:
  static constexpr u32 kFreedBit = 1;
  static u32& Word(u8* at) { return *reinterpret_cast<u32*>(at); }

  u8* m_Block;
  u8* m_First;
  u8* m_End;
  u8* m_Top;
};

}  // namespace mem
