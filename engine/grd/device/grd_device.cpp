/*
 * Creates the Direct3D 9 device, brings it back after a loss, presents its frames and tears it
 * down. GRD_Create builds the single global device, and a failure inside the constructor shows as
 * kFlagNoHardware, which GRD_Create turns into a shutdown and a zero result. TestAndReset walks
 * the registered resources and callbacks around a reset, so whatever lives in the default pool has
 * to be registered beforehand. Present frames the swap with PrePresent and AfterPresent. The
 * display mode queries work with or without a device, through a Direct3D object that is borrowed
 * or made for the moment.
 */
#include "engine/grd/grd_device.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "engine/grd/grd_convert.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/base/memory/allocator.h"
#include "keel/core/system.h"
#include "keel/core/time.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;

u32 TextureMemoryAvailable = 0;

namespace {

// GRD_Create sets this and DestroyDevice clears it after the delete, so code that runs during the
// teardown can still reach the device through GRD_GetDevice.
GRD_Device* g_Device = nullptr;
// Any hook may be null; the callers test each one and fall back to a default or skip the call.
GRD_PlatformHooks g_Hooks = {};

static_assert(sizeof(D3DPRESENT_PARAMETERS) <= 64, "the device keeps the present parameters in 64 bytes");

// The parameters are kept as raw bytes, so they are copied out instead of being read through a
// cast pointer. Direct3D may write into the structure it is given, and the copy keeps the stored
// set as it was built.
D3DPRESENT_PARAMETERS LoadParameters(const u8* bytes) {
  D3DPRESENT_PARAMETERS p;
  std::memcpy(&p, bytes, sizeof p);
  return p;
}

// The temporary Direct3D object that answers mode questions before the device exists.
struct ModeSource {
  // Null when Direct3D could not be created, so the users of this type test it before they ask
  // anything.
  IDirect3D9* d3d;
  D3DFORMAT format;
  // True for an object made here, which the destructor releases. A borrowed one belongs to the
  // device and must keep its reference.
  bool owned;
  ModeSource() {
    if (g_Device && g_Device->GetD3D()) {
      d3d = g_Device->GetD3D();
      format = static_cast<D3DFORMAT>(GRD_ToD3DFormat(g_Device->GetSettings().backBufferFormat));
      owned = false;
    } else {
      d3d = Direct3DCreate9(D3D_SDK_VERSION);
      format = D3DFMT_X8R8G8B8;
      owned = true;
    }
  }
  ~ModeSource() {
    if (owned && d3d) d3d->Release();
  }
  // A copy would release the same Direct3D object a second time.
  ModeSource(const ModeSource&) = delete;
  ModeSource& operator=(const ModeSource&) = delete;
};

// Formats that are not listed count as 32 bits, so a 10-bit-per-channel mode also reports 32.
u32 BitsOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 16;
    default: return 32;
  }
}

}  // namespace

// The table is copied, so the caller's structure need not outlive the call. Null clears all hooks.
void GRD_SetPlatformHooks(const GRD_PlatformHooks* hooks) { g_Hooks = hooks ? *hooks : GRD_PlatformHooks{}; }

// ---- creation ----

GRD_Device::GRD_Device(const GRD_DeviceSettings& settings)
    : m_Settings(settings),
      m_ReadableDepthFormat(D3DFMT_D24S8),
      m_CompressedFormat1(D3DFMT_DXT1),
      m_CompressedFormat2(D3DFMT_DXT5) {
  std::memset(m_PresentParameters, 0, sizeof m_PresentParameters);
  InvalidateConstants();
  m_BlendDesc.Init();
  m_DepthStencilDesc.Init(false, false);
  void* slots = mem::AllocatorAlloc(kMaxQueries * sizeof(QuerySlot), 16);
  // The allocation may fail; Create sees the null pointer and gives up with kFlagNoHardware.
  if (slots) std::memset(slots, 0, kMaxQueries * sizeof(QuerySlot));
  m_QuerySlots = static_cast<QuerySlot*>(slots);
  GRD_GrowBlock(reinterpret_cast<void**>(&m_FreeList.data), sizeof(u16), &m_FreeList.capacity, 32);
  // Runs last because it reads the settings and the slot pointer prepared above. A constructor
  // returns nothing, so the outcome is read from the flags.
  Create();
}

