/*
 * Collects textured quads into batches and draws each batch as one primitive group. A batch's
 * index fixes both its block of vertices in the current buffer and its range of the shared index
 * list, so quads can be added to several batches in turn. The Add methods find a batch, lock the
 * buffer and write a quad; glyphs first claim a slot, and ConvertGlyphs must fill it before Render
 * draws. Render adds the overlays, unlocks and draws, while Reset empties the batches. BeginView
 * moves writing past the previous view's vertices, and NextVertexBuffer turns to the next buffer
 * of the ring.
 */
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"

#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_resources.h"

namespace {

const char kRenderer2DName[] = "Internal/2D Renderer";
// The device's alpha compare code for "greater" (codes count from "never").
constexpr u32 kRenderer2DAlphaGreater = 4;
constexpr u32 kRenderer2DNoColourWrites = 20;
constexpr u32 kRenderer2DDepthNoColour = 4;
constexpr u32 kRenderer2DFormatOpaque = 9;

void Renderer2DWriteVertex(RX3_Renderer2D::Vertex& vertex, const f32 position[3], f32 u, f32 v, u32 colour) {
  vertex.x = position[0];
  vertex.y = position[1];
  vertex.z = position[2];
  vertex.u = u;
  vertex.v = v;
  vertex.colour = colour;
}

// The quad's four corners in the order the index pattern draws them: (ua, vb), (ua, va),
// (ub, va), (ub, vb), each with its colour.
void Renderer2DWriteQuad(RX3_Renderer2D::Vertex* v, const f32 corners[4][3], f32 ua, f32 va, f32 ub, f32 vb,
                         const u32 colours[4]) {
  Renderer2DWriteVertex(v[0], corners[0], ua, vb, colours[0]);
  Renderer2DWriteVertex(v[1], corners[1], ua, va, colours[1]);
  Renderer2DWriteVertex(v[2], corners[2], ub, va, colours[2]);
  Renderer2DWriteVertex(v[3], corners[3], ub, vb, colours[3]);
}

// A sprite batch takes one more quad of this material set in this group.
bool Renderer2DSpriteBatchTakes(const RX3_Renderer2D::Batch& batch, const RX3_MultiMaterial* multiMaterial,
                                u16 setIndex, u16 group) {
  // A full batch refuses the quad, and the search then goes on to a later batch with the same key
  // or opens a new one.
  return batch.multiMaterial == multiMaterial && batch.setIndex == setIndex && batch.groupMode == group &&
         batch.quadCount < RX3_Renderer2D::kQuadsPerBatch;
}

// Whether a quad at byte slot of the locked region starting at start fits the buffer.
bool Renderer2DSlotFits(u32 start, u32 slot) {
  // The first test keeps the unsigned subtraction from wrapping when start lies beyond the buffer.
  return start <= RX3_Renderer2D::kBufferBytes &&
         slot + RX3_Renderer2D::kQuadBytes <= RX3_Renderer2D::kBufferBytes - start;
}

// The row vector (u, 0, v, 1) times the matrix.
void Renderer2DPlace(const mth::Matrix44& m, f32 u, f32 v, f32 out[3]) {
  // The second row is left out because that coordinate is 0: the quad lies in the plane of rows 0
  // and 2, moved by row 3.
  for (int c = 0; c < 3; ++c) out[c] = u * m.m[0][c] + v * m.m[2][c] + m.m[3][c];
}

}  // namespace

RX3_Renderer2D::RX3_Renderer2D(RX3_Renderer* owner) : m_Owner(owner), m_Material(new RX3_material_SimpleSprite()) {
  m_Placement.SetIdentity();
}

// The class name in the Release call settles at compile time which version runs, here this class's
// own.
RX3_Renderer2D::~RX3_Renderer2D() {
  if (m_Material) m_Material->Destroy(0);
  m_Material = nullptr;
  RX3_Renderer2D::Release();
}

