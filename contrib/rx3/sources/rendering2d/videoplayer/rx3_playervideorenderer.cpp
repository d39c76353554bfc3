/*
 * Draws video frames held as one colour texture or as separate luma and chroma planes, converting
 * them with a shader technique chosen by plane layout. SetFormat picks the layout and can create
 * its planes for two buffers; uploads fill the buffer that is not ready, and SetReadyBuffer then
 * hands it to the draws. DrawToScreen and DrawToTexture each push a render context, run the common
 * Draw and restore the context below. Planes rest locked between draws and are unlocked while the
 * device samples them. Technique ids are shared by all instances through a counted global table,
 * so Init must succeed before anything is drawn.
 */
#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"

namespace {

constexpr const char* kPlayerEffect = "core/VideoPlayer.fx";
// Order matters: Init stores each id at its name's index and Draw picks it by enumerator, with the
// three flipped forms after the three plain ones.
constexpr const char* kPlayerTechniqueNames[RX3_PlayerVideoRenderer::kTechniqueCount] = {
    "tech_YCrCb_To_RGB",      "tech_YCrCbA_To_RGBA",      "tech_L8UV8_To_RGB",
    "tech_YCrCb_To_RGB_flip", "tech_YCrCbA_To_RGBA_flip", "tech_L8UV8_To_RGB_flip"};

// The technique table every player renderer shares.
struct PlayerTechniques {
  // Counts the instances that hold the table. A rise from 0 resolves the ids again and raises
  // loads; a fall to 0 leaves the old ids in place.
  u32 references = 0;
  u32 loads = 0;
  u8 effect = GRD_EffectID::kNone;
  u8 techniques[RX3_PlayerVideoRenderer::kTechniqueCount] = {};
};
PlayerTechniques g_PlayerTechniques;
std::mutex g_PlayerTechniqueLock;

// The planes of a layout: format and whether the plane is half size.
struct PlayerPlaneSpec {
  u32 plane;
  u32 format;
  bool half;
};
struct PlayerLayoutSpec {
  u32 count;
  PlayerPlaneSpec planes[4];
};
// Indexed by the result of PlayerLayoutOfKind. The first number of a plane is its slot in
// m_Textures, not its position in the list: layout 4 fills slots 0 and 4, and Draw reads those
// same slots. Entry 0 is empty because SetFormat rejects that layout.
const PlayerLayoutSpec kPlayerLayouts[5] = {
    {0, {}},
    {1, {{0, 0, false}}},
    {3, {{0, 18, false}, {1, 18, true}, {2, 18, true}}},
    {4, {{0, 18, false}, {1, 18, true}, {2, 18, true}, {3, 18, false}}},
    {2, {{0, 18, false}, {4, 19, true}}},
};

// The layout of a frame kind; 0 for the kinds that are not drawn.
u32 PlayerLayoutOfKind(u32 kind) {
  switch (kind) {
    case 2: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    default: return 0;
  }
}

// Draw state while the frame is drawn: no depth test or write, the default blend, a
// linear sampler; the device's state cache keeps one object per description.
GRD_DepthStencilState* PlayerDepthState(GRD_Device* device) {
  GRD_DepthStencilDesc desc = {};
  desc.Init(false, false);
  GRD_DepthStencilState* state = device->GetStateCache().GetDepthStencilState(desc);
  if (state) state->Release();  // the cache keeps its own use
  return state;
}
// The reference handed out is released here as in PlayerDepthState, so fetching the state on every
// draw does not pile up references.
GRD_SamplerState* PlayerSampler(GRD_Device* device) {
  GRD_SamplerDesc desc;
  desc.Init();
  desc.filter = 3;
  GRD_SamplerState* state = device->GetStateCache().GetSamplerState(desc);
  if (state) state->Release();
  return state;
}

void PlayerBindPlane(GRD_Device* device, u32 stage, RX3_Texture* texture, GRD_SamplerState* sampler) {
  device->SetTexture(stage, texture ? texture->GetDeviceTexture() : nullptr);
  device->SetSamplerState(stage, sampler);
}

// After a draw into its own context: the context below is applied again whatever its depth
// (applying skips a context still marked applied at depth 1, and the draw's target, viewport
// and matrices would stay for what draws or culls next); without one the renderer's view and
// projection go back to what they were before the draw.
void RestoreContextBelow(RX3_Renderer& renderer, const mth::Matrix44& view, const mth::Matrix44& projection) {
  // The pop has to come first, so that GetContext reports the context below, or null when the
  // draw's own context was the only one.
  renderer.PopContext();
  if (renderer.GetContext()) renderer.ApplyContext();
  else renderer.UpdateViewMatrices(view, projection);
}

// Turns a pixel position into a share of the frame, for example 320 of 1280 gives 0.25. A size
// below 1, as after ReleaseTextures, gives 0 instead of a division by zero.
f32 PlayerFraction(s32 value, s32 size) { return size < 1 ? 0.0f : static_cast<f32>(value) / static_cast<f32>(size); }

}  // namespace

