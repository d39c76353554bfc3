// The device manager's platform part: the controller scan over DirectInput, the
// plug-and-play query that tells XInput controllers apart, the XInput probe and
// the device-change thread.
#include "input/ms_pc/interactivedevicemanager_ps.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "input/ms_pc/gamepadxinput.h"
#include "input/ms_pc/hostpadlibrary.h"
#include "keel/core/assert.h"
#include "keel/core/system.h"
#include "keel/input/controllerscheme.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/core/memalloc.h"
#include "keel/string/keelbasicstring.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/wbem.h"
#include "platform/input/xinput.h"

namespace Keel {

using namespace pinput;

namespace {

// Finds game controllers and hands them to the owning device manager. Update drives the work: a
// pending scan enumerates DirectInput devices, leaves out those that IsXInputDevice recognises and
// makes a GamePadWin for each of the others, while a device-change flag leads to a probe of the
// empty XInput slots. DeviceChangeThread raises that flag from the messages of its hidden window,
// so pads are created by the caller of Update and not on that thread. Init has to create the
// DirectInput object before a scan can run.
constexpr const char* kShadowFile = "src\\input\\ms_pc\\interactivedevicemanager_ps";
constexpr u16 kHostPadVendor = 0x054C;

// The thread object of each live hidden window (added on WM_NCCREATE, removed on
// WM_DESTROY): several managers may have their windows at once, and a notice raises the flag
// of the thread whose window it was sent to.
struct DeviceChangeWindows {
  std::mutex lock;
  // A null window marks a free entry. With all eight taken, Add records nothing, and Find returns
  // null for that window.
  std::pair<HWND, DeviceChangeThread*> entries[8] = {};

  void Add(HWND window, DeviceChangeThread* thread) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : entries)
      if (!entry.first) {
        entry = {window, thread};
        return;
      }
  }
  void Remove(HWND window) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : entries)
      if (entry.first == window) entry = {};
  }
  // The pointer is used after the lock is released. That holds because the window procedure runs
  // on the found thread itself, inside Run.
  DeviceChangeThread* Find(HWND window) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& entry : entries)
      if (entry.first == window) return entry.second;
    return nullptr;
  }
};
DeviceChangeWindows g_DeviceChangeWindows;

// Returns null when memory runs out, so callers check the result. The object has to go back
// through DeleteFrom with the same allocator, not through delete.
template <class T, class... Args>
T* NewAligned16(MemInterface* allocator, Args&&... args) {
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(T), 16, allocator);
  return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void DeleteFrom(MemInterface* allocator, T* object) {
  if (!object) return;
  object->~T();
  MemFree(MEM_TAG_DELETE, object, allocator);
}

// Only gathers the records; devices are created after the enumeration has ended.
BOOL CollectInstance(const DIDEVICEINSTANCEA* instance, LPVOID ref) {
  static_cast<InputArray<DIDEVICEINSTANCEA>*>(ref)->Append(*instance);
  return DIENUM_CONTINUE;
}

// "VID_%4X" at the mark's place: up to four hexadecimal digits, 0 when absent.
u32 ParseId(const char* text, const char* mark) {
  const char* at = std::strstr(text, mark);
  if (!at) return 0;
  unsigned value = 0;
  if (std::sscanf(at + std::strlen(mark), "%4X", &value) != 1) return 0;
  return value;
}

}  // namespace

// ---------------------------------------------------------------- DeviceChangeThread

DeviceChangeThread::DeviceChangeThread() {
  // Start comes last because Run may begin at once on the new thread and the settings must be in
  // place by then.
  SetName("DeviceChangeThread");
  SetWaitOnDestroy(true);
  Start();
}

DeviceChangeThread::~DeviceChangeThread() = default;

