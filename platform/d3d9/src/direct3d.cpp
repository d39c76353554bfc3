// The Direct3D object: adapter questions answered from the profile it was made
// with, and device creation.
#include <cstring>

#include "standin.h"

namespace pd3d9 {

using namespace detail;

// A null result is the only sign of a version mismatch, and the call is logged before the check,
// so a refused call still appears in the log. The object is made non-extended, which later makes
// CreateDeviceEx refuse on it.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  Guard guard(Mutex());
  Log("Direct3DCreate9", nullptr, {I(sdkVersion)});
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new Direct3D(State().profile, false);
}

// Clears the out pointer as soon as it is known to be non-null, so each later failure leaves the
// caller with null.
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out) {
  Guard guard(Mutex());
  Log("Direct3DCreate9Ex", nullptr, {I(sdkVersion)});
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
  if (!State().profile.hasCreate9Ex) return D3DERR_NOTAVAILABLE;
  HRESULT scripted;
  if (ScriptedFailure("Direct3DCreate9Ex", &scripted)) return scripted;
  *out = new Direct3D(State().profile, true);
  return D3D_OK;
}

// Matches names exactly, case included. Direct3DCreate9Ex is found only when the profile has it,
// so probing for the entry point agrees with the D3DERR_NOTAVAILABLE that calling it would give.
void* D3D9GetProcAddress(const char* name) {
  Guard guard(Mutex());
  Log("D3D9GetProcAddress", nullptr, {});
  if (!name) return nullptr;
  if (std::strcmp(name, "Direct3DCreate9") == 0) return reinterpret_cast<void*>(&Direct3DCreate9);
  if (std::strcmp(name, "Direct3DCreate9Ex") == 0 && State().profile.hasCreate9Ex)
    return reinterpret_cast<void*>(&Direct3DCreate9Ex);
  return nullptr;
}

}  // namespace pd3d9

