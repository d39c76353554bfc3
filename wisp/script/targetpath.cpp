/*
 * Splits target paths written in slash, colon or dot syntax into segments, and rewrites a path
 * relative to a base clip as one absolute form. NormalizeVariablePath seeds a name stack from the
 * base, feeds each segment from PathCutter to it, then writes the level name, slashes and a final
 * colon. The cutter's cursor and dot flag carry over between calls, so Rooted has to run before
 * the first Next, which would skip a leading slash unnoticed.
 */
#include "wisp/script/targetpath.h"

#include <cstring>

#include "wisp/runtime/stringbuffer.h"

namespace Wisp {

namespace {

u32 StrLength(const char* text) { return static_cast<u32>(std::strlen(text)); }

}  // namespace

bool PathCutter::Rooted() {
  if (*m_Cursor != '/') return false;
  ++m_Cursor;
  m_Dots = false;
  return true;
}

// The segment buffer needs kMaxPathSegment + 1 bytes. False means either the end of the path or an
// overlong segment, so callers must check tooLong to tell them apart.
bool PathCutter::Next(char* segment, bool* tooLong) {
  *tooLong = false;
  const char* p = m_Cursor;
  // Separators between segments: a "/" (dot syntax off from here) or a leading ":".
  while (*p == '/' || *p == ':') {
    if (*p == '/') m_Dots = false;
    ++p;
  }
  if (!*p) {
    m_Cursor = p;
    return false;
  }
  u32 length = 0;
  // With dot syntax off, the general loop below copies ".." as plain characters and yields the
  // same segment.
  if (m_Dots && p[0] == '.' && p[1] == '.') {
    m_Dots = false;
    p += 2;
    std::memcpy(segment, "..", 3);
    m_Cursor = p;
    return true;
  }
  while (*p) {
    const char c = *p;
    if (c == '/') break;  // consumed (with dot syntax off) by the next call
    if (c == ':') {
      ++p;
      if (*p == '/') continue;  // ":/": the "/" ends the segment
      break;
    }
    if (c == '.' && m_Dots) {
      // The dots stay unconsumed, so "a..b" gives "a", "..", "b".
      if (p[1] == '.') break;  // ".." begins the next segment
      ++p;
      break;
    }
    if (length == kMaxPathSegment) {
      *tooLong = true;
      m_Cursor = p;
      return false;
    }
    segment[length++] = c;
    ++p;
  }
  segment[length] = '\0';
  m_Cursor = p;
  return true;
}

bool AppendLevelName(StringBuffer& buffer, s32 level) {
  if (level == kGlobalLevel) return buffer.Append("_global");
  return buffer.Append("_level") && buffer.AppendInt(level, 10);
}

// Gives -1 for anything that isn't a level. Lax mode ignores what follows the digits: "_level5abc"
// is 5 when lax, -1 when strict, while "_level5.2/" is 5 in both.
s32 ParseLevelTarget(const char* text, bool lax) {
  if (!text || (std::strncmp(text, "_level", 6) != 0 && std::strncmp(text, "_flash", 6) != 0)) return -1;
  const char* p = text + 6;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return -1;
  s64 number = 0;
  const char* q = p;
  for (; *q >= '0' && *q <= '9'; ++q) {
    number = number * 10 + (*q - '0');
    // Checking after every digit keeps the s64 from overflowing on long digit runs.
    if (number > 0x7FFFFFFF) return -1;
  }
  if (!lax) {
    const char* r = q;
    if (*r == '.') {
      ++r;
      while (*r >= '0' && *r <= '9') ++r;
    }
    if (*r == '/') ++r;
    if (*r) return -1;
  }
  // "_level-0" still counts as level 0.
  if (negative && number != 0) return -1;
  return static_cast<s32>(number);
}

const char* LastPathSeparator(const char* text) {
  if (!text) return nullptr;
  const char* last = nullptr;
  for (const char* p = text; *p; ++p)
    if (*p == ':' || *p == '.') last = p;
  return last;
}

// The first separator decides: "a/b.c" is a slash path, "a.b/c" is not.
bool IsSlashPath(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p == '/') return true;
    if (*p == '.' || *p == ':') return false;
  }
  return false;
}

bool NormalizeVariablePath(s32 baseLevel, const char* const* baseNames, u32 baseCount, const char* path,
                           StringBuffer& out) {
  // Emptied before the inputs are read, so path and baseNames must not point into out.
  out.Truncate(0);
  if (!path) return false;
  // The names one after another, each ended by a NUL; name i begins at starts[i].
  StringBuffer names(out.Owner(), 5);
  u32 starts[kMaxPathNames];
  u32 count = 0;
  bool made = true;
  auto push = [&](const char* name) {
    if (count == kMaxPathNames) return;
    starts[count++] = names.Length();
    made = made && names.Append(name) && names.AppendChar('\0');
  };
  auto cut = [&](u32 keep) {
    count = keep;
    // Keeps the last name's NUL: cutting "a", "bc", "d" to two names leaves 2 + 2 + 1 = 5 bytes.
    names.Truncate(count ? starts[count - 1] + StrLength(names.CStr() + starts[count - 1]) + 1 : 0);
  };
  s32 level = baseLevel;
  for (u32 i = 0; i < baseCount; ++i) push(baseNames[i] ? baseNames[i] : "");
  PathCutter cutter(path);
  if (cutter.Rooted()) cut(0);
  char segment[kMaxPathSegment + 1];
  bool tooLong = false;
  bool first = true;
  while (made && cutter.Next(segment, &tooLong)) {
    // Only the first segment can select a level; a later "_level3" is an ordinary name.
    const s32 target = first ? ParseLevelTarget(segment, true) : -1;
    first = false;
    if (target >= 0) {
      level = target;
      cut(0);
    } else if (std::strcmp(segment, "_root") == 0) {
      cut(0);
    } else if (std::strcmp(segment, "_global") == 0) {
      level = kGlobalLevel;
      cut(0);
    } else if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
      // Going up from the root has no effect.
      if (count) cut(count - 1);
    } else {
      push(segment);
    }
  }
  // A path that ends with no names, such as "_root", fails because there is no variable to put
  // after the colon.
  made = made && !tooLong && count > 0 && AppendLevelName(out, level);
  // Base names "a", "b" on level 0 with path "../c:d" give "_level0/a/c:d".
  for (u32 i = 0; made && i < count; ++i)
    made = out.AppendChar(i + 1 == count ? ':' : '/') && out.Append(names.CStr() + starts[i]);
  if (!made) out.Truncate(0);
  return made;
}

}  // namespace Wisp
