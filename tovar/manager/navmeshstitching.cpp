// Stitching two meshes that touch without sharing triangles: the open edges on their common
// border (the facing sides of two tile cells, or a mesh's stitch segments toward the
// other's multistate) are paired and linked as external edges. Exact matching pairs edges
// with the same two ends; with an actor the splitting matcher also splits the longer of
// two adjoining edges at the shorter one's end, so that borders a patch has re-cut still
// meet edge for edge. Also the edge split itself and the mesh's stitch-segment lookups.
#include <cfloat>
#include <cmath>

#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshmultistate.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

constexpr f32 kCoincide = 0.0001f;       // per component
constexpr f32 kDegenerate = 0.0002f;     // per component
constexpr f32 kOnSegmentSq = 0.0001f;    // squared distance to a segment
constexpr f32 kLengthTolerance = 0.0001f;

bool Coincide(const Vector4& a, const Vector4& b, f32 tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
         std::fabs(a.w - b.w) <= tolerance;
}

Vector4 Flat(const Vector4& v) { return Vector4{v.x, v.y, 0.0f, 0.0f}; }

u32 EdgeRef(u16 triangle, u32 edge) { return triangle | (edge << 16); }
u16 RefTriangle(u32 ref) { return static_cast<u16>(ref & 0xFFFF); }
u32 RefEdge(u32 ref) { return (ref >> 16) & 0xFF; }

void EdgeEnds(const NavMesh* mesh, u32 ref, Vector4* start, Vector4* end) {
  const NavTriangle* t = mesh->GetTriangle(RefTriangle(ref));
  const u32 k = RefEdge(ref);
  if (!t || k > 2) {
    *start = *end = Vector4();
    return;
  }
  *start = mesh->GetVertex(t->vertices[k]);
  *end = mesh->GetVertex(t->vertices[(k + 1) % 3]);
}

// The side of A's cell that faces B's cell: along a column the high-y (1) or low-y (3)
// side, else the high-x (2) or low-x (0) side, diagonal cells included.
void FacingSide(const NavMesh* a, const NavMesh* b, Vector4* start, Vector4* end) {
  const TileGrid* gridA = nullptr;
  const TileGrid* gridB = nullptr;
  s32 c1 = -1, r1 = -1, c2 = -1, r2 = -1;
  GetCellOfMesh(*a, &gridA, &c1, &r1);
  GetCellOfMesh(*b, &gridB, &c2, &r2);
  const u32 side = c1 == c2 ? (r1 < r2 ? 1u : 3u) : (c1 < c2 ? 2u : 0u);
  gridA->GetTileSide(c1, r1, side, start, end);
}

}  // namespace

// --- The mesh's stitch segments and its edge split ---

const Array<NavMesh::BorderSegment>* NavMesh::GetStitchSegments(u32 key) const {
  Array<BorderSegment>** slot = m_StitchBorders.Find(key);
  return slot ? *slot : nullptr;
}

void NavMesh::CollectStitchBorderKeys(Array<u32>& out) const {
  for (auto it = m_StitchBorders.Begin(); it; it = m_StitchBorders.Next(it)) out.PushBack(it.Key());
}

