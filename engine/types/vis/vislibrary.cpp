// The visual type's script library: VIS_ functions on the calling script's visual modifier,
// MAT_ functions on multi-materials, MATANIM_ functions on material sets and their
// animation, and the PAINT_ and BRUSH_ families, registered but inert. Reads answer at once;
// every change the render thread may read goes out as a scene-object property record or a
// command to the material-set executor. Main thread.
#include <bit>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptkeywords.h"
#include "engine/types/vis/vislibrary.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldview.h"
#include "keel/memory/ref32.h"

// Multi-materials, material sets and geometry modifiers travel as their 32-bit references.
template <>
struct ScriptArg<RX3_MultiMaterial*> : ScriptResourceArg<RX3_MultiMaterial> {};
template <>
struct ScriptArg<RX3_MaterialSet*> : ScriptResourceArg<RX3_MaterialSet> {};
// A projection descriptor is passed by its reference, not by value.
template <>
struct ScriptArg<const RX3_ProjDesc*> : ScriptResourceArg<const RX3_ProjDesc> {};
// An array of material sets: the reference of its first 64-bit entry.
template <>
struct ScriptArg<const VisSetList*> : ScriptResourceArg<const VisSetList> {};

namespace {

// Read as a float, this is a finite value seven representable steps below the largest float.
// VIS_DistanceInViewportGet starts from it, so a script sees a huge distance when the viewport
// query writes none.
constexpr u32 kVisNoDistanceBits = 0x7F7FFFF8u;
// Upper end of the order range that VIS_ZListOrderSet hands on; larger values are clamped to it.
constexpr u32 kVisMaxDrawOrder = 7;
// Parameter id under which MAT_ActivateMaterialMask posts its mask.
constexpr u32 kVisActivateMaskId = 0x01000001u;

// The type test must come before the static_cast, which checks nothing itself. A null modifier and
// a modifier of another type both give null, so the functions below need no type test of their
// own.
VisModifier* VisOf(Modifier* modifier) {
  return modifier && modifier->IsType(VisModifier::kType) ? static_cast<VisModifier*>(modifier) : nullptr;
}

// Null has two causes here: the modifier is not a visual one, or it is but has no scene object at
// the moment. Callers treat both alike.
RX3_SceneObject* VisObjectOf(Modifier* modifier) {
  VisModifier* me = VisOf(modifier);
  return me ? me->SceneObject() : nullptr;
}

// The object-space box of the visual (the scene object's culling volume).
bool VisLocalBox(Modifier* modifier, mth::Bounds& out) {
  // The volume is asked for only when the object has a visual. On failure out is left unwritten,
  // so callers must test the result before they use the box.
  RX3_SceneObject* object = VisObjectOf(modifier);
  BoundingVolume* volume = object && object->GetVisual() ? object->GetBoundingVolume() : nullptr;
  if (!volume) return false;
  volume->GetLocalBounds(out);
  return true;
}

RX3_MultiMaterial* VisMultiMaterialOf(Modifier* modifier) {
  VisModifier* me = VisOf(modifier);
  return me ? me->GetMultiMaterial(0) : nullptr;
}

// The sign is tested before the narrowing, because -1 would otherwise turn into index 4294967295.
// The upper end is left to GetSet, and a null result means there is no such set.
RX3_MaterialSet* VisSetOf(Modifier* modifier, s64 setIndex) {
  RX3_MultiMaterial* multi = VisMultiMaterialOf(modifier);
  return multi && setIndex >= 0 ? multi->GetSet(static_cast<u32>(setIndex)) : nullptr;
}

// Shared lookup of VIS_GOMIdGet and VIS_GOMGetIdLOD, which differ only in the visual they pass. A
// missing visual or geometric ends in null, the same answer as a modifier that is not found.
RX3_GeometryModifier* VisFindGom(RX3_Visual* visual, s64 kind, s64 n) {
  const RX3_geometric* geometric = visual ? visual->GetGeometric(-1) : nullptr;
  return geometric ? geometric->FindModifier(static_cast<u32>(kind), static_cast<u32>(n)) : nullptr;
}
}  // namespace

// --- Visual functions -------------------------------------------------------------------------

