// OBJ_ hierarchy, flag, rank, category-list, sector and bounding-volume functions, and the
// LST_ functions over the world manager's category lists.
#include "engine/base/containers/pointerarray.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/scriptlibs/scriptlibobj_internal.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace objlib {
namespace {

// ChildrenGet tests this bit on the child and not on the object it is called for.
constexpr u32 kChildHidden = 0x20000000;  // status flag of children ChildrenGet skips
constexpr u32 kCullingRefresh = 0x10;     // render-object refresh of the culling distance
constexpr u32 kSpecialRenderRefresh = 0x101;

// Category list n, or null outside 0 to 15.
PointerArray* CategoryList(s64 n) {
  // The check runs on the signed 64-bit value, so a negative index from a script is refused before
  // it can reach the array. Callers have to handle the null.
  if (n < 0 || n >= static_cast<s64>(WorldManager::kCategoryCount)) return nullptr;
  return &WorldManager::Get().categoryLists[n];
}

mth::Bounds LocalBounds(GameObject* o) {
  // Starts zeroed, so a field the call leaves unwritten reads as zero and not as stack content.
  mth::Bounds b = {};
  o->GetLocalBoundingVolume(b);
  return b;
}

}  // namespace
}  // namespace objlib

// ---- Hierarchy -------------------------------------------------------------------------

void OBJ_HieSetFather(GameObject* o, GameObject* father) {
  // SetFather is used only on an object that already has a link; without one, the link is created
  // with the father already in place.
  if (o->link)
    o->SetFather(father);
  else
    o->CreateLink(nullptr, father);
}

void OBJ_HieResetFather(GameObject* o) {
  // An object without a link is left as it is; no link is made just to hold a null father.
  if (o->link) o->SetFather(nullptr);
}

GameObject* OBJ_HieGetFather(GameObject* o) { return o->GetFather(); }
GameObject* OBJ_HieGetFatherInit(GameObject* o) { return o->GetInitialFather(); }

s64 OBJ_ChildrenGet(GameObject* o, u32* dst, s64 n) {
  // From here on n is the count Elements gives for dst, and the loop never writes past it.
  n = ScriptArgumentExtents::Elements(dst, n);
  s64 copied = 0;
  // Skipped children take no room in dst. With five children, the second one hidden and n = 3, the
  // entries are children 0, 2 and 3, and the result is 3.
  for (u32 i = 0; i < o->ChildCount() && copied < n; ++i) {
    GameObject* child = o->Child(i);
    if (!child || (child->statusFlags & objlib::kChildHidden)) continue;
    dst[copied++] = Keel::ToRef32(child);
  }
  return copied;
}

// An object with no attachment has no owner and gives null.
GameObject* OBJ_OwnerGet(GameObject* o) { return o->attachment ? o->attachment->carrier : nullptr; }

// ---- Flags, ranks and state ------------------------------------------------------------

s64 OBJ_StatusGet(GameObject* o) { return static_cast<s32>(o->statusFlags); }
// The cast to s32 sign-extends, so a flag word with bit 31 set reaches the script as a negative
// number.
s64 OBJ_ControlGet(GameObject* o) { return static_cast<s32>(o->controlFlags); }
s64 OBJ_ControlTest(GameObject* o, s64 mask) { return (o->controlFlags & static_cast<u32>(mask)) != 0; }

void OBJ_ControlSet(GameObject* o, s64 set, s64 clear) {
  const u32 s = static_cast<u32>(set), c = static_cast<u32>(clear);
  // Clearing comes first, so a bit named in both masks ends up set: flags 0110 with set 0010 and
  // clear 0011 give 0110. OBJ_CustomBitsSet resolves the same overlap the other way.
  o->controlFlags = s | (o->controlFlags & ~c);
  o->UpdateApplyState();
  o->UpdateRenderState();
  // The test looks at the masks, not at what changed, so naming the bit refreshes the render
  // objects even if it already had that value.
  if ((s | c) & GameObject::kCtlSpecialRender) o->UpdateRenderObjects(objlib::kSpecialRenderRefresh);
}

void OBJ_ControlApplySet(GameObject* o, s64 on) {
  const u32 was = o->controlFlags;
  if (on)
    o->controlFlags |= GameObject::kCtlApply;
  else
    o->controlFlags &= ~GameObject::kCtlApply;
  // Setting the value the flag already has skips the state update.
  if (was != o->controlFlags) o->UpdateApplyState();
}

void OBJ_ControlRenderSet(GameObject* o, s64 on) {
  if (on)
    o->SetControlFlags(GameObject::kCtlRender, 0);
  else
    o->SetControlFlags(0, GameObject::kCtlRender);
}

