// Actors: host objects the library knows by a 32-bit id, which carry the meshes
// attached to them and move them with their transform; and the actor manager, the
// registry of actors by id. The manager owns no actor. Main thread.
#pragma once

#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class Actor {
 public:
  // The blocked bit the triangles under a blocking actor's patch carry: a location or path
  // request whose patch type lacks it does not enter them (255 enters every patch).
  static constexpr u8 kBlockingPatch = 1;

  Actor(u32 id, u32 value);
  virtual ~Actor();

  virtual u32 GetId() const { return m_Id; }
  // The actor's box in its own frame.
  virtual void GetLocalBox(OrientedBox& out) = 0;
  // Called by the actor manager after registration and on unregistration.
  virtual void OnRegistered() {}
  virtual void OnUnregistered() {}
  virtual const char* GetName() { return ""; }
  virtual bool IsBlocking() { return false; }
  virtual bool HasPolygon() { return false; }
  // The outline points in the actor's own frame.
  virtual void GetPolygon(Array<Vector4>& out) = 0;
  virtual u32 GetPolygonPointCount() { return 0; }

  // Keeps the previous transform, stores the new one and moves the attached meshes.
  void SetTransform(const Matrix44& m);
  const Matrix44& GetTransform() const { return m_Current; }
  // The placement the actor's patch was cut with, and whether the patch is applied.
  const Matrix44& GetAppliedTransform() const { return m_Applied; }
  void SetAppliedTransform(const Matrix44& m) { m_Applied = m; }
  bool IsPatched() const { return m_Patched != 0; }
  void SetPatched(bool patched) { m_Patched = patched ? 1 : 0; }
  u32 GetValue() const { return m_Value; }
  void SetValue(u32 value) { m_Value = value; }

  // Queue the update or the removal of the actor's patch with the mesh manager.
  void QueueUpdate();
  void QueueRemoval();
  // Thinner than 0.06 across two axes of its local box and shorter than 0.2 along the
  // third: the patching code leaves such an actor out.
  bool IsTooSmall();
  // The polygon's points carried by the matrix (out holds only them).
  void GetTransformedPolygon(Array<Vector4>& out, const Matrix44& m);
  // Appends the eight corners of the local box's bounds carried by the matrix: x of the
  // minimum, then the maximum, outermost; z innermost.
  void GetTransformedBoxCorners(Array<Vector4>& out, const Matrix44& m);

 private:
  u32 m_Id;
  u8 m_Patched = 0;
  u32 m_Value;
  Matrix44 m_Current = Matrix44::Identity();
  Matrix44 m_Applied = Matrix44::Identity();
};

using ActorMap = Keel::SacHashMap<u32, Actor*>;

// The actor manager's operations in their slot order, the destructor last.
class ActorManagerInterface {
 public:
  virtual Actor* FindActor(u32 id) = 0;
  virtual u32 GetActorCount() = 0;
  virtual bool RegisterActor(Actor* actor) = 0;
  virtual void UnregisterActor(Actor* actor, bool destroyMeshes) = 0;
  virtual bool IsActorRegistered(u32 id) = 0;
  virtual const ActorMap& GetActorMap() = 0;
  virtual ~ActorManagerInterface() = default;
};

class ActorManager : public ActorManagerInterface {
 public:
  ActorManager();
  ~ActorManager() override;
  ActorManager(const ActorManager&) = delete;
  ActorManager& operator=(const ActorManager&) = delete;

  // The registered actor with that id, or null.
  Actor* FindActor(u32 id) override;
  u32 GetActorCount() override;
  // Logs and answers false (nothing changes) when an actor with that id is already
  // registered; false also when memory ran out. Places the meshes that waited for the
  // actor, then tells it.
  bool RegisterActor(Actor* actor) override;
  // Hands the actor's transform to the mesh manager (with destroyMeshes its attached
  // meshes go too), removes it and tells it.
  void UnregisterActor(Actor* actor, bool destroyMeshes) override;
  bool IsActorRegistered(u32 id) override;
  // Every registered actor by id.
  const ActorMap& GetActorMap() override { return m_Actors; }

 private:
  ActorMap m_Actors{37, Category::Container};
};

}  // namespace Tovar
