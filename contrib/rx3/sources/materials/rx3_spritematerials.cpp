#include "contrib/rx3/sources/materials/rx3_spritematerials.h"

#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texslots.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "keel/memory/ref32.h"

RX3_material_GPUSprite::RX3_material_GPUSprite() : RX3_Material("RX3_material_GPUSprite") {}

u32 RX3_material_GPUSprite::ComputeFlags() { return m_Flags = (m_Options & kOptionExtraFlag) ? 0x20800088u : 0x800088u; }

void RX3_material_GPUSprite::BuildDrawPackets() {
  ComputeFlags();
  const GRD_DrawPacket::Request request = {0, 0, 0, 0, 0, 0, nullptr, GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

void RX3_material_GPUSprite::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_GPUSprite&>(source);
  m_SpriteLifetime = other.m_SpriteLifetime;
  m_SpriteFlags = other.m_SpriteFlags;
  m_AtlasColumns = other.m_AtlasColumns;
  m_AtlasRows = other.m_AtlasRows;
  m_SpriteRadius = other.m_SpriteRadius;
}

// ---- the simple sprite ----

RX3_material_SimpleSprite::RX3_material_SimpleSprite()
    : RX3_Material("RX3_material_SimpleSprite"), m_Stage(new RX3_TextureStage()) {
  RebuildSampler();
}

RX3_material_SimpleSprite::~RX3_material_SimpleSprite() {
  if (m_Sampler) m_Sampler->Release();
  m_Sampler = nullptr;
  delete m_Stage;
}

void RX3_material_SimpleSprite::SetKindDefaults() {
  m_FirstTexture = m_SecondTexture = nullptr;
  m_FirstEnabled = 1;
  m_HasSecondTexture = 0;
  for (f32& c : m_Colour) c = 1.0f;
  m_Intensity = 1.0f;
  m_BlendWord = kDefaultBlendPreset;
  m_SpriteStamp = -1;
  m_FilterFlags = 1;
  m_AddressU = m_AddressV = 1;
  for (f32& c : m_ImmediateColour) c = 0.0f;
  m_ImmediateSecond = 0;
  m_Stage->FreeModifiers();
  m_Stage->Init();
}

u32 RX3_material_SimpleSprite::ReleaseDrawPackets() {
  SetKindDefaults();
  RebuildSampler();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_SimpleSprite::Destroy(u32 releaseFlag) {
  TakeLoadedTextures();
  if (releaseFlag != 0) {
    for (RX3_Texture** texture : {&m_FirstTexture, &m_SecondTexture}) {
      if (*texture) RX3_TextureTable::Release(*texture);
      *texture = nullptr;
    }
  }
  if (m_Sampler) m_Sampler->Release();
  m_Sampler = nullptr;
  m_Stage->FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

void RX3_material_SimpleSprite::TakeLoadedTextures() {
  RX3_Texture** const fields[2] = {&m_FirstTexture, &m_SecondTexture};
  for (u32 i = 0; i < 2; ++i) {
    if (!m_LoadedTextures[i]) continue;
    *fields[i] = static_cast<RX3_Texture*>(Keel::FromRef32(m_LoadedTextures[i]));
    m_LoadedTextures[i] = 0;
  }
}

void RX3_material_SimpleSprite::Prepare() {
  TakeLoadedTextures();
  if (m_FirstTexture) RX3_TextureTable::Register(m_FirstTexture);
  if (m_SecondTexture) RX3_TextureTable::Register(m_SecondTexture);
}

void RX3_material_SimpleSprite::InvalidateDrawPackets() {
  m_SpriteStamp = 0;
  m_Stage->m_State |= RX3_TextureStage::kDirty;
  RX3_Material::InvalidateDrawPackets();
}

void RX3_material_SimpleSprite::RefreshUVModifiers() { m_Stage->RefreshModifiers(); }

void RX3_material_SimpleSprite::CollectResources(PointerArray& resources) {
  TakeLoadedTextures();
  if (m_FirstTexture) resources.Append(m_FirstTexture);
  if (m_SecondTexture) resources.Append(m_SecondTexture);
}

u32 RX3_material_SimpleSprite::CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) {
  TakeLoadedTextures();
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
  m_FirstEnabled = other.m_FirstEnabled;
  m_HasSecondTexture = other.m_HasSecondTexture;
  for (u32 i = 0; i < 4; ++i) m_Colour[i] = other.m_Colour[i];
  m_Intensity = other.m_Intensity;
  m_BlendWord = other.m_BlendWord;
  m_SpriteStamp = other.m_SpriteStamp;
  m_FilterFlags = other.m_FilterFlags;
  m_AddressU = other.m_AddressU;
  m_AddressV = other.m_AddressV;
  m_Stage->CopyFrom(*other.m_Stage);
  // The copy holds its own use of a sampler state.
  RebuildSampler();
}

void RX3_material_SimpleSprite::RebuildSampler() {
  const RX3_Texture* texture = GetSamplerTexture();
  const u32 mips = texture && texture->GetMaxLevels() != 1 ? 1 : 0;
  RX3_MakeSamplerState(&m_Sampler, m_AddressU, m_AddressV, m_FilterFlags, mips, 0);
}

void RX3_material_SimpleSprite::SetAddressModes(u8 addressU, u8 addressV) {
  m_AddressU = addressU;
  m_AddressV = addressV;
  RebuildSampler();
}

RX3_Texture* RX3_material_SimpleSprite::FirstTextureOrDefault() const {
  if (m_FirstTexture && m_FirstEnabled) return m_FirstTexture;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetWhiteTexture() : nullptr;
}

// ---- the packet ----

void RX3_material_SimpleSprite::BuildDrawPackets() {
  TakeLoadedTextures();
  RebuildSampler();
  const bool second = UsesSecondTexture();
  const bool transformed = m_Stage->GetModifierCount() > 0 || m_Stage->IsProjected();
  const u32 blocks = second ? 2 : transformed ? 1 : 0;
  const GRD_TextureSlotDesc slot = {m_Stage->GetModifierCount(), m_Stage->IsProjected() ? 1u : 0u};
  const GRD_TextureSlotDesc slots[2] = {slot, slot};
  const GRD_DrawPacket::Request request = {2, 1, 0, 0, 1, blocks, blocks ? slots : nullptr, GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported));
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;

  RX3_Texture* first = FirstTextureOrDefault();
  packet->AddTexture(0, first ? first->GetDeviceTexture() : nullptr, m_Sampler);
  if (blocks) RX3_WritePacketUVTransform(packet, *m_Stage, 0);
  u32 secondWord = 0;
  if (second) {
    packet->AddTexture(1, m_SecondTexture->GetDeviceTexture(), m_Sampler);
    RX3_WritePacketUVTransform(packet, *m_Stage, 1);
    secondWord = 1;
  }
  packet->SetPixelBoolConstants(0, &secondWord, 1);
  f32 colour[4];
  for (u32 i = 0; i < 4; ++i) colour[i] = m_Colour[i] * m_Intensity;
  packet->SetVertexConstants(kColourRegister, colour, 1);
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    block->UpdateActive();
    if (block->IsActive() && registrar) {
      const GRD_DefineMask define = registrar->GetDefine(kDefineUVTransform);
      packet->orWords[0] |= define.low;
      packet->orWords[1] |= define.high;
    }
  }
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

// ---- the immediate path ----

void RX3_material_SimpleSprite::Apply() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  renderer->SetBlendPreset(RX3_CheckBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported));
  for (u32 i = 0; i < 4; ++i) m_ImmediateColour[i] = m_Colour[i] * m_Intensity;
  m_ImmediateSecond = m_HasSecondTexture;
  m_SpriteStamp = static_cast<s32>(RX3_FrameCounter);

  renderer->BindDeviceTexture(0, FirstTextureOrDefault());
  if (device->GetStageSampler(0) != m_Sampler) device->SetSamplerState(0, m_Sampler);
  if (UsesSecondTexture()) {
    renderer->BindDeviceTexture(1, m_SecondTexture);
    if (device->GetStageSampler(1) != m_Sampler) device->SetSamplerState(1, m_Sampler);
  }
  device->SetVertexShaderConstants(kColourRegister, m_ImmediateColour, 1);
  device->SetPixelShaderBoolConstants(0, &m_ImmediateSecond, 1);

  RX3_TextureStage* const stages[1] = {m_Stage};
  const GRD_DefineMask defines = renderer->UploadImmediateUVTransforms(stages, 1);
  const GRD_DefineMask compressed = GRD_GetCompressedPositionMask();
  const bool compressedPosition = ((defines.low & compressed.low) | (defines.high & compressed.high)) != 0;
  device->SetFlags(compressedPosition ? GRD_Device::kFlagCompressedPosition : 0, GRD_Device::kFlagCompressedPosition);
  const RX3_MatTemplate* registrar = GetTemplate();
  const u32 effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  const u32 technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  device->BindShaderVariant(effect, technique, defines, GRD_DefineMask());
}

