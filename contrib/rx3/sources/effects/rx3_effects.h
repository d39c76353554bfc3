// The effect visual (kind byte 0): the renderer-side container of a procedural effect
// (lines, lightning, flares, lasso). It owns the geometry the effect type fills each frame
// (a vertex chunk, an index set with one range and one chunk slot, a one-entry element
// table), a bounds record, the type's parameter block and an embedded draw object whose
// visual is the effect and through which it is culled and drawn.
// The four types' blocks, readers, updates and vertex writers are in rx3_effecttypes.cpp;
// the frame's drawing (counts, vertex lock, binding, draw item) in rx3_effects.cpp.
// Threads: the thread that draws, or under the renderer lock; game-side parameter changes
// arrive as command records.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class GRD_GeometryBinding;
class GRD_VertexDeclaration;
class StreamReader;
namespace mth {
struct Curve;
}
class RX3_RangeList;
class RX3_EFFects;

// One element of an effect's or a trail's element table.
struct RX3_EffectElement {
  u16 first;
  u16 material;
};

// The effect vertex: position, u, v and a packed colour.
struct RX3_EffectVertex {
  mth::Vector3 position;
  f32 u;
  f32 v;
  u32 colour;
};
static_assert(sizeof(RX3_EffectVertex) == 24, "an effect vertex is 24 bytes");

// Line: the segment A-B facing the camera; Z is the side when the camera is on its axis.
struct RX3_LineBlock {
  mth::Vector3 a, b, z;
  u32 colour;
  f32 width;
};

// One lightning point: its turn around the bolt, its distance from it and its place along it.
struct RX3_LightningPoint {
  f32 angle;
  f32 radius;
  f32 fraction;
};

struct RX3_LightningBlock {
  static constexpr u32 kFlagFractionU = 0x1;  // u is the point's fraction, not its index
  f32 time;
  u32 count;  // points in use (2^L - 1), 0: none
  RX3_LightningPoint* points;
  u32 requested;  // at most 1000
  u32 colour;
  u32 flags;
  f32 amplitude;
  f32 width;
  mth::Vector3 a, b, z;
};

struct RX3_FlareBlock {
  static constexpr u8 kFlagLimited = 0x1;     // the limited-length shape
  static constexpr u8 kFlagBackSplit = 0x2;   // a back-facing fan gets a closing vertex
  static constexpr u8 kFlagFollow = 0x8;      // Pos follows the visual's position
  mth::Vector3 pos, sight;
  f32 size;
  f32 viewClamp;
  f32 depthOffset;
  f32 lengthFactor;
  f32 stretch;
  f32 fanHalfAngle;  // radians
  u8 flags;
  u8 directional;  // 0: faces the camera
  u8 fanCount;
  u8 spare;
  u32 colour;
  u32 colour2;
};

struct RX3_LassoBlock {
  static constexpr u32 kFlagUnitV = 0x1;  // v advances by 1 per point
  u32 count;  // points in use
  mth::Vector3* points;
  u16 mode;  // 1: two passes, 2: CurveNormal1, 3: CurveNormal2, other: the camera
  u32 requested;  // at most 1000
  u32 colour;
  u32 flags;
  f32 scale1, scale2;
  f32 width;
  f32 vLength;
  mth::Vector3 a, b, normal1, normal2;
  Keel::Ref32<mth::Curve> curve1, curve2;  // filled by the resource loader; null: none
};

