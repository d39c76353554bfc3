/*
 * Turns plane records handed in by a movie thread into textures and one letterboxed quad. The
 * setters copy only the records under the mutex, so the samples they point to must stay readable
 * until the draw has uploaded them. DrawFrame then matches the textures to the records, uploads,
 * chooses a technique and draws. The techniques, blend states and sampler come from the
 * constructor and serve later draws. The two functions at the end forward to the video module's
 * hooks when these are set.
 */
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"

#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"

namespace {

constexpr const char* kVideoEffect = "core/bink.fx";
constexpr const char* kVideoTechniqueNames[3] = {"YCrCbToRGBNoPixelAlpha", "YCrCbAToRGBA", "Copy"};

// Copies the rows and bytes that both the source and the locked level hold.
void VideoCopyRows(u8* destination, u32 destinationPitch, u32 destinationRows, const u8* source, u32 sourcePitch,
                   u32 sourceRows, u32 rowBytes) {
  const u32 rows = std::min(destinationRows, sourceRows);
  // The smallest of the three keeps the copy inside a row on both sides.
  const u32 bytes = std::min({rowBytes, destinationPitch, sourcePitch});
  for (u32 row = 0; row < rows; ++row)
    std::memcpy(destination + static_cast<size_t>(row) * destinationPitch,
                source + static_cast<size_t>(row) * sourcePitch, bytes);
}

// The floor of 1 covers formats under 8 bits a pixel, for which the division gives 0.
u32 VideoBytesPerPixel(u32 formatWord) { return std::max(1u, TextureFormatBitsPerPixel(GRD_TexCode(formatWord)) / 8); }

void VideoUploadPlane(GRD_Texture* texture, const RX3_VideoPlane& plane) {
  GRD_TextureLock lock = {};
  lock.access = 1;
  if (!texture->Lock(&lock) || !lock.data) return;
  VideoCopyRows(static_cast<u8*>(lock.data), lock.rowPitch, texture->GetHeight(), plane.pixels, plane.pitch,
                plane.height, std::min(plane.width, texture->GetWidth()) * VideoBytesPerPixel(plane.format));
  texture->Unlock(&lock);
}

}  // namespace

RX3_VideoRenderer::RX3_VideoRenderer() { LoadTechniques(); }

RX3_VideoRenderer::~RX3_VideoRenderer() {
  for (GRD_BlendState*& state : m_Blend)
    if (state) {
      state->Release();
      state = nullptr;
    }
  if (m_Sampler) m_Sampler->Release();
  ReleaseTextures();
  for (GRD_TechniqueBinding& technique : m_Techniques) technique.binding.Forget();
}

// The techniques are set up before the device is asked for, so without a device the blend states
// and sampler stay null.
void RX3_VideoRenderer::LoadTechniques() {
  const GRD_EffectID effect(kVideoEffect);
  for (u32 i = 0; i < 3; ++i) {
    m_Techniques[i].Init();
    m_Techniques[i].effect = effect;
    m_Techniques[i].technique = GRD_TechniqueID(effect, kVideoTechniqueNames[i]);
    m_Techniques[i].binding.SetKey(effect, m_Techniques[i].technique, 0, 0, 0, 0);
  }
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_BlendDesc desc;
  desc.Init();
  m_Blend[0] = device->GetStateCache().GetBlendState(desc);
  // Starts from the default description already used for state 0: a first word of 0x1010 is masked
  // to 0x1000 and becomes 0x1540.
  desc.words[0] = (desc.words[0] & kAlphaBlendMask) + kAlphaBlendBits;
  m_Blend[1] = device->GetStateCache().GetBlendState(desc);
  GRD_SamplerDesc sampler;
  sampler.Init();
  sampler.filter = 3;  // linear, no mips
  m_Sampler = device->GetStateCache().GetSamplerState(sampler);
}

void RX3_VideoRenderer::Attach(const RX3_VideoPlane& frame) {
  std::lock_guard<std::mutex> guard(m_Mutex);
  m_Planes[0] = frame;
  // Clearing the others makes the next UpdateTextures release textures left from a planar frame.
  for (u32 i = 1; i < kPlanes; ++i) m_Planes[i] = {};
  m_Attached = true;  // the textures follow at the next DrawFrame
}

void RX3_VideoRenderer::SetFramePlanes(const RX3_VideoPlane planes[kPlanes]) {
  std::lock_guard<std::mutex> guard(m_Mutex);
  // Only the records: the device work (textures made for the planes' sizes, uploads) is
  // done by the thread that draws, so that a movie thread never uses the device while the
  // render thread draws with it.
  for (u32 i = 0; i < kPlanes; ++i) m_Planes[i] = planes[i];
  m_Attached = true;
}

void RX3_VideoRenderer::Detach() {
  std::lock_guard<std::mutex> guard(m_Mutex);
  m_Attached = false;
  // Done under the mutex, so DrawIfAttached cannot be using the textures while they go.
  ReleaseTextures();
}

