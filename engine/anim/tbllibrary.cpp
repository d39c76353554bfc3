/*
 * Gives scripts their access to an object table. The natives reach the table through TblOf, turn
 * 64-bit script numbers into the 32-bit ids the table uses and pass the call on; without a table
 * they change nothing and answer -1, 0 or null. The natives keep no state of their own: links,
 * shapes and skeleton stay in the table. RegisterTblLibrary hands the record table built by
 * TblFunctions to the script registry, and TblLibraryFunctions returns the same records.
 */
#include "engine/anim/tbllibrary.h"

#include <algorithm>

#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tblmodifier.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

namespace {

// The type test comes first and also covers null; the dynamic_cast then answers null for a
// modifier of that type which is not a TblObjectTable, so callers test one pointer only.
TblObjectTable* TblOf(Modifier* me) {
  return me && me->IsType(TblModifier::kType) ? dynamic_cast<TblObjectTable*>(me) : nullptr;
}

}  // namespace

// SetLinkSet counts from 1 and takes 0 as no shape, hence the shift: n = 0 selects set 1, the
// first shape, and n = -1 gives set 0, which removes the created objects. Below -1 nothing
// changes.
void TBL_SetShape(Modifier* me, s64 n) {
  if (TblObjectTable* table = TblOf(me); table && n >= -1) table->SetLinkSet(static_cast<u32>(n + 1));
}

void TBL_SetSkeleton(Modifier* me, Modifier* skeleton) {
  if (TblObjectTable* table = TblOf(me)) table->SetSkeleton(dynamic_cast<SklModifier*>(skeleton));
}

// The unsigned link id is widened to 64 bits, so a real id is never negative and cannot be
// mistaken for the -1 of a failure.
s64 TBL_LinkCreate(Modifier* me, s64 boneId, GameObject* object) {
  TblObjectTable* table = TblOf(me);
  if (!table || !object) return -1;
  return table->CreateLink(static_cast<u32>(boneId), object);
}

void TBL_LinkDestroy(Modifier* me, s64 linkId) {
  if (TblObjectTable* table = TblOf(me)) table->DestroyLink(static_cast<u32>(linkId));
}

void TBL_LinkOffsetSet(Modifier* me, s64 linkId, const mth::Matrix44* offset) {
  TblObjectTable* table = TblOf(me);
  if (TblLink* link = table && offset ? table->FindLinkById(static_cast<u32>(linkId)) : nullptr) link->offset = *offset;
}

void TBL_LinkOffsetGet(Modifier* me, s64 linkId, mth::Matrix44* out) {
  TblObjectTable* table = TblOf(me);
  if (TblLink* link = table && out ? table->FindLinkById(static_cast<u32>(linkId)) : nullptr) *out = link->offset;
}

void TBL_UpdatePhysicsPosition(Modifier* me) {
  if (TblObjectTable* table = TblOf(me)) table->UpdatePhysicsPosition();
}

void TBL_UpdateLinksPosition(Modifier* me) {
  if (TblObjectTable* table = TblOf(me)) table->UpdateLinksPosition();
}

// Without a table the answer is -1, not the 0 that the counting natives give.
s64 TBL_CurrentShapeGet(Modifier* me) {
  TblObjectTable* table = TblOf(me);
  return table ? table->GetCurrentLinkSet() : -1;
}

// A link made by TBL_LinkCreate carries the word ~0u, so a linkWord of -1, narrowed to 0xFFFFFFFF,
// finds such a link on the bone.
GameObject* TBL_ObjGetById(Modifier* me, s64 boneId, s64 linkWord) {
  TblObjectTable* table = TblOf(me);
  return table ? table->FindLinkedObject(static_cast<u32>(boneId), static_cast<u32>(linkWord)) : nullptr;
}

s64 TBL_NumShapesGet(Modifier* me) {
  TblObjectTable* table = TblOf(me);
  return table ? table->GetLinkSetCount() : 0;
}

s64 TBL_NumShapeObjsGet(Modifier* me) {
  TblObjectTable* table = TblOf(me);
  return table ? table->CountShapeObjects() : 0;
}

