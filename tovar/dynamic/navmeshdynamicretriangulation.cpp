// Re-triangulating a group of triangles around an actor's outline: the group is merged into
// as few polygons as possible (adjacent triangles of one area and one set of actors, grown
// one ear at a time so that every polygon stays simple and no vertex is swallowed while a
// triangle outside still uses it), the outline is clipped against the polygons and
// tessellated with them, the result is cleaned and becomes the group's new triangles.
#include <cmath>
#include <new>

#include "tovar/actor.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/triangulationcleanup.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr u32 kClipFailed = 0x46000010;
constexpr u32 kNoRoom = 0x46000011;
constexpr u32 kTessellationFailed = 0x46000012;
// At or below this |z| of a normal, ProjectOutline would divide by nearly zero, so it takes a
// corner's height instead.
constexpr f32 kVertical = 1e-4f;

// A failed allocation comes back as null. The list was built by placement new, so it has to go
// back through DeleteList.
template <class T>
Array<T>* NewList() {
  void* block = Alloc(sizeof(Array<T>), alignof(Array<T>), Category::StackContainer, nullptr);
  return block ? new (block) Array<T>(Category::StackContainer) : nullptr;
}

template <class T>
void DeleteList(Array<T>* list) {
  if (!list) return;
  list->~Array<T>();
  Free(list);
}

}  // namespace

// Scratch state of one RetriangulateGroup call. pending holds the triangles not yet in a polygon;
// polygon, queue, examined and vertexUse are reset for each seed; indexLists, pointLists and
// contours run in step, one entry per finished polygon.
struct NavMeshDynamicHandler::GroupWork {
  struct QueueEntry {
    u16 triangle;
    s32 apex;  // the position in the triangle of its vertex outside the polygon
    bool retried;
  };
  // One per polygon: its area and its actors (a run of the shared actor list).
  struct Contour {
    u32 firstActor;
    u32 actorCount;
    u8 area;
  };

  // The struct owns the lists stored in both arrays, so an early return while polygons are built
  // still frees them.
  ~GroupWork() {
    for (Array<s32>* list : indexLists) DeleteList(list);
    for (Array<Vector4>* list : pointLists) DeleteList(list);
  }

  Array<u16> pending{Category::StackContainer};
  Array<u16> group{Category::StackContainer};
  Array<s32> polygon{Category::StackContainer};
  Array<QueueEntry> queue{Category::StackContainer};
  Array<u16> examined{Category::StackContainer};
  Keel::SacHashMap<u32, s32> vertexUse{37, Category::Container};
  Array<Array<s32>*> indexLists{Category::StackContainer};
  Array<Array<Vector4>*> pointLists{Category::StackContainer};
  Array<Contour> contours{Category::StackContainer};
  Array<u32> contourActors{Category::StackContainer};
  // Outline vertices found in no group triangle. Clip takes out those that end up in a polygon,
  // and CreatePatchTriangles skips triangles that use the rest.
  Array<s32> outside{Category::StackContainer};
};

// Counts the triangle at its vertices, or refuses it if the polygon would then enclose one of
// them. Only vertices whose two triangle edges are both linked are tracked. A vertex with useCount
// 6 and 5 triangles counted refuses the sixth.
bool NavMeshDynamicHandler::RegisterTriangleVertices(GroupWork& work, const NavTriangle& triangle) {
  bool tracked[3];
  const auto linked = [&](u32 edge) {
    return triangle.neighbours[edge] != kNoTriangle && !(triangle.flags & (1u << edge));
  };
  for (u32 k = 0; k < 3; ++k) {
    tracked[k] = linked(k) && linked((k + 2) % 3);
    if (!tracked[k]) continue;
    const s32 v = triangle.vertices[k];
    const s32* count = work.vertexUse.Find(static_cast<u32>(v));
    // The polygon holds all the vertex's other triangles: this one would close it in.
    if (count && m_VertexPool && (*m_VertexPool)[static_cast<u32>(v)].useCount == *count + 1) return false;
  }
  // A second pass, so that a refusal at the third vertex has not already raised the counts of the
  // first two.
  for (u32 k = 0; k < 3; ++k) {
    if (!tracked[k]) continue;
    const u32 v = static_cast<u32>(triangle.vertices[k]);
    s32* count = work.vertexUse.Find(v);
    if (count)
      ++*count;
    else if (!work.vertexUse.FindOrInsert(v, 1))
      return false;
  }
  return true;
}

