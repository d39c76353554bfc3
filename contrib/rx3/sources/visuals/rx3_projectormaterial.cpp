/*
 * A material that draws up to four projected textures in one packet. Load fills the settings and
 * SetProjDesc adds projections, each stored relative to the owning object or one of its bones.
 * BuildDrawPackets writes what stays fixed between changes: defines, textures, blend state and
 * pixel constants. UpdateDrawPackets then recomputes the vertex rows from the current object and
 * bone matrices, so projections follow movement without a new packet. Changes that affect the
 * fixed part must call InvalidateDrawPackets.
 */
#include "contrib/rx3/sources/materials/rx3_projectormaterial.h"

#include <cstring>
#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_skinninginstance.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/grd/grd_drawpacket.h"
#include "keel/core/debugoutput.h"

namespace {

// One sampler for each of the four projections, plus the diffuse and the normal map.
constexpr u32 kProjectorSamplers = 6;
constexpr u32 kProjectorNormalBuiltin = 1;  // "Internal/DefaultNM"

// Rows of the texture bias: x and y from [-1, 1] to [0, 1], z doubled and moved back by 1.
constexpr mth::Matrix44 kProjectorBias = {{{0.5f, 0.0f, 0.0f, 0.0f},
                                          {0.0f, 0.5f, 0.0f, 0.0f},
                                          {0.0f, 0.0f, 2.0f, 0.0f},
                                          {0.5f, 0.5f, -1.0f, 1.0f}}};

// Reads a texture key, four values and an enable word, in that file order. A key of 0 requests no
// texture. The array has five entries but the file holds four, so the last keeps the value it had.
// False means the stream ended early or could not be read.
bool ProjectorReadGroup(RX3_FileReader& in, RX3_material_Projector::TextureRef& texture, f32 values[5], u32* enable) {
  u32 key = 0;
  if (!in.U32(&key)) return false;
  if (key) {
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, reinterpret_cast<u32*>(&texture), &RX3_TextureLoader, 0, 1);
  }
  for (u32 i = 0; i < 4; ++i)
    if (!in.F32(&values[i])) return false;
  return in.U32(enable);
}

// The negated comparison also sends NaN to kMinFade; values above 1 become 1. BuildDrawPackets
// divides by the result.
f32 ProjectorFade(f32 fade) {
  if (!(fade > RX3_material_Projector::kMinFade)) return RX3_material_Projector::kMinFade;
  return fade > 1.0f ? 1.0f : fade;
}

}  // namespace

// BuildDrawPackets asks the template for these defines by index, so the order has to match the
// kDefine constants. The first three must stay consecutive, because their index is computed from
// the projection number.
const char* const RX3_material_Projector::kDefineNames[kDefineCount] = {
    "USE_PROJ2",          "USE_PROJ3",        "USE_PROJ4",           "USE_DIST_FADE",        "USE_ANGULAR_FADE",
    "FORCE_PROJECTION",   "USE_ALPHATEST",    "USE_BUMP_TEXTURE",    "USE_NORMALMAP_BC5",    "DO_DIFFUSE_LIGHTING",
    "DO_SPECULAR_LIGHTING", "USE_DIFFUSE",    "USE_UV_TRANSFORM"};

// ReleaseDrawPackets also sets the defaults, so this call initialises the fields. During
// construction it resolves to this class's version.
RX3_material_Projector::RX3_material_Projector() : RX3_Material("RX3_material_Projector") { ReleaseDrawPackets(); }

RX3_material_Projector::~RX3_material_Projector() { m_Stack.FreeModifiers(); }

