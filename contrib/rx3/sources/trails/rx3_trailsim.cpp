/*
 * Ages the trails frame by frame and turns their state into vertices and 16-bit indices.
 * RX3_TrailUpdate sends each block the visual returns to its own step: rectangles and skid points
 * live in pools with a free list, profile sections in a ring of flags, bone ribbons in a ring of
 * edge pairs. Skid points and requested rectangles enter through the add, create and command
 * functions, so an update ages what those calls placed. RX3_TrailWriteGeometry then reads the same
 * blocks, and for bones it also uses the staging array as scratch space. Pools are made lazily,
 * and most functions return early while their buffers are missing.
 */
#include "contrib/rx3/sources/trails/rx3_trailsim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/tables.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// 16-bit indices reach this many vertices.
constexpr u32 kTrailSimMaxVertices = 65536;

// The pool records keep the next free index in their first position word.
template <typename Record>
s32 TrailSimFreeLink(const Record& record) {
  // The link is an integer stored in the bytes of a float, so it is copied rather than read
  // through a cast pointer, which the aliasing rules forbid.
  s32 link = 0;
  std::memcpy(&link, &record.position, 4);
  return link;
}

template <typename Record>
void TrailSimSetFreeLink(Record& record, s32 link) {
  // This overwrites position.x, so a record's position is lost once it joins the free list.
  std::memcpy(&record.position, &link, 4);
}

// Takes a slot (the free-list head, else the high-water slot), zeroed, with its next index set;
// -1 when the pool is full.
template <typename Record>
s32 TrailSimTakeSlot(Record* pool, u32 capacity, u32& highWater, s32& freeHead, s32 first) {
  // The next index closes the drawing order into a ring. With capacity 4 and first 0, fresh slots
  // 0, 1, 2, 3 get next 1, 2, 3, 0; a slot from the free list gets first as its next.
  s32 slot = -1;
  s32 next = first;
  if (freeHead >= 0 && static_cast<u32>(freeHead) < capacity) {
    slot = freeHead;
    // The link must be read before the memset below, since it lives inside the record being
    // cleared.
    freeHead = TrailSimFreeLink(pool[slot]);
  } else if (highWater < capacity) {
    slot = static_cast<s32>(highWater++);
    if (highWater < capacity) next = static_cast<s32>(highWater);
  } else {
    return -1;
  }
  std::memset(static_cast<void*>(&pool[slot]), 0, sizeof(Record));
  pool[slot].next = next;
  return slot;
}

template <typename Record>
void TrailSimRemove(Record* pool, u32 index, u32& highWater, u32& liveCount, s32& freeHead, s32& first) {
  // Neighbours are not relinked: a predecessor's next may still name the removed slot, so a walk
  // along next has to check the state. The removed record keeps its own next, which is what moves
  // first forward.
  Record& record = pool[index];
  if (static_cast<s32>(index) == first) first = record.next;
  // Giving back the top slot just lowers the high-water mark; other slots go on the free list.
  // Removing only live records keeps listed slots below the mark, so a slot can't be handed out by
  // both routes.
  if (index + 1 == highWater) {
    --highWater;
  } else {
    TrailSimSetFreeLink(record, freeHead);
    freeHead = static_cast<s32>(index);
  }
  record.state = -1;
  if (liveCount) --liveCount;
}

// Allocates the pool for the capacity when missing; frees it for a capacity of 0.
template <typename Record>
void TrailSimEnsurePool(Record*& pool, u32 capacity) {
  // An existing pool keeps its size, so a capacity change has to release the pool first. The
  // allocation can fail, which is why the callers test the pointer afterwards.
  if (capacity == 0) {
    RX3_TrailFree(pool);
  } else if (!pool) {
    pool = RX3_TrailAllocate<Record>(capacity);
  }
}

// Alpha saturates before the shift: 300 on colour 0x80808080 gives 0xFF808080 instead of losing
// its high bits.
u32 TrailSimWithAlpha(u32 color, u32 alpha) { return (color & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24); }

u32 TrailSimNormal(const mth::Vector3& n) { return PackNormalToRGB8(n.x, n.y, n.z); }
u32 TrailSimTangent(const mth::Vector3& t) { return PackVectorToRGBA8(t.x, t.y, t.z, 1.0f); }

// ---- rectangles ----

void TrailSimUpdateRects(TrailRectData& rect, f32 dt) {
  TrailSimEnsurePool(rect.pool, rect.capacity);
  if (!rect.capacity || !rect.pool) return;
  // The request is served after the pool exists and before the ageing loop, so a new rectangle
  // already loses its first dt in this update.
  if (rect.createRequest) RX3_TrailCreateRect(rect);
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    TrailRect& r = rect.pool[i];
    if (r.state != 1) continue;
    // The colour is taken before the timers move. An initial alpha of 128 with 0.5 s left of a 2 s
    // fade gives 32. A fade time of 0 skips the division and keeps the initial colour, and the
    // test for a positive alpha avoids converting a negative float to unsigned, which is
    // undefined.
    if (r.fadeTotal != 0.0f) {
      const f32 alpha = r.fadeLeft / r.fadeTotal * static_cast<f32>(r.initialColor >> 24);
      r.color = TrailSimWithAlpha(r.initialColor, alpha > 0.0f ? static_cast<u32>(alpha) : 0u);
    }
    // One timer runs per update and the overshoot is not carried over: a life of 0.1 at dt 0.06
    // ends on the second update, and fading starts on the third. The kill comes one update after
    // the fade has run out.
    if (r.lifeLeft > 0.0f)
      r.lifeLeft -= dt;
    else if (r.fadeLeft > 0.0f)
      r.fadeLeft -= dt;
    else
      RX3_TrailKillRect(rect, i);
  }
}

// ---- skids ----

void TrailSimUpdateSkids(TrailSkidData& skid, f32 dt) {
  TrailSimEnsurePool(skid.pool, skid.capacity);
  if (!skid.pool) return;
  const mth::Curve* alpha = RX3_TrailSkidAlphaCurve(skid);
  const mth::Curve* width = RX3_TrailSkidWidthCurve(skid);
  // The state is not tested, so free records age too. That does no harm, because a taken slot is
  // zeroed and filled again.
  for (u32 i = 0; i < skid.highWater && i < skid.capacity; ++i) {
    SkidPoint& p = skid.pool[i];
    // The curves scale the block's current colour and width, not the values stamped on the point,
    // so changing the block restyles the whole trail while these flags are set. Alpha 128 with a
    // curve value of 1.5 gives 192.
    if ((skid.flags & TrailSkidData::kAlphaFollowsCurve) && alpha) {
      const f32 a = std::clamp(static_cast<f32>(skid.color >> 24) * alpha->Evaluate(p.age), 0.0f, 255.0f);
      p.color = TrailSimWithAlpha(skid.color, static_cast<u32>(a));
    }
    if ((skid.flags & TrailSkidData::kWidthFollowsCurve) && width) p.width = skid.width * width->Evaluate(p.age);
    // Age moves after the curves are evaluated, so a new point is first seen at age 0.
    p.age += dt;
  }
}

// Leaves startPosition and next alone: a new point gets them from its slot and the caller, while a
// moved point must keep its old ones.
void TrailSimFillSkidPoint(const TrailSkidData& skid, SkidPoint& p, u32 runState) {
  p.state = 1;
  p.position = skid.position;
  p.normal = skid.normal;
  p.direction = skid.direction;
  p.width = skid.width;
  p.frameMode = skid.pointFrameMode;
  p.color = skid.color;
  p.runState = runState;
  p.length = skid.length;
  p.age = 0.0f;
}

void TrailSimRemoveSkid(TrailSkidData& skid, u32 index) {
  SkidPoint& removed = skid.pool[index];
  const bool runStart = removed.runState == 1;
  const s32 next = removed.next;
  TrailSimRemove(skid.pool, index, skid.highWater, skid.liveCount, skid.freeHead, skid.first);
  // The run mark passes to the following point. In a full pool of 4 whose run starts at slot 0,
  // removing 0 marks slot 1; slot 0 is then reused with next 1, and without the mark the strip
  // would join the newest point to the oldest.
  if (runStart && next >= 0 && static_cast<u32>(next) < skid.capacity && skid.pool[next].state == 1)
    skid.pool[next].runState = 1;
}

