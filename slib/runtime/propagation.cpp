/*
 * Estimates where a sound seems to come from, and how muffled it is, when something stands between
 * it and the ear. Update drives the work: it refreshes the positions, then moves the records on
 * through a line cast, two side-by-side path queries and a smoothed result, spread over several
 * frames. Sounds and object locators share one array of records, found by index through two maps.
 * Sounds linked to an object emitter copy its result, and records heard from nearly the same
 * direction can follow a leader instead of running queries. Construct must have set up the maps
 * and the stack of free queries first.
 */
#include "slib/propagation/propagation.h"

#include <cmath>
#include <cstring>

#include "keel/memory/ref32.h"
#include "engine/base/loa/interface.h"
#include "slib/core/host.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace SLib {

namespace {

// Setting indexes.
enum : u32 {
  kFilter = 0,
  kEarHeight = 1,
  kInterval = 2,
  kMaxDistance = 3,
  kFullDistance = 4,
  kMergeRadius = 5,
  kAngularSmoothing = 6,
  kDistanceSmoothing = 7,
  kFirstSegmentWeight = 8,
  kProbeOffset = 9,
  kAgreement = 10,
  kMinCorner = 11,
  kMaxCorner = 12,
  kMaxCorners = 13,
  kCutoffSmoothing = 14,
  // Ten words, 15 to 24, one for each of the node flag bits 0 to 9.
  kAreaCutoffs = 15,
  // Three pairs of angle and cutoff follow: angles at 25, 27 and 29, cutoffs at 26, 28 and 30. The
  // third cutoff is therefore the same word as kStrongestCutoff.
  kCornerAngle1 = 25,
  kStrongestCutoff = 30,
  kOccludedCap = 31,
  kLeaderPeriod = 32,
  kFollowLimit = 33,
  kFollowAngle = 34,
  kLingerTime = 35,
  kLingerCapacity = 36,
};

constexpr f32 kTiny = 0.0001f;
constexpr f32 kDegrees = 57.29578f;
// A path state that is neither pending nor done counts as finished without a route.
constexpr u32 kPathPending = 0;
constexpr u32 kPathDone = 1;

mth::Vector3 Horizontal(const mth::Vector3& v) { return {v.x, v.y, 0.0f}; }

// The unit of v, or zero when v is shorter than 0.0001.
mth::Vector3 UnitOrZero(const mth::Vector3& v) {
  const f32 length = mth::Length(v);
  return length < kTiny ? mth::Vector3{0.0f, 0.0f, 0.0f} : v * (1.0f / length);
}

// The map key of an instance: its 32-bit reference; 0 (no key) for a sound outside the arena.
u32 InstanceKey(const SoundObject* instance) {
  return instance && Keel::Arena::Contains(instance) ? Keel::ToRef32(instance) : 0;
}

// Negative values become 0 first, since converting a negative float to an unsigned integer is
// undefined.
u32 Truncate(f32 v) { return v <= 0.0f ? 0u : static_cast<u32>(v); }

// The object map's first key word: the engine's registry keys objects the same way.
u32 ObjectWord(const GameObject* object) { return static_cast<u32>(reinterpret_cast<uintptr_t>(object)); }

// Kinds 0 and 1 name the one path a result came from, and 2 means both were combined.
bool HasPaths(u32 kind) { return kind <= 2; }

// The turn between two horizontal segments in degrees.
f32 TurnDegrees(const mth::Vector3& a, const mth::Vector3& b) {
  const f32 lengths = mth::Length(a) * mth::Length(b);
  // A segment that runs straight up or down has no length once flattened, so it has no direction
  // to compare. It counts as a right angle.
  if (lengths == 0.0f) return 90.0f;
  // Rounding can push the cosine slightly outside -1 to 1, where acos gives NaN, so both ends are
  // handled apart.
  const f32 c = mth::Dot(a, b) / lengths;
  return c >= 1.0f ? 0.0f : c <= -1.0f ? 180.0f : std::acos(c) * kDegrees;
}

}  // namespace

f32 PropagationSettings::F(u32 index) const {
  f32 v;
  std::memcpy(&v, &words[index], sizeof(v));
  return v;
}

void PropagationSettings::SetF(u32 index, f32 value) { std::memcpy(&words[index], &value, sizeof(value)); }

PropagationManager::PropagationManager() { Construct(); }

PropagationManager::~PropagationManager() {
  // Clear comes first because it cancels running path queries through the path objects, which the
  // loop below then deletes.
  Clear();
  const Host& host = GetHost();
  for (PropagationEmitter& emitter : m_Emitters)
    for (void*& path : emitter.paths)
      if (path && host.pathDelete) {
        host.pathDelete(path);
        path = nullptr;
      }
  m_Instances.Free();
  m_Objects.Release();
}

void PropagationManager::Construct() {
  m_Settings = PropagationSettings{};
  // The maps are set up only while they have no size, so a repeated call does not set them up
  // twice.
  if (m_Instances.SlotCount() == 0) m_Instances.Init();
  if (m_Objects.Capacity() == 0) m_Objects.Init(6, 0, 0);
  // The stack is filled downwards so that the first query taken from its top is number 0.
  for (u32 i = 0; i < kQueries; ++i) m_FreeQueries[i] = kQueries - 1 - i;
  m_FreeQueryCount = kQueries;
}

