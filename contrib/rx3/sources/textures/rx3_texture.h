// Textures as the engine shell and object model reach them: the dynamic-source flag and
// holder (video textures), the texture-quality settings the texture code reads, and the
// resource loader's callback that makes a texture from a key.
#pragma once

#include "keel/core/types.h"

// A source that fills a texture while it is used (a video player, say).
class RX3_TextureSource {
 public:
  virtual ~RX3_TextureSource() = default;
  // The source's kind ("VideoPlayer" for video textures).
  virtual const char* GetKindName() const = 0;
  // The object behind the source (the video-player instance), or null.
  virtual void* GetInstance() const = 0;
};

class RX3_Texture {
 public:
  static constexpr u32 kUsageDynamicSource = 0x8;

  RX3_Texture() = default;
  ~RX3_Texture() = default;
  RX3_Texture(const RX3_Texture&) = delete;
  RX3_Texture& operator=(const RX3_Texture&) = delete;

  u32 GetFlags() const { return m_Flags; }
  bool HasDynamicSource() const { return (m_Flags & kUsageDynamicSource) != 0 && m_Source; }
  RX3_TextureSource* GetSource() const { return m_Source; }
  // Holds (does not own) a dynamic source, or none; sets or clears the usage flag.
  void SetSource(RX3_TextureSource* source);

  // The key it was loaded from and the size of its description.
  u32 GetKey() const { return m_Key; }
  u32 GetDescriptionSize() const { return m_DescriptionSize; }
  void SetLoaded(u32 key, u32 descriptionSize) {
    m_Key = key;
    m_DescriptionSize = descriptionSize;
  }

  // The slot in the renderer's texture table, -1 when not registered.
  s32 GetTableSlot() const { return m_TableSlot; }
  void SetTableSlot(s32 slot) { m_TableSlot = slot; }
  // The device texture behind it, null until the texture is loaded onto the device.
  void* GetDeviceTexture() const { return m_DeviceTexture; }
  void SetDeviceTexture(void* texture) { m_DeviceTexture = texture; }
  // Asked of the resource loader and not loaded yet.
  bool IsRequested() const { return m_Requested; }
  void SetRequested(bool requested) { m_Requested = requested; }
  // The operation the texture table calls on every texture; keeps the value.
  void OnTableNotify(u32 value) { m_LastNotify = value; }
  u32 GetLastNotify() const { return m_LastNotify; }

 private:
  u32 m_Flags = 0;
  RX3_TextureSource* m_Source = nullptr;
  u32 m_Key = 0;
  u32 m_DescriptionSize = 0;
  s32 m_TableSlot = -1;
  void* m_DeviceTexture = nullptr;
  bool m_Requested = false;
  u32 m_LastNotify = 0;
};

// The texture code's quality settings.
struct RX3_TextureQualitySettings {
  f32 lodBias;           // added to the sampler's level-of-detail
  u32 anisotropy;        // anisotropic filtering level; 0 or 1 for none
  u32 skippedMipLevels;  // top levels left out when textures load
};
extern RX3_TextureQualitySettings RX3_TextureQuality;

// Resource-loader callback: opens the key through the published "big::Interface" and
// reads the data-file header; a new texture holding the key and its description size,
// or null when there is no file service, the key cannot be opened or read, or the
// payload is empty. The file is handed back in every case.
RX3_Texture* LoadTextureReference(u32 key);