// Works from the adapter to the device: present parameters, identity, capabilities, then the
// device and what can be asked of it. Each early return sets kFlagNoHardware and leaves every
// pointer either valid or null, which lets the destructor clean up a half-built object.
void GRD_Device::Create() {
  m_D3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_D3D || !m_QuerySlots) {
    m_Flags |= kFlagNoHardware;
    return;
  }
  // Direct3D 9 offers the longer present intervals in full screen only, so a windowed device falls
  // back to mode 0. PrePresent reads the corrected value too, when it decides whether to halve the
  // refresh rate.
  if (IsWindowed() && m_Settings.presentMode > 1) m_Settings.presentMode = 0;
  m_DisplayWidth = m_Settings.width;
  m_DisplayHeight = m_Settings.height;
  // Needs the display size from the two lines above.
  BuildPresentParameters();

  D3DADAPTER_IDENTIFIER9 identifier;
  std::memset(&identifier, 0, sizeof identifier);
  m_D3D->GetAdapterIdentifier(m_Adapter, 0, &identifier);
  m_VendorId = identifier.VendorId;
  m_DeviceId = identifier.DeviceId;
  // The family is the second byte of the device id: 0x9440 gives 0x94 and sets the feature, while
  // 0x6840 gives 0x68 and does not.
  const u32 family = (m_DeviceId >> 8) & 0xFF;
  if (m_VendorId == 0x1002 && (family == 0x94 || family == 0x95)) m_Features |= kFeatureFetch4;

  // The remote-desktop display driver only works through the extended interface.
  using CreateEx = HRESULT (*)(UINT, IDirect3D9Ex**);
  // Looked up at run time because a system without the extended interface lacks this export. A
  // null result keeps the plain object.
  const auto createEx = reinterpret_cast<CreateEx>(D3D9GetProcAddress("Direct3DCreate9Ex"));
  // Compares the first five characters without regard to case, so a longer description that begins
  // this way matches as well.
  if (createEx && strncasecmp(identifier.Description, "RDPDD", 5) == 0) {
    m_D3D->Release();
    // Cleared at once, so that the destructor does not release the old object again if the
    // extended one cannot be made.
    m_D3D = nullptr;
    m_Features |= kFeatureExtended;
    IDirect3D9Ex* extended = nullptr;
    if (FAILED(createEx(D3D_SDK_VERSION, &extended)) || !extended) {
      m_Flags |= kFlagNoHardware;
      return;
    }
    // The extended interface derives from the plain one, so later code can go on using m_D3D.
    // kFeatureExtended records that the cast back before CreateDeviceEx is valid.
    m_D3D = extended;
  }

  D3DCAPS9 caps;
  // Doubles as the test for a hardware device on this adapter; the values themselves are asked
  // again from the finished device.
  if (FAILED(m_D3D->GetDeviceCaps(m_Adapter, D3DDEVTYPE_HAL, &caps))) {
    m_D3D->Release();
    m_D3D = nullptr;
    m_Flags |= kFlagNoHardware;
    return;
  }

  D3DDISPLAYMODE mode = {};
  m_D3D->GetAdapterDisplayMode(m_Adapter, &mode);
  D3DPRESENT_PARAMETERS parameters = LoadParameters(m_PresentParameters);
  m_D3D->CheckDeviceType(m_Adapter, D3DDEVTYPE_HAL, mode.Format, parameters.BackBufferFormat, parameters.Windowed);

  // A pure device does not answer queries for most of its states. Code that puts states back, such
  // as ClearWithBinding, therefore has to take them from the members of this class.
  const DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED;
  HWND window = static_cast<HWND>(m_Settings.window);
  HRESULT result;
  if (m_Features & kFeatureExtended) {
    IDirect3DDevice9Ex* device = nullptr;
    result = static_cast<IDirect3D9Ex*>(m_D3D)->CreateDeviceEx(m_Adapter, D3DDEVTYPE_HAL, window, behaviour,
                                                               &parameters, nullptr, &device);
    m_D3DDevice = device;
  } else {
    result = m_D3D->CreateDevice(m_Adapter, D3DDEVTYPE_HAL, window, behaviour, &parameters, &m_D3DDevice);
  }
  // Whatever the failure, there is no device.
  if (FAILED(result) || !m_D3DDevice) {
    if (m_D3DDevice) m_D3DDevice->Release();
    m_D3DDevice = nullptr;
    m_Flags |= kFlagNoHardware;
    return;
  }

  // The initialiser below fills m_Caps by position, so its order has to follow the fields of that
  // structure.
  m_D3DDevice->GetDeviceCaps(&caps);
  m_Caps = {caps.Caps2,
            caps.DevCaps,
            caps.PrimitiveMiscCaps,
            caps.TextureCaps,
            caps.MaxTextureWidth,
            caps.MaxTextureHeight,
            caps.PresentationIntervals,
            caps.VertexShaderVersion,
            caps.PixelShaderVersion,
            caps.NumSimultaneousRTs};
  // These bits start from zero, and the mipmap bit returns only if the driver reports the
  // capability.
  m_Features &= ~(kFeatureBit3 | kFeatureAutoGenMipmaps | 0x20u);
  if (caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) m_Features |= kFeatureAutoGenMipmaps;
  // Needs m_D3D and m_VendorId. Its choice of readable depth format later decides the defines in
  // InitShaderBindings.
  CheckFormats();
  // A failure leaves the query null, and the fence functions then do nothing.
  m_D3DDevice->CreateQuery(D3DQUERYTYPE_EVENT, &m_EventQuery);
  // On failure the old rate stays; PrePresent does not judge the frame rate when it is zero.
  if (SUCCEEDED(m_D3DDevice->GetDisplayMode(0, &mode))) m_RefreshRate = static_cast<f32>(mode.RefreshRate);
  // 1280 by 720 gives about 1.78; a height of zero gives 1 instead of a division by zero.
  m_AspectRatio = m_DisplayHeight ? static_cast<f32>(m_DisplayWidth) / static_cast<f32>(m_DisplayHeight) : 1.0f;
}

