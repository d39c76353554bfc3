// The questions one mesh answers about positions and volumes. Every search runs in mesh
// space over the candidates of the triangle partitioner: the location or volume is moved
// into the mesh's frame first and found points are moved back.
#include <cfloat>
#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

constexpr f32 kVerticalCosine = 0.9961947f;  // cos 5 degrees
constexpr f32 kCloserBy = 0.0001f;           // a later probe hit must be closer by more
constexpr f32 kPullInside = 0.02f;           // a nearest point moves this far toward the centre
constexpr u32 kCandidateRoom = 32;

// Two bits come out, so the value is 0 to 3: 0 to 2 name an edge of the hint triangle to try
// first, and TryHintNeighbours reads 3 as no preference.
u32 HintTriSideOf(const NavLocation& q) { return (q.flags >> NavLocation::kHintTriSideShift) & 3u; }

// Exact comparison without tolerance, w included: a probe counts as starting on a corner only when
// it carries that vertex's very values.
bool SameVector(const Vector4& a, const Vector4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The box spanned by the eight corners of an oriented box carried by the matrix.
void BoundsOfTransformedBox(const OrientedBox& box, const Matrix44& m, AxisAlignedBox* out) {
  // Add only widens the box, so it has to be emptied first or the caller's old bounds would stay
  // in the result.
  out->Reset();
  for (u32 k = 0; k < 8; ++k) out->Add(TransformPoint(m, box.Corner(k)));
}

}  // namespace

// --- Shared filters ---

bool NavMesh::PassesTriangleFilter(const NavTriangle& t, u8 patchType, u8 areaType) {
  // A free slot keeps its place in the triangle array, so searches by index meet it and must drop
  // it here.
  if (t.flags & NavTriangle::kFree) return false;
  // A covered triangle passes when the query allows every bit that blocks it. With blocked 0x06, a
  // patchType of 0x02 leaves 0x04 and is refused, while 0x06 leaves 0 and passes. The 0xFF mask
  // cuts off the high bits that ~ sets after the promotion to int.
  if ((t.flags & NavTriangle::kCovered) && (t.blocked & ~patchType & 0xFF) != 0) return false;
  // One shared area bit is enough; an areaType of 0 matches no triangle.
  return (t.area & areaType) != 0;
}

// Refuses a triangle whose centre is farther than minimumHeight from the position, above or below
// alike. With a height of 2 and a tiny slack, a centre 3 away is refused and one 1.5 away passes.
// A minimumHeight not above the slack switches the check off.
bool NavMesh::IsRefusedByHeight(const NavLocation& q, const NavTriangle& t, f32 slack) {
  const f32 m = q.minimumHeight;
  return m > slack && std::fabs(q.position.z - t.centre.z) - m > slack;
}

// The nearest search uses a different height rule from the ray search: the position must be more
// than minimumHeight above at least one corner. With corners at z 0, 1 and 5 and a height of 2, a
// position at 2.5 passes through the first corner and one at 1.5 fails.
bool NavMesh::PassesNearestHeight(const NavLocation& q, const NavTriangle& t) const {
  const f32 m = q.minimumHeight;
  if (m <= 0.0f) return true;
  for (s32 v : t.vertices)
    if (q.position.z > GetVertex(v).z + m) return true;
  return false;
}

// --- Moving into mesh space ---

bool NavMesh::ToLocalQuery(const NavLocation& location, NavLocation* q) const {
  // An inactive mesh answers only a query that asks for it by flag.
  if (!IsActive() && !(location.flags & NavLocation::kInactiveMesh)) return false;
  if ((m_SurfaceType & static_cast<u32>(location.surface)) == 0 || m_Triangles.Count() == 0) return false;
  *q = location;
  // The part of the probe behind the position is folded into the part ahead, so later steps see
  // one ray from its start. With backLength 2 and length 5 the start moves back by 2 and the
  // length becomes 7. The position has to move before backLength is cleared.
  q->position = MultiplyAdd(q->position, q->direction, -q->backLength);
  q->length = q->backLength + q->length;
  q->backLength = 0.0f;
  if (!IsPlaced()) return true;
  Matrix44 m, inverse;
  GetTransform(&m);
  if (!Inverse(m, &inverse)) return false;  // no frame to move the probe into
  q->position = TransformPoint(inverse, q->position);
  q->direction = TransformDirection(inverse, q->direction);
  return true;
}

