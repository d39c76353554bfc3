// The shader source scan: every ".fx" and ".fxh" file below the shaders folder is read into
// one process-wide list {normalised relative name, text without comments}, sorted by name;
// the includes of an effect are expanded from that list (names relative to the shaders
// folder), and each ".fx" entry is parsed into a new entry of an effect database.
// Threads: the scan and the parse run at shader start-up; the compiler reads the list later.
#pragma once

#include <string>

#include "keel/core/types.h"

struct GRD_EffectDatabase;

struct GRD_ShaderSource {
  char* name;  // relative to the shaders folder: lower case, '\' between folders
  char* text;  // zero-terminated, comments removed
};

// Sorted by name (case-insensitive order; the names are lower case already).
struct GRD_ShaderSourceList {
  GRD_ShaderSource* entries;
  u32 count;
  u32 capacity;
};

// The line an include that cannot be expanded becomes: a name missing from the list, an
// include of a file already being expanded (a cycle), or nesting deeper than kMaxIncludeDepth.
inline constexpr const char GRD_kMissingIncludeLine[] = "// ERROR! Missing included file!\n";
inline constexpr u32 GRD_kMaxIncludeDepth = 32;
// Expansions that would scan more source bytes than this (includes repeated many times over)
// are refused: GRD_PreprocessIncludes answers null and the effect is parsed as an empty text.
inline constexpr u32 GRD_kMaxExpandedSize = 32u << 20;
// Source files larger than this are added with an empty text.
inline constexpr u32 GRD_kMaxShaderFileSize = 16u << 20;

const GRD_ShaderSourceList& GRD_GetShaderSources();
// Frees the previous list, then walks the folder ('/' or '\' separated; a trailing separator
// is ignored) and its sub-folders. Links to folders are not followed; a file that cannot be
// read is added with an empty text. A missing folder leaves the list empty.
void GRD_ScanShaderSources(const char* folder);
// Adds {normalised name, copy of the text with its comments removed}, keeping the list
// sorted; false when the name is null or empty or memory runs out.
bool GRD_AddShaderSource(const char* name, const char* text, u32 length);
void GRD_FreeShaderSources();
// The text of the list entry whose name equals the normalised name; null when there is none.
const char* GRD_FindShaderSource(const char* name);

// Reads a whole source file (at most GRD_kMaxShaderFileSize bytes); false, the text empty,
// when it cannot be opened or read, or is larger.
bool GRD_ReadShaderFile(const char* path, std::string* text);

// Removes "//" comments (up to their line break, which stays) and "/* */" comments in place;
// an unclosed "/*" loses only those two characters. Answers the new length.
u32 StripComments(char* text);
// True when the first ".fx" (".fxh") of the name is at its very end.
bool GRD_NameEndsInFx(const char* name);
bool GRD_NameEndsInFxh(const char* name);

// A new engine-allocated text with every '#include "name"' replaced by the expanded text of
// that list entry; names not ending in ".fx" or ".fxh" insert nothing. Null when the
// expansion passes `limit` scanned bytes or memory runs out. Free with mem::AllocatorFree.
char* GRD_PreprocessIncludes(const char* text, u32 limit = GRD_kMaxExpandedSize);

// Appends an effect entry to `scan` for every ".fx" entry of the list, in list order: the
// source CRC of its expanded text and, parsed from it, its techniques, defines and boolean
// parameters. An effect whose entry at the same position of `description` (may be null) has
// the same name and source CRC copies them from there instead and keeps its parsed flag 0.
// An effect whose includes expand past the limit is taken as an empty text.
void GRD_ParseShaderSources(GRD_EffectDatabase* scan, const GRD_EffectDatabase* description,
                            u32 expansionLimit = GRD_kMaxExpandedSize);
