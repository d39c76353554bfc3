/*
 * Checks the way of texture data from file bytes to the device. Images with a known byte pattern
 * for each face and level are written in memory, read by the loader into a source image, handed to
 * a texture and uploaded; the device level is then locked and compared with the pattern. The first
 * tests need no device and look at the reader alone: skipped, deferred, raw and cut-off data. The
 * others start a test device, where extra row pitch can be set to catch copies that ignore it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_textures.h"

using namespace rx3textest;

namespace {

// Reads from a local copy that ends with this call, so the returned image cannot point into the
// payload. The caller owns the image and either frees it with RX3_FreeSourceImage or hands it to a
// texture through SetSourceImage. The texture is passed in for its skip count and to receive a
// deferred level.
RX3_SourceImage* ReadImage(const Bytes& payload, RX3_Texture* texture, bool big, bool defer = false) {
  Bytes copy = payload;
  MemoryStream stream(copy.data(), static_cast<u32>(copy.size()));
  StreamReader reader(&stream, big);
  return LoadTextureImage(reader, texture, 0x99, defer);
}

// The device level's rows as the source lays them out (rows of rowBytes, the pitch dropped).
Bytes ReadBack(RX3_Texture& texture, u32 level, u32 face, u32 rows, u32 rowBytes) {
  void* data = nullptr;
  u32 pitch = 0;
  Bytes bytes;
  // A failed lock returns no bytes, so the comparison in the test fails instead of reading through
  // null.
  if (!texture.Lock(&data, &pitch, level, face, 0)) return bytes;
  for (u32 row = 0; row < rows; ++row) {
    // Rows start a pitch apart, which may be more than rowBytes; the padding between them is left
    // out of the result.
    const u8* at = static_cast<const u8*>(data) + static_cast<size_t>(row) * pitch;
    bytes.insert(bytes.end(), at, at + rowBytes);
  }
  texture.Unlock();
  return bytes;
}

TEST(RX3TextureImage, SkippedLevelsAreNotAllocatedAndFacesDefault) {
  Image image;
  image.width = image.height = 1024;
  image.levels = 8;
  for (bool big : {false, true}) {
    RX3_Texture texture;
    // The skip count must be set before reading, since the reader uses it to decide which levels
    // get memory. Levels 0 and 1 of the 1024 image keep their entries without data, and level 2 is
    // the first stored, at 256 x 256.
    texture.SetSkipLevels(2);
    RX3_SourceImage* source = ReadImage(image.Payload(big), &texture, big);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->levelCount, 8u);
    EXPECT_EQ(source->Entry(0, 0)->data, nullptr);
    EXPECT_EQ(source->Entry(0, 1)->data, nullptr);
    EXPECT_EQ(source->Entry(0, 1)->width, 512u);  // sizes of skipped levels are kept
    ASSERT_NE(source->Entry(0, 2)->data, nullptr);
    EXPECT_EQ(0, std::memcmp(source->Entry(0, 2)->data, LevelPattern(256 * 256 * 4, 0, 2).data(), 256 * 256 * 4));
    EXPECT_EQ(texture.IsDeferred(), 0u);
    RX3_FreeSourceImage(source);
  }

  // Face count 0 is read as 1; version 1 has no face count (6 for cube images).
  Image zero;
  zero.faces = 0;
  RX3_Texture texture;
  RX3_SourceImage* source = ReadImage(zero.Payload(), &texture, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->faceCount, 1u);
  RX3_FreeSourceImage(source);
  Image old;
  old.version = 1;
  old.flags = RX3_SourceImage::kCube;
  source = ReadImage(old.Payload(), &texture, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->faceCount, 6u);
  EXPECT_NE(source->Entry(5, 0)->data, nullptr);
  RX3_FreeSourceImage(source);
}

TEST(RX3TextureImage, TheFirstLargeLevelStaysInTheFileWhenDeferring) {
  Image image;
  image.width = image.height = 256;
  image.levels = 3;
  RX3_Texture texture;
  // With level 0 skipped, level 1 is the first one to be read, and so the one that deferring
  // leaves in the file.
  texture.SetSkipLevels(1);
  const Bytes payload = image.Payload();
  RX3_SourceImage* source = ReadImage(payload, &texture, false, true);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(texture.IsDeferred(), 1u);
  const RX3_DeferredLevel* deferred = texture.GetDeferredLevel();
  ASSERT_NE(deferred, nullptr);
  // Level 1 (128 x 128) follows the 10-byte head, level 0 and its own size words.
  const u32 start = 10 + 4 + 256 * 256 * 4 + 4;
  // In numbers: 10 + 4 + 262144 + 4 = 262162 for the start, and 65536 bytes more, 327698, for the
  // end. The range covers the level's bytes without its size word.
  EXPECT_EQ(deferred->start, start);
  EXPECT_EQ(deferred->end, start + 128 * 128 * 4);
  EXPECT_EQ(deferred->width, 128u);
  EXPECT_EQ(deferred->imageKey, 0x99u);
  EXPECT_EQ(source->Entry(0, 1)->data, nullptr);
  EXPECT_NE(source->Entry(0, 2)->data, nullptr);  // only the first level read stays behind
  RX3_FreeSourceImage(source);

  // Small levels and single-level images are read whole.
  Image small;
  small.width = small.height = 64;
  small.levels = 2;
  RX3_Texture other;
  source = ReadImage(small.Payload(), &other, false, true);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(other.IsDeferred(), 0u);
  RX3_FreeSourceImage(source);
}

TEST(RX3TextureImage, RawBuffersAndShortFiles) {
  for (bool big : {false, true}) {
    ByteWriter w{big, {}};
    // One 32-bit word and six single bytes make up the 10-byte head; the third of these bytes
    // holds the flags. The length and the bytes themselves follow.
    w.U32(2).U8(0).U8(0).U8(RX3_SourceImage::kRawBuffer).U8(0).U8(0).U8(1);
    w.big = true;  // the length is big-endian in either byte order
    w.U32(5);
    w.Raw({1, 2, 3, 4, 5});
    RX3_Texture texture;
    RX3_SourceImage* source = ReadImage(w.data, &texture, big);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->RawSize(), 5u);
    EXPECT_EQ(source->RawBytes()[4], 5u);
    // A raw buffer needs no device texture and no upload.
    texture.SetFlags(RX3_kTexStatic);
    // The texture takes the image over, so FreeSourceData releases it and no RX3_FreeSourceImage
    // follows.
    texture.SetSourceImage(source);
    EXPECT_EQ(texture.UploadSourceData(), 1u);
    EXPECT_EQ(texture.GetDeviceTexture(), nullptr);
    texture.FreeSourceData();
    EXPECT_EQ(texture.GetSourceImage(), nullptr);

    // The length still says 5 but 4 bytes are left. The reader must refuse the buffer rather than
    // return a shorter one.
    w.data.pop_back();  // one byte short of the length
    EXPECT_EQ(ReadImage(w.data, &texture, big), nullptr);
  }

  // Every cut of a level file gives no image (and reads nothing past the end).
  Image image;
  image.levels = 3;
  const Bytes whole = image.Payload();
  RX3_Texture texture;
  // Runs from an empty file up to one byte short of the whole, so each field and each level is cut
  // at every position once.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ(ReadImage(part, &texture, false), nullptr) << cut;
  }
}

class RX3TextureUpload : public DeviceTest {};

TEST_F(RX3TextureUpload, PlainLevelsAfterSkippedOnes) {
  ASSERT_NE(StartDevice(), nullptr);
  pd3d9::control::SetTexturePitchPadding(12);  // rows then go one by one
  Image image;
  image.width = image.height = 1024;
  image.levels = 8;
  RX3_Texture texture;
  texture.SetFlags(RX3_kTexStatic);
  texture.SetSize(1024, 1024);
  // The size above is that of the full image. Skipping two of eight levels leaves a device texture
  // of 256 x 256 with six levels, and the texture then reports 256 too.
  texture.SetSkipLevels(2);
  texture.SetSourceImage(ReadImage(image.Payload(), &texture, false));
  ASSERT_EQ(texture.UploadSourceData(), 1u);
  GRD_Texture* device = texture.GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetWidth(), 256u);
  EXPECT_EQ(GRD_TexMips(device->m_Desc.format), 6u);
  EXPECT_EQ(texture.GetWidth(), 256u);
  for (u32 level = 0; level < 6; ++level) {
    const u32 side = 256 >> level;
    // Device level 0 is file level 2, hence level + 2 in the pattern. The sides run from 256 down
    // to 8.
    EXPECT_EQ(ReadBack(texture, level, 0, side, side * 4), LevelPattern(side * side * 4, 0, level + 2)) << level;
  }
  texture.FreeSourceData();
}

TEST_F(RX3TextureUpload, CubesByFaceAndLevel) {
  ASSERT_NE(StartDevice(), nullptr);
  Image image;
  image.width = image.height = 8;
  image.levels = 2;
  image.flags = RX3_SourceImage::kCube;
  image.faces = 6;
  RX3_Texture texture;
  texture.SetFlags(RX3_kTexStatic);
  texture.SetDimensionKind(RX3_kDimCube);
  texture.SetSize(8, 8);
  texture.SetSourceImage(ReadImage(image.Payload(), &texture, false));
  ASSERT_EQ(texture.UploadSourceData(), 1u);
  EXPECT_EQ(texture.GetDeviceTexture()->m_Kind, GRD_Texture::kKindCube);
  for (u32 face = 0; face < 6; ++face)
    for (u32 level = 0; level < 2; ++level) {
      const u32 side = 8 >> level;
      // The pattern differs by face and level, so a copy that mixed up the two orders would show
      // here.
      EXPECT_EQ(ReadBack(texture, level, face, side, side * 4), LevelPattern(side * side * 4, face, level))
          << face << " " << level;
    }
  texture.FreeSourceData();
}

TEST_F(RX3TextureUpload, VolumesSliceBySliceWithHalvingDepth) {
  ASSERT_NE(StartDevice(), nullptr);
  pd3d9::control::SetTexturePitchPadding(4);
  Image image;
  image.width = image.height = 4;
  image.levels = 2;
  // Volumes use the face count for their depth. Level 0 is 4 x 4 with four slices, and level 1 is
  // 2 x 2 with two.
  image.faces = 4;  // the depth
  RX3_Texture texture;
  texture.SetFlags(RX3_kTexStatic);
  texture.SetDimensionKind(RX3_kDimVolume);
  texture.SetSize(4, 4);
  texture.SetSourceImage(ReadImage(image.Payload(), &texture, false));
  ASSERT_EQ(texture.UploadSourceData(), 1u);
  GRD_Texture* device = texture.GetDeviceTexture();
  ASSERT_EQ(device->m_Kind, GRD_Texture::kKindVolume);
  EXPECT_EQ(texture.GetFaceCount(), 4u);
  for (u32 level = 0; level < 2; ++level) {
    const u32 side = 4 >> level, depth = 4 >> level;
    // Locked through the device texture instead of ReadBack, because finding a slice takes the
    // slice pitch as well as the row pitch.
    GRD_TextureLock lock = {};
    lock.level = static_cast<u8>(level);
    ASSERT_TRUE(device->Lock(&lock));
    for (u32 slice = 0; slice < depth; ++slice) {
      Bytes rows;
      for (u32 row = 0; row < side; ++row) {
        const u8* at = static_cast<const u8*>(lock.data) + slice * lock.slicePitch + row * lock.rowPitch;
        rows.insert(rows.end(), at, at + side * 4);
      }
      EXPECT_EQ(rows, LevelPattern(side * side * 4, slice, level)) << level << " " << slice;
    }
    device->Unlock(&lock);
  }
  texture.FreeSourceData();
}

TEST_F(RX3TextureUpload, CopiesStayInsideBothLevels) {
  ASSERT_NE(StartDevice(), nullptr);
  // A DXT1 texture of 6 x 6: the device holds 2 x 2 blocks, the source level one block.
  Image image;
  image.format = 9;
  image.width = image.height = 6;
  RX3_Texture texture;
  texture.SetFlags(RX3_kTexStatic);
  texture.SetSize(6, 6);
  texture.SetSourceImage(ReadImage(image.Payload(), &texture, false));
  ASSERT_EQ(texture.UploadSourceData(), 1u);
  void* data = nullptr;
  u32 pitch = 0;
  ASSERT_TRUE(texture.Lock(&data, &pitch, 0, 0, 0));
  // DXT1 packs 4 x 4 pixels into 8 bytes. A side of 6 rounds up to two blocks on the device, so a
  // row takes 16 bytes and the level 32; the file's level rounds down to one block of 8 bytes,
  // leaving 24 untouched.
  EXPECT_EQ(pitch, 16u);
  const u8* bytes = static_cast<const u8*>(data);
  EXPECT_EQ(Bytes(bytes, bytes + 8), LevelPattern(8, 0, 0));
  EXPECT_EQ(Bytes(bytes + 8, bytes + 32), Bytes(24, 0)) << "nothing beyond the stored level";
  texture.Unlock();
  texture.FreeSourceData();

  // A source level larger than the device level is cut to the device's rows and pitch.
  RX3_Texture wide;
  wide.SetFlags(RX3_kTexStatic);
  wide.SetSize(2, 2);
  wide.CreateSourceImage(0);  // 2 x 2 and one level of 1 x 1
  GRD_TextureDesc desc = {2, 1, 1, GRD_TexFormatWord(1, 1, 1, 0), 0};
  // Attached by hand, so that the device level can be smaller than the source level. The source
  // holds 16 bytes of 0xAB, of which the single 4-byte row read back must arrive.
  wide.SetDeviceTexture(GRD_CreateTexture(&desc));
  wide.SetSize(2, 2);
  std::memset(wide.GetLevelData(0, 0), 0xAB, 16);
  EXPECT_EQ(wide.UploadSourceData(), 1u);
  EXPECT_EQ(ReadBack(wide, 0, 0, 1, 4), Bytes(4, 0xAB));
  wide.FreeSourceData();
}

TEST_F(RX3TextureUpload, SharedTargetsAndRenderTextures) {
  ASSERT_NE(StartDevice(), nullptr);
  RX3_Texture owner;
  owner.SetUsage(0x4, 0);
  owner.SetSize(16, 8);
  owner.SetFormat(0);
  // A texture with this usage needs no source image. Creating it takes one lock, in which the
  // level is cleared.
  ASSERT_EQ(owner.CreateDeviceTexture(), 1u);
  GRD_Texture* device = owner.GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(pd3d9::control::CallCount("LockRect"), 1u) << "created cleared";
  EXPECT_EQ(pd3d9::control::CallCount("UnlockRect"), 1u);
  EXPECT_EQ(ReadBack(owner, 0, 0, 8, 64), Bytes(8 * 64, 0));
  // Sides of 16 x 8 give four levels, counted by the shorter side: 8, 4, 2, 1.
  EXPECT_EQ(GRD_TexMips(device->m_Desc.format), 4u);

  {
    // The inner scope destroys the sharer before the owner, so the checks after it show that the
    // device texture survives that too, with its one reference.
    RX3_Texture shared;
    shared.SetFlags(RX3_kTexSharedTarget);
    shared.ShareDeviceTexture(&owner);
    EXPECT_EQ(shared.GetDeviceTexture(), device);
    EXPECT_EQ(shared.GetFlags() & RX3_kTexSharesDevice, RX3_kTexSharesDevice);
    EXPECT_EQ(shared.GetWidth(), 16u);
    pd3d9::control::ClearCallLog();
    // Uploading through a sharer returns 0 and must not lock the device texture, which belongs to
    // the owner.
    EXPECT_EQ(shared.UploadSourceData(), 0u);
    EXPECT_EQ(pd3d9::control::CallCount("LockRect"), 0u);
    shared.FreeDeviceTexture();
    EXPECT_EQ(device->m_RefCount, 1u) << "never freed by the sharer";
  }
  EXPECT_EQ(owner.GetDeviceTexture(), device);
  EXPECT_EQ(device->m_RefCount, 1u);
}

TEST_F(RX3TextureUpload, StaticTexturesNeedASourceImage) {
  ASSERT_NE(StartDevice(), nullptr);
  RX3_Texture texture;
  texture.SetFlags(RX3_kTexStatic);
  texture.SetSize(4, 4);
  // Without an image a static texture has nothing to be made from, so creation and upload both
  // return 0.
  EXPECT_EQ(texture.CreateDeviceTexture(), 0u);
  EXPECT_EQ(texture.UploadSourceData(), 0u);
  Image image;
  texture.SetSourceImage(ReadImage(image.Payload(), &texture, false));
  // Now the image is there and the device is gone. Both calls return 0 again and leave no device
  // texture behind, and the image is freed by hand.
  GRD_Shutdown();  // no device: creation fails
  EXPECT_EQ(texture.CreateDeviceTexture(), 0u);
  EXPECT_EQ(texture.UploadSourceData(), 0u);
  EXPECT_EQ(texture.GetDeviceTexture(), nullptr);
  texture.FreeSourceData();
}

}  // namespace
