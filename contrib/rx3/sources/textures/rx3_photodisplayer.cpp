// The photo displayer source: photos of the photo album drawn into a dynamic texture.
// Texture pixels are addressed row by row at the lock's pitch; every write is clipped to the
// texture's width and height, so nothing lands outside the locked level.
#include <cstring>
#include <new>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_rendererstate.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/imageops.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/memory/allocator.h"

namespace {

// The most pixels a scaling buffer may have (1 GiB).
constexpr u64 kPhotoMaxBufferPixels = u64(1) << 28;

// The pitch counts bytes, not pixels, so the step to a row is made on a byte pointer before the
// result is used as 32-bit pixels again.
u32* PhotoRow(u32* pixels, u32 pitch, u32 row) {
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(pixels) + u64(row) * pitch);
}

// Fills the half-open rectangle from (x0, y0) up to but not including (x1, y1); an empty range
// writes nothing. The caller keeps the corners inside the level.
void PhotoFill(u32* pixels, u32 pitch, u32 x0, u32 y0, u32 x1, u32 y1, u32 colour) {
  for (u32 y = y0; y < y1; ++y) {
    u32* row = PhotoRow(pixels, pitch, y);
    for (u32 x = x0; x < x1; ++x) row[x] = colour;
  }
}

// Decodes a record's JPEG data into 32-bit pixels; false (nothing held) when it does not decode.
bool PhotoDecode(const PhotoRecord* record, ImageBuffer& image) {
  // Start from an empty image, so that the failure path below can hand it to Free whatever the
  // decoder did.
  image = ImageBuffer{};
  if (JpegImage::Decode(record->Data(), record->DataLength(), image, 1) && image.pixels && image.width &&
      image.height)
    return true;
  ImageBuffer::Free(image);
  return false;
}

}  // namespace

RX3_PhotoDisplayerSource::RX3_PhotoDisplayerSource() : m_AlbumHolder(&PhotoScriptAlbum) {
  m_SourceFlags = kOncePerFrame;
  // The first nine cells show photos 0 to 8 as a 3 by 3 grid, for example row 1, column 2 holds 3
  // * 1 + 2 = 5. Cells outside that grid start at -1.
  for (u32 r = 0; r < kMaxMosaic; ++r)
    for (u32 c = 0; c < kMaxMosaic; ++c) m_Cells[r][c] = r < 3 && c < 3 ? static_cast<s32>(3 * r + c) : -1;
}

RX3_TextureSource* RX3_PhotoDisplayerSource::Create(RX3_Texture* texture) {
  auto* source = new (std::nothrow) RX3_PhotoDisplayerSource;
  if (source) source->m_Texture = texture;
  return source;
}

// The source has one four-byte field in the texture description. It is not used, but it must be
// passed over so that the description's next field is read from the right place.
void RX3_PhotoDisplayerSource::Load(StreamReader& reader, const void*) { RX3_FileReader(reader).Skip(4); }

void RX3_PhotoDisplayerSource::Notify(u32 value) {
  RX3_TextureSource::Notify(value);
  m_Redraw = 1;
}

// Nothing is drawn here: the next onscreen Update uses up m_SkipOne and sets m_Redraw, and the one
// after it draws the photo.
void RX3_PhotoDisplayerSource::RequestPhoto(s16 id) {
  m_RequestedId = id;
  m_SkipOne = 1;
}

void RX3_PhotoDisplayerSource::SetBorder(s32 width, u32 colour) {
  m_BorderOn = width > 0 ? 1 : 0;
  // A width of zero or less only switches the border off; the last positive width is kept.
  if (width > 0) m_BorderWidth = width;
  m_BorderColour = colour;
  m_Redraw = 1;
}

void RX3_PhotoDisplayerSource::SetMosaic(s32 rows, s32 columns) {
  if (rows <= 0 || columns <= 0) {
    m_MosaicOn = 0;
  } else {
    m_MosaicOn = 1;
    m_MosaicRows = static_cast<s16>(rows > 8 ? 8 : rows);
    m_MosaicColumns = static_cast<s16>(columns > 8 ? 8 : columns);
  }
  m_Redraw = 1;
}