// Tries the neighbours of a triangle that has just joined the polygon. Each pending one is
// unlinked on both sides and, if it may merge, moves to the queue; otherwise it stays pending for
// a later polygon.
void NavMeshDynamicHandler::ScanForMerges(GroupWork& work, u16 index, NavTriangle& current) {
  const u16 mesh = MeshIndex();
  for (u32 j = 0; j < 3; ++j) {
    const NavTriangleId word = current.neighbours[j];
    if (word == kNoTriangle || (current.flags & (1u << j))) continue;
    const u16 g = TriangleIndexOf(word);
    if (g >= m_Triangles.Count()) continue;
    u32 at = 0;
    if (!work.pending.Find(g, &at)) {
      // A group member that is no longer pending is in a polygon or in the queue, so only
      // outsiders become boundary triangles.
      if (!work.group.Find(g)) m_BoundaryTriangles.PushUnique(g);
      continue;
    }
    NavTriangle& other = Triangle(g);
    // A triangle examined before failed its registration or was left for later.
    const bool mayMerge = !work.examined.Find(g) && RegisterTriangleVertices(work, other);
    // Registration has to come before the unlinking: without the shared edge, the two vertices on
    // it would no longer be tracked.
    const NavTriangleId self = MakeTriangleId(mesh, index);
    for (u32 k = 0; k < 3; ++k)
      if (other.neighbours[k] == self && !(other.flags & (1u << k))) {
        other.neighbours[k] = kNoTriangle;
        break;
      }
    // current is the caller's copy, so the stored record has to lose the link as well.
    current.neighbours[j] = kNoTriangle;
    Triangle(index).neighbours[j] = kNoTriangle;
    if (mayMerge && CanMergeTriangles(current, other, index, g, -1)) {
      s32 apex = -1;
      for (u32 k = 0; k < 3 && apex < 0; ++k) {
        const s32 v = other.vertices[k];
        if (v != current.vertices[0] && v != current.vertices[1] && v != current.vertices[2])
          apex = static_cast<s32>(k);
      }
      if (apex >= 0) {
        work.pending.Erase(at);
        work.queue.PushBack({g, apex, false});
      }
    }
    // One try per polygon: reached again from another side, the triangle would be counted twice in
    // vertexUse.
    work.examined.PushUnique(g);
  }
}

