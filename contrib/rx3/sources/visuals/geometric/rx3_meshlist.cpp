// The mesh-list visual: the instance table, its file payload, queued transforms and bounds.
#include <bit>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// Draws one geometric visual many times from a table of instance records, each with a 3x4 matrix,
// a colour and three parameters. SetInstanceCount must come before SetInstancedVisual, because it
// empties the table and forgets the visual. Changes to the table only raise state bits;
// PrepareDraw later refreshes the geometry binding, has BuildElement make a render element when
// the old one is stale, and uploads the records. Transforms can also be queued with
// PushInstanceTransform, whose record Execute decodes and applies.
constexpr u32 kMeshListFormatTable = 0x40000;
constexpr u32 kMeshListFormatStream = 0x80000;
// Only these bits of the instanced visual's own format are carried over into the list's format.
constexpr u32 kMeshListInheritedFormat = 0x6000CEFF;
constexpr u32 kMeshListRecordAlignment = 16;
constexpr u32 kMeshListVisualInstanced = 0x20;
// Twelve floats of matrix, the colour word and three floats of parameters: 48 + 4 + 12. Buffer
// sizes are computed from this, so it must change together with the record.
constexpr u32 kMeshListRecordBytes = 64;
// Declaration word bit of the separate instance stream a declaration of 0x80000 reads.
constexpr u32 kMeshListInstanceStreamBit = 0x100;
constexpr u32 kMeshListExtraStreamBits =
    RX3_VertexFlags::kStreamColour0 | RX3_VertexFlags::kStreamColour1 | RX3_VertexFlags::kStreamPosition;
// Device buffer flags of the list's own instance buffer: dynamic, write-only.
constexpr u32 kMeshListBufferFlags = GRD_Buffer::kDynamic | GRD_Buffer::kWriteOnly;
// Pass bits of an object lit by forward lights (0x40 only while the renderer lights forward).
constexpr u32 kMeshListForwardPassBit = 0x40;
constexpr u32 kMeshListAlternatePassBit = 0x20000000;

// Both the element request and the light setup ask this, so they must agree. Without a renderer
// only the alternate bit can make an object count as forward lit.
bool MeshListForwardLit(const RX3_SceneObject* object) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 pass = object->GetPassMask();
  return ((pass & kMeshListForwardPassBit) && renderer && renderer->IsForwardMode()) ||
         (pass & kMeshListAlternatePassBit);
}

// Locks the element's instance data for the first count records, writes each at its index
// and unlocks; the element's instance count becomes the number written (0 when the lock fails).
void MeshListUploadRecords(GRD_RenderElement* element, const RX3_MeshList::InstanceRecord* records, u32 count) {
  // The element may have been built for fewer instances than the table holds; the surplus is not
  // drawn.
  if (count > element->instanceCapacity) count = element->instanceCapacity;
  void* data = element->LockConstants(count);
  u32 written = 0;
  if (data) {
    for (; written < count; ++written) {
      const RX3_MeshList::InstanceRecord& r = records[written];
      // A refused record ends the loop, and the records before it are still drawn, as the final
      // count covers just those.
      if (!element->SetInstance(written, r.rows, r.colour, r.params, data)) break;
    }
    element->instanceCount = static_cast<u16>(count);  // the unlock needs it
    element->UnlockConstants();
  }
  element->instanceCount = static_cast<u16>(written);
}

// Execute reads the transform directly behind the four bytes of the index, so no padding may come
// between these two fields.
struct MeshListTransformRecord {
  RX3_Renderer::CommandHeader header;
  u32 index;
  ObjectTransform transform;
};
static_assert(sizeof(MeshListTransformRecord) == RX3_MeshList::kTransformRecordSize,
              "a queued instance transform is 160 bytes");

// The default is an identity matrix without translation, white, with the first parameter at 1. An
// instance that was never filled in thus appears at the object's own place.
void MeshListResetRecord(RX3_MeshList::InstanceRecord& record) {
  std::memset(&record, 0, sizeof(record));
  record.rows[0][0] = record.rows[1][1] = record.rows[2][2] = 1.0f;
  record.params[0] = 1.0f;
  record.colour = 0xFFFFFFFFu;
}

}  // namespace