void VIS_DrawMaskSet(Modifier* me, s64 set, s64 clear) {
  // The set bits are added first and the clear bits removed after, so a bit named in both ends up
  // cleared. With a mask of 0x5, set 0x2 and clear 0x3, the union is 0x7 and the pushed mask is
  // 0x4.
  if (RX3_SceneObject* object = VisObjectOf(me))
    RX3_PushDrawMaskCommand(object, (object->GetRenderMask() | static_cast<u32>(set)) & ~static_cast<u32>(clear));
}

// A result of 0 can mean an empty mask or no scene object; a script cannot tell the two apart.
s64 VIS_DrawMaskGet(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetRenderMask() : 0;
}

RX3_MultiMaterial* VIS_MaterialGet(Modifier* me) { return VisMultiMaterialOf(me); }

// Searches the visual the object currently holds; VIS_GOMGetIdLOD searches the geometry of a
// chosen level instead.
RX3_GeometryModifier* VIS_GOMIdGet(Modifier* me, s64 kind, s64 n) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? VisFindGom(object->GetVisual(), kind, n) : nullptr;
}

// The corner is in object space, without the owner's transform. Without a box *out keeps its
// previous contents; the same holds for VIS_BVMinGet and VIS_BVCenterGet.
void VIS_BVMaxGet(Modifier* me, mth::Vector3* out) {
  mth::Bounds box;
  if (VisLocalBox(me, box)) *out = box.max;
}

void VIS_BVMinGet(Modifier* me, mth::Vector3* out) {
  mth::Bounds box;
  if (VisLocalBox(me, box)) *out = box.min;
}

void VIS_MaterialSet(Modifier* me, RX3_MultiMaterial* multiMaterial) {
  if (RX3_SceneObject* object = VisObjectOf(me)) RX3_SceneObject::PushMultiMaterial(object, multiMaterial);
}

// Joins three sources: the view picked by viewport, the visual's object-space box and the owner's
// world transform, which places that box in the world for the projection. If one of them is
// missing, the function returns 0 before either corner is touched. Otherwise the result tells
// whether the projection succeeded.
s64 VIS_BVView3Dto2DRect(Modifier* me, s64 viewport, mth::Vector3* cornerMin, mth::Vector3* cornerMax) {
  WorldView* view = viewport >= 0 ? WorldManager::Get().GetView(static_cast<u32>(viewport)) : nullptr;
  GameObject* owner = me ? me->OwnerObject() : nullptr;
  mth::Bounds box;
  if (!view || !owner || !VisLocalBox(me, box)) return 0;
  return view->viewport.ProjectBoxToScreenRect(box.min, box.max, *owner->GetWorldTransform(), *cornerMin, *cornerMax)
             ? 1
             : 0;
}

// The ratio is a byte, so scripts get 0 to 255 and not a fraction. It stays 0 when the modifier is
// not a visual one or the query writes nothing. The null arguments are outputs of the query that
// are not wanted here.
s64 VIS_RatioInViewportGet(Modifier* me, s64 viewport) {
  u8 ratio = 0;
  if (VisOf(me)) WorldManager::Get().BoxInViewport(static_cast<s32>(viewport), me, nullptr, &ratio, nullptr);
  return ratio;
}

// There are two different fallbacks: 0 when the modifier is not a visual one, and the huge start
// value when it is but the query leaves the distance unwritten. A script that looks for the
// nearest visual must therefore not take 0 as proof of closeness.
f32 VIS_DistanceInViewportGet(Modifier* me, s64 viewport) {
  f32 distance = std::bit_cast<f32>(kVisNoDistanceBits);
  if (VisOf(me)) WorldManager::Get().BoxInViewport(static_cast<s32>(viewport), me, nullptr, nullptr, &distance);
  return VisOf(me) ? distance : 0.0f;
}

// The comparison is unsigned, so negative orders land at the top of the range and not at 0: 3
// stays 3, 12 becomes 7, and -1 becomes 4294967295 and then 7.
void VIS_ZListOrderSet(Modifier* me, s64 order) {
  const u32 value = static_cast<u32>(order) > kVisMaxDrawOrder ? kVisMaxDrawOrder : static_cast<u32>(order);
  if (RX3_SceneObject* object = VisObjectOf(me)) RX3_SceneObject::SetZListOrder(object, value);
}

