/*
 * Turns one event flag into queued work for a clip: the actions of matching records first, then a
 * call of the script handler by event index. The sent-event mask filters events that may arrive
 * once, and a state frame is entered at once, between the two queueing steps. Sending to every
 * clip repeats the single dispatch along the display list's clip list.
 */
#include "wisp/input/clipactions.h"

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/framequeue.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/script/player.h"

namespace Wisp {

// Accepts a single set bit up to bit 18: 0x200 gives 9, while 0x300 has two bits and gives -1.
s32 ClipEventIndex(u32 flag) {
  if (flag == 0 || (flag & (flag - 1)) || flag > 0x40000) return -1;
  s32 index = 0;
  while (!(flag & 1)) {
    flag >>= 1;
    ++index;
  }
  return index;
}

bool ClipActions::HasMouse(const Player& player) { return (player.PlatformFeatures() & Player::kHasMouse) != 0; }

u32 ClipActions::EventMask(MovieClip* clip) { return clip ? clip->Events().Handled() : 0; }

namespace {

// The automatic state frame a button-like sprite enters for an event index, or null.
const char* StateFrameLabel(s32 index, bool menu) {
  switch (index) {
    case 10: case 15: return "_down";
    case 11: case 13: return "_over";
    case 12: case 14: return "_up";
    case 16: return menu ? "_up" : "_over";
    default: return nullptr;
  }
}

}  // namespace

bool ClipActions::Dispatch(Player& player, MovieClip* clip, u32 flag, const Options& options) {
  DisplayList* list = player.AttachedDisplayList();
  if (!clip || !list) return false;
  if (flag & kOnceEvents) {
    if (clip->SentEvents() & flag) return false;
  } else if (!(flag & kRepeatedEvents)) {
    return false;
  }
  // Marked before anything is matched, so a once-only event is used up even when the clip has
  // nothing for it.
  clip->MarkEventSent(flag);
  const bool mouse = HasMouse(player);
  const bool mouseClass = (flag & kMouseEvents) != 0;
  FrameQueue& queue = options.target               ? *options.target
                      : flag == kInitialize        ? list->InitQueue()
                      : options.late               ? list->PriorityQueue()
                                                   : list->ActionQueue();
  bool matched = false;
  if (clip->Events().Handled() & flag) {
    clip->Events().Walk([&](u32 flags, u32 key, const u8* actions, u32 length) {
      if (!(flags & flag)) return true;
      // A send to all clips carries key code 0, so its key press matches no record and can reach
      // only the script handlers.
      if (flag == kKeyPress && (key != options.keyCode || (options.toAll && key == 0))) return true;
      matched = true;
      if (!mouseClass || mouse) queue.Append(actions, -1, clip, -1, nullptr, length);
      return true;
    });
  }
  const s32 index = ClipEventIndex(flag);
  if (index >= 0) {
    if (const char* label = StateFrameLabel(index, options.menu && !options.toAll)) {
      // A clip without the label stays on its frame. Neither the mouse test nor a missing handler
      // holds this jump back.
      const s32 frame = clip->Root() ? clip->FindFrameLabel(label, 0) : -1;
      if (frame >= 0) clip->GotoAndStop(frame);
    }
    ScriptObject* object = clip->GetScriptObject();
    // Flag 0x1 queues the call without looking at the script object or its mask.
    const bool handles = flag == 0x1 || (object && (object->GetEventMask() & flag));
    const bool focusOk = !(flag & kFocusEvents) || (options.focus && options.focus == clip->Object());
    if (handles && focusOk && (!mouseClass || mouse)) {
      FrameQueue& calls = options.target ? *options.target : flag == kInitialize ? list->InitQueue() : list->ActionQueue();
      if (calls.Append(nullptr, -1, clip, index, nullptr, 0)) matched = true;
    }
  }
  return matched;
}

bool ClipActions::DispatchToAll(Player& player, u32 flag, const DisplayObject* focus) {
  DisplayList* list = player.AttachedDisplayList();
  if (!list) return false;
  Options options;
  options.toAll = true;
  options.focus = focus;
  bool any = false;
  // A clip that a dispatch removes leaves the list; the walk takes the next one first.
  for (MovieClip* clip = list->ClipList(); clip;) {
    MovieClip* next = clip->NextClip();
    // Dispatch stands left of the "or", so an earlier match cannot short-circuit it for later
    // clips.
    if (clip->Object()) any = Dispatch(player, clip, flag, options) || any;
    clip = next;
  }
  return any;
}

}  // namespace Wisp
