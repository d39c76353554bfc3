/*
 * Runs a trail visual from simulation to draw call. Simulate places the bounds and advances the
 * trail; PrepareDraw then has BuildFrameGeometry write the current vertices, at most once per
 * frame, and hooks them to the scene object's render element. Reset rebuilds buffers and trail
 * state together, because buffer sizes come from the trail's capacities. Parameter changes can be
 * made directly or pushed as command records, which come back through Execute and end in the same
 * setters. Rectangle trails keep one fixed index list, while the other kinds get new indices with
 * each build.
 */
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/trails/rx3_trailsim.h"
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

// A command record for the trail: header, parameter id and value, 32 bytes.
struct TrailParamRecord {
  RX3_Renderer::CommandHeader header;
  u32 id;
  // A vector fills 12 of these bytes and a float or integer 4; the rest stay zero.
  u8 value[16];
};
static_assert(sizeof(TrailParamRecord) == 32, "a trail parameter record is 32 bytes");

// Queues one parameter change for the trail; without a renderer or a trail the change is dropped
// silently. The size must not exceed the 16 bytes of the value field, since the copy has no check
// of its own.
void PushTrailParam(RX3_TRG* trail, u32 command, u32 id, const void* value, u32 size) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !trail) return;
  TrailParamRecord record = {};
  // The data offset equals the header size, so Execute sees the id as word 0 and the value from
  // byte 4. With a 32-byte record and a 12-byte header it gets 20 data bytes, enough for the 16
  // that a vector command needs.
  record.header = {trail, command, RX3_Renderer::kRecordCommand,
                   static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)), static_cast<u16>(sizeof(record))};
  record.id = id;
  std::memcpy(record.value, value, size);
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// Copies bytes instead of casting the pointer, so the offset needs no alignment. The caller must
// have checked that four bytes exist at that offset.
u32 TrailWord(const u8* data, u32 at) {
  u32 word = 0;
  std::memcpy(&word, data + at, 4);
  return word;
}

f32 TrailFloat(const u8* data, u32 at) {
  f32 value = 0.0f;
  std::memcpy(&value, data + at, 4);
  return value;
}

mth::Vector3 TrailVector(const u8* data, u32 at) {
  mth::Vector3 value;
  std::memcpy(&value, data + at, sizeof(value));
  return value;
}

}  // namespace

RX3_TRG::RX3_TRG() {
  m_Kind = kKindPlain;
  m_DrawObject.SetVisual(this);
  m_Bounds3.SetUnit();
  m_Reference.SetIdentity();
  // The creating reference is dropped as soon as the visual has the box, yet the box is used once
  // more afterwards. This relies on SetBoundingVolume keeping a reference of its own. When the
  // pool gives no box, the trail simply starts without a volume.
  if (OOBox* box = NewPooledVolume<OOBox>()) {
    SetBoundingVolume(box);
    box->Release();
    m_DrawObject.SetBoundingVolume(box);
  }
  m_DrawObject.SetRenderMask(kRenderMask);
}

RX3_TRG::~RX3_TRG() { Clear(); }

// With a loader present, teardown goes ahead only if the loader's release answers true; without
// one it always goes ahead.
void RX3_TRG::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  Clear();
  RX3_Visual::Release();
}

// Leaves the declaration untouched when the renderer or the format is not available yet.
// PrepareDraw and InitDrawObject try again as long as it is null.
void RX3_TRG::FetchDeclaration() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
  if (RX3_VertexFormat* format = formats ? formats->FindOrCreate(kVertexFormat) : nullptr)
    m_Declaration = format->GetDeclaration(0);
}

u32 RX3_TRG::ComputeVertexFormat() {
  FetchDeclaration();
  return kVertexFormat;
}

