/*
 * Feeds an engine object's placement, box and activity to the navigation library's actor. An
 * obstacle, when there is one, takes precedence over the owner for the transform, while
 * RefreshFlags reads the flags from the owner in either case.
 */
#include "engine/app/services/navigation/meshinstance.h"

#include "engine/types/nav/navobstacle.h"
#include "engine/world/gameobject.h"

namespace navigation {

MeshInstance::MeshInstance(u32 id, u32 flags, GameObject* owner, NavObstacle* obstacle)
    : Tovar::Actor(id, flags), m_Owner(owner), m_Obstacle(obstacle) {}

void MeshInstance::GetLocalBox(Tovar::OrientedBox& out) {
  out = {};
  // Unit axes keep the box well formed when the return below leaves its extents at zero.
  out.axes[0].x = out.axes[1].y = out.axes[2].z = 1.0f;
  if (!m_Obstacle) return;
  mth::Vector3 min{}, max{};
  m_Obstacle->GetBounds(&min, &max);
  out.FromAxisAligned({min.x, min.y, min.z, 0.0f}, {max.x, max.y, max.z, 0.0f});
}

bool MeshInstance::IsBlocking() { return m_Obstacle && m_Obstacle->IsActive(); }

namespace {
// A missing vector gives an all-zero row, w included.
Tovar::Vector4 Row(const mth::Vector3* v, f32 w) { return v ? Tovar::Vector4{v->x, v->y, v->z, w} : Tovar::Vector4{}; }
}  // namespace

void MeshInstance::Refresh() {
  if (m_Obstacle) {
    SetEngineTransform(m_Obstacle->GetMatrix());
    return;
  }
  // With neither obstacle nor owner the last transform stays.
  if (!m_Owner) return;
  Tovar::Matrix44 m;
  m.rows[0] = Row(m_Owner->GetAxisX(), 0.0f);
  m.rows[1] = Row(m_Owner->GetAxisY(), 0.0f);
  m.rows[2] = Row(m_Owner->GetAxisZ(), 0.0f);
  // The position row has w 1 and the axis rows 0, so translation moves points but not directions.
  m.rows[3] = Row(m_Owner->GetPosition(), 1.0f);
  SetTransform(m);
}

void MeshInstance::RefreshFlags() {
  if (m_Owner) SetValue(ObjectInstanceFlags(m_Owner));
  Refresh();
}

void MeshInstance::SetEngineTransform(const mth::Matrix44& e) {
  Tovar::Matrix44 m;
  for (int r = 0; r < 4; ++r) m.rows[r] = {e.m[r][0], e.m[r][1], e.m[r][2], e.m[r][3]};
  SetTransform(m);
}

u32 ObjectInstanceId(GameObject* object) {
  // The null key stays in place for a null object.
  u32 key = GameObject::kNullKey;
  if (object) object->GetKey(&key);
  return key;
}

u32 ObjectInstanceFlags(GameObject* object) { return object ? object->controlFlags : 0; }

}  // namespace navigation
