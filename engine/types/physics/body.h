// The engine's rigid body and body group. A physics::Body owns one library body (static
// or rigid) whose user pointer points back at it, and keeps what the library does not:
// the engine's unit conversions (densities relative to water, damping in [0, 1]), the
// scale of mass-scaled impulses, the body's role flags and its place on its world's body
// lists, the values it keeps while it floats in a fluid volume, and the touch, contact
// and fluid parameters its special kinds use. A physics::BodyGroup owns one library group
// and its bodies; it enters and leaves the world of its world index (in the published
// physics service) as a whole and stands on the world's group lists its bodies call for.
// Bodies and groups are made and destroyed only through the free functions below. Main
// thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/types/physics/contact.h"
#include "keel/core/types.h"

namespace Motion {
class Body;
class BodyGroup;
}  // namespace Motion

class ObjectHandle;
class PhyBody;

namespace physics {

class Body;
class BodyGroup;
class Cast;
class Constraint;
class ShapeInterface;
class World;

// How a body moves: left to the simulation, driven kinematically, by its parent
// constraint's motor, or not at all.
enum MotionMode : u32 {
  kMotionDynamic = 0,
  kMotionKinematic = 1,
  kMotionMotor = 2,
  kMotionStatic = 3,
};

// The arcsine by the polynomial approximation pi/2 - sqrt(1 - t) P(t), t = |x|, with x's
// sign (error below 2e-8 over [-1, 1]); x outside [-1, 1] is clamped.
f32 ApproxArcSine(f32 x);

// The library's twelve floats of a transform (three rotation rows, then the position)
// from an engine matrix's first three columns, and back (fourth column 0, 0, 0, 1).
void PackTransform(const mth::Matrix44& m, f32* out);
mth::Matrix44 UnpackTransform(const f32* packed);

// A body made by a physics object mirrors its settings in that object's entry (PhyBody):
// the setters of mass, density, centre of mass, dampings, gravity, sleeping, sleep values,
// enabling, kinematic state and contact reports write their new values into it, so that a
// copy of the entry builds the same body.
class BodyInterface {
 public:
  virtual ~BodyInterface() = default;
  virtual BodyGroup* GetGroup() = 0;
  // Position among the group's bodies, -1 when absent.
  virtual s32 GetIndexInGroup() = 0;
  virtual bool IsStatic() = 0;
  virtual u32 GetShapeCount() = 0;
  // The shape handle of the index-th occupied slot; null outside the count.
  virtual ShapeInterface* GetShape(u32 index) = 0;
  virtual s32 FindShape(const ShapeInterface* shape) = 0;
  // Minimum x, y, z, then maximum x, y, z, in the world.
  virtual void GetBounds(f32* out) = 0;
  // The velocity and impulse operations do nothing on a static body, and change a
  // sleeping body only with wake (which wakes it).
  virtual void SetLinearVelocity(const mth::Vector3& velocity, bool wake) = 0;
  virtual mth::Vector3 GetLinearVelocity() = 0;
  virtual void SetAngularVelocity(const mth::Vector3& velocity, bool wake) = 0;
  virtual mth::Vector3 GetAngularVelocity() = 0;
  // scaleByMass: the impulse times m / sqrt(0.4 + 0.6 m), the impulse scale and the
  // fluid impulse factor of the volume the body is in. pullToCentre: the point moves 60%
  // of the way to the centre of mass.
  virtual void ApplyLinearImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) = 0;
  virtual void ApplyImpulseAtPoint(const mth::Vector3& impulse, const mth::Vector3& point, bool scaleByMass,
                                   bool pullToCentre, bool wake) = 0;
  // Always wakes.
  virtual void ApplyLocalImpulseAtLocalPoint(const mth::Vector3& impulse, const mth::Vector3& point,
                                             bool scaleByMass, bool pullToCentre) = 0;
  virtual void ApplyAngularImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) = 0;
  // Mass and density (relative to water: a density d is d x 1000 kg per cubic unit).
  virtual void SetMass(f32 mass) = 0;
  virtual f32 GetMass() = 0;
  virtual void SetDensity(f32 density) = 0;
  // 0.05 for a body without volume.
  virtual f32 GetDensity() = 0;
  virtual f32 GetVolume() = 0;
  virtual void SetCenterOfMass(const mth::Vector3& centre) = 0;
  virtual mth::Vector3 GetCenterOfMass() = 0;
  virtual mth::Vector3 GetWorldCenterOfMass() = 0;
  virtual void ResetCenterOfMass() = 0;
  // Three rows; the identity for a static body.
  virtual void GetInertia(f32* out) = 0;
  // Damping in [0, 1] (a value d leaves 10^(-6 d) of a velocity per second); while the
  // body is immersed the values are kept for when it leaves.
  virtual void SetLinearDamping(f32 damping) = 0;
  virtual f32 GetLinearDamping() = 0;
  virtual void SetAngularDamping(f32 damping) = 0;
  virtual f32 GetAngularDamping() = 0;
  virtual void SetTransform(const mth::Matrix44& transform) = 0;
  virtual mth::Matrix44 GetTransform() = 0;
  virtual void SetPosition(const mth::Vector3& position) = 0;
  virtual mth::Vector3 GetPosition() = 0;
  // Operations on every shape of the body, first to last.
  virtual void SetShapesCollisionGroup(u32 group, bool updateRules) = 0;
  virtual void SetShapesCollisionRules(u64 rules) = 0;
  virtual void SetShapesLocalCollisionLayer(u32 layer) = 0;
  virtual void SetShapesLocalResponseFlags(u32 flags) = 0;
  virtual bool AnyShapeCollides() = 0;
  virtual bool AnyShapeHasContactResponse() = 0;
  virtual void SetShapesQueryFlags(u64 flags) = 0;
  virtual u64 GetQueryFlags() = 0;
  virtual void SetShapesContactResponse(bool on) = 0;
  virtual void SetShapesCollisionsEnabled(bool on) = 0;
  virtual void SetIgnoresGravity(bool ignores) = 0;
  virtual bool IgnoresGravity() = 0;
  virtual void SetCanSleep(bool canSleep) = 0;
  virtual bool CanSleep() = 0;
  // The body's own sleep thresholds; -1 = the world's default.
  virtual void SetSleepLinearThreshold(f32 speed) = 0;
  virtual f32 GetSleepLinearThreshold() = 0;
  virtual void SetSleepAngularThreshold(f32 speed) = 0;
  virtual f32 GetSleepAngularThreshold() = 0;
  virtual void SetSleepDelay(f32 seconds) = 0;
  virtual f32 GetSleepDelay() = 0;
  virtual bool IsSleeping() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetReportsContactsA(bool on) = 0;
  virtual bool ReportsContactsA() = 0;
  virtual void SetReportsContactsB(bool on) = 0;
  virtual bool ReportsContactsB() = 0;
  virtual u32 GetContactDetailCount() = 0;
  // Null past the count.
  virtual ContactDetail* GetContactDetail(u32 index) = 0;
  virtual void SetKinematic(bool kinematic) = 0;
  virtual bool IsKinematic() = 0;
  // A one-step move with the library: a free body is placed, any other body is carried
  // there by its velocities within the next sub-step.
  virtual void MoveToPosition(const mth::Vector3& position) = 0;
  virtual void MoveToTransform(const mth::Matrix44& transform) = 0;
  virtual bool IsFluidVolume() = 0;
  virtual void SetFluidDensity(f32 value) = 0;
  virtual f32 GetFluidDensity() = 0;
  virtual void SetFluidHorizontalDamping(f32 value) = 0;
  virtual f32 GetFluidHorizontalDamping() = 0;
  virtual void SetFluidVerticalDamping(f32 value) = 0;
  virtual f32 GetFluidVerticalDamping() = 0;
  virtual void SetFluidAngularDamping(f32 value) = 0;
  virtual f32 GetFluidAngularDamping() = 0;
  virtual Body* GetFluidVolume() = 0;
  virtual bool IsTouchBody() = 0;
  virtual void SetTouchPushStrength(f32 value) = 0;
  virtual f32 GetTouchPushStrength() = 0;
  virtual void SetTouchPushReach(f32 value) = 0;
  virtual f32 GetTouchPushReach() = 0;
  // A MotionMode below 3; other values change nothing.
  virtual void SetMotionMode(u32 mode) = 0;
  virtual MotionMode GetMotionMode() = 0;
  // The hierarchy of the physics-object entry that mirrors the body (none: nothing, -1, 0,
  // -1); the indices are positions in the physics object's body list.
  virtual void SetParentEntry(s32 entry) = 0;
  virtual s32 GetParentEntry() = 0;
  virtual u32 GetChildEntryCount() = 0;
  virtual s32 GetChildEntry(u32 index) = 0;
};

