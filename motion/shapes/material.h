// Surface materials: friction, the host's 32-bit tag, restitution and a filter record,
// counted through the shared-object base and registered in the root's material
// registry. The library's default material (0.25, -1, 0.0) lives in storage made at
// start-up: it is constructed on first demand and destroyed in place when released
// below two holds, so a later demand builds it again.
#pragma once

#include "motion/runtime/collisionfilter.h"
#include "motion/runtime/sharedobject.h"

namespace Motion {

class Material final : public SharedObject {
 public:
  // Counts 0, registered in the root's material registry; the filter all ones.
  Material(f32 friction, s32 tag, f32 restitution);
  // Leaves the registry; tells the observer, except for the default material.
  ~Material() override;

  // The default material under its lock (see the file comment); other materials drop
  // one hold and go with the last.
  void Release() override;
  // Registration (code 0x9FB8), the shared header, then 0x2201 (required, at least 12
  // bytes): u32 tag, f32 friction, f32 restitution, then each filter field that fits in
  // the rest of the chunk (64-bit collision flags, 64-bit response flags, 32-bit local
  // collision flags, 32-bit local response flags).
  bool Read(ChunkReader& reader) override;

  bool IsDefault() const;

  f32 friction;
  s32 tag;
  f32 restitution;
  CollisionFilter filter = CollisionFilter::All();
};

// The material test of the triangle ray casts and the scene queries.
struct MaterialFilter {
  // masks: a query's includeMask and requireMask, in this order. True (filtered out) when
  // the tag shares no bit with includeMask or lacks a bit of requireMask.
  static bool Rejects(const u32* masks, u32 tag) { return (tag & masks[0]) == 0 || (tag & masks[1]) != masks[1]; }
};

// The default material with one new hold; constructed when there is none.
Material* GetDefaultMaterial();
// The default material, constructed when there is none; no hold is added.
Material* PeekDefaultMaterial();
// A new material with no holds, registered, reported to the observer as created; the
// name is not kept. Null when the allocation failed.
Material* MaterialCreate(const char* name, f32 friction, s32 tag, f32 restitution);

}  // namespace Motion
