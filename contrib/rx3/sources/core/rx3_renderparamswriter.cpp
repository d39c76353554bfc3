/*
 * Turns a render settings block into bytes appended to a vector, at a version picked by the
 * caller. RX3_WriteRenderParams writes the outer block and hands the fog, HDR, post-process and
 * sky parts to their own writers, each with its own version from RX3_RecordVersions. All five
 * start with their version word, and fields carry no tags, so the order of the writes and their
 * version tests is the format itself.
 */
#include "contrib/rx3/sources/core/rx3_renderparamswriter.h"

#include <initializer_list>

#include "contrib/rx3/sources/rx3_renderparams.h"

RX3_RecordWriter& RX3_RecordWriter::U8(u32 v) {
  m_Out.push_back(static_cast<u8>(v));
  return *this;
}

RX3_RecordWriter& RX3_RecordWriter::U32(u32 v) {
  // U8 keeps the low byte of each shift, so 0x11223344 goes out as 44 33 22 11, or as 11 22 33 44
  // when m_Big is set.
  for (u32 i = 0; i < 4; ++i) U8(v >> (8 * (m_Big ? 3 - i : i)));
  return *this;
}

RX3_RecordWriter& RX3_RecordWriter::F32(f32 v) { return U32(RX3_FCell(v)); }

RX3_RecordWriter& RX3_RecordWriter::Zeros(u32 count) {
  m_Out.insert(m_Out.end(), count, 0);
  return *this;
}

void RX3_WriteFogParams(RX3_RecordWriter& w, const RX3_FogParams& fog, u32 v, u32 smogKey) {
  w.U32(v).U32(fog.flags).U32(fog.color);
  // The zero runs fill the space of fields stored only below version 4, so that later fields keep
  // their offsets: version 1 takes 64 bytes, version 7 takes 48.
  if (v < 4) w.Zeros(8);
  w.F32(fog.density);
  if (v < 4) w.Zeros(4);
  w.F32(fog.smogA);
  if (v < 4) w.Zeros(32);
  if (v > 1) {
    if (v < 4) w.Zeros(8);
    w.U32(0);  // the dropped reference
  }
  if (v > 2) w.U32(fog.secondColor).F32(fog.smogB);
  if (v > 4) w.U32(smogKey);
  if (v > 5) w.F32(fog.smogTexScale[0]).F32(fog.smogTexScale[1]);
  if (v >= 7) w.F32(fog.smogC);
}

void RX3_WriteHdrParams(RX3_RecordWriter& w, const RX3_HdrParams& hdr, u32 v) {
  w.U32(v);
  // Stored order is not index order. Version 6 adds words 6, 8 and 10 in the middle, which makes
  // 34 words with the version instead of 31.
  for (u32 i : {1, 2, 3, 5, 7, 9}) w.U32(hdr.w[i]);
  if (v > 5)
    for (u32 i : {6, 8, 10}) w.U32(hdr.w[i]);
  w.U32(hdr.w[11]);
  for (u32 i = 13; i <= 24; ++i) w.U32(hdr.w[i]);
  for (u32 i : {39, 30, 42, 41, 29, 4, 12}) w.U32(hdr.w[i]);
  for (u32 i = 25; i <= 28; ++i) w.U32(hdr.w[i]);
}

void RX3_WritePostProcessParams(RX3_RecordWriter& w, const RX3_PostProcessParams& p, u32 v,
                                const RX3_StoredKeys& keys) {
  auto words = [&](std::initializer_list<u32> list) {
    for (u32 n : list) w.U32(p.P(n));
  };
  auto range = [&](u32 first, u32 last) {
    for (u32 n = first; n <= last; ++n) w.U32(p.P(n));
  };
  // The tests below follow stream order, not version order: word 28 of version 32 sits ahead of
  // the version 27 group. Version 0 comes to 13 words.
  w.U32(v).U32(1);
  if (v >= 5) w.U32(p.enableMask);
  words({1, 2});
  range(10, 17);
  words({34});
  if (v >= 9) w.U32(keys.p34Curve);
  if (v >= 1) words({18, 19});
  if (v >= 4) words({3, 5, 4, 23, 22, 24, 25, 20});
  if (v >= 10) words({6, 35, 36, 37, 38});
  if (v >= 11) words({21});
  if (v >= 12) words({26, 27});
  if (v >= 32) words({28});
  if (v >= 27) words({7, 8, 30, 31, 32, 33});
  if (v >= 2) {
    const u32 stored = (p.enableMask & RX3_PostProcessParams::kFlagG1Stored) ? 1 : 0;
    // A switch of 0 or more is written as given and overrides the flag; -1 derives the word from
    // enableMask.
    w.U32(keys.g1Switch >= 0 ? static_cast<u32>(keys.g1Switch) : stored);
    range(50, 57);
    if (v >= 35) words({58});
  }
  if (v >= 3) {
    w.U32(keys.curveSwitch >= 0 ? static_cast<u32>(keys.curveSwitch)
                                : (p.enableMask & RX3_PostProcessParams::kFlagCurvesStored) ? 1 : 0);
    for (u32 key : keys.curveSet) w.U32(key);
  }
  if (v >= 6) w.F32(p.curves.desaturation);
  if (v >= 15) w.F32(p.curves.colorRemapStrength);
  if (v >= 26) words({59});
  if (v >= 7) words({63, 64, 66});
  if (v >= 8) words({60});
  if (v >= 13) range(67, 70);
  if (v >= 14) range(71, 74);
  if (v >= 16) words({75, 76, 77, 79, 80, 81, 78});
  if (v >= 18)
    for (u32 i = 0; i < 8; ++i) w.F32(p.shake.values[i]);
  // The twelve shake values are split: the last four follow the curve texture key that version 19
  // adds.
  if (v >= 19) {
    w.U32(keys.curveTexture);
    for (u32 i = 8; i < 12; ++i) w.F32(p.shake.values[i]);
  }
  if (v >= 20) {
    for (u32 key : keys.curves) w.U32(key);
    w.U32(p.shake.shakeColor);
  }
  if (v >= 21) words({82, 83, 84, 85, 86, 88, 87, 89});
  // Version 22 alone has this word, so the test is for equality.
  if (v == 22) w.U32(0);
  if (v >= 25) range(90, 93);
  if (v >= 28) w.U32(p.vignette.word).F32(p.vignette.vignetteParam1).U32(keys.maskTexture);
  if (v >= 29) w.F32(p.vignette.vignetteCenter).F32(p.vignette.vignetteWidth);
  if (v >= 30) range(94, 96);
  if (v >= 31) {
    words({9, 42, 40, 41, 43, 44, 45, 46, 47});
    if (v >= 33) words({48});
  }
  if (v >= 34) {
    w.U32(0);
    words({97});
  }
}

