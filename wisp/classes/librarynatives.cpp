/*
 * Connects the numbered native sets to their handlers and holds the small helpers those handlers
 * share. A handler serves a whole set: it turns its core into the Player with NativePlayer and
 * learns from NativeIndexOf which method was called. The other helpers read arguments, bring
 * string and array ranges within bounds and place objects for scripts.
 */
#include "wisp/script/librarynatives.h"

#include <cmath>
#include <cstdint>

#include "wisp/classes/cliploader.h"
#include "wisp/classes/dateclass.h"
#include "wisp/classes/displaynatives.h"
#include "wisp/classes/loadvars.h"
#include "wisp/classes/soundclass.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/scriptobject.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/script/hostbridge.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/script/xmlnode.h"
#include "wisp/text/stylesheet.h"
#include "wisp/text/textformats.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

// The numbers are the set numbers NativeTable::Make takes, as the Sound class does with 500, so
// both places must agree.
void BindLibraryNatives(NativeTable& table) {
  table.Bind(101, &ObjectClass::Natives);
  table.Bind(102, &ChangeCase::Natives);
  table.Bind(251, &StringClass::Natives);
  table.Bind(252, &ArrayClass::Natives);
  table.Bind(113, &StyleSheet::Natives);
  table.Bind(253, &XmlNode::Natives);
  table.Bind(300, &XmlTokenizer::Natives);
  table.Bind(301, &LoadVarsClass::Natives);
  table.Bind(112, &MovieClipLoader::Natives);
  table.Bind(500, &SoundClass::Natives);
  table.Bind(104, &TextField::Natives);
  table.Bind(110, &TextFormat::Natives);
  BindDateNatives(table);
  BindHostBridgeNatives(table);
  BindClipNatives(table);
  BindDisplayNatives(table);
  table.Bind(1100, &BitmapDataClass::Natives);
}

Player& NativePlayer(ScriptCore* core) { return *static_cast<Player*>(core); }

DisplayObject* PlaceByScript(DisplayList& list, DisplayObject* parent, Character* character, const char* name,
                             s32 depth) {
  PlacementRecord placement;
  placement.character = character;
  placement.name = name;
  placement.depth = depth;
  placement.ratio = 0xFFFF;
  placement.scriptByte = 1;
  placement.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasName;
  // Whatever holds the depth goes first, so the new object takes the place of the old one.
  list.RemoveObjectAtDepth(parent, depth);
  return list.PlaceObject(parent, placement);
}

u32 NativeIndexOf(const ScriptObject* callee) {
  // The user data of a native function is its index stored as a pointer, not an address to follow.
  return callee ? static_cast<u32>(reinterpret_cast<std::uintptr_t>(callee->GetUserData())) : 0;
}

bool IsNativeConstruction(Player& p, ScriptObject* self) {
  // Kind 0 and no user data mean that no native class has claimed the object yet, so a constructor
  // cannot replace an existing record.
  return self && p.NativeConstructing() && self->KindCode() == 0 && !self->GetUserData();
}

s32 IntegerOf(Player& p, const Value& value) {
  if (value.Inner().GetTag() == Value::kInteger) return value.GetInteger();
  return SaturateToInt32(p.ToNumber(value));
}

bool IsAbsent(const Value* arguments, u32 count, u32 index) {
  // The index is tested first, so nothing past the end of arguments is read.
  return index >= count || arguments[index].GetType() == Value::kUndefined;
}

// Negative positions count from the end: with length 5, -2 and -1 become 3 and 4, and -9 becomes
// 0. An end before the start gives an empty range at the start, so 4 and 2 become 4 and 4.
void ClampSliceRange(s32 length, s32& start, s32& end) {
  auto clamp = [length](s32 v) -> s32 {
    if (v < 0) return static_cast<s64>(length) + v < 0 ? 0 : length + v;
    return v > length ? length : v;
  };
  start = clamp(start);
  end = clamp(end);
  if (end < start) end = start;
}

void ClampSubstringRange(s32 length, s32& start, s32& end) {
  if (end < 0) end = 0;
  if (end > length) end = length;
  if (start < 0) start = 0;
  // Tested before the swap: with length 5, a start of 7 and an end of 2 give the empty range 0 to
  // 0, whereas 4 and 1 are swapped to 1 and 4.
  if (start >= length) {
    start = end = 0;
    return;
  }
  if (end < start) {
    const s32 swap = start;
    start = end;
    end = swap;
  }
}

}  // namespace Wisp
