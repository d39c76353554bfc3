// Particle update: ages each live particle through its generator's phases, integrates its
// motion with the phase's baked shaping curves, carries it with a moving system when the
// generator asks for it, and computes its colour, size and texture rectangle.
// Runs on the thread that updates the renderer's objects, under the renderer lock, after
// emission for the same system.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/estimate.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

namespace {

constexpr f32 kUpdateDegrees = 0.017453292f;
const mth::Vector3 kUpdateX{1.0f, 0.0f, 0.0f};
const mth::Vector3 kUpdateY{0.0f, 1.0f, 0.0f};
const mth::Vector3 kUpdateZ{0.0f, 0.0f, 1.0f};

// Phase curve slots.
enum UpdateCurveSlot : u32 {
  kUpdateRgbBlend = 0,
  kUpdateSizeBlend = 1,
  kUpdateAlphaBlend = 2,
  kUpdateColourKey = 3,
  kUpdateAlphaKey = 4,
  // The first of three neighbouring slots, one per axis, read as base + k: sizes use 5 to 7. The
  // velocity turn, acceleration turn and position slots work the same way, so their followers must
  // stay free.
  kUpdateSizeX = 5,
  kUpdateVelocityScale = 8,
  kUpdateVelocityTurn = 9,
  kUpdateAccelerationScale = 12,
  kUpdateAccelerationTurn = 13,
  kUpdateSpinScale = 16,
  kUpdateSpinOffset = 17,
  kUpdatePositionX = 18,
};
// Generator curve slots read here.
constexpr u32 kUpdateSpeedCurve = 1;
constexpr u32 kUpdateSpinCurve = 4;

const mth::Curve* UpdateCurve(u32 reference) { return static_cast<const mth::Curve*>(Keel::FromRef32(reference)); }

bool UpdateNonZero(const mth::Vector3& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }
// Guards the places that normalize a vector or build a frame from it, where a tiny length would
// give a meaningless direction.
bool UpdateNearZero(const mth::Vector3& v) {
  return std::fabs(v.x) <= 1e-4f && std::fabs(v.y) <= 1e-4f && std::fabs(v.z) <= 1e-4f;
}

// Whether two transforms agree within 1e-6 in every matrix and translation component.
bool UpdateTransformClose(const ObjectTransform& a, const ObjectTransform& b) {
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c)
      if (std::fabs(a.world.m[r][c] - b.world.m[r][c]) > 1e-6f) return false;
  return std::fabs(a.position.x - b.position.x) <= 1e-6f && std::fabs(a.position.y - b.position.y) <= 1e-6f &&
         std::fabs(a.position.z - b.position.z) <= 1e-6f;
}

// out (3x3) = a x b; the rest is the identity's.
mth::Matrix44 UpdateMul3(const mth::Matrix44& a, const mth::Matrix44& b) {
  mth::Matrix44 out;
  out.SetIdentity();
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
  return out;
}
// For a pure rotation the transpose is the inverse, which is how Update undoes the previous
// orientation.
mth::Matrix44 UpdateTranspose3(const mth::Matrix44& a) {
  mth::Matrix44 out;
  out.SetIdentity();
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out.m[r][c] = a.m[c][r];
  return out;
}

u8 UpdateChannel(u32 colour, u32 shift) { return static_cast<u8>((colour >> shift) & 0xFF); }

// Per-channel lerp of two packed colours over the channels of mask, rounded and limited.
u32 UpdateLerpChannels(u32 a, u32 b, f32 t, u32 firstShift, u32 endShift) {
  // Shifts 0 to 24 cover the three colour channels and 24 to 32 cover alpha. Channels 0x10 and
  // 0x20 at t = 0.5 give 24, or 0x18; channels outside the range come back as zero, so results can
  // be joined with OR.
  u32 out = 0;
  for (u32 shift = firstShift; shift < endShift; shift += 8) {
    const f32 x = UpdateChannel(a, shift);
    const f32 y = UpdateChannel(b, shift);
    out |= static_cast<u32>(std::clamp(std::round(x + (y - x) * t), 0.0f, 255.0f)) << shift;
  }
  return out;
}

}  // namespace

