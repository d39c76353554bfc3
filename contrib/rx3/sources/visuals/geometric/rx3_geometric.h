// The geometric visual: the renderer's mesh. It keeps an editable source form (points,
// per-element triangles whose corners index separate point, texture-coordinate, normal,
// tangent and binormal arrays, vertex-colour layers, per-point morph words) and the device
// form built from it (a vertex chunk, a range list with one draw range per batch, the
// vertex format and the vertex point map). Geometry modifiers deform it and add vertex
// components. Also the geometry modifier base that the visual calls and the physics
// side's collision-mesh hooks.
// Threads: touched by the thread that holds the renderer lock (or draws); the bounding
// volume comes from the OOBox pool under that pool's lock.
#pragma once

#include "contrib/rx3/sources/visuals/geometric/rx3_triangletree.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_vertexcolorlayers.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/vector.h"

class RX3_RangeList;
class RX3_MaterialSet;
class GRD_VertexDeclaration;
namespace mth {
struct Matrix44;
}
class RX3_VertexFormat;
class RX3_geometric;
struct ObjectTransform;

// What a ray cast against a geometric visual reads and writes; the caller copies it from and
// back into its own query record.
struct RX3_RayCastQuery {
  static constexpr u8 kFirstHit = 0x1;     // stop at the first hit found
  static constexpr u8 kDoubleSided = 0x2;  // test both faces of each triangle

  mth::Vector3 position;  // world hit point
  mth::Vector3 normal;    // world hit normal, normalised
  f32 distance;           // in: the segment's length; out: distance of the nearest hit
  s32 hitWord;            // -1 on a hit
  u8 flags;
};
// Whether an element (given its material) or the triangles with a first tag take part.
using RX3_ElementFilter = bool (*)(u32 material);
using RX3_TagFilter = bool (*)(u16 tag);

// One triangle of an element: the corner indices into the point, UV0, normal, tangent and
// binormal arrays, each triple in corner order.
struct RX3_GeometricTriangle {
  u16 points[3];
  u16 uv0[3];
  u16 normals[3];
  u16 tangents[3];
  u16 binormals[3];
};
static_assert(sizeof(RX3_GeometricTriangle) == 30, "fifteen u16");

// One element of a geometric visual: its triangles draw with one material slot of the
// multi-material (clamped to the last slot when larger), and again with the second slot
// unless that is 0xFFFF.
struct RX3_GeometricElement {
  static constexpr u16 kFaceNormals = 0x8;
  static constexpr u16 kUV1Triangles = 0x20;
  static constexpr u16 kNoSecondMaterial = 0xFFFF;

  u32 triangleCount;
  u16 material;
  u16 flags;
  RX3_GeometricTriangle* triangles;
  mth::Vector3* faceNormals;
  u16* uv1Triangles;  // three per triangle
  u16 reserved;
  u16 secondMaterial;
  char* name;
  // The device form's vertex layout as render elements bind it: the declaration of the
  // normal passes, the one of the depth-only passes and the vertex-format flags (none and
  // 0 until the device form is built).
  GRD_VertexDeclaration* declaration;
  GRD_VertexDeclaration* depthDeclaration;
  u32 formatFlags;
};

// The renderer's CPU deformation workspace: the visual's source points and normals as the
// modifiers read them, and the deformed points they write (a copy of the points to start).
struct RX3_DeformWorkspace {
  u32 pointCount = 0;
  const mth::Vector3* points = nullptr;
  u32 normalCount = 0;
  const mth::Vector3* normals = nullptr;
  mth::Vector3* output = nullptr;  // pointCount entries
  u32 outputCapacity = 0;

  // Takes the visual's arrays and resets the output to its points; false when the output
  // cannot grow (then it holds no points).
  bool Prepare(u32 count, const mth::Vector3* sourcePoints, u32 countNormals, const mth::Vector3* sourceNormals);
  void Free();
};
// The renderer's one workspace (the thread that prepares draws uses it).
RX3_DeformWorkspace& RX3_GetDeformWorkspace();

