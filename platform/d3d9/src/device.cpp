// The recording device: state kept as set, clears written into target memory,
// draws logged, and the lost-device and reset rules of Direct3D 9.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/shaderblob.h"
#include "standin.h"

namespace pd3d9::detail {

namespace {

constexpr DWORD kOne = 0x3F800000u;  // 1.0f as a render-state word

bool IsBackBufferFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 ||
         f == D3DFMT_A1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

// Counts mip levels by halving the largest side until it reaches 1, rounding down: 256x64x1 gives
// 9 levels, and a side of 5 gives 3 (5, 2, 1). Sides that are all 0 still give 1, so callers must
// refuse empty sizes themselves.
UINT FullChain(UINT w, UINT h, UINT d) {
  UINT largest = std::max({w, h, d}), levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

// The object of ours behind an interface, else null (also for foreign objects).
template <typename T>
T* Ours(IUnknown* object) {
  // Null comes back both for a null argument and for a foreign object, so callers that accept null
  // to unbind must also test the pointer they were given to tell the two apart.
  return object ? dynamic_cast<T*>(object) : nullptr;
}

}  // namespace

Device* DeviceOf(IDirect3DDevice9* device) { return device ? dynamic_cast<Device*>(device) : nullptr; }

// Leaves the device without back buffers, render states or bound targets; Build has to succeed
// before those exist. The hold taken on the owner here is paired with the Drop in the destructor,
// so the profile and format checks made through owner_ stay reachable for the life of the device.
Device::Device(Direct3D* owner, bool extended, HWND focusWindow, const D3DCAPS9& caps, UINT textureMemory,
               const D3DDISPLAYMODE& displayMode)
    : Counted(1),
      owner_(owner),
      extended_(extended),
      focusWindow_(focusWindow),
      caps_(caps),
      textureMemory_(textureMemory),
      displayMode_(displayMode) {
  owner_->Hold();
  RegisterObject(static_cast<IDirect3DDevice9*>(this));
  // Fills the identity ramp. Multiplying by 257 spreads 0..255 exactly over 0..65535, so 128
  // becomes 32896 and 255 becomes 65535. The three runs of 256 entries are red, green and blue,
  // the layout SetGammaRamp writes.
  for (UINT i = 0; i < 256; ++i) {
    const auto v = static_cast<WORD>(i * 257);
    gamma_[i] = gamma_[256 + i] = gamma_[512 + i] = v;
  }
}

// Forgets the same interface pointer that the constructor registered, then gives up the owner as
// the last step.
Device::~Device() {
  ForgetObject(static_cast<IDirect3DDevice9*>(this));
  owner_->Drop();
}

// Lets go of the bindings first and the swap chain second, the same order as Reset, so a back
// buffer that is also target 0 loses its binding before the chain drops its own hold.
void Device::OnUnreferenced() {
  UnbindAll();
  ReleaseSwapChain();
}

// A pointer that is not in the list is ignored, so removing the same resource twice does no harm.
void Device::RemoveResource(Resource* r) {
  auto it = std::find(resources_.begin(), resources_.end(), r);
  if (it != resources_.end()) resources_.erase(it);
}

// Counts default-pool resources that still have references of the Refs kind, adding each true
// comparison as 1. Bindings and the swap chain keep objects through holds instead, which is why
// Reset can use this count to find what the application has not yet released.
unsigned Device::LiveDefaultPool() const {
  unsigned n = 0;
  for (const Resource* r : resources_) n += r->pool() == D3DPOOL_DEFAULT && r->Refs() > 0;
  return n;
}

// Answers with the colour of the latest clear recorded on back buffer 0, not with a pixel read
// from its memory; without a swap chain the answer is 0.
D3DCOLOR Device::backBufferColour() const {
  return backBuffers_.empty() ? 0 : backBuffers_[0]->image().lastClear;
}

// The state is reset only once the swap chain stands, because ResetState takes its default target,
// viewport, scissor and depth setting from the new surfaces.
HRESULT Device::Build(D3DPRESENT_PARAMETERS* params) {
  const HRESULT r = BuildSwapChain(params);
  if (SUCCEEDED(r)) ResetState();
  return r;
}

// Fills in defaults on a copy and writes it back to the caller and to params_ only at the end, so
// a refused request changes neither. All checks come before the first surface is made, so a
// refusal leaves nothing to undo. The surfaces are appended to backBuffers_, so any earlier chain
// must be released first, as Reset does.
HRESULT Device::BuildSwapChain(D3DPRESENT_PARAMETERS* p) {
  if (!p || p->BackBufferCount > 3) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS q = *p;
  // Without a device window the focus window is used; with neither there is nothing to present to
  // and the request fails.
  if (!q.hDeviceWindow) q.hDeviceWindow = focusWindow_;
  if (!q.hDeviceWindow) return D3DERR_INVALIDCALL;
  if (q.BackBufferCount == 0) q.BackBufferCount = 1;
  if (q.Windowed) {
    // Only the dimensions given as 0 are taken from the window, so a width of 640 with a height of
    // 0 keeps the 640. The display mode supplies the starting values, and the floor of 1 keeps a
    // window with an empty client area from asking for a surface without pixels.
    if (q.BackBufferWidth == 0 || q.BackBufferHeight == 0) {
      UINT w = displayMode_.Width, h = displayMode_.Height;
      WindowClientSize(q.hDeviceWindow, &w, &h);
      if (q.BackBufferWidth == 0) q.BackBufferWidth = std::max(1u, w);
      if (q.BackBufferHeight == 0) q.BackBufferHeight = std::max(1u, h);
    }
    if (q.BackBufferFormat == D3DFMT_UNKNOWN) q.BackBufferFormat = displayMode_.Format;
  } else {
    // Full screen takes no defaults for size or format: the size must equal a mode of the profile,
    // and a format of D3DFMT_UNKNOWN fails the check below. The mode's refresh rate and format are
    // not compared.
    bool found = false;
    for (const D3DDISPLAYMODE& m : owner_->profile().modes)
      found |= m.Width == q.BackBufferWidth && m.Height == q.BackBufferHeight;
    if (!found) return D3DERR_INVALIDCALL;
  }
  if (!IsBackBufferFormat(q.BackBufferFormat)) return D3DERR_INVALIDCALL;
  // The depth format matters only when the automatic surface is asked for; otherwise the field may
  // hold anything.
  if (q.EnableAutoDepthStencil &&
      !owner_->Accepts(D3DRTYPE_SURFACE, q.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL))
    return D3DERR_INVALIDCALL;

  // These surfaces are constructed with a last argument of 0 where CreateRenderTarget passes 1,
  // and are kept alive by the chain's own hold. An unshared back buffer therefore does not count
  // as live in LiveDefaultPool and does not block Reset.
  for (UINT i = 0; i < q.BackBufferCount; ++i) {
    auto* s = new Surface(this, q.BackBufferWidth, q.BackBufferHeight, q.BackBufferFormat, D3DPOOL_DEFAULT,
                          D3DUSAGE_RENDERTARGET, 0);
    s->Hold();
    backBuffers_.push_back(s);
  }
  if (q.EnableAutoDepthStencil) {
    autoDepth_ = new Surface(this, q.BackBufferWidth, q.BackBufferHeight, q.AutoDepthStencilFormat, D3DPOOL_DEFAULT,
                             D3DUSAGE_DEPTHSTENCIL, 0);
    autoDepth_->Hold();
  }
  *p = q;
  // Present later reads its window from here, and GetDisplayMode its full-screen size, rate and
  // format.
  params_ = q;
  return D3D_OK;
}

// Gives up the chain's holds and empties the members, so a second call finds nothing to drop. A
// surface may outlive this if something else still holds it, which is why bindings are cleared
// beforehand.
void Device::ReleaseSwapChain() {
  for (Surface* s : backBuffers_) s->Drop();
  backBuffers_.clear();
  if (autoDepth_) autoDepth_->Drop();
  autoDepth_ = nullptr;
}

// Empties each binding slot through Rebind, which needs its type spelled out because nullptr gives
// the compiler nothing to deduce it from. The loops take references to the slots, so the members
// themselves are changed and not copies.
void Device::UnbindAll() {
  for (Surface*& t : targets_) Rebind<Surface>(t, nullptr);
  Rebind<Surface>(depth_, nullptr);
  for (TextureStore*& t : textures_) Rebind<TextureStore>(t, nullptr);
  for (Stream& s : streams_) {
    // The buffer goes through Rebind before the whole stream is overwritten; assigning Stream{}
    // first would wipe the pointer and the binding could no longer be released.
    Rebind<VertexBuffer>(s.buffer, nullptr);
    s = Stream{};
  }
  Rebind<IndexBuffer>(indices_, nullptr);
  Rebind<VertexDeclaration>(declaration_, nullptr);
  Rebind<VertexShader>(vertexShader_, nullptr);
  Rebind<PixelShader>(pixelShader_, nullptr);
}

// Puts bindings and state back to the device defaults. Runs after BuildSwapChain, because the
// depth default, first target, viewport and scissor all depend on the surfaces that exist then.
// States not assigned below keep what StateBlock{} gives them.
void Device::ResetState() {
  UnbindAll();
  state_ = StateBlock{};
  auto& rs = state_.renderStates;
  // Depth testing starts enabled only when the device made its own depth surface, since otherwise
  // no depth surface is bound to test against.
  rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = 2;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states sit in DWORD slots as bit patterns, so 1.0 must go in as kOne; a plain
  // integer 1 would read back as a tiny fraction.
  rs[D3DRS_FOGEND] = kOne;
  rs[D3DRS_FOGDENSITY] = kOne;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_POINTSIZE] = kOne;
  // One bit per channel, so 0xF lets red, green, blue and alpha through on each of the four
  // targets.
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (auto& s : state_.samplerStates) {
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // Target 0 starts as back buffer 0, with the viewport and scissor covering it: an 800x600 buffer
  // gives a viewport of 0, 0, 800, 600 with depth 0 to 1. SetRenderTarget applies the same rule
  // whenever target 0 changes.
  if (!backBuffers_.empty()) {
    Rebind(targets_[0], backBuffers_[0]);
    const Image& im = backBuffers_[0]->image();
    state_.viewport = {0, 0, im.width, im.height, 0.0f, 1.0f};
    state_.scissor = {0, 0, LONG(im.width), LONG(im.height)};
  }
  // Without an automatic depth surface this binds null, and depth or stencil clears are then
  // refused until the application sets a surface.
  Rebind(depth_, autoDepth_);
  // Has to follow UnbindAll, which resets whole streams. A frequency of 1 is the plain,
  // non-instanced setting.
  for (Stream& s : streams_) s.frequency = 1;
}

// Maps sampler numbers to one dense index shared by textures_ and the sampler states: pixel
// samplers 0..15 stay as they are, and the four vertex samplers, numbered 257..260, become 16..19.
// Everything else, the displacement-map sampler 256 included, gives -1, which callers must refuse
// before indexing.
int Device::SamplerSlot(DWORD sampler) {
  if (sampler < 16) return int(sampler);
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return int(16 + sampler - D3DVERTEXTEXTURESAMPLER0);
  return -1;
}

// Holds the pool rules shared by textures and buffers: the managed pool does not exist on an
// extended device, render targets and depth surfaces live in the default pool only, and dynamic
// usage cannot be combined with managed.
HRESULT Device::CheckPool(D3DPOOL pool, DWORD usage) const {
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && extended_) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::CheckFormat(D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage) const {
  return owner_->Accepts(type, format, usage) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- device-wide ----

ULONG Device::AddRef() { return AddRefImpl(); }
ULONG Device::Release() { return ReleaseImpl(); }

HRESULT Device::TestCooperativeLevel() {
  Guard guard(Mutex());
  // Like the other calls here, this one is logged under the lock before its outcome is decided, so
  // refused calls show up in the log as well.
  Log("TestCooperativeLevel", static_cast<IDirect3DDevice9*>(this), {});
  auto& script = State().cooperativeLevels;
  // Scripted answers take precedence and are used up one per call. A lost or not-reset answer is
  // also stored, so it persists after the script runs out; any other answer is returned once and
  // leaves the stored state alone. A scripted D3D_OK on a lost device is thus followed by
  // D3DERR_DEVICELOST again.
  if (!script.empty()) {
    const HRESULT r = script.front();
    script.pop_front();
    if (r == D3DERR_DEVICELOST) cooperative_ = CooperativeState::Lost;
    else if (r == D3DERR_DEVICENOTRESET) cooperative_ = CooperativeState::NotReset;
    return r;
  }
  switch (cooperative_) {
    case CooperativeState::Lost: return D3DERR_DEVICELOST;
    case CooperativeState::NotReset: return D3DERR_DEVICENOTRESET;
    case CooperativeState::Ok: break;
  }
  return D3D_OK;
}

UINT Device::GetAvailableTextureMem() {
  Guard guard(Mutex());
  Log("GetAvailableTextureMem", static_cast<IDirect3DDevice9*>(this), {});
  // Rounds down to a whole mebibyte by clearing the low 20 bits: 1,572,864 bytes are reported as
  // 1,048,576.
  return textureMemory_ & ~((1u << 20) - 1);
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  Guard guard(Mutex());
  Log("GetDeviceCaps", static_cast<IDirect3DDevice9*>(this), {});
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

// A windowed device reports the desktop's mode, a full-screen one the mode it was built with,
// falling back to the desktop's refresh rate when the parameters left the rate at 0. Swap chain 0
// is the only one that exists.
HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  Guard guard(Mutex());
  Log("GetDisplayMode", static_cast<IDirect3DDevice9*>(this), {I(swapChain)});
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  if (params_.Windowed) *mode = displayMode_;
  else
    *mode = {params_.BackBufferWidth, params_.BackBufferHeight,
             params_.FullScreen_RefreshRateInHz ? params_.FullScreen_RefreshRateInHz : displayMode_.RefreshRate,
             params_.BackBufferFormat};
  return D3D_OK;
}

// Runs in two phases. The checks and the scripted failure come first and leave the swap chain,
// bindings and state as they were, though most of them mark the device as not reset. From
// UnbindAll on, the old contents are gone, and only a successful rebuild brings the device back to
// Ok.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  Guard guard(Mutex());
  Log("Reset", static_cast<IDirect3DDevice9*>(this), {});
  // A lost device is refused with its state unchanged; it has to become not-reset before a reset
  // can get any further.
  if (cooperative_ == CooperativeState::Lost) return D3DERR_DEVICELOST;
  // Every default-pool resource, extra back-buffer and depth-surface references included, must be gone.
  if (!params || LiveDefaultPool() > 0) {
    cooperative_ = CooperativeState::NotReset;
    return D3DERR_INVALIDCALL;
  }
  HRESULT scripted;
  // Injected failures come before the teardown, so the old swap chain survives them. A scripted
  // loss returns the device to Lost, and other codes leave it NotReset.
  if (ScriptedFailure("Reset", &scripted)) {
    cooperative_ = scripted == D3DERR_DEVICELOST ? CooperativeState::Lost : CooperativeState::NotReset;
    return scripted;
  }
  // Bindings are cleared before the chain is dropped so that no target or depth slot keeps an old
  // surface alive. The scene flag is cleared too, otherwise a reset between BeginScene and
  // EndScene would make the next BeginScene fail.
  UnbindAll();
  ReleaseSwapChain();
  inScene_ = false;
  const HRESULT r = BuildSwapChain(params);
  // If the new parameters are refused here, the device has neither back buffers nor bindings, and
  // Present keeps failing until a later Reset succeeds.
  if (FAILED(r)) {
    cooperative_ = CooperativeState::NotReset;
    return r;
  }
  ResetState();
  cooperative_ = CooperativeState::Ok;
  return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND destWindowOverride, const RGNDATA*) {
  Guard guard(Mutex());
  // Each rectangle as left, top, right, bottom (-1s when none), then the override window.
  const RECT none = {-1, -1, -1, -1};
  // Binding to a placeholder rectangle lets the log entry keep the same number of fields whether
  // or not rectangles were passed.
  const RECT& s = source ? *source : none;
  const RECT& d = dest ? *dest : none;
  Log("Present", static_cast<IDirect3DDevice9*>(this),
      {I(s.left), I(s.top), I(s.right), I(s.bottom), I(d.left), I(d.top), I(d.right), I(d.bottom),
       H(DWORD(reinterpret_cast<std::uintptr_t>(destWindowOverride)))});
  HRESULT scripted;
  // Only a scripted loss changes the device state; other scripted codes are returned for this call
  // alone.
  if (ScriptedFailure("Present", &scripted)) {
    if (scripted == D3DERR_DEVICELOST) cooperative_ = CooperativeState::Lost;
    return scripted;
  }
  // A device that merely waits for a reset also answers D3DERR_DEVICELOST here;
  // TestCooperativeLevel is the call that tells the two states apart.
  if (cooperative_ != CooperativeState::Ok) return D3DERR_DEVICELOST;
  // Presenting is refused while a scene is still open.
  if (inScene_ || backBuffers_.empty()) return D3DERR_INVALIDCALL;
  // The window is given the colour of the last clear of back buffer 0, not its pixels, so neither
  // the rectangles nor partial writes affect what is shown. An override window wins over the
  // device window.
  ShowColourInWindow(destWindowOverride ? destWindowOverride : params_.hDeviceWindow,
                     backBuffers_[0]->image().lastClear);
  return D3D_OK;
}

// The output is nulled before the checks, so a failed call never leaves a stale pointer behind. On
// success the caller owns a reference of its own, and until it is released Reset counts the back
// buffer as live and refuses.
HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  Guard guard(Mutex());
  Log("GetBackBuffer", static_cast<IDirect3DDevice9*>(this), {I(swapChain), I(index), I(type)});
  if (surface) *surface = nullptr;
  if (!surface || swapChain != 0 || index >= backBuffers_.size() || type != D3DBACKBUFFER_TYPE_MONO)
    return D3DERR_INVALIDCALL;
  backBuffers_[index]->AddRefImpl();
  *surface = backBuffers_[index];
  return D3D_OK;
}

void Device::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
  Guard guard(Mutex());
  Log("SetGammaRamp", static_cast<IDirect3DDevice9*>(this), {I(swapChain), H(flags)});
  if (swapChain != 0 || !ramp) return;
  // Each channel is 256 two-byte entries, hence 512 bytes, while the destination offsets 256 and
  // 512 count entries.
  std::memcpy(gamma_.data(), ramp->red, 512);
  std::memcpy(gamma_.data() + 256, ramp->green, 512);
  std::memcpy(gamma_.data() + 512, ramp->blue, 512);
}

