// The setters with which builders in code fill a geometric visual's source form, and the
// steps that finish an edit (bounds, normals, triangle tree, position decode).
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"

namespace {

// Reallocates a vector array to count entries (none for 0); false when memory runs out.
bool GeomEditResize(mth::Vector3*& array, u32 count) {
  // A count of 0 frees the array here and nulls the pointer, so the allocator is not asked for
  // zero bytes.
  if (!count) {
    if (array) mem::AllocatorFree(array);
    array = nullptr;
    return true;
  }
  void* grown = array ? mem::AllocatorRealloc(array, count * sizeof(mth::Vector3), 16)
                      : mem::AllocatorAlloc(count * sizeof(mth::Vector3), 16);
  // The caller's pointer is not overwritten on failure, and the count setters return before
  // storing the new count.
  if (!grown) return false;
  array = static_cast<mth::Vector3*>(grown);
  return true;
}

// A 16-bit float (round to nearest even, overflow to infinity, tiny values to subnormals).
u16 GeomEditHalf(f32 value) {
  const u32 bits = std::bit_cast<u32>(value);
  const u32 sign = (bits >> 16) & 0x8000u;
  const u32 magnitude = bits & 0x7FFFFFFFu;
  // A NaN sets bit 0x200, so it stays a NaN instead of collapsing to infinity; the rest of its
  // payload is dropped.
  if (magnitude >= 0x7F800000u) return static_cast<u16>(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0u));
  // 0x477FF000 is 65520, halfway between the largest half, 65504, and 65536; the tie already
  // rounds up to infinity.
  if (magnitude >= 0x477FF000u) return static_cast<u16>(sign | 0x7C00u);
  // 0x38800000 is 2^-14, the smallest normal half.
  if (magnitude < 0x38800000u) {
    // Subnormal: scale so that the half's last mantissa bit is one unit, then round.
    const f32 scaled = std::bit_cast<f32>(magnitude) * 16777216.0f;
    // A value that rounds up to 1024 gives 0x400, which is the smallest normal half, so the carry
    // needs no extra case.
    return static_cast<u16>(sign | static_cast<u32>(std::nearbyint(scaled)));
  }
  // Adding 0xFFF plus the lowest kept bit makes an exact tie carry only when that bit is odd:
  // 0x3F801000 falls to 0x3C00, while 0x3F803000 rises to 0x3C02.
  const u32 rounded = magnitude + 0xFFFu + ((magnitude >> 13) & 1u);
  // 0x38000000 is the exponent bias difference, 127 - 15 = 112, shifted into place. A carry out of
  // the mantissa moves into the exponent by itself.
  return static_cast<u16>(sign | ((rounded - 0x38000000u) >> 13));
}

}  // namespace

// Entries added by growing are not initialised here; the caller fills them.
bool RX3_geometric::SetNormalCount(u32 count) {
  if (!GeomEditResize(m_Normals, count)) return false;
  m_NormalCount = count;
  return true;
}

bool RX3_geometric::SetTangentCount(u32 count) {
  if (!GeomEditResize(m_Tangents, count)) return false;
  m_TangentCount = count;
  return true;
}

bool RX3_geometric::SetBinormalCount(u32 count) {
  if (!GeomEditResize(m_Binormals, count)) return false;
  m_BinormalCount = count;
  return true;
}

// Bounds and triangle tree are not updated per point; call FinishEdit once the points are in.
void RX3_geometric::SetPoint(u32 index, f32 x, f32 y, f32 z) {
  assert(m_Points && index < m_PointCount);
  m_Points[index] = {x, y, z};
}

void RX3_geometric::SetUV(u32 index, f32 u, f32 v, u32 set) {
  assert(index < (set ? m_UV1Count : m_UV0Count) && (set ? m_UV1 : m_UV0));
  const bool narrow = (m_Flags & (set ? kShortUV1 : kShortUV0)) != 0;
  // A narrow pair takes 4 bytes and a full one 8, so index 3 starts at byte 12 or 24.
  u8* at = static_cast<u8*>(set ? m_UV1 : m_UV0) + static_cast<size_t>(index) * (narrow ? 4u : 8u);
  if (narrow) {
    const u16 h[2] = {GeomEditHalf(u), GeomEditHalf(v)};
    std::memcpy(at, h, 4);
  } else {
    const f32 f[2] = {u, v};
    std::memcpy(at, f, 8);
  }
}