// Runs at creation and again before a reset, so a size stored by SetDisplaySize reaches the swap
// chain with the next reset.
void GRD_Device::BuildPresentParameters() {
  D3DPRESENT_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.BackBufferWidth = m_DisplayWidth;
  p.BackBufferHeight = m_DisplayHeight;
  p.BackBufferFormat = static_cast<D3DFORMAT>(GRD_ToD3DFormat(m_Settings.backBufferFormat));
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  if (IsWindowed()) {
    // The copy swap effect permits exactly one back buffer. Present relies on this effect too,
    // because Direct3D accepts source and destination rectangles with no other effect here.
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    // Direct3D requires a zero rate for a windowed swap chain.
    p.FullScreen_RefreshRateInHz = 0;
    p.Windowed = TRUE;
  } else {
    p.BackBufferCount = 2;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.FullScreen_RefreshRateInHz = m_Settings.refreshRate;
    p.Windowed = FALSE;
  }
  p.hDeviceWindow = static_cast<HWND>(m_Settings.window);
  if (m_Settings.flags & GRD_DeviceSettings::kAutoDepthStencil) {
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = static_cast<D3DFORMAT>(GRD_ToD3DFormat(m_Settings.depthFormat));
    // Lets the driver drop depth and stencil contents at each present, so no frame may count on
    // the values of the one before.
    p.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  }
  p.PresentationInterval = GRD_ToD3DPresentInterval(m_Settings.presentMode);
  std::memcpy(m_PresentParameters, &p, sizeof p);
}

