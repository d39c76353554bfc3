/*
 * Turns a joint into a run of chunks: its kind, then the base chunks, then the payload of that
 * kind. The fields carry no names, so each run of writes has to keep the order in which the
 * joint's Read takes them. Bodies, ring links and the island go out as the table references the
 * caller supplies, not from the joint's own pointers.
 */
#include "motion/joints/jointwriter.h"

#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkwriter.h"

namespace Motion {

namespace {

// Twelve bytes: the fourth lane is left out, and the reader sets it to 0. Two of these make the 24
// bytes the anchor chunk must have.
void WriteJointVector(ChunkWriter& w, const Vector4& v) {
  w.F32(v.x);
  w.F32(v.y);
  w.F32(v.z);
}

void WriteJointAnchors(ChunkWriter& w, const Vector4& a, const Vector4& b) {
  w.BeginChunk(0x2603);
  WriteJointVector(w, a);
  WriteJointVector(w, b);
  w.EndChunk();
}

void WriteJointBase(ChunkWriter& w, const Constraint& joint, const JointStreamReferences& refs) {
  w.BeginChunk(0x0301);
  w.U32(joint.userValue);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x2602);
  w.Reference(TypeCode::kBody, refs.bodyA);
  const bool hasB = refs.bodyB != kNullReference;
  // The flag tells the reader whether a second reference follows. The next chunk has no such flag
  // and carries both references, null or not.
  w.U8(hasB ? 1 : 0);
  if (hasB) w.Reference(TypeCode::kBody, refs.bodyB);
  w.EndChunk();
  w.BeginChunk(0x2C02);
  w.Reference(TypeCode::kBody, refs.bodyA);
  w.Reference(TypeCode::kBody, refs.bodyB);
  w.EndChunk();
  if (refs.withLinks) {
    w.BeginChunk(0x2C03);
    for (u32 link : refs.links) w.Reference(TypeCode::kJoint, link);
    w.EndChunk();
  }
  w.BeginChunk(0x2609);
  w.Reference(TypeCode::kIsland, refs.island);
  w.S32(joint.islandIndex);
  w.U8(joint.reversed);
  w.EndChunk();
}

void WriteHinge(ChunkWriter& w, const HingeDesc& d) {
  WriteJointAnchors(w, d.anchorA, d.anchorB);
  // Four vectors and six words make 72 bytes. The reader asks for 68, since the largest force at
  // the end is optional.
  w.BeginChunk(0x2604);
  for (const Vector4* v : {&d.axisA, &d.axisB, &d.secondaryAxisA, &d.secondaryAxisB}) WriteJointVector(w, *v);
  w.F32(d.minAngle);
  w.F32(d.maxAngle);
  w.U32(d.motorMode);
  w.F32(d.motorTarget);
  w.F32(d.motorMaxSpeed);
  w.F32(d.motorMaxForce);
  w.EndChunk();
}

void WriteSpherical(ChunkWriter& w, const SphericalDesc& d, u8 reversed) {
  WriteJointAnchors(w, d.anchorA, d.anchorB);
  w.BeginChunk(0x2605);
  for (const Vector4* v : {&d.mainAxisA, &d.mainAxisB, &d.secondaryAxisA, &d.secondaryAxisB})
    WriteJointVector(w, *v);
  // The flag sits inside this payload as well as in the base chunk; without its byte the later
  // fields would shift and the payload fall short of 107 bytes.
  w.U8(reversed);
  w.F32(d.coneLimit1);
  w.F32(d.coneLimit2);
  w.U8(d.useTwistLimit);
  w.F32(d.twistLimit);
  w.U8(d.motorEnabled);
  w.F32(d.motorMaxSpeed);
  w.F32(d.motorMaxForce);
  for (u32 row = 0; row < 3; ++row) WriteJointVector(w, d.motorTarget.Row(row));
  w.EndChunk();
}

void WriteSixDof(ChunkWriter& w, const SixDofDesc& d) {
  w.BeginChunk(0x2606);
  for (const SixDofAxis& axis : d.axes) w.U32(axis.freedom);
  for (const SixDofAxis& axis : d.axes) {
    w.F32(axis.limitMin);
    w.F32(axis.limitMax);
  }
  for (u32 i = 0; i < 3; ++i) w.F32(d.axes[i].stiffness);
  for (const Vector4* v : {&d.anchorA, &d.anchorB, &d.axisXA, &d.axisYA, &d.axisZA, &d.axisXB, &d.axisYB, &d.axisZB})
    WriteJointVector(w, *v);
  for (u32 i = 0; i < 3; ++i) w.F32(d.axes[i].damping);
  // The angular stiffness and damping come after the first 192 bytes because the reader treats
  // them as optional; the whole payload is 216 bytes.
  for (u32 i = 3; i < 6; ++i) w.F32(d.axes[i].stiffness);
  for (u32 i = 3; i < 6; ++i) w.F32(d.axes[i].damping);
  w.EndChunk();
}

void WriteCustom(ChunkWriter& w, const CustomJoint& joint) {
  w.BeginChunk(0x2607);
  w.U32(joint.rowCount);
  w.U8(joint.bodyBStatic);
  w.EndChunk();
  for (u32 i = 0; i < joint.rowCount && i < CustomJoint::kMaxRows; ++i) {
    w.BeginChunk(0x2608);
    // The row goes out as its raw sixteen words, which works because the struct's field order is
    // the order of the reads.
    w.Bytes(&joint.rows[i], sizeof(CustomJointRow));
    w.EndChunk();
  }
}

}  // namespace

void WriteJoint(ChunkWriter& w, const Constraint& joint, const JointStreamReferences& refs) {
  const u32 kind = joint.GetKind();
  // Tested before the first chunk is begun, so a joint without a record adds no bytes at all.
  if (kind < JointKind::kPointToPoint || kind > JointKind::kSpherical) return;
  w.BeginChunk(0x2601);
  w.U16(static_cast<u16>(kind));
  w.EndChunk();
  WriteJointBase(w, joint, refs);
  switch (kind) {
    case JointKind::kPointToPoint: {
      const auto& p = static_cast<const PointToPointJoint&>(joint);
      WriteJointAnchors(w, p.pivotA, p.pivotB);
      break;
    }
    case JointKind::kSixDof: WriteSixDof(w, static_cast<const SixDofJoint&>(joint).descriptor); break;
    case JointKind::kHinge: WriteHinge(w, static_cast<const HingeJoint&>(joint).descriptor); break;
    case JointKind::kCustom: WriteCustom(w, static_cast<const CustomJoint&>(joint)); break;
    case JointKind::kSpherical:
      WriteSpherical(w, static_cast<const SphericalJoint&>(joint).descriptor, joint.reversed);
      break;
    default: break;
  }
}

}  // namespace Motion
