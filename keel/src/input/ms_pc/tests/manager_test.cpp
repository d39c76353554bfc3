/*
 * Exercises the device manager as a whole against virtual controllers: identifiers, the
 * DirectInput scan, XInput slots, sinks, hooks and vibration. Most tests attach controllers first,
 * then start the library and step it with Update, while free functions used as sinks record events
 * in globals for later checks. The window tests run a real device-change thread, so they wait for
 * its window in bounded loops and stop it before the library shuts down. The last test works on a
 * pad and a host library without starting the manager.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../../core/tests/capture.h"
#include "input/ms_pc/gamepadwin.h"
#include "input/ms_pc/gamepadxinput.h"
#include "input/ms_pc/hostpadlibrary.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/core/initializer.h"
#include "keel/input/controllerscheme.h"
#include "keel/input/interactivedevicemanager.h"
#include "platform/input/virtualpads.h"

using namespace Keel;
namespace vp = pinput::virtualpads;
using Manager = InteractiveDeviceManager;

namespace {

// Records the connection state at the moment of the call, because it can differ from the state
// once the update is over.
struct Seen {
  char kind;  // 'r' registered, 'c' connected, 'd' disconnected, 'u' unregistered
  InteractiveDevice* device;
  bool connectedAtCall;
};
std::vector<Seen> g_Events;
std::vector<std::string> g_Messages;

void OnRegistered(InteractiveDevice* d) { g_Events.push_back({'r', d, d->IsConnected()}); }
void OnConnected(InteractiveDevice* d) { g_Events.push_back({'c', d, d->IsConnected()}); }
void OnDisconnected(InteractiveDevice* d) { g_Events.push_back({'d', d, d->IsConnected()}); }
void OnUnregistered(InteractiveDevice* d) { g_Events.push_back({'u', d, d->IsConnected()}); }
void OnMessage(u32, const char* text) { g_Messages.push_back(text); }

// Counts calls, so a test can tell one change report from several.
int g_PadChanges = 0;
void OnPadChange(GamePadInterface*, u8) { ++g_PadChanges; }

// A device that answers what the test tells it.
class FakeDevice : public InteractiveDevice {
 public:
  u8 GetID() const override { return id; }
  bool IsConnected() const override { return connected; }
  void ResetState() override {}
  void Update(u32) override { ++updates; }
  u32 UpdateConnection(u32) override { return nextFlags; }
  void SetID(u8 value) override { id = value; }
  u8 id = UNREGISTERED_DEVICE;
  bool connected = false;
  // Returned by UpdateConnection unchanged, so a test chooses which transition the manager sees.
  // It is independent of the connected field.
  u32 nextFlags = 0;
  int updates = 0;
};

// Forwards everything to the wrapped device and counts the calls. That shows whether the manager
// drives the hook or goes past it to the device.
class FakeHook : public InteractiveDeviceHook {
 public:
  explicit FakeHook(InteractiveDevice* d) : device(d) {}
  u8 GetID() const override { return device->GetID(); }
  bool IsConnected() const override { return device->IsConnected(); }
  void ResetState() override {}
  void Update(u32 t) override {
    ++updates;
    device->Update(t);
  }
  u32 UpdateConnection(u32 t) override {
    ++polls;
    return device->UpdateConnection(t);
  }
  void SetID(u8 value) override { device->SetID(value); }
  // Lets the manager get from the update entry back to the device that events should name.
  InteractiveDevice* GetHookedDevice() override { return device; }
  InteractiveDevice* device;
  int updates = 0, polls = 0;
};

// Starts the library with the given virtual controllers attached, and listens.
struct Library : ::testing::Test {
  void Start() {
    // The event lists are globals and would otherwise carry over from the previous test.
    g_Events.clear();
    g_Messages.clear();
    KeelStartUp();
    manager = KEEL_GOBJ(InteractiveDeviceManager);
    // The sinks are added after start-up, so the registration of keyboard and mouse is not
    // recorded.
    manager->AddDeviceSink(Manager::SINKS_REGISTERED, Manager::DeviceSink::FromFunction(&OnRegistered));
    manager->AddDeviceSink(Manager::SINKS_CONNECTED, Manager::DeviceSink::FromFunction(&OnConnected));
    manager->AddDeviceSink(Manager::SINKS_DISCONNECTED, Manager::DeviceSink::FromFunction(&OnDisconnected));
    manager->AddDeviceSink(Manager::SINKS_UNREGISTERED, Manager::DeviceSink::FromFunction(&OnUnregistered));
    manager->AddMessageSink(Manager::MessageSink::FromFunction(&OnMessage));
  }
  void TearDown() override {
    // The manager is null when a test stopped before Start, and then there is no library to shut
    // down.
    if (manager) KeelShutdown();
    vp::DetachAll();
  }
  InteractiveDeviceManagerShadow& Shadow() { return *manager->GetShadow(); }
  Manager* manager = nullptr;
};

// Adds the comparison result, which is 1 for a match and 0 otherwise.
int Count(char kind) {
  int n = 0;
  for (const Seen& e : g_Events) n += e.kind == kind;
  return n;
}

}  // namespace

TEST_F(Library, IdentifiersFollowRegistrationOrderAndAreNeverReused) {
  // The attach functions return a handle, and 0 would mean that the virtual controller was not
  // made. Attached before Start, these controllers are found by the first update.
  ASSERT_NE(0, vp::AttachJoystick(0x0925, 0x8866, 4, 12, 1));
  for (int i = 0; i < 3; ++i) ASSERT_NE(0, vp::AttachGamePad(0x045E, 0x028E));
  Start();
  manager->Update(0);
  // Keyboard 0 and mouse 1 come first, registered at start-up.
  ASSERT_EQ(6u, manager->GetDeviceCount());
  EXPECT_TRUE(manager->GetDevice(0)->IsA("Keyboard"));
  EXPECT_TRUE(manager->GetDevice(2)->IsA("GamePadWin"));
  GamePadXInput* slot2 = Shadow().GetXInputPad(2);
  ASSERT_NE(nullptr, slot2);
  // Keyboard 0, mouse 1, joystick 2, then XInput slots 0, 1 and 2 as 3, 4 and 5. The joystick
  // comes first because the DirectInput scan runs before the XInput probe.
  EXPECT_EQ(5, slot2->GetID()) << "the pad at user index 2 takes the next free identifier";
  EXPECT_EQ(2, slot2->GetPortIndex());
  EXPECT_TRUE(g_Messages.empty()) << "0925:8866 has a built-in scheme";

  GamePadXInput* slot0 = Shadow().GetXInputPad(0);
  manager->UnregisterDevice(slot0);
  EXPECT_EQ(InteractiveDevice::UNREGISTERED_DEVICE, slot0->GetID());
  // The freed identifier leaves an empty entry in both tables instead of moving the later devices
  // down.
  EXPECT_EQ(nullptr, manager->GetDevice(3));
  EXPECT_EQ(nullptr, manager->GetUpdateEntry(3));
  EXPECT_EQ(1, Count('u'));
  FakeDevice fake;
  manager->RegisterDevice(&fake);
  // The new device gets 6, although 3 has become free.
  EXPECT_EQ(6, fake.GetID());
  manager->UnregisterDevice(&fake);

  KeelTest::AssertCapture capture;
  EXPECT_EQ(nullptr, manager->GetDevice(9)) << "past the table: reported, answered empty";
  // This pad already has an identifier, so registering it again is the second of the two reports.
  manager->RegisterDevice(slot2);
  EXPECT_EQ(2u, capture.reports().size());
  EXPECT_EQ("pad->GetID() == InteractiveDevice::UNREGISTERED_DEVICE", capture.reports()[1].condition);
}

// The XInput pad must not turn up a second time through DirectInput. Keyboard, mouse, one
// DirectInput pad and one XInput pad make the four devices.
TEST_F(Library, XInputPadsAreNotAlsoDirectInputPadsAndUnknownControllersSayOnce) {
  ASSERT_NE(0, vp::AttachGamePad(0x045E, 0x028E));
  ASSERT_NE(0, vp::AttachJoystick(0x1234, 0x5678, 2, 4, 0));
  Start();
  manager->Update(0);
  ASSERT_EQ(4u, manager->GetDeviceCount());
  EXPECT_EQ(1u, Shadow().GetDirectInputPadCount());
  GamePadWin* unknown = Shadow().GetDirectInputPad(0);
  u16 vendor = 0, product = 0;
  ASSERT_TRUE(unknown->GetVendorProductID(&vendor, &product));
  EXPECT_EQ(0x1234, vendor);
  EXPECT_EQ(0x5678, product);
  ASSERT_EQ(1u, g_Messages.size());
  // The 16-bit identifiers are printed with eight hexadecimal digits.
  EXPECT_EQ("Unknown controller connected, using default mappings [VendorID = 0x00001234, ProductID = 0x00005678].",
            g_Messages[0]);
  ASSERT_NE(nullptr, unknown->GetControllerScheme()) << "the default scheme's copy";
  EXPECT_EQ(1, unknown->GetCapabilities().buttons[15]);
  EXPECT_TRUE(manager->GetDevice(3)->IsA("GamePadXInput"));
  manager->Update(16);
  // A further update does not repeat the message for the same controller.
  EXPECT_EQ(1u, g_Messages.size());
}

TEST_F(Library, DirectInputPadConnectsDisconnectsAndConnectsOverItsFirstTwoFrames) {
  const int stick = vp::AttachJoystick(0x046D, 0xC216, 4, 12, 1);
  ASSERT_NE(0, stick);
  Start();
  manager->Update(0);
  manager->Update(16);
  GamePadWin* pad = Shadow().GetDirectInputPad(0);
  ASSERT_NE(nullptr, pad);
  std::vector<Seen> mine;
  // Keyboard and mouse connect in the same frames, so the events are filtered down to this pad.
  for (const Seen& e : g_Events)
    if (e.device == pad) mine.push_back(e);
  ASSERT_EQ(4u, mine.size());
  EXPECT_EQ('r', mine[0].kind);
  EXPECT_EQ('c', mine[1].kind);
  EXPECT_FALSE(mine[1].connectedAtCall) << "the scan marks the pad connected only after the sinks";
  // A sink can therefore hear of a disconnection and a second connection soon after the first;
  // listeners have to cope with the repeated pair.
  EXPECT_EQ('d', mine[2].kind);
  EXPECT_EQ('c', mine[3].kind);
  EXPECT_TRUE(pad->IsConnected());

  // Through the scheme (scheme 9 buttons): DirectInput button 1 drives pad button 0.
  vp::SetButton(stick, 1, true);
  // Hat position 4 presses pad button 4 and leaves button 6 up.
  vp::SetHat(stick, 0, 4);  // down
  manager->Update(32);
  EXPECT_TRUE(pad->IsButtonDown(0));
  EXPECT_TRUE(pad->IsButtonDown(4));
  EXPECT_FALSE(pad->IsButtonDown(6));

  pad->SetMotor0(1000, 100);
  manager->Update(1000);
  // The 100 given above has long passed at time 1000, yet the speed stays; compare the XInput pad,
  // whose motor is stopped by a later update.
  EXPECT_EQ(1000u, pad->GetMotorSpeed(0)) << "a DirectInput pad runs no stop times";
}

TEST_F(Library, ConnectedSinkWithReplaySeesTheConnectedDevices) {
  Start();
  FakeDevice a, b, c;
  a.connected = true;
  c.connected = true;
  for (FakeDevice* d : {&a, &b, &c}) manager->RegisterDevice(d);
  // Drops the events of the three registrations, so that just the replayed calls are counted.
  g_Events.clear();
  manager->AddDeviceSink(Manager::SINKS_CONNECTED, Manager::DeviceSink::FromFunction(&OnConnected), true);
  // Only a and c count: no update has run, so keyboard and mouse are not connected yet.
  EXPECT_EQ(2, Count('c'));
  manager->AddDeviceSink(Manager::SINKS_REGISTERED, Manager::DeviceSink::FromFunction(&OnRegistered), true);
  EXPECT_EQ(5, Count('r')) << "keyboard, mouse and the three";

  // Every copy goes with one removal.
  EXPECT_TRUE(manager->RemoveDeviceSink(Manager::SINKS_CONNECTED, Manager::DeviceSink::FromFunction(&OnConnected)));
  // The same function was added in Start and again above. The first removal took both entries, so
  // nothing is left to find.
  EXPECT_FALSE(manager->RemoveDeviceSink(Manager::SINKS_CONNECTED, Manager::DeviceSink::FromFunction(&OnConnected)));
  // The devices live on this test's stack while the library shuts down later in TearDown, so the
  // manager has to let go of them first.
  for (FakeDevice* d : {&a, &b, &c}) manager->UnregisterDevice(d);
}

TEST_F(Library, HookInTheUpdateListNamesTheWrappedDevice) {
  Start();
  FakeDevice device;
  manager->RegisterDevice(&device);
  FakeHook hook(&device);
  // The hook takes over the update entry while the device table keeps the wrapped device, which
  // the next two checks confirm.
  EXPECT_TRUE(manager->ReplaceUpdateEntry(&hook));
  EXPECT_EQ(&device, manager->GetDevice(device.GetID()));
  EXPECT_EQ(&hook, manager->GetUpdateEntry(device.GetID()));
  g_Events.clear();
  device.connected = true;
  // The hook passes these flags on, so the manager sees the transition through it.
  device.nextFlags = InteractiveDevice::CONNECTION_JUST_CONNECTED | InteractiveDevice::CONNECTION_CONNECTED;
  manager->Update(0);
  EXPECT_EQ(1, hook.polls);
  EXPECT_EQ(1, hook.updates);
  int mine = 0;
  for (const Seen& e : g_Events) mine += e.kind == 'c' && e.device == &device;
  // The sink is given the wrapped device and not the hook, so listeners can compare pointers with
  // the one they registered.
  EXPECT_EQ(1, mine);
  FakeDevice stranger;
  // This device was not registered, so there is no entry it could replace.
  EXPECT_FALSE(manager->ReplaceUpdateEntry(&stranger));
  manager->UnregisterDevice(&device);
}

TEST_F(Library, XInputPadReadsOnlyChangedPacketsAndBackDrivesTwoButtons) {
  const int handle = vp::AttachGamePad(0x045E, 0x028E);
  Start();
  manager->Update(0);
  GamePadXInput* pad = Shadow().GetXInputPad(0);
  ASSERT_NE(nullptr, pad);
  EXPECT_EQ(30, pad->GetPressThreshold());
  pad->AddChangeSink(PadChangeDelegate::FromFunction(&OnPadChange));
  // Set to zero after the first update, so the initial read does not count.
  g_PadChanges = 0;
  manager->Update(16);
  manager->Update(32);
  EXPECT_EQ(0, g_PadChanges) << "an unchanged packet calls no sink";

  vp::SetButton(handle, vp::kBack, true);
  vp::SetAxis(handle, vp::kLeftX, 16384);
  manager->Update(48);
  // Button and stick changed between the same two updates and arrive as one change.
  EXPECT_EQ(1, g_PadChanges);
  EXPECT_TRUE(pad->IsButtonDown(8));
  // One physical button drives both 8 and 20, while 10 stays up.
  EXPECT_TRUE(pad->IsButtonDown(20));
  EXPECT_FALSE(pad->IsButtonDown(10));
  // A raw value of 16384 comes out as half the stick's range.
  EXPECT_FLOAT_EQ(0.5f, pad->GetStick(0).x);
  EXPECT_EQ(0, GamePadXInput::SharedCapabilities().buttons[9]);
  EXPECT_EQ(3, GamePadXInput::SharedCapabilities().buttons[12]);

  pad->SetMotor0(0x1234, 500);
  EXPECT_EQ(0x1234, vp::LastRumble(handle).low);
  // Time 600 is past the 500 ms duration whether that counts from 0 or from the last update at 48.
  manager->Update(600);
  EXPECT_EQ(0, vp::LastRumble(handle).low) << "stopped at the first read past its stop time";
}

// Follows one controller from arrival to removal without calling the manager's internals: the
// thread's flag starts the probe, and the pad is then used through its general interface.
TEST_F(Library, PlugPressReadUnplugThroughThePadInterface) {
  Start();
  // A broadcast reaches only windows that exist: let the thread make its window first. The
  // thread raises its start-up flag once more before it publishes the window, so the first
  // update below takes that flag.
  for (int i = 0; i < 2000 && !Shadow().GetDeviceChangeThread().GetWindow(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  manager->Update(0);
  EXPECT_EQ(2u, manager->GetDeviceCount()) << "keyboard and mouse";
  EXPECT_FALSE(Shadow().GetDeviceChangeThread().HasDeviceChange()) << "the first update took the start-up flag";

  const int handle = vp::AttachGamePad(0x045E, 0x028E);
  ASSERT_NE(0, handle);
  // The device-change thread hears the arrival on its own; wait for its flag (bounded).
  for (int i = 0; i < 2000 && !Shadow().GetDeviceChangeThread().HasDeviceChange(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked before the update, since that update takes the flag and probes the XInput slots
  // because of it.
  ASSERT_TRUE(Shadow().GetDeviceChangeThread().HasDeviceChange());
  manager->Update(16);
  ASSERT_EQ(3u, manager->GetDeviceCount());
  auto* pad = dynamic_cast<GamePadInterface*>(manager->GetDevice(2));
  // A null here would mean that the new device does not offer the pad interface.
  ASSERT_NE(nullptr, pad);
  EXPECT_TRUE(manager->GetDevice(2)->IsConnected());

  vp::SetButton(handle, vp::kA, true);
  vp::SetAxis(handle, vp::kRightTrigger, 32767);
  manager->Update(32);
  EXPECT_TRUE(pad->IsButtonDown(0));
  // The full axis value 32767 becomes 255, the top of the button's byte range.
  EXPECT_EQ(255, pad->GetButtonValue(14));

  g_Events.clear();
  ASSERT_TRUE(vp::Detach(handle));
  // No wait for the thread is needed here: the connected pad notices the loss when the manager
  // polls it.
  manager->Update(48);
  EXPECT_FALSE(manager->GetDevice(2)->IsConnected());
  // The list was cleared before the detach, so this is the single disconnection of the unplugged
  // pad.
  ASSERT_EQ(1, Count('d'));
  EXPECT_EQ(manager->GetDevice(2), g_Events[0].device);
}

TEST(DeviceChangeWindow, OnlyNodeChangesRaiseTheFlag) {
  KeelStartUp();  // the thread registers with the library's thread registry
  DeviceChangeThread thread;
  // The window is made on the other thread, so its handle appears some time after construction.
  // The loop gives up after 2000 sleeps of a millisecond, so a failure cannot hang the test.
  for (int i = 0; i < 2000 && !thread.GetWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(nullptr, thread.GetWindow());
  EXPECT_TRUE(thread.TakeDeviceChange()) << "raised at construction";
  // Calls the procedure directly, so the outcome does not depend on message delivery. The same
  // message with another wParam leaves the flag down.
  DeviceChangeThread::WindowProcedure(thread.GetWindow(), pinput::WM_DEVICECHANGE, 0x8000, 0);
  EXPECT_FALSE(thread.HasDeviceChange());
  DeviceChangeThread::WindowProcedure(thread.GetWindow(), pinput::WM_DEVICECHANGE, pinput::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(thread.HasDeviceChange());
  // The thread object outlives KeelShutdown in this scope, so the thread is ended explicitly
  // before the registry it belongs to goes away.
  thread.Stop();
  KeelShutdown();
}

// The window procedure is static, so it has to find the right thread object from the window handle
// it is given.
TEST(DeviceChangeWindow, ANoticeRaisesTheFlagOfTheThreadWhoseWindowItReached) {
  KeelStartUp();
  DeviceChangeThread first, second;
  for (int i = 0; i < 2000 && !(first.GetWindow() && second.GetWindow()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(nullptr, first.GetWindow());
  ASSERT_NE(nullptr, second.GetWindow());
  // Both flags are raised at construction and are taken here, so that the checks below see just
  // the notice.
  first.TakeDeviceChange();
  second.TakeDeviceChange();
  DeviceChangeThread::WindowProcedure(first.GetWindow(), pinput::WM_DEVICECHANGE, pinput::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(first.HasDeviceChange());
  EXPECT_FALSE(second.HasDeviceChange()) << "the other window's thread is left alone";
  first.Stop();
  // Stopping the first thread must remove its own window from the lookup and leave the second one
  // findable.
  DeviceChangeThread::WindowProcedure(second.GetWindow(), pinput::WM_DEVICECHANGE, pinput::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(second.HasDeviceChange()) << "still found once the first window is gone";
  second.Stop();
  KeelShutdown();
}

namespace {
std::vector<std::pair<u8, u8>> g_Actuations;
// Stands in for the motor output and records the two bytes of each call in order.
bool Actuate(u8 small, u8 large) {
  g_Actuations.push_back({small, large});
  return true;
}
u8 g_Block[2];
int g_Ends = 0;
s32 PadInit(u32) { return 0; }
// The comma expression counts the call and still returns 0.
s32 PadEnd() { return ++g_Ends, 0; }
s32 PadSetActDirect(u32, u8* block) {
  // Copies the bytes, so the test can look at them after the caller's block is gone.
  g_Block[0] = block[0];
  g_Block[1] = block[1];
  return 0;
}
}  // namespace

TEST(HostPadVibration, ActuatorBytesAndTheMissingLibrary) {
  // Built without a DirectInput device, so everything below concerns the vibration path alone.
  GamePadWin pad(pinput::GUID{}, nullptr, nullptr);
  EXPECT_EQ(0xFFFFFFFFu, pad.UpdateConnection(0)) << "no device";
  pad.SetVibration(1, 0x8000, 0, 0);  // no actuator yet: nothing sent
  pad.SetActuator(PadActuator::FromFunction(&Actuate));
  // Cleared after the actuator is set, so that only the two calls below are counted.
  g_Actuations.clear();
  pad.SetMotor1(0x8000, 0);
  pad.EnableVibration(false);
  ASSERT_EQ(2u, g_Actuations.size());
  EXPECT_EQ(1, g_Actuations[0].first);
  // The speed 0x8000 is sent as its high byte, 128.
  EXPECT_EQ(128, g_Actuations[0].second);
  // Switching vibration off sends zeros for both motors at once, so they do not keep their last
  // speed.
  EXPECT_EQ(0, g_Actuations[1].first);
  EXPECT_EQ(0, g_Actuations[1].second);

  // The counter is a global, so the check compares against its value here instead of expecting
  // exactly 1.
  const int endsBefore = g_Ends;
  HostPadLibrary missing;
  EXPECT_FALSE(missing.IsReady());
  // Without entry points the call answers false, so a caller need not test IsReady first.
  EXPECT_FALSE(missing.SetActuator(1, 128));
  {
    // The inner scope makes the library's destructor run before the last two checks. It has to
    // send zero bytes to the motors and call the end function once.
    HostPadLibrary library(HostPadEntryPoints{&PadInit, &PadEnd, &PadSetActDirect});
    EXPECT_TRUE(library.SetActuator(1, 128));
    EXPECT_EQ(1, g_Block[0]);
    EXPECT_EQ(128, g_Block[1]);
  }
  EXPECT_EQ(0, g_Block[0]) << "the motors stop when the library ends";
  EXPECT_EQ(endsBefore + 1, g_Ends);
}