// Starts from formats in common support and replaces them only where the adapter accepts something
// better. Running it again is harmless, since the defaults and the depth feature bit are set anew
// first.
void GRD_Device::CheckFormats() {
  m_ReadableDepthFormat = D3DFMT_D24S8;
  m_CompressedFormat1 = D3DFMT_DXT1;
  m_CompressedFormat2 = D3DFMT_DXT5;
  m_ShadowFilterMode = 1;
  m_Features &= ~kFeatureHardwareDepth;
  if (!m_D3D) return;

  // The tables are in order of preference, because the loops below stop at the first accepted
  // format.
  static const D3DFORMAT kAmdReadable[] = {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16};
  static const D3DFORMAT kAmdHardware[] = {D3DFMT_D24S8, D3DFMT_D16};
  static const D3DFORMAT kNvidiaReadable[] = {D3DFMT_INTZ, D3DFMT_RAWZ};
  static const D3DFORMAT kNvidiaHardware[] = {D3DFMT_D24S8};
  const D3DFORMAT* readable = nullptr;
  const D3DFORMAT* hardware = nullptr;
  u32 readableCount = 0;
  u32 hardwareCount = 0;
  // An adapter with another vendor id keeps both counts at zero, so the loops do not run and the
  // D24S8 default stands.
  if (m_VendorId == 0x1002 || m_VendorId == 0x8086) {
    readable = kAmdReadable;
    readableCount = 3;
    hardware = kAmdHardware;
    hardwareCount = 2;
  } else if (m_VendorId == 0x10DE) {
    readable = kNvidiaReadable;
    readableCount = 2;
    hardware = kNvidiaHardware;
    hardwareCount = 1;
  }

  const D3DFORMAT adapterFormat = static_cast<D3DFORMAT>(GRD_ToD3DFormat(m_Settings.backBufferFormat));
  // Asks about textures, not plain surfaces: a depth format passes only if it can be created as a
  // texture with depth-stencil usage.
  auto accepts = [&](D3DFORMAT format, DWORD usage) {
    return SUCCEEDED(m_D3D->CheckDeviceFormat(m_Adapter, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE,
                                              format));
  };
  // Each compressed format is tested on its own, so one can be replaced while the other keeps its
  // DXT fallback.
  if (accepts(D3DFMT_ATI1, 0)) m_CompressedFormat1 = D3DFMT_ATI1;
  if (accepts(D3DFMT_ATI2, 0)) m_CompressedFormat2 = D3DFMT_ATI2;
  for (u32 i = 0; i < readableCount; ++i) {
    if (accepts(readable[i], D3DUSAGE_DEPTHSTENCIL)) {
      m_ReadableDepthFormat = readable[i];
      break;
    }
  }
  for (u32 i = 0; i < hardwareCount; ++i) {
    if (accepts(hardware[i], D3DUSAGE_DEPTHSTENCIL)) {
      m_Features |= kFeatureHardwareDepth;
      m_ShadowFilterMode = 4;
      break;
    }
  }
}

// Whatever the device made goes before the device, and the device before the Direct3D object. The
// slot array is freed after ReleaseQueries. Registered resources are not released here; just the
// list of pointers is freed.
GRD_Device::~GRD_Device() {
  if (m_EventQuery) m_EventQuery->Release();
  m_EventQuery = nullptr;
  ReleaseDefaultTargets();
  ReleaseStateObjects();
  if (m_Callbacks) mem::AllocatorFree(m_Callbacks);
  if (m_Resources) mem::AllocatorFree(m_Resources);
  m_Callbacks = nullptr;
  m_Resources = nullptr;
  m_CallbackCount = m_ResourceCount = 0;
  ReleaseQueries();
  if (m_D3DDevice) m_D3DDevice->Release();
  if (m_D3D) m_D3D->Release();
  m_D3DDevice = nullptr;
  m_D3D = nullptr;
  if (m_QuerySlots) mem::AllocatorFree(m_QuerySlots);
  if (m_FreeList.data) mem::AllocatorFree(m_FreeList.data);
  m_QuerySlots = nullptr;
  m_FreeList = {};
}


namespace {

// The presenter goes first because its loop draws with the device, then the shader resources and
// default objects, and the object itself last.
void DestroyDevice() {
  if (!g_Device) return;
  GRD_Device* device = g_Device;
  device->DestroyIdlePresenter();
  device->ReleaseShaderResources();
  device->ReleaseDefaultObjects();
  delete device;
  g_Device = nullptr;
}

}  // namespace

s32 GRD_Create(const GRD_DeviceSettings& settings) {
  DestroyDevice();  // a second creation replaces the device; the shader tables stay
  g_Device = new GRD_Device(settings);
  if (!g_Device) return 0;
  // A failed constructor still leaves an object behind, and GRD_Shutdown deletes it together with
  // the shader objects.
  if (g_Device->GetFlags() & GRD_Device::kFlagNoHardware) {
    GRD_Shutdown();
    return 0;
  }
  GRD_Device* device = g_Device;
  // Every step runs; the device is ready only when all of them made their objects.
  const s32 made = device->CreateDefaultResources() & device->CreateQuadDeclarations() &
                   device->CreateDefaultStateObjects() & device->CreateDefaultTextures();
  if (!made) {
    GRD_Shutdown();
    return 0;
  }
  device->SetReady(true);
  // One frame, so that the window shows the device's first image at once.
  device->ResetStateCache();
  device->BeginScene();
  // The default target set is bound already (the state reset keeps the bound targets).
  const u32 black[4] = {};
  // The low four bits select the colour targets; depth is cleared to 1, the far end of the range.
  device->ClearTargets(0xF | GRD_Device::kClearDepth | GRD_Device::kClearStencil, black, 1.0f, 0);
  device->EndScene();
  device->Present();
  // Comes last, so the failure paths above have no presenter to stop.
  device->CreateIdlePresenter();
  return 1;
}

