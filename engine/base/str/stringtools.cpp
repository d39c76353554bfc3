/*
 * Provides the engine's string helpers as a service object: prefix and suffix tests, word
 * replacement, splitting, file-name checks, extensions, path parts and name hashes. A group of
 * methods handles keyed names, in which a 32-bit key is written as '^' and eight hex digits before
 * the first dot. FormatKeyedName writes that form, ParseKeyedName reads and strips it, and
 * KeyFromPath and HasKey build on the parser. The methods keep no state; the only shared datum is
 * the service pointer.
 */
#include "engine/base/str/stringtools.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "engine/base/containers/crc.h"
#include "engine/base/str/strutil.h"

namespace Drive::StringTools {

namespace {
// Not owned: SetInterface only stores the pointer.
Interface* g_Service = nullptr;
}

Interface* GetInterface() { return g_Service; }
void SetInterface(Interface* service) { g_Service = service; }

}  // namespace Drive::StringTools

namespace StringTools {

using namespace Drive::StringTools;

namespace {

constexpr u32 kMaxNameLength = 255;
constexpr u32 kKeyCopySize = 260;
constexpr u32 kKeyDigits = 8;
constexpr char kKeyMark = '^';
constexpr std::string_view kLinkSuffix = ".link";

// The cast matters in these helpers: the C character functions are undefined for negative values,
// which a plain char above 127 can have.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The caller must have checked the character with isxdigit. For 'b' the result is 'B' - 'A' + 10 =
// 11.
u32 HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<u32>(c - '0');
  return static_cast<u32>(Upper(c) - 'A' + 10);
}

// Indexed by the codes CheckName returns, so the order must match theirs, with kNameValid last.
const char* const kMessages[] = {
    "Invalid name : name is null",
    "Invalid name : name is empty",
    "Invalid name : name is too long",
    "Invalid name : name contains a forbidden character \\ / : * ? \" < > |",
    "Invalid name : blanks before or after the name",
    "Invalid name : name ends with a dot",
    "Valid name",
};

}  // namespace

com::ClassRecord Implementation::s_ClassRecord = {"StringTools::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationLink(Implementation::s_ClassRecord);
}  // namespace


com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

Implementation::~Implementation() {
  // Withdraws the service only if this object is the published one; destroying another instance
  // leaves it in place.
  if (GetInterface() == this) SetInterface(nullptr);
}

bool Implementation::StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool Implementation::EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

bool Implementation::EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (Upper(tail[i]) != Upper(suffix[i])) return false;
  return true;
}

// A match counts as a whole word when no letter touches it; digits and underscores do not block
// it. Replacing "car" changes "car2" but leaves "cart" alone.
void Implementation::ReplaceWholeWord(std::string& text, std::string_view word, std::string_view replacement) {
  if (word.empty()) return;
  size_t from = 0;
  for (size_t at; (at = text.find(word, from)) != std::string::npos;) {
    const size_t end = at + word.size();
    const bool letterBefore = at > 0 && IsLetter(text[at - 1]);
    const bool letterAfter = end < text.size() && IsLetter(text[end]);
    if (letterBefore || letterAfter) {
      from = at + 1;
      continue;
    }
    text.replace(at, word.size(), replacement);
    // Continues behind the inserted text, so a replacement that contains the word is not replaced
    // again without end.
    from = at + replacement.size();
  }
}

// Runs of delimiters yield no empty items. With a space as delimiter, a "b c" d gives a, b c and
// d. A quote counts only at the start of an item, and one that is never closed stays in the item
// as an ordinary character.
void Implementation::Split(std::string_view text, std::vector<std::string>& list, std::string_view delimiters) {
  list.clear();
  size_t position = 0;
  for (;;) {
    position = text.find_first_not_of(delimiters, position);
    if (position == std::string_view::npos) return;
    if (text[position] == '"') {
      const size_t close = text.find('"', position + 1);
      if (close != std::string_view::npos) {
        list.emplace_back(text.substr(position + 1, close - position - 1));
        position = close + 1;
        continue;
      }
    }
    const size_t end = text.find_first_of(delimiters, position);
    list.emplace_back(text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
    if (end == std::string_view::npos) return;
    position = end;
  }
}

void Implementation::NormalizePattern(std::string& pattern) {
  if (pattern == "*.*") pattern = "*";
  for (char& c : pattern) c = Lower(c);
}

// Reports the first rule broken. The null and empty tests must come first, because the later ones
// read name[0] and name[length - 1].
u32 Implementation::CheckName(const char* name) {
  if (!name) return kNameNull;
  const size_t length = std::strlen(name);
  if (length == 0) return kNameEmpty;
  if (length > kMaxNameLength) return kNameTooLong;
  if (std::strpbrk(name, "\\/:*?\"<>|")) return kNameForbiddenCharacter;
  if (IsBlank(name[0]) || IsBlank(name[length - 1])) return kNameBlankAtEnds;
  if (name[length - 1] == '.') return kNameEndsWithDot;
  return kNameValid;
}

void Implementation::NameCheckMessage(u32 code, u32 size, char* buffer) {
  if (!buffer || size == 0) return;
  const char* message = code <= kNameValid ? kMessages[code] : "";
  // One place is kept for the terminator: with size 8, "Valid name" becomes "Valid n".
  const size_t length = std::min<size_t>(std::strlen(message), size - 1);
  std::memcpy(buffer, message, length);
  buffer[length] = 0;
}

// The result points into name. "a.tex" gives ".tex"; "a.tex.link" gives ".tex.link" and sets
// isLink; "a.link" sets isLink but returns null, as no dot comes before the suffix.
const char* Implementation::FindExtension(const char* name, u32* isLink) {
  if (isLink) *isLink = 0;
  if (!name) return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::string_view(dot) != kLinkSuffix) return dot;
  if (isLink) *isLink = 1;
  const std::string_view before(name, static_cast<size_t>(dot - name));
  const size_t previous = before.rfind('.');
  return previous == std::string_view::npos ? nullptr : name + previous;
}

