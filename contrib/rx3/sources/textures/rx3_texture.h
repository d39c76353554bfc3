// The renderer's texture: one object per texture resource, shared by every material, font,
// pass and dynamic source that uses it. It holds the description read from the texture file
// ("TEX_": size, format, sampler settings, colour scale and offset, the keys of its image
// and font), the device texture made from it, the shared sampler state, and while it loads
// the CPU copy of its pixel levels (the source image read from the image file). The texture
// table registers textures, has their images loaded and uploads them.
//
// Threads: textures are read by resource-loader callbacks on the loading side; device
// textures, sampler states and uploads change under the renderer lock.
#pragma once

#include "engine/grd/grd_texture.h"
#include "keel/core/types.h"

class GRD_SamplerState;
class StreamReader;
class RX3_Font;
class RX3_Texture;
namespace loa {
struct RequestSlot;
}

// Texture flags (RX3_Texture::GetFlags).
constexpr u32 RX3_kTexStatic = 0x1;              // levels come from the texture image file
constexpr u32 RX3_kTexDescFlag10000000 = 0x2;    // the device descriptor gets flag 0x10000000
constexpr u32 RX3_kTexRender = 0x4;              // render texture: made empty, own format and levels
constexpr u32 RX3_kTexDynamic = 0x8;             // a dynamic source draws into it
constexpr u32 RX3_kTexSourceClass4 = 0x4000;     // source-image class 4
constexpr u32 RX3_kTexNoLoaderRelease = 0x20000; // released without asking the resource loader
constexpr u32 RX3_kTexSharesDevice = 0x40000;    // uses another texture's device texture
constexpr u32 RX3_kTexSharedTarget = 0x80000;    // device texture belongs to another: never uploaded or freed
constexpr u32 RX3_kTexDescFlag20000000 = 0x100000;  // the device descriptor gets flag 0x20000000
constexpr u32 RX3_kTexSourceClass2 = 0x1000000;  // source-image class 2 (else descriptor flag 0x20000000)

// Dimension kinds.
constexpr u8 RX3_kDimPlain = 0;
constexpr u8 RX3_kDimVolume = 2;
constexpr u8 RX3_kDimCube = 3;
constexpr u8 RX3_kDimFaceLocked = 4;  // locked by face like a cube

// Bits per pixel of a texture format code (0 for codes without an estimate).
u32 RX3_FormatBitsPerPixel(u32 format);
// Codes 9, 10, 11, 31, 32, 35 and 36: 4 x 4 pixel blocks.
bool RX3_IsBlockFormat(u32 format);
// Bytes of one level: block formats max(1, w/4) x max(1, h/4) blocks of 2 x bits-per-pixel
// bytes; others w x bits-per-pixel x h / 8.
u64 RX3_LevelSize(u32 format, u32 width, u32 height);

// One level of one face of a source image.
struct RX3_LevelEntry {
  u16 width;
  u16 height;
  u8* data;  // 16-byte aligned; null for a level skipped or left in the file
};

// The CPU copy of a texture's levels: entries face x level count + level, or a raw buffer.
struct RX3_SourceImage {
  static constexpr u8 kCube = 0x1;
  static constexpr u8 kRawBuffer = 0x8;
  u8 format;
  u8 levelCount;  // levels per face
  u8 flags;       // kCube, kRawBuffer
  u8 imageClass;  // 2, 4 or 0
  u8 faceCount;   // 6 for cubes, the depth of volumes, else 1
  RX3_LevelEntry* levels;  // null for a raw buffer
  u8* raw;                 // raw buffer: {u32 size, bytes}; null otherwise

  RX3_LevelEntry* Entry(u32 face, u32 level) const { return &levels[face * levelCount + level]; }
  u32 RawSize() const;
  const u8* RawBytes() const { return raw ? raw + 4 : nullptr; }
};

// Frees the levels (or raw buffer) and the holder.
void RX3_FreeSourceImage(RX3_SourceImage* image);

// Where the first large level of an image was left in its file.
struct RX3_DeferredLevel {
  u8 format;
  u16 width;
  u16 height;
  u32 start;  // offset of the level's bytes in the image file
  u32 end;    // offset after them
  u32 imageKey;
  u32 zero;
};