bool RX3_geometric::SetElement(u32 index, u32 triangleCount, u16 material, u16 secondMaterial, bool hasUV1) {
  assert(m_Elements && index < m_ElementCount);
  RX3_GeometricElement& e = m_Elements[index];
  // The count must be stored before AllocateElementArrays, which is handed only the element.
  e.triangleCount = triangleCount;
  e.material = material;
  e.secondMaterial = secondMaterial;
  // This replaces the whole flag word, so bits set earlier are lost.
  e.flags = hasUV1 ? RX3_GeometricElement::kUV1Triangles : 0;
  return AllocateElementArrays(e, true, true, true);
}

void RX3_geometric::SetTriangle(u32 element, u32 index, const u16 indices[15]) {
  assert(m_Elements && element < m_ElementCount && index < m_Elements[element].triangleCount);
  // All fifteen indices are copied as one record, so the caller must fill each of them.
  std::memcpy(&m_Elements[element].triangles[index], indices, sizeof(RX3_GeometricTriangle));
}

void RX3_geometric::UsePointIndicesForNormals() {
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    if (!element.triangles) continue;
    for (u32 t = 0; t < element.triangleCount; ++t)
      std::memcpy(element.triangles[t].normals, element.triangles[t].points, sizeof(u16) * 3);
  }
  // Normals are now looked up by point index, so the array must already hold one entry per point;
  // it is not resized here.
  if (m_Normals) m_NormalCount = m_PointCount;
}

void RX3_geometric::RefitBounds() {
  // Visual flag bit 0 keeps the present bounds, whatever the points are.
  if (m_VisualFlags & 1u) return;
  if (m_Bounds && m_Points && m_PointCount) m_Bounds->SetFromPoints(m_Points, m_PointCount);
}

// Call this after points and triangles are set, because the tree is built from both.
void RX3_geometric::FinishEdit(bool buildTree, bool recomputeNormals) {
  if (recomputeNormals) ComputeNormals();
  RefitBounds();
  if (!buildTree) return;
  // Without the kept source form any earlier tree is dropped, so it cannot outlive the triangles
  // it described.
  if (!(m_Flags & kKeepSource)) {
    SetTriangleTree(nullptr);
    return;
  }
  if (!m_TriangleTree) m_TriangleTree = new RX3_TriangleTree();
  m_TriangleTree->Build(m_PointCount, m_Points, m_ElementCount, m_Elements);
  if (!m_TriangleTree->GetNodeCount()) SetTriangleTree(nullptr);
}

void RX3_geometric::ResetPositionDecode() {
  m_PositionDecode[0] = m_PositionDecode[1] = m_PositionDecode[2] = 0.0f;
  m_PositionDecode[3] = 1.0f;
}

void RX3_geometric::ComputePositionDecode() {
  // Falling back to 0, 0, 0, 1 keeps a decode from earlier points or another vertex format from
  // lingering.
  if (!(m_VertexFormat & 0x800u) || !m_Points || !m_PointCount) {
    ResetPositionDecode();
    return;
  }
  mth::Vector3 centre;
  ComputePositionDecode(&centre);
}

u32 RX3_geometric::ApplyObjectModifiers(RX3_SceneObject* object, u32 value) {
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next) {
    m->owner = this;
    // Each modifier receives the value returned by the one before it. Those with either low flag
    // bit set are passed over, though their owner is still set.
    if (!(m->flags & 0x3u)) value = m->ApplyToObject(object, value);
  }
  return value;
}

void RX3_geometric::SetMultiMaterial(RX3_MultiMaterial* multiMaterial) {
  // Setting the same multi-material again returns early and avoids a Rebuild.
  if (multiMaterial == GetMultiMaterial()) return;
  RX3_Visual::SetMultiMaterial(multiMaterial);
  // The batches follow the materials: the device form is built again for the new ones.
  Rebuild();
}
