// The input tour: it plugs in a plain joystick at start-up and, after the world report, a game pad
// (the platform's virtual devices, seen like real ones), holds and releases the pad's A button,
// pulls its triggers, leans the joystick's X axis and pushes its hat, holds a key and types a
// word through the virtual keyboard, rumbles the pad through the input service, then unplugs the
// pad and plugs it in again; the input section says what the engine's input layer and input
// service saw.
#include <cstdio>
#include <string>

#include "app/tour/report.h"
#include "app/tour/tour.h"
#include "engine/base/timer/timer.h"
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
// A virtual trigger rests at -32768 and is pulled all the way at 32767.
constexpr s16 kLeftTrigger = 32767;    // the left trigger pulled all the way
constexpr s16 kRightTrigger = 0;       // the right one half way
constexpr u8 kHatUpRight = 0x3;        // the stand-in's hat bits: up 1, right 2, down 4, left 8
constexpr f32 kRumbleLow = 0.5f, kRumbleHigh = 0.25f;  // the two motors' speeds
constexpr f32 kRumbleSeconds = 0.05f;
constexpr f32 kRumbleWaitSeconds = 2.0f;  // the longest wait for the motors to stop
// The pad bits of the hat's four directions, as the default scheme's hat translator presses them.
constexpr u32 kHatUp = 0x1000, kHatRight = 0x2000, kHatDown = 0x4000, kHatLeft = 0x8000;

enum class Step {
  kAttach, kArrive, kHold, kRelease, kType, kRead, kRumble, kRumbling, kUnplug, kGone, kReplug, kBack, kDone, kFailed
};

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
  io::Vector3 triggers{0, 0, 0};   // the pad's third stick: right trigger, left trigger
  u32 hatPressed = 0;              // hat bits pressed while the hat leant up and right
  u32 hatAfter = 0;                // hat bits still pressed after it was centred
  pinput::virtualpads::Rumble rumbleOn{0, 0, 0}, rumbleOff{0, 0, 0};
  s32 rumbleFrames = -1;           // frames until the stand-in heard both motors stop
  f32 rumbleStart = 0, rumbleSeconds = 0;  // the frame timer's time at the request, and after it
  s32 replugFrames = -1, replugSlot = -1, replugKind = 0, replugEvent = 0, replugState = 0;
  bool replugHere = false;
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
        vp::SetAxis(g_Input.pad, vp::kLeftTrigger, kLeftTrigger);
        vp::SetAxis(g_Input.pad, vp::kRightTrigger, kRightTrigger);
        vp::SetAxis(g_Input.joystick, 0, kJoystickX);
        vp::SetHat(g_Input.joystick, 0, kHatUpRight);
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
      io::JoystickStickGet(pad, 2, &g_Input.triggers);
      for (u32 bits : {kHatUp, kHatRight, kHatDown, kHatLeft})
        if (io::JoystickButtonPressed(static_cast<u32>(g_Input.joystickSlot), bits)) g_Input.hatPressed |= bits;
      vp::SetHat(g_Input.joystick, 0, 0);
      vp::SetButton(g_Input.pad, vp::kA, false);
      vk::SetKey(kKeyA, false);
      Next(Step::kRelease, frame);
      return;
    case Step::kRelease:
      g_Input.justReleased = g_Input.justReleased || io::JoystickButtonJustReleased(pad, 0x1);
      if (frame - g_Input.stepFrame < 2) return;
      for (u32 bits : {kHatUp, kHatRight, kHatDown, kHatLeft})
        if (io::JoystickButtonPressed(static_cast<u32>(g_Input.joystickSlot), bits)) g_Input.hatAfter |= bits;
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
      Next(Step::kRumble, frame);
      return;
    case Step::kRumble:
      // Both motors for a tenth of a second, through the service's device at the pad's index;
      // the pad stops each motor itself once its time is up.
      if (io::Implementation* service = io::Implementation::Get()) {
        service->SetRumble(pad, 0, kRumbleLow, kRumbleSeconds);
        service->SetRumble(pad, 1, kRumbleHigh, kRumbleSeconds);
        g_Input.rumbleOn = vp::LastRumble(g_Input.pad);
        g_Input.rumbleStart = FrameTimer::GetLastUpdateTime();
        Next(Step::kRumbling, frame);
      } else {
        Next(Step::kUnplug, frame);
      }
      return;
    case Step::kRumbling: {
      // The motors' time runs on the frame timer, so the wait is bounded in its time, not in frames.
      const vp::Rumble now = vp::LastRumble(g_Input.pad);
      const f32 waited = FrameTimer::GetLastUpdateTime() - g_Input.rumbleStart;
      if (!now.low && !now.high) {
        g_Input.rumbleOff = now;
        g_Input.rumbleFrames = frame - g_Input.stepFrame;
        g_Input.rumbleSeconds = waited;
        Next(Step::kUnplug, frame);
      } else if (waited > kRumbleWaitSeconds) {
        Fail("the pad's motors never stopped");
      }
      return;
    }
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
        Next(Step::kReplug, frame);
      } else if (frame - g_Input.stepFrame > kArrivalFrames) {
        Fail("the unplugged pad stayed in its slot");
      }
      return;
    case Step::kReplug:
      // The same pad plugged in again: the device manager hears of it like the first time.
      g_Input.pad = vp::AttachGamePad(0x045E, 0x028E);
      if (!g_Input.pad) return Fail("the game pad could not be plugged in again");
      Next(Step::kBack, frame);
      return;
    case Step::kBack:
      for (u32 n = 0; n < io::kPadSlots; ++n) {
        if (!io::GetPad(n) || io::JoystickTypeGet(n) != io::PAD_KIND_XINPUT) continue;
        g_Input.replugSlot = static_cast<s32>(n);
        g_Input.replugKind = io::JoystickTypeGet(n);
        g_Input.replugFrames = frame - g_Input.stepFrame;
        g_Input.replugEvent = io::JoystickPopLastConnectionEvent(n);
        if (io::Implementation* service = io::Implementation::Get()) {
          g_Input.replugState = service->GetDeviceState(n);
          g_Input.replugHere = service->IsDeviceHere(n);
        }
        vp::Detach(g_Input.pad);
        vp::Detach(g_Input.joystick);
        g_Input.pad = g_Input.joystick = 0;
        Next(Step::kDone, frame);
        return;
      }
      if (frame - g_Input.stepFrame > kArrivalFrames) Fail("the pad plugged in again reached no slot");
      return;
    case Step::kDone:
    case Step::kFailed:
      return;
  }
}

