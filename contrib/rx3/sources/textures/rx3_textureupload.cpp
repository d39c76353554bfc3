// The texture's device side: creating the device texture from the description or the
// source image, locking, uploading the source levels (plain, cube by face, volume by slice)
// and the CPU source image itself. Runs under the renderer lock.
#include <cstring>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_textures.h"

namespace {

// CreateDeviceTexture sets this bit unless the texture has RX3_kTexSourceClass2;
// RX3_kTexDescFlag20000000 sets it in either case.
constexpr u32 kDescFlagUncompressedClass = 0x20000000;
constexpr u32 kDescFlagTextureBit1 = 0x10000000;

// Rows of a level and bytes per row, for the source layout.
struct LevelRows {
  u32 rows;
  u32 rowBytes;
};

// For block formats a row is a row of 4 x 4 blocks. A block has 16 pixels, so it takes 16 * bits /
// 8 = 2 * bits bytes: 64 x 64 at 4 bits gives 16 rows of 16 * 8 = 128 bytes. Sides below 4 still
// count as one block.
LevelRows SourceRows(u32 format, u32 width, u32 height) {
  const u32 bits = RX3_FormatBitsPerPixel(format);
  if (RX3_IsBlockFormat(format)) {
    const u32 across = width / 4 ? width / 4 : 1;
    const u32 down = height / 4 ? height / 4 : 1;
    return {down, across * 2 * bits};
  }
  return {height, static_cast<u32>(static_cast<u64>(width) * bits / 8)};
}

// Rows the device holds at a level of a texture of that height.
u32 DeviceRows(u32 format, u32 height, u32 level) {
  // Small levels never reach 0 rows: a height of 64 at level 7 shifts to 0 and becomes 1. Block
  // rows round up, so a height of 2 is one row of blocks.
  u32 h = height >> level;
  if (!h) h = 1;
  return RX3_IsBlockFormat(format) ? (h + 3) / 4 : h;
}

// Copies no more rows and row bytes than both sides hold: one copy when the pitches match.
void CopyRows(u8* destination, u32 pitch, u32 deviceRows, const u8* source, LevelRows rows) {
  // Taking the smaller of both sides keeps the copy inside the locked memory and inside the source
  // buffer when their sizes differ.
  const u32 count = rows.rows < deviceRows ? rows.rows : deviceRows;
  const u32 bytes = rows.rowBytes < pitch ? rows.rowBytes : pitch;
  if (!destination || !source || !count || !bytes) return;
  if (pitch == rows.rowBytes) {
    std::memcpy(destination, source, static_cast<size_t>(count) * bytes);
    return;
  }
  // Each side advances by its own row size: with source rows of 400 bytes and a pitch of 512, row
  // 2 goes from offset 800 to offset 1024, and the padding is not written.
  for (u32 row = 0; row < count; ++row)
    std::memcpy(destination + static_cast<size_t>(row) * pitch, source + static_cast<size_t>(row) * rows.rowBytes,
                bytes);
}

// Fills the first rows of a locked level with zero bytes, row by row when the pitch differs.
void ClearRows(u8* destination, u32 pitch, u32 rows, u32 rowBytes) {
  if (!destination) return;
  // Limiting the row to the pitch keeps the last row from running past the locked memory, and lets
  // callers pass a generous row size.
  if (rowBytes > pitch) rowBytes = pitch;
  if (pitch == rowBytes) {
    std::memset(destination, 0, static_cast<size_t>(rows) * pitch);
    return;
  }
  for (u32 row = 0; row < rows; ++row) std::memset(destination + static_cast<size_t>(row) * pitch, 0, rowBytes);
}

}  // namespace

// Takes the pointer and copies size and format from the device description, so after skipped
// levels the texture reports the smaller size. It does not release a device texture held before;
// callers that own one free it first. Null leaves everything unchanged.
void RX3_Texture::SetDeviceTexture(GRD_Texture* texture) {
  if (!texture) return;
  m_DeviceTexture = texture;
  m_Width = static_cast<u16>(texture->m_Desc.width);
  m_Height = static_cast<u16>(texture->m_Desc.height);
  m_Format = static_cast<u8>(GRD_TexCode(texture->m_Desc.format));
}