f32 RX3_BakedCurve::Lookup(f32 t) const {
  f32 f = scale * t + offset;
  if (f > 1.0f) f = 1.0f;
  if (wrapSign >= 0.0f) f -= std::trunc(f);
  // Times before the curve's start read its start.
  if (!(f > 0.0f)) f = 0.0f;
  const f32 g = 7.0f * f;
  // The samples lie 1/7 apart: f = 0.5 gives g = 3.5, halfway between samples 3 and 4. At f = 1
  // the index is 7 and sample 8 is still read, with weight 0, so the array needs that ninth entry.
  const u32 i = std::min<u32>(static_cast<u32>(g), 7);
  return samples[i] + (samples[i + 1] - samples[i]) * (g - static_cast<f32>(i));
}

namespace {

const RX3_BakedCurve* UpdateBaked(const RX3_ParticlePhase& ph, u32 slot) { return ph.baked[slot]; }

// Turns v about the three axes by the degrees of three curves (any of which may be absent).
void UpdateTurn(mth::Vector3& v, const RX3_ParticlePhase& ph, u32 firstSlot, f32 progress, const mth::Vector3 axes[3]) {
  // The length is put aside and restored at the end, so the turns change direction only. They run
  // one after another, each on the result of the one before. Both callers rule out a near-zero
  // vector first, since it could not be normalized.
  const f32 length = mth::Length(v);
  v = mth::Normalize(v);
  for (u32 k = 0; k < 3; ++k)
    if (const RX3_BakedCurve* c = UpdateBaked(ph, firstSlot + k)) {
      mth::Vector3 out;
      mth::VectorRotateAboutAxisFast(out, v, c->Lookup(progress) * kUpdateDegrees, axes[k]);
      v = out;
    }
  v = mth::Normalize(v) * length;
}

}  // namespace

// ---- motion ----

f32 RX3_ParticleSystem::PhaseProgress(const RX3_Particle* particle) const {
  // The phase index must be that of a live particle. With flag 0x40 progress is measured against
  // the phase's longest life, so particles of the same age read the same curve point: age 1 with
  // lifeMax 4 gives 0.25, even for a particle whose own life is 2 and would otherwise be at 0.5.
  const RX3_ParticlePhase& ph = generator->phases[particle->phase];
  if (ph.flags & 0x40) return ph.lifeMax != 0.0f ? particle->phaseAge / ph.lifeMax : 0.0f;
  return particle->phaseAge * particle->inversePhaseLife;
}

void RX3_ParticleSystem::GetAxisFrame(mth::Vector3& a1, mth::Vector3& a2, mth::Vector3& a3, const mth::Vector3& position,
                                      u32 mode) const {
  // The world axes are set first and remain the answer for other modes, for a particle sitting at
  // the system's origin in mode 2 and when mode 3 finds no view.
  a1 = kUpdateX;
  a2 = kUpdateY;
  a3 = kUpdateZ;
  if (mode == 1) {
    a1 = systemTransform.world.GetRow(0);
    a2 = systemTransform.world.GetRow(1);
    a3 = systemTransform.world.GetRow(2);
  } else if (mode == 2) {
    const mth::Vector3 d = position - GetOriginWorld(systemTransform);
    if (!UpdateNearZero(d)) {
      a1 = mth::Normalize(d);
      a2 = mth::Cross(a1, systemTransform.world.GetRow(2));
      a3 = mth::Cross(a1, a2);
    }
  } else if (mode == 3) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    RX3_View* view = renderer ? renderer->FindNearestView(position) : nullptr;
    if (view) {
      const mth::Matrix44& camera = view->GetMatrix();
      a1 = camera.GetRow(0);
      a2 = camera.GetRow(1);
      a3 = camera.GetRow(2);
    }
  }
}

// Returns the velocity change for the step. The curves shape a copy, so the particle's stored
// acceleration is not altered and the scaling does not build up from step to step.
mth::Vector3 RX3_ParticleSystem::IntegrateAcceleration(RX3_Particle* particle, mth::Vector3 a, f32 dt) const {
  const RX3_ParticlePhase& ph = generator->phases[particle->phase];
  const f32 progress = PhaseProgress(particle);
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateAccelerationScale)) a = a * c->Lookup(progress);
  if (!UpdateNearZero(a) && (ph.baked[kUpdateAccelerationTurn] || ph.baked[kUpdateAccelerationTurn + 1] ||
                             ph.baked[kUpdateAccelerationTurn + 2])) {
    mth::Vector3 axes[3];
    GetAxisFrame(axes[0], axes[1], axes[2], particle->position, ph.shorts[9]);
    UpdateTurn(a, ph, kUpdateAccelerationTurn, progress, axes);
  }
  return a * dt;
}

