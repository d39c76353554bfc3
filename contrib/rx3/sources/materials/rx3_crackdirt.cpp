/*
 * Keeps a grid of ready-made blend states and the material that picks from it while building its
 * packet. The registrar fills the grid in Resolve, indexed by blend group and write-mask entry,
 * and empties it in Shutdown; the material reaches it through a static pointer. On the material
 * side, Load or the defaults set the layer blocks, ComputeUsage decides which layers count, and
 * BuildDrawPackets turns that answer into samplers, defines, constants and a blend state. Resolve
 * has to run with a device before packets are built, or they are given a null blend state.
 */
#include "contrib/rx3/sources/materials/rx3_crackdirt.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texslots.h"

namespace {

// The first registrar constructed, not owned. Later ones do not replace it, and it returns to null
// when that first one is destroyed.
RX3_CrackDirtTemplate* s_CrackDirtRegistrar = nullptr;

// Blend factor codes and the fog-colour classes of the cache's groups.
constexpr u32 kCrackDirtAdd = 0;
constexpr u32 kCrackDirtZero = 0;
constexpr u32 kCrackDirtOne = 1;
constexpr u32 kCrackDirtSrcColor = 2;
constexpr u32 kCrackDirtSrcAlpha = 4;
constexpr u32 kCrackDirtInvSrcAlpha = 5;
struct CrackDirtGroup {
  u32 source, destination, fogClass;
};
// Row 0 mixes source and target by source alpha, row 1 adds the source scaled by its alpha, and
// row 2 multiplies the target by the source colour, so a source of 1 leaves the target unchanged
// and 0.5 halves it. The row order must match the numbers BlendGroup returns.
constexpr CrackDirtGroup kCrackDirtGroups[RX3_CrackDirtTemplate::kGroups] = {
    {kCrackDirtSrcAlpha, kCrackDirtInvSrcAlpha, 0},
    {kCrackDirtSrcAlpha, kCrackDirtOne, 0},
    {kCrackDirtZero, kCrackDirtSrcColor, 2},
};

// Components stored last first.
bool CrackDirtReadReversed(RX3_FileReader& in, f32* values, u32 count) {
  // With a count of 4 the stream fills values[3], [2], [1], then [0]. The test comes before the
  // decrement, so the unsigned index stops cleanly after 0, and a count of 0 reads nothing and
  // succeeds.
  for (u32 i = count; i-- > 0;)
    if (!in.F32(&values[i])) return false;
  return true;
}

void CrackDirtBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  // A null texture leaves the sampler unbound, which happens for an unused layer when there is no
  // renderer to supply the default.
  if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

}  // namespace

// ---- the registrar ----

RX3_CrackDirtTemplate::RX3_CrackDirtTemplate(const RX3_MatKindTable& table) : RX3_MatKindRegistrar(table) {
  if (!s_CrackDirtRegistrar) s_CrackDirtRegistrar = this;
}

RX3_CrackDirtTemplate::~RX3_CrackDirtTemplate() {
  if (s_CrackDirtRegistrar == this) s_CrackDirtRegistrar = nullptr;
}

RX3_CrackDirtTemplate* RX3_CrackDirtTemplate::Get() { return s_CrackDirtRegistrar; }

// Forgets the pointers without releasing them, unlike Shutdown, so references still held by the
// grid are not given back here.
void RX3_CrackDirtTemplate::ResetState() {
  for (auto& group : m_Cache)
    for (GRD_BlendState*& entry : group) entry = nullptr;
}

void RX3_CrackDirtTemplate::Shutdown() {
  for (auto& group : m_Cache) {
    for (GRD_BlendState*& entry : group) {
      if (entry) entry->Release();
      // Cleared as well as released, because Resolve skips entries that are not null and would
      // otherwise keep a released state.
      entry = nullptr;
    }
  }
  m_State = kUnresolved;
}

void RX3_CrackDirtTemplate::Resolve() {
  RX3_MatKindRegistrar::Resolve();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // Without a device the grid stays as it is, and a later Resolve can still fill it.
  if (!device) return;
  GRD_StateCache& cache = device->GetStateCache();
  for (u32 g = 0; g < kGroups; ++g) {
    for (u32 j = 0; j < kEntries; ++j) {
      // Keeps a repeated Resolve from overwriting a reference that Shutdown has to release.
      if (m_Cache[g][j]) continue;
      GRD_BlendDesc desc;
      Describe(g, j, &desc);
      m_Cache[g][j] = cache.GetBlendState(desc);
    }
  }
}