u16 NavMesh::SplitTriangleEdge(u16 triangle, u32 edge, const Vector4& point, s32 actorId) {
  constexpr u16 kNone = NavMeshDynamicHandler::kNoIndex;
  NavMeshDynamicHandler* handler = m_DynamicHandler;
  if (!handler || !m_VertexPool || triangle >= m_Triangles.Count() || edge > 2 ||
      (m_Triangles[triangle].flags & NavTriangle::kFree))
    return kNone;
  // A mesh without a free slot and 65,535 triangles has no room for the second half.
  if (handler->GetFreeTriangles().Count() == 0 && m_Triangles.Count() >= kNone) return kNone;
  const u32 d = (edge + 1) % 3, g = (edge + 2) % 3;

  const s32 vertex = handler->AddPatchVertex(point);
  if (vertex < 0) return kNone;
  handler->GetActorVertices().PushBack({actorId, vertex});
  m_PatchingActors.PushUnique(actorId);

  // The neighbour across the part of the triangle that moves to the new one.
  const NavTriangleId across = m_Triangles[triangle].neighbours[d];
  const bool external = (m_Triangles[triangle].flags & (1u << d)) != 0;
  const u16 farMesh = external ? MeshIndexOf(across) : m_Index;
  const u16 farTriangle = TriangleIndexOf(across);

  RemoveTriangleFromPartitioner(triangle);
  const s32 oldEnd = m_Triangles[triangle].vertices[d];
  m_Triangles[triangle].ReplaceCorner(d, vertex, *m_VertexPool);
  InsertTriangleInPartitioner(triangle);

  s32 corners[3];
  corners[edge] = vertex;
  corners[d] = oldEnd;
  corners[g] = m_Triangles[triangle].vertices[g];
  const TriangleActorMap::ActorList* actors = handler->GetTriangleActors().Find(triangle);
  Array<u32> actorCopy{Category::StackContainer};
  if (actors) actorCopy.Assign(*actors);
  const u16 created = handler->CreateTriangleAsGiven(corners[0], corners[1], corners[2], actors ? &actorCopy : nullptr,
                                                     m_Triangles[triangle].area);
  if (created == kNone) {
    // No memory for the second half: the triangle takes its corner back.
    RemoveTriangleFromPartitioner(triangle);
    m_Triangles[triangle].ReplaceCorner(d, oldEnd, *m_VertexPool);
    InsertTriangleInPartitioner(triangle);
    return kNone;
  }
  NavTriangle& t = m_Triangles[triangle];
  NavTriangle& l = m_Triangles[created];
  l.blocked = t.blocked;
  l.area = t.area;

  SetNeighbour(triangle, d, m_Index, created);
  SetNeighbour(created, g, m_Index, triangle);
  if (farTriangle != 0xFFFF) {
    // The far triangle's edge back to the triangle now faces the new one. A far mesh that
    // is gone or a far triangle it does not hold leaves the new triangle's side open.
    NavMesh* far = this;
    if (farMesh != m_Index) {
      NavMeshManager* manager = GetNavMeshManager();
      far = manager ? manager->GetMeshAt(farMesh) : nullptr;
    }
    const NavTriangle* back = far ? far->GetTriangle(farTriangle) : nullptr;
    if (back) SetNeighbour(created, d, farMesh, farTriangle);
    const NavTriangleId self = MakeTriangleId(m_Index, triangle);
    for (u32 i = 0; back && i < 3; ++i)
      if (back->neighbours[i] == self) {
        far->SetNeighbour(farTriangle, i, m_Index, created);
        break;
      }
  }

  Array<u16> borderEdges{Category::StackContainer};
  if (CollectBorderEdgesOnEdges(triangle, edge, d, borderEdges))
    for (u16 index : borderEdges) {
      ReleaseBorderEdge(index);
      UnindexBorderEdge(index, triangle);
    }
  return created;
}

// --- Candidates ---

void CollectOpenEdgesOnSegment(const NavMesh* mesh, const Vector4& start, const Vector4& end, Array<u32>& out) {
  out.ClearAndFree();
  const Vector4 s0 = Flat(start), s1 = Flat(end);
  const Array<NavTriangle>& triangles = mesh->GetTriangles();
  for (u32 i = 0; i < triangles.Count(); ++i) {
    const NavTriangle& t = triangles[i];
    if (t.flags & NavTriangle::kFree) continue;
    for (u32 k : {2u, 0u, 1u}) {
      if (t.neighbours[k] != kNoTriangle) continue;
      const Vector4 a = Flat(mesh->GetVertex(t.vertices[k]));
      const Vector4 b = Flat(mesh->GetVertex(t.vertices[(k + 1) % 3]));
      if (PointSegmentDistanceSq(a, s0, s1) <= kOnSegmentSq && PointSegmentDistanceSq(b, s0, s1) <= kOnSegmentSq &&
          !Coincide(a, b, kDegenerate))
        out.PushBack(EdgeRef(static_cast<u16>(i), k));
    }
  }
}

void CollectOpenEdgesOnBorders(NavMesh* mesh, const NavMesh* other, Array<u32>& out) {
  const u32 key = other->IsMultiStateMesh() ? other->GetMultiStateId() : 0;
  const Array<NavMesh::BorderSegment>* segments = mesh->GetStitchSegments(key);
  if (!segments) {
    TovarLog(0x48000001u,
             "Stitch multistate meshes failure: Navmesh 0x%08x does not have list of border segments to stitch to "
             "Navmesh 0x%08x.",
             static_cast<unsigned>(mesh->GetId()), static_cast<unsigned>(other->GetId()));
    return;
  }
  Array<OpenEdge> open{Category::StackContainer};
  mesh->CollectOpenEdges(open, 0xFF);
  for (const OpenEdge& e : open) {
    for (const NavMesh::BorderSegment& s : *segments) {
      const bool same = Coincide(e.start, s.start, kCoincide) && Coincide(e.end, s.end, kCoincide);
      const bool on = PointSegmentDistanceSq(e.start, s.start, s.end) < kOnSegmentSq &&
                      PointSegmentDistanceSq(e.end, s.start, s.end) < kOnSegmentSq;
      if (same || on) {
        out.PushBack(EdgeRef(TriangleIndexOf(e.triangle), e.edge));
        break;
      }
    }
  }
}

