/*
 * Writes and reads values as lines of the form "label = value", with arrays in braces and objects
 * opened by a "[label]" line. The writer keeps a pending label and a depth: a value takes the
 * label, or its type name if there is none, and the depth sets the indent. The reader loads a
 * line, skips to the '=' and converts what follows; it does not compare labels, so reads must come
 * in the order of the writes. Strings are the exception, stored with a length and read straight
 * from the stream.
 */
#include "keel/serialization/textserializer.h"

#include <cstring>
#include <type_traits>

#include "keel/core/assert.h"
#include "keel/core/error.h"
#include "keel/device/filemode.h"
#include "keel/core/memalloc.h"
#include "keel/string/str.h"
#include "keel/string/strformat.h"
#include "serialization/valuetext.h"

namespace Keel {

namespace {
constexpr const char* kTextSerializerFile = "src\\serialization\\textserializera";

u32 Length16(const char16_t* text) { return text ? Str::Length(text) : 0; }

// ---- Value text forms.
u32 ToText(bool v, char* b) { return Str::Copy(b, v ? "TRUE" : "FALSE", ValueText::kValueTextSize); }
// The overloads let the templates below pick a text form by type. Each returns the length without
// the terminator, and b must have room for kValueTextSize characters.
u32 ToText(f32 v, char* b) { return ValueText::FormatF32(v, b); }
u32 ToText(f64 v, char* b) { return ValueText::FormatF64(v, b); }
u32 ToText(u8 v, char* b) { return Str::Length(Str::U8ToString(v, b, 32, 10)); }
u32 ToText(u16 v, char* b) { return Str::Length(Str::U16ToString(v, b, 32, 10)); }
u32 ToText(u32 v, char* b) { return Str::Length(Str::U32ToString(v, b, 32, 10)); }
u32 ToText(u64 v, char* b) { return Str::Length(Str::U64ToString(v, b, 32, 10)); }
u32 ToText(s8 v, char* b) { return Str::Length(Str::S8ToString(v, b, 32, 10)); }
u32 ToText(s16 v, char* b) { return Str::Length(Str::S16ToString(v, b, 32, 10)); }
u32 ToText(s32 v, char* b) { return Str::Length(Str::S32ToString(v, b, 32, 10)); }
u32 ToText(s64 v, char* b) { return Str::Length(Str::S64ToString(v, b, 32, 10)); }

// Covers signs, decimals and exponents, so "-1.5e-7" is one run. The reader uses it to find both
// where a number begins and where it ends.
bool IsNumberChar(char c) { return Str::IsDigit(static_cast<u8>(c)) || c == '+' || c == '-' || c == '.' || c == 'e'; }
}  // namespace

// ===== Output ======================================================================

TextSerializerOut::TextSerializerOut(MemInterface* allocator) : SerializerBase(allocator), m_Stream(m_allocator) {
  mode = MODE_OUTPUT;
  majorVersion = 3;
  minorVersion = GetSerializerMinorVersion();
}

TextSerializerOut::~TextSerializerOut() { TextSerializerOut::Close(); }

bool TextSerializerOut::Open(const char* fileName, u32 openMode) {
  if (!fileName) {
    AssertFailed("pFileName", "", kTextSerializerFile, __LINE__);
    return false;
  }
  if (!(openMode & APPEND)) openMode |= CREATE;
  if (!m_Stream.OpenForWrite(fileName, openMode)) return false;
  // TextSerializerIn::Open drops the first line without looking at it and needs the second to
  // begin with "// Version " and to contain a dot, so order and wording must stay. Both lines are
  // written in append mode too.
  m_Stream.WriteString("// This file has been generated with the KEEL Text Serializer\n");
  char version[64];
  Str::Format(version, sizeof(version), "// Version %d.%d\n", static_cast<s32>(majorVersion),
              static_cast<s32>(minorVersion));
  m_Stream.WriteString(version);
  return true;
}

void TextSerializerOut::Close() {
  // The destructor calls Close as well, also when Open failed or was never called; without a file
  // there is nothing to do.
  if (!m_Stream.GetFile()) return;
  m_Stream.Sync();
  m_Stream.GetHolder().Close();
}

// Keeps only the pointer, so the text must live until the next value or object has used it. A '='
// is reported because the reader stops at the first one on the line: "a=b = 5" would be read from
// "b = 5". Clearing the other pointer keeps at most one label pending.
void TextSerializerOut::SetLabel(const char* label) {
  if (label && Str::FindChar(label, '=')) AssertFailed("Str::Find(pLabel, '=') == 0", "", kTextSerializerFile, __LINE__);
  m_pLabelA = label;
  m_pLabelW = nullptr;
}

void TextSerializerOut::SetLabel(const char16_t* label) {
  if (label && Str::FindChar(label, u'=')) AssertFailed("Str::Find(pLabel, KEEL_Lc('=')) == 0", "", kTextSerializerFile, __LINE__);
  m_pLabelW = label;
  m_pLabelA = nullptr;
}

// The result takes at most 255 characters and the terminator, so out needs 256. Wide units lose
// their upper byte: U+0141 becomes 'A'. An empty label and no label both return 0, which is why
// the callers look at the pointers as well.
u32 TextSerializerOut::CopyLabel(char* out) const {
  u32 n = 0;
  if (m_pLabelA) {
    n = Str::Copy(out, m_pLabelA, 256);
  } else if (m_pLabelW) {
    while (n < 255 && m_pLabelW[n]) {
      out[n] = static_cast<char>(m_pLabelW[n] & 0xFF);
      ++n;
    }
  }
  out[n] = 0;
  return n;
}

void TextSerializerOut::WriteSpaces(u32 count) {
  static constexpr char kSpaces[] = "                                ";
  while (count) {
    const u32 n = count < 32 ? count : 32;
    m_Stream.WriteBytes(kSpaces, n);
    count -= n;
  }
}

void TextSerializerOut::WriteIndent() {
  if (m_CurrentTab % kTabSize) AssertFailed("!(m_CurrentTab % TAB_INDENTATION_CHARACTER_SIZE)", "", kTextSerializerFile, __LINE__);
  WriteSpaces(m_CurrentTab);
}

// An object is just a header line, and nothing marks its end, so BeginObject and EndObject calls
// must pair up. At a negative depth not even the header is written, and the reader follows the
// same rule. The header stands at the old depth, the values inside one step deeper.
void TextSerializerOut::BeginObject() {
  if (m_Depth >= 0) {
    m_CurrentTab = static_cast<u32>(m_Depth) * kTabSize;
    WriteIndent();
    char label[256];
    // Testing the pointers too gives an empty label "[]" instead of "[SubObject]".
    if (CopyLabel(label) || m_pLabelA || m_pLabelW) {
      m_Stream.WriteString("[");
      m_Stream.WriteString(label);
      m_Stream.WriteString("]\n");
      m_pLabelA = nullptr;
      m_pLabelW = nullptr;
    } else {
      m_Stream.WriteString("[SubObject]\n");
    }
  }
  ++m_Depth;
}

void TextSerializerOut::EndObject() { --m_Depth; }

// Leaves m_CurrentTab at the column where the value's text starts. With the label "Ids" at depth 0
// that is 0 + 3 + 3 = 6, the last 3 being " = "; BeginArray adds 1 for the brace, and WriteArray
// aligns its further lines to column 7.
void TextSerializerOut::BeginValue(const char* typeName) {
  if (!typeName) AssertFailed("pDefaultLabel", "", kTextSerializerFile, __LINE__);
  if (m_Depth <= 0) {
    m_CurrentTab = 0;
  } else {
    m_CurrentTab = static_cast<u32>(m_Depth) * kTabSize;
    WriteIndent();
  }
  char label[256];
  u32 length = CopyLabel(label);
  if (!m_pLabelA && !m_pLabelW) length = Str::Copy(label, typeName ? typeName : "", sizeof(label));
  m_Stream.WriteString(label);
  m_Stream.WriteString(" = ");
  m_CurrentTab += length + 3;
  m_pLabelA = nullptr;
  m_pLabelW = nullptr;
}

void TextSerializerOut::EndValue() { m_Stream.WriteString("\n"); }

void TextSerializerOut::BeginArray(const char* typeName) {
  BeginValue(typeName);
  m_Stream.WriteString("{");
  m_CurrentTab += 1;
}

void TextSerializerOut::EndArray() { m_Stream.WriteString("}\n"); }

template <class T>
void TextSerializerOut::WriteScalar(const char* typeName, const T& value) {
  char text[ValueText::kValueTextSize];
  const u32 n = ToText(value, text);
  BeginValue(typeName);
  m_Stream.WriteBytes(text, n);
  EndValue();
}

// A new line starts once the column passes 69. From column 7, elements of three digits add 5 each
// with their ", ": 12 of them bring it to 67, the 13th to 72, and the break comes after its comma.
// The reader moves to the next line when one is used up. A count of 0 or null data is reported and
// still writes "{}".
template <class T>
void TextSerializerOut::WriteArray(const char* typeName, const T* data, u32 count) {
  BeginArray(typeName);
  if (!data) AssertFailed("pData", "", kTextSerializerFile, __LINE__);
  if (count == 0) AssertFailed("NbElement > 0", "", kTextSerializerFile, __LINE__);
  if (m_CurrentTab == 0) AssertFailed("m_CurrentTab", "", kTextSerializerFile, __LINE__);
  if (data) {
    u32 column = m_CurrentTab;
    char text[ValueText::kValueTextSize];
    for (u32 i = 0; i < count; ++i) {
      const u32 n = ToText(data[i], text);
      m_Stream.WriteBytes(text, n);
      if (i + 1 == count) break;
      m_Stream.WriteString(", ");
      column += n + 2;
      if (column > 69) {
        m_Stream.WriteString("\n");
        WriteSpaces(m_CurrentTab);
        column = m_CurrentTab;
      }
    }
  }
  EndArray();
}

// The values come by non-const reference because the reader fills them through the same
// signatures; the writer leaves them unchanged. The type names matter only as default labels.
void TextSerializerOut::Serialize(bool& v) { WriteScalar("Bool", v); }
void TextSerializerOut::Serialize(f64& v) { WriteScalar("F64", v); }
void TextSerializerOut::Serialize(f32& v) { WriteScalar("F32", v); }
void TextSerializerOut::Serialize(s64& v) { WriteScalar("S64", v); }
void TextSerializerOut::Serialize(u64& v) { WriteScalar("U64", v); }
void TextSerializerOut::Serialize(s32& v) { WriteScalar("S32", v); }
void TextSerializerOut::Serialize(u32& v) { WriteScalar("U32", v); }
void TextSerializerOut::Serialize(s16& v) { WriteScalar("S16", v); }
void TextSerializerOut::Serialize(u16& v) { WriteScalar("U16", v); }
void TextSerializerOut::Serialize(s8& v) { WriteScalar("S8", v); }
void TextSerializerOut::Serialize(u8& v) { WriteScalar("U8", v); }

void TextSerializerOut::Serialize(bool* d, u32 n) { WriteArray("Bool_Array", d, n); }
void TextSerializerOut::Serialize(f64* d, u32 n) { WriteArray("F64_Array", d, n); }
void TextSerializerOut::Serialize(f32* d, u32 n) { WriteArray("F32_Array", d, n); }
void TextSerializerOut::Serialize(s64* d, u32 n) { WriteArray("S64_Array", d, n); }
void TextSerializerOut::Serialize(u64* d, u32 n) { WriteArray("U64_Array", d, n); }
void TextSerializerOut::Serialize(s32* d, u32 n) { WriteArray("S32_Array", d, n); }
void TextSerializerOut::Serialize(u32* d, u32 n) { WriteArray("U32_Array", d, n); }
void TextSerializerOut::Serialize(s16* d, u32 n) { WriteArray("S16_Array", d, n); }
void TextSerializerOut::Serialize(u16* d, u32 n) { WriteArray("U16_Array", d, n); }
void TextSerializerOut::Serialize(s8* d, u32 n) { WriteArray("S8_Array", d, n); }
void TextSerializerOut::Serialize(u8* d, u32 n) { WriteArray("U8_Array", d, n); }
void TextSerializerOut::SerializeBytes(void* d, u32 n) { WriteArray("Array", static_cast<u8*>(d), n); }

const char16_t* TextSerializerOut::Serialize(const char16_t* text) {
  WriteWideStringValue(text, Length16(text));
  return text;
}
char16_t* TextSerializerOut::Serialize(char16_t* buffer, u32 maxCount) {
  WriteWideStringValue(buffer, maxCount);
  return buffer;
}
const char* TextSerializerOut::Serialize(const char* text) {
  WriteStringValue(text, text ? Str::Length(text) : 0);
  return text;
}
// Writes maxCount bytes, including those past the terminator, so the buffer must hold that many.
char* TextSerializerOut::Serialize(char* buffer, u32 maxCount) {
  WriteStringValue(buffer, maxCount);
  return buffer;
}

// The length goes out as four raw bytes before the text: "abc" gives 03 00 00 00 and then the
// letters. So the text may hold line breaks or '=' without misleading the reader. Str::Length runs
// to a terminator, so the text needs one even though the count is given.
void TextSerializerOut::WriteStringValue(const char* text, u32 count) {
  if (!text) {
    AssertFailed("pData", "", kTextSerializerFile, __LINE__);
    text = "";
    count = 0;
  }
  const u32 length = Str::Length(text);
  if (length > count) AssertFailed("Str::StringLength(pData) <= NbElement", "", kTextSerializerFile, __LINE__);
  BeginValue("Value");
  m_Stream.Write32(&count);
  m_Stream.WriteBytes(text, count);
  EndValue();
}

// Wide text is first turned into the eight-bit code of ValueText and then shares the string form.
// The reader must decode with the same offset as m_WideCodeOffset.
void TextSerializerOut::WriteWideStringValue(const char16_t* text, u32 count) {
  if (!text) {
    AssertFailed("pData", "", kTextSerializerFile, __LINE__);
    text = u"";
  }
  if (Length16(text) > count) AssertFailed("Str::StringLength(pData) <= NbElement", "", kTextSerializerFile, __LINE__);
  // The whole text up to its terminator, whatever the count.
  char* encoded = ValueText::EncodeWide(text, m_WideCodeOffset, m_allocator);
  if (!encoded) return;
  WriteStringValue(encoded, Str::Length(encoded));
  MemFree(MEM_TAG_FREE, encoded, m_allocator);
}

// ===== Input =======================================================================

TextSerializerIn::TextSerializerIn(MemInterface* allocator) : SerializerBase(allocator), m_Stream(m_allocator) {
  mode = MODE_INPUT;
}

TextSerializerIn::~TextSerializerIn() { TextSerializerIn::Close(); }

void TextSerializerIn::Close() {
  if (!m_Stream.GetFile()) return;
  m_Stream.Sync();
  m_Stream.GetHolder().Close();
}

// ReadLine passes over blank lines, so the header may have some around it. In "// Version 3.2" the
// prefix is 11 characters; the major number is read from there, the minor one after the dot. The
// open mode is ignored.
bool TextSerializerIn::Open(const char* fileName, u32) {
  if (!fileName) {
    AssertFailed("pFileName", "", kTextSerializerFile, __LINE__);
    return false;
  }
  if (!m_Stream.Open(fileName)) return false;
  ReadLine();
  ReadLine();
  static constexpr char kVersion[] = "// Version ";
  const u32 prefix = sizeof(kVersion) - 1;
  if (m_LineLength < prefix || std::memcmp(m_InputBuffer, kVersion, prefix) != 0) {
    SetLastError(ERR_CORRUPTED);
    return false;
  }
  const char* dot = Str::FindChar(m_InputBuffer + prefix, '.');
  if (!dot) {
    SetLastError(ERR_CORRUPTED);
    return false;
  }
  u32 major = 0, minor = 0;
  Str::ToU32(m_InputBuffer + prefix, major);
  Str::ToU32(dot + 1, minor);
  if (major >= 4) {
    SetLastError(ERR_WRONG_VERSION);
    return false;
  }
  majorVersion = static_cast<u8>(major);
  minorVersion = minor;
  return true;
}

// Gives back the one character put aside in m_Pending, where -1 means none, before reading on.
// Everything that reads the file must come through here, or later characters would overtake the
// held one. There is room for a single character.
bool TextSerializerIn::ReadChar(u8& c) {
  if (m_Pending >= 0) {
    c = static_cast<u8>(m_Pending);
    m_Pending = -1;
    return true;
  }
  return m_Stream.Read8(&c) == 1;
}

void TextSerializerIn::ReadRawLine() {
  u32 n = 0;
  u8 c = 0;
  // The size is tested first, so a full buffer takes no character from the stream and the rest of
  // an overlong line comes as the next line. Of "\r\n" only the '\r' is used up here; the next
  // ReadLine skips the '\n' as a blank.
  while (n < kLineSize - 1 && ReadChar(c)) {
    if (c == '\n' || c == '\r') break;
    m_InputBuffer[n++] = static_cast<char>(c);
  }
  m_InputBuffer[n] = 0;
  m_LineLength = n;
  m_ReadPos = 0;
}

void TextSerializerIn::ReadLine() {
  u8 c = 0;
  bool have = false;
  // Blank lines and leading blanks vanish.
  while (ReadChar(c)) {
    if (c > ' ' || c == 0) {
      have = true;
      break;
    }
  }
  if (!have) {
    m_InputBuffer[0] = 0;
    m_LineLength = m_ReadPos = 0;
    return;
  }
  // The first character was read to find the line, so it is put back for ReadRawLine to store.
  m_Pending = c;
  ReadRawLine();
}

// In "Count = 2" the position goes to 6 for the '=', past it to 7, and past the blank to 8, the
// digit. Without a '=' it stops at the line's end. A new line is loaded each time, which drops
// whatever the previous value left over.
void TextSerializerIn::SeekValue() {
  ReadLine();
  if (AtLineEnd()) return;
  while (m_ReadPos < m_LineLength && m_InputBuffer[m_ReadPos] != '=') ++m_ReadPos;
  while (m_ReadPos < m_LineLength && m_InputBuffer[m_ReadPos] == '=') ++m_ReadPos;
  while (m_ReadPos < m_LineLength && m_InputBuffer[m_ReadPos] == ' ') ++m_ReadPos;
}

void TextSerializerIn::SkipNumber() {
  while (m_ReadPos < m_LineLength && IsNumberChar(m_InputBuffer[m_ReadPos])) ++m_ReadPos;
}

void TextSerializerIn::SkipToNumber(bool real) {
  if (AtLineEnd()) return;
  while (m_ReadPos < m_LineLength) {
    const char c = m_InputBuffer[m_ReadPos];
    // Reals may also be the words the writer uses for values without digits ("nan").
    if (IsNumberChar(c) || (real && Str::IsLetter(static_cast<u8>(c)))) break;
    ++m_ReadPos;
  }
}

// Converts the element at m_ReadPos and moves past it, so that ReadArray can go on from there.
// m_ReadPos must not exceed m_LineLength, since the remaining length is an unsigned difference
// that would wrap.
template <class T>
void TextSerializerIn::ReadElement(T& value) {
  const char* p = m_InputBuffer + m_ReadPos;
  if constexpr (std::is_same_v<T, bool>) {
    // Only the word FALSE, in any letter case, gives false; other text is true. The length is
    // tested before the letters are compared, and the position moves by 5 or 4, limited to what is
    // left of the line.
    bool isFalse = m_LineLength - m_ReadPos >= 5;
    for (u32 k = 0; isFalse && k < 5; ++k) isFalse = Str::UpperChar(p[k]) == "FALSE"[k];
    value = !isFalse;
    u32 advance = 4 + (isFalse ? 1u : 0u);
    if (advance > m_LineLength - m_ReadPos) advance = m_LineLength - m_ReadPos;
    m_ReadPos += advance;
    while (m_ReadPos < m_LineLength && m_InputBuffer[m_ReadPos] == ' ') ++m_ReadPos;
  } else if constexpr (std::is_floating_point_v<T>) {
    // ReadReal also passes a " (BIN=...)" suffix; left in place, it would be taken for the next
    // array element.
    value = static_cast<T>(ValueText::ReadReal(m_InputBuffer, m_LineLength, m_ReadPos));
  } else {
    if constexpr (std::is_same_v<T, s8>) Str::ToS8(p, value);
    if constexpr (std::is_same_v<T, s16>) Str::ToS16(p, value);
    if constexpr (std::is_same_v<T, s32>) Str::ToS32(p, value);
    if constexpr (std::is_same_v<T, s64>) Str::ToS64(p, value);
    if constexpr (std::is_same_v<T, u8>) Str::ToU8(p, value);
    if constexpr (std::is_same_v<T, u16>) Str::ToU16(p, value);
    if constexpr (std::is_same_v<T, u32>) Str::ToU32(p, value);
    if constexpr (std::is_same_v<T, u64>) Str::ToU64(p, value);
    // Signed readers may skip blanks before their digits.
    if constexpr (std::is_signed_v<T>)
      while (m_ReadPos < m_LineLength && m_InputBuffer[m_ReadPos] == ' ') ++m_ReadPos;
    // The conversions work on p and leave m_ReadPos where it was, so the number is skipped
    // separately.
    SkipNumber();
  }
}

template <class T>
void TextSerializerIn::ReadScalar(T& value) {
  SeekValue();
  ReadElement(value);
}

// Takes count elements and loads a further line when the present one has none left. The count must
// match the written one, as a larger one goes on into the lines of the next values. Null data is
// reported and nothing is read.
template <class T>
void TextSerializerIn::ReadArray(T* data, u32 count) {
  if (!data) {
    AssertFailed("pData", "", kTextSerializerFile, __LINE__);
    return;
  }
  SeekValue();
  for (u32 i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<T, bool>) {
      while (!AtLineEnd() && !Str::IsLetter(static_cast<u8>(m_InputBuffer[m_ReadPos]))) ++m_ReadPos;
    } else {
      SkipToNumber(std::is_floating_point_v<T>);
    }
    if (AtLineEnd()) {
      ReadLine();
      if constexpr (std::is_same_v<T, bool>) {
        while (!AtLineEnd() && !Str::IsLetter(static_cast<u8>(m_InputBuffer[m_ReadPos]))) ++m_ReadPos;
      } else {
        SkipToNumber(std::is_floating_point_v<T>);
      }
    }
    ReadElement(data[i]);
  }
}

