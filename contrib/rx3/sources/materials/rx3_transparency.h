// The two alpha-blended kinds of the forward transparency pass.
// "RX3_material_PixelLitTransparency" ("material/pixelTransparency.fx") lights per pixel: a
// diffuse texture with colour, a detail layer with its mask, a shininess map with specular
// values, an environment map and a normal map. "RX3_material_VertexLitTransparency"
// ("material/vertexTransparency.fx") is the cheaper sibling lit per vertex: diffuse, detail
// and mask only. Both fade near the camera (basic, spheric and angular fades, one data
// record), can bias their depth, draw with a checked blend preset and pick their unlit
// technique while the renderer's forward-lighting state is unlit.
// Both follow the basic opaque material's pattern: textures are 32-bit references the
// resource loader fills, a texture is present once its device texture exists and used when
// it is present and enabled; the packet is built block by block and rebuilt lazily.
// Threads: as every material (written by its set's loader, then under the renderer lock).
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

// The blocks and rules both kinds share.
namespace RX3_Transparency {

using TextureRef = Keel::Ref32<RX3_Texture>;

// The registrar techniques of both kinds' tables: the lit one first.
constexpr u32 kTechniqueLit = 0;
constexpr u32 kTechniqueUnlit = 1;
// Data bytes of the near-fade record (the view-parameter record: values A, B, C and the
// mode byte, bit 0 basic, bit 1 spheric, bit 2 angular).
constexpr u32 kNearFadeBytes = 20;
// Data bytes of every packet (room for the tag record).
constexpr u32 kBaseDataBytes = 8;
// Pass-routing flags: the routing switch sends the kind to pass 2048, else 8; lit kinds add
// 0x20000000.
constexpr u32 kRoutedFlag = 2048;
constexpr u32 kPlainFlag = 8;
constexpr u32 kLitFlag = 0x20000000;
constexpr u32 kFlagsToClear = 65;
// Format code of the two-channel normal-map format.
constexpr u8 kFormatBC5 = 0x20;

// Diffuse texture with its colour; the detail layer and its mask (used only over a used
// diffuse texture).
struct DiffuseBlock {
  TextureRef texture;
  u32 enabled = 1;
  f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 intensity = 1.0f;
  TextureRef detail;
  u32 detailEnabled = 1;
  TextureRef detailMask;
  u32 detailMaskEnabled = 1;
};

// Depth-biased transparency and the three near fades.
struct FadingBlock {
  u32 depthBiased = 0;
  u32 basicNearFade = 0;
  u32 sphericNearFade = 0;
  u32 angularNearFade = 0;
  f32 depthBiasDistance = 0.01f;
  f32 nearFade[3] = {0.0f, 1.0f, 0.0f};  // values A, B, C
  bool AnyNearFade() const { return basicNearFade || sphericNearFade || angularNearFade; }
};

// The detail factor and three stored floats nothing reads.
struct DetailFactors {
  f32 factor = 0.5f;
  f32 unused[3] = {0.5f, 0.5f, 0.5f};
};

// Used textures of the diffuse block: diffuse, then detail over it, then the mask over that.
struct DiffuseUsage {
  bool diffuse, detail, detailMask;
};
DiffuseUsage ComputeDiffuseUsage(const DiffuseBlock& d);

}  // namespace RX3_Transparency

class RX3_material_PixelLitTransparency : public RX3_Material {
 public:
  using TextureRef = RX3_Transparency::TextureRef;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kInstanceColor,
    kUVTransform,
    kBasicNearFade,
    kSphericNearFade,
    kAngularNearFade,
    kDiffuseDetail,
    kDiffuseDetailMask,
    kShininessDefine,
    kBump,
    kNormalObjectSpace,
    kDepthBiasedTransp,
    kEnvMapTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kNormalMapBC5,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  enum Sampler : u32 {
    kSamplerDiffuse = 0,
    kSamplerDetail = 1,
    kSamplerDetailMask = 2,
    kSamplerShininess = 3,
    kSamplerEnvironment = 4,
    kSamplerNormalMap = 5,
  };
  static constexpr u32 kPacketTextures = 8;
  static constexpr u32 kVertexRegister = 17;
  static constexpr u32 kPixelStart = 5;
  static constexpr u32 kPixelRows = 5;
  static constexpr u32 kStages = 3;
  static constexpr u32 kDefaultBlendPreset = 1;
  // Below this version only the version word is read.
  static constexpr u32 kFirstVersion = 7;

  enum Param : u32 {
    kParamColour = 0x10001,  // SetFloat4 (x, y, z, w to components 2, 1, 0, 3); GetInt / SetInt packed
    kParamColourAlpha = 0x10006,
    kParamIntensity = 0x10016,
    kParamComponent0 = 0x10021,  // ... 0x10023: components 0 to 2
    kParamComponent3 = 0x10024,
    kParamSpecularPower = 0x30005,
    kParamShininess = 0x30006,
    kParamFresnel = 0x30007,
    kParamSecondColour = 0x70001,  // SetFloat4 (x, y, z to components 2, 1, 0)
    kParamLightingD = 0x90001,
    kParamLightingB = 0x90002,
  };

