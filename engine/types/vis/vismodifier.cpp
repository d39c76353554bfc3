/*
 * Ties a game object to its renderer scene object, which each modifier allocates, owns and frees.
 * Loading goes from RequestLoad through LoadVisObject, which leaves references in two pending
 * slots; PostLoadResolve then moves them into the scene object and prepares materials, vertex
 * format and bounds. Duplicate builds the same state from a living modifier, sharing the visual
 * and multi-material by reference count. Bounds, ray casts, skinning and properties are answered
 * from the attached visual, and since the scene object or its visual may be absent, the methods
 * test for them first.
 */
#include "engine/types/vis/vismodifier.h"

#include <cmath>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/vis/vislibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/worldmanager.h"

namespace {

// The visual whose box answers the bounds questions: a geometric visual itself, a
// level-of-detail visual's level 0; none for other kinds.
const RX3_Visual* VisBoxVisual(const RX3_Visual* visual) {
  if (!visual) return nullptr;
  if (visual->GetKind() == RX3_Visual::kKindGeometric) return visual;
  // Level 0 may be missing, which gives null; callers treat that as having no box.
  if (visual->GetKind() == RX3_Visual::kKindLod) return static_cast<const RX3_lod*>(visual)->GetChild(0);
  return nullptr;
}

// The object-space box of such a visual's bounding volume.
bool VisVisualBox(const RX3_Visual* visual, mth::Bounds& out) {
  const RX3_Visual* boxVisual = VisBoxVisual(visual);
  const BoundingVolume* volume = boxVisual ? boxVisual->GetBoundingVolume() : nullptr;
  if (!volume) return false;
  volume->GetLocalBounds(out);
  return true;
}

// The query of the cast in progress, for the triangle filter (main thread, one cast at a time).
RayQuery* g_VisFilterQuery = nullptr;

// Answers whether a triangle with this material index may be hit, by testing its material set's
// sound type against the world's surface filter. With no query, multi-material or set there is
// nothing to test, and the triangle is accepted.
bool VisTriangleFilter(u32 material) {
  RayQuery* query = g_VisFilterQuery;
  auto* multiMaterial = query ? static_cast<RX3_MultiMaterial*>(Keel::FromRef32(query->gameMaterial)) : nullptr;
  if (!multiMaterial) return true;
  // An index past the end falls back to set 0: with 3 sets, material 5 is tested as material 0.
  const u32 index = material < multiMaterial->GetCount() ? material : 0;
  const RX3_MaterialSet* set = multiMaterial->GetSet(index);
  if (!set) return true;
  const u16 soundType = static_cast<u16>(set->m_SoundTypeId);
  return WorldManager::Get().TestSurfaceFilter(&soundType, nullptr);
}

}  // namespace

// --- The scene object ---------------------------------------------------------------------------

void* VisSceneObject::GetGeometry(s32 lod) {
  RX3_Visual* visual = GetVisual();
  if (!visual) return nullptr;
  // A negative level asks for what is being drawn, or the attached visual itself while no drawn
  // one is set.
  if (lod < 0) return GetDrawnVisual() ? GetDrawnVisual() : visual;
  // An explicit level needs a level-of-detail visual: a plain geometric visual answers null even
  // for level 0.
  if (visual->GetKind() != RX3_Visual::kKindLod) return nullptr;
  return static_cast<RX3_lod*>(visual)->GetChild(static_cast<u32>(lod));
}

void VisSceneObject::OnUnregistered() {
  if (RX3_Visual* visual = GetVisual()) visual->OnObjectUnregistered(this);
}

// Gives the box in object space, from the scene object's own volume and not the visual's. On
// false, min and max are left untouched.
bool VisSceneObject::GetCurrentBox(mth::Vector3& min, mth::Vector3& max) {
  const BoundingVolume* volume = GetBoundingVolume();
  if (!volume) return false;
  mth::Bounds box;
  volume->GetLocalBounds(box);
  min = box.min;
  max = box.max;
  return true;
}

// --- The modifier -------------------------------------------------------------------------------

VisModifier::VisModifier() {
  typeIndex = kType;
  // The block comes from the engine allocator and the object is built in place, so the destructor
  // has to mirror both steps. If the allocation fails the pointer is not set here, which is why
  // other methods test it.
  void* block = mem::AllocatorAlloc(sizeof(VisSceneObject), alignof(VisSceneObject));
  if (block) m_SceneObject = new (block) VisSceneObject;
}