void OBJ_ControlOldPosSet(GameObject* o, s64 on) {
  const bool keeps = (o->controlFlags & GameObject::kCtlKeepOld) != 0;
  // SetKeepOldTransform is called only when the setting really changes.
  if (keeps != (on != 0)) o->SetKeepOldTransform(on != 0);
}

// Reads kCtlApplyState, not the kCtlApply flag that OBJ_ControlApplySet writes; OBJ_IsRender does
// the same with the render pair.
s64 OBJ_IsApply(GameObject* o) { return (o->controlFlags & GameObject::kCtlApplyState) != 0; }
s64 OBJ_IsRender(GameObject* o) { return (o->controlFlags & GameObject::kCtlRenderState) != 0; }
s64 OBJ_IsDying(GameObject* o) { return (o->statusFlags & GameObject::kStDisabled) != 0; }
s64 OBJ_IsDuplicated(GameObject* o) { return (o->statusFlags & GameObject::kStDuplicate) != 0; }

// Each flag is handled by itself, and its update runs only if it was missing, so an object that
// has both is not touched.
void OBJ_Resurrect(GameObject* o) {
  if (!(o->controlFlags & GameObject::kCtlApply)) {
    o->controlFlags |= GameObject::kCtlApply;
    o->UpdateApplyState();
  }
  if (!(o->controlFlags & GameObject::kCtlRender)) {
    o->controlFlags |= GameObject::kCtlRender;
    o->UpdateRenderState();
  }
}

