// The UI player's renderer interface and the records it hands to its host: the movie
// (viewport rectangle, background colour and, for the UI integration, the fields the
// engine's host reads), the player's two matrix stacks, colour transforms and the bitmap
// and fill objects whose textures the host binds. The player calls the host's operations
// between BeginMovie and EndMovie; every operation answers through its first out-integer
// (0 success, negative failure) unless it returns a range, memory or a value. The base
// class answers each operation with the player's defaults, so a host overrides only what
// it draws.
// Threads: the thread that draws the movies (the renderer's drawing thread).
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_Texture;
class RX3_WispVertexHeap;
class RX3_WispPlacement;

namespace Wisp {

// Four colour bytes, red first.
struct Color {
  u8 r, g, b, a;
};

// Offset and multiplier applied to a shape's colour (red, green, blue, alpha).
struct ColorTransform {
  f32 offset[4];
  f32 multiplier[4];
};

// A bitmap or a fill as the player hands them over: the host's texture for the image
// (set by the UI integration; null for a fill without an image).
struct Bitmap {
  RX3_Texture* texture;
};
struct Fill {
  const Bitmap* bitmap;
};

// The player's transform stacks. The top of each is its current matrix.
class MatrixStack {
 public:
  static constexpr u32 kDepth = 32;
  MatrixStack() { m_Entries[0].SetIdentity(); }
  // False (nothing pushed) when the stack is full.
  bool Push(const mth::Matrix44& matrix);
  // The bottom entry stays.
  void Pop() {
    if (m_Count > 1) --m_Count;
  }
  const mth::Matrix44& Top() const { return m_Entries[m_Count - 1]; }
  mth::Matrix44& Top() { return m_Entries[m_Count - 1]; }
  u32 Depth() const { return m_Count; }

 private:
  mth::Matrix44 m_Entries[kDepth];
  u32 m_Count = 1;
};

struct MatrixStacks {
  MatrixStack transform;
  MatrixStack textureMatrix;
};

// A movie's viewport rectangle in the movie's target (16-bit values).
class MovieHandle {
 public:
  void GetViewportOrigin(s16& x, s16& y) const {
    x = m_X;
    y = m_Y;
  }
  void GetViewportSize(u16& width, u16& height) const {
    width = m_Width;
    height = m_Height;
  }
  void SetViewport(s16 x, s16 y, u16 width, u16 height) {
    m_X = x;
    m_Y = y;
    m_Width = width;
    m_Height = height;
  }

 private:
  s16 m_X = 0, m_Y = 0;
  u16 m_Width = 0, m_Height = 0;
};

// The UI integration's record of one movie, as the render host reads it.
class PlayerHandle : public MovieHandle {
 public:
  // Flags word.
  static constexpr u32 kOwnTarget = 0x1;      // drawn into its own colour target
  static constexpr u32 kForceSmoothing = 0x4;  // bitmaps are always smoothed

  virtual ~PlayerHandle() = default;
  void GetBackgroundColor(Color& colour) const { colour = m_Background; }
  void SetBackgroundColor(const Color& colour) { m_Background = colour; }
  // The movie's colour target, made on first use (the integration's pooled
  // "Wisp_RenderTargetColor" at the size of the movie's texture); null when none can be made.
  virtual RX3_Texture* GetColorTarget() { return colorTarget; }

  u32 flags = 0;
  RX3_WispPlacement* placement = nullptr;  // the surface a placed movie is drawn onto
  RX3_Texture* colorTarget = nullptr;
  RX3_WispVertexHeap* vertexHeap = nullptr;  // present while hardware buffers are on
  u32 frameStamp = 0;                        // written by the host's BeginMovie
  u32 movieIndex = 0;

 private:
  Color m_Background = {0, 0, 0, 0};
};

// A range of vertex memory the host hands out for the player's shapes.
class Resource {
 public:
  virtual ~Resource() = default;
};

// The renderer interface of the player; the operations in their interface order.
class RenderHost {
 public:
  static constexpr s32 kOk = 0;
  static constexpr s32 kFailed = -1;
  static constexpr u32 kDefaultVertexCapacity = 180;

  RenderHost() = default;
  RenderHost(const RenderHost&) = delete;
  RenderHost& operator=(const RenderHost&) = delete;
  virtual ~RenderHost() = default;
  virtual void BeginMovie(s32& result, PlayerHandle* movie);
  virtual void EndMovie(s32& result);
  // A range for vertexCount vertices of the format kind, or null with the bytes missing.
  virtual Resource* CreateResource(u32 vertexCount, u32 formatKind, u32& shortfall);
  virtual void ReleaseResource(s32& result, Resource* range);
  virtual void UploadResource(s32& result, Resource* range, const void* data, u32 firstVertex, u32 vertexCount,
                              u32 formatKind);
  // Primitive type 1 draws a strip; the others a list.
  virtual void DrawResource(s32& result, Resource* range, u32 firstVertex, u32 vertexCount, u32 formatKind,
                            u32 primitiveType);
  virtual void DrawVertices(s32& result, const void* data, u32 vertexCount, u32 formatKind, u32 primitiveType);
  // Memory for a batch of 20-byte vertices; capacity gets how many fit.
  virtual void* GetVertexMemory(u32& capacity);
  virtual void DrawBatch(s32& result, const void* vertices, u32 vertexCount);
  virtual void SetConstantColor(s32& result, const Color& colour);
  virtual void SetBitmapTexture(s32& result, const Bitmap* bitmap, bool smoothing);
  virtual void Reserved13(s32& result, u32 argument);
  // Mode 1 clamps; any other wraps.
  virtual void SetTextureWrap(s32& result, u32 uMode, u32 vMode);
  virtual void SetColorTransform(s32& result, const ColorTransform& transform, u32 blendCode);
  virtual void SetFillTexture(s32& result, const Fill* fill);
  virtual void Reserved17(s32& result, const void* argument);
  virtual void Reserved18(s32& result, u32 argument);
  virtual void Reserved19(s32& result, u32 argument);
  virtual void BeginMask(s32& result);
  virtual void NestMask(s32& result);
  virtual void EndMask(s32& result);
  virtual void PopMask(s32& result);
  virtual void DisableMask();
  virtual bool IsFormatSupported(u32 index);
  virtual s32 GetUVGenerationThreshold();

  // The player's stacks, set before each BeginMovie (null: none).
  void SetMatrixStacks(const MatrixStacks* stacks) { m_Stacks = stacks; }
  const MatrixStacks* GetMatrixStacks() const { return m_Stacks; }
  // The current transform and texture matrix (identity without stacks).
  const mth::Matrix44& GetCurrentTransform() const;
  const mth::Matrix44& GetCurrentTextureMatrix() const;

 private:
  const MatrixStacks* m_Stacks = nullptr;
};

}  // namespace Wisp
