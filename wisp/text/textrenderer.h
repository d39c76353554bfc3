// The text renderer: the one object through which a text field measures and draws its
// text. It resolves a character format to a font of the movie, measures advances and line
// metrics in twips (1/20 pixel), and works for a whole pass in one of two modes: host mode,
// where the host measures and the renderer draws boxes and lines into a host drawing target,
// and glyph mode, where the font's own layout data is read. The base class holds the
// algorithms; a concrete renderer supplies the host operations and the current format.
// A movie font is the DefineFont2 or DefineFont3 character of the movie's dictionary: its
// data starts at the glyph offset table; every table the renderer reads is checked against
// the tag's bytes when the font is resolved, and a font that fails does not resolve.
// Threads: the player's thread, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

class CharFormat;
class EdgeBuilder;
class HostFont;
class HostTextRenderer;
class MovieHost;
class MovieClip;
class RenderCacheEntry;
struct Character;
struct Edge;
struct SpanFill;

// One character of a field's text: its code, a flag (1: an image placeholder), the
// paragraph-format index and the character-format index.
struct TextCell {
  u16 code;
  u8 flag;
  u8 paraFormat;
  u16 charFormat;
};
static_assert(sizeof(TextCell) == 6, "text cells are 6 bytes");

// The tables of a movie font, each known to lie inside the font's tag.
struct FontTables {
  static constexpr u8 kHasLayout = 0x80;
  static constexpr u8 kSmallText = 0x20;
  static constexpr u8 kWideOffsets = 0x08;
  static constexpr u8 kWideCodes = 0x04;

  const u8* data = nullptr;  // the glyph offset table
  u32 size = 0;              // bytes of the tag from there
  u16 glyphCount = 0;
  u8 flags = 0;
  bool fine = false;  // DefineFont3: coordinates and advances 20 times finer
  u32 codeTableOffset = 0;
  const u8* codes = nullptr;
  const u8* layout = nullptr;  // ascent, descent, leading, then the advances (with HasLayout)

  // Checks the offset table, the CodeTableOffset, the code table and, with HasLayout, the
  // layout and advance tables against the tag; false (nothing filled) when any lies outside.
  bool Read(const Character* font);
  bool HasLayout() const { return flags & kHasLayout; }
  bool SmallText() const { return flags & kSmallText; }
  s16 Ascent() const;
  s16 Descent() const;
  s16 Advance(u16 glyph) const;  // 0 past the glyph count
};

// What the renderer needs of the text field it serves.
struct FieldBinding {
  MovieClip* movie = nullptr;  // whose fonts the field uses
  bool embedFonts = false;     // the field's embedFonts flag: glyph mode
  f32 displayScale = 1.0f;     // the larger of the field's x and y scale
  Matrix matrix;               // the field's matrix (16.16)
  SpanFill** styles = nullptr;      // the field's solid fill styles of glyphs and boxes (glyph mode)
  SpanFill** lineStyles = nullptr;  // those of its stroked lines
  bool masking = false;             // the field clips or masks: no fill styles are made
};

class TextRenderer {
 public:
  enum Mode : u8 { kIdle = 0, kHostMode = 1, kGlyphMode = 2 };
  static constexpr u16 kNoGlyph = 0xFFFF;

