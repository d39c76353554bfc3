// The visibility manager: decides which renderer objects a view can see. It keeps the
// visibility scenes (scene 0 is made with it), files renderer objects into their volumes,
// queues the filing changes that game threads make while the renderer draws on its own
// thread, and runs the visibility query of a view (CullScene), which hands every object
// that passes its tests to an object visitor.
//
// The renderer makes one manager and registers it as "RX3_VisibilityManager_Interface";
// Current() answers it (or a built-in one while there is no renderer). Operations that
// name a scene take its index in the scenes array and a volume id, its slot in the
// scene's volume table; indices outside their tables do nothing. Scene changes, lookups
// and queries run under the renderer lock or on the render thread; SetObjectVolumes,
// AddFrameObject and RemoveFrameObject may come from any thread (they are queued when the
// renderer is threaded and the caller does not hold the lock).
#pragma once

#include <atomic>

#include "contrib/rx3/sources/visibility/rx3_frustum.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/thread/criticalsection.h"

class BoundingVolume;
class RX3_Object;
class RX3_ObjectVisitor;
class RX3_Occluder;
class RX3_VisibilityScene;
class RX3_VisibilityVolume;
class RX3_VolumeContents;
struct ObjectTransform;
struct RX3_Footprint;
struct RX3_VolumeBspNode;
struct RX3_VolumeNode;

// Grid volume parameters: cell width, cell depth and the snap word.
struct RX3_GridParams {
  f32 cellWidth;
  f32 cellDepth;
  u32 snap;
};

// What GetGridInfo fills for a grid volume: its extent (z from the volume box) and its
// columns and rows.
struct RX3_GridInfo {
  f32 minX, minY, minZ, maxX, maxY, maxZ;
  u32 columns, rows;
};
// What GetTreeInfo fills for a tree volume: its extent (z from the volume box), the leaf
// count and, into the caller's arrays of leafCapacity corners (either may be null), each
// leaf's lower {x, y} and upper {x, y} corner.
struct RX3_TreeCorner {
  f32 x, y;
};
struct RX3_TreeInfo {
  f32 minX, minY, minZ, maxX, maxY, maxZ;
  u32 leafCount;
  u32 leafCapacity;
  RX3_TreeCorner* leafMin;
  RX3_TreeCorner* leafMax;
};

// A portal between two volumes: its polygon, the ids of the volumes it joins and whether
// it is open.
struct RX3_LinkDescriptor {
  u32 pointCount;
  const mth::Vector3* points;
  u16 volumes[2];
  u8 enabled;
};

// An occluder: its outline points and the ids of the volumes it is registered with.
struct RX3_OccluderDescriptor {
  const mth::Vector3* points;
  u16 pointCount;
  u16 volumeCount;
  const u16* volumes;
};

// One block found visible by a traversal and the view its objects are tested against.
// A block whose view did not fit the query's arena has none: its objects are tested
// against the frustum it was reached by, without occluders.
struct RX3_VisibleEntry {
  RX3_VolumeContents* contents;
  RX3_CullView* view;
  RX3_ClipFrustum* frustum;
};

class alignas(16) RX3_VisibilityManager : public com::Interface {
 public:
  // Query switches (the flags word).
  static constexpr u32 kFlagPortals = 0x1;          // walk from the eye's volumes; else every volume
  static constexpr u32 kFlagTraverseReference = 0x2;
  static constexpr u32 kFlagTestReference = 0x4;
  static constexpr u32 kFlagViewDistance = 0x8;     // reach limited by the object's view distance
  static constexpr u32 kFlagPreserveState = 0x10;   // the published state survives the query
  static constexpr u32 kFlagAcceptBlocks = 0x20;    // visible blocks' objects without frustum tests
  static constexpr u32 kInitialFlags = 0x49;
  static constexpr u32 kFlagsStackSize = 5;

  static constexpr u32 kVisibleCapacity = 1000;
  static constexpr u32 kStartCapacity = 30;
  static constexpr u32 kStartVolumeCapacity = 10;
  static constexpr u32 kArenaSize = 102400;
  static constexpr u32 kPoolRefill = 256;
  // Render-mask bits whose objects widen the object box.
  static constexpr u32 kObjectBoxRenderBits = 0x440000;
  static constexpr f32 kEmptyBoxValue = 3.4028220e38f;

  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object (16-byte aligned).
  static com::Interface* Create(void* memory);