RX3_MeshList::RX3_MeshList() {
  m_Kind = kKindMeshList;
  // The pooled box is taken with one reference, which the visual keeps.
  if (AABox* box = NewPooledVolume<AABox>()) m_Bounds = box;
}

void RX3_MeshList::FreeRecords() {
  if (m_Records) mem::AllocatorFree(m_Records);
  m_Records = nullptr;
}

// Returns 1 when the record was taken and 0 when it was not meant for this path. An index that is
// no longer active is still taken; SetInstanceTransform just ignores it.
u32 RX3_MeshList::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->kind != RX3_Renderer::kRecordSet || header->id != 0) return 0;
  // The payload must start behind the header, and the stated length must cover index and
  // transform, or the copies below would read past the record.
  if (header->dataOffset < sizeof(*header) ||
      header->length < header->dataOffset + sizeof(u32) + sizeof(ObjectTransform))
    return 0;
  const u8* data = reinterpret_cast<const u8*>(record) + header->dataOffset;
  u32 index = 0;
  // Copied byte by byte, since the position of the payload does not promise the alignment the
  // types need.
  std::memcpy(&index, data, sizeof(index));
  ObjectTransform transform;
  std::memcpy(static_cast<void*>(&transform), data + sizeof(u32), sizeof(transform));
  SetInstanceTransform(index, transform);
  return 1;
}

u32 RX3_MeshList::ComputeVertexFormat() {
  if (m_Mode == 0)
    m_VertexFormat = kMeshListFormatTable;
  else if (m_Mode == 1)
    m_VertexFormat = kMeshListFormatStream;
  // A mode other than 0 or 1 sets no base bits, so there the word keeps its old value and this
  // line only adds to it.
  if (m_Instanced) m_VertexFormat |= m_Instanced->ComputeVertexFormat() & kMeshListInheritedFormat;
  // The format is looked up only when its flags have changed. Without a renderer it stays null,
  // and the next call tries again.
  if (!m_Format || m_Format->GetFlags() != m_VertexFormat) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    RX3_VertexFormatCache* cache = renderer ? renderer->GetVertexFormats() : nullptr;
    m_Format = cache ? cache->FindOrCreate(m_VertexFormat) : nullptr;
  }
  return m_VertexFormat;
}

void RX3_MeshList::Release() {
  // When the loader answers false the visual stays in use, and nothing below may be torn down.
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  m_Capacity = 0;
  m_ActiveCount = 0;
  FreeRecords();
  // The binding is the instanced visual's: forgotten, not deleted.
  m_Binding = nullptr;
  m_Instanced = nullptr;
  m_Format = nullptr;
  SetBoundingVolume(nullptr);
  // Per-frame data has no buffer of its own; one made before the list turned per-frame goes too.
  DropInstanceBuffer();
  RX3_Visual::Release();
}

void RX3_MeshList::DropInstanceBuffer() {
  GRD_VertexBuffer* buffer = m_InstanceBuffer;
  m_InstanceBuffer = nullptr;
  // Other holders keep the buffer alive: a count of 2 drops to 1 and the buffer stays. A count
  // already at 0 is tested first, so that it is not decremented below zero.
  if (buffer && (buffer->m_RefCount == 0 || --buffer->m_RefCount == 0)) delete buffer;
}

void RX3_MeshList::DiscardSourceData() {
  if (m_Instanced) m_Instanced->DiscardSourceData();
}

bool RX3_MeshList::Load(StreamReader& reader, const DataFileHeader&) {
  u32 version = 0, capacity = 0, active = 0;
  reader.ReadU32(&version, "version");
  if (reader.ReadU32(&capacity, "capacity") != 4 || reader.ReadU32(&active, "active") != 4) return false;
  // This call zeroes the active count and forgets the instanced visual, so the active count is set
  // after it, and the visual has to be attached once loading is done.
  SetInstanceCount(capacity, false, 0);
  if (capacity && !m_Records) return false;
  SetActiveCount(active);
  for (u32 i = 0; i < m_ActiveCount; ++i) {
    InstanceRecord& record = m_Records[i];
    static const char* const kRowLabels[3] = {"mpt_InstanceTable[i].t_Matrix[0]", "mpt_InstanceTable[i].t_Matrix[1]",
                                              "mpt_InstanceTable[i].t_Matrix[2]"};
    for (u32 r = 0; r < 3; ++r)
      for (u32 c = 0; c < 4; ++c) reader.ReadF32(&record.rows[r][c], kRowLabels[r]);
    reader.ReadU32(&record.colour, "colour");
    u32 last = 0;
    // Only the last read is checked. The parameters end the record, so a stream that ran out
    // anywhere inside it shows up here.
    for (u32 p = 0; p < 3; ++p) last = reader.ReadF32(&record.params[p], "params");
    // A record cut by the end of the stream ends the table.
    if (last != 4) {
      // If the data stops inside record 5, that record returns to its defaults and records 0 to 4
      // remain active. The load still succeeds.
      MeshListResetRecord(record);
      m_ActiveCount = i;
      break;
    }
  }
  return true;
}

