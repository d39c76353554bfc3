// The flat interface's cast calls: the host registers rays, sphere, capsule and box
// sweeps and shape overlaps in a world's cast slot, runs them, walks the results by
// handle, reads their hits and attaches its own objects to them. A cast is named by a
// 32-bit handle (index, generation, kind, world slot; 0 names no cast). Host thread,
// between world steps.
//
// Registration refuses (handle 0, nothing registered) a world index above 7 (slot 8 is
// the solver's), a descriptor of an unknown kind, a body's shape of a kind the cast
// cannot take, geometry its IsValid test refuses (counted) and a list already full.
#pragma once

#include "keel/core/types.h"
#include "motion/shapes/castrecords.h"

namespace Motion {

class Body;
class BodyGroup;
class World;

// The host's query record: the collision filter (flags 64, response flags 64, local
// collision 32, local response 32), the attachment groups (a world cast skips their
// bodies), and the cast flags and dependency handle.
struct CastQuery {
  u32 filter[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0};
  u32 attachmentCount = 0;
  BodyGroup* const* attachments = nullptr;
  u32 flags = 0;
  CastHandle dependency = 0;
};

// What a host descriptor is: the kind answered by its first virtual operation.
namespace CastDescriptorKind {
inline constexpr u32 kSphere = 0;
inline constexpr u32 kBox = 1;
inline constexpr u32 kCapsule = 2;
inline constexpr u32 kBodyShape = 3;
inline constexpr u32 kRay = 4;
}  // namespace CastDescriptorKind

struct CastDescriptor {
  virtual ~CastDescriptor() = default;
  virtual u32 Kind() const = 0;
};

// Sweeps: each moves along a unit direction for a length.
struct SphereSweepDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kSphere; }
  f32 centre[3] = {};
  f32 radius = 0.0f;
  f32 direction[3] = {};
  f32 length = 0.0f;
};
struct BoxSweepDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kBox; }
  f32 transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // rotation rows, translation
  f32 halfExtents[3] = {};
  f32 direction[3] = {};
  f32 length = 0.0f;
};
struct CapsuleSweepDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kCapsule; }
  f32 centre[3] = {};
  f32 axis[3] = {0, 1, 0};
  f32 halfHeight = 0.0f;
  f32 radius = 0.0f;
  f32 direction[3] = {};
  f32 length = 0.0f;
};
// A sphere, box or capsule shape of a body, swept from where it is.
struct ShapeSweepDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kBodyShape; }
  Body* body = nullptr;
  u32 shapeIndex = 0;
  f32 direction[3] = {};
  f32 length = 0.0f;
};
struct RayDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kRay; }
  f32 origin[3] = {};
  f32 direction[3] = {};
  f32 length = 0.0f;
};

// Overlaps: a shape placed in the world.
struct SphereOverlapDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kSphere; }
  f32 position[3] = {};
  f32 radius = 0.0f;
};
struct BoxOverlapDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kBox; }
  f32 halfExtents[3] = {};
  f32 transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
struct CapsuleOverlapDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kCapsule; }
  f32 position[3] = {};
  f32 axis[3] = {0, 1, 0};
  f32 halfHeight = 0.0f;
  f32 radius = 0.0f;
};
struct ShapeOverlapDescriptor final : CastDescriptor {
  u32 Kind() const override { return CastDescriptorKind::kBodyShape; }
  Body* body = nullptr;
  u32 shapeIndex = 0;
};

// A sweep (ray, sphere, capsule or box) against the whole world, or only against the
// given groups' bodies (the world is the first group's). flags is the most hits the cast
// keeps. The handle into *out, which is returned.
CastHandle* CastCreate(CastHandle* out, u32 worldIndex, World* world, const CastDescriptor* descriptor, u32 flags,
                       const CastQuery* query);
CastHandle* CastCreateForGroups(CastHandle* out, u32 worldIndex, BodyGroup* const* groups, u32 groupCount,
                                const CastDescriptor* descriptor, u32 flags, const CastQuery* query);
// A shape overlap (kind 5), the same two ways.
CastHandle* OverlapCreate(CastHandle* out, u32 worldIndex, World* world, const CastDescriptor* descriptor, u32 flags,
                          const CastQuery* query);
CastHandle* OverlapCreateForGroups(CastHandle* out, u32 worldIndex, BodyGroup* const* groups, u32 groupCount,
                                   const CastDescriptor* descriptor, u32 flags, const CastQuery* query);

// Runs every pending cast of the world slot; its generation advances.
void CastExecuteAll(u32 worldIndex, u32 flag);
// The casts of the slot's last run, over all its lists.
u32 CastGetCount(u32 worldIndex);
// The handle of the i-th of them, through kinds 1 to 6 in order; 0 beyond them.
CastHandle* CastGetHandle(CastHandle* out, u32 worldIndex, u32 i);
u32 CastGetKind(CastHandle handle);
bool CastHasBeenExecuted(CastHandle handle);
// The host's object (a 32-bit reference; 0 detaches): on the pending cast before the
// run, on its result after it.
void CastOperation(CastHandle handle, u32 hostObject);
u32 CastGetUserObject(CastHandle handle);
// Kinds 1 to 4: the hits of the last run (false, 0 and null when the cast hit nothing).
// Other kinds: false, nothing written.
bool CastGetHits(CastHandle handle, CastHit** hits, u32* count);
// Kind 5, the same way.
bool OverlapGetHits(CastHandle handle, OverlapHit** hits, u32* count);
// The casts refused for geometry their IsValid test did not pass, since start-up.
u32 CastGetInvalidCount();

}  // namespace Motion
