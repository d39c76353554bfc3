/*
 * Turns the three channel modes into a vertex constant, a blend state and request bits in the
 * view's mask word. ComputeChannels maps the modes to values and a channel set, and
 * BuildDrawPackets uses that set as the index into m_States. UpdateDrawPackets merges the request
 * bits on each call, whether or not packets were rebuilt. The blend states are counted uses of the
 * device's cache, so each one MakeStates takes has to go back through ReleaseStates.
 */
#include "contrib/rx3/sources/materials/rx3_postprocessmask.h"

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewmaskrequests.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texslots.h"

namespace {

// Blend codes of the special state: colour = source x destination alpha + destination x
// (1 - destination alpha), blue of all four targets.
constexpr u32 kPostMaskBlendAdd = 0;
constexpr u32 kPostMaskDestAlpha = 8;
constexpr u32 kPostMaskInvDestAlpha = 9;
constexpr u32 kPostMaskBlueMask = 0x4444;

// The colour-write mask of a channel set: red, green, blue, alpha of all four targets.
u32 PostMaskWriteMask(u32 set) {
  u32 mask = 0;
  // Each channel bit is repeated in four nibbles, one per target: set 0x5 gives 0x1111 | 0x4444 =
  // 0x5555, and set 0 gives a mask that writes nothing.
  for (u32 channel = 0; channel < 4; ++channel)
    if (set & (1u << channel)) mask |= 0x1111u << channel;
  return mask;
}

}  // namespace

RX3_material_PostProcessMask::RX3_material_PostProcessMask() : RX3_Material("RX3_material_PostProcessMask") {}

RX3_material_PostProcessMask::~RX3_material_PostProcessMask() { ReleaseStates(); }

RX3_MatTemplate* RX3_material_PostProcessMask::FindTemplate() {
  return RX3_MatTemplate::Find("RX3_material_PostProcessMask");
}

void RX3_material_PostProcessMask::SetKindDefaults() {
  // With all modes 0 ComputeChannels gives an empty set, so the object writes no mask channel
  // until a mode is set.
  m_GreenMode = m_RedMode = m_BlueMode = 0;
  m_Enabled = 1;
  m_Stage.FreeModifiers();
  m_Stage.Init();
}

void RX3_material_PostProcessMask::MakeStates() {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_StateCache& cache = device->GetStateCache();
  // A state already held is kept: building it again would take a use nobody gives back.
  for (u32 set = 0; set < kWriteMaskStates; ++set) {
    if (m_States[set]) continue;
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(false);
    desc.SetWriteMask(PostMaskWriteMask(set));
    // The loop index is itself the channel set, so a set from ComputeChannels picks its state
    // without a lookup.
    m_States[set] = cache.GetBlendState(desc);
  }
  if (!m_States[kSpecialState]) {
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(true);
    // With a destination alpha of 0.25, a source blue of 0 over 0.8 gives 0 x 0.25 + 0.8 x 0.75 =
    // 0.6.
    desc.SetColorBlend(kPostMaskBlendAdd, kPostMaskDestAlpha, kPostMaskInvDestAlpha, 0);
    desc.SetWriteMask(kPostMaskBlueMask);
    m_States[kSpecialState] = cache.GetBlendState(desc);
  }
}

void RX3_material_PostProcessMask::ReleaseStates() {
  for (GRD_BlendState*& state : m_States) {
    if (state) state->Release();
    // Clearing the entry also lets MakeStates fill it again, since that skips entries that are not
    // null.
    state = nullptr;
  }
}

u32 RX3_material_PostProcessMask::ReleaseDrawPackets() {
  SetKindDefaults();
  m_Flags = kResetFlags;
  MakeStates();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_PostProcessMask::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0) {
    if (m_Texture) RX3_TextureTable::Release(m_Texture.Get());
    m_Texture = nullptr;
  }
  ReleaseStates();
  m_Stage.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

u32 RX3_material_PostProcessMask::ComputeFlags() {
  // Enabled replaces the whole word, while disabled only drops the list bit: 0x80080 becomes 0x80
  // and other bits stay as they were.
  m_Flags = m_Enabled ? kEnabledFlags : (m_Flags & ~kMaskListFlag);
  return m_Flags;
}

void RX3_material_PostProcessMask::Prepare() {
  if (m_Texture) RX3_TextureTable::Register(m_Texture.Get());
}

void RX3_material_PostProcessMask::CollectResources(PointerArray& resources) {
  if (m_Texture) resources.Append(m_Texture.Get());
}

void RX3_material_PostProcessMask::CopyKindFields(const RX3_Material& source) {
  // The cast is unchecked, so the source must be a material of this same kind.
  const auto& other = static_cast<const RX3_material_PostProcessMask&>(source);
  m_Texture = other.m_Texture;
  m_GreenMode = other.m_GreenMode;
  m_RedMode = other.m_RedMode;
  m_BlueMode = other.m_BlueMode;
  m_Enabled = other.m_Enabled;
  m_Stage.FreeModifiers();
  m_Stage.CopyFrom(other.m_Stage);
  // Copying the other instance's state pointers instead would make both release the same use.
  MakeStates();
}

u32 RX3_material_PostProcessMask::SetInt(u32 id, s32 value) {
  if (id != kParamEnabled) return RX3_Material::SetInt(id, value);
  // Only the word changes here; the flags follow at the next ComputeFlags.
  m_Enabled = value != 0 ? 1 : 0;
  return 1;
}

// ---- the file ----

