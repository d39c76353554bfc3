// Particle emission: how many particles a system emits each frame (bursts or a rate with a
// carried fraction), the particle pool, the emission shapes, initial velocity, spin and
// acceleration, the first phase's state, and child systems fed from queued transfers.
// Runs on the thread that updates the renderer's objects, under the renderer lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

// Slots are found by pointer subtraction from ParticleAt(0), so the record size and the pool
// stride must agree.
static_assert(sizeof(RX3_Particle) == RX3_ParticleSystem::kParticleRecordSize, "a particle record is 304 bytes");
static_assert(sizeof(RX3_ParticleState) == 32, "a particle state is eight words");

namespace {

constexpr f32 kEmissionTwoPi = 6.2831853f;
constexpr f32 kEmissionPi = 3.14159265f;
const mth::Vector3 kEmissionX{1.0f, 0.0f, 0.0f};
const mth::Vector3 kEmissionY{0.0f, 1.0f, 0.0f};
const mth::Vector3 kEmissionZ{0.0f, 0.0f, 1.0f};

// One table draw mapped onto [a, b].
f32 EmissionRand(f32 a, f32 b) { return (b - a) * mth::QuickRandom::TableNext() + a; }

// Draws a point in the cube from -1 to 1 and scales it to unit length.
mth::Vector3 EmissionRandomUnitVector() {
  mth::Vector3 v;
  v.x = 2.0f * mth::QuickRandom::TableNext() - 1.0f;
  v.y = 2.0f * mth::QuickRandom::TableNext() - 1.0f;
  v.z = 2.0f * mth::QuickRandom::TableNext() - 1.0f;
  return mth::Normalize(v);
}

void EmissionSinCos(f32 angle, f32& s, f32& c) { mth::SinCosLookup(angle, s, c); }

// Gives null when the generator has no visual, so callers test the result before asking for points
// or normals.
RX3_geometric* EmissionGeometry(const RX3_ParticleGenerator& g) {
  RX3_Visual* visual = g.GetGenGeometry();
  return visual ? visual->GetGeometric(0) : nullptr;
}

// A generator curve reference, or none.
const mth::Curve* EmissionCurve(u32 reference) { return static_cast<const mth::Curve*>(Keel::FromRef32(reference)); }

// Generator curve slots.
enum EmissionCurveSlot : u32 {
  // The values index the generator's curves array and must follow its layout. Direction takes
  // slots 6 to 8, which is why the size curves start at 9.
  kEmissionRateCurve = 0,
  kEmissionSpeedCurve = 1,
  kEmissionSpeedRateCurve = 2,
  kEmissionConeCurve = 3,
  kEmissionSpinCurve = 4,
  kEmissionAccelerationCurve = 5,
  kEmissionDirectionCurve = 6,  // X, Y, Z
  kEmissionSizeXCurve = 9,
  kEmissionSizeYCurve = 10,
  kEmissionAlphaCurve = 11,
};
constexpr u32 kEmissionLifeShapeSlot = 21;  // of a phase

u8 EmissionChannel(u32 colour, u32 shift) { return static_cast<u8>((colour >> shift) & 0xFF); }

}  // namespace

// ---- counting ----

f32 RX3_ParticleSystem::GetEmissionRate(f32 dt, const mth::Vector3& current, const mth::Vector3& previous) const {
  // For example, nbPerSec 100 with rateScale 0.5 gives 50 per second. If the owner then moves 2
  // units in 0.1 s, the speed-rate curve is read at 20 and multiplies that 50.
  if (!generator) return 0.0f;
  f32 rate = generator->nbPerSec * rateScale;
  // The speed-rate curve takes the owner's speed; a zero frame time has none.
  if (const mth::Curve* curve = EmissionCurve(generator->curves[kEmissionSpeedRateCurve]); curve && dt != 0.0f)
    rate *= curve->Evaluate(mth::Length(current - previous) / dt);
  return rate;
}

// Returns how many particles this frame asks for and moves state to 4 once the emitter has run
// out. The member fraction has two uses: in mode 0 it is the time since the last burst, in mode 1
// the part of a particle carried to the next frame.
s32 RX3_ParticleSystem::CountNewParticles(f32 dt, f32 rate, f32 delay) {
  const RX3_ParticleGenerator& g = *generator;
  s32 count = 0;
  if (g.emissionMode == 0) {
    fraction += dt;
    // With burstSize 10 and burstCount 3 emission ends once 30 particles exist in the count.
    // Because emitted counts particles really made, a burst cut short by a limit does not use up
    // its full share. A burstCount of 0 never ends.
    if (g.burstCount != 0 && emitted >= static_cast<u32>(g.burstSize) * g.burstCount) {
      state = 4;
      return 0;
    }
    if (fraction >= g.burstPeriod) {
      // Subtracting the period instead of zeroing keeps the rhythm: at period 1.0 a clock of 1.2
      // leaves 0.2. One call gives at most one burst, however long the frame was.
      fraction -= g.burstPeriod;
      count = g.burstSize;
    } else {
      // The first burst does not wait for a period. Emit sets state to 1 only when it really
      // creates particles, so a first burst that found no room stays due.
      count = state == 0 ? g.burstSize : 0;
    }
  } else if (g.emissionMode == 1) {
    const f32 life = g.emitterLifeTime * lifeScale;
    // A life of 0 means an emitter without an end; the inverse then becomes 1 so that the progress
    // values built from it stay finite.
    inverseEmitterLife = life != 0.0f ? 1.0f / life : 1.0f;
    if (life != 0.0f && emissionAge - delay >= life) {
      state = 4;
      return 0;
    }
    if (std::fabs(rate) > 1e-7f) {
      rateClock += dt;
      const mth::Curve* curve = EmissionCurve(g.curves[kEmissionRateCurve]);
      // The rate curve repeats over its own length: with maxX 2 a clock of 5 reads it at 1. The
      // test for 0 keeps fmod from producing a NaN.
      if (curve && curve->maxX != 0.0f) rate *= curve->Evaluate(std::fmod(rateClock, curve->maxX));
      // Carrying the remainder keeps the average rate at any frame time. A frame of 0.02 s at rate
      // 120 asks for 2.4; with 0.7 carried that is 3.1, so 3 are emitted and 0.1 is kept.
      const f32 x = dt * rate + fraction;
      count = static_cast<s32>(x);
      fraction = x - static_cast<f32>(count);
    }
  }
  // Clamped to the active limit; a live count already above a lowered limit gives 0.
  if (liveCount >= activeLimit) return 0;
  // With a limit of 100 and 95 alive, a count of 8 becomes 5. The 3 cut off are not put back into
  // fraction, so they are not made up later.
  if (count > 0 && liveCount + static_cast<u32>(count) > activeLimit) count = static_cast<s32>(activeLimit - liveCount);
  return count;
}

