/*
 * Draws the sky as one packet whose pixel constants come from a sky record, either the material's
 * own or one set on the current viewport. The record holds colours, intensities and layer
 * scrolling, while m_Layers holds each layer's texture and switch. Textures requested by Load land
 * in m_LoadedTextures first, and the methods that build, register, list or destroy call
 * TakeLoadedTextures before they touch the layers. BuildDrawPackets picks defines and samplers;
 * UpdateDrawPackets then rewrites just the constants, so a change that affects the defines needs a
 * rebuild.
 */
#include "contrib/rx3/sources/materials/rx3_skymaterial.h"

#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/memory/ref32.h"

namespace {

// Parameter ids of the kind.
constexpr u32 kSkyIdSunColour = 0x80001;
constexpr u32 kSkyIdSunIntensity = 0x80002;
constexpr u32 kSkyIdSunPower = 0x80003;
constexpr u32 kSkyIdGradientStart = 0x80005;
constexpr u32 kSkyIdGradientEnd = 0x80006;
constexpr u32 kSkyIdGradientBend = 0x80007;
constexpr u32 kSkyIdZenith = 0x80008;
constexpr u32 kSkyIdHorizon = 0x80009;
// The ids jump from 0x80009 to 0x80010; the setters pass values in between on to the base.
constexpr u32 kSkyIdBack = 0x80010;
constexpr u32 kSkyIdBackWeight = 0x80011;
constexpr u32 kSkyIdHalo = 0x80012;
constexpr u32 kSkyIdHaloIntensity = 0x80013;
constexpr u32 kSkyIdHaloPower = 0x80014;
constexpr u32 kSkyIdLayerColour0 = 0x80015;  // to 0x80018
constexpr u32 kSkyIdLayerValue0 = 0x80019;   // 4 per layer: scroll u, v, tiling u, v

// A define switches on above this intensity.
constexpr f32 kSkyMinIntensity = 0.001f;
// A back colour this close to white does not tint.
constexpr f32 kSkyBackTolerance = 0.01f;

// (x, y, z) into components 2, 1, 0; component 3 stays.
void SkyMatSetColour(f32 colour[4], f32 x, f32 y, f32 z) {
  colour[2] = x;
  colour[1] = y;
  colour[0] = z;
}

}  // namespace

RX3_material_SkyMat::RX3_material_SkyMat() : RX3_Material("RX3_material_SkyMat") { SetKindDefaults(); }

RX3_material_SkyMat::~RX3_material_SkyMat() = default;

void RX3_material_SkyMat::SetKindDefaults() {
  m_Sky.SetDefaults();
  for (Layer& layer : m_Layers) layer = Layer();
}

u32 RX3_material_SkyMat::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_SkyMat::Destroy(u32 releaseFlag) {
  // Moves textures that have arrived but were not yet taken into the layers, so that the loop
  // below releases them as well.
  TakeLoadedTextures();
  if (releaseFlag != 0) {
    for (Layer& layer : m_Layers) {
      if (!layer.texture) continue;
      RX3_TextureTable::Release(layer.texture);
      // Cleared so that a second Destroy does not release the same texture again.
      layer.texture = nullptr;
    }
  }
  RX3_Material::Destroy(releaseFlag);
}

// Zero means nothing is waiting. Clearing the word after the move makes each loaded texture go
// into its layer once, so later calls leave the layer alone.
void RX3_material_SkyMat::TakeLoadedTextures() {
  for (u32 i = 0; i < kLayers; ++i) {
    if (!m_LoadedTextures[i]) continue;
    m_Layers[i].texture = static_cast<RX3_Texture*>(Keel::FromRef32(m_LoadedTextures[i]));
    m_LoadedTextures[i] = 0;
  }
}

void RX3_material_SkyMat::Prepare() {
  TakeLoadedTextures();
  for (Layer& layer : m_Layers)
    if (layer.texture) RX3_TextureTable::Register(layer.texture);
}

void RX3_material_SkyMat::CollectResources(PointerArray& resources) {
  TakeLoadedTextures();
  for (Layer& layer : m_Layers)
    if (layer.texture) resources.Append(layer.texture);
}

