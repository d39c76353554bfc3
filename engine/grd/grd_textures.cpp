/*
 * Creates the device textures: 2D, cube, volume, render targets and targets with a system-memory
 * companion. GRD_CreateTexture completes the caller's descriptor, picks a class from its flags,
 * faces, depth and height, and Finish then creates the Direct3D object and registers the texture
 * for device resets. Each CreateDeviceObject drops the old object first, so the same call serves
 * first creation and Restore. The descriptor is the shared state: creation corrects its depth flag
 * and, for 2D textures, its mip count, and later steps read the corrected values. Pool and usage
 * follow from the flags and from whether the device has the extended interface.
 */
#include "engine/grd/grd_textures.h"

#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_convert.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

// Indexed by the engine's format code, not by a D3DFORMAT; codes past the table answer 0.
u32 TextureFormatBitsPerPixel(u32 code) {
  static const u8 kBits[37] = {32, 16, 32, 64, 32, 64, 128, 16, 32, 4, 8, 8, 16, 32, 16, 32, 0, 8, 8,
                               16, 16, 0, 0, 32, 64, 16, 32, 32, 0, 0, 0, 4, 8, 0, 32, 4, 4};
  return code < 37 ? kBits[code] : 0;
}

// Takes a D3DFORMAT value, so engine codes go through GRD_ToD3DFormat first. Compressed formats
// are counted by pixels, not by 4 x 4 blocks: 64 x 64 gives 2048 bytes in DXT1 and 4096 in DXT5.
// The product is 64-bit because 16 bytes a pixel can pass 32 bits at the largest sizes a
// descriptor holds.
u64 GRD_LevelBytes(u32 format, u32 width, u32 height) {
  const u64 pixels = static_cast<u64>(width) * height;
  switch (format) {
    case D3DFMT_R8G8B8:
      return pixels * 3;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8L8:
    case D3DFMT_V8U8: case D3DFMT_D16: case D3DFMT_L16: case D3DFMT_R16F: case D3DFMT_YUY2: case D3DFMT_DF16:
      return pixels * 2;
    case D3DFMT_A8: case D3DFMT_P8: case D3DFMT_L8: case D3DFMT_ATI2: case D3DFMT_DXT2: case D3DFMT_DXT3:
    case D3DFMT_DXT4: case D3DFMT_DXT5: case D3DFMT_BC5S:
      return pixels;
    case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F:
      return pixels * 8;
    case D3DFMT_A32B32G32R32F:
      return pixels * 16;
    case D3DFMT_ATI1: case D3DFMT_DXT1:
      return pixels / 2;
    case D3DFMT_NULL:
      return 0;
    default:
      return pixels * 4;
  }
}

