/*
 * Lays out a physics object as the bytes of one file version, appending fields in stream order to
 * a single OrderedBytes buffer that also carries the byte order. WritePhyObjectFile runs the pass:
 * headers and object fields first, then the body, constraint and action writers, with the body
 * writer calling the shape writer for its shapes. Version tests decide which fields appear, and
 * since fields carry no tags, one too many or too few shifts all that follows. Counts are taken
 * from the vectors' sizes, and indices and versions are written as given, without a check.
 */
#include "tools/pack/physhapewriter.h"

#include "engine/base/stream/datafile.h"

namespace pack {

namespace {

// A u64 as the stream's 8-byte value: all eight bytes in the payload's order.
void PhyShapeU64(OrderedBytes& out, u64 v) {
  // Big-endian starts at the top byte (i = 0 shifts by 56), little-endian at the bottom one (i = 0
  // shifts by 0): 0x0102030405060708 comes out as 01 02 .. 08 or as 08 07 .. 01.
  for (int i = 0; i < 8; ++i) out.data.push_back(static_cast<u8>(out.big ? v >> (8 * (7 - i)) : v >> (8 * i)));
}

}  // namespace

void WritePhyShapeRecord(OrderedBytes& out, const PhyShapeSourceRecord& record, u32 version, bool withKind) {
  if (withKind) out.U32(record.kind);
  if (version >= 4) out.U32(record.materialId);
  if (version >= 28) out.U32(static_cast<u32>(record.soundValue));
  if (version <= 23) out.Zeros(4);
  switch (record.kind) {
    case 0:
      out.F32(record.radius);
      break;
    case 1:
      for (f32 v : record.halfExtents) out.F32(v);
      break;
    case 2:
      out.F32(record.radius);
      out.F32(record.halfHeight);
      break;
    // Kinds 3 and 4 both land here, and so would an unknown kind: the record then holds one key
    // word in place of dimensions.
    default:
      out.U32(record.geometryKey);
      break;
  }
  if (version >= 15) {
    out.U32(record.flags);
    out.U32(record.reservedWord2);
  }
  // The zero block ends at version 16, just where the collision words begin at 17, so a record has
  // one of the two, or neither before version 6.
  if (version >= 6 && version <= 16) out.Zeros(24);
  if (version >= 17) {
    out.U32(record.collisionGroup);
    PhyShapeU64(out, record.collisionRules);
    out.U32(record.localCollisionLayer);
    out.U32(record.localResponseFlags);
  }
  if (version >= 19) PhyShapeU64(out, record.queryFlags);
  for (f32 v : record.transformInBody) out.F32(v);
}

void WritePhyBodyRecord(OrderedBytes& out, const PhyBodySourceRecord& r, u32 v, bool withKind) {
  if (withKind) out.U32(r.kind);
  if (v >= 2 && v <= 16) out.Zeros(24);
  if (v >= 48)
    for (f32 s : r.sleep) out.F32(s);
  if (v >= 2) {
    out.F32(r.linearDamping);
    out.F32(r.angularDamping);
    if (v <= 8) out.Zeros(4);
  }
  if (v >= 8 && v <= 18) out.Zeros(8);
  // Just the count goes here; the shapes follow the flag words further down, so a reader has to
  // keep this number until then.
  out.U32(static_cast<u32>(r.shapes.size()));
  if (v >= 18) {
    out.U32(r.targetMode);
    if (v <= 43) out.Zeros(4);
    out.U32(r.boneId);
  }
  if (v >= 21) {
    out.U32(static_cast<u32>(r.parent));
    out.U32(static_cast<u32>(r.children.size()));
    for (u32 c : r.children) out.U32(c);
  }
  if (v >= 24) {
    out.F32(r.mass);
    out.F32(r.density);
  }
  if (v >= 7)
    for (f32 c : r.centreOfMass) out.F32(c);
  if (v >= 25) out.F32(r.impulseScale);
  if (v >= 39) out.F32(r.buoyancyScale);
  if (v >= 38) out.F32(r.pushScale);
  if (v >= 54) out.F32(r.dragScale);
  if (v >= 15) {
    out.U32(r.flags);
    out.U32(r.reservedWord);
  }
  // Shapes have no version of their own: they follow the body's, and need their kind word because
  // it decides how long the record is.
  for (const PhyShapeSourceRecord& shape : r.shapes) WritePhyShapeRecord(out, shape, v, true);
  switch (r.kind) {
    case 3: {
      if (v >= 45) {
        if (v <= 50) {
          // Exactly two words, without a count: one key A gives A, 0, and of three keys the third
          // is dropped.
          for (u32 i = 0; i < 2; ++i) out.U32(i < r.effectKeys.size() ? r.effectKeys[i] : 0);
        } else {
          out.U32(static_cast<u32>(r.effectKeys.size()));
          for (u32 key : r.effectKeys) out.U32(key);
        }
      }
      if (v >= 51) {
        out.U32(static_cast<u32>(r.sounds.size()));
        for (const auto& sound : r.sounds) {
          out.U32(sound[0]);
          out.U32(sound[1]);
        }
      }
      if (v >= 38) out.F32(r.fluid[0]);
      if (v >= 43) out.F32(r.fluid[1]);
      if (v >= 40) {
        out.F32(r.fluid[2]);
        out.F32(r.fluid[3]);
      }
      if (v >= 53) out.F32(r.fluid[4]);
      // Index order is not version order: a version 50 file holds parameters 0 to 3 and 5 to 7,
      // while 4 and 8 to 10 appear from version 53.
      if (v >= 49)
        for (u32 i = 5; i < 8; ++i) out.F32(r.fluid[i]);
      if (v >= 53)
        for (u32 i = 8; i < 11; ++i) out.F32(r.fluid[i]);
      break;
    }
    case 4:
      if (v >= 38) {
        out.F32(r.touch[0]);
        out.F32(r.touch[1]);
      }
      if (v >= 46) {
        out.F32(r.touch[2]);
        out.F32(r.touch[3]);
      }
      if (v >= 52)
        for (s32 bone : r.touchBones) out.U32(static_cast<u32>(bone));
      break;
    case 5:
      if (v >= 54) out.F32(r.contact[0]);
      if (v >= 55) out.F32(r.contact[1]);
      break;
    default:
      break;
  }
}

namespace {

void PhyWriteVector(OrderedBytes& out, const std::array<f32, 3>& v) {
  for (f32 f : v) out.F32(f);
}

}  // namespace

void WritePhyConstraintRecord(OrderedBytes& out, const PhyConstraintSourceRecord& r, u32 v) {
  out.U32(r.kind);
  out.U32(r.attachedKey);
  if (v >= 22) out.U32(r.attachedModifier);
  out.U32(r.attachedBody);
  out.U32(r.baseBody);
  switch (r.kind) {
    case 0:
      if (v >= 14) {
        PhyWriteVector(out, r.anchorOnBase);
        for (const auto& axis : r.axesOnBase) PhyWriteVector(out, axis);
        PhyWriteVector(out, r.anchorOnAttached);
        for (const auto& axis : r.axesOnAttached) PhyWriteVector(out, axis);
        for (u32 i = 0; i < 6; ++i) {
          out.U32(r.dof[i].freedom);
          out.F32(r.dof[i].min);
          out.F32(r.dof[i].max);
          // Axes 0 to 2 are the linear ones and have five words, the angular ones three, so the
          // six take 3 x 5 + 3 x 3 = 24 words.
          if (i < 3) {
            out.F32(r.dof[i].stiffness);
            out.F32(r.dof[i].damping);
          }
        }
      } else {
        PhyWriteVector(out, r.anchorOnAttached);
        PhyWriteVector(out, r.anchorOnBase);
        for (const auto& axis : r.axesOnBase) PhyWriteVector(out, axis);
        // The older layout goes by column, six freedoms and then six ranges, and keeps a single
        // stiffness for the whole joint.
        for (const auto& axis : r.dof) out.U32(axis.freedom);
        for (const auto& axis : r.dof) {
          out.F32(axis.min);
          out.F32(axis.max);
        }
        out.F32(r.dof[0].stiffness);
      }
      break;
    case 1:
    case 3:
      PhyWriteVector(out, r.anchorOnAttached);
      PhyWriteVector(out, r.anchorOnBase);
      for (u32 i = 0; i < 2; ++i) {
        PhyWriteVector(out, r.axesOnAttached[i]);
        PhyWriteVector(out, r.axesOnBase[i]);
      }
      if (r.kind == 1) {
        out.F32(r.minLimit);
        out.F32(r.maxLimit);
        out.U32(r.useLimits);
      } else {
        out.F32(r.coneLimit1);
        if (v >= 16) out.F32(r.coneLimit2);
        out.F32(r.twistLimit);
        out.U32(r.useTwistLimit);
      }
      break;
    case 2:
      PhyWriteVector(out, r.anchorOnAttached);
      PhyWriteVector(out, r.anchorOnBase);
      break;
    default:
      break;
  }
}

void WritePhyActionRecord(OrderedBytes& out, const PhyActionSourceRecord& r, u32 v) {
  out.U32(static_cast<u32>(r.id));
  if (v >= 27) out.U32(r.randomPick);
  if (v >= 37) out.U32(r.notifyGroup);
  if (v >= 33) {
    out.U32(r.delayed);
    out.U32(r.randomDelay);
    out.U32(r.waitForBodies);
    out.U32(static_cast<u32>(r.watchedBodies.size()));
    for (u32 index : r.watchedBodies) out.U32(index);
  }
  out.U32(static_cast<u32>(r.entries.size()));
  for (const PhyActionEntrySourceRecord& e : r.entries) {
    out.U32(static_cast<u32>(e.bodies.size()));
    for (u32 index : e.bodies) out.U32(index);
    if (v == 32) out.Zeros(12 + 4);  // an empty obsolete list
    // Version 32 passes both tests and so gets 16 + 12 = 28 zero bytes before the motion mode.
    if (v <= 47) out.Zeros(12);
    out.U32(static_cast<u32>(e.motionMode));
    if (v >= 27) {
      out.F32(e.jointMotorValue);
      out.F32(e.mass);
    }
    if (v >= 48) {
      out.F32(e.linearDamping);
      out.F32(e.angularDamping);
    }
    if (v >= 31) {
      out.U32(e.setGroup);
      out.U32(static_cast<u32>(e.group));
    }
    // Up to version 28 the blend kind and motor target are lost, while the duration is stored in
    // all versions.
    if (v <= 28) {
      out.Zeros(8);
    } else {
      out.U32(static_cast<u32>(e.blendKind));
      out.F32(e.motorTarget);
    }
    out.F32(e.blendDuration);
  }
}

std::vector<u8> WritePhyObjectFile(const PhyObjectSource& s) {
  constexpr u32 kPhyObjectType = 68;
  const u32 v = s.version;
  OrderedBytes p;
  p.big = s.bigEndian;
  p.ModifierHeader(s.modifierFlags, kPhyObjectType, s.id);
  if (v <= 14) p.Zeros(4);
  if (v >= 3) p.U32(s.libraryKey);
  if (v >= 13) p.U32(s.multiMaterialKey);
  if (v >= 35) {
    p.U32(s.tracksMotion);
    p.U32(static_cast<u32>(s.trackedBodies.size()));
    for (u32 index : s.trackedBodies) p.U32(index);
  }
  if (v >= 41) p.F32(s.impactThreshold);
  if (v >= 35) {
    p.F32(s.movingSpeed);
    p.F32(s.movingHysteresis);
    p.F32(s.reportHoldTime);
    p.U32(s.playsMotionSounds);
    for (u32 i = 0; i < 3; ++i) {
      p.U32(s.soundKeys[i]);
      p.U32(s.soundValues[i]);
    }
  }
  if (v >= 42) p.U32(s.impactInterruptsRolling);
  if (v >= 56) p.F32(s.connectivityPeriod);
  p.U32(static_cast<u32>(s.bodies.size()));
  for (const PhyBodySourceRecord& body : s.bodies) {
    // The data-file header's version is the file version: 64 more bytes at version 10.
    if (v >= 10 && v <= 17) p.Zeros(v <= 10 ? 8 + 64 : 8);
    WritePhyBodyRecord(p, body, v, true);
  }
  // An old table after the bodies: a body count up to version 9, then per body four bytes (from
  // version 6) and four for each shape. At version 6, two bodies with 1 and 3 shapes take 4 + (4 +
  // 4) + (4 + 12) = 28 bytes.
  if (v >= 5 && v <= 14) {
    if (v <= 9) p.U32(static_cast<u32>(s.bodies.size()));
    for (const PhyBodySourceRecord& body : s.bodies) {
      if (v >= 6) p.Zeros(4);
      p.Zeros(4 * body.shapes.size());
    }
  }
  p.U32(static_cast<u32>(s.constraints.size()));
  for (const PhyConstraintSourceRecord& constraint : s.constraints) WritePhyConstraintRecord(p, constraint, v);
  if (v >= 26) {
    p.U32(static_cast<u32>(s.actions.size()));
    for (const PhyActionSourceRecord& action : s.actions) WritePhyActionRecord(p, action, v);
  }
  if (v >= 23) p.U32(s.optionWord);
  return WithDataFileHeader(ResourceTag("MOTI"), v, p.data, s.bigEndian);
}

}  // namespace pack
