/*
 * Two transparent surface materials, one with normal map, shininess and environment inputs and one
 * without, are loaded from a stream, edited through parameter ids and turned into a single draw
 * packet in slot 0. The anonymous-namespace helpers hold the steps both share, and each class adds
 * its own file layout, shader registers and defines. Load or a copy fills the field blocks; a
 * build first works out which textures count as used, then sizes the packet from that and from the
 * texture stages, and then writes state, samplers, constants and defines. The usage result drives
 * packet size, bindings and defines alike, so these have to be changed together. Transform slots
 * must be written before the defines are closed, because the UV transform define depends on what
 * the slots hold.
 */
#include "contrib/rx3/sources/materials/rx3_transparency.h"

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/color.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texslots.h"

namespace {
using TransparencyPixel = RX3_material_PixelLitTransparency;
using TransparencyVertex = RX3_material_VertexLitTransparency;
}  // namespace

// The shared steps below address both kinds' defines by the pixel-lit indices.
static_assert(static_cast<u32>(TransparencyPixel::kInstanceColor) == TransparencyVertex::kInstanceColor &&
                  static_cast<u32>(TransparencyPixel::kUVTransform) == TransparencyVertex::kUVTransform &&
                  static_cast<u32>(TransparencyPixel::kBasicNearFade) == TransparencyVertex::kBasicNearFade &&
                  static_cast<u32>(TransparencyPixel::kSphericNearFade) == TransparencyVertex::kSphericNearFade &&
                  static_cast<u32>(TransparencyPixel::kAngularNearFade) == TransparencyVertex::kAngularNearFade &&
                  static_cast<u32>(TransparencyPixel::kDiffuseDetail) == TransparencyVertex::kDiffuseDetail &&
                  static_cast<u32>(TransparencyPixel::kDiffuseDetailMask) == TransparencyVertex::kDiffuseDetailMask,
              "the transparent kinds share their first seven defines");
// TransparencyDiffuseParam switches on the pixel-lit ids for both kinds, so these equalities are
// what makes it valid for the vertex-lit one. Components 1 and 2 need no check, as they are
// reached as kParamComponent0 + 1 and + 2.
static_assert(static_cast<u32>(TransparencyPixel::kParamColourAlpha) == TransparencyVertex::kParamColourAlpha &&
                  static_cast<u32>(TransparencyPixel::kParamIntensity) == TransparencyVertex::kParamIntensity &&
                  static_cast<u32>(TransparencyPixel::kParamComponent0) == TransparencyVertex::kParamComponent0 &&
                  static_cast<u32>(TransparencyPixel::kParamComponent3) == TransparencyVertex::kParamComponent3,
              "the transparent kinds share their diffuse parameter ids");

