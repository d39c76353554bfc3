/*
 * Loads an opaque material, exposes its parameters by id and builds its draw packet. The stream
 * has an older flat layout and a newer one made of versioned blocks, and both fill the same
 * members and three texture stages. When a packet is built, the enable flags and textures are
 * first reduced to a set of usable features. That set then decides the transform blocks, bindings,
 * constants and shader defines, so they agree with one another. Textures are kept in one shared
 * list that the lifetime and resource methods go through.
 */
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/color.h"
#include "engine/base/project/projectrecord.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texslots.h"

namespace {

// Success means all 4 bytes were read; a short read counts as failure.
bool BasicOpaqueReadU32(StreamReader& reader, u32* value, const char* label) {
  return reader.ReadU32(value, label) == 4;
}

bool BasicOpaqueReadF32(StreamReader& reader, f32* value, const char* label) {
  return reader.ReadF32(value, label) == 4;
}

// A colour stored as components 4, 3, 2, 1.
bool BasicOpaqueReadColour(StreamReader& reader, f32 colour[4], const char* label) {
  bool ok = true;
  // The first float in the stream goes to colour[3] and the last to colour[0]. There is no early
  // exit: all four reads are tried, and one failure makes the answer false.
  for (int i = 3; i >= 0; --i) ok &= BasicOpaqueReadF32(reader, &colour[i], label);
  return ok;
}

bool BasicOpaqueSkip(StreamReader& reader, u32 bytes) { return reader.Skip(bytes) == bytes; }

// A word read as a switch: non-zero is 1.
bool BasicOpaqueReadSwitch(StreamReader& reader, u32* value, const char* label) {
  // Reads into a local, so a failed read leaves the caller's value as it was.
  u32 word = 0;
  if (!BasicOpaqueReadU32(reader, &word, label)) return false;
  *value = word ? 1 : 0;
  return true;
}

// A null texture leaves the sampler without a binding.
void BasicOpaqueBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  if (!texture) return;
  packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

}  // namespace

// BuildDrawPackets fetches masks from the template by Define index, so the order of these names
// has to stay in step with that enum.
const char* const RX3_material_BasicOpaque::kDefineNames[kDefineCount] = {
    "USE_COLOR2_MOD",
    "USE_UV2DETAILS",
    "USE_ATLAS",
    "USE_NORMALMAP_BC5",
    "USE_NORMAL_OBJECT_SPACE",
    "USE_INSTANCECOLOR",
    "USE_UV_TRANSFORM",
    "USE_DIFFUSE_DETAIL_TEXTURE",
    "USE_DIFFUSE_DETAIL_MASK_TEXTURE",
    "USE_MASK",
    "USE_MASK_TEXTURE",
    "USE_SHININESS",
    "USE_SHININESS_TEXTURE",
    "USE_SHININESS_DETAIL_TEXTURE",
    "USE_SHININESS_DETAIL_MASK_TEXTURE",
    "USE_FRESNEL",
    "USE_BUMP_TEXTURE",
    "USE_BUMP_DETAIL_TEXTURE",
    "USE_BUMP_DETAIL_MASK_TEXTURE",
    "USE_XYZ_MAPPING",
};

RX3_material_BasicOpaque::RX3_material_BasicOpaque() : RX3_Material("RX3_material_BasicOpaque") {}

RX3_material_BasicOpaque::~RX3_material_BasicOpaque() = default;

RX3_MatTemplate* RX3_material_BasicOpaque::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_BasicOpaque"); }

// Hands out pointers to the members themselves, so callers can change the references. Destroy,
// Prepare and CollectResources all use this list; a new texture has to be added here and the size
// 10 raised in all of them.
void RX3_material_BasicOpaque::ListTextures(TextureRef* out[10]) {
  TextureRef* list[10] = {&m_Diffuse.texture,   &m_Diffuse.detail,    &m_Diffuse.detailMask, &m_Diffuse.mask,
                          &m_Shininess.texture, &m_Shininess.detail,  &m_Bump.texture,       &m_Bump.detail,
                          &m_DetailMask.sharedMask, &m_Extra.texture};
  for (u32 i = 0; i < 10; ++i) out[i] = list[i];
}

// ---- lifetime, flags and the answers of the base ----

void RX3_material_BasicOpaque::Destroy(u32 releaseFlag) {
  // Releasing textures needs both the flag and a renderer; the stages' modifiers below are freed
  // in either case.
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[10];
    ListTextures(textures);
    ReleaseTextures(textures, 10);
  }
  for (RX3_TextureStage& stage : m_Stages) stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// Combines the base bits, the alpha-test bit and the projection bits of the three stages. It reads