GRD_Device* GRD_GetDevice() { return g_Device; }
u64 GRD_GetDeviceCallCount() { return pd3d9::control::TotalCallCount(); }
u64 GRD_GetDrawCallCount() { return pd3d9::control::TotalDrawCallCount(); }

namespace {
// The totals when the frame's statistics were last reset.
std::atomic<u64> g_FrameDeviceCallMark{0};
// The running totals are not reset. A frame's figure is the difference to the mark: a total of
// 1500 with a mark of 1200 gives 300 calls.
std::atomic<u64> g_FrameDrawCallMark{0};
}  // namespace

void GRD_ResetDrawStats() {
  g_FrameDeviceCallMark = GRD_GetDeviceCallCount();
  g_FrameDrawCallMark = GRD_GetDrawCallCount();
}
u64 GRD_GetFrameDeviceCallCount() { return GRD_GetDeviceCallCount() - g_FrameDeviceCallMark; }
u64 GRD_GetFrameDrawCallCount() { return GRD_GetDrawCallCount() - g_FrameDrawCallMark; }

IDirect3DDevice9* GRD_GetD3DDevice() { return g_Device ? g_Device->GetD3DDevice() : nullptr; }

void GRD_Shutdown() {
  GRD_FreeGlobalDefines();
  if (g_Device) {
    // DestroyDevice calls these two again, but they are needed here as well, because the device's
    // bindings refer to shader objects that the manager destroys next. The second round finds the
    // pointers cleared.
    g_Device->DestroyIdlePresenter();
    g_Device->ReleaseShaderResources();
  }
  // The shader objects hold device shaders: they go before the device.
  GRD_ShaderManager::Destroy();
  DestroyDevice();
}

// ---- lost device and reset ----

void GRD_Device::Sleep(u32 milliseconds) {
  if (g_Hooks.sleep) g_Hooks.sleep(milliseconds);
  else Keel::Sleep(milliseconds);
}

// Returns 0 when there is no device, when another window is active in full screen, or when the
// device is still lost; the last two sleep half a second first. Otherwise it returns 1, either at
// once or after the release, reset and restore sequence below.
s32 GRD_Device::TestAndReset(bool force) {
  if (!m_D3DDevice) return 0;
  if (!IsWindowed()) {
    // Without the hook the device's own window counts as active, and the test passes.
    void* active = g_Hooks.activeWindow ? g_Hooks.activeWindow() : m_Settings.window;
    if (active != m_Settings.window) {
      Sleep(500);
      return 0;
    }
  }
  const HRESULT level = m_D3DDevice->TestCooperativeLevel();
  if (level == D3DERR_DEVICELOST) {
    Sleep(500);
    return 0;
  }
  // D3DERR_DEVICENOTRESET means that the device can be reset now. With force a working device goes
  // through the same steps, for instance to take over a new size.
  if (level != D3DERR_DEVICENOTRESET && !force) return 1;

  // Everything of the default pool goes before the reset.
  ReleaseQueries();
  // Reset fails while any default-pool object, extra render target or query is alive, which is why
  // all of them are let go before the loop.
  for (u32 i = 0; i < m_ResourceCount; ++i) m_Resources[i]->ReleaseDeviceObject();
  if (m_EventQuery) m_EventQuery->Release();
  m_EventQuery = nullptr;
  ReleaseDefaultTargets();
  for (u32 i = 0; i < m_CallbackCount; ++i)
    if (m_Callbacks[i].lost) m_Callbacks[i].lost(m_Callbacks[i].userData, m_Callbacks[i].key);

  BuildPresentParameters();
  for (;;) {
    Sleep(1000);
    // A fresh copy for each attempt, since Reset may change the structure.
    D3DPRESENT_PARAMETERS parameters = LoadParameters(m_PresentParameters);
    const HRESULT result = m_D3DDevice->Reset(&parameters);
    // Other failures, such as a device lost again, repeat after the one-second sleep, and the
    // caller is blocked until then.
    if (SUCCEEDED(result)) break;
    // Retrying cannot cure these; the next frame tries again.
    if (result == D3DERR_DRIVERINTERNALERROR || result == D3DERR_OUTOFVIDEOMEMORY || result == D3DERR_INVALIDCALL)
      break;
  }

  // Resources come back before the reset callbacks run, so a callback finds them restored.
  for (u32 i = 0; i < m_ResourceCount; ++i) m_Resources[i]->Restore();
  RecreateQueries();
  if (!m_EventQuery) m_D3DDevice->CreateQuery(D3DQUERYTYPE_EVENT, &m_EventQuery);
  AcquireDefaultTargets();
  for (u32 i = 0; i < m_CallbackCount; ++i)
    if (m_Callbacks[i].reset) m_Callbacks[i].reset(m_Callbacks[i].userData, m_Callbacks[i].key);
  // A reset returns the device's states to their defaults, so the cached values no longer describe
  // it.
  ResetStateCache();
  return 1;
}