u32 RX3_TRG::MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) {
  if (multiMaterial && m_MaterialIndex != kNoMaterial && multiMaterial->GetCount()) {
    // An index past the end falls back to the last set: index 5 with 3 sets marks set 2. The count
    // was checked to be nonzero, so the subtraction cannot wrap.
    const u32 last = multiMaterial->GetCount() - 1u;
    if (RX3_MaterialSet* set = multiMaterial->GetSet(m_MaterialIndex < last ? m_MaterialIndex : last))
      set->m_Flags |= RX3_MaterialSet::kFlagRefresh;
  }
  return 1;
}

// While updates are suspended neither the bounds nor the trail moves, so the step is skipped and
// not saved up for later.
void RX3_TRG::Simulate(RX3_SceneObject*, f32 step) {
  if (const RX3_Renderer* renderer = RX3_Renderer::Get())
    if (renderer->IsUpdateSuspended()) return;
  // The local box follows the visual's position.
  if (BoundingVolume* volume = m_DrawObject.GetBoundingVolume()) {
    const mth::Vector3 offset = m_Reference.GetRow(3);
    // Works on a copy so that m_Bounds3 stays local; adding the offset in place would shift the
    // box further on each update. A local x range of -1 to 1 at position 10 gives 9 to 11.
    mth::Bounds placed = m_Bounds3;
    placed.min = placed.min + offset;
    placed.max = placed.max + offset;
    volume->SetFromBounds(placed);
    m_DrawObject.UpdateBounds();
  }
  if (m_Elements) m_Elements[0].material = m_MaterialIndex;
  RX3_TrailUpdate(*this, step);
}

// ---- the frame's drawing ----

bool RX3_TRG::BuildFrameGeometry() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_IndexChunk* chunk = m_IndexSet ? m_IndexSet->GetChunk(0) : nullptr;
  // A trail without capacity, chunks or renderer has nothing to build, and PrepareDraw then
  // invalidates the object's render elements.
  if (!renderer || !m_VertexChunk || !chunk || !m_VertexCount) return false;
  RX3_DynamicBuffer& dynamic = renderer->GetDynamicBuffer();
  // The counter is cut to 24 bits before the comparison, and the two top bits of the chunk's stamp
  // are left out of it.
  const u32 frame = static_cast<u32>(dynamic.GetFrameCounter()) & 0xFFFFFFu;
  // Built once per frame: the chunk carries the frame it was written in.
  if ((m_VertexChunk->stamp & 0x3FFFFFFFu) == frame) return true;
  // Mode 2 takes new space in the shared dynamic buffer, mode 1 locks the trail's own chunk. Any
  // other mode leaves the pointer null and the build fails.
  void* vertices = nullptr;
  if (m_BufferMode == 2)
    vertices = dynamic.AllocateVertices(m_VertexCount * kVertexBytes, 0, m_VertexChunk);
  else if (m_BufferMode == 1)
    vertices = dynamic.LockChunk(m_VertexChunk, true);
  if (!vertices) return false;
  // Rectangles use the list written by FillQuadIndices, so only the number of indices changes from
  // frame to frame and the range starts at 0.
  const bool staticIndices = RectData() != nullptr;
  void* indices = nullptr;
  u32 first = 0;
  if (!staticIndices) first = dynamic.AllocateIndices(m_IndexCount, 2, chunk, &indices);
  u32 indexCount = 0;
  // The capacities passed here bound what is written. If the index allocation failed, the index
  // capacity is 0 and the vertices are still written, but the range below ends up empty.
  const u32 vertexCount =
      RX3_TrailWriteGeometry(*this, static_cast<TrailVertex*>(vertices), m_VertexCount, static_cast<u16*>(indices),
                             staticIndices ? chunk->count : (indices ? m_IndexCount : 0), &indexCount);
  if (indices) dynamic.UnlockIndexBuffer();
  // Each mode must be unlocked by the counterpart of the call that locked it above.
  if (m_BufferMode == 1) RX3_DynamicBuffer::UnlockChunk(m_VertexChunk);
  if (m_BufferMode == 2) dynamic.UnlockVertexBuffer();
  if (!staticIndices && !indices) indexCount = 0;
  m_FrameVertexCount = vertexCount;
  m_FrameIndexCount = indexCount;
  if (m_Elements) m_Elements[0].material = m_MaterialIndex;
  // The start is where this frame's indices landed in the dynamic index buffer, or 0 for the fixed
  // rectangle list.
  m_IndexSet->SetRange(0, {0, 0, first, indexCount});
  // This field carries the vertex count to PrepareDraw, which copies it into the binding.
  chunk->first = vertexCount;
  ++m_FrameBuildCount;
  return true;
}

