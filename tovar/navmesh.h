// A navigation mesh: a pool of vertices, triangles with a neighbour word per edge, and the
// bookkeeping that places it in the world (actor, local transform), groups it into tile
// sets and multistates and joins it to other meshes along its borders. The host and the
// rest of the library hold meshes through NavMeshInterface. Coordinates are mesh-local.
#pragma once

#include "keel/serialization/serializer.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class Actor;
class TrianglePartitioner;
struct TrianglePartitionerNode;
class NavMeshBorderPartioner;
class NavMeshDynamicHandler;
class TextWriter;
class TriangleActorMap;

// A tile by column and row; (-1, -1) is no tile.
struct TileCoordinates {
  s32 column = -1;
  s32 row = -1;
};

// A tile set's grid: columns x rows square tiles of the given size from the origin (x, y).
// Tile (c, r) covers x from origin.x + c x tileSize to origin.x + (c + 1) x tileSize and y
// likewise with r; its index is c + columns x r. Directions 0-3 are west, north, east and
// south (y grows upward).
struct TileGrid {
  u32 columns = 0;
  u32 rows = 0;
  Vector4 origin;
  f32 tileSize = 0.0f;
  // Columns and rows above 0, at most 2^20 tiles, a finite tile size above 0.
  bool IsValid() const;
  // (index mod columns, index / columns) for an index below columns x rows; else (-1, -1)
  // and false.
  bool GetTileCoordinates(s32 index, s32* column, s32* row) const;
  // The neighbour of (c, r) in direction 0-3, not checked against the grid; (-1, -1) for
  // another direction.
  TileCoordinates GetNeighbourCoordinates(s32 column, s32 row, u32 direction) const;
  // The side of tile (c, r) facing direction 0-3, its ends running clockwise round the
  // tile (z and w 0); both ends zero for another direction.
  void GetTileSide(s32 column, s32 row, u32 direction, Vector4* start, Vector4* end) const;
  // Appends the tiles the box meets in x and y, columns outermost; the cell ranges are
  // clamped to the grid first, so a box of any size (or not finite) ends.
  void CollectTilesInBox(Array<TileCoordinates>& out, const AxisAlignedBox& box) const;
  // u32 columns, u32 rows, the origin as a vector ("x", "y", "z"; w 0 after reading), f32
  // tile size.
  void Serialize(Keel::Serializer& archive);
};

class NavMesh;
class NavMeshBorderUpdater;

// Walks chains of border edges. The walks skip every id in visited; Visit must add the id
// it is given there before its own work, which is what ends the walk on a closed chain.
class BorderEdgeChainVisitor {
 public:
  virtual ~BorderEdgeChainVisitor() = default;
  virtual void Begin(NavMesh* mesh) = 0;
  virtual void BeginChain(u32 borderEdgeId) = 0;
  // words holds the record's two user words; what it holds afterwards is stored back.
  virtual void Visit(NavMesh* mesh, u32 borderEdgeId, BorderEdge* record, u32 words[2]) = 0;
  virtual void EndChain(u32 borderEdgeId) = 0;
  virtual bool End() = 0;

  Array<u32> visited{Category::Container};
};

// One edge of a triangle: its two vertices, the triangle (mesh index << 16 | triangle)
// and the edge number.
struct MeshEdge {
  s32 startVertex = -1;
  s32 endVertex = -1;
  NavTriangleId triangle = kNoTriangle;
  u8 edge = 0;
};

// An open edge found by the open-edge queries.
struct alignas(16) OpenEdge {
  u32 startVertex = 0;
  u32 endVertex = 0;
  NavTriangleId triangle = kNoTriangle;
  u32 edge = 0;
  Vector4 start;
  Vector4 end;
};

