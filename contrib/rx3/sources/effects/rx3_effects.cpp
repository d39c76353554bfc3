/*
 * Turns the parameter block of a procedural effect (lines, lightning, flares or lasso) into
 * vertices, indices and a draw item. Command records change the parameters, Simulate advances the
 * type's data and refits the bounds, and PrepareDraw then sizes the buffers, writes the frame's
 * vertices and fills the binding and render element. The counts tie these steps together:
 * ComputeCounts derives them from the block, and BuildGeometry, the index pattern and the vertex
 * lock all use them. Geometry must be freed before it can be built again, and frame stamps keep
 * repeated draws in one frame from redoing the work.
 */
#include "contrib/rx3/sources/effects/rx3_effects.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/rx3_forwardlit.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// The record's data, or null when the record is shorter than its data offset plus size.
const u8* EffectRecordData(const CommandRecord* record, u32 size) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  // The length is measured from the start of the record, so it must cover the offset as well as
  // the payload. An offset inside the header is refused too, since the data would overlap the
  // header's own fields.
  if (header->dataOffset < sizeof(*header) || header->length < header->dataOffset + size) return nullptr;
  return reinterpret_cast<const u8*>(record) + header->dataOffset;
}

}  // namespace

// The embedded draw object points back at this effect as its visual, and both share one box
// volume. If the box cannot be had, the effect simply stays without a volume, which Simulate
// checks for.
RX3_EFFects::RX3_EFFects() {
  m_Kind = kKindPlain;
  m_DrawObject.SetVisual(this);
  m_Bounds3.SetUnit();
  m_Reference.SetIdentity();
  // The pooled construction holds the box pool's lock while it takes the block.
  if (OOBox* box = NewPooledVolume<OOBox>()) {
    SetBoundingVolume(box);
    box->Release();  // the visual's reference is the one it keeps
    m_DrawObject.SetBoundingVolume(box);
  }
  m_DrawObject.SetRenderMask(kRenderMask);
}

RX3_EFFects::~RX3_EFFects() { Clear(); }

void RX3_EFFects::Release() {
  // A false result from the loader ends the call here, with the effect kept. Without a loader the
  // base release runs at once.
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  RX3_Visual::Release();
}

