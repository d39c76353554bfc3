/*
 * Turns Direct3D format codes into memory sizes, packed pixel bytes and log names, and converts
 * floats to half precision. The row helpers take their sizes from DescribeFormat, PackColour
 * builds its half-float pixels with FloatToHalf, and a format counts as known exactly when
 * FormatName has a name for it. Nothing here keeps changing state, so the functions can be called
 * in any order. A new format may therefore need an entry in each of the separate switches, which
 * do not check one another.
 */
#include "formats.h"

#include <cstring>

namespace pd3d9::detail {

// The braces give bytes, block, depth and stencil in that order. A format found neither in the
// switch nor in the tests after it is described as four bytes of plain colour, so a caller that
// must reject strange codes has to ask IsKnownFormat.
FormatInfo DescribeFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A32B32G32R32F: return {16, false, false, false};
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F: return {8, false, false, false};
    case D3DFMT_R8G8B8: return {3, false, false, false};
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case D3DFMT_YUY2: return {2, false, false, false};
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4: return {1, false, false, false};
    case D3DFMT_DXT1: return {8, true, false, false};
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return {16, true, false, false};
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return {2, false, true, false};
    case D3DFMT_D24X8:
    case D3DFMT_D32:
    case D3DFMT_D32F_LOCKABLE: return {4, false, true, false};
    case D3DFMT_D24S8: return {4, false, true, true};
    default: break;
  }
  if (format == D3DFMT_ATI1) return {8, true, false, false};
  if (format == D3DFMT_ATI2 || format == D3DFMT_BC5S) return {16, true, false, false};
  if (format == D3DFMT_INTZ) return {4, false, true, true};
  if (format == D3DFMT_RAWZ || format == D3DFMT_DF24) return {4, false, true, false};
  if (format == D3DFMT_DF16) return {2, false, true, false};
  // Zero bytes make RowPitch answer 0 for every width, so a surface of this format needs no pixel
  // memory.
  if (format == D3DFMT_NULL) return {0, false, false, false};
  return {4, false, false, false};
}

bool IsKnownFormat(D3DFORMAT format) { return FormatName(format) != nullptr; }

std::uint32_t RowPitch(D3DFORMAT format, std::uint32_t width) {
  const FormatInfo info = DescribeFormat(format);
  // Partial blocks are rounded up, so a 1 pixel wide level still takes a whole block. DXT1 at
  // width 5 gives (5 + 3) / 4 = 2 blocks, or 16 bytes. Other formats get no padding: R5G6B5 at
  // width 5 is 10 bytes.
  if (info.block) return ((width + 3) / 4) * info.bytes;
  return width * info.bytes;
}

// Counts rows of blocks for block formats, to match what RowPitch measures: height 5 gives 2 rows,
// and pitch times count is the size of the level.
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height) {
  return DescribeFormat(format).block ? (height + 3) / 4 : height;
}

// Splits the float into sign, exponent and mantissa, moves the exponent from bias 127 to bias 15
// and rounds away 13 mantissa bits. For 1.0f the exponent 127 becomes 15, and 15 << 10 is 0x3C00.
std::uint16_t FloatToHalf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {  // infinity or NaN; a NaN keeps a set quiet bit
    // The forced 0x200 bit keeps a NaN from turning into infinity when its set mantissa bits are
    // all among the 13 that are dropped.
    return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
  }
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (e <= 0) {  // subnormal half or zero
    // Here the value is below 2^-25, less than half the smallest subnormal half, so it rounds to a
    // signed zero. Float zeros and float subnormals end here too, with e = -112.
    if (e < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    // Counts the result in units of 2^-24, once the implicit leading bit has been put back. For
    // 2^-15, e is 0 and the shift 14, so 0x800000 >> 14 gives 0x200, which is 512 units.
    const int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    // Ties go to the even neighbour: 2^-25 lies exactly between 0 and 1 unit and becomes 0. A
    // carry into bit 10 correctly yields the smallest normal half.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // For example 65520 is halfway above 0x7BFF (65504), which is odd, so it rounds up to 0x7C00.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // a carry may reach infinity, as it should
  return static_cast<std::uint16_t>(sign | half);
}

namespace {

// Writes the low byte first whatever the host's byte order, and ignores the bits above 16.
void Put16(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out + 2, v >> 16);
}
void PutFloat(std::uint8_t* out, float f) { std::memcpy(out, &f, 4); }

}  // namespace