void RX3_VideoRenderer::DrawIfAttached() {
  std::lock_guard<std::mutex> guard(m_Mutex);
  // The mutex is held throughout the draw and is not recursive, so DrawFrame must not lock it.
  if (m_Attached) DrawFrame(false, false);
}

void RX3_VideoRenderer::UpdateTextures() {
  for (u32 i = 0; i < kPlanes; ++i) {
    const RX3_VideoPlane& plane = m_Planes[i];
    GRD_Texture*& texture = m_Textures[i];
    // The description holds 16-bit sizes; a width of 65536 would be cut to 0, so such a plane gets
    // no texture.
    const bool wanted = plane.width && plane.height && plane.width <= 0xFFFF && plane.height <= 0xFFFF;
    // Only the format codes are compared, because the texture's format word also carries
    // kPlaneFormatBits.
    if (texture && wanted && texture->GetWidth() == plane.width && texture->GetHeight() == plane.height &&
        GRD_TexCode(texture->m_Desc.format) == GRD_TexCode(plane.format))
      continue;
    if (texture) {
      texture->Release();
      texture = nullptr;
    }
    if (!wanted) continue;
    GRD_TextureDesc desc = {RX3_PlayerVideoRenderer::kPlaneTextureFlags, static_cast<u16>(plane.width),
                            static_cast<u16>(plane.height),
                            (GRD_TexCode(plane.format) << 21) | RX3_PlayerVideoRenderer::kPlaneFormatBits, 0};
    texture = GRD_CreateTexture(&desc);
  }
}

void RX3_VideoRenderer::ReleaseTextures() {
  for (GRD_Texture*& texture : m_Textures)
    if (texture) {
      texture->Release();
      texture = nullptr;
    }
}

void RX3_VideoRenderer::DrawFrame(bool standalone, bool withAlpha) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  if (standalone) {
    device->BeginScene();
    device->BindTargetSet(nullptr, 0);
    const u32 black[4] = {0, 0, 0, 0};
    device->ClearTargets(63, black, 1.0f, 0);
  }
  UpdateTextures();
  for (u32 i = 0; i < kPlanes; ++i)
    if (m_Planes[i].pixels && m_Textures[i]) VideoUploadPlane(m_Textures[i], m_Planes[i]);
  device->SetCullMode(0);

  // Alpha takes precedence over the plane format. Otherwise any nonzero format code in plane 0
  // means three planes: code 18 gives 0x02400000, which meets the mask, while code 0 leaves the
  // single-picture copy.
  u32 technique = kCopy, planes = 1;
  GRD_BlendState* blend = m_Blend[0];
  if (withAlpha) {
    technique = kAlpha;
    planes = 4;
    blend = m_Blend[1];
  } else if (m_Planes[0].format & kPlanarFormatBits) {
    technique = kNoPixelAlpha;
    planes = 3;
  }
  device->SetTechnique(&m_Techniques[technique].binding);
  device->SetBlendState(blend);
  for (u32 i = 0; i < planes; ++i) {
    device->SetTexture(i, m_Textures[i]);
    device->SetSamplerState(i, m_Sampler);
  }

  // Letterbox: the frame keeps its aspect across the back buffer's width.
  const u32 width = device->GetDisplayWidth(), height = device->GetDisplayHeight();
  f32 k = 1.0f;
  if (m_Planes[0].width && m_Planes[0].height) {
    k = device->GetAspectRatio() / (static_cast<f32>(m_Planes[0].width) / static_cast<f32>(m_Planes[0].height));
    k = std::min(k, 1.0f);
  }
  const f32 h = static_cast<f32>(height);
  const GRD_Viewport letterbox = {0, static_cast<u16>((h - h * k) / 2.0f), static_cast<u16>(width),
                                  static_cast<u16>(h * k), 0.0f, 1.0f};
  device->SetViewport(letterbox);
  const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  device->SetPixelShaderConstants(0, white, 1);

  const GRD_Viewport full = {0, 0, static_cast<u16>(width), static_cast<u16>(height), 0.0f, 1.0f};
  RX3_DrawFullScreenQuad();
  // Put back so that later draws are not confined to the letterbox.
  device->SetViewport(full);
  if (standalone) device->EndScene();
}

bool RX3_IsFullScreenVideoPlaying(const RenderViewRecord& view) {
  const RX3_RendererSeams& seams = RX3_GetRendererSeams();
  // Flags 63 ask instance 0 and flags 64 ask instance 1; an unset hook means no video is playing.
  return seams.isVideoFullScreen && seams.isVideoFullScreen(view.flags >= 64 ? 1 : 0);
}

void RX3_DrawFullScreenVideo(const RenderViewRecord& view) {
  const RX3_RendererSeams& seams = RX3_GetRendererSeams();
  if (seams.drawVideo) seams.drawVideo(view.flags >= 64 ? 1 : 0, &view);
}
