// The navigation library's actor for an engine object: made with the object's id
// and flags, it places the meshes attached to it with the object's current position
// and axes. 16-byte aligned (it holds four-float matrices). Main thread.
#pragma once

#include "engine/base/math/matrix.h"
#include "tovar/actor.h"

class GameObject;
class NavObstacle;

namespace navigation {

class alignas(16) MeshInstance : public Tovar::Actor {
 public:
  // With an obstacle, the instance takes its box, activity and matrix from it.
  MeshInstance(u32 id, u32 flags, GameObject* owner, NavObstacle* obstacle = nullptr);

  // An obstacle's box; otherwise the owner's extent is not known to the instance: a point at
  // its origin.
  void GetLocalBox(Tovar::OrientedBox& out) override;
  bool IsBlocking() override;
  void GetPolygon(Tovar::Array<Tovar::Vector4>&) override {}
  const char* GetName() override { return "navigation::MeshInstance"; }

  GameObject* GetOwner() const { return m_Owner; }
  NavObstacle* GetObstacle() const { return m_Obstacle; }
  // Reads the owner's current position and axes (an obstacle's matrix) into the transform.
  void Refresh();
  // Takes the owner's flags and refreshes the placement.
  void RefreshFlags();
  // Places the instance with an engine matrix (rows: axes x, y, z, then the position).
  void SetEngineTransform(const mth::Matrix44& m);

 private:
  GameObject* m_Owner;
  NavObstacle* m_Obstacle;
};

// The id and flags an engine object's instance is made with: its key (0 for objects
// without one) and its control flags.
u32 ObjectInstanceId(GameObject* object);
u32 ObjectInstanceFlags(GameObject* object);

}  // namespace navigation