s64 VIS_ZListOrderGet(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetDrawOrder() : 0;
}

// Has no effect, but stays in the table so that scripts naming it still resolve.
void VIS_ShadowColorSet(Modifier*, s64) {}

// A negative level is refused before the geometry lookup. The static_cast relies on the geometry
// of a visual's scene object being an RX3_Visual; nothing checks that at run time.
RX3_GeometryModifier* VIS_GOMGetIdLOD(Modifier* me, s64 kind, s64 n, s64 level) {
  VisModifier* vis = VisOf(me);
  if (!vis || !vis->SceneObject() || level < 0) return nullptr;
  auto* visual = static_cast<RX3_Visual*>(vis->SceneObject()->GetGeometry(static_cast<s32>(level)));
  return VisFindGom(visual, kind, n);
}

// Renderer clock minus the time of the last draw, so the value grows while the object is not
// drawn. Without an object or a renderer it is 0, which reads the same as an object drawn just
// now.
f32 VIS_NoRenderingTimeGet(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return object && renderer ? static_cast<f32>(renderer->GetClock()) - object->GetLastDrawnTime() : 0.0f;
}

// Midpoint of the object-space box: corners (0, 0, 0) and (2, 4, 6) give (1, 2, 3).
void VIS_BVCenterGet(Modifier* me, mth::Vector3* out) {
  mth::Bounds box;
  if (VisLocalBox(me, box)) *out = (box.min + box.max) * 0.5f;
}

// Looks up the key from the loaded visual, the opposite direction to MATANIM_CreateGlobalAnim,
// which goes from key to object. 0 stands for no key, and that function also refuses 0.
u32 VIS_GeoGetKey(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  loa::Interface* service = loa::GetInterface();
  return object && object->GetVisual() && service ? service->KeyOf(object->GetVisual()) : 0;
}

// Only the low 32 bits of the script integer are kept as the colour.
void VIS_InstanceColorSet(Modifier* me, s64 colour) {
  if (RX3_SceneObject* object = VisObjectOf(me)) RX3_SceneObject::PushInstanceColor(object, static_cast<u32>(colour));
}

s64 VIS_InstanceColorGet(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetInstanceColor() : 0;
}

// The three values are stored before the render elements are invalidated, so whatever reacts to
// the invalidation finds the new ones. Keep the two calls together and in this order.
void VIS_InstanceExtraSet(Modifier* me, f32 x, f32 y, f32 z) {
  RX3_SceneObject* object = VisObjectOf(me);
  if (!object) return;
  object->SetInstanceExtra({x, y, z});
  object->InvalidateRenderElements();
}

f32 VIS_InstanceExtraGetX(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetInstanceExtra().x : 0.0f;
}

f32 VIS_InstanceExtraGetY(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetInstanceExtra().y : 0.0f;
}

f32 VIS_InstanceExtraGetZ(Modifier* me) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object ? object->GetInstanceExtra().z : 0.0f;
}

void VIS_SetViewportVisibility(Modifier* me, s64 value, s64 mask) {
  if (VisModifier* vis = VisOf(me)) vis->SetViewportVisibility(static_cast<u32>(value), static_cast<u32>(mask));
}

// Only the low 16 bits of element count, so 0x10002 selects element 2. The scene object goes along
// with the lookup, unlike in VisSetOf and MAT_SoundTypeIdGet, which ask the multi-material for a
// set by index alone.
RX3_MaterialSet* VIS_SubMaterialGet(Modifier* me, s64 element) {
  RX3_MultiMaterial* multi = VisMultiMaterialOf(me);
  return multi ? multi->GetMaterialSet(static_cast<u32>(element) & 0xFFFFu, VisObjectOf(me)) : nullptr;
}

// Answers 1 for every argument; no occlusion state is consulted.
s64 VIS_GetOcclusionVisibility(s64) { return 1; }

void VIS_SkinningBufferGet(s64, s64, s64) {}

// --- Multi-materials --------------------------------------------------------------------------

