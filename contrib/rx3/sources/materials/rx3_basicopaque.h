// "RX3_material_BasicOpaque", the standard opaque surface of "material/basicOpaque.fx": a
// diffuse texture with colour, detail and mask layers, a tangent- or object-space normal map
// with a detail layer, a shininess map with a detail layer and a block of lighting values.
// It draws with one packet (slot 0): "tech_CreateGBufMono" fills the G-buffer in deferred
// rendering, "tech_ForwardRender" shades directly in forward rendering. The packet build
// goes block by block in a fixed order (samplers, constants, defines, transforms); the
// other kinds follow the same pattern with their own blocks.
// Textures are held as 32-bit references the resource loader fills when they arrive; a
// texture counts as present once its device texture exists and as used when it is present
// and its enabled word is non-zero. A texture that arrives later shows at the next rebuild
// (after an invalidation or a generation change).
// Threads: as every material (written by its set's loader, then under the renderer lock).
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class RX3_material_BasicOpaque : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kColor2Mod,
    kUV2Details,
    kAtlas,
    kNormalMapBC5,
    kNormalObjectSpace,
    kInstanceColor,
    kUVTransform,
    kDiffuseDetailTexture,
    kDiffuseDetailMaskTexture,
    kMask,
    kMaskTexture,
    kShininess,
    kShininessTexture,
    kShininessDetailTexture,
    kShininessDetailMaskTexture,
    kFresnel,
    kBumpTexture,
    kBumpDetailTexture,
    kBumpDetailMaskTexture,
    kXYZMapping,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];
  // The registrar's techniques.
  static constexpr u32 kTechniqueGBuffer = 0;
  static constexpr u32 kTechniqueForward = 1;

  // Sampler indices of the packet.
  enum Sampler : u32 {
    kSamplerDiffuse = 0,
    kSamplerDetail = 1,
    kSamplerDetailMask = 2,
    kSamplerBump = 3,
    kSamplerBumpDetail = 4,
    kSamplerBumpDetailMask = 5,
    kSamplerShininess = 6,
    kSamplerShininessDetail = 7,
    kSamplerShininessDetailMask = 8,
    kSamplerMask = 10,
  };
  // Packet room and registers.
  static constexpr u32 kPacketTextures = 10;
  static constexpr u32 kPixelRows = 6;
  static constexpr u32 kVertexRegister = 12;
  static constexpr u32 kStages = 3;
  // Flags word: 0x40 opaque, 0x20 the G-buffer route, 0x1 alpha-tested.
  static constexpr u32 kBaseFlags = 0x60;
  static constexpr u32 kAlphaTestFlag = 0x1;
  static constexpr u32 kFlagsToClear = 8;
  // Format code of the two-channel normal-map format.
  static constexpr u8 kFormatBC5 = 0x20;
  // Options bit sent as the fresnel value while the current render context asks for it.
  static constexpr u32 kOptionContextBit = 0x20;
  // Loaded versions: below kFirstVersion only the version word is read.
  static constexpr u32 kFirstVersion = 15;

  // Parameter ids.
  enum Param : u32 {
    kParamDiffuseColor = 0x10001,  // SetFloat4 (x, y, z to components 3, 2, 1), GetInt / SetInt packed
    kParamDiffuseColor4 = 0x10002,
    kParamAlphaReference = 0x10003,
    kParamDiffuseIntensity = 0x10004,
    kParamDiffuseComponent1 = 0x10021,  // ... 0x10024: components 1 to 4
    kParamSpecularPower = 0x30005,
    kParamShininess = 0x30006,
    kParamFresnel = 0x30007,
    kParamDetailShininess = 0x40005,
    kParamBumpDetailScale = 0x60005,
    kParamLightingD = 0x90001,
    kParamLightingB = 0x90002,
  };

  // Stage 0 is the diffuse block's, stage 1 the detail stage block's, stage 2 the
  // detail-mask stage block's.
  struct DiffuseBlock {
    u32 enabled = 1;
    u32 alphaTest = 0;
    u32 detailEnabled = 1;
    u32 detailMaskEnabled = 1;
    u32 maskEnabled = 1;
    TextureRef texture;
    f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // components 1 to 4
    f32 intensity = 1.0f;
    TextureRef detail;
    f32 detailColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    f32 detailIntensity = 1.0f;
    f32 detailBlend = 0.5f;
    TextureRef detailMask;
    TextureRef mask;
    f32 alphaReference = 0.5f;
  };
  struct DetailStageBlock {
    u32 uv2 = 0;  // the detail layers use the second coordinate set
  };
  struct ShininessBlock {
    TextureRef texture;
    u32 enabled = 1;
    f32 shininess = 1.0f;
    TextureRef detail;
    u32 detailEnabled = 1;
    f32 detailShininess = 0.5f;
    u32 detailMaskEnabled = 1;
  };
  struct BumpBlock {
    TextureRef texture;
    TextureRef detail;
    f32 detailScale = 0.5f;
    u32 enabled = 1;
    u32 detailEnabled = 1;
    u32 detailMaskEnabled = 1;
    u32 objectSpace = 0;
  };
  struct DetailMaskStageBlock {
    TextureRef sharedMask;  // the bump and shininess detail layers' mask
  };
  struct LightingBlock {
    f32 specularPower = 12.0f;
    f32 valueB = 0.0f;
    f32 valueD = 0.0f;
    f32 fresnel = 1.0f;
  };
  struct ExtraBlock {
    TextureRef texture;  // loaded, registered and released with the material; never bound
    u32 word = 1;
  };

  // What the packet build finds of the textures: each "used" is present and enabled.
  struct Usage {
    bool diffuse, detail, detailMask, mask;
    bool bump, bumpDetail, bumpDetailMask;
    bool shininess, shininessDetail, shininessDetailMask;
  };

  RX3_material_BasicOpaque();
  ~RX3_material_BasicOpaque() override;

  // With the flag (and a renderer present) releases the ten textures through the texture
  // table; frees the three stages' modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // 0x60, 0x1 with alpha test, each stage's projection flag.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers each of the ten textures that is set with the texture table.
  void Prepare() override;
  // With alpha test and the mask (else the diffuse texture) used: the reference, stage 0,
  // that texture, slot 0 and the scale 1 / atlas width (a width of 0 counts as 1).
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override;
  void GetMainTexture(RX3_MainTextureInfo& info) const override;
  void GetSamplerMap(s8 map[kSamplerChannels]) const override;
  void RefreshUVModifiers() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_BasicOpaque); }
  // The ten textures, each when set, in the order Prepare registers them.
  void CollectResources(PointerArray& resources) override;
  // Versions 15 to 20; false when the stream ran short or a stage could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat2(u32 id, f32 x, f32 y) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;
  s32 GetInt(u32 id) const override;
  u32 SetInt(u32 id, s32 value) override;

  // The kind's registrar, found by its class name.
  static RX3_MatTemplate* FindTemplate();
  Usage ComputeUsage() const;
  // Transform blocks the packet needs (0 to 3).
  u32 CountTransformBlocks(const Usage& usage) const;
  // The texture sampler 0 binds for a used diffuse texture: the renderer's override texture
  // under project 1 for materials that are not level-design materials, else the diffuse.
  RX3_Texture* DiffuseBinding() const;
  // 1 / atlas width and 1 / atlas height, 0 read as 1.
  f32 AtlasScaleU() const { return 1.0f / static_cast<f32>(m_AtlasWidth ? m_AtlasWidth : 1); }
  f32 AtlasScaleV() const { return 1.0f / static_cast<f32>(m_atlasChannelUV2Size ? m_atlasChannelUV2Size : 1); }

  RX3_TextureStage m_Stages[kStages];
  DiffuseBlock m_Diffuse;
  DetailStageBlock m_Detail;
  ShininessBlock m_Shininess;
  BumpBlock m_Bump;
  DetailMaskStageBlock m_DetailMask;
  LightingBlock m_Lighting;
  ExtraBlock m_Extra;
  u32 m_Color2Mod = 0;
  u32 m_AtlasEnabled = 0;
  u32 m_useInstanceColor = 0;
  u32 m_isLevelDesignMaterial = 0;
  u32 m_AtlasWidth = 1;
  u32 m_atlasChannelUV2Size = 1;  // atlas height

 protected:
  // Slot 0: transform blocks, binding, samplers and defines, constants, then the finishes.
  void BuildDrawPackets() override;
  // The blocks; the stages with their modifiers cloned. References are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  // The ten texture references in the order Prepare and CollectResources name them.
  void ListTextures(TextureRef* out[10]);
  // The diffuse block's fields from its texture to the detail intensity (both layouts share them).
  bool LoadDiffuseFields(StreamReader& reader, DataFileHeader* header);
  bool LoadLegacy(StreamReader& reader, DataFileHeader* header);
  bool LoadBlocks(StreamReader& reader, DataFileHeader* header, u32 version);
  // The stage of a parameter group (1 stage 0, 2 stage 1), or null.
  RX3_TextureStage* ParamStage(u32 id);
};