// The mesh's operations in their slot order.
class NavMeshInterface {
 public:
  virtual bool IsActive() const = 0;
  virtual u64 GetId() const = 0;
  virtual u16 GetIndex() const = 0;
  virtual u8 GetLayer() const = 0;
  virtual bool IsPlaced() const = 0;
  virtual void GetTransform(Matrix44* out) const = 0;
  virtual s32 GetActorId() const = 0;
  virtual Actor* GetActor() const = 0;
  virtual u32 GetSurfaceType() const = 0;
  virtual u32 GetUserValue() const = 0;
  virtual void GetLocalOrientedBox(OrientedBox* out) const = 0;
  virtual const AxisAlignedBox& GetLocalBox() const = 0;
  virtual void GetWorldOrientedBox(OrientedBox* out) const = 0;
  virtual void GetWorldBox(AxisAlignedBox* out) const = 0;
  virtual bool GetRefinement() const = 0;
  virtual bool IsPatched() const = 0;
  virtual bool IsInTileSet() const = 0;
  virtual bool GetTileCoordinates(s32* column, s32* row) const = 0;
  virtual bool IsMultiStateMesh() const = 0;
  virtual u32 CollectLinkedNavMeshIds(Array<u64>& ids) const = 0;
  virtual f32 GetAgentRadius() const = 0;
  virtual f32 GetAgentHeight() const = 0;
  virtual f32 GetCellSize() const = 0;
  virtual f32 GetBuildValue() const = 0;
  virtual f32 GetPaddedRadius() const = 0;
  virtual const Array<NavTriangle>& GetTriangles() const = 0;
  virtual u16 GetTriangleCount() const = 0;
  virtual NavTriangle* GetTriangle(u16 index) const = 0;
  virtual void GetNeighbour(u16 triangle, u32 edge, u16* meshIndex, u16* triangleIndex) const = 0;
  virtual void GetTriangleNormal(Vector4* out, u16 triangle) const = 0;
  virtual void GetWorldTriangleNormal(Vector4* out, u16 triangle) const = 0;
  virtual void GetTriangleCorners(u16 triangle, Vector4 out[3], bool world) const = 0;
  virtual u8 GetTriangleAreaType(u16 triangle) const = 0;
  virtual bool FindTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) = 0;
  virtual bool CollectTrianglesInRadius(const NavLocation& location, Array<u32>& out) = 0;
  virtual bool CollectTrianglesInVolume(const QueryVolume& volume, Array<u32>& out) = 0;
  virtual u32 GetNavLinkCount() const = 0;
  virtual const NavLink* FindNavLink(u64 linkId) const = 0;
  virtual const NavLink* GetNavLink(u16 position) const = 0;
  virtual bool CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) = 0;
  virtual bool CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) = 0;
  virtual u16 GetBorderEdgeCount() const = 0;
  virtual BorderEdge* GetBorderEdge(u16 index) const = 0;
  virtual bool CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) = 0;
  virtual bool CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) = 0;
  virtual bool FindBorderEdgesInVolume(const QueryVolume& volume, Array<u16>& out) = 0;
  virtual bool FindBorderEdgesAt(const NavLocation& location, Array<u16>& out) = 0;
  virtual bool VisitBorderEdgeChains(BorderEdgeChainVisitor* visitor) = 0;
  virtual bool HasExternalEdges() const = 0;
  virtual bool GetUserFlag() const = 0;
  virtual bool SetBorderEdgeFlags(u16 index, u32 word0, u32 word1) = 0;
  virtual bool CollectBorderEdgesOnEdges(u16 triangle, u32 edgeA, u32 edgeB, Array<u16>& out) = 0;
  virtual bool CollectBorderEdgesOnEdge(u16 triangle, u32 edge, Array<u16>& out) = 0;
  virtual bool CollectBorderEdgesOfTriangle(u16 triangle, Array<u16>& out) = 0;
  virtual bool CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) = 0;
  virtual bool CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) = 0;
  virtual void CollectOpenEdges(Array<OpenEdge>& out, u8 areaMask) = 0;
  virtual bool SaveCompactedCopy(Keel::Serializer* archive, bool force) = 0;
  virtual void WriteObj(TextWriter& writer) = 0;
  virtual u32 GetVertexCount() const = 0;
  virtual const Vector4& GetVertex(s32 vertex) const = 0;
  virtual bool CollectTileBorderVertices(Array<s32>& out) = 0;
  virtual bool IsVertexOnTileBorder(s32 vertex, u16 triangle) const = 0;
  virtual bool IsVertexOnOpenEdge(s32 vertex, u16 triangle) const = 0;
  virtual bool IsVertexOnExternalEdge(s32 vertex, u16 triangle) const = 0;
  virtual bool IsVertexOnForeignEdge(s32 vertex, u16 triangle) const = 0;
  virtual ~NavMeshInterface() = default;
  virtual void GetEdgeVertexIndices(u16 triangle, u32 edge, s32* start, s32* end) const = 0;
};

class NavMesh : public NavMeshInterface {
 public:
  // Memory category of the mesh object and of its owned lists.
  static constexpr u32 kObjectCategory = 0x0F000003;
  static constexpr u32 kOwnedCategory = 0x0F000002;
  static constexpr u32 kVersion = 137;

