// The manager's read-only questions over every registered mesh: the meshes a location or a
// volume reaches (from the world partition), the triangle under a location, triangles,
// edges and border edges by id, the collections of the candidate meshes, and the walk over
// the open edges of a connected region. Each holds the manager's read lock while it reads
// meshes; the border-edge writers hold the write lock.
#include <cfloat>

#include "tovar/geometry/vectormath.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"

namespace Tovar {

namespace {

// Questions about a place first ask m_Organizer for candidate meshes on the wanted layer, then put
// the question to each candidate and merge the answers. Questions by id split the id into a mesh
// index and an index inside that mesh, and treat a missing mesh as no answer. The connected-region
// collectors seed a stack of triangles and call WalkOpenEdges until it is empty, sharing the open
// and visited lists between calls. The CollectCandidates helpers take no lock, so their callers
// must hold it.
constexpr u32 kWalkRoom = 32;

// The remainder keeps the shift below 32, as a 32-bit value requires. Layers 32 apart therefore
// share a bit: layer 33 gives 1 << 1 = 2, the same as layer 1.
u32 LayerMaskOf(u8 layer) { return 1u << (layer % 32u); }

// The root is left out because the results are only compared with each other.
f32 SquaredDistance4(const Vector4& a, const Vector4& b) {
  const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
  return dx * dx + dy * dy + dz * dz + dw * dw;
}

}  // namespace

// --- Candidate meshes ---

bool NavMeshManager::CollectCandidatesAt(const NavLocation& location, Array<NavMesh*>& out) {
  return m_Organizer && m_Organizer->CollectNavMeshesAt(LayerMaskOf(location.layer), location, out);
}

bool NavMeshManager::CollectCandidatesInVolume(const QueryVolume& volume, Array<NavMesh*>& out) {
  // The organizer's own result is not used; the return below looks at out, so entries that were
  // already there count as well.
  if (m_Organizer) m_Organizer->CollectNavMeshesInVolume(volume, LayerMaskOf(volume.layer), out);
  // Meshes of tile sets come from the tile sets, which come with the tile grid.
  return out.Count() != 0;
}

bool NavMeshManager::CollectNavMeshesAt(const NavLocation& location, Array<NavMesh*>& out) {
  // Emptied before the search, so a failed call leaves no meshes from an earlier one.
  out.Resize(0);
  Array<NavMesh*> found{Category::StackContainer};
  {
    ReadLockGuard lock(m_Lock);
    if (!CollectCandidatesAt(location, found)) return false;
  }
  // The copy into the caller's array is made after the lock is released. If Assign fails, the call
  // gives false even though meshes were found.
  return out.Assign(found) && out.Count() != 0;
}

bool NavMeshManager::CollectNavMeshesInVolume(const QueryVolume& volume, Array<NavMesh*>& out) {
  out.Resize(0);
  Array<NavMesh*> found{Category::StackContainer};
  {
    ReadLockGuard lock(m_Lock);
    if (!CollectCandidatesInVolume(volume, found)) return false;
  }
  return out.Assign(found) && out.Count() != 0;
}

// --- The triangle under a location ---

bool NavMeshManager::FindNearestTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) {
  LocateResult local;
  if (!result) result = &local;
  const u16 hintMesh = MeshIndexOf(location.hint);
  {
    ReadLockGuard lock(m_Lock);
    if (hintMesh != kNoMeshIndex) {
      NavMesh* mesh = GetMeshAt(hintMesh);
      // The hinted mesh is tried alone and for an exact find only. Success returns at once,
      // without comparing other meshes, so a good hint saves the whole candidate search.
      if (mesh && mesh->FindTriangle(location, result, false)) return true;
    }
  }

  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> candidates{Category::StackContainer};
  candidates.Reserve(m_Meshes.Count(), 0, true);
  if (!CollectCandidatesAt(location, candidates)) return false;

  LocateResult bestHit, bestNear, work;
  f32 hitDistance = FLT_MAX, nearDistance = FLT_MAX;
  // Count is read again on each turn because the loop can append the hinted mesh. With candidates
  // A, H, B and hint H, the list becomes A, H, B, H, and H is searched at index 3.
  for (u32 i = 0; i < candidates.Count(); ++i) {
    NavMesh* mesh = candidates[i];
    // A hit flag left from the previous mesh would make a nearest result compete as a hit.
    work.hit = false;
    bool asHit = false;
    if (hintMesh != kNoMeshIndex && mesh->GetIndex() == hintMesh) {
      // The exact search of this mesh has already failed above, so it has nothing to add unless a
      // nearest triangle is acceptable.
      if (!allowNearest) continue;
      if (i + 1 != candidates.Count()) {
        // Searched last, once: a list that already ends with it keeps its length.
        if (candidates[candidates.Count() - 1] != mesh) candidates.PushBack(mesh);
        continue;
      }
      if (!mesh->FindNearestTriangle(location, &work)) continue;
    } else {
      if (!mesh->FindTriangle(location, &work, allowNearest)) continue;
      asHit = work.hit;
    }
    // Hits and nearest results are ranked separately by squared distance. Afterwards a nearest
    // result wins only if it is strictly closer: a hit at 4 loses to a nearest at 1, but a tie
    // goes to the hit. With allowNearest false, bestNear is ignored.
    const f32 d = SquaredDistance4(work.worldPoint, location.position);
    if (asHit && d < hitDistance) {
      bestHit = work;
      hitDistance = d;
    } else if (!asHit && d < nearDistance) {
      bestNear = work;
      nearDistance = d;
    }
  }
  *result = !allowNearest || hitDistance <= nearDistance ? bestHit : bestNear;
  return result->triangle != kNoTriangle;
}

