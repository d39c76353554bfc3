/*
 * Implements a material whose look comes from a settings word, a blend mode and several texture
 * groups, drawn with one packet in slot 0. Load or CopyKindFields fills the fields, the parameter
 * calls change single values, and BuildDrawPackets turns the result into samplers, shader defines,
 * a technique, a blend state and three rows of pixel constants. Blend mode 0 takes the G-buffer
 * technique and any other mode the forward one, and ComputeFlags makes the same split. A
 * separately allocated side record is loaded and copied with the material but plays no part in the
 * packet.
 */
#include "contrib/rx3/sources/materials/rx3_basicquorrel.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"

namespace {

// Built-in textures drawn for missing groups: white, the flat normal and black.
constexpr u32 kBasicQuorrelWhite = 0;
// Bound when the normal group is unused, so sampler 1 still has a texture while the bump define
// stays off.
constexpr u32 kBasicQuorrelFlatNormal = 1;
constexpr u32 kBasicQuorrelBlack = 2;
// Room of the packet's data area: the instance-colour record and a tag record.
constexpr u32 kBasicQuorrelDataBytes = 16;
// Ties the byte count to the record sizes, so growth in either record stops the build instead of
// overrunning the packet's data area.
static_assert(sizeof(GRD_PacketData::LightBlock) + RX3_Material::kTagRecordBytes <= kBasicQuorrelDataBytes,
              "the packet holds its instance-colour record and a tag");

// A null texture adds nothing to the packet, so callers can pass a built-in lookup straight in
// without testing it.
void BasicQuorrelBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

// Gives null while no renderer exists; BasicQuorrelBind then leaves that sampler out.
RX3_Texture* BasicQuorrelBuiltin(u32 slot) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetBuiltinTexture(slot) : nullptr;
}

}  // namespace

// Entries are positional and belong to the Define indices the packet build uses, so names and
// enumerators must be reordered together. A forgotten name at the end would compile and leave a
// null entry.
const char* const RX3_material_BasicQuorrel::kDefineNames[kDefineCount] = {
    "USE_NORMALMAP_BC5", "USE_ALPHATEST",        "DXT1_ALPHATEST", "USE_ALPHABLEND", "USE_INSTANCECOLOR",
    "USE_INSTANCECOLOR2", "USE_UV2DETAILS",      "USE_BUMP_TEXTURE", "DO_DIFFUSE_LIGHTING",
    "DO_SPECULAR_LIGHTING", "USE_AO",            "USE_SELFILLUM",  "USE_RIM",        "USE_RIM_VERTEX_NORMAL",
    "USE_UV1_PARAMS"};

// Gets its defaults through the ReleaseDrawPackets override below, which also allocates the side
// record. During construction the call resolves to this class's version.
RX3_material_BasicQuorrel::RX3_material_BasicQuorrel() : RX3_Material("RX3_material_BasicQuorrel") {
  ReleaseDrawPackets();
}

RX3_material_BasicQuorrel::~RX3_material_BasicQuorrel() {
  delete m_Side;
  m_Side = nullptr;
}

// Puts all the kind's fields back to their starting values. The allocation does not throw, so
// m_Side may stay null afterwards, and each use of it has to test for that.
void RX3_material_BasicQuorrel::SetKindDefaults() {
  // Made once; every later reset zeroes it in place.
  if (!m_Side) m_Side = new (std::nothrow) SideRecord();
  if (m_Side) *m_Side = SideRecord();
  m_Settings = kDefaultSettings;
  m_BlendMode = 0;
  m_AOMode = 1;
  m_AlphaReference = 0.5f;
  for (RX3_QuorrelTextureGroup& group : m_Groups) group.SetDefaults();
  m_RimWidth = 1.0f;
  m_RimPower = 4.0f;
  m_RimBias = 0.5f;
  m_RimScale = 0.0f;
  for (f32& t : m_Tint) t = 1.0f;
}

// Resets the material's settings as well as dropping packets, so values set or loaded earlier are
// lost. CopyKindFields calls InvalidateDrawPackets instead.
u32 RX3_material_BasicQuorrel::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_BasicQuorrel::Destroy(u32 releaseFlag) {
  // Groups are released only on request and while a renderer exists. The side record is not freed
  // here but in the destructor.
  if (releaseFlag != 0 && RX3_Renderer::Get())
    for (RX3_QuorrelTextureGroup& group : m_Groups) group.Release();
  RX3_Material::Destroy(releaseFlag);
}