// ---- profiles ----

mth::Vector3 TrailSimRandom3(const mth::Vector3& scale) {
  // Three values are drawn whatever the scale is, so a zero spread still advances the random table
  // by the same amount.
  const f32 x = mth::QuickRandom::TableNext();
  const f32 y = mth::QuickRandom::TableNext();
  const f32 z = mth::QuickRandom::TableNext();
  return {scale.x * x, scale.y * y, scale.z * z};
}

mth::Vector3 TrailSimBasis(const TrailProfilerData& profile, const mth::Vector3& v) {
  // A rotation without translation, so it serves speeds as well as offsets; the caller adds t_vGT
  // for positions.
  return profile.t_vGX * v.x + profile.t_vGY * v.y + profile.t_vGZ * v.z;
}

mth::Vector3 TrailSimSectionCentre(const TrailProfilerData& profile, u32 slot) {
  // The midpoint of the first and last profile points, not an average over the section. The
  // working point count must not be 0, or the second index wraps.
  const SectionPoint* points = profile.sectionPoints + u64{slot} * profile.workingPointCount;
  return (points[0].position + points[profile.workingPointCount - 1].position) * 0.5f;
}

// Preset 2's procedural block, word by word.
struct TrailSimProcedural {
  mth::Vector3 direction;  // D
  mth::Vector3 falloff;    // only z read: negative scales k3 and k4 by the height distance
  mth::Vector3 reference;  // only z read: the reference height
  f32 k[4];                // speed gains
  f32 speed;               // u
  f32 share;               // sigma, the random share of the speed
  f32 spread[3];           // s1, s2, s3
  u32 unused[3];
};
// The block is moved to and from raw words with memcpy, so the sizes must agree: 3 + 3 + 3 + 4 + 1
// + 1 + 3 + 3 = 21.
static_assert(sizeof(TrailSimProcedural) == TrailProfilerData::kProceduralWords * 4, "preset 2 block is 21 words");

// The first update of preset 2: its profile of 6 points and 5 segments on a ring of 30, and the
// block's defaults.
bool TrailSimSetUpPreset2(TrailProfilerData& profile, TrailSimProcedural& block) {
  if (!RX3_TrailAllocateProfile(profile, 6, 5)) return false;
  ProfileModel& model = profile.t_ProfilModel;
  model.ringSize = 30;
  static const f32 kCoordinates[5][2] = {{1.0f, 0.75f}, {0.75f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.75f}, {0.75f, 1.0f}};
  // The segments form one chain 0-1-2-3-4-5, and each end coordinate equals the start of the next.
  // Neighbours can therefore share vertices, whose coordinates become 1, 0.75, 0.5, 0.5, 0.75, 1.
  for (u32 i = 0; i < 5; ++i) model.segments[i] = {i, i + 1, kCoordinates[i][0], kCoordinates[i][1]};
  profile.emitValue = 1;
  // The working counts must be in place and ringReady cleared before the build, which does nothing
  // for a ready ring or a zero count. The refresh follows because it writes into the head slot of
  // the new ring.
  profile.workingPointCount = model.pointCount;
  profile.workingSegmentCount = model.segmentCount;
  profile.ringSize = model.ringSize;
  profile.ringReady = 0;
  RX3_TrailBuildRing(profile);
  RX3_TrailRefreshWorking(profile);
  profile.textureTiling = 8;
  profile.minimumDistance = 2.0f;
  profile.t_vFrictionXYZ = {0.2f, 0.2f, 0.0f};
  profile.separateSegments = 0;
  // Whatever the block held before the first update is replaced here; later changes to its words
  // are kept, since this runs only while applyPreset is set.
  block = {};
  block.direction = {0.0f, 1.0f, 0.0f};
  block.falloff = {1.0f, 0.0f, 0.0f};
  block.reference = {0.2f, 0.2f, 0.0f};
  block.k[0] = 20.0f;
  block.k[1] = 20.0f;
  block.k[2] = 12.0f;
  block.k[3] = 12.0f;
  block.speed = 1.0f;
  block.share = 0.15f;
  block.spread[0] = 1.5f;
  block.spread[1] = 0.85f;
  block.spread[2] = 0.5f;
  return true;
}

void TrailSimPreset2(RX3_TRG& trail, TrailProfilerData& profile, f32 dt) {
  TrailSimProcedural block;
  std::memcpy(&block, profile.procedural, sizeof(block));
  const bool applying = profile.applyPreset != 0;
  if (applying) {
    // A failed setup leaves applyPreset set, so the next update tries again.
    if (!TrailSimSetUpPreset2(profile, block)) return;
    profile.applyPreset = 0;
    std::memcpy(profile.procedural, &block, sizeof(block));
  }
  const mth::Vector3 D = block.direction;
  const f32 u = block.speed, sigma = block.share;
  // Recomputed on each update, so the 2.0 from the setup does not last: speed 60 gives 1.0, and
  // the default speed of 1 is held at 0.1.
  profile.minimumDistance = std::clamp(u / 60.0f, 0.1f, 2.0f);
  const f32 F = std::min(u / 120.0f, 1.0f);
  const f32 cos30 = std::cos(30.0f);
  const f32 c = std::max((D.z - cos30) / (1.0f - cos30), 0.3f);
  profile.gravity = -95.5f * c;
  f32 G = std::clamp(4.0f * F, 0.1f, 1.0f);
  const f32 H = std::max(F, 0.4f);
  const mth::Matrix44& matrix = trail.GetWorldMatrix();
  const mth::Vector3 position = matrix.GetRow(3);
  // g is the distance between the reference height and the visual's height lowered by 2 dt. It
  // weakens the effect as it grows, and emission stops at 1. It is halved on the update that
  // applies the preset.
  f32 g = std::fabs(block.reference.z - (position.z - 2.0f * dt));
  if (applying) g *= 0.5f;
  if (g >= 1.0f || D.z < std::cos(10.0f) || !profile.workingPoints || profile.workingPointCount < 6) {
    // Emitting 0 stops new sections, but those in flight go on, because the caller still
    // integrates the ring. The point count belongs in the test since six points are written below.
    RX3_TrailEmit(profile, 0);
    return;
  }
  // The fourth power keeps the strength nearly full until close to the limit: g = 0.5 still leaves
  // 0.9375 of it.
  G *= 1.0f - g * g * g * g;
  f32 k1 = block.k[0], k2 = block.k[1], k3 = block.k[2], k4 = block.k[3];
  const f32 fall = block.falloff.z < 0.0f ? (1.0f - g) * H : H;
  k3 *= fall;
  k4 *= fall;
  // This factor equals (1 + g) / 2 times H, so k1 and k2 run from half of H at the reference
  // height towards all of H at the limit.
  const f32 R = (1.0f - (1.0f - g) / 2.0f) * H;
  k1 *= R;
  k2 *= R;
  const f32 I = matrix.GetRow(0).x, S = I / 2.0f;
  f32 a, b, c3, c4;
  if (I > 0.0f) {
    a = (8.0f * I + 1.0f) * k1 - 1.0f / 3.0f;
    b = (1.0f - S) * k2;
    c3 = (2.0f * I + 1.0f) * k3 - 1.0f / 3.0f;
    c4 = (1.0f - S) * k4;
  } else {
    a = (S + 1.0f) * k1;
    b = (1.0f - 8.0f * I) * k2 + 1.0f / 3.0f;
    c3 = (S + 1.0f) * k3;
    c4 = (1.0f - 2.0f * I) * k4 + 1.0f / 3.0f;
  }
  const u32 base = mth::ColorBlendPacked(profile.color, 0x80808080u, 0.75f);
  // The halves are weighted apart by the same I: with I = 0.4 and G = 0.5 the left weight is 0.55
  // and the right 0.45.
  const u32 left = mth::ColorBlendPacked(0, base, (1.0f + I / 4.0f) * G);
  const u32 right = mth::ColorBlendPacked(0, base, (1.0f - I / 4.0f) * G);
  const f32 M = 1.0f - g * g, N = std::fabs(I);
  const f32 Q = (4.0f * N + 1.0f) * block.spread[0] * M;
  const f32 P = (2.0f * N + 1.0f) * block.spread[1] * M;
  const f32 O = (N + 1.0f) * block.spread[2] * M;
  const f32 V = 2.0f * F + 1.0f;
  // At most one of L and U is above 0, so the sideways part of the direction lifts one half of the
  // profile: D.y = -0.5 gives L = 0.5 and U = 0.
  const f32 L = std::max(-D.y, 0.0f), U = std::max(D.y, 0.0f);
  const f32 X = L * a + c3, Z = U * b + c4;
  struct Row {
    mth::Vector3 pos, speed;
    f32 weight;  // of (1 - sigma) and sigma
  };
  const Row rows[6] = {
      {{-Q, V, L * Q}, {-1.5f * a, u, X}, 2.0f}, {{-P, V, L * P}, {-a, u, 1.5f * X}, 1.0f},
      {{-O, V, L * O}, {2.0f, u, 0.0f}, 1.0f},   {{O, V, U * O}, {-2.0f, u, 0.0f}, 1.0f},
      {{P, V, U * P}, {b, u, 1.5f * Z}, 1.0f},   {{Q, V, U * Q}, {1.5f * b, u, Z}, 2.0f}};
  for (u32 i = 0; i < 6; ++i) {
    ProfilePoint& point = profile.workingPoints[i];
    point.t_vPos = rows[i].pos;
    // The speed is split into a fixed and a random part. With a share of 0.15 and weight 2, the
    // fixed part is 1.7 times the row's speed and the random scale 0.3 times.
    point.t_vInitialSpeed = rows[i].speed * (rows[i].weight * (1.0f - sigma));
    point.t_vRandominitialSpeed = rows[i].speed * (rows[i].weight * sigma);
    point.floorHeight = 0.0f;
    point.color = i < 3 ? left : right;
    // The other four points keep the random offset they got from the profile.
    if (i == 2 || i == 3) point.t_vRandomPos = {0.0f, 0.0f, 0.0f};
  }
  // Local x becomes world -Y and local y becomes world X, so a row position (-Q, V, L Q) ends up
  // at the offset (V, Q, L Q).
  profile.t_vGX = {0.0f, -1.0f, 0.0f};
  profile.t_vGY = {1.0f, 0.0f, 0.0f};
  profile.t_vGZ = {0.0f, 0.0f, 1.0f};
  RX3_TrailEmit(profile, 1);
  // The height is dropped, so sections start from world z = 0 whatever the visual's height.
  // Setting it after the emit call is fine, because the section is built later, in the emit step.
  profile.t_vGT = {position.x, position.y, 0.0f};
}