namespace pd3d9::detail {

namespace {

bool IsDisplayFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

}  // namespace

// Registers the object under its IDirect3D9 pointer; the destructor and the log calls use the same
// cast. A pointer to another base could have a different address, so they must all agree.
Direct3D::Direct3D(const control::AdapterProfile& profile, bool extended)
    : Counted(1), profile_(profile), extended_(extended) {
  RegisterObject(static_cast<IDirect3D9*>(this));
}

Direct3D::~Direct3D() { ForgetObject(static_cast<IDirect3D9*>(this)); }

ULONG Direct3D::AddRef() { return AddRefImpl(); }
ULONG Direct3D::Release() { return ReleaseImpl(); }

// One entry must match type and format and hold every requested usage bit; bits are not gathered
// from several entries. An entry with usage 0x3 meets a request for 0x1, but one with 0x1 fails a
// request for 0x3. Usage 0 asks only for type and format.
bool Direct3D::Accepts(D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage) const {
  for (const control::FormatSupport& f : profile_.formats)
    if (f.type == type && f.format == format && (f.usage & usage) == usage) return true;
  return false;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
  Guard guard(Mutex());
  Log("GetAdapterIdentifier", static_cast<IDirect3D9*>(this), {I(adapter), H(flags)});
  if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
  // Zeroing first also terminates the strings: strncpy stops at size - 1 characters and adds no
  // null when the source is longer.
  std::memset(identifier, 0, sizeof *identifier);
  std::strncpy(identifier->Driver, profile_.driver.c_str(), sizeof identifier->Driver - 1);
  std::strncpy(identifier->Description, profile_.description.c_str(), sizeof identifier->Description - 1);
  std::strncpy(identifier->DeviceName, "\\\\.\\DISPLAY1", sizeof identifier->DeviceName - 1);
  identifier->VendorId = profile_.vendorId;
  identifier->DeviceId = profile_.deviceId;
  identifier->WHQLLevel = (flags & D3DENUM_WHQL_LEVEL) ? 1 : 0;
  return D3D_OK;
}

// Counts with the same format filter as EnumAdapterModes, so a result of n means that mode indices
// 0 to n - 1 are valid there.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  Guard guard(Mutex());
  Log("GetAdapterModeCount", static_cast<IDirect3D9*>(this), {I(adapter), Fmt(format)});
  if (adapter != 0) return 0;
  UINT n = 0;
  for (const D3DDISPLAYMODE& m : profile_.modes) n += m.Format == format;
  return n;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  Guard guard(Mutex());
  Log("EnumAdapterModes", static_cast<IDirect3D9*>(this), {I(adapter), Fmt(format), I(mode)});
  if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
  for (const D3DDISPLAYMODE& m : profile_.modes) {
    if (m.Format != format) continue;
    // The index counts down over matching modes only. With X8, R5, X8 in the list and index 1 for
    // X8, the first match lowers it to 0 and the third entry is returned. An index past the last
    // match ends the loop and gives the error.
    if (mode-- == 0) {
      *out = m;
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  Guard guard(Mutex());
  Log("GetAdapterDisplayMode", static_cast<IDirect3D9*>(this), {I(adapter)});
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  *mode = profile_.displayMode;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed) {
  Guard guard(Mutex());
  Log("CheckDeviceType", static_cast<IDirect3D9*>(this),
      {I(adapter), I(type), Fmt(displayFormat), Fmt(backBufferFormat), I(windowed)});
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (!profile_.hardware || type != D3DDEVTYPE_HAL || !IsDisplayFormat(displayFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format may be left open only by a windowed device; full screen has to
  // name one.
  if (backBufferFormat == D3DFMT_UNKNOWN) return windowed ? D3D_OK : D3DERR_INVALIDCALL;
  if (!Accepts(D3DRTYPE_SURFACE, backBufferFormat, D3DUSAGE_RENDERTARGET)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  Guard guard(Mutex());
  Log("CheckDeviceFormat", static_cast<IDirect3D9*>(this),
      {I(adapter), I(type), Fmt(adapterFormat), H(usage), I(resourceType), Fmt(checkFormat)});
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (!profile_.hardware || type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  return Accepts(resourceType, checkFormat, usage) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  Guard guard(Mutex());
  Log("GetDeviceCaps", static_cast<IDirect3D9*>(this), {I(adapter), I(type)});
  if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
  if (!profile_.hardware || type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  *caps = profile_.caps;
  return D3D_OK;
}

// Common path of both creation calls, which hold the lock and have checked the out pointer. The
// call name does two jobs: it picks the scripted failure and decides whether the device is
// extended, so it must be spelt exactly.
HRESULT Direct3D::MakeDevice(const char* call, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                             D3DPRESENT_PARAMETERS* params, Device** out) {
  *out = nullptr;
  HRESULT scripted;
  // Asked first, so a scripted result wins over any argument error.
  if (ScriptedFailure(call, &scripted)) return scripted;
  if (adapter != 0 || !params) return D3DERR_INVALIDCALL;
  if (!profile_.hardware || type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const DWORD processing = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                        D3DCREATE_MIXED_VERTEXPROCESSING);
  // Exactly one vertex processing flag must be set. Clearing the lowest set bit leaves nothing
  // when there was only one: hardware alone gives 0x40 & 0x3F = 0, while software with hardware
  // gives 0x60 & 0x5F = 0x40 and is refused.
  if (processing == 0 || (processing & (processing - 1)) != 0) return D3DERR_INVALIDCALL;
  const bool extended = std::strcmp(call, "CreateDeviceEx") == 0;
  auto* device = new Device(this, extended, focusWindow, profile_.caps, profile_.textureMemory, profile_.displayMode);
  const HRESULT r = device->Build(params);
  if (FAILED(r)) {
    // The device is given up through its reference count, and the out pointer stays null.
    device->Release();
    return r;
  }
  *out = device;
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  Guard guard(Mutex());
  Log("CreateDevice", static_cast<IDirect3D9*>(this), {I(adapter), I(type), H(behaviour)});
  if (!device) return D3DERR_INVALIDCALL;
  Device* d = nullptr;
  const HRESULT r = MakeDevice("CreateDevice", adapter, type, focusWindow, behaviour, params, &d);
  *device = d;
  return r;
}

HRESULT Direct3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                                 IDirect3DDevice9Ex** device) {
  Guard guard(Mutex());
  Log("CreateDeviceEx", static_cast<IDirect3D9*>(this),
      {I(adapter), I(type), H(behaviour), I(fullscreenMode != nullptr)});
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!extended_) return D3DERR_INVALIDCALL;
  // A full-screen mode contradicts a windowed request. Null params pass this test and are refused
  // in MakeDevice.
  if (params && params->Windowed && fullscreenMode) return D3DERR_INVALIDCALL;
  Device* d = nullptr;
  const HRESULT r = MakeDevice("CreateDeviceEx", adapter, type, focusWindow, behaviour, params, &d);
  *device = d;
  return r;
}

}  // namespace pd3d9::detail