// Placement new pairs with an explicit destructor call followed by AllocatorFree; a plain delete
// would hand the block to the wrong allocator.
VisModifier::~VisModifier() {
  if (m_SceneObject) {
    m_SceneObject->~VisSceneObject();
    mem::AllocatorFree(m_SceneObject);
    m_SceneObject = nullptr;
  }
}

Modifier* VisModifier::CreatePrototype(u32) { return new VisModifier; }

RX3_Visual* VisModifier::Visual() const { return m_SceneObject ? m_SceneObject->GetVisual() : nullptr; }

// Reuses the existing instance or allocates one, and sets nothing but its owner. Nothing is read
// from the modifier it is called on, so a bare prototype will do.
Modifier* VisModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<VisModifier*>(existing);
  if (!instance) instance = new VisModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// The loading service is asked first, and a modifier that still has users is left whole. Otherwise
// the scene object leaves the visibility manager before it is detached, so the manager does not
// keep an object that is being taken apart. With flag 0 the memory stays, scene object included,
// until the destructor runs.
void VisModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  if (m_SceneObject) {
    if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
      manager->SetObjectVolumes(m_SceneObject, nullptr, 0);
      manager->RemoveFrameObject(m_SceneObject);
    }
    m_SceneObject->DetachAll();
  }
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void VisModifier::Reinit() {
  Modifier::Reinit();
  // When DeferRenderRefresh answers true, the refresh is not done here.
  if (!m_SceneObject || DeferRenderRefresh(m_SceneObject)) return;
  m_SceneObject->Refresh();
}

void VisModifier::SyncRender(u32 mask) {
  if (mask & kSyncRegister) {
    // Drawing needs a visual, a multi-material and a bounding volume together; lacking one, the
    // modifier is marked hidden. This is worked out again at each register request, before the
    // scene object is synchronised, so a visual that arrives late clears the flag on the next one.
    const bool drawable = m_SceneObject && m_SceneObject->GetVisual() && m_SceneObject->GetMultiMaterial() &&
                          m_SceneObject->GetBoundingVolume();
    if (drawable) {
      flags &= ~kHidden;
    } else {
      flags |= kHidden;
    }
  }
  SyncRenderObject(mask, m_SceneObject);
}

// The geometry is the one the visual picks for this scene object, the same choice BindSkeleton
// makes, so both look at the same skin modifier.
bool VisModifier::HasSkinPart() {
  RX3_Visual* visual = Visual();
  RX3_geometric* geometric = visual ? visual->GetGeometricFor(m_SceneObject) : nullptr;
  return geometric && geometric->FindModifier(RX3_SkinModifier::kKind, 0);
}

// Sets up skinning once: if the scene object already has a skinning instance the call does
// nothing, and later poses go through SetSkeletonPose. boneIds must hold boneCount + 1 entries, so
// 21 for 20 bones.
void VisModifier::BindSkeleton(u32 boneCount, mth::Matrix44* pose, const mth::Matrix44* inverseBind,
                               const u32* boneIds) {
  RX3_Visual* visual = Visual();
  RX3_geometric* geometric = visual ? visual->GetGeometricFor(m_SceneObject) : nullptr;
  RX3_GeometryModifier* first = geometric ? geometric->FindModifier(RX3_SkinModifier::kKind, 0) : nullptr;
  auto* skin = static_cast<RX3_SkinModifier*>(first);
  if (!skin || (skin->skinFlags & kSkinLegacyFlag) || m_SceneObject->GetSkinningInstance()) return;
  RX3_SkinningInstance* instance = m_SceneObject->CreateSkinningInstance();
  if (!instance) return;
  instance->boneCount = boneCount;
  // Pose and inverse bind matrices are kept by address, not copied, so the caller's arrays must
  // stay alive as long as the instance uses them. A null pose leaves the instance's first matrices
  // as they were created.
  if (pose) instance->firstMatrices = pose;
  instance->secondMatrices = const_cast<mth::Matrix44*>(inverseBind);
  // The id table holds the count at position 0, then one id per bone.
  instance->BuildBoneRemap(skin, boneIds, boneCount + 1);
}

// Null arguments leave their part unchanged. The matrix and the point are copied, while the pose
// is kept by address and must outlive its use. Without an earlier successful BindSkeleton there
// may be no instance, and the call does nothing.
void VisModifier::SetSkeletonPose(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose) {
  RX3_SkinningInstance* instance = m_SceneObject ? m_SceneObject->GetSkinningInstance() : nullptr;
  if (!instance) return;
  if (matrix) instance->matrix = *matrix;
  if (point) instance->offset = *point;
  if (pose) instance->firstMatrices = pose;
}