// A set of textures that counts its members; a texture leaves it when it is handed back
// or destroyed.
struct RX3_TextureGroup {
  s32 count = 0;
};

// A dynamic texture source: it draws into its texture at run time (noise, a photo, a
// video) or stands for a device texture that another part of the engine renders. The
// texture loader makes one per dynamic texture from the prototype of its kind
// (RX3_TextureSourceFactories); the texture table drives it each frame.
class RX3_TextureSource {
 public:
  // Flags word: kOncePerFrame updates at most once a frame; kUpdated is set by an update
  // and cleared at the start of each scene and by Notify.
  static constexpr u32 kOncePerFrame = 0x2;
  static constexpr u32 kUpdated = 0x4;

  virtual ~RX3_TextureSource() = default;
  // Called before the source is deleted.
  virtual void Stop() {}
  // A new source of the same kind for that texture (called on the prototype); null for a
  // kind without prototype behaviour.
  virtual RX3_TextureSource* Create(RX3_Texture* texture) {
    (void)texture;
    return nullptr;
  }
  // The kind's name ("VideoPlayer", "ViewPoint", ...).
  virtual const char* GetName() const { return ""; }
  virtual u32 IsTextureSource() const { return 1; }
  // Reads the kind's own data from the texture description (header may be null).
  virtual void Load(StreamReader& reader, const void* header) {
    (void)reader;
    (void)header;
  }
  // The size the texture takes when its device texture is made; false keeps the texture's.
  virtual bool GetSize(u16* width, u16* height) const {
    (void)width;
    (void)height;
    return false;
  }
  // Draws into the texture: 1 when it drew.
  virtual u32 Update() { return 0; }
  // Texture flags the source adds to its texture.
  virtual u32 GetUsageFlags() const { return 0; }
  virtual u32 AfterFrame() { return 0; }
  virtual u32 Finish() { return 0; }
  // The renderer resets its frame resources (0) or the engine changes worlds (1).
  virtual void Notify(u32 value) {
    (void)value;
    m_SourceFlags &= ~kUpdated;
  }
  // The kind's name as older callers ask it; the same as GetName unless overridden.
  virtual const char* GetKindName() const { return GetName(); }
  // The object behind the source (the video player instance), or null.
  virtual void* GetInstance() const { return nullptr; }

  // The texture table's steps. Update when the texture has a device texture or the source
  // stands for a shared render target, unless already updated this frame by a
  // once-per-frame source; then mark it updated.
  void RunUpdate();
  // AfterFrame when the texture has a device texture; then mark it updated.
  void RunAfterFrame();

  RX3_Texture* m_Texture = nullptr;  // set right after creation
  u32 m_SourceFlags = 0;
};

// The prototype sources by kind (entry 0 empty): made when the renderer starts, deleted
// entry by entry at its shutdown. A prototype never draws.
constexpr u32 RX3_kTextureSourceKinds = 7;
extern RX3_TextureSource* RX3_TextureSourceFactories[RX3_kTextureSourceKinds];
void RX3_CreateTextureSourceFactories();
void RX3_DestroyTextureSourceFactories();

class RX3_Texture {
 public:
  static constexpr u32 kUsageDynamicSource = RX3_kTexDynamic;
  static constexpr u16 kNoSlot = 0xFFFF;
  static constexpr u32 kCurrentVersion = 19;

  RX3_Texture();
  // Leaves its group and lets go of what it alone holds (device texture unless shared,
  // sampler use, deferred-level record, a source it made). Shared resources (source image,
  // font) go through Release.
  virtual ~RX3_Texture();
  RX3_Texture(const RX3_Texture&) = delete;
  RX3_Texture& operator=(const RX3_Texture&) = delete;

  // Hands the texture back to the texture table.
  virtual void ReturnToTable();
  virtual void Reserved() {}

