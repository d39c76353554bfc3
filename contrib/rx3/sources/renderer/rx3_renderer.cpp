/*
 * Owns the single renderer object and carries a frame from collection to drawing. Views and
 * commands gather in double buffers; RunFrame flips them under the renderer lock, then either
 * draws at once or wakes the render thread, which calls RenderFrame under the same lock.
 * RenderFrame runs the shared command list, then each view with its own list, and waits for the
 * frame's jobs before it ends the scene. Whoever hands over a threaded frame collects its end with
 * WaitRenderThread. The rest creates and tears down the sub-managers, whose order matters because
 * they use the device and each other.
 */
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_mattemplatemanager.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/textures/rx3_nearcameratexturetracker.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/color.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texslots.h"

namespace {

RX3_Renderer* g_Renderer = nullptr;
RX3_Renderer* g_RendererMirror = nullptr;
RX3_RendererSeams g_RendererSeams;
// One value for the whole process, not one per thread: a list chosen with
// RX3_SetCurrentCommandList takes the pushes of every thread until it is changed.
std::atomic<u32> g_CurrentCommandList{RX3_Renderer::kSharedCommandList};
// The job list the frame body pushes into; set by the thread that draws, under the lock.
JobList* g_CurrentJobList = nullptr;

// The renderer lock's depth on this thread, and the render-thread marker.
thread_local u32 t_LockDepth = 0;
// Set only inside RenderThreadMain, so IsRenderThread answers false on every other thread.
thread_local u32 t_RenderThread = 0;

constexpr u32 kListCapacity = 16;
constexpr u32 kSharedListCapacity = 128;  // most records land in the shared list

// The render thread: ideal processor 1, normal priority, a 256 KiB stack; its job list
// (1,024 entries) is never run by the main thread (slot 0).
constexpr u32 kRenderThreadProcessor = 1;
constexpr u32 kRenderThreadPriority = 3;
constexpr u32 kRenderThreadStack = 0x40000;
constexpr u32 kRenderJobEntries = 1024;
constexpr u8 kRenderJobPreference[8] = {0, 2, 2, 2, 1, 2, 1, 2};

constexpr u32 kInfinite = 0xFFFFFFFFu;

}  // namespace

RX3_RendererSeams& RX3_GetRendererSeams() { return g_RendererSeams; }

// Builds what needs no window; the device resources come later through InitDeviceResources.
// RX3_Renderer::Get() still returns null while this runs, because g_Renderer is assigned only
// after the constructor returns, so code called from here cannot reach the renderer that way.
RX3_Renderer::RX3_Renderer() : m_Timed() {
  m_DynamicBuffer.Init();
  m_Renderer2D = new RX3_Renderer2D(this);
  m_SimulatedObjects = new RX3_PointerList();
  m_Batcher = new RX3_InstanceBatcher();
  m_StartJob.Create("RX3_StartJob", false);
  m_FinishJob.Create("RX3_FinishJob", false);
  m_Suspend.Create("RX3_Suspend", false);
  InitContexts();
  // The sub-managers, each held by its class record under its interface name.
  m_VisibilityManager = static_cast<RX3_VisibilityManager*>(RX3_VisibilityManager::Create(nullptr));
  RX3_VisibilityManager::s_ClassRecord.Register(m_VisibilityManager, "RX3_VisibilityManager_Interface");
  RX3_VisibilityManager::SetCurrent(m_VisibilityManager);
  m_MatTemplateManager = static_cast<RX3_MatTemplateManager*>(RX3_MatTemplateManager::Create(nullptr));
  RX3_MatTemplateManager::s_ClassRecord.Register(m_MatTemplateManager, "RX3_MatTemplateManager_Interface");
  m_VisualManager = static_cast<RX3_VisualManager*>(RX3_VisualManager::Create(nullptr));
  RX3_VisualManager::s_ClassRecord.Register(m_VisualManager, "RX3_VisualManager_Interface");
  GRD_DrawExecutor::Create();
  GRD_ResetUVTime();
  for (RX3_RenderParams*& block : m_ViewportParams) block = new RX3_RenderParams();
  m_ObjectLighting = new RX3_ObjectLighting();
  RX3_ObjectLighting::Register(m_ObjectLighting);
  m_GpuSprites = new RX3_SpriteBatchRegistry();
  RX3_SpriteBatchRegistry::SetCurrent(m_GpuSprites);
}

// Called from both the destructor and TeardownBase. The pointer is nulled, so the second call
// finds nothing to do.
void RX3_Renderer::DeleteGpuSprites() {
  // The batches leave their volumes and free their buffers while both still exist.
  if (m_GpuSprites) m_GpuSprites->Clear();
  delete m_GpuSprites;
  m_GpuSprites = nullptr;
}

