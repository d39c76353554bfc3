/*
 * Tracks a game object as a navigation obstacle and tells the navigation service when it moves.
 * Register obtains the handle and sets the starting matrices; after that, Apply samples the
 * object's matrix. Movement is sent along two paths: CheckMotion limits itself by time and
 * tolerance, while SendIfChanged sends each exact change for obstacles the service reports patches
 * for. The NavObstacle part answers the service's questions from the fields of its owning
 * modifier. Destroy unregisters the obstacle and, when deleting, takes its patch meshes off the
 * world's NavModifier.
 */
#include "engine/types/nav/navobstacle.h"

#include <cmath>
#include <cstdlib>

#include "engine/base/math/intersect.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navservice.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Shared by the obstacles; while null, Now falls back to the engine timer.
NavObstacleModifier::Clock g_Clock = nullptr;

// Every element but the last of the fourth row takes part in the comparisons.
bool IsCompared(int r, int c) { return !(r == 3 && c == 3); }

bool AllFinite(const mth::Matrix44& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (IsCompared(r, c) && !std::isfinite(m.m[r][c])) return false;
  return true;
}

// The largest difference of the compared elements.
f32 LargestChange(const mth::Matrix44& a, const mth::Matrix44& b) {
  // fmax ignores a NaN operand, so an element that is no number on either side adds nothing to the
  // result.
  f32 largest = 0.0f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (IsCompared(r, c)) largest = std::fmax(largest, std::fabs(a.m[r][c] - b.m[r][c]));
  return largest;
}

// Exact comparison without tolerance: NaN differs even from itself, while 0 and -0 count as equal.
bool SameCompared(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (IsCompared(r, c) && a.m[r][c] != b.m[r][c]) return false;
  return true;
}

// Keeps the low 16 bits of rand. ReadNmobBody replaces the number with the one stored in the file.
u16 DrawId() { return static_cast<u16>(std::rand()); }

}  // namespace

// --- Obstacle part -----------------------------------------------------------------------------

GameObject* NavObstacle::Object() const { return m_Owner ? m_Owner->Object() : nullptr; }

// Judged afresh from the flags of modifier and object at each call; the modifier's active field
// holds only what Register last concluded.
bool NavObstacle::IsActive() {
  GameObject* object = Object();
  return m_Owner && m_Owner->enabled && (m_Owner->flags & Modifier::kActiveApply) && object &&
         (object->controlFlags & GameObject::kCtlApply);
}

mth::Vector3 NavObstacle::GetPosition() { return m_Owner ? m_Owner->position : mth::Vector3{0.0f, 0.0f, 0.0f}; }

mth::Matrix44 NavObstacle::GetMatrix() { return NavObjectMatrix(Object()); }

void NavObstacle::GetBounds(mth::Vector3* min, mth::Vector3* max) {
  if (!m_Owner) return;
  if (min) *min = m_Owner->boxMin;
  if (max) *max = m_Owner->boxMax;
}

void NavObstacle::Refresh() {
  // Unpatched obstacles are skipped here and report movement through CheckMotion alone.
  if (m_Owner && m_Owner->patched) m_Owner->SendIfChanged(GetMatrix());
}

u16 NavObstacle::GetId() { return m_Owner ? m_Owner->obstacleId : 0; }

u32 NavObstacle::IsEnabled() { return m_Owner ? m_Owner->enabled : 0; }

// --- Modifier ----------------------------------------------------------------------------------

NavObstacleModifier::NavObstacleModifier() {
  typeIndex = kType;
  lastSent.SetIdentity();
  lastSample.SetIdentity();
}

NavObstacleModifier::~NavObstacleModifier() {
  // A modifier deleted without Destroy must not stay registered with the service.
  if (handle)
    if (NavService* service = GetNavService()) service->UnregisterObstacle(&obstacle, false);
}

Modifier* NavObstacleModifier::CreatePrototype(u32) { return new NavObstacleModifier; }

void NavObstacleModifier::SetClock(Clock clock) { g_Clock = clock; }
f32 NavObstacleModifier::Now() { return g_Clock ? g_Clock() : TimerElapsedSeconds(); }

void NavObstacleModifier::RefreshShape(bool refreshPosition, bool refreshBox) {
  GameObject* object = Object();
  if (refreshBox) {
    // The box comes from the object's visual modifier; without one, or without a bounding volume,
    // a cube around the origin stands in.
    Modifier* visual = object ? object->GetModifierUncached(kVisualType, 0) : nullptr;
    mth::Bounds bounds{};
    if (visual && visual->GetLocalBoundingVolume(bounds)) {
      boxMin = bounds.min;
      boxMax = bounds.max;
    } else {
      boxMin = {-kDefaultHalfSize, -kDefaultHalfSize, -kDefaultHalfSize};
      boxMax = {kDefaultHalfSize, kDefaultHalfSize, kDefaultHalfSize};
    }
  }
  if (refreshPosition) {
    const mth::Vector3* at = object ? object->GetPosition() : nullptr;
    // Without an object or a position the previous value stays.
    if (at) position = *at;
  }
}

void NavObstacleModifier::Register() {
  // With both times at zero, the next CheckMotion is due as soon as the clock reads at least
  // checkPeriod.
  lastChangeTime = lastCheckTime = 0.0f;
  // GetPosition and GetBounds answer from these fields, so they are filled before the service
  // learns of the obstacle.
  RefreshShape(true, true);
  NavService* service = GetNavService();
  // A repeated call keeps the existing handle, so the obstacle is not registered twice.
  if (!handle) {
    handle = service ? service->RegisterObstacle(&obstacle) : 0;
    if (!handle) {
      active = 0;
      return;
    }
  }
  // The handle is kept while inactive; a later Register can then activate the obstacle without
  // registering it again.
  if (!obstacle.IsActive()) {
    active = 0;
    return;
  }
  const mth::Matrix44 m = NavObjectMatrix(Object());
  // Both baselines start at the matrix sent below, so neither path sends it a second time.
  lastSample = lastSent = m;
  if (service) service->SetListenerTransform(&obstacle, m);
  active = 1;
}

