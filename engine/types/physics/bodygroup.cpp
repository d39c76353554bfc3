// The body group's object-level state: its owner, tracked bodies, motion tracking with
// the motion state word, the impact and rolling sounds and the connectivity check.
#include <cmath>

#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/query.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"
#include "slib/services/ai.h"

namespace physics {

namespace {

// The sound service's calls; every one does nothing without the service.
class ServiceSoundCalls final : public MotionSoundCalls {
 public:
  // Returns the key itself as the sound's index once data is found for it, so SetSoundVariant can
  // cast the index straight back to a key. StartSound reads -1 as no such sound.
  s32 FindSound(u32 key) override {
    SLib::SoundData* data = FindData(key);
    return data ? static_cast<s32>(key) : -1;
  }
  // A zero handle means no instance. It stays zero without the service, without data for the key,
  // or if PlaySound writes none, and the callers test for it before using the handle.
  u32 CreateInstance(u32 key, u32 flags, void* owner) override {
    slib::ai* service = slib::ai::Get();
    SLib::SoundData* data = FindData(key);
    if (!service || !data) return 0;
    u32 handle = 0;
    service->PlaySound(&handle, data, flags, nullptr, nullptr, owner);
    return handle;
  }
  void Play(u32 handle, void* object, u32) override {
    // The instance plays from its creation at its own volume; it follows the object.
    if (slib::ai* service = slib::ai::Get())
      service->InstanceOwnerSet(handle, static_cast<GameObject*>(object), 1, 1, 0);
  }
  // Without the service an instance reads as idle, so PlayMotionSounds does not wait for a sound
  // that cannot end.
  u32 GetState(u32 handle) override {
    slib::ai* service = slib::ai::Get();
    return service ? service->InstanceState(handle) : kStateIdle;
  }
  void SetParameter(u32 handle, u32 parameter, f32 value) override {
    if (slib::ai* service = slib::ai::Get()) service->InstanceParamSet(handle, parameter, value);
  }
  // The index is the key FindSound returned, so the cast recovers the key the service knows.
  void SetSoundVariant(void* owner, s32 sound, u32 variant) override {
    if (slib::ai* service = slib::ai::Get()) service->SwitchSetValue(owner, static_cast<u32>(sound), variant);
  }
  void Stop(u32 handle) override {
    if (slib::ai* service = slib::ai::Get()) service->InstanceStop(handle);
  }

 private:
  static SLib::SoundData* FindData(u32 key) {
    slib::ai* service = slib::ai::Get();
    SLib::SoundData* data = nullptr;
    if (service) service->FindSoundData(&data, key);
    return data;
  }
};

ServiceSoundCalls g_ServiceSoundCalls;
MotionSoundCalls* g_SoundCalls = &g_ServiceSoundCalls;

// A sound key's flags: bits 2 to 6 cleared, bits 0 and 1 set.
constexpr u32 kGroupSoundFlagsCleared = 0x7C;
constexpr u32 kGroupSoundFlagsSet = 0x3;
// Handed to Play, where the service's implementation leaves the argument unnamed and keeps the
// instance's own volume.
constexpr u32 kGroupSoundVolume = 255;
// The share of the way from a child's centre to the point where the probe meets its own shape;
// CheckConnectivityNow passes it on, while the periodic check passes 0 and sends no probe.
constexpr f32 kGroupProbeFactor = 0.5f;
// The ray under a report's contact point that finds the surface's material.
constexpr f32 kGroupSurfaceRayLength = 1.0f;
constexpr u64 kGroupSurfaceRayFlags = ~0ull;

// The connectivity check's rays: the probe along a child's path, against the group only,
// and the path itself, against the service's first world.
constexpr u32 kGroupProbeHitLimit = 20;
constexpr u64 kGroupProbeQueryFlags = 0x20000;
constexpr u32 kGroupProbeOptionWord = 2;
constexpr u64 kGroupPathQueryFlags = 2;

// A ray from the point along v registered in the set run at once, against the group (or,
// for null, the service's first world); its descriptor and options stay until the run.
struct GroupRay {
  GroupRay(Interface* service, const mth::Vector3& from, const mth::Vector3& v, BodyGroup* only, u32 hitLimit,
           u64 queryFlags, u32 optionWord)
      : service(service), ray(service->CreateRayDesc()), options(service->CreateQueryOptions()) {
    // Without a descriptor or options the cast stays null, and HasHits then answers false as if
    // the ray had met nothing.
    if (!ray || !options) return;
    ray->SetFromVector(from, v);
    ray->Prepare();
    // The fields are set before Prepare, the same order as for the ray above, and both are
    // prepared before the cast is registered with them.
    options->queryFlags = queryFlags;
    options->optionWord = optionWord;
    options->Prepare();
    if (only) {
      // The list names the one group to test and is needed only for the registering call, so it is
      // freed by hand right after it.
      Array<BodyGroup*> target;
      target.Append(only);
      cast = service->CastRayInGroups(kCastSetImmediate, &target, ray, hitLimit, options);
      target.Free();
    } else {
      cast = service->CastRay(kCastSetImmediate, service->GetWorld(0), ray, hitLimit, options);
    }
  }
  ~GroupRay() {
    // The cast goes first, because it was registered with the descriptor and options destroyed
    // after it.
    service->DestroyCast(cast);
    service->DestroyRayDesc(ray);
    service->DestroyQueryOptions(options);
  }
  // A copy would hold the same three pointers and its destructor would destroy them a second time.
  GroupRay(const GroupRay&) = delete;
  GroupRay& operator=(const GroupRay&) = delete;
  bool HasHits() const { return cast && cast->HasHits(); }

