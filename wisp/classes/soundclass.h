// The Sound class (set 500): a Sound object (kind 9) keeps the path of its target clip and
// the character id of the movie's exported sound attached to it; start plays that sound on
// the target through the player's sound slot. The target is found again through its path at
// every call. The other methods are bound but do nothing, and so do the "duration" and
// "position" accessors the first attach puts on the prototype. The player counts the Sound
// objects alive.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/soundslot.h"
#include "wisp/core/value.h"

namespace Wisp {

namespace SoundClass {

constexpr u32 kObjectKind = 9;

// The user data of a Sound object.
struct Record {
  std::string targetPath;  // empty: the root movie
  s32 soundId = -1;        // the attached sound's character, -1 when none
  s32 targetId = -1;       // a loaded movie's id, -1 when none
  u8 attached = 0;
  SoundRecord sound;       // what the sound slot plays
};

// 16 the constructor (with new only), 7 attachSound, 8 start; the rest do nothing.
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);

// The record of a Sound object, or null.
Record* RecordOf(ScriptObject* object);

}  // namespace SoundClass

}  // namespace Wisp
