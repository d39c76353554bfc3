// Controls of the recording Direct3D 9 stand-in, for tests and for the window
// stand-in: the adapter profile that answers identity, capability, mode and
// format questions; scripted failures (cooperative-level sequences, failing
// calls, refused locks); occlusion results; the call log; a read-out of the
// state a device holds; and the hook through which presenting reaches a window.
// Every control takes the stand-in's one mutex, so any thread may use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace pd3d9::control {

// One accepted format: the resource type, the format and every usage bit
// (creation usages and D3DUSAGE_QUERY_* bits) the adapter grants it.
struct FormatSupport {
  D3DRESOURCETYPE type;
  D3DFORMAT format;
  DWORD usage;
};

struct AdapterProfile {
  std::string description;
  std::string driver = "qexd3d9";
  DWORD vendorId = 0;
  DWORD deviceId = 0;
  bool hardware = true;       // false: capability queries and device creation answer D3DERR_NOTAVAILABLE
  bool hasCreate9Ex = false;  // whether "Direct3DCreate9Ex" is exported
  D3DCAPS9 caps{};
  std::vector<D3DDISPLAYMODE> modes;  // in enumeration order
  D3DDISPLAYMODE displayMode{};       // the current desktop mode
  std::vector<FormatSupport> formats;
  UINT textureMemory = 512u << 20;  // bytes
};

enum class BuiltInAdapter {
  Plain,          // vendor 0x1234: standard formats, no vendor depth formats
  Amd9400,        // vendor 0x1002 device 0x9400: INTZ, DF24, DF16, ATI1, ATI2
  Amd6658,        // vendor 0x1002 device 0x6658: as above
  Nvidia,         // vendor 0x10DE: INTZ, RAWZ, and depth formats as textures
  Intel,          // vendor 0x8086: INTZ, DF24, DF16
  RemoteDesktop,  // description "RDPDD Chained DD", with the extended interface
  NoHardware,     // no capabilities, no device
};

AdapterProfile MakeAdapterProfile(BuiltInAdapter which);
// Takes effect for every later question; objects already made keep what they were made with.
void SetAdapterProfile(const AdapterProfile& profile);
AdapterProfile GetAdapterProfile();

// Forgets every script, occlusion setting and log entry and puts back the plain
// adapter; the log is switched on. Tests call it first.
void ResetControls();

// Answers the next TestCooperativeLevel calls one per call. D3DERR_DEVICELOST
// and D3DERR_DEVICENOTRESET put the device in that state (Present and Reset then
// fail as on a lost device); once the sequence is used up the device answers from
// its state: lost, not reset until a successful Reset, or D3D_OK.
void ScriptCooperativeLevels(std::vector<HRESULT> results);

// The next `count` calls named `call` (after `skip` calls that succeed) answer
// `result` and do nothing else. Works for every call that answers an HRESULT:
// creations, locks (a refused lock gives a null pointer), Reset, CreateDevice,
// CreateDeviceEx, Present and the others.
void ScriptFailure(const std::string& call, HRESULT result, unsigned count = 1, unsigned skip = 0);

// Levels of textures made from now on get `bytes` more per row than the row holds, as
// drivers pad pitches; 0 (none) after ResetControls.
void SetTexturePitchPadding(UINT bytes);

// Occlusion queries ended from now on answer S_FALSE `pendingPolls` times, then `pixels`.
void SetOcclusionResult(DWORD pixels, unsigned pendingPolls = 0);
// The same for one query's current (or next) result.
void SetQueryResult(IDirect3DQuery9* query, DWORD pixels, unsigned pendingPolls = 0);

// ---- call log ----
struct LoggedCall {
  std::string name;
  const void* object;                // the interface the call was made on (null for free functions)
  std::vector<std::int64_t> args;    // integer arguments in order; objects as their ObjectId, floats as bits
  std::string text;                  // e.g. "SetRenderState(ZFUNC, 8)"
};

std::vector<LoggedCall> CallLog();
std::vector<std::string> CallLogText();
std::size_t CallCount(const std::string& name);
void ClearCallLog();
// Switched off, calls are still counted (TotalCallCount) but not recorded: for benchmarks.
void SetCallLogEnabled(bool enabled);
// Every call made since the process started, logged or not.
std::uint64_t TotalCallCount();
// The draw calls (DrawPrimitive, DrawIndexedPrimitive and their memory forms) among them.
std::uint64_t TotalDrawCallCount();
// The log's number for an object (1, 2, ... in creation order), 0 for null or unknown.
std::int64_t ObjectId(const void* object);

// ---- device read-out (for tests) ----
DWORD RenderStateOf(IDirect3DDevice9* device, D3DRENDERSTATETYPE state);
DWORD SamplerStateOf(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type);
std::array<float, 4> VertexConstantOf(IDirect3DDevice9* device, UINT reg);
std::array<float, 4> PixelConstantOf(IDirect3DDevice9* device, UINT reg);
IDirect3DBaseTexture9* TextureOf(IDirect3DDevice9* device, DWORD sampler);
D3DVIEWPORT9 ViewportOf(IDirect3DDevice9* device);
D3DPRESENT_PARAMETERS PresentParametersOf(IDirect3DDevice9* device);
std::vector<WORD> GammaRampOf(IDirect3DDevice9* device);  // red, green, blue tables, 768 values
// The first (up to) four bytes of a surface's pixel as a little-endian word, for
// memory no lock can reach (render targets, depth buffers); 0 outside the surface.
DWORD PixelOf(IDirect3DSurface9* surface, UINT x, UINT y);
// Number of stand-in objects alive (Direct3D objects, devices, resources, queries).
std::size_t LiveObjectCount();
// Number of default-pool resources the application still holds.
unsigned LiveDefaultPoolResources(IDirect3DDevice9* device);

// ---- presentation ----
// Maps a window handle to the SDL window shown for it (as void*), or null. The
// window stand-in installs its mapping; without one, Present shows nothing.
using WindowResolver = void* (*)(HWND window);
void SetWindowResolver(WindowResolver resolver);
// The colour the back buffer was last cleared to (A8R8G8B8), 0 before any clear.
D3DCOLOR LastPresentedColour(IDirect3DDevice9* device);

}  // namespace pd3d9::control