// the fields as they are now, so changing one calls for a new computation.
u32 RX3_material_BasicOpaque::ComputeFlags() {
  u32 flags = kBaseFlags | (m_Diffuse.alphaTest ? kAlphaTestFlag : 0);
  for (const RX3_TextureStage& stage : m_Stages) flags |= stage.GetProjectionFlag();
  m_Flags = flags;
  return flags;
}

void RX3_material_BasicOpaque::Prepare() {
  TextureRef* textures[10];
  ListTextures(textures);
  RegisterTextures(textures, 10);
}

void RX3_material_BasicOpaque::CollectResources(PointerArray& resources) {
  TextureRef* textures[10];
  ListTextures(textures);
  AppendTextures(textures, 10, resources);
}

// A null texture in the answer means no alpha test, and the other fields are then left unwritten.
// The mask texture wins over the diffuse one when both are set and enabled.
void RX3_material_BasicOpaque::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const {
  info.texture = nullptr;
  if (!m_Diffuse.alphaTest) return;
  const bool mask = IsPresent(m_Diffuse.mask) && m_Diffuse.maskEnabled;
  const bool diffuse = IsPresent(m_Diffuse.texture) && m_Diffuse.enabled;
  if (!mask && !diffuse) return;
  info.reference = m_Diffuse.alphaReference;
  info.stage = &m_Stages[0];
  info.texture = mask ? m_Diffuse.mask.Get() : m_Diffuse.texture.Get();
  info.slot = 0;
  info.scale = AtlasScaleU();
}

void RX3_material_BasicOpaque::GetMainTexture(RX3_MainTextureInfo& info) const {
  FillMainTexture(info, m_Diffuse.texture, m_Diffuse.enabled, m_Stages[0]);
}

// The base fills the map first and only enabled channels are replaced. Just the enable flags count
// here, not whether a texture is set, which is looser than ComputeUsage().
void RX3_material_BasicOpaque::GetSamplerMap(s8 map[kSamplerChannels]) const {
  RX3_Material::GetSamplerMap(map);
  if (m_Diffuse.enabled) map[0] = kSamplerDiffuse;
  if (m_Diffuse.detailEnabled) map[1] = kSamplerDetail;
  if (m_Bump.enabled) map[2] = kSamplerBump;
  if (m_Bump.detailEnabled) map[3] = kSamplerBumpDetail;
  if (m_Shininess.enabled) map[4] = kSamplerShininess;
  if (m_Shininess.detailEnabled) map[5] = kSamplerShininessDetail;
}

void RX3_material_BasicOpaque::RefreshUVModifiers() {
  for (RX3_TextureStage& stage : m_Stages) stage.RefreshModifiers();
}

// The source must be a material of this class, since the cast is unchecked. The packets are
// invalidated because they were built from the fields being replaced.
void RX3_material_BasicOpaque::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_BasicOpaque&>(source);
  InvalidateDrawPackets();
  for (u32 i = 0; i < kStages; ++i) m_Stages[i].CopyFrom(other.m_Stages[i]);
  m_Diffuse = other.m_Diffuse;
  m_Detail = other.m_Detail;
  m_Shininess = other.m_Shininess;
  m_Bump = other.m_Bump;
  m_DetailMask = other.m_DetailMask;
  m_Lighting = other.m_Lighting;
  m_Extra = other.m_Extra;
  m_Color2Mod = other.m_Color2Mod;
  m_AtlasEnabled = other.m_AtlasEnabled;
  m_useInstanceColor = other.m_useInstanceColor;
  m_isLevelDesignMaterial = other.m_isLevelDesignMaterial;
  m_AtlasWidth = other.m_AtlasWidth;
  m_atlasChannelUV2Size = other.m_atlasChannelUV2Size;
}

// ---- parameters ----

RX3_TextureStage* RX3_material_BasicOpaque::ParamStage(u32 id) {
  // The upper half of an id picks the stage and the lower half the stage's own parameter: 0x20005
  // is parameter 5 of stage 1. Stage 2 has no group, and other groups give null.
  const u32 group = id >> 16;
  return group == 1 ? &m_Stages[0] : group == 2 ? &m_Stages[1] : nullptr;
}