// Creates the vertex buffers and the index list. Buffers and list that already exist are kept, and
// a failure returns false with what was made so far still held, for Release to free.
bool RX3_Renderer2D::Init() {
  m_TotalQuads = 0;
  m_Flags = 0;
  m_GlyphCount = 0;
  m_Material->m_Flags = 8;
  for (RX3_GeometryChunk*& buffer : m_Buffers) {
    if (!buffer) buffer = RX3_DynamicBuffer::CreateStaticChunk(kBufferBytes, kRenderer2DName, true);
    if (!buffer) return false;
  }
  m_RingIndex = 0;
  m_Current = m_Buffers[0];
  m_WriteOffset = 0;
  m_Current->offset = 0;
  if (!m_RangeList) m_RangeList = new RX3_RangeList(kMaxBatches, 1, RX3_RangeList::kIndexedList);
  if (!m_RangeList->AllocateChunk(0, kIndexCount, 2, kRenderer2DName, 0, 0)) return false;
  FillIndices();
  Reset();
  return true;
}

void RX3_Renderer2D::Release() {
  // The lock belongs to m_Current, so it has to end before the buffers are released.
  UnlockVertices();
  std::free(m_Glyphs);
  m_Glyphs = nullptr;
  m_GlyphCount = 0;
  if (m_RangeList) {
    m_RangeList->FreeChunks();
    delete m_RangeList;
    m_RangeList = nullptr;
  }
  for (RX3_GeometryChunk*& buffer : m_Buffers) {
    RX3_GeometryChunk::Release(buffer);
    buffer = nullptr;
  }
  m_Current = nullptr;
  // The format comes from the owner's table and is only forgotten here, not freed; Render looks it
  // up again when the pointer is null.
  m_VertexFormat = nullptr;
  m_WriteOffset = 0;
}

// Writes the indices of all the quads once. Draws then differ only in the range they read, so
// adding quads never touches the index buffer.
void RX3_Renderer2D::FillIndices() {
  RX3_IndexChunk* chunk = m_RangeList ? m_RangeList->GetChunk(0) : nullptr;
  void* data = nullptr;
  if (!chunk || chunk->count < kIndexCount || !RX3_IndexChunk::Lock(chunk, &data) || !data) return;
  u16* indices = static_cast<u16*>(data);
  for (u32 i = 0; i < kMaxQuads; ++i) {
    // The indices are 16 bits wide, so kMaxQuads may not exceed 16384, or the last quads would
    // wrap round to the first vertices.
    const u16 first = static_cast<u16>(4 * i);
    // Two triangles that share the corners first and first + 2. Quad 1 gives 4, 5, 6, 6, 7, 4.
    const u16 quad[6] = {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2),
                         static_cast<u16>(first + 2), static_cast<u16>(first + 3), first};
    std::memcpy(indices + 6 * i, quad, sizeof(quad));
  }
  RX3_IndexChunk::Unlock(chunk);
}

// Forgets the batches and sets scale and origin back to their defaults, so a caller has to set
// those after a Reset. The write offset stays as it is; BeginView is what moves new quads past the
// old ones.
void RX3_Renderer2D::Reset() {
  std::memset(m_Batches, 0, sizeof(m_Batches));
  m_BatchCount = 0;
  m_TotalQuads = 0;
  m_Scale = 1.0f;
  m_OriginX = 0.0f;
  m_OriginY = 0.0f;
}

// Sends the owner's current matrices to the shader, so the context and the object matrix have to
// be applied before this call.
void RX3_Renderer2D::BeginDraw() {
  GRD_Device* device = m_Owner ? m_Owner->GetDevice() : nullptr;
  if (!device) return;
  // Registers 0-3: the projection, transposed; 4 and 5: zeros; 6-8: the first three rows
  // of the transposed affine product world x view.
  f32 constants[9][4] = {};
  mth::Matrix44 transposed;
  transposed.TransposeFrom(m_Owner->GetProjectionMatrix());
  std::memcpy(constants[0], transposed.m, sizeof(transposed.m));
  mth::Matrix44 product;
  product.MulAffineSse(m_Owner->GetWorldMatrix(), m_Owner->GetViewMatrix());
  transposed.TransposeFrom(product);
  // The last row of the transposed affine product is (0, 0, 0, 1), so three rows carry all of it.
  std::memcpy(constants[6], transposed.m, 3 * sizeof(transposed.m[0]));
  device->SetVertexShaderConstants(0, &constants[0][0], 9);
  device->SetCullMode(0);
  device->SetAlphaReference(0);
  // With reference 0, a draw that has the alpha test on discards the pixels whose alpha is 0.
  device->SetAlphaCompare(kRenderer2DAlphaGreater);
}