RX3_PlayerVideoRenderer* RX3_PlayerVideoRenderer::Create() {
  RX3_PlayerVideoRenderer* renderer = new RX3_PlayerVideoRenderer();
  if (!renderer) return nullptr;
  if (!renderer->Init()) {
    delete renderer;
    return nullptr;
  }
  return renderer;
}

RX3_PlayerVideoRenderer::RX3_PlayerVideoRenderer() {
  m_Matrix.SetIdentity();
  m_TargetWrapper.SetFlags(RX3_kTexSharedTarget);
}

RX3_PlayerVideoRenderer::~RX3_PlayerVideoRenderer() {
  ReleaseTextures();
  DropTechniques();
}

bool RX3_PlayerVideoRenderer::Init() {
  // Gives up an earlier hold so that a second Init does not count this instance twice. It must run
  // before the guard below is taken: DropTechniques locks the same mutex, which is not recursive.
  DropTechniques();
  std::lock_guard<std::mutex> guard(g_PlayerTechniqueLock);
  PlayerTechniques& t = g_PlayerTechniques;
  if (t.references++ == 0) {
    ++t.loads;
    const GRD_EffectID effect(kPlayerEffect);
    t.effect = effect;
    bool complete = effect != GRD_EffectID::kNone;
    for (u32 i = 0; i < kTechniqueCount; ++i) {
      t.techniques[i] = GRD_TechniqueID(effect, kPlayerTechniqueNames[i]);
      if (t.techniques[i] == GRD_TechniqueID::kNone) complete = false;
    }
    if (!complete) {
      // Takes the count back, so the next Init sees 0 again and retries the load.
      // m_HoldsTechniques stays 0, so the destructor will not drop a hold that was never gained.
      --t.references;
      return false;
    }
  }
  m_HoldsTechniques = 1;
  return true;
}

void RX3_PlayerVideoRenderer::DropTechniques() {
  if (!m_HoldsTechniques) return;
  std::lock_guard<std::mutex> guard(g_PlayerTechniqueLock);
  if (g_PlayerTechniques.references) --g_PlayerTechniques.references;
  m_HoldsTechniques = 0;
}

u32 RX3_PlayerVideoRenderer::GetTechniqueReferences() { return g_PlayerTechniques.references; }
u8 RX3_PlayerVideoRenderer::GetTechniqueEffect() { return g_PlayerTechniques.effect; }
u8 RX3_PlayerVideoRenderer::GetTechniqueId(u32 which) {
  // An index past the table yields the "none" id rather than a read out of bounds.
  return which < kTechniqueCount ? g_PlayerTechniques.techniques[which] : u8(GRD_TechniqueID::kNone);
}
u32 RX3_PlayerVideoRenderer::GetTechniqueLoadCount() { return g_PlayerTechniques.loads; }

void RX3_PlayerVideoRenderer::SetColourMultiplier(f32 red, f32 green, f32 blue, f32 alpha) {
  m_Colour[0] = red;
  m_Colour[1] = green;
  m_Colour[2] = blue;
  m_Colour[3] = alpha;
}