// A link of the visual's modifier chain. The base reports nothing; the modifier kinds
// override what they change.
class RX3_GeometryModifier {
 public:
  static constexpr u32 kDisabled = 0x1;
  static constexpr u32 kDeformer = 0x2;  // deforms the positions
  static constexpr u32 kNoCpuDeform = 0x3;  // flag bits that keep a modifier out of the CPU deformation

  virtual ~RX3_GeometryModifier() = default;
  virtual u32 GetKind() const { return 0; }
  // The vertex-format flags the modifier adds.
  virtual u32 GetVertexFormatFlags() const { return 0; }
  virtual void OnDirty(RX3_SceneObject*) {}
  // Called by the visual's Prepare, in chain order.
  virtual void Prepare() {}
  // Deformers: the shader-key request bits (bit i selects "USE_GEOMi"), the number of
  // matrices the render element carries, and the draw preparation's matrix for the object
  // (for instance a palette in place of the world matrix; the base keeps it).
  virtual u32 GetShaderKeyBits() const { return 0; }
  virtual u32 GetMatrixCount() const { return 0; }
  virtual void PrepareDrawMatrix(RX3_SceneObject*, mth::Matrix44&, GRD_RenderElement*, u32 /*stamp*/) {}
  // Deformers: whether what the modifier gives an object changes from frame to frame, so
  // that objects showing the visual are prepared every frame (the base: no).
  virtual bool NeedsUpdate() const { return false; }
  // CPU deformation of the workspace's output points for the object; may replace the matrix.
  virtual void Deform(RX3_SceneObject*, RX3_DeformWorkspace&, mth::Matrix44&) {}
  // Passes a per-object value through the modifier; the base hands it back.
  virtual u32 ApplyToObject(RX3_SceneObject*, u32 value) { return value; }
  // Ends the modifier; the base deletes it.
  virtual void Release() { delete this; }
  // Parameters a game object sets through its visual (the caller, the parameter id, the
  // value); the base takes none.
  virtual void SetFloatParam(void* /*caller*/, u32 /*id*/, f32 /*value*/) {}
  virtual void SetVectorParam(RX3_SceneObject*, u32 /*id*/, const mth::Vector3* /*value*/) {}

  RX3_geometric* owner = nullptr;
  RX3_GeometryModifier* next = nullptr;
  u32 flags = 0;
};

// The neighbours of one triangle across its edges (edge e runs from corner e to corner
// (e + 1) mod 3), and a word and block that the triangle's users attach. The block comes from
// the engine allocator; the visual frees it.
struct RX3_TriangleAdjacency {
  static constexpr u32 kNone = 0xFFFFFFFFu;
  u32 neighbours[3];
  u16 neighbourElements[3];
  u32 userWord;
  void* userBlock;
};

// One element's adjacency: a record per triangle.
struct RX3_ElementAdjacency {
  u32 count;
  RX3_TriangleAdjacency* records;
};

// One element's triangle tags: count pairs of u16.
struct RX3_TriangleTags {
  u32 count;
  u16* pairs;
};

// The blend of computed normals towards a fixed direction (geometric flag 0x2). The 32
// further vectors are stored with the block and only carried.
struct RX3_NormalBlendParams {
  f32 weight;
  mth::Vector3 direction;
  mth::Vector3 stored[32];
};

// True when every axis of a and b differs by at most the tolerance.
bool Vector3NearlyEqual(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance);
// Tangent and binormal of a triangle from its points and texture coordinates (u, v pairs),
// each normalised; a degenerate mapping or a zero result gives (1, 0, 0).
void TangentFromUV(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, const f32* uv0,
                   const f32* uv1, const f32* uv2, mth::Vector3* tangent, mth::Vector3* binormal);
// The mean of the points of every corner of the element whose point index is below the
// point count (a point used by several corners counts that often); zero without corners.
void ElementCentroid(const RX3_GeometricElement& element, const mth::Vector3* points, u32 pointCount,
                     mth::Vector3* centre);
