// The Stage object's native properties (native set 666): the scale mode and the alignment
// letters kept in the player's stage-mode word (low four bits the mode, 0x10 L, 0x20 R,
// 0x40 T, 0x80 B), and the stage size in pixels. A change of mode or alignment lays the
// stage out again. Used under the player's lock, like every native.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;
class ScriptCore;
class ScriptObject;

class Stage {
 public:
  // 1 scaleMode, 2 set it, 3 align, 4 set it, 5 width, 6 (ignored), 7 height, 8 (ignored).
  static void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments, u32 count,
                      Value& result);
  // The alignment letters of a stage-mode word in the order L, T, R, B.
  static void AlignText(u32 word, char (&out)[5]);
  // The alignment bits of a text: L, T, R and B in either case; other characters ignored.
  static u32 AlignBits(const char* text);
  // The stage size: the viewport's in noScale mode, else the movie's frame size.
  static void Size(Player& player, s32& width, s32& height);
};

}  // namespace Wisp
