/*
 * Holds the visibility scenes and hands calls about volumes, links, occluders and queries to the
 * scene a number names; a number with no scene is ignored or gives an empty result. An object is
 * filed through a linked list of nodes, one per volume it is in, each with the footprint that
 * volume returned. SetObjectVolumes, AddFrameObject and RemoveFrameObject act at once when the
 * renderer allows direct changes; otherwise they queue a request under m_QueueLock, and
 * ApplyQueuedRequests carries the queues out under the renderer lock. Nodes and footprints come
 * from free lists that take no lock, so the code that files objects must be serialized.
 */
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_nearcameratexturetracker.h"
#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"
#include "contrib/rx3/sources/visibility/rx3_treevolume.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/containers/arraygrow.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "keel/core/debugoutput.h"

namespace {

// Not owned. Null means the built-in manager of Current() is in use; a manager that is destroyed
// while current sets this back to null.
RX3_VisibilityManager* g_RX3CurrentManager = nullptr;

com::ClassRecordLink s_RX3VisibilityManagerLink(RX3_VisibilityManager::s_ClassRecord);

// Stamps increase and wrap to 1, never 0.
u32 RX3ManagerNextStamp(u32 stamp) { return stamp + 1 == 0 ? 1 : stamp + 1; }

}  // namespace

// Registration nodes and footprints are taken from blocks of 256, kept until the manager
// goes.
struct RX3_VisibilityManager::PoolBlock {
  // Chains every block allocated for either pool, so that the destructor can free them all from
  // m_PoolBlocks.
  PoolBlock* next;
  // A block is cut up wholly as nodes or wholly as footprints, by whichever of TakeNode and
  // TakeFootprint allocated it. Its entries go back to the free list of their own kind, so the two
  // views of the memory never mix.
  union {
    RX3_VolumeNode nodes[kPoolRefill];
    RX3_Footprint footprints[kPoolRefill];
  };
};

com::ClassRecord RX3_VisibilityManager::s_ClassRecord = {
    "RX3_VisibilityManager", &RX3_VisibilityManager::Create, sizeof(RX3_VisibilityManager), nullptr, nullptr, nullptr};

// With memory given, the manager is built in place and the caller keeps charge of the storage;
// without it, the manager comes from the heap and the result is null when there is no memory.
com::Interface* RX3_VisibilityManager::Create(void* memory) {
  return memory ? new (memory) RX3_VisibilityManager() : new (std::nothrow) RX3_VisibilityManager();
}

// The built-in manager is constructed at the first call that finds no current one, so a program
// that sets its own manager first may never create it.
RX3_VisibilityManager* RX3_VisibilityManager::Current() {
  if (g_RX3CurrentManager) return g_RX3CurrentManager;
  static RX3_VisibilityManager builtIn;
  return &builtIn;
}

// Returns what was set before, which is null when the built-in manager was in use. Passing that
// value back restores the earlier state exactly.
RX3_VisibilityManager* RX3_VisibilityManager::SetCurrent(RX3_VisibilityManager* manager) {
  RX3_VisibilityManager* previous = g_RX3CurrentManager;
  g_RX3CurrentManager = manager;
  return previous;
}

// The lock is made ready first, and one scene is created at once, so scene 0 exists without a call
// to CreateScene unless memory ran out.
RX3_VisibilityManager::RX3_VisibilityManager() {
  m_QueueLock.Init();
  m_ReferenceView.Init();
  m_MainView.Init();
  m_ReferenceMatrix.SetIdentity();
  CreateScene();
}