void RX3_material_SkyMat::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SkyMat&>(source);
  m_Sky = other.m_Sky;
  // Copies the texture pointers as they are; no reference is added here.
  for (u32 i = 0; i < kLayers; ++i) m_Layers[i] = other.m_Layers[i];
}

// ---- the sky record in use and the constants ----

const RX3_SkyMatParams& RX3_material_SkyMat::GetEffectiveSky() const {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* viewport = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  // All three conditions must hold, and only bit 0 of skyWord counts: 3 passes, 2 does not. The
  // result refers to the viewport's record or to m_Sky, so it is fetched anew for each use instead
  // of being kept.
  if (viewport && (viewport->flags & kViewportSkyOverride) && (viewport->skyWord & 1)) return viewport->sky;
  return m_Sky;
}

void RX3_material_SkyMat::GetSunDirection(f32 out[3]) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const f32* light = renderer ? renderer->GetMainLightDirection() : nullptr;
  if (!light) {
    out[0] = out[1] = 0.0f;
    out[2] = 1.0f;
    return;
  }
  const f32 length = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
  // The light's direction is turned round and brought to length 1: (3, 0, -4) has length 5 and
  // gives (-0.6, 0, 0.8). A light of length zero gives (0, 0, 0), unlike a missing light, which
  // gives (0, 0, 1).
  for (u32 i = 0; i < 3; ++i) out[i] = length > 0.0f ? -light[i] / length : 0.0f;
}

void RX3_material_SkyMat::WriteConstants(GRD_DrawPacket* packet) const {
  f32 sun[3];
  GetSunDirection(sun);
  f32 constants[RX3_SkyMatParams::kConstants][4];
  GetEffectiveSky().ComputeConstants(constants, sun);
  packet->SetPixelConstants(0, &constants[0][0], RX3_SkyMatParams::kConstants);
}

// ---- packets ----

