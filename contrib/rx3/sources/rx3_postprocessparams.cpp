/*
 * Fills, copies, loads and mixes the post-process settings of a viewport, kept as numbered 32-bit
 * cells plus blocks for curves, shake and mask. Two ways of mixing exist: the Blend methods go
 * from one record to another by a factor, while the Accumulate methods add weighted records onto a
 * block that was zeroed first. Curves and mask textures sit in 32-bit slots and are use-counted,
 * so assignments, copies and releases must stay balanced. The stream loader reads by version and
 * may stop part-way, leaving the record partly filled.
 */
#include "contrib/rx3/sources/rx3_postprocessparams.h"

#include "contrib/rx3/sources/rx3_renderparams.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/interface.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

namespace {

mth::Curve* PostFxCurveOf(u32 ref) { return static_cast<mth::Curve*>(Keel::FromRef32(ref)); }

// Re-points a curve reference: the old curve loses a use, the new one gains one.
void PostFxAssignCurve(u32& slot, mth::Curve* curve) {
  // Assign works on a full pointer, so the slot is unpacked, changed and packed again; without the
  // write-back the slot would still name the old curve.
  mth::Curve* held = PostFxCurveOf(slot);
  mth::Curve::Assign(held, curve);
  slot = Keel::ToRef32(held);
}

// Clears the slot after dropping its use, so a second release of the same slot finds nothing to
// drop.
void PostFxReleaseCurve(u32& slot) {
  mth::Curve* held = PostFxCurveOf(slot);
  if (held) mth::Curve::Release(held);
  slot = 0;
}

void PostFxReleaseTexture(u32& slot) {
  if (RX3_Texture* texture = static_cast<RX3_Texture*>(Keel::FromRef32(slot))) RX3_TextureTable::Release(texture);
  slot = 0;
}

// A stored key fills the slot once the loading service has the resource; the null and the
// invalid key request nothing.
void PostFxRequest(u32 key, u32* slot, loa::Loader loader) {
  // The service gets the slot's address, so the record must stay where it is until the resource
  // has arrived. Without a service the slot keeps what it held.
  if (key == NullResourceKey || key == InvalidResourceKey) return;
  if (loa::Interface* service = loa::GetInterface()) service->Request(key, slot, loader, 0, 1);
}

// The factor is not clamped: an x outside 0 to 1 extrapolates.
f32 PostFxLerp(f32 a, f32 b, f32 x) { return a + (b - a) * x; }

// Rounds to a colour byte and clamps it to 0 to 255. With the default rounding mode ties go to the
// even number, so 127.5 gives 128 and 126.5 gives 126.
u32 PostFxChannel(f32 value) {
  const f32 rounded = std::nearbyint(value);
  // Written as a negated comparison so that NaN, like a negative value, gives 0 and never reaches
  // the integer conversion.
  if (!(rounded > 0.0f)) return 0;
  return rounded >= 255.0f ? 255u : static_cast<u32>(rounded);
}

// The members of the main block that blending lerps: P10 to P33, P35 to P38, P43 to P49.
bool PostFxIsLerpedMain(u32 n) { return (n >= 10 && n <= 33) || (n >= 35 && n <= 38) || (n >= 43 && n <= 49); }

// The f32 times of the 16 keys of an accumulation curve.
void PostFxKeyTimes(f32 times[RX3_PostFXCurveBlock::kSamples]) {
  // Repeated addition of a rounded fifteenth drifts a little, so the last key is set to exactly 1
  // instead of being summed.
  f32 t = 0.0f;
  for (u32 k = 0; k + 1 < RX3_PostFXCurveBlock::kSamples; ++k) {
    times[k] = t;
    t += 0.06666667f;
  }
  times[RX3_PostFXCurveBlock::kSamples - 1] = 1.0f;
}

// A cell number, as P and SetF take it, with the f32 to store there.
struct PostFxDefault {
  u8 n;
  f32 value;
};

}  // namespace

// Mixes the four bytes of two packed colours separately, so the channel order does not matter. A
// byte going from 0x00 to 0xFF at x 0.5 is 127.5 and rounds to 0x80.
u32 RX3_LerpColour(u32 a, u32 b, f32 x) {
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const f32 ca = static_cast<f32>((a >> shift) & 0xFF), cb = static_cast<f32>((b >> shift) & 0xFF);
    out |= PostFxChannel(ca + x * (cb - ca)) << shift;
  }
  return out;
}

