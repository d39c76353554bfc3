// The shared state, the call log, scripted failures and the adapter profiles.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "standin.h"

namespace pd3d9::detail {

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Built on first use with the plain adapter and never deleted, so no destructor runs on it at
// process exit. It takes no lock itself: callers hold Mutex() for as long as they use the
// reference.
Controls& State() {
  static Controls* controls = [] {
    auto* c = new Controls;
    c->profile = control::MakeAdapterProfile(control::BuiltInAdapter::Plain);
    return c;
  }();
  return *controls;
}

// Keeps the exact bit pattern, so 1.0f is logged as the integer 0x3F800000 while AppendArg turns
// the bits back and prints 1.
Arg F(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return {ArgKind::Float, bits};
}

// The number is looked up when the call is logged, so an object must be registered by then. An
// unregistered one gives 0 and prints as "null", just like a null pointer.
Arg O(const void* object) { return {ArgKind::Object, control::ObjectId(object)}; }

namespace {

// Appends one argument in readable form. Numeric kinds are printed into the buffer; named kinds
// only set `name`, which may stay null for a value without a known name.
void AppendArg(std::string& text, const Arg& a) {
  char buffer[48];
  const char* name = nullptr;
  switch (a.kind) {
    case ArgKind::Int: std::snprintf(buffer, sizeof buffer, "%" PRId64, a.value); break;
    case ArgKind::Hex: std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, a.value); break;
    case ArgKind::Float: {
      const auto bits = static_cast<std::uint32_t>(a.value);
      float f;
      std::memcpy(&f, &bits, 4);
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(f));
      break;
    }
    case ArgKind::Object:
      if (a.value == 0) std::snprintf(buffer, sizeof buffer, "null");
      else std::snprintf(buffer, sizeof buffer, "#%" PRId64, a.value);
      break;
    case ArgKind::RenderState: name = RenderStateName(static_cast<DWORD>(a.value)); break;
    case ArgKind::SamplerState: name = SamplerStateName(static_cast<DWORD>(a.value)); break;
    case ArgKind::Format: name = FormatName(static_cast<D3DFORMAT>(a.value)); break;
    case ArgKind::Pool: name = PoolName(static_cast<DWORD>(a.value)); break;
    case ArgKind::Primitive: name = PrimitiveName(static_cast<DWORD>(a.value)); break;
  }
  // This test depends on the order of ArgKind: the kinds that look up a name must be declared from
  // RenderState onwards and the numeric ones before it. A numeric kind placed later would have its
  // text overwritten by the plain decimal, which is meant for values without a name.
  if (a.kind >= ArgKind::RenderState) {
    if (name) {
      text += name;
      return;
    }
    std::snprintf(buffer, sizeof buffer, "%" PRId64, a.value);
  }
  text += buffer;
}

}  // namespace

// Both totals are raised before the enabled check, so switching the log off saves the cost of
// building entries but never loses a count.
void Log(const char* name, const void* object, std::initializer_list<Arg> args) {
  Guard guard(Mutex());
  Controls& s = State();
  ++s.totalCalls;
  // Any name beginning with "Draw" counts. The && chain stops at the terminator of a shorter name.
  if (name[0] == 'D' && name[1] == 'r' && name[2] == 'a' && name[3] == 'w') ++s.drawCalls;
  if (!s.logEnabled) return;
  control::LoggedCall call;
  call.name = name;
  call.object = object;
  call.text = name;
  call.text += '(';
  bool first = true;
  for (const Arg& a : args) {
    // `args` keeps the raw value (float bits, object number) for exact comparison, while `text`
    // gets the formatted one.
    call.args.push_back(a.value);
    if (!first) call.text += ", ";
    first = false;
    AppendArg(call.text, a);
  }
  call.text += ')';
  // A process that never reads its log keeps the newest calls only.
  constexpr std::size_t kMaxLog = 1u << 20;
  // Dropping half at once keeps the costly move of the remaining entries rare: at 1,048,576
  // entries the oldest 524,288 go, and the next trim is that many calls away. CallCount no longer
  // sees the dropped calls; TotalCallCount does.
  if (s.log.size() >= kMaxLog) s.log.erase(s.log.begin(), s.log.begin() + kMaxLog / 2);
  s.log.push_back(std::move(call));
}

