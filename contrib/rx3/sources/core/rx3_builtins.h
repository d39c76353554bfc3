// The renderer's built-in resources as tables: the solid textures, the global shader
// defines, and the shared blend and depth-stencil presets. The preset tables are data: an
// entry the renderer has no use for yet holds a neutral placeholder (see rx3_builtins.cpp).
#pragma once

#include "engine/grd/grd_shaderkey.h"

class RX3_Texture;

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
extern GRD_DefineMask RX3_GeomDefinesMask;

// One blend preset: enable, colour operation and factors, separate alpha with its
// operation and factors (engine codes of GRD_BlendDesc), the 16 colour-write bits, and
// whether the entry is described (false: a placeholder).
struct RX3_BlendPresetEntry {
  u8 enable;
  u8 colourOp, colourSource, colourDestination;
  u8 separateAlpha;
  u8 alphaOp, alphaSource, alphaDestination;
  u16 writeMask;
  u8 described;
};
// One stencil mode: enable, compare, pass / fail / depth-fail operations, reference, read
// and write masks; clearOnPass: the write mask and the zeroing hold only when the device
// clears stencil on pass (otherwise the write mask is 0).
struct RX3_StencilModeEntry {
  u8 enable;
  u8 compare;
  u8 pass, fail, depthFail;
  u8 reference, readMask, writeMask;
  u8 clearOnPass;
  u8 described;
};
extern const RX3_BlendPresetEntry RX3_BlendPresetTable[43];
extern const RX3_StencilModeEntry RX3_StencilModeTable[20];
