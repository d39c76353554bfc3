// Geometry modifiers read from geometric files by kind: skinning on the GPU (Skin), blend
// shapes on the CPU (Morphing) and a two-target morph packed into the vertices (Gpu Morph),
// the kind table that makes them, and the per-frame matrix palette store the skin writes its
// bone matrices into. Modifiers are shared by every scene object that shows their visual;
// per-object state lives in the object (skinning instance, morph-weight extension).
// Threads: used by the thread that holds the renderer lock or prepares drawing; skin
// palettes of more than three bones are computed on the job worker.
#pragma once

#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_modifierkindtable.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"

class DataFileHeader;
class StreamReader;
struct JobDesc;
struct RX3_SkinningInstance;

// Three float4 rows per matrix: columns 0 to 2 of (a x b) with the translation terms, for
// each of count entries with the instance's remap byte; entries whose byte is 255 or not
// below the instance's bone count, and every entry without tables, take the identity.
void RX3_ComputeSkinPalette(f32* out, u32 count, const RX3_SkinningInstance* instance);

// ---- the kinds ----

// Kind 2: bone palette for skinning on the GPU. Its flags word is a full word (0x10000000
// marks records older than version 9).
class RX3_SkinModifier final : public RX3_GeometryModifier {
 public:
  static constexpr u32 kKind = 2;
  ~RX3_SkinModifier() override;

  static RX3_SkinModifier* CreateFromStream(StreamReader& reader);
  RX3_SkinModifier* Clone() const;

  u32 GetKind() const override { return kKind; }
  // 0x40000000 when the flags word is exactly 2, else 0x40.
  u32 GetVertexFormatFlags() const override { return skinFlags == 2 ? 0x40000000u : 0x40u; }
  u32 GetShaderKeyBits() const override { return RX3_MatrixPaletteTexture::GetSkinningVariant(GetVertexFormatFlags()); }
  // One vertex constant: the palette record.
  u32 GetMatrixCount() const override { return 1; }
  // Draws with the instance's matrix when active, and uploads the palette once per stamp.
  void PrepareDrawMatrix(RX3_SceneObject* object, mth::Matrix44& matrix, GRD_RenderElement* element,
                         u32 stamp) override;
  // The bones move from frame to frame: an enabled skin's objects upload their palette from
  // the pose of every frame, not only when the renderer's update stamp moves.
  bool NeedsUpdate() const override { return !(flags & kDisabled); }
  void Release() override { delete this; }

  // The object has a skinning instance with bones and both tables, the palette has bones
  // and the modifier is enabled.
  bool IsActiveFor(const RX3_SceneObject* object) const;
  // Reserves the palette's matrices in the store, computes them (on the job worker for more
  // than three bones, when the frame has a job list) or identities when inactive, and binds
  // the palette record to the element. Answers the instance when active.
  RX3_SkinningInstance* UploadConstants(RX3_SceneObject* object, GRD_RenderElement* element);
  // Replaces the bone palette (ids copied into 16-byte aligned storage).
  bool SetBones(const u32* ids, u32 count);

  u32 skinFlags = 2;
  u8 maxInfluences = 4;
  u32 cleared[5] = {};
  u32 boneCount = 0;
  u32* boneIds = nullptr;
  JobDesc* lastJob = nullptr;
};

// One morph target: a vector target (kind 0) moves listed points by deltas; any other kind
// combines up to six targets with weights.
struct RX3_MorphTarget {
  u32 kind = 0;
  u32 entryCount = 0;
  u32* indices = nullptr;
  mth::Vector3* deltas = nullptr;
  u32 targets[6] = {};
  f32 weights[6] = {};
};

// Kind 3: blend shapes applied to the renderer's CPU-deformed positions.
class RX3_MorphModifier final : public RX3_GeometryModifier {
 public:
  static constexpr u32 kKind = 3;
  static constexpr u32 kMaxActive = 128;
  static constexpr f32 kThreshold = 0.001f;
  struct Active {
    s32 target;
    f32 weight;
  };