// Answers whether this call must fail, and uses up one step of the script. Only the first rule
// with a matching name is consulted, so rules for the same call run one after another in the order
// they were added. With count 2 and skip 1, the first call succeeds, the next two fail and the
// rule is gone. `result` is written only when the answer is true.
bool ScriptedFailure(const char* name, HRESULT* result) {
  Guard guard(Mutex());
  auto& rules = State().failures;
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it->call != name) continue;
    // Returning here, rather than looking further, means a later rule for the same name does not
    // count this call against its own skip.
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *result = it->result;
    // The count is at least 1 here because ScriptFailure drops zero counts; a zero would wrap
    // round to a huge number. Erasing invalidates the iterator, so the loop must not continue
    // after it.
    if (--it->count == 0) rules.erase(it);
    return true;
  }
  return false;
}

// Numbers only go up, so an object made at a reused address gets a fresh number and is not
// confused in the log with the one that was there before.
void RegisterObject(const void* object) {
  Guard guard(Mutex());
  Controls& s = State();
  s.objectIds[object] = s.nextObjectId++;
}

// Must run when an object dies: a leftover entry would keep LiveObjectCount too high and give a
// dead address a number.
void ForgetObject(const void* object) {
  Guard guard(Mutex());
  State().objectIds.erase(object);
}

}  // namespace pd3d9::detail

namespace pd3d9::control {

using namespace detail;

namespace {

// Adds one entry per format for a single resource type. A format usable as several types needs an
// entry for each, with its own usage bits.
void AddFormats(AdapterProfile& p, std::initializer_list<D3DFORMAT> formats, D3DRESOURCETYPE type, DWORD usage) {
  for (D3DFORMAT f : formats) p.formats.push_back({type, f, usage});
}

constexpr DWORD kSampled = D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP;
constexpr DWORD kRenderable = kSampled | D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                              D3DUSAGE_QUERY_SRGBWRITE;

// The baseline for every built-in adapter; vendor formats are added on top of it.
void StandardFormats(AdapterProfile& p) {
  for (D3DRESOURCETYPE type : {D3DRTYPE_TEXTURE, D3DRTYPE_CUBETEXTURE}) {
    AddFormats(p,
               {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10, D3DFMT_G16R16,
                D3DFMT_A16B16G16R16, D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A8},
               type, kRenderable);
    // As textures, the 32-bit float formats give up post-pixel-shader blending but gain vertex
    // texture fetch, so R32F and R16F answer those two questions differently.
    AddFormats(p, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F}, type,
               (kRenderable & ~D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) | D3DUSAGE_QUERY_VERTEXTEXTURE);
    AddFormats(p,
               {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_L16, D3DFMT_V8U8,
                D3DFMT_V16U16, D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_DXT1, D3DFMT_DXT2,
                D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5},
               type, kSampled);
  }
  // Volume textures are built on the sampled set without automatic mipmaps, so none of them is a
  // render target.
  AddFormats(p,
             {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_L16,
              D3DFMT_A4R4G4B4, D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_A32B32G32R32F, D3DFMT_DXT1, D3DFMT_DXT3,
              D3DFMT_DXT5},
             D3DRTYPE_VOLUMETEXTURE, kSampled & ~D3DUSAGE_AUTOGENMIPMAP);
  AddFormats(p,
             {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10, D3DFMT_G16R16,
              D3DFMT_A16B16G16R16, D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_G32R32F,
              D3DFMT_A32B32G32R32F, D3DFMT_A8},
             D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING);
  // Depth formats are entered as surfaces only. An adapter that can sample depth adds texture
  // entries itself, so the plain one has no depth textures.
  AddFormats(p, {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32}, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL);
}

constexpr DWORD kDepthTexture = D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_QUERY_FILTER;

// Starts from an all-zero structure, so a capability not set here reads as unsupported or as a
// limit of 0.
D3DCAPS9 HardwareCaps() {
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_DYNAMICTEXTURES;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO;
  c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                        D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                        D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
  c.TextureCaps = D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                  D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  c.MaxTextureWidth = 8192;
  c.MaxTextureHeight = 8192;
  c.MaxVolumeExtent = 2048;
  c.MaxAnisotropy = 16;
  c.StencilCaps = D3DSTENCILCAPS_TWOSIDED | 0xFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 508;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
  c.NumSimultaneousRTs = 4;
  return c;
}

}  // namespace

