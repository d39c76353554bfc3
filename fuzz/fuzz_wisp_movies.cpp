// Feeds arbitrary bytes to the UI player's movie readers: the whole buffer through the
// container check and LoadFromMemory (an exactly sized copy, borrowed, so ASan sees any read
// past it), every tag through ProcessTag, every shape and morph character through the shape
// reader (a morph's styles half way between its two states), and the same bytes again as streamed chunks (the first byte picks the chunk size)
// with the tag stream read between chunks, and the movie played into a display list
// (placements with their clip actions and filter lists, removals, a backward jump, a label
// search), and ticked by a player (its start, timed ticks with a frame limit, a rewind, the
// frames' actions run by the interpreter under a script clock that stops long scripts). With
// QEX_FUZZ_SEEDS=<folder> set, the two wrapper movies, a movie importing from a library and
// one with a morph shape go there first.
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

void Tag(Wisp::MovieWriter& w, uint16_t code, const std::vector<uint8_t>& body) {
  w.OpenTag(code, false);
  w.Bytes(body.data(), static_cast<uint32_t>(body.size()));
  w.CloseTag();
}

// Imports "Btn" as 5 from a library and places it, after a frame action.
std::vector<uint8_t> ImportingMovie() {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  Tag(w, 12, {0x07, 0x00});
  w.OpenTag(71, false);
  w.String("lib.uef");
  w.U8(1);
  w.U8(0);
  w.U16(1);
  w.U16(5);
  w.String("Btn");
  w.CloseTag();
  w.OpenTag(26, false);
  w.U8(0x22);
  w.U16(1);
  w.U16(5);
  w.String("imported");
  w.CloseTag();
  Tag(w, 1, {});
  return w.Finish();
}

// A morph shape whose styles move from red to half-transparent blue, with a gradient and
// a line, placed half way.
std::vector<uint8_t> MorphMovie() {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  Wisp::MovieWriter styles;
  styles.U8(2);
  styles.U8(0x00);
  styles.Rgba(0xFF0000FFu, true);
  styles.Rgba(0x80FF0000u, true);
  styles.U8(0x10);
  styles.MatrixRecord(Wisp::Matrix());
  styles.MatrixRecord(Wisp::Matrix());
  styles.U8(0x41);
  styles.U8(0);
  styles.Rgba(0xFF000000u, true);
  styles.U8(200);
  styles.Rgba(0xFF0000C8u, true);
  styles.U8(1);
  styles.U16(20);
  styles.U16(60);
  styles.Rgba(0xFF000000u, true);
  styles.Rgba(0xFFFFFFFFu, true);
  styles.U8(0x11);  // the start shape's bit counts
  styles.Bits(0x03, 6);  // move to (10, 10), fill 1
  styles.Bits(8, 5);
  styles.SignedBits(10, 8);
  styles.SignedBits(10, 8);
  styles.Bits(1, 1);
  styles.Bits(0x3, 2);  // a straight edge across
  styles.Bits(6, 4);
  styles.Bits(0, 2);
  styles.SignedBits(50, 8);
  styles.Bits(0, 6);  // end
  styles.Flush();
  const std::vector<uint8_t> body = styles.Take();
  w.OpenTag(46, true);
  w.U16(3);
  w.RectRecord(Wisp::Rect{0, 100, 0, 100});
  w.RectRecord(Wisp::Rect{0, 200, 0, 200});
  w.U32(static_cast<uint32_t>(body.size()));
  w.Bytes(body.data(), static_cast<uint32_t>(body.size()));
  w.U8(0);  // the end shape: no records
  w.U8(0);
  w.CloseTag();
  w.OpenTag(26, false);
  w.U8(0x16);
  w.U16(1);
  w.U16(3);
  w.MatrixRecord(Wisp::Matrix());
  w.U16(0x8000);
  w.CloseTag();
  Tag(w, 1, {});
  return w.Finish();
}

void WriteMovieSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {Wisp::BuildImageMovie("logo", 64, 32, "provider", "set"),
                                                   Wisp::BuildTextureMovie("sky", 16, 16), ImportingMovie(),
                                                   MorphMovie()};
  wispfuzz::WriteSeedFiles(folder, seeds);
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