// --- The triangle under a location ---

bool NavMesh::FindTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) {
  // The ray search is tried first. If it misses and allowNearest is set, the nearest search runs
  // over the candidates the ray search already gathered, without a second partitioner query. Only
  // a ray hit sets result->hit; a nearest answer leaves it as the caller had it.
  NavLocation q;
  if (!ToLocalQuery(location, &q)) return false;
  Array<u16> candidates{Category::StackContainer};
  if (FindTriangleByRay(q, result, &candidates))
    result->hit = true;
  else if (!allowNearest || !FindClosestTriangle(q, result, &candidates))
    return false;
  Matrix44 m;
  GetTransform(&m);
  result->worldPoint = TransformPoint(m, result->localPoint);
  return true;
}

// Passing no candidate list makes FindClosestTriangle pick its own search area around the
// position, instead of the cells along a probe.
bool NavMesh::FindNearestTriangle(const NavLocation& location, LocateResult* result) {
  NavLocation q;
  if (!ToLocalQuery(location, &q) || !FindClosestTriangle(q, result, nullptr)) return false;
  Matrix44 m;
  GetTransform(&m);
  result->worldPoint = TransformPoint(m, result->localPoint);
  return true;
}

// Expects a query already in mesh space. The hint and its neighbours are tried first, and a hit
// there ends the search with candidates left unfilled; otherwise the partitioner's candidates are
// tested.
bool NavMesh::FindTriangleByRay(const NavLocation& q, LocateResult* result, Array<u16>* candidates) {
  result->localPoint = Vector4();
  result->triangle = kNoTriangle;
  result->distance = FLT_MAX;
  NavTriangleId tried[3] = {kNoTriangle, kNoTriangle, kNoTriangle};
  if (q.hint != kNoTriangle && TryHintTriangle(q, result, tried)) return true;
  if (!FindTriangleAmongCandidates(q, tried, result, candidates)) return false;
  // The id can index this mesh's own array because the candidate search builds ids with m_Index.
  // An answer from the hint may name another mesh, but it has already returned above.
  const NavTriangle& found = m_Triangles[TriangleIndexOf(result->triangle)];
  // Height is checked on the winning triangle alone: a refusal ends the ray search and does not
  // fall back to the next hit.
  if (IsRefusedByHeight(q, found)) {
    result->triangle = kNoTriangle;
    return false;
  }
  // A probe starting on a corner of the triangle is answered with the position itself.
  bool onCorner = false;
  for (s32 v : found.vertices) onCorner = onCorner || SameVector(GetVertex(v), q.position);
  // A corner match in TestCandidateTriangle does not write the distance, which is then still
  // FLT_MAX or that of an earlier hit, so the point must not be computed from it.
  result->localPoint = onCorner ? q.position : MultiplyAdd(q.position, q.direction, result->distance);
  return true;
}

bool NavMesh::TryHintTriangle(const NavLocation& q, LocateResult* result, NavTriangleId tried[3]) {
  // Only the hint's triangle half is read: the caller matched the mesh.
  const u16 index = TriangleIndexOf(q.hint);
  // A hint that is out of range or fails the filter is not an error; the caller goes on to the
  // full candidate search.
  if (index >= m_Triangles.Count() || !PassesTriangleFilter(m_Triangles[index], q.patchType, q.areaType))
    return false;
  const NavTriangle& t = m_Triangles[index];
  f32 distance = 0.0f;
  NavTriangleId answer = kNoTriangle;
  // The neighbours are tried both when the ray misses the hint triangle and when its height
  // refuses it. A neighbour's ray test then writes its own distance over this one.
  if (t.RayTest(*m_VertexPool, q.position, &distance, q.direction, (q.flags & NavLocation::kRejectBackface) != 0) &&
      !IsRefusedByHeight(q, t, 0.000001f))
    answer = MakeTriangleId(m_Index, index);
  else if (!TryHintNeighbours(index, q, tried, &distance, &answer))
    return false;
  result->triangle = answer;
  result->localPoint = MultiplyAdd(q.position, q.direction, distance);
  result->distance = distance;
  return true;
}