RX3_Renderer::~RX3_Renderer() {
  // The render thread stops before the device it presents to goes.
  StopRenderThread();
  DeleteGpuSprites();
  ReleaseDeviceResources();
  // The 2D renderer's buffers go before the device.
  delete m_Renderer2D;
  m_Renderer2D = nullptr;
  if (m_CastBits) mem::AllocatorFree(m_CastBits);
  m_CastBits = nullptr;
  m_CastBitWords = 0;
  delete m_SimulatedObjects;
  m_SimulatedObjects = nullptr;
  delete m_Batcher;  // destroys its batch objects
  m_Batcher = nullptr;
  // The renderer that took the device shuts the graphics layer down.
  if (m_Device) GRD_Shutdown();
  m_Device = nullptr;
  TeardownBase();
}

// Shutdown callbacks run first, in the order they were added, while the sub-managers still exist.
// Release hooks run after the managers are gone but before the command lists are deleted, so a
// hook must not rely on a manager.
void RX3_Renderer::TeardownBase() {
  for (u32 i = 0; i < m_ShutdownCount; ++i) m_ShutdownCallbacks[i].callback(m_ShutdownCallbacks[i].argument);
  m_ShutdownCount = 0;
  delete[] m_ShutdownCallbacks;
  m_ShutdownCallbacks = nullptr;
  delete[] m_ResizeCallbacks;
  m_ResizeCallbacks = nullptr;
  m_ResizeCount = 0;
  GRD_DrawExecutor::Destroy();
  // The render thread goes before the lists and objects it draws from.
  StopRenderThread();
  DeleteBasePass();
  delete m_Pool;
  m_Pool = nullptr;
  delete m_VertexFormats;
  m_VertexFormats = nullptr;
  DeleteGpuSprites();
  // Deleting the visibility manager and clearing its record under the lock keeps a thread that
  // holds the lock from seeing it half destroyed.
  LockRenderer();
  delete m_VisibilityManager;
  m_VisibilityManager = nullptr;
  RX3_VisibilityManager::s_ClassRecord.Unregister();
  UnlockRenderer();
  delete m_MatTemplateManager;
  m_MatTemplateManager = nullptr;
  RX3_MatTemplateManager::s_ClassRecord.Unregister();
  delete m_VisualManager;
  m_VisualManager = nullptr;
  RX3_VisualManager::s_ClassRecord.Unregister();
  // Unregisters itself when it is the library's instance.
  delete m_ObjectLighting;
  m_ObjectLighting = nullptr;
  RX3_GetDeformWorkspace().Free();
  m_SunLight = nullptr;
  m_LightingCollector = nullptr;
  for (RX3_RenderParams*& block : m_ViewportParams) {
    delete block;
    block = nullptr;
  }
  for (u32 i = 0; i < m_ReleaseHookCount; ++i) m_ReleaseHooks[i].callback(m_ReleaseHooks[i].data);
  m_ReleaseHookCount = 0;
  DestroyCommandLists();
  delete m_DefaultMaterialSet;
  m_DefaultMaterialSet = nullptr;
  m_StartJob.Close();
  m_FinishJob.Close();
  m_Suspend.Close();
}

RX3_Renderer* RX3_Renderer::Get() { return g_Renderer; }
RX3_Renderer* RX3_GetRendererMirror() { return g_RendererMirror; }

RX3_Renderer* RX3_CreateRenderer() {
  // A second call hands back the existing renderer and skips all the set-up below.
  if (g_Renderer) return g_Renderer;
  // The lock depth and render-thread marker are thread-local words: nothing to allocate.
  g_Renderer = new RX3_Renderer();
  g_RendererMirror = g_Renderer;
  RX3_TextureTable::Reset();
  *RX3_Screen = RX3_ScreenLayout();
  RX3_CreateTextureSourceFactories();
  RX3_CreateParticleManager();
  RX3_InitModifierKinds();
  RX3_ParticleSystem::InstallOperations();
  RX3_ParticleSystem::InstallEmissionOperations();
  RX3_ParticleSystem::InstallUpdateOperations();
  // The packed-colour lookup tables (identity and steep curve), built once for the process.
  mth::BuildColorTables();
  return g_Renderer;
}

// The texture table is reserved only once the device resources are up. Returns 0 when there is no
// renderer or when they could not be created.
s32 RX3_CreateDisplaySurface(void* window, u32 reserved, u32 threaded) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->InitDeviceResources(window, reserved, threaded)) return 0;
  RX3_TextureTable::Reserve();
  return 1;
}