bool NavMeshManager::LocatePosition(const NavLocation& location, PathPoint* out, bool allowNearest) {
  LocateResult found;
  if (!FindNearestTriangle(location, &found, allowNearest)) return false;
  ReadLockGuard lock(m_Lock);
  // The search released its lock before this one was taken, so the mesh may have gone since. A
  // null mesh is therefore expected and gets the same defaults as a mesh that is not placed: actor
  // -1 and surface type 1.
  NavMesh* mesh = GetMeshOfTriangleId(found.triangle);
  if (!out) return true;
  // The point is stored as localPoint, not as the worldPoint used to rank the candidates.
  out->position = found.localPoint;
  out->triangle = found.triangle;
  out->link = kNoLinkId;
  // Zero marks a point on a triangle; CheckPathValidity looks up a link only when word is 1.
  out->word = 0;
  if (mesh && mesh->IsPlaced()) {
    out->actorId = mesh->GetActorId();
    out->surfaceType = mesh->GetSurfaceType();
  } else {
    out->actorId = -1;
    out->surfaceType = 1;
  }
  return true;
}

// --- Triangles and edges by id ---

const NavTriangle* NavMeshManager::GetTriangleVertices(const NavTriangleId* id) {
  if (!id) return nullptr;
  ReadLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshOfTriangleId(*id);
  // The whole triangle record is returned, as a pointer that outlives the lock, so it must not be
  // kept across changes to the mesh.
  return mesh ? mesh->GetTriangle(TriangleIndexOf(*id)) : nullptr;
}

const u8* NavMeshManager::GetAreaRecord(NavTriangleId id) {
  const NavTriangle* triangle = GetTriangleVertices(&id);
  return triangle ? &triangle->area : nullptr;
}

NavTriangleId NavMeshManager::GetNeighbourTriangle(const NavTriangleId* id, u32 edge) {
  if (!id) return kNoTriangle;
  ReadLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshOfTriangleId(*id);
  if (!mesh) return kNoTriangle;
  // Both start as "none", so the id built below names no mesh if GetNeighbour writes nothing.
  u16 meshIndex = kNoMeshIndex, triangle = 0xFFFF;
  mesh->GetNeighbour(TriangleIndexOf(*id), edge, &meshIndex, &triangle);
  return MakeTriangleId(meshIndex, triangle);
}

