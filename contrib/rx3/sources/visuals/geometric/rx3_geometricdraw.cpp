// The geometric visual's draw preparation: Prepare, the used-material marks, the batching
// test, and per stamped object the shared geometry binding and the object's render element.

#include <bit>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

constexpr u32 kGeomDrawUsedSet = 0x1000;             // material-set flag: drawn by a visual
constexpr u32 kGeomDrawRefreshPassBit = RX3_SceneObject::kRefreshMaterialsPassBit;
constexpr u32 kGeomDrawForwardPassBit = 0x40;        // forward lit while the renderer lights forward
constexpr u32 kGeomDrawAlternatePassBit = 0x20000000;  // forward lit always
constexpr u32 kGeomDrawSunShadowRenderBit = 0x40000;
constexpr u32 kGeomDrawExtraStreamBits =
    RX3_VertexFlags::kStreamColour0 | RX3_VertexFlags::kStreamColour1 | RX3_VertexFlags::kStreamPosition;
constexpr u8 kGeomDrawStreamDeformed = 12;  // stream type of the CPU-deformed positions
constexpr u8 kGeomDrawStreamLayerFirst = 13;   // stream types of an object's two vertex-colour layers
constexpr u8 kGeomDrawStreamLayerSecond = 14;
constexpr u32 kGeomDrawLightmapStage = 9;
// The sampler presets lightmaps are bound with: linear filtering, clamped (single and
// directional alike).
constexpr u32 kGeomDrawLightmapSampler = 4;
constexpr u32 kGeomDrawDirectionalSampler = 4;
constexpr u32 kGeomDrawProbeCategory = 3;  // display categories from here are probe lit

// One scratch area shared by all geometric visuals. Its contents hold only from a Prepare to the
// next one, so UpdateDeformedPositions must finish filling the stream before another object is
// deformed.
RX3_DeformWorkspace g_GeomDrawWorkspace;

// Scene counter used to stamp elements and objects; 0 stands in when there is no renderer. It is a
// different clock from RX3_FrameCounter, which decides when elements and bindings are rebuilt.
u32 GeomDrawUpdateStamp(const RX3_Renderer* renderer) { return renderer ? renderer->GetSceneCounter() : 0; }

// The 0x40 bit counts only while a renderer exists and runs in forward mode; the alternate bit is
// enough alone. The result both shapes the element request and decides whether PrepareDraw sets up
// object lights, so the two places have to agree.
bool GeomDrawForwardLit(const RX3_SceneObject* object) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 pass = object->GetPassMask();
  return ((pass & kGeomDrawForwardPassBit) && renderer && renderer->IsForwardMode()) ||
         (pass & kGeomDrawAlternatePassBit);
}

// The multi-material the object draws with: its override, else the drawn visual's.
RX3_MultiMaterial* GeomDrawObjectMaterials(const RX3_SceneObject* object, const RX3_Visual* self) {
  if (RX3_MultiMaterial* own = object->GetOverride()) return own;
  const RX3_Visual* drawn = object->GetDrawnVisual() ? object->GetDrawnVisual() : self;
  return drawn->GetMultiMaterial();
}

bool GeomDrawHasDeviceTexture(const RX3_LightmapSlot* slot) {
  return slot && slot->texture && slot->texture->GetDeviceTexture();
}

// Copies the texture's colour scale and colour offset to the element's lightmap constants.
void GeomDrawLightmapConstants(GRD_RenderElement* element, const RX3_Texture* texture) {
  // An element without the small light block yields null and is left as it is. Otherwise floats 0
  // to 3 receive the scale and floats 4 to 7 the offset.
  f32* constants = element->SmallLight();
  if (!constants) return;
  std::memcpy(constants, texture->GetColourScale(), 4 * sizeof(f32));
  std::memcpy(constants + 4, texture->GetColourOffset(), 4 * sizeof(f32));
}

