/*
 * Manages the storage of a mesh visual and derives its vertex format, material flags and collision
 * mesh from it. A mesh of known size goes through CreateArrays and then AllocateElementArrays for
 * each element, while the Grow functions extend arrays whose kept sizes the caller tracks.
 * Teardown is nested: Destroy calls Empty, which calls ReleaseData, and freed pointers become null
 * so that the destructor can run the same path again. DiscardSourceData instead drops arrays but
 * leaves their counts standing, so a non-zero count does not prove that its array exists.
 */
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocator.h"

namespace {

RX3_CollisionMeshHooks s_GeometricCollisionHooks = {};

// Returns raw memory on a 16-byte boundary: no constructors run and nothing is cleared, so callers
// zero what must start at zero. The size is worked out in 32 bits, so count times the element size
// plus spare has to stay below 4 GB.
template <class T>
T* GeometricAlloc(u32 count, u32 spare = 0) {
  return static_cast<T*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(T)) + spare, 16));
}

// Reallocates block from keptBytes to bytes (16-byte aligned), zero-filling what is new. Nothing
// changes when bytes is not larger; false (the old block staying) when the size does not fit 32
// bits or the memory cannot be had.
template <class T>
bool GeometricGrow(T*& block, u64 keptBytes, u64 bytes) {
  if (bytes <= keptBytes) return true;
  // 0xFFFFFFF0 is the largest multiple of the 16-byte alignment that 32 bits can hold; past this
  // test the cast below loses nothing.
  if (bytes > 0xFFFFFFF0ull) return false;
  void* grown = mem::AllocatorRealloc(block, static_cast<u32>(bytes), 16);
  if (!grown) return false;
  std::memset(static_cast<u8*>(grown) + keptBytes, 0, static_cast<size_t>(bytes - keptBytes));
  block = static_cast<T*>(grown);
  return true;
}

// Takes the pointer by reference and nulls it, so freeing twice does nothing. The teardown
// functions and AllocateElementArrays rely on this.
template <class T>
void GeometricFree(T*& block) {
  if (block) mem::AllocatorFree(block);
  block = nullptr;
}

}  // namespace

// ---- collision-mesh hooks ----

RX3_CollisionMeshHooks& RX3_GetCollisionMeshHooks() { return s_GeometricCollisionHooks; }

RX3_CollisionMeshHandle* RX3_CollisionMeshCreateFromPoints(const char* name, const mth::Vector3* points,
                                                           u32 pointCount, const u16* indexTriples,
                                                           u32 triangleCount, u32 flagA, u32 flagB,
                                                           const RX3_geometric* geometry) {
  auto* create = s_GeometricCollisionHooks.createFromPoints;
  return create ? create(name, points, pointCount, indexTriples, triangleCount, flagA, flagB, geometry) : nullptr;
}

RX3_CollisionMeshHandle* RX3_CollisionMeshCreateFromData(const char* name, const void* data, u32 bytes) {
  auto* create = s_GeometricCollisionHooks.createFromData;
  return create ? create(name, data, bytes) : nullptr;
}

void RX3_CollisionMeshRelease(RX3_CollisionMeshHandle* handle) {
  if (handle && s_GeometricCollisionHooks.release) s_GeometricCollisionHooks.release(handle);
}

// ---- construction ----

RX3_geometric::RX3_geometric() {
  m_Kind = kKindGeometric;
  // The pooled construction holds the OOBox pool's lock while it takes the block.
  m_Bounds = NewPooledVolume<OOBox>();
}

// Destroy may already have run, as when the dynamic-geometry builder destroys a visual and then
// deletes it; the second pass finds null pointers and zero counts.
RX3_geometric::~RX3_geometric() { Destroy(); }

RX3_VisualTemplate* RX3_geometric::GetTemplate() const { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kGeometric); }

void RX3_geometric::SetDirty(RX3_SceneObject* object) {
  RX3_Visual::SetDirty(object);
  RX3_MultiMaterial::RefreshSets(m_MultiMaterial);
  FreeAdjacencyBlocks();
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next) m->OnDirty(object);
}