u32 RX3_material_BasicQuorrel::ComputeFlags() {
  // Blend mode 0 gives 0x60, or 0x61 with alpha test. Other modes give 8, or 0x20000008 when
  // diffuse lighting is on. The result is also stored in m_Flags.
  u32 flags = m_BlendMode == 0 ? 0x60u : (m_Settings & kDiffuseLightingBit) ? 0x20000008u : 8u;
  if (m_Settings & kAlphaTestBit) flags |= 1;
  return m_Flags = flags;
}

void RX3_material_BasicQuorrel::Prepare() {
  for (const RX3_QuorrelTextureGroup& group : m_Groups) group.Register();
}

void RX3_material_BasicQuorrel::CollectResources(PointerArray& resources) {
  for (const RX3_QuorrelTextureGroup& group : m_Groups)
    if (group.texture) resources.Append(group.texture.Get());
}

void RX3_material_BasicQuorrel::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const {
  // A null texture tells the caller there is nothing to test against; the other members of info
  // are then left untouched.
  info.texture = nullptr;
  if (!(m_Settings & kAlphaTestBit) || !m_Groups[kGroupColour].IsUsed()) return;
  info.reference = m_AlphaReference;
  info.stage = nullptr;
  info.texture = m_Groups[kGroupColour].texture.Get();
  info.slot = 0;
}

void RX3_material_BasicQuorrel::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_BasicQuorrel&>(source);
  InvalidateDrawPackets();
  m_Settings = other.m_Settings;
  m_BlendMode = other.m_BlendMode;
  m_AOMode = other.m_AOMode;
  m_AlphaReference = other.m_AlphaReference;
  // The group assignment adds no registration here; registering is done by Prepare.
  for (u32 i = 0; i < kGroups; ++i) m_Groups[i] = other.m_Groups[i];
  m_RimWidth = other.m_RimWidth;
  m_RimPower = other.m_RimPower;
  m_RimBias = other.m_RimBias;
  m_RimScale = other.m_RimScale;
  for (u32 i = 0; i < 4; ++i) m_Tint[i] = other.m_Tint[i];
  // The copy keeps its own record and takes the source's values.
  if (!m_Side) m_Side = new (std::nothrow) SideRecord();
  if (m_Side) *m_Side = other.m_Side ? *other.m_Side : SideRecord();
}

// ---- parameters ----

f32* RX3_material_BasicQuorrel::FloatField(u32 id) {
  switch (id) {
    case kParamAlpha: return &m_Groups[kGroupColour].values[3];
    case kParamRimWidth: return &m_RimWidth;
    case kParamRimPower: return &m_RimPower;
    case kParamRimBias: return &m_RimBias;
    default: break;
  }
  // The four ids after kParamTint address single tint components: kParamTint + 1 is m_Tint[0] and
  // kParamTint + 4 is m_Tint[3]. kParamTint itself is left to SetFloat4.
  if (id > kParamTint && id <= kParamTint + 4) return &m_Tint[id - kParamTint - 1];
  return nullptr;
}

f32 RX3_material_BasicQuorrel::GetFloat(u32 id) const {
  // Ids in the inert range read as 0 and are refused by SetFloat, without reaching the base.
  if (id >= kParamInertFirst && id <= kParamInertLast) return 0.0f;
  if (const f32* field = const_cast<RX3_material_BasicQuorrel*>(this)->FloatField(id)) return *field;
  return RX3_Material::GetFloat(id);
}

u32 RX3_material_BasicQuorrel::SetFloat(u32 id, f32 value) {
  if (id >= kParamInertFirst && id <= kParamInertLast) return 0;
  f32* field = FloatField(id);
  if (!field) return RX3_Material::SetFloat(id, value);
  *field = value;
  return 1;
}

u32 RX3_material_BasicQuorrel::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  f32* target = nullptr;
  switch (id) {
    case kParamColour:
    // Writes values 0 to 3 only; the intensity in value 4 keeps its setting.
    case kParamGroupColour: target = m_Groups[kGroupColour].values; break;
    case kParamTint: target = m_Tint; break;
    case kParamIgnored: return 0;
    default: return RX3_Material::SetFloat4(id, x, y, z, w);
  }
  target[0] = x;
  target[1] = y;
  target[2] = z;
  target[3] = w;
  return 1;
}