// ---- creation ----

HRESULT Device::CreateTextureCommon(const char* call, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                                    UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, void** out) {
  // Shared body of the three texture creators, which take the lock and log before calling it. The
  // output is nulled ahead of the scripted failure and every other check, so each later refusal
  // leaves the caller with null.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  HRESULT scripted;
  // The script is looked up by the name of the public call, so a failure can be aimed at one kind
  // of texture.
  if (ScriptedFailure(call, &scripted)) return scripted;
  if (width == 0 || height == 0 || depth == 0) return D3DERR_INVALIDCALL;
  const bool volume = type == D3DRTYPE_VOLUMETEXTURE;
  // Volumes are bounded by the volume extent on all three sides. Flat and cube textures are
  // bounded by the smaller of the two texture limits, and their depth may not exceed 1.
  const DWORD maxSide = volume ? caps_.MaxVolumeExtent : std::min(caps_.MaxTextureWidth, caps_.MaxTextureHeight);
  if (width > maxSide || height > maxSide || depth > (volume ? caps_.MaxVolumeExtent : 1u)) return D3DERR_INVALIDCALL;
  if (volume && !(caps_.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) return D3DERR_INVALIDCALL;
  if (type == D3DRTYPE_CUBETEXTURE && !(caps_.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
  if (volume && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  if (FAILED(CheckPool(pool, usage))) return D3DERR_INVALIDCALL;
  // System-memory and scratch textures only need a format that is known and has storage, because
  // the device never samples them. The other pools must pass the device's own format check, which
  // is asked about target and depth usage but not about flags such as dynamic.
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) {
    if (!IsKnownFormat(format) || format == D3DFMT_NULL || format == D3DFMT_UNKNOWN) return D3DERR_INVALIDCALL;
  } else if (FAILED(CheckFormat(type, format, usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))) {
    return D3DERR_INVALIDCALL;
  }
  const UINT full = FullChain(width, height, depth);
  // Generated chains accept a level count of 0 or 1 only. A 256x256 texture ends up with 9 levels
  // when generation is granted; otherwise the flag is removed and it has 1.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (levels > 1) return D3DERR_INVALIDCALL;
    // Without the capability (or the format's grant) the texture is made with one level and no generation.
    if (!(caps_.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) || !owner_->Accepts(type, format, D3DUSAGE_AUTOGENMIPMAP)) {
      usage &= ~D3DUSAGE_AUTOGENMIPMAP;
      levels = 1;
    } else {
      levels = full;
    }
  }
  // Zero asks for the full chain and more than the full chain is an error: for 256x256, 0 becomes
  // 9 and 10 is refused.
  if (levels == 0) levels = full;
  if (levels > full) return D3DERR_INVALIDCALL;
  switch (type) {
    case D3DRTYPE_TEXTURE: {
      auto* t = new Texture(this, type, width, height, 1, 1, levels, usage, format, pool);
      // The pointer is cast to the interface before it goes into the void output. Storing the
      // object pointer directly would keep the object's own address, which need not be that of its
      // interface part, and the caller would then use the wrong one.
      RegisterObject(static_cast<IDirect3DTexture9*>(t));
      *out = static_cast<IDirect3DTexture9*>(t);
      break;
    }
    case D3DRTYPE_CUBETEXTURE: {
      // A cube has square faces, so the edge is passed for both sides, with 6 faces and a depth of
      // 1.
      auto* t = new CubeTexture(this, type, width, width, 1, 6, levels, usage, format, pool);
      RegisterObject(static_cast<IDirect3DCubeTexture9*>(t));
      *out = static_cast<IDirect3DCubeTexture9*>(t);
      break;
    }
    // Volume textures are the only type left here, as the three callers pass just these three
    // types.
    default: {
      auto* t = new VolumeTexture(this, type, width, height, depth, 1, levels, usage, format, pool);
      RegisterObject(static_cast<IDirect3DVolumeTexture9*>(t));
      *out = static_cast<IDirect3DVolumeTexture9*>(t);
      break;
    }
  }
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateTexture", static_cast<IDirect3DDevice9*>(this),
      {I(width), I(height), I(levels), H(usage), Fmt(format), Pl(pool)});
  return CreateTextureCommon("CreateTexture", D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool,
                             reinterpret_cast<void**>(texture));
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateVolumeTexture", static_cast<IDirect3DDevice9*>(this),
      {I(width), I(height), I(depth), I(levels), H(usage), Fmt(format), Pl(pool)});
  return CreateTextureCommon("CreateVolumeTexture", D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage,
                             format, pool, reinterpret_cast<void**>(texture));
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateCubeTexture", static_cast<IDirect3DDevice9*>(this), {I(edge), I(levels), H(usage), Fmt(format), Pl(pool)});
  return CreateTextureCommon("CreateCubeTexture", D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool,
                             reinterpret_cast<void**>(texture));
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateVertexBuffer", static_cast<IDirect3DDevice9*>(this), {I(length), H(usage), H(fvf), Pl(pool)});
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateVertexBuffer", &scripted)) return scripted;
  // A buffer can be neither a render target nor a depth surface, and the shared pool rules apply
  // on top, so a dynamic managed buffer is refused here too.
  if (length == 0 || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || FAILED(CheckPool(pool, usage)))
    return D3DERR_INVALIDCALL;
  auto* b = new VertexBuffer(this, length, usage, pool);
  RegisterObject(static_cast<IDirect3DVertexBuffer9*>(b));
  *buffer = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateIndexBuffer", static_cast<IDirect3DDevice9*>(this), {I(length), H(usage), Fmt(format), Pl(pool)});
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateIndexBuffer", &scripted)) return scripted;
  // Indices are either 16 or 32 bits wide, so those two formats are the only ones accepted.
  if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || FAILED(CheckPool(pool, usage)))
    return D3DERR_INVALIDCALL;
  auto* b = new IndexBuffer(this, length, usage, format, pool);
  RegisterObject(static_cast<IDirect3DIndexBuffer9*>(b));
  *buffer = b;
  return D3D_OK;
}