void CollectStitchCandidates(NavMesh* a, NavMesh* b, Array<u32>& candidatesA, Array<u32>& candidatesB) {
  if (a->IsInTileSet() && b->IsInTileSet() && a->GetTileCell() != b->GetTileCell()) {
    Vector4 start, end;
    FacingSide(a, b, &start, &end);
    CollectOpenEdgesOnSegment(a, start, end, candidatesA);
    FacingSide(b, a, &start, &end);
    CollectOpenEdgesOnSegment(b, start, end, candidatesB);
  } else if (a->IsMultiStateMesh() || b->IsMultiStateMesh()) {
    CollectOpenEdgesOnBorders(a, b, candidatesA);
    CollectOpenEdgesOnBorders(b, a, candidatesB);
  }
}

// --- Matching ---

void MatchEdgesExactly(const NavMesh* a, const NavMesh* b, const Array<u32>& candidatesA, Array<u32>& candidatesB,
                       Array<u32>& matchesA, Array<u32>& matchesB) {
  for (u32 ref : candidatesA) {
    Vector4 a0, a1;
    EdgeEnds(a, ref, &a0, &a1);
    for (u32 j = 0; j < candidatesB.Count(); ++j) {
      Vector4 b0, b1;
      EdgeEnds(b, candidatesB[j], &b0, &b1);
      if (!Coincide(a0, b1, kCoincide) || !Coincide(a1, b0, kCoincide)) continue;
      matchesA.PushBack(ref);
      matchesB.PushBack(candidatesB[j]);
      candidatesB.Erase(j);
      break;
    }
  }
}

bool MatchEdgesWithSplitting(NavMesh* a, NavMesh* b, Array<u32>& candidatesA, Array<u32>& candidatesB,
                             Array<u32>& matchesA, Array<u32>& matchesB, s32 actorId) {
  bool more = false;
  for (s64 i = 0; i < static_cast<s64>(candidatesA.Count()); ++i) {
    const u32 refA = candidatesA[static_cast<u32>(i)];
    Vector4 a0, a1;
    EdgeEnds(a, refA, &a0, &a1);
    const Vector4 d = Subtract(a1, a0);
    const f32 length = Dot(d, d);

    // The B edge adjoining A's edge at its start or at its end, the nearest of each kind.
    f32 bestStart = FLT_MAX, bestEnd = FLT_MAX;
    s64 atStart = -1, atEnd = -1;
    for (u32 j = 0; j < candidatesB.Count(); ++j) {
      Vector4 b0, b1;
      EdgeEnds(b, candidatesB[j], &b0, &b1);
      if (Coincide(b1, a0, kCoincide) && Dot(Subtract(b0, a0), d) > 0.0f) {
        const Vector4 span = Subtract(b0, a0);
        const f32 measure = Coincide(b0, a1, kCoincide) ? length : Dot(span, span);
        if (measure < bestStart) {
          bestStart = measure;
          atStart = j;
        }
      }
      if (Coincide(b0, a1, kCoincide) && Dot(Subtract(b1, a1), d) < 0.0f) {
        const Vector4 span = Subtract(b1, a1);
        const f32 measure = Coincide(b1, a0, kCoincide) ? length : Dot(span, span);
        if (measure < bestEnd) {
          bestEnd = measure;
          atEnd = j;
        }
      }
    }
    bool startShared = false;
    s64 j = -1;
    f32 measure = 0.0f;
    if (atStart >= 0 && bestStart < bestEnd) {
      startShared = true;
      j = atStart;
      measure = bestStart;
    } else if (atEnd >= 0) {
      j = atEnd;
      measure = bestEnd;
    }
    if (j < 0) continue;
    const u32 refB = candidatesB[static_cast<u32>(j)];
    Vector4 b0, b1;
    EdgeEnds(b, refB, &b0, &b1);

    if (std::fabs(measure - length) <= kLengthTolerance) {
      matchesA.PushBack(refA);
      matchesB.PushBack(refB);
      candidatesB.Erase(static_cast<u32>(j));
      candidatesA.Erase(static_cast<u32>(i));
      --i;
    } else if (measure <= length + kLengthTolerance && measure > kLengthTolerance) {
      // The B edge covers part of A's edge: A's edge is split where the B edge ends. The
      // far part is the new triangle's edge of the same number.
      const u16 created =
          a->SplitTriangleEdge(RefTriangle(refA), RefEdge(refA), startShared ? b0 : b1, actorId);
      if (created == NavMeshDynamicHandler::kNoIndex) continue;
      const u32 piece = EdgeRef(created, RefEdge(refA));
      if (startShared) {
        matchesA.PushBack(refA);
        matchesB.PushBack(refB);
        candidatesA.Erase(static_cast<u32>(i));
        candidatesA.PushBack(piece);
        more = true;
      } else {
        matchesA.PushBack(piece);
        matchesB.PushBack(refB);
      }
      candidatesB.Erase(static_cast<u32>(j));
      --i;
    } else if (measure > length + kLengthTolerance) {
      // The B edge is the longer: it is split where A's edge ends.
      const u16 created =
          b->SplitTriangleEdge(RefTriangle(refB), RefEdge(refB), startShared ? a1 : a0, actorId);
      if (created == NavMeshDynamicHandler::kNoIndex) continue;
      const u32 piece = EdgeRef(created, RefEdge(refB));
      matchesA.PushBack(refA);
      if (startShared) {
        matchesB.PushBack(piece);
      } else {
        matchesB.PushBack(refB);
        candidatesB.Erase(static_cast<u32>(j));
        candidatesB.PushBack(piece);
        more = true;
      }
      candidatesA.Erase(static_cast<u32>(i));
      --i;
    }
  }
  return more;
}

