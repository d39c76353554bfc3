// The visibility query of a view: frustums, the traversal from the eye's volumes (or of
// every volume), and the object tests of the visible blocks.
#include <algorithm>
#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "keel/core/debugoutput.h"

namespace {

// Radius of the sphere that looks for start volumes when none holds the eye itself.
constexpr f32 kRX3QueryEyeRadius = 0.1f;
// Radius of the sphere that looks for higher-layer volumes around an eye that already lies in a
// volume.
constexpr f32 kRX3QueryLayerRadius = 0.05f;
constexpr f32 kRX3QueryViewFactorScale = 0.6553853f;

// May return null. RX3QueryGive picks the matching release by asking for the global allocator
// again, so an allocator must not appear or go away while a block is held.
void* RX3QueryTake(u32 bytes) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateTempPlain(bytes) : ::operator new(bytes, std::nothrow);
}

void RX3QueryGive(void* block) {
  if (!block) return;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (allocator)
    allocator->FreeTemp(block);
  else
    ::operator delete(block);
}

// An object without bounds is tested as the point at its translation.
bool RX3QueryPointVisible(const mth::Vector3& point, const RX3_CullView& view, f32 reach, const mth::Plane& nearPlane) {
  // Clip planes face outward: a positive distance to any one of them puts the point outside.
  if (const RX3_ClipFrustum* main = view.main)
    for (u32 i = 0; i < main->count; ++i)
      if (main->planes[i].Distance(point) > 0.0f) return false;
  // The near plane's distance falls below zero ahead of the camera, so this is the far test: a
  // point at -50 fails with reach 40 (-10) and passes with reach 60 (10).
  if (nearPlane.Distance(point) + reach < 0.0f) return false;
  // Each group is an occluder volume. A point is hidden when it lies outside none of the group's
  // planes, so one plane with a positive distance is enough to escape that group.
  for (u32 g = 0; g < view.groupCount; ++g) {
    const RX3_ClipFrustum& set = view.groups[g];
    bool outside = false;
    for (u32 i = 0; i < set.count && !outside; ++i) outside = set.planes[i].Distance(point) > 0.0f;
    if (!outside) return false;
  }
  return true;
}

// What the preserve switch keeps across a query.
struct RX3QuerySaved {
  RX3_FrustumData frustum;
  RX3_CullView* view;
  // Copies only the counts and pointers. The next query rebuilds the arrays behind them in place,
  // which is why planes and points are copied separately.
  RX3_ClipFrustum clip;
  mth::Plane planes[RX3_ClipViewBuffers::kCapacity];
  mth::Vector3 points[RX3_ClipViewBuffers::kCapacity];
  f32 far;
};

}  // namespace

// Bump allocation: blocks are never freed singly, and the whole arena goes in ReleaseQueryBuffers.
// Sizes round up to 16, so 20 bytes take 32. The size must not change while the arena is held.
void* RX3_VisibilityManager::AllocateArena(u32 bytes) {
  if (!m_ArenaBase) return nullptr;
  const u32 rounded = (bytes + 15u) & ~15u;
  const u32 used = static_cast<u32>(m_ArenaCursor - m_ArenaBase);
  // Comparing with the room left, rather than adding to the used size, keeps the sum from
  // overflowing.
  if (rounded > m_ArenaSize - used) return nullptr;
  void* block = m_ArenaCursor;
  m_ArenaCursor += rounded;
  return block;
}

// Makes this frustum the one that portal building, occluder steps and object tests read. A null
// view leaves m_CurrentView as it was. m_FarLimit must already be set, because the published far
// distance is derived from it.
void RX3_VisibilityManager::Publish(const RX3_FrustumData& frustum, RX3_CullView* view) {
  m_Published = frustum;
  m_PublishedFar = frustum.GetPublishedFarDistance(m_FarLimit);
  if (view) m_CurrentView = view;
  m_OccluderView.nearPlane = frustum.planes[RX3_FrustumData::kNear];
  m_OccluderView.farDistance = m_PublishedFar;
  m_OccluderView.position = frustum.camera.GetRow(3);
  m_OccluderView.forward = frustum.camera.GetRow(2);
  m_OccluderView.orthographic = frustum.orthographic;
}