  struct Options {
    u32 diffuseLighting = 1;
    u32 specularLighting = 1;
    u32 routing = 0;
    u32 fogAllowed = 0;
    u32 instanceColour = 0;
  };
  struct ShininessBlock {
    TextureRef texture;
    u32 enabled = 1;
    f32 specularColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    f32 specularIntensity = 1.0f;
    f32 specularPower = 0.0f;
    f32 shininess = 0.0f;
    f32 fresnel = 0.0f;
    f32 environmentReflection = 0.8f;
    f32 valueD = 0.0f;
    f32 valueB = 0.0f;
  };
  struct EnvironmentBlock {
    TextureRef texture;
    u32 enabled = 1;
    f32 secondColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    f32 secondIntensity = 1.0f;
  };
  struct NormalMapBlock {
    TextureRef texture;
    u32 enabled = 1;
    u32 objectSpace = 0;
  };
  struct Usage {
    bool diffuse, detail, detailMask, shininess, environment, normalMap;
  };

  RX3_material_PixelLitTransparency();
  ~RX3_material_PixelLitTransparency() override;

  // Every field back to its default, the three stages emptied, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases the six textures through the texture table;
  // frees the three stages' modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // 2048 with the routing switch, else 8; 0x20000000 with diffuse or specular lighting.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return RX3_Transparency::kFlagsToClear; }
  // Registers each of the six textures that is set with the texture table.
  void Prepare() override;
  void GetMainTexture(RX3_MainTextureInfo& info) const override;
  void RefreshUVModifiers() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_PixelLitTransparency); }
  // The six textures, each when set, in the order Prepare registers them.
  void CollectResources(PointerArray& resources) override;
  // Versions 7 to 9 (below 7 only the version word); false when the stream ran short or a
  // stage could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat2(u32 id, f32 x, f32 y) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;
  s32 GetInt(u32 id) const override;
  u32 SetInt(u32 id, s32 value) override;

  static RX3_MatTemplate* FindTemplate();
  Usage ComputeUsage() const;
  // Transform blocks the packet needs (0 to 3).
  u32 CountTransformBlocks(const Usage& usage) const;

  u32 m_Lit = 0;  // 1 when the last build chose the lit technique
  Options m_Switches;
  RX3_Transparency::DetailFactors m_Detail;
  RX3_Transparency::DiffuseBlock m_Diffuse;
  ShininessBlock m_Shininess;
  EnvironmentBlock m_Environment;
  NormalMapBlock m_NormalMap;
  RX3_Transparency::FadingBlock m_Fading;
  RX3_TextureStage m_Stages[kStages];  // diffuse; detail; normal map and shininess
  u32 m_BlendPreset = kDefaultBlendPreset;

 protected:
  void BuildDrawPackets() override;
  // The blocks; the stages with their modifiers cloned. References are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void ListTextures(TextureRef* out[6]);
  RX3_TextureStage* ParamStage(u32 id);
  bool m_BlendReported = false;
};

class RX3_material_VertexLitTransparency : public RX3_Material {
 public:
  using TextureRef = RX3_Transparency::TextureRef;

  enum Define : u32 {
    kInstanceColor,
    kUVTransform,
    kBasicNearFade,
    kSphericNearFade,
    kAngularNearFade,
    kDiffuseDetail,
    kDiffuseDetailMask,
    kDepthBiasedTransp,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  static constexpr u32 kPacketTextures = 5;
  static constexpr u32 kVertexStart = 17;
  static constexpr u32 kVertexRows = 3;
  static constexpr u32 kPixelStart = 4;
  static constexpr u32 kPixelRows = 2;
  static constexpr u32 kStages = 2;
  static constexpr u32 kDefaultBlendPreset = 1;
  static constexpr u32 kBlendPresetForDefault = 18;  // what blend preset 1 draws with
  static constexpr u32 kFirstVersion = 6;

  enum Param : u32 {
    kParamAlpha = 2,
    kParamColour = 0x10001,
    kParamColourAlpha = 0x10006,
    kParamIntensity = 0x10016,
    kParamComponent0 = 0x10021,
    kParamComponent3 = 0x10024,
    kParamSecondColour = 0x70001,
  };

  RX3_material_VertexLitTransparency();
  ~RX3_material_VertexLitTransparency() override;

  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases the three textures; frees the two stages'
  // modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // 2048 with the routing switch, else 8; 0x20000000 while the material's unlit switch is 0.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return RX3_Transparency::kFlagsToClear; }
  void Prepare() override;
  void GetMainTexture(RX3_MainTextureInfo& info) const override;
  void RefreshUVModifiers() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_VertexLitTransparency); }
  void CollectResources(PointerArray& resources) override;
  // Versions 6 to 8 (below 6 only the version word).
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // The colour's ids; 0.0 for every other id.
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat2(u32 id, f32 x, f32 y) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;
  u32 SetInt(u32 id, s32 value) override;

  static RX3_MatTemplate* FindTemplate();
  u32 CountTransformBlocks(const RX3_Transparency::DiffuseUsage& usage) const;

  u32 m_Lit = 0;
  u32 m_Unlit = 0;
  u32 m_Routing = 0;
  u32 m_InstanceColour = 0;
  RX3_Transparency::DetailFactors m_Detail;
  RX3_Transparency::DiffuseBlock m_Diffuse;
  f32 m_SecondColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  RX3_Transparency::FadingBlock m_Fading;
  f32 m_ValueD = 0.0f;
  f32 m_ValueB = 0.0f;
  u32 m_BlendPreset = kDefaultBlendPreset;
  u32 m_FogAllowed = 1;
  RX3_TextureStage m_Stages[kStages];

 protected:
  void BuildDrawPackets() override;
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void ListTextures(TextureRef* out[3]);
  RX3_TextureStage* ParamStage(u32 id);
  bool m_BlendReported = false;
};
