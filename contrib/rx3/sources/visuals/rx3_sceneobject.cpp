/*
 * Implements the drawable scene object, which holds a visual, an optional override multi-material,
 * extensions, lightmap slots and the render elements cached for drawing. Changes arrive as command
 * records: the static push functions queue one, and HandleProperty applies it through the setters
 * here or leaves it to the base class. Setters that affect drawing stamp the cached elements 0 so
 * that they are filled again, while UpdatePassMask and UpdatePerFrameFlag derive the object's
 * state from its visual, extensions and lightmaps. For a draw, SetFrameStamp picks the visual,
 * turns facing objects and prepares extensions and visual, and DrawWithVisual then uses the
 * result. Instance material sets are copied here, queued with the material set executor and join
 * the object's list when their install runs.
 */
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_skinninginstance.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/project/projectrecord.h"
#include "engine/grd/grd_renderelement.h"
#include "keel/memory/ref32.h"

namespace {

using SceneHeader = RX3_Renderer::CommandHeader;

// The record's data when it holds at least size bytes past its data offset, else null.
u8* SceneRecordData(CommandRecord* record, u32 size) {
  const auto* header = reinterpret_cast<const SceneHeader*>(record);
  // A record built by ScenePush has its data at 12 and a length of 16, so a request for 4 bytes
  // passes, while one for a 12-byte vector fails because 16 is less than 24.
  if (header->dataOffset < sizeof(SceneHeader) || header->length < header->dataOffset + size) return nullptr;
  return reinterpret_cast<u8*>(record) + header->dataOffset;
}

u32 SceneReadWord(const u8* data) {
  u32 word;
  // Copied byte by byte, so the data needs no particular alignment.
  std::memcpy(&word, data, 4);
  return word;
}

f32 SceneReadFloat(const u8* data) {
  f32 value;
  std::memcpy(&value, data, 4);
  return value;
}

void SceneWrite(u8* data, const void* value, u32 size) { std::memcpy(data, value, size); }

template <class T>
T* SceneFromRef(u32 word) {
  // The cast is unchecked: the word must refer to an object of type T, as the matching push
  // function guarantees by its parameter type.
  return static_cast<T*>(Keel::FromRef32(word));
}

// A 16-byte set record {header, value} addressed to the object.
void ScenePush(RX3_SceneObject* object, u32 id, u32 value) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // With no object or no renderer the change is dropped, and the caller is not told.
  if (!object || !renderer) return;
  struct {
    SceneHeader header;
    u32 value;
  } record = {{object, id, RX3_Renderer::kRecordSet, 12, 16}, value};
  // The length 16 and data offset 12 written above are literals, so the layout must not gain
  // padding or fields without changing them too.
  static_assert(sizeof(record) == 16, "a deferred setter record is 16 bytes");
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// Pointer arrays of the render elements, allocated zeroed.
GRD_RenderElement** SceneNewElementArray(u32 count) {
  auto* array = static_cast<GRD_RenderElement**>(mem::AllocatorAlloc(count * sizeof(GRD_RenderElement*), 8));
  // The null entries matter: the release and invalidate loops skip slots that were not filled yet.
  if (array) std::memset(array, 0, count * sizeof(GRD_RenderElement*));
  return array;
}

// Copies the set's own values into a new set. Materials are not copied: a set that holds
// materials gives no copy yet.
// Walks the materials of a set and then those of the sets nested in its materials, in
// that order; answers the material at position `level`, or null, and counts the walk.
const RX3_Material* SceneMaterialAt(const RX3_MaterialSet* set, u32 level, u32* count) {
  // With two own materials, the first nesting a set of three, positions 0 and 1 are the own ones
  // and 2 to 4 the nested ones, so level 3 gives the nested set's second material. Nesting is
  // followed one step deep. The walk goes on after a match, because the count must cover the whole
  // set.
  u32 position = 0;
  const RX3_Material* found = nullptr;
  const u32 own = set->GetMaterialCount();
  for (u32 i = 0; i < own; ++i, ++position)
    if (position == level) found = set->GetMaterial(i);
  for (u32 i = 0; i < own; ++i) {
    const RX3_Material* material = set->GetMaterial(i);
    const RX3_MultiMaterial* nested = material ? material->GetLevels() : nullptr;
    if (!nested) continue;
    for (u32 s = 0; s < nested->GetCount(); ++s) {
      const RX3_MaterialSet* inner = nested->GetSet(s);
      if (!inner) continue;
      for (u32 m = 0; m < inner->GetMaterialCount(); ++m, ++position)
        if (position == level) found = inner->GetMaterial(m);
    }
  }
  if (count) *count = position;
  return found;
}

}  // namespace

// ---- the facing extension ----

RX3_FacingExtension::RX3_FacingExtension() : RX3_ObjectExtension(kKind) { rotation.SetIdentity(); }

// CopyFrom uses this to give a copied object its own extension. The caller owns the result until
// an object takes it.
RX3_ObjectExtension* RX3_FacingExtension::Clone() const {
  auto* copy = new RX3_FacingExtension();
  copy->byte = byte;
  copy->rotation = rotation;
  return copy;
}

// ---- construction and destruction ----

RX3_SceneObject::RX3_SceneObject() : RX3_Object(kScenePassMask) { SetObjectClass(kObjectClassScene); }

// The object's uses of its visual and override multi-material are not given back here; DetachAll
// does that.
RX3_SceneObject::~RX3_SceneObject() {
  // Nothing queued for the object may run once it is gone.
  RX3_MaterialSetExecutor::PurgeObject(this);
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PurgeObjectCommands(this);
  ReleaseRenderElements();
  ReleaseLightmapSlots();
  delete m_SortingPlane;
  m_SortingPlane = nullptr;
  for (RX3_GeometryChunk*& chunk : m_PooledChunks) {
    RX3_GeometryChunk::Release(chunk);
    chunk = nullptr;
  }
  delete m_MaterialInstances;
  // Frees the array alone. SetExtraTextures copied bare pointers and took no references, so there
  // are none to drop.
  if (m_ExtraTextures) mem::AllocatorFree(m_ExtraTextures);
  m_ExtraTextures = nullptr;
  m_ExtraTextureCount = 0;
  m_MaterialInstances = nullptr;
  for (u32 i = 0; i < m_ExtensionCount; ++i) delete m_Extensions[i];
  mem::AllocatorFree(m_Extensions);
  m_Extensions = nullptr;
  m_ExtensionCount = 0;
  m_Kind2Extension = nullptr;
  RX3_DestroySkinningInstance(m_Skinning);
  m_Skinning = nullptr;
}