  TextRenderer() = default;
  virtual ~TextRenderer() { ReleaseBuilders(); }
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // ---- what a concrete renderer supplies ----
  virtual void DrawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour, bool outline) {
    (void)x1, (void)y1, (void)x2, (void)y2, (void)colour, (void)outline;
  }
  virtual void HostBegin(void* target) { (void)target; }
  // Ends a pass: true once the outermost pass has ended.
  virtual bool HostEnd() { return EndCount(); }
  virtual s32 HostMeasure(const TextCell* cells, u32 count) = 0;
  virtual void HostFillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) = 0;
  virtual void HostMetrics(s32& ascent, s32& descent, s32& leading) = 0;
  virtual void ApplyFormat() = 0;
  virtual const Character* ResolveCurrentFont(u32& codeTableOffset) = 0;
  virtual s32 GetSize() const = 0;  // negative twips
  virtual s32 GetLetterSpacing() const = 0;
  // Selects a format into the renderer.
  virtual void SetFormat(const CharFormat& format) = 0;

  // ---- passes ----
  // The first pass picks glyph mode for a field with embedFonts, else host mode (and
  // HostBegin); nested calls only count.
  void Begin(void* target);
  // One pass fewer; true when none is left open.
  bool EndCount();
  u8 GetMode() const { return m_Mode; }
  u32 PassCount() const { return m_Passes; }

  void SetField(const FieldBinding& field) { m_Field = field; }
  const FieldBinding& Field() const { return m_Field; }
  // The field's host text renderer for this draw (null: none): runs in a font the host
  // supplies become host glyph runs in it, their quads cut at the clip's x limits when a
  // text clip is in force. The first run made registers the field's cache entry (when it
  // has one) in its render cache, so that the cache can give the resource back later.
  void SetRunTarget(MovieHost* host, HostTextRenderer* resource, bool clipRuns = false,
                    RenderCacheEntry* entry = nullptr) {
    m_RunHost = host;
    m_RunResource = resource;
    m_ClipRuns = clipRuns;
    m_RunEntry = entry;
  }

  // ---- fonts ----
  // The host font a font character keeps (tags 251 to 253), or null.
  static HostFont* HostFontOf(const Character* font);
  // A device font: its host font reports a scalable glyph source.
  static bool IsDeviceFont(const Character* font);
  // The movie font of the format (cached in it with its CodeTableOffset), or null: an
  // export of the field's movie by that name, else its font of that name and style, else
  // the first other loaded movie's font of that name and style.
  const Character* ResolveFont(CharFormat& format, u32& codeTableOffset);
  // The glyph index of the code by bisection of the code table; 0xFFFF for no font, a font
  // without glyphs or an absent code.
  static u16 FindGlyph(const FontTables& font, u16 code);
  // A heap array of the glyph indices of the cells (0xFFFF unmapped), freed with MemFree;
  // null for no cells, no font or no memory.
  u16* MapGlyphs(CharFormat& format, const TextCell* cells, u32 count);

  // ---- measuring ----
  // Ascent, descent and their mean, in twips.
  void GetMetrics(s32& ascent, s32& descent, s32& mid);
  // Adds the run's width in twips to the output.
  void MeasureRun(const TextCell* cells, u32 count, s32 extraSpacingPixels, s32& width);

  // ---- boxes ----
  // In host mode the background is one host rectangle and the border four host lines (the
  // side lines only when there is a row between top and bottom). In glyph mode the box is
  // filled through the field's matrix in the background's solid style and outlined in the
  // border's through the line builder.
  void DrawBox(s32 x1, s32 y1, s32 x2, s32 y2, u32 borderColour, u32 backgroundColour, bool border,
               bool background);
  // The background half alone.
  void FillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour);

  // ---- drawing (glyph mode) ----
  // Draws a run at (x, y) in twips: in host mode only the format is applied; in glyph mode
  // each glyph's outline is added to the fill builder at the pen in the solid style of the
  // colour (0xAABBGGRR), scaled by |size| / 1024, then through the field's matrix and the
  // optional transform. Advances and letter spacing are those of MeasureRun; direction 1
  // runs right to left (combining marks take no advance, brackets are mirrored). With a
  // plain positive scale and no transform, glyphs wholly outside the clip are skipped.
  // SmallText origins are rounded to whole pixels, and with a subpixel factor S of 2 or 4
  // the glyph's device x to a multiple of S. A
  // glyph whose shape offset lies outside the font's data raises player error 3 and ends
  // the run. A font with a host font, given a run target, also becomes one host glyph run:
  // every glyph but spaces at its device pen in quarter pixels (x snapped to a multiple of
  // S / 2 for fonts that are not device fonts), laid out between the clip's x limits.
  // Device fonts take their advances from the host and draw no outlines.
  virtual void DrawRun(const Rect& clip, s32 x, s32 y, const TextCell* cells, u32 count, u32 colour,
                       s32 extraSpacingPixels, u8 direction, const Matrix* transform);
  // The cached solid fill style of the colour (0xAABBGGRR) in the field's style list: a
  // new one, numbered one above the largest, heads the list on a miss; null for a field
  // that clips or masks, or without a list.
  SpanFill* GetSolidStyle(u32 colour) { return GetSolidStyle(colour, m_Field.styles); }
  SpanFill* GetSolidStyle(u32 colour, SpanFill** list);
  // Edge builders created on first use: glyph outlines and box fills, and stroked lines.
  EdgeBuilder* GetFillBuilder();
  EdgeBuilder* GetLineBuilder();
  // The edges a builder holds, handed over (null when it has none or was never made): the
  // caller keeps them beyond the pass.
  Edge* TakeFillEdges();
  Edge* TakeLineEdges();
  // Frees both builders with the edges they still hold (end of a glyph pass, destruction).
  void ReleaseBuilders();

 protected:
  void ResetPass() {
    m_Mode = kIdle;
    m_FormatApplied = false;
  }
  bool m_FormatApplied = false;

 private:
  // The current font's tables, or false.
  bool CurrentFont(FontTables& tables);
  // The glyph of the host font's replacement code, or none.
  u16 FallbackGlyph(const Character* font, const FontTables& tables) const;
  // The subpixel factor of the field movie's display list (1 without one).
  u32 SubpixelFactor() const;
  // Player error code through the field's movie.
  void ReportError(s32 code) const;
  // The advance of a glyph in twips as MeasureRun adds it (spacing not included).
  u16 GlyphAdvance(const FontTables& tables, u16 glyph) const;

  EdgeBuilder* m_FillBuilder = nullptr;
  EdgeBuilder* m_LineBuilder = nullptr;

  // The advance of a code in a device font, in twips (the host's pixels times 20).
  u16 DeviceAdvance(const Character* font, u16 code) const;

  FieldBinding m_Field;
  MovieHost* m_RunHost = nullptr;
  HostTextRenderer* m_RunResource = nullptr;
  RenderCacheEntry* m_RunEntry = nullptr;
  bool m_ClipRuns = false;
  u8 m_Mode = kIdle;
  u32 m_Passes = 0;
};

}  // namespace Wisp