// The multisample type, quality and lockable flag reach the log but do not shape the surface. The
// last constructor argument of 1 gives the caller the first reference, so the surface blocks Reset
// until it is released.
HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateRenderTarget", static_cast<IDirect3DDevice9*>(this),
      {I(width), I(height), Fmt(format), I(multiSample), I(quality), I(lockable)});
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateRenderTarget", &scripted)) return scripted;
  if (width == 0 || height == 0 || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight ||
      FAILED(CheckFormat(D3DRTYPE_SURFACE, format, D3DUSAGE_RENDERTARGET)))
    return D3DERR_INVALIDCALL;
  *surface = new Surface(this, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
  return D3D_OK;
}

// Follows CreateRenderTarget step for step, asking instead whether the format works as a
// depth-stencil surface; the multisample and discard arguments are only logged.
HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE*) {
  Guard guard(Mutex());
  Log("CreateDepthStencilSurface", static_cast<IDirect3DDevice9*>(this),
      {I(width), I(height), Fmt(format), I(multiSample), I(quality), I(discard)});
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateDepthStencilSurface", &scripted)) return scripted;
  if (width == 0 || height == 0 || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight ||
      FAILED(CheckFormat(D3DRTYPE_SURFACE, format, D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_INVALIDCALL;
  *surface = new Surface(this, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, 1);
  return D3D_OK;
}

// Counts the elements up to the terminator, whose Stream is 0xFF, before anything is checked, so
// that the log holds the count. The scan gives up once the count passes MAXD3DDECLLENGTH: with a
// limit of 64, an array without a terminator is read up to index 64, the count becomes 65 and the
// call is refused. Null elements count as 0 and are refused as well.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
  Guard guard(Mutex());
  UINT count = 0;
  while (elements && count <= MAXD3DDECLLENGTH && elements[count].Stream != 0xFF) ++count;
  Log("CreateVertexDeclaration", static_cast<IDirect3DDevice9*>(this), {I(count)});
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateVertexDeclaration", &scripted)) return scripted;
  if (!elements || count > MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
  // Checks the real elements only; the terminator lies at index count and is neither checked nor
  // passed on to the declaration object.
  for (UINT i = 0; i < count; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (e.Stream >= kStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE) return D3DERR_INVALIDCALL;
  }
  *declaration = new VertexDeclaration(this, std::vector<D3DVERTEXELEMENT9>(elements, elements + count));
  return D3D_OK;
}

// The blob's length comes from its own header, since the interface passes no size. A header that
// cannot be read is logged as size 0 and refused, as is a blob made for any version other than
// vertex shader 3.0.
HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  Guard guard(Mutex());
  const ShaderBlobHeader* h = ReadShaderBlobHeader(function);
  Log("CreateVertexShader", static_cast<IDirect3DDevice9*>(this), {I(h ? ShaderBlobSize(h->textBytes) : 0)});
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreateVertexShader", &scripted)) return scripted;
  if (!h || h->version != kVertexShader30) return D3DERR_INVALIDCALL;
  *shader = new VertexShader(this, reinterpret_cast<const std::uint8_t*>(function), ShaderBlobSize(h->textBytes));
  return D3D_OK;
}

// The same path as CreateVertexShader with the pixel shader 3.0 version required, so a vertex blob
// passed here by mistake is refused.
HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  Guard guard(Mutex());
  const ShaderBlobHeader* h = ReadShaderBlobHeader(function);
  Log("CreatePixelShader", static_cast<IDirect3DDevice9*>(this), {I(h ? ShaderBlobSize(h->textBytes) : 0)});
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  HRESULT scripted;
  if (ScriptedFailure("CreatePixelShader", &scripted)) return scripted;
  if (!h || h->version != kPixelShader30) return D3DERR_INVALIDCALL;
  *shader = new PixelShader(this, reinterpret_cast<const std::uint8_t*>(function), ShaderBlobSize(h->textBytes));
  return D3D_OK;
}

// A null output is a legal way to ask whether a query type is supported: it returns D3D_OK and
// creates nothing. Types other than event and occlusion are reported as unavailable before any
// scripted failure is considered.
HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  Guard guard(Mutex());
  Log("CreateQuery", static_cast<IDirect3DDevice9*>(this), {I(type), I(query != nullptr)});
  if (query) *query = nullptr;
  if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION) return D3DERR_NOTAVAILABLE;
  HRESULT scripted;
  if (ScriptedFailure("CreateQuery", &scripted)) return scripted;
  if (!query) return D3D_OK;
  *query = new Query(this, type);
  return D3D_OK;
}