// Created at the first call; later calls return the same instance, which the destructor destroys.
RX3_SkinningInstance* RX3_SceneObject::CreateSkinningInstance() {
  if (!m_Skinning) m_Skinning = RX3_CreateSkinningInstance();
  return m_Skinning;
}

// ---- property records ----

u32 RX3_SceneObject::HandleProperty(CommandRecord* record) {
  const auto* header = reinterpret_cast<const SceneHeader*>(record);
  const u32 id = header->id;
  // Set records with ids 1 to 32 belong to the base class. Its answer is final, so an id in this
  // range that it refuses does not reach the switch below. A handled one may change what the
  // cached elements were filled from, hence the invalidation.
  if (header->kind == RX3_Renderer::kRecordSet && id >= 1 && id <= 32) {
    const u32 handled = RX3_Object::HandleProperty(record);
    if (handled) InvalidateRenderElements();
    return handled;
  }
  // The base class sees the remaining records first, gets with ids 1 to 32 among them, and the
  // scene properties are tried when it answers 0.
  if (const u32 handled = RX3_Object::HandleProperty(record)) return handled;
  if (header->kind == RX3_Renderer::kRecordGet) return ApplyGet(record, id);
  if (header->kind != RX3_Renderer::kRecordSet) return 0;

  // Each set record handled below needs at least 4 data bytes, even those such as
  // kPropUpdateBounds that ignore the word.
  const u8* data = SceneRecordData(record, 4);
  if (!data) return 0;
  const u32 word = SceneReadWord(data);
  switch (id) {
    case kPropInstanceScale:
      SetInstanceScale(SceneReadFloat(data));
      return 1;
    case kPropFadeDistance:
      SetFadeDistance(SceneReadFloat(data));
      return 1;
    case kPropDrawOrder:
      ApplyZListOrder(static_cast<u8>(word));
      return 1;
    case kPropSortingPosition:
    case kPropSortingNormal:
    case kPropInstanceExtra: {
      // Three floats: a shorter record is not read.
      const u8* vector = SceneRecordData(record, sizeof(mth::Vector3));
      if (!vector) return 0;
      mth::Vector3 value;
      std::memcpy(&value, vector, sizeof(value));
      // SetInstanceExtra invalidates the elements itself. The plane's vectors are written in
      // place, so that branch has to do it here.
      if (id == kPropInstanceExtra) {
        SetInstanceExtra(value);
      } else {
        (id == kPropSortingPosition ? GetSortingPlane()->position : GetSortingPlane()->normal) = value;
        InvalidateRenderElements();
      }
      return 1;
    }
    case kPropSortingFlag:
      GetSortingPlane()->flag = static_cast<u8>(word);
      InvalidateRenderElements();
      return 1;
    case kPropViewDistanceScale:
      // Stored without effect on the current view distance; the next UpdateViewDistance multiplies
      // it in.
      m_ViewDistanceScale = SceneReadFloat(data);
      return 1;
    case kPropInstanceColor:
    case kPropSecondColor:
    case kPropThirdColor:
      (id == kPropInstanceColor ? m_InstanceColor : id == kPropSecondColor ? m_SecondColor : m_ThirdColor) = word;
      InvalidateRenderElements();
      return 1;
    case kPropByteParameter:
      m_ByteParameter = static_cast<u8>(word);
      return 1;
    case kPropVisual: {
      // The object holds one use of its visual: the new one's is taken before the held
      // one's is given back, so that installing the visual it holds frees nothing.
      RX3_Visual* visual = SceneFromRef<RX3_Visual>(word);
      if (visual == m_Visual) return 1;
      if (visual)
        if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(visual);
      RX3_Visual* held = m_Visual;
      SetVisual(visual);
      // Given back last: SetVisual has by now pointed the object at the new visual and deleted the
      // elements made for the old one.
      if (held) held->Release();
      return 1;
    }
    case kPropMultiMaterial: {
      // The new one's reference is taken before the held one is dropped, so that giving
      // the object the multi-material it holds never frees it in between.
      RX3_MultiMaterial* multiMaterial = SceneFromRef<RX3_MultiMaterial>(word);
      if (multiMaterial)
        if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(multiMaterial);
      RX3_MultiMaterial* held = m_Override;
      // Clearing the override first lets SetMultiMaterial store the same pointer again instead of
      // returning early. When the new value is null it does return early, which is why the
      // elements are also invalidated explicitly below.
      m_Override = nullptr;
      RX3_MultiMaterial::Release(held);
      SetMultiMaterial(multiMaterial);
      InvalidateRenderElements();
      return 1;
    }
    case kPropRangeMask:
      m_RangeMask = word;
      InvalidateRenderElements();
      return 1;
    case kPropUpdateBounds:
      UpdateBounds();
      return 1;
    case kPropNothing:
      return 1;
    case kPropElementsVisible:
      // One bit per element, and clear bits hide: the word 0x5 shows elements 0 and 2 and hides
      // the other 30.
      for (u32 e = 0; e < 32; ++e) SetElementVisible(e, (word >> e) & 1u);
      return 1;
    case kPropRebuild:
      Rebuild();
      return 1;
    default:
      break;
  }
  // Kinds 0 and 1 share this id range, so both are offered the record. It counts as handled even
  // when the object has neither extension.
  if (id >= kPropFirstExtension01 && id <= kPropLastExtension01) {
    SetExtensionProperty(0, record);
    SetExtensionProperty(1, record);
    return 1;
  }
  if (id >= kPropFirstExtension2 && id <= kPropLastExtension2) {
    SetExtensionProperty(2, record);
    return 1;
  }
  if (id >= kPropFirstElementVisible && id <= kPropLastElementVisible) {
    // The id itself carries the element index, so the first id of the range addresses element 0.
    // Any nonzero word shows the element.
    SetElementVisible(id - kPropFirstElementVisible, word != 0);
    return 1;
  }
  // The LOD index and the drawn visual are only read: a set record answers like a get.
  if (id == kPropLodIndex || id == kPropDrawnVisual) return ApplyGet(record, id);
  return 0;
}