// Can run more than once in a frame: the binding and the element are set up only when their stamp
// is not the current frame's, while buffers, counts and matrix are refreshed on every call.
void RX3_TRG::PrepareDraw(RX3_SceneObject* object, u32) {
  if (!object) return;
  if (!m_Declaration) FetchDeclaration();
  if (!m_IndexSet || !m_VertexChunk || !m_VertexCount || !BuildFrameGeometry()) {
    // Without geometry for this frame the elements must be invalidated, or the object would keep
    // those of an earlier one.
    object->InvalidateRenderElements();
    return;
  }
  RX3_MaterialSet* set = RX3_EFFects::DrawMaterialSet(object, this, m_MaterialIndex);
  // The packets are refreshed first because their count sizes both the binding and the render
  // element below.
  if (set) set->RefreshDrawPackets();
  const RX3_IndexChunk* chunk = m_IndexSet->GetChunk(0);
  const RX3_DrawRange& range = m_IndexSet->GetRange(0);
  if (!m_Binding || m_Binding->stamp != RX3_FrameCounter) {
    // Reuse takes the old binding and may answer null, which is why the pointer is tested again
    // before each use here.
    m_Binding = GRD_GeometryBinding::Reuse(m_Binding, 1, 1, set ? set->CountDrawPackets() : 0);
    if (m_Binding) {
      m_Binding->AddStream(m_VertexChunk->buffer, kVertexBytes, m_VertexChunk->offset, 0);
      RX3_AddMaterialRange(m_Binding, range.start, range.count, m_IndexSet->GetKind(), set);
      m_Binding->StampFrame();
    }
  }
  GRD_RenderElement* element = object->GetRenderElement(0);
  if (!element || element->stamp != RX3_FrameCounter) {
    // Asks for one element entry with room for all draw packets of the set, or none when there is
    // no material set.
    const GRD_RenderElement::Request request = {
        0, 1u, set ? set->CountDrawPackets() : 0u, 0, 0, 0, RX3_EffectForwardLit(object), false, false};
    element = GRD_RenderElement::Reuse(object->GetRenderElement(0), request);
    object->SetRenderElement(element, 0);
    if (element) {
      RX3_FillObjectElement(element, object, 0);
      RX3_Renderer* renderer = RX3_Renderer::Get();
      RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
      RX3_BindGeometricElement(element, formats ? formats->FindOrCreate(kVertexFormat) : nullptr);
      RX3_AddMaterialToElement(element, set);
      element->SetGeometry(m_Binding);
      element->StampFrame();
    }
  }
  if (m_Binding) {
    // The frame's vertices and indices move with the dynamic buffers.
    m_Binding->SetStream(0, m_VertexChunk->buffer, m_VertexChunk->offset, 0);
    m_Binding->vertexCount = chunk ? chunk->first : 0;
    if (chunk) m_Binding->indexBuffer = chunk->buffer;
    RX3_SetRangeCount(m_Binding, 0, range.start, range.count, m_IndexSet->GetKind());
  }
  // Trails lie in world space.
  if (element) {
    mth::Matrix44 identity;
    identity.SetIdentity();
    element->SetMatrix3x4(identity);
  }
}

