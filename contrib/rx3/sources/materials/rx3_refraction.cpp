/*
 * Builds one packet with a distortion texture, a second texture, up to two UV transforms and an
 * optional flip-book, and keeps its animation constant current. BuildDrawPackets picks samplers
 * and defines from the fields that the loader, the copy and the setters fill. UpdateDrawPackets
 * then refreshes only the animation constant, at most once per scene counter value. Building also
 * writes m_DistortionEnabled back, and ComputeFlags reads that word to choose the refraction list.
 */
#include "contrib/rx3/sources/materials/rx3_refraction.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texslots.h"

namespace {

// A stage needs a transform block when it has modifiers or projects.
bool RefractionNeedsBlock(const RX3_TextureStage& stage) {
  return stage.GetModifierCount() != 0 || stage.IsProjected();
}

// Binds the texture, or the renderer's default texture when there is none or its device
// texture has not arrived.
void RefractionBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  if (!texture || !texture->GetDeviceTexture()) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    texture = renderer ? renderer->GetDefaultTexture() : nullptr;
  }
  // Without a renderer or a default texture the sampler gets no entry in the packet.
  if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

}  // namespace

const char* const RX3_material_Refraction::kDefineNames[kDefineCount] = {
    "USE_UV_TRANSFORM",
    "USE_ANIMATED_TEXTURE",
    "USE_ANIMATED_BLEND",
    "USE_DISTO_ALPHA_CHANNEL_MASK",
};

RX3_material_Refraction::RX3_material_Refraction() : RX3_Material("RX3_material_Refraction") {}

RX3_material_Refraction::~RX3_material_Refraction() = default;

RX3_MatTemplate* RX3_material_Refraction::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_Refraction"); }

void RX3_material_Refraction::SetKindDefaults() {
  for (RX3_TextureStage& stage : m_Stages) {
    stage.FreeModifiers();
    stage.Init();
  }
  // The references are dropped without a call to the texture table. Destroy does the releasing, so
  // running this first would leave it nothing to release.
  m_Distortion = nullptr;
  m_Second = nullptr;
  m_DistortionEnabled = 1;
  m_SecondEnabled = 0;
  m_AlphaMask = 0;
  m_Strength = 0.2f;
  m_Unused[0] = 0.2f;
  m_Unused[1] = m_Unused[2] = 0.0f;
  m_AnimationFlags = 0;
  m_FrameCount = 16.0f;
  m_Speed = 1.0f;
  // UpdateDrawPackets also takes 0 as the frame when there is no renderer, so it then leaves the
  // constant alone.
  m_ConstantFrame = 0;
}