bool NavMesh::TryHintNeighbour(u16 triangle, u32 edge, const NavLocation& q, NavTriangleId tried[3], f32* t,
                               NavTriangleId* id) {
  // Tests the triangle across one edge of the hint triangle. True means a hit with an accepted
  // height; on false, *id and *t may have been written and must not be used.
  const NavTriangle& own = m_Triangles[triangle];
  const NavTriangleId word = own.neighbours[edge];
  if (word == kNoTriangle) return false;
  const NavMesh* mesh = this;
  // The three low flag bits, one per edge, tell that the neighbour word names a triangle of
  // another mesh. Without this check its index would be looked up in the wrong array.
  if (own.flags & (1u << edge)) {
    // Across an external edge the neighbour lives in another registered mesh.
    NavMeshManager* manager = GetNavMeshManager();
    mesh = manager ? manager->GetMeshAt(MeshIndexOf(word)) : nullptr;
    if (!mesh || !mesh->IsActive()) return false;
  }
  const u16 index = TriangleIndexOf(word);
  if (index >= mesh->m_Triangles.Count()) return false;  // a stale word names no triangle
  const NavTriangle& n = mesh->m_Triangles[index];

  // The neighbour is held to a part of the filter only where the hint triangle passes it.
  const bool ownBlocked = (own.flags & NavTriangle::kCovered) && (own.blocked & ~q.patchType & 0xFF) != 0;
  const bool neighbourBlocked = (n.flags & NavTriangle::kCovered) && (n.blocked & ~q.patchType & 0xFF) != 0;
  // Coming from TryHintTriangle, the hint triangle has passed the whole filter, so the neighbour
  // must pass it in full too.
  const bool accepted = !(n.flags & NavTriangle::kFree) && (ownBlocked || !neighbourBlocked) &&
                        ((own.area & q.areaType) == 0 || (n.area & q.areaType) != 0);
  if (!accepted) {
    tried[edge] = kNoTriangle;
    return false;
  }
  *id = tried[edge] = MakeTriangleId(mesh->m_Index, index);
  // The id went into tried before this test, so the candidate search skips this neighbour whether
  // the ray missed it or its height is refused below.
  if (!n.RayTest(*mesh->m_VertexPool, q.position, t, q.direction, (q.flags & NavLocation::kRejectBackface) != 0))
    return false;
  return !IsRefusedByHeight(q, n);
}

bool NavMesh::TryHintNeighbours(u16 triangle, const NavLocation& q, NavTriangleId tried[3], f32* t,
                                NavTriangleId* id) {
  // The hinted side goes first, then the others in order: side 1 gives 1, 0, 2. Side 3 matches no
  // edge, so the loop visits all three.
  const u32 side = HintTriSideOf(q);
  if (side != 3 && TryHintNeighbour(triangle, side, q, tried, t, id)) return true;
  for (u32 k = 0; k < 3; ++k)
    if (k != side && TryHintNeighbour(triangle, k, q, tried, t, id)) return true;
  return false;
}

// Appends the triangles of the cells the probe may touch; the result is a rough selection that
// still needs an exact test. Without a partitioner nothing is added and the search finds nothing.
void NavMesh::GatherCandidateTriangles(bool vertical, const NavLocation& q, Array<u16>& out) const {
  const TrianglePartitioner* partitioner = m_TrianglePartitioner;
  if (!partitioner) return;
  // A near-vertical probe stays close to one x-y spot, so a square of the query's radius around it
  // serves as the search area.
  if (vertical) {
    partitioner->Query(q.position.x, q.position.y, q.radius, q.radius, partitioner->GetRoot(),
                       partitioner->GetRootLooseHalfExtent(), out);
    return;
  }
  QueryVolume volume;
  q.ToQuery(&volume);
  const Vector4& lo = volume.bounds.minimum;
  const Vector4& hi = volume.bounds.maximum;
  // The partitioner takes a centre and half extents: bounds from x 2 to 10 become centre 6 and
  // half extent 4.
  partitioner->Query((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.x - lo.x) / 2.0f, (hi.y - lo.y) / 2.0f,
                     partitioner->GetRoot(), partitioner->GetRootLooseHalfExtent(), out);
}

