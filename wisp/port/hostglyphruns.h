// Host glyph runs: text in a host font drawn as textured quads, one per character, cut from
// the font's glyph pages. The player hands the host a renderer per text field and, per font,
// size and colour, a run with its glyphs and their positions; the run builds its quads once
// (kept in memory, or in render resources when the player uses host buffers) and draws them
// every frame grouped by page texture, so each texture is bound once per run.
// Threads: the player's thread, under the player's lock.
#pragma once

#include <cstdint>

#include "keel/core/types.h"
#include "wisp/runtime/collections.h"

namespace Wisp {

class HostFont;
class GlyphSource;
class MovieHost;
class Resource;
struct Bitmap;
struct PlayerHost;

// The pixel size a scalable font is used at: whole pixels of the size times the scale,
// rounded half up.
u16 ScalablePixelSize(u32 sizeTwips, f32 scale);

class HostTextRun {
 public:
  // One quad corner: position and texture coordinate.
  struct Vertex {
    f32 x, y, u, v;
  };
  struct Glyph {
    u32 code;
    s32 x, y;
  };
  // The glyphs of one page texture.
  struct Page {
    const Bitmap* texture;
    PlayerArray<Glyph>* glyphs;
  };
  struct Chunk {
    Resource* resource;
    u32 vertices;
  };

  HostTextRun(PlayerHost* owner, HostFont* font, u16 sizeTwips, const u8 (&colour)[4], u32 capacity);
  ~HostTextRun();
  HostTextRun(const HostTextRun&) = delete;
  HostTextRun& operator=(const HostTextRun&) = delete;

  // The quad buffer and, with host buffers, the render resources; false on no memory.
  bool Allocate();
  void AddGlyph(u32 code, s32 x, s32 y);
  void Layout(s32 leftLimit, s32 rightLimit, bool clip);
  void Draw(MovieHost* host);
  // Gives back the resources, the quads and the requested glyphs.
  void Release();

  // -1 no glyph yet, 0 glyphs on several pages, else the one page texture.
  std::intptr_t PageMode() const { return m_PageMode; }
  u32 PageCount() const { return m_Pages.Count(); }
  const Page& PageAt(u32 i) const { return m_Pages[i]; }
  u32 GlyphCount() const { return m_GlyphCount; }
  u32 WrittenVertices() const { return m_Written; }
  // The quads while they are kept in memory (null once uploaded to resources).
  const Vertex* Quads() const { return m_Quads; }
  u32 ChunkCount() const { return m_Chunks.Count(); }
  u16 SizeTwips() const { return m_Size; }
  u64 ResourceBytes() const { return m_ResourceBytes; }

 private:
  GlyphSource* Source() const;
  PlayerArray<Glyph>* PageGlyphs(const Bitmap* texture);

  PlayerHost* m_Owner;
  HostFont* m_Font;
  u8 m_Colour[4];
  u16 m_Size;
  std::intptr_t m_PageMode = -1;
  u32 m_Capacity;
  u32 m_GlyphCount = 0;
  u32 m_Written = 0;
  Vertex* m_Quads = nullptr;
  PlayerArray<Page> m_Pages;  // in texture order once several
  PlayerArray<Chunk> m_Chunks;
  u32 m_ChunkSize = 0;
  u64 m_ResourceBytes = 0;
  PlayerArray<u16> m_Requested;  // sorted codes asked of a scalable source
};

class HostTextRenderer {
 public:
  HostTextRenderer(PlayerHost* owner, f32 fontScale) : m_Owner(owner), m_Runs(nullptr), m_FontScale(fontScale) {}
  ~HostTextRenderer();
  HostTextRenderer(const HostTextRenderer&) = delete;
  HostTextRenderer& operator=(const HostTextRenderer&) = delete;

  // A run of the font (a scalable font's size scaled by the font scale, kept in whole
  // pixels); null for no font, a size that scales to 0 or no memory.
  HostTextRun* CreateRun(HostFont* font, u32 sizeTwips, const u8 (&colour)[4], u32 glyphCount);
  void Draw(MovieHost* host);

  u32 RunCount() const { return m_Runs.Count(); }
  HostTextRun* RunAt(u32 i) const { return m_Runs[i]; }
  f32 FontScale() const { return m_FontScale; }

 private:
  PlayerHost* m_Owner;
  PlayerArray<HostTextRun*> m_Runs;
  f32 m_FontScale;
};

}  // namespace Wisp
