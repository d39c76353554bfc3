// The process-wide text language (the column a text entry keeps when it is read and the one
// every text query reads) and audio language (the column whose voice sounds the queries
// answer), with the pending audio language the next voice switch adopts. Texts ship in 0, 2
// to 7, 11 and 26; voices in 0, 2 to 5 and 26; any other code stores 0 (English). Set up once
// at engine creation from the platform's user-interface language, then from the saved
// overrides. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace ui {

// Language codes: the column index of a text entry.
constexpr u32 kEnglish = 0;
constexpr u32 kFrench = 2;
constexpr u32 kDutch = 6;
constexpr u32 kNoLanguage = 33;
// Saved overrides above this are not applied (33: none saved).
constexpr u32 kMaxConfiguredLanguage = 31;

// TextLanguage = code when texts ship in it, else 0.
void SetTextLanguage(u32 code);
u32 GetTextLanguage();
// AudioLanguage and PendingAudioLanguage = code when voices ship in it, else 0.
void SetAudioLanguage(u32 code);
u32 GetAudioLanguage();
u32 GetPendingAudioLanguage();
// Both of the above.
void SetLanguage(u32 code);
// The voice switch's first step: AudioLanguage takes PendingAudioLanguage.
void AdoptPendingAudioLanguage();

// SetLanguage(the platform's language), then each saved override of 31 or less.
void InitLanguages(u32 uiLanguage, u32 configuredText, u32 configuredVoice);

// The same, asking the platform object (anything with GetUiLanguage(): the store's
// platform object at engine creation, a fake in tests).
template <class Platform>
void InitLanguages(Platform& platform, u32 configuredText, u32 configuredVoice) {
  InitLanguages(static_cast<u32>(platform.GetUiLanguage()), configuredText, configuredVoice);
}

}  // namespace ui