// The order matters: the requests go first, while their objects can still be told, then the
// scenes, and only then the pool blocks, because volumes such as RX3_TreeVolume keep pointers to
// footprints in their lists.
RX3_VisibilityManager::~RX3_VisibilityManager() {
  if (g_RX3CurrentManager == this) g_RX3CurrentManager = nullptr;
  // queued objects forget their positions; the copies of the id lists go
  for (u32 i = 0; i < m_VolumeRequestCount; ++i) {
    VolumeRequest& request = m_VolumeRequests[i];
    // Only the volume index is cleared here; the frame index is passed through unchanged and is
    // cleared by the next loop.
    if (request.object) request.object->SetRequestIndices(-1, request.object->GetRequestIndexB());
    delete[] request.ids;
  }
  for (u32 i = 0; i < m_FrameRequestCount; ++i)
    if (RX3_Object* object = m_FrameRequests[i].object) object->SetRequestIndices(object->GetRequestIndexA(), -1);
  void* requests = m_VolumeRequests;
  ArrayFreeAligned(&requests);
  requests = m_FrameRequests;
  ArrayFreeAligned(&requests);
  for (u32 i = 0; i < m_Scenes.Count(); ++i) delete static_cast<RX3_VisibilityScene*>(m_Scenes[i]);
  m_Scenes.Free();
  while (m_PoolBlocks) {
    PoolBlock* next = m_PoolBlocks->next;
    delete m_PoolBlocks;
    m_PoolBlocks = next;
  }
  m_QueueLock.Destroy();
}

// The range check behind the other calls: an index at or past the scene count gives null, which
// they test before going on.
RX3_VisibilityScene* RX3_VisibilityManager::GetScene(u32 scene) const {
  return scene < m_Scenes.Count() ? static_cast<RX3_VisibilityScene*>(m_Scenes[scene]) : nullptr;
}

// ---- scenes and volumes ----

void RX3_VisibilityManager::InitVolumes(u32 scene, u32 n) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->InitVolumes(n);
}

void RX3_VisibilityManager::CreateVolume(u32 scene, u32 id) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->CreateVolume(id);
}

void RX3_VisibilityManager::CreateGridVolume(u32 scene, u32 id, const RX3_GridParams* params) {
  RX3_VisibilityScene* s = GetScene(scene);
  if (!s) return;
  // Used when the caller passes no parameters; the tree volume below likewise falls back to a
  // minimum leaf extent of 1.
  const RX3_GridParams defaults = {1.0f, 1.0f, 0};
  s->CreateGridVolume(id, params ? *params : defaults);
}

void RX3_VisibilityManager::CreateTreeVolume(u32 scene, u32 id, const f32* minimumLeafExtent) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->CreateTreeVolume(id, minimumLeafExtent ? *minimumLeafExtent : 1.0f);
}

void RX3_VisibilityManager::LinkVolumes(u32 scene, u32 id, const u32* entries, u32 count) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->LinkVolumes(id, entries, count);
}

namespace {

RX3_VisibilityVolume* RX3ManagerVolume(const RX3_VisibilityManager& manager, u32 scene, u32 id) {
  const RX3_VisibilityScene* s = manager.GetScene(scene);
  return s ? s->GetVolume(id) : nullptr;
}

}  // namespace

void RX3_VisibilityManager::SetVolumeFlags(u32 scene, u32 id, u8 layerMask) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id)) volume->SetLayerMask(layerMask);
}

void RX3_VisibilityManager::SetVolumeOcclusion(u32 scene, u32 id, u8 occlusion) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id)) volume->SetOcclusion(occlusion);
}

void RX3_VisibilityManager::SetVolumeBytes(u32 scene, u32 id, u8 notLocatable, u8 noShapeClip) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id))
    volume->SetLocationBytes(notLocatable, noShapeClip);
}

void RX3_VisibilityManager::DeleteVolume(u32 scene, u32 id) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->DeleteVolume(id);
}

void RX3_VisibilityManager::SetVolumeOrientedBox(u32 scene, u32 id, const mth::Matrix44& matrix,
                                                 const mth::Vector3& min, const mth::Vector3& max) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id)) volume->SetShapeOrientedBox(matrix, min, max);
}

void RX3_VisibilityManager::SetVolumeBox(u32 scene, u32 id, const mth::Vector3& min, const mth::Vector3& max) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id)) volume->SetShapeBox(min, max);
}

void RX3_VisibilityManager::SetVolumeHull(u32 scene, u32 id, u32 pointCount, const mth::Vector3* points) {
  if (RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id)) volume->SetShapeHull(points, pointCount);
}

