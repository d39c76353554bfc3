// Format facts of the stand-in: memory layout per format, clear-colour packing,
// names for the call log, and IEEE half-precision conversion.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9types.h"

namespace pd3d9::detail {

struct FormatInfo {
  std::uint32_t bytes;  // bytes per pixel, or per 4 x 4 block when block is set; 0 for no memory
  bool block;
  bool depth;
  bool stencil;
};

FormatInfo DescribeFormat(D3DFORMAT format);
bool IsKnownFormat(D3DFORMAT format);

// Row pitch and row count of one level of the given size.
std::uint32_t RowPitch(D3DFORMAT format, std::uint32_t width);
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height);

// Writes one pixel of `format` holding the colour (A8R8G8B8) into out; answers its
// byte count, 0 when the format has no clear conversion (its memory is left as it is).
std::uint32_t PackColour(D3DFORMAT format, D3DCOLOR colour, std::uint8_t* out);

// IEEE 754 half precision, rounding to nearest even: overflow gives infinity,
// NaN stays NaN, subnormal results are kept.
std::uint16_t FloatToHalf(float value);

const char* FormatName(D3DFORMAT format);           // "A8R8G8B8", null when unnamed
const char* RenderStateName(DWORD state);           // "ZFUNC", null when unnamed
const char* SamplerStateName(DWORD type);           // "MAGFILTER", null when unnamed
const char* PoolName(DWORD pool);                   // "MANAGED", null when unnamed
const char* PrimitiveName(DWORD type);              // "TRIANGLELIST", null when unnamed

}  // namespace pd3d9::detail
