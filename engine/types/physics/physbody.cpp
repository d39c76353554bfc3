#include "engine/types/physics/physbody.h"

#include <cmath>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"

namespace {

// The smallest shape record after its kind word: the transform alone.
constexpr u32 kPhyShapeRecordLeast = 64;

}  // namespace

// ---- PhyBody ----

PhyBody::PhyBody(s32 kind, PhyBodyOwner* owner)
    : m_blendStartPose(mth::Matrix44::Identity()), m_owner(owner), m_kind(kind) {}

PhyBody::~PhyBody() {
  if (physics::World* world = ListWorld()) world->RemoveFromList(physics::World::kListBlendingBodies, this);
  for (u32 i = 0; i < m_shapes.Count(); ++i) delete m_shapes[i];
  m_shapes.Free();
  if (m_body) {
    physics::Body* body = m_body;
    AttachBody(nullptr);
    physics::DestroyBody(body);
  }
  m_children.Free();
}

PhyBody* CreatePhyBody(s32 kind, PhyBodyOwner* owner) {
  switch (kind) {
    case PhyBody::kStatic:
    case PhyBody::kDynamic:
    case PhyBody::kKinematic:
      return new (std::nothrow) PhyBody(kind, owner);
    case PhyBody::kFluidVolume:
      return new (std::nothrow) PhyFluidVolume(owner);
    case PhyBody::kTouchBody:
      return new (std::nothrow) PhyTouchBody(owner);
    case PhyBody::kContactBody:
      return new (std::nothrow) PhyContactBody(owner);
    default:
      return nullptr;
  }
}

physics::World* PhyBody::ListWorld() const {
  if (m_body && m_body->GetGroup()) return m_body->GetGroup()->IndexedWorld();
  if (m_owner && m_owner->GetBodyGroup()) return m_owner->GetBodyGroup()->IndexedWorld();
  return nullptr;
}

bool PhyBody::IsBlending() const {
  physics::World* world = ListWorld();
  return world && world->GetList(physics::World::kListBlendingBodies).Find(const_cast<PhyBody*>(this)) >= 0;
}

bool PhyBody::IsDynamic() const { return m_body && !m_body->IsStatic(); }

const GmatLibrary* PhyBody::GetMaterialLibrary() { return m_owner ? m_owner->GetMaterialLibrary() : nullptr; }

const ObjectTransform* PhyBody::GetObjectTransform() { return m_owner ? m_owner->GetObjectTransform() : nullptr; }

void PhyBody::AddShape(PhyShape* shape) { m_shapes.Append(shape); }

void PhyBody::AttachBody(physics::Body* body) {
  if (m_body) m_body->SetEntry(nullptr);
  m_body = body;
  if (!m_body) return;
  m_body->SetEntry(this);
  const bool applying = m_owner && m_owner->IsApplying();
  if (((m_body->GetFlags() & physics::Body::kFlagOwnerApplying) != 0) != applying) m_body->SetOwnerApplying(applying);
}

void PhyBody::DetachFromEngine() {
  for (u32 i = 0; i < m_shapes.Count(); ++i)
    if (m_shapes[i]) m_shapes[i]->DropHandle();
  AttachBody(nullptr);
}

void PhyBody::SyncToObject() {
  if (!m_body) return;
  const ObjectTransform* transform = GetObjectTransform();
  mth::Matrix44 world;
  if (transform) m_body->SetTransform(transform->ToMatrix(world));
}

void PhyBody::Build() {
  physics::BodyGroup* group = m_owner ? m_owner->GetBodyGroup() : nullptr;
  physics::Body* body = nullptr;
  switch (m_kind) {
    case kStatic:
      body = physics::CreateStaticBody("", group);
      break;
    case kDynamic:
    case kKinematic:
      body = physics::CreateDynamicBody("", group);
      break;
    case kFluidVolume:
      body = physics::CreateFluidVolumeBody("", group);
      break;
    case kTouchBody:
      body = physics::CreateKinematicTouchBody("", group);
      break;
    case kContactBody:
      body = physics::CreateKinematicContactBody("", group);
      break;
    default:
      break;
  }
  AttachBody(body);
  ApplyToBody();
}

