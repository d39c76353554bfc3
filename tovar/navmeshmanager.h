// The facade of the navigation library: the registry of meshes (by 64-bit id and
// 16-bit index; an index stays with its id until Clear) with their world partition, the
// links the host adds (by layer and client id, with their state word), the listeners told
// about changes and the event handler. The host reaches meshes and links only through
// these virtual operations. One reader-writer lock guards the manager and the registered
// meshes: changes hold it for writing, lookups for reading; the writer may re-enter.
#pragma once

#include "tovar/containers/sachashmap.h"
#include "tovar/dynamicopmanager.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmultistate.h"
#include "tovar/thread/rwspinlock.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

class Actor;

// The host's observer of border updates.
class NavMeshEventHandler {
 public:
  // A mesh's borders changed: its layer, the box and triangles patching changed, its
  // released border edges and the border edges of the changed triangles.
  virtual void OnBordersUpdated(u8 layer, NavMesh* mesh, const AxisAlignedBox& changedBox,
                                const Array<u16>& changedTriangles, const Array<u16>& secondChangedTriangles,
                                const Array<u16>& releasedBorderEdges, const Array<u16>& borderEdges) = 0;

 protected:
  ~NavMeshEventHandler() = default;
};

class NavLinkBuilder;
class Organizer;
class NavMeshTileSet;
class Tessellator;