// Textures shared through the table are released first, while the device is still there. Get()
// keeps returning the renderer during the delete, since g_Renderer is cleared only afterwards; the
// factories and the particle manager outlive it.
void RX3_DestroyRenderer() {
  if (!g_Renderer) return;
  RX3_TextureTable::ReleaseSharedDeviceTextures();
  g_Renderer->ReleaseDeviceResources();
  delete g_Renderer;
  g_Renderer = nullptr;
  g_RendererMirror = nullptr;
  *RX3_Screen = RX3_ScreenLayout();
  RX3_TextureTable::Reset();
  RX3_DestroyTextureSourceFactories();
  RX3_DestroyParticleManager();
  RX3_ReleaseModifierKinds();
  RX3_FreeMatrixPalette();
}

// The signed locals select the s32 overload, which does the work. Either output pointer may be
// null.
void RX3_GetMainViewportSize(u32* width, u32* height) {
  s32 w = 0, h = 0;
  RX3_GetMainViewportSize(&w, &h);
  if (width) *width = static_cast<u32>(w);
  if (height) *height = static_cast<u32>(h);
}

RX3_Renderer* RX3_Renderer::CreateSharedData() { return RX3_CreateRenderer(); }

// When the surface cannot be created this returns 0 but leaves the renderer object in place, so a
// later call reuses it.
s32 RX3_Renderer::Create(void* window, u32 reserved, u32 threaded) {
  if (!window || !RX3_CreateRenderer()) return 0;
  return RX3_CreateDisplaySurface(window, reserved, threaded);
}

void RX3_Renderer::Shutdown() { RX3_DestroyRenderer(); }

u32 RX3_Renderer::GetDisplayModeCount() { return GRD_GetDisplayModeCount(); }
bool RX3_Renderer::GetDisplayMode(u32 index, GRD_DisplayMode* mode) { return GRD_GetDisplayMode(index, mode); }

// ---- the renderer lock ----

void RX3_Renderer::LockRenderer() {
  m_Lock.lock();
  ++t_LockDepth;
}

void RX3_Renderer::UnlockRenderer() {
  // A thread that does not hold the lock has depth 0 and its call is ignored; unlocking a mutex
  // the thread does not own must not happen.
  if (t_LockDepth == 0) return;
  --t_LockDepth;
  m_Lock.unlock();
}

// On false the depth is untouched, so only a true result may be paired with UnlockRenderer.
bool RX3_Renderer::TryLockRenderer() {
  if (!m_Lock.try_lock()) return false;
  ++t_LockDepth;
  return true;
}

u32 RX3_Renderer::GetLockDepth() { return t_LockDepth; }
bool RX3_Renderer::IsRenderThread() { return t_RenderThread != 0; }
JobList* RX3_Renderer::GetCurrentJobList() { return g_CurrentJobList; }
void RX3_Renderer::SetCurrentJobList(JobList* list) { g_CurrentJobList = list; }

bool RX3_Renderer::IsQuitting() const { return g_RendererSeams.appQuitting && g_RendererSeams.appQuitting(); }

// ---- the frame hand-over ----

void RX3_Renderer::RunFrame(u32 windowIndex, u32 engineArg) {
  const bool threaded = IsThreaded();
  // The thread is started lazily by the first threaded frame, and is not started again once
  // m_ThreadEnded is set.
  if (threaded && !m_Thread && !m_ThreadEnded.load()) {
    m_Thread = thr::Thread::Create(&RenderThreadMain, "RX3_Render", this, kRenderThreadProcessor,
                                   kRenderThreadPriority, kRenderThreadStack, false);
  }
  // The render thread takes this lock first when it wakes: it cannot draw before the
  // hand-over below is complete.
  LockRenderer();
  // From here on new commands go to the other buffer, and the ones gathered so far belong to the
  // frame being handed over.
  if (threaded) SwapCommandBuffers();
  m_WindowIndex = windowIndex;
  m_EngineArg = engineArg;
  m_FrameTime = FrameTimer::GetDeltaTime();
  m_Clock = FrameTimer::GetGameTime();
  // The frame's global zones go with it; the next frame starts with none.
  m_GlobalZones = RX3_GlobalZones::Written();
  RX3_GlobalZones::Written().BeginFrame();
  // The view lists flip with the commands. If three views were collected in m_Views[0],
  // m_RenderCount becomes 3 and m_CollectIndex becomes 1; the frame then reads m_Views[1 ^ 1],
  // which is list 0, while new views go to list 1.
  m_RenderCount = m_CollectedCount;
  m_CollectedCount = 0;
  m_CollectIndex ^= 1;
  const bool ok = PrepareWindow(windowIndex) != 0;
  if (!ok) {
    m_RenderCount = 0;
  } else if (!threaded) {
    // Without a render thread the frame is drawn right here, on the caller's thread and still
    // under the lock.
    g_CurrentJobList = JobScheduler::GetMainList();
    RenderFrame();
  } else if (m_Thread && m_Thread->HasHandle() && !m_ThreadEnded.load()) {
    // Marks a frame whose end nobody has collected yet. RunFrame never waits on m_FinishJob
    // itself; that is left to WaitRenderThread, which returns at once while this is 0.
    m_Pending.store(1, std::memory_order_release);
    m_StartJob.Set();
  } else {
    m_RenderCount = 0;  // no render thread to draw it: the frame is dropped
  }
  UnlockRenderer();
}