// ---- curve block ----

mth::Curve* RX3_PostFXCurveBlock::SetA(u32 i) const { return PostFxCurveOf(setA[i]); }
mth::Curve* RX3_PostFXCurveBlock::SetB(u32 i) const { return PostFxCurveOf(setB[i]); }
mth::Curve* RX3_PostFXCurveBlock::SetC(u32 i) const { return PostFxCurveOf(setC[i]); }

// Leaves the setC accumulation curves in place, so ResetForAccumulation can use them again;
// ReleaseReferences is what lets them go. Flag and value bits outside the two masks are kept too.
void RX3_PostFXCurveBlock::Reset() {
  for (u32 i = 0; i < 4; ++i) {
    PostFxAssignCurve(setA[i], nullptr);
    PostFxAssignCurve(setB[i], nullptr);
  }
  flags &= ~kResetBits;
  value &= ~kValueMask;
  desaturation = colorRemapStrength = curveBlend = 1.0f;
}

// Unlike Reset it leaves value alone, and of the flags it clears just the transition bit and bits
// 4 to 7.
void RX3_PostFXCurveBlock::ClearTransition() {
  for (u32 i = 0; i < 4; ++i) {
    PostFxAssignCurve(setA[i], nullptr);
    PostFxAssignCurve(setB[i], nullptr);
  }
  flags &= ~(kTransition | 0xF0u);
  desaturation = colorRemapStrength = curveBlend = 1.0f;
}

// The copy shares the curves instead of duplicating them. That includes setC, so what is later
// accumulated into those curves shows in both blocks.
void RX3_PostFXCurveBlock::CopyFrom(const RX3_PostFXCurveBlock& other) {
  if (&other == this) return;
  for (u32 i = 0; i < 4; ++i) {
    PostFxAssignCurve(setA[i], other.SetA(i));
    PostFxAssignCurve(setB[i], other.SetB(i));
    PostFxAssignCurve(setC[i], other.SetC(i));
  }
  desaturation = other.desaturation;
  colorRemapStrength = other.colorRemapStrength;
  curveBlend = other.curveBlend;
  flags = (flags & ~kResetBits) | (other.flags & kResetBits);
  value = (value & ~kValueMask) | (other.value & kValueMask);
}

// Makes a block that moves from a to b: setA gets the curves of b, setB those of a, and curveBlend
// tells how far the move is. With different curves and x 0.25, both sets are filled and
// kTransition is on; at x 1, or with the same curves, only setA remains.
void RX3_PostFXCurveBlock::Blend(const RX3_PostFXCurveBlock& a, const RX3_PostFXCurveBlock& b, f32 x) {
  const u32 wasTransition = flags & kTransition;
  curveBlend = x;
  bool differ = false;
  // Compares references, not keys: two separate curves of the same shape count as different and
  // start a transition.
  for (u32 i = 0; i < 4; ++i) differ = differ || a.setA[i] != b.setA[i];
  // Copies first: this block may be a or b.
  mth::Curve* fromA[4];
  mth::Curve* fromB[4];
  for (u32 i = 0; i < 4; ++i) {
    fromA[i] = a.SetA(i);
    fromB[i] = b.SetA(i);
  }
  const f32 af1 = a.desaturation, af2 = a.colorRemapStrength, bf1 = b.desaturation, bf2 = b.colorRemapStrength;
  const u32 aFlags = a.flags, bFlags = b.flags;
  if (differ && x < 1.0f) {
    flags |= kTransition;
    // setB is filled before setA changes. If this block is a, setA may hold the last use of these
    // curves, and dropping it first would leave fromA pointing at freed curves.
    for (u32 i = 0; i < 4; ++i) PostFxAssignCurve(setB[i], fromA[i]);
  } else {
    flags &= ~kTransition;
    for (u32 i = 0; i < 4; ++i) PostFxAssignCurve(setB[i], nullptr);
  }
  for (u32 i = 0; i < 4; ++i) PostFxAssignCurve(setA[i], fromB[i]);
  desaturation = PostFxLerp(af1, bf1, x);
  colorRemapStrength = PostFxLerp(af2, bf2, x);
  flags = (flags & ~kSwitchBits) | (bFlags & kSwitchBits);
  // Marks a change when the transition has started or ended with this call, or when b itself is
  // marked. The mark of a alone does not carry over.
  if (wasTransition != (flags & kTransition) || (bFlags & kChanged)) flags |= kChanged;
  else flags &= ~kChanged;
  // A low byte above 15 means that at least one of bits 4 to 7 is set: 0x10 passes, 0x0F does not.
  // The copies are tested because this block's own flags have been rewritten by now.
  if ((aFlags & 0xFF) > 15 || (bFlags & 0xFF) > 15) flags |= kBlendedAccumulated;
  else flags &= ~kBlendedAccumulated;
}

