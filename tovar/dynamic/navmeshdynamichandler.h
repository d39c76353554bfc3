// The one code that changes a loaded mesh's triangles at run time. Each mesh owns one
// handler; it creates and deletes triangles (deleted slots are flagged free and reused last
// in, first out, so indices held elsewhere stay valid until compaction), keeps which actors
// cover which triangle, links new triangles to their neighbours and removes the slivers a
// patch leaves. It runs on the thread that drains the dynamic operations, with the mesh
// manager's lock held for writing; it has no lock of its own.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/dynamic/outlineclipper.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class Actor;
class NavMesh;
class VertexPool;

class NavMeshDynamicHandler {
 public:
  // Memory category and allocation tag of the handler the mesh owns.
  static constexpr u32 kCategory = 0x0F000002;
  static constexpr const char* kTag = "NavMeshDynamicHandler";
  // Index of no triangle: a refused creation, an output triangle that was not created.
  static constexpr u16 kNoIndex = 0xFFFF;
  // The squared-cosine tolerance of a sliver's apex angle (about two degrees from straight).
  static constexpr f32 kSliverTolerance = 0.0012f;

  // A vertex an actor's patch added without covering any triangle with that actor.
  struct ActorVertex {
    s32 actorId;
    s32 vertex;
  };

  explicit NavMeshDynamicHandler(NavMesh* mesh);
  virtual ~NavMeshDynamicHandler();
  NavMeshDynamicHandler(const NavMeshDynamicHandler&) = delete;
  NavMeshDynamicHandler& operator=(const NavMeshDynamicHandler&) = delete;
  // A handler in the library's memory under kTag and kCategory; null when memory ran out.
  static NavMeshDynamicHandler* Create(NavMesh* mesh);
  static void Destroy(NavMeshDynamicHandler* handler);

  // --- Triangles ---
  // A live triangle on the three vertices (a negative index becomes -1), covered by the
  // actors (none when null or empty: no map entry and the covered flag clear) with the
  // area byte. Its blocked byte ORs the blocking answers of the actors the actor manager
  // knows. The slot deleted last is reused, else the triangle is appended; it is listed
  // as changed and put in the partitioner. Answers its index, or kNoIndex (nothing made)
  // when the mesh holds 65,535 triangles without a free slot or memory ran out.
  u16 CreateTriangle(s32 v0, s32 v1, s32 v2, const Array<u32>* actors, u8 area);
  // CreateTriangle with the vertex indices kept as given, negative ones too (edge splits).
  u16 CreateTriangleAsGiven(s32 v0, s32 v1, s32 v2, const Array<u32>* actors, u8 area);
  // Frees the slot: out of the partitioner, its links listed as touched (once each), the
  // border edges on its edges released, the neighbour word pointing back to it cleared in
  // each neighbour (in other meshes too), its border-edge list and actors forgotten, its
  // vertices' use counts lowered, the free flag set and the covered flag cleared, listed
  // free and out of the external and second changed lists. The record's vertices,
  // neighbour words and centre stay. False (nothing changed) for a slot that does not
  // exist or is free already.
  bool DeleteTriangle(u16 triangle);
  // Appends mesh index << 16 | slot for every free slot, in list order.
  void CollectFreeTriangles(Array<u32>& out) const;
  // Whether two neighbouring triangles may become one: the same area and the same actors,
  // allowing the actor being removed (-1 for none) to be missing from the shorter list.
  bool CanMergeTriangles(const NavTriangle& a, const NavTriangle& b, u16 indexA, u16 indexB, s32 actor) const;

  // --- Vertices ---
  // A new unfixed, unused pool vertex at the point (a released slot when the pool has
  // one), listed once in the patch vertices. -1 when memory ran out.
  s32 AddPatchVertex(const Vector4& point);

  // --- Linking and slivers ---
  // Links the new triangles (kNoIndex entries skipped): first across the edges whose
  // neighbour positions (three per triangle, positions in the list, -1 none) name a
  // created triangle, then the other edges by shared vertices with existing triangles,
  // the boundary triangles while a patch is being applied (each linked triangle joins
  // them), else every triangle of the mesh. A candidate sharing the edge in the same
  // direction is not linked.
  void LinkNewTriangles(const Array<u16>& triangles, const Array<s32>& neighbourPositions);
  // Links every pair of boundary triangles that share exactly two vertices on those edges.
  void RelinkBoundaryTriangles();
  // Deletes the listed triangles with two or more open edges (sides of the mesh's tile
  // cell do not count), and those with one open edge whose opposite angle is within about
  // two degrees of straight; the apex of such a sliver moves onto the open edge unless it
  // is fixed, the triangles around it re-centred. Deleted triangles leave the list.
  void RemoveSlivers(Array<u16>& triangles);