GRD_BlendState* RX3_CrackDirtTemplate::GetBlendState(u32 group, u32 entry) const {
  return group < kGroups && entry < kEntries ? m_Cache[group][entry] : nullptr;
}

// Builds the mask from hex digits that are each 0 or 7. Entry 0 gives 0x0700, entry 5 (bits 0 and
// 2) gives 0x0700 + 0x0007 + 0x7000 = 0x7707, and entry 7 gives 0x7777.
u32 RX3_CrackDirtTemplate::WriteMask(u32 entry) {
  const bool b0 = (entry & 1) != 0, b1 = (entry & 2) != 0, b2 = (entry & 4) != 0;
  const bool b3 = (entry & 8) != 0, b4 = (entry & 16) != 0;
  u32 mask = 0;
  // Bit 3 moves the digit chosen by bit 0 from 0x700 to 0x070, and also stops bit 1 from adding
  // 0x070 below. Entry 9 therefore ends as 0x7070.
  if (b0) mask = b3 ? 0x070 : 0x700;
  if (b2) mask |= 0x007;
  if (b1 && !b3) mask |= 0x070;
  // Bit 4 brings in the lowest digit even when bit 2 is clear: entry 16 gives 0x0707.
  if (b4) mask = (mask & ~0x8888u) | 0x007;
  return mask | (b0 ? 0x7000u : 0x700u);
}

void RX3_CrackDirtTemplate::Describe(u32 group, u32 entry, GRD_BlendDesc* desc) {
  // A group out of range is described as group 0 instead of reading past the table.
  const CrackDirtGroup& g = kCrackDirtGroups[group < kGroups ? group : 0];
  desc->Init();
  desc->SetBlendEnable(true);
  desc->SetColorBlend(kCrackDirtAdd, g.source, g.destination, g.fogClass);
  desc->SetWriteMask(WriteMask(entry));
}

// ---- the material ----

const char* const RX3_material_CrackDirt::kDefineNames[kDefineCount] = {
    "USE_DIFFUSE",      "USE_SPECULAR",  "USE_BUMP", "USE_NORMALMAP_BC5", "USE_UV2DETAILS",
    "USE_UV_TRANSFORM", "UNBIAS_ALBEDO", "USE_MASK", "DXT1_DIFFUSE",      "USE_NOISE",
};

RX3_material_CrackDirt::RX3_material_CrackDirt() : RX3_Material("RX3_material_CrackDirt") {}

RX3_material_CrackDirt::~RX3_material_CrackDirt() = default;

RX3_MatTemplate* RX3_material_CrackDirt::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_CrackDirt"); }

// Gives out the addresses of the material's own references, so they are valid only while it lives.
// Callers size their arrays and counts as 5; a new layer means changing all of them together.
void RX3_material_CrackDirt::ListTextures(TextureRef* out[5]) {
  out[0] = &m_Diffuse.texture;
  out[1] = &m_Mask.texture;
  out[2] = &m_Specular.texture;
  out[3] = &m_NormalMap.texture;
  out[4] = &m_Noise.texture;
}

void RX3_material_CrackDirt::SetKindDefaults() {
  m_BlendModeInUse = 0;
  m_UV2Details = 0;
  m_Stage.FreeModifiers();
  m_Stage.Init();
  m_Diffuse = DiffuseBlock();
  m_Mask = MaskBlock();
  m_Noise = NoiseBlock();
  m_Specular = SpecularBlock();
  m_NormalMap = NormalMapBlock();
  for (f32& value : m_Unused4) value = 0.0f;
  m_FadeStart = 30.0f;
  m_FadeEnd = 50.0f;
  for (u32& value : m_Unused3) value = 0;
  m_OverallFactor = 1.0f;
  m_ThresholdCentre = 0.5f;
  m_ThresholdWidth = 0.5f;
  m_Unused2[0] = 1.0f;
  m_Unused2[1] = 0.5f;
  m_BlendMode = 0;
}

u32 RX3_material_CrackDirt::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_CrackDirt::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[5];
    ListTextures(textures);
    ReleaseTextures(textures, 5);
  }
  // Runs whatever the release flag says, and before the base call, after which the members must
  // not be touched.
  m_Stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

u32 RX3_material_CrackDirt::ComputeFlags() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const bool forward = renderer && renderer->GetRenderMode() == 1;
  // The choice follows ComputeUsage, so a diffuse layer that is enabled but has no texture counts
  // as no diffuse.
  m_Flags = (forward ? kForwardFlag : 0u) | (ComputeUsage().diffuse ? kDiffuseFlag : kNoDiffuseFlag);
  return m_Flags;
}

