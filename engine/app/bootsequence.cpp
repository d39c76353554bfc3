/*
 * Plays the start-up sequence of videos and fading images, either on its own thread or one Pass at
 * a time. The constructor copies a step table, has the loader fill the video and texture slots,
 * and starts the thread last. Run repeats Pass, which ends the current step through IsStepDone,
 * begins the next through Advance, then draws or sleeps. The renderer is shared with other
 * threads, so overlays are changed and textures released under its lock. A stop request or a
 * quitting program ends the walk early.
 */
#include "engine/app/services/bootsequence.h"

#include <chrono>
#include <thread>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/base/loa/interface.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"

namespace bootEnvironment {

// The fields are kind, key, video slot, texture slot and duration in seconds. A negative duration
// means the step has no time limit and lasts until its video ends; the image here lasts 5 seconds.
const BootStep kBootTable[kBootStepCount] = {
    {kStepNothing, 0x00000000, 0, 0, 0.0f},
    {kStepVideo, 0xD4D00086, 0, 0, -1.0f},
    {kStepVideo, 0x000001C2, 0, 0, -1.0f},
    {kStepImage, 0xCCC00C00, 0, 0, 5.0f},
    {kStepEnd, 0x00000000, 0, 0, 0.0f},
};

namespace {

BootTiming g_Timing;
// Describes the first video that ended; a zero key marks it as still empty.
BootVideoReport g_BootVideoReport;

VideoPlayerInstance* VideoOf(const BootStep& step) {
  return static_cast<VideoPlayerInstance*>(Keel::FromRef32(step.video));
}
RX3_Texture* TextureOf(const BootStep& step) { return static_cast<RX3_Texture*>(Keel::FromRef32(step.texture)); }

}  // namespace

void SetBootTiming(const BootTiming& timing) { g_Timing = timing; }

BootVideoReport GetBootVideoReport() { return g_BootVideoReport; }

// A null table selects the built-in one, and the passed count is then ignored. A longer table is
// cut to kBootStepCount steps, and slots in the source table are cleared in the copy, since only
// the loader may fill them.
BootSequence::BootSequence(bool startThread, const BootStep* table, u32 count) {
  if (!table) {
    table = kBootTable;
    count = kBootStepCount;
  }
  m_Count = count < kBootStepCount ? count : kBootStepCount;
  for (u32 i = 0; i < m_Count; ++i) {
    m_Steps[i] = table[i];
    m_Steps[i].video = 0;
    m_Steps[i].texture = 0;
  }
  // The walk stops at an end step: a table without one gets it as its last step.
  if (m_Count == 0 || m_Steps[m_Count - 1].kind != kStepEnd) {
    // A short table grows by one step. A full one has no room, so its last step is overwritten by
    // the end step.
    if (m_Count < kBootStepCount) ++m_Count;
    m_Steps[m_Count - 1] = {kStepEnd, 0, 0, 0, 0.0f};
  }

  if (loa::Interface* loader = loa::GetInterface()) {
    for (u32 i = 0; i < m_Count && m_Steps[i].kind != kStepEnd; ++i) {
      BootStep& step = m_Steps[i];
      // The loaders every other reader of these kinds names, so that the keys are shared with them.
      if (step.kind == kStepVideo)
        loader->Request(step.key, &step.video, &vip::Manager::CreateInstanceForSlot, 0, 0);
      else if (step.kind == kStepImage)
        loader->Request(step.key, &step.texture, &RX3_TextureLoader, 0, 0);
    }
    // The slots are read directly after this, so the requests have to be carried through here.
    loader->Flush();
  }
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Steps[i].kind == kStepImage && m_Steps[i].texture) RX3_TextureTable::Register(TextureOf(m_Steps[i]));
  RX3_TextureTable::RequestMissingTextures(0, 0);

  // Last on purpose: the thread walks m_Steps without a lock, so the steps must be complete before
  // it starts.
  if (startThread) Start(kThreadName, kIdealProcessor, kPriorityKind, kStackSize);
}