class Body final : public BodyInterface {
 public:
  // Role flags.
  enum Flag : u32 {
    kFlagEnabled = 0x1,
    kFlagOwnerApplying = 0x2,
    kFlagReportsA = 0x4,
    kFlagReportsB = 0x8,
    kFlagTimerReports = 0x10,
    kFlagKeepsEvents = 0x40,
    kFlagObjectMark = 0x80,
    kFlagTouch = 0x100,
    kFlagTouchOption = 0x200,
    kFlagFluidVolume = 0x400,
    kFlagOwnerActive = 0x800,
    kFlagImmersed = 0x1000,
    kFlagSuspendsOverlaps = 0x2000,
    kFlagTouchOption2 = 0x4000,
    kFlagContactBody = 0x8000,
  };
  static constexpr u32 kInitialFlags = kFlagEnabled | kFlagOwnerApplying | kFlagOwnerActive;
  // The values of the saved fields while the body is in no fluid.
  static constexpr f32 kNoSavedValue = -1.0f;

  // The engine body of a library body, or null.
  static Body* FromLibrary(const Motion::Body* body);

  // Frees the arrays; the library body is gone already (DestroyBody).
  ~Body() override;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  BodyGroup* GetGroup() override { return m_Group; }
  s32 GetIndexInGroup() override;
  bool IsStatic() override;
  u32 GetShapeCount() override;
  ShapeInterface* GetShape(u32 index) override;
  s32 FindShape(const ShapeInterface* shape) override;
  void GetBounds(f32* out) override;
  void SetLinearVelocity(const mth::Vector3& velocity, bool wake) override;
  mth::Vector3 GetLinearVelocity() override;
  void SetAngularVelocity(const mth::Vector3& velocity, bool wake) override;
  mth::Vector3 GetAngularVelocity() override;
  void ApplyLinearImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) override;
  void ApplyImpulseAtPoint(const mth::Vector3& impulse, const mth::Vector3& point, bool scaleByMass,
                           bool pullToCentre, bool wake) override;
  void ApplyLocalImpulseAtLocalPoint(const mth::Vector3& impulse, const mth::Vector3& point, bool scaleByMass,
                                     bool pullToCentre) override;
  void ApplyAngularImpulse(const mth::Vector3& impulse, bool scaleByMass, bool wake) override;
  void SetMass(f32 mass) override;
  f32 GetMass() override;
  void SetDensity(f32 density) override;
  f32 GetDensity() override;
  f32 GetVolume() override;
  void SetCenterOfMass(const mth::Vector3& centre) override;
  mth::Vector3 GetCenterOfMass() override;
  mth::Vector3 GetWorldCenterOfMass() override;
  void ResetCenterOfMass() override;
  void GetInertia(f32* out) override;
  void SetLinearDamping(f32 damping) override;
  f32 GetLinearDamping() override;
  void SetAngularDamping(f32 damping) override;
  f32 GetAngularDamping() override;
  void SetTransform(const mth::Matrix44& transform) override;
  mth::Matrix44 GetTransform() override;
  void SetPosition(const mth::Vector3& position) override;
  mth::Vector3 GetPosition() override;
  void SetShapesCollisionGroup(u32 group, bool updateRules) override;
  void SetShapesCollisionRules(u64 rules) override;
  void SetShapesLocalCollisionLayer(u32 layer) override;
  void SetShapesLocalResponseFlags(u32 flags) override;
  bool AnyShapeCollides() override;
  bool AnyShapeHasContactResponse() override;
  void SetShapesQueryFlags(u64 flags) override;
  u64 GetQueryFlags() override;
  void SetShapesContactResponse(bool on) override;
  void SetShapesCollisionsEnabled(bool on) override;
  void SetIgnoresGravity(bool ignores) override;
  bool IgnoresGravity() override;
  void SetCanSleep(bool canSleep) override;
  bool CanSleep() override;
  void SetSleepLinearThreshold(f32 speed) override;
  f32 GetSleepLinearThreshold() override;
  void SetSleepAngularThreshold(f32 speed) override;
  f32 GetSleepAngularThreshold() override;
  void SetSleepDelay(f32 seconds) override;
  f32 GetSleepDelay() override;
  bool IsSleeping() override;
  void SetEnabled(bool enabled) override;
  bool IsEnabled() override { return (m_Flags & kFlagEnabled) != 0; }
  // The three report setters also copy the value into the physics-object body's flags.
  void SetReportsContactsA(bool on) override;
  bool ReportsContactsA() override { return (m_Flags & kFlagReportsA) != 0; }
  void SetReportsContactsB(bool on) override;
  bool ReportsContactsB() override { return (m_Flags & kFlagReportsB) != 0; }
  u32 GetContactDetailCount() override { return m_ContactDetails.Count(); }
  ContactDetail* GetContactDetail(u32 index) override;
  void SetKinematic(bool kinematic) override;
  bool IsKinematic() override;
  void MoveToPosition(const mth::Vector3& position) override;
  void MoveToTransform(const mth::Matrix44& transform) override;
  bool IsFluidVolume() override { return (m_Flags & kFlagFluidVolume) != 0; }
  void SetFluidDensity(f32 value) override { m_Fluid.density = value; }
  f32 GetFluidDensity() override { return m_Fluid.density; }
  void SetFluidHorizontalDamping(f32 value) override { m_Fluid.horizontalDamping = value; }
  f32 GetFluidHorizontalDamping() override { return m_Fluid.horizontalDamping; }
  void SetFluidVerticalDamping(f32 value) override { m_Fluid.verticalDamping = value; }
  f32 GetFluidVerticalDamping() override { return m_Fluid.verticalDamping; }
  void SetFluidAngularDamping(f32 value) override { m_Fluid.angularDamping = value; }
  f32 GetFluidAngularDamping() override { return m_Fluid.angularDamping; }
  Body* GetFluidVolume() override { return m_FluidVolume; }
  bool IsTouchBody() override { return (m_Flags & kFlagTouch) != 0; }
  void SetTouchPushStrength(f32 value) override { m_Touch.pushStrength = value; }
  f32 GetTouchPushStrength() override { return m_Touch.pushStrength; }
  void SetTouchPushReach(f32 value) override { m_Touch.pushReach = value; }
  f32 GetTouchPushReach() override { return m_Touch.pushReach; }
  void SetMotionMode(u32 mode) override;
  MotionMode GetMotionMode() override;
  void SetParentEntry(s32 entry) override;
  s32 GetParentEntry() override;
  u32 GetChildEntryCount() override;
  s32 GetChildEntry(u32 index) override;

  // The non-virtual operations of the physics-object code.
  // The four scales; each is copied into the entry.
  void SetImpulseScale(f32 scale);
  f32 GetImpulseScale() const { return m_ImpulseScale; }
  void SetBuoyancyScale(f32 scale);
  f32 GetBuoyancyScale() const { return m_BuoyancyScale; }
  void SetPushScale(f32 scale);
  f32 GetPushScale() const { return m_PushScale; }
  void SetDragScale(f32 scale);
  f32 GetDragScale() const { return m_DragScale; }
  // Flag 0x2000; the entry's suspends-overlaps flag follows.
  void SetSuspendsOverlapCollisions(bool on);
  // The library's edge contacts: box and hull pairs with this body also test their edge
  // pairs; the entry's edge-contacts flag follows.
  void SetEdgeContacts(bool on);
  bool HasEdgeContacts() const;
  void SetParentMotorStrength(f32 strength);
  void SetKeepsContactEvents(bool on) { SetListFlag(kFlagKeepsEvents, on); }
  void SetTouchBody(bool on) { SetListFlag(kFlagTouch, on); }
  void SetContactBody(bool on) { SetListFlag(kFlagContactBody, on); }
  void SetTimerReports(bool on);
  // Flag 0x80, set or cleared even when unchanged; the lists stay as they are.
  void SetObjectMark(bool on) { m_Flags = on ? (m_Flags | kFlagObjectMark) : (m_Flags & ~kFlagObjectMark); }
  void SetOwnerApplying(bool on) { SetSimulationFlag(kFlagOwnerApplying, on); }
  void SetOwnerActive(bool on) { SetSimulationFlag(kFlagOwnerActive, on); }
  // Flag 0x400 set or cleared, then the lists (the fluid volume creation).
  void SetFluidVolumeFlag(bool on) { SetListFlag(kFlagFluidVolume, on); }

  // Drives a kinematic body toward the target within timeStep: the velocities that carry
  // it there, unless it is there already (velocities near zero are left) or they would
  // pass a limit, in which case it is placed at the target. A time step that is not
  // positive and finite places it too.
  void DriveToTransform(const mth::Matrix44& target, f32 timeStep, f32 linearLimit, f32 angularLimit);
  // A motor-driven body: its parent constraint's motor turns toward the target.
  void DriveConstraintToTransform(const mth::Matrix44& target);
  // Joins or leaves the world's body lists 5 to 10 by its flags; removing: leaves all.
  void UpdateWorldLists(bool removing);
  // Simulated while flags 0x1, 0x2 and 0x800 are all set; tells the library and updates
  // the body's and the group's lists.
  void UpdateSimulationState();
  // The library stops colliding the body with the bodies overlapping it, recording the
  // pairs in the world so that they collide again once apart.
  void SuspendOverlapCollisions();
  // Whether the body's box still overlaps a body of the other's group (the check of a
  // suspended pair).
  bool OverlapsGroupOf(Body* other);

  // A contact detail added to the body's (the contact services build them; tests too).
  void AddContactDetail(const ContactDetail& detail);

  // The contact services. After every sub-step: the library's contact reports (list 5)
  // and trigger pairs (list 6) are appended to the body's; the arrays keep their capacity,
  // at least 50 records, grown to 120% of what the library has when it does not fit.
  void FetchPairs();
  void FetchReports();
  // Once a frame: the fetched pairs become this frame's contact events (then the pending
  // events); the fetched reports become one contact detail per other body. Pairs and
  // reports of a game object with flag 0x2 give none.
  void BuildContactEvents();
  void BuildContactDetails();
  // The events and pending events go (withPairs: the fetched pairs and their counts too);
  // the details go (withReports: the fetched reports too). Capacities stay.
  void ClearContacts(bool withPairs);
  void ClearContactDetails(bool withReports);
  // This frame's events (a body's own name it as A) and those other bodies posted.
  u32 GetContactEventCount() const { return m_ContactEvents.Count(); }
  // Null past the count.
  ContactEvent* GetContactEvent(u32 index);
  u32 GetPendingEventCount() const { return m_PendingEvents.Count(); }
  const ContactEvent* GetPendingEvent(u32 index) const;
  // The fetch arrays' capacities (tests).
  u32 GetPairCapacity() const { return m_PairRecords.Capacity(); }
  u32 GetReportCapacity() const { return m_ContactReports.Capacity(); }
  // The game object of the owner modifier of the body's group, or null.
  GameObject* GetGameObject();
  // The groups holding a report of the body; each is told when the body leaves its contacts.
  void AddReportOwner(BodyGroup* group);
  void RemoveReportOwner(BodyGroup* group);

  // Stops taking part in the contact bookkeeping and in other groups' reports: a body not
  // keeping events itself fetches and builds them first; every other body keeping events
  // that touched it gets a pending kind-3 event and its events naming it turn kind 3. A
  // fluid volume lets its immersed bodies go.
  void LeaveContacts();
  // A fluid volume being removed: the bodies in it leave it; its splash records go.
  void DetachFromFluids();
  // A fluid volume: the splash records of bodies whose contact ended with their removal go.
  void DropEndedSplashes();

  // Before every sub-step, for a body in a fluid volume: the buoyancy impulse of the part
  // below the volume's surface (a wave near the camera), at a point moved toward the
  // submerged side. The point and the submerged fraction are kept.
  void ApplyBuoyancy(f32 dt);
  const mth::Vector3& GetBuoyancyPoint() const { return m_BuoyancyPoint; }
  f32 GetSubmergedFraction() const { return m_SubmergedFraction; }
  // Once a frame, for a fluid volume: bodies beginning to touch it enter it (splash effect,
  // sound and a wake record for the first body of their group), bodies ending leave it;
  // then the wake effects follow their bodies.
  void UpdateFluidVolume(f32 dt);
  u32 GetSplashRecordCount() const { return m_SplashRecords.Count(); }
  // The wake effect object and the body it follows; null past the count.
  GameObject* GetSplashEffect(u32 index) const;
  Body* GetSplashBody(u32 index) const;
  // Once a frame: a touch body pushes the dynamic bodies it touches out of its way; a
  // contact body drags the dynamic bodies lying on it as it turns.
  void PushTouchingBodies(f32 dt);
  void DragTouchingBodies(f32 dt);

  // Entering and leaving a fluid volume: the engine damping and sleep values are kept
  // while immersed, the library takes the volume's; leaving gives the kept ones back.
  void SetFluidVolume(Body* volume);

  Motion::Body* GetLibraryBody() const { return m_Body; }
  u32 GetFlags() const { return m_Flags; }
  Constraint* GetParentConstraint() const { return m_ParentConstraint; }
  void SetParentConstraint(Constraint* constraint) { m_ParentConstraint = constraint; }
  PhyBody* GetEntry() const { return m_Entry; }
  // The physics-object body that mirrors this one (null: none).
  void SetEntry(PhyBody* entry) { m_Entry = entry; }
  f32 GetSavedLinearDamping() const { return m_SavedLinearDamping; }
  f32 GetSavedAngularDamping() const { return m_SavedAngularDamping; }
  // The fluid volume parameters (a fluid volume's block) and the touch and contact ones.
  struct FluidParameters {
    f32 density = 0.4f;
    f32 horizontalDamping = 0.2f;
    f32 verticalDamping = 0.4f;
    f32 angularDamping = 0.2f;
    f32 riseSpeedLimit = 0.4f;
    f32 sleepLinear = 0.05f;
    f32 sleepAngular = 0.05f;
    f32 sleepDelay = 0.5f;
    f32 wavePeriod = 3.0f;
    f32 waveAmplitude = 0.02f;
    f32 waveSpeed = 1.0f;
    f32 impulseFactor = 0.5f;
  };
  struct TouchParameters {
    f32 pushStrength = 30.0f;
    f32 pushReach = 0.2f;
    f32 lateralPush = 0.5f;
    f32 velocityCorrection = 0.5f;
    s32 boneIds[4] = {-1, -1, -1, -1};
    f32 contactDrag = 1.0f;
    f32 contactForwardPush = 3.0f;
  };
  const FluidParameters& GetFluidParameters() const { return m_Fluid; }
  const TouchParameters& GetTouchParameters() const { return m_Touch; }
  // The physics-object body stores its parameters here when it builds the body.
  FluidParameters& EditFluidParameters() { return m_Fluid; }
  TouchParameters& EditTouchParameters() { return m_Touch; }
  // The touch body's options (flags 0x200 and 0x4000).
  void SetTouchOption(bool on) { SetListFlag(kFlagTouchOption, on); }
  void SetTouchOption2(bool on) { SetListFlag(kFlagTouchOption2, on); }

 private:
  friend Body* CreateBody(const char* name, BodyGroup* group, bool rigid);
  friend void DestroyBody(Body* body);
  Body(Motion::Body* body, BodyGroup* group);

  bool Rigid() const;
  f32 MassScale();
  // The entry takes GetCenterOfMass and its centre-given flag.
  void CopyCentreToEntry();
  mth::Vector3 ScaledImpulse(const mth::Vector3& impulse, bool scaleByMass);
  // A list flag: nothing when unchanged, then the lists.
  void SetListFlag(u32 flag, bool on);
  void SetSimulationFlag(u32 flag, bool on);
  // The library damping of an engine value.
  void ApplyLinearDamping();
  void ApplyAngularDamping();
  // The engine world whose lists the body stands on (its group's world index), or null.
  World* ListWorld() const;
  // The bodies overlapping the body's box, at most capacity.
  u32 FindOverlappingBodies(Body** out, u32 capacity);
  Cast* OverlapOfBounds(BodyGroup* only, u32 hitLimit);
  bool OnEventList() const;
  // The volume's effect duplicated at the position, switched on and its particles scaled;
  // null without an effect or a copy.
  static GameObject* DuplicateEffect(GameObject* effect, const mth::Vector3& position, f32 scale);
  // The other body of an event this touch or contact body acts on: dynamic, and neither of
  // this body's game object nor of that object's father.
  Body* ActedOn(const ContactEvent& event);
  // The touch capsule placed between the four bones of the skeleton's pose.
  void PlaceTouchCapsule();
  // The splash records of the body go (null: all): each live effect stops and goes, its
  // reference is released, the last record takes the freed place.
  void RemoveSplashRecords(Body* body);

  PhyBody* m_Entry = nullptr;
  BodyGroup* m_Group = nullptr;
  Motion::Body* m_Body = nullptr;
  Constraint* m_ParentConstraint = nullptr;
  u32 m_Flags = kInitialFlags;
  f32 m_LinearDamping[3] = {};
  f32 m_AngularDamping = 0.0f;
  // Contact bookkeeping, filled by the contact services.
  Array<Motion::ContactReport> m_ContactReports;
  RecordArray<ContactDetail> m_ContactDetails;
  Array<Motion::TriggerPairReport> m_PairRecords;
  Array<u32> m_FetchCounts;
  RecordArray<ContactEvent> m_ContactEvents;
  RecordArray<ContactEvent> m_PendingEvents;
  f32 m_ImpulseScale = 0.4f;
  f32 m_BuoyancyScale = 0.4f;
  f32 m_PushScale = 1.0f;
  f32 m_DragScale = 1.0f;
  Body* m_FluidVolume = nullptr;
  f32 m_SavedLinearDamping = kNoSavedValue;
  f32 m_SavedAngularDamping = kNoSavedValue;
  f32 m_SavedSleepLinear = kNoSavedValue;
  f32 m_SavedSleepAngular = kNoSavedValue;
  f32 m_SavedSleepDelay = kNoSavedValue;
  mth::Vector3 m_BuoyancyPoint = {0.0f, 0.0f, 0.0f};
  f32 m_SubmergedFraction = 0.0f;
  TouchParameters m_Touch;
  FluidParameters m_Fluid;
  // A wake effect following a body in this fluid volume: the effect object duplicate and
  // a counted (weak) reference to it.
  struct SplashRecord {
    Body* body;
    GameObject* effect;
    ObjectHandle* handle;
  };
  Array<SplashRecord*> m_SplashRecords;
  Array<BodyGroup*> m_ReportOwners;
};