// Answers in place, over the record's own data. Plain words collect in answer and are written once
// at the end, while floats and vectors are written in their case and return at once. An unknown id
// or a record too short returns 0 and leaves the data as it was.
u32 RX3_SceneObject::ApplyGet(CommandRecord* record, u32 id) {
  u8* out = SceneRecordData(record, 4);
  if (!out) return 0;
  u32 answer = 0;
  switch (id) {
    case kPropInstanceScale:
      SceneWrite(out, &m_InstanceScale, 4);
      return 1;
    case kPropFadeDistance:
      SceneWrite(out, &m_FadeDistance, 4);
      return 1;
    case kPropViewDistanceScale:
      SceneWrite(out, &m_ViewDistanceScale, 4);
      return 1;
    case kPropDrawOrder:
      answer = m_DrawOrder;
      break;
    case kPropLodIndex:
      answer = m_LodIndex;
      break;
    case kPropSortingPosition:
    case kPropSortingNormal:
    case kPropInstanceExtra: {
      u8* vector = SceneRecordData(record, sizeof(mth::Vector3));
      if (!vector) return 0;
      // Asking for a sorting property creates the plane if the object has none, so a get can
      // change the object: from then on GetSortDepth hands out a plane.
      const mth::Vector3& value = id == kPropInstanceExtra    ? m_InstanceExtra
                                  : id == kPropSortingPosition ? GetSortingPlane()->position
                                                               : GetSortingPlane()->normal;
      SceneWrite(vector, &value, sizeof(value));
      return 1;
    }
    case kPropSortingFlag:
      answer = GetSortingPlane()->flag;
      break;
    case kPropDrawnVisual:
      answer = Keel::ToRef32(m_DrawnVisual);
      break;
    case kPropInstanceColor:
      answer = m_InstanceColor;
      break;
    case kPropSecondColor:
      answer = m_SecondColor;
      break;
    case kPropThirdColor:
      answer = m_ThirdColor;
      break;
    case kPropByteParameter:
      answer = m_ByteParameter;
      break;
    case kPropVisual:
      answer = Keel::ToRef32(m_Visual);
      break;
    case kPropMultiMaterial:
      answer = Keel::ToRef32(m_Override);
      break;
    case kPropRangeMask:
      answer = m_RangeMask;
      break;
    case kPropNothing:
      // Handled, but the record's data is left unchanged.
      return 1;
    case kPropElementsVisible:
      // The inverse of the set record: with elements 0 and 2 visible the answer is 0x5.
      for (u32 e = 0; e < 32; ++e)
        if (IsElementVisible(e)) answer |= 1u << e;
      break;
    default:
      if (id >= kPropFirstExtension01 && id <= kPropLastExtension01) {
        GetExtensionProperty(0, record);
        GetExtensionProperty(1, record);
        return 1;
      }
      if (id >= kPropFirstExtension2 && id <= kPropLastExtension2) {
        GetExtensionProperty(2, record);
        return 1;
      }
      if (id >= kPropFirstElementVisible && id <= kPropLastElementVisible) {
        answer = IsElementVisible(id - kPropFirstElementVisible) ? 1u : 0u;
        break;
      }
      return 0;
  }
  // Shared by the cases that left the switch with break.
  SceneWrite(out, &answer, 4);
  return 1;
}

void RX3_SceneObject::PushInstanceColor(RX3_SceneObject* object, u32 colour) {
  ScenePush(object, kPropInstanceColor, colour);
}

void RX3_SceneObject::PushMultiMaterial(RX3_SceneObject* object, RX3_MultiMaterial* multiMaterial) {
  // No reference is taken here. HandleProperty adds one when the record runs, so the caller must
  // keep the multi-material alive until then.
  ScenePush(object, kPropMultiMaterial, Keel::ToRef32(multiMaterial));
}

void RX3_SceneObject::PushVisual(RX3_SceneObject* object, RX3_Visual* visual) {
  // As with PushMultiMaterial, the visual must stay alive until the record is handled, which is
  // when the object takes its own use of it.
  ScenePush(object, kPropVisual, Keel::ToRef32(visual));
}

void RX3_SceneObject::SetZListOrder(RX3_SceneObject* object, u32 order) {
  // Just the low byte is sent, matching the u8 the handler stores: an order of 0x105 arrives as 5.
  ScenePush(object, kPropDrawOrder, order & 0xFFu);
}

// ---- the renderer-object operations ----