void RX3_geometric::Release() {
  // A false answer from the loader means the visual is still referenced, so it stays whole.
  // Without a loader nothing counts references and the visual ends at once.
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  // Destroy only empties the members; the base Release ends the object itself and so has to come
  // last.
  Destroy();
  RX3_Visual::Release();
}

void RX3_geometric::Destroy() {
  Empty();
  if (m_Bounds) m_Bounds->Release();
  m_Bounds = nullptr;
}

void RX3_geometric::FreeTriangleTags() {
  if (!m_TriangleTags) return;
  // The loop uses the table's own count, not m_ElementCount, which may have changed since the
  // table was made. These blocks are freed with delete[], unlike the source arrays, which belong
  // to the engine allocator.
  for (u32 e = 0; e < m_TriangleTagCount; ++e) delete[] m_TriangleTags[e].pairs;
  delete[] m_TriangleTags;
  m_TriangleTags = nullptr;
  m_TriangleTagCount = 0;
}

void RX3_geometric::Empty() {
  FreeAdjacency();
  FreeTriangleTags();
  ReleaseData();
  while (RX3_GeometryModifier* m = m_Modifiers) {
    // The head moves on before the modifier is released, because Release normally deletes it and
    // its next link with it.
    m_Modifiers = m->next;
    m->Release();
  }
  // m_Deformer only points into the chain that was just released and owns nothing, so it is
  // cleared, not freed.
  m_Deformer = nullptr;
  delete m_TriangleTree;
  m_TriangleTree = nullptr;
  RX3_CollisionMeshRelease(m_CollisionMesh);
  m_CollisionMesh = nullptr;
  m_Format = nullptr;
  m_VertexFormat = 0;
  m_Built = 0;
  m_ExtraRange = m_ExtraRangeTypeOffset = m_ExtraRangeType = m_ExtraRangeIndex = 0;
  m_RadialNormalElements = 0;
  m_RadialNormalNoise = 0.0f;
  std::memset(m_MaterialMask, 0, sizeof(m_MaterialMask));
  // A zero centre and a scale of 1 make the decode neutral, the same values a new visual starts
  // with.
  m_PositionDecode[0] = m_PositionDecode[1] = m_PositionDecode[2] = 0.0f;
  m_PositionDecode[3] = 1.0f;
}

void RX3_geometric::FreeSourceArrays() {
  GeometricFree(m_Points);
  GeometricFree(m_Normals);
  GeometricFree(m_Tangents);
  GeometricFree(m_Binormals);
  GeometricFree(m_UV0);
  GeometricFree(m_UV1);
}

void RX3_geometric::ReleaseData() {
  // The streams hang off the layers, so they are released while the layers still exist; RemoveAll
  // follows further down.
  m_Layers.ReleaseStreams();
  ReleaseGeometry();
  FreeSourceArrays();
  m_PointCount = m_NormalCount = m_TangentCount = m_BinormalCount = m_UV0Count = m_UV1Count = 0;
  m_Layers.RemoveAll();
  // The arrays of each element go before the table, which holds the only pointers to them.
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    GeometricFree(element.triangles);
    GeometricFree(element.faceNormals);
    GeometricFree(element.uv1Triangles);
    GeometricFree(element.name);
  }
  GeometricFree(m_Elements);
  m_ElementCount = 0;
  GeometricFree(m_NormalBlend);
  GeometricFree(m_MorphA);
  GeometricFree(m_MorphB);
  // Clearing the flags also clears kSourceDiscarded, so a refilled visual can be discarded again,
  // and kShortUV0, so later UV0 growth counts 8 bytes an entry until the flag is set anew.
  m_Flags = 0;
  GeometricFree(m_VertexPointMap);
  m_VertexPointMapCount = 0;
}

// ---- source form ----