namespace {

bool IsDepthCode(u32 code) { return code == 7 || code == 8 || code == 12 || code == 13 || code == 23; }

// Depth codes force the depth-stencil flag; other codes clear it and bit 7.
void ApplyDepthFlag(GRD_TextureDesc& desc) {
  // The format code decides, whatever the caller put in the flags. Pool, usage and the choice of
  // surface call all read this flag, so it has to be settled before them.
  if (IsDepthCode(GRD_TexCode(desc.format))) desc.flags |= GRD_kTexDepthStencil;
  else desc.flags &= ~0xC0u;
}

// Rounds down: 256 gives 8 and 255 gives 7. Both 0 and 1 give 0.
u32 FloorLog2(u32 value) {
  u32 bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

// Only the low five bits change, so faces, depth, code and colour space survive.
void SetMips(GRD_TextureDesc& desc, u32 mips) { desc.format = (desc.format & ~0x1Fu) | (mips & 0x1F); }

bool Extended() {
  const GRD_Device* device = GRD_GetDevice();
  return device && (device->GetFeatures() & GRD_Device::kFeatureExtended) != 0;
}

// The device's pool for textures and buffers that are not asked into another: managed, or
// default with the extended interface (which has no managed pool).
D3DPOOL DevicePool() { return Extended() ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED; }

// A side that shifts down to zero counts as one pixel: level 7 of a 256 x 64 texture is 2 x 1.
u64 ChainBytes(u32 format, u32 width, u32 height, u32 levels) {
  u64 bytes = 0;
  for (u32 i = 0; i < levels; ++i) {
    bytes += GRD_LevelBytes(format, width >> i ? width >> i : 1, height >> i ? height >> i : 1);
  }
  return bytes;
}

// Clears a lock request's outputs; false when there is nothing to lock or no request.
bool BeginLock(GRD_TextureLock* lock, const IUnknown* object) {
  if (!lock) return false;
  // The outputs are cleared before the object is tested, so a failed lock leaves null data rather
  // than an old pointer.
  lock->data = nullptr;
  lock->rowPitch = lock->slicePitch = 0;
  return object != nullptr;
}

// Binds a surface as colour target index or the depth-stencil surface; drops the
// caller's reference.
bool BindSurface(u32 index, IDirect3DSurface9* surface) {
  IDirect3DDevice9* device = GRD_GetD3DDevice();
  // This starting value makes a missing device count as a failed bind.
  HRESULT result = D3DERR_INVALIDCALL;
  if (device)
    result = index == GRD_Texture::kDepthStencilIndex ? device->SetDepthStencilSurface(surface)
                                                      : device->SetRenderTarget(index, surface);
  // The reference goes on success and on failure alike, so a caller must own one to give and must
  // not use the surface afterwards.
  surface->Release();
  return SUCCEEDED(result);
}

// Taking the pointer by reference lets it be nulled here, which makes a second release do nothing.
void ReleaseObject(IUnknown*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Plain 2D texture (and the height-1 class): a texture object, and its top level held as
// the surface the targets and copies use.
class Texture2D : public GRD_Texture {
 public:
  Texture2D(const GRD_TextureDesc& desc, bool plain) : m_Plain(plain) {
    m_Desc = desc;
    m_Kind = kKind2D;
  }
  ~Texture2D() override { ReleaseDeviceObject(); }
  // Safe to repeat, and called at the start of every creation as well as from the destructor. The
  // level surface and the texture hold separate references, so both must be dropped; a stand-alone
  // target has only the surface.
  void ReleaseDeviceObject() override {
    if (m_Surface) m_Surface->Release();
    m_Surface = nullptr;
    ReleaseObject(m_Object);
  }
  bool CreateDeviceObject() override { return Create2D(); }
  bool IsPlain2D() override { return m_Plain; }
  IDirect3DSurface9* GetTopSurface() override { return m_Surface; }
  u32 GetLockFlags(u32 access) override {
    // Cube and volume textures keep the base version, so a discard request has an effect on 2D
    // textures alone.
    return GRD_Texture::GetLockFlags(access) | ((access & 2) ? D3DLOCK_DISCARD : 0);
  }

  bool Lock(GRD_TextureLock* lock) override {
    if (!BeginLock(lock, m_Object)) return false;
    // RECT edges are exclusive: x 8 with width 16 gives left 8 and right 24. The rectangle is
    // passed only when hasRect is set; otherwise the whole level is locked.
    RECT rect = {lock->x, lock->y, lock->x + lock->width, lock->y + lock->height};
    D3DLOCKED_RECT locked = {};
    if (FAILED(static_cast<IDirect3DTexture9*>(m_Object)->LockRect(lock->level, &locked, lock->hasRect ? &rect : nullptr,
                                                                   GetLockFlags(lock->access))) ||
        !locked.pBits)
      return false;
    lock->data = locked.pBits;
    lock->rowPitch = static_cast<u32>(locked.Pitch);
    // Block formats of the vendor: the driver's pitch is not the rows' byte count.
    const GRD_Device* device = GRD_GetDevice();
    const u32 code = GRD_TexCode(m_Desc.format);
    const u32 width = m_Desc.width >> lock->level;
    // A block of code 32 is 16 bytes for four pixels across, so a row of blocks takes 4 bytes per
    // pixel of width: 64 wide gives 256. Code 31 has 8-byte blocks and gives 128. The lower bounds
    // of 16 and 8 are one whole block, for levels narrower than four pixels. The correction
    // applies only when the device maps the code to the vendor format.
    if (code == 32 && device->GetCompressedFormat2() == static_cast<u32>(D3DFMT_ATI2))
      lock->rowPitch = 4 * width > 16 ? 4 * width : 16;
    else if (code == 31 && device->GetCompressedFormat1() == static_cast<u32>(D3DFMT_ATI1))
      lock->rowPitch = 2 * width > 8 ? 2 * width : 8;
    return true;
  }
  void Unlock(GRD_TextureLock* lock) override {
    // The level must be the one that was locked, so callers pass back the same request.
    if (m_Object && lock) static_cast<IDirect3DTexture9*>(m_Object)->UnlockRect(lock->level);
  }

  bool BindAsTarget(u32 index, u32 level, u32) override {
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!device) return false;
    IDirect3DSurface9* surface = nullptr;
    // Levels above 0 are fetched from the texture object. Level 0 uses the held surface, and so
    // does a target without a texture object, whatever level is asked for.
    if (m_Object && level != 0) {
      if (FAILED(static_cast<IDirect3DTexture9*>(m_Object)->GetSurfaceLevel(level, &surface))) surface = nullptr;
    } else if ((surface = GetTopSurface())) {
      // GetSurfaceLevel returns a new reference but the held surface does not, and BindSurface
      // drops one in both cases. Without this the texture would lose its own reference.
      surface->AddRef();
    }
    if (!surface || !BindSurface(index, surface)) return false;
    m_State |= kStateBoundAsTarget;
    // A texture must not be sampled while it is drawn into. This runs only after a successful
    // bind, so a failed one leaves the sampler stages as they were.
    UnbindFromStages();
    return true;
  }

 protected:
  // The 2D steps; true also when no texture object was asked for.
  bool Create2D() {
    ReleaseDeviceObject();
    ApplyDepthFlag(m_Desc);
    GRD_Device* owner = GRD_GetDevice();
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    // A descriptor that asks for neither sampling nor system memory needs no texture object.
    // CreateTarget recognises this case by success with m_Object still null, and makes a bare
    // surface instead.
    if (!(m_Desc.flags & (GRD_kTexSampled | GRD_kTexSystemMemory))) return true;
    if (!device) return false;
    const u32 flags = m_Desc.flags;
    D3DPOOL pool = DevicePool();
    // Direct3D 9 accepts render targets and depth-stencil textures only in the default pool, so
    // these flags win over a system-memory request.
    if (flags & (GRD_kTexDepthStencil | GRD_kTexRenderTarget | GRD_kTexDynamic)) pool = D3DPOOL_DEFAULT;
    else if (flags & GRD_kTexSystemMemory) pool = D3DPOOL_SYSTEMMEM;
    // The extended interface's default usage is dynamic, for what would have been managed.
    u32 usage = pool == D3DPOOL_DEFAULT && Extended() ? D3DUSAGE_DYNAMIC : 0;
    // These assign rather than add, which drops the default dynamic usage chosen above;
    // depth-stencil wins when both flags are set. Dynamic comes back only if the descriptor asks
    // for it.
    if (flags & GRD_kTexDepthStencil) usage = D3DUSAGE_DEPTHSTENCIL;
    else if (flags & GRD_kTexRenderTarget) usage = D3DUSAGE_RENDERTARGET;
    if (flags & GRD_kTexDynamic) usage |= D3DUSAGE_DYNAMIC;
    // The format check takes the engine's own usage bits: 1 render target, 8 depth-stencil, 0x10
    // dynamic, and 0x20 for generated mips added below. A dynamic render target gives 0x11.
    u32 engineUsage = ((usage & D3DUSAGE_RENDERTARGET) ? 1 : 0) | ((usage & D3DUSAGE_DEPTHSTENCIL) ? 8 : 0) |
                      ((usage & D3DUSAGE_DYNAMIC) ? 0x10 : 0);
    u32 mips = GRD_TexMips(m_Desc.format);
    u32 d3dMips = mips;
    if ((flags & GRD_kTexAutoMips) && owner->CanAutoGenMipmaps()) {
      // Zero levels leaves the chain to the runtime, while the descriptor keeps its own count in
      // mips.
      d3dMips = 0;
      usage |= D3DUSAGE_AUTOGENMIPMAP;
      engineUsage |= 0x20;
    }
    const u32 code = GRD_TexCode(m_Desc.format);
    if (code == 31 || code == 32) {
      // Block rows of four: stop two levels short of one pixel, but keep one level.
      const u32 side = m_Desc.width < m_Desc.height ? m_Desc.width : m_Desc.height;
      const u32 log = FloorLog2(side);
      // For 256 x 64 the shorter side gives log 6 and limit 5, so the last level is 16 x 4, one
      // block high. A shorter side of 4 or less gives a single level. A count of 0, or one above
      // the limit, becomes the limit.
      const u32 limit = log > 1 ? log - 1 : 1;
      if (mips == 0 || mips > limit) mips = limit;
      d3dMips = mips;
    }
    // The count goes back into the descriptor, where GRD_CreateTexture picks it up for its caller.
    // It is written before the format check, so it changes even when creation then fails.
    SetMips(m_Desc, mips);
    if (!owner->CheckTextureFormat(code, engineUsage)) return false;
    const u32 format = GRD_ToD3DFormat(code);
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(m_Desc.width, m_Desc.height, d3dMips, usage, static_cast<D3DFORMAT>(format), pool,
                                     &texture, nullptr)) ||
        !texture)
      return false;
    IDirect3DSurface9* top = nullptr;
    // Failing to get the top surface does not fail the creation; level 0 then cannot be bound as a
    // target.
    if (FAILED(texture->GetSurfaceLevel(0, &top))) top = nullptr;
    m_Surface = top;
    m_Object = texture;
    // The level count is asked of the created texture because the requested number may have been
    // 0.
    m_Size = static_cast<u32>(ChainBytes(format, m_Desc.width, m_Desc.height, texture->GetLevelCount()));
    m_ColourSpace = static_cast<u8>(m_Desc.format >> 28);
    return true;
  }