// Each round takes the last pending triangle as seed, grows a polygon until the queue is empty and
// stores its vertices, points and contour. False means that a list could not be filled.
bool NavMeshDynamicHandler::BuildGroupPolygons(GroupWork& work) {
  if (!work.pending.Assign(work.group)) return false;
  work.indexLists.Reserve(work.group.Count(), work.indexLists.Count(), true);
  work.pointLists.Reserve(work.group.Count(), work.pointLists.Count(), true);
  work.contours.Reserve(work.group.Count(), work.contours.Count(), true);
  while (work.pending.Count()) {
    work.queue.Resize(0);
    work.polygon.Resize(0);
    work.examined.Resize(0);
    work.vertexUse.Clear();

    const u16 seed = work.pending[work.pending.Count() - 1];
    work.pending.Erase(work.pending.Count() - 1);
    if (seed >= m_Triangles.Count()) continue;
    NavTriangle current = Triangle(seed);
    for (s32 v : current.vertices) work.polygon.PushBack(v);
    // The counts were just cleared, so the closing test cannot refuse the seed; the call only
    // enters its vertices.
    RegisterTriangleVertices(work, current);
    ScanForMerges(work, seed, current);

    while (work.queue.Count()) {
      const GroupWork::QueueEntry entry = work.queue[0];
      work.queue.Erase(0);
      const NavTriangle& h = Triangle(entry.triangle);
      // x is the apex; q and r are the ends of the edge shared with the polygon.
      const s32 x = h.vertices[entry.apex];
      const s32 q = h.vertices[(entry.apex + 1) % 3];
      const s32 r = h.vertices[(entry.apex + 2) % 3];
      const u32 n = work.polygon.Count();
      u32 at = 0;
      bool merged = false;
      if (!work.polygon.Find(x, &at)) {
        // An ear: the apex goes between the two vertices of the shared edge.
        u32 qAt = 0;
        if (work.polygon.Find(q, &qAt)) {
          // With polygon 1, 2, 3 and q = 2, r = 1, the vertex after q is 3, not r, so x goes in at
          // q's own place: 1, x, 2, 3.
          const u32 place = work.polygon[(qAt + 1) % n] == r ? qAt + 1 : qAt;
          work.polygon.InsertRange(place, &x, &x + 1);
          merged = true;
        }
      } else {
        // A notch: the triangle closes it and its middle vertex leaves the polygon.
        const s32 after = work.polygon[(at + 1) % n];
        const s32 before = work.polygon[(at + n - 1) % n];
        u32 gone = 0;
        // Whichever of q and r stands beside x is the middle of the notch. With polygon 1, 2, 3, 4
        // and x = 4, q = 3, r = 2, the vertex before x is q, so 3 leaves and 1, 2, 4 remains.
        if (after == q || before == q) {
          merged = work.polygon.Find(q, &gone);
        } else if (after == r || before == r) {
          merged = work.polygon.Find(r, &gone);
        }
        if (merged) work.polygon.Erase(gone);
      }
      if (!merged) {
        // Merging it would pinch the polygon: once more at the end, then it waits for
        // a later polygon.
        if (entry.retried)
          work.pending.PushBack(entry.triangle);
        else
          work.queue.PushBack({entry.triangle, entry.apex, true});
        continue;
      }
      current = Triangle(entry.triangle);
      ScanForMerges(work, entry.triangle, current);
    }

    Array<s32>* indices = NewList<s32>();
    Array<Vector4>* points = NewList<Vector4>();
    const bool listed = work.indexLists.PushBack(indices);
    if (!work.pointLists.PushBack(points) || !listed || !indices || !points) {
      if (!listed) DeleteList(indices);
      return false;
    }
    if (!indices->Assign(work.polygon) || !points->Resize(work.polygon.Count())) return false;
    for (u32 i = 0; i < work.polygon.Count(); ++i) (*points)[i] = m_Mesh->GetVertex(work.polygon[i]);

    const NavTriangle& seedRecord = Triangle(seed);
    // Area and actors are read from the seed alone, which is right for the whole polygon only
    // while CanMergeTriangles demands that both are equal.
    GroupWork::Contour contour{work.contourActors.Count(), 0, seedRecord.area};
    // A nearly upright polygon gets no actors, even if its seed is covered.
    if ((seedRecord.flags & NavTriangle::kCovered) && std::fabs(PolygonNormal(*points).z) > kVertical)
      if (const TriangleActorMap::ActorList* actors = m_TriangleActors.Find(seed)) {
        if (!work.contourActors.Append(*actors)) return false;
        contour.actorCount = actors->Count();
      }
    if (!work.contours.PushBack(contour)) return false;
  }
  return true;
}

// Gives each outline point the height of the first group triangle containing it in XY, and lists
// the vertices found in none. The result is true if at least one point lies in the group.
bool NavMeshDynamicHandler::ProjectOutline(Array<Vector4>& outlinePoints, const Array<u16>& group,
                                           Array<s32>& outside) {
  outside.Resize(0);
  bool inside = false;
  Array<Vector4> corners{Category::StackContainer};
  corners.Resize(3);
  for (u32 i = 0; i < outlinePoints.Count() && i < m_OutlineVertices.Count(); ++i) {
    Vector4& point = outlinePoints[i];
    const s32 v = m_OutlineVertices[i];
    bool found = false;
    for (u16 t : group) {
      if (t >= m_Triangles.Count()) continue;
      const NavTriangle& triangle = Triangle(t);
      for (u32 k = 0; k < 3; ++k) corners[k] = m_Mesh->GetVertex(triangle.vertices[k]);
      if (!PointInTriangle2D(point, corners[0], corners[1], corners[2])) continue;
      found = inside = true;
      // A vertex mesh triangles already use keeps its height.
      VertexRecord& record = (*m_VertexPool)[static_cast<u32>(v)];
      if (record.useCount > 0) break;
      const Vector4 n = PolygonNormal(corners);
      const Vector4& a = corners[0];
      // Solves the plane through a with normal n for z; the length of n cancels out. With a = (0,
      // 0, 2), n = (-1, 0, 1) and point (3, 5), z = (2 + 3) / 1 = 5.
      point.z = std::fabs(n.z) <= kVertical ? a.z : (n.x * a.x + n.y * a.y + n.z * a.z - n.x * point.x - n.y * point.y) / n.z;
      if (!(record.flags & VertexRecord::kFixed)) record.position.z = point.z;
      break;
    }
    if (!found) outside.PushBack(v);
  }
  return inside;
}