u32 RX3_material_Refraction::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_Refraction::Destroy(u32 releaseFlag) {
  // Without a renderer the textures are not released, but the modifiers and the base are still
  // taken down.
  if (releaseFlag != 0 && RX3_Renderer::Get()) {
    TextureRef* textures[] = {&m_Distortion, &m_Second};
    ReleaseTextures(textures, 2);
  }
  for (RX3_TextureStage& stage : m_Stages) stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

u32 RX3_material_Refraction::ComputeFlags() {
  // The word is a switch: only its being non-zero routes the packet (a stored 2 would
  // otherwise name another list's bit).
  m_Flags = kBaseFlags | (m_DistortionEnabled ? kRefractionListFlag : 0);
  return m_Flags;
}

void RX3_material_Refraction::Prepare() {
  if (m_Distortion) RX3_TextureTable::Register(m_Distortion.Get());
  if (m_Second) RX3_TextureTable::Register(m_Second.Get());
}

void RX3_material_Refraction::RefreshUVModifiers() {
  for (RX3_TextureStage& stage : m_Stages) stage.RefreshModifiers();
}

void RX3_material_Refraction::CollectResources(PointerArray& resources) {
  if (m_Distortion) resources.Append(m_Distortion.Get());
  if (m_Second) resources.Append(m_Second.Get());
}

void RX3_material_Refraction::CopyKindFields(const RX3_Material& source) {
  // The source must be a material of this same kind, as the cast does not check it.
  const auto& other = static_cast<const RX3_material_Refraction&>(source);
  for (u32 i = 0; i < kStages; ++i) {
    m_Stages[i].FreeModifiers();
    m_Stages[i].CopyFrom(other.m_Stages[i]);
  }
  m_Distortion = other.m_Distortion;
  m_Second = other.m_Second;
  m_DistortionEnabled = other.m_DistortionEnabled;
  m_SecondEnabled = other.m_SecondEnabled;
  m_AlphaMask = other.m_AlphaMask;
  m_Strength = other.m_Strength;
  for (u32 i = 0; i < 3; ++i) m_Unused[i] = other.m_Unused[i];
  m_AnimationFlags = other.m_AnimationFlags;
  m_FrameCount = other.m_FrameCount;
  m_Speed = other.m_Speed;
  m_ConstantFrame = other.m_ConstantFrame;
  // The packet holds bindings, defines and constants taken from the old fields, so it has to be
  // built again.
  InvalidateDrawPackets();
}

// ---- parameters ----

template <typename Apply>
void RX3_material_Refraction::ForParamStages(Apply apply) {
  // The second stage gets a parameter only while m_SecondEnabled is set; a value set before that
  // is not passed on later.
  apply(m_Stages[0]);
  if (m_SecondEnabled) apply(m_Stages[1]);
}

f32 RX3_material_Refraction::GetFloat(u32 id) const {
  return id == kParamStrength ? m_Strength : RX3_Material::GetFloat(id);
}

u32 RX3_material_Refraction::SetFloat(u32 id, f32 value) {
  if (id == kParamStrength) {
    // Only the field changes here; the value enters pixel constant 0 when the packet is next
    // built.
    m_Strength = value;
    return 1;
  }
  // The upper 16 bits of the id name the stage group and the lower 16 the stage's own parameter.
  // Ids of other groups go to the base, and a stage id answers 1 whatever the stage does with it.
  if ((id >> 16) != kParamStageGroup) return RX3_Material::SetFloat(id, value);
  ForParamStages([id, value](RX3_TextureStage& stage) { stage.SetFloat(id & 0xFFFF, value); });
  return 1;
}

u32 RX3_material_Refraction::SetFloat2(u32 id, f32 x, f32 y) {
  if ((id >> 16) != kParamStageGroup) return RX3_Material::SetFloat2(id, x, y);
  ForParamStages([id, x, y](RX3_TextureStage& stage) { stage.SetFloat2(id & 0xFFFF, x, y); });
  return 1;
}

u32 RX3_material_Refraction::SetInt(u32 id, s32 value) {
  if ((id >> 16) != kParamStageGroup) return RX3_Material::SetInt(id, value);
  ForParamStages([id, value](RX3_TextureStage& stage) { stage.SetInt(id & 0xFFFF, value); });
  return 1;
}

// ---- the file ----

bool RX3_material_Refraction::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  // A version 0 file counts as loaded with nothing after the version word, so the fields keep the
  // values they had.
  if (version == 0) return true;
  if (!RX3_ReadTextureRef(reader, header, m_Distortion, "distortionTexture") || !in.U32(&m_DistortionEnabled))
    return false;
  // The mask word sits in the middle of the layout, so reading it for an older file would shift
  // all later reads by one word.
  if (version > 3 && !in.U32(&m_AlphaMask)) return false;
  if (!in.F32(&m_Strength)) return false;
  // These values do not enter the packet, but they must be read so that the stream stands at the
  // first stage.
  for (f32& value : m_Unused)
    if (!in.F32(&value)) return false;
  if (!m_Stages[0].Load(reader)) return false;
  // The tail grows by version: version 1 ends after the first stage, version 2 adds the second
  // stage and texture, version 3 the flip-book values. Fields a file lacks keep their values.
  if (version >= 2) {
    if (!m_Stages[1].Load(reader) || !RX3_ReadTextureRef(reader, header, m_Second, "secondTexture") ||
        !in.U32(&m_SecondEnabled))
      return false;
  }
  if (version >= 3) {
    if (!in.U32(&m_AnimationFlags) || !in.F32(&m_FrameCount) || !in.F32(&m_Speed)) return false;
  }
  return true;
}

// ---- the packet ----

u32 RX3_material_Refraction::CountTransformBlocks() const {
  // Blocks are numbered by stage, so a second stage that needs one takes two blocks even when the
  // first stage needs none.
  if (RefractionNeedsBlock(m_Stages[1])) return 2;
  return RefractionNeedsBlock(m_Stages[0]) ? 1 : 0;
}

void RX3_material_Refraction::AnimationConstant(f32 out[4]) const {
  // A frame count of 0 (from a file) counts as 1, so its inverse stays finite.
  const f32 frames = m_FrameCount != 0.0f ? m_FrameCount : 1.0f;
  // With 16 frames, speed 2 and a game time of 3 the row is 16, 0.0625, 0, 6.
  out[0] = frames;
  out[1] = 1.0f / frames;
  out[2] = 0.0f;
  out[3] = m_Speed * FrameTimer::GetGameTime();
}

