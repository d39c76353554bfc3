// The visual-farm type's script library: VIF_ functions on the calling script's visual farm.
// Slot changes go through the modifier's operations; template changes are queued as
// property records for the render thread. Main thread.
#include "engine/types/vif/viflibrary.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "keel/memory/ref32.h"

namespace {

// Every native comes through this check, so a null modifier or one of another type turns into a
// null that the callers test for. The static cast is only valid because IsType has been asked
// first.
VifModifier* VifOf(Modifier* modifier) {
  return modifier && modifier->IsType(VifModifier::kType) ? static_cast<VifModifier*>(modifier) : nullptr;
}

// Scripts pass 64-bit integers while the modifier takes 32-bit indices. Only the low 32 bits
// survive, so -1 stays -1 and reaches the modifier as a negative index.
s32 VifIndex(s64 value) { return static_cast<s32>(value); }

// Null covers both a wrong modifier and a (row, slot) pair the modifier does not know, so callers
// need one test. The pointer is used within the calling native and not kept.
VifInstance* VifSlotOf(Modifier* me, s64 row, s64 slot) {
  VifModifier* vif = VifOf(me);
  return vif ? vif->GetInstance(VifIndex(row), VifIndex(slot)) : nullptr;
}

// Null has three causes: no visual farm, no such row, or a row that has no scene template yet.
// Callers treat them alike.
VisSceneObject* VifTemplateOf(Modifier* me, s64 row) {
  VifModifier* vif = VifOf(me);
  const VifRow* r = vif ? vif->Row(VifIndex(row)) : nullptr;
  return r ? r->sceneTemplate : nullptr;
}

ObjectTransform VifIdentity() { return mth::IdentityTransform; }

// Identity, then the rotation from sight and banking and the translation.
void VifSetPlacement(ObjectTransform& t, const mth::Vector3* position, const mth::Vector3* sight,
                     const mth::Vector3* banking) {
  // Starting from identity discards whatever the transform held, scale included. It also gives a
  // fresh, uninitialised transform from the add functions a defined value when some pointers are
  // null.
  t = VifIdentity();
  // The rotation needs both axes. If either one is null the other is ignored and the rotation
  // stays identity.
  if (sight && banking) t.SetRotationFromAxesYZ(*sight, *banking);
  if (position) t.position = *position;
}

// Common end of the four add functions. The result is the modifier's own answer, or -1 without a
// visual farm, because 0 could be a real slot.
s64 VifAddWith(Modifier* me, s64 row, const ObjectTransform& t) {
  VifModifier* vif = VifOf(me);
  return vif ? vif->AddInstance(VifIndex(row), -1, t, true) : -1;
}

// The setters write straight into the instance's transform, so each must end with this call for
// the modifier to act on the change.
void VifRefresh(Modifier* me, s64 row, VifInstance* instance) {
  if (VifModifier* vif = VifOf(me)) vif->RefreshInstance(VifIndex(row), instance);
}

// The fallback is the row an unrotated instance would have, for example {0, 1, 0} for index 1. The
// result is written in either case, so out must not be null.
void VifRowOf(Modifier* me, s64 row, s64 slot, u32 index, const mth::Vector3& fallback, mth::Vector3* out) {
  const VifInstance* instance = VifSlotOf(me, row, slot);
  *out = instance ? instance->transform.rotation.GetRow(index) : fallback;
}

}  // namespace

s64 VIF_AddMatrix(Modifier* me, s64 row, const mth::Vector3* position, const mth::Vector3* sight,
                  const mth::Vector3* banking) {
  ObjectTransform t;
  VifSetPlacement(t, position, sight, banking);
  return VifAddWith(me, row, t);
}

s64 VIF_Add(Modifier* me, s64 row) { return VifAddWith(me, row, VifIdentity()); }

s64 VIF_AddPos(Modifier* me, s64 row, const mth::Vector3* position) {
  ObjectTransform t = VifIdentity();
  if (position) t.position = *position;
  return VifAddWith(me, row, t);
}

void VIF_Del(Modifier* me, s64 row, s64 slot) {
  if (VifModifier* vif = VifOf(me)) vif->HideInstance(VifIndex(row), VifIndex(slot));
}

// Only the position is replaced; rotation and scale stay. A null position leaves the slot
// untouched, whereas VIF_MatrixSet takes null as the identity position.
void VIF_PosSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position) {
  VifInstance* instance = VifSlotOf(me, row, slot);
  if (!instance || !position) return;
  instance->transform.position = *position;
  VifRefresh(me, row, instance);
}