// Prepares the block for Accumulate, which only adds: the factors start at 0, not at the 1 that
// Reset gives, and the setC curves are flattened to 0. Call it before the first source of each
// sum.
void RX3_PostFXCurveBlock::ResetForAccumulation() {
  for (u32 i = 0; i < 4; ++i) {
    PostFxAssignCurve(setA[i], nullptr);
    PostFxAssignCurve(setB[i], nullptr);
  }
  flags &= ~(kTransition | 0x1F0u);
  desaturation = colorRemapStrength = curveBlend = 0.0f;
  for (u32& slot : setC) {
    // A curve from an earlier sum is used again; only its keys are rewritten below.
    if (slot) continue;
    mth::CurveKey* keys = mth::Curve::AllocateKeys(kSamples);
    mth::Curve* curve = keys ? static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4)) : nullptr;
    // If either allocation fails the slot stays empty, and Accumulate then passes over that curve.
    if (!curve) {
      mem::AllocatorFree(keys);
      continue;
    }
    *curve = mth::Curve{0.0f, 1.0f, 0.0f, 1.0f, kSamples, keys, 0, -1.0f, nullptr};
    // The curve is registered only when both services exist; the slot takes it either way.
    if (big::Interface* files = big::GetInterface()) {
      if (loa::Interface* loader = loa::GetInterface())
        loader->RegisterAs(files->GenerateKey(), curve, &LoadCurveReference);
    }
    slot = Keel::ToRef32(curve);
  }
  f32 times[kSamples];
  PostFxKeyTimes(times);
  for (u32 i = 0; i < 4; ++i) {
    mth::Curve* curve = SetC(i);
    // The loop below writes kSamples keys, so a curve with fewer must be left out.
    if (!curve || !curve->keys || curve->keyCount < kSamples) continue;
    for (u32 k = 0; k < kSamples; ++k) {
      mth::CurveKey& key = curve->keys[k];
      // Times are rewritten along with the values, so key k stands at the same time at which
      // Accumulate samples its sources.
      key.time = times[k];
      key.value = 0.0f;
      key.mode = k + 1 < kSamples ? (key.mode & ~0xFFFFu) | 1u : 0u;
    }
  }
}

// Adds b with weight x, without dividing by the sum of the weights, so the caller must pass
// weights that add up to 1 to get an average. Desaturations of 1.0 and 0.5 with weights 0.25 and
// 0.75 give 0.625.
void RX3_PostFXCurveBlock::Accumulate(const RX3_PostFXCurveBlock& b, f32 x) {
  desaturation += x * b.desaturation;
  colorRemapStrength += x * b.colorRemapStrength;
  f32 times[kSamples];
  PostFxKeyTimes(times);
  for (u32 i = 0; i < 4; ++i) {
    const mth::Curve* source = b.SetA(i);
    mth::Curve* target = SetC(i);
    if (!source || !target || !target->keys || target->keyCount < kSamples) continue;
    // Sampling the source at fixed times lets curves with different keys be added key by key.
    for (u32 k = 0; k < kSamples; ++k) target->keys[k].value += x * source->Evaluate(times[k]);
    // Records that this curve received input; FillMissing uses only accumulators with this bit.
    flags |= 1u << (kAccumulatedShift + i);
  }
}

// Run after the last Accumulate: an empty setA slot whose accumulator received input takes that
// curve, while a slot already set is kept. Answers whether at least one slot was filled.
bool RX3_PostFXCurveBlock::FillMissing() {
  bool filled = false;
  for (u32 i = 0; i < 4; ++i) {
    if (setA[i] || !(flags & (1u << (kAccumulatedShift + i)))) continue;
    PostFxAssignCurve(setA[i], SetC(i));
    filled = true;
  }
  return filled;
}