void PropagationManager::LoadSettings(const PropagationConfigData* data) {
  if (data) std::memcpy(m_Settings.words, data->settings, sizeof(m_Settings.words));
}

void PropagationManager::LoadSettings(EngineBase* engine, u32 key) {
  // The key is stored before the resource is requested, so a key that failed to load is not
  // requested again until a different key or ReleaseSettings comes in between.
  if (key == m_ConfigKey) return;
  ReleaseSettings(engine);
  // Defaults go in before the load, so an invalid key, a missing resource or one of the wrong kind
  // leaves the defaults and not the previous settings.
  m_Settings = PropagationSettings{};
  m_ConfigKey = key;
  if (key == kInvalidKey) return;
  u32 reference = 0;
  RequestSoundResource(&key, &reference, 13);
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  auto* data = static_cast<SoundData*>(Keel::FromRef32(reference));
  if (!data) return;
  // The cast below is valid for kind 13 alone. Another kind is handed back to the engine and
  // m_Config stays null.
  if (data->kind != 13) {
    if (engine) engine->ReleaseResource(data);
    return;
  }
  m_Config = static_cast<PropagationConfigData*>(data);
  LoadSettings(m_Config);
}

void PropagationManager::ReleaseSettings(EngineBase* engine) {
  if (m_Config && engine) engine->ReleaseResource(m_Config);
  m_Config = nullptr;
  m_ConfigKey = kInvalidKey;
}

// Searches round the array from just after the record taken last, and returns null when none is
// free.
PropagationEmitter* PropagationManager::TakeRecord() {
  for (u32 n = 0; n < kEmitters; ++n) {
    PropagationEmitter& emitter = m_Emitters[(m_Cursor + n) % kEmitters];
    if (emitter.state != 0) continue;
    m_Cursor = (m_Cursor + n + 1) % kEmitters;
    // The path objects belong to the slot and outlive its use. They are carried over the reset,
    // which would otherwise lose them, and are created only where the slot has none yet.
    void* paths[2] = {emitter.paths[0], emitter.paths[1]};
    emitter = PropagationEmitter{};
    const Host& host = GetHost();
    for (u32 p = 0; p < 2; ++p) emitter.paths[p] = paths[p] ? paths[p] : host.pathCreate ? host.pathCreate() : nullptr;
    emitter.state = 1;
    return &emitter;
  }
  return nullptr;
}

void PropagationManager::ReleaseQuery(PropagationEmitter& emitter) {
  // -1 means no query is held, which makes a second release harmless to the free stack: a number
  // pushed twice would be given to two emitters.
  if (emitter.query < 0) return;
  const Host& host = GetHost();
  void*& cast = m_Casts[emitter.query];
  if (cast && host.castRelease) host.castRelease(cast);
  cast = nullptr;
  m_FreeQueries[m_FreeQueryCount++] = static_cast<u32>(emitter.query);
  emitter.query = -1;
}

// Ends the cast and cancels both paths but keeps the path objects. The state is left alone, so
// callers set it themselves: 0 to free the record, 1 to start over.
void PropagationManager::CancelWork(PropagationEmitter& emitter) {
  ReleaseQuery(emitter);
  const Host& host = GetHost();
  for (void* path : emitter.paths)
    if (path && host.pathCancel) host.pathCancel(path);
}

// Frees the record but does not touch the maps. A caller must take care of the map entry, or it
// would lead to a slot that another sound can take.
void PropagationManager::FreeRecord(PropagationEmitter& emitter) {
  CancelWork(emitter);
  // Its followers go on by themselves.
  const s32 index = static_cast<s32>(&emitter - m_Emitters);
  for (PropagationEmitter& other : m_Emitters)
    if (other.state && other.leader == index) {
      other.leader = -1;
      other.followTime = 0.0f;
    }
  emitter.state = 0;
  emitter.instance = nullptr;
  emitter.object = nullptr;
  emitter.linked = false;
  emitter.leader = -1;
  emitter.isLeader = false;
}

mth::Vector3 PropagationManager::InstancePosition(const SoundObject* instance) {
  if (!instance) return {0.0f, 0.0f, 0.0f};
  if (!instance->positionSource) return instance->localPosition;
  // A missing bone leaves the position where the sound last was.
  mth::Vector3 position = instance->worldPosition;
  GetLocatorPosition(position, instance->positionSource, instance->positionBone);
  return position;
}

void PropagationManager::RegisterInstance(SoundObject* instance) {
  const u32 key = InstanceKey(instance);
  // Nothing happens for a sound without a key, one already registered, or when the instance limit
  // is reached.
  if (!key || m_Instances.Get(key) || m_Instances.Count() >= kInstanceEmitters) return;
  PropagationEmitter* emitter = TakeRecord();
  if (!emitter) return;
  emitter->instance = instance;
  emitter->position = InstancePosition(instance);
  emitter->virtualPosition = emitter->position;
  if (m_Instances.Insert(key, static_cast<u32>(emitter - m_Emitters)) == IntHashMap::kRefused) {
    FreeRecord(*emitter);
    return;
  }
  // The flag is set last, so a sound whose record or map entry was refused does not carry it.
  instance->flags |= SoundObject::kFlagPropagated;
}

