/*
 * Builds a trail's profile, the points and joining segments of its cross-section, and the ring of
 * sections made from it. A preset fills the settings and the point template, a circle or line
 * generator lays out the model's arrays, and a restart rebuilds the ring and refreshes the working
 * copies. The model holds the source points, while the working arrays are separate copies sized by
 * their own counts, so a change to the model needs a new copy, and a change of counts needs the
 * ring built again. Building is skipped while ringReady is set, so callers clear it first.
 */
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/math/matrix.h"

namespace {

constexpr f32 kTrailProfileTwoPi = 6.28318530717958647692f;

// Allocation leaves a record all zero, which would mean a floor at height 0 and a colour value of
// 0. A point that is not filled in later therefore needs these defaults.
void TrailProfilePointDefaults(ProfilePoint& point) {
  point = {};
  point.t_vInitialSpeed = {-0.0f, 0.0f, 0.0f};
  point.floorHeight = -1000.0f;
  point.color = kTrailGrey;
  point.color2 = kTrailGrey;
}

// Grows the profile by the given points and segments (new points take the defaults); the existing
// ones stay first. Returns the index of the first new point.
bool TrailProfileGrow(ProfileModel& model, u32 keepPoints, u32 keepSegments, u32 addPoints, u32 addSegments) {
  // Refuses sums that would wrap in 32 bits, since a wrapped total would size arrays smaller than
  // the copies below write. keepPoints and keepSegments must not exceed the model's present
  // counts, because that many records are read from the old arrays.
  if (addPoints > 0xFFFFFFFFu - keepPoints || addSegments > 0xFFFFFFFFu - keepSegments) return false;
  const u32 points = keepPoints + addPoints, segments = keepSegments + addSegments;
  ProfilePoint* newPoints = points ? RX3_TrailAllocate<ProfilePoint>(points) : nullptr;
  ProfileSegment* newSegments = segments ? RX3_TrailAllocate<ProfileSegment>(segments) : nullptr;
  // A null array is a failure just when its count is not 0. Both arrays are obtained before the
  // old ones are released, so a false return leaves the model as it was.
  if ((points && !newPoints) || (segments && !newSegments)) {
    RX3_TrailFree(newPoints);
    RX3_TrailFree(newSegments);
    return false;
  }
  // With 10 points kept and 4 added, indices 0 to 9 are copied and 10 to 13 get the defaults.
  // Keeping 0 replaces the whole profile. Added segments stay zero-filled until the caller sets
  // them.
  for (u32 i = 0; i < points; ++i) {
    if (i < keepPoints) {
      newPoints[i] = model.pt_PrfPoints[i];
    } else {
      TrailProfilePointDefaults(newPoints[i]);
    }
  }
  for (u32 i = 0; i < keepSegments; ++i) newSegments[i] = model.segments[i];
  RX3_TrailFree(model.pt_PrfPoints);
  RX3_TrailFree(model.segments);
  model.pt_PrfPoints = newPoints;
  model.segments = newSegments;
  model.pointCount = points;
  model.segmentCount = segments;
  return true;
}

// Where the generators put the profile: its centre, plus the visual's position unless the profile
// lives in the visual's space.
mth::Vector3 TrailProfileBase(const RX3_TRG& trail, const TrailProfilerData& profile) {
  return profile.localSpace ? profile.centre : profile.centre + trail.GetWorldMatrix().GetRow(3);
}

// The working counts take the profile's, the ring is built again and the working copies refreshed.
bool TrailProfileRestart(TrailProfilerData& profile) {
  // Clearing the flag comes first, because RX3_TrailBuildRing returns at once while it is set. The
  // counts must also be in place before that call, as it sizes its buffers from them.
  profile.ringReady = 0;
  profile.workingPointCount = profile.t_ProfilModel.pointCount;
  profile.workingSegmentCount = profile.t_ProfilModel.segmentCount;
  profile.ringSize = profile.t_ProfilModel.ringSize;
  const bool built = RX3_TrailBuildRing(profile);
  RX3_TrailRefreshWorking(profile);
  return built;
}

void TrailProfileCopyWorking(TrailProfilerData& profile) {
  const ProfileModel& model = profile.t_ProfilModel;
  if (profile.workingPoints && model.pt_PrfPoints) {
    // Copies the smaller of the two counts, so neither the model's array nor the working one is
    // overrun when the two differ. When the model has more points, its last ones are left out
    // until the ring is rebuilt.
    const u32 n = model.pointCount < profile.workingPointCount ? model.pointCount : profile.workingPointCount;
    std::memcpy(static_cast<void*>(profile.workingPoints), model.pt_PrfPoints, n * sizeof(ProfilePoint));
  }
  if (profile.workingSegments && model.segments) {
    const u32 n = model.segmentCount < profile.workingSegmentCount ? model.segmentCount : profile.workingSegmentCount;
    std::memcpy(static_cast<void*>(profile.workingSegments), model.segments, n * sizeof(ProfileSegment));
  }
}

// One row of preset settings. The circle flag picks the generator, and localSpace is signed so
// that -1 can mean that the profile keeps its present setting.
struct TrailPresetValues {
  bool circle;
  u32 ringSize;
  s32 localSpace;  // -1 unchanged
  mth::Vector3 initialSpeed, randomPos, randomInitialSpeed, force;
  f32 floorHeight;
  u32 color;
  f32 gravity, minimumDistance;
  mth::Vector3 friction;
  u32 separateSegments;
};

// Preset numbers are not row numbers: 3 gives row 1 and 5 gives row 3. Preset 2 has no row because
// RX3_TrailSetPreset handles it separately, and RX3_TrailPresetStep uses a null result to tell
// that a preset has no table values.
const TrailPresetValues* TrailPresetTable(s32 preset) {
  static const TrailPresetValues kPresets[4] = {
      {false, 10, -1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, -1000.0f, kTrailGrey, -95.0f, 1.0f, {0.2f, 0.2f, 0}, 0},
      {false, 8, -1, {-20, 0, 0}, {0, 1, 0}, {5, 5, 5}, {-100, 10, 0}, 0.0f, kTrailGrey, -95.0f, 1.0f, {0.06f, 0, 0}, 0},
      {true, 20, 1, {0, 0, 0}, {0.37f, 0.5f, 0.32f}, {0.24f, 0.16f, 0.14f}, {0, 226, 20}, -1000.0f, kTrailGrey, -95.0f,
       1.0f, {0.2f, 0.2f, 0}, 1},
      {true, 8, 1, {0, 10, 0}, {0.37f, 0.5f, 0.32f}, {1, 10, 2}, {0, 100, 20}, -1000.0f, 0xFF00E9FFu, 20.0f, 1.5f,
       {0.2f, 0.2f, 0.2f}, 1},
  };
  switch (preset) {
    case 1:
      return &kPresets[0];
    case 3:
      return &kPresets[1];
    case 4:
      return &kPresets[2];
    case 5:
      return &kPresets[3];
    default:
      return nullptr;
  }
}

// Presets 1, 3, 4 and 5: the profile, the point template in every point, the ring and the forces.
bool TrailPresetApply(RX3_TRG& trail, TrailProfilerData& profile, const TrailPresetValues& values) {
  ProfilePointTemplate& t = profile.t_ProfilModel.pointTemplate;
  t.t_vInitialSpeed = values.initialSpeed;
  t.t_vRandomPos = values.randomPos;
  t.t_vRandominitialSpeed = values.randomInitialSpeed;
  t.t_vForce = values.force;
  t.floorHeight = values.floorHeight;
  t.color = values.color;
  t.color2 = values.color;
  // The ring size, the local space setting and the generator's inputs must be set before the
  // generator runs, because it places the points and rebuilds the ring from them. Preset 4 gives
  // 10 points and 20 sections, so 200 section points.
  profile.t_ProfilModel.ringSize = values.ringSize;
  if (values.localSpace >= 0) profile.localSpace = static_cast<u32>(values.localSpace);
  profile.gravity = values.gravity;
  profile.minimumDistance = values.minimumDistance;
  profile.t_vFrictionXYZ = values.friction;
  profile.separateSegments = values.separateSegments;
  profile.t_vGT = {0.0f, 0.0f, 0.0f};
  profile.t_vGX = {1.0f, 0.0f, 0.0f};
  profile.t_vGY = {0.0f, 1.0f, 0.0f};
  profile.t_vGZ = {0.0f, 0.0f, 1.0f};
  profile.emitValue = 1;
  profile.generatorPoints = 10;
  bool ok;
  if (values.circle) {
    profile.axis = 1;
    profile.radius = 1.0f;
    ok = RX3_TrailMakeCircle(trail, false);
  } else {
    ok = RX3_TrailMakeLine(trail, false);
  }
  ProfileModel& model = profile.t_ProfilModel;
  // The generator gave its points the defaults and set just their positions, so the template's
  // values are written over them here. Positions are left alone.
  for (u32 i = 0; model.pt_PrfPoints && i < model.pointCount; ++i) {
    ProfilePoint& p = model.pt_PrfPoints[i];
    p.t_vInitialSpeed = t.t_vInitialSpeed;
    p.t_vRandomPos = t.t_vRandomPos;
    p.t_vRandominitialSpeed = t.t_vRandominitialSpeed;
    p.t_vForce = t.t_vForce;
    p.floorHeight = t.floorHeight;
    p.color = t.color;
    p.color2 = t.color2;
  }
  // The generator already refreshed the working copies, but before the template values went in, so
  // they are copied once more.
  TrailProfileCopyWorking(profile);
  RX3_TrailPresetStep(trail);
  profile.applyPreset = 0;
  return ok;
}

}  // namespace