// Returns 1 when a parameter was applied, and 0 for a null record, another record kind, an unknown
// id or a payload that is too short. Each payload starts with a 4-byte parameter id followed by
// the value, so a float or integer needs 8 bytes. The values are copied out with memcpy because
// the payload need not be aligned for their types.
u32 RX3_EFFects::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->kind != RX3_Renderer::kRecordCommand) return 0;
  u32 id = 0;
  switch (header->id) {
    case kCommandVector:
      if (const u8* data = EffectRecordData(record, 4 + sizeof(mth::Vector3))) {
        mth::Vector3 value;
        std::memcpy(&id, data, 4);
        std::memcpy(&value, data + 4, sizeof(value));
        SetVectorParam(id, value);
        return 1;
      }
      return 0;
    case kCommandFloat:
      if (const u8* data = EffectRecordData(record, 8)) {
        f32 value = 0.0f;
        std::memcpy(&id, data, 4);
        std::memcpy(&value, data + 4, 4);
        SetFloatParam(id, value);
        return 1;
      }
      return 0;
    case kCommandInt:
      if (const u8* data = EffectRecordData(record, 8)) {
        s32 value = 0;
        std::memcpy(&id, data, 4);
        std::memcpy(&value, data + 4, 4);
        SetIntParam(id, value);
        return 1;
      }
      return 0;
    case kCommandMultiMaterial:
      if (const u8* data = EffectRecordData(record, 4 + sizeof(RX3_MultiMaterial*))) {
        RX3_MultiMaterial* multiMaterial = nullptr;
        // The first 4 bytes are skipped because the multi-material setter takes no parameter id.
        // The pointer therefore sits at offset 4, which is not an 8-byte boundary relative to the
        // data.
        std::memcpy(static_cast<void*>(&multiMaterial), data + 4, sizeof(multiMaterial));
        SetObjectMultiMaterial(multiMaterial);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

void RX3_EFFects::SetDirty(RX3_SceneObject* object) {
  if (object && object->GetOverride()) RX3_MultiMaterial::RefreshSets(object->GetOverride());
  // The old geometry has to go first, because BuildGeometry does nothing while an index set or
  // element table exists. ComputeCounts may already rebuild when the point count changed, and the
  // BuildGeometry call after it then returns 0.
  InvalidateGeometry();
  FreeGeometry();
  ComputeCounts();
  BuildGeometry();
  // A rebuilt element table is zeroed, so the material index has to be written into it again.
  if (m_Elements) m_Elements[0].material = m_MaterialIndex;
  if (object) object->UpdatePassMask();
}

// Leaves the current declaration as it is when the renderer, its format cache or the format is not
// available. Callers that find it null try again later, as PrepareDraw does on each draw.
void RX3_EFFects::FetchDeclaration() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
  if (RX3_VertexFormat* format = formats ? formats->FindOrCreate(kVertexFormat) : nullptr)
    m_Declaration = format->GetDeclaration(0);
}

u32 RX3_EFFects::ComputeVertexFormat() {
  FetchDeclaration();
  return kVertexFormat;
}

void RX3_EFFects::SetEffectType(u16 type) {
  // The old block is freed while the old type is still set, because the typed getters return a
  // block only when m_EffectType matches.
  FreeTypeData();
  m_EffectType = type;
  u32 size = 0;
  if (type == kTypeLines) size = sizeof(RX3_LineBlock);
  if (type == kTypeLightning) size = sizeof(RX3_LightningBlock);
  if (type == kTypeFlares) size = sizeof(RX3_FlareBlock);
  if (type == kTypeLasso) size = sizeof(RX3_LassoBlock);
  if (!size) return;
  m_TypeData = mem::AllocatorAlloc(size, 16);
  // A failed allocation leaves the type set without a block. The typed getters then return null
  // and ComputeCounts yields zero counts, so nothing is drawn.
  if (!m_TypeData) return;
  std::memset(m_TypeData, 0, size);
  if (type == kTypeLines) InitLine();
  if (type == kTypeLightning) InitLightning();
  if (type == kTypeFlares) InitFlare();
  if (type == kTypeLasso) InitLasso();
}

// The points and the lasso's data hang off the block, so they are freed before the block that
// holds their pointers.
void RX3_EFFects::FreeTypeData() {
  FreeLightningPoints();
  FreeLasso();
  if (m_TypeData) mem::AllocatorFree(m_TypeData);
  m_TypeData = nullptr;
}

// Setting the same multi-material again returns early and leaves the reference counts alone.
// Otherwise the draw object is switched and the new reference taken before the previous one is
// dropped, so the draw object does not point at a released multi-material.
void RX3_EFFects::SetObjectMultiMaterial(RX3_MultiMaterial* multiMaterial) {
  RX3_MultiMaterial* previous = m_DrawObject.GetOverride();
  if (previous == multiMaterial) return;
  m_DrawObject.SetMultiMaterial(multiMaterial);
  if (multiMaterial)
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(multiMaterial);
  if (previous) RX3_MultiMaterial::Release(previous);
}

RX3_EFFects::Counts RX3_EFFects::CountsOf(u16 type, u32 n, u32 strips) {
  switch (type) {
    case kTypeLines:
      return {4, 6, 2};
    case kTypeLightning:
      // Each of the n points and both ends gets a pair of vertices, and each gap between pairs is
      // one quad. With n = 3 that is 5 pairs, so 10 vertices, and 4 quads, so 24 indices and 8
      // triangles.
      return {2 * n + 4, 6 * n + 6, 2 * n + 2};
    case kTypeFlares:
      // A fan of 0 or 1 falls under the minimum; from a fan of 2 the formula applies and gives 6
      // vertices, 18 indices and 6 triangles.
      if (n + 4 < 6) return {6, 12, 4};
      return {n + 4, 9 * n, 3 * n};
    case kTypeLasso:
      return {2 * strips * (n + 2), 6 * strips * (n + 1), 2 * strips * (n + 1)};
    default:
      return {0, 0, 0};
  }
}

u32 RX3_EFFects::FlareFanCount() const {
  const RX3_FlareBlock* flare = GetFlare();
  return flare ? flare->fanCount : 0;
}

// The typed getters return null for the other types, so at most one branch matches. Lines end in
// FlareFanCount, which gives 0 without a flare block.
u32 RX3_EFFects::TypeCount() const {
  if (const RX3_LightningBlock* lightning = GetLightning()) return lightning->count;
  if (const RX3_LassoBlock* lasso = GetLasso()) return lasso->count;
  return FlareFanCount();
}

// Each type with a variable count has its own cache slot. Null tells ComputeCounts that the type
// has a fixed size and needs no rebuild for a changed count.
u32* RX3_EFFects::CachedCount() {
  switch (m_EffectType) {
    case kTypeLightning:
      return &m_CachedLightningSegments;
    case kTypeFlares:
      return &m_CachedFlareCount;
    case kTypeLasso:
      return &m_CachedLassoSegments;
    default:
      return nullptr;
  }
}

// Runs on each draw, so the buffers are rebuilt only when the count differs from the cached one.
// For example, lightning going from 7 to 15 points grows from 18 to 34 vertices, and the old index
// chunk would be too short. The new counts are stored before the rebuild because BuildGeometry
// sizes the buffers from them.
void RX3_EFFects::ComputeCounts() {
  const u32 n = TypeCount();
  const RX3_LassoBlock* lasso = GetLasso();
  const u32 strips = lasso && lasso->mode == 1 ? 2 : 1;
  const Counts counts = m_TypeData ? CountsOf(m_EffectType, n, strips) : Counts{0, 0, 0};
  m_ElementCount = 1;
  m_VertexCount = counts.vertices;
  m_IndexCount = counts.indices;
  m_TriangleCount = counts.triangles;
  m_DynamicIndices = m_EffectType == kTypeFlares ? 1 : 0;
  m_GeometryType = m_EffectType;
  u32* cached = CachedCount();
  if (!cached || *cached == n) return;
  InvalidateGeometry();
  FreeGeometry();
  BuildGeometry();
  *cached = n;
}

// The position counts indices, not bytes. Any size other than 1 or 4 is written as 16 bits, and
// narrower sizes cut off the value's high bits.
void RX3_EFFects::WriteIndex(void* data, u32 indexSize, u32 at, u32 value) {
  if (indexSize == 1)
    static_cast<u8*>(data)[at] = static_cast<u8>(value);
  else if (indexSize == 4)
    static_cast<u32*>(data)[at] = value;
  else
    static_cast<u16*>(data)[at] = static_cast<u16>(value);
}

u32 RX3_EFFects::BuildGeometry() {
  if (m_VertexCount == 0 || m_IndexSet || m_Elements) return 0;
  // Mode 1 gets a chunk with storage of its own, sized for the current vertex count. Other modes
  // get a bare chunk record, and in mode 2 LockVertices passes it to the dynamic buffer for space
  // each frame.
  if (!m_VertexChunk)
    m_VertexChunk = m_BufferMode == 1 ? RX3_DynamicBuffer::CreateStaticChunk(m_VertexCount * kVertexBytes,
                                                                              "Internal/Effects", false)
                                      : RX3_GeometryChunk::Create();
  // A new chunk holds no frame's vertices yet.
  if (m_VertexChunk) m_VertexChunk->stamp |= kStaleStamp;
  m_Elements = static_cast<RX3_EffectElement*>(mem::AllocatorAlloc(sizeof(RX3_EffectElement), 4));
  if (m_Elements) std::memset(m_Elements, 0, sizeof(RX3_EffectElement));
  m_IndexSet = new RX3_RangeList(1, 1, RX3_RangeList::kIndexedList);
  if (m_GeometryType == kTypeFlares) {
    // The flare code supplies the indices every frame.
    m_IndexSet->SetChunkRecord(0, m_IndexCount, 2, 0);
  } else {
    m_IndexSet->AllocateChunk(0, m_IndexCount, 2, "Internal/Effects", 0, 0);
    FillIndices();
  }
  ++m_BuildCount;
  return 1;
}

// Writes the index pattern once per build, since for these types only the vertices change from
// frame to frame. A failed lock leaves the indices unwritten.
void RX3_EFFects::FillIndices() {
  RX3_IndexChunk* chunk = m_IndexSet->GetChunk(0);
  void* data = nullptr;
  if (!RX3_IndexChunk::Lock(chunk, &data)) return;
  const u32 size = chunk->indexSize;
  const u32 limit = chunk->count;
  u32 at = 0;
  // One quad (a, b, c, d) as the triangles (a, b, c) and (c, d, a), kept inside the chunk.
  auto quad = [&](u32 a, u32 b, u32 c, u32 d) {
    const u32 q[6] = {a, b, c, c, d, a};
    for (u32 v : q)
      if (at < limit) WriteIndex(data, size, at++, v);
  };
  const u32 n = TypeCount();
  if (m_GeometryType == kTypeLines) {
    quad(0, 1, 2, 3);
  } else if (m_GeometryType == kTypeLightning) {
    // Neighbouring quads share a vertex pair. With n = 1 the quads are (0, 1, 3, 2) and (2, 3, 5,
    // 4), and the first is written as 0, 1, 3, 3, 2, 0.
    for (u32 i = 0; i <= n; ++i) quad(2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2);
  } else if (m_GeometryType == kTypeLasso) {
    const RX3_LassoBlock* lasso = GetLasso();
    const u32 strips = lasso && lasso->mode == 1 ? 2 : 1;
    u32 base = 0;
    for (u32 s = 0; s < strips; ++s) {
      for (u32 i = 0; i <= n; ++i, base += 2) quad(base, base + 2, base + 3, base + 1);
      // Steps over the strip's last vertex pair so that the two strips are not joined. With n = 1
      // the first strip uses vertices 0 to 5, the loop leaves base at 4, and the second strip
      // starts at 6.
      base += 2;
    }
  }
  RX3_IndexChunk::Unlock(chunk);
}

void RX3_EFFects::InvalidateChunks(RX3_RangeList* indexSet, RX3_GeometryChunk* vertexChunk) {
  if (indexSet && indexSet->GetChunkCount()) indexSet->FreeChunks();
  // Sets the low 30 bits of the stamp. LockVertices compares them with a 24-bit frame number,
  // which can never equal 0x3FFFFFFF, so the next lock is not mistaken for a repeat.
  if (vertexChunk) vertexChunk->stamp |= kStaleStamp;
}

// The pointers are taken by reference and set to null, which is what lets BuildGeometry run again
// afterwards.
void RX3_EFFects::FreeChunks(RX3_RangeList*& indexSet, RX3_GeometryChunk*& vertexChunk,
                             RX3_EffectElement*& elements) {
  delete indexSet;
  indexSet = nullptr;
  RX3_GeometryChunk::Release(vertexChunk);
  vertexChunk = nullptr;
  if (elements) mem::AllocatorFree(elements);
  elements = nullptr;
}

void RX3_EFFects::InvalidateGeometry() { InvalidateChunks(m_IndexSet, m_VertexChunk); }

void RX3_EFFects::FreeGeometry() { FreeChunks(m_IndexSet, m_VertexChunk, m_Elements); }

// Also run by the destructor. The draw object lets go of its multi-material before the reference
// is released, and the shared volume is dropped from both the visual and the draw object.
void RX3_EFFects::Clear() {
  FreeTypeData();
  InvalidateGeometry();
  FreeGeometry();
  m_Declaration = nullptr;
  if (m_Binding) m_Binding->Delete();
  m_Binding = nullptr;
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) {
    m_DrawObject.SetMultiMaterial(nullptr);
    RX3_MultiMaterial::Release(multiMaterial);
  }
  SetBoundingVolume(nullptr);
  m_DrawObject.SetBoundingVolume(nullptr);
}

