/*
 * Formats printf-style text in narrow and 16-bit form, manages C strings in allocator blocks, and
 * compares, searches, tokenizes and joins zero-terminated text. A print call copies its format
 * into a FormatCopy, builds the complete output as a string in FormatPieces, and lets
 * FinishCounted or FinishWhole move it into the caller's buffer. The allocating helpers get, grow
 * and free blocks through GetAllocatorService, so a block made by one can be grown or freed by
 * another. No capacity is stored with a block; the length of its current text stands in for it. A
 * StrTokenizer needs Init before Next yields tokens.
 */
#include "engine/base/str/strutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/globalservices.h"
#include "keel/string/strformat.h"

namespace {

constexpr u32 kStackFormatBytes = 1024;
constexpr u32 kHeapHeaderBytes = 8;

// A copy of a format: on the stack up to 1,024 bytes with its header, else on the heap.
template <class Ch>
class FormatCopy {
 public:
  explicit FormatCopy(const Ch* format) {
    u32 length = 0;
    while (format[length]) ++length;
    const u32 bytes = (length + 1) * sizeof(Ch);
    m_Data = PortableFormatCopyOnHeap(bytes) ? static_cast<Ch*>(std::malloc(bytes)) : m_Stack;
    // A refused malloc leaves m_Data null and nothing is copied; each function that makes a
    // FormatCopy tests Get() and answers -1 before it formats.
    if (m_Data) std::memcpy(m_Data, format, bytes);
  }
  ~FormatCopy() {
    if (m_Data != m_Stack) std::free(m_Data);
  }
  const Ch* Get() const { return m_Data; }

