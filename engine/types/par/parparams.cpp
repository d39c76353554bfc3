// Reading and changing running particle effects: the sub-effect's parameter operations over
// the system's read and write columns, and the modifier's generic parameters, which select a
// sub-effect or address every present one.
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/types/par/parmodifier.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kParIntKind = 0, kParFloatKind = 1, kParVectorKind = 2;

// The low 16 bits of a code are the id and the bits above it the index, cut to 32 bits: 0x0002001E
// gives id 30 (0x1E) and index 2.
u32 ParIdOf(u64 code) { return static_cast<u32>(code & 0xFFFF); }
u32 ParIndexOf(u64 code) { return static_cast<u32>(code >> 16); }

// A sub-effect's address as scripts hold it: its 32-bit reference, sign-extended.
s64 ParAddressOf(const ParSubEffect* sub) { return sub ? static_cast<s32>(Keel::ToRef32(sub)) : 0; }

}  // namespace

// ---------------------------------------------------------------- sub-effects

s64 ParSubEffect::GetIntParam(u32 id, u32 index) const {
  if (!m_Model) return 0;
  // The draw order belongs to the owner's scene object, so each sub-effect of one modifier reads
  // the same value here.
  if (id == 3) return m_Owner ? m_Owner->SceneObject().GetDrawOrder() : 0;
  if (id == 63) return m_Id;
  return m_System.GetIntParam(id, index);
}

f32 ParSubEffect::GetFloatParam(u32 id, u32 index) const {
  if (!m_Model) return -1.0f;
  return m_System.GetFloatParam(id, index);
}

const mth::Vector3* ParSubEffect::GetVectorParam(u32 id, u32 index) const {
  return m_Model ? m_System.GetVectorParam(id, index) : nullptr;
}

void ParSubEffect::SetIntParam(u32 id, u32 index, s64 value) {
  if (!m_Model) return;
  switch (id) {
    case 3:
      // Changes the order for the whole effect, not just this sub-effect. Only the low byte
      // counts: 0x107 sets 7.
      if (m_Owner) RX3_SceneObject::SetZListOrder(&m_Owner->SceneObject(), static_cast<u32>(value) & 0xFF);
      return;
    case 56: SetEnabled(value != 0, false); return;
    case 58: SetEmitting(value != 0 ? 1 : 0); return;
    // Ids 60 and 61 are triggers: the value is not read, so writing 0 resets or stops as well.
    case 60: m_System.PostReset(); return;
    case 61:
      // The living particles finish; the state then goes to 4 and 5.
      SetEmitting(0);
      m_System.PostFlags(RX3_ParticleSystem::kFlagStopping, 0);
      return;
    // Exactly 1 sets the option and any other number clears it, unlike ids 56 and 58, where any
    // nonzero value means on.
    case 62: SetOption400(value == 1 ? 1 : 0); return;
    default: break;
  }
  // Asked before queueing, so no command is posted for a record or block the model lacks. The kind
  // has to match the Post call that follows.
  if (!m_System.HasParamTarget(id, index, kParIntKind)) return;
  m_System.PostIntParam(id, index, static_cast<s32>(value));
}

void ParSubEffect::SetFloatParam(u32 id, u32 index, f32 value) {
  if (!m_Model || !m_System.HasParamTarget(id, index, kParFloatKind)) return;
  m_System.PostFloatParam(id, index, value);
}

void ParSubEffect::SetVectorParam(u32 id, u32 index, const mth::Vector3& value) {
  if (!m_Model || !m_System.HasParamTarget(id, index, kParVectorKind)) return;
  const bool bounds = id == 30 || id == 31 || (id >= 50 && id <= 52);
  if (bounds && m_Owner) {
    // The bounds word takes the index's place in the command, so for these ids the caller's index
    // matters only to the HasParamTarget test above.
    m_System.PostVectorParam(id, m_Owner->Visual().GetBoundsUpdateWord(), value);
  } else {
    m_System.PostVectorParam(id, index, value);
  }
}

void ParSubEffect::SetMaterial(RX3_MultiMaterial* material) { m_System.PostMaterial(material); }

// ---------------------------------------------------------------- the modifier

s32 ParModifier::IndexOf(const ParSubEffect* sub) const {
  // A null sub ends the loop at once; otherwise it would match the first empty slot and return
  // that position instead of -1.
  for (u32 i = 0; sub && i < m_SubEffectCount; ++i)
    if (m_SubEffects[i] == sub) return static_cast<s32>(i);
  return -1;
}

