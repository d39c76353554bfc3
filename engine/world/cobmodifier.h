// Engine type 20 ("COB", "Colmap"): a game object's static collision map, a triangle
// collision mesh with two game-material libraries. While its owner is applied the map
// is a proxy of broadphase 0 (SnpBroadphaseSet::First) whose box follows the object:
// the proxy's origin is the owner's world position and its previous origin the position
// of the owner's old transform block, so its bounds sweep over the last move. Created by
// its data loader (LoadCobObject) or by duplication; main thread, or the loading thread
// while loading.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"
#include "keel/memory/ref32.h"

class SnpProxy;
class RX3_Visual;
class RX3_geometric;
struct CollisionNavData;
struct NavCell;

// One neighbour entry of a triangle's adjacency: the neighbour's element and its
// triangle within that element, kNone (0xFFFF) for an empty entry.
struct CollisionMeshNeighbour {
  static constexpr u16 kNone = 0xFFFF;
  u16 element;
  u16 triangle;
};

// One element of a collision mesh: its triangles' vertex indices (three each, into the
// mesh's vertex array) and normals, and the per-triangle adjacency (kAdjacencyBytes per
// triangle: three neighbour entries).
struct CollisionMeshElement {
  static constexpr u32 kAdjacencyBytes = 12;
  static constexpr u32 kNeighbours = 3;
  u32 triangleCount = 0;
  u16* indices = nullptr;
  mth::Vector3* normals = nullptr;
  u8* adjacency = nullptr;

  // The three neighbour entries of triangle t (below triangleCount), or null without an
  // adjacency array.
  const CollisionMeshNeighbour* Neighbours(u32 t) const {
    return adjacency ? reinterpret_cast<const CollisionMeshNeighbour*>(adjacency + t * kAdjacencyBytes) : nullptr;
  }
};
static_assert(sizeof(CollisionMeshNeighbour) * CollisionMeshElement::kNeighbours == CollisionMeshElement::kAdjacencyBytes,
              "three neighbour entries per triangle");

// The triangle mesh of a collision map as the map's walkers read it (elements with their
// vertex indices, triangle normals and adjacency, the vertices, the local box). Its reset,
// refresh and release belong to the mesh's own type; a map with a loaded geometry views it
// through a CobGeometryMesh.
class CollisionMesh {
 public:
  static constexpr u32 kHasElements = 0x10;
  static constexpr u32 kNoAdjacencyBuffers = 0x4000;

  virtual ~CollisionMesh() = default;
  // The geometry's local bounding box; false when it has none.
  virtual bool GetLocalBounds(mth::Bounds& out) = 0;
  virtual void Reset(u32 argument) = 0;
  virtual void Refresh() = 0;
  // Drops the map's use of the mesh.
  virtual void Release() = 0;

  // With elements: flag 0x10; then, unless flag 0x4000, an adjacency array (every entry
  // "none", all bytes 0xFF) from the engine allocator for each element still without
  // one. False when an allocation failed (the elements before it keep theirs).
  bool PrepareElementBuffers();

  u32 flags = 0;
  u32 elementCount = 0;
  CollisionMeshElement* elements = nullptr;
  u32 vertexCount = 0;
  mth::Vector3* vertices = nullptr;
};

// The view of a loaded geometric visual as a collision mesh: per element the triangles'
// first three point indices, their face normals and the neighbours the geometry's
// triangle adjacency names (none without adjacency); the vertices are the geometry's
// points. Reset and Refresh read the geometry again; Release deletes the view (the map
// keeps its own use of the geometry). A view of no geometry has no elements.
class CobGeometryMesh : public CollisionMesh {
 public:
  explicit CobGeometryMesh(const RX3_geometric* geometry) : m_Geometry(geometry) { Build(); }
  ~CobGeometryMesh() override;
  CobGeometryMesh(const CobGeometryMesh&) = delete;
  CobGeometryMesh& operator=(const CobGeometryMesh&) = delete;

  bool GetLocalBounds(mth::Bounds& out) override;
  void Reset(u32) override { Build(); }
  void Refresh() override { Build(); }
  void Release() override { delete this; }

 private:
  void Build();
  void Clear();
  const RX3_geometric* m_Geometry;
};

class CobModifier : public Modifier {
 public:
  static constexpr u32 kType = 20;
  static constexpr u32 kTypeFlags = 0x12000001;
  static constexpr u16 kMaterialMap = 1;  // the world's material map: no proxy

