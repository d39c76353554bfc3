/*
 * Builds and updates the one draw packet of the smog and keeps count of the material's use of a
 * cached blend state. Construction and every reset go through ReleaseDrawPackets, which restores
 * the defaults and takes the blend state if there is a device; BuildDrawPackets tries again if
 * there was none. Texture, defines and blend state are fixed when the packet is built, while
 * UpdateDrawPackets rewrites the clip plane and noise row on each call. m_HoldsBlendUse tells a
 * blend state the material holds from one borrowed by a copy, and so whether letting go of it
 * gives a use back.
 */
#include "contrib/rx3/sources/materials/rx3_smogquorrel.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"

namespace {

// Engine codes of the blend description.
constexpr u32 kSmogBlendOpAdd = 0;
constexpr u32 kSmogBlendOpMax = 3;
constexpr u32 kSmogBlendOne = 1;
constexpr u32 kSmogWriteRGBA = 0xF;
// Room of the packet's data area: the matrix record and a tag record.
constexpr u32 kSmogDataBytes = 16;
static_assert(sizeof(GRD_PacketData::WorldAndPassMatrix) + RX3_Material::kTagRecordBytes <= kSmogDataBytes,
              "the smog packet holds its matrix record and a tag");

}  // namespace

// Defines are asked for by their Define value, so the names must stay in the order of that enum;
// swapping two would select the wrong shader variant.
const char* const RX3_material_SmogQuorrel::kDefineNames[kDefineCount] = {"SMOG_DEBUG", "SMOG_NEGATIVE", "SMOG_SPRITE",
                                                                           "USE_GEOM_NOISE"};

RX3_material_SmogQuorrel::RX3_material_SmogQuorrel() : RX3_Material("RX3_material_SmogQuorrel") {
  // A virtual call made in a constructor runs this class's own version, so the defaults and the
  // blend state are in place before anything is loaded.
  ReleaseDrawPackets();
}

RX3_material_SmogQuorrel::~RX3_material_SmogQuorrel() { ReleaseBlendState(); }

// Empties the texture slot without a call to the texture table; among the methods here, only
// Destroy gives a texture use back there.
void RX3_material_SmogQuorrel::SetKindDefaults() {
  m_Word = 0;
  m_Mode = 0;
  m_Texture = nullptr;
  m_TextureEnable = 0;
  for (f32& value : m_Values) value = 1.0f;
  m_NoiseRate = 0.5f;
  m_NoiseScale = 0.5f;
  m_Angle = 1.0f;
  m_Clock = 0.0f;
}

// Takes one use of the state from the device's cache. A pointer borrowed without a use does not
// end the method early: it is replaced by a state the material holds. Without a device, m_Blend
// stays as it was.
void RX3_material_SmogQuorrel::MakeBlendState() {
  // A reset keeps the state it holds: making another would take a use nobody gives back.
  if (m_Blend && m_HoldsBlendUse) return;
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_BlendDesc desc;
  desc.Init();
  desc.SetBlendEnable(true);
  // With both factors one, each colour channel keeps the larger value, so overlapping volumes do
  // not add up: smog of 0.3 over 0.5 leaves 0.5. Alpha adds, 0.2 over 0.3 giving 0.5.
  desc.SetColorBlend(kSmogBlendOpMax, kSmogBlendOne, kSmogBlendOne, 0);
  desc.SetAlphaBlend(kSmogBlendOpAdd, kSmogBlendOne, kSmogBlendOne);
  desc.SetWriteMask(kSmogWriteRGBA);
  m_Blend = device->GetStateCache().GetBlendState(desc);
  m_HoldsBlendUse = m_Blend != nullptr;
}

void RX3_material_SmogQuorrel::ReleaseBlendState() {
  if (m_Blend && m_HoldsBlendUse) m_Blend->Release();
  m_Blend = nullptr;
  m_HoldsBlendUse = false;
}

u32 RX3_material_SmogQuorrel::ReleaseDrawPackets() {
  SetKindDefaults();
  MakeBlendState();
  return RX3_Material::ReleaseDrawPackets();
}

// Both slots are empty before the base deletes the object, so the destructor finds no blend state
// to release a second time. With a zero flag the destructor still gives back the blend use, but
// the texture is not released.
void RX3_material_SmogQuorrel::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0) {
    if (m_Texture) RX3_TextureTable::Release(m_Texture.Get());
    m_Texture = nullptr;
    ReleaseBlendState();
  }
  RX3_Material::Destroy(releaseFlag);
}

void RX3_material_SmogQuorrel::Prepare() {
  if (m_Texture) RX3_TextureTable::Register(m_Texture.Get());
}

void RX3_material_SmogQuorrel::CollectResources(PointerArray& resources) {
  if (m_Texture) resources.Append(m_Texture.Get());
}

void RX3_material_SmogQuorrel::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SmogQuorrel&>(source);
  m_Word = other.m_Word;
  m_Mode = other.m_Mode;
  m_Texture = other.m_Texture;
  m_TextureEnable = other.m_TextureEnable;
  for (u32 i = 0; i < 5; ++i) m_Values[i] = other.m_Values[i];
  m_NoiseRate = other.m_NoiseRate;
  m_NoiseScale = other.m_NoiseScale;
  m_Angle = other.m_Angle;
  m_Clock = other.m_Clock;
}