// Face normal normalise(cross(p1 - p0, p2 - p0)), zero for a zero cross product.
mth::Vector3 RX3_FaceNormal(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2);
// Each corner's angle over pi; all three 1 when an edge has zero length.
void RX3_CornerWeights(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, f32 weights[3]);
// Compressed position of a point around the centre c with extent e: x, y, z scaled to the
// largest axis (rounded half away from zero) and w = that axis over the extent, as i16.
void RX3_PackPosition(const mth::Vector3& point, const mth::Vector3& centre, f32 extent, s16 out[4]);
// Two largest skin weights as bytes b and 255 - b, then their bone indices.
u32 RX3_PackSkinTwoBones(const f32 weights[4], const u8 indices[4]);

// The physics side's mesh handle operations. Until the physics types install them every
// create answers no mesh and release does nothing. createFromPoints is given the
// geometry whose elements the triangles are, in element order (null for plain arrays),
// so that the handle can read its parts.
class RX3_geometric;
struct RX3_CollisionMeshHandle;
struct RX3_CollisionMeshHooks {
  RX3_CollisionMeshHandle* (*createFromPoints)(const char* name, const mth::Vector3* points, u32 pointCount,
                                               const u16* indexTriples, u32 triangleCount, u32 flagA, u32 flagB,
                                               const RX3_geometric* geometry);
  RX3_CollisionMeshHandle* (*createFromData)(const char* name, const void* data, u32 bytes);
  void (*release)(RX3_CollisionMeshHandle* handle);
};
// The installed hooks (entries may be null: no mesh).
RX3_CollisionMeshHooks& RX3_GetCollisionMeshHooks();
RX3_CollisionMeshHandle* RX3_CollisionMeshCreateFromPoints(const char* name, const mth::Vector3* points,
                                                           u32 pointCount, const u16* indexTriples,
                                                           u32 triangleCount, u32 flagA, u32 flagB,
                                                           const RX3_geometric* geometry = nullptr);
RX3_CollisionMeshHandle* RX3_CollisionMeshCreateFromData(const char* name, const void* data, u32 bytes);
void RX3_CollisionMeshRelease(RX3_CollisionMeshHandle* handle);

class RX3_geometric : public RX3_Visual {
 public:
  // Geometric flags.
  static constexpr u32 kBlendNormals = 0x2;
  static constexpr u32 kBlendReferencedOnly = 0x4;
  static constexpr u32 kDynamic = 0x8;
  static constexpr u32 kKeepSource = 0x10;
  static constexpr u32 kSourceDiscarded = 0x40;
  static constexpr u32 kKeepNormals = 0x200;
  static constexpr u32 kKeepTangents = 0x400;
  static constexpr u32 kSeamNormals = 0x800;
  static constexpr u32 kShortUV0 = 0x1000;
  static constexpr u32 kShortUV1 = 0x2000;
  static constexpr u32 kFaceNormals = 0x4000;
  static constexpr u32 kMinimalFormat = 0x20000;
  static constexpr u32 kFixedTangents = 0x80000;
  static constexpr u32 kDeformedPositions = 0x8000;  // positions deformed on the CPU each frame
  // More distinct vertices than 16-bit indices reach stop the build.
  static constexpr u32 kMaxVertices = 65535;
  // Vertex-format bits that select the format, and the deformation bits.
  static constexpr u32 kFormatSelectMask = 0x6000CEFF;
  static constexpr u32 kDeformationMask = 0x5FF00040;
  static constexpr u32 kSpareBytes = 16;

  // Clears every own field, kind byte 1, an empty layer table and a pooled OOBox (none when
  // the pool gives no block).
  RX3_geometric();
  ~RX3_geometric() override;