void DeviceChangeThread::Run() {
  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &WindowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = "HiddenClass";
  // The result is ignored because a second manager registers the same class again; that call
  // fails, but the class is already there to use.
  RegisterClassA(&windowClass);
  // Passing this lets WM_NCCREATE, which arrives before the call returns, tie the window to its
  // thread object. The window is a hidden top-level one because message-only windows receive no
  // broadcasts such as WM_DEVICECHANGE.
  HWND window = CreateWindowExA(0, "HiddenClass", "HiddenWindow", 0, 0, 0, 0, 0, nullptr, nullptr, module, this);
  KEEL_ASSERT_TEXT(window != nullptr, "m_hWndDeviceChange", "", kShadowFile);
  // A device that came or went before the window existed sent its notice nowhere: the
  // next update probes once more so that it is not missed. Raised before the window is
  // published, so whoever sees the window sees the flag too.
  m_DeviceChange.store(true);
  m_hWndDeviceChange.store(window);
  MSG message;
  while (!m_Stop.load()) {
    // Blocks until a message arrives, so m_Stop is seen only after one; Stop posts WM_USER for
    // that reason.
    if (GetMessageA(&message, nullptr, 0, 0)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Windows lets only the creating thread destroy a window, so this happens here and not in Stop.
  // The handle is withdrawn first, and WM_DESTROY then removes the table entry.
  if (HWND window = m_hWndDeviceChange.exchange(nullptr)) DestroyWindow(window);
}

void DeviceChangeThread::Stop() {
  // The flag is set before the post, so the woken loop sees it. If the thread has no message queue
  // yet, the post is lost, but the loop tests the flag before its first wait.
  m_Stop.store(true);
  PostThreadMessageA(GetThreadId(), WM_USER, 0, 0);
  BlockUntilStopped(0xFFFFFFFF);
}

LRESULT DeviceChangeThread::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    g_DeviceChangeWindows.Add(
        window, static_cast<DeviceChangeThread*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    return 1;
  }
  if (message == WM_DESTROY) g_DeviceChangeWindows.Remove(window);
  // This notice does not say which device changed, so it raises a flag and the probe looks at the
  // slots itself. Several notices between two updates lead to one probe.
  if (message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED) {
    if (DeviceChangeThread* thread = g_DeviceChangeWindows.Find(window)) thread->m_DeviceChange.store(true);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---------------------------------------------------------------- shadow

InteractiveDeviceManagerShadow::InteractiveDeviceManagerShadow(InteractiveDeviceManager* owner,
                                                               MemInterface* allocator)
    : m_Owner(owner), m_DirectInputPads(allocator), m_DeviceInstances(allocator), m_Allocator(allocator) {
  if (ControllerSchemeRepository* schemes = owner->GetSchemeRepository())
    schemes->SetUnknownControllerCall(
        ControllerSchemeRepository::UnknownControllerCall::FromMethod<InteractiveDeviceManagerShadow,
                                                                      &InteractiveDeviceManagerShadow::OnUnknownController>(
            this));
}

InteractiveDeviceManagerShadow::~InteractiveDeviceManagerShadow() {
  // Deleting the library stops its motors. The pointer is cleared at once because pads may still
  // hold the delegate to Actuate, which returns false when it is null.
  DeleteFrom(m_Allocator, m_HostPadLibrary);
  m_HostPadLibrary = nullptr;
  for (GamePadWin* pad : m_DirectInputPads) DeleteFrom(m_Allocator, pad);
  m_DirectInputPads.Clear();
  for (GamePadXInput*& pad : m_XInputPads) {
    DeleteFrom(m_Allocator, pad);
    pad = nullptr;
  }
  m_DeviceChangeThread.Stop();
  // The callback is bound to this object, so it is replaced by an empty one before the object
  // goes. The owner must therefore still be alive here.
  if (ControllerSchemeRepository* schemes = m_Owner->GetSchemeRepository())
    schemes->SetUnknownControllerCall(ControllerSchemeRepository::UnknownControllerCall());
  // Released after the pads, whose destructors give up the devices created from it.
  if (m_DirectInput) m_DirectInput->Release();
  m_DirectInput = nullptr;
  m_DeviceInstances.Free();
  m_DirectInputPads.Free();
}

// On failure m_DirectInput stays null, so Update does not scan and no keyboard or mouse is
// registered. The built-in schemes are built here because the scan looks them up by vendor and
// product.
void InteractiveDeviceManagerShadow::Init() {
  void* out = nullptr;
  if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr)))
    return;
  m_DirectInput = static_cast<IDirectInput8A*>(out);
  if (ControllerSchemeRepository* schemes = m_Owner->GetSchemeRepository()) schemes->BuildBuiltInSchemes();
  m_Owner->RegisterDevice(&m_Keyboard);
  m_Owner->RegisterDevice(&m_Mouse);
  GamePadXInput::FillSharedCapabilities();
}