s64 MAT_SubCountGet(RX3_MultiMaterial* multiMaterial) { return multiMaterial ? multiMaterial->GetCount() : 0; }

// The index is cut to its low 16 bits, so -1 asks for set 65535. A missing multi-material or set
// gives 0.
s64 MAT_SoundTypeIdGet(RX3_MultiMaterial* multiMaterial, s64 index) {
  RX3_MaterialSet* set = multiMaterial ? multiMaterial->GetSet(static_cast<u32>(index) & 0xFFFFu) : nullptr;
  return set ? set->m_SoundTypeId : 0;
}

// The executor call takes a float, so the mask travels as a bit pattern and not as a number. Mask
// 1 is sent as the float whose bits are 0x00000001, not as 1.0f, whose bits are 0x3F800000. A
// numeric conversion would also lose low bits of masks above 24 bits. Whoever reads the parameter
// must take the bits back the same way.
void MAT_ActivateMaterialMask(RX3_MaterialSet* set, s64 index, s64 mask) {
  RX3_MaterialSetExecutor::PostSetFloat(set, static_cast<s32>(index), kVisActivateMaskId,
                                        std::bit_cast<f32>(static_cast<u32>(mask)));
}

// --- Material sets ----------------------------------------------------------------------------

u32 VisLevelCount(const RX3_MaterialSet* set) {
  // Counts the set's own materials plus those in the sets of each material's levels, one step
  // deep: levels of the materials found there are not followed. A set of 2 materials whose first
  // has level sets of 3 and 1 materials counts 2 + 3 + 1 = 6.
  if (!set) return 0;
  u32 count = set->GetMaterialCount();
  for (u32 i = 0; i < set->GetMaterialCount(); ++i) {
    const RX3_Material* material = set->GetMaterial(i);
    const RX3_MultiMaterial* levels = material ? material->GetLevels() : nullptr;
    // The test of levels in the loop condition makes a material without levels add nothing.
    for (u32 s = 0; levels && s < levels->GetCount(); ++s)
      if (const RX3_MaterialSet* sub = levels->GetSet(s)) count += sub->GetMaterialCount();
  }
  return count;
}

// Finds the material at position n in the numbering that VisLevelCount counts: first the set's own
// materials, then the level sets in order. Both walks must visit the same sets in the same order,
// or positions below the count would miss. With 2 own materials and level sets of 3 and 1, n = 5
// becomes 3, then 0, and picks the only material of the second level set.
const RX3_Material* VisLevelMaterial(const RX3_MaterialSet* set, u32 n) {
  if (!set) return nullptr;
  if (n < set->GetMaterialCount()) return set->GetMaterial(n);
  n -= set->GetMaterialCount();
  for (u32 i = 0; i < set->GetMaterialCount(); ++i) {
    const RX3_Material* material = set->GetMaterial(i);
    const RX3_MultiMaterial* levels = material ? material->GetLevels() : nullptr;
    for (u32 s = 0; levels && s < levels->GetCount(); ++s) {
      const RX3_MaterialSet* sub = levels->GetSet(s);
      // An empty slot uses up no positions, just as VisLevelCount adds nothing for it.
      if (!sub) continue;
      if (n < sub->GetMaterialCount()) return sub->GetMaterial(n);
      // From here n is relative to the next level set.
      n -= sub->GetMaterialCount();
    }
  }
  return nullptr;
}

// The key must name a multi-material, since the cast does not check the object's type. The set
// returned is the one GetSet finds in that multi-material, so changes posted to it are not
// confined to one scene object. The source is posted for saving before the script receives the
// set, and so ahead of any change the script posts through it.
RX3_MaterialSet* MATANIM_CreateGlobalAnim(u32 key, s64 index) {
  loa::Interface* service = loa::GetInterface();
  auto* multi = service && key ? static_cast<RX3_MultiMaterial*>(service->ObjectOf(key)) : nullptr;
  RX3_MaterialSet* set = multi && index >= 0 ? multi->GetSet(static_cast<u32>(index)) : nullptr;
  if (set) RX3_MaterialSetExecutor::PostSaveSource(set);
  return set;
}