// What a body group asks of the object that owns it (a physics-object or event-zone
// modifier): its kind, the operations the group forwards, the copies of the group's
// settings the owner keeps, and for a physics object the motion sounds' keys and the
// object they attach to. Every operation but the kind does nothing by default.
class BodyGroupOwner {
 public:
  enum Kind : u32 { kPhysicsObject = 0, kEventZone = 1 };
  // The settings whose copies the owner keeps.
  enum Setting : u32 {
    kSettingMovingSpeed,
    kSettingMovingHysteresis,
    kSettingReportHoldTime,
    kSettingImpactThreshold,
    kSettingConnectivityPeriod,
    kSettingTracksMotion,
    kSettingPlaysMotionSounds,
    kSettingImpactInterruptsRolling,
  };
  virtual ~BodyGroupOwner() = default;
  virtual u32 GetOwnerKind() = 0;
  // The modifier that owns the group (contact events and details name it), or null.
  virtual Modifier* GetOwnerModifier() { return nullptr; }
  virtual void Refresh() {}
  virtual void Notify() {}
  virtual void SetPair(s32, s32) {}
  virtual void CopySetting(u32, f32) {}
  virtual void CopyTrackedBodies(const Array<s32>&) {}
  // The motion sounds: 0 = none.
  // The world's passes over groups of lists 0 (before the sub-steps) and 1 (after them).
  virtual void PreStep(f32) {}
  virtual void PostFrame() {}
  virtual u32 GetImpactSoundKey() { return 0; }
  virtual u32 GetRollingSoundKey() { return 0; }
  virtual void* GetSoundObject() { return nullptr; }
};