namespace {

using TransparencyRef = RX3_Transparency::TextureRef;

// ---- reading ----

bool TransparencyReadU32(StreamReader& reader, u32* value, const char* label) { return reader.ReadU32(value, label) == 4; }

// Succeeds when the reader reports exactly 4 bytes; any other count is a failure that stops the &&
// chains built on these helpers.
bool TransparencyReadF32(StreamReader& reader, f32* value, const char* label) { return reader.ReadF32(value, label) == 4; }

// A colour stored as components 3, 2, 1, 0.
bool TransparencyReadColour(StreamReader& reader, f32 colour[4], const char* label) {
  // The first float in the stream lands in colour[3], the alpha. Stream values 1.0, 0.2, 0.4, 0.6
  // give colour = {0.6, 0.4, 0.2, 1.0}. After a failed read the && skips the rest, and the
  // components already read stay stored.
  bool ok = true;
  for (int i = 3; i >= 0; --i) ok = ok && TransparencyReadF32(reader, &colour[i], label);
  return ok;
}

// Diffuse texture, enabled, colour, intensity; detail texture, enabled; mask, enabled.
bool TransparencyReadDiffuse(StreamReader& reader, DataFileHeader* header, RX3_Transparency::DiffuseBlock& d) {
  // The order of this chain is the file layout, so reordering two terms misreads every later
  // field. The first failure ends the chain and leaves the fields after it as they were.
  return RX3_ReadTextureRef(reader, header, d.texture, "diffuseTexture") &&
         TransparencyReadU32(reader, &d.enabled, "diffuseEnabled") &&
         TransparencyReadColour(reader, d.colour, "diffuseColor") &&
         TransparencyReadF32(reader, &d.intensity, "diffuseIntensity") &&
         RX3_ReadTextureRef(reader, header, d.detail, "detailTexture") &&
         TransparencyReadU32(reader, &d.detailEnabled, "detailEnabled") &&
         RX3_ReadTextureRef(reader, header, d.detailMask, "detailMaskTexture") &&
         TransparencyReadU32(reader, &d.detailMaskEnabled, "detailMaskEnabled");
}

// Reads the detail factor and then the floats nothing here uses. Those must still be consumed, or
// the fields that follow in the stream would be read from the wrong position.
bool TransparencyReadFactors(StreamReader& reader, RX3_Transparency::DetailFactors& f) {
  bool ok = TransparencyReadF32(reader, &f.factor, "detailFactor");
  for (f32& value : f.unused) ok = ok && TransparencyReadF32(reader, &value, "unused");
  return ok;
}

// The four switch words come first in the stream, then the bias distance, then the near-fade
// values.
bool TransparencyReadFading(StreamReader& reader, RX3_Transparency::FadingBlock& f) {
  bool ok = TransparencyReadU32(reader, &f.depthBiased, "depthBiasedTransparency") &&
            TransparencyReadU32(reader, &f.basicNearFade, "basicNearFade") &&
            TransparencyReadU32(reader, &f.sphericNearFade, "sphericNearFade") &&
            TransparencyReadU32(reader, &f.angularNearFade, "angularNearFade") &&
            TransparencyReadF32(reader, &f.depthBiasDistance, "depthBiasDistance");
  // Array order matters: TransparencyNearFade hands elements 0, 1 and 2 on as a, b and c.
  for (f32& value : f.nearFade) ok = ok && TransparencyReadF32(reader, &value, "nearFade");
  return ok;
}

// ---- the packet ----

void TransparencyBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  // Callers may pass null, for instance when the diffuse is unused and there is no renderer to
  // supply a default texture; the sampler then gets no entry from this call.
  if (!texture) return;
  packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

// A missing template yields a default-constructed mask, so callers can OR the result in without
// testing the template themselves.
GRD_DefineMask TransparencyDefine(const RX3_MatTemplate* registrar, u32 index) {
  return registrar ? registrar->GetDefine(index) : GRD_DefineMask();
}

// The transform blocks of stages 0 and 1 (1 only for a used detail): the count stage 1
// needs, else stage 0's, else 0.
u32 TransparencyLowerBlocks(const RX3_TextureStage* stages, bool detail) {
  // The result is a count, not an index: if stage 1 needs a block, stage 0 gets one too, even
  // without modifiers. With a plain stage 0 and one modifier on stage 1, a used detail gives 2 and
  // an unused one gives 0, unless stage 1 is projected, which counts regardless of the detail.
  if ((stages[1].GetModifierCount() != 0 && detail) || stages[1].IsProjected()) return 2;
  return stages[0].GetModifierCount() != 0 || stages[0].IsProjected() ? 1 : 0;
}

// Near fade: each switch's vertex define and the record of values A, B, C with its mode bits.
void TransparencyNearFade(GRD_DrawPacket* packet, const RX3_Transparency::FadingBlock& f,
                          const RX3_MatTemplate* registrar, GRD_DefineMask& vs) {
  // TransparencyRequest reserves kNearFadeBytes under this same test. The two have to stay in
  // step, or the record would be added to a packet that was not sized for it.
  if (!f.AnyNearFade()) return;
  GRD_PacketData::ViewParams fade;
  // The modes combine, one bit for each switch: basic and angular together give 1 | 4 = 5.
  u8 bits = 0;
  if (f.basicNearFade) {
    vs |= TransparencyDefine(registrar, TransparencyPixel::kBasicNearFade);
    bits |= 1;
  }
  if (f.sphericNearFade) {
    vs |= TransparencyDefine(registrar, TransparencyPixel::kSphericNearFade);
    bits |= 2;
  }
  if (f.angularNearFade) {
    vs |= TransparencyDefine(registrar, TransparencyPixel::kAngularNearFade);
    bits |= 4;
  }
  // All three values go out whichever modes are on; the mode bits tell them apart, not the
  // presence of a value.
  fade.a = f.nearFade[0];
  fade.b = f.nearFade[1];
  fade.c = f.nearFade[2];
  fade.mode = bits;
  packet->AddData(fade);
}

// The technique of the lit or unlit choice; answers the lit word.
u32 TransparencyTechnique(GRD_DrawPacket* packet, const RX3_MatTemplate* registrar, bool unlit) {
  // Without a template both the effect and the technique become kNone, and the packet is still
  // completed. The returned word follows the unlit argument alone, so it can be 1 even then.
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  const u32 index = unlit ? RX3_Transparency::kTechniqueUnlit : RX3_Transparency::kTechniqueLit;
  packet->technique.technique = registrar ? registrar->GetTechnique(index) : GRD_TechniqueID::kNone;
  return unlit ? 0 : 1;
}

// "USE_UV_TRANSFORM" when the transform blocks are active, then the define words.
void TransparencyFinishDefines(GRD_DrawPacket* packet, const RX3_MatTemplate* registrar, GRD_DefineMask vs,
                               const GRD_DefineMask& ps) {
  // Runs after the stages have written their slots, since UpdateActive has to see their final
  // contents before IsActive is asked. The vertex mask is a by-value copy, so the UV transform bit
  // reaches the packet but not the caller's mask.
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    block->UpdateActive();
    if (block->IsActive()) vs |= TransparencyDefine(registrar, TransparencyPixel::kUVTransform);
  }
  RX3_AddPacketDefines(packet, vs, ps);
}

// Stages freed of their modifiers (the stages own them), then back to their defaults.
void TransparencyResetStages(RX3_TextureStage* stages, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    stages[i].FreeModifiers();
    stages[i].Init();
  }
}

// The stage a parameter id's group addresses: group 1 stage 0, group 2 stage 1.
RX3_TextureStage* TransparencyParamStage(RX3_TextureStage* stages, u32 id) {
  // The high 16 bits pick the stage and the low 16 bits are the stage's own parameter, which
  // callers extract with id & 0xFFFF. Id 0x00020005 addresses parameter 5 of stage 1. Group 0 and
  // groups from 3 up give null, so the pixel-lit kind's third stage cannot be reached by id.
  const u32 group = id >> 16;
  return group == 1 ? &stages[0] : group == 2 ? &stages[1] : nullptr;
}

// The diffuse block's float a parameter id names (colour components, alpha, intensity), or null.
const f32* TransparencyDiffuseParam(const RX3_Transparency::DiffuseBlock& d, u32 id) {
  // Two ids, the colour alpha and component 3, lead to the same colour[3]. The ids of components 0
  // to 2 are consecutive, so the distance from kParamComponent0 is the array index.
  switch (id) {
    case TransparencyPixel::kParamColourAlpha:
    case TransparencyPixel::kParamComponent3: return &d.colour[3];
    case TransparencyPixel::kParamIntensity: return &d.intensity;
    case TransparencyPixel::kParamComponent0:
    case TransparencyPixel::kParamComponent0 + 1:
    case TransparencyPixel::kParamComponent0 + 2: return &d.colour[id - TransparencyPixel::kParamComponent0];
    default: return nullptr;
  }
}

// Reuses the const lookup so that reads and writes cannot drift apart. The cast removes just the
// const this overload added, as d itself is mutable here.
f32* TransparencyDiffuseParam(RX3_Transparency::DiffuseBlock& d, u32 id) {
  return const_cast<f32*>(TransparencyDiffuseParam(static_cast<const RX3_Transparency::DiffuseBlock&>(d), id));
}

// A colour set from x, y, z as components 2, 1, 0.
void TransparencyStoreColour(f32 colour[4], f32 x, f32 y, f32 z) {
  // The order is reversed, as in the stream: x = 1, y = 0.5, z = 0 gives colour[0..2] = {0, 0.5,
  // 1}. The alpha in colour[3] is not touched, so a caller with a w value stores it separately.
  colour[2] = x;
  colour[1] = y;
  colour[0] = z;
}

