/*
 * Draws a billboard with one packet whose state is split by how often it changes. BuildDrawPackets
 * fixes the blend preset, texture and shader defines from the settings word, and UpdateDrawPackets
 * recomputes the vertex and pixel constants on every call through the same two Compute methods the
 * build uses. Load reads the fields in version order and then adjusts the settings of older files,
 * so the later steps see one current form. The two textures and their modifier stacks are reset,
 * copied and freed together, but only texture A reaches the packet.
 */
#include "contrib/rx3/sources/materials/rx3_sphericalbillboard.h"

#include <cmath>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// The near distance a viewport record starts with, used when none is being drawn.
constexpr f32 kBillboardDefaultNear = 0.05f;

// Stops at the first value the stream cannot supply; the ones before it are already stored.
bool BillboardReadFloats(RX3_FileReader& in, f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!in.F32(&values[i])) return false;
  return true;
}

}  // namespace

// The order must match the Define enum, whose values BuildDrawPackets passes to the registrar to
// get each mask.
const char* const RX3_material_SphericalBillboard::kDefineNames[kDefineCount] = {
    "OPAQUE_Z",
    "NEAR_CLIP_FADE",
    "SPLAT_GREEN_CHANNEL",
    "SIMPLE_DEPTH_TRANSPARENCY",
    "SPHERICAL_BILLBOARD",
    "USE_2D_ATLAS",
    "USE_VOLUME_TEX",
};

RX3_material_SphericalBillboard::RX3_material_SphericalBillboard() : RX3_Material("RX3_material_SphericalBillboard") {}

RX3_material_SphericalBillboard::~RX3_material_SphericalBillboard() = default;

// Each stack gives up its modifiers before Init starts it afresh. The texture slots are emptied
// without a call to the texture table, which only Destroy makes to release them.
void RX3_material_SphericalBillboard::SetKindDefaults() {
  m_Settings = 0;
  m_TextureA = nullptr;
  m_TextureAEnabled = 0;
  for (f32& value : m_GroupA) value = 1.0f;
  m_StackA.FreeModifiers();
  m_StackA.Init();
  m_BlendPreset = kDefaultBlendPreset;
  m_Tint = 1.0f;
  m_DepthFadeNear = 0.01f;
  m_DepthFadeFar = 0.25f;
  m_TextureB = nullptr;
  m_TextureBEnabled = 0;
  for (f32& value : m_GroupB) value = 1.0f;
  m_StackB.FreeModifiers();
  m_StackB.Init();
  m_Rate = 1.0f;
  m_FrameCount = 1.0f;
}

u32 RX3_material_SphericalBillboard::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

// The textures go back only while a renderer exists, but the stacks free their modifiers whatever
// the flag. The base call comes last because it deletes the material, after which no member may be
// touched.
void RX3_material_SphericalBillboard::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    if (m_TextureA) RX3_TextureTable::Release(m_TextureA.Get());
    m_TextureA = nullptr;
    // The loader's use of texture B (or a copy's own use) goes back too.
    if (m_TextureB) RX3_TextureTable::Release(m_TextureB.Get());
    m_TextureB = nullptr;
  }
  m_StackA.FreeModifiers();
  m_StackB.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// Settings of 0 give 0x800008; with both 0x1 and 0x2 set the answer is 0x20800800.
u32 RX3_material_SphericalBillboard::ComputeFlags() {
  u32 flags = (m_Settings & kSettingWideFlag) ? 0x800u : 8u;
  if (m_Settings & kSettingExtraFlag) flags |= 0x20000000u;
  m_Flags = flags | 0x800000u;
  return m_Flags;
}

void RX3_material_SphericalBillboard::Prepare() {
  if (m_TextureA) RX3_TextureTable::Register(m_TextureA.Get());
}

void RX3_material_SphericalBillboard::GetMainTexture(RX3_MainTextureInfo& info) const {
  FillMainTexture(info, m_TextureA, m_TextureAEnabled, m_StackA);
}

void RX3_material_SphericalBillboard::RefreshUVModifiers() { m_StackA.RefreshModifiers(); }

