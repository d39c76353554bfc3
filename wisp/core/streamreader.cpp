/*
 * Decodes movie bytes in two layers that share one position and one end. Bit reads use up a
 * pending byte from its top bit down, and m_Position already stands after that byte, so dropping
 * the pending bits is enough to continue at the next whole byte. ReadTagHeader opens a tag and
 * narrows m_End to it, which confines the record readers to that tag; the caller then moves to the
 * tag end before asking for the next header. Overruns are collected in a flag, so a caller can
 * read a whole record and test once.
 */
#include "wisp/core/streamreader.h"

namespace Wisp {

void BitReader::Reset(const u8* data, u32 position, u32 end) {
  m_Data = data;
  m_Position = position;
  // With no data the end is 0, so the bounds tests fail before m_Data is used.
  m_End = data ? end : 0;
  m_BitBuffer = 0;
  m_BitCount = 0;
  m_Overrun = false;
}

u32 BitReader::ReadUnsigned(u32 n) {
  if (n > 32) n = 32;
  u64 value = 0;
  while (n) {
    if (!m_BitCount) {
      // One byte at a time: the last bytes are taken as they are, none is read past the end.
      if (m_Position < m_End) {
        m_BitBuffer = m_Data[m_Position];
      } else {
        m_BitBuffer = 0;
        m_Overrun = true;
      }
      ++m_Position;
      m_BitCount = 8;
    }
    // Takes what the pending byte can give, then loops for the rest. From 0xB4 0xC0, 5 bits give
    // 22 and leave 3; the next 7 bits take 100 from the first byte and 1100 from the second, which
    // makes 76.
    const u32 take = n < m_BitCount ? n : m_BitCount;
    const u32 shift = m_BitCount - take;
    value = (value << take) | ((m_BitBuffer >> shift) & ((1u << take) - 1));
    m_BitCount -= take;
    n -= take;
  }
  return static_cast<u32>(value);
}

s32 BitReader::ReadSigned(u32 n) {
  // A width of 0 has no sign bit, and the shift by n - 1 below would wrap.
  if (n == 0) return 0;
  if (n > 32) n = 32;
  const u32 value = ReadUnsigned(n);
  if (n == 32) return static_cast<s32>(value);
  const u32 sign = 1u << (n - 1);
  // Flipping the sign bit and subtracting it extends the sign: for 5 bits, 29 becomes 13, then 13
  // - 16 = -3.
  return static_cast<s32>((value ^ sign) - sign);
}

u8 BitReader::ReadU8() {
  m_BitCount = 0;
  if (m_Position >= m_End) {
    m_Overrun = true;
    ++m_Position;
    return 0;
  }
  return m_Data[m_Position++];
}

u16 BitReader::ReadU16() {
  // The low byte is read in its own statement because the order in which | evaluates two calls is
  // not fixed.
  const u32 low = ReadU8();
  return static_cast<u16>(low | (ReadU8() << 8));
}

u32 BitReader::ReadU32() {
  const u32 low = ReadU16();
  return low | (static_cast<u32>(ReadU16()) << 16);
}

void BitReader::Skip(u32 count) {
  m_BitCount = 0;
  if (count > Remaining()) m_Overrun = true;
  // The position stops at the largest value instead of wrapping: from 0x10, a count of 0xFFFFFFF8
  // would otherwise land at 8, back inside the data.
  m_Position = count > 0xFFFFFFFFu - m_Position ? 0xFFFFFFFFu : m_Position + count;
}

void BitReader::ReadRect(Rect& out) {
  Align();
  const u32 bits = ReadUnsigned(5);
  out.xmin = ReadSigned(bits);
  out.xmax = ReadSigned(bits);
  out.ymin = ReadSigned(bits);
  out.ymax = ReadSigned(bits);
  Align();
}

void BitReader::ReadMatrix(Matrix& out) {
  Align();
  // Starts from the default matrix, since either pair of terms may be absent from the record.
  out = Matrix();
  if (ReadBit()) {
    const u32 bits = ReadUnsigned(5);
    out.a = ReadSigned(bits);
    out.d = ReadSigned(bits);
  }
  if (ReadBit()) {
    const u32 bits = ReadUnsigned(5);
    out.b = ReadSigned(bits);
    out.c = ReadSigned(bits);
  }
  const u32 bits = ReadUnsigned(5);
  out.tx = ReadSigned(bits);
  out.ty = ReadSigned(bits);
  Align();
}

u32 BitReader::ReadColorTransform(ColorTransform& out, bool withAlpha) {
  Align();
  const u32 start = m_Position;
  out.Reset();
  // The add flag comes first in the stream, yet the multipliers are stored before the adds.
  const u32 hasAdd = ReadBit();
  const u32 hasMult = ReadBit();
  const u32 bits = ReadUnsigned(4);
  out.flags = hasAdd * 2 + hasMult;
  const u32 channels = withAlpha ? 4 : 3;
  if (hasMult)
    for (u32 i = 0; i < channels; ++i) out.channels[i].multiplier = static_cast<s16>(ReadSigned(bits));
  if (hasAdd)
    for (u32 i = 0; i < channels; ++i) out.channels[i].add = static_cast<s16>(ReadSigned(bits));
  Align();
  // Flag bits and padding count too: both flags, a width of 8 and 4 channels are 6 + 64 = 70 bits,
  // so 9 bytes.
  return m_Position - start;
}

u32 BitReader::ReadRgba(bool withAlpha) {
  const u32 r = ReadU8(), g = ReadU8(), b = ReadU8();
  const u32 a = withAlpha ? ReadU8() : 255;
  return r | (g << 8) | (b << 16) | (a << 24);
}

void SkipSoundInfo(BitReader& reader) {
  const u32 flags = reader.ReadU8();
  if (flags & 1) reader.Skip(4);
  if (flags & 2) reader.Skip(4);
  if (flags & 4) reader.Skip(2);
  // The count byte is followed by 8 bytes per entry. Flags of 0x0C with a count of 2 step over 1 +
  // 2 + 1 + 16 = 20 bytes.
  if (flags & 8) reader.Skip(reader.ReadU8() * 8u);
}

bool IsTranslucent(const ColorTransform& transform) {
  if (transform.flags == 0) return false;
  const ColorChannel& alpha = transform.channels[ColorTransform::kAlpha];
  return alpha.multiplier < 256 || alpha.add < 0;
}

void StreamReader::Set(const u8* data, void* owner, u32 position, s64 forwardLimit, s64 backwardLimit) {
  m_Owner = owner;
  // Clamped while still 64 bits wide; a plain cast would turn 0x100000010 into a limit of 16.
  m_ForwardLimit = forwardLimit < 0 ? kNoReadLimit : static_cast<u32>(forwardLimit > kNoReadLimit ? kNoReadLimit : forwardLimit);
  m_BackwardLimit =
      backwardLimit < 0 ? kNoReadLimit : static_cast<u32>(backwardLimit > kNoReadLimit ? kNoReadLimit : backwardLimit);
  Reset(data, position, m_ForwardLimit);
  m_TagStart = position;
  m_TagEnd = 0x20000000;
  m_TagCode = 0;
}

s32 StreamReader::ReadTagHeader(u32 available) {
  if (!m_Data || m_Position >= m_ForwardLimit ||
      (m_BackwardLimit != kNoReadLimit && m_Position < m_BackwardLimit))
    return -2;
  m_TagStart = m_Position;
  if (available > m_ForwardLimit) available = m_ForwardLimit;
  const u32 have = available > m_Position ? available - m_Position : 0;
  if (have < 2) return -1;
  // Lifts the end that the previous tag had lowered, or this header would count as an overrun.
  m_End = available;
  const u32 word = ReadU16();
  // The low 6 bits are the length and the rest the code: 0x0243 is code 9 with 3 bytes. A length
  // of 63 means that a 32-bit length follows.
  s64 length = word & 0x3F;
  if (length == 63) {
    if (have < 6) {
      SetPosition(m_TagStart);
      return -1;
    }
    // Read as signed, so a length of 0x80000000 or more turns negative and is refused with -2
    // below.
    length = static_cast<s32>(ReadU32());
  }
  if (length < 0) {
    SetPosition(m_TagStart);
    return -2;
  }
  // Added in 64 bits, so a huge length cannot wrap to an end that seems to fit.
  const s64 end = static_cast<s64>(m_Position) + length;
  if (end > available) {
    SetPosition(m_TagStart);
    return -1;
  }
  m_TagEnd = static_cast<u32>(end);
  // Reads inside the tag stop at its end.
  m_End = m_TagEnd;
  m_TagCode = static_cast<s32>(word >> 6);
  return m_TagCode;
}

u32 StreamReader::ReadBytes(u8* destination, u32 count) {
  Align();
  // SetEnd can move m_End apart from the tag end, so the smallest of the three bounds counts. A
  // short copy shows in the returned count, not in the overrun flag.
  u32 limit = m_TagEnd < m_ForwardLimit ? m_TagEnd : m_ForwardLimit;
  if (limit > m_End) limit = m_End;
  const u32 have = m_Position < limit ? limit - m_Position : 0;
  const u32 n = count < have ? count : have;
  for (u32 i = 0; i < n; ++i) destination[i] = m_Data[m_Position + i];
  m_Position += n;
  return n;
}

const char* StreamReader::ReadStringInPlace() {
  Align();
  u32 limit = m_TagEnd < m_End ? m_TagEnd : m_End;
  for (u32 i = m_Position; i < limit; ++i) {
    if (m_Data[i] == 0) {
      // The text is not copied: the pointer leads into the movie bytes and is good only while they
      // stay in place.
      const char* text = reinterpret_cast<const char*>(m_Data + m_Position);
      m_Position = i + 1;
      return text;
    }
  }
  m_Position = limit;
  m_Overrun = true;
  return nullptr;
}

namespace {

// Only the data's letters are folded to upper case, so the letters passed in must be upper case
// already. The least length is at least count, which keeps the loop inside the data.
bool MovieSignatureIs(const u8* data, u32 length, u32 least, const char* letters, u32 count) {
  if (!data || length < least) return false;
  for (u32 i = 0; i < count; ++i) {
    u8 c = data[i];
    if (c >= 'a' && c <= 'z') c = static_cast<u8>(c - 'a' + 'A');
    if (c != static_cast<u8>(letters[i])) return false;
  }
  return true;
}

}  // namespace

bool IsCompressedMovie(const u8* data, u32 length) { return MovieSignatureIs(data, length, 3, "CWS", 3); }
bool IsPlainMovie(const u8* data, u32 length) { return MovieSignatureIs(data, length, 3, "FWS", 3); }
bool IsMovieOrXml(const u8* data, u32 length) {
  return MovieSignatureIs(data, length, 3, "FWS", 3) || MovieSignatureIs(data, length, 3, "<?", 2);
}
bool IsOtherContent(const u8* data, u32 length) {
  return length >= 4 && !MovieSignatureIs(data, length, 3, "FWS", 3) && !MovieSignatureIs(data, length, 2, "<?", 2) &&
         !MovieSignatureIs(data, length, 3, "CWS", 3);
}

bool IsValidMovieHeader(const u8* afterSignature, u32 length) {
  if (!afterSignature || length == 0) return false;
  BitReader reader(afterSignature, 0, length);
  Rect frame;
  reader.ReadRect(frame);
  const u32 rate = reader.ReadU16();
  const u32 count = reader.ReadU16();
  // One test after the reads is enough, because missing bytes read as 0 and leave the flag set.
  if (reader.Overrun()) return false;
  // The shift turns the 8.8 rate into 16.16, so the upper bound is 120 frames a second: 0x7800
  // becomes 0x780000. The lower bound admits a raw rate of 2, which is 1/128.
  const u32 shifted = rate << 8;
  return shifted >= 0x200 && shifted <= 0x780000 && count != 0;
}

u8 GetContainerVersion(const u8* data, u32 length) { return data && length >= 4 ? data[3] : 0; }

}  // namespace Wisp