u32 RX3_TRG::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  return RX3_EFFects::ElementMaterialFlags(m_Elements, m_ElementCount, multiMaterial, object, m_DrawObject);
}

void RX3_TRG::InitDrawObject() {
  m_DrawObject.SetMatrixFromTransform(mth::IdentityTransform);
  m_DrawObject.SetBoundingVolume(m_Bounds);
  if (!m_Declaration) FetchDeclaration();
}

// Must run before BuildGeometry, which sizes its buffers from these numbers. The frame counts
// start at full capacity until the first build replaces them with what was really written.
void RX3_TRG::ComputeCounts() {
  m_ElementCount = 1;
  RX3_TrailCapacities(*this, &m_VertexCount, &m_IndexCount);
  m_FrameVertexCount = m_VertexCount;
  m_FrameIndexCount = m_IndexCount;
}

// Answers 0 and creates nothing for a trail without vertices. An existing vertex chunk and element
// array are kept, while the index set is always made anew.
u32 RX3_TRG::BuildGeometry() {
  if (m_VertexCount == 0) return 0;
  if (!m_VertexChunk) {
    // Mode 1 needs its storage now because the frame build only locks it; otherwise an empty chunk
    // record is enough, as AllocateVertices provides the space.
    m_VertexChunk = m_BufferMode == 1
                        ? RX3_DynamicBuffer::CreateStaticChunk(m_VertexCount * kVertexBytes, "Internal/TRG", false)
                        : RX3_GeometryChunk::Create();
  }
  if (!m_Elements && m_ElementCount) {
    m_Elements = static_cast<RX3_EffectElement*>(mem::AllocatorAlloc(m_ElementCount * sizeof(RX3_EffectElement), 4));
    // A fresh allocation has undefined contents, so the elements are zeroed before any field is
    // read.
    if (m_Elements) std::memset(m_Elements, 0, m_ElementCount * sizeof(RX3_EffectElement));
  }
  delete m_IndexSet;
  m_IndexSet = new RX3_RangeList(m_ElementCount, 1, RX3_RangeList::kIndexedList);
  if (RectData()) {
    m_IndexSet->AllocateChunk(0, m_IndexCount, 2, "Internal/TRG", 0, 0);
    FillQuadIndices();
  } else {
    // The trail code supplies these indices every frame.
    m_IndexSet->SetChunkRecord(0, m_IndexCount, 2, 0);
  }
  return 1;
}

// Writes two triangles per rectangle that share the diagonal from its first to its third corner.
// Rectangle 1 gives 4, 5, 6 and 6, 7, 4. This fixes the vertex order: four consecutive corners
// around the edge for each rectangle.
void RX3_TRG::FillQuadIndices() {
  RX3_IndexChunk* chunk = m_IndexSet ? m_IndexSet->GetChunk(0) : nullptr;
  void* data = nullptr;
  const TrailRectData* rect = RectData();
  if (!rect || !RX3_IndexChunk::Lock(chunk, &data)) return;
  const u32 limit = chunk->count;
  u32 at = 0;
  for (u32 q = 0; q < rect->capacity; ++q) {
    const u32 quad[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 2, 4 * q + 3, 4 * q};
    // The limit keeps writes inside the chunk even if the pool's capacity asks for more indices
    // than were allocated.
    for (u32 v : quad)
      if (at < limit) RX3_EFFects::WriteIndex(data, chunk->indexSize, at++, v);
  }
  RX3_IndexChunk::Unlock(chunk);
}

void RX3_TRG::InvalidateGeometry() { RX3_EFFects::InvalidateChunks(m_IndexSet, m_VertexChunk); }

void RX3_TRG::FreeGeometry() { RX3_EFFects::FreeChunks(m_IndexSet, m_VertexChunk, m_Elements); }

