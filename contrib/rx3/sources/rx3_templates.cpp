#include "contrib/rx3/sources/rx3_templates.h"

#include "keel/core/debugoutput.h"

// The material registrar list: room for kCapacity registrars and a count.
struct RX3_MatTemplateList {
  RX3_MatTemplate* items[RX3_MatTemplate::kCapacity];
  u32 count;
  u32 refused;
};

namespace {

// A plain array, constant-initialised: registrars of any unit may append to it
// whatever the order in which units initialise.
RX3_MatTemplateList s_MaterialList = {};

template <class T>
bool Append(T** array, u32& count, u32 capacity, T* item) {
  if (count >= capacity) return false;
  array[count++] = item;
  return true;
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

RX3_MatTemplate::RX3_MatTemplate() : RX3_MatTemplate(nullptr) {}

RX3_MatTemplate::RX3_MatTemplate(const RX3_KindTable* kind) : m_Kind(kind) {
  for (u8& technique : m_Techniques) technique = kDefaultByte;
  if (Append(s_MaterialList.items, s_MaterialList.count, kCapacity, this)) return;
  // A kind past the list's room would be written past its end: it stays out of the list
  // (no manager sees it), and the first such kind is reported.
  if (s_MaterialList.refused++ == 0)
    Keel::DebugPrintDefault(
        "[Renderer]The material kind list holds %u kinds: %s and any later kind are not registered\n", kCapacity,
        kind && kind->className ? kind->className : "a kind");
}

RX3_MatTemplate::~RX3_MatTemplate() { Remove(s_MaterialList.items, s_MaterialList.count, this); }

u32 RX3_MatTemplate::GetCount() { return s_MaterialList.count; }
u32 RX3_MatTemplate::GetRefusedCount() { return s_MaterialList.refused; }
RX3_MatTemplate* RX3_MatTemplate::GetAt(u32 index) {
  return index < s_MaterialList.count ? s_MaterialList.items[index] : nullptr;
}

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

const char* RX3_MatTemplate::GetClassName() const { return m_Kind && m_Kind->className ? m_Kind->className : ""; }

const char* RX3_MatTemplate::GetDisplayName() const {
  return m_Kind && m_Kind->displayName ? m_Kind->displayName : "";
}

const char* RX3_MatTemplate::GetShortName() const {
  static constexpr char kPrefix[] = "RX3_material_";
  if (!m_Kind || !m_Kind->className) return "";
  const char* name = m_Kind->className;
  return StartsWithNoCase(name, kPrefix) ? name + sizeof(kPrefix) - 1 : name;
}

RX3_MatTemplate* RX3_MatTemplate::Find(const char* className) {
  if (!className) return nullptr;
  for (u32 i = 0; i < s_MaterialList.count; ++i) {
    const RX3_KindTable* kind = s_MaterialList.items[i]->GetKindTable();
    if (kind && kind->className && EqualNoCase(kind->className, className)) return s_MaterialList.items[i];
  }
  return nullptr;
}

RX3_MatKindRegistrar::RX3_MatKindRegistrar(const RX3_MatKindTable& table)
    : RX3_MatTemplate(&table.names), m_Table(&table) {
  while (m_TechniqueCount < kMaxTechniques && table.techniques[m_TechniqueCount]) ++m_TechniqueCount;
  m_DefineCount = table.defines ? (table.defineCount < kMaxDefines ? table.defineCount : kMaxDefines) : 0;
}

RX3_MatKindRegistrar::RX3_MatKindRegistrar(const RX3_KindTable& kind) : RX3_MatTemplate(&kind) {}

void RX3_MatKindRegistrar::Resolve() {
  if (!m_Table || !m_Table->shaderFile) return;
  // An unknown file leaves 255: the kind is tried again at the next frame.
  const GRD_EffectID effect(m_Table->shaderFile);
  m_State = effect;
  for (u32 i = 0; i < m_TechniqueCount; ++i) m_Techniques[i] = GRD_TechniqueID(effect, m_Table->techniques[i]);
  for (u32 i = 0; i < m_DefineCount; ++i) m_Defines[i] = GRD_DefineMask(effect, m_Table->defines[i]);
}

RX3_Material* RX3_MatKindRegistrar::Create() { return m_Table && m_Table->create ? m_Table->create() : nullptr; }

u32 RX3_MatKindRegistrar::GetKindFlags() const { return m_Table ? m_Table->kindFlags : kBaseKindFlags; }

const char* RX3_MatKindRegistrar::GetShaderFile() const { return m_Table ? m_Table->shaderFile : nullptr; }