// The packet request: a transform block for each of the first stages up to the count, the
// near-fade record's room when any near fade is on.
GRD_DrawPacket::Request TransparencyRequest(const RX3_TextureStage* stages, u32 blocks, GRD_TextureSlotDesc* slots,
                                            u32 textures, u32 vertexRows, u32 pixelRows,
                                            const RX3_Transparency::FadingBlock& fading) {
  namespace T = RX3_Transparency;
  // The caller's array needs at least as many entries as blocks, and it has to live until the
  // packet is acquired, because the request keeps a pointer to it rather than a copy.
  for (u32 i = 0; i < blocks; ++i) slots[i] = {stages[i].GetModifierCount(), stages[i].IsProjected() ? 1u : 0u};
  // The near-fade room is added once, however many of the modes are on, matching the single record
  // TransparencyNearFade writes.
  const u32 dataBytes = T::kBaseDataBytes + (fading.AnyNearFade() ? T::kNearFadeBytes : 0);
  return {textures, vertexRows, pixelRows, 0, 0, blocks, blocks ? slots : nullptr, dataBytes};
}

// Without fog: fog leaves both shaders, smog the pixel shader.
void TransparencyForbidFog(GRD_DrawPacket* packet) {
  // The two flags select the vertex and the pixel shader, in that order: fog passes true for both,
  // smog just for the second.
  RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseFog], true, true);
  RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSmog], false, true);
}

}  // namespace

// The three answers form a chain: a detail counts only on top of a used diffuse, and a mask only
// on top of a used detail. With the diffuse switched off, an enabled detail texture is neither
// bound nor given its define.
RX3_Transparency::DiffuseUsage RX3_Transparency::ComputeDiffuseUsage(const DiffuseBlock& d) {
  DiffuseUsage u = {};
  u.diffuse = RX3_Material::IsPresent(d.texture) && d.enabled;
  u.detail = u.diffuse && RX3_Material::IsPresent(d.detail) && d.detailEnabled;
  u.detailMask = u.detail && RX3_Material::IsPresent(d.detailMask) && d.detailMaskEnabled;
  return u;
}

// ==== pixel-lit ====

const char* const RX3_material_PixelLitTransparency::kDefineNames[kDefineCount] = {
    "USE_INSTANCECOLOR",     "USE_UV_TRANSFORM",        "USE_BASIC_NEAR_FADE",     "USE_SPHERIC_NEAR_FADE",
    "USE_ANGULAR_NEAR_FADE", "USE_DIFFUSE_DETAIL",      "USE_DIFFUSE_DETAIL_MASK", "USE_SHININESS",
    "USE_BUMP",              "USE_NORMAL_OBJECT_SPACE", "USE_DEPTH_BIASED_TRANSP", "USE_ENV_MAP_TEXTURE",
    "DO_DIFFUSE_LIGHTING",   "DO_SPECULAR_LIGHTING",    "USE_NORMALMAP_BC5",
};

RX3_material_PixelLitTransparency::RX3_material_PixelLitTransparency()
    : RX3_Material("RX3_material_PixelLitTransparency") {}

RX3_material_PixelLitTransparency::~RX3_material_PixelLitTransparency() = default;

// Looks the template up by the same name the constructor gives the base class. The result may be
// null; the define and technique helpers handle that.
RX3_MatTemplate* RX3_material_PixelLitTransparency::FindTemplate() {
  return RX3_MatTemplate::Find("RX3_material_PixelLitTransparency");
}

// The one list behind Prepare, CollectResources and Destroy. A texture block added to this class
// has to be added here, with the array sizes and counts in those methods raised to match, so that
// what is registered is also released.
void RX3_material_PixelLitTransparency::ListTextures(TextureRef* out[6]) {
  TextureRef* list[6] = {&m_Diffuse.texture,   &m_Diffuse.detail,      &m_Diffuse.detailMask,
                         &m_Shininess.texture, &m_Environment.texture, &m_NormalMap.texture};
  for (u32 i = 0; i < 6; ++i) out[i] = list[i];
}

// Replaces whole blocks with default-constructed ones, so a field added to a block is reset
// through its own initialiser. The stages own their modifiers and therefore go through
// TransparencyResetStages instead of a plain assignment.
void RX3_material_PixelLitTransparency::SetKindDefaults() {
  m_Lit = 0;
  m_Switches = Options();
  m_Detail = RX3_Transparency::DetailFactors();
  m_Diffuse = RX3_Transparency::DiffuseBlock();
  m_Shininess = ShininessBlock();
  m_Environment = EnvironmentBlock();
  m_NormalMap = NormalMapBlock();
  m_Fading = RX3_Transparency::FadingBlock();
  TransparencyResetStages(m_Stages, kStages);
  m_BlendPreset = kDefaultBlendPreset;
}

// Resets the material as well as its packets: textures, colours, switches and stages all return to
// defaults. Loaded values are gone afterwards, so the fields need a new Load or copy before a
// build can show them again.
u32 RX3_material_PixelLitTransparency::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

// Textures are handed back only when the caller asks for it and a renderer exists.
void RX3_material_PixelLitTransparency::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[6];
    ListTextures(textures);
    ReleaseTextures(textures, 6);
  }
  // Modifiers belong to the stages, not to the renderer, so they are freed on both paths. This
  // uses members and so comes before the base class takes over.
  for (RX3_TextureStage& stage : m_Stages) stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// Exactly one of the routed and plain flags is set, and the lit flag joins it if either lighting
// switch is on. The result is cached in m_Flags as well as returned. The renderer's forward-unlit
// switch plays no part here; it affects the technique and m_Lit during a build.
u32 RX3_material_PixelLitTransparency::ComputeFlags() {
  namespace T = RX3_Transparency;
  u32 flags = m_Switches.routing ? T::kRoutedFlag : T::kPlainFlag;
  if (m_Switches.diffuseLighting || m_Switches.specularLighting) flags |= T::kLitFlag;
  m_Flags = flags;
  return flags;
}