// The stream of the element that carries the deformed positions, or -1.
s32 GeomDrawDeformedStream(GRD_RenderElement* element) {
  // The stream is searched by type, not by a fixed index, because its position depends on which
  // streams were added before it.
  for (u32 i = 0; i < element->streamCount; ++i)
    if (element->Streams()[i].value == kGeomDrawStreamDeformed) return static_cast<s32>(i);
  return -1;
}

// The stamp a current deformed-position chunk carries: the LOD index over the dynamic
// buffer's frame.
u32 GeomDrawDeformedStamp(const RX3_SceneObject* object, RX3_Renderer* renderer) {
  // Frame 0x1000005 at LOD index 2 keeps 0x000005 of the frame and gives the stamp 0x02000005.
  // Only six LOD bits are kept, so bits 30 and 31 stay clear. A change of either frame or LOD
  // makes an older chunk stale.
  const u32 frame = static_cast<u32>(renderer->GetDynamicBuffer().GetFrameCounter()) & 0xFFFFFFu;
  return ((object->GetLodIndex() & 0x3Fu) << 24) | frame;
}

// The chunk's kind bits share the stamp word and are masked off before the comparison. A chunk
// without a buffer is not current, whatever its stamp.
bool GeomDrawChunkCurrent(const RX3_GeometryChunk* chunk, u32 stamp) {
  return chunk && chunk->buffer && (chunk->stamp & ~RX3_GeometryChunk::kKindMask) == stamp;
}

}  // namespace

// ---- deformation workspace ----

bool RX3_DeformWorkspace::Prepare(u32 count, const mth::Vector3* sourcePoints, u32 countNormals,
                                  const mth::Vector3* sourceNormals) {
  // The count is cleared before anything can fail, so after a failed growth the workspace holds
  // zero valid points and FillDeformedPositionStream writes origins instead of reading old output.
  pointCount = 0;
  points = sourcePoints;
  normalCount = countNormals;
  normals = sourceNormals;
  // Capacity is counted in points and only grows here: after a visual of 500 points, one of 200
  // reuses the same block. The pointer is replaced only once the allocation has succeeded.
  if (count > outputCapacity) {
    void* grown = mem::AllocatorRealloc(output, count * static_cast<u32>(sizeof(mth::Vector3)), 16);
    if (!grown) return false;
    output = static_cast<mth::Vector3*>(grown);
    outputCapacity = count;
  }
  if (count && sourcePoints) std::memcpy(output, sourcePoints, count * sizeof(mth::Vector3));
  // With no source points nothing was copied, so the count stays 0 even if one was passed and the
  // buffer is large enough.
  pointCount = sourcePoints ? count : 0;
  return true;
}

// Only the output is owned. The source points and normals are borrowed pointers and are merely
// dropped. Clearing the capacity as well makes the next Prepare allocate again.
void RX3_DeformWorkspace::Free() {
  if (output) mem::AllocatorFree(output);
  output = nullptr;
  outputCapacity = pointCount = normalCount = 0;
  points = normals = nullptr;
}

RX3_DeformWorkspace& RX3_GetDeformWorkspace() { return g_GeomDrawWorkspace; }

// ---- preparation and material marks ----

void RX3_geometric::Prepare() {
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next) m->Prepare();
  // A rebuild is needed only for bits the present format lacks: with format 0b0011 and a deformer
  // asking for 0b0110, 0b0100 is missing and Rebuild runs. Surplus bits in the format do not
  // trigger it. The flags are read after the modifiers' own Prepare.
  if (RX3_GeometryModifier* deformer = FindDeformer())
    if (deformer->GetVertexFormatFlags() & ~m_VertexFormat) Rebuild();
  if (m_UV1 && m_UV1Count)
    for (u32 e = 0; e < m_ElementCount; ++e) m_Elements[e].flags |= RX3_GeometricElement::kUV1Triangles;
  if (m_MultiMaterial) m_MultiMaterial->Prepare(this);
}

