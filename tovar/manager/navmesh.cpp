/*
 * Keeps one navigation mesh at run time: its vertices, triangles and border edges, and the lists,
 * bounds and partitioner derived from them. Queries work in the mesh's own space, and those for
 * world space go through GetTransform, which combines the actor's matrix with the local transform,
 * when the mesh is placed. Neighbours are ids that join a mesh index and a triangle index. Adding
 * vertices or triangles refreshes neither the bounds nor the partitioner, so UpdateLocalBounds,
 * CreateTrianglePartitioner and then FillTrianglePartitioner have to follow.
 */
#include "tovar/navmesh.h"

#include <cmath>
#include <new>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/geometry/predicates.h"
#include "tovar/mesh/borderpartitioner.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {
const Vector4 kZeroVector;
}  // namespace

void* NavMesh::operator new(size_t size) {
  void* block = Alloc(static_cast<u32>(size), 16, kObjectCategory, "NavMesh");
  if (!block) throw std::bad_alloc();
  return block;
}

void NavMesh::operator delete(void* block) { Free(block); }

NavMesh::NavMesh() {
  m_StitchBorders.SetCategory(Category::Container);
  // Alloc gives raw memory, so the pool is constructed in place and the destructor runs
  // ~VertexPool by hand before Free. Without a block the mesh has no pool, a case AddVertex and
  // the bounds test for.
  if (void* block = Alloc(sizeof(VertexPool), 4, kOwnedCategory, "VertexPool")) m_VertexPool = new (block) VertexPool();
  m_DynamicHandler = NavMeshDynamicHandler::Create(this);
}

NavMesh::NavMesh(u64 id) : NavMesh() { m_Id = id; }

NavMesh::~NavMesh() {
  ReleaseTrianglePartitioner();
  NavMeshBorderPartioner::Destroy(m_BorderPartitioner);
  m_BorderPartitioner = nullptr;
  ReleaseStitchBorders();
  ReleaseBorderEdgeLists();
  if (m_VertexPool) {
    m_VertexPool->~VertexPool();
    Free(m_VertexPool);
    m_VertexPool = nullptr;
  }
  NavMeshDynamicHandler::Destroy(m_DynamicHandler);
  m_DynamicHandler = nullptr;
  m_PatchingActors.ClearAndFree();
  m_BorderEdgesByTriangle.Destroy();
  m_StitchBorders.Destroy();
  m_ExternalTriangles.ClearAndFree();
  m_StitchedMeshIds.ClearAndFree();
  m_OutlineVertices.ClearAndFree();
  m_BorderEdges.ClearAndFree();
  m_SecondChangedTriangles.ClearAndFree();
  m_ReleasedBorderEdges.ClearAndFree();
  m_ChangedTriangles.ClearAndFree();
  m_Triangles.ClearAndFree();
}

// The mesh owns the lists its map points to, each built in an Alloc block, so they are destroyed
// and freed before Clear drops the pointers to them.
void NavMesh::ReleaseStitchBorders() {
  for (auto it = m_StitchBorders.Begin(); it; it = m_StitchBorders.Next(it)) {
    if (Array<BorderSegment>* list = it.Value()) {
      list->~Array();
      Free(list);
    }
  }
  m_StitchBorders.Clear();
}

void NavMesh::ReleaseBorderEdgeLists() {
  for (auto it = m_BorderEdgesByTriangle.Begin(); it; it = m_BorderEdgesByTriangle.Next(it)) {
    if (Array<u16>* list = it.Value()) {
      list->~Array();
      Free(list);
    }
  }
  m_BorderEdgesByTriangle.Clear();
}

Actor* NavMesh::GetActor() const {
  ActorManager* actors = m_ActorId == -1 ? nullptr : GetActorManager();
  return actors ? actors->FindActor(static_cast<u32>(m_ActorId)) : nullptr;
}