void* VisModifier::GetCullingData() { return m_SceneObject ? m_SceneObject->GetBoundingVolume() : nullptr; }

// Keeps the cached vertex format in step with the visual, so call it after the visual or the scene
// object's extensions change.
void VisModifier::RefreshMaterial() {
  RX3_Visual* visual = Visual();
  if (!visual) {
    m_VertexFormat = nullptr;
    return;
  }
  u32 key = visual->ComputeVertexFormat();
  if (m_SceneObject->GetKind2Extension()) key += kKind2FormatBits;
  // The lookup is skipped while the flags still match. If no renderer was there, the format is
  // null, so the next call tries again.
  if (m_VertexFormat && m_VertexFormat->GetFlags() == key) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* table = renderer ? renderer->GetVertexFormats() : nullptr;
  m_VertexFormat = table ? table->FindOrCreate(key) : nullptr;
}

void VisModifier::RegisterScriptLibrary() { RegisterVisLibrary(); }

void VisModifier::SetViewportVisibility(u32 value, u32 mask) {
  if (m_SceneObject) RX3_PushObjectCommand(m_SceneObject, value, mask);
}

// Makes a copy that shares the visual and multi-material. They are attached first, then the base
// state and the scene object's state are copied, and the vertex format comes last because it
// depends on both the visual and the extensions.
Modifier* VisModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<VisModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  loa::Interface* service = loa::GetInterface();
  if (m_SceneObject && copy->m_SceneObject) {
    RX3_Visual* visual = m_SceneObject->GetVisual();
    copy->m_SceneObject->SetVisual(visual);
    // The copy is one more user of the shared visual, so the service's count must rise with it;
    // otherwise releasing one modifier could free what the other still draws.
    if (service && visual) service->AddRef(visual);
    // Takes the object's own material (GetOverride), not the one GetMultiMaterial answers, so a
    // copy does not gain an override its source lacks.
    RX3_MultiMaterial* multiMaterial = m_SceneObject->GetOverride();
    copy->m_SceneObject->SetMultiMaterial(multiMaterial);
    if (service && multiMaterial) service->AddRef(multiMaterial);
  }
  copy->m_FileByte = m_FileByte;
  CopyBaseTo(copy, newOwner);
  if (m_SceneObject && copy->m_SceneObject) {
    copy->m_SceneObject->CopyFrom(*m_SceneObject);
    if (RX3_Visual* visual = m_SceneObject->GetVisual())
      copy->m_SceneObject->SetBoundingVolume(visual->GetBoundingVolume());
  }
  copy->RefreshMaterial();
  return copy;
}