u32 RX3_geometric::MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) {
  const u32 count = multiMaterial ? multiMaterial->GetCount() : 0;
  if (!count) return 1;
  // Indices past the end fall back to the last set, the same rule as in GetVisualMaterialSet: with
  // 3 sets, index 7 marks set 2.
  auto mark = [&](u32 index) {
    if (RX3_MaterialSet* set = multiMaterial->GetSet(index < count ? index : count - 1))
      set->m_Flags = static_cast<u16>(set->m_Flags | kGeomDrawUsedSet);
  };
  for (u32 e = 0; e < m_ElementCount; ++e) {
    mark(m_Elements[e].material);
    // The sentinel must be filtered out here, or the clamp in mark could turn it into the last set
    // and flag a material the element does not use.
    if (m_Elements[e].secondMaterial != RX3_GeometricElement::kNoSecondMaterial) mark(m_Elements[e].secondMaterial);
  }
  return 1;
}

// Overrides are compared by pointer, so two objects with separate but identical multi-materials do
// not batch. A visual with no vertex chunk batches nothing.
bool RX3_geometric::CanBatch(const RX3_SceneObject* a, const RX3_SceneObject* b) const {
  return a && b && m_VertexChunk && a->GetOverride() == b->GetOverride() &&
         a->GetEffectiveMask() == b->GetEffectiveMask() && a->GetPassMask() == b->GetPassMask() &&
         a->GetInstanceScale() == b->GetInstanceScale() && a->GetDisplayCategory() == b->GetDisplayCategory();
}

// ---- material sets of the draw ranges ----

u32 RX3_geometric::GetDrawRangeCount() const {
  if (!m_RangeList) return 0;
  const u32 n = m_RangeList->GetRangeCount();
  // The extra range is left out by dropping the last entry: 5 ranges with an extra one give 4.
  // Testing n first keeps an empty list from wrapping to a huge unsigned count.
  return m_ExtraRange && n ? n - 1 : n;
}

// Once the visual has a multi-material, the caller must have checked that m_RangeList exists and
// the range is in bounds.
RX3_MaterialSet* RX3_geometric::GetVisualMaterialSet(u32 range) const {
  if (!m_MultiMaterial) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    return renderer ? renderer->GetDefaultMaterialSet() : nullptr;
  }
  const u32 count = m_MultiMaterial->GetCount();
  const u32 material = m_RangeList->GetRange(range).word0;
  // Tested before the clamp, so a range marked as having no material returns null and does not
  // borrow the last set. Callers have to cope with null.
  if (material == RX3_GeometricElement::kNoSecondMaterial || !count) return nullptr;
  return m_MultiMaterial->GetSet(material < count ? material : count - 1);
}

RX3_MaterialSet* RX3_geometric::GetObjectMaterialSet(u32 range, const RX3_SceneObject* object) const {
  // The index goes to the multi-material unclamped together with the object, so the choice may
  // depend on the object, unlike in GetVisualMaterialSet.
  if (RX3_MultiMaterial* multiMaterial = GeomDrawObjectMaterials(object, this))
    return multiMaterial->GetMaterialSet(m_RangeList->GetRange(range).word0, object);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetDefaultMaterialSet() : nullptr;
}

void RX3_geometric::RefreshMaterialSets(RX3_SceneObject* object) {
  if (!object || !m_RangeList) return;
  // Without any multi-material all ranges resolve to the one default set, so a single refresh
  // replaces the loop.
  if (!GeomDrawObjectMaterials(object, this)) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (RX3_MaterialSet* set = renderer ? renderer->GetDefaultMaterialSet() : nullptr) set->RefreshDrawPackets();
    return;
  }
  const u32 n = GetDrawRangeCount();
  for (u32 i = 0; i < n; ++i)
    if (RX3_MaterialSet* set = GetObjectMaterialSet(i, object)) set->RefreshDrawPackets();
}

// ---- the shared binding ----