// The sound engine's calls the motion sounds make; the default set goes to the sound
// service, tests put a recording one in its place (SetMotionSoundCalls).
class MotionSoundCalls {
 public:
  // Instance state while it does not play.
  static constexpr u32 kStateIdle = 1;
  virtual ~MotionSoundCalls() = default;
  // The sound a key names, -1 without one.
  virtual s32 FindSound(u32 key) = 0;
  // A new instance of the key's sound for the owner (0: none), played attached to the
  // object at the volume.
  virtual u32 CreateInstance(u32 key, u32 flags, void* owner) = 0;
  virtual void Play(u32 handle, void* object, u32 volume) = 0;
  virtual u32 GetState(u32 handle) = 0;
  virtual void SetParameter(u32 handle, u32 parameter, f32 value) = 0;
  virtual void SetSoundVariant(void* owner, s32 sound, u32 variant) = 0;
  virtual void Stop(u32 handle) = 0;
};
// Null: the sound service's calls again.
void SetMotionSoundCalls(MotionSoundCalls* calls);
MotionSoundCalls& GetMotionSoundCalls();

// The report a group keeps: a copy of the contact detail of one of its bodies (no body:
// no report).
struct ContactReport {
  Body* body = nullptr;
  ContactDetail detail;
};

class BodyGroupInterface {
 public:
  // Frees the tracked-body array; the reports are reset.
  virtual ~BodyGroupInterface() = default;
  virtual BodyGroupOwner* GetPhysicsObject() = 0;
  virtual BodyGroupOwner* GetEventZone() = 0;
  virtual void OwnerRefresh() = 0;
  virtual World* GetWorld() const = 0;
  virtual bool IsInWorld() const = 0;
  virtual void AddToWorld() = 0;
  virtual void RemoveFromWorld() = 0;
  virtual void SetBodiesEnabled(bool enabled) = 0;
  virtual u32 GetBodyCount() const = 0;
  virtual Body* GetBody(u32 index) const = 0;
  virtual void DestroyBodyAt(u32 index) = 0;
  virtual u32 GetConstraintCount() const = 0;
  virtual Constraint* GetConstraint(u32 index) const = 0;
  virtual void DestroyConstraintAt(u32 index) = 0;
  // Minimum then maximum corner; unchanged when no body takes part in the simulation.
  virtual void GetBounds(f32* out) = 0;
  virtual void OwnerNotify() = 0;
  // From body 0, one-way, with probe factor 0.5.
  virtual void CheckConnectivityNow() = 0;
  virtual void OwnerSetPair(s32 a, s32 b) = 0;
  virtual void SetTracksMotion(bool on) = 0;
  virtual bool TracksMotion() const = 0;
  virtual void AddTrackedBody(s32 index) = 0;
  virtual void ClearTrackedBodies() = 0;
  virtual u32 GetTrackedBodyCount() = 0;
  // -1 past the count.
  virtual s32 GetTrackedBody(u32 position) = 0;
  virtual void SetMovingSpeed(f32 speed) = 0;
  virtual f32 GetMovingSpeed() = 0;
  virtual void SetMovingHysteresis(f32 hysteresis) = 0;
  virtual f32 GetMovingHysteresis() = 0;
  virtual void SetReportHoldTime(f32 seconds) = 0;
  virtual f32 GetReportHoldTime() = 0;
  virtual u32 GetMotionState() = 0;
  virtual const ContactReport& GetReportA() = 0;
};

