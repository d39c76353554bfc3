/*
 * Fills, loads, copies and blends a world's render settings block. Construction clears the block
 * and applies one of two default sets; Load then overwrites the fields that the stored version
 * carries, so whatever the stream lacks keeps its earlier value. Texture slots hold plain 32-bit
 * references that loading, copying and blending do not count, which leaves registering and
 * releasing to the owner through one shared walk over the slots. The blend handlers write into
 * this block from a source and a target, and the scroll and sky handlers also advance offsets kept
 * here from frame to frame.
 */
#include "contrib/rx3/sources/rx3_renderparams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "keel/memory/ref32.h"

namespace {

f32 RenderParamsLerp(f32 a, f32 b, f32 x) { return a + (b - a) * x; }

RX3_Texture* RenderParamsTexture(u32 ref) { return static_cast<RX3_Texture*>(Keel::FromRef32(ref)); }

// Calls f on every texture slot of the block.
template <class F>
void ForEachTextureSlot(RX3_RenderParams& block, F&& f) {
  f(block.fog.smogTexture);
  f(block.runTime.texture);
  f(block.runTime.texture2);
  for (u32& slot : block.textures) f(slot);
  // The count is data and may exceed the array: a count of 7 still visits only the 4 slots that
  // exist.
  const u32 listed = std::min<u32>(block.textureList.count, 4);
  for (u32 i = 0; i < listed; ++i) f(block.textureList.textures[i]);
  f(block.postProcess.shake.shakeTexture);
  f(block.postProcess.vignette.textureA);
}

}  // namespace

void RX3_SunLightRecord::SetDefaults() {
  flags = 0x800001;
  color = 0xFFFFFF;
  word0 = 1;
  word1 = 0;
  intensity = 1.0f;
  words[0] = words[1] = 0;
  bytes[0] = 4;
  bytes[1] = 0x04;
  bytes[2] = 0x80;
  bytes[3] = 0;
  static constexpr f32 kHead[9] = {200.0f, 3.0f, 7.0f, -500.0f, -500.0f, -200.0f, 500.0f, 500.0f, 200.0f};
  std::memcpy(values, kHead, sizeof(kHead));
  // The sixteen scales fill 9 to 24 after the nine head values, leaving 25 and 26 for the last two
  // of the 27 floats.
  for (u32 i = 9; i < 25; ++i) values[i] = 1.0f;
  values[25] = 0.00001f;
  values[26] = 0.2f;
  last = 0;
}

RX3_RenderParams::RX3_RenderParams(bool alternative) {
  // Members that SetDefaults leaves alone, such as noLighting, get their 0 from this clear. It
  // also wipes the post-process member that was already constructed, so that one is constructed
  // again in place before its defaults are set.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  new (&postProcess) RX3_PostProcessParams();
  if (alternative) SetAlternativeDefaults();
  else SetDefaults();
}