// The set comes from the scene object of the calling modifier, not from a key as in
// MATANIM_CreateGlobalAnim, and no saving of the source is posted here.
RX3_MaterialSet* MATANIM_CreateInstanceAnim(Modifier* me, s64 index) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object && index >= 0 ? object->CreateInstanceMaterialSet(static_cast<u32>(index)) : nullptr;
}

void MATANIM_ReflectSource(RX3_MaterialSet* set) { RX3_MaterialSetExecutor::PostReflectSource(set); }

void MATANIM_ProcessChanges(RX3_MaterialSet* set) { RX3_MaterialSetExecutor::PostInvalidate(set, 0); }

// The index selects the material within the set and the id its parameter. The index stays signed
// on its way to the executor, whereas the getters below turn it into an unsigned one.
void MATANIM_SetFloat(RX3_MaterialSet* set, s64 index, s64 id, f32 value) {
  RX3_MaterialSetExecutor::PostSetFloat(set, static_cast<s32>(index), static_cast<u32>(id), value);
}

void MATANIM_SetFloat2(RX3_MaterialSet* set, s64 index, s64 id, f32 x, f32 y) {
  RX3_MaterialSetExecutor::PostSetFloat2(set, static_cast<s32>(index), static_cast<u32>(id), x, y);
}

void MATANIM_SetFloat4(RX3_MaterialSet* set, s64 index, s64 id, f32 x, f32 y, f32 z, f32 w) {
  RX3_MaterialSetExecutor::PostSetFloat4(set, static_cast<s32>(index), static_cast<u32>(id), x, y, z, w);
}

void MATANIM_SetInt(RX3_MaterialSet* set, s64 index, s64 id, s64 value) {
  RX3_MaterialSetExecutor::PostSetInt(set, static_cast<s32>(index), static_cast<u32>(id), static_cast<s32>(value));
}

// Reads from the set itself, without going through the executor that carries the writes. The -1
// for a null set looks the same as a parameter that holds -1; MATANIM_GetFloat answers -1.0f in
// the same way.
s64 MATANIM_GetInt(RX3_MaterialSet* set, s64 index, s64 id) {
  return set ? set->GetIntParam(static_cast<u32>(index), static_cast<u32>(id)) : -1;
}

f32 MATANIM_GetFloat(RX3_MaterialSet* set, s64 index, s64 id) {
  return set ? set->GetFloatParam(static_cast<u32>(index), static_cast<u32>(id)) : -1.0f;
}

namespace {

// The sets among the first count 64-bit entries (0 entries skipped), each addressed at its
// last material.
template <class Post>
void VisOutlines(const VisSetList* list, s64 count, Post post) {
  // The caller must supply at least count entries, as the list carries no length that is checked
  // here.
  if (!list || count <= 0) return;
  const u64* entries = list->entries;
  for (s64 i = 0; i < count; ++i) {
    u64 entry;
    // Copying the bytes makes the read independent of the alignment of the script's array.
    std::memcpy(&entry, entries + i, sizeof(entry));
    if (entry == 0) continue;
    // Entries are 64 bits apart, but only the low 32 bits hold the reference. An entry whose low
    // half resolves to null is skipped by the next test.
    auto* set = static_cast<RX3_MaterialSet*>(Keel::FromRef32(static_cast<u32>(entry)));
    // The last material has index count - 1, so a set of 3 materials is addressed at 2. The count
    // is made signed first, so an empty set yields -1 and not a huge index.
    if (set) post(set, static_cast<s32>(set->GetMaterialCount()) - 1);
  }
}

}  // namespace

// Posts one command per set found, so the index sent can differ from set to set with the number of
// its materials.
void MATANIM_OutlinesSetInt(const VisSetList* list, s64 count, s64 id, s64 value) {
  VisOutlines(list, count, [&](RX3_MaterialSet* set, s32 last) {
    RX3_MaterialSetExecutor::PostSetInt(set, last, static_cast<u32>(id), static_cast<s32>(value));
  });
}

void MATANIM_OutlinesSetFloat(const VisSetList* list, s64 count, s64 id, f32 value) {
  VisOutlines(list, count, [&](RX3_MaterialSet* set, s32 last) {
    RX3_MaterialSetExecutor::PostSetFloat(set, last, static_cast<u32>(id), value);
  });
}

