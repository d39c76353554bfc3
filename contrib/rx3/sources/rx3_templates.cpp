/*
 * Keeps the array of material kinds and turns a kind's table into a registrar that can be found by
 * name, resolved and asked for instances. Constructing a registrar appends it to the shared list
 * and destroying it takes it out again, so lookups see the living registrars that found room.
 * Resolve later fills the state, technique and define members that the base class getters read. A
 * missing table gives empty names, null or default values.
 */
#include "contrib/rx3/sources/rx3_templates.h"

#include <strings.h>

#include "keel/core/debugoutput.h"

namespace {

// The static registrar list every material kind's registrar appends itself to.
using RX3_MatTemplateList = RX3_RegistrarList<RX3_MatTemplate, RX3_MatTemplate::kCapacity>;
// Zero-initialised before constructors run, so count is already 0 when the first registrar appends
// itself.
RX3_MatTemplateList s_MaterialList = {};

}  // namespace

void RX3_ReportRefusedRegistrar(u32 capacity, const char* what, const RX3_KindTable* kind) {
  Keel::DebugPrintDefault("[Renderer]The %s kind list holds %u kinds: %s and any later kind are not registered\n",
                          what, capacity, kind && kind->className ? kind->className : "a kind");
}

RX3_MatTemplate::RX3_MatTemplate() : RX3_MatTemplate(nullptr) {}

RX3_MatTemplate::RX3_MatTemplate(const RX3_KindTable* kind) : m_Kind(kind) {
  // This array has no initialiser in the class, unlike the state byte and the define masks, so it
  // is filled here.
  for (u8& technique : m_Techniques) technique = kDefaultByte;
  // The derived part is not built yet at this point; Append stores the pointer without calling
  // through it.
  s_MaterialList.Append(this, kind, "material");
}

// For a registrar that was refused, Remove finds no entry and changes nothing.
RX3_MatTemplate::~RX3_MatTemplate() { s_MaterialList.Remove(this); }

u32 RX3_MatTemplate::GetCount() { return s_MaterialList.count; }
u32 RX3_MatTemplate::GetRefusedCount() { return s_MaterialList.refused; }
RX3_MatTemplate* RX3_MatTemplate::GetAt(u32 index) { return s_MaterialList.At(index); }

const char* RX3_MatTemplate::GetClassName() const { return m_Kind && m_Kind->className ? m_Kind->className : ""; }

const char* RX3_MatTemplate::GetDisplayName() const {
  return m_Kind && m_Kind->displayName ? m_Kind->displayName : "";
}

const char* RX3_MatTemplate::GetShortName() const {
  static constexpr char kPrefix[] = "RX3_material_";
  if (!m_Kind || !m_Kind->className) return "";
  const char* name = m_Kind->className;
  return strncasecmp(name, kPrefix, sizeof(kPrefix) - 1) == 0 ? name + sizeof(kPrefix) - 1 : name;
}

bool RX3_MatTemplate::NamesKind(const char* className) const {
  static constexpr char kPrefix[] = "RX3_material_";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (!className || !m_Kind || !m_Kind->className) return false;
  // "RX3_material_Foo" must match the whole class name, while "Foo" is matched against what
  // follows the prefix. A kind whose class name lacks the prefix can thus not be found by a short
  // name.
  if (strncasecmp(className, kPrefix, kPrefixLength) == 0) return strcasecmp(m_Kind->className, className) == 0;
  return strncasecmp(m_Kind->className, kPrefix, kPrefixLength) == 0 &&
         strcasecmp(m_Kind->className + kPrefixLength, className) == 0;
}

RX3_MatTemplate* RX3_MatTemplate::Find(const char* className) {
  if (!className) return nullptr;
  for (u32 i = 0; i < s_MaterialList.count; ++i)
    if (s_MaterialList.items[i]->NamesKind(className)) return s_MaterialList.items[i];
  return nullptr;
}

RX3_MatKindRegistrar::RX3_MatKindRegistrar(const RX3_MatKindTable& table)
    : RX3_MatTemplate(&table.names), m_Table(&table) {
  while (m_TechniqueCount < kMaxTechniques && table.techniques[m_TechniqueCount]) ++m_TechniqueCount;
  // A count above kMaxDefines is cut to it, so Resolve stays inside m_Defines.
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