// ---- the pool ----

RX3_Particle* RX3_ParticleSystem::AllocateParticle() {
  // Takes the most recently freed slot first and extends the used range only when the free list is
  // empty. There is no bounds check here: callers must make sure that liveCount is below capacity.
  u32 slot;
  if (freeHead < 0) {
    slot = highWater++;
  } else {
    slot = static_cast<u32>(freeHead);
    // In a free record link holds the next free slot, so it must be read before the caller
    // overwrites the record.
    freeHead = static_cast<s32>(ParticleAt(slot)->link);
  }
  ++liveCount;
  return ParticleAt(slot);
}

// Releases a slot in one of three ways: shrinking the used range, closing the gap, or linking the
// slot into the free list. The trail ring is freed first because the record that owns it may be
// overwritten by the move below.
void RX3_ParticleSystem::FreeParticle(RX3_Particle* particle) {
  const u32 slot = static_cast<u32>(particle - ParticleAt(0));
  const bool trails = generator && generator->renderFamily == 1;
  if (trails && trailRecords && trailRecords[slot].ring) {
    mem::AllocatorFree(trailRecords[slot].ring);
    trailRecords[slot].ring = nullptr;
  }
  // The topmost slot is dropped from the range and must not join the free list as well, or it
  // could be handed out twice.
  if (slot + 1 == highWater) {
    --liveCount;
    --highWater;
  } else if (trails && generator->trailMode == 2) {
    // This trail mode keeps the records contiguous and in order. With highWater 10 and slot 6
    // freed, records 7 to 9 move down to 6 to 8. Pointers to later particles then refer to their
    // neighbours, and a caller walking the pool finds the next particle in this same slot.
    const u32 later = highWater - slot - 1;
    std::memmove(particle, particle + 1, later * sizeof(RX3_Particle));
    if (trailRecords) {
      std::memmove(trailRecords + slot, trailRecords + slot + 1, later * sizeof(RX3_ParticleTrailRecord));
      trailRecords[highWater - 1].ring = nullptr;  // moved down: the last copy owns nothing
    }
    --highWater;
    --liveCount;
  } else {
    // Phase -1 marks the record as free for code that walks the pool. An empty list has head -1,
    // which survives the round trip through the unsigned link and ends the chain again.
    particle->phase = -1;
    particle->link = static_cast<u32>(freeHead);
    freeHead = static_cast<s32>(slot);
    --liveCount;
  }
}

// ---- phases ----

void RX3_ParticleSystem::InitPhaseLife(RX3_Particle* particle, u32 phase) {
  const RX3_ParticleGenerator& g = *generator;
  if (phase >= g.phaseCount) return;
  const RX3_ParticlePhase& ph = g.phases[phase];
  f32 life;
  if (const mth::Curve* shape = EmissionCurve(ph.curves[kEmissionLifeShapeSlot])) {
    const f32 u = mth::RandomUnit();
    // The curve turns an even draw into a weighting between the two limits: a curve value of 0.25
    // with lives from 2 to 6 gives 3.
    life = shape->Evaluate(u) * (ph.lifeMax - ph.lifeMin) + ph.lifeMin;
  } else {
    life = ph.lifeMin + static_cast<f32>(mth::QuickRandom::Draw()) * (ph.lifeMax - ph.lifeMin) * 7.629453e-6f;
  }
  particle->remainingPhaseTime = life;
  // A life of 0 or less leaves the phase at the next update instead of dividing by it.
  particle->inversePhaseLife = life > 0.0f ? 1.0f / life : 0.0f;
  particle->phaseAge = 0.0f;
  if (g.parFlags & 0x800000) {
    f32 t[8];
    mth::g_ColorKeyGenerator.Step(t);
    mth::g_ColorKeyGenerator.Step(t + 4);
    // Each key has its own blend factor, shared by its four channels, so a key lies on the
    // straight line between its two ramp colours. A channel of 100 and 200 at 0.25 becomes 125.
    for (u32 i = 0; i < 8; ++i) {
      u32 key = 0;
      for (u32 shift = 0; shift < 32; shift += 8) {
        const f32 a = EmissionChannel(ph.rampA[i], shift);
        const f32 b = EmissionChannel(ph.rampB[i], shift);
        const f32 v = std::clamp(std::round(a + t[i] * (b - a)), 0.0f, 255.0f);
        key |= static_cast<u32>(v) << shift;
      }
      particle->colourKeys[i] = key;
    }
  } else {
    std::memcpy(particle->colourKeys, ph.rampA, sizeof(particle->colourKeys));
  }
}

