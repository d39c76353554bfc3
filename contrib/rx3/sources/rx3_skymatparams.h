// The sky record: the colours, sun, halo, gradient and four scrolling layers the sky
// material draws with. The sky material keeps one; the render settings of every viewport
// keep another, which replaces the material's own when the viewport's sky override is on.
// Colour components are numbered 0 to 3 in memory order.
#pragma once

#include "keel/core/types.h"

class StreamReader;

struct RX3_SkyMatParams {
  static constexpr u32 kLayers = 4;
  static constexpr u32 kConstants = 16;  // float4 pixel registers
  // The newest record version: four layers and both switches.
  static constexpr u32 kVersion = 8;
  // The container version the render settings read the record with (always above 5).
  static constexpr u32 kSettingsContainer = 0xFFFFFFFFu;

  struct Layer {
    f32 scrollU, scrollV;  // offset units per second
    f32 tilingU, tilingV;
    f32 colour[4];
  };

  void SetDefaults();
  // Every layer back to scroll 0, tiling 1 and white.
  void SetLayerDefaults();
  // The stored record, read with the version of the record that holds it: above 5 the
  // record starts with its own version R, else R is 0. R below 6 stores no layers (they
  // take their defaults), 6 stores layers 0 and 1, 7 and above all four; from 8 the two
  // switches follow. Colours are stored from component 3 down to 0. Values past the end of
  // the stream keep what they held; false when the stream ended first.
  bool Load(StreamReader& reader, u32 containerVersion);
  // The sixteen pixel constants of the sky shader. sunDirection points towards the sun.
  // A gradient of zero height divides by 1.
  void ComputeConstants(f32 out[kConstants][4], const f32 sunDirection[3]) const;
  // The render-settings blend: every colour, value and layer field is a + (b - a) x; the
  // switches come from b; the offsets are left to AdvanceOffsets.
  void Blend(const RX3_SkyMatParams& a, const RX3_SkyMatParams& b, f32 x);
  // The advance the render-settings blend gives the layers every frame: each layer offset
  // moves by its scroll speed times the frame time and keeps its fractional part.
  void AdvanceOffsets(f32 frameTime);

  f32 zenith[4];
  f32 horizon[4];
  f32 back[4];
  f32 sun[4];
  f32 halo[4];
  f32 sunPower;
  f32 haloPower;
  f32 sunIntensity;
  f32 haloIntensity;
  f32 gradientStart;
  f32 gradientEnd;
  f32 gradientBend;
  f32 backWeight;
  Layer layers[kLayers];
  // Run-time only (not stored, not parameters): advanced by the render-settings blend.
  f32 offsets[kLayers][2];
  u32 colourBack;  // gates the back-colour tint
  u32 sunAndHalo;  // gates the sun disc and the halo
};

// The record by the name the materials use for it.
using RX3_SkyParams = RX3_SkyMatParams;
