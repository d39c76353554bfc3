// The input layer's state, its start, reset and end, device arrival and removal,
// the default controller scheme and the per-frame step.
#include "engine/io/input.h"

#include <new>

#include "engine/base/error/interface.h"
#include "engine/base/timer/timer.h"
#include "engine/io/inputstate.h"
#include "engine/io/services.h"
#include "input/ms_pc/keyboard_ps.h"
#include "input/ms_pc/mouse_ps.h"
#include "keel/core/basenotifier.h"
#include "keel/input/controllerscheme.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "keel/core/memalloc.h"

namespace io {

using namespace Keel;

// Shared by all functions of the layer. The hooks in it are owned here: they are made when a
// device arrives and destroyed when it leaves or at Shutdown, and a null pointer means no device.
State g_State;

namespace {

// Returns null when the allocation fails. The hook is built in place in a block from the library's
// allocator, so it must be ended with DeleteHook and not with delete.
template <class Hook, class Device>
Hook* NewHook(Device* device) {
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(Hook), 16, DefaultAllocator());
  return memory ? new (memory) Hook(device) : nullptr;
}

// Hooks are destroyed without freeing; their blocks go back to the library's allocator.
template <class Hook>
void DeleteHook(Hook* hook) {
  if (!hook) return;
  hook->~Hook();
  MemFree(MEM_TAG_DELETE, hook, DefaultAllocator());
}

// The slot holds its own reference. AddRef comes before Release so that storing the object already
// in the slot cannot destroy it on the way. A null translator just empties the slot.
template <class T>
void Store(ControllerTranslator*& slot, T* translator) {
  if (translator) translator->AddRef();
  if (slot) slot->Release();
  slot = translator;
}

// The new object is not kept here: the code relies on the constructor making it available through
// Get. A call after Shutdown creates a fresh registry.
ListenerRegistry* Registry() {
  if (!ListenerRegistry::Get()) new ListenerRegistry;
  return ListenerRegistry::Get();
}

void ConnectedSink(InteractiveDevice* device) { OnDeviceConnected(device); }
void DisconnectedSink(InteractiveDevice* device) { OnDeviceDisconnected(device); }

}  // namespace

// Gives null both for a slot out of range and for an empty one, so callers need a single check.
LockableGamePad* GetPad(u32 slot) { return slot < kPadSlots ? g_State.pads[slot] : nullptr; }
TimeFilteredKeyboard* GetKeyboardHook() { return g_State.keyboard; }
TimeFilteredMouse* GetMouseHook() { return g_State.mouse; }

s32 JoystickPeekLastConnectionEvent(u32 slot) { return slot < kPadSlots ? g_State.lastEvent[slot] : 0; }

// Hands out an event once: after a connection the first call returns 2 and the next returns 0. The
// peek function leaves the event in place.
s32 JoystickPopLastConnectionEvent(u32 slot) {
  if (slot >= kPadSlots) return 0;
  const s32 event = g_State.lastEvent[slot];
  g_State.lastEvent[slot] = PAD_EVENT_NONE;
  return event;
}

void Init() {
  Registry();
  NotifyKeyboardListeners();
  // Has to come before the sinks are added, because a pad that arrives reads its slot's default
  // translators in ApplyDefaultScheme.
  ResetPads();
  MouseReset();
  if (!KEEL_IS_LIVE(InteractiveDeviceManager)) return;
  InteractiveDeviceManager* manager = InteractiveDeviceManager::s_Instance;
  const auto connected = InteractiveDeviceManager::DeviceSink::FromFunction(&ConnectedSink);
  const auto disconnected = InteractiveDeviceManager::DeviceSink::FromFunction(&DisconnectedSink);
  // The sinks stay in the manager after a shutdown: a later start must not add them twice.
  manager->RemoveDeviceSink(InteractiveDeviceManager::SINKS_CONNECTED, connected);
  manager->RemoveDeviceSink(InteractiveDeviceManager::SINKS_DISCONNECTED, disconnected);
  manager->AddDeviceSink(InteractiveDeviceManager::SINKS_CONNECTED, connected, true);
  manager->AddDeviceSink(InteractiveDeviceManager::SINKS_DISCONNECTED, disconnected);
}

// Keeps the hooks, sinks and translators; the pad settings return to their defaults only if input
// was off.
void Reset() {
  InputEnable();
  NotifyKeyboardListeners();
  MouseReset();
}

void Shutdown() {
  // Clearing the flag also makes the next InputEnable restore the pad defaults.
  InputDisable();
  // Device entries leave the registry while the keyboard hook still exists. The mouse is likewise
  // disabled before its hook is destroyed.
  ClearListeners();
  DeleteHook(g_State.keyboard);
  g_State.keyboard = nullptr;
  delete ListenerRegistry::Get();
  MouseDisable();
  DeleteHook(g_State.mouse);
  g_State.mouse = nullptr;
  for (LockableGamePad*& pad : g_State.pads) {
    DeleteHook(pad);
    pad = nullptr;
  }
}

