// The tween targets of a loaded movie: clips of its player, read and written through the
// player's clip properties, with completion functions called through the movie's guarded call.
// The targets are the movie's own clips (the level clips, which live as long as the movie);
// the manager is emptied before the movie goes.
// Threads: under the handle's player lock, inside the movie's timed tick.
#pragma once

#include "wisp/api/tweenmanager.h"

namespace Wisp {

class LoadedMovie;

class MovieTweenTargets : public TweenPropertyAccessor {
 public:
  explicit MovieTweenTargets(LoadedMovie* movie) : m_Movie(movie) {}

  void RetainTarget(void*) override {}
  void ReleaseTarget(void*) override {}
  bool GetClipProperty(void* target, u32 index, double& out) override;
  bool SetClipProperty(void* target, u32 index, double value) override;
  // Colour transforms and script variables are not reached from here yet: reads and writes
  // of those kinds fail, which stops the tween.
  bool GetColor(void*, u32, bool, double&) override { return false; }
  bool SetColor(void*, u32, bool, s16) override { return false; }
  bool GetVariable(void*, const char16_t*, double&) override { return false; }
  bool SetVariable(void*, const char16_t*, double) override { return false; }
  void CallFunction(const char16_t* name) override;

 private:
  LoadedMovie* m_Movie;
};

}  // namespace Wisp