void RX3_material_CrackDirt::Prepare() {
  TextureRef* textures[5];
  ListTextures(textures);
  RegisterTextures(textures, 5);
}

void RX3_material_CrackDirt::CollectResources(PointerArray& resources) {
  TextureRef* textures[5];
  ListTextures(textures);
  AppendTextures(textures, 5, resources);
}

void RX3_material_CrackDirt::GetMainTexture(RX3_MainTextureInfo& info) const {
  FillMainTexture(info, m_Diffuse.texture, m_Diffuse.enabled, m_Stage);
}

void RX3_material_CrackDirt::GetSamplerMap(s8 map[kSamplerChannels]) const {
  // The base writes the map first and three channels are then replaced; in the other order the
  // base could undo them. The mask and noise samplers get no channel here.
  RX3_Material::GetSamplerMap(map);
  map[0] = kSamplerDiffuse;
  map[2] = kSamplerNormalMap;
  map[4] = kSamplerSpecular;
}

void RX3_material_CrackDirt::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_CrackDirt&>(source);
  // Packets carry constants, textures and blend state taken from the old fields, so they cannot
  // outlive the copy.
  InvalidateDrawPackets();
  m_Stage.CopyFrom(other.m_Stage);
  m_BlendModeInUse = other.m_BlendModeInUse;
  m_UV2Details = other.m_UV2Details;
  m_Diffuse = other.m_Diffuse;
  m_Mask = other.m_Mask;
  m_Noise = other.m_Noise;
  m_Specular = other.m_Specular;
  m_NormalMap = other.m_NormalMap;
  for (u32 i = 0; i < 4; ++i) m_Unused4[i] = other.m_Unused4[i];
  m_FadeStart = other.m_FadeStart;
  m_FadeEnd = other.m_FadeEnd;
  for (u32 i = 0; i < 3; ++i) m_Unused3[i] = other.m_Unused3[i];
  m_OverallFactor = other.m_OverallFactor;
  m_ThresholdCentre = other.m_ThresholdCentre;
  m_ThresholdWidth = other.m_ThresholdWidth;
  m_Unused2[0] = other.m_Unused2[0];
  m_Unused2[1] = other.m_Unused2[1];
  m_BlendMode = other.m_BlendMode;
}

f32 RX3_material_CrackDirt::GetFloat(u32 id) const {
  // Two ids reach the same value, the alpha of the diffuse colour, and SetFloat accepts the same
  // pair.
  if (id == kParamDiffuseAlpha || id == kParamDiffuseAlphaGroup) return m_Diffuse.colour[3];
  return RX3_Material::GetFloat(id);
}

u32 RX3_material_CrackDirt::SetFloat(u32 id, f32 value) {
  if (id != kParamDiffuseAlpha && id != kParamDiffuseAlphaGroup) return RX3_Material::SetFloat(id, value);
  m_Diffuse.colour[3] = value;
  return 1;
}

// ---- the file ----

bool RX3_material_CrackDirt::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  // Older files count as loaded: nothing after the version is read and the fields keep their
  // values.
  if (version < kFirstVersion) return true;
  // From here each read depends on ok, so the first failure stops the rest. Fields already read
  // keep their new values and the others stay as they were.
  bool ok = in.U32(&m_UV2Details);
  ok = ok && RX3_ReadTextureRef(reader, header, m_Diffuse.texture, "diffuseTexture") && in.U32(&m_Diffuse.enabled) &&
       CrackDirtReadReversed(in, m_Diffuse.colour, 4) && in.F32(&m_Diffuse.intensity);
  ok = ok && RX3_ReadTextureRef(reader, header, m_Mask.texture, "maskTexture") && in.U32(&m_Mask.enabled);
  ok = ok && RX3_ReadTextureRef(reader, header, m_Specular.texture, "specularTexture") &&
       in.U32(&m_Specular.enabled) && CrackDirtReadReversed(in, m_Specular.colour, 4) &&
       in.F32(&m_Specular.intensity) && CrackDirtReadReversed(in, m_Unused4, 4);
  ok = ok && RX3_ReadTextureRef(reader, header, m_NormalMap.texture, "normalMapTexture") &&
       in.U32(&m_NormalMap.enabled);
  if (ok && version >= 8) {
    f32* v = m_NormalMap.values;
    // The file order is not the array order: the five floats go to indices 3, 2, 0, 1 and 4.
    ok = in.F32(&v[3]) && in.F32(&v[2]) && in.F32(&v[0]) && in.F32(&v[1]) && in.F32(&v[4]);
  }
  ok = ok && in.F32(&m_OverallFactor) && in.F32(&m_Unused2[0]) && in.F32(&m_Unused2[1]) && in.U32(&m_BlendMode) &&
       in.F32(&m_FadeStart) && in.F32(&m_FadeEnd);
  ok = ok && m_Stage.Load(reader);
  if (ok && version >= 9) ok = in.U32(&m_Unused3[0]) && in.U32(&m_Unused3[1]) && in.U32(&m_Unused3[2]);
  // Files before version 10 end earlier, so the threshold and noise fields keep what they held
  // before the load.
  if (ok && version >= 10) {
    ok = in.F32(&m_ThresholdCentre) && in.F32(&m_ThresholdWidth) && in.F32(&m_Noise.values[0]) &&
         RX3_ReadTextureRef(reader, header, m_Noise.texture, "noiseTexture") && in.U32(&m_Noise.enabled) &&
         in.F32(&m_Noise.values[1]) && in.F32(&m_Noise.values[2]);
  }
  return ok;
}

