// A world's render settings block: background and ambient colours, the fog block and the
// HDR block right after it. Loaded with the world; the WOR_ script calls read and write it.
#pragma once

#include "keel/core/types.h"

class StreamReader;

struct RX3_RenderParams {
  static constexpr u32 kFogSize = 40;
  static constexpr u32 kHdrSize = 184;
  static constexpr u32 kDefaultSecondAmbient = 0x00FFFFFFu;

  // Zeroed, then the defaults.
  RX3_RenderParams();
  void SetDefaults();
  // Reads the block's own version first: 0 means the defaults and no further data (true).
  // The layout of other versions comes with the renderer's settings format: they are
  // refused (false) and the defaults kept.
  bool Load(StreamReader& reader);

  u32 version;
  u32 backgroundColor;
  u32 ambientColor;
  u32 secondAmbientColor;
  u8 fog[kFogSize];
  u8 hdr[kHdrSize];
};
static_assert(sizeof(RX3_RenderParams) == 16 + 40 + 184, "colours, fog and HDR blocks follow each other");