  // ---- description ----
  // Reads the description payload of that file version (below 10: nothing).
  void Load(StreamReader& reader, u32 version);
  // Fields 4 to 12 of the description (size, format, address modes, font key, file word,
  // level settings); ends with UpdateSampler.
  void LoadImageSettings(StreamReader& reader, u32 version);
  // Usage bits: 0x1 static (drops a dynamic source), else 0x8 dynamic (a holder of that
  // source kind, 128 x 128, format 0), else 0x4 render texture.
  void SetUsage(u32 usage, u32 sourceKind);

  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  u8 GetFilterBits() const { return m_FilterBits; }
  // Filter bits = (bits AND NOT mask) OR value; a change rebuilds the sampler.
  void SetFilterBits(u32 value, u32 mask);
  u8 GetDimensionKind() const { return m_DimensionKind; }
  void SetDimensionKind(u8 kind) { m_DimensionKind = kind; }
  bool IsCube() const { return m_DimensionKind == RX3_kDimCube; }
  u32 GetImageKey() const { return m_ImageKey; }
  void SetImageKey(u32 key) { m_ImageKey = key; }
  const f32* GetColourScale() const { return m_ColourScale; }
  const f32* GetColourOffset() const { return m_ColourOffset; }
  u16 GetWidth() const { return m_Width; }
  u16 GetHeight() const { return m_Height; }
  void SetSize(u16 width, u16 height) {
    m_Width = width;
    m_Height = height;
  }
  u8 GetFormat() const { return m_Format; }
  void SetFormat(u8 format) { m_Format = format; }
  u8 GetMipMode() const { return m_MipMode; }
  void SetMipMode(u8 mode) { m_MipMode = mode; }
  u8 GetMaxLevelCount() const { return m_MaxLevelCount; }
  void SetMaxLevelCount(u8 count) { m_MaxLevelCount = count; }
  u8 GetAddressU() const { return m_AddressU; }
  u8 GetAddressV() const { return m_AddressV; }
  void SetAddressModes(u8 u, u8 v) {
    m_AddressU = u;
    m_AddressV = v;
  }
  u8 GetFileByte() const { return m_FileByte; }
  u32 GetFileWord() const { return m_FileWord; }
  u16 GetSkipLevels() const { return m_SkipLevels; }
  void SetSkipLevels(u16 levels) { m_SkipLevels = levels; }

  // 1 for mip mode 1 or a side that is not a power of two; else min(log2 w, log2 h) + 1,
  // at most 5 for cubes and at most the max level count when that is set.
  u32 GetMaxLevels() const;
  // Volume: the device texture's depth (0 without one); cube 6; else 1.
  u32 GetFaceCount() const;

  // ---- sampler ----
  // Rebuilds the sampler from the filter bits, address modes (0 and 0 for a cube), mip
  // filtering (mip mode not 1) and the quality settings.
  void UpdateSampler();
  // Keeps the held sampler when its description matches; otherwise, while a device exists,
  // drops one use of it and takes the state cache's object.
  void BuildSamplerState(u32 filterBits, u32 addressU, u32 addressV, bool mipFiltering);
  GRD_SamplerState* GetSamplerState() const { return m_Sampler; }

  // ---- device texture ----
  GRD_Texture* GetDeviceTexture() const { return m_DeviceTexture; }
  // Stores a non-null device texture and takes its width, height and format.
  void SetDeviceTexture(GRD_Texture* texture);
  // Marks the device texture to be sampled as a depth texture (descriptor flag 0x200);
  // nothing without one.
  void MarkSampledAsDepth();
  // For a shared render target (flag 0x80000): uses the other's device texture, size,
  // format, dimension kind and filter bits.
  void ShareDeviceTexture(const RX3_Texture* other);
  // The device texture came through the resource loader and goes back through it.
  void SetDeviceTextureShared(bool shared) { m_DeviceShared = shared ? 1 : 0; }
  // Gives a loader-shared device texture back to the loader and forgets the pointer.
  void ReleaseDeviceTexture();
  // ReleaseDeviceTexture, and unless flag 0x80000 drops one reference of the device texture.
  void FreeDeviceTexture();
  void EvictDeviceTexture();
  // 1 when made (or nothing to make: a raw buffer), 0 on failure.
  u32 CreateDeviceTexture();
  // Creates the device texture when missing and copies the source levels into it; 1 on
  // success. Copies never exceed the source level or the locked device level.
  u32 UploadSourceData();
  // Locks a level (and face, for cubes) of the device texture; 0 without one.
  u32 Lock(void** data, u32* rowPitch, u32 level, u32 face, u32 lockFlags);
  void Unlock();

