/*
 * Text passes through up to three stack buffers: Printf formats a piece, WriteIndented puts the
 * indentation before it, and ExpandNewlines turns line feeds into CR LF before the stream gets the
 * bytes. The enabled flag is tested in Printf alone, so a direct WriteIndented call still writes
 * on a disabled writer. Lines are counted during expansion, before the stream has answered.
 */
#include "tovar/debug/textwriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Tovar {

void TextWriter::Printf(const char* format, ...) {
  if (!m_Enabled || !m_Stream || !format) return;
  char piece[kPieceSize];
  va_list args;
  va_start(args, format);
  // The C formatter: OBJ readers expect %f's six decimals.
  std::vsnprintf(piece, kPieceSize, format, args);
  va_end(args);
  piece[kPieceSize - 1] = '\0';
  WriteIndented(piece);
}

bool TextWriter::WriteIndented(const char* text) {
  if (!m_Stream || !text) return false;
  char joined[kPieceSize];
  if (m_Indent > 0) {
    // The indentation never takes more than the piece holds, however deep the level.
    const u64 wanted = static_cast<u64>(m_Indent) * kSpacesPerLevel;
    const u32 spaces = wanted < kPieceSize - 1 ? static_cast<u32>(wanted) : kPieceSize - 1;
    std::memset(joined, ' ', spaces);
    const size_t length = std::strlen(text);
    const size_t room = kPieceSize - 1 - spaces;
    const size_t copied = length < room ? length : room;
    std::memcpy(joined + spaces, text, copied);
    joined[spaces + copied] = '\0';
    text = joined;
  }
  // Every character may become two.
  char expanded[2 * kPieceSize];
  // A full piece of 2047 line feeds grows to 4094 bytes and a terminator, which fits the 4096
  // here.
  const u32 length = ExpandNewlines(text, expanded, sizeof(expanded));
  return length == 0 || m_Stream->WriteBytes(expanded, length) == length;
}

u32 TextWriter::ExpandNewlines(const char* text, char* destination, u32 capacity) {
  if (!destination || capacity == 0) return 0;
  u32 out = 0;
  for (const char* c = text; c && *c; ++c) {
    if (*c == '\n') {
      // Stopping at equality keeps one byte for the terminator, and a pair is never split.
      if (out + 2 >= capacity) break;
      destination[out++] = '\r';
      destination[out++] = '\n';
      ++m_LineCount;
    } else {
      if (out + 1 >= capacity) break;
      destination[out++] = *c;
    }
  }
  destination[out] = '\0';
  return out;
}

}  // namespace Tovar