// The casts need a source of this same kind. A copy onto itself keeps its blend state and use
// unchanged. Without references the copy borrows the pointer and holds no use, so its later
// release gives nothing back.
u32 RX3_material_SmogQuorrel::CopyFrom(const RX3_Material* source, u32 addReferences) {
  if (!RX3_Material::CopyFrom(source, addReferences)) return 0;
  if (source == this) return 1;
  const auto* other = static_cast<const RX3_material_SmogQuorrel*>(source);
  GRD_BlendState* state = other->m_Blend;
  // Taken before the own use goes, in case both name the same state.
  if (state && addReferences) state->AddRef();
  ReleaseBlendState();
  m_Blend = state;
  m_HoldsBlendUse = state && addReferences;
  return 1;
}

// ---- the file ----

bool RX3_material_SmogQuorrel::Load(StreamReader& reader, const DataFileHeader&) {
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !in.U32(&m_Word)) return false;
  if (version >= 1 && !in.U32(&m_Mode)) return false;
  u32 key = 0;
  if (!in.U32(&key)) return false;
  // Key 0 means no texture. The loader gets the slot itself, viewed as a 32-bit word, as the place
  // for its result, which relies on TextureRef being 32 bits wide.
  if (key) {
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, reinterpret_cast<u32*>(&m_Texture), &RX3_TextureLoader, 0, 1);
  }
  // The file stores four of the five values; m_Values[4] keeps what it held.
  for (u32 i = 0; i < 4; ++i)
    if (!in.F32(&m_Values[i])) return false;
  if (!in.U32(&m_TextureEnable)) return false;
  if (version >= 2) {
    if (!in.F32(&m_NoiseRate) || !in.F32(&m_NoiseScale)) return false;
    if (version == 2 && !in.Skip(24)) return false;
  }
  return version < 3 || in.F32(&m_Angle);
}

// ---- the packet ----

void RX3_material_SmogQuorrel::ComputeClipPlane(f32 plane[4]) {
  static constexpr f32 kSmogNoAxis[3] = {0.0f, 0.0f, 1.0f};
  static constexpr f32 kSmogOrigin[3] = {};
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const f32* axis = renderer ? renderer->GetReferenceAxis() : kSmogNoAxis;
  const f32* position = renderer ? renderer->GetReferencePosition() : kSmogOrigin;
  const f32 along = (renderer ? renderer->GetReferenceDistance() : 0.0f) + kClipMargin;
  f32 dot = 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    plane[i] = axis[i];
    dot += axis[i] * (position[i] + axis[i] * along);
  }
  plane[3] = -dot;
}

// The angle goes out in turns, so pi radians becomes 0.5; a rate of 0.5 at clock 10 gives a noise
// offset of 5.
void RX3_material_SmogQuorrel::NoiseRow(f32 row[4], f32 clock) const {
  row[0] = m_Angle * kInverseTwoPi;
  row[1] = m_NoiseRate * clock;
  row[2] = m_NoiseScale;
  row[3] = 0.0f;
}

void RX3_material_SmogQuorrel::BuildDrawPackets() {
  // Without a device at the reset there was no state to take; try again now.
  MakeBlendState();
  const GRD_DrawPacket::Request request = {1, 2, 1, 0, 0, 0, nullptr, kSmogDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  GRD_PacketData::WorldAndPassMatrix matrices;
  matrices.reg = kMatrixRegister;
  packet->AddData(matrices);

  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_Texture* texture = m_Texture && m_TextureEnable ? m_Texture.Get() : nullptr;
  if (!texture && renderer) texture = renderer->GetWhiteTexture();
  if (texture) packet->AddTexture(0, texture->GetDeviceTexture(), texture->GetSamplerState());

  const RX3_MatTemplate* registrar = GetTemplate();
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  GRD_DefineMask defines = define(kDefineGeomNoise);
  const RX3_RenderParams* viewport = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  // The debug bit is read while building, so the blend state and define chosen here stay with the
  // packet until its next build.
  if (viewport && (viewport->flags & kViewportSmogDebug)) {
    packet->SetBlendState(renderer->GetBlendState(0));
    defines |= define(kDefineDebug);
  } else {
    packet->SetBlendState(m_Blend);
  }
  if (m_Mode == 1) defines |= define(kDefineNegative);
  if (m_Mode == 2) defines |= define(kDefineSprite);
  RX3_AddPacketDefines(packet, defines, defines);

  // These are starting values for registers 15 and 16, with a clip plane of zeros;
  // UpdateDrawPackets overwrites both rows once the base update has returned.
  f32 rows[2][4] = {};
  NoiseRow(rows[1], 0.0f);
  rows[1][1] = m_NoiseRate;
  packet->SetVertexConstants(kClipRegister, &rows[0][0], 2);

  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

u32 RX3_material_SmogQuorrel::UpdateDrawPackets() {
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  // Every call advances the clock, not once per renderer frame as the guarded clocks do.
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  m_Clock += renderer ? renderer->GetFrameTime() : 0.0f;
  // Subtracting keeps the part past the wrap: 1000.02 becomes 0.02.
  if (m_Clock > kClockWrap) m_Clock -= kClockWrap;
  if (GRD_DrawPacket* packet = GetDrawPacket(0)) {
    f32 rows[2][4];
    ComputeClipPlane(rows[0]);
    NoiseRow(rows[1], m_Clock);
    packet->UpdateVertexConstants(0, &rows[0][0], 2);
  }
  return rebuilt;
}