// Returns the displacement for the step and refreshes the particle's direction. As with
// acceleration, the stored velocity stays unshaped. Update skips this call when the velocity is
// zero, so direction and pendingVelocity are then left as they were.
mth::Vector3 RX3_ParticleSystem::IntegrateVelocity(RX3_Particle* particle, mth::Vector3 v, f32 dt) {
  const RX3_ParticlePhase& ph = generator->phases[particle->phase];
  const f32 progress = PhaseProgress(particle);
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateVelocityScale)) v = v * c->Lookup(progress);
  if (!UpdateNearZero(v) &&
      (ph.baked[kUpdateVelocityTurn] || ph.baked[kUpdateVelocityTurn + 1] || ph.baked[kUpdateVelocityTurn + 2])) {
    mth::Vector3 axes[3];
    GetAxisFrame(axes[0], axes[1], axes[2], particle->position, ph.shorts[8]);
    UpdateTurn(v, ph, kUpdateVelocityTurn, progress, axes);
  }
  particle->direction = UpdateNonZero(v) ? mth::Normalize(v) : mth::Vector3{0.0f, 0.0f, 0.0f};
  particle->pendingVelocity = {0.0f, 0.0f, 0.0f};
  return v * (sizeScale * dt);
}

void RX3_ParticleSystem::UpdateOrbit(RX3_Particle* particle, f32 dt) {
  const RX3_ParticleGenerator& g = *generator;
  particle->velocity = particle->velocity + particle->acceleration * dt;
  if (const mth::Curve* speed = UpdateCurve(g.curves[kUpdateSpeedCurve])) {
    const f32 c = speed->Evaluate(particle->phaseAge);
    particle->speedFactor = c;
    // Adds just the change in the curve since the last step, so the curve's share does not
    // accumulate: a factor going from 1 to 0.75 takes away a quarter of the initial velocity once.
    particle->velocity = particle->velocity + particle->initialVelocity * (c - particle->previousSpeedFactor);
    particle->previousSpeedFactor = c;
  }
  // Taken before the z pull below, so that pull affects the position from the next step on.
  const mth::Vector3 sum = particle->velocity + particle->pendingVelocity;
  const f32 lengthSquared = mth::LengthSquared(sum);
  particle->direction = lengthSquared > 0.0f ? sum * mth::RsqrtEstimate(lengthSquared) : mth::Vector3{0.0f, 0.0f, 0.0f};
  particle->pendingVelocity = {0.0f, 0.0f, 0.0f};
  const f32 centre = g.values88[2];
  const f32 spread = g.values88[3];
  // For a random value r from 0 to 1 the pull lies within spread of centre: with centre 9 and
  // spread 1 it is 2r + 8, between 8 and 10.
  particle->velocity.z -= ((2.0f * spread) * mth::QuickRandom::TableNext() + (centre - spread)) * dt;
  particle->position = particle->position + sum * (sizeScale * dt);
}

void RX3_ParticleSystem::ApplyPositionCurves(RX3_Particle* particle) const {
  const RX3_ParticlePhase& ph = generator->phases[particle->phase];
  const f32 progress = PhaseProgress(particle);
  f32* p[3] = {&particle->position.x, &particle->position.y, &particle->position.z};
  for (u32 k = 0; k < 3; ++k)
    if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdatePositionX + k)) *p[k] += c->Lookup(progress);
}

void RX3_ParticleSystem::UpdateSpin(RX3_Particle* particle, f32 dt) const {
  const RX3_ParticlePhase& ph = generator->phases[particle->phase];
  const f32 progress = PhaseProgress(particle);
  // Only the x spin is shaped by curves. Scales come before the offset, so the offset is not
  // scaled: 10 with a scale of 0.5 and an offset of 2 gives 7. The generator's curve is read by
  // phase age, the phase's curves by progress.
  f32 s = particle->spin.x;
  if (const mth::Curve* c = UpdateCurve(generator->curves[kUpdateSpinCurve])) s *= c->Evaluate(particle->phaseAge);
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateSpinScale)) s *= c->Lookup(progress);
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateSpinOffset)) s += c->Lookup(progress);
  particle->angle1 += particle->spin.y * dt;
  particle->angle0 += s * dt;
  particle->angle2 += particle->spin.z * dt;
}

// ---- appearance ----