void RX3_VisibilityManager::GetGridInfo(u32 scene, u32 id, RX3_GridInfo* out) {
  RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id);
  // The kind is checked before the cast, since the id may name a volume of another class. On a
  // mismatch out is left untouched, so the caller should fill it beforehand if it reads it
  // regardless.
  if (volume && out && volume->GetKind() == RX3_VisibilityVolume::kGrid)
    static_cast<RX3_GridVolume*>(volume)->GetInfo(out);
}

void RX3_VisibilityManager::GetTreeInfo(u32 scene, u32 id, RX3_TreeInfo* out) {
  RX3_VisibilityVolume* volume = RX3ManagerVolume(*this, scene, id);
  if (volume && out && volume->GetKind() == RX3_VisibilityVolume::kTree)
    static_cast<RX3_TreeVolume*>(volume)->GetInfo(out);
}

void RX3_VisibilityManager::RebuildScene(u32 scene) {
  RX3_VisibilityScene* s = GetScene(scene);
  if (!s) return;
  s->RebuildScene();
  // The box only grows as objects are filed, so it has to start again from empty here or it would
  // keep the extent of earlier contents.
  ResetObjectBox();
}

// Leaves the box inverted, with min at kEmptyBoxValue and max at its negative, so the first object
// to widen it replaces both ends on each axis.
void RX3_VisibilityManager::ResetObjectBox() {
  for (u32 i = 0; i < 3; ++i) {
    m_BoxMin[i] = kEmptyBoxValue;
    m_BoxMax[i] = -kEmptyBoxValue;
  }
}

// The result is the scene's index in m_Scenes, which is the number the other calls take, or -1
// when there is no memory. A second scene, created after the constructor's own, gets 1.
s32 RX3_VisibilityManager::CreateScene() {
  auto* scene = new (std::nothrow) RX3_VisibilityScene(this);
  if (!scene) return -1;
  if (!m_Scenes.Append(scene)) {
    delete scene;
    return -1;
  }
  return static_cast<s32>(m_Scenes.Count() - 1);
}

void RX3_VisibilityManager::CollectSceneObjects(u32 scene, RX3_ObjectVisitor* collector) {
  if (RX3_VisibilityScene* s = GetScene(scene); s && collector) s->CollectSceneObjects(collector);
}

void RX3_VisibilityManager::SetReferenceMatrix(const mth::Matrix44& matrix) { m_ReferenceMatrix = matrix; }

// ---- portal links and occluders ----

u16 RX3_VisibilityManager::AddLink(u32 scene, const RX3_LinkDescriptor* descriptor) {
  RX3_VisibilityScene* s = GetScene(scene);
  // 0xFFFF stands for no link, given when the scene or the descriptor is missing.
  return s && descriptor ? s->AddLink(*descriptor) : 0xFFFF;
}

void RX3_VisibilityManager::SetLinkByte(u32 scene, u32 link, u8 enabled) {
  if (RX3_VisibilityScene* s = GetScene(scene)) s->SetLinkByte(link, enabled);
}

void RX3_VisibilityManager::UpdateLink(u32 scene, u32 link, const RX3_LinkDescriptor* descriptor) {
  if (RX3_VisibilityScene* s = GetScene(scene); s && descriptor) s->UpdateLink(link, *descriptor);
}

// Occluders change from the main thread (occluder objects placed or moved) while the render
// thread's occluder selection reads the scene's arrays: the change holds the renderer lock,
// which the render thread holds for the whole frame.
void RX3_VisibilityManager::CreateCell(u32 scene, const RX3_OccluderDescriptor* descriptor, RX3_Occluder** handle) {
  RX3_RendererLock lock;
  RX3_VisibilityScene* s = GetScene(scene);
  if (!s || !descriptor) {
    // The handle is cleared so that the caller does not go on with an old or uninitialized
    // pointer.
    if (handle) *handle = nullptr;
  } else {
    s->CreateCell(*descriptor, handle);
  }
}

void RX3_VisibilityManager::RemoveCell(u32 scene, RX3_Occluder* occluder) {
  RX3_RendererLock lock;
  if (RX3_VisibilityScene* s = GetScene(scene)) s->RemoveCell(occluder);
}