void TrailSimUpdateProfile(RX3_TRG& trail, TrailProfilerData& profile, f32 dt) {
  // The presets run before the buffer checks because the first update of preset 2 builds the ring
  // being tested.
  RX3_TrailPresetStep(trail);
  if (profile.preset == 2 && profile.procedural) TrailSimPreset2(trail, profile, dt);
  if (!profile.ringReady || !profile.sectionFlags || !profile.sectionPoints || !profile.ringSize ||
      !profile.workingPointCount || !profile.workingPoints)
    return;
  // Integrating first means a section made in this update is not moved until the next one.
  // Counting comes last because the emit step changes which sections are alive.
  RX3_TrailProfileIntegrate(trail, profile, dt);
  RX3_TrailProfileEmitStep(profile);
  RX3_TrailProfileCount(profile);
}


// ---- bone ribbons ----

constexpr u32 kTrailSimBoneSamples = TrailXMenData::kSamplesPerBone;

// The camera matrix's third column (column true) or third row; the renderer's view matrix is the
// camera matrix here.
mth::Vector3 TrailSimCameraAxis(bool column) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return {0.0f, 0.0f, 1.0f};
  const mth::Matrix44& view = renderer->GetViewMatrix();
  return column ? mth::Vector3{view.m[0][2], view.m[1][2], view.m[2][2]} : view.GetRow(2);
}

mth::Vector3* TrailSimEdges(TrailXMenData& bones, u32 bone, u32 sample) {
  // Samples sit at a fixed stride of 256 per bone whatever the history length, with two edges
  // each: bone 1, sample 3 is the pair at 518 and 519. The 64-bit product keeps the offset from
  // overflowing.
  return bones.samples + (u64{bone} * kTrailSimBoneSamples + sample) * 2;
}

u32 TrailSimBoneIndex(u32 bone, u32 sample) { return bone * kTrailSimBoneSamples + sample; }

bool TrailSimBonesReady(const TrailXMenData& bones) {
  // The exponent limit keeps the ring of 2^exponent samples inside the 256 slots of a bone.
  return bones.boneCount && bones.pt_Trail && bones.samples && bones.lengths && bones.sampleAlpha && bones.staging &&
         bones.historyExponent >= 1 && bones.historyExponent <= 8;
}

