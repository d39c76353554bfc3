// Device hooks: objects that stand in front of a device (or of another hook),
// look like it, and pass every call through. A hook takes the device's place in
// the device manager's update list; hooks stack, the outermost one holding the entry.
#pragma once

#include <type_traits>

#include "keel/input/gamepad.h"
#include "keel/input/interactivedevice.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/keyboard.h"
#include "keel/input/mouse.h"

namespace Keel {

// Stacks objects around an input device, each forwarding its calls to the next one inward until
// the device answers. The base template keeps the chain: neighbouring hooks are linked both ways,
// and the wrapped object is held twice, as an InteractiveDevice and as the interface I. The pad,
// keyboard and mouse hooks add the forwards of their interface, and a derived hook changes
// behaviour by overriding some of them. The hook without an outer neighbour takes the entry in the
// manager's update list, so updates enter there and run inward. The device must outlive its hooks.
template <class I>
class InteractiveDeviceHookBase : public InteractiveDeviceHook, public I {
 public:
  using Interface = I;

  // Over a device (an object with both the interface and the InteractiveDevice
  // part), or over another hook of the same interface.
  template <class Device>
  explicit InteractiveDeviceHookBase(Device* device)
      : m_WrappedDevice(static_cast<InteractiveDevice*>(device)), m_WrappedInterface(static_cast<I*>(device)) {
    // The static type of the pointer decides: a hook of the same interface is chained through
    // Attach and must not be null, anything else is wrapped as a plain device. The test has to be
    // constexpr because Attach(device) does not compile for a plain device.
    if constexpr (std::is_base_of_v<InteractiveDeviceHookBase, Device>) {
      Attach(device);
    } else if (m_WrappedDevice && m_WrappedDevice->GetID() != UNREGISTERED_DEVICE) {
      // An unregistered device has no entry to take over. The derived hook is not constructed yet,
      // so virtual calls made on this object now reach this class's versions.
      ReplaceEntry(this);
    }
  }
  InteractiveDeviceHookBase(const InteractiveDeviceHookBase&) = delete;
  InteractiveDeviceHookBase& operator=(const InteractiveDeviceHookBase&) = delete;
  // An outermost hook asks the wrapped object for its id here, so that object must still exist.
  ~InteractiveDeviceHookBase() override { Detach(); }

  // Puts this hook directly outside h.
  void Attach(InteractiveDeviceHookBase* h) {
    // A hook with neighbours leaves them first, so that they are joined to each other before its
    // own links are overwritten.
    if (m_InnerHook || m_OuterHook) Detach();
    m_InnerHook = h;
    // Must come before the next line, which replaces h's outer link; in the other order this hook
    // would become its own outer neighbour. With C around A, attaching B to A gives B the inner
    // hook A and the outer hook C.
    m_OuterHook = h->m_OuterHook;
    h->m_OuterHook = this;
    m_WrappedDevice = h;
    m_WrappedInterface = h;
    // Between two hooks the outermost one stays the same, so the update list is left alone and C
    // is simply made to wrap B. With no outer neighbour, this hook is the new outermost and takes
    // the entry.
    if (m_OuterHook) {
      m_OuterHook->m_WrappedDevice = this;
      m_OuterHook->m_WrappedInterface = this;
      m_OuterHook->m_InnerHook = this;
    } else if (GetID() != UNREGISTERED_DEVICE) {
      ReplaceEntry(this);
    }
  }

  // Takes this hook out of its chain; its own pointers stay as they were.
  void Detach() {
    if (m_InnerHook) m_InnerHook->m_OuterHook = m_OuterHook;
    if (m_OuterHook) {
      m_OuterHook->m_InnerHook = m_InnerHook;
      // Taking B out of device, A, B, C makes C wrap A. Taking A out of device, A, C leaves C
      // without an inner hook, so C wraps the device itself.
      if (m_InnerHook) {
        m_OuterHook->m_WrappedDevice = m_InnerHook;
        m_OuterHook->m_WrappedInterface = m_InnerHook;
      } else {
        m_OuterHook->m_WrappedDevice = m_WrappedDevice;
        m_OuterHook->m_WrappedInterface = m_WrappedInterface;
      }
    } else if (m_WrappedDevice && GetID() != UNREGISTERED_DEVICE) {
      // The outermost hook passes its entry to the next object inward: a hook if there is one,
      // else the device.
      if (m_InnerHook)
        ReplaceEntry(m_InnerHook);
      else
        ReplaceEntry(m_WrappedDevice);
    }
  }