void Implementation::FormatKeyedName(char* buffer, u32 size, const char* name, const u32* key) {
  if (!buffer || size == 0) return;
  if (!name || !key) {
    buffer[0] = 0;
    return;
  }
  // Splits at the first dot, so a compound extension stays whole: "door.tex.link" with key 0x2A
  // becomes "door^0000002A.tex.link".
  if (const char* dot = std::strchr(name, '.'))
    PortableSnprintf(buffer, size, kPrintTruncate, "%.*s%c%08X%s", static_cast<int>(dot - name), name, kKeyMark,
                     *key, dot);
  else
    PortableSnprintf(buffer, size, kPrintTruncate, "%s%c%08X", name, kKeyMark, *key);
}

// Edits name in place: "door^0000002A.tex" returns 0x2A and leaves "door.tex". A result of 0 means
// no key, so a name with eight zero digits is left unchanged too.
u32 Implementation::ParseKeyedName(u32* key, char* name) {
  u32 value = 0;
  if (name) {
    const char* dot = std::strchr(name, '.');
    char* end = dot ? name + (dot - name) : name + std::strlen(name);
    // The length test comes first, so that the negative index cannot reach in front of the name.
    if (end - name >= static_cast<ptrdiff_t>(kKeyDigits + 1) && end[-static_cast<ptrdiff_t>(kKeyDigits + 1)] == kKeyMark) {
      char* digits = end - kKeyDigits;
      bool hex = true;
      for (u32 i = 0; i < kKeyDigits && hex; ++i) {
        hex = std::isxdigit(static_cast<unsigned char>(digits[i])) != 0;
        value = (value << 4) | (hex ? HexValue(digits[i]) : 0);
      }
      if (!hex) value = 0;
      // Moves the rest of the name, terminator included, over the mark and the digits.
      if (value) std::memmove(digits - 1, end, std::strlen(end) + 1);
    }
  }
  if (key) *key = value;
  return value;
}

u32 Implementation::KeyFromPath(u32* key, char* path) {
  char* last = path ? std::strrchr(path, '/') : nullptr;
  if (!last && path) last = std::strrchr(path, '\\');
  if (!last) {
    if (key) *key = 0;
    return 0;
  }
  // Parses only the part behind the separator, so a found key is cut out of the caller's path
  // buffer as well.
  return ParseKeyedName(key, last + 1);
}

bool Implementation::HasKey(const char* name) {
  if (!name) return false;
  // ParseKeyedName changes its input, so it works on a copy; a name that does not fit counts as
  // having no key.
  char copy[kKeyCopySize];
  if (!StrCopyChecked(copy, sizeof(copy), name)) return false;
  u32 key = 0;
  return ParseKeyedName(&key, copy) != 0;
}

const char* Implementation::FirstPathComponent(char* buffer, u32 size, const char* path) {
  if (!buffer || size == 0) return nullptr;
  buffer[0] = 0;
  if (!path) return nullptr;
  const size_t length = std::strcspn(path, "\\/");
  // A component that does not fit together with its terminator is refused, not cut short, and the
  // buffer stays empty.
  if (length >= size) return nullptr;
  std::memcpy(buffer, path, length);
  buffer[length] = 0;
  const char* rest = path + length;
  return *rest == '\\' ? rest + 1 : rest;
}

bool Implementation::HasPathSeparator(const char* name) { return name && std::strpbrk(name, "\\/"); }

u64 Implementation::HashName(const char* name) {
  return Crc64(name ? name : "", name ? static_cast<u32>(std::strlen(name)) : 0);
}

u64 Implementation::HashNameNoCase(const char* name) {
  // Lower-cased in chunks, each continuing the checksum of the ones before.
  char chunk[256];
  u64 hash = 0;
  for (const char* p = name ? name : ""; *p;) {
    u32 n = 0;
    while (n < sizeof(chunk) && p[n]) {
      chunk[n] = Lower(p[n]);
      ++n;
    }
    // Passing the previous hash on makes the chunks count as one text: 600 characters go in as
    // 256, 256 and 88.
    hash = Crc64(chunk, n, hash);
    p += n;
  }
  return hash;
}

}  // namespace StringTools