// Adds or removes a resource for the release and restore passes of TestAndReset. The list does not
// own its entries, so a resource must be taken out before it is destroyed. Null, a second add and
// the removal of an unknown entry do nothing.
void GRD_Device::RegisterResource(GRD_Resource* resource, bool add) {
  if (!resource) return;
  for (u32 i = 0; i < m_ResourceCount; ++i) {
    if (m_Resources[i] != resource) continue;
    if (!add) {
      // The last entry fills the gap: removing A from A, B, C leaves C, B. A loop over the list
      // that has already passed this index would therefore miss C.
      m_Resources[i] = m_Resources[--m_ResourceCount];
      m_Resources[m_ResourceCount] = nullptr;
    }
    return;
  }
  if (!add) return;
  if (m_ResourceCount == m_ResourceCapacity && !GRD_GrowArray(m_Resources, m_ResourceCapacity)) return;
  m_Resources[m_ResourceCount++] = resource;
}

// An entry is a duplicate only if all four values agree, so the same functions can be registered
// for several keys. Either function may be null. The user data must stay valid for as long as the
// device may be reset.
void GRD_Device::RegisterResetCallbacks(CallbackFunction lost, CallbackFunction reset, void* userData, u32 key) {
  for (u32 i = 0; i < m_CallbackCount; ++i) {
    const CallbackEntry& e = m_Callbacks[i];
    if (e.lost == lost && e.reset == reset && e.userData == userData && e.key == key) return;
  }
  if (m_CallbackCount == m_CallbackCapacity && !GRD_GrowArray(m_Callbacks, m_CallbackCapacity)) return;
  m_Callbacks[m_CallbackCount++] = {lost, reset, userData, key};
}

// ---- frames ----

s32 GRD_Device::BeginScene() {
  if (!m_D3DDevice) return D3DERR_INVALIDCALL;
  MarkInScene();
  return m_D3DDevice->BeginScene();
}

s32 GRD_Device::EndScene() {
  if (!m_D3DDevice) return D3DERR_INVALIDCALL;
  // The overlay goes on top of the picture; it also clears kFlagInScene.
  GRD_DebugText::Draw(this);
  // Direct3D takes draw calls inside a scene, so the overlay has to be finished before this.
  return m_D3DDevice->EndScene();
}