  // --- Applying an actor's patch ---
  // Cuts the actor into the mesh: its outline (polygon of at most 32 points, else its box
  // corners) under its applied placement when patched, else its current one, brought into
  // the mesh's frame, reduced to its convex hull at its top height, grown by the agent
  // radius with mitred corners, split where it crosses the sides of the mesh's tile cell
  // and its stitch borders; the triangles it reaches are re-triangulated in groups that
  // do not overlap in x-y, those inside carrying the actor. Whether any region was
  // reached. An actor too small, a mesh whose transform has no inverse and an outline
  // of fewer than three points change nothing.
  bool ApplyPatchOfActorInNavmesh(Actor& actor);

  // --- Removing an actor's patch ---
  // One edge of the polygon a removed vertex leaves: from one ring vertex to the next, the
  // triangle it belongs to (kNoIndex for a closing edge) and the triangle across it
  // (kNoIndex for none).
  struct ContourRecord {
    s32 from;
    s32 to;
    u16 triangle;
    u16 neighbour;
    u32 reserved;
  };
  // Takes the actor's patch out of the mesh vertex by vertex: every unfixed vertex of a
  // triangle the actor covers (and every vertex listed under it in the actor vertices)
  // goes when its ring closes, or when it lies on a straight mesh border or a straight
  // line between two areas whose rings close; its ring polygon is triangulated again
  // without the actor. Then the actor leaves every triangle's actor array. Vertices that
  // cannot go stay with their triangles.
  void RemovePatchOfActorInNavmesh(s32 actorId);
  // Walks around the vertex from the start triangle, forward across the edges leaving it
  // or backward across those entering it, appending each reached triangle's edge opposite
  // the vertex to the piece and the triangle to the touched list (counted in fan count
  // [call]). True when the walk stopped at the mesh's edge or at a triangle that may not
  // merge with the start; false when it came back to the start, or met a triangle twice
  // (logged with a dump of the walks so far).
  bool MakeContourPiece(Array<ContourRecord>& piece, Array<u16>& touched, u16 start, s32 vertex, bool forward,
                        s32 actorId, s32 call);

  // --- Re-triangulating a group ---
  // Replaces a group (connected triangles of this mesh under the actor's outline, none
  // overlapping another in x-y) by a triangulation that has the outline among its edges.
  // The group is merged into polygons of one area and one set of actors, the outline
  // (its points, parallel to the mesh's outline vertices) clipped against them and
  // tessellated with them; the new triangles inside the outline carry the actor. When the
  // outline cuts no polygon and the group has no external edge, or when clipping or
  // tessellating fails, or the mesh has no room for the new triangles, the group stays as
  // it was, its links restored. Sets busy; the application of the patch clears it.
  void RetriangulateGroup(const Actor& actor, const Array<u16>& group, bool external, Array<Vector4>& outlinePoints);
  Array<SplitEdge>& GetSplitEdges() { return m_SplitEdges; }
  OutlineClipper& GetOutlineClipper() { return m_OutlineClipper; }

  // --- State ---
  NavMesh* GetMesh() const { return m_Mesh; }
  bool IsBusy() const { return m_Busy; }
  void SetBusy(bool busy) { m_Busy = busy; }
  // Slots of deleted triangles, reused from the back.
  Array<u16>& GetFreeTriangles() { return m_FreeTriangles; }
  const Array<u16>& GetFreeTriangles() const { return m_FreeTriangles; }
  Array<u16>& GetBoundaryTriangles() { return m_BoundaryTriangles; }
  // The links with an end on a deleted triangle, each once, until the operation manager
  // takes them.
  Array<NavLink*>& GetTouchedLinks() { return m_TouchedLinks; }
  TriangleActorMap& GetTriangleActors() { return m_TriangleActors; }
  const TriangleActorMap& GetTriangleActors() const { return m_TriangleActors; }
  const Array<s32>& GetPatchVertices() const { return m_PatchVertices; }
  Array<ActorVertex>& GetActorVertices() { return m_ActorVertices; }
  // The removal bookkeeping between operations: whether the removal list holds the current
  // actor's vertices, where the removal continues (-1 none) and the last fan counts.
  bool IsRemovalListBuilt() const { return m_RemovalListBuilt; }
  s32 GetNextRemovalVertex() const { return m_NextRemovalVertex; }
  const s32* GetFanCounts() const { return m_FanCounts; }
  // After the mesh was compacted: no free slot, no actor vertex, no removal under way.
  void ResetAfterCompaction();
  // The mesh the triangulation clean-up works on (the owner).
  NavMesh* GetPatchMesh() const { return m_PatchMesh; }
  // Whether any triangle is covered by an actor.
  bool HasPatches() const { return !m_TriangleActors.IsEmpty(); }