f32 RX3_material_BasicOpaque::GetFloat(u32 id) const {
  switch (id) {
    case kParamAlphaReference: return m_Diffuse.alphaReference;
    case kParamDiffuseIntensity: return m_Diffuse.intensity;
    // Four consecutive ids address the colour, the distance from the first being the index:
    // kParamDiffuseComponent1 + 2 reads colour[2].
    case kParamDiffuseComponent1:
    case kParamDiffuseComponent1 + 1:
    case kParamDiffuseComponent1 + 2:
    case kParamDiffuseComponent1 + 3: return m_Diffuse.colour[id - kParamDiffuseComponent1];
    case kParamSpecularPower: return m_Lighting.specularPower;
    case kParamShininess: return m_Shininess.shininess;
    case kParamFresnel: return m_Lighting.fresnel;
    case kParamLightingD: return m_Lighting.valueD;
    case kParamLightingB: return m_Lighting.valueB;
    default: return RX3_Material::GetFloat(id);
  }
}

// Picks the target field first, so that storing and answering 1 happen in one place. The set of
// ids differs from GetFloat's: of the colour, only the fourth component can be set here.
u32 RX3_material_BasicOpaque::SetFloat(u32 id, f32 value) {
  f32* field = nullptr;
  switch (id) {
    case kParamDiffuseColor4: field = &m_Diffuse.colour[3]; break;
    case kParamAlphaReference: field = &m_Diffuse.alphaReference; break;
    case kParamDiffuseIntensity: field = &m_Diffuse.intensity; break;
    case kParamSpecularPower: field = &m_Lighting.specularPower; break;
    case kParamShininess: field = &m_Shininess.shininess; break;
    case kParamFresnel: field = &m_Lighting.fresnel; break;
    case kParamDetailShininess: field = &m_Shininess.detailShininess; break;
    case kParamBumpDetailScale: field = &m_Bump.detailScale; break;
    case kParamLightingD: field = &m_Lighting.valueD; break;
    case kParamLightingB: field = &m_Lighting.valueB; break;
    default: break;
  }
  if (field) {
    *field = value;
    return 1;
  }
  // A stage parameter is passed to its stage and then on to the base as well, and the base's
  // result is the answer. SetFloat2 and SetInt work the same way.
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat(id & 0xFFFF, value);
  return RX3_Material::SetFloat(id, value);
}

u32 RX3_material_BasicOpaque::SetFloat2(u32 id, f32 x, f32 y) {
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetFloat2(id & 0xFFFF, x, y);
  return RX3_Material::SetFloat2(id, x, y);
}

u32 RX3_material_BasicOpaque::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id != kParamDiffuseColor) return RX3_Material::SetFloat4(id, x, y, z, w);
  // The components go in reverse, x to colour[2] and z to colour[0], which matches the order in
  // which colours are read from the stream. The fourth component is not touched; it has its own id
  // in SetFloat.
  m_Diffuse.colour[2] = x;
  m_Diffuse.colour[1] = y;
  m_Diffuse.colour[0] = z;
  return 1;
}

s32 RX3_material_BasicOpaque::GetInt(u32 id) const {
  if (id != kParamDiffuseColor) return RX3_Material::GetInt(id);
  u32 packed = 0;
  // The colour travels as one 32-bit word; SetInt unpacks the same id with the matching function.
  mth::ColorToPacked(&packed, m_Diffuse.colour);
  return static_cast<s32>(packed);
}

u32 RX3_material_BasicOpaque::SetInt(u32 id, s32 value) {
  if (id == kParamDiffuseColor) {
    mth::ColorFromPacked(m_Diffuse.colour, static_cast<u32>(value));
    return 1;
  }
  if (RX3_TextureStage* stage = ParamStage(id)) stage->SetInt(id & 0xFFFF, value);
  return RX3_Material::SetInt(id, value);
}

// ---- the file ----