bool NavMesh::FindTriangleAmongCandidates(const NavLocation& q, const NavTriangleId tried[3], LocateResult* result,
                                          Array<u16>* candidates) {
  // Relies on a direction of unit length: the z part is then the cosine of the angle to the
  // vertical, and anything within 5 degrees of straight up or down counts as vertical.
  const bool vertical = std::fabs(q.direction.z) > kVerticalCosine;
  Array<u16> found{Category::StackContainer};
  found.Reserve(kCandidateRoom, 0, true);
  GatherCandidateTriangles(vertical, q, found);
  for (u16 c : found) {
    const NavTriangleId id = MakeTriangleId(m_Index, c);
    // The hint and the neighbours tested with it have already missed or been refused by height.
    // Unused tried slots hold kNoTriangle.
    if (id == q.hint || id == tried[0] || id == tried[1] || id == tried[2]) continue;
    // True is returned for a corner match alone, which no other candidate can better; ordinary
    // hits return false so that the loop goes on to find the closest.
    if (TestCandidateTriangle(vertical, c, q, result)) break;
  }
  // The whole list is handed over, filtered and missed triangles included, since ConsiderNearest
  // applies its own filter.
  if (candidates) candidates->Assign(found);
  return result->triangle != kNoTriangle;
}

bool NavMesh::TestCandidateTriangle(bool, u16 candidate, const NavLocation& q, LocateResult* result) const {
  if (candidate >= m_Triangles.Count()) return false;
  const NavTriangle& t = m_Triangles[candidate];
  if (!PassesTriangleFilter(t, q.patchType, q.areaType)) return false;
  // A probe starting exactly on a corner is settled here, before the ray test and whatever closer
  // hit was recorded earlier.
  for (s32 v : t.vertices) {
    if (!SameVector(GetVertex(v), q.position)) continue;
    result->triangle = MakeTriangleId(m_Index, candidate);
    result->localPoint = q.position;
    return true;
  }
  // The quick x-y test of the ray test applies to a straight-down or -up probe only.
  f32 distance = 0.0f;
  if (!t.RayTest(*m_VertexPool, q.position, &distance, q.direction, (q.flags & NavLocation::kRejectBackface) != 0))
    return false;
  // The margin keeps the earlier of two nearly equal hits: after one at 5.0, 4.99995 changes
  // nothing and 4.9 replaces it. The first hit passes easily against FLT_MAX. A hit at exactly
  // q.length is too far.
  if (distance < q.length && distance < result->distance - kCloserBy) {
    result->triangle = MakeTriangleId(m_Index, candidate);
    result->distance = distance;
  }
  return false;
}

// --- The nearest triangle ---

bool NavMesh::FindClosestTriangle(const NavLocation& q, LocateResult* result, const Array<u16>* candidates) {
  if ((m_SurfaceType & static_cast<u32>(q.surface)) == 0) return false;
  f32 best = FLT_MAX;
  result->localPoint = Vector4();
  u16 found = 0xFFFF;
  // An empty list, unlike a null one, means there is nothing to choose from, and the search fails
  // without widening.
  if (candidates) {
    found = FindClosestInList(q, *candidates, &best);
  } else {
    u16 start = 0xFFFF;
    const TrianglePartitionerNode* node = FindStartCell(q, &start);
    if (!node) return false;
    f32 ex = 0.0f, ey = 0.0f;
    // The start triangle or node only sets how far to look; FindClosestInExtent then compares
    // everything in that box, so the answer may be another triangle.
    ComputeSearchExtent(start, q, node, q.radius, &ex, &ey);
    found = FindClosestInExtent(ex, ey, q, &best);
  }
  if (found == 0xFFFF) return false;
  const Vector4 point = ProjectOntoTriangle(found, q);
  // The limit applies to the pulled-in point and is measured from the whole probe segment, not
  // just its start. With radius 0.5, a point 0.6 away gives 0.36 against 0.25 and is refused. A
  // radius below 0.000001, negative ones included, sets no limit here.
  if (q.radius >= 0.000001f) {
    const Vector4 from = MultiplyAdd(q.position, q.direction, -q.backLength);
    const Vector4 to = MultiplyAdd(q.position, q.direction, q.length);
    if (PointSegmentDistanceSq(point, from, to) > q.radius * q.radius) return false;
  }
  result->localPoint = point;
  result->triangle = MakeTriangleId(m_Index, found);
  return true;
}

