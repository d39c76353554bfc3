// Feeds arbitrary bytes to the UI player's button and clip-event readers: a movie whose
// DefineButton2 body (records and condition actions), DefineButton body, DefineButtonSound
// body and a sprite placement's clip actions are cut from the input (the first three bytes
// give the first three lengths), played as level 0 of a display list by a player with an
// input side, then pointer moves, presses and releases over the buttons, every clip event
// sent to every clip, and the buttons' key-press actions looked up. With
// QEX_FUZZ_SEEDS=<folder> set, a well-formed button movie goes there first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/input/clipactions.h"
#include "wisp/input/inputmanager.h"
#include "wisp/runtime/heap.h"
#include "wisp/script/player.h"

namespace {

// DefineShape 1: a filled square of 100 pixels.
void Square(Wisp::MovieWriter& w) {
  w.OpenTag(2, false);
  w.U16(1);
  w.RectRecord(Wisp::Rect{0, 2000, 0, 2000});
  w.U8(1);
  w.U8(0);
  w.Rgba(0x00FF0000u, false);
  w.U8(0);
  w.Bits(0x10, 8);
  w.Bits(0x05, 6);
  w.Bits(2, 5);
  w.Bits(0, 4);
  w.Bits(1, 1);
  const int32_t sides[4][2] = {{2000, 0}, {0, 2000}, {-2000, 0}, {0, -2000}};
  for (const auto& s : sides) {
    w.Bits(3, 2);
    w.Bits(11, 4);  // 13 bits
    w.Bits(0, 1);
    w.Bits(s[0] == 0, 1);
    w.SignedBits(s[0] == 0 ? s[1] : s[0], 13);
  }
  w.Bits(0, 6);
  w.Flush();
  w.CloseTag();
}

std::vector<uint8_t> ButtonMovie(const uint8_t* second, size_t secondSize, const uint8_t* first, size_t firstSize,
                                 const uint8_t* sound, size_t soundSize, const uint8_t* events, size_t eventsSize) {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 8000, 0, 8000}, 0x0C00, 1);
  Square(w);
  w.OpenTag(34, true);
  w.U16(2);
  w.U8(0);
  w.Bytes(second, static_cast<uint32_t>(secondSize));
  w.CloseTag();
  w.OpenTag(7, true);
  w.U16(3);
  w.Bytes(first, static_cast<uint32_t>(firstSize));
  w.CloseTag();
  w.OpenTag(17, true);
  w.U16(2);
  w.Bytes(sound, static_cast<uint32_t>(soundSize));
  w.CloseTag();
  w.OpenTag(39, false);  // an empty sprite
  w.U16(4);
  w.U16(1);
  w.U16(1 << 6);
  w.U16(0);
  w.CloseTag();
  auto place = [&](uint16_t id, uint16_t depth, int32_t x, bool actions) {
    w.OpenTag(26, true);
    w.U8(0x06 | (actions ? 0x80 : 0));
    w.U16(depth);
    w.U16(id);
    Wisp::Matrix m;
    m.tx = x;
    w.MatrixRecord(m);
    if (actions) w.Bytes(events, static_cast<uint32_t>(eventsSize));
    w.CloseTag();
  };
  place(2, 1, 0, false);
  place(3, 2, 4000, false);
  place(4, 3, 0, true);
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

// A well-formed DefineButton2 body: up, over, down and hit records of the square, one
// condition action on release.
std::vector<uint8_t> SeedMovie() {
  Wisp::MovieWriter records;
  for (uint8_t state : {1, 2, 4, 8}) {
    records.U8(state);
    records.U16(1);
    records.U16(state);
    records.MatrixRecord(Wisp::Matrix());
    records.Bits(0, 6);
    records.Flush();
  }
  records.U8(0);
  std::vector<uint8_t> body = records.Take();
  std::vector<uint8_t> second = {static_cast<uint8_t>(body.size() + 2), 0};
  second.insert(second.end(), body.begin(), body.end());
  const uint8_t action[] = {0, 0, 0x08, 0, 0x07, 0};
  second.insert(second.end(), action, action + sizeof(action));
  const uint8_t events[] = {0, 0, 0x01, 0x0C, 0, 0, 0x01, 0x0C, 0, 0, 2, 0, 0, 0, 0x07, 0, 0, 0, 0, 0};
  std::vector<uint8_t> input = {static_cast<uint8_t>(second.size()), 0, 2};
  input.insert(input.end(), second.begin(), second.end());
  input.push_back(0);
  input.push_back(0);
  input.insert(input.end(), events, events + sizeof(events));
  return input;
}

void WriteSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {SeedMovie()};
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 3) return 0;
  size_t at = 3;
  auto cut = [&](size_t want, size_t& length) {
    const uint8_t* p = data + at;
    length = want < size - at ? want : size - at;
    at += length;
    return p;
  };
  size_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
  const uint8_t* second = cut(data[0], n1);
  const uint8_t* first = cut(data[1], n2);
  const uint8_t* sound = cut(data[2], n3);
  const uint8_t* events = cut(size - at, n4);
  const std::vector<uint8_t> bytes = ButtonMovie(second, n1, first, n2, sound, n3, events, n4);

  Wisp::Context context;
  Wisp::Player player(&context);
  if (player.Aborted()) return 0;
  Wisp::InputManager input(player);
  player.SetInputManager(&input);
  player.SetPlatformFeatures(Wisp::Player::kHasMouse);
  {
    Wisp::DisplayList list(&context, &player, &player);
    player.AttachDisplayList(&list);
    // Borrowed bytes: any read past the movie reaches past the vector.
    auto root = std::make_unique<Wisp::MovieClip>();
    if (root->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0)) {
      root->AttachRoot(&list, 0);
      list.SetStageTransform(root->FrameRect(), Wisp::Rect{0, 400, 0, 400}, 0, 0);
      player.QueueStart(root.get());
      player.Advance(false, false, 0);
      const int32_t points[][2] = {{50, 50}, {250, 50}, {50, 350}, {390, 390}, {50, 50}};
      for (const auto& p : points) {
        input.QueuePointerMove(0, p[0], p[1]);
        input.QueuePointerDown(0, 0, p[0], p[1]);
        input.QueuePointerMove(1, p[0], p[1]);
        input.QueuePointerMove(0, p[1], p[0]);
        input.QueuePointerUp(0, 0, p[1], p[0]);
        player.SetInputPending();
        player.Advance(false, false, 0);
      }
      for (uint32_t flag = 1; flag <= 0x40000 && !player.Aborted(); flag <<= 1)
        Wisp::ClipActions::DispatchToAll(player, flag);
      for (Wisp::DisplayObject* o = list.Root()->firstChild; o; o = o->next)
        for (Wisp::DisplayObject* c = o->firstChild; c; c = c->next) input.FindKeyPressAction(c, 'a', nullptr);
      player.SetInputPending();
      player.Advance(false, false, 0);
    }
    player.AttachDisplayList(nullptr);
    root.reset();
  }
  player.SetInputManager(nullptr);
  return 0;
}