s64 OBJ_CustomBitsGet(GameObject* o) { return static_cast<s32>(o->customBits); }
void OBJ_CustomBitsSet(GameObject* o, s64 set, s64 clear) {
  // Clearing comes last, so a bit in both masks ends up clear: 0110 with set 0010 and clear 0011
  // gives 0100.
  o->customBits = (o->customBits | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}
void OBJ_CustomBitsNot(GameObject* o, s64 mask) { o->customBits ^= static_cast<u32>(mask); }
s64 OBJ_CustomBitsTest(GameObject* o, s64 mask) { return (o->customBits & static_cast<u32>(mask)) != 0; }

s64 OBJ_ApplyRankGet(GameObject* o) { return o->applyRank; }

// The object moves to the list of its new rank; one that was in no apply list joins none.
void OBJ_ApplyRankSet(GameObject* o, s64 r) {
  // Only the low 8 bits count, and the comparison below uses the cut value: 256 becomes 0 and
  // changes nothing on an object of rank 0.
  const u8 rank = static_cast<u8>(r);
  if (rank == o->applyRank) return;
  WorldManager& manager = WorldManager::Get();
  const bool listed = (o->controlFlags & GameObject::kCtlInApplyLists) != 0;
  // Removal has to happen while applyRank still holds the old rank, and the add after the new one
  // is stored. Membership was read beforehand, so the add does not depend on what removal does to
  // the flags.
  if (listed) manager.RemoveFromApplyList(o);
  o->applyRank = rank;
  if (listed) manager.AddToApplyList(o);
}

s64 OBJ_RenderRankGet(GameObject* o) { return o->renderRank; }

void OBJ_RenderRankSet(GameObject* o, s64 r) {
  const u8 rank = static_cast<u8>(r);
  if (rank == o->renderRank) return;
  WorldManager& manager = WorldManager::Get();
  const bool listed = (o->controlFlags & GameObject::kCtlInUpdateLists) != 0;
  // Same order as in OBJ_ApplyRankSet, but for the update lists and their own membership flag.
  if (listed) manager.RemoveFromUpdateList(o);
  o->renderRank = rank;
  if (listed) manager.AddToUpdateList(o);
}

void OBJ_SetWorldPause(GameObject* o, s64 channel, s64 on) {
  u32 bit = 0;
  if (channel == 0) bit = GameObject::kStApplyPaused0;
  if (channel == 1) bit = GameObject::kStApplyPaused1;
  // Channels other than 0 and 1 select no bit and are ignored.
  if (!bit) return;
  if (on)
    o->statusFlags |= bit;
  else
    o->statusFlags &= ~bit;
}

void OBJ_WakeUpSet(GameObject* o) { WorldManager::Get().activators.Append(o); }
void OBJ_UpdateCullingDistance(GameObject* o) { o->UpdateRenderObjects(objlib::kCullingRefresh); }
void OBJ_SetViewportVisibility(GameObject* o, s64 a, GameObject* b) {
  o->SetViewportVisibility(static_cast<u32>(a), Keel::ToRef32(b));
}

// ---- Category lists, filters and sectors -----------------------------------------------

s64 OBJ_ListGet(GameObject* o) { return o->listBits; }
// The mask keeps 16 bits, one for each category list from 0 to 15.
void OBJ_ListSet(GameObject* o, s64 bits) { WorldManager::Get().SetListBits(o, static_cast<u32>(bits) & 0xFFFF); }

s64 LST_ObjectNbGet(GameObject*, s64 list) {
  PointerArray* entries = objlib::CategoryList(list);
  return entries ? entries->Count() : 0;
}

GameObject* LST_ObjectGet(GameObject*, s64 list, s64 i) {
  PointerArray* entries = objlib::CategoryList(list);
  // The index is compared in 64 bits before it is narrowed, so 4294967296 is refused instead of
  // wrapping to entry 0.
  if (!entries || i < 0 || i >= static_cast<s64>(entries->Count())) return nullptr;
  return static_cast<GameObject*>((*entries)[static_cast<u32>(i)]);
}

// Gives the index of the first match; -1 stands for an absent object and for an invalid list
// alike.
s64 LST_ObjectSearch(GameObject*, s64 list, GameObject* object) {
  PointerArray* entries = objlib::CategoryList(list);
  if (!entries) return -1;
  for (u32 i = 0; i < entries->Count(); ++i)
    if ((*entries)[i] == object) return i;
  return -1;
}

// Filters the array in place without keeping its order. For A, B, C, D with B and D rejected, D
// moves into B's place and is rejected there, C follows it and passes, and the result is 2 with A,
// C in front.
s64 OBJ_ArrayFilter(GameObject*, u32* objects, s64 n) {
  WorldManager& manager = WorldManager::Get();
  n = ScriptArgumentExtents::Elements(objects, n);
  s64 i = 0;
  while (i < n) {
    auto* object = static_cast<GameObject*>(Keel::FromRef32(objects[i]));
    // Null references are dropped like rejected objects and never reach TestFilter.
    if (object && manager.TestFilter(object, &manager.defaultFilter)) {
      ++i;
      continue;
    }
    // The last entry takes the rejected one's place and is tested there.
    objects[i] = objects[--n];
  }
  // The filter serves one call only and is cleared even when the array was empty.
  manager.ClearFilter(&manager.defaultFilter);
  return n;
}

s64 OBJ_SectoGet(GameObject* o, s64 i) {
  constexpr s64 kSectorSlots = sizeof(o->sectors) / sizeof(o->sectors[0]);
  // A slot outside the array reads as 0, the same as a slot that holds 0.
  return (i >= 0 && i < kSectorSlots) ? o->sectors[i] : 0;
}

s64 OBJ_SectoGetMask(GameObject* o) { return o->sectorQueryMask; }

void OBJ_SectoSetMask(GameObject* o, s64 m) {
  // The mask is cut to 8 bits and stored before UpdateSectors, so the update runs with the new
  // value.
  o->sectorQueryMask = static_cast<u8>(m);
  o->UpdateSectors();
}

// ---- Bounding volumes ------------------------------------------------------------------

void OBJ_BVGet(GameObject* o, ObjVec* min, ObjVec* max, ObjVec* centre) {
  // One query serves all three outputs, and any of them may be null. The single getters below
  // query again on each call and need a non-null out.
  const mth::Bounds b = objlib::LocalBounds(o);
  if (min) *min = b.min;
  if (max) *max = b.max;
  if (centre) *centre = b.center;
}

void OBJ_BVMinGet(GameObject* o, ObjVec* out) { *out = objlib::LocalBounds(o).min; }
void OBJ_BVMaxGet(GameObject* o, ObjVec* out) { *out = objlib::LocalBounds(o).max; }
void OBJ_BVCenterGet(GameObject* o, ObjVec* out) { *out = objlib::LocalBounds(o).center; }

// The box under the object's world transform, projected through the view's viewport as
// fractions of it; the enclosing rectangle's corners land in a and b.
s64 OBJ_BVView3Dto2DRect(GameObject* o, s64 view, ObjVec* a, ObjVec* b) {
  // The sign is tested before the cast, as view -1 would otherwise become 4294967295. With no
  // object or no view the function returns 0 and leaves a and b unwritten.
  WorldView* v = (o && view >= 0) ? WorldManager::Get().GetView(static_cast<u32>(view)) : nullptr;
  if (!v) return 0;
  const mth::Bounds box = objlib::LocalBounds(o);
  return v->viewport.ProjectBoxToScreenRect(box.min, box.max, objlib::WorldOf(o), *a, *b) ? 1 : 0;
}