  // InteractiveDevice part.
  bool IsA(const char* name) const override {
    // Tries its own name, then the base's, so a derived hook also answers to the names of its
    // bases. The wrapped object is not asked here.
    return SameClassName(name, "InteractiveDeviceHookBase") || InteractiveDeviceHook::IsA(name);
  }
  const char* GetClassName() const override { return "InteractiveDeviceHookBase"; }
  u8 GetID() const override { return m_WrappedDevice->GetID(); }
  bool IsConnected() const override { return m_WrappedDevice->IsConnected(); }
  void ResetState() override {
    if (m_WrappedDevice) m_WrappedDevice->ResetState();
  }
  void* GetPlatformState() override { return m_WrappedDevice->GetPlatformState(); }
  // Not forwarded: the answer is false and neither output is written. A caller that needs the ids
  // has to ask the object behind GetHookedDevice.
  bool GetVendorProductID(u16*, u16*) const override { return false; }
  InteractiveDevice* GetCompanionDevice(u32 flags) override { return m_WrappedDevice->GetCompanionDevice(flags); }
  // One call on the outermost hook reaches the device once. If an inner hook had an entry as well,
  // the device would be updated twice in a round.
  void Update(u32 timeMs) override { m_WrappedDevice->Update(timeMs); }
  u32 UpdateConnection(u32 timeMs) override { return m_WrappedDevice->UpdateConnection(timeMs); }
  void SetID(u8 id) override { m_WrappedDevice->SetID(id); }
  // Goes one layer inward, which may be another hook: in device, A, B, hook B returns A and A
  // returns the device.
  InteractiveDevice* GetHookedDevice() override { return m_WrappedDevice; }

  InteractiveDeviceHookBase* GetInnerHook() const { return m_InnerHook; }
  InteractiveDeviceHookBase* GetOuterHook() const { return m_OuterHook; }

 protected:
  // Fetch it for each call rather than keeping it, since Attach or Detach on a neighbour can
  // change the pointer.
  I* Wrapped() const { return m_WrappedInterface; }

 private:
  // Without a live manager there is no update list to mend, and the links between the hooks change
  // alone.
  static void ReplaceEntry(InteractiveDevice* device) {
    if (KEEL_IS_LIVE(InteractiveDeviceManager)) InteractiveDeviceManager::s_Instance->ReplaceUpdateEntry(device);
  }

  // The same object as m_WrappedInterface seen through another base, so the two must change
  // together. It can be a hook, whereas m_InnerHook is null when the plain device comes next.
  InteractiveDevice* m_WrappedDevice;
  InteractiveDeviceHookBase* m_InnerHook = nullptr;
  InteractiveDeviceHookBase* m_OuterHook = nullptr;
  I* m_WrappedInterface;
};

// The pad hook: every pad operation goes to the wrapped pad.
class GamePadHook : public InteractiveDeviceHookBase<GamePadInterface> {
 public:
  using Base = InteractiveDeviceHookBase<GamePadInterface>;
  // A template so that the caller's pointer type reaches the base constructor, which needs it to
  // tell a hook from a device and to find both parts of the object.
  template <class Device>
  explicit GamePadHook(Device* device) : Base(device) {}

  const char* GetClassName() const override { return "GamePadHook"; }
  bool IsA(const char* name) const override { return SameClassName(name, "GamePadHook") || Base::IsA(name); }