void StitchMultiStateNavMeshes(NavMesh* a, NavMesh* b, s32 actorId) {
  if (!a || !b) return;
  Array<u32> candidatesA{Category::StackContainer}, candidatesB{Category::StackContainer};
  Array<u32> matchesA{Category::StackContainer}, matchesB{Category::StackContainer};
  CollectStitchCandidates(a, b, candidatesA, candidatesB);
  if (actorId == -1) {
    MatchEdgesExactly(a, b, candidatesA, candidatesB, matchesA, matchesB);
  } else {
    a->ReleaseStaleBorderEdges();
    b->ReleaseStaleBorderEdges();
    // Nearly coincident borders can keep making pieces: no more passes than the two lists
    // held edges at the start.
    u32 passes = candidatesA.Count() + candidatesB.Count();
    while (passes-- > 0 && candidatesA.Count() != 0 && candidatesB.Count() != 0 &&
           MatchEdgesWithSplitting(a, b, candidatesA, candidatesB, matchesA, matchesB, actorId)) {
    }
  }
  a->LinkEdgesToNavMesh(b, matchesA, matchesB);
  b->LinkEdgesToNavMesh(a, matchesB, matchesA);
}

// --- Partners of a mesh with stitch borders ---

void NavMeshMultiStateManager::CollectStitchPartners(const NavMesh* mesh, Array<NavMesh*>& out) const {
  NavMeshManager* manager = GetNavMeshManager();
  if (!mesh || !manager) return;
  Array<u32> keys{Category::StackContainer};
  mesh->CollectStitchBorderKeys(keys);
  for (u32 key : keys) {
    const Array<u64>* candidates = nullptr;
    if (key != 0) {
      const NavMeshMultiState* m = FindMultiState(static_cast<u16>(key));
      if (!m) {
        TovarLog(0x4800000Au, "Multistate mesh (ID: %d) attempting to stitch to non-existent multistate (ID: %d).",
                 static_cast<int>(mesh->GetMultiStateId()), static_cast<int>(key));
        continue;
      }
      if (m->currentStage >= m->stages.Count())
        TovarLog(0x2800000Du, "Requested multistate mesh list for out-of-range stage index (%d). Num stages = %d.",
                 static_cast<int>(m->currentStage), static_cast<int>(m->stages.Count()));
      const MeshList* list = m->currentStage < m->stages.Count() ? m->stages[m->currentStage] : nullptr;
      if (!list) {
        TovarLog(0x4800000Bu, "Multistate mesh (ID: %d) attempting to stitch to multistate (ID: %d) with empty mesh list.",
                 static_cast<int>(mesh->GetMultiStateId()), static_cast<int>(key));
        continue;
      }
      candidates = &list->meshes;
    } else if (const NavMeshMultiState* own = FindMultiState(mesh->GetMultiStateId())) {
      candidates = &own->stitchingMeshes;
    }
    if (!candidates) continue;
    // A mesh is never its own partner, whatever its stitch borders name: destroying it would
    // otherwise drop links into it after it is gone.
    for (u64 id : *candidates) {
      NavMesh* partner = manager->GetMeshById(id);
      if (partner && partner != mesh && partner->GetLayer() == mesh->GetLayer() &&
          partner->GetActorId() == mesh->GetActorId() && partner->GetTileCell() == mesh->GetTileCell())
        out.PushBack(partner);
    }
  }
}

void NavMeshMultiStateManager::StitchMeshWithPartners(NavMesh* mesh) {
  Array<NavMesh*> partners{Category::StackContainer};
  CollectStitchPartners(mesh, partners);
  for (NavMesh* partner : partners) StitchMultiStateNavMeshes(mesh, partner, -1);
}

void NavMeshMultiStateManager::UnstitchMeshFromPartners(NavMesh* mesh) {
  Array<NavMesh*> partners{Category::StackContainer};
  CollectStitchPartners(mesh, partners);
  for (NavMesh* partner : partners) {
    mesh->UnlinkNavMesh(partner);
    partner->UnlinkNavMesh(mesh);
  }
}

}  // namespace Tovar
