/*
 * Turns the settings, textures, curves and constants of one effect surface into draw packets, and
 * keeps the surface's clock moving. Load or CopyFrom fills the fields; BuildDrawPackets then
 * derives the constant blocks and define masks from them and writes the packets, with SharedSetup
 * doing the part common to every slot. UpdateDrawPackets lets the base class rebuild what is
 * stale, then moves the clock at most once per frame and patches the first vertex row without a
 * rebuild. The refraction and depth flags left by the last build decide which packets are counted
 * and listed. Curves are counted loader resources: Load requests them, CopyFrom adds uses, and
 * ReleaseCurves gives them back.
 */
#include "contrib/rx3/sources/materials/rx3_splashquorrel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/grd/grd_drawpacket.h"

namespace {

using Splash = RX3_material_SplashQuorrel;

// Data areas: the main packet's instance-colour and back-buffer records, the back-buffer
// packet's five records, and a tag record each.
constexpr u32 kSplashMainDataBytes = 28;
// BuildDrawPackets adds no record of its own to a depth packet, so this is the smallest of the
// three sizes.
constexpr u32 kSplashDepthDataBytes = 8;
constexpr u32 kSplashCopyDataBytes = 52;
constexpr u32 kSplashNormalBuiltin = 1;  // "Internal/DefaultNM"
constexpr u32 kSplashSamplerPreset = 1;
// Five points bound four segments, one for each component of a register.
constexpr u32 kSplashSegmentPoints = 5;
// Segments no longer than this in time are treated as constant, which keeps ParticleSegments from
// dividing by zero.
constexpr f32 kSplashFlatSegment = 1e-7f;
// Instance colours to pixel register 19 (the byte after the register marks the pixel side).
constexpr u8 kSplashInstanceColourSide = 1;

// A divisor of 0 counts as 1.
f32 SplashDivisor(f32 value) { return value == 0.0f ? 1.0f : value; }

// Describes one transform slot for a packet request: the number of modifiers, and 1 when the stage
// is projected.
GRD_TextureSlotDesc SplashSlotDesc(const RX3_TextureStage& stage) {
  return {stage.GetModifierCount(), stage.IsProjected() ? 1u : 0u};
}

// Decides whether stage A needs a transform slot when the material does not refract.
bool SplashTransformed(const RX3_TextureStage& stage) {
  return stage.GetModifierCount() > 0 || stage.IsProjected();
}

// A null texture is skipped, so callers can pass the result of a lookup made without a renderer.
void SplashBind(GRD_DrawPacket* packet, u32 sampler, const RX3_Texture* texture) {
  if (texture) packet->AddTexture(sampler, texture->GetDeviceTexture(), texture->GetSamplerState());
}

// Takes defines out of both halves of a mask. It has to run after the defines were collected,
// since a later OR would bring them back.
void SplashRemove(GRD_DefineMask& mask, const GRD_DefineMask& gone) {
  mask.low &= ~gone.low;
  mask.high &= ~gone.high;
}

// The transform block's active bit after the slots written so far.
bool SplashTransformActive(GRD_DrawPacket* packet) {
  // A packet without a slot block counts as having no active transform.
  GRD_TextureSlotBlock* block = packet->SlotBlock();
  if (!block) return false;
  block->UpdateActive();
  return block->IsActive();
}

}  // namespace

// The position of a name is its Define value, so a new define goes at the same place in both
// lists; "SHADOW_MAP", for example, is entry 25, as kShadowMap is.
const char* const RX3_material_SplashQuorrel::kDefineNames[kDefineCount] = {
    "USE_NORMALMAP_BC5",      "USE_ALPHATEST",        "USE_ALPHABLEND",         "USE_BUMP_TEXTURE",
    "DO_DIFFUSE_LIGHTING",    "DO_SPECULAR_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_ANIMATED_TEXTURE",
    "USE_ANIMATED_BLEND",     "USE_ANIMATED_LINES",   "USE_PARTICLE_TIME",      "USE_UV_TRANSFORM",
    "USE_ENCODED",            "USE_GEOM_NOISE_X",     "USE_GEOM_NOISE_Y",       "USE_GEOM_NOISE_Z",
    "USE_UV2DETAILS",         "USE_REFRACTION1",      "USE_REFRACTION2",        "USE_REFRACTIONADDALPHA",
    "USE_REFRACTIONMASK",     "USE_ANGULAR_FADE",     "USE_NEAR_FADE",          "USE_LIGHTING_TO_ALPHA",
    "USE_INSTANCECOLOR",      "SHADOW_MAP",           "SPRITE_LIGHTING_NO_NORMAL", "SPRITE_LIGHTING_HALF_NORMAL",
    "DONT_USE_VERTEX_COLOR_RGB"};

// The reset sets up what the member initialisers do not: the group defaults, the stages and the
// scalar constants. During construction the call resolves to this class's override.
RX3_material_SplashQuorrel::RX3_material_SplashQuorrel() : RX3_Material("RX3_material_SplashQuorrel") {
  ReleaseDrawPackets();
}

RX3_material_SplashQuorrel::~RX3_material_SplashQuorrel() = default;

// Each reference is cleared after its release, so a repeated call finds nothing left to give back.
// Reset, Destroy and CopyFrom can therefore all call it.
void RX3_material_SplashQuorrel::ReleaseCurves() {
  for (Scalar& scalar : m_Scalars) {
    if (scalar.curve) {
      mth::Curve* curve = scalar.curve.Get();
      mth::Curve::Release(curve);
    }
    scalar.curve = nullptr;
  }
}