void ResetPads() {
  InputEnable();
  BuildDefaultTranslators();
}

// Acts only when input goes from off to on. Repeated calls, such as the one for each arriving pad,
// therefore keep the button masks and stick switches that were set since.
void InputEnable() {
  if (g_State.inputEnabled) return;
  g_State.inputEnabled = 1;
  for (u32 n = 0; n < kPadSlots; ++n) {
    g_State.lastEvent[n] = PAD_EVENT_NONE;
    for (u32& e : g_State.stickEnabled[n]) e = 1;
    g_State.enabled[n] = 1;
    g_State.buttonMask[n] = 0xFFFFFFFF;
  }
}

void InputDisable() { g_State.inputEnabled = 0; }

void BuildDefaultTranslators() {
  // In each pair the device's code comes first and the pad button second: {9, 8} means that device
  // button 9 drives pad button 8.
  struct ButtonSource {
    s32 code;
    u32 button;
  };
  // Pad button -> DirectInput button; buttons without a source are made but not mapped.
  static const ButtonSource kButtons[] = {{2, 0}, {1, 1}, {3, 2}, {0, 3},  {9, 8},   {8, 10},
                                          {4, 11}, {6, 12}, {5, 13}, {7, 14}, {10, 15}, {11, 16}};
  for (u32 n = 0; n < kPadSlots; ++n) {
    DefaultScheme& scheme = g_State.schemes[n];
    for (u32 b = 0; b < PAD_BUTTON_COUNT; ++b) {
      Store(scheme.buttons[b], MemNew<ButtonTranslator>(DefaultAllocator(), b));
      // -1 marks a button as unmapped; the table below then overwrites the entries that have a
      // source.
      scheme.buttonCodes[b] = -1;
    }
    for (const ButtonSource& s : kButtons) scheme.buttonCodes[s.button] = s.code;
    // The hat supplies buttons 4 to 7, which is why the button table has no pair for them.
    Store(scheme.hat, MemNew<POVTranslator>(DefaultAllocator(), 6u, 7u, 4u, 5u));
    scheme.hatCode = JoySource::rgdwPOV0;
    Store(scheme.sticks[0], MemNew<StickInput>(DefaultAllocator(), 0u, 0u, false));
    Store(scheme.sticks[1], MemNew<StickInput>(DefaultAllocator(), 0u, 1u, true));
    Store(scheme.sticks[2], MemNew<StickInput>(DefaultAllocator(), 1u, 0u, false));
    Store(scheme.sticks[3], MemNew<StickInput>(DefaultAllocator(), 1u, 1u, true));
    // Codes and translators are paired by index: lX and lY feed the first stick, lZ and lRz the
    // second.
    scheme.stickCodes[0] = JoySource::lX;
    scheme.stickCodes[1] = JoySource::lY;
    scheme.stickCodes[2] = JoySource::lZ;
    scheme.stickCodes[3] = JoySource::lRz;
  }
}

// Gives a DirectInput pad the translators prepared for its slot; XInput pads keep the scheme they
// have. The pad must already be stored in its slot, since it is looked up through GetPad.
void ApplyDefaultScheme(u32 slot) {
  LockableGamePad* pad = GetPad(slot);
  if (!pad || pad->GetHookedDevice()->IsA("GamePadXInput")) return;
  if (!KEEL_IS_LIVE(ControllerSchemeRepository)) return;
  ControllerScheme* scheme = ControllerSchemeRepository::s_Instance->NewScheme();
  if (!scheme) return;
  const DefaultScheme& parts = g_State.schemes[slot];
  for (u32 b = 0; b < PAD_BUTTON_COUNT; ++b)
    if (parts.buttonCodes[b] >= 0) scheme->SetTranslator(static_cast<u32>(parts.buttonCodes[b]), parts.buttons[b]);
  // The sign is tested before the cast, as -1 would turn into code 4294967295.
  if (parts.hatCode >= 0) scheme->SetTranslator(static_cast<u32>(parts.hatCode), parts.hat);
  for (u32 i = 0; i < 4; ++i)
    if (parts.stickCodes[i] >= 0) scheme->SetTranslator(static_cast<u32>(parts.stickCodes[i]), parts.sticks[i]);
  pad->SetControllerScheme(scheme);  // the pad takes a copy
  ControllerScheme::Destroy(scheme);
}