// ---- the packet ----

RX3_material_CrackDirt::Usage RX3_material_CrackDirt::ComputeUsage() const {
  // A layer counts only when its texture is present and its enable word is not zero. Code that
  // dereferences a layer's texture relies on this test.
  Usage u;
  u.diffuse = IsPresent(m_Diffuse.texture) && m_Diffuse.enabled;
  u.specular = IsPresent(m_Specular.texture) && m_Specular.enabled;
  u.normalMap = IsPresent(m_NormalMap.texture) && m_NormalMap.enabled;
  u.mask = IsPresent(m_Mask.texture) && m_Mask.enabled;
  u.noise = IsPresent(m_Noise.texture) && m_Noise.enabled;
  return u;
}

// Produces a scale and an offset for a fade that is linear in squared distance, so no square root
// is needed. With start 30 and end 50 the span is 2500 - 900 = 1600, giving -0.000625 and 1.5625:
// scale times squared distance plus offset is 1 at 30 and 0 at 50.
void RX3_material_CrackDirt::ComputeFade(f32 out[4], bool forward) const {
  const f32 end = m_FadeEnd;
  // Holds the start at least kFadeMargin below the end, so an equal or reversed pair from a file
  // still gives a usable range.
  const f32 start = m_FadeStart > end - kFadeMargin ? end - kFadeMargin : m_FadeStart;
  const f32 end2 = end * end;
  f32 span = end2 - start * start;
  // A start of -end gives no span at all: the fade is then taken over a span of 1.
  if (span == 0.0f) span = 1.0f;
  out[0] = -1.0f / span;
  out[1] = end2 / span;
  out[2] = forward ? 1.0f : 0.0f;
  out[3] = 0.0f;
}

u32 RX3_material_CrackDirt::BlendGroup(u32 blendMode) {
  // Any mode other than additive or multiply falls back to group 0, the alpha blend.
  return blendMode == kBlendAdditive ? 1u : blendMode == kBlendMultiply ? 2u : 0u;
}

// Forms the grid column that WriteMask decodes. Diffuse and normal map without specular give 1 + 4
// = 5; in forward mode the layers do not matter. Bit 0 follows the diffuse enable word alone, not
// the presence of a texture.
u32 RX3_material_CrackDirt::BlendEntry(const Usage& usage, bool forward) const {
  if (forward) return kForwardEntry;
  return (m_Diffuse.enabled ? 1u : 0u) | (usage.specular ? 2u : 0u) | (usage.normalMap ? 4u : 0u);
}