u32 RX3_VisibilityManager::PushVisibleContents(RX3_VolumeContents* contents, RX3_ClipFrustum* frustum) {
  // The push that fills the last slot also answers 1000, so the result alone does not tell a full
  // list from a successful last push.
  if (m_VisibleCount >= kVisibleCapacity || !m_Visible) return kVisibleCapacity;
  // Must come before the count goes up: the contents are given the index of the slot they are
  // about to take.
  contents->MarkVisible(m_QueryStamp, m_VisibleCount);
  auto* view = static_cast<RX3_CullView*>(AllocateArena(sizeof(RX3_CullView)));
  if (view) {
    *view = {frustum, nullptr, 0};
  } else {
    // seen without a view of its own: tested against the frustum it was reached by
    ++m_ArenaShortfalls;
    if (!m_ArenaReported) {
      m_ArenaReported = true;
      Keel::DebugPrintDefault("RX3: the visibility query's %u-byte arena is full; blocks are not culled further\n",
                              m_ArenaSize);
    }
  }
  m_Visible[m_VisibleCount++] = {contents, view, frustum};
  return m_VisibleCount;
}

void RX3_VisibilityManager::SetUpFrustums(const mth::Matrix44& view, const mth::Matrix44& projection, f32 farLimit,
                                          f32 viewPercent) {
  // Stored first because Publish reads it later in the query.
  m_FarLimit = farLimit;
  m_FrustumA.Build(view, projection, farLimit);
  m_MainView.Build(m_FrustumA, m_Override);
  // The reference frustum is built only when a switch asks for it; TraverseScene reads it under
  // the same two switches.
  if (m_Flags & (kFlagTraverseReference | kFlagTestReference)) {
    mth::Matrix44 referenceView;
    // The reference matrix places the camera in the world, so its inverse is the view matrix. It
    // has to be rigid, without scale.
    referenceView.InvertRigid(m_ReferenceMatrix);
    m_FrustumB.Build(referenceView, projection, farLimit);
    m_ReferenceView.Build(m_FrustumB, m_Override);
  }
  m_DistanceFactor = 0.01f * viewPercent;
  // A non-zero element here marks a perspective projection; an orthographic one keeps the plain
  // percentage. With diagonal terms 1.0 and 1.78 at 100 percent the factor is 0.655, so a view
  // distance of 100 reaches 65.5.
  if (projection.m[2][3] != 0.0f) {
    const f32 scale = projection.m[0][0] < projection.m[1][1] ? projection.m[0][0] : projection.m[1][1];
    m_DistanceFactor = scale * kRX3QueryViewFactorScale * m_DistanceFactor;
  }
}

// Pushes the contents of every volume with the whole main frustum, without portals. It is used
// when portals are off and when no volume is found near the eye.
void RX3_VisibilityManager::TraverseAll(RX3_VisibilityScene& scene) {
  NextQueryStamp();
  m_CurrentView = &m_MainView.view;
  m_StartVolumeCount = 0;
  for (u32 id = 0; id < scene.GetVolumeCount(); ++id)
    if (RX3_VisibilityVolume* volume = scene.GetVolume(id)) volume->PushContents(&m_MainView.frustum);
  // Also replaces a reference frustum that TraverseScene may have published before falling back
  // here, so the object tests match the main frustum the blocks were pushed with.
  Publish(m_FrustumA, &m_MainView.view);
}

