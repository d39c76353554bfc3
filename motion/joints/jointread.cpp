// The kinds' stream payloads. Every payload chunk is required: a missing or short one
// fails the reader and leaves the fields it would have set at their defaults. Stored
// descriptors travel in the stored body order, so nothing is exchanged on reading.
#include <cfloat>

#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

Vector4 ReadJointVector(ChunkReader& reader) {
  Vector4 v;
  v.x = reader.ReadF32();
  v.y = reader.ReadF32();
  v.z = reader.ReadF32();
  v.w = 0.0f;
  return v;
}

// Byte fields: any value other than 0 reads as 1.
u8 ReadJointSwitch(ChunkReader& reader) { return reader.ReadU8() != 0 ? 1 : 0; }

// Chunk 0x2603: the pivots or anchors of A and B.
void ReadJointAnchors(ChunkReader& reader, Vector4* a, Vector4* b) {
  if (!reader.FindChunk(0x2603, 24, 3, true)) return;
  *a = ReadJointVector(reader);
  *b = ReadJointVector(reader);
}

}  // namespace

bool PointToPointJoint::Read(ChunkReader& reader) {
  Constraint::Read(reader);
  ReadJointAnchors(reader, &pivotA, &pivotB);
  return reader.failed == 0;
}

bool HingeJoint::Read(ChunkReader& reader) {
  Constraint::Read(reader);
  HingeDesc& d = descriptor;
  ReadJointAnchors(reader, &d.anchorA, &d.anchorB);
  if (reader.FindChunk(0x2604, 68, 3, true)) {
    d.axisA = ReadJointVector(reader);
    d.axisB = ReadJointVector(reader);
    d.secondaryAxisA = ReadJointVector(reader);
    d.secondaryAxisB = ReadJointVector(reader);
    d.minAngle = reader.ReadF32();
    d.maxAngle = reader.ReadF32();
    d.motorMode = reader.ReadU32();
    d.motorTarget = reader.ReadF32();
    d.motorMaxSpeed = reader.ReadF32();
    d.motorMaxForce = reader.PayloadLeft() >= 4 ? reader.ReadF32() : FLT_MAX;
  }
  return reader.failed == 0;
}

bool SphericalJoint::Read(ChunkReader& reader) {
  Constraint::Read(reader);
  SphericalDesc& d = descriptor;
  ReadJointAnchors(reader, &d.anchorA, &d.anchorB);
  if (reader.FindChunk(0x2605, 107, 3, true)) {
    d.mainAxisA = ReadJointVector(reader);
    d.mainAxisB = ReadJointVector(reader);
    d.secondaryAxisA = ReadJointVector(reader);
    d.secondaryAxisB = ReadJointVector(reader);
    reversed = ReadJointSwitch(reader);
    d.coneLimit1 = reader.ReadF32();
    d.coneLimit2 = reader.ReadF32();
    d.useTwistLimit = ReadJointSwitch(reader);
    d.twistLimit = reader.ReadF32();
    d.motorEnabled = ReadJointSwitch(reader);
    d.motorMaxSpeed = reader.ReadF32();
    d.motorMaxForce = reader.ReadF32();
    for (u32 row = 0; row < 3; ++row) d.motorTarget.Row(row) = ReadJointVector(reader);
  }
  return reader.failed == 0;
}

bool SixDofJoint::Read(ChunkReader& reader) {
  Constraint::Read(reader);
  if (!reader.FindChunk(0x2606, 192, 3, true)) return false;
  SixDofDesc& d = descriptor;
  for (SixDofAxis& axis : d.axes) {
    axis.freedom = reader.ReadU32();
    // An unknown freedom is stored as free (the solver knows 0, 1 and 2 only).
    if (axis.freedom > SixDofFreedom::kLimited) axis.freedom = SixDofFreedom::kFree;
  }
  for (SixDofAxis& axis : d.axes) {
    axis.limitMin = reader.ReadF32();
    axis.limitMax = reader.ReadF32();
  }
  for (u32 i = 0; i < 3; ++i) d.axes[i].stiffness = reader.ReadF32();
  Vector4* vectors[8] = {&d.anchorA, &d.anchorB, &d.axisXA, &d.axisYA, &d.axisZA, &d.axisXB, &d.axisYB, &d.axisZB};
  for (Vector4* v : vectors) *v = ReadJointVector(reader);
  for (u32 i = 0; i < 3; ++i) d.axes[i].damping = reader.ReadF32();
  // The angular stiffness and damping are optional, word by word.
  for (u32 i = 3; i < 6; ++i) d.axes[i].stiffness = reader.PayloadLeft() >= 4 ? reader.ReadF32() : kRigidStiffness;
  for (u32 i = 3; i < 6; ++i) d.axes[i].damping = reader.PayloadLeft() >= 4 ? reader.ReadF32() : 0.0f;
  return reader.failed == 0;
}

bool CustomJoint::Read(ChunkReader& reader) {
  Constraint::Read(reader);
  if (!reader.FindChunk(0x2607, 5, 3, true)) return false;
  const u32 count = reader.ReadU32();
  bodyBStatic = ReadJointSwitch(reader);
  // Only six row slots: a larger count is a damaged record.
  if (count > kMaxRows) reader.failed = 1;
  rowCount = count > kMaxRows ? kMaxRows : count;
  for (u32 i = 0; i < rowCount; ++i) {
    if (!reader.FindChunk(0x2608, 64, 3, true)) continue;
    CustomJointRow& row = rows[i];
    for (f32& v : row.linearA) v = reader.ReadF32();
    for (f32& v : row.angularA) v = reader.ReadF32();
    for (f32& v : row.linearB) v = reader.ReadF32();
    for (f32& v : row.angularB) v = reader.ReadF32();
    row.targetSpeed = reader.ReadF32();
    row.lowerLimit = reader.ReadF32();
    row.upperLimit = reader.ReadF32();
    row.initialImpulse = reader.ReadF32();
  }
  return reader.failed == 0;
}

}  // namespace Motion
