// Contents blocks and the plain volume. A contents block is the bucket every volume kind
// keeps its objects, occluders and portal links in: its objects stay sorted by view
// distance (ascending) so that a query reads only the tail of objects that reach far
// enough. The plain volume, the kind of a scene's root and of ordinary sectors, is one
// contents block.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"
#include "engine/base/containers/pointerarray.h"

class RX3_VisibilityManager;

class RX3_VolumeContents {
 public:
  struct LinkRecord {
    RX3_VisibilityVolume* other;
    RX3_PortalLink* link;
  };

  explicit RX3_VolumeContents(RX3_VisibilityManager* manager) : m_Manager(manager) {}
  RX3_VolumeContents(const RX3_VolumeContents&) = delete;
  RX3_VolumeContents& operator=(const RX3_VolumeContents&) = delete;
  ~RX3_VolumeContents();

  // Sorted insertion by view distance; an equal distance goes before the equal one found.
  void InsertObject(RX3_Object* object);
  // Removes its first occurrence, keeping the order.
  void RemoveObject(RX3_Object* object);
  // Restores the order around one object whose view distance changed.
  void ResortObject(RX3_Object* object);
  void SortObjects();
  // The tail of objects whose view distance is at least the threshold: its first index
  // (the count when none) and its length.
  u32 FindFromDistance(f32 threshold, u32* count) const;
  // Unfiles every object (out of every volume it is in).
  void RemoveAllObjects();
  void AddOccluder(RX3_Occluder* occluder);
  void RemoveOccluder(RX3_Occluder* occluder);
  // Adds the block's occluders that stand in front of the camera to a traversal's
  // candidate list (at most 25, nearest first); each is projected once per traversal.
  void GatherOccluders(const RX3_ClipFrustum& frustum, RX3_Occluder** list, u32* count);
  void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* link);
  void RemoveLink(const RX3_PortalLink* link);
  void RemoveLinksTo(const RX3_VisibilityVolume* other);
  // Objects not yet stamped by this query whose pass mask shares a bit with the
  // collector's: stamped and handed over.
  void CollectAll(RX3_ObjectVisitor* collector);
  // The same, handing over only the objects with bounds that meet the sphere.
  void CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector);

  RX3_VisibilityManager* GetManager() const { return m_Manager; }
  u32 GetObjectCount() const { return m_Objects.Count(); }
  RX3_Object* GetObject(u32 index) const { return static_cast<RX3_Object*>(m_Objects[index]); }
  u32 GetOccluderCount() const { return m_Occluders.Count(); }
  RX3_Occluder* GetOccluder(u32 index) const { return static_cast<RX3_Occluder*>(m_Occluders[index]); }
  u32 GetLinkRecordCount() const { return m_LinkCount; }
  const LinkRecord& GetLinkRecord(u32 index) const { return m_LinkRecords[index]; }
  u32 GetTraversalStamp() const { return m_TraversalStamp; }
  u16 GetVisibleIndex() const { return m_VisibleIndex; }
  void MarkVisible(u32 stamp, u16 index) {
    m_TraversalStamp = stamp;
    m_VisibleIndex = index;
  }

 private:
  RX3_VisibilityManager* m_Manager;
  PointerArray m_Objects;
  PointerArray m_Occluders;
  LinkRecord* m_LinkRecords = nullptr;
  u32 m_LinkCount = 0;
  u32 m_LinkCapacity = 0;
  u32 m_TraversalStamp = 0;
  u16 m_VisibleIndex = 0;
};

class RX3_PlainVolume final : public RX3_VisibilityVolume {
 public:
  RX3_PlainVolume(RX3_VisibilityManager* manager, u16 id) : RX3_VisibilityVolume(id, kPlain), m_Contents(manager) {
    m_Manager = manager;
  }

  void Rebuild() override {}
  // Files into the block; a plain volume keeps no footprint.
  RX3_Footprint* AddObject(RX3_Object* object) override;
  void RemoveObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void SortObjects() override { m_Contents.SortObjects(); }
  void ResortObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void RemoveAllObjects() override { m_Contents.RemoveAllObjects(); }
  void AddOccluder(RX3_Occluder* occluder) override { m_Contents.AddOccluder(occluder); }
  void RemoveOccluder(RX3_Occluder* occluder) override { m_Contents.RemoveOccluder(occluder); }
  // No portal: an open link of the volume; a portal: a link record of the block.
  void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) override;
  void RemoveLink(RX3_PortalLink* portal) override { m_Contents.RemoveLink(portal); }
  void RemoveLinksTo(RX3_VisibilityVolume* other) override;
  void CollectAll(RX3_ObjectVisitor* collector) override { m_Contents.CollectAll(collector); }
  void CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector) override {
    m_Contents.CollectIntersecting(sphere, collector);
  }
  // Pushes the block as visible with the frustum, then walks its portal links and (when
  // asked) its open links.
  void Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                u32 occluderCount) override;
  void PushContents(RX3_ClipFrustum* frustum) override;

  RX3_VolumeContents& GetContents() { return m_Contents; }
  const RX3_VolumeContents& GetContents() const { return m_Contents; }

 private:
  RX3_VolumeContents m_Contents;
};