void RX3_Texture::MarkSampledAsDepth() {
  if (m_DeviceTexture) m_DeviceTexture->m_Desc.flags |= GRD_kTexDepthSampled;
}

// Copies the pointer without adding a use. The RX3_kTexSharedTarget flag required here is also
// what stops FreeDeviceTexture from releasing a device texture that belongs to the other texture.
void RX3_Texture::ShareDeviceTexture(const RX3_Texture* other) {
  if (!(m_Flags & RX3_kTexSharedTarget) || !other) return;
  m_Flags |= RX3_kTexSharesDevice;
  m_DimensionKind = other->m_DimensionKind;
  SetFilterBits(other->m_FilterBits, 0);
  if (other->m_DeviceTexture) SetDeviceTexture(other->m_DeviceTexture);
}

// Only a device texture marked by m_DeviceShared gives back a use, and it is released when the
// loader reports the last one or there is no loader. In the other cases just the pointer is
// forgotten, so an owner that wants the memory back calls FreeDeviceTexture.
void RX3_Texture::ReleaseDeviceTexture() {
  if (m_DeviceShared && m_DeviceTexture) {
    loa::Interface* loader = loa::GetInterface();
    if (!loader || loader->Release(m_DeviceTexture)) m_DeviceTexture->Release();
    m_DeviceShared = 0;
  }
  m_DeviceTexture = nullptr;
}

void RX3_Texture::FreeDeviceTexture() {
  if (!m_DeviceTexture) return;
  GRD_Texture* texture = m_DeviceTexture;
  // Both values are saved because ReleaseDeviceTexture clears them. A loader-shared texture was
  // already handled there and must not be released a second time.
  const bool shared = m_DeviceShared != 0;
  ReleaseDeviceTexture();
  if (!shared && !(m_Flags & RX3_kTexSharedTarget)) texture->Release();
}

void RX3_Texture::EvictDeviceTexture() {
  // The pointer is kept, so the texture still counts as having a device texture and
  // RequestMissingTextures passes over it.
  if (m_DeviceTexture) m_DeviceTexture->Evict();
  m_TableList = 0;
}

u32 RX3_Texture::Lock(void** data, u32* rowPitch, u32 level, u32 face, u32 lockFlags) {
  if (!m_DeviceTexture || !data || !rowPitch) return 0;
  // There is one lock record per texture, so a second Lock before Unlock would overwrite what
  // Unlock needs to close the first.
  m_Lock = {};
  m_Lock.level = static_cast<u8>(level);
  m_Lock.access = static_cast<u8>(lockFlags);
  // The face is passed on for these two kinds only; for others it stays 0 whatever the caller
  // gave.
  if (m_DimensionKind == RX3_kDimCube || m_DimensionKind == RX3_kDimFaceLocked) m_Lock.face = static_cast<u8>(face);
  if (!m_DeviceTexture->Lock(&m_Lock)) {
    *data = nullptr;
    *rowPitch = 0;
    return 0;
  }
  *data = m_Lock.data;
  *rowPitch = m_Lock.rowPitch;
  return 1;
}

void RX3_Texture::Unlock() {
  if (m_DeviceTexture) m_DeviceTexture->Unlock(&m_Lock);
}

u8* RX3_Texture::GetLevelData(u32 level, u32 face) const {
  const RX3_SourceImage* image = GetSourceImage();
  // Level and face are checked against the image, not the device texture, because skipped levels
  // exist only in the image.
  if (!image || !image->levels || level >= image->levelCount || face >= image->faceCount) return nullptr;
  return image->Entry(face, level)->data;
}