// ---- copies ----

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  Guard guard(Mutex());
  Log("UpdateTexture", static_cast<IDirect3DDevice9*>(this), {O(source), O(dest)});
  HRESULT scripted;
  if (ScriptedFailure("UpdateTexture", &scripted)) return scripted;
  TextureStore* src = StoreOf(source);
  TextureStore* dst = StoreOf(dest);
  // Copies run from system memory to the default pool only, between textures of the same kind and
  // format, because the level bytes are copied as they are without conversion.
  if (!src || !dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT ||
      src->type() != dst->type() || src->format() != dst->format())
    return D3DERR_INVALIDCALL;
  // Levels are matched by size: the source may have larger levels in front.
  UINT first = 0;
  const Image& top = dst->image(0, 0);
  // Finds the source level whose size equals the destination's top level. With a 256x256 source
  // and a 64x64 destination, first becomes 2, and destination level 0 is then filled from source
  // level 2.
  while (first < src->levels() &&
         (src->image(0, first).width != top.width || src->image(0, first).height != top.height ||
          src->image(0, first).depth != top.depth))
    ++first;
  // No source level has the destination's top size, so nothing can be lined up and nothing is
  // copied.
  if (first == src->levels()) return D3DERR_INVALIDCALL;
  // The inner loop ends with the shorter chain, so destination levels beyond the source's last one
  // keep their contents. The recorded clear colour travels with the bytes so that the two stay in
  // step.
  for (UINT f = 0; f < dst->faces(); ++f)
    for (UINT l = 0; l < dst->levels() && first + l < src->levels(); ++l) {
      dst->image(f, l).bytes = src->image(f, first + l).bytes;
      dst->image(f, l).lastClear = src->image(f, first + l).lastClear;
    }
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) {
  Guard guard(Mutex());
  Log("GetRenderTargetData", static_cast<IDirect3DDevice9*>(this), {O(target), O(dest)});
  HRESULT scripted;
  if (ScriptedFailure("GetRenderTargetData", &scripted)) return scripted;
  // Checked ahead of the arguments, so a device that is lost or waiting for a reset answers the
  // same way whatever surfaces are passed.
  if (cooperative_ != CooperativeState::Ok) return D3DERR_DEVICELOST;
  auto* src = Ours<Surface>(target);
  auto* dst = Ours<Surface>(dest);
  if (!src || !dst || !(src->usage() & D3DUSAGE_RENDERTARGET) || src->pool() != D3DPOOL_DEFAULT ||
      dst->pool() != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  Image& a = src->image();
  Image& b = dst->image();
  // The copy neither scales nor converts, so both images must agree in size and format before the
  // bytes are taken over whole.
  if (a.width != b.width || a.height != b.height || a.format != b.format) return D3DERR_INVALIDCALL;
  b.bytes = a.bytes;
  b.lastClear = a.lastClear;
  return D3D_OK;
}

// ---- targets and scenes ----

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
  Guard guard(Mutex());
  Log("SetRenderTarget", static_cast<IDirect3DDevice9*>(this), {I(index), O(target)});
  auto* s = Ours<Surface>(target);
  // At least one target is allowed even if the caps report 0, and never more than kTargets. Slot 0
  // cannot be emptied while the others accept null; a foreign surface or one without render-target
  // usage is refused in any slot.
  if (index >= std::min<DWORD>(kTargets, std::max<DWORD>(1, caps_.NumSimultaneousRTs)) || (index == 0 && !target) ||
      (target && (!s || !(s->usage() & D3DUSAGE_RENDERTARGET))))
    return D3DERR_INVALIDCALL;
  Rebind(targets_[index], s);
  // Changing target 0 resets the viewport and scissor to the whole new surface, so callers have to
  // set their own afterwards. s cannot be null here, because a null or foreign surface for slot 0
  // was refused above.
  if (index == 0) {
    const Image& im = s->image();
    state_.viewport = {0, 0, im.width, im.height, 0.0f, 1.0f};
    state_.scissor = {0, 0, LONG(im.width), LONG(im.height)};
  }
  return D3D_OK;
}