void NavMesh::GetActorMatrix(Matrix44* out) const {
  const Actor* actor = GetActor();
  *out = actor ? actor->GetTransform() : Matrix44::Identity();
}

// Only surface types 2 and 4 use the local transform; for the others the actor's matrix is the
// whole answer. Without an actor the local transform replaces the matrix passed in, whatever it
// holds.
void NavMesh::ComputeTransformWith(const Matrix44& actorMatrix, Matrix44* out) const {
  *out = actorMatrix;
  if (m_SurfaceType != 2 && m_SurfaceType != 4) return;
  if (m_ActorId == -1) {
    *out = m_LocalTransform;
    return;
  }
  Multiply(*out, m_LocalTransform);  // the local transform first, then the actor's
}

void NavMesh::GetTransform(Matrix44* out) const {
  Matrix44 actor;
  GetActorMatrix(&actor);
  ComputeTransformWith(actor, out);
}

void NavMesh::GetWorldOrientedBox(OrientedBox* out) const {
  if (!IsPlaced()) {
    *out = m_LocalOrientedBox;
    return;
  }
  Matrix44 m;
  GetTransform(&m);
  *out = m_LocalOrientedBox.Transformed(m);
}

void NavMesh::GetWorldBox(AxisAlignedBox* out) const {
  if (!IsPlaced()) {
    *out = m_LocalBox;
    return;
  }
  OrientedBox box;
  GetWorldOrientedBox(&box);
  out->FromOrientedBox(box);
}

bool NavMesh::IsPatched() const { return m_DynamicHandler && m_DynamicHandler->HasPatches(); }

// The changed triangles and box are cleared first, so neither carries over from an earlier call,
// even when there is no handler. An actor is remembered once however often it patches, and only
// when the handler reports a change.
bool NavMesh::ApplyActorPatch(Actor& actor) {
  m_ChangedTriangles.Resize(0);
  m_ChangedBox.Reset();
  if (!m_DynamicHandler) return false;
  const bool changed = m_DynamicHandler->ApplyPatchOfActorInNavmesh(actor);
  if (HasExternalEdges()) GrowChangedBox(m_ChangedTriangles);
  if (changed) m_PatchingActors.PushUnique(static_cast<s32>(actor.GetId()));
  return changed;
}

void NavMesh::RemoveActorPatch(s32 actorId) {
  m_ChangedTriangles.Resize(0);
  m_ChangedBox.Reset();
  if (m_DynamicHandler) m_DynamicHandler->RemovePatchOfActorInNavmesh(actorId);
  if (HasExternalEdges()) GrowChangedBox(m_ChangedTriangles);
  RemovePatchingActor(actorId);
}

TriangleActorMap* NavMesh::GetTriangleActors() {
  return m_DynamicHandler ? &m_DynamicHandler->GetTriangleActors() : nullptr;
}

bool NavMesh::GetTileCoordinates(s32* column, s32* row) const {
  // The registered tile set's grid (the one the mesh was loaded with when the set is gone);
  // a cell beyond the grid is (-1, -1) and still answers true.
  *column = -1;
  *row = -1;
  if (m_TileSetId == -1 || m_TileCell == -1) return false;
  NavMeshManager* manager = GetNavMeshManager();
  const NavMeshTileSet* set = manager ? manager->GetTileSet(static_cast<u32>(m_TileSetId)) : nullptr;
  (set ? set->GetGrid() : m_TileGrid).GetTileCoordinates(m_TileCell, column, row);
  return true;
}

// Rounds the agent radius up to whole cells and adds one more. With a radius of 0.6 and a cell
// size of 0.25, 2.4 cells become 3, then 4, which gives 1.0. The cell size is the divisor and must
// not be zero.
f32 NavMesh::GetPaddedRadius() const {
  const double cells = std::ceil(static_cast<double>(m_AgentRadius) / static_cast<double>(m_CellSize));
  return static_cast<f32>((cells + 1.0) * m_CellSize);
}

