/*
 * Implements a group of objects hung on an owner object, in one of two forms: a shared table
 * reached through referenceWord, or a member list of its own. Loading starts in LoadGrpObject,
 * which reads keys and requests the objects; PostLoadResolve then turns the filled slots into
 * members, and the other PostLoad steps are handed down to them. When the owner moves,
 * CollectMovingMembers picks the objects to shift and CarryMembers keeps their placement relative
 * to the owner. Bounds are merged from the objects, while state changes are passed down to them. A
 * member's ownerGroup points back to its group, and the chain walks rely on it.
 */
#include "engine/types/grp/grpmodifier.h"

#include <algorithm>

#include "engine/anim/tbldata.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/grp/grplibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

// Chains longer than any pool could hold are cycles: walks stop there.
constexpr u32 kMaxWalk = 1u << 16;
// Bytes after the member entries that the loader steps over unread; files of version 2 and up have
// the further kSkippedTailV2.
constexpr u32 kSkippedTail = 64;
constexpr u32 kSkippedTailV2 = 4;
// An entry is two 32-bit words, the member's key and a reserved one.
constexpr u32 kEntrySize = 8;

bool ListHolds(const std::vector<GameObject*>& list, const GameObject* object) {
  return std::find(list.begin(), list.end(), object) != list.end();
}

// Walks depth first through the members and the groups they carry, so a nested group's members
// follow the member that owns them.
void CollectMembersInto(const GroupModifierBase* group, std::vector<GameObject*>& out) {
  for (u32 i = 0; i < group->MemberCount(); ++i) {
    GameObject* member = group->Member(i);
    if (!member || ListHolds(out, member)) continue;  // each object once, however the groups loop
    // Added before its nested groups are entered: that is what ends the recursion when a group
    // leads back to itself.
    out.push_back(member);
    for (u32 m = 0; m < member->ModifierCount(); ++m) {
      Modifier* modifier = member->ModifierAt(m);
      if (!modifier || !modifier->IsType(Modifier::kGroupType)) continue;
      const auto* nested = static_cast<const GroupModifierBase*>(modifier);
      // Nested groups that refer to a table are not entered, as their objects are not carried
      // along.
      if (nested->MemberCount() && !nested->referenceWord) CollectMembersInto(nested, out);
    }
  }
}

}  // namespace

GrpTypeModifier::GrpTypeModifier() { typeIndex = kType; }

GrpTypeModifier::~GrpTypeModifier() = default;

Modifier* GrpTypeModifier::CreatePrototype(u32) { return new GrpTypeModifier; }

// LoadGrpObject gives this same word to the loading service as the slot for the table, so a group
// has a table only once the word is filled.
ObjectRefList* GrpTypeModifier::Table() const { return static_cast<ObjectRefList*>(Keel::FromRef32(referenceWord)); }

void GrpTypeModifier::SetTable(ObjectRefList* table) { referenceWord = Keel::ToRef32(table); }

u32 GrpTypeModifier::ObjectCount() const {
  const ObjectRefList* table = Table();
  return table ? table->Count() : MemberCount();
}

GameObject* GrpTypeModifier::ObjectByRank(s64 rank) const {
  // The range is tested on the signed value: after the cast, -1 would read as 4294967295. It also
  // guards both kinds of list below.
  if (rank < 0 || rank >= static_cast<s64>(ObjectCount())) return nullptr;
  const ObjectRefList* table = Table();
  return table ? table->ObjectAt(static_cast<u32>(rank)) : Member(static_cast<u32>(rank));
}

void GrpTypeModifier::CollectMembers(std::vector<GameObject*>& out) const { CollectMembersInto(this, out); }

// Climbs from the object's group to that group's owner, then to the owner's own group, and so on.
// An object in group B whose owner is a member of group A is thus in the chain of both.
bool GrpTypeModifier::InGroupChain(const GameObject* object) const {
  u32 steps = 0;
  for (const GroupModifierBase* group = object ? object->ownerGroup : nullptr; group && steps < kMaxWalk; ++steps) {
    if (group == this) return true;
    const GameObject* owner = group->OwnerObject();
    group = owner ? owner->ownerGroup : nullptr;
  }
  return false;
}