// Passes all six references, whatever their enable words say, so a texture that is switched off is
// still included.
void RX3_material_PixelLitTransparency::Prepare() {
  TextureRef* textures[6];
  ListTextures(textures);
  RegisterTextures(textures, 6);
}

void RX3_material_PixelLitTransparency::CollectResources(PointerArray& resources) {
  TextureRef* textures[6];
  ListTextures(textures);
  AppendTextures(textures, 6, resources);
}

// The diffuse texture stands for the whole material, paired with stage 0, the stage whose
// transform goes with it.
void RX3_material_PixelLitTransparency::GetMainTexture(RX3_MainTextureInfo& info) const {
  FillMainTexture(info, m_Diffuse.texture, m_Diffuse.enabled, m_Stages[0]);
}

void RX3_material_PixelLitTransparency::RefreshUVModifiers() {
  for (RX3_TextureStage& stage : m_Stages) stage.RefreshModifiers();
}

// The cast is unchecked, so the source must be of this same kind. Packets are invalidated because
// they were built from the fields about to be replaced. Stages use CopyFrom, as they own their
// modifiers, while the other blocks are assigned whole.
void RX3_material_PixelLitTransparency::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_PixelLitTransparency&>(source);
  InvalidateDrawPackets();
  for (u32 i = 0; i < kStages; ++i) m_Stages[i].CopyFrom(other.m_Stages[i]);
  m_Lit = other.m_Lit;
  m_Switches = other.m_Switches;
  m_Detail = other.m_Detail;
  m_Diffuse = other.m_Diffuse;
  m_Shininess = other.m_Shininess;
  m_Environment = other.m_Environment;
  m_NormalMap = other.m_NormalMap;
  m_Fading = other.m_Fading;
  m_BlendPreset = other.m_BlendPreset;
}

// ---- parameters ----

RX3_TextureStage* RX3_material_PixelLitTransparency::ParamStage(u32 id) {
  return TransparencyParamStage(m_Stages, id);
}

// The ids shared by both kinds are tried first, then the shininess ids of this kind; everything
// else is the base class's to answer.
f32 RX3_material_PixelLitTransparency::GetFloat(u32 id) const {
  if (const f32* field = TransparencyDiffuseParam(m_Diffuse, id)) return *field;
  switch (id) {
    case kParamSpecularPower: return m_Shininess.specularPower;
    case kParamShininess: return m_Shininess.shininess;
    case kParamFresnel: return m_Shininess.fresnel;
    case kParamLightingD: return m_Shininess.valueD;
    case kParamLightingB: return m_Shininess.valueB;
    default: return RX3_Material::GetFloat(id);
  }
}

// Starts from the shared diffuse lookup, and the switch then redirects the pointer for this kind's
// shininess ids. Its default leaves the lookup result alone, which may be null.
u32 RX3_material_PixelLitTransparency::SetFloat(u32 id, f32 value) {
  f32* field = TransparencyDiffuseParam(m_Diffuse, id);
  switch (id) {
    case kParamSpecularPower: field = &m_Shininess.specularPower; break;
    case kParamShininess: field = &m_Shininess.shininess; break;
    case kParamFresnel: field = &m_Shininess.fresnel; break;
    case kParamLightingD: field = &m_Shininess.valueD; break;
    case kParamLightingB: field = &m_Shininess.valueB; break;
    default: break;
  }
  // A field of this class ends the call with 1, and the base class never sees the id.
  if (field) {
    *field = value;
    return 1;
  }
  // A stage parameter does not end the call: the stage takes the low 16 bits, then the base class
  // gets the full id too, and its answer is the one returned.
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat(id & 0xFFFF, value);
  return RX3_Material::SetFloat(id, value);
}

u32 RX3_material_PixelLitTransparency::SetFloat2(u32 id, f32 x, f32 y) {
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat2(id & 0xFFFF, x, y);
  return RX3_Material::SetFloat2(id, x, y);
}

// The two colours differ in w: the diffuse colour keeps it as alpha, while the second colour drops
// it and leaves its fourth component alone.
u32 RX3_material_PixelLitTransparency::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id == kParamColour) {
    TransparencyStoreColour(m_Diffuse.colour, x, y, z);
    m_Diffuse.colour[3] = w;
    return 1;
  }
  if (id == kParamSecondColour) {
    TransparencyStoreColour(m_Environment.secondColour, x, y, z);
    return 1;
  }
  return RX3_Material::SetFloat4(id, x, y, z, w);
}

// The diffuse colour is the one parameter with a packed form here; SetInt is the inverse and
// unpacks into the same four floats. Other ids go to the base class.
s32 RX3_material_PixelLitTransparency::GetInt(u32 id) const {
  if (id != kParamColour) return RX3_Material::GetInt(id);
  u32 packed = 0;
  mth::ColorToPacked(&packed, m_Diffuse.colour);
  return static_cast<s32>(packed);
}

// The colour is handled fully here, whereas a stage parameter is applied to its stage and then
// also offered to the base class, as in SetFloat.
u32 RX3_material_PixelLitTransparency::SetInt(u32 id, s32 value) {
  if (id == kParamColour) {
    mth::ColorFromPacked(m_Diffuse.colour, static_cast<u32>(value));
    return 1;
  }
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetInt(id & 0xFFFF, value);
  return RX3_Material::SetInt(id, value);
}

// ---- the file ----