void PropagationManager::UnregisterInstance(SoundObject* instance) {
  const u32 key = m_Instances.Count() ? InstanceKey(instance) : 0;
  if (const u32* index = key ? m_Instances.Get(key) : nullptr) {
    PropagationEmitter& emitter = m_Emitters[*index];
    m_Instances.Remove(key);
    // An attached emitter first gives its object emitter back.
    if (emitter.linked) ReleaseObjectEmitter(emitter.object, emitter.locator);
    FreeRecord(emitter);
  }
  // Cleared even when no record was found, so the flag cannot outlast the registration.
  if (instance) instance->flags &= ~SoundObject::kFlagPropagated;
}

void PropagationManager::TakeObjectState(PropagationEmitter& emitter, const PropagationEmitter& source) {
  // The sound keeps its own offset from the object emitter. With the emitter at x = 10 and heard
  // from 14, a sound at 11 is heard from 15.
  emitter.virtualPosition = source.virtualPosition + (emitter.position - source.position);
  emitter.cutoff = source.cutoff;
}

void PropagationManager::SetInstanceSource(SoundObject* instance, GameObject* object, u32 locator) {
  const u32 key = m_Instances.Count() ? InstanceKey(instance) : 0;
  const u32* index = key ? m_Instances.Get(key) : nullptr;
  if (!index) return;
  PropagationEmitter& emitter = m_Emitters[*index];
  GameObject* previous = emitter.linked ? emitter.object : nullptr;
  const u32 previousLocator = emitter.locator;
  // The new emitter is acquired before the previous one is released. When both are the same, its
  // user count goes from 1 to 2 and back, and does not touch 0, where it would start lingering or
  // be destroyed.
  const bool acquired = object && AcquireObjectEmitter(object, locator);
  if (previous) ReleaseObjectEmitter(previous, previousLocator);
  if (acquired) {
    if (!previous) {
      // It leaves the active list: what it was evaluating is dropped, and it takes the object
      // emitter's results at once.
      CancelWork(emitter);
      const s32 self = static_cast<s32>(&emitter - m_Emitters);
      for (PropagationEmitter& other : m_Emitters)
        if (other.state && other.leader == self) other.leader = -1;
      emitter.leader = -1;
      emitter.isLeader = false;
      // Back to waiting with a fresh timer, so that if the link ends later the sound begins a new
      // evaluation and does not resume one whose queries are gone.
      emitter.state = 1;
      emitter.timer = 0.0f;
      emitter.position = InstancePosition(instance);
      if (const s32 source = ObjectIndex(object, locator); source >= 0) TakeObjectState(emitter, m_Emitters[source]);
    }
    emitter.linked = true;
    emitter.object = object;
    emitter.locator = locator;
  } else {
    // With no object, or no room for its emitter, the sound evaluates its own position again in
    // Update.
    emitter.linked = false;
    emitter.object = nullptr;
    emitter.locator = kOrigin;
  }
}

s32 PropagationManager::ObjectIndex(GameObject* object, u32 locator) const {
  if (!object) return -1;
  const s32 slot = m_Objects.FindIndex(ObjectWord(object), locator);
  if (slot < 0) return -1;
  const u32 index = m_Objects.At(static_cast<u32>(slot)).value;
  // The map key holds just the low 32 bits of the object's address, so the full pointer is
  // compared to reject a different object that shares them.
  return m_Emitters[index].object == object ? static_cast<s32>(index) : -1;
}

const PropagationEmitter* PropagationManager::ObjectEmitter(GameObject* object, u32 locator) const {
  const s32 index = ObjectIndex(object, locator);
  return index < 0 ? nullptr : &m_Emitters[index];
}

void PropagationManager::Linger(GameObject* object, u32 locator) {
  // The entry starts with setting 35 as its remaining seconds, which Update counts down.
  if (m_LingeringCount < kObjectEmitters) m_Lingering[m_LingeringCount++] = {object, locator, m_Settings.F(kLingerTime)};
}

void PropagationManager::Unlinger(GameObject* object, u32 locator) {
  for (u32 i = 0; i < m_LingeringCount; ++i)
    if (m_Lingering[i].object == object && m_Lingering[i].locator == locator) {
      // Entries move down one by one to keep their order, which decides between equal times when
      // one has to make way.
      for (u32 j = i + 1; j < m_LingeringCount; ++j) m_Lingering[j - 1] = m_Lingering[j];
      --m_LingeringCount;
      return;
    }
}

bool PropagationManager::MakeObjectRoom() {
  if (m_Objects.Count() < kObjectEmitters) return true;
  // With nothing lingering, the remaining emitters all have users, and those are not evicted.
  if (m_LingeringCount == 0) return false;
  // The one closest to expiry; the earliest listed among equal times.
  u32 nearest = 0;
  for (u32 i = 1; i < m_LingeringCount; ++i)
    if (m_Lingering[i].remaining < m_Lingering[nearest].remaining) nearest = i;
  DestroyObjectEmitter(m_Lingering[nearest].object, m_Lingering[nearest].locator);
  return m_Objects.Count() < kObjectEmitters;
}

PropagationEmitter* PropagationManager::NewObjectEmitter(GameObject* object, u32 locator, s32 users) {
  if (!MakeObjectRoom()) return nullptr;
  PropagationEmitter* emitter = TakeRecord();
  if (!emitter) return nullptr;
  emitter->object = object;
  emitter->locator = locator;
  emitter->users = users;
  GetLocatorPosition(emitter->position, object, locator);
  emitter->virtualPosition = emitter->position;
  if (m_Objects.Insert(ObjectWord(object), locator, static_cast<u32>(emitter - m_Emitters)) < 0) {
    FreeRecord(*emitter);
    return nullptr;
  }
  // Called after the last step that can fail, so the failure paths have nothing to undo.
  // DestroyObjectEmitter makes the matching EngineObjectUnref call.
  if (EngineBase* engine = GetEngine()) engine->EngineObjectRefCount(object);
  return emitter;
}

