// The store platform object: the connection to the store client (start-up, the
// per-frame callbacks, the overlay state, achievements) and the platform answers other
// parts ask for: the user-interface language, the region code, the input focus, a quit
// request, the presence calls. It is not published under an interface name; start-up
// keeps it in the engine's service table (SetSteamPlatform). Main thread, except
// UnlockAward, which award tasks run on the task-scheduler thread.
#pragma once

#include "keel/core/types.h"

class CCallbackBase;

namespace platform {

// The engine's language codes the platform can answer; 33 is "none".
constexpr u32 kUiLanguageNone = 33;

class SteamPlatform {
 public:
  // The platform kind GetPlatformKind answers.
  static constexpr u32 kPlatformKind = 3;

  SteamPlatform() = default;
  // Deletes the callback object when Shutdown was not called.
  ~SteamPlatform();
  SteamPlatform(const SteamPlatform&) = delete;
  SteamPlatform& operator=(const SteamPlatform&) = delete;

  // Starts the client; when it does not start the game runs without it (no callback).
  void Start();
  // Runs the client's callbacks; clears the overlay state when the client stopped running.
  void RunFrame();
  // Deletes the callback object, then shuts the client down (also after a failed Start).
  void Shutdown();
  // Earns the award at the launcher and, when the client runs and the achievement is not
  // yet achieved there, achieves it and reports it earned. value is not used.
  void UnlockAward(u32 value, u32 award);
  // True when the main window is the active window and neither the launcher's overlay
  // nor the store overlay is shown; false without a display service or main window.
  bool HasInputFocus();
  // Posts WM_CLOSE to the main window; nothing while there is none.
  void RequestQuit();
  // The launcher's language, else the language of the user's default locale.
  u32 GetUiLanguage();
  s32 GetRegion() const { return m_Region == -1 ? 1 : m_Region; }
  void SetRegion(s32 region) { m_Region = region; }
  u32 GetPlatformKind() const { return kPlatformKind; }
  // The presence calls accept their arguments and do nothing on this platform.
  void SetPresence(u32 a, u32 b);
  void SetPresenceParamString(u32 a, u32 b, u32 c);
  void SetPresenceParamValue(u32 a, u32 b, u32 length, const void* data);

  // Written by the graphics device layer after it created or reset the device.
  u32 GetTextureMemory() const { return m_TextureMemory; }
  void SetTextureMemory(u32 bytes) { m_TextureMemory = bytes; }
  u8 GetOverlayActive() const { return m_OverlayActive; }
  bool HasCallback() const { return m_Callback != nullptr; }
  // The overlay notification's handler: 1 while the overlay is shown, else 0.
  void OnOverlayActivated(const void* data);

 private:
  s32 m_Region = -1;
  u32 m_TextureMemory = 0;
  u8 m_OverlayActive = 0;
  CCallbackBase* m_Callback = nullptr;
};

// The engine language code for a locale id (the primary language and sublanguage
// decide); 33 for languages the game does not have.
u32 UiLanguageOfLocale(u32 localeId);

// The platform object start-up keeps; null before and after.
SteamPlatform* GetSteamPlatform();
void SetSteamPlatform(SteamPlatform* platform);

// The achievement name of an award index, "AWARD_00" to "AWARD_20"; null beyond.
constexpr u32 kAwardCount = 21;
const char* AchievementName(u32 award);

}  // namespace platform