  // The manager the engine reaches: the renderer's (it makes its manager current), or a
  // built-in one while there is none. SetCurrent answers the previous one; a manager
  // stops being current when it is destroyed.
  static RX3_VisibilityManager* Current();
  static RX3_VisibilityManager* SetCurrent(RX3_VisibilityManager* manager);

  // Scene 0 is made; both clip views get their buffers.
  RX3_VisibilityManager();

  // ---- the service operations, in slot order ----
  // Destroys every scene (its objects are unfiled), the pools and the queues.
  ~RX3_VisibilityManager() override;
  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Clears the scene: root plain volume in slot 0 and n - 1 empty slots.
  virtual void InitVolumes(u32 scene, u32 n);
  // Replaces slot id by a new plain volume.
  virtual void CreateVolume(u32 scene, u32 id);
  // Replace slot id by a grid volume (cells of the given size; none: 1 x 1) or a tree
  // volume (leaves split down to the minimum extent; none: 1).
  virtual void CreateGridVolume(u32 scene, u32 id, const RX3_GridParams* params);
  virtual void CreateTreeVolume(u32 scene, u32 id, const f32* minimumLeafExtent);
  // Open links from volume id to the volumes named by the low 16 bits of each entry
  // (0, id itself, ids beyond the table and empty slots are skipped).
  virtual void LinkVolumes(u32 scene, u32 id, const u32* entries, u32 count);
  virtual void SetVolumeFlags(u32 scene, u32 id, u8 layerMask);
  virtual void SetVolumeOcclusion(u32 scene, u32 id, u8 occlusion);
  virtual void SetVolumeBytes(u32 scene, u32 id, u8 notLocatable, u8 noShapeClip);
  // Every other volume forgets its links to it, its objects are unfiled, it is destroyed.
  virtual void DeleteVolume(u32 scene, u32 id);
  virtual void SetVolumeOrientedBox(u32 scene, u32 id, const mth::Matrix44& matrix, const mth::Vector3& min,
                                    const mth::Vector3& max);
  virtual void SetVolumeBox(u32 scene, u32 id, const mth::Vector3& min, const mth::Vector3& max);
  virtual void SetVolumeHull(u32 scene, u32 id, u32 pointCount, const mth::Vector3* points);
  // Fill out only for a grid (tree) volume; nothing otherwise.
  virtual void GetGridInfo(u32 scene, u32 id, RX3_GridInfo* out);
  virtual void GetTreeInfo(u32 scene, u32 id, RX3_TreeInfo* out);
  // Every volume lays itself out again and the volume BSP is rebuilt; the object box is
  // emptied.
  virtual void RebuildScene(u32 scene);
  // Files the object into exactly these volumes of its scene (none: out of all of them).
  // Queued when it must be; a queued request keeps a copy of the ids.
  virtual void SetObjectVolumes(RX3_Object* object, const u16* ids, u16 count);
  // Drops the object's queued requests and clears both of its queue positions.
  virtual void CancelObjectRequests(RX3_Object* object);
  // Puts the object on (takes it off) its scene's frame-object list; may be queued.
  virtual void AddFrameObject(RX3_Object* object);
  virtual void RemoveFrameObject(RX3_Object* object);
  // Every object of every volume, once, to the collector (pass mask test only).
  virtual void CollectSceneObjects(u32 scene, RX3_ObjectVisitor* collector);
  virtual void SetReferenceMatrix(const mth::Matrix44& matrix);
  // The object's view distance changed: each volume it is filed in re-sorts it.
  virtual void NotifyObjectLinks(RX3_Object* object);
  virtual void SetFlag0(u32 on);
  virtual u32 GetFlag0();
  virtual void SetFlag1(u32 on);
  virtual u32 GetFlag1();
  virtual void SetFlag2(u32 on);
  virtual u32 GetFlag2();
  virtual void SetFlag3(u32 on);
  virtual u32 GetFlag3();
  virtual void SetDistanceScale(f32 scale);
  virtual f32 GetDistanceScale();
  // A portal link registered with its two volumes; its index (0xFFFF when it cannot be
  // made). UpdateLink rebuilds one and registers it again; SetLinkByte opens (non-zero)
  // or closes it.
  virtual u16 AddLink(u32 scene, const RX3_LinkDescriptor* descriptor);
  virtual void SetLinkByte(u32 scene, u32 link, u8 enabled);
  virtual void UpdateLink(u32 scene, u32 link, const RX3_LinkDescriptor* descriptor);
  // The volumes the bounding volume, placed by the transform, overlaps: at most capacity
  // ids, all of the highest layer found.
  virtual void QueryWithTransform(u32 scene, u8 layerMask, const ObjectTransform& transform,
                                  const BoundingVolume& volume, u32 capacity, u16* ids, u32* count);
  // The volumes that hold the point.
  virtual void Query(u32 scene, u8 layerMask, const mth::Vector3& point, u32 capacity, u16* ids, u32* count);
  // A new empty scene; its index, or -1 when the scenes array cannot grow.
  virtual s32 CreateScene();
  // The object's matrix or bounds changed: each volume that filed it by a footprint
  // re-files it.
  virtual void ObjectMoved(RX3_Object* object);
  // Saves the flags word and sets flags = value | (mask & old flags). Beyond 5 saved words
  // the push is refused (reported) and its PopFlags leaves the flags as they are.
  virtual void PushFlags(u32 mask, u32 value);
  // An occluder registered with the descriptor's volumes; the handle is stored through
  // handle and cleared when the occluder goes.
  virtual void CreateCell(u32 scene, const RX3_OccluderDescriptor* descriptor, RX3_Occluder** handle);
  virtual void RemoveCell(u32 scene, RX3_Occluder* occluder);
  virtual void QueryWithMatrix(u32 scene, u8 layerMask, const mth::Matrix44& matrix, const BoundingVolume& volume,
                               u32 capacity, u16* ids, u32* count);

