// The device's state cache: every setter compares with what the Direct3D device is known to
// hold and calls the device only for what differs.
#include <cstring>
#include <initializer_list>

#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

namespace {

constexpr u32 kDefaultTextureColour = 0xFFFFFFFF;  // white: sampled for a texture being drawn into
constexpr u32 kNullTextureColour = 0xFFFF0000;     // red: sampled for a missing texture
// One repeated byte lets a plain memset fill float, integer and bool registers alike.
constexpr u8 kConstantFill = 0xCA;                 // invalidated constant registers

// Float-valued render states travel through the same 32-bit argument as integer ones, so the bit
// pattern is passed, not a converted number: 1.0f goes out as 0x3F800000, not 1. memcpy does this
// without breaking aliasing rules.
u32 FloatBits(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Null stays null, which clears the stage on the device. The cast is unchecked, so m_Object must
// hold a Direct3D texture.
IDirect3DBaseTexture9* DeviceTexture(GRD_Texture* texture) {
  return texture ? static_cast<IDirect3DBaseTexture9*>(texture->m_Object) : nullptr;
}

}  // namespace

// Sends unconditionally: it neither compares nor checks m_D3DDevice. Callers do both, and also
// update the cached copy of the state they send.
void GRD_Device::SetRenderState(u32 state, u32 value) {
  m_D3DDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

// ---- default objects ----

s32 GRD_Device::CreateDefaultStateObjects() {
  // Each object is made only if it is missing, so calling again after a partial failure fills the
  // gaps and leaks nothing. The result is 1 only when all four exist.
  if (!m_DefaultDepthStencil) {
    GRD_DepthStencilDesc desc;
    desc.Init(true, true);
    desc.SetDepthCompare(3);  // less or equal
    m_DefaultDepthStencil = m_StateCache.GetDepthStencilState(desc);
  }
  if (!m_DefaultBlend) {
    GRD_BlendDesc desc;
    desc.Init();
    m_DefaultBlend = m_StateCache.GetBlendState(desc);
  }
  if (!m_DefaultSampler) {
    GRD_SamplerDesc desc;
    desc.Init();
    m_DefaultSampler = m_StateCache.GetSamplerState(desc);
  }
  if (!m_ShadowSampler) {
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = static_cast<u8>(m_ShadowFilterMode);
    desc.addressU = desc.addressV = desc.addressW = 0;  // clamp
    // Fetch4 has no sampler state of its own; the driver switches it through a special value
    // written to the mip LOD bias. Carrying that value in mipBias lets ApplySampler turn it on
    // like any other sampler field.
    if (m_Features & kFeatureFetch4) desc.mipBias = FETCH4_ENABLE;
    m_ShadowSampler = m_StateCache.GetSamplerState(desc);
  }
  return m_DefaultDepthStencil && m_DefaultBlend && m_DefaultSampler && m_ShadowSampler ? 1 : 0;
}

s32 GRD_Device::CreateDefaultTextures() {
  // These two stand in for textures that cannot be sampled: SetTexture and SetVertexTexture swap
  // them in. A repeated call creates only what is still missing.
  if (!m_NotReadyTexture) m_NotReadyTexture = GRD_CreateSolidTexture(kDefaultTextureColour);
  if (!m_NullTexture) m_NullTexture = GRD_CreateSolidTexture(kNullTextureColour);
  return m_NotReadyTexture && m_NullTexture ? 1 : 0;
}

// The shared declaration table comes first: the two quad layouts take their declarations from it.
s32 GRD_Device::CreateQuadDeclarations() {
  if (!m_D3DDevice || !GRD_DeclarationTable::Create()) return 0;
  if (!m_QuadLayout16) m_QuadLayout16 = GRD_VertexDeclaration::CreateQuadFromMemory();
  if (!m_QuadLayout20) m_QuadLayout20 = GRD_VertexDeclaration::CreateScreenQuad();
  // The raw declaration pointers are borrowed from the layout objects, so they must be cleared
  // whenever the layouts are deleted, as ReleaseStateObjects does.
  m_QuadDeclaration16 = m_QuadLayout16 ? m_QuadLayout16->Declaration() : nullptr;
  m_QuadDeclaration20 = m_QuadLayout20 ? m_QuadLayout20->Declaration() : nullptr;
  return m_QuadDeclaration16 && m_QuadDeclaration20 ? 1 : 0;
}

void GRD_Device::ReleaseStateObjects() {
  // The stages forget the textures first, so that their destruction finds nothing bound.
  ForgetStateCache();
  // The target slots and the current set hold plain pointers to textures. They are emptied here
  // without any device call.
  for (TargetSlot& slot : m_Targets) slot = {};
  m_TargetSet = {};
  // The members are nulled before the releases, so code reached from a texture's destruction
  // cannot pick up a pointer that is going away.
  GRD_Texture* textures[2] = {m_NotReadyTexture, m_NullTexture};
  m_NotReadyTexture = m_NullTexture = nullptr;
  for (GRD_Texture* texture : textures)
    if (texture) texture->Release();
  // These are released, not deleted, because the device holds only a reference to them. m_Blend
  // and m_DepthStencil may have pointed at the same objects, but ForgetStateCache has already
  // cleared them.
  GRD_StateObject* objects[4] = {m_DefaultBlend, m_DefaultDepthStencil, m_DefaultSampler, m_ShadowSampler};
  for (GRD_StateObject* object : objects)
    if (object) object->Release();
  m_DefaultBlend = nullptr;
  m_DefaultDepthStencil = nullptr;
  m_DefaultSampler = m_ShadowSampler = nullptr;
  // The layouts go before the shared table, since their declarations come from it.
  delete m_QuadLayout16;
  delete m_QuadLayout20;
  m_QuadLayout16 = m_QuadLayout20 = nullptr;
  m_QuadDeclaration16 = m_QuadDeclaration20 = nullptr;
  GRD_DeclarationTable::Destroy();
}

// ---- blend, depth-stencil, samplers ----

void GRD_Device::ApplyBlend(const GRD_BlendState* state, bool full) {
  // Word 0 packs the enable in bit 0, the colour factors in bits 4-11, the alpha factors in bits
  // 12-19, the colour operation in bits 20-22 and the alpha operation in bits 23-25. Word 1 holds
  // the write mask, four bits per colour target. With `full` set, comparisons are bypassed and
  // every state is sent.
  const u32 w0 = state->desc.words[0];
  const u32 mask = state->writeMask;
  u32& cached = m_BlendDesc.words[0];
  // Target 0 is compared apart from targets 1-3, which are resent together. Going from mask 0x000F
  // to 0x00FF changes only 0x00F0, so the state of target 0 is skipped and the other three receive
  // 0xF, 0 and 0.
  if (full || mask != (m_BlendDesc.words[1] & 0xFFFF)) {
    const u32 old = m_BlendDesc.words[1];
    if (full || ((mask ^ old) & 0xF)) SetRenderState(D3DRS_COLORWRITEENABLE, mask & 0xF);
    if (full || ((mask ^ old) & 0xFFF0)) {
      SetRenderState(D3DRS_COLORWRITEENABLE1, (mask >> 4) & 0xF);
      SetRenderState(D3DRS_COLORWRITEENABLE2, (mask >> 8) & 0xF);
      SetRenderState(D3DRS_COLORWRITEENABLE3, (mask >> 12) & 0xF);
    }
    m_BlendDesc.words[1] = mask;
  }
  if (full || ((w0 ^ cached) & 1)) SetRenderState(D3DRS_ALPHABLENDENABLE, w0 & 1);
  // Only the low four bits are replaced. The factor and operation bits must keep describing what
  // was last sent, because they may not be sent this time.
  cached = (cached & ~0xFu) | (w0 & 1);
  // With blending off the factors have no effect, so they are neither sent nor cached. If the
  // device holds source factor 5, a disabled state asking for 2 leaves 5 cached, and a later
  // enabled state with 5 needs only the enable switched.
  if (!(w0 & 1) && !full) return;
  struct Field {
    u32 bits;
    u32 state;
    u32 value;
  };
  // `bits` selects the field of word 0 used for the comparison, while `value` is the Direct3D
  // value already translated in the state object. The cache therefore stores engine codes, not
  // device values.
  const Field colour[4] = {{0xF0u, D3DRS_SRCBLEND, state->sourceBlend},
                           {0xF00u, D3DRS_DESTBLEND, state->destinationBlend},
                           {0x7u << 20, D3DRS_BLENDOP, state->blendOp},
                           {GRD_BlendDesc::kSeparateAlpha, D3DRS_SEPARATEALPHABLENDENABLE, (w0 >> 30) & 1}};
  for (const Field& f : colour) {
    if (!full && !((w0 ^ cached) & f.bits)) continue;
    SetRenderState(f.state, f.value);
    cached = (cached & ~f.bits) | (w0 & f.bits);
  }
  // The alpha fields follow the same rule: they are left unsent and uncached while separate alpha
  // is off.
  if (!(w0 & GRD_BlendDesc::kSeparateAlpha) && !full) return;
  const Field alpha[3] = {{0xF000u, D3DRS_SRCBLENDALPHA, state->sourceBlendAlpha},
                          {0xF0000u, D3DRS_DESTBLENDALPHA, state->destinationBlendAlpha},
                          {0x7u << 23, D3DRS_BLENDOPALPHA, state->blendOpAlpha}};
  for (const Field& f : alpha) {
    if (!full && !((w0 ^ cached) & f.bits)) continue;
    SetRenderState(f.state, f.value);
    cached = (cached & ~f.bits) | (w0 & f.bits);
  }
}

void GRD_Device::SetBlendState(GRD_BlendState* state) {
  // The pointer test is a shortcut that holds only while m_Blend names the state last applied, so
  // ForgetStateCache clears it. A null state is ignored and the current one stays.
  if (!state || state == m_Blend || !m_D3DDevice) return;
  ApplyBlend(state, false);
  m_Blend = state;
}

void GRD_Device::SetBlendStateWithFactor(GRD_BlendState* state, u32 factor) {
  if (!state || !m_D3DDevice || (state == m_Blend && factor == m_BlendFactor)) return;
  if (state != m_Blend) ApplyBlend(state, false);
  m_Blend = state;
  const GRD_BlendDesc& d = state->desc;
  // The factor matters only when the colour source or destination has code 10. Otherwise it is
  // neither sent nor recorded, so m_BlendFactor still names the device's value and a later state
  // that needs the factor sees the difference.
  if (d.IsEnabled() && (d.ColorSource() == 10 || d.ColorDestination() == 10) && factor != m_BlendFactor) {
    SetRenderState(D3DRS_BLENDFACTOR, factor);
    m_BlendFactor = factor;
  }
}

void GRD_Device::ApplyDepthStencil(const GRD_DepthStencilState* state, bool full) {
  const GRD_DepthStencilDesc& d = state->desc;
  GRD_DepthStencilDesc& c = m_DepthStencilDesc;
  // Bit 0 is copied into the cache without a device call, as RestoreDefaults is what turns
  // D3DRS_ZENABLE on.
  c.word = (c.word & ~1u) | (d.word & 1);  // the device's depth enable stays on
  // Compares one bit field of the packed word, sends the translated value if it differs, then
  // caches just those bits. Fields passed over by the early returns below therefore keep their old
  // cached bits.
  auto word = [&](u32 bits, u32 rs, u32 value) {
    if (!full && !((d.word ^ c.word) & bits)) return;
    SetRenderState(rs, value);
    c.word = (c.word & ~bits) | (d.word & bits);
  };
  // Does the same for descriptor fields that have a byte of their own, with the member pointer
  // choosing the field in both the wanted and the cached descriptor.
  auto byte = [&](u8 GRD_DepthStencilDesc::*field, u32 rs, u32 value) {
    if (!full && d.*field == c.*field) return;
    SetRenderState(rs, value);
    c.*field = d.*field;
  };
  word(0xF000u, D3DRS_ZFUNC, state->depthCompare);
  word(0x2u, D3DRS_ZWRITEENABLE, (d.word >> 1) & 1);
  word(0x4u, D3DRS_STENCILENABLE, (d.word >> 2) & 1);
  // The stencil enable has to be sent before this return, or stencil could never be switched off.
  // The remaining stencil fields wait, still cached as last sent, until a state with stencil
  // enabled needs them.
  if (!(d.word & 0x4) && !full) return;
  byte(&GRD_DepthStencilDesc::reference, D3DRS_STENCILREF, d.reference);
  byte(&GRD_DepthStencilDesc::readMask, D3DRS_STENCILMASK, d.readMask);
  byte(&GRD_DepthStencilDesc::writeMask, D3DRS_STENCILWRITEMASK, d.writeMask);
  byte(&GRD_DepthStencilDesc::stencilCompare, D3DRS_STENCILFUNC, state->stencilCompare);
  word(0xF0000u, D3DRS_STENCILPASS, state->stencilPass);
  word(0xF00000u, D3DRS_STENCILFAIL, state->stencilFail);
  word(0xFF000000u, D3DRS_STENCILZFAIL, state->stencilDepthFail);
  word(0x8u, D3DRS_TWOSIDEDSTENCILMODE, (d.word >> 3) & 1);
  // The counter-clockwise settings take effect only in two-sided mode, so they are deferred in the
  // same way.
  if (!(d.word & 0x8) && !full) return;
  byte(&GRD_DepthStencilDesc::backCompare, D3DRS_CCW_STENCILFUNC, state->backCompare);
  byte(&GRD_DepthStencilDesc::backPass, D3DRS_CCW_STENCILPASS, state->backPass);
  byte(&GRD_DepthStencilDesc::backFail, D3DRS_CCW_STENCILFAIL, state->backFail);
  byte(&GRD_DepthStencilDesc::backDepthFail, D3DRS_CCW_STENCILZFAIL, state->backDepthFail);
}

void GRD_Device::SetDepthStencilState(GRD_DepthStencilState* state) {
  if (!state || state == m_DepthStencil || !m_D3DDevice) return;
  ApplyDepthStencil(state, false);
  m_DepthStencil = state;
}

// Does nothing until the default object has been created, because the setter ignores null.
void GRD_Device::SetDefaultDepthStencil() { SetDepthStencilState(m_DefaultDepthStencil); }

// `stage` is the cache entry and `d3dStage` the number Direct3D knows it by; the two differ for
// vertex samplers. The caller must have checked the device and the state.
void GRD_Device::ApplySampler(SamplerStage& stage, u32 d3dStage, const GRD_SamplerState* state, bool full) {
  const GRD_SamplerDesc& d = state->desc;
  GRD_SamplerDesc& c = stage.desc;
  auto set = [&](u32 type, u32 value) {
    m_D3DDevice->SetSamplerState(d3dStage, static_cast<D3DSAMPLERSTATETYPE>(type), value);
  };
  // One engine filter code stands for three device filters. When the code changes, each of the
  // three is compared on its own, so two codes that differ only in the mip filter cost a single
  // call.
  if (full || d.filter != c.filter) {
    const u32 values[3] = {state->magFilter, state->minFilter, state->mipFilter};
    const u32 types[3] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
    for (u32 i = 0; i < 3; ++i) {
      if (!full && values[i] == stage.filters[i]) continue;
      set(types[i], values[i]);
      stage.filters[i] = values[i];
    }
    c.filter = d.filter;
  }
  if (full || d.mipBias != c.mipBias) set(D3DSAMP_MIPMAPLODBIAS, state->mipBias);
  if (full || d.addressU != c.addressU) set(D3DSAMP_ADDRESSU, state->addressU);
  if (full || d.addressV != c.addressV) set(D3DSAMP_ADDRESSV, state->addressV);
  if (full || d.addressW != c.addressW) set(D3DSAMP_ADDRESSW, state->addressW);
  if (full || d.maxAnisotropy != c.maxAnisotropy) set(D3DSAMP_MAXANISOTROPY, d.maxAnisotropy);
  if (full || d.maxMipLevel != c.maxMipLevel) set(D3DSAMP_MAXMIPLEVEL, d.maxMipLevel);
  if (full || d.borderColour != c.borderColour) set(D3DSAMP_BORDERCOLOR, d.borderColour);
  // Every differing field has been sent by now, so the whole descriptor can be copied. The state
  // pointer is kept for the quick identity tests in SetDefaultSampler and SetShadowMapTexture.
  c = d;
  stage.state = const_cast<GRD_SamplerState*>(state);
}

void GRD_Device::SetSamplerState(u32 stage, GRD_SamplerState* state) {
  if (stage >= kPixelStages || !state || !m_D3DDevice) return;
  // There is no pointer shortcut here; setting the same state again costs only the field
  // comparisons.
  ApplySampler(m_Pixel[stage], stage, state, false);
}

void GRD_Device::SetVertexSamplerState(u32 stage, GRD_SamplerState* state) {
  if (stage >= kVertexStages || !state || !m_D3DDevice) return;
  // Direct3D numbers vertex samplers from D3DVERTEXTEXTURESAMPLER0, so vertex stage 2 is that
  // value plus 2, while the cache index stays 2.
  ApplySampler(m_Vertex[stage], D3DVERTEXTEXTURESAMPLER0 + stage, state, false);
}

void GRD_Device::SetDefaultSampler(u32 stage) {
  if (stage < kPixelStages && m_Pixel[stage].state != m_DefaultSampler) SetSamplerState(stage, m_DefaultSampler);
}

// ---- textures ----

void GRD_Device::SetTexture(u32 stage, GRD_Texture* texture) {
  if (!texture) texture = m_NullTexture;
  else if (texture->m_State & GRD_Texture::kStateBoundAsTarget) texture = m_NotReadyTexture;
  BindTexture(stage, texture);
}

void GRD_Device::BindTexture(u32 stage, GRD_Texture* texture) {
  if (stage >= kPixelStages || !m_D3DDevice) return;
  SamplerStage& s = m_Pixel[stage];
  if (s.texture == texture) return;
  // Each texture records the pixel stages it is bound to, one bit per stage: stage 3 is 0x0008.
  // The new texture gains the bit and the old one loses it, keeping these records in step with
  // m_Pixel.
  const u16 bit = static_cast<u16>(1u << stage);
  if (texture) texture->m_PixelStages |= bit;
  m_D3DDevice->SetTexture(stage, DeviceTexture(texture));
  if (s.texture) s.texture->m_PixelStages &= static_cast<u16>(~bit);
  s.texture = texture;
  // m_SRGBStages is one more than the highest stage bound since the last draw. Binding stage 4
  // raises it to at least 5, so ApplySRGBSamplers visits stages 0 to 4.
  if (m_SRGBStages < stage + 1) m_SRGBStages = stage + 1;
}

void GRD_Device::SetVertexTexture(u32 stage, GRD_Texture* texture) {
  if (!texture) texture = m_NullTexture;
  else if (texture->m_State & GRD_Texture::kStateBoundAsTarget) texture = m_NotReadyTexture;
  BindVertexTexture(stage, texture);
}

void GRD_Device::BindVertexTexture(u32 stage, GRD_Texture* texture) {
  if (stage >= kVertexStages || !m_D3DDevice) return;
  SamplerStage& s = m_Vertex[stage];
  if (s.texture == texture) return;
  // Vertex stages use the low bits of m_State, a word that also holds kStateBoundAsTarget. Only
  // this stage's bit may change, or the target flag would be lost.
  const u16 bit = static_cast<u16>(1u << stage);
  if (texture) texture->m_State |= bit;
  m_D3DDevice->SetTexture(D3DVERTEXTEXTURESAMPLER0 + stage, DeviceTexture(texture));
  if (s.texture) s.texture->m_State &= static_cast<u16>(~bit);
  s.texture = texture;
}

void GRD_Device::SetShadowMapTexture(u32 stage, GRD_Texture* texture) {
  if (stage >= kPixelStages) return;
  m_ShadowStage = stage;
  SetTexture(stage, texture);
  if (m_Pixel[stage].state != m_ShadowSampler) SetSamplerState(stage, m_ShadowSampler);
}

void GRD_Device::DisableFetch4() {
  if (!(m_Features & kFeatureFetch4) || !m_D3DDevice) return;
  // This bypasses ApplySampler, so the cached mipBias is updated by hand; otherwise the cache
  // would still claim that the enabling value is on the device.
  m_D3DDevice->SetSamplerState(m_ShadowStage, D3DSAMP_MIPMAPLODBIAS, FETCH4_DISABLE);
  m_Pixel[m_ShadowStage].desc.mipBias = FETCH4_DISABLE;
}

void GRD_Device::ApplySRGBSamplers() {
  if (!m_D3DDevice) return;
  // Draws call this just before submitting, so several texture changes between two draws cost one
  // pass. Stages without a texture are skipped, and the count then drops to 0, making further
  // draws free until another pixel texture is bound.
  for (u32 i = 0; i < m_SRGBStages && i < kPixelStages; ++i) {
    const GRD_Texture* texture = m_Pixel[i].texture;
    if (texture) m_D3DDevice->SetSamplerState(i, D3DSAMP_SRGBTEXTURE, texture->IsSRGB() ? 1 : 0);
  }
  m_SRGBStages = 0;
}

// ---- targets ----

s32 GRD_Device::BindTargetSlot(u32 slot, GRD_Texture* texture, u32 level, u32 face) {
  // A match counts as already bound only if the texture still carries its target flag; otherwise
  // it is bound again. Returns 1 when the slot is as requested or was left alone, and 0 when the
  // texture refuses to bind.
  TargetSlot& t = m_Targets[slot];
  if (t.texture == texture && t.level == level && t.face == face && texture &&
      (texture->m_State & GRD_Texture::kStateBoundAsTarget))
    return 1;
  if (!texture) {
    // Direct3D 9 does not accept a null colour target 0, so the old one stays bound and the call
    // still reports success.
    if (slot == 0) return 1;  // colour target 0 cannot be unbound
    if (t.texture) t.texture->EndTargetUse();
    t = {};
    if (slot == kDepthSlot) m_D3DDevice->SetDepthStencilSurface(nullptr);
    else m_D3DDevice->SetRenderTarget(slot, nullptr);
    return 1;
  }
  const u32 index = slot == kDepthSlot ? GRD_Texture::kDepthStencilIndex : slot;
  // On failure nothing has been changed in the slot, so it goes on naming the previous texture.
  if (!texture->BindAsTarget(index, level, face)) return 0;
  // The old texture's use ends only once the new one is bound. When only the level or face of the
  // same texture changes, its use goes on.
  if (t.texture && t.texture != texture) t.texture->EndTargetUse();
  t = {texture, static_cast<u16>(level), static_cast<u8>(face)};
  return 1;
}

void GRD_Device::BindTargetSet(const GRD_TargetSet* set, u32) {
  if (!set || !m_D3DDevice) return;
  const GRD_TargetSet copy = *set;  // the set may be the current one
  // A depth target that cannot bind leaves the depth slot empty rather than holding the
  // previous set's depth target, and the colour targets bind all the same: skipping them
  // would send the following draws into the previous set's images.
  if (!BindTargetSlot(kDepthSlot, copy.depth, 0, 0) && m_Targets[kDepthSlot].texture)
    BindTargetSlot(kDepthSlot, nullptr, 0, 0);
  // Targets 1-3 are emptied before the new ones are bound, so a set with fewer colours cannot
  // leave draws writing into images of the previous set. Slots already empty cost no device call.
  for (u32 i = 1; i < 4; ++i) {
    TargetSlot& t = m_Targets[i];
    if (!t.texture && !t.level && !t.face) continue;
    if (t.texture) t.texture->EndTargetUse();
    t = {};
    m_D3DDevice->SetRenderTarget(i, nullptr);
  }
  for (u32 i = 0; i < copy.colorCount && i < 4; ++i) {
    const GRD_TargetSet::ColorTarget& c = copy.color[i];
    const bool volume = c.texture && c.texture->m_Kind == GRD_Texture::kKindVolume;
    BindTargetSlot(i, c.texture, c.level, volume ? 0 : c.face);
  }
  const u32 width = copy.GetWidth();
  const u32 height = copy.GetHeight();
  // This must follow the colour binds, because SetRenderTarget resets the device's viewport to the
  // whole target.
  if (copy.flags & GRD_TargetSet::kHasViewport) {
    SetViewport(copy.viewport);
  } else {
    // Without an explicit viewport the size is shifted down by the mip level of colour 0: 1024 x
    // 512 at level 2 gives 256 x 128. The limit of 15 keeps the shift count in range.
    const u32 level = copy.color[0].level < 16 ? copy.color[0].level : 15;
    SetViewport({0, 0, static_cast<u16>(width >> level), static_cast<u16>(height >> level), 0.0f, 1.0f});
  }
  // When disabling, the rectangle argument is not read; m_Scissor is passed only to fill the
  // parameter.
  if (copy.flags & GRD_TargetSet::kHasScissor) SetScissor(true, copy.scissor);
  else SetScissor(false, m_Scissor);
  // Direct3D 9 has a single sRGB write switch for all targets, so one sRGB texture in the set
  // turns it on.
  u8 srgb = 0;
  for (u32 i = 0; i < 4; ++i)
    if (copy.color[i].texture && copy.color[i].texture->IsSRGB()) srgb = 1;
  if (srgb != m_SRGBWrite) {
    SetRenderState(D3DRS_SRGBWRITEENABLE, srgb);
    m_SRGBWrite = srgb;
  }
  // Half a pixel as a fraction of the target size, for Direct3D 9's offset between pixel and texel
  // centres: a width of 1280 gives 0.5 / 1280 = 0.000390625. A zero size gives 0 instead of a
  // division by zero.
  m_HalfPixel[0] = width ? 0.5f / static_cast<f32>(width) : 0.0f;
  m_HalfPixel[1] = height ? 0.5f / static_cast<f32>(height) : 0.0f;
  // The set must be stored before the next call, which reads its textures from m_TargetSet.
  m_TargetSet = copy;
  UnbindTargetsFromStages();
}

void GRD_Device::RestoreStateBlock(const GRD_TargetSet* set, u32 word) {
  // Despite the name, only targets and the states that go with them are restored. Null selects the
  // default set, and BindTargetSet ignores `word`.
  BindTargetSet(set ? set : &m_DefaultTargetSet, word);
}

void GRD_Device::BindBackBufferOnly() {
  // Works on a copy, so the default set keeps its depth target for later restores.
  GRD_TargetSet set = m_DefaultTargetSet;
  set.depth = nullptr;
  BindTargetSet(&set, 0);
}

void GRD_Device::UnbindTargetsFromStages() {
  // SetTexture stops a current target from being bound for sampling later; this handles the
  // opposite order, where the texture was already on a stage when it became a target.
  for (u32 i = 0; i < 4; ++i)
    if (m_TargetSet.color[i].texture) m_TargetSet.color[i].texture->UnbindFromStages();
  if (m_TargetSet.depth) m_TargetSet.depth->UnbindFromStages();
}

// Drops every reference to the texture from the slots, both target sets and all sampler stages. It
// only edits the cache and makes no device call.
void GRD_Device::ForgetTexture(GRD_Texture* texture) {
  if (!texture) return;
  for (TargetSlot& slot : m_Targets)
    if (slot.texture == texture) slot = {};
  for (GRD_TargetSet* set : {&m_TargetSet, &m_DefaultTargetSet}) {
    for (GRD_TargetSet::ColorTarget& c : set->color)
      if (c.texture == texture) c.texture = nullptr;
    if (set->depth == texture) set->depth = nullptr;
  }
  for (SamplerStage& s : m_Pixel)
    if (s.texture == texture) s.texture = nullptr;
  for (SamplerStage& s : m_Vertex)
    if (s.texture == texture) s.texture = nullptr;
}

void GRD_Device::SetViewport(const GRD_Viewport& viewport) {
  // Stored even without a device, and sent without comparing: changing the render target alters
  // the device's viewport behind the cache, so an equal value may still need sending.
  m_Viewport = viewport;
  if (!m_D3DDevice) return;
  const D3DVIEWPORT9 v = {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minZ, viewport.maxZ};
  m_D3DDevice->SetViewport(&v);
}

void GRD_Device::SetDepthBias(f32 bias) {
  // ForgetStateCache sets the cached bias to -9999, a value outside normal use, so the next bias
  // is seen as different.
  if (!m_D3DDevice || bias == m_DepthBias) return;
  SetRenderState(D3DRS_DEPTHBIAS, FloatBits(bias));
  m_DepthBias = bias;
}

void GRD_Device::SetSlopeScaledDepthBias(f32 bias) {
  if (!m_D3DDevice || bias == m_SlopeDepthBias) return;
  SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(bias));
  m_SlopeDepthBias = bias;
}

void GRD_Device::SetScissor(bool enable, const GRD_ScissorRect& rect) {
  if (!m_D3DDevice) return;
  // The right and bottom edges are exclusive: x 10 with width 100 gives right 110. The rectangle
  // is sent on every enabling call, as a target change resets it on the device; only the on/off
  // switch is compared. Disabling keeps the last rectangle in m_Scissor.
  if (enable) {
    const RECT r = {rect.x, rect.y, static_cast<LONG>(rect.x + rect.width), static_cast<LONG>(rect.y + rect.height)};
    m_D3DDevice->SetScissorRect(&r);
    m_Scissor = rect;
  }
  if ((enable ? 1 : 0) != m_ScissorEnabled) {
    SetRenderState(D3DRS_SCISSORTESTENABLE, enable ? 1 : 0);
    m_ScissorEnabled = enable ? 1 : 0;
  }
}

s32 GRD_Device::GetScissor(GRD_ScissorRect* rect) const {
  // With the scissor off, the caller's rectangle is left untouched. A null pointer just asks
  // whether it is on.
  if (!m_ScissorEnabled) return 0;
  if (rect) *rect = m_Scissor;
  return 1;
}

void GRD_Device::SetClipPlane(u32 index, const f32 plane[4]) {
  if (index >= 6 || !plane || !m_D3DDevice) return;
  bool same = true;
  // The sign bit is masked off, so a difference of -0.0 counts as equal. A NaN difference has
  // other bits set, so such a plane is sent.
  for (u32 i = 0; i < 4; ++i)
    if (FloatBits(plane[i] - m_ClipPlanes[index][i]) & 0x7FFFFFFFu) same = false;
  if (same) return;
  std::memcpy(m_ClipPlanes[index], plane, sizeof m_ClipPlanes[index]);
  m_D3DDevice->SetClipPlane(index, plane);
}

void GRD_Device::SetClipPlaneMask(u32 mask) {
  // Bit i enables plane i: 0x5 turns on planes 0 and 2. The plane equations are set separately.
  if (mask == m_ClipPlaneMask || !m_D3DDevice) return;
  SetRenderState(D3DRS_CLIPPLANEENABLE, mask);
  m_ClipPlaneMask = mask;
}

// ---- constants ----

// A pattern that makes the next upload of (almost) any register reach the device.
void GRD_Device::InvalidateConstants() {
  // The exception is a register whose wanted bytes are all equal to the fill: it compares as
  // unchanged and is not sent.
  std::memset(m_VertexFloats, kConstantFill, sizeof m_VertexFloats);
  std::memset(m_VertexInts, kConstantFill, sizeof m_VertexInts);
  std::memset(m_VertexBools, kConstantFill, sizeof m_VertexBools);
  std::memset(m_PixelFloats, kConstantFill, sizeof m_PixelFloats);
  std::memset(m_PixelInts, kConstantFill, sizeof m_PixelInts);
  std::memset(m_PixelBools, kConstantFill, sizeof m_PixelBools);
}

namespace {

// Chunks of 8 registers: from the first register that differs to the chunk's end, copied
// and sent in one call. Registers past `limit` are cut off.
template <typename Send>
void UploadRegisters(u8* cache, u32 registerSize, u32 limit, u32 first, const void* values, u32 count, Send send) {
  if (!values || first >= limit) return;
  // Comparing with limit - first avoids the wrap that first + count could suffer. With first 250,
  // count 10 and limit 256, six registers remain.
  if (count > limit - first) count = limit - first;
  const u8* source = static_cast<const u8*>(values);
  // Chunks are counted from `first`, not from register 0. If only register 10 of 20 differs, the
  // chunk 8-15 skips 8 and 9 and sends 10-15 in one call; the other chunks send nothing.
  for (u32 chunk = 0; chunk < count; chunk += 8) {
    const u32 length = count - chunk < 8 ? count - chunk : 8;
    for (u32 i = 0; i < length; ++i) {
      const u32 at = (first + chunk + i) * registerSize;
      const u8* from = source + (chunk + i) * registerSize;
      // The comparison is by bytes, so 0.0 and -0.0 count as different and are resent.
      if (std::memcmp(cache + at, from, registerSize) == 0) continue;
      const u32 tail = length - i;
      std::memcpy(cache + at, from, tail * registerSize);
      send(first + chunk + i, from, tail);
      // The tail just sent covers the rest of the chunk, so there is nothing left to compare in
      // it.
      break;
    }
  }
}

}  // namespace

void GRD_Device::SetVertexShaderConstants(u32 first, const f32* values, u32 count) {
  if (!m_D3DDevice) return;
  // `count` is in registers of four floats, not in floats. The cache holds 256 registers for
  // vertex shaders and 224 for pixel shaders, the float limits of shader model 3.
  UploadRegisters(m_VertexFloats, 16, 256, first, values, count, [&](u32 start, const u8* data, u32 n) {
    m_D3DDevice->SetVertexShaderConstantF(start, reinterpret_cast<const float*>(data), n);
  });
}

void GRD_Device::SetPixelShaderConstants(u32 first, const f32* values, u32 count) {
  if (!m_D3DDevice) return;
  UploadRegisters(m_PixelFloats, 16, 224, first, values, count, [&](u32 start, const u8* data, u32 n) {
    m_D3DDevice->SetPixelShaderConstantF(start, reinterpret_cast<const float*>(data), n);
  });
}

void GRD_Device::SetVertexShaderIntConstants(u32 first, const s32* values, u32 count) {
  if (!m_D3DDevice) return;
  UploadRegisters(m_VertexInts, 16, 16, first, values, count, [&](u32 start, const u8* data, u32 n) {
    m_D3DDevice->SetVertexShaderConstantI(start, reinterpret_cast<const int*>(data), n);
  });
}

void GRD_Device::SetVertexShaderBoolConstants(u32 first, const u32* values, u32 count) {
  if (!m_D3DDevice) return;
  // A bool register is one 32-bit BOOL, hence the size of 4 where integer and float registers take
  // 16. Values are compared as raw words, so 1 and 2 count as different.
  UploadRegisters(m_VertexBools, 4, 16, first, values, count, [&](u32 start, const u8* data, u32 n) {
    m_D3DDevice->SetVertexShaderConstantB(start, reinterpret_cast<const BOOL*>(data), n);
  });
}

void GRD_Device::SetPixelShaderBoolConstants(u32 first, const u32* values, u32 count) {
  if (!m_D3DDevice) return;
  UploadRegisters(m_PixelBools, 4, 16, first, values, count, [&](u32 start, const u8* data, u32 n) {
    m_D3DDevice->SetPixelShaderConstantB(start, reinterpret_cast<const BOOL*>(data), n);
  });
}

// ---- streams, instancing, shaders, draws ----

void GRD_Device::SetStreamSource(u32 stream, GRD_Resource* buffer, u32 stride, u32 offset, u32) {
  if (stream >= kStreams || !m_D3DDevice) return;
  // Stride and offset mean nothing without a buffer; zeroing them makes repeated unbinds compare
  // equal whatever the caller passed.
  if (!buffer) stride = offset = 0;
  Stream& s = m_Streams[stream];
  if (s.buffer == buffer && s.stride == stride && s.offset == offset) return;
  m_D3DDevice->SetStreamSource(stream, buffer ? static_cast<IDirect3DVertexBuffer9*>(buffer->m_Object) : nullptr,
                               offset, stride);
  s = {buffer, stride, offset};
}

void GRD_Device::SetIndices(GRD_Resource* buffer) {
  if (buffer == m_Indices || !m_D3DDevice) return;
  m_D3DDevice->SetIndices(buffer ? static_cast<IDirect3DIndexBuffer9*>(buffer->m_Object) : nullptr);
  m_Indices = buffer;
}

void GRD_Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration, u32 word) {
  if (declaration == m_Declaration || !m_D3DDevice) return;
  m_D3DDevice->SetVertexDeclaration(declaration);
  // The word is kept beside the declaration for the engine's own use and is not sent to the
  // device.
  m_Declaration = declaration;
  m_DeclarationWord = word;
}