void GRD_Device::Present(u32) {
  if (!m_D3DDevice) return;
  // May clear the picture to black, so it has to come before the swap.
  PrePresent();
  if (IsWindowed()) {
    const RECT area = {0, 0, static_cast<LONG>(m_DisplayWidth), static_cast<LONG>(m_DisplayHeight)};
    m_D3DDevice->Present(&area, &area, static_cast<HWND>(m_Settings.window), nullptr);
    if (g_Hooks.validateWindow) g_Hooks.validateWindow(m_Settings.window);
  } else {
    m_D3DDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // Device loss shows in TestAndReset, not here.
  AfterPresent();
}

void GRD_Device::ApplyGamma() {
  // Each entry is (i / 255) raised to 1 / gamma and scaled to 16 bits. Gamma 1 gives a straight
  // line, with entry 128 near 32896; gamma 2.2 lifts the same entry to about 47900.
  const f32 exponent = 1.0f / m_GammaWanted;
  for (u32 i = 0; i < 256; ++i) {
    f32 value = std::pow(static_cast<f32>(i) / 255.0f, exponent) * 65535.0f;
    if (!(value >= 0.0f)) value = 0.0f;  // also a gamma that gives no number
    if (value > 65535.0f) value = 65535.0f;
    m_GammaRamp[0][i] = m_GammaRamp[1][i] = m_GammaRamp[2][i] = static_cast<u16>(value);
  }
  D3DGAMMARAMP ramp;
  std::memcpy(ramp.red, m_GammaRamp[0], sizeof ramp.red);
  std::memcpy(ramp.green, m_GammaRamp[1], sizeof ramp.green);
  std::memcpy(ramp.blue, m_GammaRamp[2], sizeof ramp.blue);
  m_D3DDevice->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
  // AfterPresent compares these two values, so the ramp is sent once per change.
  m_GammaApplied = m_GammaWanted;
}

void GRD_Device::EndFrame(u32) {
  Present();
  ResetStateCache();
}

// The bound targets are forgotten, so that the next binding reaches the device.
void GRD_Device::SetDisplaySize(u32 width, u32 height) {
  if (width == m_DisplayWidth && height == m_DisplayHeight) return;
  for (TargetSlot& slot : m_Targets) slot = {};
  // Only the members change here. Present uses the new size for its rectangles at once, while the
  // back buffer keeps its old size until the next reset.
  m_DisplayWidth = width;
  m_DisplayHeight = height;
  m_AspectRatio = height ? static_cast<f32>(width) / static_cast<f32>(height) : 1.0f;
}

// ---- capabilities ----

bool GRD_Device::SupportsVolumeTextures() {
  D3DCAPS9 caps;
  return m_D3DDevice && SUCCEEDED(m_D3DDevice->GetDeviceCaps(&caps)) &&
         (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) != 0;
}

bool GRD_Device::SupportsIndependentTargetDepths() const {
  return (m_Caps.primitiveMiscCaps & D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS) != 0;
}

// Translates the engine's usage bits one by one and asks the adapter: 0x5 becomes a render target
// that must also support blending. The two QUERY usages ask about an ability and are not creation
// flags.
bool GRD_Device::CheckFormat(u32 resourceType, u32 formatCode, u32 usage) {
  if (!m_D3D) return false;
  DWORD d3dUsage = 0;
  if (usage & 0x1) d3dUsage |= D3DUSAGE_RENDERTARGET;
  if (usage & 0x2) d3dUsage |= D3DUSAGE_QUERY_FILTER;
  if (usage & 0x4) d3dUsage |= D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING;
  if (usage & 0x8) d3dUsage |= D3DUSAGE_DEPTHSTENCIL;
  if (usage & 0x10) d3dUsage |= D3DUSAGE_DYNAMIC;
  if (usage & 0x20) d3dUsage |= D3DUSAGE_AUTOGENMIPMAP;
  const auto adapterFormat = static_cast<D3DFORMAT>(GRD_ToD3DFormat(m_Settings.backBufferFormat));
  return SUCCEEDED(m_D3D->CheckDeviceFormat(m_Adapter, D3DDEVTYPE_HAL, adapterFormat, d3dUsage,
                                            static_cast<D3DRESOURCETYPE>(resourceType),
                                            static_cast<D3DFORMAT>(GRD_ToD3DFormat(formatCode))));
}

bool GRD_Device::CheckTextureFormat(u32 formatCode, u32 usage) {
  return CheckFormat(D3DRTYPE_TEXTURE, formatCode, usage);
}

bool GRD_Device::CheckCubeTextureFormat(u32 formatCode, u32 usage) {
  return CheckFormat(D3DRTYPE_CUBETEXTURE, formatCode, usage);
}

// ---- device objects ----

s32 GRD_Device::GenerateMipmaps(GRD_Resource* texture, bool linear) {
  constexpr u32 kGeneratedMips = 0x100;
  if (!CanAutoGenMipmaps() || !texture || !(texture->m_Flags & kGeneratedMips) || !texture->m_Object) return 0;
  auto* base = static_cast<IDirect3DBaseTexture9*>(texture->m_Object);
  // The filter has to be set before the generation, which uses it to compute the levels.
  base->SetAutoGenFilterType(linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
  base->GenerateMipSubLevels();
  return 1;
}

namespace {

// The shader, and in *size the size of its function tokens (asked with no buffer).
template <typename Shader>
Shader* KeepShader(HRESULT result, Shader* shader, u32* size) {
  if (FAILED(result) || !shader) return nullptr;
  if (size) {
    UINT bytes = 0;
    shader->GetFunction(nullptr, &bytes);
    *size = bytes;
  }
  return shader;
}

}  // namespace

// The caller receives the reference from the creation and has to release it. On failure the result
// is null and *size is left untouched.
IDirect3DVertexShader9* GRD_Device::CreateVertexShader(const u32* byteCode, u32* size) {
  if (!m_D3DDevice) return nullptr;
  IDirect3DVertexShader9* shader = nullptr;
  const HRESULT result = m_D3DDevice->CreateVertexShader(reinterpret_cast<const DWORD*>(byteCode), &shader);
  return KeepShader(result, shader, size);
}

IDirect3DPixelShader9* GRD_Device::CreatePixelShader(const u32* byteCode, u32* size) {
  if (!m_D3DDevice) return nullptr;
  IDirect3DPixelShader9* shader = nullptr;
  const HRESULT result = m_D3DDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(byteCode), &shader);
  return KeepShader(result, shader, size);
}

// The element array has to end with the usual D3DDECL_END entry, as no count is passed.
IDirect3DVertexDeclaration9* GRD_Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements) {
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (!m_D3DDevice || !elements || FAILED(m_D3DDevice->CreateVertexDeclaration(elements, &declaration)))
    return nullptr;
  return declaration;
}