  // ---- the other operations ----
  // The restore paired with PushFlags.
  void PopFlags();
  u32 GetFlags() const { return m_Flags; }
  u32 GetFlagsDepth() const { return m_FlagsDepth; }
  // The visibility query of the renderer's current view into the collector (Reset, then
  // Add per accepted object; the caller calls Finish).
  void CullScene(u32 scene, RX3_ObjectVisitor* collector);
  // Applies both request queues under the renderer lock; main thread, once per frame.
  void ApplyQueuedRequests();
  // The objects whose bounds meet the sphere, from the volumes the sphere overlaps whose
  // byte in the enable table (one per volume id; none: all) is set, and from volume 0.
  void CollectObjectsInSphere(u32 scene, const mth::SphereShape& sphere, RX3_ObjectVisitor* collector,
                              const u8* enabled);
  // The immediate form of SetObjectVolumes (the caller holds the lock or is unthreaded).
  void FileObject(RX3_Object* object, const u16* ids, u32 count);

  RX3_VisibilityScene* GetScene(u32 scene) const;
  u32 GetSceneCount() const { return m_Scenes.Count(); }

  // ---- what the volumes use during a traversal ----
  // A clip frustum from the arena with one plane per edge of the polygon (reversed order
  // when asked) through the eye, or along the camera's forward direction in an
  // orthographic view; null when the arena is full.
  RX3_ClipFrustum* BuildPortalFrustum(const mth::Vector3* points, u16 count, bool reversed);
  // The eye of the traversal under way.
  const mth::Vector3& GetEye() const { return m_Eye; }
  // A cap of the traversal cut something off; reported once per query.
  void ReportCut(const char* what);
  u32 GetCutCount() const { return m_Cuts; }
  // The buffers of a query (visible list, start list, arena) and their release; CullScene
  // brackets its traversal with them, and a traversal run by hand needs them too.
  bool AcquireQueryBuffers();
  void ReleaseQueryBuffers();
  // Publishes the view a traversal run by hand sees through and the eye it starts at.
  void SetTraversalView(const RX3_FrustumData& frustum, const mth::Vector3& eye) {
    Publish(frustum, nullptr);
    m_Eye = eye;
  }
  // ---- occluders (rx3_occluderselect.cpp) ----
  // The occluder projection (the camera turned upright, depth 0 at distance 1 and 1 at
  // 200) and its inverse, and the view x projection; CullScene builds them first.
  void SetupOccluderCamera(const mth::Matrix44& view, const mth::Matrix44& projection);
  // What the occluder steps read: those matrices and the published near plane, far
  // distance, camera and projection kind.
  const RX3_OccluderView& GetOccluderView() const { return m_OccluderView; }
  // Fuses (with the renderer's fusion switch), drops hidden and too small occluders,
  // builds the planes, sorts by screen area and keeps at most 15; answers the count.
  u32 SelectOccluders(RX3_Occluder** list, u32 count);
  // The occluders a volume passes on: the incoming records, then plane records of the
  // candidates' selection (at most 15 in all), in the arena. Without candidates, or when
  // the arena is full, the incoming records themselves.
  const RX3_ClipFrustum* SelectVolumeOccluders(const RX3_ClipFrustum* incoming, u32 incomingCount,
                                               RX3_Occluder** candidates, u32 candidateCount, u32* count);
  // Occluder volumes for the visible entry: one plane set per bit of the mask (bits 0 to
  // 2 name records of the list), copied into the arena.
  void AddOccluderVolumes(u32 visibleIndex, const RX3_ClipFrustum* list, u32 mask);