bool NavMeshManager::GetTriangleEdge(const NavTriangleId* id, u32 edge, Vector4* p0, Vector4* p1) {
  if (!id || edge > 2) return false;
  ReadLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshOfTriangleId(*id);
  const NavTriangle* t = mesh ? mesh->GetTriangle(TriangleIndexOf(*id)) : nullptr;
  if (!t) return false;
  if (p0) *p0 = mesh->GetVertex(t->vertices[edge]);
  // Edge k runs from corner k to the next one, wrapping at 3: edge 2 goes from corner 2 to corner
  // 0.
  if (p1) *p1 = mesh->GetVertex(t->vertices[(edge + 1) % 3]);
  return true;
}

bool NavMeshManager::GetSharedEdge(const NavTriangleId* a, const NavTriangleId* b, Vector4* p0, Vector4* p1) {
  if (!a || !b) return false;
  // GetNeighbourTriangle and GetTriangleEdge take the read lock again while it is held here, so
  // m_Lock must allow nested reading by one thread. The ends come back in the order of triangle a.
  ReadLockGuard lock(m_Lock);
  if (!GetMeshOfTriangleId(*a)) return false;
  for (u32 k = 0; k < 3; ++k)
    if (GetNeighbourTriangle(a, k) == *b) return GetTriangleEdge(a, k, p0, p1);
  return false;
}

bool NavMeshManager::IntersectTriangleEdge(NavTriangleId id, u32 edge, const Vector4& a, const Vector4& b, f32* s,
                                           f32* t) {
  ReadLockGuard lock(m_Lock);
  if (NavMesh* mesh = GetMeshOfTriangleId(id)) return mesh->IntersectEdge(edge, id, a, b, s, t);
  // Without a mesh both outputs are still set, so the caller does not read uninitialised values.
  if (s) *s = 0.0f;
  if (t) *t = 0.0f;
  return false;
}

// --- Collections of the candidate meshes ---

bool NavMeshManager::CollectTrianglesInVolume(const QueryVolume& volume, Array<NavTriangleId>& out) {
  // As in the other collectors below, results are appended to out, and true means that out is not
  // empty, whether or not this call added anything.
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesInVolume(volume, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectTrianglesInVolume(volume, out);
  return out.Count() != 0;
}

bool NavMeshManager::CollectTrianglesAt(const NavLocation& location, Array<NavTriangleId>& out) {
  QueryVolume volume;
  // The location is turned into a volume and takes the volume path, while the border-edge and
  // open-edge collectors ask for the candidates at the location itself.
  location.ToQuery(&volume);
  return CollectTrianglesInVolume(volume, out);
}

bool NavMeshManager::CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesInVolume(volume, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectBorderEdgesInVolume(volume, out);
  return out.Count() != 0;
}

bool NavMeshManager::CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesAt(location, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectBorderEdgesAt(location, out);
  return out.Count() != 0;
}

bool NavMeshManager::CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesInVolume(volume, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectOpenEdgesInVolume(volume, out);
  return out.Count() != 0;
}

bool NavMeshManager::CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) {
  ReadLockGuard lock(m_Lock);
  Array<NavMesh*> meshes{Category::StackContainer};
  if (CollectCandidatesAt(location, meshes))
    for (NavMesh* mesh : meshes) mesh->CollectOpenEdgesAt(location, out);
  return out.Count() != 0;
}

// --- Border edges ---

BorderEdge* NavMeshManager::GetBorderEdge(const u32* id) {
  if (!id) return nullptr;
  ReadLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshOfTriangleId(*id);
  // A border edge id is laid out like a triangle id: the mesh index, then the edge's index within
  // that mesh.
  return mesh ? mesh->GetBorderEdge(TriangleIndexOf(*id)) : nullptr;
}

bool NavMeshManager::SetBorderEdgeFlags(const u32* id, const u32* words) {
  if (!id || !words) return false;
  NavMesh* mesh = GetMeshOfTriangleId(*id);
  // Two values are read, so words must point at two of them at least.
  return mesh && mesh->SetBorderEdgeFlags(TriangleIndexOf(*id), words[0], words[1]);
}

