/*
 * Turns a described pair of edges, locations 0-1 as source and 2-3 as destination, into links
 * between navigation mesh triangles. For each edge the triangles in a box around it are collected,
 * the edge is trimmed to a piece on each triangle, and pieces overlapped by a nearer one are
 * dropped. The surviving source and destination pieces are then paired as the edge mode asks, and
 * each pair is wound consistently and handed to the NavLinkBuilder. If either edge finds no piece,
 * nothing is added.
 */
#include "tovar/links/edgelinkbuilder.h"

#include <algorithm>
#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/links/navlinkbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Used per axis when comparing points, and as a margin on squared distances in
// RemoveShadowedPieces.
constexpr f32 kSame = 0.000001f;
constexpr f32 kParallelCos = 0.999390841f;  // within 2 degrees
constexpr f32 kBorderCos = 0.8660254f;      // within 30 degrees
// The square of 0.005, the farthest an edge may lie from a side's line and still count as running
// on it.
constexpr f32 kOnSideLineSq = 0.000025f;
constexpr f32 kMinimumExtent = 0.05f;

bool SamePoint(const Vector4& a, const Vector4& b) {
  return std::fabs(a.x - b.x) <= kSame && std::fabs(a.y - b.y) <= kSame && std::fabs(a.z - b.z) <= kSame;
}

bool NearZero(const Vector4& v) { return SamePoint(v, Vector4()); }

Vector4 PointBetween(const Vector4& a, const Vector4& b) { return Scale(Add(a, b), 0.5f); }

// Up to two distinct points: the shared-end record of the overlap test.
struct PointRecord {
  u32 count = 0;
  Vector4 point;

  // Only the latest point is kept, because the overlap test ends as soon as the count reaches 2.
  void Add(const Vector4& p) {
    // The first point always counts (a point at the origin as well); a second one only
    // when it differs from the first.
    if (count != 0 && SamePoint(p, point)) return;
    point = p;
    ++count;
  }
};

// X against segment (s0, s1) with the length value a: true when they overlap.
bool PointOverlaps(const Vector4& s0, const Vector4& s1, const Vector4& x, f32 a, PointRecord& record) {
  // Only the position along the segment is tested, not the distance sideways; callers must limit
  // that themselves. e / f is the parameter of X's projection, 0 at s0 and 1 at s1.
  const Vector4 side = Subtract(s1, s0);
  const f32 e = Dot(Subtract(x, s0), side);
  if (std::fabs(e) <= 0.0001f) {
    record.Add(s0);
  } else {
    if (e < 0.0f) return false;
    const f32 f = Dot(side, side);
    if (std::fabs(e - f) <= 0.0001f) {
      record.Add(s1);
    } else {
      const f32 g = e / f;
      if (e > f) return false;
      // The callers here pass the squared length as a. On a segment of length 2, a point a quarter
      // along gives 0.25 x 4 = 1 and overlaps at once, while one 0.005 from an end gives 0.0025 x
      // 4 = 0.01 and only counts as touching that end.
      if (std::min(g, 1.0f - g) * a > 0.02f) return true;
      record.Add(g > 0.5f ? s1 : s0);
    }
  }
  // Segments that merely meet at one end record a single point and do not overlap; two distinct
  // shared ends do.
  return record.count >= 2;
}

// The four tests sharing one record.
bool Overlap(const Vector4& p, const Vector4& q, f32 first, const Vector4& r, const Vector4& s, f32 second,
             PointRecord& record) {
  return PointOverlaps(p, q, r, first, record) || PointOverlaps(p, q, s, first, record) ||
         PointOverlaps(r, s, p, second, record) || PointOverlaps(r, s, q, second, record);
}

// Squared distance of P from the line through A and B.
f32 LineDistanceSq(const Vector4& p, const Vector4& a, const Vector4& b) {
  // If A and B coincide the direction stays zero, the foot is A, and the result is the squared
  // distance from A.
  const Vector4 d = NormalizeSafe(Subtract(b, a));
  const Vector4 foot = MultiplyAdd(a, d, Dot(Subtract(p, a), d));
  return LengthSquared(Subtract(p, foot));
}