void RX3_EFFects::InitDrawObject() {
  m_DrawObject.SetMatrixFromTransform(mth::IdentityTransform);
  m_DrawObject.SetBoundingVolume(m_Bounds);
  if (!m_Declaration) FetchDeclaration();
}

// The destination takes its own reference on the multi-material and a clone of the volume, so the
// two effects can change their bounds separately. The clone's first reference is released once the
// destination holds it. BuildGeometry comes last and works from the destination's own counts, so
// it builds nothing while its vertex count is 0.
void RX3_EFFects::CopyTo(RX3_EFFects& destination) const {
  RX3_SceneObject& target = destination.m_DrawObject;
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) destination.SetObjectMultiMaterial(multiMaterial);
  destination.m_Bounds3 = m_Bounds3;
  BoundingVolume* clone = m_Bounds ? m_Bounds->Clone() : nullptr;
  destination.SetBoundingVolume(clone);
  if (clone) clone->Release();
  target.SetMatrixFromTransform(mth::IdentityTransform);
  target.SetBoundingVolume(destination.m_Bounds);
  if (!destination.m_Declaration) destination.FetchDeclaration();
  target.SetDrawOrder(m_DrawObject.GetDrawOrder());
  target.SetPassMask(m_DrawObject.GetPassMask());
  destination.BuildGeometry();
}