bool PropagationManager::AcquireObjectEmitter(GameObject* object, u32 locator) {
  if (!object) return false;
  if (const s32 index = ObjectIndex(object, locator); index >= 0) {
    PropagationEmitter& emitter = m_Emitters[index];
    // A count of 0 means the emitter is lingering. Its first new user takes it off the list so
    // that its time cannot run out while in use.
    if (emitter.users++ == 0) Unlinger(object, locator);
    return true;
  }
  return NewObjectEmitter(object, locator, 1) != nullptr;
}

void PropagationManager::ReleaseObjectEmitter(GameObject* object, u32 locator) {
  const s32 index = ObjectIndex(object, locator);
  if (index < 0) return;
  PropagationEmitter& emitter = m_Emitters[index];
  // The last user leaving brings the count to 0, and the emitter lingers if the list has room. An
  // expired lingering emitter arrives here with 0 and drops to -1, which skips lingering and
  // destroys it.
  const s32 users = --emitter.users;
  if (users == 0 && m_LingeringCount < m_Settings.U(kLingerCapacity) && m_LingeringCount < kObjectEmitters)
    Linger(object, locator);
  else if (users <= 0)
    DestroyObjectEmitter(static_cast<u32>(index));
}

void PropagationManager::RegisterObjectEmitter(GameObject* object, u32 locator) {
  if (!object || ObjectIndex(object, locator) >= 0) return;
  // It starts lingering: when the lingering list is full, the one closest to expiry makes way.
  if (m_LingeringCount >= m_Settings.U(kLingerCapacity) || m_LingeringCount >= kObjectEmitters) {
    // Full and empty at once means a capacity setting of 0: nothing may linger, so nothing is
    // registered.
    if (m_LingeringCount == 0) return;
    u32 nearest = 0;
    for (u32 i = 1; i < m_LingeringCount; ++i)
      if (m_Lingering[i].remaining < m_Lingering[nearest].remaining) nearest = i;
    DestroyObjectEmitter(m_Lingering[nearest].object, m_Lingering[nearest].locator);
  }
  if (NewObjectEmitter(object, locator, 0)) Linger(object, locator);
}

void PropagationManager::DestroyObjectEmitter(GameObject* object, u32 locator) {
  const s32 index = ObjectIndex(object, locator);
  if (index >= 0) DestroyObjectEmitter(static_cast<u32>(index));
}

void PropagationManager::DestroyObjectEmitter(u32 index) {
  PropagationEmitter& emitter = m_Emitters[index];
  // Copied now because FreeRecord clears the record's object, which the last call still needs.
  GameObject* object = emitter.object;
  const u32 locator = emitter.locator;
  // The instance emitters that followed it go on by themselves.
  for (PropagationEmitter& other : m_Emitters)
    if (other.state && other.linked && other.object == object && other.locator == locator) {
      other.linked = false;
      other.object = nullptr;
      other.locator = kOrigin;
    }
  Unlinger(object, locator);
  m_Objects.Remove(ObjectWord(object), locator);
  FreeRecord(emitter);
  if (EngineBase* engine = GetEngine()) engine->EngineObjectUnref(object);
}

void PropagationManager::OnObjectDestroyed(GameObject* object) {
  if (!object) return;
  if (m_ReferenceObject == object) m_ReferenceObject = nullptr;
  for (u32 i = 0; i < kEmitters; ++i) {
    const PropagationEmitter& emitter = m_Emitters[i];
    // Records with an instance are passed over here: destroying the object emitter unlinks the
    // sounds that used it, and they keep their records.
    if (emitter.state && !emitter.instance && emitter.object == object) DestroyObjectEmitter(i);
  }
}

void PropagationManager::SetReferenceObject(GameObject* object) {
  EngineBase* engine = GetEngine();
  // The new object is counted before the old one is let go, so setting the same object again does
  // not drop its last reference.
  if (engine) engine->EngineObjectRefCount(object);
  if (engine) engine->EngineObjectUnref(m_ReferenceObject);
  m_ReferenceObject = object;
}

const PropagationEmitter* PropagationManager::Emitter(SoundObject* instance) const {
  const u32 key = m_Instances.Count() ? InstanceKey(instance) : 0;
  const s32 slot = key ? m_Instances.FindIndex(key) : -1;
  return slot < 0 ? nullptr : &m_Emitters[m_Instances.At(static_cast<u32>(slot)).value];
}

u32 PropagationManager::GetCutoff(SoundObject* instance) const {
  if (!m_Enabled) return 0;
  const PropagationEmitter* emitter = Emitter(instance);
  return emitter ? emitter->cutoff : 0;
}

mth::Vector3 PropagationManager::GetVirtualPosition(SoundObject* instance) const {
  // Sounds whose data is not of kind 3 get their plain position even if they have an emitter.
  const bool descriptor = instance && instance->data && instance->data->kind == 3;
  const PropagationEmitter* emitter = m_Enabled && descriptor ? Emitter(instance) : nullptr;
  if (emitter) return emitter->virtualPosition;
  return InstancePosition(instance);
}

