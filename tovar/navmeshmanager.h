// The facade of the navigation library: the registry of meshes (by 64-bit id and
// 16-bit index; an index stays with its id until Clear), the links the host adds (by
// layer and client id, with their state word), the listeners told about changes and
// the event handler. The host reaches meshes and links only through these virtual
// operations. Main thread, except where an operation says otherwise.
#pragma once

#include <unordered_map>
#include <vector>

#include "tovar/navmesh.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

class Actor;

// The host's observer of border updates.
class NavMeshEventHandler {
 public:
  virtual void OnBordersUpdated(u16 meshIndex) = 0;

 protected:
  ~NavMeshEventHandler() = default;
};

class NavMeshManager {
 public:
  NavMeshManager();
  virtual ~NavMeshManager();
  NavMeshManager(const NavMeshManager&) = delete;
  NavMeshManager& operator=(const NavMeshManager&) = delete;

  // --- Registry and lifecycle ---
  // Sets up the world partition around the centre with the half extent.
  virtual void Init(const Vector4* centre, f32 halfExtent);
  // Drops every link and every mesh; the indices start again at 0.
  virtual void Clear();
  // Reads a mesh from the archive and registers it: its id, kNoMeshId on failure.
  // No mesh format is read yet, so every load fails.
  virtual u64 CreateNavMesh(Keel::Serializer& archive, bool linkTileNeighbours, bool activate,
                            bool linkExternalEdges, bool queueMeshPatching);
  // Destroys the mesh and tells the listeners; false when no mesh has that id.
  virtual bool DestroyNavMesh(u64 id, bool destroyEmptyTileSet);
  virtual u16 GetNavMeshCount();
  virtual NavMesh* GetNavMeshByIndex(u32 index);
  virtual NavMesh* GetNavMeshById(u64 id);
  // The mesh a triangle lies in, or null.
  virtual NavMesh* GetNavMeshOfTriangle(const NavTriangleId* triangle);
  // kNoMeshIndex when the id never received one.
  virtual u16 GetNavMeshIndex(u64 id);
  // The id that received the index; all ones when none did.
  u64 GetNavMeshId(u16 index) const;
  // The id's index, given now when it has none (a mesh that is not loaded yet keeps it
  // until the manager is cleared); kNoMeshIndex for the id all ones or when none is left.
  u16 ReserveNavMeshIndex(u64 id);
  // Attaches the mesh at the index to an actor id (-1 detaches).
  virtual void AttachNavMeshToActor(u32 index, s32 actorId);
  // The same with the id of the given actor, or -1 for null.
  virtual void AttachNavMeshToActorObject(u32 index, Actor* actor);
  // Which actor owns the mesh at the index (-1 or null: none).
  void SetNavMeshOwner(u32 index, s32 owner) { AttachNavMeshToActor(index, owner); }
  void SetNavMeshOwner(u32 index, Actor* owner) { AttachNavMeshToActorObject(index, owner); }
  virtual void AddListener(NavMeshListener* listener);
  virtual void RemoveListener(NavMeshListener* listener);
  // Appends every registered mesh whose key (attached actor) equals key, in index order.
  virtual void CollectNavMeshesByKey(s32 key, Array<NavMesh*>& out);
  virtual bool HasNavMeshWithKey(s32 key);
  // Calls every registered mesh's Visit with the visitor.
  virtual void ForEachNavMesh(NavMeshVisitor* visitor);

  // --- Links ---
  // Registers the link the description names; engineMade marks links the host's
  // engine built. False when the description is refused.
  virtual bool AddNavLink(const NavLinkDesc& desc, bool engineMade);
  // Removes every link of that client id in the layer; false when there was none.
  virtual bool RemoveNavLinksOfClient(u8 layer, u64 clientId);
  // The first link of that client id in the layer and its state word; false when absent.
  virtual bool GetNavLinkById(u8 layer, u64 clientId, NavLinkRef* out);
  // Copies up to capacity links of the client (in the order they were made) into
  // out and answers how many the client has.
  virtual u32 GetNavLinksOfClient(u8 layer, u64 clientId, const NavLink** out, u32 capacity);
  // Replaces the state word of every link of the client; false when there is none.
  virtual bool SetNavLinkState(u8 layer, u64 clientId, u32 state);
  // The link with that 64-bit link id, or null.
  virtual const NavLink* FindNavLink(u64 linkId);

  // --- Position and triangle queries ---
  // The triangle record of an id, or null.
  virtual const NavTriangle* GetTriangle(NavTriangleId id);
  // The area byte of a triangle, or null.
  virtual const u8* GetAreaRecord(NavTriangleId id);
  // Appends the triangles the location's probe meets in the meshes of its layer.
  virtual void CollectTrianglesAt(const NavLocation& location, Array<NavTriangleId>& out);
  // Projects the location onto the meshes; false when it lies on none.
  virtual bool LocatePosition(const NavLocation& location, LocateResult* out, u32 mode);

  // --- Dynamic operations and events ---
  // Applies the queued dynamic operations within the budget (seconds).
  virtual void ProcessDynamicOperations(NavMeshListener* listener, f32 seconds, bool flag);
  virtual void SetEventHandler(NavMeshEventHandler* handler);
  NavMeshEventHandler* GetEventHandler() const { return m_EventHandler; }

  // --- Used by the library's own classes ---
  // Takes ownership of a mesh built in memory and registers it under its id (the
  // index its id had, or the next one). False when the id is registered or no
  // index is left.
  bool RegisterNavMesh(NavMesh* mesh);
  // Moves the meshes attached to the actor after it moved.
  void RelocateNavMeshesOfActor(u32 actorId, const Matrix44& oldTransform);
  // The actor is going away: its meshes are destroyed or detached.
  void OnActorUnregistered(u32 actorId, bool destroyMeshes);
  // Appends a change set to the pending one.
  void MergeChanges(const NavMeshChangeSet& changes);
  // Tells every listener of the pending changes, then empties them.
  void NotifyListeners();
  bool IsInitialized() const { return m_Initialized; }
  u32 GetListenerCount() const { return static_cast<u32>(m_Listeners.size()); }
  u32 GetLinkCount() const { return static_cast<u32>(m_Links.size()); }

 private:
  bool DestroyNavMeshLocked(u64 id);

  std::vector<NavMeshListener*> m_Listeners;
  std::vector<NavMesh*> m_Meshes;                // by index; null for a free or reserved index
  std::unordered_map<u64, u16> m_MeshIndices;    // every id that received an index
  std::vector<u64> m_MeshIds;                    // by index: the id that received it
  std::vector<NavLink*> m_Links;                 // in the order they were made
  u64 m_NextLinkId = 1;
  NavMeshEventHandler* m_EventHandler = nullptr;
  NavMeshChangeSet m_Pending;
  Vector4 m_Centre;
  f32 m_HalfExtent = 0.0f;
  bool m_Initialized = false;
};

}  // namespace Tovar
