/*
 * Keeps the tables of one scene and answers which volumes hold a point or meet a bounding volume.
 * Calls come in order: InitVolumes sizes the table, the Create functions fill its slots, and
 * RebuildScene lays out the volumes and builds the BSP, without which a lookup finds nothing. A
 * lookup takes a fresh stamp and a candidate buffer, walks the BSP to its leaves, tests the shapes
 * listed there and passes the candidates to FilterLayers, which writes the ids. Because the stamp
 * is stored in the volumes themselves, two lookups must not run over the same scene at once.
 */
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_treevolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_volumebsp.h"
#include "engine/base/math/bounding/boundingvolume.h"

namespace {

// Candidates of one lookup live on the stack up to this many bytes.
constexpr u32 kRX3SceneStackCandidateBytes = 1024;

// State of one walk. The candidate buffer belongs to RX3SceneRunLookup, and count cannot pass
// capacity because both walks test it before they append.
struct RX3_VolumeLookup {
  u8 layerMask;
  u32 stamp;
  u32 capacity;  // candidates
  RX3_VisibilityScene::Candidate* candidates;
  u32 count;
};

// At a leaf: the volumes not yet seen by this lookup whose layer byte shares a bit with
// the mask; answers false when the volume is to be skipped.
bool RX3SceneTakeVolume(RX3_VolumeLookup& lookup, RX3_VisibilityVolume* volume) {
  // A volume that straddles a splitting plane is listed in several leaves; the stamp makes it
  // count once per lookup.
  if (volume->GetLookupStamp() == lookup.stamp || !(volume->GetLayerMask() & lookup.layerMask)) return false;
  volume->SetLookupStamp(lookup.stamp);
  return volume->GetShape() != nullptr;
}

void RX3SceneWalkPoint(const RX3_VolumeBspNode* node, RX3_VolumeLookup& lookup, const mth::Vector3& point) {
  while (node && !node->leaf) {
    const mth::Plane& p = node->plane;
    const f32 v = p.Distance(point);
    // A distance of exactly 0 goes to the front. That loses nothing: a volume is accepted only if
    // the point is strictly inside it, so it reaches beyond the plane and BuildVolumeBsp has
    // listed it in front as well.
    if (v >= 0.0f)
      node = node->front;
    else if (v < 0.0f)
      node = node->back;
    else
      return;  // not a number: no candidate
  }
  // A split can have an empty side, which is a null child and yields no candidate.
  if (!node) return;
  for (u32 i = 0; i < node->count && lookup.count < lookup.capacity; ++i) {
    RX3_VisibilityVolume* volume = node->volumes[i];
    // A negative distance means inside, so a point on the surface is not held. A point has no
    // extent, hence the candidate is marked wholly inside.
    if (RX3SceneTakeVolume(lookup, volume) && volume->GetShape()->PointDistance(point) < 0.0f)
      lookup.candidates[lookup.count++] = {volume, 1};
  }
}

void RX3SceneWalkBound(const RX3_VolumeBspNode* node, RX3_VolumeLookup& lookup, const mth::Matrix44& matrix,
                       const BoundingVolume& bound) {
  if (!node) return;
  if (!node->leaf) {
    f32 front, back;
    bound.GetPlaneRange(matrix, node->plane, front, back);
    // Both tests can hold, since a bound cut by the plane has to visit both sides: a range of
    // front 2 and back -1 goes down both, front 5 and back 1 only the front.
    if (front > 0.0f) RX3SceneWalkBound(node->front, lookup, matrix, bound);
    if (back < 0.0f) RX3SceneWalkBound(node->back, lookup, matrix, bound);
    return;
  }
  for (u32 i = 0; i < node->count && lookup.count < lookup.capacity; ++i) {
    RX3_VisibilityVolume* volume = node->volumes[i];
    if (!RX3SceneTakeVolume(lookup, volume)) continue;
    f32 front, back;
    volume->GetShape()->TestWith(bound, matrix, front, back);
    // Negative distances lie inside the shape. A back of -2 with a front of 3 is a partial overlap
    // (inside 0); a back of -4 with a front of -1 is wholly inside (inside 1).
    if (back < 0.0f) lookup.candidates[lookup.count++] = {volume, front <= 0.0f ? 1u : 0u};
  }
}

// Runs a walk with a candidate buffer on the stack or the heap, then the layer filter.
template <class Walk>
void RX3SceneRunLookup(RX3_VisibilityManager* manager, const RX3_VolumeBspNode* bsp, u8 layerMask, u32 capacity,
                       u16* ids, u32* count, Walk&& walk) {
  u32 found = 0;
  if (capacity && ids && bsp) {
    RX3_VisibilityScene::Candidate local[kRX3SceneStackCandidateBytes / sizeof(RX3_VisibilityScene::Candidate)];
    // Twice the answer's capacity, since FilterLayers may drop lower layers that the walk met
    // first. With 16-byte candidates the stack buffer has 64 entries, so a capacity of 32 stays on
    // the stack and 33 (66 entries, 1056 bytes) goes to the heap.
    const u64 wanted = u64(capacity) * 2;
    RX3_VisibilityScene::Candidate* candidates = local;
    if (wanted * sizeof(RX3_VisibilityScene::Candidate) > sizeof(local)) {
      // The limit keeps the size below 4 GiB for 16-byte candidates and lets wanted fit the u32
      // capacity. Past it, or when malloc fails, the lookup answers no volumes.
      candidates = wanted < 0x10000000u ? static_cast<RX3_VisibilityScene::Candidate*>(std::malloc(
                                              static_cast<size_t>(wanted) * sizeof(RX3_VisibilityScene::Candidate)))
                                        : nullptr;
    }
    if (candidates) {
      RX3_VolumeLookup lookup = {layerMask, manager->NextLookupStamp(), static_cast<u32>(wanted), candidates, 0};
      walk(lookup);
      found = RX3_VisibilityScene::FilterLayers(candidates, lookup.count, capacity, ids);
      if (candidates != local) std::free(candidates);
    }
  }
  // Written on every path, so the caller reads 0 when there is no BSP, no room for ids or no
  // buffer.
  if (count) *count = found;
}

}  // namespace

