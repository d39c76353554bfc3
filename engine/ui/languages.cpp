#include "engine/ui/languages.h"

namespace ui {

namespace {
u32 s_GameLanguage = 0;
u32 s_VoiceLanguage = 0;
u32 s_AudioLanguage = 0;
}  // namespace

void SetGameLanguage(u32 index) {
  const bool shipped = index == 0 || (index >= 2 && index <= 7) || index == 11 || index == 26;
  s_GameLanguage = shipped ? index : 0;
}

u32 GetGameLanguage() { return s_GameLanguage; }

void SetVoiceLanguage(u32 index) {
  s_VoiceLanguage = index;
  const bool voiced = index == 0 || (index >= 2 && index <= 5) || index == 26;
  s_AudioLanguage = voiced ? index : 0;
}

u32 GetVoiceLanguage() { return s_VoiceLanguage; }

u32 GetAudioLanguage() { return s_AudioLanguage; }

void SetupLanguages(u32 uiLanguage, u32 configuredGame, u32 configuredVoice) {
  SetGameLanguage(uiLanguage);
  if (configuredGame <= kMaxConfiguredLanguage) SetGameLanguage(configuredGame);
  if (configuredVoice <= kMaxConfiguredLanguage) SetVoiceLanguage(configuredVoice);
}

}  // namespace ui
