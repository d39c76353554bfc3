// Clip events: the clip-action records a placement attached to a sprite (its onClipEvent
// blocks), the handler methods of its script object, and the automatic _up, _over and _down
// frames of sprites used as buttons. Nothing runs here: actions and handler calls are
// appended to the player's action lists, which the player runs later in the frame.
// Threads: the player's thread, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class DisplayObject;
class FrameQueue;
class MovieClip;
class Player;

// The clip-event index of a flag (one of the 19 clip-event flags exactly), else -1.
s32 ClipEventIndex(u32 flag);

class ClipActions {
 public:
  // Events sent to a clip at most once until its sent-event mask is cleared.
  static constexpr u32 kOnceEvents = 0x40307;
  // Events sent every time; other flags are ignored.
  static constexpr u32 kRepeatedEvents = 0x3FCF8;
  // Events that reach records and handlers only when the host reports a mouse.
  static constexpr u32 kMouseEvents = 0x19038;
  // Key events whose handler runs only on the focus of controller 0.
  static constexpr u32 kFocusEvents = 0xC0;
  static constexpr u32 kKeyPress = 0x20000;
  static constexpr u32 kInitialize = 0x200;

  // What one dispatch takes besides the clip and the flag.
  struct Options {
    u32 keyCode = 0;              // for the key press
    bool menu = false;            // drag-out of a menu-tracking button: _up instead of _over
    bool late = false;            // actions go to the late list (the priority queue)
    bool toAll = false;           // sent to every clip: a key-press record of key 0 never matches
    FrameQueue* target = nullptr; // the caller's list, when given
    const DisplayObject* focus = nullptr;  // controller 0's focus object
  };

  // Sends one event to one clip: matching records' actions and the handler call appended,
  // the automatic state frame entered. True when a record matched (also one held back for
  // want of a mouse) or the handler call was appended.
  static bool Dispatch(Player& player, MovieClip* clip, u32 flag, const Options& options);
  // Sends one event to every clip of the player's display list, in the order of its clip
  // list; true when anything matched for any clip.
  static bool DispatchToAll(Player& player, u32 flag, const DisplayObject* focus = nullptr);
  // The union of the events the clip's records handle.
  static u32 EventMask(MovieClip* clip);
  // The host reports a mouse (the player's mouse capability).
  static bool HasMouse(const Player& player);
};

}  // namespace Wisp
