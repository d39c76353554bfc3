/*
 * Drives the input interfaces end to end, with SDL virtual devices in place of hardware. The tests
 * attach a pad or stick, set its axes and buttons, and read the result back through DirectInput,
 * XInput, the plug-and-play query or a window's device-change message. The shared fixture detaches
 * the virtual devices after each test, even when a fatal assertion ended it early, so none is left
 * for the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/devicewindow.h"
#include "platform/input/dinput.h"
#include "platform/input/virtualpads.h"
#include "platform/input/wbem.h"
#include "platform/input/xinput.h"

using namespace pinput;
namespace vp = pinput::virtualpads;

namespace {

struct Fixture : ::testing::Test {
  void TearDown() override { vp::DetachAll(); }
};

BOOL CollectInstance(const DIDEVICEINSTANCEA* instance, LPVOID ref) {
  // Stores a copy, since the record belongs to the enumeration and the vector is read after it
  // ends.
  static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*instance);
  return DIENUM_CONTINUE;
}

struct RangeRef {
  IDirectInputDevice8A* device;
  int axes;
};

// Counts an axis only after its range was set. A failure stops the enumeration early, so the
// caller sees it as too low a count.
BOOL SetRange(const DIDEVICEOBJECTINSTANCEA* object, LPVOID ref) {
  auto* r = static_cast<RangeRef*>(ref);
  if (object->dwType & DIDFT_AXIS) {
    // DIPH_BYID with the object's own type value selects this one axis. The range is symmetric,
    // which puts its middle at 0.
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID}, -32768, 32768};
    if (FAILED(r->device->SetProperty(DIPROP_RANGE, &range.diph))) return DIENUM_STOP;
    ++r->axes;
  }
  return DIENUM_CONTINUE;
}

IDirectInput8A* CreateDirectInput() {
  void* out = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void; callers check the pointer instead.
  EXPECT_EQ(DI_OK, DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out,
                                      nullptr));
  return static_cast<IDirectInput8A*>(out);
}

}  // namespace

// Follows the order a DirectInput client uses: enumerate, create, set the data format and
// cooperative level, set ranges, acquire, then poll before reading the state.
TEST_F(Fixture, DirectInputReadsAJoystickAsAJoystickState) {
  const int stick = vp::AttachJoystick(0x0925, 0x8866, 4, 12, 1);
  ASSERT_NE(0, stick);
  IDirectInput8A* di = CreateDirectInput();
  ASSERT_NE(nullptr, di);
  std::vector<DIDEVICEINSTANCEA> found;
  ASSERT_EQ(DI_OK, di->EnumDevices(DI8DEVCLASS_GAMECTRL, &CollectInstance, &found, DIEDFL_ATTACHEDONLY));
  // Expects the virtual stick to be the sole game device, so a real joystick plugged into the
  // machine makes this fail.
  ASSERT_EQ(1u, found.size());
  // Product 0x8866 in the high half and vendor 0x0925 in the low; DIPROP_VIDPID below must report
  // the same number.
  EXPECT_EQ(0x88660925u, found[0].guidProduct.Data1);

  IDirectInputDevice8A* device = nullptr;
  ASSERT_EQ(DI_OK, di->CreateDevice(found[0].guidInstance, &device, nullptr));
  // With DIPH_DEVICE the property belongs to the whole device, so the object field is 0.
  DIPROPDWORD vidpid{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
  EXPECT_EQ(DI_OK, device->GetProperty(DIPROP_VIDPID, &vidpid.diph));
  EXPECT_EQ(0x88660925u, vidpid.dwData);
  ASSERT_EQ(DI_OK, device->SetDataFormat(&c_dfDIJoystick));
  ASSERT_EQ(DI_OK, device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  RangeRef ref{device, 0};
  ASSERT_EQ(DI_OK, device->EnumObjects(&SetRange, &ref, DIDFT_ALL));
  EXPECT_EQ(4, ref.axes);

  // Not acquired yet: the first poll fails, as it does for a device just created.
  EXPECT_EQ(DIERR_NOTACQUIRED, device->Poll());
  ASSERT_EQ(DI_OK, device->Acquire());

  vp::SetAxis(stick, 0, 32767);
  vp::SetAxis(stick, 1, -32768);
  vp::SetAxis(stick, 2, 16384);
  vp::SetButton(stick, 3, true);
  vp::SetHat(stick, 0, 2 | 1);  // right and up
  ASSERT_EQ(DI_OK, device->Poll());
  DIJOYSTATE js;
  ASSERT_EQ(DI_OK, device->GetDeviceState(sizeof js, &js));
  // SDL's largest value, 32767, must land on the top of the range, 32768, while -32768 stays at
  // the bottom and 16384 is unchanged.
  EXPECT_EQ(32768, js.lX);
  EXPECT_EQ(-32768, js.lY);
  EXPECT_EQ(16384, js.lZ);
  EXPECT_EQ(0, js.lRx);  // a centred axis reads as the middle of its range
  EXPECT_EQ(32768, js.rglSlider[0]);  // an axis the joystick lacks rests mid-way in its default range
  EXPECT_EQ(0x80, js.rgbButtons[3]);
  EXPECT_EQ(0, js.rgbButtons[2]);
  // Hats report hundredths of a degree clockwise from up, so up and right together give 45
  // degrees, or 4500. The second hat does not exist and reads as centred, 0xFFFFFFFF.
  EXPECT_EQ(4500u, js.rgdwPOV[0]);
  EXPECT_EQ(0xFFFFFFFFu, js.rgdwPOV[1]);

  ASSERT_TRUE(vp::Detach(stick));
  // The device is still acquired when it vanishes, so Poll reports lost input; the attempt to
  // acquire it again then reports that it is unplugged.
  EXPECT_EQ(DIERR_INPUTLOST, device->Poll());
  EXPECT_EQ(DIERR_UNPLUGGED, device->Acquire());
  device->Unacquire();
  device->Release();
  di->Release();
}

TEST_F(Fixture, XInputSlotsFollowGamePadsWithPacketNumbersAndRumble) {
  XINPUT_STATE state{};
  // Needs a machine without a real game controller, which would be bound to user 0 here.
  EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, XInputGetState(0, &state));
  // User indexes run from 0 to 3, so 4 is the first one refused as a bad argument rather than as a
  // missing device.
  EXPECT_EQ(ERROR_BAD_ARGUMENTS, XInputGetState(4, &state));
  const int pad = vp::AttachGamePad(0x045E, 0x028E);
  ASSERT_NE(0, pad);
  ASSERT_EQ(ERROR_SUCCESS, XInputGetState(0, &state));
  // The single pad is already held by slot 0, and a controller is not shared between slots.
  EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, XInputGetState(1, &state));
  XINPUT_STATE again{};
  ASSERT_EQ(ERROR_SUCCESS, XInputGetState(0, &again));
  EXPECT_EQ(state.dwPacketNumber, again.dwPacketNumber);  // nothing changed

  vp::SetButton(pad, vp::kA, true);
  vp::SetButton(pad, vp::kBack, true);
  vp::SetAxis(pad, vp::kLeftY, -32768);  // pushed fully up
  vp::SetAxis(pad, vp::kRightX, 1000);
  vp::SetAxis(pad, vp::kLeftTrigger, 32767);
  ASSERT_EQ(ERROR_SUCCESS, XInputGetState(0, &again));
  // Several inputs changed between the two reads, but the check asks only that the number differs,
  // not by how much.
  EXPECT_NE(state.dwPacketNumber, again.dwPacketNumber);
  EXPECT_EQ(XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_BACK, again.Gamepad.wButtons);
  // SDL reports fully up as -32768; XInput's axis points the other way, so it reads 32767.
  EXPECT_EQ(32767, again.Gamepad.sThumbLY);
  EXPECT_EQ(1000, again.Gamepad.sThumbRX);
  EXPECT_EQ(255, again.Gamepad.bLeftTrigger);
  EXPECT_EQ(0, again.Gamepad.bRightTrigger);

  XINPUT_CAPABILITIES caps{};
  ASSERT_EQ(ERROR_SUCCESS, XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &caps));
  EXPECT_EQ(XINPUT_DEVTYPE_GAMEPAD, caps.Type);
  XINPUT_VIBRATION vibration{0x1234, 0x8000};
  ASSERT_EQ(ERROR_SUCCESS, XInputSetState(0, &vibration));
  const vp::Rumble rumble = vp::LastRumble(pad);
  // The left motor speed arrives as SDL's low-frequency value and the right one as the
  // high-frequency value.
  EXPECT_EQ(0x1234, rumble.low);
  EXPECT_EQ(0x8000, rumble.high);

  ASSERT_TRUE(vp::Detach(pad));
  // The read notices the removal and empties the slot; with no other pad to bind, both calls
  // report a missing device.
  EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, XInputGetState(0, &state));
  EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, XInputSetState(0, &vibration));
}

namespace {

// Walks from locator to services to enumerator to objects, as a client of the query would, and
// releases each of them along the way.
std::vector<std::string> PnpDeviceIds() {
  std::vector<std::string> ids;
  // S_OK means the first initialisation on this thread, so this fails if an earlier one was left
  // open. CoUninitialize at the end brings the count back to zero.
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  void* out = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out));
  auto* locator = static_cast<IWbemLocator*>(out);
  BSTR space = SysAllocString(u"\\\\.\\root\\cimv2");
  BSTR cls = SysAllocString(u"Win32_PNPEntity");
  IWbemServices* services = nullptr;
  EXPECT_EQ(S_OK, locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services));
  EXPECT_EQ(S_OK, CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
  IEnumWbemClassObject* list = nullptr;
  EXPECT_EQ(S_OK, services->CreateInstanceEnum(cls, 0, nullptr, &list));
  for (;;) {
    IWbemClassObject* objects[2] = {};
    ULONG returned = 0;
    // Goes by the number returned, not by S_OK, since a short last batch comes with a different
    // success code. Two system entries plus a pad and a stick give batches of 2, 2 and 0.
    if (FAILED(list->Next(10000, 2, objects, &returned)) || returned == 0) break;
    for (ULONG i = 0; i < returned; ++i) {
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(objects[i]->Get(u"DeviceID", 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR) {
        std::string narrow;
        // Narrowing loses nothing here, as the ids are plain ASCII.
        for (const WCHAR* c = v.bstrVal; *c; ++c) narrow.push_back(static_cast<char>(*c));
        ids.push_back(narrow);
      }
      // Frees the string that Get allocated; if Get failed, the value is still empty and nothing
      // is freed.
      VariantClear(&v);
      objects[i]->Release();
    }
  }
  list->Release();
  services->Release();
  locator->Release();
  SysFreeString(space);
  SysFreeString(cls);
  CoUninitialize();
  return ids;
}

}  // namespace

TEST_F(Fixture, PnpQueryMarksTheXInputGamePadsOnly) {
  const int pad = vp::AttachGamePad(0x045E, 0x028E);
  const int stick = vp::AttachJoystick(0x046D, 0xC216, 4, 12, 1);
  ASSERT_TRUE(pad && stick);
  std::vector<std::string> ids = PnpDeviceIds();
  int marked = 0, plain = 0;
  for (const std::string& id : ids) {
    if (id.find("VID_045E&PID_028E&IG_") != std::string::npos) ++marked;
    // The backslash directly after the product id shows that the stick carries no "&IG_" marker.
    if (id.find("VID_046D&PID_C216\\") != std::string::npos) ++plain;
  }
  EXPECT_EQ(1, marked);
  EXPECT_EQ(1, plain);

  void* out = nullptr;
  // PnpDeviceIds has balanced its own initialisation, so this thread counts as uninitialised
  // again.
  EXPECT_NE(S_OK, CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out))
      << "refused before CoInitialize";
}

namespace {

// Atomic because the window procedure writes them on its own thread while the test reads them from
// another.
std::atomic<int> g_Changes{0};
std::atomic<int> g_Destroyed{0};
std::atomic<void*> g_CreateParam{nullptr};

LRESULT HiddenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    g_CreateParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
    // A zero result for WM_NCCREATE would make the window creation fail.
    return 1;
  }
  if (message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED) ++g_Changes;
  if (message == WM_DESTROY) ++g_Destroyed;
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

TEST_F(Fixture, HiddenWindowHearsDeviceChangesOnItsOwnThread) {
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> stop{false};
  int marker = 0;
  // The window is created, served and destroyed on this one thread, because a window's messages go
  // to the queue of the thread that created it.
  std::thread thread([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &HiddenProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TestHiddenClass";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "TestHiddenClass", "HiddenWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), &marker);
    // Published after the window exists, so the waiting test goes on only once the create
    // parameter has been stored. It is set even if creation failed, or the wait would not end.
    threadId = GetCurrentThreadId();
    MSG msg;
    while (!stop && GetMessageA(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (window) DestroyWindow(window);
  });
  while (threadId == 0) std::this_thread::yield();
  EXPECT_EQ(&marker, g_CreateParam.load());

  // The counters are global and keep their values, so the test compares against the counts at this
  // point.
  const int destroyedBefore = g_Destroyed;
  const int before = g_Changes;
  const int stick = vp::AttachJoystick(0x1234, 0x5678, 2, 2, 0);
  ASSERT_NE(0, stick);
  // The message is handled on the other thread at some later moment, so this polls up to 2000
  // times with a 1 ms sleep and ends as soon as the count moves.
  for (int i = 0; i < 2000 && g_Changes == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(g_Changes.load(), before);

  // Set before the message is posted: GetMessageA blocks, and the post wakes it so that the loop
  // tests the flag again. In the other order the thread could handle the message, see the flag
  // still clear and block for good, and join would hang.
  stop = true;
  EXPECT_TRUE(PostThreadMessageA(threadId, WM_USER, 0, 0));
  thread.join();
  EXPECT_EQ(destroyedBefore + 1, g_Destroyed.load());
  EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_USER, 0, 0)) << "no such thread";
}