// The widest format writes 16 bytes, so out must have room for that unless the caller knows the
// format. On a 0 answer nothing has been written.
std::uint32_t PackColour(D3DFORMAT format, D3DCOLOR colour, std::uint8_t* out) {
  const std::uint32_t a = colour >> 24, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  const float fa = a / 255.0f, fr = r / 255.0f, fg = g / 255.0f, fb = b / 255.0f;
  // Maps 0..255 onto 0..2^bits - 1, rounding to nearest. For c = 128 and 5 bits, (128 * 31 + 127)
  // / 255 = 16, and 255 gives the full 31. At 16 bits the largest product is 255 * 65535, which
  // still fits in 32 bits.
  auto scale = [](std::uint32_t c, std::uint32_t bits) { return (c * ((1u << bits) - 1) + 127) / 255; };
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: Put32(out, colour); return 4;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: Put32(out, (a << 24) | (b << 16) | (g << 8) | r); return 4;
    case D3DFMT_A2R10G10B10:
      Put32(out, (scale(a, 2) << 30) | (scale(r, 10) << 20) | (scale(g, 10) << 10) | scale(b, 10));
      return 4;
    case D3DFMT_A2B10G10R10:
      Put32(out, (scale(a, 2) << 30) | (scale(b, 10) << 20) | (scale(g, 10) << 10) | scale(r, 10));
      return 4;
    case D3DFMT_G16R16: Put32(out, (scale(g, 16) << 16) | scale(r, 16)); return 4;
    case D3DFMT_R5G6B5: Put16(out, (scale(r, 5) << 11) | (scale(g, 6) << 5) | scale(b, 5)); return 2;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      // A single alpha bit can only be on or off; 128 is the first value that sets it.
      Put16(out, ((a >= 128 ? 1u : 0u) << 15) | (scale(r, 5) << 10) | (scale(g, 5) << 5) | scale(b, 5));
      return 2;
    case D3DFMT_A4R4G4B4: Put16(out, (scale(a, 4) << 12) | (scale(r, 4) << 8) | (scale(g, 4) << 4) | scale(b, 4)); return 2;
    case D3DFMT_A8: out[0] = static_cast<std::uint8_t>(a); return 1;
    case D3DFMT_L8: out[0] = static_cast<std::uint8_t>(r); return 1;
    case D3DFMT_A16B16G16R16:
      // Format names list channels from the most significant end, so red, last in the name, goes
      // to the lowest address.
      Put16(out, scale(r, 16));
      Put16(out + 2, scale(g, 16));
      Put16(out + 4, scale(b, 16));
      Put16(out + 6, scale(a, 16));
      return 8;
    case D3DFMT_R16F: Put16(out, FloatToHalf(fr)); return 2;
    case D3DFMT_G16R16F:
      Put16(out, FloatToHalf(fr));
      Put16(out + 2, FloatToHalf(fg));
      return 4;
    case D3DFMT_A16B16G16R16F:
      Put16(out, FloatToHalf(fr));
      Put16(out + 2, FloatToHalf(fg));
      Put16(out + 4, FloatToHalf(fb));
      Put16(out + 6, FloatToHalf(fa));
      return 8;
    case D3DFMT_R32F: PutFloat(out, fr); return 4;
    case D3DFMT_G32R32F:
      PutFloat(out, fr);
      PutFloat(out + 4, fg);
      return 8;
    case D3DFMT_A32B32G32R32F:
      PutFloat(out, fr);
      PutFloat(out + 4, fg);
      PutFloat(out + 8, fb);
      PutFloat(out + 12, fa);
      return 16;
    default: return 0;
  }
}

