/*
 * Draws a surface's own light as one packet in slot 0. Load, the setters, CopyKindFields and
 * ConvertFrom fill the material's values, and BuildDrawPackets turns them into constants,
 * samplers, defines and a blend state. Stored preset numbers are translated once, in Load, so the
 * rest of the code compares translated ones. ReleaseDrawPackets also puts the values back to their
 * defaults, so code that must keep them and only drop stale packets calls InvalidateDrawPackets
 * instead.
 */
#include "contrib/rx3/sources/materials/rx3_selfillum.h"

#include <cstring>
#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texslots.h"

namespace {

// A colour stored as components 3, 2, 1, 0.
bool SelfIllumReadColour(RX3_FileReader& in, f32 colour[4]) {
  // The && chain keeps the reads in stored order and stops at the first failure, so on a short
  // stream the lower components are not read.
  return in.F32(&colour[3]) && in.F32(&colour[2]) && in.F32(&colour[1]) && in.F32(&colour[0]);
}

void SelfIllumBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

// A reference can be set while its texture has no device texture yet, so both are asked for.
bool SelfIllumPresent(const RX3_material_SelfIllum::TextureRef& texture) {
  return texture && texture->GetDeviceTexture() != nullptr;
}

}  // namespace

// GetDefine is called with Define values as indices, so this list and the enum must keep the same
// order.
const char* const RX3_material_SelfIllum::kDefineNames[kDefineCount] = {"TONEMAP_ON_THE_FLY", "USE_UV_TRANSFORM"};

RX3_material_SelfIllum::RX3_material_SelfIllum() : RX3_Material("RX3_material_SelfIllum") {}

RX3_material_SelfIllum::~RX3_material_SelfIllum() = default;

RX3_MatTemplate* RX3_material_SelfIllum::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_SelfIllum"); }

// Runs on the number as read from a file. Numbers outside the list pass through: 27 stays 27,
// while a stored 5 becomes 26.
u32 RX3_material_SelfIllum::TranslateBlendPreset(u32 stored) {
  switch (stored) {
    case 0: return 27;
    case 1: return 29;
    case 5: return 26;
    case 11: return 25;
    case 14: return 28;
    case 15: return 30;
    case 16: return 31;
    default: return stored;
  }
}

// Decides both the alpha reference and the alpha bool in BuildDrawPackets. It asks only whether
// the diffuse reference is set, not whether the device texture has arrived; GetAlphaTestInfo
// applies its own conditions, so the two can answer differently.
bool RX3_material_SelfIllum::IsPacketAlphaTested() const {
  return m_Diffuse && m_AlphaTest && !m_Transparency && m_BlendPreset == kDefaultBlendPreset;
}

void RX3_material_SelfIllum::SetKindDefaults() {
  m_BlendPreset = kDefaultBlendPreset;
  m_SecondAlphaFactor = 1.0f;
  m_Transparency = 0;
  m_Diffuse = nullptr;
  m_DiffuseEnabled = 1;
  for (f32& c : m_Colour) c = 1.0f;
  m_Version1Value = 1.0f;
  m_AlphaTest = 0;
  m_AlphaReference = 0.5f;
  m_Detail = nullptr;
  m_DetailEnabled = 1;
  for (f32& c : m_SecondColour) c = 1.0f;
  m_SecondIntensity = 1.0f;
  m_SecondScale = 1.0f;
  m_Stage.FreeModifiers();
  m_Stage.Init();
}

u32 RX3_material_SelfIllum::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_SelfIllum::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[] = {&m_Diffuse, &m_Detail};
    ReleaseTextures(textures, 2);
  }
  // Freed whatever the flag says, because the modifiers are this stage's own: copies clone them
  // instead of sharing.
  m_Stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// Transparency decides first and hides the preset. Without it, a stored preset 5, translated to
// 26, gives 0x120, while a converted BasicOpaque with preset 28 gives 0x100.
u32 RX3_material_SelfIllum::ComputeFlags() {
  if (m_Transparency) {
    m_Flags = kTransparentFlags;
  } else {
    const bool blendFree = m_BlendPreset == kDefaultBlendPreset || m_BlendPreset == kAdditiveBlendPreset;
    m_Flags = blendFree ? kBlendFreeFlags : kFlags;
  }
  return m_Flags;
}

void RX3_material_SelfIllum::Prepare() {
  if (m_Diffuse) RX3_TextureTable::Register(m_Diffuse.Get());
  if (m_Detail) RX3_TextureTable::Register(m_Detail.Get());
}

void RX3_material_SelfIllum::CollectResources(PointerArray& resources) {
  if (m_Diffuse) resources.Append(m_Diffuse.Get());
  if (m_Detail) resources.Append(m_Detail.Get());
}

