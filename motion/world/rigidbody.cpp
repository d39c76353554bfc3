/*
 * Gives a body mass, motion and sleep on top of its shapes. Shape changes lead to RefreshMass,
 * which derives the mass, then the centre of mass, then the inertia and its inverse from the shape
 * entries. Impulses use the inverse values to change the velocities, Integrate turns the
 * velocities into a new transform, and UpdateSleep compares them with the sleep limits. Damping
 * and sleep limits live in optional pooled records, held while at least one value differs from its
 * default.
 */
#include "motion/world/rigidbody.h"

#include <cmath>
#include <new>

#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/shapes/shape.h"

namespace Motion {

namespace {

// Each index picks a pool of fixed block size, and a block must go back to the pool it was taken
// from.
constexpr u32 kRigidBodyPool = 10;
constexpr u32 kDampingPool = 11;
constexpr u32 kSleepThresholdPool = 12;
static_assert(sizeof(RigidBody) <= kBlockPoolObjectSizes[kRigidBodyPool], "a rigid body fits its pool");
static_assert(sizeof(DampingRecord) <= kBlockPoolObjectSizes[kDampingPool], "a damping record fits its pool");
static_assert(sizeof(SleepThresholds) <= kBlockPoolObjectSizes[kSleepThresholdPool], "sleep thresholds fit their pool");

constexpr f32 kRotationEpsilon = 1.1920929e-7f;
// Inertia whose trace reaches this is scaled down before it is inverted.
constexpr f32 kLargeTrace = 1e9f;

// The loops run over entryCount, which can include slots without a shape, so the null test has to
// come before an entry is used.
bool BearsMass(const ShapeEntry& entry) { return entry.shape && (entry.entryFlags & EntryFlag::kMass); }

const ConvexShape* AsConvex(const Shape* shape) {
  return (shape->kind & ShapeKind::kConvexBit) ? static_cast<const ConvexShape*>(shape) : nullptr;
}

// A shape that is not convex reports zero, so a caller must test the result before dividing by it.
f32 VolumeOf(const Shape* shape) {
  const ConvexShape* convex = AsConvex(shape);
  return convex ? convex->GetVolume() : 0.0f;
}

// The entry's shape centre in body coordinates (a non-convex shape counts as a point at
// its origin).
Vector4 EntryCentre(const ShapeEntry& entry) {
  Vector4 centre{};
  if (const ConvexShape* convex = AsConvex(entry.shape)) convex->GetCenter(&centre);
  centre.w = 0.0f;
  centre.TransformPoint(*entry.localTransform);
  centre.w = 0.0f;
  return centre;
}

void SetZero(Matrix33& m) { m.r0 = m.r1 = m.r2 = Vector4{}; }

void SetIdentity(Matrix33& m) {
  SetZero(m);
  m.r0.x = m.r1.y = m.r2.z = 1.0f;
}

void Scale(Matrix33& m, f32 s) {
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m.Row(i)[j] *= s;
}

// Worked in double precision because a product of three entries can leave the single range: 1e13
// cubed is 1e39, above the largest f32 of about 3.4e38.
f64 Determinant(const Matrix33& m) {
  const f64 a = m.At(0, 0), b = m.At(0, 1), c = m.At(0, 2);
  const f64 d = m.At(1, 0), e = m.At(1, 1), f = m.At(1, 2);
  const f64 g = m.At(2, 0), h = m.At(2, 1), k = m.At(2, 2);
  return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
}

Vector4 CrossXyz(const Vector4& a, const Vector4& b) {
  return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

f32 LengthSquared(const Vector4& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The vector must not have zero length, since the division is not guarded.
void NormalizeXyz(Vector4& v) {
  const f32 length = std::sqrt(LengthSquared(v));
  v.x /= length;
  v.y /= length;
  v.z /= length;
  v.w = 0.0f;
}

// v rotated into world axes (v R).
Vector4 ToWorldAxes(const Vector4& v, const Matrix33& rotation) {
  Vector4 out = v;
  out.w = 0.0f;
  out.Rotate(rotation);
  out.w = 0.0f;
  return out;
}

}  // namespace

RigidBody* RigidBody::Create(const char* name) {
  void* storage = TakePooled(kRigidBodyPool);
  if (!storage) return nullptr;
  auto* body = new (storage) RigidBody(name);
  // A body without its state record is unusable. The delete runs the destructor and then the
  // class's own operator delete, which returns the storage to the pool.
  if (!body->state) {
    delete body;
    return nullptr;
  }
  return body;
}

void RigidBody::operator delete(void* storage) noexcept { GiveBackPooled(kRigidBodyPool, storage); }

RigidBody::RigidBody(const char* name) : StaticBody(name) {
  SetIdentity(inertia);
  SetIdentity(inverseInertia);
  if (state) state->kind = BodyKind::kRigid;
}

RigidBody::~RigidBody() {
  GiveBackPooled(kDampingPool, damping);
  damping = nullptr;
  GiveBackPooled(kSleepThresholdPool, sleepThresholds);
  sleepThresholds = nullptr;
}

s32 RigidBody::AddShape(Shape* shape, const Transform& local) {
  const s32 index = StaticBody::AddShape(shape, local);
  // A negative index means the shape was not added, so the mass values are left alone.
  if (index >= 0) RefreshMass(true);
  return index;
}

void RigidBody::RemoveShape(u32 index) {
  StaticBody::RemoveShape(index);
  RefreshMass(true);
}

void RigidBody::SetShapeTransform(u32 index, const Transform& local, bool update) {
  StaticBody::SetShapeTransform(index, local, update);
  // Moving a shape changes no entry's mass, so the sum is not redone. To move several shapes, pass
  // false for update until the last one, and the inertia is computed once.
  if (update) RefreshMass(false);
}

void RigidBody::SetShapePosition(u32 index, const Vector4& translation, bool update) {
  // The static body's form ends in SetShapeTransform, which refreshes.
  StaticBody::SetShapePosition(index, translation, update);
}

void RigidBody::UpdateMass() {
  f32 total = 0.0f;
  for (u32 i = 0; i < entryCount; ++i)
    if (BearsMass(entries[i])) total += entries[i].entryMass;
  mass = total;
  // Zero mass gets a zero inverse instead of an infinity, so linear impulses leave such a body's
  // velocity unchanged.
  inverseMass = total != 0.0f ? 1.0f / total : 0.0f;
}

// The order matters: the centre of mass uses inverseMass, and the inertia is taken about that
// centre. For a kinematic body the mass can still be updated, but kMassPending records that the
// centre and inertia are out of date.
void RigidBody::RefreshMass(bool updateMass) {
  if (updateMass) UpdateMass();
  if (state->IsKinematic()) {
    bodyFlags |= BodyFlag::kMassPending;
    return;
  }
  ComputeCenterOfMass();
  ComputeInertia();
  bodyFlags &= static_cast<u8>(~BodyFlag::kMassPending);
}

void RigidBody::ComputeCenterOfMass() {
  Vector4 sum{};
  for (u32 i = 0; i < entryCount; ++i) {
    const ShapeEntry& entry = entries[i];
    if (!BearsMass(entry)) continue;
    const Vector4 centre = EntryCentre(entry);
    for (u32 k = 0; k < 3; ++k) sum[k] += entry.entryMass * centre[k];
  }
  // Mass-weighted mean, so inverseMass must be current. Masses 1 at x = 0 and 3 at x = 4 give a
  // sum of 12, and 12 times 1/4 puts the centre at x = 3. A massless body gets the origin.
  for (u32 k = 0; k < 3; ++k) centerOfMass[k] = sum[k] * inverseMass;
  centerOfMass.w = 0.0f;
}

void RigidBody::ComputeInertia() {
  // With no shapes the tensor is kept as it was, which is the identity for a new body, and just
  // its inverse is rebuilt.
  if (liveCount == 0) {
    ComputeInverseInertia();
    return;
  }
  SetZero(inertia);
  for (u32 i = 0; i < entryCount; ++i) {
    const ShapeEntry& entry = entries[i];
    if (!BearsMass(entry)) continue;
    const f32 m = entry.entryMass;
    Matrix33 own{};
    if (const ConvexShape* convex = AsConvex(entry.shape)) {
      const f32 volume = convex->GetVolume();
      convex->GetUnitInertia(&own);
      // The unit tensor is scaled by the density, mass over volume. An entry without volume
      // contributes no tensor of its own and counts as a point mass through the shift below.
      Scale(own, volume != 0.0f ? m / volume : 0.0f);
    }
    // Into body axes: R_i^T I R_i.
    const Matrix33& rotation = entry.localTransform->rotation;
    Matrix33 turned;
    turned.SetMul(rotation, own);
    Matrix33 inBody;
    inBody.SetTransposeMul(turned, rotation);
    // Shifted to the body's centre of mass (parallel axes).
    const Vector4 centre = EntryCentre(entry);
    const f32 r[3] = {centre.x - centerOfMass.x, centre.y - centerOfMass.y, centre.z - centerOfMass.z};
    const f32 squared = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    for (u32 a = 0; a < 3; ++a)
      for (u32 b = 0; b < 3; ++b) {
        // For m = 2 and r = (3, 0, 0) the x diagonal gains 2 * (9 - 9) = 0 and the y and z
        // diagonals gain 18 each; the other terms are zero because two components of r are.
        const f32 shift = a == b ? m * (squared - r[a] * r[a]) : -m * r[a] * r[b];
        inertia.Row(a)[b] += inBody.At(a, b) + shift;
      }
  }
  ComputeInverseInertia();
}

void RigidBody::ComputeInverseInertia() {
  const f32 trace = inertia.At(0, 0) + inertia.At(1, 1) + inertia.At(2, 2);
  // No inertia at all gives a zero inverse, so angular impulses cause no spin.
  if (trace == 0.0f) {
    SetZero(inverseInertia);
    return;
  }
  Matrix33 m = inertia;
  // A singular tensor (all mass on one line) would invert to nothing or to infinities:
  // a little of the trace on the diagonal keeps the free axis finite.
  const f64 t = trace;
  // Measured against the trace cubed, so the test does not depend on the body's scale. A diagonal
  // of (0, 18, 18) has trace 36 and determinant 0; each diagonal term gains 3.6e-5, and the free
  // axis inverts to about 27800. The stored inertia itself is not altered.
  if (Determinant(m) <= 1e-7 * t * t * t) {
    for (u32 k = 0; k < 3; ++k) m.Row(k)[k] += 1e-6f * trace;
  }
  if (std::fabs(trace) < kLargeTrace) {
    inverseInertia.SetInverse(m);
    return;
  }
  // Very heavy bodies: scaled so that the determinant stays within single precision.
  Scale(m, 1e-9f);
  inverseInertia.SetInverse(m);
  // Inverting a tensor scaled by 1e-9 gives a result 1e9 times too large, so the same factor is
  // applied once more.
  Scale(inverseInertia, 1e-9f);
}

void RigidBody::SetMass(f32 newMass) {
  // Scaling by one ratio keeps the entries' proportions: masses 1 and 3 set to a total of 8 become
  // 2 and 6. The centre of mass does not move, so the inertia is all that needs computing again.
  if (mass != 0.0f) {
    const f32 ratio = newMass / mass;
    for (u32 i = 0; i < entryCount; ++i)
      if (BearsMass(entries[i])) entries[i].entryMass *= ratio;
  } else {
    // Nothing to scale: the new mass is shared by volume (equally when no entry has one).
    u32 bearers = 0;
    const f32 volume = GetTotalVolume();
    for (u32 i = 0; i < entryCount; ++i)
      if (BearsMass(entries[i])) ++bearers;
    for (u32 i = 0; i < entryCount; ++i) {
      ShapeEntry& entry = entries[i];
      if (!BearsMass(entry)) continue;
      // Volumes 1 and 3 share a mass of 8 as 2 and 6. When some entry has volume, those without
      // get nothing. The equal split cannot divide by zero, because this entry was itself counted
      // in bearers.
      entry.entryMass = volume > 0.0f ? newMass * VolumeOf(entry.shape) / volume : newMass / static_cast<f32>(bearers);
    }
    if (bearers != 0) {
      // Both fields are set before the call below because ComputeCenterOfMass multiplies by
      // inverseMass, which is still that of the massless body.
      mass = newMass;
      inverseMass = newMass != 0.0f ? 1.0f / newMass : 0.0f;
      // A massless body has no centre yet: the shared mass gives it one.
      ComputeCenterOfMass();
    }
  }
  mass = newMass;
  inverseMass = newMass != 0.0f ? 1.0f / newMass : 0.0f;
  ComputeInertia();
}

f32 RigidBody::GetTotalVolume() const {
  f32 volume = 0.0f;
  for (u32 i = 0; i < entryCount; ++i)
    if (BearsMass(entries[i])) volume += VolumeOf(entries[i].shape);
  return volume;
}

void RigidBody::GetWorldInverseInertia(Matrix33* out) const {
  Matrix33 turned;
  // The inverse tensor is kept in body axes, where it does not change as the body turns, and is
  // brought into world axes on each call with the current rotation.
  turned.SetMul(transform.rotation, inverseInertia);
  out->SetTransposeMul(turned, transform.rotation);
}

void RigidBody::ApplyLinearImpulse(const Vector4& impulse) {
  if (state->IsKinematic()) return;
  // An impulse of 10 on a mass of 2 adds 5 to the velocity.
  for (u32 k = 0; k < 3; ++k) linearVelocity[k] += impulse[k] * inverseMass;
}

void RigidBody::ApplyAngularImpulse(const Vector4& impulse) {
  if (state->IsKinematic()) return;
  Matrix33 world;
  GetWorldInverseInertia(&world);
  // The helper serves here as a plain vector times matrix product: it is given the world inverse
  // inertia, not a rotation.
  const Vector4 change = ToWorldAxes(impulse, world);
  for (u32 k = 0; k < 3; ++k) angularVelocity[k] += change[k];
}

void RigidBody::ApplyImpulseAtPoint(const Vector4& impulse, const Vector4& worldPoint) {
  if (state->IsKinematic()) return;
  ApplyLinearImpulse(impulse);
  Vector4 centre = ToWorldAxes(centerOfMass, transform.rotation);
  Vector4 arm{};
  // The arm runs from the world centre of mass, not from the body's origin, so an impulse through
  // the centre causes no spin. An arm of (1, 0, 0) with an impulse of (0, 2, 0) gives the angular
  // impulse (0, 0, 2).
  for (u32 k = 0; k < 3; ++k) arm[k] = worldPoint[k] - (centre[k] + transform.translation[k]);
  ApplyAngularImpulse(CrossXyz(arm, impulse));
}

void RigidBody::ApplyImpulseAtLocalPoint(const Vector4& localImpulse, const Vector4& localPoint) {
  if (state->IsKinematic()) return;
  const Vector4 impulse = ToWorldAxes(localImpulse, transform.rotation);
  Vector4 point = ToWorldAxes(localPoint, transform.rotation);
  // The point needs the translation as well as the rotation; the impulse is a direction and was
  // just rotated.
  for (u32 k = 0; k < 3; ++k) point[k] += transform.translation[k];
  ApplyImpulseAtPoint(impulse, point);
}

void RigidBody::Integrate(f32 dt) {
  Matrix33& rotation = transform.rotation;
  // The body turns about its centre of mass, so the centre's world position is saved before the
  // rotation changes. The end of the method works the translation back from it.
  const Vector4 start = ToWorldAxes(centerOfMass, rotation);
  Vector4 centre{};
  for (u32 k = 0; k < 3; ++k) centre[k] = start[k] + transform.translation[k];

  const f32 speed = std::sqrt(LengthSquared(angularVelocity));
  // Dividing by a speed near zero would give a meaningless axis, so a body this slow keeps its
  // rotation for the step.
  if (speed > kRotationEpsilon) {
    Vector4 axis{angularVelocity.x / speed, angularVelocity.y / speed, angularVelocity.z / speed, 0.0f};
    Matrix33 turn{};
    turn.SetFromAxisAngle(axis, speed * dt);
    Matrix33 turned;
    turned.SetMul(turn, rotation);  // R Q
    // Re-orthonormalised (Gram-Schmidt from row 0).
    Vector4 r0 = turned.r0;
    NormalizeXyz(r0);
    Vector4 r1 = turned.r1;
    const f32 along = r1.x * r0.x + r1.y * r0.y + r1.z * r0.z;
    for (u32 k = 0; k < 3; ++k) r1[k] -= along * r0[k];
    Vector4 r2 = CrossXyz(r0, r1);
    NormalizeXyz(r2);
    // The cross product of two perpendicular unit vectors already has length one, so this row
    // needs no normalising. Without the clean-up, rounding would build up over many steps and
    // bring scale and shear into the rotation.
    r1 = CrossXyz(r2, r0);
    rotation.r0 = r0;
    rotation.r1 = r1;
    rotation.r2 = r2;
  }

  const Vector4 offset = ToWorldAxes(centerOfMass, rotation);
  // If the turn takes the offset from (1, 0, 0) to (0, 1, 0) with no linear velocity and a zero
  // translation, the new translation is (1, -1, 0) and the centre stays at (1, 0, 0).
  for (u32 k = 0; k < 3; ++k) transform.translation[k] = centre[k] + linearVelocity[k] * dt - offset[k];
}

void RigidBody::UpdateSleep(f32 dt, f32 time, f32 linear, f32 angular) {
  const SleepThresholds* own = sleepThresholds;
  // A value of -1 in the body's own record means that the caller's limit applies; each of the
  // three limits is chosen separately.
  const f32 linearLimit = own && own->linearSpeed != -1.0f ? own->linearSpeed : linear;
  const f32 angularLimit = own && own->angularSpeed != -1.0f ? own->angularSpeed : angular;
  const f32 timeLimit = own && own->time != -1.0f ? own->time : time;
  // Squares are compared to avoid two square roots. A speed equal to its limit counts as moving,
  // so a limit of zero keeps a body awake even at rest.
  if ((bodyFlags & BodyFlag::kSleepingDisallowed) || linearLimit * linearLimit <= LengthSquared(linearVelocity) ||
      angularLimit * angularLimit <= LengthSquared(angularVelocity)) {
    sleepTimer = 0.0f;
    state->motionState &= static_cast<u8>(~MotionState::kMask);
    return;
  }
  sleepTimer += dt;
  // The timer must pass the limit, not just reach it: with dt = 0.25 and a limit of 0.5 the body
  // is marked on the third quiet step. The mark is a request; Deactivate is what stops the body.
  if (sleepTimer > timeLimit)
    state->motionState = static_cast<u8>((state->motionState & ~MotionState::kMask) | MotionState::kReadyToSleep);
}

void RigidBody::Deactivate() {
  state->motionState = static_cast<u8>((state->motionState & ~0x0D) | MotionState::kAsleep);
  // Clearing the velocities keeps the body from resuming its old motion when it next becomes
  // active.
  linearVelocity = Vector4{};
  angularVelocity = Vector4{};
}

void RigidBody::ResetSleep() {
  state->motionState &= static_cast<u8>(~MotionState::kMask);
  // Restarting the timer makes the body pass the full quiet time again before it is marked ready.
  sleepTimer = 0.0f;
}

void RigidBody::SetLinearDamping(const Vector4& linear) {
  const bool zero = linear.x == 0.0f && linear.y == 0.0f && linear.z == 0.0f;
  if (zero) {
    if (!damping) return;
    // The record is shared with angular damping, so it goes back to the pool when that part is
    // zero too; otherwise it stays and the zeros are written below.
    if (damping->angular == 0.0f) {
      GiveBackPooled(kDampingPool, damping);
      damping = nullptr;
      return;
    }
  } else if (!damping) {
    damping = static_cast<DampingRecord*>(TakePooled(kDampingPool));
    // If the pool gives no block, the body simply stays without damping.
    if (!damping) return;
    *damping = DampingRecord{{0.0f, 0.0f, 0.0f}, 0.0f};
  }
  for (u32 k = 0; k < 3; ++k) damping->linear[k] = linear[k];
}

// Mirrors SetLinearDamping: a zero value never creates a record, and it releases one whose linear
// part is zero as well.
void RigidBody::SetAngularDamping(f32 angular) {
  if (angular == 0.0f) {
    if (!damping) return;
    if (damping->linear[0] == 0.0f && damping->linear[1] == 0.0f && damping->linear[2] == 0.0f) {
      GiveBackPooled(kDampingPool, damping);
      damping = nullptr;
      return;
    }
  } else if (!damping) {
    damping = static_cast<DampingRecord*>(TakePooled(kDampingPool));
    if (!damping) return;
    *damping = DampingRecord{{0.0f, 0.0f, 0.0f}, 0.0f};
  }
  damping->angular = angular;
}

void RigidBody::SetSleepThreshold(u32 field, f32 value) {
  if (!sleepThresholds) {
    // Setting the default on a body without a record changes nothing, so no block is taken.
    if (value == -1.0f) return;
    sleepThresholds = static_cast<SleepThresholds*>(TakePooled(kSleepThresholdPool));
    if (!sleepThresholds) return;
    *sleepThresholds = SleepThresholds{-1.0f, -1.0f, -1.0f, 0.0f};
  }
  // The three setters index the floats from linearSpeed onwards, so field must be 0 to 2 and the
  // record's members must keep this order.
  f32* values = &sleepThresholds->linearSpeed;
  values[field] = value;
  // Once all three values are back at -1 the record says nothing that its absence would not, and
  // it is returned.
  if (values[0] == -1.0f && values[1] == -1.0f && values[2] == -1.0f) {
    GiveBackPooled(kSleepThresholdPool, sleepThresholds);
    sleepThresholds = nullptr;
  }
}

void RigidBody::SetSleepLinearSpeed(f32 value) { SetSleepThreshold(0, value); }
void RigidBody::SetSleepAngularSpeed(f32 value) { SetSleepThreshold(1, value); }
void RigidBody::SetSleepTime(f32 value) { SetSleepThreshold(2, value); }

bool RigidBody::Read(ChunkReader& reader) {
  StaticBody::Read(reader);
  const auto read3 = [&reader](Vector4& v) {
    for (u32 k = 0; k < 3; ++k) v[k] = reader.ReadF32();
    v.w = 0.0f;
  };
  const auto readRows = [&reader](Matrix33& m) {
    for (u32 r = 0; r < 3; ++r)
      for (u32 c = 0; c < 3; ++c) m.Row(r)[c] = reader.ReadF32();
  };
  // The 92 bytes are 23 floats: two for the mass and its inverse, three for the centre and nine
  // for each tensor. The inverses are taken as stored and not computed again.
  if (reader.FindChunk(0x1001, 92, 3, true)) {
    mass = reader.ReadF32();
    inverseMass = reader.ReadF32();
    read3(centerOfMass);
    readRows(inertia);
    readRows(inverseInertia);
  }
  if (reader.FindChunk(0x1002, 24, 3, true)) {
    read3(linearVelocity);
    read3(angularVelocity);
  }
  if (reader.FindChunk(0x1003, 16, 3, false)) {
    // The angular value comes first in the chunk, so it is held while the linear part is read.
    // Zeros in both leave the body without a damping record.
    const f32 angular = reader.ReadF32();
    Vector4 linear{};
    read3(linear);
    SetLinearDamping(linear);
    SetAngularDamping(angular);
  }
  if (reader.FindChunk(0x1004, 12, 3, false)) {
    // One statement for each value fixes the order in which the stream is read.
    SetSleepLinearSpeed(reader.ReadF32());
    SetSleepAngularSpeed(reader.ReadF32());
    SetSleepTime(reader.ReadF32());
  }
  return reader.failed == 0;
}

Body* RigidBody::Clone(const char* name) const {
  RigidBody* clone = Create(name);
  if (!clone) return nullptr;
  CopyShapes(*this, *clone);
  // Spreads the total over the copied entries first; the loop below then replaces the convex
  // entries' shares.
  if (mass > 0.0f) clone->SetMass(mass);
  // Each convex entry keeps its source's density; the clone's entries are the source's
  // live entries in order.
  u32 rank = 0;
  for (u32 i = 0; i < entryCount && rank < clone->entryCount; ++i) {
    const ShapeEntry& from = entries[i];
    if (!from.shape) continue;
    // The rank moves on just for source slots that hold a shape, so source slots 0 and 2 around an
    // empty slot 1 map to clone entries 0 and 1.
    ShapeEntry& to = clone->entries[rank++];
    if (!AsConvex(from.shape) || !to.shape) continue;
    const f32 volume = VolumeOf(from.shape);
    // A shape without volume has no density: its mass is taken as it is.
    to.entryMass = volume != 0.0f ? VolumeOf(to.shape) * (from.entryMass / volume) : from.entryMass;
    clone->RefreshMass(true);
  }
  // Copied after the loop, because each RefreshMass in it can overwrite the centre and the
  // inertia.
  clone->centerOfMass = centerOfMass;
  clone->inertia = inertia;
  clone->ComputeInverseInertia();
  if (damping) {
    clone->SetLinearDamping(Vector4{damping->linear[0], damping->linear[1], damping->linear[2], 0.0f});
    clone->SetAngularDamping(damping->angular);
  }
  // Set after the mass work, since RefreshMass puts off the centre and inertia of a kinematic
  // body.
  clone->SetKinematic(state->IsKinematic());
  return clone;
}

}  // namespace Motion
