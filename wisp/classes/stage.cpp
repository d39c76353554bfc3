/*
 * Answers the script's Stage object: scale mode, alignment and size. Mode and alignment share one
 * word held by the player, the mode in the low four bits and the alignment in the next four. A
 * setter in Natives changes its part when the value differs and then calls NotifyStageChange,
 * which tells the input manager and has the scale mode applied again.
 */
#include "wisp/input/stage.h"

#include "wisp/core/movieclip.h"
#include "wisp/input/inputmanager.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

constexpr u32 kAlignL = 0x10, kAlignR = 0x20, kAlignT = 0x40, kAlignB = 0x80;

// The Stage object changed the mode or alignment: the stage is laid out again.
void NotifyStageChange(Player& player) {
  // There may be no input manager for the player; the layout is applied all the same.
  if (InputManager* input = InputManager::For(player)) input->NoteStageChange();
  player.ApplyScaleMode(0, false);
}

}  // namespace

// The letters come out in the fixed order L, T, R, B, so 0x50 gives "LT". Four letters and the
// ending zero just fill the array.
void Stage::AlignText(u32 word, char (&out)[5]) {
  u32 n = 0;
  if (word & kAlignL) out[n++] = 'L';
  if (word & kAlignT) out[n++] = 'T';
  if (word & kAlignR) out[n++] = 'R';
  if (word & kAlignB) out[n++] = 'B';
  out[n] = 0;
}

// Order, case and repeats make no difference and other characters are ignored: "tl" and "LxT" both
// give 0x50. Null text gives 0.
u32 Stage::AlignBits(const char* text) {
  u32 bits = 0;
  for (const char* p = text; p && *p; ++p) {
    const char c = *p >= 'a' ? static_cast<char>(*p - 32) : *p;
    if (c == 'L') bits |= kAlignL;
    else if (c == 'R') bits |= kAlignR;
    else if (c == 'T') bits |= kAlignT;
    else if (c == 'B') bits |= kAlignB;
  }
  return bits;
}

void Stage::Size(Player& player, s32& width, s32& height) {
  // Without scaling, the size is that of the host's view; in the other modes it comes from the
  // movie's frame and does not follow the window.
  if (player.GetScaleMode() == Player::kNoScale) {
    Rect view{0, 0, 0, 0};
    player.GetHostViewRect(view);
    width = view.xmax - view.xmin;
    height = view.ymax - view.ymin;
    return;
  }
  MovieClip* level0 = player.FindLevel(0);
  const Rect& frame = (level0 ? *level0 : player.Level0()).FrameRect();
  // The frame's units are divided by 20, so a frame 11000 wide reports 550.
  width = (frame.xmax - frame.xmin) / 20;
  height = (frame.ymax - frame.ymin) / 20;
}

void Stage::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                    Value& result) {
  auto* player = static_cast<Player*>(core);
  if (!player) return;
  Context* heap = player->GetContext();
  const u32 index = NativeTable::IndexOf(callee);
  // Read once: the setters compare against this value and build the new word from it.
  const u32 word = player->StageModeWord();
  // Setters need an argument.
  if ((index == 2 || index == 4) && (!count || !arguments)) return;
  switch (index) {
    case 1: {
      const u32 mode = word & 0xF;
      // Modes above 3 have no name here and read as an empty string.
      result.SetString(heap, mode < 4 ? Player::ScaleModeName(mode) : "");
      break;
    }
    case 2: {
      char* text = player->ValueToString(arguments[0]);
      const s32 named = Player::ScaleModeFromName(text);
      MemFree(text);
      // A result of 0 or less, as well as a name that gives one, falls back to kShowAll.
      const u32 mode = named > 0 ? static_cast<u32>(named) : Player::kShowAll;
      // Setting the current mode again does nothing, which spares a new layout.
      if (mode != (word & 0xF)) {
        // Clears the low four bits for the new mode and keeps the alignment.
        player->SetScaleMode((word & ~0xFu) | mode);
        NotifyStageChange(*player);
      }
      break;
    }
    case 3: {
      char letters[5];
      AlignText(word, letters);
      result.SetString(heap, letters);
      break;
    }
    case 4: {
      char* text = player->ValueToString(arguments[0]);
      const u32 bits = AlignBits(text);
      MemFree(text);
      // Compared as bits, not text, so "TL" after "LT" is no change.
      if (bits != (word & 0xF0)) {
        if (InputManager* input = InputManager::For(*player)) input->ResetStageScroll();
        player->SetScaleMode((word & 0xFu) | bits);
        NotifyStageChange(*player);
      }
      break;
    }
    case 5: case 7: {
      s32 width = 0, height = 0;
      Size(*player, width, height);
      result.SetInteger(heap, index == 5 ? width : height);
      break;
    }
    // An index without a case leaves result untouched.
    default: break;
  }
}

}  // namespace Wisp