void GRD_Device::StartInstancing() {
  const GRD_Instancing& r = m_Instancing;
  if (r.stream >= kStreams || !m_D3DDevice) return;
  // The instance stream advances once per instance, while each stream below it is repeated `count`
  // times. With stream 2 and count 50, stream 2 gets INSTANCEDATA | 1 and streams 0 and 1 get
  // INDEXEDDATA | 50. Frequencies persist on the device, so EndInstancing must follow the draws.
  SetStreamSource(r.stream, r.buffer, r.stride, r.offset);
  m_D3DDevice->SetStreamSourceFreq(r.stream, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
  for (u32 s = 0; s < r.stream; ++s) m_D3DDevice->SetStreamSourceFreq(s, D3DSTREAMSOURCE_INDEXEDDATA | r.count);
}

void GRD_Device::EndInstancing() {
  // A count of 0 means no instancing is active, so a second call does nothing. Frequency 1 is the
  // ordinary setting for non-instanced draws.
  if (!m_Instancing.count || !m_D3DDevice) return;
  for (u32 s = 0; s <= m_Instancing.stream && s < kStreams; ++s) m_D3DDevice->SetStreamSourceFreq(s, 1);
  m_Instancing.count = 0;
}

void GRD_Device::ResetStreamFrequenciesAbove(u32 stream) {
  if (!m_D3DDevice) return;
  // Unlike EndInstancing, this leaves the count alone. With the instance stream at 2, passing 0
  // resets streams 1 and 2.
  for (u32 s = stream + 1; s <= m_Instancing.stream && s < kStreams; ++s) m_D3DDevice->SetStreamSourceFreq(s, 1);
}

void GRD_Device::BindShaderPair(GRD_Resource* vertex, GRD_Resource* pixel, const u32*) {
  // Clearing this flag lets draws through again; while it is set they return D3D_OK without
  // drawing.
  m_Flags &= ~kFlagNoProgram;
  if (!m_D3DDevice) return;
  // If either half is missing, both are replaced, so a shader is never paired with the default of
  // the other kind. If the defaults are not ready either, both stages are unbound.
  if (!vertex || !pixel || !vertex->m_Object || !pixel->m_Object) {
    // The default pair for the target count takes the place of a pair not compiled yet.
    GRD_VertexShader* defaultVertex = nullptr;
    GRD_PixelShader* defaultPixel = nullptr;
    DefaultPair(&defaultVertex, &defaultPixel);
    vertex = defaultVertex;
    pixel = defaultPixel;
    if (!vertex || !pixel || !vertex->m_Object || !pixel->m_Object) vertex = pixel = nullptr;
  }
  if (vertex != m_VertexShader) {
    m_D3DDevice->SetVertexShader(vertex ? static_cast<IDirect3DVertexShader9*>(vertex->m_Object) : nullptr);
    m_VertexShader = vertex;
  }
  if (pixel != m_PixelShader) {
    m_D3DDevice->SetPixelShader(pixel ? static_cast<IDirect3DPixelShader9*>(pixel->m_Object) : nullptr);
    m_PixelShader = pixel;
  }
}

namespace {

// The Direct3D type of an engine primitive kind; 0 for the kinds the engine does not use.
u32 DevicePrimitiveOf(u32 kind) {
  // Direct3D primitive types start at 1, which leaves 0 free to mean unsupported. Kinds 2 and 6
  // fall there along with everything above 7.
  switch (kind) {
    case 0: return D3DPT_TRIANGLELIST;
    case 1: return D3DPT_LINELIST;
    case 3: return D3DPT_POINTLIST;
    case 4: return D3DPT_TRIANGLESTRIP;
    case 5: return D3DPT_LINESTRIP;
    case 7: return D3DPT_TRIANGLEFAN;
    default: return 0;
  }
}

}  // namespace

bool GRD_Device::RefusePrimitiveKind(u32 kind) {
  if (DevicePrimitiveOf(kind) != 0) return false;
  // Reported once per device object, since a bad draw would otherwise repeat the message every
  // frame. Later bad kinds are still refused, silently.
  if (!m_ReportedPrimitiveKind) {
    m_ReportedPrimitiveKind = true;
    Keel::DebugPrintDefault("[GRD]Draw with primitive kind %u refused: no such primitive type\n", kind);
  }
  return true;
}

s32 GRD_Device::DrawPrimitive(u32 kind, u32 startVertex, u32 primitiveCount) {
  if (!m_D3DDevice || RefusePrimitiveKind(kind)) return D3DERR_INVALIDCALL;
  // A draw without a program is skipped but reported as success, so callers do not treat it as an
  // error. The sRGB sampler states were deferred by BindTexture and must go out before the draw.
  if (m_Flags & kFlagNoProgram) return D3D_OK;
  ApplySRGBSamplers();
  return m_D3DDevice->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(DevicePrimitiveOf(kind)), startVertex,
                                    primitiveCount);
}

