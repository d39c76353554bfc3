// The sky record of the sky material, also kept in the world render settings: sixteen
// four-value vectors and two scrolling texture offsets with their speeds.
#pragma once

#include "keel/core/types.h"

class StreamReader;

struct RX3_SkyMatParams {
  static constexpr u32 kVectors = 16;
  static constexpr u32 kVersion = 1;

  void SetDefaults();
  // Its own stored form: u32 version; from version 1 the sixteen vectors, then the two
  // speeds. Values past the end of the stream keep what they held; false when the stream
  // ended first.
  bool Load(StreamReader& reader);

  f32 vectors[kVectors][4];
  f32 speeds[2];   // offset units per second
  f32 offsets[2];  // run-time: advanced by the blending, kept to their fractional part
};