// DrawBatches passes the batch's blend preset as alphaTestWord, so the alpha test is on for preset
// 1 and off for the others.
void RX3_Renderer2D::SetDrawState(u32 depthMode, u32 alphaTestWord) {
  if (!m_Owner) return;
  m_Owner->SetDepthStencilPreset(depthMode, 0);
  if (depthMode == kRenderer2DDepthNoColour) m_Owner->SetBlendPreset(kRenderer2DNoColourWrites);
  m_Owner->SetAlphaTest(alphaTestWord == 1);
}

// The screen flag wins when both flags are set. The result is part of a batch's key, which keeps
// quads meant for different passes apart.
u16 RX3_Renderer2D::GroupMode() const {
  if (m_Flags & kFlagScreen) return kGroupScreen;
  if (m_Flags & kFlagNear) return kGroupNear;
  return kGroupWorld;
}

// Returns the index of a batch with room for one more quad, or -1 when the records are used up.
// The walk may stop at the first free record because records are taken in order.
s32 RX3_Renderer2D::FindOrCreateSpriteBatch(RX3_MultiMaterial* multiMaterial, u16 setIndex) {
  const u16 group = GroupMode();
  u32 i = 0;
  for (; i < kMaxBatches && m_Batches[i].inUse; ++i)
    if (Renderer2DSpriteBatchTakes(m_Batches[i], multiMaterial, setIndex, group)) return static_cast<s32>(i);
  if (i == kMaxBatches || m_BatchCount >= kMaxBatches) return -1;
  Batch& batch = m_Batches[i];
  batch = {};
  batch.inUse = 1;
  batch.block = i;
  batch.multiMaterial = multiMaterial;
  batch.setIndex = setIndex;
  batch.groupMode = group;
  // DrawBatches splits this word into two address modes, the high byte first, so both are 1.
  batch.addressModes = 0x0101;
  RX3_MaterialSet* set = multiMaterial ? multiMaterial->GetSet(setIndex) : nullptr;
  RX3_Material* first = set && set->GetMaterialCount() > 0 ? set->GetMaterial(0) : nullptr;
  // The class name guards the cast below. With another first material, or none, the texture stays
  // null, and AddQuad and AddGlyph then drop their quads although the record remains taken.
  if (first && first->GetClassName() && std::strcmp(first->GetClassName(), "RX3_material_SimpleSprite") == 0) {
    const auto* sprite = static_cast<const RX3_material_SimpleSprite*>(first);
    batch.texture = sprite->m_FirstTexture;
    batch.blendPreset = sprite->m_BlendWord;
  }
  ++m_BatchCount;
  return static_cast<s32>(i);
}

