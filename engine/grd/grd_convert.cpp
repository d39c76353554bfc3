/*
 * Translates the engine's small integer codes into Direct3D 9 constants by table or switch. Each
 * function checks its range and has a fallback, so an unknown code still yields a defined value;
 * only the format lookup also consults the device.
 */
#include "engine/grd/grd_convert.h"

#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9types.h"

using namespace pd3d9;

u32 GRD_ToD3DFormat(u32 code) {
  // The position in the table is the engine code, so the order must not change. Several codes
  // share a format (7 and 12 both give D16), which means the result cannot be turned back into a
  // code.
  static constexpr u32 kFormats[37] = {
      D3DFMT_A8R8G8B8, D3DFMT_R16F,     D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F, D3DFMT_R32F,     D3DFMT_G32R32F,
      D3DFMT_A32B32G32R32F, D3DFMT_D16, D3DFMT_D24S8,     D3DFMT_DXT1,          D3DFMT_DXT3,     D3DFMT_DXT5,
      D3DFMT_D16,      D3DFMT_D24S8,    D3DFMT_R5G6B5,      D3DFMT_A2R10G10B10,   D3DFMT_X8R8G8B8, D3DFMT_A8,
      D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4R4G4B4,    D3DFMT_A4L4,          D3DFMT_NULL,     D3DFMT_D24S8,
      D3DFMT_A16B16G16R16, D3DFMT_L16,  D3DFMT_G16R16,      D3DFMT_V16U16,        D3DFMT_A2R10G10B10,
      D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_DXT1, D3DFMT_DXT5,          D3DFMT_A8R8G8B8, D3DFMT_G16R16,
      D3DFMT_UNKNOWN,  D3DFMT_UNKNOWN};
  if (code >= 37) return D3DFMT_UNKNOWN;
  if (const GRD_Device* device = GRD_GetDevice()) {
    if (code == 23) return device->GetReadableDepthFormat();
    if (code == 31) return device->GetCompressedFormat1();
    if (code == 32) return device->GetCompressedFormat2();
  }
  return kFormats[code];
}

u32 GRD_ToD3DDeclType(u32 code) {
  // The engine's order differs from Direct3D's, so a cast will not do: code 6 is UBYTE4N, whose
  // Direct3D value is 8.
  static constexpr u8 kTypes[14] = {D3DDECLTYPE_UNUSED,   D3DDECLTYPE_FLOAT1,  D3DDECLTYPE_FLOAT2,
                                    D3DDECLTYPE_FLOAT3,   D3DDECLTYPE_FLOAT4,  D3DDECLTYPE_D3DCOLOR,
                                    D3DDECLTYPE_UBYTE4N,  D3DDECLTYPE_UBYTE4,  D3DDECLTYPE_SHORT2,
                                    D3DDECLTYPE_SHORT4,   D3DDECLTYPE_SHORT2N, D3DDECLTYPE_SHORT4N,
                                    D3DDECLTYPE_FLOAT16_2, D3DDECLTYPE_FLOAT16_4};
  return code < 14 ? kTypes[code] : static_cast<u32>(D3DDECLTYPE_UNUSED);
}

u32 GRD_ToD3DCmpFunc(u32 code) {
  static constexpr u32 kFunctions[8] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                                        D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
  // Direct3D numbers these from 1, so code 2 gives 3 (equal); code 8 is out of range and gives
  // less-or-equal.
  return code < 8 ? kFunctions[code] : D3DCMP_LESSEQUAL;
}

u32 GRD_ToD3DPresentInterval(u32 code) {
  switch (code) {
    // Code 0 cannot be passed through, because 0 in Direct3D means the default interval, not
    // immediate.
    case 0: return D3DPRESENT_INTERVAL_IMMEDIATE;
    case 1: return D3DPRESENT_INTERVAL_ONE;
    case 2: return D3DPRESENT_INTERVAL_TWO;
    default: return D3DPRESENT_INTERVAL_DEFAULT;
  }
}