bool RX3_material_BasicOpaque::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  u32 version = 0;
  if (!BasicOpaqueReadU32(reader, &version, "version")) return false;
  // Streams older than the first supported version count as loaded after their version word, and
  // the members keep the values they had.
  if (version < kFirstVersion) return true;
  // Only the first supported version has the flat layout; later ones are read as blocks. Both must
  // consume exactly their part of the stream, because the fields below follow directly.
  if (!(version == kFirstVersion ? LoadLegacy(reader, header) : LoadBlocks(reader, header, version))) return false;
  bool ok = BasicOpaqueReadU32(reader, &m_Color2Mod, "color2Mod");
  // Later versions add fields at the end of the stream, so these tests must stay in ascending
  // order. A version 18 stream holds the atlas fields and the instance colour switch but no level
  // design word.
  if (ok && version >= 17) {
    ok = BasicOpaqueReadU32(reader, &m_AtlasEnabled, "atlasEnabled") &&
         BasicOpaqueReadU32(reader, &m_AtlasWidth, "atlasWidth") &&
         BasicOpaqueReadU32(reader, &m_atlasChannelUV2Size, "atlasChannelUV2Size");
  }
  if (ok && version >= 18) ok = BasicOpaqueReadU32(reader, &m_useInstanceColor, "useInstanceColor");
  if (ok && version >= 20) ok = BasicOpaqueReadU32(reader, &m_isLevelDesignMaterial, "isLevelDesignMaterial");
  return ok;
}

// Shared by both layouts. The && chain is the file layout itself: operands run from left to right
// and stop at the first failure, so reordering them would misread the stream.
bool RX3_material_BasicOpaque::LoadDiffuseFields(StreamReader& reader, DataFileHeader* header) {
  DiffuseBlock& d = m_Diffuse;
  return RX3_ReadTextureRef(reader, header, d.texture, "diffuseTexture") &&
         BasicOpaqueReadU32(reader, &d.enabled, "diffuseEnabled") && BasicOpaqueReadU32(reader, &d.alphaTest, "alphaTest") &&
         BasicOpaqueReadColour(reader, d.colour, "diffuseColor") &&
         BasicOpaqueReadF32(reader, &d.intensity, "diffuseIntensity") &&
         RX3_ReadTextureRef(reader, header, d.detail, "detailTexture") &&
         BasicOpaqueReadU32(reader, &d.detailEnabled, "detailEnabled") &&
         BasicOpaqueReadF32(reader, &d.detailBlend, "detailBlend") &&
         RX3_ReadTextureRef(reader, header, d.detailMask, "detailMaskTexture") &&
         BasicOpaqueReadU32(reader, &d.detailMaskEnabled, "detailMaskEnabled") &&
         BasicOpaqueReadColour(reader, d.detailColour, "detailColor") &&
         BasicOpaqueReadF32(reader, &d.detailIntensity, "detailIntensity");
}

// Reads the flat layout, in which all three stages come together at the end. It has no diffuse
// mask and no object-space flag, so those members keep their values.
bool RX3_material_BasicOpaque::LoadLegacy(StreamReader& reader, DataFileHeader* header) {
  f32 ignored[5];
  DiffuseBlock& d = m_Diffuse;
  bool ok = BasicOpaqueReadU32(reader, &m_Detail.uv2, "detailUVSet") && LoadDiffuseFields(reader, header);
  ShininessBlock& s = m_Shininess;
  ok = ok && RX3_ReadTextureRef(reader, header, s.texture, "shininessTexture") &&
       BasicOpaqueReadU32(reader, &s.enabled, "shininessEnabled");
  // Five floats, 20 bytes, that no member takes; they still have to be consumed to reach the
  // lighting values.
  for (f32& value : ignored) ok = ok && BasicOpaqueReadF32(reader, &value, "unused");
  LightingBlock& l = m_Lighting;
  ok = ok && BasicOpaqueReadF32(reader, &l.specularPower, "specularPower") &&
       BasicOpaqueReadF32(reader, &l.valueB, "lightingB") && BasicOpaqueReadF32(reader, &l.fresnel, "fresnel") &&
       BasicOpaqueReadF32(reader, &l.valueD, "lightingD") && BasicOpaqueReadF32(reader, &s.shininess, "shininess") &&
       RX3_ReadTextureRef(reader, header, s.detail, "shininessDetailTexture") &&
       BasicOpaqueReadU32(reader, &s.detailEnabled, "shininessDetailEnabled") &&
       BasicOpaqueReadF32(reader, &s.detailShininess, "detailShininess") &&
       RX3_ReadTextureRef(reader, header, m_DetailMask.sharedMask, "sharedDetailMaskTexture") &&
       BasicOpaqueReadU32(reader, &s.detailMaskEnabled, "shininessDetailMaskEnabled") && BasicOpaqueSkip(reader, 32);
  // The alpha reference belongs to the diffuse block but is stored here, after the bump and extra
  // fields.
  BumpBlock& b = m_Bump;
  ok = ok && RX3_ReadTextureRef(reader, header, b.texture, "bumpTexture") &&
       BasicOpaqueReadSwitch(reader, &b.enabled, "bumpEnabled") &&
       RX3_ReadTextureRef(reader, header, b.detail, "bumpDetailTexture") &&
       BasicOpaqueReadU32(reader, &b.detailEnabled, "bumpDetailEnabled") &&
       BasicOpaqueReadF32(reader, &b.detailScale, "bumpDetailScale") &&
       BasicOpaqueReadU32(reader, &b.detailMaskEnabled, "bumpDetailMaskEnabled") &&
       RX3_ReadTextureRef(reader, header, m_Extra.texture, "extraTexture") &&
       BasicOpaqueReadU32(reader, &m_Extra.word, "extraWord") &&
       BasicOpaqueReadF32(reader, &d.alphaReference, "alphaReference") && BasicOpaqueSkip(reader, 12);
  // Once ok is false the remaining stages are not loaded.
  for (RX3_TextureStage& stage : m_Stages) ok = ok && stage.Load(reader);
  return ok;
}

