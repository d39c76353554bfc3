// What a modifier that plays a set of numbered animations offers to code that switches them
// (the animation-switch keys of event tracks): the animation playing, a switch, its duration and
// where in it the play stands. Main thread.
#pragma once

#include "keel/core/types.h"

class AnimationPlayer {
 public:
  virtual ~AnimationPlayer() = default;
  // False until the modifier has animations loaded.
  virtual bool HasAnimations() const = 0;
  // The index of the animation playing; -1 for none.
  virtual s32 CurrentAnimation() const = 0;
  // Plays the animation of that index from its start; nothing for an index without animation.
  // No flag is defined yet (0).
  virtual void Play(u32 index, u32 flags) = 0;
  // Seconds of the animation playing; -1 when unknown.
  virtual f32 Duration() const = 0;
  // Puts the animation playing at a fraction of its duration (0 start, 1 end).
  virtual void SetNormalizedPosition(f32 position) = 0;
};
