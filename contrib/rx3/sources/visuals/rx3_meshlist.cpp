// The mesh-list visual: the instance table, its file payload, queued transforms and bounds.
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"

namespace {

// The two format bits name the mode, 0 for the table and 1 for the stream. The inherited mask
// contains neither bit, so the instanced visual's own format can't switch the mode when it is
// merged in.
constexpr u32 kMeshListFormatTable = 0x40000;
constexpr u32 kMeshListFormatStream = 0x80000;
constexpr u32 kMeshListInheritedFormat = 0x6000CEFF;
constexpr u32 kMeshListRecordAlignment = 16;
constexpr u32 kMeshListVisualInstanced = 0x20;

struct MeshListTransformRecord {
  RX3_Renderer::CommandHeader header;
  u32 index;
  ObjectTransform transform;
};
static_assert(sizeof(MeshListTransformRecord) == RX3_MeshList::kTransformRecordSize,
              "a queued instance transform is 160 bytes");

// Gives a record an identity matrix with zero translation, params of (1, 0, 0) and a colour with
// all bits set, so an unfilled instance places the source at the object's own origin.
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

// Receiving end of PushInstanceTransform: applies a queued transform through SetInstanceTransform.
// It returns 0 for a record of another kind, a nonzero id or a bad size, and 1 once the payload
// was handed on, even if the index was then ignored.
u32 RX3_MeshList::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->kind != RX3_Renderer::kRecordSet || header->id != 0) return 0;
  // The payload must start past the header and hold the index and a whole transform, otherwise the
  // copies below would read beyond the record.
  if (header->dataOffset < sizeof(*header) ||
      header->length < header->dataOffset + sizeof(u32) + sizeof(ObjectTransform))
    return 0;
  const u8* data = reinterpret_cast<const u8*>(record) + header->dataOffset;
  u32 index = 0;
  // Copied rather than cast, since the payload offset comes from the record and promises no
  // alignment.
  std::memcpy(&index, data, sizeof(index));
  ObjectTransform transform;
  std::memcpy(static_cast<void*>(&transform), data + sizeof(u32), sizeof(transform));
  SetInstanceTransform(index, transform);
  return 1;
}

// A mode other than 0 or 1 keeps the format already stored, and the inherited bits are then added
// to it.
u32 RX3_MeshList::ComputeVertexFormat() {
  if (m_Mode == 0)
    m_VertexFormat = kMeshListFormatTable;
  else if (m_Mode == 1)
    m_VertexFormat = kMeshListFormatStream;
  if (m_Instanced) m_VertexFormat |= m_Instanced->ComputeVertexFormat() & kMeshListInheritedFormat;
  return m_VertexFormat;
}

void RX3_MeshList::Release() {
  // When a loader exists and its Release returns false, the visual stays whole; the teardown below
  // runs only on true or without a loader.
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  m_Capacity = 0;
  m_ActiveCount = 0;
  FreeRecords();
  // The binding is the instanced visual's: forgotten, not deleted.
  m_Binding = nullptr;
  m_Instanced = nullptr;
  SetBoundingVolume(nullptr);
  RX3_Visual::Release();
}

void RX3_MeshList::DiscardSourceData() {
  if (m_Instanced) m_Instanced->DiscardSourceData();
}

// Reads version, capacity and active count, then for each active instance twelve matrix floats, a
// colour and three params. The table is rebuilt through SetInstanceCount, which also forgets the
// instanced visual, so SetInstancedVisual has to come after a load.
bool RX3_MeshList::Load(StreamReader& reader, const DataFileHeader&) {
  u32 version = 0, capacity = 0, active = 0;
  reader.ReadU32(&version, "version");
  if (reader.ReadU32(&capacity, "capacity") != 4 || reader.ReadU32(&active, "active") != 4) return false;
  SetInstanceCount(capacity, false, 0);
  // A capacity of zero is a valid empty table; a nonzero one without records means the allocation
  // failed.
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
    // Only the last param's result is tested, because a stream that ends earlier in the record
    // also fails this final read. With five active instances and an end inside record 3, records 0
    // to 2 survive and the active count becomes 3.
    for (u32 p = 0; p < 3; ++p) last = reader.ReadF32(&record.params[p], "params");
    // A record cut by the end of the stream ends the table.
    if (last != 4) {
      MeshListResetRecord(record);
      m_ActiveCount = i;
      break;
    }
  }
  return true;
}

u32 RX3_MeshList::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  return m_Instanced ? m_Instanced->GetMaterialFlags(multiMaterial, object) : kPlainMaterialFlags;
}

u32 RX3_MeshList::GetElementCount() const { return m_Instanced ? m_Instanced->GetElementCount() : 0; }

RX3_GeometricElement* RX3_MeshList::GetElement(u32 index) const {
  return m_Instanced ? m_Instanced->GetElement(index) : nullptr;
}

