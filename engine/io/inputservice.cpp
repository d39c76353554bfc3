// The input service: its two devices, the dead zone of GetStick, the text queue and
// the frame step.
#include <cmath>
#include <cstring>
#include <new>

#include "engine/io/input.h"
#include "engine/io/services.h"
#include "input/ms_pc/keyboard_ps.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/string/keelbasicstring.h"

namespace io {

namespace {
using Guard = Keel::ScopedLock<Keel::CriticalSection>;
}  // namespace

Vector2 ApplyStickDeadZone(Vector2 raw, f32 deadZone) {
  const f32 length = std::sqrt(raw.x * raw.x + raw.y * raw.y);
  // A stick at rest, or one exactly on a dead zone of 1, would divide 0 by 0 below.
  if (length == 0.0f || deadZone >= length) return Vector2{0, 0};
  if (length > 1.0f) return Vector2{raw.x / length, raw.y / length};
  // Here the length is above the dead zone and at most 1, so the dead zone is below 1 and the
  // divisor is positive.
  const f32 scale = (length - deadZone) / ((1.0f - deadZone) * length);
  return Vector2{raw.x * scale, raw.y * scale};
}

// ---------------------------------------------------------------- pad device

bool PadDevice::IsHere(u32 index) { return JoystickHere(index, 0); }

bool PadDevice::IsStickHere(u32 index, u32 stick) { return JoystickStickHere(index, stick); }

void PadDevice::Enable(u32 index, u32 flag) { JoystickEnableSet(index, flag); }

void PadDevice::EnableAll(u32 flag) {
  for (u32 n = 0; n < kPadSlots; ++n) JoystickEnableSet(n, flag);
}

bool PadDevice::IsEnabled(u32 index) { return JoystickEnabled(index); }

Vector2 PadDevice::GetRawStick(u32 index, u32 stick) {
  Vector3 v{0, 0, 0};
  // Stick 2 would select the triggers in JoystickStickGet, so anything past 1 is turned into -1,
  // which falls through to its zero result.
  JoystickStickGet(index, stick < 2 ? static_cast<s32>(stick) : -1, &v);
  return Vector2{v.x, v.y};
}

bool PadDevice::ButtonPressed(u32 index, u32 button) { return JoystickButtonPressed(index, button); }
bool PadDevice::ButtonJustPressed(u32 index, u32 button) { return JoystickButtonJustPressed(index, button); }
bool PadDevice::ButtonJustReleased(u32 index, u32 button) { return JoystickButtonJustReleased(index, button); }

void PadDevice::SetRumble(u32 index, u32 motor, f32 speed, f32 duration) {
  JoystickRumbleSet(index, motor, speed, duration);
}

// ---------------------------------------------------------------- the service

com::ClassRecord Implementation::s_ClassRecord = {"io::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};

// With memory given, the object is built in place, so the storage must be aligned and hold at
// least sizeof(Implementation) bytes, the size in the class record. With null it comes from the
// heap.
com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

Implementation* Implementation::Get() { return static_cast<Implementation*>(s_ClassRecord.singleton); }

Implementation::Implementation() {
  m_Lock.Init();
  m_TextLock.Init();
  // Both locks must be initialised by now, because Update takes m_Lock and may take m_TextLock.
  // Text input is still off, so text waiting in the keyboard is thrown away here.
  Update();
}

Implementation::~Implementation() {
  m_TextLock.Destroy();
  m_Lock.Destroy();
}

u32 Implementation::GetDeviceLimit() { return kPadDeviceIndices; }

s32 Implementation::GetDeviceState(u32 index) {
  Guard guard(m_Lock);
  return index < kPadDeviceIndices && m_Pads.IsHere(index) ? 2 : 3;
}

u32 Implementation::GetDeviceIndex(u32) { return 0; }
s32 Implementation::GetFirstTouchId(u32) { return -1; }
s32 Implementation::GetSecondTouchId(u32) { return -1; }
s32 Implementation::GetPrimaryDeviceState() { return IsDeviceHere(0) ? 0 : -1; }

f32 Implementation::GetStickDeadZone() { return m_StickDeadZone; }
void Implementation::SetStickDeadZone(f32 value) { m_StickDeadZone = value; }

bool Implementation::IsDeviceHere(u32 index) {
  Guard guard(m_Lock);
  // The index is passed on as well because one PadDevice serves several slots. An index of 7 or
  // more reaches the inert device and answers false, so the methods that go through DeviceFor need
  // no range check.
  return DeviceFor(index).IsHere(index);
}

Vector2 Implementation::GetStick(u32 index, u32 stick) {
  Guard guard(m_Lock);
  // The raw stick has already passed the small fixed dead zone inside JoystickStickGet; the
  // service's adjustable one is applied on top of that.
  return ApplyStickDeadZone(DeviceFor(index).GetRawStick(index, stick), m_StickDeadZone);
}

bool Implementation::IsStickHere(u32 index, u32 stick) {
  Guard guard(m_Lock);
  return DeviceFor(index).IsStickHere(index, stick);
}

bool Implementation::HasPadInput() { return true; }

u32 Implementation::InertQuery15(u32) { return 0; }
u32 Implementation::InertQuery16(u32) { return 0; }
u32 Implementation::InertQuery17(u32) { return 0; }
u32 Implementation::InertQuery18(u32) { return 0; }
u32 Implementation::InertQuery19(u32) { return 0; }
u32 Implementation::InertQuery20(u32) { return 0; }
u32 Implementation::InertQuery21(u32) { return 0; }
u32 Implementation::InertQuery22(u32) { return 0; }

void Implementation::EnablePad(u32 index, u32 flag) {
  Guard guard(m_Lock);
  DeviceFor(index).Enable(index, flag);
}

void Implementation::EnableAllPads(u32 flag) {
  Guard guard(m_Lock);
  // Goes to the pad device directly, since there is no index to route by. Slots 7 to 9 are set as
  // well, though EnablePad can't reach them.
  m_Pads.EnableAll(flag);
}

bool Implementation::IsPadEnabled(u32 index) {
  Guard guard(m_Lock);
  return DeviceFor(index).IsEnabled(index);
}

u32 Implementation::ReadTouchSamples(s32, void*, u32) { return 0; }

u32 Implementation::InertQuery27(u32) { return 0; }
u32 Implementation::InertQuery28(u32) { return 0; }
u32 Implementation::InertQuery29(u32) { return 0; }
u32 Implementation::InertQuery30(u32) { return 0; }
u32 Implementation::InertQuery31(u32) { return 0; }
u32 Implementation::InertQuery32(u32) { return 0; }
u32 Implementation::InertQuery33(u32) { return 0; }
u32 Implementation::InertQuery34(u32) { return 0; }
u32 Implementation::InertQuery35(u32) { return 0; }
u32 Implementation::InertQuery36(u32) { return 0; }
u32 Implementation::InertQuery37(u32) { return 0; }
u32 Implementation::InertQuery38(u32) { return 0; }
u32 Implementation::InertQuery39(u32) { return 0; }

bool Implementation::ButtonPressed(u32 index, u32 button) {
  Guard guard(m_Lock);
  // button is one of the single-bit values JoystickButtonCode knows, not an index. A bit the pad's
  // mask removes, or a mix of bits that survives it, answers false.
  return DeviceFor(index).ButtonPressed(index, button);
}

bool Implementation::ButtonJustPressed(u32 index, u32 button) {
  Guard guard(m_Lock);
  return DeviceFor(index).ButtonJustPressed(index, button);
}

bool Implementation::ButtonJustReleased(u32 index, u32 button) {
  Guard guard(m_Lock);
  return DeviceFor(index).ButtonJustReleased(index, button);
}

bool Implementation::MouseButtonPressed(u32 button) {
  Guard guard(m_Lock);
  // The io:: prefix is needed: inside the class the plain name finds this method, which would then
  // call itself without end.
  return io::MouseButtonPressed(button);
}

bool Implementation::MouseButtonJustPressed(u32 button) {
  Guard guard(m_Lock);
  return io::MouseButtonJustPressed(button);
}

bool Implementation::MouseButtonJustReleased(u32 button) {
  Guard guard(m_Lock);
  return io::MouseButtonJustReleased(button);
}

Vector2 Implementation::GetMousePosition() {
  Vector3 position{0, 0, 0};
  MousePosGet(&position);
  return Vector2{position.x, position.y};
}

void Implementation::SetRumble(u32 index, u32 motor, f32 speed, f32 duration) {
  Guard guard(m_Lock);
  DeviceFor(index).SetRumble(index, motor, speed, duration);
}

void Implementation::InertCommand48(u32) {}
void Implementation::InertCommand49(u32) {}
bool Implementation::InertFlag50(u32) { return false; }
bool Implementation::InertFlag51(u32) { return false; }
bool Implementation::InertFlag52(u32) { return false; }
bool Implementation::InertFlag53(u32) { return false; }
bool Implementation::InertFlag54(u32) { return false; }
bool Implementation::InertFlag55(u32) { return false; }
bool Implementation::InertFlag56(u32) { return false; }
bool Implementation::InertFlag57(u32) { return false; }
bool Implementation::InertFlag58(u32) { return false; }

void Implementation::EnableTextInput() {
  Guard guard(m_TextLock);
  m_TextInput = 1;
  // Keeps characters left over from an earlier field out of the new one. A second call while input
  // is on empties the queue too.
  m_TextCount = 0;
}

void Implementation::DisableTextInput() {
  Guard guard(m_TextLock);
  m_TextInput = 0;
}

u32 Implementation::ReadText(char16_t* destination, u32 maximum) {
  Guard guard(m_TextLock);
  // A null destination consumes nothing: the queue stays as it was.
  if (!destination) return 0;
  const u32 n = m_TextCount < maximum ? m_TextCount : maximum;
  std::memcpy(destination, m_Text, n * sizeof(char16_t));
  // The two ranges can overlap, hence memmove. With 5 queued and a maximum of 3, three are copied
  // out, the last two move to the front and the count becomes 2. The count is lowered afterwards
  // because the move still needs the old value.
  std::memmove(m_Text, m_Text + n, (m_TextCount - n) * sizeof(char16_t));
  m_TextCount -= n;
  return n;
}

u32 Implementation::GetCharacterClass(u16 code) {
  switch (code) {
    case 8: return 0;
    case 9: return 1;
    case 13: return 2;
    case 27: return 3;
    default: return code < 32 ? 15 : 14;
  }
}

bool Implementation::HasTextInput() { return true; }
u32 Implementation::GetTextInputKind() { return 4; }

void Implementation::Update() {
  Guard guard(m_Lock);
  m_Pads.Update();
  if (!KEEL_IS_LIVE(InteractiveDeviceManager)) return;
  Keel::Keyboard* keyboard = Keel::InteractiveDeviceManager::s_Instance->GetKeyboard();
  if (!keyboard) return;
  // The keyboard's queue is emptied every step, so text typed while input is off
  // never reaches a later text field.
  Keel::WString typed;
  keyboard->GetText(typed, 0xFFFFFFFF);
  // Taken while m_Lock is still held. The other methods here hold just one of the two locks; one
  // that needs both must take them in this order or it can deadlock with this step.
  Guard textGuard(m_TextLock);
  if (!m_TextInput) return;
  // Stops at a null string, the terminator or a full queue. With 62 characters queued and 5 typed,
  // two are added and three are lost.
  for (const char16_t* c = typed.CStr(); c && *c && m_TextCount < kTextCapacity; ++c) m_Text[m_TextCount++] = *c;
}

u32 Implementation::QueuedTextCount() const {
  Guard guard(m_TextLock);
  return m_TextCount;
}

s32 Implementation::JoystickGetParameterI(u32, u32) { return 0; }
f32 Implementation::JoystickGetParameterF(u32, u32) { return 0.0f; }
void Implementation::JoystickGetParameterF2(u32, u32, f32* out) {
  if (out) out[0] = out[1] = 0.0f;
}
void Implementation::JoystickGetParameterF3(u32, u32, f32* out) {
  if (out) out[0] = out[1] = out[2] = 0.0f;
}
void Implementation::JoystickSetParameterI(u32, u32, s32) {}
void Implementation::JoystickSetParameterF(u32, u32, f32) {}
void Implementation::JoystickSetParameterF2(u32, u32, const f32*) {}
void Implementation::JoystickSetParameterF3(u32, u32, const f32*) {}
void Implementation::JoystickSetGyroAngles(u32, const f32*) {}
void Implementation::JoystickSetGyroBase(u32) {}

}  // namespace io
