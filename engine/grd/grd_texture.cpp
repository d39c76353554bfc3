/*
 * Implements what the texture classes share: reference counting, re-creation after a device loss,
 * leaving sampler stages, and one-pixel textures of a single colour. The device keeps the stage
 * masks in the texture; UnbindFromStages walks them to find where it is still bound. The derived
 * classes own the creation and release of the Direct3D object, so the destructor here deals with
 * the device's bookkeeping alone.
 */
#include "engine/grd/grd_texture.h"

#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

// Runs after the derived destructor, when m_Object has already been released, so nothing here may
// use it. Without a device the texture is deleted with no bookkeeping at all.
GRD_Texture::~GRD_Texture() {
  GRD_Device* device = GRD_GetDevice();
  if (m_Registered && device) device->RegisterResource(this, false);
  UnbindFromStages();
  if (device) device->ForgetTexture(this);
}


// A count already at zero answers false instead of wrapping round. The object must not be touched
// after true.
bool GRD_Texture::Release() {
  if (m_RefCount == 0 || --m_RefCount != 0) return false;
  delete this;
  return true;
}

void GRD_Texture::Restore() {
  CreateDeviceObject();
  m_State &= static_cast<u16>(~kStateRendererMark);
}

bool GRD_Texture::BindAsTarget(u32, u32, u32) { return false; }

// Access bit 1 (discard) is ignored at this level; Texture2D adds it in its own override.
u32 GRD_Texture::GetLockFlags(u32 access) {
  u32 flags = D3DLOCK_NOSYSLOCK;
  if (access & 1) flags |= D3DLOCK_READONLY;
  return flags;
}

void GRD_Texture::UnbindFromStages() {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  for (u32 i = 0; i < 16; ++i) {
    if (!(m_PixelStages & (1u << i))) continue;
    device->SetTexture(i, nullptr);
    device->SetDefaultSampler(i);
  }
  for (u32 i = 0; i < 4; ++i)
    if (m_State & (1u << i)) device->SetVertexTexture(i, nullptr);
  m_PixelStages = 0;
  m_State &= static_cast<u16>(~kStateVertexStages);
}

namespace {

// A 1 x 1 A8R8G8B8 texture of one colour in the managed pool: the device's null and
// not-ready textures.
class SolidTexture final : public GRD_Texture {
 public:
  explicit SolidTexture(u32 colour) : m_Colour(colour) {
    m_Kind = kKind2D;
    // The format word 0x2021 reads as one mip (bits 0-4), one face (bit 5), depth 1 (bit 13) and
    // format code 0.
    m_Desc = {0x2, 1, 1, 0x2021, 0};
  }
  ~SolidTexture() override { ReleaseDeviceObject(); }
  void ReleaseDeviceObject() override {
    if (m_Object) m_Object->Release();
    m_Object = nullptr;
  }
  bool CreateDeviceObject() override {
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    if (!device) return false;
    // The extended interface has no managed pool: dynamic textures of the default pool
    // take its place.
    const bool extended = (GRD_GetDevice()->GetFeatures() & GRD_Device::kFeatureExtended) != 0;
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(1, 1, 1, extended ? D3DUSAGE_DYNAMIC : 0, D3DFMT_A8R8G8B8,
                                     extended ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture, nullptr)) ||
        !texture)
      return false;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)) && locked.pBits) {
      *static_cast<u32*>(locked.pBits) = m_Colour;
      texture->UnlockRect(0);
    }
    m_Object = texture;
    m_Size = 4;
    return true;
  }
  bool Lock(GRD_TextureLock* lock) override {
    if (lock) {
      lock->data = nullptr;
      lock->rowPitch = 0;
    }
    return false;
  }
  void Unlock(GRD_TextureLock*) override {}

 private:
  u32 m_Colour;
};

}  // namespace

// The new object starts with one reference, so Release on the failure path deletes it.
GRD_Texture* GRD_CreateSolidTexture(u32 colour) {
  auto* texture = new SolidTexture(colour);
  if (!texture->CreateDeviceObject()) {
    texture->Release();
    return nullptr;
  }
  return texture;
}