Vector4 PieceMiddle(const EdgePiece& piece) { return PointBetween(piece.pointA, piece.pointB); }

// The piece of `pieces` whose middle lies nearest the point (the first of equal ones).
u32 Nearest(const Array<EdgePiece>& pieces, const Vector4& point) {
  // An empty list also gives 0, so callers need at least one piece. Build ensures this, since
  // RemoveShadowedPieces keeps the nearest piece of a list.
  u32 best = 0;
  f32 bestDistance = 0.0f;
  for (u32 i = 0; i < pieces.Count(); ++i) {
    const f32 d = LengthSquared(Subtract(PieceMiddle(pieces[i]), point));
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Where the plane through X with normal m cuts segment (s0, s1).
bool Cut(const Vector4& s0, const Vector4& s1, const Vector4& x, const Vector4& m, Vector4* point) {
  f32 t = 0.0f;
  if (!SegmentPlaneParameter(s0, s1, x, m, &t)) return false;
  *point = MultiplyAdd(s0, Subtract(s1, s0), t);
  return true;
}

}  // namespace

// The tolerance is compared with squared lengths: 0.01 rejects pieces up to 0.1 long. With a null
// builder, Build finds no pieces and returns false.
EdgeLinkBuilder::EdgeLinkBuilder(NavLinkBuilder* builder, f32 tolerance, f32 maxRadius, bool checkActors)
    : m_Builder(builder), m_Tolerance(tolerance), m_MaxRadius(maxRadius), m_CheckActors(checkActors ? 1 : 0) {}

bool EdgeLinkBuilder::Build(const NavLinkDesc& description) {
  // The clamped radii serve only the search; the links are made from the description as it was
  // given.
  NavLinkDesc clamped = description;
  ClampRadii(clamped);
  Array<EdgePiece> source{Category::StackContainer};
  if (!FindPieces(description.layer, clamped.locations[0], clamped.locations[1].position, source)) {
    const Vector4& p = description.locations[0].position;
    TovarLog(0x2E00001Eu, "%s",
             TovarFormat("Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) source triangles not found",
                         static_cast<unsigned long long>(description.clientId), static_cast<double>(p.x),
                         static_cast<double>(p.y), static_cast<double>(p.z)));
    return false;
  }
  Array<EdgePiece> destination{Category::StackContainer};
  if (!FindPieces(description.layer, clamped.locations[2], clamped.locations[3].position, destination)) {
    const Vector4& p = description.locations[2].position;
    TovarLog(0x2E00001Fu, "%s",
             TovarFormat("Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) destination triangles not found",
                         static_cast<unsigned long long>(description.clientId), static_cast<double>(p.x),
                         static_cast<double>(p.y), static_cast<double>(p.z)));
    return false;
  }
  return PairPieces(source, destination, description);
}

// Without a manager, an organizer or a mesh at the first location, the radii stay as described,
// with no upper limit applied either.
void EdgeLinkBuilder::ClampRadii(NavLinkDesc& description) const {
  NavMeshManager* manager = m_Builder ? m_Builder->GetManager() : nullptr;
  if (!manager || !manager->GetOrganizer()) return;
  Array<NavMesh*> meshes{Category::StackContainer};
  f32 padded = 0.0f;
  {
    // The lock covers the use of the mesh pointer; the radius is copied out so that the loop below
    // runs without it.
    ReadLockGuard lock(manager->GetLock());
    const NavLocation& at = description.locations[0];
    // The mask keeps the shift below 32, beyond which it would be undefined.
    if (!manager->GetOrganizer()->CollectNavMeshesAt(1u << (at.layer & 31u), at, meshes)) return;
    padded = meshes[0]->GetPaddedRadius();
  }
  for (NavLocation& location : description.locations) {
    // The maximum is applied last and wins: with a padded radius of 0.6 and a maximum of 0.5, a
    // radius of 0.3 becomes 0.6 and then 0.5.
    if (location.radius < padded) location.radius = padded;
    if (location.radius > m_MaxRadius) location.radius = m_MaxRadius;
  }
}

bool EdgeLinkBuilder::FindPieces(u8 layer, const NavLocation& location, const Vector4& end,
                                 Array<EdgePiece>& out) const {
  NavMeshManager* manager = m_Builder ? m_Builder->GetManager() : nullptr;
  if (!manager) return false;
  const Vector4 along = Subtract(end, location.position);
  const f32 edgeLength = std::sqrt(LengthSquared(along));
  // An edge whose two ends coincide has no direction to search along.
  if (!(edgeLength > 0.0f)) return false;
  const Vector4 direction = Scale(along, 1.0f / edgeLength);
  const f32 length = std::max(edgeLength, kMinimumExtent);
  const f32 radius = std::max(location.radius, kMinimumExtent);

  QueryVolume volume;
  volume.kind = 1;
  volume.surface = location.surface;
  volume.inactiveMesh = (location.flags & NavLocation::kInactiveMesh) ? 1 : 0;
  volume.layer = layer;
  volume.linkType = ~0ull;
  volume.linkState = -1;
  volume.patchType = 255;
  volume.areaType = location.areaType;
  OrientedBox box;
  // The box starts at the location and runs along its axis 1. An edge of length 0.02 is searched
  // over 0.05, so the box reaches 0.03 past its end.
  box.FromDirection(MultiplyAdd(location.position, direction, length * 0.5f), direction,
                    {radius, length * 0.5f, radius, 0.0f});
  volume.SetBox(box);

  Array<NavTriangleId> triangles{Category::StackContainer};
  manager->CollectTrianglesInVolume(volume, triangles);
  const Vector4 middle = PointBetween(location.position, end);
  // This uses the location's own radius without the minimum extent, so a triangle caught by the
  // widened box can still be rejected below.
  const f32 radiusSq = location.radius * location.radius;
  const u32 before = out.Count();
  for (NavTriangleId triangle : triangles) {
    EdgePiece piece;
    if (!MakePiece(triangle, location, end, &piece)) continue;
    // Written as a negation so that a not-a-number length is dropped too.
    if (!(LengthSquared(Subtract(piece.pointB, piece.pointA)) > m_Tolerance)) continue;
    // Measured from the middle of the described edge to the endless line through the piece, and
    // kept squared like the radius.
    piece.distance = LineDistanceSq(middle, piece.pointA, piece.pointB);
    if (piece.distance > radiusSq) continue;
    out.PushBack(piece);
  }
  if (out.Count() == before) return false;
  RemoveShadowedPieces(out);
  return true;
}

// Trims the edge to the triangle by gathering two distinct points: first the edge's ends lying
// inside, then meetings with the sides, then a whole border side as a last resort. On false the
// piece may be partly filled and must be discarded.
bool EdgeLinkBuilder::MakePiece(NavTriangleId triangle, const NavLocation& location, const Vector4& end,
                                EdgePiece* piece) const {
  NavMeshManager* manager = m_Builder->GetManager();
  ReadLockGuard lock(manager->GetLock());
  NavMesh* mesh = manager->GetMeshOfTriangleId(triangle);
  const u16 index = TriangleIndexOf(triangle);
  // The id was collected before this lock was taken, so the mesh and the index are checked again.
  if (!mesh || index >= mesh->GetTriangleCount()) return false;

  piece->triangle = triangle;
  piece->distance = -1.0f;
  piece->onActor = mesh->GetActorId() != -1 ? 1 : 0;
  mesh->GetWorldTriangleNormal(&piece->normal, index);
  Matrix44 transform;
  mesh->GetTransform(&transform);
  // AddLink uses this row to judge the winding of the link's ends.
  piece->up = transform.rows[2];
  const Vector4& n = piece->normal;
  // A triangle without a usable normal has no plane to drop the edge onto.
  if (NearZero(n)) return false;

  Vector4 k[3];
  mesh->GetTriangleCorners(index, k, true);
  // The described edge dropped onto the triangle's plane along its normal.
  const Vector4 a = MultiplyAdd(location.position, n, -Dot(Subtract(location.position, k[0]), n));
  const Vector4 f = MultiplyAdd(end, n, -Dot(Subtract(end, k[0]), n));
  // An edge along the normal collapses to one point, and Normalize below would then divide by a
  // zero length.
  if (SamePoint(a, f)) return false;

  Vector4 points[2];
  u32 held = 0;
  if (PointInTriangle(k[0], k[1], k[2], a, kSame)) points[held++] = a;
  if (PointInTriangle(k[0], k[1], k[2], f, kSame) && !(held == 1 && SamePoint(points[0], f))) points[held++] = f;

  const Vector4 edgeDirection = Normalize(Subtract(f, a));
  const f32 edgeLengthSq = LengthSquared(Subtract(f, a));
  for (u32 side = 0; side < 3 && held < 2; ++side) {
    const Vector4& s0 = k[side];
    const Vector4& s1 = k[(side + 1) % 3];
    const Vector4 sideDirection = NormalizeSafe(Subtract(s1, s0));
    if (std::fabs(Dot(sideDirection, edgeDirection)) > kParallelCos) {
      // A parallel side away from the edge cannot meet it.
      if (LineDistanceSq(a, s0, s1) > kOnSideLineSq) continue;
      if (held == 0) {
        // Neither end is inside, so the edge is clamped to the side: an edge from -1 to 5 along a
        // side from 0 to 3 gives 0 and 3. An edge beyond the side gives the same corner twice, and
        // FindPieces drops it for its zero length if the tolerance is not negative.
        points[0] = ClosestPointOnSegment(a, s0, s1);
        points[1] = ClosestPointOnSegment(f, s0, s1);
        held = 2;
      } else if (!SamePoint(points[0], s0) && !SamePoint(points[0], s1)) {
        // The held point lies away from the side's corners, so the piece is completed by the
        // edge's other end, clamped to the side.
        const Vector4& other = SamePoint(points[0], a) ? f : a;
        const Vector4 closest = ClosestPointOnSegment(other, s0, s1);
        if (!SamePoint(closest, points[0])) points[held++] = closest;
      } else {
        // The held point is a corner of this side. The piece runs on to the other corner only if
        // the edge really overlaps the side, not if it touches that corner and leads away.
        PointRecord record;
        if (Overlap(a, f, edgeLengthSq, s0, s1, LengthSquared(Subtract(s1, s0)), record))
          points[held++] = SamePoint(points[0], s0) ? s1 : s0;
      }
    } else {
      Vector4 crossing;
      // A crossing at a corner is found on both sides that share it, and must not fill both
      // places.
      if (SegmentIntersectPoint2D(a, f, s0, s1, &crossing) && !(held == 1 && SamePoint(crossing, points[0])))
        points[held++] = crossing;
    }
  }
  if (held < 2) {
    // The triangle's border sides running along the edge.
    for (u32 side = 0; side < 3; ++side) {
      u16 neighbourMesh = 0, neighbour = 0;
      mesh->GetNeighbour(index, side, &neighbourMesh, &neighbour);
      // A side with a neighbour is not a border and is skipped.
      if (MakeTriangleId(neighbourMesh, neighbour) != kNoTriangle) continue;
      const Vector4& s0 = k[side];
      const Vector4& s1 = k[(side + 1) % 3];
      if (std::fabs(Dot(NormalizeSafe(Subtract(s1, s0)), edgeDirection)) < kBorderCos) continue;
      PointRecord record;
      if (!Overlap(a, f, edgeLengthSq, s0, s1, LengthSquared(Subtract(s1, s0)), record)) continue;
      // The side is taken whole and replaces a point held so far. The first matching side wins,
      // and FindPieces still checks its distance against the radius.
      points[0] = s0;
      points[1] = s1;
      held = 2;
      break;
    }
  }
  if (held < 2) return false;
  piece->pointA = points[0];
  piece->pointB = points[1];
  return true;
}

bool EdgeLinkBuilder::SegmentsOverlap(const Vector4& p, const Vector4& q, f32 firstLength, const Vector4& r,
                                      const Vector4& s, f32 secondLength) {
  // A fresh record for each pair, so that a touching point from an earlier pair is not counted.
  PointRecord record;
  return Overlap(p, q, firstLength, r, s, secondLength, record);
}

// Drops a piece when a nearer one overlaps it. Dropped pieces still shadow others and the list is
// compacted only afterwards, so the outcome does not depend on the order.
void EdgeLinkBuilder::RemoveShadowedPieces(Array<EdgePiece>& pieces) {
  const u32 count = pieces.Count();
  Array<u8> dropped{Category::StackContainer};
  dropped.Resize(count);
  for (u32 i = 0; i < count; ++i) {
    dropped[i] = 0;
    const EdgePiece& piece = pieces[i];
    if (piece.distance < kSame) continue;
    // The margin keeps pieces at practically equal distance. With squared distances 0.04 and 0.01
    // that overlap, the first is dropped because 0.01 < 0.039999.
    const f32 nearer = std::max(piece.distance - kSame, 0.0f);
    for (u32 j = 0; j < count && !dropped[i]; ++j) {
      const EdgePiece& other = pieces[j];
      if (!(other.distance < nearer)) continue;
      if (SegmentsOverlap(other.pointA, other.pointB, LengthSquared(Subtract(other.pointB, other.pointA)),
                          piece.pointA, piece.pointB, LengthSquared(Subtract(piece.pointB, piece.pointA))))
        dropped[i] = 1;
    }
  }
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i)
    if (!dropped[i]) pieces[kept++] = pieces[i];
  pieces.Resize(kept);
}