bool RX3_material_PostProcessMask::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !RX3_ReadTextureRef(reader, header, m_Texture, "maskTexture")) return false;
  if (version == 2) {
    // The older layout: one switch per mode and channel.
    u32 w[4] = {};
    for (u32& word : w)
      if (!in.U32(&word)) return false;
    // The first switch of each pair wins: the words 1, 1, 0, 1 give red mode 1 and green mode 2.
    m_RedMode = w[0] ? 1 : w[1] ? 2 : 0;
    m_GreenMode = w[2] ? 1 : w[3] ? 2 : 0;
  } else if (!in.U32(&m_RedMode) || !in.U32(&m_GreenMode)) {
    return false;
  }
  // Files up to version 3 carry no blue mode, so the field keeps its value, which is 0 after
  // SetKindDefaults.
  if (version > 3 && !in.U32(&m_BlueMode)) return false;
  return m_Stage.Load(reader);
}

// ---- requests and the packet ----

RX3_material_PostProcessMask::Channels RX3_material_PostProcessMask::ComputeChannels() const {
  // A channel outside the set is masked off by the blend state, so its 0.5 does not reach the
  // mask.
  Channels c = {{0.5f, 0.5f, 0.5f, 0.5f}, 0, false};
  // Any other mode, also an unknown one from a file, leaves the channel out of the set.
  if (m_RedMode == 1 || m_RedMode == 2) {
    c.values[0] = m_RedMode == 1 ? 1.0f : 0.0f;
    c.set |= 0x1;
  }
  if (m_GreenMode == 1 || m_GreenMode == 2) {
    c.values[1] = m_GreenMode == 1 ? 1.0f : 0.0f;
    c.set |= 0x2;
  }
  switch (m_BlueMode) {
    case 1:
      // A disabled or hidden object leaves blue out of the set here, but its red and green modes
      // still write. The other blue modes make no such test.
      if (m_Enabled && !IsHidden()) {
        c.values[2] = 1.0f;
        c.set |= 0x4;
      }
      break;
    case 2:
      c.values[2] = 0.0f;
      c.set |= 0x4;
      break;
    case 3:
      // Mode 3 writes alpha, not blue: with red mode 1 the set is 0x1 | 0x8 = 0x9.
      c.values[2] = 0.0f;
      c.values[3] = 1.0f;
      c.set |= 0x8;
      break;
    case 4:
      // This overrides the red and green values chosen above. The special state writes blue only,
      // so those two modes then affect the requests but not the image.
      c.values[0] = c.values[1] = 0.5f;
      c.values[2] = c.values[3] = 0.0f;
      c.special = true;
      break;
    default:
      break;
  }
  return c;
}

u32 RX3_material_PostProcessMask::ApplyRequests(u32 r) const {
  // Full and none exclude each other per channel, and the latest material wins: r = 0x2 with red
  // mode 1 becomes 0x1. Mode 0 leaves the bits of earlier materials.
  if (m_RedMode == 1) r = (r & ~kRequestRedNone) | kRequestRedFull;
  else if (m_RedMode == 2) r = (r & ~kRequestRedFull) | kRequestRedNone;
  if (m_GreenMode == 1) r = (r & ~kRequestGreenNone) | kRequestGreenFull;
  else if (m_GreenMode == 2) r = (r & ~kRequestGreenFull) | kRequestGreenNone;
  // A hidden object still makes its red and green requests, but none for blue.
  if (IsHidden()) return r;
  // Full and special can stand together, since neither clears the other; only mode 2 removes both,
  // turning 0x50 into 0x20.
  if (m_BlueMode == 1 || m_BlueMode == 3) r = (r & ~kRequestBlueNone) | kRequestBlueFull;
  else if (m_BlueMode == 2) r = (r & ~(kRequestBlueFull | kRequestBlueSpecial)) | kRequestBlueNone;
  else if (m_BlueMode == 4) r = (r & ~kRequestBlueNone) | kRequestBlueSpecial;
  return r;
}

u32 RX3_material_PostProcessMask::UpdateDrawPackets() {
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  u32 requests = 0;
  // The word is read, changed and written back, so requests of materials updated earlier survive
  // unless this one contradicts them.
  if (RX3_GetViewMaskRequests(&requests)) RX3_SetViewMaskRequests(ApplyRequests(requests));
  return rebuilt;
}

void RX3_material_PostProcessMask::BuildDrawPackets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  // A plain stage asks for no transform block, and the slot pointer and the transform write below
  // are then skipped too.
  const u32 blocks = m_Stage.GetModifierCount() != 0 || m_Stage.IsProjected() ? 1 : 0;
  const GRD_TextureSlotDesc slot = {m_Stage.GetModifierCount(), m_Stage.IsProjected() ? 1u : 0u};
  const GRD_DrawPacket::Request request = {1, 1, 0, 0, 0, blocks, blocks ? &slot : nullptr, kDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(kTechnique) : GRD_TechniqueID::kNone;
  // The mask is not lit: the probe lighting define is not permitted to the pixel shader.
  RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSh], false, true);

  if (const RX3_Texture* texture = renderer ? renderer->GetDefaultTexture() : nullptr)
    packet->AddTexture(kSampler, texture->GetDeviceTexture(), texture->GetSamplerState());

  const Channels c = ComputeChannels();
  packet->SetVertexConstants(kVertexRegister, c.values, 1);
  // An instance made before the device builds its states at its first packet.
  const u32 state = c.special ? kSpecialState : c.set;
  if (!m_States[state]) MakeStates();
  packet->SetBlendState(m_States[state]);
  if (blocks) RX3_WritePacketUVTransform(packet, m_Stage, 0);
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}
