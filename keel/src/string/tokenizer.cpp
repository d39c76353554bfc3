/*
 * Splits a text into terminated tokens by writing zeros over the delimiters, either in a private
 * copy or in the caller's own buffer. The constructors run Init first, because adding delimiters
 * and setting the text rely on its allocator and copy mode. NextToken then moves m_position
 * towards m_end with the help of MatchAt and SkipBlanks. Tokens point into the buffer, so those
 * from a private copy last until the next accepted SetText or the destructor.
 */
#include "keel/string/tokenizer.h"

#include <cstring>
#include <new>

#include "keel/core/assert.h"

namespace Keel {

namespace {
constexpr const char* kTokenizerFile = "inc\\keel/string/tokenizer";
}

Tokenizer::Tokenizer(const char* text, const char* const* delimiterTexts, bool copy, bool skipBlanks,
                     MemInterface* allocator) {
  Init(allocator, copy, skipBlanks);
  if (!delimiterTexts) {
    AssertFailed("strDelimiters", "", kTokenizerFile, __LINE__);
  } else {
    // The list has to end with a null pointer; its order decides which delimiter wins.
    for (const char* const* d = delimiterTexts; *d; ++d) AddDelimiter(*d, static_cast<u32>(std::strlen(*d)));
  }
  // The cast selects the mutable overload, as the const one refuses in-place mode. With copy off,
  // the text passed here gets written to and must be writable.
  if (text) SetText(const_cast<char*>(text));
}

Tokenizer::Tokenizer(const char* text, const char* delimiterChars, bool copy, bool skipBlanks,
                     MemInterface* allocator) {
  Init(allocator, copy, skipBlanks);
  if (!delimiterChars) {
    AssertFailed("delimiters", "", kTokenizerFile, __LINE__);
  } else {
    for (const char* d = delimiterChars; *d; ++d) AddDelimiter(d, 1);
  }
  if (text) SetText(const_cast<char*>(text));
}

Tokenizer::Tokenizer(const char* text, const char* const* delimiterTexts, MemInterface* allocator)
    : Tokenizer(text, delimiterTexts, true, false, allocator) {}

Tokenizer::Tokenizer(const char* text, const char* delimiterChars, MemInterface* allocator)
    : Tokenizer(text, delimiterChars, true, false, allocator) {}

Tokenizer::~Tokenizer() {
  FreeCopy();
  // The strings were built by placement new in raw memory, so they are destroyed by hand before it
  // is freed.
  for (u32 i = 0; i < m_delimiterCount; ++i) m_delimiters[i].~String();
  if (m_delimiters) MemFree(MEM_TAG_FREE, m_delimiters, m_allocator);
}

void Tokenizer::Init(MemInterface* allocator, bool copy, bool skipBlanks) {
  m_allocator = allocator ? allocator : DefaultAllocator();
  m_AutoDelete = copy;
  m_skipBlanks = skipBlanks;
}

void Tokenizer::AddDelimiter(const char* text, u32 length) {
  if (length == 0) return;  // an empty delimiter would match everywhere
  if (m_delimiterCount == m_delimiterCapacity) {
    // Grows by half, but by at least one: capacities run 0, 1, 2, 3, 4, 6, 9.
    u32 capacity = m_delimiterCapacity + m_delimiterCapacity / 2;
    if (capacity < m_delimiterCount + 1) capacity = m_delimiterCount + 1;
    void* memory = MemAllocate(MEM_TAG_ALLOC, capacity * sizeof(String), alignof(String), m_allocator);
    // On failure this delimiter is dropped and the earlier ones stay in use.
    if (!memory) return;
    String* grown = static_cast<String*>(memory);
    for (u32 i = 0; i < m_delimiterCount; ++i) {
      new (&grown[i]) String(m_delimiters[i]);
      m_delimiters[i].~String();
    }
    if (m_delimiters) MemFree(MEM_TAG_FREE, m_delimiters, m_allocator);
    m_delimiters = grown;
    m_delimiterCapacity = capacity;
  }
  new (&m_delimiters[m_delimiterCount]) String(m_allocator);
  // The explicit length matters for single characters taken from the middle of a delimiter text.
  m_delimiters[m_delimiterCount].Set(text, length);
  ++m_delimiterCount;
}

void Tokenizer::FreeCopy() {
  if (m_AutoDelete && m_buffer) MemFree(MEM_TAG_FREE, m_buffer, m_allocator);
  // With the position null, NextToken returns null even if the allocation that follows fails.
  m_buffer = m_end = m_position = nullptr;
}

void Tokenizer::SetText(char* text, s32 length) {
  if (!text) {
    AssertFailed("str", "", kTokenizerFile, __LINE__);
    return;
  }
  // The old copy is gone from here on, so the new text must not point into it.
  FreeCopy();
  // A negative length means up to the terminator. In place, nothing is written at text + n, so the
  // caller's text must end the last token there itself.
  const u32 n = length < 0 ? static_cast<u32>(std::strlen(text)) : static_cast<u32>(length);
  if (m_AutoDelete) {
    m_buffer = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, n + 1, 1, m_allocator));
    if (!m_buffer) return;
    std::memcpy(m_buffer, text, n);
    m_buffer[n] = 0;
  } else {
    m_buffer = text;
  }
  m_end = m_buffer + n;
  m_position = m_buffer;
}

void Tokenizer::SetText(const char* text, s32 length) {
  if (!m_AutoDelete) {
    AssertFailed("m_AutoDelete", "", kTokenizerFile, __LINE__);
    return;
  }
  SetText(const_cast<char*>(text), length);
}

u32 Tokenizer::MatchAt(const char* place) const {
  const u32 remaining = static_cast<u32>(m_end - place);
  for (u32 i = 0; i < m_delimiterCount; ++i) {
    const u32 length = m_delimiters[i].Length();
    // The first fitting entry wins, not the longest. Returning 0 can mean no match because
    // AddDelimiter refuses empty delimiters.
    if (length <= remaining && std::memcmp(place, m_delimiters[i].CStr(), length) == 0) return length;
  }
  return 0;
}

char* Tokenizer::SkipBlanks(char* p) const {
  if (m_skipBlanks)
    while (p < m_end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

char* Tokenizer::NextToken() {
  if (!m_position || m_position >= m_end) return nullptr;
  char* const token = m_position;
  // Just the scan skips blanks here; the token keeps those at its start.
  char* scan = SkipBlanks(m_position);
  u32 length = 0;
  while (scan < m_end && (length = MatchAt(scan)) == 0) ++scan;
  if (scan >= m_end) {
    m_position = m_end;
    return token;
  }
  // Consecutive delimiters form one separator.
  do {
    *scan = 0;
    // Zeroing one byte ends the token, and the step covers the whole delimiter. For "a,,b" the
    // scan goes from 1 to 2, matches again, and stops at "b" on 3.
    scan = SkipBlanks(scan + length);
  } while (scan < m_end && (length = MatchAt(scan)) != 0);
  m_position = scan;
  return token;
}

}  // namespace Keel