void NavMeshManager::SetBorderEdgeFlagsMany(const Keel::SacHashMap<u32, u64>& flags) {
  if (flags.Count() == 0) return;
  WriteLockGuard lock(m_Lock);
  NavMesh* mesh = nullptr;
  u32 meshIndex = 0x10000;  // no entry names it
  for (auto it = flags.Begin(); it; it = flags.Next(it)) {
    // Successive entries of one mesh reuse the last lookup. A missing mesh is remembered as null
    // in the same way, and its entries are skipped.
    if (MeshIndexOf(it.Key()) != meshIndex) {
      meshIndex = MeshIndexOf(it.Key());
      mesh = GetMeshAt(meshIndex);
    }
    if (mesh)
      mesh->SetBorderEdgeFlags(TriangleIndexOf(it.Key()), static_cast<u32>(it.Value()),
                               static_cast<u32>(it.Value() >> 32));
  }
}

void NavMeshManager::VisitBorderEdges(BorderEdgeChainVisitor* visitor) {
  WriteLockGuard lock(m_Lock);
  // Slots can be null, so each is checked; the visitor runs under the write lock throughout.
  for (NavMesh* mesh : m_Meshes)
    if (mesh) mesh->VisitBorderEdgeChains(visitor);
}

bool NavMeshManager::HasPatchedNavMesh() {
  ReadLockGuard lock(m_Lock);
  for (NavMesh* mesh : m_Meshes)
    if (mesh && mesh->IsPatched()) return true;
  return false;
}

// --- Open edges of a connected region ---

void NavMeshManager::WalkOpenEdges(const NavLocation& location, Array<NavTriangleId>& open,
                                   Array<NavTriangleId>& visited, bool first, const Vector4& minimum,
                                   const Vector4& maximum, Array<OpenEdge>& out) {
  // One call handles one triangle, taken from the end of the list, so open must not be empty. It
  // is marked visited before any test, so a triangle rejected below is not queued again by a
  // neighbour.
  const NavTriangleId id = open[open.Count() - 1];
  open.Resize(open.Count() - 1);
  visited.PushBack(id);

  ReadLockGuard lock(m_Lock);
  NavMesh* mesh = GetMeshOfTriangleId(id);
  if (!mesh || (mesh->GetSurfaceType() & static_cast<u32>(location.surface)) == 0) return;
  // Compared modulo 32 to agree with LayerMaskOf, which cannot tell layers 32 apart.
  if (mesh->GetLayer() % 32u != location.layer % 32u) return;
  if (!mesh->IsActive() && !(location.flags & NavLocation::kInactiveMesh)) return;
  const u16 index = TriangleIndexOf(id);
  const NavTriangle* t = mesh->GetTriangle(index);
  if (!t) return;

  Vector4 local[3], world[3];
  mesh->GetTriangleCorners(index, local, false);
  mesh->GetTriangleCorners(index, world, true);
  // The first triangle skips the bounds test, because a nearest triangle may lie wholly outside
  // the area and the walk would end at once. The others need their world x and y range to meet the
  // bounds; touching counts, and z is ignored.
  if (!first) {
    f32 lowX = world[0].x, highX = world[0].x, lowY = world[0].y, highY = world[0].y;
    for (u32 k = 1; k < 3; ++k) {
      lowX = world[k].x < lowX ? world[k].x : lowX;
      highX = world[k].x > highX ? world[k].x : highX;
      lowY = world[k].y < lowY ? world[k].y : lowY;
      highY = world[k].y > highY ? world[k].y : highY;
    }
    if (highX < minimum.x || lowX > maximum.x || highY < minimum.y || lowY > maximum.y) return;
  }

  // This order fixes the order of the edges in out and, since open is taken from its end, which
  // neighbour is walked next.
  static constexpr u32 kEdgeOrder[3] = {2, 0, 1};
  for (u32 k : kEdgeOrder) {
    const u32 next = (k + 1) % 3;
    if (t->neighbours[k] == kNoTriangle) {
      const Vector4& a = local[k];
      const Vector4& b = local[next];
      const Vector4& c = local[(k + 2) % 3];
      // Positive when c lies to the right of a -> b, and then the ends are swapped. For a (0,0), b
      // (1,0), c (0,1) it is -1 and the order stays; with c (0,-1) it is 1 and the edge runs from
      // b to a.
      const f32 cross = (b.y - a.y) * (c.x - a.x) - (c.y - a.y) * (b.x - a.x);
      // The triangle lies to the left of first -> second.
      const bool swap = cross > 0.0f;
      OpenEdge edge;
      // The ends are in the mesh's local space, although the bounds test used world corners. The
      // vertex numbers below must be swapped together with the positions.
      edge.start = swap ? b : a;
      edge.end = swap ? a : b;
      edge.startVertex = static_cast<u32>(t->vertices[swap ? next : k]);
      edge.endVertex = static_cast<u32>(t->vertices[swap ? k : next]);
      edge.triangle = id;
      edge.edge = k;
      out.PushBack(edge);
      continue;
    }
    NavTriangleId neighbour;
    // Bit k marks edge k as leading into another mesh, so the mesh resolves it; edge 1 is bit
    // value 2. Otherwise the neighbour lies in this mesh, and the mesh's current index is put into
    // the id.
    if (t->flags & (1u << k)) {
      u16 meshIndex = kNoMeshIndex, triangle = 0xFFFF;
      mesh->GetNeighbour(index, k, &meshIndex, &triangle);
      neighbour = MakeTriangleId(meshIndex, triangle);
    } else {
      neighbour = MakeTriangleId(mesh->GetIndex(), TriangleIndexOf(t->neighbours[k]));
    }
    // A neighbour already walked or already waiting is not added again, which lets the walk end on
    // a region that loops back on itself.
    if (!visited.Find(neighbour)) open.PushUnique(neighbour);
  }
}