const char* EventName(s32 event) {
  switch (event) {
    case io::PAD_EVENT_CONNECTED: return "connected";
    case io::PAD_EVENT_DISCONNECTED: return "disconnected";
    case io::PAD_EVENT_NONE: return "none";
    default: return "other";
  }
}

// The hat bits pressed, as directions ("none" when none is).
std::string HatNames(u32 bits) {
  std::string names;
  const struct {
    u32 bit;
    const char* name;
  } kNames[] = {{kHatUp, "up"}, {kHatRight, "right"}, {kHatDown, "down"}, {kHatLeft, "left"}};
  for (const auto& n : kNames)
    if (bits & n.bit) names += (names.empty() ? "" : " and ") + std::string(n.name);
  return names.empty() ? "none" : names;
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
             KindName(g_Input.goneKind), EventName(g_Input.goneEvent));
  ReportLine("game pad triggers: left at %d, right at %d (from -32768 at rest to 32767) read as %.3f and %.3f on "
             "the pad's third stick",
             kLeftTrigger, kRightTrigger, g_Input.triggers.y, g_Input.triggers.x);
  ReportLine("rumble through the input service: motor 0 at %.2f and motor 1 at %.2f for %.3f s reached the pad as "
             "speeds %u and %u (%d request(s)); both motors stopped after %d frame(s), %.3f s of the frame timer "
             "(%d request(s) in all)",
             kRumbleLow, kRumbleHigh, kRumbleSeconds, g_Input.rumbleOn.low, g_Input.rumbleOn.high,
             g_Input.rumbleOn.count, g_Input.rumbleFrames, g_Input.rumbleSeconds, g_Input.rumbleOff.count);
  ReportLine("game pad plugged in again: back at slot %d (%s) after %d frame(s), last event %s; the input service "
             "sees it %s (device state %d)",
             g_Input.replugSlot, KindName(g_Input.replugKind), g_Input.replugFrames, EventName(g_Input.replugEvent),
             g_Input.replugHere ? "here" : "absent", g_Input.replugState);
  ReportLine("joystick attached at slot %d (%s): axis X at %d of 32767 read as %.3f after translation through the "
             "default scheme (y %.3f)",
             g_Input.joystickSlot, KindName(g_Input.joystickKind), kJoystickX, g_Input.stick.x, g_Input.stick.y);
  ReportLine("joystick hat pushed up and right: the default scheme pressed %s; centred, %s pressed",
             HatNames(g_Input.hatPressed).c_str(), HatNames(g_Input.hatAfter).c_str());
  ReportLine("keyboard: key A %s, held %.3f s after %d frames",
             g_Input.keyJustPressed ? "just pressed" : "never just pressed", g_Input.keyHeldMs / 1000.0, kHeldFrames);
  ReportLine("typed text \"%s\" through the virtual keyboard, read from the input service's queue",
             g_Input.typed.c_str());
  // The core library reads controller schemes from a file, but nothing in the engine or this
  // program names such a file: the built-in schemes serve every pad.
  ReportLine("controller-scheme file: none loaded: no caller of the scheme loader exists in the engine or the "
             "program, so the built-in schemes serve every pad");
}

class InputTour final : public Tour {
 public:
  // DirectInput devices are enumerated once, at the device manager's first update: the
  // joystick is plugged in before the engine starts, the pad (heard of at any time) later.
  void Install() override { g_Input.joystick = vp::AttachJoystick(0x046D, 0xC215, 3, 12, 1); }
  // The samples run in the frames after the world report, whose sections they leave alone
  // (the UI's input forwarder would hand the key on to the movie). The section waits for the
  // earlier tours' (the sound at the end), whose frame counts vary as the rumble's do.
  bool ReportAtRest(s32 frame, bool lastFrame) override {
    if (g_Input.step != Step::kDone && g_Input.step != Step::kFailed && !lastFrame) {
      Sample(frame);
      return false;
    }
    if (!EarlierToursReportedAtRest(this) && !lastFrame) return false;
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
