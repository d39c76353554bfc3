// A visibility volume: one region of a visibility scene (in practice one world sector)
// holding the renderer objects filed into it, the occluders registered with it and its
// links to other volumes, which traverses itself when a visibility query reaches it with
// a clip frustum. RX3_VisibilityVolume is the abstract base of the volume kinds (plain,
// grid, tree), which differ in how they divide their region into contents blocks. A
// volume may carry a bounding shape (RX3_VolumeShape), which the volume BSP and the
// lookups locate. Volumes are changed under the renderer lock or on the render thread.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_frustum.h"
#include "contrib/rx3/sources/visibility/rx3_volumeshape.h"
#include "engine/base/containers/array.h"

class RX3_Object;
class RX3_Occluder;
class RX3_PortalLink;
class RX3_ObjectVisitor;
class RX3_VisibilityManager;

// Where a grid or tree volume filed an object: its world box on the ground plane.
struct RX3_Footprint {
  f32 minX, minY, maxX, maxY;
  RX3_Object* object;
};

class RX3_VisibilityVolume {
 public:
  enum Kind : u8 { kPlain = 0, kGrid = 1, kTree = 2 };

  // A connection to another volume: an open link (no portal) or a portal link.
  struct Link {
    RX3_VisibilityVolume* volume;
    RX3_PortalLink* portal;
  };

  explicit RX3_VisibilityVolume(u16 id, Kind kind = kPlain) : m_Id(id), m_Kind(kind) {}
  RX3_VisibilityVolume(const RX3_VisibilityVolume&) = delete;
  RX3_VisibilityVolume& operator=(const RX3_VisibilityVolume&) = delete;
  // Destroys the shape and frees the volume links (the kinds free their blocks).
  virtual ~RX3_VisibilityVolume();