// The answers are string literals, so callers may keep them and must not free them. Null doubles
// as the "not known" answer for IsKnownFormat.
const char* FormatName(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_UNKNOWN: return "UNKNOWN";
    case D3DFMT_R8G8B8: return "R8G8B8";
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    case D3DFMT_A1R5G5B5: return "A1R5G5B5";
    case D3DFMT_A4R4G4B4: return "A4R4G4B4";
    case D3DFMT_A8: return "A8";
    case D3DFMT_A2B10G10R10: return "A2B10G10R10";
    case D3DFMT_A8B8G8R8: return "A8B8G8R8";
    case D3DFMT_X8B8G8R8: return "X8B8G8R8";
    case D3DFMT_G16R16: return "G16R16";
    case D3DFMT_A2R10G10B10: return "A2R10G10B10";
    case D3DFMT_A16B16G16R16: return "A16B16G16R16";
    case D3DFMT_P8: return "P8";
    case D3DFMT_L8: return "L8";
    case D3DFMT_A8L8: return "A8L8";
    case D3DFMT_A4L4: return "A4L4";
    case D3DFMT_V8U8: return "V8U8";
    case D3DFMT_V16U16: return "V16U16";
    case D3DFMT_D16_LOCKABLE: return "D16_LOCKABLE";
    case D3DFMT_D32: return "D32";
    case D3DFMT_D24S8: return "D24S8";
    case D3DFMT_D24X8: return "D24X8";
    case D3DFMT_D16: return "D16";
    case D3DFMT_L16: return "L16";
    case D3DFMT_D32F_LOCKABLE: return "D32F_LOCKABLE";
    case D3DFMT_INDEX16: return "INDEX16";
    case D3DFMT_INDEX32: return "INDEX32";
    case D3DFMT_R16F: return "R16F";
    case D3DFMT_G16R16F: return "G16R16F";
    case D3DFMT_A16B16G16R16F: return "A16B16G16R16F";
    case D3DFMT_R32F: return "R32F";
    case D3DFMT_G32R32F: return "G32R32F";
    case D3DFMT_A32B32G32R32F: return "A32B32G32R32F";
    case D3DFMT_DXT1: return "DXT1";
    case D3DFMT_DXT2: return "DXT2";
    case D3DFMT_DXT3: return "DXT3";
    case D3DFMT_DXT4: return "DXT4";
    case D3DFMT_DXT5: return "DXT5";
    case D3DFMT_YUY2: return "YUY2";
    default: break;
  }
  if (format == D3DFMT_INTZ) return "INTZ";
  if (format == D3DFMT_RAWZ) return "RAWZ";
  if (format == D3DFMT_DF24) return "DF24";
  if (format == D3DFMT_DF16) return "DF16";
  if (format == D3DFMT_ATI1) return "ATI1";
  if (format == D3DFMT_ATI2) return "ATI2";
  if (format == D3DFMT_BC5S) return "BC5S";
  if (format == D3DFMT_NULL) return "NULL";
  return nullptr;
}