// Reads the block layout, in which each block opens with its own version word. The one variable is
// reused for all of them, so a block's version must be tested before the next one is read. Stage 0
// follows the diffuse fields, stage 1 the detail fields and stage 2 the shared detail mask.
bool RX3_material_BasicOpaque::LoadBlocks(StreamReader& reader, DataFileHeader* header, u32 version) {
  u32 block = 0;
  DiffuseBlock& d = m_Diffuse;
  bool ok = BasicOpaqueReadU32(reader, &block, "diffuseBlockVersion") && LoadDiffuseFields(reader, header) &&
            BasicOpaqueReadF32(reader, &d.alphaReference, "alphaReference");
  // The mask came with version 2 of the diffuse block; in a version 1 block, stage 0 follows at
  // once.
  if (ok && block > 1) {
    ok = BasicOpaqueReadU32(reader, &d.maskEnabled, "maskEnabled") &&
         RX3_ReadTextureRef(reader, header, d.mask, "maskTexture");
  }
  ok = ok && m_Stages[0].Load(reader);
  ok = ok && BasicOpaqueReadU32(reader, &block, "detailBlockVersion") &&
       BasicOpaqueReadU32(reader, &m_Detail.uv2, "detailUVSet") && m_Stages[1].Load(reader);
  ShininessBlock& s = m_Shininess;
  ok = ok && BasicOpaqueReadU32(reader, &block, "shininessBlockVersion") &&
       RX3_ReadTextureRef(reader, header, s.texture, "shininessTexture") &&
       BasicOpaqueReadU32(reader, &s.enabled, "shininessEnabled");
  // Shininess blocks below version 2 carry 16 more bytes between the enable word and the shininess
  // value.
  if (ok && block < 2) ok = BasicOpaqueSkip(reader, 16);
  ok = ok && BasicOpaqueReadF32(reader, &s.shininess, "shininess") &&
       RX3_ReadTextureRef(reader, header, s.detail, "shininessDetailTexture") &&
       BasicOpaqueReadU32(reader, &s.detailEnabled, "shininessDetailEnabled") &&
       BasicOpaqueReadF32(reader, &s.detailShininess, "detailShininess") &&
       BasicOpaqueReadU32(reader, &s.detailMaskEnabled, "shininessDetailMaskEnabled");
  BumpBlock& b = m_Bump;
  // Starts at 0 because the bits are unpacked below even when reading failed, which then turns
  // both switches off.
  u32 bumpFlags = 0;
  ok = ok && BasicOpaqueReadU32(reader, &block, "bumpBlockVersion") &&
       RX3_ReadTextureRef(reader, header, b.texture, "bumpTexture") &&
       BasicOpaqueReadU32(reader, &bumpFlags, "bumpFlags") &&
       RX3_ReadTextureRef(reader, header, b.detail, "bumpDetailTexture") &&
       BasicOpaqueReadSwitch(reader, &b.detailEnabled, "bumpDetailEnabled") &&
       BasicOpaqueReadF32(reader, &b.detailScale, "bumpDetailScale") &&
       BasicOpaqueReadSwitch(reader, &b.detailMaskEnabled, "bumpDetailMaskEnabled");
  // One word holds two switches: 3 is bump with object-space normals, 1 is bump alone.
  b.enabled = bumpFlags & 1;
  b.objectSpace = (bumpFlags >> 1) & 1;
  ok = ok && BasicOpaqueReadU32(reader, &block, "detailMaskBlockVersion") &&
       RX3_ReadTextureRef(reader, header, m_DetailMask.sharedMask, "sharedDetailMaskTexture") &&
       m_Stages[2].Load(reader);
  LightingBlock& l = m_Lighting;
  ok = ok && BasicOpaqueReadU32(reader, &block, "lightingBlockVersion") &&
       BasicOpaqueReadF32(reader, &l.specularPower, "specularPower") &&
       BasicOpaqueReadF32(reader, &l.valueB, "lightingB") && BasicOpaqueReadF32(reader, &l.fresnel, "fresnel") &&
       BasicOpaqueReadF32(reader, &l.valueD, "lightingD");
  // This depends on the material's version, not on the version of the block just read.
  if (ok && version < 19) ok = BasicOpaqueSkip(reader, 36);
  return ok && BasicOpaqueReadU32(reader, &block, "extraBlockVersion") &&
         RX3_ReadTextureRef(reader, header, m_Extra.texture, "extraTexture") &&
         BasicOpaqueReadU32(reader, &m_Extra.word, "extraWord");
}