void InteractiveDeviceManagerShadow::AttachWindow(HWND window) {
  AttachInputWindow(window);
  m_Keyboard.SetWindow(window);
  m_Mouse.SetWindow(window);
}

GamePadXInput* InteractiveDeviceManagerShadow::GetXInputPad(u32 slot) const {
  return slot < kXInputSlots ? m_XInputPads[slot] : nullptr;
}

// A device-change notice leads to the XInput probe alone; the DirectInput scan depends on
// m_ScanPending, which stays set until a DirectInput object exists.
void InteractiveDeviceManagerShadow::Update() {
  if (m_ScanPending && m_DirectInput) ScanDirectInput();
  if (m_DeviceChangeThread.TakeDeviceChange()) ProbeXInput();
}

void InteractiveDeviceManagerShadow::ProbeXInput() {
  for (u32 slot = 0; slot < kXInputSlots; ++slot) {
    // A filled slot keeps its pad even while unplugged, so the device is not registered twice; the
    // pad's own UpdateConnection notices its return.
    if (m_XInputPads[slot]) continue;
    XINPUT_STATE state;
    if (XInputGetState(slot, &state) != ERROR_SUCCESS) continue;
    GamePadXInput* pad = NewAligned16<GamePadXInput>(m_Allocator, slot);
    if (!pad) continue;
    m_XInputPads[slot] = pad;
    m_Owner->RegisterDevice(pad);
  }
}

void InteractiveDeviceManagerShadow::ScanDirectInput() {
  // Cleared before the enumeration, so a failed one is not repeated on the next update.
  m_ScanPending = false;
  m_DeviceInstances.Clear();
  if (FAILED(m_DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, &CollectInstance, &m_DeviceInstances,
                                        DIEDFL_ATTACHEDONLY)))
    return;
  ControllerSchemeRepository* schemes = m_Owner->GetSchemeRepository();
  for (u32 i = 0; i < m_DeviceInstances.Count(); ++i) {
    const DIDEVICEINSTANCEA instance = m_DeviceInstances[i];
    // Without this test an XInput controller would show up twice, once through each interface.
    if (IsXInputDevice(instance.guidProduct)) continue;
    IDirectInputDevice8A* device = nullptr;
    if (FAILED(m_DirectInput->CreateDevice(instance.guidInstance, &device, nullptr)) || !device) continue;
    DIPROPDWORD vidpid{};
    vidpid.diph.dwSize = sizeof(DIPROPDWORD);
    vidpid.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    vidpid.diph.dwObj = 0;
    vidpid.diph.dwHow = DIPH_DEVICE;
    // The record starts zeroed, so a failed read gives vendor 0 and product 0. The vendor is in
    // the low word: 0x028E045E splits into vendor 0x045E and product 0x028E.
    device->GetProperty(DIPROP_VIDPID, &vidpid.diph);
    const u16 vendor = static_cast<u16>(vidpid.dwData & 0xFFFF);
    const u16 product = static_cast<u16>(vidpid.dwData >> 16);
    const ControllerScheme* scheme = schemes ? schemes->FindScheme(vendor, product) : nullptr;
    GamePadWin* pad = NewAligned16<GamePadWin>(m_Allocator, instance.guidInstance, device, scheme);
    // The pad would have taken over the device reference; without a pad it has to be released
    // here.
    if (!pad) {
      device->Release();
      continue;
    }
    pad->SetVendorProductID(vendor, product);
    if (vendor == kHostPadVendor) {
      // Made when the first pad of this vendor appears and then shared by the later ones through
      // the same delegate.
      if (!m_HostPadLibrary) {
        m_HostPadLibrary = NewAligned16<HostPadLibrary>(m_Allocator);
        m_Actuator = PadActuator::FromMethod<InteractiveDeviceManagerShadow, &InteractiveDeviceManagerShadow::Actuate>(this);
      }
      pad->SetActuator(m_Actuator);
    }
    m_DirectInputPads.Append(pad);
    m_Owner->OnDeviceConnected(pad);
    // Marked after the connect call, so the next successful UpdateConnection reports a plain
    // connection and not a second new one.
    pad->MarkConnected(true);
  }
}