const char* RenderStateName(DWORD state) {
  switch (state) {
    case D3DRS_ZENABLE: return "ZENABLE";
    case D3DRS_FILLMODE: return "FILLMODE";
    case D3DRS_SHADEMODE: return "SHADEMODE";
    case D3DRS_ZWRITEENABLE: return "ZWRITEENABLE";
    case D3DRS_ALPHATESTENABLE: return "ALPHATESTENABLE";
    case D3DRS_SRCBLEND: return "SRCBLEND";
    case D3DRS_DESTBLEND: return "DESTBLEND";
    case D3DRS_CULLMODE: return "CULLMODE";
    case D3DRS_ZFUNC: return "ZFUNC";
    case D3DRS_ALPHAREF: return "ALPHAREF";
    case D3DRS_ALPHAFUNC: return "ALPHAFUNC";
    case D3DRS_DITHERENABLE: return "DITHERENABLE";
    case D3DRS_ALPHABLENDENABLE: return "ALPHABLENDENABLE";
    case D3DRS_FOGENABLE: return "FOGENABLE";
    case D3DRS_FOGCOLOR: return "FOGCOLOR";
    case D3DRS_FOGTABLEMODE: return "FOGTABLEMODE";
    case D3DRS_FOGSTART: return "FOGSTART";
    case D3DRS_FOGEND: return "FOGEND";
    case D3DRS_FOGDENSITY: return "FOGDENSITY";
    case D3DRS_STENCILENABLE: return "STENCILENABLE";
    case D3DRS_STENCILFAIL: return "STENCILFAIL";
    case D3DRS_STENCILZFAIL: return "STENCILZFAIL";
    case D3DRS_STENCILPASS: return "STENCILPASS";
    case D3DRS_STENCILFUNC: return "STENCILFUNC";
    case D3DRS_STENCILREF: return "STENCILREF";
    case D3DRS_STENCILMASK: return "STENCILMASK";
    case D3DRS_STENCILWRITEMASK: return "STENCILWRITEMASK";
    case D3DRS_LIGHTING: return "LIGHTING";
    case D3DRS_CLIPPLANEENABLE: return "CLIPPLANEENABLE";
    case D3DRS_POINTSIZE: return "POINTSIZE";
    case D3DRS_COLORWRITEENABLE: return "COLORWRITEENABLE";
    case D3DRS_BLENDOP: return "BLENDOP";
    case D3DRS_SCISSORTESTENABLE: return "SCISSORTESTENABLE";
    case D3DRS_SLOPESCALEDEPTHBIAS: return "SLOPESCALEDEPTHBIAS";
    case D3DRS_TWOSIDEDSTENCILMODE: return "TWOSIDEDSTENCILMODE";
    case D3DRS_CCW_STENCILFAIL: return "CCW_STENCILFAIL";
    case D3DRS_CCW_STENCILZFAIL: return "CCW_STENCILZFAIL";
    case D3DRS_CCW_STENCILPASS: return "CCW_STENCILPASS";
    case D3DRS_CCW_STENCILFUNC: return "CCW_STENCILFUNC";
    case D3DRS_COLORWRITEENABLE1: return "COLORWRITEENABLE1";
    case D3DRS_COLORWRITEENABLE2: return "COLORWRITEENABLE2";
    case D3DRS_COLORWRITEENABLE3: return "COLORWRITEENABLE3";
    case D3DRS_BLENDFACTOR: return "BLENDFACTOR";
    case D3DRS_SRGBWRITEENABLE: return "SRGBWRITEENABLE";
    case D3DRS_DEPTHBIAS: return "DEPTHBIAS";
    case D3DRS_SEPARATEALPHABLENDENABLE: return "SEPARATEALPHABLENDENABLE";
    case D3DRS_SRCBLENDALPHA: return "SRCBLENDALPHA";
    case D3DRS_DESTBLENDALPHA: return "DESTBLENDALPHA";
    case D3DRS_BLENDOPALPHA: return "BLENDOPALPHA";
    default: return nullptr;
  }
}

const char* SamplerStateName(DWORD type) {
  // Indexed by the state's numeric value, so the order must follow the enumeration. That starts at
  // 1, and slot 0 is null so that 0 reads as unnamed.
  static const char* const kNames[D3DSAMP_COUNT] = {
      nullptr,       "ADDRESSU",      "ADDRESSV",    "ADDRESSW",      "BORDERCOLOR",  "MAGFILTER",    "MINFILTER",
      "MIPFILTER",   "MIPMAPLODBIAS", "MAXMIPLEVEL", "MAXANISOTROPY", "SRGBTEXTURE",  "ELEMENTINDEX", "DMAPOFFSET"};
  return type < D3DSAMP_COUNT ? kNames[type] : nullptr;
}

const char* PoolName(DWORD pool) {
  static const char* const kNames[] = {"DEFAULT", "MANAGED", "SYSTEMMEM", "SCRATCH"};
  return pool < 4 ? kNames[pool] : nullptr;
}

const char* PrimitiveName(DWORD type) {
  // Primitive types also start at 1: type 4 gives TRIANGLELIST. The bound 7 below has to change
  // together with the table.
  static const char* const kNames[] = {nullptr,     "POINTLIST",     "LINELIST",   "LINESTRIP",
                                       "TRIANGLELIST", "TRIANGLESTRIP", "TRIANGLEFAN"};
  return type < 7 ? kNames[type] : nullptr;
}

}  // namespace pd3d9::detail