void TrailSimUpdateBones(RX3_TRG& trail, TrailXMenData& bones, f32 dt) {
  if (!TrailSimBonesReady(bones)) return;
  // The ring length is a power of two, so adding the mask and masking again steps one slot back:
  // with exponent 3, (2 + 7) & 7 is 1.
  const u32 mask = (1u << bones.historyExponent) - 1u;
  const mth::Matrix44& matrix = trail.GetWorldMatrix();
  // The counter follows the renderer's frames, so a frame without an update shows as a gap.
  bones.updateCounter = RX3_FrameCounter;
  // Only a stamp from exactly the previous frame counts as continuous. The unsigned subtraction
  // also holds when the counter wraps to 0.
  const bool missed = bones.frameStamps[0] != bones.updateCounter - 1u;
  u32 working = bones.head & mask;
  if (missed) {
    working = 0;
    // A huge accumulated time makes the interval test below choose a new sample and then reset the
    // timer.
    bones.timeAccumulator = 1.0e30f;
  }
  if (bones.flags & TrailXMenData::kGlobalFade) bones.alpha = std::max(bones.alpha - bones.fadeSpeed * dt, 0.0f);
  bones.sampleInterval = std::max(bones.sampleInterval, 0.0005f);
  bones.timeAccumulator += dt;
  // The head is the next slot to write. Until the interval has passed, the newest sample is
  // overwritten instead: with mask 7 and head 3, slot 2 is rewritten and the head stays 3; once it
  // has passed, slot 3 is written and the head becomes 4.
  if (bones.timeAccumulator < bones.sampleInterval)
    working = (working + mask) & mask;
  else
    bones.timeAccumulator = 0.0f;
  const u32 all = bones.boneCount * kTrailSimBoneSamples;
  // Decay runs before the new samples are written, so a fresh sample starts this frame at exactly
  // 1.
  if (bones.flags & TrailXMenData::kSampleDecay)
    for (u32 i = 0; i < all; ++i) bones.sampleAlpha[i] = std::max(bones.sampleAlpha[i] - bones.decaySpeed * dt, 0.0f);
  if (bones.smoothing != 1.0f) {
    // Scales the distance between the edges by smoothing^dt about their middle, so the result does
    // not depend on the frame rate. With smoothing 0.25 and dt 1, k is -0.375: both edges move in
    // by 0.375 of the width and a quarter remains.
    const f32 k = (std::pow(bones.smoothing, dt) - 1.0f) * 0.5f;
    for (u32 i = 0; i < all; ++i) {
      mth::Vector3* e = bones.samples + u64{i} * 2;
      const mth::Vector3 spread = (e[1] - e[0]) * k;
      e[0] = e[0] - spread;
      e[1] = e[1] + spread;
    }
  }
  const bool centred = (bones.flags & TrailXMenData::kCentred) != 0;
  const u32 previous = (working + mask) & mask;
  for (u32 b = 0; b < bones.boneCount; ++b) {
    BoneTrail& bone = bones.pt_Trail[b];
    mth::Vector3* here = TrailSimEdges(bones, b, working);
    const mth::Vector3* before = TrailSimEdges(bones, b, previous);
    // A stopped ribbon feeds its last edges into the ring until they have replaced the history.
    // Stopped in slot 3 of 8, frozenIndex is 2, the last slot to be overwritten; once it holds the
    // frozen edge the ribbon is hidden. The exact float comparison works because the values are
    // plain copies.
    if (bone.mode == 4) {
      here[0] = bone.frozen[0];
      here[1] = bone.frozen[1];
      bones.sampleAlpha[TrailSimBoneIndex(b, working)] = 0.0f;
      const mth::Vector3 reached = TrailSimEdges(bones, b, bone.frozenIndex & mask)[0];
      if (reached.x == bone.frozen[0].x && reached.y == bone.frozen[0].y && reached.z == bone.frozen[0].z)
        bone.mode = 0;
      continue;
    }
    const mth::Vector3 p = mth::TransformPoint(bone.t_vBoneOffset, matrix);
    mth::Vector3 axis;
    switch (bones.directionMode) {
      case 0:
      case 6:
        axis = {0.0f, 0.0f, 1.0f};
        break;
      case 1:
      case 5:
        axis = {0.0f, 1.0f, 0.0f};
        break;
      case 2:
      case 4:
        axis = {1.0f, 0.0f, 0.0f};
        break;
      case 3:
        axis = TrailSimCameraAxis(true);
        break;
      default:
        axis = mth::Normalize(bone.t_vBoneDir);
        break;
    }
    // The camera axis is not turned by the trail's matrix; the other modes start from an axis in
    // the trail's own space.
    if (bones.directionMode != 3) axis = mth::TransformVector(axis, matrix);
    mth::Vector3 w = axis;
    // In these modes the edge direction is perpendicular to both the axis and the movement since
    // the previous sample. The reference must be the same spot on the ribbon as p: the middle when
    // centred, the first edge otherwise.
    if (bones.directionMode >= 3 && bones.directionMode <= 6) {
      const mth::Vector3 reference =
          (bones.directionMode == 3 || centred) ? (before[0] + before[1]) * 0.5f : before[0];
      w = mth::Normalize(mth::Cross(axis, p - reference));
    }
    mth::Vector3 a = p, bEdge = p;
    // In mode 3 both edges stay on the bone point, and the camera pass at the end gives them their
    // width. Otherwise a length of 2 reaches from -1 to +1 when centred and from 0 to 2 when not.
    if (bones.directionMode != 3) {
      if (centred) {
        a = p - w * (bone.length * 0.5f);
        bEdge = p + w * (bone.length * 0.5f);
      } else {
        bEdge = p + w * bone.length;
      }
    }
    here[0] = a;
    here[1] = bEdge;
    bones.sampleAlpha[TrailSimBoneIndex(b, working)] = 1.0f;
    // Running length measured from the previous slot, so rewriting the newest sample replaces its
    // share instead of adding to it.
    bones.lengths[TrailSimBoneIndex(b, working)] =
        mth::Length(a - before[0]) + bones.lengths[TrailSimBoneIndex(b, previous)];
    // Filling the history with the current edges collapses the ribbon to one place, so no strip
    // stretches back to where the bone used to be.
    if (bone.mode == 1) {
      for (u32 i = 0; i <= mask; ++i) {
        mth::Vector3* e = TrailSimEdges(bones, b, i);
        e[0] = a;
        e[1] = bEdge;
      }
      bone.mode = 2;
    } else if (bone.mode == 3) {
      bone.frozen[0] = a;
      bone.frozen[1] = bEdge;
      bone.frozenIndex = previous;
      bone.mode = 4;
    }
  }
  bones.head = (working + 1) & mask;
  // After a gap the old samples no longer connect to the new position, so the ribbons restart from
  // the newest sample. Equal lengths in all used slots also make the length-relative texture
  // coordinate 0.
  if (missed) {
    for (u32 b = 0; b < bones.boneCount; ++b) {
      const mth::Vector3* newest = TrailSimEdges(bones, b, working);
      const mth::Vector3 a = newest[0], bEdge = newest[1];
      const f32 length = bones.lengths[TrailSimBoneIndex(b, working)];
      for (u32 i = 0; i <= mask; ++i) {
        mth::Vector3* e = TrailSimEdges(bones, b, i);
        e[0] = a;
        e[1] = bEdge;
        bones.lengths[TrailSimBoneIndex(b, i)] = length;
      }
    }
    bones.head = 0;
  }
  bones.frameStamps[0] = bones.updateCounter;
  if (bones.directionMode != 3) return;
  // The camera pass: edges across the view axis and the ribbon's own direction.
  const mth::Vector3 view = TrailSimCameraAxis(false);
  // The directions are gathered first and applied in a second loop: each depends on a neighbour's
  // first edge, which the centred case moves.
  mth::Vector3* across = bones.staging;
  for (u32 b = 0; b < bones.boneCount; ++b) {
    const f32 length = bones.pt_Trail[b].length;
    // Samples from earlier frames already have their width, so they are brought back to the middle
    // line before being widened for the current view.
    if (centred)
      for (u32 i = 0; i <= mask; ++i) {
        mth::Vector3* e = TrailSimEdges(bones, b, i);
        e[0] = (e[0] + e[1]) * 0.5f;
      }
    for (u32 i = 0; i <= mask; ++i) {
      const mth::Vector3 a = TrailSimEdges(bones, b, i)[0];
      // The slot at the head is the oldest and the one before it in the ring is the newest, so its
      // direction comes from the following sample instead.
      const mth::Vector3 t = i == bones.head ? TrailSimEdges(bones, b, (i + 1) & mask)[0] - a
                                             : a - TrailSimEdges(bones, b, (i + mask) & mask)[0];
      across[i] = mth::Normalize(mth::Cross(view, t));
    }
    for (u32 i = 0; i <= mask; ++i) {
      mth::Vector3* e = TrailSimEdges(bones, b, i);
      if (centred) {
        const mth::Vector3 middle = e[0];
        e[0] = middle - across[i] * (length * 0.5f);
        e[1] = middle + across[i] * (length * 0.5f);
      } else {
        e[1] = e[0] + across[i] * length;
      }
    }
  }
}

}  // namespace

// Frees and remakes the sample buffers for the current bone count and restarts the ribbons.
// pt_Trail is not resized, so it must already hold boneCount records. On false some buffers may
// exist and others not; the update and the writer check for that themselves.
bool RX3_TrailResetBones(TrailXMenData& bones) {
  RX3_TrailFree(bones.samples);
  RX3_TrailFree(bones.lengths);
  RX3_TrailFree(bones.sampleAlpha);
  RX3_TrailFree(bones.staging);
  if (bones.boneCount < 1) bones.boneCount = 1;
  bones.historyExponent = std::clamp(bones.historyExponent, 1u, 8u);
  const u32 all = bones.boneCount * kTrailSimBoneSamples;
  bones.samples = RX3_TrailAllocate<mth::Vector3>(all * 2);
  bones.lengths = RX3_TrailAllocate<f32>(all);
  bones.sampleAlpha = RX3_TrailAllocate<f32>(all);
  // Room for two edge lines of 4 x 256 refined points, 2048 vectors in all.
  bones.staging = RX3_TrailAllocate<mth::Vector3>(kTrailSimBoneSamples * 4 * 2);
  bones.head = 0;
  if (bones.pt_Trail)
    for (u32 b = 0; b < bones.boneCount; ++b) {
      BoneTrail& bone = bones.pt_Trail[b];
      bone.mode = 1;
      bone.frozen[0] = bone.frozen[1] = {0.0f, 0.0f, 0.0f};
      bone.frozenIndex = 0;
    }
  bones.alpha = static_cast<f32>(bones.color >> 24) / 255.0f;
  // Speeds are per second: colour alpha 128 gives 0.502, and a fade time of 2 then gives 0.251. A
  // time of 0 gives speed 0, so nothing fades.
  bones.fadeSpeed = bones.fadeTime != 0.0f ? bones.alpha / bones.fadeTime : 0.0f;
  bones.decaySpeed = bones.decayTime != 0.0f ? 1.0f / bones.decayTime : 0.0f;
  return bones.samples && bones.lengths && bones.sampleAlpha && bones.staging;
}