// Casts a ray against the drawn geometry and returns 1 on a hit, 0 otherwise. The query is both
// input and output: its length goes in as the cast's distance and comes back as the hit's, so with
// length 100 and a hit at 40, the next modifier tested with this query starts from 40.
u32 VisModifier::RayCast(void* originArg, void* directionArg, void* queryArg, void* filterArg) {
  GameObject* object = OwnerObject();
  auto* query = static_cast<RayQuery*>(queryArg);
  // The flag test passes when kActiveRender is set and kNoRayCast is clear; either one wrong gives
  // 0.
  if (!object || !query || !originArg || !directionArg || !(object->statusFlags & GameObject::kStVisibleKind0) ||
      (flags & (kActiveRender | kNoRayCast)) != kActiveRender || !Visual())
    return 0;
  // The drawn visual (a lod's level) is chosen by the render thread as it draws: read under its lock.
  RX3_Visual* drawn = nullptr;
  {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (renderer) renderer->LockRenderer();
    drawn = static_cast<RX3_Visual*>(GetGomForLod(-1));
    if (renderer) renderer->UnlockRenderer();
  }
  const RX3_geometric* geometric = drawn ? drawn->GetGeometric(-1) : nullptr;
  if (!geometric) return 0;
  (void)filterArg;
  // Cached element and triangle numbers index one modifier's geometry, so they are cleared to -1
  // when they came from another.
  if (static_cast<Modifier*>(query->cachedModifier) != this) {
    query->cachedModifier = nullptr;
    query->cachedElement = -1;
    query->cachedTriangle = -1;
  }
  const ObjectTransform& transform = *object->GetWorldTransform();
  // The triangle filter reads the multi-material from the query during the cast; a miss puts
  // back the material words of the hit the query already holds (a collision map's game
  // material, which the RAY_ getters read as long as that map stays the hit modifier).
  const u32 earlierMaterial = query->gameMaterial;
  const u32 earlierExtra = query->materialExtra;
  // m_SceneObject needs no test here, since Visual() was non-null above.
  query->gameMaterial = Keel::ToRef32(m_SceneObject->GetMultiMaterial());
  query->materialExtra = 0;
  WorldManager& manager = WorldManager::Get();
  const bool filtered = manager.defaultFilter.counts[ObjectFilter::kSurfaces] != 0;
  // With no surface filter set, the cast gets no callback and skips the test per triangle.
  RX3_ElementFilter filter = filtered ? &VisTriangleFilter : nullptr;
  // The filter callback receives just a material index, so the query reaches it through this
  // global. It is set around the cast alone and cleared straight after, before the query can go
  // away.
  g_VisFilterQuery = query;
  RX3_RayCastQuery cast = {};
  cast.distance = query->length;
  cast.hitWord = 0;
  cast.flags = (query->flags & RayQuery::kFirstHit) ? RX3_RayCastQuery::kFirstHit : 0;
  s32 element = -1, triangle = -1;
  const bool hit = geometric->RayCast(transform, *static_cast<const mth::Vector3*>(originArg),
                                      *static_cast<const mth::Vector3*>(directionArg), &cast, &element, &triangle,
                                      &query->cachedElement, &query->cachedTriangle, filter, nullptr);
  g_VisFilterQuery = nullptr;
  if (!hit) {
    query->gameMaterial = earlierMaterial;
    query->materialExtra = earlierExtra;
    return 0;
  }
  query->position = cast.position;
  query->normal = cast.normal;
  query->length = cast.distance;
  query->element = element;
  query->triangle = triangle;
  query->cachedElement = element;
  query->cachedTriangle = triangle;
  const RX3_GeometricElement* record =
      element >= 0 && geometric->GetElementCount() ? geometric->GetElement(static_cast<u32>(element)) : nullptr;
  // A hit without an element record reports material -1.
  query->materialId = record ? static_cast<s32>(record->material) : -1;
  query->hitModifier = this;
  return 1;
}

void VisModifier::SetIntProperty(u64 code, s64 value, u32) {
  // Other codes are ignored. The colour is the low 32 bits of the value and is pushed to the
  // renderer, not written to the scene object here.
  if (code == kParamInstanceColor && m_SceneObject)
    RX3_SceneObject::PushInstanceColor(m_SceneObject, static_cast<u32>(value));
}

// The code holds the target from bit 24 up and the parameter number in its low 16 bits; bits 16 to
// 23 are ignored. With target T, (T << 24) + 0x12 sets parameter 0x12. The value is handed to the
// first modifier of the geometry's list.
void VisModifier::SetFloatProperty(u64 code, f32 value) {
  if ((code >> 24) != kTargetGeometryModifier) return;
  RX3_Visual* visual = Visual();
  RX3_geometric* geometric = visual ? visual->GetGeometric(-1) : nullptr;
  if (RX3_GeometryModifier* first = geometric ? geometric->GetModifiers() : nullptr)
    first->SetFloatParam(this, static_cast<u32>(code & 0xFFFF), value);
}

void VisModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  if ((code >> 24) != kTargetGeometryModifier) return;
  RX3_Visual* visual = Visual();
  RX3_geometric* geometric = visual ? visual->GetGeometric(-1) : nullptr;
  if (RX3_GeometryModifier* first = geometric ? geometric->GetModifiers() : nullptr)
    first->SetVectorParam(m_SceneObject, static_cast<u32>(code & 0xFFFF), value);
}

// There is a single multi-material, so any index but 0 answers null.
RX3_MultiMaterial* VisModifier::GetMultiMaterial(u32 index) const {
  if (index != 0 || !m_SceneObject) return nullptr;
  return m_SceneObject->GetMultiMaterial();
}

void* VisModifier::GetGom() { return Visual(); }

bool VisModifier::GetLocalBoundingVolume(mth::Bounds& out) { return VisVisualBox(Visual(), out); }