  // ---- source image ----
  // (Re)makes an empty source image for the texture's size, level and face counts.
  void CreateSourceImage(u32 format);
  // Frees the source image when the resource loader reports no other user.
  void FreeSourceData();
  RX3_SourceImage* GetSourceImage() const;
  void SetSourceImage(RX3_SourceImage* image);
  // The word the resource loader writes the loaded image's reference into.
  u32* SourceImageSlot() { return &m_SourceImageRef; }
  u8* GetLevelData(u32 level, u32 face) const;
  u8 IsDeferred() const { return m_Deferred; }
  const RX3_DeferredLevel* GetDeferredLevel() const { return m_DeferredLevel; }
  // Records where the deferred level lies in the image file (the record is made on first
  // use) and sets the deferred flag.
  RX3_DeferredLevel* DeferLevel(u8 format, u16 width, u16 height, u32 start, u32 end, u32 imageKey);

  // ---- need counting and the table ----
  // Counts users for a streamable texture with a deferred level; the first user enters the
  // texture table's needed list and the last one leaves it.
  void SetNeeded(bool needed);
  u16 GetNeedCount() const { return m_NeedCount; }
  bool IsStreamable() const { return m_Streamable != 0; }
  void SetStreamable(bool streamable) { m_Streamable = streamable ? 1 : 0; }
  // Streaming bytes: streaming is active, and the device layer manages residency.
  bool IsStreamingActive() const { return m_StreamingActive != 0; }
  void SetStreamingActive(bool active) { m_StreamingActive = active ? 1 : 0; }
  bool IsResidencyManaged() const { return m_ResidencyManaged != 0; }
  void SetResidencyManaged(bool managed) { m_ResidencyManaged = managed ? 1 : 0; }
  u8 GetTableList() const { return m_TableList; }
  void SetTableList(u8 list) { m_TableList = list; }
  RX3_TextureGroup* GetGroup() const { return m_Group; }
  // Joins a group (leaving the previous one) and counts itself in it.
  void JoinGroup(RX3_TextureGroup* group);
  void LeaveGroup();

  // The slot in the renderer's texture table, -1 when not registered.
  s32 GetTableSlot() const { return m_TableSlot == kNoSlot ? -1 : m_TableSlot; }
  void SetTableSlot(s32 slot) { m_TableSlot = slot < 0 || slot >= kNoSlot ? kNoSlot : static_cast<u16>(slot); }

  // ---- dynamic source ----
  bool HasDynamicSource() const { return (m_Flags & RX3_kTexDynamic) && GetSource(); }
  RX3_TextureSource* GetSource() const { return m_Holder ? m_Holder->source : nullptr; }
  u32 GetSourceKind() const { return m_Holder ? m_Holder->kind : 0; }
  // Holds (does not own) a source, or drops it; sets or clears the dynamic flag. A source
  // that has no texture yet takes this one.
  void SetSource(RX3_TextureSource* source);
  void NotifySource(u32 value);

  // ---- font ----
  RX3_Font* GetFont() const;
  u32* FontSlot() { return &m_FontRef; }

  // ---- release ----
  // Unless flag 0x20000 or !throughLoader, drops one loader reference and stops (false)
  // when it was not the last; then frees the device texture (unless 0x80000), leaves the
  // group, frees the deferred level, stops and drops the source, frees the source image
  // and the font when no other user holds them, drops the sampler and destroys the
  // texture (true).
  bool Release(bool throughLoader);

  // ---- bookkeeping of the loader callback and the table ----
  u32 GetKey() const { return m_Key; }
  u32 GetDescriptionSize() const { return m_DescriptionSize; }
  void SetLoaded(u32 key, u32 descriptionSize) {
    m_Key = key;
    m_DescriptionSize = descriptionSize;
  }
  bool IsRequested() const { return m_Requested; }
  void SetRequested(bool requested) { m_Requested = requested; }
  void OnTableNotify(u32 value) { m_LastNotify = value; }
  u32 GetLastNotify() const { return m_LastNotify; }

 private:
  struct SourceHolder {
    RX3_TextureSource* source;
    u32 kind;
    bool owned;  // made by a factory for this texture: deleted with it
  };
  void DropSourceHolder();
  void DropSampler();
  void CopyLevel2D(const RX3_LevelEntry& source, u32 level);