  // Appends a visible entry for the block with a view {frustum, no occluders} from the
  // arena; answers the new count (1000 without adding when full).
  u32 PushVisibleContents(RX3_VolumeContents* contents, RX3_ClipFrustum* frustum);
  // 16-byte rounded arena memory of the current query, or null when it does not fit.
  void* AllocateArena(u32 bytes);
  u32 GetQueryStamp() const { return m_QueryStamp; }
  u32 NextQueryStamp();
  u32 NextTraversalStamp();
  u32 GetTraversalStamp() const { return m_TraversalStamp; }
  u32 NextLookupStamp();
  RX3_VolumeNode* TakeNode();
  void ReturnNode(RX3_VolumeNode* node);
  RX3_Footprint* TakeFootprint();
  void ReturnFootprint(RX3_Footprint* footprint);

  // ---- state a query reads and publishes ----
  u32 GetVisibleCount() const { return m_VisibleCount; }
  const RX3_VisibleEntry& GetVisibleEntry(u32 index) const { return m_Visible[index]; }
  u32 GetStartVolumeCount() const { return m_StartVolumeCount; }
  const u16* GetStartVolumes() const { return m_StartVolumes; }
  const RX3_FrustumData& GetPublishedFrustum() const { return m_Published; }
  const RX3_CullView* GetCurrentView() const { return m_CurrentView; }
  f32 GetPublishedFarDistance() const { return m_PublishedFar; }
  f32 GetDistanceFactor() const { return m_DistanceFactor; }
  const RX3_ClipViewBuffers& GetMainClipView() const { return m_MainView; }
  const RX3_ClipViewBuffers& GetReferenceClipView() const { return m_ReferenceView; }
  void SetClipFrustumOverride(const RX3_ClipFrustum* frustum) { m_Override = frustum; }
  void GetObjectBox(mth::Vector3& min, mth::Vector3& max) const {
    min = {m_BoxMin[0], m_BoxMin[1], m_BoxMin[2]};
    max = {m_BoxMax[0], m_BoxMax[1], m_BoxMax[2]};
  }
  void SetRenderMasks(u32 required, u32 excluded) {
    m_RequiredRenderMask = required;
    m_ExcludedRenderMask = excluded;
  }
  // The screen state's visibility bits an object's visibility word must hold (required)
  // and must not hold (excluded); none of either until set.
  void SetVisibilityBits(u32 required, u32 excluded) {
    m_RequiredVisibility = required;
    m_ExcludedVisibility = excluded;
  }
  u32 GetRequiredVisibility() const { return m_RequiredVisibility; }
  u32 GetExcludedVisibility() const { return m_ExcludedVisibility; }
  const RX3_ClipFrustum* GetClipFrustumOverride() const { return m_Override; }
  // The query's scratch arena size (102400 bytes).
  void SetArenaSize(u32 bytes) { m_ArenaSize = bytes; }
  // Blocks a query pushed without a view of their own because the arena was full, since
  // the manager was made.
  u32 GetArenaShortfalls() const { return m_ArenaShortfalls; }
  u32 GetQueuedVolumeRequestCount() const;
  u32 GetQueuedFrameRequestCount() const;