  NavMesh();
  explicit NavMesh(u64 id);
  ~NavMesh() override;
  NavMesh(const NavMesh&) = delete;
  NavMesh& operator=(const NavMesh&) = delete;
  // Meshes live in the library's memory under "NavMesh", 16-byte aligned.
  static void* operator new(size_t size);
  static void operator delete(void* block);

  bool IsActive() const override { return m_Active != 0; }
  u64 GetId() const override { return m_Id; }
  u16 GetIndex() const override { return m_Index; }
  u8 GetLayer() const override { return m_Layer; }
  bool IsPlaced() const override { return m_ActorId != -1 || m_SurfaceType == 2 || m_SurfaceType == 4; }
  void GetTransform(Matrix44* out) const override;
  s32 GetActorId() const override { return m_ActorId; }
  Actor* GetActor() const override;
  u32 GetSurfaceType() const override { return m_SurfaceType; }
  u32 GetUserValue() const override { return m_UserValue; }
  void GetLocalOrientedBox(OrientedBox* out) const override { *out = m_LocalOrientedBox; }
  const AxisAlignedBox& GetLocalBox() const override { return m_LocalBox; }
  void GetWorldOrientedBox(OrientedBox* out) const override;
  void GetWorldBox(AxisAlignedBox* out) const override;
  bool GetRefinement() const override { return m_Refinement; }
  bool IsPatched() const override;
  // The triangles the last patching changed (a path through one of them no longer holds).
  const Array<u16>& GetChangedTriangles() const { return m_ChangedTriangles; }
  bool IsInTileSet() const override { return m_TileCell != -1; }
  bool GetTileCoordinates(s32* column, s32* row) const override;
  bool IsMultiStateMesh() const override { return m_MultiStateId != 0 && m_MultiStateStage != 0xFFFF; }
  // Appends the ids of the other meshes the mesh's links reach, once each; the count.
  u32 CollectLinkedNavMeshIds(Array<u64>& ids) const override;
  f32 GetAgentRadius() const override { return m_AgentRadius; }
  f32 GetAgentHeight() const override { return m_AgentHeight; }
  f32 GetCellSize() const override { return m_CellSize; }
  f32 GetBuildValue() const override { return m_BuildValue; }
  f32 GetPaddedRadius() const override;
  const Array<NavTriangle>& GetTriangles() const override { return m_Triangles; }
  u16 GetTriangleCount() const override { return static_cast<u16>(m_Triangles.Count()); }
  NavTriangle* GetTriangle(u16 index) const override {
    return index < m_Triangles.Count() ? &m_Triangles[index] : nullptr;
  }
  // An edge above 2 or a triangle outside the array answers 0xFFFF for both halves.
  void GetNeighbour(u16 triangle, u32 edge, u16* meshIndex, u16* triangleIndex) const override;
  void GetTriangleNormal(Vector4* out, u16 triangle) const override;
  void GetWorldTriangleNormal(Vector4* out, u16 triangle) const override;
  void GetTriangleCorners(u16 triangle, Vector4 out[3], bool world) const override;
  // 0 for a triangle outside the array.
  u8 GetTriangleAreaType(u16 triangle) const override;
  // The triangle under the location: its probe in mesh space (the hint and its
  // neighbours first, then the partitioner's candidates), else with allowNearest the
  // nearest candidate. The hit flag is set only for a probe's hit.
  bool FindTriangle(const NavLocation& location, LocateResult* result, bool allowNearest) override;
  // The collecting queries append ids (mesh index << 16 | triangle) and answer whether
  // the array holds anything afterwards.
  bool CollectTrianglesInRadius(const NavLocation& location, Array<u32>& out) override;
  bool CollectTrianglesInVolume(const QueryVolume& volume, Array<u32>& out) override;
  // The links the registry lists for the mesh's index; the lookup by id is the registry's.
  u32 GetNavLinkCount() const override;
  const NavLink* FindNavLink(u64 linkId) const override;
  const NavLink* GetNavLink(u16 position) const override;
  bool CollectNavLinksInVolume(const QueryVolume& volume, Array<const NavLink*>& out) override;
  bool CollectNavLinksAt(const NavLocation& location, Array<const NavLink*>& out) override;
  u16 GetBorderEdgeCount() const override { return static_cast<u16>(m_BorderEdges.Count()); }
  BorderEdge* GetBorderEdge(u16 index) const override {
    return index < m_BorderEdges.Count() ? &m_BorderEdges[index] : nullptr;
  }
  // The border-edge queries: Find gives indices, Collect appends ids (mesh index << 16 |
  // index). False without border partitioner; a failed Collect leaves out as it was.
  bool CollectBorderEdgesInVolume(const QueryVolume& volume, Array<u32>& out) override;
  bool CollectBorderEdgesAt(const NavLocation& location, Array<u32>& out) override;
  bool FindBorderEdgesInVolume(const QueryVolume& volume, Array<u16>& out) override;
  bool FindBorderEdgesAt(const NavLocation& location, Array<u16>& out) override;
  // Visits every chain of live border edges once, each edge once; the visitor's End.
  bool VisitBorderEdgeChains(BorderEdgeChainVisitor* visitor) override;
  bool HasExternalEdges() const override { return m_BorderEdgesEnabled; }
  bool GetUserFlag() const override { return m_UserFlag; }
  bool SetBorderEdgeFlags(u16 index, u32 word0, u32 word1) override;
  // The triangle's border edges (on edge a, or a or b), emptying out first; whether any.
  bool CollectBorderEdgesOnEdges(u16 triangle, u32 edgeA, u32 edgeB, Array<u16>& out) override;
  bool CollectBorderEdgesOnEdge(u16 triangle, u32 edge, Array<u16>& out) override;
  bool CollectBorderEdgesOfTriangle(u16 triangle, Array<u16>& out) override;
  // Open edges (no neighbour) of the triangles found in the volume or the location's
  // radius, each tested itself against the volume or the radius.
  bool CollectOpenEdgesInVolume(const QueryVolume& volume, Array<OpenEdge>& out) override;
  bool CollectOpenEdgesAt(const NavLocation& location, Array<OpenEdge>& out) override;
  // Every open edge of the live triangles sharing an area bit with the mask.
  void CollectOpenEdges(Array<OpenEdge>& out, u8 areaMask) override;
  // Writes a compacted copy of the mesh (version word 137, then the body) and leaves the
  // mesh itself as it was; the copy is made and dropped even without an archive. Whether
  // the copy was written (false without archive or when its compaction refused).
  bool SaveCompactedCopy(Keel::Serializer* archive, bool force) override;
  // The mesh as OBJ text: every vertex slot (free ones too, so indices keep their
  // meaning), an empty line, then the live triangles as faces under one material per
  // area type ("usemtl 255" first).
  void WriteObj(TextWriter& writer) override;
  u32 GetVertexCount() const override { return m_VertexPool ? m_VertexPool->GetCount() : 0; }
  // The zero vector for an index outside the pool.
  const Vector4& GetVertex(s32 vertex) const override;
  // The fixed vertices on the open or external edges lying on the cell's sides.
  bool CollectTileBorderVertices(Array<s32>& out) override;
  bool IsVertexOnTileBorder(s32 vertex, u16 triangle) const override;
  // The vertex tests answer false when the vertex is no corner of an existing triangle.
  bool IsVertexOnOpenEdge(s32 vertex, u16 triangle) const override;
  bool IsVertexOnExternalEdge(s32 vertex, u16 triangle) const override;
  bool IsVertexOnForeignEdge(s32 vertex, u16 triangle) const override;
  void GetEdgeVertexIndices(u16 triangle, u32 edge, s32* start, s32* end) const override;