void NavMesh::ConsiderNearest(const NavLocation& q, u16 triangle, f32* best, u16* found) const {
  if (triangle >= m_Triangles.Count()) return;
  const NavTriangle& t = m_Triangles[triangle];
  if (!PassesTriangleFilter(t, q.patchType, q.areaType) || !PassesNearestHeight(q, t)) return;
  const f32 d = PointTriangleDistanceSq(q.position, GetVertex(t.vertices[0]), GetVertex(t.vertices[1]),
                                        GetVertex(t.vertices[2]), false);
  // A result of -FLT_MAX would beat every real distance, so it is dropped by name. The negated
  // comparison also drops NaN, and on a tie the earlier triangle stays.
  if (d == -FLT_MAX || !(d < *best)) return;
  *best = d;
  *found = triangle;
}

// The caller must start *best at FLT_MAX or at a distance to beat; 0xFFFF comes back when no
// triangle beats it.
u16 NavMesh::FindClosestInList(const NavLocation& q, const Array<u16>& list, f32* best) const {
  u16 found = 0xFFFF;
  for (u16 c : list) ConsiderNearest(q, c, best, &found);
  return found;
}

const TrianglePartitionerNode* NavMesh::FindStartCell(const NavLocation& q, u16* start) const {
  *start = 0xFFFF;
  if (!m_TrianglePartitioner) return nullptr;
  TrianglePartitionerNode* root = m_TrianglePartitioner->GetRoot();
  const TrianglePartitionerNode* node =
      m_TrianglePartitioner->FindDeepestNode(q.position.x, q.position.y, q.radius, q.radius, root);
  // Climbs from the deepest cell around the position until a cell holds a triangle passing the
  // filter. The root's own items are not looked at: reaching it returns the root with *start still
  // 0xFFFF, which makes ComputeSearchExtent use the node's size instead.
  for (; node && node != root; node = node->parent) {
    for (const TrianglePartitionerNode::Item& item : node->items) {
      // Items may be marked removed while still in the list, so the mark is checked before the
      // triangle is read.
      if (item.removed || item.triangle >= m_Triangles.Count() ||
          !PassesTriangleFilter(m_Triangles[item.triangle], q.patchType, q.areaType))
        continue;
      *start = item.triangle;
      return node;
    }
  }
  return node;
}

void NavMesh::ComputeSearchExtent(u16 start, const NavLocation& q, const TrianglePartitionerNode* node, f32 radius,
                                  f32* ex, f32* ey) const {
  // The box reaches just to the start triangle's nearest corner, so that triangle lies at least
  // partly inside it. From position (0, 0), a corner at (3, 1) gives extents 3 and 1.
  if (start < m_Triangles.Count()) {
    const NavTriangle& t = m_Triangles[start];
    const Vector4& corner = GetVertex(t.vertices[t.GetNearestCorner(q.position, *m_VertexPool)]);
    *ex = std::fabs(corner.x - q.position.x);
    *ey = std::fabs(corner.y - q.position.y);
  } else {
    // The node's loose half size reaches every triangle it could hold.
    const f32 h = m_TrianglePartitioner
                      ? m_TrianglePartitioner->GetLooseness() * m_TrianglePartitioner->GetWidth(node->depth + 1)
                      : 0.0f;
    *ex = std::fabs(node->centreX - q.position.x) + h;
    *ey = std::fabs(node->centreY - q.position.y) + h;
  }
  // A radius of -1 means no cap. Otherwise each extent is cut on its own: 3 and 1 with radius 2
  // become 2 and 1.
  if (radius != -1.0f) {
    *ex = std::fmin(*ex, radius);
    *ey = std::fmin(*ey, radius);
  }
}

u16 NavMesh::FindClosestInExtent(f32 ex, f32 ey, const NavLocation& q, f32* best) const {
  if (!m_TrianglePartitioner) return 0xFFFF;
  Array<u16> found{Category::StackContainer};
  m_TrianglePartitioner->Query(q.position.x, q.position.y, ex, ey, m_TrianglePartitioner->GetRoot(),
                               m_TrianglePartitioner->GetRootLooseHalfExtent(), found);
  return FindClosestInList(q, found, best);
}

