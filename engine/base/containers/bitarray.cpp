/*
 * Keeps a zero-initialised bit set whose readers and writers all go through one bounds test, so an
 * array without storage reads as clear.
 */
#include "engine/base/containers/bitarray.h"

#include <cstring>

#include "engine/base/memory/globalservices.h"

bool BitArray::Resize(u32 n) {
  Free();
  // The extra word puts bit n itself in range: n = 32 gives two words, n = 0 still one.
  const u32 bytes = (n / 32 + 1) * 4;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  m_Words = allocator ? static_cast<u32*>(allocator->AllocatePlain(bytes)) : nullptr;
  if (!m_Words) return false;
  std::memset(m_Words, 0, bytes);
  m_Size = bytes;
  return true;
}

void BitArray::SetBit(u32 n) {
  // Bit 37 lies in word 1 under mask 1 << 5.
  if (Holds(n)) m_Words[n / 32] |= 1u << (n % 32);
}

void BitArray::ClearBit(u32 n) {
  if (Holds(n)) m_Words[n / 32] &= ~(1u << (n % 32));
}

bool BitArray::TestBit(u32 n) const { return Holds(n) && (m_Words[n / 32] >> (n % 32)) & 1; }

void BitArray::ClearAll() {
  if (m_Words) std::memset(m_Words, 0, m_Size);
}

void BitArray::Free() {
  if (m_Words) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->Free(m_Words);
  }
  m_Words = nullptr;
  m_Size = 0;
}