// ---- lookups ----

// A scene's volumes keep the stamps of the walk in progress, and the render thread walks the
// scene while it draws: the queries made from outside the frame run under the renderer lock.
void RX3_VisibilityManager::Query(u32 scene, u8 layerMask, const mth::Vector3& point, u32 capacity, u16* ids,
                                  u32* count) {
  RX3_RendererLock lock;
  if (RX3_VisibilityScene* s = GetScene(scene))
    s->Query(layerMask, point, capacity, ids, count);
  else if (count)
    *count = 0;
}

void RX3_VisibilityManager::QueryWithMatrix(u32 scene, u8 layerMask, const mth::Matrix44& matrix,
                                            const BoundingVolume& volume, u32 capacity, u16* ids, u32* count) {
  RX3_RendererLock lock;
  if (RX3_VisibilityScene* s = GetScene(scene))
    s->QueryBound(layerMask, matrix, volume, capacity, ids, count);
  else if (count)
    *count = 0;
}

// Takes no lock itself: only the conversion to a matrix happens here, and QueryWithMatrix locks
// around the walk.
void RX3_VisibilityManager::QueryWithTransform(u32 scene, u8 layerMask, const ObjectTransform& transform,
                                               const BoundingVolume& volume, u32 capacity, u16* ids, u32* count) {
  mth::Matrix44 matrix;
  transform.ToMatrix(matrix);
  QueryWithMatrix(scene, layerMask, matrix, volume, capacity, ids, count);
}

// ---- flags ----

namespace {

// Any nonzero value of on sets the bit, not just 1; the other bits are kept.
void RX3ManagerSetFlagBit(u32& flags, u32 bit, u32 on) { flags = on ? (flags | (1u << bit)) : (flags & ~(1u << bit)); }

}  // namespace

void RX3_VisibilityManager::SetFlag0(u32 on) { RX3ManagerSetFlagBit(m_Flags, 0, on); }
u32 RX3_VisibilityManager::GetFlag0() { return m_Flags & 1u; }
void RX3_VisibilityManager::SetFlag1(u32 on) { RX3ManagerSetFlagBit(m_Flags, 1, on); }
u32 RX3_VisibilityManager::GetFlag1() { return (m_Flags >> 1) & 1u; }
void RX3_VisibilityManager::SetFlag2(u32 on) { RX3ManagerSetFlagBit(m_Flags, 2, on); }
u32 RX3_VisibilityManager::GetFlag2() { return (m_Flags >> 2) & 1u; }
void RX3_VisibilityManager::SetFlag3(u32 on) { RX3ManagerSetFlagBit(m_Flags, 3, on); }
u32 RX3_VisibilityManager::GetFlag3() { return (m_Flags >> 3) & 1u; }
void RX3_VisibilityManager::SetDistanceScale(f32 scale) { m_DistanceScale = scale; }
f32 RX3_VisibilityManager::GetDistanceScale() { return m_DistanceScale; }

// Saves the flags, then keeps the current bits chosen by mask and adds all bits of value. With
// flags 1011, mask 0011 and value 0100 (binary), the result is 0111. Each push needs one PopFlags,
// a refused push included.
void RX3_VisibilityManager::PushFlags(u32 mask, u32 value) {
  if (m_FlagsDepth >= kFlagsStackSize) {
    // the paired PopFlags must then restore nothing
    ++m_RefusedPushes;
    Keel::DebugPrintDefault("RX3: visibility flags pushed deeper than %u; the push is refused\n", kFlagsStackSize);
    return;
  }
  m_FlagsStack[m_FlagsDepth++] = m_Flags;
  m_Flags = value | (mask & m_Flags);
}

void RX3_VisibilityManager::PopFlags() {
  // Once the stack is full every further push is refused, so the refused ones are the innermost
  // and their pops come first. Counting them off here keeps the outer pops matched with their own
  // saved flags.
  if (m_RefusedPushes) {
    --m_RefusedPushes;
    return;
  }
  if (m_FlagsDepth) m_Flags = m_FlagsStack[--m_FlagsDepth];
}

