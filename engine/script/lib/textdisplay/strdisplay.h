// The STR_ script library: wide-character strings and line segments on the screen through
// the text display (StringDisplay), edited in place by inserting printed values at a
// character position or after a numbered marker, shown and hidden, sorted into display
// groups, attached to objects in 3D, drawn with a chosen font material.
//
// Strings and segments are named by their index in the display's tables, which hold at
// most 1,024 entries each; an index outside a table is ignored (STR_Show answers 0). Values
// are printed into a 64-character buffer before insertion. Insertion positions: 0 to
// 10000 the visible character of that number (the end when the text is shorter), 10001 to
// 19999 just after marker position - 10000, from 20000 the raw offset position - 20000,
// below 0 the end. Each function is a registry pair: the native declared here and the stack
// adapter built from it (StrPairs). Main thread; the display serialises with its drawing.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GameObject;
class RX3_MultiMaterial;
struct ScriptFunctionRecord;

// A string in the first free entry: the text, position and colour, group 0 (or the one
// given), viewport 0 (or the one given), order 0, shown. Its index, or -1 when the table is
// full or there is no display.
s64 STR_Display_W(const char16_t* text, const mth::Vector3* position, s64 colour);
s64 STR_DisplayGroup_W(const char16_t* text, const mth::Vector3* position, s64 colour, s64 group);
s64 STR_DisplayViewport_W(const char16_t* text, const mth::Vector3* position, s64 colour, s64 viewport);
// A segment in the first free entry (group 0, or the one given); its index or -1.
s64 STR_DisplaySegment(const mth::Vector3* start, const mth::Vector3* end, f32 width, s64 colour, s64 material,
                       s64 value, f32 f);
s64 STR_DisplaySegmentGroup(const mth::Vector3* start, const mth::Vector3* end, f32 width, s64 colour, s64 material,
                            s64 value, f32 f, s64 group);
void STR_Del(s64 index);
// Mode 1 shows (1), mode 0 hides (0), any other mode answers 1 when shown, 0 when hidden.
s64 STR_Show(s64 index, s64 mode);
// mask = (mask | on) & ~off on the display groups (the debug groups); the new mask.
s64 STR_GroupOnOff(s64 on, s64 off);
s64 STR_GroupDebugOnOff(s64 on, s64 off);
void STR_SetOrder(s64 index, s64 order);
void STR_SetView(s64 index, s64 viewport);
// Attaches the string to the object's world transform (brought up to date), or to the
// identity for null, with the 3D mode value.
void STR_Set3D(s64 index, GameObject* object, s64 value);
// The string's text, or null for an entry not in use.
const char16_t* STR_StringGet_W(s64 index);
void STR_InsText_W(s64 index, s64 position, const char16_t* text);
void STR_InsInt(s64 index, s64 position, s64 value);    // "%d"
void STR_InsHexa(s64 index, s64 position, s64 value);   // "%X"
// Six decimals for decimals -1 (as "%f"), else with that many decimals.
void STR_InsFloat(s64 index, s64 position, f32 value, s64 decimals);
void STR_InsVector(s64 index, s64 position, const mth::Vector3* value);  // "(%.3f, %.3f, %.3f)"
// The object's key in "%X", or "NULL".
void STR_InsGaoKey(s64 index, s64 position, GameObject* object);
void STR_InsGaoName(s64 index, s64 position, GameObject* object);
void STR_InsKeyName(s64 index, s64 position, s64 key);  // "<Not Engine Available>"
// A copy of string source's text; nothing when source is not in use.
void STR_InsStrID(s64 index, s64 position, s64 source);
// A new font material: every string and segment goes and the number of its fonts is
// answered; 0 for the current one.
s64 STR_MaterialSet(RX3_MultiMaterial* material);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* StrPairs(u32* count);
