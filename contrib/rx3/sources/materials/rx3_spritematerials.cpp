#include "contrib/rx3/sources/materials/rx3_spritematerials.h"

#include "engine/base/containers/pointerarray.h"

RX3_material_GPUSprite::RX3_material_GPUSprite() : RX3_Material("RX3_material_GPUSprite") {}

u32 RX3_material_GPUSprite::ComputeFlags() { return m_Flags = (m_Options & kOptionExtraFlag) ? 0x20800088u : 0x800088u; }

void RX3_material_GPUSprite::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_GPUSprite&>(source);
  m_SpriteLifetime = other.m_SpriteLifetime;
  m_SpriteFlags = other.m_SpriteFlags;
  m_AtlasColumns = other.m_AtlasColumns;
  m_AtlasRows = other.m_AtlasRows;
  m_SpriteRadius = other.m_SpriteRadius;
}

RX3_material_SimpleSprite::RX3_material_SimpleSprite() : RX3_Material("RX3_material_SimpleSprite") {}

void RX3_material_SimpleSprite::CollectResources(PointerArray& resources) {
  if (m_FirstTexture) resources.Append(m_FirstTexture);
  if (m_SecondTexture) resources.Append(m_SecondTexture);
}

u32 RX3_material_SimpleSprite::CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) {
  u32 count = 0;
  RX3_Texture* const bound[2] = {m_FirstTexture, m_HasSecondTexture ? m_SecondTexture : nullptr};
  for (u32 slot = 0; slot < 2 && count < capacity; ++slot) {
    if (!bound[slot]) continue;
    slots[count] = slot;
    textures[count] = bound[slot];
    ++count;
  }
  return count;
}

void RX3_material_SimpleSprite::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SimpleSprite&>(source);
  m_FirstTexture = other.m_FirstTexture;
  m_SecondTexture = other.m_SecondTexture;
  m_HasSecondTexture = other.m_HasSecondTexture;
  m_BlendWord = other.m_BlendWord;
  m_SpriteStamp = other.m_SpriteStamp;
  m_AddressU = other.m_AddressU;
  m_AddressV = other.m_AddressV;
  m_SamplerTexture = other.m_SamplerTexture;
}

void RX3_material_SimpleSprite::SetAddressModes(u8 addressU, u8 addressV) {
  m_AddressU = addressU;
  m_AddressV = addressV;
  m_SamplerTexture = m_FirstTexture ? m_FirstTexture : m_SecondTexture;
}
