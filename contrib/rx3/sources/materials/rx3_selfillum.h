// "RX3_material_SelfIllum", the light a surface emits by itself: "tech_RenderSelfIllum" of
// "material/selfIllumOpaque.fx" blends its colour over the frame, by default with the
// renderer's RGB-only blend preset 27 (presets stored in files are read as their RGB-only
// counterparts, so alpha stays untouched); with its transparency switch it is routed like
// a transparent material. One packet (slot 0) with a diffuse and a detail texture.
// A SelfIllum can also be made from a BasicOpaque: CopyFrom turns the opaque material's
// diffuse layer into an additive self-illumination layer.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class RX3_material_SelfIllum : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 { kToneMapOnTheFly, kUVTransform, kDefineCount };
  static const char* const kDefineNames[kDefineCount];

  // Blend presets: the default (RGB only, no blending), the one with the alpha-tested
  // packet's flags, and the additive one a converted BasicOpaque draws with.
  static constexpr u32 kDefaultBlendPreset = 27;
  static constexpr u32 kAdditiveBlendPreset = 26;
  static constexpr u32 kConvertedBlendPreset = 28;
  static constexpr u32 kPixelRows = 3;
  static constexpr u32 kPixelBools = 2;
  // Flags word: the transparent kinds' routing word, and this kind's own two.
  static constexpr u32 kTransparentFlags = 8;
  static constexpr u32 kFlags = 0x100;
  static constexpr u32 kBlendFreeFlags = 0x120;
  static constexpr u32 kTransparentFlagsToClear = 2;

  // Parameter ids.
  enum Param : u32 {
    kParamColour = 0x10001,         // SetFloat4: x, y, z, w to components 2, 1, 0, 3
    kParamColourComponent0 = 0x10021,  // ... 0x10024: components 0 to 3
    kParamSecondColour = 0x70001,   // SetFloat4: x, y, z to components 2, 1, 0
    kParamSecondIntensity = 0x70005,
  };

  RX3_material_SelfIllum();
  ~RX3_material_SelfIllum() override;

  // Every field back to its default (no textures, an empty stage), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer present) releases both textures through the texture
  // table; frees the stage's modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // 8 with the transparency switch; otherwise 0x120 for presets 27 and 26, else 0x100.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return m_Transparency ? kTransparentFlagsToClear : 0u; }
  // Registers both textures that are set with the texture table.
  void Prepare() override;
  // With alpha test: the reference, the stage, and the diffuse texture (else the detail
  // texture) when it has arrived and is enabled; whatever the blend preset.
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override;
  void GetSamplerMap(s8 map[kSamplerChannels]) const override;
  void RefreshUVModifiers() override { m_Stage.RefreshModifiers(); }
  // A SelfIllum is copied as every kind; a BasicOpaque (class name compared with case) is
  // converted: its first three diffuse colour components with alpha 1.0, its alpha test,
  // reference and diffuse enabled word, its diffuse texture (one more loader reference,
  // registered with the texture table) and stage 0, drawn with the additive RGB-only
  // preset 28. Either way the packets held are invalidated. 0, nothing changed, otherwise.
  u32 CopyFrom(const RX3_Material* source, u32 addReferences) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SelfIllum); }
  // The diffuse and detail textures, each when set.
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 3; false when the stream ran short or the stage could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // GetFloat stays the base's: every id reads -1.0.
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  static RX3_MatTemplate* FindTemplate();
  // The RGB-only preset a stored preset index stands for; other indices as they are.
  static u32 TranslateBlendPreset(u32 stored);
  // The packet tests alpha: a diffuse texture, alpha test, no transparency, preset 27.
  bool IsPacketAlphaTested() const;

  u32 m_BlendPreset = kDefaultBlendPreset;
  f32 m_SecondAlphaFactor = 1.0f;
  u32 m_Transparency = 0;
  TextureRef m_Diffuse;
  u32 m_DiffuseEnabled = 1;
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_Version1Value = 1.0f;  // read from version-1 files only, not used
  u32 m_AlphaTest = 0;
  f32 m_AlphaReference = 0.5f;
  TextureRef m_Detail;
  u32 m_DetailEnabled = 1;  // 0 or 1
  f32 m_SecondColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_SecondIntensity = 1.0f;
  f32 m_SecondScale = 1.0f;
  RX3_TextureStage m_Stage;

 protected:
  void BuildDrawPackets() override;
  // The value fields and the stage (modifiers cloned); references are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // The conversion of a BasicOpaque's diffuse layer.
  void ConvertFrom(const RX3_Material& opaque);

  bool m_BlendReported = false;
};
