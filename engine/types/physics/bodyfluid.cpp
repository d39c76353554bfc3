// The fluid volume's services: buoyancy of the bodies in it, their entering and leaving
// on the volume's contact events, and the splash and wake effects that follow them.
#include <cmath>
#include <new>

#include "engine/types/par/parmodifier.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace physics {

namespace {

// Within this distance of the camera the surface carries the wave and a floating body is woken.
constexpr f32 kFluidWaveReach = 20.0f;
constexpr f32 kFluidWaterDensity = 1000.0f;
constexpr f32 kFluidPi = 3.14159265358979f;
// A splash waits this many physics steps after its object's group began.
constexpr u32 kFluidSplashDelaySteps = 20;

mth::Vector3 FluidCentre(const f32* box) {
  return {0.5f * (box[0] + box[3]), 0.5f * (box[1] + box[4]), 0.5f * (box[2] + box[5])};
}

f32 FluidClamp(f32 v, f32 low, f32 high) { return v < low ? low : (v > high ? high : v); }

// Every emitter of every particle modifier of the object switched on or off.
void FluidSetEmitting(GameObject* object, bool on) {
  for (u32 n = 0;; ++n) {
    auto* particles = static_cast<ParModifier*>(object->GetModifierByType(ParModifier::kType, n));
    if (!particles) return;
    for (u32 i = 0; i < particles->GetSubEffectCount(); ++i)
      if (ParSubEffect* sub = particles->GetSubEffect(i)) sub->SetEmitting(on ? 1 : 0);
  }
}

// The effect's particles scaled by the factor, every emitter switched on.
void FluidScaleParticles(GameObject* object, f32 factor) {
  for (u32 n = 0;; ++n) {
    auto* particles = static_cast<ParModifier*>(object->GetModifierByType(ParModifier::kType, n));
    if (!particles) break;
    particles->SetGlobalScale(particles->GetGlobalScale() * factor);
  }
  FluidSetEmitting(object, true);
}

}  // namespace

// ---------------------------------------------------------------- buoyancy

void Body::ApplyBuoyancy(f32 dt) {
  Body* volume = m_FluidVolume;
  if (!volume || IsStatic() || IsKinematic()) return;
  const FluidParameters& fluid = volume->m_Fluid;
  // A body rising at the limit or faster gets nothing.
  if (!(GetLinearVelocity().z < fluid.riseSpeedLimit)) return;
  f32 box[6];
  f32 volumeBox[6];
  GetBounds(box);
  volume->GetBounds(volumeBox);
  const mth::Vector3 c = FluidCentre(box);
  const mth::Vector3 vc = FluidCentre(volumeBox);
  World* world = ListWorld();
  const mth::Vector3 g = world ? world->GetGravity() : mth::Vector3{0.0f, 0.0f, 0.0f};
  const bool nearCamera = mth::Length(c - WorldManager::Get().GetCameraPosition()) < kFluidWaveReach;
  f32 wave = 0.0f;
  const f32 wavelength = fluid.wavePeriod * fluid.waveSpeed;
  if (nearCamera && wavelength != 0.0f) {
    const f32 t = g_Interface ? g_Interface->GetSimulatedTime() : 0.0f;
    const f32 along = std::fmod(mth::Length(vc - c) - fluid.waveSpeed * t, wavelength);
    wave = std::cos(2.0f * kFluidPi * along / wavelength);
  }
  const f32 surface = fluid.waveAmplitude * wave + volumeBox[5];
  f32 f = 1.0f;
  if (box[5] > surface) f = box[5] > box[2] ? (surface - box[2]) / (box[5] - box[2]) : 0.0f;
  if (f <= 0.0f) {
    m_SubmergedFraction = 0.0f;
    return;
  }
  const mth::Vector3 impulse = {
      0.0f, 0.0f,
      GetVolume() * f * f * fluid.density * kFluidWaterDensity * -g.z * dt * m_BuoyancyScale};
  // The point moves toward the submerged side by the box the inertia describes; without a
  // mass or with an inertia no box has, it stays at the centre.
  mth::Vector3 point = c;
  if (f < 1.0f) {
    const f32 m = GetMass();
    f32 inertia[9];
    GetInertia(inertia);
    const f32 ixx = inertia[0], iyy = inertia[4], izz = inertia[8];
    const f32 under[3] = {iyy + izz - ixx, ixx + izz - iyy, ixx + iyy - izz};
    if (m > 0.0f && under[0] >= 0.0f && under[1] >= 0.0f && under[2] >= 0.0f) {
      const mth::Matrix44 transform = GetTransform();
      for (u32 i = 0; i < 3; ++i) {
        const f32 h = std::sqrt(under[i] * 3.0f / (2.0f * m));
        const mth::Vector3 axis = {transform.m[i][0], transform.m[i][1], transform.m[i][2]};
        point = point + axis * (-(1.0f - f) * h * axis.z);
      }
    }
  }
  ApplyImpulseAtPoint(impulse, point, false, false, nearCamera);
  m_BuoyancyPoint = point;
  m_SubmergedFraction = f;
}

// ---------------------------------------------------------------- splashes

