// "RX3_material_SplashQuorrel", the Quorrel effect surface of "quorrel/SfxMat.fx": drawn
// into the G-buffer ("tech_GBuffer", blend mode 0) or forward with alpha blending
// ("tech_Forward", blend modes 1 to 4 select presets 37 to 40). On top of the basic kind:
// four scalars driven by curves or constants over the material's own clock, a flip-book
// over an atlas, geometric noise on the vertices, near and angular fades, and refraction
// through a copy of the back buffer. Up to four packets: the main one (slot 0), two depth
// packets for G-buffer materials (slots 1 and 2, the second for shadow maps) and the
// back-buffer copy (slot 3), listed before the main packet of a refracting material.
// The clock moves once per renderer frame, inside UpdateDrawPackets, which rewrites vertex
// register 17 of the main and depth packets in place. Each scalar's curve is a loader
// resource the material holds one use of.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_quorrelgroup.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

namespace mth {
struct Curve;
}

class RX3_material_SplashQuorrel : public RX3_Material {
 public:
  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kNormalMapBC5,
    kAlphaTest,
    kAlphaBlend,
    kBumpTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kDepthTransparency,
    kAnimatedTexture,
    kAnimatedBlend,
    kAnimatedLines,
    kParticleTime,
    kUVTransform,
    kEncoded,
    kGeomNoiseX,
    kGeomNoiseY,
    kGeomNoiseZ,
    kUV2Details,
    kRefraction1,
    kRefraction2,
    kRefractionAddAlpha,
    kRefractionMask,
    kAngularFade,
    kNearFade,
    kLightingToAlpha,
    kInstanceColor,
    kShadowMap,
    kSpriteLightingNoNormal,
    kSpriteLightingHalfNormal,
    kDontUseVertexColorRGB,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];
  enum Technique : u32 { kTechGBuffer, kTechForward, kTechZOnly, kTechBackBufferCopy, kTechOnlyRefract };

  // Settings bits.
  static constexpr u32 kKeepSmogBit = 0x4;
  static constexpr u32 kKeepFogBit = 0x8;
  static constexpr u32 kClockRunsBit = 0x10;
  static constexpr u32 kClockPeriodBit = 0x20;
  static constexpr u32 kAlphaTestBit = 0x40;
  static constexpr u32 kDiffuseLightingBit = 0x80;
  static constexpr u32 kSpecularLightingBit = 0x100;
  static constexpr u32 kDepthTransparencyBit = 0x200;
  static constexpr u32 kFlipBookBit = 0x400;
  static constexpr u32 kFlipBookBlendBit = 0x800;
  static constexpr u32 kParticleTimeBit = 0x1000;
  static constexpr u32 kKeepBoxEnvBit = 0x2000;
  static constexpr u32 kNoiseBWBit = 0x4000;
  static constexpr u32 kNoiseAmplitudeWBit = 0x8000;
  static constexpr u32 kNearFadeBit = 0x40000;
  static constexpr u32 kAngularFadeBit = 0x80000;
  static constexpr u32 kLightingToAlphaBit = 0x100000;
  static constexpr u32 kInstanceColorBit = 0x200000;
  static constexpr u32 kNoVertexColorBit = 0x400000;
  static constexpr u32 kDefaultSettings = 0xC;

  static constexpr u32 kGroups = 5;
  static constexpr u32 kScalars = 4;
  static constexpr u32 kFirstForwardPreset = 37;
  static constexpr u32 kForwardModes = 4;
  static constexpr u8 kFormatBC5 = 32;
  static constexpr f32 kDefaultWrap = 256.0f;
  static constexpr f32 kInverseTwoPi = 0.15915494f;
  // Vertex registers from 17: 7 rows, or 19 in particle-time mode; pixel rows from 5.
  static constexpr u32 kVertexRegister = 17;
  static constexpr u32 kVertexRows = 7;
  static constexpr u32 kParticleVertexRows = 19;
  static constexpr u32 kPixelRegister = 5;
  static constexpr u32 kPixelRows = 4;
  static constexpr u32 kInstanceColourRegister = 19;
  static constexpr u32 kRefractionSampler = 5;
  // Parameter ids.
  static constexpr u32 kParamClock = 28;
  static constexpr u32 kParamScalar0 = 29;  // to 32
  static constexpr u32 kParamAlpha = 0x10006;

  using CurveRef = Keel::Ref32<mth::Curve>;
  struct Scalar {
    CurveRef curve;  // one loader use held; null: the constant
    f32 constant;
  };

  RX3_material_SplashQuorrel();
  ~RX3_material_SplashQuorrel() override;
  // The defaults (curves released, stages emptied), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a texture table) releases the group textures; always releases the
  // curves and frees the stages' modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  u32 GetDrawPacketCount() const override;
  // UpdateDrawPackets, then the back-buffer packet (without 0x62), the main packet (without
  // 0x22 with depth packets) and the depth packets (without 0x4A, 0x68).
  u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags) override;
  // A stale packet is rebuilt; once per renderer frame the clock moves and register 17 of
  // the main and depth packets is rewritten.
  u32 UpdateDrawPackets() override;
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return m_BlendMode == 0 ? 8u : 0x60u; }
  void Prepare() override;
  // With alpha test and group 0 used: scalar 0 as reference, group 0's texture as atlas.
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override;
  // The clock back to 0 and stage A's modifiers refreshed.
  void RefreshUVModifiers() override;
  // The base copy, then one more use of each curve (whatever the flag).
  u32 CopyFrom(const RX3_Material* source, u32 addReferences) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SplashQuorrel); }
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 18. False when the stream ran short.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  // Scalar k at clock t: its curve's value, or the constant (times t for scalars 2, 3).
  f32 ScalarAt(u32 k, f32 t) const;
  // A curve with at least one key; one without keys counts as none.
  bool HasCurve(u32 k) const;
  bool RefractionOn() const;
  bool NoiseOn() const;
  bool DepthPacketsOn() const { return m_BlendMode == 0 && ((m_Settings & kAlphaTestBit) || NoiseOn()); }
  // The clock reduced as repeated subtraction of the wrap period would (in one step): a
  // clock above the period ends in (0, period]. Not finite: 0.
  static f32 WrapClock(f32 clock, f32 period);
  // The wrap period: the clock period with settings 0x20 when positive, otherwise 256.
  f32 WrapPeriod() const;
  // The three particle-time registers of scalar k: slopes, intercepts, breakpoints.
  void ParticleSegments(u32 k, f32 out[3][4]) const;
  const f32* GetVertexBlock() const { return &m_Vertex[0][0]; }

  f32 m_Clock = 0.0f;
  f32 m_ClockPeriod = 1.0f;
  u32 m_Settings = kDefaultSettings;
  u32 m_LastUpdateFrame = 0;
  u32 m_BlendMode = 1;
  u32 m_SpriteLighting = 0;
  RX3_QuorrelTextureGroup m_Groups[kGroups];
  Scalar m_Scalars[kScalars] = {};
  f32 m_ShadingA = 0.0f;
  f32 m_ShadingB = 1.0f;
  f32 m_ShadingC = 1.0f;
  f32 m_ShadingD = 0.5f;
  f32 m_ShadingE = 0.0f;
  f32 m_ShadingF = 1.0f;
  f32 m_FadeA = 1.0f;
  f32 m_FadeB = 1.0f;
  f32 m_AnimationRate = 1.0f;
  f32 m_FramesPerLine = 16.0f;
  f32 m_LineCount = 1.0f;
  RX3_TextureStage m_StageA;
  u32 m_DepthPacketsFlag = 0;
  u32 m_SecondUV = 0;
  u32 m_RefractionFlag = 0;
  f32 m_NoiseAmplitude[3] = {0.0f, 0.0f, 0.0f};
  f32 m_NoiseB[3] = {1.0f, 1.0f, 1.0f};
  f32 m_NoiseC[3] = {1.0f, 1.0f, 1.0f};
  u32 m_NoiseFlag = 0;
  RX3_TextureStage m_StageB;
  RX3_TextureStage m_StageC;
  f32 m_RefractionStrength = 1.0f;
  u32 m_RefractionOnly = 0;
  u32 m_RefractionMask = 0;

 protected:
  void BuildDrawPackets() override;
  // The value fields, the groups, the curve references (no use added here) and clones of
  // the three stages; the packets are invalidated.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void ReleaseCurves();
  void ScalarsRow(f32 row[4]) const;
  void FillVertexBlock();
  void FillPixelBlock(f32 rows[kPixelRows][4]) const;
  u32 VertexRows() const { return (m_Settings & kParticleTimeBit) ? kParticleVertexRows : kVertexRows; }
  // Sampler 0, stage A's transform, the vertex block, the shared defines, the effect and the
  // common finish: every packet of the kind.
  void SharedSetup(GRD_DrawPacket* packet, GRD_DefineMask& vs, GRD_DefineMask& ps);

  f32 m_Vertex[kParticleVertexRows][4] = {};
};