void GrpTypeModifier::CollectMovingMembers(std::vector<GameObject*>& out) const {
  std::vector<GameObject*> all;
  CollectMembers(all);
  // A member with a father inside the group already follows that father, so moving it too would
  // apply the move twice. If an arm and the hand fathered by it are both members, only the arm is
  // listed.
  for (GameObject* member : all) {
    bool withFather = false;
    u32 steps = 0;
    // The whole father chain is climbed, because a father outside the group may itself hang from
    // one inside it.
    for (const GameObject* father = member->GetFather(); father && !withFather && steps < kMaxWalk; ++steps) {
      withFather = InGroupChain(father);
      father = father->GetFather();
    }
    if (!withFather) out.push_back(member);
  }
}

void GrpTypeModifier::CarryMembers(const ObjectTransform& from, const ObjectTransform& to) const {
  ObjectTransform inverse;
  // Inverted before any member moves, so a reference to a live transform may be passed as from.
  ObjectTransform::Invert(inverse, from);
  std::vector<GameObject*> moving;
  CollectMovingMembers(moving);
  for (GameObject* member : moving) {
    if (!member->transforms) continue;
    ObjectTransform placed;
    // The first product gives the member's offset in the old frame, the second puts that offset
    // into the new one. From x = 10 to x = 30, a member at x = 12 has offset 2 and ends at x = 32.
    ObjectTransform::Mul(placed, *member->GetWorldTransform(), inverse);
    ObjectTransform::Mul(placed, placed, to);
    member->SetGlobalMatrix(placed, true, true);
  }
}

bool GrpTypeModifier::RemoveMemberSwap(GameObject* member) {
  const u32 count = MemberCount();
  for (u32 i = 0; i < count; ++i) {
    if (Member(i) != member) continue;
    GameObject* last = Member(count - 1);
    // The last member takes the freed rank. Removing B from A, B, C, D leaves A, C, D; D is then
    // taken out and inserted at rank 1, giving A, D, C. Ranks are therefore not stable across a
    // removal.
    RemoveMember(member);
    if (last != member) {
      RemoveMember(last);
      InsertMember(last, static_cast<s32>(i));
    }
    return true;
  }
  return false;
}

void GrpTypeModifier::ClearMembers() {
  while (MemberCount()) RemoveMember(Member(MemberCount() - 1));
}

void GrpTypeModifier::Destroy(u32 flag) {
  // The reference is given back before anything is torn down: while others still use the group,
  // its table and members must stay as they are.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  if (ObjectRefList* table = Table()) table->ReleaseGroup();
  // Cleared so that Table() answers null from here on and the released table is not reached again.
  referenceWord = 0;
  GameObject* object = OwnerObject();
  // Each member leaves the world as an object of the owner's world and of no group.
  while (MemberCount()) {
    GameObject* member = Member(MemberCount() - 1);
    // Removed before the null test, so an empty entry also shortens the list and the loop ends.
    RemoveMember(member);
    if (!member) continue;
    if (object) member->world = object->world;
    member->ownerGroup = nullptr;
    member->RemoveFromWorld(false, false);
  }
  Modifier::Destroy(flag);
  // With a nonzero flag the group is gone after this call, and callers must not touch it again.
  if (flag) delete this;
}

void GrpTypeModifier::Unlink() {
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i))
      for (u32 m = 0; m < member->ModifierCount(); ++m)
        if (Modifier* modifier = member->ModifierAt(m)) modifier->Unlink();
}

void GrpTypeModifier::OnObjectInit() {
  GameObject* object = OwnerObject();
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < MemberCount(); ++i) {
    GameObject* member = Member(i);
    if (!member) continue;
    member->OnObjectInit();
    // Group and world are set before the member is queued, so whoever takes it from
    // pendingChildren finds both in place.
    member->ownerGroup = this;
    if (object) member->world = object->world;
    manager.pendingChildren.Append(member);
  }
}

void GrpTypeModifier::Reinit() {
  Modifier::Reinit();
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) GameObject::Reinit(member);
}

u32 GrpTypeModifier::TypeFlags() {
  if (Table()) return 0;
  u32 flagsOfMembers = 0;
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) flagsOfMembers |= member->CollectModifierTypeFlags();
  // Only the kept flags rise from the members to the owner; the others stay with the objects that
  // raised them.
  return flagsOfMembers & kTypeFlagsKept;
}

