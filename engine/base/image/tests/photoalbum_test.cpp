/*
 * Checks the photo album, one memory block with a header followed by records of varying size, and
 * then a few image helpers. A walk steps from record to record by each record's stored size, so
 * lookups, edits and the album's own size must agree. Calls that add, resize or reset take the
 * address of the album pointer, and the tests look records up again after such edits instead of
 * keeping old pointers. The last tests decode a JPEG straight into an image and rescale pixels
 * within one buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/imageops.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/image/tests/jpegencode.h"

namespace {

// An album that is freed at the end of the test.
struct AlbumFixture {
  explicit AlbumFixture(u32 capacity) : album(PhotoAlbum::Create(capacity)) {}
  ~AlbumFixture() { PhotoAlbum::Destroy(album); }
  // Adds a photo whose data bytes are all `fill`.
  void Add(s32 id, u32 length, u8 fill) {
    std::vector<u8> data(length, fill);
    // A failed ASSERT leaves only this method, not the test that called it; it also needs the void
    // return type.
    ASSERT_EQ(PhotoAlbum::AddPhoto(&album, id, 10, 20, length, data.data()), 1u);
  }
  // Every record's id and data length, in block order, and that the walk ends at the size.
  std::vector<std::pair<s32, u32>> Records() {
    std::vector<std::pair<s32, u32>> out;
    // Starting from the header and adding each record's size must give the album's size. A resize
    // that forgets to update the total, or a walk that stops early, fails the check below.
    u32 used = PhotoAlbum::kHeaderSize;
    for (PhotoRecord* r = PhotoAlbum::FirstRecord(album); r; r = PhotoAlbum::NextRecord(album, r)) {
      const s32 id = r->id;
      out.emplace_back(id, r->DataLength());
      used += r->size;
    }
    // EXPECT is needed because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(used, album->size);
    return out;
  }
  PhotoAlbum* album;
};

using Ids = std::vector<std::pair<s32, u32>>;

TEST(PhotoAlbumBlock, NewAlbumHasTheDefaults) {
  AlbumFixture f(16);
  ASSERT_NE(f.album, nullptr);
  // With no records the size is the header alone, 48 bytes. Reset has to return to this figure
  // after the photo added below.
  EXPECT_EQ(f.album->size, 48u);
  EXPECT_EQ(f.album->capacity, 16u);
  EXPECT_EQ(f.album->captureX, -1);
  EXPECT_EQ(f.album->captureWidth, 256u);
  EXPECT_EQ(f.album->resolutionHeight, 256u);
  EXPECT_EQ(f.album->quality, 90u);
  EXPECT_EQ(f.album->maxBytes, 8192u);
  EXPECT_EQ(f.album->viewpoint, 0u);
  f.Add(3, 5, 1);
  PhotoAlbum::Reset(&f.album);
  EXPECT_EQ(f.album->size, 48u);
  EXPECT_EQ(f.album->capacity, 16u);
}

TEST(PhotoAlbumBlock, AddRefusesIdsAtTheCapacityOrPresent) {
  AlbumFixture f(4);
  f.Add(2, 7, 0xAA);
  EXPECT_EQ(PhotoAlbum::AddPhoto(&f.album, 2, 1, 1, 3, nullptr), 0u);  // present
  EXPECT_EQ(PhotoAlbum::AddPhoto(&f.album, 4, 1, 1, 3, nullptr), 0u);  // at the capacity
  EXPECT_EQ(PhotoAlbum::AddPhoto(&f.album, -1, 1, 1, 3, nullptr), 0u);  // unsigned: far above
  // The three refused calls must leave neither a new record nor a changed size.
  EXPECT_EQ(f.Records(), (Ids{{2, 7}}));
  PhotoRecord* r = PhotoAlbum::FindPhoto(f.album, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 10);
  EXPECT_EQ(r->height, 20);
  // Index 6 is the last of the 7 bytes, so the whole data was copied.
  EXPECT_EQ(r->Data()[6], 0xAA);
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 3), nullptr);
}

TEST(PhotoAlbumBlock, SetPhotoDataGrowsAndShrinksAMiddleRecord) {
  AlbumFixture f(8);
  f.Add(1, 4, 0x11);
  f.Add(2, 6, 0x22);
  f.Add(3, 5, 0x33);
  const std::vector<u8> big(40, 0x77);
  // Growing record 2 from 6 to 40 bytes pushes record 3 further along the block. Its data is
  // compared afterwards to show that it moved intact.
  PhotoAlbum::SetPhotoData(&f.album, 2, 30, 40, 40, big.data());
  EXPECT_EQ(f.Records(), (Ids{{1, 4}, {2, 40}, {3, 5}}));
  PhotoRecord* last = PhotoAlbum::FindPhoto(f.album, 3);
  EXPECT_EQ(std::vector<u8>(last->Data(), last->Data() + 5), std::vector<u8>(5, 0x33));
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 2)->width, 30);

  const u8 small[2] = {0x55, 0x66};
  // Shrinking from 40 bytes to 2 pulls record 3 back again, the opposite direction of the same
  // move.
  PhotoAlbum::SetPhotoData(&f.album, 2, 1, 1, 2, small);
  EXPECT_EQ(f.Records(), (Ids{{1, 4}, {2, 2}, {3, 5}}));
  last = PhotoAlbum::FindPhoto(f.album, 3);
  EXPECT_EQ(std::vector<u8>(last->Data(), last->Data() + 5), std::vector<u8>(5, 0x33));
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 2)->Data()[1], 0x66);

  PhotoAlbum::SetPhotoData(&f.album, 6, 1, 1, 2, small);  // absent: nothing
  EXPECT_EQ(f.Records(), (Ids{{1, 4}, {2, 2}, {3, 5}}));
}

TEST(PhotoAlbumBlock, CopyKeepsTheDestinationSizeFields) {
  AlbumFixture f(8);
  f.Add(1, 9, 0x11);
  f.Add(5, 3, 0x55);
  // Add gives every photo 10 x 20, so the destination needs other values to show whose size fields
  // survive the copy.
  PhotoAlbum::FindPhoto(f.album, 5)->width = 64;
  PhotoAlbum::FindPhoto(f.album, 5)->height = 48;
  // The source id comes first, then the destination. Record 5 grows from 3 data bytes to 9.
  PhotoAlbum::CopyPhoto(&f.album, 1, 5);
  PhotoRecord* d = PhotoAlbum::FindPhoto(f.album, 5);
  EXPECT_EQ(d->DataLength(), 9u);
  EXPECT_EQ(d->width, 64);
  EXPECT_EQ(d->height, 48);
  EXPECT_EQ(std::vector<u8>(d->Data(), d->Data() + 9), std::vector<u8>(9, 0x11));
  PhotoAlbum::CopyPhoto(&f.album, 1, 7);  // destination absent
  // Copying to the absent id 7 created no record.
  EXPECT_EQ(f.Records(), (Ids{{1, 9}, {5, 9}}));
}

TEST(PhotoAlbumBlock, RenameCapacityAndNextId) {
  AlbumFixture f(10);
  // The ids go in out of order, so GetNextId cannot simply take the next record: it has to find
  // the smallest id above the one given. From -1 that is 2, then 7, and past 9 there is none,
  // giving -1.
  f.Add(7, 2, 0);
  f.Add(2, 2, 0);
  f.Add(9, 2, 0);
  EXPECT_EQ(PhotoAlbum::GetNextId(f.album, -1), 2);
  EXPECT_EQ(PhotoAlbum::GetNextId(f.album, 2), 7);
  EXPECT_EQ(PhotoAlbum::GetNextId(f.album, 9), -1);

  PhotoAlbum::RenamePhoto(f.album, 2, 7);  // onto an existing id: nothing
  EXPECT_EQ(f.Records(), (Ids{{7, 2}, {2, 2}, {9, 2}}));
  PhotoAlbum::RenamePhoto(f.album, 2, 3);
  // The renamed record keeps its place in the block.
  EXPECT_EQ(f.Records(), (Ids{{7, 2}, {3, 2}, {9, 2}}));

  PhotoAlbum::SetCapacity(f.album, 20);  // larger: every record stays
  EXPECT_EQ(f.Records(), (Ids{{7, 2}, {3, 2}, {9, 2}}));
  PhotoAlbum::SetCapacity(f.album, 7);  // smaller: ids 7 and above go, adjacent ones included
  EXPECT_EQ(f.Records(), (Ids{{3, 2}}));
  EXPECT_EQ(f.album->capacity, 7u);
  EXPECT_EQ(PhotoAlbum::GetNextId(f.album, 3), -1);
}

TEST(PhotoAlbumBlock, CaptureRectAndResolution) {
  AlbumFixture f(1);
  // The width of 10 is below the minimum and is raised to 32; the height of 100 is kept.
  PhotoAlbum::SetRect(f.album, 5, 6, 10, 100);
  EXPECT_EQ(f.album->captureX, 5);
  EXPECT_EQ(f.album->captureY, 6);
  EXPECT_EQ(f.album->captureWidth, 32u);
  EXPECT_EQ(f.album->captureHeight, 100u);
  // Sizes are rounded down to a power of two: 300 and 511 give 256, while 512 and 1 stay. Zero and
  // negative values give 0.
  const struct {
    s32 in;
    u32 out;
  } cases[] = {{300, 256}, {0, 0}, {-4, 0}, {1, 1}, {512, 512}, {511, 256}};
  for (const auto& c : cases) {
    PhotoAlbum::SetResolution(f.album, c.in, c.in);
    EXPECT_EQ(f.album->resolutionWidth, c.out) << c.in;
    EXPECT_EQ(f.album->resolutionHeight, c.out) << c.in;
  }
  f.album->viewpoint = 9;
  PhotoAlbum::ClearViewpoint(f.album);
  EXPECT_EQ(f.album->viewpoint, 0u);
}

TEST(PhotoAlbumBlock, DamagedRecordsEndTheWalk) {
  AlbumFixture f(8);
  f.Add(1, 4, 0);
  f.Add(2, 4, 0);
  f.Add(3, 4, 0);
  PhotoRecord* second = PhotoAlbum::FindPhoto(f.album, 2);
  second->size = 4;  // below the record header: would never advance
  // Record 3 is undamaged but can only be reached through the size of record 2, so it is lost to
  // the walk.
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 3), nullptr);
  EXPECT_EQ(PhotoAlbum::GetNextId(f.album, 1), -1);
  second->size = 0x7FFFFFF0;  // runs past the block
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 3), nullptr);
  // Record 1 lies before the damage and its id is not below the new capacity, so it must still be
  // removed.
  PhotoAlbum::SetCapacity(f.album, 1);  // the walk stops before the damage
  EXPECT_EQ(PhotoAlbum::FindPhoto(f.album, 1), nullptr);
  f.album->size = 20;  // below the header
  EXPECT_EQ(PhotoAlbum::FirstRecord(f.album), nullptr);
}

TEST(PhotoAlbumBlock, MissingAlbumIsANoOp) {
  PhotoAlbum* none = nullptr;
  // Each call gets a null album and must return without creating one, as the last check confirms.
  EXPECT_EQ(PhotoAlbum::AddPhoto(&none, 0, 1, 1, 1, nullptr), 0u);
  PhotoAlbum::SetPhotoData(&none, 0, 1, 1, 1, nullptr);
  PhotoAlbum::CopyPhoto(&none, 0, 1);
  PhotoAlbum::Reset(&none);
  PhotoAlbum::SetCapacity(none, 3);
  EXPECT_EQ(PhotoAlbum::GetNextId(none, -1), -1);
  EXPECT_EQ(none, nullptr);
}

TEST(JpegImageDecode, DecodesBottomRowFirstAsBlueGreenRedAlpha) {
  // Top row red, bottom row blue, 8 x 2.
  std::vector<u8> rgb;
  for (int x = 0; x < 8; ++x) rgb.insert(rgb.end(), {250, 10, 10});
  for (int x = 0; x < 8; ++x) rgb.insert(rgb.end(), {10, 10, 250});
  const std::vector<u8> jpeg = ImageTest::EncodeJpeg(rgb, 8, 2, 3);
  ImageBuffer image;
  ASSERT_TRUE(JpegImage::Decode(jpeg.data(), static_cast<u32>(jpeg.size()), image, 1));
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 2);
  const u8* first = image.pixels;  // bottom row: blue
  EXPECT_NEAR(first[0], 250, 12);
  EXPECT_NEAR(first[2], 10, 12);
  EXPECT_EQ(first[3], 255);
  // A row is 8 pixels of 4 bytes, so the second stored row, the top of the picture, starts at byte
  // 32.
  const u8* top = image.pixels + 8 * 4;
  EXPECT_NEAR(top[2], 250, 12);
  ImageBuffer::Free(image);

  const u8 junk[16] = {1, 2, 3};
  ImageBuffer bad;
  EXPECT_FALSE(JpegImage::Decode(junk, sizeof(junk), bad, 1));
  EXPECT_EQ(bad.pixels, nullptr);
  EXPECT_FALSE(JpegImage::Decode(nullptr, 0, bad, 1));
}

TEST(ImageResampleInPlaceOps, ScalesInsideOneBuffer) {
  // A 4 x 2 image of two colour halves grown to 8 x 4, then shrunk back.
  std::vector<u32> buffer(8 * 4, 0);
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 4; ++x) buffer[y * 4 + x] = x < 2 ? 0xFF102030u : 0xFF405060u;
  // The target size comes before the source size. Source row 1 occupies pixels 4 to 7, which lie
  // inside target row 0, so writing rows carelessly would destroy source pixels not yet read.
  ASSERT_TRUE(ImageResampleInPlace(buffer.data(), 8, 4, buffer.data(), 4, 2));
  for (u32 y = 0; y < 4; ++y) {
    EXPECT_EQ(buffer[y * 8 + 0], 0xFF102030u);
    // Only the outer columns are compared; pixels near the colour border may be blends.
    EXPECT_EQ(buffer[y * 8 + 7], 0xFF405060u);
  }
  // The result is 2 x 1, one pixel for each colour half.
  ASSERT_TRUE(ImageResampleInPlace(buffer.data(), 2, 1, buffer.data(), 8, 4));
  EXPECT_EQ(buffer[0], 0xFF102030u);
  EXPECT_EQ(buffer[1], 0xFF405060u);
}

}  // namespace