s32 RX3_Renderer2D::FindOrCreateImageBatch(RX3_Texture* texture, RX3_Texture* secondTexture, u32 blendPreset,
                                           u16 addressModes, u16 depthMode) {
  const u16 group = GroupMode();
  u32 i = 0;
  for (; i < kMaxBatches && m_Batches[i].inUse; ++i) {
    const Batch& batch = m_Batches[i];
    // One batch is one draw with one set of states, so a difference in a single value calls for
    // another batch.
    if (batch.texture == texture && batch.secondTexture == secondTexture && batch.blendPreset == blendPreset &&
        batch.addressModes == addressModes && batch.depthMode == depthMode && batch.groupMode == group &&
        batch.quadCount < kQuadsPerBatch)
      return static_cast<s32>(batch.block);
  }
  // Records are taken in order and never freed before Reset, so the free one is the
  // record at the batch count.
  if (i == kMaxBatches || m_BatchCount >= kMaxBatches) return -1;
  Batch& batch = m_Batches[m_BatchCount];
  batch = {};
  batch.inUse = 1;
  batch.block = m_BatchCount;
  batch.texture = texture;
  batch.secondTexture = secondTexture;
  batch.blendPreset = blendPreset;
  batch.addressModes = addressModes;
  batch.depthMode = depthMode;
  batch.groupMode = group;
  return static_cast<s32>(m_BatchCount++);
}

// Returns where a quad is to be written, or null when nothing is locked, an index is out of range
// or the quad would pass the buffer's end. It also claims the space by raising the write offset.
RX3_Renderer2D::Vertex* RX3_Renderer2D::QuadSlot(u32 block, u32 quad) {
  if (!m_LockedPointer || !m_Current || block >= kMaxBatches || quad >= kQuadsPerBatch) return nullptr;
  // Relative to the locked region, as m_LockedPointer is. Quad 3 of block 2 starts at kQuadBytes *
  // (2 * kQuadsPerBatch + 3).
  const u32 slot = kQuadBytes * (kQuadsPerBatch * block + quad);
  const u32 start = m_Current->offset;
  if (!Renderer2DSlotFits(start, slot)) return nullptr;
  // The write offset counts from the buffer's start and keeps the highest end seen, since quads of
  // several batches arrive in any block order.
  if (start + slot + kQuadBytes > m_WriteOffset) m_WriteOffset = start + slot + kQuadBytes;
  return reinterpret_cast<Vertex*>(m_LockedPointer + slot);
}

void RX3_Renderer2D::AddQuad(const f32 corners[4][3], f32 ua, f32 va, f32 ub, f32 vb, u32 c1, u32 c2, u32 c3, u32 c4,
                             RX3_MultiMaterial* multiMaterial, u16 setIndex) {
  if (m_TotalQuads >= kMaxQuads) return;
  const s32 index = FindOrCreateSpriteBatch(multiMaterial, setIndex);
  // Batches full or no texture: the quad is dropped and nothing is counted.
  if (index < 0 || !m_Batches[index].texture) return;
  Batch& batch = m_Batches[index];
  LockVertices();
  Vertex* v = QuadSlot(batch.block, batch.quadCount);
  if (!v) return;
  // The first vertex takes the fourth colour, so c1 to c3 belong to corners 1 to 3 and c4 to
  // corner 0.
  const u32 colours[4] = {c4, c1, c2, c3};
  Renderer2DWriteQuad(v, corners, ua, va, ub, vb, colours);
  ++batch.quadCount;
  ++m_TotalQuads;
}

void RX3_Renderer2D::AddImageQuad(const f32 corners[4][3], f32 ua, f32 va, f32 ub, f32 vb, u32 colour,
                                  RX3_Texture* texture, RX3_Texture* secondTexture, u32 blendPreset, u16 addressModes,
                                  u16 depthMode) {
  // Works as AddQuad does, but the key is the textures and states themselves, one colour serves
  // all four corners, and a null texture is accepted.
  if (m_TotalQuads >= kMaxQuads) return;
  const s32 index = FindOrCreateImageBatch(texture, secondTexture, blendPreset, addressModes, depthMode);
  if (index < 0) return;
  Batch& batch = m_Batches[index];
  LockVertices();
  Vertex* v = QuadSlot(batch.block, batch.quadCount);
  if (!v) return;
  const u32 colours[4] = {colour, colour, colour, colour};
  Renderer2DWriteQuad(v, corners, ua, va, ub, vb, colours);
  ++batch.quadCount;
  ++m_TotalQuads;
}