// Both rects are kept in frame pixels and become fractions only in Draw. Elements 0 and 2 are
// divided by the width, 1 and 3 by the height: {320, 180, 960, 540} in a 1280x720 frame becomes
// 0.25, 0.25, 0.75, 0.75.
void RX3_PlayerVideoRenderer::SetRect0(const s32 rect[4]) { std::memcpy(m_Rect0, rect, sizeof(m_Rect0)); }
void RX3_PlayerVideoRenderer::GetRect0(s32 rect[4]) const { std::memcpy(rect, m_Rect0, sizeof(m_Rect0)); }
void RX3_PlayerVideoRenderer::SetRect1(const s32 rect[4]) { std::memcpy(m_Rect1, rect, sizeof(m_Rect1)); }
void RX3_PlayerVideoRenderer::GetRect1(s32 rect[4]) const { std::memcpy(rect, m_Rect1, sizeof(m_Rect1)); }

bool RX3_PlayerVideoRenderer::Present() {
  DrawToTexture(nullptr);
  return true;
}

bool RX3_PlayerVideoRenderer::SetFormat(u32, u32 width, u32 height, u32 kind, bool allocate) {
  // Asking again for the current kind and size keeps the planes and any frame already waiting.
  if (m_Ready && kind == m_Kind && static_cast<s32>(width) == m_Width && static_cast<s32>(height) == m_Height)
    return true;
  // Runs before the arguments are checked, so a rejected format also leaves the renderer without
  // planes and not ready.
  ReleaseTextures();
  const u32 layout = PlayerLayoutOfKind(kind);
  if (!layout || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
  m_Kind = kind;
  m_Width = static_cast<s32>(width);
  m_Height = static_cast<s32>(height);
  m_Layout = layout;
  if (allocate) {
    const PlayerLayoutSpec& spec = kPlayerLayouts[layout];
    for (u32 b = 0; b < kBuffers; ++b)
      for (u32 i = 0; i < spec.count; ++i) {
        const PlayerPlaneSpec& p = spec.planes[i];
        // Half-size planes round up so an odd last column or row still has chroma: a width of 641
        // gives 321.
        const u32 w = p.half ? (width + 1) / 2 : width, h = p.half ? (height + 1) / 2 : height;
        if (!CreatePlane(b, p.plane, w, h, p.format)) {
          ReleaseTextures();
          return false;
        }
      }
  }
  m_Ready = 1;
  return true;
}

// Replaces whatever the slot held and leaves the new plane locked, with its size, texel pointer
// and pitch in m_Tables. Callers keep width and height within 0xFFFF, because the descriptor
// stores them in 16 bits.
bool RX3_PlayerVideoRenderer::CreatePlane(u32 buffer, u32 plane, u32 width, u32 height, u32 format) {
  DestroyPlane(buffer, plane);
  GRD_TextureDesc desc = {kPlaneTextureFlags, static_cast<u16>(width), static_cast<u16>(height),
                          (format << 21) | kPlaneFormatBits, 0};
  GRD_Texture* device = GRD_CreateTexture(&desc);
  if (!device) return false;
  RX3_Texture* texture = new RX3_Texture();
  if (!texture) {
    device->Release();
    return false;
  }
  texture->SetDeviceTexture(device);
  m_Textures[buffer][plane] = texture;
  void* texels = nullptr;
  u32 pitch = 0;
  if (!texture->Lock(&texels, &pitch, 0, 0, 0)) {
    // The texture is already in its slot here, so DestroyPlane can clean up; the flag is still
    // false and no unlock is attempted.
    DestroyPlane(buffer, plane);
    return false;
  }
  m_Locked[buffer][plane] = true;
  m_Tables[buffer][plane] = {width, height, static_cast<u8*>(texels), pitch};
  return true;
}

void RX3_PlayerVideoRenderer::DestroyPlane(u32 buffer, u32 plane) {
  // A reference to the slot, so that setting it to null below clears the array entry and not a
  // copy.
  RX3_Texture*& texture = m_Textures[buffer][plane];
  if (texture) {
    if (m_Locked[buffer][plane]) texture->Unlock();
    delete texture;
    texture = nullptr;
  }
  m_Locked[buffer][plane] = false;
  m_Tables[buffer][plane] = {};
}

// Creates a single plane for a caller that fills it directly. The outputs are cleared first, so a
// failed call leaves null and 0. The returned pointer serves only until the plane is unlocked,
// which Draw and EndUpload do.
bool RX3_PlayerVideoRenderer::CreatePlaneTexture(u8** texels, u32* pitch, u32 buffer, u32 plane, u32 width,
                                                 u32 height) {
  if (texels) *texels = nullptr;
  if (pitch) *pitch = 0;
  if (buffer >= kBuffers || plane >= kPlanes || !width || !height || width > 0xFFFF || height > 0xFFFF) return false;
  if (!CreatePlane(buffer, plane, width, height, kLumaFormat)) return false;
  if (texels) *texels = m_Tables[buffer][plane].texels;
  if (pitch) *pitch = m_Tables[buffer][plane].pitch;
  return true;
}

void RX3_PlayerVideoRenderer::ReleaseTextures() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  // Walks every slot rather than those of the current layout, since CreatePlaneTexture can fill
  // any of them.
  for (u32 b = 0; b < kBuffers; ++b)
    for (u32 p = 0; p < kPlanes; ++p) DestroyPlane(b, p);
  if (renderer) renderer->UnlockRenderer();
  m_Kind = 1;
  m_Ready = m_HasFrame = m_NewFrame = 0;
  m_ReadyBuffer = 0;
  m_Width = m_Height = 0;
}