 private:
  // Must hold the largest copy that PortableFormatCopyOnHeap leaves on the stack, 1,016 bytes:
  // 1,016 narrow or 508 16-bit characters, terminator included.
  Ch m_Stack[(kStackFormatBytes - kHeapHeaderBytes) / sizeof(Ch)];
  Ch* m_Data;
};

// The counted forms: at most min(count, size - 1) characters; -1 when cut.
template <class Ch>
s32 FinishCounted(Ch* buffer, u32 size, u32 maxCount, u32 length, const Ch* full) {
  if (!buffer || size == 0) return -1;
  // One place is kept for the terminator. With size 8, a count of 3 gives a limit of 3, while a
  // count of 20 or kPrintTruncate gives 7.
  const u32 limit = maxCount == kPrintTruncate ? size - 1 : (maxCount < size - 1 ? maxCount : size - 1);
  if (length <= limit) {
    std::memcpy(buffer, full, length * sizeof(Ch));
    buffer[length] = 0;
    return static_cast<s32>(length);
  }
  // A text over the limit is cut only when the count is kPrintTruncate or below size. With size 8,
  // "abcde" and a count of 3 leave "abc"; a nine-character text and a count of 8 leave an empty
  // string. Both answer -1.
  if (maxCount == kPrintTruncate || maxCount < size) {
    std::memcpy(buffer, full, limit * sizeof(Ch));
    buffer[limit] = 0;
  } else {
    buffer[0] = 0;
  }
  return -1;
}

template <class Ch>
s32 FinishWhole(Ch* buffer, u32 size, u32 length, const Ch* full) {
  if (!buffer || size == 0) return -1;
  // The terminator has to fit as well: with size 8, seven characters are copied, and eight empty
  // the buffer and answer -1.
  if (length + 1 > size) {
    buffer[0] = 0;
    return -1;
  }
  std::memcpy(buffer, full, length * sizeof(Ch));
  buffer[length] = 0;
  return static_cast<s32>(length);
}

// Formats one item at the end of out in two passes: the first, with no buffer, only measures, and
// the second writes. The string is grown by one extra place for the terminator the formatter
// writes, then trimmed back. A text passed as value must stay alive through both passes.
template <class Ch, class T>
void AppendPiece(std::basic_string<Ch>& out, const Ch* spec, T value) {
  const u32 length = Keel::Str::Format(static_cast<Ch*>(nullptr), 0, spec, value);
  const size_t at = out.size();
  out.resize(at + length + 1);
  Keel::Str::Format(out.data() + at, length + 1, spec, value);
  out.resize(at + length);
}

// Text of the other width for a "%s" item of the output's own width: 16-bit text
// becomes ISO-8859-1 where it fits ("?" otherwise), narrow text is widened.
template <class Ch, class Src>
std::basic_string<Ch> ConvertText(const Src* text) {
  std::basic_string<Ch> converted;
  for (; *text; ++text) {
    // Works on single 16-bit units, so a character stored as a surrogate pair becomes two "?". The
    // widening goes through u8 so that byte 0xE9 becomes 0x00E9 and is not sign-extended.
    if constexpr (sizeof(Ch) == 1)
      converted.push_back(*text < 0x100 ? static_cast<Ch>(*text) : '?');
    else
      converted.push_back(static_cast<u8>(*text));
  }
  return converted;
}

// The C run-time meaning of a format, in both widths: "%ls" takes 16-bit text and
// "%s" narrow text (wide "%S" is narrow too). Each conversion is read with its own
// argument and handed to the library's formatter of the output's width, which
// itself takes text of its own width only.
template <class Ch>
std::basic_string<Ch> FormatPieces(const Ch* format, va_list args) {
  using String = std::basic_string<Ch>;
  String out;
  for (const Ch* p = format; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    // Rebuilds the item with its flags, width and precision. The length modifier is left out here
    // and only decides below how the argument is read.
    String spec(1, '%');
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') spec.push_back(*p++);
    auto number = [&](bool allowStar) {
      if (allowStar && *p == '*') {
        ++p;
        // A "*" is replaced by the digits of its int argument, so the formatter gets just one
        // value per item. "%*d" with 5 becomes "%5d", and with -5 it becomes "%-5d", which aligns
        // left.
        const std::string n = std::to_string(va_arg(args, int));
        for (char c : n) spec.push_back(static_cast<Ch>(c));
        return;
      }
      while (*p >= '0' && *p <= '9') spec.push_back(*p++);
    };
    number(true);
    if (*p == '.') {
      spec.push_back(*p++);
      number(true);
    }
    // "ll", "I64", "z", "j" and "t" select a 64-bit integer, and "h" is skipped. A single "l"
    // matters only to text: "%ls" reads 16-bit text, but "%ld" still reads an int.
    bool wide = false, is64 = false;
    for (;;) {
      if (*p == 'h') {
        ++p;
      } else if (*p == 'l') {
        ++p;
        if (*p == 'l') {
          ++p;
          is64 = true;
        } else {
          wide = true;
        }
      } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
        p += 3;
        is64 = true;
      } else if (*p == 'z' || *p == 'j' || *p == 't') {
        ++p;
        is64 = true;
      } else {
        break;
      }
    }
    const Ch conversion = *p;
    // The format ended inside an item, so the unfinished item is dropped: "50%" prints "50".
    if (!conversion) break;
    ++p;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        // All 64-bit spellings are handed on as "ll": "%I64u" and "%zu" both become "%llu". The
        // argument type read here must match what the caller passed, or the later items read the
        // wrong arguments.
        if (is64) {
          spec.push_back('l');
          spec.push_back('l');
          spec.push_back(conversion);
          AppendPiece(out, spec.c_str(), va_arg(args, long long));
        } else {
          spec.push_back(conversion);
          AppendPiece(out, spec.c_str(), va_arg(args, int));
        }
        break;
      case 'c':
        spec.push_back('c');
        // A char passed through "..." arrives as an int, so it is read as one.
        AppendPiece(out, spec.c_str(), va_arg(args, int));
        break;
      case 's':
      case 'S': {
        spec.push_back('s');
        // Only the "l" modifier decides the text's width; "S" alone is read as narrow text. A null
        // text prints as "(null)". The converted temporary lives until AppendPiece returns, which
        // covers both of its passes.
        if (wide) {
          const char16_t* text = va_arg(args, const char16_t*);
          if (!text) text = u"(null)";
          if constexpr (sizeof(Ch) == 1)
            AppendPiece(out, spec.c_str(), ConvertText<Ch>(text).c_str());
          else
            AppendPiece(out, spec.c_str(), text);
        } else {
          const char* text = va_arg(args, const char*);
          if (!text) text = "(null)";
          if constexpr (sizeof(Ch) == 1)
            AppendPiece(out, spec.c_str(), text);
          else
            AppendPiece(out, spec.c_str(), ConvertText<Ch>(text).c_str());
        }
        break;
      }
      case 'p': {
        // A pointer prints as 16 upper-case hexadecimal digits with leading zeros, whatever flags
        // or width the item had. The array is spelled out by character because one string literal
        // cannot serve both widths.
        static constexpr Ch kPointer[] = {'%', '0', '1', '6', 'l', 'l', 'X', 0};
        AppendPiece(out, kPointer, static_cast<unsigned long long>(reinterpret_cast<Keel::uptr>(va_arg(args, void*))));
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        spec.push_back(conversion);
        // A float passed through "..." arrives as a double.
        AppendPiece(out, spec.c_str(), va_arg(args, double));
        break;
      default:
        // Unknown conversions (and "%n") print nothing and take no argument.
        break;
    }
  }
  return out;
}

}  // namespace

