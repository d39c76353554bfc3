// The renderer object's device side: device resources, the window and back-buffer targets,
// scene begin and end, clears, present and captures, texture read-back and copies, and the
// renderer's settings and callback lists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_displaymodelist.h"
#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_mattemplatemanager.h"
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_nearcameratexturetracker.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"

u32 WhiteAmbientOption = 0;

namespace {

// The screen layout as BeginScene found it; EndScene puts it back.
RX3_ScreenLayout g_PreviousLayout;

constexpr u32 kTextureStages = 16;

bool IsTenBitFormat(u32 code) { return code == 15 || code == 28 || code == 29; }

bool HasDeviceObject(const RX3_Texture* texture) {
  return texture && texture->GetDeviceTexture() && texture->GetDeviceTexture()->m_Object;
}

}  // namespace

// ---- device resources ----

s32 RX3_Renderer::InitDeviceResources(void* window, u32, u32 threaded) {
  // 1. Frame machinery (the events and view arrays live with the renderer).
  SetThreaded(threaded != 0);
  if (!m_DefaultMaterialSet) m_DefaultMaterialSet = new RX3_MaterialSet(1.0f, nullptr, true);
  if (m_BufferIndex.load() < 0) CreateCommandLists();
  // 2. The device.
  m_Device = GRD_GetDevice();
  if (!m_Device || (m_Device->GetFlags() & GRD_Device::kFlagNoHardware)) {
    m_Device = nullptr;
    return 0;
  }
  // 3. The screen layout takes the back buffer's size; MSAA follows the device.
  const GRD_DeviceSettings& settings = m_Device->GetSettings();
  RX3_Screen->backBufferWidth = settings.width;
  RX3_Screen->backBufferHeight = settings.height;
  RX3_Viewport& main = RX3_Screen->mainViewport;
  main.left = main.top = 0;
  main.width = static_cast<s32>(settings.width);
  main.height = static_cast<s32>(settings.height);
  main.UpdateCentre();
  m_MsaaSamples = settings.multisampleCount == 2 || settings.multisampleCount == 4 ? settings.multisampleCount : 0;
  // 4. The global shader defines.
  LookUpGlobalDefines();
  // 5. The main window; a lost device queues the refresh of the environment cubes.
  m_Window = window;
  m_WindowRecords[0].handle = window;
  m_Device->RegisterResetCallbacks(
      [](void* user, u32) {
        if (RX3_EnvCubeCache* cubes = static_cast<RX3_Renderer*>(user)->GetEnvCubeCache()) cubes->PushRefresh();
      },
      nullptr, this, 0);
  // 6. The render-target pool, the display-mode list, the environment cube cache and the
  //    vertex-format cache.
  if (!m_Pool) m_Pool = new RX3_RenderTargetPool();
  if (!m_VertexFormats) m_VertexFormats = new RX3_VertexFormatCache();
  if (!m_DisplayModes) {
    m_DisplayModes = new RX3_DisplayModeList();
    m_DisplayModes->Enumerate();
    m_DisplayModes->Publish();
  }
  m_Pool->Init();
  if (!m_EnvCubes) {
    m_EnvCubes = new RX3_EnvCubeCache(m_Pool);
    m_EnvCubes->CreateSlots();
  }
  // 7. The state cache's defaults (the device keeps its own capabilities).
  ResetDevice();
  // 8. The base pass.
  if (!CreateBasePass()) return 0;
  // 9. The shared state presets, raster states with depth-stencil preset 1/0, the dynamic
  //    buffers, the 2D renderer and the base pass's shaders.
  if (!CreateStatePresets()) return 0;
  ResetRasterStates(0, 1, 0);
  m_DynamicBuffer.CreateBuffers();
  if (!m_ParticleVertices) m_ParticleVertices = new RX3_ParticleVertexBuffer(RX3_ParticleVertexBuffer::kDefaultSize);
  m_ParticleVertices->CreateBuffers();
  // The particle systems' shared quad indices, for 1000 quads until a system needs more.
  RX3_ParticleSystem::CreateQuadIndexElement(RX3_ParticleSystem::kCapacityLimit);
  RX3_GetMatrixPalette().CreateDeviceObjects();
  if (!m_NearCameraTracker) m_NearCameraTracker = new RX3_NearCameraTextureTracker();
  if (!Create2DRenderer()) return 0;
  if (!m_BasePass->IsInitialised()) m_BasePass->Init();
  m_BasePass->InitShaders();
  // The draw executor's depth pre-pass and shadow-map techniques and its two samplers:
  // without them every shadow caster would be drawn with no shadow-map shaders bound.
  if (GRD_DrawExecutor* executor = GRD_GetDrawExecutor()) {
    executor->InitTechniques();
    executor->CreateSamplers();
  }
  // 10. Built-in textures, geometry, declarations and samplers.
  if (!CreateBuiltinTextures() || !CreateGlobalGeometry() || !CreateVertexDeclarations() || !CreateSamplerPresets())
    return 0;
  // 11. The deferred pipeline, then the core/utils.fx techniques with the pipeline's
  //     lighting and HDR tables.
  if (!m_Pipeline) {
    m_Pipeline = new RX3_DeferredPipeline();
    m_Pipeline->CreateDefaultTextures();
  }
  InitCoreTechniques();
  m_DeviceResources = true;
  // 12. A clean frame state.
  ResetFrame();
  return 1;
}

