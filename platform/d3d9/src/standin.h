// Internals of the recording Direct3D 9 stand-in: the shared control state
// behind the one mutex, the call log, and the object classes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"

namespace pd3d9::detail {

// ---- the shared state ----
std::recursive_mutex& Mutex();
using Guard = std::lock_guard<std::recursive_mutex>;

struct FailureRule {
  std::string call;
  HRESULT result;
  unsigned count;
  unsigned skip;
};

struct QueryOverride {
  DWORD pixels;
  unsigned pendingPolls;
};

struct Controls {
  control::AdapterProfile profile;
  std::deque<HRESULT> cooperativeLevels;
  std::vector<FailureRule> failures;
  DWORD occlusionPixels = 0;
  unsigned occlusionPendingPolls = 0;
  std::vector<control::LoggedCall> log;
  bool logEnabled = true;
  std::uint64_t totalCalls = 0;  // every call made, logged or not
  std::uint64_t drawCalls = 0;   // the draw calls among them
  std::unordered_map<const void*, std::int64_t> objectIds;
  std::int64_t nextObjectId = 1;
  control::WindowResolver windowResolver = nullptr;
  UINT texturePitchPadding = 0;
};
Controls& State();

// ---- the call log ----
enum class ArgKind : std::uint8_t { Int, Hex, Float, Object, RenderState, SamplerState, Format, Pool, Primitive };
struct Arg {
  ArgKind kind;
  std::int64_t value;
};
inline Arg I(std::int64_t v) { return {ArgKind::Int, v}; }
inline Arg H(DWORD v) { return {ArgKind::Hex, v}; }
Arg F(float v);
Arg O(const void* object);
inline Arg RS(DWORD v) { return {ArgKind::RenderState, v}; }
inline Arg SS(DWORD v) { return {ArgKind::SamplerState, v}; }
inline Arg Fmt(DWORD v) { return {ArgKind::Format, v}; }
inline Arg Pl(DWORD v) { return {ArgKind::Pool, v}; }
inline Arg Pt(DWORD v) { return {ArgKind::Primitive, v}; }

void Log(const char* name, const void* object, std::initializer_list<Arg> args);
// Answers true, with the scripted result, when the call is scripted to fail now.
bool ScriptedFailure(const char* name, HRESULT* result);
void RegisterObject(const void* object);
void ForgetObject(const void* object);

// Fills the SDL window shown for `window` with the colour; nothing when no window is known.
void ShowColourInWindow(HWND window, D3DCOLOR colour);
// The client size of the SDL window shown for `window`; false when unknown.
bool WindowClientSize(HWND window, UINT* width, UINT* height);

// ---- objects ----
// Counts the application's references and the stand-in's own holds (bindings,
// child surfaces, resources on their device); the object dies when both are 0.
class Counted {
 public:
  virtual ~Counted() = default;
  ULONG AddRefImpl();
  ULONG ReleaseImpl();
  void Hold() { ++holds_; }
  void Drop();
  ULONG Refs() const { return refs_; }

 protected:
  explicit Counted(ULONG refs) : refs_(refs) {}
  // Runs when the application lets go of its last reference, before the holds are counted.
  virtual void OnUnreferenced() {}

 private:
  ULONG refs_;
  ULONG holds_ = 0;
};

template <typename T>
void Rebind(T*& slot, T* next) {
  if (next) next->Hold();
  if (slot) slot->Drop();
  slot = next;
}

class Device;
class Direct3D;

// The bytes of an image or a buffer, zero until written. Large stores are fresh pages, which
// the system zeroes on first touch, so creating a device full of surfaces fills nothing.
// A store kept in the engine arena (vertex and index buffers: the engine's jobs name their
// locked bytes by 32-bit references) takes those pages from the arena, others map their own.
// A fill of the whole store (a full clear) is kept as a pattern and written out the first time
// the bytes are reached, so clearing a surface nobody reads back costs nothing either.
class ByteStore {
 public:
  enum class Place { kOwnPages, kArena };

  ByteStore() = default;
  explicit ByteStore(std::size_t size, Place place = Place::kOwnPages) : place_(place) { Reset(size); }
  ByteStore(const ByteStore& other) { *this = other; }
  ByteStore& operator=(const ByteStore& other);
  ~ByteStore() { Free(); }

  // Replaces the store with `size` zero bytes.
  void Reset(std::size_t size);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes, with any pending fill written out first.
  std::uint8_t* data();
  // Fills the whole store with `pattern` (1 to 16 bytes, the size a divisor of the store's) when
  // the bytes are next reached.
  void FillLater(const std::uint8_t* pattern, std::uint32_t patternSize);

 private:
  void Free();

  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  Place place_ = Place::kOwnPages;  // where large stores take their pages
  bool mapped_ = false;     // pages of their own rather than the heap's
  bool inArena_ = false;    // those pages are an arena reservation
  bool untouched_ = true;   // still all zero: never handed out
  std::uint32_t fillSize_ = 0;  // a pending fill's pattern size, 0 for none
  std::uint8_t fill_[16] = {};
};

// One level of one face: its bytes and the colour it was last cleared to.
struct Image {
  UINT width = 0, height = 0, depth = 1;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT rowPitch = 0, slicePitch = 0;
  ByteStore bytes;
  D3DCOLOR lastClear = 0;
  bool locked = false;

