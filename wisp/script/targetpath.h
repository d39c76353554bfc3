// Target paths of clips and variables as texts: level targets ("_level3", "_flash3"), the
// level names of variable keys ("_level0", "_global"), the separators that split a path
// from the variable it names, and the canonical key of a variable (_levelN/a/b:name) that
// bound text fields are found by. Paths use slash syntax (/a/b, ../b) or dot syntax
// (_root.a.b); a path segment holds at most kMaxSegment characters.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class StringBuffer;

// The level number that stands for the _global pseudo-level.
inline constexpr s32 kGlobalLevel = 15999;
// Characters of one path segment; a longer segment names nothing (cutting it could name
// another clip).
inline constexpr u32 kMaxPathSegment = 127;
// Names of a variable key (and ancestors walked) at most.
inline constexpr u32 kMaxPathNames = 256;

// Cuts a path into segments: "/" ends a segment and turns dot syntax off for the rest, ":"
// ends one unless "/" follows (a ":" at a segment's start is skipped), and while dot
// syntax is on a single "." ends one; two dots turn dot syntax off and form "..".
class PathCutter {
 public:
  // A leading "/" is left for the caller (Rooted).
  explicit PathCutter(const char* path) : m_Cursor(path ? path : "") {}
  // True with a leading "/", which is consumed and turns dot syntax off.
  bool Rooted();
  // The next segment, NUL-terminated, in segment (kMaxPathSegment + 1 bytes). False at the
  // end; *tooLong is set (and false returned) for a segment past kMaxPathSegment.
  bool Next(char* segment, bool* tooLong);
  bool DotSyntax() const { return m_Dots; }

 private:
  const char* m_Cursor;
  bool m_Dots = true;
};

// "_global" for kGlobalLevel, else "_level" and the number; false on no memory.
bool AppendLevelName(StringBuffer& buffer, s32 level);
// The level number of "_flash" or "_level" (that case) followed by digits, or -1. Strict
// also wants nothing after the number but one "." with digits and an optional final "/";
// an optional "-" may precede the digits (a negative number names no level: -1).
s32 ParseLevelTarget(const char* text, bool lax);
// The last ":" or "." of the text, or null.
const char* LastPathSeparator(const char* text);
// True when "/" comes before any "." or ":".
bool IsSlashPath(const char* text);
// The variable key of path (a variable path) from a base at baseLevel whose ancestor names
// below the level root are baseNames (outermost first): the level name followed by the
// names joined by "/", with ":" before the last. False (out emptied) for a segment past
// kMaxPathSegment, a path without a name, or no memory.
bool NormalizeVariablePath(s32 baseLevel, const char* const* baseNames, u32 baseCount, const char* path,
                           StringBuffer& out);

}  // namespace Wisp