// Keeps nothing of the old profile. The working copies and the ring are not touched, so the caller
// has to rebuild them afterwards.
bool RX3_TrailAllocateProfile(TrailProfilerData& profile, u32 points, u32 segments) {
  return TrailProfileGrow(profile.t_ProfilModel, 0, 0, points, segments);
}

bool RX3_TrailMakeCircle(RX3_TRG& trail, bool append) {
  TrailProfilerData* profile = trail.mpt_Profiler();
  if (!profile) return false;
  ProfileModel& model = profile->t_ProfilModel;
  // At least 4 points, which also keeps the divisions by n below away from zero.
  const u32 n = profile->generatorPoints > 4 ? profile->generatorPoints : 4;
  const u32 firstPoint = append ? model.pointCount : 0, firstSegment = append ? model.segmentCount : 0;
  if (!TrailProfileGrow(model, firstPoint, firstSegment, n, n)) return false;
  const mth::Vector3 base = TrailProfileBase(trail, *profile);
  const mth::Matrix44& frame = trail.GetWorldMatrix();
  const f32 r = profile->radius;
  for (u32 i = 0; i < n; ++i) {
    // Spaces the points evenly around a full turn. With 4 points and radius 1, point 1 is at a
    // quarter turn, where s is 1 and c is about 0, so axis 1 places it at about (1, 0, 0) from the
    // base.
    const f32 a = static_cast<f32>(i) * kTrailProfileTwoPi / static_cast<f32>(n);
    const f32 s = std::sin(a) * r, c = std::cos(a) * r;
    mth::Vector3 offset;
    switch (profile->axis) {
      case 1:
      case 4:
        offset = {s, 0.0f, c};
        break;
      case 2:
      case 5:
        offset = {c, s, 0.0f};
        break;
      default:
        offset = {0.0f, s, c};
        break;
    }
    // Axes 3, 4 and 5 use the same planes as 0, 1 and 2, but the offset is turned into the
    // visual's frame by its first three matrix rows.
    if (profile->axis >= 3 && profile->axis <= 5)
      offset = frame.GetRow(0) * offset.x + frame.GetRow(1) * offset.y + frame.GetRow(2) * offset.z;
    model.pt_PrfPoints[firstPoint + i].t_vPos = base + offset;
    ProfileSegment& segment = model.segments[firstSegment + i];
    // Point numbers count from the start of the whole array, so appended segments are shifted by
    // firstPoint. The last segment joins back to the first new point: with 4 new points after 10
    // old ones it runs from 13 to 10, with u from 0.75 to 1.
    segment.first = firstPoint + i;
    segment.second = firstPoint + (i + 1 < n ? i + 1 : 0);
    segment.u0 = static_cast<f32>(i) / static_cast<f32>(n);
    segment.u1 = static_cast<f32>(i + 1) / static_cast<f32>(n);
  }
  TrailProfileRestart(*profile);
  return true;
}