// Null detaches the depth surface; after that Clear refuses the depth and stencil flags.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  Guard guard(Mutex());
  Log("SetDepthStencilSurface", static_cast<IDirect3DDevice9*>(this), {O(surface)});
  auto* s = Ours<Surface>(surface);
  if (surface && (!s || !(s->usage() & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  Rebind(depth_, s);
  return D3D_OK;
}

// When nothing is bound the caller gets null together with D3DERR_NOTFOUND. Otherwise a reference
// is added that the caller must release, and until then the surface counts as live for Reset.
HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  Guard guard(Mutex());
  Log("GetDepthStencilSurface", static_cast<IDirect3DDevice9*>(this), {});
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = depth_;
  if (!depth_) return D3DERR_NOTFOUND;
  depth_->AddRefImpl();
  return D3D_OK;
}

// Scenes do not nest: a second BeginScene without EndScene fails and the first scene stays open. A
// scripted failure opens no scene, so no EndScene is due after it.
HRESULT Device::BeginScene() {
  Guard guard(Mutex());
  Log("BeginScene", static_cast<IDirect3DDevice9*>(this), {});
  HRESULT scripted;
  if (ScriptedFailure("BeginScene", &scripted)) return scripted;
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  Guard guard(Mutex());
  Log("EndScene", static_cast<IDirect3DDevice9*>(this), {});
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Fills one rectangle of one image, either as colour or as depth and stencil; Clear never mixes
// the two in a call. Works in three steps: clip the rectangle, pack the value into the bytes of
// one pixel, then write it, deferred where the whole image is covered.
void Device::ClearImage(Image& im, const RECT& area, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  // Clipping to this image is needed because the area comes from the viewport and scissor, and the
  // other bound targets may be smaller than target 0. An empty or inverted rectangle writes
  // nothing and leaves lastClear alone.
  const LONG x0 = std::max<LONG>(area.left, 0), y0 = std::max<LONG>(area.top, 0);
  const LONG x1 = std::min<LONG>(area.right, LONG(im.width)), y1 = std::min<LONG>(area.bottom, LONG(im.height));
  if (x0 >= x1 || y0 >= y1) return;
  const FormatInfo info = DescribeFormat(im.format);
  // Block-compressed formats have no single pixel to overwrite, and an image without bytes has
  // nowhere to write.
  if (info.block || im.bytes.empty()) return;
  std::uint8_t pixel[16];
  std::uint32_t size = 0;
  std::uint32_t keepMask = 0;  // bits of a 32-bit depth word left as they were
  if (flags & D3DCLEAR_TARGET) {
    size = PackColour(im.format, colour, pixel);
    // The colour is recorded even for a partial clear, and even when the format cannot be packed;
    // Present shows this value.
    im.lastClear = colour;
    if (size == 0) return;
  } else {
    // Clamping first keeps the scaled depth inside the integer range used by the formats below.
    const float zc = std::clamp(z, 0.0f, 1.0f);
    size = info.bytes;
    if (im.format == D3DFMT_D32F_LOCKABLE) {
      std::memcpy(pixel, &zc, 4);
    } else if (size == 2) {
      // Scales 0..1 to the full 16 bits with rounding: 0.5 gives 32767.5, stored as 32768.
      const auto d = static_cast<std::uint16_t>(std::lround(zc * 65535.0f));
      std::memcpy(pixel, &d, 2);
    } else if (im.format == D3DFMT_D32) {
      // Double is needed here: as a float 4294967295 would round up to 4294967296, and a depth of
      // 1 would no longer fit in 32 bits.
      const auto d = static_cast<std::uint32_t>(std::llround(double(zc) * 4294967295.0));
      std::memcpy(pixel, &d, 4);
    } else {
      // Depth takes the upper 24 bits and stencil the low 8, so a depth of 1 with stencil 5 packs
      // to 0xFFFFFF05. The part that was not asked for is kept through keepMask, and the low byte
      // is also kept when the format has no stencil.
      const auto d = (static_cast<std::uint32_t>(std::lround(zc * 16777215.0f)) << 8) | (stencil & 0xFF);
      std::memcpy(pixel, &d, 4);
      if (!(flags & D3DCLEAR_ZBUFFER)) keepMask = 0xFFFFFF00u;
      if (!(flags & D3DCLEAR_STENCIL) || !info.stencil) keepMask |= 0xFFu;
    }
    // A clear without the depth flag must not overwrite a 16-bit word, which is all depth.
    if ((flags & D3DCLEAR_ZBUFFER) == 0 && size != 4) return;
  }
  // A clear of the whole of a one-slice image is written out when its bytes are next reached.
  if (!keepMask && x0 == 0 && y0 == 0 && UINT(x1) == im.width && UINT(y1) == im.height && im.depth == 1 &&
      im.rowPitch == im.width * size && im.bytes.size() == std::size_t(im.rowPitch) * im.height) {
    // Deferring is possible only because the old bytes do not matter and the rows lie back to back
    // without padding, so repeating one pixel fills the image exactly. Clears with a keepMask need
    // the old contents and take the loop below.
    im.bytes.FillLater(pixel, size);
    return;
  }
  std::uint8_t* bytes = im.bytes.data();
  for (LONG y = y0; y < y1; ++y) {
    std::uint8_t* row = bytes + std::size_t(y) * im.rowPitch;
    for (LONG x = x0; x < x1; ++x) {
      std::uint8_t* p = row + std::size_t(x) * size;
      // Merges the new bits into the old word: a stencil-only clear to 5 turns 0x12345678 into
      // 0x12345605. The values go through memcpy so the row need not be aligned for 32-bit access.
      if (keepMask) {
        std::uint32_t old, now;
        std::memcpy(&old, p, 4);
        std::memcpy(&now, pixel, 4);
        now = (old & keepMask) | (now & ~keepMask);
        std::memcpy(p, &now, 4);
      } else {
        std::memcpy(p, pixel, size);
      }
    }
  }
}

// Validates everything before touching memory, so a refused clear changes no surface, colour
// targets included. The area is the viewport cut by the scissor and then by each rectangle;
// ClearImage clips it once more to each surface.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  Guard guard(Mutex());
  Log("Clear", static_cast<IDirect3DDevice9*>(this), {I(count), H(flags), H(colour), F(z), I(stencil)});
  if ((count > 0 && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
    return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_) return D3DERR_INVALIDCALL;
  // depth_ can be read here because the line above has already refused a stencil clear without a
  // depth surface.
  if ((flags & D3DCLEAR_STENCIL) && !DescribeFormat(depth_->image().format).stencil) return D3DERR_INVALIDCALL;
  // A valid clear on a lost or not-reset device reports success but writes nothing.
  if (cooperative_ != CooperativeState::Ok) return D3D_OK;

  const D3DVIEWPORT9& v = state_.viewport;
  RECT area = {LONG(v.X), LONG(v.Y), LONG(v.X + v.Width), LONG(v.Y + v.Height)};
  // The scissor only narrows the area: an 800x600 viewport with a scissor from 100,100 to 300,300
  // leaves 100,100 to 300,300, and a rectangle from 200,200 to 400,400 then leaves 200,200 to
  // 300,300. Areas that do not overlap come out inverted and are dropped by ClearImage.
  if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, state_.scissor.left);
    area.top = std::max(area.top, state_.scissor.top);
    area.right = std::min(area.right, state_.scissor.right);
    area.bottom = std::min(area.bottom, state_.scissor.bottom);
  }
  // No rectangles means the whole area.
  std::vector<RECT> areas;
  if (count == 0) {
    areas.push_back(area);
  } else {
    for (DWORD i = 0; i < count; ++i)
      areas.push_back({std::max(area.left, rects[i].x1), std::max(area.top, rects[i].y1),
                       std::min(area.right, rects[i].x2), std::min(area.bottom, rects[i].y2)});
  }
  // All bound targets receive the same colour. Depth and stencil flags are passed together, so
  // clearing both overwrites the whole word in one pass.
  for (const RECT& a : areas) {
    if (flags & D3DCLEAR_TARGET)
      for (Surface* t : targets_)
        if (t) ClearImage(t->image(), a, D3DCLEAR_TARGET, colour, z, stencil);
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
      ClearImage(depth_->image(), a, flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL), colour, z, stencil);
  }
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  Guard guard(Mutex());
  if (!viewport) {
    Log("SetViewport", static_cast<IDirect3DDevice9*>(this), {});
    return D3DERR_INVALIDCALL;
  }
  const D3DVIEWPORT9& v = *viewport;
  Log("SetViewport", static_cast<IDirect3DDevice9*>(this),
      {I(v.X), I(v.Y), I(v.Width), I(v.Height), F(v.MinZ), F(v.MaxZ)});
  if (targets_[0]) {
    const Image& im = targets_[0]->image();
    // The sums are widened to 64 bits because a 32-bit X of 0xFFFFFFFF plus a width of 2 would
    // wrap to 1 and pass as inside the target.
    if (std::uint64_t(v.X) + v.Width > im.width || std::uint64_t(v.Y) + v.Height > im.height)
      return D3DERR_INVALIDCALL;
  }
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  // MinZ may be larger than MaxZ.
  if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state_.viewport = v;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  Guard guard(Mutex());
  if (!rect) {
    Log("SetScissorRect", static_cast<IDirect3DDevice9*>(this), {});
    return D3DERR_INVALIDCALL;
  }
  Log("SetScissorRect", static_cast<IDirect3DDevice9*>(this),
      {I(rect->left), I(rect->top), I(rect->right), I(rect->bottom)});
  // Inverted rectangles are refused but empty ones are accepted, and the rectangle is not compared
  // with the target. With the scissor test on, an empty one makes clears write nothing.
  if (rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
  state_.scissor = *rect;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  Guard guard(Mutex());
  if (!plane) {
    Log("SetClipPlane", static_cast<IDirect3DDevice9*>(this), {I(index)});
    return D3DERR_INVALIDCALL;
  }
  Log("SetClipPlane", static_cast<IDirect3DDevice9*>(this), {I(index), F(plane[0]), F(plane[1]), F(plane[2]), F(plane[3])});
  // The index selects one of six stored planes; it is checked after logging, so a bad index still
  // appears in the log.
  if (index >= 6) return D3DERR_INVALIDCALL;
  std::copy(plane, plane + 4, state_.clipPlanes[index].begin());
  return D3D_OK;
}