BootSequence::~BootSequence() {
  Sleep(kFrameSleep);
  // The thread goes first: it must not draw with a texture released here.
  Stop();
  RX3_RendererLock lock;
  for (u32 i = 0; i < m_Count; ++i) ReleaseTexture(m_Steps[i]);
}

f32 BootSequence::Now() const { return g_Timing.now ? g_Timing.now() : TimerElapsedSeconds(); }

bool BootSequence::CloseRequested() const {
  if (IsStopRequested()) return true;
  return g_Timing.closeRequested ? g_Timing.closeRequested() : AppIsQuitting();
}

void BootSequence::Sleep(u32 milliseconds) {
  // A replaced sleep gets the whole time in one call and is not cut into slices.
  if (g_Timing.sleep) {
    g_Timing.sleep(milliseconds);
    return;
  }
  // In slices, so that a stop request does not wait for a whole second.
  constexpr u32 kSlice = 10;
  while (milliseconds && !IsStopRequested()) {
    // 25 ms are slept as 10, 10 and 5.
    const u32 slice = milliseconds < kSlice ? milliseconds : kSlice;
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    milliseconds -= slice;
  }
}

// Finds the largest 16:9 rectangle that fits the screen. 1280x1024 has a ratio of 1.25 and gives
// 1280x720; 3440x1440 is wider than 16:9 and gives 2560x1440.
void BootSequence::ImageRectangle(u32 screenWidth, u32 screenHeight, f32* width, f32* height) {
  const f32 ratio = AspectRatioOfIndex(3);
  const f32 w = static_cast<f32>(screenWidth), h = static_cast<f32>(screenHeight);
  if (w / h <= ratio) {
    *width = w;
    *height = w / ratio;
  } else {
    *width = h * ratio;
    *height = h;
  }
}

// More than a query: when a video has finished, or a close is requested, it also stops the video
// and gives it back. Run relies on this to clean up after an early end.
bool BootSequence::IsStepDone() {
  BootStep& step = m_Steps[GetStepIndex()];
  if (step.duration >= 0.0f && Now() - m_StepStart > step.duration) return true;
  VideoPlayerInstance* video = VideoOf(step);
  // A video step whose video did not load has nothing to wait for.
  if (!video) return step.duration < 0.0f;
  vip::Manager* module = vip::Manager::Get();
  const bool finished = module ? module->IsInstanceFinished(video) : video->IsFinished();
  if (!finished && !CloseRequested()) return false;
  // Emptied before the instance is let go, so that Pass and Run do not touch it again.
  step.video = 0;
  if (!g_BootVideoReport.key) {
    g_BootVideoReport.key = step.key;
    g_BootVideoReport.framesShown =
        module ? module->GetFramesShown(video) : (video->GetPlayer() ? video->GetPlayer()->GetFramesShown() : 0);
    g_BootVideoReport.finished = finished;
  }
  // The module's next tick drops the preloader's use, and the instance with the last one.
  if (module) {
    module->StopInstance(video);
    module->QueueRelease(video);
    return true;
  }
  video->StopNow();
  loa::Interface* loader = loa::GetInterface();
  // Without a loader, or when Release returns true, the instance is deleted here.
  if (!loader || loader->Release(video)) delete video;
  return true;
}

// Starts the step after the current one. Pass checks IsFinished beforehand, which keeps the index
// inside the table.
void BootSequence::Advance() {
  const u32 index = GetStepIndex() + 1;
  m_Index.store(index, std::memory_order_release);
  BootStep& step = m_Steps[index];
  if (step.kind == kStepVideo) {
    if (VideoPlayerInstance* video = VideoOf(step)) {
      // Attached to screen slot 0 and asked to play: attaching alone plays nothing.
      if (vip::Manager* module = vip::Manager::Get()) {
        module->StartInstance(video);
        module->Play(&step.key, 0);
      } else {
        video->Start();
        video->Play();
      }
    }
  } else if (step.kind == kStepImage) {
    m_Alpha = 0;
    m_AlphaStep = kAlphaStep;
  } else if (step.kind == kStepEnd) {
    RX3_RendererLock lock;
    if (lock.Get()) lock.Get()->ClearScreenOverlays();
  }
  // Taken last, so the time spent starting a video does not count towards the step's duration.
  m_StepStart = Now();
}

