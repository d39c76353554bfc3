// The two sprite material kinds the renderer reaches directly: the GPU sprite material,
// whose fields the sprite generator and the sprite packs read, and the simple sprite
// material of the 2D renderer, whose textures, blend word and stamp it sets itself.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"

class GRD_SamplerState;

// "RX3_material_GPUSprite".
class RX3_material_GPUSprite : public RX3_Material {
 public:
  static constexpr u32 kOptionExtraFlag = 0x4;
  static constexpr u32 kFlagAtlas = 0x100;

  RX3_material_GPUSprite();

  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  // 0x20800088 with option bit 0x4, else 0x800088.
  u32 ComputeFlags() override;
  u32 GetDrawPacketCount() const override { return 1; }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_GPUSprite); }

  f32 m_SpriteLifetime = 1.0f;  // seconds
  u32 m_SpriteFlags = 0;        // bit 0x100: texture atlas
  u32 m_AtlasColumns = 1;
  u32 m_AtlasRows = 1;
  f32 m_SpriteRadius = 0.0f;  // margin of a sprite pack's bounds

 protected:
  // One packet with the kind's shader; the sprite packs draw their rings with it.
  void BuildDrawPackets() override;
  void CopyKindFields(const RX3_Material& source) override;
};

// "RX3_material_SimpleSprite": tinted, textured sprites and font glyphs with one or two
// textures sampled through one texture stage. Besides its draw packet it has an immediate
// path: the 2D renderer keeps one instance, writes each group's textures, second-texture
// enable word and blend preset into it, sets its addressing and binds it on the device.
class RX3_material_SimpleSprite : public RX3_Material {
 public:
  static constexpr u32 kComputeFlags = 8;
  static constexpr u32 kFlagsToClear = 67;
  static constexpr u32 kDefaultBlendPreset = 1;
  static constexpr u32 kColourRegister = 16;  // vertex register of colour x intensity
  // The kind's define index: the packet's transform blocks are active.
  static constexpr u32 kDefineUVTransform = 0;
  // Parameter ids of the colour's component 3.
  static constexpr u32 kIdAlpha = 2;
  static constexpr u32 kIdAlphaInStage = 0x10006;

  RX3_material_SimpleSprite();
  // Lets go of a sampler state Destroy did not release.
  ~RX3_material_SimpleSprite() override;
  // Every field back to its default, the sampler state rebuilt, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With a non-zero flag releases textures 0 and 1; always the sampler state and the
  // texture stage's modifiers; then frees the packets and deletes the material.
  void Destroy(u32 releaseFlag) override;
  u32 ComputeFlags() override { return m_Flags = kComputeFlags; }
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers textures 0 and 1 with the texture table.
  void Prepare() override;
  // The immediate stamp to 0 and the stage to recompute, then the base.
  void InvalidateDrawPackets() override;
  void RefreshUVModifiers() override;
  void CollectResources(PointerArray& resources) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SimpleSprite); }
  u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) override;
  // From version 6: texture 0's key and enable word, the colour (component 3 first), the
  // intensity, the texture stage and the blend preset; from version 7 texture 1's key and
  // enable word. Keys are requested through the resource loader.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Ids 2 and 0x10006 read and write the colour's component 3; others go to the base.
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;

  // Stores the two address modes and rebuilds the sampler state.
  void SetAddressModes(u8 addressU, u8 addressV);
  u8 GetAddressU() const { return m_AddressU; }
  u8 GetAddressV() const { return m_AddressV; }
  // The texture whose mip levels the sampler follows: texture 0, else texture 1.
  RX3_Texture* GetSamplerTexture() const { return m_FirstTexture ? m_FirstTexture : m_SecondTexture; }
  GRD_SamplerState* GetSamplerState() const { return m_Sampler; }
  RX3_TextureStage& GetStage() { return *m_Stage; }
  // Binds the material on the device for the 2D renderer's next draw: blend preset,
  // textures with the sampler state, colour, second-texture word, the stage's transform
  // and the shader.
  void Apply();
  const f32* GetImmediateColour() const { return m_ImmediateColour; }
  u32 GetImmediateSecondWord() const { return m_ImmediateSecond; }

  RX3_Texture* m_FirstTexture = nullptr;   // texture 0
  RX3_Texture* m_SecondTexture = nullptr;  // texture 1
  u32 m_FirstEnabled = 1;                  // texture 0's enable word
  u32 m_HasSecondTexture = 0;              // texture 1's enable word
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_Intensity = 1.0f;
  u32 m_BlendWord = kDefaultBlendPreset;   // a blend preset index
  s32 m_SpriteStamp = -1;  // the immediate stamp: -1 forces the next apply
  u32 m_FilterFlags = 1;

 protected:
  void BuildDrawPackets() override;
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void RebuildSampler();
  void TakeLoadedTextures();
  // Texture 0 when present and enabled, else the renderer's default texture.
  RX3_Texture* FirstTextureOrDefault() const;
  bool UsesSecondTexture() const { return m_SecondTexture && m_HasSecondTexture; }

  u8 m_AddressU = 1;
  u8 m_AddressV = 1;
  bool m_BlendReported = false;
  GRD_SamplerState* m_Sampler = nullptr;  // one use held
  RX3_TextureStage* m_Stage;              // owned
  f32 m_ImmediateColour[4] = {};
  u32 m_ImmediateSecond = 0;
  u32 m_LoadedTextures[2] = {};  // written by the resource loader
};