bool EdgeLinkBuilder::PairPieces(const Array<EdgePiece>& source, const Array<EdgePiece>& destination,
                                 const NavLinkDesc& description) const {
  NavLinkDesc desc = description;
  if (m_CheckActors && desc.edgeMode == kEdgeLinkProjection) {
    bool onActor = false;
    // One piece on an actor, on either side, changes the mode for the whole description.
    for (const EdgePiece& piece : source) onActor = onActor || piece.onActor;
    for (const EdgePiece& piece : destination) onActor = onActor || piece.onActor;
    if (onActor) {
      desc.edgeMode = kEdgeLinkClosestFit;
      TovarLog(0x2E000022u, "The edge mode [Projection] is not supported on actors, reverting to [ClosestFit]");
    }
  }
  bool added = false;
  switch (desc.edgeMode) {
    case kEdgeLinkAllPairs:
      // AddLink stands before || here and below; the other way round, the first success would stop
      // further links from being made.
      for (const EdgePiece& s : source)
        for (const EdgePiece& d : destination) added = AddLink(s, d, desc) || added;
      break;
    case kEdgeLinkClosestFit: {
      // Each piece of the larger list is linked to its nearest in the smaller, then the smaller
      // list's unused pieces to their nearest in the larger, so none is left out. Three sources
      // and two destinations give three links, or four if one destination was never chosen.
      const bool sourceIsLarge = source.Count() >= destination.Count();
      const Array<EdgePiece>& large = sourceIsLarge ? source : destination;
      const Array<EdgePiece>& small = sourceIsLarge ? destination : source;
      Array<u8> used{Category::StackContainer};
      used.Resize(small.Count());
      for (u8& u : used) u = 0;
      auto link = [&](const EdgePiece& l, const EdgePiece& s) {
        // Puts the pair back in source, destination order whichever list is larger.
        added = (sourceIsLarge ? AddLink(l, s, desc) : AddLink(s, l, desc)) || added;
      };
      for (const EdgePiece& piece : large) {
        const u32 nearest = Nearest(small, PieceMiddle(piece));
        link(piece, small[nearest]);
        used[nearest] = 1;
      }
      for (u32 i = 0; i < small.Count(); ++i)
        if (!used[i]) link(large[Nearest(large, PieceMiddle(small[i]))], small[i]);
      break;
    }
    case kEdgeLinkProjection:
      for (const EdgePiece& p : source) {
        for (const EdgePiece& q : destination) {
          Vector4 d1 = Normalize(Subtract(p.pointB, p.pointA));
          const Vector4 d2 = Normalize(Subtract(q.pointB, q.pointA));
          const f32 l1 = std::sqrt(LengthSquared(Subtract(p.pointB, p.pointA)));
          const f32 l2 = std::sqrt(LengthSquared(Subtract(q.pointB, q.pointA)));
          // Pieces running opposite ways would cancel in the sum below, so one is turned first.
          if (Dot(d1, d2) < 0.0f) d1 = Scale(d1, -1.0f);
          const Vector4 m = NormalizeSafe(Add(d2, d1));
          // Pairs of (point on p, point on q) where planes across m meet both pieces.
          Vector4 onP[2], onQ[2];
          u32 pairs = 0;
          // The ends of each piece are carried onto the other to find the stretch both share. For
          // p from x = 0 to 4 and q from 2 to 6 side by side, q's end at 2 and p's end at 4 give
          // the two pairs.
          for (const Vector4* end : {&q.pointA, &q.pointB}) {
            Vector4 cut;
            if (pairs < 2 && Cut(p.pointA, p.pointB, *end, m, &cut)) {
              onP[pairs] = cut;
              onQ[pairs++] = *end;
            }
          }
          for (const Vector4* end : {&p.pointA, &p.pointB}) {
            Vector4 cut;
            if (pairs >= 2 || !Cut(q.pointA, q.pointB, *end, m, &cut)) continue;
            // Where both pieces end level, the same pair would be found from each side and leave
            // no room for the other end.
            if (pairs == 1 && SamePoint(cut, onQ[0])) continue;
            onP[pairs] = *end;
            onQ[pairs++] = cut;
          }
          if (pairs != 2) continue;
          const f32 h = LengthSquared(Subtract(onP[1], onP[0]));
          const f32 g = LengthSquared(Subtract(onQ[1], onQ[0]));
          const f32 h51 = 0.51f * l1, g51 = 0.51f * l2;
          // A stretch too short for the tolerance still counts if it covers more than 51% of both
          // pieces. On a piece 0.2 long, a stretch of 0.12 passes its half of that test, as 0.0144
          // > 0.102 squared = 0.010404.
          if (!((h > m_Tolerance && g > m_Tolerance) || (h > h51 * h51 && g > g51 * g51))) continue;
          EdgePiece subP = p, subQ = q;
          subP.pointA = onP[0];
          subP.pointB = onP[1];
          subQ.pointA = onQ[0];
          subQ.pointB = onQ[1];
          added = AddLink(subP, subQ, desc) || added;
        }
      }
      break;
    default:
      return false;
  }
  return added;
}