void RX3_material_Refraction::BuildDrawPackets() {
  const RX3_MatTemplate* registrar = FindTemplate();
  auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  // 1. The packet of slot 0.
  const u32 blocks = CountTransformBlocks();
  GRD_TextureSlotDesc slots[kStages] = {};
  for (u32 i = 0; i < blocks; ++i) slots[i] = {m_Stages[i].GetModifierCount(), m_Stages[i].IsProjected() ? 1u : 0u};
  const GRD_DrawPacket::Request request = {2, 1, 1, 0, 0, blocks, blocks ? slots : nullptr, GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(kTechnique) : GRD_TechniqueID::kNone;
  GRD_DefineMask vs, ps;

  // 2. One texture serves both samplers when nothing moves them apart.
  const bool shared = m_SecondEnabled && m_Distortion == m_Second && m_Stages[0].GetModifierCount() == 0 &&
                      m_Stages[1].GetModifierCount() == 0;
  // 3. Distortion; a material without its texture stops asking for the refraction list.
  const bool distortion = m_Distortion && m_DistortionEnabled;
  // Written back so that the next ComputeFlags drops the list bit. The word then stays 0, so a
  // texture assigned later has no effect until the word is set again.
  m_DistortionEnabled = distortion ? 1 : 0;
  RefractionBind(packet, kSamplerDistortion, distortion ? m_Distortion.Get() : nullptr);
  // 4. The alpha of the distortion texture as the mask.
  bool alphaMask = false;
  // Two null references also compare equal and can set shared, so the texture test must guard
  // GetFormat. A shared texture takes this path even with m_AlphaMask 0; if its format is neither
  // of the two, alphaMask stays false and the second sampler is bound as usual.
  if ((m_AlphaMask || shared) && m_Distortion) {
    const u8 format = m_Distortion->GetFormat();
    alphaMask = format == kFormatA8R8G8B8 || format == kFormatDXT5;
  }
  if (alphaMask) ps |= define(kDistoAlphaChannelMask);
  // 5. The second texture.
  const bool second = m_Second && m_SecondEnabled && !alphaMask;
  // With the alpha mask in use this sampler gets the default texture, even if a second texture is
  // set and enabled.
  RefractionBind(packet, kSamplerSecond, second ? m_Second.Get() : nullptr);
  // 6. The strength.
  const f32 strength[4] = {m_Strength, 0.0f, 0.0f, 0.0f};
  packet->SetPixelConstants(0, strength, 1);
  // 7. The transforms.
  for (u32 i = 0; i < blocks; ++i) RX3_WritePacketUVTransform(packet, m_Stages[i], i);
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    // The define follows the block's active state, not the number of blocks, so a packet with
    // blocks can still go without it.
    block->UpdateActive();
    if (block->IsActive()) vs |= define(kUVTransform);
  }
  // 8. The flip-book.
  if (m_AnimationFlags & kAnimatedTextureBit) {
    vs |= define(kAnimatedTexture);
    ps |= define(kAnimatedTexture);
    f32 constant[4];
    AnimationConstant(constant);
    // UpdateDrawPackets recognises a flip-book packet by this single row at this register, so
    // another vertex constant here would stop its refresh.
    packet->SetVertexConstants(kAnimationRegister, constant, 1);
    // The blend bit counts only together with the texture bit; alone it adds no define.
    if (m_AnimationFlags & kAnimatedBlendBit) {
      vs |= define(kAnimatedBlend);
      ps |= define(kAnimatedBlend);
    }
  }
  RX3_AddPacketDefines(packet, vs, ps);
  // 9. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

u32 RX3_material_Refraction::UpdateDrawPackets() {
  // The base goes first, so a rebuilt packet is already in slot 0 when its constant is refreshed
  // below.
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 frame = renderer ? renderer->GetSceneCounter() : 0;
  // Further updates under the same scene counter would only repeat the work, so they stop here.
  if (frame == m_ConstantFrame) return rebuilt;
  m_ConstantFrame = frame;
  if (!(m_AnimationFlags & kAnimatedTextureBit)) return rebuilt;
  GRD_DrawPacket* packet = GetDrawPacket(0);
  // A packet built without the flip-book has no such row. The test ties the packet's only vertex
  // row to the animation register, so row 0 is the right one to overwrite.
  if (packet && packet->vertexFloatCount == 1 && packet->vertexFloatStart == kAnimationRegister) {
    f32 constant[4];
    AnimationConstant(constant);
    packet->UpdateVertexConstants(0, constant, 1);
  }
  return rebuilt;
}
