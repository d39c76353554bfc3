// The host services the script classes call: one interface, answered by the host object
// of a core instance (CoreHost) or by the hooks set on a player (Player::ScriptHostHooks).
// Each default is what a host without the service answers.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class CountedObject;
class MovieClip;
class ScriptObject;
struct ScriptTween;

class ScriptServices {
 public:
  virtual ~ScriptServices() = default;
  // A named event of ExtendedEvents gained its first listener (subscribed) or lost its
  // last; the host's answer, positive when it took the notice.
  virtual s32 NotifyEvent(const char16_t* name, bool subscribed) {
    (void)name, (void)subscribed;
    return 1;
  }
  // A tween of a clip's property started for the movie's Tween class; its id, 0 when none
  // started. StopTween ends a kept one when its object goes.
  virtual u32 StartTween(MovieClip* clip, const ScriptTween& tween) {
    (void)clip, (void)tween;
    return 0;
  }
  virtual void StopTween(u32 id) { (void)id; }
  // The host's counted record of a named event, with one count for the caller; null for a
  // name the host does not know.
  virtual CountedObject* AcquireNamedEvent(const char* name) {
    (void)name;
    return nullptr;
  }
  // The time service: with no instant the current time, else the local time of the
  // instant, both as milliseconds since 1970; 1 on success (out written), any other
  // status when the host has no answer.
  virtual s32 ConvertTime(const s64* instant, s64& out) {
    (void)instant, (void)out;
    return 0;
  }
  // The host's extension classes get their constructors in the movie's utility package
  // while the globals are set up.
  virtual void RegisterExtensionClasses(ScriptObject* utils) { (void)utils; }
};

}  // namespace Wisp