// ---- the file ----

bool RX3_material_BasicQuorrel::Load(StreamReader& reader, const DataFileHeader&) {
  // Reads fields in stream order, with each step gated by version, so no step can move without
  // misaligning all that follows. Fields an older version lacks keep their current values unless a
  // step sets them. A short stream returns false with the fields read so far already changed.
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !in.U32(&m_Settings)) return false;
  if (version < 15) m_Settings &= ~kLegacyBit;
  if (version < 18) m_Settings |= kKeepBoxEnvBit;
  for (u32 i = 0; i < kGroups; ++i) {
    // Versions up to 2 have no data for this group, so the loop ends here and the next read is the
    // blend mode.
    if (i == kGroupExtra && version <= 2) break;
    if (!m_Groups[i].Load(in, version >= 6)) return false;
  }
  if (version >= 1 && !in.U32(&m_BlendMode)) return false;
  // Early files stored alpha testing as blend mode 1; any other blend was plain alpha.
  if (version <= 2 && m_BlendMode != 0) {
    // A version 2 stream with mode 1 ends as mode 0 plus the alpha-test bit, while one with mode 3
    // ends as mode 1.
    if (m_BlendMode == 1) {
      m_BlendMode = 0;
      m_Settings |= kAlphaTestBit;
    } else {
      m_BlendMode = 1;
    }
  }
  if (version >= 4 && !in.U32(&m_AOMode)) return false;
  if (version < 5) m_Settings |= kUV2DetailsBit;
  if (version >= 7 && version <= 16 && !in.Skip(60)) return false;
  if (version >= 8) {
    if (version < 16 && !in.Skip(12)) return false;
    if (!in.F32(&m_RimWidth) || !in.F32(&m_RimPower)) return false;
    if (version >= 9 && !in.F32(&m_RimBias)) return false;
  }
  if (version >= 10) {
    if (!in.F32(&m_RimScale)) return false;
  } else {
    // Yields 1.0 for these streams, because the step for versions below 18 has already set the
    // bit.
    m_RimScale = (m_Settings & kKeepBoxEnvBit) ? 1.0f : 0.0f;
  }
  if (version >= 11) {
    // Read into a local first, so a short stream leaves the record unchanged, and the words are
    // consumed even when m_Side is null.
    SideRecord side = {};
    for (u32& word : side.words)
      if (!in.U32(&word)) return false;
    if (!in.U32(&side.last)) return false;
    if (m_Side) *m_Side = side;
  }
  if ((version == 12 || version == 13) && !in.Skip(84)) return false;
  if (version >= 13) {
    for (f32& t : m_Tint)
      if (!in.F32(&t)) return false;
  }
  return version < 19 || in.F32(&m_AlphaReference);
}

// ---- the packet ----