// Returns the seconds spent blocked. m_WaitLock lets one caller at a time consume the finish
// event; a second caller then finds m_Pending cleared and returns 0 instead of waiting for an
// event that has already been used.
f32 RX3_Renderer::WaitRenderThread() {
  std::lock_guard<std::mutex> guard(m_WaitLock);
  if (!m_Pending.load(std::memory_order_acquire)) return 0.0f;
  const f32 start = TimerElapsedSeconds();
  m_FinishJob.Wait(kInfinite);
  m_Pending.store(0, std::memory_order_release);
  return TimerElapsedSeconds() - start;
}

void RX3_Renderer::ResetFrame() {
  LockRenderer();
  PrepareWindow(0);
  // Dynamic texture sources start over: video players start, noise is drawn again.
  RX3_TextureTable::NotifyDynamicTextures(0);
  RX3_AdvanceFrameCounter();
  // Both buffers of each list are emptied, so commands already swapped out for drawing go too.
  // Entries are null until CreateCommandLists has run.
  for (CommandBuffer* buffer : m_Buffers) {
    if (!buffer) continue;
    buffer->Lock();
    buffer->Reset(true);
    buffer->Unlock();
  }
  if (m_GpuSprites) m_GpuSprites->Clear();
  UnlockRenderer();
}

// Body of the render thread: sleep on m_StartJob, draw one frame under the renderer lock, signal
// m_FinishJob, repeat. Without a scheduler, or when the job list cannot be registered, it still
// draws, with a null current job list.
u32 RX3_Renderer::RenderThreadMain(thr::Thread* thread) {
  auto* renderer = static_cast<RX3_Renderer*>(thread->GetUserArgument());
  t_RenderThread = 1;
  // The thread's own job list, in its job context.
  JobList* jobs = nullptr;
  if (JobScheduler* scheduler = JobScheduler::Get()) {
    jobs = new JobList(scheduler, kRenderJobEntries, 10, 26, 3, 8, true, kRenderJobPreference, 0);
    JobScheduler::RegisterThreadList(jobs);
    if (!jobs->IsRegistered()) {
      delete jobs;
      jobs = nullptr;
    }
  }
  renderer->MarkEngineFrame();
  for (;;) {
    renderer->m_StartJob.Wait(kInfinite);
    // StopRenderThread stores the state word before it sets the event, so a thread woken for
    // stopping leaves here without drawing.
    if (thread->StateWord().load(std::memory_order_acquire) != 0 || renderer->IsQuitting()) break;
    const f32 start = TimerElapsedSeconds();
    renderer->LockRenderer();
    g_CurrentJobList = jobs;
    if (jobs) JobScheduler::FlushThreadJobs();
    renderer->RenderFrame();
    renderer->m_ThreadFrameCount.fetch_add(1, std::memory_order_acq_rel);
    // The frame's jobs must be done before m_FinishJob is set, as the waiter takes that event to
    // mean the frame is over.
    if (jobs) JobScheduler::WaitThreadJobs();
    g_CurrentJobList = nullptr;
    renderer->m_FinishJob.Set();
    renderer->UnlockRenderer();
    // The start time was taken before LockRenderer, so this figure includes any wait for the lock
    // as well as the drawing.
    EngineStats::SetRenderTime(TimerElapsedSeconds() - start);
  }
  renderer->m_ThreadEnded.store(true, std::memory_order_release);
  // A frame handed over as the application quit is not drawn; its waiter must not hang.
  renderer->m_FinishJob.Set();
  if (renderer->m_Device) renderer->m_Device->EndFrame();
  if (JobScheduler::Get()) JobScheduler::DestroyThreadContext();
  t_RenderThread = 0;
  return 0;
}