  // Edge k of the triangle (the low half of id) against the segment a-b in x and y: s the
  // parameter along the edge from its first end, t along a-b. False (both 0) when they
  // are parallel or do not meet, or the edge or triangle does not exist.
  bool IntersectEdge(u32 edge, NavTriangleId id, const Vector4& a, const Vector4& b, f32* s, f32* t) const;
  // Whether a triangle's vertex index names a vertex of the mesh.
  bool HasVertex(s32 index) const { return index >= 0 && static_cast<u32>(index) < GetVertexCount(); }
  VertexPool* GetVertexPool() const { return m_VertexPool; }
  Array<NavTriangle>& GetTriangles() { return m_Triangles; }
  Array<BorderEdge>& GetBorderEdges() { return m_BorderEdges; }
  const Array<u16>& GetExternalTriangles() const { return m_ExternalTriangles; }
  Array<u16>& GetExternalTriangles() { return m_ExternalTriangles; }
  const Array<s32>& GetPatchingActors() const { return m_PatchingActors; }
  const AxisAlignedBox& GetChangedBox() const { return m_ChangedBox; }
  u32 GetVersion() const { return m_Version; }
  s32 GetTileSetId() const { return m_TileSetId; }
  s32 GetTileCell() const { return m_TileCell; }
  u16 GetMultiStateId() const { return m_MultiStateId; }
  u16 GetMultiStateStage() const { return m_MultiStateStage; }
  const Matrix44& GetLocalTransform() const { return m_LocalTransform; }