bool RX3_material_PixelLitTransparency::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  // The header is not changed by this method itself; the const is dropped because the texture
  // reader is handed a mutable pointer.
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  u32 version = 0;
  if (!TransparencyReadU32(reader, &version, "version")) return false;
  // A file older than the first supported version counts as a success, yet nothing after the
  // version word is read, so the fields keep their current values and the stream stays right
  // behind that word.
  if (version < kFirstVersion) return true;
  bool ok = TransparencyReadDiffuse(reader, header, m_Diffuse);
  ShininessBlock& s = m_Shininess;
  // As with the diffuse block, the order of the terms is the file layout. The enclosing ok keeps
  // this from reading anything once the diffuse block has failed.
  ok = ok && RX3_ReadTextureRef(reader, header, s.texture, "shininessTexture") &&
       TransparencyReadU32(reader, &s.enabled, "shininessEnabled") &&
       TransparencyReadColour(reader, s.specularColour, "specularColor") &&
       TransparencyReadF32(reader, &s.specularIntensity, "specularIntensity") &&
       TransparencyReadF32(reader, &s.specularPower, "specularPower") &&
       TransparencyReadF32(reader, &s.shininess, "shininess") && TransparencyReadF32(reader, &s.fresnel, "fresnel") &&
       TransparencyReadF32(reader, &s.environmentReflection, "environmentReflection") &&
       TransparencyReadF32(reader, &s.valueD, "lightingD") && TransparencyReadF32(reader, &s.valueB, "lightingB");
  EnvironmentBlock& e = m_Environment;
  ok = ok && RX3_ReadTextureRef(reader, header, e.texture, "environmentTexture") &&
       TransparencyReadU32(reader, &e.enabled, "environmentEnabled") &&
       TransparencyReadColour(reader, e.secondColour, "secondColor");
  // The normal-map word: bit 0 enabled, bit 1 object-space normals, in its low byte.
  u32 normalBits = 0;
  // A word of 3 gives an enabled object-space map. A word of 2 sets objectSpace but not enabled,
  // which has no effect, since the define for it is reached only for a used normal map.
  ok = ok && RX3_ReadTextureRef(reader, header, m_NormalMap.texture, "normalMapTexture") &&
       TransparencyReadU32(reader, &normalBits, "normalMapFlags");
  // These two lines run even after a failure. If an earlier read failed, normalBits is still 0 and
  // both switches end up off.
  m_NormalMap.enabled = normalBits & 1;
  m_NormalMap.objectSpace = (normalBits >> 1) & 1;
  ok = ok && TransparencyReadFactors(reader, m_Detail) && TransparencyReadFading(reader, m_Fading);
  for (RX3_TextureStage& stage : m_Stages) ok = ok && stage.Load(reader);
  ok = ok && TransparencyReadU32(reader, &m_Switches.diffuseLighting, "diffuseLighting") &&
       TransparencyReadU32(reader, &m_Switches.specularLighting, "specularLighting");
  // Routing exists from version 8 and the instance colour from version 9, so a version 8 file has
  // the first but not the second. Routing sits in the middle of the layout: reading it from an
  // older file would shift fogAllowed and blendPreset by four bytes.
  if (ok && version > 7) ok = TransparencyReadU32(reader, &m_Switches.routing, "routing");
  ok = ok && TransparencyReadU32(reader, &m_Switches.fogAllowed, "fogAllowed") &&
       TransparencyReadU32(reader, &m_BlendPreset, "blendPreset");
  if (ok && version >= 9) ok = TransparencyReadU32(reader, &m_Switches.instanceColour, "instanceColor");
  return ok;
}

// ---- the packet ----

RX3_material_PixelLitTransparency::Usage RX3_material_PixelLitTransparency::ComputeUsage() const {
    // A texture counts as used when it is present and its enable word is nonzero. Shininess,
    // environment and normal map are judged independently of the diffuse, while the detail and its
    // mask depend on it.
    const RX3_Transparency::DiffuseUsage d = RX3_Transparency::ComputeDiffuseUsage(m_Diffuse);
  Usage u = {};
  u.diffuse = d.diffuse;
  u.detail = d.detail;
  u.detailMask = d.detailMask;
  u.shininess = IsPresent(m_Shininess.texture) && m_Shininess.enabled;
  u.environment = IsPresent(m_Environment.texture) && m_Environment.enabled;
  u.normalMap = IsPresent(m_NormalMap.texture) && m_NormalMap.enabled;
  return u;
}

// Stage 2 serves the normal map and the shininess texture together, so either one makes its
// modifiers count. Needing it yields 3, which gives stages 0 and 1 blocks as well, even if they
// are idle. A projected stage 2 counts without either texture.
u32 RX3_material_PixelLitTransparency::CountTransformBlocks(const Usage& u) const {
  const RX3_TextureStage& third = m_Stages[2];
  if ((third.GetModifierCount() != 0 && (u.normalMap || u.shininess)) || third.IsProjected()) return 3;
  return TransparencyLowerBlocks(m_Stages, u.detail);
}