  IDirect3DSurface9* m_Surface = nullptr;  // level 0, or the stand-alone target surface
  bool m_Plain;
};

// A target that is either a texture with its top level or, when nothing is to be sampled, a bare
// surface with m_Object null. Both kinds are drawn into through m_Surface, so Texture2D's binding
// and release code serves them unchanged.
class RenderTarget2D : public Texture2D {
 public:
  explicit RenderTarget2D(const GRD_TextureDesc& desc) : Texture2D(desc, false) {}
  bool CreateDeviceObject() override { return CreateTarget(); }
  void EndTargetUse() override { m_State &= static_cast<u16>(~kStateBoundAsTarget); }
  // Takes the place of the surface made at creation (wrapping the back buffer).
  void Adopt(IDirect3DSurface9* surface) {
    // Takes its own reference, so the caller keeps the one it holds. The surface must not be null,
    // and any later CreateDeviceObject releases it and makes a new one.
    if (m_Surface) m_Surface->Release();
    surface->AddRef();
    m_Surface = surface;
  }

 protected:
  bool CreateTarget() {
    if (!Create2D()) return false;
    // With a texture object, Create2D has already set the surface and the size. What follows is
    // for the bare surface.
    if (m_Object) return true;
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!device) return false;
    const u32 format = GRD_ToD3DFormat(GRD_TexCode(m_Desc.format));
    IDirect3DSurface9* surface = nullptr;
    // TRUE lets the driver discard the depth contents when another depth surface is set; FALSE
    // makes the colour target not lockable.
    const HRESULT result =
        (m_Desc.flags & GRD_kTexDepthStencil)
            ? device->CreateDepthStencilSurface(m_Desc.width, m_Desc.height, static_cast<D3DFORMAT>(format),
                                                D3DMULTISAMPLE_NONE, 0, TRUE, &surface, nullptr)
            : device->CreateRenderTarget(m_Desc.width, m_Desc.height, static_cast<D3DFORMAT>(format),
                                         D3DMULTISAMPLE_NONE, 0, FALSE, &surface, nullptr);
    if (FAILED(result) || !surface) return false;
    m_Surface = surface;
    m_Size = static_cast<u32>(GRD_LevelBytes(format, m_Desc.width, m_Desc.height));
    return true;
  }
};

