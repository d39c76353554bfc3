// The pieces of a physics-object file (".mtn", type "MOTI") as a file of a given version
// lays them out: the shape record (the part after the shape's kind word), the body record
// and the whole file behind its headers. Fields the version does not store are left out;
// the skipped blocks of old versions are written as zeros.
#pragma once

#include <array>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct PhyShapeSourceRecord {
  u32 kind = 0;  // 0 sphere, 1 box, 2 capsule, 3 mesh, 4 hull
  u32 materialId = 25;
  s32 soundValue = -1;
  f32 radius = 0.0f;                   // sphere, capsule
  f32 halfHeight = 0.0f;               // capsule
  f32 halfExtents[3] = {0, 0, 0};      // box
  u32 geometryKey = 0;                 // mesh, hull
  u32 flags = 0;
  u32 reservedWord2 = 0;
  u32 collisionGroup = 0;
  u64 collisionRules = 0;
  u32 localCollisionLayer = 0;
  u32 localResponseFlags = 0;
  u64 queryFlags = 0;
  f32 transformInBody[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Appends the record for the body-record version; withKind: the kind word first.
void WritePhyShapeRecord(OrderedBytes& out, const PhyShapeSourceRecord& record, u32 version, bool withKind = false);

struct PhyBodySourceRecord {
  u32 kind = 1;  // 0 static, 1 dynamic, 2 kinematic, 3 fluid volume, 4 touch body, 5 contact body
  std::vector<PhyShapeSourceRecord> shapes;
  f32 sleep[3] = {0.5f, 0.5f, 0.5f};  // linear and angular thresholds, delay
  f32 linearDamping = 0.0f;
  f32 angularDamping = 0.0f;
  u32 targetMode = 0;
  u32 boneId = 0;
  s32 parent = -1;
  std::vector<u32> children;
  f32 mass = 0.0f;
  f32 density = 0.05f;
  f32 centreOfMass[3] = {0, 0, 0};
  f32 impulseScale = 0.4f;
  f32 buoyancyScale = 0.4f;
  f32 pushScale = 1.0f;
  f32 dragScale = 1.0f;
  u32 flags = 0;
  u32 reservedWord = 0;
  // Fluid volume: the effect keys (versions 45 to 50 store exactly the first two, zeros
  // for missing ones), sounds {key, argument} and the eleven parameters.
  std::vector<u32> effectKeys;
  std::vector<std::array<u32, 2>> sounds;
  f32 fluid[11] = {0.4f, 0.2f, 0.4f, 0.2f, 0.4f, 0.05f, 0.05f, 0.5f, 3.0f, 0.02f, 1.0f};
  // Touch body: four parameters and four bone ids; contact body: two parameters.
  f32 touch[4] = {30.0f, 0.2f, 0.5f, 0.5f};
  s32 touchBones[4] = {-1, -1, -1, -1};
  f32 contact[2] = {1.0f, 3.0f};
};

// Appends the body record for the version; withKind: the kind word first.
void WritePhyBodyRecord(OrderedBytes& out, const PhyBodySourceRecord& record, u32 version, bool withKind = false);

// One constraint record; the fields of other kinds are not written. Axes, in order: six-dof
// X, Y, Z; hinge rotation and secondary; spherical main and secondary.
struct PhyConstraintSourceRecord {
  u32 kind = 1;  // 0 six-dof, 1 hinge, 2 point-to-point, 3 spherical
  u32 attachedKey = 0;
  u32 attachedModifier = 0;
  u32 attachedBody = 0;
  u32 baseBody = 0;
  std::array<f32, 3> anchorOnBase = {0.0f, 0.0f, 0.0f};
  std::array<f32, 3> anchorOnAttached = {0.0f, 0.0f, 0.0f};
  std::array<std::array<f32, 3>, 3> axesOnBase = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  std::array<std::array<f32, 3>, 3> axesOnAttached = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  // Six-dof: x, y, z linear {freedom, min, max, stiffness, damping}, then x, y, z angular
  // {freedom, min, max}; records of version 13 and older keep the x linear stiffness only.
  struct Axis {
    u32 freedom = 0;
    f32 min = 0.0f;
    f32 max = 0.0f;
    f32 stiffness = 1e12f;
    f32 damping = 0.0f;
  };
  std::array<Axis, 6> dof = {};
  // Hinge.
  f32 minLimit = -0.785398185f;
  f32 maxLimit = 0.785398185f;
  u32 useLimits = 1;
  // Spherical.
  f32 coneLimit1 = 0.785398185f;
  f32 coneLimit2 = 0.785398185f;
  f32 twistLimit = 0.785398185f;
  u32 useTwistLimit = 1;
};

// Appends the constraint record (its kind word first) for the version.
void WritePhyConstraintRecord(OrderedBytes& out, const PhyConstraintSourceRecord& record, u32 version);

struct PhyActionEntrySourceRecord {
  std::vector<u32> bodies;
  s32 motionMode = -1;
  f32 jointMotorValue = 1.0f;
  f32 mass = 0.0f;
  f32 linearDamping = -1.0f;
  f32 angularDamping = -1.0f;
  u32 setGroup = 0;
  s32 group = 5;
  s32 blendKind = -1;
  f32 motorTarget = -1.0f;
  f32 blendDuration = 0.0f;
};

struct PhyActionSourceRecord {
  s32 id = -1;
  u32 randomPick = 0;
  u32 notifyGroup = 0;
  u32 delayed = 0;
  u32 randomDelay = 0;
  u32 waitForBodies = 0;
  std::vector<u32> watchedBodies;
  std::vector<PhyActionEntrySourceRecord> entries;
};

// Appends the action record for the version (26 and later).
void WritePhyActionRecord(OrderedBytes& out, const PhyActionSourceRecord& record, u32 version);

struct PhyObjectSource {
  u32 version = 56;
  bool bigEndian = false;
  u32 modifierFlags = 0x3;
  u32 id = 0;
  u32 libraryKey = 0;
  u32 multiMaterialKey = 0;
  u32 tracksMotion = 0;
  std::vector<u32> trackedBodies;
  f32 impactThreshold = 1.0f;
  f32 movingSpeed = 0.3f;
  f32 movingHysteresis = 0.2f;
  f32 reportHoldTime = 0.5f;
  u32 playsMotionSounds = 0;
  u32 soundKeys[3] = {0, 0, 0};
  u32 soundValues[3] = {0, 0, 0};
  u32 impactInterruptsRolling = 0;
  f32 connectivityPeriod = -1.0f;
  std::vector<PhyBodySourceRecord> bodies;
  std::vector<PhyConstraintSourceRecord> constraints;
  std::vector<PhyActionSourceRecord> actions;  // written from version 26
  u32 optionWord = 1;
};

// The whole physics-object file: data-file header of the version, common modifier header
// of type 68, the fields, the bodies, the constraints and the actions.
std::vector<u8> WritePhyObjectFile(const PhyObjectSource& source);

}  // namespace pack