void RX3_geometric::BuildGeometryBinding() {
  RX3_RangeList* list = m_RangeList;
  if (!list || !m_VertexChunk) return;
  const u32 n = GetDrawRangeCount();
  const u32 kind = list->GetKind();
  u32 total = 0;
  for (u32 i = 0; i < n; ++i)
    if (RX3_MaterialSet* set = GetVisualMaterialSet(i)) {
      // Packets are refreshed before they are counted, because the total sizes the binding that
      // the ranges are added to below.
      set->RefreshDrawPackets();
      total += set->CountDrawPackets();
    }
  // An extra range that is untyped, out of bounds or empty gets no slot. With 4 draw ranges, a
  // valid one makes the binding reserve 5.
  const bool extra = m_ExtraRange && m_ExtraRangeType && m_ExtraRangeIndex < list->GetRangeCount() &&
                     list->GetRange(m_ExtraRangeIndex).count != 0;
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Reuse(m_Binding, 1, n + (extra ? 1 : 0), total);
  // Stored before the null check, so the member follows whatever Reuse returned and does not keep
  // the earlier pointer.
  m_Binding = binding;
  if (!binding) return;

  binding->AddStream(m_VertexChunk->buffer, m_Format ? m_Format->GetStride(0) : 0, m_VertexChunk->offset, 0);
  if (const RX3_IndexChunk* chunk = list->GetChunk(0)) {
    binding->indexBuffer = chunk->buffer;
    binding->vertexCount = chunk->first;
  }
  if (list->GetChunkCount() >= 2)
    if (const RX3_IndexChunk* chunk = list->GetChunk(1)) binding->depthIndexBuffer = chunk->buffer;
  // Ranges are added in list order, with the extra one after them. PrepareDraw relies on this when
  // it rewrites the start of range i, and of range n for the extra one. A range without a material
  // set is passed on too, not skipped here.
  for (u32 i = 0; i < n; ++i) {
    const RX3_DrawRange& range = list->GetRange(i);
    RX3_AddMaterialRange(binding, range.start, range.count, kind, GetVisualMaterialSet(i));
  }
  // The extra range draws the indices of its range for the passes that ask for its type
  // (the type travels as the range's pass mask); it has no packets of its own.
  if (extra) {
    const RX3_DrawRange& range = list->GetRange(m_ExtraRangeIndex);
    // The count in the range is turned into a primitive count and code for the list's kind, as
    // AddRange takes primitives.
    const RX3_DevicePrimitive p = RX3_GetDevicePrimitive(kind, range.count);
    binding->AddRange(range.start, p.count, p.code, 0, static_cast<u32>(m_ExtraRangeType) + m_ExtraRangeTypeOffset,
                      !p.clearsIndexed, false, 1.0f);
  }
  GRD_DefineMask defines;
  if (m_Deformer) {
    // Key bits 0 to 2 each switch on one geometry define: bits 0b101 select RX3_kUseGeom0 and
    // RX3_kUseGeom2.
    const u32 bits = m_Deformer->GetShaderKeyBits();
    const RX3_GlobalDefine geom[3] = {RX3_kUseGeom0, RX3_kUseGeom1, RX3_kUseGeom2};
    for (u32 i = 0; i < 3; ++i)
      if (bits & (1u << i)) defines |= RX3_GlobalDefineMasks[geom[i]];
  }
  // Short positions need both halves: the define that selects decoding and the constant to decode
  // with. UpdateDeformedPositions later replaces the constant when float positions are supplied.
  if (m_VertexFormat & RX3_VertexFlags::kShortPosition) {
    defines |= RX3_GlobalDefineMasks[RX3_kUseCompressedPos];
    std::memcpy(binding->geometryConstant, m_PositionDecode, sizeof(m_PositionDecode));
  }
  binding->orWords[0] |= defines.low;
  binding->orWords[1] |= defines.high;
  // Stamped last, so the early returns above leave the binding unstamped and the next PrepareDraw
  // tries again. Once stamped, other objects drawing this visual in the same frame share it.
  binding->StampFrame();
}

