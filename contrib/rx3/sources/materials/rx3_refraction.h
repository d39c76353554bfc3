// "RX3_material_Refraction": draws an object's screen-space perturbation into the refraction
// perturbation image with "tech_Refraction" of "postprocess/refraction_3DPass.fx". A
// distortion texture (sampler 0) and an optional second texture (sampler 1) perturb the
// image by the strength (pixel register 0); the distortion texture can play as a flip-book
// (vertex register 16: frame count, 1 / frame count, 0, speed x engine clock), refreshed in
// place once per renderer frame without a rebuild. Its flags word carries 0x10, which puts
// it on the view's refraction list, only while distortion is enabled: a material without a
// distortion texture turns it off at its first build.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class RX3_material_Refraction : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kUVTransform,
    kAnimatedTexture,
    kAnimatedBlend,
    kDistoAlphaChannelMask,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];
  static constexpr u32 kTechnique = 0;
  static constexpr u32 kSamplerDistortion = 0;
  static constexpr u32 kSamplerSecond = 1;
  static constexpr u32 kAnimationRegister = 16;
  static constexpr u32 kStages = 2;
  // Flags: 0x80 always, 0x10 (the refraction list) while distortion is enabled.
  static constexpr u32 kBaseFlags = 0x80;
  static constexpr u32 kRefractionListFlag = 0x10;
  static constexpr u32 kFlagsToClear = 2;
  // Animation flags.
  static constexpr u32 kAnimatedTextureBit = 0x1;
  static constexpr u32 kAnimatedBlendBit = 0x2;
  // Distortion texture formats whose alpha can carry the mask: A8R8G8B8 and DXT5.
  static constexpr u8 kFormatA8R8G8B8 = 0;
  static constexpr u8 kFormatDXT5 = 11;
  // Parameter ids.
  static constexpr u32 kParamStrength = 0x100001;  // GetFloat, SetFloat
  static constexpr u32 kParamStageGroup = 0x80;    // ids 0x800000 to 0x80FFFF: stage values

  RX3_material_Refraction();
  ~RX3_material_Refraction() override;

  // The defaults (both texture references cleared), both stages initialised, then the
  // packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer present) releases both textures; frees both stages'
  // modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // The base update; then, once per renderer frame, the animation constant rewritten in
  // place from the engine clock.
  u32 UpdateDrawPackets() override;
  // 0x80, and 0x10 while distortion is enabled.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  void RefreshUVModifiers() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_Refraction); }
  // The distortion texture, then the second texture, each when set.
  void CollectResources(PointerArray& resources) override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat2(u32 id, f32 x, f32 y) override;
  u32 SetInt(u32 id, s32 value) override;

  static RX3_MatTemplate* FindTemplate();
  // Transform blocks the packet needs: 2 when stage 1 needs one, else 1 when stage 0 does.
  u32 CountTransformBlocks() const;
  // The animation constant of now: frame count (0 counts as 1), its inverse, 0 and speed x clock.
  void AnimationConstant(f32 out[4]) const;

  RX3_TextureStage m_Stages[kStages];
  TextureRef m_Distortion;
  TextureRef m_Second;
  u32 m_DistortionEnabled = 1;
  u32 m_SecondEnabled = 0;
  u32 m_AlphaMask = 0;
  f32 m_Strength = 0.2f;
  f32 m_Unused[3] = {0.2f, 0.0f, 0.0f};  // stored in the file, not drawn with
  u32 m_AnimationFlags = 0;
  f32 m_FrameCount = 16.0f;
  f32 m_Speed = 1.0f;
  u32 m_ConstantFrame = 0;  // the renderer frame whose clock the animation constant holds

 protected:
  void BuildDrawPackets() override;
  // The values and both stages with their modifiers cloned, then an invalidation.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // The stages a stage parameter reaches: stage 0, and stage 1 with the second texture on.
  template <typename Apply>
  void ForParamStages(Apply apply);
};