void RX3_Renderer2D::AddGlyph(f32 x, f32 y, f32 width, f32 height, u32 colour, f32 z, const f32 rect[4],
                              RX3_MultiMaterial* multiMaterial, u16 setIndex, s32* batchCache) {
  if (m_TotalQuads >= kMaxQuads) return;
  if (!m_Glyphs) {
    // Allocated with the first glyph and kept until Release; when the allocation fails the glyph
    // is dropped and the next one tries again.
    m_Glyphs = static_cast<Glyph*>(std::calloc(kMaxQuads, sizeof(Glyph)));
    if (!m_Glyphs) return;
  }
  // The caller's cached index saves the search over the batches for a run of glyphs. It is checked
  // again each time, since after a Reset or once the batch is full it no longer holds.
  s32 index = -1;
  if (batchCache && *batchCache >= 0 && *batchCache < static_cast<s32>(kMaxBatches)) {
    const Batch& cached = m_Batches[*batchCache];
    if (cached.inUse && Renderer2DSpriteBatchTakes(cached, multiMaterial, setIndex, GroupMode())) index = *batchCache;
  }
  if (index < 0) {
    index = FindOrCreateSpriteBatch(multiMaterial, setIndex);
    if (batchCache) *batchCache = index;
  }
  if (index < 0 || !m_Batches[index].texture) return;
  Batch& batch = m_Batches[index];
  LockVertices();
  // The slot is claimed now and written by ConvertGlyphs.
  if (!QuadSlot(batch.block, batch.quadCount)) return;
  Glyph& glyph = m_Glyphs[m_GlyphCount];
  glyph.x = x;
  glyph.y = y;
  glyph.z = z;
  glyph.topColour = colour;
  // Zero means no bottom colour of its own; ConvertGlyphs then uses the top colour.
  glyph.bottomColour = 0;
  glyph.width = width;
  glyph.height = height;
  std::memcpy(glyph.rect, rect, sizeof(glyph.rect));
  // Counted from the start of the view's region. The third quad of block 1 has the first vertex 4
  // * (kQuadsPerBatch + 2).
  glyph.firstVertex = 4 * (kQuadsPerBatch * batch.block + batch.quadCount);
  // The mode is fixed when the glyph is added, whereas origin, scale and placement are read in
  // ConvertGlyphs and must hold their final values by then.
  glyph.mode = (m_Flags & kFlagScreen) ? kGlyphPixels : kGlyphPlaced;
  ++m_TotalQuads;
  ++m_GlyphCount;
  ++batch.quadCount;
}

// Writes the vertices of the waiting glyphs into the slots claimed by AddGlyph, then empties the
// glyph list. It has to run before Render, or the claimed slots are drawn unwritten.
void RX3_Renderer2D::ConvertGlyphs() {
  u32 viewportWidth = 0, viewportHeight = 0;
  RX3_GetMainViewportSize(&viewportWidth, &viewportHeight);
  const f32 w = viewportWidth ? static_cast<f32>(viewportWidth) : 1.0f;
  const f32 h = viewportHeight ? static_cast<f32>(viewportHeight) : 1.0f;
  for (u32 g = 0; g < m_GlyphCount; ++g) {
    Glyph& glyph = m_Glyphs[g];
    f32 p[4][3];
    if (glyph.mode == kGlyphPixels) {
      // Pixel glyphs are moved by the origin but not scaled.
      const f32 x0 = glyph.x + m_OriginX, y0 = glyph.y + m_OriginY;
      const f32 x1 = x0 + glyph.width, y1 = y0 + glyph.height;
      const f32 corners[4][3] = {{x0, y0, glyph.z}, {x0, y1, glyph.z}, {x1, y1, glyph.z}, {x1, y0, glyph.z}};
      std::memcpy(p, corners, sizeof(p));
    } else {
      // Scaled inside the record, which is harmless because the list is emptied afterwards and no
      // glyph is converted twice.
      glyph.width *= m_Scale;
      glyph.height *= m_Scale;
      // Pixels become negated fractions of the viewport. With x 320, scaled width 64 and a
      // viewport 1280 wide, ua is -0.25 and ub is -0.3.
      const f32 ua = -glyph.x / w, ub = -(glyph.x + glyph.width) / w;
      const f32 va = -glyph.y / h, vb = -(glyph.y + glyph.height) / h;
      Renderer2DPlace(m_Placement, ua, va, p[0]);
      Renderer2DPlace(m_Placement, ua, vb, p[1]);
      Renderer2DPlace(m_Placement, ub, vb, p[2]);
      Renderer2DPlace(m_Placement, ub, va, p[3]);
    }
    const u32 bottom = glyph.bottomColour ? glyph.bottomColour : glyph.topColour;
    // The slot was checked against the buffer when the glyph was added; the lock may have
    // gone since (a Render in between), in which case it is taken again.
    LockVertices();
    if (!m_LockedPointer || !m_Current) continue;
    const u32 slot = glyph.firstVertex * kVertexBytes;
    if (!Renderer2DSlotFits(m_Current->offset, slot)) continue;
    Vertex* v = reinterpret_cast<Vertex*>(m_LockedPointer + slot);
    const f32* r = glyph.rect;
    // Corners 0 and 3 are the top edge and corners 1 and 2 the bottom one, which gives a vertical
    // gradient when the colours differ.
    const u32 colours[4] = {glyph.topColour, bottom, bottom, glyph.topColour};
    // The rectangle is stored as both u values followed by both v values, hence the swapped middle
    // arguments.
    Renderer2DWriteQuad(v, p, r[0], r[2], r[1], r[3], colours);
  }
  m_GlyphCount = 0;
}