// Order matters: store the stop word, wake the thread, then join. Without the wake-up the thread
// would sleep in its infinite wait and the join would not return. Do not call this while holding
// the renderer lock: a thread already past its stop test needs that lock to finish. Repeated calls
// return at the null check.
void RX3_Renderer::StopRenderThread() {
  if (!m_Thread) return;
  m_Thread->StateWord().store(1, std::memory_order_release);
  m_StartJob.Set();
  m_Thread->Join();
  m_Thread->CloseHandle();
  delete m_Thread;
  m_Thread = nullptr;
  m_Pending.store(0, std::memory_order_release);
}

void RX3_Renderer::RenderFrame() {
  m_DrawnCount = 0;
  AdvanceShaderTime(m_FrameTime);
  // The near-camera textures are not updated while the first video plays full screen.
  if (!(g_RendererSeams.isVideoPlaying && g_RendererSeams.isVideoPlaying(0))) {
    if (m_NearCameraTracker) m_NearCameraTracker->Update();
    m_NearCameraUpdates.fetch_add(1, std::memory_order_acq_rel);
  }
  // The shared list runs before any view is prepared or drawn, so its commands take effect for the
  // whole frame.
  ExecuteCommandList(kSharedCommandList);
  const u32 engineFrame = m_EngineFrame.load(std::memory_order_acquire);
  // Sprites and simulated objects advance only when an engine frame has been marked. The mark is
  // cleared near the end of this function, so drawing again without a new one leaves them where
  // they stand.
  if (engineFrame) {
    if (m_GpuSprites) m_GpuSprites->AdvanceClock(m_FrameTime);
    if (m_SimulatedObjects) m_SimulatedObjects->SimulateObjects(m_FrameTime);
    // The frame's signal is waited for only when the ring took it.
    if (JobList* jobs = g_CurrentJobList)
      m_JobSignalPending = jobs->PushMarker(true) && jobs->PushSignal(kFrameJobEvent);
  }
  for (u32 i = 0; i < m_FrameHookCount; ++i)
    if (m_FrameHooks[i].begin) m_FrameHooks[i].begin(m_FrameHooks[i].user, engineFrame);
  BeginScene();
  // The palette and the particle vertices stay locked across the whole view loop because jobs of
  // this frame write into them. They are unlocked only after the waits that follow the loop.
  RX3_GetMatrixPalette().LockForFrame();
  if (m_ParticleVertices) m_ParticleVertices->Lock();
  // The list not being collected, that is, the one RunFrame has just handed over.
  const RenderViewRecord* views = m_Views[m_CollectIndex ^ 1];
  // Every offscreen view's target first, so that a view drawn earlier can show the picture
  // of one drawn later (last frame's) through its texture.
  for (u32 i = 0; i < m_RenderCount; ++i)
    if (views[i].flags & RenderViewRecord::kExtraView) RX3_View::PrepareOffscreenTarget(views[i], i);
  for (u32 i = 0; i < m_RenderCount; ++i) {
    // Lists 0-3 belong to viewports and 4 is the shared one; a view past them has none.
    if (i < kCommandLists) ExecuteCommandList(i);
    // Makes IsCurrentViewport and GetCurrentViewportIndex answer for this view. It goes back to -1
    // when the frame is finished.
    m_CurrentView = static_cast<s32>(i);
    if (views[i].flags & RenderViewRecord::kExtraView)
      RenderOffscreenView(i);
    else
      RenderView(i);
  }
  WaitFrameJobSignal();
  // The skinning jobs have written their palettes.
  RX3_GetMatrixPalette().UnlockForFrame();
  // So have the particle build jobs written their vertices; sprite jobs queued after the
  // signal are waited for one by one.
  if (m_ParticleVertices) {
    m_ParticleVertices->WaitJobs();
    m_ParticleVertices->Unlock();
  }
  m_EngineFrame.store(0, std::memory_order_release);
  EndScene();
  FinishFrame();
  if (m_ParticleVertices) m_ParticleVertices->Flip();
  m_CurrentView = -1;
  // With no views left, GetActiveViews reports none and FindNearestView falls back to the default
  // view until the next hand-over.
  m_RenderCount = 0;
  m_FrameCount.fetch_add(1, std::memory_order_acq_rel);
}

f32 RX3_Renderer::GetShaderTime() { return GRD_GetUVTime(); }

void RX3_Renderer::AdvanceShaderTime(f32 seconds) {
  f32 time = GRD_GetUVTime() + seconds;
  // A negative or NaN sum restarts the clock.
  if (time >= kShaderTimeWrap) time = std::fmod(time, kShaderTimeWrap);
  // Written as a negated test because every comparison with NaN is false: NaN skips the wrap above
  // and is caught here. The same goes for an infinite sum, which fmod turns into NaN.
  if (!(time >= 0.0f)) time = 0.0f;
  // The clock can only be reset or advanced, so the new absolute time is set by a reset followed
  // by one advance of the full value.
  GRD_ResetUVTime();
  GRD_AdvanceUVTime(time);
}

