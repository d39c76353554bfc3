// TweenEx: a movie animates numeric properties of clips with
// new wisp.utils.TweenEx(target, duration, vars). vars holds the options (ease, overwrite,
// yoyo, delay, reversed, repeat, paused, bezierPoints, onComplete, onCompleteParams) and the
// properties to animate: the sixteen clip properties by name, or any other member of the clip.
// One tween record per target clip and property goes to the movie's tween manager, which
// runs it with its easing curve; the instance keeps its own copies for "play", "pause" and
// "stop".
// Threads: under the player lock.
#pragma once

#include <string>
#include <vector>

#include "engine/ui/classes/extensionclasses.h"
#include "wisp/api/tweenmanager.h"

namespace Wisp {
class HostObjectWrapper;
}

// The options of one construction.
struct TweenParams {
  static constexpr u16 kPaused = 0x1, kYoyo = 0x2, kReversed = 0x4, kOverwrite = 0x8;
  double duration = 0;
  double delay = 0;
  u16 flags = kOverwrite;  // bits 4-7 the easing kind
  u16 repeat = 0;
  u32 Ease() const { return (flags >> 4) & 0xF; }
};

// One animated property of vars.
struct PropertyTween {
  static constexpr u16 kFromGiven = 0x1, kToGiven = 0x2;
  double from = 0, to = 0;
  f32 c1 = 0, c2 = 0;   // control values of the Bezier easing
  u16 selector = 0;     // property index in bits 2 and up, kFromGiven, kToGiven
  std::u16string name;  // the member of index 16
  u32 Index() const { return selector >> 2; }
};

namespace TweenProperties {
constexpr u32 kCount = 16;
constexpr u32 kMember = 16;
constexpr u32 kBezier = 13;
// 0..15 by exact name; 16 for any other name or null.
u32 IndexOf(const char* name);
// The name of an index below 16, else null.
const char* NameOf(u32 index);
}  // namespace TweenProperties

class TweenEx : public ExtensionObject {
 public:
  // (target, duration, vars): null for another argument count, a duration that is no number
  // above 0, vars that are no object, an option of the wrong type, a property value that is
  // neither a number nor two numbers, no property, a missing or wrong completion or
  // bezierPoints, or a target that is not a clip (or an array of clips) on the stage.
  static ExtensionObject* Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                 const NativeArguments& arguments);
  // Paused records of the instance stop; running ones play on.
  ~TweenEx() override;

  // The records as built (their run state lives in the manager's copies).
  const std::vector<Wisp::Tween>& Records() const { return m_Records; }
  void Play();
  void Pause();
  void Stop();

 private:
  TweenEx(Wisp::PlayerHandle* player, Wisp::ScriptObject* self) : ExtensionObject(player, self) {}
  Wisp::TweenManager* Manager() const;

  std::vector<Wisp::Tween> m_Records;  // each holds a use of its target and completion
};
