/*
 * Gives scripts their natives for editing the on-screen string and segment tables. Each native
 * fetches the display at the moment of the call, narrows the script's 64-bit integers to the
 * widths the display takes, and does nothing or answers a neutral value when there is no display
 * or the index does not fit. Natives that insert a printed value format it into a local buffer and
 * meet in StrInsert, which checks the index and passes the text on. The pair table at the end ties
 * the natives to their script numbers.
 */
#include "engine/script/lib/textdisplay/strdisplay.h"

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/base/str/strutil.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/stringanchor.h"

// A font material passes as the 32-bit reference of the multi-material.
template <>
struct ScriptArg<RX3_MultiMaterial*> : ScriptResourceArg<RX3_MultiMaterial> {};

namespace {

// Values are printed into this many characters (terminator included).
constexpr u32 kStrValueChars = 64;
// The display's byte that scripts never set.
constexpr u8 kStrReservedByte = 255;
// Strings and segments stay until deleted.
constexpr f32 kStrForever = -1.0f;

// Fetched on each call and never stored here, so every user tests for null and a display created
// anew is picked up.
StringDisplay* StrDisplay() { return StringDisplay::Get(); }

// An index the display's tables can hold; -1 (no entry) for any other.
s32 StrIndex(s64 index) {
  // The range is tested in 64 bits before the cast: 2^32 gives -1, where a plain cast would wrap
  // it to entry 0.
  return index >= 0 && index < static_cast<s64>(StringDisplay::kTableMax) ? static_cast<s32>(index) : -1;
}
// Positions keep their meaning within 32 bits (negative: the end).
s32 StrPosition(s64 position) {
  // Clamped, not cut: 2^32 + 5 becomes INT32_MAX, where a cast would turn it into position 5.
  return position < 0 ? -1 : position > INT32_MAX ? INT32_MAX : static_cast<s32>(position);
}

// Shared body of the three string natives. Group and viewport keep their low 8 bits, so group 256
// is stored as 0. The colour keeps its low 32 bits, so one that arrives sign-extended from a
// 32-bit script integer still has the right bits. Null text or position answers -1, the same as a
// full table.
s64 StrAdd(const char16_t* text, const mth::Vector3* position, s64 colour, s64 group, s64 viewport) {
  StringDisplay* display = StrDisplay();
  if (!display || !text || !position) return -1;
  const f32 at[3] = {position->x, position->y, position->z};
  return display->DisplayString(-1, text, at, 0, kStrForever, static_cast<u8>(group), kStrReservedByte,
                                static_cast<u8>(viewport), static_cast<u32>(colour));
}

// Shared body of both segment natives. The material is cut to 8 bits and the value to 16, so a
// value of 0x11234 arrives as 0x1234. Segments have no viewport parameter in the script interface.
s64 StrAddSegment(const mth::Vector3* start, const mth::Vector3* end, f32 width, s64 colour, s64 material, s64 value,
                  f32 f, s64 group) {
  StringDisplay* display = StrDisplay();
  if (!display || !start || !end) return -1;
  const f32 from[3] = {start->x, start->y, start->z}, to[3] = {end->x, end->y, end->z};
  return display->DisplaySegment(-1, from, to, width, static_cast<u32>(colour), static_cast<u8>(material),
                                 static_cast<u16>(value), f, static_cast<u8>(group), kStrReservedByte, 0);
}

// Callers pass buffers from their own stack frame, so the text is valid only during this call and
// the display has to take its own copy.
void StrInsert(s64 index, s64 position, const char16_t* text) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  if (display && i >= 0 && text) display->InsertText(i, StrPosition(position), text);
}

// The key prints without leading zeros: 0x00200003 gives "200003". A null object still inserts a
// word, unlike a null vector in STR_InsVector.
void StrInsertObject(s64 index, s64 position, GameObject* object) {
  char16_t buffer[kStrValueChars];
  if (object) PortableSwprintf(buffer, kStrValueChars, u"%X", object->key);
  else PortableSwprintf(buffer, kStrValueChars, u"NULL");
  StrInsert(index, position, buffer);
}

}  // namespace

