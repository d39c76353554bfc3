// The rigid body (kind 0x8002): a static body that the world moves. Its mass, centre
// of mass and inertia come from the shape entries (each entry keeps its own mass); it
// takes impulses, advances its transform by its velocities about its centre of mass
// and decides when it may fall asleep. Two optional records come from their pools when
// the host sets them: damping (pool 11) and sleep thresholds (pool 12).
#pragma once

#include "motion/world/staticbody.h"

namespace Motion {

// Linear damping per axis and angular damping; all 0 gives the record back.
struct DampingRecord {
  f32 linear[3];
  f32 angular;
};

// Per-body sleep thresholds; -1 means the world's value applies. All -1 gives the
// record back.
struct SleepThresholds {
  f32 linearSpeed;
  f32 angularSpeed;
  f32 time;
  f32 reserved;
};

class RigidBody final : public StaticBody {
 public:
  // A new rigid body from its pool (mass 0, identity inertia), or null.
  static RigidBody* Create(const char* name);
  static void operator delete(void* storage) noexcept;
  // Gives the optional records back.
  ~RigidBody() override;

  bool IsKindOf(u16 kind) const override { return kind == BodyKind::kStatic || kind == BodyKind::kRigid; }
  // Turns the rotation by the angular velocity (above single-precision epsilon) and
  // moves the centre of mass along the linear velocity.
  void Integrate(f32 dt) override;
  void UpdateSleep(f32 dt, f32 time, f32 linear, f32 angular) override;
  // Asleep, both velocities zero.
  void Deactivate() override;
  // Awake, sleep timer 0.
  void ResetSleep() override;
  Body* Clone(const char* name) const override;
  // The static body's chunks, then 0x1001 (required: mass, inverse mass, centre of mass,
  // inertia and inverse inertia rows), 0x1002 (required: linear and angular velocity),
  // 0x1003 (angular damping, then linear damping) and 0x1004 (sleep linear speed,
  // angular speed, time), the last two through the records' setters.
  bool Read(ChunkReader& reader) override;

  // The static body's operations, then the mass work: UpdateMass and the refresh after
  // adding and removing; the refresh after a transform change with update.
  s32 AddShape(Shape* shape, const Transform& local) override;
  void SetShapeTransform(u32 index, const Transform& local, bool update) override;
  void SetShapePosition(u32 index, const Vector4& translation, bool update) override;
  // The static body's removal, then UpdateMass and the refresh.
  void RemoveShape(u32 index) override;

  // The sum of the mass-bearing entries' masses and its inverse (0 for 0).
  void UpdateMass();
  // updateMass: UpdateMass first. A kinematic body only marks its mass properties
  // pending; any other gets its centre of mass and inertia and the mark cleared.
  void RefreshMass(bool updateMass);
  void ComputeCenterOfMass();
  // The entries' inertia about the centre of mass in body axes, then the inverse. A
  // body without entries keeps its inertia and only recomputes the inverse.
  void ComputeInertia();
  // A singular inertia (a body of point masses on one line) is inverted with a small
  // fraction of its trace added on the diagonal.
  void ComputeInverseInertia();
  // Scales the entry masses to the new total (shares it by volume when the old total is
  // 0), keeps the centre of mass, recomputes the inertia.
  void SetMass(f32 newMass);
  f32 GetTotalVolume() const;

  // Impulses; none changes a kinematic body.
  void ApplyLinearImpulse(const Vector4& impulse);
  void ApplyAngularImpulse(const Vector4& impulse);
  void ApplyImpulseAtPoint(const Vector4& impulse, const Vector4& worldPoint);
  void ApplyImpulseAtLocalPoint(const Vector4& localImpulse, const Vector4& localPoint);
  // The inverse inertia in world axes: R^T inverseInertia R.
  void GetWorldInverseInertia(Matrix33* out) const;

  // The optional records' setters: a value that leaves every field at its "none" value
  // gives the record back; an absent record is taken only for another value.
  void SetLinearDamping(const Vector4& linear);
  void SetAngularDamping(f32 angular);
  void SetSleepLinearSpeed(f32 value);
  void SetSleepAngularSpeed(f32 value);
  void SetSleepTime(f32 value);

  f32 mass = 0.0f;
  f32 inverseMass = 0.0f;
  Vector4 centerOfMass{};
  Matrix33 inertia{};
  Matrix33 inverseInertia{};
  Vector4 linearVelocity{};
  Vector4 angularVelocity{};
  DampingRecord* damping = nullptr;
  SleepThresholds* sleepThresholds = nullptr;

 private:
  explicit RigidBody(const char* name);
  // Stores value into field i of the sleep record (0 linear, 1 angular, 2 time).
  void SetSleepThreshold(u32 field, f32 value);
};

}  // namespace Motion