void PropagationManager::Clear() {
  // Object emitters go first, through the full teardown that unlinks sounds, empties their map and
  // drops the object references. What is left for the next loop is instance records.
  for (u32 i = 0; i < kEmitters; ++i)
    if (m_Emitters[i].state && !m_Emitters[i].instance) DestroyObjectEmitter(i);
  for (PropagationEmitter& emitter : m_Emitters)
    if (emitter.state) {
      if (emitter.instance) emitter.instance->flags &= ~SoundObject::kFlagPropagated;
      FreeRecord(emitter);
    }
  m_LingeringCount = 0;
  // Erasing may shift a later entry into the slot, so the slot is looked at again.
  for (u32 slot = 0; slot < m_Instances.SlotCount();)
    if (m_Instances.IsUsed(slot)) m_Instances.EraseAt(slot);
    else ++slot;
  m_CastsStarted = 0;
}

void PropagationManager::Update(f32 frameTime) {
  if (!m_Enabled || (m_Instances.Count() == 0 && m_Objects.Count() == 0)) return;
  // Linked records are refreshed too, since TakeObjectState works with the difference between the
  // two positions.
  for (PropagationEmitter& emitter : m_Emitters) {
    if (!emitter.state) continue;
    if (emitter.instance) emitter.position = InstancePosition(emitter.instance);
    else GetLocatorPosition(emitter.position, emitter.object, emitter.locator);
    // Until the first result is applied, the sound is heard from where it is.
    if (!emitter.valid) emitter.virtualPosition = emitter.position;
  }
  if (m_ReferenceObject) GetLocatorPosition(m_Reference, m_ReferenceObject, kOrigin);
  mth::Vector3 ear = m_Reference;
  ear.z += m_Settings.F(kEarHeight);
  for (PropagationEmitter& emitter : m_Emitters) {
    if (!emitter.state || emitter.linked) continue;
    if (emitter.leader >= 0) Follow(emitter, ear, frameTime);
    else Step(emitter, ear, frameTime);
  }
  const Host& host = GetHost();
  // Casts started in this frame are run as one batch. Step returns right after starting a cast, so
  // its hits are read in a later Update.
  if (m_CastsStarted && host.castsRun) host.castsRun();
  m_CastsStarted = 0;

  // Sounds placed by an object take its emitter's results, offset by where they are.
  for (PropagationEmitter& emitter : m_Emitters)
    if (emitter.state && emitter.linked)
      if (const s32 source = ObjectIndex(emitter.object, emitter.locator); source >= 0)
        TakeObjectState(emitter, m_Emitters[source]);

  // The leaders are chosen again every setting-32 seconds.
  m_LeaderCountdown -= frameTime;
  if (m_LeaderCountdown <= 0.0f) {
    m_LeaderCountdown = m_Settings.F(kLeaderPeriod);
    for (PropagationEmitter& emitter : m_Emitters) {
      // Every role is cleared before any is given, so the loop below compares with leaders of this
      // round only. The first suitable record becomes a leader, and later ones close in angle
      // follow it.
      emitter.leader = -1;
      emitter.isLeader = false;
    }
    for (PropagationEmitter& emitter : m_Emitters)
      if (emitter.state && !emitter.linked && emitter.valid) Share(emitter);
  }

  // Lingering object emitters run out; the list shifts as they go.
  for (u32 i = 0; i < m_LingeringCount;) {
    m_Lingering[i].remaining -= frameTime;
    if (m_Lingering[i].remaining > 0.0f) {
      ++i;
      continue;
    }
    GameObject* object = m_Lingering[i].object;
    const u32 locator = m_Lingering[i].locator;
    // Removing the entry moves the next one into this place, so i stays put. The object and
    // locator were copied because their slot is overwritten.
    Unlinger(object, locator);
    ReleaseObjectEmitter(object, locator);
  }
}

void PropagationManager::Share(PropagationEmitter& emitter) {
  // Direct and blocked results have no path points to share, so such a record neither looks for a
  // leader nor becomes one here.
  if (!HasPaths(emitter.kind)) return;
  const f32 limit = m_Settings.F(kFollowAngle) / kDegrees;
  for (u32 i = 0; i < kEmitters; ++i) {
    const PropagationEmitter& leader = m_Emitters[i];
    if (&leader == &emitter || !leader.state || !leader.isLeader || !HasPaths(leader.kind)) continue;
    // Both directions are measured from the leader's reference point, because Follow later places
    // the follower around that same point.
    const mth::Vector3 a = leader.reference - leader.virtualPosition, b = leader.reference - emitter.virtualPosition;
    const f32 lengths = mth::Length(a) * mth::Length(b);
    f32 angle = 1.5707964f;
    if (lengths > 0.0f) {
      const f32 c = mth::Dot(a, b) / lengths;
      angle = c >= 1.0f ? 0.0f : c <= -1.0f ? 3.1415927f : std::acos(c);
    }
    if (angle < limit) {
      CancelWork(emitter);
      // A follower has isLeader false, so other records cannot choose it and chains do not form.
      emitter.leader = static_cast<s32>(i);
      emitter.followTime = 0.0f;
      emitter.isLeader = false;
      emitter.state = 1;
      emitter.timer = 0.0f;
      return;
    }
  }
  // No leader lies within the angle, so this record offers itself to the others.
  emitter.isLeader = true;
}