void GrpTypeModifier::RegisterScriptLibrary() { RegisterGrpLibrary(); }

void GrpTypeModifier::SyncRender(u32 mask) {
  if (!(mask & kSyncMembers)) return;
  for (u32 i = 0; i < MemberCount(); ++i) {
    GameObject* member = Member(i);
    if (member && (member->controlFlags & kSyncedMemberControl)) member->UpdateRenderObjects(mask);
  }
}

void GrpTypeModifier::SetViewportVisibility(u32 a, u32 b) {
  // Counting through ObjectCount and ObjectByRank makes this reach the table's objects as well as
  // members.
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* object = ObjectByRank(i)) object->SetViewportVisibility(a, b);
}

Modifier* GrpTypeModifier::Create(void* newOwner, Modifier* existing) {
  // An existing modifier is reused if it is a group; one of another type gives null and nothing is
  // created.
  auto* instance = existing ? dynamic_cast<GrpTypeModifier*>(existing) : new GrpTypeModifier;
  if (!instance) return nullptr;
  // A reused instance may still list members from its former use.
  instance->ClearMembers();
  instance->owner = newOwner;
  return instance;
}

Modifier* GrpTypeModifier::Duplicate(void* newOwner, u32 newFlags, Modifier* existing) {
  auto* copy = static_cast<GrpTypeModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  if (ObjectRefList* table = Table()) {
    // Both groups will point at the same table, so a reference is added before the copy takes it.
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(table);
    copy->SetTable(table);
  }
  // Kept for GRP_DuplicateDestroy, which acts only when this is nonzero.
  copy->duplicateFlags = newFlags;
  GameObject* from = OwnerObject();
  auto* to = static_cast<GameObject*>(newOwner);
  WorldManager& manager = WorldManager::Get();
  // Without transforms on both owners there is no frame to place the twins in: the copy is still
  // returned, but with no members.
  if (from && from->transforms && to && to->transforms) {
    ObjectTransform inverse;
    ObjectTransform::Invert(inverse, *from->GetWorldTransform());
    const ObjectTransform target = *to->GetWorldTransform();
    for (u32 i = 0; i < MemberCount(); ++i) {
      GameObject* member = Member(i);
      if (!member || !member->transforms) continue;
      ObjectTransform placed;
      // Gives the twin the same placement relative to the new owner as the member has to the old
      // one; the member itself does not move.
      ObjectTransform::Mul(placed, *member->GetWorldTransform(), inverse);
      ObjectTransform::Mul(placed, placed, target);
      GameObject* twin = member->Duplicate(newFlags != 0 ? 1 : 0, &placed, false, 0);
      if (!twin) continue;
      // While the manager's lists are suspended the twin joins the group without being activated
      // here.
      if (!(manager.flags & WorldManager::kFlagListsSuspended)) manager.ActivateObject(twin);
      GameObject::AddToGroup(copy, twin, -1);
    }
  }
  CopyBaseTo(copy, newOwner);
  return copy;
}

bool GrpTypeModifier::GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                                mth::Vector3* worldMax) {
  const ObjectRefList* table = Table();
  // Only the table form answers here; a member list is measured by the two bounding volume methods
  // below.
  if (!table) return false;
  bool any = false;
  // Order of the four corners: local minimum, local maximum, world minimum, world maximum.
  mth::Vector3 box[4] = {};
  for (u32 i = 0; i < table->Count(); ++i) {
    GameObject* object = table->ObjectAt(i);
    mth::Vector3 b[4];
    if (!object || !object->GetModifierBounds(&b[0], &b[1], &b[2], &b[3])) continue;
    // The first box is copied, not merged: merging with the zeroed one would pull in the origin
    // and turn 5 to 8 into 0 to 8.
    if (!any) {
      std::copy(b, b + 4, box);
      any = true;
      continue;
    }
    // Even slots hold minima and odd slots maxima.
    for (u32 k : {0u, 2u}) box[k] = {std::min(box[k].x, b[k].x), std::min(box[k].y, b[k].y), std::min(box[k].z, b[k].z)};
    for (u32 k : {1u, 3u}) box[k] = {std::max(box[k].x, b[k].x), std::max(box[k].y, b[k].y), std::max(box[k].z, b[k].z)};
  }
  if (!any) return false;
  // Each output is optional, and none is written when no object had bounds.
  if (localMin) *localMin = box[0];
  if (localMax) *localMax = box[1];
  if (worldMin) *worldMin = box[2];
  if (worldMax) *worldMax = box[3];
  return true;
}

