// The renderer's built-in resources as tables: the solid textures, the global shader
// defines, and the shared blend and depth-stencil presets (43 blend presets; depth-stencil
// preset 43 + 20 x depth mode + stencil mode for 6 depth modes and 20 stencil modes). Also
// the engine's rounding of floats to integers.
#pragma once

#include "engine/grd/grd_shaderkey.h"

class RX3_Texture;
struct GRD_RenderElement;

// A new texture of that size, flags | 0x20000 (not released through the resource loader),
// dimension kind and mip count, used as a static texture, with a source image whose every
// level holds the colour word (device byte order) in every pixel. Nothing is uploaded.
RX3_Texture* RX3_CreateSolidTexture(u32 width, u32 height, u32 flags, u32 kind, u32 colour, u32 mips);

// A table colour (red in the low byte) in the device's A8R8G8B8 order: red and blue exchanged.
constexpr u32 RX3_SwapRedBlue(u32 colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// The global shader defines, looked up at device start in the global define tables.
enum RX3_GlobalDefine : u32 {
  RX3_kUseInstancing,
  RX3_kUseInstancingColor2,
  RX3_kUseRli1,
  RX3_kUseRli2,
  RX3_kUseGeom0,
  RX3_kUseGeom1,
  RX3_kUseGeom2,
  RX3_kUseSun,
  RX3_kUseSunShadow,
  RX3_kUseShadowForward,
  RX3_kMsaa2x,
  RX3_kSunShadow2Viewports,
  RX3_kSunShadow3Viewports,
  RX3_kUseVsm,
  RX3_kSoftPcf,
  RX3_kCascadedViewportFade,
  RX3_kUseFog,
  RX3_kUseSmog,
  RX3_kBoxEnv0,
  RX3_kBoxEnv1,
  RX3_kUseCompressedPos,
  RX3_kUsePlanar1,
  RX3_kUsePlanar2,
  RX3_kUseRgb10A2,
  RX3_kUseSh,
  RX3_kUseLightmap,
  RX3_kUseRnm,
  RX3_kGlobalDefineCount
};
extern const char* const RX3_GlobalDefineNames[RX3_kGlobalDefineCount];
// The masks found (0 for a define the tables lack), and USE_GEOM0 | USE_GEOM1 | USE_GEOM2.
extern GRD_DefineMask RX3_GlobalDefineMasks[RX3_kGlobalDefineCount];
// Sets or clears a global define in a render element's first (vertex) and second (pixel)
// define masks, or in the second only.
void RX3_SetElementDefine(GRD_RenderElement* element, RX3_GlobalDefine define, bool on, bool secondOnly);
extern GRD_DefineMask RX3_GeomDefinesMask;

// One blend preset: enable, colour operation and factors, separate alpha with its
// operation and factors (engine codes of GRD_BlendDesc), the fog-colour class the draw
// executor sends for packets using it (0 scene fog, 1 black, 2 white, 3 mid-grey) and the
// 16 colour-write bits (4 per target: red 1, green 2, blue 4, alpha 8).
struct RX3_BlendPresetEntry {
  u8 enable;
  u8 colourOp, colourSource, colourDestination;
  u8 separateAlpha;
  u8 alphaOp, alphaSource, alphaDestination;
  u8 fogClass;
  u16 writeMask;
};
// One stencil mode (one-sided): enable, compare, pass / fail / depth-fail operations,
// reference, read and write masks (engine codes of GRD_DepthStencilDesc); clearWriteMask:
// the write mask used instead when the device clears stencil bits of passing pixels
// (0: the mode never does).
struct RX3_StencilModeEntry {
  u8 enable;
  u8 compare;
  u8 pass, fail, depthFail;
  u8 reference, readMask, writeMask;
  u8 clearWriteMask;
};
// One depth mode: depth compare and depth write (the depth test is on in every mode).
struct RX3_DepthModeEntry {
  u8 compare;
  u8 write;
};
extern const RX3_BlendPresetEntry RX3_BlendPresetTable[43];
extern const RX3_DepthModeEntry RX3_DepthModeTable[6];
extern const RX3_StencilModeEntry RX3_StencilModeTable[20];

// x + 0.5 for x > 0, else x - 0.5, truncated toward zero: halves round away from zero.
constexpr s32 RoundFloatToInt(f32 x) { return static_cast<s32>(x > 0.0f ? x + 0.5f : x - 0.5f); }
