// Actors: host objects the library knows by a 32-bit id, which carry the meshes
// attached to them and move them with their transform; and the actor manager, the
// registry of actors by id. The manager owns no actor. Main thread.
#pragma once

#include "tovar/containers/sachashmap.h"
#include "tovar/navtypes.h"

namespace Tovar {

class Actor {
 public:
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
  u32 GetValue() const { return m_Value; }
  void SetValue(u32 value) { m_Value = value; }

 private:
  u32 m_Id;
  u8 m_Patched = 0;
  u32 m_Value;
  Matrix44 m_Current = Matrix44::Identity();
  Matrix44 m_Applied = Matrix44::Identity();
};

class ActorManager {
 public:
  ActorManager();
  virtual ~ActorManager();
  ActorManager(const ActorManager&) = delete;
  ActorManager& operator=(const ActorManager&) = delete;

  // The registered actor with that id, or null.
  virtual Actor* FindActor(u32 id);
  virtual u32 GetActorCount();
  // False (nothing changes) when an actor with that id is already registered or memory
  // ran out.
  virtual bool RegisterActor(Actor* actor);
  // Removes the actor; with destroyMeshes its attached meshes go too.
  virtual void UnregisterActor(Actor* actor, bool destroyMeshes);
  virtual bool IsActorRegistered(u32 id);

 private:
  Keel::SacHashMap<u32, Actor*> m_Actors{37, Category::Container};
};

}  // namespace Tovar
