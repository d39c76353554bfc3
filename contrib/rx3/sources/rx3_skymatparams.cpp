/*
 * Keeps the sky's colours, gradient and scrolling layers, and turns them into shader constants. A
 * record is filled by defaults, by a versioned load or by blending two others. Scroll offsets are
 * running state outside the stored data: Blend leaves them alone, AdvanceOffsets moves them by the
 * current layer speeds, and ComputeConstants reads them.
 */
#include "contrib/rx3/sources/rx3_skymatparams.h"

#include <cmath>
#include <initializer_list>

#include "contrib/rx3/sources/textures/rx3_filereader.h"

namespace {

void SkyParamsSet4(f32 out[4], f32 a, f32 b, f32 c, f32 d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// A colour as stored: component 3 first.
bool SkyParamsReadColour(RX3_FileReader& in, f32 colour[4]) {
  for (int i = 3; i >= 0; --i)
    if (!in.F32(&colour[i])) return false;
  return true;
}

// Truncation keeps the sign, so 1.25 gives 0.25 and -1.25 gives -0.25.
f32 SkyParamsFrac(f32 x) { return x - std::trunc(x); }

}  // namespace

void RX3_SkyMatParams::SetDefaults() {
  SkyParamsSet4(zenith, 0.51f, 0.56f, 1.0f, 0.0f);
  SkyParamsSet4(horizon, 0.9f, 0.9f, 0.9f, 0.0f);
  SkyParamsSet4(back, 1.0f, 1.0f, 1.0f, 1.0f);
  SkyParamsSet4(sun, 1.0f, 0.95f, 0.44f, 0.0f);
  SkyParamsSet4(halo, 1.0f, 0.93f, 0.65f, 0.0f);
  sunPower = 200.0f;
  haloPower = 3.0f;
  sunIntensity = 1.0f;
  haloIntensity = 0.28f;
  gradientStart = -0.3f;
  gradientEnd = 0.45f;
  gradientBend = 0.0f;
  backWeight = 1.0f;
  SetLayerDefaults();
  for (auto& offset : offsets) offset[0] = offset[1] = 0.0f;
  colourBack = 0;
  sunAndHalo = 0;
}

// Leaves the running offsets alone, so loading an old record does not make the layers jump.
void RX3_SkyMatParams::SetLayerDefaults() {
  for (Layer& layer : layers) {
    layer.scrollU = layer.scrollV = 0.0f;
    layer.tilingU = layer.tilingV = 1.0f;
    SkyParamsSet4(layer.colour, 1.0f, 1.0f, 1.0f, 1.0f);
  }
}

bool RX3_SkyMatParams::Load(StreamReader& reader, u32 containerVersion) {
  RX3_FileReader in(reader);
  u32 version = 0;
  // An old container has no version word here, so version stays 0 and the layers take their
  // defaults below.
  if (containerVersion > 5 && !in.U32(&version)) return false;
  if (!SkyParamsReadColour(in, zenith) || !SkyParamsReadColour(in, horizon) || !SkyParamsReadColour(in, sun) ||
      !SkyParamsReadColour(in, halo))
    return false;
  for (f32* value : {&sunPower, &haloPower, &sunIntensity, &haloIntensity, &gradientStart, &gradientEnd,
                     &gradientBend})
    if (!in.F32(value)) return false;
  if (!SkyParamsReadColour(in, back) || !in.F32(&backWeight)) return false;
  if (version < 6) {
    SetLayerDefaults();
  } else {
    // Version 6 holds two layers; layers 2 and 3 then keep their earlier values instead of being
    // reset.
    const u32 stored = version == 6 ? 2 : kLayers;
    for (u32 i = 0; i < stored; ++i) {
      Layer& layer = layers[i];
      for (f32* value : {&layer.scrollU, &layer.scrollV, &layer.tilingU, &layer.tilingV})
        if (!in.F32(value)) return false;
      // Layer colours are read from component 0 upwards, unlike the record's other colours, which
      // go through SkyParamsReadColour.
      for (f32& component : layer.colour)
        if (!in.F32(&component)) return false;
    }
  }
  // Older records leave both switches as they were.
  if (version >= 8 && !(in.U32(&sunAndHalo) && in.U32(&colourBack))) return false;
  return true;
}

void RX3_SkyMatParams::ComputeConstants(f32 out[kConstants][4], const f32 sunDirection[3]) const {
  // A gradient of no height (from a file or a parameter) would divide by zero.
  f32 height = gradientEnd - gradientStart;
  if (height == 0.0f) height = 1.0f;
  SkyParamsSet4(out[0], zenith[0], zenith[1], zenith[2], zenith[3]);
  SkyParamsSet4(out[1], horizon[0], horizon[1], horizon[2], horizon[3]);
  // Scale and bias that map gradientStart to 0 and gradientEnd to 1. The defaults -0.3 and 0.45
  // give a height of 0.75, so a scale of about 1.333 and a bias of 0.4.
  SkyParamsSet4(out[2], 1.0f / height, -gradientStart / height, 0.0f, 0.0f);
  SkyParamsSet4(out[3], sunDirection[0], sunDirection[1], sunDirection[2], 0.0f);
  // The fourth component carries the intensity, so the stored sun[3] does not reach the shader;
  // halo and back are packed the same way.
  SkyParamsSet4(out[4], sun[0], sun[1], sun[2], sunIntensity);
  SkyParamsSet4(out[5], halo[0], halo[1], halo[2], haloIntensity);
  SkyParamsSet4(out[6], sunPower, haloPower, 2.0f * gradientBend + 1.0f, -gradientBend);
  SkyParamsSet4(out[7], back[0], back[1], back[2], backWeight);
  // Two registers per layer: layer 0 takes 8 and 9, layer 3 takes 14 and 15, which fills the
  // sixteen.
  for (u32 i = 0; i < kLayers; ++i) {
    const Layer& layer = layers[i];
    SkyParamsSet4(out[8 + 2 * i], SkyParamsFrac(offsets[i][0]), SkyParamsFrac(offsets[i][1]), layer.tilingU,
                  layer.tilingV);
    SkyParamsSet4(out[9 + 2 * i], layer.colour[0], layer.colour[1], layer.colour[2], layer.colour[3]);
  }
}

void RX3_SkyMatParams::Blend(const RX3_SkyMatParams& a, const RX3_SkyMatParams& b, f32 x) {
  const auto lerp = [x](f32 from, f32 to) { return from + (to - from) * x; };
  const auto lerp4 = [&](f32 out[4], const f32 from[4], const f32 to[4]) {
    for (u32 i = 0; i < 4; ++i) out[i] = lerp(from[i], to[i]);
  };
  lerp4(zenith, a.zenith, b.zenith);
  lerp4(horizon, a.horizon, b.horizon);
  lerp4(back, a.back, b.back);
  lerp4(sun, a.sun, b.sun);
  lerp4(halo, a.halo, b.halo);
  sunPower = lerp(a.sunPower, b.sunPower);
  haloPower = lerp(a.haloPower, b.haloPower);
  sunIntensity = lerp(a.sunIntensity, b.sunIntensity);
  haloIntensity = lerp(a.haloIntensity, b.haloIntensity);
  gradientStart = lerp(a.gradientStart, b.gradientStart);
  gradientEnd = lerp(a.gradientEnd, b.gradientEnd);
  gradientBend = lerp(a.gradientBend, b.gradientBend);
  backWeight = lerp(a.backWeight, b.backWeight);
  for (u32 i = 0; i < kLayers; ++i) {
    Layer& layer = layers[i];
    const Layer& from = a.layers[i];
    const Layer& to = b.layers[i];
    layer.scrollU = lerp(from.scrollU, to.scrollU);
    layer.scrollV = lerp(from.scrollV, to.scrollV);
    layer.tilingU = lerp(from.tilingU, to.tilingU);
    layer.tilingV = lerp(from.tilingV, to.tilingV);
    lerp4(layer.colour, from.colour, to.colour);
  }
  // Switches cannot be mixed, so the target's apply from the start, even at a factor of 0.
  colourBack = b.colourBack;
  sunAndHalo = b.sunAndHalo;
}

void RX3_SkyMatParams::AdvanceOffsets(f32 frameTime) {
  for (u32 i = 0; i < kLayers; ++i) {
    const f32 u = offsets[i][0] + layers[i].scrollU * frameTime;
    const f32 v = offsets[i][1] + layers[i].scrollV * frameTime;
    // Dropping whole units keeps the offset between -1 and 1, so it does not lose float precision
    // over a long run. 0.9 moved by 0.5 x 0.4 reaches 1.1 and is kept as 0.1.
    offsets[i][0] = SkyParamsFrac(u);
    offsets[i][1] = SkyParamsFrac(v);
  }
}
