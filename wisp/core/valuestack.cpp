/*
 * Grows and empties the stack. GrowArray also claims the slot its caller asked for, so Grow must
 * not count again after it; on failure the old array and count stay untouched.
 */
#include "wisp/core/valuestack.h"

#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

bool ValueStack::GrowArray(Context* context) {
  const u32 capacity = m_Capacity ? m_Capacity * 2 : kFirstCapacity;
  if (capacity >= kMaxValues || capacity <= m_Capacity || !context) return false;
  auto* values = static_cast<Value*>(context->Allocate(capacity * sizeof(Value)));
  if (!values) return false;
  // Grow hands out slots without writing them, so all start undefined here.
  for (u32 i = 0; i < capacity; ++i) values[i].word = Value::kUndefined;
  for (u32 i = 0; i < m_Count; ++i) values[i].word = m_Values[i].word;  // moved: freed without releases
  MemFree(m_Values);
  m_Values = values;
  m_Capacity = capacity;
  ++m_Count;
  return true;
}

void ValueStack::Clear(Context* context) {
  for (u32 i = 0; i < m_Count; ++i) m_Values[i].Release(context);
  MemFree(m_Values);
  m_Values = nullptr;
  m_Count = m_Capacity = 0;
}

}  // namespace Wisp