// Projection textures are only cleared here, not given back; Destroy does that, so it has to come
// first when projections still hold textures.
void RX3_material_Projector::SetKindDefaults() {
  m_Settings = 0;
  m_Diffuse = nullptr;
  m_DiffuseEnable = 0;
  for (f32& value : m_DiffuseValues) value = 1.0f;
  m_Normal = nullptr;
  m_NormalEnable = 0;
  for (f32& value : m_NormalValues) value = 1.0f;
  m_ValueP = 0.5f;
  m_ProjectionCount = 0;
  m_NextSlot = 0;
  for (Projection& projection : m_Projections) projection = Projection();
  m_BlendPreset = kDefaultBlendPreset;
  m_ValueQ = 0.0f;
  m_ValueR = 1.0f;
  m_ValueS = 1.0f;
  m_ValueT = 0.5f;
  m_ValueU = 0.0f;
  // The old modifiers are freed before Init sets the stack up anew.
  m_Stack.FreeModifiers();
  m_Stack.Init();
}

// Resets every setting and projection as well as the packets. To have the packet rebuilt with its
// settings kept, use InvalidateDrawPackets.
u32 RX3_material_Projector::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_Projector::Destroy(u32 releaseFlag) {
  // Textures go back to the table only when the caller asks for it and a renderer still exists;
  // the modifiers are freed either way.
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[] = {&m_Diffuse, &m_Normal};
    ReleaseTextures(textures, 2);
    for (Projection& projection : m_Projections) {
      if (projection.texture) RX3_TextureTable::Release(projection.texture.Get());
      // Cleared after the release, so a second Destroy does not give the same texture back twice.
      projection.texture = nullptr;
    }
  }
  m_Stack.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// Without a projection the flags are 0. Either lighting bit adds 0x20000000 to the flags of the
// unlit case.
u32 RX3_material_Projector::ComputeFlags() {
  if (!HasProjection()) return m_Flags = 0;
  return m_Flags = (m_Settings & (kDiffuseLightingBit | kSpecularLightingBit)) ? 0x20808088u : 0x808088u;
}

void RX3_material_Projector::Prepare() {
  if (m_Diffuse) RX3_TextureTable::Register(m_Diffuse.Get());
  if (m_Normal) RX3_TextureTable::Register(m_Normal.Get());
  // Goes over all slots, not just the used ones; empty slots hold no texture and are skipped.
  for (const Projection& projection : m_Projections)
    if (projection.texture) RX3_TextureTable::Register(projection.texture.Get());
}

void RX3_material_Projector::CollectResources(PointerArray& resources) {
  if (m_Diffuse) resources.Append(m_Diffuse.Get());
  if (m_Normal) resources.Append(m_Normal.Get());
  for (const Projection& projection : m_Projections)
    if (projection.texture) resources.Append(projection.texture.Get());
}

s32 RX3_material_Projector::GetInt(u32 id) const {
  // Any other id is answered with -1.
  return id == kParamProjectionCount ? static_cast<s32>(m_ProjectionCount) : -1;
}

void RX3_material_Projector::CopyKindFields(const RX3_Material& source) {
  // The cast is unchecked, so the source must be a projector material too.
  const auto& other = static_cast<const RX3_material_Projector&>(source);
  m_Settings = other.m_Settings;
  m_Diffuse = other.m_Diffuse;
  m_DiffuseEnable = other.m_DiffuseEnable;
  m_Normal = other.m_Normal;
  m_NormalEnable = other.m_NormalEnable;
  for (u32 i = 0; i < 5; ++i) {
    m_DiffuseValues[i] = other.m_DiffuseValues[i];
    m_NormalValues[i] = other.m_NormalValues[i];
  }
  m_ValueP = other.m_ValueP;
  m_ProjectionCount = other.m_ProjectionCount;
  m_NextSlot = other.m_NextSlot;
  for (u32 i = 0; i < kMaxProjections; ++i) m_Projections[i] = other.m_Projections[i];
  for (u32 i = 0; i < kVertexRows; ++i)
    for (u32 j = 0; j < 4; ++j) m_Vertex[i][j] = other.m_Vertex[i][j];
  m_BlendPreset = other.m_BlendPreset;
  m_ValueQ = other.m_ValueQ;
  m_ValueR = other.m_ValueR;
  m_ValueS = other.m_ValueS;
  m_ValueT = other.m_ValueT;
  m_ValueU = other.m_ValueU;
  // A packet built earlier still holds the old textures, defines and constants, so it must not be
  // used after the copy.
  InvalidateDrawPackets();
  m_Stack.CopyFrom(other.m_Stack);
}

