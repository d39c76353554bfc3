/*
 * Keeps, for each view, a block of blended rendering parameters that moves over time from what was
 * last shown towards the sets currently in charge. The members are divided into numbered groups,
 * and a table gives for each group its byte range and the functions that blend, finish and copy
 * it. BlendView first merges the weighted volume sets into one accumulated set and lists that set
 * beside the frame sets. It then picks a target per group by priority, snapshots the old result
 * when a target changes, and blends from the snapshot to the target by elapsed time. A neutral set
 * stands in for a side that lacks a group or its effect, and ParamsForView hands out the result
 * unless an override or the default set is selected.
 */
#include "engine/types/renderparamblender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"

namespace {

using Params = RX3_RenderParams;
using Blender = RenderParamBlender;

// --- Reference-counted slots of the blender's own blocks ------------------------------------

// A texture slot re-pointed: the old texture goes back through the texture table, the new
// one gains a use through the loading service.
void BlendAssignTexture(u32& slot, u32 texture) {
  // Re-assigning the same texture must do nothing: the release below comes before the new use is
  // added, so it could otherwise drop the last use of the very texture being kept.
  if (slot == texture) return;
  if (auto* old = static_cast<RX3_Texture*>(Keel::FromRef32(slot))) RX3_TextureTable::Release(old);
  slot = texture;
  if (texture)
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(Keel::FromRef32(texture));
}

// Assign works on a real pointer while the slot holds a 32-bit reference, so the slot is unpacked,
// handed over and written back from whatever pointer Assign left. Passing 0 as the curve empties
// the slot.
void BlendAssignCurve(u32& slot, u32 curve) {
  mth::Curve* held = static_cast<mth::Curve*>(Keel::FromRef32(slot));
  mth::Curve::Assign(held, static_cast<mth::Curve*>(Keel::FromRef32(curve)));
  slot = Keel::ToRef32(held);
}

// What a blender block holds counted: the fog texture and the post-process references.
void BlendReleaseCounted(Params& p) {
  BlendAssignTexture(p.fog.smogTexture, 0);
  p.postProcess.ReleaseReferences();
}

// Returns null when the allocator has no memory. Init stores that null as it is, so users of these
// blocks test for it, as BlendView and ResetView do.
Params* BlendNewBlock() {
  void* memory = mem::AllocatorAlloc(sizeof(Params), 16);
  return memory ? new (memory) Params() : nullptr;
}

// The references go back first, while the block is still alive, then the destructor runs and the
// memory is freed. The caller's pointer is cleared, so a second call on it does nothing; Release
// depends on this when it runs once by hand and again from the destructor.
void BlendFreeBlock(Params*& p) {
  if (!p) return;
  BlendReleaseCounted(*p);
  p->~Params();
  mem::AllocatorFree(p);
  p = nullptr;
}

// --- Arithmetic ------------------------------------------------------------------------------

f32 BlendLerp(f32 a, f32 b, f32 g) { return a + (b - a) * g; }
f32 BlendClamp01(f32 g) { return std::clamp(g, 0.0f, 1.0f); }
u32 BlendColour(u32 a, u32 b, f32 g) { return RX3_LerpColour(a, b, g); }

// Post-process values by number.
void BlendLerpRange(Params& o, const Params& a, const Params& b, u32 first, u32 last, f32 g) {
  // Both ends are included: first 60 and last 62 blend three values. Only for values that hold
  // floats; words and modes go through BlendTakeRange.
  for (u32 n = first; n <= last; ++n) o.postProcess.SetF(n, BlendLerp(a.postProcess.F(n), b.postProcess.F(n), g));
}
void BlendTakeRange(Params& o, const Params& b, u32 first, u32 last) {
  // Copies the raw 32-bit words instead of going through floats, so integers, flags and mode words
  // arrive bit for bit.
  for (u32 n = first; n <= last; ++n) o.postProcess.P(n) = b.postProcess.P(n);
}

// A colour channel sum: min(channel + theirs x w, 255), rounded to nearest, kept in 0..255;
// the four channels at once where the vector unit is there.
u32 BlendAddColour(u32 mine, u32 theirs, f32 w) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Interleaving with zero twice turns the four packed bytes into four 32-bit integers, which then
  // convert to four floats, one per channel.
  auto widen = [&](u32 c) {
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(c));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
  };
  const __m128 sum = _mm_add_ps(widen(mine), _mm_mul_ps(widen(theirs), _mm_set1_ps(w)));
  const __m128i rounded = _mm_cvtps_epi32(sum);  // nearest, ties to even
  // Both packing steps saturate, which is what keeps a channel in 0..255. With a channel of 200,
  // theirs 100 and w 1.0 the sum is 300 and packs to 255; 10 plus 5 x 0.5 is 12.5 and has already
  // been rounded to the even 12.
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero)));
#else
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    // nearbyint follows the current rounding mode, by default nearest with ties to even, so this
    // path agrees with the vector path: 12.5 gives 12 in both.
    const f32 sum = std::nearbyint(static_cast<f32>((mine >> shift) & 0xFF) + static_cast<f32>((theirs >> shift) & 0xFF) * w);
    // The test against zero comes before the conversion because turning a negative float into an
    // unsigned integer is undefined.
    const u32 channel = sum > 0.0f ? static_cast<u32>(std::min(sum, 255.0f)) : 0u;
    out |= channel << shift;
  }
  return out;
#endif
}

// --- The group operations ---------------------------------------------------------------------

struct GroupBlend {
  // The view's result block, which still holds last frame's values when an operation starts.
  Params& out;
  // The snapshot taken when the transition began, or the neutral set when the snapshot lacks the
  // group or its effect.
  const Params& from;
  // The slot's target, or the neutral set under the same conditions.
  const Params& to;
  // Time progress scaled by the group's weight, so it can settle below 1 when the target is a
  // volume set with partial weight.
  f32 g;
  // True only when the time has run out and g has reached 1. A transition that ends at g 0.6 is
  // not complete, and the from side still shows through.
  bool complete;
  bool started;  // the transition started on this frame
  f32 now;
  // The frame's delta time, for the groups that advance by themselves, such as the clouds and the
  // sky.
  f32 step;
};