// Returns true only when it really waited. The pending flag is set only if both marker and signal
// entered the ring, and it is cleared after the wait, so a second call does not block on a signal
// that is not coming.
bool RX3_Renderer::WaitFrameJobSignal() {
  if (!m_JobSignalPending || IsQuitting()) return false;
  JobScheduler::WaitJobEvent(kFrameJobEvent);
  m_FrameJobWaits.fetch_add(1, std::memory_order_acq_rel);
  m_JobSignalPending = false;
  return true;
}

bool RX3_Renderer::PushJobSignal(u32 event) {
  // Only the render thread's own list runs what the frame pushes before the frame ends; a
  // signal pushed into the main list by an unthreaded frame would be waited for forever.
  JobList* jobs = g_CurrentJobList;
  if (!jobs || !IsRenderThread()) return false;
  // The signal is pushed only if the marker went in. On false nothing will raise the event, so the
  // caller must not go on to WaitJobSignal.
  return jobs->PushMarker(true) && jobs->PushSignal(event);
}

// Has no check of its own: call it only after PushJobSignal returned true for the same event.
void RX3_Renderer::WaitJobSignal(u32 event) { JobScheduler::WaitJobEvent(event); }

// ---- frame hooks ----

bool RX3_Renderer::AddFrameHook(BeginFunction begin, ViewFunction view, void* user, u32 flag) {
  // Hooks run in the order they were added. The begin function may be null, as RenderFrame tests
  // it; once the table is full the hook is refused.
  if (m_FrameHookCount >= kMaxFrameHooks) return false;
  m_FrameHooks[m_FrameHookCount++] = {begin, view, user, flag};
  return true;
}

bool RX3_Renderer::AddReleaseHook(ReleaseFunction callback, void* data) {
  if (!callback || m_ReleaseHookCount >= kMaxReleaseHooks) return false;
  m_ReleaseHooks[m_ReleaseHookCount++] = {callback, data};
  return true;
}

// ---- views ----

bool RX3_Renderer::AddView(const RenderViewRecord& record) {
  // Views are drawn in the order they are added. A full list refuses the record, and the caller
  // learns of it only from the return value.
  if (m_CollectedCount >= kMaxViewsPerFrame) return false;
  m_Views[m_CollectIndex][m_CollectedCount++] = record;
  return true;
}

// The pointer leads into the renderer's own array, which RenderFrame starts refilling from zero,
// so do not keep it beyond the frame.
const RenderViewRecord* RX3_Renderer::GetDrawnView(u32 index) const {
  return index < m_DrawnCount ? &m_Drawn[index] : nullptr;
}

bool RX3_Renderer::IsCurrentViewport(u32 n) const {
  return m_CurrentView >= 0 && m_Views[m_CollectIndex ^ 1][m_CurrentView].listIndex == n;
}

// Hands out pointers into the list being drawn, not copies. They are good for the current frame
// only, since the list is collected into again after the next flip. At most max entries are
// written.
void RX3_Renderer::GetActiveViews(RX3_View** out, u32* count, u32 max) {
  RenderViewRecord* views = m_Views[m_CollectIndex ^ 1];
  u32 n = 0;
  for (u32 i = 0; i < m_RenderCount && n < max; ++i)
    if (!(views[i].flags & kNotMainView)) out[n++] = &views[i].viewport.camera;
  *count = n;
}

RX3_View* RX3_Renderer::FindNearestView(const mth::Vector3& point) {
  RenderViewRecord* views = m_Views[m_CollectIndex ^ 1];
  RX3_View* nearest = nullptr;
  f32 best = 0.0f;
  for (u32 i = 0; i < m_RenderCount; ++i) {
    if (views[i].flags & kNotMainView) continue;
    const mth::Vector3 p = views[i].viewport.camera.GetMatrix().GetRow(3);
    const f32 dx = p.x - point.x, dy = p.y - point.y, dz = p.z - point.z;
    // Squared distances are enough for comparing. From the origin, cameras at (3, 4, 0) and (0, 0,
    // 6) give 25 and 36, so the first wins; on a tie the earlier view is kept.
    const f32 d = dx * dx + dy * dy + dz * dz;
    if (!nearest || d < best) {
      nearest = &views[i].viewport.camera;
      best = d;
    }
  }
  return nearest ? nearest : &m_DefaultView;
}

// ---- command lists ----