// Starts the table afresh: old records, active count, binding and instanced visual all go. If the
// allocation fails the capacity is 0, so the reset loop never touches a null table.
void RX3_MeshList::SetInstanceCount(u32 capacity, bool perFrame, u32 mode) {
  m_ActiveCount = 0;
  FreeRecords();
  m_Mode = mode;
  m_Binding = nullptr;
  m_Instanced = nullptr;
  m_State = perFrame ? (m_State | kStatePerFrame) : (m_State & ~kStatePerFrame);
  m_Records = capacity ? static_cast<InstanceRecord*>(
                             mem::AllocatorAlloc(capacity * sizeof(InstanceRecord), kMeshListRecordAlignment))
                       : nullptr;
  m_Capacity = m_Records ? capacity : 0;
  for (u32 i = 0; i < m_Capacity; ++i) MeshListResetRecord(m_Records[i]);
  m_State |= kStateUpload;
}

// Grows the table while keeping the existing records and the active count. Going from 8 to 12
// resets only records 8 to 11.
void RX3_MeshList::EnsureCapacity(u32 n) {
  if (n < m_Capacity) return;
  void* block = mem::AllocatorRealloc(m_Records, n * sizeof(InstanceRecord), kMeshListRecordAlignment);
  // On failure the old pointer and capacity stay paired.
  if (!block && n) return;
  m_Records = static_cast<InstanceRecord*>(block);
  for (u32 i = m_Capacity; i < n; ++i) MeshListResetRecord(m_Records[i]);
  m_Capacity = n;
  m_State |= kStateRebuild;
}

// A null visual is accepted and leaves the format to the mode alone. The binding belonged to the
// previous visual, so it is dropped, and the format is recomputed because part of it is inherited.
void RX3_MeshList::SetInstancedVisual(RX3_geometric* visual) {
  if (visual == m_Instanced) return;
  m_Instanced = visual;
  if (visual) visual->SetVisualFlags(static_cast<u16>(visual->GetVisualFlags() | kMeshListVisualInstanced));
  m_Binding = nullptr;
  ComputeVertexFormat();
}

// Stores the world matrix transposed, as three rows of four with the position in the last column:
// world.m[0][1] lands in rows[1][0], and a position of (5, 6, 7) fills rows[0][3], rows[1][3] and
// rows[2][3]. Colour and params are untouched, and an index at or past the active count is
// ignored.
void RX3_MeshList::SetInstanceTransform(u32 index, const ObjectTransform& transform) {
  if (index >= m_ActiveCount) return;
  InstanceRecord& record = m_Records[index];
  const f32 t[3] = {transform.position.x, transform.position.y, transform.position.z};
  for (u32 j = 0; j < 3; ++j) {
    for (u32 i = 0; i < 3; ++i) record.rows[j][i] = transform.world.m[i][j];
    record.rows[j][3] = t[j];
  }
  m_State |= kStateUpload;
}

// Queues the change instead of writing the table. The index is checked against the capacity here
// and against the active count when Execute runs, so an instance may be activated in between.
void RX3_MeshList::PushInstanceTransform(u32 index, const ObjectTransform& transform) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (index >= m_Capacity || !renderer) return;
  MeshListTransformRecord record;
  // Execute accepts exactly this shape: id 0, the set kind, data right after the header and a
  // length of 160 bytes.
  record.header = {this, 0, RX3_Renderer::kRecordSet, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
                   static_cast<u16>(sizeof(record))};
  record.index = index;
  std::memcpy(static_cast<void*>(&record.transform), &transform, sizeof(transform));
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// Encloses all active instances of the source's local box, placed by the object's world matrix,
// and stores the result in the visual's own box. Without a source volume, an own box or an object,
// the bounds stay as they were.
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
    // Undoes the transposition made by SetInstanceTransform, which puts the translation back in
    // row 3.
    for (u32 r = 0; r < 3; ++r)
      for (u32 c = 0; c < 3; ++c) instance.m[c][r] = record.rows[r][c];
    instance.SetRow(3, {record.rows[0][3], record.rows[1][3], record.rows[2][3]}, 1.0f);
    mth::Matrix44 placed;
    placed.Mul4x4(instance, object->GetWorldMatrix());
    // The source's local box placed by the combined matrix, corner by corner.
    for (u32 corner = 0; corner < 8; ++corner) {
      // Each bit of the corner number picks max or min on one axis: corner 5 (binary 101) is max
      // x, min y, max z.
      const mth::Vector3 p = {(corner & 1) ? local.max.x : local.min.x, (corner & 2) ? local.max.y : local.min.y,
                              (corner & 4) ? local.max.z : local.min.z};
      const mth::Vector3 w = mth::TransformPoint(p, placed);
      // The first corner seeds both extremes, so the initial content of the box never enters the
      // result.
      if (i == 0 && corner == 0) {
        all.min = all.max = w;
        continue;
      }
      all.min = {std::fmin(all.min.x, w.x), std::fmin(all.min.y, w.y), std::fmin(all.min.z, w.z)};
      all.max = {std::fmax(all.max.x, w.x), std::fmax(all.max.y, w.y), std::fmax(all.max.z, w.z)};
    }
  }
  all.center = (all.min + all.max) * 0.5f;
  // With no active instance nothing was seeded, so the previous bounds are kept.
  if (m_ActiveCount) m_Bounds->SetFromBounds(all);
}
