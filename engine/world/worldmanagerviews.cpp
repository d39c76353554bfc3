// The world manager's view test: whether a modifier's volume is seen from one of the
// four views, and how far it is from that view's camera.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"

namespace {
constexpr f32 kNoDistance = 3.402822e38f;
constexpr u32 kNoViewportDistanceBits = 0x7F7FFFF8u;
constexpr s32 kSecondViewIndexes = 10;  // 10 to 13 name views 0 to 3

// The local box of the given volume, else of the one the modifier's render object is culled
// with, and the owner's world matrix (identity without owner). False without a volume.
bool ViewsModifierBox(Modifier* modifier, const BoundingVolume* volume, mth::Bounds& bounds,
                      mth::Matrix44& transform) {
  if (!volume) {
    ModifierRenderObject* renderObject = modifier->GetGom() ? modifier->GetRenderObject() : nullptr;
    volume = renderObject ? renderObject->GetBoundingVolume() : nullptr;
    if (!volume) return false;
  }
  transform.SetIdentity();
  if (GameObject* owner = modifier->OwnerObject()) owner->GetWorldTransform()->ToMatrix(transform);
  volume->GetLocalBounds(bounds);
  return true;
}
}  // namespace

mth::Vector3 WorldManager::GetCameraPosition() {
  const mth::Matrix44& camera = m_Views[0].camera.GetMatrix();
  return {camera.m[3][0], camera.m[3][1], camera.m[3][2]};
}

bool WorldManager::TestModifierInView(s32 viewIndex, Modifier* modifier, const BoundingVolume* volume, u32* visible,
                                      f32* distance) {
  if (visible) *visible = 0;
  if (distance) *distance = kNoDistance;
  if (!modifier || viewIndex < 0) return false;
  const s32 index = viewIndex >= kSecondViewIndexes ? viewIndex - kSecondViewIndexes : viewIndex;
  if (index >= static_cast<s32>(kViewCount) || (viewIndex >= static_cast<s32>(kViewCount) && viewIndex < kSecondViewIndexes))
    return false;
  mth::Matrix44 transform;
  mth::Bounds bounds;
  if (!ViewsModifierBox(modifier, volume, bounds, transform)) return false;
  const WorldView& view = m_Views[index];
  f32 d = kNoDistance;
  const bool in = WorldRenderer::Get().BoxInView(bounds.min, bounds.max, transform, view.camera.GetMatrix(),
                                                 view.fieldOfView, &d);
  if (visible) *visible = in ? 1 : 0;
  if (distance) *distance = d;
  return true;
}

bool WorldManager::BoxInViewport(s32 viewIndex, Modifier* modifier, const BoundingVolume* volume, u8* ratio,
                                 f32* distance) {
  if (ratio) *ratio = 0;
  if (distance) *distance = std::bit_cast<f32>(kNoViewportDistanceBits);
  if (!modifier || viewIndex < 0) return false;
  const s32 index = viewIndex >= kSecondViewIndexes ? viewIndex - kSecondViewIndexes : viewIndex;
  if (index >= static_cast<s32>(kViewCount)) return false;
  mth::Matrix44 transform;
  mth::Bounds bounds;
  if (!ViewsModifierBox(modifier, volume, bounds, transform)) return false;
  const WorldView& view = m_Views[index];
  const mth::Vector3 eye = view.camera.GetMatrix().GetRow(3);
  const mth::Vector3 origin = transform.GetRow(3);
  const mth::Vector3 side = bounds.max - bounds.min;
  const mth::Vector3 diagonal =
      transform.GetRow(0) * side.x + transform.GetRow(1) * side.y + transform.GetRow(2) * side.z;
  const f32 size = mth::Length(diagonal);
  const f32 away = mth::Length(origin - eye);
  const f32 f = view.fieldOfView;
  // The eye at the origin or no field of view: the object fills the view.
  const f32 tangent = std::tan(f * 0.5f);
  u32 r = 255;
  if (away > 0.0f && tangent != 0.0f) {
    const f32 scaled = 255.0f * size / away / tangent;
    r = !(scaled < 255.0f) ? 255u : static_cast<u32>(std::lround(scaled));  // no number: 255
    r = std::clamp<u32>(r, 1u, 255u);
  }
  if (ratio) *ratio = static_cast<u8>(r);
  if (distance) *distance = std::max(0.0f, away - size) * f;
  return true;
}
