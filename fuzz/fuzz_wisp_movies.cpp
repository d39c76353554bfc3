// Feeds arbitrary bytes to the UI player's movie readers: the whole buffer through the
// container check and LoadFromMemory (an exactly sized copy, borrowed, so ASan sees any read
// past it), every tag through ProcessTag, every shape and morph character through the shape
// reader (a morph's styles half way between its two states), and the same bytes again as streamed chunks (the first byte picks the chunk size)
// with the tag stream read between chunks, and the movie played into a display list
// (placements with their clip actions and filter lists, removals, a backward jump, a label
// search), and ticked by a player (its start, timed ticks with a frame limit, a rewind, the
// frames' actions run by the interpreter under a script clock that stops long scripts). With
// QEX_FUZZ_SEEDS=<folder> set, the two wrapper movies go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/shapereader.h"
#include "wisp/runtime/heap.h"
#include "wisp/script/player.h"

namespace {

void WriteMovieSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {Wisp::BuildImageMovie("logo", 64, 32, "provider", "set"),
                                                   Wisp::BuildTextureMovie("sky", 16, 16)};
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(folder) + "/seed" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

void WalkMovie(Wisp::MovieClip& clip) {
  for (int i = 0; i < 4096 && clip.ProcessTag() == 0; ++i) {
  }
  for (uint32_t id = 0; id < 0x10000; ++id) {
    const Wisp::Character* c = clip.FindCharacter(static_cast<uint16_t>(id));
    if (!c || (c->kind != Wisp::Character::kShape && c->kind != Wisp::Character::kMorph) || !c->data) continue;
    Wisp::ShapeReader shapes(&clip, c->data, 0, c->length, c->tagCode, nullptr);
    if (c->kind == Wisp::Character::kMorph) {
      // Past the offset of the end shape, both states' styles half way between them.
      shapes.Reader().Skip(4);
      shapes.SetMorphRatio(0x8000);
      if (!shapes.ReadMorphStyles()) continue;
    } else if (!shapes.ReadStyles()) {
      continue;
    }
    Wisp::ShapeEdge edge;
    for (int n = 0; n < 100000 && shapes.ReadRecord(edge) != Wisp::ShapeReader::kEnd; ++n) {
    }
  }
}

void PlayMovie(const std::vector<uint8_t>& bytes) {
  Wisp::DisplayList list(nullptr, nullptr, nullptr);
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  root.GotoFrame(0, false);
  for (int i = 0; i < 8; ++i) root.AdvanceFrame(1, true);
  root.GotoAndStop(0);
  root.FindFrameLabel("a", 0);
  list.ProcessPendingRemovals();
  list.DoActions();
}

// The script clock moves a minute at every reading: a script that runs on is stopped at
// the second or third time check, whatever limit the movie asks for.
uint32_t FastScriptClock(void* user) { return *static_cast<uint32_t*>(user) += 60000; }

void TickMovie(const std::vector<uint8_t>& bytes) {
  Wisp::Context context;
  Wisp::Player player(&context);
  if (player.Aborted()) return;
  uint32_t clock = 0;
  player.SetScriptClock(&FastScriptClock, &clock);
  Wisp::DisplayList list(&context, &player, &player);
  player.AttachDisplayList(&list);
  Wisp::MovieClip root;
  if (root.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0)) {
    root.AttachRoot(&list, 0);
    player.QueueStart(&root);
    for (int i = 0; i < 6; ++i) {
      player.AddHostTime(static_cast<uint64_t>(bytes[i % bytes.size()]) * 1000);
      player.Advance(true, false, i % 3);
      if (i == 3) player.Rewind();
    }
    player.RunMovieActions(&root);
  }
  player.AttachDisplayList(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteMovieSeeds);
  if (size < 1 || size > 1 << 16) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const auto count = static_cast<uint32_t>(bytes.size());
  {
    Wisp::MovieClip clip;
    if (clip.LoadFromMemory(bytes.data(), count, 0)) WalkMovie(clip);
    clip.FindTagListEnd(clip.TagsStart());
  }
  PlayMovie(bytes);
  TickMovie(bytes);
  {
    Wisp::MovieClip streamed;
    const uint32_t chunk = 1 + data[0] % 64;
    uint32_t next = 0;
    for (uint32_t at = 0; at < count; at += chunk) {
      const uint32_t n = count - at < chunk ? count - at : chunk;
      // Each chunk in its own exactly sized buffer.
      const std::vector<uint8_t> piece(bytes.begin() + at, bytes.begin() + at + n);
      if (!streamed.ReceiveDataCopy(piece.data(), n, &next)) break;
      for (int i = 0; i < 64 && streamed.ProcessTag() == 0; ++i) {
      }
    }
    streamed.FinishData();
    if (streamed.ErrorState() == 0) WalkMovie(streamed);
  }
  return 0;
}
