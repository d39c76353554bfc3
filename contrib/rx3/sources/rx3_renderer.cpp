/*
 * Holds the single renderer and runs its frames on the calling thread. CreateSharedData or Create
 * makes the instance and Shutdown frees it. SubmitView fills one of two view lists; RunFrame swaps
 * them, so hooks can read the finished list through GetDrawnView while new submissions gather in
 * the other. Hooks, overlays and views sit in fixed arrays whose adders answer false when full.
 */
#include "contrib/rx3/sources/rx3_renderer.h"

#include "engine/grd/grd_device.h"

namespace {

RX3_Renderer* g_Renderer = nullptr;
u32 g_CurrentCommandList = 0;

}  // namespace

// The empty initialisers zero both arrays, so timed entries start with no flag set.
RX3_Renderer::RX3_Renderer() : m_Overlays(), m_Timed() {}

RX3_Renderer::~RX3_Renderer() {
  // Shutdown clears the pointer only after the delete, so Get still answers this renderer while
  // the callbacks run.
  for (u32 i = 0; i < m_ReleaseHookCount; ++i) m_ReleaseHooks[i].callback(m_ReleaseHooks[i].data);
}

RX3_Renderer* RX3_Renderer::Get() { return g_Renderer; }

RX3_Renderer* RX3_Renderer::CreateSharedData() {
  if (!g_Renderer) g_Renderer = new RX3_Renderer();
  return g_Renderer;
}

s32 RX3_Renderer::Create(void* window, u32, u32) {
  if (!window || !CreateSharedData()) return 0;
  g_Renderer->m_Window = window;
  return 1;
}

void RX3_Renderer::Shutdown() {
  delete g_Renderer;
  g_Renderer = nullptr;
}

u32 RX3_Renderer::GetDisplayModeCount() { return GRD_GetDisplayModeCount(); }
bool RX3_Renderer::GetDisplayMode(u32 index, GRD_DisplayMode* mode) { return GRD_GetDisplayMode(index, mode); }

void RX3_Renderer::LockRenderer() { m_Lock.lock(); }
void RX3_Renderer::UnlockRenderer() { m_Lock.unlock(); }
bool RX3_Renderer::TryLockRenderer() { return m_Lock.try_lock(); }

bool RX3_Renderer::AddFrameHook(HookFunction update, DrawFunction draw, void* object, u32 flag) {
  if (m_FrameHookCount >= kMaxFrameHooks) return false;
  m_FrameHooks[m_FrameHookCount++] = {update, draw, object, flag};
  return true;
}

bool RX3_Renderer::AddReleaseHook(ReleaseFunction callback, void* data) {
  if (!callback || m_ReleaseHookCount >= kMaxReleaseHooks) return false;
  m_ReleaseHooks[m_ReleaseHookCount++] = {callback, data};
  return true;
}

void RX3_Renderer::RunFrame(void* target, u32) {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  m_Target = target;
  // From 0 this goes to 1: list 0 becomes the drawn one and list 1 is emptied for filling, so a
  // view submitted by a hook below waits for the next frame.
  m_Prepared ^= 1;
  m_ViewCount[m_Prepared] = 0;
  for (u32 i = 0; i < m_FrameHookCount; ++i)
    if (m_FrameHooks[i].update) m_FrameHooks[i].update(m_FrameHooks[i].object);
  for (u32 i = 0; i < m_FrameHookCount; ++i)
    if (m_FrameHooks[i].draw) m_FrameHooks[i].draw(m_FrameHooks[i].object, m_CurrentValue);
  m_NewFrame = false;
  ++m_FrameCount;
}

bool RX3_Renderer::SubmitView(const RenderViewRecord& record) {
  u32& count = m_ViewCount[m_Prepared];
  if (count >= kMaxViewsPerFrame) return false;
  m_Views[m_Prepared][count++] = record;
  return true;
}

const RenderViewRecord* RX3_Renderer::GetDrawnView(u32 index) const {
  const u32 drawn = m_Prepared ^ 1;
  return index < m_ViewCount[drawn] ? &m_Views[drawn][index] : nullptr;
}

bool RX3_Renderer::SetScreenOverlay(f32 left, f32 top, f32 right, f32 bottom, RX3_Texture* texture, u32 color,
                                    u32 layer) {
  for (u32 i = 0; i < m_OverlayCount; ++i) {
    if (m_Overlays[i].texture == texture && m_Overlays[i].layer == layer) {
      m_Overlays[i].color = color;
      return true;
    }
  }
  if (m_OverlayCount >= kMaxScreenOverlays) return false;
  m_Overlays[m_OverlayCount++] = {left, top, right, bottom, texture, color, layer};
  return true;
}

void RX3_Renderer::RemoveScreenOverlays(const RX3_Texture* texture) {
  u32 kept = 0;
  // Compacts in place and keeps the order; kept never passes i, so no unread entry is overwritten.
  for (u32 i = 0; i < m_OverlayCount; ++i)
    if (m_Overlays[i].texture != texture) m_Overlays[kept++] = m_Overlays[i];
  m_OverlayCount = kept;
}

void RX3_Renderer::CountDownTimers(f32 frameTime) {
  // The negated test also turns away a NaN time.
  if (!(frameTime > 0.0f)) return;
  for (auto& table : m_Timed) {
    for (TimedEntry& entry : table) {
      entry.flags &= ~kTimedExpired;
      if ((entry.flags & kTimedActive) && entry.remaining >= 0.0f) {
        entry.remaining -= frameTime;
        // An entry at exactly 0 stays active: 0.5 less 0.5 leaves 0, and the next positive time
        // expires it.
        if (entry.remaining < 0.0f) entry.flags = (entry.flags & ~kTimedActive) | kTimedExpired;
      }
    }
  }
}

void RX3_Renderer::ProjectHook(u32 currentProject) {
  if (currentProject == 1) RenderPath();
}

void RX3_Renderer::ResetStep() {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  // Empties the drawn list too, so GetDrawnView answers null until a later frame swaps in new
  // views.
  m_ViewCount[0] = m_ViewCount[1] = 0;
}

void RX3_SetCurrentCommandList(u32 list) {
  if (list <= 4) g_CurrentCommandList = list;
}

u32 RX3_GetCurrentCommandList() { return g_CurrentCommandList; }
