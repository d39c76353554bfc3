// "RX3_material_Projector": up to four textures projected orthographically onto the
// surface of the object that carries the material ("tech_ProjMat" of
// "material/ProjectorMaterial.fx"). Projections arrive only at run time, from projection
// descriptors posted as material command 12: each is kept relative to its object, or to one
// bone of the object's skeleton, and every update recomputes its world placement so the
// projection follows. A fifth projection replaces the oldest in turn. Without any
// projection the material draws nothing. Besides the projections: a diffuse texture, a
// normal texture for lighting, distance and angular fades and a UV-modifier stack.
// Threads: as every material (commands run on the drawing thread under the renderer lock).
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "engine/base/math/matrix.h"

class RX3_SceneObject;

class RX3_material_Projector : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kDefineProj2,
    kDefineProj3,
    kDefineProj4,
    kDefineDistFade,
    kDefineAngularFade,
    kDefineForceProjection,
    kDefineAlphaTest,
    kDefineBumpTexture,
    kDefineNormalMapBC5,
    kDefineDiffuseLighting,
    kDefineSpecularLighting,
    kDefineDiffuse,
    kDefineUVTransform,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  // Settings bits.
  static constexpr u32 kDistFadeBit = 0x1;
  static constexpr u32 kAngularFadeBit = 0x2;
  static constexpr u32 kForceProjectionBit = 0x4;  // never kept from files
  static constexpr u32 kAlphaTestBit = 0x8;
  static constexpr u32 kDiffuseLightingBit = 0x10;
  static constexpr u32 kSpecularLightingBit = 0x20;
  static constexpr u32 kKeepBoxEnvBit = 0x40;

  static constexpr u32 kMaxProjections = 4;
  static constexpr u32 kParamProjectionCount = 0xB0101;
  static constexpr u32 kDefaultBlendPreset = 37;
  static constexpr u32 kProjectionSamplerPreset = 1;
  static constexpr u32 kDiffuseSampler = 4;
  static constexpr u32 kNormalSampler = 5;
  static constexpr u8 kFormatBC5 = 32;
  // Vertex registers 17 to 32: three per projection (the projection's columns), then one
  // translation row per projection from 29.
  static constexpr u32 kVertexRegister = 17;
  static constexpr u32 kVertexRows = 16;
  static constexpr u32 kTranslationRow = 12;
  static constexpr u32 kPixelRegister = 5;
  static constexpr u32 kPixelRows = 6;
  static constexpr f32 kMinFade = 0.01f;

  struct Projection {
    TextureRef texture;  // one loader use held; null: drawn with "Internal/White"
    f32 fade = 0.0f;
    mth::Matrix44 placement = {};   // relative to the object or bone
    mth::Matrix44 projection = {};  // orthographic box x bias
    s32 bone = -1;                  // -1: the object itself
    f32 value = 0.0f;
  };

  RX3_material_Projector();
  ~RX3_material_Projector() override;
  // The defaults (no projections; textures forgotten, not released), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases the diffuse, normal and projection textures
  // through the texture table; frees the stack's modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // No projection (and no forced projection): frees the packets and answers 0. Otherwise
  // the base update, then, when the set has an owner object, each projection's registers
  // from its current world placement, copied into the packet.
  u32 UpdateDrawPackets() override;
  // 0 without projection (and no forced projection); else 0x808088, or 0x20808088 with
  // diffuse or specular lighting.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return 2; }
  void Prepare() override;
  void RefreshUVModifiers() override { m_Stack.RefreshModifiers(); }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_Projector); }
  // The diffuse and normal textures, then the projection textures, those that are set.
  void CollectResources(PointerArray& resources) override;
  // Version, settings (bit 0x4 cleared); from version 1 the two texture groups, the
  // values, the blend preset and the stack. False when the stream ran short.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // 0xB0101: the projection count; other ids -1.
  s32 GetInt(u32 id) const override;
  // Adds a projection from the descriptor, attached to bone `bone` (as s32; negative: the
  // object) when `attach` is non-zero; answers the slot used. A descriptor with a zero
  // half width, half height or depth range is refused (-1, reported once).
  s32 SetProjDesc(const RX3_ProjDesc* descriptor, u32 bone, u32 attach) override;

  u32 GetProjectionCount() const { return m_ProjectionCount; }
  const Projection& GetProjection(u32 slot) const { return m_Projections[slot & 3]; }
  const f32* GetVertexBlock() const { return &m_Vertex[0][0]; }

  u32 m_Settings = 0;
  TextureRef m_Diffuse;
  u32 m_DiffuseEnable = 0;
  f32 m_DiffuseValues[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  TextureRef m_Normal;
  u32 m_NormalEnable = 0;
  f32 m_NormalValues[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_ValueP = 0.5f;
  u32 m_BlendPreset = kDefaultBlendPreset;
  f32 m_ValueQ = 0.0f;
  f32 m_ValueR = 1.0f;
  f32 m_ValueS = 1.0f;
  f32 m_ValueT = 0.5f;
  f32 m_ValueU = 0.0f;
  RX3_TextureStage m_Stack;

 protected:
  void BuildDrawPackets() override;
  // The value fields, the projections (textures without a reference) and a clone of the
  // stack; the packets are invalidated.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  bool HasProjection() const { return m_ProjectionCount > 0 || (m_Settings & kForceProjectionBit); }
  // The set's owner object, or null.
  RX3_SceneObject* OwnerObject() const;
  // The frame a projection is kept relative to: the object's world matrix, or bone x
  // skeleton. A bone the object does not have falls back to the object (reported once);
  // *bone becomes -1 then.
  void AttachmentFrame(const RX3_SceneObject& object, s32* bone, mth::Matrix44& out);
  void ReportOnce(bool* reported, const char* what, s32 number);

  u32 m_ProjectionCount = 0;
  u32 m_NextSlot = 0;
  Projection m_Projections[kMaxProjections];
  f32 m_Vertex[kVertexRows][4] = {};
  bool m_BlendReported = false;
  bool m_DegenerateReported = false;
  bool m_BoneReported = false;
};