// ---- the object's element ----

void RX3_geometric::BuildRenderElement(RX3_SceneObject* object) {
  if (!object || !m_RangeList) return;
  const RX3_Visual* drawn = object->GetDrawnVisual() ? object->GetDrawnVisual() : this;
  // An override equal to the drawn visual's own multi-material does not count, since the shared
  // binding already carries those packets.
  const bool own = object->GetOverride() && object->GetOverride() != drawn->GetMultiMaterial();
  const bool instanceSets = (object->GetPassMask() & RX3_SceneObject::kInstanceSetPassBit) != 0;
  const u32 n = GetDrawRangeCount();

  // First of two passes: groups and packets are counted here to size the element, then added
  // further down under the same condition. Change both together.
  u32 groups = 0, packets = 0;
  if (own || instanceSets) {
    groups = n;
    for (u32 i = 0; i < n; ++i)
      if (RX3_MaterialSet* set = GetObjectMaterialSet(i, object)) packets += set->CountDrawPackets();
  }
  const u32 streamFlags = m_VertexFormat;
  // An object's pair of vertex-colour layers adds two streams.
  const auto* layers = static_cast<const RX3_VertexColorLayerPair*>(object->GetKind2Extension());
  // For example, a format with the first colour and position bits, on an object with two layers,
  // asks for 2 + 2 = 4 streams.
  const u32 streams = static_cast<u32>(std::popcount(streamFlags & kGeomDrawExtraStreamBits)) + (layers ? 2 : 0);
  const bool probe = object->GetDisplayCategory() >= kGeomDrawProbeCategory;
  // Takes the value 0, 1 or 3. A usable texture in slot 0 wins; otherwise slots 1 to 3 must all
  // have device textures, so two of the three still give 0. Probe-lit objects get none.
  u32 lightmaps = 0;
  if (!probe && object->GetLightmapSlotCount()) {
    if (GeomDrawHasDeviceTexture(object->FindLightmapSlot(0))) lightmaps = 1;
    else if (GeomDrawHasDeviceTexture(object->FindLightmapSlot(1)) &&
             GeomDrawHasDeviceTexture(object->FindLightmapSlot(2)) &&
             GeomDrawHasDeviceTexture(object->FindLightmapSlot(3)))
      lightmaps = 3;
  }
  const u32 matrices = m_Deformer ? m_Deformer->GetMatrixCount() : 0;
  const GRD_RenderElement::Request request = {
      0, groups, packets, matrices, streams, lightmaps, GeomDrawForwardLit(object), lightmaps != 0, probe};
  GRD_RenderElement* element = GRD_RenderElement::Reuse(object->GetRenderElement(0), request);
  // The object is given the result even when it is null, so PrepareDraw sees the failure when it
  // fetches the element again.
  object->SetRenderElement(element, 0);
  if (!element) return;

  // The flag is written both ways because a reused element may still carry it from an earlier
  // build.
  if (object->MaterialsCoverVisual()) element->flags |= GRD_RenderElement::kDepthIndices;
  else element->flags = static_cast<u8>(element->flags & ~GRD_RenderElement::kDepthIndices);
  // Raises the moved flag, so that PrepareDraw looks up probe lighting for a probe-lit object even
  // if its probe generation still matches.
  object->SetFlags(RX3_Object::kFlagMoved, 0);
  RX3_FillObjectElement(element, object, 0);
  RX3_BindGeometricElement(element, m_Format);
  // Only a placeholder of 12 bytes per vertex, three floats. UpdateDeformedPositions finds it by
  // its type and attaches the real buffer.
  if (streamFlags & RX3_VertexFlags::kStreamPosition) element->AddStream(nullptr, 12, 0, 0, kGeomDrawStreamDeformed, 0);
  if (layers) {
    // Layer -1 is the default vertex-colour stream, which the renderer does not have yet: the
    // stream is left unbound (its number stays in use).
    const s32 ids[2] = {layers->firstLayer, layers->secondLayer};
    const u8 types[2] = {kGeomDrawStreamLayerFirst, kGeomDrawStreamLayerSecond};
    for (u32 i = 0; i < 2; ++i) {
      RX3_GeometryChunk* chunk = ids[i] >= 0 ? GetVertexColorStream(static_cast<u32>(ids[i])) : nullptr;
      if (chunk && chunk->buffer) {
        // Bit 0 of the chunk flags selects stride 0, which makes every vertex read the same
        // colour; otherwise each vertex has its own 4 bytes.
        element->AddStream(chunk->buffer, (chunk->flags & 1) ? 0 : 4, chunk->offset, 1, types[i], 0);
      } else {
        element->AddStream(nullptr, 4, 0, 0, types[i], 0);
      }
    }
  }

  // Must repeat the condition of the counting pass, or the element would receive groups it did not
  // ask for.
  if (own || instanceSets)
    for (u32 i = 0; i < n; ++i) RX3_AddMaterialToElement(element, GetObjectMaterialSet(i, object));

  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (lightmaps == 1) {
    // Slot and texture can be used unchecked here, because a nonzero lightmap count means
    // GeomDrawHasDeviceTexture accepted them above.
    RX3_Texture* texture = object->FindLightmapSlot(0)->texture;
    element->AddTexture(kGeomDrawLightmapStage, texture->GetDeviceTexture(),
                        renderer ? renderer->GetSamplerPreset(kGeomDrawLightmapSampler) : nullptr);
    GeomDrawLightmapConstants(element, texture);
    RX3_SetElementDefine(element, RX3_kUseLightmap, true, true);
  } else if (lightmaps == 3) {
    // Slots 1, 2 and 3 go to stages 9, 10 and 11. The scale and offset come from slot 1 alone and
    // serve all three.
    for (u32 s = 1; s <= 3; ++s)
      element->AddTexture(kGeomDrawLightmapStage + s - 1, object->FindLightmapSlot(s)->texture->GetDeviceTexture(),
                          renderer ? renderer->GetSamplerPreset(kGeomDrawDirectionalSampler) : nullptr);
    GeomDrawLightmapConstants(element, object->FindLightmapSlot(1)->texture);
    RX3_SetElementDefine(element, RX3_kUseRnm, true, true);
  }
  if (!(object->GetRenderMask() & kGeomDrawSunShadowRenderBit))
    RX3_SetElementDefine(element, RX3_kUseSunShadow, false, false);
  // The element points at the shared binding, so BuildGeometryBinding has to run first, as it does
  // in PrepareDraw.
  element->SetGeometry(m_Binding);
  element->StampFrame();
}

