/*
 * Gives scripts their access to the dynamics object: its model values, launch speeds, contact
 * reports, collision shapes and the objects whose maps it ignores. Natives that take the object
 * answer a null one with a default or leave the output alone. A launch goes from DYN_Impulse or
 * MTH_ImpulsionGet through DynImpulse, which finds the flight time, to DynLaunchSpeed, which turns
 * the time into a speed. The report readers follow the modifier's chain of chosen reports, to
 * which DetectOverlap adds when a shape is tested for room. RegisterDynLibrary ties the natives to
 * their script numbers.
 */
#include "engine/types/physics/dyn/dynlibrary.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/gameobject.h"

// A specialisation has to be declared before the template is first instantiated for the type, so
// it stands ahead of the adapters in RegisterDynLibrary.
template <>
struct ScriptCheckedModifier<DynModifier> : std::true_type {};

using mth::Vector3;

namespace {

constexpr Vector3 kDynNoVector = {0.0f, 0.0f, 0.0f};
// Newton's method gives up after this many rounds.
constexpr u32 kDynNewtonRounds = 64;

// One flag for the whole program: after the first failure the later ones are silent.
bool s_DynNewtonReported = false;

// Newton's method without a settled root: said once.
void DynReportNewtonFailure() {
  if (s_DynNewtonReported) return;
  s_DynNewtonReported = true;
  std::fprintf(stderr, "qex: warning: the launch time of an impulse did not settle; the launch speed is zero\n");
}

// Returns a reference so that loops over the axes can write through it; any k above 1 means z.
f32& DynAxis(Vector3& v, u32 k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
f32 DynAxis(const Vector3& v, u32 k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// A root of f from t0 by Newton's method: true when |f| fell below the tolerance.
template <class F>
bool DynNewton(F&& f, f32 t0, f32 tolerance, f32* root) {
  // Each round moves to where the tangent crosses zero: for x * x - 4 from 3 the value is 5 and
  // the slope 6, so the next t is about 2.167. The tolerance applies to the value of f, not to t,
  // and root is written only on success.
  f32 t = t0;
  for (u32 round = 0; round < kDynNewtonRounds; ++round) {
    f32 slope = 0.0f;
    const f32 value = f(t, &slope);
    // An exponential that has overflowed cannot lead back to a root.
    if (!std::isfinite(value)) return false;
    if (std::fabs(value) < tolerance) {
      *root = t;
      return true;
    }
    // A flat tangent has no crossing, and the step below would divide by zero.
    if (slope == 0.0f || !std::isfinite(slope)) return false;
    t -= value / slope;
  }
  return false;
}

const ObjectTransform* DynBlockOf(GameObject* object) { return object ? object->GetWorldTransform() : nullptr; }

// Compared in 64 bits before any narrowing, so a huge script number cannot wrap round to a valid
// index.
bool DynShapeIn(const DynModifier* me, s64 shape) {
  return me && shape >= 0 && static_cast<u64>(shape) < me->ShapeCount();
}

// Lets scripts leave a vector out: null counts as zero.
Vector3 DynOr(const Vector3* v) { return v ? *v : kDynNoVector; }

}  // namespace

// --- The launch speed ---------------------------------------------------------------------------

Vector3 DynLaunchSpeed(const Vector3& p0, const Vector3& p1, const Vector3& force, f32 mass, const Vector3& friction,
                       f32 time, const ObjectTransform* block, u32 flags) {
  // Without a block there are no own axes, and the flag is then ignored.
  const bool ownAxes = (flags & DynModifier::kOwnAxesFriction) && block;
  Vector3 d = p1 - p0, f = force;
  if (ownAxes) {
    block->ToLocalDirection(d, d);
    block->ToLocalDirection(f, f);
  }
  Vector3 v;
  // The axes are independent, each with its own friction, so one may use the friction formula
  // while another does not.
  for (u32 k = 0; k < 3; ++k) {
    const f32 c = DynAxis(friction, k);
    if (c == 0.0f) {
      // Solves d = v * t + f * t * t / (2 * mass) for v. With d 10, t 2, f -20 and mass 2 it gives
      // 5 + 10 = 15, and 15 * 2 - 20 is 10 again.
      DynAxis(v, k) = DynAxis(d, k) / time - time * DynAxis(f, k) / (2.0f * mass);
    } else {
      // The same with a drag of c times the speed, which fades by e over the flight. Time and mass
      // must not be zero, or e - 1 or the quotient has no value; DynImpulse makes sure of both.
      const f32 e = std::exp(-c * time / mass);
      const f32 r = 1.0f / ((e - 1.0f) * mass);
      DynAxis(v, k) = DynAxis(f, k) / c - r * (c * DynAxis(d, k) - time * DynAxis(f, k));
    }
  }
  // The speed was solved in the object's axes and has to go back to world axes.
  if (ownAxes) v = mth::TransformVector(v, block->rotation);
  return v;
}

// Picks a flight time first and derives the speed from it. A positive height asks for an arc that
// rises that far above the higher end; otherwise the time comes from the distance and the force.
// Every failure returns a zero speed and a time of 0.
Vector3 DynImpulse(const Vector3& p0, const Vector3& p1, const Vector3& force, f32 mass, const Vector3& friction,
                   f32 height, const ObjectTransform* block, u32 flags, f32* time) {
  *time = 0.0f;
  // The negated comparison also turns away a NaN mass. Without a vertical force there is no arc to
  // compute.
  if (!(mass > 0.0f) || force.z == 0.0f) return kDynNoVector;
  // The vertical quantities of the friction cases, in the object's frame with flag 0x2.
  Vector3 localForce = force, localDistance = p1 - p0;
  if ((flags & DynModifier::kOwnAxesFriction) && block) {
    block->ToLocalDirection(localForce, force);
    block->ToLocalDirection(localDistance, p1 - p0);
  }
  // The vertical friction alone selects the formula for the time; the other two axes count only in
  // DynLaunchSpeed.
  const f32 c = friction.z;
  f32 t = 0.0f;
  bool settled = true;
  if (height > 0.0f) {
    // Rise from the start to the top of the arc. With a height of 1, going from z 5 to 2 rises 1,
    // and going from 2 to 5 rises 4.
    const f32 g = p0.z > p1.z ? height : p1.z - p0.z + height;
    if (c == 0.0f) {
      const f32 a = force.z / mass;
      const f32 w = -std::sqrt(2.0f * g * std::fabs(a));
      // w is the vertical launch speed with its sign reversed, and t the later crossing of the
      // target's height. With a = -10, g = 5 and level ends, w is -10 and t is 2: one second up,
      // one down. An upward force makes t negative, which the check below rejects.
      t = (w - std::sqrt(std::fabs(2.0f * a * (p1.z - p0.z) + w * w))) / a;
    } else {
      // s is the speed at which friction balances the force, and q the distance scale that goes
      // with it.
      const f32 s = localForce.z / c, q = mass * s / c;
      f32 apex = 0.0f;
      // Finds the time of the rise by running back from the top, where the vertical speed is zero,
      // until the drop equals g. The tolerance of 0.1 is a height, not a time.
      settled = DynNewton(
          [&](f32 x, f32* slope) {
            const f32 e = std::exp(c * x / mass);
            *slope = s * (1.0f - e);
            return s * x + q - q * e - g;
          },
          0.5f, 0.1f, &apex);
      if (settled) {
        // s - i is the vertical launch speed that reaches the top after apex.
        const f32 i = s * std::exp(c * apex / mass), m = mass / c;
        // Finds when the height equals the target's. Under a downward force the curve bends
        // downwards, so a start beyond its top leads to the later crossing, on the way down.
        settled = DynNewton(
            [&](f32 x, f32* slope) {
              const f32 e = std::exp(-c * x / mass);
              *slope = s - i * e;
              return s * x - localDistance.z - m * i + m * i * e;
            },
            10.0f, 0.1f, &t);
      }
    }
  } else if (c == 0.0f) {
    // The flight time with the smallest launch speed: for a distance of 20 and a force of 10 per
    // unit of mass it is 2. Equal ends give 0, which the check below turns into a zero speed.
    t = std::sqrt(2.0f * mass * mth::Length(p1 - p0) / mth::Length(force));
  } else {
    const f32 k = c / mass, a = localForce.z / mass, d = localDistance.z;
    const f32 a2 = a * a;
    // Looks for the time at which the square of the vertical launch speed stops changing; the
    // function is its derivative by flight time, apart from a factor that does not move the root.
    // Only the vertical distance enters.
    settled = DynNewton(
        [&](f32 x, f32* slope) {
          const f32 gg = std::exp(-k * x);
          const f32 p = 2.0f * k * a2 * x * x - 4.0f * k * k * d * a * x - 4.0f * a2 / k + 2.0f * k * k * k * d * d;
          const f32 q = 2.0f * a2 * x - 2.0f * k * d * a + 2.0f * a2 / k;
          *slope = -2.0f * a2 + (4.0f * k * a2 * x - 4.0f * k * k * d * a) * gg - k * p * gg + 2.0f * a2 * gg * gg -
                   2.0f * k * q * gg * gg;
          return -2.0f * a2 * x + 2.0f * a2 / k + 2.0f * k * d * a + p * gg + q * gg * gg;
        },
        0.5f, 0.01f, &t);
  }
  // A root can settle at a negative time, which is no flight. Only an unsettled search is
  // reported; a settled but unusable time is refused without a message.
  if (!settled || !(t > 0.0f) || !std::isfinite(t)) {
    if (!settled) DynReportNewtonFailure();
    return kDynNoVector;
  }
  const Vector3 v = DynLaunchSpeed(p0, p1, force, mass, friction, t, block, flags);
  // The speed can still overflow with a finite time. The caller's time then stays at 0, in keeping
  // with the zero speed.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return kDynNoVector;
  *time = t;
  return v;
}

// --- Model values ---------------------------------------------------------------------------------

void DYN_TractionSet(DynModifier* me, const Vector3* v) {
  // Null me makes the call do nothing. The vector is read without a test, so it must be there.
  if (me) me->Traction = *v;
}
void DYN_TractionGet(DynModifier* me, Vector3* out) {
  // With a null me the output keeps whatever the caller had in it.
  if (me) *out = me->Traction;
}
void DYN_ZDMFlagsSet(DynModifier* me, s64 shape, s64 set, s64 clear) {
  if (!DynShapeIn(me, shape)) return;
  u8& flags = me->Shape(static_cast<u32>(shape)).flags;
  // Set comes before clear, so a bit in both ends up clear: flags 1, set 6 and clear 4 give 3.
  // Only the low eight bits are kept.
  flags = static_cast<u8>((flags | static_cast<u32>(set)) & ~static_cast<u32>(clear));
}
s64 DYN_ZDMFlagsGet(DynModifier* me, s64 shape) {
  // -1 cannot be mistaken for flags, which are a byte.
  return DynShapeIn(me, shape) ? me->Shape(static_cast<u32>(shape)).flags : -1;
}
void DYN_FlagsSet(DynModifier* me, s64 set, s64 clear) {
  // As for the shape flags, a bit in both set and clear ends up clear.
  if (me) me->state = (me->state | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}
s64 DYN_FlagsGet(DynModifier* me) { return me ? me->state : 0; }
void DYN_GravitySet(DynModifier* me, const Vector3* v) {
  if (me) me->Gravity = *v;
}
void DYN_GravityGet(DynModifier* me, Vector3* out) {
  if (me) *out = me->Gravity;
}

void DYN_Impulse(DynModifier* me, const Vector3* from, const Vector3* to, f32 height, f32* time, Vector3* out) {
  if (!me) return;
  // Gravity is an acceleration and needs the mass to become a force; traction is a force already.
  const Vector3 force = me->Gravity * me->Mass + me->Traction;
  *out = DynImpulse(*from, *to, force, me->Mass, me->Friction, height, me->CurrentBlock(), me->state, time);
}

void DYN_FrictionSet(DynModifier* me, const Vector3* v) {
  if (me) me->Friction = *v;
}

void DYN_PosAfterDelayGet(DynModifier* me, f32 delay, Vector3* out) {
  const ObjectTransform* block = me ? me->CurrentBlock() : nullptr;
  // Without a block there is no position to start from, and the output is left as it was.
  if (!block) return;
  DynModifier::PositionAfterDelay(delay, block->position, me->velocity, me->Mass, &me->Friction, &me->Gravity,
                                  &me->Traction, *out, block, me->state);
}

void DYN_FrictionGet(DynModifier* me, Vector3* out) {
  if (me) *out = me->Friction;
}

void MTH_ImpulsionGet(const Vector3* from, const Vector3* to, const Vector3* gravity, const Vector3* traction,
                      const Vector3* friction, f32 mass, f32 height, s64 flags, GameObject* object, f32* time,
                      Vector3* out) {
  // Works without a dynamics object: left-out vectors count as zero, and the object is needed only
  // for friction along its own axes.
  const Vector3 force = DynOr(gravity) * mass + DynOr(traction);
  *out = DynImpulse(*from, *to, force, mass, DynOr(friction), height, DynBlockOf(object), static_cast<u32>(flags), time);
}

void MTH_PosAfterDelayGet(f32 delay, const Vector3* position, const Vector3* speed, const Vector3* gravity,
                          const Vector3* traction, const Vector3* friction, f32 mass, s64 flags, GameObject* object,
                          Vector3* out) {
  DynModifier::PositionAfterDelay(delay, *position, *speed, mass, friction, gravity, traction, *out, DynBlockOf(object),
                                  static_cast<u32>(flags));
}

void DYN_SpeedSet(DynModifier* me, const Vector3* v) {
  if (me) me->velocity = *v;
}
void DYN_SpeedGet(DynModifier* me, Vector3* out) {
  if (me) *out = me->velocity;
}
void DYN_MassSet(DynModifier* me, f32 mass) {
  if (me) me->Mass = mass;
}
f32 DYN_MassGet(DynModifier* me) { return me ? me->Mass : 0.0f; }
void DYN_FrictionModel_MinSpeedSet(DynModifier* me, f32 value) {
  if (me) me->MinSpeed = value;
}
void DYN_FrictionModel_MinTractionSet(DynModifier* me, f32 value) {
  if (me) me->MinTraction = value;
}
void DYN_FrictionModel_TimeToStopSet(DynModifier* me, f32 value) {
  if (me) me->TimeToStop = value;
}
s64 DYN_CrossableGet(DynModifier* me) { return me ? me->Crossable : 0; }
void DYN_CrossableSet(DynModifier* me, s64 set, s64 clear) {
  if (me) me->Crossable = (me->Crossable | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}
f32 DYN_WallCosAngleGet(DynModifier* me) { return me ? me->WallCosAngle : 0.0f; }
void DYN_WallCosAngleSet(DynModifier* me, f32 value) {
  if (me) me->WallCosAngle = value;
}
void DYN_MaxRecSet(DynModifier* me, s64 value) {
  // Only the low eight bits are kept, so 256 becomes 0, and DYN_ZDMCheckAndSet then has no attempt
  // and reports failure.
  if (me) me->MaxRec = static_cast<u8>(value);
}
f32 DYN_MaxStepGet(DynModifier* me) { return me ? me->MaxStep : 0.0f; }
void DYN_MaxStepSet(DynModifier* me, f32 value) {
  if (me) me->MaxStep = value;
}

// --- Reports ---------------------------------------------------------------------------------------

namespace {

const DynReport* DynChosenReport(DynModifier* me, s64 n, s64 mask) {
  return me ? me->FindReport(static_cast<u32>(n), static_cast<u32>(mask)) : nullptr;
}

s64 DynCountChosen(DynModifier* me, u32 bit) {
  if (!me || me->ReportCount() == 0) return 0;
  s64 count = 0;
  // Follows the chain by index and ends at -1 or at an index outside the array. Reports that were
  // not chosen are not on the chain and are not counted.
  for (s32 at = me->ChosenHead(); at >= 0 && static_cast<u32>(at) < me->ReportCount(); at = me->Report(at).next)
    if (me->Report(at).flags & bit) ++count;
  return count;
}

}  // namespace

void DYN_ReportGetV(DynModifier* me, s64 n, s64 mask, s64 kind, Vector3* out) {
  *out = kDynNoVector;
  const DynReport* r = DynChosenReport(me, n, mask);
  if (!r) return;
  // An unknown kind leaves the zero vector written above, the same answer as for a report that was
  // not found.
  switch (kind) {
    case 0: *out = r->contactNormal; break;
    case 1: *out = r->surfaceNormal; break;
    case 3: *out = r->contactPoint; break;
    case 4: *out = r->speed; break;
    default: break;
  }
}

f32 DYN_ReportGetF(DynModifier*, s64, s64, s64) { return 0.0f; }

s64 DYN_ReportGetI(DynModifier* me, s64 n, s64 mask, s64 kind) {
  const DynReport* r = DynChosenReport(me, n, mask);
  if (!r) return 0;
  switch (kind) {
    case 200: return r->flags;
    case 201: return r->material ? r->material->id : 0;
    // A missing material answers 0, as do its other values, so scripts cannot tell it from a
    // stored 0.
    case 202: return r->secondMaterial ? r->secondMaterial->soundValue : 0;
    case 203: return r->material ? r->material->parameter1 : 0;
    case 204: return r->material ? r->material->parameter2 : 0;
    case 205: return r->material ? r->material->crossableMask : 0;
    case 206: return Keel::ToRef32(r->map);
    case 207: return r->shape;
    default: return 0;
  }
}

s64 DYN_HasWallReport(DynModifier* me) { return me ? (me->ReportState() & DynModifier::kWallChosen) : 0; }
s64 DYN_HasGroundReport(DynModifier* me) { return me ? (me->ReportState() & DynModifier::kGroundChosen) >> 1 : 0; }
s64 DYN_WallReportNumberGet(DynModifier* me) { return DynCountChosen(me, DynReport::kWall); }
s64 DYN_GroundReportNumberGet(DynModifier* me) { return DynCountChosen(me, DynReport::kGround); }
void DYN_ReportsClean(DynModifier* me) {
  if (me) me->ClearReports();
}

// --- Shapes -------------------------------------------------------------------------------------------

namespace {

// Relies on the order of the kinds: those up to kEllipsoid carry a centre and a size.
bool DynHasGeometry(const DynShape& s) { return s.kind <= DynShape::kEllipsoid; }

// The meaning of v depends on the kind: x alone is a sphere's radius, the full edge lengths make a
// box, and the three radii an ellipsoid. A box of 2, 2, 4 runs from (-1, -1, -2) to (1, 1, 2).
void DynSetSize(DynShape& s, const Vector3& v) {
  switch (s.kind) {
    case DynShape::kSphere: s.radius = v.x; break;
    case DynShape::kBox:
      s.boxMin = v * -0.5f;
      s.boxMax = v * 0.5f;
      break;
    case DynShape::kEllipsoid: s.radii = v; break;
    default: break;
  }
}

// One number for the size: the radius, the longest edge or the longest radius, and -1 for kinds
// without geometry.
f32 DynSizeOf(const DynShape& s) {
  switch (s.kind) {
    case DynShape::kSphere: return s.radius;
    case DynShape::kBox: {
      const Vector3 e = s.boxMax - s.boxMin;
      return std::fmax(e.x, std::fmax(e.y, e.z));
    }
    case DynShape::kEllipsoid: return std::fmax(s.radii.x, std::fmax(s.radii.y, s.radii.z));
    default: return -1.0f;
  }
}

}  // namespace

void DYN_ZDMLocalPosSet(DynModifier* me, s64 shape, const Vector3* v) {
  if (!DynShapeIn(me, shape)) return;
  DynShape& s = me->Shape(static_cast<u32>(shape));
  if (DynHasGeometry(s)) s.center = *v;
  // The proxy box depends on the shape and must follow each change, or overlaps would be looked
  // for in the old place.
  me->UpdateProxyBox();
  me->OnMoved();
}

void DYN_ZDMLocalPosGet(DynModifier* me, s64 shape, Vector3* out) {
  if (!DynShapeIn(me, shape)) return;
  const DynShape& s = me->Shape(static_cast<u32>(shape));
  if (DynHasGeometry(s)) *out = s.center;
}

void DYN_ZDMGlobalPosGet(DynModifier* me, s64 shape, Vector3* out) {
  const ObjectTransform* block = me ? me->CurrentBlock() : nullptr;
  if (!DynShapeIn(me, shape) || !block) return;
  const DynShape& s = me->Shape(static_cast<u32>(shape));
  // The same choice between rotation and scaled matrix as in the contact sweep, so scripts see the
  // centre where the collision has it.
  const mth::Matrix44& m = (s.flags & DynShape::kIgnoreScale) ? block->rotation : block->world;
  *out = mth::TransformVector(s.center, m) + block->position;
  // Although it only reads the centre, the call also refreshes the proxy box.
  me->UpdateProxyBox();
}

void DYN_ZDMSizeSet(DynModifier* me, s64 shape, const Vector3* v) {
  if (!DynShapeIn(me, shape)) return;
  DynSetSize(me->Shape(static_cast<u32>(shape)), *v);
  me->UpdateProxyBox();
  me->OnMoved();
}

f32 DYN_ZDMSizeGet(DynModifier* me, s64 shape) {
  return DynShapeIn(me, shape) ? DynSizeOf(me->Shape(static_cast<u32>(shape))) : -1.0f;
}

s64 DYN_ZDMTypeGet(DynModifier* me, s64 shape) {
  return DynShapeIn(me, shape) ? me->Shape(static_cast<u32>(shape)).kind : -1;
}

// Gives a shape a new size and centre if there is room, pushing the object out of what it overlaps
// in at most MaxRec attempts. Returns 1 when no overlap is left; otherwise the shape and the
// object's position are put back and the result is 0.
s64 DYN_ZDMCheckAndSet(DynModifier* me, s64 shape, const Vector3* size, const Vector3* centre) {
  ObjectTransform* block = me ? me->CurrentBlock() : nullptr;
  if (!DynShapeIn(me, shape) || !block) return 0;
  DynShape& s = me->Shape(static_cast<u32>(shape));
  // Copied before the change, because s refers to the live shape.
  const DynShape old = s;
  const Vector3 p0 = block->position;
  // The length of each push: a sphere that goes from radius 1 to 1.5 is moved by 0.5 per attempt.
  const f32 grow = size->x - DynSizeOf(old);
  DynSetSize(s, *size);
  if (DynHasGeometry(s)) s.center = *centre;
  me->UpdateProxyBox();
  s64 fits = 0;
  for (u32 attempt = 0; attempt < me->MaxRec; ++attempt) {
    const DynReport* overlap = me->DetectOverlap();
    if (!overlap) {
      fits = 1;
      break;
    }
    block = me->CurrentBlock();
    const Vector3 out = overlap->matrix.position - block->position;
    const f32 length = mth::Length(out);
    // The report gives only the direction. A suggested shift of 0.2 upwards with a growth of 0.5
    // moves the object up by 0.5. A shift of zero has no direction and leaves it in place.
    const Vector3 moved = length > 0.0f ? block->position + out * (grow / length) : block->position;
    if (GameObject* object = me->OwnerObject()) object->SetGlobalPosition(moved, true, true);
    // The old block moves along, so the push itself does not count as motion in the next
    // detection.
    me->OldBlock()->position = moved;
  }
  if (!fits) {
    if (GameObject* object = me->OwnerObject()) object->SetGlobalPosition(p0, true, true);
    me->Shape(static_cast<u32>(shape)) = old;
    me->UpdateProxyBox();
  }
  me->OnMoved();
  return fits;
}

s64 DYN_ZDMTestCol(DynModifier* me, s64 shape) {
  if (!DynShapeIn(me, shape) || !me->CurrentBlock()) return 0;
  // A found overlap is also put on the chain of chosen reports, so the test is visible to the
  // report readers.
  return me->DetectOverlap() ? 1 : 0;
}

// --- Objects whose maps are ignored -----------------------------------------------------------------

namespace {

// Null for a missing object as well as for one without dynamics; the type is checked before the
// cast.
DynModifier* DynModifierOf(GameObject* object) {
  if (!object) return nullptr;
  Modifier* m = object->GetModifier(DynModifier::kType, 0);
  return m && m->IsType(DynModifier::kType) ? static_cast<DynModifier*>(m) : nullptr;
}

}  // namespace

// Works both ways: the object joins this one's list, and if it has dynamics of its own, the owner
// joins the object's list. Otherwise the pair would still collide when the other one moves.
void DYN_UnColAdd(DynModifier* me, GameObject* object) {
  if (!me || !object) return;
  me->AddUnCol(object);
  GameObject* owner = me->OwnerObject();
  if (DynModifier* other = DynModifierOf(object); other && owner) other->AddUnCol(owner);
}

// Undoes both halves of DYN_UnColAdd.
void DYN_UnColRemove(DynModifier* me, GameObject* object) {
  if (!me || !object) return;
  me->RemoveUnCol(object);
  GameObject* owner = me->OwnerObject();
  if (DynModifier* other = DynModifierOf(object); other && owner) other->RemoveUnCol(owner);
}

// --- The modifier's part ---------------------------------------------------------------------------

void DynModifier::RemoveUnCol(const GameObject* object) {
  for (u32 i = 0; i < m_UnColCount; ++i) {
    if (m_UnCol[i] != object) continue;
    // The last entry fills the gap, so the order is not kept: removing A from A, B, C leaves C, B.
    // One call removes one entry.
    m_UnCol[i] = m_UnCol[--m_UnColCount];
    return;
  }
}

// Runs an initial detection and returns the overlap that needs the smallest shift, or null. The
// pointer leads into the report array, so it must not be kept once the reports change.
DynReport* DynModifier::DetectOverlap() {
  const ObjectTransform* block = CurrentBlock();
  if (!block) return nullptr;
  const u32 first = m_ReportCount;
  // Reports from before this call stay in place; only those from first on are candidates.
  m_CandidateStart = static_cast<s32>(first);
  DetectContacts(true, 0);
  s32 choice = -1;
  f32 nearest = FLT_MAX;
  for (u32 i = first; i < m_ReportCount; ++i) {
    if (!(m_Reports[i].flags & DynReport::kOverlap)) continue;
    const f32 m = mth::Length(m_Reports[i].matrix.position - block->position);
    // Strictly smaller, so among equal shifts the earliest report wins.
    if (m < nearest) {
      nearest = m;
      choice = static_cast<s32>(i);
    }
  }
  if (choice < 0) return nullptr;
  DynReport& r = m_Reports[choice];
  // The mark keeps a report from being linked twice, which would close the chain into a loop.
  if (!r.chosen) {
    r.chosen = 1;
    // Joins at the front; on an empty chain next becomes -1 and the report is the tail as well.
    r.next = m_ChosenHead;
    m_ChosenHead = choice;
    if (m_ChosenTail < 0) m_ChosenTail = choice;
    ++m_ChosenCount;
  }
  return &r;
}

void DynModifier::RegisterScriptLibrary() { RegisterDynLibrary(); }

// --- Registration ------------------------------------------------------------------------------------

void RegisterDynLibrary() {
  // All pairs are registered under the dynamics modifier's type, including the two MTH functions
  // that take no modifier.
  constexpr u32 kO = DynModifier::kType;
  constexpr u32 kT = kScriptAdapterTargetInstance;
  // For natives whose last parameter receives the result; kOut is the same without a target
  // object.
  constexpr u32 kTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
  constexpr u32 kOut = kScriptAdapterOutResult;
// The script name is the native's own name as text, so renaming a function here renames it for
// scripts.
#define DYN_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kO, #native)
  const ScriptFunctionRecord functions[] = {
      DYN_PAIR(1, DYN_TractionSet, kT),
      DYN_PAIR(2, DYN_TractionGet, kTOut),
      DYN_PAIR(3, DYN_ZDMFlagsSet, kT),
      DYN_PAIR(4, DYN_ZDMFlagsGet, kT),
      DYN_PAIR(5, DYN_FlagsSet, kT),
      DYN_PAIR(6, DYN_FlagsGet, kT),
      DYN_PAIR(9, DYN_GravitySet, kT),
      DYN_PAIR(10, DYN_GravityGet, kTOut),
      DYN_PAIR(13, DYN_Impulse, kTOut),
      DYN_PAIR(14, DYN_FrictionSet, kT),
      DYN_PAIR(15, DYN_PosAfterDelayGet, kTOut),
      DYN_PAIR(16, DYN_FrictionGet, kTOut),
      DYN_PAIR(17, MTH_ImpulsionGet, kOut),
      DYN_PAIR(18, MTH_PosAfterDelayGet, kOut),
      DYN_PAIR(30, DYN_SpeedSet, kT),
      DYN_PAIR(31, DYN_SpeedGet, kTOut),
      DYN_PAIR(34, DYN_MassSet, kT),
      DYN_PAIR(35, DYN_MassGet, kT),
      DYN_PAIR(50, DYN_FrictionModel_MinSpeedSet, kT),
      DYN_PAIR(51, DYN_FrictionModel_MinTractionSet, kT),
      DYN_PAIR(52, DYN_FrictionModel_TimeToStopSet, kT),
      DYN_PAIR(100, DYN_CrossableGet, kT),
      DYN_PAIR(102, DYN_CrossableSet, kT),
      DYN_PAIR(112, DYN_WallCosAngleGet, kT),
      DYN_PAIR(113, DYN_WallCosAngleSet, kT),
      DYN_PAIR(114, DYN_MaxRecSet, kT),
      DYN_PAIR(115, DYN_MaxStepGet, kT),
      DYN_PAIR(116, DYN_MaxStepSet, kT),
      DYN_PAIR(200, DYN_ReportGetV, kTOut),
      DYN_PAIR(201, DYN_ReportGetF, kT),
      DYN_PAIR(202, DYN_ReportGetI, kT),
      DYN_PAIR(203, DYN_HasWallReport, kT),
      DYN_PAIR(204, DYN_HasGroundReport, kT),
      DYN_PAIR(206, DYN_WallReportNumberGet, kT),
      DYN_PAIR(207, DYN_GroundReportNumberGet, kT),
      DYN_PAIR(208, DYN_ReportsClean, kT),
      DYN_PAIR(251, DYN_ZDMLocalPosSet, kT),
      DYN_PAIR(252, DYN_ZDMLocalPosGet, kTOut),
      DYN_PAIR(253, DYN_ZDMGlobalPosGet, kTOut),
      DYN_PAIR(254, DYN_ZDMSizeSet, kT),
      DYN_PAIR(255, DYN_ZDMSizeGet, kT),
      DYN_PAIR(256, DYN_ZDMTypeGet, kT),
      DYN_PAIR(257, DYN_ZDMCheckAndSet, kT),
      DYN_PAIR(258, DYN_ZDMTestCol, kT),
      DYN_PAIR(300, DYN_UnColAdd, kT),
      DYN_PAIR(301, DYN_UnColRemove, kT),
  };
#undef DYN_PAIR
  // Adding or removing a pair needs the same change in kDynFunctionCount, or the build stops here.
  static_assert(sizeof(functions) / sizeof(functions[0]) == kDynFunctionCount, "the library's table");
  ScriptRegistry::RegisterAll(functions);
}
