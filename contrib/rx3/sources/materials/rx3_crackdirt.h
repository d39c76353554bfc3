// "RX3_material_CrackDirt", an overlay of cracks and dirt blended over what is already
// drawn. In deferred rendering "tech_CrackDirt_GM" of "material/crackDirt.fx" writes into
// up to four colour targets at once, only into the targets its enabled layers feed; in
// forward rendering "tech_CrackDirt_FW" draws over the shaded scene. Five texture layers
// (diffuse, normal map, specular, mask, noise), a distance fade and a blend mode (alpha,
// additive or multiplicative) make one packet (slot 0).
// Its registrar keeps 3 x 32 shared blend states, built when the kind resolves, so that a
// build picks a prepared state instead of asking the device's state cache.
// Textures are held as 32-bit references the resource loader fills when they arrive; a
// layer is used once its texture has arrived (a device texture) and its enabled word is
// non-zero. Threads: as every material; the registrar as every registrar.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/rx3_templates.h"

class GRD_BlendDesc;
class GRD_BlendState;

// The kind's registrar: the common lookups plus the blend-state cache, entry (group, j).
// Group 0 blends SrcAlpha / InvSrcAlpha, group 1 SrcAlpha / One, group 2 Zero / SrcColor
// (white fog); entry j's bits choose the colour targets written.
class RX3_CrackDirtTemplate : public RX3_MatKindRegistrar {
 public:
  static constexpr u32 kGroups = 3;
  static constexpr u32 kEntries = 32;

  explicit RX3_CrackDirtTemplate(const RX3_MatKindTable& table);
  ~RX3_CrackDirtTemplate() override;

  // Drops the cache's entries without releasing them; the state byte stays as it is.
  void ResetState() override;
  // Releases every set entry and marks the kind unresolved, so that a renderer made later
  // in the process resolves it (and builds its cache) again.
  void Shutdown() override;
  // The lookups of every kind, then the entries still null built through the renderer's
  // device (none without a renderer). While the effect is unknown this runs every frame
  // and builds nothing new.
  void Resolve() override;

  // The entry, or null (not built, or out of range).
  GRD_BlendState* GetBlendState(u32 group, u32 entry) const;
  // The 16 colour-write bits of entry j: red, green and blue of the targets its bits name.
  static u32 WriteMask(u32 entry);
  static void Describe(u32 group, u32 entry, GRD_BlendDesc* desc);
  // The kind's registrar (the one made with the kind table), or null.
  static RX3_CrackDirtTemplate* Get();

 private:
  GRD_BlendState* m_Cache[kGroups][kEntries] = {};
};

