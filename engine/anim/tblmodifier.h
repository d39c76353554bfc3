// The object-table type (engine type 7, "TBL"): links game objects to the bones of a skeleton
// on the same owner. Every link ties one object to one bone with an offset matrix, and every
// Update the object's world matrix becomes the offset placed on the bone's world matrix. Links
// come from a shape of the table's shape table (one new object per record, duplicated from the
// object list's prototypes) or from scripts that link any object. The objects the table made
// count as part of it: it forwards the per-object events to them, answers ray casts and bounds
// for them and keeps a bounding volume over them. Main thread.
#pragma once

#include "engine/anim/tbldata.h"
#include "engine/base/containers/array.h"
#include "engine/base/math/intersect.h"
#include "engine/world/enginetypes.h"

class BoundingVolume;
class SkeletonData;
class SklModifier;

// One link of a table.
struct TblLink {
  static constexpr u32 kExternal = 0x1;  // linked by script: the table did not create the object
  static constexpr u32 kPosed = 0x2;     // the object receives the skeleton pose every render sync
  u32 id;
  u32 boneId;
  u32 linkWord;
  mth::Matrix44 offset;
  GameObject* object;
  u32 flags;
};

class TblObjectTable : public TblModifier {
 public:
  static constexpr u32 kTypeFlags = 0x400000;
  // Object flags: linked (carries a father-link record) and made by a table.
  static constexpr u32 kStLinked = 0x100;
  static constexpr u32 kStCreated = 0x200;
  // Object bits a created object takes from its prototype.
  static constexpr u32 kCtlFromPrototype = 0x4 | 0x10;
  static constexpr u32 kCtlSuspendedCast = 0x10000;  // skipped by ray casts
  static constexpr u32 kVisualType = 3;
  static constexpr u32 kPhysicsType = 68;

  TblObjectTable();
  ~TblObjectTable() override;

  // The engine-type table's factory for type 7.
  static Modifier* CreatePrototype(u32 index);
  // The type's data loader (LoadTblObject): the TBL file of the slot's key for the owner in
  // the slot's user value; null when the file cannot be opened.
  static void* Load(loa::RequestSlot* slot);
  // Whether a visual modifier shows a geometry with a skinning part; the visual type installs it.
  using SkinQuery = bool (*)(Modifier* visual);
  static void SetSkinQuery(SkinQuery query);
  // Brings every body of a physics modifier (type 68) to its object's world matrix; the
  // physics type installs it.
  using PhysicsSync = void (*)(Modifier* physics);
  static void SetPhysicsSync(PhysicsSync sync);

  // --- Modifier operations -----------------------------------------------------------
  void Destroy(u32 flag) override;
  void Unlink() override { ClearLinks(); }
  void Reinit() override;
  u32 TypeFlags() override;
  void Apply() override;
  void Update() override;
  void SyncRender(u32 mask) override;
  // RegisterTblLibrary.
  void RegisterScriptLibrary() override;
  void BindSkeleton(u32 count, mth::Matrix44* pose, const mth::Matrix44* inverse, const u32* ids) override;
  void SetSkeletonPose(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose) override;
  void SetViewportVisibility(u32 a, u32 b) override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  u32 RayCast(void* start, void* end, void* query, void* filter) override;
  void OnApplyStateChanged(bool a, bool b) override;
  void OnRenderStateChanged(bool on) override;
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 a) override;
  // The union of the boxes of the object list's objects (the prototypes of the shapes).
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  void PostLoadInit() override;
  void PostLoadFinish() override;

  // --- The world's hooks -------------------------------------------------------------------
  u32 BoneOf(GameObject* object) override { return GetLinkBone(object); }
  // The object's destroy path ends any link of the object, a created one too (its record
  // is freed there, and the link must not keep the object): GetLinkId finds external links only.
  s32 LinkOf(GameObject* object) override;
  void RemoveLink(s32 id) override { DestroyLink(static_cast<u32>(id)); }
  u32 ObjectCount() const override;
  GameObject* ObjectAt(u32 index) const override;

  // --- Table operations --------------------------------------------------------------------
  // Selects shape index - 1 (0: none) and creates its objects.
  void SetLinkSet(u32 index);
  s32 GetCurrentLinkSet() const { return m_CurrentShape; }
  void SetSkeleton(SklModifier* skeleton) { m_Skeleton = skeleton; }
  SklModifier* GetSkeleton() const { return m_Skeleton; }
  // Links an existing object to the bone; its link id.
  u32 CreateLink(u32 boneId, GameObject* object);
  u32 AddLink(u32 boneId, u32 linkWord, GameObject* object, u32 flags);
  // The link of the id, or null (no default link is inserted).
  TblLink* FindLinkById(u32 id);
  using TblModifier::DestroyLink;
  void DestroyLink(u32 id);
  void ClearLinks();
  // The world manager calls it on the table of a linked object it removes.
  void UnlinkExternal() override;
  void RemoveCreatedLinks();
  void UpdateLinksPosition();
  void UpdatePhysicsPosition();
  s32 FindShapeIndex(u16 shapeId) const;
  GameObject* FindLinkedObject(u32 boneId, u32 linkWord) const;
  u32 GetLinkBone(GameObject* object) const;
  s32 GetLinkId(GameObject* object) const;
  u32 CountShapeObjects() const;
  // Up to capacity created objects, in link order; how many were written.
  u32 GetShapeObjects(GameObject** out, u32 capacity) const;
  u32 GetLinkSetCount() const;
  GameObject* CreateShapeObject(GameObject* prototype);
  u32 LinkCount() const { return m_Links.Count(); }
  const TblLink& LinkAt(u32 i) const { return m_Links[i]; }
  BoundingVolume* GetBoundingVolume() const { return m_Volume; }
  // Gives the table its resources (one use each taken by the caller); for loaders and tests.
  void SetResources(ObjectRefList* objects, TblShapeTable* shapes, u32 initialShape, u32 occurrence);
  ObjectRefList* GetObjectList() const;
  TblShapeTable* GetShapeTable() const;

 private:
  // Finds the skeleton of the occurrence and selects the initial shape.
  void SelectInitialShape();
  void Unlinked(TblLink& link);  // frees the record and the linked flag
  bool BoneWorld(const TblLink& link, mth::Matrix44& out);
  void OwnerWorld(mth::Matrix44& out);
  void ReleaseResources();
  // The ids of the shape table's records against this table's object list and the given
  // skeleton (resolved once; the bone ids again for another skeleton); false without them.
  bool ResolveLinkIds(const SkeletonData* skeleton);
  template <class F>
  void ForCreated(F&& visit) const {
    for (u32 i = 0; i < m_Links.Count(); ++i)
      if (!(m_Links[i].flags & TblLink::kExternal) && m_Links[i].object) visit(m_Links[i].object);
  }

  u32 m_ObjectsRef = 0;  // ObjectRefList, the loading service's output word
  u32 m_ShapesRef = 0;   // TblShapeTable
  u32 m_InitialShape = 0;
  u32 m_Occurrence = 0;
  SklModifier* m_Skeleton = nullptr;
  Array<TblLink> m_Links;  // in rising id order
  u32 m_NextLinkId = 0;
  s32 m_CurrentShape = -1;
  BoundingVolume* m_Volume = nullptr;
  // The shape table's record ids as this table reads them (see TblShapeTable::Resolve).
  Array<TblLinkIds> m_LinkIds;
  const SkeletonData* m_LinkIdsSkeleton = nullptr;
  bool m_LinkIdsResolved = false;
};
