// A world's render settings block: switches, scales, the background (renderer word) and
// ambient colours, lighting and distance values, the fog and HDR records, the tone block,
// the post-process settings, run-time scroll values, textures, the sun-light record, the
// sky block and a colour block. Loaded with the world and by the render-parameter objects,
// blended by weight with the blend handlers; the WOR_ script calls read and write the
// colours and copy the fog and HDR records whole.
// The block is plain data: copies share its textures and curves; the owner registers and
// releases them (RegisterTextures, ReleaseTextures, ReleaseReferences).
#pragma once

#include "contrib/rx3/sources/rx3_fogparams.h"
#include "contrib/rx3/sources/rx3_postprocessparams.h"
#include "contrib/rx3/sources/rx3_skymatparams.h"
#include "keel/core/types.h"

class StreamReader;

// The sun light's parameters, laid out as the lighting code's light parameter record.
struct RX3_SunLightRecord {
  static constexpr u32 kFloats = 27;  // distances, box, sixteen scales and two values

  void SetDefaults();

  u32 flags;
  u32 color;
  u16 word0, word1;
  f32 intensity;
  u32 words[2];
  u8 bytes[4];
  f32 values[kFloats];  // 200, 3, 7, box min and max, sixteen scales, 0.00001, 0.2
  u32 last;
};

struct RX3_RenderParams {
  static constexpr u32 kFogSize = sizeof(RX3_FogParams);
  static constexpr u32 kHdrSize = sizeof(RX3_HdrParams);
  static constexpr u32 kDefaultSecondAmbient = 0x00FFFFFFu;
  static constexpr u32 kLastVersion = 23;
  static constexpr u32 kLegacyMagic = 0xC0DEC0DEu;
  static constexpr u32 kFlagAlwaysClear = 0x2000;
  static constexpr u32 kFlagFromVersion20 = 0x10000000;
  static constexpr u32 kOldFlags = 0x3FFFFFFF;

  struct Lighting {
    u32 word;
    f32 value;
    u32 word2;
  };
  struct Distances {
    f32 values[5];
    u8 bytes[2];
    u32 words[4];
  };
  struct Lighting2 {
    u32 word;
    f32 values[3];
  };
  // Scrolling overlay values that the blending drives (none are stored).
  struct RunTime {
    u32 texture;  // 32-bit texture reference
    u32 word;
    u32 colors[3];
    u32 word2;
    u32 texture2;
    f32 vector[4];
    f32 scroll[4];  // speeds u and v, periods u and v
    f32 offsets[2];
  };
  struct TextureList {
    u32 count;
    u32 words[4];
    u32 textures[4];
  };
  struct ColourBlock {
    u32 flags;
    f32 value;
    u32 color;
  };
  // The edge anti-aliasing of the viewport: flags bit 0 shows the detected edges; the three
  // edge weights (used divided by their sum), the edge threshold, the smoothing value and
  // the smoothing step. Not stored.
  struct AntiAliasing {
    static constexpr u32 kShowEdges = 0x1;
    u32 flags;
    f32 weights[3];
    f32 threshold;
    f32 smoothing;
    f32 smoothingStep;
  };

  // Cleared, then the alternative defaults when asked, else the defaults.
  explicit RX3_RenderParams(bool alternative = false);
  void SetDefaults();
  void SetAlternativeDefaults();
  // Reads the stored block: a version-0 block skips its legacy data and keeps the
  // defaults. Stops at the end of the stream: what lies past it keeps its value. Answers
  // the flags word; the block's version through version when given.
  u32* Load(StreamReader& reader, u32* version = nullptr);
  static void SkipLegacyBlock(StreamReader& reader);

  // The textures of the block: the smog texture, the two run-time textures, the four
  // textures, the listed ones and the post-process settings' two.
  void RegisterTextures();
  void ReleaseTextures();
  // The textures and the post-process settings' curves, for the block's owner.
  void ReleaseReferences();
  // Copies every member of source; the post-process settings through their own copy
  // (their curves and mask textures counted), the rest shared as plain data.
  void CopyFrom(const RX3_RenderParams& source);

  // The blend handlers of the render-parameter blending: this block is the output, a the
  // source, b the target, x the factor; lerp is a + (b - a) x. frameTime (seconds) drives
  // the scroll offsets.
  void BlendTextureList(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x);
  void BlendScroll(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x, f32 frameTime);
  void BlendSky(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x, f32 frameTime);
  void BlendTextures(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x);
  void BlendColourBlock(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x);
  void BlendSunLight(const RX3_RenderParams& a, const RX3_RenderParams& b, f32 x);

  u8 switches[4];  // B0 to B3
  u32 wordA;
  f32 scales2[2];  // S1, S2
  u32 flags;
  u32 masks[4];
  f32 scales[30];
  u32 backgroundColor;     // the renderer word
  u32 ambientColor;
  u32 secondAmbientColor;  // colour K
  u32 switchWord;          // 0 or 1
  f32 valueE1;
  f32 factors[4];
  f32 valueE2;
  u32 wordB;
  Lighting lighting;
  Distances distances;
  RX3_FogParams fog;
  RX3_HdrParams hdr;
  u32 tone[8];
  u32 wordC;
  Lighting2 lighting2;
  u32 postProcessLoaded;
  RX3_PostProcessParams postProcess;
  RunTime runTime;
  u32 textures[4];
  RX3_SunLightRecord sunLight;
  TextureList textureList;
  u32 skyWord;
  RX3_SkyMatParams sky;
  ColourBlock colourBlock;
  u32 wordD;
  f32 valueE3;
  AntiAliasing antiAliasing;
  // The view draws without lighting: no light, no shadow map (not stored).
  u32 noLighting;
  // Lights with flag 0x8 scale their intensity by it (not stored; 1 by default).
  f32 lightMultiplier;

  f32 GetLightMultiplier() const { return lightMultiplier; }
  void SetLightMultiplier(f32 multiplier) { lightMultiplier = multiplier; }
  // The viewport's environment value the environment lights' shaders receive (not stored;
  // 1 by default, 0 with the alternative defaults).
  f32 environmentValue;
};