bool RX3_TrailMakeLine(RX3_TRG& trail, bool append) {
  TrailProfilerData* profile = trail.mpt_Profiler();
  if (!profile) return false;
  ProfileModel& model = profile->t_ProfilModel;
  // At least 2 points, so there is at least one segment and n - 1 is never 0 as a divisor.
  const u32 n = profile->generatorPoints > 2 ? profile->generatorPoints : 2;
  const u32 firstPoint = append ? model.pointCount : 0, firstSegment = append ? model.segmentCount : 0;
  if (!TrailProfileGrow(model, firstPoint, firstSegment, n, n - 1)) return false;
  const mth::Matrix44& frame = trail.GetWorldMatrix();
  mth::Vector3 direction;
  switch (profile->axis) {
    case 1:
      direction = {0.0f, 1.0f, 0.0f};
      break;
    case 2:
      direction = {0.0f, 0.0f, 1.0f};
      break;
    case 3:
    case 4:
    case 5:
      direction = frame.GetRow(static_cast<int>(profile->axis - 3));
      break;
    default:
      direction = {1.0f, 0.0f, 0.0f};
      break;
  }
  const f32 spacing = profile->spacing;
  mth::Vector3 start = TrailProfileBase(trail, *profile);
  // Moves the start back by half the line's length. With 5 points and a spacing of 2 the shift is
  // 4, which puts the points at -4, -2, 0, 2 and 4 along the direction.
  if (profile->centred) start = start - direction * (static_cast<f32>(n - 1) * spacing / 2.0f);
  for (u32 i = 0; i < n; ++i) model.pt_PrfPoints[firstPoint + i].t_vPos = start + direction * (static_cast<f32>(i) * spacing);
  for (u32 i = 0; i + 1 < n; ++i) {
    ProfileSegment& segment = model.segments[firstSegment + i];
    segment.first = firstPoint + i;
    segment.second = firstPoint + i + 1;
    segment.u0 = static_cast<f32>(i) / static_cast<f32>(n - 1);
    segment.u1 = static_cast<f32>(i + 1) / static_cast<f32>(n - 1);
  }
  // A line on axis 0 runs along X, so its normal is Y, as X would be parallel to the line.
  if (profile->axis == 0) {
    profile->t_vNormal = {0.0f, 1.0f, 0.0f};
  } else if (profile->axis != 3) {
    profile->t_vNormal = {1.0f, 0.0f, 0.0f};
  }
  TrailProfileRestart(*profile);
  return true;
}

