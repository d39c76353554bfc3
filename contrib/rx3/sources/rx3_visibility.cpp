#include "contrib/rx3/sources/rx3_visibility.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/transform.h"

namespace {

Array<RX3_Object*>& FrameObjects() {
  static Array<RX3_Object*> objects;
  return objects;
}

u8 g_Applied[RX3_SectorSystem::kSectorCount];
bool g_Enabled[RX3_SectorSystem::kSectorCount];

RX3_VisibilityManager* g_CurrentManager = nullptr;

com::ClassRecordLink s_VisibilityManagerLink(RX3_VisibilityManager::s_ClassRecord);

}  // namespace

com::ClassRecord RX3_VisibilityManager::s_ClassRecord = {
    "RX3_VisibilityManager", &RX3_VisibilityManager::Create, sizeof(RX3_VisibilityManager), nullptr, nullptr, nullptr};

RX3_VisibilityManager* RX3_VisibilityManager::Current() {
  if (g_CurrentManager) return g_CurrentManager;
  static RX3_VisibilityManager builtIn;
  return &builtIn;
}

RX3_VisibilityManager* RX3_VisibilityManager::SetCurrent(RX3_VisibilityManager* manager) {
  RX3_VisibilityManager* previous = g_CurrentManager;
  g_CurrentManager = manager;
  return previous;
}

RX3_VisibilityManager::~RX3_VisibilityManager() {
  if (g_CurrentManager == this) g_CurrentManager = nullptr;
}

com::Interface* RX3_VisibilityManager::Create(void* memory) {
  return memory ? new (memory) RX3_VisibilityManager() : new RX3_VisibilityManager();
}

bool RX3_VisibilityManager::AddFrameObject(RX3_Object* object) {
  if (!object) return false;
  if (object->m_InFrameList) return true;
  Array<RX3_Object*>& objects = FrameObjects();
  if (objects.Count() >= kMaxFrameObjects || !objects.Append(object)) return false;
  object->m_InFrameList = true;
  return true;
}

void RX3_VisibilityManager::RemoveFrameObject(RX3_Object* object) {
  if (!object || !object->m_InFrameList) return;
  Array<RX3_Object*>& objects = FrameObjects();
  const s32 index = objects.Find(object);
  if (index >= 0) {
    // the last entry takes the removed one's place
    objects[static_cast<u32>(index)] = objects[objects.Count() - 1];
    objects.RemoveN(objects.Count() - 1, 1);
  }
  object->m_InFrameList = false;
}

u32 RX3_VisibilityManager::GetFrameObjectCount() { return FrameObjects().Count(); }

void RX3_VisibilityManager::ClearFrameObjects() {
  Array<RX3_Object*>& objects = FrameObjects();
  for (u32 i = 0; i < objects.Count(); ++i) objects[i]->m_InFrameList = false;
  objects.Clear();
}

void RX3_VisibilityManager::SetObjectVolumes(RX3_Object* object, const u16* sectors, u32 count) {
  if (object) Current()->ApplyObjectVolumes(object, sectors, count);
}

void RX3_VisibilityManager::ObjectMoved(RX3_Object* object) {
  if (object) Current()->ApplyObjectMoved(object);
}

void RX3_VisibilityManager::NotifyObjectLinks(RX3_Object* object) {
  if (object) Current()->ApplyNotifyObjectLinks(object);
}

void RX3_VisibilityManager::CancelObjectRequests(RX3_Object* object) {
  if (object) Current()->ApplyCancelRequests(object);
}

// The least manager files objects at once and keeps no volume geometry: a move re-files
// nothing and no request is ever queued.
void RX3_VisibilityManager::ApplyObjectMoved(RX3_Object*) {}
void RX3_VisibilityManager::ApplyNotifyObjectLinks(RX3_Object*) {}

void RX3_VisibilityManager::ApplyCancelRequests(RX3_Object* object) { object->SetRequestIndices(-1, -1); }

void RX3_VisibilityManager::ApplyObjectVolumes(RX3_Object* object, const u16* sectors, u32 count) {
  if (!sectors) count = 0;
  if (count > RX3_Object::kMaxVolumes) count = RX3_Object::kMaxVolumes;
  for (u32 i = 0; i < count; ++i) object->m_Volumes[i] = sectors[i];
  object->m_VolumeCount = count;
}

void RX3_VisibilityManager::ApplyQueued() {}

u32 RX3_VisibilityManager::Query(u32, u32, const void*, u32, u16*, u32* count) {
  if (count) *count = 0;
  return 0;
}

u32 RX3_VisibilityManager::QueryWithTransform(u32, u32, const ObjectTransform*, const void*, u32, u16*, u32* count) {
  if (count) *count = 0;
  return 0;
}

void RX3_SectorSystem::Reset(u32 first, u32 count) {
  for (u32 i = first; i < kSectorCount && i - first < count; ++i) {
    g_Applied[i] = 0;
    g_Enabled[i] = false;
    ClearSectorBox(i);
  }
}

u8* RX3_SectorSystem::AppliedSectors() { return g_Applied; }
void RX3_SectorSystem::SetEnabled(u32 sector, bool enabled) {
  if (sector < kSectorCount) g_Enabled[sector] = enabled;
}
bool RX3_SectorSystem::IsEnabled(u32 sector) { return sector < kSectorCount && g_Enabled[sector]; }

u8 RX3_BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                 const mth::Matrix44& camera, f32 fieldOfView, f32* distance) {
  const mth::Vector3 localCentre = (boxMin + boxMax) * 0.5f;
  const mth::Vector3 half = (boxMax - boxMin) * 0.5f;
  // the radius grows with the transform's largest axis scale
  f32 scale = 0.0f;
  for (int r = 0; r < 3; ++r) {
    const f32 s = std::sqrt(mth::Dot(transform.GetRow(r), transform.GetRow(r)));
    if (s > scale) scale = s;
  }
  const f32 radius = std::sqrt(mth::Dot(half, half)) * scale;
  const mth::Vector3 centre = mth::TransformPoint(localCentre, transform);
  const mth::Vector3 toBox = centre - camera.GetRow(3);
  const f32 dist = std::sqrt(mth::Dot(toBox, toBox));
  if (distance) *distance = dist;
  if (dist <= radius) return 1;
  const mth::Vector3 forward = camera.GetRow(2);
  const f32 forwardLength = std::sqrt(mth::Dot(forward, forward));
  if (forwardLength <= 0.0f) return 0;
  // angle to the centre minus the angle the sphere covers, against half the field of view
  const f32 cosAngle = mth::Dot(toBox, forward) / (dist * forwardLength);
  const f32 angle = std::acos(cosAngle > 1.0f ? 1.0f : (cosAngle < -1.0f ? -1.0f : cosAngle));
  const f32 spread = std::asin(radius / dist);
  return angle - spread <= fieldOfView * 0.5f ? 1 : 0;
}