class RX3_EFFects : public RX3_Visual {
 public:
  static constexpr u16 kTypeNone = 0, kTypeLines = 2, kTypeLightning = 3, kTypeFlares = 4, kTypeLasso = 6;
  static constexpr u32 kParamEffectType = 1, kParamMaterialWord = 2, kParamDrawOrder = 3;
  // Every type: the visual's position and X axis, where new blocks are placed.
  static constexpr u32 kParamPosition = 150, kParamAxis = 151;
  static constexpr u32 kMaxPoints = 1000;  // requested lightning and lasso points
  static constexpr u16 kOptionDefaultPlace = 0x1;  // new blocks start at (0,0,0)-(5,0,0)
  static constexpr u32 kVertexFormat = 11;
  static constexpr u32 kVertexBytes = sizeof(RX3_EffectVertex);
  static constexpr u32 kRenderMask = 0x014E4231u;
  static constexpr u32 kStaleStamp = 0x3FFFFFFFu;
  // Command record ids: vector, float, integer parameter, multi-material.
  static constexpr u32 kCommandVector = 1, kCommandFloat = 2, kCommandInt = 3, kCommandMultiMaterial = 4;

  // The counts of one geometry.
  struct Counts {
    u32 vertices;
    u32 indices;
    u32 triangles;
  };

  RX3_EFFects();
  ~RX3_EFFects() override;

