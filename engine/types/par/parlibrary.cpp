/*
 * Gives scripts their access to particle modifiers through free functions that check their target,
 * then read or change its sub-effects and their particle systems. Functions taking a Modifier go
 * through ParOf and those taking a 32-bit reference go through ParSubOf, so the bodies handle a
 * missing target by returning a fixed answer. ParFunctions pairs the functions with their numbers
 * in one table, which RegisterParLibrary hands to the script registry and ParLibraryFunctions
 * exposes to callers.
 */
#include "engine/types/par/parlibrary.h"

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/par/parmodifier.h"
#include "engine/world/gameobject.h"

namespace {

// Turns both a null modifier and one of another type into null, so callers need a single test
// before they use ParModifier members.
ParModifier* ParOf(Modifier* modifier) {
  return modifier && modifier->IsType(ParModifier::kType) ? static_cast<ParModifier*>(modifier) : nullptr;
}

// Unlike ParOf this checks no type: the reference must name a living ParSubEffect, and callers
// test the result for null alone.
ParSubEffect* ParSubOf(u32 address) { return static_cast<ParSubEffect*>(Keel::FromRef32(address)); }

// Keeps the low 32 bits of a script integer, so -1 becomes 0xFFFFFFFF and 0x100000005 becomes 5.
u32 ParWord(s64 value) { return static_cast<u32>(value); }

}  // namespace

RX3_MultiMaterial* PAR_MaterialGet(Modifier* me) {
  ParModifier* par = ParOf(me);
  ParSubEffect* first = par ? par->GetSubEffect(0) : nullptr;
  return first ? first->System().multiMaterial : nullptr;
}

// Sums the live counts and skips empty slots: counts of 3, none and 5 give 8.
s64 PAR_NumActiveGet(Modifier* me) {
  ParModifier* par = ParOf(me);
  s64 living = 0;
  for (u32 i = 0; par && i < par->GetSubEffectCount(); ++i)
    if (ParSubEffect* sub = par->GetSubEffect(i)) living += sub->System().liveCount;
  return living;
}

// Reaches sub-effect 0 alone; the others keep the ray-cast object they have.
void PAR_RayCastObjSet(Modifier* me, GameObject* object) {
  ParModifier* par = ParOf(me);
  if (ParSubEffect* first = par ? par->GetSubEffect(0) : nullptr) first->m_RayCastObject = Keel::ToRef32(object);
}

// Hands the owner's current world position to the visual as its previous one. Position is all that
// is passed on, and without an owner or a world transform nothing changes.
void PAR_ResetOldMatrix(Modifier* me) {
  ParModifier* par = ParOf(me);
  GameObject* owner = par ? par->OwnerObject() : nullptr;
  if (!owner) return;
  const ObjectTransform* world = owner->GetWorldTransform();
  if (world) RX3_PARticule::PushPreviousPosition(&par->Visual(), world->position);
}

// Any state above 0 counts as started, including the 5 that PAR_IsSubFXDead tests for.
s64 PAR_IsAnySubSystemStarted(Modifier* me) {
  ParModifier* par = ParOf(me);
  for (u32 i = 0; par && i < par->GetSubEffectCount(); ++i)
    if (ParSubEffect* sub = par->GetSubEffect(i); sub && sub->GetState() > 0) return 1;
  return 0;
}

// State 5 is what counts as dead. No modifier or no sub-effects answers 1, while an index out of
// range or an empty slot answers 0; the sign is tested first because -1 would turn into a huge
// unsigned index.
s64 PAR_IsSubFXDead(Modifier* me, s64 index) {
  ParModifier* par = ParOf(me);
  if (!par || par->GetSubEffectCount() == 0) return 1;
  if (index < 0 || static_cast<u64>(index) >= par->GetSubEffectCount()) return 0;
  ParSubEffect* sub = par->GetSubEffect(static_cast<u32>(index));
  return sub && sub->GetState() == 5 ? 1 : 0;
}

// Empty slots are passed over, so a modifier with no sub-effects, or no modifier at all, answers
// 1.
s64 PAR_AreAllSubFXDead(Modifier* me) {
  ParModifier* par = ParOf(me);
  for (u32 i = 0; par && i < par->GetSubEffectCount(); ++i)
    if (ParSubEffect* sub = par->GetSubEffect(i); sub && sub->GetState() != 5) return 0;
  return 1;
}

void PAR_SubFX_Seti(u32 sub, s64 id, s64 index, s64 value) {
  if (ParSubEffect* s = ParSubOf(sub)) s->SetIntParam(ParWord(id), ParWord(index), value);
}