void PhyBody::ApplyToBody() {
  physics::Body* body = m_body;
  if (!body) return;
  for (u32 i = 0; i < m_shapes.Count(); ++i)
    if (m_shapes[i]) m_shapes[i]->CreatePhysicsShape();
  const bool dynamic = IsDynamic();
  if (m_bodyFlags & kMassGiven) {
    if (m_mass > 0.0f && m_mass != body->GetMass() && dynamic && body->GetVolume() != 0.0f) body->SetMass(m_mass);
  } else {
    if (m_density > 0.0f && m_density != body->GetDensity() && dynamic && body->GetVolume() != 0.0f)
      body->SetDensity(m_density);
  }
  m_mass = body->GetMass();
  m_density = body->GetDensity();
  body->SetReportsContactsA((m_bodyFlags & kReportsA) != 0);
  body->SetReportsContactsB((m_bodyFlags & kReportsB) != 0);
  body->SetTimerReports((m_bodyFlags & kTimerReports) != 0);
  if (dynamic) {
    body->SetLinearDamping(m_linearDamping);
    m_linearDamping = body->GetLinearDamping();
    body->SetAngularDamping(m_angularDamping);
    m_angularDamping = body->GetAngularDamping();
    body->SetSleepLinearThreshold(m_sleepLinearThreshold);
    m_sleepLinearThreshold = body->GetSleepLinearThreshold();
    body->SetSleepAngularThreshold(m_sleepAngularThreshold);
    m_sleepAngularThreshold = body->GetSleepAngularThreshold();
    body->SetSleepDelay(m_sleepDelay);
    m_sleepDelay = body->GetSleepDelay();
    if (m_impulseScale >= 0.0f) body->SetImpulseScale(m_impulseScale);
    m_impulseScale = body->GetImpulseScale();
    if (m_buoyancyScale >= 0.0f) body->SetBuoyancyScale(m_buoyancyScale);
    m_buoyancyScale = body->GetBuoyancyScale();
    if (m_pushScale >= 0.0f) body->SetPushScale(m_pushScale);
    m_pushScale = body->GetPushScale();
    if (m_dragScale >= 0.0f) body->SetDragScale(m_dragScale);
    m_dragScale = body->GetDragScale();
    if (m_bodyFlags & kCentreGiven)
      body->SetCenterOfMass(m_localCenterOfMass);
    else
      body->ResetCenterOfMass();
    if (m_kind == kDynamic || m_kind == kKinematic) body->SetKinematic(m_kind == kKinematic);
    body->SetIgnoresGravity((m_bodyFlags & kIgnoresGravity) != 0);
  }
  body->SetEnabled((m_bodyFlags & kDisabled) == 0);
  if (dynamic) body->SetCanSleep((m_bodyFlags & kNoSleep) == 0);
  SyncToObject();
  body->SetSuspendsOverlapCollisions((m_bodyFlags & kSuspendsOverlaps) != 0);
  body->SetEdgeContacts((m_bodyFlags & kEdgeContacts) != 0);
}

void PhyBody::ReadBack() {
  for (u32 i = 0; i < m_shapes.Count(); ++i)
    if (m_shapes[i]) m_shapes[i]->ReadBack();
  physics::Body* body = m_body;
  if (!body) return;
  const bool dynamic = IsDynamic();
  if (dynamic) {
    m_localCenterOfMass = body->GetCenterOfMass();
    m_mass = body->GetMass();
    m_density = body->GetDensity();
    m_linearDamping = body->GetLinearDamping();
    m_angularDamping = body->GetAngularDamping();
    m_sleepLinearThreshold = body->GetSleepLinearThreshold();
    m_sleepAngularThreshold = body->GetSleepAngularThreshold();
    m_sleepDelay = body->GetSleepDelay();
  }
  u32 flags = 0;
  if (body->ReportsContactsA()) flags |= kReportsA;
  if (body->ReportsContactsB()) flags |= kReportsB;
  if (dynamic && !body->CanSleep()) flags |= kNoSleep;
  if (dynamic && (m_kind == kDynamic || m_kind == kKinematic)) m_kind = body->IsKinematic() ? kKinematic : kDynamic;
  if (dynamic && body->IgnoresGravity()) flags |= kIgnoresGravity;
  if (!body->IsEnabled()) flags |= kDisabled;
  if (body->GetFlags() & physics::Body::kFlagSuspendsOverlaps) flags |= kSuspendsOverlaps;
  if (body->HasEdgeContacts()) flags |= kEdgeContacts;
  m_bodyFlags = flags;
}

bool PhyBody::ReadKindData(StreamReader&, loa::Interface*, u32) { return true; }

void PhyBody::OnResolved() {
  for (u32 i = 0; i < m_shapes.Count(); ++i)
    if (m_shapes[i]) m_shapes[i]->OnResolved();
}

