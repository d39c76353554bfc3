// The renderer core as the engine shell and the world reach it: the renderer lock, the
// frame hooks, the frame itself (synchronous: hooks update, then draw), the views
// submitted for the frame, the screen overlays, the timed entries and the settings
// flags. The one renderer is made by CreateSharedData (or Create) and freed by Shutdown.
//
// Threads: state changes from any thread other than the main thread, and from the world
// load steps, are made between LockRenderer and UnlockRenderer. The lock is recursive
// per thread. Everything else is called on the main thread.
#pragma once

#include <mutex>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/rx3_viewrecord.h"

struct GRD_DisplayMode;

class RX3_Renderer {
 public:
  static constexpr u32 kMaxScreenOverlays = 10;
  static constexpr u32 kMaxViewsPerFrame = 10;
  static constexpr u32 kMaxFrameHooks = 32;
  static constexpr u32 kMaxReleaseHooks = 16;
  static constexpr u32 kTimedEntriesPerTable = 32;
  static constexpr u32 kSettingsNoExtraViews = 0x80;  // extra views refused, dynamic sources idle

  // Timed entry flags.
  static constexpr u32 kTimedActive = 0x2;
  static constexpr u32 kTimedExpired = 0x8;

  using HookFunction = void (*)(void* object);
  using DrawFunction = void (*)(void* object, u32 value);
  using ReleaseFunction = void (*)(void* data);

  struct ScreenOverlay {
    f32 left, top;      // top-left corner
    f32 right, bottom;  // bottom-right corner
    RX3_Texture* texture;
    u32 color;
    u32 layer;
  };

  struct TimedEntry {
    u32 flags;
    f32 remaining;  // seconds
  };

  RX3_Renderer();
  ~RX3_Renderer();
  RX3_Renderer(const RX3_Renderer&) = delete;
  RX3_Renderer& operator=(const RX3_Renderer&) = delete;

  // The renderer, or null before CreateSharedData and after Shutdown.
  static RX3_Renderer* Get();
  // Makes the renderer (engine creation step 3); the existing one when it exists.
  static RX3_Renderer* CreateSharedData();
  // 1 when the renderer and its display surface exist: the renderer is made when
  // missing, and the window (an opaque handle) must be given.
  static s32 Create(void* window, u32 reserved, u32 mode);
  // Calls the release hooks and frees the renderer.
  static void Shutdown();

  void* GetWindow() const { return m_Window; }

  // The renderer's list of display modes: the default adapter's, in its order.
  static u32 GetDisplayModeCount();
  static bool GetDisplayMode(u32 index, GRD_DisplayMode* mode);

  // The renderer lock: a mutex with a recursion count per thread.
  void LockRenderer();
  void UnlockRenderer();
  bool TryLockRenderer();

  // The threaded-rendering flag. No render thread is made in this configuration: a
  // frame renders on the calling thread either way, and the wait for the render thread
  // answers 0 (no wait took place).
  bool IsThreaded() const { return m_Threaded; }
  void SetThreaded(bool threaded) { m_Threaded = threaded; }
  f32 WaitRenderThread() { return 0.0f; }
  void MarkNewFrame() { m_NewFrame = true; }
  bool IsNewFrame() const { return m_NewFrame; }

  // Appends {update, draw, object, flag}; false when the list is full.
  bool AddFrameHook(HookFunction update, DrawFunction draw, void* object, u32 flag);
  // Called at Shutdown, in order; false when the list is full.
  bool AddReleaseHook(ReleaseFunction callback, void* data);
  u32 GetFrameHookCount() const { return m_FrameHookCount; }

  // The frame: under the lock, stores the target, swaps the view lists (the views
  // submitted so far become the frame drawn), then calls every hook's update and then
  // every hook's draw with the renderer's current value.
  void RunFrame(void* target, u32 reserved);
  u32 GetFrameCount() const { return m_FrameCount; }
  void* GetTarget() const { return m_Target; }
  void SetCurrentValue(u32 value) { m_CurrentValue = value; }