// Questions about materials and elements are passed on to the instanced visual. Without one the
// answers are the plain flags, no elements and null.
u32 RX3_MeshList::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  return m_Instanced ? m_Instanced->GetMaterialFlags(multiMaterial, object) : kPlainMaterialFlags;
}

u32 RX3_MeshList::GetElementCount() const { return m_Instanced ? m_Instanced->GetElementCount() : 0; }

RX3_GeometricElement* RX3_MeshList::GetElement(u32 index) const {
  return m_Instanced ? m_Instanced->GetElement(index) : nullptr;
}

// Starts the list afresh: records, active count, visual, binding and format are all dropped, even
// if the capacity stays the same.
void RX3_MeshList::SetInstanceCount(u32 capacity, bool perFrame, u32 mode) {
  m_ActiveCount = 0;
  FreeRecords();
  m_Mode = mode;
  m_Binding = nullptr;
  m_Instanced = nullptr;
  m_Format = nullptr;
  m_State = perFrame ? (m_State | kStatePerFrame) : (m_State & ~kStatePerFrame);
  m_Records = capacity ? static_cast<InstanceRecord*>(
                             mem::AllocatorAlloc(capacity * sizeof(InstanceRecord), kMeshListRecordAlignment))
                       : nullptr;
  // Capacity follows the allocation, so a capacity above zero always means that the records exist.
  m_Capacity = m_Records ? capacity : 0;
  for (u32 i = 0; i < m_Capacity; ++i) MeshListResetRecord(m_Records[i]);
  m_State |= kStateUpload;
}

void RX3_MeshList::EnsureCapacity(u32 n) {
  if (n < m_Capacity) return;
  void* block = mem::AllocatorRealloc(m_Records, n * sizeof(InstanceRecord), kMeshListRecordAlignment);
  // On failure the table and its capacity stay as they were, so a caller that needs the room has
  // to check the capacity.
  if (!block && n) return;
  m_Records = static_cast<InstanceRecord*>(block);
  // Existing records keep their contents; only the new tail gets the defaults.
  for (u32 i = m_Capacity; i < n; ++i) MeshListResetRecord(m_Records[i]);
  m_Capacity = n;
  // The instance limit of the element and the size of the buffer both come from the capacity, so a
  // new upload alone would not be enough.
  m_State |= kStateRebuild;
}

void RX3_MeshList::SetInstancedVisual(RX3_geometric* visual) {
  if (visual == m_Instanced) return;
  m_Instanced = visual;
  if (visual) visual->SetVisualFlags(static_cast<u16>(visual->GetVisualFlags() | kMeshListVisualInstanced));
  // The binding belonged to the previous visual; clearing it makes PrepareDraw fetch the new one.
  // The format is worked out again because it inherits bits from the visual.
  m_Binding = nullptr;
  ComputeVertexFormat();
}

void RX3_MeshList::SetInstanceTransform(u32 index, const ObjectTransform& transform) {
  if (index >= m_ActiveCount) return;
  InstanceRecord& record = m_Records[index];
  const f32 t[3] = {transform.position.x, transform.position.y, transform.position.z};
  for (u32 j = 0; j < 3; ++j) {
    // The matrix is stored transposed, with the translation as the fourth column: a position of
    // (5,6,7) puts 5, 6 and 7 at the ends of the three rows. Colour and parameters are not
    // touched.
    for (u32 i = 0; i < 3; ++i) record.rows[j][i] = transform.world.m[i][j];
    record.rows[j][3] = t[j];
  }
  m_State |= kStateUpload;
}

