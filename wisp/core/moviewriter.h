// The movie writer: builds "UEF" version-8 movies tag by tag (bits packed most significant
// first, a partial byte flushed before byte-aligned data, tag headers written when a tag
// closes). The wrapper movies for a provider's image and a named host texture are built
// with it, and the pack tool compiles its movie descriptions through it.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

class MovieWriter {
 public:
  // Header with a length placeholder; frame rate in 8.8 frames per second. minBits: at least
  // this many bits per rectangle value.
  void Begin(const Rect& frame, u16 rate, u16 frameCount, u32 minBits = 0);
  void OpenTag(u16 code, bool longHeader);
  void CloseTag();
  void Bits(u32 value, u32 count);
  void SignedBits(s32 value, u32 count) { Bits(static_cast<u32>(value), count); }
  void Flush();
  void U8(u32 v);
  void U16(u32 v);
  void U32(u32 v);
  void Bytes(const void* data, u32 count);
  void String(const std::string& text);  // with its NUL
  void RectRecord(const Rect& r, u32 minBits = 0);
  void MatrixRecord(const Matrix& m);
  void Rgba(u32 colour, bool withAlpha);  // red low, alpha high
  // The bytes written so far, without End tag or length (for records outside a movie).
  std::vector<u8> Take() {
    Flush();
    return std::move(m_Buffer);
  }
  // End tag and the total length at offset 4.
  std::vector<u8> Finish();
  u32 Size() const { return static_cast<u32>(m_Buffer.size()); }

  // Bits a signed value needs.
  static u32 SignedBitCount(s32 value);

 private:
  std::vector<u8> m_Buffer;
  u32 m_PendingBits = 0;
  u32 m_Pending = 0;
  u16 m_TagCode = 0;
  size_t m_TagStart = 0;
  bool m_LongHeader = false;
  bool m_InTag = false;
};

// One-frame wrapper movies: an image of width x height pixels named name from an asset
// provider described by the texts a and b, and a named host texture.
std::vector<u8> BuildImageMovie(const std::string& name, u16 width, u16 height, const std::string& a,
                                const std::string& b);
std::vector<u8> BuildTextureMovie(const std::string& name, u16 width, u16 height);

}  // namespace Wisp