// Fills colour, size and texture window for the start of a phase. Passing the preceding state lets
// the phase flags carry its colour or size over; without one both are drawn anew. For an unknown
// phase nothing is written, so the caller's old contents remain.
void RX3_ParticleSystem::InitPhaseState(RX3_ParticleState* out, u32 phase, const RX3_ParticleState* previous) {
  RX3_ParticleGenerator& g = *generator;
  if (phase >= g.phaseCount) return;
  RX3_ParticlePhase& ph = g.phases[phase];
  if ((ph.flags & 0x08) && previous)
    out->colour = previous->colour;
  else if (g.parFlags & 0x800000)
    out->colour = mth::ColorBlendPacked(ph.rampA[0], ph.rampB[0], mth::QuickRandom::TableNext());
  else
    out->colour = ph.rampA[0];
  const f32 progress = inverseEmitterLife * emissionAge;
  if (const mth::Curve* alpha = EmissionCurve(g.curves[kEmissionAlphaCurve])) {
    // The curve scales only the top byte: alpha 200 at 0.5 becomes 100. The clamp keeps a curve
    // above 1 or below 0 from spilling out of that byte.
    const f32 a = std::min(255.0f, std::max(0.0f, static_cast<f32>(out->colour >> 24) * alpha->Evaluate(progress)));
    out->colour = (out->colour & 0x00FFFFFFu) | (static_cast<u32>(a) << 24);
  }
  if ((ph.flags & 0x10) && previous) {
    std::memcpy(out->size, previous->size, sizeof(out->size));
  } else {
    out->size[0] = EmissionRand(ph.triple1[0], ph.triple2[0]);
    // This flag keeps the sprite square by reusing the X draw instead of making a second one. The
    // size curves below still apply to X and Y separately.
    if (g.parFlags & 0x04) {
      out->size[1] = out->size[0];
    } else if (g.renderFamily == 2 || g.renderFamily == 3) {
      out->size[1] = EmissionRand(ph.triple1[1], ph.triple2[1]);
      out->size[2] = EmissionRand(ph.triple1[2], ph.triple2[2]);
    } else {
      out->size[1] = EmissionRand(ph.triple1[1], ph.triple2[1]);
    }
  }
  if (const mth::Curve* c = EmissionCurve(g.curves[kEmissionSizeXCurve])) out->size[0] *= c->Evaluate(progress);
  if (const mth::Curve* c = EmissionCurve(g.curves[kEmissionSizeYCurve])) out->size[1] *= c->Evaluate(progress);
  if (g.renderFamily == 4) {
    // The texture sheet: random start (second word of the block) draws one start frame for the generator.
    if (!g.words102[1])
      g.word101 = 0;
    else if (!previous)
      g.word101 = static_cast<u32>(mth::RandomIntRange(0, static_cast<s32>(g.shorts105[0]) * g.shorts105[1]));
    out->u0 = out->v0 = 0.0f;
    out->u1 = out->v1 = 1.0f;
    return;
  }
  u16* sh = ph.shorts;  // UV mode, tiles X, tiles Y, start column, start row, ..., flip flags
  if (sh[0] == 0) {
    out->u0 = out->v0 = 0.0f;
    out->u1 = out->v1 = 1.0f;
  } else {
    // At least one tile each way, since both counts are divisors below. The corrected values are
    // written back into the phase.
    sh[1] = std::max<u16>(sh[1], 1);
    sh[2] = std::max<u16>(sh[2], 1);
    u32 column = sh[3];
    u32 row = sh[4];
    if (sh[0] == 2) {
      // One draw covers the whole sheet. With 4 by 2 tiles a draw of 6 is column 2, row 1, giving
      // u from 0.5 to 0.75 and v from 0 to 0.5; rows count down from v = 1.
      const u32 e = static_cast<u32>(mth::RandomIntRange(0, static_cast<s32>(sh[1]) * sh[2]));
      column = e % sh[1];
      row = e / sh[1];
    }
    out->u0 = static_cast<f32>(column) / sh[1];
    out->u1 = out->u0 + 1.0f / sh[1];
    out->v1 = 1.0f - static_cast<f32>(row) / sh[2];
    out->v0 = out->v1 - 1.0f / sh[2];
  }
  const f32 d0 = mth::QuickRandom::TableNext();
  const f32 d1 = mth::QuickRandom::TableNext();
  const u16 flip = sh[7];
  // Bits 1 and 2 flip U and V when their draw is below 0.5, bits 4 and 8 flip them regardless. The
  // tests are joined by "or", so having both bits set still swaps once and does not cancel out.
  if (((flip & 1) && d0 < 0.5f) || (flip & 4)) std::swap(out->u0, out->u1);
  if (((flip & 2) && d1 < 0.5f) || (flip & 8)) std::swap(out->v0, out->v1);
}

// ---- shapes and velocity ----

mth::Vector3 RX3_ParticleSystem::GetOriginWorld(const ObjectTransform& transform) const {
  const RX3_ParticleGenerator& g = *generator;
  const u32 k = g.shapeKind;
  const bool centred = k == RX3_ParticleGenerator::kPoint || k == RX3_ParticleGenerator::kBox ||
                       k == RX3_ParticleGenerator::kCircle || k == RX3_ParticleGenerator::kSphere ||
                       k == RX3_ParticleGenerator::kHemisphere;
  // Only these shapes use the centre as their origin. A centre close to zero would transform to
  // the system position anyway, so the work is skipped.
  if (centred && !mth::IsNearZero(g.outerShape.center, 1e-4f)) {
    mth::Vector3 out;
    transform.TransformPoint(out, g.outerShape.center);
    return out;
  }
  return transform.position;
}

