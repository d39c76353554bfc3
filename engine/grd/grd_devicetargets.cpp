// The device's default targets (back buffer and depth-stencil target), the screen-quad
// buffer and the secondary output target.
#include <cstring>

#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

namespace {

// Five 4-byte floats per vertex (x, y, z, u, v) make 20 bytes, so four corners take 80. This must
// stay equal to the size of the vertices array in CreateDefaultResources, which is copied with
// kQuadBytes.
constexpr u32 kQuadStride = 20;
constexpr u32 kQuadBytes = 4 * kQuadStride;

// Takes the pointer by reference so the caller's member is nulled too; a second call on the same
// member then does nothing.
void ReleaseTexture(GRD_Texture*& texture) {
  if (texture) texture->Release();
  texture = nullptr;
}

}  // namespace

// Each object is created only while its pointer is null, so calling this again keeps what exists.
// The result is 1 on every path.
s32 GRD_Device::CreateDefaultResources() {
  AcquireDefaultTargets();
  if (!m_QuadBuffer) {
    // Four corners in strip order: position (x, y, 0.5) and (u, v) equal to the corner.
    m_QuadBuffer = new GRD_VertexBuffer(kQuadBytes, GRD_Buffer::kWriteOnly);
    void* data = nullptr;
    if (m_QuadBuffer->Lock(&data, 0, kQuadBytes, 0)) {
      static const f32 kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      f32 vertices[4][5];
      for (u32 i = 0; i < 4; ++i) {
        // Corner 1, (1, 0), becomes {1, 0, 0.5, 1, 0}.
        vertices[i][0] = vertices[i][3] = kCorners[i][0];
        vertices[i][1] = vertices[i][4] = kCorners[i][1];
        vertices[i][2] = 0.5f;
      }
      std::memcpy(data, vertices, kQuadBytes);
      m_QuadBuffer->Unlock();
    }
  }
  if (!m_SecondaryTarget) {
    GRD_TextureDesc desc = {GRD_kTexRenderTarget, 16, 16, GRD_TexFormatWord(1, 1, 1, 0), 0};
    m_SecondaryTarget = GRD_CreateTexture(&desc);
  }
  return 1;
}

// Fills in only the missing targets, then rebuilds and binds the default set, so it also serves
// after ReleaseDefaultTargets.
void GRD_Device::AcquireDefaultTargets() {
  if (!m_D3DDevice) return;
  if (!m_DepthTarget) {
    if (m_Settings.flags & GRD_DeviceSettings::kAutoDepthStencil) {
      IDirect3DSurface9* surface = nullptr;
      if (SUCCEEDED(m_D3DDevice->GetDepthStencilSurface(&surface)) && surface) {
        m_DepthTarget = GRD_CreateRenderTargetFromSurface(surface);
        // GetDepthStencilSurface added a reference for the caller, which is given back here.
        surface->Release();
      }
    } else {
      GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexDepthStencil, static_cast<u16>(m_Settings.width),
                              static_cast<u16>(m_Settings.height), GRD_TexFormatWord(1, 1, 1, m_Settings.depthFormat),
                              0};
      m_DepthTarget = GRD_CreateTexture(&desc);
      // The device releases and re-acquires its targets around a reset itself.
      if (m_DepthTarget && m_DepthTarget->m_Registered) {
        RegisterResource(m_DepthTarget, false);
        m_DepthTarget->m_Registered = false;
      }
    }
  }
  if (!m_BackBufferTarget) {
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(m_D3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface)) && surface) {
      m_BackBufferTarget = GRD_CreateRenderTargetFromSurface(surface);
      surface->Release();
    }
  }
  m_DefaultTargetSet = {};
  m_DefaultTargetSet.colorCount = 1;
  m_DefaultTargetSet.color[0].texture = m_BackBufferTarget;
  m_DefaultTargetSet.depth = m_DepthTarget;
  if (m_BackBufferTarget) BindTargetSet(&m_DefaultTargetSet, 0);
  // Queried last, so the driver's estimate already reflects the targets created above.
  TextureMemoryAvailable = m_D3DDevice->GetAvailableTextureMem();
}

// The target sets and slots refer to these textures by pointer, so they are cleared along with the
// release to leave no stale entries.
void GRD_Device::ReleaseDefaultTargets() {
  m_TargetSet = {};
  ReleaseTexture(m_DepthTarget);
  ReleaseTexture(m_BackBufferTarget);
  for (TargetSlot& slot : m_Targets) slot = {};
  m_DefaultTargetSet = {};
}

// Full teardown: unlike ReleaseDefaultTargets, it also drops the secondary target, quad buffer and
// state objects.
void GRD_Device::ReleaseDefaultObjects() {
  ReleaseDefaultTargets();
  ReleaseTexture(m_SecondaryTarget);
  delete m_QuadBuffer;
  m_QuadBuffer = nullptr;
  ReleaseStateObjects();
}

void GRD_Device::SetQuadStreams() {
  SetVertexDeclaration(m_QuadDeclaration20, 0);
  SetStreamSource(0, m_QuadBuffer, kQuadStride, 0);
  if (m_Instancing.count) EndInstancing();
}

void GRD_Device::UpdateTexture(GRD_Texture* source, GRD_Texture* destination) {
  if (!m_D3DDevice || !source || !destination || !source->m_Object || !destination->m_Object) return;
  // Direct3D 9 copies only the dirty regions of the source; a null rectangle marks the whole 2D
  // texture. Other kinds rely on the dirty regions already recorded.
  if (source->m_Kind == GRD_Texture::kKind2D) static_cast<IDirect3DTexture9*>(source->m_Object)->AddDirtyRect(nullptr);
  m_D3DDevice->UpdateTexture(static_cast<IDirect3DBaseTexture9*>(source->m_Object),
                             static_cast<IDirect3DBaseTexture9*>(destination->m_Object));
}