// A render target that also owns a vertex buffer of the target's byte size and a system-memory
// texture of the same format. Both are re-made with the target. ReleaseDeviceObject does not touch
// them, so they last until the next CreateDeviceObject or the destructor.
class RenderTarget2DExt final : public RenderTarget2D {
 public:
  explicit RenderTarget2DExt(const GRD_TextureDesc& desc) : RenderTarget2D(desc) {}
  ~RenderTarget2DExt() override { ReleaseCopies(); }
  bool CreateDeviceObject() override {
    m_Desc.flags |= GRD_kTexHasCopy;
    ReleaseCopies();
    if (!CreateTarget()) return false;
    // Needs the m_Size that CreateTarget has just set, so it cannot move above that call.
    m_Buffer = new GRD_VertexBuffer(m_Size, 0);
    GRD_TextureDesc copy = m_Desc;
    // Replaces all the flags, so the copy loses the target usage and lands in the system-memory
    // pool.
    copy.flags = GRD_kTexSystemMemory;
    m_Copy = GRD_CreateTexture2D(copy);  // success even without it
    return true;
  }

 private:
  void ReleaseCopies() {
    // The buffer is owned outright and deleted; the copy is reference counted and has to go
    // through Release.
    delete m_Buffer;
    m_Buffer = nullptr;
    if (m_Copy) m_Copy->Release();
    m_Copy = nullptr;
  }
  GRD_VertexBuffer* m_Buffer = nullptr;
  GRD_Texture* m_Copy = nullptr;
};