// Rebuilds everything from the trail's current settings. Old buffers go first, then the counts are
// taken again, then new buffers are made from them; another order would pair new counts with old
// buffers. The kind's own state is reset last, so points and samples start over.
void RX3_TRG::Reset() {
  RX3_Visual::SetDirty(&m_DrawObject);
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) RX3_MultiMaterial::RefreshSets(multiMaterial);
  m_DrawObject.ReleaseRenderElements();
  ReleaseBindingLinks();
  InvalidateGeometry();
  FreeGeometry();
  ComputeCounts();
  BuildGeometry();
  if (m_Elements) m_Elements[0].material = m_ElementMaterial;
  m_DrawObject.UpdatePassMask();
  RX3_TrailResetKind(*this);
  if (TrailSkidData* skid = SkidData()) RX3_TrailResetSkid(*skid);
  if (TrailXMenData* bones = mpt_XMen()) RX3_TrailResetBones(*bones);
}

// Called by both Release and the destructor, so the override and the binding are set to null and a
// second pass does not free them again.
void RX3_TRG::Clear() {
  RX3_TrailRelease(*this);
  InvalidateGeometry();
  FreeGeometry();
  m_Declaration = nullptr;
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) {
    // Detached before its release, so the draw object never holds a pointer to a material that may
    // be gone.
    m_DrawObject.SetMultiMaterial(nullptr);
    RX3_MultiMaterial::Release(multiMaterial);
  }
  SetBoundingVolume(nullptr);
  m_DrawObject.SetBoundingVolume(nullptr);
  if (m_Binding) {
    m_Binding->Delete();
    m_Binding = nullptr;
  }
}

// Copies material, bounds and draw settings, then builds the destination's buffers from the
// destination's own counts. Trail points are not copied. A source without an override leaves the
// destination's override in place.
void RX3_TRG::CopyTo(RX3_TRG& destination) const {
  RX3_SceneObject& target = destination.m_DrawObject;
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) {
    if (RX3_MultiMaterial* previous = target.GetOverride()) RX3_MultiMaterial::Release(previous);
    target.SetMultiMaterial(multiMaterial);
    // The destination needs a reference of its own because its Clear releases the override.
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(multiMaterial);
  }
  destination.m_Bounds3 = m_Bounds3;
  // The volume is cloned because Simulate moves it; a shared one would follow whichever trail was
  // updated last.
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

// ---- parameters ----

void RX3_TRG::SetFloatParam(u32 id, f32 value) { RX3_TrailSetFloat(*this, id, value); }

// Material index and draw order belong to the visual; all other ids go to the trail's data. The
// values are cut to 16 and 8 bits, so a draw order of 300 is stored as 44.
void RX3_TRG::SetIntParam(u32 id, s32 value) {
  if (id == kParamMaterialIndex) {
    m_MaterialIndex = static_cast<u16>(value);
  } else if (id == kParamDrawOrder) {
    m_DrawObject.SetDrawOrder(static_cast<u8>(value));
  } else {
    RX3_TrailSetInt(*this, id, value);
  }
}

void RX3_TRG::SetVectorParam(u32 id, const mth::Vector3& value) { RX3_TrailSetVector(*this, id, value); }

f32 RX3_TRG::GetFloatParam(u32 id) const { return RX3_TrailGetFloat(*this, id); }

s32 RX3_TRG::GetIntParam(u32 id) const {
  if (id == kParamMaterialIndex) return m_MaterialIndex;
  if (id == kParamDrawOrder) return m_DrawObject.GetDrawOrder();
  return RX3_TrailGetInt(*this, id);
}