// Axis 0 is the main direction of flight; axes 1 and 2 are the ones the two spread angles tilt it
// towards. Modes 0 to 2 take the system's X, Y or Z, and modes 3 to 5 the same axes reversed.
void RX3_ParticleSystem::GetVelocityFrame(const ObjectTransform& transform, mth::Vector3 axes[3]) const {
  const mth::Matrix44& r = transform.rotation;
  const mth::Vector3 x = r.GetRow(0), y = r.GetRow(1), z = r.GetRow(2);
  switch (generator->directionMode) {
    case 0: axes[0] = x; axes[1] = y; axes[2] = z; break;
    case 1: axes[0] = y; axes[1] = x; axes[2] = z; break;
    case 2: axes[0] = z; axes[1] = x; axes[2] = y; break;
    case 3: axes[0] = -x; axes[1] = y; axes[2] = -z; break;
    case 4: axes[0] = -y; axes[1] = x; axes[2] = -z; break;
    case 5: axes[0] = -z; axes[1] = x; axes[2] = -y; break;
    // Modes 9 and 10 normally take their velocity from a transfer in Emit; they reach this frame
    // only when there is none, and then fly along Z.
    case 9:
    case 10: axes[0] = z; axes[1] = x; axes[2] = y; break;
    default: axes[0] = y; axes[1] = x; axes[2] = z; break;
  }
}

// Returns a point in the system's own space, which the caller transforms to the world. The bits of
// r choose sides and faces, and geometryIndex is set only when the point comes from a mesh, so
// that InitVelocity can use the normal of the same point.
mth::Vector3 RX3_ParticleSystem::SampleShape(u32 r, s32& geometryIndex) {
  RX3_ParticleGenerator& g = *generator;
  const mth::Vector3 o = g.outerShape.center;
  const mth::Vector3 lo = g.outerShape.min;
  const mth::Vector3 hi = g.outerShape.max;
  const bool edge = (g.parFlags & 0x10000) != 0;
  geometryIndex = -1;
  mth::Vector3 p = o;
  // For round shapes min.x holds a radius: the outer one in outerShape, the inner one in
  // innerShape. Edge mode stays on the outer radius, otherwise the radius is drawn between the
  // two.
  const auto radius = [&]() { return edge ? lo.x : EmissionRand(g.innerShape.min.x, lo.x); };
  switch (g.shapeCode) {
    case 0:
      break;
    case 1:
    case 2:
    case 3: {
      // The two free coordinates of the rectangle (a, b) and their corners.
      f32* a = g.shapeCode == 1 ? &p.y : &p.x;
      // Code 1 spans Y and Z, code 2 X and Z, code 3 X and Y. The pointers aim into p, so the
      // third coordinate keeps the centre's value.
      f32* b = g.shapeCode == 3 ? &p.y : &p.z;
      const f32 oa = *a, ob = *b;
      const f32 la = g.shapeCode == 1 ? lo.y : lo.x, ha = g.shapeCode == 1 ? hi.y : hi.x;
      const f32 lb = g.shapeCode == 3 ? lo.y : lo.z, hb = g.shapeCode == 3 ? hi.y : hi.z;
      // Without edge mode the whole area is filled. With it, bit 0 picks which coordinate runs
      // free and bit 1 which side the other is pinned to: r = 3 draws a and sets b to its low
      // side.
      if (!edge) {
        *a = EmissionRand(oa + la, oa + ha);
        *b = EmissionRand(ob + lb, ob + hb);
      } else if (r & 1) {
        *a = EmissionRand(oa + la, oa + ha);
        *b = ob + ((r & 2) ? lb : hb);
      } else {
        *a = oa + ((r & 2) ? la : ha);
        *b = EmissionRand(ob + lb, ob + hb);
      }
      break;
    }
    case 4: {
      const f32 s = g.boxInnerScale;
      if (!edge) {
        // The inner box is derived from the outer one on each sample, so values set elsewhere in
        // innerShape are overwritten for this shape.
        g.innerShape.center = o;
        g.innerShape.min = lo * s;
        g.innerShape.max = hi * s;
      }
      // A chosen face coordinate: on the face (surface mode) or between the scaled and full corner.
      const auto face = [&](f32 origin, f32 low, f32 high, bool lowSide) {
        if (edge) return origin + (lowSide ? low : high);
        // With a scale of 0.5, origin 0 and a low corner of -2, the coordinate falls between -1
        // and -2.
        return lowSide ? EmissionRand(origin + low * s, origin + low) : EmissionRand(origin + high * s, origin + high);
      };
      // Bit 0 picks the pair of Z faces, and only if it is clear does bit 1 decide on the Y pair.
      // The side is taken from a bit that had no part in picking the pair, so the two choices stay
      // independent.
      if (r & 1) {
        p.x = EmissionRand(o.x + lo.x, o.x + hi.x);
        p.y = EmissionRand(o.y + lo.y, o.y + hi.y);
        p.z = face(o.z, lo.z, hi.z, (r & 2) != 0);
      } else if (r & 2) {
        p.x = EmissionRand(o.x + lo.x, o.x + hi.x);
        p.z = EmissionRand(o.z + lo.z, o.z + hi.z);
        p.y = face(o.y, lo.y, hi.y, (r & 4) != 0);
      } else {
        p.y = EmissionRand(o.y + lo.y, o.y + hi.y);
        p.z = EmissionRand(o.z + lo.z, o.z + hi.z);
        p.x = o.x + ((r & 8) ? lo.x : hi.x);
      }
      break;
    }
    case 5:
    case 6:
    case 7: {
      const f32 a = EmissionRand(0.0f, 2.0f * kEmissionTwoPi);
      const f32 rad = radius();
      f32 sa, ca;
      EmissionSinCos(a, sa, ca);
      // The circle lies in the YZ plane for code 5, XZ for code 6 and XY for code 7.
      const mth::Vector3 u = g.shapeCode == 5 ? kEmissionY : kEmissionX;
      const mth::Vector3 v = g.shapeCode == 7 ? kEmissionY : kEmissionZ;
      p = o + (u * ca + v * sa) * rad;
      break;
    }
    case 8:
    case 11: {
      const bool hemi = g.shapeCode == 11;
      // The angle a runs around the shape and b from pole to pole. For the hemisphere a covers
      // half a turn and its sine goes to Z, so points lie on the +Z side: a = pi/2 with b = 0
      // gives the centre plus the radius along Z.
      const f32 a = mth::QuickRandom::TableNext() * (hemi ? kEmissionPi : kEmissionTwoPi);
      const f32 b = hemi ? EmissionRand(kEmissionPi / 2, -kEmissionPi / 2)
                         : EmissionRand(-kEmissionPi / 2, kEmissionPi / 2);
      const f32 rad = radius();
      f32 sa, ca, sb, cb;
      EmissionSinCos(a, sa, ca);
      EmissionSinCos(b, sb, cb);
      const mth::Vector3 second = hemi ? kEmissionZ : kEmissionY;
      const mth::Vector3 up = hemi ? kEmissionY : kEmissionZ;
      p = o + ((kEmissionX * ca + second * sa) * cb + up * sb) * rad;
      break;
    }
    case 9: {
      const f32 a = EmissionRand(0.0f, 2.0f * kEmissionTwoPi);
      const f32 rad = radius();
      f32 sa, ca;
      EmissionSinCos(a, sa, ca);
      p = o + (kEmissionX * ca + kEmissionY * sa) * rad;
      // For the cylinder min.y is the full height, centred on the shape: a height of 4 moves the
      // point by -2 to 2 along Z.
      p.z += EmissionRand(-lo.y / 2, lo.y / 2);
      break;
    }
    case 10: {
      RX3_geometric* geometry = EmissionGeometry(g);
      const u32 points = geometry ? geometry->GetPointCount() : 0;
      if (!points || !geometry->GetPoints()) return {0.0f, 0.0f, 0.0f};
      // Type 1 takes points at random, the others walk them in order. Emit has already counted
      // this particle, so the walk starts at point 1 and wraps round to 0.
      const u32 index = g.genGeomType == 1 ? static_cast<u32>(mth::RandomIntRange(0, static_cast<s32>(points)))
                                           : emitted % points;
      geometryIndex = static_cast<s32>(index);
      p = geometry->GetPoints()[index];
      break;
    }
    default:
      break;
  }
  return p;
}

