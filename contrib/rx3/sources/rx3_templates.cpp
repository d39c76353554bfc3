#include "contrib/rx3/sources/rx3_templates.h"

namespace {

// Plain arrays, constant-initialised: registrars of any unit may append to them
// whatever the order in which units initialise.
RX3_MatTemplate* s_Materials[RX3_MatTemplate::kCapacity] = {};
u32 s_MaterialCount = 0;
RX3_VisualTemplate* s_Visuals[RX3_VisualTemplate::kCapacity] = {};
u32 s_VisualCount = 0;
bool s_VisualKindsRegistered = false;

template <class T>
void Append(T** array, u32& count, u32 capacity, T* item) {
  if (count < capacity) array[count++] = item;
}

template <class T>
void Remove(T** array, u32& count, T* item) {
  for (u32 i = 0; i < count; ++i) {
    if (array[i] != item) continue;
    for (u32 j = i + 1; j < count; ++j) array[j - 1] = array[j];
    --count;
    return;
  }
}

}  // namespace

RX3_MatTemplate::RX3_MatTemplate() : m_State(255) {
  Append(s_Materials, s_MaterialCount, kCapacity, this);
}

RX3_MatTemplate::~RX3_MatTemplate() { Remove(s_Materials, s_MaterialCount, this); }

u32 RX3_MatTemplate::GetCount() { return s_MaterialCount; }
RX3_MatTemplate* RX3_MatTemplate::GetAt(u32 index) { return index < s_MaterialCount ? s_Materials[index] : nullptr; }

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text starts with prefix, letters compared without regard to case.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (LowerAscii(*text) != LowerAscii(*prefix)) return false;
  return true;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

}  // namespace

const char* RX3_MatTemplate::GetShortName() const {
  static constexpr char kPrefix[] = "RX3_material_";
  if (!m_Kind || !m_Kind->className) return "";
  const char* name = m_Kind->className;
  return StartsWithNoCase(name, kPrefix) ? name + sizeof(kPrefix) - 1 : name;
}

RX3_MatTemplate* RX3_MatTemplate::Find(const char* className) {
  if (!className) return nullptr;
  for (u32 i = 0; i < s_MaterialCount; ++i) {
    const RX3_KindTable* kind = s_Materials[i]->GetKindTable();
    if (kind && kind->className && EqualNoCase(kind->className, className)) return s_Materials[i];
  }
  return nullptr;
}

RX3_MatKindRegistrar::RX3_MatKindRegistrar(const RX3_KindTable& kind) {
  m_Kind = &kind;
  m_DefaultKey[0] = kDefaultByte;
  m_DefaultKey[1] = kDefaultByte;
}

RX3_VisualTemplate::RX3_VisualTemplate() { Append(s_Visuals, s_VisualCount, kCapacity, this); }

RX3_VisualTemplate::~RX3_VisualTemplate() { Remove(s_Visuals, s_VisualCount, this); }

u32 RX3_VisualTemplate::GetCount() { return s_VisualCount; }
RX3_VisualTemplate* RX3_VisualTemplate::GetAt(u32 index) { return index < s_VisualCount ? s_Visuals[index] : nullptr; }

u32 RX3_VisualKinds::Register() {
  for (u32 i = 0; i < s_VisualCount; ++i) s_Visuals[i]->m_Registered = true;
  s_VisualKindsRegistered = true;
  return s_VisualCount;
}

void RX3_VisualKinds::Release() {
  for (u32 i = 0; i < s_VisualCount; ++i) s_Visuals[i]->m_Registered = false;
  s_VisualKindsRegistered = false;
}

bool RX3_VisualKinds::IsRegistered() { return s_VisualKindsRegistered; }
