/*
 * Packs bone matrices into rows of one of two float textures and fills the record by which shaders
 * find them. A frame runs LockForFrame, Allocate for each palette, UnlockForFrame, then NextFrame;
 * the lock must end before NextFrame, because unlocking goes to the texture that m_Index selects.
 * CreateDeviceObjects has to run before a lock can succeed. When no lock is held, Allocate hands
 * out engine memory instead.
 */
#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"

#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "keel/core/debugoutput.h"

namespace {

RX3_MatrixPaletteTexture* g_MatrixPalette = nullptr;

// 128 matrices of 48 bytes make 6144 bytes, or 384 texels of 16 bytes. It is both the smallest
// lock pitch Allocate accepts and the pitch of the shadow rows.
constexpr u32 kMatPalRowBytes = RX3_MatrixPaletteTexture::kMatricesPerRow * RX3_MatrixPaletteTexture::kMatrixBytes;

}  // namespace

void RX3_PaletteRecord::ApplyToElement(GRD_RenderElement* element) const {
  if (!element) return;
  element->SetVertexTextureInput(texture, sampler);
  // An element without vertex constants still gets the texture and sampler.
  if (element->vertexConstantCount < 1) return;
  f32* constants = element->VertexConstants();
  constants[0] = texelWidth;
  constants[1] = v;
  constants[2] = u;
  constants[3] = 0.0f;
}

RX3_MatrixPaletteTexture::RX3_MatrixPaletteTexture()
    : m_TexelWidth(1.0f / static_cast<f32>(3 * kMatricesPerRow)),
      m_RowHeight(1.0f / static_cast<f32>(kRows)),
      m_HalfTexel(0.5f) {
  m_Fill = static_cast<u8*>(mem::AllocatorAlloc(kRows, 16));
  // If this allocation failed, Allocate answers null for every request.
  if (m_Fill) std::memset(m_Fill, 0, kRows);
}

RX3_MatrixPaletteTexture::~RX3_MatrixPaletteTexture() {
  ReleaseDeviceObjects();
  if (m_Fill) mem::AllocatorFree(m_Fill);
  if (m_Shadow) mem::AllocatorFree(m_Shadow);
  m_Fill = nullptr;
  m_Shadow = nullptr;
}

void RX3_MatrixPaletteTexture::CreateDeviceObjects() {
  for (GRD_Texture*& texture : m_Textures) {
    // Existing textures are kept, so a repeated call creates just what is missing.
    if (texture) continue;
    GRD_TextureDesc desc = {kTextureFlags, static_cast<u16>(3 * kMatricesPerRow), static_cast<u16>(kRows),
                            GRD_TexFormatWord(1, 1, 1, kFormatCode), 0};
    texture = GRD_CreateTexture(&desc);
  }
  GRD_Device* device = GRD_GetDevice();
  if (!m_Sampler && device) {
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = 0;
    desc.addressU = 0;
    desc.addressV = 0;
    m_Sampler = device->GetStateCache().GetSamplerState(desc);
  }
}

void RX3_MatrixPaletteTexture::ReleaseDeviceObjects() {
  if (m_Locked) {
    // The lock belongs to the current texture, so it ends before that texture is released.
    if (m_LockData) Unlock();
    m_Locked = 0;
  }
  if (m_Sampler) m_Sampler->Release();
  m_Sampler = nullptr;
  for (GRD_Texture*& texture : m_Textures) {
    if (texture) texture->Release();
    texture = nullptr;
  }
}

bool RX3_MatrixPaletteTexture::LockCurrent(u8 access) {
  GRD_Texture* texture = m_Textures[m_Index];
  if (!texture) return false;
  GRD_TextureLock lock = {};
  lock.access = access;
  // Lock state changes only after success; a failed lock leaves m_Locked at 0 and Allocate falls
  // back to the shadow rows.
  if (!texture->Lock(&lock) || !lock.data) return false;
  m_LockData = static_cast<u8*>(lock.data);
  m_LockPitch = lock.rowPitch;
  m_LockFlags = access;
  m_Written = 0;
  m_Locked = 1;
  return true;
}

void RX3_MatrixPaletteTexture::LockForFrame() {
  if (!m_Locked) LockCurrent(2);
}