// Rebuilds the packet from the current fields. Both the renderer and the template may be null:
// without a renderer there is no default texture and the surface counts as lit, and without a
// template the masks stay at their defaults and the technique is kNone.
void RX3_material_PixelLitTransparency::BuildDrawPackets() {
  namespace T = RX3_Transparency;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  const Usage u = ComputeUsage();
  auto define = [registrar](Define index) { return TransparencyDefine(registrar, index); };

  // 1. Transform blocks; 2. the packet of slot 0.
  const u32 blocks = CountTransformBlocks(u);
  // Must stay alive until AcquireDrawPacket returns, because the request points at this array when
  // there are blocks.
  GRD_TextureSlotDesc slots[kStages] = {};
  const GRD_DrawPacket::Request request =
      TransparencyRequest(m_Stages, blocks, slots, kPacketTextures, 1, kPixelRows, m_Fading);
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  // Leaves before m_Lit is updated, so a failed acquire keeps the lit word of the previous build.
  if (!packet) return;

  // 3. No sun shadow on transparent surfaces; effect and blend state.
  RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSunShadow], true, true);
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported));

  // 4. Near fade; 5. technique; 6. fog.
  GRD_DefineMask vs, ps;
  // Used for features that need their define in the vertex and the pixel shader; those that
  // concern one shader OR into vs or ps directly.
  auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  TransparencyNearFade(packet, m_Fading, registrar, vs);
  m_Lit = TransparencyTechnique(packet, registrar, renderer && renderer->IsForwardUnlit());
  if (!m_Switches.fogAllowed) {
    TransparencyForbidFog(packet);
  }

  // 7. Samplers.
  TransparencyBind(packet, kSamplerDiffuse,
                   u.diffuse ? m_Diffuse.texture.Get() : renderer ? renderer->GetDefaultTexture() : nullptr);
  // Unlike the diffuse sampler, these have no default texture to fall back on. An unused one stays
  // unbound, and step 10 tests the same usage flags, so its define is left out as well.
  if (u.detail) TransparencyBind(packet, kSamplerDetail, m_Diffuse.detail.Get());
  if (u.detailMask) TransparencyBind(packet, kSamplerDetailMask, m_Diffuse.detailMask.Get());
  if (u.shininess) TransparencyBind(packet, kSamplerShininess, m_Shininess.texture.Get());
  if (u.environment) TransparencyBind(packet, kSamplerEnvironment, m_Environment.texture.Get());
  if (u.normalMap) TransparencyBind(packet, kSamplerNormalMap, m_NormalMap.texture.Get());

  // 8. Vertex register 17: lighting value D and the depth-bias reciprocal (a distance of
  // 0 counts as 1).
  const ShininessBlock& s = m_Shininess;
  const f32 distance = m_Fading.depthBiasDistance != 0.0f ? m_Fading.depthBiasDistance : 1.0f;
  // With valueD = 2, a distance of 4 and the bias on, the row is {0.5, 0, 0, 0.25}. With the bias
  // off the last value is 0 whatever the distance, and the substitution of 1 above keeps the
  // division away from zero.
  const f32 vertexRow[4] = {s.valueD * 0.25f, 0.0f, 0.0f, m_Fading.depthBiased ? 1.0f / distance : 0.0f};
  packet->SetVertexConstants(kVertexRegister, vertexRow, 1);

  // 9. Pixel registers 5 to 9.
  f32 rows[kPixelRows][4] = {};
  // The rows start at zero, so components not assigned below, such as the first three of this row,
  // are sent as 0.
  rows[0][3] = u.detail ? m_Detail.factor : 0.0f;
  rows[1][0] = s.specularPower;
  // A valueB of 0.5 is sent as 1.5. The next two components are complementary weights: a fresnel
  // of 0.25 gives 0.75 and 0.25.
  rows[1][1] = s.valueB * 3.0f;
  rows[1][2] = 1.0f - s.fresnel;
  rows[1][3] = s.fresnel;
  // Folds two scalars into the colour: a component of 0.5 with intensity 2 and shininess 0.5 is
  // sent as 0.5. The fourth specular component is not used, as its place in the row carries the
  // environment reflection.
  for (u32 i = 0; i < 3; ++i) rows[2][i] = s.specularColour[i] * s.specularIntensity * s.shininess;
  rows[2][3] = u.environment ? s.environmentReflection : 0.0f;
  // The loop includes the alpha, so the intensity scales opacity along with the colour: {1, 0.5,
  // 0, 0.5} at intensity 2 becomes {2, 1, 0, 1}.
  for (u32 i = 0; i < 4; ++i) rows[3][i] = m_Diffuse.colour[i] * m_Diffuse.intensity;
  // Load reads no secondIntensity, and no parameter id here sets it, so the factor comes from the
  // block's default or from a copied material.
  for (u32 i = 0; i < 3; ++i) rows[4][i] = m_Environment.secondColour[i] * m_Environment.secondIntensity;
  packet->SetPixelConstants(kPixelStart, &rows[0][0], kPixelRows);

  // 10. Defines.
  if (m_Switches.instanceColour) both(define(kInstanceColor));
  if (u.detail) ps |= define(kDiffuseDetail);
  if (u.detailMask) ps |= define(kDiffuseDetailMask);
  // The usage flag guarantees a present texture, which the format query below relies on when it
  // dereferences the reference.
  if (u.normalMap) {
    both(define(kBump));
    if (m_NormalMap.objectSpace) both(define(kNormalObjectSpace));
    // BC5 stores two channels, so a shader sampling it has to derive the third component of the
    // normal. That concerns the pixel shader alone.
    if (m_NormalMap.texture->GetFormat() == T::kFormatBC5) ps |= define(kNormalMapBC5);
  }
  if (u.shininess) both(define(kShininessDefine));
  if (u.environment) ps |= define(kEnvMapTexture);
  if (m_Fading.depthBiased) both(define(kDepthBiasedTransp));
  if (m_Switches.diffuseLighting) both(define(kDiffuseLighting));
  if (m_Switches.specularLighting) both(define(kSpecularLighting));

  // 11. Transform slots.
  RX3_WritePacketUVTransform(packet, m_Stages[0], 0);
  // Writes follow texture usage, not the block count. A used detail with an unmodified,
  // unprojected stage is written here even if the packet has no block for it, and stage 0 is
  // written whatever the count, so this relies on the writer accepting such slots.
  if (u.detail) RX3_WritePacketUVTransform(packet, m_Stages[1], 1);
  if (u.normalMap || u.shininess) RX3_WritePacketUVTransform(packet, m_Stages[2], 2);
  // Has to follow the slot writes above, because it refreshes the slot block's active state and
  // derives a define from it. It also hands over the finished masks, so a define added to vs or ps
  // after this call would be lost.
  TransparencyFinishDefines(packet, registrar, vs, ps);

  // 12. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  // Closes the packet, so anything that adds to it belongs above this call.
  packet->Finish();
}

// ==== vertex-lit: the pixel-lit kind's steps, with its own registers and rules ====

const char* const RX3_material_VertexLitTransparency::kDefineNames[kDefineCount] = {
    "USE_INSTANCECOLOR",     "USE_UV_TRANSFORM",   "USE_BASIC_NEAR_FADE",     "USE_SPHERIC_NEAR_FADE",
    "USE_ANGULAR_NEAR_FADE", "USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK", "USE_DEPTH_BIASED_TRANSP",
};

RX3_material_VertexLitTransparency::RX3_material_VertexLitTransparency()
    : RX3_Material("RX3_material_VertexLitTransparency") {}

RX3_material_VertexLitTransparency::~RX3_material_VertexLitTransparency() = default;

// This kind has its own template, and its define indices match the pixel-lit ones only for the
// first seven; later ones must go through this class's own Define values.
RX3_MatTemplate* RX3_material_VertexLitTransparency::FindTemplate() {
  return RX3_MatTemplate::Find("RX3_material_VertexLitTransparency");
}