s32 GRD_Device::DrawIndexedPrimitive(u32 kind, s32 baseVertex, u32 minIndex, u32 vertexCount, u32 startIndex,
                                     u32 primitiveCount) {
  // The same checks in the same order as DrawPrimitive: an invalid kind fails even while no
  // program is bound.
  if (!m_D3DDevice || RefusePrimitiveKind(kind)) return D3DERR_INVALIDCALL;
  if (m_Flags & kFlagNoProgram) return D3D_OK;
  ApplySRGBSamplers();
  return m_D3DDevice->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(DevicePrimitiveOf(kind)), baseVertex,
                                           minIndex, vertexCount, startIndex, primitiveCount);
}

s32 GRD_Device::DrawPrimitiveUP(u32 kind, u32 primitiveCount, const void* data, u32 stride) {
  if (!m_D3DDevice || RefusePrimitiveKind(kind)) return D3DERR_INVALIDCALL;
  if (m_Flags & kFlagNoProgram) return D3D_OK;
  ApplySRGBSamplers();
  // Direct3D clears stream 0 after a draw from user memory. Emptying the cached entry to match
  // makes the next SetStreamSource reach the device even for the buffer that was bound before.
  m_Streams[0] = {};
  return m_D3DDevice->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(DevicePrimitiveOf(kind)), primitiveCount, data,
                                      stride);
}