// Works on the embedded draw object whatever object is passed in. A step of 0 skips the
// lightning's subdivision, but the bounds are still refitted and the point count, flare and lasso
// updates still run.
void RX3_EFFects::Simulate(RX3_SceneObject*, f32 step) {
  if (step != 0.0f && m_EffectType == kTypeLightning) UpdateLightning(step);
  if (BoundingVolume* volume = m_DrawObject.GetBoundingVolume()) {
    volume->SetFromBounds(m_Bounds3);
    m_DrawObject.UpdateBounds();
  }
  if (m_EffectType == kTypeLightning) ApplyLightningCount();
  if (m_EffectType == kTypeFlares) UpdateFlare();
  if (m_EffectType == kTypeLasso) UpdateLasso();
}

// ---- the frame's drawing ----

bool RX3_EFFects::LockVertices(RX3_EffectVertex** out) {
  *out = nullptr;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!m_VertexChunk || !renderer) return false;
  RX3_DynamicBuffer& dynamic = renderer->GetDynamicBuffer();
  const u32 frame = static_cast<u32>(dynamic.GetFrameCounter()) & 0xFFFFFFu;
  // A matching stamp means that this frame's vertices are already in place, so a second draw in
  // the same frame reuses them. The mask leaves the stamp's top two bits out of the comparison.
  if ((m_VertexChunk->stamp & 0x3FFFFFFFu) == frame) return false;
  if (m_BufferMode == 2)
    *out = static_cast<RX3_EffectVertex*>(dynamic.AllocateVertices(m_VertexCount * kVertexBytes, 0, m_VertexChunk));
  else if (m_BufferMode == 1)
    *out = static_cast<RX3_EffectVertex*>(dynamic.LockChunk(m_VertexChunk, true));
  return *out != nullptr;
}