bool RX3_TrailSetPreset(RX3_TRG& trail, s32 preset) {
  TrailProfilerData* profile = trail.mpt_Profiler();
  if (!profile) return false;
  RX3_TrailFree(profile->procedural);
  profile->applyPreset = 1;
  // The number has to be stored before the values are applied, since RX3_TrailPresetStep looks it
  // up in the profile. A number without table values is stored too and counts as success, leaving
  // the points unchanged.
  profile->preset = preset;
  if (preset == 2) {
    profile->procedural = RX3_TrailAllocate<u32>(TrailProfilerData::kProceduralWords);
    return profile->procedural != nullptr;
  }
  const TrailPresetValues* values = TrailPresetTable(preset);
  return values ? TrailPresetApply(trail, *profile, *values) : true;
}

void RX3_TrailPresetStep(RX3_TRG& trail) {
  TrailProfilerData* profile = trail.mpt_Profiler();
  // Acts just for presets 1, 3, 4 and 5 in local space. The visual's current axes and position
  // then replace the ones held, including the identity axes TrailPresetApply has just set.
  if (!profile || !TrailPresetTable(profile->preset) || !profile->localSpace) return;
  const mth::Matrix44& frame = trail.GetWorldMatrix();
  profile->t_vGX = frame.GetRow(0);
  profile->t_vGY = frame.GetRow(1);
  profile->t_vGZ = frame.GetRow(2);
  profile->t_vGT = frame.GetRow(3);
}