  const PadCapabilities& GetCapabilities() const override { return Wrapped()->GetCapabilities(); }
  // The callback is handed to the wrapped pad, so it bypasses this hook: readings that a derived
  // hook alters are not altered for the callback. The same holds for the change sinks below.
  void SetChangeCallback(const PadChangeCallback& c) override { Wrapped()->SetChangeCallback(c); }
  bool IsButtonDownAlt(u32 b) const override { return Wrapped()->IsButtonDownAlt(b); }
  // Each query is forwarded separately. A derived hook that overrides this one alone leaves
  // GetButtonValue and GetState giving the wrapped pad's readings.
  bool IsButtonDown(u32 b) const override { return Wrapped()->IsButtonDown(b); }
  u8 GetButtonValue(u32 b) const override { return Wrapped()->GetButtonValue(b); }
  PadVec2 GetStick(u32 s) const override { return Wrapped()->GetStick(s); }
  PadVec2 GetPair0() const override { return Wrapped()->GetPair0(); }
  f32 GetScalar1() const override { return Wrapped()->GetScalar1(); }
  PadVec3 GetAcceleration(u32 a, u32 u) const override { return Wrapped()->GetAcceleration(a, u); }
  PadVec3 GetAccelerationRaw(u32 a) const override { return Wrapped()->GetAccelerationRaw(a); }
  PadVec2 GetPair1() const override { return Wrapped()->GetPair1(); }
  PadVec4 GetQuad1() const override { return Wrapped()->GetQuad1(); }
  PadVec4 GetQuad0() const override { return Wrapped()->GetQuad0(); }
  f32 GetScalar0() const override { return Wrapped()->GetScalar0(); }
  bool GetFlagA() const override { return Wrapped()->GetFlagA(); }
  bool GetFlagB() const override { return Wrapped()->GetFlagB(); }
  PadVec3 GetAngularSpeed(u32 u) const override { return Wrapped()->GetAngularSpeed(u); }
  PadVec3 GetAngularSpeedRaw() const override { return Wrapped()->GetAngularSpeedRaw(); }
  PadVec3 GetAngularSpeedAt(u32 i, u32 u) const override { return Wrapped()->GetAngularSpeedAt(i, u); }
  PadVec3 GetAngularSpeedAtRaw(u32 i) const override { return Wrapped()->GetAngularSpeedAtRaw(i); }
  PadVec3 GetVectorA(u32 i) const override { return Wrapped()->GetVectorA(i); }
  PadVec3 GetVectorB(u32 i) const override { return Wrapped()->GetVectorB(i); }
  PadVec3 GetMatrixOrigin() const override { return Wrapped()->GetMatrixOrigin(); }
  PadMatrix33 GetMatrix() const override { return Wrapped()->GetMatrix(); }
  bool Placeholder24() const override { return Wrapped()->Placeholder24(); }
  bool Placeholder25(bool v) const override { return Wrapped()->Placeholder25(v); }
  bool Placeholder26() const override { return Wrapped()->Placeholder26(); }
  // Thresholds, dead zones and saturation are set on the wrapped pad, not in the hook, so taking
  // the hook away does not undo them.
  void SetPressThreshold(u8 t) override { Wrapped()->SetPressThreshold(t); }
  u8 GetPressThreshold() const override { return Wrapped()->GetPressThreshold(); }
  void SetAxisDeadZone(u32 s, const PadVec2& v) override { Wrapped()->SetAxisDeadZone(s, v); }
  void SetAxisDeadZoneAll(const PadVec2& v) override { Wrapped()->SetAxisDeadZoneAll(v); }
  bool SetRadialDeadZone(u32 s, f32 v) override { return Wrapped()->SetRadialDeadZone(s, v); }
  bool SetRadialDeadZoneAll(f32 v) override { return Wrapped()->SetRadialDeadZoneAll(v); }
  void SetAxisSaturation(u32 s, const PadVec2& v) override { Wrapped()->SetAxisSaturation(s, v); }
  void SetAxisSaturationAll(const PadVec2& v) override { Wrapped()->SetAxisSaturationAll(v); }
  void Placeholder35() override { Wrapped()->Placeholder35(); }
  void Placeholder36() override { Wrapped()->Placeholder36(); }
  void SetVibration(u32 a, u32 b, u32 c, u32 d) override { Wrapped()->SetVibration(a, b, c, d); }
  void SetMotor0(u32 s, u32 d) override { Wrapped()->SetMotor0(s, d); }
  void SetMotor1(u32 s, u32 d) override { Wrapped()->SetMotor1(s, d); }
  void EnableVibration(bool e) override { Wrapped()->EnableVibration(e); }
  void StopVibration() override { Wrapped()->StopVibration(); }
  ControllerScheme* GetControllerScheme() override { return Wrapped()->GetControllerScheme(); }
  void SetControllerScheme(const ControllerScheme* s) override { Wrapped()->SetControllerScheme(s); }
  void AddChangeSink(const PadChangeDelegate& s) override { Wrapped()->AddChangeSink(s); }
  bool RemoveChangeSink(const PadChangeDelegate& s) override { return Wrapped()->RemoveChangeSink(s); }
  // Clears the sinks of the wrapped pad, not just those added through this hook.
  void ClearChangeSinks() override { Wrapped()->ClearChangeSinks(); }
  u8 GetPortIndex() const override { return Wrapped()->GetPortIndex(); }
  bool Placeholder48() const override { return Wrapped()->Placeholder48(); }
  void* Placeholder49() const override { return Wrapped()->Placeholder49(); }
  void Placeholder50() override { Wrapped()->Placeholder50(); }
  bool Placeholder51() const override { return Wrapped()->Placeholder51(); }
  bool Placeholder52() const override { return Wrapped()->Placeholder52(); }
  void* Placeholder53() const override { return Wrapped()->Placeholder53(); }
  bool Placeholder54() const override { return Wrapped()->Placeholder54(); }
  // A writable reference from the wrapped pad, not a copy. A derived hook that must show other
  // values needs a PadState of its own to return.
  PadState& GetState() override { return Wrapped()->GetState(); }
};

// The keyboard hook: MapKey and the three lock queries are left to the hook
// classes that are made (the time-filtered keyboard supplies them).
class KeyboardHook : public InteractiveDeviceHookBase<KeyboardInterface> {
 public:
  using Base = InteractiveDeviceHookBase<KeyboardInterface>;
  template <class Device>
  explicit KeyboardHook(Device* device) : Base(device) {}

