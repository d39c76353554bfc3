// The input tour: it plugs in a plain joystick at start-up and, after the world report, a game pad
// (the platform's virtual devices, seen like real ones), holds and releases the pad's A button,
// leans the joystick's X axis, holds a key and types a word through the virtual keyboard, then
// unplugs the pad; the input section says what the engine's input layer and input service saw.
#include <cstdio>
#include <string>

#include "app/tour/report.h"
#include "app/tour/tour.h"
#include "engine/io/input.h"
#include "engine/io/services.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "platform/input/virtualkeys.h"
#include "platform/input/virtualpads.h"

namespace tour {

namespace {

namespace vp = pinput::virtualpads;
namespace vk = pinput::virtualkeys;

constexpr s32 kHeldFrames = 4;         // the frames the pad's A button and the key are held
constexpr s32 kArrivalFrames = 120;    // the frames a device may take to reach its slot
constexpr u8 kKeyA = 0x1E;             // the DirectInput scan code of A
constexpr u32 kCallerKeyA = 0x41;      // A as the engine's callers name it
constexpr s16 kJoystickX = 16384;      // half the joystick's X travel
constexpr const char16_t* kTyped = u"abc";

enum class Step { kAttach, kArrive, kHold, kRelease, kType, kRead, kUnplug, kGone, kDone, kFailed };

// What the samples saw, taken frame by frame until the report at rest.
struct InputState {
  Step step = Step::kAttach;
  const char* failure = "";
  int pad = 0, joystick = 0;  // the virtual handles
  s32 padSlot = -1, joystickSlot = -1;
  s32 stepFrame = 0;          // the frame the current step started in
  s32 heldFrames = 0;         // frames the layer answered A pressed
  s32 serviceFrames = 0;      // frames the input service answered it pressed
  bool justPressed = false, justReleased = false;
  s32 padHeldMs = 0, keyHeldMs = 0;
  bool keyJustPressed = false;
  io::Vector3 stick{0, 0, 0};
  s32 joystickKind = 0, padKind = 0;
  std::string typed;
  s32 goneFrame = -1;
  s32 goneKind = 0, goneEvent = 0;
};
InputState g_Input;

void Fail(const char* why) {
  g_Input.failure = why;
  g_Input.step = Step::kFailed;
  vk::SetKey(kKeyA, false);
  vp::DetachAll();
}

// The slots of the attached devices: the XInput pad and the DirectInput joystick.
void FindSlots() {
  for (u32 n = 0; n < io::kPadSlots; ++n) {
    if (!io::GetPad(n)) continue;
    const s32 kind = io::JoystickTypeGet(n);
    if (kind == io::PAD_KIND_XINPUT && g_Input.padSlot < 0) g_Input.padSlot = static_cast<s32>(n);
    if (kind == io::PAD_KIND_DIRECTINPUT && g_Input.joystickSlot < 0) g_Input.joystickSlot = static_cast<s32>(n);
  }
}

void Next(Step step, s32 frame) {
  g_Input.step = step;
  g_Input.stepFrame = frame;
}

void Sample(s32 frame) {
  const u32 pad = static_cast<u32>(g_Input.padSlot);
  switch (g_Input.step) {
    case Step::kAttach:
      if (!g_Input.stepFrame) g_Input.stepFrame = frame;
      // The device-change thread hears arrivals through its window: the devices come once it has one.
      if (!Keel::InteractiveDeviceManager::s_Instance ||
          !Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread().GetWindow()) {
        if (frame - g_Input.stepFrame > kArrivalFrames) Fail("the device-change thread made no window");
        return;
      }
      g_Input.pad = vp::AttachGamePad(0x045E, 0x028E);
      if (!g_Input.pad || !g_Input.joystick) return Fail("the virtual devices could not be attached");
      Next(Step::kArrive, frame);
      return;
    case Step::kArrive:
      FindSlots();
      if (g_Input.padSlot >= 0 && g_Input.joystickSlot >= 0) {
        g_Input.padKind = io::JoystickTypeGet(static_cast<u32>(g_Input.padSlot));
        g_Input.joystickKind = io::JoystickTypeGet(static_cast<u32>(g_Input.joystickSlot));
        vp::SetButton(g_Input.pad, vp::kA, true);
        vp::SetAxis(g_Input.joystick, 0, kJoystickX);
        vk::SetKey(kKeyA, true);
        Next(Step::kHold, frame);
      } else if (frame - g_Input.stepFrame > kArrivalFrames) {
        static char why[96];
        std::snprintf(why, sizeof(why), "the virtual %s reached no slot",
                      g_Input.padSlot < 0 ? (g_Input.joystickSlot < 0 ? "pad and joystick" : "pad") : "joystick");
        Fail(why);
      }
      return;
    case Step::kHold:
      if (io::JoystickButtonPressed(pad, 0x1)) ++g_Input.heldFrames;
      if (io::Implementation* service = io::Implementation::Get())
        if (service->ButtonPressed(pad, 0x1)) ++g_Input.serviceFrames;
      g_Input.justPressed = g_Input.justPressed || io::JoystickButtonJustPressed(pad, 0x1);
      g_Input.keyJustPressed = g_Input.keyJustPressed || io::KeyboardKeyJustPressed(kCallerKeyA);
      if (frame - g_Input.stepFrame < kHeldFrames) return;
      if (Keel::LockableGamePad* hook = io::GetPad(pad))
        g_Input.padHeldMs = hook->GetHeldTime(io::JoystickButtonCode(pad, 0x1));
      if (Keel::TimeFilteredKeyboard* keyboard = io::GetKeyboardHook())
        g_Input.keyHeldMs = keyboard->GetHeldTime(io::KeyboardKeyCode(kCallerKeyA));
      io::JoystickStickGet(static_cast<u32>(g_Input.joystickSlot), 0, &g_Input.stick);
      vp::SetButton(g_Input.pad, vp::kA, false);
      vk::SetKey(kKeyA, false);
      Next(Step::kRelease, frame);
      return;
    case Step::kRelease:
      g_Input.justReleased = g_Input.justReleased || io::JoystickButtonJustReleased(pad, 0x1);
      if (frame - g_Input.stepFrame < 2) return;
      if (io::Implementation* service = io::Implementation::Get()) {
        service->EnableTextInput();
        vk::Type(kTyped);
        Next(Step::kType, frame);
      } else {
        Next(Step::kUnplug, frame);
      }
      return;
    case Step::kType:
      Next(Step::kRead, frame);
      return;
    case Step::kRead:
      if (io::Implementation* service = io::Implementation::Get()) {
        char16_t text[io::Implementation::kTextCapacity];
        const u32 count = service->ReadText(text, io::Implementation::kTextCapacity);
        for (u32 i = 0; i < count; ++i) g_Input.typed += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
        service->DisableTextInput();
      }
      Next(Step::kUnplug, frame);
      return;
    case Step::kUnplug:
      vp::Detach(g_Input.pad);
      g_Input.pad = 0;
      Next(Step::kGone, frame);
      return;
    case Step::kGone:
      if (!io::GetPad(pad)) {
        g_Input.goneFrame = frame;
        g_Input.goneKind = io::JoystickTypeGet(pad);
        g_Input.goneEvent = io::JoystickPopLastConnectionEvent(pad);
        vp::Detach(g_Input.joystick);
        g_Input.joystick = 0;
        Next(Step::kDone, frame);
      } else if (frame - g_Input.stepFrame > kArrivalFrames) {
        Fail("the unplugged pad stayed in its slot");
      }
      return;
    case Step::kDone:
    case Step::kFailed:
      return;
  }
}

const char* KindName(s32 kind) {
  switch (kind) {
    case io::PAD_KIND_XINPUT: return "XInput";
    case io::PAD_KIND_DIRECTINPUT: return "DirectInput";
    case io::PAD_KIND_GONE: return "gone";
    default: return "unused";
  }
}

void ReportInputSection() {
  ReportSection("input");
  if (g_Input.step == Step::kFailed) {
    ReportLine("input samples not run: %s", g_Input.failure);
    return;
  }
  if (g_Input.step != Step::kDone) {
    ReportLine("input samples not run: unfinished by the report");
    return;
  }
  ReportLine("game pad attached at slot %d (%s): button A held %d frames (%.3f s; the input service saw it pressed "
             "in %d), %s and %s; disconnected at frame %d, slot %s, last event %s",
             g_Input.padSlot, KindName(g_Input.padKind), g_Input.heldFrames, g_Input.padHeldMs / 1000.0,
             g_Input.serviceFrames, g_Input.justPressed ? "just pressed" : "never just pressed",
             g_Input.justReleased ? "just released" : "never just released", g_Input.goneFrame,
             KindName(g_Input.goneKind), g_Input.goneEvent == io::PAD_EVENT_DISCONNECTED ? "disconnected" : "other");
  ReportLine("joystick attached at slot %d (%s): axis X at %d of 32767 read as %.3f after translation through the "
             "default scheme (y %.3f)",
             g_Input.joystickSlot, KindName(g_Input.joystickKind), kJoystickX, g_Input.stick.x, g_Input.stick.y);
  ReportLine("keyboard: key A %s, held %.3f s after %d frames",
             g_Input.keyJustPressed ? "just pressed" : "never just pressed", g_Input.keyHeldMs / 1000.0, kHeldFrames);
  ReportLine("typed text \"%s\" through the virtual keyboard, read from the input service's queue",
             g_Input.typed.c_str());
}

class InputTour final : public Tour {
 public:
  // DirectInput devices are enumerated once, at the device manager's first update: the
  // joystick is plugged in before the engine starts, the pad (heard of at any time) later.
  void Install() override { g_Input.joystick = vp::AttachJoystick(0x046D, 0xC215, 3, 12, 1); }
  // The samples run in the frames after the world report, whose sections they leave alone
  // (the UI's input forwarder would hand the key on to the movie).
  bool ReportAtRest(s32 frame, bool lastFrame) override {
    if (g_Input.step != Step::kDone && g_Input.step != Step::kFailed && !lastFrame) {
      Sample(frame);
      return false;
    }
    ReportInputSection();
    return true;
  }
};

}  // namespace

Tour& InputTour() {
  static class InputTour tour;
  return tour;
}

}  // namespace tour