  // ---- operations of the visual base ----
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override;
  const RX3_geometric* GetGeometric(s32) const override { return this; }
  RX3_geometric* GetGeometric(s32) override { return this; }
  const RX3_geometric* GetGeometricFor(const RX3_SceneObject*) const override { return this; }
  RX3_geometric* GetGeometricFor(const RX3_SceneObject*) override { return this; }
  // The layer's colour stream, built from the vertex point map when missing; null for a
  // layer that does not exist.
  RX3_GeometryChunk* GetVertexColorStream(u32 layerId) override;
  u32 ComputeVertexFormat() override;
  // Drops one loader reference; the last one destroys the visual and frees it.
  void Release() override;
  void DiscardSourceData() override;
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  // Runs the modifiers' Prepare, rebuilds the device form when the deformer asks for
  // vertex-format bits the visual lacks, flags UV1 elements and prepares the multi-material.
  void Prepare() override;
  // Flags (0x1000) the sets the elements draw with (first and second material); answers 1.
  u32 MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) override;
  // Same override, render mask, pass mask, instance scale and display category, and a
  // vertex chunk to draw from.
  bool CanBatch(const RX3_SceneObject* a, const RX3_SceneObject* b) const override;
  // Brings the object's render element (and, once per frame counter, the binding) up to
  // date; context 0 means no lighting context.
  void PrepareDraw(RX3_SceneObject* object, u32 context) override;
  // True when the range list updates per object (a primitive list re-sorting its triangles for
  // the view), so that an object showing the visual is prepared every frame.
  bool NeedsUpdate() const override;
  u32 GetElementCount() const override { return m_ElementCount; }
  // Null at or past the element count.
  RX3_GeometricElement* GetElement(u32 index) const override {
    return index < m_ElementCount ? &m_Elements[index] : nullptr;
  }

  // ---- source form ----
  // Stores counts and flags and allocates the arrays (see the .cpp). False when an
  // allocation fails.
  bool CreateArrays(u32 pointCount, u32 normalCount, u32 uv0Count, u32 elementCount, u32 layerCount, u32 uv1Count,
                    u32 tangentCount, u32 binormalCount, u32 flags, bool noSourceArrays, bool withTexCoords);
  bool AllocateElementArrays(RX3_GeometricElement& element, bool legacyFaceNormals, bool zeroFill,
                             bool withUV1Triangles);
  RX3_GeometryModifier* FindModifier(u32 kind, u32 n) const;
  RX3_GeometryModifier* FindDeformer();
  // Appends a modifier to the chain (owned from then on).
  void AddModifier(RX3_GeometryModifier* modifier);
  // Bit (i mod 32) for every draw range i whose source element (the range's word 1) is the
  // element; 0 without
  // a range list. Virtual so that stand-ins can answer their own.
  virtual u32 GetRangeMaskForElement(u32 element) const;
  RX3_CollisionMeshHandle* BuildCollisionMesh(bool create);

  // ---- the stored form ----
  // Reads the payload of a visual file into the visual (see rx3_geometricload.cpp). A
  // payload without the magic or older than version 27 leaves the visual as it was; a
  // damaged one leaves it empty (false).
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Back to an empty visual: no source or device form, modifiers, tree, tags, adjacency or
  // collision mesh (the bounding volume stays).
  void Empty();

  // ---- adjacency ----
  // Per element and triangle, the triangles sharing each edge (the last one in incidence
  // order wins); user words and blocks cleared.
  void BuildTriangleAdjacency();
  // Records filled with 0xFF bytes for every element, when there are none yet.
  bool AllocateAdjacency();
  // Frees every triangle's user block.
  void FreeAdjacencyBlocks();
  void FreeAdjacency();
  RX3_ElementAdjacency* GetAdjacency() const { return m_Adjacency; }
  RX3_TriangleTags* GetTriangleTags() const { return m_TriangleTags; }
  u32 GetTriangleTagCount() const { return m_TriangleTagCount; }
  void FreeTriangleTags();

  // ---- growth, for builders that fill the visual at run time ----
  // Each keeps the first `kept` entries, zero-fills the rest up to `capacity` and leaves the
  // counts alone (the builder hands its counts over when it commits), except that the element
  // count follows the element table. False when memory runs out; the old storage stays.
  bool GrowElementTable(u32 kept, u32 capacity);
  // Points (with the spare bytes), normals, tangents and binormals.
  bool GrowPointArrays(u32 kept, u32 capacity);
  // UV0 entries of 4 bytes with kShortUV0, else 8.
  bool GrowUV0(u32 kept, u32 capacity);
  // The element's triangles (30 bytes each); false also for an element past the count.
  bool GrowElementTriangles(u32 element, u32 kept, u32 capacity);
  // The point and normal counts, and the UV0 count.
  void SetSourceCounts(u32 points, u32 uv0Entries) {
    m_PointCount = m_NormalCount = points;
    m_UV0Count = uv0Entries;
  }
  // Frees source and device forms, modifiers, tree, collision mesh and bounds.
  void Destroy();
  // Frees the source form and the layer table and releases the device streams.
  void ReleaseData();

  // ---- device form ----
  // Drops the device form and builds it again, with a fresh vertex format and deformer,
  // a new change count and the binding's links released.
  void Rebuild();
  // Builds the vertex chunk "Internal/geom", the index buffers and one draw range per
  // material batch from the source form (see the .cpp). A source form whose corners index
  // past their arrays, or that welds into more than 65,535 vertices, gets no device form.
  void BuildDeviceGeometry();
  // Back to the unbuilt state: no vertex chunk, no range list, built flag 0.
  void ReleaseGeometry();
  // Frees the map and allocates count entries (contents undefined).
  bool AllocateVertexPointMap(u32 count);
  // Centre of the points' box and its largest half size; the decode becomes (centre,
  // extent / 32767^2), or (0, 0, 0, 1) without points. Answers the extent.
  f32 ComputePositionDecode(mth::Vector3* centre);
  RX3_GeometryChunk* GetVertexChunk() const { return m_VertexChunk; }

  // ---- drawing ----
  // The ranges drawn: the range list's without the extra range.
  u32 GetDrawRangeCount() const;
  // The set range i draws with for the binding (none for material 0xFFFF or a
  // multi-material without sets), and for an object (its own or instance sets, falling
  // back to the default set).
  RX3_MaterialSet* GetVisualMaterialSet(u32 range) const;
  RX3_MaterialSet* GetObjectMaterialSet(u32 range, const RX3_SceneObject* object) const;
  void RefreshMaterialSets(RX3_SceneObject* object);
  void BuildGeometryBinding();
  void BuildRenderElement(RX3_SceneObject* object);
  // The CPU-deformed position stream (visuals with kDeformedPositions): answers the matrix
  // to draw with.
  void UpdateDeformedPositions(RX3_SceneObject* object, mth::Matrix44& matrix);
  void FillDeformedPositionStream(RX3_GeometryChunk* chunk, RX3_SceneObject* object);
  // ---- ray cast, bounds and tags (rx3_geometricraycast.cpp) ----
  // Casts the world segment against the triangles (see the .cpp). A missed bounding box
  // answers false with the query untouched. The hints name a triangle to try first (-1:
  // none); the filters may be null. Casts against a visual with a triangle tree use the
  // renderer's shared bit array: one at a time, under the renderer lock.
  bool RayCast(const ObjectTransform& transform, const mth::Vector3& origin, const mth::Vector3& direction,
               RX3_RayCastQuery* query, s32* elementOut, s32* triangleOut, s32* elementHint, s32* triangleHint,
               RX3_ElementFilter elementFilter, RX3_TagFilter tagFilter) const;
  // Boxes of the points in object and world space, widened by 0.001; false (outputs
  // untouched) without points.
  bool ComputeBounds(const ObjectTransform& transform, mth::Vector3* localMin, mth::Vector3* localMax,
                     mth::Vector3* worldMin, mth::Vector3* worldMax) const;
  // Tag `which` (0 or 1) of the triangle; 0 for any address outside the table.
  u16 GetTriangleTag(u32 which, u32 element, u32 triangle) const;
  u32 GetTriangleCount() const;
  // Turns a triangle number counted over the whole geometry (element 0's triangles first)
  // into an element and a triangle within it. A null geometry or a number not below the
  // total leaves both outputs as they were; elements without triangles are never chosen.
  static void FindElementOfTriangle(const RX3_geometric* geometry, u32 number, u32* element, u32* triangle);

  // ---- editing (rx3_geometricedit.cpp) ----
  // The setters trust their indices (checked in debug builds); callers size the arrays first.
  bool SetNormalCount(u32 count);
  bool SetTangentCount(u32 count);
  bool SetBinormalCount(u32 count);
  void SetPoint(u32 index, f32 x, f32 y, f32 z);
  // UV1 when set is non-zero, else UV0.
  void SetUV(u32 index, f32 u, f32 v, u32 set);
  // Fills element i and allocates its arrays (zeroed); false when memory runs out.
  bool SetElement(u32 index, u32 triangleCount, u16 material, u16 secondMaterial, bool hasUV1);
  // indices: points, UV0, normal, tangent and binormal triples.
  void SetTriangle(u32 element, u32 index, const u16 indices[15]);
  void UsePointIndicesForNormals();
  // Fits the bounding volume to the points unless visual flag bit 0 keeps it.
  void RefitBounds();
  // Optionally computes the normals, refits the bounds and (with buildTree) builds the
  // triangle tree when kKeepSource is set, otherwise drops it.
  void FinishEdit(bool buildTree, bool recomputeNormals);
  void ResetPositionDecode();
  // The decode of compressed positions when the vertex format has them (0x800), else
  // (0, 0, 0, 1).
  void ComputePositionDecode();
  // The value passed through every modifier that neither deforms nor has flag bit 0.
  u32 ApplyObjectModifiers(RX3_SceneObject* object, u32 value);
  // Installs the multi-material; a different one also rebuilds the device form.
  void SetMultiMaterial(RX3_MultiMaterial* multiMaterial) override;

  // ---- built-in shapes (rx3_shapes.cpp) ----
  // One element of material 0 with points and triangles only. Normal arrays are made unless
  // the flags have bit 0x8 without bit 0x10. False (visual left empty) when memory runs out
  // or the counts are too small for the shape.
  bool MakeCube(f32 edge, u32 flags);
  bool MakeCone(u32 segments, f32 radius, f32 height, bool closed, u32 flags);
  bool MakeSphere(u32 rings, u32 segments, f32 radius, u32 flags);

  // ---- normals and tangent frames ----
  void ComputeNormals();
  void BlendNormals(mth::Vector3* normals);
  void ComputeTangents();
  mth::Vector3* EnsureTangents();
  // Takes a copy of the blend block (none removes it).
  bool SetNormalBlend(const RX3_NormalBlendParams* params);
  RX3_NormalBlendParams* GetNormalBlend() const { return m_NormalBlend; }
  void SetRadialNormals(u32 elementMask, f32 noise) {
    m_RadialNormalElements = elementMask;
    m_RadialNormalNoise = noise;
  }
  // Zeroed morph words A and B, one each per point.
  bool AllocateMorphWords();
  // The vertex-format flags are computed again before the next build.
  void ClearVertexFormat() { m_VertexFormat = 0; }
  // Takes the word as the vertex format: the format object of its selecting bits (from the
  // renderer's cache, when they changed) and the batchable word. Answers the word.
  u32 RefreshVertexFormat(u32 word);
  u32* GetMorphWordsA() const { return m_MorphA; }
  u32* GetMorphWordsB() const { return m_MorphB; }

  // ---- vertex-colour layers ----
  RX3_VertexColorLayer* GetVertexColorLayer(u32 id) const { return m_Layers.Find(id); }
  u32* GetVertexColorLayerColors(u32 id) const {
    RX3_VertexColorLayer* layer = GetVertexColorLayer(id);
    return layer ? layer->colors : nullptr;
  }
  RX3_VertexColorLayer* GetVertexColorLayerAt(u32 index) const { return m_Layers.GetAt(index); }
  RX3_VertexColorLayers* GetVertexColorLayers() { return &m_Layers; }

  // ---- fields ----
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  u32 GetPointCount() const { return m_PointCount; }
  mth::Vector3* GetPoints() const { return m_Points; }
  u32 GetNormalCount() const { return m_NormalCount; }
  mth::Vector3* GetNormals() const { return m_Normals; }
  u32 GetTangentCount() const { return m_TangentCount; }
  u32 GetBinormalCount() const { return m_BinormalCount; }
  mth::Vector3* GetTangents() const { return m_Tangents; }
  mth::Vector3* GetBinormals() const { return m_Binormals; }
  u32 GetUV0Count() const { return m_UV0Count; }
  void* GetUV0() const { return m_UV0; }
  u32 GetUV1Count() const { return m_UV1Count; }
  void* GetUV1() const { return m_UV1; }
  // Entry index of UV set 0 or 1 as two floats (narrow entries are two 16-bit floats); no
  // range check.
  void ReadUV(u32 set, u32 index, f32 out[2]) const;
  RX3_GeometryModifier* GetModifiers() const { return m_Modifiers; }
  RX3_GeometryModifier* GetDeformer() const { return m_Deformer; }
  RX3_TriangleTree* GetTriangleTree() const { return m_TriangleTree; }
  void SetTriangleTree(RX3_TriangleTree* tree);
  RX3_RangeList* GetRangeList() const { return m_RangeList; }
  // Takes the range list (owned from then on; the previous one is deleted).
  void SetRangeList(RX3_RangeList* rangeList);
  RX3_VertexFormat* GetVertexFormatObject() const { return m_Format; }
  u16* GetVertexPointMap() const { return m_VertexPointMap; }
  u32 GetVertexPointMapCount() const { return m_VertexPointMapCount; }
  // Takes a copy of the map.
  bool SetVertexPointMap(const u16* map, u32 count);
  RX3_CollisionMeshHandle* GetCollisionMesh() const { return m_CollisionMesh; }
  const u32* GetMaterialMask() const { return m_MaterialMask; }
  u32* GetMaterialMaskWords() { return m_MaterialMask; }
  // The four extra-range bytes: flag, type offset, type, index.
  void SetExtraRange(u8 flag, u8 typeOffset, u8 type, u8 index) {
    m_ExtraRange = flag;
    m_ExtraRangeTypeOffset = typeOffset;
    m_ExtraRangeType = type;
    m_ExtraRangeIndex = index;
  }
  u32 GetExtraRangeBytes() const {
    return m_ExtraRange | (m_ExtraRangeTypeOffset << 8) | (m_ExtraRangeType << 16) |
           (static_cast<u32>(m_ExtraRangeIndex) << 24);
  }
  const f32* GetPositionDecode() const { return m_PositionDecode; }
  u32 GetBuilt() const { return m_Built; }

 private:
  void FreeSourceArrays();
  void NormalsPlain();
  void NormalsWithSeams();

  u32 m_Flags = 0;
  u32 m_PointCount = 0;
  mth::Vector3* m_Points = nullptr;
  u32 m_NormalCount = 0;
  mth::Vector3* m_Normals = nullptr;
  u32 m_TangentCount = 0;
  u32 m_BinormalCount = 0;
  mth::Vector3* m_Tangents = nullptr;
  mth::Vector3* m_Binormals = nullptr;
  // Held in the visual: emptied where the table would be destroyed.
  RX3_VertexColorLayers m_Layers;
  u32 m_UV0Count = 0;
  void* m_UV0 = nullptr;
  u32 m_UV1Count = 0;
  void* m_UV1 = nullptr;
  u32 m_ElementCount = 0;
  RX3_GeometricElement* m_Elements = nullptr;
  u32* m_MorphA = nullptr;
  u32* m_MorphB = nullptr;
  RX3_NormalBlendParams* m_NormalBlend = nullptr;
  RX3_GeometryModifier* m_Modifiers = nullptr;
  RX3_GeometryModifier* m_Deformer = nullptr;
  RX3_TriangleTree* m_TriangleTree = nullptr;
  // Each table keeps the element count it was made for.
  RX3_ElementAdjacency* m_Adjacency = nullptr;
  u32 m_AdjacencyCount = 0;
  RX3_TriangleTags* m_TriangleTags = nullptr;
  u32 m_TriangleTagCount = 0;
  u8 m_ExtraRange = 0;
  u8 m_ExtraRangeTypeOffset = 0;
  u8 m_ExtraRangeType = 0;
  u8 m_ExtraRangeIndex = 0;
  u32 m_MaterialMask[4] = {};
  f32 m_PositionDecode[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  u32 m_Built = 0;
  RX3_GeometryChunk* m_VertexChunk = nullptr;
  RX3_RangeList* m_RangeList = nullptr;
  RX3_VertexFormat* m_Format = nullptr;
  u16* m_VertexPointMap = nullptr;
  u32 m_VertexPointMapCount = 0;
  u32 m_RadialNormalElements = 0;
  f32 m_RadialNormalNoise = 0.0f;
  RX3_CollisionMeshHandle* m_CollisionMesh = nullptr;
};