  // Appends a vertex (fixed, unused) or a triangle as given; false when memory ran out or
  // the mesh already holds 65,535 triangles.
  bool AddVertex(const Vector4& v);
  bool AddTriangle(const NavTriangle& t);

  void SetId(u64 id) { m_Id = id; }
  // Set by the manager on registration (kNoMeshIndex when unregistered).
  void SetIndex(u16 index) { m_Index = index; }
  void SetActive(bool active) { m_Active = active ? 1 : 0; }
  void SetLayer(u8 layer) { m_Layer = layer; }
  void SetUserValue(u32 value) { m_UserValue = value; }
  void SetSurfaceType(u32 type) { m_SurfaceType = type; }
  void SetLocalTransform(const Matrix44& m) { m_LocalTransform = m; }
  void SetTileSetId(s32 id) { m_TileSetId = id; }
  void SetTileCell(s32 cell) { m_TileCell = cell; }
  void SetMultiState(u16 id, u16 stage) {
    m_MultiStateId = id;
    m_MultiStateStage = stage;
  }
  void SetRefinement(bool on) { m_Refinement = on; }
  void SetAgent(f32 radius, f32 height, f32 cellSize) {
    m_AgentRadius = radius;
    m_AgentHeight = height;
    m_CellSize = cellSize;
  }

  // Writes neighbour k of the triangle and its external flag, keeping the external
  // triangles list: a triangle is listed while at least one of its edges is external.
  void SetNeighbour(u16 triangle, u32 edge, u16 meshIndex, u16 triangleIndex);
  // Puts the mesh's index into the internal neighbour words of the live triangles.
  void BindInternalNeighbours();
  // Takes a multistate mesh out of its stage's mesh list; the mesh is in no multistate after.
  void LeaveMultiState();
  // Whether the mesh is a multistate mesh whose stage is its multistate's current one.
  bool IsCurrentStage() const;
  // Splits the triangle along edge (0-2) at the point: the triangle keeps the edge's start
  // to the point, a new triangle takes the point to the old end as its edge of the same
  // number and the neighbour across the part that moved (in another mesh too). The new
  // vertex is recorded for the actor's patch. The new triangle's index, or 0xFFFF (nothing
  // changed) when the mesh has no room for it or memory ran out.
  u16 SplitTriangleEdge(u16 triangle, u32 edge, const Vector4& point, s32 actorId);
  // Stores the actor; a registered mesh is relocated in the world under the old matrix.
  void AttachToActor(s32 actorId);
  // GetTransform with the given actor matrix in place of the actor's current one.
  void ComputeTransformWith(const Matrix44& actorMatrix, Matrix44* out) const;
  // The attached actor's world matrix; identity without one.
  void GetActorMatrix(Matrix44* out) const;
  // Bounds of the live vertices, widened by the agent radius in x and y and its height in z.
  void ComputeLocalOrientedBox(OrientedBox* out) const;
  // Sets the local oriented box from ComputeLocalOrientedBox and the local box around it.
  void UpdateLocalBounds();
  // Grows the changed box over the vertices of the listed triangles (indices past the
  // array are skipped).
  void GrowChangedBox(const Array<u16>& triangles);
  void ResetChangedBox() { m_ChangedBox.Reset(); }
  // Cuts the actor's patch in through the dynamic handler: the changed triangles and the
  // change box start empty, the box grows over the changed triangles when border edges
  // are enabled, and an actor that changed the mesh joins its patching actors. Whether
  // the mesh changed.
  bool ApplyActorPatch(Actor& actor);
  void RemovePatchingActor(s32 actorId) { m_PatchingActors.RemoveAll(actorId); }
  // Takes the actor's patch out through the dynamic handler; the changed triangles and the
  // changed box tell what it re-made. The actor no longer patches the mesh.
  void RemoveActorPatch(s32 actorId);
  // The first edge (0-2, -1 none) of the triangle that the segment crosses in x and y,
  // with the parameters along the edge and along the segment.
  s32 FindCrossedEdge(u16 triangle, const Vector4& start, const Vector4& end, f32* edgeParameter,
                      f32* segmentParameter) const;