// m_Manager has to be set before the body runs, because InitVolumes passes it to the root volume.
RX3_VisibilityScene::RX3_VisibilityScene(RX3_VisibilityManager* manager) : m_Manager(manager) {
  InitVolumes(1);
  m_FrameObjects.Reserve(kFrameObjectReserve);
}

// Frame objects are not owned and so not deleted. Their flag must go, since AddFrameObject turns
// away an object that still carries it.
RX3_VisibilityScene::~RX3_VisibilityScene() {
  Clear();
  // objects still listed for the frame forget that they are
  for (u32 i = 0; i < m_FrameObjects.Count(); ++i) GetFrameObject(i)->SetFlags(0, RX3_Object::kFlagFrameObject);
}

// The objects are unfiled while the volume still exists. The slot stays in the table as null, so
// the ids of the other volumes do not shift.
void RX3_VisibilityScene::DestroyVolume(u32 id) {
  RX3_VisibilityVolume* volume = GetVolume(id);
  if (!volume) return;
  volume->RemoveAllObjects();
  delete volume;
  SetSlot(id, nullptr);
}

// Keeps m_Root equal to slot 0. The id is not checked here; callers have already tested it against
// the table.
void RX3_VisibilityScene::SetSlot(u32 id, RX3_VisibilityVolume* volume) {
  m_Volumes.Data()[id] = volume;
  if (id == 0) m_Root = volume;
}

// The BSP goes first because its leaves point at the volumes, and the volumes go while the links
// and occluders registered with them still exist. The frame-object list is left alone.
void RX3_VisibilityScene::Clear() {
  RX3_VisibilityManager::DestroyVolumeBsp(m_Bsp);
  m_Bsp = nullptr;
  for (u32 id = 0; id < m_Volumes.Count(); ++id) DestroyVolume(id);
  m_Volumes.Free();
  m_Root = nullptr;
  for (u32 i = 0; i < m_Links.Count(); ++i) delete GetLink(i);
  m_Links.Free();
  for (u32 i = 0; i < m_Occluders.Count(); ++i) delete GetOccluder(i);
  m_Occluders.Free();
}

// Drops the whole scene before sizing the new table. With n = 4, slot 0 gets the root and slots 1
// to 3 are empty; n = 0 is treated as 1. If an append fails the table is just shorter, and
// GetVolume answers null for the ids beyond it.
void RX3_VisibilityScene::InitVolumes(u32 n) {
  Clear();
  // Slot 0 has to exist before CreateVolume(0), which ignores ids outside the table.
  if (!m_Volumes.SetCapacity(n ? n : 1) || !m_Volumes.Append(nullptr)) return;
  CreateVolume(0);
  for (u32 i = 1; i < n; ++i)
    if (!m_Volumes.Append(nullptr)) break;
}