// The placement is rebuilt from identity, so a scale set earlier is lost. Use VIF_MatrixScaleSet
// to place and scale in one call.
void VIF_MatrixSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position, const mth::Vector3* sight,
                   const mth::Vector3* banking) {
  VifInstance* instance = VifSlotOf(me, row, slot);
  if (!instance) return;
  VifSetPlacement(instance->transform, position, sight, banking);
  VifRefresh(me, row, instance);
}

void VIF_Clean(Modifier* me, s64 row) {
  if (VifModifier* vif = VifOf(me)) vif->HideRow(VifIndex(row));
}

s64 VIF_AddMatrixScale(Modifier* me, s64 row, const mth::Vector3* position, const mth::Vector3* sight,
                       const mth::Vector3* banking, const mth::Vector3* scale) {
  ObjectTransform t;
  VifSetPlacement(t, position, sight, banking);
  // The scale has to come after the placement, which resets the whole transform. A null scale
  // leaves the identity scale.
  if (scale) t.SetScale(*scale);
  return VifAddWith(me, row, t);
}

void VIF_MatrixScaleSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position, const mth::Vector3* sight,
                        const mth::Vector3* banking, const mth::Vector3* scale) {
  VifInstance* instance = VifSlotOf(me, row, slot);
  if (!instance) return;
  VifSetPlacement(instance->transform, position, sight, banking);
  // Applied after the placement for the same reason as in VIF_AddMatrixScale. With a null scale
  // the slot returns to identity scale and does not keep its old one.
  if (scale) instance->transform.SetScale(*scale);
  VifRefresh(me, row, instance);
}

void VIF_ScaleSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* scale) {
  VifInstance* instance = VifSlotOf(me, row, slot);
  if (!instance || !scale) return;
  instance->transform.SetScale(*scale);
  VifRefresh(me, row, instance);
}

void VIF_HorizonGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out) {
  VifRowOf(me, row, slot, 0, {1.0f, 0.0f, 0.0f}, out);
}

void VIF_SightGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out) {
  VifRowOf(me, row, slot, 1, {0.0f, 1.0f, 0.0f}, out);
}

void VIF_BankingGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out) {
  VifRowOf(me, row, slot, 2, {0.0f, 0.0f, 1.0f}, out);
}