bool PhyBody::ReadRecord(StreamReader& reader, loa::Interface* loading, u32 v) {
  auto f32At = [&](f32* out) { return reader.ReadF32(out, "") == 4; };
  auto u32At = [&](u32* out) { return reader.ReadU32(out) == 4; };
  auto skip = [&](u32 n) { return reader.Skip(n) == n; };
  if (v >= 2 && v <= 16 && !skip(24)) return false;
  if (v >= 48 && !(f32At(&m_sleepLinearThreshold) && f32At(&m_sleepAngularThreshold) && f32At(&m_sleepDelay)))
    return false;
  if (v >= 2) {
    if (!f32At(&m_linearDamping) || !f32At(&m_angularDamping)) return false;
    if (v <= 8 && !skip(4)) return false;
  }
  if (v >= 8 && v <= 18 && !skip(8)) return false;
  u32 shapeCount = 0;
  if (!u32At(&shapeCount)) return false;
  m_targetMode = 0;
  m_boneId = 0;
  if (v >= 18) {
    if (!u32At(&m_targetMode)) return false;
    if (v <= 43 && !skip(4)) return false;
    if (!u32At(&m_boneId)) return false;
  }
  m_parentIndex = -1;
  if (v >= 21) {
    u32 parent = 0;
    u32 childCount = 0;
    if (!u32At(&parent) || !u32At(&childCount)) return false;
    m_parentIndex = static_cast<s32>(parent);
    if (childCount > reader.BytesLeft() / 4) return false;
    for (u32 i = 0; i < childCount; ++i) {
      u32 child = 0;
      if (!u32At(&child) || !m_children.Append(child)) return false;
    }
  }
  if (v >= 24 && !(f32At(&m_mass) && f32At(&m_density))) return false;
  if (v >= 7 && ReadVector3(reader, &m_localCenterOfMass, "(mth::Vector3 &) m_localCenterOfMass") != 12) return false;
  if (v >= 25 && !f32At(&m_impulseScale)) return false;
  if (v >= 39 && !f32At(&m_buoyancyScale)) return false;
  if (v >= 38 && !f32At(&m_pushScale)) return false;
  if (v >= 54 && !f32At(&m_dragScale)) return false;
  m_bodyFlags = 1;
  if (v >= 15 && !u32At(&m_bodyFlags)) return false;
  if (v <= 35 && (m_bodyFlags & kOldKinematic) && m_kind == kDynamic) m_kind = kKinematic;
  m_reservedWord = 0;
  if (v >= 15 && !u32At(&m_reservedWord)) return false;
  // Every shape takes its kind word and at least its transform.
  if (shapeCount > reader.BytesLeft() / (4 + kPhyShapeRecordLeast)) return false;
  for (u32 i = 0; i < shapeCount; ++i) {
    u32 kind = 0;
    if (!u32At(&kind)) return false;
    PhyShape* shape = CreatePhyShape(static_cast<s32>(kind), this);
    if (!shape) return false;
    AddShape(shape);
    if (!shape->ReadRecord(reader, loading, v)) return false;
  }
  return ReadKindData(reader, loading, v);
}

void PhyBody::CopyFrom(const PhyBody& other, bool withShapes) {
  m_shapes.Clear();
  m_targetMode = other.m_targetMode;
  m_boneId = other.m_boneId;
  m_parentIndex = other.m_parentIndex;
  m_children.CopyFrom(other.m_children);
  m_blendMode = other.m_blendMode;
  m_blendTarget = other.m_blendTarget;
  m_blendRate = other.m_blendRate;
  m_blendProgress = other.m_blendProgress;
  m_blendStartPose = other.m_blendStartPose;
  m_mass = other.m_mass;
  m_density = other.m_density;
  m_sleepLinearThreshold = other.m_sleepLinearThreshold;
  m_sleepAngularThreshold = other.m_sleepAngularThreshold;
  m_sleepDelay = other.m_sleepDelay;
  m_linearDamping = other.m_linearDamping;
  m_angularDamping = other.m_angularDamping;
  m_impulseScale = other.m_impulseScale;
  m_buoyancyScale = other.m_buoyancyScale;
  m_pushScale = other.m_pushScale;
  m_dragScale = other.m_dragScale;
  m_bodyFlags = other.m_bodyFlags;
  m_reservedWord = other.m_reservedWord;
  if (withShapes) {
    for (u32 i = 0; i < other.m_shapes.Count(); ++i) {
      const PhyShape* source = other.m_shapes[i];
      PhyShape* shape = source ? CreatePhyShape(source->GetKind(), this) : nullptr;
      if (!shape) continue;
      shape->CopyFrom(*source);
      AddShape(shape);
    }
  }
  if (m_owner) m_owner->SortBodies();
}

PhyBody* PhyBody::Duplicate(PhyBodyOwner* owner) const {
  PhyBody* copy = CreatePhyBody(m_kind, owner);
  if (!copy) return nullptr;
  copy->CopyFrom(*this, false);
  copy->AttachBody(nullptr);
  for (u32 i = 0; i < m_shapes.Count(); ++i)
    if (m_shapes[i]) m_shapes[i]->DuplicateInto(copy);
  if (owner) owner->AddBody(copy);
  if (IsBlending())
    if (physics::World* world = ListWorld()) world->AddToList(physics::World::kListBlendingBodies, copy);
  return copy;
}

