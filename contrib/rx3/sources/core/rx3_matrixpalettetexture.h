// The per-frame matrix palette: skinned objects write their bone matrices (three float4
// rows each) into rows of a float texture, and the shaders find them by the texture
// coordinates of the palette record. Two device textures are used in turn, one per frame.
// Threads: written on the thread that prepares the frame.
#pragma once

#include "keel/core/types.h"

class GRD_SamplerState;
class GRD_Texture;
struct GRD_RenderElement;

// Where a palette went: what the shaders need to find it.
struct RX3_PaletteRecord {
  static constexpr u8 kKind = 102;
  u8 tag = 0;
  u8 kind = kKind;
  u16 byteSize = 0;  // 48 per matrix
  f32 texelWidth = 0.0f;
  f32 u = 0.0f;
  f32 v = 0.0f;
  GRD_Texture* texture = nullptr;
  GRD_SamplerState* sampler = nullptr;
  // Binds the record to the element: its vertex texture and sampler (the input switch
  // becomes 1) and vertex constant 0 = (texel width, v, u, 0).
  void ApplyToElement(GRD_RenderElement* element) const;
};

// Rows of 128 matrices, 128 rows (row 127 is never used). While the current texture is
// locked, allocations answer memory in it; without a locked texture (no device objects, or
// outside the frame lock) they answer the matching place of the palette's own rows in
// engine memory, so palettes can still be computed.
class RX3_MatrixPaletteTexture {
 public:
  static constexpr u32 kMatricesPerRow = 128;
  static constexpr u32 kRows = 128;
  static constexpr u32 kMatrixBytes = 48;
  static constexpr u32 kTextureFlags = 0x20016;
  static constexpr u32 kFormatCode = 6;  // four 32-bit floats per texel

  RX3_MatrixPaletteTexture();
  ~RX3_MatrixPaletteTexture();
  RX3_MatrixPaletteTexture(const RX3_MatrixPaletteTexture&) = delete;
  RX3_MatrixPaletteTexture& operator=(const RX3_MatrixPaletteTexture&) = delete;

  // Both textures and the point-filtered, wrapping sampler; needs the device.
  void CreateDeviceObjects();
  void ReleaseDeviceObjects();

  // The frame's lock of the current texture (flags 2) and its end, which reports the rows
  // written: (current row + 1) x row pitch.
  void LockForFrame();
  void UnlockForFrame();
  // At the end of the scene: the other texture, row 0, every fill count 0.
  void NextFrame();

  // Room for n matrices in the current row, or the next one when it cannot take n more;
  // past row 126 the rows start again at 0. Fills the record and answers where to write the
  // n matrices (12 floats each). More than a row holds, or none, answers null and leaves the
  // record untouched.
  f32* Allocate(RX3_PaletteRecord& record, u32 n);
  // For palettes written outside the frame lock: locks with flags 0, then allocates.
  f32* LockAndAllocate(RX3_PaletteRecord& record, u32 n);
  void Unlock();

  // The skinning shader-key value for vertex-format bits: 6 with 0x40000000, else 2.
  static u32 GetSkinningVariant(u32 formatBits) { return (formatBits & 0x40000000u) ? 6u : 2u; }

  u32 GetCurrentIndex() const { return m_Index; }
  u32 GetCurrentRow() const { return m_Row; }
  u32 GetFill(u32 row) const { return row < kRows ? m_Fill[row] : 0; }
  bool IsLocked() const { return m_Locked != 0; }
  GRD_Texture* GetTexture(u32 index) const { return index < 2 ? m_Textures[index] : nullptr; }
  GRD_SamplerState* GetSampler() const { return m_Sampler; }
  // The byte count the last frame unlock reported written.
  u32 GetLastWrittenBytes() const { return m_LastWritten; }
  u32 GetRejectedCount() const { return m_Rejected; }

 private:
  bool LockCurrent(u8 access);

  GRD_Texture* m_Textures[2] = {};
  u32 m_Index = 0;
  u32 m_Row = 0;
  u8 m_Tag = 0;
  f32 m_TexelWidth = 0.0f;
  f32 m_RowHeight = 0.0f;
  f32 m_HalfTexel = 0.0f;
  // The lock record of the current texture.
  u8* m_LockData = nullptr;
  u32 m_LockPitch = 0;
  u8 m_LockFlags = 0;
  u32 m_Written = 0;
  u32 m_Locked = 0;
  u32 m_LastWritten = 0;
  u32 m_Rejected = 0;
  GRD_SamplerState* m_Sampler = nullptr;
  u8* m_Fill = nullptr;
  // Engine-memory rows for allocations made while no texture is locked.
  f32* m_Shadow = nullptr;
};

// The renderer library's palette (made on first use).
RX3_MatrixPaletteTexture& RX3_GetMatrixPalette();
// Advances the palette at the end of the renderer's scene (nothing when none was made).
void RX3_MatrixPaletteNextFrame();
void RX3_FreeMatrixPalette();
