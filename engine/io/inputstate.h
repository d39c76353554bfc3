// The input layer's process-wide state, shared by its start-up and its queries.
#pragma once

#include "engine/io/input.h"
#include "keel/input/gamepad.h"

namespace Keel {
class ControllerTranslator;
}

namespace io {

// The default controller scheme's parts of one pad slot; a code of -1 is unmapped.
struct DefaultScheme {
  Keel::ControllerTranslator* buttons[Keel::PAD_BUTTON_COUNT] = {};
  s32 buttonCodes[Keel::PAD_BUTTON_COUNT] = {};
  Keel::ControllerTranslator* hat = nullptr;
  s32 hatCode = -1;
  Keel::ControllerTranslator* sticks[4] = {};
  s32 stickCodes[4] = {-1, -1, -1, -1};
};

struct State {
  u32 inputEnabled = 0;
  Keel::LockableGamePad* pads[kPadSlots] = {};
  u32 present[kPadSlots] = {};
  s32 kind[kPadSlots] = {};
  s32 lastEvent[kPadSlots] = {};
  u32 enabled[kPadSlots] = {};
  u32 buttonMask[kPadSlots] = {};
  u32 stickEnabled[kPadSlots][3] = {};
  Keel::TimeFilteredKeyboard* keyboard = nullptr;
  Keel::TimeFilteredMouse* mouse = nullptr;
  // Mouse words.
  u32 mouseEnabled = 0;
  f32 mouseSensitivity = 1.0f;
  u32 mouseButtonMask = 0xFFFFFFFF;
  s32 wheel = 0;
  s32 wheelChange = 0;
  u32 displayWidth = 0, displayHeight = 0;
  u32 safeWidth = 0, safeHeight = 0;
  DefaultScheme schemes[kPadSlots];
};

extern State g_State;

}  // namespace io
