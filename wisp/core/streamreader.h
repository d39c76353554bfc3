// Readers of movie bytes. A BitReader reads the bit-packed records of a movie (RECT,
// MATRIX, CXFORM, colours), most significant bit first, and byte-aligned values, never past
// its end: bytes beyond it read as 0 and mark the reader overrun. A StreamReader adds the
// tag records of a movie's timeline: tag header, tag start, tag end and code, and the
// forward and backward read limits that bound every read. The container signatures and the
// header test live here too.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"

namespace Wisp {

inline constexpr u32 kNoReadLimit = 0x7FFFFFFF;

class BitReader {
 public:
  BitReader() = default;
  BitReader(const u8* data, u32 position, u32 end) { Reset(data, position, end); }
  void Reset(const u8* data, u32 position, u32 end);

  u32 ReadBit() { return ReadUnsigned(1); }
  // n bits (0..32); a width of 0 reads 0.
  u32 ReadUnsigned(u32 n);
  // n bits sign-extended from their width.
  s32 ReadSigned(u32 n);
  // Ends a bit-packed record: the rest of the pending byte is dropped.
  void Align() { m_BitCount = 0; }

  u8 ReadU8();
  u16 ReadU16();
  u32 ReadU32();
  void Skip(u32 count);

  // Published RECT: xmin, xmax, ymin, ymax in twips.
  void ReadRect(Rect& out);
  // Published MATRIX into 16.16 scale and rotation terms and twip translations.
  void ReadMatrix(Matrix& out);
  // Published CXFORM (or CXFORMWITHALPHA); answers the bytes consumed.
  u32 ReadColorTransform(ColorTransform& out, bool withAlpha);
  // RGB or RGBA packed as red in the low byte, alpha in the high byte (RGB gives 255).
  u32 ReadRgba(bool withAlpha);

  const u8* Data() const { return m_Data; }
  u32 Position() const { return m_Position; }
  void SetPosition(u32 position) {
    m_Position = position;
    m_BitCount = 0;
  }
  u32 End() const { return m_End; }
  void SetEnd(u32 end) { m_End = end; }
  u32 Remaining() const { return m_Position < m_End ? m_End - m_Position : 0; }
  // Some read wanted bytes beyond the end.
  bool Overrun() const { return m_Overrun; }
  void ClearOverrun() { m_Overrun = false; }

 protected:
  const u8* m_Data = nullptr;
  u32 m_Position = 0;
  u32 m_End = 0;
  u32 m_BitBuffer = 0;
  u32 m_BitCount = 0;
  bool m_Overrun = false;
};

// Steps over a published SOUNDINFO record.
void SkipSoundInfo(BitReader& reader);

// True when the transform is active and lowers alpha (multiplier below 256 or negative add).
bool IsTranslucent(const ColorTransform& transform);

class StreamReader : public BitReader {
 public:
  StreamReader() = default;
  // Over data (the whole movie, owner's bytes); a negative limit leaves that limit unset.
  StreamReader(const u8* data, void* owner, u32 position, s64 forwardLimit, s64 backwardLimit) {
    Set(data, owner, position, forwardLimit, backwardLimit);
  }
  void Set(const u8* data, void* owner, u32 position, s64 forwardLimit, s64 backwardLimit);

  // The next tag's code; -1 when the tag has not fully arrived within the first available
  // bytes (the position returns to the tag start); -2 outside the limits.
  s32 ReadTagHeader(u32 available);
  // Bytes copied into destination, bounded by the tag end and the limits.
  u32 ReadBytes(u8* destination, u32 count);
  // A NUL-terminated text within the tag; nullptr when it has no NUL there (the reader then
  // stands at the tag end).
  const char* ReadStringInPlace();
  void SkipString() { ReadStringInPlace(); }
  void ToTagEnd() { SetPosition(m_TagEnd); }

  void* Owner() const { return m_Owner; }
  u32 TagStart() const { return m_TagStart; }
  u32 TagEnd() const { return m_TagEnd; }
  s32 TagCode() const { return m_TagCode; }
  u32 ForwardLimit() const { return m_ForwardLimit; }
  u32 BackwardLimit() const { return m_BackwardLimit; }
  // Bytes of the current tag from the position on.
  u32 TagRemaining() const { return m_Position < m_TagEnd ? m_TagEnd - m_Position : 0; }

 private:
  void* m_Owner = nullptr;
  u32 m_TagStart = 0;
  u32 m_TagEnd = 0x20000000;
  s32 m_TagCode = 0;
  u32 m_ForwardLimit = kNoReadLimit;
  u32 m_BackwardLimit = kNoReadLimit;
};

// Container signatures; these four compare the letters case-insensitively.
bool IsCompressedMovie(const u8* data, u32 length);
bool IsPlainMovie(const u8* data, u32 length);
bool IsMovieOrXml(const u8* data, u32 length);
bool IsOtherContent(const u8* data, u32 length);
// The bytes after the first 8: frame RECT, rate (8.8) and count present and in range.
bool IsValidMovieHeader(const u8* afterSignature, u32 length);
// The version byte; 0 below 4 bytes.
u8 GetContainerVersion(const u8* data, u32 length);

}  // namespace Wisp