void RX3_Texture::CreateSourceImage(u32 format) {
  RX3_SourceImage* image = GetSourceImage();
  if (image) {
    // The old buffers are freed using the old level and face counts, so this must happen before
    // the image is cleared and given new ones. The image structure itself is reused.
    if (image->levels) {
      const u32 entries = static_cast<u32>(image->levelCount) * image->faceCount;
      for (u32 i = 0; i < entries; ++i)
        if (image->levels[i].data) mem::AllocatorFree(image->levels[i].data);
      mem::AllocatorFree(image->levels);
    }
    if (image->raw) mem::AllocatorFree(image->raw);
  } else {
    image = static_cast<RX3_SourceImage*>(mem::AllocatorAlloc(sizeof(RX3_SourceImage), 16));
    if (!image) return;
  }
  *image = {};
  image->format = static_cast<u8>(format);
  image->levelCount = static_cast<u8>(GetMaxLevels());
  image->faceCount = static_cast<u8>(GetFaceCount());
  image->imageClass = (m_Flags & RX3_kTexSourceClass2) ? 2 : (m_Flags & RX3_kTexSourceClass4) ? 4 : 0;
  if (IsCube()) image->flags = RX3_SourceImage::kCube;
  // The image is attached before its levels are allocated. If that allocation fails, the texture
  // has an image with null levels, which CreateDeviceTexture and UploadSourceData check for.
  SetSourceImage(image);
  const u32 entries = static_cast<u32>(image->levelCount) * image->faceCount;
  if (!entries) return;
  image->levels = static_cast<RX3_LevelEntry*>(mem::AllocatorAlloc(entries * sizeof(RX3_LevelEntry), 16));
  if (!image->levels) return;
  for (u32 face = 0; face < image->faceCount; ++face) {
    for (u32 level = 0; level < image->levelCount; ++level) {
      RX3_LevelEntry* entry = image->Entry(face, level);
      // Each level halves the size down to 1: a 16 x 4 texture has levels 16 x 4, 8 x 2, 4 x 1, 2
      // x 1 and 1 x 1.
      const u32 w = m_Width >> level ? m_Width >> level : 1;
      const u32 h = m_Height >> level ? m_Height >> level : 1;
      entry->width = static_cast<u16>(w);
      entry->height = static_cast<u16>(h);
      const u64 size = RX3_LevelSize(format, w, h);
      entry->data = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(size ? size : 1), 16));
    }
  }
}

void RX3_Texture::FreeSourceData() {
  RX3_SourceImage* image = GetSourceImage();
  if (!image) return;
  loa::Interface* loader = loa::GetInterface();
  // The image may have other users in the loader, so it is freed only when this was the last use
  // or there is no loader.
  if (loader && !loader->Release(image)) return;
  RX3_FreeSourceImage(image);
  m_SourceImageRef = 0;
}