void NavMesh::GetNeighbour(u16 triangle, u32 edge, u16* meshIndex, u16* triangleIndex) const {
  const NavTriangleId id = triangle < m_Triangles.Count() && edge < 3 ? m_Triangles[triangle].neighbours[edge]
                                                                      : kNoTriangle;
  *meshIndex = MeshIndexOf(id);
  *triangleIndex = TriangleIndexOf(id);
}

void NavMesh::GetTriangleCorners(u16 triangle, Vector4 out[3], bool world) const {
  const NavTriangle* t = GetTriangle(triangle);
  for (u32 k = 0; k < 3; ++k) out[k] = t ? GetVertex(t->vertices[k]) : kZeroVector;
  if (!world || !IsPlaced()) return;
  Matrix44 m;
  GetTransform(&m);
  for (u32 k = 0; k < 3; ++k) out[k] = TransformPoint(m, out[k]);
}

void NavMesh::GetTriangleNormal(Vector4* out, u16 triangle) const {
  // The winding decides the sign: corners (0,0,0), (1,0,0), (0,1,0) give (-1,1,0) x (-1,0,0) =
  // (0,0,1), so a triangle that runs counter-clockwise seen from +z has its normal along +z.
  Vector4 p[3];
  GetTriangleCorners(triangle, p, false);
  *out = Normalize(Cross(Subtract(p[2], p[1]), Subtract(p[0], p[1])));
}

void NavMesh::GetWorldTriangleNormal(Vector4* out, u16 triangle) const {
  GetTriangleNormal(out, triangle);
  if (!IsPlaced()) return;
  Matrix44 m;
  GetTransform(&m);
  *out = TransformDirection(m, *out);
}

u8 NavMesh::GetTriangleAreaType(u16 triangle) const {
  return triangle < m_Triangles.Count() ? m_Triangles[triangle].area : 0;
}

bool NavMesh::SetBorderEdgeFlags(u16 index, u32 word0, u32 word1) {
  BorderEdge* edge = GetBorderEdge(index);
  if (!edge) return false;
  edge->userWords[0] = word0;
  edge->userWords[1] = word1;
  return true;
}

const Vector4& NavMesh::GetVertex(s32 vertex) const {
  return HasVertex(vertex) ? (*m_VertexPool)[static_cast<u32>(vertex)].position : kZeroVector;
}

namespace {
// The corner of t at which the vertex stands, -1 when none.
s32 CornerOf(const NavTriangle* t, s32 vertex) {
  if (!t) return -1;
  for (s32 k = 0; k < 3; ++k)
    if (t->vertices[k] == vertex) return k;
  return -1;
}
}  // namespace

// Edge k runs from corner k to corner (k + 1) % 3, so corner i is touched by edge i, which leaves
// it, and by edge (i + 2) % 3, which arrives. Corner 0 thus looks at edges 0 and 2. A vertex that
// is no corner of the triangle gives false.
bool NavMesh::IsVertexOnOpenEdge(s32 vertex, u16 triangle) const {
  const NavTriangle* t = GetTriangle(triangle);
  const s32 i = CornerOf(t, vertex);
  return i >= 0 && (t->neighbours[i] == kNoTriangle || t->neighbours[(i + 2) % 3] == kNoTriangle);
}

bool NavMesh::IsVertexOnExternalEdge(s32 vertex, u16 triangle) const {
  const NavTriangle* t = GetTriangle(triangle);
  const s32 i = CornerOf(t, vertex);
  return i >= 0 && (t->flags & ((1u << i) | (1u << ((i + 2) % 3)))) != 0;
}

bool NavMesh::IsVertexOnForeignEdge(s32 vertex, u16 triangle) const {
  const NavTriangle* t = GetTriangle(triangle);
  const s32 i = CornerOf(t, vertex);
  if (i < 0) return false;
  const NavTriangleId leaving = t->neighbours[i];
  if (leaving != kNoTriangle) return MeshIndexOf(leaving) != m_Index;
  const NavTriangleId arriving = t->neighbours[(i + 2) % 3];
  return arriving != kNoTriangle && MeshIndexOf(arriving) != m_Index;
}

