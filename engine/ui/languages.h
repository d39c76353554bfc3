// The game language (texts, and the no-audio-device message at start-up), the voice
// language and the audio language that follows it. The game language takes only the
// languages the game ships texts in: 0, 2 to 7, 11 and 26; any other index becomes 0
// (English). The audio language is the voice language when voices ship in it (0, 2 to 5
// and 26), else 0; localised sounds choose their files by it. Set up once at engine creation
// from the platform's user-interface language, then from the saved settings. Main
// thread only.
#pragma once

#include "keel/core/types.h"

namespace ui {

// Saved-settings indices above this are not applied.
constexpr u32 kMaxConfiguredLanguage = 31;

void SetGameLanguage(u32 index);
u32 GetGameLanguage();
void SetVoiceLanguage(u32 index);
u32 GetVoiceLanguage();
u32 GetAudioLanguage();

// The game language from the platform's language, then the configured game and voice
// languages when their indices are 31 or less.
void SetupLanguages(u32 uiLanguage, u32 configuredGame, u32 configuredVoice);

// The same, asking the platform object (anything with GetUiLanguage(): the store's
// platform object at engine creation, a fake in tests).
template <class Platform>
void SetupLanguages(Platform& platform, u32 configuredGame, u32 configuredVoice) {
  SetupLanguages(static_cast<u32>(platform.GetUiLanguage()), configuredGame, configuredVoice);
}

}  // namespace ui