Vector4 NavMesh::ProjectOntoTriangle(u16 triangle, const NavLocation& q) const {
  const NavTriangle& t = m_Triangles[triangle];
  Vector4 closest;
  t.ClosestEdgePoint(&closest, q.position, *m_VertexPool);
  const Vector4 toCentre = Subtract(t.centre, closest);
  const f32 d = std::sqrt(toCentre.x * toCentre.x + toCentre.y * toCentre.y + toCentre.z * toCentre.z);
  // Leaves early when the point is already the centre, which would divide by zero below; the
  // negated form catches NaN too.
  if (!(d > 0.0f)) return closest;
  // The step is the smaller of 0.02 and half the way to the centre, so it cannot pass the centre.
  // At distance 1 the point moves 0.02, at 0.01 it moves 0.005.
  return MultiplyAdd(closest, toCentre, std::fmin(d / 2.0f, kPullInside) / d);
}

// --- Triangles in a radius or a volume ---

bool NavMesh::CollectTrianglesInRadius(const NavLocation& location, Array<u32>& out) {
  Vector4 position = location.position;
  if (IsPlaced()) {
    Matrix44 m, inverse;
    GetTransform(&m);
    // The result tells whether out holds anything at all, entries from before the call included,
    // so a list gathered over several meshes stays true once one has matched.
    if (!Inverse(m, &inverse)) return out.Count() != 0;  // no frame to search in
    position = TransformPoint(inverse, position);
  }
  if (m_TrianglePartitioner) {
    Array<u16> found{Category::StackContainer};
    const f32 r = location.radius;
    m_TrianglePartitioner->Query(position.x, position.y, r, r, m_TrianglePartitioner->GetRoot(),
                                 m_TrianglePartitioner->GetRootLooseHalfExtent(), found);
    for (u16 c : found) {
      if (c >= m_Triangles.Count()) continue;
      const NavTriangle& t = m_Triangles[c];
      if (!PassesTriangleFilter(t, location.patchType, location.areaType)) continue;
      const f32 d = PointTriangleDistanceSq(position, GetVertex(t.vertices[0]), GetVertex(t.vertices[1]),
                                            GetVertex(t.vertices[2]), true);
      // The small tolerance on the squared distances keeps a triangle that just touches the sphere
      // from being lost to rounding; with radius 0, a triangle containing the position still
      // counts.
      if (d - r * r < 0.000001f) out.PushBack(MakeTriangleId(m_Index, c));
    }
  }
  return out.Count() != 0;
}

bool NavMesh::GetLocalSearchBox(const QueryVolume& volume, AxisAlignedBox* out) const {
  if (!IsPlaced()) {
    *out = volume.bounds;
    return true;
  }
  Matrix44 m, inverse;
  GetTransform(&m);
  if (!Inverse(m, &inverse)) return false;
  // Every corner of the volume goes into mesh space, so a turned mesh's box still holds
  // all of it.
  OrientedBox box = volume.box;
  // Kind 0 describes the volume by its axis-aligned bounds, other kinds by the oriented box. Both
  // are brought to an oriented box so that one path can transform the corners.
  if (volume.kind == 0) box.FromAxisAligned(volume.bounds.minimum, volume.bounds.maximum);
  // The result may be larger than the volume: a 2 by 2 square turned by 45 degrees needs a box
  // about 2.83 wide. That suits preselection, and CollectTrianglesInVolume follows it with an
  // exact test.
  BoundsOfTransformedBox(box, inverse, out);
  return true;
}

bool NavMesh::CollectTrianglesInVolume(const QueryVolume& volume, Array<u32>& out) {
  AxisAlignedBox local;
  if (!m_TrianglePartitioner || !GetLocalSearchBox(volume, &local)) return out.Count() != 0;
  Array<u16> found{Category::StackContainer};
  const Vector4& lo = local.minimum;
  const Vector4& hi = local.maximum;
  m_TrianglePartitioner->Query((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.x - lo.x) / 2.0f,
                               (hi.y - lo.y) / 2.0f, m_TrianglePartitioner->GetRoot(),
                               m_TrianglePartitioner->GetRootLooseHalfExtent(), found);
  for (u16 c : found) {
    if (c >= m_Triangles.Count() || !PassesTriangleFilter(m_Triangles[c], volume.patchType, volume.areaType))
      continue;
    Vector4 p[3];
    GetTriangleCorners(c, p, true);  // in world space when the mesh is placed
    // The exact test runs in world space against the volume as given, which is why the corners
    // were fetched there and the local box is not used again.
    const bool meets = volume.kind == 0
                           ? TriangleOverlapsAxisAlignedBox(p[0], p[1], p[2], volume.bounds.minimum,
                                                            volume.bounds.maximum)
                           : TriangleOverlapsOrientedBox(p[0], p[1], p[2], volume.box);
    if (meets) out.PushBack(MakeTriangleId(m_Index, c));
  }
  return out.Count() != 0;
}