void RX3_VisibilityScene::CreateVolume(u32 id) {
  if (id >= m_Volumes.Count()) return;
  DestroyVolume(id);
  SetSlot(id, new (std::nothrow) RX3_PlainVolume(m_Manager, static_cast<u16>(id)));
}

void RX3_VisibilityScene::CreateGridVolume(u32 id, const RX3_GridParams& params) {
  if (id >= m_Volumes.Count()) return;
  DestroyVolume(id);
  SetSlot(id, new (std::nothrow) RX3_GridVolume(m_Manager, static_cast<u16>(id), params.cellWidth, params.cellDepth,
                                                params.snap));
}

void RX3_VisibilityScene::CreateTreeVolume(u32 id, f32 minimumLeafExtent) {
  if (id >= m_Volumes.Count()) return;
  DestroyVolume(id);
  SetSlot(id, new (std::nothrow) RX3_TreeVolume(m_Manager, static_cast<u16>(id), minimumLeafExtent));
}

u16 RX3_VisibilityScene::AddLink(const RX3_LinkDescriptor& descriptor) {
  // 0xFFFF is the failure answer, so the table stops at 0xFFFF links and the greatest index handed
  // out is 0xFFFE.
  if (m_Links.Count() >= 0xFFFFu) return 0xFFFF;
  auto* link = new (std::nothrow) RX3_PortalLink(m_Manager);
  if (!link || !m_Links.Append(link)) {
    delete link;
    return 0xFFFF;
  }
  link->Build(descriptor);
  // A link that cannot be registered still keeps its index, so UpdateLink can complete it later.
  // Entries leave m_Links only in Clear, which keeps the indices stable.
  RegisterLink(link, descriptor);
  return static_cast<u16>(m_Links.Count() - 1);
}

void RX3_VisibilityScene::UpdateLink(u32 index, const RX3_LinkDescriptor& descriptor) {
  RX3_PortalLink* link = GetLink(index);
  if (!link) return;
  link->Build(descriptor);
  // The volumes to leave are those stored in the link, as the new descriptor may name others.
  if (link->GetVolumeA()) link->GetVolumeA()->RemoveLink(link);
  if (link->GetVolumeB()) link->GetVolumeB()->RemoveLink(link);
  // RegisterLink can return early, and the link must not go on naming volumes that no longer hold
  // it.
  link->SetVolumes(nullptr, nullptr);
  RegisterLink(link, descriptor);
}

void RX3_VisibilityScene::SetLinkByte(u32 index, u8 enabled) {
  if (RX3_PortalLink* link = GetLink(index)) link->SetEnabled(enabled);
}

// Puts volume A on the positive side of the portal plane and B on the negative side. The shape
// centre of the volume with the greater layer byte decides, or that of the first volume on a tie.
// With layers 1 and 2 and the second centre at +3, the two are swapped. Without that shape, or
// with its centre on the plane, the descriptor's order stays.
void RX3_VisibilityScene::RegisterLink(RX3_PortalLink* link, const RX3_LinkDescriptor& descriptor) {
  RX3_VisibilityVolume* a = GetVolume(descriptor.volumes[0]);
  RX3_VisibilityVolume* b = GetVolume(descriptor.volumes[1]);
  // Fewer than three points span no plane, so there would be nothing to orient by.
  if (!a || !b || link->GetPointCount() < 3) return;
  const mth::Plane& plane = link->GetPlane();
  if (a->GetLayerMask() < b->GetLayerMask()) {
    if (const RX3_VolumeShape* shape = b->GetShape(); shape && plane.Distance(shape->GetCenter()) > 0.0f)
      std::swap(a, b);
  } else if (const RX3_VolumeShape* shape = a->GetShape(); shape && plane.Distance(shape->GetCenter()) < 0.0f) {
    std::swap(a, b);
  }
  link->SetVolumes(a, b);
  a->AddLink(b, link);
  b->AddLink(a, link);
}