// Finds the volumes around the eye, walks the portals from them, then walks the root volume. The
// camera that drives the walk and the camera that objects are tested with are chosen by separate
// switches and may differ.
void RX3_VisibilityManager::TraverseScene(RX3_VisibilityScene& scene) {
  if (!(m_Flags & kFlagPortals)) {
    TraverseAll(scene);
    return;
  }
  const bool reference = (m_Flags & kFlagTraverseReference) != 0;
  RX3_ClipViewBuffers& traversal = reference ? m_ReferenceView : m_MainView;
  m_Eye = reference ? m_ReferenceMatrix.GetRow(3) : m_FrustumA.camera.GetRow(3);
  // Has to precede the walk: BuildPortalFrustum takes the camera direction and projection kind
  // from the published frustum and the eye from m_Eye.
  Publish(reference ? m_FrustumB : m_FrustumA, nullptr);

  u32 found = 0;
  scene.Query(255, m_Eye, kStartVolumeCapacity, m_StartVolumes, &found);
  mth::Matrix44 identity;
  identity.SetIdentity();
  // An eye in no volume, for instance in a thin gap between two, gets a second chance with a small
  // sphere before the query gives up on portals. The sphere is already in world space, hence the
  // identity matrix.
  if (found == 0) {
    Sphere around(m_Eye, kRX3QueryEyeRadius);
    scene.QueryBound(255, identity, around, kStartVolumeCapacity, m_StartVolumes, &found);
    if (found == 0) {
      m_StartVolumeCount = 0;
      TraverseAll(scene);
      return;
    }
  } else {
    // a volume of a higher layer within reach of the eye takes precedence
    const u8 firstLayer = scene.GetVolume(m_StartVolumes[0])->GetLayerMask();
    u16 near[kStartVolumeCapacity];
    u32 nearCount = 0;
    Sphere around(m_Eye, kRX3QueryLayerRadius);
    scene.QueryBound(255, identity, around, kStartVolumeCapacity, near, &nearCount);
    u32 kept = 0;
    // Compacts in place; kept never passes i, so no unread id is overwritten. With first layer 1
    // and nearby layers 1, 2, 2, the last two ids remain and replace the whole start list.
    for (u32 i = 0; i < nearCount; ++i)
      if (scene.GetVolume(near[i])->GetLayerMask() > firstLayer) near[kept++] = near[i];
    if (kept) {
      std::memcpy(m_StartVolumes, near, sizeof(u16) * kept);
      found = kept;
    }
  }
  m_StartVolumeCount = found;
  for (u32 i = 0; i < found && m_StartCount < kStartCapacity; ++i)
    m_Start[m_StartCount++] = {nullptr, nullptr, &traversal.frustum};

  // A new stamp before the first push, since PushVisibleContents marks blocks with it and
  // TestEntry uses it to recognise objects already added.
  NextQueryStamp();
  for (u32 i = 0; i < found; ++i)
    if (RX3_VisibilityVolume* volume = scene.GetVolume(m_StartVolumes[i]))
      volume->Traverse(&traversal.frustum, true, nullptr, 0);

  const bool testReference = (m_Flags & kFlagTestReference) != 0;
  RX3_ClipViewBuffers& object = testReference ? m_ReferenceView : m_MainView;
  Publish(testReference ? m_FrustumB : m_FrustumA, nullptr);
  // Frustums narrowed by portals belong to the walking camera's eye and mean nothing to another
  // camera. When the two differ, every entry gets the whole test frustum and loses its occluders.
  if (reference != testReference) {
    for (u32 i = 0; i < m_VisibleCount; ++i) {
      RX3_VisibleEntry& entry = m_Visible[i];
      // Set as well as the view, because an entry without a view is tested against this frustum.
      entry.frustum = &object.frustum;
      if (entry.view) *entry.view = {&object.frustum, nullptr, 0};
    }
  }
  // Comes after the rewrite above; the root starts from the test frustum directly and needs no
  // correction.
  if (RX3_VisibilityVolume* root = scene.GetRoot()) root->Traverse(&object.frustum, false, nullptr, 0);
  m_CurrentView = &object.view;
}