// Every operation of the manager, pure, the destructor last.
class NavMeshManagerInterface {
 public:
  virtual void Init(const Vector4* centre, f32 halfExtent) = 0;
  virtual void Clear() = 0;
  virtual u64 CreateNavMesh(Keel::Serializer& archive, bool linkTileNeighbours, bool activate, bool linkExternalEdges,
                            bool queueMeshPatching) = 0;
  virtual bool SaveNavMesh(Keel::Serializer& archive, u32 index, bool forceCompaction) = 0;
  virtual bool DestroyNavMesh(u64 id, bool destroyEmptyTileSet) = 0;
  virtual bool DestroyNavMeshesByKey(s32 key, bool destroyEmptyTileSets) = 0;
  virtual u16 GetNavMeshSlotCount() = 0;
  virtual u16 GetNavMeshCount() = 0;
  virtual NavMesh* GetNavMeshByIndex(u32 index) = 0;
  virtual NavMesh* GetNavMeshById(u64 id) = 0;
  virtual NavMesh* GetNavMeshOfTriangle(const NavTriangleId* triangle) = 0;
  virtual u16 GetNavMeshIndex(u64 id) = 0;
  virtual u16 ReserveNavMeshIndex(u64 id) = 0;
  virtual u64 GetNavMeshId(u32 index) = 0;
  virtual void SetNavMeshActive(u32 index, bool active) = 0;
  virtual void AttachNavMeshToActor(u32 index, s32 actorId) = 0;
  virtual void AttachNavMeshToActorObject(u32 index, Actor* actor) = 0;
  virtual void SetNavMeshRefinement(u32 index, u8 refinement) = 0;
  virtual void SetTriangleAreaType(u32 index, u32 triangle, u8 bits) = 0;
  virtual bool CompactAll(bool force) = 0;
  virtual bool CompactNavMesh(u32 index, bool force) = 0;
  virtual void AddListener(NavMeshListener* listener) = 0;
  virtual void RemoveListener(NavMeshListener* listener) = 0;
  virtual void CollectNavMeshesByKey(s32 key, Array<NavMesh*>& out) = 0;
  virtual bool HasNavMeshWithKey(s32 key) = 0;
  virtual bool AddNavLink(const NavLinkDesc& desc, bool search, Array<NavLink*>* outLinks) = 0;
  virtual bool RemoveNavLink(u64 linkId) = 0;
  virtual void RemoveNavLinksOfClient(u8 layer, u64 clientId) = 0;
  virtual void EnableNavLink(u64 linkId, bool enable) = 0;
  virtual void EnableNavLinksOfClient(u8 layer, u64 clientId, bool enable) = 0;
  virtual void SetNavLinkState(u64 linkId, u32 state) = 0;
  virtual void SetNavLinkStateOfClient(u8 layer, u64 clientId, u32 state) = 0;
  virtual const NavLink* FindNavLink(u64 linkId) = 0;
  virtual const NavLink* GetFirstNavLinkOfClient(u8 layer, u64 clientId) = 0;
  virtual u32 GetNavLinksOfClient(u8 layer, u64 clientId, const Array<NavLink*>** out) = 0;
  virtual bool CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) = 0;
  virtual bool CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) = 0;
  virtual bool CollectNavMeshesInVolume(const QueryVolume& volume, Array<NavMesh*>& out) = 0;
  virtual bool CollectNavMeshesAt(const NavLocation& location, Array<NavMesh*>& out) = 0;
  virtual bool LocatePosition(const NavLocation& location, PathPoint* out, bool allowNearest) = 0;
  virtual bool FindNearestTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) = 0;
  virtual NavTriangleId GetNeighbourTriangle(const NavTriangleId* id, u32 edge) = 0;
  virtual const NavTriangle* GetTriangleVertices(const NavTriangleId* id) = 0;
  virtual bool CollectTrianglesInVolume(const QueryVolume& volume, Array<NavTriangleId>& out) = 0;
  virtual bool CollectTrianglesAt(const NavLocation& location, Array<NavTriangleId>& out) = 0;
  virtual bool GetSharedEdge(const NavTriangleId* a, const NavTriangleId* b, Vector4* p0, Vector4* p1) = 0;
  virtual bool GetTriangleEdge(const NavTriangleId* id, u32 edge, Vector4* p0, Vector4* p1) = 0;
  virtual BorderEdge* GetBorderEdge(const u32* id) = 0;
  virtual void VisitBorderEdges(BorderEdgeChainVisitor* visitor) = 0;
  virtual bool CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) = 0;
  virtual bool CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) = 0;
  virtual void SetBorderEdgeFlagsMany(const Keel::SacHashMap<u32, u64>& flags) = 0;
  virtual bool SetBorderEdgeFlags(const u32* id, const u32* words) = 0;
  virtual bool CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) = 0;
  virtual bool CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) = 0;
  virtual bool CollectConnectedOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) = 0;
  virtual bool CollectConnectedOpenEdgesAt(const NavLocation& location, LocateResult* start,
                                           Array<OpenEdge>& out) = 0;
  virtual bool HasPatchedNavMesh() = 0;
  virtual void QueueActorUpdate(u32 actorId) = 0;
  virtual void QueueActorRemoval(u32 actorId) = 0;
  virtual u32 CheckPathValidity(const Array<PathPoint>& points) = 0;
  virtual void SetEventHandler(NavMeshEventHandler* handler) = 0;
  virtual bool ProcessDynamicOperations(Array<Path*>* paths, f32 seconds, bool force) = 0;
  virtual u64 GetDynamicOperationStat(u32 type) = 0;
  virtual u64 GetDynamicOperationAverageTime() = 0;
  virtual bool HasMultiState(u16 id) = 0;
  virtual bool SetMultiStateCurrentStage(const MultiStateStage* value) = 0;
  virtual bool GetMultiStateCurrentStage(u16 id, u16* stage) = 0;
  virtual bool StitchMultiState(u16 id, bool stitch) = 0;
  virtual ~NavMeshManagerInterface() = default;
};

class NavMeshManager : public NavMeshManagerInterface {
 public:
  NavMeshManager();
  // Destroys no mesh itself: with meshes left (the host clears first) it clears first.
  ~NavMeshManager() override;
  NavMeshManager(const NavMeshManager&) = delete;
  NavMeshManager& operator=(const NavMeshManager&) = delete;

