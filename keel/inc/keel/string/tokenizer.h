// Cuts an 8-bit text into tokens separated by delimiters, one token at a time.
// A zero byte is written into the text at every separator: without copying, the
// caller's own (writable) text is cut in place; with copying, a copy of its own
// from the tokenizer's allocator.
#pragma once

#include "keel/core/types.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class Tokenizer {
 public:
  // delimiterTexts: a null-terminated list of delimiter texts, tried in list order.
  Tokenizer(const char* text, const char* const* delimiterTexts, bool copy, bool skipBlanks,
            MemInterface* allocator);
  // delimiterChars: every character is one delimiter.
  Tokenizer(const char* text, const char* delimiterChars, bool copy, bool skipBlanks, MemInterface* allocator);
  // Copying on, blank skipping off.
  Tokenizer(const char* text, const char* const* delimiterTexts, MemInterface* allocator);
  Tokenizer(const char* text, const char* delimiterChars, MemInterface* allocator);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // length -1: up to the terminator. Without copying the text is cut in place.
  void SetText(char* text, s32 length = -1);
  // Only with copying: a constant text is never written.
  void SetText(const char* text, s32 length = -1);

  // The next token (terminated, inside the buffer), or null when none is left.
  char* NextToken();

 private:
  void Init(MemInterface* allocator, bool copy, bool skipBlanks);
  void AddDelimiter(const char* text, u32 length);
  void FreeCopy();
  u32 MatchAt(const char* place) const;
  char* SkipBlanks(char* p) const;

  MemInterface* m_allocator = nullptr;
  String* m_delimiters = nullptr;
  u32 m_delimiterCount = 0;
  u32 m_delimiterCapacity = 0;
  char* m_buffer = nullptr;
  char* m_end = nullptr;
  char* m_position = nullptr;
  bool m_AutoDelete = true;
  bool m_skipBlanks = false;
};

}  // namespace Keel