void RX3_WriteSkyMatParams(RX3_RecordWriter& w, const RX3_SkyMatParams& sky, u32 v) {
  w.U32(v);
  // Colours are stored last component first, unlike the layer colours below, which keep array
  // order.
  const auto colour = [&w](const f32 c[4]) { w.F32(c[3]).F32(c[2]).F32(c[1]).F32(c[0]); };
  colour(sky.zenith);
  colour(sky.horizon);
  colour(sky.sun);
  colour(sky.halo);
  w.F32(sky.sunPower).F32(sky.haloPower).F32(sky.sunIntensity).F32(sky.haloIntensity);
  w.F32(sky.gradientStart).F32(sky.gradientEnd).F32(sky.gradientBend);
  colour(sky.back);
  w.F32(sky.backWeight);
  const u32 layers = v < 6 ? 0 : v == 6 ? 2 : RX3_SkyMatParams::kLayers;
  for (u32 i = 0; i < layers; ++i) {
    const RX3_SkyMatParams::Layer& layer = sky.layers[i];
    w.F32(layer.scrollU).F32(layer.scrollV).F32(layer.tilingU).F32(layer.tilingV);
    for (f32 c : layer.colour) w.F32(c);
  }
  if (v >= 8) w.U32(sky.sunAndHalo).U32(sky.colourBack);
}

void RX3_WriteRenderParams(RX3_RecordWriter& w, const RX3_RenderParams& b, u32 v, const RX3_RecordVersions& records) {
  w.U32(v);
  // Version 0 is 40 bytes: the version, 32 zero bytes and the zero count.
  if (v == 0) {
    w.Zeros(32).U32(0);
    return;
  }
  w.U8(b.switches[0]).U8(b.switches[1]);
  if (v >= 18) w.U8(b.wordA);
  w.U8(b.switches[2]).U8(b.switches[3]);
  w.U32(b.backgroundColor).U32(b.ambientColor).U32(b.secondAmbientColor);
  if (v >= 17) w.U8(b.switchWord);
  if (v >= 19) w.F32(b.valueE1).F32(b.valueE2).U32(b.wordB);
  if (v >= 21)
    for (f32 f : b.factors) w.F32(f);
  w.U32(1).U32(b.lighting.word).F32(b.lighting.value).U32(b.lighting.word2);
  // The distance block at its newest sub-version.
  const RX3_RenderParams::Distances& d = b.distances;
  w.U32(4);
  for (f32 value : d.values) w.F32(value);
  w.U8(d.bytes[0]).U8(d.bytes[1]).Zeros(2);
  for (u32 word : d.words) w.U32(word);
  // The nested records follow their own versions, not v, so the caller must choose versions that
  // belong together.
  RX3_WriteFogParams(w, b.fog, records.fog, records.keys.smogTexture);
  RX3_WriteHdrParams(w, b.hdr, records.hdr);
  w.U32(2);
  for (u32 word : b.tone) w.U32(word);
  w.U32(3).U32(b.lighting2.word);
  for (f32 value : b.lighting2.values) w.F32(value);
  // Filler that ends at version 8: 16 bytes at version 1, 68 at version 2 and 76 at versions 3 to
  // 7.
  if (v < 8) w.U32(0).Zeros(4 + 8);
  if (v > 1 && v < 8) w.Zeros(32 + 20);
  if (v > 2 && v < 8) w.Zeros(8);
  if (v >= 4) RX3_WritePostProcessParams(w, b.postProcess, records.postProcess, records.keys);
  if (v >= 6) w.U32(b.flags);  // as stored: readers of versions below 16 repack it
  if (v >= 7) w.F32(b.scales2[0]).F32(b.scales2[1]);
  if (v >= 14) {
    w.U32(1).U32(b.skyWord);
    RX3_WriteSkyMatParams(w, b.sky, records.sky);
  }
  if (v >= 15) w.U32(1).U32(b.wordC);
  if (v >= 22) w.U32(1).U32(b.colourBlock.flags).F32(b.colourBlock.value).U32(b.colourBlock.color);
}