void RX3_SceneObject::Rebuild() {
  UpdatePerFrameFlag();
  if (m_MaterialInstances) m_MaterialInstances->Clear();
  if (m_Visual) m_Visual->SetDirty(this);
  if (RX3_MultiMaterial* multiMaterial = GetMultiMaterial()) multiMaterial->Refresh();
  // UpdatePassMask carries this bit over from the current mask, so it has to be cleared by hand
  // now that the instance sets are gone.
  SetPassMask(GetPassMask() & ~kInstanceSetPassBit);
  SetVisibilityWord(GetInitialVisibility());
  // Extensions are refreshed before the mask is rebuilt, because UpdatePassMask asks each of them
  // for its bits.
  for (u32 i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->Refresh();
  UpdatePassMask();
}

void RX3_SceneObject::UpdatePassMask() {
  // The mask is built anew on each call. Only the instance set bit survives from the old one,
  // since nothing below can derive it; whoever adds or clears instance sets must keep it right.
  u32 mask = GetPassMask() & kInstanceSetPassBit;
  mask |= m_Visual ? m_Visual->GetMaterialFlags(GetMultiMaterial(), this) : kNoVisualPassBits;
  for (u32 i = 0; i < m_ExtensionCount; ++i) mask |= m_Extensions[i]->GetPassMaskBits();
  if (m_LightmapCount) mask |= kLightmapPassBit;
  // Applied after the visual, extensions and lightmaps have added their bits, as any of them may
  // have set this one. Without the shadow bit in the render mask, 0x7 becomes 0x5.
  if (!(GetRenderMask() & kRenderMaskShadowBit)) mask &= ~0x2u;
  SetPassMask(mask);
  // Must follow SetPassMask, because the per-frame flag depends on kRefreshMaterialsPassBit in the
  // stored mask.
  UpdatePerFrameFlag();
}

void RX3_SceneObject::RefreshMaterials() {
  if (RX3_MultiMaterial* multiMaterial = GetMultiMaterial()) multiMaterial->Refresh();
  // The second project's objects also refresh their own instance copies.
  if (m_MaterialInstances && ProjectRecord::IsCurrent(1)) m_MaterialInstances->RefreshSets();
  // The mask is built from the materials' flags, so it is recomputed after they were refreshed.
  UpdatePassMask();
}

void RX3_SceneObject::SetRenderMask(u32 mask) {
  // The category bit follows the display category, whatever the caller passed for it: set for
  // category 0, cleared for the others.
  StoreRenderMask(GetDisplayCategory() == 0 ? (mask | kCategoryBit) : (mask & ~kCategoryBit));
  InvalidateRenderElements();
}

void RX3_SceneObject::UpdatePerFrameFlag() {
  // Mirrored and facing objects need FaceCamera, which runs when the object is prepared. The
  // extensions and then the visual are asked only while no reason has been found yet.
  bool perFrame = (GetFlags() & (kFlagMirrorBits | kFlagFacing)) != 0;
  for (u32 i = 0; i < m_ExtensionCount && !perFrame; ++i) perFrame = m_Extensions[i]->NeedsPerFrameUpdate();
  if (!perFrame && m_Visual) perFrame = m_Visual->NeedsUpdate();
  // A time-driven material (animated layers, sprites, smog and the like) moves its clock when
  // its object is prepared; prepared only when the rarely moving frame counter moves, it would
  // stand still.
  if (GetPassMask() & kRefreshMaterialsPassBit) perFrame = true;
  // The bit is passed as one to clear and, when wanted, also as one to set, so this relies on
  // SetFlags clearing before it sets.
  SetFlags(perFrame ? kFlagPerFrame : 0, kFlagPerFrame);
}

void RX3_SceneObject::UpdateBounds() {
  // Without a visual the object keeps the bounds it has.
  if (m_Visual) SetBoundingVolume(m_Visual->GetBoundingVolume());
}

void RX3_SceneObject::UpdateViewDistance() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->IsViewDistanceEnabled()) {
    SetViewDistance(kUnlimitedViewDistance);
    return;
  }
  BoundingVolume* bounds = GetBoundingVolume();
  if (!bounds) return;
  mth::Vector3 centre;
  f32 radius = 0.0f;
  bounds->GetLocalSphere(centre, radius);
  // Written as a negated test so that a NaN radius is rejected along with zero and negative ones.
  // The view distance then stays as it was.
  if (!(radius > 0.0f)) return;
  const mth::Matrix44& world = GetWorldMatrix();
  f32 largest = 0.0f;
  for (int r = 0; r < 3; ++r) {
    // Squared row lengths are compared so that one square root is enough. The largest axis scale
    // counts, which keeps a stretched object's distance from being too short.
    const f32 squared = mth::LengthSquared(world.GetRow(r));
    if (squared > largest) largest = squared;
  }
  // An object scaled by 1, 2 and 1 with a local radius of 3 and a distance scale of 1 gets 2 * 3 *
  // 100 = 600.
  SetViewDistance(std::sqrt(largest) * radius * 100.0f * m_ViewDistanceScale);
  RX3_VisibilityManager::Current()->NotifyObjectLinks(this);
}

