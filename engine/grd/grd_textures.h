// The texture classes and their one creation entry. GRD_CreateTexture completes a
// descriptor (depth formats, mip count, missing volume support) and picks the class: 2D,
// 2D of height 1, 2D render target, render target with a system-memory copy, cube, cube
// render target, volume, or the device's special target (a surface with a system-memory
// companion that the device reads targets back into). Default-pool textures register with
// the device and are released and re-created around a reset. A texture whose device object
// could not be made answers locks, target binding and surface requests with failure.
#pragma once

#include "engine/grd/grd_texture.h"

// Descriptor flags.
constexpr u32 GRD_kTexRenderTarget = 0x1;
constexpr u32 GRD_kTexSampled = 0x2;
constexpr u32 GRD_kTexDynamic = 0x4;
constexpr u32 GRD_kTexSystemMemory = 0x8;
constexpr u32 GRD_kTexHasCopy = 0x10;
constexpr u32 GRD_kTexDepthStencil = 0x40;
constexpr u32 GRD_kTexAutoMips = 0x100;
constexpr u32 GRD_kTexDepthSampled = 0x200;  // a depth target that shaders sample as a depth texture
constexpr u32 GRD_kTexWithCopy = 0x800;
constexpr u32 GRD_kTexSpecial = 0x3000;

// Format word fields.
inline u32 GRD_TexMips(u32 format) { return format & 0x1F; }
inline u32 GRD_TexFaces(u32 format) { return (format >> 5) & 0xFF; }
inline u32 GRD_TexDepth(u32 format) { return (format >> 13) & 0xFF; }
inline u32 GRD_TexCode(u32 format) { return (format >> 21) & 0x7F; }
inline u32 GRD_TexFormatWord(u32 mips, u32 faces, u32 depth, u32 code, u32 colourSpace = 0) {
  return (mips & 0x1F) | ((faces & 0xFF) << 5) | ((depth & 0xFF) << 13) | ((code & 0x7F) << 21) |
         (colourSpace << 28);
}

// Completes the caller's descriptor in place and creates the texture; null when the class
// cannot be made (a render target with depth, no device, a special target without surface).
GRD_Texture* GRD_CreateTexture(GRD_TextureDesc* desc);
GRD_Texture* GRD_CreateTexture2D(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateTexture2DHeight1(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateRenderTarget2D(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateRenderTarget2DExt(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateCubeTexture(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateCubeRenderTarget(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateVolumeTexture(const GRD_TextureDesc& desc);
GRD_Texture* GRD_CreateSpecialTarget(const GRD_TextureDesc& desc);
// A 2D render target over an existing surface (the back buffer); holds one reference to
// it; not registered for reset.
GRD_Texture* GRD_CreateRenderTargetFromSurface(pd3d9::IDirect3DSurface9* surface);

// The renderer's estimate per format code: 0, 4, 8, 16, 32, 64 or 128.
u32 TextureFormatBitsPerPixel(u32 code);
// Device bytes of one level of a Direct3D format (block formats at half or one byte a pixel).
u64 GRD_LevelBytes(u32 d3dFormat, u32 width, u32 height);