  u32 m_Flags = 0;
  GRD_Texture* m_DeviceTexture = nullptr;
  u8 m_FilterBits = 1;
  u8 m_DimensionKind = RX3_kDimPlain;
  u32 m_ImageKey;
  f32 m_ColourScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_ColourOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  u8 m_Deferred = 0;
  u8 m_Streamable = 1;
  u8 m_TableList = 0;
  u8 m_StreamingActive = 0;
  u8 m_ResidencyManaged = 0;
  u16 m_NeedCount = 0;
  RX3_DeferredLevel* m_DeferredLevel = nullptr;
  RX3_TextureGroup* m_Group = nullptr;
  u16 m_Width = 0;
  u16 m_Height = 0;
  u16 m_TableSlot = kNoSlot;
  u8 m_MipMode = 0;
  u8 m_MaxLevelCount = 0;
  u8 m_DeviceShared = 0;
  u8 m_Format = 0;
  u8 m_AddressU = 1;
  u8 m_AddressV = 1;
  u8 m_FileByte = 2;
  GRD_SamplerState* m_Sampler = nullptr;
  u16 m_SkipLevels = 0;
  u32 m_FileWord = 0;
  SourceHolder* m_Holder = nullptr;
  u32 m_FontRef = 0;         // 32-bit reference of the RX3_Font, written by the loader
  u32 m_SourceImageRef = 0;  // 32-bit reference of the RX3_SourceImage, written by the loader
  GRD_TextureLock m_Lock = {};
  u32 m_LastWord = 0;
  u32 m_Key = 0;
  u32 m_DescriptionSize = 0;
  bool m_Requested = false;
  u32 m_LastNotify = 0;
};

// The texture code's quality settings, filled by the engine settings.
struct RX3_TextureQualitySettings {
  f32 lodBias;           // "RX3_TextureLodBias": added to every sampler's level of detail
  u32 anisotropy;        // "RX3_core_AnisotropopyLevel": anisotropy of every sampler (7 by default)
  u32 skippedMipLevels;  // top levels left out when textures load
};
extern RX3_TextureQualitySettings RX3_TextureQuality;

// The shared sampler state of textures and materials: address modes U and V (engine codes;
// larger ones leave wrap), the filter from the flags (point without bit 0; with it 7 for
// bits 1 and 2, 6 for bit 1, 5 for bit 2, else 4 with mips and 3 without) and the quality
// settings' anisotropy and level-of-detail bias. Keeps the holder's object when it already
// has that description; otherwise, while a device exists, releases it and takes the state
// cache's object. The last word is not read.
void RX3_MakeSamplerState(GRD_SamplerState** holder, u32 addressU, u32 addressV, u32 filterFlags, u32 mips,
                          u32 reserved);

// The engine service whose presence makes texture images leave their first large level in
// the file (the deferral switch); null when images load whole.
extern void* TextureDeferralService;

// ---- resource-loader callbacks ----
// Opens the key through the published "big::Interface" and reads the data-file header
// (reference table skipped) and the description; a new texture, or null when there is no
// file service, the key cannot be opened or read, or the payload is empty. The file is
// handed back in every case.
RX3_Texture* LoadTextureReference(u32 key);
void* RX3_TextureLoader(loa::RequestSlot* slot);

// Reads an image file (after its header) for a texture, with the texture's skip count and
// the deferral switch; null when the file is short or bad. Level bytes are checked against
// what the stream still holds.
RX3_SourceImage* LoadTextureImage(StreamReader& reader, RX3_Texture* texture, u32 imageKey, bool defer);
// Opens the image key and reads it for the texture; null when the texture is missing, the
// file cannot be opened, its payload is empty or the reading fails.
RX3_SourceImage* LoadTextureImageReference(u32 imageKey, RX3_Texture* texture);
// Loader form: the slot's key is the image key, its user value the texture's reference.
void* RX3_TextureImageLoader(loa::RequestSlot* slot);

// Reads a TGA file of 32 bits per pixel, without colour map, of an image type below 9 other
// than 3: a block of the 18 header bytes followed by width x height x 4 pixel bytes; null for
// any other file or a short one.
u8* LoadTgaReference(u32 key);
void* RX3_TgaLoader(loa::RequestSlot* slot);
// Drops one loader reference of a block; frees it through the allocator at the last one.
void ReleaseResourceBlock(void* block);