// Cube and volume textures: one device object, released and re-made whole.
class WholeTexture : public GRD_Texture {
 public:
  WholeTexture(const GRD_TextureDesc& desc, u8 kind) {
    m_Desc = desc;
    m_Kind = kind;
  }
  ~WholeTexture() override { ReleaseDeviceObject(); }
  void ReleaseDeviceObject() override { ReleaseObject(m_Object); }

 protected:
  // Forgets the old object and completes the depth flags.
  void Prepare() {
    // Must come before a new object is stored in m_Object, or the old one would leak when Restore
    // creates again.
    ReleaseDeviceObject();
    ApplyDepthFlag(m_Desc);
  }
};

// Six square faces with the descriptor's width as their edge; the height is not read. Only a cube
// made as a target can be bound for drawing, one face and level at a time.
class CubeTexture final : public WholeTexture {
 public:
  CubeTexture(const GRD_TextureDesc& desc, bool target) : WholeTexture(desc, kKindCube), m_Target(target) {}
  bool CreateDeviceObject() override {
    Prepare();
    GRD_Device* owner = GRD_GetDevice();
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!device) return false;
    const u32 flags = m_Desc.flags;
    const bool deflt = (flags & (GRD_kTexRenderTarget | GRD_kTexDepthStencil | GRD_kTexDynamic)) != 0;
    const D3DPOOL pool = deflt ? D3DPOOL_DEFAULT : DevicePool();
    u32 usage = pool == D3DPOOL_DEFAULT && Extended() && !(flags & 0x41) ? D3DUSAGE_DYNAMIC : 0;
    // Usage bits add up here, unlike in Create2D, where the target usages replace what came
    // before.
    if (flags & GRD_kTexRenderTarget) usage |= D3DUSAGE_RENDERTARGET;
    if (flags & GRD_kTexDepthStencil) usage |= D3DUSAGE_DEPTHSTENCIL;
    if (flags & GRD_kTexDynamic) usage |= D3DUSAGE_DYNAMIC;
    u32 engineUsage = ((usage & D3DUSAGE_RENDERTARGET) ? 1 : 0) | ((usage & D3DUSAGE_DEPTHSTENCIL) ? 8 : 0) |
                      ((usage & D3DUSAGE_DYNAMIC) ? 0x10 : 0);
    u32 mips = GRD_TexMips(m_Desc.format);
    if ((flags & GRD_kTexAutoMips) && owner->CanAutoGenMipmaps()) {
      // The descriptor keeps its original mip count; only the creation call sees 0.
      mips = 0;
      usage |= D3DUSAGE_AUTOGENMIPMAP;
      engineUsage |= 0x20;
    }
    const u32 code = GRD_TexCode(m_Desc.format);
    if (!owner->CheckCubeTextureFormat(code, engineUsage)) return false;
    const u32 format = GRD_ToD3DFormat(code);
    IDirect3DCubeTexture9* texture = nullptr;
    if (FAILED(device->CreateCubeTexture(m_Desc.width, mips, usage, static_cast<D3DFORMAT>(format), pool, &texture,
                                         nullptr)) ||
        !texture)
      return false;
    m_Object = texture;
    // Six equal faces: an edge of 128 in A8R8G8B8 with one level is 6 x 65536 = 393216 bytes.
    m_Size = static_cast<u32>(6 * ChainBytes(format, m_Desc.width, m_Desc.width, texture->GetLevelCount()));
    m_ColourSpace = static_cast<u8>(m_Desc.format >> 28);
    return true;
  }
  bool Lock(GRD_TextureLock* lock) override {
    if (!BeginLock(lock, m_Object)) return false;
    D3DLOCKED_RECT locked = {};
    // The null rectangle locks the whole face level; a rectangle in the request is not used.
    if (FAILED(static_cast<IDirect3DCubeTexture9*>(m_Object)->LockRect(static_cast<D3DCUBEMAP_FACES>(lock->face),
                                                                       lock->level, &locked, nullptr,
                                                                       GetLockFlags(lock->access))) ||
        !locked.pBits)
      return false;
    lock->data = locked.pBits;
    lock->rowPitch = static_cast<u32>(locked.Pitch);
    return true;
  }
  void Unlock(GRD_TextureLock* lock) override {
    if (m_Object && lock)
      static_cast<IDirect3DCubeTexture9*>(m_Object)->UnlockRect(static_cast<D3DCUBEMAP_FACES>(lock->face), lock->level);
  }
  bool BindAsTarget(u32 index, u32 level, u32 face) override {
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!m_Target || !m_Object || !device) return false;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(static_cast<IDirect3DCubeTexture9*>(m_Object)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face),
                                                                                level, &surface)) ||
        !surface)
      return false;
    // GetCubeMapSurface already returned a new reference for BindSurface to drop, so no AddRef is
    // needed as it is for the held 2D surface.
    if (!BindSurface(index, surface)) return false;
    m_State |= kStateBoundAsTarget;
    UnbindFromStages();
    return true;
  }
  void EndTargetUse() override {
    if (m_Target) m_State &= static_cast<u16>(~kStateBoundAsTarget);
  }

 private:
  bool m_Target;
};