class BodyGroup final : public BodyGroupInterface {
 public:
  // The motion state bits: each frame one of each pair, and the impact bit.
  enum MotionStateBit : u32 {
    kContactEnded = 0x1,
    kNoContact = 0x2,
    kContactBegan = 0x4,
    kInContact = 0x8,
    kStopped = 0x10,
    kStill = 0x20,
    kStartedMoving = 0x40,
    kMoving = 0x80,
    kImpact = 0x100,
  };
  static constexpr u32 kInitialMotionState = kNoContact | kStill;
  // The motion sounds wait this many physics steps after the owner became active.
  static constexpr u32 kSoundDelaySteps = 20;
  static constexpr u32 kSoundParameter = 125;

  static BodyGroup* FromLibrary(const Motion::BodyGroup* group);

  // Frees the group's own records; the library group is gone already (DestroyBodyGroup).
  ~BodyGroup() override;
  BodyGroup(const BodyGroup&) = delete;
  BodyGroup& operator=(const BodyGroup&) = delete;

  BodyGroupOwner* GetPhysicsObject() override;
  BodyGroupOwner* GetEventZone() override;
  void OwnerRefresh() override;
  // The world while the group is in it.
  World* GetWorld() const override { return m_World; }
  bool IsInWorld() const override;
  // Into the world of the group's world index (nothing when in a world already, or when
  // there is no such world), then the group's lists and every body's.
  void AddToWorld() override;
  // Out of its world: the bodies leave their contact bookkeeping, the library group its
  // world; then the group's lists and every body's.
  void RemoveFromWorld() override;
  void SetBodiesEnabled(bool enabled) override;
  u32 GetBodyCount() const override;
  // The engine body of the group's index-th library body (null without one or past the count).
  Body* GetBody(u32 index) const override;
  void DestroyBodyAt(u32 index) override;
  u32 GetConstraintCount() const override;
  // The engine constraint of the group's index-th library joint (null without one).
  Constraint* GetConstraint(u32 index) const override;
  void DestroyConstraintAt(u32 index) override;
  void GetBounds(f32* out) override;
  void OwnerNotify() override;
  void CheckConnectivityNow() override;
  void OwnerSetPair(s32 a, s32 b) override;
  void SetTracksMotion(bool on) override;
  bool TracksMotion() const override { return m_TracksMotion; }
  void AddTrackedBody(s32 index) override;
  void ClearTrackedBodies() override;
  u32 GetTrackedBodyCount() override { return m_TrackedBodies.Count(); }
  s32 GetTrackedBody(u32 position) override;
  void SetMovingSpeed(f32 speed) override;
  f32 GetMovingSpeed() override { return m_MovingSpeed; }
  void SetMovingHysteresis(f32 hysteresis) override;
  f32 GetMovingHysteresis() override { return m_MovingHysteresis; }
  void SetReportHoldTime(f32 seconds) override;
  f32 GetReportHoldTime() override { return m_ReportHoldTime; }
  u32 GetMotionState() override { return m_MotionState; }
  const ContactReport& GetReportA() override { return m_ReportA; }