// Fills in a complete capable adapter first, then each case changes only what differs. It must not
// call State(), because State() calls it while its own static is still being initialised.
AdapterProfile MakeAdapterProfile(BuiltInAdapter which) {
  AdapterProfile p;
  p.caps = HardwareCaps();
  p.hasCreate9Ex = true;
  for (auto [w, h] : {std::pair<UINT, UINT>{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024},
                      {1920, 1080}})
    p.modes.push_back({w, h, 60, D3DFMT_X8R8G8B8});
  p.displayMode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
  StandardFormats(p);
  switch (which) {
    case BuiltInAdapter::Plain:
      p.description = "Plain Display Adapter";
      p.vendorId = 0x1234;
      p.deviceId = 0x1111;
      break;
    case BuiltInAdapter::Amd9400:
    case BuiltInAdapter::Amd6658:
      p.vendorId = 0x1002;
      p.deviceId = which == BuiltInAdapter::Amd9400 ? 0x9400 : 0x6658;
      p.description = which == BuiltInAdapter::Amd9400 ? "Display Adapter 9400" : "Display Adapter 6658";
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16}, D3DRTYPE_TEXTURE, kDepthTexture);
      // The same formats again as surfaces, this time without the filter bit, since an entry
      // covers one resource type only.
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16}, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL);
      AddFormats(p, {D3DFMT_ATI1, D3DFMT_ATI2}, D3DRTYPE_TEXTURE, kSampled);
      AddFormats(p, {D3DFMT_NULL}, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET);
      // The one difference in formats between the two AMD profiles: this one can also sample the
      // ordinary D24S8 and D16 depth formats.
      if (which == BuiltInAdapter::Amd6658)
        AddFormats(p, {D3DFMT_D24S8, D3DFMT_D16}, D3DRTYPE_TEXTURE, kDepthTexture);
      break;
    case BuiltInAdapter::Nvidia:
      p.description = "Display Adapter 10DE";
      p.vendorId = 0x10DE;
      p.deviceId = 0x0640;
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_RAWZ, D3DFMT_D24S8, D3DFMT_D16}, D3DRTYPE_TEXTURE, kDepthTexture);
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_RAWZ}, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL);
      AddFormats(p, {D3DFMT_NULL}, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET);
      break;
    case BuiltInAdapter::Intel:
      p.description = "Display Adapter 8086";
      p.vendorId = 0x8086;
      p.deviceId = 0x0162;
      p.caps.MaxTextureWidth = p.caps.MaxTextureHeight = 4096;
      p.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS;
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16, D3DFMT_D24S8, D3DFMT_D16}, D3DRTYPE_TEXTURE,
                 kDepthTexture);
      AddFormats(p, {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16}, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL);
      AddFormats(p, {D3DFMT_NULL}, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET);
      p.textureMemory = 256u << 20;
      break;
    case BuiltInAdapter::RemoteDesktop:
      p.description = "RDPDD Chained DD";
      p.vendorId = 0;
      p.deviceId = 0;
      p.caps.Caps2 &= ~D3DCAPS2_CANAUTOGENMIPMAP;
      // Replaces the whole baseline list, so the display mode has to be taken from it afterwards
      // to stay a listed mode.
      p.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}};
      p.displayMode = p.modes[0];
      p.textureMemory = 64u << 20;
      break;
    case BuiltInAdapter::NoHardware:
      p.description = "No Display Adapter";
      // The baseline modes and formats stay in the profile; this flag, not empty lists, is what
      // marks the adapter as unusable.
      p.hardware = false;
      p.hasCreate9Ex = false;
      p.caps = D3DCAPS9{};
      p.textureMemory = 0;
      break;
  }
  return p;
}