// Works in world space and needs the particle's position to be set. Modes that build the whole
// velocity set done; the others only choose a frame, and the shared part below applies the
// direction curves, the speed and the spread.
void RX3_ParticleSystem::InitVelocity(RX3_Particle* particle, const ObjectTransform& transform,
                                      const ObjectTransform& inverse, s32 geometryIndex,
                                      const mth::Vector3& current, const mth::Vector3& previous, f32 dt) {
  const RX3_ParticleGenerator& g = *generator;
  mth::Vector3 axes[3];
  bool done = false;
  mth::Vector3 velocity{0.0f, 0.0f, 0.0f};
  const u32 mode = g.directionMode;
  switch (mode) {
    case 6:
      velocity = EmissionRandomUnitVector() * EmissionRand(g.speedMin, g.speedMax);
      done = true;
      break;
    case 7:
    case 13: {
      const mth::Vector3 d = particle->position - GetOriginWorld(transform);
      const f32 len = mth::Length(d);
      // Speed over length both normalises and scales: an offset of (3, 0, 4) at speed 10 gives (6,
      // 0, 8), and mode 13 reverses it towards the origin. A particle exactly at the origin has no
      // direction and stays at rest.
      if (len > 0.0f) velocity = d * (EmissionRand(g.speedMin, g.speedMax) / len * (mode == 13 ? -1.0f : 1.0f));
      done = true;
      break;
    }
    case 8: {
      RX3_geometric* geometry = EmissionGeometry(g);
      const u32 points = geometry ? geometry->GetPointCount() : 0;
      if (!points || !geometry->GetNormals()) {
        done = true;
        break;
      }
      // Uses the point the shape sampler picked, so the particle leaves along the normal of the
      // place where it was born. Without an index, as for a position replayed from the ring, a
      // random normal is taken.
      const u32 index = geometryIndex >= 0 ? static_cast<u32>(geometryIndex) % points
                                           : static_cast<u32>(mth::RandomIntRange(0, static_cast<s32>(points)));
      axes[0] = geometry->GetNormals()[index];
      axes[1] = mth::Cross(axes[0], kEmissionZ);
      // A normal parallel to Z gives a zero cross product, so Y stands in as the side axis.
      if (mth::LengthSquared(axes[1]) == 0.0f) axes[1] = kEmissionY;
      axes[2] = mth::Cross(axes[1], axes[0]);
      break;
    }
    case 14: {
      // The outward direction is kept in the particle because Emit uses it again for the radial
      // acceleration, which therefore has to be set after this call.
      particle->orbitAxis = mth::Normalize(particle->position - GetOriginWorld(transform));
      const mth::Vector3 w = transform.rotation.GetRow(2);
      const f32* o = g.values85;  // axial, radial, tangential: centre and spread each
      velocity = velocity + w * EmissionRand(o[0] - o[1], o[0] + o[1]);
      velocity = velocity + mth::Cross(w, particle->orbitAxis) * EmissionRand(o[4] - o[5], o[4] + o[5]);
      velocity = velocity + particle->orbitAxis * EmissionRand(o[2] - o[3], o[2] + o[3]);
      done = true;
      break;
    }
    case 15: {
      RX3_Renderer* renderer = RX3_Renderer::Get();
      RX3_View* view = renderer ? renderer->FindNearestView(particle->position) : nullptr;
      const mth::Vector3 eye = view ? view->GetEye() : particle->position;
      // The main axis points from the particle to the eye of the nearest view, so these particles
      // fly towards the camera.
      axes[0] = mth::Normalize(eye - particle->position);
      axes[1] = mth::Normalize(mth::Cross(axes[0], kEmissionZ));
      axes[2] = mth::Cross(axes[1], axes[0]);
      break;
    }
    default:
      GetVelocityFrame(transform, axes);
      break;
  }
  const f32 progress = inverseEmitterLife * emissionAge;
  if (!done) {
    const mth::Curve* dx = EmissionCurve(g.curves[kEmissionDirectionCurve]);
    const mth::Curve* dy = EmissionCurve(g.curves[kEmissionDirectionCurve + 1]);
    const mth::Curve* dz = EmissionCurve(g.curves[kEmissionDirectionCurve + 2]);
    if (dx || dy || dz) {
      const mth::Vector3 bend{dx ? dx->Evaluate(progress) : 0.0f, dy ? dy->Evaluate(progress) : 0.0f,
                              dz ? dz->Evaluate(progress) : 0.0f};
      axes[0] = mth::Normalize(axes[0] + bend);
    }
    const f32 v = EmissionRand(g.speedMin, g.speedMax);
    const mth::Curve* cone = EmissionCurve(g.curves[kEmissionConeCurve]);
    const f32 m = cone ? cone->Evaluate(progress) : 1.0f;
    if (g.speedAngle1 == 0.0f && g.speedAngle2 == 0.0f) {
      velocity = axes[0] * v;
    } else {
      // The cone curve narrows or widens both angles over the emitter's life; at 0 all particles
      // follow the main axis. For perpendicular unit axes the combination below has length 1, so
      // the spread changes the direction but not the speed.
      const f32 a1 = EmissionRand(-g.speedAngle1, g.speedAngle1) * m;
      const f32 a2 = EmissionRand(-g.speedAngle2, g.speedAngle2) * m;
      f32 s1, c1, s2, c2;
      EmissionSinCos(a1, s1, c1);
      EmissionSinCos(a2, s2, c2);
      velocity = (axes[0] * (c1 * c2) + axes[1] * (s1 * c2) + axes[2] * s2) * v;
    }
  }
  const mth::Curve* speed = EmissionCurve(g.curves[kEmissionSpeedCurve]);
  if (speed) particle->speedFactor = particle->previousSpeedFactor = speed->Evaluate(dt);
  // Adds a share of the owner's own velocity: a move of 0.5 in 0.02 s with value97 at 0.4 adds 10.
  // The lower bound on dt keeps a tiny frame time from blowing this up.
  if ((g.parFlags & 0x40000) && dt > 0.001f) velocity = velocity + (current - previous) * (g.value97 / dt);
  const u32 slot = static_cast<u32>(particle - ParticleAt(0));
  if (trailRecords) trailRecords[slot].localVelocity = mth::TransformVector(velocity, inverse.rotation);
  // The unscaled velocity is kept beside the scaled one, so the speed curve's factor does not get
  // baked into it.
  particle->initialVelocity = velocity;
  particle->velocity = speed ? velocity * particle->speedFactor : velocity;
}

