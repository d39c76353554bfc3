#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"

#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/containers/arraygrow.h"
#include "engine/base/math/bounding/boundingvolume.h"

namespace {

f32 RX3PlainDistance(void* object) { return static_cast<RX3_Object*>(object)->GetViewDistance(); }

int RX3PlainCompareDistance(const void* a, const void* b) {
  const f32 da = RX3PlainDistance(*static_cast<void* const*>(a));
  const f32 db = RX3PlainDistance(*static_cast<void* const*>(b));
  return da < db ? -1 : (da > db ? 1 : 0);
}

// Appends, then moves the new last entry to position (the later ones move up).
void RX3PlainInsertAt(PointerArray& array, u32 position, void* pointer) {
  if (!array.Append(pointer)) return;
  void** data = array.Data();
  const u32 last = array.Count() - 1;
  std::memmove(data + position + 1, data + position, sizeof(void*) * (last - position));
  data[position] = pointer;
}

}  // namespace

RX3_VolumeContents::~RX3_VolumeContents() {
  void* records = m_LinkRecords;
  ArrayFreeAligned(&records);
  m_LinkRecords = nullptr;
}

void RX3_VolumeContents::InsertObject(RX3_Object* object) {
  const u32 n = m_Objects.Count();
  const f32 d = object->GetViewDistance();
  if (n == 0) {
    m_Objects.Append(object);
    return;
  }
  if (d <= RX3PlainDistance(m_Objects[0])) {
    RX3PlainInsertAt(m_Objects, 0, object);
    return;
  }
  if (d >= RX3PlainDistance(m_Objects[n - 1])) {
    m_Objects.Append(object);
    return;
  }
  u32 lo = 0, hi = n - 1;
  while (lo + 1 < hi) {
    const u32 m = (lo + hi) / 2;
    const f32 dm = RX3PlainDistance(m_Objects[m]);
    if (d < dm) {
      hi = m;
    } else if (d > dm) {
      lo = m;
    } else {
      RX3PlainInsertAt(m_Objects, m, object);
      return;
    }
  }
  RX3PlainInsertAt(m_Objects, lo + 1, object);
}

void RX3_VolumeContents::RemoveObject(RX3_Object* object) {
  const s32 index = m_Objects.Find(object);
  if (index >= 0) m_Objects.RemoveOrdered(static_cast<u32>(index));
}

void RX3_VolumeContents::ResortObject(RX3_Object* object) {
  const s32 found = m_Objects.Find(object);
  if (found < 0) return;
  void** data = m_Objects.Data();
  u32 i = static_cast<u32>(found);
  const f32 d = object->GetViewDistance();
  while (i > 0 && RX3PlainDistance(data[i - 1]) > d) {
    data[i] = data[i - 1];
    data[--i] = object;
  }
  while (i + 1 < m_Objects.Count() && RX3PlainDistance(data[i + 1]) < d) {
    data[i] = data[i + 1];
    data[++i] = object;
  }
}

void RX3_VolumeContents::SortObjects() {
  if (m_Objects.Count() > 1) std::qsort(m_Objects.Data(), m_Objects.Count(), sizeof(void*), RX3PlainCompareDistance);
}

u32 RX3_VolumeContents::FindFromDistance(f32 threshold, u32* count) const {
  const u32 n = m_Objects.Count();
  *count = 0;
  if (n == 0) return 0;
  if (RX3PlainDistance(m_Objects[0]) >= threshold) {
    *count = n;
    return 0;
  }
  if (RX3PlainDistance(m_Objects[n - 1]) < threshold) return n;
  u32 lo = 0, hi = n - 1;
  while (lo + 1 < hi) {
    const u32 m = (lo + hi) / 2;
    if (RX3PlainDistance(m_Objects[m]) < threshold)
      lo = m;
    else
      hi = m;
  }
  *count = n - lo - 1;
  return lo + 1;
}

void RX3_VolumeContents::RemoveAllObjects() {
  while (m_Objects.Count() != 0) {
    const u32 before = m_Objects.Count();
    auto* object = static_cast<RX3_Object*>(m_Objects[0]);
    m_Manager->FileObject(object, nullptr, 0);
    // an object whose links do not name this block would otherwise stay forever
    if (m_Objects.Count() == before) m_Objects.RemoveOrdered(0);
  }
}

void RX3_VolumeContents::AddOccluder(RX3_Occluder* occluder) { m_Occluders.Append(occluder); }

