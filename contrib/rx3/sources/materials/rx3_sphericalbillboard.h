// "RX3_material_SphericalBillboard": camera-facing billboards drawn in the forward pass with
// "tech_RenderForward". One texture (sampler 0, the renderer's default texture when absent),
// a colour cycle driven by the engine clock, optional soft intersection with the scene depth
// (flat or spherical), an optional fade near the camera, and the texture read plainly, as a
// 2D atlas or as a volume texture. The clock-driven constants are rewritten in packet 0 on
// every UpdateDrawPackets, so the cycle runs without rebuilds.
// Texture B, its enable word and group B are read, kept and copied but never bound; texture
// B's use is counted and given back with texture A's.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class RX3_material_SphericalBillboard : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // Bits of the settings word.
  enum Setting : u32 {
    kSettingWideFlag = 0x1,      // ComputeFlags answers 0x800 instead of 8
    kSettingExtraFlag = 0x2,     // ComputeFlags adds 0x20000000
    kSettingOpaqueZ = 0x20,      // with depth fading
    kSettingSplatGreen = 0x80,
    kSettingDepthFlat = 0x100,   // depth fading, flat
    kSettingDepthSphere = 0x200, // depth fading, spherical; wins over the flat form
    kSettingNearClipFade = 0x400,  // with depth fading
    kSettingAtlas = 0x800,
    kSettingVolume = 0x1000,     // wins over the atlas
  };
  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kDefineOpaqueZ,
    kDefineNearClipFade,
    kDefineSplatGreen,
    kDefineSimpleDepth,
    kDefineSpherical,
    kDefineAtlas,
    kDefineVolume,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  static constexpr u32 kDefaultBlendPreset = 1;
  static constexpr u32 kFlagsToClear = 0x43;
  static constexpr u32 kSamplerPreset = 2;
  static constexpr u32 kCameraRegister = 17;   // three rows of the context's camera matrix
  static constexpr u32 kVertexRegister = 100;  // frame arithmetic
  static constexpr u32 kPixelRegister = 4;     // 4: tint and fades, 5: the colour cycle
  static constexpr u32 kDataBytes = 16;
  // Phase steps of the colour cycle's second and third components.
  static constexpr f32 kCycleStep1 = 1.0466667f;
  static constexpr f32 kCycleStep2 = 2.0933335f;

  RX3_material_SphericalBillboard();
  ~RX3_material_SphericalBillboard() override;

  // Every field back to its default (empty stacks, no textures), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases texture A through the texture table; frees
  // both stacks' modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // The base update, then on every call vertex register 100 and pixel registers 4 and 5 of
  // packet 0 rewritten from the clock. Answers the base update's result.
  u32 UpdateDrawPackets() override;
  // 8, or 0x800 with setting 0x1; 0x20000000 with setting 0x2; always 0x800000.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers texture A with the texture table.
  void Prepare() override;
  // Stack A and texture A when it has a device texture and its enable word is set.
  void GetMainTexture(RX3_MainTextureInfo& info) const override;
  void RefreshUVModifiers() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SphericalBillboard); }
  // Texture A when set.
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 7; older versions are brought forward after reading. False when the
  // stream ran short or a stack could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  // The frame count the arithmetic divides by: 0 counts as 1.
  f32 FrameDivisor() const { return m_FrameCount != 0.0f ? m_FrameCount : 1.0f; }
  // (1 / frames, frames, (1 / frames) x 256 / 255, rate).
  void ComputeVertexConstant(f32 out[4]) const;
  // Register 4: (tint, fade near, fade far, the viewport's near distance); register 5: the
  // colour cycle at phase rate x engine clock and the atlas word.
  void ComputePixelConstants(f32 out[8]) const;

  u32 m_Settings = 0;
  TextureRef m_TextureA;
  u32 m_TextureAEnabled = 0;
  f32 m_GroupA[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  RX3_TextureStage m_StackA;
  u32 m_BlendPreset = kDefaultBlendPreset;
  f32 m_Tint = 1.0f;
  f32 m_DepthFadeNear = 0.01f;
  f32 m_DepthFadeFar = 0.25f;
  TextureRef m_TextureB;
  u32 m_TextureBEnabled = 0;
  f32 m_GroupB[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  RX3_TextureStage m_StackB;
  f32 m_Rate = 1.0f;
  f32 m_FrameCount = 1.0f;

 protected:
  void BuildDrawPackets() override;
  // The value fields and both stacks (modifiers cloned); references are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();

  bool m_BlendReported = false;
};