void RX3_PostFXCurveBlock::ReleaseReferences() {
  for (u32 i = 0; i < 4; ++i) {
    PostFxAssignCurve(setA[i], nullptr);
    PostFxAssignCurve(setB[i], nullptr);
    PostFxReleaseCurve(setC[i]);
  }
}

// ---- curve and mask parameters ----

void RX3_PostProcessEffectParams::SetDefaults() {
  // Must come before shakeLoaded is cleared, because its kHoldsCurves bit tells whether the curve
  // slots own uses to give back.
  ReleaseReferences();
  static constexpr f32 kValues[12] = {1.5f, 0.5f, 3.0f, 7.0f, 5.0f, 1.0f, 1.0f, 1.0f, 10.0f, 10.0f, 40.0f, 10.0f};
  std::memcpy(values, kValues, sizeof(values));
  shakePeriod = shakeColor = 0;
  shakeReset = 1;
  shakeLoaded = 0;
  shakeViewMask = 0;
}

void RX3_PostProcessEffectParams::ReleaseReferences() {
  shakeTexture = 0;
  // Without the bit the slots own no use, so they are only zeroed below.
  if (shakeLoaded & kHoldsCurves) {
    for (u32& k : curves) PostFxReleaseCurve(k);
  }
  for (u32& k : curves) k = 0;
  shakeLoaded &= ~kHoldsCurves;
}

RX3_PostProcessEffectParams& RX3_PostProcessEffectParams::CopyFrom(const RX3_PostProcessEffectParams& other) {
  if (&other == this) return *this;
  std::memcpy(values, other.values, sizeof(values));
  shakePeriod = other.shakePeriod;
  shakeColor = other.shakeColor;
  shakeTexture = other.shakeTexture;
  shakeReset = other.shakeReset;
  // Curves this block does not hold are not its to release.
  if (!(shakeLoaded & kHoldsCurves))
    for (u32& k : curves) k = 0;
  // When the other block does not hold its curves, its slots are not read as references, and this
  // block ends up with none.
  const bool holds = (other.shakeLoaded & kHoldsCurves) != 0;
  for (u32 i = 0; i < 4; ++i) PostFxAssignCurve(curves[i], holds ? PostFxCurveOf(other.curves[i]) : nullptr);
  // Copied after the slots are assigned, as the test above needs the bit as it was for the old
  // curves.
  shakeLoaded = (shakeLoaded & ~kHoldsCurves) | (other.shakeLoaded & kHoldsCurves);
  shakeViewMask = other.shakeViewMask;
  return *this;
}

void RX3_PostFXMaskParams::Reset() {
  word = 1;
  vignetteParam0 = vignetteParam1 = 1.0f;
  vignetteCenter = vignetteWidth = 0.5f;
  PostFxReleaseTexture(textureA);
  PostFxReleaseTexture(textureB);
}

RX3_PostFXMaskParams& RX3_PostFXMaskParams::CopyFrom(const RX3_PostFXMaskParams& other) {
  if (&other == this) return *this;
  word = other.word;
  vignetteParam0 = other.vignetteParam0;
  vignetteParam1 = other.vignetteParam1;
  vignetteCenter = other.vignetteCenter;
  vignetteWidth = other.vignetteWidth;
  for (auto [mine, theirs] : {std::pair<u32*, u32>{&textureA, other.textureA}, {&textureB, other.textureB}}) {
    // An equal slot already has its use. Releasing it first could drop the last one before it is
    // added again.
    if (*mine == theirs) continue;
    PostFxReleaseTexture(*mine);
    *mine = theirs;
    if (theirs) {
      if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(Keel::FromRef32(theirs));
    }
  }
  return *this;
}

// ---- the record ----

