// The tween targets of a loaded movie: host wrappers of its display objects (hostwrapper.h),
// each tween holding a use of its wrapper, read and written through the player's clip
// properties, with completion functions called through the movie's guarded call. A target
// whose object has gone reads and writes nothing, which fails its tween. The manager is
// emptied before the movie goes.
// Threads: under the handle's player lock, inside the movie's timed tick.
#pragma once

#include "wisp/api/tweenmanager.h"

namespace Wisp {

class LoadedMovie;

class MovieTweenTargets : public TweenPropertyAccessor {
 public:
  explicit MovieTweenTargets(LoadedMovie* movie) : m_Movie(movie) {}

  // Targets are HostObjectWrapper pointers.
  void RetainTarget(void* target) override;
  void ReleaseTarget(void* target) override;
  bool GetClipProperty(void* target, u32 index, double& out) override;
  bool SetClipProperty(void* target, u32 index, double value) override;
  // The clip's own colour transform (API channels 1..4 are red, green, blue, alpha).
  bool GetColor(void* target, u32 channel, bool add, double& out) override;
  bool SetColor(void* target, u32 channel, bool add, s16 value) override;
  // Script variables on the clip: read at once, written as a queued assignment that the
  // movie's next tick applies.
  bool GetVariable(void* target, const char16_t* name, double& out) override;
  bool SetVariable(void* target, const char16_t* name, double value) override;
  void CallFunction(const char16_t* name) override;

 private:
  LoadedMovie* m_Movie;
};

}  // namespace Wisp
