// The ".tsr" loader: after the data-file and common modifier headers, the kind, the kind's
// record (laid out by the file version), the node count and one object key per node. Every
// count is checked against the bytes left in the payload before anything is allocated.
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/flexi/fleximodifier.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// One mask byte and three 4-byte weights: 1 + 3 * 4. This must match what the loop in
// ReadFlexiBlend reads.
constexpr u32 kFlexiBlendEntryBytes = 13;
// Twelve 4-byte fields: flags, reference, six limits and four rates.
constexpr u32 kFlexiLagEntryBytes = 48;     // version 7 on: flags, reference and limits too
constexpr u32 kFlexiOldLagEntryBytes = 16;  // the four rates alone

// Fields missing from older files are filled in: before version 3 one stored rate serves both
// position and axis, and before version 4 there is no bending. A version 2 record is thus 4 * 4 +
// 1 = 17 bytes and a version 4 record 9 * 4 + 1 = 37. Nothing is reported from here;
// ReadFlexiFields tests the cursor after the node count.
void ReadFlexiSnake(worldfile::Cursor& in, u32 v, FlexiSnakeData& s) {
  s.posRate = in.F32();
  s.axisRate = v >= 3 ? in.F32() : s.posRate;
  s.lengthRate = in.F32();
  s.posRateStep = in.F32();
  s.axisRateStep = v >= 3 ? in.F32() : s.posRateStep;
  s.lengthScale = in.F32();
  s.axis = in.U8();
  if (v >= 4) {
    s.bendFirst = in.F32();
    s.bendSecond = in.F32();
    s.bendGrowth = in.F32();
  } else {
    s.bendFirst = s.bendSecond = s.bendGrowth = 0.0f;
  }
  // The vector is in the file only for the free axis, so the axis must be read first. Otherwise
  // SetKind's default of (0, 0, 1) stays.
  if (v >= 8 && s.axis == 3) s.freeOrient = in.Vec3("mpt_Snake->t_FreeOrient");
}

void ReadFlexiRope(worldfile::Cursor& in, u32 v, FlexiRopeData& r) {
  r.gravity = in.Vec3("mpt_Rope->t_Gravity");
  r.segmentLength = in.F32();
  r.stiffnessFalloff = in.F32();
  r.stiffness = in.F32();
  r.damping = v >= 5 ? in.F32() : 0.0f;
  // The file holds the three limits and then the three frictions, while the struct interleaves
  // them, so the record can't be read as one block.
  r.limitX = in.F32();
  r.limitY = in.F32();
  r.limitZ = in.F32();
  r.frictionX = in.F32();
  r.frictionY = in.F32();
  r.frictionZ = in.F32();
  r.axis = in.U8();
  r.iterations = v >= 2 ? in.U8() : 10;
  r.freeOrient = v >= 6 ? in.Vec3("mpt_Rope->t_FreeOrient") : mth::Vector3{0.0f, 0.0f, 1.0f};
}

bool ReadFlexiBlend(worldfile::Cursor& in, FlexiModifier& flexi) {
  const u32 count = in.U32();
  // Fits runs before SetEntryCount, so a count beyond the data never reaches the allocator: 100
  // entries need 1300 bytes left. The entries pointer is taken only after the resize has
  // succeeded.
  if (!in.Ok() || !in.Fits(count, kFlexiBlendEntryBytes) || !flexi.SetEntryCount(count)) return false;
  FlexiBlendData& b = *flexi.Blend();
  for (u32 i = 0; i < count; ++i) {
    FlexiBlendEntry& e = b.entries[i];
    e.mask = in.U8();
    e.positionWeight = in.F32();
    e.rotationWeight = in.F32();
    e.scaleWeight = in.F32();
  }
  b.lookAtNode = in.U32();
  b.lookAtAxis = in.U8();
  return in.Ok();
}