void RX3_MatrixPaletteTexture::UnlockForFrame() {
  if (!m_Locked) return;
  // Counts whole rows up to the current one: in row 3 with a pitch of 6144 this gives 24576.
  m_Written = (m_Row + 1) * m_LockPitch;
  if (!m_Written) m_Written = 1;
  m_LastWritten = m_Written;
  GRD_TextureLock lock = {};
  lock.data = m_LockData;
  lock.rowPitch = m_LockPitch;
  lock.access = m_LockFlags;
  if (m_Textures[m_Index]) m_Textures[m_Index]->Unlock(&lock);
  m_LockData = nullptr;
  m_Written = 0;
  m_Locked = 0;
}

void RX3_MatrixPaletteTexture::Unlock() {
  GRD_TextureLock lock = {};
  lock.data = m_LockData;
  lock.rowPitch = m_LockPitch;
  lock.access = m_LockFlags;
  if (m_Locked && m_Textures[m_Index]) m_Textures[m_Index]->Unlock(&lock);
  m_LockData = nullptr;
  m_Locked = 0;
}

void RX3_MatrixPaletteTexture::NextFrame() {
  m_Index = 1 - m_Index;
  m_Row = 0;
  if (m_Fill) std::memset(m_Fill, 0, kRows);
}

f32* RX3_MatrixPaletteTexture::Allocate(RX3_PaletteRecord& record, u32 n) {
  if (!m_Fill || !n) return nullptr;
  if (n > kMatricesPerRow) {
    // It would run past its row, and on the last rows past the texture.
    ++m_Rejected;
    Keel::DebugPrintDefault("RX3: matrix palette of %u matrices refused (a row holds %u)\n", n, kMatricesPerRow);
    return nullptr;
  }
  u8* base = m_Locked ? m_LockData : nullptr;
  u32 pitch = m_LockPitch;
  // A pitch too small for a full row is treated like no lock. Shadow memory is made on first need
  // and kept until destruction.
  if (!base || pitch < kMatPalRowBytes) {
    if (!m_Shadow) m_Shadow = static_cast<f32*>(mem::AllocatorAlloc(kRows * kMatPalRowBytes, 16));
    if (!m_Shadow) return nullptr;
    base = reinterpret_cast<u8*>(m_Shadow);
    pitch = kMatPalRowBytes;
  }
  // A row is filled exactly if possible: with 100 used, 28 more fit, while 29 move to the next
  // row.
  if (m_Row < kRows && m_Fill[m_Row] + n > kMatricesPerRow) ++m_Row;
  if (m_Row + 1 >= kRows) {
    m_Row = 0;
    m_Fill[0] = 0;
  }
  const u32 first = m_Fill[m_Row];
  m_Fill[m_Row] = static_cast<u8>(first + n);  // at most 128
  record.tag = m_Tag;
  record.kind = RX3_PaletteRecord::kKind;
  record.byteSize = static_cast<u16>(kMatrixBytes * n);
  record.texelWidth = m_TexelWidth;
  // Half a texel is added to hit texel centres, three texels per matrix. For first = 2 in row 5, u
  // = 6.5 / 384 and v = 5.5 / 128, matching byte offset 5 * pitch + 96.
  record.u = (3.0f * static_cast<f32>(first) + m_HalfTexel) * m_TexelWidth;
  record.v = (static_cast<f32>(m_Row) + m_HalfTexel) * m_RowHeight;
  record.texture = m_Textures[m_Index];
  record.sampler = m_Sampler;
  return reinterpret_cast<f32*>(base + m_Row * pitch + kMatrixBytes * first);
}

f32* RX3_MatrixPaletteTexture::LockAndAllocate(RX3_PaletteRecord& record, u32 n) {
  // A lock already held is reused, and a failed one still yields shadow memory. The caller ends
  // the lock with Unlock, which leaves m_LastWritten alone.
  if (!m_Locked) LockCurrent(0);
  return Allocate(record, n);
}

RX3_MatrixPaletteTexture& RX3_GetMatrixPalette() {
  // This makes only the fill counts; textures and sampler need CreateDeviceObjects.
  if (!g_MatrixPalette) g_MatrixPalette = new RX3_MatrixPaletteTexture();
  return *g_MatrixPalette;
}

void RX3_MatrixPaletteNextFrame() {
  if (g_MatrixPalette) g_MatrixPalette->NextFrame();
}

void RX3_FreeMatrixPalette() {
  // References from RX3_GetMatrixPalette dangle after this; the next call there builds a new
  // palette without device objects.
  delete g_MatrixPalette;
  g_MatrixPalette = nullptr;
}
