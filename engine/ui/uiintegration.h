// The UI integration's calls from the engine shell and the world: registration at engine
// creation (the UI module data, held until shutdown; the UI movie becomes a screen player of
// it at the first engine frame) and release at shutdown, and the refresh of a new world's text
// lists. The UI and text types they serve keep their own state.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"

namespace ui {

// The UI movie the world load shows as a screen player: its key (none until the program names
// one), whether its slot holds it, the player's index and whether its locale was set and its
// movie loaded (0) or not (-1).
struct UiMovieLoad {
  u32 key = 0;
  bool tried = false;  // TrackMovie found the player
  bool read = false;
  u32 bytes = 0;
  s32 slot = -1;       // the index of its player, -1 without one
  s32 locale = -1;     // 0 once the player chose its locale
  s32 load = -1;       // 0 once the movie loaded
  const char* localeName = "";
};

// The movies' calls to their host as the integration's listener of the UI module service saw
// them: how many, and the name and arguments of the last one (narrow, at most four).
struct UiMovieCalls {
  u32 calls = 0;
  u32 player = 0;
  u32 count = 0;  // arguments after the name
  std::string name;
  std::string arguments[4];
};

class UiIntegration {
 public:
  // Engine creation's last registration, after the script registry is sorted: one user of
  // the UI module data (which it creates).
  static void Register();
  // Finds, once, the screen player that shows the UI movie: the world load's movie list (the UI
  // engine type) put the movie in its slot and made the player; the engine frame calls this
  // before each UI advance until the player is there. Main thread.
  static void TrackMovie();
  // The key of the movie TrackMovie looks for, kept over registrations (0: none).
  static void SetMovieKey(u32 key);
  static const UiMovieLoad& MovieLoad();
  // The integration listens to the movies' calls through the UI module service from Register
  // (when the service exists) to Release.
  static const UiMovieCalls& MovieCalls();
  // The locale name of a game language: "Russian" for 26, "Japanese" for 7, else "English".
  static const char* LocaleName(u32 gameLanguage);
  // Shutdown.
  static void Release();
  static bool IsRegistered();
};

// Refreshes the language of the text items that the objects of a newly read world
// registered while loading; answers the number of refreshes so far.
u32 TextListLanguageRefresh(void* world);

}  // namespace ui
