// The group type's script library: GRP_ functions on the calling script's group. Main thread.
#include "engine/types/grp/grplibrary.h"

#include <vector>

#include "engine/anim/tbldata.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/scriptlibs/scriptlibobj.h"

namespace {

// A null modifier and one of another type both give null, so callers need a single check before
// they use the group.
GrpTypeModifier* GrpOf(Modifier* modifier) {
  return modifier && modifier->IsType(GrpTypeModifier::kType) ? dynamic_cast<GrpTypeModifier*>(modifier) : nullptr;
}

// The group and its owner, when both are there.
GameObject* OwnerOf(GrpTypeModifier* group) { return group ? group->OwnerObject() : nullptr; }

// Sets or clears a control bit on the object, its state updated when it changed.
void SetControlBit(GameObject* object, u32 bit, bool on, bool render) {
  // SwitchGroup passes table entries on unchecked, so a null entry ends here.
  if (!object) return;
  const u32 was = object->controlFlags;
  object->controlFlags = on ? (was | bit) : (was & ~bit);
  // Asking for a state the object already has costs no update: with flags 5, setting bit 4 leaves
  // 5 and returns.
  if (object->controlFlags == was) return;
  render ? object->UpdateRenderState() : object->UpdateApplyState();
}

// The apply or render switch of a group: the table's objects, or the owner (and, for
// rendering, every member) when the group has members.
void SwitchGroup(Modifier* me, u32 bit, bool on, bool render) {
  GrpTypeModifier* group = GrpOf(me);
  if (!group) return;
  if (const ObjectRefList* table = group->Table()) {
    for (u32 i = 0; i < table->Count(); ++i) SetControlBit(table->ObjectAt(i), bit, on, render);
    // A group with a table stops here, so its owner's own flags stay as they are.
    return;
  }
  GameObject* owner = OwnerOf(group);
  // A group with neither table nor members changes nothing, not even the owner's bit.
  if (!owner || group->MemberCount() == 0) return;
  // Unlike SetControlBit there is no test for a real change here, so the owner's update below runs
  // on every call.
  owner->controlFlags = on ? (owner->controlFlags | bit) : (owner->controlFlags & ~bit);
  // Rendering writes the bit into the direct members too, before the owner's update, so that
  // whatever the update reads already agrees with the owner. An apply switch leaves the members'
  // own bits alone.
  if (render)
    for (u32 i = 0; i < group->MemberCount(); ++i)
      if (GameObject* member = group->Member(i))
        member->controlFlags = on ? (member->controlFlags | bit) : (member->controlFlags & ~bit);
  render ? owner->UpdateRenderState() : owner->UpdateApplyState();
}

// Turns the owner through an OBJ_ setter; without an object list the members are carried
// from the owner's old world transform to its new one.
template <class Setter>
void TurnOwner(Modifier* me, Setter set) {
  GrpTypeModifier* group = GrpOf(me);
  GameObject* owner = OwnerOf(group);
  // A null group gives a null owner, so this check also covers the uses of group below.
  if (!owner || !owner->transforms) return;
  // Taken as a copy, because the setter changes the very transform the pointer leads to and
  // CarryMembers needs the old one.
  const ObjectTransform before = *owner->GetWorldTransform();
  set(owner);
  // Objects of a table are only referred to, not carried: they stay in place while the owner
  // turns.
  if (group->Table()) return;
  const ObjectTransform after = *owner->GetWorldTransform();
  group->CarryMembers(before, after);
}

}  // namespace

GameObject* GRP_ObjGetByRank(Modifier* me, s64 rank) {
  GrpTypeModifier* group = GrpOf(me);
  return group ? group->ObjectByRank(rank) : nullptr;
}

s64 GRP_ObjGetCount(Modifier* me) {
  GrpTypeModifier* group = GrpOf(me);
  return group ? group->ObjectCount() : 0;
}