// ---- stamps and pools ----

u32 RX3_VisibilityManager::NextQueryStamp() { return m_QueryStamp = RX3ManagerNextStamp(m_QueryStamp); }
u32 RX3_VisibilityManager::NextTraversalStamp() { return m_TraversalStamp = RX3ManagerNextStamp(m_TraversalStamp); }

// Unlike the two stamps above, this one is atomic, so several threads may draw stamps at once.
// Relaxed order is enough because only the number has to be unique. A stamp that wraps to 0 is
// dropped and another drawn, so 0 is never returned.
u32 RX3_VisibilityManager::NextLookupStamp() {
  u32 stamp = m_LookupStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  if (stamp == 0) stamp = m_LookupStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  return stamp;
}

// Returns a cleared node, or null when the free list is empty and no new block can be allocated.
RX3_VolumeNode* RX3_VisibilityManager::TakeNode() {
  if (!m_FreeNodes) {
    auto* block = new (std::nothrow) PoolBlock;
    if (!block) return nullptr;
    block->next = m_PoolBlocks;
    m_PoolBlocks = block;
    // Threads the new entries into a free list in array order; the last one ends it with null.
    for (u32 i = 0; i < kPoolRefill; ++i)
      block->nodes[i] = {nullptr, nullptr, i + 1 < kPoolRefill ? &block->nodes[i + 1] : nullptr};
    m_FreeNodes = block->nodes;
  }
  RX3_VolumeNode* node = m_FreeNodes;
  m_FreeNodes = node->next;
  *node = {nullptr, nullptr, nullptr};
  return node;
}

// Overwrites next, so the caller must have read it and unlinked the node from its object's list
// before this call.
void RX3_VisibilityManager::ReturnNode(RX3_VolumeNode* node) {
  node->volume = nullptr;
  node->footprint = nullptr;
  node->next = m_FreeNodes;
  m_FreeNodes = node;
}

// Works like TakeNode, but a footprint has no link of its own, so while it is free its object
// field holds the address of the next free footprint.
RX3_Footprint* RX3_VisibilityManager::TakeFootprint() {
  if (!m_FreeFootprints) {
    auto* block = new (std::nothrow) PoolBlock;
    if (!block) return nullptr;
    block->next = m_PoolBlocks;
    m_PoolBlocks = block;
    for (u32 i = 0; i < kPoolRefill; ++i) {
      block->footprints[i] = {};
      block->footprints[i].object =
          i + 1 < kPoolRefill ? reinterpret_cast<RX3_Object*>(&block->footprints[i + 1]) : nullptr;
    }
    m_FreeFootprints = block->footprints;
  }
  RX3_Footprint* footprint = m_FreeFootprints;
  // The link has to be read before the footprint is cleared, or the rest of the free list would be
  // lost.
  m_FreeFootprints = reinterpret_cast<RX3_Footprint*>(footprint->object);
  *footprint = {};
  return footprint;
}

// Only the object field is rewritten, as the free-list link; the other fields keep old values
// until TakeFootprint clears them.
void RX3_VisibilityManager::ReturnFootprint(RX3_Footprint* footprint) {
  footprint->object = reinterpret_cast<RX3_Object*>(m_FreeFootprints);
  m_FreeFootprints = footprint;
}

// ---- filing objects ----

bool RX3_VisibilityManager::CanChangeDirectly() const {
  // Without a renderer there is no frame to disturb, so changes are made at once.
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return !renderer || renderer->CanChangeDirectly();
}

