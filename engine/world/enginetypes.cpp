/*
 * Makes the prototype modifiers the engine-type table asks for, one factory per type family, and
 * forwards static object-table calls to the table's virtual methods. An index with a class of its
 * own here gets that class; the rest get a plain Modifier stamped with the index. Ownership of the
 * new object passes to the caller. The static calls accept null or a modifier of another type and
 * then answer "no link" or do nothing.
 */
#include "engine/world/enginetypes.h"

#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

// A type whose classes have not come yet: the plain modifier under the type's index.
Modifier* MakePlain(u32 index) {
  auto* prototype = new Modifier;
  if (prototype) prototype->typeIndex = index;
  return prototype;
}

}  // namespace

Modifier* ScriptTypePrototypes::Create(u32 index) { return MakePlain(index); }

Modifier* GraphicTypePrototypes::Create(u32 index) { return MakePlain(index); }

Modifier* AnimationTypePrototypes::Create(u32 index) {
  switch (index) {
    case SklModifierBase::kType:
      return new SklModifierBase;
    case TblModifier::kType:
      return new TblModifier;
    default:
      return MakePlain(index);
  }
}

Modifier* PhysicsTypePrototypes::Create(u32 index) {
  switch (index) {
    case DynModifierBase::kType:
      return new DynModifierBase;
    case PhyModifierBase::kType:
      return new PhyModifierBase;
    case CobModifier::kType:
      return new CobModifier;
    default:
      return MakePlain(index);
  }
}

Modifier* SoundTypePrototypes::Create(u32 index) { return MakePlain(index); }

Modifier* LogicTypePrototypes::Create(u32 index) {
  if (index == Modifier::kGroupType) return new GrpModifier;
  return MakePlain(index);
}

Modifier* UiTypePrototypes::Create(u32 index) { return MakePlain(index); }

namespace {

// Instances of type 7 are object tables: its prototype makes them.
TblModifier* AsTable(Modifier* modifier) {
  // The type index is the only proof behind the static_cast, so whatever a factory returns for
  // type 7 must derive from TblModifier.
  return modifier && modifier->IsType(TblModifier::kType) ? static_cast<TblModifier*>(modifier) : nullptr;
}

}  // namespace

u32 SklModifierBase::GetAttachedBone(Modifier* tableModifier, GameObject* object) {
  TblModifier* table = AsTable(tableModifier);
  // BoneOf is virtual, so a derived table may answer kNoBoneKey as well as 255; IsNoBone tests for
  // both.
  return table ? table->BoneOf(object) : kNoBone;
}

const mth::Matrix44* SklModifierBase::GetBoneMatrix(s32) { return nullptr; }

s32 TblModifier::FindLink(Modifier* tableModifier, GameObject* object) {
  TblModifier* table = AsTable(tableModifier);
  return table ? table->LinkOf(object) : -1;
}

void TblModifier::DestroyLink(Modifier* tableModifier, s32 linkIndex) {
  TblModifier* table = AsTable(tableModifier);
  // FindLink's -1 can be passed straight in: negative indices stop here and RemoveLink overrides
  // never receive them.
  if (table && linkIndex >= 0) table->RemoveLink(linkIndex);
}

void TblModifier::UnlinkExternalOf(Modifier* tableModifier) {
  if (TblModifier* table = AsTable(tableModifier)) table->UnlinkExternal();
}

// Not virtual, so a call through a DynModifierBase pointer gives null whatever the object's class.
const DynContact* DynModifierBase::GetContact(u32, u32) const { return nullptr; }

const PhyShapeView* PhyModifierBase::GetShape(u32) const { return nullptr; }
