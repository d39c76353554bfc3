// The natives of the class library's core classes: Object and Function with the broadcaster
// (set 101), the ASCII case changes (102), String (251), Array (252) and BitmapData (1100,
// bitmapdata.h) (with the style sheet's 113 and the tokenizer's 300 bound beside them), and
// the small helpers they share for reading arguments and building results. Used under the
// player's lock, like every native.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/scriptstring.h"
#include "wisp/core/value.h"

namespace Wisp {

struct Character;
class DisplayList;
class DisplayObject;
class NativeTable;
class Player;

// Binds the handlers of the sets 101, 102, 251 and 252, Date's (103), the style sheet's 113,
// the markup tokenizer's 300, BitmapData's 1100, ExtendedEvents' (2400), MovieClip's and the
// display classes'.
void BindLibraryNatives(NativeTable& table);
// MovieClip's methods and accessors (set 900) and its drawing methods (set 901).
void BindClipNatives(NativeTable& table);
namespace ClipNatives {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
// hitTest(x, y, shapeFlag) against the clip's bounds or shapes, or hitTest(target) of two
// clips' world bounds.
bool HitTest(Player& p, ScriptObject* self, Value* arguments, u32 count);
}  // namespace ClipNatives
// Places the character under parent at depth, named, as placed by script (whatever was at
// that depth goes first); the new object, or null.
DisplayObject* PlaceByScript(DisplayList& list, DisplayObject* parent, Character* character, const char* name,
                             s32 depth);
// The display object a value names: a clip reference or clip object, or a string resolved
// as a target path from this's clip (level 0 without one); null for anything else.
DisplayObject* ValueToDisplayObject(Player& p, ScriptObject* self, const Value& value);

// The natives of each set: (core, callee, this, arguments, count, result).
namespace ObjectClass {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
}
namespace ChangeCase {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
}
namespace StringClass {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
// The object kind of a String object: its user data is a heap String holding its text.
constexpr u32 kStringKind = ScriptObject::kStringKind;
// The text of a String object (a new handle on its text), or false for any other object.
bool TextOf(ScriptObject* object, String& out);
}  // namespace StringClass
namespace ArrayClass {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
// The largest length an Array takes: larger (or negative, or not finite) lengths are
// refused, so that no element walk runs over billions of indices.
constexpr s32 kMaxLength = ScriptObject::kMaxArrayLength;
}  // namespace ArrayClass

// The player a native runs for.
Player& NativePlayer(ScriptCore* core);
// The native index a function object of a set carries.
u32 NativeIndexOf(const ScriptObject* callee);
// True when the native runs as a constructor: its this is the object "new" just made for it.
bool IsNativeConstruction(Player& p, ScriptObject* self);
// ToInteger: NaN gives 0, the value truncated toward zero and held to the 32-bit range.
s32 IntegerOf(Player& p, const Value& value);
// Whether the argument is missing or undefined.
bool IsAbsent(const Value* arguments, u32 count, u32 index);
// The letters a to z, A to Z.
bool IsLowerAscii(u32 c);
bool IsUpperAscii(u32 c);
// The ranges of slice and substring over a length: start and end in 0..length.
void ClampSliceRange(s32 length, s32& start, s32& end);
void ClampSubstringRange(s32 length, s32& start, s32& end);

}  // namespace Wisp
