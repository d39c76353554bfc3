#include "engine/ui/uiintegration.h"

#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/ui/languages.h"
#include "engine/ui/wispimplementation.h"
#include "engine/base/loa/interface.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wisptextlookup.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/coreplayer.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"

namespace ui {

namespace {
bool s_Registered = false;
u32 s_Refreshes = 0;
UiMovieLoad s_Movie;

// The integration's listener: keeps the last call's name and first arguments (ASCII only).
class MovieCallLog : public WispMovieCallListener {
 public:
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
  // The integration holds the UI module data as one user until shutdown.
  WispModuleData::OnModifierCreated();
  s_Movie.localeName = UiIntegration::LocaleName(GetTextLanguage());
  s_CallLog.seen = UiMovieCalls();
  if (Wisp::Wisp_Implementation* service = Wisp::Wisp_Implementation::Get()) service->AddListener(&s_CallLog);
}

const UiMovieCalls& UiIntegration::MovieCalls() { return s_CallLog.seen; }

void UiIntegration::TrackMovie() {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (s_Movie.tried || !data || !data->GetCurrentMovieList()) return;
  // The screen player of the current movie list that shows the UI movie's slot.
  const s32 slot = data->FindMovieSlot(s_Movie.key);
  WispMovieRecord** entry = data->GetMovieSlotEntry(slot);
  WispPlayer* player = nullptr;
  for (u32 i = 0; i < data->PlayerCount() && !player; ++i) {
    WispPlayer* candidate = data->Player(i);
    if (candidate && (candidate->Flags() & WispPlayer::kScreen) && candidate->MovieSlot() == slot) player = candidate;
  }
  if (!player) return;
  s_Movie.tried = true;
  s_Movie.read = entry && *entry;
  s_Movie.bytes = s_Movie.read ? (*entry)->count : 0;
  s_Movie.slot = static_cast<s32>(player->Index());
  s_Movie.locale = player->LocaleState() != WispPlayer::kLocaleUnset ? 0 : -1;
  s_Movie.load = player->IsLoaded() ? 0 : -1;
}

namespace {

// The centre of the first button of the movie's display tree in viewport pixels (its
// hit-test records' world bounds), read under the player's lock.
bool FindButtonCentre(Wisp::PlayerHandle* handle, s32& x, s32& y) {
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = handle->LockRecord();
  if (!lock) return false;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = handle->Impl() ? handle->Impl()->movie : nullptr;
  Wisp::CorePlayer* player = movie ? movie->Player() : nullptr;
  Wisp::DisplayList* list = player ? player->AttachedDisplayList() : nullptr;
  if (!list) return false;
  list->UpdateRootTransform();
  Wisp::DisplayObject* top = list->Root();
  for (Wisp::DisplayObject* o = top->firstChild; o;) {
    if (o->character && o->character->kind == Wisp::Character::kButton) {
      const Wisp::Rect bounds = o->GetFocusBounds();
      if (bounds.IsEmpty()) return false;
      x = bounds.xmin + (bounds.xmax - bounds.xmin) / 2;
      y = bounds.ymin + (bounds.ymax - bounds.ymin) / 2;
      return true;
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != top && !o->next) o = o->parent;
    o = (!o || o == top) ? nullptr : o->next;
  }
  return false;
}

}  // namespace

void UiIntegration::PressMovieButton() {
  if (s_Movie.load != Wisp::kResultOk || s_Movie.tabbed >= 0) return;
  WispModuleData* data = WispModuleData::GetIfCreated();
  Wisp::PlayerHandle* player = data ? data->Player(static_cast<u32>(s_Movie.slot)) : nullptr;
  if (!player) return;
  const u32 frame = ++s_Movie.framesSinceLoad;
  if (frame < 2) return;
  // The press waits for the movie's texts (the world's text lists), a while at most.
  WispTextLookup* texts = data->TextLookup();
  if (s_Movie.pressed < 0 && texts && !texts->TextSource() && frame < UiMovieLoad::kTextWaitFrames) return;
  if (s_Movie.buttonX < 0 && !FindButtonCentre(player, s_Movie.buttonX, s_Movie.buttonY)) return;
  // Mouse event kinds of the handle: 1 release, 2 press; button 0, one click.
  Wisp::ResultCode result = Wisp::kResultFailed;
  const s16 x = static_cast<s16>(s_Movie.buttonX), y = static_cast<s16>(s_Movie.buttonY);
  if (s_Movie.pressed < 0) {
    s_Movie.pressed = player->SendMouseEvent(result, x, y, 2, 0, 0, 1);
  } else if (s_Movie.released < 0) {
    s_Movie.released = player->SendMouseEvent(result, x, y, 1, 0, 0, 1);
  } else if (s_Movie.tabbed < 0) {
    constexpr u32 kTab = 9;
    s_Movie.tabbed = player->SendKeyEvent(result, kTab, true, 0);
    player->SendKeyEvent(result, kTab, false, 0);
    // Tab moves the focus: the host asks the movie's input side for it.
    Wisp::IntrusivePtr<Wisp::PlayerLock> lock = player->LockRecord();
    if (!lock) return;
    Wisp::SectionLock held(lock->section);
    Wisp::LoadedMovie* movie = player->Impl() ? player->Impl()->movie : nullptr;
    if (Wisp::CorePlayer* core = movie ? movie->Player() : nullptr) {
      core->Input().QueueFocusRequest();
      core->SetInputPending();
    }
  }
}

std::vector<u8> UiIntegration::ReadBytes(u32 key) {
  std::vector<u8> bytes;
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return bytes;
  bytes.resize(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  if (got != bytes.size()) bytes.clear();
  return bytes;
}

const UiMovieLoad& UiIntegration::MovieLoad() { return s_Movie; }

const char* UiIntegration::LocaleName(u32 gameLanguage) {
  if (gameLanguage == 26) return "Russian";
  if (gameLanguage == 7) return "Japanese";
  return "English";
}
void UiIntegration::Release() {
  if (Wisp::Wisp_Implementation* service = Wisp::Wisp_Implementation::Get()) service->RemoveListener(&s_CallLog);
  if (s_Registered) WispModuleData::Release();
  s_Registered = false;
}
bool UiIntegration::IsRegistered() { return s_Registered; }

u32 TextListLanguageRefresh(void* world) {
  if (world) ++s_Refreshes;
  return s_Refreshes;
}

}  // namespace ui