// A pad takes the lowest free slot, so a pad plugged in after slot 0 was vacated becomes pad 0
// even if slot 1 is in use. With all ten slots taken it is ignored. One keyboard and one mouse are
// hooked at a time, and further ones are passed over.
void OnDeviceConnected(InteractiveDevice* device) {
  if (!device) return;
  if (device->IsA("GamePad")) {
    u32 slot = kPadSlots;
    for (u32 n = 0; n < kPadSlots; ++n)
      if (!g_State.pads[n]) {
        slot = n;
        break;
      }
    if (slot == kPadSlots) return;
    GamePad* pad = dynamic_cast<GamePad*>(device);
    LockableGamePad* hook = pad ? NewHook<LockableGamePad>(pad) : nullptr;
    g_State.pads[slot] = hook;
    if (hook) {
      hook->SetAxisDeadZone(0, {0.0f, 0.0f});
      hook->SetAxisSaturation(0, {1.0f, 1.0f});
      hook->SetAxisDeadZone(1, {0.0f, 0.0f});
      hook->SetAxisSaturation(1, {1.0f, 1.0f});
      ApplyDefaultScheme(slot);
    }
    g_State.kind[slot] = device->IsA("GamePadXInput") ? PAD_KIND_XINPUT : PAD_KIND_DIRECTINPUT;
    g_State.present[slot] = 1;
    // Must precede the event below: when input was off, this call resets every slot's last event
    // and would erase it.
    InputEnable();
    g_State.lastEvent[slot] = PAD_EVENT_CONNECTED;
    return;
  }
  if (!g_State.keyboard && device->IsA("Keyboard")) {
    auto* keyboard = dynamic_cast<Keyboard*>(device);
    g_State.keyboard = keyboard ? NewHook<EngineKeyboard>(keyboard) : nullptr;
    if (g_State.keyboard) g_State.keyboard->Placeholder5(19);
    // The registry is told only now, because the call made in Init does nothing while there is no
    // keyboard hook.
    NotifyKeyboardListeners();
    return;
  }
  if (!g_State.mouse && device->IsA("Mouse")) {
    auto* mouse = dynamic_cast<Mouse*>(device);
    g_State.mouse = mouse ? NewHook<TimeFilteredMouse>(mouse) : nullptr;
    MouseReset();
  }
}

void OnDeviceDisconnected(InteractiveDevice* device) {
  if (!device) return;
  if (device->IsA("GamePad")) {
    for (u32 n = 0; n < kPadSlots; ++n) {
      LockableGamePad* hook = g_State.pads[n];
      // The hook is a different object from the reported device, so the two are matched by ID.
      if (!hook || hook->GetID() != device->GetID()) continue;
      g_State.kind[n] = PAD_KIND_GONE;
      DeleteHook(hook);
      // Only this slot is emptied; the other pads keep their numbers.
      g_State.pads[n] = nullptr;
      // A slot holds just its latest event, so a connection not yet read is replaced.
      g_State.lastEvent[n] = PAD_EVENT_DISCONNECTED;
      return;
    }
    return;
  }
  // The ID check keeps the hook when a second keyboard, which was never hooked, is unplugged.
  if (g_State.keyboard && device->IsA("Keyboard") && device->GetID() == g_State.keyboard->GetID()) {
    ClearListeners();
    DeleteHook(g_State.keyboard);
    g_State.keyboard = nullptr;
    return;
  }
  if (g_State.mouse && device->IsA("Mouse") && device->GetID() == g_State.mouse->GetID()) {
    MouseDisable();
    DeleteHook(g_State.mouse);
    g_State.mouse = nullptr;
  }
}

void Update() {
  // Scales to thousandths, so 2.5 becomes 2500. Going through s64 makes values above 4294967295
  // wrap around, where a direct conversion from floating point to u32 would be undefined.
  const u32 t = static_cast<u32>(static_cast<s64>(FrameTimer::GetLastUpdateTime() * 1000.0f));
  // Devices are stepped first so that the listeners and the mouse step work with this frame's
  // input.
  if (KEEL_IS_LIVE(InteractiveDeviceManager)) InteractiveDeviceManager::s_Instance->Update(t);
  DispatchListeners();
  MouseUpdate();
  error::Interface* errors = error::GetInterface();
  // The service pauses while the error interface captures input 0 or 1, and runs when there is no
  // such interface. The devices, listeners and mouse above are stepped in either case.
  if (!errors || (!errors->IsInputCaptured(1) && !errors->IsInputCaptured(0)))
    if (Implementation* service = Implementation::Get()) service->Update();
}

void ClearListeners() { Registry()->RemoveDeviceEntries(); }

void NotifyKeyboardListeners() {
  if (!g_State.keyboard) return;
  Registry()->NotifyKeyboard(g_State.keyboard);
}

void DispatchListeners() { Registry()->DispatchConnected(); }

}  // namespace io

namespace CoreWindowServices {
// The window argument is not used. Attaching again is harmless to the sinks, since Init removes
// them before adding them.
void Attach(void*) { io::Init(); }
}  // namespace CoreWindowServices