// ---- the file ----

bool RX3_material_Projector::Load(StreamReader& reader, const DataFileHeader&) {
  // The fields are read in file order and written straight into the members, so a failure part way
  // leaves those already read changed.
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !in.U32(&m_Settings)) return false;
  // Forcing is a run-time switch: a file never draws without a projection.
  m_Settings &= ~kForceProjectionBit;
  // A version 0 file ends after the settings; everything else keeps its current values.
  if (version == 0) return true;
  if (!ProjectorReadGroup(in, m_Diffuse, m_DiffuseValues, &m_DiffuseEnable) ||
      !ProjectorReadGroup(in, m_Normal, m_NormalValues, &m_NormalEnable))
    return false;
  // The file stores U, T and S in this order, which differs from the order of the members.
  if (!in.F32(&m_ValueP) || !in.U32(&m_BlendPreset) || !in.F32(&m_ValueQ) || !in.F32(&m_ValueR) ||
      !in.F32(&m_ValueU) || !in.F32(&m_ValueT) || !in.F32(&m_ValueS))
    return false;
  // Uses the same fallback and the same report flag as BuildDrawPackets, so both share one report
  // per material.
  RX3_CheckBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported);
  return m_Stack.Load(reader);
}

// ---- projections ----

void RX3_material_Projector::ReportOnce(bool* reported, const char* what, s32 number) {
  // Each kind of problem has its own flag in the material. UpdateDrawPackets can meet the same bad
  // bone on every call, and this keeps it to one message.
  if (*reported) return;
  *reported = true;
  Keel::DebugPrintDefault("[RX3]Material RX3_material_Projector \"%s\": %s (%d)\n", GetName() ? GetName() : "", what,
                          number);
}

// Null while the material belongs to no set, or when its set has no owner.
RX3_SceneObject* RX3_material_Projector::OwnerObject() const {
  const RX3_MaterialSet* set = GetOwner();
  return set ? set->m_Owner : nullptr;
}

// Gives the matrix a projection is attached to: the bone's, combined with the skeleton's matrix,
// or the object's world matrix when the bone is negative. If the bone cannot be found, the
// caller's index is overwritten with -1, so later calls go straight to the object.
void RX3_material_Projector::AttachmentFrame(const RX3_SceneObject& object, s32* bone, mth::Matrix44& out) {
  if (*bone >= 0) {
    const RX3_SkinningInstance* skeleton = object.GetSkinningInstance();
    mth::Matrix44 boneMatrix;
    if (skeleton && skeleton->GetBoneMatrix(static_cast<u32>(*bone), boneMatrix)) {
      out.Compose(boneMatrix, skeleton->matrix);
      return;
    }
    // Reading past the bone matrices is not an option: the object itself carries it.
    ReportOnce(&m_BoneReported, "a projection names a bone the object does not have; attached to the object", *bone);
    *bone = -1;
  }
  out = object.GetWorldMatrix();
}