void RX3_VolumeContents::RemoveOccluder(RX3_Occluder* occluder) {
  const s32 index = m_Occluders.Find(occluder);
  if (index >= 0) m_Occluders.RemoveSwap(static_cast<u32>(index));
}

void RX3_VolumeContents::AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* link) {
  void* records = m_LinkRecords;
  const bool room = ArrayGrowQuarter(&records, m_LinkCount, &m_LinkCapacity, sizeof(LinkRecord), 16);
  m_LinkRecords = static_cast<LinkRecord*>(records);
  if (room) m_LinkRecords[m_LinkCount++] = {other, link};
}

void RX3_VolumeContents::RemoveLink(const RX3_PortalLink* link) {
  for (u32 i = 0; i < m_LinkCount;) {
    if (m_LinkRecords[i].link == link)
      m_LinkRecords[i] = m_LinkRecords[--m_LinkCount];  // the moved record is examined next
    else
      ++i;
  }
}

void RX3_VolumeContents::RemoveLinksTo(const RX3_VisibilityVolume* other) {
  for (u32 i = 0; i < m_LinkCount;) {
    if (m_LinkRecords[i].other == other)
      m_LinkRecords[i] = m_LinkRecords[--m_LinkCount];
    else
      ++i;
  }
}

void RX3_VolumeContents::CollectAll(RX3_ObjectVisitor* collector) {
  const u32 stamp = m_Manager->GetQueryStamp();
  for (u32 i = 0; i < m_Objects.Count(); ++i) {
    auto* object = static_cast<RX3_Object*>(m_Objects[i]);
    if (object->GetQueryStamp() == stamp || !(object->GetPassMask() & collector->GetPassMask())) continue;
    object->SetQueryStamp(stamp);
    collector->Add(object);
  }
}

void RX3_VolumeContents::CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector) {
  const u32 stamp = m_Manager->GetQueryStamp();
  for (u32 i = 0; i < m_Objects.Count(); ++i) {
    auto* object = static_cast<RX3_Object*>(m_Objects[i]);
    if (object->GetQueryStamp() == stamp || !(object->GetPassMask() & collector->GetPassMask())) continue;
    object->SetQueryStamp(stamp);
    // an object without bounds has no extent to meet the sphere with
    const BoundingVolume* bounds = object->GetBoundingVolume();
    if (bounds && bounds->IntersectsSphere(object->GetWorldMatrix(), sphere)) collector->Add(object);
  }
}

RX3_Footprint* RX3_PlainVolume::AddObject(RX3_Object* object) {
  m_Contents.InsertObject(object);
  return nullptr;
}

void RX3_PlainVolume::RemoveObject(RX3_Object* object, RX3_Footprint*) { m_Contents.RemoveObject(object); }

void RX3_PlainVolume::ResortObject(RX3_Object* object, RX3_Footprint*) { m_Contents.ResortObject(object); }

void RX3_PlainVolume::AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) {
  if (portal)
    m_Contents.AddLink(other, portal);
  else
    AddOpenLink(other);
}

void RX3_PlainVolume::RemoveLinksTo(RX3_VisibilityVolume* other) {
  RemoveOpenLinksTo(other);
  m_Contents.RemoveLinksTo(other);
}

void RX3_PlainVolume::Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                               u32 occluderCount) {
  RX3_VisibilityManager* manager = m_Contents.GetManager();
  manager->NextTraversalStamp();
  RX3_Occluder* candidates[RX3_Occluder::kMaxCandidates];
  u32 candidateCount = 0;
  if (occluderCount < RX3_Occluder::kMaxCandidates) m_Contents.GatherOccluders(*frustum, candidates, &candidateCount);
  u32 count = 0;
  const RX3_ClipFrustum* selected =
      manager->SelectVolumeOccluders(occluders, occluderCount, candidates, candidateCount, &count);
  const u32 index = manager->GetVisibleCount();
  manager->PushVisibleContents(&m_Contents, frustum);
  if (GetOcclusion() && count && manager->GetVisibleCount() > index)
    manager->AddOccluderVolumes(index, selected, (1u << (count < 3 ? count : 3)) - 1);
  for (u32 i = 0; i < m_Contents.GetLinkRecordCount(); ++i) {
    const RX3_VolumeContents::LinkRecord& record = m_Contents.GetLinkRecord(i);
    record.link->Traverse(frustum, record.other, selected, count);
  }
  if (openLinks) TraverseOpenLinks(frustum, selected, count);
}

void RX3_PlainVolume::PushContents(RX3_ClipFrustum* frustum) {
  m_Contents.GetManager()->PushVisibleContents(&m_Contents, frustum);
}