// Shared by construction and reset. The plain values repeat the member initialisers in the header,
// so a changed default has to be changed in both places.
void RX3_material_SplashQuorrel::SetKindDefaults() {
  m_Clock = 0.0f;
  m_ClockPeriod = 1.0f;
  m_Settings = kDefaultSettings;
  m_LastUpdateFrame = 0;
  m_BlendMode = 1;
  m_SpriteLighting = 0;
  for (RX3_QuorrelTextureGroup& group : m_Groups) group.SetDefaults();
  // Must follow the loop, whose SetDefaults covers this group too. FillPixelBlock sends the value
  // as the first component of its last row.
  m_Groups[4].values[3] = 0.5f;
  // A reset gives its curve uses back rather than forgetting them.
  ReleaseCurves();
  // The last two are rates that ScalarAt multiplies by the clock, so 0 keeps them still.
  const f32 constants[kScalars] = {0.5f, 1.0f, 0.0f, 0.0f};
  for (u32 k = 0; k < kScalars; ++k) m_Scalars[k].constant = constants[k];
  m_ShadingA = 0.0f;
  m_ShadingB = 1.0f;
  m_ShadingC = 1.0f;
  m_ShadingD = 0.5f;
  m_ShadingE = 0.0f;
  m_ShadingF = 1.0f;
  m_FadeA = 1.0f;
  m_FadeB = 1.0f;
  m_AnimationRate = 1.0f;
  m_FramesPerLine = 16.0f;
  m_LineCount = 1.0f;
  for (RX3_TextureStage* stage : {&m_StageA, &m_StageB, &m_StageC}) {
    stage->FreeModifiers();
    stage->Init();
  }
  // With this flag and the refraction flag at 0, GetDrawPacketCount answers 1 until the next
  // build.
  m_DepthPacketsFlag = 0;
  m_SecondUV = 0;
  m_RefractionFlag = 0;
  for (u32 i = 0; i < 3; ++i) {
    m_NoiseAmplitude[i] = 0.0f;
    m_NoiseB[i] = 1.0f;
    m_NoiseC[i] = 1.0f;
  }
  m_NoiseFlag = 0;
  m_RefractionStrength = 1.0f;
  m_RefractionOnly = 0;
  m_RefractionMask = 0;
}

u32 RX3_material_SplashQuorrel::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_SplashQuorrel::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0 && RX3_Renderer::Get())
    for (RX3_QuorrelTextureGroup& group : m_Groups) group.Release();
  ReleaseCurves();
  m_StageA.FreeModifiers();
  m_StageB.FreeModifiers();
  m_StageC.FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

void RX3_material_SplashQuorrel::Prepare() {
  for (const RX3_QuorrelTextureGroup& group : m_Groups) group.Register();
}

// Groups without a texture are passed over, so no null entry is added. A group's texture is listed
// without asking IsUsed.
void RX3_material_SplashQuorrel::CollectResources(PointerArray& resources) {
  for (const RX3_QuorrelTextureGroup& group : m_Groups)
    if (group.texture) resources.Append(group.texture.Get());
}

void RX3_material_SplashQuorrel::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const {
  // A null texture is the answer for "no alpha test"; the other fields then keep what the caller
  // had in them.
  info.texture = nullptr;
  if (!(m_Settings & kAlphaTestBit) || !m_Groups[0].IsUsed()) return;
  // Taken at the current clock, so a curve on scalar 0 moves the threshold over time.
  info.reference = ScalarAt(0, m_Clock);
  info.stage = nullptr;
  info.texture = m_Groups[0].texture.Get();
  info.slot = 0;
  // Added to the caller's flags rather than replacing them.
  info.flags |= 1;
}

void RX3_material_SplashQuorrel::RefreshUVModifiers() {
  m_Clock = 0.0f;
  m_StageA.RefreshModifiers();
}

void RX3_material_SplashQuorrel::CopyKindFields(const RX3_Material& source) {
  // The cast is valid only for a source of this same class.
  const auto& o = static_cast<const RX3_material_SplashQuorrel&>(source);
  m_Clock = o.m_Clock;
  m_ClockPeriod = o.m_ClockPeriod;
  m_Settings = o.m_Settings;
  // Copied along with the clock, so a copy of a material already updated this frame does not
  // advance a second time in it.
  m_LastUpdateFrame = o.m_LastUpdateFrame;
  m_BlendMode = o.m_BlendMode;
  m_SpriteLighting = o.m_SpriteLighting;
  for (u32 i = 0; i < kGroups; ++i) m_Groups[i] = o.m_Groups[i];
  // The references only: CopyFrom adds the uses.
  for (u32 k = 0; k < kScalars; ++k) m_Scalars[k] = o.m_Scalars[k];
  m_ShadingA = o.m_ShadingA;
  m_ShadingB = o.m_ShadingB;
  m_ShadingC = o.m_ShadingC;
  m_ShadingD = o.m_ShadingD;
  m_ShadingE = o.m_ShadingE;
  m_ShadingF = o.m_ShadingF;
  m_FadeA = o.m_FadeA;
  m_FadeB = o.m_FadeB;
  m_AnimationRate = o.m_AnimationRate;
  m_FramesPerLine = o.m_FramesPerLine;
  m_LineCount = o.m_LineCount;
  m_DepthPacketsFlag = o.m_DepthPacketsFlag;
  m_SecondUV = o.m_SecondUV;
  m_RefractionFlag = o.m_RefractionFlag;
  for (u32 i = 0; i < 3; ++i) {
    m_NoiseAmplitude[i] = o.m_NoiseAmplitude[i];
    m_NoiseB[i] = o.m_NoiseB[i];
    m_NoiseC[i] = o.m_NoiseC[i];
  }
  m_NoiseFlag = o.m_NoiseFlag;
  m_RefractionStrength = o.m_RefractionStrength;
  m_RefractionOnly = o.m_RefractionOnly;
  m_RefractionMask = o.m_RefractionMask;
  // The packets still hold constants and defines made from the old values, so they have to be
  // rebuilt.
  InvalidateDrawPackets();
  m_StageA.CopyFrom(o.m_StageA);
  m_StageB.CopyFrom(o.m_StageB);
  m_StageC.CopyFrom(o.m_StageC);
}

