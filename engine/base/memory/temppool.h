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
  void* Allocate(u32 size);
  // False when the block lies outside the pool (the caller frees it elsewhere).
  bool Free(void* block);
  bool Contains(const void* block) const {
    const u8* p = static_cast<const u8*>(block);
    return p >= m_First && p < m_End;
  }

  void* GetBlock() const { return m_Block; }
  u8* GetFirst() const { return m_First; }
  u8* GetEnd() const { return m_End; }
  u8* GetTop() const { return m_Top; }

 private:
  u8* m_Block;
  u8* m_First;
  u8* m_End;
  u8* m_Top;
};

}  // namespace mem