// The shared list for Prepare, CollectResources and Destroy, made up of the diffuse block's
// textures alone. A fourth texture would need larger arrays and counts in all three.
void RX3_material_VertexLitTransparency::ListTextures(TextureRef* out[3]) {
  out[0] = &m_Diffuse.texture;
  out[1] = &m_Diffuse.detail;
  out[2] = &m_Diffuse.detailMask;
}

// Most values of this kind are single members rather than blocks, so a new one has to be added by
// hand here, in CopyKindFields and, if stored, in Load.
void RX3_material_VertexLitTransparency::SetKindDefaults() {
  m_Lit = 0;
  m_Unlit = 0;
  m_Routing = 0;
  m_InstanceColour = 0;
  m_Detail = RX3_Transparency::DetailFactors();
  m_Diffuse = RX3_Transparency::DiffuseBlock();
  for (f32& c : m_SecondColour) c = 0.0f;
  m_Fading = RX3_Transparency::FadingBlock();
  m_ValueD = 0.0f;
  m_ValueB = 0.0f;
  m_BlendPreset = kDefaultBlendPreset;
  // Fog is the one switch that defaults to on; with 0 here, an unloaded material would have its
  // fog defines forbidden.
  m_FogAllowed = 1;
  TransparencyResetStages(m_Stages, kStages);
}

// As in the pixel-lit kind, this wipes the loaded fields and stages along with the packets.
u32 RX3_material_VertexLitTransparency::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

// Follows the pixel-lit order: textures under the flag and a live renderer, modifiers in either
// case, the base class last.
void RX3_material_VertexLitTransparency::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[3];
    ListTextures(textures);
    ReleaseTextures(textures, 3);
  }
  for (RX3_TextureStage& stage : m_Stages) stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// The lit flag comes from the material's own unlit word, inverted. A renderer forced to
// forward-unlit changes m_Lit in the build but not these flags.
u32 RX3_material_VertexLitTransparency::ComputeFlags() {
  namespace T = RX3_Transparency;
  u32 flags = m_Routing ? T::kRoutedFlag : T::kPlainFlag;
  if (!m_Unlit) flags |= T::kLitFlag;
  m_Flags = flags;
  return flags;
}

void RX3_material_VertexLitTransparency::Prepare() {
  TextureRef* textures[3];
  ListTextures(textures);
  RegisterTextures(textures, 3);
}

void RX3_material_VertexLitTransparency::CollectResources(PointerArray& resources) {
  TextureRef* textures[3];
  ListTextures(textures);
  AppendTextures(textures, 3, resources);
}

void RX3_material_VertexLitTransparency::GetMainTexture(RX3_MainTextureInfo& info) const {
  FillMainTexture(info, m_Diffuse.texture, m_Diffuse.enabled, m_Stages[0]);
}

void RX3_material_VertexLitTransparency::RefreshUVModifiers() {
  for (RX3_TextureStage& stage : m_Stages) stage.RefreshModifiers();
}

// The source must be a vertex-lit material, as the cast does not check. The loose members are
// copied one by one, so one left out here would silently keep its old value.
void RX3_material_VertexLitTransparency::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_VertexLitTransparency&>(source);
  InvalidateDrawPackets();
  for (u32 i = 0; i < kStages; ++i) m_Stages[i].CopyFrom(other.m_Stages[i]);
  m_Lit = other.m_Lit;
  m_Unlit = other.m_Unlit;
  m_Routing = other.m_Routing;
  m_InstanceColour = other.m_InstanceColour;
  m_Detail = other.m_Detail;
  m_Diffuse = other.m_Diffuse;
  for (u32 i = 0; i < 4; ++i) m_SecondColour[i] = other.m_SecondColour[i];
  m_Fading = other.m_Fading;
  m_ValueD = other.m_ValueD;
  m_ValueB = other.m_ValueB;
  m_BlendPreset = other.m_BlendPreset;
  m_FogAllowed = other.m_FogAllowed;
}

RX3_TextureStage* RX3_material_VertexLitTransparency::ParamStage(u32 id) {
  return TransparencyParamStage(m_Stages, id);
}

f32 RX3_material_VertexLitTransparency::GetFloat(u32 id) const {
  // kParamAlpha is an extra id for colour[3], on top of the two the shared lookup knows.
  if (id == kParamAlpha) return m_Diffuse.colour[3];
  if (id == kParamIntensity) return 0.0f;  // the intensity is set, never read back
  // The intensity test above has to come first, because this lookup knows that id and would return
  // the stored value. Ids it does not know read as 0 here, without asking the base class.
  const f32* field = TransparencyDiffuseParam(m_Diffuse, id);
  return field ? *field : 0.0f;
}

u32 RX3_material_VertexLitTransparency::SetFloat(u32 id, f32 value) {
  // Here the intensity id does resolve, through the shared lookup, so it can be written although
  // GetFloat answers 0 for it.
  f32* field = id == kParamAlpha ? &m_Diffuse.colour[3] : TransparencyDiffuseParam(m_Diffuse, id);
  if (field) {
    *field = value;
    return 1;
  }
  // Stage parameters are applied and then still passed on with the full id; the base class's
  // answer is returned.
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat(id & 0xFFFF, value);
  return RX3_Material::SetFloat(id, value);
}

u32 RX3_material_VertexLitTransparency::SetFloat2(u32 id, f32 x, f32 y) {
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat2(id & 0xFFFF, x, y);
  return RX3_Material::SetFloat2(id, x, y);
}

u32 RX3_material_VertexLitTransparency::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id == kParamColour) {
    TransparencyStoreColour(m_Diffuse.colour, x, y, z);
    m_Diffuse.colour[3] = w;
    return 1;
  }
  // The w value is dropped. The fourth component stays as loaded, and the build does not send it.
  if (id == kParamSecondColour) {
    TransparencyStoreColour(m_SecondColour, x, y, z);
    return 1;
  }
  return RX3_Material::SetFloat4(id, x, y, z, w);
}

u32 RX3_material_VertexLitTransparency::SetInt(u32 id, s32 value) {
  if (id == kParamColour) {
    mth::ColorFromPacked(m_Diffuse.colour, static_cast<u32>(value));
    return 1;
  }
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetInt(id & 0xFFFF, value);
  return RX3_Material::SetInt(id, value);
}