// An overlay is identified by its texture and viewport mask together. Adding a known one changes
// its colour only, so moving it means removing it first. False means that the table is full.
bool RX3_Renderer2D::AddOrUpdateOverlay(const f32 corner0[3], const f32 corner1[3], RX3_Texture* texture, u32 colour,
                                        u32 viewportMask) {
  for (u32 i = 0; i < m_OverlayCount; ++i) {
    if (m_Overlays[i].texture == texture && m_Overlays[i].layer == viewportMask) {
      m_Overlays[i].color = colour;
      return true;
    }
  }
  if (m_OverlayCount >= kMaxOverlays) return false;
  m_Overlays[m_OverlayCount++] = {corner0[0], corner0[1], corner0[2], corner1[0], corner1[1], corner1[2],
                                  texture,    colour,     viewportMask};
  return true;
}

void RX3_Renderer2D::RemoveOverlays(const RX3_Texture* texture) {
  u32 i = 0;
  while (i < m_OverlayCount) {
    if (m_Overlays[i].texture == texture) {
      // The last record moves here and is examined next.
      m_Overlays[i] = m_Overlays[--m_OverlayCount];
      continue;
    }
    ++i;
  }
}

void RX3_Renderer2D::OverlaysToQuads() {
  const u32 viewport = m_Owner ? m_Owner->GetCurrentViewportIndex() : 0;
  for (u32 i = 0; i < m_OverlayCount; ++i) {
    const Overlay& overlay = m_Overlays[i];
    // The layer is a mask with one bit per viewport: 0x5 shows in viewports 0 and 2. Indices from
    // 32 up are skipped because such a shift is undefined.
    if (viewport >= 32 || !(overlay.layer & (1u << viewport))) continue;
    const f32 x0 = overlay.left, y0 = overlay.top;
    f32 x1 = overlay.right, y1 = overlay.bottom;
    // A right or bottom edge of 0 asks for the texture's own size, and then both edges are
    // replaced. A 256 x 128 texture at (10, 20) ends at (266, 148).
    if ((x1 == 0.0f || y1 == 0.0f) && overlay.texture) {
      x1 = x0 + static_cast<f32>(overlay.texture->GetWidth());
      y1 = y0 + static_cast<f32>(overlay.texture->GetHeight());
    }
    const f32 corners[4][3] = {{x0, y0, 0.0f}, {x0, y1, 0.0f}, {x1, y1, 0.0f}, {x1, y0, 0.0f}};
    // Blending preset 0 is used when neither the texture's format nor the colour's alpha calls for
    // blending; other overlays get preset 1, which also turns the alpha test on.
    const bool opaque = overlay.texture && overlay.texture->GetFormat() == kRenderer2DFormatOpaque &&
                        (overlay.color >> 24) == 0xFF;
    AddImageQuad(corners, 0.0f, 0.0f, 1.0f, 1.0f, overlay.color, overlay.texture, nullptr, opaque ? 0 : 1, 0, 0);
  }
}

