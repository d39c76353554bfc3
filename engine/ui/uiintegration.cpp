#include "engine/ui/uiintegration.h"

#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/ui/languages.h"
#include "engine/base/loa/interface.h"
#include "engine/ui/wispmoduledata.h"

namespace ui {

namespace {
bool s_Registered = false;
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

}  // namespace

void UiIntegration::Register() {
  s_Registered = true;
  s_Movie = UiMovieLoad();
  // The integration holds the UI module data as one user until shutdown.
  WispModuleData::OnModifierCreated();
  s_Movie.localeName = UiIntegration::LocaleName(GetTextLanguage());
}

void UiIntegration::LoadMovie() {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (s_Movie.tried || !data) return;
  s_Movie.tried = true;
  const std::vector<u8> bytes = ReadMovie(s_Movie.key);
  s_Movie.read = !bytes.empty();
  s_Movie.bytes = static_cast<u32>(bytes.size());
  if (!s_Movie.read) return;
  // The movie in its slot, held by the resource loader under its key, shown by a screen player.
  const s32 slot = data->AcquireMovieSlot(s_Movie.key);
  WispMovieRecord* record = slot >= 0 ? WispMovieRecord::Create(bytes.data(), s_Movie.bytes) : nullptr;
  if (!record) return;
  if (loa::Interface* loader = loa::GetInterface()) loader->Register(s_Movie.key, record);
  data->SetSlotMovie(slot, record);
  // Tracked: advanced and drawn every frame.
  if (WispMovieSettings* settings = data->GetMovieSettings(slot)) {
    settings->current |= WispMovieSettings::kActive;
    settings->loaded = settings->current;
  }
  WispPlayer* player = data->CreatePlayer(nullptr);
  if (!player) return;
  s_Movie.slot = static_cast<s32>(player->Index());
  player->SetMovieSlot(slot);
  player->AttachMovieAndStart(record);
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
  if (s_Registered) WispModuleData::Release();
  s_Registered = false;
}
bool UiIntegration::IsRegistered() { return s_Registered; }

u32 TextListLanguageRefresh(void* world) {
  if (world) ++s_Refreshes;
  return s_Refreshes;
}

}  // namespace ui