// Each record in triangles is three vertices and a code. Bit 0 of the code puts the triangle under
// the actor, the bits above it give the polygon counted from 1, and a negative code is the
// complement of the real one and marks a sliver. Code 5 is polygon 2 under the actor; -6 is the
// same, marked.
void NavMeshDynamicHandler::CreatePatchTriangles(const Array<s32>& triangles, const Array<s32>& neighbours,
                                                 const GroupWork& work, u32 actorId) {
  const u32 count = triangles.Count() / 4;
  Array<u16> made{Category::StackContainer};
  Array<u16> slivers{Category::StackContainer};
  Array<u32> actors{Category::StackContainer};
  if (!made.Resize(count)) return;
  // made keeps one slot per record, with kNoIndex where no triangle is created, so its positions
  // still match the records.
  for (u16& index : made) index = kNoIndex;
  for (u32 i = 0; i < count; ++i) {
    s32 code = triangles[4 * i + 3];
    const bool marked = code < 0;
    if (marked) code = ~code;
    const u32 polygon = static_cast<u32>(code >> 1);
    // Codes 0 and 1 name no polygon, so nothing is built there.
    if (code < 2 || polygon > work.contours.Count()) continue;
    const s32* v = &triangles[4 * i];
    // A vertex still listed here lies beyond the group, and a triangle reaching it would cover
    // ground the group did not.
    if (work.outside.Find(v[0]) || work.outside.Find(v[1]) || work.outside.Find(v[2])) continue;
    const GroupWork::Contour& contour = work.contours[polygon - 1];
    actors.Resize(0);
    for (u32 k = 0; k < contour.actorCount; ++k) actors.PushBack(work.contourActors[contour.firstActor + k]);
    if (code & 1) actors.PushUnique(actorId);
    made[i] = CreateTriangle(v[0], v[1], v[2], &actors, contour.area);
    if (marked && made[i] != kNoIndex) slivers.PushBack(made[i]);
  }
  LinkNewTriangles(made, neighbours);
  RemoveSlivers(slivers);
}