void RX3_Renderer2D::Render(bool screenPass, bool clearDepth, bool nearPass) {
  // The overlays come first so that they count in the test for an empty pass. When that pass is
  // empty, the depth clear asked for by clearDepth is skipped too.
  OverlaysToQuads();
  if (!m_Current || m_TotalQuads == 0 || !m_Owner || !m_RangeList) {
    Reset();
    return;
  }
  GRD_Device* device = m_Owner->GetDevice();
  if (clearDepth && device) {
    const u32 colours[4] = {};
    device->ClearTargets(GRD_Device::kClearDepth | GRD_Device::kClearStencil, colours, 1.0f, 0);
  }
  // The vertices have to be unlocked before the device draws from the buffer.
  UnlockVertices();
  // Each range reads its batch's block; the draws see every vertex up to the highest
  // quad written.
  u32 vertexEnd = 0;
  for (u32 i = 0; i < m_BatchCount; ++i) {
    // The range starts at the batch's own block. Batch 1 with 2 quads starts at index 6 *
    // kQuadsPerBatch and reads 12 indices, and the vertex end becomes 4 * (kQuadsPerBatch + 2).
    m_RangeList->SetRange(i, {0, 0, 6 * kQuadsPerBatch * i, 6 * m_Batches[i].quadCount});
    if (m_Batches[i].quadCount) vertexEnd = 4 * (kQuadsPerBatch * i + m_Batches[i].quadCount);
  }
  if (RX3_IndexChunk* chunk = m_RangeList->GetChunk(0)) chunk->first = vertexEnd;
  if (!m_VertexFormat && m_Owner->GetVertexFormats())
    m_VertexFormat = m_Owner->GetVertexFormats()->FindOrCreate(kVertexFormatFlags);
  m_Owner->SetGeometryStreams(m_VertexFormat, m_RangeList, &m_Current, 1);

  // All changes go to a pushed copy, so the clip planes cleared here come back with the pop.
  RX3_RenderContext* context = m_Owner->PushContextCopy();
  if (context) context->ClearClipPlanes();
  RX3_View* view = m_Owner->GetDefaultView();
  const bool perspective = view->IsPerspective();
  if (screenPass && context) {
    mth::Matrix44 identity;
    identity.SetIdentity();
    context->SetWorldMatrix(identity);
    // The perspective switch belongs to the shared default view, not to the context, so the pop
    // does not restore it; it is set back by hand after the draws.
    view->SetPerspective(false);
    mth::Matrix44 projection, fullArea;
    RX3_Screen->mainViewport.GetProjectionMatrix(projection, fullArea, true);
    // Screen-space vertices are already in pixels: no view transform.
    context->SetViewProjection(identity, projection);
  }
  m_Owner->ApplyContext();
  mth::Matrix44 identity;
  identity.SetIdentity();
  m_Owner->SetObjectMatrix(identity);
  // Has to follow ApplyContext and SetObjectMatrix, as it reads the matrices they leave in the
  // owner.
  BeginDraw();
  DrawBatches(screenPass, nearPass);
  view->SetPerspective(perspective);
  // The context under the 2D one is applied again, whatever the depth: the screen pass set
  // the renderer's world, view and projection to pixels, and what draws or culls after it
  // (the rest of the view, the next frame's collection) reads them.
  m_Owner->PopContext();
  m_Owner->GetContext();
  m_Owner->ApplyContext();
}