  ~RX3_MorphModifier() override;
  static RX3_MorphModifier* CreateFromStream(StreamReader& reader);
  RX3_MorphModifier* Clone() const;

  u32 GetKind() const override { return kKind; }
  u32 GetVertexFormatFlags() const override { return 0x100000u; }
  void OnDirty(RX3_SceneObject* object) override { ObjectChanged(object); }
  void Prepare() override { Update(); }
  void Deform(RX3_SceneObject* object, RX3_DeformWorkspace& workspace, mth::Matrix44&) override {
    PerObject(object, workspace);
  }
  void Release() override { delete this; }

  bool IsActiveFor(const RX3_SceneObject*) const { return pointCount != 0 && !(flags & 1u); }
  // Follows the owner's point count; entries of points it no longer has leave the targets.
  void Update();
  // Fills the active list from the object's weight record and adds the deltas to the
  // workspace's output points.
  void PerObject(RX3_SceneObject* object, RX3_DeformWorkspace& workspace);
  // The object's weight record back to no weights.
  void ObjectChanged(RX3_SceneObject* object);
  // Takes the targets (owned); the count of points they were made for.
  void SetTargets(RX3_MorphTarget* list, u32 count, u32 points);

  u32 pointCount = 0;
  u32 targetCount = 0;
  RX3_MorphTarget* targets = nullptr;
  Active active[kMaxActive] = {};
  u32 activeCount = 0;
  u32 stamp = 1;

 private:
  void FreeTargets();
};

// The object's morph weights (scene-object extension kind 3).
class RX3_MorphWeights final : public RX3_ObjectExtension {
 public:
  static constexpr u32 kKind = 3;
  static constexpr u32 kEntries = 128;
  RX3_MorphWeights();
  void Reset();
  RX3_ObjectExtension* Clone() const override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  s32 indices[kEntries];
  f32 weights[kEntries];
  u32 word = 0;
  f32 globalWeight = 1.0f;
  u32 stamp = 0;
};
// The object's record, made on first use for the modifier (null when it cannot be added).
RX3_MorphWeights* RX3_GetMorphWeights(RX3_SceneObject* object, const RX3_MorphModifier* modifier);

// Kind 1: two target shapes packed per vertex for the GPU.
class RX3_GpuMorphModifier final : public RX3_GeometryModifier {
 public:
  static constexpr u32 kKind = 1;
  static constexpr u32 kPacked = 0x4;
  static constexpr u8 kNeutralByte = 128;

  RX3_GpuMorphModifier() { flags = kDeformer; }
  // Releases both targets.
  ~RX3_GpuMorphModifier() override;
  static RX3_GpuMorphModifier* CreateFromStream(StreamReader& reader);
  // The same targets, each with one more loader reference.
  RX3_GpuMorphModifier* Clone() const;

  u32 GetKind() const override { return kKind; }
  u32 GetVertexFormatFlags() const override { return 0x20000000u; }
  u32 GetShaderKeyBits() const override { return 3; }
  // Vertex constant 1 carries the scale.
  u32 GetMatrixCount() const override { return 2; }
  void Prepare() override { Update(); }
  void PrepareDrawMatrix(RX3_SceneObject*, mth::Matrix44&, GRD_RenderElement* element, u32 stamp) override;
  void Release() override { delete this; }

  // Packs the deltas once.
  void Update();
  void Pack();
  // Vertex constant 1 = (scale, scale, scale, scale).
  void UploadConstants(GRD_RenderElement* element) const;
  RX3_geometric* GetTargetA() const;
  RX3_geometric* GetTargetB() const;

  u32 keyA = 0;
  u32 keyB = 0;
  u32 targetA = 0;  // references of the requested visuals
  u32 targetB = 0;
  f32 scale = 0.0f;
};

// Delta component to packed byte for a largest magnitude m > 0: round((c x 0.5 / m + 0.5) x
// 255 + 0.5) to the nearest even integer, clamped to 0..255.
u8 RX3_PackMorphComponent(f32 c, f32 m);