void RX3_VisibilityManager::TestEntry(const RX3_VisibleEntry& entry, RX3_ObjectVisitor* collector) {
  RX3_VolumeContents& contents = *entry.contents;
  f32 threshold = 0.0f;
  // Turns the scale into the objects' own view-distance units: scale 10 with factor 0.5 gives 20,
  // because 20 * 0.5 is 10. A factor of zero would divide by zero, so the scale is then used as it
  // is.
  if (m_DistanceScale > 0.0f)
    threshold = m_DistanceFactor > 0.0f ? m_DistanceScale / m_DistanceFactor : m_DistanceScale;
  u32 count = 0;
  const u32 first = contents.FindFromDistance(threshold, &count);
  // Stands in for a view that did not fit the arena: same frustum, no occluder groups.
  const RX3_CullView fallback = {entry.frustum, nullptr, 0};
  const RX3_CullView& view = entry.view ? *entry.view : fallback;
  const mth::Plane& nearPlane = m_Published.planes[RX3_FrustumData::kNear];
  for (u32 i = first; i < first + count; ++i) {
    RX3_Object* object = contents.GetObject(i);
    // An object filed in several volumes is added once. Only accepted objects are stamped, so one
    // rejected through one portal can still pass through another block's view.
    if (!collector->Wants(object->GetPassMask()) || object->GetQueryStamp() == m_QueryStamp) continue;
    const u32 visibility = object->GetVisibilityWord();
    // All required bits must be present and no excluded bit may be: required 0x3 rejects a word of
    // 0x1.
    if ((visibility & m_RequiredVisibility) != m_RequiredVisibility || (visibility & m_ExcludedVisibility)) continue;
    const u32 render = object->GetRenderMask();
    if ((render & m_RequiredRenderMask) != m_RequiredRenderMask || (render & m_ExcludedRenderMask)) continue;
    f32 reach = m_PublishedFar;
    // The nearer limit wins: view distance 300 with factor 0.5 gives 150, which replaces a
    // published far distance of 1000.
    if (m_Flags & kFlagViewDistance) {
      const f32 limit = object->GetViewDistance() * m_DistanceFactor;
      if (limit < reach) reach = limit;
    }
    const BoundingVolume* bounds = object->GetBoundingVolume();
    const bool visible = bounds ? bounds->IsInsideCullVolume(object->GetWorldMatrix(), view, reach, nearPlane)
                                : RX3QueryPointVisible(object->GetWorldMatrix().GetRow(3), view, reach, nearPlane);
    if (!visible) continue;
    object->SetQueryStamp(m_QueryStamp);
    collector->Add(object);
  }
}

// Runs in a fixed order: buffers, occluder camera, frustums, traversal, object tests, restore,
// release. An unknown scene or null collector returns before the collector is touched.
void RX3_VisibilityManager::CullScene(u32 scene, RX3_ObjectVisitor* collector) {
  RX3_VisibilityScene* s = GetScene(scene);
  if (!s || !collector) return;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetIdentity();
  f32 farLimit = 100000.0f, percent = 100.0f;
  if (renderer) {
    view = renderer->GetViewMatrix();
    projection = renderer->GetProjectionMatrix();
    farLimit = renderer->GetFarLimit();
    if (const RX3_RenderParams* params = renderer->GetCurrentViewportRecord()) percent = params->distances.values[3];
  }
  // Done before the buffers are taken, so a query that gets no memory leaves the collector reset
  // rather than holding the previous result.
  collector->Reset();

  if (AcquireQueryBuffers()) {
    RX3QuerySaved* saved = nullptr;
    // Nothing is saved until an earlier query or traversal has left a current view. If the save
    // block cannot be allocated, the query still runs, but the state is not kept.
    if ((m_Flags & kFlagPreserveState) && m_CurrentView && m_CurrentView->main) {
      saved = new (std::nothrow) RX3QuerySaved;
      if (saved) {
        const RX3_ClipFrustum& clip = *m_CurrentView->main;
        saved->frustum = m_Published;
        saved->view = m_CurrentView;
        saved->clip = clip;
        saved->far = m_PublishedFar;
        std::memcpy(saved->planes, clip.planes, sizeof(mth::Plane) * std::min<u32>(clip.count, RX3_ClipViewBuffers::kCapacity));
        std::memcpy(saved->points, clip.points, sizeof(mth::Vector3) * std::min<u32>(clip.pointCount, RX3_ClipViewBuffers::kCapacity));
      }
    }
    SetupOccluderCamera(view, projection);
    SetUpFrustums(view, projection, farLimit, percent);
    TraverseScene(*s);
    // Starts only after the traversal is complete, because TraverseScene may still rewrite the
    // frustums of entries already pushed.
    for (u32 i = 0; i < m_VisibleCount; ++i) {
      if (m_Flags & kFlagAcceptBlocks)
        m_Visible[i].contents->CollectAll(collector);
      else
        TestEntry(m_Visible[i], collector);
    }
    // Waits until the tests are done, since TestEntry reads the published near plane and far
    // distance.
    if (saved) {
      m_Published = saved->frustum;
      m_CurrentView = saved->view;
      m_PublishedFar = saved->far;
      // the clip view's own buffers get their values back
      auto* clip = const_cast<RX3_ClipFrustum*>(m_CurrentView->main);
      // The counts go back first: the copies below take their sizes from them.
      clip->count = saved->clip.count;
      clip->leadingCount = saved->clip.leadingCount;
      clip->pointCount = saved->clip.pointCount;
      std::memcpy(const_cast<mth::Plane*>(clip->planes), saved->planes,
                  sizeof(mth::Plane) * std::min<u32>(clip->count, RX3_ClipViewBuffers::kCapacity));
      std::memcpy(const_cast<mth::Vector3*>(clip->points), saved->points,
                  sizeof(mth::Vector3) * std::min<u32>(clip->pointCount, RX3_ClipViewBuffers::kCapacity));
      delete saved;
    }
  } else {
    Keel::DebugPrintDefault("RX3: no scratch memory for the visibility query\n");
  }
  // Runs on failure too, as some of the three buffers may have been obtained. Visible entries and
  // arena views are gone after this.
  ReleaseQueryBuffers();
}

