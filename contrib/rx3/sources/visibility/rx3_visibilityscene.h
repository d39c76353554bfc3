// A visibility scene: the world as the visibility manager sees it. A table of volumes
// whose slot 0 is the root volume (what lies in no other volume), the portal links and
// occluders, the BSP over the locatable volumes that the point and bound lookups descend,
// and the list of objects added for the current frames. The manager's scene operations
// are carried out here; slots outside the table and empty slots do nothing.
#pragma once

#include "contrib/rx3/sources/renderlists/rx3_sortedrenderlist.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"
#include "engine/base/containers/pointerarray.h"

class BoundingVolume;
class RX3_VisibilityManager;
struct RX3_GridParams;
struct RX3_LinkDescriptor;
struct RX3_OccluderDescriptor;
struct RX3_VolumeBspNode;

class RX3_VisibilityScene {
 public:
  static constexpr u32 kFrameObjectReserve = 16;

  // Empty tables, the root plain volume as volume 0 and the frame-object list.
  explicit RX3_VisibilityScene(RX3_VisibilityManager* manager);
  RX3_VisibilityScene(const RX3_VisibilityScene&) = delete;
  RX3_VisibilityScene& operator=(const RX3_VisibilityScene&) = delete;
  virtual ~RX3_VisibilityScene();

  // Destroys the BSP, every volume (its objects unfiled first), link and occluder.
  void Clear();
  void InitVolumes(u32 n);
  // Replaces the slot's volume by a new plain volume (slot left empty when none can be
  // made).
  void CreateVolume(u32 id);
  // A grid volume in the slot (slot left empty when none can be made).
  void CreateGridVolume(u32 id, const RX3_GridParams& params);
  void CreateTreeVolume(u32 id, f32 minimumLeafExtent);
  void DeleteVolume(u32 id);
  void LinkVolumes(u32 id, const u32* entries, u32 count);
  void RebuildScene();
  // A new portal link registered with its two volumes; its index, or 0xFFFF when it
  // cannot be made.
  u16 AddLink(const RX3_LinkDescriptor& descriptor);
  // Rebuilds the link and registers it again (after leaving both of its volumes).
  void UpdateLink(u32 index, const RX3_LinkDescriptor& descriptor);
  void SetLinkByte(u32 index, u8 enabled);
  RX3_PortalLink* GetLink(u32 index) const {
    return index < m_Links.Count() ? static_cast<RX3_PortalLink*>(m_Links[index]) : nullptr;
  }
  void CreateCell(const RX3_OccluderDescriptor& descriptor, RX3_Occluder** handle);
  void RemoveCell(RX3_Occluder* occluder);
  void AddFrameObject(RX3_Object* object);
  void RemoveFrameObject(RX3_Object* object);
  void CollectSceneObjects(RX3_ObjectVisitor* collector);
  // New query stamp; the listed volumes that exist hand over the objects meeting the sphere.
  void CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector, const u16* ids, u32 count);

  // Lookups: the ids (at most capacity) of the volumes that hold the point, or that the
  // bounding volume placed by the matrix overlaps, all of the highest layer found.
  void Query(u8 layerMask, const mth::Vector3& point, u32 capacity, u16* ids, u32* count);
  void QueryBound(u8 layerMask, const mth::Matrix44& matrix, const BoundingVolume& volume, u32 capacity, u16* ids,
                  u32* count);

  // The candidate list of one lookup, turned into its answer by the layer filter.
  struct Candidate {
    RX3_VisibilityVolume* volume;
    u32 inside;  // the looked-for point or volume lies wholly inside
  };
  // Keeps the candidates of the greatest layer byte that one wholly inside reaches (see
  // the source); answers how many ids it wrote.
  static u32 FilterLayers(const Candidate* candidates, u32 candidateCount, u32 capacity, u16* ids);

  RX3_VisibilityVolume* GetVolume(u32 id) const {
    return id < m_Volumes.Count() ? static_cast<RX3_VisibilityVolume*>(m_Volumes[id]) : nullptr;
  }
  u32 GetVolumeCount() const { return m_Volumes.Count(); }
  RX3_VisibilityVolume* GetRoot() const { return m_Root; }
  u32 GetOccluderCount() const { return m_Occluders.Count(); }
  RX3_Occluder* GetOccluder(u32 index) const { return static_cast<RX3_Occluder*>(m_Occluders[index]); }
  u32 GetLinkCount() const { return m_Links.Count(); }
  const RX3_VolumeBspNode* GetBsp() const { return m_Bsp; }
  u32 GetFrameObjectCount() const { return m_FrameObjects.Count(); }
  RX3_Object* GetFrameObject(u32 index) const { return m_FrameObjects.Get(index); }
  // The frame objects, depth sorted back to front when the frame's overlay step sorts them.
  RX3_SortedRenderList& GetFrameObjects() { return m_FrameObjects; }

 private:
  void SetSlot(u32 id, RX3_VisibilityVolume* volume);
  void DestroyVolume(u32 id);
  // Orients the link by its volumes' layers and shapes and files it with both.
  void RegisterLink(RX3_PortalLink* link, const RX3_LinkDescriptor& descriptor);

  RX3_VisibilityManager* m_Manager;
  PointerArray m_Volumes;
  RX3_VisibilityVolume* m_Root = nullptr;
  PointerArray m_Links;
  PointerArray m_Occluders;
  RX3_VolumeBspNode* m_Bsp = nullptr;
  // The objects added for the current frames, in the order added until sorted.
  RX3_SortedRenderList m_FrameObjects{-1.0f};
};
