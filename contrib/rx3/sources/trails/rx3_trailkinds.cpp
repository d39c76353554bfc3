/*
 * Manages the data block behind a trail, whose layout depends on one of four kinds: rect, skid,
 * profiler or XMen. Setting a kind releases the old block, then allocates a new one and fills in
 * defaults; copying builds on that and gives the destination buffers of its own. Numbered channels
 * read and write single fields, and the same number can mean different fields for different kinds
 * and value types. The kind's accessor on the trail picks the branch throughout, so a trail
 * without a block falls through to a neutral result. The capacity function turns the block's
 * counts into vertex and index counts for drawing.
 */
#include <cstring>

#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"

namespace {

// Fields not set here keep what the allocation gave them; the same holds for the other default
// functions. An index of -1 stands for none, since 0 is a valid index.
void TrailKindsRectDefaults(TrailRectData& rect) {
  rect.halfWidth = 0.2f;
  rect.halfLength = 0.2f;
  rect.freeHead = -1;
  rect.color = kTrailGrey;
  rect.direction = {1.0f, 0.0f, 0.0f};
  rect.normal = {0.0f, 0.0f, 1.0f};
  rect.life = 60.0f;
  rect.fadeTime = 0.5f;
  rect.identifier = -1;
}

void TrailKindsSkidDefaults(TrailSkidData& skid) {
  skid.segmentFrameMode = 1;
  skid.request = -1;
  skid.tileLength = 1.0f;
  skid.width = 0.15f;
  skid.minimumStep = 0.5f;
  skid.last = -1;
  skid.freeHead = -1;
  skid.color = kTrailGrey;
  skid.normal = {0.0f, 0.0f, 1.0f};
  skid.direction = {1.0f, 0.0f, 0.0f};
}

void TrailKindsProfilerDefaults(TrailProfilerData& profile) {
  profile.spacing = 1.0f;
  profile.radius = 1.0f;
  profile.generatorPoints = 2;
  profile.gravity = -95.0f;
  profile.minimumDistance = 1.0f;
  profile.textureTiling = 4;
  profile.t_vNormal = {0.0f, 0.0f, 1.0f};
  profile.t_vTangent[1] = 1.0f;
  profile.t_vGX = {1.0f, 0.0f, 0.0f};
  profile.t_vGY = {0.0f, 1.0f, 0.0f};
  profile.t_vGZ = {0.0f, 0.0f, 1.0f};
  profile.t_ProfilModel.ringSize = 10;
  ProfilePointTemplate& t = profile.t_ProfilModel.pointTemplate;
  t.t_vInitialSpeed = {-0.0f, 0.0f, 0.0f};
  t.floorHeight = -1000.0f;
  t.color = kTrailGrey;
  t.color2 = kTrailGrey;
  profile.emitValue = 1;
}

void TrailKindsBoneDefaults(BoneTrail& bone) {
  bone.length = 1.0f;
  bone.t_vBoneDir = {1.0f, 0.0f, 0.0f};
}

// The one kind whose defaults allocate memory. On false the caller still owns the block and must
// free it.
bool TrailKindsXMenDefaults(TrailXMenData& bones) {
  bones.boneCount = 1;
  bones.sampleInterval = 0.033f;
  bones.historyExponent = 3;
  bones.color = kTrailGrey;
  bones.fadeTime = 1.0f;
  bones.decayTime = 1.0f;
  bones.textureScale = 1.0f;
  bones.smoothing = 1.0f;
  // The alpha is the top byte of the colour scaled to 0..1, so 0x80 gives 128 / 255, about 0.5. It
  // must come before the fade speed, which divides it by the fade time so that the whole alpha is
  // gone after exactly that time.
  bones.alpha = static_cast<f32>(bones.color >> 24) / 255.0f;
  bones.fadeSpeed = bones.alpha / bones.fadeTime;
  bones.decaySpeed = 1.0f / bones.decayTime;
  bones.pt_Trail = RX3_TrailAllocate<BoneTrail>(bones.boneCount);
  if (!bones.pt_Trail) return false;
  for (u32 b = 0; b < bones.boneCount; ++b) TrailKindsBoneDefaults(bones.pt_Trail[b]);
  return true;
}

// Clearing the reference makes a second release do nothing.
void TrailKindsReleaseCurve(u32& ref) {
  if (auto* curve = static_cast<mth::Curve*>(Keel::FromRef32(ref))) mth::Curve::Release(curve);
  ref = 0;
}

// One more use of a shared curve; without the loading service nothing counts uses, so the copy gets
// a curve of its own.
void TrailKindsShareCurve(u32& ref) {
  // Meant for a block just copied from another trail, whose reference still belongs to the source.
  // It is therefore overwritten without a release when a clone takes its place.
  auto* curve = static_cast<mth::Curve*>(Keel::FromRef32(ref));
  if (!curve) return;
  if (loa::Interface* service = loa::GetInterface()) {
    service->AddRef(curve);
  } else {
    ref = Keel::ToRef32(mth::Curve::Clone(curve));
  }
}

// Frees what the block points to, not the block itself, which RX3_TrailRelease frees afterwards.
void TrailKindsReleaseBuffers(RX3_TRG& trail) {
  if (TrailRectData* rect = trail.RectData()) {
    RX3_TrailFree(rect->pool);
  } else if (TrailSkidData* skid = trail.SkidData()) {
    // A curve request still queued (a file refused before its requests were carried out)
    // is delivered now, while the block it writes into exists, and then released.
    if (skid->curvesRequested)
      if (loa::Interface* service = loa::GetInterface()) service->Flush();
    skid->curvesRequested = 0;
    RX3_TrailFree(skid->pool);
    // Has to follow the flush above, which may still fill in these two references; released
    // earlier, a curve delivered late would be left without an owner.
    TrailKindsReleaseCurve(skid->alphaCurve);
    TrailKindsReleaseCurve(skid->widthCurve);
  } else if (TrailProfilerData* profile = trail.mpt_Profiler()) {
    RX3_TrailFree(profile->procedural);
    RX3_TrailFree(profile->t_ProfilModel.pt_PrfPoints);
    RX3_TrailFree(profile->t_ProfilModel.segments);
    RX3_TrailFree(profile->workingPoints);
    RX3_TrailFree(profile->workingSegments);
    RX3_TrailFree(profile->sectionFlags);
    RX3_TrailFree(profile->sectionPoints);
    // The ring's arrays are gone, so the flag must not claim them any longer.
    profile->ringReady = 0;
  } else if (TrailXMenData* bones = trail.mpt_XMen()) {
    RX3_TrailFree(bones->pt_Trail);
    RX3_TrailFree(bones->lengths);
    RX3_TrailFree(bones->samples);
    RX3_TrailFree(bones->sampleAlpha);
    RX3_TrailFree(bones->staging);
  }
}

// Returns null both for a missing source and for a failed allocation; the caller treats the two
// alike. The bytes are copied as they are, so T must not own anything through its members.
template <typename T>
T* TrailKindsCopyArray(const T* source, u32 count) {
  T* copy = source ? RX3_TrailAllocate<T>(count) : nullptr;
  if (copy) std::memcpy(static_cast<void*>(copy), source, count * sizeof(T));
  return copy;
}

// Whether a count fits the array it claims (a copy of a trail whose array is missing gets none).
bool TrailKindsCopyProfile(TrailProfilerData& copy, const TrailProfilerData& source) {
  // Takes over all values, and with them the source's pointers. Each one is then cleared or
  // replaced, since two trails sharing a buffer would free it twice. The destination's own block
  // comes fresh from its defaults and holds no buffers that could be lost here.
  copy = source;
  copy.procedural = nullptr;
  copy.workingPoints = nullptr;
  copy.workingSegments = nullptr;
  copy.sectionFlags = nullptr;
  copy.sectionPoints = nullptr;
  copy.ringReady = 0;
  ProfileModel& model = copy.t_ProfilModel;
  model.pt_PrfPoints = TrailKindsCopyArray(source.t_ProfilModel.pt_PrfPoints, model.pointCount);
  model.segments = TrailKindsCopyArray(source.t_ProfilModel.segments, model.segmentCount);
  // A count without its array would send later loops through null, so it drops to 0 with it.
  if (!model.pt_PrfPoints) model.pointCount = 0;
  if (!model.segments) model.segmentCount = 0;
  // A source whose ring was never built is complete at this point, and the copy stays without one
  // as well.
  if (!source.ringReady) return true;
  // A new ring of the same counts, carrying the working copies the channels may have changed.
  if (!RX3_TrailBuildRing(copy)) return false;
  // Must follow the build, which makes the arrays for the counts taken from the source. The
  // procedural buffer is not copied, so the copy starts with the one the build made.
  std::memcpy(static_cast<void*>(copy.workingPoints), source.workingPoints, copy.workingPointCount * sizeof(ProfilePoint));
  std::memcpy(static_cast<void*>(copy.workingSegments), source.workingSegments,
              copy.workingSegmentCount * sizeof(ProfileSegment));
  return true;
}

bool TrailKindsCopyBones(TrailXMenData& copy, const TrailXMenData& source) {
  // The defaults have already given the copy an array for one bone. It is freed before the
  // assignment overwrites the only pointer to it.
  RX3_TrailFree(copy.pt_Trail);
  copy = source;
  copy.lengths = nullptr;
  copy.samples = nullptr;
  copy.sampleAlpha = nullptr;
  copy.staging = nullptr;
  copy.pt_Trail = nullptr;
  // A source without bones is a valid one: the copy succeeds and has no array.
  if (!source.pt_Trail || source.boneCount == 0) return true;
  copy.pt_Trail = RX3_TrailAllocate<BoneTrail>(source.boneCount);
  if (!copy.pt_Trail) return false;
  for (u32 b = 0; b < source.boneCount; ++b) {
    const BoneTrail& from = source.pt_Trail[b];
    BoneTrail& to = copy.pt_Trail[b];
    // The bone settings are carried over one by one. The recorded samples stay with the source, as
    // the buffers cleared above show.
    to.boneIndex = from.boneIndex;
    to.length = from.length;
    to.t_vBoneOffset = from.t_vBoneOffset;
    to.t_vBoneDir = from.t_vBoneDir;
  }
  return true;
}

// The current working point or segment of the profile channels, or null past the working count.
ProfilePoint* TrailKindsCurrentPoint(TrailProfilerData& profile) {
  // The index is checked here at each use because the channel that sets it stores whatever it is
  // given, and the working count may shrink later.
  return profile.workingPoints && profile.currentPoint < profile.workingPointCount
             ? &profile.workingPoints[profile.currentPoint]
             : nullptr;
}

ProfileSegment* TrailKindsCurrentSegment(TrailProfilerData& profile) {
  return profile.workingSegments && profile.currentSegment < profile.workingSegmentCount
             ? &profile.workingSegments[profile.currentSegment]
             : nullptr;
}

// Channels 100 to 102: a count that changes a built ring rebuilds it, so that the ring's arrays
// always have the working counts.
void TrailKindsSetWorkingCount(TrailProfilerData& profile, u32& count, u32 value) {
  // Clearing the flag makes the build replace the arrays. With a built ring of size 10, setting 20
  // clears it, while setting 10 again leaves the ring marked as ready. The new count must be
  // stored before the build, which reads it from the profile.
  if (count != value && profile.ringReady) profile.ringReady = 0;
  count = value;
  RX3_TrailBuildRing(profile);
}

bool TrailKindsSetProfileInt(TrailProfilerData& profile, u32 id, s32 value) {
  // Negative values wrap to large ones: -1 becomes 4294967295, which as a current point lies past
  // the working count and so selects nothing.
  const u32 word = static_cast<u32>(value);
  switch (id) {
    case 100:
      TrailKindsSetWorkingCount(profile, profile.workingPointCount, word);
      return true;
    case 101:
      TrailKindsSetWorkingCount(profile, profile.workingSegmentCount, word);
      return true;
    case 102:
      TrailKindsSetWorkingCount(profile, profile.ringSize, word);
      return true;
    case 103:
      // Acts at once instead of storing a value: the word is passed on to the emitter.
      RX3_TrailEmit(profile, word);
      return true;
    case 104:
      profile.currentPoint = word;
      return true;
    case 105:
      profile.currentSegment = word;
      return true;
    case 106:
    case 107:
      // Needs a built ring and a current segment, chosen before through channel 105. Otherwise
      // nothing is written and the caller gets false.
      if (ProfileSegment* segment = TrailKindsCurrentSegment(profile)) {
        (id == 106 ? segment->first : segment->second) = word;
        return true;
      }
      return false;
    case 109:
    case 110:
      if (ProfilePoint* point = TrailKindsCurrentPoint(profile)) {
        (id == 109 ? point->color : point->color2) = word;
        return true;
      }
      return false;
    case 111:
      // Keeps the low 16 bits, so 65537 is stored as 1.
      profile.textureTiling = static_cast<u16>(word);
      return true;
    case 112:
      profile.spareWord = static_cast<u16>(word);
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- kinds ----

bool RX3_TrailSetKind(RX3_TRG& trail, u32 kind) {
  // Runs even when the kind stays the same, so setting a kind again puts the trail back to its
  // defaults. Pointers into the old block are invalid from here on.
  RX3_TrailRelease(trail);
  void* block = nullptr;
  switch (kind) {
    case kTrailRect:
      if (auto* rect = RX3_TrailAllocate<TrailRectData>(1)) {
        TrailKindsRectDefaults(*rect);
        block = rect;
      }
      break;
    case kTrailSkid:
      if (auto* skid = RX3_TrailAllocate<TrailSkidData>(1)) {
        TrailKindsSkidDefaults(*skid);
        block = skid;
      }
      break;
    case kTrailProfiler:
      if (auto* profile = RX3_TrailAllocate<TrailProfilerData>(1)) {
        TrailKindsProfilerDefaults(*profile);
        block = profile;
      }
      break;
    case kTrailXMen:
      if (auto* bones = RX3_TrailAllocate<TrailXMenData>(1)) {
        if (TrailKindsXMenDefaults(*bones)) {
          block = bones;
        } else {
          // The bone array is the allocation that failed, so the block has nothing else to free.
          // The variable `block` stays null and the call reports false.
          RX3_TrailFree(bones);
        }
      }
      break;
    default:
      // Not a trail kind: the trail keeps the value and has no block.
      trail.SetTrailBlock(kind, nullptr);
      return true;
  }
  // After a failed allocation the trail still takes the new kind, with no block, and the function
  // returns false.
  trail.SetTrailBlock(kind, block);
  return block != nullptr;
}

void RX3_TrailRelease(RX3_TRG& trail) {
  // The buffers go first, as they can be reached only through the block.
  TrailKindsReleaseBuffers(trail);
  void* block = trail.GetTrailBlock();
  if (block) mem::AllocatorFree(block);
  // The kind is kept, so the trail still knows what it was and can be released again without harm.
  trail.SetTrailBlock(trail.GetTrailKind(), nullptr);
}

bool RX3_TrailCopy(RX3_TRG& destination, const RX3_TRG& source) {
  // Releases the destination's old block before anything is read from the source, so the two must
  // be different trails.
  if (!RX3_TrailSetKind(destination, source.GetTrailKind())) return false;
  // An empty source gives an empty destination: the block just made is dropped again, the kind
  // stays, and this counts as success. Unknown kinds, which have no block, end here too.
  if (!source.GetTrailBlock() || !destination.GetTrailBlock()) {
    RX3_TrailRelease(destination);
    return true;
  }
  if (TrailRectData* rect = destination.RectData()) {
    *rect = *source.RectData();
    // The assignment copied the source's pool pointer. Clearing it leaves the pool with one owner.
    rect->pool = nullptr;
  } else if (TrailSkidData* skid = destination.SkidData()) {
    *skid = *source.SkidData();
    skid->pool = nullptr;
    skid->curvesRequested = 0;  // the copy shares delivered curves; nothing writes into it
    // Each copied reference needs a use of its own, because both trails will release their curves.
    TrailKindsShareCurve(skid->alphaCurve);
    TrailKindsShareCurve(skid->widthCurve);
  } else if (TrailProfilerData* profile = destination.mpt_Profiler()) {
    return TrailKindsCopyProfile(*profile, *source.mpt_Profiler());
  } else if (TrailXMenData* bones = destination.mpt_XMen()) {
    return TrailKindsCopyBones(*bones, *source.mpt_XMen());
  }
  return true;
}

void RX3_TrailResetKind(RX3_TRG& trail) {
  // Empties the bookkeeping and leaves buffers, looks and sizes alone. Skid and XMen trails match
  // neither branch and stay as they are.
  if (TrailRectData* rect = trail.RectData()) {
    rect->freeHead = -1;
    rect->first = 0;
    rect->highWater = 0;
    rect->liveCount = 0;
    rect->createRequest = 0;
    rect->identifier = -1;
  } else if (TrailProfilerData* profile = trail.mpt_Profiler()) {
    profile->head = 0;
    profile->tooClose = 1;
  }
}

void RX3_TrailCapacities(const RX3_TRG& trail, u32* vertices, u32* indices) {
  // Worked out in 64 bits so that the size check at the end sees the real product. That check
  // takes 32 bytes a vertex and 2 an index: a rect capacity of 33554432 would need 4294967296
  // bytes of vertices, one more than fits, and gives 0 for both counts.
  u64 v = 0, i = 0;
  if (const TrailRectData* rect = trail.RectData()) {
    // One quad for each entry, with four corners and two triangles: a capacity of 100 gives 400
    // vertices and 600 indices.
    v = 4ull * rect->capacity;
    i = 6ull * rect->capacity;
  } else if (const TrailSkidData* skid = trail.SkidData()) {
    v = 4ull * skid->capacity;
    i = 6ull * skid->capacity;
  } else if (const TrailProfilerData* profile = trail.mpt_Profiler()) {
    // Each ring entry repeats the whole profile, and each segment adds one quad per entry. Four
    // points and three segments with a ring of 10 make 40 vertices and 180 indices.
    v = u64{profile->workingPointCount} * profile->ringSize;
    i = 6ull * profile->workingSegmentCount * profile->ringSize;
  } else if (const TrailXMenData* bones = trail.mpt_XMen()) {
    // The exponent is capped at 8, or 256 samples, which also keeps the shift in range. The
    // default of 3 gives 8 samples, so one bone takes 64 vertices and 3 * (64 - 8) = 168 indices.
    const u64 samples = 1ull << (bones->historyExponent > 8 ? 8 : bones->historyExponent);
    v = u64{bones->boneCount} * 8 * samples;
    i = u64{bones->boneCount} * 3 * (8 * samples - 8);
  }
  // Counts no 32-bit buffer size can hold draw nothing.
  if (v * 32 > 0xFFFFFFFFull || i * 2 > 0xFFFFFFFFull) v = i = 0;
  *vertices = static_cast<u32>(v);
  *indices = static_cast<u32>(i);
}

mth::Curve* RX3_TrailSkidAlphaCurve(const TrailSkidData& skid) {
  return static_cast<mth::Curve*>(Keel::FromRef32(skid.alphaCurve));
}

mth::Curve* RX3_TrailSkidWidthCurve(const TrailSkidData& skid) {
  return static_cast<mth::Curve*>(Keel::FromRef32(skid.widthCurve));
}

// ---- channels ----

bool RX3_TrailSetInt(RX3_TRG& trail, u32 id, s32 value) {
  // Returns true when the trail's kind knows the channel. Colour is channel 4 for three of the
  // kinds; a profiler has no channel 4 and sets the colours of its current point through 109 and
  // 110.
  const u32 word = static_cast<u32>(value);
  if (TrailRectData* rect = trail.RectData()) {
    switch (id) {
      case 4:
        rect->color = word;
        return true;
      case 10:
        // Reduced to 0 or 1 before the cast: 256 would otherwise lose its set bit and read as no
        // request.
        rect->createRequest = static_cast<u8>(word != 0);
        return true;
      case 12:
        rect->recomputeNormal = word;
        return true;
      case 13:
        rect->identifier = value;
        return true;
      default:
        return false;
    }
  }
  if (TrailSkidData* skid = trail.SkidData()) {
    switch (id) {
      case 4:
        skid->color = word;
        return true;
      case 21:
        skid->request = value;
        return true;
      case 22:
        skid->pointFrameMode = value;
        return true;
      case 23:
        skid->segmentFrameMode = value;
        return true;
      default:
        return false;
    }
  }
  if (TrailProfilerData* profile = trail.mpt_Profiler()) return TrailKindsSetProfileInt(*profile, id, value);
  if (TrailXMenData* bones = trail.mpt_XMen()) {
    switch (id) {
      case 4:
        bones->color = word;
        return true;
      case 30:
        bones->userWord = value;
        return true;
      case 31:
        bones->directionMode = word;
        return true;
      default:
        return false;
    }
  }
  return false;
}

s32 RX3_TrailGetInt(const RX3_TRG& trail, u32 id) {
  // Reads fewer channels than can be set, plus the capacities at 11 and 20, which have no setter.
  // An unknown channel gives 0, which a caller cannot tell from a stored 0, and a profiler gives 0
  // throughout.
  if (const TrailRectData* rect = trail.RectData()) {
    if (id == 4) return static_cast<s32>(rect->color);
    if (id == 11) return static_cast<s32>(rect->capacity);
  } else if (const TrailSkidData* skid = trail.SkidData()) {
    if (id == 4) return static_cast<s32>(skid->color);
    if (id == 20) return static_cast<s32>(skid->capacity);
    if (id == 21) return skid->request;
  } else if (const TrailXMenData* bones = trail.mpt_XMen()) {
    if (id == 4) return static_cast<s32>(bones->color);
    if (id == 30) return bones->userWord;
    if (id == 31) return static_cast<s32>(bones->directionMode);
  }
  return 0;
}

namespace {

// One lookup serves the setter and the getter, so both agree on the numbers. The `set` argument
// makes the profiler's channels write-only: on a read its branch is not entered and the result is
// null. XMen trails have no float channels.
f32* TrailKindsFloatField(const RX3_TRG& trail, u32 id, bool set) {
  if (TrailRectData* rect = trail.RectData()) {
    if (id == 10) return &rect->halfWidth;
    if (id == 11) return &rect->halfLength;
    if (id == 12) return &rect->fadeTime;
    if (id == 13) return &rect->life;
  } else if (TrailSkidData* skid = trail.SkidData()) {
    if (id == 20) return &skid->width;
    if (id == 21) return &skid->minimumStep;
  } else if (TrailProfilerData* profile = trail.mpt_Profiler(); profile && set) {
    if (id == 100) return &profile->gravity;
    if (id == 104) return &profile->minimumDistance;
    if (id == 101 || id == 102) {
      // Without a current segment the result is null, which the setter reports as false.
      ProfileSegment* segment = TrailKindsCurrentSegment(*profile);
      return segment ? (id == 101 ? &segment->u0 : &segment->u1) : nullptr;
    }
    if (id == 103) {
      ProfilePoint* point = TrailKindsCurrentPoint(*profile);
      return point ? &point->floorHeight : nullptr;
    }
  }
  return nullptr;
}

// Works like the float lookup, with the same write-only rule for profilers. A const trail still
// gives a writable pointer, since the field lies in the block and not in the trail itself.
mth::Vector3* TrailKindsVectorField(const RX3_TRG& trail, u32 id, bool set) {
  if (TrailRectData* rect = trail.RectData()) {
    if (id == 10) return &rect->position;
    if (id == 11) return &rect->normal;
    if (id == 12) return &rect->direction;
  } else if (TrailSkidData* skid = trail.SkidData()) {
    if (id == 20) return &skid->position;
    if (id == 21) return &skid->normal;
    if (id == 22) return &skid->direction;
  } else if (TrailProfilerData* profile = trail.mpt_Profiler(); profile && set) {
    // These five belong to the profile as a whole and work without a current point. The remaining
    // channels go on to the lookup below and fail when no point is selected.
    switch (id) {
      case 102:
        return &profile->t_vFrictionXYZ;
      case 103:
        return &profile->t_vGX;
      case 104:
        return &profile->t_vGY;
      case 105:
        return &profile->t_vGZ;
      case 106:
        return &profile->t_vGT;
      default:
        break;
    }
    ProfilePoint* point = TrailKindsCurrentPoint(*profile);
    if (!point) return nullptr;
    if (id == 100) return &point->t_vPos;
    if (id == 101) return &point->t_vInitialSpeed;
    if (id == 107) return &point->t_vRandomPos;
    if (id == 108) return &point->t_vRandominitialSpeed;
  }
  return nullptr;
}

}  // namespace

bool RX3_TrailSetFloat(RX3_TRG& trail, u32 id, f32 value) {
  f32* field = TrailKindsFloatField(trail, id, true);
  if (field) *field = value;
  return field != nullptr;
}

f32 RX3_TrailGetFloat(const RX3_TRG& trail, u32 id) {
  const f32* field = TrailKindsFloatField(trail, id, false);
  // An unknown channel reads as 0, the same as a field that holds 0.
  return field ? *field : 0.0f;
}

bool RX3_TrailSetVector(RX3_TRG& trail, u32 id, const mth::Vector3& value) {
  mth::Vector3* field = TrailKindsVectorField(trail, id, true);
  if (field) *field = value;
  return field != nullptr;
}

// The pointer leads into the trail's block and ends with it when the trail is released or its kind
// is set. It is null for channels that cannot be read.
const mth::Vector3* RX3_TrailGetVector(const RX3_TRG& trail, u32 id) { return TrailKindsVectorField(trail, id, false); }