// The header bytes count toward the limit: 1,016 + 8 = 1,024 stays on the stack, and 1,017 goes to
// the heap. FormatCopy sizes its array from the same constants, so the two must change together.
bool PortableFormatCopyOnHeap(u32 bytes) { return bytes + kHeapHeaderBytes > kStackFormatBytes; }

// A null format answers -1 and leaves the buffer as it was. The arguments are consumed by
// FormatPieces; afterwards the caller may only end its list with va_end.
s32 PortableVsprintf(char* buffer, u32 size, const char* format, va_list args) {
  if (!format) return -1;
  FormatCopy<char> copy(format);
  if (!copy.Get()) return -1;
  const std::string full = FormatPieces(copy.Get(), args);
  return FinishWhole(buffer, size, static_cast<u32>(full.size()), full.c_str());
}

s32 PortableSprintf(char* buffer, u32 size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const s32 result = PortableVsprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

s32 PortableVsnprintf(char* buffer, u32 size, u32 maxCount, const char* format, va_list args) {
  if (!format) return -1;
  FormatCopy<char> copy(format);
  if (!copy.Get()) return -1;
  const std::string full = FormatPieces(copy.Get(), args);
  return FinishCounted(buffer, size, maxCount, static_cast<u32>(full.size()), full.c_str());
}

s32 PortableSnprintf(char* buffer, u32 size, u32 maxCount, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const s32 result = PortableVsnprintf(buffer, size, maxCount, format, args);
  va_end(args);
  return result;
}

s32 PortableSprintf32(char (&label)[32], const char* format, ...) {
  // Cleared first because PortableVsnprintf returns without writing when the format is null or
  // cannot be copied; the label is then an empty string.
  label[0] = 0;
  va_list args;
  va_start(args, format);
  const s32 result = PortableVsnprintf(label, 32, kPrintTruncate, format, args);
  va_end(args);
  label[31] = 0;
  return result;
}

// Here size and maxCount count 16-bit characters, not bytes; FinishCounted multiplies by the
// character size when it copies.
s32 PortableSnwprintf(char16_t* buffer, u32 size, u32 maxCount, const char16_t* format, ...) {
  if (!format) return -1;
  FormatCopy<char16_t> copy(format);
  if (!copy.Get()) return -1;
  va_list args;
  va_start(args, format);
  const std::u16string full = FormatPieces(copy.Get(), args);
  va_end(args);
  return FinishCounted(buffer, size, maxCount, static_cast<u32>(full.size()), full.c_str());
}

s32 PortableSwprintf(char16_t* buffer, u32 size, const char16_t* format, ...) {
  if (!format) return -1;
  FormatCopy<char16_t> copy(format);
  if (!copy.Get()) return -1;
  va_list args;
  va_start(args, format);
  const std::u16string full = FormatPieces(copy.Get(), args);
  va_end(args);
  return FinishWhole(buffer, size, static_cast<u32>(full.size()), full.c_str());
}

mem::AllocatorInterface* GetAllocatorService() { return mem::GetGlobalAllocator(); }

// Replaces the held text, reusing the block when the new text is no longer than the current one.
// Assigning null or "" empties an existing block but does not free it, and leaves a null holder
// null. When the allocator refuses, the old text stays.
void StrAssign(char** holder, const char* text) {
  const u32 needed = (text && text[0]) ? static_cast<u32>(std::strlen(text)) + 1 : 0;
  mem::AllocatorInterface* allocator = GetAllocatorService();
  if (*holder) {
    // The real block may be larger; the current text only proves this many bytes. After "abcdef"
    // is replaced by "a", assigning "abc" therefore reallocates, since 2 < 4.
    const u32 have = static_cast<u32>(std::strlen(*holder)) + 1;
    if (have < needed) {
      char* grown = static_cast<char*>(allocator->ReallocatePlain(*holder, needed));
      if (!grown) return;
      *holder = grown;
    }
  } else if (needed) {
    *holder = static_cast<char*>(allocator->AllocatePlain(needed));
    if (!*holder) return;
  }
  // With needed at 0 a single byte is copied, the terminator that empties the text.
  if (*holder) std::memcpy(*holder, text ? text : "", needed ? needed : 1);
}

// Like StrAssign, but takes at most n characters: "abcdef" with n = 3 gives a block of 4 bytes
// holding "abc". An n of 0 empties an existing text.
void StrAssignN(char** holder, const char* text, u32 n) {
  const u32 needed = n ? n + 1 : 0;
  mem::AllocatorInterface* allocator = GetAllocatorService();
  if (*holder) {
    const u32 have = static_cast<u32>(std::strlen(*holder)) + 1;
    if (have < needed) {
      char* grown = static_cast<char*>(allocator->ReallocatePlain(*holder, needed));
      if (!grown) return;
      *holder = grown;
    }
  } else if (needed) {
    *holder = static_cast<char*>(allocator->AllocatePlain(needed));
    if (!*holder) return;
  }
  if (!*holder) return;
  // strncpy fills the rest with zeros when the text is shorter, so all n bytes are written and the
  // block needs n + 1 bytes even for a short text. It adds no terminator to a longer text, hence
  // the explicit one.
  std::strncpy(*holder, text ? text : "", n);
  (*holder)[n] = 0;
}

// The copy belongs to the caller and goes back through the same allocator, for example with
// FreeAndClear. Null gives null, while "" gives a block of one byte.
char* StrDup(const char* text) {
  if (!text) return nullptr;
  const u32 bytes = static_cast<u32>(std::strlen(text)) + 1;
  char* copy = static_cast<char*>(GetAllocatorService()->AllocatePlain(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

char** StrAppendAlloc(char** holder, const char* text) {
  if (!text || !text[0]) return holder;
  const u32 have = *holder ? static_cast<u32>(std::strlen(*holder)) : 0;
  const u32 add = static_cast<u32>(std::strlen(text));
  mem::AllocatorInterface* allocator = GetAllocatorService();
  // For "ab" plus "cd" this asks for 2 + 2 + 1 = 5 bytes. The text must not lie in the holder's
  // own block, because it is read after the reallocation, which may move that block.
  char* grown = static_cast<char*>(*holder ? allocator->ReallocatePlain(*holder, have + add + 1)
                                           : allocator->AllocatePlain(add + 1));
  if (!grown) return holder;
  std::memcpy(grown + have, text, add + 1);
  *holder = grown;
  return holder;
}

u32 ParseHexInt(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  u32 value = 0;
  for (;; ++text) {
    const char c = *text;
    u32 digit;
    if (c >= '0' && c <= '9') digit = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<u32>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<u32>(c - 'A' + 10);
    else break;
    // Each digit moves the value up four bits: "0x1F" gives 1, then 1 * 16 + 15 = 31. Nine digits
    // lose the first, so "123456789" gives 0x23456789.
    value = (value << 4) | digit;
  }
  return value;
}

// Clearing the caller's pointer makes a second call do nothing.
void FreeAndClear(char** pointer) {
  if (*pointer) GetAllocatorService()->Free(*pointer);
  *pointer = nullptr;
}

bool WStrReserve(char16_t** holder, u32 n) {
  u32 needed = n ? n : 1;
  mem::AllocatorInterface* allocator = GetAllocatorService();
  if (!*holder) {
    auto* made = static_cast<char16_t*>(allocator->AllocatePlain(needed * sizeof(char16_t)));
    if (!made) return false;
    // The terminator is needed by the next call, which finds the text's length by scanning for it.
    made[0] = 0;
    *holder = made;
    return true;
  }
  u32 length = 0;
  while ((*holder)[length]) ++length;
  // A request below the text's own size is raised: with "abc" held and n = 2, room for 4
  // characters is kept.
  if (needed < length + 1) needed = length + 1;
  auto* grown = static_cast<char16_t*>(allocator->ReallocatePlain(*holder, needed * sizeof(char16_t)));
  if (!grown) return false;
  *holder = grown;
  return true;
}

void FreeByReallocate(void* block) {
  if (block) GetAllocatorService()->ReallocatePlain(block, 0);
}

bool StrEqualNullAsEmpty(const char* a, const char* b) {
  // StrCompare reads the first byte of both texts at once, so null must be replaced before the
  // call.
  return StrCompare(a ? a : "", b ? b : "") == 0;
}

// Copies the whole text or none of it: a text that does not fit, or a null one, leaves an empty
// string and answers false. "abc" needs a size of 4.
bool StrCopyChecked(char* buffer, u32 size, const char* text) {
  if (!buffer || size == 0) return false;
  if (!text) {
    buffer[0] = 0;
    return false;
  }
  const size_t length = std::strlen(text);
  if (length + 1 > size) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, text, length + 1);
  return true;
}

// The destination must have room for the text and its terminator, as no size is passed. The two
// may overlap, which memmove allows. The answer is 0 in every case.
s32 WStrCopy(char16_t* destination, const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  std::memmove(destination, text, (length + 1) * sizeof(char16_t));
  return 0;
}

// Bytes compare as unsigned, so 0xE9 sorts after "z" even where char is signed. A text that is the
// start of the other sorts first: "ab" against "abc" compares 0 with "c" and answers -1.
s32 StrCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const u8 x = static_cast<u8>(*a), y = static_cast<u8>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Tries the pattern at each position of the text in turn. An empty pattern matches at the start of
// a non-empty text, but an empty text answers null for any pattern. The u8 casts keep toupper's
// argument in its valid range.
const char* StrFindNoCase(const char* text, const char* pattern) {
  for (; *text; ++text) {
    const char* t = text;
    const char* p = pattern;
    while (*t && *p && std::toupper(static_cast<u8>(*t)) == std::toupper(static_cast<u8>(*p))) {
      ++t;
      ++p;
    }
    if (!*p) return text;
  }
  return nullptr;
}

namespace {
template <class Fold>
s32 CompareWideNarrow(const char16_t* wide, const char* narrow, Fold fold) {
  for (;; ++wide, ++narrow) {
    // The narrow byte is sign-extended to 16 bits, as the platform's char is signed.
    const u16 n = static_cast<u16>(static_cast<s16>(static_cast<s8>(*narrow)));
    const u16 w = fold.Wide(*wide);
    const u16 m = fold.Narrow(n);
    // Answers the difference of the first unequal characters, not just its sign: "b" against "a"
    // gives 1, "d" against "a" gives 3. Both values are 16-bit, so the subtraction cannot
    // overflow.
    if (w != m) return static_cast<s32>(w) - static_cast<s32>(m);
    if (!w) return 0;
  }
}
struct NoFold {
  u16 Wide(char16_t c) const { return c; }
  u16 Narrow(u16 c) const { return c; }
};
struct UpperFold {
  u16 Wide(char16_t c) const { return static_cast<u16>(std::towupper(c)); }
  // Bytes from 0x80 up arrive sign-extended, as 0xFF80 or more, which is outside toupper's range;
  // they pass unchanged.
  u16 Narrow(u16 c) const { return c < 0x100 ? static_cast<u16>(std::toupper(c)) : c; }
};
}  // namespace

s32 WStrCompareNarrow(const char16_t* wide, const char* narrow) { return CompareWideNarrow(wide, narrow, NoFold{}); }

s32 WStrCompareNarrowNoCase(const char16_t* wide, const char* narrow) {
  return CompareWideNarrow(wide, narrow, UpperFold{});
}

// Keeps pointers into both texts without copying, so they must outlive the tokenizer's use. The
// end is recorded now because Next writes zeros into the text.
void StrTokenizer::Init(char* text, const char* delimiters) {
  m_DelimitersBegin = delimiters;
  m_DelimitersEnd = delimiters + std::strlen(delimiters);
  m_TextEnd = text + std::strlen(text);
  m_Current = text;
}

// Answers the next token, or null once none is left, and then null again until another Init. Runs
// of delimiters yield no empty tokens: "a,,b" split at "," gives "a", then "b", then null.
char* StrTokenizer::Next() {
  if (!m_Current) return nullptr;
  auto isDelimiter = [&](char c) {
    for (const char* d = m_DelimitersBegin; d < m_DelimitersEnd; ++d)
      if (*d == c) return true;
    return false;
  };
  while (m_Current < m_TextEnd && isDelimiter(*m_Current)) ++m_Current;
  if (m_Current >= m_TextEnd) {
    m_Current = nullptr;
    return nullptr;
  }
  char* token = m_Current;
  while (m_Current < m_TextEnd && *m_Current && !isDelimiter(*m_Current)) ++m_Current;
  // The delimiter is overwritten to end the token, and the next call starts after it. A token that
  // reaches the text's end already has its terminator.
  if (m_Current < m_TextEnd) {
    *m_Current = 0;
    ++m_Current;
  }
  return token;
}

void PathToBackslashes(char* path) {
  for (; *path; ++path)
    if (*path == '/') *path = '\\';
}

s32 MakeFolderRelativePath(const char* folder, const char* name, char* buffer, u32 size) {
  const size_t folderLength = std::strlen(folder), nameLength = std::strlen(name);
  // The 2 covers a separator and the terminator: "data" and "x.bin" need 4 + 5 + 2 = 11 bytes. The
  // same sum applies when the folder already ends in "/", although one byte less is then written.
  if (size < folderLength + nameLength + 2) return 0;
  // Only a trailing "/" counts as a separator already present. An empty folder takes the other
  // branch and gives "/name".
  if (folderLength && folder[folderLength - 1] == '/')
    std::snprintf(buffer, size, "%s%s", folder, name);
  else
    std::snprintf(buffer, size, "%s%c%s", folder, '/', name);
  return 1;
}

s32 MakeExeRelativePath(const char* name, char* buffer, u32 size) {
  return MakeFolderRelativePath(GetExecutableFolder(), name, buffer, size);
}