// Tells whether at least one element of the visual draws with the given set, by going through the
// elements and working out the set each one ends up using.
s64 MATANIM_MatAnimSubIsValidGet(Modifier* me, s64 setIndex) {
  RX3_SceneObject* object = VisObjectOf(me);
  RX3_MultiMaterial* multi = VisMultiMaterialOf(me);
  RX3_Visual* visual = object ? object->GetVisual() : nullptr;
  // The test for an empty multi-material also protects the subtraction below, which would wrap to
  // 4294967295 at a count of 0.
  if (!visual || !multi || multi->GetCount() == 0) return 0;
  const u32 last = multi->GetCount() - 1u;
  for (u32 i = 0; i < visual->GetElementCount(); ++i) {
    const RX3_GeometricElement* element = visual->GetElement(i);
    if (!element) continue;
    // An element whose material number lies past the end counts as using the last set. With 3
    // sets, an element numbered 7 uses set 2, so asking for set 2 gives 1 and asking for set 7
    // gives 0.
    const u32 used = element->material > last ? last : element->material;
    // Comparing in 64 bits keeps a negative setIndex from matching an element.
    if (static_cast<s64>(used) == setIndex) return 1;
  }
  return 0;
}

// Here n is a position in the numbering of VisLevelMaterial, so it can reach materials inside
// levels. Valid values run from 0 to one less than MATANIM_NbrLevelGet returns for the same set;
// outside them the result is 0.
s64 MATANIM_CustomBitsGet(Modifier* me, s64 setIndex, s64 n) {
  const RX3_Material* material = n >= 0 ? VisLevelMaterial(VisSetOf(me, setIndex), static_cast<u32>(n)) : nullptr;
  return material ? material->m_CustomBits : 0;
}

// The class name must match exactly, including case. A missing set, material or name gives 0.
s64 MATANIM_TestType(RX3_MaterialSet* set, s64 index, const char* name) {
  const RX3_Material* material = set && index >= 0 ? set->GetMaterial(static_cast<u32>(index)) : nullptr;
  const char* kind = material ? material->GetClassName() : nullptr;
  return kind && name && std::strcmp(kind, name) == 0 ? 1 : 0;
}

void MATANIM_MergeMatTo(RX3_MaterialSet* set, u32 key, s64 element) {
  RX3_MaterialSetExecutor::PostMerge(set, key, static_cast<s32>(element));
}

// Gives the bound for n in MATANIM_CustomBitsGet; 0 when the set does not exist.
s64 MATANIM_NbrLevelGet(Modifier* me, s64 setIndex) { return VisLevelCount(VisSetOf(me, setIndex)); }

RX3_MaterialSet* MATANIM_CreateInstanceAnimSpec(Modifier* me, s64 index, RX3_MaterialSet* source) {
  RX3_SceneObject* object = VisObjectOf(me);
  return object && index >= 0 ? object->CreateInstanceMaterialSetFrom(static_cast<u32>(index), source) : nullptr;
}

// Unlike MATANIM_CustomBitsGet, the index covers only the set's own materials and does not
// continue into their levels.
s64 MATANIM_CustomBitsGetInst(RX3_MaterialSet* set, s64 index) {
  const RX3_Material* material = set && index >= 0 ? set->GetMaterial(static_cast<u32>(index)) : nullptr;
  return material ? material->m_CustomBits : 0;
}

// Calls the set directly instead of posting a command; any nonzero flag counts as true.
void MATANIM_DeclareNeededMaterial(RX3_MaterialSet* set, s64 flag) {
  if (set) set->SetResourcesNeeded(flag != 0);
}

// Both references are tested first, so a command is posted only with a set and a descriptor. The
// flag is reduced to 0 or 1: a script value of 5 is sent as 1.
void MATANIM_AddProjDesc(RX3_MaterialSet* set, s64 index, const RX3_ProjDesc* descriptor, s64 value, s64 flag) {
  if (!set || !descriptor) return;
  RX3_MaterialSetExecutor::PostSetProjDesc(set, static_cast<s32>(index), descriptor, static_cast<u32>(value),
                                           flag != 0 ? 1u : 0u);
}