// Call only after LockVertices returned true, and with the buffer mode unchanged, because the mode
// selects which unlock matches the lock.
void RX3_EFFects::UnlockVertices() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (m_BufferMode == 1) RX3_DynamicBuffer::UnlockChunk(m_VertexChunk);
  if (m_BufferMode == 2 && renderer) renderer->GetDynamicBuffer().UnlockVertexBuffer();
}

void RX3_EFFects::BuildFrameGeometry() {
  if (!m_VertexCount || !m_IndexSet) return;
  if (m_Elements) m_Elements[0].material = m_MaterialIndex;
  m_IndexSet->SetRange(0, {0, 0, 0, m_IndexCount});
  // This field carries the vertex count to the binding, where BuildGeometryBinding and PrepareDraw
  // read it back. It is set before the lock so that it also holds when the vertices were already
  // written in this frame.
  if (RX3_IndexChunk* chunk = m_IndexSet->GetChunk(0)) chunk->first = m_VertexCount;
  RX3_EffectVertex* out = nullptr;
  if (!LockVertices(&out)) return;
  // Vertices the type's writer does not reach stay at zero, so triangles made only of them
  // collapse to a point instead of showing old buffer contents.
  std::memset(static_cast<void*>(out), 0, m_VertexCount * kVertexBytes);
  if (m_EffectType == kTypeLines) WriteLine(out);
  if (m_EffectType == kTypeLightning) WriteLightning(out);
  if (m_EffectType == kTypeLasso) WriteLasso(out);
  UnlockVertices();
  ++m_FrameBuildCount;
}