// Gives back buffers still held, so a repeated call does not leak, but a nested one would take
// them from the outer query. After a false result the caller must still release.
bool RX3_VisibilityManager::AcquireQueryBuffers() {
  ReleaseQueryBuffers();
  m_Visible = static_cast<RX3_VisibleEntry*>(RX3QueryTake(sizeof(RX3_VisibleEntry) * kVisibleCapacity));
  m_Start = static_cast<RX3_VisibleEntry*>(RX3QueryTake(sizeof(RX3_VisibleEntry) * kStartCapacity));
  m_ArenaBase = static_cast<u8*>(RX3QueryTake(m_ArenaSize));
  m_ArenaCursor = m_ArenaBase;
  m_VisibleCount = 0;
  m_StartCount = 0;
  m_ArenaReported = false;
  m_CutReported = false;
  return m_Visible && m_Start && m_ArenaBase;
}

void RX3_VisibilityManager::ReleaseQueryBuffers() {
  RX3QueryGive(m_ArenaBase);
  RX3QueryGive(m_Start);
  RX3QueryGive(m_Visible);
  // Cleared pointers make a second release harmless and make AllocateArena and PushVisibleContents
  // refuse work outside a query.
  m_ArenaBase = m_ArenaCursor = nullptr;
  m_Start = nullptr;
  m_Visible = nullptr;
}

void RX3_VisibilityManager::ReportCut(const char* what) {
  // Counts every cut, while the message appears once until AcquireQueryBuffers clears the flag.
  ++m_Cuts;
  if (m_CutReported) return;
  m_CutReported = true;
  Keel::DebugPrintDefault("RX3: the visibility traversal reached its limit of %s; the rest is cut\n", what);
}

RX3_ClipFrustum* RX3_VisibilityManager::BuildPortalFrustum(const mth::Vector3* points, u16 count, bool reversed) {
  // The frustum stores its plane and point counts in 8 bits.
  if (count > 0xFF) return nullptr;
  auto* frustum = static_cast<RX3_ClipFrustum*>(AllocateArena(sizeof(RX3_ClipFrustum)));
  auto* planes = static_cast<mth::Plane*>(AllocateArena(sizeof(mth::Plane) * (count ? count : 1)));
  auto* copied = static_cast<mth::Vector3*>(AllocateArena(sizeof(mth::Vector3) * (count ? count : 1)));
  // Parts that did fit stay in the arena until the query ends.
  if (!frustum || !planes || !copied) return nullptr;
  // Reversing the order flips the winding, and with it the side each plane faces, so a portal can
  // be seen through from either side.
  for (u16 i = 0; i < count; ++i) copied[i] = points[reversed ? count - 1 - i : i];
  const mth::Vector3 forward = m_Published.camera.GetRow(2);
  for (u16 i = 0; i < count; ++i) {
    // Edge i runs from the previous point to point i, and the first wraps round to the last: four
    // points give 3-0, 0-1, 1-2 and 2-3.
    const mth::Vector3& p = copied[i == 0 ? count - 1 : i - 1];
    const mth::Vector3& q = copied[i];
    // An orthographic view has no single eye point, so its planes run along the camera's forward
    // direction instead of meeting at the eye.
    if (m_Published.orthographic)
      planes[i].FromEdgeAndDirection(p, q, forward);
    else
      planes[i].FromPoints(p, m_Eye, q);
  }
  // Arena memory is not cleared, so fields not set below must be zeroed here.
  std::memset(frustum, 0, sizeof(RX3_ClipFrustum));
  frustum->count = static_cast<u8>(count);
  frustum->leadingCount = 0;
  frustum->pointCount = static_cast<u8>(count);
  frustum->planes = planes;
  frustum->points = copied;
  return frustum;
}