// Makes the object's node list follow ids in order. Only the matching front part is kept: going
// from 3, 5, 7 to 3, 7 keeps 3, takes the object out of 5 and 7, then adds it to 7 again. A null
// or empty list takes the object out of every volume.
void RX3_VisibilityManager::FileObject(RX3_Object* object, const u16* ids, u32 count) {
  if (!ids) count = 0;
  // Cleared first and set again below by each node with a footprint, so the flag ends up set only
  // if some volume wants to hear of moves.
  object->SetFlags(0, RX3_Object::kFlagWantsMoves);
  // the nodes that name the ids in order are kept (a footprint re-files)
  RX3_VolumeNode** link = &object->m_VolumeLinks;
  // Counts the ids already dealt with, while link points at the pointer that the next node must be
  // written to.
  u32 next = 0;
  while (next < count && *link && (*link)->volume->GetId() == ids[next]) {
    RX3_VolumeNode* node = *link;
    if (node->footprint) {
      node->volume->MoveObject(object, node->footprint);
      object->SetFlags(RX3_Object::kFlagWantsMoves, 0);
    }
    link = &node->next;
    ++next;
  }
  // the others leave their volumes
  for (RX3_VolumeNode* node = *link; node;) {
    // Read before ReturnNode, which reuses the next field for the free list.
    RX3_VolumeNode* following = node->next;
    node->volume->RemoveObject(object, node->footprint);
    ReturnNode(node);
    node = following;
  }
  *link = nullptr;
  // Taken before the loop below advances next. It separates ids that named no volume from a list
  // that was empty or fully matched.
  const bool idsRemained = next < count;
  RX3_VisibilityScene* scene = GetScene(object->GetVisibilityScene());
  auto join = [&](RX3_VisibilityVolume* volume) {
    RX3_VolumeNode* node = TakeNode();
    if (!node) return;
    node->volume = volume;
    node->footprint = volume->AddObject(object);
    if (node->footprint) object->SetFlags(RX3_Object::kFlagWantsMoves, 0);
    *link = node;
    link = &node->next;
  };
  for (; scene && next < count; ++next)
    if (RX3_VisibilityVolume* volume = scene->GetVolume(ids[next])) join(volume);
  // When ids were given but none put the object in a volume, it goes to the root instead of
  // vanishing from the scene. An empty list does not get this fallback.
  if (scene && idsRemained && !object->m_VolumeLinks && scene->GetRoot()) join(scene->GetRoot());
  // an object in no volume leaves the near-camera texture tracker
  if (!object->m_VolumeLinks)
    if (RX3_Renderer* renderer = RX3_Renderer::Get())
      if (RX3_NearCameraTextureTracker* tracker = renderer->GetNearCameraTracker()) tracker->RemoveObject(object);
  if (count && object->m_VolumeLinks) WidenObjectBox(object);
}

void RX3_VisibilityManager::WidenObjectBox(RX3_Object* object) {
  const BoundingVolume* bounds = object->GetBoundingVolume();
  if (!(object->GetRenderMask() & kObjectBoxRenderBits) || !bounds) return;
  mth::Bounds world;
  bounds->GetWorldBounds(object->GetWorldMatrix(), world);
  const f32 lo[3] = {world.min.x, world.min.y, world.min.z};
  const f32 hi[3] = {world.max.x, world.max.y, world.max.z};
  for (u32 i = 0; i < 3; ++i) {
    // Both ends are tested independently, since in an empty box the first object has to set min
    // and max alike.
    if (lo[i] < m_BoxMin[i]) m_BoxMin[i] = lo[i];
    if (hi[i] > m_BoxMax[i]) m_BoxMax[i] = hi[i];
  }
}

// Queues at most one volume request per object: a later call replaces the ids of the waiting one,
// so only the last list is applied. A count of 0 is queued too, and takes the object out of its
// volumes.
void RX3_VisibilityManager::SetObjectVolumes(RX3_Object* object, const u16* ids, u16 count) {
  if (!object) return;
  if (CanChangeDirectly()) {
    FileObject(object, ids, count);
    return;
  }
  if (!ids) count = 0;
  // the caller's list may be gone before the frame applies the request: keep a copy
  u16* copy = nullptr;
  if (count) {
    copy = new (std::nothrow) u16[count];
    if (!copy) {
      Keel::DebugPrintDefault("RX3: no memory to queue an object's volumes; the request is dropped\n");
      return;
    }
    std::memcpy(copy, ids, sizeof(u16) * count);
  }
  m_QueueLock.Enter();
  const s32 index = object->GetRequestIndexA();
  // The stored index is trusted only if it lies within the queue and the entry there still names
  // this object; a cancelled entry has a null object and does not match.
  if (index >= 0 && static_cast<u32>(index) < m_VolumeRequestCount && m_VolumeRequests[index].object == object) {
    delete[] m_VolumeRequests[index].ids;
    m_VolumeRequests[index].ids = copy;
    m_VolumeRequests[index].count = count;
    // The queue owns the list from here on, so the delete at the end must find null.
    copy = nullptr;
  } else {
    void* requests = m_VolumeRequests;
    if (ArrayGrowQuarter(&requests, m_VolumeRequestCount, &m_VolumeRequestCapacity, sizeof(VolumeRequest), 16)) {
      m_VolumeRequests = static_cast<VolumeRequest*>(requests);
      m_VolumeRequests[m_VolumeRequestCount] = {object, copy, count};
      object->SetRequestIndices(static_cast<s32>(m_VolumeRequestCount++), object->GetRequestIndexB());
      copy = nullptr;
    }
  }
  m_QueueLock.Leave();
  delete[] copy;  // not queued
}