// Stores a copy, as GetAdapterProfile answers one. To change a single field, get the profile, edit
// it and set it again.
void SetAdapterProfile(const AdapterProfile& profile) {
  Guard guard(Mutex());
  State().profile = profile;
}

AdapterProfile GetAdapterProfile() {
  Guard guard(Mutex());
  return State().profile;
}

// The call totals, the object numbers and the window resolver are left alone, so a test that uses
// TotalCallCount should compare two readings.
void ResetControls() {
  Guard guard(Mutex());
  Controls& s = State();
  s.profile = MakeAdapterProfile(BuiltInAdapter::Plain);
  s.cooperativeLevels.clear();
  s.failures.clear();
  s.occlusionPixels = 0;
  s.occlusionPendingPolls = 0;
  s.log.clear();
  s.logEnabled = true;
  s.texturePitchPadding = 0;
}

void SetTexturePitchPadding(UINT bytes) {
  Guard guard(Mutex());
  State().texturePitchPadding = bytes;
}

// Replaces whatever is left of an earlier sequence, unlike ScriptFailure, which adds to its list.
// An empty vector cancels the script.
void ScriptCooperativeLevels(std::vector<HRESULT> results) {
  Guard guard(Mutex());
  State().cooperativeLevels.assign(results.begin(), results.end());
}

void ScriptFailure(const std::string& call, HRESULT result, unsigned count, unsigned skip) {
  if (count == 0) return;
  Guard guard(Mutex());
  State().failures.push_back({call, result, count, skip});
}

void SetOcclusionResult(DWORD pixels, unsigned pendingPolls) {
  Guard guard(Mutex());
  State().occlusionPixels = pixels;
  State().occlusionPendingPolls = pendingPolls;
}

void SetQueryResult(IDirect3DQuery9* query, DWORD pixels, unsigned pendingPolls) {
  Guard guard(Mutex());
  if (auto* q = dynamic_cast<Query*>(query)) q->Override(pixels, pendingPolls);
}

std::vector<LoggedCall> CallLog() {
  Guard guard(Mutex());
  return State().log;
}

std::vector<std::string> CallLogText() {
  Guard guard(Mutex());
  std::vector<std::string> out;
  out.reserve(State().log.size());
  for (const LoggedCall& c : State().log) out.push_back(c.text);
  return out;
}

// Counts exact name matches among the entries still held, so calls made while the log was off, or
// cleared or trimmed since, are missing.
std::size_t CallCount(const std::string& name) {
  Guard guard(Mutex());
  std::size_t n = 0;
  for (const LoggedCall& c : State().log) n += c.name == name;
  return n;
}

void ClearCallLog() {
  Guard guard(Mutex());
  State().log.clear();
}

std::uint64_t TotalCallCount() {
  Guard guard(Mutex());
  return State().totalCalls;
}

std::uint64_t TotalDrawCallCount() {
  Guard guard(Mutex());
  return State().drawCalls;
}

void SetCallLogEnabled(bool enabled) {
  Guard guard(Mutex());
  State().logEnabled = enabled;
}

// Uses find rather than the subscript operator because a mere question must not insert an entry,
// which LiveObjectCount would then count as an object.
std::int64_t ObjectId(const void* object) {
  if (!object) return 0;
  Guard guard(Mutex());
  auto it = State().objectIds.find(object);
  return it == State().objectIds.end() ? 0 : it->second;
}

void SetWindowResolver(WindowResolver resolver) {
  Guard guard(Mutex());
  State().windowResolver = resolver;
}

// ---- device read-out ----

DWORD RenderStateOf(IDirect3DDevice9* device, D3DRENDERSTATETYPE state) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  // An unknown device or state also gives 0, which is a valid value too, so a test cannot tell the
  // cases apart.
  return d && state < D3DRS_COUNT ? d->state().renderStates[state] : 0;
}