namespace {

}  // namespace

// ---- rectangles ----

bool RX3_TrailCreateRect(TrailRectData& rect) {
  // The pool is made by the update, so a call before the first one returns false. A false return
  // leaves createRequest set, and the next update tries again.
  if (!rect.capacity || !rect.pool || rect.liveCount >= rect.capacity) return false;
  const s32 slot = TrailSimTakeSlot(rect.pool, rect.capacity, rect.highWater, rect.freeHead, rect.first);
  if (slot < 0) return false;
  TrailRect& r = rect.pool[slot];
  r.state = 1;
  r.position = rect.position;
  r.normal = rect.normal;
  r.direction = rect.direction;
  r.halfWidth = rect.halfWidth;
  r.halfLength = rect.halfLength;
  r.recomputeNormal = rect.recomputeNormal;
  r.lifeLeft = rect.life;
  r.fadeTotal = rect.fadeTime;
  r.fadeLeft = rect.fadeTime;
  r.initialColor = rect.color;
  r.color = rect.color;
  r.identifier = rect.identifier;
  ++rect.liveCount;
  rect.createRequest = 0;
  return true;
}

void RX3_TrailKillRect(TrailRectData& rect, u32 index) {
  // The state test keeps a slot from being released twice, which would put it on the free list
  // again and lower the live count wrongly.
  if (!rect.pool || index >= rect.capacity || rect.pool[index].state != 1) return;
  TrailSimRemove(rect.pool, index, rect.highWater, rect.liveCount, rect.freeHead, rect.first);
}

void RX3_TrailKillRectsById(TrailRectData& rect, s32 identifier, bool firstOnly) {
  if (!rect.pool) return;
  // Removal does not move records, so the loop can go on after a kill. With firstOnly the match is
  // the first in pool order, which need not be the oldest.
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    if (rect.pool[i].state != 1 || rect.pool[i].identifier != identifier) continue;
    RX3_TrailKillRect(rect, i);
    if (firstOnly) return;
  }
}

// ---- skids ----

void RX3_TrailAddSkidPoint(TrailSkidData& skid) {
  if (!skid.capacity) return;
  TrailSimEnsurePool(skid.pool, skid.capacity);
  if (!skid.pool) return;
  // Clearing the mark lets the next reset do its work again.
  skid.cleared = 0;
  if (skid.runState == 1) {
    skid.length = 0.0f;
  } else if (skid.last >= 0 && static_cast<u32>(skid.last) < skid.capacity && skid.pool[skid.last].state == 1) {
    SkidPoint& last = skid.pool[skid.last];
    const f32 d = mth::Length(skid.position - last.startPosition);
    // Until the minimum step is covered, the last point is dragged along instead of adding one.
    // With a step of 1, a point placed at x = 5 moves to 5.4 and 5.8, and 6.1 makes a new point.
    // The distance is taken from startPosition, so small moves add up; the first point of a run
    // stays where it was placed.
    if (d < skid.minimumStep && last.runState != 1) {
      skid.length += mth::Length(skid.position - last.position);
      const mth::Vector3 start = last.startPosition;
      const s32 next = last.next;
      TrailSimFillSkidPoint(skid, last, skid.runState == 1 ? 1u : skid.runState);
      last.startPosition = start;
      last.next = next;
      return;
    }
    skid.length += d;
  }
  // A full pool gives up its oldest point, and the slot freed here is the one taken next, so the
  // ring of next indices stays closed.
  if (skid.liveCount >= skid.capacity && skid.first >= 0 && static_cast<u32>(skid.first) < skid.capacity)
    TrailSimRemoveSkid(skid, static_cast<u32>(skid.first));
  const s32 slot = TrailSimTakeSlot(skid.pool, skid.capacity, skid.highWater, skid.freeHead, skid.first);
  if (slot < 0) return;
  SkidPoint& p = skid.pool[slot];
  TrailSimFillSkidPoint(skid, p, skid.runState);
  p.startPosition = p.position;
  ++skid.liveCount;
  skid.last = slot;
}

void RX3_TrailResetSkid(TrailSkidData& skid) {
  // The mark spares a repeated reset the pass over the whole pool. The pool itself is kept.
  if (skid.cleared) return;
  skid.length = 0.0f;
  skid.last = -1;
  skid.freeHead = -1;
  skid.first = 0;
  skid.highWater = 0;
  skid.liveCount = 0;
  skid.runState = 0;
  skid.request = -1;
  if (skid.pool)
    for (u32 i = 0; i < skid.capacity; ++i) {
      SkidPoint& p = skid.pool[i];
      p.state = -1;
      p.length = 0.0f;
      p.next = 0;
      p.runState = 0;
      p.age = 0.0f;
    }
  skid.cleared = 1;
}

// Commands 1 and 2 act on skids, 3 and 4 on rectangles; other combinations do nothing.
void RX3_TrailKindCommand(RX3_TRG& trail, u32 command, const u8* data, u32 size) {
  if (TrailSkidData* skid = trail.SkidData()) {
    if (command == 1) {
      if (skid->request == 1 && skid->runState == 0) {
        // The state is 1 only during this call, so the first point carries the run mark and the
        // length restarts at 0; later points are stamped 2.
        skid->runState = 1;
        RX3_TrailAddSkidPoint(*skid);
        skid->runState = 2;
      } else if (skid->request == 0 && skid->runState == 2) {
        skid->runState = 0;
      } else if (skid->request == -1 && skid->runState == 2) {
        RX3_TrailAddSkidPoint(*skid);
      }
      // A request lasts for one command. A start while already running matches no branch, so it
      // adds no point and is dropped here.
      skid->request = -1;
    } else if (command == 2) {
      RX3_TrailResetSkid(*skid);
    }
  } else if (TrailRectData* rect = trail.RectData()) {
    if (command == 3) {
      RX3_TrailCreateRect(*rect);
    } else if (command == 4 && size >= 8) {
      s32 identifier = 0;
      u32 firstOnly = 0;
      // The payload is a four-byte identifier followed by a four-byte flag, copied out because the
      // data need not be aligned.
      std::memcpy(&identifier, data, 4);
      std::memcpy(&firstOnly, data + 4, 4);
      RX3_TrailKillRectsById(*rect, identifier, firstOnly != 0);
    }
  }
}

// ---- profiles ----

void RX3_TrailProfileIntegrate(RX3_TRG& trail, TrailProfilerData& profile, f32 dt) {
  // Friction is the share of speed lost per sixtieth of a second. At dt = 1/30 the exponent is
  // about 2, so a friction of 0.2 keeps 0.8 squared, or 0.64, of the speed.
  const f32 e = dt * 59.999996f;
  const mth::Vector3 friction = {std::pow(1.0f - profile.t_vFrictionXYZ.x, e),
                                 std::pow(1.0f - profile.t_vFrictionXYZ.y, e),
                                 std::pow(1.0f - profile.t_vFrictionXYZ.z, e)};
  const mth::Matrix44& matrix = trail.GetWorldMatrix();
  const u32 points = profile.workingPointCount;
  for (u32 s = 0; s < profile.ringSize; ++s) {
    if (!profile.sectionFlags[s]) continue;
    SectionPoint* section = profile.sectionPoints + u64{s} * points;
    for (u32 i = 0; i < points; ++i) {
      SectionPoint& p = section[i];
      // The force is read from the working profile on each update, so changing it also bends
      // sections already in flight.
      mth::Vector3 force = profile.workingPoints[i].t_vForce;
      if (profile.localSpace) force = mth::TransformVector(force, matrix);
      p.velocity = p.velocity + force * dt;
      p.velocity.z += profile.gravity * dt;
      p.position = p.position + p.velocity * dt;
      // The floor holds the position but leaves the downward velocity as it is.
      p.position.z = std::max(p.position.z, p.floorHeight);
      p.velocity = {p.velocity.x * friction.x, p.velocity.y * friction.y, p.velocity.z * friction.z};
      // Alpha drops by 2 per update, whatever dt is, and stops at 2 or 3. The test keeps the
      // subtraction from borrowing out of the top byte.
      if ((p.color >> 24) >= 4) p.color -= 2u << 24;
    }
  }
}