void RX3_ParticleSystem::UpdateAppearance(RX3_Particle* particle, const RX3_ParticlePhase& ph) {
  const RX3_ParticleGenerator& g = *generator;
  // This is the particle's own share of its phase life, even where PhaseProgress would measure
  // against the phase's longest life.
  const f32 p = particle->phaseAge * particle->inversePhaseLife;
  const bool next = static_cast<u32>(particle->phase) + 1 < g.phaseCount;
  // In the last phase there is nothing to blend towards, so colour and size blends run to zero and
  // the particle fades or shrinks away.
  const u32 nextColour = next ? particle->end.colour : 0u;
  u32 base = particle->start.colour;
  u32 rgb = particle->current.colour & 0x00FFFFFFu;
  u32 alpha = particle->current.colour & 0xFF000000u;
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateColourKey)) {
    const f32 h = std::clamp(c->Lookup(p), 0.0f, 7.0f);
    // The curve value is a position among eight keys: 2.25 is a quarter of the way from key 2 to
    // key 3. Limiting i to 6 keeps i + 1 inside the array, and 7 still reads key 7 exactly, as 6
    // plus a fraction of 1.
    const u32 i = std::min<u32>(static_cast<u32>(h), 6);
    rgb = UpdateLerpChannels(particle->colourKeys[i], particle->colourKeys[i + 1], h - static_cast<f32>(i), 0, 24);
    // The colour blend below starts from base, so it begins at the keyed colour; base keeps its
    // alpha for the alpha blend.
    base = (base & 0xFF000000u) | rgb;
  }
  if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateAlphaKey)) {
    const f32 h = std::clamp(c->Lookup(p), 0.0f, 7.0f);
    const u32 i = std::min<u32>(static_cast<u32>(h), 6);
    alpha = UpdateLerpChannels(particle->colourKeys[i], particle->colourKeys[i + 1], h - static_cast<f32>(i), 24, 32);
  }
  if (ph.flags & 0x01) {
    const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateRgbBlend);
    rgb = mth::ColorBlendPacked(base, nextColour, c ? c->Lookup(p) : p) & 0x00FFFFFFu;
  }
  if (ph.flags & 0x02) {
    const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateAlphaBlend);
    alpha = mth::ColorBlendPacked(base, nextColour, c ? c->Lookup(p) : p) & 0xFF000000u;
  }
  particle->current.colour = alpha | rgb;
  // Sizes restart from the phase's start values in every update, so the size curves'
  // multiplication below does not compound. A start of 4, an end of 2 and a weight of 0.5 give 3,
  // and a curve value of 2 then makes it 6.
  for (u32 k = 0; k < 3; ++k) particle->current.size[k] = particle->start.size[k];
  if (ph.flags & 0x04) {
    const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateSizeBlend);
    const f32 w = std::clamp(c ? c->Lookup(p) : p, 0.0f, 1.0f);
    for (u32 k = 0; k < 3; ++k) {
      const f32 endSize = next ? particle->end.size[k] : 0.0f;
      particle->current.size[k] = particle->start.size[k] + (endSize - particle->start.size[k]) * w;
    }
  }
  for (u32 k = 0; k < 3; ++k)
    if (const RX3_BakedCurve* c = UpdateBaked(ph, kUpdateSizeX + k)) particle->current.size[k] *= c->Lookup(p);
  if (g.renderFamily != 4)
    UpdateUVTile(particle, ph);
  else if (g.words102[0])
    UpdateFrameAnimation(particle);
}

void RX3_ParticleSystem::UpdateUVTile(RX3_Particle* particle, const RX3_ParticlePhase& phase) {
  RX3_ParticlePhase& ph = const_cast<RX3_ParticlePhase&>(phase);
  if (ph.shorts[0] != 1) return;
  const f32 rate = generator->value104;
  const f32 g = rate == 0.0f ? particle->phaseAge * particle->inversePhaseLife : particle->age * rate / 60.0f;
  u16* sh = ph.shorts;
  // Both counts are used as divisors, so zero becomes 1. The correction is written into the
  // generator's phase itself, which other particles read too.
  sh[1] = std::max<u16>(sh[1], 1);
  sh[2] = std::max<u16>(sh[2], 1);
  const s32 tx = sh[1];
  const s32 ty = sh[2];
  // Counts the tiles from the first (column sh[3], row sh[4]) to the last (column sh[5], row
  // sh[6]), both included. On a 4 by 4 sheet from column 0, row 1 to column 3, row 2 that is 8
  // tiles starting at 4; g = 0.5 picks tile 8, which is column 0, row 2.
  const s32 span = static_cast<s32>(sh[5]) + (static_cast<s32>(sh[6]) - static_cast<s32>(sh[4])) * tx -
                   static_cast<s32>(sh[3]) + 1;
  const s32 frame =
      static_cast<s32>(sh[4]) * tx + static_cast<s32>(sh[3]) + static_cast<s32>(static_cast<f32>(span) * g);
  // Mirroring is stored only as the order of the coordinates, so it has to be read before they are
  // overwritten and put back afterwards.
  const bool flipU = particle->current.u0 > particle->current.u1;
  const bool flipV = particle->current.v0 > particle->current.v1;
  RX3_ParticleState& s = particle->current;
  s.u0 = static_cast<f32>(frame % tx) / static_cast<f32>(tx);
  s.u1 = s.u0 + 1.0f / static_cast<f32>(tx);
  const f32 a = static_cast<f32>(frame / tx) / static_cast<f32>(ty);
  // Rows count downwards while v runs upwards: row 2 of 4 gives v from 0.25 to 0.5.
  s.v0 = 1.0f - (a + 1.0f / static_cast<f32>(ty));
  s.v1 = 1.0f - a;
  if (flipU) std::swap(s.u0, s.u1);
  if (flipV) std::swap(s.v0, s.v1);
}