// ---- per stamp ----

bool RX3_geometric::NeedsUpdate() const {
  // Either a range list that changes per object or the deformer can ask for updates. The first
  // modifier flagged as a deformer gives the final answer; later ones are not consulted.
  if (m_RangeList && m_RangeList->WantsPerObjectUpdate()) return true;
  // The deformer is the first modifier flagged as one (asked before the visual has found it).
  for (const RX3_GeometryModifier* m = m_Modifiers; m; m = m->next)
    if (m->flags & RX3_GeometryModifier::kDeformer) return m->NeedsUpdate();
  return false;
}

void RX3_geometric::PrepareDraw(RX3_SceneObject* object, u32 context) {
  // Nothing can be drawn from a visual without a device form (its build stopped).
  if (!object || !m_VertexChunk || !m_RangeList) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_RenderElement* element = object->GetRenderElement(0);
  // The full build happens once per object and frame. Its order matters: materials are refreshed
  // before their packets are counted, and the binding exists before the element refers to it.
  // Later calls in the frame go straight to the per-stamp work, unless the pass mask asks for
  // another material refresh.
  if (!element || element->stamp != RX3_FrameCounter) {
    RefreshMaterialSets(object);
    if (!m_Binding || m_Binding->stamp != RX3_FrameCounter) BuildGeometryBinding();
    BuildRenderElement(object);
    // Fetched again because the build may have put a different element, or null, on the object.
    element = object->GetRenderElement(0);
    object->SetDrawPrepStamp(GeomDrawUpdateStamp(renderer));
  } else if (object->GetPassMask() & kGeomDrawRefreshPassBit) {
    RefreshMaterialSets(object);
  }
  if (!element) return;

  // Read before the end of the method overwrites it, so the probe code below can tell whether this
  // element was already prepared at the current scene counter.
  const u32 prepared = element->preparedStamp;
  const u32 update = GeomDrawUpdateStamp(renderer);
  // A local copy: the deformer and the modifiers work on it before it is stored in the element,
  // and the object's own matrix is left alone.
  mth::Matrix44 matrix = object->GetWorldMatrix();
  if (m_Deformer) m_Deformer->PrepareDrawMatrix(object, matrix, element, update);
  if (m_Flags & kDeformedPositions) UpdateDeformedPositions(object, matrix);

  RX3_ObjectLighting* lighting = RX3_ObjectLighting::Get();
  // A zero context skips the light setup, even for a forward-lit object.
  if (context && lighting && GeomDrawForwardLit(object)) lighting->SetupObjectLights(object, element);

  const RX3_RenderParams* params = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  if (element->flags & GRD_RenderElement::kSmallLight) {
    // The low two bits choose one of four viewport masks: a byte parameter of 6 picks entry 2.
    if (params) element->viewportWord = params->masks[object->GetByteParameter() & 3u];
  } else if (object->GetDisplayCategory() >= kGeomDrawProbeCategory) {
    if (auto* block = reinterpret_cast<RX3_ProbeBlock*>(element->LargeLight())) {
      const u32 generation = renderer ? renderer->GetProbeGeneration() : 1;
      bool lookUp = false;
      // A block from another generation loses its cached probe at once, but is looked up only with
      // a nonzero context and at most at the first preparation for a scene counter value. With a
      // matching generation, only a moved object is looked up.
      if (block->generation != generation) {
        block->cached = RX3_ProbeBlock::kNone;
        lookUp = context && prepared < update;
      } else {
        lookUp = (object->GetFlags() & RX3_Object::kFlagMoved) != 0;
      }
      // The moved flag is cleared only when the lookup succeeds, so a failed one leaves it raised
      // for a later call.
      if (lookUp && lighting && lighting->UpdateProbeLighting(object, element))
        object->SetFlags(0, RX3_Object::kFlagMoved);
      // Read after the lookup, so a set index changed by it takes effect in the same call.
      if (params) element->viewportWord = params->masks[block->setIndex & 3u];
    }
  }
  element->SetMatrix3x4(matrix);

  RX3_RangeList* list = m_RangeList;
  if (list->WantsPerObjectUpdate()) {
    // The list is recomputed for this object and the shared binding then follows it, so the
    // binding's starts describe the object prepared last.
    list->UpdateForObject(object, renderer ? renderer->GetCurrentViewRecord() : nullptr);
    if (GRD_GeometryBinding* binding = m_Binding) {
      for (u32 slot = 0; slot < 2 && slot < list->GetChunkCount(); ++slot)
        if (const RX3_IndexChunk* chunk = list->GetChunk(slot)) {
          binding->indexBuffer = chunk->buffer;
          binding->vertexCount = chunk->first;
        }
      const u32 n = GetDrawRangeCount();
      // Only the starts are rewritten; primitive counts stay as BuildGeometryBinding set them. The
      // bound on rangeCount covers a binding built with fewer ranges than the list has now.
      for (u32 i = 0; i < n && i < binding->rangeCount; ++i) binding->SetRangeStart(i, list->GetRange(i).start);
      if (m_ExtraRange && m_ExtraRangeType && m_ExtraRangeIndex < list->GetRangeCount() && n < binding->rangeCount)
        binding->SetRangeStart(n, list->GetRange(m_ExtraRangeIndex).start);
    }
  }
  // Written last, since the probe test above needs the earlier value.
  element->preparedStamp = update;
}