  // ---- what each kind does ----
  // Lays the blocks out again from the shape's box; objects filed before are dropped.
  virtual void Rebuild() = 0;
  // Files the object into the blocks it overlaps and sets its flag 0x10000; answers its
  // footprint (or none).
  virtual RX3_Footprint* AddObject(RX3_Object* object) = 0;
  virtual void RemoveObject(RX3_Object* object, RX3_Footprint* footprint) = 0;
  // Re-files the object after its matrix or bounds changed; nothing in the base.
  virtual void MoveObject(RX3_Object*, RX3_Footprint*) {}
  // Sorts every block's objects by view distance.
  virtual void SortObjects() = 0;
  virtual void ResortObject(RX3_Object* object, RX3_Footprint* footprint) = 0;
  // Unregisters every object filed in the volume.
  virtual void RemoveAllObjects() = 0;
  virtual void AddOccluder(RX3_Occluder* occluder) = 0;
  virtual void RemoveOccluder(RX3_Occluder* occluder) = 0;
  // No portal: an open link to the other volume (AddOpenLink); a portal: the blocks the
  // portal's box overlaps hold it.
  virtual void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) = 0;
  virtual void RemoveLink(RX3_PortalLink* portal) = 0;
  // Every connection to that volume goes (RemoveOpenLinksTo, then the blocks' links).
  virtual void RemoveLinksTo(RX3_VisibilityVolume* other) = 0;
  // Every block hands its objects to the collector (stamp and pass-mask test only).
  virtual void CollectAll(RX3_ObjectVisitor* collector) = 0;
  // Every block hands the objects whose bounds overlap the sphere.
  virtual void CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector) = 0;
  // The visibility traversal of the volume with a clip frustum.
  virtual void Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                        u32 occluderCount) = 0;
  // Every block goes to the visible list with this frustum, without tests.
  virtual void PushContents(RX3_ClipFrustum* frustum) = 0;

  // ---- shape ----
  // Each setter destroys the previous shape first; when the new one cannot be made the
  // volume has no shape.
  void SetShapeBox(const mth::Vector3& min, const mth::Vector3& max);
  void SetShapeOrientedBox(const mth::Matrix44& matrix, const mth::Vector3& min, const mth::Vector3& max);
  void SetShapeHull(const mth::Vector3* points, u32 count);
  void ClearShape();
  const RX3_VolumeShape* GetShape() const { return m_Shape; }

  // ---- open links ----
  // Appends {other, none}; false when the list cannot grow.
  bool AddOpenLink(RX3_VisibilityVolume* other);
  // Removes every volume link to that volume.
  void RemoveOpenLinksTo(const RX3_VisibilityVolume* other);
  u32 GetLinkCount() const { return m_Links.Count(); }
  const Link& GetLink(u32 index) const { return m_Links[index]; }

  // ---- clip-frustum steps shared by the kinds ----
  // Most clip-frustum planes (one bit each in a 32-bit mask), view-footprint points and
  // footprint edges.
  static constexpr u32 kMaxPlanes = 32;
  static constexpr u32 kMaxFootprintPoints = 200;
  static constexpr u32 kMaxFootprintEdges = 32;
  // A block box: centre and half extents.
  struct BlockBox {
    mth::Vector3 center;
    mth::Vector3 half;
  };
  // Every open link's volume traverses itself (open links off) with the frustum narrowed
  // by its shape: planes that contain the shape are dropped, a shape wholly outside one
  // plane is skipped.
  void TraverseOpenLinks(RX3_ClipFrustum* frustum, const RX3_ClipFrustum* occluders, u32 occluderCount);
  // The frustum narrowed by the occluders for one block (null: hidden); mask gets one bit
  // per occluder 0 to 2 that covers the block only partly.
  RX3_ClipFrustum* OccludeBlock(RX3_ClipFrustum* frustum, const BlockBox& box, const RX3_ClipFrustum* occluders,
                                u32 occluderCount, u32* mask);
  // The frustum without the planes that contain the box; null when the box is outside.
  RX3_ClipFrustum* ReduceByBox(RX3_ClipFrustum* frustum, const BlockBox& box);
  // What the frustum sees of the ground plane z = 0 up to the far distance, as a convex
  // polygon (out holds kMaxFootprintPoints).
  void ViewFootprint(const RX3_ClipFrustum& frustum, mth::Vector3* out, u32* count);
  // One vertical plane per edge of the footprint, facing out of it (at most
  // kMaxFootprintEdges; answers the count).
  u32 FootprintEdges(const mth::Vector3* polygon, u32 count, mth::Plane* planes);

  RX3_VisibilityManager* GetManager() const { return m_Manager; }

  // ---- fields ----
  u32 GetLookupStamp() const { return m_LookupStamp; }
  void SetLookupStamp(u32 stamp) { m_LookupStamp = stamp; }
  u16 GetId() const { return m_Id; }
  Kind GetKind() const { return m_Kind; }
  // One bit per layer; lookups prefer the greatest layer byte.
  u8 GetLayerMask() const { return m_LayerMask; }
  void SetLayerMask(u8 mask) { m_LayerMask = mask; }
  u8 GetOcclusion() const { return m_Occlusion; }
  void SetOcclusion(u8 occlusion) { m_Occlusion = occlusion; }
  // Left out of the volume BSP: the lookups never find it.
  u8 IsNotLocatable() const { return m_NotLocatable; }
  // Entering through an open link does not narrow the clip frustum by the shape.
  u8 HasNoShapeClip() const { return m_NoShapeClip; }
  void SetLocationBytes(u8 notLocatable, u8 noShapeClip) {
    m_NotLocatable = notLocatable;
    m_NoShapeClip = noShapeClip;
  }

 protected:
  RX3_VisibilityManager* m_Manager = nullptr;

 private:
  // The frustum's planes except the marked ones, in the arena (the frustum itself when
  // the arena is full).
  RX3_ClipFrustum* DropPlanes(RX3_ClipFrustum* frustum, u32 dropped);

  u32 m_LookupStamp = 0;
  u16 m_Id;
  u8 m_LayerMask = 1;
  Kind m_Kind;
  u8 m_Occlusion = 0;
  u8 m_NotLocatable = 0;
  u8 m_NoShapeClip = 0;
  RX3_VolumeShape* m_Shape = nullptr;
  Array<Link> m_Links;
};