void NavMesh::GetEdgeVertexIndices(u16 triangle, u32 edge, s32* start, s32* end) const {
  const NavTriangle* t = GetTriangle(triangle);
  if (!t || edge > 2) {
    *start = *end = -1;
    return;
  }
  *start = t->vertices[edge];
  *end = t->vertices[(edge + 1) % 3];
}

// Only the triangle half of the id is used, so it must name a triangle of this mesh. On a hit s is
// the fraction along the edge and t the one from a to b; without one both are 0. Either pointer
// may be null.
bool NavMesh::IntersectEdge(u32 edge, NavTriangleId id, const Vector4& a, const Vector4& b, f32* s, f32* t) const {
  if (s) *s = 0.0f;
  if (t) *t = 0.0f;
  s32 first = -1, second = -1;
  GetEdgeVertexIndices(TriangleIndexOf(id), edge, &first, &second);
  if (first < 0) return false;
  const Vector4& end0 = GetVertex(first);
  const Vector4& end1 = GetVertex(second);
  const f32 ex = end1.x - end0.x, ey = end1.y - end0.y;
  const f32 qx = b.x - a.x, qy = b.y - a.y;
  // Cross products in x and y solve end0 + s * e = a + t * q. For the edge (0,0) to (2,0) and the
  // segment (1,-1) to (1,1), den is 4 and sn and tn are both 2, so s = t = 0.5.
  const f32 den = ex * qy - ey * qx;
  if (std::fabs(den) < 1e-6f) return false;  // parallel
  const f32 wx = end0.x - a.x, wy = end0.y - a.y;
  const f32 sn = wy * qx - wx * qy;
  const f32 tn = wy * ex - wx * ey;
  // Checks that both quotients lie in 0 to 1 before any division: a numerator must be zero or
  // share den's sign, and be no larger in magnitude. Touching an end point counts as a hit.
  const auto sameSide = [den](f32 v) { return v == 0.0f || (v > 0.0f) == (den > 0.0f); };
  if (!sameSide(sn) || !sameSide(tn) || std::fabs(sn) > std::fabs(den) || std::fabs(tn) > std::fabs(den)) return false;
  if (s) *s = sn / den;
  if (t) *t = tn / den;
  return true;
}

bool NavMesh::AddVertex(const Vector4& v) {
  return m_VertexPool && m_VertexPool->AddVertex(v, 0, true) != 0xFFFFFFFFu;
}

bool NavMesh::AddTriangle(const NavTriangle& t) {
  // Stops at 0xFFFF triangles, so the last index is 0xFFFE and 0xFFFF stays free to mean no
  // triangle.
  if (m_Triangles.Count() >= 0xFFFF) return false;
  return m_Triangles.PushBack(t);
}

// A triangle is listed in m_ExternalTriangles from its first external edge until its last one
// goes, and the number of bits set before the change finds both moments. With bits 0 and 1 set,
// clearing edge 1 leaves it listed; clearing edge 0 after that finds before at 1 and removes it.
void NavMesh::SetNeighbour(u16 triangle, u32 edge, u16 meshIndex, u16 triangleIndex) {
  if (triangle >= m_Triangles.Count() || edge > 2) return;
  NavTriangle& t = m_Triangles[triangle];
  const bool external = meshIndex != kNoMeshIndex && meshIndex != m_Index;
  const u8 old = t.flags;
  const u32 before = static_cast<u32>(__builtin_popcount(old & NavTriangle::kExternalEdges));
  const u8 bit = static_cast<u8>(1u << edge);
  t.neighbours[edge] = MakeTriangleId(meshIndex, triangleIndex);
  t.flags = static_cast<u8>(external ? (old | bit) : (old & ~bit));
  if (external && before == 0) {
    m_ExternalTriangles.PushBack(triangle);
  } else if (!external && (old & bit) && before == 1) {
    m_ExternalTriangles.RemoveAll(triangle);
  }
}