PhyShape* PhyBody::AddBuiltShape(PhyShape* shape, const mth::Matrix44& transform) {
  if (!shape) return nullptr;
  shape->m_transformInBody = transform;
  shape->CreatePhysicsShape();
  AddShape(shape);
  ReadBack();
  return shape;
}

PhyShape* PhyBody::AddSphereShape(f32 radius, const mth::Matrix44& transform) {
  auto* shape = static_cast<PhySphereShape*>(CreatePhyShape(PhyShape::kSphere, this));
  if (shape) shape->m_radius = radius;
  return AddBuiltShape(shape, transform);
}

PhyShape* PhyBody::AddBoxShape(const mth::Vector3& halfExtents, const mth::Matrix44& transform) {
  auto* shape = static_cast<PhyBoxShape*>(CreatePhyShape(PhyShape::kBox, this));
  if (shape) shape->halfExtents = halfExtents;
  return AddBuiltShape(shape, transform);
}

PhyShape* PhyBody::AddCapsuleShape(f32 radius, f32 halfHeight, const mth::Matrix44& transform) {
  auto* shape = static_cast<PhyCapsuleShape*>(CreatePhyShape(PhyShape::kCapsule, this));
  if (shape) {
    shape->m_radius = radius;
    shape->m_halfHeight = halfHeight;
  }
  return AddBuiltShape(shape, transform);
}

PhyShape* PhyBody::AddHullShape(RX3_Visual* geometry, const mth::Matrix44& transform) {
  if (!geometry) return nullptr;
  auto* shape = static_cast<PhyHullShape*>(CreatePhyShape(PhyShape::kHull, this));
  if (shape) shape->SetGeometry(geometry, true);
  return AddBuiltShape(shape, transform);
}

PhyShape* PhyBody::AddMeshShape(RX3_Visual* geometry, const GmatLibrary* library, const mth::Matrix44& transform) {
  if (!geometry) return nullptr;
  auto* shape = static_cast<PhyMeshShape*>(CreatePhyShape(PhyShape::kMesh, this));
  if (shape) {
    shape->SetGeometry(geometry, true);
    shape->m_materialLibrary = library;
  }
  return AddBuiltShape(shape, transform);
}

// ---- fluid volume ----

PhyFluidVolume::~PhyFluidVolume() {
  DropEffectObjects();
  m_effectKeys[0] = m_effectKeys[1] = 0;
  if (SLib::EngineBase* engine = SLib::GetEngine())
    if (auto* sound = static_cast<SLib::SoundData*>(GetSound())) engine->ReleaseResource(sound);
  m_sound = 0;
  m_soundKey = 0;
}

void* PhyFluidVolume::GetSound() const { return Keel::FromRef32(m_sound); }

void PhyFluidVolume::DropEffectObjects() {
  loa::Interface* loading = loa::GetInterface();
  for (void*& object : m_effectObjects) {
    if (object && loading) loading->Release(object);
    object = nullptr;
  }
}

void PhyFluidVolume::FindEffectObjects() {
  DropEffectObjects();
  loa::Interface* loading = loa::GetInterface();
  if (!loading) return;
  for (u32 i = 0; i < 2; ++i) {
    if (!m_effectKeys[i]) continue;
    m_effectObjects[i] = loading->ObjectOf(m_effectKeys[i]);
    if (m_effectObjects[i]) loading->AddRef(m_effectObjects[i]);
  }
}

void PhyFluidVolume::RequestSound(loa::Interface* loading) {
  if (SLib::EngineBase* engine = SLib::GetEngine())
    if (auto* sound = static_cast<SLib::SoundData*>(GetSound())) engine->ReleaseResource(sound);
  m_sound = 0;
  if (m_soundKey && m_soundArgument && loading)
    loading->Request(m_soundKey, &m_sound, &SLib::LoadSoundResource, m_soundArgument, 1);
}

bool PhyFluidVolume::ReadKindData(StreamReader& reader, loa::Interface* loading, u32 v) {
  auto f32At = [&](f32* out) { return reader.ReadF32(out, "") == 4; };
  auto u32At = [&](u32* out) { return reader.ReadU32(out) == 4; };
  if (v >= 45) {
    u32 count = 2;
    if (v > 50 && !u32At(&count)) return false;
    if (count > reader.BytesLeft() / 4) return false;
    // The body has two slots: further keys are read and dropped.
    for (u32 i = 0; i < count; ++i) {
      u32 key = 0;
      if (!u32At(&key)) return false;
      if (i < 2) m_effectKeys[i] = key;
    }
  }
  if (v >= 51) {
    u32 count = 0;
    if (!u32At(&count) || count > reader.BytesLeft() / 8) return false;
    // One sound slot: further sounds are read and dropped.
    for (u32 i = 0; i < count; ++i) {
      u32 key = 0;
      u32 argument = 0;
      if (!u32At(&key) || !u32At(&argument)) return false;
      if (i > 0) continue;
      m_soundKey = key;
      m_soundArgument = argument;
      RequestSound(loading);
    }
  }
  if (v >= 38 && !f32At(&m_fluid[0])) return false;
  if (v >= 43 && !f32At(&m_fluid[1])) return false;
  if (v >= 40 && !(f32At(&m_fluid[2]) && f32At(&m_fluid[3]))) return false;
  if (v >= 53 && !f32At(&m_fluid[4])) return false;
  if (v >= 49 && !(f32At(&m_fluid[5]) && f32At(&m_fluid[6]) && f32At(&m_fluid[7]))) return false;
  if (v >= 53 && !(f32At(&m_fluid[8]) && f32At(&m_fluid[9]) && f32At(&m_fluid[10]))) return false;
  return true;
}