void RX3_Renderer::ReleaseDeviceResources() {
  if (!m_DeviceResources) return;
  void (*const guard)(bool) = RX3_GetRendererSeams().deviceRelease;
  if (guard) guard(true);
  ReleaseDeviceResourcesHeld();
  if (guard) guard(false);
}

void RX3_Renderer::ReleaseDeviceResourcesHeld() {
  m_DeviceResources = false;
  if (m_Pipeline) m_Pipeline->ReleaseSizeTargets();
  delete m_Pipeline;  // gives its targets back to the pool
  m_Pipeline = nullptr;
  if (m_Pool) {
    m_Pool->Release(&m_ViewpointDepth);
    m_Pool->Release(&m_DrcColor);
    m_Pool->Release(&m_DrcDepth);
    for (RX3_Texture*& target : m_OffscreenTargets) m_Pool->Release(&target);
  }
  if (m_Renderer2D) m_Renderer2D->Release();
  DeleteVertexDeclarations();
  delete m_NearCameraTracker;  // withdraws its members' needs
  m_NearCameraTracker = nullptr;
  delete m_EnvCubes;  // gives its cubes back to the pool
  m_EnvCubes = nullptr;
  if (m_Pool) {
    ReleaseBackBufferTargets();
    ReleaseBackBufferCopy();
    m_Pool->Flush();
    ReleaseBuiltinTextures();
    FreeGlobalGeometry();
    m_DynamicBuffer.ReleaseBuffers();
    delete m_ParticleVertices;  // drops its references on both buffers
    m_ParticleVertices = nullptr;
    RX3_ParticleSystem::FreeQuadIndexElement();
    RX3_GetMatrixPalette().ReleaseDeviceObjects();
    delete m_DisplayModes;
    m_DisplayModes = nullptr;
    m_Pool->Flush();
  }
  ReleaseSamplerPresets();
  ReleaseStatePresets();
}

void RX3_Renderer::ResetDevice() {
  if (m_Device) m_Device->ResetStateCache();
}

void RX3_Renderer::RestoreDefaultTargets() {
  if (m_Device) m_Device->BindTargetSet(&m_Device->GetDefaultTargetSet(), 0);
}

// ---- window and back-buffer targets ----