void RX3_PlayerVideoRenderer::SetReadyBuffer(u32 buffer) {
  m_ReadyBuffer = buffer % kBuffers;
  // m_HasFrame lasts until ReleaseTextures, so DrawToScreen can repeat a frame. m_NewFrame is
  // cleared by Draw, so DrawToTexture skips a frame that has already been drawn.
  m_NewFrame = m_HasFrame = 1;
}

void RX3_PlayerVideoRenderer::LockBuffer(u32 buffer) {
  for (u32 p = 0; p < kPlanes; ++p) {
    RX3_Texture* texture = m_Textures[buffer][p];
    // Planes already locked are passed over, which makes repeated calls harmless. If a lock fails,
    // the texel pointer stays null from the last unlock and UploadPlanes skips that plane.
    if (!texture || m_Locked[buffer][p]) continue;
    void* texels = nullptr;
    u32 pitch = 0;
    if (!texture->Lock(&texels, &pitch, 0, 0, 0)) continue;
    m_Locked[buffer][p] = true;
    m_Tables[buffer][p].texels = static_cast<u8*>(texels);
    m_Tables[buffer][p].pitch = pitch;
  }
}

void RX3_PlayerVideoRenderer::UnlockBuffer(u32 buffer) {
  for (u32 p = 0; p < kPlanes; ++p) {
    if (!m_Textures[buffer][p] || !m_Locked[buffer][p]) continue;
    m_Textures[buffer][p]->Unlock();
    m_Locked[buffer][p] = false;
    m_Tables[buffer][p].texels = nullptr;
  }
}

// Locks the buffer that is not being shown and returns its plane table for writing. Call EndUpload
// before SetReadyBuffer: EndUpload works out the buffer from m_ReadyBuffer again. With buffer 0
// ready this locks 1, and switching to 1 first would make EndUpload unlock 0.
RX3_PlayerVideoRenderer::PlaneEntry* RX3_PlayerVideoRenderer::BeginUpload() {
  const u32 buffer = m_ReadyBuffer ^ 1;
  LockBuffer(buffer);
  return m_Tables[buffer];
}

void RX3_PlayerVideoRenderer::EndUpload() { UnlockBuffer(m_ReadyBuffer ^ 1); }