void RX3_ParticleSystem::UpdateFrameAnimation(RX3_Particle* particle) {
  const RX3_ParticleGenerator& gen = *generator;
  const f32 rate = gen.value104;
  const f32 g = rate == 0.0f ? particle->phaseAge * particle->inversePhaseLife : particle->age * rate / 60.0f;
  const u32 fx = std::max<u32>(gen.shorts105[0], 1);
  const u32 fy = std::max<u32>(gen.shorts105[1], 1);
  const u32 n = fx * fy;  // a sheet of 0 frames counts as 1
  u32 f = gen.word101;
  const u32 steps = static_cast<u32>(std::max(g, 0.0f));
  u32 frame;
  switch (gen.bytes103[1]) {
    case 0:
      frame = (f + steps) % n;
      break;
    case 1:
      // Runs forwards, then backwards, without repeating the end frames. With four frames, f = 0
      // to 6 gives 0, 1, 2, 3, 2, 1, 0.
      f += steps;
      if (n <= 1)
        frame = 0;  // one frame: nothing to run back over
      else
        frame = ((f / (n - 1)) & 1) ? n - (f % (n - 1)) - 1 : f % (n - 1);
      break;
    case 2:
      // Plays once: after n steps the rectangle set earlier is kept.
      if (steps >= n) return;
      frame = f + steps;
      break;
    default:
      frame = f + steps;
      break;
  }
  const f32 a = static_cast<f32>(frame % fx) / static_cast<f32>(fx);
  const f32 b = a + 1.0f / static_cast<f32>(fx);
  const f32 e = static_cast<f32>(frame / fx) / static_cast<f32>(fy);
  const f32 h = e + 1.0f / static_cast<f32>(fy);
  RX3_ParticleState& s = particle->current;
  // Modes 1 and 2 take u from the row and v from the column. The others keep u on the column: 0
  // mirrors v, 3 mirrors u, 5 mirrors both and 4 neither. Other values leave the rectangle alone.
  switch (gen.bytes103[0]) {
    case 0: s.u0 = a, s.u1 = b, s.v0 = 1.0f - h, s.v1 = 1.0f - e; break;
    case 1: s.u0 = 1.0f - h, s.u1 = 1.0f - e, s.v0 = 1.0f - b, s.v1 = 1.0f - a; break;
    case 2: s.u0 = e, s.u1 = h, s.v0 = a, s.v1 = b; break;
    case 3: s.v0 = e, s.v1 = h, s.u1 = 1.0f - a, s.u0 = 1.0f - b; break;
    case 4: s.u0 = a, s.u1 = b, s.v0 = e, s.v1 = h; break;
    case 5: s.v0 = 1.0f - h, s.v1 = 1.0f - e, s.u1 = 1.0f - a, s.u0 = 1.0f - b; break;
    default: break;
  }
}

// ---- trails ----