u32 RX3_Texture::CreateDeviceTexture() {
  const RX3_SourceImage* image = GetSourceImage();
  // An image with a raw buffer gets no device texture here, yet this counts as success;
  // UploadSourceData then returns early for the same flag.
  if (image && (image->flags & RX3_SourceImage::kRawBuffer)) return 1;
  // The old device texture goes first, since SetDeviceTexture would overwrite its pointer. After
  // this, the dynamic, render and static flags are tested in that order and the first one set
  // decides.
  FreeDeviceTexture();
  GRD_TextureDesc desc = {2, m_Width, m_Height, GRD_TexFormatWord(1, 1, 1, m_Format), 0};
  if (!(m_Flags & RX3_kTexSourceClass2) || (m_Flags & RX3_kTexDescFlag20000000)) desc.flags |= kDescFlagUncompressedClass;
  if (m_Flags & RX3_kTexDescFlag10000000) desc.flags |= kDescFlagTextureBit1;

  if (m_Flags & RX3_kTexDynamic) {
    if (RX3_TextureSource* source = GetSource()) {
      u16 width = m_Width, height = m_Height;
      // The source may choose the size, so the description's width and height are filled in again
      // below.
      if (source->GetSize(&width, &height)) SetSize(width, height);
    }
    desc.width = m_Width;
    desc.height = m_Height;
    // Source kind 1 is the video player, which gets different description flags from the other
    // dynamic sources.
    desc.flags |= GetSourceKind() == 1 ? 9 : 4;
    GRD_Texture* texture = GRD_CreateTexture(&desc);
    if (!texture) return 0;
    SetDeviceTexture(texture);
    void* data = nullptr;
    u32 pitch = 0;
    // New contents are cleared so nothing undefined is shown before the source first draws. If the
    // lock fails, the texture is still kept and the result is still 1.
    if (Lock(&data, &pitch, 0, 0, 0)) {
      ClearRows(static_cast<u8*>(data), pitch, DeviceRows(m_Format, m_Height, 0), m_Width * 4u);
      Unlock();
    }
    return 1;
  }

  if (m_Flags & RX3_kTexRender) {
    desc.format = GRD_TexFormatWord(GetMaxLevels(), 1, 1, m_Format);
    desc.flags |= 4;
    GRD_Texture* texture = GRD_CreateTexture(&desc);
    if (!texture) return 0;
    SetDeviceTexture(texture);
    void* data = nullptr;
    u32 pitch = 0;
    // Only level 0 is cleared, although the texture may have more levels.
    if (Lock(&data, &pitch, 0, 0, 0)) {
      const LevelRows rows = SourceRows(m_Format, m_Width, m_Height);
      ClearRows(static_cast<u8*>(data), pitch, DeviceRows(m_Format, m_Height, 0), rows.rowBytes);
      Unlock();
    }
    return 1;
  }

  if (m_Flags & RX3_kTexStatic) {
    if (!image || !image->levels || !image->levelCount) return 0;
    const u32 levels = image->levelCount;
    // The last level is always kept: with 5 levels, skipping 7 starts at level 4.
    const u32 first = m_SkipLevels < levels - 1 ? m_SkipLevels : levels - 1;
    // The size comes from the image's level 0, not from m_Width, which SetDeviceTexture may
    // already have reduced; creating the texture again therefore does not shrink it twice. A 256 x
    // 128 image with 2 skipped levels gives 64 x 32.
    u32 width = image->levels[0].width >> first;
    u32 height = image->levels[0].height >> first;
    if (image->format >= 9 && image->format <= 11) {
      if (width < 4) width = 4;
      if (height < 4) height = 4;
    }
    if (!width) width = 1;
    if (!height) height = 1;
    const u32 mips = levels > m_SkipLevels ? levels - m_SkipLevels : 1;
    const bool cube = (image->flags & RX3_SourceImage::kCube) != 0;
    // An image that is not a cube but has two or more faces becomes a volume with one slice per
    // face.
    const u32 depth = !cube && image->faceCount >= 2 ? image->faceCount : 1;
    desc.width = static_cast<u16>(width);
    desc.height = static_cast<u16>(height);
    desc.format = GRD_TexFormatWord(mips, cube ? 6 : 1, depth, image->format);
    GRD_Texture* texture = GRD_CreateTexture(&desc);
    if (!texture) return 0;
    SetDeviceTexture(texture);
    return 1;
  }
  return 0;
}

void RX3_Texture::CopyLevel2D(const RX3_LevelEntry& source, u32 level) {
  void* data = nullptr;
  u32 pitch = 0;
  // The data test comes before Lock, so a level without data never leaves a lock open. The level
  // number counts from the device's level 0, while the caller has already added the skipped levels
  // to the source entry.
  if (!source.data || !Lock(&data, &pitch, level, 0, 0)) return;
  const u32 format = GetSourceImage()->format;
  CopyRows(static_cast<u8*>(data), pitch, DeviceRows(format, m_DeviceTexture->m_Desc.height, level), source.data,
           SourceRows(format, source.width, source.height));
  Unlock();
}