// ---- states ----

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  Guard guard(Mutex());
  Log("SetRenderState", static_cast<IDirect3DDevice9*>(this), {RS(state), I(value)});
  // Only the state number is checked, as it indexes the table; the value is stored as given. Clear
  // reads D3DRS_SCISSORTESTENABLE back from this table.
  if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  state_.renderStates[state] = value;
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  Guard guard(Mutex());
  Log("SetTexture", static_cast<IDirect3DDevice9*>(this), {I(sampler), O(texture)});
  const int slot = SamplerSlot(sampler);
  TextureStore* t = StoreOf(texture);
  // Null unbinds the slot, while a sampler without a slot or a texture of another implementation
  // is refused and the old binding stays.
  if (slot < 0 || (texture && !t)) return D3DERR_INVALIDCALL;
  Rebind(textures_[slot], t);
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  Guard guard(Mutex());
  Log("SetSamplerState", static_cast<IDirect3DDevice9*>(this), {I(sampler), SS(type), I(value)});
  const int slot = SamplerSlot(sampler);
  // Sampler state types start at 1, so 0 is refused along with numbers past the table.
  if (slot < 0 || type == 0 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  state_.samplerStates[slot][type] = value;
  return D3D_OK;
}

// ---- draws ----

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  Guard guard(Mutex());
  Log("DrawPrimitive", static_cast<IDirect3DDevice9*>(this), {Pt(type), I(startVertex), I(primitiveCount)});
  // Draws rasterise nothing: the log entry is the result, and only the primitive type is checked.
  // No open scene or bound buffer is required.
  if (!PrimitiveName(type)) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                     UINT startIndex, UINT primitiveCount) {
  Guard guard(Mutex());
  Log("DrawIndexedPrimitive", static_cast<IDirect3DDevice9*>(this),
      {Pt(type), I(baseVertex), I(minIndex), I(vertexCount), I(startIndex), I(primitiveCount)});
  // Beyond the primitive type an index buffer must be bound; the ranges are logged without being
  // compared with its length.
  if (!PrimitiveName(type) || !indices_) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) {
  Guard guard(Mutex());
  Log("DrawPrimitiveUP", static_cast<IDirect3DDevice9*>(this), {Pt(type), I(primitiveCount), I(stride)});
  // A refused call returns before the unbinding below, so stream 0 keeps its buffer.
  if (!PrimitiveName(type) || !data || stride == 0) return D3DERR_INVALIDCALL;
  // As on Direct3D 9, drawing from memory leaves stream 0 unbound.
  Rebind<VertexBuffer>(streams_[0].buffer, nullptr);
  // The stream's frequency is not touched and stays as last set.
  streams_[0].offset = streams_[0].stride = 0;
  return D3D_OK;
}