void RX3_ParticleSystem::UpdateTrail(RX3_Particle*, RX3_ParticleTrailRecord* trail, f32 dt, const mth::Vector3& displacement) {
  const u32 olds = std::max<u32>(generator->trailNumOlds, 1);
  auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail->ring);
  const bool carried = (generator->parFlags & 0x1000) != 0;
  // The recorded points from the head up to the tail.
  u32 i = trail->head % olds;
  const u32 tail = trail->tail % olds;
  // The tail point is left out because the ribbon build rewrites it from the particle. A recorded
  // velocity acts for one step and is then cleared.
  for (u32 steps = 0; i != tail && steps < olds; ++steps, i = (i + 1) % olds) {
    RX3_ParticleTrailPoint& entry = ring[i];
    entry.position = entry.position + entry.velocity * dt;
    entry.velocity = {0.0f, 0.0f, 0.0f};
    if (carried) entry.position = entry.position + displacement;
  }
}

// ---- depth sort ----

namespace {

// The sort value of a record: NOT of the key's bit pattern, so that larger distances come first.
u32 UpdateSortValue(const RX3_Particle& particle) {
  // Relies on keys that are not negative, such as squared distances, whose bit patterns rise with
  // their value. 1.0 is 0x3F800000 and 4.0 is 0x40800000; inverted, 4.0 becomes the smaller and
  // sorts first.
  u32 bits;
  std::memcpy(&bits, &particle.sortKey, sizeof(bits));
  return ~bits;
}

}  // namespace

// Sorts small value and slot pairs and moves the full records just once, through scratch, which
// must hold n of them. The result ends up back in records.
void SortParticlesSmall(RX3_Particle* records, RX3_Particle* scratch, u32 n) {
  if (n < 2) return;
  constexpr u32 kMax = RX3_ParticleSystem::kRadixSortThreshold;
  u32 values[kMax];
  u32 slots[kMax];
  n = std::min(n, kMax);
  for (u32 i = 0; i < n; ++i) {
    values[i] = UpdateSortValue(records[i]);
    slots[i] = i;
  }
  // Exchange sort over (value, slot) pairs: the slot breaks ties, so equal keys keep pool order.
  for (u32 i = 0; i < n; ++i)
    for (u32 j = i + 1; j < n; ++j)
      if (values[j] < values[i] || (values[j] == values[i] && slots[j] < slots[i])) {
        std::swap(values[i], values[j]);
        std::swap(slots[i], slots[j]);
      }
  for (u32 i = 0; i < n; ++i) scratch[i] = records[slots[i]];
  std::memcpy(static_cast<void*>(records), scratch, n * sizeof(RX3_Particle));
}

// One counting pass: count the byte's values, turn the counts into start offsets (2, 0, 3 become
// 0, 2, 2), then place the records in input order. That order makes the pass stable, which the
// passes over higher bytes depend on. The two arrays must not overlap.
void SortParticlesRadixPass(u32 n, const RX3_Particle* from, RX3_Particle* to, u32 byte) {
  u32 offsets[256] = {};
  const u32 shift = 8 * byte;
  for (u32 i = 0; i < n; ++i) ++offsets[(UpdateSortValue(from[i]) >> shift) & 0xFF];
  u32 sum = 0;
  for (u32& o : offsets) {
    const u32 count = o;
    o = sum;
    sum += count;
  }
  for (u32 i = 0; i < n; ++i) to[offsets[(UpdateSortValue(from[i]) >> shift) & 0xFF]++] = from[i];
}

// Orders a copy, so the pool's slots, which index the trail records, stay as they are. Free slots
// are copied as well, and readers have to skip them by their negative phase. Despite its name,
// sortKeys holds whole records as the second buffer.
void RX3_ParticleSystem::SortParticles() {
  if (!sortedParticles || !sortKeys) return;
  RX3_Particle* first = reinterpret_cast<RX3_Particle*>(sortedParticles);
  RX3_Particle* second = reinterpret_cast<RX3_Particle*>(sortKeys);
  const u32 n = std::min(highWater, capacity);
  std::memcpy(static_cast<void*>(first), particles, n * sizeof(RX3_Particle));
  if (n < 2) return;
  if (n < kRadixSortThreshold) {
    SortParticlesSmall(first, second, n);
    return;
  }
  // The lowest byte goes first. Four passes are an even number, so the result finishes in
  // sortedParticles, where the ribbon build looks for it.
  SortParticlesRadixPass(n, first, second, 0);
  SortParticlesRadixPass(n, second, first, 1);
  SortParticlesRadixPass(n, first, second, 2);
  SortParticlesRadixPass(n, second, first, 3);
}

void RX3_ParticleSystem::FreeSortBuffers() {
  if (sortKeys) mem::AllocatorFree(sortKeys);
  if (sortedParticles) mem::AllocatorFree(sortedParticles);
  sortKeys = sortedParticles = nullptr;
  // Sends the ribbon build back to the unsorted pool now that the copy is gone.
  depthSort = false;
}