  // The mesh's archive body (the version word before it is the caller's): reading fills a
  // fresh mesh and checks every count and index against the bytes and the records read.
  // False when reading refuses the mesh (logged once); writing answers true.
  bool Serialize(Keel::Serializer& archive);
  void SetVersion(u32 version) { m_Version = version; }
  const TileGrid& GetTileGrid() const { return m_TileGrid; }
  void SetTileGrid(const TileGrid& grid) { m_TileGrid = grid; }
  // The handler that changes the triangles at run time; null only when memory ran out as
  // the mesh was made.
  NavMeshDynamicHandler* GetDynamicHandler() const { return m_DynamicHandler; }
  // The handler's map of the actors covering triangles; null without a handler.
  TriangleActorMap* GetTriangleActors();
  // The handler's scratch list of the vertices of the actor outline being applied.
  Array<s32>& GetOutlineVertices() { return m_OutlineVertices; }
  void SetBuildValues(f32 buildValue, bool borderEdgesEnabled, bool userFlag) {
    m_BuildValue = buildValue;
    m_BorderEdgesEnabled = borderEdgesEnabled;
    m_UserFlag = userFlag;
  }
  void SetActorId(s32 id) { m_ActorId = id; }
  Array<u64>& GetStitchedMeshIds() { return m_StitchedMeshIds; }

  // --- Compaction and copying (navmeshcompaction.cpp) ---
  // Closes the gaps run-time patching left: released border edges, unreferenced vertices
  // and free triangles go, and every index that named a moved item is renumbered, in this
  // mesh, in the back edges of its neighbours, in its border edges and in the link
  // registry; a link with an end on a freed triangle is removed. A mesh that changed
  // merges a change set naming its index into the manager's pending one. A patched mesh
  // is refused (logged, nothing changed) unless forced. False only when refused. The
  // caller holds the manager's write lock.
  bool Compact(bool force);
  // The three steps, each answering whether it changed anything.
  bool CompactBorderEdges();
  bool CompactVertices();
  bool CompactTriangles();
  // Rewrites the neighbour words of the live triangles (internal ones and the neighbours'
  // back edges in other meshes) and the external triangles list by remap (old index to
  // new, 0xFFFF for a triangle that goes); runs before the triangles move.
  void RemapTriangleReferences(const Array<u16>& remap);
  // Makes target a copy of this mesh that no manager knows (index 0xFFFF): its values,
  // vertices, arrays, free triangles and partitioners; not its triangle-actor map, links
  // or registrations.
  void CopyTo(NavMesh& target) const;

  // --- Borders (navmeshborders.cpp) ---
  // Makes the listed edges of this mesh neighbours of the listed edges of other (edge
  // references: triangle | edge << 16) and lists other's id once.
  void LinkEdgesToNavMesh(NavMesh* other, const Array<u32>& mine, const Array<u32>& theirs);
  // Clears every edge into other and drops its id.
  void UnlinkNavMesh(NavMesh* other);
  // Whether edge k lies on a side of the mesh's tile cell (out: the cell across it) or
  // matches a stitch segment in its direction; edges inside this mesh never do.
  bool IsOnTileBorder(u16 triangle, u32 edge, TileCoordinates* across) const;
  bool IsOnStitchBorder(u16 triangle, u32 edge) const;
  // The ids of the meshes in the eight surrounding cells; whether any.
  bool CollectNeighbourNavMeshIds(Array<u64>& out) const;
  // A border edge in a released slot (the last released first) or a new one; 0xFFFF when
  // the mesh has no border partitioner or memory ran out.
  u16 AddBorderEdge(const MeshEdge& edge, u8 kind);
  bool ReleaseStaleBorderEdges();
  void UnstitchBorderEdge(BorderEdge* record, u16 index);
  void CreateBorderPartitioner();
  void BuildBorderPartitioner();
  NavMeshBorderPartioner* GetBorderPartitioner() const { return m_BorderPartitioner; }
  void CollectBorderEdgesOfTriangles(const Array<u16>& triangles, Array<u16>& out) const;
  // Lists border edge index under the triangle, once; 0xFFFF is no edge.
  void IndexBorderEdge(u16 index, u16 triangle);
  void UnindexBorderEdge(u16 index, u16 triangle);
  void ForgetTriangleBorderEdges(u16 triangle);
  void ClearBorderEdgeIndex() { ReleaseBorderEdgeLists(); }
  // A record added and indexed under its triangle; null (index 0xFFFF) without external edges.
  BorderEdge* CreateBorderEdge(const MeshEdge& edge, u8 kind, u16* index);
  bool FindBorderEdge(u16 triangle, u32 edge, u8 kind, u16* index) const;
  // Link resets: foreign links of open edges, links into one mesh, all links.
  void ResetExternalLinks();
  void DropLinksInto(u16 meshIndex);
  void ResetBorderEdgeLinks();
  // Releases a border edge: its slot is listed for reuse and freed by ReleaseStaleBorderEdges.
  void ReleaseBorderEdge(u16 index) { m_ReleasedBorderEdges.PushUnique(index); }
  const Array<u16>& GetReleasedBorderEdges() const { return m_ReleasedBorderEdges; }
  Array<u16>& GetChangedTriangles() { return m_ChangedTriangles; }
  Array<u16>& GetSecondChangedTriangles() { return m_SecondChangedTriangles; }
  // Links the border edges of the changed triangles and tells the manager's observer.
  void UpdateBorders(NavMeshBorderUpdater* updater);
  // The open flag a record must carry for its links.
  bool IsBorderEdgeOpen(const BorderEdge& e) const;
  void AddStitchSegment(u32 key, const Vector4& start, const Vector4& end);
  // A border segment toward the meshes the mesh may be stitched to.
  struct BorderSegment {
    // Arrays of segments grow exactly to the count they need.
    static constexpr ArrayGrowth kArrayGrowth = ArrayGrowth::kExact;
    Vector4 start;
    Vector4 end;
  };
  // The segments under a stitch-border key (a multistate id, 0 for the meshes outside any
  // multistate), or null; the keys in map order.
  const Array<BorderSegment>* GetStitchSegments(u32 key) const;
  void CollectStitchBorderKeys(Array<u32>& out) const;
  bool HasStitchBorders() const { return m_StitchBorders.Count() != 0; }