// ---- bindings ----

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  Guard guard(Mutex());
  Log("SetVertexDeclaration", static_cast<IDirect3DDevice9*>(this), {O(declaration)});
  auto* d = Ours<VertexDeclaration>(declaration);
  // A null declaration clears the binding; a non-null pointer that fails the cast is foreign and
  // is refused. The shader, stream and index setters follow the same rule.
  if (declaration && !d) return D3DERR_INVALIDCALL;
  Rebind(declaration_, d);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  Guard guard(Mutex());
  Log("SetVertexShader", static_cast<IDirect3DDevice9*>(this), {O(shader)});
  auto* s = Ours<VertexShader>(shader);
  if (shader && !s) return D3DERR_INVALIDCALL;
  Rebind(vertexShader_, s);
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  Guard guard(Mutex());
  Log("SetPixelShader", static_cast<IDirect3DDevice9*>(this), {O(shader)});
  auto* s = Ours<PixelShader>(shader);
  if (shader && !s) return D3DERR_INVALIDCALL;
  Rebind(pixelShader_, s);
  return D3D_OK;
}

namespace {

template <typename T, std::size_t N, std::size_t W>
HRESULT StoreConstants(std::array<std::array<T, W>, N>& registers, UINT start, const T* data, UINT count) {
  // The count is in registers, not values: with W of 4, a start of 10 and a count of 2 reads 8
  // values into registers 10 and 11. The 64-bit sum keeps a huge start from wrapping past the
  // limit. A count of 0 is accepted even with null data, and a range that runs over the end is
  // refused whole, with nothing stored.
  if (std::uint64_t(start) + count > N || (count > 0 && !data)) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) std::copy(data + i * W, data + (i + 1) * W, registers[start + i].begin());
  return D3D_OK;
}