s64 STR_Display_W(const char16_t* text, const mth::Vector3* position, s64 colour) {
  return StrAdd(text, position, colour, 0, 0);
}

s64 STR_DisplayGroup_W(const char16_t* text, const mth::Vector3* position, s64 colour, s64 group) {
  return StrAdd(text, position, colour, group, 0);
}

s64 STR_DisplayViewport_W(const char16_t* text, const mth::Vector3* position, s64 colour, s64 viewport) {
  return StrAdd(text, position, colour, 0, viewport);
}

s64 STR_DisplaySegment(const mth::Vector3* start, const mth::Vector3* end, f32 width, s64 colour, s64 material,
                       s64 value, f32 f) {
  return StrAddSegment(start, end, width, colour, material, value, f, 0);
}

s64 STR_DisplaySegmentGroup(const mth::Vector3* start, const mth::Vector3* end, f32 width, s64 colour, s64 material,
                            s64 value, f32 f, s64 group) {
  return StrAddSegment(start, end, width, colour, material, value, f, group);
}

// The index is looked up among the strings. Segments are numbered in a table of their own, so
// string 0 and segment 0 can exist together.
void STR_Del(s64 index) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  if (display && i >= 0) display->DeleteString(i);
}

s64 STR_Show(s64 index, s64 mode) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  if (!display || i < 0) return 0;
  // An oversized mode is clamped so that it stays a query: 2^32 + 1 becomes INT32_MAX, where a
  // cast would make it 1 and show the string.
  return display->Show(i, static_cast<s32>(mode < INT32_MIN ? INT32_MIN : mode > INT32_MAX ? INT32_MAX : mode));
}

// Both masks keep their low 32 bits. An answer of 0 can mean that there is no display or that no
// group is enabled.
s64 STR_GroupOnOff(s64 on, s64 off) {
  StringDisplay* display = StrDisplay();
  return display ? display->SetGroupEnable(static_cast<u32>(on), static_cast<u32>(off)) : 0;
}

s64 STR_GroupDebugOnOff(s64 on, s64 off) {
  StringDisplay* display = StrDisplay();
  return display ? display->SetDebugGroups(static_cast<u32>(on), static_cast<u32>(off)) : 0;
}

void STR_SetOrder(s64 index, s64 order) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  // Only the low byte is stored: order 300 becomes 44.
  if (display && i >= 0) display->SetOrder(i, static_cast<u8>(order));
}

void STR_SetView(s64 index, s64 viewport) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  if (display && i >= 0) display->SetViewport(i, static_cast<u8>(viewport));
}

// The display is not fetched here; StringDisplayAttach gets the checked index. A null object is
// passed on because it has a meaning of its own, the identity transform.
void STR_Set3D(s64 index, GameObject* object, s64 value) {
  const s32 i = StrIndex(index);
  if (i >= 0) StringDisplayAttach(i, object, static_cast<u8>(value));
}

const char16_t* STR_StringGet_W(s64 index) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index);
  // The pointer leads into the display's text, so a caller should read or copy it before the next
  // edit or deletion.
  return display && i >= 0 ? display->GetText(i) : nullptr;
}

void STR_InsText_W(s64 index, s64 position, const char16_t* text) { StrInsert(index, position, text); }

void STR_InsInt(s64 index, s64 position, s64 value) {
  char16_t buffer[kStrValueChars];
  // The cast matches the argument to "%d": 2^32 + 7 prints as 7.
  PortableSwprintf(buffer, kStrValueChars, u"%d", static_cast<s32>(value));
  StrInsert(index, position, buffer);
}

void STR_InsHexa(s64 index, s64 position, s64 value) {
  char16_t buffer[kStrValueChars];
  // Negative values print as 32-bit two's complement: -1 gives "FFFFFFFF".
  PortableSwprintf(buffer, kStrValueChars, u"%X", static_cast<u32>(value));
  StrInsert(index, position, buffer);
}