u32 RX3_Texture::UploadSourceData() {
  if (m_Flags & RX3_kTexSharedTarget) return 0;
  if (!m_DeviceTexture && !CreateDeviceTexture()) return 0;
  const RX3_SourceImage* image = GetSourceImage();
  if (image && (image->flags & RX3_SourceImage::kRawBuffer)) return 1;
  if (!image || !image->levels || !image->levelCount || !m_DeviceTexture) return 0;

  const u32 levels = image->levelCount;
  const u32 first = m_SkipLevels < levels - 1 ? m_SkipLevels : levels - 1;
  const u32 maxLevels = GetMaxLevels();
  // Signed, because more levels may be skipped than exist: 9 levels less 2 gives 7, while 3 less 5
  // gives -2, which is raised to 1.
  s32 count = static_cast<s32>(maxLevels < levels ? maxLevels : levels) - static_cast<s32>(m_SkipLevels);
  if (count < 1) count = 1;
  const u32 deviceLevels = GRD_TexMips(m_DeviceTexture->m_Desc.format);
  // The device texture may have been created earlier with fewer levels, and locking beyond them
  // must be avoided.
  if (deviceLevels && static_cast<u32>(count) > deviceLevels) count = static_cast<s32>(deviceLevels);
  const u32 format = image->format;
  const u32 deviceHeight = m_DeviceTexture->m_Desc.height;

  if (image->flags & RX3_SourceImage::kCube) {
    const u32 faces = image->faceCount < 6 ? image->faceCount : 6;
    for (u32 face = 0; face < faces; ++face) {
      for (u32 level = 0; level < static_cast<u32>(count); ++level) {
        // Device level 0 receives image level first: with 2 skipped levels, image level 2 goes to
        // device level 0 and level 3 to level 1.
        const RX3_LevelEntry& source = *image->Entry(face, first + level);
        void* data = nullptr;
        u32 pitch = 0;
        if (!source.data || !Lock(&data, &pitch, level, face, 0)) continue;
        CopyRows(static_cast<u8*>(data), pitch, DeviceRows(format, m_DeviceTexture->m_Desc.width, level),
                 source.data, SourceRows(format, source.width, source.height));
        Unlock();
      }
    }
  } else if (image->faceCount < 2) {
    for (u32 level = 0; level < static_cast<u32>(count); ++level) CopyLevel2D(*image->Entry(0, first + level), level);
  } else {
    // Volume: the faces of the image are the depth slices of each level.
    u32 depth = GRD_TexDepth(m_DeviceTexture->m_Desc.format);
    for (u32 level = 0; level < static_cast<u32>(count); ++level) {
      void* data = nullptr;
      u32 pitch = 0;
      if (Lock(&data, &pitch, level, 0, 0)) {
        // Lock returns only the row pitch, so the distance between slices is read from the lock
        // record it has just filled.
        const u32 slicePitch = m_Lock.slicePitch;
        const u32 rows = DeviceRows(format, deviceHeight, level);
        const u32 slices = depth < image->faceCount ? depth : image->faceCount;
        for (u32 slice = 0; slice < slices; ++slice) {
          // Every slice has its own chain of levels in the image, so one device level gathers the
          // same level from several faces.
          const RX3_LevelEntry& source = *image->Entry(slice, first + level);
          if (!source.data) continue;
          const LevelRows sourceRows = SourceRows(format, source.width, source.height);
          const u32 rowCount = rows < sourceRows.rows ? rows : sourceRows.rows;
          const u32 bytes = sourceRows.rowBytes < pitch ? sourceRows.rowBytes : pitch;
          u8* target = static_cast<u8*>(data) + static_cast<size_t>(slice) * slicePitch;
          for (u32 row = 0; row < rowCount; ++row)
            std::memcpy(target + static_cast<size_t>(row) * pitch,
                        source.data + static_cast<size_t>(row) * sourceRows.rowBytes, bytes);
        }
        Unlock();
      }
      // A volume also halves in depth per level, so 8 slices become 4, 2 and 1. This stands
      // outside the lock test, so a level that could not be locked does not upset the slice count
      // of the next.
      depth = depth > 1 ? depth / 2 : 1;
    }
  }
  return 1;
}