// Turns the object-space box into a world one by transforming its eight corners and enclosing
// them. Under rotation the result can be larger than the geometry needs: a unit square turned 45
// degrees gets a box about 1.41 wide. On false, out is not written.
bool VisModifier::GetGlobalBoundingBox(mth::Bounds& out, u32) {
  mth::Bounds local;
  GameObject* object = OwnerObject();
  if (!object || !VisVisualBox(Visual(), local)) return false;
  const ObjectTransform& transform = *object->GetWorldTransform();
  for (u32 c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of c choose max or min for x, y and z: c = 5 gives max x, min y, max z.
    const mth::Vector3 corner = {(c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
                                 (c & 4) ? local.max.z : local.min.z};
    mth::Vector3 p;
    transform.TransformPoint(p, corner);
    // The first corner seeds both ends, so whatever out held before does not count.
    if (c == 0) {
      out.min = out.max = p;
      continue;
    }
    out.min = {std::fmin(out.min.x, p.x), std::fmin(out.min.y, p.y), std::fmin(out.min.z, p.z)};
    out.max = {std::fmax(out.max.x, p.x), std::fmax(out.max.y, p.y), std::fmax(out.max.z, p.z)};
  }
  out.center = (out.min + out.max) * 0.5f;
  return true;
}

// Measures the geometry itself instead of reading the stored volume as GetGlobalBoundingBox does,
// and fails when the visual has no geometry or there is no owner.
bool VisModifier::GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                            mth::Vector3* worldMax) {
  RX3_Visual* visual = Visual();
  GameObject* object = OwnerObject();
  const RX3_geometric* geometric = visual ? visual->GetGeometric(-1) : nullptr;
  if (!geometric || !object) return false;
  return geometric->ComputeBounds(*object->GetWorldTransform(), localMin, localMax, worldMin, worldMax);
}

// Each slot is cleared once taken, so a second call cannot put the loaded visual or material back
// over one set since. A slot still at 0 leaves the scene object's current value in place.
void VisModifier::AdoptDelivered() {
  if (!m_SceneObject) return;
  if (m_PendingVisual) {
    m_SceneObject->SetVisual(static_cast<RX3_Visual*>(Keel::FromRef32(m_PendingVisual)));
    m_PendingVisual = 0;
  }
  if (m_PendingMaterial) {
    m_SceneObject->SetMultiMaterial(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(m_PendingMaterial)));
    m_PendingMaterial = 0;
  }
}

// Finishes a loaded object, and its order matters: references are adopted before they are read,
// materials and visual are prepared before the vertex format is computed, and extensions come last
// so that they find visual, materials and bounds in place.
void VisModifier::PostLoadResolve() {
  if (!m_SceneObject) return;
  AdoptDelivered();
  RX3_Visual* visual = m_SceneObject->GetVisual();
  RX3_MultiMaterial* own = m_SceneObject->GetOverride();
  // Files before version 23 kept the material with the object: it moves to the visual.
  if (dataVersion < 23 && own && visual) {
    // A visual that already has a material keeps it. For a level-of-detail visual this is decided
    // level by level, so one material may fill the gaps in several levels.
    if (visual->GetKind() == RX3_Visual::kKindGeometric && !visual->GetMultiMaterial()) {
      visual->SetMultiMaterial(own);
    } else if (visual->GetKind() == RX3_Visual::kKindLod) {
      auto* lod = static_cast<RX3_lod*>(visual);
      for (u32 i = 0; i < RX3_lod::kLevelCount; ++i)
        if (RX3_Visual* level = lod->GetChild(i))
          if (!level->GetMultiMaterial()) level->SetMultiMaterial(own);
    }
    RX3_MultiMaterial::Release(own);
    m_SceneObject->SetMultiMaterial(nullptr);
    // The object no longer has its own material, so the Prepare call below must be skipped.
    own = nullptr;
  }
  if (own) own->Prepare(visual);
  if (visual) visual->Prepare();
  RefreshMaterial();
  m_SceneObject->RefreshMaterials();
  if (visual) m_SceneObject->SetBoundingVolume(visual->GetBoundingVolume());
  for (u32 i = 0; i < m_SceneObject->GetExtensionCount(); ++i)
    m_SceneObject->GetExtension(i)->PostLoad(m_SceneObject);
}

// Loads at once through LoadVisObject and answers false, with nothing registered, if that fails.
bool VisModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  void* loaded = LoadInPlace(newOwner, key, slot, &LoadVisObject);
  if (!loaded) return false;
  // A visual loaded in place is found by its key (a lightmap layer names the visual it lights);
  // the first visual loaded under a key keeps it, and its destruction gives the key back.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->ObjectOf(key)) service->Register(key, loaded);
  return true;
}