u32 RX3_material_SplashQuorrel::CopyFrom(const RX3_Material* source, u32 addReferences) {
  // A copy over itself would otherwise let go of the curves it is about to share.
  if (source == this) return RX3_Material::CopyFrom(source, addReferences);
  // CopyKindFields overwrites the curve references without releasing them, so this material's own
  // uses must go back first. The name test keeps the curves when the source is of another class.
  if (source && std::strcmp(source->GetClassName(), GetClassName()) == 0) ReleaseCurves();
  if (!RX3_Material::CopyFrom(source, addReferences)) return 0;
  // Both materials now point at the same curves and each will release them once, so each curve
  // needs one more use.
  if (loa::Interface* loader = loa::GetInterface())
    for (const Scalar& scalar : m_Scalars)
      if (scalar.curve) loader->AddRef(scalar.curve.Get());
  return 1;
}

// ---- scalars and the clock ----

bool RX3_material_SplashQuorrel::HasCurve(u32 k) const {
  // An index out of range counts as having no curve, which lets ParticleSegments call this before
  // checking k itself.
  const mth::Curve* curve = k < kScalars ? m_Scalars[k].curve.Get() : nullptr;
  return curve && curve->keys && curve->keyCount > 0;
}

f32 RX3_material_SplashQuorrel::ScalarAt(u32 k, f32 t) const {
  if (k >= kScalars) return 0.0f;
  if (HasCurve(k)) return m_Scalars[k].curve->Evaluate(t);
  // With a constant of 0.5 at clock 10, scalar 0 gives 0.5 while scalar 2 gives 5.
  return k < 2 ? m_Scalars[k].constant : m_Scalars[k].constant * t;
}

f32 RX3_material_SplashQuorrel::WrapClock(f32 clock, f32 period) {
  // Restarting from 0 keeps a NaN or infinite clock from staying that way through every later
  // addition.
  if (!std::isfinite(clock)) return 0.0f;
  // Written as a negated comparison so that a NaN period also falls back to the default.
  if (!(period > 0.0f) || !std::isfinite(period)) period = kDefaultWrap;
  // A clock equal to the period is kept, and a negative one is returned unchanged.
  if (!(clock > period)) return clock;
  // What subtracting the period until the clock fits leaves, in (0, period].
  const f32 rest = std::fmod(clock, period);
  // With period 256, a clock of 513 leaves 1. A clock of 512 leaves remainder 0 and becomes 256,
  // because repeated subtraction stops there: 256 is not above the period.
  return rest > 0.0f ? rest : period;
}

// FillVertexBlock sends the same period to the shader for the flip-book, so both sides work with
// one wrap point.
f32 RX3_material_SplashQuorrel::WrapPeriod() const {
  if ((m_Settings & kClockPeriodBit) && m_ClockPeriod > 0.0f && std::isfinite(m_ClockPeriod)) return m_ClockPeriod;
  return kDefaultWrap;
}

// In particle-time mode the row is zero, since the scalars then travel as the segment rows that
// ParticleSegments fills.
void RX3_material_SplashQuorrel::ScalarsRow(f32 row[4]) const {
  for (u32 k = 0; k < kScalars; ++k) row[k] = (m_Settings & kParticleTimeBit) ? 0.0f : ScalarAt(k, m_Clock);
}

// Turns a scalar into four straight pieces, each stored as y = slope * t + intercept. A piece from
// (0.25, 1) to (0.75, 3) gets slope 2 / 0.5 = 4 and intercept 1 - 0.25 * 4 = 0.
void RX3_material_SplashQuorrel::ParticleSegments(u32 k, f32 out[3][4]) const {
  f32 t[kSplashSegmentPoints];
  f32 y[kSplashSegmentPoints];
  if (HasCurve(k)) {
    const mth::Curve& curve = *m_Scalars[k].curve;
    // At most five keys are sampled; fewer repeat the last one.
    const u32 n = curve.keyCount < kSplashSegmentPoints ? curve.keyCount : kSplashSegmentPoints;
    for (u32 i = 0; i < kSplashSegmentPoints; ++i) {
      // HasCurve guarantees at least one key, so n - 1 cannot wrap below zero.
      const mth::CurveKey& key = curve.keys[i < n ? i : n - 1];
      t[i] = key.time;
      // Key values are fractions of the curve's range: with minY 2 and maxY 6, a key value of 0.25
      // becomes 3.
      y[i] = curve.minY + key.value * (curve.maxY - curve.minY);
    }
  } else {
    const f32 constant = k < kScalars ? m_Scalars[k].constant : 0.0f;
    for (u32 i = 0; i < kSplashSegmentPoints; ++i) {
      // Evenly spaced points from 0 to 1 with equal heights, so every slope is 0. Scalars 2 and 3
      // are not multiplied by time here, unlike in ScalarAt.
      t[i] = 0.25f * static_cast<f32>(i);
      y[i] = constant;
    }
  }
  for (u32 j = 0; j < 4; ++j) {
    const f32 d = t[j + 1] - t[j];
    // Repeated last keys end up here. Two keys at times 0 and 1 give the times 0, 1, 1, 1, 1: one
    // sloped piece, then three flat ones at the last value.
    if (std::fabs(d) <= kSplashFlatSegment) {
      out[0][j] = 0.0f;
      out[1][j] = y[j];
    } else {
      out[0][j] = (y[j + 1] - y[j]) / d;
      out[1][j] = y[j] - t[j] * out[0][j];
    }
  }
  // Three inner times are enough to tell four pieces apart; the first and last times are not
  // passed on.
  out[2][0] = t[1];
  out[2][1] = t[2];
  out[2][2] = t[3];
  out[2][3] = 0.0f;
}