void RX3_PhotoDisplayerSource::SetMosaicCell(s32 row, s32 column, s32 id) {
  // Checked against the mosaic size in force, so SetMosaic must come before the cells it makes
  // room for; calls for cells beyond that size are ignored.
  if (row < 0 || column < 0 || row >= m_MosaicRows || column >= m_MosaicColumns) return;
  m_Cells[row][column] = id;
  m_Redraw = 1;
}

void RX3_PhotoDisplayerSource::SetAlbum(PhotoAlbum** holder) {
  // The address of the album pointer is kept and read again at each drawing attempt, so an album
  // replaced behind it is picked up, though only a redraw shows it. The holder must outlive its
  // use here.
  m_AlbumHolder = holder;
  m_Redraw = 1;
}

void RX3_PhotoDisplayerSource::Refresh() {
  m_Redraw = 1;
  m_SkipOne = 1;
}

// Answers 1 only when the texture was locked and its pixels were written, otherwise 0. The
// offscreen test comes first, so offscreen passes use up neither m_SkipOne nor m_Redraw.
u32 RX3_PhotoDisplayerSource::Update() {
  if (RX3_RendererDrawingOffscreen()) return 0;
  if (m_SkipOne) {
    m_SkipOne = 0;
    m_Redraw = 1;
    return 0;
  }
  PhotoAlbum* album = m_AlbumHolder ? *m_AlbumHolder : nullptr;
  if (album) album->lastPhoto = -1;
  if (m_RequestedId != m_CurrentId) m_Redraw = 1;
  if (!m_Redraw) return 0;
  m_CurrentId = m_RequestedId;
  m_Redraw = 0;
  if (!m_Texture) return 0;
  void* data = nullptr;
  u32 pitch = 0;
  if (!m_Texture->Lock(&data, &pitch, 0, 0, 0)) return 0;
  auto* pixels = static_cast<u32*>(data);
  // A row has room for pitch / 4 pixels; taking the smaller count keeps writes inside the row when
  // the texture claims to be wider.
  const u32 width = m_Texture->GetWidth() < pitch / 4 ? m_Texture->GetWidth() : pitch / 4;
  const u32 height = m_Texture->GetHeight();
  if (m_MosaicOn) DrawMosaic(album, pixels, pitch, width, height);
  else DrawPhoto(album, pixels, pitch, width, height);
  if (m_BorderOn) {
    // At most half the smaller side: the rings never cross.
    const u32 limit = (width < height ? width : height) / 2;
    // On a 128 by 64 level the limit is 32, so a border width of 40 is drawn as 32 rings and
    // covers the whole level. The limit also keeps height - 1 - i and width - 1 - i from going
    // below zero.
    const u32 border = m_BorderWidth <= 0 ? 0 : static_cast<u32>(m_BorderWidth) < limit ? m_BorderWidth : limit;
    for (u32 i = 0; i < border; ++i) {
      PhotoFill(pixels, pitch, 0, i, width, i + 1, m_BorderColour);
      PhotoFill(pixels, pitch, 0, height - 1 - i, width, height - i, m_BorderColour);
      PhotoFill(pixels, pitch, i, 0, i + 1, height, m_BorderColour);
      PhotoFill(pixels, pitch, width - 1 - i, 0, width - i, height, m_BorderColour);
    }
  }
  m_Texture->Unlock();
  return 1;
}

void RX3_PhotoDisplayerSource::DrawPhoto(PhotoAlbum* album, u32* pixels, u32 pitch, u32 width, u32 height) {
  const PhotoRecord* record = album && m_CurrentId >= 0 ? PhotoAlbum::FindPhoto(album, m_CurrentId) : nullptr;
  ImageBuffer image;
  if (!record || !PhotoDecode(record, image)) {
    PhotoFill(pixels, pitch, 0, 0, width, height, 0);
    return;
  }
  bool drawn = false;
  // With no padding after the rows the level is one packed image, which is the layout
  // ImageResample writes, so it can scale straight into the locked pixels.
  if (pitch == width * 4) {
    drawn = ImageResample(reinterpret_cast<u8*>(pixels), width, height, image.pixels, image.width, image.height);
  } else if (u32* scaled = u64(width) * height <= kPhotoMaxBufferPixels
                               ? static_cast<u32*>(mem::AllocatorAlloc(width * height * 4, 16))
                               : nullptr) {
    // Rows of the level are wider than the texture: scale aside, then copy row by row.
    drawn = ImageResample(reinterpret_cast<u8*>(scaled), width, height, image.pixels, image.width, image.height);
    for (u32 y = 0; drawn && y < height; ++y)
      std::memcpy(PhotoRow(pixels, pitch, y), scaled + u64(y) * width, width * 4);
    mem::AllocatorFree(scaled);
  }
  // Reached with drawn false when the buffer could not be had or the scaling failed; the level is
  // cleared so that no old or partial picture stays.
  if (!drawn) PhotoFill(pixels, pitch, 0, 0, width, height, 0);
  ImageBuffer::Free(image);
}