namespace {

// The first point replaces whatever out held before, so callers need not clear it.
void WidenTo(mth::Bounds& out, const mth::Vector3& p, bool first) {
  if (first) {
    out.min = out.max = p;
    return;
  }
  out.min = {std::min(out.min.x, p.x), std::min(out.min.y, p.y), std::min(out.min.z, p.z)};
  out.max = {std::max(out.max.x, p.x), std::max(out.max.y, p.y), std::max(out.max.z, p.z)};
}

void CentreOf(mth::Bounds& out) {
  out.center = {(out.min.x + out.max.x) * 0.5f, (out.min.y + out.max.y) * 0.5f, (out.min.z + out.max.z) * 0.5f};
}

}  // namespace

bool GrpTypeModifier::GetLocalBoundingVolume(mth::Bounds& out) {
  GameObject* object = OwnerObject();
  // m_InBounds stops re-entry: when a member's bounds lead back to this group, the inner call
  // answers false instead of recursing without end.
  if (m_InBounds || !object || !object->transforms || MemberCount() == 0) return false;
  // Must be cleared on every way out, or later calls would all answer false; a return added before
  // the reset has to clear it too.
  m_InBounds = true;
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, *object->GetWorldTransform());
  mth::Matrix44 toOwner;
  inverse.ToMatrix(toOwner);
  bool any = false;
  for (u32 i = 0; i < MemberCount(); ++i) {
    GameObject* member = Member(i);
    if (!member || !member->transforms) continue;
    mth::Bounds local;
    member->GetLocalBoundingVolume(local);
    mth::Matrix44 toWorld;
    member->GetWorldTransform()->ToMatrix(toWorld);
    // The bits of c choose maximum or minimum for x, y and z: c = 5 takes maximum x, minimum y,
    // maximum z. All eight corners are needed, since after a rotation a different one may be
    // outermost.
    for (u32 c = 0; c < 8; ++c) {
      const mth::Vector3 corner = {(c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
                                   (c & 4) ? local.max.z : local.min.z};
      // From the member's space to the world, then into the owner's space.
      WidenTo(out, mth::TransformPoint(mth::TransformPoint(corner, toWorld), toOwner), !any);
      any = true;
    }
  }
  m_InBounds = false;
  if (any) CentreOf(out);
  return any;
}

bool GrpTypeModifier::GetGlobalBoundingBox(mth::Bounds& out, u32 flag) {
  if (m_InBounds || MemberCount() == 0) return false;
  m_InBounds = true;
  bool any = false;
  for (u32 i = 0; i < MemberCount(); ++i) {
    GameObject* member = Member(i);
    if (!member || !member->transforms) continue;
    mth::Bounds box;
    member->GetGlobalBoundingBox(box, flag);
    // These boxes are already in world axes, so two corners are enough; the minimum has seeded the
    // box by the time the maximum is added.
    WidenTo(out, box.min, !any);
    WidenTo(out, box.max, false);
    any = true;
  }
  m_InBounds = false;
  if (any) CentreOf(out);
  return any;
}

void GrpTypeModifier::OnApplyStateChanged(bool, bool cause) {
  // With cause set, the change is not passed on to the members.
  if (cause) return;
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) member->UpdateApplyState();
}

void GrpTypeModifier::OnRenderStateChanged(bool) {
  SyncRender(1);
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) member->UpdateRenderState();
}

void GrpTypeModifier::OnHierarchyChanged(GameObject* from, GameObject* to) {
  if (ObjectRefList* table = Table()) {
    // A table only swaps the reference; with a member list, the members' modifiers are told below
    // and follow the change themselves.
    table->ReplaceObject(from, to);
    return;
  }
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i))
      for (u32 m = 0; m < member->ModifierCount(); ++m)
        if (Modifier* modifier = member->ModifierAt(m)) modifier->OnHierarchyChanged(from, to);
}

