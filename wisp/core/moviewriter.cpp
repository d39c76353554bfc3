/*
 * Builds small one-frame movies in memory, each showing a host bitmap at its full size. The writer
 * mixes bit fields and whole bytes in one buffer, and a whole-byte write first pads out the bits
 * still pending. Sizes are unknown while writing, so tag headers and the total are reserved and
 * patched later: Begin comes first, tags open and close in turn, and Finish ends the movie and
 * hands over the buffer.
 */
#include "wisp/core/moviewriter.h"

#include <algorithm>
#include <cstring>

namespace Wisp {

// One sign bit plus the magnitude's bits. A negative value is inverted first, so -1 needs 1 bit,
// like 0; 2000 and -2000 both need 12.
u32 MovieWriter::SignedBitCount(s32 value) {
  u32 magnitude = value < 0 ? ~static_cast<u32>(value) : static_cast<u32>(value);
  u32 bits = 1;
  while (magnitude) {
    ++bits;
    magnitude >>= 1;
  }
  return bits;
}

// Highest bit first; a count of 0 writes nothing. A byte reaches the buffer only once 8 bits have
// gathered, so the last ones stay pending until a flush.
void MovieWriter::Bits(u32 value, u32 count) {
  for (u32 i = count; i-- > 0;) {
    m_Pending = (m_Pending << 1) | ((value >> i) & 1);
    if (++m_PendingBits == 8) {
      m_Buffer.push_back(static_cast<u8>(m_Pending));
      m_Pending = m_PendingBits = 0;
    }
  }
}

void MovieWriter::Flush() {
  if (m_PendingBits) Bits(0, 8 - m_PendingBits);
}

void MovieWriter::U8(u32 v) {
  Flush();
  m_Buffer.push_back(static_cast<u8>(v));
}
void MovieWriter::U16(u32 v) {
  U8(v);
  U8(v >> 8);
}
void MovieWriter::U32(u32 v) {
  U16(v);
  U16(v >> 16);
}
void MovieWriter::Bytes(const void* data, u32 count) {
  Flush();
  const auto* bytes = static_cast<const u8*>(data);
  m_Buffer.insert(m_Buffer.end(), bytes, bytes + count);
}
void MovieWriter::String(const std::string& text) { Bytes(text.c_str(), static_cast<u32>(text.size()) + 1); }

void MovieWriter::RectRecord(const Rect& r, u32 minBits) {
  Flush();
  // One count serves all four values: that of the widest, or minBits if larger. Its field has 5
  // bits, which hold 31 at most.
  u32 bits = minBits;
  for (s32 v : {r.xmin, r.xmax, r.ymin, r.ymax})
    if (SignedBitCount(v) > bits) bits = SignedBitCount(v);
  Bits(bits, 5);
  for (s32 v : {r.xmin, r.xmax, r.ymin, r.ymax}) SignedBits(v, bits);
  Flush();
}

void MovieWriter::MatrixRecord(const Matrix& m) {
  Flush();
  const bool scale = m.a != kFixedOne || m.d != kFixedOne;
  Bits(scale, 1);
  if (scale) {
    const u32 bits = std::max(SignedBitCount(m.a), SignedBitCount(m.d));
    Bits(bits, 5);
    SignedBits(m.a, bits);
    SignedBits(m.d, bits);
  }
  const bool rotate = m.b || m.c;
  Bits(rotate, 1);
  if (rotate) {
    const u32 bits = std::max(SignedBitCount(m.b), SignedBitCount(m.c));
    Bits(bits, 5);
    SignedBits(m.b, bits);
    SignedBits(m.c, bits);
  }
  // Unlike scale and rotation, translation has no presence bit: a count of 0 stands for none.
  const u32 bits = (m.tx || m.ty) ? std::max(SignedBitCount(m.tx), SignedBitCount(m.ty)) : 0;
  Bits(bits, 5);
  SignedBits(m.tx, bits);
  SignedBits(m.ty, bits);
  Flush();
}

void MovieWriter::Rgba(u32 colour, bool withAlpha) {
  U8(colour);
  U8(colour >> 8);
  U8(colour >> 16);
  if (withAlpha) U8(colour >> 24);
}

void MovieWriter::Begin(const Rect& frame, u16 rate, u16 frameCount, u32 minBits) {
  m_Buffer.clear();
  m_Pending = m_PendingBits = 0;
  Bytes("UEF", 3);
  U8(8);
  U32(0);
  RectRecord(frame, minBits);
  U16(rate);
  U16(frameCount);
}

// Only one start position is kept, so tags cannot nest.
void MovieWriter::OpenTag(u16 code, bool longHeader) {
  Flush();
  m_TagCode = code;
  m_TagStart = m_Buffer.size();
  m_LongHeader = longHeader;
  m_InTag = true;
  m_Buffer.resize(m_Buffer.size() + (longHeader ? 6 : 2));
}

void MovieWriter::CloseTag() {
  Flush();
  if (!m_InTag) return;
  m_InTag = false;
  const size_t header = m_LongHeader ? 6 : 2;
  size_t length = m_Buffer.size() - m_TagStart - header;
  bool longForm = m_LongHeader;
  // A length field of 63 marks the long form, so 62 is the longest short body. Code 26 with 6
  // bytes gives 26 * 64 + 6 = 1670, stored as 0x86, 0x06.
  if (!longForm && length >= 63) {
    // Too long for the short form: widen the header.
    m_Buffer.insert(m_Buffer.begin() + static_cast<long>(m_TagStart + 2), 4, 0);
    longForm = true;
  }
  // Taken after the insertion, which may move the buffer.
  u8* at = m_Buffer.data() + m_TagStart;
  const u32 word = (static_cast<u32>(m_TagCode) << 6) | (longForm ? 63u : static_cast<u32>(length));
  at[0] = static_cast<u8>(word);
  at[1] = static_cast<u8>(word >> 8);
  if (longForm) {
    at[2] = static_cast<u8>(length);
    at[3] = static_cast<u8>(length >> 8);
    at[4] = static_cast<u8>(length >> 16);
    at[5] = static_cast<u8>(length >> 24);
  }
}

std::vector<u8> MovieWriter::Finish() {
  CloseTag();
  // Code 0 with an empty body is the End tag; its two bytes count towards the total.
  OpenTag(0, false);
  CloseTag();
  const u32 total = static_cast<u32>(m_Buffer.size());
  for (u32 i = 0; i < 4; ++i) m_Buffer[4 + i] = static_cast<u8>(total >> (8 * i));
  return std::move(m_Buffer);
}

namespace {

void WrapperMovieBody(MovieWriter& w, u16 width, u16 height) {
  const s32 tw = width * 20, th = height * 20;
  const Rect frame{0, tw, 0, th};
  w.OpenTag(2, true);
  w.U16(2);
  w.RectRecord(frame, 15);
  w.U8(2);
  Matrix twips;
  twips.a = twips.d = 20 * kFixedOne;
  // Both fills scale by 20, so a bitmap pixel covers 20 twips. The outline below selects the
  // second one, bitmap 1.
  for (u16 bitmap : {static_cast<u16>(0xFFFF), static_cast<u16>(1)}) {
    w.U8(0x41);
    w.U16(bitmap);
    w.MatrixRecord(twips);
  }
  w.U8(0);
  w.U8(0x20);
  // Move to (w, h) with fill style 1 set to 2, then the four sides.
  const u32 moveBits = std::max(MovieWriter::SignedBitCount(tw), MovieWriter::SignedBitCount(th));
  w.Bits(0, 1);
  w.Bits(0x01 | 0x04, 5);
  w.Bits(moveBits, 5);
  w.SignedBits(tw, moveBits);
  w.SignedBits(th, moveBits);
  w.Bits(2, 2);
  const s32 deltas[4][2] = {{-tw, 0}, {0, -th}, {tw, 0}, {0, th}};
  for (const auto& d : deltas) {
    const bool vertical = d[0] == 0;
    const s32 v = vertical ? d[1] : d[0];
    // The field below stores the count minus 2, so a zero-length edge is raised from 1 bit to 2. A
    // 100-pixel side is 2000 twips: 12 bits, stored as 10.
    u32 bits = MovieWriter::SignedBitCount(v);
    if (bits < 2) bits = 2;
    w.Bits(1, 1);
    w.Bits(1, 1);
    w.Bits(bits - 2, 4);
    w.Bits(0, 1);
    w.Bits(vertical, 1);
    w.SignedBits(v, bits);
  }
  w.Bits(0, 6);
  w.CloseTag();
  w.OpenTag(26, false);
  w.U8(0x02);
  w.U16(1);
  w.U16(2);
  w.U8(0x20);
  w.CloseTag();
  w.OpenTag(1, false);
  w.CloseTag();
}

}  // namespace

std::vector<u8> BuildImageMovie(const std::string& name, u16 width, u16 height, const std::string& a,
                                const std::string& b) {
  MovieWriter w;
  w.Begin(Rect{0, width * 20, 0, height * 20}, 0x0C00, 1, 15);
  w.OpenTag(244, true);
  w.String(a);
  w.String(b);
  w.CloseTag();
  w.OpenTag(243, true);
  w.U16(1);
  w.U16(width);
  w.U16(height);
  w.String(name);
  w.U16(0);
  w.String(name);
  w.CloseTag();
  WrapperMovieBody(w, width, height);
  return w.Finish();
}

std::vector<u8> BuildTextureMovie(const std::string& name, u16 width, u16 height) {
  MovieWriter w;
  w.Begin(Rect{0, width * 20, 0, height * 20}, 0x0C00, 1, 15);
  w.OpenTag(246, true);
  // The bitmap must have id 1, as in BuildImageMovie, because the wrapper shape's fill refers to
  // it.
  w.U16(1);
  w.U16(width);
  w.U16(height);
  w.String(name);
  w.U16(0);
  w.CloseTag();
  WrapperMovieBody(w, width, height);
  return w.Finish();
}

}  // namespace Wisp
