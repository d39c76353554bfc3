// Makes an actor's outline and the polygons of a patched group share their vertices before
// they are tessellated together. The outline is walked once around: each outline vertex
// snaps onto a nearby polygon vertex or moves onto a nearby polygon edge; an outline edge
// that runs along a polygon edge from a shared vertex takes that edge's vertices; and every
// crossing of an outline edge with a polygon edge becomes one new pool vertex, inserted into
// the outline and into every polygon having that edge. Everything is measured in x and y
// on the vertices of the mesh's pool; snapping moves pool vertices.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavMesh;
class NavMeshDynamicHandler;

// An edge between two overlapping parts of a patched region, with the crossing vertices
// the clipper made on it: two slots, each the edge's vertices as crossed and the vertex
// (-1 while the slot is empty). Two records name the same edge when their vertex pairs are
// equal in either order.
struct SplitEdge {
  struct Slot {
    s32 start = -1;
    s32 end = -1;
    s32 crossing = -1;
  };
  s32 a = -1;
  s32 b = -1;
  u8 overlap = 0;  // set when the region held overlapping triangles: crossings reuse the slots
  Slot slots[2];
};
static_assert(sizeof(SplitEdge) == 36);

class OutlineClipper {
 public:
  // Item flags.
  static constexpr u32 kSnapped = 1;   // examined by the snap step
  static constexpr u32 kOnPolygon = 2; // took a polygon vertex, or moved onto a polygon edge
  static constexpr u32 kMerged = 4;    // made by a merge, or the item after a merged edge
  static constexpr u32 kSkip = 8;      // its outgoing edge was merged; the walk skips it

  // An outline vertex being walked: its current and its initial pool vertex.
  struct Item {
    s32 vertex;
    s32 initial;
    u32 flags;
  };
  // A crossing of the current outline edge: its vertex, its parameter along the outline
  // edge and the polygon edge it crossed.
  struct Crossing {
    s32 vertex;
    s32 same;
    u32 flags;
    f32 s;
    s32 edgeStart;
    s32 edgeEnd;
  };
  static_assert(sizeof(Item) == 12 && sizeof(Crossing) == 24);

  OutlineClipper(NavMesh* mesh, Array<SplitEdge>& splitEdges);
  ~OutlineClipper();
  OutlineClipper(const OutlineClipper&) = delete;
  OutlineClipper& operator=(const OutlineClipper&) = delete;
  // The handler that adds the crossing vertices to the pool (and lists them as patch
  // vertices); without one no crossing vertex can be made and such a clip fails.
  void SetHandler(NavMeshDynamicHandler* handler) { m_Handler = handler; }

  // Clips the outline (its pool vertices in order, closed) against the polygons (points
  // and vertex indices, parallel, one pair per polygon). On success (1) the polygon lists
  // and the outline vertices hold the shared vertices, the outline points their pool
  // positions, every crossing vertex made is appended to result and every vertex that
  // ends up in a polygon is removed from outsideVertices. On failure (-1: a merge could
  // not be resolved, or a pool vertex could not be made) no list is written; pool vertices
  // already moved or added stay.
  s32 Clip(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices, u32 polygonCount,
           Array<Vector4>& outlinePoints, Array<s32>& outlineVertices, Array<s32>& result,
           Array<s32>& outsideVertices);

 private:
  // A working copy of one polygon, with the positions into it that insertions and
  // removals keep valid.
  struct Polygon {
    Array<Vector4> points{Category::Container};
    Array<s32> vertices{Category::Container};
    Array<s32> registers{Category::Container};
  };
  enum class Overlap { Failed, None, Merged, Insert };

  bool Setup(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices, u32 polygonCount,
             const Array<s32>& outlineVertices);
  void Release();
  bool Advance();
  u32 Next(u32 position) const { return (position + 1) % m_Ring.Count(); }
  const Vector4& Position(s32 vertex) const;
  bool InsertItems(u32 at, const Item* items, u32 count);
  bool InsertInPolygon(Polygon& polygon, u32 at, s32 vertex, const Vector4& point);
  void RemoveFromPolygon(Polygon& polygon, u32 at);
  // Removes every occurrence of the vertex from every polygon.
  void RemoveEverywhere(s32 vertex);
  // The same, failing (after removing what it could) when an occurrence has not the
  // given vertex on either side.
  bool RemoveEverywhereBeside(s32 vertex, s32 neighbour);
  // Inserts the vertex between a and b in the first polygon other than skip having the
  // edge a-b in either direction.
  bool InsertInOtherPolygon(const Polygon* skip, s32 a, s32 b, s32 vertex, const Vector4& point);
  bool Snap(u32 position);
  // 1 merged, 0 not, -1 failed.
  s32 MergeAtSharedVertices();
  Overlap FindOverlap(u32 shared, u32 far, bool* flag, s32* insert);
  Overlap Resolve(s32 sharedVertex, u32 far, const Vector4& e, const Vector4& f, Polygon& polygon, u32 sharedAt,
                  u32 farAt, bool previous, bool* flag, s32* insert);
  bool CollectCrossings(u32 cur, u32 next, Array<s32>& result);
  s32 MergeCollinearCrossing();
  SplitEdge* FindSplitEdge(s32 a, s32 b) const;

  NavMesh* m_Mesh;
  Array<Item> m_Ring{Category::Container};
  s32 m_Current = -1;
  s32 m_End = -1;
  s32 m_Resume = -1;
  Polygon* m_Polygons = nullptr;
  u32 m_PolygonCount = 0;
  Array<Item> m_Pending{Category::Container};
  Array<Crossing> m_Crossings{Category::Container};
  bool m_Extend = false;
  bool m_StepBack = false;
  bool m_Started = false;
  Array<SplitEdge>& m_SplitEdges;
  NavMeshDynamicHandler* m_Handler = nullptr;
};

}  // namespace Tovar