void GRP_ApplySet(Modifier* me, s64 on) { SwitchGroup(me, GameObject::kCtlApply, on != 0, false); }

void GRP_RenderSet(Modifier* me, s64 on) { SwitchGroup(me, GameObject::kCtlRender, on != 0, true); }

void GRP_OwnerPosSet(Modifier* me, const mth::Vector3* position) {
  GrpTypeModifier* group = GrpOf(me);
  GameObject* owner = OwnerOf(group);
  if (!owner || !position || !owner->transforms) return;
  if (!group->Table()) {
    // The offset must be taken while the owner is still at its old place. Moving it from x = 1 to
    // x = 4 gives 3, so a member at x = 2 ends at x = 5; the members' own rotations are not
    // touched.
    const mth::Vector3 move = *position - owner->GetWorldTransform()->position;
    std::vector<GameObject*> moving;
    // Members that hang from a father inside the group are left out of this list, since they would
    // otherwise be shifted twice.
    group->CollectMovingMembers(moving);
    for (GameObject* member : moving)
      if (member->transforms) member->SetGlobalPosition(member->GetWorldTransform()->position + move, true, true);
  }
  // The owner goes last; had it moved first, the offset above would come out as zero.
  OBJ_PosSet(owner, position);
}

void GRP_OwnerPosGet(Modifier* me, mth::Vector3* out) {
  if (GameObject* owner = OwnerOf(GrpOf(me)); owner && out) OBJ_PosGet(owner, out);
}

void GRP_HorizonSet(Modifier* me, const mth::Vector3* x, const mth::Vector3* z) {
  if (x && z) TurnOwner(me, [&](GameObject* owner) { OBJ_HorizonSet(owner, x, z); });
}

void GRP_SightSet(Modifier* me, const mth::Vector3* y, const mth::Vector3* z) {
  if (y && z) TurnOwner(me, [&](GameObject* owner) { OBJ_SightSet(owner, y, z); });
}

void GRP_BankingSet(Modifier* me, const mth::Vector3* z, const mth::Vector3* y) {
  if (z && y) TurnOwner(me, [&](GameObject* owner) { OBJ_BankingSet(owner, z, y); });
}

void GRP_HorizonGet(Modifier* me, mth::Vector3* out) {
  if (GameObject* owner = OwnerOf(GrpOf(me)); owner && out) OBJ_HorizonGet(owner, out);
}

void GRP_SightGet(Modifier* me, mth::Vector3* out) {
  if (GameObject* owner = OwnerOf(GrpOf(me)); owner && out) OBJ_SightGet(owner, out);
}

void GRP_BankingGet(Modifier* me, mth::Vector3* out) {
  if (GameObject* owner = OwnerOf(GrpOf(me)); owner && out) OBJ_BankingGet(owner, out);
}

void GRP_DuplicateDestroy(Modifier* me) {
  GrpTypeModifier* group = GrpOf(me);
  // Duplicate stores its newFlags in duplicateFlags, so a copy made with 0 keeps its members here,
  // as does a group with a table.
  if (!group || group->Table() || !group->duplicateFlags) return;
  for (u32 i = 0; i < group->MemberCount(); ++i)
    if (GameObject* member = group->Member(i)) OBJ_DestroyRequest(member);
  // The list is emptied only after the loop, which walks it by index, and the group then holds no
  // pointer to objects whose destruction was requested.
  group->ClearMembers();
}

void GRP_Extract(Modifier* me, GameObject* object) {
  GrpTypeModifier* group = GrpOf(me);
  // Only a direct member can be taken out: an object in a nested group has that group as its
  // ownerGroup and is refused.
  if (!group || !object || group->Table() || object->ownerGroup != group) return;
  if (group->RemoveMemberSwap(object)) object->ownerGroup = nullptr;
}