void PhyFluidVolume::Build() {
  PhyBody::Build();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  body->SetFluidDensity(m_fluid[0]);
  body->SetFluidHorizontalDamping(m_fluid[1]);
  body->SetFluidVerticalDamping(m_fluid[2]);
  body->SetFluidAngularDamping(m_fluid[3]);
  physics::Body::FluidParameters& block = body->EditFluidParameters();
  block.riseSpeedLimit = m_fluid[4];
  block.sleepLinear = m_fluid[5];
  block.sleepAngular = m_fluid[6];
  block.sleepDelay = m_fluid[7];
  block.wavePeriod = m_fluid[8];
  block.waveAmplitude = m_fluid[9];
  block.waveSpeed = m_fluid[10];
}

void PhyFluidVolume::ReadBack() {
  PhyBody::ReadBack();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  m_fluid[0] = body->GetFluidDensity();
  m_fluid[1] = body->GetFluidHorizontalDamping();
  m_fluid[2] = body->GetFluidVerticalDamping();
  m_fluid[3] = body->GetFluidAngularDamping();
  const physics::Body::FluidParameters& block = body->GetFluidParameters();
  m_fluid[5] = block.sleepLinear;
  m_fluid[6] = block.sleepAngular;
  m_fluid[7] = block.sleepDelay;
}

void PhyFluidVolume::OnResolved() {
  PhyBody::OnResolved();
  FindEffectObjects();
}

PhyBody* PhyFluidVolume::Duplicate(PhyBodyOwner* owner) const {
  auto* copy = static_cast<PhyFluidVolume*>(PhyBody::Duplicate(owner));
  if (!copy) return nullptr;
  copy->m_effectKeys[0] = m_effectKeys[0];
  copy->m_effectKeys[1] = m_effectKeys[1];
  copy->FindEffectObjects();
  copy->m_soundKey = m_soundKey;
  copy->m_soundArgument = m_soundArgument;
  copy->RequestSound(loa::GetInterface());
  for (u32 i = 0; i < 11; ++i) copy->m_fluid[i] = m_fluid[i];
  return copy;
}

// ---- touch body ----

bool PhyTouchBody::ReadKindData(StreamReader& reader, loa::Interface*, u32 v) {
  auto f32At = [&](f32* out) { return reader.ReadF32(out, "") == 4; };
  if (v >= 38 && !(f32At(&m_parameters[0]) && f32At(&m_parameters[1]))) return false;
  if (v >= 46 && !(f32At(&m_parameters[2]) && f32At(&m_parameters[3]))) return false;
  if (v >= 52) {
    for (s32& bone : m_boneIds) {
      u32 word = 0;
      if (reader.ReadU32(&word) != 4) return false;
      bone = static_cast<s32>(word);
    }
  }
  return true;
}

void PhyTouchBody::Build() {
  PhyBody::Build();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  body->SetTouchPushStrength(m_parameters[0]);
  body->SetTouchPushReach(m_parameters[1]);
  body->SetTouchOption((m_bodyFlags & kTouchOption) != 0);
  physics::Body::TouchParameters& touch = body->EditTouchParameters();
  touch.lateralPush = m_parameters[2];
  touch.velocityCorrection = m_parameters[3];
  for (u32 i = 0; i < 4; ++i) touch.boneIds[i] = m_boneIds[i];
  body->SetTouchOption2((m_bodyFlags & kTouchOption2) != 0);
}

void PhyTouchBody::ReadBack() {
  PhyBody::ReadBack();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  m_parameters[0] = body->GetTouchPushStrength();
  m_parameters[1] = body->GetTouchPushReach();
  const physics::Body::TouchParameters& touch = body->GetTouchParameters();
  m_parameters[2] = touch.lateralPush;
  m_parameters[3] = touch.velocityCorrection;
  for (u32 i = 0; i < 4; ++i) m_boneIds[i] = touch.boneIds[i];
  if (body->GetFlags() & physics::Body::kFlagTouchOption) m_bodyFlags |= kTouchOption;
  if (body->GetFlags() & physics::Body::kFlagTouchOption2) m_bodyFlags |= kTouchOption2;
}

