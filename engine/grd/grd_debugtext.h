// The debug text overlay: short texts with a screen position and two colours, queued by
// any thread and drawn over the picture with the built-in 7 x 14 fixed-width font. Texts
// go into the write queue; each engine frame's Clear swaps the queues, so the scene ends of
// frame n + 1 draw what was queued during frame n (the first scene end draws it, later ones
// of that frame find it drawn). The draw fills a dynamic buffer of 20-byte vertices in
// batches of fewer than 24576 vertices.
// Threads: AddText and AddTextFormatted from any thread; Clear from the engine frame (main
// thread); Draw from the thread that drives the device. One lock guards the queues.
// Creation and deletion run with the device's shader resources (GRD_Device::CreateDebugText,
// GRD_Device::ReleaseShaderResources), while no other thread queues text.
#pragma once

#include <cstdarg>

#include "engine/grd/grd_shaderbinding.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

class GRD_Device;
class GRD_Texture;
class GRD_VertexBuffer;
class GRD_VertexDeclaration;
class GRD_BlendState;
class GRD_DepthStencilState;
class GRD_SamplerState;

class GRD_DebugText {
 public:
  static constexpr u32 kMaxTextLength = 1009;   // characters kept of one text
  static constexpr u32 kFormatLength = 2047;    // characters kept of a formatted text
  static constexpr u32 kFontSize = 256;         // the font texture is kFontSize x kFontSize, A8
  static constexpr u32 kVertexSize = 20;        // bytes
  static constexpr u32 kMaxVertices = 24576;    // one batch stays below this
  static constexpr u32 kBufferBytes = kMaxVertices * kVertexSize;
  static constexpr u32 kInitialQueueCapacity = 64;
  static constexpr u16 kBatchFailed = 0xFFFF;  // FillBatch's count when the buffer could not be locked

  // One queued text.
  struct Entry {
    u32 colour1;  // packed colour, first colour input of every vertex
    u32 colour2;  // packed colour, second colour input
    u16 length;   // characters
    u8 follow;    // 1: y counts text lines from the top of the screen
    f32 x;        // left edge, fraction of the screen width (0 left)
    f32 y;        // top, fraction of the screen height (0 top), or lines in follow mode
    char text[kMaxTextLength + 1];
  };
  struct Queue {
    Entry* data;
    u32 count;
    u32 capacity;
  };
  // Texture-space rectangle of one character cell.
  struct Glyph {
    f32 left, top, right, bottom;
  };
  // One vertex as the debug-text declaration reads it.
  struct Vertex {
    f32 x, y;  // pixels, y up from the bottom edge
    u32 colour1;
    u32 colour2;
    s16 u, v;  // texture coordinates x 32767
  };
  static_assert(sizeof(Vertex) == kVertexSize, "a debug-text vertex is 20 bytes");

  // Builds the font texture, the vertex buffer, the declaration, the shader binding and the
  // state objects on the current device; a part the device cannot make stays null.
  GRD_DebugText();
  // Releases everything the constructor made; the shader binding leaves the binding table.
  ~GRD_DebugText();
  GRD_DebugText(const GRD_DebugText&) = delete;
  GRD_DebugText& operator=(const GRD_DebugText&) = delete;

  // Queues a text (cut to kMaxTextLength characters) into the write queue; nothing for a
  // null or empty text or a disabled overlay. Any thread.
  void AddText(f32 x, f32 y, u32 colour1, u32 colour2, const char* text, u32 follow);
  // Formats (cut to kFormatLength characters, always terminated), then AddText. Any thread.
  void AddTextFormatted(f32 x, f32 y, u32 follow, u32 colour1, u32 colour2, const char* format, va_list args);
  // Once per engine frame: drops the queue just drawn and swaps the queues.
  void Clear();
  // Clears device flag kFlagInScene, then, with an enabled overlay, draws what the read
  // queue holds beyond the draw cursor. Called by GRD_Device::EndScene.
  static void Draw(GRD_Device* device);
  // Fills the vertex buffer with one batch from the draw cursor on; answers the triangle
  // count, kBatchFailed when the buffer could not be locked. Call with the lock held.
  u16 FillBatch();

  bool IsEnabled() const { return m_Enabled != 0; }
  void SetEnabled(bool enabled) { m_Enabled = enabled ? 1 : 0; }
  f32 GetScale() const { return m_Scale; }
  void SetScale(f32 scale) { m_Scale = scale; }
  // The line height of the last draw, a fraction of the screen height.
  f32 GetLineHeight() const { return m_LineHeight; }
  GRD_Texture* GetFontTexture() const { return m_FontTexture; }
  GRD_VertexBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
  GRD_ShaderBinding& GetShaderBinding() { return m_Binding; }
  const Glyph& GetGlyph(u8 code) const { return m_Glyphs[code]; }
  // Test views of the queues; take no lock.
  u32 GetReadIndex() const { return m_ReadIndex; }
  const Queue& GetQueue(u32 index) const { return m_Queues[index & 1]; }
  u32 GetDrawCursor() const { return m_DrawCursor; }

  // The font as 256 rows of 256 alpha bytes (0 or 255), expanded from its text rows.
  static void BuildFontBitmap(u8* out);

 private:
  void DrawQueued(GRD_Device* device);
  bool Grow(Queue& queue);

  u16 m_GlyphCell[2] = {7, 8};  // glyph width in pixels, characters per tab stop
  f32 m_Scale = 1.0f;
  u32 m_Enabled = 1;
  Glyph m_Glyphs[256];
  GRD_Texture* m_FontTexture = nullptr;
  f32 m_ScreenWidth = 0.0f;
  f32 m_ScreenHeight = 0.0f;
  f32 m_LineHeight = 0.0f;
  GRD_VertexBuffer* m_VertexBuffer = nullptr;
  u32 m_ReadIndex = 1;
  GRD_VertexDeclaration* m_Declaration = nullptr;
  GRD_ShaderBinding m_Binding;
  Queue m_Queues[2] = {};
  u32 m_DrawCursor = 0;
  GRD_BlendState* m_Blend = nullptr;
  GRD_DepthStencilState* m_DepthStencil = nullptr;
  GRD_SamplerState* m_Sampler = nullptr;
  Keel::CriticalSection m_Lock;
};

// The device's overlay, or null before GRD_Device::CreateDebugText and after the device's
// shader resources are released.
GRD_DebugText* GRD_GetDebugText();