GameObject* Body::DuplicateEffect(GameObject* effect, const mth::Vector3& position, f32 scale) {
  GameObject* copy = effect ? effect->Duplicate(1, nullptr, true, GameObject::kNullKey) : nullptr;
  if (!copy) return nullptr;
  copy->SetPosition(position);
  copy->SetApplyControl(true);
  copy->SetRenderControl(true);
  FluidScaleParticles(copy, scale);
  return copy;
}

void Body::UpdateFluidVolume(f32) {
  auto* entry = dynamic_cast<PhyFluidVolume*>(m_Entry);
  f32 volumeBox[6];
  GetBounds(volumeBox);
  for (u32 i = 0; i < m_ContactEvents.Count(); ++i) {
    const ContactEvent event = m_ContactEvents[i];
    Body* other = event.b;
    if (!other || event.kind == ContactEvent::kOtherGone || other->IsStatic()) continue;
    if (event.kind == ContactEvent::kEnd) {
      if (other->m_FluidVolume == this) other->SetFluidVolume(nullptr);
      RemoveSplashRecords(other);
      continue;
    }
    if (event.kind != ContactEvent::kBegin) continue;
    other->SetFluidVolume(this);
    // One splash per object: its group's first body makes it.
    BodyGroup* group = other->GetGroup();
    if (!group || other->GetIndexInGroup() != 0) continue;
    f32 groupBox[6];
    other->GetBounds(groupBox);
    group->GetBounds(groupBox);
    const mth::Vector3 position = {0.5f * (groupBox[0] + groupBox[3]), 0.5f * (groupBox[1] + groupBox[4]),
                                   volumeBox[5]};
    const mth::Vector3 extent = {groupBox[3] - groupBox[0], groupBox[4] - groupBox[1], groupBox[5] - groupBox[2]};
    const f32 size = mth::Length(extent);
    const f32 width = std::sqrt(extent.x * extent.x + extent.z * extent.z);
    const f32 speed = mth::Length(other->GetLinearVelocity());
    const f32 strength = 4.0f * FluidClamp(speed, 0.25f, 1.5f) * 0.5f * FluidClamp(speed, 2.0f, 6.0f);
    const u32 steps = g_Interface ? g_Interface->GetStepCount() : 0;
    const u32 began = group->GetCreationStep();
    if (entry && steps >= began && steps - began >= kFluidSplashDelaySteps) {
      DuplicateEffect(static_cast<GameObject*>(entry->GetEffectObject(0)), position, size);
      if (entry->m_soundKey && m_Group) {
        const PhyBody* otherEntry = other->GetEntry();
        const PhyShape* first = otherEntry ? otherEntry->GetShape(0) : nullptr;
        const s32 value = first ? first->GetSoundValue() : 0;
        const u32 handle = m_Group->StartSound(entry->m_soundKey, value > 0 ? static_cast<u32>(value) : 0u);
        if (handle) GetMotionSoundCalls().SetParameter(handle, BodyGroup::kSoundParameter, strength);
      }
    }
    // The wake always follows the body.
    GameObject* wake = DuplicateEffect(entry ? static_cast<GameObject*>(entry->GetEffectObject(1)) : nullptr,
                                       position, width);
    auto* record = new (std::nothrow) SplashRecord{other, wake, nullptr};
    if (!record) continue;
    if (wake) wake->GetHandle(&record->handle);
    if (!m_SplashRecords.Append(record)) {
      if (record->handle) record->handle->ReleaseWeak();
      delete record;
    }
  }
  // The wakes follow their bodies' buoyancy points on the surface, emitting while the body
  // is not wholly under it.
  for (u32 i = m_SplashRecords.Count(); i-- > 0;) {
    SplashRecord* record = m_SplashRecords[i];
    if (!record->handle || !record->handle->IsAlive() || !record->effect) {
      if (record->handle) record->handle->ReleaseWeak();
      delete record;
      const u32 last = m_SplashRecords.Count() - 1;
      m_SplashRecords[i] = m_SplashRecords[last];
      m_SplashRecords.RemoveN(last, 1);
      continue;
    }
    const Body* other = record->body;
    record->effect->SetPosition({other->m_BuoyancyPoint.x, other->m_BuoyancyPoint.y, volumeBox[5]});
    FluidSetEmitting(record->effect, other->m_SubmergedFraction < 1.0f);
  }
}

GameObject* Body::GetSplashEffect(u32 index) const {
  return index < m_SplashRecords.Count() ? m_SplashRecords[index]->effect : nullptr;
}

Body* Body::GetSplashBody(u32 index) const {
  return index < m_SplashRecords.Count() ? m_SplashRecords[index]->body : nullptr;
}

void Body::RemoveSplashRecords(Body* body) {
  for (u32 i = m_SplashRecords.Count(); i-- > 0;) {
    SplashRecord* record = m_SplashRecords[i];
    if (body && record->body != body) continue;
    // A live effect stops emitting and leaves the world; the record's reference goes.
    if (record->handle && record->handle->IsAlive() && record->effect) {
      FluidSetEmitting(record->effect, false);
      record->effect->Kill();
    }
    if (record->handle) record->handle->ReleaseWeak();
    delete record;
    const u32 last = m_SplashRecords.Count() - 1;
    m_SplashRecords[i] = m_SplashRecords[last];
    m_SplashRecords.RemoveN(last, 1);
  }
}

}  // namespace physics