RX3_PostProcessParams::RX3_PostProcessParams() {
  // Zeroing comes first because SetDefaults releases whatever the reference slots hold, and they
  // must read as empty.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // This cell (P94), enableMask and P86 to P89 are seeded here because SetDefaults does not touch
  // them; calling SetDefaults later keeps their current values.
  fullScreenColor[0] = 1;
  enableMask = 0;
  static constexpr f32 kG8Tail[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
  for (u32 i = 0; i < 4; ++i) SetF(86 + i, kG8Tail[i]);
  SetDefaults();
}

// Maps a cell number to its block: P(60) is noise[0] and P(78) is glitch[3]. The tests rely on
// running in ascending order. n must be 1 to 97: 0 would wrap to an index far outside dof, and
// anything above 97 lands on aberrationAmount.
u32& RX3_PostProcessParams::P(u32 n) {
  if (n >= 1 && n <= 49) return main[n - 1];
  if (n <= 58) return dof[n - 50];
  if (n == 59) return refractionFlags;
  if (n <= 62) return noise[n - 60];
  if (n <= 66) return remanence[n - 63];
  if (n <= 70) return zoomBlur[n - 67];
  if (n <= 74) return boxBlur[n - 71];
  if (n <= 81) return glitch[n - 75];
  if (n <= 89) return extendedZoomBlur[n - 82];
  if (n <= 93) return carried[n - 90];
  if (n <= 96) return fullScreenColor[n - 94];
  return aberrationAmount;
}

mth::Curve* RX3_PostProcessParams::P34Curve() const { return PostFxCurveOf(p34Curve); }

void RX3_PostProcessParams::SetMainDefaults() {
  PostFxReleaseCurve(p34Curve);
  // Cells that the table below leaves out, such as P13 and P40, keep this 0.
  std::memset(main, 0, sizeof(main));
  P(1) = P(2) = 1;
  static constexpr PostFxDefault kMain[] = {
      {10, 0.2125f}, {11, 0.7154f}, {12, 0.0721f}, {14, 0.75f}, {15, 0.75f}, {16, 0.75f}, {17, 0.65f},
      {18, 1.0f},    {19, 1.0f},    {20, 1.0f},    {21, 0.75f}, {22, 1.0f},  {23, 1.0f},  {24, 0.125f},
      {25, 0.875f},  {26, 0.25f},   {27, 1.0f},    {28, 0.5f},  {34, 6.0f},  {35, 0.1f},  {36, 100.0f},
      {37, 0.01f},   {38, 10.0f},   {39, 1.0f},    {43, 1.0f},  {44, 1.0f},  {45, 1.0f},  {46, 4.0f},
      {47, 50.0f},   {48, 1.0f}};
  for (const PostFxDefault& d : kMain) SetF(d.n, d.value);
  P(41) = P(42) = 0xFFFFFFFFu;
}

void RX3_PostProcessParams::SetDefaults() {
  SetMainDefaults();
  static constexpr PostFxDefault kGroups[] = {
      {50, 1.0f},  {51, 0.5f},  {52, 2.0f},  {53, 1.0f},  {54, 40.0f}, {55, 50.0f}, {56, 2.0f}, {57, 4.0f},
      {58, 0.0f},  {59, 0.0f},  {60, 0.5f},  {61, 1.0f},  {62, 1.0f},  {63, 0.25f}, {64, 0.1f}, {65, 1.0f},
      {67, 0.5f},  {68, 0.5f},  {69, 1.0f},  {70, 1.0f},  {71, 2.0f},  {72, 2.0f},  {73, 1.0f}, {74, 1.0f},
      {82, 0.0f},  {83, 0.0f},  {84, 5.0f},  {85, 1.0f},  {90, 0.0f},  {91, 1.0f},  {92, 1.0f}, {93, 1.0f},
      {96, 0.0f},  {97, 0.0f}};
  for (const PostFxDefault& d : kGroups) SetF(d.n, d.value);
  // P66, P95 and the glitch cells are stored as integers, so they are written directly and not
  // through SetF, which stores an f32.
  P(66) = 0;
  static constexpr u32 kG7[7] = {8, 10, 4, 0, 20, 10, 512};
  std::memcpy(glitch, kG7, sizeof(glitch));
  P(95) = 0;
  curves.Reset();
  shake.SetDefaults();
  vignette.Reset();
}

// The starting point for AccumulateMain and the curve block's Accumulate: main is all 0, so the
// weighted sums start from nothing. The other groups keep their values.
void RX3_PostProcessParams::SetAlternativeDefaults() {
  PostFxReleaseCurve(p34Curve);
  std::memset(main, 0, sizeof(main));
  curves.ResetForAccumulation();
}

// Slots are cleared as they are released, so calling this again, or destroying the record
// afterwards, releases nothing twice.
void RX3_PostProcessParams::ReleaseReferences() {
  PostFxReleaseCurve(p34Curve);
  curves.ReleaseReferences();
  shake.ReleaseReferences();
  PostFxReleaseTexture(vignette.textureA);
  PostFxReleaseTexture(vignette.textureB);
}

RX3_PostProcessParams::~RX3_PostProcessParams() { ReleaseReferences(); }

void RX3_PostProcessParams::CopyMain(const RX3_PostProcessParams& other) {
  if (&other == this) return;
  // The cells are plain words and can be copied as bytes; the curve is use-counted and needs the
  // assignment below.
  std::memcpy(main, other.main, sizeof(main));
  PostFxAssignCurve(p34Curve, other.P34Curve());
}

// Plain groups are copied as bytes, while the blocks with references go through their own CopyFrom
// to keep the use counts right. A group added to the record needs a line here.
RX3_PostProcessParams& RX3_PostProcessParams::CopyFrom(const RX3_PostProcessParams& other) {
  if (&other == this) return *this;
  CopyMain(other);
  std::memcpy(dof, other.dof, sizeof(dof));
  curves.CopyFrom(other.curves);
  refractionFlags = other.refractionFlags;
  std::memcpy(noise, other.noise, sizeof(noise));
  std::memcpy(remanence, other.remanence, sizeof(remanence));
  std::memcpy(zoomBlur, other.zoomBlur, sizeof(zoomBlur));
  std::memcpy(boxBlur, other.boxBlur, sizeof(boxBlur));
  std::memcpy(glitch, other.glitch, sizeof(glitch));
  shake.CopyFrom(other.shake);
  std::memcpy(extendedZoomBlur, other.extendedZoomBlur, sizeof(extendedZoomBlur));
  std::memcpy(carried, other.carried, sizeof(carried));
  vignette.CopyFrom(other.vignette);
  std::memcpy(fullScreenColor, other.fullScreenColor, sizeof(fullScreenColor));
  aberrationAmount = other.aberrationAmount;
  enableMask = other.enableMask;
  return *this;
}

RX3_PostProcessParams& RX3_PostProcessParams::CopyFromView(const RX3_RenderParams& viewport) {
  return CopyFrom(viewport.postProcess);
}

// Gives two separate results: the return value says whether the record's second word was non-zero,
// and complete says whether the stream held all the words of its version. A cut-off record can
// thus answer true with complete false.
bool RX3_PostProcessParams::Load(StreamReader& reader, bool* complete) {
  bool whole = false;
  const bool answer = LoadRecord(reader, &whole);
  if (complete) *complete = whole;
  return answer;
}

// The first word, v, is the version and decides which groups follow. Most cells that an older
// version lacks keep what the record held before, so set the defaults before loading.
bool RX3_PostProcessParams::LoadRecord(StreamReader& reader, bool* whole) {
  RX3_FileReader in(reader);
  u32 v = 0, r = 0;
  if (!in.U32(&v) || !in.U32(&r)) return false;
  const bool answer = r != 0;
  // Each step reads its words in order and stops the load where the stream ends.
  auto words = [&](std::initializer_list<u32> list) {
    for (u32 n : list)
      if (!in.U32(&P(n))) return false;
    return true;
  };
  auto range = [&](u32 first, u32 last) {
    for (u32 n = first; n <= last; ++n)
      if (!in.U32(&P(n))) return false;
    return true;
  };
  auto key = [&](u32* slot, loa::Loader loader) {
    u32 k = NullResourceKey;
    if (!in.U32(&k)) return false;
    // Reading the key is enough to go on; the resource itself may reach the slot later.
    PostFxRequest(k, slot, loader);
    return true;
  };
  auto f32s = [&](f32* values, u32 count) {
    for (u32 i = 0; i < count; ++i)
      if (!in.F32(&values[i])) return false;
    return true;
  };
  if (v >= 5) {
    if (!in.U32(&enableMask)) return answer;
  } else {
    enableMask = 0;
  }
  if (!words({1, 2})) return answer;
  // The two words are read only to move the stream on; both cells always end up as 1.
  P(1) = P(2) = 1;
  if (!range(10, 17) || !words({34})) return answer;
  if (v >= 9 && !key(&p34Curve, &LoadCurveReference)) return answer;
  if (v >= 1 && !words({18, 19})) return answer;
  if (v >= 4) {
    // The lists give stream order, which is not always numeric: here P5 is stored before P4.
    if (!words({3, 5, 4})) return answer;
    // Only the lowest bit counts: a stored 3 becomes 1 and a stored 2 becomes 0.
    for (u32 n : {3, 5, 4}) P(n) &= 1;
    if (!words({23, 22, 24, 25, 20})) return answer;
  }
  if (v >= 10) {
    if (!words({6})) return answer;
    P(6) &= 1;
    if (!range(35, 38)) return answer;
  }
  if (v >= 11 && !words({21})) return answer;
  if (v >= 12 && !words({26, 27})) return answer;
  if (v >= 32 && !words({28})) return answer;
  if (v >= 27 && !words({7, 8, 30, 31, 32, 33})) return answer;
  if (v >= 2) {
    u32 on = 0;
    if (!in.U32(&on)) return answer;
    // The group's own word overrides this one bit of the mask read above; the other bits stay.
    enableMask = (enableMask & ~kFlagG1Stored) | ((on & 1) ? kFlagG1Stored : 0);
    if (!range(50, 57)) return answer;
    if (v >= 35 && !words({58})) return answer;
  }
  if (v >= 3) {
    u32 on = 0;
    if (!in.U32(&on)) return answer;
    enableMask = (enableMask & ~kFlagCurvesStored) | ((on & 1) ? kFlagCurvesStored : 0);
    for (u32& slot : curves.setA)
      if (!key(&slot, &LoadCurveReference)) return answer;
  }
  if (v >= 6 && !in.F32(&curves.desaturation)) return answer;
  if (v >= 15 && !in.F32(&curves.colorRemapStrength)) return answer;
  if (v >= 26 && !words({59})) return answer;
  if (v >= 7 && !words({63, 64, 66})) return answer;
  if (v >= 8 && !words({60})) return answer;
  if (v >= 13 && !range(67, 70)) return answer;
  if (v >= 14 && !range(71, 74)) return answer;
  if (v >= 16 && !words({75, 76, 77, 79, 80, 81, 78})) return answer;
  if (v >= 18 && !f32s(shake.values, 8)) return answer;
  if (v >= 19) {
    if (!key(&shake.shakeTexture, &RX3_TextureLoader) || !f32s(shake.values + 8, 4)) return answer;
  }
  if (v >= 20) {
    // Set before the keys are read, so that curves already requested are released with the record
    // even if the stream ends part-way.
    shake.shakeLoaded |= RX3_PostProcessEffectParams::kHoldsCurves;
    for (u32& slot : shake.curves)
      if (!key(&slot, &LoadCurveReference)) return answer;
    if (!in.U32(&shake.shakeColor)) return answer;
  }
  if (v >= 21 && !words({82, 83, 84, 85, 86, 88, 87, 89})) return answer;
  // Only version 22 has this field. No later group is read for that version, so the skip just
  // moves the reader past it and makes a missing field count as incomplete.
  if (v == 22 && !in.Skip(4)) return answer;
  if (v >= 25 && !range(90, 93)) return answer;
  if (v >= 28) {
    if (!in.U32(&vignette.word) || !in.F32(&vignette.vignetteParam1) || !key(&vignette.textureA, &RX3_TextureLoader))
      return answer;
  }
  if (v >= 29 && !(in.F32(&vignette.vignetteCenter) && in.F32(&vignette.vignetteWidth))) return answer;
  if (v >= 30 && !range(94, 96)) return answer;
  if (v >= 31) {
    if (!words({9, 42, 40, 41, 43, 44, 45, 46, 47})) return answer;
    if (v >= 33 && !words({48})) return answer;
  } else {
    // The same values as in SetMainDefaults, written again so that loading an older record over a
    // used one does not leave newer settings behind.
    P(9) = 0;
    P(42) = 0xFFFFFFFFu;
    P(40) = 0;
    P(41) = 0xFFFFFFFFu;
    SetF(43, 1.0f);
    SetF(44, 1.0f);
    SetF(45, 1.0f);
    SetF(46, 4.0f);
    SetF(47, 50.0f);
  }
  if (v >= 34 && !(in.Skip(4) && words({97}))) return answer;
  // P49 is derived, not stored: it is P9 as an f32 that can fade. Blending a record with P9 off
  // into one with it on at x 0.25 gives P9 on at once but P49 0.25.
  SetF(49, P(9) != 0 ? 1.0f : 0.0f);
  *whole = true;
  return answer;
}

// ---- blending ----

void RX3_PostProcessParams::BlendMain(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x, f32 t) {
  // Switches cannot be mixed, so one that is on in either record is on for the whole blend.
  for (u32 n = 1; n <= 9; ++n) P(n) = a.P(n) | b.P(n);
  for (u32 n = 10; n <= 49; ++n)
    if (PostFxIsLerpedMain(n)) SetF(n, PostFxLerp(a.F(n), b.F(n), x));
  const mth::Curve* curveA = a.P34Curve();
  const mth::Curve* curveB = b.P34Curve();
  // A curve takes precedence over the stored P34 and is evaluated at t. The mix is stored as a
  // plain number, and this record's own curve slot is left as it was.
  const f32 valueA = curveA ? curveA->Evaluate(t) : a.F(34);
  const f32 valueB = curveB ? curveB->Evaluate(t) : b.F(34);
  SetF(34, PostFxLerp(valueA, valueB, x));
  SetF(39, x);
  for (u32 n = 40; n <= 42; ++n) P(n) = RX3_LerpColour(a.P(n), b.P(n), x);
}

void RX3_PostProcessParams::AccumulateMain(const RX3_PostProcessParams& b, f32 x, f32 t) {
  // The main block's values are P1 to P49: main[n - 1].
  for (u32 n = 1; n <= 9; ++n) main[n - 1] |= b.main[n - 1];
  // Adds the weighted cell to what is there: P10 values of 0.2 and 0.6, each with weight 0.5, sum
  // to 0.4 when the block started at 0.
  for (u32 n = 10; n <= 49; ++n)
    if (PostFxIsLerpedMain(n)) main[n - 1] = RX3_FCell(RX3_CellF(main[n - 1]) + x * RX3_CellF(b.main[n - 1]));
  const mth::Curve* curveB = b.P34Curve();
  SetF(34, F(34) + x * (curveB ? curveB->Evaluate(t) : b.F(34)));
  // Overwritten, not added, so after several sources P39 holds the weight of the last.
  SetF(39, x);
  for (u32 n = 40; n <= 42; ++n) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
      const f32 mine = static_cast<f32>((main[n - 1] >> shift) & 0xFF);
      const f32 theirs = static_cast<f32>((b.main[n - 1] >> shift) & 0xFF);
      // The sum is rounded and capped after each source. A byte of 255 added twice at weight 0.5
      // goes to 128, then to 255.5, which the cap keeps at 255 instead of spilling into the next
      // channel.
      out |= PostFxChannel(mine + x * theirs) << shift;
    }
    main[n - 1] = out;
  }
}