void RX3_SceneObject::SetFrameStamp(u32 stamp, u32 context) {
  RX3_Object::SetFrameStamp(stamp, context);
  m_EffectiveMask = GetEffectiveRenderMask();
  // Defaults that must be in place before PrepareDraw is called below: a visual that changes
  // neither leaves the object's own visual and level 0.
  m_DrawnVisual = m_Visual;
  m_LodIndex = 0;
  // The changed flag is passed on as the moved flag here, before it is cleared. FaceCamera still
  // needs to see it, so the clearing comes after that call and also covers objects that neither
  // face nor mirror.
  if (GetFlags() & kFlagMatrixChanged) SetFlags(kFlagMoved, 0);
  if (GetFlags() & (kFlagMirrorBits | kFlagFacing)) FaceCamera();
  SetFlags(0, kFlagMatrixChanged);
  // Extensions and visual are prepared last, when the world matrix has its final facing and
  // mirroring.
  for (u32 i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->Prepare(this);
  if (m_Visual) m_Visual->PrepareDraw(this, context);
}

void RX3_SceneObject::DrawWithVisual() {
  // Falls back to the object's own visual when none was picked yet, and does nothing when there is
  // neither.
  if (RX3_Visual* visual = m_DrawnVisual ? m_DrawnVisual : m_Visual) visual->FrameUpdate(Keel::ToRef32(this));
}

void RX3_SceneObject::FaceCamera() {
  // This copy is taken before AddExtension below can alter the flags. The facing mode and mirror
  // bits are read from it to the end of the method.
  const u32 flags = GetFlags();
  mth::Matrix44& world = WorldMatrix();
  if (flags & kFlagFacing) {
    // The camera of the view being drawn: the rigid inverse of the renderer's view matrix.
    mth::Matrix44 camera;
    camera.SetIdentity();
    // Without a renderer the camera stays the identity, placed at the origin.
    if (const RX3_Renderer* renderer = RX3_Renderer::Get()) camera.InvertRigid(renderer->GetViewMatrix());
    // Points from the object to the camera and is not normalised: a camera at (0,0,10) and an
    // object at (0,0,4) give (0,0,6).
    mth::Vector3 t = camera.GetRow(3) - world.GetRow(3);
    const mth::Vector3 up = camera.GetRow(1);

    RX3_FacingExtension* base = nullptr;
    if (flags & kFlagFacingOnRotation) {
      // The facing axes overwrite the world matrix on each call, so the object's own rotation has
      // to be kept elsewhere. The facing extension holds it between matrix changes.
      base = static_cast<RX3_FacingExtension*>(FindExtension(RX3_FacingExtension::kKind));
      if (!base) {
        base = new RX3_FacingExtension();
        AddExtension(base);
        // AddExtension deletes an extension it cannot store, so the pointer is used only if the
        // object really holds it. Otherwise the object faces the camera without its own rotation.
        if (FindExtension(RX3_FacingExtension::kKind) != base) base = nullptr;  // could not be kept
      }
      // Just after a matrix change the world rows still hold the object's own rotation. On later
      // calls they hold the last facing result, which must not be saved as the base.
      if (base && (flags & kFlagMatrixChanged)) {
        mth::Vector3 scale;
        mth::Matrix44::ExtractRotationAndAxisScale(base->rotation, scale, world);
      }
      // Comes after the extraction, which still needs the unscaled rows replaced by nothing:
      // normalising removes the axis lengths. The fourth component of each row is kept.
      for (int r = 0; r < 3; ++r) world.SetRow(r, mth::Normalize(world.GetRow(r)), world.m[r][3]);
    }
    // Facing away is the same computation with the direction reversed: (0,0,6) becomes (0,0,-6).
    if (flags & kFlagFacingAway) t = -t;

    mth::Vector3 x, y, z;
    // The object turns about one of its own axes, which stays fixed, and the two cross products
    // turn another axis toward t. In the last branch, z = (0,0,1) and t = (5,0,0) give y = (0,1,0)
    // and x = (1,0,0), so x points at the camera. Variant A keeps z and turns y, variant B keeps y
    // and turns z.
    if (flags & kFlagFacingKeepAxis) {
      if (flags & kFlagFacingVariantA) {
        z = world.GetRow(2);
        x = mth::Normalize(mth::Cross(t, z));
        y = mth::Cross(z, x);
      } else if (flags & kFlagFacingVariantB) {
        y = world.GetRow(1);
        x = mth::Normalize(mth::Cross(y, t));
        z = mth::Cross(x, y);
      } else {
        z = world.GetRow(2);
        y = mth::Normalize(mth::Cross(z, t));
        x = mth::Cross(y, z);
      }
    } else {
      // No axis of the object is kept here: the frame comes from the direction t and the camera's
      // negated up row, and the variant decides which pair of axes they define.
      const mth::Vector3 w = -up;
      mth::Matrix44 axes;
      if (flags & kFlagFacingVariantA)
        axes.FromAxesYZ(t, w);
      else if (flags & kFlagFacingVariantB)
        axes.FromSightAndUp(t, w);
      else
        axes.FromAxesXZ(t, w);
      x = axes.GetRow(0);
      y = axes.GetRow(1);
      z = axes.GetRow(2);
    }
    // Turns the facing axes by the saved rotation, so the object keeps its own orientation
    // relative to the camera.
    if (base) {
      x = mth::TransformVector(x, base->rotation);
      y = mth::TransformVector(y, base->rotation);
      z = mth::TransformVector(z, base->rotation);
    }
    // Row 3, the position, is left alone, and each replaced row keeps its fourth component.
    world.SetRow(0, x, world.m[0][3]);
    world.SetRow(1, y, world.m[1][3]);
    world.SetRow(2, z, world.m[2][3]);
  }
  // Mirroring happens once per matrix change: the negated rows stay in the stored matrix, and
  // negating them again would undo it. Bits 0 to 2 stand for rows 0 to 2, so low bits of 101
  // negate rows 0 and 2.
  if (GetFlags() & kFlagMatrixChanged) {
    SetFlags(0, kFlagMatrixChanged);
    for (int r = 0; r < 3; ++r)
      if (flags & (1u << r)) world.SetRow(r, -world.GetRow(r), world.m[r][3]);
  }
}

u32 RX3_SceneObject::GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) {
  const u32 key = RX3_Object::GetSortDepth(position, direction, far, secondary);
  // Replaces the secondary value from the base class with a reference to the sorting plane. The
  // member is read directly, so no plane is created for sorting.
  secondary = Keel::ToRef32(m_SortingPlane);
  // The draw order takes the top three bits and so outweighs the depth: order 1 adds 0x20000000
  // and order 3 adds 0x60000000. Orders 0 to 7 fit.
  return key | (static_cast<u32>(m_DrawOrder) << 29);
}

// ---- direct operations ----

void RX3_SceneObject::CopyFrom(const RX3_SceneObject& other) {
  RX3_Object::CopyFrom(other);
  m_PooledChunks[0] = m_PooledChunks[1] = nullptr;
  m_Visual = other.m_Visual;
  m_DrawnVisual = other.m_DrawnVisual;
  if (other.m_Override != m_Override) {
    m_Override = other.m_Override;
    InvalidateRenderElements();
  }
  m_LodIndex = other.m_LodIndex;
  m_DrawOrder = other.m_DrawOrder;
  m_LightMask = other.m_LightMask;
  m_Spare = 0;
  m_InstanceScale = other.m_InstanceScale;
  m_FadeDistance = other.m_FadeDistance;
  m_ByteParameter = other.m_ByteParameter;
  m_ViewDistanceScale = other.m_ViewDistanceScale;
  // Each object deletes its own plane, so the values are copied and not the pointer. If the other
  // has no plane, this object keeps the one it has.
  if (other.m_SortingPlane && !m_SortingPlane) CreateSortingPlane(other.m_SortingPlane);
  else if (other.m_SortingPlane) *m_SortingPlane = *other.m_SortingPlane;
  m_CopiedWord = other.m_CopiedWord;
  // Instance sets are not taken over from the other object. The pass bit has to go with them,
  // since UpdatePassMask would otherwise carry it along.
  if (m_MaterialInstances) m_MaterialInstances->Clear();
  SetPassMask(GetPassMask() & ~kInstanceSetPassBit);
  UpdatePassMask();
  m_InstanceExtra = other.m_InstanceExtra;
  m_InstanceColor = other.m_InstanceColor;
  m_SecondColor = other.m_SecondColor;
  m_ThirdColor = other.m_ThirdColor;
  m_RangeMask = other.m_RangeMask;
  // The copy starts with its own extensions only: clones of the other's.
  for (u32 i = 0; i < m_ExtensionCount; ++i) delete m_Extensions[i];
  // Only the count is reset. The array block stays and is resized by the next AppendExtension.
  m_ExtensionCount = 0;
  m_Kind2Extension = nullptr;
  for (u32 i = 0; i < other.m_ExtensionCount; ++i) {
    RX3_ObjectExtension* clone = other.m_Extensions[i]->Clone();
    if (!clone) continue;
    // A clone that cannot be stored has no owner, so it is deleted here and the copy goes on with
    // the next one.
    if (!AppendExtension(clone)) {
      delete clone;
      continue;
    }
    if (clone->GetKind() == 2) {
      m_Kind2Extension = clone;
      UpdatePassMask();
      InvalidateRenderElements();
    }
  }
}

