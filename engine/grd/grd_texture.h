// The base of every device texture: the resource header, the descriptor it was made from,
// and the masks the device keeps while the texture is bound to sampler stages or drawn
// into. The classes (2D, cube, volume, render targets) derive from it and fill the
// virtual slots; the device only uses the binding side.
#pragma once

#include "engine/grd/grd_device.h"

namespace pd3d9 {
class IDirect3DSurface9;
}

// 16-byte texture descriptor: flags, size, a format word (bits 0-4 mips, 5-12 faces,
// 13-20 depth, 21-27 format code, 28-31 colour-space bits) and a word carried unchanged.
struct GRD_TextureDesc {
  u32 flags;
  u16 width;
  u16 height;
  u32 format;
  u32 extra;
};
static_assert(sizeof(GRD_TextureDesc) == 16, "a texture descriptor is 16 bytes");

// A lock request: out data and pitches; a rectangle or none; level, cube face and access
// bits (0 read-only, 1 discard).
struct GRD_TextureLock {
  void* data;
  u32 rowPitch;
  u32 slicePitch;
  bool hasRect;
  u16 x, y, width, height;
  u8 level;
  u8 face;
  u8 access;
};

class GRD_Texture : public GRD_Resource {
 public:
  static constexpr u8 kKindSurface = 1;
  static constexpr u8 kKind2D = 3;
  static constexpr u8 kKindCube = 4;
  static constexpr u8 kKindVolume = 5;
  static constexpr u16 kStateVertexStages = 0xF;  // bits 0-3: vertex stages bound
  static constexpr u16 kStateBoundAsTarget = 0x10;
  static constexpr u16 kStateRendererMark = 0x20;  // cleared by Restore
  static constexpr u32 kColourSpaceSRGB = 1u << 28;  // format word: sRGB reads and writes
  static constexpr u32 kDepthStencilIndex = 8;      // BindAsTarget's index for the depth slot

  GRD_Texture() { m_RefCount = 1; }
  // Leaves the reset registry, every stage and target slot of the device.
  ~GRD_Texture() override;

  void AddRef() { ++m_RefCount; }
  // True when that was the last reference (the texture is then deleted).
  bool Release();

  // Creates the device object, then clears the renderer mark.
  void Restore() override;
  virtual bool CreateDeviceObject() = 0;
  virtual bool Lock(GRD_TextureLock* lock) = 0;
  virtual void Unlock(GRD_TextureLock* lock) = 0;
  virtual bool IsPlain2D() { return false; }
  // Binds a level (and face) as colour target index 0-3 or depth (kDepthStencilIndex).
  virtual bool BindAsTarget(u32 index, u32 level, u32 face);
  virtual void EndTargetUse() {}
  virtual pd3d9::IDirect3DSurface9* GetTopSurface() { return nullptr; }
  // The system-memory texture a special target is read back into; null for other classes.
  virtual GRD_Texture* GetCompanion() const { return nullptr; }
  virtual u32 GetLockFlags(u32 access);
  // Residency: the Direct3D 9 layer keeps every texture resident, so these do nothing
  // and IsResident answers false.
  bool IsResident() const { return false; }
  void SetResident(bool) {}
  void Evict() {}

  // Binds no texture (and the default sampler) on every stage that holds this one.
  // Nothing without a device.
  void UnbindFromStages();

  u32 GetWidth() const { return m_Desc.width; }
  u32 GetHeight() const { return m_Desc.height; }
  bool IsSRGB() const { return (m_Desc.format & kColourSpaceSRGB) != 0; }

  u8 m_ColourSpace = 0;  // bits 28-31 of the format word
  GRD_TextureDesc m_Desc = {};
  u16 m_PixelStages = 0;  // bit i: bound to pixel stage i
  u16 m_State = 0;        // kState* bits
  bool m_Registered = false;  // with the device's reset registry: leaves it when deleted
};

// A 1 x 1 A8R8G8B8 texture of one colour (the device's null and not-ready textures), or
// null when the device cannot make it.
GRD_Texture* GRD_CreateSolidTexture(u32 colour);
