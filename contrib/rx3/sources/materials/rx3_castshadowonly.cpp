/*
 * Builds one draw packet around a built-in effect and hands it out as two entries that differ only
 * in their flags word. Load and the defaults set the fields, ComputeFlags stores the flags word,
 * and GetDrawPackets builds on demand and then masks that word for each entry. BuildDrawPackets
 * leaves slots 0 and 1 both holding the packet or both empty, and the two readers test both slots.
 */
#include "contrib/rx3/sources/materials/rx3_castshadowonly.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_drawpacket.h"

namespace {

constexpr u32 kCastShadowSamplers = 6;
// Room of the data area: the tag record.
constexpr u32 kCastShadowDataBytes = RX3_Material::kTagRecordBytes;

}  // namespace

RX3_material_CastShadowOnly::RX3_material_CastShadowOnly() : RX3_Material("RX3_material_CastShadowOnly") {
  SetKindDefaults();
}

void RX3_material_CastShadowOnly::SetKindDefaults() {
  m_AlphaTestMode = 0;
  m_Texture = nullptr;
  m_TextureEnable = 0;
  for (f32& value : m_Values) value = 1.0f;
}

u32 RX3_material_CastShadowOnly::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_CastShadowOnly::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    // The table needs the pointer, so it is released there before the reference is cleared.
    if (m_Texture) RX3_TextureTable::Release(m_Texture.Get());
    m_Texture = nullptr;
  }
  RX3_Material::Destroy(releaseFlag);
}

// Looks at the slots without building, so it can answer 0 where GetDrawPackets would build first
// and answer 2.
u32 RX3_material_CastShadowOnly::GetDrawPacketCount() const {
  return GetDrawPacket(0) && GetDrawPacket(1) ? 2u : 0u;
}

u32 RX3_material_CastShadowOnly::GetDrawPackets(GRD_DrawPacket** packets, u32* flags) {
  UpdateDrawPackets();
  GRD_DrawPacket* packet = GetDrawPacket(0);
  if (!packet || !GetDrawPacket(1)) return 0;
  if (packets) {
    packets[0] = packet;
    packets[1] = packet;
  }
  // Either array may be null. A flags word of 0x6A becomes 0x4A for the depth entry and 0x22 for
  // the shadow entry.
  if (flags) {
    flags[0] = m_Flags & ~kDepthEntryClear;
    flags[1] = m_Flags & ~kShadowEntryClear;
  }
  return 2;
}

u32 RX3_material_CastShadowOnly::ComputeFlags() { return m_Flags = m_AlphaTestMode == 1 ? 3u : 2u; }

void RX3_material_CastShadowOnly::Prepare() {
  if (m_Texture) RX3_TextureTable::Register(m_Texture.Get());
}

void RX3_material_CastShadowOnly::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const {
  // Outside mode 1 only the texture is written, so callers must test it before they read the other
  // fields.
  info.texture = nullptr;
  if (m_AlphaTestMode != 1) return;
  info.reference = 0.5f;
  info.stage = nullptr;
  info.texture = m_Texture.Get();
  info.slot = 0;
  info.scale = 1.0f;
}

void RX3_material_CastShadowOnly::CollectResources(PointerArray& resources) {
  if (m_Texture) resources.Append(m_Texture.Get());
}

void RX3_material_CastShadowOnly::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_CastShadowOnly&>(source);
  m_AlphaTestMode = other.m_AlphaTestMode;
  m_Texture = other.m_Texture;
  m_TextureEnable = other.m_TextureEnable;
  for (u32 i = 0; i < 5; ++i) m_Values[i] = other.m_Values[i];
}

bool RX3_material_CastShadowOnly::Load(StreamReader& reader, const DataFileHeader&) {
  RX3_FileReader in(reader);
  u32 version = 0;
  u32 key = 0;
  if (!in.U32(&version) || !in.U32(&key)) return false;
  // A zero key or an absent loader leaves m_Texture as it was, and reading goes on.
  if (key) {
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, reinterpret_cast<u32*>(&m_Texture), &RX3_TextureLoader, 0, 1);
  }
  if (!in.U32(&m_TextureEnable)) return false;
  for (f32& value : m_Values)
    if (!in.F32(&value)) return false;
  return in.U32(&m_AlphaTestMode);
}

void RX3_material_CastShadowOnly::BuildDrawPackets() {
  const GRD_TextureSlotDesc slot = {0, 0};
  const GRD_DrawPacket::Request request = {kCastShadowSamplers, 0, 0, 0, 0, 1, &slot, kCastShadowDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) {
    // Slot 1 must not keep an earlier packet when slot 0 could not get one.
    SetDrawPacket(1, nullptr);
    return;
  }
  SetDrawPacket(1, packet);
  packet->technique.effect = kEffectByte;
  packet->technique.technique = kTechniqueByte;
  // The request asked for one transform block, so it is filled here from a stage left at its
  // defaults.
  const RX3_TextureStage empty;
  RX3_WritePacketUVTransform(packet, empty, 0);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
