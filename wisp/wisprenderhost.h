// The UI player's renderer interface and the records it hands to its host: the movie
// (the player handle), the player's two matrix stacks, colour transforms and the bitmap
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

namespace Wisp {

class GradientSource;
class PlayerHandle;

// Four colour bytes, red first.
struct Color {
  u8 r, g, b, a;
};

// Offset and multiplier applied to a shape's colour (red, green, blue, alpha).
struct HostColorTransform {
  f32 offset[4];
  f32 multiplier[4];
};

// A bitmap or a fill as the player hands them over: the host's texture for the image
// (set by the UI integration; null for a fill without an image). A gradient fill carries
// the texture handle the platform object's gradient source made instead (null otherwise).
struct Bitmap {
  RX3_Texture* texture;
};
struct Fill {
  const Bitmap* bitmap;
  const GradientSource* gradient;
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
  virtual void SetStateFlag(s32& result, u32 argument);
  // Mode 1 clamps; any other wraps.
  virtual void SetBlendMode(s32& result, u32 uMode, u32 vMode);
  // The base accepts only a neutral transform (add terms within 1e-6 of 0, multipliers
  // within 2e-6 of 1) at index 0; the engine's host reads the index as its blend code.
  virtual void SetMatrix(s32& result, const HostColorTransform& transform, u32 index);
  virtual void SetFillTexture(s32& result, const Fill* fill);
  virtual void Reserved17(s32& result, const void* argument);
  virtual void BeginRenderOptions(s32& result, u32 argument);
  virtual void EndRenderOptions(s32& result, u32 argument);
  virtual void BeginMask(s32& result);
  virtual void NextMaskLevel(s32& result);
  virtual void EndMask(s32& result);
  virtual void ClearMaskState(s32& result);
  // No result word: the engine's host reads none (the base does nothing).
  virtual void ReapplyMask();
  virtual bool IsFormatSupported(u32 index);
  // The capability word a player reads once at creation and when its host changes.
  virtual s32 GetCapabilities();

  // The player's stacks, set before each BeginMovie (null: none).
  void SetMatrixStacks(const MatrixStacks* stacks) { m_Stacks = stacks; }
  const MatrixStacks* GetMatrixStacks() const { return m_Stacks; }
  // The current transform and texture matrix (identity without stacks).
  const mth::Matrix44& GetCurrentTransform() const;
  const mth::Matrix44& GetCurrentTextureMatrix() const;

 private:
  const MatrixStacks* m_Stacks = nullptr;
};

// The render host a player uses while none is set: every operation with a code succeeds
// without drawing, except DrawBatch (-1) and Reserved17 (the base answer). CreateResource
// hands out kNoResource, a value no host range has; memory, format kinds and capabilities
// are the base answers.
class NullRenderHost : public RenderHost {
 public:
  static Resource* const kNoResource;
  // The process-wide instance.
  static NullRenderHost& Instance();

  Resource* CreateResource(u32 vertexCount, u32 formatKind, u32& shortfall) override;
  void ReleaseResource(s32& result, Resource*) override { result = kOk; }
  void UploadResource(s32& result, Resource*, const void*, u32, u32, u32) override { result = kOk; }
  void DrawResource(s32& result, Resource*, u32, u32, u32, u32) override { result = kOk; }
  void DrawVertices(s32& result, const void*, u32, u32, u32) override { result = kOk; }
  void SetConstantColor(s32& result, const Color&) override { result = kOk; }
  void SetBitmapTexture(s32& result, const Bitmap*, bool) override { result = kOk; }
  void SetStateFlag(s32& result, u32) override { result = kOk; }
  void SetBlendMode(s32& result, u32, u32) override { result = kOk; }
  void SetMatrix(s32& result, const HostColorTransform&, u32) override { result = kOk; }
  void SetFillTexture(s32& result, const Fill*) override { result = kOk; }
  void BeginMask(s32& result) override { result = kOk; }
  void NextMaskLevel(s32& result) override { result = kOk; }
  void EndMask(s32& result) override { result = kOk; }
  void ClearMaskState(s32& result) override { result = kOk; }
};

}  // namespace Wisp
