// A bit set over 32-bit words in the engine allocator.
#pragma once

#include "keel/core/types.h"

class BitArray {
 public:
  // Frees any old storage and allocates n / 32 + 1 zeroed words; false when that fails.
  bool Resize(u32 n);
  // Bits beyond the storage are ignored (read as clear).
  void SetBit(u32 n);
  void ClearBit(u32 n);
  bool TestBit(u32 n) const;
  void ClearAll();
  void Free();

  const u32* Words() const { return m_Words; }
  u32 SizeInBytes() const { return m_Size; }

 private:
  bool Holds(u32 n) const { return m_Words && n / 32 < m_Size / 4; }

  u32* m_Words = nullptr;
  u32 m_Size = 0;
};