bool ReadFlexiLag(worldfile::Cursor& in, u32 v, FlexiModifier& flexi) {
  const u32 count = in.U32();
  // The entry size depends on the version and must agree with the branch in the loop, or Fits
  // would measure the wrong amount.
  const u32 entryBytes = v >= 7 ? kFlexiLagEntryBytes : kFlexiOldLagEntryBytes;
  if (!in.Ok() || !in.Fits(count, entryBytes) || !flexi.SetEntryCount(count)) return false;
  FlexiLagData& lag = *flexi.Lag();
  for (u32 i = 0; i < count; ++i) {
    FlexiLagEntry& e = lag.entries[i];
    // In older files the flags, reference node and limits keep the defaults that SetEntryCount
    // wrote, such as reference -1.
    if (v >= 7) {
      e.lagFlags = in.U32();
      e.referenceNode = static_cast<s32>(in.U32());
      e.lowerX = in.F32();
      e.upperX = in.F32();
      e.lowerY = in.F32();
      e.upperY = in.F32();
      e.lowerZ = in.F32();
      e.upperZ = in.F32();
    }
    e.lagLengthRate = in.F32();
    e.rateX = in.F32();
    e.rateY = in.F32();
    e.rateZ = in.F32();
  }
  return in.Ok();
}

// The kind, its record, the nodes; false when the data ends early, a count runs past it or
// memory runs out.
bool ReadFlexiFields(worldfile::Cursor& in, u32 v, FlexiModifier& flexi) {
  const u32 kind = in.U32();
  // This replaces the snake record from the constructor and refuses unknown kinds, so the
  // accessors below give a record of the matching kind.
  if (!in.Ok() || !flexi.SetKind(kind)) return false;
  switch (kind) {
    case FlexiModifier::kSnake:
      ReadFlexiSnake(in, v, *flexi.Snake());
      break;
    case FlexiModifier::kRope:
      ReadFlexiRope(in, v, *flexi.Rope());
      break;
    case FlexiModifier::kBlend:
      if (!ReadFlexiBlend(in, flexi)) return false;
      break;
    case FlexiModifier::kSnap:
      // The offset is present only when the flag is set, so the modifier's flags must already hold
      // their final value here.
      if (flexi.flags & FlexiModifier::kFlagSnapOffset) flexi.Snap()->offset = in.Vec3("mpt_Snap->t_Offset");
      break;
    case FlexiModifier::kAim: {
      FlexiAimData& aim = *flexi.Aim();
      aim.aimMode = in.U8();
      aim.aimAxis = in.U8();
      // The two unused bytes are still read, as skipping them would put the node count two bytes
      // off.
      aim.unused[0] = in.U8();
      aim.unused[1] = in.U8();
      break;
    }
    // Only kLag gets here, because SetKind has already turned away every unknown number.
    default:
      if (!ReadFlexiLag(in, v, flexi)) return false;
      break;
  }
  const u32 count = in.U32();
  // SetNodeCount also brings blend and lag entries to the node count. With 3 entries and 5 nodes,
  // entries 3 and 4 take the defaults; with 2 nodes the third entry is dropped.
  if (!in.Ok() || !in.Fits(count, 4) || !flexi.SetNodeCount(count)) return false;
  for (u32 i = 0; i < count; ++i) flexi.Nodes()[i].object = in.U32();
  return in.Ok();
}

}  // namespace

void* LoadFlexiObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* flexi = new FlexiModifier;
  if (!flexi) return nullptr;
  flexi->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!flexi->OpenDataFileInItsOrder(slot->key, reader, header)) {
    flexi->Destroy(1);
    return nullptr;
  }
  // The cursor ends where the payload ends, which is the bound that the Fits checks count against.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool read = ReadFlexiFields(in, header.Version(), *flexi);
  // The file is closed before the result is looked at, so both outcomes close it.
  Modifier::CloseDataFile(reader);
  if (!read) {
    flexi->Destroy(1);
    return nullptr;
  }
  return flexi;
}