bool NavMeshManager::CollectConnectedOpenEdgesAt(const NavLocation& location, LocateResult* start,
                                                 Array<OpenEdge>& out) {
  LocateResult local;
  if (!start) start = &local;
  if (!FindNearestTriangle(location, start, true)) return out.Count() != 0;
  Array<NavTriangleId> open{Category::StackContainer}, visited{Category::StackContainer};
  open.Reserve(kWalkRoom, 0, true);
  visited.Reserve(kWalkRoom, 0, true);
  // The bounds form a square around the position: x = 10 with radius 2 gives 8 to 12. The walk
  // does not read z, so it stays 0.
  const Vector4 minimum{location.position.x - location.radius, location.position.y - location.radius, 0.0f, 0.0f};
  const Vector4 maximum{location.position.x + location.radius, location.position.y + location.radius, 0.0f, 0.0f};
  open.PushBack(start->triangle);
  for (bool first = true; open.Count() != 0; first = false)
    WalkOpenEdges(location, open, visited, first, minimum, maximum, out);
  return out.Count() != 0;
}

bool NavMeshManager::CollectConnectedOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) {
  Array<NavTriangleId> open{Category::StackContainer}, visited{Category::StackContainer};
  open.Reserve(kWalkRoom, 0, true);
  visited.Reserve(kWalkRoom, 0, true);
  // Every triangle collected seeds the walk, so separate regions inside the volume are all
  // covered. Only the last seed, which is taken first, escapes the bounds test.
  if (!CollectTrianglesInVolume(volume, open)) return out.Count() != 0;
  NavLocation location;
  // The walk reads its surface, layer and inactive-mesh filters from a location, so one is derived
  // from the volume.
  location.FromQuery(volume);
  for (bool first = true; open.Count() != 0; first = false)
    WalkOpenEdges(location, open, visited, first, volume.bounds.minimum, volume.bounds.maximum, out);
  return out.Count() != 0;
}

}  // namespace Tovar