// ---- the packet ----

RX3_material_BasicOpaque::Usage RX3_material_BasicOpaque::ComputeUsage() const {
  // A feature counts only when its texture is present, its switch is on and the feature it refines
  // is in use. A detail texture without a diffuse texture is therefore ignored, and so is a detail
  // mask without its detail.
  Usage u = {};
  const DiffuseBlock& d = m_Diffuse;
  u.diffuse = IsPresent(d.texture) && d.enabled;
  u.detail = u.diffuse && IsPresent(d.detail) && d.detailEnabled;
  u.detailMask = u.detail && IsPresent(d.detailMask) && d.detailMaskEnabled;
  // Unlike the diffuse detail, the mask does not depend on the diffuse texture.
  u.mask = IsPresent(d.mask) && d.maskEnabled;
  // One mask texture serves both the bump and the shininess detail, and each has its own switch
  // for it.
  const bool sharedMask = IsPresent(m_DetailMask.sharedMask);
  u.bump = IsPresent(m_Bump.texture) && m_Bump.enabled;
  u.bumpDetail = u.bump && IsPresent(m_Bump.detail) && m_Bump.detailEnabled;
  u.bumpDetailMask = u.bump && sharedMask && m_Bump.detailMaskEnabled;
  u.shininess = IsPresent(m_Shininess.texture) && m_Shininess.enabled;
  u.shininessDetail = u.shininess && IsPresent(m_Shininess.detail) && m_Shininess.detailEnabled;
  u.shininessDetailMask = u.shininess && sharedMask && m_Shininess.detailMaskEnabled;
  return u;
}

// Blocks are counted from stage 0 without gaps, so the highest stage needed sets the count. Bump
// alone needs stage 2 and gives 3, even though stage 1 is not written then. The count must cover
// the stages BuildDrawPackets writes later.
u32 RX3_material_BasicOpaque::CountTransformBlocks(const Usage& u) const {
  if (u.bump || u.shininess) return 3;
  if (u.detail || u.shininessDetail || u.bumpDetail) return 2;
  const RX3_TextureStage& stage = m_Stages[0];
  // Stage 0 by itself needs a block only if it has modifiers or projects; plain coordinates need
  // none.
  return stage.GetModifierCount() != 0 || stage.IsProjected() ? 1 : 0;
}

// The renderer's override texture takes the place of the diffuse one while project record 1 is
// current, except on level design materials. Without a renderer or an override, the material's own
// texture is used.
RX3_Texture* RX3_material_BasicOpaque::DiffuseBinding() const {
  if (!m_isLevelDesignMaterial && ProjectRecord::IsCurrent(1)) {
    const RX3_Renderer* renderer = RX3_Renderer::Get();
    if (RX3_Texture* override = renderer ? renderer->GetOverrideTexture() : nullptr) return override;
  }
  return m_Diffuse.texture.Get();
}