PhyBody* PhyTouchBody::Duplicate(PhyBodyOwner* owner) const {
  auto* copy = static_cast<PhyTouchBody*>(PhyBody::Duplicate(owner));
  if (!copy) return nullptr;
  for (u32 i = 0; i < 4; ++i) {
    copy->m_parameters[i] = m_parameters[i];
    copy->m_boneIds[i] = m_boneIds[i];
  }
  return copy;
}

// ---- contact body ----

bool PhyContactBody::ReadKindData(StreamReader& reader, loa::Interface*, u32 v) {
  if (v >= 54 && reader.ReadF32(&m_parameters[0], "") != 4) return false;
  if (v >= 55 && reader.ReadF32(&m_parameters[1], "") != 4) return false;
  return true;
}

void PhyContactBody::Build() {
  PhyBody::Build();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  physics::Body::TouchParameters& touch = body->EditTouchParameters();
  touch.contactDrag = m_parameters[0];
  touch.contactForwardPush = m_parameters[1];
}

void PhyContactBody::ReadBack() {
  PhyBody::ReadBack();
  physics::Body* body = GetPhysicsBody();
  if (!body) return;
  m_parameters[0] = body->GetTouchParameters().contactDrag;
  m_parameters[1] = body->GetTouchParameters().contactForwardPush;
}

PhyBody* PhyContactBody::Duplicate(PhyBodyOwner* owner) const {
  auto* copy = static_cast<PhyContactBody*>(PhyBody::Duplicate(owner));
  if (!copy) return nullptr;
  copy->m_parameters[0] = m_parameters[0];
  copy->m_parameters[1] = m_parameters[1];
  return copy;
}

// ---- hierarchy, targets and pose synchronisation ----

namespace {

constexpr f32 kPhyTeleportDistance = 1e-4f;
constexpr f32 kPhyDriveLinearLimit = 100.0f;
constexpr f32 kPhyDriveAngularLimit = 3141.5928f;

// The rotation rows made orthonormal (Gram-Schmidt from the first row), translation kept.
void PhyOrthonormalize(mth::Matrix44& m) {
  mth::Vector3 x = m.GetRow(0);
  mth::Vector3 y = m.GetRow(1);
  const f32 lx = mth::Length(x);
  if (lx > 0.0f) x = x * (1.0f / lx);
  y = y - x * mth::Dot(x, y);
  const f32 ly = mth::Length(y);
  if (ly > 0.0f) y = y * (1.0f / ly);
  m.SetRow(0, x, 0.0f);
  m.SetRow(1, y, 0.0f);
  m.SetRow(2, mth::Cross(x, y), 0.0f);
  m.m[3][3] = 1.0f;
}

// out = a x the inverse of frame (frames may carry the object's scale).
void PhyRelativeTo(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& frame) {
  mth::Matrix44 inverse;
  inverse.InvertAffine(frame);
  out.Mul4x4(a, inverse);
}

}  // namespace

PhyBody* PhyBody::ParentBody() const {
  if (!m_owner || m_parentIndex < 0 || static_cast<u32>(m_parentIndex) >= m_owner->GetBodyCount()) return nullptr;
  return m_owner->GetBody(static_cast<u32>(m_parentIndex));
}

s32 PhyBody::BoneIndex() const {
  SklModifierBase* skeleton = m_owner ? m_owner->GetSkeleton() : nullptr;
  return skeleton && m_targetMode == kFollowsBone ? skeleton->FindBoneIndex(m_boneId) : -1;
}

s32 PhyBody::IndexInOwner() const {
  if (!m_owner) return -1;
  for (u32 i = 0; i < m_owner->GetBodyCount(); ++i)
    if (m_owner->GetBody(i) == this) return static_cast<s32>(i);
  return -1;
}

void PhyBody::SetParent(s32 parent) {
  if (parent == m_parentIndex || !m_owner) return;
  const s32 self = IndexInOwner();
  const u32 count = m_owner->GetBodyCount();
  // Parents outside the list have no children to change.
  if (m_parentIndex >= 0 && static_cast<u32>(m_parentIndex) < count && self >= 0) {
    Array<u32>& children = m_owner->GetBody(static_cast<u32>(m_parentIndex))->m_children;
    const s32 at = children.Find(static_cast<u32>(self));
    if (at >= 0) children.RemoveN(static_cast<u32>(at), 1);
  }
  m_parentIndex = parent;
  if (parent >= 0 && static_cast<u32>(parent) < count && self >= 0)
    m_owner->GetBody(static_cast<u32>(parent))->m_children.Append(static_cast<u32>(self));
  m_owner->SortBodies();
}