  // The volume BSP of a scene (rx3_volumebsp.cpp): builds the tree over the volumes
  // (none when the list is empty), scores one candidate axis, and frees a tree.
  static void BuildVolumeBsp(RX3_VolumeBspNode** root, u32 count, RX3_VisibilityVolume* const* volumes);
  static void ChooseSplit(const mth::Vector3& axis, u32 count, RX3_VisibilityVolume* const* volumes,
                          mth::Plane& plane, f32& score);
  static void DestroyVolumeBsp(RX3_VolumeBspNode* root);

 private:
  struct VolumeRequest {
    RX3_Object* object;
    u16* ids;  // owned copy
    u16 count;
  };
  struct FrameRequest {
    RX3_Object* object;
    u8 add;
  };
  struct PoolBlock;

  bool CanChangeDirectly() const;
  void WidenObjectBox(RX3_Object* object);
  void AddFrameObjectNow(RX3_Object* object);
  void RemoveFrameObjectNow(RX3_Object* object);
  void QueueFrameRequest(RX3_Object* object, u8 add);
  void ResetObjectBox();
  // The query's steps (rx3_visibilityquery.cpp).
  void SetUpFrustums(const mth::Matrix44& view, const mth::Matrix44& projection, f32 farLimit, f32 viewPercent);
  void TraverseScene(RX3_VisibilityScene& scene);
  void TraverseAll(RX3_VisibilityScene& scene);
  void TestEntry(const RX3_VisibleEntry& entry, RX3_ObjectVisitor* collector);
  void Publish(const RX3_FrustumData& frustum, RX3_CullView* view);

  // requests queued by game threads (m_QueueLock)
  VolumeRequest* m_VolumeRequests = nullptr;
  u32 m_VolumeRequestCount = 0;
  u32 m_VolumeRequestCapacity = 0;
  FrameRequest* m_FrameRequests = nullptr;
  u32 m_FrameRequestCount = 0;
  u32 m_FrameRequestCapacity = 0;
  mutable Keel::CriticalSection m_QueueLock;

  PointerArray m_Scenes;
  RX3_VolumeNode* m_FreeNodes = nullptr;
  RX3_Footprint* m_FreeFootprints = nullptr;  // linked through their object word
  PoolBlock* m_PoolBlocks = nullptr;

  u32 m_QueryStamp = 0;
  u32 m_TraversalStamp = 0;
  std::atomic<u32> m_LookupStamp{0};
  RX3_FrustumData m_FrustumA = {};
  RX3_FrustumData m_FrustumB = {};
  RX3_CullView* m_CurrentView = nullptr;
  RX3_ClipViewBuffers m_ReferenceView;
  RX3_ClipViewBuffers m_MainView;
  const RX3_ClipFrustum* m_Override = nullptr;
  mth::Vector3 m_Eye = {0, 0, 0};
  mth::Matrix44 m_ReferenceMatrix;
  f32 m_BoxMin[4] = {kEmptyBoxValue, kEmptyBoxValue, kEmptyBoxValue, 0};
  f32 m_BoxMax[4] = {-kEmptyBoxValue, -kEmptyBoxValue, -kEmptyBoxValue, 0};
  u8* m_ArenaBase = nullptr;
  u8* m_ArenaCursor = nullptr;
  u32 m_ArenaSize = kArenaSize;
  RX3_VisibleEntry* m_Visible = nullptr;
  u16 m_VisibleCount = 0;
  RX3_VisibleEntry* m_Start = nullptr;
  u16 m_StartCount = 0;
  u16 m_FlagsDepth = 0;
  u16 m_RefusedPushes = 0;
  u32 m_Flags = kInitialFlags;
  u32 m_FlagsStack[kFlagsStackSize] = {};
  f32 m_DistanceScale = 0.0f;
  u32 m_StartVolumeCount = 0;
  u16 m_StartVolumes[kStartVolumeCapacity] = {};
  f32 m_DistanceFactor = 1.0f;
  RX3_OccluderView m_OccluderView = {};
  u32 m_RequiredRenderMask = 1;
  u32 m_ExcludedRenderMask = 0;
  u32 m_RequiredVisibility = 0;
  u32 m_ExcludedVisibility = 0;

  // published query state
  RX3_FrustumData m_Published = {};
  f32 m_PublishedFar = 0.0f;
  f32 m_FarLimit = 100000.0f;
  bool m_ArenaReported = false;
  u32 m_ArenaShortfalls = 0;
  bool m_CutReported = false;
  u32 m_Cuts = 0;
};