void RX3_Renderer2D::DrawBatches(bool screenPass, bool nearPass) {
  m_Material->m_SpriteStamp = -1;
  m_Owner->SetDepthStencilPreset(0, 0);
  for (u32 i = 0; i < kMaxBatches; ++i) {
    const Batch& batch = m_Batches[i];
    if (!batch.inUse) continue;
    // Bit 0 marks the screen group, which waits for the screen pass. The near group is known by
    // bits 1 and 2 together. A batch matching neither test is drawn in whichever pass runs.
    if ((batch.groupMode & 0x1) && !screenPass) continue;
    if ((batch.groupMode & 0x6) == 0x6 && !nearPass) continue;
    m_Material->m_FirstTexture = batch.texture;
    m_Material->m_SecondTexture = batch.secondTexture;
    m_Material->m_HasSecondTexture = batch.secondTexture ? 1 : 0;
    m_Material->m_BlendWord = batch.blendPreset;
    // The high byte goes first: 0x0100 gives the modes 1 and 0.
    m_Material->SetAddressModes(static_cast<u8>(batch.addressModes >> 8), static_cast<u8>(batch.addressModes));
    m_Material->Apply();
    SetDrawState(batch.depthMode, batch.blendPreset);
    const u64 before = GRD_GetDrawCallCount();
    // The batch index is also the index of the range that Render set for it.
    m_Owner->DrawPrimitiveGroup(i);
    // The statistics take a batch's quads only when the device's draw counter moved, so an empty
    // or refused draw adds nothing.
    if (const u64 draws = GRD_GetDrawCallCount() - before) {
      m_SceneDraws += static_cast<u32>(draws);
      m_SceneQuads += batch.quadCount;
    }
  }
  m_Material->m_FirstTexture = nullptr;
}

// Starts the new view's region at the highest byte written so far, leaving the earlier view's
// vertices untouched. If the last region began at 0 and its highest quad was the first of block 1,
// the new start is kQuadBytes * (kQuadsPerBatch + 1).
void RX3_Renderer2D::BeginView() {
  UnlockVertices();
  if (m_Current) m_Current->offset = m_WriteOffset;
}

// Turns to the next buffer of the ring, the last being followed by the first, and starts it from
// offset 0. The unlock comes first because it acts on m_Current. The draw and quad counts are
// handed over as the last scene's and begin again at 0.
void RX3_Renderer2D::NextVertexBuffer() {
  UnlockVertices();
  m_LastSceneDraws = m_SceneDraws;
  m_LastSceneQuads = m_SceneQuads;
  m_SceneDraws = m_SceneQuads = 0;
  m_RingIndex = m_RingIndex == kVertexBuffers - 1 ? 0 : m_RingIndex + 1;
  m_Current = m_Buffers[m_RingIndex];
  m_LockedPointer = nullptr;
  m_WriteOffset = 0;
  if (m_Current) m_Current->offset = 0;
}

// Locks the rest of the buffer from the view's start and keeps it locked across many added quads;
// calling it again meanwhile does nothing. When locking fails the pointer stays null, and QuadSlot
// then makes the callers drop their quads.
void RX3_Renderer2D::LockVertices() {
  if (m_Locked || !m_Current || !m_Owner) return;
  const u32 start = m_Current->offset;
  // A region with no room left for one quad is not locked (a lock of 0 bytes would take
  // the whole buffer).
  if (start > kBufferBytes - kQuadBytes) return;
  void* data = m_Owner->GetDynamicBuffer().LockChunkRange(m_Current, start, kBufferBytes - start, true);
  if (!data) return;
  m_LockedPointer = static_cast<u8*>(data);
  m_Locked = true;
}

// Does nothing without a lock. Clearing the pointer makes QuadSlot refuse writes until the next
// lock.
void RX3_Renderer2D::UnlockVertices() {
  if (!m_Locked) return;
  RX3_DynamicBuffer::UnlockChunk(m_Current);
  m_LockedPointer = nullptr;
  m_Locked = false;
}