// Stores a projection and answers its slot, or -1 if there is no descriptor or its box is flat. A
// flat box is refused because the orthographic matrix divides by its extents.
s32 RX3_material_Projector::SetProjDesc(const RX3_ProjDesc* descriptor, u32 bone, u32 attach) {
  if (!descriptor) return -1;
  const RX3_ProjDesc& d = *descriptor;
  // The descriptor's width and height fields are the box's half sizes here.
  const f32 halfWidth = d.width;
  const f32 halfHeight = d.height;
  if (halfWidth == 0.0f || halfHeight == 0.0f || d.far == d.near) {
    ReportOnce(&m_DegenerateReported, "a projection with a zero half width, half height or depth range is refused",
               -1);
    return -1;
  }
  u32 slot;
  // The first four calls fill slots 0 to 3. After that the slots are replaced in turn: the fifth
  // call takes slot 0, the sixth slot 1, and after slot 3 it starts over.
  if (m_ProjectionCount < kMaxProjections) {
    slot = m_ProjectionCount++;
  } else {
    slot = m_NextSlot;
    m_NextSlot = (m_NextSlot + 1) & 3;
  }
  Projection& p = m_Projections[slot];
  // The replaced projection gives its texture back.
  if (p.texture) RX3_TextureTable::Release(p.texture.Get());
  // Starts from defaults, so nothing of the replaced projection remains, not even its texture when
  // the new key finds none.
  p = Projection();

  mth::Matrix44 box;
  // A width of 2 spans -2 to 2 here, whereas RX3_Projector::ApplyDescriptor would make it -1 to 1.
  box.SetOrthographic(-halfWidth, halfWidth, -halfHeight, halfHeight, d.near, d.far);
  // Leads from the projection's own space to texture space. It stays fixed for the slot; only the
  // placement part is recomputed in UpdateDrawPackets.
  p.projection.Mul4x4(box, kProjectorBias);

  if (d.HasMatrix()) {
    p.placement = d.matrix;
  } else {
    const mth::Vector3 direction = mth::Normalize({d.direction[0], d.direction[1], d.direction[2]});
    mth::Matrix44 axes;
    // The up vector is +Z here but +Y in RX3_Projector, so one descriptor can end up turned
    // differently about its direction in the two.
    axes.FromSightAndUp(direction, {0.0f, 0.0f, 1.0f});
    p.placement.RotateAboutLocalAxis(axes, d.roll, direction);
    p.placement.SetRow(3, {d.position[0], d.position[1], d.position[2]}, 1.0f);
  }
  p.fade = d.attenuation;
  p.bone = static_cast<s32>(bone);
  f32 value;
  static_assert(sizeof(value) == sizeof(d.parameterA), "the value word is a float");
  // The word holds the bits of a float, so it is copied and not converted.
  std::memcpy(&value, &d.parameterA, sizeof(value));
  p.value = value;

  // With attach set, the placement is in world space and is made relative to the frame as it is
  // now; otherwise it already counts as relative. For an unrotated object at x = 10, a projection
  // at x = 12 is stored as 2, and once the object is at 15 it lands at 17.
  if (attach != 0) {
    if (const RX3_SceneObject* object = OwnerObject()) {
      mth::Matrix44 frame, inverse;
      AttachmentFrame(*object, &p.bone, frame);
      inverse.InvertAffine(frame);
      p.placement.Mul4x4(p.placement, inverse);
    }
  }

  // Only a texture already loaded: commands run on the drawing thread, which starts no loads.
  if (d.textureKey) {
    if (loa::Interface* loader = loa::GetInterface()) {
      if (auto* texture = static_cast<RX3_Texture*>(loader->ObjectOf(d.textureKey))) {
        // This use is the one given back through RX3_TextureTable::Release when the slot is
        // replaced or the material is destroyed.
        loader->AddRef(texture);
        RX3_TextureTable::Register(texture);
        p.texture = texture;
      }
    }
  }
  // The number of projections and their textures are built into the packet, so it has to be made
  // again.
  InvalidateDrawPackets();
  return static_cast<s32>(slot);
}

// ---- the packet ----