// ---- conditions and flags ----

bool RX3_material_SplashQuorrel::RefractionOn() const {
  // Group 3 is required, while group 4 is an optional second texture that BuildDrawPackets checks
  // for itself.
  return (m_BlendMode == 1 || m_BlendMode == 3) && m_RefractionStrength > 0.0f && m_Groups[3].IsUsed();
}

bool RX3_material_SplashQuorrel::NoiseOn() const {
  return m_NoiseAmplitude[0] != 0.0f || m_NoiseAmplitude[1] != 0.0f || m_NoiseAmplitude[2] != 0.0f;
}

u32 RX3_material_SplashQuorrel::ComputeFlags() {
  u32 flags;
  if (m_BlendMode == 0) {
    flags = 0x60;
    // The same condition as DepthPacketsOn, so these bits appear together with the two depth
    // packets.
    if ((m_Settings & kAlphaTestBit) || NoiseOn()) flags |= 0x10000001;
  } else {
    flags = (m_Settings & kDiffuseLightingBit) ? 0x20000008u : 8u;
    if (m_Settings & kAlphaTestBit) flags |= 1;
    if (RefractionOn()) flags |= 0x4000000;
  }
  // The bit marks a curve driven by this material's own clock: the clock must run, particle time
  // must be off, and one scalar with a curve is enough.
  if ((m_Settings & kClockRunsBit) && !(m_Settings & kParticleTimeBit)) {
    for (u32 k = 0; k < kScalars; ++k)
      if (HasCurve(k)) {
        flags |= 0x800000;
        break;
      }
  }
  // Stored as well as returned, because GetDrawPackets derives each packet's flags from the
  // member.
  return m_Flags = flags;
}

u32 RX3_material_SplashQuorrel::GetDrawPacketCount() const {
  // Both flags date from the last build, so the count is current only after UpdateDrawPackets.
  // GetDrawPackets can return fewer, as it skips a slot without a packet.
  return 1 + (m_RefractionFlag ? 1 : 0) + (m_DepthPacketsFlag ? 2 : 0);
}

u32 RX3_material_SplashQuorrel::GetDrawPackets(GRD_DrawPacket** packets, u32* flags) {
  // Has to come first, since a rebuild can change both the packets and the flags that select them.
  UpdateDrawPackets();
  u32 count = 0;
  // Either output array may be null; the count is kept regardless. After a build at most three
  // entries are written, because refraction needs blend mode 1 or 3 and the depth packets need
  // mode 0.
  const auto list = [&](u32 slot, u32 clear) {
    GRD_DrawPacket* packet = GetDrawPacket(slot);
    if (!packet) return;
    if (packets) packets[count] = packet;
    if (flags) flags[count] = m_Flags & ~clear;
    ++count;
  };
  // Listed ahead of the main packet, which samples the back-buffer copy.
  if (m_RefractionFlag) list(3, 0x62);
  // For blend mode 0 with alpha test ComputeFlags gives 0x10000061. The main packet then keeps
  // 0x10000041, the first depth packet 0x10000021 and the second 0x10000001, so bits 0x40 and 0x20
  // each stay on a single packet.
  list(0, m_DepthPacketsFlag ? 0x22u : 0u);
  if (m_DepthPacketsFlag) {
    list(1, 0x4A);
    list(2, 0x68);
  }
  return count;
}

// ---- parameters ----

f32 RX3_material_SplashQuorrel::GetFloat(u32 id) const {
  if (id == kParamClock) return m_Clock;
  // Reads the evaluated scalar, not the stored constant, so with a curve present the result does
  // not reflect an earlier SetFloat.
  if (id >= kParamScalar0 && id < kParamScalar0 + kScalars) return ScalarAt(id - kParamScalar0, m_Clock);
  if (id == kParamAlpha) return m_Groups[0].values[3];
  // A value the stage knows but has no modifier for keeps the base answer.
  f32 value = RX3_Material::GetFloat(id);
  if ((id >> 16) == 0) m_StageA.GetFloat(id, &value);
  return value;
}

u32 RX3_material_SplashQuorrel::SetFloat(u32 id, f32 value) {
  if (id == kParamClock) {
    // Outside particle-time mode the clock and the scalars need no rebuild, because
    // UpdateDrawPackets rewrites their row on the next new frame.
    m_Clock = value;
  } else if (id >= kParamScalar0 && id < kParamScalar0 + kScalars) {
    // Setting scalar 2 to 0.5 and reading it back at clock 4 gives 2, as the constant is a rate
    // there.
    m_Scalars[id - kParamScalar0].constant = value;
  } else if (id == kParamAlpha) {
    m_Groups[0].values[3] = value;
  } else if ((id >> 16) == 0) {
    // Ids below 0x10000 that are not handled above belong to stage A. The method returns 1 even
    // for an id nobody takes.
    m_StageA.SetFloat(id, value);
  }
  return 1;
}