// Every reference to the volume is removed before it is destroyed: the other volumes' links to it,
// the BSP and the portal links that name it.
void RX3_VisibilityScene::DeleteVolume(u32 id) {
  RX3_VisibilityVolume* volume = GetVolume(id);
  if (!volume) return;
  for (u32 i = 0; i < m_Volumes.Count(); ++i)
    if (RX3_VisibilityVolume* other = GetVolume(i); other && other != volume) other->RemoveLinksTo(volume);
  // the BSP must not keep the destroyed volume
  RX3_VisibilityManager::DestroyVolumeBsp(m_Bsp);
  // From here on lookups answer nothing until RebuildScene builds a new BSP.
  m_Bsp = nullptr;
  // links through it lead nowhere now
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    RX3_PortalLink* link = GetLink(i);
    if (link->GetVolumeA() == volume || link->GetVolumeB() == volume) {
      if (link->GetVolumeA() && link->GetVolumeA() != volume) link->GetVolumeA()->RemoveLink(link);
      if (link->GetVolumeB() && link->GetVolumeB() != volume) link->GetVolumeB()->RemoveLink(link);
      // The link stays in the table without volumes, so later indices keep their meaning.
      link->SetVolumes(nullptr, nullptr);
    }
  }
  DestroyVolume(id);
}

// Links one way only: the other volume needs a call of its own to lead back. The low 16 bits of an
// entry are the id, so 0x00030005 means volume 5; the root and the volume itself are skipped.
void RX3_VisibilityScene::LinkVolumes(u32 id, const u32* entries, u32 count) {
  RX3_VisibilityVolume* volume = GetVolume(id);
  if (!volume || !entries) return;
  for (u32 i = 0; i < count; ++i) {
    const u32 v = entries[i] & 0xFFFFu;
    if (v == 0 || v == id) continue;
    if (RX3_VisibilityVolume* other = GetVolume(v)) volume->AddLink(other, nullptr);
  }
}

// Volumes drop their filed objects when they rebuild, so objects have to be filed again
// afterwards. Shapes must be set before this call, since the block layout and the BSP both come
// from them.
void RX3_VisibilityScene::RebuildScene() {
  for (u32 id = 0; id < m_Volumes.Count(); ++id)
    if (RX3_VisibilityVolume* volume = GetVolume(id)) volume->Rebuild();
  RX3_VisibilityManager::DestroyVolumeBsp(m_Bsp);
  m_Bsp = nullptr;
  const u32 count = m_Volumes.Count();
  // Slot 0 is never locatable, so a table with only the root needs no BSP.
  if (count < 2) return;
  auto** list = static_cast<RX3_VisibilityVolume**>(std::malloc(sizeof(RX3_VisibilityVolume*) * count));
  if (!list) return;
  const u32 locatable = RX3_CollectLocatableVolumes(
      reinterpret_cast<RX3_VisibilityVolume* const*>(m_Volumes.Data()), count, list);
  RX3_VisibilityManager::BuildVolumeBsp(&m_Bsp, locatable, list);
  std::free(list);
}

// The occluder is owned by the scene once appended; a failure before that deletes it and sets the
// handle to null. Volume ids that do not exist are passed over.
void RX3_VisibilityScene::CreateCell(const RX3_OccluderDescriptor& descriptor, RX3_Occluder** handle) {
  auto* occluder = new (std::nothrow) RX3_Occluder();
  if (!occluder || !occluder->Build(descriptor) || !m_Occluders.Append(occluder)) {
    delete occluder;
    if (handle) *handle = nullptr;
    return;
  }
  for (u32 i = 0; descriptor.volumes && i < descriptor.volumeCount; ++i)
    if (RX3_VisibilityVolume* volume = GetVolume(descriptor.volumes[i])) volume->AddOccluder(occluder);
  occluder->SetHandle(handle);
  if (handle) *handle = occluder;
}

void RX3_VisibilityScene::RemoveCell(RX3_Occluder* occluder) {
  const s32 index = m_Occluders.Find(occluder);
  if (!occluder || index < 0) return;  // not one of this scene's
  // Each volume is asked, not just those of the descriptor, as the scene keeps no record of where
  // the occluder was registered.
  for (u32 id = 0; id < m_Volumes.Count(); ++id)
    if (RX3_VisibilityVolume* volume = GetVolume(id)) volume->RemoveOccluder(occluder);
  m_Occluders.RemoveSwap(static_cast<u32>(index));
  delete occluder;
}