bool InteractiveDeviceManagerShadow::Actuate(u8 small, u8 large) {
  return m_HostPadLibrary && m_HostPadLibrary->SetActuator(small, large);
}

void InteractiveDeviceManagerShadow::OnUnknownController(u16 vendor, u16 product) {
  String text;
  text.Format("Unknown controller connected, using default mappings [VendorID = 0x%08x, ProductID = 0x%08x].",
              static_cast<u32>(vendor), static_cast<u32>(product));
  m_Owner->SendMessage(0, text.CStr());
}

// Walks the plug-and-play entities through WMI and looks for a device ID that contains IG_ and has
// the same vendor and product as the DirectInput GUID. Any failure on the way gives false, so the
// device is then treated as a DirectInput pad.
bool InteractiveDeviceManagerShadow::IsXInputDevice(const GUID& product) {
  // Each successful CoInitialize needs a matching CoUninitialize, and a failed one must have none,
  // so the outcome is kept for the end.
  const bool comStarted = SUCCEEDED(CoInitialize(nullptr));
  bool found = false;
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* instances = nullptr;
  BSTR nameSpace = SysAllocString(u"\\\\.\\root\\cimv2");
  BSTR className = SysAllocString(u"Win32_PNPEntity");
  BSTR deviceId = SysAllocString(u"DeviceID");
  void* out = nullptr;
  if (nameSpace && className && deviceId &&
      SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out))) {
    locator = static_cast<IWbemLocator*>(out);
    if (SUCCEEDED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
        services) {
      CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
      if (SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &instances)) && instances) {
        while (!found) {
          IWbemClassObject* objects[20] = {};
          ULONG returned = 0;
          // Asks for up to 20 objects and waits at most 10 seconds. A batch may be smaller, so the
          // loop below uses the returned count.
          if (FAILED(instances->Next(10000, 20, objects, &returned)) || returned == 0) break;
          for (ULONG i = 0; i < returned; ++i) {
            VARIANT value;
            VariantInit(&value);
            // After a match the loop still runs on, skipping the test, because each object in the
            // batch has to be released.
            if (!found && SUCCEEDED(objects[i]->Get(deviceId, 0, &value, nullptr, nullptr)) &&
                value.vt == VT_BSTR && value.bstrVal) {
              char text[256];
              u32 n = 0;
              // Leaves room for the final zero, so an ID is cut at 255 characters; non-ASCII
              // characters become '?'.
              for (const WCHAR* c = value.bstrVal; *c && n + 1 < sizeof text; ++c)
                text[n++] = *c < 0x80 ? static_cast<char>(*c) : '?';
              text[n] = 0;
              if (std::strstr(text, "IG_")) {
                const u32 vendor = ParseId(text, "VID_");
                const u32 productId = ParseId(text, "PID_");
                // Data1 holds the product in its high word: VID_045E with PID_028E gives
                // 0x028E045E.
                if (((productId << 16) | vendor) == product.Data1) found = true;
              }
            }
            VariantClear(&value);
            objects[i]->Release();
          }
        }
      }
    }
  }
  SysFreeString(nameSpace);
  SysFreeString(className);
  SysFreeString(deviceId);
  // The interfaces are released before CoUninitialize, which may unload the code behind them.
  if (instances) instances->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  if (comStarted) CoUninitialize();
  return found;
}

}  // namespace Keel