  // --- Registry and lifecycle ---
  // Sets up the world partition around the centre (its half size the half extent); a
  // second call is ignored with a log line.
  void Init(const Vector4* centre, f32 halfExtent) override;
  // Drops every link, tile set, multistate and mesh; the indices start again at 0. The
  // pending changes and the listeners stay.
  void Clear() override;
  // Reads a mesh from the archive and registers it: its id, kNoMeshId on failure.
  u64 CreateNavMesh(Keel::Serializer& archive, bool linkTileNeighbours, bool activate, bool linkExternalEdges,
                    bool queueMeshPatching) override;
  // Compacts the mesh at the index (refused for a patched one unless forced), then writes
  // the version word 137 and its body; false, nothing written, when there is no mesh, the
  // archive is not writing or compaction refused.
  bool SaveNavMesh(Keel::Serializer& archive, u32 index, bool forceCompaction) override;
  // Destroys the mesh and tells the listeners; false (logged) when no mesh has that id.
  bool DestroyNavMesh(u64 id, bool destroyEmptyTileSet) override;
  // Destroys every mesh attached to the actor; true when every destruction succeeded.
  bool DestroyNavMeshesByKey(s32 key, bool destroyEmptyTileSets) override;
  // Entries of the mesh table, reserved and emptied ones included (no lock).
  u16 GetNavMeshSlotCount() override { return static_cast<u16>(m_Meshes.Count()); }
  u16 GetNavMeshCount() override;
  NavMesh* GetNavMeshByIndex(u32 index) override { return GetMeshAt(index); }
  NavMesh* GetNavMeshById(u64 id) override { return GetMeshById(id); }
  // The mesh a triangle lies in, or null.
  NavMesh* GetNavMeshOfTriangle(const NavTriangleId* triangle) override {
    return triangle ? GetMeshOfTriangleId(*triangle) : nullptr;
  }
  // kNoMeshIndex when the id never received one.
  u16 GetNavMeshIndex(u64 id) override;
  // The id's index, given now when it has none (a mesh that is not loaded yet keeps it
  // until the manager is cleared); kNoMeshIndex for the id all ones or when the table
  // holds 0xFFFF entries.
  u16 ReserveNavMeshIndex(u64 id) override;
  // The id of the mesh at the index, or the id that reserved it; all ones when none.
  u64 GetNavMeshId(u32 index) override;
  // The setters do nothing for an index (or triangle) outside the tables.
  void SetNavMeshActive(u32 index, bool active) override;
  // Attaches the mesh at the index to an actor id (-1 detaches); the partition follows.
  void AttachNavMeshToActor(u32 index, s32 actorId) override;
  // The same with the id of the given actor, or -1 for null.
  void AttachNavMeshToActorObject(u32 index, Actor* actor) override;
  void SetNavMeshRefinement(u32 index, u8 refinement) override;
  void SetTriangleAreaType(u32 index, u32 triangle, u8 bits) override;
  // Compacts every registered mesh in index order (NavMesh::Compact); false when any was
  // refused (a patched mesh without force), true also with no mesh. A renumbered mesh's
  // index waits in the pending change set for the next notification.
  bool CompactAll(bool force) override;
  // The same for the mesh at the index; false when there is none or it was refused.
  bool CompactNavMesh(u32 index, bool force) override;
  // Which actor owns the mesh at the index (-1 or null: none).
  void SetNavMeshOwner(u32 index, s32 owner) { AttachNavMeshToActor(index, owner); }
  void SetNavMeshOwner(u32 index, Actor* owner) { AttachNavMeshToActorObject(index, owner); }
  // Each listener once; removal takes every occurrence.
  void AddListener(NavMeshListener* listener) override;
  void RemoveListener(NavMeshListener* listener) override;
  // Appends every registered mesh whose key (attached actor) equals key, in index order.
  void CollectNavMeshesByKey(s32 key, Array<NavMesh*>& out) override;
  bool HasNavMeshWithKey(s32 key) override;
  // Calls every registered mesh's Visit with the visitor.
  // The registered, active meshes of the mesh's neighbouring cells, appended to out once
  // each; whether out holds any.
  bool CollectActiveNeighbours(NavMesh* mesh, Array<NavMesh*>& out);

