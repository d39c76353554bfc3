// The interpreter's argument stacks: a pointer stack (addresses, with an index) and a
// byte stack (a buffer with a byte length). Pushing copies the value to the byte stack
// at the current length, pushes that address and adds the size; popping takes the top
// address and removes the value's size (4 bytes for int, float, bool, object and key;
// 12 for a vector, 64 for a matrix). Both stacks are bounded: a push that does not fit
// and a pop of an empty stack fail instead of running off the buffers.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class ScriptStack {
 public:
  static constexpr u32 kPointerCapacity = 512;
  static constexpr u32 kByteCapacity = 16384;

  // Copies size bytes onto the byte stack and pushes their address; false when full.
  bool Push(const void* value, u32 size);
  // Pushes the address of a value kept elsewhere (a constant in the code) and advances
  // the byte length by its size without copying; false when full.
  bool PushReference(const void* value, u32 size);
  // The top address, removing size bytes; null when the stack is empty or holds fewer
  // bytes.
  const void* Pop(u32 size);

  bool PushInt(s32 v) { return Push(&v, 4); }
  bool PushFloat(f32 v) { return Push(&v, 4); }
  bool PushVector(const mth::Vector3& v) { return Push(&v, sizeof(v)); }
  bool PushMatrix(const mth::Matrix44& m) { return Push(&m, sizeof(m)); }
  // Popped values of an empty stack are zero.
  s32 PopInt();
  f32 PopFloat();
  bool PopBool() { return PopInt() != 0; }
  u32 PopKey() { return static_cast<u32>(PopInt()); }
  mth::Vector3 PopVector();
  mth::Matrix44 PopMatrix();

  // Pops a 4-byte object reference: bit 0 clear, the 32-bit reference of the object;
  // bit 0 set, type = value >> 17 and occurrence = (value >> 1) & 0x7FFF of a modifier,
  // looked up in the current world (bit 16) or on the current object by the resolver
  // that the world installs (null without one).
  using ObjectRefResolver = void* (*)(u32 value);
  static constexpr bool IsModifierRef(u32 value) { return (value & 1) != 0; }
  static constexpr u32 ModifierRefType(u32 value) { return value >> 17; }
  static constexpr u32 ModifierRefOccurrence(u32 value) { return (value >> 1) & 0x7FFF; }
  static constexpr bool ModifierRefInWorld(u32 value) { return (value & 0x10000) != 0; }
  static void SetObjectRefResolver(ObjectRefResolver resolver);
  void* PopObjectRef();

  void Reset() { m_PointerIndex = m_ByteLength = 0; }
  u32 PointerCount() const { return m_PointerIndex; }
  u32 ByteLength() const { return m_ByteLength; }

 private:
  const void* m_Pointers[kPointerCapacity];
  u32 m_PointerIndex = 0;
  u32 m_ByteLength = 0;
  alignas(16) u8 m_Bytes[kByteCapacity];
};

static_assert(sizeof(mth::Vector3) == 12 && sizeof(mth::Matrix44) == 64, "script value sizes");

// The interpreter's state that stack adapters reach: the argument stacks, the current
// object (the object the running call was made on) and its default.
class ScriptInterpreter {
 public:
  // The interpreter of the main thread.
  static ScriptInterpreter& Get();

  ScriptStack& Stack() { return m_Stack; }
  void SetCurrentObject(void* object) { m_Current = object; }
  void SetDefaultObject(void* object) { m_Default = object; }
  void* CurrentObject() const { return m_Current; }
  void* DefaultObject() const { return m_Default; }
  // What an adapter does before popping: reads the current object and puts the default
  // back.
  void* TakeCurrentObject() {
    void* current = m_Current;
    m_Current = m_Default;
    return current;
  }

 private:
  ScriptStack m_Stack;
  void* m_Current = nullptr;
  void* m_Default = nullptr;
};