s32 RX3_Renderer::PrepareWindow(u32 windowIndex) {
  // Without a device (before the display surface exists) there is nothing to check.
  if (!m_Device) return 1;
  WindowRecord& record = m_WindowRecords[windowIndex % kMaxWindows];
  void* window = record.handle ? record.handle : m_Window;
  // A window that is gone (closed at the end of a run) is not drawn, windowed or full
  // screen: a full-screen device would otherwise count it as inactive and sleep.
  if (RX3_GetRendererSeams().isWindow && !RX3_GetRendererSeams().isWindow(window)) return 0;
  if (!m_Device->TestAndReset(false)) return 0;
  m_Device->SetWindow(window);
  const GRD_DeviceSettings& settings = m_Device->GetSettings();
  u32 width = 0, height = 0;
  if (!m_Device->IsWindowed()) {
    width = settings.width;
    height = settings.height;
  } else if (!RX3_GetRendererSeams().clientSize || !RX3_GetRendererSeams().clientSize(window, &width, &height)) {
    width = m_Device->GetDisplayWidth();
    height = m_Device->GetDisplayHeight();
  }
  if (width == 0 || height == 0) return 0;
  // The record holds the client size of every frame drawn, also when it is the back buffer's
  // (the scripts' camera ratio reads it).
  const bool clientChanged = width != record.width || height != record.height;
  record.width = width;
  record.height = height;
  if (width != RX3_Screen->backBufferWidth || height != RX3_Screen->backBufferHeight) {
    LockRenderer();
    for (u32 stage = 0; stage < kTextureStages; ++stage) m_Device->SetTexture(stage, nullptr);
    const bool tooSmall = width > settings.width || height > settings.height;
    ReleaseBackBufferTargets();
    // Everything that keeps a pool target across frames gives it back before the flush
    // frees the pool's textures.
    if (m_Pipeline) m_Pipeline->ReleaseSizeTargets();
    if (m_EnvCubes) m_EnvCubes->ReleaseAll();
    if (m_Pool) m_Pool->Flush();
    RX3_TextureTable::ReleaseSharedDeviceTextures();
    RX3_Screen->backBufferWidth = width;
    RX3_Screen->backBufferHeight = height;
    RX3_Viewport& main = RX3_Screen->mainViewport;
    main.left = main.top = 0;
    main.width = static_cast<s32>(width);
    main.height = static_cast<s32>(height);
    main.UpdateCentre();
    if (m_EnvCubes) m_EnvCubes->MarkAllForRefresh();
    m_Device->SetDisplaySize(width, height);
    if (clientChanged && m_EngineArg == 0)
      for (u32 i = 0; i < m_ResizeCount; ++i)
        m_ResizeCallbacks[i].callback(m_ResizeCallbacks[i].argument, width, height);
    if (tooSmall) m_Device->TestAndReset(true);
    UnlockRenderer();
  }
  SetupBackBufferTargets();
  return 1;
}

void RX3_Renderer::SetupBackBufferTargets() {
  if ((m_FlagByte & kFlagNoBackBufferTargets) || !m_Pool) return;
  const u32 width = RX3_Screen->backBufferWidth;
  const u32 height = RX3_Screen->backBufferHeight;
  u32 format = 0;
  u32 extra = 0x100000;
  if (m_Hdr && !m_ForwardMode && !(m_Device->GetFlags() & GRD_Device::kFlagLinearColour)) {
    format = 15;
    extra = 0;
  }
  if (format != m_ColorFormat) {
    // Everything drawn with the old format must be rebuilt.
    PushFrameCounterCommand();
    if (m_EnvCubes) m_EnvCubes->MarkAllForRefresh();
    if (m_BackBufferColor) m_Pool->Release(&m_BackBufferColor);
    m_BackBufferColor = m_Pool->Acquire("backbufferColorBuffer", 0, width, height, format, extra | 0x10000, nullptr,
                                        0, 1, 1, 0);
    m_ColorFormat = format;
  }
  if (!m_BackBufferDepth)
    m_BackBufferDepth = m_Pool->Acquire("backbufferDepthBuffer", 0, width, height, m_MsaaSamples ? 8 : 13, 0x12000,
                                        nullptr, 0, 1, 1, 0);
  if (m_MsaaSamples) {
    const u32 msaa = m_MsaaSamples == 2 ? 0x100 : 0x200;
    if (!m_MsaaColor || m_MsaaColor == m_BackBufferColor)
      m_MsaaColor = m_Pool->Acquire("MSAAColorBuffer", 0, width, height, 0, msaa | 0x10000, nullptr, 0, 1, 1, 0);
    if (!m_MsaaDepth || m_MsaaDepth == m_BackBufferDepth)
      m_MsaaDepth = m_Pool->Acquire("MSAADepthBuffer", 0, width, height, 13, msaa | 0x12000, nullptr, 0, 1, 1, 0);
  } else {
    m_MsaaColor = m_BackBufferColor;
    m_MsaaDepth = m_BackBufferDepth;
  }
}