void TextSerializerIn::Serialize(bool& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(f64& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(f32& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(s64& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(u64& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(s32& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(u32& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(s16& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(u16& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(s8& v) { ReadScalar(v); }
void TextSerializerIn::Serialize(u8& v) { ReadScalar(v); }

void TextSerializerIn::Serialize(bool* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(f64* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(f32* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(s64* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(u64* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(s32* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(u32* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(s16* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(u16* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(s8* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::Serialize(u8* d, u32 n) { ReadArray(d, n); }
void TextSerializerIn::SerializeBytes(void* d, u32 n) { ReadArray(static_cast<u8*>(d), n); }

// Consumes the "[label]" line. A missing bracket is reported and the name is not compared; the
// depth rises either way.
void TextSerializerIn::BeginObject() {
  if (m_Depth >= 0) {
    ReadLine();
    if (!Str::FindChar(m_InputBuffer, '[') || !Str::FindChar(m_InputBuffer, ']'))
      AssertFailed("Str::Find(m_InputBuffer, ('[')) != 0 && Str::Find(m_InputBuffer, (']')) != 0", "", kTextSerializerFile,
                   __LINE__);
  }
  ++m_Depth;
}

void TextSerializerIn::EndObject() { --m_Depth; }

// The text is constant, so the stored value is read and thrown away just to move the stream on to
// the next value.
const char16_t* TextSerializerIn::Serialize(const char16_t* text) {
  char16_t* read = ReadWideStringValue(nullptr, 0xFFFFFFFFu);
  if (read) MemFree(MEM_TAG_FREE, read, m_allocator);
  return text;
}
char16_t* TextSerializerIn::Serialize(char16_t* buffer, u32 maxCount) { return ReadWideStringValue(buffer, maxCount); }
const char* TextSerializerIn::Serialize(const char* text) {
  char* read = ReadStringValue(nullptr, 0xFFFFFFFFu);
  if (read) MemFree(MEM_TAG_FREE, read, m_allocator);
  return text;
}
// With a null buffer maxCount is ignored, and the string returned is newly allocated, for the
// caller to free with this serializer's allocator.
char* TextSerializerIn::Serialize(char* buffer, u32 maxCount) { return ReadStringValue(buffer, maxCount); }

// A string value is its label, " = ", its length as 4 bytes (least significant
// first) and exactly that many bytes, then the line break. It is read straight
// from the stream, byte for byte, so that any length and any content (line breaks
// included) read back as written; the end of the file ends it.
char* TextSerializerIn::ReadStringValue(char* buffer, u32 maxCount) {
  const bool own = buffer == nullptr;
  // A caller's buffer holds maxCount characters and the terminator.
  u32 capacity = own ? 140 : maxCount;
  if (own) {
    buffer = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, capacity, 1, m_allocator));
    if (!buffer) return nullptr;
  }
  // Each early return below then hands back an empty string.
  buffer[0] = 0;
  m_LineLength = m_ReadPos = 0;
  m_InputBuffer[0] = 0;

  // Blank lines and blanks before the label vanish; the label ends at its '='. A
  // line without '=' holds no string: it is consumed and the string is empty.
  u8 c = 0;
  bool any = false;
  while (ReadChar(c)) {
    if (c == '=') break;
    if (c == '\n' || c == '\r') {
      if (any) return buffer;
      continue;
    }
    if (c > ' ') any = true;
  }
  if (c != '=') return buffer;
  // Just one blank is taken, because a text of 32 characters has 0x20 as its first length byte,
  // itself a blank. Another character is put back to serve as that first byte.
  if (ReadChar(c) && c != ' ') m_Pending = c;
  u8 bytes[4];
  u32 got = 0;
  while (got < 4 && ReadChar(bytes[got])) ++got;
  if (got < 4) return buffer;
  // The bytes 2C 01 00 00 give 0x2C + (1 << 8) = 300. The top byte is widened first, since from
  // 0x80 up its shifted value would not fit an int.
  const u32 length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
  u32 stored = 0;
  bool cut = false;
  for (u32 i = 0; i < length; ++i) {
    if (!ReadChar(c)) break;  // the end of the file ends the string
    if (own && stored + 1 >= capacity) {
      char* bigger = static_cast<char*>(MemReallocate(buffer, capacity * 2, m_allocator));
      if (bigger) {
        buffer = bigger;
        capacity *= 2;
      }
    }
    // The capacity includes the terminator only in an own buffer: 140 means 139 characters there
    // and 140 in a caller's buffer. Reading on to the full length keeps the stream in step for the
    // next value.
    if (own ? stored + 1 >= capacity : stored >= capacity) {
      cut = true;  // the rest is read and dropped
      continue;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  if (cut) AssertFailed("CumulativeSize < NbMaxElement", "", kTextSerializerFile, __LINE__);
  buffer[stored] = 0;
  // The value's line break.
  if (ReadChar(c) && c != '\n') {
    // A '\n', a "\r\n" and a lone '\r' all end the value; another character belongs to what
    // follows and is put back.
    if (c != '\r')
      m_Pending = c;
    else if (ReadChar(c) && c != '\n')
      m_Pending = c;
  }
  return buffer;
}

char16_t* TextSerializerIn::ReadWideWith(char16_t* buffer, u32 maxCount, char offset, u32 defaultCount) {
  const bool own = buffer == nullptr;
  if (own) {
    // For a null buffer the caller may pass 0xFFFFFFFF as the limit, and adding 1 to that would
    // wrap to 0 in the size below, so the default count replaces it.
    maxCount = defaultCount;
    buffer = static_cast<char16_t*>(MemAllocate(MEM_TAG_ALLOC, (maxCount + 1) * 2, 2, m_allocator));
    if (!buffer) return nullptr;
  }
  buffer[0] = 0;
  const u32 size = ValueText::WideBufferSize(maxCount);
  char* text = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, size, 1, m_allocator));
  if (!text) return buffer;
  ReadStringValue(text, size - 1);
  if (!ValueText::DecodeWide(text, Str::Length(text), offset, buffer, maxCount))
    AssertFailed("*p == ' '", "", kTextSerializerFile, __LINE__);
  MemFree(MEM_TAG_FREE, text, m_allocator);
  return buffer;
}

// The writer must have used the offset 33 as well, or the code decodes to other characters.
char16_t* TextSerializerIn::ReadWideStringValue(char16_t* buffer, u32 maxCount) {
  return ReadWideWith(buffer, maxCount, 33, kDefaultWideCount);
}

}  // namespace Keel
