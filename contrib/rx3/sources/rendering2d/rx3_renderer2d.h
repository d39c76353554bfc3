// The renderer's batcher of flat textured quads: the glyphs and sprites of the string
// display (on the screen or placed in the world) and the full-screen overlay images. Quads
// added during a view are grouped into at most 32 batches of at most 128 quads sharing a
// texture and draw state; each batch is drawn with one indexed draw through the simple
// sprite material.
//
// Vertex region of a view: BeginView records the write offset as the current vertex
// buffer's chunk offset. Quad i of batch b sits at vertex 4 x (128 x b + i) from there, the
// draws bind the buffer at that offset, and a quad whose slot would end past the buffer is
// dropped. Several views of a frame so share the buffer without overlapping, and no write
// ever leaves the locked range.
// Threads: the thread that draws, inside the frame body under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/matrix.h"

class RX3_MultiMaterial;
class RX3_material_SimpleSprite;

class RX3_Renderer2D {
 public:
  static constexpr u32 kMaxBatches = 32;
  static constexpr u32 kQuadsPerBatch = 128;
  static constexpr u32 kMaxQuads = kMaxBatches * kQuadsPerBatch;  // 4096
  static constexpr u32 kMaxOverlays = RX3_Renderer::kMaxScreenOverlays;
  static constexpr u32 kVertexBytes = 24;
  static constexpr u32 kQuadBytes = 4 * kVertexBytes;
  static constexpr u32 kBufferBytes = 0x60000;  // one vertex buffer: 4096 quads
  static constexpr u32 kIndexCount = 6 * kMaxQuads;
  static constexpr u32 kVertexBuffers = 4;
  static constexpr u32 kVertexFormatFlags = 11;  // position, texture coordinates 0, colour 0
  // Flags word, written by the string display around its emission.
  static constexpr u32 kFlagScreen = 0x1;
  static constexpr u32 kFlagWorld = 0x2;
  static constexpr u32 kFlagNear = 0x4;
  // Group modes of a batch.
  static constexpr u16 kGroupScreen = 1;
  static constexpr u16 kGroupWorld = 2;
  static constexpr u16 kGroupNear = 6;
  // Glyph modes.
  static constexpr u16 kGlyphPixels = 1;
  static constexpr u16 kGlyphPlaced = 2;

  struct Vertex {
    f32 x, y, z;
    f32 u, v;
    u32 colour;  // A8R8G8B8
  };
  static_assert(sizeof(Vertex) == kVertexBytes, "the vertex layout of format 11");

  struct Batch {
    u32 inUse;
    u32 block;      // the batch's quad block in the grid (its record index)
    u32 quadCount;  // at most 128
    RX3_MultiMaterial* multiMaterial;  // sprite batches only
    u16 setIndex;
    RX3_Texture* texture;  // a batch without one draws nothing
    RX3_Texture* secondTexture;
    u32 blendPreset;    // 1 also turns alpha test on
    u16 addressModes;   // high byte U, low byte V
    u16 depthMode;
    u16 groupMode;      // 1, 2 or 6
  };

  struct Glyph {
    f32 x, y, z;
    u32 topColour;
    u32 bottomColour;  // 0: the top colour
    f32 width, height;
    f32 rect[4];       // r0..r3
    u32 firstVertex;   // from the view's region start
    u16 mode;          // 1 pixels, 2 placed
  };

  using Overlay = RX3_Renderer::ScreenOverlay;

  // No buffers yet; the sprite material is made.
  explicit RX3_Renderer2D(RX3_Renderer* owner);
  virtual ~RX3_Renderer2D();
  RX3_Renderer2D(const RX3_Renderer2D&) = delete;
  RX3_Renderer2D& operator=(const RX3_Renderer2D&) = delete;

  // With the device ready: counts and flags 0, the four vertex buffers and the index range
  // list with its indices. False when a buffer could not be made.
  virtual bool Init();
  // Frees the glyph buffer, the range list and the vertex buffers (harmless twice).
  virtual void Release();
  // Writes the indices 4i, 4i+1, 4i+2, 4i+2, 4i+3, 4i of quads 0..4095 once.
  virtual void FillIndices();
  // All batches cleared, totals 0, scale 1, origin 0.
  virtual void Reset();
  // The transform state of 2D drawing: vertex registers 0-8 (the projection transposed, two
  // zero rows, the first three rows of the transposed affine product world x view), then
  // cull none, alpha reference 0 and alpha compare greater, each render state sent only
  // when the device's cached value differs.
  virtual void BeginDraw();
  // A group's state: depth-stencil preset (depth mode, 0), with depth mode 4 also blend
  // preset 20; alpha test on exactly when the word is 1 (the group's blend preset index
  // is passed: groups drawn with blend preset 1 test alpha).
  virtual void SetDrawState(u32 depthMode, u32 alphaTestWord);

