// The arguments of a call between a movie and a host object: a fixed number of value
// slots, each holding its own copy of a value (undefined until set), and the value the
// call answers. Made in the player heap.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

struct HeapOwner;

class ArgumentList {
 public:
  // Count undefined slots and an undefined result; null on no memory.
  static ArgumentList* Create(HeapOwner* heap, u32 count);
  // Releases every slot, the slot array and the list.
  static void Destroy(ArgumentList* list);

  u32 Count() const { return m_Count; }
  // The slot, or null past the count.
  const ValueHolder* Slot(u32 index) const { return index < m_Count ? &m_Slots[index] : nullptr; }
  // Keeps a copy of the value (counts taken in the value's own context); false past the count.
  bool Set(u32 index, const ValueHolder& value);
  ValueHolder& Result() { return m_Result; }

 private:
  ArgumentList() = default;
  ~ArgumentList() = default;

  u32 m_Count = 0;
  ValueHolder* m_Slots = nullptr;
  ValueHolder m_Result{nullptr, nullptr};
};

}  // namespace Wisp