void RX3_material_SelfIllum::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const {
  // A null texture is the answer for "no alpha test". The other fields are then left as the caller
  // had them, so the texture must be looked at first.
  info.texture = nullptr;
  if (!m_AlphaTest) return;
  RX3_Texture* texture = nullptr;
  if (SelfIllumPresent(m_Diffuse) && m_DiffuseEnabled) texture = m_Diffuse.Get();
  else if (SelfIllumPresent(m_Detail) && m_DetailEnabled) texture = m_Detail.Get();
  if (!texture) return;
  info.reference = m_AlphaReference;
  info.stage = &m_Stage;
  info.texture = texture;
  info.slot = 0;
  info.scale = 1.0f;
}

void RX3_material_SelfIllum::GetSamplerMap(s8 map[kSamplerChannels]) const {
  RX3_Material::GetSamplerMap(map);
  // Written after the base has filled the map, so that these two entries stand. They match the
  // samplers 0 and 1 bound in BuildDrawPackets.
  map[0] = 0;
  map[1] = 1;
}

// ---- copies ----

void RX3_material_SelfIllum::CopyKindFields(const RX3_Material& source) {
  // Unchecked cast: the caller must already know that the source is a SelfIllum.
  const auto& other = static_cast<const RX3_material_SelfIllum&>(source);
  m_Stage.CopyFrom(other.m_Stage);
  InvalidateDrawPackets();
  m_BlendPreset = other.m_BlendPreset;
  m_SecondAlphaFactor = other.m_SecondAlphaFactor;
  m_Transparency = other.m_Transparency;
  m_Diffuse = other.m_Diffuse;
  m_DiffuseEnabled = other.m_DiffuseEnabled;
  std::memcpy(m_Colour, other.m_Colour, sizeof m_Colour);
  m_Version1Value = other.m_Version1Value;
  m_AlphaTest = other.m_AlphaTest;
  m_AlphaReference = other.m_AlphaReference;
  m_Detail = other.m_Detail;
  m_DetailEnabled = other.m_DetailEnabled;
  std::memcpy(m_SecondColour, other.m_SecondColour, sizeof m_SecondColour);
  m_SecondIntensity = other.m_SecondIntensity;
  m_SecondScale = other.m_SecondScale;
}

u32 RX3_material_SelfIllum::CopyFrom(const RX3_Material* source, u32 addReferences) {
  // The base tries first, and a non-zero result ends the call. After that, only the exact class
  // name lets a source through, which is what makes the cast in ConvertFrom valid.
  if (RX3_Material::CopyFrom(source, addReferences)) return 1;
  if (!source || std::strcmp(source->GetClassName(), "RX3_material_BasicOpaque") != 0) return 0;
  ConvertFrom(*source);
  return 1;
}

void RX3_material_SelfIllum::ConvertFrom(const RX3_Material& opaque) {
  const auto& from = static_cast<const RX3_material_BasicOpaque&>(opaque);
  const RX3_material_BasicOpaque::DiffuseBlock& diffuse = from.m_Diffuse;
  for (u32 i = 0; i < 3; ++i) m_Colour[i] = diffuse.colour[i];
  m_Colour[3] = 1.0f;
  m_AlphaTest = diffuse.alphaTest;
  m_AlphaReference = diffuse.alphaReference;
  m_DiffuseEnabled = diffuse.enabled;
  m_Diffuse = diffuse.texture;
  if (m_Diffuse) {
    // The texture is shared from now on, whatever the caller asked of references.
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(m_Diffuse.Get());
    RX3_TextureTable::Register(m_Diffuse.Get());
  }
  m_Stage.CopyFrom(from.m_Stages[0]);
  // Preset 28 is not the default 27, so IsPacketAlphaTested is false after a conversion even when
  // alpha test was copied. GetAlphaTestInfo does not look at the preset and can still report it.
  m_BlendPreset = kConvertedBlendPreset;
  // Packets built before the conversion would draw the old layer.
  InvalidateDrawPackets();
}

// ---- parameters ----

u32 RX3_material_SelfIllum::SetFloat(u32 id, f32 value) {
  // The distance from the first id is the component: 0x10023 sets m_Colour[2]. Other ids go to the
  // base, whose result is dropped, so the call returns 1 for every id.
  if (id >= kParamColourComponent0 && id < kParamColourComponent0 + 4) {
    m_Colour[id - kParamColourComponent0] = value;
  } else if (id == kParamSecondIntensity) {
    m_SecondIntensity = value;
  } else {
    RX3_Material::SetFloat(id, value);
  }
  return 1;
}

u32 RX3_material_SelfIllum::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id == kParamColour) {
    // x and z change places: (0.2, 0.4, 0.6, 1.0) is held as 0.6, 0.4, 0.2, 1.0. The component ids
    // of SetFloat index the array directly, without this swap.
    m_Colour[2] = x;
    m_Colour[1] = y;
    m_Colour[0] = z;
    m_Colour[3] = w;
  } else if (id == kParamSecondColour) {
    // w is ignored here, so component 3 of the second colour keeps its value.
    m_SecondColour[2] = x;
    m_SecondColour[1] = y;
    m_SecondColour[0] = z;
  } else {
    RX3_Material::SetFloat4(id, x, y, z, w);
  }
  return 1;
}