void RX3_material_BasicQuorrel::BuildDrawPackets() {
  const GRD_DrawPacket::Request request = {6, 0, 3, 0, 0, 0, nullptr, kBasicQuorrelDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  GRD_PacketData::LightBlock instanceColours;
  instanceColours.reg = kInstanceColourRegister;
  packet->AddData(instanceColours);

  const RX3_MatTemplate* registrar = GetTemplate();
  // Without a registrar each define is an empty mask and the techniques below fall back to kNone,
  // so the build still completes.
  const auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  GRD_DefineMask vs, ps;
  const auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  f32 rows[3][4] = {};

  // Colour: gamma to linear on a linear-space device, then the intensity (value 4).
  const RX3_QuorrelTextureGroup& colour = m_Groups[kGroupColour];
  f32* c = rows[0];
  for (u32 i = 0; i < 3; ++i) c[i] = colour.values[i];
  // Must come before the intensity, since the conversion is not linear and scaling first would
  // change the result. Alpha skips it and is only scaled: 0.5 at intensity 2 gives 1.0.
  GammaToLinear(c, false);
  for (u32 i = 0; i < 3; ++i) c[i] *= colour.values[4];
  c[3] = colour.values[3] * colour.values[4];

  if (colour.IsUsed()) {
    BasicQuorrelBind(packet, 0, colour.texture.Get());
    if (m_Settings & kAlphaTestBit) {
      ps |= define(kAlphaTest);
      if (colour.texture->GetFormat() == kFormatDxt1) ps |= define(kDxt1AlphaTest);
    }
  } else {
    BasicQuorrelBind(packet, 0, BasicQuorrelBuiltin(kBasicQuorrelWhite));
  }

  // When both bits are set the second variant wins; the two defines are never sent together.
  if (m_Settings & kInstanceColor2Bit) vs |= define(kInstanceColor2);
  else if (m_Settings & kInstanceColorBit) vs |= define(kInstanceColor);

  const RX3_QuorrelTextureGroup& normal = m_Groups[kGroupNormal];
  if (normal.IsUsed()) {
    BasicQuorrelBind(packet, 1, normal.texture.Get());
    if (normal.texture->GetFormat() == kFormatBC5) ps |= define(kNormalMapBC5);
    both(define(kBumpTexture));
  } else {
    BasicQuorrelBind(packet, 1, BasicQuorrelBuiltin(kBasicQuorrelFlatNormal));
  }

  const RX3_QuorrelTextureGroup& params = m_Groups[kGroupParams];
  if (params.IsUsed()) {
    BasicQuorrelBind(packet, 2, params.texture.Get());
    ps |= define(kUV1Params);
  } else {
    BasicQuorrelBind(packet, 2, BasicQuorrelBuiltin(kBasicQuorrelBlack));
  }

  const RX3_QuorrelTextureGroup& detail = m_Groups[kGroupDetail];
  if (detail.IsUsed()) {
    if (m_Settings & kUV2DetailsBit) ps |= define(kUV2Details);
    BasicQuorrelBind(packet, kSamplerDetail, detail.texture.Get());
    // Mode 1 gives ambient occlusion, 2 self-illumination and 3 both, while 0 binds the texture
    // with neither. An unused group leaves this sampler unbound, with no built-in in its place.
    if (m_AOMode == 1 || m_AOMode == 3) ps |= define(kAO);
    if (m_AOMode >= 2) ps |= define(kSelfIllum);
  }

  RX3_Renderer* renderer = RX3_Renderer::Get();
  u32 preset = 0;
  if (m_BlendMode == 0) {
    packet->technique.technique = registrar ? registrar->GetTechnique(kTechniqueGBuffer) : GRD_TechniqueID::kNone;
  } else {
    const bool keepBoxEnv = (m_Settings & kKeepBoxEnvBit) != 0;
    // These apply to the forward route only. Box environment, smog and fog are held back unless
    // their keep bit is set, though the first fog flag is true regardless of it.
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv0], !keepBoxEnv, !keepBoxEnv);
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv1], !keepBoxEnv, !keepBoxEnv);
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSmog], false, !(m_Settings & kKeepSmogBit));
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseFog], true, !(m_Settings & kKeepFogBit));
    both(define(kAlphaBlend));
    if (m_Settings & kDiffuseLightingBit) both(define(kDiffuseLighting));
    if (m_Settings & kSpecularLightingBit) both(define(kSpecularLighting));
    packet->technique.technique = registrar ? registrar->GetTechnique(kTechniqueForward) : GRD_TechniqueID::kNone;
    // Mode 1 takes the first forward preset and mode 2 the next. A mode above kForwardModes keeps
    // preset 0, the one the G-buffer route uses.
    if (m_BlendMode <= kForwardModes) preset = kFirstForwardPreset + m_BlendMode - 1;
  }
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->SetBlendState(renderer ? renderer->GetBlendState(preset) : nullptr);

  f32* rim = rows[1];
  if (m_Settings & (kRimBit | kRimVertexNormalBit)) {
    rim[0] = m_RimPower;
    rim[1] = m_RimWidth;
    rim[2] = m_RimBias;
    if (m_Settings & kRimBit) both(define(kRim));
    // With both rim bits set, the vertex-normal define is added only while the bias is below 1.0;
    // with this bit alone the bias does not matter.
    if ((m_Settings & kRimVertexNormalBit) && (!(m_Settings & kRimBit) || m_RimBias < 1.0f))
      both(define(kRimVertexNormal));
  }
  // Sent even with both rim bits off, when the other three components stay zero. A scale of 1.0
  // arrives as 0.25.
  rim[3] = m_RimScale * 0.25f;
  rows[2][0] = m_AlphaReference;

  RX3_AddPacketDefines(packet, vs, ps);
  // Uploads colour, rim and alpha reference as three consecutive registers, so the row order must
  // match what the shader expects.
  packet->SetPixelConstants(kColourRegister, &rows[0][0], 3);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