void RX3_MeshList::PushInstanceTransform(u32 index, const ObjectTransform& transform) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The limit here is the capacity, while the queued record is later checked against the active
  // count. A transform for a slot that is not active by then has no effect.
  if (index >= m_Capacity || !renderer) return;
  MeshListTransformRecord record;
  // Kind, id, data offset and length must match what Execute checks, or it will refuse the record.
  record.header = {this, 0, RX3_Renderer::kRecordSet, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
                   static_cast<u16>(sizeof(record))};
  record.index = index;
  std::memcpy(static_cast<void*>(&record.transform), &transform, sizeof(transform));
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

void RX3_MeshList::ComputeBounds(const RX3_SceneObject* object) {
  const BoundingVolume* source = m_Instanced ? m_Instanced->GetBoundingVolume() : nullptr;
  if (!source || !m_Bounds || !object) return;
  mth::Bounds local;
  source->GetLocalBounds(local);
  mth::Bounds all;
  for (u32 i = 0; i < m_ActiveCount; ++i) {
    const InstanceRecord& record = m_Records[i];
    mth::Matrix44 instance;
    instance.SetIdentity();
    for (u32 r = 0; r < 3; ++r)
      for (u32 c = 0; c < 3; ++c) instance.m[c][r] = record.rows[r][c];
    instance.SetRow(3, {record.rows[0][3], record.rows[1][3], record.rows[2][3]}, 1.0f);
    mth::Matrix44 placed;
    // The instance is placed within the object first and with the object after that; the other
    // order would rotate the instances' offsets wrongly.
    placed.Mul4x4(instance, object->GetWorldMatrix());
    // The source's local box placed by the combined matrix, corner by corner.
    for (u32 corner = 0; corner < 8; ++corner) {
      const mth::Vector3 p = {(corner & 1) ? local.max.x : local.min.x, (corner & 2) ? local.max.y : local.min.y,
                              (corner & 4) ? local.max.z : local.min.z};
      const mth::Vector3 w = mth::TransformPoint(p, placed);
      // The very first corner seeds the box, since all has no usable start value.
      if (i == 0 && corner == 0) {
        all.min = all.max = w;
        continue;
      }
      all.min = {std::fmin(all.min.x, w.x), std::fmin(all.min.y, w.y), std::fmin(all.min.z, w.z)};
      all.max = {std::fmax(all.max.x, w.x), std::fmax(all.max.y, w.y), std::fmax(all.max.z, w.z)};
    }
  }
  all.center = (all.min + all.max) * 0.5f;
  // With no active instance nothing was gathered, so the old bounds stay.
  if (m_ActiveCount) m_Bounds->SetFromBounds(all);
}

// ---- drawing ----