  // --- Links (the registry does the work; see navmeshmanagerlinks.cpp) ---
  // Resolves the description into links (search is handed to the point-link search),
  // then, under the write lock, removes the links they replace and registers each in
  // build order, appending the registered ones to outLinks when given. False when the
  // description resolves to nothing or its layer is above 7 (nothing registered).
  bool AddNavLink(const NavLinkDesc& desc, bool search, Array<NavLink*>* outLinks) override;
  // Registers the builder's items under the write lock (the links they replace go first),
  // the new links appended to the list when one is given.
  void RegisterBuiltLinks(const NavLinkBuilder& builder, Array<NavLink*>* outLinks);
  // Removes the link; false when there is none.
  bool RemoveNavLink(u64 linkId) override;
  // Removes every link of that client id in the layer ("Links not found" when none).
  void RemoveNavLinksOfClient(u8 layer, u64 clientId) override;
  // Sets or clears the link's enabled bit, the other flags unchanged (logged when absent).
  void EnableNavLink(u64 linkId, bool enable) override;
  // The same for every link of the client; "NavLinks not found." when the client (or the
  // layer, above 7) has none; an empty array changes nothing and logs nothing.
  void EnableNavLinksOfClient(u8 layer, u64 clientId, bool enable) override;
  // Replaces the link's state word (logged when absent).
  void SetNavLinkState(u64 linkId, u32 state) override;
  void SetNavLinkStateOfClient(u8 layer, u64 clientId, u32 state) override;
  // The link with that 64-bit link id, registered or pending, or null.
  const NavLink* FindNavLink(u64 linkId) override;
  // The client's first link, or null.
  const NavLink* GetFirstNavLinkOfClient(u8 layer, u64 clientId) override;
  // The client's link array (null when absent) and its count.
  u32 GetNavLinksOfClient(u8 layer, u64 clientId, const Array<NavLink*>** out) override;
  // The links of the candidate meshes meeting the volume or near the location's probe,
  // appended mesh by mesh; whether out holds any.
  bool CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) override;
  bool CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) override;
  // 0 when every point of the path still holds, 2 when a link is gone or disabled or a
  // triangle is gone or changed, 3 when a point's mesh is gone.
  u32 CheckPathValidity(const Array<PathPoint>& points) override;
  // Queue the actor's patch update or removal with the dynamic operations.
  void QueueActorUpdate(u32 actorId) override;
  void QueueActorRemoval(u32 actorId) override;
  // Applies the queued dynamic operations within the budget (seconds), then tells the
  // listeners when anything ran; whether the queue held anything.
  bool ProcessDynamicOperations(Array<Path*>* paths, f32 seconds, bool force) override;
  // The average time of an operation type (0-2; 0 for any other), and of finishing.
  u64 GetDynamicOperationStat(u32 type) override;
  u64 GetDynamicOperationAverageTime() override;
  // Multistates, handed to the multistate manager.
  bool HasMultiState(u16 id) override;
  bool SetMultiStateCurrentStage(const MultiStateStage* value) override;
  bool GetMultiStateCurrentStage(u16 id, u16* stage) override;
  bool StitchMultiState(u16 id, bool stitch) override;
  // The actor is going away (its transform as it leaves): its meshes are destroyed, or
  // leave the partition and wait for its return; its queued operations are dropped and
  // its removal queued.
  void OnActorUnregistered(u32 actorId, const Matrix44& transform, bool destroyMeshes);
  void SetEventHandler(NavMeshEventHandler* handler) override;
  NavMeshEventHandler* GetEventHandler() const { return m_EventHandler; }

  // --- Position and triangle queries ---
  // The meshes of the location's layer whose boxes meet its probe, or meeting the volume,
  // in the partition's order (out is emptied first); whether there is one.
  bool CollectNavMeshesInVolume(const QueryVolume& volume, Array<NavMesh*>& out) override;
  bool CollectNavMeshesAt(const NavLocation& location, Array<NavMesh*>& out) override;
  // The location as a path point on the triangle FindNearestTriangle gives: the mesh-space
  // point, and the actor and surface words of a placed mesh (-1 and 1 otherwise).
  bool LocatePosition(const NavLocation& location, PathPoint* out, bool allowNearest) override;
  // The triangle under the location over all meshes of its layer: the hint's mesh first
  // (probe only), then every candidate mesh; the nearest probe hit wins, and with
  // allowNearest a nearer triangle that is only the nearest of its mesh (the hint's mesh
  // searched last, by its nearest search). A hit wins a tie.
  bool FindNearestTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) override;
  // The triangle across edge k (0-2), or kNoTriangle for an open edge, an edge above 2, a
  // triangle or a mesh that does not exist.
  NavTriangleId GetNeighbourTriangle(const NavTriangleId* id, u32 edge) override;
  // The record of a triangle (free slots included: callers test kFree), or null.
  const NavTriangle* GetTriangleVertices(const NavTriangleId* id) override;
  const NavTriangle* GetTriangleRecord(const NavTriangleId* id) { return GetTriangleVertices(id); }
  const NavTriangle* GetTriangle(NavTriangleId id) { return GetTriangleVertices(&id); }
  // The area byte of a triangle, or null.
  const u8* GetAreaRecord(NavTriangleId id);
  // Append the triangle ids the candidate meshes find in the volume, or in the location's
  // query volume; whether out holds any afterwards.
  bool CollectTrianglesInVolume(const QueryVolume& volume, Array<NavTriangleId>& out) override;
  bool CollectTrianglesAt(const NavLocation& location, Array<NavTriangleId>& out) override;
  // The edge of A whose neighbour is B (mesh space); false when they share none.
  bool GetSharedEdge(const NavTriangleId* a, const NavTriangleId* b, Vector4* p0, Vector4* p1) override;
  // The two ends of edge k in mesh space; false for a missing mesh or triangle or an
  // edge above 2.
  bool GetTriangleEdge(const NavTriangleId* id, u32 edge, Vector4* p0, Vector4* p1) override;
  // Edge k of the triangle against the segment a-b in x and y: the parameters along the
  // edge and along the segment where they meet; false (both 0) when they do not, are
  // parallel, or the mesh or triangle does not exist.
  bool IntersectTriangleEdge(NavTriangleId id, u32 edge, const Vector4& a, const Vector4& b, f32* s, f32* t);
  // The border edge of an id (mesh index << 16 | border-edge index), or null.
  BorderEdge* GetBorderEdge(const u32* id) override;
  // Every registered mesh's border-edge chains, in index order (write lock).
  void VisitBorderEdges(BorderEdgeChainVisitor* visitor) override;
  bool CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) override;
  bool CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) override;
  // Stores each value's low and high 32 bits as the two user words of its border edge
  // (ids that name nothing are skipped); an empty map takes no lock.
  void SetBorderEdgeFlagsMany(const Keel::SacHashMap<u32, u64>& flags) override;
  // Stores the two user words; false when the border edge does not exist.
  bool SetBorderEdgeFlags(const u32* id, const u32* words) override;
  // Append the open edges the candidate meshes find; whether out holds any afterwards.
  bool CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) override;
  bool CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) override;
  // The open edges of the region connected to the start triangles (those in the volume,
  // or the one under the location) whose triangles reach into the rectangle (the volume's
  // bounds, or the location's radius around it) in x and y. Each record holds the ends in
  // mesh space ordered with the triangle on their left, their vertex indices and the edge
  // number.
  bool CollectConnectedOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) override;
  bool CollectConnectedOpenEdgesAt(const NavLocation& location, LocateResult* start, Array<OpenEdge>& out) override;
  bool HasPatchedNavMesh() override;

  // --- Tile sets ---
  // The tile set of that id; made over the grid when there is none (a known set keeps its
  // grid). Null when the grid is not valid or memory ran out.
  NavMeshTileSet* GetOrCreateTileSet(u32 id, const TileGrid& grid);
  // Destroys the tile set (meshes that name it are left alone); false (logged) for an id
  // without one.
  bool DestroyTileSet(u32 id);
  // The tile-set id of the registered mesh with that id, -1 when none.
  s32 GetTileSetOfNavMesh(u64 id);
  NavMeshTileSet* GetTileSet(u32 id);
  // Destroys the meshes of one tile, last first (with destroyEmptyTileSet the set goes too
  // when it has no mesh left); false (logged) for an id without tile set, false for a tile
  // outside the grid.
  bool DestroyTileNavMeshes(u32 id, s32 column, s32 row, bool destroyEmptyTileSet);
  // Destroys the meshes of every tile, row by row, and with destroyTileSet the set.
  bool DestroyTileSetNavMeshes(u32 id, bool destroyTileSet);
  // No lock: callers use them while no tile set is made or destroyed.
  bool HasTileSets() const;
  // Every tile set's tiles that the box meets, set after set, not told apart.
  void CollectTilesInBox(Array<TileCoordinates>& out, const AxisAlignedBox& box);
  // The registered meshes of every tile set's cells around (x, y) (NavMeshTileSet::
  // CollectMeshesAround), set after set: the world partition's tile-set candidates.
  void CollectTileSetMeshes(f32 x, f32 y, f32 halfX, f32 halfY, Array<NavMesh*>& out);

  // --- Used by the library's own classes ---
  // The mesh at the index, by id, or of a triangle id's mesh half (read lock); null when
  // there is none.
  NavMesh* GetMeshAt(u32 index);
  NavMesh* GetMeshById(u64 id);
  NavMesh* GetMeshOfTriangleId(NavTriangleId id) { return GetMeshAt(MeshIndexOf(id)); }
  // Takes ownership of a mesh built in memory and registers it under its id (the index
  // its id had, or the next one), in the world partition unless skipPartition. False
  // (the caller keeps the mesh) before Init, when the id is registered, no index is left
  // or the mesh lies outside the world.
  bool RegisterNavMesh(NavMesh* mesh, bool skipPartition = false);
  // What follows a registration: the active byte (activate), the rest comes with tile
  // sets, patching and border linking.
  void FinishNavMeshCreation(NavMesh* mesh, bool linkTileNeighbours, bool activate, bool linkExternalEdges,
                             bool queueMeshPatching);
  // Takes the mesh out of the table and the partition (logged when its id has no index).
  void UnregisterNavMesh(NavMesh* mesh);
  // Under the caller's write lock: unregisters and destroys the mesh, records its index as
  // changed. Logs and answers false when the id has no index or no mesh.
  bool DestroyNavMeshLocked(u64 id, bool destroyEmptyTileSet = false);
  // Moves the mesh in the world partition from where the old actor transform put it.
  bool RelocateNavMesh(NavMesh* mesh, const Matrix44& oldTransform);
  // Moves the meshes attached to the actor after it moved.
  void RelocateNavMeshesOfActor(u32 actorId, const Matrix44& oldTransform);
  // The actor was registered: its meshes waiting for it go into the partition.
  void PlaceActorNavMeshes(s32 actorId);
  // Appends a change set to the pending one (the caller holds the write lock).
  void MergeChanges(const NavMeshChangeSet& changes);
  // Tells every listener of the pending changes, then empties them; with nothing
  // pending nobody is told. Outside the lock, from a copy of the listener list.
  void NotifyListeners();
  bool IsInitialized() const { return m_Organizer != nullptr; }
  u32 GetListenerCount() const { return m_Listeners.Count(); }
  // Registered and pending links.
  u32 GetLinkCount() const;
  const NavMeshChangeSet& GetPendingChanges() const { return m_Pending; }
  Organizer* GetOrganizer() const { return m_Organizer; }
  DynamicOpManager* GetDynamicOpManager() const { return m_DynamicOperations; }
  // Null only when its memory was refused.
  NavMeshMultiStateManager* GetMultiStateManager() const { return m_MultiStates; }
  // The lock a caller holds for reading while it uses meshes it looked up.
  RWSpinLock& GetLock() { return m_Lock; }

 private:
  void DestroyAllNavMeshes();
  // Tile-set membership of a mesh as it is created or destroyed (write lock).
  void AddToTileSet(NavMesh* mesh, bool linkTileNeighbours);
  void RemoveFromTileSet(NavMesh* mesh, bool destroyEmptyTileSet);
  void DestroyAllTileSets();
  // The candidate meshes of a location or a volume (the caller holds the read lock).
  bool CollectCandidatesAt(const NavLocation& location, Array<NavMesh*>& out);
  bool CollectCandidatesInVolume(const QueryVolume& volume, Array<NavMesh*>& out);
  // One step of the connected open-edge walk.
  void WalkOpenEdges(const NavLocation& location, Array<NavTriangleId>& open, Array<NavTriangleId>& visited,
                     bool first, const Vector4& minimum, const Vector4& maximum, Array<OpenEdge>& out);

  Array<NavMeshListener*> m_Listeners{Category::Container};
  Array<NavMesh*> m_Meshes{Category::Container};  // by index; null for a free or reserved index
  Keel::SacHashMap<u64, u16> m_MeshIndices{37, Category::Container};  // every id that received an index
  Keel::SacHashMap<u32, NavMeshTileSet*> m_TileSets{37, Category::Container};
  Organizer* m_Organizer = nullptr;
  DynamicOpManager* m_DynamicOperations = nullptr;
  NavMeshEventHandler* m_EventHandler = nullptr;
  NavMeshMultiStateManager* m_MultiStates = nullptr;
  RWSpinLock m_Lock;
  NavMeshChangeSet m_Pending;
};

}  // namespace Tovar