// A contiguous run of bytes inside one parameter block, used to copy a group without knowing its
// type.
struct MemberSpan {
  void* data;
  u32 bytes;
};
// For an array member T is deduced as the whole array, so the span covers all its elements and not
// just a pointer's size.
template <class T>
MemberSpan BlendSpan(T& member) {
  return {&member, static_cast<u32>(sizeof(T))};
}
// From first up to the end of last, within one record.
template <class A, class B>
MemberSpan BlendSpan(A& first, B& last) {
  // The two members must lie in the same record with first declared no later than last; in the
  // other order the subtraction would give a meaningless size.
  auto* begin = reinterpret_cast<unsigned char*>(&first);
  auto* end = reinterpret_cast<unsigned char*>(&last) + sizeof(B);
  return {begin, static_cast<u32>(end - begin)};
}

// Asks the same function for the span in both blocks, so sizes match by construction; the
// const_cast serves only to get the address. The bytes are copied without touching use counts, so
// a group with counted slots, such as Fog, needs a copy function of its own.
void TakeMembers(Params& out, const Params& source, MemberSpan (*members)(Params&)) {
  const MemberSpan to = members(out);
  const MemberSpan from = members(const_cast<Params&>(source));
  std::memmove(to.data, from.data, to.bytes);
}

void ColorsOp(GroupBlend& b) {
  Params& o = b.out;
  o.backgroundColor = BlendColour(b.from.backgroundColor, b.to.backgroundColor, b.g);
  o.ambientColor = BlendColour(b.from.ambientColor, b.to.ambientColor, b.g);
  o.secondAmbientColor = BlendColour(b.from.secondAmbientColor, b.to.secondAmbientColor, b.g);
  // A word has no halfway value, so it switches to the target's on the first frame of the
  // transition while the colours and factors around it still move.
  o.switchWord = b.to.switchWord;
  o.valueE1 = BlendLerp(b.from.valueE1, b.to.valueE1, b.g);
  for (u32 i = 0; i < 4; ++i) o.factors[i] = BlendLerp(b.from.factors[i], b.to.factors[i], b.g);
  o.valueE2 = BlendLerp(b.from.valueE2, b.to.valueE2, b.g);
  o.wordB = BlendColour(b.from.wordB, b.to.wordB, b.g);
}

void FogOp(GroupBlend& b) {
  const RX3_FogParams& f = b.from.fog;
  const RX3_FogParams& t = b.to.fog;
  RX3_FogParams& o = b.out.fog;
  // Fog whose flags are 0 counts as zero strength, whatever values it still stores. Going from
  // switched-off fog with density 0.8 to active fog with density 0.4 gives 0.2 at g 0.5, not 0.6.
  // The colours are not scaled this way.
  const f32 ef = f.flags != 0 ? 1.0f : 0.0f;
  const f32 et = t.flags != 0 ? 1.0f : 0.0f;
  auto lerp = [&](f32 a, f32 c) { return BlendLerp(a * ef, c * et, b.g); };
  o.density = lerp(f.density, t.density);
  o.smogA = lerp(f.smogA, t.smogA);
  o.smogB = lerp(f.smogB, t.smogB);
  o.smogC = lerp(f.smogC, t.smogC);
  o.smogTexScale[0] = lerp(f.smogTexScale[0], t.smogTexScale[0]);
  o.smogTexScale[1] = lerp(f.smogTexScale[1], t.smogTexScale[1]);
  o.color = BlendColour(f.color, t.color, b.g);
  o.secondColor = BlendColour(f.secondColor, t.secondColor, b.g);
  // While the blend runs the modes of both sides stay set, so fog that is fading out remains
  // enabled until the target's flags take over on completion.
  const u32 mode = b.complete ? t.flags : (f.flags | t.flags);
  BlendAssignTexture(o.smogTexture, t.smogTexture);
  o.flags = mode;
}

// The struct assignment would overwrite a counted slot without giving its texture back. The old
// reference is therefore saved, put back after the assignment, and only then exchanged through
// BlendAssignTexture.
void FogCopy(Params& out, const Params& source) {
  const u32 texture = out.fog.smogTexture;
  out.fog = source.fog;
  out.fog.smogTexture = texture;
  BlendAssignTexture(out.fog.smogTexture, source.fog.smogTexture);
}

// Nothing is interpolated here. The group is not marked as a post effect in the table, so
// BlendView leaves feature bit 0x2 alone and this operation must derive it from the first tone
// element.
void AntiAliasingOp(GroupBlend& b) {
  std::memcpy(b.out.tone, b.to.tone, sizeof(b.out.tone));
  u32& features = rdp::Features(b.out);
  features = b.out.tone[0] != 0 ? (features | 0x2u) : (features & ~0x2u);
}

void BloomOp(GroupBlend& b) { b.out.postProcess.BlendMain(b.from.postProcess, b.to.postProcess, b.g, b.now); }
void BloomComplete(GroupBlend& b) { BlendTakeRange(b.out, b.to, 1, 9); }
// The main values are plain bytes, but the curve slot goes through BlendAssignCurve so that its
// count follows the copy.
void BloomCopy(Params& out, const Params& source) {
  std::memcpy(out.postProcess.main, source.postProcess.main, sizeof(out.postProcess.main));
  BlendAssignCurve(out.postProcess.p34Curve, source.postProcess.p34Curve);
}

void DepthOfFieldOp(GroupBlend& b) {
  BlendLerpRange(b.out, b.from, b.to, 50, 57, b.g);
  // Value 58 is a mode word, so it is taken from the target at once instead of being interpolated.
  BlendTakeRange(b.out, b.to, 58, 58);
}

void RefractionOp(GroupBlend& b) { BlendTakeRange(b.out, b.to, 59, 59); }

void ColorRemapOp(GroupBlend& b) { b.out.postProcess.curves.Blend(b.from.postProcess.curves, b.to.postProcess.curves, b.g); }
// CopyFrom brings the target's flags along, but the two kept bits describe the state of the result
// block itself. They are saved before the copy and put back over the copied ones. The second set
// of curves is then emptied, since only the target's curves are needed once the blend is over.
void ColorRemapComplete(GroupBlend& b) {
  RX3_PostFXCurveBlock& o = b.out.postProcess.curves;
  constexpr u32 kKept = RX3_PostFXCurveBlock::kChanged | RX3_PostFXCurveBlock::kBlendedAccumulated;
  const u32 kept = o.flags & kKept;
  o.CopyFrom(b.to.postProcess.curves);
  o.flags = (o.flags & ~kKept) | kept;
  for (u32& slot : o.setB) BlendAssignCurve(slot, 0);
}
void ColorRemapCopy(Params& out, const Params& source) { out.postProcess.curves.CopyFrom(source.postProcess.curves); }