u32 RX3_material_SplashQuorrel::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  // Both ids name the colour of group 0, whose fourth component is also reachable as kParamAlpha.
  if (id != 1 && id != 0x10000) return RX3_Material::SetFloat4(id, x, y, z, w);
  f32* colour = m_Groups[0].values;
  colour[0] = x;
  colour[1] = y;
  colour[2] = z;
  colour[3] = w;
  return 1;
}

// ---- the file ----

bool RX3_material_SplashQuorrel::Load(StreamReader& reader, const DataFileHeader&) {
  // The reads follow the stream's order, which is neither the order of the members nor strictly
  // that of the versions. A field whose version test fails keeps its present value, and a short
  // stream leaves the fields read so far in place.
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version) || !in.U32(&m_Settings)) return false;
  // A forward build forbids smog and fog when these bits are missing, so older data gets them set
  // to keep both.
  if (version < 17) m_Settings |= kKeepSmogBit | kKeepFogBit;
  // Version 6 carries two groups, version 12 three and version 13 five; groups not in the stream
  // are left as they are.
  const u32 groups = version < 7 ? 2 : version < 13 ? 3 : 5;
  for (u32 i = 0; i < groups; ++i)
    if (!m_Groups[i].Load(in, false)) return false;
  if (version >= 1) {
    // Without a loader the keys are still read, which keeps the stream position right for the
    // constants between them.
    loa::Interface* loader = loa::GetInterface();
    for (Scalar& scalar : m_Scalars) {
      u32 key = 0;
      if (!in.U32(&key)) return false;
      // Every key is asked for; the loader answers the null key with no curve.
      if (loader) loader->Request(key, reinterpret_cast<u32*>(&scalar.curve), &LoadCurveReference, 0, 1);
      if (!in.F32(&scalar.constant)) return false;
    }
  }
  if (!in.U32(&m_BlendMode)) return false;
  if (version >= 18 && !in.U32(&m_SpriteLighting)) return false;
  // The four bytes after the period are stepped over and not kept.
  if (version >= 2 && (!in.F32(&m_ClockPeriod) || !in.Skip(4))) return false;
  if (version >= 3 && !in.F32(&m_ShadingF)) return false;
  if (version >= 4 && (!in.F32(&m_ShadingA) || !in.F32(&m_ShadingB) || !in.F32(&m_ShadingE))) return false;
  if (version >= 5) {
    if (!in.F32(&m_AnimationRate) || !in.F32(&m_FramesPerLine)) return false;
    if (version >= 11 && !in.F32(&m_LineCount)) return false;
  }
  if (version >= 6 && !m_StageA.Load(reader)) return false;
  // Replaces the value that versions 4 to 7 have just read, so it must stay behind that read and
  // behind the blend mode.
  if (version < 8 && m_BlendMode != 0 && !(m_Settings & kDiffuseLightingBit)) m_ShadingE = 1.0f;
  if (version >= 9 && (!in.F32(&m_ShadingC) || !in.F32(&m_ShadingD))) return false;
  if (version >= 10) {
    // Stored one whole vector after another, not interleaved by axis.
    for (f32* vector : {m_NoiseAmplitude, m_NoiseB, m_NoiseC})
      for (u32 i = 0; i < 3; ++i)
        if (!in.F32(&vector[i])) return false;
  }
  if (version >= 13) {
    if (!in.F32(&m_RefractionStrength) || !m_StageB.Load(reader) || !m_StageC.Load(reader)) return false;
    if (version >= 14 && !in.U32(&m_RefractionOnly)) return false;
    if (version >= 15 && !in.U32(&m_RefractionMask)) return false;
  }
  // Introduced before the refraction block by version number but stored after it, so moving this
  // read up would misread version 13 and later.
  if (version >= 12 && !in.U32(&m_SecondUV)) return false;
  if (version >= 16 && (!in.F32(&m_FadeA) || !in.F32(&m_FadeB))) return false;
  // Waits until the blend mode is known, and also undoes the bits that the version test at the top
  // may have set.
  if (m_BlendMode == 0) m_Settings &= ~(kKeepSmogBit | kKeepFogBit | kDepthTransparencyBit);
  return true;
}

// ---- the packets ----