bool RX3_geometric::CreateArrays(u32 pointCount, u32 normalCount, u32 uv0Count, u32 elementCount, u32 layerCount,
                                 u32 uv1Count, u32 tangentCount, u32 binormalCount, u32 flags, bool noSourceArrays,
                                 bool withTexCoords) {
  // The visual should hold no arrays at this point: the pointers below are overwritten without
  // freeing what they held. After a failure the arrays made so far stay in the visual for
  // ReleaseData to free.
  m_PointCount = pointCount;
  m_NormalCount = normalCount;
  m_UV0Count = uv0Count;
  m_UV1Count = uv1Count;
  // Stays 0 until the element table exists and is zeroed, so a failure in between leaves no count
  // without a table for the teardown loops to walk.
  m_ElementCount = 0;
  // A zero tangent or binormal count keeps the earlier value, whereas the point, normal and UV
  // counts are always overwritten.
  if (tangentCount) m_TangentCount = tangentCount;
  if (binormalCount) m_BinormalCount = binormalCount;
  m_Flags = flags;
  // With noSourceArrays the counts are still recorded, so they can describe a mesh whose arrays
  // are absent.
  if (!noSourceArrays) {
    if (pointCount && !(m_Points = GeometricAlloc<mth::Vector3>(pointCount, kSpareBytes))) return false;
    if (normalCount && !(m_Normals = GeometricAlloc<mth::Vector3>(normalCount))) return false;
    if (tangentCount && !(m_Tangents = GeometricAlloc<mth::Vector3>(tangentCount))) return false;
    if (binormalCount && !(m_Binormals = GeometricAlloc<mth::Vector3>(binormalCount))) return false;
  }
  if (withTexCoords) {
    // An entry is two 16-bit floats or two 32-bit ones, so 100 entries take 400 or 800 bytes.
    const u32 uv0Size = (flags & kShortUV0) ? 4u : 8u;
    const u32 uv1Size = (flags & kShortUV1) ? 4u : 8u;
    if (uv0Count && !(m_UV0 = GeometricAlloc<u8>(uv0Count * uv0Size))) return false;
    if (uv1Count && !(m_UV1 = GeometricAlloc<u8>(uv1Count * uv1Size))) return false;
  }
  if (elementCount) {
    if (!(m_Elements = GeometricAlloc<RX3_GeometricElement>(elementCount))) return false;
    // Null array pointers are required here, since AllocateElementArrays first frees whatever an
    // element points to.
    std::memset(m_Elements, 0, elementCount * sizeof(RX3_GeometricElement));
    m_ElementCount = elementCount;
  }
  if (layerCount) {
    m_Layers.RemoveAll();
    // Only the first two layers get an id that can be looked up: three layers receive 0, 1 and
    // kNoId. ComputeVertexFormat asks for ids 0 and 1.
    for (u32 i = 0; i < layerCount; ++i)
      if (!m_Layers.AddLayer(pointCount, i < 2 ? i : RX3_VertexColorLayer::kNoId, 0xFF000000u)) return false;
  }
  return true;
}

bool RX3_geometric::AllocateElementArrays(RX3_GeometricElement& element, bool legacyFaceNormals, bool zeroFill,
                                          bool withUV1Triangles) {
  // The element's pointers must be null or valid, and its triangleCount and flags set, before the
  // call. The name is freed too, so it has to be assigned afterwards.
  GeometricFree(element.faceNormals);
  GeometricFree(element.uv1Triangles);
  GeometricFree(element.name);
  GeometricFree(element.triangles);
  const u32 n = element.triangleCount;
  if (!n) return true;
  if (!(element.triangles = GeometricAlloc<RX3_GeometricTriangle>(n))) return false;
  if (zeroFill) std::memset(element.triangles, 0, n * sizeof(RX3_GeometricTriangle));
  // The visual's flag alone is enough to get face normals; the element's own flag counts only when
  // the caller passes legacyFaceNormals.
  if ((legacyFaceNormals && (element.flags & RX3_GeometricElement::kFaceNormals)) || (m_Flags & kFaceNormals)) {
    if (!(element.faceNormals = GeometricAlloc<mth::Vector3>(n))) return false;
    if (zeroFill) std::memset(element.faceNormals, 0, n * sizeof(mth::Vector3));
  }
  if (withUV1Triangles && (element.flags & RX3_GeometricElement::kUV1Triangles)) {
    // Three u16 indices per triangle: 10 triangles need 30 indices, or 60 bytes, which is the n *
    // 6 cleared below.
    if (!(element.uv1Triangles = GeometricAlloc<u16>(n * 3u))) return false;
    if (zeroFill) std::memset(element.uv1Triangles, 0, n * 6u);
  }
  return true;
}