// ---- end of frame ----

void GRD_Device::ForgetStateCache() {
  // Only the cache is changed here, with no device call. The descriptors get initial values that
  // need not match the device, which is why RestoreDefaults applies its states with `full` set.
  m_Blend = nullptr;
  m_DepthStencil = nullptr;
  m_VertexShader = m_PixelShader = nullptr;
  m_BlendDesc.Init();
  m_DepthStencilDesc.Init(false, false);
  GRD_SamplerDesc defaults;
  defaults.Init();
  for (u32 i = 0; i < kPixelStages; ++i) {
    SamplerStage& s = m_Pixel[i];
    // The texture's own stage bits are cleared before the entry is wiped; afterwards the pointer
    // needed to reach them is gone.
    if (s.texture) s.texture->m_PixelStages &= static_cast<u16>(~(1u << i));
    s = {};
    s.desc = defaults;
  }
  for (u32 i = 0; i < kVertexStages; ++i) {
    SamplerStage& s = m_Vertex[i];
    if (s.texture) s.texture->m_State &= static_cast<u16>(~(1u << i));
    s = {};
    s.desc = defaults;
  }
  for (Stream& s : m_Streams) s = {};
  m_Indices = nullptr;
  m_Declaration = nullptr;
  m_DeclarationWord = 0;
  m_Scissor = {0, 0, 4096, 4096};
  // A value outside normal use, so the next depth bias set is seen as a change.
  m_DepthBias = m_SlopeDepthBias = -9999.0f;
  m_SRGBStages = 0;
}