// An object has at most one frame request, and the last call wins: an add followed by a remove
// before the queue is applied leaves just the remove.
void RX3_VisibilityManager::QueueFrameRequest(RX3_Object* object, u8 add) {
  m_QueueLock.Enter();
  const s32 index = object->GetRequestIndexB();
  if (index >= 0 && static_cast<u32>(index) < m_FrameRequestCount && m_FrameRequests[index].object == object) {
    m_FrameRequests[index].add = add;
  } else {
    void* requests = m_FrameRequests;
    if (ArrayGrowQuarter(&requests, m_FrameRequestCount, &m_FrameRequestCapacity, sizeof(FrameRequest), 16)) {
      m_FrameRequests = static_cast<FrameRequest*>(requests);
      m_FrameRequests[m_FrameRequestCount] = {object, add};
      object->SetRequestIndices(object->GetRequestIndexA(), static_cast<s32>(m_FrameRequestCount++));
    }
  }
  m_QueueLock.Leave();
}

// The scene is looked up when the change is made, so a queued request acts on the scene the object
// names at that time, not when it was queued.
void RX3_VisibilityManager::AddFrameObjectNow(RX3_Object* object) {
  if (RX3_VisibilityScene* scene = GetScene(object->GetVisibilityScene())) scene->AddFrameObject(object);
}

void RX3_VisibilityManager::RemoveFrameObjectNow(RX3_Object* object) {
  if (RX3_VisibilityScene* scene = GetScene(object->GetVisibilityScene())) scene->RemoveFrameObject(object);
}

void RX3_VisibilityManager::AddFrameObject(RX3_Object* object) {
  if (!object) return;
  if (CanChangeDirectly())
    AddFrameObjectNow(object);
  else
    QueueFrameRequest(object, 1);
}

void RX3_VisibilityManager::RemoveFrameObject(RX3_Object* object) {
  if (!object) return;
  if (CanChangeDirectly())
    RemoveFrameObjectNow(object);
  else
    QueueFrameRequest(object, 0);
}

// Has to run before a queued object is destroyed, because ApplyQueuedRequests calls into every
// object still named in the queues.
void RX3_VisibilityManager::CancelObjectRequests(RX3_Object* object) {
  if (!object) return;
  m_QueueLock.Enter();
  const s32 a = object->GetRequestIndexA();
  if (a >= 0 && static_cast<u32>(a) < m_VolumeRequestCount && m_VolumeRequests[a].object == object) {
    // The entry is emptied but stays in place; closing the gap would shift later entries and make
    // the indices stored in their objects wrong.
    m_VolumeRequests[a].object = nullptr;
    delete[] m_VolumeRequests[a].ids;
    m_VolumeRequests[a].ids = nullptr;
  }
  const s32 b = object->GetRequestIndexB();
  if (b >= 0 && static_cast<u32>(b) < m_FrameRequestCount && m_FrameRequests[b].object == object)
    m_FrameRequests[b].object = nullptr;
  object->SetRequestIndices(-1, -1);
  m_QueueLock.Leave();
}