void VIF_PosGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out) {
  const VifInstance* instance = VifSlotOf(me, row, slot);
  *out = instance ? instance->transform.position : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// Unlike the vector getters this has no fallback: without an instance nothing is written and the
// caller's matrix keeps its contents.
void VIF_ScaleGet(Modifier* me, s64 row, s64 slot, mth::Matrix44* out) {
  if (const VifInstance* instance = VifSlotOf(me, row, slot)) instance->transform.GetScaleMatrix(*out);
}

// Rows without a template count too. Valid row numbers run from 0 to this value minus 1.
s64 VIF_NumberVisualsGet(Modifier* me) {
  VifModifier* vif = VifOf(me);
  return vif ? vif->RowCount() : 0;
}

u32 VIF_Visual_GeoKeyGet(Modifier* me, s64 row) {
  VisSceneObject* object = VifTemplateOf(me, row);
  RX3_Visual* visual = object ? object->GetVisual() : nullptr;
  loa::Interface* service = loa::GetInterface();
  return visual && service ? service->KeyOf(visual) : NullResourceKey;
}

// A row that has no template answers 0 whatever its slot count. The number covers slots, not used
// slots; VIF_IsUsed tells whether a given one is in use.
s64 VIF_Visual_InstanceNumberGet(Modifier* me, s64 row) {
  VifModifier* vif = VifOf(me);
  const VifRow* r = vif ? vif->Row(VifIndex(row)) : nullptr;
  return r && r->sceneTemplate ? r->slotCount : 0;
}

s64 VIF_Visual_GeoKeySet(Modifier* me, s64 row, u32 key) {
  VifModifier* vif = VifOf(me);
  VisSceneObject* object = VifTemplateOf(me, row);
  loa::Interface* service = loa::GetInterface();
  if (!vif || !object || !service) return 0;
  // The key must name a visual, since the cast does not check the object's type.
  auto* visual = static_cast<RX3_Visual*>(service->ObjectOf(key));
  // Setting the geometry the template already has returns 0 and skips the rebuild, so 0 does not
  // always mean a bad key.
  if (!visual || visual == object->GetVisual()) return 0;
  // The template takes a use of the new visual and gives back its use of the old one when
  // the change applies.
  RX3_SceneObject::PushVisual(object, visual);
  // The bounds are taken from the new visual here, because the pushed change carries only the
  // visual itself.
  object->SetBoundingVolume(visual->GetBoundingVolume());
  vif->RefreshMaterial();
  // The row's instance objects were made for the old geometry, so they are dropped and the flag
  // asks for a rebuild. The flag is or-ed in to keep other pending flags.
  vif->DropInstanceObjects(VifIndex(row));
  vif->flags |= VifModifier::kRebuildPending;
  return 1;
}

// There is no comparison with the current material, so setting the same one again still drops the
// row's instance objects, requests a rebuild and returns 1.
s64 VIF_Visual_MaterialSet(Modifier* me, s64 row, u32 multiMaterial) {
  VifModifier* vif = VifOf(me);
  VisSceneObject* object = VifTemplateOf(me, row);
  if (!vif || !object) return 0;
  RX3_SceneObject::PushMultiMaterial(object, static_cast<RX3_MultiMaterial*>(Keel::FromRef32(multiMaterial)));
  vif->DropInstanceObjects(VifIndex(row));
  vif->flags |= VifModifier::kRebuildPending;
  return 1;
}

u32 VIF_Visual_MaterialGet(Modifier* me, s64 row) {
  VisSceneObject* object = VifTemplateOf(me, row);
  return object ? Keel::ToRef32(object->GetOverride()) : 0;
}

// Finds the first row whose template shares both the override material and the geometry of the
// given visual. If rows 0 and 2 both match, the answer is 0; -1 means no match.
s64 VIF_Visual_Search(Modifier* me, Modifier* visual) {
  VifModifier* vif = VifOf(me);
  if (!vif || !visual || !visual->IsType(VisModifier::kType)) return -1;
  const VisSceneObject* source = static_cast<VisModifier*>(visual)->SceneObject();
  if (!source) return -1;
  for (u32 r = 0; r < vif->RowCount(); ++r) {
    const VisSceneObject* object = vif->Row(static_cast<s32>(r))->sceneTemplate;
    // Both tests compare pointers, so equal-looking but separate resources do not match, while two
    // nulls do.
    if (object && object->GetOverride() == source->GetOverride() && object->GetVisual() == source->GetVisual())
      return r;
  }
  return -1;
}

// Appends a row and copies material, geometry and bounds from the given visual modifier. If that
// has no scene object, the row is still added and its number returned, with the template left as
// created.
s64 VIF_Visual_Add(Modifier* me, Modifier* visual) {
  VifModifier* vif = VifOf(me);
  if (!vif || !visual || !visual->IsType(VisModifier::kType)) return -1;
  const u32 before = vif->RowCount();
  vif->SetRowCount(before + 1);
  // The modifier may not grow, so the count is read back. With 3 rows before, it must now be 4,
  // and the new row is number 3.
  if (vif->RowCount() != before + 1) return -1;
  const s32 row = static_cast<s32>(before);
  VisSceneObject* object = vif->Row(row)->sceneTemplate;
  const VisSceneObject* source = static_cast<VisModifier*>(visual)->SceneObject();
  if (object && source) {
    RX3_SceneObject::PushMultiMaterial(object, source->GetMultiMaterial());
    RX3_Visual* geometry = source->GetVisual();
    RX3_SceneObject::PushVisual(object, geometry);  // takes the template's use
    // A null geometry is still pushed, but it has no bounds to copy.
    if (geometry) object->SetBoundingVolume(geometry->GetBoundingVolume());
  }
  vif->RefreshMaterial();
  return row;
}

s64 VIF_Visual_Del(Modifier* me, s64 row) {
  VifModifier* vif = VifOf(me);
  return vif ? vif->RemoveRow(VifIndex(row)) : 0;
}

void VIF_ChangeGeneratedToStatic(Modifier*, s64) {}

// Elapsed clock time since the slot's object was last drawn: a clock of 1500 and a stamp of 1200
// give 300. An instanced farm, or a slot without its own object, answers 0, which looks the same
// as just drawn.
f32 VIF_NoRenderingTimeGet(Modifier* me, s64 row, s64 slot) {
  VifModifier* vif = VifOf(me);
  const VifInstance* instance = VifSlotOf(me, row, slot);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!vif || vif->IsInstanced() || !instance || !instance->object || !renderer) return 0.0f;
  // The render thread stamps the object's last drawn time as it draws: read under its lock.
  renderer->LockRenderer();
  const f32 time = static_cast<f32>(renderer->GetClock()) - instance->object->GetLastDrawnTime();
  renderer->UnlockRenderer();
  return time;
}