// Does not touch reference counts: the caller takes the new visual's use and gives back the old
// one's, as HandleProperty does.
void RX3_SceneObject::SetVisual(RX3_Visual* visual) {
  if (visual == m_Visual) return;
  m_Visual = visual;
  // A lod visual keeps its extra render elements flag; every other kind clears it.
  const bool keepExtra = visual && visual->GetKind() == RX3_Visual::kKindLod && (GetFlags() & kFlagExtraElements);
  // This call clears kFlagExtraElements, so the flag is read before it and restored after it. The
  // extra elements themselves are deleted either way.
  ReleaseRenderElements();
  if (keepExtra) SetFlags(kFlagExtraElements, 0);
}

// Stores the pointer without counting a reference; the kPropMultiMaterial handler shows the take
// and release around it.
void RX3_SceneObject::SetMultiMaterial(RX3_MultiMaterial* multiMaterial) {
  if (multiMaterial == m_Override) return;
  m_Override = multiMaterial;
  InvalidateRenderElements();
}

void RX3_SceneObject::SetDrawOrder(u8 order) {
  if (order == m_DrawOrder) return;
  InvalidateRenderElements();
  m_DrawOrder = order;
}

bool RX3_SceneObject::UsesAlternatePass() const {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // Forward mode has a flag of its own. Without a renderer the flag of the other mode decides.
  const u32 bit = renderer && renderer->IsForwardMode() ? kFlagAlternatePassForward : kFlagAlternatePass;
  return (GetFlags() & bit) != 0;
}

void RX3_SceneObject::SetInstanceScale(f32 scale) {
  // An unchanged value returns early, which spares the cached elements from being filled again.
  if (scale == m_InstanceScale) return;
  InvalidateRenderElements();
  m_InstanceScale = scale;
}

void RX3_SceneObject::SetFadeDistance(f32 distance) {
  if (distance == m_FadeDistance) return;
  InvalidateRenderElements();
  m_FadeDistance = distance;
}

void RX3_SceneObject::SetInstanceExtra(const mth::Vector3& extra) {
  m_InstanceExtra = extra;
  InvalidateRenderElements();
}

void RX3_SceneObject::DetachAll() {
  if (RX3_Visual* visual = m_Visual) {
    // The member is cleared before the release, so the object no longer points at a visual that
    // may be destroyed by it.
    m_Visual = nullptr;
    ReleaseRenderElements();
    visual->Release();
  }
  if (RX3_MultiMaterial* held = m_Override) {
    m_Override = nullptr;
    RX3_MultiMaterial::Release(held);
    InvalidateRenderElements();
  }
  if (m_MaterialInstances) m_MaterialInstances->Clear();
  SetBoundingVolume(nullptr);
}

RX3_MultiMaterial* RX3_SceneObject::GetMultiMaterial() const {
  // The override wins over the visual's own multi-material. The result is null when the object has
  // neither.
  if (m_Override) return m_Override;
  return m_Visual ? m_Visual->GetMultiMaterial() : nullptr;
}

// ---- render elements ----

void RX3_SceneObject::SetRenderElementCount(u32 count) {
  ReleaseRenderElements();
  // For a count of 0 or 1 no array is needed, as SetRenderElement keeps a single element directly
  // in m_RenderElements. The upper limit is what m_SlotCount, a u8, can hold; beyond it the object
  // is left without elements.
  if (count < 2 || count > 0xFF) return;
  if (GRD_RenderElement** array = SceneNewElementArray(count)) {
    m_RenderElements = array;
    m_SlotCount = static_cast<u8>(count);
  }
}

void RX3_SceneObject::SetRenderElement(GRD_RenderElement* element, u32 index) {
  // m_SlotCount tells what m_RenderElements is: above 1 an array of pointers, otherwise the
  // element itself. In the single form the index is ignored. An element that gets replaced is not
  // deleted here.
  if (m_SlotCount > 1) {
    if (index < m_SlotCount) static_cast<GRD_RenderElement**>(m_RenderElements)[index] = element;
    return;
  }
  m_RenderElements = element;
  m_SlotCount = 1;
}

GRD_RenderElement* RX3_SceneObject::GetRenderElement(u32 index) const {
  if (m_SlotCount > 1) return index < m_SlotCount ? static_cast<GRD_RenderElement**>(m_RenderElements)[index] : nullptr;
  return index == 0 ? static_cast<GRD_RenderElement*>(m_RenderElements) : nullptr;
}

void RX3_SceneObject::SetExtraRenderElementCount(u32 count) {
  // Deletes the ordinary elements as well as the extra ones, so the extra count has to be set
  // before elements are installed.
  ReleaseRenderElements();
  if (count == 0 || count > 0xFFFF) return;
  if (GRD_RenderElement** array = SceneNewElementArray(count)) {
    m_ExtraElements = array;
    m_ExtraCount = static_cast<u16>(count);
    SetFlags(kFlagExtraElements, 0);
  }
}

void RX3_SceneObject::SetExtraRenderElement(GRD_RenderElement* element, u32 index) {
  // An index past the count is ignored, and the element is then not taken over.
  if (index < m_ExtraCount) m_ExtraElements[index] = element;
}

GRD_RenderElement* RX3_SceneObject::GetExtraRenderElement(u32 index) const {
  return index < m_ExtraCount ? m_ExtraElements[index] : nullptr;
}

bool RX3_SceneObject::IsExtraRenderElement(const GRD_RenderElement* element) const {
  for (u32 i = 0; i < m_ExtraCount; ++i)
    if (m_ExtraElements[i] == element) return true;
  return false;
}

void RX3_SceneObject::ReleaseRenderElements() {
  // A render element installed from an extra slot (a lod's cached level) is deleted once,
  // with the extra slots.
  if (m_SlotCount > 1) {
    auto** array = static_cast<GRD_RenderElement**>(m_RenderElements);
    for (u32 i = 0; i < m_SlotCount; ++i)
      if (array[i] && !IsExtraRenderElement(array[i])) array[i]->Delete();
    mem::AllocatorFree(array);
  } else if (m_RenderElements) {
    auto* element = static_cast<GRD_RenderElement*>(m_RenderElements);
    // An ordinary element may also sit in an extra slot, so these checks need the extra array
    // intact. That is why the ordinary slots are dealt with first.
    if (!IsExtraRenderElement(element)) element->Delete();
  }
  m_RenderElements = nullptr;
  m_SlotCount = 0;
  for (u32 i = 0; i < m_ExtraCount; ++i)
    if (m_ExtraElements[i]) m_ExtraElements[i]->Delete();
  mem::AllocatorFree(m_ExtraElements);
  m_ExtraElements = nullptr;
  m_ExtraCount = 0;
  SetFlags(0, kFlagExtraElements);
}