// Carries out the volume requests first, then the frame requests, each in queue order. The
// renderer lock is taken before the queue lock, and both are held to the end, so a thread that
// queues meanwhile waits and its request lands in the emptied queue.
void RX3_VisibilityManager::ApplyQueuedRequests() {
  RX3_RendererLock lock;
  m_QueueLock.Enter();
  for (u32 i = 0; i < m_VolumeRequestCount; ++i) {
    VolumeRequest& request = m_VolumeRequests[i];
    if (request.object) {
      FileObject(request.object, request.ids, request.count);
      request.object->SetRequestIndices(-1, request.object->GetRequestIndexB());
    }
    // Also reached for cancelled entries, whose ids are null, which delete[] accepts.
    delete[] request.ids;
  }
  // Only the count is reset; the array and its capacity are kept for later requests.
  m_VolumeRequestCount = 0;
  for (u32 i = 0; i < m_FrameRequestCount; ++i) {
    const FrameRequest& request = m_FrameRequests[i];
    if (!request.object) continue;
    if (request.add)
      AddFrameObjectNow(request.object);
    else
      RemoveFrameObjectNow(request.object);
    request.object->SetRequestIndices(request.object->GetRequestIndexA(), -1);
  }
  m_FrameRequestCount = 0;
  m_QueueLock.Leave();
}

// Counts the entries that still name an object: three requests with one cancelled give 2, although
// the queue still holds three entries.
u32 RX3_VisibilityManager::GetQueuedVolumeRequestCount() const {
  m_QueueLock.Enter();
  u32 n = 0;
  for (u32 i = 0; i < m_VolumeRequestCount; ++i) n += m_VolumeRequests[i].object ? 1 : 0;
  m_QueueLock.Leave();
  return n;
}

u32 RX3_VisibilityManager::GetQueuedFrameRequestCount() const {
  m_QueueLock.Enter();
  u32 n = 0;
  for (u32 i = 0; i < m_FrameRequestCount; ++i) n += m_FrameRequests[i].object ? 1 : 0;
  m_QueueLock.Leave();
  return n;
}

// Nodes without a footprint are passed over, as their volumes track no position for the object.
void RX3_VisibilityManager::ObjectMoved(RX3_Object* object) {
  if (!object) return;
  for (RX3_VolumeNode* node = object->GetVolumeLinks(); node; node = node->next)
    if (node->footprint) node->volume->MoveObject(object, node->footprint);
}

// Unlike ObjectMoved, this visits every node, so ResortObject must accept a null footprint.
void RX3_VisibilityManager::NotifyObjectLinks(RX3_Object* object) {
  if (!object) return;
  for (RX3_VolumeNode* node = object->GetVolumeLinks(); node; node = node->next)
    node->volume->ResortObject(object, node->footprint);
}

// ---- sphere collection ----

void RX3_VisibilityManager::CollectObjectsInSphere(u32 scene, const mth::SphereShape& sphere,
                                                   RX3_ObjectVisitor* collector, const u8* enabled) {
  RX3_VisibilityScene* s = GetScene(scene);
  if (!s || !collector) return;
  constexpr u32 kCapacity = 29;
  // One slot more than the query may fill, so that the id appended below always fits.
  u16 ids[kCapacity + 1];
  u32 count = 0;
  Sphere bound(sphere.center, sphere.radius);
  mth::Matrix44 identity;
  identity.SetIdentity();
  // The sphere is already in world space, hence the identity matrix; 255 sets all eight layer
  // bits.
  QueryWithMatrix(scene, 255, identity, bound, kCapacity, ids, &count);
  u32 kept = 0;
  // Filters in place, which works because kept never passes i. The enabled array is indexed by
  // volume id, so it must reach the highest id the query can return. Null keeps all.
  for (u32 i = 0; i < count; ++i)
    if (!enabled || enabled[ids[i]]) ids[kept++] = ids[i];
  // Id 0 is added whatever enabled says. If the query gives 4, 7, 9 and 7 is disabled, the list
  // becomes 4, 9, 0 and kept is 3.
  ids[kept++] = 0;
  s->CollectIntersecting(sphere, collector, ids, kept);
}