void NoiseOp(GroupBlend& b) { BlendLerpRange(b.out, b.from, b.to, 60, 62, BlendClamp01(b.g)); }

void RemanenceOp(GroupBlend& b) {
  BlendLerpRange(b.out, b.from, b.to, 63, 65, b.g);
  BlendTakeRange(b.out, b.to, 66, 66);
}

void ZoomBlurOp(GroupBlend& b) { BlendLerpRange(b.out, b.from, b.to, 67, 70, b.g); }
void BoxBlurOp(GroupBlend& b) { BlendLerpRange(b.out, b.from, b.to, 71, 74, b.g); }
void CloudsOp(GroupBlend& b) { b.out.BlendScroll(b.from, b.to, b.g, b.step); }
void NoiseTextureOp(GroupBlend& b) { b.out.BlendTextures(b.from, b.to, b.g); }
void SunLightOp(GroupBlend& b) { b.out.BlendSunLight(b.from, b.to, b.g); }
void CubeMapsOp(GroupBlend& b) { b.out.BlendTextureList(b.from, b.to, b.g); }
void DynamicSkyOp(GroupBlend& b) { b.out.BlendSky(b.from, b.to, b.g, b.step); }

// Three integers, a word (taken), two integers and an unsigned integer: the numbers lerp
// as floats and are truncated.
void DigitalGlitchOp(GroupBlend& b) {
  // The factor is clamped so the integers stay between the two ends before they are truncated
  // towards zero: from 3 to 8 at 0.5 gives 5.5 and stores 5.
  const f32 g = BlendClamp01(b.g);
  const RX3_PostProcessParams& f = b.from.postProcess;
  const RX3_PostProcessParams& t = b.to.postProcess;
  RX3_PostProcessParams& o = b.out.postProcess;
  for (u32 n : {75u, 76u, 77u, 79u, 80u}) {
    const f32 v = BlendLerp(static_cast<f32>(static_cast<s32>(f.P(n))), static_cast<f32>(static_cast<s32>(t.P(n))), g);
    o.P(n) = static_cast<u32>(static_cast<s32>(std::trunc(v)));
  }
  // Value 81 is unsigned, so it is converted without the signed step used above; a large value
  // would otherwise turn negative.
  o.P(81) = static_cast<u32>(std::trunc(BlendLerp(static_cast<f32>(f.P(81)), static_cast<f32>(t.P(81)), g)));
  o.P(78) = t.P(78);
}

// The shake record: three vectors (values[0..11]), the amplitude (shakePeriod, a float) with
// its paired word (shakeColor), a word kept from the from side unless zero (the texture
// slot), the started flag (shakeReset) and the taken words.
void ShakeTake(RX3_PostProcessEffectParams& o, const RX3_PostProcessEffectParams& t) {
  // Takes the members that ShakeOp and ShakeCopy treat alike. The amplitude, its paired word, the
  // texture word and the started flag are left to the caller.
  std::memcpy(o.values, t.values, sizeof(o.values));
  o.shakeLoaded = t.shakeLoaded & ~RX3_PostProcessEffectParams::kHoldsCurves;  // the blender's blocks hold none
  std::memcpy(o.curves, t.curves, sizeof(o.curves));
  o.shakeViewMask = t.shakeViewMask;
}
void ShakeOp(GroupBlend& b) {
  const RX3_PostProcessEffectParams& f = b.from.postProcess.shake;
  const RX3_PostProcessEffectParams& t = b.to.postProcess.shake;
  RX3_PostProcessEffectParams& o = b.out.postProcess.shake;
  // The stronger shake wins outright instead of being averaged, and its paired word comes with it
  // so the two stay matched. With equal amplitudes the target's pair is used. The period field
  // holds float bits, hence the conversion for the comparison.
  const bool fromLarger = RX3_CellF(f.shakePeriod) > RX3_CellF(t.shakePeriod);
  const u32 amplitude = fromLarger ? f.shakePeriod : t.shakePeriod;
  const u32 paired = fromLarger ? f.shakeColor : t.shakeColor;
  const u32 kept = f.shakeTexture != 0 ? f.shakeTexture : t.shakeTexture;
  // Raised only on the first frame of a transition, and only if the flag goes from 0 to 1, so one
  // change of target reports one start.
  const u32 started = b.started && f.shakeReset == 0 && t.shakeReset == 1 ? 1 : 0;
  ShakeTake(o, t);
  o.shakePeriod = amplitude;
  o.shakeColor = paired;
  o.shakeTexture = kept;
  o.shakeReset = started;
}
void ShakeCopy(Params& out, const Params& source) {
  const RX3_PostProcessEffectParams& s = source.postProcess.shake;
  RX3_PostProcessEffectParams& o = out.postProcess.shake;
  ShakeTake(o, s);
  o.shakePeriod = s.shakePeriod;
  o.shakeColor = s.shakeColor;
  o.shakeTexture = s.shakeTexture;
  o.shakeReset = s.shakeReset;
}

void ZoomBlurExpandedOp(GroupBlend& b) {
  BlendLerpRange(b.out, b.from, b.to, 82, 85, b.g);
  BlendTakeRange(b.out, b.to, 86, 89);
}

void TemporalAAOp(GroupBlend& b) {
  // The word is the union of both sides, so a bit set on either side stays on during the
  // transition; BlendView reads its low three bits at the end.
  b.out.postProcess.P(90) = b.from.postProcess.P(90) | b.to.postProcess.P(90);
  BlendLerpRange(b.out, b.from, b.to, 91, 93, b.g);
}