// ---- emission ----

void RX3_ParticleSystem::Emit(const RX3_ParticleTransfer* transfer, const mth::Vector3& current,
                              const mth::Vector3& previous, f32 dt) {
  if (!generator || !generator->phaseCount || !particles) return;
  RX3_ParticleGenerator& g = *generator;
  // State 4 means emission is over while particles may still live; state 5 follows once the last
  // one is gone. The check comes before the ageing, so a finished system no longer advances its
  // emission age.
  if (state >= 4) {
    if (liveCount == 0) state = 5;
    return;
  }
  emissionAge += dt;
  const f32 delay = g.emissionDelay * delayScale;
  if (delay > emissionAge) return;
  s32 n;
  // A transfer stands for exactly one particle and skips the rate and burst counting, though the
  // delay above still applies to it.
  if (transfer && g.transferReceiver != 0) {
    n = 1;
  } else {
    const f32 rate = GetEmissionRate(dt, current, previous);
    if (rate < 0.0f) return;
    n = CountNewParticles(dt, rate, delay);
    if (n <= 0) return;
  }
  // Never past the pool, whatever the count.
  n = std::min<s32>(n, static_cast<s32>(capacity - std::min(capacity, liveCount)));
  // Leaving before state is set keeps the first burst pending when the pool is full.
  if (n <= 0) return;
  state = 1;
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, systemTransform);
  // The ring is rebuilt when the wanted length changes, which drops the stored positions. If the
  // allocation fails its length stays 0, so emission goes on without a ring and the next call
  // tries again.
  if (g.word9 != ringLength) {
    if (ring) mem::AllocatorFree(ring);
    ring = g.word9 ? static_cast<mth::Vector3*>(mem::AllocatorAlloc(g.word9 * sizeof(mth::Vector3), 16)) : nullptr;
    ringLength = ring ? g.word9 : 0;
    ringWrite = ringFull = 0;
  }
  const bool shaped = g.shapeCode != 0;
  for (s32 i = 0; i < n; ++i) {
    RX3_Particle* p = AllocateParticle();
    // A reused slot still holds the old particle's data, a phase of -1 and a free-list link, so it
    // has to be cleared before anything is filled in.
    std::memset(p, 0, sizeof(*p));
    const u32 slot = static_cast<u32>(p - ParticleAt(0));
    // This zeroes the ring pointer without freeing it and relies on FreeParticle having released
    // the ring when the slot was given up.
    if (trailRecords) std::memset(&trailRecords[slot], 0, sizeof(RX3_ParticleTrailRecord));
    ++emitted;
    const u32 meshIndex = g.visualCount ? mth::QuickRandom::Draw() % g.visualCount : 0;
    // While a particle lives, bits 8 to 15 of link hold its mesh index; the same word is the
    // free-list link once it is freed.
    p->link = (meshIndex & 0xFF) << 8;
    InitPhaseLife(p, 0);
    InitPhaseState(&p->start, 0, nullptr);
    // The end of phase 0 is the start look of phase 1, based on the state just drawn. With a
    // single phase the call writes nothing and the end state keeps its zeros.
    InitPhaseState(&p->end, 1, &p->start);
    p->current = p->start;
    s32 geometryIndex = -1;
    if (ringLength && ringFull && shaped) {
      // Once the ring is full its positions are replayed in order. With a length of 3 the first
      // three particles are sampled and stored, and the fourth starts where the first did.
      p->position = ring[ringWrite];
    } else {
      const u32 r = mth::QuickRandom::Draw();
      mth::Vector3 local = SampleShape(r, geometryIndex);
      if (const mth::Curve* scale = EmissionCurve(g.curve0))
        local = local * scale->Evaluate(inverseEmitterLife * emissionAge);
      systemTransform.TransformPoint(p->position, local);
    }
    if (g.parFlags & 0x40000) p->position = p->position + (previous - current) * g.value97;
    if (g.orientationMode == 16) {
      p->axisB = EmissionRandomUnitVector();
      p->axisA = EmissionRandomUnitVector();
    }
    if (ringLength && shaped) {
      if (!ringFull) ring[ringWrite] = p->position;
      if (++ringWrite >= ringLength) ringFull = 1;
      ringWrite %= ringLength;
    }
    if (trailRecords)
      trailRecords[slot].localPosition = mth::TransformVector(p->position - current, inverse.rotation);
    // Mode 10 takes over the parent's velocity unchanged; mode 9 keeps only its speed and uses the
    // transfer's direction. Neither calls InitVelocity, so the speed range, the spread and the
    // curves do not apply.
    if (transfer && g.directionMode == 10) {
      p->velocity = transfer->particle.velocity;
      p->initialVelocity = p->velocity;
    } else if (transfer && g.directionMode == 9) {
      p->velocity = transfer->direction * mth::Length(transfer->particle.velocity);
      p->initialVelocity = p->velocity;
    } else {
      InitVelocity(p, systemTransform, inverse, geometryIndex, current, previous, dt);
    }
    if (transfer && (g.parFlags & 0x80)) {
      p->spin.x = transfer->particle.spin.x;
    } else if (g.parFlags & 0x8000) {
      p->spin.x = EmissionRand(g.angleMin, g.angleMax);
      RX3_Renderer* renderer = RX3_Renderer::Get();
      const mth::Vector3 right = renderer ? renderer->GetDefaultView()->GetMatrix().GetRow(0) : kEmissionX;
      // Particles moving to the left of the default view spin the other way, so both sides mirror
      // each other. This needs the velocity, which is why spin is set after it.
      if (mth::Dot(p->velocity, right) < 0.0f) {
        p->spin.x = -p->spin.x;
        if (g.parFlags & 0x20000) std::swap(p->current.v0, p->current.v1);
      }
    } else {
      p->spin.x = EmissionRand(g.angleMin, g.angleMax);
      p->spin.y = EmissionRand(g.angle2[0], g.angle2[1]);
      p->spin.z = EmissionRand(g.angle3[0], g.angle3[1]);
    }
    if (g.renderFamily == 2) {
      mth::Vector3 euler;
      systemTransform.rotation.GetEulerAngles(euler);
      // This family gets three start angles on top of the system's own rotation; the other
      // families use only the first.
      p->angle0 = euler.x + EmissionRand(g.angleInitMin, g.angleInitMax);
      p->angle1 = euler.y + EmissionRand(g.angleInitMin, g.angleInitMax);
      p->angle2 = euler.z + EmissionRand(g.angleInitMin, g.angleInitMax);
    } else {
      p->angle0 = EmissionRand(g.angleInitMin, g.angleInitMax);
    }
    if (const mth::Curve* spin = EmissionCurve(g.curves[kEmissionSpinCurve])) {
      const f32 c = spin->Evaluate(dt) * p->spin.x * dt;
      p->angle0 += c;
      p->angle1 += c;
      p->angle2 += c;
    }
    if (g.directionMode == 14) {
      // Here the limits are a centre and a spread: 5 with a spread of 1 draws from 4 to 6. The
      // general case further down uses plain minimum and maximum values.
      p->acceleration.x = EmissionRand(g.axialAcc.x - g.deltaAxialAcc.x, g.axialAcc.x + g.deltaAxialAcc.x);
      p->acceleration.y = EmissionRand(g.axialAcc.y - g.deltaAxialAcc.y, g.axialAcc.y + g.deltaAxialAcc.y);
      p->acceleration.z = EmissionRand(g.axialAcc.z - g.deltaAxialAcc.z, g.axialAcc.z + g.deltaAxialAcc.z);
      p->acceleration = p->acceleration +
                        p->orbitAxis * EmissionRand(g.values88[0] - g.values88[1], g.values88[0] + g.values88[1]);
    } else if (transfer && (g.parFlags & 0x100)) {
      p->acceleration = transfer->particle.acceleration;
    } else {
      p->acceleration.x = EmissionRand(g.accMin.x, g.accMax.x);
      p->acceleration.y = EmissionRand(g.accMin.y, g.accMax.y);
      p->acceleration.z = EmissionRand(g.accMin.z, g.accMax.z);
    }
    if (const mth::Curve* acc = EmissionCurve(g.curves[kEmissionAccelerationCurve]))
      p->acceleration = p->acceleration * acc->Evaluate(inverseEmitterLife * emissionAge);
    // Everything above works in world space, including the ring and the trail records, so the
    // change to the system's space has to come last.
    if (flags & kFlagLocalSpace) {
      inverse.TransformPoint(p->position, p->position);
      p->velocity = mth::TransformVector(p->velocity, inverse.world);
      p->direction = mth::TransformVector(p->direction, inverse.world);
    }
    p->link |= RX3_Particle::kNewFlag;
  }
}

