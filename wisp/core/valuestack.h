// A growable stack of script values: 32 slots first, then twice as many each time, from the
// context's heap. Values move into a grown array without releases or added references. The
// player's script state and the display list each keep one. Main thread of the player.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Context;

class ValueStack {
 public:
  static constexpr u32 kFirstCapacity = 32;
  static constexpr u32 kMaxValues = 1u << 30;

  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  // One more slot on top, undefined; false when the stack cannot grow (no memory, or the
  // capacity would reach kMaxValues).
  bool Grow(Context* context) {
    if (m_Count == m_Capacity) return GrowArray(context);
    ++m_Count;
    return true;
  }
  // A copy of the value on top (the value may lie in the stack itself).
  bool Push(Context* context, const Value& value) {
    Value copy;
    copy.Assign(context, value);  // first: the value may lie in the array that grows
    if (!Grow(context)) {
      copy.Release(context);
      return false;
    }
    m_Values[m_Count - 1].word = copy.word;
    return true;
  }
  // The value moves on top and becomes undefined.
  bool PushMove(Context* context, Value& value) {
    if (!Grow(context)) return false;
    m_Values[m_Count - 1].Move(context, value);
    return true;
  }
  // The top moves into out; an empty stack releases out and answers false.
  bool Pop(Context* context, Value& out) {
    if (!m_Count) {
      out.Release(context);
      return false;
    }
    out.Move(context, m_Values[--m_Count]);
    return true;
  }
  // Releases the top; false when empty.
  bool Drop(Context* context) {
    if (!m_Count) return false;
    m_Values[--m_Count].Release(context);
    return true;
  }
  // Releases every value and frees the array.
  void Clear(Context* context);

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  const Value* Values() const { return m_Values; }
  // The value k places below the top (0: the top); the caller checks the count.
  Value& FromTop(u32 k) const { return m_Values[m_Count - 1 - k]; }

 private:
  // Grow with a full array: a new array of twice the capacity.
  bool GrowArray(Context* context);

  Value* m_Values = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

}  // namespace Wisp
