#include "engine/script/scriptstack.h"

#include <cstring>

#include "keel/memory/ref32.h"

namespace {
ScriptStack::ObjectRefResolver s_Resolver = nullptr;
}  // namespace

bool ScriptStack::Push(const void* value, u32 size) {
  if (m_PointerIndex >= kPointerCapacity || size > kByteCapacity - m_ByteLength) return false;
  u8* at = m_Bytes + m_ByteLength;
  std::memcpy(at, value, size);
  m_Pointers[m_PointerIndex++] = at;
  m_ByteLength += size;
  return true;
}

bool ScriptStack::PushReference(const void* value, u32 size) {
  if (m_PointerIndex >= kPointerCapacity || size > kByteCapacity - m_ByteLength) return false;
  m_Pointers[m_PointerIndex++] = value;
  m_ByteLength += size;
  return true;
}

const void* ScriptStack::Pop(u32 size) {
  if (m_PointerIndex == 0 || size > m_ByteLength) return nullptr;
  m_ByteLength -= size;
  return m_Pointers[--m_PointerIndex];
}

s32 ScriptStack::PopInt() {
  s32 v = 0;
  if (const void* p = Pop(4)) std::memcpy(&v, p, 4);
  return v;
}

f32 ScriptStack::PopFloat() {
  f32 v = 0.0f;
  if (const void* p = Pop(4)) std::memcpy(&v, p, 4);
  return v;
}

mth::Vector3 ScriptStack::PopVector() {
  mth::Vector3 v{};
  if (const void* p = Pop(sizeof(v))) std::memcpy(&v, p, sizeof(v));
  return v;
}

mth::Matrix44 ScriptStack::PopMatrix() {
  mth::Matrix44 m{};
  if (const void* p = Pop(sizeof(m))) std::memcpy(&m, p, sizeof(m));
  return m;
}

void ScriptStack::SetObjectRefResolver(ObjectRefResolver resolver) { s_Resolver = resolver; }

void* ScriptStack::PopObjectRef() {
  const u32 value = static_cast<u32>(PopInt());
  if (!IsModifierRef(value)) return Keel::FromRef32(value);
  return s_Resolver ? s_Resolver(value) : nullptr;
}

ScriptInterpreter& ScriptInterpreter::Get() {
  static ScriptInterpreter s_Interpreter;
  return s_Interpreter;
}