bool GrpTypeModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadGrpObject) != nullptr;
}

void GrpTypeModifier::PostLoadResolve() {
  if (ObjectRefList* table = Table()) {
    table->ResolveKeys();
    return;
  }
  // The loading service has written object references into these words. A slot that gives null is
  // passed over, so it leaves no hole in the list.
  for (u32 word : loadedMembers)
    if (auto* member = static_cast<GameObject*>(Keel::FromRef32(word))) InsertMember(member, -1);
  loadedMembers.clear();
  // Frees the slots the requests were told to write to, so this step must not run while a request
  // for a member is still open.
  loadedMembers.shrink_to_fit();
  GameObject* object = OwnerObject();
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < MemberCount(); ++i) {
    GameObject* member = Member(i);
    if (!member) continue;
    member->ownerGroup = this;
    if (object) member->world = object->world;
    // Members are queued only when the manager has no current set.
    if (!manager.currentSet) manager.pendingChildren.Append(member);
    // Comes last, so the member resolves with its group and world already set.
    member->PostLoadResolve();
  }
}

void GrpTypeModifier::PostLoadInit() {
  if (ObjectRefList* table = Table()) {
    table->InitObjects();
    return;
  }
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) member->PostLoadInit();
}

void GrpTypeModifier::PostLoadLink() {
  if (Table()) return;
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) member->PostLoadLink();
}

void GrpTypeModifier::PostLoadFinish() {
  for (u32 i = 0; i < MemberCount(); ++i)
    if (GameObject* member = Member(i)) member->PostLoadFinish();
}

void* LoadGrpObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* group = new GrpTypeModifier;
  if (!group) return nullptr;
  // The request carries the owning object as a 32-bit reference in userValue.
  group->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!group->OpenDataFileInItsOrder(slot->key, reader, header)) {
    // The flag of 1 makes Destroy free the half-built group as well, here and after a failed read
    // below.
    group->Destroy(1);
    return nullptr;
  }
  // The cursor's end is set at the end of the payload, so a read past it makes Ok() false.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 tableKey = in.U32();
  std::vector<u32> memberKeys;
  // Version 0 files hold the table key alone.
  if (in.Ok() && group->dataVersion >= 1) {
    const u32 n = in.U32();
    // Every entry must be there before any is taken.
    if (!in.Fits(n, kEntrySize)) in.Fail();
    for (u32 i = 0; i < n && in.Ok(); ++i) {
      const u32 key = in.U32();
      in.U32();  // reserved
      // A hole is logged and dropped, and later members close up: keys A, hole, B become two
      // entries, with B second.
      if (key == GameObject::kNullKey)
        Keel::DebugPrintDefault("[GRP]ERR5029: GRP modifier $k%08X contains a hole.\n", slot->key);
      else
        memberKeys.push_back(key);
    }
    in.Skip(kSkippedTail);
    if (group->dataVersion >= 2) in.Skip(kSkippedTailV2);
  }
  // The outcome is noted first, so the file is closed on success and failure alike.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("group", slot->key, "the file ends inside its fields");
    group->Destroy(1);
    return nullptr;
  }
  loa::Interface* service = loa::GetInterface();
  // A table key of 0 means the group has no table, and referenceWord is left alone.
  if (service && tableKey) {
    service->Request(tableKey, &group->referenceWord, &ObjectRefList::LoadGroupObjectTable, 0, 1);
  }
  // The member slots are sized once: the loading service writes into them later.
  group->loadedMembers.assign(memberKeys.size(), 0);
  auto* object = static_cast<GameObject*>(group->owner);
  // Members load into the owner's world, or into the manager's current one when the owner is
  // missing or has none.
  const u32 world = Keel::ToRef32(object && object->world ? object->world : WorldManager::Get().currentWorld);
  for (size_t i = 0; service && i < memberKeys.size(); ++i)
    service->Request(memberKeys[i], &group->loadedMembers[i], &LoadObjectFile, world, 1);
  // The group may be returned before its objects have arrived; its member list stays empty until
  // PostLoadResolve.
  return group;
}