// Unlike the 2D and cube classes, it asks the device for no format check and never requests
// generated mips. GRD_CreateTexture has already flattened the depth to 1 when the device lacks
// volume support.
class VolumeTexture final : public WholeTexture {
 public:
  explicit VolumeTexture(const GRD_TextureDesc& desc) : WholeTexture(desc, kKindVolume) {}
  bool CreateDeviceObject() override {
    Prepare();
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!device) return false;
    const bool dynamic = (m_Desc.flags & GRD_kTexDynamic) != 0;
    const D3DPOOL pool = dynamic ? D3DPOOL_DEFAULT : DevicePool();
    const u32 usage = (dynamic || (pool == D3DPOOL_DEFAULT && Extended())) ? D3DUSAGE_DYNAMIC : 0;
    const u32 format = GRD_ToD3DFormat(GRD_TexCode(m_Desc.format));
    const u32 depth = GRD_TexDepth(m_Desc.format);
    IDirect3DVolumeTexture9* texture = nullptr;
    if (FAILED(device->CreateVolumeTexture(m_Desc.width, m_Desc.height, depth, GRD_TexMips(m_Desc.format), usage,
                                           static_cast<D3DFORMAT>(format), pool, &texture, nullptr)) ||
        !texture)
      return false;
    m_Object = texture;
    u64 bytes = 0;
    for (u32 i = 0, levels = texture->GetLevelCount(); i < levels; ++i) {
      // Depth halves with each level like the sides and stops at 1: level 5 of 64 x 64 x 16 is 2 x
      // 2 x 1.
      const u32 d = depth >> i ? depth >> i : 1;
      bytes += d * GRD_LevelBytes(format, m_Desc.width >> i ? m_Desc.width >> i : 1,
                                  m_Desc.height >> i ? m_Desc.height >> i : 1);
    }
    m_Size = static_cast<u32>(bytes);
    m_ColourSpace = static_cast<u8>(m_Desc.format >> 28);
    return true;
  }
  bool Lock(GRD_TextureLock* lock) override {
    if (!BeginLock(lock, m_Object)) return false;
    D3DLOCKED_BOX locked = {};
    if (FAILED(static_cast<IDirect3DVolumeTexture9*>(m_Object)->LockBox(lock->level, &locked, nullptr,
                                                                        GetLockFlags(lock->access))) ||
        !locked.pBits)
      return false;
    lock->data = locked.pBits;
    lock->rowPitch = static_cast<u32>(locked.RowPitch);
    // Volumes alone fill slicePitch, the byte step from one depth slice to the next. The whole
    // level is locked, whatever rectangle the request holds.
    lock->slicePitch = static_cast<u32>(locked.SlicePitch);
    return true;
  }
  void Unlock(GRD_TextureLock* lock) override {
    if (m_Object && lock) static_cast<IDirect3DVolumeTexture9*>(m_Object)->UnlockBox(lock->level);
  }
};