void RX3_material_Projector::BuildDrawPackets() {
  const bool transformed = m_Stack.GetModifierCount() > 0 || m_Stack.IsProjected();
  // The slot block is requested only when the stack has modifiers or is projected; otherwise the
  // packet gets none.
  const GRD_TextureSlotDesc slot = {m_Stack.GetModifierCount(), m_Stack.IsProjected() ? 1u : 0u};
  const GRD_DrawPacket::Request request = {kProjectorSamplers, kVertexRows, kPixelRows, 0, 0,
                                           transformed ? 1u : 0u, transformed ? &slot : nullptr,
                                           GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  const RX3_MatTemplate* registrar = GetTemplate();
  // Without a template each define is an empty mask, so the code below needs no further checks.
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  GRD_DefineMask vs, ps;
  const auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };

  if (transformed && RX3_WritePacketUVTransform(packet, m_Stack, 0)) {
    GRD_TextureSlotBlock* block = packet->SlotBlock();
    // The define is set only if the block is still active after this update, so an inactive
    // transform does not switch the shader variant.
    block->UpdateActive();
    if (block->IsActive()) vs |= define(kDefineUVTransform);
  }

  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_Texture* white = renderer ? renderer->GetWhiteTexture() : nullptr;
  // Binds a texture with its own sampler state and skips null, as when there is no renderer to
  // supply the white texture.
  const auto bindOwn = [packet](u32 sampler, const RX3_Texture* texture) {
    if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
  };
  for (u32 s = 0; s < m_ProjectionCount; ++s) {
    // The first projection needs no define; slot 1 adds USE_PROJ2 and slot 3 USE_PROJ4.
    if (s >= 1) both(define(kDefineProj2 + s - 1));
    const RX3_Texture* texture = m_Projections[s].texture.Get();
    if (texture) {
      // A projected texture uses the renderer's sampler preset in place of its own sampler state.
      packet->AddTexture(s, texture->GetDeviceTexture(),
                         renderer ? renderer->GetSamplerPreset(kProjectionSamplerPreset) : nullptr);
    } else {
      bindOwn(s, white);
    }
  }

  if (m_Settings & kDistFadeBit) both(define(kDefineDistFade));
  if (m_Settings & kAngularFadeBit) both(define(kDefineAngularFade));
  if (m_Settings & kForceProjectionBit) both(define(kDefineForceProjection));
  if (m_Settings & kDiffuseLightingBit) both(define(kDefineDiffuseLighting));
  if (m_Settings & kSpecularLightingBit) both(define(kDefineSpecularLighting));
  // Goes to the pixel shader alone, unlike the defines above, which both stages get.
  if (m_Settings & kAlphaTestBit) ps |= define(kDefineAlphaTest);
  if (!(m_Settings & kKeepBoxEnvBit)) {
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv0], true, true);
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv1], true, true);
  }
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendPreset, kDefaultBlendPreset, this, &m_BlendReported));

  if (m_Diffuse && m_DiffuseEnable) {
    bindOwn(kDiffuseSampler, m_Diffuse.Get());
    ps |= define(kDefineDiffuse);
  } else {
    // Without an enabled diffuse map the white texture fills the sampler and USE_DIFFUSE stays
    // off.
    bindOwn(kDiffuseSampler, white);
  }
  // The normal map is used only together with a lighting bit; otherwise the built-in normal map
  // takes the sampler.
  if (m_Normal && m_NormalEnable && (m_Settings & (kDiffuseLightingBit | kSpecularLightingBit))) {
    bindOwn(kNormalSampler, m_Normal.Get());
    if (m_Normal->GetFormat() == kFormatBC5) ps |= define(kDefineNormalMapBC5);
    both(define(kDefineBumpTexture));
  } else {
    bindOwn(kNormalSampler, renderer ? renderer->GetBuiltinTexture(kProjectorNormalBuiltin) : nullptr);
  }

  // Identity projections until the update places them.
  for (u32 i = 0; i < kVertexRows; ++i)
    for (u32 j = 0; j < 4; ++j) m_Vertex[i][j] = 0.0f;
  for (u32 s = 0; s < kMaxProjections; ++s) {
    // Each projection owns three consecutive rows, so slot 2 uses rows 6 to 8.
    for (u32 c = 0; c < 3; ++c) m_Vertex[3 * s + c][c] = 1.0f;
    m_Vertex[kTranslationRow + s][0] = 1.0f;
  }
  packet->SetVertexConstants(kVertexRegister, &m_Vertex[0][0], kVertexRows);

  f32 pixel[kPixelRows][4] = {};
  for (u32 s = 0; s < kMaxProjections; ++s) {
    const bool used = s < m_ProjectionCount;
    // Unused slots pass 0 and get kMinFade, so their reciprocals go through the same clamp as the
    // used ones.
    const f32 fade = ProjectorFade(used ? m_Projections[s].fade : 0.0f);
    // Two projections share a row, with two components each: slot 1 takes z and w of row 0, slot 2
    // takes x and y of row 1. Row 2 holds one value per slot.
    f32* row = pixel[s / 2] + 2 * (s % 2);
    row[0] = -1.0f / fade;
    row[1] = 1.0f / fade;
    pixel[2][s] = used ? m_Projections[s].value : 0.0f;
  }
  pixel[3][0] = m_ValueP;
  pixel[3][1] = m_ValueU;
  // Only four of the five diffuse values are uploaded.
  for (u32 i = 0; i < 4; ++i) pixel[4][i] = m_DiffuseValues[i];
  pixel[5][0] = m_ValueQ;
  pixel[5][1] = m_ValueR;
  // T comes before S in this row; the shader constants depend on this order.
  pixel[5][2] = m_ValueT;
  pixel[5][3] = m_ValueS;
  packet->SetPixelConstants(kPixelRegister, &pixel[0][0], kPixelRows);

  // The masks are collected throughout the method and handed over once, so any new define must be
  // added before this call.
  RX3_AddPacketDefines(packet, vs, ps);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

