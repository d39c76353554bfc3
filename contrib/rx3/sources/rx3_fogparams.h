// The fog and HDR records of the world render settings: distance fog and screen-space smog,
// and the high-dynamic-range and tone-mapping values. Scripts copy both records whole
// (TYPE_Fog, TYPE_Hdr), so their member order and widths are fixed.
#pragma once

#include <cstddef>
#include <cstring>

#include "keel/core/types.h"

class StreamReader;

struct RX3_FogParams {
  static constexpr u32 kFogOn = 0x1;
  static constexpr u32 kSmogOn = 0x20;
  static constexpr u32 kSmogDebug = 0x40000000;

  // The defaults; Clear gives the all-zero record of the alternative settings.
  RX3_FogParams() { SetDefaults(); }
  void SetDefaults();
  void Clear();
  // The stored record. Members the version does not store, and everything past the end of
  // the stream, keep their values. A smog texture key other than the null key is requested
  // from the loading service into smogTexture. False when the stream ended first.
  bool Load(StreamReader& reader);

  u32 flags;
  u32 color;
  u32 secondColor;
  f32 density;
  f32 smogA;
  f32 smogB;
  f32 smogC;
  f32 smogTexScale[2];
  u32 smogTexture;  // the RX3_Texture's 32-bit reference, 0 for none
};
static_assert(sizeof(RX3_FogParams) == 40 && offsetof(RX3_FogParams, density) == 12 &&
                  offsetof(RX3_FogParams, smogC) == 24 && offsetof(RX3_FogParams, smogTexture) == 36,
              "the fog record is what TYPE_Fog copies");

struct RX3_HdrParams {
  static constexpr u32 kWords = 46;

  RX3_HdrParams() { SetDefaults(); }
  void SetDefaults();
  // The stored record; answers the byte count of its last read (0 once the stream ended).
  u32 Load(StreamReader& reader);

  f32 F(u32 i) const {
    f32 f;
    std::memcpy(&f, &w[i], 4);
    return f;
  }
  void SetF(u32 i, f32 f) { std::memcpy(&w[i], &f, 4); }

  // w0 to w45: floats apart from the words w0, w1 and w39.
  u32 w[kWords];
};
static_assert(sizeof(RX3_HdrParams) == 184, "the HDR record is what TYPE_Hdr copies");
