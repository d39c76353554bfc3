/*
 * Marks the streamable textures of scene objects near the main camera as needed and withdraws the
 * mark when the objects move away. Update takes the camera position from frame view 0 and passes
 * it to UpdateAround, which compares the objects found around it with those of the previous pass.
 * Membership lives both in m_Tracked and in two flag bits on the objects that swap roles each
 * pass, so the list and the flags must change together. RemoveObject takes a single object out
 * between passes.
 */
#include "contrib/rx3/sources/textures/rx3_nearcameratexturetracker.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"

namespace {

// Collects what the sphere query hands over, in order.
class NearCamCollector final : public RX3_ObjectVisitor {
 public:
  NearCamCollector() : RX3_ObjectVisitor(0xFFFFFFFFu) {}
  void Reset() override { objects.Truncate(0); }
  // Only class 0 objects get in, which the later casts to RX3_SceneObject rely on. Duplicates are
  // refused so that no object is entered or tracked twice.
  void Add(RX3_Object* object) override {
    if (object && object->GetObjectClass() == 0 && objects.Find(object) < 0) objects.Append(object);
  }
  void Finish() override {}
  PointerArray objects;
};

void NearCamSetNeeded(RX3_Texture* texture, bool needed) {
  if (texture && texture->IsStreamable()) texture->SetNeeded(needed);
}

// Walks every material set of the object; a texture used by two sets gets the call twice.
void NearCamMaterialTextures(RX3_SceneObject* object, bool needed) {
  RX3_MultiMaterial* multi = object->GetMultiMaterial();
  if (!multi) return;
  u32 slots[RX3_MaterialSet::kMaxTexturePairs];
  RX3_Texture* textures[RX3_MaterialSet::kMaxTexturePairs];
  for (u32 i = 0; i < multi->GetCount(); ++i) {
    const RX3_MaterialSet* set = multi->GetSet(i);
    if (!set) continue;
    const u32 count = set->CollectTextures(slots, textures);
    for (u32 k = 0; k < count; ++k) NearCamSetNeeded(textures[k], needed);
  }
}

void NearCamExtraTextures(RX3_SceneObject* object, bool needed) {
  for (u32 i = 0; i < object->GetExtraTextureCount(); ++i) NearCamSetNeeded(object->GetExtraTexture(i), needed);
}

// An object without a bounding volume counts as outside, so it can't join.
bool NearCamWithin(RX3_Object* object, const mth::SphereShape& sphere) {
  const BoundingVolume* bounds = object->GetBoundingVolume();
  return bounds && bounds->IntersectsSphere(object->GetWorldMatrix(), sphere);
}

}  // namespace

RX3_NearCameraTextureTracker::RX3_NearCameraTextureTracker() = default;

RX3_NearCameraTextureTracker::~RX3_NearCameraTextureTracker() = default;

void RX3_NearCameraTextureTracker::Update() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RenderViewRecord* view = renderer ? renderer->GetFrameView(0) : nullptr;
  if (!view) return;
  const mth::Vector3 centre = {view->mainCameraMatrix.m[3][0], view->mainCameraMatrix.m[3][1],
                               view->mainCameraMatrix.m[3][2]};
  UpdateAround(renderer->GetVisibilityManager(), centre);
}

// Objects join inside the join radius but leave only once the query with the stay radius no longer
// returns them, which stops textures from toggling at the edge. A null manager yields an empty
// collection, so every tracked object leaves.
void RX3_NearCameraTextureTracker::UpdateAround(RX3_VisibilityManager* manager, const mth::Vector3& centre) {
  const u32 old = m_Parity;
  // If the last pass used A, this one writes B: old then identifies previous members and now the
  // current ones.
  const u32 now = old == kParityA ? kParityB : kParityA;
  m_Parity = now;
  NearCamCollector collector;
  if (manager) manager->CollectObjectsInSphere(0, {centre, kStayRadius}, &collector, m_Enabled);
  const mth::SphereShape join = {centre, kJoinRadius};
  PointerArray entered, left;
  for (u32 i = 0; i < collector.objects.Count(); ++i) {
    auto* object = static_cast<RX3_Object*>(collector.objects[i]);
    if (NearCamWithin(object, join)) {
      if (!(object->GetFlags() & old)) entered.Append(object);
      object->SetFlags(now, 0);
    } else if (object->GetFlags() & old) {
      object->SetFlags(now, 0);  // a member inside the larger sphere stays
    }
  }
  // Splits the previous members into stayers and leavers, and clears their old bit so that it is
  // free for the next pass.
  for (u32 i = 0; i < m_Tracked.Count(); ++i) {
    auto* object = static_cast<RX3_SceneObject*>(m_Tracked[i]);
    if (object->GetFlags() & now) {
      // Catches a staying object whose extra textures have not been marked yet, for instance
      // because they were added after it joined.
      if (object->GetExtraTextureCount() && !(object->GetFlags() & kExtrasMarked)) {
        NearCamExtraTextures(object, true);
        object->SetFlags(kExtrasMarked, 0);
      }
    } else {
      left.Append(object);
    }
    object->SetFlags(0, old);
  }
  // Rebuilt from the collection, since objects carrying the new bit are exactly the current
  // members.
  m_Tracked.Truncate(0);
  for (u32 i = 0; i < collector.objects.Count(); ++i) {
    auto* object = static_cast<RX3_Object*>(collector.objects[i]);
    if (object->GetFlags() & now) m_Tracked.Append(object);
  }
  for (u32 i = 0; i < entered.Count(); ++i) {
    auto* object = static_cast<RX3_SceneObject*>(entered[i]);
    NearCamMaterialTextures(object, true);
    if (object->GetExtraTextureCount()) {
      NearCamExtraTextures(object, true);
      object->SetFlags(kExtrasMarked, 0);
    }
  }
  for (u32 i = 0; i < left.Count(); ++i) {
    auto* object = static_cast<RX3_SceneObject*>(left[i]);
    NearCamMaterialTextures(object, false);
    if (object->GetExtraTextureCount() && (object->GetFlags() & kExtrasMarked)) NearCamExtraTextures(object, false);
  }
}

// Extra textures are withdrawn only if they were marked before, while marking them is
// unconditional.
void RX3_NearCameraTextureTracker::SetObjectTexturesNeeded(RX3_SceneObject* object, bool needed) {
  if (!object) return;
  NearCamMaterialTextures(object, needed);
  if (object->GetExtraTextureCount() && (needed || (object->GetFlags() & kExtrasMarked)))
    NearCamExtraTextures(object, needed);
  if (needed) object->SetFlags(kExtrasMarked, 0);
}

void RX3_NearCameraTextureTracker::RemoveObject(RX3_Object* object) {
  if (!object || object->GetObjectClass() != 0) return;
  const s32 index = m_Tracked.Find(object);
  if (index < 0) return;
  SetObjectTexturesNeeded(static_cast<RX3_SceneObject*>(object), false);
  // Both bits go, as either may be the current one; if the object is still near, the next pass
  // sees it as newly entered.
  object->SetFlags(0, kParityA | kParityB);
  m_Tracked.RemoveOrdered(static_cast<u32>(index));
}