void ParModifier::SetIntProperty(u64 code, s64 value, u32) {
  if (!m_SubEffects) return;
  const u32 id = ParIdOf(code);
  switch (id) {
    // Ids 50 to 52 are lookups that GetIntProperty answers. Writes to them stop here, so they
    // never reach a sub-effect as system parameters.
    case 50:
    case 51:
    case 52: return;
    case 53: {
      // Only an address of this modifier's own sub-effects selects one.
      const auto* wanted = static_cast<const ParSubEffect*>(Keel::FromRef32(static_cast<u32>(value)));
      const s32 at = IndexOf(wanted);
      // The address is compared, not dereferenced, so a stale one does no harm in the search. Not
      // finding it clears the selection, and later writes go to every present sub-effect again.
      m_CurrentSubEffect = at >= 0 ? m_SubEffects[at] : nullptr;
      return;
    }
    case 54: m_CurrentSubEffect = FindSubEffectById(static_cast<u32>(value)); return;
    case 55: {
      // Only the low byte selects: 0x101 picks slot 1. As there are at most 128 slots, 255 matches
      // none and clears the selection.
      const u32 at = static_cast<u32>(value) & 0xFF;
      m_CurrentSubEffect = at < m_SubEffectCount ? m_SubEffects[at] : nullptr;
      return;
    }
    default: break;
  }
  if (m_CurrentSubEffect) {
    m_CurrentSubEffect->SetIntParam(id, ParIndexOf(code), value);
    return;
  }
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->SetIntParam(id, ParIndexOf(code), value);
}

void ParModifier::SetFloatProperty(u64 code, f32 value) {
  if (!m_SubEffects) return;
  const u32 id = ParIdOf(code), index = ParIndexOf(code);
  // The selection is tested before id 30, so a selected sub-effect takes the rate multiplier
  // whatever the index says.
  if (m_CurrentSubEffect) {
    m_CurrentSubEffect->SetFloatParam(id, index, value);
    return;
  }
  if (id == 30) {
    // The rate multiplier goes to the sub-effect at the index only.
    if (ParSubEffect* sub = GetSubEffect(index)) sub->SetFloatParam(id, index, value);
    return;
  }
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->SetFloatParam(id, index, value);
}

void ParModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  if (!m_SubEffects || !value) return;
  const u32 id = ParIdOf(code), index = ParIndexOf(code);
  if (m_CurrentSubEffect) {
    m_CurrentSubEffect->SetVectorParam(id, index, *value);
    return;
  }
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->SetVectorParam(id, index, *value);
}

s64 ParModifier::GetIntProperty(u64 code) {
  if (!m_SubEffects) return 0;
  const u32 id = ParIdOf(code), index = ParIndexOf(code);
  switch (id) {
    case 50: return m_SubEffectCount;
    case 51: {
      const u32 at = index & 0xFF;
      return at < m_SubEffectCount ? ParAddressOf(m_SubEffects[at]) : 0;
    }
    case 52: return ParAddressOf(FindSubEffectById(index));
    case 53: return ParAddressOf(m_CurrentSubEffect);
    // Without a selection ids 54 and 55 answer -1, while id 53 answers 0.
    case 54: return m_CurrentSubEffect ? m_CurrentSubEffect->m_Id : -1;
    case 55: return IndexOf(m_CurrentSubEffect);
    case 59:
      if (m_CurrentSubEffect) return m_CurrentSubEffect->GetIntParam(59, index);
      // Answers 1 only if no present sub-effect reads 0. Empty slots are skipped, so no
      // sub-effects at all gives 1, but one without a model reads 0 and makes the whole answer 0.
      for (u32 i = 0; i < m_SubEffectCount; ++i)
        if (m_SubEffects[i] && !m_SubEffects[i]->GetIntParam(59, index)) return 0;
      return 1;
    default: break;
  }
  const ParSubEffect* sub = m_CurrentSubEffect ? m_CurrentSubEffect : m_SubEffects[0];
  return sub ? sub->GetIntParam(id, index) : 0;
}

f32 ParModifier::GetFloatProperty(u64 code) {
  if (!m_SubEffects) return 0.0f;
  const ParSubEffect* sub = m_CurrentSubEffect ? m_CurrentSubEffect : m_SubEffects[0];
  // An empty slot 0 gives 0.0, whereas a sub-effect that has no model gives -1.0.
  return sub ? sub->GetFloatParam(ParIdOf(code), ParIndexOf(code)) : 0.0f;
}

void ParModifier::SetMatrixProperty(u64, const mth::Matrix44* value) {
  if (!m_SubEffects) return;
  // The matrix pointer only carries the material through the generic interface and is never read
  // as a matrix; the code is ignored too.
  auto* material = reinterpret_cast<RX3_MultiMaterial*>(const_cast<mth::Matrix44*>(value));
  if (m_CurrentSubEffect) {
    m_CurrentSubEffect->SetMaterial(material);
    return;
  }
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->SetMaterial(material);
}

const mth::Vector3* ParModifier::GetVectorProperty(u64 code) {
  if (!m_SubEffects) return nullptr;
  const ParSubEffect* sub = m_CurrentSubEffect ? m_CurrentSubEffect : m_SubEffects[0];
  return sub ? sub->GetVectorParam(ParIdOf(code), ParIndexOf(code)) : nullptr;
}