// The object may be null, but the visual must not be, since it is asked whenever the object brings
// no multi-material.
RX3_MaterialSet* RX3_EFFects::DrawMaterialSet(const RX3_SceneObject* object, const RX3_Visual* visual, u16 index) {
  RX3_MultiMaterial* multiMaterial = object && object->GetOverride() ? object->GetOverride() : visual->GetMultiMaterial();
  if (multiMaterial) return RX3_MultiMaterial::GetMaterialSet(multiMaterial, index, object);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetDefaultMaterialSet() : nullptr;
}

void RX3_EFFects::RefreshDrawPackets(RX3_SceneObject* object) {
  if (RX3_MaterialSet* set = DrawMaterialSet(object, this, m_MaterialIndex)) set->RefreshDrawPackets();
}

void RX3_EFFects::BuildGeometryBinding() {
  if (!m_IndexSet || !m_VertexChunk) return;
  // The binding takes its materials from the embedded draw object, not from the object being
  // drawn. An object with its own multi-material gets that set through its render element in
  // SetupDrawItem.
  RX3_MaterialSet* set = DrawMaterialSet(&m_DrawObject, this, m_MaterialIndex);
  const u32 packets = set ? set->CountDrawPackets() : 0;
  m_Binding = GRD_GeometryBinding::Reuse(m_Binding, 1, 1, packets);
  if (!m_Binding) return;
  m_Binding->AddStream(m_VertexChunk->buffer, kVertexBytes, m_VertexChunk->offset, 0);
  if (const RX3_IndexChunk* chunk = m_IndexSet->GetChunk(0)) {
    m_Binding->indexBuffer = chunk->buffer;
    m_Binding->vertexCount = chunk->first;
  }
  const RX3_DrawRange& range = m_IndexSet->GetRange(0);
  RX3_AddMaterialRange(m_Binding, range.start, range.count, m_IndexSet->GetKind(), set);
  // The stamp lets PrepareDraw fill the binding once per frame and only repoint its buffers on
  // later draws.
  m_Binding->StampFrame();
}

void RX3_EFFects::SetupDrawItem(RX3_SceneObject* object) {
  // Only an object with its own multi-material needs a material in the element; otherwise the
  // material range in the binding serves.
  const bool own = object->GetOverride() != nullptr;
  RX3_MaterialSet* set = own ? DrawMaterialSet(object, this, m_MaterialIndex) : nullptr;
  const GRD_RenderElement::Request request = {
      0, own ? 1u : 0u, set ? set->CountDrawPackets() : 0u, 0, 0, 0, RX3_EffectForwardLit(object), false, false};
  GRD_RenderElement* element = GRD_RenderElement::Reuse(object->GetRenderElement(0), request);
  // Stored before the null check, so the object's slot always holds what Reuse returned and not an
  // element that was given up.
  object->SetRenderElement(element, 0);
  if (!element) return;
  RX3_FillObjectElement(element, object, 0);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
  RX3_BindGeometricElement(element, formats ? formats->FindOrCreate(kVertexFormat) : nullptr);
  if (own) RX3_AddMaterialToElement(element, set);
  element->SetGeometry(m_Binding);
  element->StampFrame();
}