void PropagationManager::Follow(PropagationEmitter& emitter, const mth::Vector3& ear, f32 frameTime) {
  const PropagationEmitter& leader = m_Emitters[emitter.leader];
  emitter.followTime += frameTime;
  // Following ends when the leader is freed, loses its paths, or the time limit passes. The record
  // then steps by itself in the same frame.
  if (!leader.state || !HasPaths(leader.kind) || emitter.followTime > m_Settings.F(kFollowLimit)) {
    emitter.leader = -1;
    emitter.followTime = 0.0f;
    Step(emitter, ear, frameTime);
    return;
  }
  emitter.reference = leader.reference;
  emitter.distance = mth::Length(emitter.position - emitter.reference);
  const mth::Vector3 direction = leader.virtualPosition - leader.reference;
  const f32 length = mth::Length(direction);
  // The leader gives the direction and the follower keeps its own distance: with a leader
  // direction of length 5 and a distance of 10, the direction is doubled.
  emitter.virtualPosition =
      length < kTiny ? emitter.reference : emitter.reference + direction * (emitter.distance / length);
  emitter.kind = leader.kind;
  for (u32 p = 0; p < 2; ++p) {
    // Copies the points of the paths the leader's result used: path 0 for kind 0, both for kind 2.
    if (leader.kind != p && leader.kind != 2) continue;
    emitter.pointCount[p] = leader.pointCount[p];
    for (u32 i = 0; i < leader.pointCount[p]; ++i) emitter.points[p][i] = leader.points[p][i];
  }
}

void PropagationManager::Direct(PropagationEmitter& emitter) {
  emitter.target = emitter.position;
  emitter.targetCutoff = kOpenCutoff;
  emitter.kind = PropagationEmitter::kDirect;
  emitter.state = 6;
}

// The checks stand in state order and are not exclusive, so one call can run through several
// states. The states are 1 waiting for the interval, 2 needing a cast, 3 cast running, 4 starting
// paths, 5 paths running and 6 applying. Each early return waits for a later frame.
void PropagationManager::Step(PropagationEmitter& emitter, const mth::Vector3& ear, f32 frameTime) {
  const Host& host = GetHost();
  if (emitter.state == 1) {
    emitter.timer += frameTime;
    if (emitter.timer < m_Settings.F(kInterval)) return;
    emitter.timer = 0.0f;
    emitter.reference = ear;
    emitter.distance = mth::Length(emitter.position - ear);
    // On top of the ear there is no direction to cast along, and from the maximum distance on no
    // query is spent. Both cases take the direct result.
    if (emitter.distance >= kTiny && emitter.distance < m_Settings.F(kMaxDistance)) emitter.state = 2;
    else Direct(emitter);
  }
  if (emitter.state == 2) {
    // Every line-of-sight query busy: wait for one.
    if (m_FreeQueryCount == 0) return;
    const mth::Vector3 direction = emitter.position - ear;
    void* cast = host.castStart ? host.castStart(&ear.x, &direction.x) : nullptr;
    if (!cast) {
      // No physics to ask: the line counts as clear.
      emitter.blocked = false;
      Direct(emitter);
    } else {
      emitter.query = static_cast<s32>(m_FreeQueries[--m_FreeQueryCount]);
      m_Casts[emitter.query] = cast;
      ++m_CastsStarted;
      ++m_CastsTotal;
      emitter.state = 3;
      return;
    }
  }
  if (emitter.state == 3) {
    const s32 hits = host.castHits ? host.castHits(m_Casts[emitter.query]) : 0;
    // A negative count means the cast has not finished, so the emitter keeps its query and asks
    // again next time.
    if (hits < 0) return;
    // The slot is given back before the paths start, so emitters stepped later in this frame can
    // use it.
    ReleaseQuery(emitter);
    emitter.blocked = hits > 0;
    if (hits == 0) Direct(emitter);
    else emitter.state = 4;
  }
  if (emitter.state == 4) {
    // A horizontal line at right angles to the one from ear to sound. A sound 3 along x and 4
    // along y gives (-4, 3), or (-0.8, 0.6) as a unit. Straight above or below there is none, and
    // the x axis is used.
    mth::Vector3 side = {-(emitter.position.y - ear.y), emitter.position.x - ear.x, 0.0f};
    const f32 length = mth::Length(side);
    side = length < kTiny ? mth::Vector3{1.0f, 0.0f, 0.0f} : side * (1.0f / length);
    const f32 width = m_Settings.F(kProbeOffset);
    // The two probes run one width to either side. Closer than two widths both run along the
    // centre line: with a width of 0.5 and a distance of 0.8 the offset is 0.
    const f32 h = emitter.distance < 2.0f * width ? 0.0f : width;
    const u8 filter = static_cast<u8>(m_Settings.U(kFilter));
    for (u32 p = 0; p < 2; ++p) {
      const mth::Vector3 offset = side * (p == 0 ? h : -h);
      const mth::Vector3 from = ear + offset, to = emitter.position + offset;
      if (emitter.paths[p] && host.pathStart) host.pathStart(emitter.paths[p], &from.x, &to.x, filter, width);
    }
    emitter.state = 5;
  }
  if (emitter.state == 5) {
    for (void* path : emitter.paths)
      if (path && host.pathState && host.pathState(path) == kPathPending) return;
    Paths(emitter, ear);
  }
  if (emitter.state == 6) Apply(emitter, ear);
}