s64 TBL_ShapeObjsGet(Modifier* me, u32* objects, s64 capacity) {
  TblObjectTable* table = TblOf(me);
  if (!table || !objects || capacity <= 0) return 0;
  // The limit keeps the value within 31 bits before it is narrowed to u32: a capacity of
  // 0x100000001 becomes 0x7FFFFFFF here instead of wrapping to 1.
  const u32 n = static_cast<u32>(ScriptArgumentExtents::Elements(objects, std::min<s64>(capacity, 0x7FFFFFFF)));
  for (u32 i = 0; i < n; ++i) objects[i] = 0;
  u32 written = 0;
  for (u32 i = 0; i < table->LinkCount() && written < n; ++i) {
    const TblLink& link = table->LinkAt(i);
    // Objects that scripts linked themselves are passed over, so only those created for the
    // current shape are listed.
    if (!(link.flags & TblLink::kExternal) && link.object) objects[written++] = Keel::ToRef32(link.object);
  }
  return written;
}

s64 TBL_LinkExists(Modifier* me, s64 linkId) {
  TblObjectTable* table = TblOf(me);
  return table && table->FindLinkById(static_cast<u32>(linkId)) ? 1 : 0;
}

GameObject* TBL_DuplicateShapeObj(Modifier* me, s64 boneId, s64 linkWord, mth::Matrix44* out) {
  GameObject* source = TBL_ObjGetById(me, boneId, linkWord);
  if (!source) return nullptr;
  // Clone: an instance copy in the world, re-initialised now, with the source's pause bits.
  GameObject* copy = source->Clone(true);
  if (!copy) return nullptr;
  // TblOf cannot be null here: source was found through the same table.
  SklModifier* skeleton = TblOf(me)->GetSkeleton();
  const SkeletonData* data = skeleton ? skeleton->GetSkeletonData() : nullptr;
  const s32 index = SkeletonData::FindBoneIndex(data, static_cast<u32>(boneId));
  // When the skeleton lacks the bone, or the copy has no transforms, the copy is still returned
  // where Clone left it and out is not written.
  if (index >= 0 && copy->transforms) {
    const mth::Matrix44& reference = data->GetOwnerBindPose()[index];
    if (out) *out = reference;
    mth::Matrix44 inverse, world, placed;
    inverse.Invert4x4(reference);
    copy->GetWorldTransform()->ToMatrix(world);
    // The inverse reference pose is applied first and the copy's world matrix after it, so a point
    // given in the bone's reference pose lands where the copy's own frame puts it.
    placed.Compose(inverse, world);
    ObjectTransform t = *copy->WorldBlock();
    t.SetFromMatrix(placed);
    copy->SetGlobalMatrix(t, true, true);
  }
  return copy;
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kTblT = kScriptAdapterTargetInstance;
constexpr u32 kTblO = TblModifier::kType;

#define TBL_PAIR(number, native) ScriptFunctionPair<&native, kTblT>(number, kTblO, #native)

const ScriptFunctionRecord* TblFunctions(u32* count) {
  // The numbers are the entry part of the ids scripts call by, so they must stay as they are;
  // entry 8 of type 7 gives 0x80007. The table is static because callers keep using the returned
  // pointer.
  static const ScriptFunctionRecord kPairs[] = {
      TBL_PAIR(1, TBL_SetShape),
      TBL_PAIR(4, TBL_SetSkeleton),
      TBL_PAIR(8, TBL_LinkCreate),
      TBL_PAIR(9, TBL_LinkDestroy),
      TBL_PAIR(10, TBL_LinkOffsetSet),
      TBL_PAIR(11, TBL_LinkOffsetGet),
      TBL_PAIR(12, TBL_UpdatePhysicsPosition),
      TBL_PAIR(13, TBL_UpdateLinksPosition),
      TBL_PAIR(14, TBL_CurrentShapeGet),
      TBL_PAIR(15, TBL_ObjGetById),
      TBL_PAIR(16, TBL_NumShapesGet),
      TBL_PAIR(17, TBL_NumShapeObjsGet),
      TBL_PAIR(18, TBL_ShapeObjsGet),
      TBL_PAIR(19, TBL_LinkExists),
      TBL_PAIR(20, TBL_DuplicateShapeObj),
  };
  return ScriptPairTable(kPairs, count);
}

#undef TBL_PAIR

}  // namespace

const ScriptFunctionRecord* TblLibraryFunctions(u32* count) { return TblFunctions(count); }

void RegisterTblLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = TblFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