void RX3_SceneObject::InvalidateRenderElements() {
  // A stamp of 0 makes the owner fill the element again before its next draw.
  for (u32 i = 0; i < m_SlotCount; ++i)
    if (GRD_RenderElement* element = GetRenderElement(i)) element->stamp = 0;
  for (u32 i = 0; i < m_ExtraCount; ++i)
    if (m_ExtraElements[i]) m_ExtraElements[i]->stamp = 0;
}

// ---- extensions ----

bool RX3_SceneObject::AppendExtension(RX3_ObjectExtension* extension) {
  if (m_ExtensionCount == 0xFFFF) return false;
  // Grows by one pointer at a time. The members change only after the call succeeded, so a failure
  // leaves the present list in use.
  void* grown = mem::AllocatorRealloc(m_Extensions, (m_ExtensionCount + 1u) * sizeof(RX3_ObjectExtension*), 8);
  if (!grown) return false;
  m_Extensions = static_cast<RX3_ObjectExtension**>(grown);
  m_Extensions[m_ExtensionCount++] = extension;
  return true;
}

void RX3_SceneObject::AddExtension(RX3_ObjectExtension* extension) {
  if (!extension) return;
  // An extension the array cannot take is not kept (the object owns what it holds only).
  if (!AppendExtension(extension)) {
    // The object takes ownership at the call, also when it fails, so a caller must not use its
    // pointer afterwards without checking with FindExtension.
    delete extension;
    return;
  }
  if (extension->GetKind() == 2) m_Kind2Extension = extension;
  // The new extension contributes pass bits, so the mask is rebuilt at once.
  UpdatePassMask();
  InvalidateRenderElements();
}

RX3_ObjectExtension* RX3_SceneObject::FindExtension(u32 kind) const {
  for (u32 i = 0; i < m_ExtensionCount; ++i)
    if (m_Extensions[i]->GetKind() == kind) return m_Extensions[i];
  return nullptr;
}

void RX3_SceneObject::SetExtensionProperty(u32 kind, CommandRecord* record) {
  // A property for a kind the object lacks is ignored.
  if (RX3_ObjectExtension* extension = FindExtension(kind)) extension->SetProperty(record);
}

void RX3_SceneObject::GetExtensionProperty(u32 kind, CommandRecord* record) {
  if (RX3_ObjectExtension* extension = FindExtension(kind)) extension->GetProperty(record);
}