mth::Vector3 RX3_TRG::GetVectorParam(u32 id) const {
  const mth::Vector3* stored = RX3_TrailGetVector(*this, id);
  // An id without a stored vector reads as zero, so a caller cannot tell it from a real zero
  // vector.
  return stored ? *stored : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// The change takes effect when Execute handles the record, so a getter called right after the push
// may still answer the old value.
void RX3_TRG::PushVectorParam(RX3_TRG* trail, u32 id, const mth::Vector3& value) {
  PushTrailParam(trail, kCommandVector, id, &value, sizeof(value));
}

void RX3_TRG::PushFloatParam(RX3_TRG* trail, u32 id, f32 value) {
  PushTrailParam(trail, kCommandFloat, id, &value, sizeof(value));
}

void RX3_TRG::PushIntParam(RX3_TRG* trail, u32 id, s32 value) {
  PushTrailParam(trail, kCommandInt, id, &value, sizeof(value));
}

// ---- records ----

u32 RX3_TRG::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  // The offset must lie past the header and within the record, which also keeps the size
  // subtraction below from wrapping. A malformed record answers 0.
  if (!header || header->dataOffset < sizeof(*header) || header->length < header->dataOffset) return 0;
  u8* data = reinterpret_cast<u8*>(record) + header->dataOffset;
  const u32 size = header->length - header->dataOffset;
  if (header->kind == RX3_Renderer::kRecordCommand) return ExecuteCommand(header->id, data, size);
  if (header->kind == RX3_Renderer::kRecordSet || header->kind == RX3_Renderer::kRecordGet)
    return ExecuteBoneProperty(header->kind, header->id, data, size);
  return 0;
}

// Answers 0 for an unknown command or too little data. A command that is well formed but does not
// fit this trail's kind, or names a bone out of range, changes nothing and still answers 1.
u32 RX3_TRG::ExecuteCommand(u32 command, const u8* data, u32 size) {
  TrailXMenData* bones = mpt_XMen();
  // The bone a bone command names, or null when it is past the bone count.
  auto bone = [&]() -> BoneTrail* {
    const u32 index = TrailWord(data, 0);
    return bones && bones->pt_Trail && index < bones->boneCount ? &bones->pt_Trail[index] : nullptr;
  };
  switch (command) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Commands 1 and 2 need a skid trail, 3 and 4 a rectangle trail. The size goes along because
      // it is not checked here.
      if ((command <= 2 ? m_TrailKind == kTrailSkid : m_TrailKind == kTrailRect) && m_Block)
        RX3_TrailKindCommand(*this, command, data, size);
      return 1;
    case 5:
      if (size < 4) return 0;
      if (TrailRectData* rect = RectData()) rect->recomputeNormal = TrailWord(data, 0);
      return 1;
    case 6:
      if (size < 4) return 0;
      if (TrailSkidData* skid = SkidData()) skid->request = static_cast<s32>(TrailWord(data, 0));
      return 1;
    case 7:
    case 8:
      if (size < 4 + sizeof(mth::Vector3)) return 0;
      if (BoneTrail* b = bone()) {
        (command == 7 ? b->t_vBoneOffset : b->t_vBoneDir) = TrailVector(data, 4);
        // The direction mode belongs to the whole block, so giving one bone a direction changes it
        // for all bones.
        if (command == 8) bones->directionMode = 7;
      }
      return 1;
    case 9:
      if (size < 8) return 0;
      if (BoneTrail* b = bone()) b->length = TrailFloat(data, 4);
      return 1;
    case 10:
    case 11:
    case 12:
      if (size < 4) return 0;
      if (BoneTrail* b = bone()) {
        if (command == 10) b->mode = 2;
        // Mode 3 can be entered only from mode 2; a bone in another mode ignores command 11.
        // Command 12 sets mode 0 from any mode.
        if (command == 11 && b->mode == 2) b->mode = 3;
        if (command == 12) b->mode = 0;
      }
      return 1;
    case kCommandVector:
      if (size < 4 + sizeof(mth::Vector3)) return 0;
      SetVectorParam(TrailWord(data, 0), TrailVector(data, 4));
      return 1;
    case kCommandFloat:
      if (size < 8) return 0;
      SetFloatParam(TrailWord(data, 0), TrailFloat(data, 4));
      return 1;
    case kCommandInt:
      if (size < 8) return 0;
      SetIntParam(TrailWord(data, 0), static_cast<s32>(TrailWord(data, 4)));
      return 1;
    default:
      return 0;
  }
}