void RX3_material_SphericalBillboard::CollectResources(PointerArray& resources) {
  if (m_TextureA) resources.Append(m_TextureA.Get());
  // Texture B is listed although it is not drawn, since its use is counted and Destroy releases
  // it.
  if (m_TextureB) resources.Append(m_TextureB.Get());
}

void RX3_material_SphericalBillboard::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SphericalBillboard&>(source);
  m_Settings = other.m_Settings;
  m_TextureA = other.m_TextureA;
  m_TextureAEnabled = other.m_TextureAEnabled;
  for (u32 i = 0; i < 5; ++i) m_GroupA[i] = other.m_GroupA[i];
  m_StackA.CopyFrom(other.m_StackA);
  m_BlendPreset = other.m_BlendPreset;
  m_Tint = other.m_Tint;
  m_DepthFadeNear = other.m_DepthFadeNear;
  m_DepthFadeFar = other.m_DepthFadeFar;
  m_TextureB = other.m_TextureB;
  m_TextureBEnabled = other.m_TextureBEnabled;
  for (u32 i = 0; i < 5; ++i) m_GroupB[i] = other.m_GroupB[i];
  m_StackB.CopyFrom(other.m_StackB);
  m_Rate = other.m_Rate;
  m_FrameCount = other.m_FrameCount;
  // Blend preset, texture and defines are baked into the packet, so a packet built from the old
  // fields would keep drawing with them.
  InvalidateDrawPackets();
}

// ---- constants and the packet ----

void RX3_material_SphericalBillboard::ComputeVertexConstant(f32 out[4]) const {
  const f32 frames = FrameDivisor();
  const f32 step = 1.0f / frames;
  out[0] = step;
  out[1] = frames;
  out[2] = step * 256.0f * (1.0f / 255.0f);
  out[3] = m_Rate;
}

void RX3_material_SphericalBillboard::ComputePixelConstants(f32 out[8]) const {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* viewport = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  out[0] = m_Tint;
  out[1] = m_DepthFadeNear;
  out[2] = m_DepthFadeFar;
  out[3] = viewport ? viewport->distances.values[1] : kBillboardDefaultNear;
  // The three cosines run about 60 degrees apart: at phase 0 they are 1, about 0.5 and about -0.5.
  // They are passed on unclamped, so the shader receives negative values too.
  const f32 phase = m_Rate * FrameTimer::GetGameTime();
  out[4] = std::cos(phase);
  out[5] = std::cos(phase + kCycleStep1);
  out[6] = std::cos(phase + kCycleStep2);
  // The atlas bit alone decides what this word holds: the frame step scaled by 256 / 255, equal to
  // the third vertex constant, or else the plain rate.
  out[7] = (m_Settings & kSettingAtlas) ? (256.0f / FrameDivisor()) * (1.0f / 255.0f) : m_Rate;
}