mth::Matrix44 PhyBody::GetTargetMatrix() {
  mth::Matrix44 target = mth::Matrix44::Identity();
  const ObjectTransform* placement = GetObjectTransform();
  if (m_targetMode == kFollowsObject) {
    if (placement) placement->ToMatrix(target);
  } else {
    SklModifierBase* skeleton = m_owner ? m_owner->GetSkeleton() : nullptr;
    const s32 bone = skeleton ? skeleton->FindBoneIndex(m_boneId) : -1;
    const mth::Matrix44* local = bone >= 0 ? skeleton->GetBoneMatrix(bone) : nullptr;
    if (local) {
      target = *local;
      if (placement) {
        mth::Matrix44 world;
        target.Mul4x4(*local, placement->ToMatrix(world));
      }
    }
  }
  PhyOrthonormalize(target);
  return target;
}

mth::Matrix44 PhyBody::GetBonePoseRelativeToParent() {
  SklModifierBase* skeleton = m_owner ? m_owner->GetSkeleton() : nullptr;
  const s32 bone = skeleton ? skeleton->FindBoneIndex(m_boneId) : -1;
  // The owner-space pose is computed (a pending pose job released) by the look-up.
  const mth::Matrix44* own = bone >= 0 ? skeleton->GetBoneMatrix(bone) : nullptr;
  if (!own) return mth::Matrix44::Identity();
  mth::Matrix44 pose = *own;
  PhyBody* parent = ParentBody();
  const s32 parentBone = parent ? skeleton->FindBoneIndex(parent->m_boneId) : -1;
  if (const mth::Matrix44* frame = parentBone >= 0 ? skeleton->GetBoneMatrix(parentBone) : nullptr) {
    const mth::Matrix44 copy = pose;
    PhyRelativeTo(pose, copy, *frame);
  }
  return pose;
}

mth::Matrix44 PhyBody::GetBodyPoseRelativeToParent() {
  mth::Matrix44 pose = mth::Matrix44::Identity();
  if (!m_body) return pose;
  PhyRelativeTo(pose, m_body->GetTransform(), BlendFrame());
  return pose;
}

void PhyBody::ResetToTarget() {
  if (!m_body) return;
  m_body->SetTransform(GetTargetMatrix());
  if (!m_body->IsStatic()) {
    m_body->SetLinearVelocity({0.0f, 0.0f, 0.0f}, true);
    m_body->SetAngularVelocity({0.0f, 0.0f, 0.0f}, true);
  }
}

void PhyBody::Drive(f32 dt) {
  if (!m_body || !m_body->GetGroup() || !m_body->GetGroup()->IsInWorld()) return;
  switch (m_body->GetMotionMode()) {
    case physics::kMotionDynamic: {
      if (m_targetMode != kFollowsObject) return;
      const mth::Matrix44 target = GetTargetMatrix();
      const mth::Matrix44 current = m_body->GetTransform();
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          if (std::fabs(current.m[r][c] - target.m[r][c]) > kPhyTeleportDistance) {
            m_body->SetTransform(target);
            return;
          }
      return;
    }
    case physics::kMotionKinematic: {
      mth::Matrix44 goal = GetTargetMatrix();
      if (m_blendMode == 0) {
        // The blend runs from the start pose toward the bone's pose (or the target of a body
        // following its object), both relative to the parent body (or the object).
        const mth::Matrix44 frame = BlendFrame();
        mth::Matrix44 relative;
        if (m_targetMode == kFollowsBone)
          relative = GetBonePoseRelativeToParent();
        else
          PhyRelativeTo(relative, goal, frame);
        mth::Matrix44 blended;
        blended.FromQuaternionSlerp(m_blendStartPose, relative, m_blendProgress);
        goal.Mul4x4(blended, frame);
      }
      m_body->DriveToTransform(goal, dt, kPhyDriveLinearLimit, kPhyDriveAngularLimit);
      return;
    }
    case physics::kMotionMotor: {
      const mth::Matrix44 pose = GetBonePoseRelativeToParent();
      mth::Matrix44 inverse;
      inverse.InvertRigid(pose);
      m_body->DriveConstraintToTransform(inverse);
      return;
    }
    default:
      m_body->SetTransform(GetTargetMatrix());
      return;
  }
}

mth::Matrix44 PhyBody::BlendFrame() {
  mth::Matrix44 frame = mth::Matrix44::Identity();
  PhyBody* parent = ParentBody();
  if (parent && parent->m_body)
    frame = parent->m_body->GetTransform();
  else if (const ObjectTransform* placement = GetObjectTransform())
    placement->ToMatrix(frame);
  return frame;
}