// ---- growth ----

bool RX3_geometric::GrowElementTable(u32 kept, u32 capacity) {
  // The size is 64-bit so that the products below cannot wrap before GeometricGrow checks them
  // against the 32-bit limit; the other Grow functions do the same.
  const u64 size = sizeof(RX3_GeometricElement);
  if (!GeometricGrow(m_Elements, kept * size, capacity * size)) return false;
  // The count has to follow at once because GrowElementTriangles refuses elements at or past it.
  // The new entries are zeroed, so they read as elements without triangles.
  if (capacity > m_ElementCount) m_ElementCount = capacity;
  return true;
}

bool RX3_geometric::GrowPointArrays(u32 kept, u32 capacity) {
  const u64 size = sizeof(mth::Vector3);
  // An existing block already ends in the spare bytes, so they belong to the kept size; with
  // nothing kept there is no block and no spare. If a later array fails, the earlier ones stay
  // grown, and the caller can repeat the call with the same kept value.
  return GeometricGrow(m_Points, kept * size + (kept ? kSpareBytes : 0), capacity * size + kSpareBytes) &&
         GeometricGrow(m_Normals, kept * size, capacity * size) &&
         GeometricGrow(m_Tangents, kept * size, capacity * size) &&
         GeometricGrow(m_Binormals, kept * size, capacity * size);
}

bool RX3_geometric::GrowUV0(u32 kept, u32 capacity) {
  // kShortUV0 must not change between growths, since the kept bytes are reckoned with the entry
  // size that the flag gives now.
  const u64 size = (m_Flags & kShortUV0) ? 4u : 8u;
  return GeometricGrow(m_UV0, kept * size, capacity * size);
}

bool RX3_geometric::GrowElementTriangles(u32 element, u32 kept, u32 capacity) {
  if (element >= m_ElementCount) return false;
  // At 30 bytes a triangle, growing from 10 to 20 keeps 300 bytes and clears the next 300.
  const u64 size = sizeof(RX3_GeometricTriangle);
  return GeometricGrow(m_Elements[element].triangles, kept * size, capacity * size);
}

RX3_GeometryModifier* RX3_geometric::FindModifier(u32 kind, u32 n) const {
  // n is counted down only on modifiers of the wanted kind, so n = 1 finds the second of that
  // kind, and null means there are not that many.
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next)
    if (m->GetKind() == kind && n-- == 0) return m;
  return nullptr;
}

RX3_GeometryModifier* RX3_geometric::FindDeformer() {
  // The cached pointer is worked out afresh: the first modifier in the chain with kDeformer wins,
  // and none leaves it null.
  m_Deformer = nullptr;
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next)
    if (m->flags & RX3_GeometryModifier::kDeformer) {
      m_Deformer = m;
      m->owner = this;
      break;
    }
  return m_Deformer;
}

void RX3_geometric::AddModifier(RX3_GeometryModifier* modifier) {
  if (!modifier) return;
  // Walking the links themselves, not the modifiers, makes an empty chain no special case.
  // Appending keeps the order in which modifiers are run. The modifier must not be in a chain
  // already, because its next link is reset.
  RX3_GeometryModifier** tail = &m_Modifiers;
  while (*tail) tail = &(*tail)->next;
  modifier->next = nullptr;
  modifier->owner = this;
  *tail = modifier;
}

void RX3_geometric::SetTriangleTree(RX3_TriangleTree* tree) {
  // Setting the current tree again must do nothing, or the delete below would free the tree being
  // installed.
  if (tree == m_TriangleTree) return;
  delete m_TriangleTree;
  m_TriangleTree = tree;
}

void RX3_geometric::SetRangeList(RX3_RangeList* rangeList) {
  // As with the tree, this guards against deleting the list that is being set.
  if (rangeList == m_RangeList) return;
  delete m_RangeList;
  m_RangeList = rangeList;
}