void NavObstacleModifier::SendIfChanged(const mth::Matrix44& m) {
  // A matrix holding no number never compares equal: it would be sent at every call.
  if (!AllFinite(m) || SameCompared(m, lastSent)) return;
  lastSent = m;
  if (NavService* service = GetNavService()) service->SetListenerTransform(&obstacle, m);
}

void NavObstacleModifier::Send(const mth::Matrix44& m) {
  // Only lastSample moves here, and only lastSent in SendIfChanged. Each path compares with its
  // own baseline, so one movement of a patched obstacle can be sent by both.
  lastSample = m;
  // The position follows the object, but the box stays as Register measured it.
  RefreshShape(true, false);
  if (NavService* service = GetNavService()) service->SetListenerTransform(&obstacle, m);
}

void NavObstacleModifier::CheckMotion(const mth::Matrix44& m) {
  if (!handle || !active) return;
  const f32 now = Now();
  if (now - lastCheckTime < checkPeriod) return;
  // Set before the finite test, so a matrix that fails it still uses up the period.
  lastCheckTime = now;
  if (!AllFinite(m)) return;
  // One tolerance covers rotation and translation elements alike. With tolerance 0.1 and restDelay
  // 2, a shift of 0.3 is sent at this check, while one of 0.05 waits until 2 seconds have passed
  // since lastChangeTime.
  if (LargestChange(m, lastSample) > tolerance) {
    lastChangeTime = now;
    Send(m);
    return;
  }
  if (now - lastChangeTime < restDelay) return;
  // Restarted even when nothing is sent, so the exact comparison runs at most once per restDelay.
  lastChangeTime = now;
  if (!SameCompared(m, lastSample)) Send(m);
}

void NavObstacleModifier::Apply() {
  const mth::Matrix44 m = NavObjectMatrix(Object());
  if (patched) SendIfChanged(m);
  CheckMotion(m);
}

void NavObstacleModifier::Reinit() {
  Modifier::Reinit();
  Register();
  const mth::Matrix44 m = NavObjectMatrix(Object());
  // patched still holds the answer of the previous Reinit here; the service is asked again below.
  if (patched) SendIfChanged(m);
  CheckMotion(m);
  patchMeshIds.Clear();
  NavService* service = GetNavService();
  patched = service && service->GetObstaclePatches(&obstacle, &patchMeshIds) ? 1 : 0;
}

void NavObstacleModifier::OnApplyStateChanged(bool on, bool) {
  // Switching off keeps the handle and only stops CheckMotion; switching on runs Register, which
  // takes the shape and matrix anew.
  if (active && !on) active = 0;
  else if (!active && on) Register();
}

void NavObstacleModifier::PostLoadResolve() { Register(); }

void NavObstacleModifier::Destroy(u32 flag) {
  active = 0;
  if (handle) {
    if (NavService* service = GetNavService()) service->UnregisterObstacle(&obstacle, flag != 0);
    // Cleared so that the destructor does not unregister the obstacle a second time.
    handle = 0;
  }
  if (flag && patched) {
    GameObject* object = Object();
    World* world = object ? object->world : nullptr;
    auto* nav = world ? static_cast<NavModifier*>(world->GetModifierUncached(NavModifier::kType, 0)) : nullptr;
    // Once removed from that list, the ids are no longer named in the NavModifier's attach and
    // release calls.
    for (u32 i = 0; nav && i < patchMeshIds.Count(); ++i) nav->RemoveMeshId(patchMeshIds[i]);
  }
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  Modifier::Destroy(flag);
  if (flag) delete this;
}

Modifier* NavObstacleModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<NavObstacleModifier*>(existing);
  if (!instance) instance = new NavObstacleModifier;
  instance->owner = newOwner;
  // Drawn anew even for an existing instance, so Duplicate does not pass on the source's number.
  instance->obstacleId = DrawId();
  return instance;
}

Modifier* NavObstacleModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<NavObstacleModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // Only the settings are copied. Handle and matrices are not, so the copy has to go through
  // Register for itself.
  copy->checkPeriod = checkPeriod;
  copy->tolerance = tolerance;
  copy->restDelay = restDelay;
  copy->enabled = enabled;
  return copy;
}

bool NavObstacleModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadNmobObject) != nullptr;
}

// --- File --------------------------------------------------------------------------------------

bool ReadNmobBody(NavObstacleModifier* mob, StreamReader& reader, u64 end) {
  worldfile::Cursor in(reader, end > 0xFFFFFFFFu ? 0 : static_cast<u32>(end));
  // Fixed order of 2 + 4 x 4 = 18 bytes, the same for every data version.
  mob->obstacleId = in.U16();
  mob->checkPeriod = in.F32();
  mob->tolerance = in.F32();
  mob->restDelay = in.F32();
  mob->enabled = in.U32();
  return in.Ok();
}

void* LoadNmobObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* mob = new NavObstacleModifier;
  mob->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!mob->OpenDataFileInItsOrder(slot->key, reader, header)) {
    mob->Destroy(1);
    return nullptr;
  }
  // Summed in 64 bits so that ReadNmobBody sees an oversized end and turns it into 0.
  const bool read = ReadNmobBody(mob, reader, u64(header.Position()) + DataFileHeader::kSize + header.PayloadSize());
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("navigation obstacle", slot->key, "the file ends inside its fields");
    mob->Destroy(1);
    return nullptr;
  }
  return mob;
}