// Turns the path's nodes into fewer points by merging those near each other, and notes the lowest
// area cutoff met on the way. A path without nodes gives no points.
void PropagationManager::BuildPathPoints(PropagationEmitter& emitter, u32 path, f32 r) const {
  const Host& host = GetHost();
  u32& count = emitter.pointCount[path];
  u32& areaCutoff = emitter.pathCutoff[path];
  count = 0;
  areaCutoff = kOpenCutoff;
  void* query = emitter.paths[path];
  auto node = [&](u32 i, mth::Vector3& position) {
    u32 flags = 0;
    if (!query || !host.pathNode || !host.pathNode(query, i, &position.x, &flags)) return false;
    u32 cutoff = kOpenCutoff;
    // The flags must equal a single bit to choose a cutoff: 4 picks setting 17, while 6 matches
    // none and stays open.
    for (u32 bit = 0; bit < 10; ++bit)
      if (flags == (1u << bit)) cutoff = m_Settings.U(kAreaCutoffs + bit);
    if (flags && cutoff < areaCutoff) areaCutoff = cutoff;
    return true;
  };
  mth::Vector3 pending, next, last;
  if (!node(0, pending)) return;
  last = pending;
  for (u32 i = 1; node(i, next); ++i) {
    last = next;
    const f32 s = mth::LengthSquared(next - pending);
    if (s <= r * r) {
      pending = (pending + next) * 0.5f;
    } else if (s <= 4.0f * r * r) {
      // Between r and 2r the pull weakens evenly, from half the way at r to none at 2r, so there
      // is no jump between merging and keeping. With r = 1 and a distance of 1.5 the point moves a
      // quarter of the way.
      pending = pending + (next - pending) * ((1.0f - (std::sqrt(s) - r) / r) * 0.5f);
    } else {
      emitter.points[path][count++] = pending;
      // The array is full, so the rest of the path is left out, its end included. This also
      // guarantees room for the final point below.
      if (count == PropagationEmitter::kPathPoints) return;
      pending = next;
    }
  }
  // The path ends on its exact last node in place of the merged pending point. Nodes at 0, 5 and
  // 5.5 with r = 1 give the points 0 and 5.5.
  emitter.points[path][count++] = last;
}

// Needs at least three points. The segments are not made units first, so a longer one counts by
// the cube of its length: with a weight of 1, lengths 1 and 2 count as 1 and 8.
mth::Vector3 PropagationManager::ArrivalDirection(const mth::Vector3* points) const {
  const mth::Vector3 a = Horizontal(points[1] - points[0]), b = Horizontal(points[2] - points[1]);
  const f32 s = m_Settings.F(kFirstSegmentWeight);
  return UnitOrZero(a * (mth::LengthSquared(a) * s * s) + b * mth::LengthSquared(b));
}

u32 PropagationManager::CornerCutoff(const mth::Vector3* points, u32 count, u32 areaCutoff) const {
  const PropagationSettings& s = m_Settings;
  f32 total = 0.0f;
  u32 turns = 0;
  for (u32 i = 2; i < count; ++i) {
    const f32 turn = TurnDegrees(Horizontal(points[i - 1] - points[i - 2]), Horizontal(points[i] - points[i - 1]));
    // One sharp turn is enough for the strongest cutoff, whatever the area cutoff is.
    if (turn >= s.F(kMaxCorner)) return s.U(kStrongestCutoff);
    if (turn > s.F(kMinCorner)) total += turn;
    // Gentle turns add nothing to the total but still count here. With a limit of 3, a path of
    // five points has three corners and reaches it.
    if (++turns >= s.U(kMaxCorners)) return s.U(kStrongestCutoff);
  }
  const f32 a1 = s.F(kCornerAngle1), a2 = s.F(kCornerAngle1 + 2), a3 = s.F(kCornerAngle1 + 4);
  const f32 c1 = static_cast<f32>(s.U(kCornerAngle1 + 1)), c2 = static_cast<f32>(s.U(kCornerAngle1 + 3)),
            c3 = static_cast<f32>(s.U(kCornerAngle1 + 5));
  // The cutoff runs in straight lines from 20000 at no turn through the three pairs, and stays at
  // the third beyond its angle. With a first pair of 90 degrees and 8000, a total of 45 gives
  // 14000.
  f32 cutoff = c3;
  if (total <= a1) cutoff = 20000.0f + (c1 - 20000.0f) * (total / a1);
  else if (total <= a2) cutoff = c1 + (c2 - c1) * ((total - a1) / (a2 - a1));
  else if (total <= a3) cutoff = c2 + (c3 - c2) * ((total - a2) / (a3 - a2));
  const u32 result = Truncate(cutoff);
  return result < areaCutoff ? result : areaCutoff;
}