  void Allocate(UINT w, UINT h, UINT d, D3DFORMAT f, UINT pitchPadding = 0);
};

// A device-owned object: holds its device, is listed with it while it lives.
class Resource : public Counted {
 public:
  Resource(Device* device, D3DPOOL pool, DWORD usage, ULONG refs);
  ~Resource() override;
  Device* device() const { return device_; }
  D3DPOOL pool() const { return pool_; }
  DWORD usage() const { return usage_; }

 private:
  Device* device_;
  D3DPOOL pool_;
  DWORD usage_;
};

class Surface final : public IDirect3DSurface9, public Resource {
 public:
  // A surface with memory of its own (render target, depth-stencil, back buffer).
  Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage, ULONG refs);
  // A level of a texture's face: shares the texture's memory and holds the texture.
  Surface(Resource* owner, Image* image, D3DPOOL pool, DWORD usage);
  ~Surface() override;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;

  Image& image() { return *image_; }

 private:
  Image own_;
  Image* image_;
  Resource* owner_ = nullptr;
};

// Storage and rules shared by the three texture kinds.
class TextureStore : public Resource {
 public:
  TextureStore(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT faces, UINT levels,
               DWORD usage, D3DFORMAT format, D3DPOOL pool);

  D3DRESOURCETYPE type() const { return type_; }
  D3DFORMAT format() const { return format_; }
  UINT levels() const { return levels_; }
  UINT faces() const { return faces_; }
  UINT visibleLevels() const { return (usage() & D3DUSAGE_AUTOGENMIPMAP) ? 1 : levels_; }
  Image& image(UINT face, UINT level) { return images_[face * levels_ + level]; }

  HRESULT LockImage(const char* call, UINT face, UINT level, const RECT* rect, const D3DBOX* box,
                    DWORD flags, void** bits, INT* rowPitch, INT* slicePitch);
  HRESULT UnlockImage(UINT face, UINT level);
  HRESULT ChildSurface(UINT face, UINT level, IDirect3DSurface9** out);
  HRESULT SetAutoGenFilter(D3DTEXTUREFILTERTYPE filter);

 private:
  D3DRESOURCETYPE type_;
  D3DFORMAT format_;
  UINT levels_, faces_;
  std::vector<Image> images_;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
};