// Copies a whole frame into the buffer not being shown. The frame is not drawn until
// SetReadyBuffer names that buffer.
void RX3_PlayerVideoRenderer::UploadPlanes(const SourcePlane planes[kPlanes]) {
  const u32 buffer = m_ReadyBuffer ^ 1;
  LockBuffer(buffer);
  for (u32 p = 0; p < kPlanes; ++p) {
    const PlaneEntry& entry = m_Tables[buffer][p];
    const SourcePlane& source = planes[p];
    RX3_Texture* texture = m_Textures[buffer][p];
    if (!texture || !entry.texels || !source.pixels) continue;
    // Only what both the source and the locked level hold is copied.
    const u32 bytesPerPixel = std::max(1u, TextureFormatBitsPerPixel(texture->GetFormat()) / 8);
    const u32 rows = std::min(source.height, static_cast<u32>(texture->GetHeight()));
    // Capped by both pitches so a row never runs into the next. A 1920-wide source with pitch
    // 1920, going into a 1280-wide plane of one byte per pixel with pitch 1536, copies 1280 bytes.
    const u32 bytes = std::min({std::min(source.width, static_cast<u32>(texture->GetWidth())) * bytesPerPixel,
                                entry.pitch, source.pitch});
    for (u32 row = 0; row < rows; ++row)
      std::memcpy(entry.texels + static_cast<size_t>(row) * entry.pitch,
                  source.pixels + static_cast<size_t>(row) * source.pitch, bytes);
  }
  UnlockBuffer(buffer);
}

void RX3_PlayerVideoRenderer::SetPlaneTables(const u32 tables[2][8]) {
  // Each table holds the first two entries: {width, height, texel word, pitch}.
  for (u32 b = 0; b < kBuffers; ++b)
    for (u32 e = 0; e < 2; ++e) {
      // The texel word, at e * 4 + 2, is passed over, so the pointer from the last lock stays.
      // Entry 1 takes words 4, 5 and 7.
      PlaneEntry& entry = m_Tables[b][e];
      entry.width = tables[b][e * 4];
      entry.height = tables[b][e * 4 + 1];
      entry.pitch = tables[b][e * 4 + 3];
    }
}

// Draws the ready buffer into whatever target and viewport the caller has applied; flip selects
// the flipped technique for the plane layouts.
void RX3_PlayerVideoRenderer::Draw(bool flip) {
  GRD_Device* device = GRD_GetDevice();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!device) return;
  device->SetCullMode(0);
  device->SetDepthStencilState(PlayerDepthState(device));
  device->SetBlendState(device->GetDefaultBlendState());
  const u32 buffer = m_ReadyBuffer;
  // The planes must be unlocked before the device samples them; LockBuffer after the quad brings
  // the texel pointers back.
  UnlockBuffer(buffer);

  RX3_Texture* const* planes = m_Textures[buffer];
  GRD_SamplerState* sampler = PlayerSampler(device);
  const PlayerTechniques& t = g_PlayerTechniques;
  u32 chromaWidth = 0;
  switch (m_Layout) {
    case 2:
    case 3: {
      const u32 which = m_Layout == 2 ? (flip ? kYCrCbFlip : kYCrCb) : (flip ? kYCrCbAFlip : kYCrCbA);
      device->BindTechnique(t.effect, t.techniques[which], 0, 0, 0, 0);
      PlayerBindPlane(device, 0, planes[0], sampler);
      // Stages do not follow slot order: stage 1 takes plane 2 and stage 2 takes plane 1. Binding
      // them by index would swap the two chroma planes.
      PlayerBindPlane(device, 1, planes[2], sampler);
      PlayerBindPlane(device, 2, planes[1], sampler);
      if (m_Layout == 3) PlayerBindPlane(device, 3, planes[3], sampler);
      chromaWidth = m_Tables[buffer][1].width;
      break;
    }
    case 4:
      device->BindTechnique(t.effect, t.techniques[flip ? kL8UV8Flip : kL8UV8], 0, 0, 0, 0);
      PlayerBindPlane(device, 0, planes[0], sampler);
      PlayerBindPlane(device, 1, planes[4], sampler);
      chromaWidth = m_Tables[buffer][4].width;
      break;
    default:
      // One colour texture: the renderer's copy technique draws it.
      if (renderer) device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCopyTechnique(), 0, 0, 0, 0);
      PlayerBindPlane(device, 0, planes[0], sampler);
      break;
  }
  const f32 lumaWidth = static_cast<f32>(m_Tables[buffer][0].width);
  // Corrects for chroma that is not exactly half the luma width: 1280 with 640 gives 1.0, 641 with
  // 321 gives about 0.998. The single-texture layout has no chroma width and gets 0.
  const f32 ratio[4] = {chromaWidth ? lumaWidth / (2.0f * static_cast<f32>(chromaWidth)) : 0.0f, 0.0f, 0.0f, 0.0f};
  device->SetVertexShaderConstants(0, ratio, 1);
  const f32 rects[8] = {PlayerFraction(m_Rect0[0], m_Width), PlayerFraction(m_Rect0[1], m_Height),
                        PlayerFraction(m_Rect0[2], m_Width), PlayerFraction(m_Rect0[3], m_Height),
                        PlayerFraction(m_Rect1[0], m_Width), PlayerFraction(m_Rect1[1], m_Height),
                        PlayerFraction(m_Rect1[2], m_Width), PlayerFraction(m_Rect1[3], m_Height)};
  device->SetVertexShaderConstants(1, rects, 2);
  device->SetPixelShaderConstants(3, m_Colour, 1);
  RX3_DrawFullScreenQuad();
  LockBuffer(buffer);
  m_NewFrame = 0;
}