DWORD SamplerStateOf(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  // Vertex texture samplers have their own number range in Direct3D 9 but are stored from slot 16
  // on: D3DVERTEXTEXTURESAMPLER0 + 2 becomes slot 18. TextureOf maps them the same way, so change
  // both together.
  const DWORD slot = sampler >= D3DVERTEXTEXTURESAMPLER0 ? sampler - D3DVERTEXTEXTURESAMPLER0 + 16 : sampler;
  if (!d || slot >= Device::kSamplers || type >= D3DSAMP_COUNT) return 0;
  return d->state().samplerStates[slot][type];
}

std::array<float, 4> VertexConstantOf(IDirect3DDevice9* device, UINT reg) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  return d && reg < 256 ? d->state().vsFloat[reg] : std::array<float, 4>{};
}

std::array<float, 4> PixelConstantOf(IDirect3DDevice9* device, UINT reg) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  // Shader model 3.0 has 224 float constants for pixel shaders against 256 for vertex shaders,
  // hence the different bound.
  return d && reg < 224 ? d->state().psFloat[reg] : std::array<float, 4>{};
}

// Adds no reference of its own, unlike the device's GetTexture, so the caller must not release the
// result on its account.
IDirect3DBaseTexture9* TextureOf(IDirect3DDevice9* device, DWORD sampler) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  const DWORD slot = sampler >= D3DVERTEXTEXTURESAMPLER0 ? sampler - D3DVERTEXTEXTURESAMPLER0 + 16 : sampler;
  if (!d || slot >= Device::kSamplers) return nullptr;
  TextureStore* t = d->boundTexture(slot);
  if (!t) return nullptr;
  // The store is tried as each concrete texture class in turn, and the match converts to the
  // interface pointer. If none fits, the last cast gives null.
  if (auto* x = dynamic_cast<Texture*>(t)) return x;
  if (auto* x = dynamic_cast<CubeTexture*>(t)) return x;
  return dynamic_cast<VolumeTexture*>(t);
}

D3DVIEWPORT9 ViewportOf(IDirect3DDevice9* device) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  return d ? d->state().viewport : D3DVIEWPORT9{};
}

D3DPRESENT_PARAMETERS PresentParametersOf(IDirect3DDevice9* device) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  return d ? d->params() : D3DPRESENT_PARAMETERS{};
}

std::vector<WORD> GammaRampOf(IDirect3DDevice9* device) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  // The vector is empty when there is no device, so check its size before indexing the 768 values.
  return d ? d->gamma() : std::vector<WORD>{};
}

DWORD PixelOf(IDirect3DSurface9* surface, UINT x, UINT y) {
  Guard guard(Mutex());
  auto* s = dynamic_cast<Surface*>(surface);
  if (!s) return 0;
  Image& im = s->image();
  const FormatInfo info = DescribeFormat(im.format);
  // Block-compressed formats have no separate bytes per pixel, so they answer 0, as do surfaces
  // without stored bytes.
  if (info.block || x >= im.width || y >= im.height || im.bytes.empty()) return 0;
  DWORD value = 0;
  // With 4-byte pixels and a row pitch of 1024, pixel (3, 2) starts at 2 * 1024 + 3 * 4 = 2060. At
  // most four bytes are copied, so an 8-byte pixel gives its first half, and a 2-byte one leaves
  // the upper bytes of the zeroed value at 0.
  std::memcpy(&value, im.bytes.data() + std::size_t(y) * im.rowPitch + std::size_t(x) * info.bytes,
              std::min<std::uint32_t>(4, info.bytes));
  return value;
}

std::size_t LiveObjectCount() {
  // The registry doubles as the leak count, so it is right only while every RegisterObject is
  // paired with a ForgetObject.
  Guard guard(Mutex());
  return State().objectIds.size();
}

unsigned LiveDefaultPoolResources(IDirect3DDevice9* device) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  return d ? d->LiveDefaultPool() : 0;
}

// Reads the device's present back-buffer colour; it does not check that Present was called.
D3DCOLOR LastPresentedColour(IDirect3DDevice9* device) {
  Guard guard(Mutex());
  Device* d = DeviceOf(device);
  return d ? d->backBufferColour() : 0;
}

}  // namespace pd3d9::control