void VignettingOp(GroupBlend& b) {
  const RX3_PostFXMaskParams& f = b.from.postProcess.vignette;
  const RX3_PostFXMaskParams& t = b.to.postProcess.vignette;
  RX3_PostFXMaskParams& o = b.out.postProcess.vignette;
  const f32 g = BlendClamp01(b.g);
  // The outgoing texture is kept as the second one only if it differs from the incoming one; with
  // equal textures there is nothing to cross-fade and the slot is emptied.
  const u32 second = f.textureA != t.textureA ? f.textureA : 0;
  const u32 mask = f.word | t.word;
  const f32 m3 = BlendLerp(f.vignetteParam1, t.vignetteParam1, g);
  const f32 m4 = BlendLerp(f.vignetteCenter, t.vignetteCenter, g);
  const f32 m5 = BlendLerp(f.vignetteWidth, t.vignetteWidth, g);
  BlendAssignTexture(o.textureB, second);
  BlendAssignTexture(o.textureA, t.textureA);
  o.word = mask;
  // Holds the blend factor between textureB, the old texture, and textureA, the new one.
  o.vignetteParam0 = b.g;
  o.vignetteParam1 = m3;
  o.vignetteCenter = m4;
  o.vignetteWidth = m5;
}
// With the fade over, the old texture's use is given back, the factor is pinned to 1 and the three
// parameters are set to the target's exact values.
void VignettingComplete(GroupBlend& b) {
  RX3_PostFXMaskParams& o = b.out.postProcess.vignette;
  BlendAssignTexture(o.textureB, 0);
  o.vignetteParam0 = 1.0f;
  o.vignetteParam1 = b.to.postProcess.vignette.vignetteParam1;
  o.vignetteCenter = b.to.postProcess.vignette.vignetteCenter;
  o.vignetteWidth = b.to.postProcess.vignette.vignetteWidth;
}
void VignettingCopy(Params& out, const Params& source) {
  out.postProcess.vignette.CopyFrom(source.postProcess.vignette);
}

void FullscreenColorOp(GroupBlend& b) { b.out.postProcess.BlendColourGroup(b.from.postProcess, b.to.postProcess, b.g); }
void FullscreenColorComplete(GroupBlend& b) { BlendTakeRange(b.out, b.to, 94, 96); }
void ChromaticAberrationOp(GroupBlend& b) { b.out.postProcess.BlendExtraValue(b.from.postProcess, b.to.postProcess, b.g); }
void ScreenBorderOp(GroupBlend& b) { b.out.BlendColourBlock(b.from, b.to, b.g); }

// --- The table ----------------------------------------------------------------------------------

struct GroupRow {
  // The feature is the group's bit in the post-process feature word, 0 where it has none. The
  // post-effect flag tells BlendView to manage that bit and to swap in neutral values for a side
  // without the effect.
  RenderParamGroupInfo info;
  MemberSpan (*members)(Params&);
  void (*op)(GroupBlend&);                     // null: the members are taken
  void (*complete)(GroupBlend&);               // on completion, or null
  void (*copy)(Params&, const Params&);        // null: the members are copied
};

// The lambdas capture nothing, so they convert to the plain function pointers the rows store. One
// argument gives the span of one member, two give the range from the first to the second.
#define RDP_MEMBERS(...) [](Params& p) { return BlendSpan(__VA_ARGS__); }
#define RDP_POST(first, last) [](Params& p) { return BlendSpan(p.postProcess.P(first), p.postProcess.P(last)); }

// Indexed directly by group number, so a row's position must match the number in it. The same
// number selects the bit in the group masks: Fog is row 2 and bit 0x4. A post row must name the
// same value range that its operation handles.
const GroupRow kGroupRows[Blender::kGroups] = {
    {{0, "Viewports", 0, false}, RDP_MEMBERS(p.switches[2]), nullptr, nullptr, nullptr},
    {{1, "Colors", 0, false}, RDP_MEMBERS(p.backgroundColor, p.wordB), &ColorsOp, nullptr, nullptr},
    {{2, "Fog", 0, false}, RDP_MEMBERS(p.fog), &FogOp, nullptr, &FogCopy},
    {{3, "Ambient Occlusion", 0, false}, RDP_MEMBERS(p.lighting), nullptr, nullptr, nullptr},
    {{4, "Culling", 0, false}, RDP_MEMBERS(p.distances), nullptr, nullptr, nullptr},
    {{5, "Deferred", 0, false}, RDP_MEMBERS(p.lighting2), nullptr, nullptr, nullptr},
    {{6, "AntiAliasing", 0x2, false}, RDP_MEMBERS(p.tone), &AntiAliasingOp, nullptr, nullptr},
    {{7, "Bloom", 0x1, true}, RDP_MEMBERS(p.postProcess.main), &BloomOp, &BloomComplete, &BloomCopy},
    {{8, "Depth-of-field", 0x4, true}, RDP_POST(50, 58), &DepthOfFieldOp, nullptr, nullptr},
    {{9, "Refraction", 0x8, true}, RDP_POST(59, 59), &RefractionOp, nullptr, nullptr},
    {{10, "Color remap", 0x10, true}, RDP_MEMBERS(p.postProcess.curves), &ColorRemapOp, &ColorRemapComplete,
     &ColorRemapCopy},
    {{11, "Noise", 0x20, true}, RDP_POST(60, 62), &NoiseOp, nullptr, nullptr},
    {{12, "Remanence", 0x40, true}, RDP_POST(63, 66), &RemanenceOp, nullptr, nullptr},
    {{13, "Trailer HDR", 0, false}, RDP_MEMBERS(p.hdr), nullptr, nullptr, nullptr},
    {{14, "Zoom Blur", 0x100, true}, RDP_POST(67, 70), &ZoomBlurOp, nullptr, nullptr},
    {{15, "Box Blur", 0x200, true}, RDP_POST(71, 74), &BoxBlurOp, nullptr, nullptr},
    {{16, "Clouds", 0, false}, RDP_MEMBERS(p.runTime.word2, p.runTime.offsets), &CloudsOp, nullptr, nullptr},
    {{17, "Noise texture", 0, false}, RDP_MEMBERS(p.textures), &NoiseTextureOp, nullptr, nullptr},
    {{18, "SunLight", 0, false}, RDP_MEMBERS(p.sunLight), &SunLightOp, nullptr, nullptr},
    {{19, "Cube maps", 0, false}, RDP_MEMBERS(p.textureList), &CubeMapsOp, nullptr, nullptr},
    {{20, "Digital glitch", 0x400, true}, RDP_POST(75, 81), &DigitalGlitchOp, nullptr, nullptr},
    {{21, "Dynamic Sky", 0, false}, RDP_MEMBERS(p.skyWord, p.sky), &DynamicSkyOp, nullptr, nullptr},
    {{22, "Shake", 0x800, true}, RDP_MEMBERS(p.postProcess.shake), &ShakeOp, nullptr, &ShakeCopy},
    {{23, "TextureProj", 0, false}, RDP_MEMBERS(p.wordC), nullptr, nullptr, nullptr},
    {{24, "Zoom Blur Expanded", 0x1000, true}, RDP_POST(82, 89), &ZoomBlurExpandedOp, nullptr, nullptr},
    {{25, "Temporal AA", 0x2000, true}, RDP_POST(90, 93), &TemporalAAOp, nullptr, nullptr},
    {{26, "Vignetting", 0x4000, true}, RDP_MEMBERS(p.postProcess.vignette), &VignettingOp, &VignettingComplete,
     &VignettingCopy},
    {{27, "FullscreenColor", 0x8000, true}, RDP_POST(94, 96), &FullscreenColorOp, &FullscreenColorComplete,
     nullptr},
    {{28, "ChromaticAberration", 0x10000, true}, RDP_POST(97, 97), &ChromaticAberrationOp, nullptr, nullptr},
    {{29, "Screen border", 0, false}, RDP_MEMBERS(p.colourBlock), &ScreenBorderOp, nullptr, nullptr},
};