void RX3_TrailProfileEmitStep(TrailProfilerData& profile) {
  const u32 ring = profile.ringSize;
  const u32 points = profile.workingPointCount;
  if (profile.head >= ring) profile.head = 0;
  // A zero flag in the head slot means emission is off, and the head then stays where it is.
  if (!profile.sectionFlags[profile.head]) return;
  const u32 flag = profile.sectionFlags[profile.head];
  profile.head = (profile.head + 1) % ring;
  profile.sectionFlags[profile.head] = flag;
  // The last section was too near its predecessor, so it is rebuilt in place. With head 5, the
  // lines above move to 6 and these return to 5; the flag left in 6 is cleared further down. The
  // newest section thus follows the emitter until it is far enough away.
  if (profile.tooClose) {
    const u32 previous = (profile.head + ring - 1) % ring;
    profile.sectionFlags[previous] = 0;
    profile.head = previous;
    profile.sectionFlags[profile.head] = flag;
  }
  SectionPoint* section = profile.sectionPoints + u64{profile.head} * points;
  for (u32 i = 0; i < points; ++i) {
    const ProfilePoint& w = profile.workingPoints[i];
    SectionPoint& p = section[i];
    const mth::Vector3 local = w.t_vPos + TrailSimRandom3(w.t_vRandomPos);
    p.position = profile.t_vGT + TrailSimBasis(profile, local);
    p.velocity = TrailSimBasis(profile, w.t_vInitialSpeed + TrailSimRandom3(w.t_vRandominitialSpeed));
    if (!profile.neighbourNormals) {
      p.normal = profile.t_vNormal;
      std::memcpy(p.tangent, profile.t_vTangent, sizeof(p.tangent));
    }
    // Clears the low five bits of the alpha, leaving a multiple of 32: 159 becomes 128.
    p.color = w.color & ~0x1F000000u;
    p.floorHeight = w.floorHeight;
  }
  profile.tooClose = 0;
  const u32 before = (profile.head + ring - 1) % ring;
  if (ring > 1 && profile.sectionFlags[before]) {
    const f32 distance = mth::Length(TrailSimSectionCentre(profile, profile.head) - TrailSimSectionCentre(profile, before));
    // The centres must be at least twice minimumDistance apart: a minimum of 0.1 asks for 0.2.
    if (profile.minimumDistance > distance * 0.5f) {
      profile.tooClose = 1;
    } else {
      // The slots after the head hold the oldest sections, next to be overwritten. Each accepted
      // section takes 32 from the alpha of up to nine of them, so they dim before they vanish.
      for (u32 k = 1; k <= 9 && k < ring; ++k) {
        SectionPoint* faded = profile.sectionPoints + u64{(profile.head + k) % ring} * points;
        for (u32 i = 0; i < points; ++i)
          if ((faded[i].color >> 24) >= 32) faded[i].color -= 32u << 24;
      }
    }
  }
  // A dead slot after the head separates the newest section from the oldest; without it the strip
  // would join them.
  if (ring > 1) profile.sectionFlags[(profile.head + 1) % ring] = 0;
  if (profile.neighbourNormals && profile.workingSegments) {
    for (u32 s = 0; s < ring; ++s) {
      if (!profile.sectionFlags[s]) continue;
      const u32 next = (s + 1) % ring;
      // A section uses the next slot for its trail direction, or the previous one at the end of a
      // run or of the array. The backward direction is negated below, so that the normal does not
      // flip there.
      const bool forward = s + 1 < ring && profile.sectionFlags[next];
      const u32 other = forward ? next : (s + ring - 1) % ring;
      SectionPoint* here = profile.sectionPoints + u64{s} * points;
      const SectionPoint* there = profile.sectionPoints + u64{other} * points;
      for (u32 k = 0; k < profile.workingSegmentCount; ++k) {
        const u32 a = profile.workingSegments[k].first, b = profile.workingSegments[k].second;
        if (a >= points || b >= points) continue;
        const mth::Vector3 d1 = mth::Normalize(here[b].position - here[a].position);
        mth::Vector3 d2 = mth::Normalize(there[a].position - here[a].position);
        if (!forward) d2 = -d2;
        const mth::Vector3 n = mth::Cross(d1, d2);
        // Averaging with the stored normal blends the segments that share a point and smooths
        // changes over several updates.
        for (u32 i : {a, b}) here[i].normal = mth::Normalize((here[i].normal + n) * 0.5f);
      }
    }
  }
}

void RX3_TrailProfileCount(TrailProfilerData& profile) {
  const u32 ring = profile.ringSize;
  u32 alive = 0, joined = 0;
  for (u32 s = 0; s < ring; ++s) {
    if (!profile.sectionFlags[s]) continue;
    // Counts the joints between neighbouring live slots, including the one from the last slot to
    // slot 0. Ten sections in a row of 5 segments have 9 joints and so 90 triangles.
    if (profile.sectionFlags[(s + ring - 1) % ring]) ++joined;
    // The added 1 keeps the flag non-zero even for first vertex 0: with 6 points the flags are 1,
    // 13, 25.
    profile.sectionFlags[s] = alive * profile.workingPointCount * 2 + 1;
    ++alive;
  }
  profile.vertexCount = alive * profile.workingPointCount;
  profile.triangleCount = 2 * profile.workingSegmentCount * joined;
}

// ---- the update ----

void RX3_TrailUpdate(RX3_TRG& trail, f32 dt) {
  if (TrailRectData* rect = trail.RectData()) TrailSimUpdateRects(*rect, dt);
  if (TrailSkidData* skid = trail.SkidData()) TrailSimUpdateSkids(*skid, dt);
  if (TrailProfilerData* profile = trail.mpt_Profiler()) TrailSimUpdateProfile(trail, *profile, dt);
  if (TrailXMenData* bones = trail.mpt_XMen()) TrailSimUpdateBones(trail, *bones, dt);
}

// ---- geometry ----

namespace {

// Collects the output and its limits. Vertex and Index do not check bounds, so Fits must be asked
// first; with a null index buffer the indices are only counted.
struct TrailSimWriter {
  TrailVertex* vertices;
  u32 vertexCapacity;
  u16* indices;
  u32 indexCapacity;
  u32 vertexCount = 0;
  u32 indexCount = 0;