void RX3_material_BasicOpaque::BuildDrawPackets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  // Without a renderer this is false and the G-buffer path is taken.
  const bool forward = renderer && renderer->GetRenderMode() == 1;
  const Usage u = ComputeUsage();
  const DiffuseBlock& d = m_Diffuse;
  auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  // 1. The transform blocks: per stage its modifier count and whether it projects.
  const u32 blocks = CountTransformBlocks(u);
  GRD_TextureSlotDesc slots[kStages] = {};
  // Only the first blocks entries are filled, and the request below passes the same count.
  for (u32 i = 0; i < blocks; ++i) slots[i] = {m_Stages[i].GetModifierCount(), m_Stages[i].IsProjected() ? 1u : 0u};

  // 2. The packet of slot 0.
  const GRD_DrawPacket::Request request = {kPacketTextures, 1, kPixelRows, 0, 0, blocks, blocks ? slots : nullptr,
                                           GetFinishDataBytes()};
  // The request settles the packet's sizes, so the features and the transform block count had to
  // be worked out before this point.
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;

  // 3. Shader binding.
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  // Without a template the technique is none and the defines are empty, yet the packet is still
  // filled and finished.
  packet->technique.technique = registrar ? registrar->GetTechnique(forward ? kTechniqueForward : kTechniqueGBuffer)
                                          : GRD_TechniqueID::kNone;
  if (forward && renderer) packet->forwardLighting = renderer->GetForwardLighting(0);

  // 4. Samplers, constants and defines.
  GRD_DefineMask vs, ps;
  auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  // Zeroed, so a feature that is not used leaves its constants at 0. Row 0 is the diffuse colour,
  // row 1 the detail blend and alpha reference, row 2 the detail colour, row 3 shininess, row 4
  // the bump detail scale and row 5 lighting.
  f32 rows[kPixelRows][4] = {};
  // Sent only with the atlas or in forward rendering, the two cases that put something in it.
  f32 vertexRow[4] = {};

  if (m_isLevelDesignMaterial) both(define(kXYZMapping));
  // The alpha test needs a usable diffuse texture here, even when a mask texture is in use.
  const bool alphaTested = u.diffuse && d.alphaTest;
  if (u.diffuse) {
    BasicOpaqueBind(packet, kSamplerDiffuse, DiffuseBinding());
    if (alphaTested) rows[1][3] = d.alphaReference;
  } else {
    // The diffuse sampler gets the renderer's default texture when the material has none to show.
    BasicOpaqueBind(packet, kSamplerDiffuse, renderer ? renderer->GetDefaultTexture() : nullptr);
  }
  if (u.mask) BasicOpaqueBind(packet, kSamplerMask, d.mask.Get());
  // Intensity is multiplied in here: a component of 0.5 at intensity 2 is sent as 1. The fourth
  // value is fixed at 1, so colour[3] is not sent.
  for (u32 i = 0; i < 3; ++i) rows[0][i] = d.colour[i] * d.intensity;
  rows[0][3] = 1.0f;
  if (u.detail) {
    BasicOpaqueBind(packet, kSamplerDetail, d.detail.Get());
    for (u32 i = 0; i < 3; ++i) rows[2][i] = d.detailColour[i] * d.detailIntensity;
    rows[2][3] = 1.0f;
    rows[1][2] = d.detailBlend;
    if (u.detailMask) BasicOpaqueBind(packet, kSamplerDetailMask, d.detailMask.Get());
  }
  if (blocks >= 1) RX3_WritePacketUVTransform(packet, m_Stages[0], 0);
  if (m_useInstanceColor) {
    // The vertex side gets the define in both modes, the pixel side only in forward rendering.
    vs |= define(kInstanceColor);
    if (forward) ps |= define(kInstanceColor);
  }

  if (u.bump) {
    BasicOpaqueBind(packet, kSamplerBump, m_Bump.texture.Get());
    if (u.bumpDetail) BasicOpaqueBind(packet, kSamplerBumpDetail, m_Bump.detail.Get());
    if (u.bumpDetailMask) BasicOpaqueBind(packet, kSamplerBumpDetailMask, m_DetailMask.sharedMask.Get());
    if (m_Bump.objectSpace) both(define(kNormalObjectSpace));
    // BC5 stores two channels, so such normal maps get a define of their own. The texture can be
    // dereferenced because u.bump requires it to be present.
    if (m_Bump.texture->GetFormat() == kFormatBC5) ps |= define(kNormalMapBC5);
    rows[4][2] = m_Bump.detailScale;
  }

  if (u.shininess) {
    BasicOpaqueBind(packet, kSamplerShininess, m_Shininess.texture.Get());
    if (u.shininessDetail) {
      BasicOpaqueBind(packet, kSamplerShininessDetail, m_Shininess.detail.Get());
      rows[3][3] = m_Shininess.detailShininess;
    }
    if (u.shininessDetailMask) BasicOpaqueBind(packet, kSamplerShininessDetailMask, m_DetailMask.sharedMask.Get());
  }
  // Stands outside the texture test because shininess also works as a plain constant; see the
  // define below, which asks for the switch and a value above 0 but no texture.
  rows[3][0] = m_Shininess.shininess;

  if (u.detail) both(define(kDiffuseDetailTexture));
  if (u.detailMask) ps |= define(kDiffuseDetailMaskTexture);
  if (alphaTested) ps |= define(kMask);
  if (u.mask) ps |= define(kMaskTexture);
  if (m_Shininess.enabled && m_Shininess.shininess > 0.0f) ps |= define(kShininess);
  if (u.shininess) ps |= define(kShininessTexture);
  if (u.shininessDetail) ps |= define(kShininessDetailTexture);
  if (u.shininessDetailMask) ps |= define(kShininessDetailMaskTexture);
  // At 1 or above the Fresnel variant is left out.
  if (m_Lighting.fresnel < 1.0f) ps |= define(kFresnel);
  if (u.bump) both(define(kBumpTexture));
  if (u.bumpDetail) ps |= define(kBumpDetailTexture);
  if (u.bumpDetailMask) ps |= define(kBumpDetailMaskTexture);

  // Without lighting value D the vertex-lighting layers are not wanted.
  if (m_Lighting.valueD == 0.0f) {
    // Both low/high pairs are cleared, each from the same combined mask. With a value other than 0
    // the words stay as they are.
    const GRD_DefineMask lighting = RX3_GlobalDefineMasks[RX3_kUseRli1] | RX3_GlobalDefineMasks[RX3_kUseRli2];
    packet->andWords[0] &= ~lighting.low;
    packet->andWords[1] &= ~lighting.high;
    packet->andWords[2] &= ~lighting.low;
    packet->andWords[3] &= ~lighting.high;
  }

  // The lighting row; in deferred rendering packed for the G-buffer.
  f32* light = rows[5];
  light[0] = m_Lighting.specularPower;
  // Scaled by 4, so 0.25 arrives as 1.
  light[1] = m_Lighting.valueB * 4.0f;
  light[2] = m_Lighting.fresnel;
  const RX3_RenderContext* context = renderer ? renderer->GetCurrentContext() : nullptr;
  // With context options present the Fresnel value is replaced by 32 or 0, depending on the
  // material's option bit. The Fresnel define above was chosen from the original value and does
  // not change.
  if (context && context->options) light[2] = (m_Options & kOptionContextBit) ? 32.0f : 0.0f;
  light[3] = m_Lighting.valueD;
  if (!forward) {
    // The packing is set before it is read back, so the row is scaled by what the renderer then
    // holds. Without a renderer the encode constants are used directly.
    if (renderer) renderer->SetGBufferLightingPacking(RX3_Renderer::kGBufferLightingEncode);
    const f32* packing = renderer ? renderer->GetGBufferLightingPacking() : RX3_Renderer::kGBufferLightingEncode;
    for (u32 i = 0; i < 3; ++i) light[i] *= packing[i];
    // The fourth value is divided by its packing factor while the first three are multiplied.
    light[3] /= packing[3];
  }

  if (m_AtlasEnabled) {
    vs |= define(kAtlas);
    vertexRow[0] = AtlasScaleU();
    vertexRow[1] = AtlasScaleV();
  }
  // Taken from the member, not from the lighting row; the row's packing applies only outside
  // forward rendering.
  if (forward) vertexRow[2] = m_Lighting.valueD;
  if (m_Color2Mod) both(define(kColor2Mod));
  if (m_Detail.uv2) vs |= define(kUV2Details);
  // These tests mirror CountTransformBlocks(): whenever stage 1 or 2 is written, the packet has
  // been given a block for it.
  if (u.detail || u.shininessDetail || u.bumpDetail) RX3_WritePacketUVTransform(packet, m_Stages[1], 1);
  if (u.shininess || u.bump) RX3_WritePacketUVTransform(packet, m_Stages[2], 2);
  // Runs after the transforms have been written, because the result decides whether the UV
  // transform define is set. The null test covers a packet without a slot block.
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    block->UpdateActive();
    if (block->IsActive()) vs |= define(kUVTransform);
  }
  // Has to follow the last change to vs and ps; a mask added after this call would not reach the
  // packet.
  RX3_AddPacketDefines(packet, vs, ps);

  // 5. Constants.
  if (m_AtlasEnabled || forward) packet->SetVertexConstants(kVertexRegister, vertexRow, 1);
  packet->SetPixelConstants(0, &rows[0][0], kPixelRows);

  // 6. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  // Comes last, when textures, transforms, defines and constants are all in the packet.
  packet->Finish();
}
