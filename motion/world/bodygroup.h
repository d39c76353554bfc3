// Body groups: the unit the host adds to and removes from a world. A group owns its
// bodies (up to four without heap storage) and the joints between them; it registers
// itself in the root's body-group registry. Groups come from block pool 0.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/root.h"

namespace Motion {

class Body;
class ChunkReader;
class Constraint;
class World;

class BodyGroup final : public RegistryMember {
 public:
  static constexpr u32 kInlineBodies = 4;

  // A new group from its pool, registered in the root, or null.
  static BodyGroup* Create(const char* name);
  static void* operator new(std::size_t) = delete;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* storage) noexcept;
  // Destroys the bodies (the last first, each after the observer's body callback with
  // event 1 and with its constraints unlinked), raises the observer's group callback
  // with event 1, leaves the registry, then destroys the joints (the last first).
  ~BodyGroup() override;
  BodyGroup(const BodyGroup&) = delete;
  BodyGroup& operator=(const BodyGroup&) = delete;

  // Appends the body (its state's group, its index, the group-internal bit), then the
  // group body callback with event 0. False when the array could not grow.
  bool AddBody(Body* body);
  // Hook 3 when in a world, the body callback (1), the group's joints that use the
  // body destroyed, the body's other constraints unlinked, the last body moved into the
  // gap. Nothing for a body of another group.
  void RemoveBody(Body* body);
  // Appends the joint, links a two-body joint into its bodies' lists, then the joint
  // callback (2) when in a world and both bodies take part in the simulation. False
  // when the array could not grow.
  bool AddJoint(Constraint* joint);
  // The joint callback (3) when in a world and the joint is in an island, the joint
  // unlinked, the last joint moved into its place; the joint is not destroyed. Nothing
  // for a joint the group does not hold.
  void RemoveJoint(Constraint* joint);

  // The group's chunks (type code 0x9FB5); true when the reader has not failed.
  bool Read(ChunkReader& reader);

  u32 BodyCount() const { return bodyCount; }
  Body* GetBody(u32 index) const { return bodies[index]; }
  u32 JointCount() const { return joints.count; }
  Constraint* GetJoint(u32 index) const { return joints[index]; }
  bool InWorld() const { return world != nullptr; }
  bool IsHeapBodyArray() const { return bodies != m_InlineBodies; }

  u32 userData = 0;
  World* world = nullptr;
  const void* settings = nullptr;  // the world's settings while in a world
  s32 indexInWorld = -1;
  // Listed casts that still name the group, in every world slot; changed atomically
  // (std::atomic_ref), since one slot may register while another executes.
  u16 pendingCasts = 0;
  bool internalFiltering = false;
  Body** bodies;
  u32 bodyCount = 0;
  u32 bodyCapacity = kInlineBodies;
  PtrArray<Constraint> joints;

 private:
  BodyGroup();
  bool ReserveBodies(u32 n);
  // Removes the joint at index i (the last takes its place) and destroys it, with the
  // joint callback (3) first when in a world.
  void DestroyJointAt(u32 i);
  Body* m_InlineBodies[kInlineBodies] = {};
};

}  // namespace Motion
