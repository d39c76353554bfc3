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

// The loaded triangle mesh of a collision map. Its geometry and its reset, refresh and
// release belong to the mesh's own type; the map reads its local box.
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

class CobModifier : public Modifier {
 public:
  static constexpr u32 kType = 20;
  static constexpr u32 kTypeFlags = 0x12000001;
  static constexpr u16 kMaterialMap = 1;  // the world's material map: no proxy

  // Loaders of the resources a data file names, installed by the subsystems that own
  // them; a key whose loader is missing stays unloaded. release drops a material
  // library's use (the mesh releases itself).
  struct ResourceLoaders {
    loa::Loader geometry = nullptr;
    loa::Loader materials = nullptr;
    void (*releaseMaterials)(void* library) = nullptr;
  };
  static void SetResourceLoaders(const ResourceLoaders& loaders);

  CobModifier() { typeIndex = kType; }

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void SyncTransform() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // An object file's reference: the map is read at once for the owner (each owner has its
  // own map and proxy) and written to the slot; false, with a null slot, when it is refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void OnMoved() override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnApplyStateChanged(bool on, bool channel) override;
  void RefreshGeometry() override;
  // Prepares the loaded mesh's element buffers (the mesh arrives after the data file).
  void PostLoadResolve() override;

  // Registers the map in broadphase 0 for the object (nothing without a broadphase).
  void CreateProxy(GameObject* object);
  // The proxy's box from the mesh's local box under the owner's transform; nothing
  // without a mesh.
  void UpdateProxyBounds();
  // Type 1 (the material map) frees the proxy.
  void SetMapType(u16 type);

  SnpProxy* proxy = nullptr;
  Keel::Ref32<CollisionMesh> collisionMesh;
  u32 dataA = 0;  // reference to the game materials of triangle tag channel 0
  u32 dataB = 0;  // the same for channel 1 (versions 3 and above)
  u16 word16 = 0;           // the map type
  u32 word32 = 0;           // the crossable bits

 private:
  void GiveOrigins(GameObject* object);
  void FreeProxy(bool keep);
};

// The COB data loader (a loa::Loader): creates a map for the owner object the request's
// user value refers to, reads its data file and requests the resources it names. Null
// when the file cannot be opened or read.
void* LoadCobObject(loa::RequestSlot* slot);
