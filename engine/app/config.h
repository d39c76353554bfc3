// The configuration file: lines "name = value" with a small preprocessor (#define, #undef, #ifdef,
// #else, #endif, #begintarget, #endtarget). The text stays in memory and every lookup rescans it from
// the start, so definitions made by the file are rebuilt (and accumulate) on each lookup. Names match
// by prefix and the first active line in file order wins. Path macros ("<name>") are collected into a
// table sorted by name. Single-threaded: the main thread at start-up and script calls; returned
// strings live in one shared value buffer overwritten by the next lookup.
#pragma once

#include "keel/core/types.h"

namespace cfg {

constexpr u32 kMaxDefinitions = 256;
constexpr u32 kMaxTargetBlocks = 32;
constexpr u32 kValueBufferSize = 1024;  // values are cut at 1023 characters
constexpr u32 kTokenBufferSize = 256;   // macro tokens and directive names are cut at 255

// Reads the file with that key through the published "big::Interface" (its data-file header, then the
// payload), defines "PC" and builds the macro table. A file that does not open leaves no text.
void Load(u32 key);
// Frees the text, the definitions, the target blocks and the macro table; the configuration target too
// unless keepTarget.
void Free(bool keepTarget);

void Define(const char* name);
void Undefine(const char* name);
bool IsDefined(const char* name);

// Null or "Default" clears the target.
void SetTarget(const char* text);
const char* GetTarget();
// Byte-for-byte equal to the target; for null, true when no target is set.
bool IsTarget(const char* text);
// When the file has a value "CFG_Target", makes it the target.
void TakeTargetFromFile();

// Pointer to the value in the file text, or null. The out words may be null.
const char* FindValue(const char* name, bool* inConditional, const char** lineStart, const char** valueStart);
// The value up to the line's end, a carriage return or "//", copied into the value buffer; null when
// missing. nextIndex: the text offset one past the stopping character.
const char* GetString(const char* name, u32* nextIndex);
// GetString without trailing blanks and tabs.
const char* GetTrimmedString(const char* name);
// Signed decimal; 0 when missing. found reports that the line exists.
s32 GetInt(const char* name, bool* found);
// Decimal numbers separated by any other characters, up to count; once the line ends the remaining
// slots are 0. Answers the slots written (0 when missing).
u32 GetIntList(const char* name, s32* values, u32 count, bool* found);
// Optional "-", digits, optional "." and digits; no exponent. 0 when missing.
f32 GetFloat(const char* name, bool* found);
// "0x" and up to 8 hexadecimal digits; the null key 0 when missing or not in that form.
u32 GetKeyValue(const char* name, bool* found);

// The macro's value ("<name>" with its brackets) or null.
const char* ExpandMacro(const char* name);
void BuildMacroTable();
void FreeMacroTable();

// Full names of the target blocks in creation order; null when there is none (more).
const char* FirstTargetName();
const char* NextTargetName();
// The angle-bracket tokens of the text in order, in the token buffer; null at the end.
const char* FirstMacroToken();
const char* NextMacroToken();

const char* PlatformName();
// Index of the first of PC, WII, DURANGO, ORBIS, CAFE, EDITOR that starts the name (any case), or -1.
s32 PlatformIndex(const char* name);
// "Unknown" outside 0..5.
const char* PlatformNameOfIndex(s32 index);
// Copies source into destination of that size; false (destination cut) when it does not fit or an
// argument is null.
bool CopyString(char* destination, u32 size, const char* source);

// The project path that "<$projectpath$>" names; installed by the file system, unset gives "".
using ProjectPathQuery = const char* (*)();
void SetProjectPathQuery(ProjectPathQuery query);

}  // namespace cfg