void BootSequence::DrawFrame(BootStep& step) {
  f32 width = 0.0f, height = 0.0f;
  ImageRectangle(static_cast<u32>(ScreenWidth), static_cast<u32>(ScreenHeight), &width, &height);
  {
    RX3_RendererLock lock;
    // Alpha sits in the top byte over white: an alpha of 128 gives 0x80FFFFFF. The colour is taken
    // before the alpha moves on, so the first frame of an image is fully transparent.
    const u32 color = static_cast<u32>(m_Alpha) << 24 | 0xFFFFFFu;
    m_Alpha += m_AlphaStep;
    if (m_Alpha >= 255) {
      m_Alpha = 255;
      if (m_AlphaStep > 0) m_AlphaStep = 0;
    } else if (m_Alpha <= 0) {
      m_Alpha = 0;
      if (m_AlphaStep < 0) m_AlphaStep = 0;
    }
    m_Shown.store(m_Alpha == 255 ? 1 : 0, std::memory_order_release);
    if (RX3_Renderer* renderer = lock.Get()) {
      // The default texture goes in at full opacity over the same rectangle, so the image fades
      // against it and not against whatever was on screen before.
      renderer->SetScreenOverlay(0.0f, 0.0f, width, height, renderer->GetDefaultTexture(), 0xFFFFFFFFu,
                                 kOverlayLayer);
      renderer->SetScreenOverlay(0.0f, 0.0f, width, height, TextureOf(step), color, kOverlayLayer);
    }
  }
  // The lock's scope has closed by now, so the renderer is not held up during the sleep.
  Sleep(kFrameSleep);
  // The fade-out begins one second before the end: after 4 seconds for a step of 5.
  if (Now() - m_StepStart > step.duration - 1.0f) m_AlphaStep = -kAlphaStep;
}

// Callers hold the renderer lock. The slot is cleared, so a second call for the same step does
// nothing.
void BootSequence::ReleaseTexture(BootStep& step) {
  RX3_Texture* texture = TextureOf(step);
  if (!texture) return;
  // Overlays still naming it would be drawn with a freed texture.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->RemoveScreenOverlays(texture);
  RX3_TextureTable::Release(texture);
  step.texture = 0;
}

bool BootSequence::Pass() {
  if (IsFinished() || CloseRequested()) return false;
  if (IsStepDone()) Advance();
  // Read after Advance, so a step that has just begun is drawn in this same pass.
  const u32 index = GetStepIndex();
  BootStep& step = m_Steps[index];
  VideoPlayerInstance* video = VideoOf(step);
  vip::Manager* module = vip::Manager::Get();
  if (video && (module ? module->IsInstancePlaying(video) : video->IsPlaying())) Sleep(kFrameSleep);
  else if (step.texture) DrawFrame(step);
  else Sleep(kIdleSleep);
  // Textures are freed two steps late, so the step just left keeps its own. In the built-in table
  // the image is step 3 and the end is step 4, so the destructor frees it.
  if (index >= 2 && m_Steps[index - 2].texture) {
    RX3_RendererLock lock;
    ReleaseTexture(m_Steps[index - 2]);
  }
  return true;
}

u32 BootSequence::Run() {
  while (!IsFinished())
    if (!Pass()) break;
  // A video cut short by the close is stopped and handed back.
  if (!IsFinished() && m_Steps[GetStepIndex()].video) IsStepDone();
  // Set on every way out, so a reader sees 1 even when no image ever reached full alpha.
  m_Shown.store(1, std::memory_order_release);
  return 0;
}

}  // namespace bootEnvironment