void RX3_PostProcessParams::BlendColourGroup(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x) {
  const bool alphaA = (a.enableMask & kFlagColourAlpha) != 0;
  const bool alphaB = (b.enableMask & kFlagColourAlpha) != 0;
  f32 ca[4], cb[4];
  mth::ColorFromPacked(ca, a.P(95));
  mth::ColorFromPacked(cb, b.P(95));
  // When only one record has the colour on, the other borrows its red, green and blue with alpha
  // 0, so the colour fades in or out without changing hue. If only b has it, with alpha 1, x 0.25
  // gives b's colour at alpha 0.25.
  if (!alphaA) {
    for (u32 i = 0; i < 3; ++i) ca[i] = cb[i];
    ca[3] = 0.0f;
  } else if (!alphaB) {
    for (u32 i = 0; i < 3; ++i) cb[i] = ca[i];
    cb[3] = 0.0f;
  }
  f32 mixed[4];
  for (u32 i = 0; i < 4; ++i) mixed[i] = PostFxLerp(ca[i], cb[i], x);
  // The sources are all read before the first cell is written, so this record may itself be a or
  // b. Its enableMask is not changed here.
  const u32 flagsWord = a.P(94) | b.P(94);
  const f32 value = PostFxLerp(a.F(96), b.F(96), x);
  P(94) = flagsWord;
  mth::ColorToPacked(&P(95), mixed);
  SetF(96, value);
}

// P97 lies outside the cells that BlendMain and BlendColourGroup cover, so it needs its own call.
void RX3_PostProcessParams::BlendExtraValue(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x) {
  SetF(97, PostFxLerp(a.F(97), b.F(97), x));
}