  void SetImpactThreshold(f32 threshold);
  void SetPlaysMotionSounds(bool on);
  void SetImpactInterruptsRolling(bool on);
  void SetConnectivityPeriod(f32 seconds);
  f32 GetConnectivityPeriod() const { return m_ConnectivityPeriod; }
  void SetOwner(BodyGroupOwner* owner) { m_Owner = owner; }
  BodyGroupOwner* GetOwner() const { return m_Owner; }
  // The physics step count when the owner became active.
  void SetSoundDelayStart(u32 steps) { m_SoundDelayStart = steps; }
  // The physics step count when the group was made.
  u32 GetCreationStep() const { return m_CreationStep; }
  // Reasons 0 to 2: report B of the body resets the motion tracking, report A of it is cleared.
  void DropReportsOfBody(Body* body, u32 reason);
  // Starts the key's sound as the motion sounds start (the owner's object, full volume)
  // with that material variant: the instance handle, 0 when none.
  u32 StartSound(u32 key, u32 variant);
  // The sound value of the surface under report B's contact point (a ray of length 1 from it
  // along the contact normal): 0 without a report, a hit or a game material there.
  u32 GetSurfaceSoundVariant();

  // The world passes: motion tracking (list 2), motion sounds (list 3), connectivity (list 4).
  void TrackMotion(f32 time);
  void PlayMotionSounds();
  void RunConnectivityCheck(f32 time);
  const mth::Vector3& GetCurrentVelocity() const { return m_CurrentVelocity; }
  u32 GetImpactSound() const { return m_ImpactSound; }
  u32 GetRollingSound() const { return m_RollingSound; }