 private:
  u16 Create(const s32 vertices[3], const Array<u32>* actors, u8 area);
  // Clears the neighbour's word that points back to the triangle across edge k.
  void ClearBackLink(u16 triangle, u32 edge);
  void FindMissingNeighbours(u16 triangle);
  // The triangles around the apex reached from the start across the edge, the start not
  // among them; stops at an open or external edge, on coming back, or after as many steps
  // as the mesh has triangles.
  void CollectFan(u16 start, u32 edge, Array<u16>& out) const;
  // Moves the apex of a sliver onto the line of its open edge and re-centres its fan.
  void StraightenApex(u16 sliver, u32 openEdge);
  NavTriangle& Triangle(u16 index) const { return m_Triangles[index]; }
  // The removal of one vertex of the actor's patch (start triangle hint, -1 none).
  void RemovePatchVertex(s32 vertex, s32 hint, s32 actorId);
  void BuildRemovalList(s32 actorId);
  // Tessellates the polygon and cleans the result; false when it gives nothing.
  bool TriangulateRing(const Array<s32>& polygon, Array<s32>& triangles, Array<s32>& neighbours);
  // Deletes the touched triangles (their outer neighbours become boundary triangles).
  void DeleteTouched(const Array<u16>& touched);
  void CreateRingTriangles(const Array<s32>& triangles, const Array<s32>& neighbours, const Array<u32>& actors,
                           u8 area);
  void TakeActorOutOfTriangles(s32 actorId);
  void DumpContourWalks(s32 call, s32 actorId, const Array<u16>& touched) const;
  // The working data of one group being re-triangulated.
  struct GroupWork;
  // Counts the uses of the triangle's tracked vertices (both edges at the vertex linked
  // inside the mesh) by the polygon being grown; fails, counting nothing, when the
  // triangle is the last one outside the polygon around such a vertex.
  bool RegisterTriangleVertices(GroupWork& work, const NavTriangle& triangle);
  // Grows the group into polygons, cutting the links inside each; fills the polygon
  // lists and contour records and collects the boundary triangles.
  bool BuildGroupPolygons(GroupWork& work);
  void ScanForMerges(GroupWork& work, u16 index, NavTriangle& current);
  // Puts the outline points onto the group's triangles (z from the triangle's plane) and
  // lists the outline vertices outside every triangle; answers whether any point lies
  // inside one.
  bool ProjectOutline(Array<Vector4>& outlinePoints, const Array<u16>& group, Array<s32>& outside);
  // Creates the output triangles that lie in a polygon and use no outside vertex, links
  // them and removes the marked slivers.
  void CreatePatchTriangles(const Array<s32>& triangles, const Array<s32>& neighbours, const GroupWork& work,
                            u32 actorId);
  u16 MeshIndex() const;
  // The query box of one application: x-y bounds of the outline, z from bottom to top.
  struct PatchBox {
    Vector4 minimum;
    Vector4 maximum;
  };
  // The outline points become new pool vertices, listed as the outline vertices.
  void RegisterOutline(const Array<Vector4>& points);
  bool ApplyOutline(Actor& actor, f32 bottom, f32 top);
  void CollectCandidates(const PatchBox& box, Array<u16>& out) const;
  // The triangle whose x-y area holds the point with a vertex strictly within lo..hi.
  u16 FindTriangleUnder(const Vector4& point, f32 lo, f32 hi) const;
  // Whether the box (its bottom lowered by this mesh's agent height) reaches the triangle
  // of the mesh.
  bool Touches(const NavMesh& mesh, u16 triangle, const PatchBox& box) const;
  bool FloodRegion(const PatchBox& box, Array<u16>& candidates, Array<u16>& region);
  void PatchRegion(Actor& actor, Array<u16>& region, const Array<Vector4>& outlinePoints);

  NavMesh* m_Mesh;
  Array<s32>& m_OutlineVertices;
  VertexPool* m_VertexPool;
  Array<NavTriangle>& m_Triangles;
  bool m_Busy = false;
  Array<u16> m_FreeTriangles{Category::Container};
  Array<u16> m_BoundaryTriangles{Category::Container};
  Array<NavLink*> m_TouchedLinks{Category::Container};
  TriangleActorMap m_TriangleActors;
  Array<s32> m_RemovalVertices{Category::Container};
  Array<u16> m_RemovalStartTriangles{Category::Container};
  bool m_RemovalListBuilt = false;
  s32 m_NextRemovalVertex = -1;
  s32 m_FanCounts[3] = {0, 0, 0};
  NavMesh* m_PatchMesh;
  Array<ActorVertex> m_ActorVertices{Category::Container};
  Array<s32> m_PatchVertices{Category::Container};
  Array<SplitEdge> m_SplitEdges{Category::Container};
  OutlineClipper m_OutlineClipper;
};

}  // namespace Tovar