void PhyBody::WriteBack() {
  if (!m_body) return;
  const physics::MotionMode mode = m_body->GetMotionMode();
  if (mode == physics::kMotionStatic) return;
  if (mode == physics::kMotionKinematic && m_blendMode != 0) return;
  if (mode == physics::kMotionDynamic && m_targetMode == kFollowsObject && m_body->IsSleeping()) return;
  const mth::Matrix44 transform = m_body->GetTransform();
  if (m_targetMode != kFollowsObject) {
    // The bone's local pose: the body's transform in the bone's father frame, the father's
    // world matrix (as already written back this pass) or the object's for a root bone.
    SklModifierBase* skeleton = m_owner ? m_owner->GetSkeleton() : nullptr;
    const s32 bone = BoneIndex();
    if (bone < 0) return;
    mth::Matrix44 frame = mth::Matrix44::Identity();
    if (const ObjectTransform* placement = GetObjectTransform()) placement->ToMatrix(frame);
    const s32 father = skeleton->GetBoneFather(bone);
    if (const mth::Matrix44* fatherPose = father >= 0 ? skeleton->GetBoneMatrix(father) : nullptr) {
      const mth::Matrix44 objectWorld = frame;
      frame.Mul4x4(*fatherPose, objectWorld);
    }
    mth::Matrix44 local;
    PhyRelativeTo(local, transform, frame);
    skeleton->SetBoneMatrix(bone, local);
    return;
  }
  GameObject* object = m_owner ? m_owner->GetGameObject() : nullptr;
  if (!object) return;
  mth::Matrix44 rotation;
  rotation.FromRotationPart(transform);
  object->SetGlobalRotation(rotation, true, true);
  object->SetGlobalPosition(transform.GetRow(3), true, true);
}

void PhyBody::ResetIntermediateBones() {
  PhyBody* parent = ParentBody();
  const s32 bone = BoneIndex();
  if (!parent || bone < 0) return;
  SklModifierBase* skeleton = m_owner->GetSkeleton();
  const s32 stop = parent->BoneIndex();
  // The bones between this body's bone and its parent body's, both excluded; nothing when
  // the parent body's bone is not an ancestor of this one. The step bound keeps a malformed
  // father table from looping.
  constexpr u32 kMostSteps = 0x10000;
  u32 between = 0;
  s32 at = skeleton->GetBoneFather(bone);
  while (at >= 0 && at != stop && between < kMostSteps) {
    ++between;
    at = skeleton->GetBoneFather(at);
  }
  if (stop < 0 || at != stop) return;
  at = skeleton->GetBoneFather(bone);
  for (u32 i = 0; i < between; ++i, at = skeleton->GetBoneFather(at))
    if (const mth::Matrix44* reference = skeleton->GetBoneReferenceMatrix(at)) skeleton->SetBoneMatrix(at, *reference);
}

void PhyBody::StartPoseBlend(f32 rate) {
  m_blendMode = 0;
  m_blendRate = rate;
  m_blendProgress = 0.0f;
  if (m_body) {
    if (m_targetMode == kFollowsBone) {
      m_blendStartPose = GetBodyPoseRelativeToParent();
    } else {
      m_blendStartPose = m_body->GetTransform();
    }
  }
  if (physics::World* world = ListWorld()) world->AddToList(physics::World::kListBlendingBodies, this);
  if (m_body && m_body->GetGroup()) m_body->GetGroup()->UpdateWorldLists();
}

void PhyBody::StartMotorBlend(f32 rate, f32 target) {
  m_blendRate = rate;
  m_blendMode = 1;
  m_blendTarget = target;
  if (physics::World* world = ListWorld()) world->AddToList(physics::World::kListBlendingBodies, this);
}

void PhyBody::UpdateBlend(f32 dt) {
  if (m_blendMode == 0) {
    const f32 previous = m_blendProgress;
    m_blendProgress += m_blendRate * dt;
    if ((m_blendProgress - 1.0f) * (previous - 1.0f) <= 0.0f) EndBlend();
  } else if (m_blendMode == 1) {
    // The motor target of the constraint linking this body; none: 0.
    f32 v = 0.0f;
    const bool linked = m_owner && m_owner->GetLinkMotorTarget(this, &v);
    f32 next = v - m_blendRate * dt;
    const bool ends = (v - m_blendTarget) * (next - m_blendTarget) <= 0.0f;
    if (ends) next = m_blendTarget;
    if (linked) m_owner->SetLinkMotorTarget(this, next);
    if (ends) EndBlend();
  }
}

void PhyBody::EndBlend() {
  m_blendRate = 0.0f;
  m_blendTarget = -1.0f;
  m_blendProgress = 0.0f;
  m_blendStartPose = mth::Matrix44::Identity();
  m_blendMode = -1;
  if (physics::World* world = ListWorld()) world->RemoveFromList(physics::World::kListBlendingBodies, this);
  if (m_body && m_body->GetGroup()) m_body->GetGroup()->UpdateWorldLists();
}
