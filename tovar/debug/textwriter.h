// Text output for the library's debug dumps: formatted pieces go to a core-library stream,
// each prefixed with the indentation (four spaces a level) and with every line feed
// written as CR LF. The writer counts the line ends it wrote. Not shared between threads.
#pragma once

#include "keel/stream/streaminterface.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class TextWriter {
 public:
  // A formatted piece, and a piece with its indentation, hold at most this many
  // characters with the terminator; longer ones are cut.
  static constexpr u32 kPieceSize = 2048;
  static constexpr u32 kSpacesPerLevel = 4;

  // Null: the writer drops everything.
  explicit TextWriter(Keel::StreamInterface* stream = nullptr) : m_Stream(stream) {}

  void SetStream(Keel::StreamInterface* stream) { m_Stream = stream; }
  void SetEnabled(bool enabled) { m_Enabled = enabled; }
  void SetIndent(s32 indent) { m_Indent = indent; }
  s32 GetIndent() const { return m_Indent; }
  // Line ends written so far.
  s32 GetLineCount() const { return m_LineCount; }

  // Formats one piece (cut to 2047 characters) and writes it indented; nothing when the
  // writer is disabled or has no stream.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the text with the indentation in front (not in front of each line inside it;
  // at most 2047 characters of indentation and text together) and its line feeds as CR
  // LF. Whether the stream took every byte; false without a stream.
  bool WriteIndented(const char* text);
  // Copies the text into destination (capacity bytes with the terminator), each line
  // feed as CR LF, counting the line ends; stops before a character or pair that would
  // not fit. The length written without the terminator.
  u32 ExpandNewlines(const char* text, char* destination, u32 capacity);

 private:
  Keel::StreamInterface* m_Stream = nullptr;
  bool m_Enabled = true;
  s32 m_LineCount = 0;
  s32 m_Indent = 0;
};

}  // namespace Tovar
