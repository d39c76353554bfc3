// Game material libraries: a shared resource mapping a material id to the values the
// game attaches to a surface (a sound value, two game parameters, a crossable mask, the
// speed-response factors of the dynamics objects) and the physics material the physics
// library uses for contacts. Collision maps and physics objects load a library through
// the loading service (the loader below) and release it with physics::ReleaseMaterialLibrary;
// lookups by id never fail: a miss answers the default record, whose physics material is
// the physics service's default material wrapper.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace loa {
struct RequestSlot;
}  // namespace loa

namespace physics {
class Material;
}  // namespace physics

// One material. Scripts copy records whole, so the physics material is a 32-bit reference.
struct GmatRecord {
  u32 id;
  u32 soundValue;
  u32 parameter1;
  u32 parameter2;
  u32 crossableMask;
  f32 physicsFriction;
  f32 physicsRestitution;
  u32 physicsFlags;
  Keel::Ref32<physics::Material> physicsMaterial;
  f32 tangentialSpeedFactor;
  f32 restitution;
};
static_assert(sizeof(GmatRecord) == 44, "a game material record is 44 bytes");

// The records, sorted by id.
struct GmatLibrary {
  // The id of the default record; Find answers the default record for it.
  static constexpr u32 kDefaultId = 0xFFFFFFFFu;

  // The record of the id by binary search, or the default record when the library is null
  // or empty, the id is kDefaultId or no record has it. Records out of id order make it miss.
  static const GmatRecord* Find(const GmatLibrary* library, u32 id);
  // Id kDefaultId, values 0, tangential-speed factor 1, restitution 0, and the default
  // material set below.
  static const GmatRecord& DefaultRecord();
  // The physics service installs its default material wrapper at start-up (null at shutdown).
  static void SetDefaultMaterial(physics::Material* material);

  GmatRecord* records = nullptr;
  u32 count = 0;
};

// The file's data-file header type ("GML_", versions 0 to 2).
u32 GmatFileType();
// Reads the library file of the key through the big-file service, both byte orders;
// every record's physics material is made through the physics service. Null when the
// file cannot be opened, is of another type or a newer version, or holds fewer bytes than
// its record count needs (nothing past the file is read).
GmatLibrary* LoadGmatLibrary(u32 key);
// The same as the loading service's loader of the slot's key.
void* LoadGmatLibrary(loa::RequestSlot* slot);

namespace physics {

// Drops one use of the library through the loading service; the last use releases every
// record's physics material and frees the library. Null: nothing.
void ReleaseMaterialLibrary(GmatLibrary* library);
// Releases every record's physics material and frees the library, for holders that have
// already dropped their use through the loading service themselves. Null: nothing.
void FreeMaterialLibrary(GmatLibrary* library);

}  // namespace physics