  Interface* service;
  RayDesc* ray;
  QueryOptions* options;
  Cast* cast = nullptr;
};

// The body of the parent's k-th child entry: the physics-object list names it.
Body* GroupChildBody(Body* parent, u32 k) {
  // Two lookups: the parent gives an index into its owner's body list, and that list gives the
  // physics body. A missing entry or owner, a negative index or an empty slot ends in null.
  PhyBody* entry = parent->GetEntry();
  PhyBodyOwner* owner = entry ? entry->GetOwner() : nullptr;
  const s32 index = parent->GetChildEntry(k);
  PhyBody* child = owner && index >= 0 ? owner->GetBody(static_cast<u32>(index)) : nullptr;
  return child ? child->GetPhysicsBody() : nullptr;
}

// Bounds are six floats, the minimum x, y, z followed by the maximum x, y, z, so the centre pairs
// b[0] with b[3] and so on.
mth::Vector3 GroupBoundsCentre(Body* body) {
  f32 b[6];
  body->GetBounds(b);
  return {(b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f, (b[2] + b[5]) * 0.5f};
}

// Reads 0 without an interface. PlayMotionSounds compares this count with m_SoundDelayStart.
u32 GroupStepCount() { return g_Interface ? g_Interface->GetStepCount() : 0; }

}  // namespace

// Null restores the service's calls, so g_SoundCalls always points at an object. The pointer is
// kept, not the object, so a caller's replacement must outlive its use here.
void SetMotionSoundCalls(MotionSoundCalls* calls) { g_SoundCalls = calls ? calls : &g_ServiceSoundCalls; }
MotionSoundCalls& GetMotionSoundCalls() { return *g_SoundCalls; }

// ---------------------------------------------------------------- owner and settings

BodyGroupOwner* BodyGroup::GetPhysicsObject() {
  // Null for a group without an owner and for one owned by an event zone. The Owner calls and
  // CopyToOwner below go through this test, so they do nothing for such groups.
  return m_Owner && m_Owner->GetOwnerKind() == BodyGroupOwner::kPhysicsObject ? m_Owner : nullptr;
}

BodyGroupOwner* BodyGroup::GetEventZone() {
  return m_Owner && m_Owner->GetOwnerKind() == BodyGroupOwner::kEventZone ? m_Owner : nullptr;
}

void BodyGroup::OwnerRefresh() {
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->Refresh();
}

void BodyGroup::OwnerNotify() {
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->Notify();
}

void BodyGroup::OwnerSetPair(s32 a, s32 b) {
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->SetPair(a, b);
}

void BodyGroup::CopyToOwner(u32 setting, f32 value) {
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->CopySetting(setting, value);
}

void BodyGroup::DestroyConstraintAt(u32 index) { DestroyConstraint(GetConstraint(index)); }

// Joins the boxes of the enabled bodies. The first one overwrites whatever out held and later ones
// only widen it; with no enabled body out is not written, so the caller must not rely on it then.
void BodyGroup::GetBounds(f32* out) {
  bool first = true;
  for (u32 i = 0; i < GetBodyCount(); ++i) {
    Body* body = GetBody(i);
    if (!body || !body->IsEnabled()) continue;
    f32 b[6];
    body->GetBounds(b);
    for (u32 k = 0; k < 3; ++k) {
      out[k] = first || b[k] < out[k] ? b[k] : out[k];
      out[k + 3] = first || b[k + 3] > out[k + 3] ? b[k + 3] : out[k + 3];
    }
    first = false;
  }
}

// The switch reaches four places: the field, the contact reports of the tracked bodies, the
// owner's copy and the world's lists. Settings travel to the owner as f32, so a bool becomes 1 or
// 0.
void BodyGroup::SetTracksMotion(bool on) {
  m_TracksMotion = on;
  for (u32 i = 0; i < m_TrackedBodies.Count(); ++i)
    if (Body* body = GetBody(static_cast<u32>(m_TrackedBodies[i]))) body->SetReportsContactsB(on);
  CopyToOwner(BodyGroupOwner::kSettingTracksMotion, on ? 1.0f : 0.0f);
  UpdateWorldLists();
}

// Entries are not compared with earlier ones. A body added twice counts twice in TrackMotion's sum
// and in its divisor, and a negative index counts in the divisor alone.
void BodyGroup::AddTrackedBody(s32 index) {
  m_TrackedBodies.Append(index);
  if (index >= 0)
    if (Body* body = GetBody(static_cast<u32>(index))) body->SetReportsContactsB(true);
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->CopyTrackedBodies(m_TrackedBodies);
}

// Contact reports are switched off before the list is cleared, because the list is what tells
// which bodies had them switched on.
void BodyGroup::ClearTrackedBodies() {
  for (u32 i = 0; i < m_TrackedBodies.Count(); ++i)
    if (m_TrackedBodies[i] >= 0)
      if (Body* body = GetBody(static_cast<u32>(m_TrackedBodies[i]))) body->SetReportsContactsB(false);
  m_TrackedBodies.Clear();
  if (BodyGroupOwner* owner = GetPhysicsObject()) owner->CopyTrackedBodies(m_TrackedBodies);
}

s32 BodyGroup::GetTrackedBody(u32 position) {
  return position < m_TrackedBodies.Count() ? m_TrackedBodies[position] : -1;
}

// A setting lives both in the group and in its physics object, so a change must go through the
// setter; writing the field alone would leave the owner's copy behind.
void BodyGroup::SetMovingSpeed(f32 speed) {
  m_MovingSpeed = speed;
  CopyToOwner(BodyGroupOwner::kSettingMovingSpeed, speed);
}

// Half the width of the band around m_MovingSpeed in which TrackMotion keeps its last answer about
// moving.
void BodyGroup::SetMovingHysteresis(f32 hysteresis) {
  m_MovingHysteresis = hysteresis;
  CopyToOwner(BodyGroupOwner::kSettingMovingHysteresis, hysteresis);
}

// How long a lost contact still counts as contact. TrackMotion reloads its countdown from this
// value whenever it finds a contact, so a change takes effect at the next one.
void BodyGroup::SetReportHoldTime(f32 seconds) {
  m_ReportHoldTime = seconds;
  CopyToOwner(BodyGroupOwner::kSettingReportHoldTime, seconds);
}

// Compared with the length of the velocity change between two TrackMotion calls. The change is not
// divided by time, so the same force passes the threshold more easily when steps are longer.
void BodyGroup::SetImpactThreshold(f32 threshold) {
  m_ImpactThreshold = threshold;
  CopyToOwner(BodyGroupOwner::kSettingImpactThreshold, threshold);
}

void BodyGroup::SetPlaysMotionSounds(bool on) {
  m_PlaysMotionSounds = on;
  CopyToOwner(BodyGroupOwner::kSettingPlaysMotionSounds, on ? 1.0f : 0.0f);
  UpdateWorldLists();
}

void BodyGroup::SetImpactInterruptsRolling(bool on) {
  m_ImpactInterruptsRolling = on;
  CopyToOwner(BodyGroupOwner::kSettingImpactInterruptsRolling, on ? 1.0f : 0.0f);
}

// Measured against the time RunConnectivityCheck adds up. Like the tracking and sound switches,
// and unlike the plain thresholds, it also calls UpdateWorldLists.
void BodyGroup::SetConnectivityPeriod(f32 seconds) {
  m_ConnectivityPeriod = seconds;
  CopyToOwner(BodyGroupOwner::kSettingConnectivityPeriod, seconds);
  UpdateWorldLists();
}

// ---------------------------------------------------------------- reports and tracking

void BodyGroup::SetReport(ContactReport& report, const ContactReport& value) {
  // Kept before the assignment overwrites it, since the old body may have to be told that this
  // group no longer refers to it.
  Body* old = report.body;
  report = value;
  // The group stays in a body's owner list while either report refers to it.
  if (old && old != value.body && m_ReportA.body != old && m_ReportB.body != old) old->RemoveReportOwner(this);
  if (value.body) value.body->AddReportOwner(this);
}

// Forgets velocities, movement, hold time and the current report. m_ReportA is left alone;
// DropReportsOfBody clears it separately when it names the body in question.
void BodyGroup::ResetMotionTracking() {
  m_PreviousVelocity = m_CurrentVelocity = {0.0f, 0.0f, 0.0f};
  m_Moving = false;
  m_ReportHoldLeft = 0.0f;
  m_MotionState = kInitialMotionState;
  SetReport(m_ReportB, ContactReport{});
}

// Reasons above 2 leave the reports as they are. Losing the body of the current report restarts
// the whole tracking, while losing the one in m_ReportA clears just that report.
void BodyGroup::DropReportsOfBody(Body* body, u32 reason) {
  if (reason > 2 || !body) return;
  if (m_ReportB.body == body) ResetMotionTracking();
  if (m_ReportA.body == body) SetReport(m_ReportA, ContactReport{});
}

// Averages the tracked bodies' velocities, picks one contact report and rebuilds the motion state
// from this call's findings and the previous state. It should run once per step: a second call
// would shift the velocities again and turn the one-step bits into their lasting forms.
void BodyGroup::TrackMotion(f32 time) {
  SetReport(m_ReportB, ContactReport{});
  m_PreviousVelocity = m_CurrentVelocity;
  m_CurrentVelocity = {0.0f, 0.0f, 0.0f};
  const u32 count = GetBodyCount();
  bool found = false;
  for (u32 i = 0; i < m_TrackedBodies.Count(); ++i) {
    const s32 index = m_TrackedBodies[i];
    if (index < 0 || static_cast<u32>(index) >= count) continue;
    Body* body = GetBody(static_cast<u32>(index));
    if (!body || !body->IsEnabled()) continue;
    // The first enabled tracked body with a contact detail supplies the report; those after it add
    // just their velocity.
    if (!found && body->GetContactDetailCount()) {
      SetReport(m_ReportB, ContactReport{body, *body->GetContactDetail(0)});
      found = true;
    }
    m_CurrentVelocity = m_CurrentVelocity + body->GetLinearVelocity();
  }
  // The divisor is the length of the list, skipped entries included. With two entries, one of them
  // disabled and the other moving at 6, the average is 3.
  if (m_TrackedBodies.Count()) m_CurrentVelocity = m_CurrentVelocity * (1.0f / static_cast<f32>(m_TrackedBodies.Count()));
  // An impact needs a contact found in this very call; a contact kept alive by the hold time does
  // not count.
  const bool impact = found && mth::Length(m_CurrentVelocity - m_PreviousVelocity) > m_ImpactThreshold;
  // Hysteresis keeps a speed near the limit from flickering. With a moving speed of 1.0 and a
  // hysteresis of 0.25, movement starts above 1.25 and then lasts while the speed stays above
  // 0.75.
  const f32 threshold = m_Moving ? m_MovingSpeed - m_MovingHysteresis : m_MovingSpeed + m_MovingHysteresis;
  m_Moving = threshold < mth::Length(m_CurrentVelocity);
  const u32 previous = m_MotionState;
  // Contact reads as kContactBegan for one call and as kInContact from the next on, so the
  // previous state decides which of the two is set.
  const bool hadContact = (previous & (kContactBegan | kInContact)) != 0;
  u32 state = 0;
  if (found) {
    // A found contact refills the countdown and is saved in m_ReportA, from which the branch below
    // restores m_ReportB while the hold lasts.
    m_ReportHoldLeft = m_ReportHoldTime;
    SetReport(m_ReportA, m_ReportB);
    state = hadContact ? kInContact : kContactBegan;
  } else if (m_ReportHoldLeft > 0.0f) {
    // Counts down but not below zero. With a hold of 0.5 and steps of 0.2 the remainder goes 0.3,
    // 0.1, 0, so three calls without contact still report it and the fourth ends it.
    m_ReportHoldLeft = m_ReportHoldLeft - time > 0.0f ? m_ReportHoldLeft - time : 0.0f;
    SetReport(m_ReportB, m_ReportA);
    state = hadContact ? kInContact : kContactBegan;
  } else {
    // The loss of contact is likewise marked once as kContactEnded and becomes kNoContact on the
    // following call.
    state = (previous & (kContactEnded | kNoContact)) ? kNoContact : kContactEnded;
  }
  // Movement follows the same pattern: kStartedMoving or kStopped for the call in which it
  // changes, then kMoving or kStill.
  if (m_Moving)
    state |= (previous & (kStartedMoving | kMoving)) ? kMoving : kStartedMoving;
  else
    state |= (previous & (kStopped | kStill)) ? kStill : kStopped;
  // The state is rebuilt from zero in each call, so the impact bit lasts for one call unless a new
  // impact sets it again.
  if (impact) state |= kImpact;
  m_MotionState = state;
}

// ---------------------------------------------------------------- sounds

u32 BodyGroup::StartSound(u32 key, u32 variant) {
  // Returns the new instance's handle, or 0 when the sound is unknown or could not be created, so
  // the result can be stored directly as the sound's handle.
  BodyGroupOwner* owner = GetPhysicsObject();
  MotionSoundCalls& calls = GetMotionSoundCalls();
  const s32 sound = calls.FindSound(key);
  if (sound < 0) return 0;
  // The variant is set before the instance exists because, with the service's calls, creating an
  // instance already starts it playing.
  calls.SetSoundVariant(owner, sound, variant);
  // The flags come from the key's own bits: a key ending in 0xFC loses bits 2 to 6, which leaves
  // 0x80, and gains bits 0 and 1, which gives 0x83.
  const u32 handle = calls.CreateInstance(key, (key & ~kGroupSoundFlagsCleared) | kGroupSoundFlagsSet, owner);
  if (handle) calls.Play(handle, owner ? owner->GetSoundObject() : nullptr, kGroupSoundVolume);
  return handle;
}

u32 BodyGroup::GetSurfaceSoundVariant() {
  // A report without a contact normal (none from the library) has no surface under it.
  if (!m_ReportB.body || !(mth::Length(m_ReportB.detail.normal) > 0.0f)) return 0;
  // The surface's own record supplies the variant. With no record found the answer is 0, the same
  // as for a report without a contact normal.
  const GmatRecord* surface = m_ReportB.detail.GetSurfaceGameMaterial(kGroupSurfaceRayLength, kGroupSurfaceRayFlags);
  return surface ? surface->soundValue : 0;
}

// Zeroing the handles makes the sounds count as idle, so PlayMotionSounds may start them again and
// a second call here stops nothing twice.
void BodyGroup::StopMotionSounds() {
  MotionSoundCalls& calls = GetMotionSoundCalls();
  for (u32* handle : {&m_ImpactSound, &m_RollingSound, &m_ThirdSound}) {
    if (*handle) calls.Stop(*handle);
    *handle = 0;
  }
}

// Starts and stops the impact and rolling sounds from the state word and velocities that
// TrackMotion leaves, so it belongs after it in a step. The sound keys come from the physics
// object, hence nothing plays without one.
void BodyGroup::PlayMotionSounds() {
  BodyGroupOwner* owner = GetPhysicsObject();
  if (!owner) return;
  MotionSoundCalls& calls = GetMotionSoundCalls();
  const u32 state = m_MotionState;
  const u32 steps = GroupStepCount();
  // Step counts only grow; a start in the future (a count from elsewhere) waits.
  const bool waited = steps >= m_SoundDelayStart && steps - m_SoundDelayStart >= kSoundDelaySteps;
  // A zero handle counts as idle too, so a sound never started and one that has finished are
  // handled alike.
  auto idle = [&](u32 handle) { return !handle || calls.GetState(handle) == MotionSoundCalls::kStateIdle; };
  if ((state & (kContactBegan | kImpact)) && idle(m_ImpactSound) && waited) {
    // The handle may still name an instance that has gone idle; it is stopped before its handle is
    // overwritten.
    if (m_ImpactSound) calls.Stop(m_ImpactSound);
    m_ImpactSound = StartSound(owner->GetImpactSoundKey(), GetSurfaceSoundVariant());
    if (m_ImpactSound)
      calls.SetParameter(m_ImpactSound, kSoundParameter, mth::Length(m_CurrentVelocity - m_PreviousVelocity));
  }
  const bool inContact = (state & (kContactBegan | kInContact)) != 0;
  const bool moving = (state & (kStartedMoving | kMoving)) != 0;
  // Tested after the impact sound may have started above, so an impact from this same call already
  // holds back the rolling sound.
  const bool interrupted = m_ImpactInterruptsRolling && !idle(m_ImpactSound);
  if (inContact && moving && idle(m_RollingSound) && waited && !interrupted) {
    if (m_RollingSound) calls.Stop(m_RollingSound);
    m_RollingSound = StartSound(owner->GetRollingSoundKey(), GetSurfaceSoundVariant());
  }
  // The rolling sound follows the current speed in each call, whereas the impact sound gets its
  // velocity change once, at its start.
  if (m_RollingSound && !idle(m_RollingSound))
    calls.SetParameter(m_RollingSound, kSoundParameter, mth::Length(m_CurrentVelocity));
  // In a call where contact or movement has just begun, the rolling sound is not stopped for
  // lacking the other condition. A body that starts moving without contact keeps it for that call
  // and loses it in the next, when the state reads kMoving.
  const bool edge = (state & (kContactBegan | kStartedMoving)) != 0;
  if (m_RollingSound && ((!edge && !(inContact && moving)) || interrupted)) {
    calls.Stop(m_RollingSound);
    m_RollingSound = 0;
  }
}

// ---------------------------------------------------------------- connectivity

void BodyGroup::RunConnectivityCheck(f32 time) {
  // The periodic check. A sleeping first body returns before the timer is advanced, so time spent
  // asleep does not count towards the period.
  if (!GetBodyCount()) return;
  Body* first = GetBody(0);
  if (!first || first->IsSleeping()) return;
  m_ConnectivityTimer += time;
  if (!(m_ConnectivityTimer > m_ConnectivityPeriod)) return;
  // The timer restarts from zero rather than keeping the excess: with a period of 1.0 and steps of
  // 0.4 it runs on the third step, at 1.2, and then counts three more.
  m_ConnectivityTimer = 0.0f;
  Array<u8> visited;
  if (!visited.Resize(GetBodyCount())) return;
  for (u32 i = 0; i < visited.Count(); ++i) visited[i] = 0;
  // Starts at body 0 with rays in both directions and no probe. The target goes unused at this
  // level because fixed is false.
  CheckBody(0, GroupBoundsCentre(first), false, true, 0.0f, visited);
  visited.Free();
}

// The check on demand takes no notice of the timer or of sleep. It uses one ray per path but first
// probes each child to move the path's far end towards its surface.
void BodyGroup::CheckConnectivityNow() {
  if (!GetBodyCount() || !GetBody(0)) return;
  Array<u8> visited;
  if (!visited.Resize(GetBodyCount())) return;
  for (u32 i = 0; i < visited.Count(); ++i) visited[i] = 0;
  CheckBody(0, GroupBoundsCentre(GetBody(0)), false, false, kGroupProbeFactor, visited);
  visited.Free();
}

// Walks the tree of child bodies depth first. While fixed is false each parent's own bounds centre
// is the point its children are tested against; once a path is blocked that point stays the target
// for the whole branch below.
void BodyGroup::CheckBody(u32 p, const mth::Vector3& target, bool fixed, bool twoWay, f32 probe,
                          Array<u8>& visited) {
  // Each body once: indices past the list and bodies met again (a cycle in the data) are skipped.
  if (p >= visited.Count() || visited[p]) return;
  // Marked before the children are visited, so a cycle leading back here ends at once and the
  // recursion goes no deeper than the number of bodies.
  visited[p] = 1;
  Body* parent = GetBody(p);
  if (!parent) return;
  const mth::Vector3 c = fixed ? target : GroupBoundsCentre(parent);
  for (u32 k = 0; k < parent->GetChildEntryCount(); ++k) {
    Body* body = GroupChildBody(parent, k);
    // A child belonging to another group gets -1 and is passed over, since its index would refer
    // to that group's list and not to visited.
    const s32 child = body && body->GetGroup() == this ? body->GetIndexInGroup() : -1;
    if (child < 0 || static_cast<u32>(child) >= visited.Count() || visited[static_cast<u32>(child)]) continue;
    const mth::Vector3 d = GroupBoundsCentre(body);
    // Below a blocked path every body is moved without a test; a body that cannot be
    // moved or sits on the target has a clear path.
    bool clear = !fixed;
    if (clear && !body->IsStatic() && !body->IsKinematic() && !(d == c)) clear = IsPathClear(body, c, d, twoWay, probe);
    // The move is the difference of the bounds centres, applied to the position, which need not be
    // the centre. With the centre at x = 4, the position at 3 and the target at 1, the position
    // goes to 0 and the centre lands on 1.
    if (!clear) body->SetPosition(body->GetPosition() + (c - d));
    CheckBody(static_cast<u32>(child), c, !clear, twoWay, probe, visited);
  }
}

// Tells whether the straight way between a parent's centre c and a child's centre d is open.
// Without an interface nothing can be tested and the answer is clear, so CheckBody does not move
// the body.
bool BodyGroup::IsPathClear(Body* child, const mth::Vector3& c, const mth::Vector3& d, bool twoWay, f32 probe) {
  Interface* service = g_Interface;
  if (!service) return true;
  mth::Vector3 correction = {0.0f, 0.0f, 0.0f};
  if (probe > 0.0f) {
    // From the child's centre outward, away from the parent, half the child's diagonal:
    // where it meets the child's own shapes the far end of the path moves.
    f32 b[6];
    child->GetBounds(b);
    // A child box of 2 by 2 by 1 has a diagonal of 3, which gives a reach of 1.5. The direction is
    // defined because CheckBody asks only when d differs from c.
    const f32 reach = 0.5f * mth::Length(mth::Vector3{b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    GroupRay out(service, d, mth::Normalize(d - c) * reach, this, kGroupProbeHitLimit, kGroupProbeQueryFlags,
                 kGroupProbeOptionWord);
    service->RunCasts(kCastSetImmediate);
    for (u32 i = 0; out.cast && i < out.cast->GetHitCount(); ++i) {
      const CastHit* hit = out.cast->GetSweepHit(i);
      // The probe runs against the whole group, so hits on its other bodies are passed over until
      // one on the child itself turns up.
      if (!hit || hit->body != child) continue;
      // With the child's centre at x = 4, its own surface met at 5 and a factor of 0.5, the path
      // ends at 4.5. Without such a hit it ends at the centre.
      correction = (mth::Vector3{hit->point[0], hit->point[1], hit->point[2]} - d) * probe;
      break;
    }
  }
  const mth::Vector3 end = d + correction;
  GroupRay there(service, c, end - c, nullptr, 0, kGroupPathQueryFlags, 0);
  if (!twoWay) {
    service->RunCasts(kCastSetImmediate);
    return !there.HasHits();
  }
  GroupRay back(service, end, c - end, nullptr, 0, kGroupPathQueryFlags, 0);
  service->RunCasts(kCastSetImmediate);
  // The path counts as blocked when exactly one direction hits something; hits both ways, like
  // none at all, read as clear.
  return there.HasHits() == back.HasHits();
}

}  // namespace physics
