// The host's own files beside the movies: host font files (HostFont, request kind 1) and
// image-atlas index files (ImageAtlas, request kind 5). Both are shared host resources: the
// plain file of the same resolved name is loaded first and parsed when its bytes are ready.
// Every number is little-endian and every text zero-terminated; every count, offset and
// text is checked against the bytes loaded (a read past them fails the file).
//
// Font file: version (1..5, 7..10), nominal size (0: a scalable glyph source), page count,
// glyph count; from version 2 a skipped block, from version 3 a kept data block; the glyph
// source's body; then the flag (7+), two ignored bytes (8), the replacement marker (8+) with
// its code when the marker is not 0 (declared only for marker 1) and one ignored byte (9+).
// Atlas index: version 1, entry count, entries of a name, two 16-bit values and six 32-bit
// values (the matrix a, b, c, d, tx, ty of the sub-image in the atlas image).
// Threads: parsed under the host lock while the resource is driven; read by any player.
#pragma once

#include "keel/core/types.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostresource.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class BitReader;
struct Bitmap;

// A glyph of a host font: its rectangle in its page (texture coordinates; ub below ua marks
// a glyph stored turned in its page), the offsets (for atlas fonts as read less 2), and its
// size in the font's pixels.
struct AtlasGlyph {
  u16 code;
  u8 page;
  f32 ua, va, ub, vb;
  s16 x, y;
  s16 width, height;
};

// Where a host font's glyphs come from.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  // Reads the source's body from the stream: 0, or the font file's failure status.
  virtual s32 ReadBody(BitReader& stream, DriveContext* context, u32 version) = 0;
  virtual u16 NominalSize() const = 0;

  // What glyph runs ask. The pixel size the glyph records of a wanted pixel size are
  // measured in (0: none).
  virtual u16 NominalPixelSize(u16 pixelSize) const {
    (void)pixelSize;
    return NominalSize();
  }
  // The glyph record of a code at a pixel size; false for none.
  virtual bool GetGlyph(u16 code, u16 pixelSize, AtlasGlyph& out) const = 0;
  // The texture of a page; null while the page has none.
  virtual const Bitmap* PageTexture(u8 page) const = 0;
  // Glyphs made on request (scalable sources): one use more of the glyph, false when it
  // cannot be had; and one use fewer.
  virtual bool RequestGlyph(u16 code, u16 pixelSize) {
    (void)code;
    (void)pixelSize;
    return true;
  }
  virtual void ReleaseGlyph(u16 code, u16 pixelSize) {
    (void)code;
    (void)pixelSize;
  }
};

// Glyphs cut from glyph pages: the page images are plain files named in the body, the
// glyph table is sorted by code.
class AtlasFont : public GlyphSource {
 public:
  AtlasFont(u16 nominalSize, u8 pageCount, u16 glyphCount)
      : m_Nominal(nominalSize), m_PageCount(pageCount), m_GlyphCount(glyphCount) {}
  ~AtlasFont() override;
  // Page names (each opened as a plain-file request through the context), then the glyphs;
  // -24 for a page not below the page count, a negative size, a decreasing code from
  // version 4 on, or a short body. Tables of older versions are sorted after reading.
  s32 ReadBody(BitReader& stream, DriveContext* context, u32 version) override;
  u16 NominalSize() const override { return m_Nominal; }
  // Every pixel size reads the glyph table as it is.
  bool GetGlyph(u16 code, u16 pixelSize, AtlasGlyph& out) const override;
  const Bitmap* PageTexture(u8 page) const override {
    return page < m_PageTextures.Count() ? m_PageTextures[page] : nullptr;
  }
  // The texture the host made of a page image (null: none); false for a page past the
  // count or on no memory.
  bool SetPageTexture(u8 page, const Bitmap* texture);
  // The glyph of the code by bisection, or null.
  const AtlasGlyph* Glyph(u16 code) const;
  u32 GlyphCount() const { return m_Glyphs.Count(); }
  const AtlasGlyph& GlyphAt(u32 index) const { return m_Glyphs[index]; }
  u8 PageCount() const { return m_PageCount; }
  // The page's image resource (null while none was opened).
  HostResource* PageImage(u32 page) const { return page < m_Pages.Count() ? m_Pages[page] : nullptr; }

 private:
  u16 m_Nominal;
  u8 m_PageCount;
  u16 m_GlyphCount;
  PlayerArray<AtlasGlyph> m_Glyphs;
  PlayerArray<HostResource*> m_Pages;  // one reference each
  PlayerArray<const Bitmap*> m_PageTextures;
};

// A scalable glyph source: its body names a family and a style the platform object opens at
// any pixel size, through the device-font code.
class ScalableGlyphSource : public GlyphSource {
 public:
  ScalableGlyphSource();
  ~ScalableGlyphSource() override;
  // The family name (zero-terminated) and a 32-bit style word.
  s32 ReadBody(BitReader& stream, DriveContext* context, u32 version) override;
  u16 NominalSize() const override { return 0; }
  // Glyphs are made at the pixel size asked for, each from the device font's record.
  u16 NominalPixelSize(u16 pixelSize) const override { return pixelSize; }
  bool GetGlyph(u16 code, u16 pixelSize, AtlasGlyph& out) const override;
  // The device font's glyph textures are texture keys of its slots, not bitmap records:
  // no page has a texture a glyph run can bind.
  const Bitmap* PageTexture(u8) const override { return nullptr; }
  bool RequestGlyph(u16 code, u16 pixelSize) override { return m_Font.AcquireGlyph(code, pixelSize); }
  // A released glyph goes at once: a run releases its glyphs only when it is destroyed.
  void ReleaseGlyph(u16 code, u16 pixelSize) override;
  DeviceFont& Font() { return m_Font; }

 private:
  DeviceFont m_Font;
};

// One named sub-image of an atlas.
struct AtlasEntry {
  SharedString name;
  u16 values[2];
  s32 matrix[6];
};

// The first entry whose name equals the name with ASCII letters of either case; null for
// none (an entry without a name matches the empty name).
const AtlasEntry* FindNamedEntry(const char* name, const PlayerArray<AtlasEntry>& entries);

class ImageAtlas : public HostResource {
 public:
  static constexpr s32 kShortIndex = -38;
  static constexpr s32 kBadVersion = -39;

  explicit ImageAtlas(const Key& key) : HostResource(key, kImageAtlas) {}
  ~ImageAtlas() override;
  void Open(DriveContext& context) override;
  void Poll(DriveContext& context) override;
  void Close() override;
  // Parses an index file's bytes: 0, -38 (short or cut-off data) or -39 (not version 1).
  s32 Parse(const u8* data, u32 size);

  const PlayerArray<AtlasEntry>& Entries() const { return m_Entries; }
  u8 Version() const { return m_Version; }
  s32 ParseStatus() const { return m_Status; }
  // The atlas image (a plain file); setting it replaces the one held.
  HostResource* Image() const { return m_Image.Get(); }
  void SetImage(HostResource* image) { m_Image.Reset(image); }

 private:
  IntrusivePtr<HostResource> m_File;
  IntrusivePtr<HostResource> m_Image;
  PlayerArray<AtlasEntry> m_Entries;
  s32 m_Status = 0;
  u8 m_Version = 0;
};

}  // namespace Wisp
