// The UI module data's AdvanceAll over 32 screen players of an empty movie, beside the same
// loop calling each player's advance directly: the cost of the module data's walk (the
// rebinding of object movies, the flag and settings tests) over the players' own work.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "wisp/core/moviewriter.h"
#include "wisp/port/system.h"

namespace {

constexpr u32 kStep = 16666;

// The player system, a module data and 32 screen players of an empty one-frame movie.
struct Players {
  com::Interface* service = nullptr;
  WispModuleData* data = nullptr;
  std::vector<WispPlayer*> players;
  Players() {
    service = Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr);
    data = WispModuleData::Get();
    Wisp::MovieWriter w;
    w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x1E00, 1);
    w.OpenTag(1, false);
    w.CloseTag();
    const std::vector<u8> bytes = w.Finish();
    for (u32 i = 0; i < WispModuleData::kMaxPlayers; ++i) {
      const s32 slot = data->AcquireMovieSlot(0x100 + i);
      WispMovieRecord* record = WispMovieRecord::Create(bytes.data(), static_cast<u32>(bytes.size()));
      data->SetSlotMovie(slot, record);
      data->GetMovieSettings(slot)->current |= WispMovieSettings::kActive;
      WispPlayer* player = data->CreatePlayer(nullptr);
      player->SetMovieSlot(slot);
      player->AttachMovieAndStart(record);
      players.push_back(player);
    }
  }
  ~Players() {
    WispModuleData::Destroy();
    delete service;
  }
};

void BM_UiAdvanceAll(benchmark::State& state) {
  Players p;
  p.data->Advance(kStep, false);  // sets the frame time
  for (auto _ : state) p.data->AdvanceAll();
  state.SetItemsProcessed(state.iterations() * WispModuleData::kMaxPlayers);
}
BENCHMARK(BM_UiAdvanceAll);

void BM_UiAdvancePlayersDirectly(benchmark::State& state) {
  Players p;
  for (auto _ : state)
    for (WispPlayer* player : p.players) player->AdvanceBy(kStep, 0);
  state.SetItemsProcessed(state.iterations() * WispModuleData::kMaxPlayers);
}
BENCHMARK(BM_UiAdvancePlayersDirectly);

}  // namespace
