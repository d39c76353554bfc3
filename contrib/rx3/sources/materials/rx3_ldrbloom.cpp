/*
 * Turns a colour, an intensity, one optional texture and its coordinate stage into a single draw
 * packet. Load and the setters only store values; the packet is made later, when the base's update
 * finds slot 0 missing or out of date and calls BuildDrawPackets. ReleaseDrawPackets resets the
 * values but keeps the texture reference, which Destroy gives back and CopyKindFields takes over
 * from the source.
 */
#include "contrib/rx3/sources/materials/rx3_ldrbloom.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texslots.h"

namespace {

}  // namespace

RX3_material_LDRBloom::RX3_material_LDRBloom() : RX3_Material("RX3_material_LDRBloom") {}

RX3_material_LDRBloom::~RX3_material_LDRBloom() = default;

RX3_MatTemplate* RX3_material_LDRBloom::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_LDRBloom"); }

void RX3_material_LDRBloom::SetKindDefaults() {
  for (f32& c : m_Colour) c = 1.0f;
  m_Intensity = 1.0f;
  m_TextureEnabled = 0;
  m_Stage.FreeModifiers();
  m_Stage.Init();
}

u32 RX3_material_LDRBloom::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_LDRBloom::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    if (m_Texture) RX3_TextureTable::Release(m_Texture.Get());
    m_Texture = nullptr;
  }
  m_Stage.FreeModifiers();
  // Comes last, because the base deletes this object.
  RX3_Material::Destroy(releaseFlag);
}

void RX3_material_LDRBloom::Prepare() {
  if (m_Texture) RX3_TextureTable::Register(m_Texture.Get());
}

void RX3_material_LDRBloom::InvalidateDrawPackets() {
  m_Stage.m_State |= RX3_TextureStage::kDirty;
  RX3_Material::InvalidateDrawPackets();
}

void RX3_material_LDRBloom::CollectResources(PointerArray& resources) {
  if (m_Texture) resources.Append(m_Texture.Get());
}

void RX3_material_LDRBloom::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_LDRBloom&>(source);
  // Must be in place before this returns: the base's CopyFrom then collects the textures of the
  // copy and adds loader references to them when asked.
  m_Texture = other.m_Texture;
  for (u32 i = 0; i < 4; ++i) m_Colour[i] = other.m_Colour[i];
  m_Intensity = other.m_Intensity;
  m_TextureEnabled = other.m_TextureEnabled;
  // The copy's own modifiers go first, since the next line puts clones of the source's in their
  // place.
  m_Stage.FreeModifiers();
  m_Stage.CopyFrom(other.m_Stage);
}

// ---- parameters ----

f32 RX3_material_LDRBloom::GetFloat(u32 id) const {
  return id == kParamIntensity ? m_Intensity : RX3_Material::GetFloat(id);
}

u32 RX3_material_LDRBloom::SetFloat(u32 id, f32 value) {
  if (id != kParamIntensity) return RX3_Material::SetFloat(id, value);
  m_Intensity = value;
  return 1;
}

u32 RX3_material_LDRBloom::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id != kParamColour) return RX3_Material::SetFloat4(id, x, y, z, w);
  // The first three components are stored in reverse: (0.1, 0.2, 0.3, 1) becomes {0.3, 0.2, 0.1,
  // 1}. Load reads the four in stored order, without this swap.
  m_Colour[2] = x;
  m_Colour[1] = y;
  m_Colour[0] = z;
  m_Colour[3] = w;
  return 1;
}

// ---- the file ----

bool RX3_material_LDRBloom::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !RX3_ReadTextureRef(reader, header, m_Texture, "texture")) return false;
  for (f32& c : m_Colour)
    if (!in.F32(&c)) return false;
  // A version 0 file has no intensity and keeps the current one. The enable word comes after the
  // stage, and only from version 2; a new material loaded from an older file keeps 0 there and so
  // draws with the default texture.
  if (version >= 1 && !in.F32(&m_Intensity)) return false;
  if (!m_Stage.Load(reader)) return false;
  return version < 2 || in.U32(&m_TextureEnabled);
}

// ---- the packet ----

void RX3_material_LDRBloom::BuildDrawPackets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  // A transform slot is requested only when the stage has modifiers or a projection; the write
  // near the end tests the same value, so it never addresses a slot that was not requested.
  const u32 blocks = m_Stage.GetModifierCount() != 0 || m_Stage.IsProjected() ? 1 : 0;
  const GRD_TextureSlotDesc slot = {m_Stage.GetModifierCount(), m_Stage.IsProjected() ? 1u : 0u};
  const GRD_DrawPacket::Request request = {1, 1, 0, 0, 0, blocks, blocks ? &slot : nullptr, 0};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(kTechnique) : GRD_TechniqueID::kNone;

  const RX3_Texture* texture = m_TextureEnabled && m_Texture ? m_Texture.Get() : nullptr;
  // A texture that is disabled, unset or still without its device texture is replaced by the
  // renderer's default one.
  if (!texture || !texture->GetDeviceTexture()) texture = renderer ? renderer->GetDefaultTexture() : nullptr;
  if (texture) packet->AddTexture(kSampler, texture->GetDeviceTexture(), texture->GetSamplerState());

  f32 colour[4];
  // Alpha is scaled too: {1, 0.5, 0, 1} at intensity 2 gives {2, 1, 0, 2}.
  for (u32 i = 0; i < 4; ++i) colour[i] = m_Colour[i] * m_Intensity;
  packet->SetVertexConstants(kVertexRegister, colour, 1);
  if (blocks) RX3_WritePacketUVTransform(packet, m_Stage, 0);
  // No common finish: the packet stays visible, untagged, and no build frame is recorded.
  packet->Finish();
}