s64 PAR_SubFX_Geti(u32 sub, s64 id, s64 index) {
  ParSubEffect* s = ParSubOf(sub);
  return s ? s->GetIntParam(ParWord(id), ParWord(index)) : 0;
}

void PAR_SubFX_Setf(u32 sub, s64 id, s64 index, f32 value) {
  if (ParSubEffect* s = ParSubOf(sub)) s->SetFloatParam(ParWord(id), ParWord(index), value);
}

f32 PAR_SubFX_Getf(u32 sub, s64 id, s64 index) {
  ParSubEffect* s = ParSubOf(sub);
  return s ? s->GetFloatParam(ParWord(id), ParWord(index)) : 0.0f;
}

void PAR_SubFX_Setv(u32 sub, s64 id, s64 index, const mth::Vector3* value) {
  ParSubEffect* s = ParSubOf(sub);
  if (s && value) s->SetVectorParam(ParWord(id), ParWord(index), *value);
}

// A non-null out is written on every path, with zeros when the sub-effect or the parameter is
// missing, so the caller never reads a stale vector.
void PAR_SubFX_Getv(u32 sub, s64 id, s64 index, mth::Vector3* out) {
  ParSubEffect* s = ParSubOf(sub);
  const mth::Vector3* value = s ? s->GetVectorParam(ParWord(id), ParWord(index)) : nullptr;
  if (out) *out = value ? *value : mth::Vector3{0.0f, 0.0f, 0.0f};
}

void PAR_SubFX_Setmat(u32 sub, s64, u32 material) {
  if (ParSubEffect* s = ParSubOf(sub)) s->SetMaterial(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(material)));
}

// The source of the material set depends on the model: render family 2 draws through scene
// objects, so the first mesh slot's object supplies it, and null comes back if that slot is
// absent. Other families ask the particle system itself.
RX3_MaterialSet* PAR_SubFX_CreateInstanceAnim(u32 sub, s64 materialIndex) {
  ParSubEffect* s = ParSubOf(sub);
  if (!s || !s->GetModel()) return nullptr;
  RX3_ParticleSystem& system = s->System();
  const u32 index = ParWord(materialIndex);
  if (s->GetModel()->renderFamily == 2) {
    RX3_SceneObject* part = system.meshSlotCount && system.meshSlotObjects ? system.meshSlotObjects[0] : nullptr;
    return part ? part->CreateInstanceMaterialSet(index) : nullptr;
  }
  return system.GetInstanceMaterialSet(index);
}

void PAR_SetViewportVisibility(Modifier* me, s64 value, s64 mask) {
  if (ParModifier* par = ParOf(me)) par->PushViewportVisibility(ParWord(value), ParWord(mask));
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kParT = kScriptAdapterTargetInstance;
constexpr u32 kParO = ParModifier::kType;

// Takes pointer and name from the same token, so renaming a native also changes the name string it
// is registered with.
#define PAR_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kParO, #native)

// The records are static because callers keep a pointer to them after the return. By the header's
// id rule, entry 0x6B stands for 0x006B000A. The order is that of registration, not of the
// numbers: 0x6E comes before 0x6B.
const ScriptFunctionRecord* ParFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      PAR_PAIR(0x0D, PAR_MaterialGet, kParT),
      PAR_PAIR(0x0E, PAR_NumActiveGet, kParT),
      PAR_PAIR(0x0F, PAR_RayCastObjSet, kParT),
      PAR_PAIR(0x10, PAR_ResetOldMatrix, kParT),
      PAR_PAIR(0x11, PAR_IsAnySubSystemStarted, kParT),
      PAR_PAIR(0x12, PAR_IsSubFXDead, kParT),
      PAR_PAIR(0x13, PAR_AreAllSubFXDead, kParT),
      PAR_PAIR(0x64, PAR_SubFX_Seti, 0),
      PAR_PAIR(0x65, PAR_SubFX_Geti, 0),
      PAR_PAIR(0x66, PAR_SubFX_Setf, 0),
      PAR_PAIR(0x67, PAR_SubFX_Getf, 0),
      PAR_PAIR(0x68, PAR_SubFX_Setv, 0),
      PAR_PAIR(0x69, PAR_SubFX_Getv, kScriptAdapterOutResult),
      PAR_PAIR(0x6A, PAR_SubFX_Setmat, 0),
      PAR_PAIR(0x6E, PAR_SubFX_CreateInstanceAnim, 0),
      PAR_PAIR(0x6B, PAR_SetViewportVisibility, kParT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef PAR_PAIR

}  // namespace

const ScriptFunctionRecord* ParLibraryFunctions(u32* count) { return ParFunctions(count); }

void RegisterParLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = ParFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