void STR_InsFloat(s64 index, s64 position, f32 value, s64 decimals) {
  char16_t buffer[kStrValueChars];
  if (decimals == -1) {
    // Six decimals, as "%f" prints them; the engine's formatter drops trailing zeros from a
    // "%f" without a precision.
    PortableSwprintf(buffer, kStrValueChars, u"%.6f", static_cast<f64>(value));
  } else {
    // "%%" prints one percent sign, so 2 decimals build "%.2f". Sixteen characters hold even the
    // longest 32-bit number: "%.-2147483648f" takes 14 and the terminator.
    char16_t format[16];
    PortableSwprintf(format, 16, u"%%.%df", static_cast<s32>(decimals));
    // A value longer than the buffer prints nothing: nothing is inserted.
    PortableSwprintf(buffer, kStrValueChars, format, static_cast<f64>(value));
  }
  StrInsert(index, position, buffer);
}

void STR_InsVector(s64 index, s64 position, const mth::Vector3* value) {
  if (!value) return;
  char16_t buffer[kStrValueChars];
  PortableSwprintf(buffer, kStrValueChars, u"(%.3f, %.3f, %.3f)", static_cast<f64>(value->x),
                   static_cast<f64>(value->y), static_cast<f64>(value->z));
  StrInsert(index, position, buffer);
}

// Both natives insert the object's key, so they give the same text for the same object.
void STR_InsGaoKey(s64 index, s64 position, GameObject* object) { StrInsertObject(index, position, object); }
void STR_InsGaoName(s64 index, s64 position, GameObject* object) { StrInsertObject(index, position, object); }

// The third parameter is unused but has to stay: the stack adapter is built from this signature
// and takes one argument off the stack for each parameter.
void STR_InsKeyName(s64 index, s64 position, s64) { StrInsert(index, position, u"<Not Engine Available>"); }

void STR_InsStrID(s64 index, s64 position, s64 source) {
  StringDisplay* display = StrDisplay();
  const s32 i = StrIndex(index), from = StrIndex(source);
  // Both indices are checked for range only. Whether the source entry is in use is left to the
  // display, which inserts nothing for a free one.
  if (display && i >= 0 && from >= 0) display->InsertStringText(i, StrPosition(position), from);
}

s64 STR_MaterialSet(RX3_MultiMaterial* material) {
  StringDisplay* display = StrDisplay();
  // Null is not filtered out: it counts as a material like any other, and switching to it clears
  // the tables.
  return display ? display->SetFontMaterial(material) : 0;
}

// The registered name is the spelling of the function, so renaming a native also renames it in the
// registry.
#define STR_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* StrPairs(u32* count) {
  // Static, because the caller goes on using the records after this returns. A new pair goes in at
  // its numeric place to keep the order ascending; gaps between numbers are allowed.
  static const ScriptFunctionRecord kPairs[] = {
      STR_PAIR(6060, STR_MaterialSet),
      STR_PAIR(6061, STR_GroupOnOff),
      STR_PAIR(6062, STR_GroupDebugOnOff),
      STR_PAIR(6074, STR_InsInt),
      STR_PAIR(6075, STR_InsHexa),
      STR_PAIR(6076, STR_InsFloat),
      STR_PAIR(6077, STR_InsVector),
      STR_PAIR(6078, STR_InsGaoKey),
      STR_PAIR(6079, STR_InsGaoName),
      STR_PAIR(6080, STR_Set3D),
      STR_PAIR(6081, STR_SetView),
      STR_PAIR(6082, STR_Show),
      STR_PAIR(6083, STR_Del),
      STR_PAIR(6084, STR_InsStrID),
      STR_PAIR(6085, STR_SetOrder),
      STR_PAIR(6086, STR_InsKeyName),
      STR_PAIR(6090, STR_DisplaySegment),
      STR_PAIR(6091, STR_DisplaySegmentGroup),
      STR_PAIR(6092, STR_Display_W),
      STR_PAIR(6093, STR_DisplayGroup_W),
      STR_PAIR(6094, STR_DisplayViewport_W),
      STR_PAIR(6095, STR_InsText_W),
      STR_PAIR(6096, STR_StringGet_W),
  };
  return ScriptPairTable(kPairs, count);
}

#undef STR_PAIR