void RX3_SceneObject::NotifyExtensions() {
  for (u32 i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->ObjectChanged(this);
}

// ---- lightmap slots ----

bool RX3_SceneObject::SetLightmapSlotCount(u32 count) {
  if (count == m_LightmapCount) return true;
  // Runs only when shrinking: going from 4 slots to 2 releases the textures of slots 2 and 3,
  // which must happen before the array is cut.
  for (u32 i = count; i < m_LightmapCount; ++i) {
    RX3_TextureTable::Release(m_Lightmaps[i].texture);
    m_Lightmaps[i].texture = nullptr;
  }
  if (count == 0) {
    mem::AllocatorFree(m_Lightmaps);
    m_Lightmaps = nullptr;
  } else {
    void* grown = mem::AllocatorRealloc(m_Lightmaps, count * sizeof(RX3_LightmapSlot), 8);
    if (!grown) {
      // The released slots are gone either way.
      if (count < m_LightmapCount) m_LightmapCount = count;
      UpdatePassMask();
      return false;
    }
    m_Lightmaps = static_cast<RX3_LightmapSlot*>(grown);
    // The grown part of the array is uninitialised, so it gets default values: from 1 slot to 3,
    // slots 1 and 2 are filled and slot 0 keeps its contents.
    for (u32 i = m_LightmapCount; i < count; ++i) m_Lightmaps[i] = {nullptr, 0, 128, 128};
  }
  m_LightmapCount = count;
  // The lightmap pass bit depends on m_LightmapCount, so the mask is rebuilt after the count is
  // stored.
  UpdatePassMask();
  return true;
}

RX3_LightmapSlot* RX3_SceneObject::FindLightmapSlot(u32 slotId) const {
  // Returns the first match, or null. The pointer lasts until the slot count next changes, because
  // the array may then move.
  for (u32 i = 0; i < m_LightmapCount; ++i)
    if (m_Lightmaps[i].slotId == slotId) return &m_Lightmaps[i];
  return nullptr;
}

void RX3_SceneObject::ReleaseLightmapSlots() {
  for (u32 i = 0; i < m_LightmapCount; ++i)
    if (m_Lightmaps[i].texture) RX3_TextureTable::Release(m_Lightmaps[i].texture);
  mem::AllocatorFree(m_Lightmaps);
  m_Lightmaps = nullptr;
  m_LightmapCount = 0;
}

// ---- sorting plane ----

RX3_SortingPlane* RX3_SceneObject::GetSortingPlane() { return CreateSortingPlane(nullptr); }

RX3_SortingPlane* RX3_SceneObject::CreateSortingPlane(const RX3_SortingPlane* source) {
  // The source counts only when the plane is created; a plane already there is returned unchanged.
  // CopyFrom therefore assigns the values itself in that case.
  if (!m_SortingPlane) m_SortingPlane = source ? new RX3_SortingPlane(*source) : new RX3_SortingPlane();
  return m_SortingPlane;
}

// ---- material queries ----

u32 RX3_SceneObject::GetMaterialLevelCount(u32 setIndex) const {
  const RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
  const RX3_MaterialSet* set = multiMaterial ? multiMaterial->GetSet(setIndex) : nullptr;
  if (!set) return 0;
  u32 count = 0;
  // No position reaches this level, so nothing is picked and the walk serves for its count alone.
  SceneMaterialAt(set, 0xFFFFFFFFu, &count);
  return count;
}

u32 RX3_SceneObject::GetCustomBits(u32 setIndex, u32 level) const {
  const RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
  const RX3_MaterialSet* set = multiMaterial ? multiMaterial->GetSet(setIndex) : nullptr;
  const RX3_Material* material = set ? SceneMaterialAt(set, level, nullptr) : nullptr;
  // A result of 0 can also mean that the set or the level does not exist.
  return material ? material->m_CustomBits : 0;
}

bool RX3_SceneObject::MaterialsCoverVisual() const {
  // Instance sets go before the override. With neither, the object uses the visual's own materials
  // and the answer is true.
  const u32* own = m_MaterialInstances ? m_MaterialInstances->GetMasks() : m_Override ? m_Override->GetMasks() : nullptr;
  if (!own) return true;
  const RX3_MultiMaterial* visual = m_Visual ? m_Visual->GetMultiMaterial() : nullptr;
  if (!visual) return true;
  // Each bit in the visual's four mask words must also be in the object's: a visual word of 0x6 is
  // covered by 0x7 but not by 0x2.
  for (u32 i = 0; i < 4; ++i)
    if ((visual->GetMasks()[i] & own[i]) != visual->GetMasks()[i]) return false;
  return true;
}

// ---- instance material sets ----

RX3_InstanceMaterialList* RX3_SceneObject::EnsureMaterialInstances() {
  if (!m_MaterialInstances) m_MaterialInstances = new RX3_InstanceMaterialList(GetMultiMaterial());
  return m_MaterialInstances;
}

RX3_MaterialSet* RX3_SceneObject::CreateInstanceMaterialSet(u32 index) { return CreateInstanceSet(index, nullptr); }

RX3_MaterialSet* RX3_SceneObject::CreateInstanceMaterialSetFrom(u32 index, const RX3_MaterialSet* source) {
  // A null source is refused here, because to CreateInstanceSet null means the object's own set at
  // that index.
  return source ? CreateInstanceSet(index, source) : nullptr;
}

RX3_MaterialSet* RX3_SceneObject::CreateInstanceSet(u32 index, const RX3_MaterialSet* source) {
  if (!UsesMaterialIndex(index)) return nullptr;
  // A copy made earlier whose install has not run yet is the object's copy as well: a second
  // copy would replace it at its install and free the one its caller holds. Looked for before
  // the list, so that a copy installed meanwhile is found there.
  if (RX3_MaterialSet* pending = RX3_MaterialSetExecutor::PendingInstall(this, index)) return pending;
  if (m_MaterialInstances)
    if (RX3_MaterialSet* existing = m_MaterialInstances->Find(index)) return existing;
  RX3_MaterialSet* copy;
  {
    // The render thread reads the object's instance list and rebuilds the source's draw
    // packets (and their blend words) while it draws: the list is made and the copy taken
    // under the renderer lock.
    RX3_RendererLock lock;
    EnsureMaterialInstances();
    const RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
    if (!source) source = multiMaterial ? multiMaterial->GetSet(index) : nullptr;
    // A source that is the object's own set at this index goes through the free function, which is
    // given the multi-material and index; another source is copied directly. The leading colons
    // are needed because the member of the same name hides that function.
    copy = source == (multiMaterial ? multiMaterial->GetSet(index) : nullptr) ? ::CreateInstanceSet(multiMaterial, index)
                                                                              : CreateInstanceSetFrom(source);
  }
  if (!copy) return nullptr;
  // The owner is set before the copy is queued, so it is in place whenever the install runs.
  copy->m_Owner = this;
  // Installed by the executor when the lists run; a copy that cannot be queued is dropped.
  if (!RX3_MaterialSetExecutor::PostInstall(copy, index, this)) {
    copy->m_Source = nullptr;
    RX3_MaterialSet::Release(copy);
    return nullptr;
  }
  // FindInstanceMaterialSet does not see the copy until its install has run. Until then a repeated
  // create call finds it through PendingInstall.
  return copy;
}

RX3_MaterialSet* RX3_SceneObject::FindInstanceMaterialSet(u32 index) const {
  return m_MaterialInstances ? m_MaterialInstances->Find(index) : nullptr;
}

void RX3_SceneObject::SetInstanceMaterial(RX3_MaterialSet* set, u32 index) {
  EnsureMaterialInstances()->Store(set, index);
  // Changes just this one bit. Unlike InstallInstanceMaterial, it neither rebuilds the rest of the
  // mask nor invalidates the elements.
  SetPassMask(set ? (GetPassMask() | kInstanceSetPassBit) : (GetPassMask() & ~kInstanceSetPassBit));
}

void RX3_SceneObject::InstallInstanceMaterial(RX3_MaterialSet* set, u32 index) {
  EnsureMaterialInstances()->Install(set, index);
  // Overwrites the whole mask on purpose: UpdatePassMask keeps this bit and derives the others
  // again.
  SetPassMask(kInstanceSetPassBit);
  UpdatePassMask();
  InvalidateRenderElements();
}

bool RX3_SceneObject::SetExtraTextures(RX3_Texture* const* textures, u32 count) {
  RX3_Texture** copy = nullptr;
  if (count) {
    copy = static_cast<RX3_Texture**>(mem::AllocatorAlloc(count * sizeof(RX3_Texture*), 8));
    if (!copy) return false;
    // A null textures argument gives an array of count null entries.
    for (u32 i = 0; i < count; ++i) copy[i] = textures ? textures[i] : nullptr;
  }
  // The old array goes only after the new one is complete, so a failed allocation leaves the
  // present list in place and the caller may pass the object's own array.
  if (m_ExtraTextures) mem::AllocatorFree(m_ExtraTextures);
  m_ExtraTextures = copy;
  m_ExtraTextureCount = count;
  return true;
}

void RX3_SceneObject::RefreshUsedMaterialSets() {
  RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
  if (!multiMaterial) return;
  // MarkUsedMaterials flags the sets the visual uses. If it answers 0, or there is no visual, each
  // set of the multi-material is refreshed instead.
  const bool all = !m_Visual || m_Visual->MarkUsedMaterials(multiMaterial) == 0;
  for (u32 i = 0; i < multiMaterial->GetCount(); ++i) {
    RX3_MaterialSet* set = multiMaterial->GetSet(i);
    if (!set || (!all && !(set->m_Flags & RX3_MaterialSet::kFlagRefresh))) continue;
    // The mark is used up here, so that it does not trigger another refresh in a later call. The
    // cast brings the complement, computed as an int, back to the width of the flags.
    set->m_Flags &= static_cast<u16>(~RX3_MaterialSet::kFlagRefresh);
    set->Refresh();
  }
}

void RX3_SceneObject::SetMaterialInstances(RX3_InstanceMaterialList* list) {
  // The object owns the list and deletes it in its destructor. Handing in the list it already
  // holds must not free it.
  if (m_MaterialInstances != list) delete m_MaterialInstances;
  m_MaterialInstances = list;
}