  // Joins or leaves the world's group lists 0 to 4 by its bodies' state.
  void UpdateWorldLists();
  bool IsDestroying() const { return m_Destroying; }
  s32 GetWorldIndex() const { return m_WorldIndex; }
  Motion::BodyGroup* GetLibraryGroup() const { return m_Group; }
  // The engine world of the group's world index in the published service, or null.
  World* IndexedWorld() const;

 private:
  friend BodyGroup* CreateBodyGroup(const char* name, s32 worldIndex);
  friend void DestroyBodyGroup(BodyGroup* group);
  BodyGroup(Motion::BodyGroup* group, s32 worldIndex);

  void CopyToOwner(u32 setting, f32 value);
  // The report's body registration follows the report.
  void SetReport(ContactReport& report, const ContactReport& value);
  // Velocities 0, not moving, no hold, state 0x22, report B cleared.
  void ResetMotionTracking();
  void StopMotionSounds();
  // The connectivity check below body p, each body visited once.
  void CheckBody(u32 p, const mth::Vector3& target, bool fixed, bool twoWay, f32 probe, Array<u8>& visited);
  // The path from the parent's centre c to the child's centre d: with a probe factor, a ray
  // out of the child moves d toward the child's surface; then a ray from c to d (and back,
  // two-way) through the first world. One-way: clear when nothing is hit; two-way: when
  // both rays agree.
  bool IsPathClear(Body* child, const mth::Vector3& c, const mth::Vector3& d, bool twoWay, f32 probe);