// ---- transfers and children ----

void RX3_ParticleSystem::FreeTransfers() {
  if (transfers) {
    // Entries may own a trail ring, so the rings go before the array that points to them.
    for (u32 i = 0; i < transferCount; ++i)
      if (transfers[i].trail.ring) mem::AllocatorFree(transfers[i].trail.ring);
    mem::AllocatorFree(transfers);
  }
  transfers = nullptr;
  transferCount = transferQueueCapacity = 0;
}

void RX3_ParticleSystem::QueueTransfer(RX3_Particle* parent, const mth::Vector3* direction, f32 dt,
                                       const RX3_ParticleTrailRecord* trail) {
  if (transferCount == transferQueueCapacity) {
    const u32 grown = transferQueueCapacity + kTransferGrowth;
    auto* fresh = static_cast<RX3_ParticleTransfer*>(mem::AllocatorAlloc(grown * sizeof(RX3_ParticleTransfer), 16));
    // If the queue cannot grow, the old one stays intact and this transfer is dropped; the
    // parent's clock is not advanced either.
    if (!fresh) return;
    if (transfers) {
      std::memcpy(fresh, transfers, transferCount * sizeof(RX3_ParticleTransfer));
      mem::AllocatorFree(transfers);
    }
    transfers = fresh;
    transferQueueCapacity = grown;
  }
  RX3_ParticleTransfer& t = transfers[transferCount++];
  // The copy is made before the parent's clock moves on. With a clock of 0.3 and a step of 0.1 the
  // copy carries 0.3, and Emit later adds its own step to reach 0.4, level with the parent.
  t.particle = *parent;
  if (trail)
    t.trail = *trail;
  else
    std::memset(&t.trail, 0, sizeof(t.trail));
  t.trail.ring = nullptr;  // the copy never shares the parent's ring
  t.direction = direction ? mth::Normalize(*direction) : kEmissionZ;
  parent->transferClock += dt;
}

