// The shape record of a physics object's body record, as the file of a given body-record
// version lays it out (the part after the shape's kind word). Fields the version does
// not store are left out; the skipped blocks of old versions are written as zeros.
#pragma once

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

}  // namespace pack