  BodyGroupOwner* m_Owner = nullptr;
  Motion::BodyGroup* m_Group = nullptr;
  bool m_Destroying = false;
  s32 m_WorldIndex = 0;
  World* m_World = nullptr;
  bool m_TracksMotion = false;
  Array<s32> m_TrackedBodies;
  mth::Vector3 m_PreviousVelocity = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_CurrentVelocity = {0.0f, 0.0f, 0.0f};
  f32 m_ImpactThreshold = 1.0f;
  f32 m_MovingSpeed = 0.3f;
  f32 m_MovingHysteresis = 0.2f;
  bool m_Moving = false;
  f32 m_ReportHoldTime = 0.5f;
  ContactReport m_ReportA;
  f32 m_ReportHoldLeft = 0.0f;
  u32 m_MotionState = kInitialMotionState;
  ContactReport m_ReportB;
  u32 m_SoundDelayStart = 0;
  u32 m_CreationStep = 0;
  bool m_PlaysMotionSounds = false;
  bool m_ImpactInterruptsRolling = false;
  u32 m_ImpactSound = 0;
  u32 m_RollingSound = 0;
  u32 m_ThirdSound = 0;
  f32 m_ConnectivityPeriod = -1.0f;
  f32 m_ConnectivityTimer = 0.0f;
};

// A new rigid body in the group's library group, its group's lists updated; null
// without a group, when the library gives no body, or when the wrapper cannot be had
// (the library body goes again).
Body* CreateDynamicBody(const char* name, BodyGroup* group);
// A static body; its group's lists are left.
Body* CreateStaticBody(const char* name, BodyGroup* group);
// Kinematic rigid bodies reporting contacts and keeping contact events: a contact body
// drags what lies on it, a touch body pushes what it touches.
Body* CreateKinematicContactBody(const char* name, BodyGroup* group);
Body* CreateKinematicTouchBody(const char* name, BodyGroup* group);
// A static body reporting contacts, keeping contact events, on the fluid volume list.
Body* CreateFluidVolumeBody(const char* name, BodyGroup* group);
// The body leaves its contacts and lists; its shapes (last first), the group's joints
// naming it (last first) and its library body go, then the wrapper. Null: nothing.
void DestroyBody(Body* body);

// A new library group of that name with its engine group for the world of that index in
// the physics service; null when the library gives none or the wrapper cannot be had.
BodyGroup* CreateBodyGroup(const char* name, s32 worldIndex);
// Destroys the bodies (last first), takes the group out of its world and off the lists,
// destroys the library group, then the wrapper. Null: nothing.
void DestroyBodyGroup(BodyGroup* group);

}  // namespace physics