// ---- CPU-deformed positions ----

void RX3_geometric::UpdateDeformedPositions(RX3_SceneObject* object, mth::Matrix44& matrix) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!object || !renderer || !(m_VertexFormat & RX3_VertexFlags::kStreamPosition)) return;
  GRD_RenderElement* element = object->GetRenderElement(0);
  RX3_GeometryChunk* chunk = object->GetPooledChunk(1);
  // Deforming is skipped when the object's chunk already matches this LOD and frame. The stream is
  // still attached at the end, because a rebuilt element starts with an empty placeholder.
  if (!GeomDrawChunkCurrent(chunk, GeomDrawDeformedStamp(object, renderer))) {
    RX3_DeformWorkspace& workspace = RX3_GetDeformWorkspace();
    workspace.Prepare(m_PointCount, m_Points, m_NormalCount, m_Normals);
    // The modifiers run in list order on the one workspace, so reordering the list can change the
    // result.
    for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next)
      if (!(m->flags & RX3_GeometryModifier::kNoCpuDeform)) m->Deform(object, workspace, matrix);
    // Created once and kept in the object's pooled slot 1; later frames refill the same chunk.
    if (!chunk) {
      chunk = RX3_GeometryChunk::Create();
      object->SetPooledChunk(1, chunk);
    }
    FillDeformedPositionStream(chunk, object);
    if (m_Binding) {
      // The stream now holds plain floats, so the constant for short positions is replaced by 0,
      // 0, 0, 1.
      m_Binding->geometryConstant[0] = m_Binding->geometryConstant[1] = m_Binding->geometryConstant[2] = 0.0f;
      m_Binding->geometryConstant[3] = 1.0f;
    }
  }
  const s32 stream = element ? GeomDrawDeformedStream(element) : -1;
  if (stream >= 0 && chunk && chunk->buffer)
    element->SetStreamChunk(static_cast<u32>(stream), chunk->buffer, chunk->offset, 0);
}