#undef RDP_MEMBERS
#undef RDP_POST

// The accumulated sets' owner: never asked for a weight (its sets are frame sets) and
// never removed.
class BlendAccumulationOwner final : public RenderParamOwner {
 public:
  f32 VolumeWeight(const mth::Vector3&) override { return 1.0f; }
  bool IsGlobalSet() const override { return true; }
};
BlendAccumulationOwner g_BlendAccumulationOwner;

bool BlendVisible(Params& set, u32 view) {
  // A set that does not define the Viewports group is visible in views 0 to 7; otherwise bit
  // number view of its mask decides.
  const u32 mask = rdp::Defines(set, Blender::kViewports) ? rdp::ViewMask(set) : 0xFFu;
  return (mask >> view) & 1;
}

}  // namespace

// --- Construction ---------------------------------------------------------------------------------

RenderParamBlender* RenderParamBlender::Create() {
  // Pairs with Destroy, which runs the destructor and returns the memory to the same allocator.
  // Returns null if the allocation fails.
  void* memory = mem::AllocatorAlloc(sizeof(RenderParamBlender), 16);
  return memory ? new (memory) RenderParamBlender() : nullptr;
}

void RenderParamBlender::Destroy(RenderParamBlender* blender) {
  if (!blender) return;
  blender->~RenderParamBlender();
  mem::AllocatorFree(blender);
}

RenderParamBlender::RenderParamBlender() {
  for (ViewState& v : m_Views) {
    // Must be null before Init, which allocates a result block only where there is none.
    v.result = nullptr;
    std::memset(v.slots, 0, sizeof(v.slots));
    std::memset(v.lastTopPriority, 0, sizeof(v.lastTopPriority));
  }
  Init();
}

RenderParamBlender::~RenderParamBlender() { Release(); }

// Can run again on a live blender: existing blocks are kept and only the missing ones allocated,
// while the override, the neutral values and the results are reset.
void RenderParamBlender::Init() {
  for (ViewState& v : m_Views)
    if (!v.result) v.result = BlendNewBlock();
  m_FrameSets.Reserve(16);
  m_AccumulationOwner = &g_BlendAccumulationOwner;
  m_Override = nullptr;
  m_UseDefaults = false;
  if (!m_DefaultSet) m_DefaultSet = BlendNewBlock();
  if (m_DefaultSet) {
    m_DefaultSet->ambientColor = kDefaultAmbient;
    m_DefaultSet->backgroundColor = 0;
  }
  SetNeutralValues();
  for (u32 v = 0; v < kViews; ++v) ResetView(v);
}

// Frees the result blocks and the default set, but only gives back the references of the
// snapshots, the accumulated sets and the neutral set, since those live inside the blender. The
// slots are cleared because they may point at the default set or at sets of other owners.
void RenderParamBlender::Release() {
  m_AccumulationOwner = nullptr;
  m_FrameSets.Free();
  m_VolumeSets.Free();
  for (Array<Params*>& list : m_GroupVolumes) list.Free();
  for (ViewState& v : m_Views) {
    BlendFreeBlock(v.result);
    BlendReleaseCounted(v.snapshot);
    BlendReleaseCounted(v.accumulated);
    std::memset(v.slots, 0, sizeof(v.slots));
  }
  BlendFreeBlock(m_DefaultSet);
  BlendReleaseCounted(m_Neutral);
  m_Override = nullptr;
}