  bool Fits(u32 moreVertices, u32 moreIndices) const {
    return vertexCount + moreVertices <= vertexCapacity && (!indices || indexCount + moreIndices <= indexCapacity);
  }
  void Vertex(const mth::Vector3& p, f32 u, f32 v, u32 color, u32 normal, u32 tangent) {
    vertices[vertexCount++] = {p, u, v, color, normal, tangent};
  }
  void Index(u32 i) {
    if (indices) indices[indexCount] = static_cast<u16>(i);
    ++indexCount;
  }
};

void TrailSimWriteRects(const TrailRectData& rect, TrailSimWriter& w) {
  if (!rect.pool) return;
  const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    const TrailRect& r = rect.pool[i];
    if (r.state != 1) continue;
    if (!w.Fits(4, 0)) break;
    // Both branches end with z pointing against the direction. The first ignores the stored normal
    // and builds the frame from world Z, so x stays horizontal; the second keeps the normal and
    // rebuilds z at right angles to it, so the rectangle lies in the normal's plane.
    mth::Vector3 x, y, z = mth::Normalize(r.direction);
    if (r.recomputeNormal) {
      x = mth::Normalize(mth::Cross(up, z));
      y = mth::Normalize(mth::Cross(z, x));
      z = -z;
    } else {
      y = mth::Normalize(r.normal);
      x = mth::Normalize(mth::Cross(y, z));
      z = mth::Normalize(mth::Cross(y, x));
    }
    const mth::Vector3 a = x * r.halfWidth, b = z * r.halfLength;
    const u32 n = TrailSimNormal(y), t = TrailSimTangent(-x);
    w.Vertex(r.position + a - b, 0.0f, 1.0f, r.color, n, t);
    w.Vertex(r.position + a + b, 0.0f, 0.0f, r.color, n, t);
    w.Vertex(r.position - a + b, 1.0f, 0.0f, r.color, n, t);
    w.Vertex(r.position - a - b, 1.0f, 1.0f, r.color, n, t);
  }
  // Only the count is set, six indices per four vertices, so 3 rectangles give 18; the index
  // buffer is not written for this kind.
  w.indexCount = w.vertexCount / 4 * 6;
}

void TrailSimWriteSkids(const TrailSkidData& skid, TrailSimWriter& w) {
  if (!skid.pool || skid.liveCount < 2) return;
  const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  u32 start = 0;
  // Until the pool is full the oldest point is in slot 0. Once it has wrapped, slot 0 may lie
  // inside a run, so the walk starts at a run's first point and no run is cut in two.
  if (skid.liveCount >= skid.capacity)
    for (u32 i = 0; i < skid.capacity; ++i)
      if (skid.pool[i].state == 1 && skid.pool[i].runState == 1) {
        start = i;
        break;
      }
  const f32 live = static_cast<f32>(skid.liveCount);
  u32 c = start, g = 0, k = 0;
  bool pairWritten = false;  // C's pair is already in the buffer
  for (u32 step = 1; step < skid.liveCount; ++step) {
    // The next live record, stepping over free ones.
    s32 n = skid.pool[c].next;
    // The guard ends the search when the links lead round a loop of free records.
    for (u32 guard = 0; n >= 0 && static_cast<u32>(n) < skid.capacity && skid.pool[n].state != 1 && guard < skid.capacity; ++guard)
      n = skid.pool[n].next;
    if (n < 0 || static_cast<u32>(n) >= skid.capacity || skid.pool[n].state != 1) break;
    const SkidPoint& C = skid.pool[c];
    const SkidPoint& N = skid.pool[n];
    ++k;
    if (N.runState == 1) {
      // g is the first vertex of C's pair. After a run that wrote vertices 0 to 5 it is 4, and
      // stepping over that pair makes it 6, where the next run begins.
      if (pairWritten) g += 2;
      pairWritten = false;
      c = static_cast<u32>(n);
      continue;
    }
    const u32 newVertices = pairWritten ? 2u : 4u;
    if (!w.Fits(newVertices, 6) || w.vertexCount + newVertices > kTrailSimMaxVertices) break;
    mth::Vector3 sideC, sideN, normal;
    if (skid.segmentFrameMode) {
      const mth::Vector3 d = mth::Normalize(N.position - C.position);
      mth::Vector3 x, y;
      if (C.frameMode) {
        x = mth::Normalize(mth::Cross(up, d));
        y = mth::Normalize(mth::Cross(d, x));
      } else {
        y = mth::Normalize(C.normal);
        x = mth::Normalize(mth::Cross(y, d));
      }
      // In this mode a shared pair keeps the frame of the segment that wrote it first; sideC
      // matters only when C's pair is not yet in the buffer.
      sideC = -x * C.width;
      sideN = -x * N.width;
      normal = y;
    } else {
      sideC = C.direction * C.width;
      sideN = N.direction * N.width;
      normal = skid.pointFrameMode ? mth::Normalize(mth::Cross(C.direction, mth::Normalize(C.position - N.position)))
                                   : C.normal;
    }
    f32 vC, vN;
    const bool firstOfRun = !pairWritten;
    // With mode 1 and 5 live points the first segment runs from 0 to 0.2. By length, a tile of 2
    // puts lengths 0 and 3 at 0 and 1.5, and a tile length of 0 counts as 1.
    if (skid.texCoordMode == 1) {
      vC = static_cast<f32>(k - 1) / live;
      vN = static_cast<f32>(k) / live;
    } else if (skid.texCoordMode == 2) {
      vC = firstOfRun ? 0.0f : static_cast<f32>(k - 1);
      vN = firstOfRun ? 1.0f : static_cast<f32>(k);
    } else {
      const f32 tile = skid.tileLength != 0.0f ? skid.tileLength : 1.0f;
      vC = C.length / tile;
      vN = N.length / tile;
    }
    const u32 n8 = TrailSimNormal(normal);
    if (!pairWritten) {
      const u32 t = TrailSimTangent(mth::Normalize(sideC));
      w.Vertex(C.position + sideC, 1.0f, vC, C.color, n8, t);
      w.Vertex(C.position - sideC, 0.0f, vC, C.color, n8, t);
    }
    const u32 t = TrailSimTangent(mth::Normalize(sideN));
    w.Vertex(N.position + sideN, 1.0f, vN, N.color, n8, t);
    w.Vertex(N.position - sideN, 0.0f, vN, N.color, n8, t);
    for (u32 i : {g, g + 2, g + 1, g + 1, g + 2, g + 3}) w.Index(i);
    g += 2;
    pairWritten = true;
    c = static_cast<u32>(n);
  }
}

void TrailSimWriteProfile(const TrailProfilerData& profile, TrailSimWriter& w) {
  const u32 ring = profile.ringSize, points = profile.workingPointCount, segments = profile.workingSegmentCount;
  if (!profile.ringReady || !profile.sectionFlags || !profile.sectionPoints || !ring || !points || !segments ||
      !profile.workingSegments)
    return;
  const bool separate = profile.separateSegments != 0;
  // Separate segments get two vertices each, so that neighbours can have different texture
  // coordinates at a common point: 5 segments on 6 points take 10 vertices instead of 6.
  const u32 perSection = separate ? 2 * segments : points;
  const f32 step = profile.textureTiling ? 1.0f / static_cast<f32>(profile.textureTiling) : 1.0f;
  f32 c = 1.0f;
  // First vertex of each slot written in this build; ~0 when not written.
  u32 previousFirst = ~0u, lastFirst = ~0u, slot0First = ~0u, lastSlot = ~0u;
  auto join = [&](u32 now, u32 before) {
    for (u32 k = 0; k < segments; ++k) {
      u32 a = profile.workingSegments[k].first, b = profile.workingSegments[k].second;
      if (separate) {
        a = 2 * k;
        b = 2 * k + 1;
      } else if (a >= points || b >= points) {
        continue;
      }
      // Two triangles per segment, between its two ends in this section and the same two in the
      // one before.
      for (u32 i : {a + now, b + now, b + before, b + before, a + before, a + now}) w.Index(i);
    }
  };
  for (u32 s = 0; s < ring; ++s) {
    // A dead slot breaks the strip: the next live section has nothing to join to.
    if (!profile.sectionFlags[s]) {
      previousFirst = ~0u;
      continue;
    }
    if (!w.Fits(perSection, 6 * segments) || w.vertexCount + perSection > kTrailSimMaxVertices) break;
    const u32 cur = w.vertexCount;
    const SectionPoint* section = profile.sectionPoints + u64{s} * points;
    auto put = [&](u32 j, f32 v) {
      // An index past the section is clamped rather than skipped, so the fixed layout of two
      // vertices per segment holds.
      const SectionPoint& p = section[j < points ? j : points - 1];
      const mth::Vector3 tangent = {p.tangent[0], p.tangent[1], p.tangent[2]};
      w.Vertex(p.position, c, v, p.color, TrailSimNormal(p.normal),
               PackVectorToRGBA8(tangent.x, tangent.y, tangent.z, p.tangent[3]));
    };
    if (separate) {
      for (u32 k = 0; k < segments; ++k) {
        put(profile.workingSegments[k].first, profile.workingSegments[k].u0);
        put(profile.workingSegments[k].second, profile.workingSegments[k].u1);
      }
    } else {
      // Shared points take the start coordinate of the segment with their own number, and the
      // point after the last segment takes that segment's end. This suits segments chained in
      // point order.
      for (u32 j = 0; j < points; ++j)
        put(j, j < segments ? profile.workingSegments[j].u0 : (j == segments ? profile.workingSegments[segments - 1].u1 : 0.0f));
    }
    if (previousFirst != ~0u) join(cur, previousFirst);
    if (s == 0) slot0First = cur;
    lastFirst = cur;
    lastSlot = s;
    previousFirst = cur;
    c -= step;
    // With a tiling of 8, c runs 1, 0.875 and so on down to 0, then starts again at 1. The small
    // tolerance keeps a rounded 0 from wrapping early.
    if (c < -0.0001f) c = 1.0f;
  }
  // The last slot precedes slot 0.
  if (ring > 1 && lastSlot == ring - 1 && slot0First != ~0u && lastFirst != slot0First && w.Fits(0, 6 * segments))
    join(slot0First, lastFirst);
}