// A render-target or depth-stencil surface with a one-level system-memory companion that
// the device reads the target back into; locks reach the companion.
class SpecialTarget final : public RenderTarget2D {
 public:
  explicit SpecialTarget(const GRD_TextureDesc& desc) : RenderTarget2D(desc) {}
  ~SpecialTarget() override { ReleaseCompanion(); }
  bool CreateDeviceObject() override {
    ReleaseDeviceObject();
    // Only the surface: no texture object for the target itself.
    const u32 flags = m_Desc.flags;
    // Taking these flags away makes Create2D return early without a texture object, so
    // CreateTarget makes a bare surface. The saved flags go back straight after, on failure too,
    // so a later Restore starts from the same descriptor.
    m_Desc.flags &= ~(GRD_kTexSampled | GRD_kTexSystemMemory);
    const bool made = CreateTarget();
    m_Desc.flags = flags;
    // The old companion goes even when the new surface failed, so a companion never outlives the
    // target it belonged to.
    ReleaseCompanion();
    if (!made) return false;
    GRD_TextureDesc copy = m_Desc;
    copy.flags = GRD_kTexSystemMemory;
    SetMips(copy, 1);
    // Its own creation result is not looked at: the target counts as made without a usable
    // companion, and locks then fail.
    m_Companion = GRD_CreateTexture2D(copy);
    return true;
  }
  bool Lock(GRD_TextureLock* lock) override {
    // The caller gets the companion's memory, which holds what the device last read back, not the
    // target's live contents.
    if (m_Companion) return m_Companion->Lock(lock);
    if (lock) lock->data = nullptr, lock->rowPitch = lock->slicePitch = 0;
    return false;
  }
  void Unlock(GRD_TextureLock* lock) override {
    if (m_Companion) m_Companion->Unlock(lock);
  }
  GRD_Texture* GetCompanion() const override { return m_Companion; }

 private:
  void ReleaseCompanion() {
    if (m_Companion) m_Companion->Release();
    m_Companion = nullptr;
  }
  GRD_Texture* m_Companion = nullptr;
};

// Creates the device object and registers a texture whose flags ask for the default pool.
GRD_Texture* Finish(GRD_Texture* texture, u32 registerMask) {
  // A failed creation still hands the texture back, without a device object and unregistered, so
  // callers cannot take a non-null result as success. Registered textures are the ones the device
  // can release and restore around a reset; m_Registered tells the destructor to take them out
  // again.
  if (texture->CreateDeviceObject() && (texture->m_Desc.flags & registerMask)) {
    if (GRD_Device* device = GRD_GetDevice()) {
      device->RegisterResource(texture, true);
      texture->m_Registered = true;
    }
  }
  // Copied after creation because CreateDeviceObject may have changed the depth or copy flags.
  texture->m_Flags = texture->m_Desc.flags;
  return texture;
}

}  // namespace

GRD_Texture* GRD_CreateTexture2D(const GRD_TextureDesc& desc) { return Finish(new Texture2D(desc, true), 0x45); }
// Differs from the ordinary 2D texture only in that IsPlain2D answers false.
GRD_Texture* GRD_CreateTexture2DHeight1(const GRD_TextureDesc& desc) {
  return Finish(new Texture2D(desc, false), 0x45);
}
GRD_Texture* GRD_CreateRenderTarget2D(const GRD_TextureDesc& desc) { return Finish(new RenderTarget2D(desc), 0x05); }
GRD_Texture* GRD_CreateRenderTarget2DExt(const GRD_TextureDesc& desc) {
  return Finish(new RenderTarget2DExt(desc), 0x05);
}
GRD_Texture* GRD_CreateCubeTexture(const GRD_TextureDesc& desc) { return Finish(new CubeTexture(desc, false), 0x45); }
GRD_Texture* GRD_CreateCubeRenderTarget(const GRD_TextureDesc& desc) {
  return Finish(new CubeTexture(desc, true), 0x05);
}
GRD_Texture* GRD_CreateVolumeTexture(const GRD_TextureDesc& desc) { return Finish(new VolumeTexture(desc), 0x05); }

GRD_Texture* GRD_CreateSpecialTarget(const GRD_TextureDesc& desc) {
  GRD_Texture* texture = Finish(new SpecialTarget(desc), 0x45);
  // The bare surface shows whether creation worked. Here a failure becomes null, whereas the other
  // functions that go through Finish return the texture regardless.
  if (!texture->GetTopSurface()) {
    texture->Release();
    return nullptr;
  }
  return texture;
}

