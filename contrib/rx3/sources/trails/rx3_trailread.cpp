/*
 * Reads the part of a trail's data that depends on its kind: rectangles, skid marks, a profile or
 * bone trails. The entry point picks the reader by which data block the trail has, and each reader
 * takes its fields in stream order, with later versions adding fields. Counts are checked against
 * index limits or the bytes remaining before memory is allocated for them. A profile also goes
 * through the preset and ring code, so its working buffers match what was read. A false result can
 * leave earlier fields already changed.
 */
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"

namespace {

// Rectangles and skid points are drawn as four vertices each with 16-bit indices.
constexpr u32 kTrailReadMaxQuads = 0x10000u / 4;
// A profile ring's vertices (points per section x sections) share one 16-bit index range.
constexpr u32 kTrailReadMaxRingVertices = 0x10000u;
// Five vectors of three floats and three 4-byte values make 72 bytes a point, and a segment takes
// 16. These are sizes in the stream and must change together with the reads in
// TrailReadProfileBody.
constexpr u32 kTrailReadPointBytes = 5 * 12 + 3 * 4;
constexpr u32 kTrailReadSegmentBytes = 4 * 4;

// Reads a curve key and requests the curve into the reference (the one held there is released).
bool TrailReadCurve(RX3_FileReader& in, u32& ref, TrailSkidData& skid) {
  // The key is consumed even when there is no service to ask, so the fields after it are still
  // read from the right place. The reference is cleared after the release so that it does not keep
  // pointing at the released curve.
  u32 key = 0;
  if (!in.U32(&key)) return false;
  if (auto* held = static_cast<mth::Curve*>(Keel::FromRef32(ref))) mth::Curve::Release(held);
  ref = 0;
  if (loa::Interface* service = loa::GetInterface()) {
    service->Request(key, &ref, &LoadCurveReference, 0, 1);
    skid.curvesRequested = 1;
  }
  return true;
}

bool TrailReadVector(RX3_FileReader& in, mth::Vector3* v) { return in.F32(&v->x) && in.F32(&v->y) && in.F32(&v->z); }

bool TrailReadRect(RX3_FileReader& in, TrailRectData& rect, u32 version) {
  u32 capacity = 0;
  // The limit is 16384 quads, whose 65536 vertices use up the 16-bit indices 0 to 65535. The check
  // comes before the store, so a refused count leaves the old capacity.
  if (!in.U32(&capacity) || capacity > kTrailReadMaxQuads) return false;
  rect.capacity = capacity;
  if (!in.F32(&rect.halfWidth) || !in.F32(&rect.halfLength)) return false;
  if (version >= 3 && !in.U32(&rect.reserved)) return false;
  if (version >= 6 && !(in.F32(&rect.fadeTime) && in.F32(&rect.life) && in.U32(&rect.color))) return false;
  return true;
}

bool TrailReadSkid(RX3_FileReader& in, TrailSkidData& skid, u32 version) {
  u32 capacity = 0;
  if (!in.U32(&capacity) || capacity > kTrailReadMaxQuads) return false;
  // The old pool is released before the new one is requested, so a failed allocation must also
  // reset the capacity to 0, or it would describe a pool that is gone.
  RX3_TrailFree(skid.pool);
  skid.capacity = capacity;
  if (capacity) {
    skid.pool = RX3_TrailAllocate<SkidPoint>(capacity);
    if (!skid.pool) {
      skid.capacity = 0;
      return false;
    }
  }
  if (!in.F32(&skid.tileLength) || !in.F32(&skid.minimumStep) || !in.F32(&skid.width)) return false;
  // The version checks follow the order of the fields in the stream. A field added by a later
  // version keeps its present value when an older one is read.
  if (version >= 3 && !in.U32(&skid.flags)) return false;
  if (version >= 4 && !in.U32(&skid.texCoordMode)) return false;
  if (version >= 5 && !TrailReadCurve(in, skid.alphaCurve, skid)) return false;
  if (version >= 6 && !in.U32(&skid.color)) return false;
  if (version >= 11 && !TrailReadCurve(in, skid.widthCurve, skid)) return false;
  return true;
}

// The profile's header fields up to the counts, then the points and segments.
bool TrailReadProfileBody(RX3_FileReader& in, RX3_TRG& trail, TrailProfilerData& profile) {
  u32 preset = 0;
  if (!in.U32(&preset)) return false;
  // The preset goes first because it overwrites the friction, gravity, axes and points. The values
  // read after it then replace the preset's.
  RX3_TrailSetPreset(trail, static_cast<s32>(preset));
  if (!TrailReadVector(in, &profile.t_vFrictionXYZ) || !in.F32(&profile.gravity) || !in.F32(&profile.minimumDistance) ||
      !TrailReadVector(in, &profile.t_vNormal) || !in.Vector4(profile.t_vTangent) ||
      !TrailReadVector(in, &profile.t_vGX) || !TrailReadVector(in, &profile.t_vGY) ||
      !TrailReadVector(in, &profile.t_vGZ) || !TrailReadVector(in, &profile.t_vGT) ||
      !in.U16(&profile.textureTiling) || !in.U32(&profile.localSpace) || !in.U32(&profile.neighbourNormals) ||
      !in.U32(&profile.separateSegments))
    return false;
  u32 ringSize = 0, segments = 0, points = 0;
  if (!in.U32(&ringSize) || !in.U32(&segments) || !in.U32(&points)) return false;
  // Counts the rest of the file cannot hold, or a ring past the index range, are refused.
  const u64 bytes = u64{points} * kTrailReadPointBytes + u64{segments} * kTrailReadSegmentBytes;
  // Ten points and nine segments need 720 + 144 = 864 bytes still in the stream. The sums are made
  // in 64 bits so that large counts cannot wrap and pass the test.
  if (bytes > in.Remaining() || u64{points} * ringSize > kTrailReadMaxRingVertices) return false;
  ProfileModel& model = profile.t_ProfilModel;
  model.ringSize = ringSize;
  // Replaces any points the preset generated, and sets the model's counts along with the new
  // arrays.
  if (!RX3_TrailAllocateProfile(profile, points, segments)) return false;
  for (u32 i = 0; i < points; ++i) {
    ProfilePoint& p = model.pt_PrfPoints[i];
    if (!TrailReadVector(in, &p.t_vPos) || !TrailReadVector(in, &p.t_vInitialSpeed) ||
        !TrailReadVector(in, &p.t_vRandominitialSpeed) || !TrailReadVector(in, &p.t_vRandomPos) ||
        !TrailReadVector(in, &p.t_vForce) || !in.F32(&p.floorHeight) || !in.U32(&p.color) || !in.U32(&p.color2))
      return false;
  }
  const u32 lastPoint = points ? points - 1 : 0;
  for (u32 i = 0; i < segments; ++i) {
    ProfileSegment& s = model.segments[i];
    if (!in.U32(&s.first) || !in.U32(&s.second) || !in.F32(&s.u0) || !in.F32(&s.u1)) return false;
    // Segment ends are used as point indices, so one past the end is pulled back: 12 in a profile
    // of 10 points becomes 9.
    if (s.first > lastPoint) s.first = lastPoint;
    if (s.second > lastPoint) s.second = lastPoint;
  }
  return true;
}

bool TrailReadProfile(RX3_FileReader& in, RX3_TRG& trail, TrailProfilerData& profile, u32 version) {
  // Earlier versions carry no profile fields, so nothing is read and the present profile and ring
  // stay as they are.
  if (version < 10) return true;
  bool ok = in.U32(&profile.hasProfile);
  if (ok && profile.hasProfile) ok = TrailReadProfileBody(in, trail, profile);
  // Whatever was read, the ring follows the profile's counts.
  profile.ringReady = 0;
  // RX3_TrailBuildRing sizes its buffers from these working counts, so they are set before it
  // runs. This happens after a failed read too, as the model may have changed by then.
  profile.workingPointCount = profile.t_ProfilModel.pointCount;
  profile.workingSegmentCount = profile.t_ProfilModel.segmentCount;
  profile.ringSize = profile.t_ProfilModel.ringSize;
  RX3_TrailBuildRing(profile);
  RX3_TrailRefreshWorking(profile);
  return ok;
}

bool TrailReadBones(RX3_FileReader& in, TrailXMenData& bones, u32 version) {
  if (version < 8) return true;
  u32 exponent = 0, count = 0;
  if (!in.U32(&bones.flags) || !in.F32(&bones.sampleInterval) || !in.U32(&exponent) || !in.U32(&count)) return false;
  // Kept within 1 to 8, so a stored 0 becomes 1 and a stored 20 becomes 8.
  bones.historyExponent = exponent < 1 ? 1 : (exponent > 8 ? 8 : exponent);
  // The fields between the count and the bones, then each bone's record.
  const u32 fields = 8 + (version >= 12 ? 12 : 0) + (version >= 13 ? 4 : 0) + (version >= 14 ? 4 : 0);
  // In version 14 the remaining fields take 28 bytes and each bone 32, so 3 bones need 28 + 96 =
  // 124 bytes. A larger count than the stream can hold is refused before the allocation.
  const u32 perBone = 8 + (version >= 9 ? 24 : 0);
  if (u64{count} * perBone + fields > in.Remaining()) return false;
  if (count) {
    BoneTrail* records = RX3_TrailAllocate<BoneTrail>(count);
    if (!records) return false;
    RX3_TrailFree(bones.pt_Trail);
    bones.pt_Trail = records;
    for (u32 b = 0; b < count; ++b) {
      // Versions before 9 store no bone direction, so the X axis set here remains in use for them.
      // The offset stays at the zero from the allocation.
      records[b].length = 1.0f;
      records[b].t_vBoneDir = {1.0f, 0.0f, 0.0f};
    }
  }
  // Set after the new records are in place, so the count does not exceed the array even if a later
  // read fails.
  bones.boneCount = count;
  if (!in.U32(&bones.directionMode) || !in.U32(&bones.color)) return false;
  if (version >= 12 && !(in.F32(&bones.fadeTime) && in.F32(&bones.decayTime) && in.F32(&bones.textureScale)))
    return false;
  if (version >= 13 && !in.U32(&bones.textureMode)) return false;
  if (version >= 14 && !in.F32(&bones.smoothing)) return false;
  for (u32 b = 0; b < count; ++b) {
    BoneTrail& bone = bones.pt_Trail[b];
    if (!in.U32(&bone.boneIndex) || !in.F32(&bone.length)) return false;
    if (version >= 9 && !(TrailReadVector(in, &bone.t_vBoneOffset) && TrailReadVector(in, &bone.t_vBoneDir)))
      return false;
  }
  return true;
}

}  // namespace

bool RX3_TrailReadKind(RX3_TRG& trail, StreamReader& reader, u32 version) {
  if (!reader.Stream()) return false;
  RX3_FileReader in(reader);
  // The first block found decides the reader. A trail with none of the four has nothing to read
  // here and succeeds.
  if (TrailRectData* rect = trail.RectData()) return TrailReadRect(in, *rect, version);
  if (TrailSkidData* skid = trail.SkidData()) return TrailReadSkid(in, *skid, version);
  if (TrailProfilerData* profile = trail.mpt_Profiler()) return TrailReadProfile(in, trail, *profile, version);
  if (TrailXMenData* bones = trail.mpt_XMen()) return TrailReadBones(in, *bones, version);
  return true;
}