// Ids carry the mesh index, so neighbours inside the mesh need this once m_Index is set or
// changes. Edges flagged external keep the other mesh's index, and open edges stay open.
void NavMesh::BindInternalNeighbours() {
  for (NavTriangle& t : m_Triangles) {
    if (t.flags & NavTriangle::kFree) continue;
    for (u32 k = 0; k < 3; ++k) {
      if ((t.flags & (1u << k)) || TriangleIndexOf(t.neighbours[k]) == 0xFFFF) continue;
      t.neighbours[k] = MakeTriangleId(m_Index, TriangleIndexOf(t.neighbours[k]));
    }
  }
}

void NavMesh::LeaveMultiState() {
  NavMeshManager* manager = GetNavMeshManager();
  // The stage entry is named by the multistate ID and stage, so it is removed before both are
  // reset. Serialize tests for the same pair, 0 and 0xFFFF, as no multistate.
  if (IsMultiStateMesh() && manager && manager->GetMultiStateManager())
    manager->GetMultiStateManager()->RemoveStageMesh({m_MultiStateId, m_MultiStateStage}, m_Id);
  m_MultiStateId = 0;
  m_MultiStateStage = 0xFFFF;
}

bool NavMesh::IsCurrentStage() const {
  // The multistate's own current stage: for a composite that is the composite stage, while
  // the manager's GetCurrentStage answers the stage of the component sharing its id.
  NavMeshManager* manager = GetNavMeshManager();
  NavMeshMultiStateManager* multiStates = manager ? manager->GetMultiStateManager() : nullptr;
  const NavMeshMultiState* multiState = multiStates && IsMultiStateMesh() ? multiStates->FindMultiState(m_MultiStateId) : nullptr;
  return multiState && multiState->currentStage == m_MultiStateStage;
}

void NavMesh::AttachToActor(s32 actorId) {
  Matrix44 old;
  // Has to come before m_ActorId changes, since GetActorMatrix looks the actor up through it.
  GetActorMatrix(&old);
  m_ActorId = actorId;
  // A registered mesh moves in the world partition from where the old matrix put it.
  NavMeshManager* manager = m_Index == kNoMeshIndex ? nullptr : GetNavMeshManager();
  // Holding an index is not yet registration, as Serialize reserves one before the mesh is read;
  // the mesh found at that index must be this one.
  if (manager && manager->GetMeshAt(m_Index) == this) manager->RelocateNavMesh(this, old);
}

void NavMesh::ComputeLocalOrientedBox(OrientedBox* out) const {
  *out = OrientedBox();
  Vector4 centre, size;
  if (!m_VertexPool || !m_VertexPool->GetBounds(&centre, &size)) {
    out->centre = Vector4();
    out->halfExtents = Vector4();
    return;
  }
  out->centre = {centre.x, centre.y, centre.z, 0.0f};
  // GetBounds gives full sizes, hence the halving. Vertices spanning 10 by 6 by 2, with an agent
  // radius of 0.5 and a height of 2, give half extents of 5.5, 3.5 and 3.
  out->halfExtents = {size.x * 0.5f + m_AgentRadius, size.y * 0.5f + m_AgentRadius, size.z * 0.5f + m_AgentHeight,
                      0.0f};
}

void NavMesh::UpdateLocalBounds() {
  ComputeLocalOrientedBox(&m_LocalOrientedBox);
  m_LocalBox.FromOrientedBox(m_LocalOrientedBox);
}

void NavMesh::GrowChangedBox(const Array<u16>& triangles) {
  for (u16 index : triangles) {
    if (index >= m_Triangles.Count()) continue;
    for (s32 v : m_Triangles[index].vertices) {
      const Vector4& p = GetVertex(v);
      m_ChangedBox.Add(p);
    }
  }
}