class Texture final : public IDirect3DTexture9, public TextureStore {
 public:
  using TextureStore::TextureStore;
  ~Texture() override { ForgetObject(static_cast<IDirect3DTexture9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  DWORD GetLevelCount() override;
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  void GenerateMipSubLevels() override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;
};

class CubeTexture final : public IDirect3DCubeTexture9, public TextureStore {
 public:
  using TextureStore::TextureStore;
  ~CubeTexture() override { ForgetObject(static_cast<IDirect3DCubeTexture9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  DWORD GetLevelCount() override;
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  void GenerateMipSubLevels() override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public TextureStore {
 public:
  using TextureStore::TextureStore;
  ~VolumeTexture() override { ForgetObject(static_cast<IDirect3DVolumeTexture9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  DWORD GetLevelCount() override;
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  void GenerateMipSubLevels() override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
};

// The texture store behind a base-texture interface of ours, else null.
TextureStore* StoreOf(IDirect3DBaseTexture9* texture);

class Buffer : public Resource {
 public:
  Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool);
  HRESULT LockRange(const char* call, const void* self, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockRange(const char* call, const void* self);
  ByteStore& bytes() { return bytes_; }

 private:
  ByteStore bytes_;
  unsigned locks_ = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public Buffer {
 public:
  using Buffer::Buffer;
  ~VertexBuffer() override { ForgetObject(static_cast<IDirect3DVertexBuffer9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public Buffer {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Buffer(device, length, usage, pool), format_(format) {}
  ~IndexBuffer() override { ForgetObject(static_cast<IDirect3DIndexBuffer9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  D3DFORMAT format() const { return format_; }

 private:
  D3DFORMAT format_;
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Resource {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  ~VertexDeclaration() override { ForgetObject(static_cast<IDirect3DVertexDeclaration9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
};

class VertexShader final : public IDirect3DVertexShader9, public Resource {
 public:
  VertexShader(Device* device, const std::uint8_t* blob, std::size_t size);
  ~VertexShader() override { ForgetObject(static_cast<IDirect3DVertexShader9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetFunction(void* data, UINT* size) override;

 private:
  std::vector<std::uint8_t> blob_;
};

class PixelShader final : public IDirect3DPixelShader9, public Resource {
 public:
  PixelShader(Device* device, const std::uint8_t* blob, std::size_t size);
  ~PixelShader() override { ForgetObject(static_cast<IDirect3DPixelShader9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetFunction(void* data, UINT* size) override;

 private:
  std::vector<std::uint8_t> blob_;
};

class Query final : public IDirect3DQuery9, public Resource {
 public:
  Query(Device* device, D3DQUERYTYPE type);
  ~Query() override { ForgetObject(static_cast<IDirect3DQuery9*>(this)); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;
  void Override(DWORD pixels, unsigned pendingPolls);

 private:
  enum class Phase { Idle, Building, Ended };
  D3DQUERYTYPE type_;
  Phase phase_ = Phase::Idle;
  DWORD pixels_ = 0;
  unsigned pending_ = 0;
  bool hasOverride_ = false;
  QueryOverride override_{};
};

enum class CooperativeState { Ok, Lost, NotReset };

class Device final : public IDirect3DDevice9Ex, public Counted {
 public:
  Device(Direct3D* owner, bool extended, HWND focusWindow, const D3DCAPS9& caps, UINT textureMemory,
         const D3DDISPLAYMODE& displayMode);
  ~Device() override;
  void OnUnreferenced() override;

  // Checks and completes the parameters and builds the swap chain; answers the creation result.
  HRESULT Build(D3DPRESENT_PARAMETERS* params);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride, const RGNDATA* dirty) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* shared) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

  // ---- for resources and controls ----
  bool extended() const { return extended_; }
  CooperativeState cooperative() const { return cooperative_; }
  void AddResource(Resource* r) { resources_.push_back(r); }
  void RemoveResource(Resource* r);
  unsigned LiveDefaultPool() const;
  const D3DCAPS9& caps() const { return caps_; }
  const D3DPRESENT_PARAMETERS& params() const { return params_; }

  static constexpr UINT kSamplers = 20;  // 16 pixel samplers, then 4 vertex samplers
  static constexpr UINT kStreams = 16;
  static constexpr UINT kTargets = 4;

  struct Stream {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0, stride = 0, frequency = 1;
  };
  struct StateBlock {
    std::array<DWORD, D3DRS_COUNT> renderStates{};
    std::array<std::array<DWORD, D3DSAMP_COUNT>, kSamplers> samplerStates{};
    std::array<std::array<float, 4>, 256> vsFloat{};
    std::array<std::array<int, 4>, 16> vsInt{};
    std::array<BOOL, 16> vsBool{};
    std::array<std::array<float, 4>, 224> psFloat{};
    std::array<BOOL, 16> psBool{};
    std::array<std::array<float, 4>, 6> clipPlanes{};
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
  };
  const StateBlock& state() const { return state_; }
  TextureStore* boundTexture(UINT slot) const { return textures_[slot]; }
  std::vector<WORD> gamma() const { return std::vector<WORD>(gamma_.begin(), gamma_.end()); }
  D3DCOLOR backBufferColour() const;

 private:
  HRESULT CheckFormat(D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage) const;
  HRESULT CheckPool(D3DPOOL pool, DWORD usage) const;
  HRESULT BuildSwapChain(D3DPRESENT_PARAMETERS* params);
  void ReleaseSwapChain();
  void ResetState();
  void UnbindAll();
  HRESULT CreateTextureCommon(const char* call, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                              UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, void** out);
  static int SamplerSlot(DWORD sampler);
  void ClearImage(Image& image, const RECT& area, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);

  Direct3D* owner_;
  bool extended_;
  HWND focusWindow_;
  D3DCAPS9 caps_;
  UINT textureMemory_;
  D3DDISPLAYMODE displayMode_;
  D3DPRESENT_PARAMETERS params_{};
  CooperativeState cooperative_ = CooperativeState::Ok;
  bool inScene_ = false;

  std::vector<Surface*> backBuffers_;  // held by the device
  Surface* autoDepth_ = nullptr;
  std::vector<Resource*> resources_;

  std::array<Surface*, kTargets> targets_{};
  Surface* depth_ = nullptr;
  std::array<TextureStore*, kSamplers> textures_{};
  std::array<Stream, kStreams> streams_{};
  IndexBuffer* indices_ = nullptr;
  VertexDeclaration* declaration_ = nullptr;
  VertexShader* vertexShader_ = nullptr;
  PixelShader* pixelShader_ = nullptr;
  StateBlock state_{};
  std::array<WORD, 768> gamma_{};
};

// The device behind a device interface of ours, else null.
Device* DeviceOf(IDirect3DDevice9* device);

class Direct3D final : public IDirect3D9Ex, public Counted {
 public:
  Direct3D(const control::AdapterProfile& profile, bool extended);
  ~Direct3D() override;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;
  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                         IDirect3DDevice9Ex** device) override;

  const control::AdapterProfile& profile() const { return profile_; }
  // Whether the profile grants the format every usage bit asked for.
  bool Accepts(D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage) const;

 private:
  HRESULT MakeDevice(const char* call, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                     D3DPRESENT_PARAMETERS* params, Device** out);

  control::AdapterProfile profile_;
  bool extended_;
};

}  // namespace pd3d9::detail
