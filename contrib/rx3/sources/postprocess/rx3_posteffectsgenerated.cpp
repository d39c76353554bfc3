/*
 * Implements three effects of main pass 1 that rest on textures written by the CPU: colour tables
 * baked from curves, a noise image, and a line texture of drifting glitch packets. Configure
 * claims the pass, Render creates the textures on first use and fills them, and BindForPass hands
 * them to the main pass. The glitch effect also draws the pass input through its line texture into
 * a pooled target, which lives from Render to EndPass. The colour remap needs IsEnabled to run
 * first, because it leaves the flags that Configure and BindForPass read.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectsgenerated.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"

namespace {

// Sampled, dynamic, with a copy: written by the CPU through locks.
constexpr u32 kGeneratedTextureFlags = GRD_kTexSampled | GRD_kTexDynamic | GRD_kTexHasCopy;
constexpr u32 kGeneratedL8 = 18, kGeneratedA8L8 = 19, kGeneratedA8R8G8B8 = 0;
// 1/255: below this a strength or a desaturation changes no 8-bit channel.
constexpr f32 kGeneratedOneLevel = 0.003921569f;

// The caller owns the returned texture and gives it up through GeneratedRelease. Both sides must
// fit 16 bits, since the descriptor stores them as u16. Callers check the result for null.
GRD_Texture* GeneratedCreate(u32 width, u32 height, u32 code) {
  GRD_TextureDesc desc = {kGeneratedTextureFlags, static_cast<u16>(width), static_cast<u16>(height),
                          GRD_TexFormatWord(1, 1, 1, code), 0};
  return GRD_CreateTexture(&desc);
}

void GeneratedRelease(GRD_Texture*& texture) {
  if (texture) texture->Release();
  texture = nullptr;
}

// The curve's value at x, or x itself without a curve.
f32 GeneratedApply(const mth::Curve* curve, f32 x) { return curve ? curve->Evaluate(x) : x; }

GRD_Device* GeneratedDevice() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetDevice() : nullptr;
}

// Read as signed, so that the helpers below can raise a negative word to 1 or 0 before it serves
// as a divisor or a drift.
s32 GeneratedWord(const RX3_PostProcessParams& p, u32 i) { return static_cast<s32>(p.glitch[i]); }

// The glitch block's words.
enum GlitchWord : u32 {
  // The order is the layout of the glitch array: each value is the index that GeneratedWord reads,
  // so moving an entry makes it read another word.
  kGlitchRespawnPeriod,
  kGlitchPacketMaxWidth,
  kGlitchPacketMaxHeight,
  kGlitchUseMask,
  kGlitchDriftU,
  kGlitchDriftV,
  kGlitchPacketCount,
};

// A divisor of the glitch block: values below 1 count as 1.
u32 GlitchDivisor(const RX3_PostProcessParams& p, u32 i) { return static_cast<u32>(std::max(GeneratedWord(p, i), 1)); }

// A drift of the glitch block, 0 to 2^30 so that 2 x drift + 1 stays a positive divisor.
s32 GlitchDrift(const RX3_PostProcessParams& p, u32 i) { return std::clamp(GeneratedWord(p, i), 0, 1 << 30); }

}  // namespace

// ---- colour remap ----

RX3_PostEffectColorRemap::RX3_PostEffectColorRemap(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }

RX3_PostEffectColorRemap::~RX3_PostEffectColorRemap() {
  for (ViewTables& view : m_Views) {
    GeneratedRelease(view.redTable);
    GeneratedRelease(view.greenBlueTable);
    for (u32 i = 0; i < 4; ++i) {
      // The cached curves are let go through Assign, the call that stored them in Build, rather
      // than by overwriting the pointers.
      mth::Curve::Assign(view.cachedSetA[i], nullptr);
      mth::Curve::Assign(view.cachedSetB[i], nullptr);
    }
  }
}

void RX3_PostEffectColorRemap::InitShaders(GRD_EffectID mainEffect) {
  m_ColorRemap = GRD_DefineMask(mainEffect, "ENABLE_COLOREMAP");
  m_Desaturation = GRD_DefineMask(mainEffect, "ENABLE_DESAT");
  m_Use3D = GRD_DefineMask(mainEffect, "COLORREMAP_USE_3D_TEXTURE");
}

// Rewrites m_Flags on each call, though it is const. One curve in either set turns the tables on.
// A desaturation of 1 is neutral: 0.998 is off by only 0.002 and stays disabled, while 0.99 is off
// by 0.01 and enables it.
bool RX3_PostEffectColorRemap::IsEnabled(const RX3_PostProcessParams& p) const {
  m_Flags = 0;
  for (u32 i = 0; i < 4; ++i)
    if (p.curves.setA[i] || p.curves.setB[i]) m_Flags |= kFlagCurves;
  if (std::fabs(1.0f - p.curves.desaturation) > kGeneratedOneLevel) m_Flags |= kFlagDesaturation;
  return m_Flags != 0;
}

void RX3_PostEffectColorRemap::Configure() {
  pass = 1;
  if (m_Flags & kFlagCurves) pixelDefines |= m_ColorRemap;
  if (m_Flags & kFlagDesaturation) pixelDefines |= m_Desaturation;
  Chain().ClaimPass(1, this);
}

// Takes the magnitude first, so a negative value is mirrored and not cut to 0: -0.5 becomes 0.5,
// then 127.5 + 0.5 = 128. Magnitudes above 1 end at 255.
u8 RX3_PostEffectColorRemap::ToByte(f32 value) {
  const f32 v = std::min(std::fabs(value), 1.0f);
  return static_cast<u8>(v * 255.0f + 0.5f);
}

void RX3_PostEffectColorRemap::BuildRows(const RX3_PostFXCurveBlock& block, u8 out[3][kEntries]) {
  const bool blend = (block.flags & RX3_PostFXCurveBlock::kTransition) != 0;
  const f32 t = block.curveBlend;
  const mth::Curve* masterA = block.SetA(3);
  const mth::Curve* masterB = block.SetB(3);
  for (u32 channel = 0; channel < 3; ++channel) {
    const mth::Curve* a = block.SetA(channel);
    const mth::Curve* b = block.SetB(channel);
    f32 x = 0.0f;
    // The step is 1/15, so entry k samples the curves at k/15 and entry 15 lies at about 1.
    for (u32 k = 0; k < kEntries; ++k, x += 0.06666667f) {
      f32 value;
      if (blend) {
        const f32 ca = GeneratedApply(a, x), cb = GeneratedApply(b, x);
        const f32 c = cb + (ca - cb) * t;
        const f32 ma = GeneratedApply(masterA, c), mb = GeneratedApply(masterB, c);
        value = mb + (ma - mb) * t;
      } else {
        // Outside a transition only set A is read, and a missing curve passes its input through
        // unchanged.
        value = GeneratedApply(masterA, GeneratedApply(a, x));
      }
      out[channel][k] = ToByte(value);
    }
  }
}

// Both textures must exist, which Render checks before the call. Storing the curves of the block
// here is what lets the next Render find them unchanged and skip the work.
void RX3_PostEffectColorRemap::Build(ViewTables& tables, const RX3_PostFXCurveBlock& block) {
  for (u32 i = 0; i < 4; ++i) {
    mth::Curve::Assign(tables.cachedSetA[i], block.SetA(i));
    mth::Curve::Assign(tables.cachedSetB[i], block.SetB(i));
  }
  u8 rows[3][kEntries];
  BuildRows(block, rows);
  ++m_BuildCount;
  std::memcpy(m_LastRows, rows, sizeof(rows));
  GRD_TextureLock lock = {};
  lock.access = 1;
  if (tables.redTable->Lock(&lock) && lock.data) {
    std::memcpy(lock.data, rows[0], kEntries);
    tables.redTable->Unlock(&lock);
  }
  lock = {};
  lock.access = 1;
  if (tables.greenBlueTable->Lock(&lock) && lock.data) {
    for (u32 i = 0; i < kEntries; ++i) {
      // Rows are stepped by the pitch of the lock, which may exceed the two bytes per texel times
      // kEntries. The texel at column 3, row 5 holds green entry 3 and blue entry 5, so one fetch
      // at (green, blue) yields both channels.
      u8* row = static_cast<u8*>(lock.data) + static_cast<size_t>(i) * lock.rowPitch;
      for (u32 j = 0; j < kEntries; ++j) {
        row[j * 2] = rows[1][j];      // luminance: green of the column
        row[j * 2 + 1] = rows[2][i];  // alpha: blue of the row
      }
    }
    tables.greenBlueTable->Unlock(&lock);
  }
  // Marked even when a lock failed: rebuilt on the next change only.
  tables.redTable->m_State |= GRD_Texture::kStateRendererMark;
  tables.greenBlueTable->m_State |= GRD_Texture::kStateRendererMark;
}

void RX3_PostEffectColorRemap::Render(u32) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  // Each view has its own tables, so views with different curves do not force each other to
  // rebuild. Indices past the last view share its entry.
  ViewTables& tables = m_Views[std::min(renderer->GetCurrentViewIndex(), kViews - 1)];
  // 1.
  if (!tables.redTable) tables.redTable = GeneratedCreate(kEntries, 1, kGeneratedL8);
  if (!tables.greenBlueTable) tables.greenBlueTable = GeneratedCreate(kEntries, kEntries, kGeneratedA8L8);
  // If only one texture could be created it is kept, and the next Render tries again for the
  // other.
  if (!tables.redTable || !tables.greenBlueTable) return;
  const bool ready = (tables.redTable->m_State & GRD_Texture::kStateRendererMark) &&
                     (tables.greenBlueTable->m_State & GRD_Texture::kStateRendererMark);
  // 2. Unchanged curves, no request to rebuild and contents still there: nothing to do.
  const RX3_PostFXCurveBlock& block = Chain().params.curves;
  // Compares curve pointers, not their contents, so a curve edited in place needs the kChanged
  // flag to be noticed. A transition always rebuilds, because the blend can move while the curves
  // stay the same.
  bool same = true;
  for (u32 i = 0; i < 4; ++i)
    same = same && tables.cachedSetA[i] == block.SetA(i) && tables.cachedSetB[i] == block.SetB(i);
  const u32 rebuild = RX3_PostFXCurveBlock::kTransition | RX3_PostFXCurveBlock::kChanged;
  if (same && !(block.flags & rebuild) && ready) return;
  // 3.-5.
  Build(tables, block);
}

u32 RX3_PostEffectColorRemap::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return 0;
  // The two halves are bound independently, by the same flags that chose the defines in Configure,
  // so a frame with desaturation alone leaves samplers 12 and 13 untouched.
  if (m_Flags & kFlagCurves) {
    const ViewTables& tables = GetTables(renderer->GetCurrentViewIndex());
    device->SetSamplerState(12, renderer->GetSamplerPreset(1));
    device->SetTexture(12, tables.redTable);
    device->SetSamplerState(13, renderer->GetSamplerPreset(1));
    device->SetTexture(13, tables.greenBlueTable);
  }
  if (m_Flags & kFlagDesaturation) {
    const f32 constant[4] = {0.0f, 0.0f, 0.0f, Chain().params.curves.desaturation};
    device->SetPixelShaderConstants(12, constant, 1);
  }
  return 0;
}

// ---- noise ----

RX3_PostEffectNoise::RX3_PostEffectNoise(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }

RX3_PostEffectNoise::~RX3_PostEffectNoise() { GeneratedRelease(m_Texture); }

void RX3_PostEffectNoise::InitShaders(GRD_EffectID mainEffect) { m_Noise = GRD_DefineMask(mainEffect, "ENABLE_NOISE"); }

void RX3_PostEffectNoise::Configure() {
  pass = 1;
  // Both stages need the define, as BindForPass feeds constant 11 of the vertex shader and of the
  // pixel shader.
  vertexDefines = m_Noise;
  pixelDefines = m_Noise;
  Chain().ClaimPass(1, this);
}

bool RX3_PostEffectNoise::IsEnabled(const RX3_PostProcessParams& p) const {
  return RX3_CellF(p.noise[0]) > kGeneratedOneLevel;
}

// Draws four values from 0 to 254. The first is the alpha, and each colour channel is that value
// ANDed with another draw, so no colour exceeds the alpha. A first draw of 0xF0 and a second of
// 0x3C give blue 0x30.
u32 RX3_PostEffectNoise::NextTexel() {
  u32 n[4];
  for (u32& value : n) value = mth::QuickRandom::Draw() % 255u;
  return n[0] << 24 | (n[0] & n[3]) << 16 | (n[0] & n[2]) << 8 | (n[0] & n[1]);
}

void RX3_PostEffectNoise::Render(u32) {
  // An existing texture is never refilled; the variation between frames comes from the random
  // tiling and offset in BindForPass.
  if (m_Texture || !GeneratedDevice()) return;
  m_Texture = GeneratedCreate(kSize, kSize, kGeneratedA8R8G8B8);
  if (!m_Texture) return;
  // Filled once: a texture that cannot be locked stays unfilled.
  GRD_TextureLock lock = {};
  lock.access = 1;
  if (!m_Texture->Lock(&lock) || !lock.data) return;
  for (u32 y = 0; y < kSize; ++y) {
    u32* row = reinterpret_cast<u32*>(static_cast<u8*>(lock.data) + static_cast<size_t>(y) * lock.rowPitch);
    for (u32 x = 0; x < kSize; ++x) row[x] = NextTexel();
  }
  m_Texture->Unlock(&lock);
}

u32 RX3_PostEffectNoise::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return 0;
  device->SetSamplerState(6, renderer->GetSamplerPreset(4));
  device->SetTexture(6, m_Texture);
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  // The factor is 1/32: a 1920 x 1080 viewport gives 60 and 33.75.
  const f32 fx = static_cast<f32>(width) * 0.03125f, fy = static_cast<f32>(height) * 0.03125f;
  const RX3_PostProcessParams& p = Chain().params;
  const f32 u1 = mth::QuickRandom::TableNext(), u2 = mth::QuickRandom::TableNext();
  const f32 u3 = mth::QuickRandom::TableNext(), u4 = mth::QuickRandom::TableNext();
  // For draws from 0 to 1, the first two components scale by 1.1 to 1.2 times the base, multiplied
  // by the noise settings, and the last two shift by up to one base either way. At width 1920 that
  // is 66 to 72 before the setting, and -60 to 60.
  const f32 tiling[4] = {(1.1f * fx + (1.2f * fx - 1.1f * fx) * u1) * RX3_CellF(p.noise[1]),
                         (1.1f * fy + (1.2f * fy - 1.1f * fy) * u2) * RX3_CellF(p.noise[2]), -fx + 2.0f * fx * u3,
                         -fy + 2.0f * fy * u4};
  device->SetVertexShaderConstants(11, tiling, 1);
  const f32 intensity = RX3_CellF(p.noise[0]);
  // The second value is minus half the first, which centres a 0 to 1 texel on zero when scaled and
  // offset by them: strength 0.4 gives 0.1 and -0.05, a span of -0.05 to 0.05.
  const f32 constant[4] = {intensity * 0.25f, intensity * -0.125f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(11, constant, 1);
  return 0;
}

// ---- digital glitch ----

RX3_PostEffectScanLine::RX3_PostEffectScanLine(RX3_PostProcessChain* chain)
    : RX3_PostEffect(chain), m_Pixels(new u32[kLineWidth * kLineHeight]()) {
  pass = 1;
}

// EndPass normally has returned the target already; this covers destruction between Render and
// EndPass. The pixel array belongs to this object alone.
RX3_PostEffectScanLine::~RX3_PostEffectScanLine() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr)
    if (m_PrevFrame) pool->Release(&m_PrevFrame);
  m_PrevFrame = nullptr;
  GeneratedRelease(m_LineTexture);
  if (m_LineSampler) m_LineSampler->Release();
  m_LineSampler = nullptr;
  delete[] m_Pixels;
}

void RX3_PostEffectScanLine::InitShaders(GRD_EffectID mainEffect) {
  m_ScanLineMask = GRD_DefineMask(mainEffect, "ENABLE_SCANLINE");
  m_GlitchEffect = GRD_EffectID("postprocess/postprocess_digitalglitch.fx");
  m_ScanLine = GRD_TechniqueID(m_GlitchEffect, "tech_ScanLine");
  m_Copy = GRD_TechniqueID(m_GlitchEffect, "tech_Copy");
  m_LostPackets = GRD_DefineMask(m_GlitchEffect, "LOST_PACKETS");
  m_UseMask = GRD_DefineMask(m_GlitchEffect, "USE_MASK");
  m_Unsynchronized = GRD_DefineMask(m_GlitchEffect, "UNSYNCHRONIZED_LINE");
}

// A missing renderer, pipeline or collector counts as an empty list, so with the mask option on
// the effect then does nothing.
bool RX3_PostEffectScanLine::MaskListEmpty() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr;
  const RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  return !collector || collector->PostProcessMaskList.Count() == 0;
}

void RX3_PostEffectScanLine::Configure() {
  // Masked to nothing: no pass, and no downscale pulled in for it.
  requiredEffects = 0;
  if (GeneratedWord(Chain().params, kGlitchUseMask) && MaskListEmpty()) return;
  pass = 1;
  pixelDefines = m_ScanLineMask;
  // Render samples the quarter-size image, so the downscale has to be active along with this
  // effect.
  requiredEffects = 1u << RX3_PostProcessParams::kDownscale;
  Chain().ClaimPass(1, this);
}

void RX3_PostEffectScanLine::ClearRing() {
  // A width of 0 marks a free slot, which MoveAndDraw skips. The whole array is cleared and not
  // just the current capacity, so growing the ring later brings no old packets back.
  for (Packet& packet : m_Packets) packet.x = packet.y = packet.u = packet.w = packet.h = 0;
  m_RingIndex = 0;
}

// Adds 128 to 511 packets from the ring index onwards. When the burst exceeds the capacity the
// index wraps and later packets replace earlier ones of the same burst.
void RX3_PostEffectScanLine::SpawnBurst(const RX3_PostProcessParams& p) {
  const u32 count = m_Random.Mod(384) + 128;
  const u32 maxWidth = GlitchDivisor(p, kGlitchPacketMaxWidth), maxHeight = GlitchDivisor(p, kGlitchPacketMaxHeight);
  constexpr s32 kHalf = kLineHeight / 2;
  for (u32 n = 0; n < count; ++n) {
    Packet& packet = m_Packets[m_RingIndex];
    packet.u = static_cast<s32>(m_Random.Mod(81) + 88);
    packet.v = static_cast<s32>(m_Random.Mod(21) + 118);
    packet.x = static_cast<s32>(m_Random.Mod(kLineWidth));
    // Rows spread evenly up to kHalf above and below the anchor row; the clamp then gathers those
    // that fall outside on the first or last row.
    const s32 y = static_cast<s32>(kAnchorRow) + static_cast<s32>(m_Random.Mod(2 * kHalf + 1)) - kHalf;
    packet.y = std::clamp(y, 0, static_cast<s32>(kLineHeight) - 1);
    // The added 1 keeps sizes at 1 or more; a width of 0 would read as a free slot.
    packet.w = static_cast<s32>(m_Random.Mod(maxWidth) + 1);
    packet.h = static_cast<s32>(m_Random.Mod(maxHeight) + 1);
    if (++m_RingIndex >= m_Capacity) m_RingIndex = 0;
  }
}

// Only u and v wander; the rectangle of a packet stays where it was spawned. Packets are painted
// in slot order, so a higher slot covers a lower one where they overlap.
void RX3_PostEffectScanLine::MoveAndDraw(const RX3_PostProcessParams& p) {
  const s32 driftU = GlitchDrift(p, kGlitchDriftU), driftV = GlitchDrift(p, kGlitchDriftV);
  for (u32 slot = 0; slot < m_Capacity; ++slot) {
    Packet& packet = m_Packets[slot];
    if (!packet.w) continue;
    // A drift of 3 draws 0 to 6 and subtracts 3, a step of -3 to 3. A drift of 0 draws from a
    // single value and leaves u as it is.
    packet.u = std::clamp(packet.u + static_cast<s32>(m_Random.Mod(2 * static_cast<u32>(driftU) + 1)) - driftU, 0, 255);
    packet.v = std::clamp(packet.v + static_cast<s32>(m_Random.Mod(2 * static_cast<u32>(driftV) + 1)) - driftV, 0, 255);
    // The low byte is 0xFF in packet texels and 0 in the base map, which tells the two apart.
    const u32 texel = static_cast<u32>(packet.u) << 16 | static_cast<u32>(packet.v) << 8 | 0xFFu;
    // The right and bottom edges are inclusive and cut to the line texture, so the loops below
    // stay inside m_Pixels.
    const s32 right = std::min(packet.x + packet.w - 1, static_cast<s32>(kLineWidth) - 1);
    const s32 bottom = std::min(packet.y + packet.h - 1, static_cast<s32>(kLineHeight) - 1);
    for (s32 y = std::max(packet.y, 0); y <= bottom; ++y)
      for (s32 x = std::max(packet.x, 0); x <= right; ++x)
        m_Pixels[static_cast<u32>(y) * kLineWidth + static_cast<u32>(x)] = texel;
  }
}

// Rewrites the base map on every call, because the packets of the last call were painted over it.
// Returns true when the ring was respawned; such a call leaves the base map without packets, and
// the new ones first appear in a later call.
bool RX3_PostEffectScanLine::UpdatePackets(const RX3_PostProcessParams& p) {
  // 1. A packet count that differs from the capacity resizes and restarts the ring.
  const s32 wanted = GeneratedWord(p, kGlitchPacketCount);
  if (wanted != static_cast<s32>(m_Capacity)) {
    m_Capacity = static_cast<u32>(std::clamp(wanted, static_cast<s32>(kMinPackets), static_cast<s32>(kMaxPackets)));
    ClearRing();
    SpawnBurst(p);
  }
  // 2. The base map: each texel's own position.
  for (u32 y = 0; y < kLineHeight; ++y)
    for (u32 x = 0; x < kLineWidth; ++x) m_Pixels[y * kLineWidth + x] = x << 16 | y << 8;
  // 3. The respawn roll.
  if (m_Random.Mod(GlitchDivisor(p, kGlitchRespawnPeriod)) < 3) {
    // The chance per call is 3 in the respawn period: a period of 300 restarts the ring about once
    // in 100 calls, and one of 3 or less does so each time.
    ClearRing();
    SpawnBurst(p);
    return true;
  }
  MoveAndDraw(p);
  return false;
}

void RX3_PostEffectScanLine::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const RX3_PostProcessChain& chain = Chain();
  const RX3_PostProcessParams& p = chain.params;
  // 1.
  const bool useMask = GeneratedWord(p, kGlitchUseMask) != 0;
  if (useMask && MaskListEmpty()) return;
  // 2.
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  // 3. The packets into the line texture.
  if (!m_LineTexture) m_LineTexture = GeneratedCreate(kLineWidth, kLineHeight, kGeneratedA8R8G8B8);
  if (!m_LineSampler) {
    // Point filtering, wrap addressing: the renderer's sampler preset 4.
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = 1;
    desc.addressU = desc.addressV = desc.addressW = 1;
    m_LineSampler = device->GetStateCache().GetSamplerState(desc);
  }
  GRD_TextureLock lock = {};
  lock.access = 1;
  const bool locked = m_LineTexture && m_LineTexture->Lock(&lock) && lock.data;
  // Runs even when the lock failed, so the packets keep evolving; it writes only to m_Pixels,
  // which is copied afterwards if the texture is locked.
  m_LastRespawned = UpdatePackets(p);
  if (locked) {
    // Copied row by row, since m_Pixels is tightly packed while the texture rows lie rowPitch
    // bytes apart.
    for (u32 y = 0; y < kLineHeight; ++y)
      std::memcpy(static_cast<u8*>(lock.data) + static_cast<size_t>(y) * lock.rowPitch, m_Pixels + y * kLineWidth,
                  kLineWidth * 4);
    m_LineTexture->Unlock(&lock);
  }
  // 4.
  GRD_DefineMask pixelMask = m_LostPackets;
  if (useMask) pixelMask |= m_UseMask;
  // 5.
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  if (!m_PrevFrame && pool && width && height)
    m_PrevFrame = pool->Acquire("PrevFrameTexture", 0, width, height, 0, kPrevFramePoolFlags, nullptr, 0, 1, 1, 0);
  // Without a pool or with an empty viewport there is no target; BindForPass then leaves sampler 8
  // alone.
  if (!m_PrevFrame) return;
  // 6. Last frame's quarter-size image, when the downscale kept one.
  const RX3_PostEffectDownscale* downscale = chain.GetDownscaleEffect();
  RX3_Texture* quarter = downscale && downscale->HasPrevious(4) ? downscale->GetDownscaled(4, false) : nullptr;
  // 7.
  if (RX3_RenderContext* context = renderer->PushContextCopy()) {
    context->SetColorTarget(0, m_PrevFrame, 0, 0);
    RX3_DeferredPipeline* pipeline = renderer->GetPipeline();
    context->SetDepthTarget(pipeline ? pipeline->GetSceneDepthTexture() : nullptr);
  }
  // The new target has to be applied before the clear, which would otherwise not act on it. Only
  // colour is cleared, because the depth bound here is the scene's own.
  renderer->ApplyContext();
  renderer->SetBlendPreset(0);
  renderer->Clear(RX3_Renderer::kClearColour, 0);
  renderer->SetDepthStencilPreset(1, 0);
  // 8.
  renderer->BindTextureWithSampler(0, chain.GetPassInput(), 3);
  RX3_Texture* mask = chain.GetMaskTexture();
  renderer->BindTextureWithSampler(3, mask ? mask : renderer->GetDefaultTexture(), 3);
  device->SetTexture(1, m_LineTexture);
  device->SetSamplerState(1, m_LineSampler);
  renderer->BindTexture(2, quarter ? quarter : renderer->GetDefaultTexture());
  // 9.
  device->SetFlags(0, GRD_Device::kFlagCompressedPosition);
  device->BindTechnique(m_GlitchEffect, m_ScanLine, 0, 0, pixelMask.low, pixelMask.high);
  const f32 w = static_cast<f32>(width), h = static_cast<f32>(height);
  const f32 size[4] = {w, h, 1.0f / w, 1.0f / h};
  device->SetPixelShaderConstants(40, size, 1);
  RX3_DrawScreenRect(0.0f, 0.0f, 1.0f, 1.0f);
  renderer->PopContext();
  ++m_DrawCount;
  m_LastSize[0] = m_PrevFrame->GetWidth();
  m_LastSize[1] = m_PrevFrame->GetHeight();
}

u32 RX3_PostEffectScanLine::BindForPass(u32) {
  if (m_PrevFrame)
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->BindTextureWithSampler(8, m_PrevFrame, 4);
  return 0;
}

// The image does not outlive the pass: the next Render acquires a target again, at the viewport
// size of that moment. The pointer is cleared even without a pool, so that Render does not take it
// for a live target.
void RX3_PostEffectScanLine::EndPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr)
    if (m_PrevFrame) pool->Release(&m_PrevFrame);
  m_PrevFrame = nullptr;
}