  // Corners are four points (x, y, z). Nothing when there is no textured sprite batch or
  // no room.
  void AddQuad(const f32 corners[4][3], f32 ua, f32 va, f32 ub, f32 vb, u32 c1, u32 c2, u32 c3, u32 c4,
               RX3_MultiMaterial* multiMaterial, u16 setIndex);
  // Queues a glyph for ConvertGlyphs; the cache word (optional) remembers its batch.
  void AddGlyph(f32 x, f32 y, f32 width, f32 height, u32 colour, f32 z, const f32 rect[4],
                RX3_MultiMaterial* multiMaterial, u16 setIndex, s32* batchCache);
  void ConvertGlyphs();
  void AddImageQuad(const f32 corners[4][3], f32 ua, f32 va, f32 ub, f32 vb, u32 colour, RX3_Texture* texture,
                    RX3_Texture* secondTexture, u32 blendPreset, u16 addressModes, u16 depthMode);
  s32 FindOrCreateSpriteBatch(RX3_MultiMaterial* multiMaterial, u16 setIndex);
  s32 FindOrCreateImageBatch(RX3_Texture* texture, RX3_Texture* secondTexture, u32 blendPreset, u16 addressModes,
                             u16 depthMode);

  // Overlays: the same texture and mask only takes the new colour; a new one is dropped
  // (false) when 10 exist.
  bool AddOrUpdateOverlay(const f32 corner0[3], const f32 corner1[3], RX3_Texture* texture, u32 colour,
                          u32 viewportMask);
  void RemoveOverlays(const RX3_Texture* texture);
  void ClearOverlays() { m_OverlayCount = 0; }
  u32 GetOverlayCount() const { return m_OverlayCount; }
  const Overlay* GetOverlay(u32 index) const { return index < m_OverlayCount ? &m_Overlays[index] : nullptr; }

  // Draws the view's batches that the pass flags admit (the view's reset clears them).
  void Render(bool screenPass, bool clearDepth, bool nearPass);
  void BeginView();
  void NextVertexBuffer();
  void LockVertices();
  void UnlockVertices();
  void SetPlacementMatrix(const mth::Matrix44& matrix) { m_Placement = matrix; }

  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  void SetOrigin(f32 x, f32 y) {
    m_OriginX = x;
    m_OriginY = y;
  }
  f32 GetScale() const { return m_Scale; }
  void SetScale(f32 scale) { m_Scale = scale; }
  u32 GetBatchCount() const { return m_BatchCount; }
  const Batch& GetBatch(u32 index) const { return m_Batches[index % kMaxBatches]; }
  u32 GetTotalQuads() const { return m_TotalQuads; }
  // The device draws and the quads they drew in the last finished scene (up to the last
  // NextVertexBuffer), over its views and passes.
  u32 GetLastSceneDraws() const { return m_LastSceneDraws; }
  u32 GetLastSceneQuads() const { return m_LastSceneQuads; }
  u32 GetGlyphCount() const { return m_GlyphCount; }
  const Glyph* GetGlyph(u32 index) const { return m_Glyphs && index < kMaxQuads ? &m_Glyphs[index] : nullptr; }
  u32 GetWriteOffset() const { return m_WriteOffset; }
  u32 GetRingIndex() const { return m_RingIndex; }
  RX3_GeometryChunk* GetCurrentVertexBuffer() const { return m_Current; }
  RX3_GeometryChunk* GetVertexBuffer(u32 i) const { return m_Buffers[i % kVertexBuffers]; }
  RX3_RangeList* GetRangeList() const { return m_RangeList; }
  RX3_material_SimpleSprite* GetSpriteMaterial() const { return m_Material; }
  bool IsLocked() const { return m_Locked; }

 private:
  u16 GroupMode() const;
  // The locked address of the slot's quad, or null when it cannot be written (no lock, or
  // the slot would end past the buffer); advances the write offset past it.
  Vertex* QuadSlot(u32 block, u32 quad);
  void OverlaysToQuads();
  void DrawBatches(bool screenPass, bool nearPass);

  RX3_Renderer* m_Owner;
  Glyph* m_Glyphs = nullptr;
  f32 m_OriginX = 0.0f, m_OriginY = 0.0f;
  f32 m_Scale = 1.0f;
  u32 m_GlyphCount = 0;
  u32 m_Flags = 0;
  Batch m_Batches[kMaxBatches] = {};
  u32 m_BatchCount = 0;
  u32 m_TotalQuads = 0;
  u32 m_SceneDraws = 0, m_SceneQuads = 0;
  u32 m_LastSceneDraws = 0, m_LastSceneQuads = 0;
  mth::Matrix44 m_Placement;
  u32 m_RingIndex = 0;
  RX3_GeometryChunk* m_Current = nullptr;
  RX3_GeometryChunk* m_Buffers[kVertexBuffers] = {};
  RX3_RangeList* m_RangeList = nullptr;
  RX3_VertexFormat* m_VertexFormat = nullptr;
  u8* m_LockedPointer = nullptr;  // the current buffer locked from the view's region start
  RX3_material_SimpleSprite* m_Material = nullptr;
  u32 m_WriteOffset = 0;
  Overlay m_Overlays[kMaxOverlays] = {};
  u32 m_OverlayCount = 0;
  bool m_Locked = false;
};