// ---- the file ----

bool RX3_material_SelfIllum::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0, stored = 0;
  // Values go straight into the members in file order, so a failure part-way leaves the earlier
  // ones already changed.
  if (!in.U32(&version) || !in.F32(&m_SecondAlphaFactor) || !in.U32(&stored)) return false;
  m_BlendPreset = TranslateBlendPreset(stored);
  RX3_CheckBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported);
  // Version 1 and versions from 3 up carry the transparency word, the second colour and its
  // intensity. With 0 and 2 those members keep what they held before the load.
  const bool full = version != 0 && version != 2;
  if (full && !in.U32(&m_Transparency)) return false;
  if (!RX3_ReadTextureRef(reader, header, m_Diffuse, "diffuseTexture") || !in.U32(&m_DiffuseEnabled) ||
      !SelfIllumReadColour(in, m_Colour))
    return false;
  if (full && (!SelfIllumReadColour(in, m_SecondColour) || !in.F32(&m_SecondIntensity))) return false;
  if (!in.F32(&m_SecondScale)) return false;
  if (version >= 2 && (!in.U32(&m_AlphaTest) || !in.F32(&m_AlphaReference))) return false;
  if (version == 1 && !in.F32(&m_Version1Value)) return false;
  u32 detailEnabled = 0;
  if (!RX3_ReadTextureRef(reader, header, m_Detail, "detailTexture") || !in.U32(&detailEnabled)) return false;
  // Reduced to 0 or 1 because BuildDrawPackets passes the word on unchanged as a shader bool; a
  // stored 5 becomes 1.
  m_DetailEnabled = detailEnabled ? 1 : 0;
  return m_Stage.Load(reader);
}

// ---- the packet ----

void RX3_material_SelfIllum::BuildDrawPackets() {
  // Renderer and registrar may both be null. The packet is still built then, with kNone for effect
  // and technique, empty define masks and no default texture.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  // 1. and 2. One transform block when the stage moves or projects.
  const u32 blocks = m_Stage.GetModifierCount() != 0 || m_Stage.IsProjected() ? 1 : 0;
  // Handed over only together with a block; a stage without modifiers or projection asks for no
  // block and passes null.
  const GRD_TextureSlotDesc slot = {m_Stage.GetModifierCount(), m_Stage.IsProjected() ? 1u : 0u};
  const GRD_DrawPacket::Request request = {2, 0, kPixelRows, 0, kPixelBools, blocks, blocks ? &slot : nullptr,
                                           GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;

  // 3. Shader binding.
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  GRD_DefineMask vs;
  if (renderer && renderer->IsToneMapOnTheFly()) vs |= define(kToneMapOnTheFly);

  // 4. Samplers: the diffuse texture whenever it is set, the detail texture when enabled.
  RX3_Texture* fallback = renderer ? renderer->GetDefaultTexture() : nullptr;
  // An unset texture is replaced by the renderer's default one. If that is null too, SelfIllumBind
  // adds nothing for the sampler.
  SelfIllumBind(packet, 0, m_Diffuse ? m_Diffuse.Get() : fallback);
  SelfIllumBind(packet, 1, m_Detail && m_DetailEnabled ? m_Detail.Get() : fallback);

  // 5. and 6. Constants.
  const bool alphaTested = IsPacketAlphaTested();
  // Intensity 2.0 and scale 0.5 multiply to 1.0, so a white second colour stays 1.0 in its first
  // three components. Its fourth is also multiplied by m_SecondAlphaFactor: with 0.5 it becomes
  // 0.5.
  const f32 scale = m_SecondIntensity * m_SecondScale;
  f32 rows[kPixelRows][4] = {};
  for (u32 i = 0; i < 4; ++i) rows[0][i] = m_Colour[i];
  for (u32 i = 0; i < 3; ++i) rows[1][i] = m_SecondColour[i] * scale;
  rows[1][3] = m_SecondColour[3] * m_SecondAlphaFactor * scale;
  if (alphaTested) rows[2][0] = m_AlphaReference;
  packet->SetPixelConstants(0, &rows[0][0], kPixelRows);
  // The detail bool follows the enabled word alone. With detail enabled but no texture set it is
  // 1, and sampler 1 holds the default texture.
  const u32 bools[kPixelBools] = {m_DetailEnabled, alphaTested ? 1u : 0u};
  packet->SetPixelBoolConstants(0, bools, kPixelBools);

  // 7. The stage's transform; 8. the blend preset.
  if (blocks) RX3_WritePacketUVTransform(packet, m_Stage, 0);
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported));

  // 9. The transform define.
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    block->UpdateActive();
    // Having a block is not enough: the define is set only while the block is active. It has to be
    // in the mask before RX3_AddPacketDefines takes it.
    if (block->IsActive()) vs |= define(kUVTransform);
  }
  RX3_AddPacketDefines(packet, vs, GRD_DefineMask());

  // 10. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