// Handles set and get records for bone trails; other kinds answer 0. A get writes its answer over
// the first 4 data bytes of the record itself, where the sender reads it.
u32 RX3_TRG::ExecuteBoneProperty(u8 kind, u32 id, u8* data, u32 size) {
  if (!mpt_XMen() || id < kFirstBoneProperty || id > kLastBoneProperty || size < 4) return 0;
  if (kind == RX3_Renderer::kRecordSet) {
    SetBoneProperty(id, TrailWord(data, 0));
  } else {
    const u32 value = GetBoneProperty(id);
    std::memcpy(data, &value, 4);
  }
  return 1;
}

// The caller must have checked that the trail has a bone block. The value arrives as raw bits, and
// each property takes it either as a float or as an integer.
void RX3_TRG::SetBoneProperty(u32 id, u32 value) {
  TrailXMenData& bones = *mpt_XMen();
  f32 number = 0.0f;
  std::memcpy(&number, &value, 4);
  // Alpha is the top byte of the color: 0x80FFFFFF gives 128 / 255, about 0.502.
  auto alpha = [&] { bones.alpha = static_cast<f32>(bones.color >> 24) / 255.0f; };
  // The speed that takes the current alpha to zero over the fade time: alpha 0.5 over 2 seconds
  // gives 0.25 per second. A fade time of 0 gives speed 0 and avoids the division.
  auto fadeSpeed = [&] { bones.fadeSpeed = bones.fadeTime != 0.0f ? bones.alpha / bones.fadeTime : 0.0f; };
  auto flag = [&](u32 bit) { bones.flags = value ? (bones.flags | bit) : (bones.flags & ~bit); };
  switch (id) {
    case 13:
      bones.fadeTime = number;
      fadeSpeed();
      break;
    case 14:
      bones.decayTime = number;
      bones.decaySpeed = number != 0.0f ? 1.0f / number : 0.0f;
      break;
    case 15:
      bones.textureScale = number;
      break;
    case 16:
      bones.color = value;
      // Alpha must be renewed before the speed, which is computed from it.
      alpha();
      fadeSpeed();
      break;
    case 17:
      flag(TrailXMenData::kGlobalFade);
      // Switching the fade on or off puts alpha back to the color's value, undoing any fading so
      // far.
      alpha();
      break;
    case 18:
      flag(TrailXMenData::kSampleDecay);
      break;
    case 19:
      // Kept within 3 to 8: 0 becomes 3 and 12 becomes 8. The reset that follows restarts every
      // bone, so the trail's history is lost even if the same value is set again.
      bones.historyExponent = value < 3 ? 3 : (value > 8 ? 8 : value);
      Reset();
      break;
    case 20:
      bones.textureMode = value;
      break;
    default:
      bones.smoothing = number;
      break;
  }
}

// Mirrors SetBoneProperty: floats come back as their bits, flags as 0 or 1 whatever nonzero value
// set them, and the exponent as it was clamped. The bone block must exist here too.
u32 RX3_TRG::GetBoneProperty(u32 id) const {
  const TrailXMenData& bones = *mpt_XMen();
  auto bits = [](f32 number) {
    u32 value = 0;
    std::memcpy(&value, &number, 4);
    return value;
  };
  switch (id) {
    case 13:
      return bits(bones.fadeTime);
    case 14:
      return bits(bones.decayTime);
    case 15:
      return bits(bones.textureScale);
    case 16:
      return bones.color;
    case 17:
      return (bones.flags & TrailXMenData::kGlobalFade) ? 1 : 0;
    case 18:
      return (bones.flags & TrailXMenData::kSampleDecay) ? 1 : 0;
    case 19:
      return bones.historyExponent;
    case 20:
      return bones.textureMode;
    default:
      return bits(bones.smoothing);
  }
}