// --- Open edges ---

template <class Test>
void NavMesh::AppendOpenEdges(u16 triangle, Array<OpenEdge>& out, Test&& test) const {
  // The index is not checked here, so callers pass one known to be in the array.
  const NavTriangle& t = m_Triangles[triangle];
  for (u32 k = 0; k < 3; ++k) {
    if (t.neighbours[k] != kNoTriangle) continue;
    OpenEdge edge;
    edge.startVertex = static_cast<u32>(t.vertices[k]);
    // Edge k runs from vertex k to the next one, with edge 2 closing the triangle from vertex 2 to
    // vertex 0.
    edge.endVertex = static_cast<u32>(t.vertices[(k + 1) % 3]);
    edge.triangle = MakeTriangleId(m_Index, triangle);
    edge.edge = k;
    // The points are kept in mesh space. A test that works in world space transforms copies, and
    // the appended edge stays local.
    edge.start = GetVertex(t.vertices[k]);
    edge.end = GetVertex(t.vertices[(k + 1) % 3]);
    if (test(edge)) out.PushBack(edge);
  }
}

bool NavMesh::CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) {
  Array<u32> triangles{Category::StackContainer};
  // Only edges of triangles that meet the volume are examined, so the patch and area filters of
  // the volume hold for the edges as well.
  if (!CollectTrianglesInVolume(volume, triangles)) return false;
  // The edges are tested where the volume is given, in world space, as the triangles
  // were: a turned mesh then sees the volume as it is.
  Matrix44 m = Matrix44::Identity();
  if (IsPlaced()) GetTransform(&m);
  for (u32 id : triangles) {
    AppendOpenEdges(TriangleIndexOf(id), out, [&](const OpenEdge& edge) {
      const Vector4 a = TransformPoint(m, edge.start), b = TransformPoint(m, edge.end);
      return volume.kind == 0 ? SegmentOverlapsAxisAlignedBox(a, b, volume.bounds.minimum, volume.bounds.maximum)
                              : SegmentOverlapsOrientedBox(a, b, volume.box);
    });
  }
  return out.Count() != 0;
}

bool NavMesh::CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) {
  Array<u32> triangles{Category::StackContainer};
  if (!CollectTrianglesInRadius(location, triangles)) return false;
  Vector4 position = location.position;
  if (IsPlaced()) {
    Matrix44 m, inverse;
    GetTransform(&m);
    // A failing inverse does not get this far: CollectTrianglesInRadius would have left the fresh
    // list empty and returned false.
    if (Inverse(m, &inverse)) position = TransformPoint(inverse, position);
  }
  const f32 r2 = location.radius * location.radius;
  for (u32 id : triangles) {
    AppendOpenEdges(TriangleIndexOf(id), out, [&](const OpenEdge& edge) {
      const Vector4 d = Subtract(ClosestPointOnSegment(position, edge.start, edge.end), position);
      // Strictly less, unlike the tolerant triangle test: an edge exactly at the radius is left
      // out, and a radius of 0 yields no edges.
      return d.x * d.x + d.y * d.y + d.z * d.z < r2;
    });
  }
  return out.Count() != 0;
}

void NavMesh::CollectOpenEdges(Array<OpenEdge>& out, u8 areaMask) {
  for (u32 i = 0; i < m_Triangles.Count(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    // Blocking by patches is not looked at here, so open edges of covered triangles are collected
    // too.
    if ((t.flags & NavTriangle::kFree) || (t.area & areaMask) == 0) continue;
    AppendOpenEdges(static_cast<u16>(i), out, [](const OpenEdge&) { return true; });
  }
}

}  // namespace Tovar