void RX3_material_SplashQuorrel::FillVertexBlock() {
  // Rows that belong to disabled features stay zero instead of keeping values from an earlier
  // build.
  for (auto& row : m_Vertex)
    for (f32& value : row) value = 0.0f;
  ScalarsRow(m_Vertex[0]);
  const f32 framesPerLine = SplashDivisor(m_FramesPerLine);
  const f32 lines = SplashDivisor(m_LineCount);
  if (m_Settings & kFlipBookBit) {
    // Rows are addressed by register number less the base, so register 18 is row 1.
    f32* row = m_Vertex[18 - kVertexRegister];
    // The product uses the raw values while the reciprocals go through SplashDivisor. With 16
    // frames and 4 lines the rows hold 64, 1/16, 1/4 and 1/64.
    row[0] = m_FramesPerLine * m_LineCount;
    row[1] = 1.0f / framesPerLine;
    row[2] = WrapPeriod();
    row[3] = m_AnimationRate;
    f32* lineRow = m_Vertex[22 - kVertexRegister];
    lineRow[0] = m_LineCount;
    lineRow[1] = 1.0f / lines;
    lineRow[2] = 1.0f / (framesPerLine * lines);
    lineRow[3] = 0.0f;
  }
  // SharedSetup reads this flag for the noise defines, so the vertex block must be filled before
  // any packet is set up.
  m_NoiseFlag = NoiseOn() ? 1u : 0u;
  if (m_NoiseFlag) {
    f32* c = m_Vertex[19 - kVertexRegister];
    f32* amplitude = m_Vertex[20 - kVertexRegister];
    f32* b = m_Vertex[21 - kVertexRegister];
    for (u32 i = 0; i < 3; ++i) {
      c[i] = m_NoiseC[i];
      amplitude[i] = m_NoiseAmplitude[i];
      b[i] = m_NoiseB[i] * kInverseTwoPi;
    }
    c[3] = 0.0f;
    // The two setting bits work in opposite senses: a set bit gives 0 here, and a set bit gives 1
    // in the line below.
    amplitude[3] = (m_Settings & kNoiseAmplitudeWBit) ? 0.0f : -100000.0f;
    b[3] = (m_Settings & kNoiseBWBit) ? 1.0f : 0.0f;
  }
  f32* fade = m_Vertex[23 - kVertexRegister];
  fade[0] = 1.0f / SplashDivisor(m_FadeA);
  // Limited to at least 1 and then negated: 0.25 becomes -1, and 3 becomes -3.
  fade[1] = -(m_FadeB > 1.0f ? m_FadeB : 1.0f);
  // Each scalar takes three registers from 24 on. Scalar 3 fills 33 to 35, and 35 - 17 = 18 is the
  // last of the 19 rows that VertexRows reports in this mode.
  if (m_Settings & kParticleTimeBit)
    for (u32 k = 0; k < kScalars; ++k) {
      f32 segments[3][4];
      ParticleSegments(k, segments);
      for (u32 r = 0; r < 3; ++r)
        for (u32 i = 0; i < 4; ++i) m_Vertex[24 - kVertexRegister + 3 * k + r][i] = segments[r][i];
    }
}

void RX3_material_SplashQuorrel::FillPixelBlock(f32 rows[kPixelRows][4]) const {
  // The scale depends on the path: forward modes multiply this value by 4, and mode 0 multiplies
  // the next one by 0.01.
  rows[0][0] = m_ShadingA * (m_BlendMode != 0 ? 4.0f : 1.0f);
  rows[0][1] = m_ShadingB * (m_BlendMode == 0 ? 0.01f : 1.0f);
  rows[0][2] = m_ShadingD;
  rows[0][3] = m_ShadingC * 0.25f;
  rows[1][0] = 1.0f / SplashDivisor(m_FramesPerLine);
  rows[1][1] = -1.0f;
  rows[1][2] = m_ShadingE;
  rows[1][3] = m_ShadingF;
  for (u32 i = 0; i < 4; ++i) rows[2][i] = m_Groups[0].values[i];
  rows[3][0] = m_Groups[4].values[3];
  rows[3][1] = m_RefractionStrength;
  rows[3][2] = 0.0f;
  rows[3][3] = 0.0f;
}

void RX3_material_SplashQuorrel::SharedSetup(GRD_DrawPacket* packet, GRD_DefineMask& vs, GRD_DefineMask& ps) {
  const RX3_MatTemplate* registrar = GetTemplate();
  // Without a template the masks come back empty, so the packet is still set up, with no defines
  // from here.
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  const auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_Texture* white = renderer ? renderer->GetWhiteTexture() : nullptr;
  // An unused group 0 falls back to white, so sampler 0 still has a texture when a renderer
  // exists.
  SplashBind(packet, 0, m_Groups[0].IsUsed() ? m_Groups[0].texture.Get() : white);
  if (RX3_WritePacketUVTransform(packet, m_StageA, 0) && SplashTransformActive(packet)) vs |= define(kUVTransform);
  packet->SetVertexConstants(kVertexRegister, &m_Vertex[0][0], VertexRows());

  if (m_Settings & kParticleTimeBit) vs |= define(kParticleTime);
  if (m_Settings & kAlphaTestBit) ps |= define(kAlphaTest);
  if (m_Settings & kNoVertexColorBit) vs |= define(kDontUseVertexColorRGB);
  // Value 2 sets the no-normal define for both shaders and the half-normal one for the pixel
  // shader alone; value 1 sets half-normal for both.
  if (m_SpriteLighting == 2) {
    both(define(kSpriteLightingNoNormal));
    ps |= define(kSpriteLightingHalfNormal);
  } else if (m_SpriteLighting == 1) {
    both(define(kSpriteLightingHalfNormal));
  }
  if (m_NoiseFlag) {
    if (m_NoiseAmplitude[0] != 0.0f) vs |= define(kGeomNoiseX);
    if (m_NoiseAmplitude[1] != 0.0f) vs |= define(kGeomNoiseY);
    if (m_NoiseAmplitude[2] != 0.0f) vs |= define(kGeomNoiseZ);
  }
  // The blend and line defines depend on the flip-book, and a line count of exactly 1 needs no
  // line define.
  if (m_Settings & kFlipBookBit) {
    both(define(kAnimatedTexture));
    if (m_Settings & kFlipBookBlendBit) both(define(kAnimatedBlend));
    if (m_LineCount != 1.0f) both(define(kAnimatedLines));
  }
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  // The masks are not added here. The caller extends or trims them, adds them to the packet and
  // then calls Finish.
  RX3_FinishMaterialPacket(packet, this);
}