void RX3_material_SkyMat::BuildDrawPackets() {
  TakeLoadedTextures();
  // Reserves as many constant rows as WriteConstants fills, so that later updates can rewrite them
  // in place.
  const GRD_DrawPacket::Request request = {kLayers, 0, RX3_SkyMatParams::kConstants, 0, 0, 0, nullptr,
                                           GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  WriteConstants(packet);

  const RX3_SkyMatParams& sky = GetEffectiveSky();
  GRD_DefineMask vertexDefines, pixelDefines;
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  // The sunAndHalo word switches both off together; otherwise each needs its own intensity above
  // 0.001.
  if (sky.sunAndHalo != 0) {
    if (sky.sunIntensity > kSkyMinIntensity) pixelDefines |= define(kDefineSun);
    if (sky.haloIntensity > kSkyMinIntensity) pixelDefines |= define(kDefineHalo);
  }
  bool tinted = false;
  // One component is enough: 0.98 is 0.02 away from white and tints, 0.995 is only 0.005 away and
  // does not.
  for (u32 i = 0; i < 3; ++i) tinted = tinted || std::fabs(sky.back[i] - 1.0f) > kSkyBackTolerance;
  if (tinted && sky.colourBack != 0) pixelDefines |= define(kDefineColourBack);

  const RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_SamplerState* sampler = renderer ? renderer->GetLayerSampler() : nullptr;
  // Textures and switches come from this material even when the viewport's sky record is in use. A
  // skipped layer leaves a gap: layer 2 keeps sampler 2 and its own define when layer 1 is off.
  for (u32 i = 0; i < kLayers; ++i) {
    const Layer& layer = m_Layers[i];
    if (!layer.on || !layer.texture) continue;
    vertexDefines |= define(kDefineLayer0 + i);
    pixelDefines |= define(kDefineLayer0 + i);
    packet->AddTexture(i, layer.texture->GetDeviceTexture(), sampler);
  }
  RX3_AddPacketDefines(packet, vertexDefines, pixelDefines);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

u32 RX3_material_SkyMat::UpdateDrawPackets() {
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  // The base goes first because it may build the packet. Rewriting the constants on each update
  // brings in a moved light, a changed viewport sky or new parameter values without a rebuild.
  if (GRD_DrawPacket* packet = GetDrawPacket(0)) WriteConstants(packet);
  return rebuilt;
}

// ---- the file ----

bool RX3_material_SkyMat::Load(StreamReader& reader, const DataFileHeader&) {
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  // Files below version 3 count as loaded although nothing after the version word is read; the sky
  // keeps the values it had.
  if (version < 3) return true;
  if (!m_Sky.Load(reader, version)) return false;
  if (version > 5) {
    loa::Interface* loader = loa::GetInterface();
    for (u32 i = 0; i < kLayers; ++i) {
      u32 key = 0;
      if (!in.U32(&key)) return false;
      // The loader gets the address of the waiting word, not of the layer. The switch after it is
      // read even when the key is 0 or there is no loader, which keeps the stream in step.
      if (key && loader) loader->Request(key, &m_LoadedTextures[i], &RX3_TextureLoader, 0, 1);
      if (!in.U32(&m_Layers[i].on)) return false;
    }
  }
  // Reached by versions 3 to 8, after the record was read, so it replaces any value loaded for
  // this component.
  if (version < 9) m_Sky.layers[0].colour[3] = 0.0f;
  return true;
}

// ---- parameters ----

u32 RX3_material_SkyMat::SetFloat(u32 id, f32 value) {
  f32* target = nullptr;
  switch (id) {
    case kSkyIdSunIntensity: target = &m_Sky.sunIntensity; break;
    case kSkyIdSunPower: target = &m_Sky.sunPower; break;
    case kSkyIdGradientStart: target = &m_Sky.gradientStart; break;
    case kSkyIdGradientEnd: target = &m_Sky.gradientEnd; break;
    case kSkyIdGradientBend: target = &m_Sky.gradientBend; break;
    case kSkyIdBackWeight: target = &m_Sky.backWeight; break;
    case kSkyIdHaloIntensity: target = &m_Sky.haloIntensity; break;
    case kSkyIdHaloPower: target = &m_Sky.haloPower; break;
    default:
      if (id >= kSkyIdLayerValue0 && id < kSkyIdLayerValue0 + 4 * kLayers) {
        // Four ids per layer: 0x8001E is 5 past the first, so 5 / 4 picks layer 1 and 5 % 4 picks
        // scrollV.
        RX3_SkyMatParams::Layer& layer = m_Sky.layers[(id - kSkyIdLayerValue0) / 4];
        f32* const values[4] = {&layer.scrollU, &layer.scrollV, &layer.tilingU, &layer.tilingV};
        target = values[(id - kSkyIdLayerValue0) % 4];
      }
      break;
  }
  if (!target) return RX3_Material::SetFloat(id, value);
  *target = value;
  return 1;
}

// Accepts every id and stores nothing; the base is not asked.
u32 RX3_material_SkyMat::SetFloat2(u32, f32, f32) { return 1; }

u32 RX3_material_SkyMat::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  f32* colour = nullptr;
  switch (id) {
    case kSkyIdSunColour: colour = m_Sky.sun; break;
    case kSkyIdZenith: colour = m_Sky.zenith; break;
    case kSkyIdHorizon: colour = m_Sky.horizon; break;
    case kSkyIdBack: colour = m_Sky.back; break;
    case kSkyIdHalo: colour = m_Sky.halo; break;
    default:
      if (id >= kSkyIdLayerColour0 && id < kSkyIdLayerColour0 + kLayers) {
        f32* layer = m_Sky.layers[id - kSkyIdLayerColour0].colour;
        // Layer colours are stored in the order given, with w. The other colours go through
        // SkyMatSetColour, which swaps x and z and drops w.
        layer[0] = x;
        layer[1] = y;
        layer[2] = z;
        layer[3] = w;
        return 1;
      }
      return RX3_Material::SetFloat4(id, x, y, z, w);
  }
  SkyMatSetColour(colour, x, y, z);
  return 1;
}
