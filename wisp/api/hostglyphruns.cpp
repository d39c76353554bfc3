/*
 * Turns text into textured quads, six vertices a glyph, and draws them grouped by atlas page. A
 * renderer creates and owns its runs; a run is allocated at creation, then takes glyphs, then
 * Layout converts them into vertices, and Draw sends these out. Layout and Draw walk the same page
 * list in the same order, so a position in the vertex stream is enough to find a page's quads. The
 * vertices stay in memory or, for large runs on hosts with buffers, are moved by Layout into a row
 * of host resources.
 */
#include "wisp/port/hostglyphruns.h"

#include <cmath>
#include <new>

#include "wisp/api/hostfiles.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/runtime/heap.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

namespace {

constexpr u32 kQuadVertices = 6;
constexpr u32 kVertexBytes = sizeof(HostTextRun::Vertex);

// Null when the memory runs out, without running the constructor, so callers must test the result.
// Objects made here go back through GlyphHeapDelete, which pairs the destructor with MemFree.
template <class T, class... Args>
T* GlyphHeapNew(HeapOwner* owner, Args&&... args) {
  void* memory = MemAlloc(&owner, nullptr, sizeof(T), 0, 0);
  return memory ? new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

template <class T>
void GlyphHeapDelete(T* object) {
  if (!object) return;
  object->~T();
  MemFree(object);
}

// Inserts the value at the index, the rest moved up; false on no memory.
template <class T>
bool InsertAt(PlayerArray<T>& array, u32 at, const T& value) {
  // Reserve gets the index so that it leaves that slot open; the value is then constructed into
  // it, not assigned over a live one.
  if (!array.Reserve(array.Count() + 1, at, false)) return false;
  new (array.Data() + at) T(value);
  array.SetCount(array.Count() + 1);
  return true;
}

// Moves the coordinate pair (from, toward) so that from goes the fraction of the way.
void MoveToward(f32& from, f32 toward, f32 fraction) { from += (toward - from) * fraction; }

}  // namespace

// ---- runs ----

HostTextRun::HostTextRun(PlayerHost* owner, HostFont* font, u16 sizeTwips, const u8 (&colour)[4], u32 capacity)
    : m_Owner(owner),
      m_Font(font),
      m_Colour{colour[0], colour[1], colour[2], colour[3]},
      m_Size(sizeTwips),
      m_Capacity(capacity),
      m_Pages(owner->heap),
      m_Chunks(owner->heap),
      m_Requested(owner->heap) {
  // The run keeps its own reference on the font until its destructor, because Layout, Draw and
  // Release still ask the font for its source and flag.
  font->AddRef();
}

HostTextRun::~HostTextRun() {
  // Must come before the font is let go: Release returns the requested glyphs through the font's
  // source.
  Release();
  m_Font->Release();
}

GlyphSource* HostTextRun::Source() const { return m_Font->Source(); }

bool HostTextRun::Allocate() {
  const u64 vertices = u64(m_Capacity) * kQuadVertices;
  // The product is formed in 64 bits so that it cannot wrap before this test. Passing it also
  // means that count * kVertexBytes below fits 32 bits.
  if (vertices * kVertexBytes > 0x7FFFFFFF) return false;
  const u32 count = static_cast<u32>(vertices);
  // A host whose resource size rounds down to nothing keeps the quads in memory.
  const u32 chunkSize = m_Owner->maxResourceVertices / 3 * 3;
  // The chunk size is a multiple of three so that no triangle is split between two resources. With
  // a host limit of 1000 it is 999; 334 glyphs make 2004 vertices, hence three chunks of 999, 999
  // and 6.
  if (count && chunkSize && m_Owner->HostBuffers() && count >= m_Owner->MinResourceVertices()) {
    const u32 chunks = count == chunkSize ? 1 : (count - 1) / chunkSize + 1;
    RenderHost& renderer = m_Owner->Renderer();
    u32 left = count;
    for (u32 i = 0; i < chunks; ++i) {
      const u32 size = left < chunkSize ? left : chunkSize;
      u32 shortfall = 0;
      Resource* resource = renderer.CreateResource(size, kVertexTextured, shortfall);
      if (!resource || !m_Chunks.Push({resource, size})) {
        // This resource did not get into the list, so the loop below would miss it.
        if (resource) {
          s32 result = RenderHost::kFailed;
          renderer.ReleaseResource(result, resource);
        }
        // Without every chunk the run keeps its quads in memory.
        for (u32 j = 0; j < m_Chunks.Count(); ++j) {
          s32 result = RenderHost::kFailed;
          renderer.ReleaseResource(result, m_Chunks[j].resource);
        }
        m_Chunks.Clear();
        // Zeroed so that the sum after the loop charges the owner nothing for the chunks just
        // given back.
        m_ResourceBytes = 0;
        break;
      }
      m_ResourceBytes += u64(size) * kVertexBytes;
      left -= size;
    }
    m_ChunkSize = chunkSize;
    m_Owner->resourceBytesInUse += m_ResourceBytes;
  }
  if (count) {
    // Needed with chunks too: Layout writes the quads here before uploading them. On failure the
    // caller deletes the run, whose destructor returns the chunks and their byte count.
    m_Quads = static_cast<Vertex*>(MemAlloc(&m_Owner->heap, nullptr, count * kVertexBytes, 0, 0));
    if (!m_Quads) return false;
  }
  return true;
}

// Finds the glyph list of a texture or inserts an empty one. The pages stay sorted by texture
// address without duplicates, and the run owns the lists; null means no memory.
PlayerArray<HostTextRun::Glyph>* HostTextRun::PageGlyphs(const Bitmap* texture) {
  u32 at = 0;
  while (at < m_Pages.Count() && m_Pages[at].texture < texture) ++at;
  if (at < m_Pages.Count() && m_Pages[at].texture == texture) return m_Pages[at].glyphs;
  auto* glyphs = GlyphHeapNew<PlayerArray<Glyph>>(m_Owner->heap, m_Owner->heap);
  if (!glyphs) return nullptr;
  if (!InsertAt(m_Pages, at, Page{texture, glyphs})) {
    GlyphHeapDelete(glyphs);
    return nullptr;
  }
  return glyphs;
}

// Files a glyph under the atlas page that holds it. The atlas record is read here just to learn
// the page; Layout looks it up again for the measures. A glyph that cannot be found or stored is
// left out without a report.
void HostTextRun::AddGlyph(u32 code, s32 x, s32 y) {
  GlyphSource* source = Source();
  // The quads were sized by the glyph count given at creation: a glyph past it is dropped.
  if (!source || m_GlyphCount >= m_Capacity) return;
  // Twenty twips make a pixel, so 240 gives 12, and 250 gives 12 as well.
  const u16 pixels = static_cast<u16>(m_Size / 20);
  const u16 code16 = static_cast<u16>(code);
  if (m_Font->Scalable()) {
    u32 at = 0;
    while (at < m_Requested.Count() && m_Requested[at] < code16) ++at;
    // The list of requested codes is sorted and free of duplicates, so a code used many times in
    // the run is requested once and released once.
    if (at == m_Requested.Count() || m_Requested[at] != code16) {
      if (!source->RequestGlyph(code16, pixels)) return;
      if (!InsertAt(m_Requested, at, code16)) {
        // An unrecorded request would not be found by Release, so it is returned at once.
        source->ReleaseGlyph(code16, pixels);
        return;
      }
    }
  }
  AtlasGlyph record;
  if (!source->GetGlyph(code16, pixels, record)) return;
  const Bitmap* texture = source->PageTexture(record.page);
  if (!texture) return;
  const auto key = reinterpret_cast<std::intptr_t>(texture);
  // From -1 this becomes the address of the first texture; a second, different texture turns it to
  // 0, where it stays, since a texture address here is not null.
  if (m_PageMode == -1) m_PageMode = key;
  else if (m_PageMode != key) m_PageMode = 0;
  PlayerArray<Glyph>* glyphs = PageGlyphs(texture);
  if (!glyphs) return;
  // Glyph arrays start at 10 entries and grow by a quarter.
  if (glyphs->Count() == glyphs->Capacity()) {
    const u32 grown = glyphs->Count() < 10 ? 10 : glyphs->Count() + glyphs->Count() / 4;
    if (!glyphs->Reserve(grown, glyphs->Count(), true)) return;
  }
  if (glyphs->Push({code, x, y})) ++m_GlyphCount;
}

// Rewrites the vertices from the start for the glyphs gathered so far, optionally cut to the
// horizontal limits, and uploads them when the run has chunks. Add the glyphs before this call.
void HostTextRun::Layout(s32 leftLimit, s32 rightLimit, bool clip) {
  GlyphSource* source = Source();
  if (!source) return;
  const u16 pixels = static_cast<u16>(m_Size / 20);
  const u16 nominal = source->NominalPixelSize(pixels);
  if (!nominal) return;
  // Layout units for one atlas pixel: 240 twips drawn from a 12 pixel glyph give 240 * 4 / 12 =
  // 80. A size of 250 also uses 12 pixels, and the scale of 83.3 makes up the difference. A zero
  // nominal size was refused above as it would divide here.
  const f32 scale = f32(m_Size) * 4.0f / f32(nominal);
  const f32 left = f32(leftLimit) - 4.0f;
  const f32 right = f32(rightLimit) + 4.0f;
  const bool scalable = m_Font->Scalable();
  const u32 limit = m_Capacity * kQuadVertices;
  m_Written = 0;
  for (u32 p = 0; p < m_Pages.Count() && m_Quads; ++p) {
    const PlayerArray<Glyph>& glyphs = *m_Pages[p].glyphs;
    for (u32 i = 0; i < glyphs.Count() && m_Written + kQuadVertices <= limit; ++i) {
      Vertex* v = m_Quads + m_Written;
      // Advanced before the lookup, so a glyph that is missing still takes six zero vertices. Draw
      // counts six for a listed glyph, and a gap would shift the pages after it.
      m_Written += kQuadVertices;
      AtlasGlyph g;
      if (!source->GetGlyph(static_cast<u16>(glyphs[i].code), pixels, g)) {
        for (u32 k = 0; k < kQuadVertices; ++k) v[k] = {0, 0, 0, 0};
        continue;
      }
      f32 x0 = f32(glyphs[i].x) + scale * g.x;
      f32 x1 = x0 + scale * g.width;
      // Scalable fonts measure the glyph's top upward from the baseline, the others downward from
      // the given point.
      const f32 top = scalable ? f32(glyphs[i].y) - scale * g.y : f32(glyphs[i].y) + scale * g.y;
      const f32 bottom = top + scale * g.height;
      // A reversed u range marks a glyph lying on its side in the atlas: going right across the
      // quad then moves along v instead of u, so clipping must shorten v.
      const bool turned = g.ub < g.ua;
      if (clip) {
        const f32 full = x1 - x0;
        if (x0 < left && full > 0) {
          // A quad from 0 to 80 with the limit at 20 loses 20 / 80, so its texture start moves a
          // quarter of the way. A quad wholly left of the limit collapses to zero width there.
          const f32 cut = (left < x1 ? left : x1) - x0;
          if (turned) MoveToward(g.va, g.vb, cut / full);
          else MoveToward(g.ua, g.ub, cut / full);
          x0 = left;
          if (x1 < left) x1 = left;
        }
        // Measured anew after the left cut; a quad with no width left is skipped, which also
        // avoids dividing by zero.
        const f32 rest = x1 - x0;
        if (x1 > right && rest > 0) {
          const f32 cut = x1 - (right > x0 ? right : x0);
          if (turned) MoveToward(g.vb, g.va, cut / rest);
          else MoveToward(g.ub, g.ua, cut / rest);
          x1 = right > x0 ? right : x0;
        }
      }
      // The pair a, b is the top right corner's texture position and c, d the bottom left one's; a
      // turned glyph swaps the two.
      f32 a = g.ub, b = g.va, c = g.ua, d = g.vb;
      if (turned) a = g.ua, b = g.vb, c = g.ub, d = g.va;
      v[0] = {x0, top, g.ua, g.va};
      v[1] = {x1, top, a, b};
      v[2] = {x0, bottom, c, d};
      v[3] = {x1, top, a, b};
      v[4] = {x1, bottom, g.ub, g.vb};
      v[5] = {x0, bottom, c, d};
    }
  }
  if (m_Chunks.Count() && m_Quads) {
    RenderHost& renderer = m_Owner->Renderer();
    u32 from = 0;
    for (u32 c = 0; c < m_Chunks.Count() && from < m_Written; ++c) {
      // Chunks are filled in order, with just the last one used left part full. Draw depends on
      // this when it steps from chunk to chunk.
      const u32 take = m_Written - from < m_Chunks[c].vertices ? m_Written - from : m_Chunks[c].vertices;
      s32 result = RenderHost::kFailed;
      renderer.UploadResource(result, m_Chunks[c].resource, m_Quads + from, 0, take, kVertexTextured);
      from += take;
    }
    MemFree(m_Quads);
    m_Quads = nullptr;
  }
}

void HostTextRun::Draw(MovieHost* host) {
  RenderHost& renderer = host->Renderer();
  const u8 flag = m_Font->Flag();
  u32 read = 0;       // vertices drawn from the quad buffer
  u32 chunk = 0;      // the chunk being drawn from
  u32 offset = 0;     // and the place reached in it
  for (u32 p = 0; p < m_Pages.Count(); ++p) {
    HostApi::SetConstantColor(host, m_Colour[0], m_Colour[1], m_Colour[2], m_Colour[3]);
    HostApi::SetBitmapTexture(host, m_Pages[p].texture, flag, false, true);
    u32 count = m_Pages[p].glyphs->Count() * kQuadVertices;
    // Draws no further than Layout wrote.
    if (read + count > m_Written) count = m_Written > read ? m_Written - read : 0;
    if (!count) continue;
    s32 result = RenderHost::kFailed;
    if (!m_Chunks.Count()) {
      if (m_Quads) renderer.DrawVertices(result, m_Quads + read, count, kVertexTextured, 0);
      read += count;
      continue;
    }
    read += count;
    // A page may run over a chunk's end. With chunks of 999, a first page of 1200 vertices draws
    // 999 and then 201, and the next page starts at offset 201.
    while (count && chunk < m_Chunks.Count()) {
      const u32 room = m_Chunks[chunk].vertices - offset;
      const u32 take = count < room ? count : room;
      renderer.DrawResource(result, m_Chunks[chunk].resource, offset, take, kVertexTextured, 0);
      count -= take;
      offset += take;
      if (offset == m_Chunks[chunk].vertices) ++chunk, offset = 0;
    }
  }
}

// Gives everything back except the font and leaves the run empty, so the destructor may call it
// again after an earlier Release.
void HostTextRun::Release() {
  RenderHost& renderer = m_Owner->Renderer();
  for (u32 i = 0; i < m_Chunks.Count(); ++i) {
    s32 result = RenderHost::kFailed;
    renderer.ReleaseResource(result, m_Chunks[i].resource);
  }
  m_Chunks.Clear();
  MemFree(m_Quads);
  m_Quads = nullptr;
  // Held at zero, since the unsigned counter would wrap if less was in use than this run charged.
  m_Owner->resourceBytesInUse -= m_ResourceBytes < m_Owner->resourceBytesInUse ? m_ResourceBytes
                                                                                : m_Owner->resourceBytesInUse;
  m_ResourceBytes = 0;
  for (u32 i = 0; i < m_Pages.Count(); ++i) GlyphHeapDelete(m_Pages[i].glyphs);
  m_Pages.Clear();
  if (GlyphSource* source = Source()) {
    for (u32 i = 0; i < m_Requested.Count(); ++i) source->ReleaseGlyph(m_Requested[i], static_cast<u16>(m_Size / 20));
  }
  m_Requested.Clear();
  m_GlyphCount = m_Written = 0;
}

// ---- renderers ----

HostTextRenderer::~HostTextRenderer() {
  // The runs belong to the renderer; pointers handed out by CreateRun end here.
  for (u32 i = 0; i < m_Runs.Count(); ++i) GlyphHeapDelete(m_Runs[i]);
}

// Whole pixels first, then scaled and rounded to the nearest: 250 twips at 1.5 are 12 * 1.5 = 18
// pixels.
u16 ScalablePixelSize(u32 sizeTwips, f32 scale) {
  return static_cast<u16>(static_cast<s64>(std::floor(f64(sizeTwips / 20) * f64(scale) + 0.5)));
}

HostTextRun* HostTextRenderer::CreateRun(HostFont* font, u32 sizeTwips, const u8 (&colour)[4], u32 glyphCount) {
  if (!font) return nullptr;
  u16 size = static_cast<u16>(sizeTwips);
  if (font->Scalable()) {
    // A scalable run is stored at its scaled whole pixel size, so the 18 pixels above become 360
    // twips, and AddGlyph and Layout divide back to exactly 18.
    size = static_cast<u16>(ScalablePixelSize(sizeTwips, m_FontScale) * 20);
    if (!size) return nullptr;
  }
  if (m_Runs.Count() == m_Runs.Capacity() && !m_Runs.Reserve(m_Runs.Count() + 4, m_Runs.Count(), true)) return nullptr;
  HostTextRun* run = GlyphHeapNew<HostTextRun>(m_Owner->heap, m_Owner, font, size, colour, glyphCount);
  if (!run) return nullptr;
  if (!run->Allocate() || !m_Runs.Push(run)) {
    GlyphHeapDelete(run);
    return nullptr;
  }
  return run;
}

void HostTextRenderer::Draw(MovieHost* host) {
  // What the host has batched goes out first, so that it stays beneath the text.
  host->FlushBatch();
  for (u32 i = 0; i < m_Runs.Count(); ++i) m_Runs[i]->Draw(host);
}

}  // namespace Wisp