template <std::size_t N>
HRESULT StoreBools(std::array<BOOL, N>& registers, UINT start, const BOOL* data, UINT count) {
  // The same limits as StoreConstants, but each register is a single BOOL, so start and count map
  // directly to array elements.
  if (std::uint64_t(start) + count > N || (count > 0 && !data)) return D3DERR_INVALIDCALL;
  std::copy(data, data + count, registers.begin() + start);
  return D3D_OK;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  Guard guard(Mutex());
  Log("SetVertexShaderConstantF", static_cast<IDirect3DDevice9*>(this), {I(start), I(count)});
  return StoreConstants(state_.vsFloat, start, data, count);
}

HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  Guard guard(Mutex());
  Log("SetVertexShaderConstantI", static_cast<IDirect3DDevice9*>(this), {I(start), I(count)});
  return StoreConstants(state_.vsInt, start, data, count);
}

HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  Guard guard(Mutex());
  Log("SetVertexShaderConstantB", static_cast<IDirect3DDevice9*>(this), {I(start), I(count)});
  return StoreBools(state_.vsBool, start, data, count);
}

HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  Guard guard(Mutex());
  Log("SetPixelShaderConstantF", static_cast<IDirect3DDevice9*>(this), {I(start), I(count)});
  return StoreConstants(state_.psFloat, start, data, count);
}

HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  Guard guard(Mutex());
  Log("SetPixelShaderConstantB", static_cast<IDirect3DDevice9*>(this), {I(start), I(count)});
  return StoreBools(state_.psBool, start, data, count);
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  Guard guard(Mutex());
  Log("SetStreamSource", static_cast<IDirect3DDevice9*>(this), {I(stream), O(buffer), I(offset), I(stride)});
  auto* b = Ours<VertexBuffer>(buffer);
  // Null unbinds the stream, and the offset and stride are still stored in that case. The
  // frequency is a separate setting that this call leaves alone.
  if (stream >= kStreams || (buffer && !b)) return D3DERR_INVALIDCALL;
  Rebind(streams_[stream].buffer, b);
  streams_[stream].offset = offset;
  streams_[stream].stride = stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  Guard guard(Mutex());
  Log("SetStreamSourceFreq", static_cast<IDirect3DDevice9*>(this), {I(stream), H(setting)});
  if (stream >= kStreams) return D3DERR_INVALIDCALL;
  // The setting is kept whole, with any instancing flag bits in place next to the count, and is
  // not checked.
  streams_[stream].frequency = setting;
  return D3D_OK;
}

// Passing null clears the binding, after which DrawIndexedPrimitive is refused until another index
// buffer is set.
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  Guard guard(Mutex());
  Log("SetIndices", static_cast<IDirect3DDevice9*>(this), {O(buffer)});
  auto* b = Ours<IndexBuffer>(buffer);
  if (buffer && !b) return D3DERR_INVALIDCALL;
  Rebind(indices_, b);
  return D3D_OK;
}

}  // namespace pd3d9::detail
