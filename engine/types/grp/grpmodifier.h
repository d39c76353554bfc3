// Engine type 4 ("GRP"): the owner object of a group of other objects. The members are
// loaded with the group (".igr"), follow the owner's apply and render states, and move, turn
// and reset as a block through the GRP_ library. A group may instead refer to a shared object
// list (the object-table type's list, read by its group reader), in which case most member
// moves leave the objects alone. The members live in the world's group storage
// (GroupModifierBase), so the object model's group code sees the same list; the list's
// reference word holds the object list's 32-bit reference. Main thread.
#pragma once

#include <vector>

#include "engine/base/loa/interface.h"
#include "engine/world/enginetypes.h"

class ObjectRefList;
struct ObjectTransform;

class alignas(16) GrpTypeModifier : public GrpModifier {
 public:
  static constexpr u32 kType = Modifier::kGroupType;
  // Bits of TypeFlags that a group never takes from its members.
  static constexpr u32 kTypeFlagsKept = 0xFFBFFFFE;
  // The control bit of members whose render objects follow the group's SyncRender (0x100).
  static constexpr u32 kSyncedMemberControl = 0x2;
  static constexpr u32 kSyncMembers = 0x100;

  GrpTypeModifier();
  ~GrpTypeModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the object list
  // freed, every member out of the world with its group cleared, the base destroy, and the
  // deletion when flag asks.
  void Destroy(u32 flag) override;
  // The members' modifiers unlinked from the world.
  void Unlink() override;
  // The members initialised in the owner's world as members of this group.
  void OnObjectInit() override;
  // The base reinit, then every member's.
  void Reinit() override;
  // 0 with an object list; else the members' type flags without 0x400000 and 0x1.
  u32 TypeFlags() override;
  void RegisterScriptLibrary() override;
  // With bit 0x100: the members with control bit 0x2 refresh their render objects.
  void SyncRender(u32 mask) override;
  void SetViewportVisibility(u32 a, u32 b) override;
  // A new group with an empty list (or existing, its list emptied) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the object list shared, flags kept, each member duplicated at its place relative
  // to the owner carried to the new owner, activated (unless the world manager's flag 0x10000)
  // and added to the copy; the base copied.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // With an object list: the union of its objects' modifier boxes (local minimum and maximum,
  // world minimum and maximum); true when one answered. Without: false.
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override;
  // The members' local volumes, placed by their world transforms, in the owner's space;
  // false without members (or while a member's groups lead back here).
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  // The union of the members' world boxes; false without members.
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override;
  // Without a cause (second false): every member's apply state updated.
  void OnApplyStateChanged(bool on, bool cause) override;
  void OnRenderStateChanged(bool on) override;
  // The object list's entries of from hold to instead; without one, every member's
  // modifiers are told of the replacement.
  void OnHierarchyChanged(GameObject* from, GameObject* to) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // With an object list: its keys resolved, and nothing more. Otherwise the loaded members
  // join the list and become this group's, in the owner's world, and post-load resolve.
  void PostLoadResolve() override;
  void PostLoadInit() override;
  void PostLoadLink() override;
  void PostLoadFinish() override;

  ObjectRefList* Table() const;
  void SetTable(ObjectRefList* table);
  // The table's objects, or the members: their number and the rank-th (null outside).
  u32 ObjectCount() const;
  GameObject* ObjectByRank(s64 rank) const;
  // The members and, depth first after each, the members of its own groups that have no
  // object list and at least one member; each object once.
  void CollectMembers(std::vector<GameObject*>& out) const;
  // The collected members that move by themselves: those whose father chain reaches an object
  // of this group (through its owning-group chain) move with their father.
  void CollectMovingMembers(std::vector<GameObject*>& out) const;
  // Every moving member carried from transform a to transform b: its world transform times
  // the inverse of a times b.
  void CarryMembers(const ObjectTransform& from, const ObjectTransform& to) const;
  // Removes the member, the last taking its place; false when it is not one.
  bool RemoveMemberSwap(GameObject* member);
  // Empties the member list (the members keep their group field).
  void ClearMembers();
  // True when the object's owning-group chain passes through this group.
  bool InGroupChain(const GameObject* object) const;

  u32 duplicateFlags = 0;  // the flags given to Duplicate; 0 for loaded and created groups
  // Members requested by the loader: the loading service writes each one's reference here;
  // PostLoadResolve moves them into the member list.
  std::vector<u32> loadedMembers;

 private:
  bool m_InBounds = false;  // a bounds query runs: a group loop must not recurse
};

// The loader of ".igr" files (the slot's user value is the owner's 32-bit reference): the
// group with its object list and members requested, or null when the file does not open or
// ends inside its fields.
void* LoadGrpObject(loa::RequestSlot* slot);