void RX3_PhotoDisplayerSource::DrawMosaic(PhotoAlbum* album, u32* pixels, u32 pitch, u32 width, u32 height) {
  if (!album) {
    PhotoFill(pixels, pitch, 0, 0, width, height, 0);
    return;
  }
  const u32 rows = m_MosaicRows < 1 ? 1 : m_MosaicRows > 8 ? 8 : static_cast<u32>(m_MosaicRows);
  const u32 columns = m_MosaicColumns < 1 ? 1 : m_MosaicColumns > 8 ? 8 : static_cast<u32>(m_MosaicColumns);
  // The last column takes what the division leaves over: 128 pixels in 3 columns give edges 0, 42,
  // 84 and 128, so the last cell is 44 wide.
  auto columnAt = [&](u32 c) { return c < columns ? c * (width / columns) : width; };
  // Row 0 is the band that ends at the last texture row.
  auto rowAt = [&](u32 r) { return r < rows ? height - r * (height / rows) : 0; };
  for (u32 r = 0; r < rows; ++r) {
    // Rows count upwards from the bottom: with height 128 and 3 rows, row 0 covers 86 to 128, row
    // 1 covers 44 to 86, and row 2 takes the rest, 0 to 44.
    const u32 top = rowAt(r + 1), bottom = rowAt(r);
    for (u32 c = 0; c < columns; ++c) {
      const u32 left = columnAt(c), right = columnAt(c + 1);
      const u32 cellWidth = right - left, cellHeight = bottom - top;
      // With more columns than pixels the even share is 0, so all cells but the last in a row are
      // empty; the same holds for rows.
      if (!cellWidth || !cellHeight) continue;
      const PhotoRecord* record = PhotoAlbum::FindPhoto(album, m_Cells[r][c]);
      ImageBuffer image;
      if (!record || !PhotoDecode(record, image)) {
        PhotoFill(pixels, pitch, left, top, right, bottom, 0);
        continue;
      }
      // The photo is scaled within its own buffer, which must therefore hold both the source and
      // the result. Taking the larger of each side does that: a 640 by 480 photo for a 42 by 43
      // cell needs 640 * 480 pixels.
      const u64 bufferPixels = u64(cellHeight > image.height ? cellHeight : image.height) *
                               (cellWidth > image.width ? cellWidth : image.width);
      // A long thin photo in a cell of the other shape could ask for more than any texture
      // holds: such a cell stays empty.
      void* grown = bufferPixels <= kPhotoMaxBufferPixels
                        ? mem::AllocatorRealloc(image.pixels, static_cast<u32>(bufferPixels * 4), 16)
                        : nullptr;
      bool drawn = false;
      if (grown) {
        // The buffer may have moved, so the image takes the new address before Free sees it. When
        // growing fails the image keeps its old pixels, and the same Free call covers both cases.
        image.pixels = static_cast<u8*>(grown);
        auto* buffer = static_cast<u32*>(grown);
        drawn = ImageResampleInPlace(buffer, cellWidth, cellHeight, buffer, image.width, image.height);
        // The scaled cell lies packed at cellWidth pixels a row, so each row is copied to its own
        // place in the wider level.
        for (u32 k = 0; drawn && k < cellHeight; ++k)
          std::memcpy(PhotoRow(pixels, pitch, top + k) + left, buffer + u64(k) * cellWidth, cellWidth * 4);
      }
      if (!drawn) PhotoFill(pixels, pitch, left, top, right, bottom, 0);
      ImageBuffer::Free(image);
    }
  }
}