// The corners are taken in local space, so start and end must be local too. A segment passing
// right through crosses two edges and gets the one with the lower index, not the one nearer to
// start.
s32 NavMesh::FindCrossedEdge(u16 triangle, const Vector4& start, const Vector4& end, f32* edgeParameter,
                             f32* segmentParameter) const {
  Vector4 p[3];
  if (!GetTriangle(triangle)) return -1;
  GetTriangleCorners(triangle, p, false);
  for (s32 k = 0; k < 3; ++k)
    if (SegmentIntersect2D(p[k], p[(k + 1) % 3], start, end, edgeParameter, segmentParameter)) return k;
  return -1;
}

// Leaves the new partitioner empty until FillTrianglePartitioner runs. It is centred on the vertex
// bounds and sized by the larger of x and y; a mesh without vertices gets one at the origin with
// size 0.
bool NavMesh::CreateTrianglePartitioner() {
  ReleaseTrianglePartitioner();
  Vector4 centre, size;
  if (!m_VertexPool || !m_VertexPool->GetBounds(&centre, &size)) centre = size = Vector4();
  m_TrianglePartitioner = TrianglePartitioner::Create(centre.x, centre.y, std::fmax(size.x, size.y));
  if (m_DynamicHandler) m_DynamicHandler->SetBusy(false);
  return m_TrianglePartitioner != nullptr;
}

void NavMesh::ReleaseTrianglePartitioner() {
  TrianglePartitioner::Destroy(m_TrianglePartitioner);
  m_TrianglePartitioner = nullptr;
}

void NavMesh::GetPartitionerBox(const NavTriangle& t, f32* x, f32* y, f32* hx, f32* hy) const {
  Vector4 half;
  t.GetHalfExtents(&half, *m_VertexPool);
  *x = t.centre.x;
  *y = t.centre.y;
  *hx = half.x;
  *hy = half.y;
}

void NavMesh::FillTrianglePartitioner() {
  if (!m_TrianglePartitioner) return;
  for (u32 i = 0; i < m_Triangles.Count(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    if (t.flags & NavTriangle::kFree) continue;
    f32 x, y, hx, hy;
    GetPartitionerBox(t, &x, &y, &hx, &hy);
    m_TrianglePartitioner->Insert(x, y, hx, hy, static_cast<u16>(i), m_TrianglePartitioner->GetRoot());
  }
}

void NavMesh::InsertTriangleInPartitioner(u16 triangle) {
  if (!m_TrianglePartitioner || triangle >= m_Triangles.Count()) return;
  f32 x, y, hx, hy;
  GetPartitionerBox(m_Triangles[triangle], &x, &y, &hx, &hy);
  m_TrianglePartitioner->Insert(x, y, hx, hy, triangle, m_TrianglePartitioner->GetRoot());
}

// The box is worked out from the triangle as it stands now, so a triangle must be taken out before
// its centre or vertices change; afterwards the box would no longer match the one it was inserted
// with.
void NavMesh::RemoveTriangleFromPartitioner(u16 triangle) {
  if (!m_TrianglePartitioner || triangle >= m_Triangles.Count()) return;
  f32 x, y, hx, hy;
  GetPartitionerBox(m_Triangles[triangle], &x, &y, &hx, &hy);
  m_TrianglePartitioner->Remove(x, y, hx, hy, triangle, m_TrianglePartitioner->GetRoot());
}

void NavMesh::InsertTrianglesInPartitioner(const Array<u16>& triangles) {
  for (u16 index : triangles) InsertTriangleInPartitioner(index);
}

void NavMesh::RemoveTrianglesFromPartitioner(const Array<u16>& triangles) {
  for (u16 index : triangles) RemoveTriangleFromPartitioner(index);
}

}  // namespace Tovar
