// Particle modifiers: the generator's eight behaviour slots (plane bounds, drag, the
// renderer's force fields and colliders, attractors, flocking, vortices, random events)
// applied to each live particle during the update, the contact response they trigger, and
// the transfers that hand particles to child systems on contact and over time.
// Runs inside the particle update, under the renderer lock; the renderer's field table is
// only read.
#include <algorithm>
#include <bit>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlefields.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/vector.h"
#include "keel/memory/ref32.h"

namespace {

// Killing only writes this mark. The particle stays in its slot, and the remaining modifiers of
// the step still run on it.
constexpr f32 kModifierKill = -1.0f;  // the kill mark in the remaining phase time
constexpr f32 kModifierOffset = 0.001f;
const mth::Vector3 kModifierZero{0.0f, 0.0f, 0.0f};
const mth::Vector3 kModifierUp{0.0f, 0.0f, 1.0f};

// Modifier words are raw 32-bit storage whose meaning depends on the kind: floats are read through
// this bit cast, while flags and integers are read from words directly.
f32 ModifierFloat(const RX3_ParticleModifier& m, u32 i) { return std::bit_cast<f32>(m.words[i]); }
mth::Vector3 ModifierVector(const RX3_ParticleModifier& m, u32 first) {
  return {ModifierFloat(m, first), ModifierFloat(m, first + 1), ModifierFloat(m, first + 2)};
}

f32* ModifierAxis(mth::Vector3& v, u32 axis) { return axis == 0 ? &v.x : axis == 1 ? &v.y : &v.z; }
f32 ModifierComponent(const mth::Vector3& v, u32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Most transfers one slot queues for one particle in one step: a child never holds more
// particles, and a huge or endless rate must not loop without end.
constexpr f32 kModifierTransferCap = static_cast<f32>(RX3_ParticleSystem::kCapacityLimit);

// The whole transfers in n (at most the cap); n keeps its fraction.
u32 ModifierWholeTransfers(f32& n) {
  // Written as a negated test so that NaN also returns 0, along with values below one. 3.7 returns
  // 3 and leaves 0.7 in n.
  if (!(n >= 1.0f)) return 0;
  const f32 whole = std::min(std::floor(n), kModifierTransferCap);
  // Subtracts the uncapped floor, so transfers above the cap are dropped and not carried into
  // later steps. An infinite n turns into NaN here, which the next line resets to zero.
  n = n - std::floor(n);
  if (!std::isfinite(n)) n = 0.0f;
  return static_cast<u32>(whole);
}

// v with the length of `length`, or zero for a zero v.
mth::Vector3 ModifierWithLength(const mth::Vector3& v, f32 length) {
  mth::Vector3 out;
  return mth::VectorWithLength(out, v, length);
}

// A unit vector perpendicular to the unit axis.
mth::Vector3 ModifierPerpendicular(const mth::Vector3& axis) {
  // The helper axis changes when the input lies close to x, because the cross product of nearly
  // parallel vectors is too short to normalize well.
  const mth::Vector3 other = std::fabs(axis.x) < 0.9f ? mth::Vector3{1.0f, 0.0f, 0.0f} : mth::Vector3{0.0f, 1.0f, 0.0f};
  return mth::Normalize(mth::Cross(axis, other));
}

}  // namespace

// ---- contacts ----

void RX3_ParticleSystem::ApplyDrag(RX3_Particle* particle, f32 dt) const {
  const RX3_ParticleGenerator& g = *generator;
  // Exponential decay does not depend on how time is divided: two steps of dt / 2 give the same
  // factor as one of dt. A friction of 2 over 0.5 s leaves exp(-1), about 0.37 of the speed.
  particle->velocity.x *= std::exp(-g.speedFrictionOnContact.x * dt);
  particle->velocity.y *= std::exp(-g.speedFrictionOnContact.y * dt);
  particle->velocity.z *= std::exp(-g.speedFrictionOnContact.z * dt);
  particle->spin = particle->spin * std::exp(-g.spinFrictionOnContact * dt);
}

void RX3_ParticleSystem::ApplyRestThresholds(RX3_Particle* particle) const {
  const RX3_ParticleGenerator& g = *generator;
  for (u32 k = 0; k < 3; ++k) {
    f32* v = ModifierAxis(particle->velocity, k);
    // Each component has its own limit and snaps to exactly zero, which the exact comparison in
    // OnContact's stopped test relies on.
    if (*v != 0.0f && std::fabs(*v) < ModifierComponent(g.contactLimitSpeed, k)) *v = 0.0f;
  }
  if (std::fabs(particle->spin.x) < g.spinContactLimit) particle->spin = kModifierZero;
}

// The common response for plane bounds, colliders and random events. Callers have already
// corrected position and velocity, so friction, the random turn and the rest test work on the
// velocity after the bounce. The order matters: the stop tests must see the final velocity.
void RX3_ParticleSystem::OnContact(s32 slot, RX3_Particle* particle, const mth::Vector3& normal, f32 dt) {
  const RX3_ParticleGenerator& g = *generator;
  const auto stopped = [particle] {
    return particle->velocity.x == 0.0f && particle->velocity.y == 0.0f && particle->velocity.z == 0.0f;
  };
  if (g.phases[particle->phase].flags & 0x20) particle->remainingPhaseTime = kModifierKill;
  if (g.parFlags & 0x100000) ApplyDrag(particle, dt);
  if (const f32 b = g.value67; b != 0.0f) {
    // Maps a draw u to (2u - 1) * b, so u = 0.75 with b = 0.4 turns the velocity by 0.2. Turning
    // about z leaves the vertical speed unchanged.
    const f32 angle = (2.0f * mth::RandomUnit() - 1.0f) * b;
    mth::Vector3 turned;
    mth::VectorRotateAboutAxisFast(turned, particle->velocity, angle, kModifierUp);
    particle->velocity = turned;
  }
  switch (g.collisionResponse) {
    case 2:
      particle->remainingPhaseTime = kModifierKill;
      break;
    case 3:
      // Response 3 needs a velocity of exactly zero. Response 5 applies the rest limits first, so
      // slow particles count as stopped too, and response 4 stops them without killing.
      if (stopped()) particle->remainingPhaseTime = kModifierKill;
      break;
    case 4:
      ApplyRestThresholds(particle);
      break;
    case 5:
      ApplyRestThresholds(particle);
      if (stopped()) particle->remainingPhaseTime = kModifierKill;
      break;
    default:
      break;
  }
  if (!(g.parFlags & 0x20)) return;
  for (u32 j = 0; j < kChildSystems; ++j) {
    if (!children[j]) continue;
    const u32 mode = g.transferMode[j];
    // Mode 10 accepts a contact from any source; another mode must equal the modifier slot plus
    // one, so mode 3 answers slot 2. A negative slot can match only mode 10.
    if (!(mode == 10 || (slot >= 0 && mode == static_cast<u32>(slot) + 1))) continue;
    for (u32 k = 0; k < g.transferBytes2[j]; ++k) children[j]->QueueTransfer(particle, &normal, dt);
    // The parent is marked once a child's mode matches, even if that child's transfer count is
    // zero.
    if (g.parFlags & 0x10) particle->remainingPhaseTime = kModifierKill;
  }
}

// Splits the velocity into the part along the normal and the rest, then reverses the first, scaled
// by restitution. Velocity (3, 0, -4) on normal (0, 0, 1) with restitution 0.5 becomes (3, 0, 2).
// The normal need not be unit length, and OnContact receives it as passed in.
void RX3_ParticleSystem::Bounce(s32 slot, RX3_Particle* particle, const mth::Vector3& normal, f32 restitution,
                                f32 dt) {
  const mth::Vector3 n = mth::Normalize(normal);
  const mth::Vector3 p = n * mth::Dot(particle->velocity, n);
  particle->velocity = (particle->velocity - p) - p * restitution;
  OnContact(slot, particle, normal, dt);
}

void RX3_ParticleSystem::ApplyForceField(const RX3_ParticleField& field, RX3_Particle* particle,
                                         const RX3_ParticleModifier& modifier) {
  mth::Vector3 force;
  RX3_Renderer::SampleForceField(force, field, particle->position);
  particle->velocity = particle->velocity + force * ModifierFloat(modifier, 2);
}

void RX3_ParticleSystem::CollideWithShape(const RX3_ParticleField& collider, const mth::Vector3& stepStart,
                                          RX3_Particle* particle, s32 slot, const RX3_ParticleModifier& modifier,
                                          f32 radius, f32 height, f32 dt) {
  // The particle is treated as a sphere of its larger extent. Each case below either returns on a
  // miss or moves the position and sets a normal for the one Bounce at the end.
  const f32 R = std::max(radius, height);
  // Word 2 serves both uses of the field modifier: restitution here, force multiplier in
  // ApplyForceField.
  const f32 restitution = ModifierFloat(modifier, 2);
  const bool keepInside = (modifier.words[4] & 1) != 0;
  mth::Vector3& position = particle->position;
  mth::Vector3 normal;
  switch (collider.kind) {
    case 0: {
      const mth::Vector3& c = collider.centre;
      const f32 m = collider.radius;
      // The sphere reacts only when this step crosses its boundary, so a particle already on the
      // wrong side before the step is left there. With radius 5 and R = 1, moving from distance
      // 6.5 to 5.8 takes d0 = 5.5 to d1 = 4.8, and the particle is put back at distance 6.
      const f32 d1 = mth::Length(position - c) - R;
      const f32 d0 = mth::Length(stepStart - c) - R;
      if (keepInside) {
        if (!(d0 <= m && m < d1)) return;
        position = c + ModifierWithLength(position - c, m - (R + kModifierOffset));
        normal = c - position;
      } else {
        if (!(d1 <= m && m < d0)) return;
        position = c + ModifierWithLength(position - c, m + R);
        normal = position - c;
      }
      break;
    }
    case 1: {
      const mth::Vector3& c = collider.centre;
      const mth::Vector3& axis = collider.axis;
      const f32 L = collider.halfLength;
      const f32 m = collider.radius;
      // A capsule: the nearest point on a segment of half length L, with radius m around it. Only
      // the end position is tested, not the path. With L = 2, m = 1 and R = 0.5, a particle 3
      // along the axis clamps to 2 and is pushed out to 3.5.
      f32 t = mth::Dot(axis, position - c);
      // This early exit covers the positive end only; beyond the negative end, the clamp and the
      // distance test reject the particle.
      if (t - R > L + m) return;
      t = std::clamp(t, -L, L);
      const mth::Vector3 onAxis = c + axis * t;
      mth::Vector3 u = position - onAxis;
      const f32 length = mth::Length(u);
      if (length - R > m) return;
      // On the axis itself any perpendicular direction leads out.
      if (length > 0.0f)
        u = u * ((R + m) / length);
      else
        u = ModifierPerpendicular(mth::Normalize(axis)) * (R + m);
      position = onAxis + u;
      normal = u;
      break;
    }
    case 2: {
      // The four corners form two triangles that share the edge from corner 0 to corner 2, tried
      // in turn.
      const mth::Vector3* q = collider.corners;
      const mth::Vector3 step = position - stepStart;
      const f32 stepSquared = mth::LengthSquared(step);
      f32 t = 0.0f;
      mth::Vector3 hit;
      // The hit must lie strictly within this step's travel. The test follows the particle's
      // centre; its extent counts only when it is placed afterwards.
      const auto near = [&] { return mth::LengthSquared(hit - stepStart) < stepSquared; };
      if (mth::IntersectSegmentTriangle(stepStart, step, q[2], q[1], q[0], &t, &hit) && near()) {
        normal = mth::Cross(mth::Normalize(q[1] - q[2]), mth::Normalize(q[0] - q[2]));
      } else if (mth::IntersectSegmentTriangle(stepStart, step, q[0], q[2], q[3], &t, &hit) && near()) {
        normal = mth::Cross(mth::Normalize(q[2] - q[0]), mth::Normalize(q[3] - q[0]));
      } else {
        return;
      }
      // Turns the normal against the motion, so the quad stops particles from both sides and puts
      // them back on the side they came from.
      if (mth::Dot(normal, step) > 0.0f) normal = normal * -1.0f;
      normal = mth::Normalize(normal);
      position = hit + normal * (R + kModifierOffset);
      break;
    }
    case 3: {
      const mth::Vector3 step = position - stepStart;
      const f32 length = mth::Length(step);
      mth::Vector3 hit;
      // The ray is longer than the step by R, so the surface is met when the particle's edge
      // reaches it. A step of 2 with R = 0.5 casts 2.5; a hit at 2.2 leaves the centre 1.7 from
      // the start.
      if (!RX3_ParticleRayCast(collider, stepStart, ModifierWithLength(step, length + R), hit, normal,
                               keepInside ? 2 : 1))
        return;
      // The clamp at zero leaves a particle that began closer than R at its start point instead of
      // moving it backwards.
      position = stepStart + ModifierWithLength(hit - stepStart, std::max(mth::Length(hit - stepStart) - R, 0.0f));
      break;
    }
    default:
      return;
  }
  // One contact: the bounce runs the contact response.
  Bounce(slot, particle, normal, restitution, dt);
}

// ---- the slots ----

void RX3_ParticleSystem::ApplyModifiers(RX3_Particle* particle, const mth::Vector3& stepStart, f32 dt) {
  // Slots run in index order on the same particle, so each sees the position and velocity left by
  // the ones before it. Reordering a generator's blocks changes the result.
  const RX3_ParticleGenerator& g = *generator;
  const u32 phaseFlags = g.phases[particle->phase].flags;
  const f32 sizeX = particle->current.size[0];
  const f32 r = g.mulSizeX * sizeX * sizeScale;
  // Render families 1 to 3 take their height from the x size, so the second size component is
  // ignored for them.
  const bool square = g.renderFamily >= 1 && g.renderFamily <= 3;
  const f32 h = g.mulSizeY * (square ? sizeX : particle->current.size[1]) * sizeScale;
  const mth::Vector3 owner = ownerTransform.position;
  // Declared outside the loop because a random event (kind 13) reuses the normal of the last plane
  // bound hit earlier in this call. It is zero if there was none.
  mth::Vector3 boundNormal = kModifierZero;
  for (u32 i = 0; i < RX3_ParticleGenerator::kBlocks; ++i) {
    // Bit 24 + i of the generator flags enables slot i, and bit 8 + i of the current phase's flags
    // switches it off for that phase. Slot 2 uses 0x04000000 and 0x400.
    if (!(g.parFlags & (1u << (24 + i))) || (phaseFlags & (1u << (8 + i)))) continue;
    const RX3_ParticleModifier& m = g.blocks[i];
    const s32 slot = static_cast<s32>(i);
    mth::Vector3& v = particle->velocity;
    mth::Vector3& x = particle->position;
    switch (m.kind) {
      case 1: case 2: case 3: case 4: case 5: case 6: {
        // Kinds pair up by axis, odd for a lower bound and even for an upper one: kind 4 gives
        // axis (4 - 1) / 2 = 1, the upper y bound.
        const u32 axis = (m.kind - 1) / 2;
        const bool lower = (m.kind & 1) != 0;
        const f32 extent = axis == 2 ? h : r;
        f32 bound = ModifierFloat(m, 0);
        if (axis == 2 && (m.words[2] & 1)) bound += owner.z;
        f32* coordinate = ModifierAxis(x, axis);
        // Tests the particle's edge, not its centre, and strictly, so one resting exactly on the
        // bound makes no contact. For a lower z bound of 0 and extent 0.5, z = 0.3 is moved to
        // 0.5.
        const bool crossed = lower ? bound > *coordinate - extent : bound < *coordinate + extent;
        if (!crossed) break;
        *coordinate = lower ? bound + extent : bound - extent;
        f32* speed = ModifierAxis(v, axis);
        *speed = -ModifierFloat(m, 1) * *speed;
        // Cleared first, because an earlier bound on another axis may have left its component set.
        // The normal points to the allowed side.
        boundNormal = kModifierZero;
        *ModifierAxis(boundNormal, axis) = lower ? 1.0f : -1.0f;
        OnContact(slot, particle, boundNormal, dt);
        break;
      }
      case 7:
        v.x *= std::exp(-ModifierFloat(m, 0) * dt);
        v.y *= std::exp(-ModifierFloat(m, 1) * dt);
        v.z *= std::exp(-ModifierFloat(m, 2) * dt);
        if (m.words[3]) particle->spin = particle->spin * std::exp(-ModifierFloat(m, 4) * dt);
        break;
      case 8: {
        RX3_Renderer* renderer = RX3_Renderer::Get();
        if (!renderer) break;
        const u32 list = m.words[3] ? 1 : 0;
        RX3_ParticleField* found[RX3_Renderer::kMaxParticleFields];
        // The last argument separates the two passes. Forces are added before collisions, so a
        // bounce reflects the velocity that already includes them.
        u32 n = renderer->QueryParticleFields(found, list, m.words[0], m.words[1], this, nullptr, nullptr, 1);
        for (u32 k = 0; k < n; ++k) ApplyForceField(*found[k], particle, m);
        n = renderer->QueryParticleFields(found, list, m.words[0], m.words[1], this, nullptr, nullptr, 0);
        // Colliders are resolved one after another: each starts from the position left by the
        // previous one, while stepStart stays the same.
        for (u32 k = 0; k < n; ++k) CollideWithShape(*found[k], stepStart, particle, slot, m, r, h, dt);
        break;
      }
      case 9: {
        const mth::Vector3 centre = ModifierVector(m, 0) + owner;
        const f32 radius = ModifierFloat(m, 3);
        mth::Vector3 d = centre - x;
        const f32 d2 = mth::LengthSquared(d);
        if (!(radius * radius >= d2)) break;
        // The pull fades with the squared distance: at distance 1 of radius 2, q = 0.25 and 0.75
        // of the strength applies. A radius below 0.01 avoids the division and gives no pull at
        // all.
        const f32 q = radius < 0.01f ? 1.0f : d2 / (radius * radius);
        const f32 speed = mth::Length(v);
        v = v + ModifierWithLength(d, (1.0f - q) * ModifierFloat(m, 4));
        // With this flag the attractor only steers: the speed from before the pull is restored.
        if (m.words[5] & 1) v = ModifierWithLength(v, speed);
        break;
      }
      case 10: {
        const f32 reach = ModifierFloat(m, 0);
        mth::Vector3 separation = kModifierZero;
        mth::Vector3 alignment = kModifierZero;
        u32 n = 0;
        // Scans each slot up to highWater for each particle with this modifier, so the cost grows
        // with the square of the particle count.
        for (u32 k = 0; k < highWater; ++k) {
          const RX3_Particle* other = ParticleAt(k);
          if (other == particle || other->phase < 0) continue;
          const mth::Vector3 away = x - other->position;
          const f32 dist = mth::Length(away);
          // The lower limit skips neighbours at almost the same point, where the direction away
          // has no meaning. The weight falls linearly: distance 1 with reach 4 gives 0.75.
          if (!(dist > 0.001f && dist < reach)) continue;
          const f32 w = 1.0f - dist / reach;
          separation = separation + ModifierWithLength(away, w);
          alignment = alignment + other->velocity * w;
          ++n;
        }
        if (n == 0) break;
        const f32 speed = mth::Length(v);
        const f32 inv = 1.0f / static_cast<f32>(n);
        v = v + separation * (inv * ModifierFloat(m, 1)) + alignment * (inv * ModifierFloat(m, 2));
        // Flocking changes the direction only, so a particle at rest stays at rest.
        v = ModifierWithLength(v, speed);
        break;
      }
      case 11: {
        const mth::Vector3 base = ModifierVector(m, 0) + owner;
        const mth::Vector3 axis = ModifierVector(m, 3);
        const f32 outer = ModifierFloat(m, 10);
        // Two limits apply: a sphere around the base point here, then the distance to the axis
        // line below.
        if (mth::LengthSquared(x - base) > outer * outer) break;
        mth::Vector3 c;
        mth::ClosestPointOnLine(c, x, base, base + axis);
        const mth::Vector3 u = c - x;
        const f32 u2 = mth::LengthSquared(u);
        const f32 around = ModifierFloat(m, 6);
        if (!(around * around >= u2)) break;
        // Same squared falloff as the attractor, but a tiny radius gives full weight here, not
        // none.
        const f32 w = around < 0.01f ? 1.0f : 1.0f - u2 / (around * around);
        const f32 speed = mth::Length(v);
        const mth::Vector3 inward = mth::Normalize(u);
        // Word 7 drives the particle towards the axis, word 8 around it and word 9 along it, each
        // scaled by the same weight.
        v = v + inward * (ModifierFloat(m, 7) * w);
        v = v + ModifierWithLength(mth::Cross(inward, axis), ModifierFloat(m, 8) * w);
        v = v + mth::Normalize(axis) * (ModifierFloat(m, 9) * w);
        // The old speed is restored only if the particle was moving; one at rest keeps what the
        // vortex gave it and so can start to move.
        if ((m.words[11] & 1) && speed > 0.001f) v = ModifierWithLength(v, speed);
        break;
      }
      case 13:
        // The chance is per call and not scaled by dt, so 0.1 fires in about one step in ten
        // whatever the step length.
        if (mth::RandomUnit() < ModifierFloat(m, 0)) OnContact(slot, particle, boundNormal, dt);
        break;
      default:
        break;
    }
  }
}

// ---- transfers over time ----

void RX3_ParticleSystem::EmitTransfersOverTime(RX3_Particle* particle, f32 dt) {
  const RX3_ParticleGenerator& g = *generator;
  if (!(g.parFlags & 0x20)) return;
  for (u32 j = 0; j < kChildSystems; ++j) {
    RX3_ParticleSystem* child = children[j];
    // Mode 11 marks a child fed over time; the contact modes are handled in OnContact.
    if (g.transferMode[j] != 11 || !child) continue;
    f32 rate = g.transferValues[j];
    // A curve, when present, replaces the fixed rate and is read at the particle's progress
    // through its phase.
    if (const auto* curve = static_cast<const mth::Curve*>(Keel::FromRef32(g.transferCurves[j])))
      rate = curve->Evaluate(PhaseProgress(particle));
    if (g.transferBytes1[j]) {
      // The random variant keeps nothing between steps. Rate 30, dt 0.1 and a draw of 0.75 give 3
      // * 1.25 = 3.75: three transfers now, and the remaining 0.75 is the chance of a fourth. The
      // null normal tells the child that no contact was involved.
      f32 n = rate * dt * (mth::QuickRandom::TableNext() + 0.5f);
      for (u32 k = ModifierWholeTransfers(n); k > 0; --k) child->QueueTransfer(particle, nullptr, dt);
      if (n > mth::QuickRandom::TableNext()) child->QueueTransfer(particle, nullptr, dt);
    } else {
      // The steady variant carries the fraction in the particle. Rate 30 at dt 1/60 adds 0.5 a
      // step, so one transfer is queued every second step.
      f32 a = particle->transferAccumulator + rate * dt;
      for (u32 k = ModifierWholeTransfers(a); k > 0; --k) child->QueueTransfer(particle, nullptr, dt);
      particle->transferAccumulator = a;
    }
  }
}