  // ---- visual operations ----
  u32 Execute(CommandRecord* record) override;
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kEFFects); }
  u32 ComputeVertexFormat() override;
  // Drops one loader reference; the last one frees the effect.
  void Release() override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  bool NeedsUpdate() const override { return true; }
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  u32 GetElementCount() const override { return m_ElementCount; }

  // Frees the previous type's data and gives the new type (2, 3, 4, 6) a zeroed block with
  // its defaults; other values leave no type data.
  void SetEffectType(u16 type);
  u16 GetEffectType() const { return m_EffectType; }
  void* GetTypeData() const { return m_TypeData; }
  // The type's block, or null when the effect is of another type.
  RX3_LineBlock* GetLine() const { return TypedBlock<RX3_LineBlock>(kTypeLines); }
  RX3_LightningBlock* GetLightning() const { return TypedBlock<RX3_LightningBlock>(kTypeLightning); }
  RX3_FlareBlock* GetFlare() const { return TypedBlock<RX3_FlareBlock>(kTypeFlares); }
  RX3_LassoBlock* GetLasso() const { return TypedBlock<RX3_LassoBlock>(kTypeLasso); }

  // ---- parameters by id (common ids 1 to 3, then per type; unknown ids read 0 or none
  // and write nothing) ----
  // Id 1: the effect type; id 2: the material word; id 3: the draw object's draw order
  // (queued).
  void SetIntParam(u32 id, s32 value);
  void SetFloatParam(u32 id, f32 value);
  // Ids 150 and 151 (every type): the visual's position and X axis.
  void SetVectorParam(u32 id, const mth::Vector3& value);
  s32 GetIntParam(u32 id) const;
  f32 GetFloatParam(u32 id) const;
  const mth::Vector3* GetVectorParam(u32 id) const;
  // Gives the draw object the multi-material with one reference of its own.
  void SetObjectMultiMaterial(RX3_MultiMaterial* multiMaterial);
  void SetMultiMaterialParam(u32, RX3_MultiMaterial* multiMaterial) { SetObjectMultiMaterial(multiMaterial); }
  // Queue the parameter change as a 32-byte render command applied by Execute.
  void PostVectorParam(u32 id, const mth::Vector3& value);
  void PostFloatParam(u32 id, f32 value);
  void PostIntParam(u32 id, s32 value);
  void PostParam4(u32 id, RX3_MultiMaterial* multiMaterial);
  const mth::Vector3& GetBoundsMin() const { return m_Bounds3.min; }
  const mth::Vector3& GetBoundsMax() const { return m_Bounds3.max; }
  // The bounds the draw object's volume is fitted to each update.
  void SetBounds(const mth::Vector3& min, const mth::Vector3& max) {
    m_Bounds3.min = min;
    m_Bounds3.max = max;
  }
  mth::Vector3 GetPosition() const { return m_Reference.GetRow(3); }
  mth::Vector3 GetAxis() const { return m_Reference.GetRow(0); }

  // ---- the types (rx3_effecttypes.cpp) ----
  // Block defaults, run by SetEffectType.
  void InitLine();
  void InitLightning();
  void InitFlare();
  void InitLasso();
  // Block readers, fields in file order, 32-bit values swapped for big-endian data; false
  // when the stream ends early (the fields read stay). Counts are clamped to 1000; the
  // lasso's curve keys are requested through the resource loader.
  bool ReadLine(StreamReader& reader);
  bool ReadLightning(StreamReader& reader);
  bool ReadFlare(StreamReader& reader);
  bool ReadLasso(StreamReader& reader);
  // Reads the block of the current type; false without one.
  bool ReadTypeBlock(StreamReader& reader);
  // Per frame: the lightning's subdivision (nothing for a step of 0), its point count, the
  // flare's mark, the lasso's points.
  void UpdateLightning(f32 step);
  void ApplyLightningCount();
  void UpdateFlare();
  void UpdateLasso();
  // The points 2^k - 1 or 2^(k+1) - 1 (k = floor(log2 r)) nearer to r, the larger on a tie.
  static u32 RoundPointCount(u32 requested);
  // Writers of the frame's vertices (at most the vertex count).
  void WriteLine(RX3_EffectVertex* out);
  void WriteLightning(RX3_EffectVertex* out);
  void WriteLasso(RX3_EffectVertex* out);
  // Writes the flare's vertices and indices; the counts become the builder's.
  void BuildFlareGeometry();
  void FreeLightningPoints();
  void FreeLasso();
  // After a block copy: the copy has no points; the lasso copy holds one more reference on
  // each curve.
  void PrepareLightningCopy();
  void PrepareLassoCopy();
  // Duplication's type step: the source's type, a copy of its block, then the copy's
  // preparation above.
  void CopyTypeData(const RX3_EFFects& source);

  // ---- drawing ----
  // The counts and, for a changed point or fan count, rebuilt buffers.
  void UpdateCounts() { ComputeCounts(); }
  // Locks the frame's vertices: false without a chunk or when built in this frame.
  bool LockVertices(RX3_EffectVertex** out);
  void UnlockVertices();
  // Range 0, the material index, the vertex lock and the type's writer (not flares).
  void BuildFrameGeometry();
  void RefreshDrawPackets(RX3_SceneObject* object);
  void BuildGeometryBinding();
  void SetupDrawItem(RX3_SceneObject* object);
  // The material set a range of the visual draws with: the object's multi-material, else the
  // visual's, else the renderer's default set (shared with the trail visual).
  static RX3_MaterialSet* DrawMaterialSet(const RX3_SceneObject* object, const RX3_Visual* visual, u16 index);
  GRD_GeometryBinding* GetBinding() const { return m_Binding; }
  u8 GetBufferMode() const { return m_BufferMode; }
  // 1: a static chunk written at most once per frame; 2: the frame's dynamic vertices.
  void SetBufferMode(u8 mode) { m_BufferMode = mode; }
  u32 GetFrameBuildCount() const { return m_FrameBuildCount; }

  // The counts of each geometry type: lines 4, 6, 2; lightning with n points 2n + 4,
  // 6n + 6, 2n + 2; flares with a fan of n n + 4, 9n, 3n, at least 6, 12, 4 (the flare
  // builder's own counts replace them); lasso with n points and s strips (2 in mode 1)
  // 2s(n + 2), 6s(n + 1), 2s(n + 1). Zero for no type.
  static Counts CountsOf(u16 type, u32 n, u32 strips);

  // Element count 1 and the counts of the type; when the flare or segment count differs
  // from the cached one, invalidates, frees and rebuilds the geometry and caches it.
  void ComputeCounts();

  u32 GetVertexCount() const { return m_VertexCount; }
  u32 GetIndexCount() const { return m_IndexCount; }
  u32 GetTriangleCount() const { return m_TriangleCount; }
  u32 HasDynamicIndices() const { return m_DynamicIndices; }
  u32 GetBuildCount() const { return m_BuildCount; }
  bool HasGeometry() const { return m_IndexSet != nullptr; }
  RX3_GeometryChunk* GetVertexChunk() const { return m_VertexChunk; }
  RX3_RangeList* GetIndexSet() const { return m_IndexSet; }
  RX3_EffectElement* GetElementTable() const { return m_Elements; }
  GRD_VertexDeclaration* GetDeclaration() const { return m_Declaration; }
  RX3_SceneObject& GetDrawObject() { return m_DrawObject; }
  const mth::Matrix44& GetReferenceMatrix() const { return m_Reference; }
  // The owner's world matrix as the engine type stores it each frame.
  void SetReferenceMatrix(const mth::Matrix44& matrix) { m_Reference = matrix; }
  void SetMaterialIndex(u16 index) { m_MaterialIndex = index; }
  u16 GetMaterialWord() const { return m_MaterialWord; }
  u16 GetOptionFlags() const { return m_OptionFlags; }
  void SetOptionFlags(u16 flags) { m_OptionFlags = flags; }

  // Builds the geometry from the counts: 1 when built, 0 while the vertex count is 0 or
  // the geometry exists.
  u32 BuildGeometry();
  // Releases the index chunks and marks the vertex chunk stale.
  void InvalidateGeometry();
  // Destroys the index set, releases the vertex chunk, frees the element table.
  void FreeGeometry();
  // Frees type and geometry, the declaration, the draw object's multi-material and both
  // volumes.
  void Clear();
  // Identity matrix, the visual's volume, the format-11 declaration when missing.
  void InitDrawObject();
  // Used by duplication after the destination's type and type data were set.
  void CopyTo(RX3_EFFects& destination) const;

  // The index patterns, as BuildGeometry writes them (exposed for the trail's quads).
  static void WriteIndex(void* data, u32 indexSize, u32 at, u32 value);
  // The geometry steps the trail visual shares, over its own chunk, index set and elements.
  static void InvalidateChunks(RX3_RangeList* indexSet, RX3_GeometryChunk* vertexChunk);
  static void FreeChunks(RX3_RangeList*& indexSet, RX3_GeometryChunk*& vertexChunk, RX3_EffectElement*& elements);
  // The combined flags of the elements' material sets. Without an object the draw object's
  // multi-material answers (the given one when it has none).
  static u32 ElementMaterialFlags(const RX3_EffectElement* elements, u32 count, RX3_MultiMaterial* multiMaterial,
                                  RX3_SceneObject* object, const RX3_SceneObject& drawObject);

 private:
  template <class Block>
  Block* TypedBlock(u16 type) const {
    return m_EffectType == type ? static_cast<Block*>(m_TypeData) : nullptr;
  }
  u32 FlareFanCount() const;
  mth::Vector3 NewBlockA() const;
  mth::Vector3 NewBlockB() const;
  void FreeTypeData();
  void FillIndices();
  u32 TypeCount() const;
  u32* CachedCount();
  void FetchDeclaration();

  RX3_GeometryChunk* m_VertexChunk = nullptr;
  mth::Bounds m_Bounds3;
  GRD_VertexDeclaration* m_Declaration = nullptr;
  RX3_SceneObject m_DrawObject;
  mth::Matrix44 m_Reference;
  RX3_RangeList* m_IndexSet = nullptr;
  RX3_EffectElement* m_Elements = nullptr;
  void* m_TypeData = nullptr;
  u8 m_BufferMode = 2;
  u32 m_ElementCount = 0;
  u32 m_VertexCount = 0;
  u32 m_IndexCount = 0;
  u32 m_TriangleCount = 0;
  u16 m_MaterialIndex = 0;
  u16 m_GeometryType = kTypeNone;
  u32 m_CachedFlareCount = 0;
  u32 m_CachedLightningSegments = 0;
  u32 m_CachedLassoSegments = 0;
  u32 m_DynamicIndices = 0;
  u16 m_EffectType = kTypeNone;
  u16 m_MaterialWord = 0;
  u16 m_OptionFlags = 0;
  u32 m_BuildCount = 0;
  u32 m_FrameBuildCount = 0;
  GRD_GeometryBinding* m_Binding = nullptr;
};