// The flag on the object stands for membership, which prevents duplicates without a search.
void RX3_VisibilityScene::AddFrameObject(RX3_Object* object) {
  if (object->GetFlags() & RX3_Object::kFlagFrameObject) return;
  // the frame stamp is brought up to date as the render lists do it
  RX3_RenderList::RefreshFrameStamp(object, 0);
  const u32 before = m_FrameObjects.Count();
  m_FrameObjects.Add(object);
  // The flag is set only if the list really grew; otherwise a failed add would block every later
  // attempt.
  if (m_FrameObjects.Count() != before) object->SetFlags(RX3_Object::kFlagFrameObject, 0);
}

void RX3_VisibilityScene::RemoveFrameObject(RX3_Object* object) {
  if (!(object->GetFlags() & RX3_Object::kFlagFrameObject)) return;
  const s32 index = m_FrameObjects.Find(object);
  if (index >= 0) m_FrameObjects.RemoveSwap(static_cast<u32>(index));
  object->SetFlags(0, RX3_Object::kFlagFrameObject);
}

// One stamp covers the whole loop, so the volumes share it when they test whether an object was
// already handed over.
void RX3_VisibilityScene::CollectSceneObjects(RX3_ObjectVisitor* collector) {
  m_Manager->NextQueryStamp();
  for (u32 id = 0; id < m_Volumes.Count(); ++id)
    if (RX3_VisibilityVolume* volume = GetVolume(id)) volume->CollectAll(collector);
}

void RX3_VisibilityScene::CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector,
                                              const u16* ids, u32 count) {
  m_Manager->NextQueryStamp();
  for (u32 i = 0; i < count; ++i)
    if (RX3_VisibilityVolume* volume = GetVolume(ids[i])) volume->CollectIntersecting(sphere, collector);
}

void RX3_VisibilityScene::Query(u8 layerMask, const mth::Vector3& point, u32 capacity, u16* ids, u32* count) {
  RX3SceneRunLookup(m_Manager, m_Bsp, layerMask, capacity, ids, count,
                    [&](RX3_VolumeLookup& lookup) { RX3SceneWalkPoint(m_Bsp, lookup, point); });
}

void RX3_VisibilityScene::QueryBound(u8 layerMask, const mth::Matrix44& matrix, const BoundingVolume& volume,
                                     u32 capacity, u16* ids, u32* count) {
  RX3SceneRunLookup(m_Manager, m_Bsp, layerMask, capacity, ids, count,
                    [&](RX3_VolumeLookup& lookup) { RX3SceneWalkBound(m_Bsp, lookup, matrix, volume); });
}

// In walk order, with best = 1: a candidate of a greater layer that lies wholly inside
// drops the results of lower layers and becomes the best; one of a greater layer that
// does not is added; one of the best layer is added; lower layers are skipped.
u32 RX3_VisibilityScene::FilterLayers(const Candidate* candidates, u32 candidateCount, u32 capacity, u16* ids) {
  RX3_VisibilityVolume* kept[64];
  RX3_VisibilityVolume** results = capacity <= 64 ? kept
                                                  : static_cast<RX3_VisibilityVolume**>(
                                                        std::malloc(sizeof(RX3_VisibilityVolume*) * capacity));
  // Without a result list the answer is 0 ids, the same as finding nothing.
  if (!results) return 0;
  u32 best = 1, n = 0;
  for (u32 i = 0; i < candidateCount; ++i) {
    RX3_VisibilityVolume* volume = candidates[i].volume;
    const u32 layer = volume->GetLayerMask();
    if (layer < best) continue;
    // Layers 1, 4 (inside), 2, 4 leave the two volumes of layer 4: the first drops the 1 and
    // raises best to 4, so the 2 is skipped. Layers 1 and 4 (partly inside) are both kept, and a
    // following 2 (inside) drops only the 1.
    if (layer > best && candidates[i].inside) {
      u32 w = 0;
      for (u32 r = 0; r < n; ++r)
        if (results[r]->GetLayerMask() >= layer) results[w++] = results[r];
      n = w;
      best = layer;
    }
    if (n < capacity) results[n++] = volume;
  }
  for (u32 r = 0; r < n; ++r) ids[r] = results[r]->GetId();
  if (results != kept) std::free(results);
  return n;
}