void GRD_Device::RestoreDefaults() {
  // Needs a device, which ResetStateCache checks. Most states here are sent without comparing, and
  // each cached copy is set beside its call so that later setters compare against the truth.
  SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  m_CullMode = 1;
  SetRenderState(D3DRS_ZENABLE, 1);
  SetRenderState(D3DRS_DEPTHBIAS, 0);
  SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
  m_DepthBias = m_SlopeDepthBias = 0.0f;
  SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  SetRenderState(D3DRS_ALPHAREF, 0);
  SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
  m_Wireframe = m_AlphaTest = 0;
  m_AlphaReference = 0;
  m_AlphaCompare = 7;
  SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
  m_ScissorEnabled = 1;
  SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  m_ClipPlaneMask = 0;
  if (m_DefaultDepthStencil) {
    // `full` is required: the cache was just reset and says nothing reliable about the device.
    ApplyDepthStencil(m_DefaultDepthStencil, true);
    m_DepthStencil = m_DefaultDepthStencil;
  }
  // White is preferred for idle stages, with red as the fallback. If neither texture exists, idle
  // is null and the binds find the emptied stages already equal.
  GRD_Texture* idle = m_NotReadyTexture ? m_NotReadyTexture : m_NullTexture;
  for (u32 i = 0; i < kPixelStages; ++i) {
    if (m_DefaultSampler) ApplySampler(m_Pixel[i], i, m_DefaultSampler, true);
    BindTexture(i, idle);
  }
  for (u32 i = 0; i < kVertexStages; ++i) {
    if (m_DefaultSampler) ApplySampler(m_Vertex[i], D3DVERTEXTEXTURESAMPLER0 + i, m_DefaultSampler, true);
    BindVertexTexture(i, idle);
  }
  m_SRGBStages = 0;
  // Called directly because the cached streams are already empty: SetStreamSource would see no
  // difference and leave old buffers on the device. The same holds for the null indices and
  // shaders below.
  for (u32 i = 0; i < kStreams; ++i) m_D3DDevice->SetStreamSource(i, nullptr, 0, 0);
  m_D3DDevice->SetIndices(nullptr);
  m_D3DDevice->SetVertexDeclaration(m_QuadDeclaration16);
  m_Declaration = m_QuadDeclaration16;
  m_D3DDevice->SetVertexShader(nullptr);
  m_D3DDevice->SetPixelShader(nullptr);
  // The register contents are no longer taken as known, so the caches are filled with the pattern
  // that forces new uploads.
  InvalidateConstants();
  SetRenderState(D3DRS_FOGENABLE, 0);
  SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  SetRenderState(D3DRS_FOGCOLOR, 0);
  SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
  SetRenderState(D3DRS_FOGDENSITY, FloatBits(1.0f));
  SetRenderState(D3DRS_POINTSIZE, FloatBits(1.0f));
  if (m_DefaultBlend) {
    ApplyBlend(m_DefaultBlend, true);
    m_Blend = m_DefaultBlend;
  }
  // The blend factor is cached apart from the blend descriptor, so ApplyBlend does not cover it.
  SetRenderState(D3DRS_BLENDFACTOR, 0xFFFFFFFF);
  m_BlendFactor = 0xFFFFFFFF;
}

// Forgets what the device holds and puts back known defaults; the bound targets stay.
void GRD_Device::ResetStateCache() {
  ++m_StateCacheResets;
  // Forgetting must come first: BindTexture and BindVertexTexture skip a texture they believe is
  // already bound, so stale entries would keep RestoreDefaults from reaching the device.
  ForgetStateCache();
  if (m_D3DDevice) RestoreDefaults();
}