void RX3_Renderer::CreateCommandLists() {
  // The index is negative until the buffers exist, so a repeated call does nothing.
  if (m_BufferIndex.load() >= 0) return;
  for (u32 list = 0; list < kCommandLists; ++list) {
    for (u32 b = 0; b < 2; ++b) {
      auto* buffer = new CommandBuffer();
      buffer->Reserve(list == kSharedCommandList ? kSharedListCapacity : kListCapacity);
      // The two buffers of a list sit side by side: list 3, buffer 1 is entry 7.
      m_Buffers[2 * list + b] = buffer;
    }
  }
  g_CurrentCommandList.store(kSharedCommandList);
  // Published last, because the push, purge and execute functions take an index of 0 or more to
  // mean that every buffer is allocated.
  m_BufferIndex.store(0, std::memory_order_release);
}

void RX3_Renderer::DestroyCommandLists() {
  // Withdrawn before the buffers are deleted, so that calls from now on return early instead of
  // reaching a freed buffer.
  m_BufferIndex.store(-1, std::memory_order_release);
  for (CommandBuffer*& buffer : m_Buffers) {
    delete buffer;
    buffer = nullptr;
  }
}

CommandBuffer* RX3_Renderer::GetCommandBuffer(u32 list, u32 buffer) const {
  return list < kCommandLists && buffer < 2 ? m_Buffers[2 * list + buffer] : nullptr;
}

// Appends to the buffer now being filled of the current command list. The result is the target's
// pending-count word; null means the record was not queued or has no target, so null alone does
// not prove failure.
std::atomic<s32>* RX3_Renderer::PushCommand(const CommandRecord* record) {
  const s32 b = m_BufferIndex.load(std::memory_order_acquire);
  if (b < 0 || !record) return nullptr;
  CommandBuffer* buffer = m_Buffers[2 * g_CurrentCommandList.load(std::memory_order_relaxed) + static_cast<u32>(b)];
  buffer->Lock();
  const bool queued = buffer->Append(record);
  buffer->Unlock();
  CommandTarget* target = record->target.Get();
  return queued && target ? target->PendingCountWord() : nullptr;
}