void RX3_material_SplashQuorrel::BuildDrawPackets() {
  const bool refraction = RefractionOn();
  m_RefractionFlag = refraction ? 1u : 0u;
  const bool secondRefraction = refraction && m_Groups[4].texture;
  const u32 stageSlots = SplashTransformed(m_StageA) ? 1u : 0u;
  const GRD_TextureSlotDesc slots[3] = {SplashSlotDesc(m_StageA), SplashSlotDesc(m_StageB), SplashSlotDesc(m_StageC)};
  // Slot numbers are fixed as A = 0, B = 1 and C = 2, so a refracting packet reserves slot 0 even
  // when stage A has no transform.
  const u32 mainSlots = refraction ? (secondRefraction ? 3u : 2u) : stageSlots;
  FillVertexBlock();
  f32 pixel[kPixelRows][4];
  FillPixelBlock(pixel);
  const u32 rows = VertexRows();

  const RX3_MatTemplate* registrar = GetTemplate();
  const auto define = [registrar](u32 index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };
  const auto technique = [registrar](u32 index) {
    return registrar ? registrar->GetTechnique(index) : GRD_TechniqueID::kNone;
  };
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_Texture* white = renderer ? renderer->GetWhiteTexture() : nullptr;
  GRD_SamplerState* presetSampler = renderer ? renderer->GetSamplerPreset(kSplashSamplerPreset) : nullptr;

  const GRD_DrawPacket::Request mainRequest = {6, rows, kPixelRows, 0, 0, mainSlots, mainSlots ? slots : nullptr,
                                               kSplashMainDataBytes};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, mainRequest);
  if (!packet) {
    // Without a main packet the other slots are emptied and both flags cleared, so no packet from
    // an earlier build stays listed.
    for (u32 slot = 1; slot < 4; ++slot) SetDrawPacket(slot, nullptr);
    m_RefractionFlag = 0;
    m_DepthPacketsFlag = 0;
    return;
  }
  GRD_DefineMask vs, ps;
  const auto both = [&vs, &ps](const GRD_DefineMask& mask) {
    vs |= mask;
    ps |= mask;
  };
  SharedSetup(packet, vs, ps);
  if (m_Settings & kNearFadeBit) vs |= define(kNearFade);
  if (m_Settings & kAngularFadeBit) vs |= define(kAngularFade);
  GRD_PacketData::LightBlock instanceColours;
  instanceColours.reg = kInstanceColourRegister;
  instanceColours.unused[0] = kSplashInstanceColourSide;
  packet->AddData(instanceColours);
  if (refraction) {
    // SharedSetup tested the transform block when slot 0 was its only written slot, so the test is
    // repeated once slots 1 and 2 are in.
    RX3_WritePacketUVTransform(packet, m_StageB, 1);
    if (secondRefraction) RX3_WritePacketUVTransform(packet, m_StageC, 2);
    if (SplashTransformActive(packet)) vs |= define(kUVTransform);
  }
  if (m_SecondUV) vs |= define(kUV2Details);
  const RX3_QuorrelTextureGroup& normal = m_Groups[1];
  const bool forward = m_BlendMode != 0;
  // Mode 0 takes a normal map whenever there is one; a forward material takes it only with diffuse
  // or specular lighting on.
  if (normal.IsUsed() && (!forward || (m_Settings & (kDiffuseLightingBit | kSpecularLightingBit)))) {
    SplashBind(packet, 1, normal.texture.Get());
    if (normal.texture->GetFormat() == kFormatBC5) ps |= define(kNormalMapBC5);
    both(define(kBumpTexture));
  } else {
    // The built-in normal texture takes sampler 1 instead, and the bump define stays off.
    SplashBind(packet, 1, renderer ? renderer->GetBuiltinTexture(kSplashNormalBuiltin) : nullptr);
  }
  if (m_Groups[2].IsUsed()) {
    SplashBind(packet, 2, m_Groups[2].texture.Get());
    ps |= define(kEncoded);
  }
  // Stays 0 for mode 0, for a refracting material and for a mode above kForwardModes.
  u32 preset = 0;
  if (!forward) {
    packet->technique.technique = technique(kTechGBuffer);
  } else {
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSmog], false, !(m_Settings & kKeepSmogBit));
    RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseFog], true, !(m_Settings & kKeepFogBit));
    if (m_Settings & kDiffuseLightingBit) both(define(kDiffuseLighting));
    if (m_Settings & kSpecularLightingBit) both(define(kSpecularLighting));
    if (!(m_Settings & kKeepBoxEnvBit)) {
      RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv0], true, true);
      RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kBoxEnv1], true, true);
    }
    if (m_Settings & kLightingToAlphaBit) both(define(kLightingToAlpha));
    if (m_Settings & kInstanceColorBit) both(define(kInstanceColor));
    both(define(kAlphaBlend));
    if (m_Settings & kDepthTransparencyBit) both(define(kDepthTransparency));
    // With neither kind of lighting enabled, the SH define is ruled out as well.
    if (!(m_Settings & (kDiffuseLightingBit | kSpecularLightingBit)))
      RX3_ForbidPacketDefines(packet, RX3_GlobalDefineMasks[RX3_kUseSh], false, true);
    packet->technique.technique = technique(refraction && m_RefractionOnly ? kTechOnlyRefract : kTechForward);
    if (refraction) {
      if (m_BlendMode == 3) ps |= define(kRefractionAddAlpha);
      if (m_RefractionMask) ps |= define(kRefractionMask);
    } else if (m_BlendMode <= kForwardModes) {
      // Mode 0 never reaches this branch, so the subtraction cannot wrap: mode 1 gives 37 + 1 - 1
      // = 37.
      preset = kFirstForwardPreset + m_BlendMode - 1;
    }
  }
  packet->SetBlendState(renderer ? renderer->GetBlendState(preset) : nullptr);
  packet->SetPixelConstants(kPixelRegister, &pixel[0][0], kPixelRows);
  if (refraction) {
    both(define(kRefraction1));
    SplashBind(packet, 3, m_Groups[3].texture.Get());
    if (m_Groups[4].texture) {
      both(define(kRefraction2));
      SplashBind(packet, 4, m_Groups[4].texture.Get());
    } else {
      // Sampler 4 gets white when there is no second refraction texture, and the second refraction
      // define stays off.
      SplashBind(packet, 4, white);
    }
    GRD_PacketData::PassTexture backBuffer;
    backBuffer.stage = kRefractionSampler;
    backBuffer.index = 1;
    backBuffer.sampler = presetSampler;
    packet->AddData(backBuffer);
    if (m_RefractionOnly) {
      // Only the refraction is drawn: no lighting, encoding or bump (the textures stay bound).
      GRD_DefineMask gone = define(kDiffuseLighting);
      gone |= define(kSpecularLighting);
      gone |= define(kEncoded);
      gone |= define(kBumpTexture);
      // Done after every define has been collected and before the masks go into the packet;
      // earlier, the ORs above would restore the bits.
      SplashRemove(vs, gone);
      SplashRemove(ps, gone);
    }
  }
  RX3_AddPacketDefines(packet, vs, ps);
  packet->Finish();

  const GRD_DrawPacket::Request depthRequest = {1, rows, 0, 0, 0, stageSlots, stageSlots ? slots : nullptr,
                                                kSplashDepthDataBytes};
  // Follows the condition, not the outcome of acquiring. A depth packet that could not be acquired
  // leaves its slot empty, and GetDrawPackets skips it.
  m_DepthPacketsFlag = DepthPacketsOn() ? 1u : 0u;
  for (u32 slot = 1; slot <= 2; ++slot) {
    GRD_DrawPacket* depth = m_DepthPacketsFlag ? AcquireDrawPacket(slot, depthRequest) : nullptr;
    if (!depth) {
      SetDrawPacket(slot, nullptr);
      continue;
    }
    GRD_DefineMask depthVs, depthPs;
    SharedSetup(depth, depthVs, depthPs);
    // The shadow-map define is the one difference between the two depth packets.
    if (slot == 2) {
      depthVs |= define(kShadowMap);
      depthPs |= define(kShadowMap);
    }
    depth->technique.technique = technique(kTechZOnly);
    RX3_AddPacketDefines(depth, depthVs, depthPs);
    depth->Finish();
  }

  const GRD_DrawPacket::Request copyRequest = {2, rows, 0, 0, 0, stageSlots, stageSlots ? slots : nullptr,
                                               kSplashCopyDataBytes};
  GRD_DrawPacket* copy = refraction ? AcquireDrawPacket(3, copyRequest) : nullptr;
  // Also the normal way out for a material that does not refract; clearing the flag keeps slot 3
  // out of the count and the list.
  if (!copy) {
    SetDrawPacket(3, nullptr);
    m_RefractionFlag = 0;
    return;
  }
  // The state records come in pairs, an ordinary one and a tail one: index 1 with index 0, then
  // the chosen depth state with a default-constructed one.
  GRD_PacketData::StateBlock before;
  before.index = 1;
  copy->AddData(before);
  GRD_PacketData::StateBlock after;
  after.index = 0;
  copy->AddData(GRD_PacketData::AsTail(after));
  GRD_PacketData::DepthState depthState;
  depthState.state = renderer ? renderer->GetDepthStencilState(4, 0) : nullptr;
  copy->AddData(depthState);
  GRD_PacketData::DepthState restore;
  copy->AddData(GRD_PacketData::AsTail(restore));
  copy->SetBlendState(renderer ? renderer->GetBlendState(0) : nullptr);
  // Fresh masks keep the main packet's lighting and refraction defines out of the copy.
  GRD_DefineMask copyVs, copyPs;
  SharedSetup(copy, copyVs, copyPs);
  GRD_PacketData::PassTexture copied;
  copied.stage = kRefractionSampler;
  copied.index = 2;
  copied.sampler = presetSampler;
  copy->AddData(copied);
  copy->technique.technique = technique(kTechBackBufferCopy);
  RX3_AddPacketDefines(copy, copyVs, copyPs);
  copy->Finish();
}