// Accepts its arguments and does nothing with them.
void MATANIM_AddHole(RX3_MaterialSet*, s64, const mth::Vector3*, const mth::Vector3*, f32, f32, f32, f32, s64) {}

// --- Inert painting and brushes ---------------------------------------------------------------

void PAINT_GetUV() {}
// The value returned here does not reach a script through the registered record, because
// VisInertAdapter does not call the native function.
s64 PAINT_AddItem() { return 0; }
void PAINT_UpdateItem() {}
void PAINT_UpdateTile() {}
void PAINT_UpdateColor() {}
void PAINT_RemoveAllItems() {}
void PAINT_RemoveItem() {}
s64 PAINT_GetClosestItem() { return 0; }
void BRUSH_DrawItem() {}
s64 BRUSH_AddItem() { return 0; }
void BRUSH_Reset() {}
void BRUSH_GenerateMipMapLevels() {}

// --- Registration -----------------------------------------------------------------------------

namespace {

// The inert families leave the stack as it is and end the evaluation.
u8* VisInertAdapter(u8*) { return nullptr; }

// Builds the record by hand so that it carries VisInertAdapter in place of an adapter made for the
// signature. The native pointer is stored for the record only; its type is erased by the cast, so
// it would have to be cast back before being called.
template <auto Native>
ScriptFunctionRecord VisInert(u32 entry, const char* name) {
  return {&VisInertAdapter, reinterpret_cast<ScriptNative>(Native), ScriptRegistry::MakeId(entry, VisModifier::kType),
          0, kScriptKindFunction, name, 0};
}

// Goes with the functions whose first parameter is the calling script's Modifier; those that work
// on a passed reference or plain numbers use 0. Options and signature must be changed together.
constexpr u32 kT = kScriptAdapterTargetInstance;
// Used by the three box functions that return a single vector through their out pointer.
constexpr u32 kTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kO = VisModifier::kType;

// The function's own identifier becomes the registered name through #native, so renaming a
// function here also changes the name under which it is registered.
#define VIS_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kO, #native)

const ScriptFunctionRecord* VisFunctions(u32* count) {
  // Static storage keeps the records alive after the call, as callers receive a pointer and not a
  // copy. The table is built on the first call and reused after that. An entry's number goes into
  // its id, so numbers must stay unique and unchanged for existing scripts.
  static const ScriptFunctionRecord kPairs[] = {
      VIS_PAIR(1, VIS_DrawMaskSet, kT),
      VIS_PAIR(2, VIS_DrawMaskGet, kT),
      VIS_PAIR(13, VIS_MaterialGet, kT),
      VIS_PAIR(14, VIS_GOMIdGet, kT),
      VIS_PAIR(19, VIS_BVMaxGet, kTOut),
      VIS_PAIR(20, VIS_BVMinGet, kTOut),
      VIS_PAIR(22, VIS_MaterialSet, kT),
      VIS_PAIR(25, VIS_BVView3Dto2DRect, kT),
      VIS_PAIR(26, VIS_RatioInViewportGet, kT),
      VIS_PAIR(27, VIS_DistanceInViewportGet, kT),
      VIS_PAIR(29, VIS_ZListOrderSet, kT),
      VIS_PAIR(30, VIS_ZListOrderGet, kT),
      VIS_PAIR(31, VIS_ShadowColorSet, kT),
      VIS_PAIR(32, VIS_GOMGetIdLOD, kT),
      VIS_PAIR(33, VIS_NoRenderingTimeGet, kT),
      VIS_PAIR(34, VIS_BVCenterGet, kTOut),
      VIS_PAIR(40, VIS_GeoGetKey, kT),
      VIS_PAIR(41, VIS_InstanceColorSet, kT),
      VIS_PAIR(42, VIS_InstanceColorGet, kT),
      VIS_PAIR(43, VIS_InstanceExtraSet, kT),
      VIS_PAIR(44, VIS_InstanceExtraGetX, kT),
      VIS_PAIR(45, VIS_InstanceExtraGetY, kT),
      VIS_PAIR(46, VIS_InstanceExtraGetZ, kT),
      VIS_PAIR(115, MAT_SubCountGet, 0),
      VIS_PAIR(118, MAT_SoundTypeIdGet, 0),
      VIS_PAIR(170, MATANIM_CreateGlobalAnim, 0),
      VIS_PAIR(171, MATANIM_CreateInstanceAnim, kT),
      VIS_PAIR(172, MATANIM_ReflectSource, 0),
      VIS_PAIR(173, MATANIM_ProcessChanges, 0),
      VIS_PAIR(174, MATANIM_SetFloat, 0),
      VIS_PAIR(175, MATANIM_SetFloat2, 0),
      VIS_PAIR(176, MATANIM_SetFloat4, 0),
      VIS_PAIR(177, MATANIM_SetInt, 0),
      VIS_PAIR(178, MATANIM_GetInt, 0),
      VIS_PAIR(179, MATANIM_GetFloat, 0),
      VIS_PAIR(181, MATANIM_OutlinesSetInt, 0),
      VIS_PAIR(182, MATANIM_OutlinesSetFloat, 0),
      VIS_PAIR(183, MATANIM_MatAnimSubIsValidGet, kT),
      VIS_PAIR(184, MATANIM_CustomBitsGet, kT),
      VIS_PAIR(185, MATANIM_TestType, 0),
      VIS_PAIR(186, MATANIM_MergeMatTo, 0),
      VIS_PAIR(187, MATANIM_NbrLevelGet, kT),
      VIS_PAIR(188, MATANIM_CreateInstanceAnimSpec, kT),
      VIS_PAIR(189, MATANIM_CustomBitsGetInst, 0),
      VIS_PAIR(190, MATANIM_DeclareNeededMaterial, 0),
      VisInert<&PAINT_GetUV>(200, "PAINT_GetUV"),
      VisInert<&PAINT_AddItem>(201, "PAINT_AddItem"),
      VisInert<&PAINT_UpdateItem>(202, "PAINT_UpdateItem"),
      VisInert<&PAINT_UpdateTile>(203, "PAINT_UpdateTile"),
      VisInert<&PAINT_UpdateColor>(204, "PAINT_UpdateColor"),
      VisInert<&PAINT_RemoveAllItems>(205, "PAINT_RemoveAllItems"),
      VisInert<&PAINT_RemoveItem>(206, "PAINT_RemoveItem"),
      VisInert<&PAINT_GetClosestItem>(207, "PAINT_GetClosestItem"),
      VisInert<&BRUSH_DrawItem>(208, "BRUSH_DrawItem"),
      VisInert<&BRUSH_AddItem>(209, "BRUSH_AddItem"),
      VisInert<&BRUSH_Reset>(210, "BRUSH_Reset"),
      VisInert<&BRUSH_GenerateMipMapLevels>(211, "BRUSH_GenerateMipMapLevels"),
      VIS_PAIR(591, VIS_SetViewportVisibility, kT),
      VIS_PAIR(592, MAT_ActivateMaterialMask, 0),
      VIS_PAIR(593, VIS_SubMaterialGet, kT),
      VIS_PAIR(594, MATANIM_AddProjDesc, 0),
      VIS_PAIR(601, MATANIM_AddHole, 0),
      VIS_PAIR(602, VIS_GetOcclusionVisibility, 0),
      VIS_PAIR(700, VIS_SkinningBufferGet, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef VIS_PAIR

}  // namespace

// Gives access to the same table without registering anything.
const ScriptFunctionRecord* VisLibraryFunctions(u32* count) { return VisFunctions(count); }

// Registers the shared field keywords first and then the whole function table. The loop runs over
// twelve numbers and leaves out n = 3, so eleven keywords are registered.
void RegisterVisLibrary() {
  // The field keywords 2001 to 2012 but 2004: the registry keeps one record per id, so the
  // other type libraries that register them again change nothing.
  for (u32 n = 0; n <= 11; ++n)
    if (n != 3) ScriptRegistry::Register(ScriptKeyword::FieldRecord(ScriptLibraryFunctionId(2001 + n)));
  u32 count = 0;
  // This call also fills count, so it has to come before RegisterAll.
  const ScriptFunctionRecord* functions = VisFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