void GRP_OwnerRejoinAndOrient(Modifier* me, GameObject* target) {
  GrpTypeModifier* group = GrpOf(me);
  GameObject* owner = OwnerOf(group);
  if (!owner || !target || !owner->transforms || !target->transforms) return;
  // Copied before anything moves: the target may itself be one of the carried members, and its
  // transform would then change under the pointer.
  const ObjectTransform destination = *target->GetWorldTransform();
  // Members are carried before the owner moves, because the owner's present transform is the frame
  // they are measured from.
  if (!group->Table()) group->CarryMembers(*owner->GetWorldTransform(), destination);
  owner->SetGlobalMatrix(destination, true, true);
}

GameObject* OBJ_GRPOwnerGet(GameObject* object) {
  return object && object->ownerGroup ? object->ownerGroup->OwnerObject() : nullptr;
}

void GRP_OwnerChildMoveToInit(Modifier* me) {
  GrpTypeModifier* group = GrpOf(me);
  GameObject* owner = OwnerOf(group);
  // Objects of a table are not placed by this group, so only a member list is reset.
  if (!owner || group->Table() || !owner->transforms) return;
  ObjectTransform ownerInitial;
  owner->GetWorldInitTransform(ownerInitial);
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, ownerInitial);
  const ObjectTransform current = *owner->GetWorldTransform();
  std::vector<GameObject*> moving;
  group->CollectMovingMembers(moving);
  for (GameObject* member : moving) {
    if (!member->transforms) continue;
    ObjectTransform placed;
    member->GetWorldInitTransform(placed);
    // Start placement times the inverse of the owner's start gives the member's original offset;
    // the next product sets that offset at the owner's current place. With owner start x = 10,
    // member start x = 12 and owner now at x = 50, the member lands at x = 52, wherever it had
    // moved since.
    ObjectTransform::Mul(placed, placed, inverse);
    ObjectTransform::Mul(placed, placed, current);
    member->SetGlobalMatrix(placed, true, true);
  }
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kGrpT = kScriptAdapterTargetInstance;
// For natives that write their answer through an out pointer instead of returning it.
constexpr u32 kGrpTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kGrpO = GrpTypeModifier::kType;

// The native's own name is also registered as text, so renaming a function here changes the name
// in its record.
#define GRP_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kGrpO, #native)

const ScriptFunctionRecord* GrpFunctions(u32* count) {
  // The numbers go into the function ids and skip 13, so they must not be renumbered to close the
  // gap. The records are static and outlive the call.
  static const ScriptFunctionRecord kPairs[] = {
      GRP_PAIR(1, GRP_ObjGetByRank, kGrpT),
      GRP_PAIR(2, GRP_ObjGetCount, kGrpT),
      GRP_PAIR(3, GRP_ApplySet, kGrpT),
      GRP_PAIR(4, GRP_RenderSet, kGrpT),
      GRP_PAIR(5, GRP_OwnerPosSet, kGrpT),
      GRP_PAIR(6, GRP_OwnerPosGet, kGrpTOut),
      GRP_PAIR(7, GRP_HorizonSet, kGrpT),
      GRP_PAIR(8, GRP_SightSet, kGrpT),
      GRP_PAIR(9, GRP_BankingSet, kGrpT),
      GRP_PAIR(10, GRP_HorizonGet, kGrpTOut),
      GRP_PAIR(11, GRP_SightGet, kGrpTOut),
      GRP_PAIR(12, GRP_BankingGet, kGrpTOut),
      GRP_PAIR(14, GRP_DuplicateDestroy, kGrpT),
      GRP_PAIR(15, GRP_Extract, kGrpT),
      GRP_PAIR(16, GRP_OwnerRejoinAndOrient, kGrpT),
      GRP_PAIR(17, OBJ_GRPOwnerGet, kScriptAdapterTargetObject),
      GRP_PAIR(18, GRP_OwnerChildMoveToInit, kGrpT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef GRP_PAIR

}  // namespace

const ScriptFunctionRecord* GrpLibraryFunctions(u32* count) { return GrpFunctions(count); }

void RegisterGrpLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = GrpFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