// Runs one frame of emission. An ordinary system emits on its own, while a child consumes the
// queued transfers according to transferReceiver: 0 ignores their contents, 1 adopts the
// particles, 2 emits one particle for each. A child with nothing queued does nothing, not even
// age.
void RX3_ParticleSystem::UpdateChild(const mth::Vector3& current, const mth::Vector3& previous, f32 dt) {
  if (!generator) return;
  RX3_ParticleGenerator& g = *generator;
  if (flags & kFlagEmitting) {
    // The queue is detached before use, so anything queued during emission starts a fresh array.
    // From here on this method owns the old one and must free it on every path.
    RX3_ParticleTransfer* taken = transfers;
    const u32 count = transferCount;
    transfers = nullptr;
    transferCount = transferQueueCapacity = 0;
    const bool child = (g.parFlags & 0x08) != 0;
    if (!(child && count == 0)) {
      if (g.transferReceiver == 0 || !child) {
        Emit(nullptr, current, previous, dt);
      } else if (g.transferReceiver == 1) {
        if (g.phaseCount && particles) {
          // Runs from the newest entry to the oldest, so when the pool fills up it is the oldest
          // ones that are lost. The test before the decrement keeps the unsigned index from
          // wrapping at 0.
          for (u32 i = count; i-- > 0 && liveCount < capacity;) {
            RX3_Particle* p = AllocateParticle();
            const u32 slot = static_cast<u32>(p - ParticleAt(0));
            *p = taken[i].particle;
            if (trailRecords) {
              trailRecords[slot] = taken[i].trail;
              // The adopted particle must not point to a ring that is freed together with the
              // queue below.
              trailRecords[slot].ring = nullptr;
            }
            p->phase = 0;
            p->transferClock = 0.0f;
            InitPhaseLife(p, 0);
            // The end state is built while start still holds the parent's values, in case phase 1
            // carries them over. Only then does start become the current look, so the particle
            // continues from how it appears now without a jump.
            InitPhaseState(&p->end, 1, &p->start);
            p->start = p->current;
          }
        }
      } else if (g.transferReceiver == 2) {
        const mth::Vector3 kept = systemTransform.position;
        for (u32 i = 0; i < count && liveCount < capacity; ++i) {
          // The child's age is set to the parent's clock for each transfer, so the delay and the
          // curves follow that parent and not the child system.
          emissionAge = taken[i].particle.transferClock;
          if (g.parFlags & 0x4000) systemTransform.position = taken[i].particle.position;
          Emit(&taken[i], current, previous, dt);
        }
        // The position was only borrowed for the spawn points and must be put back, or the system
        // itself would stay at the last parent.
        systemTransform.position = kept;
      }
    }
    if (taken) {
      for (u32 i = 0; i < count; ++i)
        if (taken[i].trail.ring) mem::AllocatorFree(taken[i].trail.ring);
      mem::AllocatorFree(taken);
    }
  } else if (flags & kFlagStopping) {
    // Raises the state to at least 4 but never lowers a system that is already at 5.
    state = std::max<u32>(state, 4);
    if (liveCount == 0) state = 5;
  }
}

void RX3_ParticleSystem::InstallEmissionOperations() {
  // Starts from the table now in place and replaces two entries, so operations installed by others
  // are kept.
  RX3_ParticleOperations ops = RX3_GetParticleOperations();
  ops.updateEmitters = [](RX3_ParticleSystem* system, f32 step) {
    // The frame update takes the earlier position from the system's stored transforms, whereas the
    // warm-up below is handed both positions by its caller.
    system->UpdateChild(system->systemTransform.position, system->previousTransforms[2].position, step);
  };
  ops.warmUp = [](RX3_ParticleSystem* system, const mth::Matrix44&, const mth::Vector3& translation,
                  const mth::Vector3& previous, f32 step) { system->UpdateChild(translation, previous, step); };
  RX3_SetParticleOperations(&ops);
}