// The layout differs from the pixel-lit one: the second colour directly follows the diffuse block,
// and the lighting values come after the stages. The version numbers are counted separately for
// each kind, so the thresholds below do not match the other Load.
bool RX3_material_VertexLitTransparency::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  u32 version = 0;
  if (!TransparencyReadU32(reader, &version, "version")) return false;
  if (version < kFirstVersion) return true;
  bool ok = TransparencyReadDiffuse(reader, header, m_Diffuse) &&
            TransparencyReadColour(reader, m_SecondColour, "secondColor") &&
            TransparencyReadFactors(reader, m_Detail) && TransparencyReadFading(reader, m_Fading);
  for (RX3_TextureStage& stage : m_Stages) ok = ok && stage.Load(reader);
  ok = ok && TransparencyReadU32(reader, &m_Unlit, "unlit");
  // Routing is read from version 7 on and the instance colour from version 8 on, so a version 7
  // file has just the first. An absent field keeps the value it had before the load.
  if (ok && version > 6) ok = TransparencyReadU32(reader, &m_Routing, "routing");
  ok = ok && TransparencyReadF32(reader, &m_ValueD, "lightingD") && TransparencyReadF32(reader, &m_ValueB, "lightingB") &&
       TransparencyReadU32(reader, &m_FogAllowed, "fogAllowed") &&
       TransparencyReadU32(reader, &m_BlendPreset, "blendPreset");
  if (ok && version >= 8) ok = TransparencyReadU32(reader, &m_InstanceColour, "instanceColor");
  return ok;
}

// With no normal map or shininess there is no third stage to consider, so the shared rule for
// stages 0 and 1 is the whole answer, 0 to 2.
u32 RX3_material_VertexLitTransparency::CountTransformBlocks(const RX3_Transparency::DiffuseUsage& u) const {
  return TransparencyLowerBlocks(m_Stages, u.detail);
}

void RX3_material_VertexLitTransparency::BuildDrawPackets() {
  namespace T = RX3_Transparency;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  const T::DiffuseUsage u = T::ComputeDiffuseUsage(m_Diffuse);
  auto define = [registrar](Define index) { return TransparencyDefine(registrar, index); };

  // The count has to be known before the packet is acquired, since it fixes how many transform
  // blocks the packet has room for.
  const u32 blocks = CountTransformBlocks(u);
  GRD_TextureSlotDesc slots[kStages] = {};
  const GRD_DrawPacket::Request request =
      TransparencyRequest(m_Stages, blocks, slots, kPacketTextures, kVertexRows, kPixelRows, m_Fading);
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;

  // Blend preset 1 draws with preset 18; the sun shadow stays allowed.
  const u32 preset = m_BlendPreset == kDefaultBlendPreset ? kBlendPresetForDefault : m_BlendPreset;
  // The swap is made in a local, so m_BlendPreset keeps its stored value for copies and later
  // builds.
  packet->SetBlendState(RX3_LookupBlendPreset(preset, kBlendPresetForDefault, this, &m_BlendReported));

  GRD_DefineMask vs, ps;
  auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  TransparencyNearFade(packet, m_Fading, registrar, vs);
  // Unlit under the renderer's forward-lighting switch or the material's own.
  m_Lit = TransparencyTechnique(packet, registrar, (renderer && renderer->IsForwardUnlit()) || m_Unlit != 0);
  // Read on every build; the forbidding applies to the packet, not to the material.
  if (!m_FogAllowed) {
    TransparencyForbidFog(packet);
  }

  TransparencyBind(packet, 0, u.diffuse ? m_Diffuse.texture.Get() : renderer ? renderer->GetDefaultTexture() : nullptr);
  if (u.detail) TransparencyBind(packet, 1, m_Diffuse.detail.Get());
  if (u.detailMask) TransparencyBind(packet, 2, m_Diffuse.detailMask.Get());

  // Vertex registers 17 to 19: colour, lighting value D with the depth-bias distance, the
  // second colour.
  f32 vertex[kVertexRows][4] = {};
  // This kind applies the intensity in the vertex constants instead of the pixel ones. The alpha
  // is scaled too: 0.5 at intensity 2 is sent as 1.
  for (u32 i = 0; i < 4; ++i) vertex[0][i] = m_Diffuse.colour[i] * m_Diffuse.intensity;
  vertex[1][0] = m_ValueD * 0.25f;
  // The distance itself is sent, not its reciprocal as in the pixel-lit kind: 4 goes out as 4 here
  // and as 0.25 there. Nothing is divided, so a distance of 0 needs no substitute.
  vertex[1][1] = m_Fading.depthBiased ? m_Fading.depthBiasDistance : 0.0f;
  // Three components are copied; the fourth keeps the 0 from the initialiser.
  for (u32 i = 0; i < 3; ++i) vertex[2][i] = m_SecondColour[i];
  packet->SetVertexConstants(kVertexStart, &vertex[0][0], kVertexRows);
  // Pixel registers 4 and 5: the detail factor, lighting value B.
  f32 pixel[kPixelRows][4] = {};
  // A zero factor accompanies an unused detail, matching the missing define and sampler. In the
  // next row a valueB of 0.5 is sent as 1.5.
  pixel[0][0] = u.detail ? m_Detail.factor : 0.0f;
  pixel[1][0] = m_ValueB * 3.0f;
  packet->SetPixelConstants(kPixelStart, &pixel[0][0], kPixelRows);

  // The detail defines concern the pixel shader alone, while the depth bias and the instance
  // colour go to both shaders.
  if (u.detail) ps |= define(kDiffuseDetail);
  if (u.detailMask) ps |= define(kDiffuseDetailMask);
  if (m_Fading.depthBiased) both(define(kDepthBiasedTransp));
  if (m_InstanceColour) both(define(kInstanceColor));

  // Stage 0 is written whatever the block count and stage 1 only for a used detail; both writes
  // must precede the define step, which reads the slots' active state.
  RX3_WritePacketUVTransform(packet, m_Stages[0], 0);
  if (u.detail) RX3_WritePacketUVTransform(packet, m_Stages[1], 1);
  TransparencyFinishDefines(packet, registrar, vs, ps);

  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