// ---- gpu fence ----

void GRD_Device::WaitForGpu() {
  if (!m_EventQuery) return;
  BOOL done = FALSE;
  // S_FALSE means the GPU has not reached the fence. An error code, such as that of a lost device,
  // ends the loop too. The flush flag sends queued commands on, without which the fence might
  // never be reached.
  while (m_EventQuery->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE) {
  }
}

void GRD_Device::IssueGpuFence() {
  if (m_EventQuery) m_EventQuery->Issue(D3DISSUE_END);
}

// Gives the time in seconds that the CPU waited for the last fence: 30,000 ticks at 10,000,000 per
// second give 0.003. A frequency of zero keeps the previous value.
f32 GRD_Device::MeasureGpuWait() {
  const u64 start = Keel::GetTicks();
  WaitForGpu();
  const u64 frequency = Keel::GetTickFrequency();
  if (frequency) m_GpuWait = static_cast<f32>(static_cast<f64>(Keel::GetTicks() - start) / static_cast<f64>(frequency));
  return m_GpuWait;
}

// ---- the shell's state block ----

const GRD_StateBlock& GRD_Device::NeutralStateBlock() {
  static const GRD_StateBlock neutral = {};
  return neutral;
}

void GRD_Device::SetStateBlockValue(u32 index, u32 value) {
  // An index beyond the block is ignored.
  if (index < GRD_StateBlock::kStateCount) m_States.states[index] = value;
}

// Null restores the neutral block, whose values are all zero-initialised. The counter goes up even
// if the contents are the same.
void GRD_Device::RestoreStateBlock(const GRD_StateBlock* block) {
  m_States = block ? *block : NeutralStateBlock();
  ++m_ApplyCount;
}

// ---- display modes ----

u32 GRD_GetDisplayModeCount() {
  ModeSource source;
  return source.d3d ? source.d3d->GetAdapterModeCount(0, source.format) : 0;
}

// False for a null mode, for no Direct3D object and for an index past the end of the list.
bool GRD_GetDisplayMode(u32 index, GRD_DisplayMode* mode) {
  ModeSource source;
  D3DDISPLAYMODE listed;
  if (!mode || !source.d3d || FAILED(source.d3d->EnumAdapterModes(0, source.format, index, &listed))) return false;
  *mode = {listed.Width, listed.Height, listed.RefreshRate, BitsOf(listed.Format)};
  return true;
}

// Width decides first and height breaks ties: 1920x1080 beats 1600x1200 but loses to 1920x1200.
// With no modes both results are zero, and either pointer may be null.
void GRD_GetBestDisplayMode(u32* width, u32* height) {
  u32 bestWidth = 0;
  u32 bestHeight = 0;
  ModeSource source;
  const u32 count = source.d3d ? source.d3d->GetAdapterModeCount(0, source.format) : 0;
  for (u32 i = 0; i < count; ++i) {
    D3DDISPLAYMODE mode;
    if (FAILED(source.d3d->EnumAdapterModes(0, source.format, i, &mode))) break;
    if (mode.Width > bestWidth || (mode.Width == bestWidth && mode.Height > bestHeight)) {
      bestWidth = mode.Width;
      bestHeight = mode.Height;
    }
  }
  if (width) *width = bestWidth;
  if (height) *height = bestHeight;
}