void RX3_geometric::FillDeformedPositionStream(RX3_GeometryChunk* chunk, RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!chunk || !object || !renderer || !m_RangeList) return;
  // Repeats the caller's test, so a direct call with a current chunk does not allocate and write a
  // second time.
  if (GeomDrawChunkCurrent(chunk, GeomDrawDeformedStamp(object, renderer))) return;
  const u32 count = m_RangeList->GetVertexCount();
  // Every vertex needs its point map entry.
  if (!count || !m_VertexPointMap || count > m_VertexPointMapCount) return;
  RX3_DynamicBuffer& buffer = renderer->GetDynamicBuffer();
  // Twelve bytes per vertex, three floats. On failure the method leaves without the unlock, which
  // belongs only to a successful allocation.
  auto* out = static_cast<f32*>(buffer.AllocateVertices(count * 12, object->GetLodIndex(), chunk));
  if (!out) return;
  const RX3_DeformWorkspace& workspace = RX3_GetDeformWorkspace();
  for (u32 i = 0; i < count; ++i) {
    // Maps render vertices back to shared points: a map of 0, 1, 1 writes point 1 twice. A point
    // beyond the workspace count becomes the origin, which keeps the read inside the output.
    const u32 point = m_VertexPointMap[i];
    const mth::Vector3 p = point < workspace.pointCount ? workspace.output[point] : mth::Vector3{0.0f, 0.0f, 0.0f};
    out[3 * i] = p.x;
    out[3 * i + 1] = p.y;
    out[3 * i + 2] = p.z;
  }
  buffer.UnlockVertexBuffer();
}