  const char* GetClassName() const override { return "KeyboardHook"; }
  bool IsA(const char* name) const override { return SameClassName(name, "KeyboardHook") || Base::IsA(name); }

  bool IsKeyDown(u32 key) const override { return Wrapped()->IsKeyDown(key); }
  u8 GetKeyValue(u32 key) const override { return Wrapped()->GetKeyValue(key); }
  String& GetKeyNameAlt(String& out, u32 key) override { return Wrapped()->GetKeyNameAlt(out, key); }
  String& GetKeyName(String& out, u32 key) override { return Wrapped()->GetKeyName(out, key); }
  WString& GetTextInput(WString& out, u32 key) override { return Wrapped()->GetTextInput(out, key); }
  bool Placeholder5(u32 value) override { return Wrapped()->Placeholder5(value); }
  u32 GetTag() const override { return Wrapped()->GetTag(); }
  // Hands out the wrapped keyboard's own table, so a hook that filters IsKeyDown has to override
  // this too, or readers of the table see unfiltered keys.
  const KeyStates& GetKeyStates() const override { return Wrapped()->GetKeyStates(); }
};

class MouseHook : public InteractiveDeviceHookBase<MouseInterface> {
 public:
  using Base = InteractiveDeviceHookBase<MouseInterface>;
  template <class Device>
  explicit MouseHook(Device* device) : Base(device) {}

  const char* GetClassName() const override { return "MouseHook"; }
  bool IsA(const char* name) const override { return SameClassName(name, "MouseHook") || Base::IsA(name); }

  // Calls this hook's own virtual IsButtonDown, so a derived hook that overrides that one changes
  // both queries.
  bool IsButtonDownAlt(u32 b) const override { return IsButtonDown(b); }
  bool IsButtonDown(u32 b) const override { return Wrapped()->IsButtonDownAlt(b); }
  void GetMovement(f32& x, f32& y) const override { Wrapped()->GetMovement(x, y); }
  void GetPosition(f32& x, f32& y) const override { Wrapped()->GetPosition(x, y); }
  s32 GetWheel() const override { return Wrapped()->GetWheel(); }
  // All four values are f32, so a swapped pair would still compile; keep the order t, b, l, r here
  // and in GetRectangle.
  void SetRectangle(f32 t, f32 b, f32 l, f32 r) override { Wrapped()->SetRectangle(t, b, l, r); }
  void GetRectangle(f32& t, f32& b, f32& l, f32& r) const override { Wrapped()->GetRectangle(t, b, l, r); }
  // Points at the wrapped mouse's button bytes, which an override of IsButtonDown does not affect.
  const u8* GetButtonStates() const override { return Wrapped()->GetButtonStates(); }
};

}  // namespace Keel