void RX3_MeshList::BuildElement(RX3_SceneObject* object) {
  RX3_geometric* visual = m_Instanced;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The element carries material groups of its own only if the object overrides the visual's
  // material or uses instance sets; otherwise it requests none.
  const bool own = object->GetOverride() && object->GetOverride() != visual->GetMultiMaterial();
  const bool instanceSets = (object->GetPassMask() & RX3_SceneObject::kInstanceSetPassBit) != 0;
  const u32 ranges = visual->GetDrawRangeCount();
  u32 groups = 0, packets = 0;
  if (own || instanceSets) {
    groups = ranges;
    for (u32 i = 0; i < ranges; ++i)
      if (RX3_MaterialSet* set = visual->GetObjectMaterialSet(i, object)) packets += set->CountDrawPackets();
  }
  // An element counts at most 255 instances: a larger list draws its first 255.
  const u32 instances = m_Capacity < 255 ? m_Capacity : 255;
  const u32 streams = static_cast<u32>(std::popcount(m_VertexFormat & kMeshListExtraStreamBits));
  const GRD_RenderElement::Request request = {instances, groups,  packets, 0,    streams,
                                              0,         MeshListForwardLit(object), false, false};
  GRD_RenderElement* element = GRD_RenderElement::Reuse(object->GetRenderElement(0), request);
  object->SetRenderElement(element, 0);
  if (!element) return;

  // A layout without the per-instance colour table reads the records as a second stream.
  RX3_VertexFormat* format = m_Format;
  if (!(m_VertexFormat & kMeshListFormatTable)) {
    RX3_VertexFormatCache* cache = renderer ? renderer->GetVertexFormats() : nullptr;
    format = cache ? cache->FindOrCreate(m_VertexFormat | kMeshListFormatStream) : nullptr;
    element->declarationWord |= kMeshListInstanceStreamBit;
  }
  RX3_BindGeometricElement(element, format);
  if (own || instanceSets)
    for (u32 i = 0; i < ranges; ++i) RX3_AddMaterialToElement(element, visual->GetObjectMaterialSet(i, object));

  if (m_State & kStatePerFrame) {
    // The per-frame slice lives one frame: the records go up again with the new element.
    DropInstanceBuffer();
    m_State |= kStateUpload;
  } else {
    const u32 bytes = m_Capacity * kMeshListRecordBytes;
    // The buffer is sized for the whole capacity, so it survives changes of the active count and
    // is replaced only when the capacity changes.
    if (m_InstanceBuffer && m_InstanceBuffer->m_Size != bytes) DropInstanceBuffer();
    if (!m_InstanceBuffer && bytes) m_InstanceBuffer = new GRD_VertexBuffer(bytes, kMeshListBufferFlags);
    element->SetInstanceBuffer(m_InstanceBuffer, 0);
    // Done whatever the upload bit says, because the element's instance count has to be set and
    // the buffer may have just been created.
    MeshListUploadRecords(element, m_Records, m_ActiveCount);
  }
  element->SetGeometry(m_Binding);
  element->orWords[0] |= RX3_GlobalDefineMasks[RX3_kUseInstancing].low;
  element->orWords[1] |= RX3_GlobalDefineMasks[RX3_kUseInstancing].high;
  element->StampFrame();
}

void RX3_MeshList::PrepareDraw(RX3_SceneObject* object, u32 argument) {
  if (!object) return;
  if (!m_ActiveCount || !m_Records) {
    // An empty list gives its elements up, so that nothing from an earlier frame is drawn.
    object->ReleaseRenderElements();
    return;
  }
  RX3_geometric* visual = m_Instanced;
  if (!visual || !visual->GetVertexChunk() || !visual->GetRangeList()) {
    object->InvalidateRenderElements();
    return;
  }
  visual->RefreshMaterialSets(object);
  // The binding is tied to a frame, so it is built again when its stamp is old. This has to
  // precede BuildElement, which hands m_Binding to the element.
  if (!m_Binding || !visual->GetBinding() || visual->GetBinding()->stamp != RX3_FrameCounter) {
    visual->BuildGeometryBinding();
    m_Binding = visual->GetBinding();
  }
  GRD_RenderElement* element = object->GetRenderElement(0);
  if (!element || element->stamp != RX3_FrameCounter || (m_State & kStateRebuild)) {
    BuildElement(object);
    m_State &= ~kStateRebuild;
    // Fetched again because BuildElement may have put a different element, or none, on the object.
    element = object->GetRenderElement(0);
  }
  if (!element) return;
  RX3_ObjectLighting* lighting = RX3_ObjectLighting::Get();
  if (argument && lighting && MeshListForwardLit(object)) lighting->SetupObjectLights(object, element);

  // Set on each call, since the object can move while the instance table stays unchanged.
  element->SetMatrix3x4(object->GetWorldMatrix());
  if (!(m_State & kStateUpload)) return;
  if (m_State & kStatePerFrame) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    GRD_VertexBuffer* buffer = nullptr;
    // Room is reserved for the whole capacity, not just the active records: 100 slots take 6400
    // bytes.
    const u32 offset =
        renderer ? renderer->GetDynamicBuffer().ReserveVertices(m_Capacity * kMeshListRecordBytes, &buffer,
                                                                 kMeshListRecordAlignment)
                 : ~0u;
    // Nothing reserved: nothing to draw the instances from this frame.
    if (offset == ~0u || !buffer) {
      element->SetInstanceBuffer(nullptr, 0);
      element->instanceCount = 0;
      // The upload bit stays set on this path, so the next call tries again.
      return;
    }
    element->SetInstanceBuffer(buffer, offset);
  }
  MeshListUploadRecords(element, m_Records, m_ActiveCount);
  m_State &= ~kStateUpload;
}