// The order matters: counts first, then the frame's vertices, then the draw packets, which are
// refreshed before the binding and the element count them. The binding and the element are filled
// once per frame, while the stream, the vertex count and the world matrix are set again on each
// call.
void RX3_EFFects::PrepareDraw(RX3_SceneObject* object, u32) {
  if (!object) return;
  if (!m_IndexSet || !m_VertexChunk) {
    object->InvalidateRenderElements();
    return;
  }
  if (!m_Declaration) FetchDeclaration();
  ComputeCounts();
  if (!m_VertexCount) {
    // Nothing to draw (no type): the item is stale and its range draws nothing.
    object->InvalidateRenderElements();
    // Clears the range of a binding left from an earlier draw, so that it no longer draws the old
    // geometry.
    if (m_Binding && m_Binding->rangeCount) RX3_SetRangeCount(m_Binding, 0, 0, 0, m_IndexSet->GetKind());
    return;
  }
  if (m_EffectType == kTypeFlares)
    BuildFlareGeometry();
  else
    BuildFrameGeometry();
  // The counts and the builders may have freed and rebuilt the geometry since the first check, so
  // both pointers are tested again.
  if (!m_VertexChunk || !m_IndexSet) return;
  RefreshDrawPackets(object);
  if (!m_Binding || m_Binding->stamp != RX3_FrameCounter) BuildGeometryBinding();
  GRD_RenderElement* element = object->GetRenderElement(0);
  if (!element || element->stamp != RX3_FrameCounter) {
    SetupDrawItem(object);
    element = object->GetRenderElement(0);
  }
  if (m_Binding) {
    // The frame's vertices move with the dynamic buffer; the flares' indices with theirs.
    m_Binding->SetStream(0, m_VertexChunk->buffer, m_VertexChunk->offset, 0);
    const RX3_IndexChunk* chunk = m_IndexSet->GetChunk(0);
    m_Binding->vertexCount = chunk ? chunk->first : m_VertexCount;
    if (m_DynamicIndices) {
      if (chunk) m_Binding->indexBuffer = chunk->buffer;
      const RX3_DrawRange& range = m_IndexSet->GetRange(0);
      RX3_SetRangeCount(m_Binding, 0, range.start, range.count, m_IndexSet->GetKind());
    }
  }
  if (element) element->SetMatrix3x4(object->GetWorldMatrix());
}

u32 RX3_EFFects::ElementMaterialFlags(const RX3_EffectElement* elements, u32 count,
                                      RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object,
                                      const RX3_SceneObject& drawObject) {
  if (!multiMaterial || !multiMaterial->GetCount() || !elements) return RX3_PlainVisualKind::kPlainMaterialFlags;
  // Changed masks are recomputed before any set's combined flags are read.
  if (multiMaterial->IsChanged()) multiMaterial->RecomputeMasks();
  u32 flags = 0;
  for (u32 e = 0; e < count; ++e) {
    const u16 index = elements[e].material;
    const RX3_MaterialSet* set = nullptr;
    if (object) {
      set = RX3_MultiMaterial::GetMaterialSet(multiMaterial, index, object);
    } else if (index != 0xFFFF) {
      const RX3_MultiMaterial* own = drawObject.GetOverride() ? drawObject.GetOverride() : multiMaterial;
      // An index past the end takes the last set, so index 5 with 3 sets gives set 2. The count is
      // tested again because the draw object's multi-material may have replaced the one checked
      // above.
      if (own->GetCount()) set = own->GetSet(index < own->GetCount() ? index : own->GetCount() - 1u);
    }
    if (set) flags |= set->GetCombinedFlags();
  }
  return flags;
}

// Before the geometry is built the element table is null, and the plain material flags are
// returned.
u32 RX3_EFFects::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  return ElementMaterialFlags(m_Elements, m_ElementCount, multiMaterial, object, m_DrawObject);
}