void PropagationManager::Paths(PropagationEmitter& emitter, const mth::Vector3& ear) {
  const Host& host = GetHost();
  // Near sounds merge within a tenth of their distance, so that a short path is not melted into
  // one point. With a radius of 2, a distance of 1.5 gives 0.15.
  const f32 r = emitter.distance < m_Settings.F(kMergeRadius) ? 0.1f * emitter.distance : m_Settings.F(kMergeRadius);
  const mth::Vector3 flat = Horizontal(emitter.position - ear);
  bool ok[2] = {false, false};
  f32 length[2] = {0.0f, 0.0f};
  mth::Vector3 direction[2];
  u32 cutoff[2] = {kOpenCutoff, kOpenCutoff};
  for (u32 p = 0; p < 2; ++p) {
    void* query = emitter.paths[p];
    if (!query || !host.pathState || host.pathState(query) != kPathDone) continue;
    ok[p] = true;
    length[p] = host.pathLength ? host.pathLength(query) : 0.0f;
    BuildPathPoints(emitter, p, r);
    // Fewer than three points means no corner, so the sound arrives along the straight horizontal
    // line. If that line has no length either, the direct result is used.
    if (emitter.pointCount[p] < 3) {
      if (mth::Length(flat) <= kTiny) {
        Direct(emitter);
        return;
      }
      direction[p] = UnitOrZero(flat);
      cutoff[p] = emitter.pathCutoff[p];
    } else {
      direction[p] = ArrivalDirection(emitter.points[p]);
      cutoff[p] = CornerCutoff(emitter.points[p], emitter.pointCount[p], emitter.pathCutoff[p]);
    }
  }
  const u32 cap = m_Settings.U(kOccludedCap);
  auto one = [&](u32 p) {
    // The target lies as far away as the path is long, so a longer detour is heard from further
    // off.
    emitter.target = ear + direction[p] * length[p];
    emitter.targetCutoff = cutoff[p] < cap ? cutoff[p] : cap;
    emitter.kind = p;
  };
  if (!ok[0] && !ok[1]) {
    // With no route at all the sound stays in its place and gets the cap as its cutoff.
    emitter.target = emitter.position;
    emitter.targetCutoff = cap;
    emitter.kind = PropagationEmitter::kBlocked;
  } else if (ok[0] != ok[1]) {
    one(ok[0] ? 0 : 1);
  } else {
    // The shorter length divided by the longer, so 8 and 10 give 0.8. A zero length gives 0, which
    // avoids dividing by it.
    const f32 q = length[0] > 0.0f && length[1] > 0.0f ? std::fmin(length[0] / length[1], length[1] / length[0]) : 0.0f;
    if (q >= m_Settings.F(kAgreement)) {
      const mth::Vector3 d = UnitOrZero(direction[0] * (1.0f / length[0]) + direction[1] * (1.0f / length[1]));
      // The harmonic mean of the lengths, which leans towards the shorter: 8 and 10 give about
      // 8.9. The direction above is weighted by inverse length for the same lean.
      emitter.target = ear + d * (2.0f / (1.0f / length[0] + 1.0f / length[1]));
      u32 c = cutoff[0] < cutoff[1] ? cutoff[0] : cutoff[1];
      emitter.targetCutoff = c < cap ? c : cap;
      emitter.kind = 2;
    } else {
      one(length[0] <= length[1] ? 0 : 1);
    }
  }
  // Arrival directions are horizontal, so the height is taken from the sound itself.
  emitter.target.z = emitter.position.z;
  emitter.state = 6;
}

void PropagationManager::Apply(PropagationEmitter& emitter, const mth::Vector3& ear) {
  const f32 far = m_Settings.F(kMaxDistance), full = m_Settings.F(kFullDistance);
  // The share of the propagation result to use: 1 up to the full distance, falling to 0 at the
  // maximum. With 30 and 50, a distance of 40 gives 0.5. Equal distances would divide by zero and
  // count as 1.
  f32 f = far != full ? (far - emitter.distance) / (far - full) : 1.0f;
  f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
  const mth::Vector3 blended = emitter.position + (emitter.target - emitter.position) * f;

  // The virtual position turns about the ears towards the blended target and moves part of the
  // way in squared distance. From a position on the ears there is no direction to turn: it
  // takes the blended target.
  const mth::Vector3 a = Horizontal(emitter.virtualPosition - ear), b = Horizontal(blended - ear);
  const f32 a2 = mth::LengthSquared(a);
  if (a2 < kTiny * kTiny) {
    emitter.virtualPosition = blended;
  } else {
    const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
    const f32 theta = mth::VectorSignedAngle(b, a, up);
    mth::Vector3 turned;
    // The setting is the part of the angle left over after this step: 0 turns all the way, 0.75 a
    // quarter of it.
    mth::VectorRotateAboutAxis(turned, a, (1.0f - m_Settings.F(kAngularSmoothing)) * theta, up);
    const f32 scale = ((mth::LengthSquared(b) - a2) * m_Settings.F(kDistanceSmoothing) + a2) / a2;
    emitter.virtualPosition = ear + turned * scale;
  }
  emitter.virtualPosition.z = emitter.position.z;

  // The cutoff fades towards 20000 with the same share: a target of 4000 at 0.5 becomes 12000.
  const f32 t = static_cast<f32>(Truncate(20000.0f + (static_cast<f32>(emitter.targetCutoff) - 20000.0f) * f));
  emitter.targetCutoff = static_cast<u32>(t);
  // The setting is the weight of the old cutoff: from 20000 towards 12000 with 0.75 gives 18000.
  emitter.cutoff = Truncate(t + (static_cast<f32>(emitter.cutoff) - t) * m_Settings.F(kCutoffSmoothing));
  // From now on Update leaves the virtual position alone between results.
  emitter.valid = true;
  emitter.state = 1;
  emitter.timer = 0.0f;
  // A leader keeps its role until Update clears the roles, so its followers are not left without
  // one halfway.
  if (!emitter.isLeader) Share(emitter);
}

}  // namespace SLib
