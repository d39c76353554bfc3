#include "engine/ui/uiintegration.h"

#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/ui/languages.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/coreplayer.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/wispimplementation.h"

namespace ui {

namespace {
bool s_Registered = false;
std::atomic<u64> s_Clock{0};
std::atomic<u32> s_Advances{0};
std::atomic<u32> s_Queued{0};
u32 s_Refreshes = 0;
UiMovieLoad s_Movie;

// Reads the movie by key; empty when the big-file service or the key is missing.
std::vector<u8> ReadMovie(u32 key) {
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

// The handle in the service's first free slot, with the locale of the game language.
void OpenUiPlayer() {
  s_Movie = UiMovieLoad();
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.singleton);
  if (!wisp || wisp->StartResults().initialize != Wisp::kResultOk || !wisp->FreeSlots().Count()) return;
  const u32 slot = wisp->FreeSlots()[0];
  Wisp::PlayerHandle* player = wisp->OpenPlayer(nullptr);
  if (!player) return;
  s_Movie.slot = static_cast<s32>(slot);
  s_Movie.localeName = UiIntegration::LocaleName(GetTextLanguage());
  Wisp::ResultCode result = Wisp::kResultFailed;
  s_Movie.locale = player->SetLocaleName(result, s_Movie.localeName);
}

}  // namespace

void UiIntegration::Register() {
  s_Registered = true;
  OpenUiPlayer();
}

void UiIntegration::LoadMovie() {
  if (s_Movie.tried || s_Movie.slot < 0) return;
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.singleton);
  Wisp::PlayerHandle* player = wisp ? wisp->Player(static_cast<u32>(s_Movie.slot)) : nullptr;
  if (!player) return;
  s_Movie.tried = true;
  const std::vector<u8> bytes = ReadMovie(s_Movie.key);
  s_Movie.read = !bytes.empty();
  s_Movie.bytes = static_cast<u32>(bytes.size());
  if (!s_Movie.read) return;
  // Flag 1: the player copies the bytes, which go with this call.
  Wisp::ResultCode result = Wisp::kResultFailed;
  s_Movie.load = player->LoadMovie(result, bytes.data(), s_Movie.bytes, 1);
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
  if (s_Movie.load != Wisp::kResultOk || s_Movie.released >= 0) return;
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.singleton);
  Wisp::PlayerHandle* player = wisp ? wisp->Player(static_cast<u32>(s_Movie.slot)) : nullptr;
  if (!player) return;
  const u32 frame = ++s_Movie.framesSinceLoad;
  if (frame < 2) return;
  if (s_Movie.buttonX < 0 && !FindButtonCentre(player, s_Movie.buttonX, s_Movie.buttonY)) return;
  // Mouse event kinds of the handle: 1 release, 2 press; button 0, one click.
  Wisp::ResultCode result = Wisp::kResultFailed;
  const s16 x = static_cast<s16>(s_Movie.buttonX), y = static_cast<s16>(s_Movie.buttonY);
  if (s_Movie.pressed < 0) s_Movie.pressed = player->SendMouseEvent(result, x, y, 2, 0, 0, 1);
  else s_Movie.released = player->SendMouseEvent(result, x, y, 1, 0, 0, 1);
}

const UiMovieLoad& UiIntegration::MovieLoad() { return s_Movie; }

const char* UiIntegration::LocaleName(u32 gameLanguage) {
  if (gameLanguage == 26) return "Russian";
  if (gameLanguage == 7) return "Japanese";
  return "English";
}
void UiIntegration::Release() { s_Registered = false; }
bool UiIntegration::IsRegistered() { return s_Registered; }

void UiPlayer::Advance(u32 microseconds, bool queued) {
  s_Clock.fetch_add(microseconds, std::memory_order_relaxed);
  s_Advances.fetch_add(1, std::memory_order_relaxed);
  if (queued) s_Queued.fetch_add(1, std::memory_order_relaxed);
}
u64 UiPlayer::Clock() { return s_Clock.load(std::memory_order_relaxed); }
u32 UiPlayer::AdvanceCount() { return s_Advances.load(std::memory_order_relaxed); }
u32 UiPlayer::QueuedCount() { return s_Queued.load(std::memory_order_relaxed); }
void UiPlayer::Reset() {
  s_Clock = 0;
  s_Advances = 0;
  s_Queued = 0;
}

u32 TextListLanguageRefresh(void* world) {
  if (world) ++s_Refreshes;
  return s_Refreshes;
}

}  // namespace ui
