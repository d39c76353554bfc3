// The world manager's view test: whether a modifier's volume is seen from one of the
// four views, and how far it is from that view's camera.
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"

namespace {
constexpr f32 kNoDistance = 3.402822e38f;
constexpr s32 kSecondViewIndexes = 10;  // 10 to 13 name views 0 to 3
}  // namespace

bool WorldManager::TestModifierInView(s32 viewIndex, Modifier* modifier, const BoundingVolume* volume, u32* visible,
                                      f32* distance) {
  if (visible) *visible = 0;
  if (distance) *distance = kNoDistance;
  if (!modifier || viewIndex < 0) return false;
  const s32 index = viewIndex >= kSecondViewIndexes ? viewIndex - kSecondViewIndexes : viewIndex;
  if (index >= static_cast<s32>(kViewCount) || (viewIndex >= static_cast<s32>(kViewCount) && viewIndex < kSecondViewIndexes))
    return false;
  if (!volume) {
    // The geometry's volume is the one its render object is culled with.
    ModifierRenderObject* renderObject = modifier->GetGom() ? modifier->GetRenderObject() : nullptr;
    volume = renderObject ? renderObject->GetBoundingVolume() : nullptr;
    if (!volume) return false;
  }
  mth::Matrix44 transform;
  transform.SetIdentity();
  if (GameObject* owner = modifier->OwnerObject()) owner->GetWorldTransform()->ToMatrix(transform);
  mth::Bounds bounds;
  volume->GetLocalBounds(bounds);
  const WorldView& view = m_Views[index];
  f32 d = kNoDistance;
  const bool in = WorldRenderer::Get().BoxInView(bounds.min, bounds.max, transform, view.camera.GetMatrix(),
                                                 view.fieldOfView, &d);
  if (visible) *visible = in ? 1 : 0;
  if (distance) *distance = d;
  return true;
}
