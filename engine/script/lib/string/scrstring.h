// The string members of the SCR_ script library: copy, append, format, measure and
// convert text in script arrays used as character buffers (narrow: bytes; wide: 16-bit
// units) and in string values (Ref32 words of terminated text), and the 8-byte string
// identifiers. A buffer argument is the array's first 32-bit element, passed by
// reference; its capacity counts those elements (capacity x 4 bytes of narrow text,
// capacity x 2 wide units). A capacity of 0 or less makes the copy, append and format
// functions do nothing. Formats come from script data: they print "%%" and at most one
// conversion of the argument's kind; anything else prints as plain text. Main thread.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Vector3;
}
struct ScriptFunctionRecord;

// Two 32-bit words; valid when either is not 0.
struct ScriptStringId {
  u32 low;
  u32 high;
};

// Narrow text.
void SCR_strcpy(u32* dst, const u32* src, s64 capacity);
void SCR_string2unichar(u32* dst, const char* src, s64 capacity);
void SCR_strcat(u32* dst, const u32* src, s64 capacity);
s64 SCR_strlen(const u32* buffer);
void SCR_strformat_i(u32* dst, const u32* format, s64 capacity, s64 value);
void SCR_strformat_f(u32* dst, const u32* format, s64 capacity, f32 value);
void SCR_strappend_i(u32* dst, s64 capacity, s64 value);
void SCR_strappend_f(u32* dst, s64 capacity, f32 value);
void SCR_strappend_s(u32* dst, s64 capacity, const char* text);
// Packs the first letters (at most 4 of the first count characters, count up to 63) as
// lower-case bytes, the first in the low byte; a character that is not a letter ends it.
s64 SCR_StringToInt(const char* text, s64 count);

// Wide text.
void SCR_wcscpy(u32* dst, const u32* src, s64 capacity);
void SCR_wstring2widechar(u32* dst, const char16_t* src, s64 capacity);
void SCR_wcscat(u32* dst, const u32* src, s64 capacity);
s64 SCR_wcslen(const u32* buffer);
void SCR_wcsformat_i(u32* dst, const u32* format, s64 capacity, s64 value);
void SCR_wcsformat_f(u32* dst, const u32* format, s64 capacity, f32 value);
void SCR_wcsappend_i(u32* dst, s64 capacity, s64 value);
void SCR_wcsappend_f(u32* dst, s64 capacity, f32 value);
void SCR_wcsappend_ws(u32* dst, s64 capacity, const char16_t* text);
// The same packing with at most two 16-bit characters.
s64 SCR_WStringToInt(const char16_t* text, s64 count);

// Conversions into the process-wide 1,024-unit buffers (arena storage): each call
// overwrites its direction's buffer. Each byte becomes the unit of the same value and
// back; a unit above 255 ends the narrow conversion. At most 1,023 units are converted.
const char16_t* SCR_string2wstring(const char* text);
const char* SCR_wstring2string(const char16_t* text);

// Views: the buffer's own storage as a string value (no copy).
const char* SCR_ArrayToString(const u32* buffer);
const char* SCR_unichar2string(const u32* buffer);
const char* SCR_IntToString(const u32* buffer);
const char16_t* SCR_widechar2wstring(const u32* buffer);
const char16_t* SCR_IntToWString(const u32* buffer);
// Always the empty text (arena storage).
const char* SCR_stringdbg2string(u32 debugString);
const char16_t* SCR_stringdbg2wstring(u32 debugString);

// String identifiers.
void SCR_vector2stringID(const mth::Vector3* v, ScriptStringId* id);
s64 SCR_StringIDIsEqual(const ScriptStringId* a, const ScriptStringId* b);
s64 SCR_StringIDIsValid(const ScriptStringId* id);

// The string members' pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ScrStringPairs(u32* count);