// Clearing wins over setting: a mask of 5 with set 2 and clear 1 gives (5 | 2) & ~1 = 6, and a bit
// present in both arguments ends up off.
void VIF_DrawMaskSet(Modifier* me, s64 row, s64 set, s64 clear) {
  if (VisSceneObject* object = VifTemplateOf(me, row))
    RX3_PushDrawMaskCommand(object, (object->GetRenderMask() | static_cast<u32>(set)) & ~static_cast<u32>(clear));
}

s64 VIF_DrawMaskGet(Modifier* me, s64 row) {
  VisSceneObject* object = VifTemplateOf(me, row);
  return object ? static_cast<s64>(object->GetRenderMask()) : 0;
}

// Value and mask keep their low 32 bits, so a script passing -1 as the mask selects all 32.
void VIF_InstanceVisibilitySet(Modifier* me, s64 row, s64 slot, s64 value, s64 mask) {
  if (VifModifier* vif = VifOf(me))
    vif->SetInstanceViewportVisibility(VifIndex(row), VifIndex(slot), static_cast<u32>(value), static_cast<u32>(mask));
}

// A slot that exists but is marked free answers 0, the same as a missing slot.
s64 VIF_IsUsed(Modifier* me, s64 row, s64 slot) {
  const VifInstance* instance = VifSlotOf(me, row, slot);
  return instance && !(instance->state & VifInstance::kFree) ? 1 : 0;
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kVifT = kScriptAdapterTargetInstance;
// For the five getters, numbers 11 to 15, that answer through their last pointer parameter instead
// of a return value.
constexpr u32 kVifTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kVifO = VifModifier::kType;

// The function's own name becomes the registered name string, so renaming a native changes what is
// registered.
#define VIF_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kVifO, #native)

const ScriptFunctionRecord* VifFunctions(u32* count) {
  // Static, because the returned pointer is used after this function ends. The number is part of a
  // pair's identity: by the header's formula number 3 gives 3 * 65536 + 42 = 196650. Keep existing
  // numbers when adding entries.
  static const ScriptFunctionRecord kPairs[] = {
      VIF_PAIR(1, VIF_AddMatrix, kVifT),
      VIF_PAIR(2, VIF_Add, kVifT),
      VIF_PAIR(3, VIF_AddPos, kVifT),
      VIF_PAIR(4, VIF_Del, kVifT),
      VIF_PAIR(5, VIF_PosSet, kVifT),
      VIF_PAIR(6, VIF_MatrixSet, kVifT),
      VIF_PAIR(7, VIF_Clean, kVifT),
      VIF_PAIR(8, VIF_AddMatrixScale, kVifT),
      VIF_PAIR(9, VIF_MatrixScaleSet, kVifT),
      VIF_PAIR(10, VIF_ScaleSet, kVifT),
      VIF_PAIR(11, VIF_HorizonGet, kVifTOut),
      VIF_PAIR(12, VIF_SightGet, kVifTOut),
      VIF_PAIR(13, VIF_BankingGet, kVifTOut),
      VIF_PAIR(14, VIF_PosGet, kVifTOut),
      VIF_PAIR(15, VIF_ScaleGet, kVifTOut),
      VIF_PAIR(16, VIF_NumberVisualsGet, kVifT),
      VIF_PAIR(17, VIF_Visual_GeoKeyGet, kVifT),
      VIF_PAIR(18, VIF_Visual_InstanceNumberGet, kVifT),
      VIF_PAIR(19, VIF_Visual_GeoKeySet, kVifT),
      VIF_PAIR(20, VIF_Visual_MaterialSet, kVifT),
      VIF_PAIR(21, VIF_Visual_MaterialGet, kVifT),
      VIF_PAIR(22, VIF_Visual_Search, kVifT),
      VIF_PAIR(23, VIF_Visual_Add, kVifT),
      VIF_PAIR(24, VIF_Visual_Del, kVifT),
      VIF_PAIR(25, VIF_ChangeGeneratedToStatic, kVifT),
      VIF_PAIR(26, VIF_NoRenderingTimeGet, kVifT),
      VIF_PAIR(27, VIF_DrawMaskSet, kVifT),
      VIF_PAIR(28, VIF_DrawMaskGet, kVifT),
      VIF_PAIR(29, VIF_InstanceVisibilitySet, kVifT),
      VIF_PAIR(30, VIF_IsUsed, kVifT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef VIF_PAIR

}  // namespace

const ScriptFunctionRecord* VifLibraryFunctions(u32* count) { return VifFunctions(count); }

// Registers the same table that VifLibraryFunctions hands out, so the two cannot differ.
void RegisterVifLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = VifFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