// Polygons, outline, clip and tessellation are all worked out before the first old triangle is
// deleted. A failure in one of them, or a result that is neither cut nor external, leaves the
// group's triangles in place.
void NavMeshDynamicHandler::RetriangulateGroup(const Actor& actor, const Array<u16>& group, bool external,
                                               Array<Vector4>& outlinePoints) {
  GroupWork work;
  work.group.Assign(group);
  m_BoundaryTriangles.Resize(0);
  m_Busy = true;

  bool ok = m_VertexPool && BuildGroupPolygons(work);
  const bool inside = ok && ProjectOutline(outlinePoints, work.group, work.outside);
  const u32 polygons = work.contours.Count();
  Array<s32> crossings{Category::StackContainer};
  // A failed clip leaves outline and polygons half rewritten; cutting that shape would
  // break the mesh, so the group stays as it was.
  if (ok && m_OutlineClipper.Clip(work.pointLists.Data(), work.indexLists.Data(), polygons, outlinePoints,
                                  m_OutlineVertices, crossings, work.outside) < 0) {
    TovarLog(kClipFailed, "Outline of actor %u could not be clipped; group of %u triangles left as it was.\n",
             actor.GetId(), group.Count());
    ok = false;
  }

  // The crossings have to be empty too: an outline can pass through the group with none of its own
  // vertices inside.
  if (ok && !inside && crossings.Count() == 0 && outlinePoints.Count()) {
    // An outline beside the group lies flat at its lowest point.
    f32 lowest = outlinePoints[0].z;
    for (const Vector4& p : outlinePoints) lowest = p.z < lowest ? p.z : lowest;
    for (Vector4& p : outlinePoints) p.z = lowest;
    for (s32 v : m_OutlineVertices) {
      VertexRecord& record = (*m_VertexPool)[static_cast<u32>(v)];
      if (!(record.flags & VertexRecord::kFixed)) record.position.z = lowest;
    }
  }

  Array<s32> triangles{Category::StackContainer};
  Array<s32> neighbours{Category::StackContainer};
  if (ok) {
    NavMeshManager* manager = GetNavMeshManager();
    DynamicOpManager* operations = manager ? manager->GetDynamicOpManager() : nullptr;
    Tessellator* tessellator = operations ? operations->GetTessellator() : nullptr;
    if (!tessellator || !tessellator->TessellatePatch(work.pointLists.Data(), work.indexLists.Data(), polygons,
                                                      outlinePoints, m_OutlineVertices, triangles, neighbours,
                                                      m_Mesh)) {
      TovarLog(kTessellationFailed, "Patch of actor %u could not be tessellated; group of %u triangles left as it was.\n",
               actor.GetId(), group.Count());
      ok = false;
    }
  }
  if (ok)
    for (u32 i = 0; i < outlinePoints.Count() && i < m_OutlineVertices.Count(); ++i)
      (*m_VertexPool)[static_cast<u32>(m_OutlineVertices[i])].position = outlinePoints[i];

  bool cut = false;
  u32 wanted = 0;
  // Every fourth value is a code. Code 5 (polygon 2, under the actor) sets cut and is wanted, code
  // 4 (polygon 2, not under it) is only wanted, and code 1 (no polygon) is neither.
  for (u32 i = 3; i < triangles.Count(); i += 4) {
    cut = cut || ((triangles[i] & 1) && triangles[i] != 1);
    wanted += triangles[i] >= 2 ? 1u : 0u;
  }

  if (ok && (cut || external)) {
    // The group's slots are freed first; the mesh must take every new triangle, or the
    // patch would leave a hole where the group was.
    u32 room = m_FreeTriangles.Count() + (kNoIndex - (m_Triangles.Count() < kNoIndex ? m_Triangles.Count() : kNoIndex));
    // Triangles already free are not added again. With 3 free slots, 10 more before kNoIndex and 5
    // live group triangles, room is 18.
    for (u16 t : work.group)
      if (t < m_Triangles.Count() && !(Triangle(t).flags & NavTriangle::kFree)) ++room;
    if (wanted <= room) {
      // Has to come before CreatePatchTriangles, because room includes the slots given back here.
      for (u16 t : work.group) DeleteTriangle(t);
      TriangulationCleanup cleanup(m_PatchMesh);
      cleanup.CollapseShortEdges(triangles, neighbours, m_OutlineVertices);
      // Each flip pass that returns true is followed by another collapse pass; the loop ends as
      // soon as either returns false.
      while (cleanup.FlipEdges(triangles, neighbours, m_Mesh->GetRefinement()) &&
             cleanup.CollapseShortEdges(triangles, neighbours, m_OutlineVertices)) {
      }
      CreatePatchTriangles(triangles, neighbours, work, actor.GetId());
      // Only an external actor gets here without a cut; it is tied to the patch vertices that
      // ended up in use.
      if (!cut)
        for (s32 v : m_PatchVertices)
          if ((*m_VertexPool)[static_cast<u32>(v)].useCount > 0)
            m_ActorVertices.PushBack({static_cast<s32>(actor.GetId()), v});
      return;
    }
    TovarLog(kNoRoom, "No room for %u new triangles in mesh %u; patch of actor %u skipped for a group of %u triangles.\n",
             wanted, m_Mesh->GetIndex(), actor.GetId(), group.Count());
  }

  // ScanForMerges has cut links inside the group, so a group that stays has to be relinked. A
  // rebuilt one has returned above, linked by LinkNewTriangles.
  for (u16 t : work.group) m_BoundaryTriangles.PushUnique(t);
  RelinkBoundaryTriangles();
}

}  // namespace Tovar