class RX3_material_CrackDirt : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kDiffuse,
    kSpecular,
    kBump,
    kNormalMapBC5,
    kUV2Details,
    kUVTransform,
    kUnbiasAlbedo,
    kMask,
    kDxt1Diffuse,
    kNoise,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];
  static constexpr u32 kTechniqueGBuffer = 0;
  static constexpr u32 kTechniqueForward = 1;

  enum Sampler : u32 {
    kSamplerNormalMap = 0,
    kSamplerDiffuse = 3,
    kSamplerSpecular = 4,
    kSamplerMask = 5,
    kSamplerNoise = 6,
  };
  static constexpr u32 kPacketTextures = 6;
  static constexpr u32 kPixelRows = 3;
  static constexpr u32 kVertexRegister = 12;
  static constexpr u32 kInstanceColourRegister = 19;
  static constexpr u32 kDataBytes = 16;
  // Blend modes with a group of their own (every other mode blends by alpha).
  static constexpr u32 kBlendAdditive = 5;
  static constexpr u32 kBlendMultiply = 11;
  // The cache entry forward rendering draws with.
  static constexpr u32 kForwardEntry = 16;
  // Flags word: forward rendering, the three-target step (diffuse used), the two-target one.
  static constexpr u32 kForwardFlag = 0x20000000;
  static constexpr u32 kDiffuseFlag = 0x400;
  static constexpr u32 kNoDiffuseFlag = 0x200;
  static constexpr u32 kFlagsToClear = 2;
  static constexpr u8 kFormatBC5 = 32;
  static constexpr u8 kFormatDXT1 = 9;
  // Below this version only the version word is read.
  static constexpr u32 kFirstVersion = 7;
  // Both ids read and write diffuse colour component 3.
  static constexpr u32 kParamDiffuseAlpha = 2;
  static constexpr u32 kParamDiffuseAlphaGroup = 0x10006;
  // The fade start kept below the end, so that the fade's divisor is never zero there.
  static constexpr f32 kFadeMargin = 0.001f;

  struct DiffuseBlock {
    TextureRef texture;
    u32 enabled = 1;
    f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    f32 intensity = 1.0f;
  };
  struct MaskBlock {
    TextureRef texture;
    u32 enabled = 1;
  };
  struct NoiseBlock {
    TextureRef texture;
    u32 enabled = 0;
    f32 values[3] = {2.0f, 0.5f, 0.0f};
  };
  // The colour and intensity are stored in the file and not used.
  struct SpecularBlock {
    TextureRef texture;
    u32 enabled = 1;
    f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    f32 intensity = 1.0f;
  };
  // The values are stored, not used.
  struct NormalMapBlock {
    TextureRef texture;
    u32 enabled = 0;
    f32 values[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  };
  // Which layers the build finds used.
  struct Usage {
    bool diffuse, specular, normalMap, mask, noise;
  };

  RX3_material_CrackDirt();
  ~RX3_material_CrackDirt() override;

  // Every field back to its default (an empty stage), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer present) releases the five textures through the texture
  // table; frees the stage's modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // 0x20000000 in forward rendering; 0x400 with the diffuse layer used, else 0x200.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers the five textures that are set with the texture table.
  void Prepare() override;
  void GetMainTexture(RX3_MainTextureInfo& info) const override;
  // Channel 0 on sampler 3, channel 2 on 0, channel 4 on 4, whatever is enabled.
  void GetSamplerMap(s8 map[kSamplerChannels]) const override;
  // The blend mode the last build used.
  void GetUserWord(u32* word) const override { *word = m_BlendModeInUse; }
  void RefreshUVModifiers() override { m_Stage.RefreshModifiers(); }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_CrackDirt); }
  // The diffuse, mask, specular, normal-map and noise textures, each when set.
  void CollectResources(PointerArray& resources) override;
  // Versions 7 to 10 (older ones: the version word only); false when the stream ran short
  // or the stage could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;

  static RX3_MatTemplate* FindTemplate();
  Usage ComputeUsage() const;
  // Vertex register 12: (x, y) with x d^2 + y = 1 at the fade start and 0 at the end.
  void ComputeFade(f32 out[4], bool forward) const;
  // The cache group of a blend mode and the entry of the layers in use.
  static u32 BlendGroup(u32 blendMode);
  u32 BlendEntry(const Usage& usage, bool forward) const;

  u32 m_BlendModeInUse = 0;
  u32 m_UV2Details = 0;
  RX3_TextureStage m_Stage;
  DiffuseBlock m_Diffuse;
  MaskBlock m_Mask;
  NoiseBlock m_Noise;
  SpecularBlock m_Specular;
  NormalMapBlock m_NormalMap;
  f32 m_Unused4[4] = {};
  f32 m_FadeStart = 30.0f;
  f32 m_FadeEnd = 50.0f;
  u32 m_Unused3[3] = {};
  f32 m_OverallFactor = 1.0f;
  f32 m_ThresholdCentre = 0.5f;
  f32 m_ThresholdWidth = 0.5f;
  f32 m_Unused2[2] = {1.0f, 0.5f};
  u32 m_BlendMode = 0;

 protected:
  void BuildDrawPackets() override;
  // The value fields and the stage (modifiers cloned); references are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void ListTextures(TextureRef* out[5]);
};