  // Loaders of the resources a data file names, installed by the subsystems that own
  // them; a key whose loader is missing stays unloaded. The geometry loader answers a
  // visual (released through its own Release); releaseMaterials frees a material library
  // whose last use the map dropped; findMaterial answers the record of an id in a library,
  // or null when it has none; surfaceWord answers the word of a record that the world
  // manager's material test (its surface conditions) reads.
  struct ResourceLoaders {
    loa::Loader geometry = nullptr;
    loa::Loader materials = nullptr;
    void (*releaseMaterials)(void* library) = nullptr;
    const void* (*findMaterial)(const void* library, u32 id) = nullptr;
    u16 (*surfaceWord)(const void* record) = nullptr;
  };
  static void SetResourceLoaders(const ResourceLoaders& loaders);
  // The record of the id in the library through the installed look-up; null without one.
  static const void* FindMaterial(u32 libraryRef, u32 id);
  // The object-filter conditions on the crossable word (group 4, or a modifier test's kind).
  static constexpr u32 kCrossableShares = 0x10004;  // passes when the word shares a mask bit
  static constexpr u32 kCrossableFree = 0x20004;    // passes when it shares none
  // Flag bits the ray casts read: one of kRayCastable must be set, kNoRayCast not.
  static constexpr u32 kRayCastable = 0x40002;
  static constexpr u32 kNoRayCast = 0x10000;
  static constexpr u32 kCarry = 0x20000;  // DYN objects landing on the map become children
  // The registrar of the COB_ script functions, installed by engine creation (the library
  // sits with the physics types, above this one); nothing runs without one.
  static void SetScriptLibraryRegistrar(void (*registrar)());

  CobModifier() { typeIndex = kType; }

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The crossable conditions: kCrossableShares and kCrossableFree against mask; other
  // kinds pass.
  bool TestMask(u32 kind, u32 mask, u32) override;
  void RegisterScriptLibrary() override;
  void SyncTransform() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // An object file's reference: the map is read at once for the owner (each owner has its
  // own map and proxy) and written to the slot; false, with a null slot, when it is refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void OnMoved() override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // The segment (origin, unit direction, the query's length) against the geometry under the
  // owner's transform, for maps of the current ray-cast type whose owner is applied and
  // whose crossable word passes the filter's group-4 conditions (filter null: the default
  // filter). While it runs the query's two material words hold the map's libraries (put
  // back after a miss); a hit fills position, normal, length, element, triangle, shape -1,
  // the channel-0 tag as material id and the records of both tags. While the filter has
  // surface conditions (the world manager's material filter) a triangle whose channel-0
  // tag has a record is hit only when the record's surface word passes them. Non-zero on
  // a hit.
  u32 RayCast(void* origin, void* direction, void* query, void* filter) override;
  // The geometry's boxes in its own coordinates and under the owner's transform, widened
  // by 0.001; false without geometry or owner.
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override;
  void OnApplyStateChanged(bool on, bool channel) override;
  void RefreshGeometry() override;
  // Type 1: becomes its world's material map unless the world has another. Type 0: builds
  // the geometry's triangle adjacency when missing. Then the view of the geometry is made
  // (once) and the mesh's element buffers prepared (the geometry arrives after the data file).
  void PostLoadResolve() override;

  // The loaded geometric visual; null while none is loaded.
  RX3_geometric* Geometry() const;
  // Makes the collision-mesh view of the geometry when the map has geometry but no mesh.
  void EnsureMeshView();

  // Registers the map in broadphase 0 for the object (nothing without a broadphase).
  void CreateProxy(GameObject* object);
  // The proxy's box from the mesh's local box under the owner's transform; nothing
  // without a mesh.
  void UpdateProxyBounds();
  // Type 1 (the material map) frees the proxy.
  void SetMapType(u16 type);

  // The navigation cells of the file's navigation block: the static cell count (0 without
  // navigation data), the static or dynamic cell of an index (null past them), and marking
  // a cell as one that still needs linking (false without that cell).
  u32 NavigationCellCount() const;
  NavCell* GetNavigationCell(u32 index);
  bool MarkNavigationCell(u32 index);

  SnpProxy* proxy = nullptr;
  Keel::Ref32<RX3_Visual> geometry;          // the loaded geometric visual (a counted resource)
  Keel::Ref32<CollisionMesh> collisionMesh;  // the map's view of it
  u32 gameMaterials = 0;    // reference to the game materials of triangle tag channel 0
  u32 secondMaterials = 0;  // the same for channel 1 (versions 3 and above)
  u16 mapType = 0;          // 0 collision map, 1 material map; the ray casts of its type see it
  u32 crossable = 0;        // the crossable bits
  // The navigation data of versions 4 to 26 (its zones and static cells), owned by the map;
  // null when the file has none or its block could not be read. A duplicate has none.
  CollisionNavData* navigation = nullptr;

 private:
  void GiveOrigins(GameObject* object);
  void FreeProxy(bool keep);
};

// The COB data loader (a loa::Loader): creates a map for the owner object the request's
// user value refers to, reads its data file and requests the resources it names. Null
// when the file cannot be opened or read.
void* LoadCobObject(loa::RequestSlot* slot);
