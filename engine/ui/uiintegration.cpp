/*
 * Connects the engine shell to the UI module data: Register takes one use of that data and adds a
 * call-logging listener to the UI module service when it exists, and Release undoes both. In
 * between, the engine frame polls TrackMovie until a screen player shows the movie of the set key,
 * and the findings stay in one process-wide record that MovieLoad hands out by reference. The call
 * log is process-wide too and is cleared at each registration.
 */
#include "engine/ui/uiintegration.h"

#include <vector>

#include "engine/ui/languages.h"
#include "engine/ui/wispimplementation.h"
#include "engine/base/loa/interface.h"
#include "engine/ui/wispmoduledata.h"

namespace ui {

namespace {
bool s_Registered = false;
u32 s_Refreshes = 0;
u32 s_MovieKey = 0;
UiMovieLoad s_Movie;

// The integration's listener: keeps the last call's name and first arguments (ASCII only).
class MovieCallLog : public WispMovieCallListener {
 public:
  // The first argument is the function's name, so count 3 gives seen.count 2 with arguments[0] and
  // [1] filled and the rest cleared; seen.count may exceed the four texts kept.
  void OnMovieCall(u32 player, u32 count, const char16_t* const* arguments) override {
    auto narrow = [](const char16_t* text) {
      std::string out;
      for (const char16_t* c = text; c && *c; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
      return out;
    };
    ++seen.calls;
    seen.player = player;
    seen.count = count ? count - 1 : 0;
    seen.name = count ? narrow(arguments[0]) : std::string();
    for (u32 i = 0; i < 4; ++i) seen.arguments[i] = i + 1 < count ? narrow(arguments[i + 1]) : std::string();
  }
  UiMovieCalls seen;
};
MovieCallLog s_CallLog;


}  // namespace

void UiIntegration::Register() {
  s_Registered = true;
  s_Movie = UiMovieLoad();
  s_Movie.key = s_MovieKey;
  // The integration holds the UI module data as one user until shutdown.
  WispModuleData::OnModifierCreated();
  s_Movie.localeName = UiIntegration::LocaleName(GetTextLanguage());
  s_CallLog.seen = UiMovieCalls();
  if (Wisp::Wisp_Implementation* service = Wisp::Wisp_Implementation::Get()) service->AddListener(&s_CallLog);
}

const UiMovieCalls& UiIntegration::MovieCalls() { return s_CallLog.seen; }

void UiIntegration::SetMovieKey(u32 key) {
  // Kept twice: s_MovieKey outlives the reset in Register, s_Movie.key is what TrackMovie reads.
  s_MovieKey = key;
  s_Movie.key = key;
}

void UiIntegration::TrackMovie() {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (s_Movie.tried || !s_Movie.key || !data || !data->GetCurrentMovieList()) return;
  // The screen player of the current movie list that shows the UI movie's slot.
  const s32 slot = data->FindMovieSlot(s_Movie.key);
  WispMovieRecord** entry = data->GetMovieSlotEntry(slot);
  WispPlayer* player = nullptr;
  for (u32 i = 0; i < data->PlayerCount() && !player; ++i) {
    WispPlayer* candidate = data->Player(i);
    if (candidate && (candidate->Flags() & WispPlayer::kScreen) && candidate->MovieSlot() == slot) player = candidate;
  }
  if (!player) return;
  // Set only once a player is found, so earlier frames change nothing and search again; from here
  // on the record is a snapshot that a later load does not update.
  s_Movie.tried = true;
  s_Movie.read = entry && *entry;
  s_Movie.bytes = s_Movie.read ? (*entry)->count : 0;
  s_Movie.slot = static_cast<s32>(player->Index());
  s_Movie.locale = player->LocaleState() != WispPlayer::kLocaleUnset ? 0 : -1;
  s_Movie.load = player->IsLoaded() ? 0 : -1;
}

const UiMovieLoad& UiIntegration::MovieLoad() { return s_Movie; }

const char* UiIntegration::LocaleName(u32 gameLanguage) {
  if (gameLanguage == 26) return "Russian";
  if (gameLanguage == 7) return "Japanese";
  return "English";
}
void UiIntegration::Release() {
  if (Wisp::Wisp_Implementation* service = Wisp::Wisp_Implementation::Get()) service->RemoveListener(&s_CallLog);
  // Guarded by the flag so that a second Release drops no further use.
  if (s_Registered) WispModuleData::Release();
  s_Registered = false;
}
bool UiIntegration::IsRegistered() { return s_Registered; }

u32 TextListLanguageRefresh(void* world) {
  if (world) ++s_Refreshes;
  return s_Refreshes;
}

}  // namespace ui