bool RX3_geometric::SetVertexPointMap(const u16* map, u32 count) {
  // The copy is made before the old map is freed, so a failure leaves the old map in place and the
  // source may even be the current map. A count of 0 just removes the map.
  u16* copy = nullptr;
  if (count) {
    if (!(copy = GeometricAlloc<u16>(count))) return false;
    std::memcpy(copy, map, count * 2u);
  }
  GeometricFree(m_VertexPointMap);
  m_VertexPointMap = copy;
  m_VertexPointMapCount = count;
  return true;
}

u32 RX3_geometric::GetRangeMaskForElement(u32 element) const {
  if (!m_RangeList) return 0;
  u32 mask = 0;
  // Bits repeat every 32 ranges: range 33 sets bit 1, as range 1 does, so on long lists one bit
  // can stand for several ranges.
  for (u32 i = 0; i < m_RangeList->GetRangeCount(); ++i)
    if (m_RangeList->GetRange(i).word1 == element) mask |= 1u << (i & 31);
  return mask;
}

RX3_CollisionMeshHandle* RX3_geometric::BuildCollisionMesh(bool create) {
  // An existing mesh is returned as it is, even if the points have changed since. With create
  // false the call is a plain query, and without points no mesh can be made.
  if (m_CollisionMesh || !create || !m_Points) return m_CollisionMesh;
  // This pass must skip the same elements as the copying pass below, since it sizes the index
  // block. Elements whose triangles were discarded still have a count, hence the pointer test.
  u32 triangles = 0;
  for (u32 e = 0; e < m_ElementCount; ++e)
    if (m_Elements[e].triangles) triangles += m_Elements[e].triangleCount;
  u16* indices = triangles ? GeometricAlloc<u16>(triangles * 3u) : nullptr;
  if (triangles && !indices) return nullptr;
  u16* out = indices;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    if (!element.triangles) continue;
    for (u32 t = 0; t < element.triangleCount; ++t)
      for (u16 corner : element.triangles[t].points) *out++ = corner;
  }
  // The index list is freed straight after the call, so the hook has to copy what it wants to
  // keep. Triangles are passed in element order, which lets the handle match them to the elements
  // of this geometry.
  m_CollisionMesh = RX3_CollisionMeshCreateFromPoints("", m_Points, m_PointCount, indices, triangles, 0, 1, this);
  GeometricFree(indices);
  return m_CollisionMesh;
}

// ---- formats, flags, source release ----

u32 RX3_geometric::ComputeVertexFormat() {
  u32 word = RX3_VertexFlags::kPosition | RX3_VertexFlags::kCompressed;
  for (RX3_GeometryModifier* m = m_Modifiers; m; m = m->next) {
    // The owner is set before the flags are asked for, so a modifier can consult the visual while
    // it answers.
    m->owner = this;
    word |= m->GetVertexFormatFlags();
  }
  if (m_UV0Count) word |= RX3_VertexFlags::kTexCoord0;
  if (m_NormalCount) word |= RX3_VertexFlags::kNormal;
  // A tangent frame needs both texture coordinates and normals.
  if (m_UV0Count && m_NormalCount) word |= RX3_VertexFlags::kTangent;
  // The minimal format carries only components that have data behind them; the other branch adds
  // colour, normal and tangent whether or not the source has them.
  if (m_Flags & kMinimalFormat) {
    if (GetVertexColorLayer(0)) word |= RX3_VertexFlags::kColour0;
    if (GetVertexColorLayer(1)) word |= RX3_VertexFlags::kColour1;
    if (m_UV1Count && m_UV1) word |= RX3_VertexFlags::kTexCoord1;
  } else {
    word |= RX3_VertexFlags::kShortPosition | RX3_VertexFlags::kColour0 | RX3_VertexFlags::kNormal |
            RX3_VertexFlags::kTangent;
    // The second colour and second UV set are added only when no modifier has asked for blend
    // weights or a blend pair.
    if (!(word & (RX3_VertexFlags::kBlendWeights | RX3_VertexFlags::kBlendPair)))
      word |= RX3_VertexFlags::kColour1 | RX3_VertexFlags::kTexCoord1;
  }
  return RefreshVertexFormat(word);
}