// ---- phases and the frame ----

void RX3_ParticleSystem::EndPhase(RX3_Particle* particle, f32 dt) {
  // After the last phase the particle is freed, but first handed to the children whose transfer
  // mode is 9, while its data is still valid. Otherwise it moves on one phase: going from phase 0
  // to 1, the state prepared as the end becomes the start, and a new end is prepared for phase 2.
  const RX3_ParticleGenerator& g = *generator;
  const u32 phase = static_cast<u32>(particle->phase);
  if (phase + 1 >= g.phaseCount) {
    if (g.parFlags & 0x20)
      for (u32 i = 0; i < kChildSystems; ++i)
        if (g.transferMode[i] == 9 && children[i])
          for (u32 k = 0; k < g.transferBytes2[i]; ++k) children[i]->QueueTransfer(particle, nullptr, dt);
    FreeParticle(particle);
    return;
  }
  InitPhaseLife(particle, phase + 1);
  particle->start = particle->end;
  particle->current = particle->end;
  InitPhaseState(&particle->end, phase + 2, &particle->current);
  particle->phase = static_cast<s32>(phase + 1);
}

// Works out how the system moved since the saved transforms, steps the particles in each slot
// below highWater, then sorts and saves the transforms. Within a particle the order matters:
// motion comes before carrying, appearance before the modifiers, and the sort key last, from the
// final position.
void RX3_ParticleSystem::Update(const mth::Vector3& ownerPrevious, f32 dt) {
  if (!generator || !(flags & kFlagUpdated) || !particles) return;
  const RX3_ParticleGenerator& g = *generator;
  ObjectTransform& prevOwner = previousTransforms[0];
  ObjectTransform& prevLocal = previousTransforms[1];
  ObjectTransform& prevWorld = previousTransforms[2];
  bool moved = false;
  // The first update just records the transforms, so the particles are not thrown by a jump from
  // unset values.
  if (!previousValid) {
    prevOwner = ownerTransform;
    prevLocal = offsetTransform;
    prevWorld = systemTransform;
    previousValid = 1;
  } else {
    moved = !UpdateTransformClose(systemTransform, prevWorld);
  }
  mth::Matrix44 worldDelta, localDelta;
  worldDelta.SetIdentity();
  localDelta.SetIdentity();
  mth::Vector3 translationDelta{0.0f, 0.0f, 0.0f};
  if (moved && (g.parFlags & (0x40 | 0x1000))) {
    // Undoes the old rotation and then applies the new one: a system turned from 30 to 50 degrees
    // about one axis gives a turn of 20 degrees.
    worldDelta = UpdateMul3(UpdateTranspose3(prevWorld.rotation), systemTransform.rotation);
    localDelta = UpdateMul3(offsetTransform.rotation, UpdateTranspose3(prevLocal.rotation));
    translationDelta = mth::TransformVector(offsetTransform.position - prevLocal.position, prevOwner.rotation) +
                       (ownerTransform.position - prevOwner.position);
  }
  // ownerPrevious can refer to previousTransforms[0].position, which is what the installed
  // operation passes, so this has to be computed before the transforms are saved at the end.
  const mth::Vector3 displacement =
      (offsetTransform.position - prevLocal.position) + (ownerTransform.position - ownerPrevious);
  if (phaseLiveCounts) std::memset(phaseLiveCounts, 0, phaseLiveCountLength * sizeof(u16));
  // With nothing alive, the used range and the free list are reset together, so the loop below
  // visits no slots.
  if (liveCount == 0) {
    highWater = 0;
    freeHead = -1;
  }
  const bool sorting = (g.parFlags & 0x2000) != 0;
  mth::Vector3 eye = systemTransform.position;
  if (sorting)
    if (RX3_Renderer* renderer = RX3_Renderer::Get())
      if (RX3_View* view = renderer->FindNearestView(systemTransform.position)) eye = view->GetEye();
  const bool modifiers = (g.parFlags & 0xFF000000u) != 0;
  for (u32 slot = 0; slot < highWater;) {
    RX3_Particle* p = ParticleAt(slot);
    if (p->phase < 0) {
      ++slot;
      continue;
    }
    // The new phase is tested with the full dt again, so a phase shorter than the step also ends
    // at once. The repetition stops because EndPhase either raises the phase or frees the
    // particle.
    if (dt > p->remainingPhaseTime) {
      EndPhase(p, dt);
      continue;  // the same slot again: the next phase, a shifted particle or a freed one
    }
    p->remainingPhaseTime -= dt;
    p->phaseAge += dt;
    p->age += dt;
    const RX3_ParticlePhase& ph = g.phases[p->phase];
    // A particle still flagged as new sits out the carrying in its first update; the flag is
    // cleared at the end of the step, so it joins in from the next one.
    const bool carried = moved && !(p->link & RX3_Particle::kNewFlag);
    if (carried && (g.parFlags & 0x40)) {
      p->velocity = mth::TransformVector(p->velocity, worldDelta);
      p->acceleration = mth::TransformVector(p->acceleration, worldDelta);
    }
    if (g.parFlags & 0x20) EmitTransfersOverTime(p, dt);
    if (g.directionMode == 14) {
      UpdateOrbit(p, dt);
    } else {
      // Velocity is advanced first, and the position step then uses the new value.
      if (UpdateNonZero(p->acceleration)) p->velocity = p->velocity + IntegrateAcceleration(p, p->acceleration, dt);
      if (UpdateNonZero(p->velocity)) p->position = p->position + IntegrateVelocity(p, p->velocity, dt);
    }
    // Despite its name, this is the position after the velocity step but before position curves
    // and carrying; ApplyModifiers receives it.
    const mth::Vector3 stepStart = p->position;
    if ((g.parFlags & 0x1000) || ph.baked[kUpdatePositionX] || ph.baked[kUpdatePositionX + 1] ||
        ph.baked[kUpdatePositionX + 2])
      ApplyPositionCurves(p);
    if (carried) {
      if (g.parFlags & 0x40) {
        // The offset from the old system position is turned and then anchored again. With the
        // system going from x = 10 to 15 unturned, a particle at 12 lands at 17 if flag 0x1000 is
        // set. Without the flag the anchor is the old one, so it turns with the system but stays
        // at 12.
        mth::Vector3 rel = p->position - prevWorld.position;
        rel = mth::TransformVector(rel, (flags & kFlagFullTransform) ? worldDelta : localDelta);
        if (g.parFlags & 0x1000)
          p->position = systemTransform.position + rel;
        else
          p->position = mth::TransformVector(prevLocal.position, ownerTransform.rotation) + prevOwner.position + rel;
      } else if (g.parFlags & 0x1000) {
        p->position = p->position + translationDelta;
      }
    }
    if (UpdateNonZero(p->spin)) UpdateSpin(p, dt);
    UpdateAppearance(p, ph);
    if (modifiers) {
      ApplyModifiers(p, stepStart, dt);
      // ApplyModifiers asks for removal with exactly -1. Ordinary ageing cannot produce it, since
      // a step longer than the remaining time was handled above. The slot is not advanced, so it
      // is examined again after the free.
      if (p->remainingPhaseTime == -1.0f) {
        FreeParticle(p);
        continue;
      }
    }
    if (trailRecords) {
      RX3_ParticleTrailRecord& trail = trailRecords[slot];
      trail.age += dt;
      if (trail.ring) UpdateTrail(p, &trail, dt, displacement);
    }
    p->link &= ~RX3_Particle::kNewFlag;
    // Counted after the modifiers, so particles they removed are left out.
    if (phaseLiveCounts && static_cast<u32>(p->phase) < phaseLiveCountLength) ++phaseLiveCounts[p->phase];
    // The squared distance gives the same order without a root and is never negative, as the sort
    // value needs.
    if (sorting) p->sortKey = mth::LengthSquared(p->position - eye);
    ++slot;
  }
  if (sorting)
    SortParticles();
  else if (sortKeys || sortedParticles)
    FreeSortBuffers();
  // Saved only after a detected move, so a drift too small to notice in one step adds up against
  // the old transforms until it passes the threshold.
  if (moved) {
    prevOwner = ownerTransform;
    prevLocal = offsetTransform;
    prevWorld = systemTransform;
  }
}

void RX3_ParticleSystem::InstallUpdateOperations() {
  // Starts from the current table and writes it back with one entry replaced, which keeps the
  // other operations.
  RX3_ParticleOperations ops = RX3_GetParticleOperations();
  ops.updateParticles = [](RX3_ParticleSystem* system, f32 step) {
    // Passes the saved owner position by reference; on the first update it is overwritten with the
    // current one before use, so the displacement is zero.
    system->Update(system->previousTransforms[0].position, step);
  };
  RX3_SetParticleOperations(&ops);
}