// ---- the file and parameters ----

bool RX3_material_SimpleSprite::Load(StreamReader& reader, const DataFileHeader&) {
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  if (version < 6) return true;
  loa::Interface* loader = loa::GetInterface();
  u32 key = 0;
  if (!in.U32(&key) || !in.U32(&m_FirstEnabled)) return false;
  for (int i = 3; i >= 0; --i)
    if (!in.F32(&m_Colour[i])) return false;
  if (!in.F32(&m_Intensity)) return false;
  if (key && loader) loader->Request(key, &m_LoadedTextures[0], &RX3_TextureLoader, 0, 1);
  if (!m_Stage->Load(reader)) return false;
  if (!in.U32(&m_BlendWord)) return false;
  // An index that names no blend preset is reported now; the packet draws with the default.
  RX3_CheckBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported);
  if (version >= 7) {
    if (!in.U32(&key) || !in.U32(&m_HasSecondTexture)) return false;
    if (key && loader) loader->Request(key, &m_LoadedTextures[1], &RX3_TextureLoader, 0, 1);
  }
  return true;
}

f32 RX3_material_SimpleSprite::GetFloat(u32 id) const {
  if (id == kIdAlpha || id == kIdAlphaInStage) return m_Colour[3];
  return RX3_Material::GetFloat(id);
}

u32 RX3_material_SimpleSprite::SetFloat(u32 id, f32 value) {
  if (id != kIdAlpha && id != kIdAlphaInStage) return RX3_Material::SetFloat(id, value);
  m_Colour[3] = value;
  return 1;
}