// The record names the renderer as its own target, and HandleCommand answers it. The frame counter
// therefore moves when the list is executed, in order with the other commands, not when this is
// called.
void RX3_Renderer::PushFrameCounterCommand() {
  struct {
    CommandHeader header;
    u32 data;
  } record = {{this, kFrameCounterCommand, kRecordSet, 12, 16}, 0};
  static_assert(sizeof(record) == 16, "the frame-counter record is 16 bytes");
  PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// Searches every list, but only the buffer being filled. In threaded mode, commands already
// swapped out for drawing are not touched.
void RX3_Renderer::PurgeObjectCommands(CommandTarget* object) {
  const s32 b = m_BufferIndex.load(std::memory_order_acquire);
  if (b < 0) return;
  for (u32 list = 0; list < kCommandLists; ++list) m_Buffers[2 * list + static_cast<u32>(b)]->CancelTarget(object);
}

void RX3_Renderer::VisitObjectCommands(CommandRecordVisitor* visitor, void* argument) {
  const s32 b = m_BufferIndex.load(std::memory_order_acquire);
  if (b < 0) return;
  for (u32 list = 0; list < kCommandLists; ++list)
    m_Buffers[2 * list + static_cast<u32>(b)]->RemoveMatching(visitor, argument);
}

void RX3_Renderer::ExecuteCommandList(u32 list) {
  const s32 b = m_BufferIndex.load(std::memory_order_acquire);
  if (b < 0 || list >= kCommandLists) return;
  // Threaded, the frame runs the buffer that was swapped out: with index 0 being filled, buffer 1
  // is executed. Unthreaded, nothing is swapped, so the buffer just filled is the one to run.
  const u32 executed = IsThreaded() ? 1u - static_cast<u32>(b) : static_cast<u32>(b);
  CommandBuffer* buffer = m_Buffers[2 * list + executed];
  // Held across the run and the emptying, so that a record appended meanwhile is kept.
  buffer->Lock();
  buffer->ExecuteAll();
  buffer->Reset(false);
  buffer->Unlock();
}

// Returns the index now being filled, or -1 before the lists exist. RunFrame calls it under the
// renderer lock, so the render thread cannot be in the middle of a frame when the roles change.
s32 RX3_Renderer::SwapCommandBuffers() {
  const s32 b = m_BufferIndex.load(std::memory_order_acquire);
  if (b < 0 || !IsThreaded()) return b;
  m_BufferIndex.store(1 - b, std::memory_order_release);
  return 1 - b;
}

u32 RX3_Renderer::Execute(CommandRecord* record) { return HandleCommand(record); }

u32 RX3_Renderer::HandleCommand(CommandRecord* record) {
  const auto* header = reinterpret_cast<const CommandHeader*>(record);
  // Returns 0 for any record that is not the frame-counter command, and 1 once it has been
  // handled.
  if (header->kind != kRecordSet || header->id != kFrameCounterCommand) return 0;
  RX3_AdvanceFrameCounter();
  return 1;
}

// ---- overlays, timers, settings ----

bool RX3_Renderer::AddOrUpdateOverlay(const f32 corner0[3], const f32 corner1[3], RX3_Texture* texture, u32 color,
                                      u32 viewportMask) {
  return m_Renderer2D && m_Renderer2D->AddOrUpdateOverlay(corner0, corner1, texture, color, viewportMask);
}

void RX3_Renderer::RemoveOverlays(const RX3_Texture* texture) {
  if (m_Renderer2D) m_Renderer2D->RemoveOverlays(texture);
}

void RX3_Renderer::ClearOverlays() {
  if (m_Renderer2D) m_Renderer2D->ClearOverlays();
}

bool RX3_Renderer::SetScreenOverlay(f32 left, f32 top, f32 right, f32 bottom, RX3_Texture* texture, u32 color,
                                    u32 layer) {
  const f32 corner0[3] = {left, top, 0.0f};
  const f32 corner1[3] = {right, bottom, 0.0f};
  // The layer is passed on as the viewport mask, and both corners lie at depth 0.
  return AddOrUpdateOverlay(corner0, corner1, texture, color, layer);
}

u32 RX3_Renderer::GetScreenOverlayCount() const { return m_Renderer2D ? m_Renderer2D->GetOverlayCount() : 0; }

const RX3_Renderer::ScreenOverlay* RX3_Renderer::GetScreenOverlay(u32 index) const {
  return m_Renderer2D ? m_Renderer2D->GetOverlay(index) : nullptr;
}

// Returns 0 both for viewport 0 and when no view is being drawn; IsCurrentViewport(0) tells the
// two apart.
u32 RX3_Renderer::GetCurrentViewportIndex() const {
  return m_CurrentView >= 0 ? m_Views[m_CollectIndex ^ 1][m_CurrentView].listIndex : 0;
}

void RX3_Renderer::CountDownTimers(f32 frameTime) {
  // Zero, negative and NaN times change nothing, so expired flags from the previous step also stay
  // up.
  if (!(frameTime > 0.0f)) return;
  if (StringDisplay* strings = StringDisplay::Get()) strings->Tick(frameTime);
  for (auto& table : m_Timed) {
    for (TimedEntry& entry : table) {
      // The expired flag lasts for one step. An active entry with 0.05 s left and steps of 0.02 s
      // goes to 0.03, 0.01, then -0.01: the third call sets the flag and the fourth clears it. An
      // entry that starts negative is not counted and never expires.
      entry.flags &= ~kTimedExpired;
      if ((entry.flags & kTimedActive) && entry.remaining >= 0.0f) {
        entry.remaining -= frameTime;
        if (entry.remaining < 0.0f) entry.flags = (entry.flags & ~kTimedActive) | kTimedExpired;
      }
    }
  }
}

void RX3_Renderer::ProjectHook(u32 currentProject) {
  if (currentProject == 1) RenderPath();
}

u32* RX3_Renderer::AcquireCastBits(u32 bits) {
  // Always at least one word: 0 bits give 1 word, 31 give 1, and 32 give 2. The array only grows;
  // a smaller request reuses it and clears just the words it needs.
  const u32 words = bits / 32u + 1u;
  if (words > m_CastBitWords) {
    // The old bits need not survive: the array is cleared below.
    if (m_CastBits) mem::AllocatorFree(m_CastBits);
    // Zeroed before allocating, so that after a failure the next call tries again instead of
    // trusting an old size. The returned array stays the renderer's property and is cleared by the
    // next call.
    m_CastBitWords = 0;
    m_CastBits = static_cast<u32*>(mem::AllocatorAlloc(words * 4u, 16));
    if (!m_CastBits) return nullptr;
    m_CastBitWords = words;
  }
  std::memset(m_CastBits, 0, words * 4u);
  return m_CastBits;
}

void RX3_Renderer::ResetStep() {
  // Taking the lock means a frame in progress is finished before its views are dropped.
  LockRenderer();
  m_CollectedCount = 0;
  m_RenderCount = 0;
  UnlockRenderer();
}

void RX3_SetCurrentCommandList(u32 list) {
  // An index out of range is ignored and the previous list stays current, which lets PushCommand
  // index the buffers without a check.
  if (list < RX3_Renderer::kCommandLists) g_CurrentCommandList.store(list, std::memory_order_relaxed);
}

u32 RX3_GetCurrentCommandList() { return g_CurrentCommandList.load(std::memory_order_relaxed); }