u32 RX3_geometric::RefreshVertexFormat(u32 word) {
  // The XOR leaves the bits that differ, and the mask drops those that do not select a format: a
  // word that differs only in 0x100 keeps the current format object.
  if (!m_Format || ((m_Format->GetFlags() ^ word) & kFormatSelectMask)) {
    RX3_Renderer* renderer = RX3_GetRendererMirror();
    // Without a renderer or cache the old format object stays, while the word and the batchable
    // value below are still updated.
    if (RX3_VertexFormatCache* cache = renderer ? renderer->GetVertexFormats() : nullptr)
      m_Format = cache->FindOrCreate(word & kFormatSelectMask);
  }
  m_VertexFormat = word;
  // Batching is ruled out by a deformation bit in the word or by kDynamic.
  m_Batchable = !(word & kDeformationMask) && !(m_Flags & kDynamic) ? 1u : 0u;
  return word;
}

u32 RX3_geometric::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  if (!multiMaterial || !multiMaterial->GetCount()) return RX3_PlainVisualKind::kPlainMaterialFlags;
  multiMaterial->RecomputeMasks();
  // Cannot wrap below zero, since an empty multi-material has already returned above.
  const u32 last = multiMaterial->GetCount() - 1u;
  u32 flags = 0;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    const u32 slots[2] = {element.material, element.secondMaterial};
    for (u32 k = 0; k < 2; ++k) {
      if (k == 1 && slots[k] == RX3_GeometricElement::kNoSecondMaterial) continue;
      const RX3_MaterialSet* set = nullptr;
      // With an object the multi-material picks the set for it. Without one the slot is clamped
      // here: with three sets, slot 7 reads set 2, and slot 0xFFFF gives no set and adds no flags.
      if (object)
        set = multiMaterial->GetMaterialSet(slots[k], object);
      else if (slots[k] != 0xFFFF)
        set = multiMaterial->GetSet(slots[k] < last ? slots[k] : last);
      if (set) flags |= set->GetCombinedFlags();
    }
  }
  return flags;
}

void RX3_geometric::DiscardSourceData() {
  if (m_Flags & kSourceDiscarded) return;
  constexpr u32 kKeepPoints = 0x1, kKeepTriangles = 0x40, kKeepFaceNormals = 0x80;
  // The keep bits cover only points, triangles and face normals; normals, UVs, tangents and
  // binormals are freed even with kKeepSource. A triangle tree holds on to the triangles, and a
  // dynamic visual to its points.
  u32 keep = 0;
  if (m_TriangleTree) keep |= kKeepTriangles;
  if (m_Flags & kDynamic) keep |= kKeepPoints;
  if (m_Flags & kKeepSource) keep |= kKeepPoints | kKeepTriangles | kKeepFaceNormals;
  if (!(keep & kKeepPoints)) GeometricFree(m_Points);
  GeometricFree(m_Normals);
  GeometricFree(m_UV0);
  GeometricFree(m_UV1);
  GeometricFree(m_Tangents);
  GeometricFree(m_Binormals);
  // triangleCount is left as it was, so code that runs after the discard has to test the triangles
  // pointer before using the count.
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    if (!(keep & kKeepTriangles)) GeometricFree(element.triangles);
    if (!(keep & kKeepFaceNormals)) GeometricFree(element.faceNormals);
    GeometricFree(element.uv1Triangles);
  }
  // A dynamic visual keeps the map, from which GetVertexColorStream builds a missing colour
  // stream.
  if (!(m_Flags & kDynamic)) {
    GeometricFree(m_VertexPointMap);
    m_VertexPointMapCount = 0;
  }
  m_Flags |= kSourceDiscarded;
}

RX3_GeometryChunk* RX3_geometric::GetVertexColorStream(u32 layerId) {
  RX3_VertexColorLayer* layer = GetVertexColorLayer(layerId);
  if (!layer) return nullptr;
  // The stream is built on first request and kept in the layer, so later calls return the same
  // one; if none results, null is returned and the next call tries again.
  if (!layer->stream) layer->BuildStream(m_VertexPointMapCount, m_VertexPointMap);
  return layer->stream;
}