u32 RX3_material_Projector::UpdateDrawPackets() {
  // With nothing to project the packets are freed, not just left unused, and 0 is answered.
  if (!HasProjection()) {
    FreeDrawPackets();
    return 0;
  }
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  const RX3_SceneObject* object = OwnerObject();
  // Without an owner there is no frame to place the projections in, so the vertex rows stay as
  // they are.
  if (!object) return rebuilt;
  for (u32 s = 0; s < m_ProjectionCount; ++s) {
    Projection& p = m_Projections[s];
    mth::Matrix44 frame, world, inverse, toTexture;
    AttachmentFrame(*object, &p.bone, frame);
    // Puts the relative placement back into the world with the frame of this moment, undoing the
    // inverse applied in SetProjDesc.
    world.Mul4x4(p.placement, frame);
    f32* translation = m_Vertex[kTranslationRow + s];
    // Holds the negated world position of the projection, taken before the matrix is inverted.
    translation[0] = -world.m[3][0];
    translation[1] = -world.m[3][1];
    translation[2] = -world.m[3][2];
    translation[3] = 0.0f;
    // Forces the last column to (0, 0, 0, 1), which the affine inverse relies on; a matrix from a
    // descriptor may hold other values there.
    world.m[0][3] = world.m[1][3] = world.m[2][3] = 0.0f;
    world.m[3][3] = 1.0f;
    inverse.InvertAffine(world);
    toTexture.Mul4x4(inverse, p.projection);
    // Stores columns as rows, so one dot product with a position gives one texture coordinate. The
    // fourth column is dropped, since an orthographic projection leaves w at 1.
    for (u32 c = 0; c < 3; ++c)
      for (u32 r = 0; r < 4; ++r) m_Vertex[3 * s + c][r] = toTexture.m[r][c];
  }
  // Overwrites the constants in the existing packet. The return value therefore reports only what
  // the base class did, not this change.
  if (GRD_DrawPacket* packet = GetDrawPacket(0)) packet->UpdateVertexConstants(0, &m_Vertex[0][0], kVertexRows);
  return rebuilt;
}