bool EdgeLinkBuilder::AddLink(const EdgePiece& sp, const EdgePiece& dp, const NavLinkDesc& description) const {
  NavLinkBuildItem item;
  item.description = description;
  NavLocation sourceLocations[2] = {description.locations[0], description.locations[1]};
  NavLocation destinationLocations[2] = {description.locations[2], description.locations[3]};
  Vector4 sourcePoints[2] = {sp.pointA, sp.pointB};
  Vector4 destinationPoints[2] = {dp.pointA, dp.pointB};
  // Both ends wound the same way around the link, seen along each mesh's up axis.
  const Vector4 ms = PieceMiddle(sp), md = PieceMiddle(dp);
  // Locations are swapped with their points so that each stays with its own end. With up = z, a
  // source from x = 0 to 2 at y = 0 and a destination from 0 to 2 at y = 3, the products are 6 and
  // -6, so both are swapped and both run from x = 2 to 0. The signs differ because each piece is
  // seen from the opposite side; a product of 0 keeps the order.
  if (Dot(Cross(Subtract(md, sp.pointA), Subtract(md, sp.pointB)), sp.up) > 0.0f) {
    std::swap(sourcePoints[0], sourcePoints[1]);
    std::swap(sourceLocations[0], sourceLocations[1]);
  }
  if (Dot(Cross(Subtract(ms, dp.pointA), Subtract(ms, dp.pointB)), dp.up) < 0.0f) {
    std::swap(destinationPoints[0], destinationPoints[1]);
    std::swap(destinationLocations[0], destinationLocations[1]);
  }
  item.source.BuildEdge(sp.triangle, sourcePoints[0], sourcePoints[1], sourceLocations[0], sourceLocations[1]);
  item.destination.BuildEdge(dp.triangle, destinationPoints[0], destinationPoints[1], destinationLocations[0],
                             destinationLocations[1]);
  // Build comes here only after FindPieces has reached a manager through m_Builder, so the pointer
  // is not null.
  return m_Builder->AddUniqueItem(item);
}

}  // namespace Tovar
