// The two sprite material kinds the renderer reaches directly: the GPU sprite material,
// whose fields the sprite generator and the sprite packs read, and the simple sprite
// material of the 2D renderer, whose textures, blend word and stamp it sets itself.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"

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
  void CopyKindFields(const RX3_Material& source) override;
};

// "RX3_material_SimpleSprite".
class RX3_material_SimpleSprite : public RX3_Material {
 public:
  RX3_material_SimpleSprite();

  void Prepare() override {}
  void CollectResources(PointerArray& resources) override;
  // 8 for this kind.
  u32 ComputeFlags() override { return m_Flags = 8; }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SimpleSprite); }
  u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) override;

  // Stores the two address modes and takes the sampler from the first texture, or the
  // second when there is no first.
  void SetAddressModes(u8 addressU, u8 addressV);
  u8 GetAddressU() const { return m_AddressU; }
  u8 GetAddressV() const { return m_AddressV; }
  RX3_Texture* GetSamplerTexture() const { return m_SamplerTexture; }

  RX3_Texture* m_FirstTexture = nullptr;
  RX3_Texture* m_SecondTexture = nullptr;
  u32 m_HasSecondTexture = 0;  // 1 when a second texture is set
  u32 m_BlendWord = 0;         // a blend preset index
  s32 m_SpriteStamp = -1;      // -1 forces the next apply

 protected:
  void CopyKindFields(const RX3_Material& source) override;

 private:
  u8 m_AddressU = 0;
  u8 m_AddressV = 0;
  RX3_Texture* m_SamplerTexture = nullptr;
};