void RX3_Renderer::ReleaseBackBufferTargets() {
  if (m_Pool) {
    if (m_MsaaColor && m_MsaaColor != m_BackBufferColor) m_Pool->Release(&m_MsaaColor);
    if (m_MsaaDepth && m_MsaaDepth != m_BackBufferDepth) m_Pool->Release(&m_MsaaDepth);
    m_Pool->Release(&m_BackBufferColor);
    m_Pool->Release(&m_BackBufferDepth);
  }
  m_BackBufferColor = m_BackBufferDepth = m_MsaaColor = m_MsaaDepth = nullptr;
  m_ColorFormat = ~0u;
}

void RX3_Renderer::CopyBackBuffer() {
  RX3_RenderContext* context = GetCurrentContext();
  if (!m_Pool || !context || !context->colorTargets[0]) return;
  if (!m_BackBufferCopy) {
    const RX3_Viewport& main = RX3_Screen->mainViewport;
    m_BackBufferCopy = m_Pool->Acquire("RenderTargetID_CopyBackBuffer", 0, static_cast<u32>(main.width),
                                       static_cast<u32>(main.height), 0, 0x10000, nullptr, 0, 1, 1, 0);
  }
  CopyTexture(context->colorTargets[0], m_BackBufferCopy, 0, 0, 0, 0);
  ApplyContextIfNeeded(1, 1);
}

void RX3_Renderer::ReleaseBackBufferCopy() {
  if (m_Pool && m_BackBufferCopy) m_Pool->Release(&m_BackBufferCopy);
  m_BackBufferCopy = nullptr;
}

// ---- scenes ----

void RX3_Renderer::BeginScene() {
  ++m_SceneCounter;
  RX3_TextureTable::ClearSourcesUpdated();
  // Kinds whose shader was not known yet are looked up again before anything is drawn.
  if (m_MatTemplateManager) m_MatTemplateManager->ResolvePending();
  g_PreviousLayout = *RX3_Screen;
  if (!m_Device) return;
  // Last frame's occlusion queries go back to the device's pool.
  m_Device->RecycleQueries();
  m_Device->BeginScene();
  if (m_ClearOnBegin && m_BackBufferColor) {
    // A depth target the device could not make is left out (a set with it would bind
    // nothing), and then only colour is cleared.
    const bool depth = HasDeviceObject(m_BackBufferDepth);
    RX3_RenderContext* context = PushContext();
    context->SetColorTarget(0, m_BackBufferColor, 0, 0);
    context->SetDepthTarget(depth ? m_BackBufferDepth : nullptr);
    ApplyContext();
    Clear(depth ? kClearColour | kClearDepth | kClearStencil : kClearColour, m_ClearOnBeginColor);
    // With MSAA the views draw into the MSAA targets and resolve them into the back buffer:
    // those are cleared too, or the resolve would bring back what they held.
    if (m_MsaaColor && m_MsaaColor != m_BackBufferColor) {
      const bool msaaDepth = HasDeviceObject(m_MsaaDepth);
      context->SetColorTarget(0, m_MsaaColor, 0, 0);
      context->SetDepthTarget(msaaDepth ? m_MsaaDepth : nullptr);
      ApplyContext();
      Clear(msaaDepth ? kClearColour | kClearDepth | kClearStencil : kClearColour, m_ClearOnBeginColor);
    }
    PopContext();
  }
}

bool RX3_Renderer::Create2DRenderer() { return m_Renderer2D && m_Renderer2D->Init(); }