bool RX3_TrailBuildRing(TrailProfilerData& profile) {
  if (profile.ringReady) return false;
  RX3_TrailFree(profile.workingSegments);
  RX3_TrailFree(profile.workingPoints);
  RX3_TrailFree(profile.sectionFlags);
  RX3_TrailFree(profile.sectionPoints);
  // The buffers of earlier counts went above: copies sized by the new counts would run past
  // them. Without a ring, the working copies alone are made again at the new counts.
  if (!profile.workingPointCount || !profile.workingSegmentCount || !profile.ringSize) {
    if (profile.workingPointCount) profile.workingPoints = RX3_TrailAllocate<ProfilePoint>(profile.workingPointCount);
    if (profile.workingSegmentCount)
      profile.workingSegments = RX3_TrailAllocate<ProfileSegment>(profile.workingSegmentCount);
    if (!profile.workingPoints) profile.workingPointCount = 0;
    if (!profile.workingSegments) profile.workingSegmentCount = 0;
    return false;
  }
  // Multiplied in 64 bits, because 70000 sections of 70000 points would wrap in 32. On refusal the
  // old buffers are already gone and their pointers null, which the copying and emitting code
  // checks for.
  const u64 sectionPoints = u64{profile.ringSize} * profile.workingPointCount;
  if (sectionPoints > 0xFFFFFFFFull) return false;
  profile.workingSegments = RX3_TrailAllocate<ProfileSegment>(profile.workingSegmentCount);
  profile.workingPoints = RX3_TrailAllocate<ProfilePoint>(profile.workingPointCount);
  profile.sectionFlags = RX3_TrailAllocate<u32>(profile.ringSize);
  profile.sectionPoints = RX3_TrailAllocate<SectionPoint>(static_cast<u32>(sectionPoints));
  // The four buffers are kept together or not at all, so ringReady implies that each of them
  // exists.
  if (!profile.workingSegments || !profile.workingPoints || !profile.sectionFlags || !profile.sectionPoints) {
    RX3_TrailFree(profile.workingSegments);
    RX3_TrailFree(profile.workingPoints);
    RX3_TrailFree(profile.sectionFlags);
    RX3_TrailFree(profile.sectionPoints);
    return false;
  }
  profile.ringReady = 1;
  profile.head = 0;
  profile.tooClose = 1;
  return true;
}

// Writes the value into the section at the head. A nonzero value leaves the head in place, so the
// next call overwrites the same section, while 0 moves on to the next one. In a ring of 8, a 0
// written at section 7 brings the head back to 0.
void RX3_TrailEmit(TrailProfilerData& profile, u32 value) {
  if (!profile.ringReady || !profile.sectionFlags || !profile.ringSize) return;
  if (profile.head >= profile.ringSize) profile.head = 0;
  profile.sectionFlags[profile.head] = value;
  if (value == 0) profile.head = (profile.head + 1) % profile.ringSize;
}

void RX3_TrailRefreshWorking(TrailProfilerData& profile) {
  RX3_TrailEmit(profile, profile.emitValue);
  TrailProfileCopyWorking(profile);
}