  // --- Triangle partitioner ---
  // A new empty partitioner over the live vertices' x-y bounds (the old one is released);
  // false when memory ran out (the mesh then has none).
  bool CreateTrianglePartitioner();
  // Inserts every live triangle.
  void FillTrianglePartitioner();
  // Inserts or removes the listed triangles (indices past the array are skipped).
  void InsertTrianglesInPartitioner(const Array<u16>& triangles);
  void RemoveTrianglesFromPartitioner(const Array<u16>& triangles);
  // The same for one live or free slot: its box from its centre and its corners.
  void InsertTriangleInPartitioner(u16 triangle);
  void RemoveTriangleFromPartitioner(u16 triangle);
  // Takes the whole tree down; the mesh has no partitioner afterwards.
  void ReleaseTrianglePartitioner();
  TrianglePartitioner* GetTrianglePartitioner() const { return m_TrianglePartitioner; }

  // --- Queries and their steps ---
  // The nearest triangle to the location (no probe); the world point as FindTriangle's.
  bool FindNearestTriangle(const NavLocation& location, LocateResult* result);
  // The filters every search shares: the triangle is live, not covered by an actor whose
  // blocking bits the patch type lacks, and shares a bit with the area type.
  static bool PassesTriangleFilter(const NavTriangle& t, u8 patchType, u8 areaType);
  // Probe searches: with a minimum height, a triangle whose centre lies farther than it
  // (plus the slack) above or below the position is refused.
  static bool IsRefusedByHeight(const NavLocation& q, const NavTriangle& t, f32 slack = 0.0f);
  // Nearest searches: with a minimum height, the position must lie more than it above
  // the lowest corner of the triangle.
  bool PassesNearestHeight(const NavLocation& q, const NavTriangle& t) const;
  // A copy of the location in mesh space with its probe starting at the back end; false
  // when the mesh is inactive (and the location does not allow it), of another surface,
  // empty, or placed by a transform without an inverse.
  bool ToLocalQuery(const NavLocation& location, NavLocation* q) const;
  bool FindTriangleByRay(const NavLocation& q, LocateResult* result, Array<u16>* candidates);
  bool TryHintTriangle(const NavLocation& q, LocateResult* result, NavTriangleId tried[3]);
  bool TryHintNeighbour(u16 triangle, u32 edge, const NavLocation& q, NavTriangleId tried[3], f32* t,
                        NavTriangleId* id);
  bool TryHintNeighbours(u16 triangle, const NavLocation& q, NavTriangleId tried[3], f32* t, NavTriangleId* id);
  void GatherCandidateTriangles(bool vertical, const NavLocation& q, Array<u16>& out) const;
  bool FindTriangleAmongCandidates(const NavLocation& q, const NavTriangleId tried[3], LocateResult* result,
                                   Array<u16>* candidates);
  // Answers true when the candidate ends the search (the position is one of its corners).
  bool TestCandidateTriangle(bool vertical, u16 candidate, const NavLocation& q, LocateResult* result) const;
  bool FindClosestTriangle(const NavLocation& q, LocateResult* result, const Array<u16>* candidates);
  // The nearest passing triangle of the list or the extent (0xFFFF none), best its
  // squared distance.
  u16 FindClosestInList(const NavLocation& q, const Array<u16>& list, f32* best) const;
  // The partitioner node where the nearest search starts and the first usable triangle
  // in it or above it (0xFFFF none).
  const TrianglePartitionerNode* FindStartCell(const NavLocation& q, u16* start) const;
  void ComputeSearchExtent(u16 start, const NavLocation& q, const TrianglePartitionerNode* node, f32 radius,
                           f32* ex, f32* ey) const;
  u16 FindClosestInExtent(f32 ex, f32 ey, const NavLocation& q, f32* best) const;
  // The nearest point of the triangle's edges moved up to 0.02 toward its centre.
  Vector4 ProjectOntoTriangle(u16 triangle, const NavLocation& q) const;