void RX3_Renderer::EndScene() {
  // The layout the frame began with comes back; it is written only when the frame changed
  // it, since other threads read its display size without the renderer's lock.
  if (std::memcmp(RX3_Screen, &g_PreviousLayout, sizeof(RX3_ScreenLayout)) != 0) *RX3_Screen = g_PreviousLayout;
  if (m_Renderer2D) m_Renderer2D->NextVertexBuffer();
  if (m_Device && !(m_Device->GetFlags() & GRD_Device::kFlagRenderer)) RefreshFrameStatistics();
  m_DynamicBuffer.NextFrame();
  RX3_MatrixPaletteNextFrame();
  if (RX3_ParticleManager* particles = RX3_GetParticleManager()) particles->NextFrame();
  // Every view is drawn: the frame's batch objects are free again.
  if (m_Batcher) m_Batcher->ReturnAll();
  if (!m_Device) return;
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  const GRD_Viewport viewport = {static_cast<u16>(main.left), static_cast<u16>(main.top), static_cast<u16>(main.width),
                                 static_cast<u16>(main.height), 0.0f, 1.0f};
  if (!m_PresentSuppressed) {
    // The colour back-buffer target goes to the screen.
    m_Device->BindTargetSet(nullptr, 0);
    m_Device->BindTechnique(m_UtilsEffect, m_CopyTechnique, 0, 0, 0, 0);
    m_Device->SetCullMode(0);
    if (main.left != 0 || main.top != 0) {
      const GRD_Viewport screen = {0, 0, static_cast<u16>(RX3_Screen->backBufferWidth),
                                   static_cast<u16>(RX3_Screen->backBufferHeight), 0.0f, 1.0f};
      m_Device->SetViewport(screen);
      Clear(kClearColour, 0xff000000u);
    }
    m_Device->SetViewport(viewport);
    m_Device->SetTexture(0, m_BackBufferColor ? m_BackBufferColor->GetDeviceTexture() : nullptr);
    DrawScreenQuad(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
  }
  m_Device->SetViewport(viewport);
  m_Device->EndScene();
}

void RX3_Renderer::RefreshFrameStatistics() {
  // Each refresh counts the device's frame statistics since the previous one: one whole
  // frame, from one scene end to the next. The first only starts the count.
  if (m_StatisticsStarted) {
    m_Statistics.deviceCalls += GRD_GetFrameDeviceCallCount();
    m_Statistics.drawCalls += GRD_GetFrameDrawCallCount();
    ++m_Statistics.frames;
  }
  m_StatisticsStarted = true;
  GRD_ResetDrawStats();
}

void RX3_Renderer::DrawScreenQuad(f32 x0, f32 y0, f32 x1, f32 y1, f32 u0, f32 v0, f32 u1, f32 v1, f32 depth) {
  if (!m_Device) return;
  const f32 constants[12] = {x1 - x0, y1 - y0, x0, y0, u1 - u0, v1 - v0, u0, v0, depth, 1.0f, 0.0f, 0.0f};
  m_Device->SetVertexShaderConstants(m_Device->GetQuadConstantRegister(), constants, 3);
  m_Device->SetQuadStreams();
  m_Device->DrawQuad();
}

// ---- present and captures ----

void RX3_Renderer::FinishFrame() {
  if (!m_Device) return;
  if (m_Capture.callback) {
    CaptureRequest capture = m_Capture;
    m_Capture = {};
    RX3_Texture* source = capture.target ? capture.target : m_BackBufferColor;
    GRD_Texture* device = source ? source->GetDeviceTexture() : nullptr;
    const u32 sourceWidth = device ? device->GetWidth() : 0;
    const u32 sourceHeight = device ? device->GetHeight() : 0;
    u32 width = std::min(capture.width, sourceWidth);
    u32 height = std::min(capture.height, sourceHeight);
    s32 x = capture.x == -1 ? static_cast<s32>((sourceWidth - width) / 2) : capture.x;
    s32 y = capture.y == -1 ? static_cast<s32>((sourceHeight - height) / 2) : capture.y;
    std::vector<u8> block;
    // A rectangle starting outside the source reads nothing.
    if (device && x >= 0 && y >= 0 && static_cast<u32>(x) < sourceWidth && static_cast<u32>(y) < sourceHeight) {
      width = std::min(width, sourceWidth - static_cast<u32>(x));
      height = std::min(height, sourceHeight - static_cast<u32>(y));
      std::vector<u8> whole(static_cast<size_t>(sourceWidth) * sourceHeight * 4);
      if (width && height && ReadTexture(source, whole.data(), sourceWidth * 4, sourceWidth, sourceHeight, 0, 0, false)) {
        block.resize(static_cast<size_t>(width) * height * 4);
        for (u32 row = 0; row < height; ++row)
          std::memcpy(&block[static_cast<size_t>(row) * width * 4],
                      &whole[(static_cast<size_t>(y) + row) * sourceWidth * 4 + static_cast<size_t>(x) * 4], width * 4);
      }
    }
    if (block.empty()) width = height = 0;
    m_Capture.outWidth = width;
    m_Capture.outHeight = height;
    capture.callback(block.empty() ? nullptr : block.data(), width, height, capture.target);
  } else if (m_UserCallback) {
    UserCallback callback = m_UserCallback;
    m_UserCallback = nullptr;
    callback(m_UserArgument);
  }
  if (!m_PresentSuppressed) {
    m_Device->EndFrame();
    m_PresentCount.fetch_add(1, std::memory_order_acq_rel);
  }
}

void RX3_Renderer::RequestCapture(s32 x, s32 y, u32 width, u32 height, RX3_Texture* target,
                                  CaptureCallback callback) {
  m_Capture = {x, y, width, height, 0, 0, target, callback};
}

// ---- clears ----

u32 RX3_Renderer::DeviceClearFlags(u32 flags) {
  u32 code = 0;
  const bool colour = (flags & kClearColour) != 0;
  const bool depth = (flags & kClearDepth) != 0;
  if (colour && depth) code = 63;
  else if (depth) code = 48;
  else if (colour) code = 15;
  if (flags & kClearStencil) code |= GRD_Device::kClearStencil;
  return code;
}

void RX3_Renderer::Clear(u32 flags, u32 colour) {
  const u32 code = DeviceClearFlags(flags);
  if (!code || !m_Device) return;
  // The device takes red first: A8B8G8R8.
  const u32 rgba = (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
  const u32 colours[4] = {rgba, rgba, rgba, rgba};
  m_Device->ClearTargets(code, colours, 1.0f, 0);
}

// ---- texture read-back and copies ----

bool RX3_Renderer::ReadTexture(RX3_Texture* texture, u8* destination, u32 pitch, u32 width, u32 height, u32 face,
                               u32 level, bool flip) {
  GRD_Texture* device = texture ? texture->GetDeviceTexture() : nullptr;
  if (!device || !destination || !m_Device) return false;
  const u32 levelWidth = std::max(1u, device->GetWidth() >> level);
  const u32 levelHeight = std::max(1u, device->GetHeight() >> level);
  width = std::clamp(width, 1u, levelWidth);
  height = std::clamp(height, 1u, levelHeight);
  const u32 code = GRD_TexCode(device->m_Desc.format);
  GRD_Texture* source = device;
  GRD_Texture* copy = nullptr;
  u32 lockLevel = level;
  u32 lockFace = face;
  if (device->m_Desc.flags & GRD_kTexRenderTarget) {
    GRD_TextureDesc desc = {GRD_kTexSystemMemory, static_cast<u16>(device->GetWidth()),
                            static_cast<u16>(device->GetHeight()), GRD_TexFormatWord(1, 1, 1, code), 0};
    copy = GRD_CreateTexture(&desc);
    if (!copy || !m_Device->ReadRenderTarget(device, copy, face)) {
      if (copy) copy->Release();
      return false;
    }
    source = copy;
    lockLevel = 0;
    lockFace = 0;
  }
  GRD_TextureLock lock = {};
  lock.level = static_cast<u8>(lockLevel);
  lock.face = static_cast<u8>(lockFace);
  lock.access = 0;
  bool done = false;
  if (source->Lock(&lock) && lock.data) {
    const u8* rows = static_cast<const u8*>(lock.data);
    for (u32 row = 0; row < height; ++row) {
      const u8* in = rows + static_cast<size_t>(row) * lock.rowPitch;
      u8* out = destination + static_cast<size_t>(flip ? height - 1 - row : row) * pitch;
      if (IsTenBitFormat(code)) {
        const u32 pixels = std::min(width, pitch / 4);
        for (u32 x = 0; x < pixels; ++x) {
          u32 p;
          std::memcpy(&p, in + x * 4, 4);
          const u32 converted = (((p >> 22) & 0xFF) << 16) | (((p >> 12) & 0xFF) << 8) | ((p >> 2) & 0xFF);
          std::memcpy(out + x * 4, &converted, 4);
        }
      } else {
        const u32 bytes = std::min(static_cast<u32>(static_cast<u64>(width) * RX3_FormatBitsPerPixel(code) / 8), pitch);
        std::memcpy(out, in, bytes);
      }
    }
    source->Unlock(&lock);
    done = true;
  }
  if (copy) copy->Release();
  return done;
}

void RX3_Renderer::CopyTexture(RX3_Texture* source, RX3_Texture* destination, u32 sourceLevel,
                               u32 destinationLevel, u32 sourceFace, u32 destinationFace) {
  GRD_Texture* from = source ? source->GetDeviceTexture() : nullptr;
  GRD_Texture* to = destination ? destination->GetDeviceTexture() : nullptr;
  if (!from || !to || !m_Device) return;
  if (to->m_Desc.flags & GRD_kTexRenderTarget) {
    RX3_RenderContext* context = PushContext();
    context->SetColorTarget(0, destination, destinationLevel, destinationFace);
    ApplyContext();
    m_Device->BindTechnique(m_UtilsEffect, m_CopyTechnique, 0, 0, 0, 0);
    m_Device->SetTexture(0, from);
    m_Device->SetCullMode(0);
    DrawScreenQuad(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    PopContext();
    return;
  }
  GRD_TextureLock lock = {};
  lock.level = static_cast<u8>(destinationLevel);
  lock.face = static_cast<u8>(destinationFace);
  lock.access = 1;
  if (!to->Lock(&lock) || !lock.data) return;
  const u32 width = std::max(1u, to->GetWidth() >> destinationLevel);
  const u32 height = std::max(1u, to->GetHeight() >> destinationLevel);
  ReadTexture(source, static_cast<u8*>(lock.data), lock.rowPitch, width, height, sourceFace, sourceLevel, false);
  to->Unlock(&lock);
}

// ---- settings ----

void RX3_Renderer::SetAmbientColor(u32 colour) {
  if (WhiteAmbientOption) colour = kWhiteAmbient;
  m_AmbientColor = colour;
  m_SecondAmbient = colour;
}

void RX3_Renderer::SetCaptureFlag(bool on) {
  if (on) m_RenderFlags |= kRenderSceneCapture;
  else m_RenderFlags &= ~kRenderSceneCapture;
  if (m_Device) m_Device->SetFlags(on ? GRD_Device::kFlagRenderer : 0, on ? 0 : GRD_Device::kFlagRenderer);
}

void RX3_Renderer::SetNoViewsFlag(bool on) {
  if (on) m_RenderFlags |= kRenderNoViews;
  else m_RenderFlags &= ~kRenderNoViews;
}

void RX3_Renderer::SetMirroredView(bool on) {
  const bool was = (m_FlagByte & kFlagMirroredView) != 0;
  if (was == on) return;
  SetFlagByte(on ? kFlagMirroredView : 0, on ? 0 : kFlagMirroredView);
  m_MirrorParity ^= 1;
}

bool RX3_Renderer::GetSceneBounds(mth::Vector3& min, mth::Vector3& max) const {
  if (m_SceneBoundsSet) {
    min = m_SceneMin;
    max = m_SceneMax;
    return true;
  }
  if (!m_VisibilityManager) return false;
  m_VisibilityManager->GetObjectBox(min, max);
  // an empty box keeps its inverted extremes
  return min.x <= max.x && min.y <= max.y && min.z <= max.z;
}

void RX3_Renderer::ApplyRenderParams(const RX3_RenderParams& params) {
  m_BackgroundColor = params.backgroundColor;
  SetAmbientColor(params.ambientColor);
  m_FarLimit = params.distances.values[4];
  SetFogDensity(params.fog);
  // The ambient-occlusion group: its switch word and intensity; the first word of the
  // second lighting block switches the background fill of the G-buffer's holes (and of
  // the forward path's targets).
  if (m_Pipeline) {
    m_Pipeline->SetLightingInt(params.lighting.word);
    m_Pipeline->SetLightingFloat(params.lighting.value);
    m_Pipeline->SetFillHoleSwitch(params.lighting2.word);
  }
}

void RX3_Renderer::SetFog(const RX3_FogParams& fog) {
  m_Fog = fog;
  m_FogOn = (fog.flags & RX3_FogParams::kFogOn) != 0;
  if (!m_FogOn || !m_Device) return;
  // Register 101 of both shader stages: vertex-fogged and pixel-fogged shaders read it.
  static const f32 kInverseLn2 = 1.0f / std::log(2.0f);
  const f32 density = std::max(fog.density, 0.01f);
  const f32 constant[4] = {-(density * 0.001f * kInverseLn2), 1.0f, 0.0f, 0.0f};
  m_Device->SetVertexShaderConstants(101, constant, 1);
  m_Device->SetPixelShaderConstants(101, constant, 1);
}

void RX3_Renderer::SetRenderParams(u32 viewport, const RX3_RenderParams& params) {
  // A counted copy: the block gives its references up when it is destroyed.
  if (viewport < kViewportBlocks && m_ViewportParams[viewport]) m_ViewportParams[viewport]->CopyFrom(params);
}

RX3_RenderParams* RX3_Renderer::GetCurrentViewportRecord() const {
  if (m_CurrentView >= 0) {
    const u32 list = m_Views[m_CollectIndex ^ 1][m_CurrentView].listIndex;
    if (list < kViewportBlocks) return m_ViewportParams[list];
  }
  return m_ViewportParams[0];
}

void RX3_Renderer::SetMainViewportFractions(f32 left, f32 bottom, f32 width, f32 height) {
  const s32 areaWidth = static_cast<s32>(RX3_Screen->backBufferWidth);
  const s32 areaHeight = static_cast<s32>(RX3_Screen->backBufferHeight);
  auto round = [](f32 x) { return static_cast<s32>(std::floor(x + 0.5f)); };
  RX3_Viewport& main = RX3_Screen->mainViewport;
  main.left = round(static_cast<f32>(areaWidth) * left);
  const s32 fromBottom = round(static_cast<f32>(areaHeight) * bottom);
  main.height = round(static_cast<f32>(areaHeight) * height);
  if (fromBottom + main.height > areaHeight) --main.height;
  main.top = areaHeight - main.height - fromBottom;
  main.width = round(static_cast<f32>(areaWidth) * width);
  if (main.left + main.width > areaWidth) --main.width;
  main.SizeView();
  main.UpdateCentre();
}

RX3_MaterialSet* RX3_Renderer::GetDefaultMaterialSet() {
  if (!m_DefaultMaterialSet) m_DefaultMaterialSet = new RX3_MaterialSet(1.0f, nullptr, true);
  if (m_DefaultMaterialSet->GetMaterialCount() == 0 && m_DefaultMaterialSet->SetMaterialCount(1)) {
    auto* material = new RX3_material_BasicOpaque();
    m_DefaultMaterialSet->SetMaterial(0, material);
    m_DefaultMaterialSet->UpdateFlags();
    // Its kind is resolved before the material builds its first packets.
    if (m_MatTemplateManager) m_MatTemplateManager->ResolvePending();
  }
  return m_DefaultMaterialSet;
}

// ---- callback lists ----

template <typename T>
void RX3_Renderer::GrowPairs(CallbackPair<T>*& pairs, u32 count, u32& capacity) {
  if (count < capacity) return;
  // 8 pairs at first, then a quarter more (at least one).
  const u32 grown = capacity == 0 ? 8 : capacity + std::max(1u, capacity / 4);
  auto* larger = new CallbackPair<T>[grown];
  for (u32 i = 0; i < count; ++i) larger[i] = pairs[i];
  delete[] pairs;
  pairs = larger;
  capacity = grown;
}

void RX3_Renderer::AddShutdownCallback(ShutdownCallback callback, void* argument) {
  if (!callback) return;
  GrowPairs(m_ShutdownCallbacks, m_ShutdownCount, m_ShutdownCapacity);
  m_ShutdownCallbacks[m_ShutdownCount++] = {callback, argument};
}

void RX3_Renderer::AddResizeCallback(ResizeCallback callback, void* object) {
  if (!callback) return;
  for (u32 i = 0; i < m_ResizeCount; ++i)
    if (m_ResizeCallbacks[i].callback == callback && m_ResizeCallbacks[i].argument == object) return;
  GrowPairs(m_ResizeCallbacks, m_ResizeCount, m_ResizeCapacity);
  m_ResizeCallbacks[m_ResizeCount++] = {callback, object};
}

void RX3_Renderer::RemoveResizeCallback(ResizeCallback callback, void* object) {
  for (u32 i = 0; i < m_ResizeCount; ++i) {
    if (m_ResizeCallbacks[i].callback == callback && m_ResizeCallbacks[i].argument == object) {
      m_ResizeCallbacks[i] = m_ResizeCallbacks[--m_ResizeCount];
      return;
    }
  }
}
