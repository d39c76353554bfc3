// The UI integration's calls from the engine shell and the world: registration at
// engine creation (a player of the UI player service, which loads the UI movie at the first
// engine frame) and release at shutdown, the UI player's clock advanced once per frame
// (inline on the main thread or queued on the job worker), and the refresh of a new world's
// text lists. The UI and text
// types they serve keep their own state; here the calls are kept and answered back.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace ui {

// The UI movie the registration loads into slot 0 of the UI player service: its key, whether
// its bytes were read, and the answers of the player handle's set-up and load.
struct UiMovieLoad {
  static constexpr u32 kSampleMovie = 0x00600001;
  u32 key = kSampleMovie;
  bool tried = false;  // LoadMovie ran
  bool read = false;
  u32 bytes = 0;
  s32 slot = -1;       // the service slot of its handle, -1 without one
  s32 locale = -1;     // SetLocaleName's answer
  s32 load = -1;       // LoadMovie's answer
  const char* localeName = "";
  // The program presses the movie's button: a pointer press and release over its centre
  // (viewport pixels), on the second and third frame after the load, through the handle's
  // mouse entry; the answers of the two calls (-1 until made).
  s32 buttonX = -1, buttonY = -1;
  s32 pressed = -1, released = -1;
  u32 framesSinceLoad = 0;
};

class UiIntegration {
 public:
  // Engine creation's last registration, after the script registry is sorted. With the UI
  // player service running (it set the player system up with the engine's hooks), opens a
  // player handle in the service's first slot with the locale of the game language.
  static void Register();
  // Loads the UI movie into that handle through the big-file service, once: the engine frame
  // calls it before it advances the service (the big file opens after engine creation). The
  // service's Advance then ticks and draws it every frame. Any thread; one at a time.
  static void LoadMovie();
  // Called each frame after LoadMovie: on the second and third frame after the load, the
  // press and the release of the movie's button.
  static void PressMovieButton();
  static const UiMovieLoad& MovieLoad();
  // The locale name of a game language: "Russian" for 26, "Japanese" for 7, else "English".
  static const char* LocaleName(u32 gameLanguage);
  // Shutdown.
  static void Release();
  static bool IsRegistered();
};

// The UI player's clock. Advance may run on the job worker while the main thread waits,
// so the clock is atomic.
class UiPlayer {
 public:
  // Advances by whole microseconds; queued is set when the call runs as a job.
  static void Advance(u32 microseconds, bool queued);
  static u64 Clock();
  static u32 AdvanceCount();
  static u32 QueuedCount();
  static void Reset();
};

// Refreshes the language of the text items that the objects of a newly read world
// registered while loading; answers the number of refreshes so far.
u32 TextListLanguageRefresh(void* world);

}  // namespace ui