 private:
  void ReleaseStitchBorders();
  void ReleaseBorderEdgeLists();
  // The reading half of Serialize's checks: every index names a record that was read.
  bool CheckReadRecords() const;
  void RecountVertexUses();
  void IndexBorderEdges();
  // False when a count read was refused (the archive cannot hold it).
  bool SerializeStitchBorders(Keel::Serializer& archive);
  // The partitioner box of a triangle: its centre and the corners' largest x-y offsets.
  void GetPartitionerBox(const NavTriangle& t, f32* x, f32* y, f32* hx, f32* hy) const;
  // Weighs one triangle for the nearest searches.
  void ConsiderNearest(const NavLocation& q, u16 triangle, f32* best, u16* found) const;
  // The mesh-space search box of a volume; false for a placed mesh without an inverse.
  bool GetLocalSearchBox(const QueryVolume& volume, AxisAlignedBox* out) const;
  // The triangle's open edges that pass the test, appended to out.
  template <class Test>
  void AppendOpenEdges(u16 triangle, Array<OpenEdge>& out, Test&& test) const;

  u8 m_Active = 1;
  bool m_BorderEdgesEnabled = false;
  bool m_UserFlag = false;
  TrianglePartitioner* m_TrianglePartitioner = nullptr;
  VertexPool* m_VertexPool = nullptr;
  mutable Array<NavTriangle> m_Triangles{Category::Container};
  Array<u16> m_ChangedTriangles{Category::Container};
  Array<u16> m_ReleasedBorderEdges{Category::Container};
  Array<u16> m_SecondChangedTriangles{Category::Container};
  mutable Array<BorderEdge> m_BorderEdges{Category::Container};
  NavMeshBorderPartioner* m_BorderPartitioner = nullptr;
  AxisAlignedBox m_ChangedBox;
  Array<s32> m_OutlineVertices{Category::Container};
  u16 m_Index = kNoMeshIndex;
  u64 m_Id = kNoMeshId;
  s32 m_TileSetId = -1;
  s32 m_TileCell = -1;
  u16 m_MultiStateId = 0;
  u16 m_MultiStateStage = 0xFFFF;
  Keel::SacHashMap<u32, Array<BorderSegment>*> m_StitchBorders{37, Category::Container};
  Array<u64> m_StitchedMeshIds{Category::Container};
  Array<u16> m_ExternalTriangles{Category::Container};
  Keel::SacHashMap<u32, Array<u16>*> m_BorderEdgesByTriangle{37, Category::Container};
  s32 m_ActorId = -1;
  u32 m_UserValue = 0xFFFFFFFFu;
  u32 m_SurfaceType = 0;
  Matrix44 m_LocalTransform = Matrix44::Identity();
  OrientedBox m_LocalOrientedBox;
  AxisAlignedBox m_LocalBox;
  NavMeshDynamicHandler* m_DynamicHandler = nullptr;
  bool m_Refinement = true;
  f32 m_AgentRadius = 0.0f;
  f32 m_AgentHeight = 0.0f;
  f32 m_CellSize = 0.0f;
  f32 m_BuildValue = 0.0f;
  u8 m_Layer = 0;
  Array<s32> m_PatchingActors{Category::Container};
  u32 m_Version = kVersion;
  TileGrid m_TileGrid;
};

}  // namespace Tovar