  // Appends a copy to the views of the frame being prepared; false (dropped) past 10.
  bool SubmitView(const RenderViewRecord& record);
  u32 GetPreparedViewCount() const { return m_ViewCount[m_Prepared]; }
  // The views of the frame last run.
  u32 GetDrawnViewCount() const { return m_ViewCount[m_Prepared ^ 1]; }
  const RenderViewRecord* GetDrawnView(u32 index) const;

  // At most 10 overlays; the same texture and layer only takes the new colour; a new
  // one is ignored (false) when 10 are present.
  bool SetScreenOverlay(f32 left, f32 top, f32 right, f32 bottom, RX3_Texture* texture, u32 color, u32 layer);
  void RemoveScreenOverlays(const RX3_Texture* texture);
  void ClearScreenOverlays() { m_OverlayCount = 0; }
  // The plain white texture overlays use under an image (it lives as long as the renderer).
  RX3_Texture* GetDefaultTexture() { return &m_DefaultTexture; }
  u32 GetScreenOverlayCount() const { return m_OverlayCount; }
  const ScreenOverlay* GetScreenOverlay(u32 index) const {
    return index < m_OverlayCount ? &m_Overlays[index] : nullptr;
  }

  // Nothing for a time of 0 or less; else clears bit 0x8 of every entry of both tables
  // and counts active entries with a time not below 0 down; an entry that drops below 0
  // loses bit 0x2 and gains bit 0x8.
  void CountDownTimers(f32 frameTime);
  TimedEntry& GetTimedEntry(u32 table, u32 index) { return m_Timed[table & 1][index % kTimedEntriesPerTable]; }

  u32 GetSettingsFlags() const { return m_SettingsFlags; }
  void SetSettingsFlags(u32 set, u32 clear) { m_SettingsFlags = set | (m_SettingsFlags & ~clear); }
  bool RefusesExtraViews() const { return (m_SettingsFlags & kSettingsNoExtraViews) != 0; }

  // The clear-uncovered-screen switch (0/1) and its value, set together.
  void SetClearUncoveredScreen(u32 enabled, u32 value) {
    m_ClearUncovered = enabled;
    m_ClearUncoveredValue = value;
  }
  u32 GetClearUncoveredScreen() const { return m_ClearUncovered; }
  u32 GetClearUncoveredValue() const { return m_ClearUncoveredValue; }

  // Calls the render-path operation when project 1 is current; that operation does nothing.
  void ProjectHook(u32 currentProject);
  static void RenderPath() {}
  // The renderer's part of the world re-initialisation: the submitted views go.
  void ResetStep();

 private:
  struct FrameHook {
    HookFunction update;
    DrawFunction draw;
    void* object;
    u32 flag;
  };
  struct ReleaseHook {
    ReleaseFunction callback;
    void* data;
  };

  std::recursive_mutex m_Lock;
  void* m_Window = nullptr;
  void* m_Target = nullptr;
  bool m_NewFrame = false;
  bool m_Threaded = false;
  u32 m_FrameCount = 0;
  u32 m_CurrentValue = 0;
  FrameHook m_FrameHooks[kMaxFrameHooks];
  u32 m_FrameHookCount = 0;
  ReleaseHook m_ReleaseHooks[kMaxReleaseHooks];
  u32 m_ReleaseHookCount = 0;
  RenderViewRecord m_Views[2][kMaxViewsPerFrame];  // the prepared and the drawn frame
  u32 m_ViewCount[2] = {0, 0};
  u32 m_Prepared = 0;
  ScreenOverlay m_Overlays[kMaxScreenOverlays];
  RX3_Texture m_DefaultTexture;
  u32 m_OverlayCount = 0;
  TimedEntry m_Timed[2][kTimedEntriesPerTable];
  u32 m_SettingsFlags = 0;
  u32 m_ClearUncovered = 0;
  u32 m_ClearUncoveredValue = 0;
};

// Selects the command list drawing commands go to: 0-3 one per view, 4 the shared
// list; other numbers are ignored.
void RX3_SetCurrentCommandList(u32 list);
u32 RX3_GetCurrentCommandList();
