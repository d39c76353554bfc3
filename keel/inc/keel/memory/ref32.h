// 32-bit references: a pointer into the engine arena and its low 32 bits are
// interchangeable. Kept wherever a record stores a pointer in a 32-bit word.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/arena.h"

namespace Keel {

// The reference of a pointer: its low 32 bits; null gives 0. A pointer outside
// the arena is reported and gives 0.
u32 ToRef32(const void* pointer);
// The pointer of a reference: base | reference; 0 gives null.
inline void* FromRef32(u32 ref) { return ref ? reinterpret_cast<void*>(Arena::Base() | ref) : nullptr; }

template <class T>
class Ref32 {
 public:
  Ref32() = default;
  Ref32(T* pointer) : m_Ref(ToRef32(pointer)) {}  // NOLINT: converts like a pointer
  static Ref32 FromRef(u32 ref) {
    Ref32 r;
    r.m_Ref = ref;
    return r;
  }

  T* Get() const { return static_cast<T*>(FromRef32(m_Ref)); }
  u32 GetRef() const { return m_Ref; }
  operator T*() const { return Get(); }  // NOLINT
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return m_Ref != 0; }
  bool operator==(const Ref32& o) const { return m_Ref == o.m_Ref; }

 private:
  u32 m_Ref = 0;
};

static_assert(sizeof(Ref32<int>) == 4, "a reference is one 32-bit word");

}  // namespace Keel