u32 RX3_material_SplashQuorrel::UpdateDrawPackets() {
  // A stale packet is rebuilt whenever asked; the clock moves once per renderer frame.
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 frame = renderer ? renderer->GetSceneCounter() : 0;
  // Without a renderer the frame is 0, which equals the initial value, so the clock of a fresh
  // material stands still.
  if (frame == m_LastUpdateFrame) return 1;
  m_LastUpdateFrame = frame;
  // A hidden material keeps its clock where it is, but its row is still written below.
  if (!(m_Settings & kParticleTimeBit) && !IsHidden()) {
    if (m_Settings & kClockRunsBit) m_Clock += renderer ? renderer->GetFrameTime() : 0.0f;
    // Applied even when the clock does not run, so a value set from outside is brought into range
    // too.
    m_Clock = WrapClock(m_Clock, WrapPeriod());
  }
  f32 row[4];
  ScalarsRow(row);
  // Keeps the stored block equal to what the packets receive, for readers of GetVertexBlock.
  for (u32 i = 0; i < 4; ++i) m_Vertex[0][i] = row[i];
  for (u32 slot = 0; slot < 3; ++slot) {
    // Slots 1 and 2 matter only while depth packets are in use; the main packet is patched in
    // either case.
    if (slot > 0 && !m_DepthPacketsFlag) break;
    if (GRD_DrawPacket* packet = GetDrawPacket(slot)) packet->UpdateVertexConstants(0, row, 1);
  }
  return rebuilt;
}