// Overwrites the texture references with 0 without releasing them, so a block whose textures are
// registered needs ReleaseTextures first.
void RX3_RenderParams::SetDefaults() {
  switches[0] = switches[1] = 0;
  switches[2] = switches[3] = 0xFF;
  wordA = 1;
  scales2[0] = scales2[1] = 2.0f;
  flags = 0;
  for (u32& m : masks) m = 0x3FFFFFFF;
  for (f32& s : scales) s = 1.0f;
  backgroundColor = 0;
  ambientColor = 0;
  secondAmbientColor = kDefaultSecondAmbient;
  switchWord = 0;
  valueE1 = valueE2 = 1.0f;
  for (f32& f : factors) f = 1.0f;
  wordB = 0xFFFFFFFFu;
  lighting = {0, 0.55f, 0};
  distances = {{10000.0f, 0.05f, 1.0f, 100.0f, 100000.0f}, {0, 0}, {0, 0, 0, 0}};
  fog.SetDefaults();
  hdr.SetDefaults();
  static constexpr f32 kTone[8] = {0.0f, 0.0f, 0.3f, 0.45f, 0.25f, 0.3f, 1.0f, 1.0f};
  // The tone words are stored as u32, so the floats go in as bit patterns; a plain assignment
  // would convert 0.45 to 0.
  std::memcpy(tone, kTone, sizeof(tone));
  wordC = 0;
  lighting2 = {1, {20.0f, 1.0f, 1.0f}};
  postProcessLoaded = 1;
  postProcess.SetDefaults();
  runTime = {0, 0, {0xFF7777FFu, 0xFF777777u, 0xFF777700u}, 0, 0, {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
             {0.0f, 0.0f}};
  for (u32& t : textures) t = 0;
  sunLight.SetDefaults();
  textureList = {};
  skyWord = 0;
  sky.SetDefaults();
  colourBlock = {};
  wordD = 0;
  valueE3 = 1.0f;
  antiAliasing = {0, {1.0f, 1.0f, 1.0f}, 0.1f, 1.0f, 0.25f};
  lightMultiplier = 1.0f;
}

void RX3_RenderParams::SetAlternativeDefaults() {
  // The full defaults come first because only part of the block is zeroed afterwards; the
  // distances, the tone block and the light multiplier keep their normal defaults.
  SetDefaults();
  wordA = 0;
  scales2[0] = scales2[1] = 0.0f;
  for (u32& m : masks) m = 0;
  for (f32& s : scales) s = 0.0f;
  secondAmbientColor = 0;
  valueE1 = valueE2 = 0.0f;
  for (f32& f : factors) f = 0.0f;
  wordB = 0;
  fog.Clear();
  postProcess.SetAlternativeDefaults();
  valueE3 = 0.0f;
}

// Moves the stream past the old layout without storing anything. Each later revision n added
// bytes, so the skips must follow the stored sizes exactly for the next reader to start in the
// right place; a short stream just ends the walk.
void RX3_RenderParams::SkipLegacyBlock(StreamReader& reader) {
  RX3_FileReader in(reader);
  u32 n = 0;
  if (!in.Skip(32) || !in.U32(&n)) return;
  if (n > 1) {
    if (!in.Skip(8)) return;
    // Four bytes for each threshold that n exceeds: n = 12 passes 2, 5, 6, 4 and 11 but not 14,
    // giving 20 bytes. Only the sum matters, so the order of the list is free.
    for (u32 above : {2u, 5u, 6u, 4u, 11u, 14u})
      if (n > above && !in.Skip(4)) return;
    // Revision 10 alone has 12 extra bytes here: 52 in all, against 40 from revision 11 on.
    if (n > 9 && !(in.Skip(28) && in.Skip(n < 11 ? 12 : 0) && in.Skip(12))) return;
  }
  if (n > 3) {
    u32 m = 0, c = 0;
    if (!in.U32(&m)) return;
    // The marker tells two layouts apart. Without it, m was already the first of two plain words
    // and c stays 0; with it, c = 1 skips 8 then 10 bytes, and c = 3 skips 4 then 18.
    if (m == kLegacyMagic) {
      if (!in.U32(&c) || !in.Skip(c < 2 ? 8 : 4)) return;
    } else if (!in.Skip(4)) {
      return;
    }
    if (c != 0 && !in.Skip(c > 2 ? 18 : 10)) return;
  }
  if (n > 7 && !(in.Skip(n > 8 ? 4 : 0) && in.Skip(24) && in.Skip(36))) return;
  if (n > 12 && !in.Skip(12)) return;
  if (n >= 14) in.Skip(16);
}

namespace {

// The stored block after its version word; stops where the stream ends.
void LoadRenderParamsBody(RX3_RenderParams& p, StreamReader& reader, u32 v) {
  RX3_FileReader in(reader);
  auto words = [&](u32* destination, u32 count) {
    for (u32 i = 0; i < count; ++i)
      if (!in.U32(&destination[i])) return false;
    return true;
  };
  auto floats = [&](f32* destination, u32 count) {
    for (u32 i = 0; i < count; ++i)
      if (!in.F32(&destination[i])) return false;
    return true;
  };
  if (!in.U8(&p.switches[0]) || !in.U8(&p.switches[1])) return;
  if (v >= 18) {
    u8 low = 0;
    if (!in.U8(&low)) return;
    // Only the low byte is stored, so the upper 24 bits of wordA survive.
    p.wordA = (p.wordA & ~0xFFu) | low;
  }
  if (!in.U8(&p.switches[2]) || !in.U8(&p.switches[3])) return;
  if (!in.U32(&p.backgroundColor) || !in.U32(&p.ambientColor) || !in.U32(&p.secondAmbientColor)) return;
  if (v >= 17) {
    u8 on = 0;
    if (!in.U8(&on)) return;
    p.switchWord = on != 0 ? 1 : 0;
  }
  if (v >= 19 && !(in.F32(&p.valueE1) && in.F32(&p.valueE2) && in.U32(&p.wordB))) return;
  if (v >= 21) {
    if (!floats(p.factors, 4)) return;
    // Versions 21 and 22 cap the factors at 1, so a stored 1.5 becomes 1 while 0.4 stays; from 23
    // on larger values are kept.
    if (v < 23)
      for (f32& f : p.factors) f = std::min(f, 1.0f);
  }
  // Reused for the revision number that opens each sub-record below, so it must be tested before
  // the next one is read.
  u32 s = 0;
  // Sub-record L: the lighting block.
  if (!in.U32(&s) || !in.U32(&p.lighting.word) || !in.F32(&p.lighting.value) || !in.U32(&p.lighting.word2)) return;
  // Sub-record D: the distance block.
  RX3_RenderParams::Distances& d = p.distances;
  if (!in.U32(&s) || !in.F32(&d.values[0])) return;
  // Values 1 and 2 came with later revisions: with s = 2 the stream holds values 0, 3 and 4 only,
  // and the two between keep what they held.
  if (s > 2 && !in.F32(&d.values[1])) return;
  if (s > 3 && !in.F32(&d.values[2])) return;
  if (!floats(&d.values[3], 2) || !in.U8(&d.bytes[0]) || !in.U8(&d.bytes[1]) || !in.Skip(2)) return;
  if (!words(d.words, 2)) return;
  if (s >= 2) {
    if (!words(&d.words[2], 2)) return;
  } else {
    d.words[2] = d.words[3] = 0;
  }
  // A nested record that ends short ends the block: its remaining bytes are not the block's.
  if (!p.fog.Load(reader) || p.hdr.Load(reader) == 0) return;
  // Sub-record T: the tone block.
  if (!in.U32(&s) || !words(p.tone, 2)) return;
  // Revision 1 stores just two tone words; the other six stay as they were.
  if (s >= 2 && !words(&p.tone[2], 6)) return;
  // Sub-record U: lighting block 2.
  if (!in.U32(&s) || !in.U32(&p.lighting2.word)) return;
  if (s <= 1 && !in.Skip(8)) return;
  if (s > 1 && !in.F32(&p.lighting2.values[0])) return;
  if (s >= 3 && !floats(&p.lighting2.values[1], 2)) return;
  // Versions below 8 carry settings here that are read past and dropped. For v = 3 and n = 2 that
  // is 20 bytes, then 52, then 8.
  if (v < 8) {
    u32 n = 0;
    if (!in.U32(&n) || !in.Skip(4) || (n >= 2 && !in.Skip(4)) || !in.Skip(8)) return;
  }
  if (v > 1 && v < 8 && !(in.Skip(32) && in.Skip(20))) return;
  if (v > 2 && v < 8 && !in.Skip(8)) return;
  if (v >= 4) {
    bool whole = false;
    // The answer and whole are separate results: the answer is recorded in postProcessLoaded,
    // while whole decides whether the stream can still be read from here.
    p.postProcessLoaded = p.postProcess.Load(reader, &whole) ? 1 : 0;
    if (!whole) return;
  } else {
    p.postProcessLoaded = 1;
    p.postProcess.SetDefaults();
  }
  if (v >= 6) {
    u32 stored = 0;
    if (!in.U32(&stored)) return;
    // Before version 16 the upper flags sat one bit higher. Stored 0x00030005 becomes 0x00010005:
    // bit 17 moves to 16, the old bit 16 is dropped and the low half is unchanged.
    p.flags = v < 16 ? ((stored >> 1) & 0x7FFF0000u) | (stored & 0xFFFFu) : stored;
  } else {
    p.flags = RX3_RenderParams::kOldFlags;
  }
  if (v >= 7 && !floats(p.scales2, 2)) return;
  if (v >= 14) {
    // Sub-record K: the sky block.
    if (!in.U32(&s) || (s != 0 && !in.U32(&p.skyWord))) return;
    if (!p.sky.Load(reader, RX3_SkyMatParams::kSettingsContainer)) return;
  }
  if (v >= 15 && !(in.U32(&s) && in.U32(&p.wordC))) return;
  if (v >= 22) {
    if (!in.U32(&s)) return;
    if (!in.U32(&p.colourBlock.flags) || !in.F32(&p.colourBlock.value)) return;
    in.U32(&p.colourBlock.color);
  }
}

}  // namespace

u32* RX3_RenderParams::Load(StreamReader& reader, u32* version) {
  RX3_FileReader in(reader);
  u32 v = 0;
  const bool read = in.U32(&v);
  // A failed read reports version 0, the same as a legacy block, but leaves the block untouched
  // instead of resetting it.
  if (version) *version = read ? v : 0;
  if (!read) return &flags;
  if (v == 0) {
    SkipLegacyBlock(reader);
    SetDefaults();
    return &flags;
  }
  LoadRenderParamsBody(*this, reader, v);
  // Applied after the body so that it also covers the flags given to versions below 6: 0x3FFFFFFF
  // ends as 0x2FFFDFFF.
  if (v < 20) flags &= ~kFlagFromVersion20;
  flags &= ~kFlagAlwaysClear;
  return &flags;
}

// Registers once per slot, so a texture held in two slots is counted twice; ReleaseTextures walks
// the same slots and balances it.
void RX3_RenderParams::RegisterTextures() {
  ForEachTextureSlot(*this, [](u32& slot) {
    if (RX3_Texture* texture = RenderParamsTexture(slot)) RX3_TextureTable::Register(texture);
  });
}

void RX3_RenderParams::ReleaseTextures() {
  ForEachTextureSlot(*this, [](u32& slot) {
    if (RX3_Texture* texture = RenderParamsTexture(slot)) RX3_TextureTable::Release(texture);
    // Cleared so that a second release finds nothing in this slot.
    slot = 0;
  });
}

void RX3_RenderParams::ReleaseReferences() {
  ReleaseTextures();
  postProcess.ReleaseReferences();
}

// The plain members are copied as bytes on both sides of the post-process settings. Textures in
// those bytes are neither registered for this block nor released from its old slots; the caller
// handles both.
void RX3_RenderParams::CopyFrom(const RX3_RenderParams& source) {
  if (&source == this) return;
  // The members before and after the post-process settings are plain data.
  const auto* from = reinterpret_cast<const unsigned char*>(&source);
  auto* to = reinterpret_cast<unsigned char*>(this);
  const std::size_t head = reinterpret_cast<const unsigned char*>(&postProcess) - to;
  const std::size_t tail = head + sizeof(RX3_PostProcessParams);
  std::memcpy(to, from, head);
  std::memcpy(to + tail, from + tail, sizeof(RX3_RenderParams) - tail);
  postProcess.CopyFrom(source.postProcess);
}

// ---- blend handlers ----

void RX3_RenderParams::BlendTextureList(const RX3_RenderParams&, const RX3_RenderParams& b, f32) {
  // The list cannot be mixed, so the target's is taken whole whatever the factor.
  textureList = b.textureList;
  skyWord = b.skyWord;
}

void RX3_RenderParams::BlendScroll(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x, f32 frameTime) {
  runTime.word2 = b.runTime.word2;
  runTime.texture2 = b.runTime.texture2;
  for (u32 i = 0; i < 4; ++i) {
    runTime.vector[i] = RenderParamsLerp(a.runTime.vector[i], b.runTime.vector[i], x);
    runTime.scroll[i] = RenderParamsLerp(a.runTime.scroll[i], b.runTime.scroll[i], x);
  }
  // Uses the speeds and periods just blended above. The offsets are this block's own running
  // state, so the output block must persist between frames. At most one period comes off per call:
  // 0.9 plus 0.5 x 0.4 is 1.1, which a period of 1 brings to 0.1.
  for (u32 i = 0; i < 2; ++i) {
    f32& offset = runTime.offsets[i];
    const f32 period = runTime.scroll[2 + i];
    offset += runTime.scroll[i] * frameTime;
    if (offset > period) offset -= period;
  }
}

void RX3_RenderParams::BlendSky(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x, f32 frameTime) {
  skyWord = b.skyWord;
  sky.Blend(a.sky, b.sky, x);
  // Must follow the blend, since it moves the offsets by the blended scroll speeds.
  sky.AdvanceOffsets(frameTime);
}

void RX3_RenderParams::BlendTextures(const RX3_RenderParams&, const RX3_RenderParams& b, f32) {
  std::memcpy(textures, b.textures, sizeof(textures));
}

void RX3_RenderParams::BlendColourBlock(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x) {
  // A flag set on either side holds through the whole blend: 0x1 and 0x2 give 0x3.
  colourBlock.flags = a.colourBlock.flags | b.colourBlock.flags;
  colourBlock.value = RenderParamsLerp(a.colourBlock.value, b.colourBlock.value, x);
  colourBlock.color = RX3_LerpColour(a.colourBlock.color, b.colourBlock.color, x);
}

void RX3_RenderParams::BlendSunLight(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x) {
  const RX3_SunLightRecord& sa = a.sunLight;
  const RX3_SunLightRecord& sb = b.sunLight;
  RX3_SunLightRecord& out = sunLight;
  out.flags = sa.flags;
  out.color = sa.color;
  out.word0 = sa.word0;
  out.word1 = sa.word1;
  out.intensity = sa.intensity;
  out.words[0] = sa.words[0];
  out.words[1] = sa.words[1];
  out.bytes[0] = sb.bytes[0];
  out.bytes[1] = sb.bytes[1];
  const f32 mixed = std::nearbyint(RenderParamsLerp(sa.bytes[2], sb.bytes[2], x));
  // A factor outside 0 to 1 can overshoot a byte, and converting such a float to u8 is undefined.
  // From 128 to 255, a factor of 0.5 gives 191.5, rounded to 192; 1.5 gives 318.5, held at 255.
  out.bytes[2] = static_cast<u8>(std::clamp(mixed, 0.0f, 255.0f));
  out.bytes[3] = sb.bytes[3];
  for (u32 i = 0; i < RX3_SunLightRecord::kFloats; ++i) out.values[i] = RenderParamsLerp(sa.values[i], sb.values[i], x);
  out.last = sb.last;
}
