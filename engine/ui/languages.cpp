/*
 * Keeps the language codes in plain statics; each setter turns a code outside its own set into 0
 * before it stores it.
 */
#include "engine/ui/languages.h"

namespace ui {

namespace {
u32 s_TextLanguage = 0;
u32 s_AudioLanguage = 0;
u32 s_PendingAudioLanguage = 0;
}  // namespace

void SetTextLanguage(u32 code) {
  const bool shipped = code == 0 || (code >= 2 && code <= 7) || code == 11 || code == 26;
  s_TextLanguage = shipped ? code : 0;
}

u32 GetTextLanguage() { return s_TextLanguage; }

void SetAudioLanguage(u32 code) {
  const bool voiced = code == 0 || (code >= 2 && code <= 5) || code == 26;
  s_AudioLanguage = voiced ? code : 0;
  // Copies the checked value, not code: 7 gives 0 in both.
  s_PendingAudioLanguage = s_AudioLanguage;
}

u32 GetAudioLanguage() { return s_AudioLanguage; }
u32 GetPendingAudioLanguage() { return s_PendingAudioLanguage; }

void SetLanguage(u32 code) {
  SetTextLanguage(code);
  SetAudioLanguage(code);
}

void AdoptPendingAudioLanguage() { s_AudioLanguage = s_PendingAudioLanguage; }

void InitLanguages(u32 uiLanguage, u32 configuredText, u32 configuredVoice) {
  SetLanguage(uiLanguage);
  // 31 passes this test and replaces the platform's language with 0, while 33 leaves it in place.
  if (configuredText <= kMaxConfiguredLanguage) SetTextLanguage(configuredText);
  if (configuredVoice <= kMaxConfiguredLanguage) SetAudioLanguage(configuredVoice);
}

}  // namespace ui