void RX3_PlayerVideoRenderer::DrawToScreen(const RenderViewRecord& view) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  if (!m_Ready || !m_HasFrame || !renderer || !device) return;
  // Two bits choose the output: 0 is the back buffer, 1 to 3 are secondary outputs 0 to 2. Flags
  // of 0x80 give 2, hence secondary output 1.
  const u32 output = (view.flags >> 6) & 3;
  GRD_Texture* target = nullptr;
  if (output) target = device->GetSecondaryOutputTarget(output - 1);
  else if (renderer->GetBackBufferColor()) target = renderer->GetBackBufferColor()->GetDeviceTexture();
  if (!target) return;
  m_TargetWrapper.SetDeviceTexture(target);
  // Copied before the push, because applying the new context can replace the renderer's matrices
  // and RestoreContextBelow may need the old ones.
  const mth::Matrix44 savedView = renderer->GetViewMatrix(), savedProjection = renderer->GetProjectionMatrix();
  RX3_RenderContext* context = renderer->PushContextCopy();
  context->SetColorTarget(0, &m_TargetWrapper, 0, 0);
  const RX3_Viewport& rect = view.viewport;
  // Negative values are clamped before the cast, since -8 as unsigned would become 4294967288.
  context->SetViewport(static_cast<u32>(std::max(0, rect.left)), static_cast<u32>(std::max(0, rect.top)),
                       static_cast<u32>(std::max(0, rect.width)), static_cast<u32>(std::max(0, rect.height)), 0.0f,
                       1.0f);
  renderer->ApplyContext();
  Draw(true);
  RestoreContextBelow(*renderer, savedView, savedProjection);
}

void RX3_PlayerVideoRenderer::DrawToTexture(RX3_Texture* texture) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Without a texture there is nothing to draw into.
  if (!m_Ready || !m_HasFrame || !m_NewFrame || !texture || !texture->GetDeviceTexture() || !renderer) return;
  const mth::Matrix44 savedView = renderer->GetViewMatrix(), savedProjection = renderer->GetProjectionMatrix();
  RX3_RenderContext* context = renderer->PushContext();
  context->SetColorTarget(0, texture, 0, 0);
  context->SetViewport(0, 0, texture->GetWidth(), texture->GetHeight(), 0.0f, 1.0f);
  mth::Matrix44 identity, projection;
  identity.SetIdentity();
  // Maps the unit square onto the whole target, independent of the matrices in use before the
  // draw.
  projection.SetOrthographic(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
  context->SetViewProjection(identity, projection);
  renderer->ApplyContext();
  Draw(false);
  RestoreContextBelow(*renderer, savedView, savedProjection);
  ++m_TextureDraws;
  m_LastTextureDrawn = texture;
}