u32 TrailSimAlphaByte(f32 value) { return static_cast<u32>(std::clamp(std::lround(value * 255.0f), 0l, 255l)); }

// Refines a closed ring of 4n points (samples at every fourth slot) twice; the oldest (slot 0) and
// the newest (slot 4(n - 1)) stay where they were.
void TrailSimSubdivide(mth::Vector3* ring, u32 n) {
  const u32 size = 4 * n;
  const mth::Vector3 oldest = ring[0], newest = ring[4 * (n - 1)];
  // The first pass fills the slots halfway between samples, the second the odd ones. Each pass
  // puts in midpoints and then pulls the old points towards them: a corner 0, 4, 0 gets midpoints
  // 2 and 2 and becomes 3.
  for (u32 step : {4u, 2u}) {
    const u32 half = step / 2;
    for (u32 j = 0; j < size; j += step) ring[j + half] = (ring[j] + ring[(j + step) % size]) * 0.5f;
    for (u32 j = 0; j < size; j += step)
      ring[j] = ring[j] * 0.5f + (ring[(j + size - half) % size] + ring[j + half]) * 0.25f;
    // The ring is closed, so the ends were blended with each other. Restoring them within the loop
    // lets the second pass start from the true ends.
    ring[0] = oldest;
    ring[4 * (n - 1)] = newest;
  }
}

void TrailSimWriteBones(TrailXMenData& bones, TrailSimWriter& w) {
  if (!TrailSimBonesReady(bones)) return;
  const u32 n = 1u << bones.historyExponent;
  const u32 mask = n - 1u;
  const bool smoothed = (bones.flags & TrailXMenData::kSmoothed) != 0;
  const u32 perSample = smoothed ? 4u : 1u;
  const u32 points = n * perSample;
  // The refined points after the newest sample lead back to the oldest and are left out of the
  // strip. With 8 samples there are 32 points and 28 joins, ending at point 28, the newest.
  const u32 joins = smoothed ? points - 4 : points - 1;
  const u32 n8 = TrailSimNormal({0.0f, 0.0f, 1.0f}), t8 = TrailSimTangent({1.0f, 0.0f, 0.0f});
  const f32 s = bones.textureScale;
  for (u32 b = 0; b < bones.boneCount; ++b) {
    if (bones.pt_Trail[b].mode == 0) continue;
    if (!w.Fits(2 * points, 6 * joins) || w.vertexCount + 2 * points > kTrailSimMaxVertices) break;
    // The head is the oldest sample and the slot before it the newest.
    const f32 newest = bones.lengths[TrailSimBoneIndex(b, (bones.head + mask) & mask)];
    const f32 oldest = bones.lengths[TrailSimBoneIndex(b, bones.head)];
    // With lengths 10 at the oldest, 30 at the newest and 20 here, and a scale of 2, mode 1 gives
    // 40, mode 2 gives 20 and the others 1. The test for equal lengths avoids dividing by 0 on a
    // ribbon that has not moved.
    auto vOf = [&](u32 i) {
      const f32 len = bones.lengths[TrailSimBoneIndex(b, i)];
      if (bones.textureMode == 1) return s * len;
      if (bones.textureMode == 2) return s * (newest - len);
      return newest != oldest ? s * (len - oldest) / (newest - oldest) : 0.0f;
    };
    auto colorOf = [&](u32 i) {
      f32 a = bones.alpha;
      if (bones.flags & TrailXMenData::kSampleDecay) a *= bones.sampleAlpha[TrailSimBoneIndex(b, i)];
      return TrailSimWithAlpha(bones.color, TrailSimAlphaByte(a));
    };
    const u32 base = w.vertexCount;
    if (!smoothed) {
      for (u32 k = 0; k < n; ++k) {
        const u32 i = (bones.head + k) & mask;
        const mth::Vector3* e = TrailSimEdges(bones, b, i);
        const f32 v = vOf(i);
        const u32 color = colorOf(i);
        w.Vertex(e[0], 0.0f, v, color, n8, t8);
        w.Vertex(e[1], 1.0f, v, color, n8, t8);
      }
    } else {
      // The staging array is scratch space shared with the camera pass of the update, so its
      // contents do not last between calls.
      mth::Vector3* ringA = bones.staging;
      mth::Vector3* ringB = bones.staging + 4 * kTrailSimBoneSamples;
      for (u32 k = 0; k < n; ++k) {
        const mth::Vector3* e = TrailSimEdges(bones, b, (bones.head + k) & mask);
        ringA[4 * k] = e[0];
        ringB[4 * k] = e[1];
      }
      TrailSimSubdivide(ringA, n);
      TrailSimSubdivide(ringB, n);
      for (u32 j = 0; j < points; ++j) {
        // Four refined points belong to one sample: v moves towards the next sample in quarters,
        // while the colour keeps the sample's own value.
        const u32 k = j / 4, i = (bones.head + k) & mask, next = (i + 1) & mask;
        const f32 t = static_cast<f32>(j % 4) / 4.0f;
        const f32 v = vOf(i) + (vOf(next) - vOf(i)) * t;
        const u32 color = colorOf(i);
        w.Vertex(ringA[j], 0.0f, v, color, n8, t8);
        w.Vertex(ringB[j], 1.0f, v, color, n8, t8);
      }
    }
    for (u32 k = 1; k <= joins; ++k) {
      // For base 0 and k = 1 the indices are 2, 3, 1, 1, 2, 0, joining pair 1 to pair 0.
      const u32 ak = base + 2 * k, bk = ak + 1, ap = ak - 2, bp = ak - 1;
      for (u32 i : {ak, bk, bp, bp, ak, ap}) w.Index(i);
    }
  }
}
}  // namespace

u32 RX3_TrailWriteGeometry(RX3_TRG& trail, TrailVertex* vertices, u32 vertexCapacity, u16* indices,
                           u32 indexCapacity, u32* indexCount) {
  // The vertex limit is capped at what 16-bit indices can reach. Without a vertex buffer nothing
  // is written and both counts are 0; without an index buffer the indices are still counted.
  TrailSimWriter w{vertices, std::min(vertexCapacity, kTrailSimMaxVertices), indices, indexCapacity};
  if (vertices) {
    if (const TrailRectData* rect = trail.RectData()) TrailSimWriteRects(*rect, w);
    if (const TrailSkidData* skid = trail.SkidData()) TrailSimWriteSkids(*skid, w);
    if (const TrailProfilerData* profile = trail.mpt_Profiler()) TrailSimWriteProfile(*profile, w);
    if (TrailXMenData* bones = trail.mpt_XMen()) TrailSimWriteBones(*bones, w);
  }
  if (indexCount) *indexCount = w.indexCount;
  return w.vertexCount;
}