GRD_Texture* GRD_CreateTexture(GRD_TextureDesc* desc) {
  GRD_Device* device = GRD_GetDevice();
  if (!desc || !device) return nullptr;
  GRD_TextureDesc& d = *desc;
  const u32 faces = GRD_TexFaces(d.format);
  // A volume the device cannot make becomes a flat texture: depth is set to 1, and the choice of
  // class below then treats it as 2D.
  if (faces == 1 && GRD_TexDepth(d.format) != 1 && !device->SupportsVolumeTextures())
    d.format = (d.format & ~(0xFFu << 13)) | (1u << 13);
  ApplyDepthFlag(d);
  if (GRD_TexMips(d.format) == 0) {
    // A mip count of 0 asks for a default: one level for targets and unsampled textures, otherwise
    // a chain counted from the shorter side. 256 x 64 gives 6 + 1 = 7 levels, ending at 4 x 1. A
    // zero side leaves the count at 0.
    const u32 side = d.width < d.height ? d.width : d.height;
    if ((d.flags & GRD_kTexRenderTarget) || !(d.flags & GRD_kTexSampled)) SetMips(d, 1);
    else if (side) SetMips(d, FloorLog2(side) + 1);
  }
  const bool volume = GRD_TexDepth(d.format) != 1;
  GRD_Texture* texture = nullptr;
  // The order of the tests decides. All bits of GRD_kTexSpecial must be set, and that case goes
  // first because such a descriptor could also match the render-target branch. Six faces win over
  // depth, and a volume render target has no class and answers null.
  if ((d.flags & GRD_kTexSpecial) == GRD_kTexSpecial) texture = GRD_CreateSpecialTarget(d);
  else if (d.flags & GRD_kTexRenderTarget) {
    if (faces == 6) texture = GRD_CreateCubeRenderTarget(d);
    else if (volume) return nullptr;
    else if (d.flags & GRD_kTexWithCopy) texture = GRD_CreateRenderTarget2DExt(d);
    else texture = GRD_CreateRenderTarget2D(d);
  } else if (faces == 6) texture = GRD_CreateCubeTexture(d);
  else if (volume) texture = GRD_CreateVolumeTexture(d);
  else if (d.height == 1) texture = GRD_CreateTexture2DHeight1(d);
  else texture = GRD_CreateTexture2D(d);
  if (texture) d = texture->m_Desc;  // the completed descriptor (mip limits, flags) goes back
  return texture;
}

GRD_Texture* GRD_CreateRenderTargetFromSurface(IDirect3DSurface9* surface) {
  D3DSURFACE_DESC info = {};
  if (!surface || FAILED(surface->GetDesc(&info))) return nullptr;
  // An X8R8G8B8 back buffer gives code 16, while an unlisted format such as R5G6B5 keeps 0.
  u32 code = 0;  // formats without a code are taken as A8R8G8B8
  switch (info.Format) {
    case D3DFMT_X8R8G8B8: code = 16; break;
    case D3DFMT_A2B10G10R10: code = 15; break;
    case D3DFMT_G16R16: code = 27; break;
    case D3DFMT_A16B16G16R16: code = 24; break;
    case D3DFMT_D24S8: code = 8; break;
    case D3DFMT_D16: code = 7; break;
    case D3DFMT_G16R16F: code = 2; break;
    case D3DFMT_A16B16G16R16F: code = 3; break;
    case D3DFMT_R32F: code = 4; break;
    case D3DFMT_A32B32G32R32F: code = 6; break;
    default: break;
  }
  // One mip, one face and depth 1. With the render-target flag alone no texture object is made, so
  // the wrapper can be drawn into but not sampled.
  const GRD_TextureDesc desc = {GRD_kTexRenderTarget, static_cast<u16>(info.Width), static_cast<u16>(info.Height),
                                GRD_TexFormatWord(1, 1, 1, code), 0};
  auto* target = new RenderTarget2D(desc);
  target->CreateDeviceObject();
  target->m_Flags = target->m_Desc.flags;
  // Has to follow CreateDeviceObject, which releases whatever surface is held. The surface made
  // there is dropped here, while the size and completed flags it left behind stay. The wrapper
  // does not go through Finish, so it is not in the reset registry.
  target->Adopt(surface);
  return target;
}
