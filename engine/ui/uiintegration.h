// The UI integration's calls from the engine shell and the world: registration at engine
// creation (the UI module data, held until shutdown; the UI movie becomes a screen player of
// it at the first engine frame) and release at shutdown, and the refresh of a new world's text
// lists. The UI and text types they serve keep their own state.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"

namespace ui {

// The UI movie the world load shows as a screen player: its key, whether its slot holds it, the
// player's index and whether its locale was set and its movie loaded (0) or not (-1).
struct UiMovieLoad {
  static constexpr u32 kSampleMovie = 0x00600001;
  static constexpr u32 kTextWaitFrames = 240;
  u32 key = kSampleMovie;
  bool tried = false;  // TrackMovie found the player
  bool read = false;
  u32 bytes = 0;
  s32 slot = -1;       // the index of its player, -1 without one
  s32 locale = -1;     // 0 once the player chose its locale
  s32 load = -1;       // 0 once the movie loaded
  const char* localeName = "";
  // The program presses the movie's button: a pointer press and release over its centre
  // (viewport pixels), on two frames one after the other from the second after the load, once
  // the movie has its text source (or 240 frames after the load without one), through the
  // handle's mouse entry; the answers of the two calls (-1 until made).
  s32 buttonX = -1, buttonY = -1;
  s32 pressed = -1, released = -1;
  // The frame after the release, Tab is pressed and released through the handle's key entry
  // and the movie asked for the focus (the object nearest the stage's origin takes it): the
  // answer of the key call (-1 until made).
  s32 tabbed = -1;
  u32 framesSinceLoad = 0;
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
  // Called each frame after TrackMovie: on the second and third frame after the load, the
  // press and the release of the movie's button, then a Tab that moves the focus.
  static void PressMovieButton();
  static const UiMovieLoad& MovieLoad();
  // The integration listens to the movies' calls through the UI module service from Register
  // (when the service exists) to Release.
  static const UiMovieCalls& MovieCalls();
  // The whole file of a key read through the big-file service; empty when the service or the
  // key is missing or the read comes up short.
  static std::vector<u8> ReadBytes(u32 key);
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