void RX3_material_SphericalBillboard::BuildDrawPackets() {
  const GRD_DrawPacket::Request request = {1, 1, 2, 0, 0, 0, nullptr, kDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported));

  GRD_PacketData::PassMatrix3 camera;
  camera.reg = kCameraRegister;
  packet->AddData(camera);

  f32 vertex[4];
  ComputeVertexConstant(vertex);
  packet->SetVertexConstants(kVertexRegister, vertex, 1);
  f32 pixel[8];
  ComputePixelConstants(pixel);
  packet->SetPixelConstants(kPixelRegister, pixel, 2);

  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Only a missing texture A brings in the default one; its enable word plays no part in the
  // binding.
  RX3_Texture* texture = m_TextureA ? m_TextureA.Get() : renderer ? renderer->GetDefaultTexture() : nullptr;
  packet->AddTexture(0, texture ? texture->GetDeviceTexture() : nullptr,
                     renderer ? renderer->GetSamplerPreset(kSamplerPreset) : nullptr);

  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  GRD_DefineMask vertexDefines, pixelDefines;
  // Opaque Z, the near fade and the 2x multisampling masks count only together with depth fading.
  // Settings 0x720 give OPAQUE_Z, SPHERICAL_BILLBOARD and NEAR_CLIP_FADE, the spherical bit
  // winning over the flat one, whereas 0x420 gives none of them.
  if (m_Settings & (kSettingDepthFlat | kSettingDepthSphere)) {
    if (m_Settings & kSettingOpaqueZ) pixelDefines |= define(kDefineOpaqueZ);
    if (renderer && renderer->GetMsaaSampleCount() == 2) {
      vertexDefines |= RX3_GlobalDefineMasks[RX3_kMsaa2x];
      pixelDefines |= RX3_GlobalDefineMasks[RX3_kMsaa2x];
    }
    pixelDefines |= define((m_Settings & kSettingDepthSphere) ? kDefineSpherical : kDefineSimpleDepth);
    if (m_Settings & kSettingNearClipFade) pixelDefines |= define(kDefineNearClipFade);
  }
  if (m_Settings & kSettingSplatGreen) pixelDefines |= define(kDefineSplatGreen);
  // The way the texture is read is defined for both shader stages, so the vertex and pixel shaders
  // agree on it; with both bits set, volume is chosen.
  if (m_Settings & (kSettingVolume | kSettingAtlas)) {
    const GRD_DefineMask read = define((m_Settings & kSettingVolume) ? kDefineVolume : kDefineAtlas);
    vertexDefines |= read;
    pixelDefines |= read;
  }
  RX3_AddPacketDefines(packet, vertexDefines, pixelDefines);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

u32 RX3_material_SphericalBillboard::UpdateDrawPackets() {
  // The base goes first so that a packet rebuilt in this call also gets current constants. Changes
  // to tint, fade distances, rate or frame count show up here without a rebuild, but a changed
  // setting bit, texture or blend preset needs one.
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  if (GRD_DrawPacket* packet = GetDrawPacket(0)) {
    f32 vertex[4];
    ComputeVertexConstant(vertex);
    // The 0 points at the start of the packet's own constants, which the build placed at register
    // 100, and not at register 0; the pixel update below works the same way.
    packet->UpdateVertexConstants(0, vertex, 1);
    f32 pixel[8];
    ComputePixelConstants(pixel);
    packet->UpdatePixelConstants(0, pixel, 2);
  }
  return rebuilt;
}

// ---- the file ----

bool RX3_material_SphericalBillboard::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  // The texture reader takes a header it may write to, hence the cast. A short stream returns at
  // once, leaving the fields read so far in place and the older-version adjustments undone.
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !in.U32(&m_Settings)) return false;
  if (!RX3_ReadTextureRef(reader, header, m_TextureA, "textureA") || !in.U32(&m_TextureAEnabled) ||
      !BillboardReadFloats(in, m_GroupA, 5) || !m_StackA.Load(reader) || !in.U32(&m_BlendPreset))
    return false;
  // An index that names no blend preset is reported now; the packet draws with the default.
  RX3_CheckBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported);
  if (version >= 1 && !in.F32(&m_Tint)) return false;
  if (version >= 2) {
    if (!RX3_ReadTextureRef(reader, header, m_TextureB, "textureB") || !in.U32(&m_TextureBEnabled) ||
        !BillboardReadFloats(in, m_GroupB, 5) || !m_StackB.Load(reader))
      return false;
  }
  if (version >= 3 && !in.F32(&m_Rate)) return false;
  if (version >= 6 && (!in.F32(&m_DepthFadeNear) || !in.F32(&m_DepthFadeFar))) return false;
  if (version >= 7 && !in.F32(&m_FrameCount)) return false;
  // Older files brought forward.
  if (version < 4) m_Tint = 1.0f;
  if (version < 5) m_Settings |= kSettingSplatGreen;
  if (version < 6) m_Settings |= kSettingDepthFlat;
  if (version < 7) {
    m_FrameCount = 1.0f;
    // The atlas bit has to go as well, because ComputePixelConstants tests it without looking at
    // the volume bit and would send the frame step in place of the rate.
    m_Settings = (m_Settings | kSettingVolume) & ~static_cast<u32>(kSettingAtlas);
  }
  return true;
}