void RX3_material_CrackDirt::BuildDrawPackets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  const bool forward = renderer && renderer->GetRenderMode() == 1;
  // Taken once, so that samplers, defines, constants and blend entry all agree on which layers are
  // used.
  const Usage u = ComputeUsage();
  // Without a registrar each define is an empty mask, so the code below can combine them without
  // further tests.
  auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  // 1. One transform block when the stage moves or projects.
  const u32 blocks = m_Stage.GetModifierCount() != 0 || m_Stage.IsProjected() ? 1 : 0;
  const GRD_TextureSlotDesc slot = {m_Stage.GetModifierCount(), m_Stage.IsProjected() ? 1u : 0u};

  // 2. The packet of slot 0 with the instance-colour record.
  const GRD_DrawPacket::Request request = {kPacketTextures, 1, kPixelRows, 0, 0, blocks, blocks ? &slot : nullptr,
                                           kDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  GRD_PacketData::LightBlock instanceColours;
  instanceColours.reg = kInstanceColourRegister;
  packet->AddData(instanceColours);

  // 3. Shader binding.
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(forward ? kTechniqueForward : kTechniqueGBuffer)
                                          : GRD_TechniqueID::kNone;

  // 4. Samplers: the default texture stands in for each layer not used.
  RX3_Texture* fallback = renderer ? renderer->GetDefaultTexture() : nullptr;
  const auto layer = [fallback](bool used, const TextureRef& texture) { return used ? texture.Get() : fallback; };
  RX3_Texture* normalMap = layer(u.normalMap, m_NormalMap.texture);
  CrackDirtBind(packet, kSamplerNormalMap, normalMap);
  CrackDirtBind(packet, kSamplerDiffuse, layer(u.diffuse, m_Diffuse.texture));
  CrackDirtBind(packet, kSamplerSpecular, layer(u.specular, m_Specular.texture));
  CrackDirtBind(packet, kSamplerMask, layer(u.mask, m_Mask.texture));
  CrackDirtBind(packet, kSamplerNoise, layer(u.noise, m_Noise.texture));

  // 5. and 8. Defines.
  GRD_DefineMask vs, ps;
  // Tests the texture actually bound, which may be the default one, since the define has to match
  // the format being sampled.
  if (normalMap && normalMap->GetFormat() == kFormatBC5) ps |= define(kNormalMapBC5);
  if (u.diffuse) {
    ps |= define(kDiffuse);
    if (m_Diffuse.texture->GetFormat() == kFormatDXT1) ps |= define(kDxt1Diffuse);
  }
  if (u.specular) ps |= define(kSpecular);
  if (u.normalMap) ps |= define(kBump);
  if (u.mask) {
    // The mask is the one layer whose define goes to both the vertex and the pixel shader.
    ps |= define(kMask);
    vs |= define(kMask);
  }
  if (u.noise) ps |= define(kNoise);
  if (m_UV2Details) vs |= define(kUV2Details);

  // 6. Pixel registers 0 to 2.
  f32 rows[kPixelRows][4];
  // Intensity scales alpha along with the colour: an alpha of 0.5 at intensity 2 is written as
  // 1.0.
  for (u32 i = 0; i < 4; ++i) rows[0][i] = m_Diffuse.colour[i] * m_Diffuse.intensity;
  // With specular but no diffuse, the first two components are forced to 1 while the third and the
  // alpha keep their scaled values.
  if (u.specular && !u.diffuse) rows[0][0] = rows[0][1] = 1.0f;
  rows[1][0] = -1.0f;
  // Centre and width become a lower and an upper bound, the width reaching to each side: 0.5 and
  // 0.5 give 0 to 1, while 0.6 and 0.1 give 0.5 to 0.7.
  rows[1][1] = m_ThresholdCentre - m_ThresholdWidth;
  rows[1][2] = m_ThresholdCentre + m_ThresholdWidth;
  rows[1][3] = m_Noise.values[0];
  // The noise values are written in swapped order, index 2 before index 1.
  rows[2][0] = m_Noise.values[2];
  rows[2][1] = m_Noise.values[1];
  rows[2][2] = -1.0f;
  rows[2][3] = m_OverallFactor;
  packet->SetPixelConstants(0, &rows[0][0], kPixelRows);

  // 7. The distance fade.
  f32 fade[4];
  ComputeFade(fade, forward);
  packet->SetVertexConstants(kVertexRegister, fade, 1);

  // 9. The stage's transform.
  if (blocks) RX3_WritePacketUVTransform(packet, m_Stage, 0);

  // 10. and 11. The blend state of the mode and the targets written.
  m_BlendModeInUse = m_BlendMode;
  const u32 group = BlendGroup(m_BlendMode);
  if (m_BlendMode == kBlendMultiply) ps |= define(kUnbiasAlbedo);
  const RX3_CrackDirtTemplate* cache = RX3_CrackDirtTemplate::Get();
  packet->SetBlendState(cache ? cache->GetBlendState(group, BlendEntry(u, forward)) : nullptr);

  // 12. The transform define.
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    // The activity state is refreshed after the transform was written in step 9, and only then
    // decides the define; asking earlier would miss that transform.
    block->UpdateActive();
    if (block->IsActive()) vs |= define(kUVTransform);
  }
  // Has to follow the last change to either mask, including the multiply define of step 10 and the
  // transform define just above.
  RX3_AddPacketDefines(packet, vs, ps);

  // 13. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
