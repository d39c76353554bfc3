/*
 * Connects the game to the Steam client and the main window. Start brings the API up and registers
 * one overlay callback; RunFrame pumps Steam, which calls OnOverlayActivated from inside that
 * pump, and the flag it stores makes HasInputFocus answer false while the overlay is open. Awards
 * go to the online services first and then to Steam. Shutdown or the destructor drops the
 * callback.
 */
#include "engine/app/services/steamplatform.h"

#include <new>

#include "engine/app/services/displayinterface.h"
#include "engine/online/corvservices.h"
#include "platform/steam/steam_api.h"
#include "platform/win32/locale.h"
#include "platform/win32/windowcalls.h"

namespace platform {

namespace {

SteamPlatform* g_Platform = nullptr;

// A notification callback bound to one object's handler. Deleting it unregisters it
// when it is still registered.
template <class Target>
class BoundCallback final : public CCallbackBase {
 public:
  using Handler = void (Target::*)(const void* data);
  BoundCallback(Target* target, Handler handler) : m_Target(target), m_Handler(handler) {}
  ~BoundCallback() override {
    if (callbackFlags & k_ECallbackFlagsRegistered) SteamAPI_UnregisterCallback(this);
  }
  void Run(void* data, bool, SteamAPICall_t) override { (m_Target->*m_Handler)(data); }
  void Run(void* data) override { (m_Target->*m_Handler)(data); }
  // Steam reads the payload size from here, so the template fits only GameOverlayActivated_t,
  // whatever Target is.
  int GetCallbackSizeBytes() override { return sizeof(GameOverlayActivated_t); }

 private:
  Target* m_Target;
  Handler m_Handler;
};

// Indexed by award number, so the order must not change.
constexpr const char* kAchievementNames[kAwardCount] = {
    "AWARD_00", "AWARD_01", "AWARD_02", "AWARD_03", "AWARD_04", "AWARD_05", "AWARD_06",
    "AWARD_07", "AWARD_08", "AWARD_09", "AWARD_10", "AWARD_11", "AWARD_12", "AWARD_13",
    "AWARD_14", "AWARD_15", "AWARD_16", "AWARD_17", "AWARD_18", "AWARD_19", "AWARD_20",
};

// Primary languages of the locale table.
constexpr u32 kGerman = 0x07, kEnglish = 0x09, kSpanish = 0x0A, kFrench = 0x0C, kItalian = 0x10,
              kJapanese = 0x11, kDutch = 0x13, kPortuguese = 0x16, kRussian = 0x19;

}  // namespace

SteamPlatform* GetSteamPlatform() { return g_Platform; }
void SetSteamPlatform(SteamPlatform* platform) { g_Platform = platform; }

// An award number past the table gives null, which makes UnlockAward leave out its Steam part.
const char* AchievementName(u32 award) { return award < kAwardCount ? kAchievementNames[award] : nullptr; }

// Splits the locale into primary language and region. Example: 0x0416 has primary 0x16 and
// sublanguage 1, giving 11, while 0x0816 has sublanguage 2 and falls back to 0, the value for
// English.
u32 UiLanguageOfLocale(u32 localeId) {
  const u16 language = pwin32::LANGIDFROMLCID(localeId);
  const u32 primary = pwin32::PRIMARYLANGID(language);
  const u32 sublanguage = pwin32::SUBLANGID(language);
  switch (primary) {
    case kGerman: return 5;
    case kEnglish: return 0;
    case kSpanish: return (sublanguage == 2 || sublanguage == 0x14 || sublanguage == 0x15) ? 0 : 4;
    case kFrench: return sublanguage == 3 ? 0 : 2;
    case kItalian: return 3;
    case kJapanese: return 7;
    case kDutch: return 6;
    case kPortuguese: return sublanguage == 1 ? 11 : 0;
    case kRussian: return 26;
    default: return kUiLanguageNone;
  }
}

SteamPlatform::~SteamPlatform() {
  delete m_Callback;
  if (g_Platform == this) g_Platform = nullptr;
}

void SteamPlatform::Start() {
  m_Callback = nullptr;
  // On failure m_Callback stays null, which the later deletes accept.
  if (!SteamAPI_Init()) return;
  auto* callback = new (std::nothrow) BoundCallback<SteamPlatform>(this, &SteamPlatform::OnOverlayActivated);
  if (!callback) return;
  SteamAPI_RegisterCallback(callback, GameOverlayActivated_t::k_iCallback);
  m_Callback = callback;
}

void SteamPlatform::RunFrame() {
  SteamAPI_RunCallbacks();
  // If Steam exits with the overlay open, no closing notification arrives; without this reset
  // HasInputFocus would stay false.
  if (m_OverlayActive == 1 && !SteamAPI_IsSteamRunning()) m_OverlayActive = 0;
}

void SteamPlatform::Shutdown() {
  // The callback must unregister itself while the API is still up, so it goes before
  // SteamAPI_Shutdown. Clearing the pointer keeps the destructor from deleting it again.
  delete m_Callback;
  m_Callback = nullptr;
  SteamAPI_Shutdown();
}

void SteamPlatform::OnOverlayActivated(const void* data) {
  m_OverlayActive = (data && static_cast<const GameOverlayActivated_t*>(data)->active) ? 1 : 0;
}

void SteamPlatform::UnlockAward(u32, u32 award) {
  qexutils::CorvServicesInterface* services = qexutils::GetCorvServices();
  if (services) services->EarnAward(award);
  const char* name = AchievementName(award);
  ISteamUserStats* stats = SteamUserStats();
  if (!name || !SteamAPI_IsSteamRunning() || !stats) return;
  bool achieved = false;
  // Stops when Steam can't report the state or the award is already unlocked, so telemetry is
  // queued only for a new unlock.
  if (!stats->GetAchievement(name, &achieved) || achieved) return;
  stats->SetAchievement(name);
  // SetAchievement changes only the local state; StoreStats sends it to Steam.
  stats->StoreStats();
  if (services) services->QueueAwardTelemetry(award, 1);
}

bool SteamPlatform::HasInputFocus() {
  qexutils::DisplayInterface* display = qexutils::GetDisplayService();
  if (!display) return false;
  pinput::HWND window = display->GetMainWindow();
  if (!window || pwin32::GetActiveWindow() != window) return false;
  qexutils::CorvServicesInterface* services = qexutils::GetCorvServices();
  if (services && services->IsOverlayShown()) return false;
  return m_OverlayActive == 0;
}

void SteamPlatform::RequestQuit() {
  qexutils::DisplayInterface* display = qexutils::GetDisplayService();
  pinput::HWND window = display ? display->GetMainWindow() : nullptr;
  // Posting only queues the message, so this returns before the window handles the close.
  if (window) pwin32::PostMessageA(window, pwin32::WM_CLOSE, 0, 0);
}

u32 SteamPlatform::GetUiLanguage() {
  // The launcher's language wins; the Windows user locale is only the fallback.
  const u32 launcher = qexutils::LauncherLanguage();
  if (launcher != qexutils::kLauncherLanguageNone) return launcher;
  return UiLanguageOfLocale(pwin32::GetUserDefaultLCID());
}

void SteamPlatform::SetPresence(u32, u32) {}
void SteamPlatform::SetPresenceParamString(u32, u32, u32) {}
void SteamPlatform::SetPresenceParamValue(u32, u32, u32, const void*) {}

}  // namespace platform