// Builds the set that replaces a side lacking a group or its effect, so an effect fades in from,
// or out to, values that stand for its absence.
void RenderParamBlender::SetNeutralValues() {
  Params& n = m_Neutral;
  // The counted references go back first, because the defaults and the memset below overwrite the
  // block.
  BlendReleaseCounted(n);
  n.SetDefaults();
  RX3_PostProcessParams& pp = n.postProcess;
  pp.SetDefaults();
  // "Bloom": the twelve scales 1.0, one -1.0, the curve-driven scalar 8.0, two colours white.
  std::memset(pp.main, 0, sizeof(pp.main));
  for (u32 i = 14; i <= 25; ++i) pp.SetF(i, 1.0f);
  pp.SetF(26, -1.0f);
  pp.SetF(34, 8.0f);
  pp.P(41) = pp.P(42) = 0xFFFFFFFFu;
  pp.SetF(50, 0.0f);  // "Depth-of-field": the first vector's x and w, the mode word
  pp.SetF(53, 0.0f);
  pp.P(58) = 0;
  pp.P(59) = 0;  // "Refraction"
  pp.SetF(60, 0.0f);  // "Noise": (0, 1, 1)
  pp.SetF(61, 1.0f);
  pp.SetF(62, 1.0f);
  for (u32 i = 63; i <= 66; ++i) pp.P(i) = 0;  // "Remanence"
  pp.SetF(69, 0.0f);  // "Zoom Blur": z and w
  pp.SetF(70, 0.0f);
  const f32 box[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  for (u32 i = 0; i < 4; ++i) pp.SetF(71 + i, box[i]);
  pp.shake.values[0] = pp.shake.values[1] = 0.0f;  // "Shake": the first vector's x and y,
  const f32 third[4] = {0.0f, 0.0f, 1.0f, 1.0f};          // the third vector, the started flag
  std::memcpy(&pp.shake.values[8], third, sizeof(third));
  pp.shake.shakeReset = 0;
  pp.SetF(84, 0.0f);  // "Zoom Blur Expanded": z and w
  pp.SetF(85, 0.0f);
  for (u32 i = 90; i <= 93; ++i) pp.P(i) = 0;  // "Temporal AA"
  pp.vignette.Reset();  // "Vignetting": mask 0, no textures, factor 1, (0, 0.5, 0.5)
  pp.vignette.word = 0;
  pp.vignette.vignetteParam0 = 1.0f;
  pp.vignette.vignetteParam1 = 0.0f;
  pp.P(95) = 0;  // "FullscreenColor"
  pp.P(96) = 0;
  pp.P(97) = 0;  // "ChromaticAberration"
  n.hdr.w[1] = 0;
}

// Returns a view to the defaults. Zeroing the remembered priorities makes the next top priority
// count as raised, so a new target uses its own fade-in time. A view without a result block still
// gets its priorities cleared.
void RenderParamBlender::ResetView(u32 view) {
  ViewState& v = m_Views[view];
  if (v.result) {
    BlendReleaseCounted(*v.result);
    v.result->SetDefaults();
    v.result->backgroundColor = 0;
  }
  std::memset(v.lastTopPriority, 0, sizeof(v.lastTopPriority));
}

void RenderParamBlender::ResetViews() {
  for (u32 v = 0; v < kViews; ++v) ResetView(v);
}

// --- Lists ------------------------------------------------------------------------------------------

void RenderParamBlender::AddSet(List list, RX3_RenderParams* set, RenderParamOwner* owner) {
  // The list stores only the pointer, so the set must stay alive until its entry is removed. A set
  // already in the list is ignored, even if it comes with another owner, and the first owner
  // stays.
  if (!set) return;
  Array<Entry>& entries = list == kFrameSets ? m_FrameSets : m_VolumeSets;
  for (u32 i = 0; i < entries.Count(); ++i)
    if (entries[i].set == set) return;
  // Grows by a quarter of the capacity, at least four entries: 16 becomes 20, 40 becomes 50.
  if (entries.Count() == entries.Capacity()) entries.Reserve(entries.Capacity() + std::max(4u, entries.Capacity() / 4));
  entries.Append({set, owner});
}

void RenderParamBlender::RemoveModifier(RenderParamOwner* owner) {
  if (!owner) return;
  auto drop = [&](Array<Entry>& entries) {
    for (u32 i = 0; i < entries.Count();) {
      if (entries[i].owner != owner) {
        ++i;
        continue;
      }
      const Params* set = entries[i].set;
      // A slot may still aim at the set being removed, which its owner can destroy afterwards.
      // Such slots are pointed at the default set in all views, with their start time and duration
      // unchanged.
      for (ViewState& v : m_Views)
        for (Slot& slot : v.slots)
          if (slot.target == set) slot.target = m_DefaultSet;
      // The last entry fills the gap and i is not advanced, so the moved entry is checked as well.
      // This changes the list order.
      entries[i] = entries[entries.Count() - 1];
      entries.Resize(entries.Count() - 1);
    }
  };
  drop(m_FrameSets);
  // An owner of global sets has its entries in the frame list only, so the volume list need not be
  // searched.
  if (!owner->IsGlobalSet()) drop(m_VolumeSets);
}

// The override comes first, then the default set if it is asked for, then the view's blended
// result, which is null if its allocation failed.
RX3_RenderParams* RenderParamBlender::ParamsForView(u32 view) {
  if (m_Override) return m_Override;
  if (m_UseDefaults && m_DefaultSet) return m_DefaultSet;
  return View(view).result;
}

f32 RenderParamBlender::Now() const { return m_Clock ? m_Clock() : TimerElapsedSeconds(); }

void RenderParamBlender::CopyGroup(RX3_RenderParams& target, const RX3_RenderParams& source, u32 group) {
  const GroupRow& row = kGroupRows[group];
  if (row.copy) row.copy(target, source);
  else TakeMembers(target, source, row.members);
  // Whether the group is defined is copied too, in both directions: a bit that is clear in the
  // source is cleared in the target. The feature bit below follows the same rule, and the bits of
  // other groups are untouched.
  const u32 bit = 1u << group;
  rdp::GroupMask(target) = (rdp::GroupMask(target) & ~bit) | (source.flags & bit);
  if (const u32 feature = row.info.feature) {
    u32& features = rdp::Features(target);
    features = (features & ~feature) | (source.postProcess.enableMask & feature);
  }
}

// --- Volumes ----------------------------------------------------------------------------------------

void RenderParamBlender::ComputeVolumeWeights(const mth::Vector3& eye, RX3_RenderParams& accumulated) {
  // The lists are emptied but not freed, as they are rebuilt for every view that is blended.
  for (Array<Params*>& list : m_GroupVolumes) list.Resize(0);
  for (u32 i = 0; i < m_VolumeSets.Count(); ++i) {
    Entry& e = m_VolumeSets[i];
    const f32 w = e.owner ? e.owner->VolumeWeight(eye) : 0.0f;
    rdp::VolumeWeight(*e.set) = w;
    for (f32& weight : e.set->scales) weight = 1.0f;
    // Written as a negated comparison so that a weight that is not a number is skipped along with
    // zero and negative ones. A set without an owner has weight 0 and never contributes.
    if (!(w > 0.0f)) continue;
    for (u32 k = 0; k < kGroups; ++k)
      if (rdp::Defines(*e.set, k)) m_GroupVolumes[k].Append(e.set);
  }
  for (u32 k = 0; k < kGroups; ++k) {
    Array<Params*>& list = m_GroupVolumes[k];
    const u32 n = list.Count();
    if (n == 0) continue;
    // Highest layer first; equal layers keep list order.
    for (u32 i = 1; i < n; ++i) {
      Params* s = list[i];
      u32 j = i;
      for (; j > 0 && rdp::Layer(*list[j - 1]) < rdp::Layer(*s); --j) list[j] = list[j - 1];
      list[j] = s;
    }
    // Per-layer sums; the list is sorted, so its first set has the highest layer.
    f32 sums[256];
    // Only the entries up to the highest layer present are cleared, as no other is read. The array
    // requires layers below 256.
    std::fill_n(sums, rdp::Layer(*list[0]) + 1, 0.0f);
    for (u32 i = 0; i < n; ++i) sums[rdp::Layer(*list[i])] += rdp::VolumeWeight(*list[i]);
    f32 remaining = 1.0f, acc = 0.0f, total = 0.0f;
    s32 previous = -1;
    for (u32 i = 0; i < n; ++i) {
      const s32 layer = static_cast<s32>(rdp::Layer(*list[i]));
      if (layer != previous) {
        if (previous >= 0) {
          // Higher layers use up the available weight first. With one set of weight 0.6 on layer 2
          // and two of 0.5 on layer 1, the first gets 0.6, 0.4 remains, and the other two get 0.2
          // each.
          acc += sums[previous] * remaining;
          remaining = std::max(0.0f, 1.0f - acc);
        }
        previous = layer;
      }
      list[i]->scales[k] = rdp::VolumeWeight(*list[i]) * remaining;
      total += list[i]->scales[k];
    }
    // The overall strength is kept apart from the shares. A single volume of weight 0.3 leaves 0.3
    // here while its own share is divided up to 1.0, so the merged values have full strength and
    // BlendView applies the 0.3 once, through g.
    accumulated.scales[k] = std::min(total, 1.0f);
    if (total > 0.0f)
      for (u32 i = 0; i < n; ++i) list[i]->scales[k] /= total;
  }
}

void RenderParamBlender::MergeVolumes(RX3_RenderParams& acc, f32 now) {
  for (u32 k = 0; k < kGroups; ++k) {
    Array<Params*>& list = m_GroupVolumes[k];
    const u32 n = list.Count();
    if (n == 0) continue;
    acc.flags |= 1u << k;
    // The layer restarts at 0 for each group so the comparisons below find the highest layer
    // within that group. The priority is not reset, so the accumulated set ends up with the
    // highest one met over the groups that update it.
    rdp::SetLayer(acc, 0);
    auto maxima = [&](Params& s) {
      rdp::Priority(acc) = std::max(rdp::Priority(acc), rdp::Priority(s));
      rdp::SetLayer(acc, std::max(rdp::Layer(acc), rdp::Layer(s)));
    };
    switch (k) {
      case kViewports:
        for (u32 i = 0; i < n; ++i)
          if (rdp::Layer(*list[i]) > 0 && list[i]->scales[k] > 0.0f) rdp::ViewMask(acc) = rdp::ViewMask(*list[i]);
        break;
      case kColors:
      case kFog:
        for (u32 i = 0; i < n; ++i) {
          Params& s = *list[i];
          const f32 w = s.scales[k];
          // The list runs from the highest layer down, so this holds at most once, for the leading
          // set with a layer above 0. Members that cannot be summed, such as the switch word, the
          // fog flags and the fog texture, come from that set.
          const bool first = rdp::Layer(s) > rdp::Layer(acc);
          if (first) rdp::SetLayer(acc, rdp::Layer(s));
          rdp::Priority(acc) = std::max(rdp::Priority(acc), rdp::Priority(s));
          if (k == kColors) {
            for (u32 Params::*c : {&Params::backgroundColor, &Params::ambientColor, &Params::secondAmbientColor,
                                   &Params::wordB})
              acc.*c = BlendAddColour(acc.*c, s.*c, w);
            acc.valueE1 += s.valueE1 * w;
            for (u32 f = 0; f < 4; ++f) acc.factors[f] += s.factors[f] * w;
            acc.valueE2 += s.valueE2 * w;
            if (first) acc.switchWord = s.switchWord;
          } else {
            RX3_FogParams& o = acc.fog;
            const RX3_FogParams& t = s.fog;
            o.color = BlendAddColour(o.color, t.color, w);
            o.secondColor = BlendAddColour(o.secondColor, t.secondColor, w);
            o.density += t.density * w;
            o.smogA += t.smogA * w;
            o.smogB += t.smogB * w;
            o.smogC += t.smogC * w;
            o.smogTexScale[0] += t.smogTexScale[0] * w;
            o.smogTexScale[1] += t.smogTexScale[1] * w;
            if (first) {
              o.flags = t.flags;
              BlendAssignTexture(o.smogTexture, t.smogTexture);
            }
          }
        }
        break;
      case kBloom:
        for (u32 i = 0; i < n; ++i) {
          Params& s = *list[i];
          // A set may define the group while its effect is off; it then adds neither values nor
          // priority.
          if (!rdp::HasFeature(s, 0x1)) continue;
          acc.postProcess.AccumulateMain(s.postProcess, s.scales[k], now);
          maxima(s);
          rdp::Features(acc) |= 0x1;
        }
        break;
      case kColorRemap: {
        u32 contributors = 0;
        for (u32 i = 0; i < n; ++i) {
          Params& s = *list[i];
          if (!rdp::HasFeature(s, 0x10)) continue;
          acc.postProcess.curves.Accumulate(s.postProcess.curves, s.scales[k]);
          maxima(s);
          rdp::Features(acc) |= 0x10;
          ++contributors;
        }
        // Runs once after all contributions, since only then is it known which curves nobody
        // supplied.
        acc.postProcess.curves.FillMissing();
        // With two or more contributors the curves are a mixture, so they are marked as changed.
        if (contributors > 1) acc.postProcess.curves.flags |= RX3_PostFXCurveBlock::kChanged;
        break;
      }
      default:
        break;
    }
  }
}

// --- The blend of one view ------------------------------------------------------------------------

void RenderParamBlender::BlendView(u32 view, const mth::Vector3& eye, bool volumesEnabled) {
  if (m_Override || view >= kViews || !m_DefaultSet || !m_Views[view].result) return;
  ViewState& v = m_Views[view];
  Params& result = *v.result;
  // Read once and used throughout, because the started test below compares a slot's start time
  // with it for exact equality.
  const f32 now = Now();
  // Priority 0 and all groups make the default set the fallback: it qualifies wherever no visible
  // frame set defines a group with a higher priority.
  rdp::Priority(*m_DefaultSet) = 0;
  rdp::GroupMask(*m_DefaultSet) = kAllGroups;

  // The accumulator state; the fog texture it counted last time goes first.
  BlendAssignTexture(v.accumulated.fog.smogTexture, 0);
  v.accumulated.SetAlternativeDefaults();
  ComputeVolumeWeights(eye, v.accumulated);
  if (volumesEnabled) MergeVolumes(v.accumulated, now);
  // Done after the merge and before the priorities are gathered, so the merged volumes compete
  // like an ordinary frame set. AddSet ignores repeats, so calling it on each blend keeps a single
  // entry.
  AddSet(kFrameSets, &v.accumulated, m_AccumulationOwner);

  // Top priorities among the visible frame sets.
  u32 best[kGroups] = {};
  for (u32 i = 0; i < m_FrameSets.Count(); ++i) {
    Params& s = *m_FrameSets[i].set;
    if (!BlendVisible(s, view)) continue;
    for (u32 k = 0; k < kGroups; ++k)
      if (rdp::Defines(s, k)) best[k] = std::max<u32>(best[k], rdp::Priority(s));
  }
  bool raised[kGroups];
  for (u32 k = 0; k < kGroups; ++k) {
    // An equal priority counts as raised. Going from 5 to 3 does not, and then the duration comes
    // from the set being left instead of the new one.
    raised[k] = best[k] >= v.lastTopPriority[k];
    v.lastTopPriority[k] = best[k];
  }

  // Winners: the default set, then the frame sets in list order; the last of equals wins.
  auto scan = [&](Params& s) {
    if (!BlendVisible(s, view)) return;
    for (u32 k = 0; k < kGroups; ++k) {
      if (!rdp::Defines(s, k) || rdp::Priority(s) != best[k]) continue;
      Slot& slot = v.slots[k];
      const u32 bit = 1u << k;
      // A set that is already the target is left to run on. Its bit in masks for this view forces
      // a restart all the same, and is cleared once the restart has been made.
      if (!(s.masks[view] & bit) && slot.target == &s) continue;
      // The result still holds last frame's values here, so the new transition starts from what
      // was on screen, even if the previous one was only half done.
      CopyGroup(v.snapshot, result, k);
      const Params& previous = slot.target ? *slot.target : *m_DefaultSet;
      slot = {&s, now, raised[k] ? rdp::FadeInTime(s) : previous.scales2[1]};
      s.masks[view] &= ~bit;
    }
  };
  scan(*m_DefaultSet);
  for (u32 i = 0; i < m_FrameSets.Count(); ++i) scan(*m_FrameSets[i].set);

  // Each group towards its target.
  const f32 step = FrameTimer::GetDeltaTime();
  u32& features = rdp::Features(result);
  // Cleared only after the scan, because CopyGroup carries the result's feature bits into the
  // snapshot. The operations and the loop below set them again.
  features = 0;
  for (u32 k = 0; k < kGroups; ++k) {
    const GroupRow& row = kGroupRows[k];
    Slot& slot = v.slots[k];
    // A group that never had a target goes to the default set with duration 0, which ends the
    // transition at once.
    if (!slot.target) slot = {m_DefaultSet, now, 0.0f};
    const Params& target = *slot.target;
    // The lower bound avoids a division by zero. A slot started at 10 with duration 2 has c 0.5 at
    // time 11.
    f32 c = (now - slot.startTime) / std::max(slot.duration, kMinDuration);
    if (!(c > 0.0f)) c = 0.0f;
    bool ended = false;
    if (c >= 1.0f || slot.duration == 0.0f) {
      c = 1.0f;
      ended = true;
    }
    const f32 wf = v.snapshot.scales[k], wt = target.scales[k];
    // The weight moves from the snapshot's to the target's as c grows, and c scales it once more.
    // With wf 1, wt 0.5 and c 0.5 this gives 0.75 x 0.5 = 0.375; at c 1 it is exactly wt, so a
    // half-weighted target stays half blended.
    const f32 g = (wf + (wt - wf) * c) * c;
    const bool complete = ended && g >= 1.0f;
    const bool definedFrom = rdp::Defines(v.snapshot, k), definedTo = rdp::Defines(target, k);
    const u32 bit = 1u << k;
    const Params* from = &v.snapshot;
    const Params* to = &target;
    bool targetHadFeature = true;
    if (!definedFrom && !definedTo) {
      result.flags &= ~bit;
      // Only post effects are skipped; the other groups still run their operation with the
      // snapshot and the target as they are.
      if (row.info.postEffect) continue;  // the feature stays clear
    } else {
      result.flags |= bit;
      if (!definedFrom) from = &m_Neutral;
      if (!definedTo) to = &m_Neutral;
      if (row.info.postEffect) {
        const u32 b = row.info.feature;
        const bool fromHad = rdp::HasFeature(*from, b);
        targetHadFeature = rdp::HasFeature(*to, b);
        if (!fromHad) from = &m_Neutral;
        if (!targetHadFeature) to = &m_Neutral;
        // Either side having the effect keeps it switched on, so an effect that is fading out is
        // still drawn until the transition completes.
        if (fromHad || targetHadFeature) features |= b;
      }
    }
    GroupBlend blend{result, *from, *to, g, complete, slot.startTime == now, now, step};
    if (row.op) row.op(blend);
    else TakeMembers(result, *to, row.members);
    if (complete) {
      // The fade-out has finished and the target does not have the effect, so its bit is dropped
      // now.
      if (row.info.postEffect && !targetHadFeature) features &= ~row.info.feature;
      if (row.complete) row.complete(blend);
    }
  }

  result.postProcessLoaded = 1;
  // Uses the group bit the loop has just updated, so it has to come after it.
  if (!rdp::Defines(result, kTemporalAA)) rdp::TemporalAAActive(result) = 0;
  else if (result.postProcess.P(90) & 0x7) rdp::TemporalAAActive(result) = 1;
}
